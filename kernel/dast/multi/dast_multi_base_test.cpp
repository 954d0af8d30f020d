// A main base of 100 records and an incremental base of 10 as one base: the
// joined numbering, split contexts and record ranges, counts merged over
// both halves (checked against what sqlite3 counts over both files) and
// over every quality group, and instant lines reaching both halves.
#include "dast/multi/dast_multi_base.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ace/core/test_support.h"
#include "dast/base/dast_test_support.h"
#include "dast/method/dast_options.h"
#include "tera/result/result.h"

namespace dast_multi_base_test {

enum { KEY, VAL, NUM_FIELDS };
const char* const kNames[] = {"key", "val"};
const char* const kTypes[] = {"advanced|changing|full|original", "advanced|changing|full|original"};

using Counts = std::map<std::string, long long>;

struct MultiDeleter {
    void operator()(DastMultiBase* b) const { DastBaseRecall::release(b); }
};

class MultiBase : public AceTempDirTest {
  protected:
    void SetUp() override {
        AceTempDirTest::SetUp();
        ASSERT_EQ(std::system("command -v sqlite3 >/dev/null"), 0) << "sqlite3 is needed";
        // X three times in the main file and twice in the incremental one.
        std::ofstream m(path("main.tsv")), i(path("incr.tsv"));
        for (int r = 1; r <= 100; ++r)
            m << "k" << r << '\t' << (r % 33 == 0 ? "X" : "v" + std::to_string(r % 7)) << '\n';
        for (int r = 1; r <= 10; ++r)
            i << "k" << 100 + r << '\t' << (r % 4 == 0 ? "X" : "w" + std::to_string(r % 3)) << '\n';
        m.close();
        i.close();
        std::filesystem::create_directories(path("m"));
        std::filesystem::create_directories(path("i"));
        dast_build_tsv_base(&main_, kNames, kTypes, NUM_FIELDS, path("m"), path("main.tsv"), 100);
        dast_build_tsv_base(&incr_, kNames, kTypes, NUM_FIELDS, path("i"), path("incr.tsv"), 10);
        multi_.reset(DastMultiBase::create(main_.get(), incr_.get(), nullptr));
        ASSERT_NE(multi_, nullptr);
    }

    Counts count(DastBaseRecall* b, const DastInfoList& ctx) {
        TeraResult r("", 0, 1000000, 255, nullptr);
        AceCollectReporter rep;
        EXPECT_GE(b->count_field(VAL, &r, ctx, DastOptions::EXACT, 0, 0, 0, 0, 0, 0, 0, nullptr, 0, -1, &rep),
                  0);
        Counts out;
        for (TeraCandGroup* g = r.groups; g; g = g->next)
            for (TeraCand* c = g->head; c; c = c->next) out[c->string ? c->string : ""] += c->first_info();
        return out;
    }

    DastBasePtr main_, incr_;
    std::unique_ptr<DastMultiBase, MultiDeleter> multi_;
};

TEST_F(MultiBase, NumberingSplitsAndRecordRanges) {
    EXPECT_EQ(multi_->get_num_records(), 111);
    EXPECT_EQ(multi_->get_stored_num_records(), 111);
    AceAttach arena;
    const char* v = nullptr;
    ASSERT_EQ(multi_->get_record_value(KEY, 105, &v, &arena), 0);
    EXPECT_STREQ(v, "k105");  // incremental record 5
    ASSERT_EQ(multi_->get_record_value(KEY, 100, &v, &arena), 0);
    EXPECT_STREQ(v, "k100");
    const uint32_t ids[] = {3, 50, 104};
    DastInfoList ctx;
    ctx.init_kind(3, ids, false);
    DastInfoList a, b;
    multi_->split_context(ctx, &a, &b, &arena);
    EXPECT_EQ(dast_records(a), (DastVals{3, 50}));
    EXPECT_EQ(dast_records(b), (DastVals{4}));
    int bounds[5] = {};
    ASSERT_EQ(multi_->split_record_range(4, bounds), 4);
    EXPECT_EQ(bounds[0], 0);
    EXPECT_EQ(bounds[3], 101);  // three main parts, one incremental
    EXPECT_EQ(bounds[4], 111);
    EXPECT_LT(bounds[1], bounds[2]);
    EXPECT_LT(bounds[2], bounds[3]);
}

TEST_F(MultiBase, CountsJoinBothHalvesAsSqliteCountsBothFiles) {
    const std::string sql = "CREATE TABLE t(k TEXT, v TEXT);\n.mode tabs\n.import " + path("main.tsv") +
                            " t\n.import " + path("incr.tsv") + " t\nSELECT v, COUNT(*) FROM t GROUP BY v;\n";
    std::ofstream(path("c.sql")) << sql;
    Counts want;
    for (const std::string& l : dast_run_lines("sqlite3 -separator '\t' :memory: < " + path("c.sql")))
        want[l.substr(0, l.find('\t'))] = std::atoll(l.substr(l.find('\t') + 1).c_str());
    EXPECT_EQ(count(multi_.get(), DastInfoList()), want);
    EXPECT_EQ(want["X"], 5);
    // A context of both halves: records 33, 66, 104 and 108 hold X.
    const uint32_t ids[] = {33, 66, 70, 104, 108, 110};
    DastInfoList ctx;
    ctx.init_kind(6, ids, false);
    Counts part = count(multi_.get(), ctx);
    EXPECT_EQ(part["X"], 4);
    // Only the incremental half: the incremental base's own counts.
    const uint32_t late[] = {104, 108};
    ctx.init_kind(2, late, false);
    EXPECT_EQ(count(multi_.get(), ctx), (Counts{{"X", 2}}));
}

TEST_F(MultiBase, MergedCountsTakeEveryQualityGroup) {
    TeraResult a("", 0, 100, 255, nullptr), b("", 0, 100, 255, nullptr), target("", 0, 100, 255, nullptr);
    unsigned three = 3, two = 2, one = 1;
    a.add(255, TeraCand::create("X", 1, &three));
    a.add(200, TeraCand::create("Y", 1, &one));
    b.add(200, TeraCand::create("Y", 1, &two));
    b.add(180, TeraCand::create("X", 1, &two));
    b.add(150, TeraCand::create("", 1, &one));
    EXPECT_EQ(DastMultiBase::merge_counts(&target, &a, &b), 3);
    Counts got;
    for (TeraCandGroup* g = target.groups; g; g = g->next)
        for (TeraCand* c = g->head; c; c = c->next) got[c->string ? c->string : "?"] = c->first_info();
    EXPECT_EQ(got, (Counts{{"", 1}, {"X", 5}, {"Y", 3}}));
}

// The multi records of a result's candidates read through the multi field.
DastVals result_records(DastMultiBase* m, int field, const TeraResult& r) {
    AceAttach arena;
    DastVals out;
    for (TeraCandGroup* g = r.groups; g; g = g->next)
        for (TeraCand* c = g->head; c; c = c->next)
            for (uint32_t id : dast_records(m->get_field_recall(field)->get_info_list(c, &arena)))
                out.push_back(id);
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(MultiBase, DedupWidenCrossCountAndSortOverBothHalves) {
    // Dedup keeps the first record per value of both files, as sqlite3's
    // MIN(rowid) per value over both files (the main file's rows first).
    std::ofstream(path("d.sql")) << "CREATE TABLE t(k TEXT, v TEXT);\n.mode tabs\n.import " +
                                        path("main.tsv") + " t\n.import " + path("incr.tsv") +
                                        " t\nSELECT MIN(rowid) FROM t GROUP BY v;\n";
    DastVals want;
    for (const std::string& l : dast_run_lines("sqlite3 :memory: < " + path("d.sql")))
        want.push_back(uint32_t(std::atoi(l.c_str())));
    std::sort(want.begin(), want.end());
    TeraResult dedup("", 0, 1000000, 255, nullptr);
    AceAttach arena;
    const uint32_t all[] = {1, 111};
    DastInfoList every;
    every.init_ranges(2, all);
    ASSERT_GE(multi_->dedup_field(VAL, &dedup, every, nullptr), 0);
    EXPECT_EQ(result_records(multi_.get(), VAL, dedup), want);
    // Widening X from records 33 and 104: every record holding X, each half
    // over its own records.
    const uint32_t seeds[] = {33, 104};
    DastInfoList ctx;
    ctx.init_kind(2, seeds, false);
    TeraResult wide("", 0, 1000000, 255, nullptr);
    ASSERT_GE(multi_->widen_field(VAL, &wide, ctx, 0, nullptr), 0);
    EXPECT_EQ(result_records(multi_.get(), VAL, wide), (DastVals{33, 66, 99, 104, 108}));
    // Cross counting without queries counts each field over both halves.
    TeraResult keys("", 0, 1000000, 255, nullptr), vals("", 0, 1000000, 255, nullptr);
    TeraResult* results[] = {&keys, &vals};
    const int fields[] = {KEY, VAL};
    ASSERT_GE(multi_->cross_count_fields(2, fields, nullptr, results, DastInfoList(), nullptr, 0), 0);
    Counts got;
    for (TeraCandGroup* g = vals.groups; g; g = g->next)
        for (TeraCand* c = g->head; c; c = c->next) got[c->string ? c->string : ""] += c->first_info();
    EXPECT_EQ(got, count(multi_.get(), DastInfoList()));
    EXPECT_EQ(keys.num_cands(), 110);
    // Sorting by key: incremental record 1 ("k101") before main record 5.
    uint32_t ids[] = {5, 101, 3};
    const int key[] = {KEY};
    ASSERT_EQ(multi_->sort_records(1, key, nullptr, ids, 3, nullptr, nullptr), 0);
    EXPECT_EQ(DastVals(ids, ids + 3), (DastVals{101, 3, 5}));
}

// The strings of a result's candidates in reading order.
std::vector<std::string> reading_order(const TeraResult& r) {
    std::vector<std::string> out;
    for (TeraCandGroup* g = r.groups; g; g = g->next)
        for (TeraCand* c = g->head; c; c = c->next) out.push_back(c->string ? c->string : "?");
    return out;
}

// Cross counts come in the order one base of both files gives, ascending or
// descending as asked.
TEST_F(MultiBase, CrossCountsFollowTheRequestedOrder) {
    std::ofstream both(path("both.tsv"));
    both << std::ifstream(path("main.tsv")).rdbuf() << std::ifstream(path("incr.tsv")).rdbuf();
    both.close();
    std::filesystem::create_directories(path("b"));
    DastBasePtr single;
    dast_build_tsv_base(&single, kNames, kTypes, NUM_FIELDS, path("b"), path("both.tsv"), 110);
    for (int order : {0, 1}) {
        TeraResult m("", 0, 1000000, 255, nullptr), o("", 0, 1000000, 255, nullptr);
        TeraResult* mr[] = {&m};
        TeraResult* orr[] = {&o};
        const int fields[] = {VAL};
        const int orders[] = {order};
        ASSERT_GE(multi_->cross_count_fields(1, fields, nullptr, mr, DastInfoList(), orders, 0), 0);
        ASSERT_GE(single->cross_count_fields(1, fields, nullptr, orr, DastInfoList(), orders, 0), 0);
        EXPECT_EQ(reading_order(m), reading_order(o)) << order;
        EXPECT_GT(m.num_cands(), 5);
    }
}

// Alias ratings read the incremental part's aliases in joint base ids.
TEST_F(MultiBase, IncrementalAliasPairsAreRaisedByTheBaseIdOffset) {
    auto* field = static_cast<DastMultiBaseField*>(multi_->get_field_recall(VAL));
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->get_alias_map(), nullptr);
    // Incremental base id 1 has the alias entry 2 at weight 7.
    incr_->get_field(VAL)->aliasMap = dast_id_map({{}, {2, 7}});
    ASSERT_NE(field->get_alias_map(), nullptr);
    const uint32_t b0 = field->first_incremental_base_id();
    AceAttach arena;
    const AceIdValues v = field->get_alias_values(b0 + 1, &arena);
    ASSERT_EQ(v.count, 2u);
    EXPECT_EQ(v.values[0], b0 + 2);
    EXPECT_EQ(v.values[1], 7u);
    EXPECT_EQ(field->get_alias_values(1, &arena).count, 0u);       // the main part has none
    EXPECT_EQ(field->get_alias_values(b0 + 5, &arena).count, 0u);  // nor has that incremental value
}

TEST_F(MultiBase, InstantLinesReachBothHalves) {
    const int primary[] = {KEY};
    for (DastBase* b : {main_.get(), incr_.get()}) {
        ASSERT_EQ(b->set_index_fields(primary, 1, nullptr, 0), 0);
        b->set_implicit_delete(1);
    }
    ASSERT_EQ(main_->load_instant_extension(path("mext").c_str(), false), 0);
    ASSERT_EQ(incr_->load_instant_extension(path("iext").c_str(), true), 0);
    // A new value for incremental record 5: the main base takes the line,
    // the incremental base deletes its record.
    ASSERT_EQ(multi_->set_open_snapshot_environment(), 0);
    const char* line[] = {"k105", "new"};
    ASSERT_EQ(multi_->apply_instant_diff(line, 1, nullptr), 0);
    ASSERT_EQ(multi_->create_and_publish_snapshot(), 0);
    EXPECT_TRUE(multi_->check_instant_validity());
    AceSnapshot* s = multi_->retrieve_snapshot();
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(multi_->activate_instant(true, s, 0), 0);
    EXPECT_EQ(multi_->get_main_end(), 102);
    EXPECT_EQ(multi_->get_num_records(), 112);
    AceAttach arena;
    const char* v = nullptr;
    ASSERT_EQ(multi_->get_record_value(VAL, 101, &v, &arena), 0);
    EXPECT_STREQ(v, "new");
    // Incremental record 5 is multi record 106 now.
    EXPECT_EQ(dast_records(multi_->get_instant_deletions(&arena)), (DastVals{106}));
    AceSnapshot* kept = multi_->increment_snapshot_ref(s);
    ASSERT_NE(kept, nullptr);
    multi_->decrement_snapshot_ref(s);
    multi_->decrement_snapshot_ref(kept);
}

// An instant record's value is read through the instant extension: empty
// only where its line left the value empty, in the main field and through
// the multi field (new lines go to the main half).
TEST_F(MultiBase, InstantRecordsAreEmptyOnlyWhereTheirValueIs) {
    const int primary[] = {KEY};
    for (DastBase* b : {main_.get(), incr_.get()}) ASSERT_EQ(b->set_index_fields(primary, 1, nullptr, 0), 0);
    ASSERT_EQ(main_->load_instant_extension(path("mext").c_str(), false), 0);
    ASSERT_EQ(incr_->load_instant_extension(path("iext").c_str(), true), 0);
    ASSERT_EQ(multi_->set_open_snapshot_environment(), 0);
    const char* blank[] = {"k200", ""};
    const char* full[] = {"k201", "full"};
    ASSERT_EQ(multi_->apply_instant_diff(blank, 1, nullptr), 0);
    ASSERT_EQ(multi_->apply_instant_diff(full, 1, nullptr), 0);
    ASSERT_EQ(multi_->create_and_publish_snapshot(), 0);
    AceSnapshot* s = multi_->retrieve_snapshot();
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(multi_->activate_instant(true, s, 0), 0);
    ASSERT_EQ(multi_->get_main_end(), 103);
    DastBaseField* mainVal = main_->get_field(VAL);
    EXPECT_FALSE(mainVal->is_empty_value(5));
    EXPECT_TRUE(mainVal->is_empty_value(101));
    EXPECT_FALSE(mainVal->is_empty_value(102));
    DastBaseFieldRecall* val = multi_->get_field_recall(VAL);
    EXPECT_TRUE(val->is_empty_value(101));
    EXPECT_FALSE(val->is_empty_value(102));
    EXPECT_FALSE(val->is_empty_value(104));  // incremental record 2
    multi_->decrement_snapshot_ref(s);
}

}  // namespace dast_multi_base_test
