// Tests of the bit-vector functions and the bit-sliced counters: every count
// is checked against plain per-entry sums, and get_cands against a direct
// rating of every entry.
#include "tera/edit/proc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "ace/core/test_support.h"
#include "tera/compare/eval.h"
#include "tera/result/result.h"

namespace {

using Words = std::vector<uint64_t>;

// Each word is the AND of density random words, so a bit is set with probability 1/2 at density 1,
// 1/4 at the default 2 and 1/8 at 3. The generator is passed by reference, so the order of calls
// determines the data, and with the fixed seeds used by the tests a failing case can be repeated.
Words random_words(std::mt19937_64& rng, int n, int density = 2) {
    Words w(static_cast<size_t>(n));
    for (uint64_t& x : w) {
        x = rng();
        for (int d = 1; d < density; ++d) x &= rng();  // sparser vectors for higher density values
    }
    return w;
}

// Uses the item layout of the bit vectors: item 130, for example, is bit 2 of word 2. No range
// check is made, so e must lie below 64 times the number of words.
bool bit_of(const Words& w, int e) {
    return (w[static_cast<size_t>(e / 64)] >> (e % 64)) & 1;
}

// The counter of every entry, read from the planes.
std::vector<int> values_of(const TeraProc& p, int entries) {
    // Reads through value, which sees the planes alone, so a streaming counter has to be flushed
    // first. The number of entries may reach into the padding of the last word, which the column
    // and fill tests use to check whole words.
    std::vector<int> v(static_cast<size_t>(entries));
    for (int e = 0; e < entries; ++e) v[static_cast<size_t>(e)] = p.value(e);
    return v;
}

// ---------------------------------------------------------------------------
// Bit vectors

TEST(TeraBits, WordFunctionsMatchPlainLoops) {
    std::mt19937_64 rng(7);
    // The length 0 runs the same checks with no words at all: counts must be 0, the first set bit
    // -1 and the zero test 1.
    for (int n : {0, 1, 5, 6, 7, 12, 13, 40}) {
        Words a = random_words(rng, n), b = random_words(rng, n), out(static_cast<size_t>(n));
        // Runs one two-input function twice, first into a separate output compared word by word
        // with the plain operator, then with the output on top of the first input. The second
        // result is compared with the first, which is verified by then.
        auto check = [&](auto op, auto fn, const char* name) {
            fn(out.data(), a.data(), b.data(), n);
            for (int i = 0; i < n; ++i) ASSERT_EQ(out[i], op(a[i], b[i])) << name << " n=" << n << " i=" << i;
            Words alias = a;  // out may be one of the inputs
            fn(alias.data(), alias.data(), b.data(), n);
            EXPECT_EQ(alias, out) << name;
        };
        check([](uint64_t x, uint64_t y) { return x & y; }, bits_and, "and");
        check([](uint64_t x, uint64_t y) { return x & ~y; }, bits_andnot, "andnot");
        check([](uint64_t x, uint64_t y) { return x | y; }, bits_or, "or");
        check([](uint64_t x, uint64_t y) { return x | ~y; }, bits_ornot, "ornot");
        bits_not(out.data(), a.data(), n);
        for (int i = 0; i < n; ++i) EXPECT_EQ(out[i], ~a[i]);

        int count = 0;
        std::vector<int> listed;
        // Walks the items in ascending order, so the list is at once the expected output of
        // bits_list and, through its first element, the expected answer of bits_first.
        for (int e = 0; e < n * 64; ++e)
            if (bit_of(a, e)) {
                ++count;
                listed.push_back(e);
            }
        EXPECT_EQ(bits_count(a.data(), n), count);
        EXPECT_EQ(bits_first(a.data(), n), listed.empty() ? -1 : listed[0]);
        // The extra slot keeps the buffer non-empty when no bit is set. It is dropped by the
        // resize before the comparison, since bits_list is given room for exactly the listed
        // items.
        std::vector<int> got(listed.size() + 1, -7);
        EXPECT_EQ(bits_list(a.data(), n, got.data(), static_cast<int>(listed.size())), (int)listed.size());
        got.resize(listed.size());
        EXPECT_EQ(got, listed);
        if (listed.size() > 3) {
            // With room for three out of more set bits, the function must stop at its limit and
            // return the number written, not the number of bits set.
            int few[3];
            EXPECT_EQ(bits_list(a.data(), n, few, 3), 3);
            EXPECT_EQ(std::vector<int>(few, few + 3), std::vector<int>(listed.begin(), listed.begin() + 3));
        }
        EXPECT_EQ(bits_is_zero(a.data(), n), count == 0 ? 1 : 0);

        // split moves the common bits; copy_complement copies and inverts.
        Words src = a, dst(static_cast<size_t>(n));
        // bits_split changes its source, so it works on a copy, and a stays available for
        // computing both halves: the common bits that move and the bits that remain.
        int moved = bits_split(dst.data(), src.data(), b.data(), n);
        int expect_moved = 0;
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(dst[i], a[i] & b[i]);
            EXPECT_EQ(src[i], a[i] & ~b[i]);
            expect_moved += __builtin_popcountll(a[i] & b[i]);
        }
        EXPECT_EQ(moved, expect_moved);
        Words copy(static_cast<size_t>(n)), comp(static_cast<size_t>(n));
        EXPECT_EQ(bits_copy_complement(copy.data(), comp.data(), a.data(), n), count);
        // The complement is compared over whole words, so bits that a shorter item range would
        // treat as padding are inverted too.
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(copy[i], a[i]);
            EXPECT_EQ(comp[i], ~a[i]);
        }
    }
}

TEST(TeraBits, FirstFromFindsSetBitsAndWrapsAround) {
    Words empty(9, 0);
    EXPECT_EQ(bits_first_from(empty.data(), 9), -1);
    // With zero words there is no word to start from, and the answer must still be -1.
    EXPECT_EQ(bits_first_from(empty.data(), 0), -1);
    EXPECT_EQ(bits_is_zero(empty.data(), 9), 1);
    // A single bit is found from every starting word.
    for (int e : {0, 63, 64, 300, 575}) {
        Words one(9, 0);
        // Item 300 is bit 44 of word 4 (4 * 64 = 256), and item 575 is bit 63 of word 8, the very
        // last bit of the vector.
        one[static_cast<size_t>(e / 64)] |= uint64_t(1) << (e % 64);
        // The start is random, so the call is repeated: a start behind the word holding the bit
        // finds it only by wrapping round to word 0.
        for (int round = 0; round < 20; ++round) EXPECT_EQ(bits_first_from(one.data(), 9), e);
    }
    // With several bits, the start varies: the answer is always a set bit and
    // the first set bit at or after some word.
    Words two(9, 0);
    // This sets items 64 and 450. A start at word 0 or 1 gives 64, a start at words 2 to 7 gives
    // 450, and a start at word 8 wraps round and gives 64 again.
    two[1] = 1;
    two[7] = 4;
    std::set<int> seen;
    for (int round = 0; round < 200; ++round) {
        int e = bits_first_from(two.data(), 9);
        ASSERT_TRUE(e == 64 || e == 7 * 64 + 2) << e;
        seen.insert(e);
    }
    // Both answers must turn up in 200 rounds, which shows that the start really varies. With
    // evenly spread starts, missing one of them is practically impossible.
    EXPECT_EQ(seen.size(), 2u);
}

// ---------------------------------------------------------------------------
// Streaming

struct StreamCase {
    int vectors;
    int entries;
    int nullEvery;  // every k-th vector is null (0: none)
};

TEST(TeraProcStream, CountsMatchPopcountSums) {
    // The vector counts lie below, at and above multiples of the batch size 8, and entry counts
    // such as 65, 129 and 130 leave the last word mostly padding. In the cases with null vectors
    // the first vector is null as well, because index 0 is divisible by every step.
    const StreamCase cases[] = {{0, 100, 0},  {1, 64, 0},    {7, 100, 3},    {8, 100, 0},  {8, 1, 0},
                                {9, 100, 4},  {9, 130, 0},   {16, 65, 0},    {17, 200, 5}, {63, 128, 7},
                                {64, 129, 0}, {100, 100, 3}, {100, 1000, 0}, {255, 70, 9}, {300, 64, 2}};
    std::mt19937_64 rng(11);
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "vectors " << c.vectors << " entries " << c.entries);
        const int words = (c.entries + 63) / 64;
        // Finds the smallest number of planes with 2^levels above the number of vectors, so that
        // no counter can overflow even if its bit is set in all of them: 7 vectors need 3, 8 need
        // 4, 255 need 8 and 300 need 9. For 0 or 1 vectors the constructor raises the result to 3.
        int levels = 0;
        while ((1 << levels) <= c.vectors) ++levels;
        TeraProc p(levels, c.entries);
        // add_vector borrows its argument until a later add_vector or flush consumes it, so the
        // inputs must stay alive and unchanged until the flush below.
        std::vector<Words> inputs;
        std::vector<int> expect(static_cast<size_t>(c.entries), 0);
        for (int i = 0; i < c.vectors; ++i) inputs.push_back(random_words(rng, words, 1 + i % 3));
        for (int i = 0; i < c.vectors; ++i) {
            const bool null = c.nullEvery && i % c.nullEvery == 0;
            ASSERT_EQ(p.add_vector(null ? nullptr : inputs[static_cast<size_t>(i)].data()), 0);
            // A null vector adds nothing to the expected sums, though it still counts in
            // num_vectors, which is compared with the full number of calls further down.
            if (!null)
                for (int e = 0; e < c.entries; ++e) expect[static_cast<size_t>(e)] += bit_of(inputs[i], e);
        }
        ASSERT_EQ(p.flush(), 0);
        EXPECT_EQ(p.num_vectors(), c.vectors);
        // flush guarantees these three planes even when no vector was added or all vectors were
        // sparse, so readers may use them without a null check.
        for (int k = 0; k < 3; ++k) ASSERT_NE(p.plane(k), nullptr);
        EXPECT_EQ(values_of(p, c.entries), expect);
        // A second flush changes nothing.
        ASSERT_EQ(p.flush(), 0);
        EXPECT_EQ(values_of(p, c.entries), expect);
    }
}

TEST(TeraProcStream, EdgeCounts) {
    // No vector: planes 0 to 2 exist and are zero.
    TeraProc none(3, 100);
    ASSERT_EQ(none.flush(), 0);
    for (int k = 0; k < 3; ++k) {
        ASSERT_NE(none.plane(k), nullptr);
        EXPECT_EQ(bits_is_zero(none.plane(k), 2), 1);
    }
    EXPECT_EQ(none.top_level(), 0);

    // Exactly 8 full vectors: counters reach 8 and plane 3 exists.
    Words ones(2, ~uint64_t(0));
    // Four planes are needed here because three hold at most 7. The eighth vector turns binary
    // 0111 into 1000, so the result depends on the carry out of plane 2 reaching plane 3.
    TeraProc eight(4, 128);
    for (int i = 0; i < 8; ++i) ASSERT_EQ(eight.add_vector(ones.data()), 0);
    ASSERT_EQ(eight.flush(), 0);
    ASSERT_NE(eight.plane(3), nullptr);
    EXPECT_EQ(eight.top_level(), 3);
    for (int e = 0; e < 128; ++e) ASSERT_EQ(eight.value(e), 8);

    // Null vectors are counted but change nothing.
    TeraProc nulls(3, 64);
    // Twenty calls would overflow three planes if they counted anything, so the zeros below show
    // that null vectors pass through whole batches without effect.
    for (int i = 0; i < 20; ++i) ASSERT_EQ(nulls.add_vector(nullptr), 0);
    ASSERT_EQ(nulls.flush(), 0);
    EXPECT_EQ(nulls.num_vectors(), 20);
    for (int e = 0; e < 64; ++e) ASSERT_EQ(nulls.value(e), 0);

    // Streaming on top of a filled counter, then adding again after a flush.
    TeraProc base(6, 64);
    // The filled value is the starting point of the stream: 5 + 11 = 16 after the first flush and
    // 16 + 3 = 19 after the second, well below the 64 that six planes allow. The 11 vectors make
    // one batch of 8 and a rest of 3 that flush has to add.
    ASSERT_EQ(base.reset(5), 0);
    for (int i = 0; i < 11; ++i) ASSERT_EQ(base.add_vector(ones.data()), 0);
    ASSERT_EQ(base.flush(), 0);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(base.add_vector(ones.data()), 0);
    ASSERT_EQ(base.flush(), 0);
    for (int e = 0; e < 64; ++e) ASSERT_EQ(base.value(e), 19);
}

TEST(TeraProcStream, FillResetAndWordsInUse) {
    TeraProc p(5, 300);  // 5 words
    EXPECT_EQ(p.num_words(), 5);
    // 100 entries need (100 + 63) / 64 = 2 words. The planes stay allocated at their full length
    // of 5, which is why reset can later bring all words back.
    EXPECT_EQ(p.set_num_entries(100), 2);
    EXPECT_EQ(p.set_num_entries(1000), 2);  // never raised
    // With two words in use, fill sets 128 counters, which includes the 28 padding entries behind
    // entry 99.
    ASSERT_EQ(p.fill(13), 0);
    for (int e = 0; e < 128; ++e) ASSERT_EQ(p.value(e), 13);
    ASSERT_EQ(p.reset(-1), 0);  // back to all words; only allocates
    EXPECT_EQ(p.num_words(), 5);
    ASSERT_EQ(p.reset(21), 0);
    // 320 is 5 * 64, so the 20 padding entries behind entry 299 are checked too. The value 21 is
    // binary 10101 and needs the top one of the five planes.
    for (int e = 0; e < 320; ++e) ASSERT_EQ(p.value(e), 21);
    for (int k = 0; k < 5; ++k) EXPECT_NE(p.plane(k), nullptr);
    EXPECT_EQ(p.plane(5), nullptr);
    EXPECT_EQ(p.plane(-1), nullptr);

    TeraProc empty;
    // A counter made by the default constructor has no levels and no words, so fill reports
    // failure instead of doing nothing quietly.
    EXPECT_EQ(empty.fill(0), -1);
    EXPECT_EQ(empty.num_levels(), 0);
    TeraProc low(1, 10);
    EXPECT_EQ(low.num_levels(), 3);
}

// ---------------------------------------------------------------------------
// Columns

TEST(TeraProcColumns, CountColumnMatchesPopcount) {
    std::mt19937_64 rng(5);
    for (int levels : {3, 6, 8, 16}) {
        for (int n : {0, 1, 3, 7, 8, 9, 15, 16, 17, 63, 64, 65, 200}) {
            // Leaves out counts that might not fit: with 3 levels the largest tested n is 7, since
            // 8 set bits would need a fourth plane.
            if ((1 << levels) <= n) continue;
            SCOPED_TRACE(testing::Message() << "levels " << levels << " n " << n);
            TeraProc p(levels, 3 * 64);
            // The value -1 allocates the planes without setting counters. That suffices because
            // count_column writes the column's digits in all planes and does not add to what was
            // there.
            ASSERT_EQ(p.reset(-1), 0);
            for (int col = 0; col < 3; ++col) {
                // The columns get different densities, 1/2, 1/4 and 1/8, so both large and small
                // counts occur for the same n.
                Words w = random_words(rng, n, 1 + col);
                p.count_column(col, n, w.data());
                for (int b = 0; b < 64; ++b) {
                    int expect = 0;
                    for (int i = 0; i < n; ++i) expect += (w[i] >> b) & 1;
                    ASSERT_EQ(p.value(col * 64 + b), expect);
                }
            }
        }
    }
    // The one-block form.
    TeraProc block;
    ASSERT_EQ(block.init_block(6), 0);
    EXPECT_EQ(block.num_words(), 1);
    // Bit 0 is set in all four words, bit 1 in the last three, bit 3 only in 15 and bit 4 in none,
    // which gives the counters 4, 3, 1 and 0.
    Words w = {1, 3, 7, 15};
    block.count_column(0, 4, w.data());
    EXPECT_EQ(block.value(0), 4);
    EXPECT_EQ(block.value(1), 3);
    EXPECT_EQ(block.value(3), 1);
    EXPECT_EQ(block.value(4), 0);
    block.count_column(1, 4, w.data());  // outside the block: ignored
    EXPECT_EQ(block.value(0), 4);
}

TEST(TeraProcColumns, CountColumnDiffClampsAtZero) {
    std::mt19937_64 rng(9);
    for (int n : {0, 1, 2, 6, 7, 8, 9, 20, 70}) {
        for (int start : {0, 3, 40, -1}) {
            SCOPED_TRACE(testing::Message() << "n " << n << " start " << start);
            TeraProc p(10, 64);
            // A negative start reads the column's current counters, so they must be defined first,
            // here as zero. For the other starts the column is replaced, and allocated planes are
            // enough.
            ASSERT_EQ(p.reset(start == -1 ? 0 : -1), 0);
            std::vector<int> before(64, 0);
            if (start == -1) {  // a current value to start from
                // The seed gives counters of at most 30. The largest possible result in this test
                // is 40 + 70 = 110, far below the 1024 of ten planes.
                Words seed = random_words(rng, 30);
                p.count_column(0, 30, seed.data());
                before = values_of(p, 64);
            }
            // Minus bits are about twice as frequent as plus bits, so for the larger n many sums
            // from a small start fall below zero and the clamp is exercised.
            Words plus = random_words(rng, n, 2), minus = random_words(rng, n, 1);
            p.count_column_diff(0, n, plus.data(), minus.data(), start);
            for (int b = 0; b < 64; ++b) {
                int s = start > 0 ? start : start == 0 ? 0 : before[b];
                for (int i = 0; i < n; ++i) s += int((plus[i] >> b) & 1) - int((minus[i] >> b) & 1);
                // The clamp applies to the final sum, not to each step: a minus bit in the first
                // word and a plus bit in the second give 0 from start 0, whereas clamping at each
                // word would give 1.
                ASSERT_EQ(p.value(b), std::max(s, 0)) << "entry " << b;
            }
        }
    }
    // More minus than plus bits for every entry: 0, not a wrapped value.
    TeraProc p(6, 64);
    ASSERT_EQ(p.reset(-1), 0);
    // Entry 0 has three minus bits and all other entries have two, so without the clamp the sums
    // -3 and -2 would show up as large unsigned counters.
    Words plus = {0, 0, 0}, minus = {~uint64_t(0), ~uint64_t(0), 1};
    p.count_column_diff(0, 3, plus.data(), minus.data(), 0);
    for (int b = 0; b < 64; ++b) ASSERT_EQ(p.value(b), 0);
    p.count_column_diff(0, 3, plus.data(), minus.data(), 2);  // 2 - 3 for bit 0, 2 - 2 elsewhere
    for (int b = 0; b < 64; ++b) ASSERT_EQ(p.value(b), 0);
    Words minus2 = {1, 0, 0};
    // The start 5 replaces the zeros left by the previous call. Entry 0 loses one for its single
    // minus bit and the rest keep 5.
    p.count_column_diff(0, 3, plus.data(), minus2.data(), 5);
    EXPECT_EQ(p.value(0), 4);
    EXPECT_EQ(p.value(1), 5);
}

TEST(TeraProcColumns, AddColumnAddsConstantAndFlagsOverflow) {
    std::mt19937_64 rng(3);
    TeraProc other(5, 128), p(5, 128);
    ASSERT_EQ(other.reset(-1), 0);
    ASSERT_EQ(p.reset(-1), 0);
    Words w = random_words(rng, 20);
    other.count_column(1, 20, w.data());  // values up to 20
    const std::vector<int> base = values_of(other, 128);
    // Five planes hold at most 31. Up to c = 11 nothing can overflow, since 20 + 11 = 31, while c
    // = 40 has to overflow for all 64 entries, even those with counter 0.
    for (int c : {0, 1, 5, 11, 12, 40}) {
        // The result is written from other's column, so the rounds do not accumulate: whatever p
        // held from the previous constant is replaced.
        int overflow = p.add_column(1, other, c);
        bool expect_overflow = false;
        for (int b = 64; b < 128; ++b) {
            int sum = base[b] + c;
            expect_overflow |= sum > 31;
            // A carry out of the top plane is dropped, so an overflowed counter keeps the sum
            // modulo 32: 5 + 40 = 45 is stored as 13.
            ASSERT_EQ(p.value(b), sum & 31) << "c " << c << " entry " << b;
        }
        EXPECT_EQ(overflow != 0, expect_overflow) << "c " << c;
    }
    // In place: a column plus a constant of itself.
    ASSERT_EQ(p.add_column(1, p, 0), 0);
    TeraProc same(6, 64);
    ASSERT_EQ(same.fill(3), 0);
    // Source and target are the same column, so the digits must be read before they are
    // overwritten. 3 + 4 = 7 also carries through two planes.
    EXPECT_EQ(same.add_column(0, same, 4), 0);
    for (int b = 0; b < 64; ++b) ASSERT_EQ(same.value(b), 7);
}

// ---------------------------------------------------------------------------
// Reading

TEST(TeraProcRead, SelectAtLeast) {
    std::mt19937_64 rng(21);
    TeraProc p(4, 200);  // 4 words, counters 0 to 15
    ASSERT_EQ(p.reset(-1), 0);
    for (int col = 0; col < 4; ++col) {
        Words w = random_words(rng, 15);
        p.count_column(col, 15, w.data());
    }
    // Reads 256 entries although the counter has 200, because a column write fills all 64 counters
    // of a word and the selection below also works on whole words.
    const std::vector<int> v = values_of(p, 256);
    for (int value = 0; value <= 15; ++value) {
        // The mask starts with a pattern of its own bits, so a selection that merely added bits to
        // the old content would fail the comparison.
        Words mask(4, 0x5555);
        ASSERT_EQ(p.select_at_least(mask.data(), value, 0, 4), 0);
        for (int e = 0; e < 256; ++e) ASSERT_EQ(bit_of(mask, e), v[e] >= value) << value << " " << e;
        // A word range: mask[i] receives word firstWord + i.
        Words part(2, 0);
        // The output is indexed from 0 while the counter words start at 2, so a short buffer can
        // receive a range from the middle of the counter.
        ASSERT_EQ(p.select_at_least(part.data(), value, 2, 2), 0);
        EXPECT_EQ(part[0], mask[2]);
        EXPECT_EQ(part[1], mask[3]);
    }
    Words mask(4, 0);
    // Four planes cannot hold 16, so the call fails without touching the mask. The largest value
    // that can be asked for is 15.
    EXPECT_EQ(p.select_at_least(mask.data(), 16, 0, 4), -1);  // 2^levels
    EXPECT_EQ(mask, Words(4, 0));
    ASSERT_EQ(p.select_at_least(mask.data(), 0, 0, 4), 0);  // every entry, padding included
    EXPECT_EQ(mask, Words(4, ~uint64_t(0)));

    TeraProc block;
    ASSERT_EQ(block.init_block(3), 0);
    // Bits 4 to 7 are set in two words, bits 0 to 3 and 16 to 23 in one. At least 2 therefore
    // selects 0xF0, and at least 1 selects 0xFF00FF.
    Words w = {0xF0, 0xFF00F0, 0xF};
    block.count_column(0, 3, w.data());
    uint64_t out = 0;
    ASSERT_EQ(block.select_at_least_block(&out, 2), 0);
    EXPECT_EQ(out, 0xF0u);
    ASSERT_EQ(block.select_at_least_block(&out, 1), 0);
    EXPECT_EQ(out, 0xFF00FFu);
    EXPECT_EQ(block.select_at_least_block(&out, 8), -1);
}

// bits_rows_max against plain per-entry counts: for every word the greatest
// count among the masked entries and the entries that have it, for row counts
// around the network's batches of 8 and up to the largest (all-ones rows
// reach it), odd word counts (a word left over from the pairs) and empty
// masks; more rows than it counts are refused.
TEST(TeraBits, RowsMaxMatchesPlainCounts) {
    std::mt19937_64 rng(41);
    for (int n : {0, 1, 7, 8, 9, 17, 40, 255}) {
        for (int words : {1, 2, 5, 33}) {
            SCOPED_TRACE("rows " + std::to_string(n) + ", words " + std::to_string(words));
            std::vector<Words> rows;
            for (int r = 0; r < n; ++r)
                rows.push_back(r % 5 == 4 ? Words(static_cast<size_t>(words), ~uint64_t(0))
                                          : random_words(rng, words, 1 + r % 3));
            std::vector<const uint64_t*> ptrs;
            for (const Words& r : rows) ptrs.push_back(r.data());
            Words mask = random_words(rng, words, 1);
            // With no candidate in word 0, its top must be 0. For the one-word case this empties
            // the whole mask, so the returned maximum must be 0 as well.
            mask[0] = 0;  // a word without candidates
            Words cand(static_cast<size_t>(words), 0);
            // The start value 99 shows that top is written for every word, including those where
            // the right answer is 0.
            std::vector<unsigned char> top(static_cast<size_t>(words), 99);
            const int most = bits_rows_max(ptrs.data(), n, mask.data(), words, cand.data(), top.data());
            int expectMost = 0;
            for (int w = 0; w < words; ++w) {
                int best = 0;
                uint64_t bestBits = 0;
                for (int b = 0; b < 64; ++b) {
                    if (!((mask[static_cast<size_t>(w)] >> b) & 1)) continue;
                    int c = 0;
                    for (const Words& r : rows) c += bit_of(r, w * 64 + b);
                    // A greater count discards the entries collected so far, and the equality test
                    // that follows then takes in the new leader, so ties gather in bestBits. As
                    // best starts at 0, entries with count 0 may be collected too.
                    if (c > best) {
                        best = c;
                        bestBits = 0;
                    }
                    if (c == best) bestBits |= uint64_t(1) << b;
                }
                ASSERT_EQ(top[static_cast<size_t>(w)], best) << "word " << w;
                // cand has no defined content when the greatest count of a word is 0, so it is
                // compared only for a positive count.
                if (best > 0) {
                    ASSERT_EQ(cand[static_cast<size_t>(w)], bestBits) << "word " << w;
                }
                expectMost = std::max(expectMost, best);
            }
            EXPECT_EQ(most, expectMost);
            // Without the entries, the same counts.
            std::vector<unsigned char> topOnly(static_cast<size_t>(words), 99);
            EXPECT_EQ(bits_rows_max(ptrs.data(), n, mask.data(), words, nullptr, topOnly.data()), most);
            EXPECT_EQ(topOnly, top);
        }
    }
    Words one(1, 1);
    // All 256 pointers refer to the same one-word row. That is enough, since the number of rows
    // alone makes the call return -1.
    std::vector<const uint64_t*> tooMany(kRowsMaxRows + 1, one.data());
    uint64_t cand = 0;
    unsigned char top = 0;
    EXPECT_EQ(bits_rows_max(tooMany.data(), kRowsMaxRows + 1, one.data(), 1, &cand, &top), -1);
}

TEST(TeraProcRead, TopLevelAndFindMax) {
    TeraProc p(6, 256);
    ASSERT_EQ(p.reset(0), 0);
    EXPECT_EQ(p.top_level(), 0);
    int value = -9;
    EXPECT_EQ(p.find_max(&value, nullptr, 0), -1);  // every counter 0
    // Entry 5 gets 9, entries 70 and 200 get 12, entry 130 gets 3.
    auto column = [&](int col, std::map<int, int> values) {
        // An entry gets its counter by having its bit set in the first count of 12 words, so the
        // values passed in may not exceed 12. The entry number is col * 64 + bit, for example 3 *
        // 64 + 8 = 200.
        Words w(12, 0);
        for (auto [bit, count] : values)
            for (int i = 0; i < count; ++i) w[static_cast<size_t>(i)] |= uint64_t(1) << bit;
        p.count_column(col, 12, w.data());
    };
    column(0, {{5, 9}});
    column(1, {{6, 12}});
    column(2, {{2, 3}});
    column(3, {{8, 12}});
    // The greatest counter, 12, is binary 1100, so plane 3 is the highest plane with a set bit and
    // planes 4 and 5 are empty.
    EXPECT_EQ(p.top_level(), 3);
    EXPECT_EQ(p.find_max(&value, nullptr, 0), 70);
    EXPECT_EQ(value, 12);
    std::set<int> seen;
    for (int i = 0; i < 100; ++i) {
        // A random start at word 0 or 1 leads to entry 70 and one at word 2 or 3 to entry 200. The
        // returned value must be the same whichever entry is picked.
        int e = p.find_max(&value, nullptr, 1);
        ASSERT_TRUE(e == 70 || e == 200) << e;
        ASSERT_EQ(value, 12);
        seen.insert(e);
    }
    EXPECT_EQ(seen.size(), 2u);
    // Within a mask.
    Words mask(4, 0);
    // The mask leaves out both entries with counter 12, so the search has to find the best among
    // the remaining ones: first entry 5 with 9, then, once that is removed, entry 130 with 3.
    mask[0] = uint64_t(1) << 5;
    mask[2] = uint64_t(1) << 2;
    EXPECT_EQ(p.find_max(&value, mask.data(), 0), 5);
    EXPECT_EQ(value, 9);
    mask[0] = 0;
    EXPECT_EQ(p.find_max(&value, mask.data(), 1), 130);
    EXPECT_EQ(value, 3);
    // A mask whose entries all have counter 0.
    Words zeros(4, 0);
    zeros[1] = 1;  // entry 64: counter 0
    // The marker shows that the output value stays untouched when the search finds no entry with a
    // positive counter.
    value = -9;
    EXPECT_EQ(p.find_max(&value, zeros.data(), 0), -1);
    EXPECT_EQ(value, -9);
}

// ---------------------------------------------------------------------------
// get_cands

struct Found {
    int quality;
    int id;
    // Ordering by id first and then by quality makes two sorted lists comparable whatever the
    // order in which candidates were offered or grouped.
    bool operator<(const Found& o) const { return id != o.id ? id < o.id : quality < o.quality; }
    bool operator==(const Found& o) const { return id == o.id && quality == o.quality; }
};

// (quality, id) of every candidate: an unresolved candidate's id, or each id
// of a grouped one.
std::vector<Found> found_in(const TeraResult& r) {
    std::vector<Found> out;
    for (const TeraCandGroup* g = r.groups; g; g = g->next)
        for (const TeraCand* c = g->head; c; c = c->next) {
            // For an unresolved candidate the count field carries the dictionary id. Otherwise the
            // ids come from get_infos, and each of them takes the quality of the group that
            // contains the candidate.
            if (c->is_unresolved()) {
                out.push_back({g->quality, c->count});
            } else {
                const unsigned* v;
                int n = c->get_infos(&v);
                for (int i = 0; i < n; ++i) out.push_back({g->quality, static_cast<int>(v[i])});
            }
        }
    std::sort(out.begin(), out.end());
    return out;
}

// A dictionary of entries sorted by length with a counter value per entry.
struct CandFixture {
    int numEntries;
    int maxLen;
    std::vector<int> lengths;  // per dictionary entry
    std::vector<int> lenSum;   // lenSum[L]: entries of length at most L
    std::vector<int> counts;   // per counter entry (dictionary entry offset + i)
    int offset;
    // Six planes allow counters up to 63. The fixture writes at most the query length into a
    // counter, so query lengths must stay below 64.
    TeraProc proc;

    CandFixture(std::mt19937_64& rng, int entries, int maxLength, int offs, int queryLen)
        : numEntries(entries), maxLen(maxLength), offset(offs), proc(6, entries - offs) {
        lengths.resize(static_cast<size_t>(entries));
        for (int& l : lengths) l = 1 + static_cast<int>(rng() % static_cast<uint64_t>(maxLength));
        // The sort is required, not cosmetic: get_cands learns entry lengths only through the
        // cumulative counts, which presupposes entries in ascending order of length.
        std::sort(lengths.begin(), lengths.end());
        lenSum.assign(static_cast<size_t>(maxLength + 1), 0);
        // upper_bound gives the number of entries no longer than L. For the lengths 1, 1, 3 the
        // table is 0, 2, 2, 3, and entry 2 is then known to have length 3 because it lies between
        // lenSum[2] and lenSum[3].
        for (int L = 0; L <= maxLength; ++L)
            lenSum[L] =
                static_cast<int>(std::upper_bound(lengths.begin(), lengths.end(), L) - lengths.begin());
        const int n = entries - offs;
        counts.resize(static_cast<size_t>(n));
        // Counters up to min(length, query length): as a comparison produces them.
        const int words = (n + 63) / 64;
        // EXPECT is used because a fatal assertion returns from the function, which the test
        // framework does not allow in a constructor.
        EXPECT_EQ(proc.reset(-1), 0);
        std::vector<Words> columns(static_cast<size_t>(words), Words(static_cast<size_t>(queryLen), 0));
        for (int i = 0; i < n; ++i) {
            // The length belongs to dictionary entry offs + i, while the counter is stored at i.
            // Mixing the two up would pair counters with the wrong lengths.
            int cap = std::min(lengths[static_cast<size_t>(offs + i)], queryLen);
            int c = static_cast<int>(rng() % static_cast<uint64_t>(cap + 1));
            counts[static_cast<size_t>(i)] = c;
            for (int k = 0; k < c; ++k) columns[i / 64][k] |= uint64_t(1) << (i % 64);
        }
        for (int col = 0; col < words; ++col) proc.count_column(col, queryLen, columns[col].data());
    }

    // What a direct rating of every entry accepts.
    std::vector<Found> expected(TeraModelFunc f, int q, int minValue, bool biseq) const {
        std::vector<Found> out;
        // For the query model the entry length is passed as 0, matching the rule that its quality
        // ignores that length. The other models get the entry's own length, doubled together with
        // the query length when biseq is set.
        const bool free = !TeraEval::not_query_model(f);
        for (size_t i = 0; i < counts.size(); ++i) {
            int c = counts[i];
            if (c == 0) continue;
            int e = lengths[offset + i];
            int quality = free ? f(biseq ? 2 * q : q, c, 0) : f(biseq ? 2 * q : q, c, biseq ? 2 * e : e);
            if (quality >= minValue) out.push_back({quality, offset + static_cast<int>(i)});
        }
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST(TeraProcCands, MatchDirectRating) {
    std::mt19937_64 rng(33);
    const int models[] = {TeraEval::QUERY, TeraEval::MAXIMUM, TeraEval::ENTRY, TeraEval::UNION};
    for (int round = 0; round < 12; ++round) {
        const int entries = 50 + static_cast<int>(rng() % 400);
        // Every third round starts inside the dictionary. The offset is at most 39 and there are
        // at least 50 entries, so 11 or more counters always remain.
        const int offset = round % 3 == 0 ? static_cast<int>(rng() % 40) : 0;
        const int q = 3 + static_cast<int>(rng() % 10);
        CandFixture fx(rng, entries, 14, offset, q);
        for (int model : models) {
            for (int minValue : {0, 100, 180, 255}) {
                for (int group : {0, 1}) {
                    SCOPED_TRACE(testing::Message() << "round " << round << " model " << model << " min "
                                                    << minValue << " group " << group);
                    TeraModelFunc f = TeraEval::get_model_func(model);
                    // The limit of 100000 candidates is far above the number of entries, so
                    // acceptance depends on the minimum quality alone and can be compared with the
                    // direct rating.
                    TeraResult* r = new TeraResult("q", minValue, 100000, 255, nullptr);
                    ASSERT_EQ(fx.proc.get_cands(fx.offset, fx.maxLen, fx.lenSum.data(), q, f, 0, r, group),
                              0);
                    std::vector<Found> got = found_in(*r), want = fx.expected(f, q, minValue, false);
                    if (group) {  // a group takes the quality of its last entry: compare the ids
                        for (Found& x : got) x.quality = 0;
                        for (Found& x : want) x.quality = 0;
                    }
                    EXPECT_EQ(got, want);
                    // At minimum 0 something has to be expected, otherwise the comparison above
                    // could succeed on two empty lists.
                    if (minValue == 0) {
                        EXPECT_FALSE(want.empty());
                    }
                    for (const Found& x : found_in(*r))
                        ASSERT_NE(fx.counts[static_cast<size_t>(x.id - fx.offset)], 0);
                    delete r;
                }
            }
        }
        // The doubled lengths of the biseq flag.
        TeraModelFunc f = TeraEval::get_model_func(TeraEval::MAXIMUM);
        TeraResult* r = new TeraResult("q", 120, 100000, 255, nullptr);
        ASSERT_EQ(fx.proc.get_cands(fx.offset, fx.maxLen, fx.lenSum.data(), q, f, 1, r, 0), 0);
        EXPECT_EQ(found_in(*r), fx.expected(f, q, 120, true));
        delete r;
    }
}

// The working tables are kept per thread between calls: counters of
// different sizes and heights, asked alternately on two threads at once,
// each still give what a direct rating accepts.
TEST(TeraProcCands, ReusedScratchKeepsCallsApart) {
    std::mt19937_64 rng(71);
    // The two fixtures differ in number of entries, greatest length, offset and query length, so
    // tables left over from one call would not fit the next.
    CandFixture big(rng, 900, 14, 0, 12), small(rng, 70, 6, 5, 3);
    TeraModelFunc maximum = TeraEval::get_model_func(TeraEval::MAXIMUM);
    TeraModelFunc query = TeraEval::get_model_func(TeraEval::QUERY);
    const std::vector<Found> wantBig = big.expected(maximum, 12, 0, false);
    const std::vector<Found> wantSmall = small.expected(query, 3, 0, false);
    // A failed call gives an empty list, which then differs from the non-empty expectation and is
    // counted as a mismatch.
    auto ask = [](CandFixture& fx, TeraModelFunc f, int q) {
        TeraResult r("q", 0, 100000, 255, nullptr);
        if (fx.proc.get_cands(fx.offset, fx.maxLen, fx.lenSum.data(), q, f, 0, &r, 0) != 0)
            return std::vector<Found>{};
        return found_in(r);
    };
    // Fixture copies per thread: a counter is read by one thread at a time.
    auto run = [&](uint64_t seed, int* mismatches) {
        std::mt19937_64 own(seed);
        CandFixture b(own, 900, 14, 0, 12), s(own, 70, 6, 5, 3);
        const std::vector<Found> wb = b.expected(maximum, 12, 0, false), ws = s.expected(query, 3, 0, false);
        for (int k = 0; k < 20; ++k) {
            if (ask(b, maximum, 12) != wb) ++*mismatches;
            if (ask(s, query, 3) != ws) ++*mismatches;
        }
    };
    // The order large, small, large checks both directions on one thread: growing tables left by
    // nothing, reusing large ones for a small counter, and returning to the large one.
    EXPECT_EQ(ask(big, maximum, 12), wantBig);
    EXPECT_EQ(ask(small, query, 3), wantSmall);
    EXPECT_EQ(ask(big, maximum, 12), wantBig);
    int m1 = 0, m2 = 0;
    std::thread t1(run, 5, &m1), t2(run, 6, &m2);
    t1.join();
    t2.join();
    EXPECT_EQ(m1, 0);
    EXPECT_EQ(m2, 0);
}

TEST(TeraProcCands, GroupsHoldOneCounterValueEach) {
    std::mt19937_64 rng(4);
    CandFixture fx(rng, 300, 10, 0, 8);
    TeraResult* r = new TeraResult("q", 0, 100000, 255, nullptr);
    ASSERT_EQ(
        fx.proc.get_cands(0, 10, fx.lenSum.data(), 8, TeraEval::get_model_func(TeraEval::MAXIMUM), 0, r, 1),
        0);
    std::set<int> valuesSeen;
    for (const TeraCandGroup* g = r->groups; g; g = g->next)
        for (const TeraCand* c = g->head; c; c = c->next) {
            const unsigned* v;
            const int n = c->get_infos(&v);
            ASSERT_GT(n, 0);
            // The offset is 0 in this fixture, so a dictionary id can index the counters directly.
            const int value = fx.counts[v[0]];
            for (int i = 0; i < n; ++i) ASSERT_EQ(fx.counts[v[i]], value);
            for (int i = 1; i < n; ++i) ASSERT_LT(v[i - 1], v[i]);  // ascending: shorter first
            // The insertion fails if another candidate already had this counter value, so the
            // check proves that the entries of one value were not split over several candidates.
            EXPECT_TRUE(valuesSeen.insert(value).second);
            // At the quality of the last (longest) accepted entry.
            EXPECT_EQ(g->quality,
                      TeraEval::get_model_func(TeraEval::MAXIMUM)(8, value, fx.lengths[v[n - 1]]));
        }
    delete r;
}

TEST(TeraProcCands, EqualCountersAreOfferedInModelOrder) {
    // Five entries of length 4 with counter 3; a result that tolerates a worst
    // group of 2 keeps the first three offered.
    TeraProc p(6, 64);
    ASSERT_EQ(p.reset(-1), 0);
    const uint64_t five = (uint64_t(1) << 3) | (uint64_t(1) << 9) | (uint64_t(1) << 20) |
                          (uint64_t(1) << 33) | (uint64_t(1) << 60);
    // The fourth word is empty, so the five chosen entries reach 3 of 4 possible hits and all
    // other entries stay at 0.
    Words w = {five, five, five, 0};
    p.count_column(0, 4, w.data());
    // All 64 entries have length 4, so equal counters mean equal quality and the order of offering
    // alone decides which entries are kept.
    std::vector<int> lenSum = {0, 0, 0, 0, 64};
    auto kept = [&](int model) {
        TeraResult* r = new TeraResult("q", 0, 1000, 255, nullptr);
        r->biggest_group = 2;
        EXPECT_EQ(p.get_cands(0, 4, lenSum.data(), 4, TeraEval::get_model_func(model), 0, r, 0), 0);
        std::vector<int> ids;
        for (const Found& x : found_in(*r)) ids.push_back(x.id);
        delete r;
        return ids;
    };
    // found_in sorts by id, so the lists show which entries were kept, not the order in which they
    // came. Offered as 60, 33, 20 the first three are the high ids, and offered as 3, 9, 20 they
    // are the low ones.
    EXPECT_EQ(kept(TeraEval::QUERY), (std::vector<int>{20, 33, 60}));  // descending entry order
    EXPECT_EQ(kept(TeraEval::MAXIMUM), (std::vector<int>{3, 9, 20}));  // ascending entry order
}

TEST(TeraProcCands, EdgeCases) {
    std::vector<int> lenSum = {0, 10, 40, 64};
    TeraModelFunc maximum = TeraEval::get_model_func(TeraEval::MAXIMUM);
    TeraModelFunc query = TeraEval::get_model_func(TeraEval::QUERY);

    // No vector added: no candidate, whatever the minimum.
    TeraProc none(3, 64);
    ASSERT_EQ(none.flush(), 0);
    for (TeraModelFunc f : {query, maximum}) {
        // The negative minimum would accept any quality of 0 or more, so an empty result can only
        // come from the rule that entries with counter 0 are not reported.
        TeraResult* r = new TeraResult("q", -50, 1000, 255, nullptr);
        EXPECT_EQ(none.get_cands(0, 3, lenSum.data(), 3, f, 0, r, 0), 0);
        EXPECT_EQ(r->num_cands(), 0);
        delete r;
    }

    // Counter 0 is never reported, even when every quality is accepted.
    TeraProc some(3, 64);
    // Entries 0 and 1 get counter 1 and the other 62 stay at 0, so exactly two candidates must
    // appear.
    Words one = {0x3};
    ASSERT_EQ(some.add_vector(one.data()), 0);
    ASSERT_EQ(some.flush(), 0);
    for (TeraModelFunc f : {query, maximum}) {
        TeraResult* r = new TeraResult("q", -50, 1000, 255, nullptr);
        EXPECT_EQ(some.get_cands(0, 3, lenSum.data(), 3, f, 0, r, 0), 0);
        std::vector<Found> got = found_in(*r);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].id, 0);
        EXPECT_EQ(got[1].id, 1);
        delete r;
    }

    // A missing model function (or result) fails.
    TeraResult* r = new TeraResult("q", 0, 1000, 255, nullptr);
    AceCollectReporter rep;
    // The collecting reporter catches the failed checks that the two calls below provoke. The
    // standard reporter is set again before the result is examined, so the default no longer
    // refers to the local object when the test ends.
    AceReporter::set_as_default(&rep);
    EXPECT_EQ(some.get_cands(0, 3, lenSum.data(), 3, nullptr, 0, r, 0), -1);
    EXPECT_EQ(some.get_cands(0, 3, lenSum.data(), 3, maximum, 0, nullptr, 0), -1);
    AceReporter::set_as_default(AceReporter::standard_reporter());
    EXPECT_TRUE(rep.has("tera_proc"));
    delete r;

    // Entries too long for every value: nothing added, 0 returned.
    TeraProc longOnes(4, 64);
    ASSERT_EQ(longOnes.reset(-1), 0);
    Words w = {~uint64_t(0), ~uint64_t(0)};
    longOnes.count_column(0, 2, w.data());                          // every counter 2
    std::vector<int> longSum = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 64};  // all of length 10
    r = new TeraResult("q", 200, 1000, 255, nullptr);
    EXPECT_EQ(longOnes.get_cands(0, 10, longSum.data(), 2, maximum, 0, r, 0), 0);
    EXPECT_EQ(r->num_cands(), 0);
    delete r;
}

TEST(TeraProcCands, QueryModelStopsAtTheWantedNumber) {
    // Values 3 (entries 0-4), 2 (entries 5-9), 1 (entries 10-14): with 6 wanted
    // the walk stops after value 2; value 1 is never offered.
    TeraProc p(3, 64);
    ASSERT_EQ(p.reset(-1), 0);
    const uint64_t v3 = 0x1F, v2 = 0x3E0, v1 = 0x7C00;
    // An entry's counter is the number of words containing its group: v3 is in all three, v2 in
    // two and v1 in the first only.
    Words w = {v3 | v2 | v1, v3 | v2, v3};
    p.count_column(0, 3, w.data());
    TeraResult* r = new TeraResult("q", 0, 6, 255, nullptr);
    // The query model does not use entry lengths, so the call works with a null length table and a
    // greatest length of 0.
    ASSERT_EQ(p.get_cands(0, 0, nullptr, 3, TeraEval::get_model_func(TeraEval::QUERY), 0, r, 0), 0);
    std::vector<Found> got = found_in(*r);
    // Value 3 supplies five candidates, fewer than the 6 wanted, so value 2 is offered too. Its
    // five entries have equal quality and are all kept, which gives 10 rather than 6.
    ASSERT_EQ(got.size(), 10u);
    for (const Found& x : got) EXPECT_LT(x.id, 10);
    EXPECT_EQ(r->num_groups(), 2);
    delete r;
}

}  // namespace
