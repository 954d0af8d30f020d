/*
 * Checks the option parser through its public interface: parsing, typed queries, the defaults
 * text, the help lines and the failure reports. A fixture fills one parser with options of each
 * kind and renders their current values as a single string, so a table row can compare the whole
 * state after a parse. The remaining tests build small parsers of their own or swap the default
 * reporter to capture check reports.
 */
#include "ace/core/options.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ace/core/reporter.h"
#include "ace/core/test_support.h"

namespace {

// Keeps the warnings it receives.
class AceOptionsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Registered with a capital letter while state() asks for "flag", so the lower-casing of
        // names is exercised throughout.
        parser.add_flag("Flag", "a flag");
        parser.add_int("n", 5, "a number");
        parser.add_int("max_dist", 1, "maximum distance");
        parser.add_string("sep", ",", "separator");
        parser.add_char("c", 'x', "one character");
        parser.add_float("f", 0.5f, "a float");
        parser.add_double("d", 1.25, "a double");
    }
    // The character is printed as a number so that a zero set by "{}" shows up as c=0 instead of
    // ending the text early.
    std::string state() const {
        char buf[256];
        std::snprintf(buf, sizeof buf, "flag=%d n=%d max_dist=%d sep=[%s] c=%d f=%.2f d=%.2f",
                      parser.get_flag_value("flag"), parser.get_int_value("n"),
                      parser.get_int_value("max_dist"), parser.get_string_value("sep"),
                      parser.get_char_value("c"), double(parser.get_float_value("f")),
                      parser.get_double_value("d"));
        return buf;
    }
    AceOptionsParser parser;
};

// What state() gives after a reset; 120 is the code of 'x'. Must be changed together with the
// defaults in SetUp().
constexpr const char* kDefaults = "flag=0 n=5 max_dist=1 sep=[,] c=120 f=0.50 d=1.25";

struct OptionCase {
    const char* options;
    int rc;
    std::string state;
    std::string warning;
};

TEST_F(AceOptionsTest, TableOfOptionStrings) {
    // Several failing rows expect a changed state, since values stored before the error stay: "-n
    // 2x" leaves n=2 and "-c ab" leaves 97, the code of 'a'. Rows that fail with an empty warning,
    // such as "-n" or "-sep {abc", fail while reading the string, which is announced by a check
    // report and not by a warning.
    const OptionCase cases[] = {
        {"", 0, kDefaults, ""},
        {nullptr, 0, kDefaults, ""},
        {"-Max_Dist 3", 0, "flag=0 n=5 max_dist=3 sep=[,] c=120 f=0.50 d=1.25", ""},
        {"-sep {, }", 0, "flag=0 n=5 max_dist=1 sep=[, ] c=120 f=0.50 d=1.25", ""},
        {"-sep {a\\}b}", 0, "flag=0 n=5 max_dist=1 sep=[a}b] c=120 f=0.50 d=1.25", ""},
        {"-sep {a{b}c}", 0, "flag=0 n=5 max_dist=1 sep=[a{b}c] c=120 f=0.50 d=1.25", ""},
        {"-sep {a\\\\{b}}", 0, "flag=0 n=5 max_dist=1 sep=[a\\{b}] c=120 f=0.50 d=1.25", ""},
        {"-sep {}", 0, "flag=0 n=5 max_dist=1 sep=[] c=120 f=0.50 d=1.25", ""},
        {"-sep {abc", -1, kDefaults, ""},
        {"-sep {x}y", -1, "flag=0 n=5 max_dist=1 sep=[x] c=120 f=0.50 d=1.25", ""},
        {"-flag -n 2", 0, "flag=1 n=2 max_dist=1 sep=[,] c=120 f=0.50 d=1.25", ""},
        {"  -FLAG   ", 0, "flag=1 n=5 max_dist=1 sep=[,] c=120 f=0.50 d=1.25", ""},
        {"-n\t3", 0, "flag=0 n=3 max_dist=1 sep=[,] c=120 f=0.50 d=1.25", ""},
        {"-n 7 -n 8", 0, "flag=0 n=8 max_dist=1 sep=[,] c=120 f=0.50 d=1.25", ""},
        {"-", 0, kDefaults, ""},
        {"-n", -1, kDefaults, ""},
        {"-n 2x", -1, "flag=0 n=2 max_dist=1 sep=[,] c=120 f=0.50 d=1.25",
         "Invalid value '2x' for integer option 'n'"},
        {"-n abc", -1, kDefaults, "Invalid value 'abc' for integer option 'n'"},
        {"-n 2147483648", -1, kDefaults, "Invalid value '2147483648' for integer option 'n'"},
        {"-n 99999999999999999999", -1, kDefaults,
         "Invalid value '99999999999999999999' for integer option 'n'"},
        {"-n -2147483648", 0, "flag=0 n=-2147483648 max_dist=1 sep=[,] c=120 f=0.50 d=1.25", ""},
        {"-bogus 1", -1, kDefaults, "Unrecognized option 'bogus'"},
        {"x -n 2", -1, kDefaults, ""},
        {"-n 2 x", -1, "flag=0 n=2 max_dist=1 sep=[,] c=120 f=0.50 d=1.25", ""},
        {"-c ;", 0, "flag=0 n=5 max_dist=1 sep=[,] c=59 f=0.50 d=1.25", ""},
        {"-c {}", 0, "flag=0 n=5 max_dist=1 sep=[,] c=0 f=0.50 d=1.25", ""},
        {"-c ab", -1, "flag=0 n=5 max_dist=1 sep=[,] c=97 f=0.50 d=1.25",
         "Invalid value 'ab' for single character option 'c'"},
        {"-f 0.25 -d 2.5", 0, "flag=0 n=5 max_dist=1 sep=[,] c=120 f=0.25 d=2.50", ""},
        {"-f 1.5x", -1, "flag=0 n=5 max_dist=1 sep=[,] c=120 f=1.50 d=1.25",
         "Invalid value '1.5x' for floating point option 'f'"},
        {"-d 1e999", -1, kDefaults, "Invalid value '1e999' for double floating point option 'd'"},
    };
    // The fixture's parser is shared by all rows, so each row also checks that parse() clears what
    // the previous one set.
    for (const OptionCase& c : cases) {
        AceCollectReporter reporter;
        // Streaming a null char pointer is undefined, hence the substitute text.
        const char* label = c.options ? c.options : "(null)";
        EXPECT_EQ(parser.parse(c.options, &reporter), c.rc) << label;
        EXPECT_EQ(state(), c.state) << label;
        EXPECT_EQ(reporter.text(), c.warning) << label;
    }
}

TEST_F(AceOptionsTest, QueriesOfAnotherKindOrUnknownName) {
    ASSERT_EQ(parser.parse("-sep {;}", nullptr), 0);
    EXPECT_EQ(parser.get_int_value("flag"), -1);
    EXPECT_EQ(parser.get_string_value("n"), nullptr);
    EXPECT_EQ(parser.get_flag_value("nope"), 0);
    // The option holds 0.5, but as a float; the getters do not convert between kinds.
    EXPECT_EQ(parser.get_double_value("f"), 0.0);
    EXPECT_STREQ(parser.get_string_value("SEP"), ";");
}

TEST_F(AceOptionsTest, DefaultsStringAndHelp) {
    // The flag adds nothing, the character is shown in braces and the real numbers have three
    // decimals.
    EXPECT_STREQ(parser.get_defaults_string(), "-n 5 -max_dist 1 -sep , -c {x} -f 0.500 -d 1.250");
    // Raises the number of options to 8, which the help check below relies on, while the cached
    // defaults text stays as it was.
    parser.add_int("late", 1, "added after the cache");
    EXPECT_STREQ(parser.get_defaults_string(), "-n 5 -max_dist 1 -sep , -c {x} -f 0.500 -d 1.250");

    // Room for 11 characters and the zero, so the text is cut inside "-max_dist".
    char small[12];
    EXPECT_EQ(parser.create_defaults_string(small, sizeof small), -1);
    EXPECT_STREQ(small, "-n 5 -max_d");

    char** lines = nullptr;
    AceAttach arena;
    ASSERT_EQ(parser.get_help(&lines, &arena), 8);
    // The type column is 10 wide (from "Character") and the name column 9 (from "max_dist"), so
    // the help texts line up.
    EXPECT_STREQ(lines[0], "Flag      -flag     a flag");
    EXPECT_STREQ(lines[2], "Integer   -max_dist maximum distance");
    EXPECT_STREQ(lines[4], "Character -c        one character");
}

TEST(AceOptions, SmallTableDefaultsAndLongDisplay) {
    AceOptionsParser none;
    EXPECT_EQ(none.get_defaults_string(), nullptr);

    AceOptionsParser p;
    p.add_int("n", 5, "");
    p.add_flag("flag", "");
    p.add_string("s", "", "");
    // The flag between the two options leaves no extra blank, and the empty default of "s" appears
    // as "{}".
    EXPECT_STREQ(p.get_defaults_string(), "-n 5 -s {}");
    char buf[64];
    EXPECT_EQ(p.create_defaults_string(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "-n 5 -s {}");

    // A display longer than the usual 1024-byte block is kept whole.
    std::string display(3000, 'z');
    // The first piece is "-long " and 3000 characters, 3006 in all, so build_defaults() must retry
    // with 4096 bytes. The second option shows that joining goes on properly after the retry.
    AceOptionsParser q;
    q.add_string("long", nullptr, "", display.c_str());
    q.add_int("m", 2, "");
    EXPECT_EQ(std::string(q.get_defaults_string()), "-long " + display + " -m 2");
    // The display affects just the defaults text; the value itself remains the null default.
    EXPECT_EQ(q.get_string_value("long"), nullptr);
}

TEST_F(AceOptionsTest, FailuresNameTheFailedStep) {
    struct Case {
        const char* options;
        std::vector<std::string> reports;
    };
    // The reports run from the innermost step outwards. "-n" has three because reading the value
    // fails; "-n 2x" has two because the value is read and then refused by the option.
    const Case cases[] = {
        {"x", {"ERROR in rc = string_parser.get_option(&option), error code -1"}},
        {"-n 1 x", {"ERROR in rc = string_parser.get_option(&option), error code -1"}},
        {"-bogus", {"ERROR in parse_option(option, &string_parser, rep), error code -1"}},
        {"-n",
         {"ERROR in string_parser->get_value(&value)",
          "ERROR in configOptions[i]->parse_option(string_parser, rep)",
          "ERROR in parse_option(option, &string_parser, rep)"}},
        {"-n 2x",
         {"ERROR in configOptions[i]->parse_option(string_parser, rep)",
          "ERROR in parse_option(option, &string_parser, rep)"}},
    };
    // Check reports go to the default reporter, so it is replaced for the duration of each parse.
    // It is put back before the texts are examined, and before the local reporter goes out of
    // scope.
    AceReporter* previous = AceReporter::use_default();
    for (const Case& c : cases) {
        AceCollectReporter reports;
        AceReporter::set_as_default(&reports);
        EXPECT_EQ(parser.parse(c.options, nullptr), -1) << c.options;
        AceReporter::set_as_default(previous);
        size_t at = 0;
        for (const std::string& r : c.reports) {
            // Searching from behind the previous match enforces the order of the reports while
            // allowing other text between them.
            size_t found = reports.text().find(r, at);
            EXPECT_NE(found, std::string::npos) << c.options << ": " << r << " in " << reports.text();
            if (found != std::string::npos) at = found + r.size();
        }
    }
}

}  // namespace
