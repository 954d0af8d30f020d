"""Timers, reporters and the time analysis from Python."""
import math
import subprocess
from datetime import datetime

import pytest

import qvzan
from qvzan import AceReporter, AceTimer, TimeAnalysis

# The reporter of the load time, which prints to standard output.
STDOUT = AceReporter.use_default()


class Sink:
    """A message receiver; raises on call number fail_at (1-based)."""

    def __init__(self, fail_at=0):
        self.messages = []
        self.fail_at = fail_at

    def print_msg(self, text):
        self.messages.append(text)
        if len(self.messages) == self.fail_at:
            raise KeyError("sink %d" % len(self.messages))
        return len(text)  # a result that is not None is released


@pytest.fixture(autouse=True)
def restore_defaults():
    yield
    STDOUT.set_as_default()
    qvzan.ace_trace("PRINT_TIME_ANALYSIS", 0)
    TimeAnalysis.set_restricted(0)


def test_timer_objects_share_one_timer():
    a, b = AceTimer.get("zan_shared"), AceTimer.get("zan_shared")
    assert a.report() == ""  # never started, ALL_TIMERS not set
    assert a.start() == 0
    assert b.report().startswith(" +    1 ")
    assert b.start() == 0  # running already: no second start
    assert b.stop() == 0
    assert a.report("lbl").startswith(" -    1 ")
    assert a.report("lbl").endswith(" lbl  ")
    assert len(a.report("y" * 300)) == 127
    assert a.get_sec() >= 0.0 and AceTimer.time("zan_shared") == a.get_sec()
    assert b.reset() == 0 and a.get_sec() == 0.0 and a.report() == ""
    assert AceTimer.time("zan_never_seen") == 0.0


def test_timer_limits():
    assert AceTimer.time("x" * 481) == 0.0
    with pytest.raises(RuntimeError, match="Function returned no object"):
        AceTimer.get("x" * 481)
    t = AceTimer.get("x" * 480)
    assert t.start() == 0 and t.stop() == 0
    with pytest.raises(TypeError):
        AceTimer()


def test_calibrated_timer_is_never_negative():
    assert AceTimer.calibrate(10000) == 0
    t = AceTimer.get("zan_short")
    for _ in range(200):
        t.reset()
        t.start()
        t.stop()
        assert t.get_sec() >= 0.0
    assert AceTimer.calibrate(0) == 0  # keeps the overheads
    t.start()
    t.stop()
    assert math.isfinite(t.get_sec()) and t.get_sec() >= 0.0
    assert AceTimer.clear() == 0 and t.get_sec() == 0.0


def test_factory_greets_and_becomes_default():
    sink = Sink()
    r = AceReporter.factory(sink)
    assert sink.messages == ["ZanReporter successfully initialized"]
    assert r.print("x") == 0 and sink.messages[-1] == "x"
    assert r.set_as_default() == 0
    assert AceReporter.use_default() is r
    qvzan.ace_trace("PRINT_TIME_ANALYSIS", 1)
    TimeAnalysis.message("m")
    assert sink.messages[-1] == '<time_analysis_message message="m" type="message" />\n'


def test_time_stamps():
    sink = Sink()
    r = AceReporter.factory(sink, add_time_stamps=True)
    r.print("x")
    text = sink.messages[-1]
    assert text.startswith("INFO [") and text.endswith("] x")
    stamp = datetime.strptime(text[6:text.index("]")], "%d/%m/%y %H:%M:%S.%f")
    assert abs((datetime.now() - stamp).total_seconds()) < 1.0
    plain = Sink()
    AceReporter.factory(plain, False).print("x")
    assert plain.messages[-1] == "x"


def test_releasing_the_default_clears_it():
    sink = Sink()
    r = AceReporter.factory(sink)
    r.set_as_default()
    del r
    null = AceReporter.use_default()
    assert null.print("dropped") == 0
    assert sink.messages == ["ZanReporter successfully initialized"]
    # An object got from use_default keeps a Python reporter alive.
    sink = Sink()
    r = AceReporter.factory(sink)
    r.set_as_default()
    b = AceReporter.use_default()
    del r
    assert b.print("still here") == 0 and sink.messages[-1] == "still here"
    assert AceReporter.clear_default() == 0
    assert AceReporter.use_default().print("gone") == 0
    assert sink.messages[-1] == "still here"


def test_default_reporter_writes_lines_to_stderr(capfd):
    # The built-in default reporter: standard error, one line end per report
    # (added when the text has none), nothing on standard output.
    assert STDOUT.print("hello") == 6
    assert STDOUT.print("two\n") == 4
    assert capfd.readouterr() == ("", "hello\ntwo\n")


def test_raising_callback_fails_the_call_once():
    sink = Sink(fail_at=2)
    r = AceReporter.factory(sink)
    r.set_as_default()
    qvzan.ace_trace("PRINT_TIME_ANALYSIS", 1)
    # One kernel call that writes two messages ("STOP" and "START").
    with pytest.raises(KeyError, match="sink 2"):
        TimeAnalysis.switch_analysis(0)
    assert len(sink.messages) == 2
    # The next call delivers again.
    TimeAnalysis.message("after")
    assert len(sink.messages) == 3


def test_factory_failures():
    sink = Sink()
    with pytest.raises(TypeError) as info:
        AceReporter.factory(sink, False, 3)
    assert str(info.value) == "Too many arguments for AceReporter.factory(): at most 2 expected, 3 given"
    assert sink.messages == []
    with pytest.raises(KeyError, match="sink 1"):
        AceReporter.factory(Sink(fail_at=1))
    with pytest.raises(AttributeError):
        AceReporter.factory(object())
    with pytest.raises(TypeError):
        AceReporter.factory(sink, 1)  # a positional flag must be a bool
    assert AceReporter.factory("?").startswith("AceReporter.factory\n0. rep (Python object)  ")


def test_progress_switch():
    assert AceReporter.is_progress() == 1
    assert AceReporter.set_progress(0) == 0 and AceReporter.is_progress() == 0
    with pytest.raises(RuntimeError, match="Function returned error code -1"):
        AceReporter.set_progress(-1)
    with pytest.raises(RuntimeError, match="Function returned error code -1"):
        AceReporter.is_progress()  # -1 was stored
    assert AceReporter.set_progress(1) == 1


def test_time_analysis_echoes_are_xml():
    sink = Sink()
    r = AceReporter.factory(sink)
    r.set_as_default()
    qvzan.ace_trace("PRINT_TIME_ANALYSIS", 1)
    before = len(sink.messages)
    assert TimeAnalysis.message('a<b & "c"') == 0
    assert TimeAnalysis.open("x > y") == 0
    assert TimeAnalysis.close() == 0
    lines = sink.messages[before:]
    assert len(lines) == 3
    for line in lines:
        subprocess.run(["xmllint", "--noout", "-"], input=line.encode(), check=True)
    assert lines[2] == '<time_analysis_message message="---END---" type="close" />\n'


def test_time_analysis_switches_and_restricted_mode():
    assert TimeAnalysis.use() == 0 and TimeAnalysis.use(inproc=True) == 0
    assert TimeAnalysis.switch_analysis(1, inproc=True) == 0
    assert TimeAnalysis.use(inproc=True) == 1 and TimeAnalysis.use() == 0
    assert TimeAnalysis.switch_analysis(0, inproc=True) == 0
    assert TimeAnalysis.reset() == 0 and TimeAnalysis.reset(inproc=1) == 0
    sink = Sink()
    r = AceReporter.factory(sink)
    r.set_as_default()
    qvzan.ace_trace("PRINT_TIME_ANALYSIS", 1)
    assert TimeAnalysis.set_restricted(2) == 2
    before = len(sink.messages)
    TimeAnalysis.open("o")
    TimeAnalysis.close()  # restricted: adds and echoes nothing
    assert len(sink.messages) == before + 1
    with pytest.raises(RuntimeError, match="Function returned error code -1"):
        TimeAnalysis.set_restricted(-1)
    TimeAnalysis.close()
    assert len(sink.messages) == before + 1  # -1 was stored: still restricted
