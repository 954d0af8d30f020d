/*
 * Implements a compressed trie whose nodes are labelled with runs of bytes, plus a string-valued
 * variant that can be stored in a file. Insertion descends by first byte, splits a node where the
 * key leaves its label and hangs the rest below as a leaf; the caller then sets the value, so
 * branch nodes may carry none. Label text lives in the arena, while nodes, child arrays and index
 * tables are heap blocks released by free_nodes(). Adding a child clears the shared sorted flag,
 * and sort() sets it again so that lookups can use binary search.
 */
#include "ace/container/trie.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/util.h"
#include "ace/io/file.h"

namespace {

signed char first_byte(const AceTrieNode* n) {
    return static_cast<signed char>(n->label[0]);
}

// Children by the first byte of their labels, taken as a signed 8-bit value.
int compare_first_bytes(const void* a, const void* b) {
    return first_byte(static_cast<const AceTrieNode*>(a)) - first_byte(static_cast<const AceTrieNode*>(b));
}

AceWrap* create_string_trie() {
    return new AceStringTrie();
}
AceWrap* read_string_trie(AceFile* file) {
    return ace_wrap_read_if(file, "ATRIE", create_string_trie);
}

// Registers the trie with the type loaders.
AceWrapLoader stringTrieLoader(read_string_trie, create_string_trie, AceStringTrie::TYPE_NAME);

}  // namespace

// ---- AceVTrie ----

AceVTrie::AceVTrie() : root(nullptr), sorted(0), count(0), indexThreshold(DEFAULT_INDEX_THRESHOLD) {}

AceVTrie::~AceVTrie() {
    free_nodes();
}

// Releases nodes, child arrays and index tables, but not labels or values. A node's children are
// pushed before its array is deleted.
void AceVTrie::free_nodes() {
    // Iterative, so that very deep tries cannot exhaust the stack.
    std::vector<AceTrieNode*> todo;
    if (root) todo.push_back(root);
    while (!todo.empty()) {
        AceTrieNode* n = todo.back();
        todo.pop_back();
        for (int i = 0; i < n->childCount; i++) todo.push_back(n->children[i]);
        delete[] n->children;
        delete[] n->index;
        delete n;
    }
    root = nullptr;
    count = 0;
    sorted = 0;
}

AceTrieNode* AceVTrie::new_node(const char* label, uint32_t length) {
    return new AceTrieNode{label, length, nullptr, nullptr, 0, 0, nullptr};
}

// Siblings never share a first byte, so one byte picks at most one child. An index table takes
// precedence over the sorted flag, because sort() leaves indexed nodes in insertion order.
AceTrieNode* AceVTrie::find_child(const AceTrieNode* node, unsigned char byte) const {
    if (node->index) {
        int i = node->index[byte];
        return i >= 0 ? node->children[i] : nullptr;
    }
    if (sorted) {
        // The comparison must be signed to agree with compare_first_bytes: byte 0xC3 is -61 and so
        // sorts before 'a' (97).
        signed char b = static_cast<signed char>(byte);
        int lo = 0, hi = node->childCount - 1;
        while (lo <= hi) {
            int mid = (lo + hi) / 2;
            signed char m = first_byte(node->children[mid]);
            if (m == b) return node->children[mid];
            if (m < b)
                lo = mid + 1;
            else
                hi = mid - 1;
        }
        return nullptr;
    }
    for (int i = 0; i < node->childCount; i++)
        if (static_cast<unsigned char>(node->children[i]->label[0]) == byte) return node->children[i];
    return nullptr;
}

// The caller must have checked that no child starts with the same byte. Capacity grows 2, 4, 8 and
// so on.
void AceVTrie::append_child(AceTrieNode* node, AceTrieNode* child) {
    if (node->childCount == node->capacity) {
        uint16_t capacity = node->capacity ? static_cast<uint16_t>(node->capacity * 2) : 2;
        AceTrieNode** children = new AceTrieNode*[capacity];
        if (node->childCount) std::memcpy(children, node->children, node->childCount * sizeof(AceTrieNode*));
        delete[] node->children;
        node->children = children;
        node->capacity = capacity;
    }
    // Built once, when the capacity reaches the threshold; -1 marks a byte without a child. The
    // loop enters the existing children, and the new one is entered below.
    if (node->capacity >= indexThreshold && !node->index) {
        node->index = new int16_t[256];
        std::fill(node->index, node->index + 256, int16_t(-1));
        for (int i = 0; i < node->childCount; i++)
            node->index[static_cast<unsigned char>(node->children[i]->label[0])] = static_cast<int16_t>(i);
    }
    if (node->index)
        node->index[static_cast<unsigned char>(child->label[0])] = static_cast<int16_t>(node->childCount);
    node->children[node->childCount++] = child;
    sorted = 0;
}

// Cuts the label after m bytes: "abcd" with m = 2 leaves "ab" here and puts "cd" in a new tail,
// which takes over the value, children and index. The node keeps its address and first byte, so
// the parent's array, index and order stay valid. Both labels point into the same text, so a
// label's end is given by labelLength, not by a NUL.
void AceVTrie::split(AceTrieNode* node, uint32_t m) {
    AceTrieNode* tail = new AceTrieNode{node->label + m,  node->labelLength - m, node->value, node->children,
                                        node->childCount, node->capacity,        node->index};
    node->labelLength = m;
    node->value = nullptr;
    node->children = new AceTrieNode*[2];
    node->children[0] = tail;
    node->childCount = 1;
    node->capacity = 2;
    node->index = nullptr;
}

// Returns the node where key ends, creating it if needed, and leaves its value to the caller. With
// "abcd" stored, "abxy" matches two bytes, splits off "cd" and gains a leaf "xy"; "ab" alone would
// end at the split node itself.
AceTrieNode* AceVTrie::insert_key(const char* key) {
    if (!key) return nullptr;
    if (!root) root = new_node("", 0);
    AceTrieNode* node = root;
    const char* k = key;
    for (;;) {
        uint32_t m = 0;
        while (m < node->labelLength && k[m] && k[m] == node->label[m]) m++;
        k += m;
        if (m < node->labelLength) {
            split(node, m);
            if (!*k) {
                count++;
                return node;
            }
        }
        // The key ends exactly at an existing node, which may be a branch without a value; callers
        // test value to tell a duplicate.
        if (!*k) return node;
        AceTrieNode* child = find_child(node, static_cast<unsigned char>(*k));
        if (!child) {
            size_t length = strlen(k);
            AceTrieNode* leaf =
                new_node(arena.strdup(k, static_cast<int64_t>(length)), static_cast<uint32_t>(length));
            append_child(node, leaf);
            count++;
            return leaf;
        }
        node = child;
    }
}

// Returns -1 for a null key or one that already has a value, which is kept. The value pointer is
// stored as given, not copied.
int AceVTrie::insert(const char* key, void* value) {
    AceTrieNode* node = insert_key(key);
    if (!node || node->value) return -1;
    node->value = value;
    return 0;
}

void* AceVTrie::find(const char* key) const {
    if (!key || !root) return nullptr;
    const AceTrieNode* node = root;
    const char* k = key;
    for (;;) {
        if (node->labelLength && strncmp(k, node->label, node->labelLength) != 0) return nullptr;
        // strncmp stops at the key's end, so a shorter key cannot match here.
        k += node->labelLength;
        // Null here means the key ends at a branch node that carries no value.
        if (!*k) return node->value;
        node = find_child(node, static_cast<unsigned char>(*k));
        if (!node) return nullptr;
    }
}

int AceVTrie::sort() {
    if (!root) return 0;
    if (sorted) return 1;
    std::vector<AceTrieNode*> todo{root};
    while (!todo.empty()) {
        AceTrieNode* n = todo.back();
        todo.pop_back();
        // Indexed nodes are skipped since their tables hold child positions, which reordering
        // would invalidate.
        if (!n->index) ace_qsort(reinterpret_cast<void**>(n->children), n->childCount, compare_first_bytes);
        for (int i = 0; i < n->childCount; i++) todo.push_back(n->children[i]);
    }
    sorted = 1;
    return 1;
}

// Visits nodes in preorder, including those without a value, and stops at the first nonzero
// result, which it returns. The key passed to visit sits in a reused buffer, so it must be copied
// to outlive the call.
int AceVTrie::walk(int (*visit)(const AceTrieNode*, const char*, size_t, void*), void* user) const {
    if (!root) return 0;
    struct Item {
        const AceTrieNode* node;
        size_t prefix;  // key length of the parent
    };
    std::vector<Item> todo{{root, 0}};
    std::string key;
    while (!todo.empty()) {
        Item it = todo.back();
        todo.pop_back();
        // Everything visited since this item was pushed lies below its parent,
        // so the buffer still starts with the parent's key.
        key.resize(it.prefix);
        key.append(it.node->label, it.node->labelLength);
        if (int rc = visit(it.node, key.c_str(), key.size(), user)) return rc;
        // Pushed in reverse so that children are popped in array order.
        for (int i = it.node->childCount - 1; i >= 0; i--) todo.push_back({it.node->children[i], key.size()});
    }
    return 0;
}

int AceVTrie::count_values() const {
    int n = 0;
    walk(
        [](const AceTrieNode* node, const char*, size_t, void* user) -> int {
            if (node->value) ++*static_cast<int*>(user);
            return 0;
        },
        &n);
    return n;
}

// Finds the stored keys whose bytes occur in order within the query, skipping query bytes that
// don't fit. The first seq matches must come without a skip. Results and their key copies are
// allocated from out, while values still point to the trie's own.
AceTrieMatch* AceVTrie::sequence(const char* query, int seq, AceAttach* out, int* queryLengthOut) const {
    size_t queryLength = query ? strlen(query) : 0;
    // Lengths use the score's scale, where a full run of n bytes gives 2n - 1. This is set before
    // the null checks, so it is filled in even when null is returned.
    if (queryLengthOut) *queryLengthOut = queryLength ? static_cast<int>(2 * queryLength - 1) : 0;
    if (!root || !query || !out) return nullptr;
    struct State {
        const AceTrieNode* node;
        size_t pos;     // next query byte
        size_t prefix;  // key length of the parent
        int previousMatched;
        int required;
        int score;
        int entryLength;
    };
    AceTrieMatch* result = nullptr;
    std::vector<State> todo{{root, 0, 0, 0, seq, 0, 0}};
    std::string key;
    while (!todo.empty()) {
        State s = todo.back();
        todo.pop_back();
        const AceTrieNode* node = s.node;
        uint32_t matched = 0;
        bool failed = false;
        while (matched < node->labelLength) {
            if (s.pos >= queryLength) {
                failed = true;  // the query ended inside the label
                break;
            }
            char c = query[s.pos++];
            if (c == node->label[matched]) {
                matched++;
                // A match scores 1, or 2 directly after another match. Query "axbc" against key
                // "abc" scores 1 + 1 + 2 = 4, while "abc" scores 1 + 2 + 2 = 5. With seq 2, "axbc"
                // fails at 'x'.
                s.score += s.previousMatched + 1;
                if (s.required > 0) s.required--;  // only its sign matters once it is reached
                s.previousMatched = 1;
            } else if (s.required > 0) {
                failed = true;
                break;
            } else {
                s.previousMatched = 0;
            }
        }
        if (failed) continue;
        key.resize(s.prefix);
        key.append(node->label, node->labelLength);
        s.entryLength += 2 * static_cast<int>(node->labelLength);
        if (node->value) {
            AceTrieMatch* m = static_cast<AceTrieMatch*>(out->malloc(sizeof(AceTrieMatch)));
            // Prepending puts the last match found at the head of the list.
            m->next = result;
            m->key = out->strdup(key.c_str(), static_cast<int64_t>(key.size()));
            m->value = node->value;
            m->entryLength = s.entryLength - 1;
            m->matchLength = s.score;
            result = m;
        }
        // Child labels hold at least one byte, so a used-up query cannot match further down. Each
        // child gets its own copy of the state, so branches consume the query independently.
        if (s.pos < queryLength) {
            for (int i = node->childCount - 1; i >= 0; i--) {
                State child = s;
                child.node = node->children[i];
                child.prefix = key.size();
                todo.push_back(child);
            }
        }
    }
    return result;
}

// ---- AceStringTrie ----

int AceStringTrie::insert(const char* key, const char* value) {
    if (!key || !value) return -1;
    AceTrieNode* node = insert_key(key);
    if (!node || node->value) return -1;
    node->value = arena.strdup(value);
    return 0;
}

// Expects the layout written by save_with_magic(): magic, sorted flag, pair count, then key and
// value strings. Pairs are added to what the trie already holds, and those read before a failure
// remain.
int AceStringTrie::read(AceFile* file) {
    int rc = file->get_magic("ATRIE");
    if (rc < 0) return ace_check_failed(__FILE__, __LINE__, "file->get_magic(\"ATRIE\")", rc, -1);
    int storedSorted = file->get_int();
    int pairs = file->get_int();
    if (pairs < 0) return ace_check_failed(__FILE__, __LINE__, "pairCount >= 0", pairs, -1);
    AceAttach scratch;
    for (int i = 0; i < pairs; i++) {
        char* key = file->get_string_attach(&scratch);
        char* value = file->get_string_attach(&scratch);
        if (!key || !value) return ace_check_failed(__FILE__, __LINE__, "key && value", i, -1);
        AceTrieNode* node = insert_key(key);
        // For a repeated key the first value wins. Both strings are copied into the arena, so
        // scratch can be emptied after each pair.
        if (!node->value) node->value = arena.strdup(value);
        scratch.free_all();
    }
    // The flag only requests a new sort; inserting the pairs has rebuilt the child arrays in file
    // order.
    if (storedSorted) sort();
    return 0;
}

int AceStringTrie::save_with_magic(AceFile* file) {
    file->scan_open("Trie");
    file->put_magic("ATRIE");
    file->put_int(sorted);
    // The count precedes the pairs because read() uses it to know how many to expect.
    file->put_int(count_values());
    for_each_value([&](const char* key, void* value) {
        file->put_string(key);
        file->put_string(static_cast<const char*>(value));
        return 0;
    });
    file->scan_close();
    return 0;
}
