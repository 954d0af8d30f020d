// The XML input over libxml2's streaming reader, and the XML examiner.
#include "damo/source/xml_input.h"

#include <libxml/xmlerror.h>
#include <libxml/xmlreader.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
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

void XMLCALL generic_error(void* arg, const char* msg, ...) {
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

// The text of one node by the rule of the header.
const char* node_text(xmlNodePtr node) {
    if (node->type != XML_ELEMENT_NODE && node->type != XML_ATTRIBUTE_NODE && node->content)
        return text_of(node->content);
    xmlNodePtr child = node->children;
    if (child && (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) && child->content)
        return text_of(child->content);
    return "";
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
        state = reader->read(kInitHead);
        doc = xmlTextReaderCurrentDoc(reader->reader);
        if (state == 1 && doc) {
            context = xmlXPathNewContext(doc);
            if (!context) throw AceException(kInitHead, "Cannot make an XPath context");
            context->error = structured_error;
            context->userData = &sink;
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
    xmlXPathObjectPtr evaluate(xmlXPathCompExprPtr expr, const char* head) {
        xmlXPathObjectPtr result;
        {
            HandlerScope scope(&sink);
            result = xmlXPathCompiledEval(expr, context);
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
            if (xmlTextReaderNodeType(reader->reader) == XML_READER_TYPE_ELEMENT && check_current(kReadHead))
                return;
            state = reader->read(kReadHead);
        }
        find_record(kReadHead);
    }

    // Reads on until the current node is a selected element (or the end).
    void find_record(const char* head) {
        while (state == 1) {
            if (xmlTextReaderNodeType(reader->reader) == XML_READER_TYPE_ELEMENT && check_current(head))
                return;
            state = reader->read(head);
        }
    }

    // Whether the reader's current element is selected by the record XPath;
    // if so it is expanded and becomes the current record.
    bool check_current(const char* head) {
        xmlNodePtr node = xmlTextReaderCurrentNode(reader->reader);
        if (!node || !context) return false;
        context->node = nullptr;
        xmlXPathObjectPtr result = evaluate(recordExpr, head);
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
        current = node;
        return true;
    }

    // Field i's text in the record arena; null when its XPath selects nothing.
    const char* field_text(int i) {
        xmlXPathCompExprPtr expr = fieldExprs[static_cast<size_t>(i)];
        if (!expr) return "";
        context->node = current;
        xmlXPathObjectPtr result = evaluate(expr, kReadHead);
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
            for (xmlAttrPtr a = node->properties; a; a = a->next) {
                std::string name = "@";
                if (a->ns && a->ns->prefix) name += std::string(text_of(a->ns->prefix)) + ":";
                name += text_of(a->name);
                mine.insert(name);
                xmlChar* v = xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(a));
                sample("__content " + name, v ? text_of(v) : "");
                xmlFree(v);
            }
        } else if ((type == XML_READER_TYPE_TEXT || type == XML_READER_TYPE_CDATA) && node->content &&
                   node->parent) {
            sample("__content " + qualified_name(node->parent, prefixes), text_of(node->content));
        }
    }
    return schema;
}
