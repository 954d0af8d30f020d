// Tests of the length filter: its rows, its stored form, and that its marks
// never miss a group holding an entry that reaches the minimum.
#include "tera/edit/filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "ace/core/test_support.h"
#include "ace/io/file.h"
#include "ace/io/test_damage.h"
#include "ace/io/test_stored_form.h"
#include "tera/compare/eval.h"
#include "tera/edit/cluster.h"
#include "tera/edit/edit.h"
#include "tera/edit/edit_test_support.h"
#include "tera/edit/kernels.h"
#include "tera/edit/module.h"
#include "tera/list/index.h"
#include "tera/result/query.h"
#include "tera/result/result.h"
#include "tera/text/utf8.h"

namespace {

// Token values with a special meaning in queries, patterns and entries: 250 stands for any one
// token, 251 and 252 enclose the alternatives of a single position, and 255 stands for any run of
// tokens. They are cast to char where strings are built, while the position lists hold them as
// ints from 0 to 255.
constexpr unsigned char kAny = 250, kOpen = 251, kClose = 252, kStar = 255;

// Two positions agree when one alternative of the first equals one of the second, or when the
// first holds the any-token. The any-token counts on the first argument only, so the query or
// pattern must be passed first. An empty position agrees with nothing, not even with the
// any-token.
bool same_token(const std::vector<int>& q, const std::vector<int>& e) {
    for (int x : q)
        for (int y : e)
            if (x == kAny || x == y) return true;
    return false;
}

// Reference Levenshtein distance in plain dynamic programming, independent of the bit-parallel
// kernels. It works on positions, not bytes, so a group such as 251 a b 252 is one position.
// d[i][k] is the cost of turning the first i query positions into the first k entry positions;
// "abc" against "abcd" gives 1.
int distance(const std::string& query, const std::string& entry) {
    auto q = positions_of(query), e = positions_of(entry);
    size_t a = q.size(), n = e.size();
    std::vector<std::vector<int>> d(a + 1, std::vector<int>(n + 1));
    for (size_t i = 0; i <= a; ++i) d[i][0] = (int)i;
    for (size_t k = 0; k <= n; ++k) d[0][k] = (int)k;
    // Each cell takes the cheapest of a substitution, which is free when the positions agree, a
    // dropped query position and an added entry position. The three cells it reads lie above or to
    // the left, so this loop order has them ready.
    for (size_t i = 1; i <= a; ++i)
        for (size_t k = 1; k <= n; ++k)
            d[i][k] = std::min({d[i - 1][k - 1] + (same_token(q[i - 1], e[k - 1]) ? 0 : 1), d[i - 1][k] + 1,
                                d[i][k - 1] + 1});
    return d[a][n];
}

// Glob match of a pattern (255 any run, 250 any one token) against an entry.
bool glob(const std::vector<std::vector<int>>& p, size_t i, const std::vector<std::vector<int>>& e,
          size_t k) {
    // A pattern that is used up matches only when the entry is used up too; otherwise "ab" would
    // match "abc".
    if (i == p.size()) return k == e.size();
    // The run token tries each possible length, from the empty run (j equal to k) to the whole
    // rest (j equal to the entry's size), and matches the remaining pattern behind it. With "a*c"
    // against "abbc" the run succeeds with length 2.
    if (p[i].size() == 1 && p[i][0] == kStar) {
        for (size_t j = k; j <= e.size(); ++j)
            if (glob(p, i + 1, e, j)) return true;
        return false;
    }
    // The bounds check comes first, so e[k] is not read past the end. The pattern goes first into
    // same_token because only that side honours the any-token.
    return k < e.size() && same_token(p[i], e[k]) && glob(p, i + 1, e, k + 1);
}

// An aligned dictionary of token strings and the rows of its filter.
struct Dict {
    std::vector<std::string> slots;  // token string per slot ("" for spare slots)
    // The slots of length L are those from lengthSum[L - 1] up to, but not including,
    // lengthSum[L], so L must be at least 1 wherever a range is taken.
    std::vector<int> lengthSum;      // slots of length at most L
    std::vector<int> rows;           // filter rows per length
    // maxLength is one more than the longest entry, so the lengths in use run from 1 to maxLength
    // - 1. A group has 1 << filterLog slots, and totalRows is the sum of rows.
    int maxLength = 0, filterLog = 0, totalRows = 0;
    // The pointers lead into the strings of slots, so they hold only as long as this Dict lives
    // and its slots stay unchanged. Spare slots become null pointers, which keeps the index of a
    // pointer equal to its slot number.
    std::vector<const char*> order() const {
        std::vector<const char*> out;
        for (auto& s : slots) out.push_back(s.empty() ? nullptr : s.c_str());
        return out;
    }
    // The slot range of row r of length L.
    int group_first(int L, int r, const TeraFilter& f) const {
        // Two different tables meet here: the Dict's lengthSum counts slots, the filter's counts
        // rows. With filterLog 2, slots starting at 128 and rows at 64, row 66 begins at slot 128
        // + (2 << 2) = 136. Rows are padded to a multiple of 64, so the result can lie beyond the
        // length's last slot, and callers also bound their loops by lengthSum[L].
        return lengthSum[L - 1] + ((r - f.lengthSum[L - 1]) << filterLog);
    }
};

// Sorts the strings into blocks by length, keeping their order within a length and keeping
// duplicates as separate slots. Lengths are counted in positions by alt_len, so an entry with a
// group lands among entries with the same number of positions. The order matters to tests that
// expect a given string in a known slot.
Dict make_dict(const std::vector<std::string>& strings, int filterLog) {
    Dict d;
    d.filterLog = filterLog;
    int maxLen = 0;
    for (auto& s : strings) maxLen = std::max(maxLen, TeraToken::alt_len(s.c_str()));
    d.maxLength = maxLen + 1;
    std::vector<std::vector<std::string>> byLength(d.maxLength);
    for (auto& s : strings) byLength[TeraToken::alt_len(s.c_str())].push_back(s);
    // Length 0 gets one empty string, which the padding below turns into 64 spare slots. The first
    // slot of length 1 is therefore 64, and slot numbers below 64 belong to no entry.
    byLength[0].assign(1, "");
    int run = 0;
    for (int L = 0; L < d.maxLength; ++L) {
        auto& v = byLength[L];
        // Pads each length to a multiple of 64 slots with empty strings: 70 entries take 128
        // slots, while a length without entries stays at 0 and takes none.
        v.resize((v.size() + 63) / 64 * 64);
        for (auto& s : v) d.slots.push_back(s);
        run += (int)v.size();
        d.lengthSum.push_back(run);
        // The number of groups is rounded up, then padded to whole blocks of 64 rows. With
        // filterLog 2, 128 slots make 32 groups and 64 rows, of which the last 32 stay empty.
        // Length 0 gets no rows, so the rows of length 1 start at row 0.
        int groups = ((int)v.size() + (1 << filterLog) - 1) >> filterLog;
        d.rows.push_back(L == 0 ? 0 : (groups + 63) / 64 * 64);
        d.totalRows += d.rows.back();
    }
    return d;
}

// The dictionary with every length's slots reordered by the entry clustering
// of a filtered build.
Dict clustered(const Dict& in) {
    Dict d = in;
    for (int L = 1; L < d.maxLength; ++L) {
        int first = d.lengthSum[L - 1], n = d.lengthSum[L] - first;
        if (n == 0) continue;
        // Own copies of this length's strings, because the pointers handed to the clustering must
        // stay readable while the slots are overwritten below. Pointing into d.slots instead would
        // destroy a text that a later pointer still needs.
        std::vector<std::string> keep(d.slots.begin() + first, d.slots.begin() + first + n);
        std::vector<char*> ptrs;
        for (auto& s : keep) ptrs.push_back(s.empty() ? nullptr : s.data());
        EXPECT_EQ(tera_cluster(0, TERA_CLUSTER_GREEDY | TERA_CLUSTER_CONT | TERA_CLUSTER_FINE, ptrs.data(), n,
                               d.filterLog, L, 256, nullptr, AceReporter::null()),
                  0);
        // After the call the order of the pointers is the new slot order. Null pointers turn back
        // into the empty strings that mark spare slots.
        for (int i = 0; i < n; ++i) d.slots[first + i] = ptrs[i] ? ptrs[i] : "";
    }
    return d;
}

// Counts the set bits over the modules that have plain words; a module for which plain_words gives
// null adds nothing. Fewer bits for the same entries mean that the members of the groups share
// more tokens.
int total_bits(const TeraFilter& f) {
    int bits = 0;
    for (int t = 0; t < f.numModules; ++t)
        if (const uint64_t* w = f.bitModule[t].plain_words())
            for (int i = 0; i < f.moduleLen; ++i) bits += __builtin_popcountll(w[i]);
    return bits;
}

// Makes the filter from a Dict with 256 modules, one for each value of a token byte. On success
// the return value is the number of rows, d.totalRows, which some tests compare exactly and others
// only require to be positive.
int build(TeraFilter& f, const Dict& d) {
    auto order = d.order();
    return f.make(d.rows.data(), order.data(), d.totalRows, d.filterLog, d.lengthSum.data(), d.maxLength,
                  256);
}

// A module keeps one word for each position of each 64-row block, and a row is one bit in it. Row
// 70 at position 2 is bit 6 of word sectionStart[1] + 2. A token without words is set in no row.
// The position must be below the block's width, or the word read belongs to the next block.
bool row_bit(const TeraFilter& f, int token, int row, int pos) {
    const uint64_t* w = f.bitModule[token].plain_words();
    return w && ((w[f.sectionStart[row / 64] + pos] >> (row % 64)) & 1);
}

// Entries of 1 to maxLen positions over the first letters from 'a'. With groups, about one
// position in ten becomes a group of two tokens, which may be equal; it still counts as one
// position, so the byte length can exceed maxLen. The generator is passed by reference, so a
// change in the number of draws here alters the data of the test that follows in the same
// sequence.
std::vector<std::string> random_strings(std::mt19937& rng, int count, int maxLen, int alphabet, bool groups) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
        int n = 1 + (int)(rng() % maxLen);
        std::string s;
        for (int k = 0; k < n; ++k) {
            if (groups && rng() % 10 == 0) {
                s += (char)kOpen;
                s += (char)('a' + rng() % alphabet);
                s += (char)('a' + rng() % alphabet);
                s += (char)kClose;
            } else {
                s += (char)('a' + rng() % alphabet);
            }
        }
        out.push_back(s);
    }
    return out;
}

// Every field and module word of two filters.
void expect_same(const TeraFilter& a, const TeraFilter& b) {
    // The sizes are asserted before the arrays are walked, so the loops below don't read past the
    // shorter of two tables. A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(a.numEntry, b.numEntry);
    ASSERT_EQ(a.maxLength, b.maxLength);
    ASSERT_EQ(a.numSections, b.numSections);
    ASSERT_EQ(a.numModules, b.numModules);
    ASSERT_EQ(a.moduleLen, b.moduleLen);
    for (int L = 0; L < a.maxLength; ++L) EXPECT_EQ(a.lengthSum[L], b.lengthSum[L]);
    // The offsets have one entry more than there are sections: the last one is the end of the
    // final block and equals moduleLen.
    for (int s = 0; s <= a.numSections; ++s) EXPECT_EQ(a.sectionStart[s], b.sectionStart[s]);
    for (int t = 0; t < a.numModules; ++t) {
        const uint64_t* x = a.bitModule[t].plain_words();
        const uint64_t* y = b.bitModule[t].plain_words();
        // Tokens that occur nowhere have no words in either filter. Agreeing on that first keeps
        // memcmp from getting a null pointer.
        ASSERT_EQ(x == nullptr, y == nullptr) << t;
        if (x) {
            EXPECT_EQ(std::memcmp(x, y, 8 * (size_t)a.moduleLen), 0) << t;
        }
    }
}

class TeraFilterTest : public AceTempDirTest {};

// Recomputes each bit from the strings of the row's group and compares for equality, so a missing
// bit fails and so does a superfluous one. It covers filterLog 1 to 5, groups of 2 to 32 slots.
// The alphabet ends at 'e', which makes 'f' a token that must be clear everywhere.
TEST_F(TeraFilterTest, RowsHoldTheTokensOfTheirGroups) {
    std::mt19937 rng(1);
    for (int filterLog = 1; filterLog <= 5; ++filterLog) {
        Dict d = make_dict(random_strings(rng, 300, 6, 5, true), filterLog);
        TeraFilter f;
        ASSERT_EQ(build(f, d), d.totalRows);
        EXPECT_EQ(f.numSections, d.totalRows / 64);
        EXPECT_EQ(f.moduleLen, f.sectionStart[f.numSections]);
        for (int L = 1; L < d.maxLength; ++L) {
            EXPECT_EQ(f.num_blocks(L), d.rows[L] / 64);
            for (int b = f.first_block(L); b < f.first_block(L) + f.num_blocks(L); ++b)
                EXPECT_EQ(f.sectionStart[b + 1] - f.sectionStart[b], L);
            for (int r = f.lengthSum[L - 1]; r < f.lengthSum[L]; ++r) {
                int first = d.group_first(L, r, f);
                for (int pos = 0; pos < L; ++pos)
                    for (int t : {'a', 'b', 'c', 'd', 'e', 'f'}) {
                        bool want = false;
                        // Both bounds are needed: the first ends the group, the second stops at
                        // the length's last slot, since padded rows point beyond it and must come
                        // out empty.
                        for (int s = first; s < first + (1 << filterLog) && s < d.lengthSum[L]; ++s) {
                            auto p = positions_of(d.slots[s]);
                            // Spare slots have no positions, so indexing p[pos] without this test
                            // would read outside the vector.
                            if (!p.empty())
                                want |= std::find(p[pos].begin(), p[pos].end(), t) != p[pos].end();
                        }
                        ASSERT_EQ(row_bit(f, t, r, pos), want) << "L " << L << " row " << r << " pos " << pos;
                    }
            }
        }
        // Modules of tokens that occur nowhere keep no words.
        EXPECT_EQ(f.bitModule['z'].plain_words(), nullptr);
    }
}

// 64 slots in groups of 8 give 8 groups, but rows come in blocks of 64, so rows 8 to 63 stand for
// no slots and must have no bit for any token. Row 0 holds the 'a' that starts each entry. Lengths
// 1 and 2 have no rows, hence the sums 0 and 64.
TEST_F(TeraFilterTest, SixtyFourSlotsInGroupsOfEightLeaveRowsEmpty) {
    std::vector<std::string> strings;
    for (int i = 0; i < 64; ++i) strings.push_back(std::string("ab") + (char)('a' + i % 7));
    Dict d = make_dict(strings, 3);
    TeraFilter f;
    ASSERT_EQ(build(f, d), 64);
    EXPECT_EQ(f.lengthSum[2], 0);
    EXPECT_EQ(f.lengthSum[3], 64);
    for (int r = 8; r < 64; ++r)
        for (int t = 0; t < 256; ++t)
            for (int pos = 0; pos < 3; ++pos) ASSERT_FALSE(row_bit(f, t, r, pos));
    EXPECT_TRUE(row_bit(f, 'a', 0, 0));
}

TEST_F(TeraFilterTest, MakeRefusesBadArguments) {
    Dict d = make_dict({"abc", "abd"}, 2);
    auto order = d.order();
    TeraFilter f;
    // A filterLog of 0 and one of 6 lie just outside the accepted range of 1 to 5.
    EXPECT_EQ(f.make(d.rows.data(), order.data(), d.totalRows, 0, d.lengthSum.data(), d.maxLength, 256), -1);
    EXPECT_EQ(f.make(d.rows.data(), order.data(), d.totalRows, 6, d.lengthSum.data(), d.maxLength, 256), -1);
    // Here only the total is wrong: it is 64 more than the rows of the lengths add up to.
    EXPECT_EQ(f.make(d.rows.data(), order.data(), d.totalRows + 64, 2, d.lengthSum.data(), d.maxLength, 256),
              -1);
    // The total is lowered together with this entry so that the two still agree; what remains to
    // be refused is a length that has slots but no rows.
    std::vector<int> few = d.rows;
    few[3] = 0;  // the groups of length 3 have no rows
    EXPECT_EQ(f.make(few.data(), order.data(), d.totalRows - 64, 2, d.lengthSum.data(), d.maxLength, 256),
              -1);
    // The refused calls have left the filter empty.
    EXPECT_EQ(f.numEntry, 0);
}

// Writes the filter followed by an extra int, then reads both back in two ways: through a prepared
// file, where the filter reports mapped 0, and from a mapped file, where it reports mapped 1.
// Getting 12345 afterwards proves that the read consumed exactly the bytes that save wrote.
TEST_F(TeraFilterTest, StoredFormRoundTrips) {
    std::mt19937 rng(2);
    Dict d = make_dict(random_strings(rng, 500, 7, 6, true), 2);
    TeraFilter f;
    ASSERT_GT(build(f, d), 0);
    std::string p = path("filter.bin");
    {
        AceFile out;
        ASSERT_EQ(out.build(p.c_str()), 0);
        ASSERT_EQ(f.save(&out), 0);
        out.put_int(12345);  // what follows the block stays readable
        out.close();
    }
    {
        AceFile in;
        ASSERT_EQ(in.prep(p.c_str()), 0);
        TeraFilter g;
        ASSERT_EQ(g.read(&in), 0);
        EXPECT_EQ(g.mapped, 0);
        expect_same(f, g);
        EXPECT_EQ(in.get_int(), 12345);
    }
    {
        AceFile in;
        ASSERT_EQ(in.map(p.c_str()), 0);
        // Declared after the file, so it is destroyed before it, while the mapping is still there.
        TeraFilter g;
        ASSERT_EQ(g.read(&in), 0);
        EXPECT_EQ(g.mapped, 1);
        expect_same(f, g);
        EXPECT_EQ(in.get_int(), 12345);
        // Saving the mapped filter again writes the same bytes.
        StoredForm again([&](AceFile* file) { g.save(file); });
        StoredForm first([&](AceFile* file) { f.save(file); });
        EXPECT_EQ(again.bytes_, first.bytes_);
    }
}

TEST_F(TeraFilterTest, CorruptBlocksAreRefused) {
    std::mt19937 rng(4);
    Dict d = make_dict(random_strings(rng, 200, 4, 4, false), 1);
    TeraFilter f;
    ASSERT_GT(build(f, d), 0);
    StoredForm good([&](AceFile* file) { f.save(file); });
    // The block begins with four ints, numModules, maxLength, numEntry and moduleLen, followed by
    // maxLength sums, the section offsets and the module records. The positions below are counted
    // in 4-byte ints, not in bytes.
    const int ml = f.maxLength, ns = f.numSections;
    const size_t ls = 4;                                  // lengthSum, from byte 16
    // With a maxLength of 5 the sums end at byte 16 + 20 = 36; rounding up to 40 gives int index
    // 10. The offsets take numSections + 1 ints from there.
    const size_t ss = (16 + 4 * (size_t)ml + 7) / 8 * 2;  // sectionStart, 8-byte aligned
    const size_t mod = ss + (size_t)ns + 1;               // the first module record (4-byte aligned)
    struct Case {
        const char* what;
        size_t index;  // int index in the block
        int32_t value;
    } cases[] = {
        {"numModules above 256", 0, 257},
        {"negative numModules", 0, -1},
        {"maxLength 0", 1, 0},
        {"maxLength beyond the file", 1, 1 << 28},
        {"numEntry not the last sum", 2, f.numEntry + 64},
        {"negative numEntry", 2, -64},
        {"moduleLen not the last offset", 3, f.moduleLen + 1},
        {"rows of length 0", ls, 64},
        {"rows not a multiple of 64", ls + 2, f.lengthSum[2] + 1},
        {"descending sums", ls + 2, f.lengthSum[1] - 64},
        {"first offset not 0", ss, 1},
        {"block narrower than its rows", ss + 1, 0},
        {"block wider than the longest entry", ss + 1, ml + 5},
        {"module values not 2 * moduleLen", mod + 1, 3},
        {"module stream beyond the file", mod, 1 << 30},
    };
    // Each case alters a single int in a fresh copy of the good block, so a refusal can be traced
    // to that value alone.
    for (const Case& c : cases) {
        std::vector<unsigned char> bytes = good.bytes_;
        ASSERT_LT(c.index * 4 + 4, bytes.size()) << c.what;
        std::memcpy(bytes.data() + 4 * c.index, &c.value, 4);
        // The file reads from bytes, which is declared earlier in the loop body and so outlives
        // it.
        AceFile in;
        ASSERT_EQ(in.init_read(bytes.data(), (int64_t)bytes.size()), 0);
        TeraFilter g;
        EXPECT_EQ(g.read(&in), -1) << c.what;
        // A refused read must also leave the filter empty, with no rows and no modules, and not
        // half filled.
        EXPECT_EQ(g.numEntry, 0) << c.what;
        EXPECT_EQ(g.bitModule, nullptr) << c.what;
    }
    // Every cut, and seeded flips and length edits, read from a stream and
    // from memory: refused, or a block whose modules all decode.
    ace_expect_damage_refused("filter block", good.bytes_, [](AceFile* file) {
        TeraFilter g;
        int rc = g.read(file);
        if (rc < 0) {
            EXPECT_EQ(g.numEntry, 0);
            EXPECT_EQ(g.bitModule, nullptr);
            return rc;
        }
        AceAttach arena;
        // The sum has no use as a value. Being volatile it forces each decoded word to be read, so
        // that a pointer to too few words shows up under a memory checker.
        volatile uint64_t sum = 0;
        for (int i = 0; i < g.numModules; i++) {
            const uint64_t* w = g.bitModule[i].get_words(g.moduleLen, 0, &arena);
            for (int k = 0; w && k < g.moduleLen; k++) sum = sum ^ w[k];
        }
        return rc;
    });
    // The unchanged bytes still read.
    TeraFilter g;
    EXPECT_EQ(g.read(good.file()), 0);
}

TEST_F(TeraFilterTest, PrintAndWrite) {
    Dict d = make_dict({"abc", "abd", "xy"}, 1);
    TeraFilter f;
    // "xy" needs one block of 64 rows for length 2, and "abc" and "abd" share one for length 3,
    // together 128 rows. The blocks are 2 and 3 words wide, which is the MODULE_LENGTH of 5
    // expected below.
    ASSERT_EQ(build(f, d), 128);
    AceCollectReporter rep;
    f.print(&rep);
    std::string all;
    for (auto& m : rep.messages) all += m;
    EXPECT_NE(all.find("FILTER STRUCTURE:\n"), std::string::npos);
    EXPECT_NE(all.find("LENGTH 2\t64\n"), std::string::npos);
    EXPECT_NE(all.find("LENGTH 3\t64\n"), std::string::npos);
    // Length 1 has no rows and so gets no line of its own.
    EXPECT_EQ(all.find("LENGTH 1\t"), std::string::npos);
    EXPECT_NE(all.find("NUM_MODULES\t256\n"), std::string::npos);
    EXPECT_NE(all.find("MODULE_LENGTH\t5\n"), std::string::npos);
    EXPECT_NE(all.find("COMPRESSED\t0\n"), std::string::npos);

    std::string p = path("rows.txt");
    EXPECT_EQ(f.write(p.c_str()), 128);
    std::string text = read_file(p);
    // Row 0 (length 2) holds "xy"; row 64 (length 3) the group of "abc" and "abd".
    EXPECT_EQ(text.substr(0, 12), "00000000\txy\n");
    // Row numbers are printed in hexadecimal, so row 64 appears as 40. Where the members of a
    // group differ, the position is written as a token group, here "cd".
    std::string row64 = std::string("00000040\tab") + (char)kOpen + "cd" + (char)kClose + "\n";
    EXPECT_NE(text.find(row64), std::string::npos);
    // Row 1 holds no entry, and a position without tokens is printed as the any-token, two of them
    // for length 2.
    std::string empty = std::string("00000001\t") + (char)kAny + (char)kAny + "\n";
    EXPECT_NE(text.find(empty), std::string::npos);

    // Coded modules cannot be exported: -1 and no line.
    for (int t = 0; t < f.numModules; ++t)
        ASSERT_EQ(f.bitModule[t].encode(f.moduleLen, TERA_MODULE_FILTER_SPARSE), 0);
    std::string q = path("coded.txt");
    EXPECT_EQ(f.write(q.c_str()), -1);
    EXPECT_EQ(read_file(q), "");
    // A filter without blocks writes nothing.
    TeraFilter none;
    EXPECT_EQ(none.write(path("none.txt").c_str()), 0);
}

// The counter width a recall would use.
int counter_bits(int maxLength, int queryLen) {
    // The smallest width, from 6 up, whose range exceeds the larger of the two lengths: 63 still
    // fits into 6 bits, while 64 needs 7. maxLength is already one more than the longest entry.
    int maxAdd = std::max(maxLength, queryLen), bits = 6;
    while (maxAdd >= (1 << bits)) ++bits;
    return bits;
}

// The marks start at the first block of the recalled lengths, not at block 0. With firstBlock 1,
// row 130 is bit 2 of word 1. A recall from length 1 starts at block 0, as length 0 has no rows.
bool marked(const uint64_t* marks, int firstBlock, int row) {
    return (marks[row / 64 - firstBlock] >> (row % 64)) & 1;
}

// Compares the marks with a brute-force search over the members of each group. The demand goes one
// way only: a group with a member that reaches the minimum must be marked, while a marked group
// may have none, because its row merges the tokens of several entries and can look like a better
// match than each of them is.
TEST_F(TeraFilterTest, RecallNeverMissesAGroupThatReachesTheMinimum) {
    std::mt19937 rng(9);
    EditTableau kernel = nullptr;
    // The asserted 4 is the same value that the recall calls below pass just before the kernel.
    ASSERT_EQ(get_edit_tableau(TeraEval::LEVENSHTEIN, 0, &kernel), 4);
    int checked = 0, unmarked = 0;
    for (int round = 0; round < 12; ++round) {
        const int filterLog = 1 + round % 4;
        Dict d = make_dict(random_strings(rng, 150 + 40 * round, 7, 4, round % 3 == 0), filterLog);
        TeraFilter f;
        ASSERT_GT(build(f, d), 0);
        for (int model : {0, 1, 2, 6, 7, 9, 10, 16}) {
            TeraModelFunc fn = TeraEval::get_model_func(model);
            ASSERT_NE(fn, nullptr);
            for (int minValue : {128, 170, 220}) {
                int qlen = 2 + (int)(rng() % 5);
                std::string query;
                for (int k = 0; k < qlen; ++k) query += (char)('a' + rng() % 4);
                AceAttach arena;
                const uint64_t* marks = f.recall(query.c_str(), counter_bits(d.maxLength, qlen), fn, minValue,
                                                 1, d.maxLength - 1, 4, kernel, &arena);
                ASSERT_NE(marks, nullptr);
                for (int L = 1; L < d.maxLength; ++L)
                    for (int r = f.lengthSum[L - 1]; r < f.lengthSum[L]; ++r) {
                        int first = d.group_first(L, r, f);
                        bool reaches = false;
                        for (int s = first; s < first + (1 << filterLog) && s < d.lengthSum[L]; ++s) {
                            if (d.slots[s].empty()) continue;
                            // The number of matches is the longer length minus the distance: "abc"
                            // against "abcd" gives 4 - 1 = 3. The model function then rates the
                            // matches against both lengths, and no match at all never reaches the
                            // minimum.
                            int m = std::max(qlen, L) - distance(query, d.slots[s]);
                            reaches |= m > 0 && fn(qlen, m, L) >= minValue;
                        }
                        bool got = marked(marks, 0, r);
                        if (reaches) {
                            ++checked;
                            EXPECT_TRUE(got) << "model " << model << " min " << minValue << " row " << r;
                        }
                        unmarked += !got;
                    }
            }
        }
    }
    // Without these two bounds the test could pass on nothing: the first demands that enough
    // groups really had to be marked, the second that a recall marking all rows would fail.
    EXPECT_GT(checked, 100);
    EXPECT_GT(unmarked, 1000);  // the filter does filter
}

// The exact score of one entry under a kernel: the entry alone in a block
// (bit 0 of every word).
int kernel_score(EditTableau kernel, const std::string& query, const std::string& entry) {
    // Runs the kernel on one block in which only bit 0 is in use. Each query position gets its own
    // row of n words, with bit 0 of word k set when it agrees with entry position k. This is the
    // shape a filter or index block has, with 64 entries side by side.
    auto q = positions_of(query), e = positions_of(entry);
    const int a = (int)q.size(), n = (int)e.size(), maxAdd = std::max(a, n);
    std::vector<std::vector<uint64_t>> rows(a, std::vector<uint64_t>(n));
    std::vector<const uint64_t*> module(a);
    for (int i = 0; i < a; ++i) {
        for (int k = 0; k < n; ++k) rows[i][k] = same_token(q[i], e[k]) ? 1 : 0;
        module[i] = rows[i].data();
    }
    // The kernel works in four areas of maxAdd words each, laid out one after the other in this
    // buffer.
    std::vector<uint64_t> help(4 * maxAdd);
    uint64_t* h = help.data();
    int r = kernel(0, n, a, module.data(), h, h + maxAdd, h + 2 * maxAdd, h + 3 * maxAdd);
    int m = 0;
    // The size of the return value is the number of words to add up, and a negative sign means
    // that the second area has to be subtracted. With r = 3 and the bits 1, 1, 0 the score is 2;
    // with r = -3, bits 1, 1, 1 and second bits 0, 1, 0, it is also 2.
    for (int k = 0; k < std::abs(r); ++k) m += (int)(h[k] & 1) - (r < 0 ? (int)(h[maxAdd + k] & 1) : 0);
    return m;
}

// With transpositions a group row can hold, next to the swapped tokens, a
// third member's token that the strict swap rule excludes; marking must still
// find every group one of whose members reaches the minimum.
TEST_F(TeraFilterTest, TransposedRecallNeverMissesAGroup) {
    std::mt19937 rng(21);
    EditTableau kernel = nullptr;
    ASSERT_EQ(get_edit_tableau(TeraEval::LEVENSHTEIN, TeraEdit::TRANSPOSE, &kernel), 4);
    int checked = 0;
    for (int round = 0; round < 16; ++round) {
        // Groups of 2 to 32 members over only three letters fill the rows densely, which makes
        // rows that mix tokens of different members common.
        const int filterLog = 1 + round % 5;
        Dict d = make_dict(random_strings(rng, 200 + 30 * round, 7, 3, false), filterLog);
        TeraFilter f;
        ASSERT_GT(build(f, d), 0);
        for (int model : {0, 9, 10}) {
            TeraModelFunc fn = TeraEval::get_model_func(model);
            for (int minValue : {128, 180}) {
                int qlen = 3 + (int)(rng() % 5);
                std::string query;
                for (int k = 0; k < qlen; ++k) query += (char)('a' + rng() % 3);
                AceAttach arena;
                const uint64_t* marks = f.recall(query.c_str(), counter_bits(d.maxLength, qlen), fn, minValue,
                                                 1, d.maxLength - 1, 4, kernel, &arena);
                ASSERT_NE(marks, nullptr);
                for (int L = 1; L < d.maxLength; ++L)
                    for (int r = f.lengthSum[L - 1]; r < f.lengthSum[L]; ++r) {
                        int first = d.group_first(L, r, f);
                        for (int s = first; s < first + (1 << filterLog) && s < d.lengthSum[L]; ++s) {
                            if (d.slots[s].empty()) continue;
                            // The reference is the kernel itself on the entry alone, since
                            // distance() knows no swaps: it charges 2 for "ab" against "ba".
                            int m = kernel_score(kernel, query, d.slots[s]);
                            if (m > 0 && fn(qlen, m, L) >= minValue) {
                                ++checked;
                                EXPECT_TRUE(marked(marks, 0, r)) << "query " << query << " entry "
                                                                 << d.slots[s] << " filter " << filterLog;
                            }
                        }
                    }
            }
        }
    }
    EXPECT_GT(checked, 100);
}

// LEVENSHTEIN marks come from the distance bound over the interleaved copy
// of the rows; without the copy the counting kernels mark. Both mark the same
// rows, plain and transposed, for bounds in and beyond the bound's range and
// queries with any-tokens.
TEST_F(TeraFilterTest, DistanceBoundMarksAsTheCounts) {
    std::mt19937 rng(33);
    int compared = 0, set = 0;
    for (int options : {0, (int)TeraEdit::TRANSPOSE}) {
        EditTableau kernel = nullptr;
        ASSERT_EQ(get_edit_tableau(TeraEval::LEVENSHTEIN, options, &kernel), 4);
        for (int round = 0; round < 8; ++round) {
            const int filterLog = 1 + round % 4;
            Dict d = make_dict(random_strings(rng, 300 + 100 * round, 12, 4, round % 3 == 0), filterLog);
            TeraFilter f;
            ASSERT_GT(build(f, d), 0);
            // Without the interleaved copy the two recalls below would take the same path and the
            // comparison would prove nothing.
            ASSERT_NE(f.laneModule, nullptr);
            for (int model : {0, 1, 9}) {
                TeraModelFunc fn = TeraEval::get_model_func(model);
                for (int minValue : {128, 180, 230}) {
                    // Queries run up to 16 tokens while entries have at most 12, so some are
                    // longer than each entry.
                    const int qlen = 1 + (int)(rng() % 16);
                    std::string query;
                    for (int k = 0; k < qlen; ++k)
                        query += rng() % 9 == 0 ? (char)TERA_TOKEN_ANY : (char)('a' + rng() % 4);
                    const int bits = counter_bits(d.maxLength, qlen);
                    AceAttach arena;
                    const uint64_t* banded =
                        f.recall(query.c_str(), bits, fn, minValue, 1, d.maxLength - 1, 4, kernel, &arena);
                    // Hiding the interleaved copy makes the second recall count instead. The
                    // pointer is put back before the next ASSERT, because a failed one returns at
                    // once and would leave the filter without its copy.
                    TeraModule* lanes = f.laneModule;
                    f.laneModule = nullptr;
                    const uint64_t* counted =
                        f.recall(query.c_str(), bits, fn, minValue, 1, d.maxLength - 1, 4, kernel, &arena);
                    f.laneModule = lanes;
                    ASSERT_NE(banded, nullptr);
                    ASSERT_NE(counted, nullptr);
                    // One word of marks covers 64 rows. Unlike the tests against the brute-force
                    // search, this one demands equality, so extra marks in either result count as
                    // a difference.
                    for (int w = 0; w < f.lengthSum[d.maxLength - 1] / 64; ++w) {
                        EXPECT_EQ(banded[w], counted[w]) << "query length " << qlen << " model " << model
                                                         << " min " << minValue << " word " << w;
                        set += __builtin_popcountll(banded[w]);
                        ++compared;
                    }
                    // Levels made from a lower, the same or a higher minimum
                    // (and without length 1): the marks they reach are taken
                    // from them, the others computed, and all are the same.
                    for (int below : {40, 0, -25}) {
                        TeraFilterLevels levels;
                        ASSERT_EQ(f.recall_levels(query.c_str(), bits, fn, minValue - below, 2,
                                                  d.maxLength - 1, kernel, &arena, &levels),
                                  0);
                        const uint64_t* taken = f.recall(query.c_str(), bits, fn, minValue, 1,
                                                         d.maxLength - 1, 4, kernel, &arena, &levels);
                        ASSERT_NE(taken, nullptr);
                        for (int w = 0; w < f.lengthSum[d.maxLength - 1] / 64; ++w)
                            EXPECT_EQ(taken[w], banded[w])
                                << "query length " << qlen << " model " << model << " min " << minValue
                                << " levels from " << minValue - below << " word " << w;
                    }
                }
            }
        }
    }
    EXPECT_GT(compared, 1000);
    EXPECT_GT(set, 1000);
}

// Over part of the lengths, with levels from lower, equal and higher minima
// or none, the marks are those of the counting kernels alone (the lengths
// the distance bound cannot band are counted in counters of their own
// blocks), and every word is set whatever the arena held before.
// One entry at each length up to 1,100: every length's lone block takes
// eight in the lanes, 78 MB of lanes over 10 MB of modules. They are left out
// and the counting kernels mark the rows.
TEST_F(TeraFilterTest, LanesOfMostlyPaddingAreLeftOut) {
    // The entry at index L - 1 has length L, so strings[9] is the query of 10 tokens used below.
    std::mt19937 rng(7);
    std::vector<std::string> strings;
    for (int L = 1; L <= 1100; ++L) {
        std::string s;
        for (int k = 0; k < L; ++k) s += (char)('a' + rng() % 2);
        strings.push_back(s);
    }
    Dict d = make_dict(strings, 1);
    TeraFilter f;
    ASSERT_GT(build(f, d), 0);
    EXPECT_EQ(f.laneModule, nullptr);
    EXPECT_EQ(f.laneStart, nullptr);
    EditTableau kernel = nullptr;
    ASSERT_EQ(get_edit_tableau(TeraEval::LEVENSHTEIN, 0, &kernel), 4);
    AceAttach arena;
    // maxLength is 1,101 here, so the counters are 11 bits wide, although the query has only 10
    // tokens.
    const uint64_t* marks = f.recall(strings[9].c_str(), counter_bits(d.maxLength, 10),
                                     TeraEval::get_model_func(0), 128, 1, d.maxLength - 1, 4, kernel, &arena);
    ASSERT_NE(marks, nullptr);
    // The lengths 1 to 9 have 64 rows each, so this is row 576, the first of length 10, whose
    // group begins with the query itself.
    EXPECT_TRUE(marked(marks, 0, f.lengthSum[9]));  // the query's own row
}

// One entry of 2,000 tokens of 200 kinds in a length of 268,000 blocks: 200
// modules of 536 million words each (860 GB) are refused before any is made,
// naming them; the same filter then builds a small dictionary.
TEST_F(TeraFilterTest, ModulesBeyondTheMachinesMemoryAreRefused) {
    std::string entry;
    // The values run from 1 to 200. That leaves out 0, which would end the string, and stays below
    // the special tokens from 250 on.
    for (int k = 0; k < 2000; ++k) entry += (char)(1 + k % 200);
    Dict d = make_dict({entry}, 1);
    // Only the row count is inflated; the slots stay as they were. The total is adjusted first
    // because it needs the old rows of length 2000, and both must agree or make would refuse the
    // arguments before it comes to the memory.
    d.totalRows += 64 * 268000 - d.rows[2000];
    d.rows[2000] = 64 * 268000;
    TeraFilter f;
    try {
        build(f, d);
        ADD_FAILURE() << "860 GB of modules were made";
    } catch (const std::bad_alloc& e) {
        EXPECT_NE(std::string(e.what()).find("bit modules"), std::string::npos) << e.what();
    }
    std::mt19937 rng(3);
    Dict small = make_dict(random_strings(rng, 300, 12, 4, false), 2);
    // Uses the same filter object, which shows that the failed attempt left it in a state that
    // make can start from.
    ASSERT_GT(build(f, small), 0);
    EXPECT_GT(total_bits(f), 0);
}

TEST_F(TeraFilterTest, RecallOverPartOfTheLengthsMarksAsTheCounts) {
    std::mt19937 rng(71);
    EditTableau kernel = nullptr;
    ASSERT_EQ(get_edit_tableau(TeraEval::LEVENSHTEIN, 0, &kernel), 4);
    // An arena whose next blocks of up to `words` mark words hold `fill`.
    auto used = [](AceAttach& arena, int words, unsigned char fill) {
        for (int n = 1; n <= words; ++n) std::memset(arena.malloc(8 * (int64_t)n), fill, 8 * (size_t)n);
        arena.free_all();
    };
    int compared = 0;
    for (int round = 0; round < 4; ++round) {
        Dict d = make_dict(random_strings(rng, 400 + 200 * round, 14, 4, round == 1), 1 + round % 3);
        TeraFilter f;
        ASSERT_GT(build(f, d), 0);
        ASSERT_NE(f.laneModule, nullptr);
        const int words = f.lengthSum[d.maxLength - 1] / 64 + 1;
        for (int model : {0, 9}) {
            TeraModelFunc fn = TeraEval::get_model_func(model);
            for (int minValue : {128, 170, 215}) {
                const int qlen = 2 + (int)(rng() % 14);
                std::string query;
                for (int k = 0; k < qlen; ++k) query += (char)('a' + rng() % 4);
                const int bits = counter_bits(d.maxLength, qlen);
                // The range starts at 1 to 4 and ends up to two lengths before the longest, so the
                // marks often begin at a block other than 0 and lengths are left out at both ends.
                const int lenMin = 1 + (int)(rng() % 4), lenMax = d.maxLength - 1 - (int)(rng() % 3);
                // The counting kernels alone, in a fresh arena: the reference.
                AceAttach fresh;
                TeraModule* lanes = f.laneModule;
                f.laneModule = nullptr;
                const uint64_t* counted =
                    f.recall(query.c_str(), bits, fn, minValue, lenMin, lenMax, 4, kernel, &fresh);
                f.laneModule = lanes;
                ASSERT_NE(counted, nullptr);
                // A marker for the pass without levels, far from each real difference in the list
                // below.
                constexpr int kNoLevels = 1000;
                for (int below : {kNoLevels, 12, 0, -10}) {
                    // The levels have an arena of their own, since a and b are filled and released
                    // after the levels are made and before they are used.
                    AceAttach levelArena, a, b;
                    TeraFilterLevels levels;
                    const bool made = below != kNoLevels;
                    if (made) {
                        ASSERT_EQ(f.recall_levels(query.c_str(), bits, fn, minValue - below, lenMin, lenMax,
                                                  kernel, &levelArena, &levels),
                                  0);
                    }
                    // 0xA5 and 0x5A differ in each bit. A word that recall forgets to set would
                    // hold one pattern in the first result and the other in the second, so
                    // comparing the two exposes it.
                    used(a, words, 0xA5);
                    used(b, words, 0x5A);
                    const TeraFilterLevels* given = made ? &levels : nullptr;
                    const uint64_t* one =
                        f.recall(query.c_str(), bits, fn, minValue, lenMin, lenMax, 4, kernel, &a, given);
                    const uint64_t* two =
                        f.recall(query.c_str(), bits, fn, minValue, lenMin, lenMax, 4, kernel, &b, given);
                    ASSERT_NE(one, nullptr);
                    ASSERT_NE(two, nullptr);
                    // The blocks of the recalled lengths only; word 0 of the marks is the first
                    // block of lenMin.
                    const int n = f.lengthSum[lenMax] / 64 - f.first_block(lenMin);
                    for (int w = 0; w < n; ++w) {
                        ASSERT_EQ(one[w], two[w]) << "round " << round << " model " << model << " min "
                                                  << minValue << " levels " << below << " word " << w;
                        ASSERT_EQ(one[w], counted[w]) << "round " << round << " model " << model << " min "
                                                      << minValue << " levels " << below << " word " << w;
                        ++compared;
                    }
                }
            }
        }
    }
    EXPECT_GT(compared, 500);
}

TEST_F(TeraFilterTest, RecallOverALengthRange) {
    Dict d = make_dict({"ab", "abc", "abcd", "abcde", "xyzzy"}, 2);
    TeraFilter f;
    ASSERT_GT(build(f, d), 0);
    EditTableau kernel = nullptr;
    ASSERT_GE(get_edit_tableau(TeraEval::LEVENSHTEIN, 0, &kernel), 0);
    TeraModelFunc fn = TeraEval::get_model_func(TeraEval::QUERY);
    AceAttach arena;
    // Lengths 3..4: the marks cover their blocks only.
    const uint64_t* marks = f.recall("abcd", 6, fn, 180, 3, 4, 4, kernel, &arena);
    ASSERT_NE(marks, nullptr);
    // Lengths 2 to 5 have one block each, so length 3 is block 1. "abc" is bit 0 of word 0 of the
    // marks and "abcd" bit 0 of word 1.
    int first = f.first_block(3);
    EXPECT_TRUE(marked(marks, first, f.lengthSum[2]));  // "abc"
    EXPECT_TRUE(marked(marks, first, f.lengthSum[3]));  // "abcd"
    // A minimum no entry of a length can reach leaves its marks empty.
    marks = f.recall("abcd", 6, fn, 255, 3, 3, 4, kernel, &arena);
    ASSERT_NE(marks, nullptr);
    EXPECT_EQ(marks[0], 0u);
    // Lengths without blocks give empty marks, not an error.
    Dict e = make_dict({"abc"}, 1);
    TeraFilter g;
    ASSERT_GT(build(g, e), 0);
    // The only entry has length 3, so lengths 1 and 2 have no rows. The marks must still be a
    // readable word with no bit set, which callers can tell apart from the null of an error.
    marks = g.recall("abcd", 6, fn, 128, 1, 2, 4, kernel, &arena);
    ASSERT_NE(marks, nullptr);
    EXPECT_EQ(marks[0], 0u);
}

// Checks the marks of a wildcard pattern against the recursive glob over the members of each
// group. As with recall, a missed group is a failure and a superfluous mark is allowed, since the
// entries are still to be compared.
TEST_F(TeraFilterTest, WildcardMarksEveryGroupWithAMatch) {
    std::mt19937 rng(12);
    Dict d = make_dict(random_strings(rng, 400, 6, 3, false), 2);
    TeraFilter f;
    ASSERT_GT(build(f, d), 0);
    const std::string star(1, (char)kStar), any(1, (char)kAny);
    std::vector<std::string> patterns = {"ab" + star,
                                         star + "ba",
                                         "a" + star + "c",
                                         star + "bb" + star,
                                         "a" + any + "c",
                                         any + any + "a" + star,
                                         "abc",
                                         star + "a" + star + "b" + star};
    for (const std::string& pat : patterns) {
        AceAttach arena;
        int fixed = -1, last = -1;
        const uint64_t* marks = f.wildcard(pat.c_str(), &arena, &fixed, &last);
        ASSERT_NE(marks, nullptr) << pat;
        auto pp = positions_of(pat);
        int stars = (int)std::count(pat.begin(), pat.end(), (char)kStar);
        // fixed counts the positions other than the run token, the shortest length that can match.
        // "a*c" has 3 positions and 1 run, so fixed is 2 and the lengths extend to the longest
        // entry; "abc" has no run, so both bounds are 3.
        EXPECT_EQ(fixed, (int)pp.size() - stars);
        EXPECT_EQ(last, stars ? d.maxLength - 1 : fixed);
        int firstBlock = f.first_block(fixed);
        for (int L = fixed; L <= last; ++L)
            for (int r = f.lengthSum[L - 1]; r < f.lengthSum[L]; ++r) {
                int first = d.group_first(L, r, f);
                bool match = false;
                // The 4 is the group size that belongs to the filterLog of 2 given to make_dict
                // above.
                for (int s = first; s < first + 4 && s < d.lengthSum[L]; ++s)
                    match |= !d.slots[s].empty() && glob(pp, 0, positions_of(d.slots[s]), 0);
                if (match) {
                    EXPECT_TRUE(marked(marks, firstBlock, r))
                        << "pattern row " << r << " block " << r / 64 << " of " << f.numSections;
                }
            }
    }
}

TEST_F(TeraFilterTest, WildcardWithNothingToMatch) {
    Dict d = make_dict({"ab", "abc"}, 1);
    TeraFilter f;
    ASSERT_GT(build(f, d), 0);
    AceAttach arena;
    int fixed = -1, last = -1;
    const std::string star(1, (char)kStar);
    // Only "any run" tokens: no marks.
    EXPECT_EQ(f.wildcard((star + star).c_str(), &arena, &fixed, &last), nullptr);
    // A fixed part as long as the dictionary's longest entries allow, or
    // longer: no marks, and the length table is not read past its end.
    EXPECT_EQ(f.wildcard("abcd", &arena, &fixed, &last), nullptr);
    // maxLength is 4 with a longest entry of 3, so four fixed tokens are already one too many. The
    // last length below the first tells callers that the range is empty.
    EXPECT_EQ(fixed, 4);
    EXPECT_LT(last, fixed);
    EXPECT_EQ(f.wildcard(("abcdefgh" + star).c_str(), &arena, &fixed, &last), nullptr);
    // An unclosed group is an error.
    std::string open = std::string("a") + (char)kOpen + "b";
    EXPECT_EQ(f.wildcard(open.c_str(), &arena, &fixed, &last), nullptr);
    EXPECT_EQ(fixed, 0);
}

// A filtered dictionary put together by hand: the slots of a Dict, their
// string table and a filter made from them.
struct FilteredEdit {
    // Sets up the fields slim_eval and filter_wildcard rely on. The slot order must be the same in
    // three places: the length sums, the filter and the string table. All are therefore made from
    // the one Dict, and a reordered Dict needs a new FilteredEdit.
    FilteredEdit(const Dict& d) : dict(d) {
        edit.init(TeraMap::get_identity_no_blank(), nullptr);
        edit.numEntry = (unsigned)d.lengthSum.back();
        edit.maxLength = d.maxLength;
        edit.lengthSum = static_cast<int*>(AceMem::operator new(sizeof(int) * d.lengthSum.size()));
        std::copy(d.lengthSum.begin(), d.lengthSum.end(), edit.lengthSum);
        edit.aligned = 1;
        edit.filterLog = d.filterLog;
        edit.filterEdit = new TeraFilter;
        EXPECT_GT(build(*edit.filterEdit, d), 0);
        std::vector<char*> strings;
        // Spare slots are entered as null pointers and not left out, so that an index in the
        // string table is also the slot number in the Dict.
        for (auto& s : d.slots) strings.push_back(s.empty() ? nullptr : const_cast<char*>(s.c_str()));
        edit.stringHandle = new TeraIndex;
        EXPECT_GE(edit.stringHandle->list_make((int)strings.size(), strings.data(), false,
                                               (unsigned)d.filterLog, nullptr),
                  0);
        // The flag is set last, once the string table it announces is there.
        edit.flags |= TeraEdit::HAS_STRINGS;
    }
    // slot -> quality of every candidate of the result.
    static std::map<int, int> candidates(const TeraResult& r) {
        // The quality stands on the group and the slot in the candidate's count. Collecting them
        // in a map makes the comparison independent of the order in which candidates were found; a
        // slot met twice keeps the quality met last.
        std::map<int, int> out;
        for (TeraCandGroup* g = r.groups; g; g = g->next)
            for (TeraCand* c = g->head; c; c = c->next) out[c->count] = g->quality;
        return out;
    }
    Dict dict;
    TeraEdit edit;
};

// The plan of a slim evaluation, in the order recall fills it.
TeraEdit::EvalPlan slim_plan(const char* query, int qlen, int mode, int model, int minValue, int options,
                             int bits, int lenMin, int lenMax, int maxAdd) {
    TeraEdit::EvalPlan plan;
    plan.tokenstr = query;
    plan.query_len = qlen;
    plan.mode = mode;
    plan.model = model;
    plan.min_value = minValue;
    plan.options = options;
    plan.bits = bits;
    plan.len_min = lenMin;
    plan.len_max = lenMax;
    plan.max_add = maxAdd;
    return plan;
}

// Runs filter and evaluation together and compares with a plain comparison of all entries. Slots
// and qualities must be equal, so unlike the marks the final candidates may contain nothing extra:
// groups marked in vain have to drop out in the evaluation.
TEST_F(TeraFilterTest, SlimEvaluationFindsWhatAFullComparisonFinds) {
    std::mt19937 rng(21);
    for (int round = 0; round < 8; ++round) {
        const int filterLog = 1 + round % 5;
        FilteredEdit fe(make_dict(random_strings(rng, 200 + 50 * round, 6, 4, false), filterLog));
        const Dict& d = fe.dict;
        for (int model : {0, 2, 9, 16}) {
            TeraModelFunc fn = TeraEval::get_model_func(model);
            int qlen = 2 + (int)(rng() % 5);
            std::string query;
            for (int k = 0; k < qlen; ++k) query += (char)('a' + rng() % 4);
            const int minValue = 128 + (int)(rng() % 100);
            TeraResult result(query.c_str(), minValue, 100000, 255, nullptr);
            ASSERT_EQ(fe.edit.slim_eval(slim_plan(query.c_str(), qlen, TeraEval::LEVENSHTEIN, model, minValue,
                                                  0, counter_bits(d.maxLength, qlen), 1, d.maxLength - 1,
                                                  std::max(d.maxLength, qlen)),
                                        &result, nullptr),
                      0);
            std::map<int, int> want;
            for (int L = 1; L < d.maxLength; ++L)
                for (int slot = d.lengthSum[L - 1]; slot < d.lengthSum[L]; ++slot) {
                    if (d.slots[slot].empty()) continue;
                    int m = std::max(qlen, L) - distance(query, d.slots[slot]);
                    // Without matches the quality is taken as 0, which lies below each minimum
                    // drawn here, as those start at 128.
                    int q = m > 0 ? fn(qlen, m, L) : 0;
                    if (q >= minValue) want[slot] = q;
                }
            EXPECT_EQ(FilteredEdit::candidates(result), want) << "round " << round << " model " << model;
        }
    }
}

TEST_F(TeraFilterTest, SlimEvaluationKeepsEarlierCandidates) {
    FilteredEdit fe(make_dict({"abc", "abd", "xyz", "abcd"}, 2));
    TeraResult result("abc", 128, 1000, 255, nullptr);
    // Slot 7 lies in the spare block of length 0, so it can't collide with an entry the evaluation
    // finds itself.
    result.add_id(140, 7);  // an earlier candidate: its id is not a re-evaluated position
    ASSERT_EQ(
        fe.edit.slim_eval(slim_plan("abc", 3, TeraEval::LEVENSHTEIN, TeraEval::QUERY, 128, 0, 6, 1, 4, 5),
                          &result, nullptr),
        0);
    auto got = FilteredEdit::candidates(result);
    EXPECT_EQ(got[7], 140);
    // Lengths 1 and 2 are empty, so this is slot 64, right after the spare block. "abd" follows at
    // 65 and "xyz" at 66, all in the same group of four, so "xyz" is in a marked group and must be
    // rejected by its own score.
    const int abc = fe.dict.lengthSum[2];
    EXPECT_EQ(fe.dict.slots[abc], "abc");
    EXPECT_EQ(got[abc], 255);
    EXPECT_EQ(got.count(fe.dict.lengthSum[2] + 2), 0u);  // "xyz" is too far
}

TEST_F(TeraFilterTest, SlimEvaluationRefusesModesWithoutKernel) {
    FilteredEdit fe(make_dict({"abc"}, 1));
    TeraResult result("abc", 128, 10, 255, nullptr);
    AceCollectReporter rep;
    // Two ways to be refused: first a mode for which no kernel exists, which also reports a
    // message, then a valid mode with a model number that has no function.
    EXPECT_EQ(fe.edit.slim_eval(slim_plan("abc", 3, TeraEval::SUBWORD, 0, 128, 0, 6, 1, 3, 4), &result, &rep),
              -1);
    EXPECT_TRUE(rep.has("This recall mode is not support by current edit structure!\n"));
    EXPECT_EQ(
        fe.edit.slim_eval(slim_plan("abc", 3, TeraEval::LEVENSHTEIN, 99, 128, 0, 6, 1, 3, 4), &result, &rep),
        -1);
}

TEST_F(TeraFilterTest, FilterWildcardRatesTheMarkedGroups) {
    std::mt19937 rng(31);
    FilteredEdit fe(make_dict(random_strings(rng, 300, 5, 3, false), 2));
    const Dict& d = fe.dict;
    const std::string star(1, (char)kStar);
    for (const std::string& pat :
         {std::string("ab") + star, star + "ca", std::string("abc"), "a" + star + "b"}) {
        TeraResult result(
            pat.c_str(), 1, 100000, 255,
            new TeraStandardQuery(pat.c_str(), TeraEval::WILDCARD, TeraEval::QUERY, nullptr, 0));
        AceAttach arena;
        int fixed = 0, last = 0;
        const uint64_t* marks = fe.edit.filterEdit->wildcard(pat.c_str(), &arena, &fixed, &last);
        ASSERT_NE(marks, nullptr);
        // The marks are passed with the same fixed and last that wildcard filled in, because these
        // say which block the first word stands for.
        ASSERT_EQ(fe.edit.filter_wildcard(marks, fixed, last, &result), 0);
        auto got = FilteredEdit::candidates(result);
        auto pp = positions_of(pat);
        // Each matching entry must be among the candidates. Others may be there too, as long as
        // their quality is above 0.
        for (int slot = 0; slot < (int)d.slots.size(); ++slot) {
            if (d.slots[slot].empty()) continue;
            bool match = glob(pp, 0, positions_of(d.slots[slot]), 0);
            if (match) {
                EXPECT_EQ(got.count(slot), 1u)
                    << "slot " << slot << " of " << d.slots.size() << " for pattern " << pat;
            }
        }
        for (auto& [slot, q] : got) EXPECT_GT(q, 0);
    }
    // No marks: nothing is added.
    TeraResult result("x", 1, 10, 255, nullptr);
    EXPECT_EQ(fe.edit.filter_wildcard(nullptr, 3, 3, &result), 0);
    EXPECT_EQ(result.num_cands(), 0);
}

// Splits a text into words and scans it once. The marks of word i must cover each run of words
// that ends with i, so the check goes over all starts j up to i and compares the joined tokens
// with each entry.
TEST_F(TeraFilterTest, ScanMarksEveryGroupThatMatchesAWordSpan) {
    std::mt19937 rng(41);
    const TeraMap* map = TeraMap::get_identity_no_blank();
    int checked = 0;
    for (int round = 0; round < 6; ++round) {
        const int filterLog = 1 + round % 3;
        std::vector<std::string> strings = random_strings(rng, 250, 7, 3, false);
        // Some entries that are words or word pairs of the queries below.
        strings.push_back("abc");
        strings.push_back("abcbca");
        Dict d = make_dict(strings, filterLog);
        TeraFilter f;
        ASSERT_GT(build(f, d), 0);
        for (int model : {0, 2, 9}) {
            TeraModelFunc fn = TeraEval::get_model_func(model);
            for (int minValue : {150, 200}) {
                std::string text;
                int words = 1 + (int)(rng() % 3);
                for (int w = 0; w < words; ++w) {
                    if (w) text += ' ';
                    int n = 1 + (int)(rng() % 4);
                    for (int k = 0; k < n; ++k) text += (char)('a' + rng() % 3);
                }
                // A fixed first case: "abc" is an entry by itself, and the two words joined give
                // the entry "abcbca", so a span of several words is certain to be tested.
                if (round == 0) {
                    text = "abc bca";
                    words = 2;
                }
                TeraSplitter::Result split;
                ASSERT_GE(
                    split.from_string(text.c_str(), TeraSplitter::BLANK_SEPARATES, map, nullptr, nullptr), 0);
                // There is one split more than words; the extra one at the end carries the end of
                // the last word.
                ASSERT_EQ(split.num_splits, words + 1) << text;
                std::vector<uint64_t*> wordMarks(words, nullptr);
                AceAttach arena;
                ASSERT_EQ(f.scan(counter_bits(d.maxLength, split.num_tokens), 0, 1, d.maxLength - 1, fn,
                                 minValue, &split, wordMarks.data(), &arena),
                          0);
                std::string tokens(split.tokens);
                for (int i = 0; i < words; ++i) {
                    ASSERT_NE(wordMarks[i], nullptr);
                    for (int j = 0; j <= i; ++j) {
                        // A span begins at the token of word j and ends where word i ends, which
                        // is recorded in the split after it. For "abc bca" with the blank dropped,
                        // the span of both words is tokens 0 to 6.
                        int from = split.splits[j].token, to = split.splits[i + 1].word_end_token;
                        std::string span = tokens.substr((size_t)from, (size_t)(to - from));
                        int spanLen = to - from;
                        for (int L = 1; L < d.maxLength; ++L)
                            for (int slot = d.lengthSum[L - 1]; slot < d.lengthSum[L]; ++slot) {
                                if (d.slots[slot].empty()) continue;
                                int m = std::max(spanLen, L) - distance(span, d.slots[slot]);
                                if (m <= 0 || fn(spanLen, m, L) < minValue) continue;
                                // The reverse of group_first: a slot 10 places into its length
                                // lies in the third row when groups have four slots, as 10 >> 2 is
                                // 2.
                                int row = f.lengthSum[L - 1] + ((slot - d.lengthSum[L - 1]) >> filterLog);
                                ++checked;
                                EXPECT_TRUE(marked(wordMarks[i], 0, row))
                                    << "'" << text << "' word " << i << " span from " << j << " entry "
                                    << d.slots[slot];
                            }
                    }
                }
            }
        }
    }
    EXPECT_GT(checked, 50);
}

// The only word has eight tokens and the longest entry two, so at most two of eight can match, far
// below a minimum of 200. The scan must still deliver marks for the word, with each block empty.
TEST_F(TeraFilterTest, ScanLeavesSpansThatCannotReachTheMinimumUnmarked) {
    Dict d = make_dict({"a", "b", "ab"}, 1);
    TeraFilter f;
    ASSERT_GT(build(f, d), 0);
    TeraSplitter::Result split;
    ASSERT_GE(split.from_string("abcdefgh", TeraSplitter::BLANK_SEPARATES, TeraMap::get_identity_no_blank(),
                                nullptr, nullptr),
              0);
    uint64_t* marks[1] = {nullptr};
    AceAttach arena;
    ASSERT_EQ(f.scan(6, 0, 1, 2, TeraEval::get_model_func(TeraEval::QUERY), 200, &split, marks, &arena), 0);
    ASSERT_NE(marks[0], nullptr);
    for (int b = 0; b < f.numSections; ++b) EXPECT_EQ(marks[0][b], 0u);
}

TEST_F(TeraFilterTest, ClusteredGroupsSetFewerBitsAndFindTheSame) {
    std::mt19937 rng(51);
    Dict plain = make_dict(random_strings(rng, 600, 6, 5, false), 2);
    Dict d = clustered(plain);
    // The clustering moves slots within their length only.
    for (int L = 1; L < d.maxLength; ++L) {
        // Sorting both sides compares the strings as multisets, so a lost, doubled or foreign
        // entry is found while a new order within the length is accepted.
        std::vector<std::string> a(plain.slots.begin() + plain.lengthSum[L - 1],
                                   plain.slots.begin() + plain.lengthSum[L]);
        std::vector<std::string> b(d.slots.begin() + d.lengthSum[L - 1], d.slots.begin() + d.lengthSum[L]);
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        ASSERT_EQ(a, b) << L;
    }
    TeraFilter f, g;
    ASSERT_GT(build(f, plain), 0);
    ASSERT_GT(build(g, d), 0);
    // Members that share a token at a position share its bit, so grouping similar entries must
    // lower the count. The entries are the same in both filters, and only their grouping differs.
    EXPECT_LT(total_bits(g), total_bits(f));
    FilteredEdit fe(d);
    for (int round = 0; round < 6; ++round) {
        int qlen = 3 + round % 3;
        std::string query;
        for (int k = 0; k < qlen; ++k) query += (char)('a' + rng() % 5);
        TeraResult result(query.c_str(), 150, 100000, 255, nullptr);
        // The 6 counter bits and the 7 follow from a maxLength of 7 and queries of at most 5
        // tokens.
        ASSERT_EQ(fe.edit.slim_eval(slim_plan(query.c_str(), qlen, TeraEval::LEVENSHTEIN, TeraEval::QUERY,
                                              150, 0, 6, 1, d.maxLength - 1, 7),
                                    &result, nullptr),
                  0);
        // The expected slots are those of the clustered order, which is also the order fe was made
        // from; the slots of the plain Dict would not fit.
        std::map<int, int> want;
        TeraModelFunc fn = TeraEval::get_model_func(TeraEval::QUERY);
        for (int L = 1; L < d.maxLength; ++L)
            for (int slot = d.lengthSum[L - 1]; slot < d.lengthSum[L]; ++slot) {
                if (d.slots[slot].empty()) continue;
                int m = std::max(qlen, L) - distance(query, d.slots[slot]);
                if (m > 0 && fn(qlen, m, L) >= 150) want[slot] = fn(qlen, m, L);
            }
        EXPECT_EQ(FilteredEdit::candidates(result), want) << query;
    }
}

}  // namespace
