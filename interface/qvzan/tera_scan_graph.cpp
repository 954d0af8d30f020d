// The types tera.TeraScanGraph, tera.TeraScanNode and tera.TeraScanEdge: a
// split query's candidates per stretch, walked node by node and edge by edge.
//
// Node and edge views hold their graph; the edges behind a detached head
// hold that head, whose object destroys the whole detached list. Detaching
// moves the graph's generation on, so edge views taken from the graph before
// raise "Stale TeraScanEdge object".
#include "qvzan/tera_views.h"
#include "qvzan/zan_rows.h"
#include "tera/result/scan_graph.h"

namespace {

constexpr const char* GRAPH = "TeraScanGraph";
constexpr const char* NODE = "TeraScanNode";
constexpr const char* EDGE = "TeraScanEdge";

using Graph = TeraScanGraph;
using Node = TeraScanGraph::Node;
using Edge = TeraScanGraph::Edge;

// The deleter of a detached head: the head and every edge behind it, each
// with its result.
void destroy_edge_list(void* kernel) {
    Edge* e = static_cast<Edge*>(kernel);
    while (e) {
        Edge* next = e->next;
        delete e;
        e = next;
    }
}

const ZanRow graph_init = {
    "__init__",
    "None",
    "Creates a new scan graph for multi-token fuzzy matching.",
    {{ZK_REQ_INT, "options", "Bitmask of ScanGraphOption values"},
     {ZK_STR, "query", "Query string to build graph from"},
     {ZK_INT, "min_value", "Minimum quality for candidates (0-255)", nullptr, 128},
     {ZK_INT, "num_cands", "Maximum candidates per edge", nullptr, 5000},
     {ZK_INT, "max_dist", "Maximum quality distance from best candidate", nullptr, 255},
     {ZK_INT, "default_id", "Default origin ID for edges", nullptr, -1}},
    // The graph keeps its own copy of the query text.
    ZAN_DO(return zan_made(
        in, new Graph((uint32_t)in[0].i, in[1].s, int(in[2].i), int(in[3].i), int(in[4].i), int(in[5].i))))};

PyObject* char_positions(ZanArgs&, ZanIn& in) {
    const Graph* g = in.me<Graph>();
    if (!(g->options & Graph::CHAR_POSITIONS) || g->num_nodes <= 0) {
        Py_RETURN_NONE;
    }
    PyObject* list = PyList_New(g->num_nodes);
    for (int i = 0; list && i < g->num_nodes; i++) {
        PyObject* v = PyLong_FromLong(g->nodes[i].position);
        if (!v) {
            Py_CLEAR(list);
            break;
        }
        PyList_SetItem(list, i, v);
    }
    return list;
}

PyObject* num_candidates(ZanArgs& a, ZanIn& in) {
    const Graph* g = in.me<Graph>();
    // The last node starts no span.
    int n = 0;
    for (int i = 0; i + 1 < g->num_nodes; i++) {
        for (Edge* e = g->nodes[i].edges; e; e = e->next) {
            n += e->result ? e->result->num_cands() : 0;
        }
    }
    return a.int_result(n);
}

PyObject* detach_edge_list(ZanArgs& a, ZanIn& in) {
    Edge* head = in.me<Node>()->detach_edges();
    PyObject* graph = reinterpret_cast<ZanObject*>(in.self_object)->owner;
    // Edge views taken from the graph may now point into the detached list.
    if (head) {
        zan_bump_generation(graph);
    }
    a.check = false;
    // Its results read the info lists of the automaton the graph came from
    // (if any): the list holds that automaton.
    PyObject* source = graph ? reinterpret_cast<ZanObject*>(graph)->owner : nullptr;
    return a.object_result(&zan_type_info(EDGE), EDGE, head, destroy_edge_list, source);
}

PyObject* edge_next(ZanArgs& a, ZanIn& in) {
    // Behind a detached head the head's object is the owner (the head itself
    // may hold the automaton its results read).
    PyObject* owner = reinterpret_cast<ZanObject*>(in.self_object)->owner;
    if (!zt_is(owner, GRAPH) && !zt_is(owner, EDGE)) {
        owner = in.self_object;
    }
    return zt_view(a, EDGE, in.me<Edge>()->next, owner);
}

#define QV_OPTION(name, doc, bit) \
    { name, "bool", doc, {}, ZAN_DO(return PyBool_FromLong((in.me<Graph>()->options & Graph::bit) != 0)) }
#define QV_GET(name, doc, field) \
    { name, "int", doc, {}, ZAN_DO(return a.int_result(in.me<Graph>()->field)) }

// clang-format off
const ZanRow graph_rows[] = {
    ZAN_DELETE_ROW("TeraScanGraph"),
    QV_OPTION("has_original_edges", "Returns whether the scan graph has original edges.", ORIGINAL_EDGES),
    QV_OPTION("has_char_positions", "Returns whether the scan graph keeps track of character positions.",
              CHAR_POSITIONS),
    QV_GET("get_num_nodes", "Returns the number of nodes.", num_nodes),
    {"get_node", "TeraScanNode | None", "Returns the node at the given position.",
     {{ZK_REQ_INT, "pos", "Node index (0-based)"}},
     ZAN_DO(return zt_view(a, NODE, in.me<Graph>()->get_node(int(in[0].i)), in.self_object))},
    {"get_orig_query", "str", "Returns the query string of the graph.", {},
     ZAN_DO(return a.str_result(in.me<Graph>()->query))},
    QV_OPTION("has_literal_matches", "Returns if the candidates on the graph have literal matches.",
              ADD_LITERAL_MATCH),
    QV_OPTION("is_artificial_cands", "Returns if the graph contains artificial candidates.",
     ARTIFICIAL_CANDS),
    QV_OPTION("does_use_collection", "Returns if the graph accepts collection candidates.",
     ALLOW_COLLECTIONS),
    QV_GET("get_default_origin_id", "Returns the default ID assigned to the edges of the graph.",
     default_tag),
    QV_GET("get_num_cands", "Returns the maximum allowed number of candidates per edge.", num_cands_wanted),
    QV_GET("get_max_dist", "Returns the allowed quality spread between best and worst candidate.", max_dist),
    QV_GET("get_min_value", "Returns the minimum quality of the candidates on the edges.", min_value),
    {"graph_char_positions", "list[int] | None",
     "Returns a list of character positions in the externally encoded string.", {}, char_positions},
    {"get_num_candidates", "int", "Returns the total number of candidates across all edges.", {},
     num_candidates},
};
// clang-format on

// clang-format off
const ZanRow node_rows[] = {
    {"get_num_edges", "int", "Returns the number of edges originating from this node.", {},
     ZAN_DO(return a.int_result(in.me<Node>()->num_edges))},
    {"get_first_edge", "TeraScanEdge | None", "Returns the first of the linked edges.", {},
     ZAN_DO(return zt_view(a, EDGE, in.me<Node>()->edges,
      reinterpret_cast<ZanObject*>(in.self_object)->owner))},
    {"detach_edge_list", "TeraScanEdge | None", "Detaches and returns the edge list.", {}, detach_edge_list},
};
// clang-format on

// clang-format off
const ZanRow edge_rows[] = {
    {"get_next", "TeraScanEdge | None", "Returns the next linked edge.", {}, edge_next},
    {"has_next", "int", "Checks whether this edge has a list successor.", {},
     ZAN_DO(return PyLong_FromLong(in.me<Edge>()->next ? 1 : 0))},
    {"get_target", "int", "Returns the index of the edge target node.", {},
     ZAN_DO(return a.int_result(in.me<Edge>()->target))},
    {"get_query", "str", "Returns the query string of this edge.", {},
     ZAN_DO(return a.str_result(in.me<Edge>()->get_query()))},
    {"get_result", "TeraResult | None", "Returns the TeraResult which holds the candidates for this edge.",
     {},
     ZAN_DO(return zt_view(a, "TeraResult", in.me<Edge>()->result, in.self_object))},
};
// clang-format on

const int registered = zan_register_init(GRAPH, graph_init) + zan_register_rows(GRAPH, graph_rows) +
                       zan_register_rows(NODE, node_rows) + zan_register_rows(EDGE, edge_rows);

}  // namespace
