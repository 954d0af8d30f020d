// TeraScanGraph: the candidates of one recall per stretch of a split query.
// Node i stands for the position where word i of the query starts, the last
// node for the end of the text; an edge from node i to node j (j > i) holds a
// TeraResult with the candidates matching the text between the two nodes,
// and the origin id (tag) of those candidates.
//
//   TeraScanGraph g(TeraScanGraph::ORIGINAL_EDGES, "main street", 128, 10, 255, 0);
//   g.init(&split, TeraScanGraph::DEFAULT_TAG, 0);     // nodes 0..2, edges 0->1, 1->2
//   TeraScanGraph::Edge* e = g.find_edge(0, 2, TeraScanGraph::DEFAULT_TAG, 0, 0);
//   if (!e) e = g.new_edge(0, 2, "main street", TeraScanGraph::DEFAULT_TAG, 0, 0);
//   e->add_cand(200, TeraCand::create_unresolved("main street"));
//
// The graph keeps its own copy of the query text; every string it makes (edge
// names, substrings, phonetic texts) lives in its arena, whose blocks move to
// the surviving graph on merges. A graph belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <functional>

#include "ace/core/mem.h"
#include "tera/compare/eval.h"
#include "tera/result/result.h"
#include "tera/result/splitter.h"

class AceIdMap;
class AceInstMultiInfo;
class AceReporter;
class TeraMap;
class TeraQuery;

class TeraScanGraph {
  public:
    static void* operator new(size_t size) { return AceMem::operator new(size); }
    static void operator delete(void* p) { AceMem::operator delete(p); }

    enum Options : uint32_t {
        ORIGINAL_EDGES = 0x01,     // init adds an edge between every pair of adjacent nodes
        CHAR_POSITIONS = 0x02,     // nodes keep their character positions
        ALLOW_COLLECTIONS = 0x04,  // new edge results get flag 0x10000
        ADD_LITERAL_MATCH = 0x08,  // new edge results get flag 0x20000
        ARTIFICIAL_CANDS = 0x10,   // new edge results get flag 0x10
        NO_ALIAS_STRINGS = 0x20,   // new edge results get flag 0x40000
    };
    // Tag value standing for the graph's default tag.
    static constexpr int32_t DEFAULT_TAG = INT32_MIN;
    // State bits.
    static constexpr uint32_t STATE_RESOLVED = 0x1;
    static constexpr uint32_t STATE_HIGH_FIRST = 0x4;

    struct Edge {
        static void* operator new(size_t size) { return AceMem::operator new(size); }
        static void operator delete(void* p) { AceMem::operator delete(p); }
        Edge() = default;
        ~Edge();
        Edge(const Edge&) = delete;
        Edge& operator=(const Edge&) = delete;

        // The query string of the result (null without result).
        const char* get_query() const;
        // The result; the edge is left without one.
        TeraResult* detach_result() {
            TeraResult* r = result;
            result = nullptr;
            return r;
        }
        // Installs r, moving the old result's arena blocks to it and destroying
        // the old result. 0.
        int replace_result(TeraResult* r);
        // Merges r into the edge's result by candidate string and destroys r.
        // The merge's return, or -1 without an edge result.
        int merge_result(TeraResult* r);
        // Adds c at quality q; without a result c is freed and -1 returned.
        int add_cand(int q, TeraCand* c);

        Edge* next = nullptr;          // the next edge of the same node
        TeraResult* result = nullptr;  // owned; may be null
        uint32_t kind = 0;             // caller-defined marks
        int32_t target = 0;            // index of the node the edge leads to
        int32_t tag = 0;               // origin id of the edge's candidates
        uint32_t variant = 0;          // further caller-defined attribute
    };

    struct Node {
        Node() = default;
        ~Node() { clear(); }
        Node(const Node&) = delete;
        Node& operator=(const Node&) = delete;

        // The edge list; the node is left empty.
        Edge* detach_edges() {
            Edge* e = edges;
            edges = nullptr;
            num_edges = 0;
            return e;
        }
        // Pushes e at the front. 1.
        int add_edge(Edge* e) {
            e->next = edges;
            edges = e;
            ++num_edges;
            return 1;
        }
        // An edge with the same target and tag takes e's candidates (by
        // candidate string) and e is destroyed: 0. Otherwise e is pushed: 1.
        int merge_edge(Edge* e);
        // Destroys every edge with its result.
        void clear();

        int32_t num_edges = 0;  // edges in the list
        Edge* edges = nullptr;  // first edge; new edges are pushed at the front
        uint32_t flags = 0;     // carried along by compact
        int32_t position = -1;  // byte position in the query; -1 until set
    };

    // A graph without nodes. min_value is raised to at least 128; the query
    // text is copied into the graph's arena.
    TeraScanGraph(uint32_t options, const char* query, int min_value, int num_cands, int max_dist,
                  int default_tag);
    // Wraps result as a complete graph of two nodes (0 and the text's length)
    // with one edge 0 -> 1; query null takes the result's query text.
    static TeraScanGraph* from_result(TeraResult* result, const char* query, int default_tag);
    // A graph with the other's settings; with_nodes gives as many empty nodes
    // (at the same positions with CHAR_POSITIONS).
    static TeraScanGraph* copy_settings(const TeraScanGraph* other, bool with_nodes);
    ~TeraScanGraph();
    TeraScanGraph(const TeraScanGraph&) = delete;
    TeraScanGraph& operator=(const TeraScanGraph&) = delete;

    // Decrements a nonzero share_count, otherwise destroys g (null ignored).
    static void release(TeraScanGraph* g);

    // Replaces the node array by n default nodes; returns n (0 for n <= 0).
    int alloc_nodes(int n);
    // One node per split point; sets CHAR_POSITIONS; with ORIGINAL_EDGES an
    // edge i -> i+1 named by the split text. The node count, -1 for no split.
    int init(const TeraSplitter::Result* split, int tag, uint32_t kind);
    // Rebuilds the nodes from split, keeping the edges whose ends have a
    // node at the same position. 0, or -1.
    int reinit(const TeraSplitter::Result* split);

    Node* get_node(int i) { return i >= 0 && i < num_nodes ? &nodes[i] : nullptr; }
    // The query text between nodes i and j, copied into arena (or the
    // graph's own arena); null without positions, query or valid nodes.
    char* get_substring(int i, int j, AceAttach* arena) const;
    char* copy_substring(int i, int j) { return get_substring(i, j, &mem); }
    // pos, or -1 for a node out of range.
    int set_node_position(int i, int pos);
    // A new edge node -> target holding an empty result named name; null for
    // a node out of range or a target not after node.
    Edge* new_edge(int node, int target, const char* name, int tag, uint32_t kind, uint32_t variant);
    // The first edge of node with those values; null when absent.
    Edge* find_edge(int node, int target, int tag, uint32_t kind, uint32_t variant);

    // The sum of the edge results' candidates.
    int num_cands() const;
    // The best candidate quality over the edges with that tag (0 when none).
    int max_quality_for_tag(int tag) const;
    // See the implementation.
    int result_bounds(int* lower) const;
    // One query for the whole graph (a FalseQuery without edge queries).
    TeraQuery* make_query() const;

    // ---- Bulk operations (0 unless said otherwise) ----
    int set_edge_tags(int tag);
    int mark_edges();
    // Every candidate of every edge result gets origin id id (its
    // info_offset); id 0 changes nothing.
    int set_origin_id(int id);
    // Every candidate of an edge gets table[tag] as origin id when that entry
    // is not 0; edges whose tag lies outside 0..size-1 are left alone.
    int set_origin_ids_by_tag(const int* table, int size);
    int set_best_rejected(int q);
    int regrade_perfect();
    int all_high_first();
    int all_low_first();
    int remove_no_info_cands();
    // The number of edges destroyed.
    int remove_empty_edges();
    // The new state.
    uint32_t clear_resolved();
    // 0, or -1 when an edge result failed to resolve.
    int resolve(const AceIdMap* id_map);
    int resolve_ext(const AceIdMap* id_map, AceInstMultiInfo* multi_info);
    int print(AceReporter* reporter, const char* field_name);

    // ---- Combining ----

    // Graphs with the same nodes: other's edges move here, equal edges merge.
    // Returns this graph; other keeps its empty nodes.
    TeraScanGraph* merge(TeraScanGraph* other);
    static TeraScanGraph* merge_graphs(TeraScanGraph* a, TeraScanGraph* b);
    // Merges other (nodes at any positions) into this graph; other is released.
    void absorb(TeraScanGraph* other);
    // Like absorb, but nodes that no edge needs are dropped, a node at 0 comes
    // first and a node at the end of this graph's query comes last. other is
    // released (null changes nothing). The new node count; this graph's count
    // when other is null or has no nodes.
    int merge_positions(TeraScanGraph* other);
    // The edge results with candidates merged into result; their number, or -1
    // for a null result or a graph of fewer than 2 nodes.
    int merge_into_result(TeraResult* result);
    // The first edge result (detached) with every later one merged into it.
    TeraResult* collapse();
    // Keeps every candidate only where it occurs best (keys: entry ids).
    int dedup(bool wide);
    // The same, keyed by first info and origin id (info_offset).
    int dedup_by_info(bool wide);
    // Re-rates the literal candidates with a phonetic scan of the same query
    // and adds purely phonetic candidates. 0.
    int add_phonetic(TeraScanGraph* phonetic, const TeraStringSource& strings, int literal_weight,
                     int min_value, TeraModelFunc model, const TeraMap* map);
    // Removes inner nodes from first on that have no edges and are no target.
    // The new node count.
    int compact(int first);

    AceAnchoredAttach mem;         // the graph's strings; adopted on merges
    uint32_t options = 0;          // Options bits
    int32_t num_nodes = 0;         // nodes in the array
    Node* nodes = nullptr;         // the node array
    const char* query = nullptr;   // copy of the query text in mem; may be null
    uint32_t state = 0;            // STATE_* bits
    int32_t min_value = 128;       // minimum quality of edge candidates
    int32_t num_cands_wanted = 1;  // candidates per edge result
    int32_t max_dist = 255;        // quality spread per edge result
    int32_t default_tag = 0;       // the tag of DEFAULT_TAG edges
    int32_t share_count = 0;       // extra holders

  private:
    TeraScanGraph() = default;
    int edge_tag(int tag) const { return tag == DEFAULT_TAG ? default_tag : tag; }
    void set_nodes(Node* array, int n);
    int dedup_common(bool wide, bool by_info);
};
