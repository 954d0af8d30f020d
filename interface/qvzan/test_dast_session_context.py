"""DastSession's context work from Python: fields selected and released,
values counted within the context (checked against sqlite3 over the same
rows), the context deduplicated and widened, several fields selected or set
at once, sort keys and the session timer."""
import math
import random
import sqlite3

import pytest

from qvzan.dast import CallMode, DareMultiQuery, DastBase, DastSession
from qvzan.tera import TeraMap

from dast_test_support import build_base

FIELDS = ["name", "street", "postcode"]
ALL = dict(min_value=0, max_alt=10000, max_dist=255)  # every counted value


def rows(count=240, seed=86):
    rnd = random.Random(seed)
    names = ["Schmidt", "Huber", "Wagner", "Becker", "Keller", "Vogel", "Lang", "Roth", "Mayer"]
    streets = ["Bahnhofweg", "Lindenallee", "Gartenstrasse", "Kirchplatz", "Hauptstrasse", ""]
    return [(rnd.choice(names), rnd.choice(streets), "%05d" % rnd.randint(10000, 10040)) for _ in range(count)]


@pytest.fixture(scope="module")
def base(tmp_path_factory):
    d = tmp_path_factory.mktemp("context_base")
    data = rows()
    b = build_base(d, FIELDS, data)
    db = sqlite3.connect(":memory:")
    db.execute("CREATE TABLE t (name TEXT, street TEXT, postcode TEXT)")
    db.executemany("INSERT INTO t VALUES (?, ?, ?)", data)
    yield {"base": b, "db": db}
    b.delete()
    db.close()


@pytest.fixture
def session(base):
    s = DastSession(base["base"])
    for f in FIELDS:
        assert s.add_session_field(f, f) == 0
    s.create_default_combination()
    yield s
    s.delete()


def counted(r, field):
    i = FIELDS.index(field)
    return [(r.get_alt_field(i, k).get_rep(), r.get_alt_field(i, k).get_num_hits())
            for k in range(r.get_num_alts_field(i))]


def sql_counts(db, field, where="1"):
    got = db.execute("SELECT %s, COUNT(*) FROM t WHERE %s GROUP BY %s" % (field, where, field)).fetchall()
    return sorted((v if v else "-BLANK-", n) for v, n in got)


def test_count_matches_group_by(base, session):
    db = base["db"]
    for field in FIELDS:
        assert sorted(counted(session.count(field, "", CallMode.EMPTY, **ALL), field)) == sql_counts(db, field)
    by_freq = counted(session.count("street", "", CallMode.EMPTY, freq_sort=True, **ALL), "street")
    assert [n for _, n in by_freq] == sorted((n for _, n in by_freq), reverse=True)
    # After narrowing on another field the counts are those of the context.
    assert session.update("name", "Mayer", CallMode.EXACT) == 0
    assert session.select("name") == 0
    where = "name = 'Mayer'"
    assert session.get_context_size() == db.execute("SELECT COUNT(*) FROM t WHERE " + where).fetchone()[0]
    assert sorted(counted(session.count("street", "", CallMode.EMPTY, **ALL), "street")) == \
        sql_counts(db, "street", where)
    assert session.deselect(["name"]) == 0
    assert session.get_context_size() == session.get_num_records() - 1


def test_count_modes_and_failures(session):
    plain = counted(session.count("name", "Mayr", 4, **ALL), "name")
    member = counted(session.count("name", "Mayr", CallMode.APPROX, **ALL), "name")
    assert plain == member and plain
    assert session.count("name", "", CallMode.EMPTY, relation="AVG").get_num_alts_field(0) > 0
    for call in (lambda: session.count("name", "", CallMode.EMPTY, relation="AVG", rel_field="postcode"),
                 lambda: session.count("nosuch", "", CallMode.EMPTY),
                 lambda: session.count("name", "", CallMode.EMPTY, rel_field="nosuch")):
        with pytest.raises(RuntimeError, match="Function returned no object"):
            call()
    with pytest.raises(TypeError, match="Expected CallMode for argument 'mode' at position 2, got str"):
        session.count("name", "", "4")
    with pytest.raises(RuntimeError, match="Function returned error code -1"):
        session.select("nosuch")


def test_dedup_and_widen_context(base, session):
    db = base["db"]
    assert session.update("street", "Hauptstrasse", CallMode.EXACT) == 0
    assert session.select("street") == 0
    where = "street = 'Hauptstrasse'"
    assert session.dedup_context("name") == 0
    assert session.get_context_size() == \
        db.execute("SELECT COUNT(DISTINCT name) FROM t WHERE " + where).fetchone()[0]
    assert session.widen_context("name") == 0
    names = "SELECT name FROM t WHERE " + where
    assert session.get_context_size() == \
        db.execute("SELECT COUNT(*) FROM t WHERE name IN (%s)" % names).fetchone()[0]
    for call in (lambda: session.dedup_context("nosuch"), lambda: session.widen_context("nosuch"),
                 lambda: session.dedup_context("name", save_field="nosuch")):
        with pytest.raises(RuntimeError, match="Function returned error code -1"):
            call()
    assert session.clear("street") == 0 and session.clear_all() == 0
    assert session.get_context_size() == session.get_num_records() - 1
    for call in (lambda: session.dedup_context("name", "street"),
                 lambda: session.dedup_context("name", save_field=3)):
        with pytest.raises(TypeError):  # save_field is keyword-only, a str
            call()


def test_clear_context_releases_the_selections(base, session):
    assert session.clear_context() == 0
    assert session.update("name", "Mayer", CallMode.EXACT) == 0
    assert session.select("name") == 0
    assert session.get_context_size() == base["db"].execute(
        "SELECT COUNT(*) FROM t WHERE name = 'Mayer'").fetchone()[0]
    assert session.clear_context() == 2
    assert session.get_context_size() == session.get_num_records() - 1
    assert session.clear_context() == 0
    assert session.get_field_query(0) == "Mayer"  # the query stays; only the context goes


def test_multi_select_and_synchronize(base, session, capfd):
    q = DareMultiQuery(len(FIELDS))
    q.set_query(0, "Mayer")
    q.set_mode(0, CallMode.EXACT)
    assert session.multi_select(q) == 0
    assert session.get_context_size() == base["db"].execute(
        "SELECT COUNT(*) FROM t WHERE name = 'Mayer'").fetchone()[0]
    with pytest.raises(RuntimeError, match="Function returned error code -1"):
        session.multi_select(DareMultiQuery(len(FIELDS) + 1))
    assert "Wrong number of fields specified to select record." in "".join(capfd.readouterr())
    short = DareMultiQuery(1)
    short.set_query(0, "Huber")
    short.set_mode(0, CallMode.APPROX)
    assert session.synchronize_fields(short) == 0
    # The first field gets the query, the others mode NOOP (" ") and no query.
    assert session.get_summary() == "?H****. . "
    with pytest.raises(TypeError):
        session.synchronize_fields(None)


def test_context_sort_keys(session):
    assert session.add_context_sort_key("-name") == 1
    assert session.add_context_sort_key("name", sort_abstr="min") == 1
    assert session.add_context_sort_key("street", sort_abstr="MAX") == 2
    assert session.clear_context_sort_key() == 0


def test_timer(session):
    assert session.is_timer_running() == 0 and type(session.is_timer_running()) is int

    def limits(level):
        session.reset_timer(level)
        return session.get_remaining_time() // 100, session.get_usable_time() // 100

    assert limits(9) == limits(10) == limits(100)
    assert limits(-5) == limits(0)
    assert session.is_timer_running() == 1
    session.reset_timer(9)
    remaining = session.get_remaining_time()
    session.limit_time(50)
    assert abs(session.get_usable_time() - remaining / 2) <= remaining * 0.05 + 50
    session.limit_time(150)
    assert abs(session.get_usable_time() - session.get_remaining_time()) <= 50
    for bad in (float("nan"), math.inf, -math.inf):
        with pytest.raises(ValueError):
            session.limit_time(bad)
    with pytest.raises(TypeError, match="Expected number for argument 'percent' at position 0"):
        session.limit_time("50")
    assert session.get_usable_time() >= 0 and session.get_remaining_time() >= 0


def test_count_on_a_field_that_cannot_count(tmp_path, capfd):
    path = tmp_path / "data.txt"
    path.write_text("Mayer\tBerlin\nHuber\tBonn\n", encoding="utf-8")
    with DastBase(["name", "city"], access_dir=str(tmp_path)) as b:
        assert b.assign("name", "advanced|changing|full|original") == 0
        assert b.assign("city", "basic|changing|full|original") == 0
        for f in ("name", "city"):
            b.configure_term(f, TeraMap.get_debug_map())
        assert b.make(str(path)) == 0 and b.make_all_access() == 0
        with DastSession(b) as s:
            s.add_session_field("name", "name")
            s.add_session_field("city", "city")
            s.create_default_combination()
            capfd.readouterr()
            assert s.count("city", "", CallMode.EMPTY).get_num_alts_field(1) == 0
            assert "Trying to count on non-countable field 'city'." in capfd.readouterr().err
            with pytest.raises(RuntimeError, match="Function returned error code -1"):
                s.dedup_context("city")


def test_count_with_a_relation_matches_sql(tmp_path):
    """A relation counts the values of a related numeric field per value: SUM,
    MIN and MAX fold them, DEDUP counts each related value once (the rows
    are in related-value order, so equal values arrive together)."""
    rnd = random.Random(860)
    rows = sorted(((rnd.choice(["Huber", "Mayer", "Vogel", "Roth"]), str(rnd.randint(1, 40)))
                   for _ in range(120)), key=lambda r: int(r[1]))
    path = tmp_path / "data.txt"
    path.write_text("".join("%s\t%s\n" % r for r in rows), encoding="utf-8")
    db = sqlite3.connect(":memory:")
    db.execute("CREATE TABLE t (name TEXT, amount INTEGER)")
    db.executemany("INSERT INTO t VALUES (?, ?)", [(n, int(a)) for n, a in rows])
    with DastBase(["name", "amount"], access_dir=str(tmp_path)) as b:
        assert b.assign("name", "advanced|changing|full|original") == 0
        assert b.configure_term("name", TeraMap.get_debug_map()) == 0
        assert b.assign("amount", "advanced|changing|full|numeric") == 0
        assert b.configure_integer("amount") == 1
        assert b.make(str(path)) == 0 and b.make_all_access() == 0
        with DastSession(b) as s:
            assert s.add_session_field("name", "name") == 0 and s.add_session_field("amount", "amount") == 0
            s.create_default_combination()
            for relation, sql in (("SUM", "SUM(amount)"), ("MIN", "MIN(amount)"), ("MAX", "MAX(amount)"),
                                  ("DEDUP", "COUNT(DISTINCT amount)")):
                r = s.count("name", "", CallMode.EMPTY, relation=relation, rel_field="amount", **ALL)
                got = sorted((r.get_alt_field(0, k).get_rep(), r.get_alt_field(0, k).get_num_hits())
                             for k in range(r.get_num_alts_field(0)))
                want = db.execute("SELECT name, %s FROM t GROUP BY name ORDER BY name" % sql).fetchall()
                assert got == want, relation
                r.delete()
    db.close()
