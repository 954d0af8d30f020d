"""Multi-word indexes and multi-word alias generation from Python."""
import pytest
from tera_search_support import Sink, cands

from qvzan import AceReporter
from qvzan.tera import MultiRecallOption, TeraEdit, TeraMapConfig, TeraMulti, TeraMultiAlias


@pytest.fixture(scope="module")
def cfg():
    return TeraMapConfig().compile()


def test_from_list_records_and_recall(cfg):
    m = TeraMulti.from_list(["san diego", "new york"], cfg)
    assert m.num_records() == 3
    assert [m.get_multiword(i) for i in (-1, 1, 2, 3)] == [None, " new york", " san diego", None]
    assert m.get_sep() == " "
    # Words in any order find the record, with its 0-based line as info.
    for query, info in (("new york", [1]), ("york new", [1]), ("diego san", [0])):
        assert [i for _, _, i in cands(m.recall(query))][:1] == [info], query
    with pytest.raises(TypeError, match="Expected int for argument 'options' at position 5"):
        m.recall("new", 2, 150, 100, 70, MultiRecallOption.EXACT)
    assert cands(m.recall("new york", 2, 150, 100, 70, int(MultiRecallOption.EXACT)))
    sink = Sink()
    assert m.stat() == 0 and m.stat(AceReporter.factory(sink)) == 0
    assert "MULTI_WORD STRUCTURE" in "".join(sink.messages)


def test_from_list_refusals(cfg):
    with pytest.raises(RuntimeError, match="Function returned no object") as info:
        TeraMulti.from_list(["a b"], cfg, "")
    assert isinstance(info.value.__cause__, ValueError)
    assert str(info.value.__cause__) == "At least one separator must be given."
    for lines in (["a b", None], [1]):
        with pytest.raises(TypeError, match="Expected str at index %d of argument 'lines'" % (len(lines) - 1)):
            TeraMulti.from_list(lines, cfg)


def test_store_load_and_exports(cfg, tmp_path):
    m = TeraMulti.from_list(["new york", "los angeles", "new orleans"], cfg)
    want = cands(m.recall("york new"))
    path = str(tmp_path / "m.qv")
    assert m.dump(path) >= 0
    assert cands(TeraMulti.factory(path).recall("york new")) == want
    for mode in (0, 1):
        n = TeraMulti(cfg)
        assert n.load(path, map=mode) >= 0 and cands(n.recall("york new")) == want
    assert TeraMulti(cfg).load(path, 7) == -1
    edit_file = str(tmp_path / "e.qv")
    TeraEdit.from_list(["a"], cfg).dump(edit_file)
    assert TeraMulti.factory(edit_file) is None
    # Exports: ".tera" lines of the records; an automaton-based index has no word file.
    assert m.write(str(tmp_path / "r.tera"), infos=1) == 0
    assert sorted((tmp_path / "r.tera").read_text().splitlines()) == [
        "00000000\t new york", "00000001\t los angeles", "00000002\t new orleans"]
    assert m.words(str(tmp_path / "w.tera")) == 0 and not (tmp_path / "w.tera").exists()
    with pytest.raises(RuntimeError, match="Function returned error code -1"):
        m.write(str(tmp_path / "missing" / "x"))
    view = m.get_tera_map()
    m.delete()
    with pytest.raises(RuntimeError, match="Stale TeraMap object"):
        view.normalize("x")


def test_make_from_file(cfg, tmp_path):
    path = tmp_path / "records.txt"
    path.write_text("a\tnew york\n1f\tlos angeles\nplain words here\n")
    m = TeraMulti(cfg, " ", None, 1)
    assert m.make(str(path), options=2) == 0
    assert [i for _, _, i in cands(m.recall("angeles"))][:1] == [[31]]
    assert m.write(str(tmp_path / "out.tera")) == 0


def test_multi_alias(tmp_path):
    # Letters and digits are the tokens: a blank separates words.
    config = TeraMapConfig()
    config.set_tokens("a-z0-9")
    cfg = config.compile()
    log = tmp_path / "log.txt"
    log.write_text("newyork\nberlin\n")
    aliases = tmp_path / "aliases.txt"
    g = TeraMultiAlias(cfg, str(log), str(aliases))
    assert g.initialize() == 1
    assert g.process_entry("new york") == 0
    assert g.dump(2) == 0
    assert g.dump(1) == 1
    assert aliases.read_text() == "new york\t5\tnewyork\n"
    # A known alias is not counted again.
    h = TeraMultiAlias(cfg, str(log), str(aliases))
    assert h.initialize() == 1 and h.process_entry("new york") == 0 and h.dump(1) == 0
    with pytest.raises(RuntimeError, match="Function returned error code -1"):
        TeraMultiAlias(cfg, str(log), "").initialize()
    # An alias file that cannot be opened for appending.
    lost = TeraMultiAlias(cfg, str(log), str(tmp_path / "missing" / "a.txt"))
    assert lost.initialize() == 1 and lost.process_entry("new york") == 0
    with pytest.raises(RuntimeError, match="Function returned error code -1"):
        lost.dump(1)
    g.delete()
    with pytest.raises(ValueError, match="Invalid TeraMultiAlias object"):
        g.dump(1)


def test_failed_make_leaves_an_empty_usable_index(tmp_path):
    """A build stopped by a missing skip file raises and leaves an empty index
    that stores, searches and builds again; views taken before are stale.
    Storing it crashed before, so it runs in a process of its own."""
    from crash_support import run_isolated
    run_isolated("""if True:
        import sys
        from qvzan.tera import TeraMapConfig, TeraMulti
        d = sys.argv[1]
        open(d + "/r.txt", "w").write("new york\\nlos angeles\\n")
        m = TeraMulti(TeraMapConfig().compile())
        assert m.make(d + "/r.txt") == 0 and m.num_records() == 3
        view = m.get_tera_map()
        try:
            m.make(d + "/r.txt", skip_file=d + "/missing.txt")
        except RuntimeError as e:
            assert str(e).startswith("File not found"), e
        else:
            raise AssertionError("the build did not fail")
        try:
            view.normalize("x")
        except RuntimeError as e:
            assert str(e) == "Stale TeraMap object", e
        else:
            raise AssertionError("the view stayed valid")
        assert m.num_records() == 0
        assert m.dump(d + "/empty.qv") >= 0
        try:
            assert m.recall("york").get_first_group() is None
        except RuntimeError as e:
            assert str(e) == "Function returned no object", e
        assert m.make(d + "/r.txt") == 0 and m.num_records() == 3
        assert m.dump(d + "/full.qv") >= 0
        assert TeraMulti.factory(d + "/full.qv").num_records() == 3
        print("ok")
    """, tmp_path)
