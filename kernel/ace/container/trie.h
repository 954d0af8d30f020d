// AceVTrie / AceStringTrie: a compressed trie from text keys to values.
//
// Every node carries a label of one or more bytes (the root's is empty); a key
// is the concatenation of the labels on the path to its node, and no two
// children of a node start with the same byte. Besides exact lookup the trie
// answers sequence queries: which keys occur, in order, as subsequences of a
// query text, scored so that consecutive matches count more.
//
// AceVTrie keeps untyped values (a node's value belongs to the caller);
// AceStringTrie keeps text values in the trie's arena and is stored in object
// files under the magic "ATRIE": the sorted flag, the number of pairs, then per
// node with a value its key and value (strings), depth first, a node before its
// children, children in their array order.
#pragma once

#include <cstdint>

#include "ace/core/mem.h"
#include "ace/io/wrap.h"

class AceFile;

// One node of the trie.
struct AceTrieNode {
    const char* label;       // bytes on the edge into this node (in the trie's arena; not terminated)
    uint32_t labelLength;    // number of label bytes (0 only for the root)
    void* value;             // value of the key that ends here; null for a node that only branches
    AceTrieNode** children;  // capacity slots, childCount of them used
    uint16_t childCount;     // used entries of children (at most 255)
    uint16_t capacity;       // size of children: 0, then 2, doubling (up to 256)
    int16_t* index;          // per first byte the child's position, -1 for none; null until
                             // capacity reaches the trie's indexThreshold
};

// One key found by a sequence query (a list, newest match first).
struct AceTrieMatch {
    AceTrieMatch* next;  // the next match; null at the end
    const char* key;     // the key (in the arena of the query)
    void* value;         // the key's value (a text for AceStringTrie)
    int entryLength;     // 2 x key length - 1
    int matchLength;     // the score: 1 per matched byte, 1 more when it follows a match
};

class AceVTrie : public AceWrap {
  public:
    static constexpr int DEFAULT_INDEX_THRESHOLD = 16;

    AceVTrie();
    // Frees every node (children arrays and indexes included) and the arena.
    ~AceVTrie() override;

    // The node at which key ends, creating or splitting nodes as needed; the
    // node's value is left as it is. Null for a null key.
    AceTrieNode* insert_key(const char* key);
    // insert_key, then stores value when the node has none: 0; -1 when the key
    // already has a value (which is kept) or key is null.
    int insert(const char* key, void* value);
    // The value of key; null when the key is missing or has no value.
    void* find(const char* key) const;
    // Sorts the children of every node without index by their first byte (taken
    // as a signed 8-bit value), so that lookups can search them binarily.
    // 1 when the trie is sorted afterwards, 0 for an empty trie.
    int sort();
    // The keys found as subsequences of query whose first seq bytes match the
    // query's first bytes consecutively; matches and their keys live in arena.
    // *queryLengthOut (when given) receives 2 x strlen(query) - 1, 0 for an
    // empty query.
    AceTrieMatch* sequence(const char* query, int seq, AceAttach* arena, int* queryLengthOut) const;
    // Number of insertions that created the node at which their key ends.
    int get_size() const { return count; }
    // Number of nodes with a value.
    int count_values() const;

    // Visits every node with a value depth first (a node before its children,
    // children in array order) with its key (valid during the call). Stops at
    // and returns the first nonzero result of fn; 0 after all.
    template <class Fn>
    int for_each_value(Fn&& fn) const;

    AceAttach arena;     // every label and every text value
    AceTrieNode* root;   // null until the first insertion; then a node with the empty label
    int sorted;          // 1 while the children of every node without index are in order
    int count;           // see get_size
    int indexThreshold;  // capacity from which a node gets a first-byte index

  protected:
    // Removes every node; the trie is empty again (the arena is kept).
    void free_nodes();

  private:
    AceTrieNode* new_node(const char* label, uint32_t length);
    AceTrieNode* find_child(const AceTrieNode* node, unsigned char byte) const;
    void append_child(AceTrieNode* node, AceTrieNode* child);
    void split(AceTrieNode* node, uint32_t m);
    // Calls visit(node, key, keyLength) for every node, depth first; stops at a
    // nonzero result.
    int walk(int (*visit)(const AceTrieNode*, const char*, size_t, void*), void* user) const;
};

class AceStringTrie : public AceVTrie {
  public:
    AceStringTrie() = default;

    // Copies value into the trie's arena and stores it under key unless the
    // key has a value already: 0; -1 when it has one (kept) or key or value is null.
    int insert(const char* key, const char* value);
    // The text value of key, or null.
    const char* find(const char* key) const { return static_cast<const char*>(AceVTrie::find(key)); }

    // Reads "ATRIE" into whatever the trie holds (the first value of a key
    // wins). 0; -1 with a check report for a missing magic, a negative pair
    // count or a missing key or value.
    int read(AceFile* file) override;
    // Writes "ATRIE" inside a memory-point part "Trie". 0.
    int save_with_magic(AceFile* file) override;

    // Type name under which the loader is registered.
    static constexpr const char* TYPE_NAME = "AceStringTrie";
};

// ---- Template implementation ----

template <class Fn>
int AceVTrie::for_each_value(Fn&& fn) const {
    struct Ctx {
        Fn* fn;
    } ctx{&fn};
    return walk(
        [](const AceTrieNode* node, const char* key, size_t, void* user) -> int {
            if (!node->value) return 0;
            return (*static_cast<Ctx*>(user)->fn)(key, node->value);
        },
        &ctx);
}
