// Abstract bases over a generated TAB file whose household column is
// OPTIMIZED: the runs that `uniq -c` finds in that column are the abstract
// records, a record's entries are those of its source records. The context
// sorters over a small hand-made fixture. `uniq` and `cut` are required.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ace/container/bulk.h"
#include "ace/container/id_map.h"
#include "ace/core/mem.h"
#include "ace/core/test_support.h"
#include "ace/core/tracer.h"
#include "dast/base/dast_base.h"
#include "dast/base/dast_base_field.h"
#include "dast/base/dast_test_support.h"
#include "dast/count/dast_abstraction_sorter.h"
#include "dast/count/dast_sort_key.h"
#include "dast/derived/dast_abstract_base.h"
#include "dast/method/dast_info_map.h"
#include "dast/method/dast_interval.h"
#include "dast/multi/dast_multi_base.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"

namespace {

enum { HOUSE, NAME, CITY, NUM_FIELDS };
const char* const kNames[] = {"house", "name", "city"};
const char* const kTypes[] = {"advanced|optimized|none|original", "advanced|changing|none|original",
                              "advanced|changing|none|original"};
constexpr int kRecords = 800;

class AbstractBases : public AceTempDirTest {
  protected:
    void SetUp() override {
        AceTempDirTest::SetUp();
        ASSERT_EQ(std::system("command -v uniq >/dev/null && command -v cut >/dev/null"), 0);
        std::mt19937 rng(57);
        std::ofstream out(path("records.tsv"));
        // Households of 1 to 6 records; a household name may come back later
        // (a new run), names repeat inside households.
        for (int i = 0; i < kRecords;) {
            const std::string house = "h" + std::to_string(rng() % 90);
            for (int k = 0, len = 1 + int(rng() % 6); k < len && i < kRecords; ++k, ++i)
                out << house << '\t' << "n" << rng() % 5 << '\t' << "c" << rng() % 3 << '\n';
        }
        out.close();
        dast_build_tsv_base(&base_, kNames, kTypes, NUM_FIELDS, dir_, path("records.tsv"), kRecords);
    }

    // The run lengths of the household column in entering order.
    std::vector<int> runs() {
        std::vector<int> out;
        for (const std::string& l : dast_run_lines("cut -f1 " + path("records.tsv") + " | uniq -c"))
            out.push_back(std::atoi(l.c_str()));
        return out;
    }

    // The entries of a row of a field, as a vector.
    static std::vector<uint32_t> entries(DastBaseField* f, uint32_t row) {
        AceAttach arena;
        const uint32_t* e = nullptr;
        const int n = f->get_record_infos(row, &e, &arena, nullptr, 0, nullptr, nullptr, true);
        return n > 0 ? std::vector<uint32_t>(e, e + n) : std::vector<uint32_t>();
    }

    DastBasePtr base_;
};

constexpr uint64_t kHouse = uint64_t(1) << HOUSE;

TEST_F(AbstractBases, OneBasePerMaskFromFourThreads) {
    std::vector<DastBaseRecall*> got(4, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back([&, t] { got[t] = base_->get_abstract_base(kHouse); });
    for (auto& t : threads) t.join();
    ASSERT_NE(got[0], nullptr);
    for (DastBaseRecall* b : got) EXPECT_EQ(b, got[0]);
    EXPECT_EQ(base_->get_abstract_base(kHouse), got[0]);
    EXPECT_EQ(got[0]->get_abstraction_mask(), kHouse);
    // The abstract base answers its own mask with itself and makes no
    // abstraction of its own.
    EXPECT_EQ(got[0]->get_abstract_base(kHouse), got[0]);
    EXPECT_EQ(got[0]->get_abstract_base(uint64_t(1) << NAME), nullptr);
    EXPECT_EQ(base_->get_abstract_base(0), nullptr);
    // Cleaning the abstract base leaves the source's fields alone.
    auto* a = dynamic_cast<DastAbstractBase*>(got[0]);
    ASSERT_NE(a, nullptr);
    a->clean();
    AceAttach arena;
    const char* s = nullptr;
    ASSERT_EQ(base_->get_record_value(NAME, 1, &s, &arena), 0);
    EXPECT_NE(s, nullptr);
    EXPECT_GT(base_->get_field(NAME)->get_num_entries(), 1);
}

TEST_F(AbstractBases, RecordsAreTheRunsOfTheColumn) {
    auto* a = dynamic_cast<DastAbstractBase*>(base_->get_abstract_base(kHouse));
    ASSERT_NE(a, nullptr);
    const std::vector<int> lens = runs();
    ASSERT_EQ(a->get_num_records(), int(lens.size()) + 1);
    ASSERT_NE(a->get_recall_context_map(), nullptr);
    AceAttach arena;
    uint32_t first = 1;
    for (size_t u = 1; u <= lens.size(); ++u) {
        const uint32_t* ids = nullptr;
        const uint32_t one = uint32_t(u);
        ASSERT_EQ(a->get_recall_context_map()->get_entry_ids(1, &one, &ids, &arena), lens[u - 1]);
        EXPECT_EQ(ids[0], first);
        DastInfoList down = a->map_down(uint32_t(u), 0, &arena);
        const uint32_t* v = nullptr;
        const int k = down.expand_ids(&v, &arena);
        ASSERT_EQ(k, lens[u - 1]) << "run " << u;
        for (int i = 0; i < k; ++i) {
            EXPECT_EQ(v[i], first + uint32_t(i));
            DastInfoList up = a->map_up(v[i], 0, &arena);
            ASSERT_EQ(up.count, 1);
            EXPECT_EQ(up.data[0], uint32_t(u));
        }
        first += uint32_t(k);
    }
    // Outside the ids: absent lists.
    EXPECT_TRUE(a->map_down(0, 0, &arena).is_absent());
    EXPECT_TRUE(a->map_down(uint32_t(lens.size()) + 1, 0, &arena).is_absent());
    EXPECT_TRUE(a->map_up(kRecords + 1, 0, &arena).is_absent());
    // The plain base has no abstraction map.
    EXPECT_TRUE(base_->map_down(1, 0, &arena).is_absent());
    EXPECT_EQ(base_->get_recall_context_map(), nullptr);
}

TEST_F(AbstractBases, RowEntriesAreTheSortedDistinctEntriesOfItsRecords) {
    auto* a = dynamic_cast<DastAbstractBase*>(base_->get_abstract_base(kHouse));
    ASSERT_NE(a, nullptr);
    DastBaseField* src = base_->get_field(NAME);
    DastBaseField* abs = a->get_field(NAME);
    EXPECT_TRUE(abs->get_field_type() & DastFieldFlags::MULTI_VALUED);
    EXPECT_FALSE(abs->get_field_type() & DastFieldFlags::INTERVAL);
    // The household field's run map is abstracted: it keeps INTERVAL.
    EXPECT_TRUE(a->get_field(HOUSE)->get_field_type() & DastFieldFlags::INTERVAL);
    const std::vector<int> lens = runs();
    bool repeats = false;
    for (int dedupe = 1; dedupe >= 0; --dedupe) {
        AceTracer::set("NO_ABSTRACTION_ALIAS_DEDUPE", dedupe ? 0 : 1);
        uint32_t first = 1;
        for (size_t u = 1; u <= lens.size(); ++u) {
            std::vector<uint32_t> want;
            for (uint32_t r = first; r < first + uint32_t(lens[u - 1]); ++r)
                for (uint32_t e : entries(src, r)) want.push_back(e);
            if (dedupe) {
                std::sort(want.begin(), want.end());
                const size_t all = want.size();
                want.erase(std::unique(want.begin(), want.end()), want.end());
                repeats = repeats || want.size() < all;
            } else if (want.size() > 1) {
                std::sort(want.begin(), want.end());
            }
            std::vector<uint32_t> got = entries(abs, uint32_t(u));
            if (!dedupe) std::sort(got.begin(), got.end());
            EXPECT_EQ(got, want) << "row " << u << " dedupe " << dedupe;
            first += uint32_t(lens[u - 1]);
        }
    }
    AceTracer::set("NO_ABSTRACTION_ALIAS_DEDUPE", 0);
    EXPECT_TRUE(repeats) << "the fixture should repeat a name inside a household";
}

TEST_F(AbstractBases, GraphCandidatesMapDownAndUp) {
    auto* a = dynamic_cast<DastAbstractBase*>(base_->get_abstract_base(kHouse));
    ASSERT_NE(a, nullptr);
    const DastIntervalArray* b = a->get_intervals();
    // Abstract records 2 and 3 down to their source records; source records
    // 1 and the first of run 3 up to their abstract records.
    unsigned down[] = {2, 3};
    unsigned up[] = {1, b->get(3)};
    TeraResult* r = new TeraResult("", 0, 1000000, 255, nullptr);
    r->add(255, TeraCand::create("", 2, down));
    TeraScanGraph* g = TeraScanGraph::from_result(r, nullptr, 0);
    ASSERT_EQ(a->map_graph_down(g, 0), 0);
    DastVals want;
    for (uint32_t x = b->get(2); x < b->get(4); ++x) want.push_back(x);
    ASSERT_EQ(dast_graph_candidates(g).size(), 1u);
    EXPECT_EQ(dast_graph_candidates(g)[0].first, "-BLANK-");
    // The candidate now holds a range list (marker 0, then [from, to)).
    DastInfoList l;
    l.init_from_cand(r->groups->head);
    EXPECT_EQ(l.kind, DastInfoList::RANGES);
    EXPECT_EQ(dast_records(l), want);
    TeraScanGraph::release(g);

    r = new TeraResult("", 0, 1000000, 255, nullptr);
    r->add(255, TeraCand::create(nullptr, 2, up));
    g = TeraScanGraph::from_result(r, nullptr, 0);
    ASSERT_EQ(a->map_graph_up(g, 0), 0);
    l.init_from_cand(r->groups->head);
    EXPECT_STREQ(r->groups->head->string, "%%%UNDEF%%%");
    EXPECT_EQ(dast_records(l), (DastVals{1, 3}));
    TeraScanGraph::release(g);
    EXPECT_EQ(a->map_graph_up(nullptr, 0), -1);
}

TEST_F(AbstractBases, UncoveredMasksGiveNoBase) {
    // NAME is not OPTIMIZED and no abstraction level covers it.
    const uint64_t masks[] = {uint64_t(1) << NAME, kHouse | (uint64_t(1) << CITY), uint64_t(1) << 40};
    for (uint64_t m : masks) {
        EXPECT_EQ(base_->get_abstract_base(m), nullptr) << m;
        EXPECT_EQ(base_->get_abstract_base(m), nullptr) << m;  // refused again, nothing cached
    }
    // A refused mask leaves the good one working.
    EXPECT_NE(base_->get_abstract_base(kHouse), nullptr);
}

TEST_F(AbstractBases, SortingAbstractRecordsByMinAndMaxOfTheirRecords) {
    auto* a = dynamic_cast<DastAbstractBase*>(base_->get_abstract_base(kHouse));
    ASSERT_NE(a, nullptr);
    const int n = a->get_num_records() - 1;
    DastBaseField* src = base_->get_field(NAME);
    std::vector<int64_t> mins(size_t(n) + 1), maxs(size_t(n) + 1);
    AceAttach arena;
    for (int u = 1; u <= n; ++u) {
        DastInfoList down = a->map_down(uint32_t(u), 0, &arena);
        const uint32_t* v = nullptr;
        const int k = down.expand_ids(&v, &arena);
        int64_t lo = -1, hi = -1;
        for (int i = 0; i < k; ++i)
            for (uint32_t e : entries(src, v[i])) {
                if (lo < 0 || e < lo) lo = e;
                if (hi < 0 || e > hi) hi = e;
            }
        mins[size_t(u)] = lo;
        maxs[size_t(u)] = hi;
    }
    for (int mode : {4, 8}) {
        std::vector<uint32_t> ids;
        for (int u = n; u >= 1; --u) ids.push_back(uint32_t(u));
        const int fields[] = {NAME};
        const int modes[] = {mode};
        ASSERT_EQ(a->sort_records(1, fields, modes, ids.data(), int(ids.size()), nullptr, nullptr), 0);
        const auto& key = mode == 4 ? mins : maxs;
        std::vector<uint32_t> want;
        for (int u = n; u >= 1; --u) want.push_back(uint32_t(u));
        std::stable_sort(want.begin(), want.end(), [&](uint32_t x, uint32_t y) { return key[x] < key[y]; });
        EXPECT_EQ(ids, want) << "mode " << mode;
    }
}

// The household abstraction of a main and an incremental base joined as one:
// each half's abstract records, the incremental ones behind the main ones.
TEST_F(AbstractBases, MultiBaseMapsUpAndDownThroughItsHalves) {
    ASSERT_EQ(std::system(("head -n 500 " + path("records.tsv") + " > " + path("main.tsv") +
                           " && tail -n +501 " + path("records.tsv") + " > " + path("incr.tsv"))
                              .c_str()),
              0);
    std::filesystem::create_directories(path("m"));
    std::filesystem::create_directories(path("i"));
    DastBasePtr main, incr;
    dast_build_tsv_base(&main, kNames, kTypes, NUM_FIELDS, path("m"), path("main.tsv"), 500);
    dast_build_tsv_base(&incr, kNames, kTypes, NUM_FIELDS, path("i"), path("incr.tsv"), kRecords - 500);
    DastMultiBase* multi = DastMultiBase::create(main.get(), incr.get(), nullptr);
    ASSERT_NE(multi, nullptr);
    auto* abstractMulti = dynamic_cast<DastMultiBase*>(multi->get_abstract_base(kHouse));
    ASSERT_NE(abstractMulti, nullptr);
    DastBaseRecall* a = main->get_abstract_base(kHouse);
    DastBaseRecall* b = incr->get_abstract_base(kHouse);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(abstractMulti->get_num_records(), a->get_num_records() + b->get_num_records() - 1);
    const uint32_t aEnd = uint32_t(a->get_num_records());
    AceAttach arena;
    // Up: a main record to its main household, an incremental one behind.
    EXPECT_EQ(dast_records(abstractMulti->map_up(7, 0, &arena)), dast_records(a->map_up(7, 0, &arena)));
    DastVals up = dast_records(b->map_up(9, 0, &arena));
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(dast_records(abstractMulti->map_up(500 + 9, 0, &arena)), (DastVals{up[0] + aEnd - 1}));
    // Down: an incremental household to its records in the multi numbering.
    DastVals down;
    for (uint32_t r : dast_records(b->map_down(up[0], 0, &arena))) down.push_back(r + 500);
    EXPECT_EQ(dast_records(abstractMulti->map_down(up[0] + aEnd - 1, 0, &arena)), down);
    EXPECT_EQ(dast_records(abstractMulti->map_down(2, 0, &arena)), dast_records(a->map_down(2, 0, &arena)));
    // The multi base itself abstracts nothing.
    EXPECT_TRUE(multi->map_up(7, 0, &arena).is_absent());

    // A graph's candidates map the same way: a main record, an incremental
    // record given as its own id with the info offset, a range of records.
    auto* result = new TeraResult("q", 0, 100, 255, nullptr);
    unsigned seven = 7, nine = 9, range[] = {0, 2, 4};
    result->add(200, TeraCand::create("x", 1, &seven));
    TeraCand* late = TeraCand::create("", 1, &nine);
    late->info_offset = 500;
    result->add(200, late);
    result->add(150, TeraCand::create(nullptr, 3, range));
    std::unique_ptr<TeraScanGraph> graph(TeraScanGraph::from_result(result, "q", -1));
    ASSERT_TRUE(graph && graph->num_nodes > 0 && graph->nodes[0].edges);
    EXPECT_EQ(multi->map_graph_up(graph.get(), 0), 0);  // abstracts nothing: unchanged
    EXPECT_EQ(late->info_offset, 500);
    ASSERT_EQ(abstractMulti->map_graph_up(graph.get(), 0), 0);
    std::map<std::string, DastVals> got;
    for (TeraCandGroup* g = graph->nodes[0].edges->result->groups; g; g = g->next)
        for (TeraCand* c = g->head; c; c = c->next) {
            EXPECT_EQ(c->info_offset, 0) << c->string;
            const unsigned* v = nullptr;
            const int k = c->get_infos(&v);
            got[c->string] = k > 0 ? DastVals(v, v + k) : DastVals();
        }
    DastVals ranged = dast_records(a->map_up(2, 0, &arena));
    for (uint32_t r : dast_records(a->map_up(3, 0, &arena))) ranged.push_back(r);
    std::sort(ranged.begin(), ranged.end());
    ranged.erase(std::unique(ranged.begin(), ranged.end()), ranged.end());
    EXPECT_EQ(got["x"], dast_records(a->map_up(7, 0, &arena)));
    EXPECT_EQ(got["-BLANK-"], (DastVals{up[0] + aEnd - 1}));
    EXPECT_EQ(got["%%%UNDEF%%%"], ranged);
    DastBaseRecall::release(multi);
}

// ---------------------------------------------------------------------------
// Sorters over a hand-made fixture: context id a folds the records listed
// for it; row r holds the entries listed for it.

class FixedContextMap : public DastBaseRecallContextMap {
  public:
    explicit FixedContextMap(std::vector<std::vector<uint32_t>> folds)
        : DastBaseRecallContextMap(nullptr), folds_(std::move(folds)) {}
    DastInfoList map_down(uint32_t id, AceAttach* arena) const override {
        if (id >= folds_.size()) return {};
        auto* d = static_cast<uint32_t*>(arena->malloc(int64_t(sizeof(uint32_t)) * (folds_[id].size() + 1)));
        std::copy(folds_[id].begin(), folds_[id].end(), d);
        DastInfoList l;
        l.init_kind(int(folds_[id].size()), d, false);
        return l;
    }

  private:
    std::vector<std::vector<uint32_t>> folds_;
};

class Sorters : public ::testing::Test {
  protected:
    void SetUp() override {
        // Rows 1..3: 7, 3, 9; rows 4, 5: 5 and 4294967290; row 6: nothing.
        const std::vector<std::vector<uint32_t>> rows = {{}, {7}, {3}, {9}, {5}, {4294967290u}, {}};
        std::vector<AceBulk::List*> lists;
        for (const auto& r : rows) {
            AceBulk::List* l = bulk_.alloc(int(r.size()));
            l->count = int(r.size());
            std::copy(r.begin(), r.end(), l->values);
            lists.push_back(l);
        }
        ASSERT_EQ(entries_.build(unsigned(lists.size()), lists.data()), 0);
    }
    // Context 1 folds rows 1..3, context 2 rows 4 and 5, context 3 row 6.
    FixedContextMap context_{{{}, {1, 2, 3}, {4, 5}, {6}}};
    AceBulk bulk_;
    AceIdMap entries_;

    void hand(ContextSorter& s) {
        s.entryMap = &entries_;
        s.set_abstraction(&context_);
    }
};

TEST_F(Sorters, FirstMinMaxOverTheFoldedRecords) {
    struct Case {
        std::vector<std::pair<uint32_t, uint32_t>> ranges;
        uint32_t context;
        int64_t first, min, max;
    };
    const Case cases[] = {
        {{}, 1, 7, 3, 9},
        {{{5, 8}}, 1, 7, 7, 7},
        {{{10, 20}}, 1, -1, -1, -1},
        {{}, 2, 5, 5, 4294967290},  // unsigned comparison
        {{{0, 6}, {4294967290u, 4294967295u}}, 2, 5, 5, 4294967290},
        {{}, 3, -1, -1, -1},  // folded record without entries
        {{}, 9, -1, -1, -1},  // the map has no fold: check report, no key
    };
    for (const Case& c : cases) {
        FirstAbstractionSorter first;
        MinAbstractionSorter min;
        MaxAbstractionSorter max;
        ContextSorter* all[] = {&first, &min, &max};
        const int64_t want[] = {c.first, c.min, c.max};
        for (int i = 0; i < 3; ++i) {
            hand(*all[i]);
            all[i]->set_ranges(c.ranges);
            EXPECT_EQ(all[i]->key(c.context), want[i]) << "context " << c.context << " sorter " << i;
        }
    }
    // Without abstraction state no key.
    MinAbstractionSorter bare;
    bare.entryMap = &entries_;
    EXPECT_EQ(bare.key(1), -1);
}

TEST_F(Sorters, FilterAndRunMap) {
    // Only rows 2 and 3 pass the filter.
    const uint32_t pass[] = {2, 3};
    DastInfoList filter;
    filter.init_kind(2, pass, false);
    FirstAbstractionSorter first;
    MinAbstractionSorter min;
    hand(first);
    hand(min);
    first.filter = min.filter = &filter;
    EXPECT_EQ(first.key(1), 3);
    EXPECT_EQ(min.key(1), 3);
    // A run map (direction 1) whose row 1 covers record 1 and row 2 records
    // 2 and 3: every folded record has the image of the context id, so Min
    // and Max look at the first passing record only (row up(a)).
    DastIntervalArray b;
    for (uint32_t x : {0u, 1u, 2u, 4u}) b.add(x, false);
    DastInfoMap* run = DastInfoMap::from_intervals(b, nullptr, 1, 1);
    ASSERT_NE(run, nullptr);
    MaxAbstractionSorter max;
    MinAbstractionSorter min2;
    for (ContextSorter* s : {static_cast<ContextSorter*>(&max), static_cast<ContextSorter*>(&min2)}) {
        hand(*s);
        s->infoMap = run;
    }
    EXPECT_EQ(max.key(1), 7);  // up(1) = row 1: {7}, though the folds hold 3 and 9
    EXPECT_EQ(min2.key(1), 7);
    EXPECT_EQ(max.key(2), 3);  // up(2) = row 2
    DastInfoMap::release(run);
}

TEST_F(Sorters, LimitSorterAndRecordsWithoutKeySortLast) {
    LimitSorter limit;
    limit.entryMap = &entries_;
    EXPECT_EQ(limit.key(6), -1);  // no entries
    EXPECT_EQ(limit.key(1), 7);
    limit.set_ranges({{8, 10}});
    EXPECT_EQ(limit.key(1), -1);
    EXPECT_EQ(limit.key(3), 9);
    const uint32_t only[] = {3};
    DastInfoList filter;
    filter.init_kind(1, only, false);
    limit.filter = &filter;
    EXPECT_EQ(limit.key(1), -1);
    EXPECT_EQ(limit.key(3), 9);

    // Through create_sort_key with a given First sorter: context 3 has no
    // key and sorts after the others, also after the unsigned 4294967290.
    DastBaseField field;
    field.entryToBase = &entries_;
    FirstAbstractionSorter first;
    std::vector<uint32_t> ids = {3, 1, 2};
    MaxAbstractionSorter max;
    for (ContextSorter* s : {static_cast<ContextSorter*>(&first), static_cast<ContextSorter*>(&max)}) {
        auto cmp = dast_create_key_compare(&field, ids.data(), 3, 0, s, &context_);
        ASSERT_NE(cmp, nullptr);
        std::vector<uint32_t> sorted = ids;
        std::stable_sort(sorted.begin(), sorted.end(),
                         [&](uint32_t x, uint32_t y) { return cmp->compare(x, y) < 0; });
        if (s == &first)
            EXPECT_EQ(sorted, (std::vector<uint32_t>{2, 1, 3}));  // 5, 7, none
        else
            EXPECT_EQ(sorted, (std::vector<uint32_t>{1, 2, 3}));  // 9, 4294967290, none
    }
    // Types other than 2, 4 and 8 need a given sorter over a non-run map.
    DastIntervalArray b;
    for (uint32_t x : {0u, 1u, 2u, 4u}) b.add(x, false);
    field.infoMap = DastInfoMap::from_intervals(b, nullptr, 0, 2);
    EXPECT_EQ(dast_create_key_compare(&field, ids.data(), 3, 6, nullptr, &context_), nullptr);
    EXPECT_NE(dast_create_key_compare(&field, ids.data(), 3, 4, nullptr, &context_), nullptr);
    DastInfoMap::release(field.infoMap);
    field.infoMap = nullptr;
    field.entryToBase = nullptr;  // the map belongs to the fixture
}

}  // namespace
