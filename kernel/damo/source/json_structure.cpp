// The JSON structure summary: building, flattening and collapsing the tree of
// names, and listing it.
#include "damo/source/json_structure.h"

#include <fstream>
#include <sstream>
#include <string_view>

#include "ace/core/exception.h"
#include "ace/core/util.h"
#include "damo/source/json_input.h"

namespace {

// No object key can collide with this name: quote_key puts a key spelled [*] between double
// quotes, because its characters are not letters or "_".
constexpr const char* kArrayName = "[*]";
constexpr const char* kRootName = "docRoot";

}  // namespace

DamoJsonNode* DamoJsonNode::get_child(const std::string& childName,
                                      std::vector<std::unique_ptr<DamoJsonNode>>* owner) {
    auto it = byName.find(childName);
    if (it != byName.end()) return it->second;
    // The owner vector holds the node and the map only points to it. Each node is a separate heap
    // object, so these pointers stay valid when the vector grows.
    owner->push_back(std::make_unique<DamoJsonNode>());
    DamoJsonNode* child = owner->back().get();
    child->name = childName;
    // An empty key leaves hasName false, which list_nodes turns into a null name.
    child->hasName = !childName.empty();
    byName.emplace(childName, child);
    return child;
}

void DamoJsonNode::flatten() {
    // The map iterates in key order, which gives the children their byte-wise order.
    for (auto& [n, child] : byName) children.push_back(child);
    byName.clear();
    for (DamoJsonNode* child : children) child->flatten();
}

void DamoJsonNode::collapse_arrays() {
    // The root is left out so that the list still begins with docRoot; a top-level array therefore
    // stays as a "[*]" entry at depth 1.
    if (!(hasName && name == kRootName) && children.size() == 1 && children[0]->hasName &&
        children[0]->name == kArrayName) {
        DamoJsonNode* child = children[0];
        if (!hasName) {
            name = kArrayName;
            hasName = true;
        } else if (!child->hasValue || child->value.empty()) {
            // With a sample the name stays: {"tags": ["x", "y"]} lists tags with x|y. Without one,
            // an array of objects such as people becomes people[*].
            name += kArrayName;
        }
        value = child->value;
        hasValue = child->hasValue;
        // The child pointer was taken before this assignment replaces the array that held it. The
        // child itself still belongs to nodes, so it is not freed here.
        children = child->children;
    }
    // The merged node is not tested again, so an array within an array keeps its own "[*]" level
    // below the first.
    for (DamoJsonNode* child : children) child->collapse_arrays();
}

int DamoJsonNode::count_nodes() const {
    int n = 1;
    for (const DamoJsonNode* child : children) n += child->count_nodes();
    return n;
}

void DamoJsonNode::list_nodes(int depth, DamoJsonEntry* out, int* n) const {
    // The entry points into the node's strings and copies nothing. The index *n is shared by the
    // whole recursion, so a parent is placed before its children.
    out[*n] = {depth, hasName ? name.c_str() : nullptr, hasValue ? value.c_str() : nullptr};
    ++*n;
    for (const DamoJsonNode* child : children) child->list_nodes(depth + 1, out, n);
}

DamoJsonBase::DamoJsonBase() {
    reset();
}
DamoJsonBase::~DamoJsonBase() = default;

void DamoJsonBase::reset() {
    // Destroying the nodes invalidates root and the listed texts, so the arena that holds the
    // lists is emptied with them and root is set anew below.
    nodes.clear();
    arena.free_all();
    nodes.push_back(std::make_unique<DamoJsonNode>());
    root = nodes.back().get();
    root->name = kRootName;
    root->hasName = true;
}

std::string DamoJsonBase::quote_key(const std::string& key) {
    bool plain = true;
    for (char c : key)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_')) plain = false;
    if (plain) return key;
    std::string out = "\"";
    for (char c : key) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

int DamoJsonBase::process_child_node(const DamoJson_t& value, DamoJsonNode* node, bool append) {
    if (value.is_array()) {
        DamoJsonNode* child = node->get_child(kArrayName, &nodes);
        // This is read before the loop, so it holds for the whole array. For ["p", "q"] the sample
        // becomes p|q; a later ["r"] at the same place finds a sample and adds nothing.
        const bool first = !child->hasValue;
        for (const DamoJson_t& e : value)
            if (process_child_node(e, child, first) < 0) return -1;
        return 0;
    }
    if (value.is_object()) return process_object_members(value, node);
    // A leaf's sample: a string's characters, any other scalar its JSON text
    // ("42", "true", "null"), so that every leaf shows its kind.
    const std::string text = value.is_string() ? value.get_ref<const std::string&>() : value.dump();
    if (!node->hasValue) {
        // An empty string does not become the sample, so a later scalar can still supply it: ["",
        // "a"] gives "a". Once there is a sample, an empty element is appended, and ["a", ""]
        // gives "a|".
        if (!text.empty()) {
            node->value = text;
            node->hasValue = true;
        }
    } else if (append) {
        node->value += '|';
        node->value += text;
    }
    return 0;
}

int DamoJsonBase::process_object_members(const DamoJson_t& object, DamoJsonNode* node) {
    try {
        for (auto it = object.begin(); it != object.end(); ++it) {
            DamoJsonNode* child = node->get_child(quote_key(it.key()), &nodes);
            if (process_child_node(it.value(), child, false) < 0) return -1;
        }
    } catch (const std::exception&) {
        return -1;
    }
    return 0;
}

void DamoJsonBase::finish() {
    // The order matters: collapse_arrays looks only at the child array, which is empty until
    // flatten has filled it from the map.
    root->flatten();
    root->collapse_arrays();
}

int DamoJsonBase::get_node_list(DamoJsonEntry** out) {
    // The array is sized by counting first, and list_nodes writes without a bound. The tree must
    // not change between the two walks.
    const int n = root->count_nodes();
    *out = static_cast<DamoJsonEntry*>(arena.malloc(int64_t(n) * int64_t(sizeof(DamoJsonEntry))));
    int k = 0;
    root->list_nodes(0, *out, &k);
    return k;
}

int DamoJson::init(const char* file) {
    if (!ace_file_exists(file)) return -1;
    try {
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        if (!in) return -1;
        // When parsing throws, the assignment does not happen, so a failed second init leaves an
        // earlier document and loaded as they were.
        document = damo_json_parse(text.str());
    } catch (const std::exception&) {
        return -1;
    }
    loaded = true;
    return 0;
}

int DamoJson::get_structure() {
    reset();
    // Before a successful init the document is empty: the root alone.
    if (!loaded) return 0;
    // An empty string, array or object adds no names or sample. Returning before finish is fine,
    // since the fresh root has no children to flatten.
    if ((document.is_string() && document.get_ref<const std::string&>().empty()) ||
        ((document.is_array() || document.is_object()) && document.empty()))
        return 0;
    if (process_child_node(document, root, false) < 0) return -1;
    finish();
    return 0;
}

int DamoJsonLines::init(const char* file, int maxLines) {
    // The value is widened before the subtraction, so even the smallest int does not overflow.
    // With maxLines 0 or below the limit is negative, and reading stops after one document.
    lineLimit = static_cast<int64_t>(maxLines) - 1;
    if (!ace_file_exists(file)) return -1;
    try {
        reader.open(file, 10000, 1);
    } catch (const AceException&) {
        return -1;
    }
    opened = true;
    return 0;
}

int DamoJsonLines::get_structure() {
    if (!opened) return -1;
    reset();
    char* line;
    int64_t number = 0;
    for (;;) {
        const int64_t length = reader.get_line(&line, &number);
        // The end of the file is no error: the tree built so far is finished, and a call that
        // finds no more documents returns 0 with the root alone.
        if (length < 0) break;
        if (std::string_view(line, static_cast<size_t>(length)).find_first_not_of(" \t\r") ==
            std::string_view::npos)
            continue;  // a line of blanks is no document
        DamoJson_t doc;
        try {
            doc = damo_json_parse(std::string(line, static_cast<size_t>(length)));
        } catch (const std::exception& e) {
            throw AceException("Cannot read the structure of a JSON Lines file", "Line %lld: %s",
                               static_cast<long long>(linesRead + 1), e.what());
        }
        process_child_node(doc, root, false);
        if (linesRead++ >= lineLimit) break;
    }
    finish();
    return 0;
}
