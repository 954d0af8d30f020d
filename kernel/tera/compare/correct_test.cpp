/*
 * Exercises two learned models of the comparison code. The TeraCorrect tests enter query/candidate
 * pairs, look at the resulting patterns directly and through written files, and then check how the
 * counters change a rating, including at the limits of long long. The TeraTransition tests count
 * words, compare levels and ratings with worked values, and store and reload the tables by both
 * load modes. The latter share one a-z map, and the storage test takes its words from the system's
 * word list.
 */
#include "tera/compare/correct.h"

#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ace/core/test_support.h"
#include "ace/io/wrap.h"
#include "tera/compare/eval.h"
#include "tera/compare/transition.h"
#include "tera/text/map.h"
#include "tera/text/map_config.h"

namespace {

class TeraCorrectTest : public AceTempDirTest {};

// The "counter TAB pattern" lines of a written file.
std::vector<std::pair<long long, std::string>> pattern_lines(const std::string& text) {
    // Expects a tab in every line that is not a comment; std::stoll throws on a line without a
    // leading number, which would fail the test.
    std::vector<std::pair<long long, std::string>> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const size_t tab = line.find('\t');
        lines.emplace_back(std::stoll(line.substr(0, tab)), line.substr(tab + 1));
    }
    return lines;
}

TEST_F(TeraCorrectTest, EnterCountsOneInsertionPattern) {
    TeraCorrect correct;
    EXPECT_EQ(correct.enter("Strase", "Strasse", 3), 0);
    // The pair differs in one place, so the weight is added once and total and maximum agree.
    EXPECT_EQ(correct.get_total(), 3);
    EXPECT_EQ(correct.get_maximum(), 3);
    ASSERT_EQ(correct.write(path("c.txt").c_str()), 0);
    const auto lines = pattern_lines(read_file(path("c.txt")));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, 3);
    ASSERT_EQ(lines[0].second.size(), 4u);
    EXPECT_EQ(lines[0].second[0], '+');
    EXPECT_EQ(lines[0].second[2], 's');  // the candidate's missing "s" between its neighbours
    EXPECT_EQ(correct.get(lines[0].second.c_str()), 3);

    // Equal strings have no difference to count, so the weight of 5 leaves the total at 3.
    EXPECT_EQ(correct.enter("Strasse", "Strasse", 5), 0);
    EXPECT_EQ(correct.get_total(), 3);
    EXPECT_EQ(correct.enter("Strahse", "Strasse", 1), 0);  // a replacement
    EXPECT_EQ(correct.get("ohass"), 1);
    EXPECT_EQ(correct.enter("Strassen", "Strasse", 2), 0);  // an extra query character at the end
    // The candidate has ended when the extra n is met, so the pattern holds e before it and "_"
    // for the missing character after it.
    EXPECT_EQ(correct.get("xen_"), 2);
    EXPECT_EQ(correct.enter(nullptr, "Strasse", 1), -1);
    EXPECT_EQ(correct.enter("Srtasse", "Strasse", 1), -1) << "a transposition is no pattern";
}

TEST_F(TeraCorrectTest, WriteReadWriteAndMalformedLines) {
    TeraCorrect correct;
    correct.enter("Strase", "Strasse", 3);
    correct.enter("Bahnhfstrasse", "Bahnhofstrasse", 2);
    correct.enter("Hauptstrase", "Hauptstrasse", 4);
    ASSERT_EQ(correct.write(path("a.txt").c_str()), 0);
    TeraCorrect again;
    EXPECT_GT(again.read(path("a.txt").c_str()), 0);
    ASSERT_EQ(again.write(path("b.txt").c_str()), 0);
    // Equal bytes are possible because patterns are written in byte order and the header values
    // are rebuilt from the counters read.
    EXPECT_EQ(read_file(path("a.txt")), read_file(path("b.txt")));
    // The total is 3 + 2 + 4, one pattern per pair. The maximum is left open, since "Strase" and
    // "Hauptstrase" may share a pattern and add up.
    EXPECT_EQ(read_file(path("a.txt")).rfind("# Pattern total freq: 9\n# Pattern max freq: ", 0), 0u);

    // Three lines count: 7, 3 and 9, the last with a space as separator, which makes the total 19.
    // The others fail by a pattern too short, a negative counter, no number, or an unknown first
    // letter.
    write_file(path("bad.txt"), "# header\n5\t+ab\n7\t+abc\n-2\t+xyz\nabc\n3\toabcd\n4\tqabc\n9 xa_b\n");
    TeraCorrect read;
    EXPECT_EQ(read.read(path("bad.txt").c_str()), 3);
    EXPECT_EQ(read.get("+ab"), 0);
    EXPECT_EQ(read.get("+abc"), 7);
    EXPECT_EQ(read.get("oabcd"), 3);
    EXPECT_EQ(read.get("xa_b"), 9);
    EXPECT_EQ(read.get_total(), 19);
    EXPECT_EQ(read.get_maximum(), 9);
    EXPECT_EQ(read.read(path("missing").c_str()), -1);
    EXPECT_EQ(read.write(path("no/dir/x").c_str()), -1);
    read.clean();
    EXPECT_EQ(read.get("+abc"), 0);
    EXPECT_EQ(read.get_total(), 0);
}

TEST_F(TeraCorrectTest, ImproveRaisesCommonDifferences) {
    TeraCorrect correct;
    // With no counters yet maximum is 0, so improve applies no correction and this is the plain
    // rating.
    const int before = correct.improve("Strase", "Strasse", TeraEval::MAXIMUM);
    EXPECT_GT(before, 0);
    EXPECT_LT(before, 255);
    correct.enter("Strase", "Strasse", 10);
    // A second pattern with the same weight leaves the maximum at 10, so the first one still gets
    // the full correction of 254.
    correct.enter("Wegg", "Weg", 10);
    const int after = correct.improve("Strase", "Strasse", TeraEval::MAXIMUM);
    EXPECT_GT(after, before);
    // This difference was never entered, so it gets no such raise.
    EXPECT_EQ(correct.improve("Strasze", "Strasse", TeraEval::MAXIMUM) < after, true);
    EXPECT_EQ(correct.improve("Strase", "Strasse", -1), -1);
}

// Counters at the top of long long (a file's, or weights entered) hold the
// sums at the bound instead of overflowing, and still rate as the most
// common difference.
TEST_F(TeraCorrectTest, HugeCountersHoldTheirSums) {
    // Both counters are LLONG_MAX, so already the second line would overflow a plain sum.
    write_file(path("huge.txt"), "9223372036854775807\t+ss_\n9223372036854775807\t+tra\n");
    TeraCorrect read;
    ASSERT_EQ(read.read(path("huge.txt").c_str()), 2);
    EXPECT_EQ(read.get_total(), LLONG_MAX);
    EXPECT_EQ(read.get_maximum(), LLONG_MAX);

    // A pattern at the maximum rates as one at the maximum of small counts.
    TeraCorrect small;
    // Only the ratio of counter to maximum matters: 10 of 10 and LLONG_MAX of LLONG_MAX both give
    // 254, so the two ratings must be equal.
    small.enter("Strase", "Strasse", 10);
    TeraCorrect huge;
    huge.enter("Strase", "Strasse", LLONG_MAX);
    huge.enter("Strase", "Strasse", LLONG_MAX);
    huge.enter("Stase", "Strasse", LLONG_MAX);
    EXPECT_EQ(huge.get_total(), LLONG_MAX);
    EXPECT_EQ(huge.get_maximum(), LLONG_MAX);
    EXPECT_EQ(huge.improve("Strase", "Strasse", TeraEval::MAXIMUM),
              small.improve("Strase", "Strasse", TeraEval::MAXIMUM));
    // Two letters are missing here, so improve adds two counters that both stand at the bound; a
    // wrapped sum would be negative and lower the rating.
    EXPECT_GT(huge.improve("Stase", "Strasse", TeraEval::MAXIMUM), 0);
}

// ---------------------------------------------------------------------------
// TeraTransition

const TeraMap* letters() {
    // Compiled on the first call and kept for the whole run, so tests may hold the pointer freely.
    static TeraMap* map = [] {
        TeraMapConfig config(nullptr);
        config.set_tokens("a-z");
        return config.compile();
    }();
    return map;
}

int token(char c) {
    AceAttach arena;
    const char s[2] = {c, 0};
    // The token is copied out as an int before the arena goes.
    return static_cast<unsigned char>(letters()->map_string(s, 1, &arena)[0]);
}

// Takes the first n lines made up of a to z only, so names and words with an apostrophe are passed
// over. If the list cannot be opened the result is empty, which the caller has to check.
std::vector<std::string> dictionary_words(size_t n) {
    std::vector<std::string> words;
    std::ifstream in("/usr/share/dict/american-english");
    std::string line;
    while (std::getline(in, line) && words.size() < n) {
        bool lower = !line.empty();
        for (char c : line) lower = lower && c >= 'a' && c <= 'z';
        if (lower) words.push_back(line);
    }
    return words;
}

TEST(TeraTransitionLevels, ThresholdsAndTheFourthCount) {
    EXPECT_EQ(TeraTransition::threshold(0), 4u);
    EXPECT_EQ(TeraTransition::threshold(9), 20u);
    EXPECT_EQ(TeraTransition::threshold(10), 24u);
    EXPECT_EQ(TeraTransition::threshold(16), 68u);
    EXPECT_EQ(TeraTransition::threshold(109), 671088640u);
    TeraTransition t(letters(), 0);
    const int a = token('a'), b = token('b');
    for (int i = 1; i <= 4; i++) {
        // Read before the count is raised, so this sees counts 0 to 3, all below the first
        // threshold of 4.
        EXPECT_EQ(t.bigram_level(a, b), 0) << i;
        EXPECT_EQ(t.stat("ab"), 0);
        EXPECT_EQ(t.bigram_count(a, b), static_cast<uint32_t>(i));
    }
    // The fourth count has reached threshold(0) = 4, which lifts the level to 1.
    EXPECT_EQ(t.bigram_level(a, b), 1);
    EXPECT_EQ(t.penalty, 1);
    // Counts 5 to 8 each pass one more threshold, so four calls add four levels.
    for (int i = 0; i < 4; i++) t.stat("ab");
    EXPECT_EQ(t.bigram_level(a, b), 5);  // thresholds 5, 6, 7, 8
    // Unmapped characters cost the penalty each, plus the end transition.
    const int n = letters()->num_tokens;
    // The token number n, one past the last index, stands for unmapped characters and for the end,
    // hence the level of the pair (n, n).
    EXPECT_EQ(t.eval("123"), 3 * t.penalty + t.unigram_level(n) - t.bigram_level(n, n));
    // A lower value means a more familiar word: "ab" was counted eight times, "ba" not once.
    EXPECT_LT(t.eval("ab"), t.eval("ba"));
    TeraTransition empty(letters(), 1);
    EXPECT_EQ(empty.eval("abc"), 0);
}

// Rows of an odd number of entries still hold their counts on aligned
// addresses (the sanitized build stops at a misaligned access).
TEST(TeraTransitionLevels, RowsOfAnyTokenCount) {
    TeraMapConfig config(nullptr);
    config.set_tokens("a-c");
    TeraMap* map = config.compile();
    TeraTransition t(map, 1);
    // Deleted before the first count, so t may depend on the map only during construction.
    delete map;
    for (int i = 0; i < 8; i++) EXPECT_EQ(t.stat("abc"), 0);
    const int a = 1, b = 2;  // the tokens of "a" and "b"
    EXPECT_EQ(t.bigram_count(a, b), 8u);
    EXPECT_GT(t.trigram_level(a, b, 3), 0);
    EXPECT_LT(t.eval("abc"), t.eval("cba"));
}

class TeraTransitionStore : public AceTempDirTest {};

TEST_F(TeraTransitionStore, DumpLoadStreamAndMappedGiveTheSameRatings) {
    // More words than the 2000 that are counted below, so ratings are also compared for words the
    // tables never saw.
    const std::vector<std::string> words = dictionary_words(3000);
    ASSERT_GE(words.size(), 1000u) << "needs wamerican (/usr/share/dict/american-english)";
    for (int trigrams = 0; trigrams < 2; trigrams++) {
        std::string list;
        char line[300];
        for (size_t i = 0; i < 2000; i++) {
            // The line format that make reads here: a key of eight hex digits, a tab and the word.
            snprintf(line, sizeof line, "%08x\t%s\n", static_cast<unsigned>(i), words[i].c_str());
            list += line;
        }
        write_file(path("words.tera"), list);
        TeraTransition made(letters(), trigrams);
        EXPECT_EQ(made.make(path("words.tera").c_str()), 2000);
        EXPECT_EQ(made.count, trigrams ? 4000 : 2000);
        ASSERT_GE(made.dump(path("t.obj").c_str()), 0);
        // Built with no map and without trigrams, so equal ratings afterwards show that load
        // restores both from the file.
        TeraTransition streamed(nullptr, 0), mapped(nullptr, 0);
        ASSERT_EQ(streamed.load(path("t.obj").c_str(), ACE_LOAD_READ), 0);
        ASSERT_EQ(mapped.load(path("t.obj").c_str(), ACE_LOAD_MAP), 0);
        EXPECT_EQ(streamed.trigrams, trigrams);
        for (const std::string& w : words) {
            const int expected = made.eval(w.c_str());
            ASSERT_EQ(streamed.eval(w.c_str()), expected) << w;
            ASSERT_EQ(mapped.eval(w.c_str()), expected) << w;
        }
        // A mapped table refuses changes, while the streamed one can go on counting. These calls
        // stay behind the comparison loop, because a successful stat could change the ratings.
        EXPECT_EQ(mapped.stat("abc"), -1);
        EXPECT_EQ(mapped.make(path("words.tera").c_str()), -1);
        EXPECT_EQ(streamed.stat("abc"), 0);
    }
}

TEST_F(TeraTransitionStore, OtherMagicsAndTruncatedFilesAreRefused) {
    TeraTransition t(letters(), 1);
    t.stat("hello");
    ASSERT_GE(t.dump(path("t.obj").c_str()), 0);
    const std::string bytes = read_file(path("t.obj"));
    // Half of the file is cut off, and both load modes must notice it.
    write_file(path("cut.obj"), bytes.substr(0, bytes.size() / 2));
    TeraTransition cut(nullptr, 0);
    EXPECT_LT(cut.load(path("cut.obj").c_str(), ACE_LOAD_READ), 0);
    TeraTransition cutMapped(nullptr, 0);
    EXPECT_LT(cutMapped.load(path("cut.obj").c_str(), ACE_LOAD_MAP), 0);
    std::string other = bytes;
    other[5] ^= 0x10;  // the magic
    write_file(path("other.obj"), other);
    TeraTransition wrong(nullptr, 0);
    EXPECT_EQ(wrong.load(path("other.obj").c_str(), ACE_LOAD_READ), -1);
    // After a refused load the object can still be asked and rates as empty.
    EXPECT_EQ(wrong.eval("hello"), 0);
}

}  // namespace
