/*
 * Compares every table entry, and the word helpers built on the tables, with compiler builtins or
 * an independent formula.
 */
#include "tera/compare/bit_tables.h"

#include <gtest/gtest.h>

#include <random>

namespace {

TEST(TeraBitTablesTest, TablesMatchBuiltins) {
    for (unsigned x = 0; x < (unsigned)TERA_BIT_SLICE_SIZE; ++x) {
        ASSERT_EQ(tera_bit_tables.bitCount[x], __builtin_popcount(x)) << x;
        // __builtin_ctz is undefined for 0, so that entry is compared with 255 directly.
        ASSERT_EQ(tera_bit_tables.lowestBit[x], x ? __builtin_ctz(x) : 255) << x;
    }
    for (unsigned x = 0; x < 256; ++x) {
        // The classic multiply-and-mask reversal of a byte.
        unsigned expected = (unsigned)(((x * 0x0202020202ULL) & 0x010884422010ULL) % 1023);
        ASSERT_EQ(tera_bit_tables.reverse[x], expected) << x;
        // Reversing twice must give the byte back.
        ASSERT_EQ(tera_reverse_bits((uint8_t)tera_reverse_bits((uint8_t)x)), x);
    }
}

TEST(TeraBitTablesTest, WordHelpersMatchBuiltins) {
    std::mt19937_64 random(12345);
    // Bits 12, 13, 51 and 52 lie on either side of slice borders, where a wrong shift or mask
    // would show.
    std::vector<uint64_t> words = {0, 1, ~0ULL, 1ULL << 63, 1ULL << 52, 1ULL << 51, 1ULL << 13, 1ULL << 12};
    for (int i = 0; i < 64; ++i) words.push_back(1ULL << i);
    // The growing shift yields words of every length, down to a single bit.
    for (int i = 0; i < 2000; ++i) words.push_back(random() >> (i % 64));
    for (uint64_t w : words) {
        ASSERT_EQ(tera_bit_count(w), __builtin_popcountll(w)) << w;
        ASSERT_EQ(tera_lowest_bit(w), w ? __builtin_ctzll(w) : 255) << w;
    }
}

}  // namespace
