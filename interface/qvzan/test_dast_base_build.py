"""DastBase built, stored and reloaded: field types and methods, make, access
files, base files loaded in every mapping mode in a new process, the record
dump, deletion sets, split files, sizes and collations."""
import functools
import json
import os
import random
import subprocess
import sys
import textwrap

import pytest

import qvzan
from qvzan.dast import DastBase, DastBaseMethod
from qvzan.tera import TeraMap

# Run in a pytest process of its own (CTest qvzan_build_pytest; the name keeps
# it out of the folder's collection): in one process with the rest of the
# folder, the sanitizer's leak scan at exit crashes on a dynamic TLS range of
# the main thread (GCC 12 libasan).

FIELDS = ["name", "street", "postcode", "number"]
STDOUT = qvzan.AceReporter.use_default()


class Collector:
    def __init__(self):
        self.lines = []

    def print_msg(self, text):
        self.lines.append(text)

    def text(self):
        return "".join(self.lines)


def reporter():
    sink = Collector()
    return sink, qvzan.AceReporter.factory(sink)


@pytest.fixture
def defaults():
    """The default reporter's messages, collected during the test."""
    sink, rep = reporter()
    rep.set_as_default()
    yield sink
    STDOUT.set_as_default()


def records(count=200, seed=82):
    """count records with near-duplicates: every fifth repeats an earlier name
    with one letter changed, every seventh an earlier street."""
    rnd = random.Random(seed)
    first = ["Anna", "Bernd", "Clara", "Dieter", "Emil", "Frieda", "Gustav", "Hanna", "Ida", "Jonas"]
    last = ["Mayer", "Schmidt", "Huber", "Wagner", "Becker", "Keller", "Vogel", "Lang", "Roth", "Wolf"]
    streets = ["Hauptstrasse", "Bahnhofweg", "Lindenallee", "Gartenstrasse", "Muehlgasse", "Kirchplatz"]
    rows = []
    for i in range(count):
        name = f"{rnd.choice(first)} {rnd.choice(last)}"
        street = f"{rnd.choice(streets)} {rnd.randint(1, 40)}"
        if i % 5 == 4:
            prev = rows[rnd.randrange(len(rows))][0]
            k = rnd.randrange(len(prev))
            name = prev[:k] + ("x" if prev[k] != "x" else "y") + prev[k + 1:]
        if i % 7 == 6:
            street = rows[rnd.randrange(len(rows))][1]
        rows.append((name, street, f"{rnd.randint(10, 99)}{rnd.randint(100, 999)}", str(rnd.randint(1, 5000))))
    return rows


def tool(args, **kwargs):
    """Runs a system tool without the sanitizer runtime the tests preload."""
    env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "ASAN_OPTIONS", "LSAN_OPTIONS")}
    return subprocess.run(args, capture_output=True, text=True, check=True, env=env, **kwargs)


def write_tsv(path, rows):
    with open(path, "w", encoding="utf-8") as f:
        for row in rows:
            f.write("\t".join(row) + "\n")


def configured(fields=FIELDS, access_dir=None, optimized=()):
    """A base whose fields are text fields matched by edit distance, the last
    one by its integer value; the optimized fields sort the records."""
    b = DastBase(list(fields), access_dir=access_dir)
    m = TeraMap.get_debug_map()
    for f in fields:
        assert b.assign(f, "advanced|%s|full|original" % ("optimized" if f in optimized else "changing")) == 0
    for f in fields[:-1]:
        assert b.configure_term(f, m) == fields.index(f)
    assert b.configure_integer(fields[-1]) == len(fields) - 1
    return b


@pytest.fixture(scope="module")
def built(tmp_path_factory):
    """The shared fixture: 200 records made into a base with access files,
    dumped with every field's access file."""
    d = tmp_path_factory.mktemp("base")
    rows = records()
    data = str(d / "data.txt")
    write_tsv(data, rows)
    b = configured(access_dir=str(d))
    assert b.make(data) == 0
    assert b.make_all_access() == 0
    assert b.dump(str(d / "people.base")) == 0
    access = []
    for i, f in enumerate(FIELDS):
        path = str(d / f"{f}.acc")
        assert b.dump_access(i, path) >= 0
        access.append(path)
    yield {"dir": d, "rows": rows, "data": data, "base": b, "access": access}
    b.delete()


FLAGS = {"BASIC": 128, "ADVANCED": 64, "OPTIMIZED": 513, "FULL": 65540, "PARTIAL": 65556, "INDEXED": 8,
         "ORIGINAL": 256, "INDEX_EMPTY": 1024}


def test_assign_type_texts():
    b = DastBase(["a", "b", "c"])
    assert b.assign("a", "basic|optimized|full|indexed") == 0
    assert b.assign("b", "BASIC|OPTIMIZED|FULL|INDEXED") == 0
    assert b.get_field_type(0) == b.get_field_type(1)
    assert b.get_field_type(0) & FLAGS["INDEXED"] and b.get_field_type(0) & FLAGS["BASIC"]

    sink, rep = reporter()
    with pytest.raises(RuntimeError, match="^Function returned error code -1$"):
        b.assign("a", "BASIC|CHANGING|FULL", rep)
    assert ("Field 0, a with BASIC|CHANGING|FULL cannot be assigned!\n"
            "incomplete storage type, must have 4 values") in sink.text()
    assert b.get_field_type(0) == b.get_field_type(1)  # the refused text changed nothing

    # The storage word is read while the field is still partial: ORIGINAL.
    assert b.assign("c", "ADVANCED|CHANGING|PARTIAL|INDEXED") == 0
    assert b.get_field_type(2) == FLAGS["ADVANCED"] | FLAGS["FULL"] | FLAGS["ORIGINAL"]
    assert b.assign("c", "ADVANCED|CHANGING|PARTIAL|INDEXED", partial_freq=50) == 0
    assert b.get_field_type(2) == FLAGS["ADVANCED"] | FLAGS["PARTIAL"] | FLAGS["ORIGINAL"]

    with pytest.raises(TypeError, match="Expected int for keyword argument 'do_index_empty'"):
        b.assign("c", "basic|changing|full|original", do_index_empty=True)
    assert b.assign("c", "basic|changing|full|original", do_index_empty=1) == 0
    assert b.get_field_type(2) & FLAGS["INDEX_EMPTY"]
    with pytest.raises(RuntimeError, match="error code -1"):
        b.assign("nosuch", "basic|changing|full|original")
    assert b.assign("a", "basic|changing|full|original", abstraction=7) == 0  # no such level: kept
    b.delete()


def test_create_base_method():
    methods = [DastBaseMethod.create_base_method(n) for n in ("edit", "Edit", "EDIT")]
    assert len({id(m) for m in methods}) == 3
    assert all(type(m) is DastBaseMethod for m in methods)
    for name in ("EDI", "", "EDIT "):
        with pytest.raises(RuntimeError, match="^Function returned no object$"):
            DastBaseMethod.create_base_method(name)
    assert methods[0].configure_recall_options("") == 0
    assert methods[0].configure_recall_options("-min_value 171") == 0
    with pytest.raises(RuntimeError, match="error code"):
        methods[1].configure_recall_options("-no_such_option 3")
    assert DastBaseMethod.create_base_method("?").startswith(
        "DastBaseMethod.create_base_method\nCreates and returns a new DastBaseMethod.")


def test_configure_field_takes_the_method(defaults):
    b = DastBase(["a", "b"])
    m = DastBaseMethod.create_base_method("EDIT")
    with pytest.raises(RuntimeError, match="error code -1"):
        b.configure_field("nosuch", m)
    with pytest.raises(ValueError, match="Invalid DastBaseMethod object"):
        m.configure_recall_options("")  # taken over, though refused
    with pytest.raises(ValueError, match="Invalid DastBaseMethod object"):
        b.configure_field("a", m)

    tm = TeraMap.get_debug_map()
    assert b.configure_term("a", tm) == 0
    assert b.configure_term("a", tm) == 0  # only the recall options change
    edit = DastBaseMethod.create_base_method("edit")
    assert b.configure_field("a", edit) == 0
    regexp = DastBaseMethod.create_base_method("REGEXP")
    with pytest.raises(RuntimeError, match="error code -1"):
        b.configure_field("a", regexp)  # another kind than the field's
    assert "fieldComp[field]->reconfigure(method)" in defaults.text()
    assert b.configure_ident("b", tm) == 1
    with pytest.raises(RuntimeError, match="error code -1"):
        b.configure_term("b", tm)

    det = DastBaseMethod.create_base_method("EDIT")
    with pytest.raises(RuntimeError, match="error code -1"):
        b.configure_meth_detector(-1, det)
    with pytest.raises(ValueError, match="Invalid DastBaseMethod object"):
        det.configure_recall_options("")
    assert "DastDetectorInterface" in b.configure_detector("?")
    b.delete()


def test_configure_phrase_escapes_its_values(defaults):
    b = DastBase(["words"])
    tm = TeraMap.get_debug_map()
    # Braces in a value stay inside its group: no option "-x" appears.
    assert b.configure_phrase("words", tm, "} -x {y") == 0
    assert "Unrecognized option" not in defaults.text()
    with pytest.raises(RuntimeError, match="error code -1"):
        b.configure_phrase("words", tm, "-" * 200, "a" * 100)  # more than 299 characters
    b.delete()


def test_every_fixed_kind_indexes_its_field(tmp_path):
    fields = ["ident", "term", "phrase", "integer", "double"]
    b = DastBase(fields, access_dir=str(tmp_path))
    tm = TeraMap.get_debug_map()
    for f in fields:
        assert b.assign(f, "advanced|changing|full|original") == 0
    assert b.configure_ident("ident", tm, 1) == 0
    assert b.configure_term("term", tm) == 1
    assert b.configure_phrase("phrase", tm, "-/", None) == 2
    assert b.configure_integer("integer") == 3
    assert b.configure_double("double") == 4
    data = tmp_path / "kinds.txt"
    rows = [(f"id{i % 7}", f"term{i % 5}", f"two words-{i % 3}", str(i % 11), f"{i % 4}.5") for i in range(40)]
    write_tsv(data, rows)
    assert b.make(str(data)) == 0
    assert b.make_all_access() == 0
    assert b.get_num_records() == 41
    assert [b.get_field_num_unique(i) for i in (0, 1, 3, 4)] == [8, 6, 12, 5]  # and the empty entry
    for i in range(len(fields)):
        assert b.field_index_size(i) > 4
    b.delete()


def test_built_base_dump_equals_source(built, tmp_path):
    b = built["base"]
    out = tmp_path / "dump.txt"
    assert b.rv_base_dump(str(out)) == 0
    lines = out.read_text(encoding="utf-8").split("\n")
    assert lines[0] == "\t".join(FIELDS)
    assert lines[1:-1] == ["\t".join(r) for r in built["rows"]]  # record 0 never written
    awk = tool(["awk", "-F\t", "NF != 4 { bad++ } END { print NR, bad + 0 }", str(out)])
    assert awk.stdout.split() == ["201", "0"]
    with pytest.raises(RuntimeError, match="error code -1"):
        b.rv_base_dump("/dev/full")
    with pytest.raises(RuntimeError, match="error code -1"):
        b.rv_base_dump(str(tmp_path / "no" / "such" / "dir"))


def test_dump_escapes_tab_newline_and_backslash(tmp_path):
    b = configured(["a", "b"], access_dir=str(tmp_path))
    data = tmp_path / "d.txt"
    write_tsv(data, [("x", "1")])
    assert b.make(str(data)) == 0
    assert b.make_all_access() == 0
    assert b.load_instant_extension(str(tmp_path / "inst")) == 0
    assert b.apply_instant_diff_snapshotted(["p\tq\\r\ns", "2"], 1) == 0
    out = tmp_path / "dump.txt"
    assert b.rv_base_dump(str(out)) == 0
    assert out.read_text().split("\n") == ["a\tb", "x\t1", "p\\tq\\\\r\\ns\t2", ""]
    b.delete()


def test_reload_in_every_mode_in_a_new_process(built, tmp_path):
    b = built["base"]
    script = textwrap.dedent("""
        import json, sys
        from qvzan.dast import DastBase
        base_file, fields, access, result = sys.argv[1], json.loads(sys.argv[2]), json.loads(sys.argv[3]), sys.argv[4]
        out = []
        for mode in range(4):
            b = DastBase(fields)
            assert b.load(base_file, mode) == 0
            for f, path in zip(fields, access):
                assert b.load_field_access(f, path, mode) == 0
            out.append([b.get_num_records()] + [b.get_field_num_unique(i) for i in range(len(fields))])
            b.delete()
        with open(result, "w") as f:  # the default reporter writes to stdout
            json.dump(out, f)
    """)
    proc = subprocess.run([sys.executable, "-c", script, str(built["dir"] / "people.base"), json.dumps(FIELDS),
                           json.dumps(built["access"]), str(tmp_path / "out.json")], capture_output=True, text=True,
                          timeout=120)
    assert proc.returncode == 0, proc.stderr
    # A field's entries: its different values and the empty entry 0.
    expected = [201] + [len({r[i] for r in built["rows"]}) + 1 for i in range(4)]
    assert [b.get_num_records()] + [b.get_field_num_unique(i) for i in range(4)] == expected
    assert json.loads((tmp_path / "out.json").read_text()) == [expected] * 4


def test_failed_load_leaves_the_base(built, tmp_path, defaults):
    b = DastBase(FIELDS)
    assert b.load(str(built["dir"] / "people.base")) == 0
    for bad in [lambda: b.load(str(built["dir"] / "people.base"), map=4),
                lambda: b.load(str(tmp_path / "missing.base")),
                lambda: b.load(built["data"]),  # not an object file
                lambda: DastBase(["only", "two"]).load(str(built["dir"] / "people.base"))]:
        with pytest.raises(RuntimeError, match="error code -"):
            bad()
        assert b.get_num_records() == 201
    with pytest.raises(RuntimeError, match="error code -1$"):
        b.load_field_access("nosuch", built["access"][0])
    assert f"Cannot load access file '{built['access'][0]}': 'nosuch' is not recognized as an index field" in \
        defaults.text()
    b.delete()


def test_access_sizes_and_ranges(built, defaults):
    b = built["base"]
    for i, path in enumerate(built["access"]):
        assert b.field_index_size(i) == os.path.getsize(path)
    assert b.field_index_size(99) == 0
    assert "method = obj->get_method(idx)" in defaults.text()
    with pytest.raises(RuntimeError, match="^Function returned error code -1$"):
        b.make_access(99)
    with pytest.raises(RuntimeError, match="^Function returned error code -1$"):
        b.make_detector(0)
    assert b.dump_access(99, "/nonexistent/x") == 0
    assert b.dump_detector(0, "/nonexistent/x") == 0
    assert b.load_detector(0, "/nonexistent/x") == 0
    for call, name in [(lambda: b.dump_access(0), "dump_access"), (lambda: b.dump_detector(0), "dump_detector"),
                       (lambda: b.load_detector(0), "load_detector")]:
        with pytest.raises(ValueError, match=f"^{name} needs a 'filename'$"):
            call()


def test_argument_refusals_before_the_kernel(built, tmp_path):
    b = built["base"]
    cases = [
        (lambda: b.compare_collation(4, "a", "b"), "'idx' must be a field index from 0 to 3, got 4"),
        (lambda: b.compare_collation(-1, "a", "b"), "'idx' must be a field index"),
        (lambda: b.sort(built["data"]), "'copyfile'"),
        (lambda: b.split(built["data"]), "'split_stem'"),
        (lambda: b.split(built["data"], "x.txt", 0), "'splits' must be at least 1, got 0"),
        (lambda: b.make_sorted([]), "'filenames' must name at least one file"),
        (lambda: b.make_sorted([built["data"], None]), "'filenames' holds None at index 1"),
        (lambda: b.apply_instant_diff_snapshotted(["a"]), "^Expected 4 entries in 'field_strs', got 1$"),
        (lambda: b.make_multi_table(built["data"], num_master=0), "'num_master'"),
        (lambda: b.make_multi_table(built["data"], num_master=2, master_id_field="x"), "'master_id_field'"),
    ]
    for call, message in cases:
        with pytest.raises(ValueError, match=message):
            call()
    assert b.get_num_records() == 201


def test_instant_and_implicit_delete(defaults):
    b = configured(["a", "b"])
    assert b.has_implicit_delete() == 1  # the kernel's default: a new record replaces its key's
    assert b.set_implicit_delete(5) == 0 and b.has_implicit_delete() == 1
    assert b.set_implicit_delete(0) == 0 and b.has_implicit_delete() == 0
    with pytest.raises(RuntimeError, match="error code -1"):
        b.apply_instant_diff_snapshotted(["x", "1"])
    assert "Base has no instant extension." in defaults.text()
    with pytest.raises(TypeError, match="Too many arguments for DastBase.load_instant_extension"):
        b.load_instant_extension("x", True)
    assert b.load_instant_extension("?").endswith("dels_only= (bool, default: False)")
    b.delete()


def test_index_fields_and_abstractions():
    b = DastBase(["a", "b", "c"], num_abstracts=2, num_hierarchies=2)
    assert b.set_index_fields([0, 1], [2]) == 0
    for primary, secondary in [(list(range(65)), []), ([], [1]), ([3], [])]:
        with pytest.raises(RuntimeError, match="error code -1"):
            b.set_index_fields(primary, secondary)
    assert b.set_index_fields([0] * 64, [1] * 64) == 0
    with pytest.raises(TypeError, match="Expected int at index 1 of argument 'primary'"):
        b.set_index_fields([1, True], [])
    with pytest.raises(TypeError, match="Expected list\\[int\\] for argument 'secondary'"):
        b.set_index_fields([1], (2,))
    assert b.add_abstract(0, 0, []) == 0
    assert b.add_abstract(0, 0, ["a", None, "", "b"]) == 0
    with pytest.raises(RuntimeError, match="error code -1"):
        b.add_abstract(1, 0, ["nosuch"])
    b.delete()


def test_compile_delset_matches_sqlite(built, tmp_path):
    b = built["base"]
    names = sorted({r[0] for r in built["rows"]})[:6]
    delset = tmp_path / "gone.del"
    delset.write_text("".join(f"{n}\n" for n in names) + "Nobody Here\n")
    sink, rep = reporter()
    assert b.compile_delset(str(delset), ["name"], [], rep) == 0
    assert "Processing deletion set file" in sink.text()

    # The sqlite3 tool, not the module: its library in this process upsets the leak checker's exit scan.
    sql = tmp_path / "ids.sql"
    quoted = ",".join("'" + n.replace("'", "''") + "'" for n in names)
    sql.write_text(".mode tabs\nCREATE TABLE r(name TEXT, street TEXT, postcode TEXT, number TEXT);\n"
                   f".import '{built['data']}' r\nSELECT rowid FROM r WHERE name IN ({quoted}) ORDER BY rowid;\n")
    ids = [int(v) for v in tool(["sqlite3", "-batch", "-bail", ":memory:"], input=sql.read_text()).stdout.split()]
    assert ids
    od = tool(["od", "-An", "-tu4", str(delset) + ".bin"])
    assert [int(v) for v in od.stdout.split()] == [len(ids), 0] + ids

    with pytest.raises(RuntimeError, match="error code -1$"):
        b.compile_delset(str(delset), [], [])
    sink, rep = reporter()
    with pytest.raises(RuntimeError, match="error code -3$"):
        b.compile_delset(str(delset), ["name"], ["nosuchsec"], rep)
    assert "Secondary ID field 'nosuchsec' does not exist" in sink.text()


def test_numeric_collation_orders_as_sort_n(tmp_path):
    b = DastBase(["name", "n"], access_dir=str(tmp_path))
    assert b.assign("name", "advanced|changing|full|original") == 0
    assert b.configure_term("name", TeraMap.get_debug_map()) == 0
    assert b.assign("n", "basic|changing|full|numeric") == 0
    assert b.configure_integer("n") == 1
    values = [str(v) for v in random.Random(3).sample(range(100000), 40)] + ["7", "70", "0", "9", "10"]
    data = tmp_path / "n.txt"
    write_tsv(data, [(f"r{i}", v) for i, v in enumerate(values)])
    assert b.make(str(data)) == 0  # the collation lives in the built field
    ours = sorted(values, key=functools.cmp_to_key(lambda x, y: b.compare_collation(1, x, y)))
    sort_n = tool(["sort", "-n"], input="\n".join(values) + "\n").stdout.split()
    assert ours == sort_n
    assert b.compare_collation(1, "9", "10") < 0  # a plain int, not an error
    b.delete()


def test_split_keeps_presort_keys_together(tmp_path):
    b = configured(access_dir=str(tmp_path), optimized=("postcode",))
    rows = [(f"Name{i}", f"Street{i}", f"1{i % 6}000", str(i)) for i in range(30)]
    data = tmp_path / "data.txt"
    write_tsv(data, rows)
    assert b.split(str(data), str(data), 3) == 0
    parts = [tmp_path / f"data.{k:03d}.split" for k in range(3)]
    lines = [p.read_text().splitlines() for p in parts]
    assert sorted(sum(lines, [])) == sorted("\t".join(r) for r in rows)
    where = {}
    for k, part in enumerate(lines):
        for line in part:
            where.setdefault(line.split("\t")[2], set()).add(k)
    assert all(len(files) == 1 for files in where.values()), where
    assert not (tmp_path / "data.003.split").exists()
    b.delete()


def test_sort_and_make_sorted(built, tmp_path):
    b = configured(access_dir=str(tmp_path), optimized=("postcode",))
    copy = tmp_path / "sorted.txt"
    assert b.sort(built["data"], "FULL", str(copy)) == 0
    assert sorted(copy.read_text().splitlines()) == sorted("\t".join(r) for r in built["rows"])
    assert b.make_sorted([built["data"], built["data"]]) == 0
    assert b.get_num_records() == 401
    b.delete()
