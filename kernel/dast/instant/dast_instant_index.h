// The instant string index: the strings a field receives through instant
// update, kept in the shared arena.
//
//   DastInstantSortTree  a binary tree over the strings' local ids in
//                        collation order (node i is string i), cheap to
//                        extend when strings arrive in order (a run of new
//                        maxima or minima hangs at the maximum or minimum
//                        node). Nodes never move; an insertion changes one
//                        child link. Readers walk it in order and rank the
//                        strings by sort key.
//   DastFileMapIndex     an AceFileMapIndex comparing through a collation
//                        (byte-wise without one), with its sorted tree.
//   DastInstantIndex     a DastFileMapIndex with a first id (the field's
//                        first instant base id) and the snapshot limit
//                        toBaseId.
//
// Items of one index, in order: "ARRAR" typed "ARRAC", "ARRAL", "ARRAE",
// "TREER", "IDXSH", "ARRAR" typed "ARRAQ", "STRER".
//
// Ranks are 64-bit: sort key * 2^32 + the string's position (1, 2, ...) among
// the instant strings of the same sort key, so any number of instant strings
// fits between two stored strings ranked at stored position * 2^32.
//
// The arena is an untrusted peer: a child index is followed only when it is
// higher than its parent's and below the node count (and the snapshot's
// limit), so a damaged tree ends a walk instead of looping.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "ace/instant/file_map_array.h"
#include "ace/instant/file_map_mem.h"

class AceAttach;
class TeraCollation;

class DastInstantSortTree : public AceInstantSortTree, public AceSnapshotInterface {
  public:
    enum State { GENERAL = 0, ASCENDING = 1, DESCENDING = 2 };
    // The rank a string has without a visible node.
    static constexpr uint64_t NO_RANK = ~uint64_t(0);

    explicit DastInstantSortTree(AceFileMapMem* mem) : AceInstantSortTree(mem, 1024) {}

    // Adds node id (which must be the node count) with sort_key, ordered by
    // order->compare on local ids. 0, or -1 for a full arena, a node that is
    // not the next one or a damaged tree.
    int insert(unsigned id, uint32_t sort_key, AceFileMapTreeCompare* order);
    // The node's sort key when it is visible; 0xFFFFFFFF else.
    uint32_t sort_key(unsigned id);
    // The rank of a visible node (see above); NO_RANK else.
    uint64_t rank(unsigned id);
    // The visible local ids in order.
    std::vector<unsigned> walk();
    // In-order walk one step at a time: the first / next local id and its
    // sort key; ACE_NO_OFFSET at the end. The walk belongs to the tree
    // object (one walker at a time).
    unsigned first(uint32_t* key);
    unsigned next(uint32_t* key);

    // Two cells: the root and the node count.
    unsigned snapshot_size() override { return 2; }
    int create_snapshot(int** cursor) override;
    int activate_snapshot(int** cursor) override;
    int release_snapshot() override;
    int clean_snapshot(int** cursor) override;

    unsigned rootIndex = ACE_NO_OFFSET;  // snapshot limits; open when 0xFFFFFFFF
    unsigned nodeLimit = ACE_NO_OFFSET;

  private:
    unsigned limit() const;
    // The child of node (whose record is n) when it may be followed.
    unsigned child(unsigned node, unsigned c) const;
    void push_lower(unsigned node);
    void report(const char* step);

    std::vector<unsigned> stack_;                       // the step-by-step walk
    std::unordered_map<unsigned, uint64_t> rankCache_;  // ranks of the nodes reached; built on first use
    bool ranked_ = false;
};

class DastFileMapIndex : public AceFileMapIndex {
  public:
    // collation null: byte-wise ("ascii").
    DastFileMapIndex(AceFileMapMem* mem, const TeraCollation* collation);

    int compare(unsigned a, unsigned b) override;
    int compare_text(const char* text, unsigned entry) override;
    // The comparison of two texts by the index's order.
    int compare_texts(const char* a, const char* b) const;

    // The seven items. 0 or -1 (check reports "AceFileMapIndex::load()",
    // "sortedTree.load()").
    int create();
    int load();
    // Adds text with sort_key: bytes, offset, search tree, sorted tree, then
    // the count. The local id, or ACE_NO_OFFSET.
    unsigned add(const char* text, uint32_t sort_key);

    const TeraCollation* collation;  // not owned; null: byte-wise
    DastInstantSortTree sortedTree;
};

class DastInstantIndex : public AceSnapshotInterface {
  public:
    DastInstantIndex(AceFileMapMem* mem, unsigned firstId, const TeraCollation* collation);

    int create() { return strIndex.create(); }
    int load();

    // The id (firstId + local id) of the added string; ACE_NO_OFFSET for a
    // null text or a full arena.
    unsigned add(const char* text, uint32_t sort_key);
    // The visible id of an equal string (the first one added); -1 else.
    int find(const char* text);
    // The string of a visible id; null else.
    const char* get(unsigned id, AceAttach* arena);
    // Visible strings: toBaseId, or the live count when open.
    unsigned num_strings();
    // The strings stored whole (each with its end offset), whatever is
    // visible.
    unsigned live_strings();
    // The sort key and the rank of a visible id; 0xFFFFFFFF / NO_RANK else.
    uint32_t sort_key(unsigned id);
    uint64_t rank(unsigned id);

    // Three cells: the sorted tree's two, then the number of strings.
    unsigned snapshot_size() override { return 3; }
    int create_snapshot(int** cursor) override;
    int activate_snapshot(int** cursor) override;
    int release_snapshot() override;
    int clean_snapshot(int** cursor) override;

    DastFileMapIndex strIndex;
    unsigned firstId;
    unsigned toBaseId = ACE_NO_OFFSET;
};
