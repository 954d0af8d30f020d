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
#include "kol/kol.h"
#include "kol_tera_types.h"

extern "C" KolModule kol_tera;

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

// ---------------------------------------------------------------- TeraScanGraph

int graph_new(KOL_ARGS) {
    static const FlagOption originalEdges(0), charPositions(1), allowCollection(2), addLiteral(3),
        artificialCands(4);
    static const TypeOption<const char*> query(nullptr);
    static const TypeOption<int> minValue(0), numCands(5000), maxDist(255), defaultId(-1);
    static const KolOptionTable table = {{"-original_edges", &originalEdges},
                                         {"-char_positions", &charPositions},
                                         {"-allow_collection", &allowCollection},
                                         {"-add_literal", &addLiteral},
                                         {"-artificial_cands", &artificialCands},
                                         {"-query", &query},
                                         {"-min_value", &minValue},
                                         {"-num_cands", &numCands},
                                         {"-max_dist", &maxDist},
                                         {"-default_id", &defaultId}};
    return kol_command(
        payload, interp, objc, objv, "TeraScanGraph", KOL_TIMER("TeraScanGraph_new"), &table,
        [](KolHandle& h) {
            h.option("-original_edges", originalEdges);
            h.option("-char_positions", charPositions);
            h.option("-allow_collection", allowCollection);
            h.option("-add_literal", addLiteral);
            h.option("-artificial_cands", artificialCands);
            h.option("-query", query);
            h.option("-min_value", minValue);
            h.option("-num_cands", numCands);
            h.option("-max_dist", maxDist);
            h.option("-default_id", defaultId);
        },
        [](KolHandle& h) {
            const uint32_t options =
                uint32_t(originalEdges.get(h) | charPositions.get(h) | allowCollection.get(h) |
                         addLiteral.get(h) | artificialCands.get(h));
            // The graph copies the query text into its own arena.
            auto* g = new Graph(options, query.get(h), minValue.get(h), numCands.get(h), maxDist.get(h),
                                defaultId.get(h));
            return h.set_object_result(kol_scan_graph_type, g);
        });
}

int graph_del(KOL_ARGS) {
    return kol_destructor<Graph>(payload, interp, objc, objv, "~TeraScanGraph",
                                 KOL_TIMER("TeraScanGraph_del"), kol_scan_graph_type, [](Graph* g) {
                                     free_detached_of(g);
                                     delete g;
                                 });
}

KOL_IDENT_COMMAND(graph, TeraScanGraph, kol_scan_graph_type)

// A method of a graph with a help text.
template <class Work>
int graph_method(KOL_ARGS, const char* name, AceTimer* timer, const HelpOption& help,
                 const KolOptionTable* table, Work&& work) {
    Graph* g = nullptr;
    return kol_command(
        payload, interp, objc, objv, name, timer, table,
        [&](KolHandle& h) {
            g = static_cast<Graph*>(h.get_object("obj", KOL_REQUIRED, kol_scan_graph_type, nullptr));
            h.option("-help", help);
        },
        [&](KolHandle& h) { return work(h, g); });
}

// "TeraScanGraph::NAME obj": an integer read from the graph.
#define GRAPH_INT_COMMAND(fn, NAME, HELP, EXPR)                                                  \
    int fn(KOL_ARGS) {                                                                           \
        static const HelpOption help(HELP);                                                      \
        static const KolOptionTable table = {{"-help", &help}};                                  \
        return graph_method(payload, interp, objc, objv, "TeraScanGraph::" NAME,                 \
                            KOL_TIMER("TeraScanGraph_" NAME), help, &table,                      \
                            [](KolHandle& h, Graph* g) { return h.set_int_result(int(EXPR)); }); \
    }

GRAPH_INT_COMMAND(graph_does_use_collection, "does_use_collection",
                  "Returns if the the graph accepts collection candidates",
                  (g->options & Graph::ALLOW_COLLECTIONS) != 0)
GRAPH_INT_COMMAND(graph_get_default_origin_id, "get_default_origin_id",
                  "Returns the default ID that is assigned to the edges of the graph", g->default_tag)
GRAPH_INT_COMMAND(graph_get_max_dist, "get_max_dist",
                  "Returns the allowed quality spread between the best and the worst candidate", g->max_dist)
GRAPH_INT_COMMAND(graph_get_min_value, "get_min_value",
                  "Returns the minimum quality of the candidates on the edges", g->min_value)
GRAPH_INT_COMMAND(graph_get_num_cands, "get_num_cands",
                  "Returns the maxmimum allowed number of candidates per edge", g->num_cands_wanted)
GRAPH_INT_COMMAND(graph_get_num_nodes, "get_num_nodes", "Returns the number of nodes", g->num_nodes)
GRAPH_INT_COMMAND(
    graph_has_char_positions, "has_char_positions",
    "Returns whether the scan graph keeps track\nof its character positions in the original string",
    (g->options & Graph::CHAR_POSITIONS) != 0)
GRAPH_INT_COMMAND(graph_has_literal_matches, "has_literal_matches",
                  "Returns if the candidates on the graph have literal matches",
                  (g->options & Graph::ADD_LITERAL_MATCH) != 0)
GRAPH_INT_COMMAND(graph_has_original_edges, "has_original_edges",
                  "Returns whether the scan graph has original edges",
                  (g->options & Graph::ORIGINAL_EDGES) != 0)
GRAPH_INT_COMMAND(graph_is_artificial_cands, "is_artificial_cands",
                  "Returns if the graph contains artificial candidates",
                  (g->options & Graph::ARTIFICIAL_CANDS) != 0)

int graph_get_orig_query(KOL_ARGS) {
    static const HelpOption help("Returns the query string of the graph");
    static const KolOptionTable table = {{"-help", &help}};
    return graph_method(payload, interp, objc, objv, "TeraScanGraph::get_orig_query",
                        KOL_TIMER("TeraScanGraph_get_orig_query"), help, &table,
                        [](KolHandle& h, Graph* g) { return h.set_string_result(g->query); });
}

int graph_get_node(KOL_ARGS) {
    static const HelpOption help("Returns the node at the given position");
    static const KolOptionTable table = {{"-help", &help}};
    Graph* g = nullptr;
    int pos = 0;
    return kol_command(
        payload, interp, objc, objv, "TeraScanGraph::get_node", KOL_TIMER("TeraScanGraph_get_node"), &table,
        [&](KolHandle& h) {
            g = static_cast<Graph*>(h.get_object("obj", KOL_REQUIRED, kol_scan_graph_type, nullptr));
            h.option("-help", help);
            pos = h.get_int("pos", KOL_REQUIRED, 0);
        },
        [&](KolHandle& h) { return h.set_object_result(kol_scan_node_type, g->get_node(pos), false, g); });
}

int graph_char_positions(KOL_ARGS) {
    static const HelpOption help(
        "Generating an array of character position in the externally encoded string");
    static const KolOptionTable table = {{"-help", &help}};
    return graph_method(
        payload, interp, objc, objv, "TeraScanGraph::graph_char_positions",
        KOL_TIMER("TeraScanGraph_graph_char_positions"), help, &table, [](KolHandle& h, Graph* g) {
            if (!(g->options & Graph::CHAR_POSITIONS) || g->num_nodes < 1) {
                ace_check_failed(__FILE__, __LINE__, "ext_pos = get_char_positions(graph, &lat)", -1, -1);
                return h.set_obj_result(nullptr);
            }
            Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
            for (int i = 0; i < g->num_nodes; i++)
                Tcl_ListObjAppendElement(nullptr, list, Tcl_NewIntObj(g->nodes[i].position));
            return h.set_obj_result(list);
        });
}

// ---------------------------------------------------------------- nodes and edges

// A view's destructor command: forgets the handle (a detached list's head
// frees its list).
template <class T, class Free>
int view_del(KOL_ARGS, const char* name, AceTimer* timer, const char* type, Free&& free) {
    T* obj = nullptr;
    return kol_command(
        payload, interp, objc, objv, name, timer, nullptr,
        [&](KolHandle& h) { obj = static_cast<T*>(h.get_object("object", KOL_REQUIRED, type, nullptr)); },
        [&](KolHandle&) {
            free(obj);
            Tcl_ResetResult(interp);
            return TCL_OK;
        });
}

// The refused constructors.
int private_new(KOL_ARGS, const char* name, AceTimer* timer, const HelpOption& help,
                const KolOptionTable* table, const char* type) {
    return kol_command(
        payload, interp, objc, objv, name, timer, table, [&](KolHandle& h) { h.option("-help", help); },
        [&](KolHandle& h) { return h.set_object_result(type, nullptr); });
}

int node_new(KOL_ARGS) {
    static const HelpOption help("Private constructor for TeraScanNode cannot be called");
    static const KolOptionTable table = {{"-help", &help}};
    return private_new(payload, interp, objc, objv, "TeraScanNode", KOL_TIMER("TeraScanNode_priv"), help,
                       &table, kol_scan_node_type);
}

int node_del(KOL_ARGS) {
    return view_del<Node>(payload, interp, objc, objv, "~TeraScanNode", KOL_TIMER("TeraScanNode_del"),
                          kol_scan_node_type, [](Node* n) { kol_unregister_object(n); });
}

KOL_IDENT_COMMAND(node, TeraScanNode, kol_scan_node_type)

// A method of a node or an edge with a help text; `work(h, view, graph)`
// gets the graph that lent the view.
template <class T, class Work>
int view_method(KOL_ARGS, const char* name, AceTimer* timer, const HelpOption& help,
                const KolOptionTable* table, const char* type, Work&& work) {
    T* v = nullptr;
    return kol_command(
        payload, interp, objc, objv, name, timer, table,
        [&](KolHandle& h) {
            v = static_cast<T*>(h.get_object("obj", KOL_REQUIRED, type, nullptr));
            h.option("-help", help);
        },
        [&](KolHandle& h) { return work(h, v, kol_lookup_owner(v)); });
}

// An edge of graph g for the script (none: the missing-object error).
int set_edge(KolHandle& h, Edge* e, const void* g) {
    return h.set_object_result(kol_scan_edge_type, e, false, g);
}

int node_detach_edge_list(KOL_ARGS) {
    static const HelpOption help("Detaches and returns the edge list");
    static const KolOptionTable table = {{"-help", &help}};
    return view_method<Node>(payload, interp, objc, objv, "TeraScanNode::detach_edge_list",
                             KOL_TIMER("TeraScanNode_detach_edge_list"), help, &table, kol_scan_node_type,
                             [](KolHandle& h, Node* n, const void* g) {
                                 Edge* e = n->detach_edges();
                                 if (e) detached_heads()[e] = static_cast<const Graph*>(g);
                                 return set_edge(h, e, g);
                             });
}

int node_get_first_edge(KOL_ARGS) {
    static const HelpOption help("Returns the first of the linked edges");
    static const KolOptionTable table = {{"-help", &help}};
    return view_method<Node>(payload, interp, objc, objv, "TeraScanNode::get_first_edge",
                             KOL_TIMER("TeraScanNode_get_first_edge"), help, &table, kol_scan_node_type,
                             [](KolHandle& h, Node* n, const void* g) { return set_edge(h, n->edges, g); });
}

int node_get_num_edges(KOL_ARGS) {
    static const HelpOption help("Returns the number of edges originating from this node");
    static const KolOptionTable table = {{"-help", &help}};
    return view_method<Node>(
        payload, interp, objc, objv, "TeraScanNode::get_num_edges", KOL_TIMER("TeraScanNode_get_num_edges"),
        help, &table, kol_scan_node_type,
        [](KolHandle& h, Node* n, const void*) { return h.set_int_result(n->num_edges); });
}

int edge_new(KOL_ARGS) {
    static const HelpOption help("Private constructor for TeraScanEdge cannot be called");
    static const KolOptionTable table = {{"-help", &help}};
    return private_new(payload, interp, objc, objv, "TeraScanEdge", KOL_TIMER("TeraScanEdge_priv"), help,
                       &table, kol_scan_edge_type);
}

int edge_del(KOL_ARGS) {
    return view_del<Edge>(payload, interp, objc, objv, "~TeraScanEdge", KOL_TIMER("TeraScanEdge_del"),
                          kol_scan_edge_type, [](Edge* e) {
                              if (detached_heads().count(e))
                                  free_detached(e);
                              else
                                  kol_unregister_object(e);
                          });
}

KOL_IDENT_COMMAND(edge, TeraScanEdge, kol_scan_edge_type)

int edge_get_next(KOL_ARGS) {
    static const HelpOption help("Returns the next linked edge");
    static const KolOptionTable table = {{"-help", &help}};
    return view_method<Edge>(payload, interp, objc, objv, "TeraScanEdge::get_next",
                             KOL_TIMER("TeraScanEdge_get_next"), help, &table, kol_scan_edge_type,
                             [](KolHandle& h, Edge* e, const void* g) { return set_edge(h, e->next, g); });
}

int edge_get_query(KOL_ARGS) {
    static const HelpOption help("Returns the query string of this edge");
    static const KolOptionTable table = {{"-help", &help}};
    return view_method<Edge>(
        payload, interp, objc, objv, "TeraScanEdge::get_query", KOL_TIMER("TeraScanEdge_get_query"), help,
        &table, kol_scan_edge_type,
        [](KolHandle& h, Edge* e, const void*) { return h.set_string_result(e->get_query()); });
}

int edge_get_result(KOL_ARGS) {
    static const HelpOption help("Returns the TeraResult which holds the candidates for this edge");
    static const KolOptionTable table = {{"-help", &help}};
    return view_method<Edge>(payload, interp, objc, objv, "TeraScanEdge::get_result",
                             KOL_TIMER("TeraScanEdge_get_result"), help, &table, kol_scan_edge_type,
                             [](KolHandle& h, Edge* e, const void* g) {
                                 return h.set_object_result(kol_result_type, e->result, false, g);
                             });
}

int edge_get_target(KOL_ARGS) {
    static const HelpOption help("Returns the index of the edge target node");
    static const KolOptionTable table = {{"-help", &help}};
    return view_method<Edge>(payload, interp, objc, objv, "TeraScanEdge::get_target",
                             KOL_TIMER("TeraScanEdge_get_target"), help, &table, kol_scan_edge_type,
                             [](KolHandle& h, Edge* e, const void*) { return h.set_int_result(e->target); });
}

int edge_has_next(KOL_ARGS) {
    static const HelpOption help("Checks whether this edge has a list successor");
    static const KolOptionTable table = {{"-help", &help}};
    return view_method<Edge>(
        payload, interp, objc, objv, "TeraScanEdge::has_next", KOL_TIMER("TeraScanEdge_has_next"), help,
        &table, kol_scan_edge_type,
        [](KolHandle& h, Edge* e, const void*) { return h.set_int_result(e->next ? 1 : 0); });
}

}  // namespace

KOL_COMMAND(kol_tera, graph_new, "TeraScanGraph");
KOL_COMMAND(kol_tera, graph_del, "~TeraScanGraph");
KOL_COMMAND(kol_tera, graph_does_use_collection, "TeraScanGraph::does_use_collection");
KOL_COMMAND(kol_tera, graph_get_default_origin_id, "TeraScanGraph::get_default_origin_id");
KOL_COMMAND(kol_tera, graph_get_max_dist, "TeraScanGraph::get_max_dist");
KOL_COMMAND(kol_tera, graph_get_min_value, "TeraScanGraph::get_min_value");
KOL_COMMAND(kol_tera, graph_get_node, "TeraScanGraph::get_node");
KOL_COMMAND(kol_tera, graph_get_num_cands, "TeraScanGraph::get_num_cands");
KOL_COMMAND(kol_tera, graph_get_num_nodes, "TeraScanGraph::get_num_nodes");
KOL_COMMAND(kol_tera, graph_get_orig_query, "TeraScanGraph::get_orig_query");
KOL_COMMAND(kol_tera, graph_char_positions, "TeraScanGraph::graph_char_positions");
KOL_COMMAND(kol_tera, graph_has_char_positions, "TeraScanGraph::has_char_positions");
KOL_COMMAND(kol_tera, graph_has_literal_matches, "TeraScanGraph::has_literal_matches");
KOL_COMMAND(kol_tera, graph_has_original_edges, "TeraScanGraph::has_original_edges");
KOL_COMMAND(kol_tera, graph_ident, "TeraScanGraph::ident");
KOL_COMMAND(kol_tera, graph_is_artificial_cands, "TeraScanGraph::is_artificial_cands");
KOL_COMMAND(kol_tera, node_new, "TeraScanNode");
KOL_COMMAND(kol_tera, node_del, "~TeraScanNode");
KOL_COMMAND(kol_tera, node_detach_edge_list, "TeraScanNode::detach_edge_list");
KOL_COMMAND(kol_tera, node_get_first_edge, "TeraScanNode::get_first_edge");
KOL_COMMAND(kol_tera, node_get_num_edges, "TeraScanNode::get_num_edges");
KOL_COMMAND(kol_tera, node_ident, "TeraScanNode::ident");
KOL_COMMAND(kol_tera, edge_new, "TeraScanEdge");
KOL_COMMAND(kol_tera, edge_del, "~TeraScanEdge");
KOL_COMMAND(kol_tera, edge_get_next, "TeraScanEdge::get_next");
KOL_COMMAND(kol_tera, edge_get_query, "TeraScanEdge::get_query");
KOL_COMMAND(kol_tera, edge_get_result, "TeraScanEdge::get_result");
KOL_COMMAND(kol_tera, edge_get_target, "TeraScanEdge::get_target");
KOL_COMMAND(kol_tera, edge_has_next, "TeraScanEdge::has_next");
KOL_COMMAND(kol_tera, edge_ident, "TeraScanEdge::ident");
