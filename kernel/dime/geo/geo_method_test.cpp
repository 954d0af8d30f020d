// The geometric field method: rating values by distance, its options and its
// stored payload.
#include "dime/geo/geo_method.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ace/core/magic.h"
#include "ace/core/mem.h"
#include "ace/core/test_support.h"
#include "ace/io/test_damage.h"
#include "dast/method/dast_magic_constructor.h"
#include "dast/method/dast_options.h"
#include "dime/special/geo_detect_settings.h"

namespace {

int rate(DimeGeoMethod& m, int mode, const char* query, const char* value) {
    // eval hands over a new query, so the pointer here frees it after the one rating.
    std::unique_ptr<TeraQuery> q(m.eval(mode, query, nullptr));
    return q->eval(value);
}

TEST(GeoMethod, RatesByGridDistance) {
    DimeGeoMethod m;
    // With units of 100, "0,100" is one cell away and 254.98 is cut to 254, while "0,10000" lies
    // 100 cells away, exactly the approx half distance, and gives 127. Values inside or on the box
    // score 255. In exact mode the half distance is 0, so one unit off already gives 0.
    struct Case {
        int mode;
        const char* query;
        const char* value;
        int quality;
    } cases[] = {
        {DastOptions::APPROX, "0,0", "0,100", 254},
        {DastOptions::APPROX, "0,0", "0,10000", 127},
        {DastOptions::APPROX, "0,0;100,100", "100,100", 255},
        {DastOptions::APPROX, "0,0;100,100", "0,50", 255},
        {DastOptions::APPROX, "0,0;100,100", "100,10100", 127},
        {DastOptions::APPROX, "0,0", "", 0},
        {DastOptions::EXACT, "0,0", "0,1", 0},
        {DastOptions::EXACT, "0,0", "0,0", 255},
        // detect3 uses record 9 (half 1000): 1000 units away is one half.
        {DastOptions::DETECT0 + 3, "0,0", "100000,0", 127},
        // detect5 uses the approx record.
        {DastOptions::DETECT0 + 5, "0,0", "10000,0", 127},
        {DastOptions::COMPLETE, "0,0", "50000,0", 127},
        {DastOptions::DETECT, "0,0", "100000,0", 127},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rate(m, c.mode, c.query, c.value), c.quality) << c.query << " " << c.value;
    std::unique_ptr<TeraQuery> q(m.eval(DastOptions::APPROX, "0,0", nullptr));
    AceAttach lat;
    // 150 real units at 100 per cell make 1.5 cells, printed with two decimals.
    EXPECT_STREQ(q->mark("0,150", &lat), "1.50");
    EXPECT_EQ(q->mark("", &lat), nullptr);
    EXPECT_EQ(q->eval_id(4), -2);
    EXPECT_EQ(m.make(nullptr, 0, nullptr, nullptr), -2);
    EXPECT_EQ(m.lookup("0,0", DastOptions::APPROX, nullptr), nullptr);
    EXPECT_EQ(m.add_instant_item(42, "1,1", nullptr), 42);
    // Producing the method from its code works only when the static registration has run.
    std::unique_ptr<DastBaseMethod> made(MagicConstructor<DastBaseMethod>::produce(ace_str_to_magic("GEO2")));
    ASSERT_TRUE(made);
    EXPECT_STREQ(made->type_name(), "GEOMETRIC");
}

TEST(GeoMethod, OptionsRefuseNonPositiveUnits) {
    // Collects the warning that the refused unit causes; the former default reporter is put back
    // at the end of the test.
    AceCollectReporter quiet;
    AceReporter* previous = AceReporter::use_default();
    AceReporter::set_as_default(&quiet);
    DimeGeoMethod m;
    // Options left out take their defaults, so the y unit is 100 here.
    ASSERT_EQ(m.configure_recall_options("-xunit 10 -half_approx 5 -hitcircle_approx 2"), 0);
    EXPECT_EQ(m.get_recall_options().unitCord.x, 10);
    EXPECT_EQ(m.get_recall_options().approxHit.hitCircle, 2);
    EXPECT_EQ(m.configure_recall_options("-xunit 0"), -1);
    EXPECT_EQ(m.get_recall_options().unitCord.x, 10);
    // The refused text did not mention half_approx, which would have fallen back to 100; the 5
    // shows that no part of it was applied.
    EXPECT_EQ(m.get_recall_options().approxHit.half, 5);
    EXPECT_EQ(m.configure_recall_options(""), 0);
    // An empty text is valid and brings back the default unit.
    EXPECT_EQ(m.get_recall_options().unitCord.x, 100);
    AceReporter::set_as_default(previous);
}

TEST(GeoMethod, StoredPayloadRoundTripsAndRefusesDamage) {
    DimeGeoMethod m;
    // The three values sit in different groups of the block, so an exchange of half and circle, or
    // of complete and detect, would show after reading back.
    ASSERT_EQ(m.configure_recall_options("-yunit 7 -half_detect 33 -hitcircle_complete 4"), 0);
    std::vector<unsigned char> bytes = ace_stored_bytes([&](AceFile* f) { m.save(f); });
    DimeGeoMethod back;
    ASSERT_EQ(ace_read_bytes(&back, bytes), 0);
    EXPECT_EQ(back.get_recall_options().unitCord.y, 7);
    EXPECT_EQ(back.get_recall_options().detectHit.half, 33);
    EXPECT_EQ(back.get_recall_options().completeHit.hitCircle, 4);
    // A zero unit in the file is refused.
    std::vector<unsigned char> zero = bytes;
    // The kept integer fills bytes 0 to 3 and the options magic bytes 4 to 7, so the x unit starts
    // at byte 8.
    std::memset(zero.data() + 8, 0, 4);
    DimeGeoMethod none;
    EXPECT_LT(ace_read_bytes(&none, zero), 0);
    // The default is still in place, which shows that the failed read assigned nothing.
    EXPECT_EQ(none.get_recall_options().unitCord.x, 100);
    ace_expect_damage_refused("GEO2", bytes, [](AceFile* f) {
        DimeGeoMethod r;
        const int rc = r.read(f);
        // Some damage leaves a block that is still valid; rating a value then exercises the
        // settings it delivered.
        if (rc >= 0) rate(r, DastOptions::APPROX, "0,0", "5,5");
        return rc;
    });
}

}  // namespace
