/*
 * Checks TeraIndex by building tables from small or seeded random strings, reading them back and
 * comparing the result with the input strings. Tables come from text files, arrays, collections,
 * readers and trees, and many tests repeat the same expectations for plain and compressed storage,
 * several block sizes and both offset units. The stored form is written, loaded by copy and by
 * mapping, and then damaged field by field. Tables over 1 KB are pushed into 4-byte units by
 * lowering a process-wide trace switch, which the fixture puts back after each test.
 */
#include "tera/list/index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ace/container/big_tree.h"
#include "ace/core/build_threads.h"
#include "ace/core/test_support.h"
#include "ace/core/tracer.h"
#include "ace/io/file.h"
#include "ace/io/input.h"
#include "tera/text/collation.h"

namespace {

// Supplies a temporary directory for input files and table dumps, and the common way to read a
// whole table back as strings.
class TeraIndexTest : public AceTempDirTest {
  protected:
    // The switch outlives a test, so a threshold of 1 KB left set would change the offset units of
    // tables in later tests. Zero is not positive and therefore selects the default threshold of
    // 4294967295 bytes.
    void TearDown() override {
        AceTracer::set("INDEX_ALIGN_THRESHOLD_KB", 0);
        AceTempDirTest::TearDown();
    }
    // Goes through get_line for each id. A null string reads as "" there, so "<null>" shows up
    // only if an id below count gives no string at all, and the comparison then fails visibly.
    static std::vector<std::string> all(const TeraIndex& t) {
        AceAttach arena;
        std::vector<std::string> out;
        for (unsigned i = 0; i < t.count; ++i) {
            const char* s = t.get_line(i, &arena);
            out.push_back(s ? s : "<null>");
        }
        return out;
    }
};

// The third case mixes all line ends: CR LF ends "a", a lone CR ends "b", LF ends "c", and the
// last CR LF ends an empty line, which counts as a fourth string. An empty file gives no ids,
// while a single LF gives one empty string.
TEST_F(TeraIndexTest, MakeSplitsLinesTheSameWayInBothLayouts) {
    struct Case {
        const char* bytes;
        std::vector<std::string> lines;
    } cases[] = {
        {"a\n\nb", {"a", "", "b"}},
        {"a\nb\n", {"a", "b"}},
        {"a\r\nb\rc\n\r\n", {"a", "b", "c", ""}},
        {"", {}},
        {"\n", {""}},
        {"x", {"x"}},
    };
    for (const Case& c : cases) {
        write_file(path("in.txt"), c.bytes);
        // Both layouts must split alike, since the ids are line numbers and may not depend on the
        // storage chosen.
        for (bool compress : {false, true}) {
            TeraIndex t;
            ASSERT_EQ(t.make(path("in.txt").c_str(), compress, nullptr), 0);
            EXPECT_EQ(all(t), c.lines) << compress << " " << c.bytes;
        }
    }
    // A missing file has its own code, -2, and is also named in a report.
    TeraIndex t;
    AceCollectReporter rep;
    EXPECT_EQ(t.make(path("missing.txt").c_str(), false, &rep), -2);
    EXPECT_TRUE(rep.has("Trying to build index for file"));
}

TEST_F(TeraIndexTest, LongLinesKeepTheirIdsWhenCompressed) {
    std::string longLine(10000, 'q');
    // One differing byte in the middle gives the tree for the preceding byte q a second follower,
    // so the coded line is more than one repeated symbol.
    longLine[5000] = 'r';
    write_file(path("in.txt"), "first\n" + longLine + "\nlast\n");
    TeraIndex plain, packed;
    ASSERT_EQ(plain.make(path("in.txt").c_str(), false, nullptr), 0);
    ASSERT_EQ(packed.make(path("in.txt").c_str(), true, nullptr), 0);
    EXPECT_EQ(all(plain), (std::vector<std::string>{"first", longLine, "last"}));
    EXPECT_EQ(all(packed), all(plain));
}

TEST_F(TeraIndexTest, MakeAboveTheThresholdUsesAlignedUnits) {
    // The 300 strings need 790 digits, 600 x characters and 300 NULs, 1690 bytes in all, which is
    // above the 1024 bytes set here. The plain table must therefore count in 4-byte units.
    AceTracer::set("INDEX_ALIGN_THRESHOLD_KB", 1);
    std::string text;
    std::vector<std::string> want;
    for (int i = 0; i < 300; ++i) {
        want.push_back(std::string(static_cast<size_t>(i % 5), 'x') + std::to_string(i));
        // Each third line ends in CR LF, so the bytes of the file and the bytes of the strings
        // differ in number.
        text += want.back() + (i % 3 ? "\n" : "\r\n");
    }
    write_file(path("in.txt"), text);
    for (bool compress : {false, true}) {
        TeraIndex t;
        ASSERT_EQ(t.make(path("in.txt").c_str(), compress, nullptr), 0);
        EXPECT_EQ(t.intAligned, compress ? 0 : 1);  // the compressed form stays below 1 KB
        EXPECT_EQ(all(t), want);
    }
}

// The smallest source of strings: total_size is 6 because "ab" and "cd" take three bytes each with
// their NULs.
class WordCollection : public TeraStringCollection {
  public:
    int64_t count() const override { return 2; }
    int64_t total_size() const override { return 6; }
    int for_each(const std::function<int(const char*)>& function) const override {
        function("ab");
        function("cd");
        return 0;
    }
};

TEST_F(TeraIndexTest, CollectionMake) {
    WordCollection words;
    TeraIndex t;
    // Success is the number of strings here, unlike list_make, which answers 0.
    EXPECT_EQ(t.collection_make(&words), 2);
    EXPECT_EQ(all(t), (std::vector<std::string>{"ab", "cd"}));
    // A lookup without a collation answers -1, so finding id 1 also shows that collection_make has
    // set one without a call of sort.
    EXPECT_EQ(t.find_sorted("cd", 0, 0), 1);
}

// array_make lays an array out as collection_make lays the same strings out,
// on one thread and on several; a walk over a range ends at the function's
// first false, in the plain and the compressed layout, within a block and
// across blocks.
TEST_F(TeraIndexTest, ArrayMakeAndAWalkThatStops) {
    std::vector<std::string> texts;
    // Each text contains its own i, after a run of k or added to 100000, so no two are equal and a
    // search has exactly one right answer.
    for (int i = 0; i < 70000; ++i)
        texts.push_back(i % 9 == 0 ? std::string(1 + i % 40, 'k') + std::to_string(i)
                                   : std::to_string(100000 + i));
    // The binary search further down relies on ids in collation order, and array_make takes the
    // array in the order given.
    std::sort(texts.begin(), texts.end());
    std::vector<const char*> strings;
    // The pointers are taken only after the sort, because sorting moves the strings and would
    // leave earlier pointers at other texts.
    for (const std::string& t : texts) strings.push_back(t.c_str());
    class Texts : public TeraStringCollection {
      public:
        explicit Texts(const std::vector<const char*>& s) : s_(s) {}
        int64_t count() const override { return static_cast<int64_t>(s_.size()); }
        int64_t total_size() const override { return 0; }
        int for_each(const std::function<int(const char*)>& function) const override {
            for (const char* s : s_) function(s);
            return 0;
        }

      private:
        const std::vector<const char*>& s_;
    } collection(strings);
    // Flattens a table into one comparable string. The offsets are taken up to capacity, not
    // count, so the number of slots allocated has to agree as well.
    auto layout = [](const TeraIndex& t) {
        std::string bytes(t.buffer, static_cast<size_t>(t.length));
        bytes.append(reinterpret_cast<const char*>(t.offsets), t.capacity * sizeof(uint32_t));
        return bytes + "/" + std::to_string(t.count) + "/" + std::to_string(t.heapMode);
    };
    TeraIndex reference;
    ASSERT_EQ(reference.collection_make(&collection), 70000);
    for (int threads : {1, 3, 8}) {
        // The thread count holds for the calling thread while this object lives, so each pass of
        // the loop builds with its own number.
        AceBuildThreads scope(threads);
        TeraIndex t;
        ASSERT_EQ(t.array_make(static_cast<int64_t>(strings.size()), strings.data()), 70000);
        EXPECT_TRUE(layout(t) == layout(reference)) << threads;
        EXPECT_EQ(t.find_sorted(texts[4321].c_str(), 0, 0), 4321) << threads;
    }
    TeraIndex empty;
    // With a count of 0 the array is not needed and may be null; the result is the count, 0, and
    // not an error.
    EXPECT_EQ(empty.array_make(0, nullptr), 0);

    std::vector<char*> list;
    for (std::string& t : texts) list.push_back(t.data());
    for (bool compress : {false, true}) {
        TeraIndex t;
        // Shift 3 makes blocks of 8, so the 200 strings fill 25 blocks.
        ASSERT_EQ(t.list_make(200, list.data(), compress, 3, nullptr), 0);
        std::vector<unsigned> seen;
        // The walk starts inside the block of ids 8 to 15 and stops inside the next one. Id 20 is
        // still delivered, because it is the call for 20 that answers false; ids 21 to 99 must not
        // appear.
        EXPECT_FALSE(t.for_range_while(10, 100, [&](const char* s, unsigned id) {
            EXPECT_EQ(std::string(s), texts[id]);
            seen.push_back(id);
            return id < 20;
        }));
        EXPECT_EQ(seen, (std::vector<unsigned>{10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20})) << compress;
        seen.clear();
        // The range stays within the first block and its end is exclusive: 8, the first id of the
        // next block, is not delivered. A walk that runs to its end answers true.
        EXPECT_TRUE(t.for_range_while(5, 8, [&](const char*, unsigned id) {
            seen.push_back(id);
            return true;
        }));
        EXPECT_EQ(seen, (std::vector<unsigned>{5, 6, 7})) << compress;
    }
}

// Shifts 0 and 6 lie outside 1 to 5 and leave B at 1. With B = 32 all four strings share one
// partly filled block, with B = 2 they fill two. The null entry reads as "" because a plain block
// stores just its NUL.
TEST_F(TeraIndexTest, ListMakeBlockSizes) {
    char a[] = "a", b[] = "b";
    char* strings[] = {a, b, nullptr, a};
    for (auto [shift, block] :
         std::vector<std::pair<unsigned, int>>{{3, 8}, {0, 1}, {6, 1}, {5, 32}, {1, 2}}) {
        TeraIndex t;
        ASSERT_EQ(t.list_make(4, strings, false, shift, nullptr), 0);
        EXPECT_EQ(t.blockSize, block) << shift;
        EXPECT_EQ(all(t), (std::vector<std::string>{"a", "b", "", "a"}));
    }
}

// A lookup passes over the strings before its own in the block: strings
// shorter and longer than 16 bytes, empty ones and null ones, in every block
// size, read back exactly.
TEST_F(TeraIndexTest, LinesOfEveryLengthReadBackInEveryBlockSize) {
    // A fixed seed makes each run use the same strings; the lengths are 0 to 40.
    std::mt19937 rng(7);
    std::vector<std::string> texts;
    std::vector<char*> strings;
    for (int i = 0; i < 300; ++i) texts.push_back(std::string(rng() % 41, char('a' + i % 26)));
    // The pointers are collected in a second loop, since a push_back into texts may move the
    // strings that are already there.
    for (size_t i = 0; i < texts.size(); ++i) strings.push_back(i % 17 == 5 ? nullptr : texts[i].data());
    for (unsigned shift = 0; shift <= 5; ++shift) {
        TeraIndex t;
        ASSERT_EQ(t.list_make(int(strings.size()), strings.data(), false, shift, nullptr), 0);
        std::vector<std::string> want;
        for (char* s : strings) want.push_back(s ? s : "");
        EXPECT_EQ(all(t), want) << shift;
        AceAttach arena;
        // The last id has the longest way to go in a large block: with B = 32, 299 is 9 * 32 + 11,
        // so eleven strings are passed before it.
        EXPECT_EQ(std::string(t.get_line_copy(299, &arena)), want[299]) << shift;
    }
}

// With several build threads the plain table is laid out in parts of blocks:
// byte for byte the table of one thread, in bytes and in 4-byte units (the
// padding before each block), for empty and null strings and in every block
// size, with parts of unequal blocks.
TEST_F(TeraIndexTest, SeveralBuildThreadsMakeTheTableOfOne) {
    std::mt19937 rng(11);
    std::vector<std::string> texts;
    std::vector<char*> strings;
    for (int i = 0; i < 70000; ++i) texts.push_back(std::string(rng() % 23, char('a' + i % 26)));
    for (size_t i = 0; i < texts.size(); ++i) strings.push_back(i % 13 == 4 ? nullptr : texts[i].data());
    // Builds one table and returns its contents by value, so it can be compared after the table is
    // gone: the used bytes with the offset slots, and the four numbers that describe the layout.
    auto table = [&](int threads, int count, unsigned shift) {
        AceBuildThreads scope(threads);
        TeraIndex t;
        EXPECT_EQ(t.list_make(count, strings.data(), false, shift, nullptr), 0);
        std::string bytes(t.buffer, static_cast<size_t>(t.length));
        bytes.append(reinterpret_cast<const char*>(t.offsets), t.capacity * sizeof(uint32_t));
        return std::make_pair(bytes, std::vector<int64_t>{t.count, t.capacity, t.blockSize, t.intAligned});
    };
    for (int units = 0; units < 2; ++units) {
        // Value 0 keeps byte offsets, value 1 sets the threshold to 1024 bytes.
        AceTracer::set("INDEX_ALIGN_THRESHOLD_KB", units);
        for (unsigned shift : {0u, 3u, 5u}) {
            // Covers no block, a single string and a table whose last block is not full: 69999
            // leaves 7 strings over for B = 8 and 15 for B = 32.
            for (int count : {0, 1, 69999}) {
                const auto one = table(1, count, shift);
                // One string has at most 22 bytes and a NUL and stays below 1 KB, so only the
                // large table changes to 4-byte units.
                EXPECT_EQ(one.second[3], units && count > 1 ? 1 : 0) << shift << " " << count;
                for (int threads : {2, 5, 8})
                    EXPECT_TRUE(table(threads, count, shift) == one)
                        << "units " << units << ", shift " << shift << ", count " << count << ", threads "
                        << threads;
            }
        }
    }
}

// A compressed table keeps null apart from empty by its own length code, but only get_line_copy
// passes the difference on: it returns null where get_line returns "".
TEST_F(TeraIndexTest, NullStringsInCompressedTables) {
    char a[] = "abc";
    char* strings[] = {a, nullptr, a};
    TeraIndex t;
    ASSERT_EQ(t.list_make(3, strings, true, 0, nullptr), 0);
    AceAttach arena;
    EXPECT_STREQ(t.get_line(1, &arena), "");
    EXPECT_EQ(t.get_line_copy(1, &arena), nullptr);
    EXPECT_STREQ(t.get_line_copy(2, &arena), "abc");
    // Id 3 equals count and is the first one out of range. That gives a null pointer here, but a
    // length of 0 from get_length.
    EXPECT_EQ(t.get_line(3, &arena), nullptr);
    EXPECT_EQ(t.get_length(0), 3);
    EXPECT_EQ(t.get_length(9), 0);
}

TEST_F(TeraIndexTest, SetLineGrowsAndUnsetIdsReadEmpty) {
    TeraIndex t;
    // Storing under id 5 in an empty table raises count to 6, and the skipped ids 0 to 4 must read
    // as "". A length of 0 means the string's own length.
    ASSERT_EQ(t.set_line(5, "x", 0), 0);
    EXPECT_EQ(t.count, 6u);
    EXPECT_EQ(all(t), (std::vector<std::string>{"", "", "", "", "", "x"}));
    // A positive length stores only that many bytes, and the stored string still gets its NUL.
    ASSERT_EQ(t.set_line(2, "hello world", 5), 0);
    AceAttach arena;
    EXPECT_STREQ(t.get_line(2, &arena), "hello");
    char a[] = "a";
    char* strings[] = {a, a};
    TeraIndex blocks;
    ASSERT_EQ(blocks.list_make(2, strings, false, 1, nullptr), 0);
    EXPECT_EQ(blocks.set_line(0, "z", 0), -1);  // B != 1
    TeraIndex packed;
    ASSERT_EQ(packed.list_make(2, strings, true, 0, nullptr), 0);
    EXPECT_EQ(packed.set_line(0, "z", 0), -1);  // compressed
    // The id is above TERA_INDEX_MAX_ID; a count of id + 1 would wrap to 0 in 32 bits.
    EXPECT_EQ(t.set_line(0xFFFFFFFFu, "z", 0), -1);
}

TEST_F(TeraIndexTest, SwitchToFourByteUnitsKeepsEveryString) {
    // The 400 strings take 2687 bytes with their NULs, so the table starts with byte offsets and
    // passes 1024 bytes partway through the loop. The offsets stored before that point must be
    // converted for the earlier ids to read unchanged.
    AceTracer::set("INDEX_ALIGN_THRESHOLD_KB", 1);
    TeraIndex t;
    std::vector<std::string> want;
    for (int i = 0; i < 400; ++i) {
        std::string s = std::string(static_cast<size_t>(i % 7), 'a' + i % 26) + std::to_string(i);
        ASSERT_EQ(t.set_line(static_cast<unsigned>(i), s.c_str(), 0), 0);
        want.push_back(s);
    }
    EXPECT_EQ(t.intAligned, 1);
    EXPECT_EQ(all(t), want);
    // No two strings are equal, so a saving of 0 is acceptable; the call only must not fail or
    // change a string.
    EXPECT_GT(t.optimize(nullptr), -1);
    EXPECT_EQ(all(t), want);
}

TEST_F(TeraIndexTest, FindSortedModes) {
    char b[] = "b", d[] = "d";
    char* strings[] = {b, d};
    TeraIndex t;
    ASSERT_EQ(t.list_make(2, strings, false, 0, nullptr), 0);
    EXPECT_EQ(t.find_sorted("b", 0, 0), -1);  // no collation yet
    ASSERT_EQ(t.sort("ascii"), 0);
    // A key before the first string gives -1 in each mode, even the positive one, where 0 might be
    // expected as the insertion place.
    for (int mode : {0, 1, -1}) EXPECT_EQ(t.find_sorted("a", mode, 0), -1) << mode;
    EXPECT_EQ(t.find_sorted("c", 0, 0), -1);
    EXPECT_EQ(t.find_sorted("c", 1, 0), 1);
    EXPECT_EQ(t.find_sorted("c", -1, 0), 0);
    EXPECT_EQ(t.find_sorted("d", 0, 0), 1);
    // Behind the last string the positive mode answers 2, which equals count and is not a valid
    // id.
    EXPECT_EQ(t.find_sorted("e", 1, 0), 2);
    EXPECT_EQ(t.find_sorted("e", -1, 0), 1);
    EXPECT_EQ(t.find_sorted(nullptr, 0, 0), -1);
    // The same answers in blocks of 4 and compressed.
    std::vector<std::string> words;
    // Gives the twelve letters b, d, f up to x, so the letter after each word is missing from the
    // table and falls between two ids, or behind the last one.
    for (char c = 'b'; c <= 'y'; c += 2) words.push_back(std::string(1, c));
    std::vector<char*> ptrs;
    for (auto& w : words) ptrs.push_back(w.data());
    for (bool compress : {false, true}) {
        TeraIndex big;
        ASSERT_EQ(big.list_make(static_cast<int>(ptrs.size()), ptrs.data(), compress, 2, nullptr), 0);
        // The collation is assigned directly because sort refuses B = 4. The table takes over the
        // reference and trusts that its strings are already in this order.
        big.collation = TeraCollation::factory("ascii");  // already in order
        for (size_t i = 0; i < words.size(); ++i) {
            EXPECT_EQ(big.find_sorted(words[i].c_str(), 0, 0), static_cast<int>(i));
            std::string between(1, static_cast<char>(words[i][0] + 1));
            EXPECT_EQ(big.find_sorted(between.c_str(), 1, 0), static_cast<int>(i + 1));
            EXPECT_EQ(big.find_sorted(between.c_str(), -1, 0), static_cast<int>(i));
            EXPECT_EQ(big.find_sorted(between.c_str(), 0, 0), -1);
        }
    }
}

// Under this collation "007", "07" and "7" are equal in the weak comparison, while the full
// comparison still orders them. After the sort they have ids 1, 2 and 3: find_first gives the
// first of the group, find_sorted the exact string.
TEST_F(TeraIndexTest, FindFirstOfEqualEntries) {
    char s7[] = "7", s007[] = "007", s07[] = "07", s3[] = "3", s9[] = "9";
    char* strings[] = {s9, s7, s3, s007, s07};
    TeraIndex t;
    ASSERT_EQ(t.list_make(5, strings, false, 0, nullptr), 0);
    ASSERT_EQ(t.sort("numeric_en.x"), 0);
    EXPECT_EQ(all(t), (std::vector<std::string>{"3", "007", "07", "7", "9"}));
    EXPECT_EQ(t.find_first("7", 0, 0), 1);
    EXPECT_EQ(t.find_sorted("7", 0, 0), 3);
    EXPECT_EQ(t.find_first("8", 1, 0), 4);
    EXPECT_EQ(t.find_first("1", 0, 0), -1);
}

TEST_F(TeraIndexTest, SortRules) {
    char c[] = "c", a[] = "a", b[] = "b";
    char* strings[] = {c, a, b};
    TeraIndex t;
    ASSERT_EQ(t.list_make(3, strings, false, 0, nullptr), 0);
    // Sets the collation on an unsorted table. The sort that follows compares only the collation,
    // finds it present and leaves the order c, a, b, so an assigned collation counts as a promise
    // about the order.
    t.collation = TeraCollation::factory("ascii");
    EXPECT_EQ(t.sort("ascii"), 0);  // the present collation: nothing happens
    EXPECT_EQ(all(t), (std::vector<std::string>{"c", "a", "b"}));
    EXPECT_EQ(t.sort("no-such-collation"), -1);
    TeraIndex blocks;
    ASSERT_EQ(blocks.list_make(3, strings, false, 1, nullptr), 0);
    EXPECT_EQ(blocks.sort("ascii"), -1);  // blocks of 2 cannot be sorted by offsets
    TeraIndex packed;
    // With B = 1 each string has its own offset, so a compressed table can be sorted too.
    ASSERT_EQ(packed.list_make(3, strings, true, 0, nullptr), 0);
    ASSERT_EQ(packed.sort("ascii"), 0);
    EXPECT_EQ(all(packed), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(TeraIndexTest, GetBlockDeliversExactlyTheCount) {
    std::vector<std::string> words;
    for (int i = 0; i < 20; ++i) words.push_back("w" + std::to_string(i));
    std::vector<char*> ptrs;
    for (auto& w : words) ptrs.push_back(w.data());
    for (bool compress : {false, true}) {
        TeraIndex t;
        ASSERT_EQ(t.list_make(20, ptrs.data(), compress, 3, nullptr), 0);
        AceAttach arena;
        // The fourth entry lies behind the three asked for; it must keep its value, which shows
        // that no more than count entries are written.
        const char* out[4] = {nullptr, nullptr, nullptr, "canary"};
        EXPECT_EQ(t.get_block(8, out, 3, &arena), 3);
        EXPECT_STREQ(out[0], "w8");
        EXPECT_STREQ(out[2], "w10");
        EXPECT_STREQ(out[3], "canary");
        EXPECT_EQ(t.get_block(6, out, 3, &arena), 3);  // across a block border
        EXPECT_STREQ(out[0], "w6");
        EXPECT_STREQ(out[2], "w8");
        // Only ids 18 and 19 are left, so the result is 2 although 3 were asked for.
        EXPECT_EQ(t.get_block(18, out, 3, &arena), 2);
        EXPECT_STREQ(out[3], "canary");
        // A start equal to the table's count is an error, not an empty result.
        EXPECT_EQ(t.get_block(20, out, 3, &arena), -1);
        std::vector<std::string> seen;
        t.for_each([&](const char* s, unsigned id) {
            // The number of strings seen so far is the next id expected, which proves that the
            // walk has no gaps and no repeats.
            EXPECT_EQ(id, seen.size());
            seen.push_back(s);
        });
        EXPECT_EQ(seen, words);
    }
}

// Runs each combination of offset unit, compression and block size through a file and both load
// modes. The strings include empty ones, null ones and sixteen of 5000 bytes.
TEST_F(TeraIndexTest, RoundTripsKeepEveryString) {
    std::mt19937 rng(17);
    std::vector<std::string> words;
    std::vector<bool> isNull;
    for (int i = 0; i < 1500; ++i) {
        int len = static_cast<int>(rng() % 12);
        if (i % 97 == 0) len = 5000;
        std::string s;
        for (int k = 0; k < len; ++k) s += static_cast<char>('a' + rng() % 20);
        // Adds bytes above 0x7F, which are negative where char is signed, and a tab; the trees are
        // chosen by the preceding byte, so such values must work as an index.
        if (i % 50 == 7) s += "\xc3\xa9\tx";
        words.push_back(s);
        isNull.push_back(i % 61 == 3);
    }
    std::vector<char*> ptrs;
    for (size_t i = 0; i < words.size(); ++i) ptrs.push_back(isNull[i] ? nullptr : words[i].data());
    for (int units = 0; units < 2; ++units) {
        AceTracer::set("INDEX_ALIGN_THRESHOLD_KB", units);
        for (bool compress : {false, true}) {
            for (unsigned shift : {0u, 3u}) {
                TeraIndex t;
                ASSERT_EQ(t.list_make(static_cast<int>(ptrs.size()), ptrs.data(), compress, shift, nullptr),
                          0);
                // The sixteen long strings of random letters keep even the compressed buffer well
                // above 1 KB, so the unit depends on the switch alone here.
                EXPECT_EQ(t.intAligned, units);
                std::string file = path("t.tidx");
                ASSERT_EQ(t.dump(file.c_str()), 0);
                for (int mode : {ACE_LOAD_READ, ACE_LOAD_MAP}) {
                    TeraIndex loaded;
                    ASSERT_EQ(loaded.load(file.c_str(), mode), 0) << compress << shift << mode;
                    EXPECT_EQ(loaded.borrowed, mode == ACE_LOAD_MAP ? 1 : 0);
                    ASSERT_EQ(loaded.count, t.count);
                    // The saved table had no collation, yet a loaded one gets "ascii".
                    ASSERT_NE(loaded.collation, nullptr);
                    EXPECT_STREQ(loaded.collation->get_name(), "ascii");
                    AceAttach arena;
                    for (unsigned i = 0; i < loaded.count; ++i) {
                        const char* s = loaded.get_line(i, &arena);
                        ASSERT_NE(s, nullptr);
                        ASSERT_EQ(std::string(s), isNull[i] ? std::string() : words[i]) << i;
                        char* copy = loaded.get_line_copy(i, &arena);
                        // A plain table stores a null string as a bare NUL and can only give back
                        // "", while a compressed one returns null from the copy.
                        if (compress && isNull[i])
                            EXPECT_EQ(copy, nullptr);
                        else
                            ASSERT_STREQ(copy, s);
                    }
                    if (mode == ACE_LOAD_MAP) {
                        // Offsets and buffer lie in the mapped file, so changes are refused.
                        EXPECT_EQ(loaded.set_line(0, "x", 0), -1);
                    }
                }
            }
        }
    }
}

TEST_F(TeraIndexTest, LoaderAndMemoryPoints) {
    char a[] = "alpha", b[] = "beta";
    char* strings[] = {a, b};
    TeraIndex t;
    ASSERT_EQ(t.list_make(2, strings, true, 0, nullptr), 0);
    ASSERT_EQ(t.sort("numeric_en.x"), 0);
    std::string file = path("t.tidx");
    ASSERT_EQ(t.dump(file.c_str()), 0);
    // The factory picks the type from the file's contents and returns the base type; the cast
    // shows that the TeraIndex loader took it.
    std::unique_ptr<AceWrap> made(AceWrap::factory_path(file.c_str(), TeraIndex::TYPE_NAME));
    auto* loaded = dynamic_cast<TeraIndex*>(made.get());
    ASSERT_NE(loaded, nullptr);
    EXPECT_STREQ(loaded->collation->get_name(), "numeric_en.x");
    EXPECT_EQ(all(*loaded), (std::vector<std::string>{"beta", "alpha"}));  // fewer "digits" first
    AceTimeNode* points = t.memory("table");
    ASSERT_NE(points, nullptr);
    std::string titles;
    // The titles are copied out of the linked list, because the next call frees its nodes. Nodes
    // without a message are passed over.
    for (AceTimeNode* n = points; n; n = n->next())
        if (n->message) titles += std::string(n->message) + ";";
    ace_free_memory_points(points);
    for (const char* part : {"String Table", "Number of entries: 2", "intAligned: 0", "Huffman Compression",
                             "String Pointers", "String Buffer"})
        EXPECT_NE(titles.find(part), std::string::npos) << part;
    AceCollectReporter rep;
    t.print_stats(&rep);
    EXPECT_TRUE(rep.has("NUM_STRINGS\t 2\n"));
    EXPECT_TRUE(rep.has("STRING_LENGTHS\n"));
    EXPECT_TRUE(rep.has("SORT_MODE\t numeric_en.x\n"));
}

TEST_F(TeraIndexTest, DamagedFilesAreRefused) {
    char a[] = "alpha", b[] = "beta";
    char* strings[] = {a, b, a, b, a};
    TeraIndex t;
    ASSERT_EQ(t.list_make(5, strings, false, 0, nullptr), 0);
    // The buffer is sized by dump_size, so the save that follows has to fit in exactly that many
    // bytes.
    int64_t size = t.dump_size();
    std::vector<unsigned char> bytes(static_cast<size_t>(size));
    AceFile out;
    ASSERT_EQ(out.init_write(bytes.data(), size), 0);
    ASSERT_EQ(t.save_with_marker(&out), 0);
    // Layout: marker 0, magic 4, heap mode 8, count 12, B 16, length 24,
    // compressed 32, units 36, offsets from 40.
    auto load = [&](std::vector<unsigned char> copy) {
        TeraIndex loaded;
        return loaded.load_buffer(copy.data(), static_cast<int64_t>(copy.size()));
    };
    // The unchanged bytes load, so each refusal below is due to the one field that was patched.
    EXPECT_EQ(load(bytes), 0);
    auto patched = [&](size_t at, uint32_t value) {
        std::vector<unsigned char> copy = bytes;
        memcpy(copy.data() + at, &value, 4);
        return copy;
    };
    EXPECT_LT(load(patched(16, 3)), 0);           // B not a power of two up to 32
    EXPECT_LT(load(patched(12, 0x7fffffff)), 0);  // count far beyond the file
    EXPECT_LT(load(patched(12, 0xffffffff)), 0);  // negative count
    // With B = 1 each string has a 4-byte offset, so 44 is the offset of id 1. The five strings
    // take only 28 bytes, far less than 1000.
    EXPECT_LT(load(patched(40 + 4, 1000)), 0);    // an offset past the buffer
    EXPECT_LT(load(patched(32, 7)), 0);           // compressed flag neither 0 nor 1
    // Keeps the header and the first of the five offsets.
    std::vector<unsigned char> cut(bytes.begin(), bytes.begin() + 44);
    EXPECT_LT(load(cut), 0);  // truncated
}

// Hands out pairs of string and info in the order given. The pointers lead into its own entries
// and stay valid as long as the reader does and entries is not changed.
class VectorReader : public TeraReader {
  public:
    explicit VectorReader(std::vector<std::pair<std::string, unsigned>> e) : entries(std::move(e)) {}
    int next(char** string, unsigned* info, int64_t* location) override {
        if (pos >= entries.size()) return 0;
        *string = entries[pos].first.data();
        *info = entries[pos].second;
        *location = static_cast<int64_t>(pos++);
        return 1;
    }
    int rewind() override {
        pos = 0;
        return 0;
    }
    std::vector<std::pair<std::string, unsigned>> entries;
    size_t pos = 0;
};

TEST_F(TeraIndexTest, ReaderMakeStoresUnderInfos) {
    // The infos arrive out of order and with gaps. The largest, 7, makes the count 8, and the five
    // ids not named read as "".
    VectorReader reader({{"seven", 7}, {"three", 3}, {"zero", 0}});
    TeraIndex t;
    ASSERT_EQ(t.reader_make(&reader), 0);
    EXPECT_EQ(all(t), (std::vector<std::string>{"zero", "", "", "three", "", "", "", "seven"}));
    TeraIndexReader back(&t);
    std::vector<std::string> seen;
    char* s;
    unsigned info;
    int64_t location;
    while (back.next(&s, &info, &location) > 0) {
        EXPECT_EQ(info, seen.size());
        seen.push_back(s);
    }
    EXPECT_EQ(seen.size(), 8u);
    EXPECT_EQ(back.rewind(), 0);
    // An info above TERA_INDEX_MAX_ID makes the whole call fail.
    VectorReader huge({{"x", 0xFFFFFFFEu}});
    TeraIndex refused;
    EXPECT_EQ(refused.reader_make(&huge), -1);
    // A ".tera" list through the standard reader.
    std::string text = "00000002\tb\n00000001\ta\n";
    AceBufferInput input(text.data(), 1);
    TeraStandardReader list(&input, 16);
    TeraIndex fromList;
    ASSERT_EQ(fromList.reader_make(&list), 0);
    EXPECT_EQ(all(fromList), (std::vector<std::string>{"", "a", "b"}));
}

TEST_F(TeraIndexTest, TreeMakeAndOptimize) {
    AceBigTree<long long> tree;
    for (const char* k : {"pear", "apple", "fig"}) tree.insert(k);
    TeraIndex t;
    // The tree's empty key counts as an entry and takes id 0, so three inserted keys give four
    // strings.
    EXPECT_EQ(t.tree_make(&tree, 1), 4);
    EXPECT_EQ(all(t), (std::vector<std::string>{"", "apple", "fig", "pear"}));
    EXPECT_EQ(t.heapMode, 1);
    EXPECT_STREQ(t.collation->get_name(), "ascii");
    EXPECT_EQ(tree.count_entries(), 1);  // consumed: only the empty key is left
    EXPECT_EQ(t.find_sorted("fig", 0, 0), 2);

    char a[] = "same", b[] = "other";
    char* strings[] = {a, b, a, a, b};
    TeraIndex dup;
    ASSERT_EQ(dup.list_make(5, strings, false, 0, nullptr), 0);
    AceCollectReporter rep;
    // The five strings take 27 bytes with their NULs, and the two distinct ones only 11, so there
    // must be something to save.
    EXPECT_GT(dup.optimize(&rep), 0);
    EXPECT_TRUE(rep.has("Saved "));
    EXPECT_EQ(all(dup), (std::vector<std::string>{"same", "other", "same", "same", "other"}));
    TeraIndex packed, blocks;
    ASSERT_EQ(packed.list_make(5, strings, true, 0, nullptr), 0);
    ASSERT_EQ(blocks.list_make(5, strings, false, 2, nullptr), 0);
    // Optimizing does not apply to compressed tables or to B = 4; the answer is 0 and the strings
    // stay as they are.
    EXPECT_EQ(packed.optimize(nullptr), 0);
    EXPECT_EQ(blocks.optimize(nullptr), 0);
    EXPECT_EQ(all(blocks), (std::vector<std::string>{"same", "other", "same", "same", "other"}));
}

TEST_F(TeraIndexTest, RandomStringsFromTheStatistics) {
    StringStats stats;
    for (const char* s : {"abab", "baba", "aabb", "ab"}) stats.insert(s);
    // The result is (length + 4) & ~3: for five characters 9 is rounded down to 8, which is room
    // for the string and its NUL in whole 4-byte units.
    EXPECT_EQ(stats.insert("abcde"), 8);
    EXPECT_EQ(stats.insert(nullptr), 0);
    // This uses up the statistics, so all strings must be inserted before it.
    std::unique_ptr<StringComp> comp(stats.make(nullptr));
    ASSERT_NE(comp, nullptr);
    AceAttach arena;
    for (int i = 0; i < 50; ++i) {
        char* s = comp->random(&arena);
        ASSERT_NE(s, nullptr);
        // No empty string was counted, so length 0 has no code and cannot be drawn; likewise only
        // the letters a to e can appear.
        EXPECT_GT(strlen(s), 0u);
        EXPECT_EQ(strspn(s, "abcde"), strlen(s)) << s;
    }
    // Room for two characters and the NUL. The strings counted have 2, 4 or 5 characters, so the
    // longer ones have to be cut, and the length returned is that of the cut string.
    char small[3];
    EXPECT_LE(comp->random_into(small, sizeof small), 2);
}

}  // namespace
