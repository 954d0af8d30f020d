"""DastSession fields and combinations from Python: every field and
combination read back, a field's rescale, shape, weight, penalty and exact
matching tuned, and refused settings that leave the field searching as
before."""
import collections
import random
import sqlite3
import struct

import pytest

from qvzan.dast import CallMode, DareMultiQuery, DastBase, DastSession
from qvzan.tera import TeraMap

from dast_test_support import module_base

FIELDS = ["name", "street", "postcode"]
TARGET = ("Mayer", "Hauptstrasse", "80331")


def rows(count=200, seed=85):
    rnd = random.Random(seed)
    names = ["Schmidt", "Huber", "Wagner", "Becker", "Mayer", "Meyer", "Maier", "Koch"]
    streets = ["Bahnhofweg", "Lindenallee", "Gartenstrasse", "Hauptstrasse", "Bergweg"]
    out = [TARGET] + [("Mayer", "Hauptstrasse", "")] * 3  # three without postcode
    while len(out) < count:
        out.append((rnd.choice(names), rnd.choice(streets), "%05d" % rnd.randint(80000, 80040)))
    return out


base = module_base("session_fields_base", FIELDS, rows)


def session(b):
    """Three session fields; "road" is named apart from its base field."""
    s = DastSession(b)
    for name, field in (("name", "name"), ("road", "street"), ("postcode", "postcode")):
        assert s.add_session_field(name, field) == 0
    s.create_default_combination()
    return s


def test_unconfigured_session_has_no_fields(base):
    with DastSession(base["base"]) as s:
        assert s.get_field_names() == [] and s.get_combination_names() == []
        with pytest.raises(RuntimeError, match="Function returned no string"):
            s.get_field_name(0)
        with pytest.raises(RuntimeError, match="Function returned error code -1"):
            s.get_field_index("name")


def test_field_names_indexes_queries_and_modes(base):
    s = session(base["base"])
    names = s.get_field_names()
    assert names == ["name", "road", "postcode"]
    assert [s.get_field_index(s.get_field_name(i)) for i in range(len(names))] == [0, 1, 2]
    assert [s.get_field_query(i) for i in range(3)] == ["", "", ""]
    assert s.get_related_index("road") == 1 and s.get_build_index("street") == 1
    with pytest.raises(RuntimeError, match="Function returned error code -1"):
        s.get_build_index("road")
    s.search(["Mayer", "Hauptstrase", ""], [CallMode.APPROX, CallMode.APPROX, CallMode.EMPTY])
    assert (s.get_field_query(0), s.get_field_mode(0), s.get_field_mode(2)) == ("Mayer", "approx", "empty")
    for call, arg in ((s.get_field_name, 3), (s.get_field_query, -1), (s.get_field_mode, 3)):
        with pytest.raises(RuntimeError, match="Function returned no string"):
            call(arg)
    s.delete()


def test_field_settings_read_back(base):
    s = session(base["base"])
    data = base["rows"]
    props = s.get_field_properties("name")
    assert props & 0x100 and props & 0x800  # primary index, countable
    assert s.get_field_method("name") == s.get_field_method("road") != ""
    assert (s.get_field_rescale("name"), s.get_field_shape("name"), s.get_field_penalty("name")) == (
        190, "IDENTITY", 0)
    assert s.get_field_force_exact("name") == 0 and s.get_field_weight("road") == 100
    # The base's own count of different entries (its empty entry included).
    assert s.get_field_num_unique("name") == base["base"].get_field_num_unique(0) >= len({r[0] for r in data})
    assert s.get_field_rescale("nosuch") == -1  # handed on as a value
    for call, args in ((s.get_field_properties, ("nosuch",)), (s.get_field_penalty, ("nosuch",)),
                       (s.get_field_num_unique, ("nosuch",)), (s.get_free_search_rescale, ("road", "street")),
                       (s.get_field_weight, ("nosuch",))):
        with pytest.raises(RuntimeError, match="Function returned error code -1"):
            call(*args)
    for call, args in ((s.get_field_shape, ("nosuch",)), (s.get_free_search_shape, ("road", "name")),
                       (s.get_field_method, ("nosuch",)), (s.get_field_display, ("nosuch",))):
        with pytest.raises(RuntimeError, match="Function returned no string"):
            call(*args)
    with pytest.raises(RuntimeError, match="Function returned no object"):
        s.get_flex_config(0)
    s.delete()


def test_total_counts_disregard_the_context(base):
    s = session(base["base"])
    counts = collections.Counter(r[0] for r in base["rows"])
    for value in ("Mayer", "Koch", "Nobody"):
        assert s.get_total_count("name", value) == counts[value]
        assert s.get_total_count_by_idx(0, value) == counts[value]
    # The empty value is not indexed (the base leaves out "do_index_empty"):
    # it stays out of record lookups and counts no record, though three
    # records have no postcode.
    assert s.get_total_count("postcode", "") == 0
    for call, args in ((s.get_total_count, ("nosuch", "Mayer")), (s.get_total_count_by_idx, (7, "Mayer"))):
        with pytest.raises(RuntimeError, match="Function returned error code -1"):
            call(*args)
    s.delete()


def test_total_counts_around_a_deletion_set(base, tmp_path):
    """A deletion set narrows the context; the total counts stay those of the
    whole base (sqlite3 over the same rows)."""
    data = base["rows"]
    db = sqlite3.connect(":memory:")
    db.execute("CREATE TABLE t (name, street, postcode)")
    db.executemany("INSERT INTO t VALUES (?, ?, ?)", data)

    def sql(field, value):
        return db.execute("SELECT COUNT(*) FROM t WHERE %s = ?" % field, (value,)).fetchone()[0]

    cases = [("name", "Mayer"), ("road", "Bergweg"), ("postcode", "80331"), ("name", "Nobody")]
    column = {"name": "name", "road": "street", "postcode": "postcode"}
    s = session(base["base"])
    before = [s.get_total_count(f, v) for f, v in cases]
    assert before == [sql(column[f], v) for f, v in cases]
    # Every Mayer record deleted: records count from 1 in file order.
    gone = [i + 1 for i, r in enumerate(data) if r[0] == "Mayer"]
    path = tmp_path / "mayer.del.bin"
    path.write_bytes(struct.pack("<%dI" % (len(gone) + 2), len(gone), 0, *gone))
    assert s.load_delset(str(path)) == 0
    assert s.get_context_size() == len(data) - len(gone)
    assert [s.get_total_count(f, v) for f, v in cases] == before
    db.close()
    s.delete()


def test_control_fields_and_late_links(base):
    b = base["base"]
    s = DastSession(b)
    config = ("FIELDS\t{\n\tname\t{\n\t\tBUILD_FIELD\tname\n\t}\n\tpick\t{\n\t}\n}\n"
              "COMBINATIONS\t{\n\tc\t{\n\t\tFIXED_CONFIG\t{\n\t\t\tLOGIC\t(name)\n\t\t}\n\t}\n}\n")
    assert s.config_session(config) == 0
    for call in (lambda: s.get_total_count("pick", "Mayer"), lambda: s.get_total_count_by_idx(1, "Mayer")):
        with pytest.raises(RuntimeError, match="Function returned error code -2"):
            call()
    assert s.get_flexform_fields("pick") == [-1]  # no base field of its own
    assert s.get_field_properties("name") & 0x1000 == 0
    assert b.set_latelink_field("name", 1) == 0
    try:
        assert s.get_field_properties("name") & 0x1900 == 0x1900  # primary index, countable, late link
    finally:
        b.set_latelink_field("name", 0)
    assert s.get_field_properties("pick") & 0x1900 == 0
    s.delete()


def test_abstraction_of_a_base_that_has_one(tmp_path):
    rows = [("h%d" % (i // 3), "n%d" % i) for i in range(30)]
    path = tmp_path / "data.txt"
    path.write_text("".join("\t".join(r) + "\n" for r in rows), encoding="utf-8")
    with DastBase(["house", "name"], access_dir=str(tmp_path)) as b:
        assert b.assign("house", "advanced|optimized|none|original") == 0
        assert b.assign("name", "advanced|changing|full|original") == 0
        assert b.configure_term("name", TeraMap.get_debug_map()) >= 0
        assert b.make(str(path)) == 0 and b.make_all_access() == 0
        with DastSession(b) as s:
            assert s.add_session_field("house", "house") == 0 and s.add_session_field("name", "name") == 0
            s.create_default_combination()
            records = s.get_num_records()
            with pytest.raises(RuntimeError, match="Function returned error code -1"):
                s.set_abstraction(["name", "nosuch", None])  # none of them abstracts
            for names in ([], ["house"], ["house", "name", None]):
                assert s.set_abstraction(names) == 0
                assert s.get_num_records() == 10 + 1  # one record per house (record 0 is none)
                assert s.clear_abstraction() == 0 and s.get_num_records() == records


def test_combinations_and_their_weights(base):
    s = DastSession(base["base"])
    # "name" also searches the street field, with its own threshold.
    free = "\t\tFS_FIELDS\t{\n\t\t\tstreet\t{\n\t\t\t\tTHRESHOLD\t150\n\t\t\t\tSHAPE\tRESCALE\n\t\t\t}\n\t\t}\n"
    fields = "".join("\t%s\t{\n\t\tBUILD_FIELD\t%s\n%s\t}\n" % (f, f, free if f == "name" else "")
                     for f in FIELDS)
    combis = "".join("\t%s\t{\n\t\tFIXED_CONFIG\t{\n\t\t\tLOGIC\t%s\n\t\t}\n\t}\n" % (n, l)
                     for n, l in (("first", "(name&street)"), ("second", "(postcode)")))
    assert s.config_session("FIELDS\t{\n%s}\nCOMBINATIONS\t{\n%s}\n" % (fields, combis)) == 0
    assert s.get_combination_names() == ["first", "second"]
    weights = s.get_combination_field_weights("first")
    assert weights and all(isinstance(w, int) and w == 100 for w in weights)
    assert s.get_combination_field_weights("nosuch") is None
    assert (s.get_free_search_rescale("name", "street"), s.get_free_search_shape("name", "street")) == (
        150, "RESCALE")
    assert s.get_field_rescale("name") == 190
    assert s.get_flexform_fields("name") == [0, 1]  # its own base field, then the free-search one
    assert s.get_flexform_fields("street") == [1]
    with pytest.raises(RuntimeError, match="Function returned no list"):
        s.get_flexform_fields("nosuch")
    s.delete()


def messages(capfd):
    out = capfd.readouterr()
    return out.out + out.err


def ranked(result):
    return [(result.get_sugg(i).get_quality(), result.get_sugg(i).get_record_id())
            for i in range(result.get_num_suggs())]


QUERY = (["Mayer", "Hauptstrase", ""], [CallMode.APPROX, CallMode.APPROX, CallMode.EMPTY])


def test_shapes_and_refused_tables_keep_the_field_searching(base, capfd):
    s = session(base["base"])
    before = ranked(s.search(*QUERY))
    assert before
    for shape, name in (("rescale", "RESCALE"), ("", "IDENTITY")):
        assert s.set_field_shape("name", shape) == 0 and s.get_field_shape("name") == name
    capfd.readouterr()
    for shape, text in (("LINEAR", "Cannot instantiate rescale: Shape 'LINEAR' is unknown"),
                        ("CUSTOM", "Cannot instantiate custom rescale without rescale values")):
        with pytest.raises(RuntimeError, match="Function returned error code -1"):
            s.set_field_shape("name", shape)
        assert text in messages(capfd)
        assert s.get_field_shape("name") == "IDENTITY"
        assert ranked(s.search(*QUERY)) == before
    for value in (256, -1):
        with pytest.raises(RuntimeError, match="Function returned error code -1"):
            s.set_field_rescale("name", value)
    assert s.get_field_rescale("name") == 190
    assert s.set_field_rescale("name", 100) == 0 and s.get_field_rescale("name") == 100
    assert s.set_field_shape("name", "NOT") == 0 and s.get_field_shape("name") == "NOT"
    assert "is not monotonically increasing" in messages(capfd)
    s.delete()


def test_weights_penalties_default_values_and_exact_matching(base, capfd):
    s = session(base["base"])
    for weight in (256, -1):
        with pytest.raises(RuntimeError, match="Function returned error code -1"):
            s.set_field_weight("road", weight)
        assert s.get_field_weight("road") == 100
    assert s.set_field_weight("road", 0) == 0 and s.get_field_weight("road") == 0
    assert s.set_field_weight("road", 255) == 255 and s.get_field_weight("road") == 255
    assert s.get_field_weight("name") == 100
    assert s.set_field_penalty("name", 10) == 1 and s.get_field_penalty("name") == 10
    assert s.set_field_def_value("name", 200) == 1
    assert s.set_field_force_exact("name") == 0 and s.get_field_force_exact("name") == 1
    assert s.set_field_force_exact("name") == 0  # twice is harmless
    assert s.clear_field_force_exact("name") == 0 and s.get_field_force_exact("name") == 0
    for call, args in ((s.set_field_def_value, ("name", 256)), (s.set_field_def_value, ("name", -1)),
                       (s.set_free_search_rescale, ("road", "name", 100)),
                       (s.set_free_search_shape, ("road", "name", "RESCALE"))):
        with pytest.raises(RuntimeError, match="Function returned error code -1"):
            call(*args)
    capfd.readouterr()
    for call, args in ((s.set_field_rescale, ("nosuch", 100)), (s.set_field_shape, ("nosuch", "NOT")),
                       (s.set_field_weight, ("nosuch", 10)), (s.set_field_penalty, ("nosuch", 10)),
                       (s.set_field_def_value, ("nosuch", 10)), (s.set_field_force_exact, ("nosuch",)),
                       (s.clear_field_force_exact, ("nosuch",))):
        with pytest.raises(RuntimeError, match="Function returned error code -1"):
            call(*args)
    assert (s.get_field_penalty("name"), s.get_field_weight("road"), s.get_field_rescale("name")) == (10, 255, 190)
    s.delete()


def test_free_search_settings(base):
    s = DastSession(base["base"])
    free = "\t\tFS_FIELDS\t{\n\t\t\tstreet\t{\n\t\t\t\tTHRESHOLD\t150\n\t\t\t}\n\t\t}\n"
    fields = "".join("\t%s\t{\n\t\tBUILD_FIELD\t%s\n%s\t}\n" % (f, f, free if f == "name" else "")
                     for f in FIELDS)
    assert s.config_session("FIELDS\t{\n%s}\nCOMBINATIONS\t{\n\tc\t{\n\t\tFIXED_CONFIG\t{\n\t\t\tLOGIC\t"
                            "(name&street)\n\t\t}\n\t}\n}\n" % fields) == 0
    assert s.set_free_search_rescale("name", "street", 120) == 0
    assert s.set_free_search_shape("name", "street", "optional") == 0
    assert (s.get_free_search_rescale("name", "street"), s.get_free_search_shape("name", "street")) == (
        120, "OPTIONAL")
    with pytest.raises(RuntimeError, match="Function returned error code -1"):
        s.set_free_search_shape("name", "street", "LINEAR")
    with pytest.raises(RuntimeError, match="Function returned error code -1"):
        s.set_free_search_rescale("name", "street", 300)
    assert (s.get_free_search_rescale("name", "street"), s.get_free_search_shape("name", "street")) == (
        120, "OPTIONAL")
    assert s.get_field_rescale("name") == 190  # the field's own entry is apart
    s.delete()



def three_combinations(b):
    s = DastSession(b)
    fields = "".join("\t%s\t{\n\t\tBUILD_FIELD\t%s\n\t}\n" % (f, f) for f in FIELDS)
    combis = "".join("\t%s\t{\n\t\tMIN_CONF\t%d\n\t\tFIXED_CONFIG\t{\n\t\t\tLOGIC\t%s\n\t\t}\n\t}\n" % (n, m, l)
                     for n, m, l in (("first", 150, "(name&street)"), ("second", 170, "(name&postcode)")))
    assert s.config_session("FIELDS\t{\n%s}\nCOMBINATIONS\t{\n%s}\n" % (fields, combis)) == 0
    return s


def test_globals_and_per_field_lists(base):
    s = three_combinations(base["base"])
    assert s.set_globals("second", [200] * 3) == 0
    assert [s.get_field_weight(f) for f in FIELDS] == [200] * 3
    assert (s.get_min_conf(), s.get_max_dist(), s.get_num_suggs()) == (
        170, s.get_combination_max_dist("second"), s.get_combination_num_suggs("second"))
    assert s.set_globals("second", [50, -1, 60], min_value=180, num_suggs=7) == 0
    assert [s.get_field_weight(f) for f in FIELDS] == [50, 100, 60]  # -1: the combination's weight
    assert (s.get_min_conf(), s.get_num_suggs()) == (180, 7)
    with pytest.raises(RuntimeError, match="Function returned error code -1"):
        s.set_globals("nosuch", [200] * 3)
    assert s.get_logic() == "(name&street)"  # the first combination is active again
    for call, name in ((lambda l: s.set_globals("first", l), "weights"),
                       (lambda l: s.set_field_rescales(l), "rescales")):
        for wrong in ([1, 2], [1, 2, 3, 4]):
            with pytest.raises(ValueError, match="Expected 3 entries in '%s', got %d" % (name, len(wrong))):
                call([100] * len(wrong))
    assert s.set_field_rescales([100, 120, 140]) == 0
    assert [s.get_field_rescale(f) for f in FIELDS] == [100, 120, 140]
    with pytest.raises(TypeError, match="Expected int at index 1 of argument 'rescales'"):
        s.set_field_rescales([1, "x", 3])
    s.delete()


def test_deselect_abstraction_and_flexform_fields(base):
    s = three_combinations(base["base"])
    assert s.deselect([]) == 0 and s.deselect(["name", "street"]) == 0
    with pytest.raises(RuntimeError, match="Function returned error code -1"):
        s.deselect(["name", "nosuch"])
    with pytest.raises(ValueError, match="At most 255 names"):
        s.set_abstraction(["name"] * 256)
    with pytest.raises(RuntimeError, match="Function returned error code -1"):
        s.set_abstraction([])  # no field of the base takes part in an abstraction
    s.delete()


def test_flexform_fields_add_base_fields(base, capfd):
    s = session(base["base"])
    capfd.readouterr()
    # Refused without a change: an empty list, a name no base field has (the
    # names before it not kept), a session field's name, an unknown field.
    for field, names, check in (("name", [], None),
                                ("name", ["street", "nosuch"], "bfid = base->get_field_index(fs_fields[i])"),
                                ("name", ["street", None], "bfid = base->get_field_index(fs_fields[i])"),
                                ("name", ["road"], "bfid = base->get_field_index(fs_fields[i])"),
                                ("nosuch", ["street"], "field = sesConfig.get_session_field(field_name)")):
        with pytest.raises(RuntimeError, match="Function returned error code -1"):
            s.set_flexform_fields(field, names)
        if check:
            assert check in messages(capfd)
    assert s.get_flexform_fields("name") == [0]
    with pytest.raises(RuntimeError, match="Function returned error code -1"):
        s.get_free_search_rescale("name", "street")

    assert s.set_flexform_fields("name", ["street", "postcode"]) == 2
    with pytest.raises(RuntimeError, match="Function returned error code -1"):
        s.set_flexform_fields("name", ["street"])  # set before
    assert s.get_flexform_fields("name") == [0, 1, 2]
    assert s.get_free_search_rescale("name", "postcode") == 190
    assert s.set_free_search_rescale("name", "street", 150) == 0
    s.delete()


def counts(data, field, where):
    """The records per value of column field under the conditions where."""
    db = sqlite3.connect(":memory:")
    db.execute("CREATE TABLE t (name, street, postcode)")
    db.executemany("INSERT INTO t VALUES (?, ?, ?)", data)
    cond = " AND ".join("%s = ?" % c for c in where) or "1"
    rows = db.execute("SELECT %s, COUNT(*) FROM t WHERE %s GROUP BY %s" % (field, cond, field),
                      list(where.values())).fetchall()
    db.close()
    return dict(rows)


def facets(r, field):
    return [(c.get_rep(), c.get_num_hits())
            for c in (r.get_alt_field(field, k) for k in range(r.get_num_alts_field(field)))]


def multi_query(queries, modes):
    q = DareMultiQuery(len(queries))
    for i, (text, mode) in enumerate(zip(queries, modes)):
        q.set_query(i, text)
        q.set_mode(i, mode)
    return q


def test_cross_count_matches_group_by(base):
    data = base["rows"]
    s = three_combinations(base["base"])
    q = multi_query(["Mayer", "Hauptstrasse", ""], [CallMode.EXACT, CallMode.EXACT, CallMode.EMPTY])
    r = s.cross_count(q, [0, 0, 0], [0, 0, 0])
    assert dict(facets(r, 0)) == counts(data, "name", {"street": "Hauptstrasse"})
    assert dict(facets(r, 1)) == counts(data, "street", {"name": "Mayer"})
    assert facets(r, 2) == []
    by_count = [n for _, n in facets(s.cross_count(q, [1, 0, 0], [0, 0, 0]), 0)]
    assert by_count == sorted(by_count, reverse=True) and len(by_count) > 1
    ascending = [n for _, n in facets(s.cross_count(q, [1, 0, 0], [1, 0, 0]), 0)]
    assert ascending == sorted(by_count)
    # The postcode counted too: its empty value is "-BLANK-" unless no_blank.
    q3 = multi_query(["Mayer", "Hauptstrasse", ""], [CallMode.EXACT, CallMode.EXACT, CallMode.COMPLETE])
    with_blank = dict(facets(s.cross_count(q3, [0] * 3, [0] * 3), 2))
    assert with_blank.pop("-BLANK-") == 3
    assert dict(facets(s.cross_count(q3, [0] * 3, [0] * 3, no_blank=1), 2)) == with_blank
    for wrong in ([0, 0], [0, 0, 0, 0]):
        with pytest.raises(ValueError, match="Expected 3 entries in 'freq_sort', got %d" % len(wrong)):
            s.cross_count(q, wrong, [0, 0, 0])
    with pytest.raises(ValueError, match="Expected 3 entries in 'reverse', got 2"):
        s.cross_count(q, [0, 0, 0], [0, 0])
    r.delete()
    s.delete()


def test_cross_count_of_nothing_changes_no_query(base):
    s = three_combinations(base["base"])
    s.search(["Mayer", "Hauptstrase", ""], [CallMode.APPROX, CallMode.APPROX, CallMode.EMPTY])
    before = [(s.get_field_query(i), s.get_field_mode(i)) for i in range(3)]
    q = multi_query(["Koch", "Bergweg", "80001"], [CallMode.EMPTY] * 3)
    r = s.cross_count(q, [0, 0, 0], [0, 0, 0])
    assert [facets(r, i) for i in range(3)] == [[], [], []]
    assert [(s.get_field_query(i), s.get_field_mode(i)) for i in range(3)] == before
    s.delete()



def test_instant_diff_needs_an_instant_base(base):
    s = session(base["base"])
    for apply in (s.apply_instant_diff, s.apply_instant_diff_snapshotted):
        with pytest.raises(RuntimeError, match="Function returned error code -1"):
            apply(["Neu", "Weg", "80999"])
        with pytest.raises(ValueError, match="Expected 3 entries in 'field_strs', got 2"):
            apply(["Neu", "Weg"], block_id=2)
    assert s.get_total_count("name", "Neu") == 0
    s.delete()


def test_cross_count_without_a_combination(base):
    s = DastSession(base["base"])
    assert s.add_session_field("name", "name") == 0 and s.add_session_field("street", "street") == 0
    q = multi_query(["", "Hauptstrasse"], [CallMode.COMPLETE, CallMode.EXACT])
    r = s.cross_count(q, [0, 0], [0, 0])
    assert dict(facets(r, 0)) == counts(base["rows"], "name", {"street": "Hauptstrasse"})
    s.delete()
