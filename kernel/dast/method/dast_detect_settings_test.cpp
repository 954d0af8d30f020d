// The detect settings table.
#include "dast/method/dast_detect_settings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ace/core/test_support.h"
#include "tera/compare/eval.h"

namespace {

// Exercises the detect settings table through its public calls: the initial records, the setters'
// limits, the choice of algorithm by name or number, and reads during a change. The table belongs
// to the process and outlives a single test, so the fixture resets it before and after each one.
// Without that, a value stored by one test would show up in the next. Most checks store through a
// setter and look at the result through record.
class DetectSettingsTest : public AceTempDirTest {
  protected:
    void SetUp() override {
        AceTempDirTest::SetUp();
        DastDetectSettings::reset();
    }
    void TearDown() override {
        DastDetectSettings::reset();
        AceTempDirTest::TearDown();
    }
};

TEST_F(DetectSettingsTest, InitialTable) {
    const int modes[10] = {TeraEval::SEQ,    TeraEval::BLOCK,   TeraEval::MID,    TeraEval::EXTEND,
                           TeraEval::CLOSE,  TeraEval::FACTOR,  TeraEval::SUFFIX, TeraEval::POSITION,
                           TeraEval::SUBSET, TeraEval::SUPERSET};
    const int models[10] = {TeraEval::MAXIMUM, TeraEval::PARTIAL, TeraEval::PARTIAL, TeraEval::LONG,
                            TeraEval::LONG,    TeraEval::SHORT,   TeraEval::SHORT,   TeraEval::MAXIMUM,
                            TeraEval::QUERY,   TeraEval::ENTRY};
    for (int i = 0; i < 10; ++i) {
        // The starting values differ from what the table holds, so a place that get should fill
        // but does not is noticed. The three limits differ from each other too, which would reveal
        // swapped places.
        int mode = -9, model = -9, min = 7, dist = 8, cands = 9, transpose = 0, phonetics = 0;
        EXPECT_EQ(DastDetectSettings::get(6 + i, &mode, &model, &min, &dist, &cands, &transpose, &phonetics),
                  i);
        EXPECT_EQ(mode, modes[i]);
        EXPECT_EQ(model, models[i]);
        // Unset limits leave the caller's defaults.
        EXPECT_EQ(min, 7);
        EXPECT_EQ(dist, 8);
        EXPECT_EQ(cands, 9);
        EXPECT_EQ(transpose, 1);
        EXPECT_EQ(phonetics, 1);
    }
    int mode = -9;
    // 5 and 16 are the nearest modes outside the range. The untouched -9 shows that a refused call
    // fills nothing, and the null places show that they may be left out.
    EXPECT_EQ(DastDetectSettings::get(5, &mode, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(mode, -9);
    EXPECT_EQ(DastDetectSettings::get(16, &mode, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
}

TEST_F(DetectSettingsTest, SettersCheckIndexAndRange) {
    EXPECT_EQ(DastDetectSettings::set_min(0, 256), -1);
    // The refused 256 must leave the cell at its initial -1, not merely return an error.
    EXPECT_EQ(DastDetectSettings::record(0)->min_value, -1);
    EXPECT_EQ(DastDetectSettings::set_min(0, 200), 0);
    // -1 is a valid argument that takes the limit of 200 away again.
    EXPECT_EQ(DastDetectSettings::set_min(0, -1), 0);
    EXPECT_EQ(DastDetectSettings::record(0)->min_value, -1);
    EXPECT_EQ(DastDetectSettings::set_dist(1, 256), -1);
    EXPECT_EQ(DastDetectSettings::set_dist(1, 30), 0);
    // Candidate counts have no upper bound of 256, unlike the minimum and the distance.
    EXPECT_EQ(DastDetectSettings::set_cands(2, 5000), 0);
    // Any value other than 0 is stored as 1, hence 7 reads back as 1.
    EXPECT_EQ(DastDetectSettings::set_transpose(3, 7), 0);
    EXPECT_EQ(DastDetectSettings::record(3)->transpose, 1);
    EXPECT_EQ(DastDetectSettings::set_transpose(3, 0), 0);
    EXPECT_EQ(DastDetectSettings::record(3)->transpose, 0);
    EXPECT_EQ(DastDetectSettings::set_phonetics(4, 0), 0);
    EXPECT_EQ(DastDetectSettings::record(4)->phonetics, 0);
    // The first index past the end and the first before the start; each setter has to refuse both.
    for (int bad : {10, -1}) {
        EXPECT_EQ(DastDetectSettings::set_min(bad, 1), -1);
        EXPECT_EQ(DastDetectSettings::set_dist(bad, 1), -1);
        EXPECT_EQ(DastDetectSettings::set_cands(bad, 1), -1);
        EXPECT_EQ(DastDetectSettings::set_transpose(bad, 1), -1);
        EXPECT_EQ(DastDetectSettings::set_phonetics(bad, 1), -1);
        EXPECT_EQ(DastDetectSettings::set_algorithm(bad, "SEQ", nullptr), -1);
        EXPECT_EQ(DastDetectSettings::set_algorithm_enum(bad, 1, 1), -1);
    }
    EXPECT_FALSE(DastDetectSettings::record(10).has_value());
}

TEST_F(DetectSettingsTest, AlgorithmByNameAndNumber) {
    EXPECT_EQ(DastDetectSettings::set_algorithm(0, nullptr, nullptr), -1);
    // Mode and model by name.
    EXPECT_EQ(DastDetectSettings::set_algorithm(0, "PREFIX", "LONG"), 0);
    EXPECT_EQ(DastDetectSettings::record(0)->mode, TeraEval::PREFIX);
    EXPECT_EQ(DastDetectSettings::record(0)->model, TeraEval::LONG);
    // Model alone.
    EXPECT_EQ(DastDetectSettings::set_algorithm(0, nullptr, "SHORT"), 0);
    // The mode set by the earlier call must survive a change of the model alone.
    EXPECT_EQ(DastDetectSettings::record(0)->mode, TeraEval::PREFIX);
    EXPECT_EQ(DastDetectSettings::record(0)->model, TeraEval::SHORT);
    // Mode alone takes the mode's default model.
    int defaultModel = -1;
    // The expected default is asked from TeraEval instead of being written out, so the test holds
    // if that default changes.
    TeraEval::get_enum_mode("SEQ", &defaultModel);
    EXPECT_EQ(DastDetectSettings::set_algorithm(0, "SEQ", nullptr), 0);
    EXPECT_EQ(DastDetectSettings::record(0)->model, defaultModel);
    // An unknown model name changes nothing.
    EXPECT_EQ(DastDetectSettings::set_algorithm(0, "PREFIX", "NOSUCHMODEL"), -1);
    // Still SEQ from the call before: PREFIX was a good name, but the bad model name stopped the
    // call before its first store.
    EXPECT_EQ(DastDetectSettings::record(0)->mode, TeraEval::SEQ);
    // An unknown mode name warns and takes LEVENSHTEIN.
    EXPECT_EQ(DastDetectSettings::set_algorithm(1, "NOSUCHMODE", nullptr), 0);
    EXPECT_EQ(DastDetectSettings::record(1)->mode, TeraEval::LEVENSHTEIN);
    EXPECT_TRUE(defaults_.has("No such mode: 'NOSUCHMODE' taking default levenshtein\n"));
    // Numbers are stored without a check, so values such as 99 and 98 come back unchanged.
    EXPECT_EQ(DastDetectSettings::set_algorithm_enum(2, 99, 98), 0);
    EXPECT_EQ(DastDetectSettings::record(2)->mode, 99);
    EXPECT_EQ(DastDetectSettings::record(2)->model, 98);
}

}  // namespace

// A slot changed while other threads read it: each reader sees whole values
// (the cells are atomic; a race detector finds no race here).
TEST_F(DetectSettingsTest, ChangedWhileRead) {
    // Atomic because the main thread sets it while the reader polls it; with a plain bool that
    // would itself be a data race.
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop.load()) {
            // Starts at -1 because get leaves the place alone while the limit is unset, which the
            // reader may meet before the first store.
            int mode = 0, model = 0, min = -1;
            // Call mode 8 is slot 2, the same slot the loop below changes.
            DastDetectSettings::get(6 + 2, &mode, &model, &min, nullptr, nullptr, nullptr, nullptr);
            EXPECT_TRUE(min == -1 || min == 40 || min == 80) << min;
        }
    });
    // Even rounds store 80 and odd ones 40; the last round is 1999, so the table ends at 40.
    for (int i = 0; i < 2000; ++i) DastDetectSettings::set_min(2, i % 2 ? 40 : 80);
    // Must precede join, since the reader loops until it sees the flag.
    stop = true;
    reader.join();
    EXPECT_EQ(DastDetectSettings::record(2)->min_value, 40);
}
