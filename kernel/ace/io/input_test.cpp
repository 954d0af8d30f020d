/*
 * Reads the same bytes by several routes and demands the same lines from each: from a text in
 * memory, from a file through small and large buffers, through AceFile and through awk. A route is
 * drained by read_all, which copies the lines with their numbers; texts drops the numbers where
 * the other side has none. The remaining tests pin down rewinding, warnings, opening, sizes and
 * reading in parts. Warnings are counted in defaults_.messages, so a test that checks two inputs
 * clears it in between.
 */
#include "ace/io/input.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "ace/core/test_support.h"
#include "ace/io/file.h"

namespace {

using CollectReporter = AceCollectReporter;

struct Line {
    std::string text;
    int64_t number;
    bool operator==(const Line& o) const { return text == o.text && number == o.number; }
};

// Every line of a reader, with its number.
std::vector<Line> read_all(AceInput& input) {
    // Drains the input, so a caller that wants the lines again must rewind first. Each line is
    // copied at once, because the pointer handed out is valid only until the next read.
    std::vector<Line> lines;
    char* line;
    int64_t number;
    int64_t n;
    // Only a negative length ends the loop: 0 is an empty line. Building the string from the
    // length keeps NUL characters that belong to the line.
    while ((n = input.read_line(&line, &number)) >= 0)
        lines.push_back({std::string(line, static_cast<size_t>(n)), number});
    EXPECT_EQ(input.read_line(&line, &number), -1);  // the end stays the end
    return lines;
}

std::vector<std::string> texts(const std::vector<Line>& lines) {
    std::vector<std::string> out;
    for (const Line& l : lines) out.push_back(l.text);
    return out;
}

class InputTest : public AceTempDirTest {
  protected:
    // Binary mode keeps CR and LF as given. The stream is closed on return, so the bytes are in
    // the file before the caller opens it. A second call with the same name replaces the earlier
    // content.
    std::string write_file(const std::string& bytes, const char* name = "input.txt") {
        std::string p = dir_ + "/" + name;
        std::ofstream out(p, std::ios::binary);
        out << bytes;
        return p;
    }
};

TEST_F(InputTest, SameLinesForEveryLineEndWithAndWithoutSkipping) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> lines;    // empty lines kept
        std::vector<std::string> skipped;  // empty lines skipped
    };
    const Case cases[] = {
        {"LF", "a\n\nb\n", {"a", "", "b"}, {"a", "b"}},
        {"CRLF", "a\r\n\r\nb\r\n", {"a", "", "b"}, {"a", "b"}},
        {"CR", "a\r\rb\r", {"a", "", "b"}, {"a", "b"}},
        {"no final line end", "a\nbc", {"a", "bc"}, {"a", "bc"}},
        {"leading empty lines", "\n\r\nx\n", {"", "", "x"}, {"x"}},
        {"only line ends", "\n\n", {"", ""}, {}},
        {"empty", "", {}, {}},
        {"mixed",
         "one\r\ntwo\nthree\rfour",
         {"one", "two", "three", "four"},
         {"one", "two", "three", "four"}},
    };
    for (const Case& c : cases) {
        for (int skip : {0, 1}) {
            const std::vector<std::string>& expected = skip ? c.skipped : c.lines;
            SCOPED_TRACE(std::string(c.name) + (skip ? " skipping" : ""));
            // A fresh copy for each round: the buffer input writes NUL over the line ends, and
            // c.text is still needed unchanged for the file.
            std::string text = c.text;
            AceBufferInput fromText(text.data(), skip);
            std::vector<Line> got = read_all(fromText);
            EXPECT_EQ(texts(got), expected);
            // Numbers count the lines handed out, not those in the text: skipping in "a\n\nb\n"
            // gives a number 0 and b number 1.
            for (size_t i = 0; i < got.size(); i++) EXPECT_EQ(got[i].number, static_cast<int64_t>(i));
            // A file input with a tiny buffer refills inside lines and line ends.
            const std::string p = write_file(c.text);
            // The mixed text has 19 bytes and so exceeds the 16 asked for; the larger size holds
            // it whole.
            for (int64_t size : {int64_t(16), ACE_INPUT_BUFFER}) {
                AceFileInput fromFile(p.c_str(), size, skip);
                EXPECT_EQ(read_all(fromFile), got) << size;
            }
        }
    }
}

TEST_F(InputTest, AgreesWithAwkAndWithAceFileLines) {
    // A missing awk fails the test instead of skipping it, so the comparison cannot drop out
    // unnoticed.
    if (std::system("command -v awk >/dev/null 2>&1") != 0)
        GTEST_FAIL() << "awk not present (scripts/bootstrap installs what the tests need)";
    // The fixed seed gives the same text on every run, so a failure can be repeated.
    std::mt19937 rng(5);
    const char* ends[] = {"\n", "\r\n", "\r"};
    std::string text;
    for (int i = 0; i < 300; i++) {
        int len = static_cast<int>(rng() % 6 == 0 ? 0 : rng() % 40);
        for (int k = 0; k < len; k++) text.push_back(static_cast<char>('a' + rng() % 26));
        // The 300 rounds can give fewer than 300 lines: when a line ends in CR and the next is
        // empty and ends in LF, the two ends meet as one CR LF.
        text += ends[rng() % 3];
    }
    const std::string p = write_file(text);
    // The record separator is a regular expression that takes CR LF as one end, and print puts a
    // plain LF behind each record. The path stands in single quotes for the shell, so it must not
    // contain one itself.
    std::string command = "awk 'BEGIN { RS = \"\\r\\n|\\r|\\n\" } { print }' '" + p + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<std::string> awkLines;
    // A line has at most 39 letters, so with its LF and the closing NUL it fits, and each fgets
    // returns one whole line.
    char buf[256];
    while (fgets(buf, sizeof buf, pipe)) {
        std::string s(buf);
        if (!s.empty() && s.back() == '\n') s.pop_back();
        awkLines.push_back(s);
    }
    pclose(pipe);
    // The bound lies below 300 to leave room for merged line ends, yet stops the test if awk
    // printed little or nothing.
    ASSERT_GT(awkLines.size(), 250u);

    // Lines of 32 to 39 letters do not fit the buffer size asked for, so reading has to go on
    // across refills.
    AceFileInput input(p.c_str(), 32, 0);
    EXPECT_EQ(texts(read_all(input)), awkLines);
    // AceFile reads the same lines from a stream and from a mapping.
    for (int mapped : {0, 1}) {
        AceFile file;
        ASSERT_EQ(mapped ? file.map(p.c_str()) : file.prep(p.c_str()), 0);
        AceAttach arena;
        std::vector<std::string> lines;
        char* line;
        while (file.get_line(&line, &arena) >= 0) lines.emplace_back(line);
        EXPECT_EQ(lines, awkLines) << mapped;
    }
}

TEST_F(InputTest, LongLinesComeBackWhole) {
    std::string longLine(10000, 'x');
    // Every seventh character is changed to a letter that depends on its position (index 7 gets h,
    // index 14 gets o), so a piece lost, repeated or moved while the buffer grows shows up in the
    // comparison.
    for (size_t i = 0; i < longLine.size(); i += 7) longLine[i] = static_cast<char>('a' + i % 26);
    const std::string p = write_file("short\n" + longLine + "\r\nend");
    AceFileInput input(p.c_str(), 16, 0);
    EXPECT_EQ(texts(read_all(input)), (std::vector<std::string>{"short", longLine, "end"}));
    // The offset counts the line ends too: 6 bytes for "short" and its LF, 10000 for the long
    // line, 2 for CR LF and 3 for "end" make 10011, the size of the file.
    EXPECT_EQ(input.get_offset(), static_cast<int64_t>(6 + longLine.size() + 2 + 3));

    // Beyond the limit the input refuses with a clear exception.
    AceFileInput limited(p.c_str(), 16, 0);
    // The limit is a plain field read while lines are fetched, so it can be set after opening.
    // "short" passes with 5 characters; the next line, with 10000, exceeds 1000.
    limited.maxLineLength = 1000;
    char* line;
    int64_t number;
    EXPECT_EQ(limited.get_line(&line, &number), 5);
    try {
        limited.get_line(&line, &number);
        ADD_FAILURE() << "no exception";
    } catch (const AceException& e) {
        EXPECT_STREQ(e.condition, "Line too long");
    }
}

TEST_F(InputTest, RewindGivesTheSameLinesAgain) {
    // Holds all three line ends and two empty lines: seven lines when they are kept, five when
    // they are skipped.
    const std::string original = "a\r\nb\r\rc\n\nd\re";
    for (int skip : {0, 1}) {
        std::string text = original;
        AceBufferInput input(text.data(), skip);
        std::vector<Line> first = read_all(input);
        ASSERT_EQ(input.rewind(), 0);
        // Must be compared before the next read_all, which overwrites the line ends again.
        EXPECT_EQ(text, original);  // the line ends are restored byte for byte
        EXPECT_EQ(read_all(input), first);
        const std::string p = write_file(original);
        AceFileInput file(p.c_str(), 16, skip);
        EXPECT_EQ(read_all(file), first);
        ASSERT_EQ(file.rewind(), 0);
        EXPECT_EQ(read_all(file), first);
    }
    // AceReader::rewind returns -1 by default, so a 0 through the base pointer shows that the
    // override is reached.
    AceReader* reader = nullptr;
    std::string text = "x";
    AceBufferInput input(text.data(), 0);
    reader = &input;
    EXPECT_EQ(reader->rewind(), 0);
}

TEST_F(InputTest, WarningsAboutLineEndsAndNulCharacters) {
    std::string text = "a\rb\r\nc";
    AceBufferInput input(text.data(), 0);
    EXPECT_EQ(texts(read_all(input)), (std::vector<std::string>{"a", "b", "c"}));
    // Only the lone CR after a is reported; the CR LF after b is a regular line end.
    ASSERT_EQ(defaults_.messages.size(), 1u);
    EXPECT_EQ(defaults_.messages[0], "Incorrect EOL in line 0: Read \\r but not \\n");
    defaults_.messages.clear();

    std::string withNuls("ab\0c\nd", 6);
    for (int i = 0; i < 105; i++) withNuls += std::string("\0\n", 2);
    const std::string p = write_file(withNuls, "nul.txt");
    AceFileInput file(p.c_str(), 64, 0);
    char* line;
    int64_t number;
    EXPECT_EQ(file.get_line(&line, &number), 4);  // the NUL stays part of the line
    EXPECT_EQ(std::string(line, 4), std::string("ab\0c", 4));
    ASSERT_EQ(defaults_.messages.size(), 1u);
    EXPECT_EQ(defaults_.messages[0], "Null character in file '" + p + "', line 0!");
    while (file.get_line(&line, &number) >= 0) {
    }
    // The file has 106 NUL characters, one in the first line and 105 added. They yield 101
    // messages, the last of which announces that no more will follow.
    EXPECT_EQ(defaults_.messages.size(), 101u);
    EXPECT_EQ(defaults_.messages.back(), "Null character in file! Skipping further warnings.");
}

TEST_F(InputTest, OpeningAndSizes) {
    try {
        AceFileInput missing((dir_ + "/missing.txt").c_str(), 0, 0);
        ADD_FAILURE() << "no exception";
    } catch (const AceException& e) {
        EXPECT_STREQ(e.condition, "File not found");
        EXPECT_EQ(std::string(e.detail), dir_ + "/missing.txt");
    }
    AceFileInput later;
    char* line;
    int64_t number;
    EXPECT_EQ(later.get_line(&line, &number), -1);
    // An empty file opens without an exception, but 0 tells that no bytes could be read. The next
    // open on the same object replaces this file.
    EXPECT_EQ(later.open(write_file("", "empty.txt").c_str(), 0, 0), 0);
    EXPECT_EQ(later.open(write_file(std::string(3000, 'x'), "big.txt").c_str(), 0, 0), 1);
    EXPECT_EQ(later.get_size(), 3000);
    // 3000 / 1024 is 2.9, rounded down to 2.
    EXPECT_EQ(later.get_size_kb(), 2);
    EXPECT_EQ(later.get_line(&line, &number), 3000);
    // A stream given by the caller is read (and closed by the input).
    FILE* s = std::fopen(write_file("p\nq\n", "given.txt").c_str(), "rb");
    // With a stream given the path may be null. The input closes the stream, so the test must not
    // close s itself.
    AceFileInput given(nullptr, 0, 0, s);
    EXPECT_EQ(texts(read_all(given)), (std::vector<std::string>{"p", "q"}));
    std::string text = "abc";
    AceBufferInput buffer(text.data(), 0);
    EXPECT_EQ(buffer.get_size(), 0);
    EXPECT_EQ(buffer.seek_part(0, 2), -1);  // an in-memory text is not split
}

TEST_F(InputTest, ReadingInPartsCoversEveryLineOnce) {
    struct Case {
        const char* name;
        std::string text;
    };
    // Ten lines of 6 bytes make 60. Three equal parts would be cut at 20 and 40, both inside a
    // line, so the cuts have to move to line starts.
    std::string ten;
    for (int i = 0; i < 10; i++) ten += "line" + std::to_string(i) + "\n";
    std::mt19937 rng(3);
    std::string random;
    const char* ends[] = {"\n", "\r\n", "\r", "\n\n", "\r\n\r\n"};
    for (int i = 0; i < 200; i++)
        random += "r" + std::to_string(i) + std::string(rng() % 30, 'x') + ends[rng() % 5];
    const Case cases[] = {{"ten lines", ten}, {"random ends", random}, {"two lines", "a\nb"}, {"empty", ""}};
    for (const Case& c : cases) {
        const std::string p = write_file(c.text);
        for (int skip : {0, 1}) {
            AceFileInput whole(p.c_str(), 32, skip);
            const std::vector<std::string> expected = texts(read_all(whole));
            // 40 parts are more than some texts have bytes: "a\nb" has 3. Many parts are then
            // empty and must add no line.
            for (int parts : {1, 2, 3, 5, 40}) {
                SCOPED_TRACE(std::string(c.name) + " parts " + std::to_string(parts) + " skip " +
                             std::to_string(skip));
                std::vector<std::string> got;
                int64_t previousEnd = 0;
                for (int part = 0; part < parts; part++) {
                    // Each part gets an input of its own, as separate readers of one file would
                    // have.
                    AceFileInput input(p.c_str(), 32, skip);
                    int64_t end = input.seek_part(part, parts);
                    ASSERT_GE(end, 0);
                    // A part may not start before the end of the one before it, or lines would be
                    // read twice.
                    EXPECT_GE(input.get_offset(), previousEnd);
                    char* line;
                    int64_t number;
                    int64_t n;
                    // The offset is tested before each read: a line that starts below the end
                    // belongs to this part and is read whole.
                    while (input.get_offset() < end && (n = input.get_line(&line, &number)) >= 0) {
                        got.emplace_back(line, static_cast<size_t>(n));
                    }
                    previousEnd = end;
                }
                // The last part has to reach the end of the file, or the tail would belong to no
                // part.
                EXPECT_EQ(previousEnd, static_cast<int64_t>(c.text.size()));
                EXPECT_EQ(got, expected);
            }
        }
    }
}

}  // namespace
