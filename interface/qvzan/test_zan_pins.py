"""Objects in use stay alive: a call pins its own object and its object
arguments (and the owners up their chains) while it runs, and a delete or
take-over of any of them from a callback, or from another thread, is refused
with RuntimeError "Cannot release %s object while a call is using it".
Before, the kernel went on over freed memory, so each case runs in a process
of its own."""
import textwrap

import pytest

from crash_support import run_isolated

PRELUDE = """
from qvzan import AceReporter
from qvzan.tera import TeraEdit, TeraMapConfig, TeraMulti, TeraTransform
cfg = TeraMapConfig().compile()
refusals = []

class Sink:
    # A reporter's sink that deletes victim() at every message.
    def __init__(self, victim):
        self.victim = victim
    def print_msg(self, text):
        try:
            self.victim().delete()
        except RuntimeError as e:
            refusals.append(str(e))

def reporter(victim):
    # Armed after the greeting of the reporter's creation.
    sink = Sink(Nothing)
    rep = AceReporter.factory(sink)
    sink.victim = victim
    return rep

class Nothing:
    def delete(self):
        pass

def check(*names):
    assert refusals, "nothing was refused"
    assert set(refusals) <= {"Cannot release %s object while a call is using it" % n for n in names}, refusals
"""

CASES = {
    # The reporter of a call deletes the object the call runs on.
    "own object": """
        e = TeraEdit.from_list(["berlin", "bonn"], cfg)
        assert e.stats(reporter(lambda: e)) == 0
        check("TeraEdit")
        assert e.recall("berlin").get_first_group() is not None
    """,
    # The reporter deletes the owner of a map view the build reads.
    "owner of an argument": """
        e = TeraEdit.from_list(["berlin", "bonn"], cfg)
        m = TeraMulti.from_list(["new york", "los angeles"], e.get_tera_map(),
                                report=reporter(lambda: e))
        check("TeraEdit")
        assert m.num_records() == 3 and e.recall("bonn").get_first_group() is not None
    """,
    # A transformation's Python code deletes its own transformation.
    "transformation": """
        import __main__
        def code(text):
            try:
                __main__.t.delete()
            except RuntimeError as e:
                refusals.append(str(e))
            return text
        __main__.code = code
        t = TeraTransform.factory("__main__.code")
        assert t.code("walking") == "walking"
        check("TeraTransform")
        assert t.code("x") == "x"
    """,
}


@pytest.mark.parametrize("case", sorted(CASES))
def test_release_refused_while_in_use(case):
    assert run_isolated(PRELUDE + textwrap.dedent(CASES[case]) + "\nprint('ok')\n").strip() == "ok"


REBUILD = """
from qvzan import AceReporter
from qvzan.tera import TeraAuto, TeraMapConfig
cfg = TeraMapConfig().compile()
words = ["berlin", "bonn", "hamburg"]
with open("words.tera", "w") as f:
    f.write("".join("%x\\t%s\\n" % (i + 1, w) for i, w in enumerate(words)))
t = TeraAuto.from_list(words, cfg)
cand = t.recall("bonn").get_first_group().get_first_cand()
outcomes = []

class Sink:
    armed = False
    def print_msg(self, text):
        if self.armed:
            try:
                outcomes.append(cand.get_infos())
            except RuntimeError as e:
                outcomes.append(str(e))

sink = Sink()
rep = AceReporter.factory(sink)
sink.armed = True
assert t.make("words.tera", cfg, report=rep) >= 0
assert outcomes and set(outcomes) == {"TeraAuto object is in use by another thread"}, outcomes
try:
    cand.get_infos()
    raise AssertionError("a candidate of the old structure still reads")
except RuntimeError:
    pass
assert t.recall("bonn").get_first_group().get_first_cand().get_infos() == [2]
"""


def test_parts_of_a_structure_being_rebuilt_are_refused(tmp_path):
    # A candidate's infos lie in the structure its result came from, which a
    # build from a file frees and makes anew with the interpreter lock
    # released. Calls on the candidate meanwhile (here from the build's
    # reporter; the random caller found it from its second thread) read freed
    # memory before; now they are refused, and afterwards the candidate is
    # stale.
    assert run_isolated(REBUILD + "\nprint('ok')\n", cwd=tmp_path).strip() == "ok"


REPORT_REBUILD = """
from qvzan import AceReporter
from qvzan.tera import TeraAuto, TeraEdit, TeraMapConfig, TeraMulti
cfg = TeraMapConfig().compile()
words = ["berlin", "bonn", "hamburg"]
with open("words.tera", "w") as f:
    f.write("".join("%x\\t%s\\n" % (i + 1, w) for i, w in enumerate(words)))
a, e, m = TeraAuto.from_list(words, cfg), TeraEdit.from_list(words, cfg), TeraMulti.from_list(words, cfg)
outcomes = []

class Sink:
    rebuild = None
    def print_msg(self, text):
        rebuild, self.rebuild = self.rebuild, None
        if rebuild:
            try:
                outcomes.append(rebuild())
            except RuntimeError as x:
                outcomes.append(str(x))

sink = Sink()
rep = AceReporter.factory(sink)
for name, report, rebuild in [
        ("TeraAuto", lambda: a.print(rep), lambda: a.make("words.tera", cfg)),
        ("TeraEdit", lambda: e.print(rep), lambda: e.make("words.tera", cfg)),
        ("TeraEdit", lambda: e.stats(rep), lambda: e.make("words.tera", cfg)),
        ("TeraEdit", lambda: e.get_tera_map().print(rep), lambda: e.make("words.tera", cfg)),
        ("TeraMulti", lambda: m.stat(rep), lambda: m.make("words.tera", cfg))]:
    outcomes.clear()
    sink.rebuild = rebuild
    report()
    assert outcomes == ["%s object is in use by another thread" % name], (name, outcomes)
assert a.make("words.tera", cfg) >= 0 and e.make("words.tera", cfg) >= 0
assert a.recall("bonn").get_first_group().get_first_cand().get_infos() == [2]
"""


def test_a_report_meets_no_rebuild_from_its_reporter(tmp_path):
    # print and stats report with the interpreter lock kept and held nothing:
    # the reporter's Python code (or another thread while it ran) rebuilt the
    # structure the report was reading, which went on over freed memory.
    assert run_isolated(REPORT_REBUILD + "\nprint('ok')\n", cwd=tmp_path).strip() == "ok"


WARNED_CHANGE = """
import qvzan
from qvzan import AceReporter
from qvzan.tera import TeraMapConfig
cfg = TeraMapConfig()
cfg.set_tokens("")
seen = []

class Sink:
    armed = False
    busy = False
    def print_msg(self, text):
        if self.armed and not self.busy and text.startswith("Allocation of "):
            seen.append(text)
            self.busy = True
            try:
                cfg.expand_compat()
            finally:
                self.busy = False

sink = Sink()
rep = AceReporter.factory(sink)
rep.set_as_default()
sink.armed = True
qvzan.ace_alloc_warning(3)
n = cfg.any_to_latin()
qvzan.ace_alloc_warning(0)
assert n > 0 and seen, (n, len(seen))
assert cfg.expand_compat() >= 0
"""


def test_a_change_from_an_allocation_warning_meets_no_half_done_call():
    # The allocator's warnings reach the reporter once the call is done. The
    # step inserts into the configuration's code-point tree, allocating as it
    # goes; the sink's change of the same tree, run from inside the step,
    # rebalanced the tree under the insert before.
    assert run_isolated(WARNED_CHANGE + "\nprint('ok')\n").splitlines()[-1] == "ok"
