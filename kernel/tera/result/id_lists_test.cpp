/*
 * Checks the list operations in two ways: against hand-worked examples with literal results, and
 * against std::set models that hold each value of a list singly. The set_of_ helpers build a model
 * from any of the three representations, meet and join combine two models, and the expect_ helpers
 * check the order and shape that a set comparison cannot see. Results arrive through the fixture's
 * out_, which the next call overwrites, so a result has to be read before that call and before the
 * arena is freed. Reports are collected in the fixture, which lets a test demand that a refusal
 * was reported or that a whole run stayed silent.
 */
#include "tera/result/id_lists.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "ace/core/mem.h"
#include "ace/core/test_support.h"

namespace {

using Ids = std::vector<uint32_t>;
using Set = std::set<uint64_t>;
// The largest 32-bit value, where raised boundaries stop. As the end of a half-open range it is
// itself excluded, so no range can contain the id 0xFFFFFFFF.
constexpr uint32_t kAll = 0xFFFFFFFFu;

// Takes the sum in 64 bits, where it cannot wrap, and then lowers it to the 32-bit limit:
// 0xFFFFFFFF + 5 gives 0xFFFFFFFF, not 4.
uint64_t sat(uint64_t v) {
    return std::min<uint64_t>(v, kAll);
}

// Reference sets, built by expanding every representation.
Set set_of_ids(const uint32_t* v, int n, uint32_t offset) {
    Set s;
    // No sat here, unlike the range models: an id that overflows is refused by the operations, not
    // lowered, and the 64-bit element keeps such a sum distinct from small ids.
    for (int i = 0; i < n; i++) s.insert(uint64_t(v[i]) + offset);
    return s;
}
// Expects plain boundaries, so callers with a marked list pass the address after the marker and a
// count reduced by one. A pair with equal ends adds nothing. Values are inserted one by one, which
// rules this out for the all-records range.
Set set_of_bounds(const uint32_t* v, int n, uint32_t offset) {
    Set s;
    for (int i = 0; i + 1 < n; i += 2)
        for (uint64_t x = sat(uint64_t(v[i]) + offset); x < sat(uint64_t(v[i + 1]) + offset); x++)
            s.insert(x);
    return s;
}
// An index x reads table[x + 1] too, so a table for indices up to x needs x + 2 entries.
Set set_of_offsets(const Ids& indices, const Ids& table, uint32_t offset) {
    Set s;
    for (uint32_t x : indices)
        for (uint64_t y = sat(uint64_t(table[x]) + offset); y < sat(uint64_t(table[x + 1]) + offset); y++)
            s.insert(y);
    return s;
}
Set meet(const Set& a, const Set& b) {
    Set r;
    // std::set iterates in ascending order, as set_intersection requires, and its output is
    // ascending too, which makes r.end() the right insertion hint.
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::inserter(r, r.end()));
    return r;
}
Set join(const Set& a, const Set& b) {
    Set r = a;
    r.insert(b.begin(), b.end());
    return r;
}

// An id list result must be strictly ascending.
void expect_id_list(const uint32_t* v, int n) {
    // A failed ASSERT leaves only this helper; the calling test goes on. With n of 0 or 1 nothing
    // is read, so a null array is fine for an empty result.
    for (int i = 1; i < n; i++) ASSERT_LT(v[i - 1], v[i]) << "at " << i;
}
// A range list result: non-empty ascending ranges; with joined set, touching
// ranges must have been joined.
void expect_range_list(const uint32_t* v, int n, bool joined) {
    // Rejects a count of -1 as well, since -1 % 2 is -1 in C++.
    ASSERT_EQ(n % 2, 0);
    for (int i = 0; i < n; i += 2) {
        ASSERT_LT(v[i], v[i + 1]) << "range " << i / 2;
        if (i > 0) {
            // A union must turn [1, 3) and [3, 5) into [1, 5), so 3 followed by 3 fails with
            // joined set. An intersection may leave them apart, so there equality passes.
            if (joined)
                ASSERT_LT(v[i - 1], v[i]) << "range " << i / 2;
            else
                ASSERT_LE(v[i - 1], v[i]) << "range " << i / 2;
        }
    }
}

// A count of 0 or -1 gives an empty vector without touching v, which may be null then.
Ids vec(const uint32_t* v, int n) {
    return n > 0 ? Ids(v, v + n) : Ids();
}

// Gives each test a fresh arena and a fresh report collector, and makes that collector the process
// default for the duration of the test.
class IdListsTest : public ::testing::Test {
  protected:
    void SetUp() override { AceReporter::set_as_default(&reports_); }
    // reports_ is destroyed with the fixture, so the default must stop pointing to it first.
    void TearDown() override { AceReporter::set_as_default(AceReporter::standard_reporter()); }

    AceAttach arena_;
    AceCollectReporter reports_;
    // Points into arena_ after a call with a result, so it is valid until free_all.
    uint32_t* out_ = nullptr;
};

TEST_F(IdListsTest, IntersectionExamples) {
    Ids a{1, 5, 9}, b{2, 5, 9, 12};
    int n = hit_list_intersect(a.data(), 3, 0, b.data(), 4, 0, &out_, &arena_);
    EXPECT_EQ(vec(out_, n), (Ids{5, 9}));

    // One value against a long list (binary search); 19 against 19 (linear).
    Ids longList;
    // Multiples of 3 up to 3 * 999 = 2997, so the single id searched for next is the very last
    // element.
    for (uint32_t i = 0; i < 1000; i++) longList.push_back(3 * i);
    uint32_t one = 2997;
    n = hit_list_intersect(&one, 1, 0, longList.data(), 1000, 0, &out_, &arena_);
    EXPECT_EQ(vec(out_, n), (Ids{2997}));
    one = 2998;
    // The long list is now the first argument, so both argument orders are covered; 2998 is 3 *
    // 999 + 1 and is missing.
    n = hit_list_intersect(longList.data(), 1000, 0, &one, 1, 0, &out_, &arena_);
    EXPECT_EQ(n, 0);
    EXPECT_NE(out_, nullptr);  // hit_list_intersect always hands out its array
    Ids x, y;
    // Even numbers up to 36 and multiples of 3 up to 54 share the multiples of 6 up to 36. With 19
    // ids both lists stay just under the 20 that start the divide and conquer.
    for (uint32_t i = 0; i < 19; i++) x.push_back(2 * i), y.push_back(3 * i);
    n = hit_list_intersect(x.data(), 19, 0, y.data(), 19, 0, &out_, &arena_);
    EXPECT_EQ(vec(out_, n), (Ids{0, 6, 12, 18, 24, 30, 36}));

    // Offsets: (1, 2) + 10 against (11, 15).
    Ids p{1, 2}, q{11, 15};
    n = hit_list_intersect(p.data(), 2, 10, q.data(), 2, 0, &out_, &arena_);
    EXPECT_EQ(vec(out_, n), (Ids{11}));
    EXPECT_TRUE(hit_list_meets(p.data(), 2, 10, q.data(), 2, 0));
    EXPECT_FALSE(hit_list_meets(p.data(), 2, 0, q.data(), 2, 0));

    // Restriction: (3, 4, 7, 10) to [4, 8) and [10, 11).
    Ids ids{3, 4, 7, 10}, ranges{4, 8, 10, 11};
    // 3 lies before the first range and 7 just inside its end of 8; [10, 11) holds the single id
    // 10.
    n = hit_list_restrict(ids.data(), 4, 0, ranges.data(), 4, 0, 0, &out_, &arena_);
    EXPECT_EQ(vec(out_, n), (Ids{4, 7, 10}));

    // Marked lists: (0, 4, 8) is the single range [4, 8).
    Ids marked{0, 4, 8};
    // The count of 3 includes the marker.
    n = hit_list_restrict(ids.data(), 4, 0, marked.data(), 3, 0, 1, &out_, &arena_);
    EXPECT_EQ(vec(out_, n), (Ids{4, 7}));
    Ids marked2{0, 2, 5, 6, 12};
    // [4, 8) meets [2, 5) in [4, 5) and [6, 12) in [6, 8); the marker goes in front of these.
    n = range_list_intersect(marked.data(), 3, 0, marked2.data(), 5, 0, 1, &out_, &arena_);
    EXPECT_EQ(vec(out_, n), (Ids{0, 4, 5, 6, 8}));
    // Without a common value nothing is written, not even the marker: (0)
    // alone would read as the id 0.
    Ids marked3{0, 20, 30};
    EXPECT_EQ(range_list_intersect(marked.data(), 3, 0, marked3.data(), 3, 0, 1, &out_, &arena_), 0);
    EXPECT_EQ(out_, nullptr);

    // Union of touching ranges.
    Ids r1{1, 3}, r2{3, 5};
    n = range_list_union(r1.data(), 2, 0, r2.data(), 2, 0, &out_, &arena_);
    EXPECT_EQ(vec(out_, n), (Ids{1, 5}));
}

TEST_F(IdListsTest, RestrictOneEndsAndSearchPaths) {
    // Start included, end excluded, with up to 10 ids (scan) and with more
    // (binary search); the range is raised by its own offset.
    for (int count : {6, 40}) {
        Ids ids;
        // Even ids from 0 up. Both counts reach beyond 8, so the scan and the binary search must
        // give identical results.
        for (int i = 0; i < count; i++) ids.push_back(uint32_t(2 * i));
        int n = hit_list_restrict_one(ids.data(), count, 0, 4, 10, 0, &out_, &arena_);
        EXPECT_EQ(vec(out_, n), (Ids{4, 6, 8})) << count;
        // The ids become 100, 102, ... and the range [102, 107), which keeps 102, 104 and 106.
        n = hit_list_restrict_one(ids.data(), count, 100, 0, 5, 102, &out_, &arena_);
        EXPECT_EQ(vec(out_, n), (Ids{102, 104, 106})) << count;
        // A range whose start equals its end holds nothing.
        EXPECT_EQ(hit_list_restrict_one(ids.data(), count, 0, 7, 7, 0, &out_, &arena_), 0);
        EXPECT_EQ(out_, nullptr);
    }
    Ids ranges{2, 4, 10, 20, 30, 31};
    // The cut [3, 30) shortens [2, 4) to [3, 4), keeps [10, 20) whole and drops [30, 31), which
    // begins at the excluded end.
    int n = range_list_clip(ranges.data(), 6, 0, 3, 30, 0, &out_, &arena_);
    EXPECT_EQ(vec(out_, n), (Ids{3, 4, 10, 20}));
    n = range_list_clip(ranges.data(), 6, 0, 0, 100, 0, &out_, &arena_);
    EXPECT_EQ(vec(out_, n), ranges);
    // [4, 10) is exactly the gap between [2, 4) and [10, 20): 4 is already excluded from the first
    // range and 10 from the cut.
    EXPECT_EQ(range_list_clip(ranges.data(), 6, 0, 4, 10, 0, &out_, &arena_), 0);
}

TEST_F(IdListsTest, OffsetRangesExpand) {
    Ids table{0, 3, 3, 7, 9};
    Ids indices{0, 1, 3};
    // Index 0 gives [0, 3), index 1 the empty [3, 3) and index 3 [7, 9), all raised by 10. The
    // empty pair 13, 13 stays in the output.
    int n = offset_ranges_expand(indices.data(), 3, table.data(), 10, &out_, &arena_);
    EXPECT_EQ(vec(out_, n), (Ids{10, 13, 13, 13, 17, 19}));
    EXPECT_EQ(offset_ranges_expand(indices.data(), 0, table.data(), 0, &out_, &arena_), 0);
    EXPECT_EQ(out_, nullptr);
}

// Random inputs of every representation against expanded std::set results.
struct RandomLists {
    // All helpers draw from this one generator, so adding or moving a draw changes the inputs that
    // follow it.
    explicit RandomLists(uint32_t seed) : rng(seed) {}

    int size() {
        // The sizes lie on both sides of the points where the operations change method: 10 and 11
        // for the scan, 19 and 20 for the linear merge.
        static const int sizes[] = {0, 1, 1, 2, 3, 5, 10, 11, 19, 20, 21, 40, 150};
        int n = sizes[rng() % (sizeof sizes / sizeof sizes[0])];
        // About one draw in twenty gives a long list of 600 to 1199 values.
        if (rng() % 20 == 0) n = 600 + int(rng() % 600);
        return n;
    }
    // Two draws in three give no offset, the rest 0 to 49.
    uint32_t offset() { return rng() % 3 ? 0 : uint32_t(rng() % 50); }
    Ids ids(int n, uint32_t universe) {
        // At least twice as many candidates as ids wanted, so the loop below finds n distinct
        // values and ends.
        universe = std::max(universe, uint32_t(2 * n));
        std::set<uint32_t> s;
        while (int(s.size()) < n) s.insert(uint32_t(rng() % universe));
        return Ids(s.begin(), s.end());
    }
    // n ranges, some touching, some of length 1.
    Ids bounds(int n) {
        Ids v;
        uint32_t pos = uint32_t(rng() % 40);
        for (int i = 0; i < n; i++) {
            // The first range, and about three in four of the later ones, start after a gap of 0
            // to 24; the others start exactly where the previous range ended.
            uint32_t s = pos + (i == 0 || rng() % 4 ? uint32_t(rng() % 25) : 0);
            // Lengths run from 1 to 20, so no input range is empty.
            uint32_t e = s + 1 + uint32_t(rng() % 20);
            v.push_back(s);
            v.push_back(e);
            pos = e;
        }
        return v;
    }
    // A non-decreasing table of size + 1 entries (some ranges empty).
    Ids table(int size) {
        Ids t{uint32_t(rng() % 30)};
        // Steps are 0 to 14, with extra zeros mixed in; a zero step makes an empty range.
        for (int i = 0; i < size; i++) t.push_back(t.back() + uint32_t(rng() % 12 == 0 ? 0 : rng() % 15));
        return t;
    }
    Ids indices(int n, int tableSize) {
        // Only tableSize distinct indices exist, and without this cap the loop below would never
        // end. The result can be shorter than asked, so callers take its size from the vector.
        n = std::min(n, tableSize);
        std::set<uint32_t> s;
        while (int(s.size()) < n) s.insert(uint32_t(rng() % uint32_t(tableSize)));
        return Ids(s.begin(), s.end());
    }
    // An empty list becomes the marker alone. The marked operations must accept that as input with
    // no ranges, though they do not produce it.
    static Ids with_marker(const Ids& v) {
        Ids m{0};
        m.insert(m.end(), v.begin(), v.end());
        return m;
    }

    std::mt19937 rng;
};

TEST_F(IdListsTest, RandomAgainstSetReference) {
    RandomLists g(20240611);
    for (int round = 0; round < 500; round++) {
        // Adds the round number to any failure message from here on.
        SCOPED_TRACE(round);
        int n = g.size(), m = g.size();
        uint32_t universe = 50 + uint32_t(g.rng() % 3000);
        Ids a = g.ids(n, universe), b = g.ids(m, universe);
        uint32_t oa = g.offset(), ob = g.offset();
        Set sa = set_of_ids(a.data(), n, oa), sb = set_of_ids(b.data(), m, ob);

        int k = hit_list_intersect(a.data(), n, oa, b.data(), m, ob, &out_, &arena_);
        ASSERT_GE(k, 0);
        ASSERT_LE(k, std::min(n, m));
        expect_id_list(out_, k);
        // Comparing sets hides wrong order and duplicates, which is why the order is checked
        // first.
        ASSERT_EQ(set_of_ids(out_, k, 0), meet(sa, sb));
        ASSERT_EQ(hit_list_meets(a.data(), n, oa, b.data(), m, ob), !meet(sa, sb).empty());
        k = hit_list_merge(a.data(), n, oa, b.data(), m, ob, &out_, &arena_);
        expect_id_list(out_, k);
        ASSERT_EQ(set_of_ids(out_, k, 0), join(sa, sb));

        // Range lists, plain and marked.
        int pr = g.size() / 4 + int(g.rng() % 3), qr = g.size() / 4 + int(g.rng() % 3);
        Ids r = g.bounds(pr), q = g.bounds(qr);
        uint32_t orr = g.offset(), oq = g.offset();
        Set sr = set_of_bounds(r.data(), 2 * pr, orr), sq = set_of_bounds(q.data(), 2 * qr, oq);
        Ids rm = RandomLists::with_marker(r), qm = RandomLists::with_marker(q);

        k = hit_list_restrict(a.data(), n, oa, r.data(), 2 * pr, orr, 0, &out_, &arena_);
        expect_id_list(out_, k);
        ASSERT_EQ(set_of_ids(out_, k, 0), meet(sa, sr));
        // One more than the 2 * pr boundaries, for the marker.
        k = hit_list_restrict(a.data(), n, oa, rm.data(), 2 * pr + 1, orr, 1, &out_, &arena_);
        ASSERT_EQ(set_of_ids(out_, k, 0), meet(sa, sr));

        k = range_list_intersect(r.data(), 2 * pr, orr, q.data(), 2 * qr, oq, 0, &out_, &arena_);
        expect_range_list(out_, k, false);
        ASSERT_EQ(set_of_bounds(out_, k, 0), meet(sr, sq));
        k = range_list_intersect(rm.data(), 2 * pr + 1, orr, qm.data(), 2 * qr + 1, oq, 1, &out_, &arena_);
        Set expected = meet(sr, sq);
        if (expected.empty()) {
            ASSERT_EQ(k, 0);
        } else {
            // The smallest marked result is the marker and one pair of boundaries.
            ASSERT_GE(k, 3);
            ASSERT_EQ(out_[0], 0u);
            // Skipping the marker puts the pairs back at even positions.
            expect_range_list(out_ + 1, k - 1, false);
            ASSERT_EQ(set_of_bounds(out_ + 1, k - 1, 0), expected);
        }
        if (pr > 0) {
            // The end can equal the start, so empty cuts occur too.
            uint32_t s = uint32_t(g.rng() % 400), e = s + uint32_t(g.rng() % 300);
            uint32_t off = g.offset();
            k = range_list_clip(q.data(), 2 * qr, oq, s, e, off, &out_, &arena_);
            expect_range_list(out_, k, false);
            Ids one{s, e};
            ASSERT_EQ(set_of_bounds(out_, k, 0), meet(sq, set_of_bounds(one.data(), 2, off)));
        }
        k = range_list_union(r.data(), 2 * pr, orr, q.data(), 2 * qr, oq, &out_, &arena_);
        expect_range_list(out_, k, true);
        ASSERT_EQ(set_of_bounds(out_, k, 0), join(sr, sq));
        int expand = 0;
        k = hit_list_merge_ranges(a.data(), n, oa, r.data(), 2 * pr, orr, &out_, &arena_, &expand);
        // The unions here hold a few thousand values at most, far below TERA_ID_EXPAND_LIMIT, so
        // the result must be an id list.
        ASSERT_EQ(expand, 0);
        expect_id_list(out_, k);
        ASSERT_EQ(set_of_ids(out_, k, 0), join(sa, sr));
        ASSERT_EQ(size_t(k), join(sa, sr).size());

        // Offset ranges, with two different tables.
        int ts = 1 + g.size(), us = 1 + g.size();
        Ids t = g.table(ts), u = g.table(us);
        Ids xi = g.indices(g.size(), ts), yi = g.indices(g.size(), us);
        uint32_t ot = g.offset(), ou = g.offset();
        // The counts come from the vectors because indices may return fewer values than asked for.
        int nx = int(xi.size()), ny = int(yi.size());
        Set sx = set_of_offsets(xi, t, ot), sy = set_of_offsets(yi, u, ou);

        k = hit_list_restrict_offsets(a.data(), n, oa, xi.data(), nx, t.data(), ot, &out_, &arena_);
        expect_id_list(out_, k);
        ASSERT_EQ(set_of_ids(out_, k, 0), meet(sa, sx));
        k = range_list_intersect_offsets(r.data(), 2 * pr, orr, 0, xi.data(), nx, t.data(), ot, &out_,
                                         &arena_);
        expect_range_list(out_, k, false);
        ASSERT_EQ(set_of_bounds(out_, k, 0), meet(sr, sx));
        k = range_list_intersect_offsets(rm.data(), 2 * pr + 1, orr, 1, xi.data(), nx, t.data(), ot, &out_,
                                         &arena_);
        expected = meet(sr, sx);
        ASSERT_EQ(k == 0, expected.empty());
        // An empty result has a null array, so the marker can be read only when k is not 0.
        if (k) {
            ASSERT_EQ(out_[0], 0u);
            ASSERT_EQ(set_of_bounds(out_ + 1, k - 1, 0), expected);
        }
        k = offset_ranges_intersect(xi.data(), nx, t.data(), ot, yi.data(), ny, u.data(), ou, &out_, &arena_);
        expect_range_list(out_, k, false);
        ASSERT_EQ(set_of_bounds(out_, k, 0), meet(sx, sy));
        k = hit_list_merge_offsets(a.data(), n, oa, xi.data(), nx, t.data(), ot, &out_, &arena_, &expand);
        ASSERT_EQ(expand, 0);
        expect_id_list(out_, k);
        ASSERT_EQ(set_of_ids(out_, k, 0), join(sa, sx));
        k = range_list_union_offsets(r.data(), 2 * pr, orr, xi.data(), nx, t.data(), ot, &out_, &arena_);
        expect_range_list(out_, k, true);
        ASSERT_EQ(set_of_bounds(out_, k, 0), join(sr, sx));
        k = offset_ranges_union(xi.data(), nx, t.data(), ot, yi.data(), ny, u.data(), ou, &out_, &arena_);
        expect_range_list(out_, k, true);
        ASSERT_EQ(set_of_bounds(out_, k, 0), join(sx, sy));
        k = offset_ranges_expand(xi.data(), nx, t.data(), ot, &out_, &arena_);
        // Empty and touching pairs are kept, so the count is exact and the range list check would
        // not apply.
        ASSERT_EQ(k, 2 * nx);
        ASSERT_EQ(set_of_bounds(out_, k, 0), sx);
        // Ends the life of this round's arrays; out_ must not be read again until a later call
        // sets it.
        arena_.free_all();
    }
    // The id list checks alone would miss a refusal where the expected set is empty, because a
    // count of -1 also reads as an empty set. The report it leaves shows up here.
    EXPECT_TRUE(reports_.messages.empty());
}

// Unsorted and overlapping inputs give meaningless sets, but never a write
// beyond the result array (ASan) or a count beyond its size.
TEST_F(IdListsTest, UnsortedInputsStayInBounds) {
    std::mt19937 rng(7);
    auto junk = [&](int n) {
        Ids v(size_t(n), 0);
        // Values stay below 64, so a range between two of them covers at most 63 values and the
        // merged id lists stay small.
        for (uint32_t& x : v) x = uint32_t(rng() % 64);
        return v;
    };
    for (int round = 0; round < 300; round++) {
        // m is a boundary count and has to be even, or the range operations would refuse the
        // input.
        int n = int(rng() % 30), m = 2 * int(rng() % 15), k = int(rng() % 10);
        Ids a = junk(n), b = junk(m), idx = junk(k), table = junk(65);
        // Keeps x + 1 at 64 or less, within the 65 table entries.
        for (uint32_t& x : idx) x %= 64;
        // These checks are upper limits only; a refusal with -1 would pass them as well.
        ASSERT_LE(hit_list_intersect(a.data(), n, 0, b.data(), m, 0, &out_, &arena_), std::min(n, m));
        ASSERT_LE(hit_list_merge(a.data(), n, 0, b.data(), m, 0, &out_, &arena_), n + m);
        ASSERT_LE(hit_list_restrict(a.data(), n, 0, b.data(), m, 0, 0, &out_, &arena_), n);
        ASSERT_LE(hit_list_restrict_offsets(a.data(), n, 0, idx.data(), k, table.data(), 0, &out_, &arena_),
                  n);
        ASSERT_LE(range_list_intersect(b.data(), m, 0, b.data(), m, 3, 0, &out_, &arena_), 2 * m);
        ASSERT_LE(
            range_list_intersect_offsets(b.data(), m, 0, 0, idx.data(), k, table.data(), 0, &out_, &arena_),
            m + 2 * k);
        // Two sets of k ranges have 4 * k boundaries together, and the result may not exceed that.
        ASSERT_LE(offset_ranges_intersect(idx.data(), k, table.data(), 0, idx.data(), k, table.data(), 1,
                                          &out_, &arena_),
                  4 * k);
        ASSERT_LE(range_list_union(b.data(), m, 0, b.data(), m, 5, &out_, &arena_), 2 * m);
        ASSERT_LE(range_list_union_offsets(b.data(), m, 0, idx.data(), k, table.data(), 0, &out_, &arena_),
                  m + 2 * k);
        ASSERT_LE(offset_ranges_union(idx.data(), k, table.data(), 0, idx.data(), k, table.data(), 2, &out_,
                                      &arena_),
                  4 * k);
        // A loose limit: m boundaries make m / 2 ranges of at most 63 values.
        ASSERT_LE(hit_list_merge_ranges(a.data(), n, 0, b.data(), m, 0, &out_, &arena_), n + 64 * m);
        ASSERT_LE(hit_list_merge_offsets(a.data(), n, 0, idx.data(), k, table.data(), 0, &out_, &arena_),
                  n + 64 * k);
        arena_.free_all();
    }
}

TEST_F(IdListsTest, AllRecordsPlaceholderStaysRanges) {
    // The all-records list: range [1, 0xFFFFFFFF), marked.
    Ids all{0, 1, kAll};
    Ids ids{0, 5, 7};
    // Intersections never expand it.
    int n = hit_list_restrict(ids.data(), 3, 0, all.data(), 3, 0, 1, &out_, &arena_);
    // The range starts at 1, so the id 0 is dropped.
    EXPECT_EQ(vec(out_, n), (Ids{5, 7}));
    Ids some{0, 10, 20};
    n = range_list_intersect(all.data(), 3, 0, some.data(), 3, 0, 1, &out_, &arena_);
    EXPECT_EQ(vec(out_, n), (Ids{0, 10, 20}));
    // A union with ids is too large for an id list: refused, or kept as ranges.
    n = hit_list_merge_ranges(ids.data(), 3, 0, all.data() + 1, 2, 0, &out_, &arena_);
    // Without asRanges the caller has no way to learn that the result is a range list, so the call
    // has to fail.
    EXPECT_EQ(n, -1);
    EXPECT_TRUE(reports_.has("TERA_ID_EXPAND_LIMIT"));
    int asRanges = 0;
    n = hit_list_merge_ranges(ids.data(), 3, 0, all.data() + 1, 2, 0, &out_, &arena_, &asRanges);
    EXPECT_EQ(asRanges, 1);
    // The first 0 is the marker and the second a range start: the id 0 counts as [0, 1), which
    // touches [1, 0xFFFFFFFF) and joins it. 5 and 7 already lie inside.
    EXPECT_EQ(vec(out_, n), (Ids{0, 0, kAll}));
    Ids far{kAll - 1};
    Ids low{2, 5};
    // The limit counts values, not the span between them: one id and the three values of [2, 5)
    // make four. asRanges still holds 1 from the call before, so this also shows that it is set
    // back to 0.
    n = hit_list_merge_ranges(far.data(), 1, 0, low.data(), 2, 0, &out_, &arena_, &asRanges);
    EXPECT_EQ(asRanges, 0);
    EXPECT_EQ(vec(out_, n), (Ids{2, 3, 4, kAll - 1}));
    // The same through an offset table whose range covers everything.
    Ids table{1, kAll};
    // A single index 0 stands for [table[0], table[1]), here the all-records range.
    uint32_t index = 0;
    n = hit_list_merge_offsets(ids.data(), 3, 0, &index, 1, table.data(), 0, &out_, &arena_, &asRanges);
    EXPECT_EQ(asRanges, 1);
    EXPECT_EQ(vec(out_, n), (Ids{0, 0, kAll}));
    // Raised by an offset the end stays at 0xFFFFFFFF instead of wrapping.
    Ids head{0, 3};
    // [1, 0xFFFFFFFF) raised by 5 becomes [6, 0xFFFFFFFF), which does not touch [0, 3), so both
    // ranges stay.
    n = range_list_union(all.data() + 1, 2, 5, head.data(), 2, 0, &out_, &arena_);
    EXPECT_EQ(vec(out_, n), (Ids{0, 3, 6, kAll}));
    // The list becomes [101, 0xFFFFFFFF) and the cut [50, 0xFFFFFFFF); both ends stop at the
    // limit.
    n = range_list_clip(all.data() + 1, 2, 100, 0, kAll, 50, &out_, &arena_);
    EXPECT_EQ(vec(out_, n), (Ids{101, kAll}));
}

TEST_F(IdListsTest, BadArgumentsAreRefused) {
    Ids ids{1, 2, 3}, odd{1, 4, 6};
    // Ids that do not fit 32 bits after their offset.
    Ids high{0xFFFFFFF0u};
    // 0xFFFFFFF0 + 0x20 is 0x100000010, which needs 33 bits.
    EXPECT_EQ(hit_list_intersect(high.data(), 1, 0x20, ids.data(), 3, 0, &out_, &arena_), -1);
    // The id that does not fit is in the second list this time.
    EXPECT_EQ(hit_list_merge(ids.data(), 3, 0, high.data(), 1, 0x20, &out_, &arena_), -1);
    EXPECT_EQ(hit_list_merge_ranges(high.data(), 1, 0x20, odd.data(), 2, 0, &out_, &arena_), -1);
    // An odd number of boundaries, also after the marker.
    EXPECT_EQ(hit_list_restrict(ids.data(), 3, 0, odd.data(), 3, 0, 0, &out_, &arena_), -1);
    // Two elements less the marker leave one boundary, which is odd.
    EXPECT_EQ(range_list_intersect(odd.data(), 2, 0, odd.data(), 2, 0, 1, &out_, &arena_), -1);
    EXPECT_EQ(range_list_union(odd.data(), 3, 0, odd.data(), 2, 0, &out_, &arena_), -1);
    // Negative counts, missing lists, missing out or arena.
    EXPECT_EQ(hit_list_intersect(ids.data(), -1, 0, ids.data(), 3, 0, &out_, &arena_), -1);
    EXPECT_EQ(hit_list_merge(nullptr, 2, 0, ids.data(), 3, 0, &out_, &arena_), -1);
    EXPECT_EQ(hit_list_merge(ids.data(), 3, 0, ids.data(), 3, 0, nullptr, &arena_), -1);
    // The first set has two indices but no table to look them up in.
    EXPECT_EQ(offset_ranges_union(ids.data(), 2, nullptr, 0, ids.data(), 0, nullptr, 0, &out_, &arena_), -1);
    // A bool has no room for -1, so bad arguments read as no common id.
    EXPECT_FALSE(hit_list_meets(nullptr, 3, 0, ids.data(), 3, 0));
    EXPECT_FALSE(reports_.messages.empty());
    // Empty inputs give no values and a null array.
    EXPECT_EQ(hit_list_merge(nullptr, 0, 0, nullptr, 0, 0, &out_, &arena_), 0);
    // A null list is accepted as long as its count is 0.
    EXPECT_EQ(out_, nullptr);
    EXPECT_EQ(hit_list_restrict(ids.data(), 3, 0, nullptr, 0, 0, 0, &out_, &arena_), 0);
    EXPECT_EQ(out_, nullptr);
    // One empty side of a union gives the other side.
    int n = hit_list_merge(ids.data(), 3, 4, nullptr, 0, 0, &out_, &arena_);
    // The offset of 4 is applied even though there is nothing to merge with.
    EXPECT_EQ(vec(out_, n), (Ids{5, 6, 7}));
}

}  // namespace
