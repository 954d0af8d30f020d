"""Helpers of the tests of bases and sessions: a small base built from rows."""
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
