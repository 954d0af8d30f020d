#include "ace/core/radix_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

// Against a stable sort by the same bits: the counting passes must keep the
// order of keys equal there (the sweep's list ranks below the record), for
// either digit choice, both sides of the comparison sort's limit and keys
// whose highest bits are looked up.
TEST(RadixSort, StableByItsBitsForEveryDigitChoice) {
    struct Case {
        size_t n;
        int shift, bits, maxDigit;
        size_t small;
        int keyBits;  // bits of the generated keys
    };
    const Case cases[] = {
        {0, 0, -1, 8, 64, 28},     {1, 0, -1, 8, 64, 28},     {63, 0, -1, 8, 64, 28},
        {64, 0, -1, 8, 64, 28},    {700, 0, -1, 8, 64, 28},   {700, 0, -1, 8, 64, 64},
        {5000, 0, -1, 8, 64, 9},   {300, 5, 19, 0, 256, 24},  {255, 5, 19, 0, 256, 24},
        {3000, 9, 24, 0, 256, 33}, {70000, 12, 24, 0, 256, 36}, {70000, 0, -1, 0, 256, 64},
    };
    std::mt19937_64 rng(7);
    for (const Case& c : cases) {
        std::vector<uint64_t> keys(c.n);
        const uint64_t mask = c.keyBits >= 64 ? ~uint64_t(0) : (uint64_t(1) << c.keyBits) - 1;
        // Low bits below shift ascend with the index, so that keys equal in
        // the sorted bits are distinct and ascending, as the callers' are.
        for (size_t i = 0; i < c.n; ++i) {
            uint64_t k = rng() & mask;
            if (c.shift > 0) k = (k >> c.shift << c.shift) | (i & ((uint64_t(1) << c.shift) - 1));
            keys[i] = k;
        }
        if (c.shift > 0) {
            // The low bits stay ascending within equal sorted bits: sort the
            // input by index of those bits first (as the callers write them).
            std::stable_sort(keys.begin(), keys.end(), [&](uint64_t a, uint64_t b) {
                return (a & ((uint64_t(1) << c.shift) - 1)) < (b & ((uint64_t(1) << c.shift) - 1));
            });
        }
        std::vector<uint64_t> want = keys;
        std::stable_sort(want.begin(), want.end(),
                         [&](uint64_t a, uint64_t b) { return (a >> c.shift) < (b >> c.shift); });
        std::vector<uint64_t> scratch(c.n);
        if (c.maxDigit == 8)
            ace_radix_sort<8>(keys.data(), keys.size(), scratch.data(), c.shift, c.bits, c.small);
        else
            ace_radix_sort<0>(keys.data(), keys.size(), scratch.data(), c.shift, c.bits, c.small);
        EXPECT_EQ(keys, want) << "n " << c.n << " shift " << c.shift << " digit " << c.maxDigit;
    }
}

}  // namespace
