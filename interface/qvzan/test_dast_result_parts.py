"""dast.DastSuggestion, DastCandidate and DastStatus: reading and editing a
suggestion in place, copies between suggestions, blank candidates."""
import pytest

from qvzan.dast import DastResult

ERROR = "Function returned error code %d"


@pytest.fixture
def result():
    r = DastResult(3)
    r.add_suggs(2)
    yield r
    r.delete()


def test_field_strings_and_infos(result):
    s = result.get_sugg(0)
    assert s.set_rep(1, "Berlin") == 0
    assert [s.get_field_rep(i) for i in (-1, 0, 1, 3)] == ["", "", "Berlin", ""]
    assert list(s) == ["", "Berlin", ""]
    with pytest.raises(RuntimeError, match="^%s$" % (ERROR % -1)):
        s.set_rep(3, "x")
    assert list(s) == ["", "Berlin", ""]
    assert s.get_field_info(0) == ""  # no infos yet
    assert s.set_field_info(2, "alias") == 0 and s.get_field_info(2) == "alias"
    for index in (3, -1):
        with pytest.raises(RuntimeError, match="^Function returned no string$"):
            s.get_field_info(index)
    with pytest.raises(RuntimeError, match="^%s$" % (ERROR % -1)):
        s.set_field_info(3, "x")


def test_record_info(result):
    s = result.get_sugg(1)
    assert s.get_record_info() == ""
    assert s.append_record_info("") == 0 and s.get_record_info() == ""
    assert s.append_record_info("first") == 0 and s.get_record_info() == "first"
    assert s.append_record_info("second") == 0 and s.get_record_info() == "first second"
    assert s.append_record_info("") == 0 and s.get_record_info() == "first second"
    assert s.set_record_info("new") == 0 and s.get_record_info() == "new"


def test_qualities(result):
    s = result.get_sugg(0)
    assert [s.get_field_quality(i) for i in range(3)] == [-1, -1, -1]
    assert s.set_field_quality(0, 200) == 0
    assert [s.get_field_quality(i) for i in (0, 1, 2, 3, -1)] == [200, 0, 0, -1, -1]
    for field, qual in ((3, 1), (0, 256), (0, -1)):
        with pytest.raises(RuntimeError, match="^%s$" % (ERROR % -1)):
            s.set_field_quality(field, qual)
    assert s.get_field_quality(0) == 200
    assert s.set_quality(200) == 200 and s.get_quality() == 200
    for qual in (256, -1):
        with pytest.raises(RuntimeError, match="^%s$" % (ERROR % -1)):
            s.set_quality(qual)
    assert s.get_quality() == 200
    assert s.get_record_id() == 0


def test_copy(result):
    source, target = result.get_sugg(0), result.get_sugg(1)
    source.set_rep(0, "a")
    source.set_field_info(1, "i")
    source.set_field_quality(2, 9)
    source.set_record_info("r")
    source.set_quality(77)
    assert target.copy(source) == 0
    assert ([list(target), target.get_field_info(1), target.get_field_quality(2), target.get_record_info(),
             target.get_quality(), target.get_record_id()] == [["a", "", ""], "i", 9, "r", 77, 0])
    target.set_rep(0, "changed")
    assert source[0] == "a"  # a copy, not shared strings
    assert source.copy(result.get_sugg(0)) == 0 and list(source) == ["a", "", ""]  # its own slot: unchanged
    other = DastResult(2)
    other.add_suggs(1)
    narrow = other.get_sugg(0)
    narrow.set_rep(0, "n")
    with pytest.raises(RuntimeError, match="^%s$" % (ERROR % -1)):
        target.copy(narrow)
    with pytest.raises(RuntimeError, match="^%s$" % (ERROR % -1)):
        narrow.copy(source)
    assert list(target) == ["changed", "", ""] and list(narrow) == ["n", ""]
    with pytest.raises(TypeError, match="Expected DastSuggestion for argument 'source' at position 0, got DastResult"):
        target.copy(other)


def test_blank_candidate_and_status_modes():
    r = DastResult(2)
    assert r.add_cands(1, 1) == 0
    c = r.get_alt_field(1, 0)
    assert [c.get_rep(), c.get_status(), c.get_num_hits(), c.get_quality()] == ["", 0, 0, 0]
    a, b = r.get_field_status(1), r.get_field_status(1)
    assert a.get_mode() == b.get_mode() == "-"
    with pytest.raises(TypeError, match="cannot create"):
        type(c)()
