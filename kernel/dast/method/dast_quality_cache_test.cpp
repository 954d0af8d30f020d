// Quality caches: the three forms of the quality cache, the flex cache's
// entry lists, merges and on-demand queries, and the dynamic flex cache.
#include "dast/method/dast_quality_cache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ace/core/avl.h"
#include "ace/core/test_support.h"
#include "tera/result/query.h"
#include "tera/result/scan_graph.h"

namespace {

// The sizes of the three forms: plain, paged, map.
const int kForms[] = {100, DastQualityCache::PAGED_FROM, DastQualityCache::MAP_FORM};

TEST(DastQualityCacheTest, KeepsTheLargerQuality) {
    for (int size : kForms) {
        DastQualityCache c(size);
        EXPECT_EQ(c.is_paged(), size == DastQualityCache::PAGED_FROM);
        EXPECT_EQ(c.is_map(), size < 0);
        EXPECT_EQ(c.get_element(7), DAST_CACHE_UNKNOWN) << size;
        c.set_quality(7, 120, 100);
        c.set_quality(7, 90, 110);
        EXPECT_EQ(c.get_quality(7), 120) << size;
        EXPECT_EQ(c.get_own_quality(7), 110) << size;
        c.set_quality(7, -1, -1);
        EXPECT_EQ(c.get_quality(7), 120) << size;
        EXPECT_EQ(c.get_own_quality(7), 110) << size;
        // An unknown own quality takes the first value given, a known one only larger ones.
        c.set_quality(8, 0, -1);
        EXPECT_EQ(c.get_quality(8), 0);
        EXPECT_EQ(c.get_own_quality(8), -1);
        EXPECT_EQ(c.get_highest(), 120);
        c.set_quality(-3, 200, 200);  // dropped
        EXPECT_EQ(c.get_highest(), 120);
    }
    // Sized forms drop ids at or beyond the size; the map takes them.
    DastQualityCache small(10);
    small.set_quality(12, 200, 200);
    small.set_quality(10, 200, 200);
    EXPECT_EQ(small.get_element(12), DAST_CACHE_UNKNOWN);
    EXPECT_EQ(small.get_element(10), DAST_CACHE_UNKNOWN);
    EXPECT_EQ(small.get_highest(), 0);
    DastQualityCache paged(60000);
    paged.set_quality(60000, 200, 200);
    EXPECT_EQ(paged.get_element(60000), DAST_CACHE_UNKNOWN);
    paged.set_quality(59999, 200, 200);
    EXPECT_EQ(paged.get_quality(59999), 200);
    DastQualityCache map(-1);
    map.set_quality(1000000000, 30, 40);
    EXPECT_EQ(map.get_quality(1000000000), 30);
}

TEST(DastQualityCacheTest, BoundsReadAsUnknownUntilAQualityReplacesThem) {
    for (int into : kForms)
        for (int from : kForms) {
            SCOPED_TRACE(testing::Message() << into << " " << from);
            DastQualityCache c(into);
            c.set_bound(4, 0);
            c.set_bound(5, 180);
            c.set_bound(6, 300);  // kept as 255
            c.set_quality(7, 90, 90);
            c.set_bound(7, 200);  // a known quality stays
            c.set_bound(5, 100);  // so does the first bound
            for (int id : {4, 5, 6}) {
                EXPECT_EQ(c.get_quality(id), -1) << id;
                EXPECT_LT(c.get_own_quality(id), 0) << id;
            }
            EXPECT_EQ(dast_cache_bound(c.get_element(4)), 0);
            EXPECT_EQ(dast_cache_bound(c.get_element(5)), 180);
            EXPECT_EQ(dast_cache_bound(c.get_element(6)), 255);
            EXPECT_EQ(dast_cache_bound(c.get_element(7)), -1);
            EXPECT_EQ(dast_cache_bound(c.get_element(8)), -1);
            EXPECT_EQ(c.get_quality(7), 90);
            EXPECT_EQ(c.get_highest(), 90);
            // A copy keeps the bounds; a merge never turns one into a quality
            // nor lowers a quality to one.
            DastQualityCache copy(c);
            EXPECT_EQ(dast_cache_bound(copy.get_element(5)), 180);
            DastQualityCache other(from);
            other.set_quality(4, 30, 30);
            ASSERT_EQ(other.merge(c), 0);
            EXPECT_EQ(other.get_quality(4), 30);
            EXPECT_EQ(other.get_quality(5), -1);
            EXPECT_EQ(other.get_quality(7), 90);
            // The comparison's quality replaces the bound, 0 included.
            c.set_quality(5, 150, 150);
            c.set_quality(4, 0, 0);
            EXPECT_EQ(c.get_quality(5), 150);
            EXPECT_EQ(c.get_own_quality(5), 150);
            EXPECT_EQ(dast_cache_bound(c.get_element(5)), -1);
            EXPECT_EQ(c.get_quality(4), 0);
            EXPECT_EQ(dast_cache_bound(c.get_element(4)), -1);
        }
    DastQualityCache small(10);
    small.set_bound(10, 50);  // beyond the size: dropped
    EXPECT_EQ(small.get_element(10), DAST_CACHE_UNKNOWN);
}

TEST(DastQualityCacheTest, MergeAndCopyAcrossForms) {
    for (int into : kForms)
        for (int from : kForms) {
            DastQualityCache a(into), b(from);
            a.set_quality(5, 150, 150);
            b.set_quality(5, 200, 120);
            b.set_quality(9, 80, -1);
            a.set_quality(3, 60, 60);
            ASSERT_EQ(a.merge(b), 0);
            EXPECT_EQ(a.get_quality(5), 200) << into << " " << from;
            EXPECT_EQ(a.get_own_quality(5), 150) << into << " " << from;
            EXPECT_EQ(a.get_quality(9), 80);
            EXPECT_EQ(a.get_own_quality(9), -1);
            EXPECT_EQ(a.get_quality(3), 60);
            EXPECT_EQ(a.get_highest(), 200);

            DastQualityCache copy(a);
            EXPECT_EQ(copy.get_size(), a.get_size());
            EXPECT_EQ(copy.get_quality(5), 200);
            copy.set_quality(3, 90, 90);  // the copy has its own storage
            EXPECT_EQ(a.get_quality(3), 60);
        }
}

TEST(DastQualityCacheTest, CachesResultsAndBaseIdMaps) {
    TeraResult result("q", 0, 100, 255, nullptr);
    static unsigned two[] = {4, 6};
    static unsigned one[] = {2};
    result.add(200, TeraCand::create("a", 2, two));
    result.add(150, TeraCand::create("b", 1, one));
    result.add(250, TeraCand::create_unresolved("no infos"));
    DastQualityCache c(20);
    ASSERT_EQ(c.cache_result(&result, 10), 0);
    EXPECT_EQ(c.get_quality(14), 200);
    EXPECT_EQ(c.get_own_quality(16), 200);
    EXPECT_EQ(c.get_quality(12), 150);
    EXPECT_EQ(c.get_highest(), 200);  // the candidate without infos set nothing
    EXPECT_EQ(c.cache_result(nullptr, 0), -1);

    DastBaseIdMap ids(0);
    ids.find_or_insert(1)->value = dast_cache_element(180, 200);
    ids.find_or_insert(2)->value = dast_cache_element(-40, 0);  // anti-aliased, never seen
    ids.find_or_insert(3)->value = dast_cache_element(0, 90);
    DastQualityCache d(-1);
    for (auto* n = ids.first(); n; n = DastBaseIdMap::next(n)) d.cache_base_id(n->key + 100, n->value);
    EXPECT_EQ(d.get_quality(101), 180);
    EXPECT_EQ(d.get_own_quality(101), 200);
    EXPECT_EQ(d.get_element(102), DAST_CACHE_UNKNOWN);
    EXPECT_EQ(d.get_quality(103), -1);
    EXPECT_EQ(d.get_own_quality(103), 90);
}

// The entries of a list as (start, length, quality) triples, in order.
std::vector<std::vector<int>> entries_of(const CacheEntry* e) {
    std::vector<std::vector<int>> out;
    for (; e; e = e->next) out.push_back({e->start, e->length, e->quality});
    return out;
}

TEST(DastFlexCacheTest, MergesEntryLists) {
    for (int size : {100, DastFlexCache::PAGED_FROM}) {
        DastFlexCache* a = new DastFlexCache(size);
        DastFlexCache* b = new DastFlexCache(size);
        ASSERT_EQ(a->add_entry(7, 100, 2, 1), 0);
        ASSERT_EQ(b->add_entry(7, 150, 2, 1), 0);
        ASSERT_EQ(b->add_entry(7, 90, 2, 2), 0);
        ASSERT_EQ(b->add_entry(8, 40, 0, 3), 0);
        ASSERT_EQ(a->merge(b), 0);
        b->release();  // a adopted b's blocks: its entries stay valid
        EXPECT_EQ(entries_of(a->get_entries(7)), (std::vector<std::vector<int>>{{2, 2, 90}, {2, 1, 150}}))
            << size;
        EXPECT_EQ(entries_of(a->get_entries(8)), (std::vector<std::vector<int>>{{0, 3, 40}}));
        EXPECT_EQ(a->get_quality(7, nullptr, 0), 150);
        a->release();
    }
    // Refused writes.
    DastFlexCache* c = new DastFlexCache(10);
    EXPECT_EQ(c->add_entry(12, 100, 0, 1), 0);  // dropped
    EXPECT_EQ(c->get_entries(12), nullptr);
    EXPECT_EQ(c->add_entry(1, 256, 0, 1), -1);
    EXPECT_EQ(c->add_entry(1, 100, -1, 1), -1);
    EXPECT_EQ(c->add_entry(1, 100, 0, 256), -1);
    EXPECT_EQ(c->get_entries(1), nullptr);
    EXPECT_EQ(c->add_ref()->get_ref_count(), 2);
    EXPECT_EQ(c->release(), 1);
    EXPECT_EQ(c->release(), 0);
}

TEST(DastFlexCacheTest, PagedCachesOverDifferentRangesRefuse) {
    AceCollectReporter defaults;
    AceReporter::set_as_default(&defaults);
    DastFlexCache* a = new DastFlexCache(60000);
    DastFlexCache* b = new DastFlexCache(70000);
    DastFlexCache* plain = new DastFlexCache(100);
    b->add_entry(3, 100, 0, 1);
    EXPECT_EQ(a->merge(b), -1);
    EXPECT_EQ(a->merge(plain), -1);
    EXPECT_EQ(plain->merge(a), -1);
    AceReporter::set_as_default(AceReporter::standard_reporter());
    EXPECT_EQ(a->get_entries(3), nullptr);
    EXPECT_TRUE(defaults.has(
        "ERROR in this->intArrayCache->merge(other->intArrayCache, [&](CacheEntry* vala, CacheEntry* valb, "
        "CacheEntry *def){ return merge_entry_list(vala, valb,def); })"));
    a->release();
    b->release();
    plain->release();
}

// A small deterministic generator for the comparison of the forms.
struct Lcg {
    uint32_t state = 12345;
    uint32_t next(uint32_t bound) {
        state = state * 1103515245u + 12345u;
        return (state >> 8) % bound;
    }
};

// A paged cache holds its first ids in a hash table and makes its pages
// when they would outnumber the pages: before, at and after that point it
// answers, copies and merges as the map form does.
TEST(DastQualityCacheTest, PagedFormBeforeAndAfterItsPages) {
    const int kSize = 4 * DastQualityCache::PAGED_FROM;
    const int kPages = (kSize + DastQualityCache::PAGE_ELEMENTS - 1) / DastQualityCache::PAGE_ELEMENTS;
    for (int writes : {1, 100, kPages - 1, kPages, kPages + 1, 20 * kPages}) {
        DastQualityCache paged(kSize), map(-1);
        Lcg rng;
        std::vector<int> ids;
        for (int i = 0; i < writes; ++i) {
            // Ids at both ends, repeated ids and ids sharing a page.
            const int id = i % 7 == 0 ? (i % 2 ? kSize - 1 - i : i) : int(rng.next(uint32_t(kSize)));
            const int q = int(rng.next(257)) - 1, own = int(rng.next(257)) - 1;
            paged.set_quality(id, q, own);
            map.set_quality(id, q, own);
            ids.push_back(id);
            ids.push_back(id + 1 < kSize ? id + 1 : 0);  // mostly never written
        }
        const DastQualityCache copy(paged);
        DastQualityCache merged(-1);
        ASSERT_EQ(merged.merge(paged), 0);
        for (int id : ids) {
            ASSERT_EQ(paged.get_element(id), map.get_element(id)) << writes << " " << id;
            ASSERT_EQ(copy.get_element(id), map.get_element(id)) << writes << " " << id;
            // A merge takes the known qualities only.
            if (map.get_quality(id) >= 0)
                ASSERT_EQ(merged.get_element(id), map.get_element(id)) << writes << " " << id;
            else
                ASSERT_EQ(merged.get_element(id), DAST_CACHE_UNKNOWN) << writes << " " << id;
        }
        EXPECT_EQ(paged.get_highest(), map.get_highest()) << writes;
        EXPECT_EQ(copy.get_highest(), map.get_highest()) << writes;
    }
}

TEST(DastFlexCacheTest, PagedFormAnswersAsThePlainForm) {
    const int kPlain = DastQualityCache::PAGED_FROM - 1;
    const int kPaged = 3 * DastQualityCache::PAGED_FROM;
    DastQualityCache plainQ(kPlain), pagedQ(kPaged), mapQ(-1);
    DastQualityCache otherPlainQ(kPlain), otherPagedQ(kPaged);
    DastFlexCache* plainF = new DastFlexCache(kPlain);
    DastFlexCache* pagedF = new DastFlexCache(kPaged);
    DastFlexCache* otherPlainF = new DastFlexCache(kPlain);
    DastFlexCache* otherPagedF = new DastFlexCache(kPaged);
    Lcg rng;
    for (int i = 0; i < 5000; ++i) {
        int id = int(rng.next(uint32_t(kPlain)));
        int q = int(rng.next(256));
        int own = int(rng.next(257)) - 1;
        int start = int(rng.next(8));
        int length = 1 + int(rng.next(3));
        bool other = rng.next(2) == 1;
        (other ? otherPlainQ : plainQ).set_quality(id, q, own);
        (other ? otherPagedQ : pagedQ).set_quality(id, q, own);
        mapQ.set_quality(id, q, own);
        (other ? otherPlainF : plainF)->add_entry(id, q, start, length);
        (other ? otherPagedF : pagedF)->add_entry(id, q, start, length);
    }
    ASSERT_EQ(plainQ.merge(otherPlainQ), 0);
    ASSERT_EQ(pagedQ.merge(otherPagedQ), 0);
    ASSERT_EQ(plainF->merge(otherPlainF), 0);
    ASSERT_EQ(pagedF->merge(otherPagedF), 0);
    otherPlainF->release();
    otherPagedF->release();
    for (int id = 0; id < kPlain; ++id) {
        ASSERT_EQ(plainQ.get_element(id), pagedQ.get_element(id)) << id;
        ASSERT_EQ(plainQ.get_element(id), mapQ.get_element(id)) << id;
        ASSERT_EQ(entries_of(plainF->get_entries(id)), entries_of(pagedF->get_entries(id))) << id;
    }
    EXPECT_EQ(plainQ.get_highest(), pagedQ.get_highest());
    EXPECT_EQ(pagedQ.get_element(kPaged - 1), DAST_CACHE_UNKNOWN);
    plainF->release();
    pagedF->release();
}

// Rates "anna" at 220 and "ann" at 180 by string; no rating by id.
class NameQuery : public TeraQuery {
  public:
    int eval_id(int) override { return -2; }
    int eval(const char* s) override {
        if (std::strcmp(s, "anna") == 0) return 220;
        if (std::strcmp(s, "ann") == 0) return 180;
        return 0;
    }
};

const char* value_of(unsigned id, AceAttach* arena) {
    static const char* const values[] = {"bob", "anna", "ann", "carl"};
    return id < 4 ? arena->strdup(values[id]) : nullptr;
}

TEST(DastFlexCacheTest, QualityFromEntriesIntervalsAndQueries) {
    DastFlexCache* f = new DastFlexCache(10);
    f->set_value_source(value_of);
    EXPECT_EQ(f->get_quality(0, nullptr, 0), -1);  // nothing known
    ASSERT_EQ(f->add_interval(2, 4, 130, 1), 0);
    EXPECT_EQ(f->add_interval(4, 4, 130, 1), -1);
    f->add_entry(3, 170, 0, 1);
    EXPECT_EQ(f->get_quality(2, nullptr, 0), 130);
    EXPECT_EQ(f->get_quality(3, nullptr, 0), 170);
    EXPECT_EQ(f->get_quality(4, nullptr, 0), -1);

    auto* query = new NameQuery();
    ASSERT_EQ(f->add_query(query, 1, 2, "anne", 10), 0);
    query->release();  // the cache holds its own reference
    DastDynFlexCache dyn(7, 4);
    // Without dyn the query is not asked; with it, the hit is recorded.
    EXPECT_EQ(f->get_quality(1, nullptr, 0), -1);
    EXPECT_EQ(f->get_quality(1, &dyn, 5), 210);
    EXPECT_EQ(dyn.best_quality(1), 210);
    EXPECT_EQ(f->get_quality(1, &dyn, 5), 210);  // now from dyn
    EXPECT_EQ(f->get_quality(0, &dyn, 5), -1);   // "bob" does not match: 0 - 10
    TeraScanGraph::Edge* edge = dyn.get_graph()->find_edge(1, 3, 5, 0, 0);
    ASSERT_NE(edge, nullptr);
    ASSERT_NE(edge->result, nullptr);
    EXPECT_STREQ(edge->result->query_text, "anne");
    ASSERT_NE(edge->result->find_cand("anna|anne", 210), nullptr);
    EXPECT_EQ(edge->result->find_cand("anna|anne", 210)->first_info(), 1u);

    // Merging back: the flex cache now knows base id 1 itself.
    DastDynFlexCache* part = dyn.clone_empty();
    EXPECT_EQ(part->get_setting(), 7);
    EXPECT_EQ(part->get_positions(), 4);
    part->add_entry(2, 90, 0, 2);
    part->add_entry(1, 60, 1, 2);
    ASSERT_EQ(dyn.merge(part), 0);
    delete part;
    EXPECT_EQ(entries_of(dyn.get_entries(1)), (std::vector<std::vector<int>>{{1, 2, 210}, {1, 2, 60}}));
    ASSERT_EQ(dyn.merge_back_cache(f), 0);
    EXPECT_EQ(dyn.get_entries(1), nullptr);
    EXPECT_EQ(entries_of(f->get_entries(1)), (std::vector<std::vector<int>>{{1, 2, 210}}));
    EXPECT_EQ(f->get_quality(1, nullptr, 0), 210);
    EXPECT_EQ(f->get_quality(2, nullptr, 0), 130);  // the interval is higher than the merged 90
    // A hit outside the graph's nodes is refused.
    AceCollectReporter defaults;
    AceReporter::set_as_default(&defaults);
    EXPECT_EQ(dyn.record_hit(1, 100, 3, 5, "x", "y", 0), -1);
    AceReporter::set_as_default(AceReporter::standard_reporter());
    f->release();
}

TEST(DastFlexCacheTest, BestRegion) {
    int levels[258];
    for (int q = -2; q <= 255; ++q) levels[q + 2] = q < 0 ? 0 : q;
    uint32_t coverage[DastFlexCache::MAX_POSITIONS] = {};
    DastFlexCache* f = new DastFlexCache(10);
    f->add_entry(4, 100, 0, 2);  // w = 50 over two positions
    f->add_entry(4, 120, 3, 1);  // w = 120 at position 3
    uint64_t mask = 0;
    EXPECT_EQ(f->get_best_region(4, &mask, coverage, 1, nullptr, levels, 1), 120);
    EXPECT_EQ(mask, uint64_t(1) << 3);
    // Position 3 already reached 100 by region 2: gain 20 < 100 of the pair.
    coverage[3] = (2u << 24) | 100u;
    EXPECT_EQ(f->get_best_region(4, &mask, coverage, 1, nullptr, levels, 1), 100);
    EXPECT_EQ(mask, uint64_t(3));
    // Positions of the region asking count nothing.
    coverage[0] = coverage[1] = (1u << 24) | 10u;
    EXPECT_EQ(f->get_best_region(4, &mask, coverage, 1, nullptr, levels, 1), 120);
    EXPECT_EQ(mask, uint64_t(1) << 3);
    // Nothing known: -1, the mask untouched.
    mask = 77;
    EXPECT_EQ(f->get_best_region(5, &mask, coverage, 1, nullptr, levels, 1), -1);
    EXPECT_EQ(mask, 77u);
    f->release();
}

}  // namespace
