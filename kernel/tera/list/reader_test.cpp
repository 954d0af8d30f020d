/*
 * Checks the tera list readers and the functions that parse and write their lines, mostly by
 * feeding short texts through a reader and comparing every string, info and location that comes
 * out. The usual path runs from an in-memory buffer, a temporary stream or a file in a test
 * directory into a reader, then through drain, which collects the entries into a vector. Several
 * tests rewind and drain again, because a second pass has to give the same infos as the first.
 * Readers that wrap another reader or share an input also share its position, so the order of
 * drains and rewinds within a test matters.
 */
#include "tera/list/reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "ace/container/big_tree.h"
#include "ace/core/exception.h"
#include "ace/core/test_support.h"
#include "ace/io/input.h"
#include "tera/text/map.h"
#include "tera/transform/transform.h"

namespace {

// Owns a copy of the string, so an entry stays comparable after the reader has moved on and reused
// its buffer.
struct Entry {
    std::string string;
    unsigned info;
    int64_t location;
};

// Stops at the first result that is not positive, so an end (0) and an error (negative) look alike
// here; tests that care about the difference call next themselves. A null string is recorded as
// "<null>" to keep it distinct from an empty one.
std::vector<Entry> drain(TeraReader* reader) {
    std::vector<Entry> out;
    char* s;
    unsigned info;
    int64_t location;
    while (reader->next(&s, &info, &location) > 0) out.push_back({s ? s : "<null>", info, location});
    return out;
}

// The rewind is needed because writing leaves the position at the end, where a reader would find
// nothing. An empty text gives a stream that is at its end from the start.
FILE* stream_of(const std::string& text) {
    FILE* f = tmpfile();
    fwrite(text.data(), 1, text.size(), f);
    rewind(f);
    return f;
}

TEST(TeraReaderTest, ReadFormOfTextLists) {
    // Empty lines are skipped by the input and not counted as locations.
    std::string text =
        "abc\n"            // 0: no TAB, info 0 -> location 0
        "0000002a\tabc\n"  // 1: 42
        "1\ta\tb\n"        // 2: further TABs belong to the string
        "\n\n"
        "zz\tx\n"         // 3: no digits -> 0 -> location
        "ffffffff\tx\n"   // 4: all ones -> location
        "00000000\tx\n"   // 5: 0 -> location
        "100000001\ty\n"  // 6: above 32 bits saturates (not 1) -> location
        "0x2b\tq\n"       // 7: the C library's prefix
        "  +7\tw\n"       // 8: blanks and a sign
        "-1\tm\n"         // 9: minus one is all ones -> location
        "plain\r\n"       // 10: a plain line taking its index
        "fffffffe\t\n";   // 11: empty string
    AceBufferInput input(text.data(), 1);
    TeraStandardReader reader(&input, 16);
    std::vector<Entry> got = drain(&reader);
    // Infos parsed as 0 or as all ones are replaced by the location. "100000001" first saturates
    // to ffffffff and so ends up as 6, while "fffffffe" is one below the limit and is kept.
    std::vector<std::tuple<std::string, unsigned, int64_t>> want = {
        {"abc", 0, 0}, {"abc", 42, 1}, {"a\tb", 1, 2}, {"x", 3, 3}, {"x", 4, 4},       {"x", 5, 5},
        {"y", 6, 6},   {"q", 43, 7},   {"w", 7, 8},    {"m", 9, 9}, {"plain", 10, 10}, {"", 0xfffffffe, 11}};
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].string, std::get<0>(want[i])) << i;
        EXPECT_EQ(got[i].info, std::get<1>(want[i])) << i;
        EXPECT_EQ(got[i].location, std::get<2>(want[i])) << i;
    }
    // Twelve entries were read, yet the size is 11: the reader reports the last location, not a
    // count.
    EXPECT_EQ(reader.size(), 11);
    ASSERT_EQ(reader.rewind(), 0);
    std::vector<Entry> again = drain(&reader);
    ASSERT_EQ(again.size(), want.size());
    EXPECT_EQ(again[1].info, 42u);
    // The line without digits takes its location as info, so 3 here shows that the rewind
    // restarted the locations; a count running on from 12 would give 15.
    EXPECT_EQ(again[3].info, 3u);
}

TEST(TeraReaderTest, SplitAndParse) {
    char line[] = "1f\tx\ty";
    // Starts at a value neither split produces, so a call that failed to set info would show.
    unsigned info = 7;
    EXPECT_STREQ(tera_split(line, &info, 16), "x\ty");
    EXPECT_EQ(info, 0x1fu);
    char plain[] = "no tab";
    EXPECT_STREQ(tera_split(plain, &info, 16), "no tab");
    // The 0x1f of the previous split is overwritten with 0. The split does not put a location in
    // its place; that happens in the reader.
    EXPECT_EQ(info, 0u);
    EXPECT_EQ(tera_parse_unsigned("ffffffff", 16), 0xffffffffu);
    EXPECT_EQ(tera_parse_unsigned("fffffffff", 16), 0xffffffffu);
    EXPECT_EQ(tera_parse_unsigned("123456789012345678901234567890", 10), 0xffffffffu);
    // A minus sign wraps within 32 bits: 2^32 - 2 is fffffffe. Values too large saturate instead,
    // as the checks above show.
    EXPECT_EQ(tera_parse_unsigned("-2", 16), 0xfffffffeu);
    EXPECT_EQ(tera_parse_unsigned("42", 10), 42u);
    EXPECT_EQ(tera_parse_unsigned("", 16), 0u);
    // A list line's head of eight digits and a TAB (the short road) and
    // its near misses (the general one).
    EXPECT_EQ(tera_parse_unsigned("00a0Ff19\tx", 16), 0x00a0ff19u);
    EXPECT_EQ(tera_parse_unsigned("ffffffff\t", 16), 0xffffffffu);
    // Parsing stops at the first character that is not a digit of the base, so "0000004g" gives 4
    // although a TAB follows its eighth character.
    EXPECT_EQ(tera_parse_unsigned("0000004g\tx", 16), 4u);
    EXPECT_EQ(tera_parse_unsigned("1234567\tx", 16), 0x1234567u);
    // Nine digits make 0x123456789, which exceeds 32 bits and saturates; taking only the first
    // eight would give 0x12345678.
    EXPECT_EQ(tera_parse_unsigned("123456789\tx", 16), 0xffffffffu);
    EXPECT_EQ(tera_parse_unsigned("0x00001f\t", 16), 0x1fu);
    EXPECT_EQ(tera_parse_unsigned(" 0000001f\t", 16), 0x1fu);
    // In base 10 the f ends the number after "0000001", giving 1 where base 16 gives 31.
    EXPECT_EQ(tera_parse_unsigned("0000001f\t", 10), 1u);
}

class TeraReaderFileTest : public AceTempDirTest {};

TEST_F(TeraReaderFileTest, WriteEntriesAndReadThemBack) {
    char buffer[32];
    // The filler makes a stray write visible: the calls that return 0 must leave the first byte as
    // 'z'.
    memset(buffer, 'z', sizeof buffer);
    EXPECT_EQ(tera_entry(buffer, sizeof buffer, 5, ""), 0);
    EXPECT_EQ(tera_entry(buffer, sizeof buffer, 5, nullptr), 0);
    EXPECT_EQ(buffer[0], 'z');
    // The entry needs 8 digits, a TAB, 3 characters and the closing 0 byte, 13 in all, so 8 bytes
    // cannot hold it.
    EXPECT_EQ(tera_entry(buffer, 8, 5, "abc"), 0);  // too small: untouched
    EXPECT_EQ(buffer[0], 'z');
    // The result counts 8 + 1 + 3 characters and leaves out the closing 0 byte. tera_write_entry
    // below returns 13 for the same entry because it adds a newline.
    EXPECT_EQ(tera_entry(buffer, sizeof buffer, 0x2a, "abc"), 12);
    EXPECT_STREQ(buffer, "0000002a\tabc");

    std::string p = path("list.tera");
    FILE* f = fopen(p.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(tera_write_entry(f, 0x2a, "abc"), 13);
    // An entry with an empty string writes nothing at all, not even its info; the file contents
    // compared below have no line for it.
    EXPECT_EQ(tera_write_entry(f, 9, ""), 0);
    EXPECT_EQ(tera_write_entry(f, 0xdeadbeef, "x y\tz"), 15);
    // Lines longer than the writer's own line buffer, and at its edge.
    const std::string edge(246, 'e'), longer(247, 'l'), longest(5000, 'm');
    // Each line is 10 bytes longer than its string (8 digits, TAB, newline), so 246 characters
    // make 256 bytes and 247 make 257.
    EXPECT_EQ(tera_write_entry(f, 0x10, edge.c_str()), 256);
    EXPECT_EQ(tera_write_entry(f, 0xf0000001, longer.c_str()), 257);
    EXPECT_EQ(tera_write_entry(f, 7, longest.c_str()), 5010);
    // Closing flushes the buffered lines; read_file would otherwise miss what is still in the
    // stream's buffer.
    fclose(f);
    EXPECT_EQ(read_file(p), "0000002a\tabc\ndeadbeef\tx y\tz\n00000010\t" + edge + "\nf0000001\t" + longer +
                                "\n00000007\t" + longest + "\n");

    AceFileInput input(p.c_str(), 10000, 1);
    TeraStandardReader reader(&input, 16);
    std::vector<Entry> got = drain(&reader);
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0].info, 0x2au);
    EXPECT_EQ(got[1].string, "x y\tz");
    EXPECT_EQ(got[1].info, 0xdeadbeefu);
}

TEST(TeraReaderTest, ShortWriteThrows) {
    FILE* f = fopen("/dev/full", "wb");
    if (!f) GTEST_SKIP() << "no /dev/full";
    // Without a buffer the device's error reaches the write itself. A buffered stream would accept
    // these few bytes and fail only at the flush in fclose, after the check.
    setvbuf(f, nullptr, _IONBF, 0);
    EXPECT_THROW(tera_write_entry(f, 1, "abc"), AceException);
    fclose(f);
}

// Each stream is already in descending order, which the merge relies on. Equal strings are not
// joined: both "b" entries come out, ordered by stream.
TEST(TeraReaderTest, MergesSortedListsInDescendingOrder) {
    FILE* streams[3] = {stream_of("00000001\tb\n00000002\ta\n"), stream_of(""),
                        stream_of("00000003\tc\n00000004\tb\n")};
    TeraMultiFileReader reader(3, streams, nullptr, 0);
    EXPECT_EQ(reader.inputs.size(), 2u);  // the empty stream was dropped
    // The rewind at the end of the first round must put every remaining stream back to its start,
    // or the second round would find fewer than four entries.
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<Entry> got = drain(&reader);
        ASSERT_EQ(got.size(), 4u);
        EXPECT_EQ(got[0].string, "c");
        EXPECT_EQ(got[0].info, 3u);
        EXPECT_EQ(got[1].string, "b");
        EXPECT_EQ(got[1].info, 1u);  // the first stream before the second
        EXPECT_EQ(got[2].string, "b");
        EXPECT_EQ(got[2].info, 4u);
        EXPECT_EQ(got[3].string, "a");
        // Locations number the merged entries and not the lines of one stream.
        for (int i = 0; i < 4; ++i) EXPECT_EQ(got[i].location, i);
        ASSERT_EQ(reader.rewind(), 0);
    }
    EXPECT_EQ(reader.size(), TERA_READER_UNKNOWN_SIZE);
}

TEST(TeraReaderTest, MergeThroughAMap) {
    TeraMap upper;
    upper.copy_construct(nullptr);
    // Shifts a letter by its distance from 'a': 'c' is 99, and 99 - 97 + 65 is 67, 'C'.
    for (int c = 'a'; c <= 'z'; ++c) upper.token_map[c] = static_cast<uint32_t>(c - 'a' + 'A');
    FILE* streams[2] = {stream_of("00000001\tzz\n"), stream_of("00000002\tyy\n")};
    TeraMultiFileReader reader(2, streams, &upper, 1);
    std::vector<Entry> got = drain(&reader);
    ASSERT_EQ(got.size(), 2u);
    // The merge hands out the mapped strings, still in descending order.
    EXPECT_EQ(got[0].string, "ZZ");
    EXPECT_EQ(got[1].string, "YY");
}

TEST(TeraReaderTest, MappingReaderMapsOrPasses) {
    TeraMap upper;
    upper.copy_construct(nullptr);
    for (int c = 'a'; c <= 'z'; ++c) upper.token_map[c] = static_cast<uint32_t>(c - 'a' + 'A');
    std::string text = "00000005\tab\ncd\n";
    AceBufferInput input(text.data(), 1);
    TeraMappingReader mapped(new TeraStandardReader(&input, 16), &upper, 1);
    std::vector<Entry> got = drain(&mapped);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].string, "AB");
    EXPECT_EQ(got[0].info, 5u);
    EXPECT_EQ(got[1].string, "CD");
    // "cd" has no info of its own, so the inner reader's location 1 comes through the mapping
    // unchanged.
    EXPECT_EQ(got[1].info, 1u);
    EXPECT_EQ(mapped.size(), 1);
    // Both mapping readers draw on the same input, so it goes back to the start before the second
    // one is drained.
    ASSERT_EQ(mapped.rewind(), 0);
    TeraMappingReader plain(new TeraStandardReader(&input, 16), nullptr, 1);
    got = drain(&plain);
    ASSERT_EQ(got.size(), 2u);
    // With a null map the strings pass through as they are.
    EXPECT_EQ(got[1].string, "cd");
}

TEST(TeraReaderTest, WordSplitKeepsEmptyWordsAndRestartsItsCount) {
    std::string text = "a,,b\nc d\n";
    std::string many;
    // Only the words after the first get a blank in front, so the line holds exactly 300 words, w0
    // to w299.
    for (int i = 0; i < 300; ++i) many += (i ? " w" : "w") + std::to_string(i);
    text += many + "\n";
    AceBufferInput input(text.data(), 1);
    TeraWordSplitReader reader(&input, ",");
    std::vector<Entry> got = drain(&reader);
    // Three words from the first line (one of them empty), two from the second and 300 from the
    // third. The blank in "c d" separates words although only a comma was given as delimiter.
    ASSERT_EQ(got.size(), 305u);
    EXPECT_EQ(got[0].string, "a");
    EXPECT_EQ(got[1].string, "");
    EXPECT_EQ(got[2].string, "b");
    EXPECT_EQ(got[3].string, "c");
    EXPECT_EQ(got[3].location, 1);
    EXPECT_EQ(got[304].string, "w299");
    for (unsigned i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].info, i);
    // A second pass (as two-pass builds make) sees the same infos.
    ASSERT_EQ(reader.rewind(), 0);
    std::vector<Entry> again = drain(&reader);
    ASSERT_EQ(again.size(), 305u);
    EXPECT_EQ(again[0].info, 0u);
    EXPECT_EQ(again[2].string, "b");
}

// Turns "x" into "x1|x2|x3", the form in which a transform gives several alternatives, and refuses
// "bad" with null.
class AlternativesTransform : public TeraTransform {
  public:
    char* code(const char* text, AceAttach* arena) override {
        if (std::string(text) == "bad") return nullptr;
        // The joined text is a temporary that dies with this statement, so the caller gets a copy
        // that lives in the arena.
        return arena->strdup((std::string(text) + "1|" + text + "2|" + text + "3").c_str());
    }
    int magic() const override { return 1; }
    TeraTransform* create(const char*, const char*) const override { return nullptr; }
    TeraTransform* clone() const override { return nullptr; }
};

TEST(TeraReaderTest, TransformReaderHandsOutAlternatives) {
    std::string text = "00000007\tx\n00000008\tbad\n";
    AceBufferInput input(text.data(), 1);
    TeraStandardReader inner(&input, 16);
    AlternativesTransform transform;
    TeraTransformReader all(&inner, &transform, 0);
    char* s;
    unsigned info;
    int64_t location;
    std::vector<std::string> seen;
    // One inner entry yields three results, each with the info of the entry it came from.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(all.next(&s, &info, &location), 1);
        seen.push_back(s);
        EXPECT_EQ(info, 7u);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"x1", "x2", "x3"}));
    EXPECT_EQ(all.next(&s, &info, &location), -1);  // the transform gave null

    // The second transform reader uses the same inner reader, which has to be back at its first
    // entry.
    ASSERT_EQ(all.rewind(), 0);
    TeraTransformReader first(&inner, &transform, 1);
    ASSERT_EQ(first.next(&s, &info, &location), 1);
    EXPECT_STREQ(s, "x1");
    // With the last argument 1 only the first alternative is handed out, so this call moves on to
    // "bad" and fails instead of returning "x2".
    EXPECT_EQ(first.next(&s, &info, &location), -1);
}

// Overrides next alone, so rewind and size show the base class's defaults.
class OnceReader : public TeraReader {
  public:
    int next(char**, unsigned*, int64_t*) override { return 0; }
};

TEST(TeraReaderTest, BaseReaderCannotRewind) {
    OnceReader reader;
    EXPECT_EQ(reader.rewind(), -1);
    EXPECT_EQ(reader.size(), TERA_READER_UNKNOWN_SIZE);
    AceCollectReporter collect;
    AceReporter::set_as_default(&collect);
    // An empty pass would sum to 0; the -1 therefore comes from the failed rewind.
    EXPECT_EQ(tera_reader_for_each(&reader, [](const char*, unsigned) { return 1; }), -1);
    // The collector is local to this test, so it must not stay the default reporter after the test
    // returns.
    AceReporter::set_as_default(AceReporter::standard_reporter());
    EXPECT_TRUE(collect.has("delegate->rewind()"));
}

TEST(TeraReaderTest, ForEachSumsResults) {
    std::string text = "00000002\tab\n00000003\tcde\n";
    AceBufferInput input(text.data(), 1);
    TeraStandardReader reader(&input, 16);
    EXPECT_EQ(
        tera_reader_for_each(&reader, [](const char* s, unsigned info) { return (int)(strlen(s) * info); }),
        2 * 2 + 3 * 3);
}

TEST(TeraReaderTest, ArrayWordsReader) {
    char a[] = "one", b[] = "two";
    char* strings[] = {a, b};
    ArrayWordsReader reader(strings, 2);
    char* s;
    int index;
    AceAttach arena;
    EXPECT_EQ(reader.get(&s, &index, &arena, 1), 1);
    EXPECT_STREQ(s, "two");
    // The string from get is a copy in the arena, not the array's own.
    EXPECT_NE(s, b);
    // Reading item 1 by number also moves the position behind it, so next finds no more words. A
    // words reader reports that end as -1, where a TeraReader returns 0.
    EXPECT_EQ(reader.position(), 2);
    EXPECT_EQ(reader.next(&s, &index), -1);
    EXPECT_EQ(reader.get(&s, &index, &arena, 2), -1);
    EXPECT_EQ(reader.rewind(), 0);
    EXPECT_EQ(reader.next(&s, &index), 1);
    EXPECT_EQ(index, 0);
    EXPECT_STREQ(s, "one");
}

TEST_F(TeraReaderFileTest, AliasFileGivesTheCrossProduct) {
    std::string p = path("aliases.txt");
    // Columns are the targets, an optional penalty and the aliases, with "|" between alternatives.
    // A line without a TAB has aliases only and gives a null target, two columns mean penalty 0,
    // the empty line is skipped and a fourth column is ignored.
    write_file(p, "A|B\t7\tC|D\nC|D\n\nA\tC\nX\t-3\tY\tignored\n");
    TeraAliasFileReader reader(p.c_str());
    ASSERT_TRUE(reader.is_open());
    struct Alias {
        std::string to, alias;
        int penalty;
    };
    auto drain_aliases = [&](bool wantPenalty) {
        std::vector<Alias> out;
        char *to, *alias;
        int penalty;
        int64_t location;
        while (reader.next_alias(&to, &alias, wantPenalty ? &penalty : nullptr, &location) > 0)
            out.push_back({to ? to : "<null>", alias, wantPenalty ? penalty : 0});
        return out;
    };
    std::vector<Alias> got = drain_aliases(true);
    // The targets change fastest: both A and B are paired with C before D follows.
    std::vector<Alias> want = {{"A", "C", 7},      {"B", "C", 7},      {"A", "D", 7}, {"B", "D", 7},
                               {"<null>", "C", 0}, {"<null>", "D", 0}, {"A", "C", 0}, {"X", "Y", -3}};
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].to, want[i].to) << i;
        EXPECT_EQ(got[i].alias, want[i].alias) << i;
        EXPECT_EQ(got[i].penalty, want[i].penalty) << i;
    }
    ASSERT_EQ(reader.rewind(), 0);
    AceBigTree<long long> tree;
    *tree.insert("A") = 5;
    EXPECT_EQ(reader.collect_strings(&tree, nullptr), 0);
    EXPECT_EQ(*tree.find("A"), 5);  // existing values are left alone
    for (const char* k : {"B", "C", "D", "X", "Y"}) EXPECT_NE(tree.find(k), nullptr) << k;
    EXPECT_EQ(tree.count_entries(), 7);  // the empty key, A, B, C, D, X, Y
}

// Opening a missing file does not throw. next_alias returns -1 rather than 0, so the file cannot
// pass for an empty one, and collect_strings throws.
TEST_F(TeraReaderFileTest, MissingAliasFileIsAnError) {
    TeraAliasFileReader reader(path("missing.txt").c_str());
    EXPECT_FALSE(reader.is_open());
    char *to, *alias;
    EXPECT_EQ(reader.next_alias(&to, &alias, nullptr, nullptr), -1);
    AceBigTree<long long> tree;
    EXPECT_THROW(reader.collect_strings(&tree, nullptr), AceException);
}

}  // namespace
