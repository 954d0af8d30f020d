// The types tera.TeraScanGraph, tera.TeraScanNode and tera.TeraScanEdge: a
// split query's candidates per stretch, walked node by node and edge by edge.
//
// Node and edge views hold their graph; the edges behind a detached head
// hold that head, whose object destroys the whole detached list. Detaching
// moves the graph's generation on, so edge views taken from the graph before
// raise "Stale TeraScanEdge object".
#include "qvzan/tera_views.h"
#include "tera/result/scan_graph.h"

namespace {

constexpr const char* GRAPH = "TeraScanGraph";
constexpr const char* NODE = "TeraScanNode";
constexpr const char* EDGE = "TeraScanEdge";

using Graph = TeraScanGraph;
using Node = TeraScanGraph::Node;
using Edge = TeraScanGraph::Edge;

void destroy_graph(void* kernel) {
    delete static_cast<Graph*>(kernel);
}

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

int graph_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    int options = 0, min_value = 128, num_cands = 5000, max_dist = 255, default_id = -1;
    const char* query = nullptr;
    return zt_construct(
        self, GRAPH, "Creates a new scan graph for multi-token fuzzy matching.", args, kwargs, destroy_graph,
        [&](ZanArgs& a) {
            options = a.get_req_int("options", "Bitmask of ScanGraphOption values");
            query = a.get_str("query", "Query string to build graph from");
            min_value = a.get_int("min_value", "Minimum quality for candidates (0-255)", 128);
            num_cands = a.get_int("num_cands", "Maximum candidates per edge", 5000);
            max_dist = a.get_int("max_dist", "Maximum quality distance from best candidate", 255);
            default_id = a.get_int("default_id", "Default origin ID for edges", -1);
        },
        [&](ZanArgs&) -> void* {
            // The graph keeps its own copy of the query text.
            return new Graph((uint32_t)options, query, min_value, num_cands, max_dist, default_id);
        });
}

PyObject* graph_delete(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zt_delete("TeraScanGraph.delete", "Destructor of C++ object of type TeraScanGraph", self, args,
                     kwargs);
}

template <uint32_t Bit>
PyObject* graph_option(const char* name, const char* doc, PyObject* self, PyObject* args, PyObject* kwargs) {
    return zt_method<Graph>(GRAPH, name, doc, self, args, kwargs,
                            [](ZanArgs&, Graph* g) { return PyBool_FromLong((g->options & Bit) != 0); });
}

PyObject* graph_has_original_edges(PyObject* self, PyObject* args, PyObject* kwargs) {
    return graph_option<Graph::ORIGINAL_EDGES>("TeraScanGraph.has_original_edges",
                                               "Returns whether the scan graph has original edges.", self,
                                               args, kwargs);
}

PyObject* graph_has_char_positions(PyObject* self, PyObject* args, PyObject* kwargs) {
    return graph_option<Graph::CHAR_POSITIONS>(
        "TeraScanGraph.has_char_positions",
        "Returns whether the scan graph keeps track of character positions.", self, args, kwargs);
}

PyObject* graph_has_literal_matches(PyObject* self, PyObject* args, PyObject* kwargs) {
    return graph_option<Graph::ADD_LITERAL_MATCH>(
        "TeraScanGraph.has_literal_matches", "Returns if the candidates on the graph have literal matches.",
        self, args, kwargs);
}

PyObject* graph_is_artificial_cands(PyObject* self, PyObject* args, PyObject* kwargs) {
    return graph_option<Graph::ARTIFICIAL_CANDS>("TeraScanGraph.is_artificial_cands",
                                                 "Returns if the graph contains artificial candidates.", self,
                                                 args, kwargs);
}

PyObject* graph_does_use_collection(PyObject* self, PyObject* args, PyObject* kwargs) {
    return graph_option<Graph::ALLOW_COLLECTIONS>("TeraScanGraph.does_use_collection",
                                                  "Returns if the graph accepts collection candidates.", self,
                                                  args, kwargs);
}

PyObject* graph_get_num_nodes(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zt_method<Graph>(GRAPH, "TeraScanGraph.get_num_nodes", "Returns the number of nodes.", self, args,
                            kwargs, [](ZanArgs& a, Graph* g) { return a.int_result(g->num_nodes); });
}

PyObject* graph_get_node(PyObject* self, PyObject* args, PyObject* kwargs) {
    Graph* g = nullptr;
    int pos = 0;
    return zan_call(
        "TeraScanGraph.get_node", "Returns the node at the given position.", args, kwargs,
        [&](ZanArgs& a) {
            g = static_cast<Graph*>(zt_self(a, self, GRAPH));
            pos = a.get_req_int("pos", "Node index (0-based)");
        },
        [&](ZanArgs& a) { return zt_view(a, NODE, g->get_node(pos), self); });
}

PyObject* graph_get_orig_query(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zt_method<Graph>(GRAPH, "TeraScanGraph.get_orig_query", "Returns the query string of the graph.",
                            self, args, kwargs, [](ZanArgs& a, Graph* g) { return a.str_result(g->query); });
}

PyObject* graph_get_default_origin_id(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zt_method<Graph>(GRAPH, "TeraScanGraph.get_default_origin_id",
                            "Returns the default ID assigned to the edges of the graph.", self, args, kwargs,
                            [](ZanArgs& a, Graph* g) { return a.int_result(g->default_tag); });
}

PyObject* graph_get_num_cands(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zt_method<Graph>(GRAPH, "TeraScanGraph.get_num_cands",
                            "Returns the maximum allowed number of candidates per edge.", self, args, kwargs,
                            [](ZanArgs& a, Graph* g) { return a.int_result(g->num_cands_wanted); });
}

PyObject* graph_get_max_dist(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zt_method<Graph>(GRAPH, "TeraScanGraph.get_max_dist",
                            "Returns the allowed quality spread between best and worst candidate.", self,
                            args, kwargs, [](ZanArgs& a, Graph* g) { return a.int_result(g->max_dist); });
}

PyObject* graph_get_min_value(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zt_method<Graph>(GRAPH, "TeraScanGraph.get_min_value",
                            "Returns the minimum quality of the candidates on the edges.", self, args, kwargs,
                            [](ZanArgs& a, Graph* g) { return a.int_result(g->min_value); });
}

PyObject* graph_char_positions(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zt_method<Graph>(GRAPH, "TeraScanGraph.graph_char_positions",
                            "Returns a list of character positions in the externally encoded string.", self,
                            args, kwargs, [](ZanArgs&, Graph* g) -> PyObject* {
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
                            });
}

PyObject* graph_get_num_candidates(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zt_method<Graph>(GRAPH, "TeraScanGraph.get_num_candidates",
                            "Returns the total number of candidates across all edges.", self, args, kwargs,
                            [](ZanArgs& a, Graph* g) {
                                // The last node starts no span.
                                int n = 0;
                                for (int i = 0; i + 1 < g->num_nodes; i++) {
                                    for (Edge* e = g->nodes[i].edges; e; e = e->next) {
                                        n += e->result ? e->result->num_cands() : 0;
                                    }
                                }
                                return a.int_result(n);
                            });
}

// TeraScanNode ------------------------------------------------------------------

PyObject* node_get_num_edges(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zt_method<Node>(NODE, "TeraScanNode.get_num_edges",
                           "Returns the number of edges originating from this node.", self, args, kwargs,
                           [](ZanArgs& a, Node* n) { return a.int_result(n->num_edges); });
}

PyObject* node_get_first_edge(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zt_method<Node>(NODE, "TeraScanNode.get_first_edge", "Returns the first of the linked edges.",
                           self, args, kwargs, [&](ZanArgs& a, Node* n) {
                               return zt_view(a, EDGE, n->edges, reinterpret_cast<ZanObject*>(self)->owner);
                           });
}

PyObject* node_detach_edge_list(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zt_method<Node>(NODE, "TeraScanNode.detach_edge_list", "Detaches and returns the edge list.", self,
                           args, kwargs, [&](ZanArgs& a, Node* n) {
                               Edge* head = n->detach_edges();
                               // Edge views taken from the graph may now point into the detached list.
                               if (head) {
                                   zan_bump_generation(reinterpret_cast<ZanObject*>(self)->owner);
                               }
                               a.check = false;
                               // Its results read the info lists of the automaton the graph
                               // came from (if any): the list holds that automaton.
                               PyObject* graph = reinterpret_cast<ZanObject*>(self)->owner;
                               PyObject* source =
                                   graph ? reinterpret_cast<ZanObject*>(graph)->owner : nullptr;
                               return a.object_result(&zt_info(EDGE), EDGE, head, destroy_edge_list, source);
                           });
}

// TeraScanEdge ------------------------------------------------------------------

PyObject* edge_get_next(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zt_method<Edge>(EDGE, "TeraScanEdge.get_next", "Returns the next linked edge.", self, args, kwargs,
                           [&](ZanArgs& a, Edge* e) {
                               // Behind a detached head the head's object is the owner (the
                               // head itself may hold the automaton its results read).
                               PyObject* owner = reinterpret_cast<ZanObject*>(self)->owner;
                               if (!zt_is(owner, GRAPH) && !zt_is(owner, EDGE)) {
                                   owner = self;
                               }
                               return zt_view(a, EDGE, e->next, owner);
                           });
}

PyObject* edge_has_next(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zt_method<Edge>(EDGE, "TeraScanEdge.has_next", "Checks whether this edge has a list successor.",
                           self, args, kwargs,
                           [](ZanArgs&, Edge* e) { return PyLong_FromLong(e->next ? 1 : 0); });
}

PyObject* edge_get_target(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zt_method<Edge>(EDGE, "TeraScanEdge.get_target", "Returns the index of the edge target node.",
                           self, args, kwargs, [](ZanArgs& a, Edge* e) { return a.int_result(e->target); });
}

PyObject* edge_get_query(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zt_method<Edge>(EDGE, "TeraScanEdge.get_query", "Returns the query string of this edge.", self,
                           args, kwargs, [](ZanArgs& a, Edge* e) { return a.str_result(e->get_query()); });
}

PyObject* edge_get_result(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zt_method<Edge>(
        EDGE, "TeraScanEdge.get_result", "Returns the TeraResult which holds the candidates for this edge.",
        self, args, kwargs, [&](ZanArgs& a, Edge* e) { return zt_view(a, "TeraResult", e->result, self); });
}

// Registered in this order; each type's table lists them last first.
ZanMethodNode graph_nodes[] = {
    {nullptr, "delete", graph_delete, 3, nullptr, "None"},
    {nullptr, "has_original_edges", graph_has_original_edges, 3, nullptr, "bool"},
    {nullptr, "has_char_positions", graph_has_char_positions, 3, nullptr, "bool"},
    {nullptr, "get_num_nodes", graph_get_num_nodes, 3, nullptr, "int"},
    {nullptr, "get_node", graph_get_node, 3, nullptr, "TeraScanNode | None"},
    {nullptr, "get_orig_query", graph_get_orig_query, 3, nullptr, "str"},
    {nullptr, "has_literal_matches", graph_has_literal_matches, 3, nullptr, "bool"},
    {nullptr, "is_artificial_cands", graph_is_artificial_cands, 3, nullptr, "bool"},
    {nullptr, "does_use_collection", graph_does_use_collection, 3, nullptr, "bool"},
    {nullptr, "get_default_origin_id", graph_get_default_origin_id, 3, nullptr, "int"},
    {nullptr, "get_num_cands", graph_get_num_cands, 3, nullptr, "int"},
    {nullptr, "get_max_dist", graph_get_max_dist, 3, nullptr, "int"},
    {nullptr, "get_min_value", graph_get_min_value, 3, nullptr, "int"},
    {nullptr, "graph_char_positions", graph_char_positions, 3, nullptr, "list[int] | None"},
    {nullptr, "get_num_candidates", graph_get_num_candidates, 3, nullptr, "int"},
};
ZanMethodNode node_nodes[] = {
    {nullptr, "get_num_edges", node_get_num_edges, 3, nullptr, "int"},
    {nullptr, "get_first_edge", node_get_first_edge, 3, nullptr, "TeraScanEdge | None"},
    {nullptr, "detach_edge_list", node_detach_edge_list, 3, nullptr, "TeraScanEdge | None"},
};
ZanMethodNode edge_nodes[] = {
    {nullptr, "get_next", edge_get_next, 3, nullptr, "TeraScanEdge | None"},
    {nullptr, "has_next", edge_has_next, 3, nullptr, "int"},
    {nullptr, "get_target", edge_get_target, 3, nullptr, "int"},
    {nullptr, "get_query", edge_get_query, 3, nullptr, "str"},
    {nullptr, "get_result", edge_get_result, 3, nullptr, "TeraResult | None"},
};
const int registered = zan_register_type(GRAPH, graph_nodes, graph_init) +
                       zan_register_type(NODE, node_nodes) + zan_register_type(EDGE, edge_nodes);

}  // namespace
