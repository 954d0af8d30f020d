// Bit statistics shared by the word-comparison kernels and the edit dictionaries.
//
// Three byte tables: the number of one bits of every 13-bit value, the index of
// the lowest one bit of every 13-bit value (255 for 0), and every byte with its
// bits in reverse order. They are computed by the compiler and sit in read-only
// data, so they are complete before any code of the library runs and every
// thread may read them without synchronisation.
#pragma once

#include <cstdint>

constexpr int TERA_BIT_SLICE = 13;                        // bits per table index
constexpr int TERA_BIT_SLICE_SIZE = 1 << TERA_BIT_SLICE;  // 8192 entries
constexpr unsigned TERA_BIT_SLICE_MASK = TERA_BIT_SLICE_SIZE - 1;
constexpr uint8_t TERA_NO_BIT = 255;  // lowest-bit entry of 0

struct TeraBitTables {
    uint8_t bitCount[TERA_BIT_SLICE_SIZE];   // number of one bits of the index
    uint8_t lowestBit[TERA_BIT_SLICE_SIZE];  // trailing zero bits of the index; 255 for 0
    uint8_t reverse[256];                    // the index with its eight bits reversed
};

extern const TeraBitTables tera_bit_tables;

// One bits of a 64-bit word, counted through the table in five slices (13, 13,
// 13, 13 and 12 bits).
inline int tera_bit_count(uint64_t word) {
    const uint8_t* t = tera_bit_tables.bitCount;
    return t[word & TERA_BIT_SLICE_MASK] + t[(word >> 13) & TERA_BIT_SLICE_MASK] +
           t[(word >> 26) & TERA_BIT_SLICE_MASK] + t[(word >> 39) & TERA_BIT_SLICE_MASK] + t[word >> 52];
}

// Index (0..63) of the lowest one bit of a 64-bit word; 255 for 0.
inline int tera_lowest_bit(uint64_t word) {
    for (int shift = 0; shift < 64; shift += TERA_BIT_SLICE) {
        unsigned slice = (unsigned)(word >> shift) & TERA_BIT_SLICE_MASK;
        if (slice) return shift + tera_bit_tables.lowestBit[slice];
    }
    return TERA_NO_BIT;
}

// The byte with its eight bits in reverse order.
inline uint8_t tera_reverse_bits(uint8_t byte) {
    return tera_bit_tables.reverse[byte];
}
