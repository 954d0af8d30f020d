// The base wizard over generated data files: frequency lists against
// coreutils, entropies and mutual information against python3, clipping,
// malformed records, and the failures of the statistics files.
#include "dast/wizard/dast_base_wizard.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <cmath>
#include <filesystem>
#include <memory>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ace/core/test_support.h"

namespace {

// Runs the wizard on small generated tab-separated files and compares what it writes with
// independent computations: coreutils for the value counts, a python3 script for entropies and
// mutual information. Two parsers turn the list files and the statistics file into sorted pairs
// and a map. The fixture holds the temporary directory and one collecting reporter, whose messages
// pile up until a test clears them. The order of calls matters: the correlation pass reads the
// list files back, so the frequency dump has to come first. The shell helper ignores exit codes
// and returns empty text when the pipe fails, so the tests compare contents and counts.
std::string shell_output(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    pclose(p);
    return out;
}

// "key\tvalue" lines of a statistics file (comments and blank lines left out).
std::map<std::string, std::string> read_stats(const std::string& path) {
    // A key that occurs twice keeps its last value. Only the first tab separates, so "x\ty\tz"
    // gives key x with the value "y\tz".
    std::map<std::string, std::string> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        const size_t tab = line.find('\t');
        if (tab != std::string::npos) out[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return out;
}

// (frequency, value) lines, as a sorted multiset.
std::vector<std::pair<long long, std::string>> read_counts(const std::string& text, char sep) {
    std::vector<std::pair<long long, std::string>> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // uniq -c pads the count with blanks, as in "      3 f7", while the list files do not. The
        // number is therefore looked for behind the blanks, and the value starts one character
        // after the next separator.
        size_t i = line.find_first_not_of(' ');
        const size_t cut = line.find(sep, i);
        out.emplace_back(std::stoll(line.substr(i, cut - i)), line.substr(cut + 1));
    }
    // Values of equal frequency may come in any order from either source. Sorting by frequency and
    // then by value makes the two vectors comparable.
    std::sort(out.begin(), out.end());
    return out;
}

class WizardTest : public AceTempDirTest {
  protected:
    void SetUp() override {
        AceTempDirTest::SetUp();
        // The wizard gets a directory of its own, which keeps its list and spill files apart from
        // the data and statistics files beside it.
        std::filesystem::create_directories(path("tmp"));
    }
    std::unique_ptr<DastBaseWizard> make(const std::vector<const char*>& names, const std::vector<int>& flags,
                                         const std::string& data, const std::string& stats) {
        // The number of fields is taken from names alone, so flags needs at least as many entries.
        return std::make_unique<DastBaseWizard>(data.c_str(), 1, 1, '\t', int(names.size()), names.data(),
                                                flags.data(), stats.c_str(), path("tmp").c_str(), &rep_);
    }
    AceCollectReporter rep_;
};

TEST_F(WizardTest, ListsEntropiesAndMutualInformationMatchReferences) {
    // Field many: more than 5000 distinct values (the low frequencies are
    // written group by group); few: 30 values and empty ones; ida, idb:
    // unique per record.
    const int kRecords = 12000;
    // The fixed seed gives the same data in every run, so a failure can be repeated.
    std::mt19937 rng(7);
    std::ostringstream data;
    data << "many\tfew\tida\tidb\n";
    int emptyFew = 0;
    for (int r = 0; r < kRecords; ++r) {
        // 30 to 39 stand for an empty value, about a quarter of the records. emptyFew counts them,
        // because the second wizard below must be told the number.
        const int few = int(rng() % 40);
        emptyFew += few >= 30;
        // 12000 draws out of 7000 values leave about 5700 distinct ones, 7000 * (1 - e^(-12/7)),
        // which keeps the field above the 5000 the test needs.
        data << "m" << rng() % 7000 << "\t" << (few < 30 ? "f" + std::to_string(few) : "") << "\ta" << r
             << "\tb" << r << "\n";
    }
    write_file(path("data.tsv"), data.str());
    auto wiz = make({"many", "few", "ida", "idb"}, {3, 3, 3, 3}, path("data.tsv"), path("stats.txt"));
    ASSERT_EQ(wiz->collect_frequency_stats(), kRecords);
    ASSERT_EQ(wiz->dump_frequency_stats(), 0) << rep_.text();
    EXPECT_TRUE(rep_.has("directly (covered")) << rep_.text();
    ASSERT_EQ(wiz->collect_correlation_stats(), kRecords) << rep_.text();
    ASSERT_EQ(wiz->dump_correlation_stats(), 0);

    // Each list holds what coreutils count (empty values left out).
    const char* names[] = {"many", "few", "ida", "idb"};
    for (int k = 0; k < 4; ++k) {
        const std::string list = path("tmp") + "/" + names[k] + ".freq.txt";
        // tail drops the header, cut counts fields from 1, and uniq only joins neighbouring lines,
        // hence the sort before it.
        const std::string expected = shell_output("tail -n +2 " + path("data.tsv") + " | cut -f" +
                                                  std::to_string(k + 1) + " | grep -v '^$' | sort | uniq -c");
        EXPECT_EQ(read_counts(read_file(list), '\t'), read_counts(expected, ' ')) << names[k];
        // Descending frequencies.
        std::ifstream in(list);
        long long last = LLONG_MAX;
        for (std::string line; std::getline(in, line);) {
            const long long f = std::stoll(line);
            EXPECT_LE(f, last) << names[k];
            last = f;
        }
        struct stat st {};
        ASSERT_EQ(stat(list.c_str(), &st), 0);
        // 077 masks the rights of group and others: mode 0600 leaves 0, mode 0644 would leave 044.
        EXPECT_EQ(st.st_mode & 077, 0u) << "list files are owner-only";
    }

    // Entropies and mutual information as python3 computes them.
    const std::string script =
        "import math, sys\n"
        "from collections import Counter\n"
        "rows = [l.rstrip('\\n').split('\\t') for l in open(sys.argv[1], encoding='utf-8')][1:]\n"
        "n = len(rows)\n"
        "names = ['many', 'few', 'ida', 'idb']\n"
        "def h(c): return -sum(v / n * math.log2(v / n) for v in c.values())\n"
        "hs = [h(Counter(r[k] for r in rows)) for k in range(4)]\n"
        "for k in range(4): print('%s.ENTROPY %.15f' % (names[k], hs[k]))\n"
        "for i in range(4):\n"
        "  for j in range(i):\n"
        "    hj = h(Counter((r[j], r[i]) for r in rows))\n"
        "    print('%s.CORREL.%s.ENTROPY %.15f' % (names[j], names[i], hj))\n"
        "    print('%s.CORREL.%s.MUTUAL_INFORMATION %.15f' % (names[j], names[i], hs[j] + hs[i] - hj))\n";
    // The script keeps empty strings in its rows, so the entropy of few counts "empty" as one more
    // value and the wizard has to do the same. Pair keys name the lower field first, as in
    // "many.CORREL.few".
    write_file(path("ref.py"), script);
    const std::string ref = shell_output("/usr/bin/python3 " + path("ref.py") + " " + path("data.tsv"));
    const auto stats = read_stats(path("stats.txt"));
    std::istringstream lines(ref);
    int compared = 0;
    for (std::string key; lines >> key;) {
        double value;
        lines >> value;
        ASSERT_TRUE(stats.count(key)) << key;
        EXPECT_NEAR(std::stod(stats.at(key)), value, 1e-9) << key;
        ++compared;
    }
    // Four entropies, and two values for each of the 4 * 3 / 2 = 6 pairs. Without this count an
    // empty python3 output would pass unnoticed.
    EXPECT_EQ(compared, 4 + 12);
    EXPECT_EQ(stats.at("ida.CORREL.idb.NUM_PAIRS"), std::to_string(kRecords));
    // Each pair of ida and idb occurs once, so the joint entropy is log2(12000), about 13.55.
    EXPECT_NEAR(std::stod(stats.at("ida.CORREL.idb.ENTROPY")), std::log2(double(kRecords)), 1e-9);
    EXPECT_EQ(stats.at("FIELD_NAMES_FREQUENCY_STATS"), "{many few ida idb}");
    EXPECT_EQ(stats.at("NUM_LINES_CORRELATION_STATS"), std::to_string(kRecords));
    // The 30 values f0 to f29 and the empty one.
    EXPECT_EQ(stats.at("few.NUM_INTERVALS_SORTED"), "31");
    EXPECT_EQ(stats.at("ida.FREQUENCY_MAX_NOT_EMPTY"), "1");
    EXPECT_TRUE(stats.count("few.FREQUENCY_COVERAGE_PERCENT_NOT_EMPTY.100"));
    EXPECT_TRUE(stats.count("few.FREQUENCY_COVERAGE_PERCENT.100"));

    // The same entropies given back to a new wizard reproduce the pairs.
    AceCollectReporter rep2;
    const char* n2[] = {"many", "few", "ida", "idb"};
    // Bit 1 alone selects both analyses. This wizard never counts frequencies: it gets the
    // entropies by hand and finds the lists the first wizard left in the same tmpdir.
    const int f2[] = {2, 2, 2, 2};
    DastBaseWizard again(path("data.tsv").c_str(), 1, 1, '\t', 4, n2, f2, path("stats2.txt").c_str(),
                         path("tmp").c_str(), &rep2);
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(again.set_frequency_stats(k, kRecords, k == 1 ? emptyFew : 0,
                                            std::stold(stats.at(std::string(n2[k]) + ".ENTROPY"))),
                  1);
    ASSERT_EQ(again.collect_correlation_stats(), kRecords) << rep2.text();
    ASSERT_EQ(again.dump_correlation_stats(), 0);
    const auto stats2 = read_stats(path("stats2.txt"));
    EXPECT_NEAR(std::stod(stats2.at("many.CORREL.few.MUTUAL_INFORMATION")),
                std::stod(stats.at("many.CORREL.few.MUTUAL_INFORMATION")), 1e-9);
    // With four fields the valid indexes are 0 to 3, so the first value beyond either end is
    // tried.
    EXPECT_EQ(again.set_frequency_stats(4, 1, 0, 0), -1);
    EXPECT_EQ(again.set_frequency_stats(-1, 1, 0, 0), -1);
}

TEST_F(WizardTest, ClippingMalformedRecordsAndNames) {
    const std::string long1024(1024, 'x');
    // 1020 ASCII bytes, then two-byte characters: the cut moves back to a
    // character boundary.
    std::string utf(1020, 'y');
    for (int i = 0; i < 10; ++i) utf += "\xc3\xa9";
    // Records are numbered from 0 after the header, which makes "p\tq\tr" record 2. It is reported
    // and left out of the count, hence 3 and not 4 below.
    write_file(path("data.tsv"), "a\tb\n" + long1024 + "\t" + long1024 + "\n" + utf + "\tz\n" +
                                     "p\tq\tr\n" + "s\tt\n");
    auto wiz = make({"a", "b"}, {1, 1}, path("data.tsv"), path("stats.txt"));
    ASSERT_EQ(wiz->collect_frequency_stats(), 3);
    EXPECT_TRUE(rep_.has("Incorrect number of fields in record 2 (3 fields, expected 2):\np\tq\tr\n")) << rep_.text();
    // Field a is cut at 1024 bytes and at 1020 + 20 = 1040. The same 1024 bytes in b, the last
    // field, stay whole: the last field may hold one byte more.
    EXPECT_TRUE(rep_.has("2 overlong entries in field 0 (a) clipped")) << rep_.text();
    EXPECT_FALSE(rep_.has("in field 1 (b) clipped")) << rep_.text();
    ASSERT_EQ(wiz->dump_frequency_stats(), 0);
    const std::string listA = read_file(path("tmp") + "/a.freq.txt");
    // 1021 bytes and three dots make 1024. In the other text byte 1021 lies inside a two-byte
    // character, so only 1020 bytes stay before the dots.
    EXPECT_NE(listA.find("1\t" + std::string(1021, 'x') + "...\n"), std::string::npos);
    EXPECT_NE(listA.find("1\t" + std::string(1020, 'y') + "...\n"), std::string::npos);
    // iconv fails on a broken sequence, so exit code 0 shows that no character was cut in half.
    EXPECT_EQ(std::system(("iconv -f UTF-8 -t UTF-8 " + path("tmp") + "/a.freq.txt > /dev/null").c_str()), 0);
    EXPECT_NE(read_file(path("tmp") + "/b.freq.txt").find("1\t" + long1024 + "\n"), std::string::npos);

    // A field name that would leave tmpdir is not analysed; with the first
    // field not analysed the names begin with a blank.
    rep_.clear();
    auto bad = make({"a", "../b"}, {2, 1}, path("data.tsv"), path("stats3.txt"));
    EXPECT_TRUE(rep_.has(" +correlation (not analyzed)")) << rep_.text();
    EXPECT_TRUE(rep_.has("cannot be used as a file name")) << rep_.text();
    auto skipFirst = make({"a", "b"}, {0, 1}, path("data.tsv"), path("stats4.txt"));
    ASSERT_EQ(skipFirst->collect_frequency_stats(), 3);
    ASSERT_EQ(skipFirst->dump_frequency_stats(), 0);
    EXPECT_EQ(read_stats(path("stats4.txt")).at("FIELD_NAMES_FREQUENCY_STATS"), "{ b}");
}

TEST_F(WizardTest, StatisticsFileFailuresAndMissingFrequencies) {
    write_file(path("data.tsv"), "a\tb\n1\t2\n3\t4\n");
    // No statistics file name: a quiet 0. A file that cannot be opened: -1
    // with its message.
    auto none = make({"a", "b"}, {1, 1}, path("data.tsv"), "");
    ASSERT_EQ(none->collect_frequency_stats(), 2);
    EXPECT_EQ(none->dump_frequency_stats(), 0);
    // The directory nodir does not exist. Counting still works, since the statistics file is
    // opened only by the dump.
    auto blocked = make({"a", "b"}, {1, 1}, path("data.tsv"), path("nodir/stats.txt"));
    ASSERT_EQ(blocked->collect_frequency_stats(), 2);
    EXPECT_EQ(blocked->dump_frequency_stats(), -1);
    EXPECT_TRUE(rep_.has("ERROR: Could not open file " + path("nodir/stats.txt") + "\n")) << rep_.text();
    // Correlation without frequencies.
    rep_.clear();
    auto fresh = make({"a", "b"}, {2, 2}, path("data.tsv"), path("s.txt"));
    // Missing frequencies count as nothing to do, so the result is 0 and not -1, and the dump
    // after it also ends with 0 and a message.
    EXPECT_EQ(fresh->collect_correlation_stats(), 0);
    EXPECT_TRUE(rep_.has("missing data from frequency statistics for field a")) << rep_.text();
    EXPECT_TRUE(rep_.has("missing data from frequency statistics for field b")) << rep_.text();
    EXPECT_EQ(fresh->dump_correlation_stats(), 0);
    EXPECT_TRUE(rep_.has("ERROR No correlation statistics generated."));
    // A missing data file fails the read.
    auto missing = make({"a"}, {1}, path("nosuch.tsv"), path("s.txt"));
    // The constructor has no way to return the failure, so it first shows in the read.
    EXPECT_EQ(missing->collect_frequency_stats(), -1);
}

}  // namespace
