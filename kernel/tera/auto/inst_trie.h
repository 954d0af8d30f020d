// TeraInstantTrie: the reading side, with snapshot limits, of one shared trie
// (AceFileMapTrie) of the instant automaton.
//
// One writer process appends token strings with their external ids; readers
// in any process walk the trie. A state is a node index: state 0 is the top
// level (its transitions are the list that starts at node 0, the accepting
// node of the empty string), any other state s has the children of node s as
// its transitions, in ascending token order. The transition on token 0 ends a
// string; its target, the accepting node, is the entry's internal id. Entry
// numbers (ranks) count the entries in ascending byte order, the empty
// string being 0, from the entry counts every node keeps.
//
// Visibility: a node is visible when its index is at most nodeLimitTo, an id
// when it lies in [idLimitFrom, idLimitTo], a count is the newest version at
// or below suffixLimitTo. Without a snapshot the limits are -1 ("live") and
// the root item's current values hold. The limits are plain members: a
// snapshot activated on a trie holds for all its users in the process, and
// activate, release, clean and blend must not run during searches.
//
// Every index read from the arena is checked: sibling lists are followed at
// most 256 steps and only in strictly ascending token order, parent walks at
// most the longest string's length, id chains at most the number of ids, so
// damaged shared data gives a miss, never a loop or a read outside the
// arrays.
#pragma once

#include <cstdint>

#include "ace/instant/file_map_mem.h"
#include "ace/instant/file_map_trie.h"
#include "tera/auto/auto_data.h"

class AceAttach;
class TeraMap;

class TeraInstantTrie : public AceSnapshotInterface {
  public:
    // Running counts of this value or more go to the overflow table.
    static constexpr unsigned OVERFLOW_BASE = 60000;
    // Values the overflow table of one transition cache holds.
    static constexpr unsigned OVERFLOW_CAPACITY = 65536 - OVERFLOW_BASE;

    // Handles on mapMem (pages of 1024 elements), all limits live, idLimitFrom 0.
    explicit TeraInstantTrie(AceFileMapMem* mapMem);
    ~TeraInstantTrie() override = default;
    TeraInstantTrie(const TeraInstantTrie&) = delete;
    TeraInstantTrie& operator=(const TeraInstantTrie&) = delete;

    // Creates the node array root, the "TRIER" item, the id and count array
    // roots (in this order) holding the empty string under id 0. 0 or -1.
    int ext_create();
    // Attaches them in the same order; -1 after the check report of the part
    // that does not match.
    int ext_load();

    // Writer side, without an active snapshot: stores the token string under
    // the external id. A string already stored under id as its newest id is
    // left as it is (no id chain links an id to itself). The accepting node,
    // or -1 (null or full arena, id 0xFFFFFFFF, damaged data).
    int append(const char* tokens, unsigned id);

    // The accepting node of a token string; -1 when null, not an entry, or
    // beyond the node limit.
    int find(const char* tokens);
    // The visible external ids of the entry at accepting node in ascending
    // order, in arena, and their number in *count (0 when none is visible);
    // null with *count untouched for a node that is no visible accepting node.
    unsigned* get_ids(int node, int* count, AceAttach* arena);
    // The accepting node of a visible id whose node is visible; -1 otherwise.
    int get_node_of_id(unsigned id);
    // The entry number of the id's entry under the snapshot's counts; -1 for
    // an invisible id or node.
    int get_rank(unsigned id);
    // The text of the path to node (its prefix for an inner node), unmapped
    // through map (null: the token bytes) into arena; null beyond the node
    // limit or for damaged data.
    const char* get_string(int node, const TeraMap* map, AceAttach* arena);
    // The entries below node under the snapshot's counts; 0 for none.
    unsigned get_count(unsigned node);
    // The next visible sibling of node; -1 at the end of its list.
    int next_visible(int node);
    // The first visible transition of state (state 0: node 0) and its token
    // in *token; -1 when the state has none (an accepting node, or an index
    // beyond the limit).
    int first_visible_child(uint32_t state, int* token);
    // Writes the transitions of the visible siblings from first on into table
    // (indexed by token): {token, next visible token or 0, running count,
    // node}. Running counts of OVERFLOW_BASE or more are appended to
    // overflow (the field holds OVERFLOW_BASE + position). The slot of the
    // last sibling; null when the overflow table is full (*overflowCount at
    // capacity, at most OVERFLOW_CAPACITY) or first is not visible.
    TeraAutoTransition* fill_transitions(int first, TeraAutoTransition* table, unsigned* overflowCount,
                                         uint32_t* overflow, unsigned capacity = OVERFLOW_CAPACITY);

    // nodeLimitTo + 1, or the live last node + 1.
    unsigned num_nodes() const;
    // Entries (accepting nodes) visible, the empty string included.
    unsigned num_entries() const;
    // Tokens of the longest visible string.
    unsigned longest() const;
    // The largest visible node index (inclusive); ACE_NO_OFFSET before create/load.
    unsigned node_limit() const;

    // ---- Snapshot protocol: last node, last count version, last id, longest, entries ----
    unsigned snapshot_size() override { return 5; }
    int create_snapshot(int** cursor) override;
    int activate_snapshot(int** cursor) override;
    int release_snapshot() override;
    int clean_snapshot(int** cursor) override;
    // Hides ids below from; 0.
    int blend(unsigned from);

    AceFileMapTrie trie;         // the shared arrays and root item
    unsigned nodeLimitTo;        // last visible node; ACE_NO_OFFSET live
    unsigned suffixLimitTo;      // last visible count version; ACE_NO_OFFSET live
    unsigned idLimitFrom;        // lowest visible id
    unsigned idLimitTo;          // last visible id; ACE_NO_OFFSET live
    unsigned maxBranchLengthTo;  // longest string; ACE_NO_OFFSET live
    unsigned numAcceptingNodes;  // entries; ACE_NO_OFFSET live

  private:
    // The node when it is visible, else null.
    AceFileMapTrieNode* visible(unsigned node);
    bool id_visible(unsigned id) const {
        return id != ACE_NO_OFFSET && id >= idLimitFrom && (idLimitTo == ACE_NO_OFFSET || id <= idLimitTo);
    }
    // The visible head of the list starting at node (skipping newer nodes).
    int visible_from(unsigned node, unsigned steps);
    void verbose(const char* step);
};
