/*
 * Checks how a DareField turns qualities into its minimum value, record scores and value
 * qualities. Most tests hang the field on a small base field with hand-built record and alias
 * maps, put known qualities straight into its cache and compare what comes back, so that real
 * evaluation is needed in just one of them. The pessimism table and the tracer switch are set
 * through static calls and outlive a single DareField, which is why the tests that change them
 * also set them back to 0.
 */
#include "dare/dare_field.h"

#include <gtest/gtest.h>

#include <vector>

#include "ace/bulk.h"
#include "ace/id_map.h"
#include "ace/tracer.h"
#include "dast/dast_base_field.h"
#include "dast/dast_field_flags.h"
#include "dast/dast_quality_cache.h"
#include "tera/query.h"
#include "tera/result.h"
#include "tera/scan_graph.h"

namespace {

// An id map from one value list per key.
AceIdMap* make_map(AceBulk* bulk, const std::vector<std::vector<unsigned>>& keys) {
    std::vector<AceBulk::List*> lists(keys.size(), nullptr);
    // A key without values keeps its null list head, which is how the maps below express a record
    // with no value.
    for (size_t k = 0; k < keys.size(); ++k)
        for (unsigned v : keys[k]) bulk->append(&lists[k], v);
    auto* m = new AceIdMap();
    EXPECT_GE(m->build(unsigned(keys.size()), lists.data()), 0);
    return m;
}

// Rates every key 150.
class FixedQuery : public TeraQuery {
  public:
    // Both overloads give the same quality, so the result does not depend on whether a value is
    // rated by its id or by its text.
    int eval_id(int) override { return 150; }
    int eval(const char*) override { return 150; }
};

// An ADVANCED field whose records 1..3 hold: the empty value, no value, and
// value 5; entry 1 has the aliases 2 (distance 10) and 3 (distance 0).
struct AdvancedField {
    AdvancedField() {
        field.fieldType = DastFieldFlags::ADVANCED_FEATURES;
        // The value ids used by the tests, at most 6, stay below this count.
        field.numValues = 8;
        field.entryToBase = make_map(&bulk, {{}, {0}, {}, {5}});
        field.aliasMap = make_map(&bulk, {{}, {2, 10, 3, 0}});
    }
    // Declared before field, so it is constructed first and destroyed after it.
    AceBulk bulk;
    DastBaseField field;
};

}  // namespace

TEST(DareFieldTest, PessimismTableRefusesBadInputAndLowersTheMinimum) {
    EXPECT_EQ(DareField::set_field_pessimism(3, 10), 0);
    EXPECT_EQ(DareField::set_field_pessimism(3, 101), -1);
    EXPECT_EQ(DareField::set_field_pessimism(3, -1), -1);
    EXPECT_EQ(DareField::set_field_pessimism(64, 5), -1);
    EXPECT_EQ(DareField::set_field_pessimism(-1, 5), -1);
    // The refused calls left the accepted 10 in place.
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
    // With 10 percent pessimism the minimum is 200 - 200 * 10 / 100 = 180, while minValueIndex
    // stays at the unreduced 200.
    EXPECT_EQ(f.minValue, f.rescale_quality(200) - f.rescale_quality(200) * 10 / 100);
    EXPECT_EQ(f.rescale_quality(200), 200);
    EXPECT_EQ(f.minValue, 180);
    // Puts the shared table back for later tests and shows that update_min_value reads it anew: at
    // 0 percent the minimum is 200 again.
    EXPECT_EQ(DareField::set_field_pessimism(3, 0), 0);
    f.update_min_value(255);
    EXPECT_EQ(f.minValue, 200);
    TeraScanGraph::release(g);
}

TEST(DareFieldTest, DefaultValueRatesEmptyValuesAndRecordsWithoutValues) {
    AdvancedField af;
    DareField f(0, &af.field, nullptr, 0);
    f.rescaleConfig.shape = TeraRescale::RESCALE;
    ASSERT_EQ(f.rebuild_shape(), 0);
    f.defaultValue = 120;
    f.weight = 3;
    // Computed with the field's own rescaling, so the check holds for whatever curve the shape
    // gives.
    const int64_t expected = int64_t(f.rescale_quality(120)) * 3;
    EXPECT_EQ(f.eval_record(1, true), expected);  // the empty value
    EXPECT_EQ(f.eval_record(2, true), expected);  // no value at all
    f.qualCache->set_quality(5, 200, 200);
    EXPECT_EQ(f.eval_record(3, true), int64_t(f.rescale_quality(200)) * 3);
    // Of the three records rated so far just record 3 counts; the two that took the default value
    // did not.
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
    // Alias 2 gives 200 - 10 = 190 and alias 3 gives 180 - 0 = 180, so the better cached quality
    // wins despite its distance.
    EXPECT_EQ(f.get_quality(1, false, false), 190);
    EXPECT_EQ(f.qualCache->get_quality(1), 190);  // cached as the final quality
    // Entry 4 lies past the alias map's keys 0 to 3, has no cached quality and there is no query
    // to rate it, hence -1.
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
    // The call made while the switch was on did not count as a reevaluation.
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
    // f has rated nothing itself, so its count after the merge is the clone's 4.
    EXPECT_EQ(f.evaluations, 4);
    // The clone belongs to the caller and has to live until merge_eval has read it.
    delete c;
}
