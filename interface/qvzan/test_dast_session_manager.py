"""DastSessionManager from Python: templates configured and added, listed in
byte order with the first added as default, live sessions created, found and
destroyed by id, and the borrowed views (sessions and bases) going stale
when the manager destroys what they show."""
import gc

import pytest

from qvzan.dast import CallMode, DastBase, DastSession, DastSessionManager

from dast_test_support import build_base

FIELDS = ["name", "street"]
DATA = [("Mayer", "Hauptstrasse"), ("Meyer", "Hauptstrasse"), ("Huber", "Bahnhofweg"),
        ("Wagner", "Lindenallee"), ("Mayer", "Bahnhofweg")] * 8
CONFIG = ("FIELDS\t{\n" + "".join("\t%s\t{\n\t\tBUILD_FIELD\t%s\n\t}\n" % (f, f) for f in FIELDS)
          + "}\nCOMBINATIONS\t{\n\tboth\t{\n\t\tFIXED_CONFIG\t{\n\t\t\tLOGIC\t(name&street)\n\t\t}\n\t}\n}\n")

ONE_FIELD = ("FIELDS\t{\n\tname\t{\n\t\tBUILD_FIELD\tname\n\t}\n}\n"
             "COMBINATIONS\t{\n\tone\t{\n\t\tFIXED_CONFIG\t{\n\t\t\tLOGIC\t(name)\n\t\t}\n\t}\n}\n")


@pytest.fixture(scope="module")
def base(tmp_path_factory):
    d = tmp_path_factory.mktemp("manager_base")
    b = build_base(d, FIELDS, DATA)
    yield b
    b.delete()


def owned_session(b):
    s = DastSession(b)
    assert s.config_session(CONFIG) == 0
    return s


def test_templates(base):
    with DastSessionManager() as m:
        assert m.get_template_names() == []
        assert m.create_session("", 0) == -1
        with pytest.raises(RuntimeError, match="No session configuration given"):
            m.configure_template(base, "x", None)
        assert m.get_template_names() == []
        assert m.configure_template(base, "zeta", CONFIG) == 1
        assert m.get_base("anything") is not None  # one template: its base for any name
        assert m.configure_template(base, "mid", ONE_FIELD) == 2
        assert m.configure_template(base, "alpha", ONE_FIELD) == 3
        with pytest.raises(RuntimeError, match="Function returned error code -1"):
            m.configure_template(base, "mid", CONFIG)
        assert m.configure_template(base, "mid", CONFIG, force=True) == 3
        assert m.get_template_names() == ["alpha", "mid", "zeta"]
        assert m.get_base("nosuch") is None and m.get_base("alpha").get_num_records() == base.get_num_records()
        assert m.create_session("nosuch", 0) == -2
        a, b = m.create_session("default", 0), m.create_session("alpha", 1)
        assert a > 0 and b > 0 and a != b
        assert m.get_session(a).get_num_fields() == 2  # "default": zeta, the first added
        assert m.get_session(b).get_num_fields() == 1
        assert m.destroy_session(a) == 0 and m.destroy_session(a) == -1
        assert m.get_session(a) is None
        assert m.clean_all_templates() == 0 and m.get_template_names() == []
        assert m.get_session(b).get_num_fields() == 1  # live sessions stay


def test_borrowed_views_go_stale(base):
    m = DastSessionManager(30)
    m.configure_template(base, "t", CONFIG)
    first, second = m.create_session("t", 0), m.create_session("t", 0)
    s = m.get_session(first)
    r = s.search(["Mayer", "Hauptstrase"], [CallMode.APPROX] * 2)
    assert r.get_num_suggs() > 0
    r.delete()
    old_base = m.get_base("t")
    assert m.destroy_session(first) == 0
    with pytest.raises(RuntimeError, match="Stale DastSession object"):
        s.get_num_fields()
    later = m.get_session(second)
    assert later.get_num_fields() == 2
    m.delete()
    for view in (later, old_base):
        with pytest.raises(RuntimeError, match="Stale"):
            view.get_num_records()
    assert base.get_num_records() == len(DATA) + 1  # the base outlives the manager (record 0 is none)


def test_destroying_one_session_leaves_the_views_of_the_others(base):
    m = DastSessionManager()
    m.configure_template(base, "t", CONFIG)
    ids = [m.create_session("t", 0) for _ in range(3)]
    views = [m.get_session(i) for i in ids]
    again = m.get_session(ids[2])  # a second view of one session
    old_base = m.get_base("t")
    assert m.destroy_session(ids[0]) == 0
    with pytest.raises(RuntimeError, match="Stale DastSession object"):
        views[0].get_num_fields()
    assert views[1].get_num_fields() == again.get_num_fields() == 2
    assert old_base.get_num_records() == base.get_num_records()  # the template's base stays
    # Given as an argument the view is checked the same way: valid, borrowed.
    with pytest.raises(ValueError, match="Cannot take over a borrowed DastSession object"):
        m.add_template("x", views[1])
    # A new session (maybe at the destroyed one's address) is not the old one.
    later = m.create_session("t", 0)
    with pytest.raises(RuntimeError, match="Stale DastSession object"):
        views[0].get_num_fields()
    assert m.destroy_session(ids[2]) == 0
    for view in (views[2], again):
        with pytest.raises(RuntimeError, match="Stale DastSession object"):
            view.get_num_fields()
    # Templates replaced or dropped: their base views go, the live sessions' views stay.
    assert m.configure_template(base, "t", CONFIG, force=True) == 1
    with pytest.raises(RuntimeError, match="Stale DastBase object"):
        old_base.get_num_records()
    old_base = m.get_base("t")
    assert m.clean_all_templates() == 0
    with pytest.raises(RuntimeError, match="Stale DastBase object"):
        old_base.get_num_records()
    assert views[1].get_num_fields() == m.get_session(later).get_num_fields() == 2
    m.delete()
    with pytest.raises(RuntimeError, match="Stale DastSession object"):
        views[1].get_num_fields()


def test_add_template_takes_only_owned_sessions(base):
    m = DastSessionManager()
    s = owned_session(base)
    assert m.add_template("own", s) == 1
    with pytest.raises(ValueError, match="Invalid DastSession object"):
        s.get_num_fields()
    with pytest.raises(ValueError, match="Invalid DastSession object"):
        m.add_template("again", s)
    del s
    gc.collect()
    live = m.create_session("own", 0)
    assert live > 0 and m.get_session(live).get_num_fields() == 2
    with pytest.raises(ValueError, match="Cannot take over a borrowed DastSession object"):
        m.add_template("borrowed", m.get_session(live))
    keep = owned_session(base)
    with pytest.raises(RuntimeError, match="Function returned error code -1"):
        m.add_template("own", keep)
    assert keep.get_num_fields() == 2  # refused: the object still owns its session
    assert m.add_template("own", keep, force=True) == 1
    assert m.get_template_names() == ["own"]
    m.delete()
    assert m.delete() is None


def test_two_threads_search_managed_sessions(base):
    import threading
    m = DastSessionManager()
    m.configure_template(base, "t", CONFIG)
    queries = [["Mayer", "Hauptstrase"], ["Hubr", "Bahnhofweg"]]
    ids = [m.create_session("t", 0) for _ in queries]

    def ranks(s, q):
        r = s.search(q, [CallMode.APPROX] * 2)
        out = [(r.get_sugg(i).get_quality(), r.get_sugg(i).get_record_id()) for i in range(r.get_num_suggs())]
        r.delete()
        return out

    expected = [ranks(m.get_session(i), q) for i, q in zip(ids, queries)]
    got = [None, None]
    views = [m.get_session(i) for i in ids]

    def work(k):
        got[k] = [ranks(views[k], queries[k]) for _ in range(5)]

    threads = [threading.Thread(target=work, args=(k,)) for k in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert got == [[e] * 5 for e in expected]
    # destroy_session waits for a search running on another thread; later
    # calls on that view meet the stale session, never a destroyed one.
    outcome = []

    def keep_searching():
        try:
            for _ in range(200):
                ranks(views[0], queries[0])
        except RuntimeError as e:
            outcome.append(str(e))

    t = threading.Thread(target=keep_searching)
    t.start()
    assert m.destroy_session(ids[0]) == 0
    t.join()
    assert outcome in ([], ["Stale DastSession object"])
    # The other session's view stays valid, as does a new view of it.
    assert ranks(views[1], queries[1]) == expected[1]
    assert ranks(m.get_session(ids[1]), queries[1]) == expected[1]
    old = m.get_base("t")
    assert m.clean_all_templates() == 0
    with pytest.raises(RuntimeError, match="Stale DastBase object"):
        old.get_num_records()
    assert m.get_base("t") is None
    m.delete()
