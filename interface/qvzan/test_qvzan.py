"""The module spine: creation, call frame, IntEnums, record classes and the
diagnostics functions."""
import subprocess
import sys

import pytest

import qvzan
from qvzan import dast, tera

TRACE_USAGE = ("qvzan.ace_trace\nSets a trace flag to the given value.\n"
               "0. trace (str)  Name of the trace flag\n"
               "1. value (int, default: 1)  Value to set (default 1)")


def test_usage_text_is_doc_and_help_answer():
    assert qvzan.ace_trace.__doc__ == TRACE_USAGE
    assert qvzan.ace_trace("?") == TRACE_USAGE
    assert qvzan.ace_trace("?", 5) == TRACE_USAGE  # only the first argument is looked at
    # A function without parameters has its name and doc line.
    assert qvzan.ace_alloc_clean("?") == "qvzan.ace_alloc_clean\nThrow away unused memory chunks."
    assert qvzan.ace_timers.__doc__ == ("qvzan.ace_timers\nReturns a list of (running, iterations, order, "
                                        "seconds, level, name) tuples\nfor all active timers.")


def test_every_function_answers_help():
    names = ["ace_trace", "make_trace_threadsafe", "get_trace_flag", "ace_set_array_mem_check",
             "ace_is_array_mem_check", "ace_set_type_mem_check", "ace_is_type_mem_check",
             "ace_alloc_warning", "ace_alloc_init", "ace_alloc_debug", "ace_alloc_clean",
             "qv_is_debug", "ace_traces", "ace_timers"]
    for name in names:
        f = getattr(qvzan, name)
        assert f("?") == f.__doc__
        assert f.__doc__.startswith("qvzan." + name + "\n")
    # The method table lists the functions last-registered first.
    listed = [n for n in qvzan.__dict__ if n in names]
    assert listed == names[::-1]


@pytest.mark.parametrize("call,error,text", [
    (lambda: qvzan.ace_trace(), TypeError, "None not allowed for required argument 'trace'"),
    (lambda: qvzan.ace_trace(trace="X"), TypeError, "None not allowed for required argument 'trace'"),
    (lambda: qvzan.ace_trace(None), TypeError, "Expected str for argument 'trace' at position 0"),
    (lambda: qvzan.ace_trace("X", True), TypeError, "Expected int for argument 'value' at position 1"),
    (lambda: qvzan.ace_trace("X", value="1"), TypeError, "Expected int for keyword argument 'value'"),
    (lambda: qvzan.ace_trace("X", 1, 2), TypeError,
     "Too many arguments for qvzan.ace_trace(): at most 2 expected, 3 given"),
    (lambda: qvzan.ace_trace("a\0b"), ValueError, "embedded null character"),
    (lambda: qvzan.ace_set_array_mem_check(tera.WordOption.NO_GLOB), TypeError,
     "Expected int for argument 'value' at position 0"),
])
def test_argument_errors(call, error, text):
    with pytest.raises(error) as info:
        call()
    assert str(info.value) == text


def test_overflow_skips_the_kernel():
    qvzan.ace_trace("ZAN_OVERFLOW", 7)
    for value in (2**31, -2**31 - 1, 2**70):
        with pytest.raises(OverflowError):
            qvzan.ace_trace("ZAN_OVERFLOW", value)
        assert qvzan.get_trace_flag("ZAN_OVERFLOW") == 7
    assert qvzan.ace_trace("ZAN_OVERFLOW", 2**31 - 1) == 0
    assert qvzan.get_trace_flag("ZAN_OVERFLOW") == 2**31 - 1


def test_trace_switches():
    assert qvzan.get_trace_flag("ZAN_NEVER_SET") == 0
    assert qvzan.ace_trace("ZAN_ONE") == 0
    assert qvzan.get_trace_flag("ZAN_ONE") == 1
    qvzan.ace_trace("ZAN_ONE", value=None)  # None keeps the default
    assert qvzan.get_trace_flag("ZAN_ONE") == 1
    qvzan.ace_trace("ZAN_ONE ZAN_TWO", 0)
    assert qvzan.get_trace_flag("ZAN_ONE") == 0
    qvzan.ace_trace("ZAN_TWO", 3, unknown=1)  # unknown keywords are ignored
    traces = dict(qvzan.ace_traces())
    assert traces["ZAN_TWO"] == 3 and traces["ZAN_ONE"] == 0
    assert qvzan.make_trace_threadsafe() == 0


def test_allocator_switches():
    assert qvzan.ace_alloc_warning() == 2048
    assert qvzan.ace_alloc_warning(0) == 0
    assert qvzan.ace_alloc_warning(limit=4096) == 4096
    old = qvzan.ace_is_array_mem_check()
    assert qvzan.ace_set_array_mem_check(1) == 0 and qvzan.ace_is_array_mem_check() == 1
    qvzan.ace_set_array_mem_check(old)
    old = qvzan.ace_is_type_mem_check()
    assert qvzan.ace_set_type_mem_check(1) == 0 and qvzan.ace_is_type_mem_check() == 1
    qvzan.ace_set_type_mem_check(old)
    assert qvzan.ace_alloc_debug() == 0
    assert qvzan.ace_alloc_clean() == 0
    assert qvzan.ace_alloc_init() >= 0


def test_debug_build_flag():
    import os
    expected = os.environ.get("QV_EXPECT_DEBUG")
    if expected is None:
        pytest.skip("build type not given")
    assert qvzan.qv_is_debug() == int(expected)


def test_timers_fresh_process():
    # A fresh process: no timer ever started, ALL_TIMERS 0.
    code = "import qvzan; print(qvzan.ace_timers())"
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "[]"


def test_submodules_and_types():
    assert sys.modules["qvzan.tera"] is tera and sys.modules["qvzan.dast"] is dast
    assert tera.__name__ == "tera" and dast.__name__ == "dast"
    assert tera.TeraWord.__module__ == "tera" and dast.DastSession.__module__ == "dast"
    assert qvzan.AceTimer.__module__ == "qvzan"
    tera_types = ["TeraAuto", "TeraCand", "TeraCandGroup", "TeraEdit", "TeraIndex", "TeraMapConfig",
                  "TeraMap", "TeraMulti", "TeraMultiAlias", "TeraWord", "TeraWords", "TeraRescale",
                  "TeraResult", "TeraScanEdge", "TeraScanGraph", "TeraScanNode", "TeraTransform"]
    dast_types = ["DareMultiQuery", "DastCandidate", "DastResult", "DastSession", "DastSessionManager",
                  "DastStatus", "DastSuggestion", "DastBase", "DastBaseMethod", "DastCombination",
                  "DastResource", "DastParallelResource"]
    assert all(isinstance(getattr(tera, n), type) for n in tera_types)
    assert all(isinstance(getattr(dast, n), type) for n in dast_types)
    for module, name in [(tera, "TeraMap"), (tera, "TeraCand"), (dast, "DastStatus"), (qvzan, "AceTimer")]:
        with pytest.raises(TypeError) as info:
            getattr(module, name)()
        assert str(info.value) == "cannot create '%s.%s' instances" % (module.__name__, name)


def test_constructor_help(capfd):
    with pytest.raises(TypeError, match="^help requested$"):
        tera.TeraWord("?")
    assert capfd.readouterr().out == ("TeraWord\nCreates a compiled word for fast fuzzy matching.\n"
                                      "0. query (str)  Query string to compile\n"
                                      "1. map (TeraMap)  Character mapping table\n")


def test_enums():
    assert [m.name for m in tera.RecallOption] == ["NO_GLOB", "TRANSPOSE", "DONT_RESOLVE",
                                                   "SPLIT_AT_UNMAPPED", "NO_ALIAS"]
    with pytest.raises(ValueError):
        tera.EvalModel(3)
    assert tera.EvalModel.UNKNOWN == -1
    assert tera.Algorithm.SEQ.__doc__ == "longest common subsequence mode"
    assert tera.MultiBuildOption.UNIQUIFY.__doc__ == "TeraMulti build options (combinable bitmask)"
    assert tera.RecallOption.__module__ == "tera" and dast.CallMode.__module__ == "dast"
    assert [m.name for m in dast.StorageMode] == ["INDEXED", "ORIGINAL", "NUMERIC", "NOT_AT_ALL"]
    assert dast.CallMode.DETECT9 == 15 and dast.CallMode.NOOP == -1
    enums = ["Algorithm", "AutoBuildOption", "EvalModel", "EditBuildOption", "EditRecallOption",
             "MultiBuildOption", "MultiRecallOption", "RecallOption", "ScanGraphOption", "RescaleShape",
             "WordOption"]
    assert all(issubclass(getattr(tera, n), __import__("enum").IntEnum) for n in enums)


def test_record_classes():
    r = tera.WordsResult()
    with pytest.raises(AttributeError):
        r.opt_value
    with pytest.raises(AttributeError):
        r.opt_value = 1
    assert repr(r) == "WordsResult(opt_value=<NULL>, opt_index=<NULL>, values=<NULL>)"
    assert tera.WordsResult.__module__ == "tera"
    assert tera.LocalizeMapResult.__doc__ == "Result of TeraMap.localize"

    class Sub(tera.SequenceResult):
        pass
    assert isinstance(Sub(), tera.SequenceResult)
