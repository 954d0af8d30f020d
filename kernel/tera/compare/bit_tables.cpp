/*
 * Builds the three lookup tables by testing every bit of every index in a constexpr function,
 * whose result initialises the one shared constant.
 */
#include "tera/compare/bit_tables.h"

namespace {

constexpr TeraBitTables make_bit_tables() {
    TeraBitTables t{};
    for (unsigned x = 0; x < (unsigned)TERA_BIT_SLICE_SIZE; ++x) {
        // Bits are tried upwards, so the first one found is the lowest: 12 (binary 1100) gives
        // count 2 and lowest 2, while 0 keeps TERA_NO_BIT.
        unsigned count = 0, lowest = TERA_NO_BIT;
        for (unsigned b = 0; b < (unsigned)TERA_BIT_SLICE; ++b) {
            if (!(x >> b & 1)) continue;
            ++count;
            if (lowest == TERA_NO_BIT) lowest = b;
        }
        t.bitCount[x] = (uint8_t)count;
        t.lowestBit[x] = (uint8_t)lowest;
    }
    for (unsigned x = 0; x < 256; ++x) {
        unsigned r = 0;
        // Bit b moves to 7 - b, so 0x06 becomes 0x60.
        for (unsigned b = 0; b < 8; ++b)
            if (x >> b & 1) r |= 1u << (7 - b);
        t.reverse[x] = (uint8_t)r;
    }
    return t;
}

}  // namespace

// Constant-initialised: no code runs at load, so no reader can see it unfilled.
constinit const TeraBitTables tera_bit_tables = make_bit_tables();
