"""dast.DareMultiQuery: per-field query texts and call modes; indexes outside
the fields answer None or -1 without raising."""
import pytest

from qvzan.dast import CallMode, DareMultiQuery


def test_new_query():
    q = DareMultiQuery(3)
    assert q.get_num_fields() == 3 and len(q) == 3
    assert [q.get_mode(i) for i in range(3)] == [0, 0, 0]
    assert [q.get_query(i) for i in (-1, 0, 1, 2, 3)] == [None] * 5
    assert len(DareMultiQuery(0)) == 0 and len(DareMultiQuery(255)) == 255


def test_modes():
    q = DareMultiQuery(3)
    assert q.set_mode(1, CallMode.APPROX) == 4
    assert q.set_mode(2, 4) == 4
    mode = q.get_mode(1)
    assert mode == 4 and type(mode) is int
    assert q.set_mode(0, -1) == -1 and q.get_mode(0) == -1  # noop is a mode, not an error
    assert q.set_mode(3, 4) == -1 and q.set_mode(-1, 4) == -1
    assert q.get_mode(3) == -1 and q.get_mode(-1) == -1
    assert [q.get_mode(i) for i in range(3)] == [-1, 4, 4]
    for bad in (4.0, "4", None, True):
        with pytest.raises(TypeError) as error:
            q.set_mode(1, bad)
        if bad is not None:
            assert "Expected CallMode for argument 'mode' at position 1, got" in str(error.value)
    assert q.get_mode(1) == 4


def test_queries():
    q = DareMultiQuery(2)
    assert q.set_query(0, "Müller") == 0 and q.get_query(0) == "Müller"
    assert q.set_query(0, "Meier") == 0 and q.get_query(0) == "Meier"
    assert q.set_query(0, "") == 0 and q.get_query(0) == ""
    assert q.set_query(2, "x") == -1 and q.get_query(1) is None
    for bad, kind in ((None, TypeError), (3, TypeError), ("a\0b", ValueError)):
        with pytest.raises(kind):
            q.set_query(1, bad)
    assert q.get_query(1) is None


def test_initialiser_and_delete(capsys):
    for n in (-1, 256):
        with pytest.raises(ValueError, match=r"^Number of fields out of range: %d \(0 to 255\)$" % n):
            DareMultiQuery(n)
    with pytest.raises(TypeError, match="^help requested$"):
        DareMultiQuery("?")
    assert capsys.readouterr().out.split("\n")[:3] == [
        "DareMultiQuery", "Create a multi-field query container.", "0. num_fields (int)  number of session fields"]
    assert DareMultiQuery.set_mode.__doc__.endswith(
        "0. field_num (int)  field index\n1. mode (CallMode)  call mode enum value")
    q = DareMultiQuery(1)
    assert q.delete() is None and q.delete() is None
    with pytest.raises(ValueError, match="^Invalid DareMultiQuery object$"):
        q.get_mode(0)
    with DareMultiQuery(2) as q:
        q.set_query(1, "x")
    with pytest.raises(ValueError, match="^Invalid DareMultiQuery object$"):
        len(q)
