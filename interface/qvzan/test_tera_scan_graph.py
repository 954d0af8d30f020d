"""Scan graphs from Python: settings, option tests and the empty graph."""
import gc

import pytest

from qvzan.tera import ScanGraphOption, TeraScanGraph

OPTION_TESTS = [
    (ScanGraphOption.ORIGINAL_EDGES, "has_original_edges"),
    (ScanGraphOption.CHAR_POSITIONS, "has_char_positions"),
    (ScanGraphOption.ALLOW_COLLECTIONS, "does_use_collection"),
    (ScanGraphOption.ADD_LITERAL_MATCH, "has_literal_matches"),
    (ScanGraphOption.ARTIFICIAL_CANDS, "is_artificial_cands"),
]


def test_empty_graph_getters():
    g = TeraScanGraph(3, "a b")
    assert [getattr(g, name)() for _, name in OPTION_TESTS] == [True, True, False, False, False]
    assert g.get_num_nodes() == 0 and g.get_num_candidates() == 0
    assert g.get_node(0) is None and g.get_node(-1) is None
    assert g.graph_char_positions() is None
    assert (g.get_min_value(), g.get_num_cands(), g.get_max_dist()) == (128, 5000, 255)
    assert g.get_orig_query() == "a b"
    # The default origin id -1 reads as an error code.
    with pytest.raises(RuntimeError, match="Function returned error code -1"):
        g.get_default_origin_id()


@pytest.mark.parametrize("bit, name", OPTION_TESTS)
def test_each_option_bit(bit, name):
    g = TeraScanGraph(int(bit), "q")
    assert [getattr(g, other)() for _, other in OPTION_TESTS] == [other == name for _, other in OPTION_TESTS]


@pytest.mark.parametrize("kwargs, expected", [
    ({"min_value": 100}, (128, 5000, 255, 7)),
    ({"min_value": 200, "num_cands": 3, "max_dist": 40}, (200, 3, 40, 7)),
])
def test_settings(kwargs, expected):
    g = TeraScanGraph(0, "q", default_id=7, **kwargs)
    assert (g.get_min_value(), g.get_num_cands(), g.get_max_dist(), g.get_default_origin_id()) == expected
    assert TeraScanGraph(0, "q", 100, 10, 20, 7).get_min_value() == 128


def test_options_are_plain_ints():
    with pytest.raises(TypeError, match="Expected int for argument 'options' at position 0"):
        TeraScanGraph(ScanGraphOption.ORIGINAL_EDGES, "q")
    both = TeraScanGraph(ScanGraphOption.ORIGINAL_EDGES | ScanGraphOption.CHAR_POSITIONS, "q")
    assert both.has_original_edges() and both.has_char_positions()
    with pytest.raises(TypeError, match="None not allowed for required argument 'query'"):
        TeraScanGraph(0)


def test_query_is_the_graphs_own_and_delete():
    g = TeraScanGraph(0, "".join(["main", " ", "street"]))
    gc.collect()
    assert g.get_orig_query() == "main street"
    g.delete()
    with pytest.raises(ValueError, match="Invalid TeraScanGraph object"):
        g.get_num_nodes()
