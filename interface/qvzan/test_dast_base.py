"""qvzan.dast core and DastBase: usage texts, argument kinds, field_type, the
base's properties, lookups, printing and deletion."""
import pytest

import qvzan
from qvzan import dast
from qvzan.dast import DastBase, FeatureSet, IndexMode, IntervalMode, StorageMode


@pytest.fixture
def base():
    b = DastBase(["a", "b", "c"])
    yield b
    b.delete()


class Collector:
    def __init__(self):
        self.lines = []

    def print_msg(self, text):
        self.lines.append(text)


def test_usage_texts(base):
    assert base.get_num_fields("?") == "DastBase.get_num_fields\nReturns the number of fields in base."
    assert DastBase.get_num_fields.__doc__ == base.get_num_fields("?")
    usage = base.set_base_name("?")
    assert usage == "DastBase.set_base_name\nSets the name of the base.\n0. name (str)  The new base name"
    assert base.get_detector_bin_name("?").split("\n")[1:3] == [
        "Prepares a string with the detector file name.", "The format is: [access_dir]/[detectorname].det.bin"]
    assert base.print("?").endswith("0. report (AceReporter)  Reporter object to print to")
    assert base.set_latelink_field("?").endswith(
        "0. fieldname (str)  Name of the field to be changed\n1. latelink (int)  1 to enable late linking, 0 to disable")
    assert base.delete("?") == "DastBase.delete\nDestructor of C++ object of type DastBase"
    assert base.get_num_fields() == 3  # "?" ran nothing: the base is still there


def test_initialiser_help(capsys):
    with pytest.raises(TypeError, match="^help requested$"):
        DastBase("?")
    out = capsys.readouterr().out.split("\n")
    assert out[:3] == ["DastBase", "Creates a new DastBase.", "0. names (list[str])  List of field names"]
    assert "4. encoding (str, default: utf-8)  Character encoding" in out
    assert "6. sort (str, default: NONE)  Sort mode string" in out
    assert "9. num_hierarchies (int, default: 0)  Number of hierarchies" in out


def test_call_protocol_errors(base):
    cases = [
        (lambda: base.get_num_fields(1), TypeError,
         "Too many arguments for DastBase.get_num_fields(): at most 0 expected, 1 given"),
        (lambda: base.get_field_type(True), TypeError, "Expected int for argument 'field' at position 0"),
        (lambda: base.get_field_type(IndexMode.FULL), TypeError, "Expected int for argument 'field' at position 0"),
        (lambda: base.set_base_name(name="x"), TypeError, "None not allowed for required argument 'name'"),
        (lambda: base.print(None), TypeError, "Expected AceReporter for argument 'report' at position 0, got NoneType"),
        (lambda: base.print(base), TypeError, "Expected AceReporter for argument 'report' at position 0, got DastBase"),
        (lambda: base.get_field_index("a\0b"), ValueError, "embedded null character"),
        (lambda: base.set_latelink_field("a"), TypeError, "None not allowed for required argument 'latelink'"),
        (lambda: DastBase("abc"), TypeError, "Expected list[str] for argument 'names'"),
        (lambda: DastBase(["a", 1]), TypeError, "Expected str at index 1 of argument 'names'"),
        (lambda: DastBase(["a", "b\0"]), ValueError, "embedded null character"),
        (lambda: DastBase(["a"], presort="1"), TypeError, "Expected int for keyword argument 'presort'"),
        (lambda: DastBase(), TypeError, "None not allowed for required argument 'names'"),
        (lambda: DastBase(["a"], num_abstracts=65), ValueError, "Too many abstraction levels: 65 (at most 64)"),
        (lambda: DastBase(["f%d" % i for i in range(65)]), RuntimeError, "Too many fields"),
    ]
    for call, kind, message in cases:
        with pytest.raises(kind) as error:
            call()
        assert message in str(error.value)
    with pytest.raises(OverflowError):
        base.get_field_type(2**31)
    assert base.get_num_fields() == 3


def test_new_base_defaults(base):
    assert [base.get_num_fields(), base.get_num_records(), base.get_encoding()] == [3, 1, "utf-8"]
    assert [base.get_sort(), base.get_preSort(), base.get_to_block_id()] == [0, 0, 0]
    assert base.get_version_string() is None and base.get_session_config() is None
    assert [base.get_field_name(i) for i in range(3)] == ["a", "b", "c"]
    assert [base.get_field_index(n) for n in "abc"] == [0, 1, 2]
    assert base.get_field_num_unique(0) == 0
    assert base.get_field_type(-1) == 32  # a control field


@pytest.mark.parametrize("sort, level", [("partial", 60), ("Full", 100), ("FULL", 100), ("x", 0), (None, 0)])
def test_sort_level(sort, level):
    assert DastBase(["a"], sort=sort).get_sort() == level


def test_settings_given_to_the_initialiser():
    b = DastBase(["a", None], "SESSION X", "in.txt", None, "latin1", 2, "FULL", "v1", 1, 1)
    assert [b.get_session_config(), b.get_encoding(), b.get_preSort(), b.get_version_string()] == [
        "SESSION X", "latin1", 2, "v1"]
    # A None option takes its default, positionally as by keyword.
    assert DastBase(["a"], None, encoding=None).get_encoding() == "utf-8"
    with pytest.raises(RuntimeError, match="^Function returned error code -3$"):
        DastBase(["a"], presort=-3).get_preSort()


def test_lookup_failures(base):
    failures = [
        (lambda: base.get_field_type(3), "Function returned error code -1"),
        (lambda: base.get_field_name(3), "Function returned no string"),
        (lambda: base.get_field_name(-1), "Function returned no string"),
        (lambda: base.get_field_index("z"), "Function returned error code -1"),
        (lambda: base.get_field_num_unique(3), "Function returned error code -1"),
        (lambda: base.get_detector_index("d"), "Function returned error code -1"),
        (lambda: base.get_detector_bin_name(0), "Function returned no string"),
        (lambda: base.set_latelink_field("z", 1), "Function returned error code -1"),
        (lambda: base.get_latelink_field("z"), "Function returned error code -1"),
    ]
    for call, message in failures:
        with pytest.raises(RuntimeError, match="^%s$" % message):
            call()


def test_unnamed_field():
    b = DastBase(["a", None, "c"])
    assert b.get_num_fields() == 3
    with pytest.raises(RuntimeError, match="^Function returned no string$"):
        b.get_field_name(1)
    with pytest.raises(RuntimeError):
        b.get_field_index("")


def test_setters(base):
    assert base.set_base_name("people") == 0
    assert base.set_session("CONFIG A") == 0 and base.get_session_config() == "CONFIG A"
    assert base.set_session("") == 0 and base.get_session_config() is None
    assert base.set_to_block_id(7) == 0 and base.get_to_block_id() == 7
    assert base.set_to_block_id(-1) == 0
    with pytest.raises(RuntimeError, match="^Function returned error code -1$"):
        base.get_to_block_id()


def test_latelink_round_trip_keeps_other_bits(base):
    before = base.get_field_type(1)
    assert base.set_latelink_field("b", 1) == 1
    assert base.get_latelink_field("b") == 1 and base.get_latelink_field("a") == 0
    assert base.get_field_type(1) != before
    assert base.set_latelink_field("b", 0) == 1
    assert base.get_latelink_field("b") == 0 and base.get_field_type(1) == before


def test_print_through_a_reporter(base):
    collector = Collector()
    reporter = qvzan.AceReporter.factory(collector)
    assert base.print(reporter) == 0
    text = "".join(collector.lines[1:])
    for line in ["FILENAMES\t\n", "RECORDS\t1\n", "FIELD\ta\n", "TYPE\t(Almost) unique values\n", "ALIASES\tNo\n"]:
        assert line in text
    assert text.count("FIELD\t") == 3


def test_print_reporter_failures(base):
    class Failing(Collector):
        def print_msg(self, text):
            if text.startswith("RECORDS"):
                raise KeyError(text)
            super().print_msg(text)

    failing = Failing()
    with pytest.raises(KeyError):  # the reporter's own error is the call's
        base.print(qvzan.AceReporter.factory(failing))
    assert "FIELD\ta\n" not in failing.lines  # nothing is written after the error


def test_delete_and_with_block():
    b = DastBase(["a"])
    assert b.delete() is None and b.delete() is None
    for call in (b.get_num_fields, lambda: b.get_field_name(0), lambda: b.set_base_name("x")):
        with pytest.raises(ValueError, match="^Invalid DastBase object$"):
            call()
    with DastBase(["a", "b"]) as w:
        assert w.get_num_fields() == 2
    with pytest.raises(ValueError, match="^Invalid DastBase object$"):
        w.get_num_fields()
    with pytest.raises(KeyError):  # the block's exception passes through, the base is gone
        with DastBase(["a"]) as w:
            raise KeyError("x")
    with pytest.raises(ValueError):
        w.get_num_fields()
    # A second initialisation would orphan the base.
    b = DastBase(["a"])
    with pytest.raises(TypeError, match="^DastBase already initialised$"):
        b.__init__(["b"])
    assert b.get_field_name(0) == "a"


def test_field_type():
    assert qvzan.field_type(FeatureSet.BASIC_FEATURES, IntervalMode.OPTIMIZED, IndexMode.PARTIAL,
                            StorageMode.INDEXED) == "BASIC|OPTIMIZED|PARTIAL|INDEXED"
    assert qvzan.field_type(0, 0, 0, 0) == "ADVANCED|CHANGING|NONE|INDEXED"
    assert qvzan.field_type(128, 513, 65540, 256) == "BASIC|OPTIMIZED|FULL|ORIGINAL"
    assert qvzan.field_type(64, 1, IndexMode.FULL, StorageMode.NUMERIC) == "ADVANCED|OPTIMIZED|FULL|NUMERIC"
    assert qvzan.field_type(64, 0, 0, StorageMode.NOT_AT_ALL).endswith("|NOT_AT_ALL")
    usage = qvzan.field_type("?").split("\n")
    assert usage[:2] == ["qvzan.field_type", "Composes a field type string from enum values."]
    assert usage[-1] == "3. storage (StorageMode)  StorageMode enum value (INDEXED, ORIGINAL, NUMERIC, or NOT_AT_ALL)"
    with pytest.raises(TypeError, match=r"^Expected IntervalMode for argument 'interval' at position 1, got str$"):
        qvzan.field_type(0, "x", 0, 0)
    with pytest.raises(TypeError, match="^None not allowed for required argument 'storage'$"):
        qvzan.field_type(0, 0, 0)
    with pytest.raises(TypeError, match="^Expected FeatureSet for argument 'features' at position 0, got StorageMode$"):
        qvzan.field_type(StorageMode.INDEXED, 0, 0, 0)


def test_types_and_enums():
    with pytest.raises(TypeError):
        dast.DastResource()
    with pytest.raises(TypeError):
        class Sub(DastBase):
            pass
    assert [m.name for m in StorageMode] == ["INDEXED", "ORIGINAL", "NUMERIC", "NOT_AT_ALL"]
    assert DastBase.__module__ == "dast"
