// The three info-map kinds against a per-record table the test computes from
// random boundary arrays, their stored forms, and shared use from threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "ace/core/test_support.h"
#include "ace/io/file.h"
#include "ace/io/test_stored_form.h"
#include "dast/base/dast_test_support.h"
#include "dast/method/dast_info_map.h"

namespace {

using Vals = DastVals;
constexpr auto records = dast_records;
constexpr auto values = dast_values;

// std::unique drops only neighbouring duplicates, so the sort has to come first.
Vals sorted_unique(Vals v) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    return v;
}

// Boundaries 0, 1, then ascending record ids, ending with n + 1 (records
// 1..n).
DastIntervalArray* random_bounds(std::mt19937* rng, uint32_t n, int rows) {
    std::set<uint32_t> cuts;
    // Cuts lie in 2..n, so they never repeat the fixed boundaries 1 and n + 1. The loop below
    // needs rows - 1 distinct cuts and would not end if n - 1 were smaller. The tightest call has
    // n = 20 and rows = 20, where all 19 possible cuts are used.
    std::uniform_int_distribution<uint32_t> pick(2, n);
    while (int(cuts.size()) < rows - 1) cuts.insert(pick(*rng));
    auto* a = new DastIntervalArray;
    a->add(0, true);
    a->add(1, true);
    for (uint32_t c : cuts) a->add(c, true);
    // The array holds rows + 2 boundaries. With n = 20 and cuts 5 and 9 it is 0, 1, 5, 9, 21: row
    // 0 holds only record 0, and rows 1 to 3 hold records 1-4, 5-8 and 9-20.
    a->add(n + 1, true);
    return a;
}

// The row of each record 0..n of a boundary array.
Vals row_table(const DastIntervalArray& b, uint32_t n) {
    Vals row(n + 1, 0);
    // Row u covers the records from boundary u up to, but not including, boundary u + 1. The last
    // boundary opens no row.
    for (uint32_t u = 0; u + 1 < b.count; ++u)
        for (uint32_t x = b.boundaries[u]; x < b.boundaries[u + 1]; ++x) row[x] = u;
    return row;
}

// A random context over records 1..n: kind 1 ids or kind 2 ranges.
DastInfoList random_context(std::mt19937* rng, uint32_t n, bool ranges, Vals* storage) {
    std::uniform_int_distribution<uint32_t> pick(1, n);
    std::set<uint32_t> ids;
    // Twelve draws may repeat, so the context can hold fewer than 12 ids.
    for (int i = 0; i < 12; ++i) ids.insert(pick(*rng));
    storage->clear();
    DastInfoList l;
    if (!ranges) {
        storage->assign(ids.begin(), ids.end());
        l.init_kind(int(storage->size()), storage->data(), false);
        return l;
    }
    Vals v(ids.begin(), ids.end());
    // Sorted ids are taken in pairs as inclusive ends and stored half-open: 3, 7, 12, 20, 31
    // become 3-8 and 12-21, and the odd 31 is dropped. Ranges may touch but never overlap.
    for (size_t i = 0; i + 1 < v.size(); i += 2) {
        storage->push_back(v[i]);
        storage->push_back(v[i + 1] + 1);
    }
    // The pointer is taken after the last push_back, since growth can move the buffer. The count
    // passed is that of the bounds, two for each range. The caller supplies the storage so that it
    // outlives the returned list.
    l.init_ranges(int(storage->size()), storage->data());
    return l;
}

Vals context_records(const DastInfoList& l) {
    return records(l);
}

// Each round draws a boundary array, expands it into a plain table of record to row, and checks
// lookups up, down and by context against that table for both speed-up settings.
TEST(DastInfoMapTable, SingleMapsMatchTheRecordTable) {
    // The fixed seed repeats the same rounds on each run of a build, so the round number in a
    // failure message is enough to find the case again.
    std::mt19937 rng(31);
    for (int round = 0; round < 20; ++round) {
        const uint32_t n = 20 + rng() % 200;
        const int rows = 1 + int(rng() % 15);
        std::unique_ptr<DastIntervalArray> b(random_bounds(&rng, n, rows));
        const Vals row = row_table(*b, n);
        for (int speedup : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "round " << round << " speedup " << speedup);
            DastInfoMap* m = DastInfoMap::from_intervals(*b, nullptr, speedup, 1);
            AceAttach arena;
            for (uint32_t x = 1; x <= n; ++x) {
                ASSERT_EQ(m->up(x), row[x]) << x;
                const uint32_t* rs = nullptr;
                uint32_t from = 0, to = 0;
                // A record lies in exactly one row. Besides that row the call gives a range of
                // records around x that share it, from inclusive and to exclusive.
                ASSERT_EQ(m->rows_of(x, &rs, &from, &to, &arena), 1);
                EXPECT_EQ(rs[0], row[x]);
                EXPECT_LE(from, x);
                EXPECT_GT(to, x);
                EXPECT_EQ(row[from], row[x]);
                // The range must stop at the end of the records or where another row begins. The
                // test for n + 1 comes first because row has no element at that index.
                EXPECT_EQ(to == n + 1 || row[to] != row[x], true);
            }
            // Rows down to records: every record of the chosen rows.
            Vals chosen;
            // Row 0 is left out, as it holds only record 0. Rows are added in ascending order,
            // which the binary search below relies on.
            for (uint32_t u = 1; u < uint32_t(rows) + 1; ++u)
                if (rng() % 2) chosen.push_back(u);
            DastInfoList l;
            l.init_kind(int(chosen.size()), chosen.data(), false);
            Vals want;
            for (uint32_t x = 1; x <= n; ++x)
                if (std::binary_search(chosen.begin(), chosen.end(), row[x])) want.push_back(x);
            EXPECT_EQ(records(m->down_list(l, &arena)), want);
            // Distinct rows reached from a context.
            Vals storage;
            for (bool ranges : {false, true}) {
                DastInfoList ctx = random_context(&rng, n, ranges, &storage);
                // Several records of the context may share a row; the set counts each row once.
                std::set<uint32_t> reached;
                for (uint32_t x : context_records(ctx)) reached.insert(row[x]);
                EXPECT_EQ(m->get_num_entries(ctx), int64_t(reached.size())) << "ranges " << ranges;
            }
            // A default list means no context, and all real rows are counted. Row 0 and the
            // closing boundary are not among them: boundaries 0, 1, 5, 9, 21 give 5 - 2 = 3.
            EXPECT_EQ(m->get_num_entries(DastInfoList()), int64_t(b->count) - 2);
            DastInfoMap::release(m);
        }
    }
}

// Rows of a field map related to the intervals their records overlap.
TEST(DastInfoMapTable, IntervalMapsMatchTheRecordTable) {
    std::mt19937 rng(17);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        const uint32_t n = 20 + rng() % 200;
        std::unique_ptr<DastIntervalArray> p(random_bounds(&rng, n, 1 + int(rng() % 20)));
        std::unique_ptr<DastIntervalArray> a(random_bounds(&rng, n, 1 + int(rng() % 8)));
        const Vals prow = row_table(*p, n), arow = row_table(*a, n);
        DastInfoMap* field = DastInfoMap::from_intervals(*p, nullptr, 0, 1);
        DastInfoMap* m = DastInfoMap::from_intervals(*a, field, 0, 0);
        ASSERT_NE(m, nullptr);
        // Both directions are derived record by record: a field row and an interval are related as
        // soon as one record lies in both.
        std::vector<std::set<uint32_t>> up(p->count), down(a->count);
        for (uint32_t x = 1; x <= n; ++x) {
            up[prow[x]].insert(arow[x]);
            down[arow[x]].insert(prow[x]);
        }
        AceAttach arena;
        // A field row may overlap several intervals, and up gives the lowest. A row with records
        // 4-9 over intervals starting at 1 and 6 touches intervals 1 and 2, and the answer is 1.
        for (uint32_t r = 1; r + 1 < p->count; ++r) EXPECT_EQ(m->up(r), *up[r].begin()) << r;
        for (uint32_t g = 1; g + 1 < a->count; ++g) {
            const uint32_t* rs = nullptr;
            uint32_t from = 0, to = 0;
            int k = m->rows_of(g, &rs, &from, &to, &arena);
            // The rows must come in ascending order without repeats, as the set yields them.
            // std::max turns a negative count into an empty list, so the comparison fails cleanly
            // instead of building a vector from a reversed range.
            EXPECT_EQ(Vals(rs, rs + std::max(k, 0)), Vals(down[g].begin(), down[g].end())) << g;
        }
        Vals chosen;
        for (uint32_t g = 1; g + 1 < a->count; ++g)
            if (rng() % 2) chosen.push_back(g);
        DastInfoList l;
        l.init_kind(int(chosen.size()), chosen.data(), false);
        Vals want;
        for (uint32_t g : chosen) want.insert(want.end(), down[g].begin(), down[g].end());
        // A field row that crosses an interval boundary is related to both neighbours and so
        // appears twice in want; the result must hold it once.
        EXPECT_EQ(records(m->down_list(l, &arena)), sorted_unique(want));
        Vals storage;
        DastInfoList ctx = random_context(&rng, n, false, &storage);
        // For this map the expected count is the number of ids in the context itself, not the
        // number of intervals they reach.
        EXPECT_EQ(m->get_num_entries(ctx), int64_t(storage.size()));
        DastInfoMap::release(m);
        DastInfoMap::release(field);
    }
}

TEST(DastInfoMapTable, OffsetMapsMatchTheRecordTable) {
    // The offsets cover no shift, a shift below most ids, and one that more than half of the ids
    // do not exceed.
    for (int32_t k : {0, 3, 50}) {
        SCOPED_TRACE(k);
        DastOffsetInfoMap m(k);
        AceAttach arena;
        Vals ids;
        for (uint32_t x = 1; x < 80; x += 3) ids.push_back(x);
        for (uint32_t x : ids) {
            EXPECT_EQ(m.up(x), x + uint32_t(k));
            const uint32_t* rs = nullptr;
            uint32_t from = 0, to = 0;
            ASSERT_EQ(m.rows_of(x, &rs, &from, &to, &arena), 1);
            // The subtraction is unsigned on both sides, so an id below the offset wraps: x = 1
            // with offset 3 gives 0xFFFFFFFE.
            EXPECT_EQ(rs[0], x - uint32_t(k));
            EXPECT_EQ(from, x);
            EXPECT_EQ(to, x + 1);
        }
        DastInfoList l;
        l.init_kind(int(ids.size()), ids.data(), false);
        Vals want;
        // Unlike rows_of, down_list drops ids that do not exceed the offset. With offset 3, id 1
        // disappears and id 4 becomes 1; with offset 50, the first id kept is 52, which becomes 2.
        for (uint32_t x : ids)
            if (x > uint32_t(k)) want.push_back(x - uint32_t(k));
        EXPECT_EQ(records(m.down_list(l, &arena)), want);
        // The count is that of the ids passed in, including those that down_list drops.
        EXPECT_EQ(m.get_num_entries(l), int64_t(ids.size()));
    }
}

// The edge cases of the three kinds in one table: each row names the map and
// a lookup with the answer it must give.
TEST(DastInfoMapTable, EdgeCases) {
    DastIntervalArray b;
    // Rows 1 to 3 of b hold records 1-3, 4-5 and 6-9; the intervals of g hold records 1-4 and 5-9.
    for (uint32_t x : {0u, 1u, 4u, 6u, 10u}) b.add(x, true);
    DastIntervalArray g;
    for (uint32_t x : {0u, 1u, 5u, 10u}) g.add(x, true);
    DastInfoMap* single = DastInfoMap::from_intervals(b, nullptr, 0, 1);
    DastInfoMap* interval = DastInfoMap::from_intervals(g, single, 0, 0);
    DastOffsetInfoMap offset(3);
    offset.retain();  // never destroyed by a release below
    AceAttach arena;
    auto down_all = [&](DastInfoMap* m, uint32_t id) { return records(m->down_all(id, &arena)); };
    struct Case {
        const char* what;
        DastInfoMap* map;
        std::function<Vals()> got;
        Vals want;
    };
    // 0xFFFFFFFF stands for no answer: an empty array, or a row beyond the last one. A record
    // beyond the last boundary is different, as find(99) gives 4, the index of that boundary. The
    // lookups are stored as functions, so each runs in the loop below, where a failure is labelled
    // with its name.
    const Case cases[] = {
        {"single find(0)", single, [&] { return Vals{b.find(0)}; }, {0}},
        {"single beyond the last boundary", single, [&] { return Vals{b.find(99)}; }, {4}},
        {"empty array find", single, [&] { return Vals{DastIntervalArray().find(7)}; }, {0xFFFFFFFFu}},
        {"single down beyond", single, [&] { return Vals{single->down(9)}; }, {0xFFFFFFFFu}},
        {"single no context",
         single,
         [&] { return Vals{uint32_t(single->get_num_entries(DastInfoList()))}; },
         {3}},
        {"single down_all", single, [&] { return down_all(single, 2); }, {4, 5}},
        {"interval up without values", interval, [&] { return Vals{interval->up(7)}; }, {0xFFFFFFFFu}},
        {"interval cannot abstract", interval, [&] { return Vals{interval->can_abstract(b)}; }, {0}},
        {"interval abstract", interval, [&] { return Vals{interval->abstract(b) == nullptr}; }, {1}},
        {"offset down_all at the offset", &offset, [&] { return values(offset.down_all(3, &arena)); }, {0}},
        {"offset can abstract", &offset, [&] { return Vals{offset.can_abstract(b)}; }, {1}},
        {"offset abstract", &offset, [&] { return Vals{offset.abstract(b) == nullptr}; }, {1}},
        {"range record of direction 0",
         &offset,
         [&] {
             uint32_t row, from, to;
             // The offset of 3 plays no part here: record 8 comes back as row 8 with the range 8
             // to 9.
             DastInfoMap::record_to_row_range(&offset, 8, &row, &from, &to);
             return Vals{row, from, to};
         },
         {8, 8, 9}},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got(), c.want) << c.what;
    // compose with null gives the other map itself, its count raised.
    EXPECT_EQ(DastInfoMap::compose(nullptr, interval), interval);
    // The map now carries two counts, one from its creation and one from compose, which the two
    // releases of interval below give back.
    EXPECT_EQ(interval->refCount.load(), 2);
    DastInfoMap::release(interval);
    EXPECT_EQ(DastInfoMap::compose(nullptr, nullptr), nullptr);
    DastInfoMap::release(interval);
    DastInfoMap::release(single);
}

// Stored forms keep kind, direction, speed-up and a missing forward map.
TEST(DastInfoMapTable, StoredForms) {
    DastIntervalArray b;
    for (uint32_t x : {0u, 1u, 4u, 6u, 10u}) b.add(x, true);
    DastIntervalArray g;
    for (uint32_t x : {0u, 1u, 5u, 10u}) g.add(x, true);
    DastInfoMap* single0 = DastInfoMap::from_intervals(b, nullptr, 3, 2);  // no forward map
    DastInfoMap* single1 = DastInfoMap::from_intervals(b, nullptr, 1, 1);
    DastInfoMap* interval = DastInfoMap::from_intervals(g, single1, 0, 2);
    DastInfoMap* offset = new DastOffsetInfoMap(-4);
    // The constructor receives only the offset, so the direction is set by hand.
    offset->direction = 2;
    for (DastInfoMap* m : {single0, single1, interval, offset}) {
        SCOPED_TRACE(m->kind());
        StoredForm form([&](AceFile* f) { DastInfoMap::store(m, f); });
        // The stored form begins with the direction, followed by the kind. These two checks pin
        // that order.
        EXPECT_EQ(form.int_at(0), int32_t(m->direction));
        EXPECT_EQ(form.int_at(1), m->kind());
        DastInfoMap* back = DastInfoMap::load(form.file());
        ASSERT_NE(back, nullptr);
        // Loading must use up exactly the bytes that were stored; otherwise whatever followed the
        // map in a larger file would be read from the wrong place.
        EXPECT_TRUE(form.file()->at_end());
        EXPECT_EQ(back->kind(), m->kind());
        EXPECT_EQ(back->direction, m->direction);
        EXPECT_EQ(back->refCount.load(), 1);
        // The static_cast is valid only for this kind, and nothing checks it at run time.
        if (m->kind() == DastInfoMap::KIND_SINGLE) {
            auto* s = static_cast<DastSingleInfoMap*>(m);
            auto* r = static_cast<DastSingleInfoMap*>(back);
            EXPECT_EQ(r->speedup, s->speedup);
            // Only the presence of the forward map is compared, since the loaded map has its own.
            EXPECT_EQ(r->singleForward != nullptr, s->singleForward != nullptr);
        }
        for (uint32_t x = 1; x < 10; ++x) EXPECT_EQ(back->up(x), m->up(x)) << x;
        DastInfoMap::release(back);
        // Cut short, nothing is returned.
        AceReporter::set_as_default(AceReporter::null());
        // Every third length is tried, always at least two bytes short of the full form. Length 0
        // is replaced by 1, so a form of 20 bytes is cut to 1, 3, 6 and so on up to 18.
        for (size_t cut = 0; cut + 1 < form.bytes_.size(); cut += 3) {
            AceFile in;
            in.init_read(form.bytes_.data(), int64_t(std::max<size_t>(cut, 1)));
            EXPECT_EQ(DastInfoMap::load(&in), nullptr) << cut;
        }
        // The loop above uses EXPECT, which does not leave the test, so this line is reached even
        // after a failure and later messages are reported again.
        AceReporter::set_as_default(AceReporter::standard_reporter());
    }
    for (DastInfoMap* m : {single0, single1, interval, offset}) DastInfoMap::release(m);
}

// Search threads share one map whose forward map is built on first use.
TEST(DastInfoMapTable, SharedBetweenThreads) {
    DastIntervalArray b;
    b.add(0, true);
    // Boundaries run 1, 8, 15 up to 1996, so each row holds seven records and the last boundary is
    // 1996.
    for (uint32_t x = 1; x < 2000; x += 7) b.add(x, true);
    // Nothing asks this map for its forward map before the threads start, so the first requests
    // can come from several threads at once.
    DastInfoMap* m = DastInfoMap::from_intervals(b, nullptr, 0, 1);
    std::vector<std::thread> threads;
    // One counter per thread, read only after the joins.
    std::vector<int> wrong(8, 0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // Each thread takes a count of its own and gives it back at its end, which is why
            // exactly one must be left after the joins.
            m->retain();
            const AceIdMap* f = m->get_forward();
            // b itself gives the expected rows, and the threads only read it. get_forward may
            // return null, in which case only up is checked.
            for (uint32_t x = 1; x < b.last(); ++x)
                if (m->up(x) != b.find(x) || (f && f->get_first(x) != b.find(x))) wrong[size_t(t)]++;
            DastInfoMap::release(m);
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong, std::vector<int>(8, 0));
    EXPECT_EQ(m->refCount.load(), 1);
    DastInfoMap::release(m);
}

}  // namespace
