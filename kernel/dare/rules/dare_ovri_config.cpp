// Reading rule files with libxml2 (network off, entities neither loaded nor
// substituted; a DOCTYPE that declares entities is refused).
#include "dare/rules/dare_ovri_config.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>

#include "ace/core/reporter.h"

namespace {

// The only parser option: no network. Entities stay unsubstituted, no DTD
// is loaded, no default attributes, no XInclude, the parser's size limits
// hold.
constexpr int kParseOptions = XML_PARSE_NONET;

// The type is tested first because text and comment nodes stand among an element's siblings. Names
// are compared with case.
bool is_element(const xmlNode* n, const char* name) {
    return n && n->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(n->name), name) == 0;
}

// Looks at direct children only, and the first of several elements with the same name wins.
const xmlNode* first_child(const xmlNode* parent, const char* name) {
    for (const xmlNode* c = parent ? parent->children : nullptr; c; c = c->next)
        if (is_element(c, name)) return c;
    return nullptr;
}

std::string content(const xmlNode* n) {
    if (!n) return "";
    // libxml2 returns a newly allocated copy of the text of the node and all its descendants,
    // which must be freed here. Blanks and line breaks around the text are kept, so names and
    // relation words in a rule file must be written without them.
    xmlChar* t = xmlNodeGetContent(n);
    std::string s = t ? reinterpret_cast<const char*>(t) : "";
    xmlFree(t);
    return s;
}

// A missing child and an empty one both give an empty string; callers that must tell them apart
// use first_child.
std::string child_text(const xmlNode* parent, const char* name) {
    return content(first_child(parent, name));
}

// An attribute's value; has is false when the attribute is missing.
std::string attribute(const xmlNode* n, const char* name, bool* has = nullptr) {
    xmlChar* v = xmlGetProp(n, reinterpret_cast<const xmlChar*>(name));
    if (has) *has = v != nullptr;
    std::string s = v ? reinterpret_cast<const char*>(v) : "";
    xmlFree(v);
    return s;
}

// The C library's leading-digits rule, kept within int.
int leading_int(const std::string& s) {
    // Text without leading digits gives 0 and trailing text is ignored: "12abc" is 12, "" is 0,
    // "3000000000" is cut to 2147483647.
    const long long v = std::strtoll(s.c_str(), nullptr, 10);
    return int(std::max<long long>(INT_MIN, std::min<long long>(INT_MAX, v)));
}

// An older-form number: the child's text as an XPath number truncated
// toward zero; missing, not a number or outside int: INT_MIN.
int xpath_int(const xmlNode* parent, const char* name) {
    // INT_MIN serves as "no lower limit": as a minimum quality or a minimum difference it is met
    // by every int. Unlike leading_int, the whole text must be a number, so "12abc" gives INT_MIN
    // here, not 12.
    const xmlNode* c = first_child(parent, name);
    if (!c) return INT_MIN;
    xmlChar* t = xmlNodeGetContent(c);
    const double d = xmlXPathCastStringToNumber(t ? t : reinterpret_cast<const xmlChar*>(""));
    xmlFree(t);
    // Casting a double outside int is undefined, so the range is checked before the cast. The
    // bounds allow for truncation: 2147483647.9 still fits. NaN needs its own test because both
    // comparisons are false for it.
    if (std::isnan(d) || d >= 2147483648.0 || d <= -2147483649.0) return INT_MIN;
    return int(std::trunc(d));
}

// The elements an expression selects, in document order (empty when it
// selects none); false when it cannot be evaluated.
bool select_nodes(xmlXPathContext* ctx, const char* expr, std::vector<const xmlNode*>* out) {
    // Callers reuse one vector for several expressions, so nodes of the previous selection must go
    // first.
    out->clear();
    xmlXPathObject* r = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(expr), ctx);
    if (!r) return false;
    // An expression without matches may come back with a null node set, which counts as an empty
    // selection and not as a failure.
    if (r->type == XPATH_NODESET && r->nodesetval)
        for (int i = 0; i < r->nodesetval->nodeNr; ++i) out->push_back(r->nodesetval->nodeTab[i]);
    // Frees the selection only. The nodes belong to the document, so the pointers in out stay
    // valid until DocHolder frees it.
    xmlXPathFreeObject(r);
    return true;
}

// Frees the parsed document on every way out of parse(). The context refers to the document and
// therefore goes first.
struct DocHolder {
    xmlDoc* doc = nullptr;
    xmlXPathContext* ctx = nullptr;
    ~DocHolder() {
        if (ctx) xmlXPathFreeContext(ctx);
        if (doc) xmlFreeDoc(doc);
    }
};

// Whether the document's DOCTYPE declares entities (general or parameter).
bool declares_entities(const xmlDoc* doc) {
    // Each DTD part keeps general and parameter entities in separate tables, and one existing
    // table is enough to refuse. A DOCTYPE without entity declarations passes.
    for (const xmlDtd* d : {doc->intSubset, doc->extSubset})
        if (d && (d->entities || d->pentities)) return true;
    return false;
}

}  // namespace

int dare_ovri_category(const char* name) {
    // The position in this table is the category code, so the order must not change: "select" in
    // any case gives 3. Place 0 is a filler, as 0 is the answer for an unknown, empty or null
    // name.
    static const char* const kNames[] = {"", "SAMPLE", "SUGGEST", "SELECT", "CONFIRM", "MATCH", "EXACT"};
    std::string upper = name ? name : "";
    // toupper is undefined for negative values, which plain char can have for bytes above 127,
    // hence the cast.
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    for (int i = 1; i <= 6; ++i)
        if (upper == kNames[i]) return i;
    return 0;
}

// The state of one read. Filters are collected by name first, then rules are built from last to
// first so that each can point to rules after it. parse_config and parse_buffer fill the fields by
// position, so a change in their order must be made there too.
struct DareOvriParser {
    DareOvriConfig::NameIndex combiId, fieldIndex;
    // Negative means no dedup field; otherwise minimum-difference acceptors compare against the
    // first suggestion with another text in this field.
    int dedupField = -1;
    AceReporter* rep = nullptr;
    std::string file;
    std::map<std::string, std::shared_ptr<DareOvriFilter>> filters;
    // Holds plain pointers; the rules themselves are owned by the config being built.
    std::map<std::string, const DareOvriRule*> ruleNames;

    // Without a lookup function every field name counts as unknown and gives -1.
    int field_of(const std::string& name) const { return fieldIndex ? fieldIndex(name.c_str()) : -1; }

    // Builds one filter and, for a compound, its children by recursion. Gives null for an unknown
    // class, so callers must test the result; number only serves the warning and stays that of the
    // outermost filter.
    std::shared_ptr<DareOvriFilter> build_filter(const xmlNode* n, int number) {
        const std::string name = attribute(n, "name");
        bool hasClass = false;
        const std::string cls = attribute(n, "class", &hasClass);
        const std::string value = content(n);
        std::shared_ptr<DareOvriFilter> f;
        // A missing class attribute gives an empty "and", which passes every suggestion. An empty
        // class attribute is a different case: it ends in the unknown-class warning.
        if (!hasClass) {
            f = std::make_shared<DareOvriAndFilter>();
        } else if (cls == "record_min_qual") {
            f = std::make_shared<DareOvriRecordMinQualFilter>(leading_int(value));
        } else if (cls == "field_min_qual") {
            f = std::make_shared<DareOvriFieldMinQualFilter>(field_of(attribute(n, "fieldname")),
                                                             leading_int(value));
        } else if (cls == "field_value") {
            f = std::make_shared<DareOvriFieldValueFilter>(field_of(attribute(n, "fieldname")), value);
        } else if (cls == "exclude_relation") {
            f = std::make_shared<DareOvriExcludeRelationFilter>(value);
        } else if (cls == "include_relation") {
            f = std::make_shared<DareOvriIncludeRelationFilter>(value);
        } else if (cls == "is_relation") {
            f = std::make_shared<DareOvriIsRelationFilter>(value);
        } else if (cls == "and" || cls == "or") {
            // Typed as the "and" filter because the "or" filter derives from it and inherits
            // add().
            std::shared_ptr<DareOvriAndFilter> compound;
            if (cls == "and")
                compound = std::make_shared<DareOvriAndFilter>();
            else
                compound = std::make_shared<DareOvriOrFilter>();
            // A child of unknown class is warned about and left out, so the compound judges by the
            // remaining ones.
            for (const xmlNode* c = n->children; c; c = c->next)
                if (is_element(c, "filter"))
                    if (auto child = build_filter(c, number)) compound->add(child);
            f = compound;
        } else {
            AceReporter::warning(
                rep, "Unknown filter class. Filter number: %d; filter name: %s; filter class: %s\n", number,
                name.c_str(), cls.c_str());
            return nullptr;
        }
        // Nested filters are registered too, so a rule can name a part of a compound. Children
        // register before their parent, and a later filter of the same name replaces the earlier
        // one.
        if (!name.empty()) filters[name] = f;
        return f;
    }

    // Acceptors belong to a single rule, hence unique_ptr and no name table, unlike filters. Null
    // means an unknown class: a parent compound leaves the child out, and current_form puts an
    // accept-all in its place.
    std::unique_ptr<DareOvriAcceptor> build_acceptor(const xmlNode* n, int ruleNumber) {
        bool hasClass = false;
        const std::string cls = attribute(n, "class", &hasClass);
        const int value = leading_int(content(n));
        // An "and" without children accepts every result.
        if (!hasClass) return std::make_unique<DareOvriAndAcceptor>();
        if (cls == "has_num_records") return std::make_unique<DareOvriHasNumRecordsAcceptor>(value);
        if (cls == "min_num_records") return std::make_unique<DareOvriMinNumRecordsAcceptor>(value);
        if (cls == "max_num_records") return std::make_unique<DareOvriMaxNumRecordsAcceptor>(value);
        if (cls == "record_min_qual") return std::make_unique<DareOvriRecordMinQualAcceptor>(value);
        if (cls == "record_min_diff") {
            if (dedupField < 0) return std::make_unique<DareOvriRecordMinDiffAcceptor>(value);
            return std::make_unique<DareOvriRecordMinDiffWithDedupAcceptor>(value, dedupField);
        }
        // The text is used as it stands. The relation list is split at blanks, so a word with a
        // blank in or around it would match nothing.
        if (cls == "exclude_relation") return std::make_unique<DareOvriExcludeRelationAcceptor>(content(n));
        if (cls == "include_relation") return std::make_unique<DareOvriIncludeRelationAcceptor>(content(n));
        if (cls == "and" || cls == "or") {
            std::unique_ptr<DareOvriAndAcceptor> compound;
            if (cls == "and")
                compound = std::make_unique<DareOvriAndAcceptor>();
            else
                compound = std::make_unique<DareOvriOrAcceptor>();
            // A child of unknown class is left out (warned about).
            for (const xmlNode* c = n->children; c; c = c->next)
                if (is_element(c, "acceptance"))
                    if (auto child = build_acceptor(c, ruleNumber)) compound->add(std::move(child));
            return compound;
        }
        AceReporter::warning(rep, "Unknown acceptance class. Rule number: %d; acceptance class: %s\n",
                             ruleNumber, cls.c_str());
        return nullptr;
    }

    // A decision text: a later rule of that name, else its category.
    void resolve(const std::string& t, const DareOvriRule* following, int* code, const DareOvriRule** rule) {
        *rule = nullptr;
        // An empty text means "go on with the next rule". The last rule has none and falls through
        // to the lookup, where an empty text ends as category 0.
        if (!t.empty() || !following) {
            auto it = ruleNames.find(t);
            // Rule names win over categories: if a later rule is called SELECT, the text SELECT
            // leads to that rule. Only rules already read are known, which are those further down
            // the file, so links run forward and cannot form a loop. The name of an earlier rule
            // is looked up as a category instead.
            if (it != ruleNames.end()) {
                *code = DARE_OVRI_CONTINUE;
                *rule = it->second;
            } else {
                *code = dare_ovri_category(t.c_str());
            }
        } else {
            *code = DARE_OVRI_CONTINUE;
            *rule = following;
        }
    }

    // Filters must be read before rules, because a rule finds its filter by name in the table that
    // build_filter fills.
    DareOvriConfig* current_form(xmlXPathContext* ctx) {
        std::vector<const xmlNode*> nodes;
        if (!select_nodes(ctx, "/RVConfiguration/filters/filter", &nodes)) {
            AceReporter::printf(rep, "ERROR: Unable to evaluate XPath expression for XML file \"%s\"\n",
                                file.c_str());
            return nullptr;
        }
        if (nodes.empty()) AceReporter::warning(rep, "No filters defined in file \"%s\"\n", file.c_str());
        // The returned pointer is dropped, so a filter survives only through its entry in the name
        // table; a top-level filter without a name cannot be used by a rule.
        for (size_t i = 0; i < nodes.size(); ++i) build_filter(nodes[i], int(i));
        if (!select_nodes(ctx, "/RVConfiguration/rules/rule", &nodes)) {
            AceReporter::printf(rep, "ERROR: Unable to evaluate XPath expression for XML file \"%s\"\n",
                                file.c_str());
            return nullptr;
        }
        // Allocated only after both selections have succeeded, so the error returns above have
        // nothing to free. The caller takes ownership of the pointer.
        auto* config = new DareOvriConfig;
        config->current_ = true;
        // A file of this form without rules still gives a config, an empty one, whereas older_form
        // returns null in that case.
        if (nodes.empty()) {
            AceReporter::warning(rep, "No rules defined in file \"%s\"\n", file.c_str());
            return config;
        }
        // Sized in advance because the slots are filled from the back while keeping the file's
        // order.
        config->rules_.resize(nodes.size());
        const DareOvriRule* following = nullptr;
        // The test compares k before lowering it, so with three rules the body sees 2, 1, 0 and
        // the unsigned index is never used below 0.
        for (size_t k = nodes.size(); k-- > 0;) {
            const xmlNode* n = nodes[k];
            auto rule = std::make_unique<DareOvriRule>();
            rule->name = attribute(n, "name");
            rule->input = DareOvriInput::parse(child_text(n, "input"));
            rule->output = child_text(n, "output");
            // An unnamed output is numbered by the rule's place counted from 0: the third rule
            // writes to "result_2".
            if (rule->output.empty()) rule->output = "result_" + std::to_string(k);
            rule->outputKind = 1;
            rule->relation = child_text(n, "relation");
            rule->penalty = leading_int(child_text(n, "penalty"));
            const std::string filterName = child_text(n, "filter");
            auto f = filters.find(filterName);
            if (f != filters.end() && !filterName.empty()) {
                // Rules naming the same filter share one object.
                rule->filter = f->second;
            } else {
                if (!filterName.empty())
                    AceReporter::warning(
                        rep, "Unknown filter name. Rule number: %d; rule name: %s; filter name: %s\n", int(k),
                        rule->name.c_str(), filterName.c_str());
                // A rule without a filter, or with an unknown name, passes on every suggestion;
                // only the unknown name is warned about.
                rule->filter = std::make_shared<DareOvriAndFilter>();
            }
            if (const xmlNode* a = first_child(n, "acceptance")) rule->acceptor = build_acceptor(a, int(k));
            if (!rule->acceptor) {
                // Without a usable acceptance the rule accepts every result,
                // as an acceptance without class does.
                AceReporter::warning(
                    rep, "Rule number: %d; rule name: %s has no acceptance; it accepts every result\n",
                    int(k), rule->name.c_str());
                rule->acceptor = std::make_unique<DareOvriAndAcceptor>();
            }
            // Both decisions are resolved before this rule is registered below, so a rule cannot
            // refer to itself.
            resolve(child_text(n, "decision"), following, &rule->decision, &rule->decisionRule);
            resolve(child_text(n, "otherwise"), following, &rule->otherwise, &rule->otherwiseRule);
            following = rule.get();
            // With duplicate names the rule read last, the one higher up in the file, replaces the
            // entry. A decision therefore leads to the nearest following rule of that name.
            ruleNames[rule->name] = rule.get();
            // Moving the unique_ptr leaves the rule at its address, so the pointers kept in
            // following, ruleNames and other rules stay valid.
            config->rules_[k] = std::move(rule);
        }
        return config;
    }

    // Builds the same rule objects from thresholds instead of acceptor elements. Rules are linked
    // in file order only, so filters and ruleNames are not used here.
    DareOvriConfig* older_form(xmlXPathContext* ctx) {
        std::vector<const xmlNode*> nodes;
        if (!select_nodes(ctx, "/rules/rule", &nodes)) {
            AceReporter::printf(rep, "ERROR: Unable to evaluate XPath expression for XML file \"%s\"\n",
                                file.c_str());
            return nullptr;
        }
        if (nodes.empty()) {
            AceReporter::warning(rep, "No rules defined in file \"%s\"\n", file.c_str());
            return nullptr;
        }
        auto* config = new DareOvriConfig;
        config->rules_.resize(nodes.size());
        const DareOvriRule* following = nullptr;
        for (size_t k = nodes.size(); k-- > 0;) {
            const xmlNode* n = nodes[k];
            auto rule = std::make_unique<DareOvriRule>();
            rule->name = 'R' + std::to_string(k);
            const std::string combination = child_text(n, "combination");
            std::string input = combination + "()";
            // Without a lookup function every combination counts as unknown and the rule reads
            // "default()". A known combination X becomes the input "X()", and the same text also
            // names the output.
            if (!combiId || combiId(combination.c_str()) < 0) {
                AceReporter::warning(
                    rep,
                    "Rule #%d refers to an unknown combination '%s', falling back to default "
                    "combination\n",
                    int(k), combination.c_str());
                input = "default()";
            }
            rule->input = DareOvriInput::parse(input);
            rule->output = input;
            rule->outputKind = 1;
            rule->relation = child_text(n, "relation");
            auto all = std::make_unique<DareOvriAndAcceptor>();
            // Without this element the limit is INT_MIN, so any quality will do, but the acceptor
            // still needs at least one suggestion.
            all->add(std::make_unique<DareOvriRecordMinQualAcceptor>(xpath_int(n, "abs-threshold")));
            const int diff = xpath_int(n, "diff-threshold");
            if (dedupField < 0)
                all->add(std::make_unique<DareOvriRecordMinDiffAcceptor>(diff));
            else
                all->add(std::make_unique<DareOvriRecordMinDiffWithDedupAcceptor>(diff, dedupField));
            for (const xmlNode* c = n->children; c; c = c->next) {
                if (!is_element(c, "field-condition")) continue;
                const std::string fieldName = child_text(c, "name");
                const int field = field_of(fieldName);
                // The condition is added all the same: the acceptor accepts every result when its
                // field is negative, which is how it gets ignored.
                if (field < 0)
                    AceReporter::warning(
                        rep, "Unknown session field '%s', condition on this field will be ignored\n",
                        fieldName.c_str());
                // A missing "default" gives INT_MIN, which is not above 0, so the field counts as
                // optional.
                all->add(std::make_unique<DareOvriCompatFieldAcceptor>(field, xpath_int(c, "abs-threshold"),
                                                                       xpath_int(c, "pot-threshold"),
                                                                       xpath_int(c, "default")));
            }
            rule->acceptor = std::move(all);
            // The decision is read as a category only; the name of a rule gives 0 here.
            rule->decision = dare_ovri_category(child_text(n, "decision").c_str());
            // A rejected result goes on to the next rule in the file; after the last rule the
            // outcome is category 0.
            rule->otherwise = following ? DARE_OVRI_CONTINUE : 0;
            rule->otherwiseRule = following;
            following = rule.get();
            config->rules_[k] = std::move(rule);
        }
        return config;
    }

    // Takes ownership of the document, also when it is refused. A failed read arrives as null and
    // is reported with the same message as a document that declares entities.
    DareOvriConfig* parse(xmlDoc* parsed) {
        DocHolder h;
        h.doc = parsed;
        if (!h.doc || declares_entities(h.doc)) {
            AceReporter::printf(rep, "ERROR: Unable to parse XML file \"%s\"\n", file.c_str());
            return nullptr;
        }
        h.ctx = xmlXPathNewContext(h.doc);
        if (!h.ctx) {
            AceReporter::printf(rep, "ERROR: Unable to create XPath context for XML file \"%s\"\n",
                                file.c_str());
            return nullptr;
        }
        std::vector<const xmlNode*> roots;
        if (!select_nodes(h.ctx, "/RVConfiguration", &roots)) {
            AceReporter::printf(rep, "ERROR: Unable to evaluate XPath expression for XML file \"%s\"\n",
                                file.c_str());
            return older_form(h.ctx);
        }
        // Only an exact match of the version text selects the current form. With this root but
        // another or no version, older_form finds no /rules/rule, warns and returns null.
        if (!roots.empty()) {
            bool has = false;
            const std::string version = attribute(roots[0], "qvversion", &has);
            const bool compatible = has && version == DareOvriConfig::VERSION;
            AceReporter::printf(rep, "qvversion attribute: %s (%s)\n", version.c_str(),
                                compatible ? "compatible" : "not compatible");
            if (compatible) return current_form(h.ctx);
        }
        return older_form(h.ctx);
    }
};

DareOvriConfig* DareOvriConfig::parse_config(const char* path, const NameIndex& combiId,
                                             const NameIndex& fieldIndex, int dedupField, AceReporter* rep) {
    // Positional initialisation: the values must follow the field order of DareOvriParser, the
    // last two being the empty filter and rule tables.
    DareOvriParser p{combiId,          fieldIndex, dedupField, rep ? rep : AceReporter::follow_default(),
                     path ? path : "", {},         {}};
    // A null path is not opened; it takes the same error path as an unreadable file.
    return p.parse(path ? xmlReadFile(path, nullptr, kParseOptions) : nullptr);
}

DareOvriConfig* DareOvriConfig::parse_buffer(const char* data, size_t size, const char* name,
                                             const NameIndex& combiId, const NameIndex& fieldIndex,
                                             int dedupField, AceReporter* rep) {
    DareOvriParser p{combiId,          fieldIndex, dedupField, rep ? rep : AceReporter::follow_default(),
                     name ? name : "", {},         {}};
    // xmlReadMemory takes the size as int, so a larger buffer is refused before the cast could
    // change its value. Here name only labels the document and the messages; nothing is opened
    // under it.
    xmlDoc* doc = data && size <= size_t(INT_MAX)
                      ? xmlReadMemory(data, int(size), name, nullptr, kParseOptions)
                      : nullptr;
    return p.parse(doc);
}

void DareOvriConfig::release(DareOvriConfig* c) {
    // Null is accepted. The call that brings the count to 0 deletes the config together with its
    // rules, so rule pointers taken from it end there too.
    if (c && --c->refCount_ <= 0) delete c;
}
