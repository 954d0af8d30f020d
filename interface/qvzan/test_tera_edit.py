"""Edit dictionaries from Python: the three entry sources and their
numbering, aliases, storing and loading, recall against an independent
distance, and builds and recalls on several threads with the lock released."""
import gc
import re
import threading

import pytest
from tera_search_support import Alias, Sink, cands, lower_ascii_words, pairs, strings

from qvzan import AceReporter
from qvzan.tera import EditBuildOption, TeraEdit, TeraIndex, TeraMapConfig, TeraTransform


@pytest.fixture(scope="module")
def cfg():
    return TeraMapConfig().compile()


def prefix_code(text):
    """A phonetic code for the tests: the first three characters."""
    return text[:3]


def test_entry_numbers_of_the_three_sources(cfg, tmp_path):
    # A list: item i has the info i + 1; None yields no entry but keeps its
    # number. A filtered build reads the list again after a rewind.
    for filter in (0, 3):
        e = TeraEdit.from_list(["a", None, "b", "c"], cfg, filter, options=EditBuildOption.REVERSE)
        assert [e.get_string(i) for i in range(6)] == [None, "a", None, "b", "c", None], filter
    # A string table: entry i has the info i, from 0.
    index = TeraIndex()
    index.list_make(["alpha", "beta"])
    t = TeraEdit.from_tera_index(index, cfg, options=EditBuildOption.REVERSE)
    assert [t.get_string(i) for i in range(4)][1:3] == ["alpha", "beta"]
    # A ".tera" file: the info field in radix base; 0 or unreadable gives the line number.
    path = tmp_path / "x.tera"
    path.write_text("0000000a\tx\n00000003\ty\n")
    for base, expected in ((16, {10: "x", 3: "y"}), (10, {0: "x", 3: "y"})):
        f = TeraEdit(cfg)
        assert f.make(str(path), base=base, options=EditBuildOption.REVERSE) > 0
        got = {i: f.get_string(i) for i in range(12) if f.get_string(i)}
        assert got == expected, base


def test_list_arguments(cfg):
    for lines, message in ((("a",), "Expected list[str] for argument 'lines'"),
                           (["a", "b", 3], "Expected str at index 2 of argument 'lines'")):
        with pytest.raises(TypeError, match=re.escape(message)):
            TeraEdit.from_list(lines, cfg)
    usage = TeraEdit.from_list("?").split("\n")
    assert usage[4] == "0. lines (list[str])  list of strings to build dictionary from"
    assert usage[-1] == "   aliases= (Python object, default: <NULL>)  collection of aliases"


@pytest.mark.parametrize("aliases, error", [
    ([Alias("berlin", "berolina", 5)], None),
    ([Alias("berlin", "berolina")], AttributeError),       # no penalty
    ([Alias("berlin", "berolina", 2**40)], OverflowError),
    (("x",), TypeError),                                   # not a list
])
def test_aliases(cfg, aliases, error):
    words = ["berlin", "bremen", "bonn"]
    if error is None:
        e = TeraEdit.from_list(words, cfg, aliases=aliases)
        # The alias candidate names the entry it leads to.
        assert "berlin|berolina" in strings(e.recall("berolina", min_value=200))
    else:
        with pytest.raises(error):
            TeraEdit.from_list(words, cfg, aliases=aliases)


def test_aliases_with_penalty_true_end_silently(cfg):
    e = TeraEdit.from_list(["berlin", "bonn"], cfg, aliases=[Alias("berlin", "berolina", True)])
    assert "berlin|berolina" not in strings(e.recall("berolina", min_value=200))


def test_store_load_and_views(cfg, tmp_path):
    words = ["apple", "apply", "ample", "maple"]
    e = TeraEdit.from_list(words, cfg, filter=2)
    want = cands(e.recall("appel"))
    path = str(tmp_path / "e.qv")
    assert e.dump(path) >= 0
    assert cands(TeraEdit.factory(path).recall("appel")) == want
    for mode in (0, 1):
        f = TeraEdit(cfg)
        assert f.load(path, map=mode) >= 0
        assert cands(f.recall("appel")) == want
    assert TeraEdit(cfg).load(path, map=4) == -1
    assert TeraEdit(cfg).load(str(tmp_path / "missing"), 0) < 0
    assert TeraEdit.factory(str(tmp_path / "missing")) is None
    # Text export: one ".tera" line per info value.
    assert e.write(str(tmp_path / "w.tera")) == 4
    assert sorted(line.split("\t")[1] for line in (tmp_path / "w.tera").read_text().splitlines()) == sorted(words)
    # A map view holds the dictionary and goes stale with its delete.
    view = e.get_tera_map()
    assert view.normalize("Ab") == cfg.normalize("Ab")
    e.delete()
    with pytest.raises(RuntimeError, match="Stale TeraMap object"):
        view.normalize("ab")
    with pytest.raises(ValueError, match="Invalid TeraEdit object"):
        e.recall("x")


def test_recall_settings(cfg):
    e = TeraEdit.from_list(["house", "mouse", "horse"], cfg)
    r = e.recall("house", min_value=300)
    assert r.get_min_value() == 255 and strings(r) == ["house"]
    assert e.get_max_length() >= 5
    assert e.stats() == 0 and e.print() == 0


def test_misspellings_top5(cfg):
    """The correction is among the first five for 90% of the pairs within
    distance 2 (wamerican, codespell)."""
    words = lower_ascii_words()
    e = TeraEdit.from_list(words, cfg, filter=3)
    known = set(words)
    near = [(a, b) for a, b, d in pairs() if d <= 2 and b in known][:400]
    hits = sum(b in strings(e.recall(a, min_value=100, num_cand=5, orig_weight=100))[:5] for a, b in near)
    assert hits >= 0.9 * len(near), (hits, len(near))


def test_threads_build_with_python_reporter_and_transform(cfg, tmp_path):
    """A filtered build over 100,000 words with a Python transformation and a
    Python reporter finishes, its progress lines reaching print_msg."""
    path = tmp_path / "big.tera"
    path.write_text("".join("%08x\tw%05dq\n" % (i + 1, i) for i in range(100000)))
    transform = TeraTransform.factory(__name__ + ".prefix_code")
    sink = Sink()
    e = TeraEdit(cfg, transform)
    assert e.make(str(path), filter=3, reporter=AceReporter.factory(sink)) >= 100000  # spare slots count
    assert any("PROGRESS" in m for m in sink.messages)
    assert strings(e.recall("w01234q", min_value=255)) == ["w01234q"]


def test_threads_recall_while_deleted(cfg):
    e = TeraEdit.from_list(["w%04d" % i for i in range(3000)], cfg)
    outcomes = []
    start = threading.Barrier(3)

    def recall():
        start.wait()
        for _ in range(30):
            try:
                outcomes.append(len(strings(e.recall("w1234", min_value=150))) > 0)
            except ValueError as error:
                assert str(error) == "Invalid TeraEdit object"
                outcomes.append("deleted")

    def delete():
        # Refused while a search holds the index, done once none does.
        start.wait()
        while True:
            try:
                e.delete()
                return
            except RuntimeError as error:
                assert str(error) == "Cannot release TeraEdit object while a call is using it"

    threads = [threading.Thread(target=recall), threading.Thread(target=recall), threading.Thread(target=delete)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert len(outcomes) == 60 and set(outcomes) <= {True, "deleted"}
    gc.collect()
