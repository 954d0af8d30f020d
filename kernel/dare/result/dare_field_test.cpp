#include "dare/result/dare_field.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include <string>

#include "ace/container/bulk.h"
#include "ace/container/id_map.h"
#include "ace/core/magic.h"
#include "ace/core/tracer.h"
#include "dast/base/dast_base.h"
#include "dast/base/dast_base_field.h"
#include "dast/method/dast_field_flags.h"
#include "dast/method/dast_info_list.h"
#include "dast/method/dast_method.h"
#include "dast/method/dast_quality_cache.h"
#include "dast/method/dast_storage_type.h"
#include "dast/method/dast_string_storage.h"
#include "tera/list/index.h"
#include "tera/result/query.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"

namespace {

// An id map from one value list per key.
AceIdMap* make_map(AceBulk* bulk, const std::vector<std::vector<unsigned>>& keys) {
    std::vector<AceBulk::List*> lists(keys.size(), nullptr);
    for (size_t k = 0; k < keys.size(); ++k)
        for (unsigned v : keys[k]) bulk->append(&lists[k], v);
    auto* m = new AceIdMap();
    EXPECT_GE(m->build(unsigned(keys.size()), lists.data()), 0);
    return m;
}

// Rates every key 150.
class FixedQuery : public TeraQuery {
  public:
    int eval_id(int) override { return 150; }
    int eval(const char*) override { return 150; }
};

// An ADVANCED field whose records 1..3 hold: the empty value, no value, and
// value 5; entry 1 has the aliases 2 (distance 10) and 3 (distance 0).
struct AdvancedField {
    AdvancedField() {
        field.fieldType = DastFieldFlags::ADVANCED_FEATURES;
        field.numValues = 8;
        field.entryToBase = make_map(&bulk, {{}, {0}, {}, {5}});
        field.aliasMap = make_map(&bulk, {{}, {2, 10, 3, 0}});
    }
    AceBulk bulk;
    DastBaseField field;
};

// Rates by the value string only: 150 for the text it was made for.
class TextQuery : public TeraQuery {
  public:
    explicit TextQuery(std::string text) : text_(std::move(text)) {}
    int eval_id(int) override { return -1; }
    int eval(const char* s) override { return s && text_ == s ? 150 : -1; }

  private:
    std::string text_;
};

// A method whose compare query is a TextQuery.
class FixedMethod : public DastBaseMethod {
  public:
    int magic() const override { return ace_str_to_magic("MFIXD"); }
    const char* type_name() const override { return "FIXED"; }
    int read(AceFile*) override { return 0; }
    int save(AceFile*) override { return 0; }
    TeraQuery* eval(int, const char* text, AceReporter*) override {
        asked.push_back(text);
        return new TextQuery(text);
    }
    std::vector<std::string> asked;
};

// An ADVANCED field with strings: base ids 1 apple (record 1), 2 pear
// (record 2), 3 plum and 4 fig (both on record 3); records are rows.
struct StoredField {
    StoredField() {
        field.set_name("fruit");
        field.fieldType = DastFieldFlags::ADVANCED_FEATURES | DastStorageType::FULL |
                          DastStorageType::ORIGINAL | DastFieldFlags::HAS_VALUES;
        field.numRows = 4;
        field.numValues = field.numEntries = 5;
        method = new FixedMethod;
        field.set_method(method);
        auto* index = new TeraIndex;
        const char* lines[] = {"", "apple", "pear", "plum", "fig"};
        for (unsigned i = 0; i < 5; ++i) index->set_line(i, lines[i], 0);
        field.set_string_storage(new DastStringStorage(index));
        field.entryToBase = make_map(&bulk, {{}, {1}, {2}, {3, 4}});
        field.baseToEntry = make_map(&bulk, {{}, {1}, {2}, {3}, {3}});
    }
    AceBulk bulk;
    DastBaseField field;
    FixedMethod* method;  // owned by the field
};

// A graph over one result holding the given candidates at quality 200.
TeraScanGraph* graph_of(const std::vector<std::pair<const char*, std::vector<unsigned>>>& cands) {
    auto* r = new TeraResult("q", 0, 100, 255, nullptr);
    for (auto& [name, ids] : cands) {
        auto* infos = static_cast<unsigned*>(r->arena.malloc(int64_t(ids.size() * sizeof(unsigned))));
        std::copy(ids.begin(), ids.end(), infos);
        r->add(200, TeraCand::create(name ? r->arena.strdup(name) : nullptr, int(ids.size()), infos));
    }
    return TeraScanGraph::from_result(r, "q", 0);
}

}  // namespace

TEST(DareFieldTest, PessimismTableRefusesBadInputAndLowersTheMinimum) {
    EXPECT_EQ(DareField::set_field_pessimism(3, 10), 0);
    EXPECT_EQ(DareField::set_field_pessimism(3, 101), -1);
    EXPECT_EQ(DareField::set_field_pessimism(3, -1), -1);
    EXPECT_EQ(DareField::set_field_pessimism(64, 5), -1);
    EXPECT_EQ(DareField::set_field_pessimism(-1, 5), -1);
    EXPECT_EQ(DareField::get_field_pessimism(3), 10);

    // A graph whose one result holds a candidate at 200 with minimum 200.
    auto* r = new TeraResult("x", 200, 10, 255, nullptr);
    unsigned id = 4;
    r->add(200, TeraCand::create("x", 1, &id));
    TeraScanGraph* g = TeraScanGraph::from_result(r, "x", 0);
    DareField f(3, nullptr, nullptr, 0);
    ASSERT_EQ(f.rebuild_shape(), 0);
    f.set_graph(g);
    f.update_min_value(255);
    EXPECT_EQ(f.minValueIndex, 200);
    EXPECT_EQ(f.minValue, f.rescale_quality(200) - f.rescale_quality(200) * 10 / 100);
    EXPECT_EQ(f.rescale_quality(200), 200);
    EXPECT_EQ(f.minValue, 180);
    EXPECT_EQ(DareField::set_field_pessimism(3, 0), 0);
    f.update_min_value(255);
    EXPECT_EQ(f.minValue, 200);
    // A caller's minimum quality of any size scales without overflow.
    f.update_min_value(INT_MAX);
    EXPECT_EQ(f.minValueIndex, int(int64_t{200} * INT_MAX / 255));
    f.update_min_value(INT_MIN);
    EXPECT_EQ(f.minValueIndex, 200);
    TeraScanGraph::release(g);
}

TEST(DareFieldTest, DefaultValueRatesEmptyValuesAndRecordsWithoutValues) {
    AdvancedField af;
    DareField f(0, &af.field, nullptr, 0);
    f.rescaleConfig.shape = TeraRescale::RESCALE;
    ASSERT_EQ(f.rebuild_shape(), 0);
    f.defaultValue = 120;
    f.weight = 3;
    const int64_t expected = int64_t(f.rescale_quality(120)) * 3;
    EXPECT_EQ(f.eval_record(1, true), expected);  // the empty value
    EXPECT_EQ(f.eval_record(2, true), expected);  // no value at all
    f.qualCache->set_quality(5, 200, 200);
    EXPECT_EQ(f.eval_record(3, true), int64_t(f.rescale_quality(200)) * 3);
    EXPECT_EQ(f.evaluations, 1);
    // Without a default value an empty record is rated at quality 0.
    f.defaultValue = 0;
    EXPECT_EQ(f.eval_record(2, true), 0);
}

TEST(DareFieldTest, AliasesGiveTheBestOwnQualityLessTheDistance) {
    AdvancedField af;
    DareField f(0, &af.field, nullptr, 0);
    f.new_qual_cache();
    f.qualCache->set_quality(2, 200, 200);
    f.qualCache->set_quality(3, 180, 180);
    EXPECT_EQ(f.get_quality(1, false, false), 190);
    EXPECT_EQ(f.qualCache->get_quality(1), 190);  // cached as the final quality
    EXPECT_EQ(f.get_quality(4, false, true), -1);
}

TEST(DareFieldTest, ReevaluationSwitchLeavesUncachedValuesWithoutQuality) {
    AdvancedField af;
    DareField f(0, &af.field, nullptr, 0);
    auto* q = new FixedQuery();
    ASSERT_EQ(f.set_query(q), 0);
    q->release();  // the field holds the only reference now
    AceTracer::set("RESULT_DISABLE_REEVALUATE_QUALITY", 1);
    EXPECT_LT(f.get_quality(6, true, true), 0);
    AceTracer::set("RESULT_DISABLE_REEVALUATE_QUALITY", 0);
    EXPECT_EQ(f.get_quality(6, true, true), 150);
    EXPECT_EQ(f.reevaluations, 1);
    EXPECT_EQ(f.get_quality(6, true, true), 150);  // now from the cache
    EXPECT_EQ(f.reevaluations, 1);
    EXPECT_EQ(f.reset(), 1);
}

TEST(DareFieldTest, CloneKeepsSettingsAndCachesAndMergesBack) {
    AdvancedField af;
    DareField f(2, &af.field, nullptr, 0);
    f.weight = 7;
    f.defaultValue = 99;
    f.new_qual_cache();
    f.qualCache->set_quality(5, 210, 210);
    DareField* c = f.clone();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->weight, 7);
    EXPECT_EQ(c->defaultValue, 99);
    EXPECT_EQ(c->qualCache->get_quality(5), 210);
    c->qualCache->set_quality(6, 120, 120);
    c->evaluations = 4;
    EXPECT_EQ(f.merge_eval(c), 0);
    EXPECT_EQ(f.qualCache->get_quality(6), 120);
    EXPECT_EQ(f.evaluations, 4);
    delete c;
}

TEST(DareFieldTest, BestValueStringNamesTheBestRatedValue) {
    StoredField sf;
    DareField f(0, &sf.field, nullptr, 0);
    f.new_qual_cache();
    f.qualCache->set_quality(3, 180, 180);
    f.qualCache->set_quality(4, 220, 220);
    AceAttach arena;
    int best = 0, index = 0;
    const char* s = f.get_best_value_string(3, &arena, &best, &index);
    EXPECT_EQ(best, 220);
    EXPECT_EQ(index, 1);  // fig, the record's second value
    ASSERT_NE(s, nullptr);
    EXPECT_NE(std::string(s).find("fig"), std::string::npos);
    // A record whose value has no quality (and no reevaluation is asked).
    ASSERT_EQ(f.set_query(new FixedQuery), 0);
    f.query->release();
    f.get_best_value_string(1, &arena, &best, &index);
    EXPECT_EQ(best, -1);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(f.reevaluations, 0);
    // Without a base field: quality 0 and the empty string.
    DareField control(-1, nullptr, nullptr, 0);
    EXPECT_STREQ(control.get_best_value_string(3, &arena, &best, &index), "");
    EXPECT_EQ(best, 0);
}

TEST(DareFieldTest, ControlStringIsTheFirstCandidateHoldingTheRecord) {
    DareField f(-1, nullptr, nullptr, 0);
    AceAttach arena;
    EXPECT_EQ(f.get_control_string(5, &arena), nullptr);  // no graph
    TeraScanGraph* g =
        graph_of({{"x", {2, 5}}, {"", {7}}, {nullptr, {9}}, {"range", {0, 20, 30}}, {"y", {5}}});
    f.set_graph(g);
    const std::pair<uint32_t, const char*> cases[] = {{5, nullptr},  {7, "-BLANK-"}, {9, "%%%UNDEF%%%"},
                                                      {25, "range"}, {30, nullptr},  {11, nullptr}};
    for (auto& [record, expected] : cases) {
        SCOPED_TRACE(record);
        const char* s = f.get_control_string(record, &arena);
        if (record == 5) {
            // Two candidates hold record 5: the first of the result's order.
            ASSERT_NE(s, nullptr);
            EXPECT_STREQ(s, g->nodes[0].edges->result->groups->head->string);
        } else if (expected) {
            EXPECT_STREQ(s, expected);
        } else {
            EXPECT_EQ(s, nullptr);
        }
    }
    TeraScanGraph::release(g);
}

TEST(DareFieldTest, FlexCacheOperations) {
    StoredField sf;
    DareField f(0, &sf.field, nullptr, 0);
    // Without a flex cache every operation refuses.
    EXPECT_EQ(f.add_flex_value(1, 200, 0, 1), -1);
    EXPECT_EQ(f.add_flex_interval(1, 3, 200, 0), -1);
    EXPECT_EQ(f.add_flex_query(0, 1, "x", 0, 0), -1);
    EXPECT_EQ(f.merge_back(nullptr), -1);

    EXPECT_EQ(f.make_flex_cache(), 1);
    ASSERT_NE(f.flexCache, nullptr);
    EXPECT_EQ(f.flexCache->get_size(), 5);
    EXPECT_EQ(f.add_flex_value(1, 200, 0, 2), 0);
    const CacheEntry* e = f.flexCache->get_entries(1);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(int(e->quality), 200);
    EXPECT_EQ(int(e->length), 2);
    EXPECT_EQ(f.add_flex_interval(1, 3, 170, 1), 0);
    EXPECT_EQ(f.flexCache->get_quality(2, nullptr, 0), 170);
    // A query made by the base field rates a base id nothing else knows by
    // its value string (read from the base field), less its penalty.
    DastDynFlexCache dyn(0, 2);
    EXPECT_EQ(f.flexCache->get_quality(3, &dyn, 0), -1);
    EXPECT_EQ(f.add_flex_query(1, 1, "plum", 20, 0), 0);
    EXPECT_EQ(sf.method->asked, std::vector<std::string>{"plum"});
    EXPECT_EQ(f.flexCache->get_quality(3, &dyn, 0), 150 - 20);
    EXPECT_EQ(f.flexCache->get_quality(4, &dyn, 0), -1);  // fig

    // Matches found during one flex evaluation come back into the cache.
    ASSERT_EQ(dyn.add_entry(2, 240, 1, 1), 0);
    EXPECT_EQ(f.merge_back(&dyn), 0);
    EXPECT_EQ(f.flexCache->get_quality(2, nullptr, 0), 240);
    EXPECT_EQ(f.flexCache->get_quality(3, nullptr, 0), 130);  // the query's hit

    // An edge from position 0 to 1 whose result holds entry 3 (record 3):
    // resolved to base ids 3 and 4, which the flex cache learns at the
    // candidate's quality over [0, 1).
    TeraScanGraph* g = graph_of({{"plum", {3}}});
    TeraScanGraph::Edge* edge = g->nodes[0].edges;
    ASSERT_NE(edge, nullptr);
    edge->target = 1;
    f.make_flex_cache();
    EXPECT_EQ(f.resolve_edge(edge, 0), 0);
    ASSERT_NE(edge->result, nullptr);
    EXPECT_NE(edge->result->flags & TeraResult::FLAG_RESOLVED, 0u);
    const CacheEntry* r3 = f.flexCache->get_entries(3);
    ASSERT_NE(r3, nullptr);
    EXPECT_EQ(int(r3->quality), 200);
    EXPECT_EQ(int(r3->start), 0);
    EXPECT_EQ(int(r3->length), 1);
    TeraScanGraph::release(g);
    DareField control(-1, nullptr, nullptr, 0);
    EXPECT_EQ(control.resolve_edge(edge, 0), -1);
}

TEST(DareFieldTest, CountRecordsWithoutBaseField) {
    DareField f(-1, nullptr, nullptr, 5);
    uint32_t ids[] = {1, 2, 3};
    DastInfoList context;
    context.init_kind(3, ids, false);
    EXPECT_EQ(f.count_records(context), 3);  // the context's records
    DastInfoList all;
    EXPECT_EQ(f.count_records(all), 2);  // the previous number less one
    DastBase base;
    base.numRecords = 10;
    f.numRecords = 0;
    EXPECT_EQ(f.count_records(&base, all), 9);  // negative: the record-id bound less one
}

TEST(DareFieldTest, IntBisection) {
    const int a[] = {3, 5, 5, 9};
    const std::pair<int, int> cases[] = {{1, -1}, {3, 0}, {4, 0}, {5, 1}, {8, 2}, {9, 3}, {12, 3}};
    for (auto& [value, index] : cases) {
        EXPECT_EQ(dare_int_bisect(a, 4, value), index) << value;
    }
    EXPECT_EQ(dare_int_bisect(a, 0, 5), -1);
    EXPECT_EQ(dare_int_bisect(nullptr, 4, 5), -1);
}
