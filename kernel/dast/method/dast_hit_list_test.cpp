#include "dast/method/dast_hit_list.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "ace/core/test_support.h"
#include "dast/method/dast_info_list.h"
#include "dast/method/dast_info_map.h"
#include "tera/result/result.h"

namespace {

using Events = std::vector<std::pair<uint32_t, int>>;  // position, weight change

struct ListDeleter {
    void operator()(HitList* l) const { delete l; }
};
using ListPtr = std::unique_ptr<HitList, ListDeleter>;

// A candidate over infos (kept alive by the caller).
struct Cand {
    explicit Cand(std::vector<unsigned> v) : infos(std::move(v)) {
        TeraCand::init_list(&cand, int(infos.size()), infos.data(), "x");
    }
    std::vector<unsigned> infos;
    TeraCand cand;
};

ListPtr make(const Cand& c, const DastInfoMap* map = nullptr, const DastInstantIntervalSource* ext = nullptr,
             bool enterOnly = false, uint64_t bit = 1) {
    return ListPtr(
        HitList::make_hit_iterator(&c.cand, 0, map, ext, 200, 10, bit, 3, -1, 0, enterOnly, false));
}

Events walk(HitList* l, uint64_t* mask) {
    Events e;
    for (int guard = 0; l->from != HitList::NONE && guard < 1000; guard++) {
        uint32_t at = l->from;
        e.push_back({at, l->next(mask)});
    }
    return e;
}

// Value 2 and beyond lie in the instant extension: value v covers
// [10 v - 5, 10 v + 10).
struct Instant : DastInstantIntervalSource {
    uint32_t first_record(uint32_t v) const override { return 10 * v - 5; }
    uint32_t end_record(uint32_t v) const override { return 10 * v + 10; }
};

// An info map of a kind the factory does not know.
struct StrangeMap : DastOffsetInfoMap {
    StrangeMap() : DastOffsetInfoMap(0) {}
    int kind() const override { return 9; }
};

DastInfoMap* single_map(std::vector<uint32_t> b) {
    DastIntervalArray a;
    for (uint32_t x : b) a.add(x, true);
    return DastInfoMap::from_intervals(a, nullptr, 0, 1);
}

TEST(HitList, EventsOfEachShape) {
    uint64_t mask = 0;
    // Ids with a repeat: the repeated 5 is reported once.
    Cand ids({5, 5, 7});
    ListPtr l = make(ids);
    ASSERT_TRUE(l);
    EXPECT_EQ(l->variant, HitList::ENTER_LEAVE);
    EXPECT_EQ(l->next_weight(), 10);
    EXPECT_EQ(walk(l.get(), &mask), (Events{{5, 10}, {6, -10}, {7, 10}, {8, -10}}));
    EXPECT_EQ(mask, 0u);

    // Group infos after the 0 marker are pairs, mask ignored.
    Cand group({0, 4, 8, 12, 16});
    l = make(group);
    mask = 1;
    EXPECT_EQ(walk(l.get(), &mask), (Events{{4, 10}, {8, -10}, {12, 10}, {16, -10}}));
    EXPECT_EQ(mask, 1u);

    // Enter-only: each record once, the bit set and never cleared.
    l = make(ids, nullptr, nullptr, true);
    EXPECT_EQ(l->variant, HitList::ENTER_ONLY);
    mask = 0;
    EXPECT_EQ(l->next(&mask), 10);
    EXPECT_EQ(l->from, 7u);
    EXPECT_EQ(l->next(&mask), 0);  // bit still set from record 5
    EXPECT_EQ(l->from, HitList::NONE);
    EXPECT_EQ(l->to, HitList::NONE);

    // A boundary map gives interval lists: value v is [B[v], B[v+1]).
    std::unique_ptr<DastInfoMap, int (*)(DastInfoMap*)> b(single_map({0, 5, 10, 10, 12, 15}),
                                                          DastInfoMap::release);
    Cand values({1, 2, 3, 4});
    l = make(values, b.get());
    EXPECT_EQ(l->variant, HitList::INTERVAL);
    mask = 0;
    // [5,10), the empty value 2 skipped, [10,12), [12,15).
    EXPECT_EQ(walk(l.get(), &mask), (Events{{5, 10}, {10, -10}, {10, 10}, {12, -10}, {12, 10}, {15, -10}}));

    // Interval and offset maps resolve values one at a time.
    DastOffsetInfoMap off(100);
    Cand rows({1, 1, 3});
    l = make(rows, &off);
    EXPECT_EQ(l->variant, HitList::ENTER_LEAVE);
    EXPECT_EQ(walk(l.get(), &mask), (Events{{101, 10}, {102, -10}, {103, 10}, {104, -10}}));
    l = make(rows, &off, nullptr, true);
    EXPECT_EQ(l->variant, HitList::ENTER_ONLY);
    EXPECT_EQ(l->from, 101u);

    // No infos, or a map of an unknown kind: no list.
    Cand none({});
    EXPECT_FALSE(make(none));
    StrangeMap strange;
    AceCollectReporter rep;
    AceReporter::set_as_default(&rep);
    EXPECT_FALSE(make(values, &strange));
    AceReporter::set_as_default(AceReporter::standard_reporter());
    EXPECT_TRUE(rep.has("Unexpected list configuration for HitList::make_hit_iterator"));
}

TEST(HitList, OneFieldCountsOnce) {
    Cand a({5}), b({5});
    ListPtr la = make(a), lb = make(b);
    uint64_t mask = 0;
    EXPECT_EQ(la->next(&mask), 10);
    EXPECT_EQ(lb->next(&mask), 0);
    EXPECT_EQ(la->next(&mask), -10);
    EXPECT_EQ(mask, 0u);
    EXPECT_EQ(lb->next(&mask), 0);
}

TEST(HitList, Seek) {
    // Ids [3, 12, 20] seeked to [10, 20): one interval [12, 13).
    Cand ids({3, 12, 20});
    ListPtr l = make(ids);
    ASSERT_EQ(l->seek(10, 20), 1);
    EXPECT_EQ(l->from, 12u);
    EXPECT_EQ(l->to, 13u);
    EXPECT_EQ(l->limit, 20u);
    uint64_t mask = 0;
    EXPECT_EQ(walk(l.get(), &mask), (Events{{12, 10}, {13, -10}}));
    EXPECT_EQ(l->seek(21, 30), 0);  // beyond the last entry
    EXPECT_EQ(l->from, HitList::NONE);

    // Intervals [15, 30) seeked to [10, 20): [15, 20), plain and instant.
    std::unique_ptr<DastInfoMap, int (*)(DastInfoMap*)> b(single_map({0, 15, 30}), DastInfoMap::release);
    Instant instant;
    Cand main({1}), mixed({1, 2}), only({2});
    for (auto [cand, ext] : {std::pair{&main, (Instant*)nullptr}, {&mixed, &instant}, {&only, &instant}}) {
        l = make(*cand, b.get(), ext);
        ASSERT_TRUE(l);
        ASSERT_EQ(l->seek(10, 20), 1);
        EXPECT_EQ(l->from, 15u);
        EXPECT_EQ(l->to, 20u);
        EXPECT_EQ(l->next(&mask), 10);
        EXPECT_EQ(l->from, 20u);
        EXPECT_EQ(l->next(&mask), -10);
        EXPECT_EQ(l->from, HitList::NONE);
    }

    // Groups: the first pair raised to first, the pair holding end cut.
    Cand group({0, 4, 8, 12, 16, 20, 24});
    l = make(group);
    ASSERT_EQ(l->seek(6, 14), 1);
    EXPECT_EQ(walk(l.get(), &mask), (Events{{6, 10}, {8, -10}, {12, 10}, {14, -10}}));
    EXPECT_EQ(l->seek(16, 20), 0);  // between the pairs [12,16) and [20,24)
    ASSERT_EQ(l->seek(0, 100), 1);
    EXPECT_EQ(l->from, 4u);

    // Abstraction lists seek by the values' first records.
    DastOffsetInfoMap off(100);
    Cand rows({1, 3, 5, 7});
    l = make(rows, &off);
    ASSERT_EQ(l->seek(104, 106), 1);
    EXPECT_EQ(walk(l.get(), &mask), (Events{{105, 10}, {106, -10}}));
}

TEST(HitList, ContextListsAndNextAt) {
    std::vector<uint32_t> ids{3, 7, 9};
    DastInfoList il;
    il.init_kind(3, ids.data(), false);
    ListPtr c(ContextHitList::make(il));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->variant, HitList::CONTEXT);
    EXPECT_EQ(c->quality, 255);
    EXPECT_EQ(c->weight, 1);
    EXPECT_EQ(c->mask_bit, 0u);
    ContextHitList* ctx = dynamic_cast<ContextHitList*>(c.get());
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->next_start(), 7);
    uint64_t mask = 0;
    int64_t pos = 0;
    EXPECT_EQ(c->next_at(&mask, &pos), 1);
    EXPECT_EQ(c->next_at(&mask, &pos), -1);
    EXPECT_EQ(pos, 7);
    c->next_at(&mask, &pos);
    c->next_at(&mask, &pos);
    EXPECT_EQ(pos, 9);
    c->next_at(&mask, &pos);
    EXPECT_EQ(c->next_at(&mask, &pos), -1);
    EXPECT_EQ(pos, -2);
    EXPECT_EQ(ctx->next_start(), -2);

    std::vector<uint32_t> pairs{2, 4, 6, 8};
    DastInfoList rl;
    rl.init_ranges(4, pairs.data());
    ListPtr g(ContextHitList::make(rl));
    EXPECT_EQ(dynamic_cast<ContextHitList*>(g.get())->next_start(), 6);
    EXPECT_EQ(walk(g.get(), &mask), (Events{{2, 1}, {4, -1}, {6, 1}, {8, -1}}));
    EXPECT_EQ(dynamic_cast<ContextHitList*>(g.get())->next_start(), -2);
    DastInfoList absent;
    EXPECT_EQ(ContextHitList::make(absent), nullptr);

    // Id lists skip the records before pos while moving.
    Cand many({1, 2, 3, 9});
    ListPtr l = make(many);
    pos = 5;
    EXPECT_EQ(l->next_at(&mask, &pos), 10);
    EXPECT_EQ(l->next_at(&mask, &pos), -10);
    EXPECT_EQ(l->from, 9u);
    // skip_to: two steps on a scratch mask, the caller's untouched.
    mask = 0;
    EXPECT_EQ(l->skip_to(0), -10);
    EXPECT_EQ(mask, 0u);
}

TEST(HitList, HeapOrder) {
    Cand a({5}), b({5}), c({6});
    ListPtr la = make(a), lb = make(b), lc = make(c);
    EXPECT_TRUE(HitList::heap_before(la.get(), lc.get()));  // smaller from
    lb->quality = 250;
    EXPECT_TRUE(HitList::heap_before(lb.get(), la.get()));  // better quality first
    uint64_t mask = 0;
    la->next(&mask);  // inside [5, 6): from 6, to -1
    lc->next(&mask);
    lc->next(&mask);  // exhausted
    Cand d({6});
    ListPtr ld = make(d);                                   // before [6, 7)
    EXPECT_TRUE(HitList::heap_before(ld.get(), la.get()));  // at 6 entering before leaving
    EXPECT_TRUE(HitList::heap_before(la.get(), lc.get()));  // exhausted lists last
    EXPECT_FALSE(HitList::heap_before(la.get(), la.get()));
    EXPECT_NE(HitList::heap_before(la.get(), lb.get()), HitList::heap_before(lb.get(), la.get()));
}

// Random candidates of every shape, walked alone, cover exactly their
// records (within a seeked part), in ascending order of alternating enters
// and leaves; enter-only lists report each record once.
TEST(HitList, RandomWalksCoverTheirRecords) {
    std::mt19937 rng(8120);
    std::unique_ptr<DastInfoMap, int (*)(DastInfoMap*)> single(
        single_map({0, 1, 3, 3, 6, 10, 11, 15, 20, 26}), DastInfoMap::release);
    DastIntervalArray groups;
    for (uint32_t x : {0, 1, 5, 9, 14, 26}) groups.add(x, true);
    std::unique_ptr<DastInfoMap, int (*)(DastInfoMap*)> interval(
        DastInfoMap::from_intervals(groups, single.get(), 0, 0), DastInfoMap::release);
    DastOffsetInfoMap off(7);
    AceAttach arena;
    for (int round = 0; round < 300; round++) {
        int shape = round % 5;  // ids, group, boundary map, offset map, interval map
        std::vector<unsigned> infos;
        std::set<uint32_t> want;
        const DastInfoMap* map = nullptr;
        int n = 1 + int(rng() % 6);
        if (shape == 1) {
            infos.push_back(0);
            uint32_t x = rng() % 4;
            for (int i = 0; i < n; i++) {
                uint32_t e = x + 1 + rng() % 4;
                infos.push_back(x);
                infos.push_back(e);
                for (uint32_t r = x; r < e; r++) want.insert(r);
                x = e + rng() % 3;
            }
        } else {
            uint32_t top = shape == 2 ? 9 : shape == 4 ? 5 : 30;
            uint32_t v = 1 + rng() % 2;  // a leading 0 would mark pairs
            for (int i = 0; i < n && v < top; i++, v += rng() % 3) infos.push_back(v);
            if (infos.empty()) infos.push_back(1);
            map = shape == 2   ? single.get()
                  : shape == 3 ? (const DastInfoMap*)&off
                  : shape == 4 ? interval.get()
                               : nullptr;
            for (unsigned x : infos) {
                if (!map) {
                    want.insert(x);
                    continue;
                }
                DastInfoList l = DastInfoMap::records_of_row(map, x, &arena);
                const uint32_t* ids = nullptr;
                int k = l.expand_ids(&ids, &arena);
                for (int i = 0; i < k; i++) want.insert(ids[i]);
            }
        }
        Cand cand(infos);
        bool enterOnly = shape != 1 && shape != 2 && rng() % 3 == 0;
        ListPtr list = make(cand, map, nullptr, enterOnly);
        ASSERT_TRUE(list);
        uint32_t first = 0, end = HitList::NONE;
        if (rng() % 2) {
            first = rng() % 20;
            end = first + 1 + rng() % 12;
            list->seek(first, end);
            std::set<uint32_t> cut;
            for (uint32_t r : want)
                if (r >= first && r < end) cut.insert(r);
            want = cut;
        }
        std::set<uint32_t> got;
        uint64_t mask = 0;
        uint32_t last = 0, open = HitList::NONE;
        for (int guard = 0; list->from != HitList::NONE && guard < 200; guard++) {
            uint32_t at = list->from;
            ASSERT_GE(at, last) << "shape " << shape;
            last = at;
            int w = list->next(&mask);
            if (enterOnly) {
                EXPECT_EQ(w, 10);
                EXPECT_TRUE(got.insert(at).second) << "record " << at << " twice";
                mask = 0;
            } else if (w > 0) {
                ASSERT_EQ(open, HitList::NONE);
                open = at;
            } else {
                ASSERT_NE(open, HitList::NONE);
                for (uint32_t r = open; r < at; r++) got.insert(r);
                open = HitList::NONE;
            }
        }
        EXPECT_EQ(open, HitList::NONE);
        EXPECT_EQ(got, want) << "shape " << shape << " round " << round;
    }
}

}  // namespace

TEST(HitList, DrainGivesTheRecordsOfTheSteps) {
    // drain appends what stepping with next_at would visit and leaves the
    // list exhausted: sorted ids with repeats, a base added (near the top
    // of 32 bits, where ids turn into -1 and end the list), a seek's bounds,
    // a list stepped part way first; enter-only id lists read their array
    // at once, offset-map and enter-leave lists step.
    std::mt19937 rng(4711);
    DastOffsetInfoMap off(7);
    for (int round = 0; round < 400; round++) {
        std::vector<unsigned> infos;
        for (unsigned v = 1 + rng() % 3, n = 1 + rng() % 12; infos.size() < n; v += rng() % 3)
            infos.push_back(v);  // repeats where the step is 0
        const bool offsets = round % 4 == 3;
        const bool enterOnly = round % 4 != 2;
        const uint32_t base = round % 7 == 0 ? HitList::NONE - 1 - rng() % 8 : rng() % 3;
        Cand cand(infos);
        auto make_list = [&] {
            return ListPtr(HitList::make_hit_iterator(&cand.cand, base, offsets ? &off : nullptr, nullptr,
                                                      200, 10, 1, 3, -1, 0, enterOnly, false));
        };
        ListPtr stepped = make_list(), drained = make_list();
        ASSERT_TRUE(stepped && drained);
        if (rng() % 2) {
            const uint32_t first = base + rng() % 10, end = first + 1 + rng() % 10;
            EXPECT_EQ(stepped->seek(first, end), drained->seek(first, end));
        }
        std::vector<uint32_t> want, got;
        uint64_t a = 0, b = 0;
        for (int k = int(rng() % 3); k > 0 && stepped->from != HitList::NONE; --k) {
            want.push_back(stepped->from);
            got.push_back(drained->from);
            stepped->next_at(&a, nullptr);
            drained->next_at(&b, nullptr);
        }
        while (stepped->from != HitList::NONE && want.size() < 100) {
            want.push_back(stepped->from);
            stepped->next_at(&a, nullptr);
        }
        drained->drain(&got);
        SCOPED_TRACE(testing::Message() << "round " << round << " base " << base);
        EXPECT_EQ(got, want);
        EXPECT_EQ(drained->from, HitList::NONE);
        drained->drain(&got);  // an exhausted list adds nothing
        EXPECT_EQ(got.size(), want.size());
    }
}
