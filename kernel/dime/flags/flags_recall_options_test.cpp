// The flags recall options and the optimisation settings: parsing, the
// settings per call mode, and their stored blocks.
#include "dime/flags/flags_recall_options.h"

#include <gtest/gtest.h>

#include "ace/core/exception.h"
#include "ace/core/test_support.h"
#include "ace/io/file.h"
#include "ace/io/test_damage.h"
#include "dast/method/dast_detect_settings.h"
#include "dime/flags/flag_optimizer.h"
#include "tera/compare/eval.h"

namespace {

// One object goes through all the parses, so the values of the first one serve to show that the
// refused ones changed nothing.
TEST(FlagsRecallOptionsTest, ParseTakesValuesAndRefusesUnknownModel) {
    DimeFlagsRecallOptions o;
    AceCollectReporter rep;
    ASSERT_EQ(o.parse("-no_transpose -full_cands -approx_model MAXIMUM -eval_type prefix -min_value 200 "
                      "-max_dist 20 -num_cands 7",
                      &rep),
              0);
    EXPECT_TRUE(o.no_transpose);
    EXPECT_TRUE(o.full_cands);
    EXPECT_EQ(o.approx_model, TeraEval::MAXIMUM);
    EXPECT_EQ(o.eval_type, TeraEval::PREFIX);
    EXPECT_EQ(o.primaryOptions.min_value, 200);
    EXPECT_EQ(o.primaryOptions.max_dist, 20);
    EXPECT_EQ(o.primaryOptions.num_cands, 7);
    // No recall_type was given, so its default applies and must not warn.
    EXPECT_FALSE(rep.has("recall type"));

    // An unknown model refuses the whole text; nothing changes.
    AceDefaultCollectReporter quiet;
    // The min_value 10 is valid by itself; that 200 survives shows that the good part of a refused
    // text is dropped too.
    EXPECT_EQ(o.parse("-approx_model NOSUCH -min_value 10", &rep), -1);
    EXPECT_EQ(o.approx_model, TeraEval::MAXIMUM);
    EXPECT_EQ(o.primaryOptions.min_value, 200);
    // This fails in the table's own parse, an earlier exit than the unknown model takes.
    EXPECT_EQ(o.parse("-no_such_option", &rep), -1);
    EXPECT_TRUE(o.no_transpose);

    // A recall type only warns.
    rep.clear();
    EXPECT_EQ(o.parse("-recall_type single", &rep), 0);
    EXPECT_TRUE(rep.has("recall type was replaced by single_flag option"));
}

TEST(FlagsRecallOptionsTest, SettingsPerCallMode) {
    // The detect records are shared by the whole process, so they are reset here and again at the
    // end, lest settings leak between tests.
    DastDetectSettings::reset();
    DimeFlagsRecallOptions o;
    ASSERT_EQ(o.parse("-min_value 100 -max_dist 40 -num_cands 900 -no_transpose", nullptr), 0);

    EXPECT_EQ(o.min(DastOptions::EXACT), 255);
    EXPECT_EQ(o.max_distance(DastOptions::EXACT), 1);
    EXPECT_EQ(o.model(DastOptions::EXACT), TeraEval::MAXIMUM);
    EXPECT_EQ(o.model(DastOptions::COMPLETE), TeraEval::SHORT);
    EXPECT_EQ(o.model(DastOptions::DETECT), TeraEval::ENTRY);
    EXPECT_EQ(o.model(DastOptions::APPROX), TeraEval::UNION);
    EXPECT_EQ(o.mode(DastOptions::APPROX), TeraEval::LEVENSHTEIN);
    EXPECT_EQ(o.min(DastOptions::APPROX), 100);
    EXPECT_FALSE(o.transpose(DastOptions::APPROX));

    // detect0 with its record unset: the options apply, mode and model come
    // from the record, and so does transpose.
    const auto r = DastDetectSettings::record(0);
    EXPECT_EQ(o.max_distance(DastOptions::DETECT0), 40);
    EXPECT_EQ(o.candidates(DastOptions::DETECT0), 900);
    EXPECT_EQ(o.min(DastOptions::DETECT0), 100);
    // Compared with the record and not with fixed numbers, so the check holds whatever mode and
    // model a reset record has.
    EXPECT_EQ(o.mode(DastOptions::DETECT0), r->mode);
    EXPECT_EQ(o.model(DastOptions::DETECT0), r->model);
    // The options say no_transpose, yet the answer is true, because the record's switch decides in
    // detect modes.
    EXPECT_TRUE(o.transpose(DastOptions::DETECT0));

    // Distance and candidates are now set in record 0 while its minimum stays at -1, so one mode
    // shows both the override and the fallback to the options.
    ASSERT_EQ(DastDetectSettings::set_dist(0, 3), 0);
    ASSERT_EQ(DastDetectSettings::set_cands(0, 50), 0);
    ASSERT_EQ(DastDetectSettings::set_transpose(0, 0), 0);
    EXPECT_EQ(o.max_distance(DastOptions::DETECT0), 3);
    EXPECT_EQ(o.candidates(DastOptions::DETECT0), 50);
    EXPECT_EQ(o.min(DastOptions::DETECT0), 100);  // still unset
    EXPECT_FALSE(o.transpose(DastOptions::DETECT0));
    EXPECT_EQ(o.max_distance(DastOptions::DETECT0 + 1), 40);  // another record
    DastDetectSettings::reset();
}

TEST(FlagsRecallOptionsTest, StoredBlockRoundTripsAndRefusesDamage) {
    DimeFlagsRecallOptions o;
    ASSERT_EQ(
        o.parse("-full_cands -approx_model ENTRY -eval_type SUBSET -min_value 17 -num_cands 3", nullptr), 0);
    const std::vector<unsigned char> bytes = ace_stored_bytes([&](AceFile* f) { o.save(f); });
    // Magic, five ints and two bytes make 26 bytes; the block has no padding.
    ASSERT_EQ(bytes.size(), 4u + 5 * 4 + 2);
    std::vector<unsigned char> copy = bytes;
    DimeFlagsRecallOptions back;
    // Reads from a copy, which keeps bytes unchanged for the damage run below.
    ASSERT_EQ(ace_read_bytes(&back, copy), 0);
    EXPECT_TRUE(back.equals(o));

    ace_expect_damage_refused("flags recall options", bytes, [](AceFile* file) {
        DimeFlagsRecallOptions r;
        const int rc = r.read(file);
        // The settings are asked for even after a refused read, so the object must stay usable in
        // every mode of the range. The cast of the first operand makes the whole sum 64 bits wide,
        // so four large ints cannot overflow it.
        for (int call = DastOptions::NOOP; call <= DastOptions::FS_COMPLETE; call++)
            (void)(int64_t(r.min(call)) + r.model(call) + r.mode(call) + r.candidates(call));
        return rc;
    });
}

TEST(FlagsOptimizationConfigTest, ModesAndStoredBlock) {
    struct Case {
        const char* text;
        int enabled, pessimism, pre_split, max_lookahead;
    };
    // Null and the empty text give the same settings as BALANCED. NOT_AT_ALL changes only enabled,
    // and FAVOR_QUALITY only pessimism. 2147483647 is the largest 32-bit int.
    const Case cases[] = {{nullptr, 1, 50, 0, 2147483647},           {"", 1, 50, 0, 2147483647},
                          {"NOT_AT_ALL", 0, 50, 0, 2147483647},      {"FAVOR_QUALITY", 1, 25, 0, 2147483647},
                          {"BALANCED", 1, 50, 0, 2147483647},        {"FAVOR_SPEED", 1, 80, 1500, 300},
                          {"STRONGLY_FAVOR_SPEED", 1, 100, 800, 100}};
    for (const Case& c : cases) {
        // A fresh object for each case, so no value can be left over from the one before.
        FlagsOptimizationConfig config;
        ASSERT_EQ(config.init(c.text), 0);
        EXPECT_EQ(config.enabled, c.enabled) << (c.text ? c.text : "null");
        EXPECT_EQ(config.pessimism, c.pessimism) << (c.text ? c.text : "null");
        EXPECT_EQ(config.pre_split, c.pre_split);
        EXPECT_EQ(config.max_lookahead, c.max_lookahead);
    }
    FlagsOptimizationConfig config;
    try {
        config.init("FAST");
        // Reached only if init returns, which would mean that the unknown name was accepted.
        ADD_FAILURE() << "no exception";
    } catch (const AceException& e) {
        EXPECT_STREQ(e.condition, "Cannot read flags optimization type");
        EXPECT_STREQ(e.detail, "Type 'FAST' is unknown");
    }

    // FAVOR_SPEED moves pre_split, max_lookahead and pessimism away from the balanced values, so a
    // field lost on the way through the file can show up.
    config.init("FAVOR_SPEED");
    config.w_correlation = -7.5;
    config.bucket_type = 2;
    const std::vector<unsigned char> bytes = ace_stored_bytes([&](AceFile* f) { config.save_block(f); });
    std::vector<unsigned char> copy = bytes;
    FlagsOptimizationConfig back;
    AceFile file;
    ASSERT_EQ(file.init_read(copy.data(), static_cast<int64_t>(copy.size())), 0);
    ASSERT_EQ(back.read_block(&file), 0);
    EXPECT_TRUE(back.equals(config));
    // The saved object had pessimism 80 from FAVOR_SPEED, while the one read back still has 50. As
    // equals held just above, it does not compare pessimism.
    EXPECT_EQ(back.pessimism, 50);  // not stored

    ace_expect_damage_refused("flags optimization settings", bytes, [](AceFile* f) {
        FlagsOptimizationConfig r;
        return r.read_block(f);
    });
}

}  // namespace
