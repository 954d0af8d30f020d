// The XML input over libxml2's streaming reader, and the XML examiner.
#include "damo/source/xml_input.h"

#include <libxml/entities.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlreader.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/string_list.h"
#include "ace/core/util.h"

namespace {

constexpr const char* kInitHead = "Cannot instantiate XML input reader";
constexpr const char* kReadHead = "Error reading XML input";
// Nodes (of the namespace walk) and elements (of the schema walk) examined.
constexpr int kExamineLimit = 102;
// Only these options: no network, and none of entity substitution, DTD
// loading or huge mode.
constexpr int kParseOptions = XML_PARSE_NONET;

const char* text_of(const xmlChar* s) {
    return reinterpret_cast<const char*>(s);
}
const xmlChar* xml_of(const char* s) {
    return reinterpret_cast<const xmlChar*>(s);
}

// The first error the library reports during one call; the caller throws it
// once the library has returned (never through the library's frames).
struct ErrorSink {
    std::string message;
    bool failed = false;

    void record(const char* text) {
        if (failed) return;
        failed = true;
        message = text ? text : "";
        for (char& c : message)
            if (c == '\n' || c == '\r') c = ' ';
        while (!message.empty() && message.back() == ' ') message.pop_back();
    }
    void throw_if_failed(const char* head) {
        if (!failed) return;
        failed = false;
        throw AceException(head, "%s", message.empty() ? "libxml2 reported an error" : message.c_str());
    }
};

void XMLCALL reader_error(void* arg, const char* msg, xmlParserSeverities severity, xmlTextReaderLocatorPtr) {
    if (severity == XML_PARSER_SEVERITY_WARNING || severity == XML_PARSER_SEVERITY_VALIDITY_WARNING) return;
    static_cast<ErrorSink*>(arg)->record(msg);
}

void XMLCALL structured_error(void* arg, xmlErrorPtr error) {
    if (!error || error->level == XML_ERR_WARNING) return;
    std::string text = error->message ? error->message : "";
    for (const char* extra : {error->str1, error->str2, error->str3})
        if (extra) text += std::string(" ") + extra;
    static_cast<ErrorSink*>(arg)->record(text.c_str());
}

ACE_PRINTF(2, 3) void XMLCALL generic_error(void* arg, const char* msg, ...) {
    char text[1024];
    va_list args;
    va_start(args, msg);
    std::vsnprintf(text, sizeof text, msg, args);
    va_end(args);
    static_cast<ErrorSink*>(arg)->record(text);
}

// Points the library's thread-wide handlers at a sink while it lives.
class HandlerScope {
  public:
    explicit HandlerScope(ErrorSink* sink) {
        xmlSetGenericErrorFunc(sink, generic_error);
        xmlSetStructuredErrorFunc(sink, structured_error);
    }
    ~HandlerScope() {
        xmlSetGenericErrorFunc(nullptr, nullptr);
        xmlSetStructuredErrorFunc(nullptr, nullptr);
    }
    HandlerScope(const HandlerScope&) = delete;
    HandlerScope& operator=(const HandlerScope&) = delete;
};

// A reader on a file with its error sink; the document it builds is freed
// with it.
class Reader {
  public:
    Reader(const char* file, ErrorSink* sink) : sink(sink) {
        HandlerScope scope(sink);
        reader = xmlReaderForFile(file, nullptr, kParseOptions);
        if (reader) xmlTextReaderSetErrorHandler(reader, reader_error, sink);
    }
    ~Reader() {
        if (!reader) return;
        xmlDocPtr doc = xmlTextReaderCurrentDoc(reader);
        xmlFreeTextReader(reader);
        if (doc) xmlFreeDoc(doc);
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // One step; its result (1: a node is current). Errors throw.
    int read(const char* head) {
        int r;
        {
            HandlerScope scope(sink);
            r = xmlTextReaderRead(reader);
        }
        sink->throw_if_failed(head);
        if (r < 0) throw AceException(head, "The XML file is not well formed");
        return r;
    }

    xmlTextReaderPtr reader = nullptr;
    ErrorSink* sink;
};

// XPath steps (nodes visited, operations) that all evaluations of one input
// in keeping mode may take together: there each evaluation may visit every
// record kept, so the work grows with the square of the records (about 6e8
// steps, some seconds, for "/l/r[last()]" over 20,000 records).
constexpr uint64_t kKeptStepBudget = 1000000000ull;

// Entity references are kept as nodes (no substitution); what they stand
// for is read from their declarations. Nesting deeper than this is refused.
constexpr int kEntityDepth = 40;
// Entity text the input expands in all: ten times the document's size, at
// least kEntityFloor and at most kEntityCap bytes.
constexpr int64_t kEntityFactor = 10;
constexpr int64_t kEntityFloor = int64_t(1) << 20;
constexpr int64_t kEntityCap = int64_t(1) << 30;

// The size of a file in bytes; 0 when it cannot be found.
int64_t file_bytes(const char* file) {
    std::error_code ec;
    const auto n = std::filesystem::file_size(file, ec);
    return ec ? 0 : static_cast<int64_t>(n);
}

int64_t saturated_add(int64_t a, int64_t b) {
    return a > INT64_MAX - b ? INT64_MAX : a + b;
}

// The entity an entity reference node stands for; null for an undeclared one.
xmlEntityPtr entity_of(xmlNodePtr ref) {
    return ref->doc && ref->name ? xmlGetDocEntity(ref->doc, ref->name) : nullptr;
}

// The parsed contents of an internal entity; null for an external one (never
// loaded) or one the parser has not read.
xmlNodePtr entity_children(xmlEntityPtr e) {
    if (!e || e->etype != XML_INTERNAL_GENERAL_ENTITY) return nullptr;
    xmlNodePtr c = e->children;
    return c == reinterpret_cast<xmlNodePtr>(-1) ? nullptr : c;
}

// Meters the text that entity references of a document stand for: every
// reference the XPaths can reach is charged once with the full size of its
// replacement (nested references included), and the input is refused once
// the sum passes the budget. Without it one entity of 50,000 bytes referenced
// 50,000 times (a 2.5 MB file) expands to 2.5 GB when an XPath casts the node.
class EntityMeter {
  public:
    void set_budget(int64_t documentBytes) {
        const int64_t b = documentBytes > kEntityCap / kEntityFactor ? kEntityCap : documentBytes * kEntityFactor;
        budget = b < kEntityFloor ? kEntityFloor : b;
    }
    int64_t get_budget() const { return budget; }

    // Charges the references among node's attributes.
    void charge_attributes(xmlNodePtr node, const char* head) {
        if (node->type != XML_ELEMENT_NODE) return;
        for (xmlAttrPtr a = node->properties; a; a = a->next) charge_list(a->children, head);
    }
    // Charges the references in node's subtree (node's own attributes too
    // when withAttributes).
    void charge_tree(xmlNodePtr node, bool withAttributes, const char* head) {
        if (node->type == XML_ENTITY_REF_NODE) {
            charge(entity_size(entity_of(node), 0), head);
            return;
        }
        if (withAttributes) charge_attributes(node, head);
        if (node->type == XML_ELEMENT_NODE) charge_list(node->children, head);
    }

  private:
    void charge_list(xmlNodePtr child, const char* head) {
        for (; child; child = child->next) charge_tree(child, true, head);
    }
    void charge(int64_t bytes, const char* head) {
        used = saturated_add(used, bytes);
        if (used > budget)
            throw AceException(head,
                               "The XML document's entity references stand for more than %lld bytes of text "
                               "(ten times the file's size, at least 1 MiB, at most 1 GiB); the document is "
                               "refused",
                               static_cast<long long>(budget));
    }
    // Bytes of text an entity stands for, nested references expanded.
    int64_t entity_size(xmlEntityPtr e, int depth) {
        if (!e) return 0;
        auto it = sizes.find(e);
        if (it != sizes.end()) return it->second;
        if (depth > kEntityDepth) return INT64_MAX;
        sizes[e] = INT64_MAX;  // a reference back to itself counts as endless
        const int64_t n = list_size(entity_children(e), depth + 1);
        sizes[e] = n;
        return n;
    }
    int64_t list_size(xmlNodePtr n, int depth) {
        int64_t sum = 0;
        for (; n && sum < INT64_MAX; n = n->next) {
            if (n->type == XML_ENTITY_REF_NODE)
                sum = saturated_add(sum, entity_size(entity_of(n), depth));
            else if (n->type == XML_ELEMENT_NODE)
                sum = saturated_add(sum, list_size(n->children, depth + 1));
            else if (n->content)
                sum = saturated_add(sum, xmlStrlen(n->content));
        }
        return sum;
    }

    int64_t budget = kEntityFloor;
    int64_t used = 0;
    std::unordered_map<xmlEntityPtr, int64_t> sizes;  // entity sizes found so far
};

// The first text of a child list as if entity references had been replaced
// by their text: the run of text nodes at its start (adjacent texts joined,
// as the parser joins them when it substitutes), or the content of a CDATA
// section that stands first; state 0 while nothing was met, 1 in a run of
// text, 2 when done.
void leading_text(xmlNodePtr n, std::string* out, int* state, int depth) {
    for (; n && *state != 2; n = n->next) {
        if (n->type == XML_TEXT_NODE) {
            if (n->content) *out += text_of(n->content);
            *state = 1;
        } else if (n->type == XML_CDATA_SECTION_NODE) {
            if (*state == 0 && n->content) *out = text_of(n->content);
            *state = 2;
        } else if (n->type == XML_ENTITY_REF_NODE) {
            if (depth < kEntityDepth) leading_text(entity_children(entity_of(n)), out, state, depth + 1);
        } else {
            *state = 2;
        }
    }
}

// The text of one node by the rule of the header: its own content (text,
// CDATA, comments, processing instructions; a namespace's URI), else for
// elements, attributes and the document the text standing first among its
// children, entity references read as their text.
std::string node_text(xmlNodePtr node) {
    switch (node->type) {
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
        case XML_COMMENT_NODE:
        case XML_PI_NODE:
            return node->content ? text_of(node->content) : "";
        case XML_NAMESPACE_DECL: {
            // The library's namespace nodes are namespace structures, which
            // have no content member: their text is the URI.
            const xmlNs* ns = reinterpret_cast<const xmlNs*>(node);
            return ns->href ? text_of(ns->href) : "";
        }
        case XML_ELEMENT_NODE:
        case XML_ATTRIBUTE_NODE:
        case XML_DOCUMENT_NODE:
            break;
        default:
            return "";
    }
    std::string out;
    int state = 0;
    leading_text(node->children, &out, &state, 0);
    return out;
}

// Hides, while it lives, every node that follows node in document order (and
// node's children when hideChildren), so that an XPath sees the document only
// as far as the reader has read it, not the nodes it has parsed ahead.
class HideFollowing {
  public:
    HideFollowing(xmlNodePtr node, bool hideChildren) {
        if (hideChildren) {
            children = node->children;
            last = node->last;
            owner = node;
            node->children = nullptr;
            node->last = nullptr;
        }
        for (xmlNodePtr a = node; a && a->type != XML_DOCUMENT_NODE; a = a->parent) {
            saved.push_back({a, a->next, a->parent ? a->parent->last : nullptr});
            a->next = nullptr;
            if (a->parent) a->parent->last = a;
        }
    }
    ~HideFollowing() {
        for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
            it->node->next = it->next;
            if (it->node->parent) it->node->parent->last = it->parentLast;
        }
        if (owner) {
            owner->children = children;
            owner->last = last;
        }
    }
    HideFollowing(const HideFollowing&) = delete;
    HideFollowing& operator=(const HideFollowing&) = delete;

  private:
    struct Link {
        xmlNodePtr node, next, parentLast;
    };
    std::vector<Link> saved;
    xmlNodePtr owner = nullptr, children = nullptr, last = nullptr;
};

// ---- which XPaths need the records already passed ----

// The tokens of an XPath, as far as the decision needs them.
struct XPathToken {
    enum Kind { NAME, AXIS, NODE_TYPE, FUNCTION, STAR, OPERATOR, SLASH, LITERAL, NUMBER, DOT, DOTDOT, OTHER } kind;
    std::string text;  // names, axes, functions and operators; the character for OTHER
};

bool name_char(unsigned char c) {
    return std::isalnum(c) || c == '_' || c == '-' || c == '.' || c >= 0x80;
}

// Splits path into tokens; false for a character no XPath holds there (the
// caller then assumes the worst).
bool xpath_tokens(const char* path, std::vector<XPathToken>* out) {
    const std::string s = path;
    size_t i = 0;
    auto skip = [&](size_t k) {
        while (k < s.size() && std::isspace(static_cast<unsigned char>(s[k]))) k++;
        return k;
    };
    // After these an asterisk multiplies and a name is an operator.
    auto operand_ends = [&] {
        if (out->empty()) return false;
        const XPathToken& t = out->back();
        if (t.kind == XPathToken::OPERATOR || t.kind == XPathToken::SLASH || t.kind == XPathToken::AXIS)
            return false;
        if (t.kind == XPathToken::OTHER) return t.text == ")" || t.text == "]";
        return true;
    };
    while ((i = skip(i)) < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '\'' || c == '"') {
            const size_t end = s.find(static_cast<char>(c), i + 1);
            if (end == std::string::npos) return false;
            out->push_back({XPathToken::LITERAL, s.substr(i + 1, end - i - 1)});
            i = end + 1;
        } else if (std::isdigit(c) || (c == '.' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
            size_t k = i;
            while (k < s.size() && (std::isdigit(static_cast<unsigned char>(s[k])) || s[k] == '.')) k++;
            out->push_back({XPathToken::NUMBER, s.substr(i, k - i)});
            i = k;
        } else if (c == '.') {
            const bool two = i + 1 < s.size() && s[i + 1] == '.';
            out->push_back({two ? XPathToken::DOTDOT : XPathToken::DOT, two ? ".." : "."});
            i += two ? 2 : 1;
        } else if (c == '/') {
            const bool two = i + 1 < s.size() && s[i + 1] == '/';
            out->push_back({XPathToken::SLASH, two ? "//" : "/"});
            i += two ? 2 : 1;
        } else if (c == '*') {
            out->push_back({operand_ends() ? XPathToken::OPERATOR : XPathToken::STAR, "*"});
            i++;
        } else if (std::isalpha(c) || c == '_' || c >= 0x80) {
            size_t k = i;
            while (k < s.size() && name_char(static_cast<unsigned char>(s[k]))) k++;
            // A prefix: "p:name" or "p:*", never the axis separator.
            if (k + 1 < s.size() && s[k] == ':' && s[k + 1] != ':') {
                k++;
                if (s[k] == '*')
                    k++;
                else
                    while (k < s.size() && name_char(static_cast<unsigned char>(s[k]))) k++;
            }
            std::string name = s.substr(i, k - i);
            const size_t next = skip(k);
            if (operand_ends() && (name == "and" || name == "or" || name == "div" || name == "mod")) {
                out->push_back({XPathToken::OPERATOR, name});
            } else if (next + 1 < s.size() && s[next] == ':' && s[next + 1] == ':') {
                out->push_back({XPathToken::AXIS, name});
                k = next + 2;
            } else if (next < s.size() && s[next] == '(') {
                const bool type = name == "node" || name == "text" || name == "comment" ||
                                  name == "processing-instruction";
                out->push_back({type ? XPathToken::NODE_TYPE : XPathToken::FUNCTION, name});
            } else {
                out->push_back({XPathToken::NAME, name});
            }
            i = k;
        } else if (std::strchr("=!<>+-|", static_cast<int>(c))) {
            size_t k = i + 1;
            if (k < s.size() && s[k] == '=' && (c == '!' || c == '<' || c == '>')) k++;
            out->push_back({XPathToken::OPERATOR, s.substr(i, k - i)});
            i = k;
        } else if (std::strchr("()[],@$", static_cast<int>(c))) {
            out->push_back({XPathToken::OTHER, std::string(1, static_cast<char>(c))});
            i++;
        } else {
            return false;
        }
    }
    return true;
}

// Whether a record XPath selects an element or not by that element and its
// ancestors alone: a union of location paths of name and node-type tests on
// the child, descendant and self axes, without predicates, functions or
// parent steps. Any other record XPath may depend on the records before the
// current one (positions, siblings, counts), so those must stay in memory.
bool record_path_is_local(const char* path) {
    std::vector<XPathToken> tokens;
    if (!xpath_tokens(path, &tokens)) return false;
    for (size_t k = 0; k < tokens.size(); k++) {
        const XPathToken& t = tokens[k];
        switch (t.kind) {
            case XPathToken::NAME:
            case XPathToken::STAR:
            case XPathToken::SLASH:
            case XPathToken::DOT:
                break;
            case XPathToken::AXIS:
                if (t.text != "child" && t.text != "descendant" && t.text != "descendant-or-self" &&
                    t.text != "self" && t.text != "attribute")
                    return false;
                break;
            case XPathToken::NODE_TYPE:
                // "node()" and its kind: the two parentheses with nothing between.
                if (k + 2 >= tokens.size() || tokens[k + 1].text != "(" || tokens[k + 2].text != ")") return false;
                k += 2;
                break;
            case XPathToken::OPERATOR:
                if (t.text != "|") return false;
                break;
            case XPathToken::OTHER:
                if (t.text != "@") return false;
                break;
            default:
                return false;
        }
    }
    return true;
}

// Whether a field XPath stays inside the record's subtree: no absolute path,
// no parent, ancestor, sibling, preceding or following step, no id() and no
// variable.
bool field_path_is_local(const char* path) {
    std::vector<XPathToken> tokens;
    if (!xpath_tokens(path, &tokens)) return false;
    for (size_t k = 0; k < tokens.size(); k++) {
        const XPathToken& t = tokens[k];
        if (t.kind == XPathToken::DOTDOT) return false;
        if (t.kind == XPathToken::AXIS && (t.text == "parent" || t.text == "ancestor" ||
                                           t.text == "ancestor-or-self" || t.text.find("preceding") == 0 ||
                                           t.text.find("following") == 0))
            return false;
        if (t.kind == XPathToken::FUNCTION && t.text == "id") return false;
        if (t.kind == XPathToken::OTHER && t.text == "$") return false;
        if (t.kind == XPathToken::SLASH) {
            // A slash after an operand continues a path; anywhere else it
            // starts an absolute one.
            const XPathToken* before = k ? &tokens[k - 1] : nullptr;
            const bool continues =
                before && (before->kind == XPathToken::NAME || before->kind == XPathToken::STAR ||
                           before->kind == XPathToken::DOT || before->kind == XPathToken::DOTDOT ||
                           (before->kind == XPathToken::OTHER && (before->text == ")" || before->text == "]")));
            if (!continues) return false;
        }
    }
    return true;
}

class DamoXmlInput : public DamoInput {
  public:
    DamoXmlInput(const char* file, const char* recordPath, const char* const* fieldPaths, int n,
                 const char* const* namespaces, int numNamespaces, AceReporter* rep)
        : DamoInput(n > 0 ? n : 0, rep) {
        try {
            init(file, recordPath, fieldPaths, n, namespaces, numNamespaces);
        } catch (...) {
            release();
            throw;
        }
    }
    ~DamoXmlInput() override { release(); }

    void set_field(int index, const char* text) override {
        if (index < 0 || index >= capacity) return;
        fields[index] = text ? recordArena.strdup(text) : nullptr;
    }

    int64_t read_header(int64_t*) override { return -1; }
    int set_part(int, int) override { throw AceException("XML sources do not support multiple parts!"); }
    const char* get_source_name() override { return fileName.c_str(); }
    int eof() override { return state != 1; }

    int64_t read_record(int64_t* recordNumber, int) override {
        errorNumFields = -1;
        if (eof()) {
            if (recordNumber) *recordNumber = recordCounter;
            return -1;
        }
        int64_t result = -1;
        while (!eof()) {
            recordArena.free_all();
            recordCounter++;
            if (recordNumber) *recordNumber = recordCounter;
            if (numFields <= 0) {
                result = 0;
                break;
            }
            bool missing = false;
            result = 0;
            for (int i = 0; i < numFields; i++) {
                const char* text = field_text(i);
                if (!text) missing = true;
                set_field(i, text);
                if (fields[i]) {
                    ace_blank_controls(fields[i]);
                    result += static_cast<int64_t>(std::strlen(fields[i]));
                }
            }
            if (missing) {
                const int r = correct_record(-1, 0);
                if (r == -2) {
                    result = -2;
                } else if (r == -1) {
                    result = -1;
                    next_record();
                    continue;
                } else {
                    // The corrected record: a record of filled fields even
                    // when every field was missing.
                    result = r;
                }
            }
            break;
        }
        next_record();
        return result;
    }

  private:
    void init(const char* file, const char* recordPath, const char* const* fieldPaths, int n,
              const char* const* namespaces, int numNamespaces) {
        set_num_fields(n > 0 ? n : 0);
        fileName = file ? file : "";
        if (!recordPath || !*recordPath) throw AceException(kInitHead, "Record XPath must not be empty.");
        if (numNamespaces < 0 || numNamespaces % 2)
            throw AceException(kInitHead,
                               "XPath namespace list has %i elements but an even number is required.",
                               numNamespaces);
        for (int i = 0; i < numNamespaces; i++) nsList.emplace_back(namespaces[i] ? namespaces[i] : "");
        if (!ace_file_exists(file))
            throw AceException(kInitHead, "XML input file '%s' does not exist", fileName.c_str());
        meter.set_budget(file_bytes(file));
        keepRead = !record_path_is_local(recordPath);
        for (int i = 0; i < n && !keepRead; i++)
            keepRead = fieldPaths && fieldPaths[i] && *fieldPaths[i] && !field_path_is_local(fieldPaths[i]);
        {
            HandlerScope scope(&sink);
            recordExpr = xmlXPathCompile(xml_of(recordPath));
            for (int i = 0; i < n; i++) {
                const char* p = fieldPaths && fieldPaths[i] ? fieldPaths[i] : "";
                fieldExprs.push_back(*p ? xmlXPathCompile(xml_of(p)) : nullptr);
                if (*p && !fieldExprs.back())
                    sink.record(("Invalid field XPath '" + std::string(p) + "'").c_str());
            }
        }
        if (!recordExpr && !sink.failed) sink.record("Invalid record XPath");
        sink.throw_if_failed(kInitHead);
        reader = std::make_unique<Reader>(file, &sink);
        if (!reader->reader)
            throw AceException(
                kInitHead,
                "Unable to instantiate libxml2 reader for input file '%s'. Please ensure the file is "
                "a valid XML file",
                fileName.c_str());
        state = step(kInitHead);
        doc = xmlTextReaderCurrentDoc(reader->reader);
        if (state == 1 && doc) {
            context = xmlXPathNewContext(doc);
            if (!context) throw AceException(kInitHead, "Cannot make an XPath context");
            // Reuses the values of evaluations (one per element the reader
            // passes, more per predicate in keeping mode) instead of
            // allocating each anew.
            xmlXPathContextSetCache(context, 1, -1, 0);
            // No error callback of the context's own: the library gives it
            // no message text, while the structured handler of HandlerScope
            // receives the library's message.
            for (size_t i = 0; i + 1 < nsList.size(); i += 2)
                xmlXPathRegisterNs(context, xml_of(nsList[i].c_str()), xml_of(nsList[i + 1].c_str()));
        }
        find_record(kInitHead);
    }

    void release() {
        if (context) xmlXPathFreeContext(context);
        context = nullptr;
        if (recordExpr) xmlXPathFreeCompExpr(recordExpr);
        recordExpr = nullptr;
        for (xmlXPathCompExprPtr e : fieldExprs)
            if (e) xmlXPathFreeCompExpr(e);
        fieldExprs.clear();
        reader.reset();
    }

    // Evaluates a compiled XPath in the context; errors throw.
    // In keeping mode the steps of all evaluations together are bounded.
    xmlXPathObjectPtr evaluate(xmlXPathCompExprPtr expr, const char* head) {
        xmlXPathObjectPtr result;
        if (keepRead) {
            context->opCount = 0;
            context->opLimit = static_cast<unsigned long>(kKeptStepBudget - keptSteps);
        }
        {
            HandlerScope scope(&sink);
            result = xmlXPathCompiledEval(expr, context);
        }
        if (keepRead) {
            keptSteps += static_cast<uint64_t>(context->opCount);
            if (keptSteps >= kKeptStepBudget) {
                if (result) xmlXPathFreeObject(result);
                sink.failed = false;
                throw AceException(head,
                                   "The XPaths of this XML input look at the records before the current one "
                                   "and took more than %llu steps; the input is refused (the steps grow with "
                                   "the square of the records for positions, counts and siblings)",
                                   static_cast<unsigned long long>(kKeptStepBudget));
            }
        }
        if (sink.failed && result) xmlXPathFreeObject(result);
        sink.throw_if_failed(head);
        return result;
    }

    // Moves past the current record's subtree to the next record.
    void next_record() {
        if (eof()) return;
        if (current) {
            current = nullptr;
            int r;
            {
                HandlerScope scope(&sink);
                r = xmlTextReaderNext(reader->reader);
            }
            sink.throw_if_failed(kReadHead);
            if (r < 0) throw AceException(kReadHead, "The XML file is not well formed");
            if (r == 0) {
                state = 0;
                return;
            }
            if (keepRead) xmlTextReaderPreserve(reader->reader);
            if (xmlTextReaderNodeType(reader->reader) == XML_READER_TYPE_ELEMENT && check_current(kReadHead))
                return;
            state = step(kReadHead);
        }
        find_record(kReadHead);
    }

    // One step of the reader; in keeping mode the node reached stays in the
    // document after the reader has passed it.
    int step(const char* head) {
        const int r = reader->read(head);
        if (r == 1 && keepRead) xmlTextReaderPreserve(reader->reader);
        return r;
    }

    // Reads on until the current node is a selected element (or the end).
    // Entity references the reader passes are charged to the meter.
    void find_record(const char* head) {
        while (state == 1) {
            const int type = xmlTextReaderNodeType(reader->reader);
            if (type == XML_READER_TYPE_ENTITY_REFERENCE) {
                if (xmlNodePtr node = xmlTextReaderCurrentNode(reader->reader))
                    meter.charge_tree(node, false, head);
            }
            if (type == XML_READER_TYPE_ELEMENT && check_current(head)) return;
            state = step(head);
        }
    }

    // Whether the reader's current element is selected by the record XPath;
    // if so it is expanded and becomes the current record.
    bool check_current(const char* head) {
        xmlNodePtr node = xmlTextReaderCurrentNode(reader->reader);
        if (!node || !context) return false;
        meter.charge_attributes(node, head);
        context->node = nullptr;
        xmlXPathObjectPtr result;
        {
            HideFollowing hide(node, true);
            result = evaluate(recordExpr, head);
        }
        const bool selected = result && result->type == XPATH_NODESET && result->nodesetval &&
                              xmlXPathNodeSetContains(result->nodesetval, node);
        xmlXPathFreeObject(result);
        if (!selected) return false;
        xmlNodePtr expanded;
        {
            HandlerScope scope(&sink);
            expanded = xmlTextReaderExpand(reader->reader);
        }
        sink.throw_if_failed(head);
        if (!expanded) throw AceException(head, "Cannot read the XML record");
        meter.charge_tree(node, false, head);
        current = node;
        return true;
    }

    // Field i's text in the record arena; null when its XPath selects nothing.
    const char* field_text(int i) {
        xmlXPathCompExprPtr expr = fieldExprs[static_cast<size_t>(i)];
        if (!expr) return "";
        context->node = current;
        xmlXPathObjectPtr result;
        {
            HideFollowing hide(current, false);
            result = evaluate(expr, kReadHead);
        }
        std::string text;
        bool found = false;
        if (result && result->type == XPATH_NODESET && result->nodesetval) {
            xmlNodeSetPtr set = result->nodesetval;
            for (int k = 0; k < set->nodeNr; k++) {
                if (k) text += '|';
                text += node_text(set->nodeTab[k]);
            }
            found = set->nodeNr > 0;
        } else if (result && result->type != XPATH_NODESET) {
            // A string, number or boolean expression gives its value.
            xmlChar* s = xmlXPathCastToString(result);
            text = s ? text_of(s) : "";
            xmlFree(s);
            found = true;
        }
        xmlXPathFreeObject(result);
        return found ? recordArena.strdup(text.c_str()) : nullptr;
    }

    std::string fileName;
    std::vector<std::string> nsList;
    ErrorSink sink;
    std::unique_ptr<Reader> reader;
    xmlDocPtr doc = nullptr;
    xmlXPathContextPtr context = nullptr;
    xmlXPathCompExprPtr recordExpr = nullptr;
    std::vector<xmlXPathCompExprPtr> fieldExprs;
    xmlNodePtr current = nullptr;  // the current record's element
    int state = 1;
    // Whether the nodes the reader passes stay in the document: set when an
    // XPath may look at records before the current one (record XPaths with
    // predicates, functions or other axes; field XPaths leaving the record),
    // so that they see the document as far as it has been read. Memory then
    // grows with the document, as for a JSON input; other XPaths stream.
    bool keepRead = false;
    uint64_t keptSteps = 0;  // XPath steps taken so far in keeping mode
    EntityMeter meter;
    AceAttach recordArena;
};

// An element's name with the prefix of its namespace when the namespace's
// URI is in prefixes.
std::string qualified_name(xmlNodePtr node, const std::map<std::string, std::string>& prefixes) {
    const std::string local = node->name ? text_of(node->name) : "";
    if (node->ns && node->ns->href) {
        auto it = prefixes.find(text_of(node->ns->href));
        if (it != prefixes.end()) return it->second + ":" + local;
    }
    return local;
}

}  // namespace

DamoInput* create_damo_xml_input(const char* file, const char* recordPath, const char* const* fieldPaths,
                                 int numFields, const char* const* namespaces, int numNamespaces,
                                 AceReporter* reporter) {
    if (numFields > DAMO_MAX_FIELDS)
        throw AceException(kInitHead, "Too many fields: %d, at most %d", numFields, DAMO_MAX_FIELDS);
    return new DamoXmlInput(file, recordPath, fieldPaths, numFields, namespaces, numNamespaces, reporter);
}

bool DamoXml::get_encoding(std::string* out) {
    ErrorSink sink;
    Reader r(fileName.c_str(), &sink);
    if (!r.reader) throw AceException("Unable to instantiate libxml2 reader.");
    r.read("Error reading XML file");
    xmlDocPtr doc = xmlTextReaderCurrentDoc(r.reader);
    const xmlChar* enc = doc && doc->encoding ? doc->encoding : xmlTextReaderConstEncoding(r.reader);
    if (!enc) return false;
    *out = text_of(enc);
    return true;
}

std::vector<std::string> DamoXml::get_namespaces() {
    ErrorSink sink;
    Reader r(fileName.c_str(), &sink);
    if (!r.reader) throw AceException("Unable to instantiate libxml2 reader.");
    std::vector<std::string> out;
    for (int visited = 0; visited < kExamineLimit && r.read("Error reading XML file") == 1; visited++) {
        if (xmlTextReaderNodeType(r.reader) != XML_READER_TYPE_ELEMENT) continue;
        xmlNodePtr node = xmlTextReaderCurrentNode(r.reader);
        for (xmlNsPtr ns = node ? node->nsDef : nullptr; ns; ns = ns->next) {
            out.emplace_back(ns->prefix ? text_of(ns->prefix) : "");
            out.emplace_back(ns->href ? text_of(ns->href) : "");
        }
    }
    return out;
}

std::map<std::string, std::set<std::string>> DamoXml::get_schema(const std::vector<std::string>& namespaces) {
    std::map<std::string, std::string> prefixes;
    for (size_t i = 0; i + 1 < namespaces.size(); i += 2) prefixes[namespaces[i + 1]] = namespaces[i];
    ErrorSink sink;
    Reader r(fileName.c_str(), &sink);
    if (!r.reader) throw AceException("Unable to instantiate libxml2 reader.");
    std::map<std::string, std::set<std::string>> schema;
    EntityMeter meter;
    meter.set_budget(file_bytes(fileName.c_str()));
    auto sample = [&](const std::string& key, const char* text) {
        std::set<std::string>& s = schema[key];
        if (s.empty() && text) s.insert(text);
    };
    int elements = 0;
    while (elements < kExamineLimit && r.read("Error reading XML file") == 1) {
        const int type = xmlTextReaderNodeType(r.reader);
        xmlNodePtr node = xmlTextReaderCurrentNode(r.reader);
        if (!node) continue;
        if (type == XML_READER_TYPE_ELEMENT) {
            elements++;
            xmlNodePtr parent = node->parent;
            const std::string parentKey = parent && parent->type == XML_ELEMENT_NODE && parent->name
                                              ? qualified_name(parent, prefixes)
                                              : ":docRoot";
            const std::string own = qualified_name(node, prefixes);
            schema[parentKey].insert(own);
            std::set<std::string>& mine = schema[own];
            meter.charge_attributes(node, "Error reading XML file");
            for (xmlAttrPtr a = node->properties; a; a = a->next) {
                std::string name = "@";
                if (a->ns && a->ns->prefix) name += std::string(text_of(a->ns->prefix)) + ":";
                name += text_of(a->name);
                mine.insert(name);
                sample("__content " + name, node_text(reinterpret_cast<xmlNodePtr>(a)).c_str());
            }
        } else if ((type == XML_READER_TYPE_TEXT || type == XML_READER_TYPE_CDATA) && node->content &&
                   node->parent) {
            sample("__content " + qualified_name(node->parent, prefixes), text_of(node->content));
        }
    }
    return schema;
}
