// Scan graphs: the bare graph, and the walk over its nodes and edges down to
// the results of the edges (TeraScanGraph, TeraScanNode, TeraScanEdge).
//
// Ownership of handles: a graph is owned by its handle. Its nodes, edges and
// edge results are views lent by the graph: their destructor commands only
// forget them (~TeraResult and TeraResult::list refuse an edge's result), and
// ~TeraScanGraph forgets them all. An edge list detached from its node no
// longer belongs to the node: its head's handle owns it, so ~TeraScanEdge on
// the head frees the list, and the graph frees the lists still detached when
// it goes.
#include <map>
#include <set>
#include <string>

#include "ace/core/exception.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"

#include "kol/command.h"
#include "kol/convert.h"
#include "kol/kol.h"
#include "kol/row.h"
#include "kol_tera_types.h"

extern "C" KolModule kol_tera;

namespace kol_tera_scan_cmds {
namespace {

using Graph = TeraScanGraph;
using Node = TeraScanGraph::Node;
using Edge = TeraScanGraph::Edge;

// Detached edge lists: head -> graph, and the heads of each graph.
std::map<const Edge*, const Graph*>& detached_heads() {
    static auto* m = new std::map<const Edge*, const Graph*>();  // lives to process end
    return *m;
}

// Forgets the handles of a detached list and frees it.
void free_detached(Edge* head) {
    detached_heads().erase(head);
    for (Edge* e = head; e;) {
        Edge* next = e->next;
        kol_unregister_object(e->result);
        kol_unregister_object(e);
        delete e;
        e = next;
    }
}

// Frees the lists detached from graph g.
void free_detached_of(const Graph* g) {
    std::set<Edge*> heads;
    for (auto& [e, owner] : detached_heads())
        if (owner == g) heads.insert(const_cast<Edge*>(e));
    for (Edge* e : heads) free_detached(e);
}

constexpr auto graph = kol_self<Graph>;
// An edge of the graph that lent the view (none: the missing-object error).
int set_edge(KolCall& c, Edge* e) {
    return c.h.set_object_result(kol_scan_edge_type, e, false, kol_lookup_owner(c.self));
}

const char* const gt = kol_scan_graph_type;
const char* const nt = kol_scan_node_type;
const char* const et = kol_scan_edge_type;

// A graph's figure or switch as an int.
#define GRAPH_INT(NAME, HELP, EXPR) \
    { "TeraScanGraph::" NAME, gt, HELP, {}, KOL_DO(int(EXPR)), KOL_INT }
#define GRAPH_FLAG(NAME, HELP, FLAG) GRAPH_INT(NAME, HELP, (graph(c)->options & Graph::FLAG) != 0)

// clang-format off
const KolRow rows[] = {
    // ---------------------------------------------------------------- TeraScanGraph
    // The graph copies the query text into its own arena.
    {"TeraScanGraph", nullptr, nullptr,
     {kol::flag("-original_edges", 0), kol::flag("-char_positions", 1), kol::flag("-allow_collection", 2),
      kol::flag("-add_literal", 3), kol::flag("-artificial_cands", 4), kol::str("-query"),
      kol::num("-min_value"), kol::num("-num_cands", 5000), kol::num("-max_dist", 255),
      kol::num("-default_id", -1)},
     KOL_DO(new Graph(uint32_t(c.flags()), c.str("-query"), c.num("-min_value"), c.num("-num_cands"),
                      c.num("-max_dist"), c.num("-default_id"))),
     KOL_OWNED, kol_scan_graph_type},
    GRAPH_FLAG("does_use_collection", "Returns if the the graph accepts collection candidates",
               ALLOW_COLLECTIONS),
    GRAPH_INT("get_default_origin_id", "Returns the default ID that is assigned to the edges of the graph",
              graph(c)->default_tag),
    GRAPH_INT("get_max_dist", "Returns the allowed quality spread between the best and the worst candidate",
              graph(c)->max_dist),
    GRAPH_INT("get_min_value", "Returns the minimum quality of the candidates on the edges",
              graph(c)->min_value),
    GRAPH_INT("get_num_cands", "Returns the maxmimum allowed number of candidates per edge",
              graph(c)->num_cands_wanted),
    GRAPH_INT("get_num_nodes", "Returns the number of nodes", graph(c)->num_nodes),
    GRAPH_FLAG(
        "has_char_positions",
        "Returns whether the scan graph keeps track\nof its character positions in the original string",
        CHAR_POSITIONS),
    GRAPH_FLAG("has_literal_matches", "Returns if the candidates on the graph have literal matches",
               ADD_LITERAL_MATCH),
    GRAPH_FLAG("has_original_edges", "Returns whether the scan graph has original edges", ORIGINAL_EDGES),
    GRAPH_FLAG("is_artificial_cands", "Returns if the graph contains artificial candidates",
               ARTIFICIAL_CANDS),
    {"TeraScanGraph::get_orig_query", gt,
     "Returns the query string of the graph", {}, KOL_DO(graph(c)->query), KOL_STRING},
    {"TeraScanGraph::get_node", gt,
     "Returns the node at the given position", {kol::num("pos")}, KOL_DO(graph(c)->get_node(c.num("pos"))),
     KOL_LENT, kol_scan_node_type},
    {"TeraScanGraph::graph_char_positions", gt,
     "Generating an array of character position in the externally encoded string", {},
     [](KolCall& c) -> KolOut {
         Graph* g = graph(c);
         if (!(g->options & Graph::CHAR_POSITIONS) || g->num_nodes < 1) {
             ace_check_failed(__FILE__, __LINE__, "ext_pos = get_char_positions(graph, &lat)", -1, -1);
             return c.h.set_obj_result(nullptr);
         }
         return c.h.set_obj_result(kol_list(g->num_nodes, [&](int i) { return Tcl_NewIntObj(g->nodes[i].position); }));
     }},

    // ---------------------------------------------------------------- nodes and edges
    // The views' methods answer with views lent by the graph that lent them.
    {"TeraScanNode", nullptr,
     "Private constructor for TeraScanNode cannot be called", {}, KOL_DO(nullptr), KOL_OWNED,
     kol_scan_node_type, 0,
     "TeraScanNode_priv"},
    {"TeraScanNode::detach_edge_list", nt,
     "Detaches and returns the edge list", {},
     [](KolCall& c) -> KolOut {
         Edge* e = c.me<Node>()->detach_edges();
         if (e) detached_heads()[e] = static_cast<const Graph*>(kol_lookup_owner(c.self));
         return set_edge(c, e);
     }},
    {"TeraScanNode::get_first_edge", nt,
     "Returns the first of the linked edges", {}, KOL_DO(set_edge(c, c.me<Node>()->edges))},
    {"TeraScanNode::get_num_edges", nt,
     "Returns the number of edges originating from this node", {}, KOL_DO(c.me<Node>()->num_edges), KOL_INT},
    {"TeraScanEdge", nullptr,
     "Private constructor for TeraScanEdge cannot be called", {}, KOL_DO(nullptr), KOL_OWNED,
     kol_scan_edge_type, 0,
     "TeraScanEdge_priv"},
    {"TeraScanEdge::get_next", et,
     "Returns the next linked edge", {}, KOL_DO(set_edge(c, c.me<Edge>()->next))},
    {"TeraScanEdge::get_query", et,
     "Returns the query string of this edge", {}, KOL_DO(c.me<Edge>()->get_query()), KOL_STRING},
    {"TeraScanEdge::get_result", et,
     "Returns the TeraResult which holds the candidates for this edge", {},
     KOL_DO(c.h.set_object_result(kol_tera_result_type, c.me<Edge>()->result, false, kol_lookup_owner(c.self)))},
    {"TeraScanEdge::get_target", et,
     "Returns the index of the edge target node", {}, KOL_DO(c.me<Edge>()->target), KOL_INT},
    {"TeraScanEdge::has_next", et,
     "Checks whether this edge has a list successor", {}, KOL_DO(c.me<Edge>()->next ? 1 : 0), KOL_INT},
};
// clang-format on

// Not a row: the graph's destructor also frees the edge lists detached from it.
KOL_FREE_ROWS(kol_tera, graph, TeraScanGraph, Graph, kol_scan_graph_type, [](Graph* g) {
    free_detached_of(g);
    delete g;
});

// Not rows: the views' destructors only forget their handles (a detached
// list's head frees its list).
KOL_VIEW_ROWS(kol_tera, node, TeraScanNode, Node, kol_scan_node_type,
              [](Node* n) { kol_unregister_object(n); });
KOL_VIEW_ROWS(kol_tera, edge, TeraScanEdge, Edge, kol_scan_edge_type, [](Edge* e) {
    if (detached_heads().count(e))
        free_detached(e);
    else
        kol_unregister_object(e);
});

}  // namespace

KOL_ROWS(kol_tera, rows);

}  // namespace kol_tera_scan_cmds
