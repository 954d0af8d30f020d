// Bit modules (plain and coded) and the query rows of TeraModuleCache.
#include "tera/edit/module.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "ace/container/huffman.h"
#include "ace/core/test_support.h"
#include "ace/io/file.h"
#include "ace/io/test_stored_form.h"

namespace {

// Checks how bit modules are stored and how query rows are built from them, on synthetic modules
// with seeded bits. The module tests take one record through alloc, encode, get_words, decode_all,
// save and read, and then through damaged records that read must refuse. The cache tests fill a
// ModuleSet, hand its array to a TeraModuleCache with a query string, and compare the returned
// rows word by word with values computed straight from the set. Rows can point into the modules,
// so the set has to outlive the rows a test reads.
constexpr int LEN = 8;  // words per module in the synthetic sets

// A set of plain modules over LEN words with seeded random bits for the
// tokens given; every other module keeps no words.
class ModuleSet {
  public:
    explicit ModuleSet(const char* tokens, uint32_t seed = 7) {
        // A zeroed record has no words and zero counts, which lets the destructor release all 256
        // entries alike. The code type still has to be set afterwards, since zero is the number of
        // the first code table.
        memset(mods, 0, sizeof mods);
        for (auto& m : mods) m.codeType = TERA_MODULE_PLAIN;
        std::mt19937_64 rng(seed);
        for (const char* p = tokens; *p; p++) {
            // The cast keeps token values above 127 from becoming negative indexes where char is
            // signed.
            TeraModule& m = mods[static_cast<unsigned char>(*p)];
            EXPECT_EQ(m.alloc(LEN), 0);
            // Anding two draws leaves each bit set with a chance of one in four, so the OR and the
            // AND of two modules differ visibly from either one alone. Words are drawn in the
            // order of tokens, so the same string and seed give the same bits.
            for (int w = 0; w < LEN; w++) m.words()[w] = rng() & rng();
        }
    }
    ~ModuleSet() {
        for (auto& m : mods) m.release(0);
    }
    // A copy would release the same words a second time in its destructor.
    ModuleSet(const ModuleSet&) = delete;
    ModuleSet& operator=(const ModuleSet&) = delete;
    // A token without words, or a word index from LEN up, gives 0, so expected values can be
    // computed without special cases. The index must not be negative.
    uint64_t word(int token, int w) const {
        const uint64_t* p = mods[token].plain_words();
        return p && w < LEN ? p[w] : 0;
    }
    TeraModule mods[256];
};

// Density 0 leaves about two thirds of the words zero and gives the others one bit. Density 1 sets
// one to four bits, because the four draws may coincide, and density 2 takes all 64 bits at
// random. n must be at least 1, as the first word is written unconditionally.
std::vector<uint64_t> random_words(int n, uint32_t seed, int density) {
    std::mt19937_64 rng(seed);
    std::vector<uint64_t> words(n);
    words[0] = ~0ULL;  // halves equal to the escape pattern
    for (auto& w : words) {
        if (&w == &words[0]) continue;
        uint64_t v = 0;
        if (density == 0) {
            if (rng() % 3 == 0) v = 1ULL << (rng() % 64);
        } else if (density == 1) {
            for (int k = 0; k < 4; k++) v |= 1ULL << (rng() % 64);
        } else {
            v = rng();
        }
        w = v;
    }
    return words;
}

// The counts are combinations of bits in a 32-bit half: 32 * 31 / 2 = 496 pairs and 32 * 31 * 30 /
// 6 = 4960 triples. That makes 530 codes for tables 0 and 2, and 5490 for tables 1, 3 and 4.
TEST(TeraModuleTest, CodeTablesAndNames) {
    for (int t = 0; t < TERA_MODULE_NUM_CODES; t++) {
        const HuffmanTree* tree = tera_module_code_table(t);
        ASSERT_NE(tree, nullptr) << t;
        // zero, 32 one-bit, 496 two-bit values and the escape; three-bit values in tables 1, 3, 4
        int expected = 1 + 32 + 496 + 1 + ((t == 1 || t == 3 || t == 4) ? 4960 : 0);
        EXPECT_EQ(tree->codeCount, expected) << t;
    }
    EXPECT_EQ(tera_module_code_table(-1), nullptr);
    EXPECT_EQ(tera_module_code_table(5), nullptr);
    EXPECT_STREQ(tera_module_code_name(-1), "NO TYPE YET");
    EXPECT_STREQ(tera_module_code_name(0), "STANDARD_SPARSE");
    EXPECT_STREQ(tera_module_code_name(4), "FILTER_DENSE");
}

TEST(TeraModuleTest, AllocAndDropIfEmpty) {
    TeraModule m{};
    m.codeType = TERA_MODULE_PLAIN;
    EXPECT_EQ(m.get_words(1, 0, nullptr), nullptr);  // no words: a row of zeros for callers
    ASSERT_EQ(m.alloc(5), 0);
    // numValues counts 32-bit halves, so 5 words make 10 values.
    EXPECT_EQ(m.numValues, 10);
    uint64_t* w = m.words();
    ASSERT_NE(w, nullptr);
    // The storage is an array of 32-bit values but is read as 64-bit words, hence the check for
    // 8-byte alignment.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(w) % 8, 0u);
    w[3] = 9;
    EXPECT_EQ(m.alloc(5), 0);  // a module with words stays as it is
    EXPECT_EQ(m.words()[3], 9u);
    // The arguments are a count and a first word: 2 words from word 3 end exactly at the module's
    // 5, while 3 words from there would need a sixth.
    EXPECT_EQ(m.get_words(2, 3, nullptr)[0], 9u);
    EXPECT_EQ(m.get_words(3, 3, nullptr), nullptr);  // beyond the module
    // One nonzero word is enough to keep the storage; it goes only once word 3 is cleared below.
    m.drop_if_empty(5);
    EXPECT_EQ(m.numValues, 10);
    m.words()[3] = 0;
    m.drop_if_empty(5);
    EXPECT_EQ(m.numValues, 0);
    EXPECT_EQ(m.values, nullptr);
    m.release(0);
}

// Every table codes dense, sparse and random words; decoding gives them back
// from any first word, and the stored record reads back to the same words.
TEST(TeraModuleTest, CodedRoundTrip) {
    const int n = 300;
    for (int t = 0; t < TERA_MODULE_NUM_CODES; t++) {
        for (int density = 0; density < 3; density++) {
            // The factor 11 exceeds the largest density, so each pair of table and density gets
            // its own seed.
            std::vector<uint64_t> words = random_words(n, 11 * t + density, density);
            TeraModule m{};
            m.codeType = TERA_MODULE_PLAIN;
            ASSERT_EQ(m.alloc(n), 0);
            memcpy(m.words(), words.data(), n * 8);
            ASSERT_EQ(m.encode(n, t), 0);
            EXPECT_EQ(m.codeType, t);
            EXPECT_GT(m.compBytes, 0);
            AceAttach arena;
            // Asks for words 200 to 249 of 300, so decoding has to start and stop inside the
            // stream.
            const uint64_t* got = m.get_words(50, 200, &arena);
            ASSERT_NE(got, nullptr);
            EXPECT_EQ(memcmp(got, words.data() + 200, 50 * 8), 0);
            std::vector<uint64_t> all(n);
            ASSERT_EQ(m.decode_all(n, all.data()), 0);
            EXPECT_EQ(all, words);

            // form must outlive back, whose data stays in the form's buffer after read.
            StoredForm form([&](AceFile* f) { m.save(f); });
            TeraModule back{};
            ASSERT_EQ(back.read(form.file(), n), 0);
            EXPECT_EQ(back.compBytes, m.compBytes);
            EXPECT_EQ(back.numValues, m.numValues);
            std::vector<uint64_t> again(n);
            ASSERT_EQ(back.decode_all(n, again.data()), 0);
            EXPECT_EQ(again, words);
            back.release(1);  // points into the buffer
            m.release(0);
        }
    }
}

// Damaged records are refused at read: counts that do not fit the module
// length, a stream that runs out, missing escape values, an unknown table.
TEST(TeraModuleTest, DamagedRecordsRefused) {
    const int n = 64;
    std::vector<uint64_t> words = random_words(n, 5, 2);  // dense: many escapes
    TeraModule m{};
    m.codeType = TERA_MODULE_PLAIN;
    ASSERT_EQ(m.alloc(n), 0);
    memcpy(m.words(), words.data(), n * 8);
    ASSERT_EQ(m.encode(n, 1), 0);
    // Without escape values, halving their number would change nothing and the "escapes missing"
    // case would be an undamaged record.
    ASSERT_GT(m.numValues, 0);

    struct Case {
        const char* what;
        int compBytes, numValues, codeType, moduleLen;
    } cases[] = {
        {"stream cut", m.compBytes / 2, m.numValues, 1, n},
        {"escapes missing", m.compBytes, m.numValues / 2, 1, n},
        {"unknown table", m.compBytes, m.numValues, 7, n},
        {"longer module", m.compBytes, m.numValues, 1, 4 * n},
        {"plain wrong count", 0, 2 * n - 2, -1, n},
        {"negative count", -4, 0, 1, n},
    };
    for (const Case& c : cases) {
        // fake borrows the compressed data and values of m, so it is not released; m is, once,
        // after the loop.
        TeraModule fake = m;
        // The negative count goes only into the written header. Here it becomes 0, so that no
        // array of negative size is written.
        fake.compBytes = c.compBytes < 0 ? 0 : c.compBytes;
        fake.numValues = c.numValues;
        fake.codeType = c.codeType;
        std::vector<uint32_t> zeros(4 * n + 8, 0);
        // The plain case has no compressed data and writes 2 * 64 - 2 = 126 zeros where 64 words
        // need 128 values. The buffer holds 4 * 64 + 8 = 264, enough for it.
        const uint32_t* vals = fake.compBytes ? fake.values : zeros.data();
        StoredForm form([&](AceFile* f) {
            f->put_int(c.compBytes);
            f->put_int(fake.numValues);
            f->put_int(0);
            f->put_int(fake.codeType);
            // Each array is as long as its header count says, so a shortened record still has a
            // consistent layout and the damage shows only against the module length or in the
            // decoding.
            if (fake.compBytes) f->put_arr(fake.compBytes, fake.compData, 8);
            if (fake.numValues) f->put_arr(int64_t(fake.numValues) * 4, vals, 8);
        });
        TeraModule back{};
        EXPECT_LT(back.read(form.file(), c.moduleLen), 0) << c.what;
        EXPECT_EQ(back.numValues, 0) << c.what;
        EXPECT_EQ(back.compBytes, 0) << c.what;
    }
    m.release(0);
}

TEST(TeraModuleCacheTest, PrepareSharesRowsAndMakesSpecialRows) {
    ModuleSet set("abcd");
    // Rows are 6 words long and the modules end at token 125: 'x' (120) lies inside but has no
    // words, 0x7F (127) lies outside.
    TeraModuleCache cache(LEN - 2, 125);
    // a, b, c, a, [d], [ab], ?, unused token x, token beyond the modules, 253
    const char q[] = {'a', 'b', 'c',    'a',    '\xFB', 'd',    '\xFC', '\xFB',
                      'a', 'b', '\xFC', '\xFA', 'x',    '\x7F', '\xFD', 0};
    // The 10 positions count a bracketed group as one. Starting at word 2, the 6 words of a row
    // reach exactly to the module's last word, 7.
    const uint64_t** rows = cache.prepare(set.mods, q, 10, 2);
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(rows[0], rows[3]);                          // one row for a repeated token
    EXPECT_EQ(rows[0], set.mods['a'].plain_words() + 2);  // pointing into the module
    EXPECT_EQ(rows[4], set.mods['d'].plain_words() + 2);  // one-token group: no copy
    for (int w = 0; w < LEN - 2; w++) {
        EXPECT_EQ(rows[5][w], set.word('a', w + 2) | set.word('b', w + 2));
        EXPECT_EQ(rows[6][w], ~0ULL);
        EXPECT_EQ(rows[7][w], 0u);
        EXPECT_EQ(rows[8][w], 0u);
        EXPECT_EQ(rows[9][w], 0u);
    }
    EXPECT_EQ(rows[7], rows[9]);  // one zero row
    // Positions beyond the token string match nothing.
    const uint64_t** more = cache.prepare(set.mods, "ab", 4, 2);
    ASSERT_NE(more, nullptr);
    EXPECT_EQ(more[0], rows[0]);
    EXPECT_EQ(more[3], rows[7]);
    EXPECT_EQ(cache.prepare(nullptr, "ab", 2, 0), nullptr);
    // Starts at a value other than the expected 0, which shows that the call writes it.
    int half = 5;
    EXPECT_NE(cache.prepare_half(set.mods, "ab", 2, 2, nullptr, &half), nullptr);
    EXPECT_EQ(half, 0);
}

TEST(TeraModuleCacheTest, CodedModulesGiveTheirWords) {
    ModuleSet set("ab");
    // Copied before encode, which replaces the plain words the rows are compared with.
    std::vector<uint64_t> plain(set.mods['b'].plain_words(), set.mods['b'].plain_words() + LEN);
    ASSERT_EQ(set.mods['b'].encode(LEN, 3), 0);
    TeraModuleCache cache(3);
    const uint64_t** rows = cache.prepare(set.mods, "bab", 3, 4);
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(rows[0], rows[2]);  // decoded once
    for (int w = 0; w < 3; w++) EXPECT_EQ(rows[0][w], plain[4 + w]);
}

TEST(TeraModuleCacheTest, SegmentControls) {
    ModuleSet set("abcdmnix");
    struct Case {
        // Literals are split after a hex escape when a letter from a to f follows, which would
        // otherwise be read as another hex digit.
        const char* query;
        int max;
        // In the cases without \xFE, a positive entry counts the rows of a segment, at most max,
        // \xFF appears as -1, and 0 ends the list. So "abcd[ab]" with max 2 gives 2, 2, 1, the
        // group being one row, for 5 rows in all.
        std::vector<int> control;  // empty: refused
        int rows;
    } cases[] = {
        {"ab", 2, {2, 0}, 2},
        {"abc", 2, {2, 1, 0}, 3},
        {"abcd\xFB"
         "ab\xFC",
         2,
         {2, 2, 1, 0},
         5},
        {"\xFF"
         "ab",
         2,
         {-1, 2, 0},
         2},
        {"ab\xFF"
         "cd",
         2,
         {2, -1, 2, 0},
         4},
        {"xm\xFEin", 2, {1, -2, 0}, 4},
        {"\xFE"
         "ab",
         2,
         {},
         0},
        {"ab\xFE"
         "c",
         2,
         {},
         0},
        {"a\xFE\xFF"
         "b",
         2,
         {},
         0},
        {"abc", 0, {}, 0},
    };
    for (const Case& c : cases) {
        TeraModuleCache cache(LEN);
        int control[64];
        const uint64_t** rows = cache.segments(set.mods, c.query, 0, control, c.max);
        if (c.control.empty()) {
            EXPECT_EQ(rows, nullptr) << c.query;
            continue;
        }
        ASSERT_NE(rows, nullptr) << c.query;
        std::vector<int> got;
        for (int i = 0;; i++) {
            got.push_back(control[i]);
            if (control[i] == 0) break;
        }
        EXPECT_EQ(got, c.control) << c.query;
        // The row list ends with a null pointer, which is what makes it countable.
        int n = 0;
        while (rows[n]) n++;
        EXPECT_EQ(n, c.rows) << c.query;
    }
}

// Wildcard pieces: "*ab*" one free piece, "ab*" one piece anchored at the
// start, "a*b" two pieces anchored at both ends.
TEST(TeraModuleCacheTest, WildcardPieces) {
    ModuleSet set("ab", 3);
    std::vector<uint64_t> position(LEN + 1);  // with the word behind the range
    std::mt19937_64 rng(9);
    for (auto& w : position) w = rng();
    auto a = [&](int w) { return w < LEN ? set.word('a', w) : 0; };
    auto b = [&](int w) { return w < LEN ? set.word('b', w) : 0; };
    // Accepts w equal to LEN, unlike the two above, because position has one word more than the
    // modules.
    auto pos = [&](int w) { return w <= LEN ? position[w] : 0; };
    struct Case {
        const char* query;
        int nmod, offset;
    } cases[] = {{"\xFF"
                  "ab\xFF",
                  1, 1},
                 {"ab\xFF", 1, 1},
                 {"a\xFF"
                  "b",
                  2, 0},
                 {"\xFF\xFF", 0, 0}};
    for (const Case& c : cases) {
        TeraModuleCache cache(LEN);
        // Neither start value is expected by a case, so an output left unwritten fails the checks.
        int nmod = -1, offset = -9;
        const uint64_t** pieces = cache.wildcard(set.mods, position.data(), c.query, 0, &nmod, &offset);
        // A query of wildcards alone is accepted with 0 pieces; null is kept for a refused query.
        ASSERT_NE(pieces, nullptr) << c.query;
        EXPECT_EQ(nmod, c.nmod) << c.query;
        EXPECT_EQ(offset, c.offset) << c.query;
        for (int w = 0; w < LEN; w++) {
            if (c.query[0] == '\xFF' && c.nmod == 1) {
                // Each token is read one word further than the one before it. In the last word, 7,
                // b would come from word 8, which counts as 0, so the expected row ends in a zero
                // word.
                EXPECT_EQ(pieces[0][w], a(w) & b(w + 1)) << w;
            } else if (c.nmod == 1) {
                EXPECT_EQ(pieces[0][w], pos(w) & a(w) & b(w + 1)) << w;
            } else if (c.nmod == 2) {
                EXPECT_EQ(pieces[0][w], pos(w) & a(w)) << w;
                // The end anchor is the position word behind the last token, so w = 7 reads
                // position[8], the extra word.
                EXPECT_EQ(pieces[1][w], b(w) & pos(w + 1)) << w;
            }
        }
    }
    TeraModuleCache cache(LEN);
    int nmod, offset;
    EXPECT_EQ(cache.wildcard(set.mods, position.data(),
                             "a\xFB"
                             "b",
                             0, &nmod, &offset),
              nullptr);  // open group
}

}  // namespace
