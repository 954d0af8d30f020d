// Count workers, the frequency heap, range labels, equidistant steps and
// the per-record value limit, on workers fed by hand and on a small field
// built in memory.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ace/container/bulk.h"
#include "ace/container/id_map.h"
#include "ace/core/mem.h"
#include "dast/base/dast_base_field.h"
#include "dast/count/dast_count.h"
#include "dast/count/dast_count_cands.h"
#include "dast/count/dast_count_worker.h"
#include "dast/method/dast_field_flags.h"
#include "dast/method/dast_options.h"
#include "tera/result/result.h"

namespace {

struct Feed {
    int record, value, amount;
};

struct WorkerCase {
    const char* name;
    CountRule rule;
    std::vector<Feed> feeds;
    int count;    // of value 1
    int counted;  // num_counted
    int total;
};

// The dense and the sparse worker go through the same table and must agree, although one marks a
// value without a count by a state in its array and the other has no entry for it.
TEST(CountWorkers, PlainRulesDenseAndSparse) {
    const WorkerCase cases[] = {
        {"increment x3", CountRule::INCREMENT, {{1, 1, 7}, {2, 1, 7}, {3, 1, 7}}, 3, 1, 3},
        {"add", CountRule::ADD, {{1, 1, 2}, {2, 1, 5}}, 7, 1, 7},
        {"max 5 2 9", CountRule::MAX, {{1, 1, 5}, {2, 1, 2}, {3, 1, 9}}, 9, 1, 9},
        {"sum 5 2 9", CountRule::SUM, {{1, 1, 5}, {2, 1, 2}, {3, 1, 9}}, 16, 1, 16},
        // A real minimum of 0 stays; a missing (negative) amount is ignored.
        {"min 0 5", CountRule::MIN, {{1, 1, 0}, {2, 1, 5}}, 0, 1, 0},
        {"min 5 -1 3", CountRule::MIN, {{1, 1, 5}, {2, 1, -1}, {3, 1, 3}}, 3, 1, 3},
        {"sum missing", CountRule::SUM, {{1, 1, -1}, {2, 1, 4}}, 4, 1, 4},
        {"max nothing", CountRule::MAX, {{1, 1, -1}}, -2, 0, 0},
    };
    for (const WorkerCase& c : cases) {
        // A null field is enough here: counting, totals and qualities are checked, and no value
        // strings are asked for.
        std::unique_ptr<FullCountWorker> workers[] = {std::make_unique<DenseCountWorker>(c.rule, nullptr),
                                                      std::make_unique<SparseCountWorker>(c.rule, nullptr)};
        for (auto& w : workers) {
            ASSERT_EQ(w->init(4), 4);
            for (const Feed& f : c.feeds) w->count(f.record, f.value, f.amount);
            const int expected = c.count == -2 ? -2 : c.count;
            // For "max nothing" the only amount is -1, which is ignored, so both storages must
            // still answer -2 and not 0, which would be a real maximum.
            EXPECT_EQ(w->get_count(1), expected) << c.name;
            EXPECT_EQ(w->num_counted(), c.counted) << c.name;
            EXPECT_EQ(w->total(), c.total) << c.name;
            EXPECT_EQ(w->quality(1), c.counted ? 255 : 0) << c.name;
        }
    }
    DenseCountWorker empty(CountRule::INCREMENT, nullptr);
    EXPECT_EQ(empty.init(0), -1);
}

TEST(CountWorkers, CombineFoldsAGroup) {
    // Grouping folds the counts of its values: MIN over {0, 5} is 0.
    DenseCountWorker min(CountRule::MIN, nullptr), sum(CountRule::SUM, nullptr);
    // Neither worker is initialised, because combine uses only the rule and touches no counters.
    for (auto [w, expected] : {std::pair{&min, 0}, std::pair{&sum, 5}}) {
        CountFold fold(w);
        // The -1 stands for a value without a related amount. If it were folded in, the minimum
        // would be -1 and the sum 0 - 1 + 5 = 4.
        for (int c : {0, -1, 5}) fold.add(c);
        EXPECT_EQ(fold.value(), expected);
    }
}

TEST(CountWorkers, DedupAndMarking) {
    // A raw pointer, since the wrapper takes ownership and deletes it.
    auto* inner = new DenseCountWorker(CountRule::INCREMENT, nullptr);
    DenseDedupCountWorker dedup(inner, false);
    // Unlike a plain wrapper, whose init gives -1, a deduplicating one initialises the worker
    // behind it, so a single call prepares both.
    ASSERT_EQ(dedup.init(3), 3);
    // Record 4 comes twice in a row and counts once, record 5 adds the second count. The feed
    // ascends, so remembering the last record per value is enough.
    for (Feed f : {Feed{4, 1, 1}, Feed{4, 1, 1}, Feed{5, 1, 1}}) dedup.count(f.record, f.value, f.amount);
    EXPECT_EQ(dedup.get_count(1), 2);

    // Distinct related values in any order count once each.
    for (bool dense : {true, false}) {
        std::unique_ptr<DedupCountWorker> d;
        if (dense)
            d = std::make_unique<DenseDedupCountWorker>(new DenseCountWorker(CountRule::INCREMENT, nullptr),
                                                        true);
        else
            d = std::make_unique<SparseDedupCountWorker>(new SparseCountWorker(CountRule::INCREMENT, nullptr),
                                                         true);
        ASSERT_EQ(d->init(3), 3);
        // Remembering only the last record would count all five, because no two neighbours are
        // equal. The distinct mode counts the pairs with 7, 9 and 8 once each, which gives 3.
        for (int related : {7, 9, 7, 9, 8}) d->count(related, 2, 1);
        EXPECT_EQ(d->get_count(2), 3) << dense;
    }

    MarkingCountWorker marking(4);
    ASSERT_EQ(marking.init(3), 3);
    enum { A, B, C };
    // Record 7 first brings A, already seen with record 3, and then C, which is new. That one new
    // value is enough to keep it, and it enters the list once.
    for (Feed f : {Feed{3, A, 1}, Feed{5, B, 1}, Feed{7, A, 1}, Feed{7, C, 1}})
        marking.count(f.record, f.value, 1);
    EXPECT_EQ(marking.kept(), (std::vector<uint32_t>{3, 5, 7}));
    EXPECT_EQ(marking.total(), 0);
}

TEST(CountWorkers, ComplexCounterListsAndDisabledValues) {
    CountOptions options;
    options.flags = COUNT_RECORD_IDS | COUNT_FIRST_RECORD_ONLY;
    auto* plain = new DenseCountWorker(CountRule::INCREMENT, nullptr);
    // The plain worker is initialised directly because ComplexCounter inherits the wrapper's init,
    // which only gives -1. Disabling has to come afterwards: the range is clipped to the values,
    // and before init there are none.
    ASSERT_EQ(plain->init(4), 4);
    plain->disable(2);
    // The plain worker is passed twice, as the wrapped worker that complex owns and as the target
    // for enabling. With no primary result and no qualities to keep, a null result is enough.
    DenseComplexCounter complex(plain, nullptr, &options, nullptr, false, plain);
    for (Feed f : {Feed{3, 1, 1}, Feed{6, 1, 1}, Feed{4, 2, 100}}) complex.count(f.record, f.value, f.amount);
    AceAttach arena;
    uint32_t* ids = nullptr;
    // Records 3 and 6 are both counted, but with the first-record flag the list keeps only 3. The
    // count itself goes on to 2.
    ASSERT_EQ(complex.get_records(1, &ids, &arena), 1);
    EXPECT_EQ(ids[0], 3u);
    EXPECT_EQ(complex.get_count(1), 2);
    EXPECT_EQ(complex.get_count(2), -1);  // disabled: never counted
    // A record that the plain worker skipped must not enter the list either, whatever its amount.
    EXPECT_EQ(complex.get_records(2, &ids, &arena), 0);
}

// A method worker that feeds its chain twice the amount.
class DoublingWorker : public MethodCountWorker {
  public:
    // The wrapper base forwards the reading calls but leaves count open, so a method worker has to
    // define how records reach its chain.
    int count(int record, int value, int amount) override {
        return inner()->count(record, value, 2 * amount);
    }
    int finish() override {
        finished = true;
        return 0;
    }
    bool finished = false;
};

TEST(CountWorkers, MethodWorkerFeedsAndOwnsItsChain) {
    DoublingWorker w;
    auto* first = new DenseCountWorker(CountRule::ADD, nullptr);
    ASSERT_EQ(first->init(3), 3);
    // From here on the worker owns the chain, so the test deletes neither of the two.
    EXPECT_EQ(w.attach(first), 0);
    auto* chain = new DenseCountWorker(CountRule::ADD, nullptr);  // replaces (and deletes) the first
    ASSERT_EQ(chain->init(3), 3);
    EXPECT_EQ(w.attach(chain), 0);
    w.count(1, 2, 3);
    EXPECT_EQ(w.finish(), 0);
    EXPECT_TRUE(w.finished);
    // The amount 3 reaches the chain doubled, as 6, and is read back through the forwarding
    // get_count.
    EXPECT_EQ(w.get_count(2), 6);
    EXPECT_EQ(w.num_counted(), 1);
    EXPECT_EQ(w.init(3), -1);  // the chain is initialised before it is attached
}

TEST(CountCands, FrequencyHeapKeepsTheMostFrequent) {
    DenseCountWorker w(CountRule::ADD, nullptr);
    ASSERT_EQ(w.init(4), 4);
    // Values 0 and 2 tie at 5, so the expected list also fixes the order among equal counts: the
    // higher value number comes first.
    const int counts[] = {5, 1, 5, 3};
    for (int v = 0; v < 4; ++v) w.count(1, v, counts[v]);
    // Values 0 and 1 are pushed, 2 replaces 1, 3 replaces nothing; added
    // from the highest value number down.
    EXPECT_EQ(count_frequent_values(&w, 2), (std::vector<std::pair<int, int>>{{2, 5}, {0, 5}}));
}

TEST(CountCands, RangeLabels) {
    DastInfoList none;
    CountRequest req(10, nullptr, none, false, DastOptions::ARRAYOP, 0, 0, 0, 0, 0, 0, 0, "10-20|30", 0, -1,
                     nullptr);
    // A single number becomes a range with equal ends, so "30" is expected as "30-30".
    req.prepare_labels("10-20|30");
    ASSERT_EQ(req.options.numLabels, 2);
    EXPECT_STREQ(req.options.labels[0], "10-20");
    EXPECT_STREQ(req.options.labels[1], "30-30");
    EXPECT_EQ(req.options.labelMask, 3u);
    // An inner bound ends one range and starts the next, so "1-2-3" gives two labels and "4" a
    // third. The count of 3 also shows that the labels of the previous call are replaced, not
    // extended.
    req.prepare_labels("1-2-3|4");
    ASSERT_EQ(req.options.numLabels, 3);
    EXPECT_STREQ(req.options.labels[1], "2-3");
    // Bits 1 and 2 are set for the labels that end a part between the bars; bit 0 is clear because
    // its range is continued by label 1.
    EXPECT_EQ(req.options.labelMask, 0b110u);
}

TEST(CountCands, EquidistantStepsEqualA125Rounding) {
    // For 37 the power of ten is 10 and the leading digit 3, which rounds down to 2, so the step
    // is 20. A raw step of 0 still has to give 1.
    for (auto [raw, step] : {std::pair{37, 20}, {12, 10}, {7, 5}, {3, 2}, {1, 1}, {0, 1}})
        EXPECT_EQ(count_round_step(raw), step) << raw;
    // Every raw step up to 10^6 against python3, compared where the step
    // changes.
    FILE* p = popen(
        "python3 -c \"\n"
        "prev = None\n"
        "for s in range(0, 1000001):\n"
        "    p = 10 ** (len(str(s)) - 1)\n"
        "    m = s // p\n"
        "    step = 5 * p if m > 4 else (2 * p if m > 1 else p)\n"
        "    if step != prev: print(s, step); prev = step\n"
        "\"",
        "r");
    ASSERT_NE(p, nullptr);
    std::string python;
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, p)) python.append(buf, n);
    // popen succeeds as soon as the shell starts, so a missing python3 shows only in the exit
    // status.
    ASSERT_EQ(pclose(p), 0) << "python3 is needed";
    std::string ours;
    // No step is -1, so the first pass writes the line for 0, just as None does in the script.
    int prev = -1;
    for (int s = 0; s <= 1000000; ++s) {
        const int step = count_round_step(s);
        if (step != prev) ours += std::to_string(s) + " " + std::to_string(step) + "\n";
        prev = step;
    }
    EXPECT_EQ(ours, python);
}

// A field of one row per record built in memory: record r holds the values
// given for it.
class MemoryField : public ::testing::Test {
  protected:
    void make(const std::vector<std::vector<uint32_t>>& rows, int num_values, uint32_t type) {
        field_ = std::make_unique<DastBaseField>();
        field_->fieldType = type | DastFieldFlags::ADVANCED_FEATURES;
        field_->numValues = field_->numEntries = num_values;
        // Records are numbered from 1, so there is one row more than there are records; row 0
        // keeps a null list.
        field_->numRows = int(rows.size()) + 1;
        std::vector<AceBulk::List*> lists(rows.size() + 1, nullptr);
        for (size_t r = 0; r < rows.size(); ++r) {
            lists[r + 1] = bulk_.alloc(int(rows[r].size()));
            for (size_t i = 0; i < rows[r].size(); ++i) lists[r + 1]->values[i] = rows[r][i];
        }
        field_->entryToBase = new AceIdMap;
        ASSERT_EQ(field_->entryToBase->build(unsigned(lists.size()), lists.data()), 0);
    }
    int count(const DastInfoList& ctx, uint32_t flags_to_add, TeraResult* r, int* dense = nullptr) {
        CountRequest req(field_->numRows, field_.get(), ctx, false, DastOptions::EXACT, 0, 0, 0, 0, 0, 0, 0,
                         nullptr, 0, -1, nullptr);
        // The flags are added once the constructor has set up the options and before the count
        // runs.
        req.options.flags |= flags_to_add;
        const int rc = req.count_context(r, nullptr);
        if (dense) *dense = req.options.dense;
        return rc;
    }
    // Declared before the field, so the lists' storage is destroyed after it.
    AceBulk bulk_;
    std::unique_ptr<DastBaseField> field_;
};

TEST_F(MemoryField, ARecordCountsAtMost256Values) {
    std::vector<uint32_t> many;
    for (uint32_t v = 1; v <= 300; ++v) many.push_back(v);
    // The second record only repeats value 1, so it adds no further value: the 300 values of the
    // first are cut to 256.
    make({many, {1}}, 400, 0);
    TeraResult r("", 0, 1000000, 255, nullptr);
    EXPECT_EQ(count(DastInfoList(), 0, &r), 256);
}

TEST_F(MemoryField, EquidistantBelowThreeGroupsFallsBackToNumericGroups) {
    std::vector<std::vector<uint32_t>> rows;
    // The values run from 1 to 50, each held by 4 of the 200 records; value 0 stays unused, hence
    // 51 values.
    for (uint32_t r = 0; r < 200; ++r) rows.push_back({1 + r % 50});
    make(rows, 51, DastFieldFlags::NUMERIC);
    for (int groups : {2, 4}) {
        TeraResult r("", 0, groups, 255, nullptr);
        CountRequest req(field_->numRows, field_.get(), DastInfoList(), false, DastOptions::EXACT, 0, 0, 0, 1,
                         0, groups, 0, nullptr, 0, -1, nullptr);
        const int made = req.count_context(&r, nullptr);
        EXPECT_GT(made, 0) << groups;
        EXPECT_LE(made, groups + 2) << groups;  // low and high groups of the equidistant form
        int64_t sum = 0;
        for (TeraCandGroup* g = r.groups; g; g = g->next)
            for (TeraCand* c = g->head; c; c = c->next) sum += c->first_info();
        // Each record holds one value and so belongs to one group. A sum other than 200 would mean
        // that records were lost between groups or counted twice.
        EXPECT_EQ(sum, 200) << groups;
    }
}

}  // namespace
