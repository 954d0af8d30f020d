// AceFileMapTrie: a character trie in the shared arena of instant update, so
// that the strings the writer adds can be found by prefix from every process.
//
// Every stored string ends in an end node (character 0) that holds its newest
// id; a string stored under several ids chains them through idArray. The
// siblings of a node are kept in ascending order of their (unsigned)
// character, so an end node comes first; node 0 is the end node of the empty
// string and the head of the list of first characters. Every node carries a
// count of the strings below it in versioned records of suffixArray (the
// newest first, older ones kept for readers whose snapshot does not cover
// the newer ones).
//
// One writer inserts while readers in any process search. A new branch is
// complete (nodes, records, id entry, all counted) before the one release
// store that links it in; links are read with acquire. Every node index read
// from the arena is checked against the node count, sibling lists are walked
// at most 256 steps and parent walks at most maxLength + 1 steps, so damaged
// shared data yields a miss or null, never a loop or a read outside the
// arrays.
#pragma once

#include <cstdint>

#include "ace/instant/file_map_array.h"
#include "ace/instant/file_map_mem.h"

class AceAttach;

// "ARR1X": a trie node (20 bytes).
struct AceFileMapTrieNode {
    uint8_t character;      // the byte of this node; 0 marks an end node
    uint8_t reserved[3];    // written without meaning, ignored
    uint32_t suffixRecord;  // the node's newest record in suffixArray
    uint32_t child;         // first child node (none: 0xFFFFFFFF); in an end node the newest id
    uint32_t sibling;       // next node of the same parent, in ascending order of character
    uint32_t parent;        // the node one character up; 0xFFFFFFFF for first characters
};
static_assert(sizeof(AceFileMapTrieNode) == 20, "a trie node is 20 bytes");

// "ARRAY": per id, its end node and the id that end node held before it.
struct AceFileMapTrieId {
    uint32_t node;    // end node of the id's string
    uint32_t prevId;  // the id the end node held before; 0xFFFFFFFF for none
};
static_assert(sizeof(AceFileMapTrieId) == 8, "an id entry is 8 bytes");

// "ARRAZ": a count record of a node.
struct AceFileMapTrieRecord {
    uint32_t count;  // strings below the node
    uint32_t prev;   // the node's previous record; 0xFFFFFFFF for none
};
static_assert(sizeof(AceFileMapTrieRecord) == 8, "a count record is 8 bytes");

// "TRIER": the shared root of a trie (32 bytes).
struct AceFileMapTrieRoot {
    static constexpr const char* SIGNATURE = "TRIER";
    uint32_t next;
    int32_t signature;
    uint32_t rootNode;    // head of the first-character list (node 0)
    uint32_t lastNode;    // the node last created
    uint32_t lastRecord;  // the record last appended
    uint32_t lastId;      // the id last inserted
    uint32_t maxLength;   // the longest string inserted
    uint32_t numStrings;  // end nodes made
};
static_assert(sizeof(AceFileMapTrieRoot) == 32, "the trie root is 32 bytes");

class AceFileMapTrie {
  public:
    // Elements a page of the three arrays.
    static constexpr unsigned PAGE_SIZE = 1024;
    // Most nodes of one sibling list (an end node and 255 characters).
    static constexpr unsigned MAX_SIBLINGS = 256;

    explicit AceFileMapTrie(AceFileMapMem* mem);
    AceFileMapTrie(const AceFileMapTrie&) = delete;
    AceFileMapTrie& operator=(const AceFileMapTrie&) = delete;

    // Creates, in this order, nodeArray ("ARRAR" typed "ARR1X"), the "TRIER"
    // item, idArray ("ARRAY") and suffixArray ("ARRAZ"), then stores the
    // empty string under id 0 at node 0. 0, or -1 when the arena refuses.
    int create();
    // Attaches the same in the same order; -1 with the check report
    // "nodeArray.load()", "sharedRoot = mapMem->attach_item<AceFileMapTrieRoot>()",
    // "idArray.load()" or "suffixArray.load()".
    int load();

    // Stores text under id; its end node. 0xFFFFFFFF for a null text, the
    // empty text with id 0 (it holds id 0 from the start), the id
    // 0xFFFFFFFF, a full arena or damaged shared data. Writer only.
    unsigned insert(const char* text, unsigned id);
    // The end node of text when the whole text is stored; otherwise the
    // deepest node matched (0xFFFFFFFF when not even the first character
    // matched), with *rest at the first unmatched character (at the end of
    // text when all of it matched). A null text gives 0xFFFFFFFF and a null
    // *rest. rest may be null.
    unsigned find(const char* text, const char** rest);
    // The newest id of an end node; -1 for any other node or 0xFFFFFFFF.
    int get_id(unsigned node);
    // Whether node is an end node.
    bool is_end(unsigned node);
    // The string leading to node, in scratch (an end node gives its string, an
    // inner node its prefix); null for 0xFFFFFFFF, a node beyond the array, a
    // null scratch or a damaged parent chain.
    char* get_string(unsigned node, AceAttach* scratch);

    // Node access: the address of node index, or null at or beyond the node
    // count (the page is attached on first use). Fields that the writer may
    // change later (suffixRecord, child, sibling) are read with
    // ace_shared_load.
    AceFileMapTrieNode* node(unsigned index) { return nodeArray.address(index); }
    // The id entry of id ({0xFFFFFFFF, 0xFFFFFFFF} when it was never stored).
    AceFileMapTrieId get_id_entry(unsigned id) { return idArray.get(id); }
    // The count of strings below node as its records below recordsTo show it
    // (0xFFFFFFFF: the newest record); 0 for a missing node or record.
    unsigned get_count(unsigned node, unsigned recordsTo = ACE_NO_OFFSET);

    unsigned num_nodes() const { return nodeArray.count(); }
    unsigned num_records() const { return suffixArray.count(); }
    unsigned root_node() const { return shared(&AceFileMapTrieRoot::rootNode); }
    unsigned last_node() const { return shared(&AceFileMapTrieRoot::lastNode); }
    unsigned last_record() const { return shared(&AceFileMapTrieRoot::lastRecord); }
    unsigned last_id() const { return shared(&AceFileMapTrieRoot::lastId); }
    unsigned max_length() const { return shared(&AceFileMapTrieRoot::maxLength); }
    unsigned num_strings() const { return shared(&AceFileMapTrieRoot::numStrings); }

    AceFileMapMem* mem;                                 // the arena
    AceFileMapArray<AceFileMapTrieNode> nodeArray;      // the nodes
    AceFileMapTrieRoot* sharedRoot;                     // the "TRIER" item; null before create/load
    AceFileMapArray<AceFileMapTrieId> idArray;          // per id: end node and previous id
    AceFileMapArray<AceFileMapTrieRecord> suffixArray;  // count records

  private:
    unsigned shared(uint32_t AceFileMapTrieRoot::*field) const {
        return sharedRoot ? ace_shared_load(&(sharedRoot->*field)) : ACE_NO_OFFSET;
    }
    void set_shared(uint32_t AceFileMapTrieRoot::*field, unsigned value) {
        ace_shared_store(&(sharedRoot->*field), value);
    }
    unsigned new_record(unsigned count, unsigned prev);
    unsigned new_node(uint8_t character, unsigned record, unsigned child, unsigned sibling, unsigned parent);
    // Builds the branch of chars[0..n) ending in an end node holding id, from
    // its end backwards; the branch's first node gets sibling and parent.
    // Returns that first node (0xFFFFFFFF on failure); *end gets the end node.
    unsigned make_branch(const unsigned char* chars, unsigned n, unsigned id, unsigned sibling,
                         unsigned parent, unsigned* end);
    // Appends a record {count + 1, current} to every node of path.
    int count_path(const unsigned* path, unsigned n);
    // The cell that holds the first child of parent (the root's rootNode for
    // the first characters); null for a missing node.
    uint32_t* child_cell(unsigned parent);
};
