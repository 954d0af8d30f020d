"""Errors that say why: the RuntimeError of a failed call keeps its message and
carries what the kernel said: the attributes code and reason, and the reason as
a note that tracebacks show."""
import traceback

import pytest

from dast_test_support import build_base
from qvzan.dast import DastBase, DastSession


def kernel_error(call, *args):
    with pytest.raises(RuntimeError) as e:
        call(*args)
    return e.value


def test_a_missing_file_names_the_file(tmp_path):
    missing = str(tmp_path / "nosuch_base.qvd")
    err = kernel_error(DastBase(["A"]).load, missing, 1)
    assert "nosuch_base.qvd" in err.reason, err.reason
    assert err.code is None or err.code < 0
    assert any("nosuch_base.qvd" in n for n in err.__notes__)
    shown = "".join(traceback.format_exception(err))
    assert "nosuch_base.qvd" in shown


def test_a_malformed_session_text_names_the_bad_word(tmp_path):
    base = build_base(tmp_path, ["NAME"], [("anna",), ("bert",)])
    with DastSession(base) as s:
        bad = "FIELDS\t{\n\tname\t{\n\t\tBUILD_FIELD\tNO_SUCH_FIELD\n\t}\n}\n"
        err = kernel_error(s.config_session, bad)
        assert str(err).startswith("Function returned error code"), str(err)
        assert err.code < 0
        assert "NO_SUCH_FIELD" in err.reason, err.reason
    base.delete()


def test_a_call_that_succeeds_after_a_failure_carries_nothing_old(tmp_path):
    base = build_base(tmp_path, ["NAME"], [("anna",)])
    kernel_error(DastBase(["A"]).load, str(tmp_path / "missing.qvd"), 1)
    assert base.get_num_records() == 2
    base.delete()
