/*
 * Builds small flex-form queries by hand, runs them through DareFlexHeap and compares the stored
 * intervals with worked results. Most tests keep their record lists in Arrays, make a state, push
 * hits over the lists into a heap and let collect() turn the outcome into a map keyed by record
 * bounds. The state's field masks are set before the heap is built, since its constructor picks
 * the field stacks from them. The last test checks random hit sets, record by record, against a
 * plain reference calculation.
 */
#include "dare/flex/dare_flex_heap.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "dast/method/dast_info_iterator.h"
#include "tera/compare/eval.h"

namespace {

constexpr uint32_t kEnd = DareFlexIterator::kEnd;

// Arrays the info iterators point into live as long as the test.
struct Arrays {
    // Growing the outer vector moves the inner ones, which keep their buffers, so pointers from
    // keep() stay valid. The tests declare Arrays before the heap so that it outlives the
    // iterators reading it.
    std::vector<std::vector<uint32_t>> lists;
    const uint32_t* keep(std::vector<uint32_t> v) {
        lists.push_back(std::move(v));
        return lists.back().data();
    }
    DastInfoIterator* ids(std::vector<uint32_t> v) {
        // Read before the call, because keep() takes the vector by move and the evaluation order
        // of arguments is unspecified.
        const int n = int(v.size());
        return new DastInfoSingleIterator(keep(std::move(v)), n);
    }
    DastInfoIterator* ranges(std::vector<uint32_t> v) {
        // Counts bounds, not ranges: {10, 20, 50, 60} gives 4 for [10, 20) and [50, 60).
        const int n = int(v.size());
        return new DastInfoFromToIterator(keep(std::move(v)), n);
    }
};

// A state of numParts parts of one character each, extra weight 1, model
// MEAN, min value minValue.
DareFlexState* make_state(int numParts, int numRecords, int minValue = 0) {
    // The caller drops its reference with release(); the heap holds its own, so a test may release
    // the state while the heap is still in scope.
    auto* s = new DareFlexState(1, minValue, 0, TeraEval::MEAN, 64, numRecords);
    s->set_num_parts(numParts);
    for (int p = 0; p < numParts; ++p) s->set_part_text(p, "x", 1);
    return s;
}

// At the default weight, confidence 200 gives a match of 20000 out of a possible 25500; the match
// lengths expected below are such products.
DareFlexIterator* hit(DastInfoIterator* info, int bfid, int part, int confidence, int weight = 100) {
    return dare_flex_make_iterator(info, weight * confidence, weight * 255, confidence, part, 1, bfid, false);
}

// Every stored interval as (from, to) -> (quality, match, fields mask).
struct Stored {
    int quality, match;
    uint64_t fields, parts;
};
// Copies the values out, because the records die with the local interval heap. Intervals with
// equal bounds would share a key, the later one replacing the earlier.
std::map<std::pair<uint32_t, uint32_t>, Stored> collect(DareFlexHeap* heap, DareFlexState* state) {
    DareFlexIntervalHeap out(64);
    EXPECT_EQ(heap->collect_intervals(&out), 0);
    std::map<std::pair<uint32_t, uint32_t>, Stored> m;
    for (int q = 0; q < 256; ++q)
        for (DareFlexInterval* iv = out.bucket(q); iv; iv = iv->next) {
            EXPECT_EQ(iv->quality, q);
            m[{iv->from, iv->to}] = {iv->quality, iv->matchLength, iv->fieldsMask, iv->partsMask};
        }
    (void)state;
    return m;
}

// The remainder of a division goes to the front of the run: 301 over three parts is 101 + 100 +
// 100, and 766 is 256 + 255 + 255.
TEST(DareFlexIteratorTest, ContributionsSpreadOverARun) {
    Arrays a;
    std::unique_ptr<DareFlexIterator> it(
        dare_flex_make_iterator(a.ids({3, 5}), 301, 766, 200, 2, 3, 7, false));
    auto* m = dynamic_cast<DareFlexMultiIterator*>(it.get());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->matches, (std::vector<int>{101, 100, 100}));
    EXPECT_EQ(m->queries, (std::vector<int>{256, 255, 255}));
    EXPECT_EQ(DareFlexIterator::packed_field(m->packed(2)), 7);
    EXPECT_EQ(DareFlexIterator::packed_confidence(m->packed(2)), 200);
    // packed() takes the query part, not the offset in the run. The run starts at part 2, so this
    // is the first share, 101; offset 2 would give 100.
    EXPECT_EQ(DareFlexIterator::packed_match(m->packed(2)), 101);
    EXPECT_EQ(m->kind, DareFlexIterator::SINGLE);
    EXPECT_EQ(m->record, 3u);
    // One part: a single iterator; amortized: its own class.
    std::unique_ptr<DareFlexIterator> s(
        dare_flex_make_iterator(a.ranges({4, 9}), 10, 20, 30, 0, 1, 1, false));
    EXPECT_NE(dynamic_cast<DareFlexSingleIterator*>(s.get()), nullptr);
    EXPECT_EQ(s->kind, DareFlexIterator::ENTER);
    std::unique_ptr<DareFlexIterator> am(dare_flex_make_iterator(a.ids({1}), 10, 20, 30, 0, 2, 1, true));
    EXPECT_TRUE(am->is_amortized());
    EXPECT_EQ(am->match_for(0), 0);
    // A clone over a later start owns its restricted records.
    std::unique_ptr<DareFlexIterator> c(it->clone(4, nullptr));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->record, 5u);
    // With no record left at or after the start, clone() returns null rather than an empty
    // iterator.
    EXPECT_EQ(it->clone(6, nullptr), nullptr);
}

// The hits lie on different fields, so only the part is contested. The loser (10000) must leave no
// trace: the fields mask holds bit 2 alone.
TEST(DareFlexHeapTest, TwoSingleHitsOfOnePartTakeTheLarger) {
    Arrays a;
    DareFlexState* st = make_state(1, 100);
    DareFlexHeap heap(st, 1, 0);
    heap.push(hit(a.ids({10}), 1, 0, 100));
    heap.push(hit(a.ids({10}), 2, 0, 200));
    auto m = collect(&heap, st);
    ASSERT_EQ(m.size(), 1u);
    const Stored& s = m.begin()->second;
    EXPECT_EQ(m.begin()->first, std::make_pair(10u, 11u));
    EXPECT_EQ(s.match, 20000);
    EXPECT_EQ(s.fields, uint64_t(1) << 2);
    st->release();
}

// The hits cover different parts, so only field 3 can keep them apart. The larger match comes
// first; on an exclusive field it shuts out the other and part 1 stays unassigned, on an additive
// one 20000 + 10000 count.
TEST(DareFlexHeapTest, ExclusiveFieldRefusesASecondHitAdditiveCountsIt) {
    for (bool additive : {false, true}) {
        Arrays a;
        DareFlexState* st = make_state(2, 100);
        if (additive) st->additiveMask = uint64_t(1) << 3;
        DareFlexHeap heap(st, 1, 0);
        heap.push(hit(a.ids({7}), 3, 0, 200));
        heap.push(hit(a.ids({7}), 3, 1, 100));
        auto m = collect(&heap, st);
        ASSERT_EQ(m.size(), 1u) << additive;
        EXPECT_EQ(m.begin()->second.match, additive ? 30000 : 20000);
        EXPECT_EQ(m.begin()->second.parts, additive ? 3u : 1u);
        st->release();
    }
}

// Without the shared slot both hits would add up to 30000. Record 9 shows that a slot used at
// record 7 does not block the next record.
TEST(DareFlexHeapTest, AdditiveFieldCountsADuplicateFromTwoPositionsOnce) {
    Arrays a;
    DareFlexState* st = make_state(2, 100);
    st->additiveMask = uint64_t(1) << 3;
    DareFlexHeap heap(st, 1, 0);
    // Must precede dup_slot(), which returns null for an id without a slot. Resizing again later
    // could leave the pointers held by iterators dangling.
    heap.set_num_dup_slots(1);
    DareFlexIterator* x = hit(a.ids({7, 9}), 3, 0, 200);
    DareFlexIterator* y = hit(a.ids({7, 9}), 3, 1, 100);
    x->dupSlot = y->dupSlot = heap.dup_slot(1);
    heap.push(x);
    heap.push(y);
    auto m = collect(&heap, st);
    ASSERT_EQ(m.size(), 2u);
    for (const auto& [k, s] : m) EXPECT_EQ(s.match, 20000) << k.first;
    st->release();
}

TEST(DareFlexHeapTest, SingleAndRangeHitsOnOneFieldAreRefused) {
    // A field stack's unsupported operation refuses: a single-record hit on
    // a field in interval mode never counts.
    Arrays a;
    DareFlexState* st = make_state(2, 100);
    DareFlexHeap heap(st, 1, uint64_t(1) << 4);
    heap.push(hit(a.ranges({5, 9}), 4, 0, 100));
    heap.push(hit(a.ids({6}), 4, 1, 200));
    auto m = collect(&heap, st);
    for (const auto& [k, s] : m) EXPECT_EQ(s.match, 10000) << k.first;
    // The refused id still cuts the range at its record, so [6, 7) is stored on its own with the
    // range's match.
    EXPECT_TRUE(m.count({6, 7}));
    st->release();
}

// At 15 the stronger range takes the part; at 20 it ends and the first one, still covering, is
// assigned again. Field 2 must be given up there, or the last mask would be 6 instead of 2.
TEST(DareFlexHeapTest, BetterRangeHitCoversAndTheOtherTakesOver) {
    Arrays a;
    DareFlexState* st = make_state(1, 100);
    DareFlexHeap heap(st, 1, (uint64_t(1) << 1) | (uint64_t(1) << 2));
    heap.push(hit(a.ranges({10, 30}), 1, 0, 100));
    heap.push(hit(a.ranges({15, 20}), 2, 0, 200));
    auto m = collect(&heap, st);
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[std::make_pair(10u, 15u)].match, 10000);
    EXPECT_EQ(m[std::make_pair(15u, 20u)].match, 20000);
    EXPECT_EQ(m[std::make_pair(20u, 30u)].match, 10000);
    EXPECT_EQ(m[std::make_pair(20u, 30u)].fields, uint64_t(1) << 1);
    st->release();
}

TEST(DareFlexHeapTest, EndAboveRecordCountIsLoweredAndBoundedIntervalsAreDropped) {
    Arrays a;
    DareFlexState* st = make_state(1, 50);
    DareFlexHeap heap(st, 1, uint64_t(1) << 1);
    heap.push(hit(a.ranges({40, 1000}), 1, 0, 100));
    auto m = collect(&heap, st);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m.begin()->first, std::make_pair(40u, 50u));
    st->bound = 10000;  // a match length not above the bound is not stored
    DareFlexHeap heap2(st, 1, uint64_t(1) << 1);
    // The match is 100 * 100 = 10000, exactly the bound, so this pins down that equality is
    // already refused.
    heap2.push(hit(a.ranges({40, 45}), 1, 0, 100));
    EXPECT_TRUE(collect(&heap2, st).empty());
    st->release();
}

// The hit [5, 55) meets the filter in [10, 20) and [50, 55): the gap splits one range hit into two
// intervals.
TEST(DareFlexHeapTest, FilterLimitsTheRecordsAndAnEmptyFilterPassesNone) {
    Arrays a;
    DareFlexState* st = make_state(1, 100);
    DareFlexHeap heap(st, 1, uint64_t(1) << 1);
    heap.add_filter(a.ranges({10, 20, 50, 60}));
    heap.push(hit(a.ranges({5, 55}), 1, 0, 100));
    auto m = collect(&heap, st);
    std::set<std::pair<uint32_t, uint32_t>> keys;
    for (const auto& kv : m) keys.insert(kv.first);
    EXPECT_EQ(keys, (std::set<std::pair<uint32_t, uint32_t>>{{10, 20}, {50, 55}}));
    DareFlexHeap none(st, 1, 0);
    none.block();
    none.push(hit(a.ids({3}), 1, 0, 100));
    EXPECT_TRUE(collect(&none, st).empty());
    st->release();
}

TEST(DareFlexHeapTest, AmortizedPlaceholdersArePendingAndScoredWithTheExtra) {
    // A pending placeholder adds nothing itself; its interval is kept (its
    // match length is not compared with the bound) and scored with the
    // amortized extra, which a marked amortized field hands the heap.
    Arrays a;
    DareFlexState* st = make_state(2, 100);
    st->amortizedMask = st->markedMask = uint64_t(1) << 5;
    st->amortizedExtra = 100 * 255;
    st->bound = 1000000;
    DareFlexHeap heap(st, 1, 0);
    // Covers parts 0 and 1, hence the pending mask 3 below. Its totals are zero, so the quality
    // can only be raised by the extra, 25500.
    heap.push(dare_flex_make_iterator(a.ids({5}), 0, 0, 200, 0, 2, 5, true));
    DareFlexIntervalHeap out(64);
    ASSERT_EQ(heap.collect_intervals(&out), 0);
    ASSERT_EQ(out.size(), 1);
    DareFlexInterval* iv = out.bucket(out.highest());
    EXPECT_EQ(iv->from, 5u);
    EXPECT_EQ(iv->pendingMask, 3u);
    EXPECT_EQ(iv->matchLength, 0);
    EXPECT_EQ(DareFlexIterator::packed_field(iv->assign()[1]), 5);
    EXPECT_EQ(iv->quality, st->quality(iv->queryLength, iv->matchLength, iv->entryLength, 100 * 255));
    EXPECT_GT(iv->quality, 0);
    st->release();
}

TEST(DareFlexIntervalHeapTest, BucketsFetchMergeAndCopy) {
    DareFlexIntervalHeap h(4), g(4);
    int q = 0;
    EXPECT_EQ(h.fetch_group(&q), nullptr);
    EXPECT_EQ(q, -1);
    DareFlexInterval* a = h.new_single(5);
    // Set before push(), which picks the bucket from it.
    a->quality = 200;
    a->assign()[3] = 42;
    h.push(a);
    // The original is already linked into h; the copy's cleared next lets it join g without
    // dragging that list along.
    DareFlexInterval* b = g.copy_record(a);
    EXPECT_EQ(b->assign()[3], 42);
    EXPECT_EQ(b->from, 5u);
    g.push(b);
    DareFlexInterval* c = g.new_single(9);
    c->quality = 0;
    g.push(c);
    h.merge(&g);
    EXPECT_EQ(g.size(), 0);
    EXPECT_EQ(h.size(), 3);
    // One call takes the whole bucket, here the original and its copy, so the next call falls
    // through to bucket 0.
    DareFlexInterval* top = h.fetch_group(&q);
    EXPECT_EQ(q, 200);
    ASSERT_NE(top, nullptr);
    ASSERT_NE(top->next, nullptr);
    EXPECT_EQ(top->next->next, nullptr);
    EXPECT_EQ(h.fetch_group(&q)->from, 9u);
    EXPECT_EQ(q, 0);
    EXPECT_EQ(h.fetch_group(&q), nullptr);
}

// Random record sets of single ids and ranges, each hit on its own field and
// covering one to three query parts (every part of a hit gets the same
// match share), with and without a filter, against a reference: per record
// and part the best covering range hit, replaced by the first single-record
// hit (in the heap's order of total match) whose share is larger.
TEST(DareFlexHeapTest, RandomHitsMatchTheBestHitPerRecord) {
    // The fixed seed repeats the same rounds on each run; adding or reordering a draw changes the
    // rounds after it.
    std::mt19937 rng(59);
    for (int round = 0; round < 400; ++round) {
        const int numParts = 1 + int(rng() % 4), numRecords = 2 + int(rng() % 60);
        const int numHits = 1 + int(rng() % 10);
        struct H {
            int part, n, confidence;
            bool ranges;
            std::vector<uint32_t> values;  // ids, or range bounds
            std::set<uint32_t> records;
            int field = 0;
            bool covers(int p, uint32_t r) const { return p >= part && p < part + n && records.count(r); }
        };
        // Odd rounds share additive fields: ranges on fields 0..2, single
        // ids on fields 3..5; even rounds give every hit an exclusive field.
        const bool shared = round % 2 == 1;
        std::vector<H> hits;
        std::set<int> totals;  // distinct total matches keep the heap order unique
        uint64_t intervalMode = 0;
        while (int(hits.size()) < numHits) {
            H h{int(rng() % uint32_t(numParts)), 0, 1 + int(rng() % 255), rng() % 2 == 0, {}, {}};
            // Drawn after the part so that the run stays inside the query: part 3 of 4 leaves room
            // for one.
            h.n = 1 + int(rng() % uint32_t(std::min(3, numParts - h.part)));
            // Confidence 60 over two parts and 120 over one tie at 120; the heap would then go by
            // registration order, which the reference does not model.
            if (totals.count(h.confidence * h.n)) continue;
            // Equal confidences would give equal shares, leaving open which hit, and so which
            // field, wins a part.
            bool shareTaken = false;
            for (const H& o : hits) shareTaken = shareTaken || o.confidence == h.confidence;
            if (shareTaken) continue;
            totals.insert(h.confidence * h.n);
            // Ranges and ids never share a field, because a field in interval mode refuses single
            // ids and the reference knows no refusals.
            h.field = shared ? int(rng() % 3) + (h.ranges ? 0 : 3) : int(hits.size());
            if (h.ranges) {
                // After r = e the step adds at least 1, so the ranges ascend with gaps between
                // them. They may run past numRecords, which exercises the lowering of ends.
                for (uint32_t r = 1 + rng() % 5; r < uint32_t(numRecords) + 10; r += 1 + rng() % 7) {
                    const uint32_t e = r + 1 + rng() % 10;
                    h.values.push_back(r);
                    h.values.push_back(e);
                    for (uint32_t x = r; x < e; ++x) h.records.insert(x);
                    r = e;
                }
                intervalMode |= uint64_t(1) << h.field;
            } else {
                for (uint32_t r = 1; r < uint32_t(numRecords); ++r)
                    if (rng() % 3 == 0) {
                        h.values.push_back(r);
                        h.records.insert(r);
                    }
            }
            hits.push_back(std::move(h));
        }
        std::vector<uint32_t> filt;
        for (uint32_t r = 1 + rng() % 4; r < uint32_t(numRecords) + 5; r += 1 + rng() % 6) {
            const uint32_t e = r + 1 + rng() % 8;
            filt.push_back(r);
            filt.push_back(e);
            r = e;
        }
        std::set<uint32_t> pass;
        for (size_t i = 0; i + 1 < filt.size(); i += 2)
            for (uint32_t r = filt[i]; r < filt[i + 1]; ++r) pass.insert(r);
        const bool filtered = rng() % 2 == 0;

        DareFlexState* st = make_state(numParts, numRecords);
        // Some fields are mandatory: their penalty counts where they are not hit.
        if (shared) st->additiveMask = 0x3F;
        // Here i is a field number. Shared rounds hit only fields 0..5, so a bit from 6 up is a
        // mandatory field whose penalty counts at each record.
        for (size_t i = 0; i < hits.size(); ++i)
            if (rng() % 3 == 0) {
                st->mandatoryMask |= uint64_t(1) << i;
                st->mandatoryPenalty[i] = 100 * 255;
            }
        Arrays a;
        DareFlexHeap heap(st, 1, intervalMode);
        if (filtered) heap.add_filter(a.ranges(filt));
        for (size_t i = 0; i < hits.size(); ++i) {
            const H& h = hits[i];
            // An id list can come out empty, for instance when numRecords is 2 and record 1 is not
            // drawn.
            if (h.values.empty()) continue;
            DastInfoIterator* info = h.ranges ? a.ranges(h.values) : a.ids(h.values);
            // Both totals are multiples of h.n, so each part gets exactly 100 * confidence and
            // 25500, with no remainder.
            heap.push(dare_flex_make_iterator(info, 100 * h.confidence * h.n, 25500 * h.n, h.confidence,
                                              h.part, h.n, h.field, false));
        }
        // Single hits in the heap's order: the larger total match first.
        std::vector<const H*> singles;
        for (const H& h : hits)
            if (!h.ranges) singles.push_back(&h);
        std::sort(singles.begin(), singles.end(),
                  [](const H* x, const H* y) { return x->confidence * x->n > y->confidence * y->n; });
        std::map<uint32_t, std::pair<int, uint64_t>> expected;  // quality, fields mask
        for (uint32_t r = 1; r < uint32_t(numRecords); ++r) {
            if (filtered && !pass.count(r)) continue;
            int64_t q = 0, m = 0, e = 0;
            uint64_t fields = 0;
            for (int p = 0; p < numParts; ++p) {
                int best = -1, field = -1;
                for (size_t i = 0; i < hits.size(); ++i)
                    if (hits[i].ranges && hits[i].covers(p, r) && 100 * hits[i].confidence > best) {
                        best = 100 * hits[i].confidence;
                        field = hits[i].field;
                    }
                // The first larger share wins, not the largest: confidence 100 over two parts
                // (total 20000) comes before 150 over one (15000) and keeps the part.
                for (const H* h : singles)
                    if (h->covers(p, r) && 100 * h->confidence > best) {
                        best = 100 * h->confidence;
                        field = h->field;
                        break;
                    }
                if (field >= 0) fields |= uint64_t(1) << field;
                if (best < 0) {
                    // An unassigned part adds only to the query length. Two parts with one hit of
                    // confidence 200 give q = 25500 + 255 = 25755, m = 20000 and e = 25500 before
                    // penalties.
                    q += 255;
                } else {
                    q += 25500;
                    e += 25500;
                    m += best;
                }
            }
            for (size_t i = 0; i < hits.size(); ++i)
                if ((st->mandatoryMask >> i & 1) && !(fields >> i & 1)) e += st->mandatoryPenalty[i];
            // A record without a match must be missing from the result; penalties alone make no
            // interval.
            if (m > 0) expected[r] = {st->quality(q, m, e, 0), fields};
        }
        std::map<uint32_t, std::pair<int, uint64_t>> got;
        for (const auto& [k, s] : collect(&heap, st))
            for (uint32_t r = k.first; r < k.second; ++r) {
                // Spreading intervals into records makes the comparison independent of where the
                // heap cuts them, while overlapping intervals fail here.
                EXPECT_FALSE(got.count(r)) << "round " << round << " record " << r;
                got[r] = {s.quality, s.fields};
            }
        EXPECT_EQ(got, expected) << "round " << round;
        st->release();
    }
}

}  // namespace
