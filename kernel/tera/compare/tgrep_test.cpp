/*
 * Runs tgrep over small texts, from a file and from a stream, and reads its printed output back to
 * check prefixes, text and markers. tera_edit_align is checked against a table of worked cases, a
 * folding byte map and refused input, and then against reference distances for a large set of word
 * pairs. The alignment strings come from malloc, so each test that asks for one frees it.
 */
#include "tera/compare/tgrep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ace/core/platform.h"
#include "ace/core/test_support.h"
#include "tera/compare/levenshtein_test_support.h"

namespace {

// What tgrep prints for the lines of text, read from a file or a stream.
std::string grep_output(const char* pattern, const std::string& text, int minimum, int transpose,
                        bool from_stream, int* found, const std::string& dir) {
    FILE* out = tmpfile();
    // Each call in a test uses the same name and overwrites the text of the call before.
    std::string path = dir + "/fixture.txt";
    FILE* in = nullptr;
    if (from_stream) {
        in = tmpfile();
        fputs(text.c_str(), in);
        // Writing left the position at the end; without going back tgrep would read no lines.
        rewind(in);
        *found = tgrep(pattern, nullptr, minimum, transpose, out, in);
        // tgrep leaves a stream it was given open, so it is closed here.
        fclose(in);
    } else {
        FILE* f = fopen(path.c_str(), "wb");
        fputs(text.c_str(), f);
        // Closed before tgrep opens the path, so that the buffered text has reached the file.
        fclose(f);
        *found = tgrep(pattern, path.c_str(), minimum, transpose, out);
    }
    std::string s;
    rewind(out);
    for (int c; (c = fgetc(out)) != EOF;) s += static_cast<char>(c);
    fclose(out);
    return s;
}

class TeraTgrepTest : public AceTempDirTest {};

// Lines of the output.
std::vector<std::string> split_lines(const std::string& s) {
    // Text after the last line end is dropped: "a\nb" gives only "a". The output of tgrep ends
    // each row with a line end, so nothing of it is lost.
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t nl; (nl = s.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(s.substr(at, nl - at));
    return lines;
}

TEST_F(TeraTgrepTest, PrintsOccurrencesAndMarkersFromFilesAndStreams) {
    const std::string text = "nothing here\nthe Hauptstrasse 12\nHaupt\n\tHauptstrasse tab\n";
    // Both ways of reading must print the same apart from the name, which is a fixed text for a
    // stream.
    for (int stream = 0; stream < 2; stream++) {
        int found = 0;
        const std::string out = grep_output("Hauptstrasse", text, 2, 0, stream, &found, dir_);
        const std::string name = stream ? "(standard input)" : dir_ + "/fixture.txt";
        ASSERT_GT(found, 0);
        const std::vector<std::string> lines = split_lines(out);
        // Each occurrence prints two rows, the text and the markers, so the even indexes hold the
        // text rows.
        ASSERT_EQ(lines.size(), 2u * found);
        // The first occurrence: line 2, its text, then the markers under it.
        const std::string prefix = name + ":2:";
        ASSERT_EQ(lines[0].rfind(prefix, 0), 0u) << lines[0];
        int line = 0, position = 0, count = 0;
        // The scan starts behind the name, so a colon in the temporary path cannot upset it.
        ASSERT_EQ(sscanf(lines[0].c_str() + name.size(), ":%d:%d:%d:", &line, &position, &count), 3);
        EXPECT_EQ(line, 2);
        // The match covers characters 5 to 16 of the line, and the position printed lies after it.
        EXPECT_GE(position, 16);
        EXPECT_GE(count, 2);
        EXPECT_NE(lines[0].find(":the Hauptstrasse 12"), std::string::npos);
        const std::string marks = lines[1].substr(lines[1].rfind(':') + 1);
        // Four 'x' for "the ", twelve '=' for the word and three 'x' for " 12": 19 markers in all,
        // as many as the line has characters. That is the 19 cut off below to compare the two
        // prefixes.
        EXPECT_EQ(marks, "xxxx============xxx");
        EXPECT_EQ(lines[1].substr(0, lines[1].size() - marks.size()),
                  lines[0].substr(0, lines[0].size() - 19));
        bool sawTab = false;
        for (const std::string& l : lines) {
            EXPECT_EQ(l.find("nothing"), std::string::npos);
            EXPECT_EQ(l.find(":Haupt\n"), std::string::npos);
            sawTab = sawTab || l.rfind(name + ":4:", 0) == 0;
        }
        EXPECT_TRUE(sawTab);
    }
    int found = 0;
    // The word ends the line here, so it is found only because tgrep reads the line end as one
    // more character.
    EXPECT_EQ(grep_output("Hauptstrasse", "Hauptstrasse\n", 2, 1, false, &found, dir_).empty(), false);
    FILE* out = tmpfile();
    EXPECT_EQ(tgrep("Hauptstrasse", path("missing").c_str(), 2, 0, out), 0);
    // Nothing may have been printed when the file cannot be opened.
    EXPECT_EQ(ftell(out), 0);
    // The same missing file with 64 and with 63 positions: the first is refused for its length
    // before any file is opened, the second passes the check and gives 0 for the file.
    EXPECT_EQ(tgrep(std::string(64, 'a').c_str(), path("missing").c_str(), 2, 0, out), -1);
    EXPECT_EQ(tgrep(std::string(63, 'a').c_str(), path("missing").c_str(), 2, 0, out), 0);
    // With no path and no stream tgrep would read stdin; the empty pattern is refused before that,
    // so the test does not wait for input.
    EXPECT_EQ(tgrep("", nullptr, 2, 0, out), -1);
    fclose(out);
}

TEST(TeraEditAlign, SelfAlignmentClassesAndFreeEnds) {
    // start and end count positions, not bytes: "M[ae]ier" has eight bytes but ends at 5. With a
    // free start or end the score is measured against the pattern alone, so "strasse" reaches its
    // full 7 inside a longer text.
    struct Case {
        const char* pattern;
        const char* text;
        int options;
        int score;
        const char* alignment;
        int start, end;
    } cases[] = {
        {"Hauptstrasse", "Hauptstrasse", 0, 12, "============", 0, 12},
        {"Ma[iy]er", "Mayer", 0, 5, "=====", 0, 5},
        {"M?yer", "Maier", 0, 4, "==o==", 0, 5},
        {"Mayer", "M[ae]ier", 0, 4, "==o==", 0, 5},
        {"strasse", "Hauptstrasse 12", TERA_ALIGN_FREE_START | TERA_ALIGN_FREE_END, 7, "=======", 5, 12},
        {"strasse", "Hauptstrasse", TERA_ALIGN_FREE_START, 7, "=======", 5, 12},
        {"Haupt", "Hauptstrasse", TERA_ALIGN_FREE_END, 5, "=====", 0, 5},
        {"ab", "ba", TERA_ALIGN_TRANSPOSE, 1, "<>", 0, 2},
        {"ab", "ba", 0, 0, "oo", 0, 2},
        {"abc", "abxc", 0, 3, "==x=", 0, 4},
        {"abxc", "abc", 0, 3, "==+=", 0, 3},
        {"", "abc", 0, 0, "xxx", 0, 3},
    };
    for (const Case& c : cases) {
        char* alignment = nullptr;
        // Preset to a value that no successful call gives, so a start or end left unwritten shows
        // up.
        int start = -1, end = -1;
        EXPECT_EQ(tera_edit_align(c.pattern, c.text, nullptr, c.options, &alignment, &start, &end), c.score)
            << c.pattern << " / " << c.text;
        ASSERT_NE(alignment, nullptr);
        EXPECT_STREQ(alignment, c.alignment) << c.pattern << " / " << c.text;
        EXPECT_EQ(start, c.start) << c.pattern;
        EXPECT_EQ(end, c.end) << c.pattern;
        free(alignment);
    }
    unsigned char fold[256];
    for (int i = 0; i < 256; i++) fold[i] = static_cast<unsigned char>(i >= 'A' && i <= 'Z' ? i + 32 : i);
    // A character mapped to 0 matches nothing, not even itself. That is why the two '#' below
    // count as replaced and the score is 4 - 1 = 3.
    fold[static_cast<unsigned char>('#')] = 0;
    char* alignment = nullptr;
    EXPECT_EQ(tera_edit_align("ABC#", "abc#", fold, 0, &alignment, nullptr, nullptr), 3);
    EXPECT_STREQ(alignment, "===o");
    free(alignment);
    EXPECT_EQ(tera_edit_align("a[bc", "abc", nullptr, 0, nullptr, nullptr, nullptr), -1);
    // A table larger than the machine's memory is refused, not asked for.
    const std::string huge(size_t(std::sqrt(double(vesk_physical_memory()) / 4)) + 2, 'a');
    // With 16 GiB of memory the string has 65538 characters: small in itself, but a table of 65539
    // by 65539 four-byte entries is just over 16 GiB.
    EXPECT_EQ(tera_edit_align(huge.c_str(), huge.c_str(), nullptr, 0, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(tera_edit_align("abc", "a[bc", nullptr, 0, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(tera_edit_align(nullptr, "abc", nullptr, 0, nullptr, nullptr, nullptr), -1);
}

TEST(TeraEditAlign, ScoreGivesTheReferenceDistance) {
    std::vector<std::pair<std::string, std::string>> pairs;
    // Words with '[' or '?' are left out, because tera_edit_align reads these as a class and a
    // wildcard and not as characters.
    for (const auto& p : tera_test::word_pairs(3000))
        if (p.first.find_first_of("[?") == std::string::npos &&
            p.second.find_first_of("[?") == std::string::npos)
            pairs.push_back(p);
    // Without enough pairs the comparison below would pass while proving little.
    ASSERT_GT(pairs.size(), 2500u) << "needs data/misspellings/codespell-2000.tsv and wamerican";
    const std::vector<int> expected = tera_test::reference_distances(pairs);
    ASSERT_EQ(expected.size(), pairs.size());
    int wrong = 0;
    for (size_t i = 0; i < pairs.size(); i++) {
        const std::string& a = pairs[i].first;
        const std::string& b = pairs[i].second;
        char* alignment = nullptr;
        const int score = tera_edit_align(a.c_str(), b.c_str(), nullptr, 0, &alignment, nullptr, nullptr);
        // Without free ends the score is the longer length minus the distance, so this recovers
        // the distance. A refusal, -1, comes out as one more than the longer length, which no edit
        // distance reaches, so it counts as wrong too.
        const int distance = static_cast<int>(std::max(a.size(), b.size())) - score;
        // All wrong pairs are counted, but only the first five are printed.
        if (distance != expected[i] && wrong++ < 5) ADD_FAILURE() << a << " / " << b << ": " << distance;
        free(alignment);
    }
    EXPECT_EQ(wrong, 0);
}

}  // namespace
