#include "dast/method/dast_info_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "ace/core/test_support.h"
#include "ace/io/file.h"
#include "ace/io/test_stored_form.h"
#include "dast/base/dast_test_support.h"

// Test files are compiled in batches: this file's names stay in its own namespace.
namespace dast_info_map_test {

namespace {

using Vals = DastVals;
constexpr auto records = dast_records;
constexpr auto values = dast_values;

void fill(DastIntervalArray* a, const Vals& v) {
    for (uint32_t x : v) ASSERT_EQ(a->add(x, true), 0);
}

Vals bounds(const DastIntervalArray& a) {
    return Vals(a.boundaries, a.boundaries + a.count);
}

// Rows 1 [1, 4), 2 [4, 6), 3 [6, 10) of records 1..9 (row 0 empty).
DastSingleInfoMap* sample_single(int speedup) {
    DastIntervalArray b;
    fill(&b, {0, 1, 4, 6, 10});
    return static_cast<DastSingleInfoMap*>(DastInfoMap::from_intervals(b, nullptr, speedup, 1));
}

TEST(DastIntervalArray, LookupsAndBuilders) {
    DastIntervalArray a;
    EXPECT_EQ(a.find(0), 0u);
    EXPECT_EQ(a.find(5), 0xFFFFFFFFu);  // no data
    ASSERT_EQ(a.add(5, false), 0);
    ASSERT_EQ(a.add(5, false), 0);
    EXPECT_EQ(a.count, 1u);
    ASSERT_EQ(a.add(5, true), 0);
    EXPECT_EQ(a.count, 2u);
    for (uint32_t i = 0; i < 3000; i++) a.add(10 + i, false);  // grows past 1024 twice
    EXPECT_EQ(a.count, 3002u);
    EXPECT_EQ(a.last(), 3009u);

    DastIntervalArray b;
    fill(&b, {0, 1, 4, 10});
    EXPECT_EQ(b.find(3), 1u);
    EXPECT_EQ(b.find(4), 2u);
    EXPECT_EQ(b.find(10), 3u);
    EXPECT_EQ(b.find(99), 3u);
    EXPECT_EQ(b.get(4), 0xFFFFFFFFu);
    uint32_t f, t;
    EXPECT_TRUE(b.get_range(2, &f, &t));
    EXPECT_EQ(f, 4u);
    EXPECT_EQ(t, 10u);
    EXPECT_FALSE(b.get_range(3, &f, &t));

    DastIntervalArray c;
    fill(&c, {0, 1, 3, 4, 10});
    const DastIntervalArray* both[] = {&b, &c};
    DastIntervalArray u;
    EXPECT_EQ(DastIntervalArray::make_interval(&u, 2, both), 5);
    EXPECT_EQ(bounds(u), (Vals{0, 1, 3, 4, 10}));
    DastIntervalArray one;
    EXPECT_EQ(DastIntervalArray::make_interval(&one, 1, both), 4);
    EXPECT_EQ(one.boundaries, b.boundaries);  // shared, not copied
    DastIntervalArray* abs = DastIntervalArray::make_abstract(b, c);
    EXPECT_EQ(bounds(*abs), (Vals{0, 1, 3, 4}));
    delete abs;
    EXPECT_TRUE(b.can_abstract(c));
    EXPECT_FALSE(c.can_abstract(b));  // fewer boundaries
    DastIntervalArray d;
    fill(&d, {0, 2, 4, 10});
    EXPECT_FALSE(d.can_abstract(c));  // 2 is no boundary of c

    // The stored block reads back; damaged blocks are refused.
    StoredForm form([&](AceFile* file) { c.save(file); });
    DastIntervalArray r;
    EXPECT_EQ(r.read(form.file()), 5);
    EXPECT_EQ(bounds(r), bounds(c));
    DastIntervalArray unordered;
    fill(&unordered, {0, 5, 3});
    StoredForm bad([&](AceFile* file) { unordered.save(file); });
    EXPECT_EQ(r.read(bad.file()), -1);
    EXPECT_EQ(r.count, 0u);
    // A count larger than the bytes left is refused before any allocation.
    StoredForm huge([](AceFile* file) {
        file->put_magic("INTER");
        file->put_int(0x7FFFFFFF);
        file->put_int(0);
    });
    EXPECT_EQ(r.read(huge.file()), -1);
}

TEST(DastInfoMap, SingleMap) {
    for (int speedup : {0, 1}) {
        SCOPED_TRACE(speedup);
        AceAttach arena;
        DastSingleInfoMap* m = sample_single(speedup);
        EXPECT_EQ(m->singleForward != nullptr, speedup == 1);
        EXPECT_EQ(m->up(5), 2u);
        EXPECT_EQ(m->up(9), 3u);
        EXPECT_EQ(m->down(2), 4u);
        EXPECT_EQ(m->down(5), 0xFFFFFFFFu);
        EXPECT_EQ(m->get_upper_bound(), 4u);
        uint32_t row, f, t;
        m->row_range_of(5, &row, &f, &t);
        EXPECT_EQ(row, 2u);
        EXPECT_EQ(f, 4u);
        EXPECT_EQ(t, 6u);
        // Ids in one upper id give it once; ranges map by their ends.
        Vals ids{1, 2, 3, 7};
        DastInfoList l;
        l.init_kind(4, ids.data(), false);
        DastInfoList up = m->up_list(l, &arena);
        EXPECT_EQ(up.kind, DastInfoList::IDS);
        EXPECT_EQ(values(up), (Vals{1, 3}));
        Vals pairs{2, 5};
        l.init_ranges(2, pairs.data());
        EXPECT_EQ(values(m->up_list(l, &arena)), (Vals{1, 3}));
        // Rows down to records: ids share the array with B as the table.
        Vals rows{1, 3};
        l.init_kind(2, rows.data(), false);
        DastInfoList down = m->down_list(l, &arena);
        EXPECT_EQ(down.kind, DastInfoList::OFFSETS);
        EXPECT_EQ(down.data, rows.data());
        EXPECT_EQ(records(down), (Vals{1, 2, 3, 6, 7, 8, 9}));
        Vals rowPairs{2, 4};
        l.init_ranges(2, rowPairs.data());
        EXPECT_EQ(values(m->down_list(l, &arena)), (Vals{4, 10}));
        EXPECT_EQ(records(m->down_all(2, &arena)), (Vals{4, 5}));
        const uint32_t* out = nullptr;
        EXPECT_EQ(m->down_array(2, rows.data(), &out, false, &arena), 4);
        EXPECT_EQ(Vals(out, out + 4), (Vals{1, 4, 6, 10}));
        // Entries reached from a context.
        EXPECT_EQ(m->get_num_entries(DastInfoList()), 3);
        Vals ctx{2, 3, 5, 9};
        l.init_kind(4, ctx.data(), false);
        EXPECT_EQ(m->get_num_entries(l), 3);
        Vals ctxRanges{2, 5, 8, 9};
        l.init_ranges(4, ctxRanges.data());
        EXPECT_EQ(m->get_num_entries(l), 3);
        // Direction 1: rows are upper ids.
        EXPECT_EQ(records(DastInfoMap::rows_to_records(m, up, &arena)), (Vals{1, 2, 3, 6, 7, 8, 9}));
        EXPECT_EQ(DastInfoMap::record_to_row(m, 5), 2u);
        EXPECT_EQ(records(DastInfoMap::records_of_row(m, 3, &arena)), (Vals{6, 7, 8, 9}));

        // Stored form round trip; a map without forward builds it on use.
        StoredForm form([&](AceFile* file) { DastInfoMap::store(m, file); });
        DastInfoMap* back = DastInfoMap::load(form.file());
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->kind(), DastInfoMap::KIND_SINGLE);
        EXPECT_EQ(back->direction, 1u);
        auto* sb = static_cast<DastSingleInfoMap*>(back);
        EXPECT_EQ(sb->speedup, speedup);
        EXPECT_EQ(sb->singleForward != nullptr, speedup == 1);
        EXPECT_EQ(bounds(sb->singleReverse), (Vals{0, 1, 4, 6, 10}));
        ASSERT_NE(back->get_forward(), nullptr);
        EXPECT_EQ(back->get_forward()->get_first(7), 3u);
        DastInfoMap::release(back);

        // Inverse: an interval map of the same relation.
        DastInfoMap* inv = m->inverse();
        EXPECT_EQ(inv->kind(), DastInfoMap::KIND_INTERVAL);
        EXPECT_EQ(inv->direction, 0u);
        EXPECT_EQ(values(inv->up_all(5, &arena)), (Vals{2}));
        EXPECT_EQ(values(inv->down_all(3, &arena)), (Vals{6, 7, 8, 9}));
        DastInfoMap::release(inv);
        EXPECT_EQ(DastInfoMap::release(m), 0);
    }
}

TEST(DastInfoMap, IntervalMapFromIntervals) {
    AceAttach arena;
    DastSingleInfoMap* field = sample_single(0);  // rows [1,4) [4,6) [6,10)
    DastIntervalArray groups;
    fill(&groups, {0, 1, 5, 10});  // intervals [1,5) [5,10)
    DastInfoMap* m = DastInfoMap::from_intervals(groups, field, 0, 0);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->kind(), DastInfoMap::KIND_INTERVAL);
    auto* im = static_cast<DastIntervalInfoMap*>(m);
    EXPECT_EQ(values(im->up_all(1, &arena)), (Vals{1}));
    EXPECT_EQ(values(im->up_all(2, &arena)), (Vals{1, 2}));
    EXPECT_EQ(values(im->up_all(3, &arena)), (Vals{2}));
    EXPECT_EQ(values(im->down_all(2, &arena)), (Vals{2, 3}));
    // Ids down: gathered, sorted, once each.
    Vals ids{1, 2};
    DastInfoList l;
    l.init_kind(2, ids.data(), false);
    EXPECT_EQ(values(im->down_list(l, &arena)), (Vals{1, 2, 3}));
    // A range whose two ends look up the same row gives one id.
    Vals one{2, 2};
    l.init_ranges(2, one.data());
    EXPECT_EQ(values(im->down_list(l, &arena)), (Vals{2, 3}));
    // Not abstractable; stored form round trip.
    EXPECT_FALSE(m->can_abstract(groups));
    EXPECT_EQ(m->abstract(groups), nullptr);
    StoredForm form([&](AceFile* file) { DastInfoMap::store(m, file); });
    DastInfoMap* back = DastInfoMap::load(form.file());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(values(back->up_all(2, &arena)), (Vals{1, 2}));
    DastInfoMap::release(back);
    // An interval map as field map is refused.
    EXPECT_EQ(DastInfoMap::from_intervals(groups, m, 0, 0), nullptr);
    DastInfoMap::release(m);

    // A single map follows an abstraction whose records its rows unite:
    // rows [1,6) [6,10) over the abstract records of the field's rows.
    DastIntervalArray coarseB;
    fill(&coarseB, {0, 1, 6, 10});
    DastInfoMap* coarse = DastInfoMap::from_intervals(coarseB, nullptr, 0, 1);
    EXPECT_TRUE(coarse->can_abstract(field->singleReverse));
    EXPECT_FALSE(field->can_abstract(coarseB));
    DastInfoMap* a = coarse->abstract(field->singleReverse);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(bounds(*a->get_intervals()), (Vals{0, 1, 3, 4}));
    EXPECT_EQ(a->direction, 1u);
    DastInfoMap::release(a);
    DastInfoMap::release(coarse);
    DastInfoMap::release(field);
}

TEST(DastInfoMap, OffsetMapAndByDirection) {
    AceAttach arena;
    DastOffsetInfoMap m(3);
    EXPECT_EQ(m.up(4), 7u);
    Vals ids{2, 3, 4, 9};
    const uint32_t* out = nullptr;
    EXPECT_EQ(m.down_array(4, ids.data(), &out, false, &arena), 2);
    EXPECT_EQ(Vals(out, out + 2), (Vals{1, 6}));
    EXPECT_EQ(values(m.down_all(2, &arena)), (Vals{0}));
    Vals pairs{1, 4, 5, 6, 7, 9};
    Vals clipped{2, 7};
    EXPECT_EQ(m.down_array(2, clipped.data(), &out, true, &arena), 2);
    EXPECT_EQ(Vals(out, out + 2), (Vals{1, 4}));  // starts at or below the offset: from 1
    EXPECT_EQ(m.down_array(6, pairs.data(), &out, true, &arena), 4);
    EXPECT_EQ(Vals(out, out + 4), (Vals{2, 3, 4, 6}));  // [1,4) dropped
    DastInfoList l;
    l.init_kind(4, ids.data(), false);
    EXPECT_EQ(values(DastInfoMap::rows_to_records(&m, l, &arena)), (Vals{5, 6, 7, 12}));
    EXPECT_EQ(values(DastInfoMap::records_to_rows(&m, l, &arena)), (Vals{1, 6}));
    uint32_t row, f, t;
    DastInfoMap::record_to_row_range(&m, 8, &row, &f, &t);
    EXPECT_EQ(row, 8u);
    EXPECT_EQ(f, 8u);
    EXPECT_EQ(t, 9u);
    EXPECT_TRUE(m.can_abstract(DastIntervalArray()));
    DastInfoMap* inv = m.inverse();
    EXPECT_EQ(inv->up(7), 4u);
    DastInfoMap::release(inv);
    m.direction = 5;
    EXPECT_TRUE(DastInfoMap::rows_to_records(&m, l, &arena).is_absent());

    // compose with a null map retains the other.
    DastSingleInfoMap* s = sample_single(0);
    EXPECT_EQ(DastInfoMap::compose(s, nullptr), s);
    EXPECT_EQ(s->refCount.load(), 2);
    DastInfoMap::release(s);
    // single then offset (direction 1): every boundary raised.
    DastOffsetInfoMap off(10);
    DastInfoMap* c = DastInfoMap::compose(s, &off);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(bounds(*c->get_intervals()), (Vals{10, 11, 14, 16, 20}));
    DastInfoMap::release(c);
    // single then single: C[i] = B2[B1[i]].
    DastIntervalArray b1;
    fill(&b1, {0, 1, 3, 4});
    DastInfoMap* first = DastInfoMap::from_intervals(b1, nullptr, 0, 1);
    c = DastInfoMap::compose(first, s);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(bounds(*c->get_intervals()), (Vals{0, 1, 6, 10}));
    DastInfoMap::release(c);
    // An offset map first does not combine.
    EXPECT_EQ(DastInfoMap::compose(&off, s), nullptr);
    DastInfoMap::release(first);
    DastInfoMap::release(s);

    // Unknown stored kinds give null.
    StoredForm form([](AceFile* file) {
        file->put_int(0);
        file->put_int(7);
    });
    EXPECT_EQ(DastInfoMap::load(form.file()), nullptr);
}

// The records a row of a composition reaches are those that the row's
// records in first reach in second.
TEST(DastInfoMap, ComposeEveryPair) {
    AceAttach arena;
    DastIntervalArray b1, b2, groups;
    fill(&b1, {0, 1, 3, 6});        // rows 1 [1,3), 2 [3,6)
    fill(&b2, {0, 1, 2, 4, 7, 9});  // rows 1..4 of 8 records
    fill(&groups, {0, 1, 4, 9});
    DastInfoMap* s1 = DastInfoMap::from_intervals(b1, nullptr, 0, 1);
    DastInfoMap* s2 = DastInfoMap::from_intervals(b2, nullptr, 0, 1);
    DastInfoMap* i1 = DastInfoMap::from_intervals(groups, s2, 0, 0);  // rows of s2 to groups
    DastInfoMap* i2 = DastInfoMap::from_intervals(b2, s1, 0, 0);      // rows of s1 to rows of b2
    DastOffsetInfoMap off(5);
    struct Pair {
        const char* name;
        DastInfoMap *first, *second;
        int kind;
    };
    const Pair pairs[] = {
        {"single single", s1, s2, DastInfoMap::KIND_SINGLE},
        {"single interval", s1, i2, DastInfoMap::KIND_INTERVAL},
        {"interval single", i2, s2, DastInfoMap::KIND_INTERVAL},
        {"interval interval", i2, i1, DastInfoMap::KIND_INTERVAL},
        {"single offset", s1, &off, DastInfoMap::KIND_SINGLE},
        {"interval offset", i1, &off, DastInfoMap::KIND_INTERVAL},
    };
    for (const Pair& p : pairs) {
        SCOPED_TRACE(p.name);
        DastInfoMap* c = DastInfoMap::compose(p.first, p.second);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->kind(), p.kind);
        size_t reached = 0;
        for (uint32_t u = 1; u < 12; u++) {
            std::vector<uint32_t> want;
            for (uint32_t x : records(DastInfoMap::records_of_row(p.first, u, &arena)))
                for (uint32_t y : records(DastInfoMap::records_of_row(p.second, x, &arena)))
                    want.push_back(y);
            std::sort(want.begin(), want.end());
            want.erase(std::unique(want.begin(), want.end()), want.end());
            EXPECT_EQ(records(DastInfoMap::records_of_row(c, u, &arena)), want) << "row " << u;
            reached += want.size();
        }
        EXPECT_GT(reached, 2u);
        DastInfoMap::release(c);
    }
    EXPECT_EQ(off.abstract(groups), nullptr);
    for (DastInfoMap* m : {s1, s2, i1, i2}) DastInfoMap::release(m);
}

}  // namespace

}  // namespace dast_info_map_test
