"""Automata from Python: exact, prefix and completion lookups against grep
and look, recall against brute-force Levenshtein, scans into graphs,
decomposition, storing and loading."""
import gc
import random
import subprocess

import Levenshtein
import numpy
import pytest
from tera_search_support import cands, lower_ascii_words, strings

from qvzan.tera import (Algorithm, AutoBuildOption, RecallOption, TeraAuto, TeraEdit, TeraMapConfig,
                        TeraResult)


@pytest.fixture(scope="module")
def cfg():
    return TeraMapConfig().compile()


@pytest.fixture(scope="module")
def words():
    return lower_ascii_words()


@pytest.fixture(scope="module")
def word_file(tmp_path_factory, words):
    path = tmp_path_factory.mktemp("auto") / "words.txt"
    path.write_text("".join(w + "\n" for w in words))
    return str(path)


@pytest.fixture(scope="module")
def auto(cfg, words):
    return TeraAuto.from_list(words, cfg)


def run(*command):
    return subprocess.run(command, capture_output=True, text=True, env={"LC_ALL": "C"}).stdout.split()


def test_exact_interval_complete_against_grep_and_look(auto, words, word_file, tmp_path):
    rng = random.Random(5)
    queries = rng.sample(words, 30) + [w + "q" for w in rng.sample(words, 10)] + ["zzzx", "a"]
    (tmp_path / "q").write_text("".join(q + "\n" for q in queries))
    present = set(run("grep", "-Fx", "-f", str(tmp_path / "q"), word_file))
    for q in queries:
        assert strings(auto.exact(q)) == ([q] if q in present else []), q
    for prefix in ("zo", "quar", "unbe", "xyl", "qqq"):
        expected = run("look", prefix, word_file)
        assert sorted(strings(auto.interval(prefix, 100000, strings=True))) == expected, prefix
    # Entries and proper prefixes (quar, pre) complete alike.
    for prefix in ("zoo", "quart", "under", "xylophone", "quar", "pre"):
        assert sorted(auto.complete(prefix, 10000)) == run("grep", "^" + prefix, word_file), prefix
    assert auto.complete("pre", 3) == sorted(run("grep", "^pre", word_file))[:3]
    assert len(strings(auto.interval("unbe", 3, strings=True))) <= 3
    assert strings(auto.interval("unbe", 0, strings=True)) == []
    assert auto.complete("qqqq") == []


def letter_set(word):
    """The letters a to z of word as bits 0 to 25."""
    bits = 0
    for c in word:
        bits |= 1 << (ord(c) - 97)
    return bits


POPCOUNT = numpy.array([bin(i).count("1") for i in range(256)], numpy.uint8)


def test_recall_finds_every_word_within_two_edits(auto, words):
    # Per length, the words and their letter sets. An edit adds at most one
    # letter to the set and takes at most one away, so a word within two
    # edits differs from the query in at most four letters: only those words
    # need Levenshtein.distance (the brute force over all of them is 7 times
    # slower and finds the same).
    by_length = {}
    for w in words:
        by_length.setdefault(len(w), []).append(w)
    groups = {n: (numpy.array(ws, dtype=object), numpy.array([letter_set(w) for w in ws], numpy.uint32))
              for n, ws in by_length.items()}
    rng = random.Random(7)
    # A letter dropped or two letters swapped, in words of five letters or more.
    sample = rng.sample([w for w in words if len(w) >= 5], 200)
    for q in (w[:2] + w[3:] if i % 2 else w[:1] + w[2] + w[1] + w[3:] for i, w in enumerate(sample)):
        found = set(strings(auto.recall(q, Algorithm.LEVENSHTEIN, min_value=0, num_cand=100000, max_dist=-1,
                                        max_edit=2)))
        near = set()
        for ws, letters in (groups[n] for n in range(len(q) - 2, len(q) + 3) if n in groups):
            differ = POPCOUNT[(letters ^ numpy.uint32(letter_set(q))).view(numpy.uint8)].reshape(-1, 4)
            near.update(w for w in ws[differ.sum(axis=1) <= 4] if Levenshtein.distance(q, w) <= 2)
        assert near <= found, (q, sorted(near - found)[:5])


def test_recall_settings(auto, cfg):
    for q in ("house", "housse", "hxuse"):
        assert cands(auto.recall(q, max_edit=0)) == cands(auto.recall(q, Algorithm.EXACT)), q
    assert strings(auto.recall("house", max_edit=0)) == ["house"]
    with pytest.raises(TypeError, match="Expected RecallOption for keyword argument 'options'"):
        auto.recall("x", options="1")
    many = TeraAuto.from_list(["x"] + ["x%05d" % i for i in range(12000)], cfg)
    assert len(many.complete("x", 0)) == 1 and len(many.complete("x", 20000)) == 10000


def test_scan_graph(cfg):
    a = TeraAuto.from_list(["new", "new york", "new york city", "york"], cfg)
    with pytest.raises(RuntimeError, match="Function returned no object"):
        a.scan("")
    with pytest.raises(RuntimeError, match="Function returned no object"):
        a.scan("  ")
    with pytest.raises(TypeError, match="Expected int for argument 'options' at position 9"):
        a.scan("new", 50, 250, 100, 2, 100, 16, None, None, RecallOption.TRANSPOSE)
    g = a.scan("".join(["new ", "york ", "city"]), min_value=50)
    gc.collect()
    assert g.get_orig_query() == "new york city" and g.get_min_value() == 128
    node = g.get_node(0)
    assert node.get_num_edges() == 3
    edge, walked = node.get_first_edge(), 0
    while edge is not None:
        walked += 1
        edge = edge.get_next()
    assert walked == 3
    head = node.detach_edge_list()
    assert node.get_num_edges() == 0
    second = head.get_next()
    assert second is not None and second.get_next() is not None and second.get_next().get_next() is None


@pytest.mark.parametrize("change", [
    lambda r: r.expand(),
    lambda r: r.merge_unresolved(TeraResult(), TeraResult()),
])
def test_scan_edge_result_views_follow_one_another(cfg, change):
    # Two views of one edge's result: a change through one freed the
    # candidates the other's views still read.
    a = TeraAuto.from_list(["new", "new york", "new york city", "york"], cfg)
    g = a.scan("new york city", min_value=50)
    node = g.get_node(0)
    first, second = node.get_first_edge().get_result(), node.get_first_edge().get_result()
    cand = second.get_first_group().get_first_cand()
    change(first)
    for call, name in ((second.num_cands, "TeraResult"), (cand.represent, "TeraCand")):
        with pytest.raises(RuntimeError, match="Stale %s object" % name):
            call()
    assert first.num_cands() == node.get_first_edge().get_result().num_cands()


def test_decompose(cfg):
    a = TeraAuto.from_list(["haupt", "strasse", "bahnhof"], cfg)
    assert "haupt;strasse" in strings(a.decompose("hauptstrasse"))
    # Unresolved sides keep their entry texts: the pairs read the same.
    assert strings(a.decompose("hauptstrasse", options=8)) == strings(a.decompose("hauptstrasse"))
    assert "haupt-strasse" in strings(a.decompose("hauptstrasse", sep="-+"))
    assert "haupt" in strings(a.decompose("hauptstrasse", sep=""))
    with pytest.raises(TypeError, match="Expected int for argument 'options' at position 9"):
        a.decompose("x", 10, 50, 250, 100, 2, 3, 2, ";", RecallOption.TRANSPOSE)


def test_store_load_and_views(cfg, tmp_path):
    words = ["apple", "apply", "ample", "maple"]
    a = TeraAuto.from_list(words, cfg, options=AutoBuildOption.REVERSE)
    assert a.get_num_paths() == 5 and 0 < a.get_capacity() <= 100  # with the empty path 0
    assert [a.get_string(i) for i in range(1, 6)] == words + [None]
    want = cands(a.recall("appel"))
    path = str(tmp_path / "a.qv")
    assert a.dump(path) >= 0
    assert cands(TeraAuto.factory(path).recall("appel")) == want
    for mode in (0, 1):
        b = TeraAuto(cfg)
        assert b.load(path, map=mode) >= 0 and cands(b.recall("appel")) == want
    assert TeraAuto(cfg).load(path, -1) == -1
    edit_file = str(tmp_path / "e.qv")
    TeraEdit.from_list(words, cfg).dump(edit_file)
    assert TeraAuto.factory(edit_file) is None
    # A file build; the automaton's own map is a view that holds it.
    tera = tmp_path / "w.tera"
    tera.write_text("".join("%08x\t%s\n" % (i + 1, w) for i, w in enumerate(words)))
    c = TeraAuto(cfg)
    assert c.make(str(tera), options=AutoBuildOption.REVERSE) == 5 and c.get_string(2) == "apply"
    view = c.get_tera_map()
    c.delete()
    with pytest.raises(RuntimeError, match="Stale TeraMap object"):
        view.normalize("x")


def test_an_entry_as_long_as_a_huge_text_builds_both_ways():
    """The backward automaton walks every entry of the forward one: an entry
    of 300,000 characters overflowed the stack of that walk before."""
    from crash_support import run_isolated
    assert run_isolated("""if True:
        from qvzan.tera import AutoBuildOption, TeraAuto, TeraMapConfig
        a = TeraAuto.from_list(["x" * 300000, "ab"], TeraMapConfig().compile(), None, AutoBuildOption.BIDIRECT)
        print(a.recall("ab").num_cands())
    """).endswith("1\n")
