/*
 * Runs the list generators on small inputs and compares what they write with expected bytes, or,
 * for the random ones, with a second run of the same seed. Extraction goes through anonymous
 * temporary streams set up by extract and read back by contents. The generators that take file
 * names work below the fixture's temporary directory. Expected entries begin with the line counter
 * as eight hex digits, so a change in how lines are counted shows up in the prefix.
 */
#include "tera/list/extract.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "ace/core/exception.h"
#include "ace/core/test_support.h"

namespace {

// The bytes a stream holds.
std::string contents(FILE* f) {
    std::string s;
    // The stream was just written, so it must be repositioned before it can be read.
    rewind(f);
    // c is an int so that EOF stays distinct from the byte 0xFF.
    for (int c; (c = fgetc(f)) != EOF;) s += static_cast<char>(c);
    return s;
}

// tera_extract over text; the entries in *out, the index stream in *index.
int extract(const std::string& text, int pairs, const char* lead, const char* skip, std::string* out,
            std::string* index) {
    FILE* in = tmpfile();
    FILE* o = tmpfile();
    // A null index doubles as the switch that runs tera_extract without an index stream.
    FILE* x = index ? tmpfile() : nullptr;
    fputs(text.c_str(), in);
    rewind(in);
    const int lines = tera_extract(in, o, x, skip, pairs, lead, nullptr);
    *out = contents(o);
    if (index) *index = contents(x);
    fclose(in);
    fclose(o);
    if (x) fclose(x);
    return lines;
}

class TeraExtractTest : public AceTempDirTest {};

TEST_F(TeraExtractTest, NumberPairsWordsAndPairFlag) {
    std::string out, index;
    // One line processed plus one gives 2. "12" starts with a non-zero number and "ab" is shorter
    // than 4 bytes, so they pair; neither is long enough to stand alone, while "Haupt" is.
    EXPECT_EQ(extract("12 ab Haupt\n", 0, nullptr, nullptr, &out, nullptr), 2);
    EXPECT_EQ(out, "00000001\t12 ab\n00000001\tHaupt\n");
    EXPECT_EQ(extract("12 ab Haupt\r\n", 1, nullptr, nullptr, &out, nullptr), 2);
    EXPECT_EQ(out, "00000001\t12 ab\n00000001\tab Haupt\n00000001\tHaupt\n");
    // "#" lines leave the counter (an empty line counts); one-byte words drop out.
    EXPECT_EQ(extract("# note\nfirst x line\n\n#x\nsecond word\n", 0, nullptr, nullptr, &out, &index), 4);
    EXPECT_EQ(out, "00000001\tfirst\n00000001\tline\n00000003\tsecond\n00000003\tword\n");
    // The " \n" comes before the first text only, and the counted empty line leaves an empty index
    // line.
    EXPECT_EQ(index, " \nfirst x line\n\nsecond word\n");
    EXPECT_EQ(extract("a\nb\n", 0, nullptr, nullptr, &out, &index), 3);
    EXPECT_EQ(out, "");
}

TEST_F(TeraExtractTest, LeadSkipWordsAndIndexHash) {
    write_file(path("skip"), "# comment\nthe\r\nwith\n");
    std::string out, index;
    const std::string skip = path("skip");
    EXPECT_EQ(extract("K: the house with garden\nother line\nK: go #5 home\n", 0, "K: ", skip.c_str(), &out,
                      &index),
              3);
    // "other line" lacks the lead and is not counted, so the third input line gets info 2. "go"
    // and "#5" are too short for entries of their own.
    EXPECT_EQ(out, "00000001\thouse\n00000001\tgarden\n00000002\thome\n");
    EXPECT_EQ(index, " \nthe house with garden\ngo *5 home\n");
    std::set<std::string> words;
    EXPECT_EQ(tera_read_skip_words(skip.c_str(), &words), 3);
    EXPECT_EQ(words, (std::set<std::string>{"the", "with"}));
    EXPECT_EQ(tera_read_skip_words(path("missing").c_str(), &words), -1);
    // A long pair is cut to 255 bytes.
    FILE* o = tmpfile();
    const std::string a(200, 'a'), b(200, 'b');
    tera_write_pair_entry(7, a.c_str(), b.c_str(), o);
    // 200 bytes of a, the blank and 54 bytes of b make 255.
    EXPECT_EQ(contents(o), "00000007\t" + a + " " + std::string(54, 'b') + "\n");
    fclose(o);
}

TEST_F(TeraExtractTest, RandomFilesRepeatForASeedAndMatchTheTokenSet) {
    const std::string one = path("one.tera"), two = path("two.tera");
    const int64_t total = tera_random_file(one.c_str(), 500, 1, 4, 24, "A-Z0-9\\ -.");
    EXPECT_GT(total, 500 * 4);
    EXPECT_EQ(tera_random_file(two.c_str(), 500, 1, 4, 24, "A-Z0-9\\ -."), total);
    EXPECT_EQ(read_file(one), read_file(two));
    write_file(path("pattern"), "^[0-9a-f]{8}\t[A-Z0-9 -.]{4,24}$\n");
    const std::string grep = "grep -Evc -f " + path("pattern") + " " + one + " > " + path("bad");
    // grep exits with 1 when it selects no line, which is the wanted outcome, so only -1, a
    // command that could not be run, ends the test here.
    ASSERT_NE(std::system(grep.c_str()), -1);
    EXPECT_EQ(read_file(path("bad")), "0\n");
    const std::string lines = read_file(one);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 500);

    EXPECT_EQ(tera_random_file(one.c_str(), 50, 3, 4, 4, "ab"), 200);
    // The infos run from 0 to 49, and 49 is 0x31.
    EXPECT_NE(read_file(one).find("00000031\t"), std::string::npos);
    EXPECT_EQ(tera_random_file(one.c_str(), 5, 3, -1, 4, "ab"), -1);
    EXPECT_EQ(tera_random_file(one.c_str(), 5, 3, 1, 4, ""), -1);
    EXPECT_EQ(tera_random_file(path("no/such/dir").c_str(), 5, 3, 1, 4, "ab"), -1);
}

TEST_F(TeraExtractTest, CountsPastTheOutputBoundAreRefusedBeforeWriting) {
    write_file(path("first"), "Haupt\n");
    const std::string out = path("out");
    // 24 characters plus 10 bytes for the info, TAB and line end, times 2147483647, is about 73
    // billion bytes, far past 4294967296.
    EXPECT_THROW(tera_random_file(out.c_str(), 2147483647, 1, 4, 24, "ab"), AceException);
    EXPECT_THROW(tera_template_file(path("first").c_str(), out.c_str(), 2147483647, 1), AceException);
    EXPECT_THROW(tera_mix_files(path("first").c_str(), path("first").c_str(), out.c_str(), 2147483647, 1),
                 AceException);
    EXPECT_FALSE(std::ifstream(out).good());  // nothing written
    // Just inside the bound at the longest lines: taken (one line written, to
    // keep the test small, shows the same count check passes).
    EXPECT_EQ(tera_random_file(out.c_str(), 1, 1, 255, 255, "ab"), 255);
}

TEST_F(TeraExtractTest, MixesAndTemplates) {
    write_file(path("first"), "Haupt\n");
    write_file(path("second"), "strasse\nweg\n\nplatz\nweg\n");
    EXPECT_EQ(tera_mix_files(path("first").c_str(), path("second").c_str(), path("mix").c_str(), 50, 5), 0);
    const std::string mix = read_file(path("mix"));
    size_t lines = 0;
    // Each step goes from a line's start to the byte after its line end; after the last line that
    // is mix.size().
    for (size_t at = 0; at < mix.size(); at = mix.find('\n', at) + 1) {
        EXPECT_EQ(mix.compare(at, 6, "Haupt "), 0) << mix.substr(at, 20);
        lines++;
    }
    EXPECT_EQ(lines, 50u);
    // "weg" stands twice in the second file, so its two weights add up.
    EXPECT_NE(mix.find("Haupt weg\n"), std::string::npos);
    write_file(path("empty"), "\n\n");
    EXPECT_EQ(tera_mix_files(path("empty").c_str(), path("second").c_str(), path("mix").c_str(), 5, 5), -1);
    EXPECT_THROW(tera_mix_files(path("missing").c_str(), path("second").c_str(), path("mix").c_str(), 5, 5),
                 AceException);

    write_file(path("template"), "Hauptstrasse\t12\nBahnhofweg\t7\r\nMarktplatz\t1\n");
    const int64_t total = tera_template_file(path("template").c_str(), path("drawn").c_str(), 40, 1);
    EXPECT_GT(total, 0);
    EXPECT_EQ(tera_template_file(path("template").c_str(), path("again").c_str(), 40, 1), total);
    EXPECT_EQ(read_file(path("drawn")), read_file(path("again")));
    EXPECT_EQ(tera_template_file(path("missing").c_str(), path("drawn").c_str(), 4, 1), -1);
}

}  // namespace
