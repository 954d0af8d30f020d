// The number method's recall options: the option table, copying, the stored
// block and the effective options of every call mode.
#include "dime/edit/number_recall_options.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ace/core/magic.h"
#include "ace/core/options.h"
#include "ace/core/test_support.h"
#include "ace/io/file.h"
#include "ace/io/test_stored_form.h"
#include "dast/method/dast_detect_settings.h"
#include "dast/method/dast_options.h"
#include "tera/compare/eval.h"

namespace {

// mode, model, min_value, max_dist, num_cands, do_transpose, no_normalization,
// allow_wildcards.
std::vector<int> settings(const DimeNumberRecallOptions& o) {
    // One fixed order for the eight fields lets a single EXPECT_EQ compare a whole option set and
    // print both sides when it fails. The expected vectors below are positional: in {PREFIX,
    // QUERY, 200, 20, 30, 0, 1, 1} the sixth entry is do_transpose.
    return {o.eval_type,
            o.eval_model,
            o.primaryOptions.min_value,
            o.primaryOptions.max_dist,
            o.primaryOptions.num_cands,
            o.do_transpose,
            o.no_normalization,
            o.allow_wildcards};
}

// Every test starts and ends with the initial detect settings table.
class NumberRecallOptionsTest : public AceTempDirTest {
  protected:
    void SetUp() override {
        AceTempDirTest::SetUp();
        // The detect settings are reached through static functions, so a change made by one test
        // would outlive its fixture object and shift the results of the next.
        DastDetectSettings::reset();
    }
    void TearDown() override {
        DastDetectSettings::reset();
        AceTempDirTest::TearDown();
    }
};

TEST_F(NumberRecallOptionsTest, CallModesFromTheDefaults) {
    using E = TeraEval;
    // detect0 with distance 3, 50 candidates and its minimum unset.
    ASSERT_EQ(DastDetectSettings::set_dist(0, 3), 0);
    ASSERT_EQ(DastDetectSettings::set_cands(0, 50), 0);
    // -1 leaves the minimum of this record open, which is why the row for call mode 6 below
    // expects the 190 of the source beside the record's own 3 and 50.
    ASSERT_EQ(DastDetectSettings::set_min(0, -1), 0);

    const DimeNumberRecallOptions source;
    const std::vector<int> defaults = {E::SEQ, E::MAXIMUM, 190, 255, 2500, 0, 0, 0};
    ASSERT_EQ(settings(source), defaults);
    // The detect records as initialised: mode and model, transpose on.
    auto detect = [](int mode, int model) { return std::vector<int>{mode, model, 190, 255, 2500, 1, 0, 0}; };
    // EXACT changes the mode and turns wildcards on, COMPLETE changes mode and model and sets
    // no_normalization, DETECT changes just the model to ENTRY. The numbers 18 and -7 stand for
    // modes outside the table and must give the source's options back as they are.
    const std::vector<std::pair<int, std::vector<int>>> table = {
        {DastOptions::NOOP, defaults},
        {DastOptions::EMPTY, defaults},
        {DastOptions::ARRAYOP, defaults},
        {DastOptions::EXACT, {E::EXACT, E::MAXIMUM, 190, 255, 2500, 0, 0, 1}},
        {DastOptions::COMPLETE, {E::FACTOR, E::QUERY, 190, 255, 2500, 0, 1, 0}},
        {DastOptions::APPROX, defaults},
        {DastOptions::DETECT, {E::SEQ, E::ENTRY, 190, 255, 2500, 0, 0, 0}},
        {6, {E::SEQ, E::MAXIMUM, 190, 3, 50, 1, 0, 0}},
        {7, detect(E::BLOCK, E::PARTIAL)},
        {8, detect(E::MID, E::PARTIAL)},
        {9, detect(E::EXTEND, E::LONG)},
        {10, detect(E::CLOSE, E::LONG)},
        {11, detect(E::FACTOR, E::SHORT)},
        {12, detect(E::SUFFIX, E::SHORT)},
        {13, detect(E::POSITION, E::MAXIMUM)},
        {14, detect(E::SUBSET, E::QUERY)},
        {15, detect(E::SUPERSET, E::ENTRY)},
        {DastOptions::FS_DETECT, defaults},
        {DastOptions::FS_COMPLETE, defaults},
        {18, defaults},
        {-7, defaults},
    };
    for (const auto& [call, expected] : table) {
        DimeNumberRecallOptions effective(call, source);
        EXPECT_EQ(settings(effective), expected) << "call mode " << call;
        EXPECT_TRUE(effective.lat.empty());
        // The same source serves the whole table, so it is compared again after each row; a mode
        // that wrote through to it would falsify the rows that follow.
        EXPECT_EQ(settings(source), defaults) << "source changed by call mode " << call;
    }
}

TEST_F(NumberRecallOptionsTest, CallModesFromConfiguredOptions) {
    using E = TeraEval;
    DimeNumberRecallOptions source;
    ASSERT_EQ(source.configure("-do_transpose -no_normalization -allow_wildcards -eval_type FRONT "
                               "-eval_model LONG -min_value 100 -max_dist 20 -num_cands 30",
                               AceReporter::null()),
              0);
    // These values all differ from the defaults, so a field that a call mode resets or forgets to
    // copy shows up in the comparisons below.
    const std::vector<int> configured = {E::FRONT, E::LONG, 100, 20, 30, 1, 1, 1};
    ASSERT_EQ(settings(source), configured);
    // The record's transpose switch decides, whatever the options say; the
    // record's limits replace only where they are set.
    ASSERT_EQ(DastDetectSettings::set_transpose(2, 0), 0);
    ASSERT_EQ(DastDetectSettings::set_min(2, 200), 0);
    ASSERT_EQ(DastDetectSettings::set_algorithm_enum(2, E::PREFIX, E::QUERY), 0);
    DimeNumberRecallOptions d2(DastOptions::DETECT0 + 2, source);
    // Mode, model, the minimum 200 and the transpose value 0 come from record 2. Its distance and
    // candidate count were not set, so the configured 20 and 30 stay.
    EXPECT_EQ(settings(d2), (std::vector<int>{E::PREFIX, E::QUERY, 200, 20, 30, 0, 1, 1}));
    DimeNumberRecallOptions exact(DastOptions::EXACT, source);
    // EXACT turns transposition off even where it was configured, while the configured limits and
    // no_normalization pass through.
    EXPECT_EQ(settings(exact), (std::vector<int>{E::EXACT, E::MAXIMUM, 100, 20, 30, 0, 1, 1}));
    DimeNumberRecallOptions complete(DastOptions::COMPLETE, source);
    EXPECT_EQ(settings(complete), (std::vector<int>{E::FACTOR, E::QUERY, 100, 20, 30, 1, 1, 1}));
    DimeNumberRecallOptions approx(DastOptions::APPROX, source);
    EXPECT_EQ(settings(approx), configured);
    EXPECT_EQ(settings(source), configured);

    DimeNumberRecallOptions copy;
    // The overload that takes a pointer copies the options of another object instead of parsing a
    // text.
    copy.configure(&source);
    EXPECT_EQ(settings(copy), configured);
}

TEST_F(NumberRecallOptionsTest, OptionTable) {
    AceOptionsParser* recall = register_recall_options("number", nullptr);
    // Registration hands back the parser that recall_parser() also gives, so the options checked
    // below are the ones configure() works with.
    ASSERT_EQ(recall, DimeNumberRecallOptions::recall_parser());
    AceAttach lat;
    char** lines = nullptr;
    ASSERT_EQ(recall->get_help(&lines, &lat), 8);
    const char* names[] = {"do_transpose", "no_normalization", "allow_wildcards", "eval_type",
                           "eval_model",   "min_value",        "max_dist",        "num_cands"};
    const char* helps[] = {"Allow transpositions",
                           "Do not fill string with leading zeros",
                           "Allows wildcards in query string",
                           "Evaluation algorithm to be used",
                           "Evaluation model to be used",
                           "Minimum quality for candidate in result set",
                           "Maximum distance from best candidate for candidate in result set",
                           "Target number of candidates"};
    for (int i = 0; i < 8; ++i) {
        EXPECT_STREQ(recall->get_option(i)->name, names[i]);
        // Only the help text is searched for, so the check holds whatever else the line carries
        // around it.
        EXPECT_NE(std::string(lines[i]).find(helps[i]), std::string::npos) << lines[i];
    }
    // The three switches are off by default and do not appear in the text; only the options with a
    // value are listed.
    EXPECT_STREQ(get_recall_options_defaults("NUMBER"),
                 "-eval_type SEQ -eval_model MAXIMUM -min_value 190 -max_dist 255 -num_cands 2500");

    DimeNumberRecallOptions o;
    ASSERT_EQ(o.configure("-allow_wildcards -max_dist 7", AceReporter::null()), 0);
    EXPECT_TRUE(o.allow_wildcards);
    EXPECT_EQ(o.primaryOptions.max_dist, 7);
    // Refused texts leave the options as they were.
    EXPECT_EQ(o.configure("-bogus 1", AceReporter::null()), -1);
    // The failed check is reported to the fixture's own collector, so it can be seen here although
    // the call itself was given the null reporter.
    EXPECT_TRUE(defaults_.has("parser->parse(config_string, rep)"));
    EXPECT_EQ(o.configure("-eval_model NOSUCH", AceReporter::null()), -1);
    EXPECT_TRUE(o.allow_wildcards);
    EXPECT_EQ(o.primaryOptions.max_dist, 7);
    // An unknown mode falls back to LEVENSHTEIN with the lookup's message.
    AceCollectReporter rep;
    ASSERT_EQ(o.configure("-eval_type NOSUCH", &rep), 0);
    // Unlike an unknown model, which is refused with -1, an unknown mode is accepted with a return
    // value of 0.
    EXPECT_EQ(o.eval_type, TeraEval::LEVENSHTEIN);
    // The empty text restores every default.
    ASSERT_EQ(o.configure("", AceReporter::null()), 0);
    EXPECT_EQ(settings(o), (std::vector<int>{TeraEval::SEQ, TeraEval::MAXIMUM, 190, 255, 2500, 0, 0, 0}));
}

TEST_F(NumberRecallOptionsTest, StoredBlock) {
    DimeNumberRecallOptions o;
    // The switch in the middle, no_normalization, stays off, so the three flag bytes must read 1,
    // 0, 1 and a value stored one place too early or late is noticed.
    ASSERT_EQ(o.configure("-do_transpose -allow_wildcards -eval_type PREFIX -eval_model ENTRY -min_value 11 "
                          "-max_dist 22 -num_cands 33",
                          AceReporter::null()),
              0);
    StoredForm stored([&](AceFile* f) { ASSERT_EQ(o.save(f), 0); });
    // magic, three ints, three flag bytes and a pad byte, eval_type, eval_model.
    ASSERT_EQ(stored.bytes_.size(), 28u);
    EXPECT_EQ(stored.int_at(0), ace_str_to_magic("NUROP"));
    EXPECT_EQ(stored.int_at(1), 11);
    EXPECT_EQ(stored.int_at(2), 22);
    EXPECT_EQ(stored.int_at(3), 33);
    // The flags begin at byte 16, after four ints. The pad byte at 19 is left out of the
    // comparison, and eval_type follows at byte 20, which is int 5.
    EXPECT_EQ(std::vector<int>(stored.bytes_.begin() + 16, stored.bytes_.begin() + 19),
              (std::vector<int>{1, 0, 1}));
    EXPECT_EQ(stored.int_at(5), TeraEval::PREFIX);
    EXPECT_EQ(stored.int_at(6), TeraEval::ENTRY);
    DimeNumberRecallOptions back;
    ASSERT_EQ(back.read(stored.file()), 0);
    EXPECT_EQ(settings(back), settings(o));
    // The reader must consume exactly what save wrote, or whatever is stored behind this block
    // would be read from the wrong place.
    EXPECT_TRUE(stored.file()->at_end());

    // Another magic, a block cut short and an unknown model are refused, the
    // options unchanged.
    const std::vector<int> defaults = settings(DimeNumberRecallOptions());
    auto refused = [&](std::vector<unsigned char> bytes, const char* report) {
        // Clearing the messages first keeps a report of the previous case from satisfying the
        // check at the end of this one.
        defaults_.messages.clear();
        AceFile in;
        // The bytes were passed by value, so each case works on its own copy, and that copy lives
        // as long as the file object reading from it.
        EXPECT_EQ(in.init_read(bytes.data(), static_cast<int64_t>(bytes.size())), 0);
        DimeNumberRecallOptions r;
        EXPECT_EQ(r.read(&in), -1) << report;
        EXPECT_EQ(settings(r), defaults) << report;
        EXPECT_TRUE(defaults_.has(report)) << report;
    };
    std::vector<unsigned char> bytes = stored.bytes_;
    const int32_t other = ace_str_to_magic("NUROX");
    std::memcpy(bytes.data(), &other, 4);
    refused(bytes, "version = file->get_magic(\"NUROP\")");
    // One byte less, 27 instead of 28, is enough for a refusal.
    refused(std::vector<unsigned char>(stored.bytes_.begin(), stored.bytes_.end() - 1), "kBlockBytes");
    bytes = stored.bytes_;
    const int32_t badModel = 99;
    // Offset 24 is int 6, the stored eval_model. The mode before it stays valid, so it is the
    // model alone that causes the refusal.
    std::memcpy(bytes.data() + 24, &badModel, 4);
    refused(bytes, "valid eval_type and eval_model");
}

}  // namespace
