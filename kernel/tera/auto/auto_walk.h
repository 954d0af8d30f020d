// The walks over an automaton: search nodes, node lists, the walk context and
// the walker TeraAutoRecallBasic with its root cache.
//
// A search node stands for an automaton position: the state reached, the
// number of entry tokens walked (depth) and first, the entry number of the
// first entry below the walked prefix (the sum of the hash indexes taken).
// Nodes live in the bump arena of one walk and are never freed one by one.
//
// Node lists are singly linked and kept in one of two orders:
//   depth lists  depth descending, then first ascending; key (depth, first)
//   first lists  first ascending; key first
// After every insert a list is strictly ordered by its key, holds each key
// once, and a key that was already there keeps its first node (its state and,
// in a first list, its depth); count is the number of nodes. An insert finds
// its place by the order and skips a node of equal key; it searches on from a
// cursor, so that a run of nodes arriving in the list's order (as successors
// and matches of a sorted list do) costs one pass over the list rather than
// one pass per node.
//
// The walker only reads its automaton data and its root cache (built once
// per attach), so any number of walks may run over one walker at once, each
// with its own result or graph.
#pragma once

#include <cstdint>

#include "ace/container/bulk.h"
#include "tera/auto/auto_data.h"
#include "tera/compare/eval.h"
#include "tera/result/splitter.h"

class TeraResult;
class TeraScanGraph;

struct TeraAutoNode {
    TeraAutoNode* next;  // the following node of its list
    uint32_t first;      // entry number of the first entry below the prefix
    uint32_t state;      // the automaton state (or place in a chain)
    int32_t depth;       // entry tokens walked
};

// A node list: its head and its number of nodes.
struct TeraAutoList {
    TeraAutoNode* head = nullptr;
    int count = 0;
};

// An insert position in one list: the link to the node of the key inserted
// (or found) last. Every node before that node comes before that key, so an
// insert whose key does not come before it searches on from there; a run of
// keys in the list's order is inserted in one pass over the list. Only
// inserts through the cursor may change the list while the cursor is used.
struct TeraAutoCursor {
    explicit TeraAutoCursor(TeraAutoList* list) : list(list), at(&list->head) {}

    TeraAutoList* list;  // the list inserted into
    TeraAutoNode** at;   // the link to the node of the last key, or the head
};

// The context of one walk.
class TeraAutoWalk {
  public:
    // A walk over graph filling result (result mode) or graph (scan mode,
    // with split and start split point node).
    TeraAutoWalk(const TeraAutoGraph* data, TeraResult* result, TeraScanGraph* graph = nullptr,
                 const TeraSplitter::Result* split = nullptr, int node = 0);
    TeraAutoWalk(const TeraAutoWalk&) = delete;
    TeraAutoWalk& operator=(const TeraAutoWalk&) = delete;

    TeraAutoNode* new_node(uint32_t first, uint32_t state, int depth, TeraAutoNode* next);

    // ---- List operations; each returns the number of nodes produced ----
    // Inserts (first, state, depth) into a depth list; a node of the same
    // (depth, first) already there stays as it is.
    int insert_depth(TeraAutoList* list, uint32_t first, uint32_t state, int depth);
    // The same, searching from the cursor when the key does not come before
    // the cursor's node, else from the head; the cursor moves to the key.
    int insert_depth(TeraAutoCursor* cursor, uint32_t first, uint32_t state, int depth);
    // Inserts into a first list (key first), from the head or from a cursor.
    int insert_first(TeraAutoList* list, uint32_t first, uint32_t state, int depth);
    int insert_first(TeraAutoCursor* cursor, uint32_t first, uint32_t state, int depth);
    // Copies every node of src into dst (depth lists).
    int merge(const TeraAutoList& src, TeraAutoList* dst);
    // Copies every node of src into dst (first lists).
    int copy_first(const TeraAutoList& src, TeraAutoList* dst);
    // Match step on token tok (a byte, or a class starting at 0xFB) into dst.
    // first_list: the first-list form, which also follows entry '?' (0xFA).
    // entry_wild (depth lists): a state with an entry '?' follows only it, and
    // a chain token '?' matches any token.
    int match(const TeraAutoList& src, const uint8_t* tok, TeraAutoList* dst, bool first_list,
              bool entry_wild = false);
    // The nodes of list whose state continues on an entry '*' (0xFF) go, at
    // the same depth, into star; then star is merged into list.
    void star_step(TeraAutoList* list, TeraAutoList* star);
    // Successor expansion (every transition except the end transition).
    int successors(const TeraAutoList& src, TeraAutoList* dst, bool first_list);
    // Transposition: the match on tok, then on tok2, depth + 2.
    int transpose(const TeraAutoList& src, const uint8_t* tok, const uint8_t* tok2, TeraAutoList* dst,
                  bool first_list);
    // Removes from list every node whose first stands in other (first lists).
    void subtract(TeraAutoList* list, const TeraAutoList& other);
    // Removes from list the nodes whose (depth, first) stands in seen and
    // merges the rest into seen (depth lists); with record false only removes.
    void filter_seen(TeraAutoList* list, TeraAutoList* seen, bool record);

    // ---- Candidates ----
    // Adds every final node of list (not the root, not a chain) at quality;
    // 0 when all were added, 1 when the minimum or the result stopped it.
    int add_final_nodes(const TeraAutoList& list, int quality, int position, bool skip_known = false);
    // The end rule: quality func(n, m - d, e) with m = e (mode 0), max(n, e)
    // (mode 1) or n (mode 2) for every final node of depth e > 0.
    void add_end_candidates(const TeraAutoList& list, TeraModelFunc func, int n, int d, bool skip_known,
                            int mode, int position);
    // The result of a position (the walk's result, or the graph edge from
    // the start split point to the split point at or after the position).
    TeraResult* get_result(int position);
    // Makes the candidate of an entry and adds it at quality.
    void add_candidate(TeraResult* r, unsigned first, uint32_t state, int quality, bool literal,
                       bool skip_known);
    // The minimum quality of the walk's result or graph.
    int min_value() const;

    // True when the state is final (not a chain, its record the end transition).
    bool is_final(uint32_t s) const { return !data->is_compressed(s) && data->get_transition(s)->token == 0; }

    AceBlockArena arena;                 // every node of the walk
    long long nodesMade = 0;             // nodes new_node made (the walk's work)
    const TeraAutoGraph* data;           // the automaton walked
    TeraResult* result;                  // result mode
    TeraScanGraph* graph;                // scan mode
    const TeraSplitter::Result* split;   // the split query of a scan
    int node;                            // the start split point of a scan
    int cachedPosition = -1;             // position of cachedResult
    TeraResult* cachedResult = nullptr;  // the last result get_result gave
};

class TeraAutoRecallBasic {
  public:
    static void* operator new(size_t size) { return AceMem::operator new(size); }
    static void operator delete(void* p) { AceMem::operator delete(p); }

    explicit TeraAutoRecallBasic(const TeraAutoGraph* data) : autoData(data) {}
    ~TeraAutoRecallBasic();
    TeraAutoRecallBasic(const TeraAutoRecallBasic&) = delete;
    TeraAutoRecallBasic& operator=(const TeraAutoRecallBasic&) = delete;

    // Builds the root cache (the nodes one and two tokens below the root)
    // when the data are compiled and no cache exists. 0.
    int build_root_cache();
    int get_num_paths() const { return autoData ? autoData->get_num_paths() : 0; }
    int get_longest() const { return autoData ? autoData->get_longest() : 0; }
    const TeraAutoGraph* get_data() const { return autoData; }

    // ---- Exact walks ----
    // Adds at 255 every entry matching the token string (globs '?', '*',
    // classes; entry wildcards too); skip: a query token to pass over, or 0.
    int exact(TeraResult* result, const char* tokens, uint32_t state, unsigned first, int skip) const;
    // From every split point but the last, the entries equal to a run of whole words.
    int exact_scan(TeraScanGraph* graph, const TeraSplitter::Result* split) const;
    // Adds the entries that begin with tokens (at most count) and returns how many.
    int interval(TeraResult* result, const char* tokens, uint32_t state, unsigned start, unsigned end,
                 int count, char* buf, int buf_len, int quality) const;
    // Lists up to max entries that begin with text (text itself first when it
    // is an entry) as new strings (free with free()) into out, in entry order;
    // 0 when no entry begins with text.
    int complete(const char* text, int max, char** out) const;
    // Adds, in entry order, the ids of at most count entries below state as
    // id-only candidates (data that are not compiled); their number. depth:
    // tokens walked to state (the walk ends below the longest entry).
    int list_ids(TeraResult* result, uint32_t state, int count, int quality, int depth = 0) const;
    // Depth-first listing below state; -1 for an invalid state.
    int enumerate(TeraResult* result, uint32_t state, char* buf, int len, int maxlen, int count, char** out,
                  unsigned first, int quality) const;

    // ---- Approximate walks ----
    // The general breadth-first edit walk (result mode, or scan mode with
    // graph, split and node). Always 0.
    // work, when given, has the nodes the walk made added to it.
    int get_any_edit(TeraResult* result, const uint8_t* const* query_pos, int len, int options, int max_edit,
                     TeraModelFunc func, uint32_t start_state, unsigned start_first, int restrict_len,
                     TeraScanGraph* graph = nullptr, const TeraSplitter::Result* split = nullptr,
                     int node = 0, long long* work = nullptr) const;
    int recall_edit1(TeraResult* result, const uint8_t* const* query_pos, int n, int options,
                     TeraModelFunc func, uint32_t start_state, unsigned start_first) const;
    int recall_edit2(TeraResult* result, const uint8_t* const* query_pos, int n, int options,
                     TeraModelFunc func, uint32_t start_state, unsigned start_first, int restrict_len) const;
    int recall_prefix(TeraResult* result, const uint8_t* const* query_pos, int n, int options, int max_edit,
                      TeraModelFunc func, uint32_t start_state, unsigned start_first) const;
    int recall_position(TeraResult* result, const uint8_t* const* query_pos, int n, int options, int max_edit,
                        TeraModelFunc func, uint32_t start_state, unsigned start_first,
                        int restrict_len) const;

    const TeraAutoGraph* autoData;  // the automaton walked (not owned)

    // The nodes one and two tokens below the root (depth lists).
    struct RootCache {
        AceBlockArena arena{1000};
        TeraAutoList level1, level2;
    };
    RootCache* rootCache = nullptr;  // owned; null until built

  private:
    int exact_from(TeraResult* result, const uint8_t* q, uint32_t state, unsigned first, int skip) const;
    int exact_scan_from(TeraScanGraph* graph, uint32_t state, unsigned first,
                        const TeraSplitter::Result* split, int point, int position) const;
    // The successors of the start node, from the cache at the root.
    void start_successors(TeraAutoWalk& w, uint32_t state, unsigned first, int level, TeraAutoList* out,
                          bool first_list) const;
};

// Makes out the reversed copy of a split query (tokens, flags, split points)
// for backward scans. 0; -1 for a negative token count.
int tera_auto_init_rev(TeraSplitter::Result* out, const TeraSplitter::Result* src);
