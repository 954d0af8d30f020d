"""Results from Python: limits, group order, walking, expanding, naming,
merging and printing, and views that outlive or lose their result."""
import gc

import pytest

from qvzan.tera import TeraIndex, TeraResult


def walk(result):
    """[(quality, count, better, [(represent, infos), ...]), ...] in list order."""
    out = []
    g = result.get_first_group()
    while g is not None:
        cands = []
        c = g.get_first_cand()
        while c is not None:
            cands.append((c.represent(), c.get_infos()))
            c = c.get_next()
        out.append((g.get_value(), g.get_num_cands(), g.get_num_better(), cands))
        g = g.get_next()
    return out


def settings(result):
    return result.get_min_value(), result.get_num_cands(), result.get_max_dist()


U = "%%%UNDEF%%%"

# (constructor arguments, adds (value, info[, string]) with their returns,
#  the settings afterwards, the groups afterwards)
CASES = {
    "defaults": ((), [], (50, 10, 255), []),
    "clamps": (("q", 300, 0, -1), [], (255, 1, 255), []),
    "40 refused": ((), [((40, 7), 0)], (50, 10, 255), []),
    "60 abc": ((), [((60, 7, "abc"), 1)], (50, 10, 255), [(60, 1, 0, [("abc", [7])])]),
    "blank and undefined": ((), [((60, 1, ""), 1), ((60, 2), 1)], (50, 10, 255),
                            [(60, 2, 0, [(U, [2]), ("-BLANK-", [1])])]),
    "three groups": ((), [((60, 1), 1), ((200, 2), 1), ((120, 3), 1)], (50, 10, 255),
                     [(60, 1, 2, [(U, [1])]), (120, 1, 1, [(U, [3])]), (200, 1, 0, [(U, [2])])]),
    "distance 50": ((None, 50, 10, 50), [((100, 1), 1), ((200, 2), 1)], (150, 10, 50),
                    [(200, 1, 0, [(U, [2])])]),
    "maximum 2": ((None, 50, 2), [((100, 1), 1), ((150, 2), 1), ((200, 3), 1)], (150, 2, 255),
                  [(150, 1, 1, [(U, [2])]), (200, 1, 0, [(U, [3])])]),
    "above 255 is 255": ((), [((300, 4), 1)], (50, 10, 255), [(255, 1, 0, [(U, [4])])]),
}


@pytest.mark.parametrize("name", CASES)
def test_limits_and_groups(name):
    args, adds, expected_settings, expected_groups = CASES[name]
    r = TeraResult(*args)
    assert [r.add(*call) for call, _ in adds] == [taken for _, taken in adds]
    assert settings(r) == expected_settings
    assert walk(r) == expected_groups
    assert r.num_cands() == sum(g[1] for g in expected_groups)
    # The same adds into a best-first result give the same groups (F-18),
    # listed best first.
    high = TeraResult(*args)
    high.high_first()
    for call, _ in adds:
        high.add(*call)
    assert settings(high) == expected_settings
    assert walk(high) == list(reversed(walk(r)))
    high.low_first()
    assert walk(high) == expected_groups


def test_defaults_and_getters():
    r = TeraResult()
    assert r.get_string() is None and r.get_first_group() is None and r.num_cands() == 0
    assert r.get_biggest() == 10000
    assert TeraResult("q", 300, 0, -1).get_string() == "q"
    c = TeraResult()
    c.add(60, 7, "abc")
    with pytest.raises(RuntimeError, match="Function returned error code LARGE_MAX"):
        c.get_first_group().get_first_cand().get_entry()


def test_both_orders():
    r = TeraResult()
    for value, info in ((60, 1), (200, 2), (120, 3)):
        r.add(value, info)
    assert r.get_first_group().get_value() == 60
    assert r.high_first() == 0 and r.high_first() == 0
    assert [g[0] for g in walk(r)] == [200, 120, 60]
    assert walk(r)[-1][2] == 2  # better candidates whatever the order
    assert r.low_first() == 0
    assert [g[0] for g in walk(r)] == [60, 120, 200]


def test_expand_then_add_strings():
    r = TeraResult()
    r.add(100, 5)
    r.add(100, 9)
    assert r.expand() == 0
    cands = walk(r)[0][3]
    assert cands == [(U, [9]), (U, [5])]
    first = r.get_first_group().get_first_cand()
    assert (first.get_entry(), first.get_next().get_entry()) == (9, 5)
    index = TeraIndex()
    index.list_make(["e%d" % i for i in range(1, 11)])  # id i holds "e<i>"
    assert r.add_strings(index) == 0
    # The strings are the result's own copies.
    index.delete()
    del index
    gc.collect()
    assert [c[0] for c in walk(r)[0][3]] == ["e9", "e5"]


def test_merge_unresolved():
    a, b = TeraResult(None, 60, 3, 40), TeraResult(None, 70, 4, 90)
    a.add(200, 3)
    a.add(180, 4)
    b.add(220, 3)
    a.expand()
    b.expand()
    target = TeraResult("old")
    assert target.merge_unresolved(a, b) == 0
    assert target.get_string() == ""
    assert settings(target) == (130, 7, 90)  # smaller minimum, larger distance, sum
    assert walk(target) == [(180, 1, 1, [(U, [4])]), (220, 1, 0, [(U, [3])])]
    best = target.get_first_group().get_next().get_first_cand()
    assert best.get_entry() == 3
    # The sources are left best first with their candidates.
    assert [g[0] for g in walk(a)] == [200, 180]
    with pytest.raises(TypeError, match="Expected TeraResult for argument 'second' at position 1, got TeraIndex"):
        target.merge_unresolved(a, TeraIndex())


def test_print(capfd):
    capfd.readouterr()
    assert TeraResult().print() == 0
    assert capfd.readouterr().out == ""
    r = TeraResult("q")
    r.add(60, 7, "abc")
    r.add(200, 8)
    r.add(200, 255, "")
    assert r.print() == 0
    assert capfd.readouterr().out == ("Query: `q'\n"
                                      "   1: Info:000000ff Qual:200 String:`-BLANK-'\n"
                                      "   2: Info:00000008 Qual:200 String:`%%%UNDEF%%%'\n"
                                      "   3: Info:00000007 Qual: 60 String:`abc'\n")
    assert r.get_first_group().get_value() == 60  # order kept
    r.expand()
    r.print()
    assert capfd.readouterr().out.splitlines()[1] == "   1: Info:000000ff Qual:200 String:`%%%UNDEF%%%'"


def make_result():
    r = TeraResult(None, 50, 10, 50)
    r.add(100, 1, "x")
    return r


@pytest.mark.parametrize("change", [
    lambda r: r.delete(),
    lambda r: r.expand(),
    lambda r: r.add(200, 2),  # drops the group of 100
    lambda r: r.merge_unresolved(TeraResult(), TeraResult()),
])
def test_views_go_stale(change):
    r = make_result()
    group = r.get_first_group()
    cand = group.get_first_cand()
    change(r)
    with pytest.raises(RuntimeError, match="Stale TeraCand object"):
        cand.represent()
    with pytest.raises(RuntimeError, match="Stale TeraCandGroup object"):
        group.get_value()


def test_views_survive_adds_and_their_result():
    r = make_result()
    cand = r.get_first_group().get_first_cand()
    assert r.add(120, 2) == 1 and r.add(40, 3) == 0  # nothing dropped
    r.high_first()
    assert cand.represent() == "x"
    group = r.get_first_group()
    del r, cand
    gc.collect()
    assert group.get_value() == 120
    assert group.get_next().get_first_cand().represent() == "x"


def test_arguments():
    r = TeraResult()
    with pytest.raises(TypeError, match="Expected int for argument 'value' at position 0"):
        r.add("60", 1)
    with pytest.raises(TypeError, match="None not allowed for required argument 'info'"):
        r.add(60)
    with pytest.raises(TypeError, match="Too many arguments"):
        r.num_cands(1)
    with pytest.raises(TypeError, match="Expected TeraIndex for argument 'tindex' at position 0, got NoneType"):
        r.add_strings(None)
    assert r.add("?").splitlines()[1:] == [
        "Adds a candidate to the result.",
        "0. value (int)  Quality value of the candidate (0-255)",
        "1. info (int)  Info/entry identifier for the candidate",
        "2. string (str, default: None)  Optional string representation"]
    r.delete()
    with pytest.raises(ValueError, match="Invalid TeraResult object"):
        r.num_cands()


def test_search_results_go_stale_with_their_structure():
    """The candidates of a search's result, and of the results on a scan
    graph's edges (also on a list detached from the graph), read the info
    lists of the structure searched: deleted or reloaded, it leaves them stale
    (they read freed memory before)."""
    from crash_support import run_isolated
    run_isolated("""if True:
        import os, sys, tempfile
        from qvzan.tera import TeraAuto, TeraEdit, TeraMapConfig
        cfg = TeraMapConfig().compile()
        words = ["berlin", "bonn", "hamburg"]
        auto = TeraAuto.from_list(words, cfg)
        for make_gone in ("delete", "load"):
            a = TeraAuto.from_list(words, cfg)
            r, g = a.recall("bonn"), a.scan("bonn berlin", min_value=50)
            head = g.get_node(0).detach_edge_list()  # a list of its own, its results still read a
            assert head is not None
            if make_gone == "delete":
                a.delete()
            else:
                path = os.path.join(tempfile.mkdtemp(), "a.qv")
                auto.dump(path)
                assert a.load(path) >= 0
            for call in (r.print, r.num_cands, g.get_num_nodes, head.get_result):
                try:
                    call()
                except RuntimeError as e:
                    assert str(e).startswith("Stale Tera"), e
                else:
                    raise AssertionError("%s after %s" % (call, make_gone))
        e = TeraEdit.from_list(words, cfg)
        r = e.recall("bonn")
        assert r.num_cands() >= 1
        print("ok")
    """)
