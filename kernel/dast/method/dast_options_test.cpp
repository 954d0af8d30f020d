// Call modes and the option-table registries.
#include "dast/method/dast_options.h"

#include <gtest/gtest.h>

#include <string>

#include "ace/core/options.h"

namespace {

TEST(CallModes, ParseNamesAndCharacters) {
    struct Case {
        const char* text;
        int mode;
    } cases[] = {
        {"none", -1},
        {"NONE", -1},
        {"null", 0},
        {"NULL", 0},
        {"noop", -1},
        {"empty", 0},
        {"EMPTY", 0},
        {"arrayop", 1},
        {"ARRAYOP", 1},
        {"exact", 2},
        {"EXACT", 2},
        {"complete", 3},
        {"approx", 4},
        {"APPROX", 4},
        {"Approx", -1},
        {"fs_detect", 16},
        {"FS_DETECT", 16},
        {"fs_complete", 17},
        {"FS_COMPLETE", 17},
        {"detect", 5},
        {"DETECT", 5},
        {"detect0", 6},
        {"detect7", 13},
        {"detect77", 13},
        {"DETECT9x", 15},
        {"detectx", -1},
        {"Detect7", -1},
        {"detect_1", -1},
        {"-", 0},
        {"!", 2},
        {">", 3},
        {"?", 4},
        {"<", 5},
        {"0", 6},
        {"9", 15},
        {"+", 16},
        {"*", 17},
        {"#", -1},
        {"?x", -1},
        {"-abc", -1},
        {"12", -1},
        {"", -1},
        {"approx ", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(DastOptions::get_call_mode(c.text), c.mode) << '"' << c.text << '"';
    EXPECT_EQ(DastOptions::get_call_mode(nullptr), -1);
    EXPECT_EQ(DastOptions::query_prefix_index('#'), 1);
    EXPECT_EQ(DastOptions::query_prefix_index('*'), 17);
    EXPECT_EQ(DastOptions::query_prefix_index('a'), -1);
    // The bindings' form takes "#" as arrayop and otherwise agrees.
    EXPECT_EQ(DastOptions::get_binding_call_mode("#"), 1);
    EXPECT_EQ(DastOptions::get_binding_call_mode("?"), 4);
    EXPECT_EQ(DastOptions::get_binding_call_mode("x"), -1);
    EXPECT_EQ(DastOptions::get_binding_call_mode("detect77"), 13);
    EXPECT_EQ(DastOptions::get_binding_call_mode("#x"), -1);
    EXPECT_EQ(DastOptions::get_binding_call_mode(nullptr), -1);
}

TEST(CallModes, NamesRoundTripAndModeList) {
    AceAttach lat;
    const char** names = nullptr;
    ASSERT_EQ(DastOptions::get_available_modes(&names, &lat), 19);
    const char* expected[] = {"noop",    "empty",   "arrayop",   "exact",      "complete",
                              "approx",  "detect",  "detect0",   "detect1",    "detect2",
                              "detect3", "detect4", "detect5",   "detect6",    "detect7",
                              "detect8", "detect9", "fs_detect", "fs_complete"};
    for (int i = 0; i < 19; ++i) {
        EXPECT_STREQ(names[i], expected[i]);
        // Every offered name parses back to its own mode.
        EXPECT_EQ(DastOptions::get_call_mode(names[i]), i - 1) << names[i];
        EXPECT_STREQ(DastOptions::get_call_mode_name(i - 1), names[i]);
    }
    EXPECT_EQ(DastOptions::get_call_mode_name(-2), nullptr);
    EXPECT_EQ(DastOptions::get_available_modes(nullptr, &lat), -1);
}

TEST(OptionRegistries, DefaultsByAnyCaseAndNewestFirst) {
    static AceOptionsParser older, newer, lower;
    older.add_int("year", 1900, "First year");
    newer.add_int("year", 2000, "First year");
    lower.add_int("x", 1, "Never found");
    ASSERT_EQ(register_recall_options("YEARS", &older), &older);
    EXPECT_STREQ(get_recall_options_defaults("years"), "-year 1900");
    EXPECT_STREQ(get_recall_options_defaults("Years"), "-year 1900");
    // A second table under a used name is found first from then on.
    ASSERT_EQ(register_recall_options("YEARS", &newer), &newer);
    EXPECT_EQ(register_recall_options("years", nullptr), &newer);
    EXPECT_STREQ(get_recall_options_defaults("years"), "-year 2000");
    // The build list is separate; unknown names give the empty text.
    EXPECT_STREQ(get_build_options_defaults("years"), "");
    EXPECT_STREQ(get_recall_options_defaults("NO_SUCH_TYPE"), "");
    EXPECT_STREQ(get_recall_options_defaults(nullptr), "");
    // Lookups compare with the upper-cased name, so a table registered under
    // small letters is never found.
    ASSERT_EQ(register_build_options("lowyears", &lower), &lower);
    EXPECT_EQ(register_build_options("lowyears", nullptr), nullptr);
    // A table already registered under some name is refused in either list.
    EXPECT_EQ(register_build_options("YEARS2", &older), nullptr);
}

}  // namespace
