"""String tables from Python: built from lists and files, stored and read."""
import threading

import pytest

from qvzan import AceReporter
from qvzan.tera import EditBuildOption, TeraEdit, TeraIndex, TeraMapConfig


def test_list_make_ids_from_one():
    t = TeraIndex()
    assert t.get_size() == 0
    with pytest.raises(RuntimeError, match="Function returned no string"):
        t.get_line(0)
    assert t.list_make(["a", "b", "c"]) == 3
    assert t.get_size() == 4
    assert [t.get_line(i) for i in range(4)] == ["", "a", "b", "c"]
    for idx in (4, -1):
        with pytest.raises(RuntimeError, match="Function returned no string"):
            t.get_line(idx)
    # A None item is stored as the empty string under its id.
    assert t.list_make(["x", None, "z", None]) == 4
    assert [t.get_line(i) for i in range(5)] == ["", "x", "", "z", ""]
    assert t.list_make([]) == 0 and t.get_size() == 0


@pytest.mark.parametrize("bad, message", [
    (("a",), "Expected list\\[str\\] for argument 'entries'"),
    ((["a", 1],), "Expected str at index 1 of argument 'entries'"),
    ((), "None not allowed for required argument 'entries'"),
])
def test_list_make_refuses(bad, message):
    with pytest.raises(TypeError, match=message):
        TeraIndex().list_make(*bad)


@pytest.mark.parametrize("end", [b"\n", b"\r\n", b"\r"])
@pytest.mark.parametrize("compress", [False, True])
def test_make_line_ends(tmp_path, end, compress):
    lines = [b"alpha", b"", b"gamma delta", "\u00e9t\u00e9".encode()]
    path = tmp_path / "lines.txt"
    path.write_bytes(end.join(lines) + end)
    t = TeraIndex()
    assert t.make(str(path), compress=compress) == 0
    expected = path.read_bytes().splitlines()
    assert t.get_size() == len(expected)
    assert [t.get_line(i).encode() for i in range(t.get_size())] == expected


def test_make_errors(tmp_path):
    t = TeraIndex()
    with pytest.raises(RuntimeError, match="Function returned error code -2"):
        t.make(str(tmp_path / "missing.txt"))
    with pytest.raises(TypeError, match="Expected AceReporter for argument 'report' at position 1, got int"):
        t.make(str(tmp_path / "x"), 3)


def test_dump_factory_load(tmp_path):
    source = tmp_path / "words.txt"
    source.write_text("one\ntwo\nthree\n")
    t = TeraIndex()
    t.make(str(source), compress=True)
    stored = str(tmp_path / "words.obj")
    assert t.dump(stored) >= 0
    copy = TeraIndex.factory(stored)
    assert [copy.get_line(i) for i in range(copy.get_size())] == ["one", "two", "three"]
    for mode in (0, 1):
        loaded = TeraIndex()
        assert loaded.load(stored, mode) >= 0
        assert loaded.get_line(2) == "three"
    # An unknown mode reads nothing; a missing file is a negative code.
    untouched = TeraIndex()
    assert untouched.load(stored, 7) == -1 and untouched.load(stored, -1) == -1
    assert untouched.get_size() == 0
    assert TeraIndex().load(str(tmp_path / "missing.obj")) < 0
    # Files without a string table.
    (tmp_path / "foreign").write_bytes(b"not an object file")
    assert TeraIndex.factory(str(tmp_path / "foreign")) is None
    assert TeraIndex.factory(str(tmp_path / "missing.obj")) is None
    with pytest.raises(RuntimeError, match="Function returned error code -1"):
        t.dump(str(tmp_path / "no" / "such" / "dir.obj"))


def test_help_and_delete(capfd):
    with pytest.raises(TypeError, match="help requested"):
        TeraIndex("?")
    assert capfd.readouterr().out == "TeraIndex - No Arguments\n"
    assert TeraIndex().list_make("?").startswith("TeraIndex.list_make\nMakes a TeraIndex from a list of strings.")
    t = TeraIndex()
    t.delete()
    t.delete()
    with pytest.raises(ValueError, match="Invalid TeraIndex object"):
        t.get_size()


def test_rebuilds_refused_while_a_build_on_another_thread_reads_it(tmp_path):
    """A dictionary built from the table on another thread reads its strings
    with the interpreter lock released: a rebuild or load of the table
    meanwhile is refused as in use (it freed the strings under the build)."""
    cfg = TeraMapConfig().compile()
    index = TeraIndex()
    index.list_make(["w%05d" % i for i in range(2000)])
    stored, text = tmp_path / "index.bin", tmp_path / "words.txt"
    assert index.dump(str(stored), None) >= 0
    text.write_text("alpha\nbeta\n")
    inside, go_on = threading.Event(), threading.Event()

    class Pause:
        armed = False  # the reporter's own first line comes before the build

        def print_msg(self, message):
            if self.armed and not inside.is_set():
                inside.set()
                go_on.wait(20)

    pause = Pause()
    reporter = AceReporter.factory(pause)
    pause.armed = True
    built = []
    build = threading.Thread(
        target=lambda: built.append(TeraEdit.from_tera_index(index, cfg, reporter, EditBuildOption.REVERSE)))
    build.start()
    try:
        assert inside.wait(20)
        for rebuild in (lambda: index.list_make(["x"]), lambda: index.make(str(text), None),
                        lambda: index.load(str(stored), 0)):
            with pytest.raises(RuntimeError, match="TeraIndex object is in use by another thread"):
                rebuild()
    finally:
        go_on.set()
        build.join()
    assert built[0].get_string(1) == "w00000"
    assert index.get_size() == 2001
    assert index.list_make(["x"]) == 1  # free again once the build ended


def test_a_dump_meets_no_rebuild_from_its_reporter(tmp_path):
    """The dump's reporter hears its progress while the strings are written:
    a rebuild of the table from the reporter's code is refused as in use (it
    replaced the strings under the dump)."""
    index = TeraIndex()
    index.list_make(["w%05d" % i for i in range(20000)])
    outcomes = []

    class Sink:
        def print_msg(self, message):
            if message.startswith("PROGRESS") and not outcomes:
                try:
                    outcomes.append(index.list_make(["x"]))
                except RuntimeError as x:
                    outcomes.append(str(x))

    stored = tmp_path / "index.bin"
    assert index.dump(str(stored), AceReporter.factory(Sink())) >= 0
    assert outcomes == ["TeraIndex object is in use by another thread"]
    again = TeraIndex.factory(str(stored))
    assert again.get_size() == index.get_size() == 20001
    assert again.get_line(20000) == "w19999"
