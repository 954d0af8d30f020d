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

namespace tera_scan_graph_py {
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

#include "tera_scan_graph_rows.inc"

}  // namespace
}  // namespace tera_scan_graph_py
