"""dast.DastResult: a new result, its readers, the editing operations
(adding, combining, sorting, pruning, moving) checked against plain Python
references, and the views of its parts going stale with the edits that move
their slots."""
import itertools
import random
from collections import Counter

import pytest

from qvzan.dast import DastCandidate, DastResult, DastStatus, DastSuggestion

ERROR = "Function returned error code %d"


def fill(num_fields, rows=(), cands=None):
    """A result with one suggestion per (strings, quality) row and, per field,
    candidates given as (rep, quality, status, hits)."""
    r = DastResult(num_fields)
    if rows:
        r.add_suggs(len(rows))
    for i, (strings, quality) in enumerate(rows):
        s = r.get_sugg(i)
        for f, text in enumerate(strings):
            if text is not None:
                s.set_rep(f, text)
        s.set_quality(quality)
    for field, entries in (cands or {}).items():
        first = r.add_cands(field, len(entries))
        for k, (rep, quality, status, hits) in enumerate(entries):
            c = r.get_alt_field(field, first + k)
            r.set_rep(c, rep)
            r.set_quality(c, quality)
            c.set_status(status)
            c.set_num_hits(hits)
    return r


def rows_of(r):
    return [(list(s), s.get_quality()) for s in r]


def cands_of(r, field):
    return [(c.get_rep(), c.get_quality(), c.get_status(), c.get_num_hits())
            for c in (r.get_alt_field(field, k) for k in range(r.get_num_alts_field(field)))]


def raises_code(code, call):
    with pytest.raises(RuntimeError, match="^%s$" % (ERROR % code)):
        call()


@pytest.fixture
def three():
    """3 fields; suggestions s0, s1, s2 (qualities 90, 80, 70); field 0 holds
    candidates X (3 hits) and Y (1 hit)."""
    r = fill(3, [(["s%d" % i, "b%d" % i, ""], 90 - 10 * i) for i in range(3)],
             {0: [("X", 200, 4, 3), ("Y", 100, 4, 1)]})
    yield r
    r.delete()


def test_new_result():
    r = DastResult(3)
    assert [r.get_num_fields(), r.get_num_suggs(), r.get_num_alts(), r.get_curr_field(), r.get_size_context(),
            r.can_undo(), r.can_redo(), r.get_category(), r.get_max_suggs()] == [3, 0, 0, 0, -1, 1, 1, 0, 0]
    assert r.get_reason() == "ALL_OK" and r.get_rule() is None
    assert len(r) == 0 and list(r) == []
    status = r.get_field_status(0)
    assert isinstance(status, DastStatus)
    assert [status.get_field_name(), status.get_string(), status.get_status(), status.num_records(),
            status.get_mode(), status.best_cand(), status.get_weight()] == [None, None, 0, 0, "-", 0, 1]
    assert r.get_sugg(0) is None and r.get_alt(0) is None
    for call in (lambda: r.get_field_status(3), lambda: r.get_field_status(-1), lambda: r.get_alt_field(0, 0)):
        with pytest.raises(RuntimeError, match="^Function returned no object$"):
            call()
    assert r.get_num_alts_field(-1) == 0 and r.get_num_alts_field(3) == 0
    assert DastResult(0).get_num_fields() == 0 and DastResult(255).get_num_fields() == 255


def test_initialiser_refusals(capsys):
    for n in (256, -1, 2**31 - 1):
        with pytest.raises(ValueError, match=r"^Number of fields out of range: %d \(0 to 255\)$" % n):
            DastResult(n)
    with pytest.raises(TypeError, match="Expected int for argument 'num_fields'"):
        DastResult("3")
    with pytest.raises(TypeError, match="^help requested$"):
        DastResult("?")
    assert capsys.readouterr().out.split("\n")[:3] == [
        "DastResult", "Creates a new search result structure for multi-field queries.",
        "0. num_fields (int)  Number of query fields"]
    r = DastResult(2)
    with pytest.raises(TypeError, match="already initialised"):
        r.__init__(4)
    assert r.get_num_fields() == 2
    with pytest.raises(TypeError, match="cannot create"):
        DastSuggestion()


def test_usage_texts(three):
    assert three.add_suggs("?") == ("DastResult.add_suggs\nAdds empty suggestion slots.\n"
                                    "0. num (int)  Number of suggestions to add\n"
                                    "1. position (int, default: -1)  Insert position (-1 = append at end)")
    assert three.concat("?").split("\n")[1:] == [
        "Appends the candidates and suggestions of another result to this result.", "The other result is deleted.",
        "0. other (DastResult)  Result to concatenate and delete (will be detached from Python object)"]
    assert three.set_rep("?").endswith("0. cand (DastCandidate)  Candidate to modify\n"
                                       "1. new_rep (str)  New string representation")
    assert DastSuggestion.copy.__doc__.endswith("0. source (DastSuggestion)  Source suggestion to copy from")
    assert DastStatus.get_mode.__doc__ == ("DastStatus.get_mode\n"
                                           "Returns the search mode as a single-character string.")


def test_labels_and_context():
    r = DastResult(2)
    assert r.set_size_context(42) == 0 and r.get_size_context() == 42
    assert r.set_size_context(-7) == 0 and r.get_size_context() == -7
    assert r.set_rule("") == 0 and r.get_rule() == ""
    assert r.set_rule("strict") == 0 and r.get_rule() == "strict"
    assert r.set_reason("NO_MATCH") == 0 and r.get_reason() == "NO_MATCH"
    assert r.set_category(5) == 0 and r.get_category() == 5
    assert r.set_category(-3) == 0
    raises_code(-3, r.get_category)


def test_sequence_of_suggestions(three):
    assert len(three) == 3
    assert [s[0] for s in three] == ["s0", "s1", "s2"]
    assert three[-1][0] == "s2" and three[0][1] == "b0"
    # Beyond 32 bits too, as a list answers: no OverflowError from a subscript.
    for index in (3, -4, 2**31, 2**70, -2**70):
        with pytest.raises(IndexError, match="^DastResult index out of range$"):
            three[index]
    s = three[1]
    assert isinstance(s, DastSuggestion) and len(s) == 3
    assert list(s) == ["s1", "b1", ""] and s[-3] == "s1"
    for index in (3, 2**70):
        with pytest.raises(IndexError, match="^DastSuggestion index out of range$"):
            s[index]


@pytest.mark.parametrize("num, position, count, layout", [
    (2, -1, 5, ["s0", "s1", "s2", "", ""]),
    (2, 1, 5, ["s0", "", "", "s1", "s2"]),
    (1, 5, 6, ["s0", "s1", "s2", "", "", ""]),
    (0, -1, 3, ["s0", "s1", "s2"]),
    (1, 0, 4, ["", "s0", "s1", "s2"]),
])
def test_add_suggs(three, num, position, count, layout):
    assert three.add_suggs(num, position=position) == count
    assert [s[0] for s in three] == layout
    blank = three[layout.index("")] if "" in layout else None
    if blank is not None:
        assert [list(blank), blank.get_quality(), blank.get_record_id()] == [["", "", ""], 0, 0]


def test_add_cands(three):
    assert three.add_cands(0, 3) == 2
    assert three.get_num_alts_field(0) == 5 and three.get_num_alts() == 5
    assert cands_of(three, 0)[2:] == [("", 0, 0, 0)] * 3
    assert three.add_focus_cands(1) == 5 and three.get_num_alts() == 6
    assert three.add_cands(2, 1) == 0 and three.get_num_alts_field(2) == 1
    raises_code(-1, lambda: three.add_cands(3, 1))
    raises_code(-1, lambda: three.add_cands(0, -1))
    assert three.add_focus_cands(-1) == -1 and three.get_num_alts() == 6
    # More blank candidates than the machine holds: refused, saying why, the field unchanged.
    with pytest.raises(RuntimeError, match="blank candidates: .* exceed the machine's"):
        three.add_cands(0, 2**31 - 1)
    assert three.get_num_alts_field(0) == 6


def test_refused_edits_change_nothing(three):
    before = rows_of(three), cands_of(three, 0)
    for call, code in [(lambda: three.add_suggs(-1), -1), (lambda: three.add_suggs(1, 2**31 - 1), -1),
                       (lambda: three.shuffle_suggs(0, 99), -1), (lambda: three.shuffle_suggs(2, 1), -1),
                       (lambda: three.shuffle_suggs(-1, 2), -1), (lambda: three.sum_alt_hits(3), -1),
                       (lambda: three.dedup_cands(3), -1), (lambda: three.dedup_suggs(3), -1),
                       (lambda: three.group_suggs(3), -1), (lambda: three.filter(3, "s0"), -1)]:
        raises_code(code, call)
    assert three.remove_sugg(3) == -1 and three.remove_cand(2) == -1
    assert three.cut_cands(0, 5) == 0 and three.cut_cands(7, 0) == 0
    assert three.swap_suggs(0, 3) == 0 and three.move_sugg(-1, 1) == 0
    assert (rows_of(three), cands_of(three, 0)) == before


@pytest.mark.parametrize("rank, removed, left", [(5, 0, 3), (3, 0, 3), (-1, 0, 3), (1, 2, 1), (0, 3, 0)])
def test_cut(three, rank, removed, left):
    assert three.cut(rank) == removed
    assert [s[0] for s in three] == ["s0", "s1", "s2"][:left]
    assert three.get_max_suggs() == left


def test_remove_move_swap(three):
    assert three.remove_sugg(1) == 2 and [s[0] for s in three] == ["s0", "s2"]
    assert three.add_suggs(1) == 3 and three.get_sugg(2).set_rep(0, "n") == 0
    assert three.move_sugg(0, 2) == 0 and [s[0] for s in three] == ["s2", "n", "s0"]
    assert three.swap_suggs(0, 1) == 0 and [s[0] for s in three] == ["n", "s2", "s0"]
    assert three.remove_cand(0) == 1 and cands_of(three, 0) == [("Y", 100, 4, 1)]
    assert three.sum_alt_hits(-1) == 1 and three.sum_alt_hits(1) == 0


def test_cut_cands_and_sum(three):
    assert three.sum_alt_hits(0) == 4
    assert three.cut_cands(0, 1) == 0 and cands_of(three, 0) == [("X", 200, 4, 3)]


def test_candidate_quality_and_rep(three):
    c = three.get_alt(1)
    assert isinstance(c, DastCandidate) and c.get_rep() == "Y"
    assert three.set_quality(c, 255) == 0 and c.get_quality() == 255
    for bad in (256, -1, 300):
        raises_code(-1, lambda: three.set_quality(c, bad))
    assert c.get_quality() == 255
    assert three.set_rep(c, "Yy") == 0 and three.get_alt(1).get_rep() == "Yy"
    other = fill(3, cands={0: [("Z", 5, 2, 0)]})
    foreign = other.get_alt(0)
    raises_code(-1, lambda: three.set_rep(foreign, "lost"))
    raises_code(-1, lambda: three.set_quality(foreign, 1))
    assert cands_of(other, 0) == [("Z", 5, 2, 0)]
    with pytest.raises(TypeError, match="Expected DastCandidate for argument 'cand' at position 0, got DastResult"):
        three.set_rep(other, "x")


def test_candidate_setters(three):
    c = three.get_alt_field(0, 0)
    assert c.set_num_hits(7) == 7 and c.get_num_hits() == 7
    raises_code(-3, lambda: c.set_num_hits(-3))
    raises_code(-3, c.get_num_hits)  # stored, then refused again when read
    assert c.set_status(3) == 3 and three.get_alt(0).get_status() == 3
    raises_code(-2, lambda: three.sum_alt_hits(0))  # the stored -3 and Y's 1


def test_concat_example():
    r = fill(3, [(["a", "", ""], 50), (["b", "", ""], 40)], {0: [("X", 10, 4, 3)]})
    other = fill(3, [(["c", "", ""], 60)], {0: [("X", 10, 4, 2), ("W", 9, 3, 1)]})
    status, given = r.get_field_status(0), other.get_field_status(0)
    assert r.concat(other) == 0
    with pytest.raises(RuntimeError, match="^Stale DastStatus object$"):
        given.get_status()  # its result went into r
    assert [s[0] for s in r] == ["a", "b", "c"]
    assert cands_of(r, 0) == [("X", 10, 4, 5), ("W", 9, 3, 1)]
    assert status.get_weight() == 1  # taken before, still valid (the combined values: the embedding host)
    with pytest.raises(ValueError, match="^Invalid DastResult object$"):
        other.get_num_fields()
    with pytest.raises(ValueError, match="^Invalid DastResult object$"):
        r.concat(other)


@pytest.mark.parametrize("op", ["concat", "merge"])
def test_combine_refusals(op):
    r = fill(3, [(["a", "", ""], 50)], {0: [("X", 10, 4, 3)]})
    other = fill(2, [(["z", ""], 10)])
    view = other.get_sugg(0)
    before = rows_of(r), rows_of(other)
    raises_code(-1, lambda: getattr(r, op)(other))
    assert (rows_of(r), rows_of(other)) == before
    assert view[0] == "z" and other.get_num_fields() == 2  # other has its result back, its views too
    with pytest.raises(ValueError, match="^Cannot %s a DastResult with itself$" % op):
        getattr(r, op)(r)
    assert rows_of(r) == before[0]
    with pytest.raises(TypeError, match="Expected DastResult for argument 'other'"):
        getattr(r, op)(view)


def test_merge_by_quality_and_record_ids():
    r = fill(2, [(["a", ""], 90), (["b", ""], 50)], {1: [("P", 7, 4, 1)]})
    other = fill(2, [(["c", ""], 70), (["d", ""], 50), (["e", ""], 10)], {1: [("P", 7, 4, 2), ("Q", 9, 4, 1)]})
    assert r.merge(other) == 0
    assert rows_of(r) == [(["a", ""], 90), (["c", ""], 70), (["b", ""], 50), (["d", ""], 50), (["e", ""], 10)]
    assert cands_of(r, 1) == [("Q", 9, 4, 1), ("P", 7, 4, 3)]  # both sides had candidates: re-sorted
    # Record id 0 (every suggestion made here) is never taken as a double.
    assert all(s.get_record_id() == 0 for s in r)


def test_filter_keeps_longer_strings():
    r = fill(2, [(["ab", ""], 5), (["abc", ""], 5), (["ab", "x"], 5), (["a", ""], 5), ([None, ""], 5)])
    assert r.filter(0, "ab") == 0
    assert [s[0] for s in r] == ["abc", "a", ""]
    assert r.filter(0, "") == 0 and [s[0] for s in r] == ["abc", "a"]


# References in plain Python ---------------------------------------------------------

def ref_cand_order(entries):
    return sorted(entries, key=lambda c: (-c[2], -c[1], c[0]))


def ref_resort(rows):
    return sorted(rows, key=lambda row: -row[1])


def ref_dedup_cands(entries):
    seen, out = set(), []
    for c in ref_cand_order(entries):
        if c[0] not in seen:
            seen.add(c[0])
            out.append(c)
    return out


def ref_dedup_suggs(rows, field):
    best = {}
    for strings, q in rows:
        best[strings[field]] = max(best.get(strings[field], -1), q)
    placed, out = set(), []
    for strings, q in rows:
        key = strings[field]
        if q == best[key] and key not in placed:
            placed.add(key)
            out.append((strings, q))
    return out


def ref_join(mine, theirs):
    if not theirs:
        return mine
    if not mine:
        return theirs
    have = mine.split("|")
    joined = mine
    for v in theirs.split("|"):
        if v not in have:
            have.append(v)
            joined += "|" + v
    return joined


def ref_group(rows, field):
    place, out = {}, []
    for strings, q in rows:
        key = strings[field]
        if key not in place:
            place[key] = len(out)
            out.append((list(strings), q))
            continue
        holder = out[place[key]]
        for f in range(len(strings)):
            holder[0][f] = ref_join(holder[0][f], strings[f])
    return out


def random_fill(seed):
    rng = random.Random(seed)
    values = ["a", "b", "c", "a|b", "ab", ""]
    rows = [([rng.choice(values) for _ in range(3)], rng.choice([10, 20, 20, 30, 255]))
            for _ in range(rng.randint(0, 14))]
    reps = ["x", "y", "z", "xy", ""]
    entries = [(rng.choice(reps), rng.choice([1, 5, 5, 9]), rng.choice([2, 3, 4]), rng.randint(0, 9))
               for _ in range(rng.randint(0, 12))]
    return rows, entries


SEEDS = range(6)


@pytest.mark.parametrize("seed", SEEDS)
def test_orderings_against_references(seed):
    rows, entries = random_fill(seed)
    r = fill(3, rows, {1: entries})
    assert r.resort() == 0
    assert rows_of(r) == ref_resort(rows)
    assert cands_of(r, 1) == ref_cand_order(entries)

    r = fill(3, rows, {1: entries})
    assert r.dedup_cands(1) == len(ref_dedup_cands(entries))
    assert cands_of(r, 1) == ref_dedup_cands(entries)

    for field in (0, 2):
        r = fill(3, rows)
        assert r.dedup_suggs(field) == len(ref_dedup_suggs(rows, field))
        assert rows_of(r) == ref_dedup_suggs(rows, field)

        r = fill(3, rows)
        r.resort()
        expected = ref_group(ref_resort(rows), field)
        assert r.group_suggs(field) == len(expected)
        assert rows_of(r) == expected


def test_negative_field_is_the_focus_field():
    r = fill(2, [(["a", "k"], 5), (["a", "k"], 9)], {0: [("x", 1, 2, 1), ("x", 2, 2, 1)], 1: [("y", 1, 2, 4)]})
    assert r.dedup_cands(-1) == 1 and cands_of(r, 0) == [("x", 2, 2, 1)]
    assert r.sum_alt_hits(-1) == 1
    assert r.dedup_suggs(-1) == 1 and rows_of(r) == [(["a", "k"], 9)]


def test_shuffle_permutes_uniformly():
    r = fill(1, [([t], 1) for t in "abcde"])
    assert r.shuffle_suggs(0, 1) == 1 and [s[0] for s in r] == list("abcde")
    for _ in range(20):
        assert r.shuffle_suggs(1, 4) == 3
        order = [s[0] for s in r]
        assert order[0] == "a" and order[4] == "e" and sorted(order[1:4]) == ["b", "c", "d"]
    r = fill(1, [([t], 1) for t in "abc"])
    counts = Counter()
    for _ in range(6000):
        r.shuffle_suggs(0, 3)
        counts["".join(s[0] for s in r)] += 1
    assert set(counts) == {"".join(p) for p in itertools.permutations("abc")}
    assert all(850 <= n <= 1150 for n in counts.values()), counts


# Views going stale ------------------------------------------------------------------

def test_suggestion_goes_stale_with_edits(three):
    s = three.get_sugg(0)
    strings = list(s)
    assert three.add_suggs(2) == 5
    with pytest.raises(RuntimeError, match="^Stale DastSuggestion object$"):
        s.get_quality()
    assert list(three.get_sugg(0)) == strings
    for edit in (lambda r: r.resort(), lambda r: r.swap_suggs(0, 1), lambda r: r.cut(1),
                 lambda r: r.dedup_suggs(0), lambda r: r.filter(0, "q"), lambda r: r.add_cands(0, 1)):
        s = three.get_sugg(0)
        edit(three)
        with pytest.raises(RuntimeError, match="^Stale DastSuggestion object$"):
            s[0]
    s = three.get_sugg(0)
    first = s[0]
    three.set_category(2)
    three.set_quality(three.get_alt(0), 1)
    three.remove_sugg(7)  # refused: nothing moved
    assert s[0] == first


def test_candidate_goes_stale_status_does_not(three):
    c = three.get_alt(0)
    status = three.get_field_status(0)
    three.add_suggs(1)
    with pytest.raises(RuntimeError, match="^Stale DastCandidate object$"):
        c.get_rep()
    with pytest.raises(RuntimeError, match="^Stale DastCandidate object$"):
        three.set_rep(c, "x")
    assert status.get_weight() == 1
    three.delete()
    with pytest.raises(RuntimeError, match="^Stale DastStatus object$"):
        status.get_weight()


def test_views_keep_their_result_alive():
    r = fill(2, [(["a", "b"], 5)], {0: [("X", 1, 2, 3)]})
    s, c, status = r.get_sugg(0), r.get_alt(0), r.get_field_status(1)
    del r
    assert list(s) == ["a", "b"] and c.get_num_hits() == 3 and status.get_weight() == 1
    r = fill(2, [(["a", "b"], 5)])
    s = r.get_sugg(0)
    r.delete()
    with pytest.raises(RuntimeError, match="^Stale DastSuggestion object$"):
        s.get_quality()
    assert r.delete() is None
    with pytest.raises(ValueError, match="^Invalid DastResult object$"):
        len(r)


def test_with_block():
    with DastResult(2) as r:
        assert r.add_suggs(1) == 1
        s = r[0]
    with pytest.raises(RuntimeError, match="^Stale DastSuggestion object$"):
        s.get_quality()
