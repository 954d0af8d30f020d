// Walking a filled scan graph from Python: a host builds the graph in the
// kernel, hands it to Python as a TeraScanGraph object and runs the script
// below, which walks nodes, edges and edge results, detaches an edge list and
// uses views after their graph or list has gone. Under the sanitizer this
// also shows that the object of a detached head frees the whole list.
// The host uses the full Python API (PyRun_SimpleString): Python.h comes first.
#include <Python.h>
#include <gtest/gtest.h>

#include "qvzan/embed_test_support.h"
#include "qvzan/zan.h"
#include "tera/result/scan_graph.h"


namespace {

// "a b c" with nodes at 0, 2, 4 and 5; node 0 has the edges to 1, 2 and 3
// (pushed in this order, so listed last first), nodes 1 and 2 one edge each.
TeraScanGraph* make_graph() {
    TeraScanGraph* g = new TeraScanGraph(TeraScanGraph::CHAR_POSITIONS, "a b c", 128, 10, 255, 0);
    g->alloc_nodes(4);
    const int positions[] = {0, 2, 4, 5};
    for (int i = 0; i < 4; i++) {
        g->set_node_position(i, positions[i]);
    }
    struct Span {
        int from, to;
        const char* text;
        int cands;
    };
    const Span spans[] = {
        {0, 1, "a", 2}, {0, 2, "a b", 1}, {0, 3, "a b c", 1}, {1, 2, "b", 1}, {2, 3, "c", 1}};
    unsigned id = 1;
    for (const Span& s : spans) {
        TeraScanGraph::Edge* e = g->new_edge(s.from, s.to, s.text, TeraScanGraph::DEFAULT_TAG, 0, 0);
        for (int k = 0; k < s.cands; k++) {
            TeraCand* c = new TeraCand();
            TeraCand::init_list(c, (int)id++, nullptr, nullptr);
            e->add_cand(200 - k, c);
        }
    }
    return g;
}

void destroy_graph(void* kernel) {
    delete static_cast<TeraScanGraph*>(kernel);
}

const char* script = R"(
import gc
def raises(call, text):
    try:
        call()
    except RuntimeError as error:
        assert str(error) == text, str(error)
    else:
        raise AssertionError("no error: " + text)

assert g.get_num_nodes() == 4 and g.graph_char_positions() == [0, 2, 4, 5]
assert g.get_num_candidates() == 6 and g.get_node(4) is None
n0 = g.get_node(0)
assert n0.get_num_edges() == 3
walk, e = [], n0.get_first_edge()
while e is not None:
    walk.append((e.get_target(), e.get_query(), e.has_next(), e.get_result().num_cands()))
    e = e.get_next()
assert walk == [(3, "a b c", 1, 1), (2, "a b", 1, 1), (1, "a", 0, 2)], walk

# An edge's result can be changed and walked like any result.
r = n0.get_first_edge().get_next().get_next().get_result()
assert r.get_string() == "a" and r.add(150, 9, "late") == 1 and r.num_cands() == 3
group = r.get_first_group()
r.expand()
raises(group.get_value, "Stale TeraCandGroup object")
assert r.num_cands() == 3

# Detaching hands the list to its head; views taken from the graph go stale.
old = n0.get_first_edge()
head = n0.detach_edge_list()
assert n0.get_num_edges() == 0 and n0.get_first_edge() is None and n0.detach_edge_list() is None
assert head.get_target() == 3 and head.get_next().get_next().get_query() == "a"
raises(old.get_target, "Stale TeraScanEdge object")
raises(r.num_cands, "Stale TeraResult object")
e2 = g.get_node(2).get_first_edge()
assert n0.detach_edge_list() is None and e2.get_query() == "c"  # nothing detached, nothing stale
assert g.get_num_candidates() == 2
tail = head.get_next().get_next()
tail_result = tail.get_result()
del head, old, r
gc.collect()
assert tail.get_query() == "a" and tail_result.num_cands() == 3
del tail, tail_result  # the head's object goes and frees the three edges

# Deleting the graph makes every view of it stale.
n1 = g.get_node(1)
e1 = n1.get_first_edge()
r1 = e1.get_result()
c1 = r1.get_first_group().get_first_cand()
g.delete()
raises(n1.get_num_edges, "Stale TeraScanNode object")
raises(e1.get_target, "Stale TeraScanEdge object")
raises(r1.num_cands, "Stale TeraResult object")
raises(c1.represent, "Stale TeraCand object")
ok = True
)";

TEST(QvzanScanGraph, WalkDetachAndStaleViews) {
    Py_Initialize();
    PyObject* module = link_qvzan_init();
    ASSERT_NE(module, nullptr);
    zan_register_thread();
    PyObject* main = PyModule_GetDict(PyImport_AddModule("__main__"));
    {
        ZanArgs a("host", nullptr, nullptr);
        PyObject* g = a.object_result(&zan_type_info("TeraScanGraph"), "TeraScanGraph", make_graph(),
                                      destroy_graph, nullptr);
        ASSERT_NE(g, nullptr);
        PyDict_SetItemString(main, "g", g);
        Py_DECREF(g);
    }
    EXPECT_EQ(PyRun_SimpleString(script), 0);
    EXPECT_NE(PyDict_GetItemString(main, "ok"), nullptr);
    PyRun_SimpleString("del g\nimport gc\ngc.collect()\n");
    Py_XDECREF(module);
    Py_FinalizeEx();
}

}  // namespace
