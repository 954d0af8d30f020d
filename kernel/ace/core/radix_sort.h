// A stable counting sort of 64-bit keys by a range of their bits, for the
// hot paths that sort thousands of packed keys at once (the record
// evaluation's sweep entries, the edit recall's phonetic slots).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

// Sorts keys[0, n) ascending by their bits [shift, shift + bits) (the
// caller's keys hold none above), keeping the order of keys equal there.
// bits < 0: up to the highest bit set in any key (one more read). Fewer
// than small keys (at least 1) are sorted whole by a comparison sort
// instead (scratch is not read), which gives the same order when the keys
// equal in those bits come in ascending order. More take least significant
// digit first counting passes, all digits counted in one read; scratch
// holds n keys and is written whole.
//
// The digit: Digit > 0 takes passes of Digit bits (a constant: the passes'
// shifts and counts are known to the compiler, which the few hundred keys
// of a phonetic pass need); 0 sizes it to the keys, 8 to 12 bits with
// about as many buckets as keys (at least 256), so that the counts stay
// small beside them, the bits spread evenly over the passes (20k keys of
// 24 bits in two passes, 2k in three of 8 bits). Counts are 32 bits: n
// below 2^32.
template <int Digit>
void ace_radix_sort(uint64_t* keys, size_t n, uint64_t* scratch, int shift, int bits, size_t small) {
    static_assert(Digit >= 0 && Digit <= 16, "a digit of at most 16 bits");
    if (n < std::max<size_t>(small, 1)) {
        std::sort(keys, keys + n);
        return;
    }
    if (bits < 0) {
        uint64_t high = 0;
        for (size_t i = 0; i < n; ++i) high |= keys[i];
        high >>= shift;
        bits = 0;
        while (bits < 64 - shift && (high >> bits) != 0) ++bits;
    }
    if (bits <= 0) return;  // every key equal in no bits: already in order
    int digit = Digit, passes;
    if (Digit > 0) {
        passes = (bits + Digit - 1) / Digit;
    } else {
        int most = 8;
        while (most < 12 && (size_t(1) << (most + 1)) <= n) ++most;
        passes = (bits + most - 1) / most;
        digit = (bits + passes - 1) / passes;
    }
    const size_t buckets = size_t(1) << digit;
    const uint64_t low = buckets - 1;
    // The counts of few short digits on the stack, more on the heap.
    constexpr size_t STACK_COUNTS = 2048;
    uint32_t onStack[STACK_COUNTS];
    std::vector<uint32_t> onHeap;
    const size_t counts = size_t(passes) * buckets;
    uint32_t* count = onStack;
    if (counts > STACK_COUNTS) {
        onHeap.resize(counts);
        count = onHeap.data();
    }
    std::fill(count, count + counts, 0u);
    uint64_t* from = keys;
    for (size_t i = 0; i < n; ++i) {
        const uint64_t k = from[i] >> shift;
        for (int d = 0; d < passes; ++d) ++count[size_t(d) * buckets + ((k >> (d * digit)) & low)];
    }
    uint64_t* to = scratch;
    for (int d = 0; d < passes; ++d) {
        uint32_t* c = count + size_t(d) * buckets;
        uint32_t sum = 0;
        for (size_t k = 0; k < buckets; ++k) {
            const uint32_t m = c[k];
            c[k] = sum;
            sum += m;
        }
        const int s = shift + d * digit;
        for (size_t i = 0; i < n; ++i) to[c[(from[i] >> s) & low]++] = from[i];
        std::swap(from, to);
    }
    if (from != keys) std::copy(from, from + n, keys);
}
