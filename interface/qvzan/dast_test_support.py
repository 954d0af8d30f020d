"""Helpers of the tests of bases and sessions: a small base built from rows."""
import pytest

from qvzan.dast import DastBase
from qvzan.tera import TeraMap


def build_base(directory, fields, rows):
    """A base over fields made from rows (tuples of texts), written tab-separated
    to directory/data.txt: every field indexed in full with the debug map, all
    access files made."""
    path = directory / "data.txt"
    path.write_text("".join("\t".join(r) + "\n" for r in rows), encoding="utf-8")
    b = DastBase(fields, access_dir=str(directory))
    for f in fields:
        assert b.assign(f, "advanced|changing|full|original") == 0
        b.configure_term(f, TeraMap.get_debug_map())
    assert b.make(str(path)) == 0
    assert b.make_all_access() == 0
    return b


def module_base(folder, fields, rows):
    """A module fixture: {"base": a base over fields made by build_base from
    rows() in a folder of its own, "rows": those rows}; the base is deleted
    after the module."""

    @pytest.fixture(scope="module")
    def base(tmp_path_factory):
        data = rows()
        b = build_base(tmp_path_factory.mktemp(folder), fields, data)
        yield {"base": b, "rows": data}
        b.delete()

    return base
