// Input statistics: the counting rules on small cases, and the statistics
// file of a UTF-8 fixture against an independent python3 script in byte and
// in UTF-8 mode.
#include "damo/input/statistic.h"

#include <gtest/gtest.h>

#include <string>

#include "ace/core/exception.h"
#include "ace/core/test_support.h"

namespace {

class StatisticTest : public AceTempDirTest {
  protected:
    // The statistics file of stat.
    std::string written(const DamoStatistic& stat) {
        const std::string p = path("stat.txt");
        EXPECT_EQ(stat.write_file(p.c_str(), &rep_), 0);
        return read_file(p);
    }
    AceCollectReporter rep_;
};

const char* const kNames[] = {"first", "second"};

TEST_F(StatisticTest, CountingRules) {
    DamoStatistic stat(2, 0, '\t', kNames, 2);
    EXPECT_EQ(stat.add_line("a|b c\tx"), 0);
    EXPECT_EQ(stat.add_line("a|b c\t"), 0);  // same value: no new interval
    EXPECT_EQ(stat.add_line("\tx"), 0);      // an empty value breaks no run
    EXPECT_EQ(stat.add_line("a|b c\tx"), 0);
    EXPECT_EQ(stat.add_line("no separator"), 0);
    EXPECT_EQ(stat.add_line(""), 0);
    EXPECT_EQ(stat.add_line(nullptr), 0);
    EXPECT_EQ(stat.get_num_lines(), 5);
    EXPECT_EQ(stat.get_num_bad_lines(), 1);
    const std::string f = written(stat);
    for (const char* line : {"NUM_LINES\t5\n", "NUM_BAD_LINES\t1\n", "FIELD_NAMES\t{first second}\n\n",
                             "first.NUM_EMPTY\t1\n", "first.NUM_INTERVALS\t1\n", "first.NUM_ALIASES\t6\n",
                             "first.ALIAS_DISTR.2\t3\n", "first.WORDS_DISTR.1\t3\nfirst.WORDS_DISTR.2\t3\n",
                             "first.STRLEN_DISTR.1\t3\nfirst.STRLEN_DISTR.3\t3\n", "second.NUM_EMPTY\t1\n",
                             "second.NUM_INTERVALS\t1\n", "second.CHARACTER_DISTR.120\t3\n"})
        EXPECT_NE(f.find(line), std::string::npos) << line;
    // Several lines in one text; a final line feed adds an empty (bad) line.
    stat.add_line("p\tq\nr\ts\n");
    EXPECT_EQ(stat.get_num_lines(), 8);
    EXPECT_EQ(stat.get_num_bad_lines(), 2);
}

TEST_F(StatisticTest, BytesAndCodePoints) {
    const char* names[] = {"v"};
    DamoStatistic bytes(1, 0, '\t', names, 1);
    DamoStatistic codes(1, 1, '\t', names, 1);
    bytes.add_line("\xC3\xA4");
    codes.add_line("\xC3\xA4");
    const std::string b = written(bytes);
    EXPECT_NE(b.find("v.STRLEN_DISTR.2\t1\n"), std::string::npos);
    EXPECT_NE(b.find("v.CHARACTER_DISTR.164\t1\nv.CHARACTER_DISTR.195\t1\n"), std::string::npos);
    const std::string c = written(codes);
    EXPECT_NE(c.find("v.STRLEN_DISTR.1\t1\n"), std::string::npos);
    EXPECT_NE(c.find("v.CHARACTER_DISTR.228\t1\n"), std::string::npos);
    // An invalid sequence throws; the counts before it stay.
    EXPECT_THROW(codes.add_line("ok\nbad\xC3"), AceException);
    EXPECT_EQ(codes.get_num_lines(), 3);
}

TEST_F(StatisticTest, RefusedNamesAndFiles) {
    EXPECT_THROW(DamoStatistic(3, 0, '\t', kNames, 2), AceException);
    EXPECT_THROW(DamoStatistic(2, 0, '\t', nullptr, 0), AceException);
    DamoStatistic stat(2, 0, '\t', kNames, 2);
    EXPECT_EQ(stat.write_file(path("no/such/dir/stat.txt").c_str(), &rep_), -1);
    EXPECT_TRUE(rep_.has("Cannot open statistics file"));
    EXPECT_EQ(stat.write_file("", &rep_), -1);
}

TEST_F(StatisticTest, FileEqualsAnIndependentScript) {
    // A fixture of names, aliases, words, flags, empty values, runs, bad
    // lines, 2-, 3- and 4-byte characters and a long value.
    std::string text;
    const char* rows[] = {
        "M\xC3\xBCller|Mueller\tK\xC3\xB6ln Nord\t&a&b",
        "M\xC3\xBCller|Mueller\tK\xC3\xB6ln Nord\t",
        "\t\t\xE2\x82\xAC 5",
        "Stra\xC3\x9F\x65\t\xF0\x9D\x84\x9E clef\tx",  // \x65: e after an escape
        "only\ttwo",
        "a||b\t | \tc",
        "",
        "M\xC3\xBCller\tK\xC3\xB6ln\t&",
    };
    for (int i = 0; i < 40; i++) text += rows[i % 8] + std::string("\n");
    text += std::string(3000, 'z') + "\t" + std::string(70, ' ') + "\t1\n";
    const std::string input = path("fixture.tsv");
    write_file(input, text);
    const char* names[] = {"name", "city", "flags"};
    const std::string script = qv_data_path("damo/statistics.py");
    for (int utf8 = 0; utf8 < 2; utf8++) {
        SCOPED_TRACE(utf8);
        DamoStatistic stat(3, utf8, '\t', names, 3);
        stat.add_line(text.substr(0, text.size() - 1).c_str());
        const std::string mine = path("mine.txt"), theirs = path("theirs.txt");
        ASSERT_EQ(stat.write_file(mine.c_str(), &rep_), 0);
        ASSERT_EQ(
            qv_run_tool({"python3", script, input, theirs, std::to_string(utf8), "name", "city", "flags"}, "",
                        path("python.out")),
            0)
            << "python3 failed or is missing";
        EXPECT_EQ(read_file(mine), read_file(theirs));
    }
}

}  // namespace
