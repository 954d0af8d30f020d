"""DastSession from Python: a session opened on a base built here, read when
unconfigured, configured field by field or by text, searched with misspelt
queries, its results cached, viewed and taken, its limits, undo and
combinations, refused settings, clones and two threads searching at once."""
import os
import random
import textwrap
import threading

import pytest

from qvzan.dast import CallMode, DastBase, DastResult, DastSession
from qvzan.tera import TeraMap, TeraTransform

from dast_test_support import module_base

FIELDS = ["name", "street", "postcode"]
TARGET = ("Mayer", "Hauptstrasse", "80331")
APPROX = [CallMode.APPROX] * 2


def rows(count=300, seed=84):
    """count records; one holds TARGET, some are near misses of it."""
    rnd = random.Random(seed)
    names = ["Schmidt", "Huber", "Wagner", "Becker", "Keller", "Vogel", "Lang", "Roth", "Wolf", "Meyer",
             "Maier", "Bauer", "Koch", "Richter", "Klein"]
    streets = ["Bahnhofweg", "Lindenallee", "Gartenstrasse", "Muehlgasse", "Kirchplatz", "Hauptplatz",
               "Schulstrasse", "Bergweg", "Hauptstrasse"]
    out = [TARGET, ("Meyer", "Hauptstrasse", "80333"), ("Mayer", "Bahnhofweg", "10115")]
    while len(out) < count:
        out.append((rnd.choice(names), rnd.choice(streets), "%05d" % rnd.randint(10000, 99999)))
    rnd.shuffle(out)
    return out


def config_text(logics):
    """A configuration text with the three fields and one combination per logic."""
    fields = "".join("\t%s\t{\n\t\tBUILD_FIELD\t%s\n\t}\n" % (f, f) for f in FIELDS)
    combis = "".join("\t%s\t{\n\t\tFIXED_CONFIG\t{\n\t\t\tLOGIC\t%s\n\t\t}\n\t}\n" % (n, l) for n, l in logics)
    return "FIELDS\t{\n%s}\nCOMBINATIONS\t{\n%s}\n" % (fields, combis)


THREE = config_text([("first", "(name&street)"), ("second", "(name&postcode)"), ("third", "(street)")])


base = module_base("session_base", FIELDS, rows)


def two_field_session(b):
    s = DastSession(b)
    assert s.add_session_field("name", "name") == 0
    assert s.add_session_field("street", "street") == 0
    s.create_default_combination()
    return s


def ranked(result):
    return [(result.get_sugg(i).get_quality(), result.get_sugg(i).get_field_rep(0),
             result.get_sugg(i).get_field_rep(1)) for i in range(result.get_num_suggs())]


def test_unconfigured_session(base):
    with DastSession(base["base"]) as s:
        assert (s.get_num_fields(), s.get_num_combi(), s.get_result_type(), s.is_auto()) == (0, 0, 1, 0)
        assert s.get_summary() == "" and s.get_rule_file() is None
        assert s.get_num_records() == base["base"].get_num_records()
        assert s.get_context_size() == s.get_num_records() - 1
        assert s.get_combination_type("any") is None and s.get_combination_min_conf("any") == -1
        for method, text in ((s.get_name, "Function returned no string"),
                             (s.get_script_function, "Function returned no string"),
                             (s.get_logic, "Function returned no string"),
                             (s.get_min_conf, "Function returned error code -1"),
                             (s.get_active_combination, "Function returned no object"),
                             (s.result, "Function returned no object"),
                             (s.get_cached_result, "Function returned no object")):
            with pytest.raises(RuntimeError, match=text):
                method()
    with pytest.raises(ValueError, match="Invalid DastSession object"):
        s.get_num_fields()
    assert s.delete() is None


def test_search_ranks_the_misspelt_record_first(base):
    import Levenshtein
    s = two_field_session(base["base"])
    assert s.get_combination_type("default") == "FixedForm"
    assert s.get_logic() == "(name&street)"
    r = s.search(["Mayer", "Hauptstrase"], APPROX)
    ranks = ranked(r)
    assert ranks and ranks[0][1:] == TARGET[:2]
    assert r.get_sugg(0).get_record_id() == base["rows"].index(TARGET) + 1
    qualities = [q for q, _, _ in ranks]
    assert qualities == sorted(qualities, reverse=True)
    # A record that is at least as far from the query in both fields never
    # has a better quality.
    dist = [(Levenshtein.distance("Mayer", n), Levenshtein.distance("Hauptstrase", st)) for _, n, st in ranks]
    for i in range(len(ranks)):
        for j in range(len(ranks)):
            if dist[j][0] >= dist[i][0] and dist[j][1] >= dist[i][1]:
                assert ranks[j][0] <= ranks[i][0], (ranks[i], ranks[j])
    assert s.get_summary() == "?M****.?H**********"  # mode characters, queries masked
    s.delete()


def test_search_argument_errors_leave_the_session(base):
    s = two_field_session(base["base"])
    first = ranked(s.search(["Mayer", "Hauptstrase"], APPROX))
    cases = [(["Mayer"], APPROX, None), (["Mayer", "x", "y"], APPROX, None),
             (["Mayer", "Hauptstrase"], tuple(APPROX), SystemError),
             (["Mayer", "Hauptstrase"], [4, CallMode.APPROX], TypeError)]
    for strings, modes, cause in cases:
        with pytest.raises(RuntimeError, match="Function returned no object") as error:
            s.search(strings, modes)
        if cause:
            assert isinstance(error.value.__cause__, cause)
    with pytest.raises(RuntimeError) as error:
        s.search(["Mayer", "Hauptstrase"], [4, CallMode.APPROX])
    assert str(error.value.__cause__) == "Expected CallMode for argument 'modes' at position 0, got int"
    with pytest.raises(TypeError):
        s.search("Mayer", APPROX)
    assert ranked(s.view()) == first  # the cached result of the first search stayed
    s.delete()


def test_cached_results_and_ownership(base):
    s = two_field_session(base["base"])
    r = s.search(["Mayer", "Hauptstrase"], APPROX)
    expected = ranked(r)
    r.delete()
    assert ranked(s.suggest()) == expected  # a copy of the cached result
    page = s.view(1, 3)
    assert ranked(page) == expected[1:3]
    taken = s.get_cached_result()  # owned: the session gave it up
    with pytest.raises(RuntimeError, match="Function returned no object"):
        s.view()
    assert s.cache(taken) == 0
    with pytest.raises(ValueError, match="Invalid DastResult object"):
        taken.get_num_suggs()
    del taken
    assert ranked(s.view()) == expected
    with pytest.raises(RuntimeError, match="Function returned no object"):
        s.view()
    assert s.cache(None) == 0
    empty = s.result()  # statuses only, the cached result untouched
    assert empty.get_num_suggs() == 0 and empty.get_num_fields() == 2
    s.delete()


def test_base_outlived_and_refused_while_held(base, tmp_path):
    d = tmp_path
    path = d / "data.txt"
    path.write_text("".join("\t".join(r) + "\n" for r in base["rows"]), encoding="utf-8")
    b = DastBase(FIELDS, access_dir=str(d))
    for f in FIELDS:
        b.assign(f, "advanced|changing|full|original")
        b.configure_term(f, TeraMap.get_debug_map())
    assert b.make(str(path)) == 0 and b.make_all_access() == 0
    assert b.dump(str(d / "b.base")) == 0
    s = two_field_session(b)
    with pytest.raises(RuntimeError, match="error code -1"):
        b.load(str(d / "b.base"), 1)
    b.delete()  # the session keeps the base by its count
    assert ranked(s.search(["Mayer", "Hauptstrase"], APPROX))[0][1:] == TARGET[:2]
    s.delete()


def test_threads_search_their_own_sessions(base):
    queries = [(n, st) for n, st, _ in base["rows"][:40]]
    sessions = [two_field_session(base["base"]) for _ in range(2)]
    single = [ranked(sessions[0].search(list(q), APPROX))[:3] for q in queries]
    got = [[None] * len(queries) for _ in sessions]

    def run(k):
        for i, q in enumerate(queries):
            got[k][i] = ranked(sessions[k].search(list(q), APPROX))[:3]

    threads = [threading.Thread(target=run, args=(k,)) for k in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert got[0] == single and got[1] == single
    for s in sessions:
        s.delete()


# Each call that waits for the instant lock of a base that a search on another
# thread holds, while that search's Python transformation waits for the
# interpreter lock. Before, the waiting call held the interpreter lock and the
# two threads waited for each other (the run's watchdog ends it then); now the
# transformation runs while the call waits, and sees the call's object busy.
INSTANT_WAITERS = textwrap.dedent("""
    import faulthandler, os, pathlib, sys, threading, time
    sys.path.insert(0, sys.argv[1])
    from dast_test_support import build_base
    from qvzan.dast import CallMode, DastSession, DastSessionManager
    from qvzan.tera import TeraTransform

    faulthandler.dump_traceback_later(60, exit=True)
    entered, seen, probe = threading.Event(), [], []

    def slow(text):
        if threading.current_thread() is not threading.main_thread():
            entered.set()
            for _ in range(1000):  # until the waiting call marks its object busy
                try:
                    probe[0]()
                except RuntimeError as e:
                    seen.append(str(e))
                    break
                time.sleep(0.01)
        return text

    b = build_base(pathlib.Path("."), ["name", "street"], [("Mayer", "Hauptstrasse"), ("Meyer", "Bahnhofweg")])
    assert b.load_instant_extension(os.path.abspath("inst")) == 0
    assert TeraTransform.factory("__main__.slow") is not None
    s, s2 = DastSession(b, True), DastSession(b, True)
    s.add_session_field("name", "name")
    s.add_session_field("street", "street")
    s.create_default_combination()
    assert s.set_query_transform("name", "__main__.slow") == 0
    m = DastSessionManager()
    assert m.add_template("t", DastSession(b, True)) >= 0  # its copies switch instant update on
    waiters = [("apply", lambda: b.apply_instant_diff_snapshotted(["Huber", "Lindenallee"], 1), b.get_num_fields),
               ("session", lambda: DastSession(b, True).get_num_fields(), b.get_num_fields),
               ("activate", lambda: s2.activate_instant_snapshot(), s2.get_num_fields),
               ("manager", lambda: m.create_session("t", 1) > 0, m.get_template_names)]
    for (name, wait, busy), query in zip(waiters, ["Mayer", "Meyer", "Mayr", "Maier"]):
        entered.clear()
        seen.clear()
        probe[:] = [busy]
        found = []  # a new query each time: the transformation runs again
        t = threading.Thread(target=lambda: found.append(s.search([query, "Hauptstrase"], [CallMode.APPROX] * 2)
                                                          .get_num_suggs()))
        t.start()
        assert entered.wait(10)
        print(name, wait(), seen, flush=True)
        t.join()
        assert found and found[0] > 0, found
""")


def test_calls_waiting_for_the_instant_lock_let_the_interpreter_lock_go(tmp_path):
    import subprocess
    import sys
    here = os.path.dirname(os.path.abspath(__file__))
    proc = subprocess.run([sys.executable, "-c", INSTANT_WAITERS, here], cwd=tmp_path, capture_output=True,
                          text=True, timeout=120)
    assert proc.returncode == 0, proc.stdout + proc.stderr[-4000:]
    assert proc.stdout.splitlines() == ["apply 0 ['DastBase object is in use']",
                                        "session 0 ['DastBase object is in use']",
                                        "activate 0 ['DastSession object is in use']",
                                        "manager True ['DastSessionManager object is in use']"], proc.stdout


# Each call of a Python callback that needs the base its own search holds:
# alone (an instant diff, making or activating an instant session, the
# manager's copy of a template), by its last snapshot reference (a session
# destroyed), while it searches (the session destroyed), or once more while
# another thread's diff waits for the search. The callback is a transformation
# on the search's thread, or a reporter on a worker of an evaluation in four
# parts (its time limit reached: the message comes from the part that finds
# it). Before, each waited for the search below it for ever (the child's
# watchdog ends it then); now each gets the ordinary error or goes through.
NESTED_CALLS = textwrap.dedent("""
    import faulthandler, os, pathlib, sys, threading, time
    sys.path.insert(0, sys.argv[1])
    from dast_test_support import build_base
    from qvzan import AceReporter
    from qvzan.dast import CallMode, DastParallelResource, DastSession, DastSessionManager
    from qvzan.tera import TeraTransform

    faulthandler.dump_traceback_later(30, exit=True)
    action, outcome, writer, threads = [], [], [], []
    on_worker = sys.argv[3] == "worker"

    def nested(text):
        if action:
            # The worker's part is no thread of Python's.
            assert (threading.current_thread() is threading.main_thread()) != on_worker
            try:
                outcome.append("returned %r" % (action.pop()(),))
            except RuntimeError as e:
                outcome.append(str(e))
        return text

    class Messages:
        def print_msg(self, text):
            if "Time limit" in text:
                nested(text)

    def session():
        s = DastSession(b, True)
        s.add_session_field("name", "name")
        s.add_session_field("street", "street")
        s.create_default_combination()
        return s

    # On a worker: thousands of records to rate, of values that differ.
    rows = [("Mayer%d" % (i % 7) if on_worker else "Mayer", "Hauptstrasse") for i in range(3000 if on_worker else 1)]
    b = build_base(pathlib.Path("."), ["name", "street"], rows + [("Meyer", "Bahnhofweg")])
    assert b.load_instant_extension(os.path.abspath("inst")) == 0
    assert TeraTransform.factory("__main__.nested") is not None
    s, s2 = session(), session()
    m = DastSessionManager()
    assert m.add_template("t", session()) >= 0
    first = m.create_session("t", 1)
    assert b.apply_instant_diff_snapshotted(["Huber", "Lindenallee"], 1) == 0
    later = m.create_session("t", 1)  # the base lets the first snapshot go: the first session holds it alone
    searched = m.get_session(later) if sys.argv[2] == "searched" else s
    if on_worker:
        reporter = AceReporter.factory(Messages())
        reporter.set_as_default()
        DastParallelResource.set_multifield_eval_parts(4)
        searched.set_run_time(1)  # no second left: the parts stop at their first check
        searched.reset_timer(0)
    else:
        assert searched.set_query_transform("name", "__main__.nested") == 0

    def behind_a_writer():
        t = threading.Thread(target=lambda: writer.append(b.apply_instant_diff_snapshotted(["Roth", "Bergweg"], 2)))
        t.start()
        threads.append(t)
        time.sleep(0.5)  # the diff waits for the search
        return s2.search(["Meyer", "Bahnhofweg"], [CallMode.APPROX] * 2).get_num_suggs()

    action.append({"apply": lambda: b.apply_instant_diff_snapshotted(["Roth", "Bergweg"], 2),
                   "session": lambda: DastSession(b, True),
                   "activate": lambda: s2.activate_instant_snapshot(),
                   "manager": lambda: m.create_session("t", 1),
                   "last_reference": lambda: m.destroy_session(first),
                   "searched": lambda: m.destroy_session(later),
                   "again": behind_a_writer}[sys.argv[2]])
    found = searched.search(["Mayr", "Hauptstrase"], [CallMode.APPROX] * 2).get_num_suggs()
    for t in threads:
        t.join()
    print(found > 0, outcome, writer, flush=True)
""")
ALONE = "Base in use: a search on this thread holds the base, which this call must hold alone"


@pytest.mark.parametrize("where", ["transform", "worker"])
@pytest.mark.parametrize("case,expected", [
    ("apply", [ALONE]), ("session", [ALONE]), ("activate", [ALONE]), ("manager", [ALONE]),
    ("last_reference", ["returned 0"]), ("searched", ["DastSession object is in use"]),
    ("again", ["returned 1"])])
def test_callbacks_never_wait_for_the_search_below_them(case, expected, where, tmp_path):
    import subprocess
    import sys
    here = os.path.dirname(os.path.abspath(__file__))
    proc = subprocess.run([sys.executable, "-c", NESTED_CALLS, here, case, where], cwd=tmp_path,
                          capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, proc.stdout + proc.stderr[-4000:]
    assert proc.stdout.splitlines() == ["True %r %r" % (expected, [0] if case == "again" else [])], proc.stdout


def test_limits_and_combinations(base):
    s = DastSession(base["base"])
    assert s.config_session(THREE) == 0
    assert s.get_num_fields() == 3 and s.get_num_combi() == 3
    assert s.get_active_combination() is not s.get_active_combination()
    first_min = s.get_combination_min_conf("first")
    assert s.get_min_conf() == first_min
    assert s.set_min_conf(300) == 300 and s.get_min_conf() == 300
    with pytest.raises(RuntimeError, match="error code -1"):
        s.set_num_suggs(-1)
    assert s.get_num_suggs() == s.get_combination_num_suggs("first")
    assert s.switch_combination(0) == 0
    assert s.switch_combination(1) == 1 and s.get_logic() == "(name&postcode)"
    s.undo(0)
    assert s.get_logic() == "(name&street)"
    assert s.switch_active_combination("second") == 1
    with pytest.raises(RuntimeError, match="error code -1"):
        s.switch_combination(99)
    assert s.get_logic() == "(name&street)"  # the first is active again
    with pytest.raises(RuntimeError, match="error code -1"):
        s.switch_active_combination("Second")  # names are case-sensitive
    assert s.get_combination_type("Second") is None
    with pytest.raises(RuntimeError, match="Function returned no object"):
        s.get_combination("Second")
    with pytest.raises(TypeError):
        s.undo(True)
    # A clone starts on the first combination without the overrides.
    s.switch_combination(2)
    clone = s.clone()
    s.delete()
    assert clone.get_logic() == "(name&street)" and clone.get_min_conf() == first_min
    assert clone.get_num_combi() == 3
    clone.delete()


def test_clone_of_a_session_built_field_by_field(base):
    s = two_field_session(base["base"])
    s.set_auto(1)
    c = s.clone()
    s.delete()
    assert (c.get_num_fields(), c.get_num_combi(), c.is_auto()) == (2, 1, 1)
    assert ranked(c.search(["Mayer", "Hauptstrase"], APPROX))[0][1:] == TARGET[:2]
    with pytest.raises(RuntimeError, match="Function returned no string"):
        c.get_name()
    c.delete()


def test_refused_settings_change_nothing(base):
    s = two_field_session(base["base"])
    for logic in ("ab", "(name&street|name)"):
        with pytest.raises(RuntimeError, match="error code -1"):
            s.set_logic(logic)
        assert s.get_logic() == "(name&street)"
    assert s.set_logic("(street&name)") == 0 and s.get_logic() == "(street&name)"
    for name in ("a&b", "x|y", "(z)", "n!", "p q", ""):
        with pytest.raises(RuntimeError, match="error code -1"):
            s.add_session_field(name, "name")
    with pytest.raises(RuntimeError, match="error code -1"):
        s.add_session_field("other", "nosuchfield")
    assert s.get_num_fields() == 2
    with pytest.raises(RuntimeError, match="error code -1"):
        s.set_query_transform("name", "no-such-transformation")
    assert s.set_query_transform("name", "") == 0
    with pytest.raises(RuntimeError, match="error code -1"):
        s.set_query_transform("nosuch", "")
    assert s.set_sort_order("name|nosuch|street:QUALITY") == 0
    for order in ("", "|".join(["name"] * 129)):
        with pytest.raises(RuntimeError, match="error code -1"):
            s.set_sort_order(order)
    assert s.set_run_time(0) == 10000 and s.set_run_time(2500) == 2500
    with pytest.raises(RuntimeError, match="error code -1"):
        s.load_delset("/nonexistent/delset.bin")
    # Unknown fields and an input field without query fail in the kernel.
    for cfield, ifield in (("nosuch", "street"), ("name", "nosuch"), ("name", "street")):
        with pytest.raises(RuntimeError, match="error code -1"):
            s.evaluate_flexform_alternatives(cfield, ifield, "APPROX")
    assert s.set_result_type(3) == 3 and s.get_result_type() == 3
    assert s.set_script_function("score") == 0 and s.get_script_function() == "score"
    s.delete()


def test_field_by_field_updates(base):
    s = two_field_session(base["base"])
    assert s.update("name", "Mayer", CallMode.APPROX) == 0
    assert s.update("name", "Mayer", CallMode.APPROX, force=True) == 0
    with pytest.raises(RuntimeError, match="error code -1"):
        s.update("nosuch", "x", CallMode.APPROX)
    r = s.update_result("street", "Hauptstrase", CallMode.APPROX)
    assert isinstance(r, DastResult) and r.get_num_fields() == 2
    assert ranked(s.suggest())[0][1:] == TARGET[:2]
    s.undo(0)
    assert s.get_summary() == "?M****.-"  # the street query taken back
    s.delete()


def record_search_example():
    import importlib.util
    import os
    path = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "record_search.py")
    spec = importlib.util.spec_from_file_location("record_search", path)
    example = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(example)
    return example


def record_search_codes(example, queries, n=5):
    """The first n codes the example's base answers for each (name, country, code)."""
    import tempfile
    records = example.read_records("/usr/share/iso-codes/json")
    with tempfile.TemporaryDirectory() as d:
        base = example.build(records, d)
        with DastSession(base) as s:
            base.delete()
            assert s.config_session(example.session_config()) == 0
            return [[f[0] for _, f in example.search(s, name, country, n)] for name, country, _ in queries]


def test_record_search_example_reaches_its_accuracy():
    """The example's own draw over the iso-codes subdivisions (Debian package
    iso-codes): the record first for 90%, in the first five for 95%."""
    example = record_search_example()
    queries = example.draw(example.read_records("/usr/share/iso-codes/json"), 150)
    codes = record_search_codes(example, queries)
    first = sum(bool(c) and c[0] == q[2] for c, q in zip(codes, queries))
    five = sum(q[2] in c for c, q in zip(codes, queries))
    assert first >= 0.9 * len(queries) and five >= 0.95 * len(queries), (first, five)


def test_record_search_example_answers_as_the_cpp_program():
    """On the C++ program's 500 accuracy queries (its base without aliases and
    with the edit method alone, as the Python example builds it) the Python example answers the same first
    code for every query."""
    import os
    import subprocess
    import tempfile
    import qvzan
    program = os.path.join(os.path.dirname(qvzan.__file__), "..", "examples", "record_search")
    if not os.path.exists(program):
        pytest.skip("no record_search program beside the build tree's module")
    example = record_search_example()
    with tempfile.TemporaryDirectory() as d:
        queries_file, codes_file = os.path.join(d, "queries.tsv"), os.path.join(d, "codes.tsv")
        subprocess.run([program, "--no-aliases", "--edit-only", "--dir", os.path.join(d, "base"), "--queries-out", queries_file,
                        "--codes-out", codes_file], check=True, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, timeout=240)
        with open(queries_file, encoding="utf-8") as f:
            queries = [tuple(line.rstrip("\n").split("\t")) for line in f]
        with open(codes_file, encoding="utf-8") as f:
            cpp = [tuple(line.rstrip("\n").split("\t")) for line in f]
    assert len(queries) == 500 and len(cpp) == 500
    assert [q[2] for q in queries] == [c[0] for c in cpp]
    python = [c[0] if c else "" for c in record_search_codes(example, queries, 1)]
    differ = [(q, c[1], p) for q, c, p in zip(queries, cpp, python) if c[1] != p]
    assert not differ, differ[:10]


_edit, _outcome = [], []


def edit_while_transformed(text):
    """A result transformation that makes the edit queued in _edit first."""
    if _edit:
        try:
            _outcome.append(_edit.pop()())
        except RuntimeError as e:
            _outcome.append(str(e))
    return text.upper()


# A result transformation that edited the result transform_res writes
# (another result joined into it, suggestions cut, added or moved) freed the
# suggestion the call wrote next. Each edit is refused now, and the call goes
# on with the result as it was.
def test_a_result_is_not_edited_by_its_own_transformation(base):
    s = two_field_session(base["base"])
    assert s.set_result_type(3) == 3
    assert TeraTransform.factory(__name__ + ".edit_while_transformed") is not None  # the name is known from now on
    assert s.set_result_transform("name", __name__ + ".edit_while_transformed") == 0
    query = (["Mayer", "Hauptstrase"], APPROX)
    for name, edit in [("merge", lambda r, o: r.merge(o)), ("concat", lambda r, o: r.concat(o)),
                       ("cut", lambda r, o: r.cut(0)), ("add_suggs", lambda r, o: r.add_suggs(2)),
                       ("remove_sugg", lambda r, o: r.remove_sugg(0)), ("move_sugg", lambda r, o: r.move_sugg(1, 0))]:
        r = s.search(*query, delay_transform=True)
        other = s.search(*query)
        count = r.get_num_suggs()
        assert count > 1
        _edit[:], _outcome[:] = [lambda: edit(r, other)], []
        assert s.transform_res(r) == 0
        assert _outcome == ["DastResult object is in use"], name
        assert r.get_num_suggs() == count and other.get_num_suggs() > 0, name
        assert all(r.get_sugg(i).get_field_rep(0).isupper() for i in range(count)), name


def test_other_result_makers_and_field_operations(base):
    from qvzan.dast import AliasDisplay
    s = two_field_session(base["base"])
    rows = s.get_row("1-3")
    assert rows.get_num_suggs() == 3
    assert [rows.get_sugg(i).get_record_id() for i in range(3)] == [1, 2, 3]
    assert s.generate_sample("name").get_num_fields() == 2
    assert s.inhibit_select("name") == 1 and s.use_display("street", 0) == 1
    assert s.set_alias_display("name", AliasDisplay.FIRST) == 0
    assert s.clear_abstraction() == 0
    r = s.search(["Mayer", "Hauptstrase"], APPROX, delay_transform=True)
    assert s.transform_res(r) == 0
    for call in (lambda: s.copy_result("name", "name"), lambda: s.persist_result("nosuch"),
                 lambda: s.reshape_quality("nosuch", 200), lambda: s.inhibit_select("nosuch"),
                 lambda: s.set_alias_display("nosuch", AliasDisplay.ALL),
                 lambda: s.set_abstraction_level("name")):
        with pytest.raises(RuntimeError, match="error code -1"):
            call()
    with pytest.raises(RuntimeError, match="Function returned no object"):
        s.generate_sample("nosuch")
    assert 0 <= s.reshape_quality("name", 200) <= 255
    # undo takes the search back, redo brings it again
    assert s.undo(0).get_num_suggs() == 0 and s.get_summary() == "-.-"
    assert ranked(s.redo(1))[0][1:] == TARGET[:2]
    s.delete()


def test_record_search_example_searches_typed_queries_as_the_cpp_program():
    """On the C++ program's base (the edit and the words method, other names)
    the Python example searches the typed queries of data/places as the C++
    program does: the same figure."""
    import os
    import re
    import subprocess
    import tempfile
    import qvzan
    program = os.path.join(os.path.dirname(qvzan.__file__), "..", "examples", "record_search")
    if not os.path.exists(program):
        pytest.skip("no record_search program beside the build tree's module")
    example = record_search_example()
    typed = os.path.join(os.path.dirname(__file__), "..", "..", "data", "places", "typed-queries.tsv")
    saved = os.environ.get("QV_RECORD_SEARCH_SAVED")
    with tempfile.TemporaryDirectory() as tmp:
        if saved:  # the base and output of the test run's shared record_search run
            d = os.path.join(saved, "base")
            with open(os.path.join(saved, "cpp.out"), encoding="utf-8") as f:
                out = f.read()
        else:
            d = tmp
            out = subprocess.run([program, "--no-prompt", "--keep", "--dir", d], check=True,
                                 stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=240).stdout
        cpp = re.search(r"(\d+) typed queries.*\n  record first ([0-9.]+)%, in the first five ([0-9.]+)%", out)
        assert cpp, out
        base = example.load(d)
        with DastSession(base) as s:
            base.delete()
            with open(os.path.join(d, "iso.subdivisions.ses"), encoding="utf-8") as f:
                assert s.config_session(f.read()) == 0
            with open(typed, encoding="utf-8") as f:
                lines = [line.rstrip("\n").split("\t") for line in f if line.strip() and not line.startswith("#")]
            codes = [[f[0] for _, f in example.typed_search(s, q, 5)] for q, _ in lines]
    first = sum(bool(c) and c[0] == code for c, (_, code) in zip(codes, lines))
    five = sum(code in c for c, (_, code) in zip(codes, lines))
    n = len(lines)
    assert (str(n), "%.1f" % (100.0 * first / n), "%.1f" % (100.0 * five / n)) == cpp.groups()
    assert first >= 0.9 * n, first
