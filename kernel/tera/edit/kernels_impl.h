// Building blocks of the comparison kernels (kernels.h), shared by the kernel
// sources only.
//
// The edit-distance kernels fill the classic table D[i][k] (query positions
// as rows, entry positions as columns) for the 64 entries of a block at once.
// No distance is stored: only the differences between neighbouring cells,
// which are -1, 0 or +1, as pairs of bit vectors (bit b = entry b):
//   ph, mh  horizontal difference D[i][k] - D[i][k-1] is +1 / -1;
//   pv, mv  vertical difference D[i][k] - D[i-1][k] is +1 / -1.
// A row is computed left to right; the horizontal vectors of the row above
// are kept in two work rows (overwritten in place by the new row), the
// vertical vectors of the previous column in registers.
#pragma once

#include <cstdint>
#include <type_traits>

#include "tera/edit/kernels.h"

namespace tera_kernels {

constexpr uint64_t ONES = ~uint64_t(0);

// The word type of a kernel: uint64_t (64 entries), or a vector of several
// such words (one block of 64 entries per lane) on the vectorised paths. Only
// AND, OR, XOR and NOT are applied to it; the helpers below are forced
// inline so that a vectorised caller compiles them for its own instruction
// set.
#define TERA_KERNEL_INLINE inline __attribute__((always_inline))

// v in every lane: W{} ^ v (a helper returning a vector would have a calling
// convention that depends on the instruction set).

// True when no bit of any lane is set.
TERA_KERNEL_INLINE bool none(uint64_t x) {
    return x == 0;
}
template <typename W>
TERA_KERNEL_INLINE bool none(const W& x) {
    uint64_t any = 0;
    for (unsigned j = 0; j < sizeof(W) / sizeof(uint64_t); j++) any |= x[j];
    return any == 0;
}

// One cell for 64 entries. In: x = the entries for which the diagonal step
// is free (the match mask, plus the transposition term), ph/mh of the row
// above in this column, pv/mv of this row in the previous column. Out: ph/mh
// of this row in this column, pv/mv of this column.
// (Vectors go by reference: a vector argument of 32 or 64 bytes passed by
// value has a calling convention that depends on the instruction set.)
template <typename W>
TERA_KERNEL_INLINE void edit_cell(const W& xin, W& ph, W& mh, W& pv, W& mv) {
    const W x = xin | mh | mv;
    const W nmh = x & pv;
    const W nph = mv | ~(x | pv);
    mv = x & ph;
    pv = mh | ~(x | ph);
    mh = nmh;
    ph = nph;
}

// Turns the difference vectors m (-1) and p (+1) of a sequence that starts at
// some value into the drop of its running minimum: afterwards the set bits of
// m[0 .. len-1] count, per entry, start - min over the sequence (its start
// included). Each pass pairs every +1 with the next -1 after it through a
// carry bit and cancels both; passes repeat until one cancels nothing. p is
// left with some of its bits cleared and no meaning.
template <typename W>
TERA_KERNEL_INLINE void running_minimum(W* m, W* p, int len) {
    for (;;) {
        W carry{}, cancelled{};
        for (int k = 0; k < len; k++) {
            const W c = m[k] & carry;
            m[k] ^= c;
            carry ^= c;
            cancelled |= c;
            const W t = p[k] & ~carry;
            p[k] ^= t;
            carry |= t;
        }
        if (none(cancelled)) break;
    }
}

// Two consecutive query rows over ncols columns in one pass. r0 and r1 are the
// rows' match words (column 0 first); with transpositions prev holds the row
// above r0 and prevMask is all ones when that row exists (else 0). In row r1
// the transposition term drops its third factor in columns below quirkEnd.
// (mv0, pv0) and (mv1, pv1) carry the rows' vertical vectors: on entry those
// of the left boundary, on return those of the last column. A relax of all
// ones drops the third factor everywhere (see TeraRelaxedTranspositions).
template <bool TR, typename W>
TERA_KERNEL_INLINE void edit_pass_pair(const W* __restrict r0, const W* __restrict r1,
                                       const std::type_identity_t<W>* __restrict prev, uint64_t prevMask,
                                       int quirkEnd, int ncols, W* __restrict mh, W* __restrict ph, W& mv0,
                                       W& pv0, W& mv1, W& pv1, uint64_t relax = 0) {
    W m0 = mv0, p0 = pv0, m1 = mv1, p1 = pv1;
    W prevLast{}, e0Last{}, e1Last{};  // column k-1 of prev, r0, r1
    for (int k = 0; k < ncols; k++) {
        const W e0 = r0[k], e1 = r1[k];
        W x0 = e0, x1 = e1;
        if constexpr (TR) {
            const W up = prev[k];
            const uint64_t quirk = uint64_t(0) - uint64_t(k < quirkEnd);
            x0 |= up & e0Last & (~prevLast | relax) & prevMask;
            x1 |= e0 & e1Last & (~e0Last | quirk | relax);
            prevLast = up;
            e0Last = e0;
            e1Last = e1;
        }
        W hp = ph[k], hm = mh[k];
        edit_cell(x0, hp, hm, p0, m0);
        edit_cell(x1, hp, hm, p1, m1);
        ph[k] = hp;
        mh[k] = hm;
    }
    mv0 = m0;
    pv0 = p0;
    mv1 = m1;
    pv1 = p1;
}

// One query row, as edit_pass_pair (no quirk: it only ever concerns the
// second row of a table, which a pair pass computes).
template <bool TR, typename W>
TERA_KERNEL_INLINE void edit_pass_single(const W* __restrict r0,
                                         const std::type_identity_t<W>* __restrict prev, uint64_t prevMask,
                                         int ncols, W* __restrict mh, W* __restrict ph, W& mv0, W& pv0,
                                         uint64_t relax = 0) {
    W m0 = mv0, p0 = pv0;
    W prevLast{}, e0Last{};
    for (int k = 0; k < ncols; k++) {
        const W e0 = r0[k];
        W x0 = e0;
        if constexpr (TR) {
            const W up = prev[k];
            x0 |= up & e0Last & (~prevLast | relax) & prevMask;
            prevLast = up;
            e0Last = e0;
        }
        W hp = ph[k], hm = mh[k];
        edit_cell(x0, hp, hm, p0, m0);
        ph[k] = hp;
        mh[k] = hm;
    }
    mv0 = m0;
    pv0 = p0;
}

}  // namespace tera_kernels

namespace tera_kernels {

// The table engine's kernel of comparison mode (LEVENSHTEIN .. EXTEND, FRONT,
// BACK, MID), the transposition variant when transposed; null for the other
// modes (kernels_edit.cpp).
EditTableau engine_tableau(int mode, bool transposed);

// The most digits a count of the kernels' results can have (counts below
// 2^16 words).
constexpr int COUNT_PLANES = 16;

// Per entry, the number of the n words w[0 .. n-1] holding its bit, as bit
// planes acc[0 .. width-1] (plane k holds digit k); returns width, the
// digits of n.
template <typename W>
TERA_KERNEL_INLINE int count_planes(const W* w, int n, W* acc) {
    int width = 0;
    while (width < COUNT_PLANES && (n >> width) != 0) ++width;
    for (int k = 0; k < width; k++) acc[k] = W{};
    // After word i the count is at most i + 1: its digits are the ones a
    // carry can reach.
    int digits = 0;
    for (int i = 0; i < n; i++) {
        if (digits < COUNT_PLANES && ((i + 1) >> digits) != 0) ++digits;
        W x = w[i];
        for (int k = 0; k < digits; k++) {
            const W c = acc[k] & x;
            acc[k] ^= x;
            x = c;
        }
    }
    return width;
}

// The match value of a kernel result r over its help arrays h0 and h1 (see
// kernels.h; a negative difference counts 0) as bit planes acc[0 ..
// width-1]; returns width.
template <typename W>
TERA_KERNEL_INLINE int count_result(int r, const W* h0, const W* h1, W* acc) {
    if (r >= 0) return count_planes(h0, r, acc);
    W m[COUNT_PLANES];
    const int wp = count_planes(h0, -r, acc);
    const int wm = count_planes(h1, -r, m);
    const int wd = wp > wm ? wp : wm;
    W borrow{};
    for (int k = 0; k < wd; k++) {
        const W a = k < wp ? acc[k] : W{}, b = k < wm ? m[k] : W{};
        const W u = a ^ b;
        acc[k] = u ^ borrow;
        borrow = (~a & b) | (~u & borrow);
    }
    for (int k = 0; k < wd; k++) acc[k] &= ~borrow;
    return wd;
}

}  // namespace tera_kernels

// TERA_NO_X86_PATHS leaves the vectorised paths out (the portable path only).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(TERA_NO_X86_PATHS)
#define TERA_HAVE_X86_PATHS 1

namespace tera_kernels {

// The lane vectors of the vectorised paths: 4 or 8 blocks of 64 entries.
using V4 = uint64_t __attribute__((vector_size(32)));
using V8 = uint64_t __attribute__((vector_size(64)));

// The rows of `count` blocks (block j at word col + j * stride of every row)
// gathered into lanes of 4 (8) words, words 64-byte aligned: word (i * n + k)
// * 4 + j is word k of block j in row i; lanes past count repeat block 0. Up
// to 3 (7) words past the a rows are written as well (scratch room the
// callers keep). With same, row i is gathered only when same[i] == i (the
// other rows repeat an earlier one). Compiled for AVX2 (AVX-512F); call only
// on such a path.
__attribute__((target("avx2"))) void gather_rows4(uint64_t* words, const uint64_t* const* module, int col,
                                                  int stride, int count, int n, int a,
                                                  const int* same = nullptr);
__attribute__((target("avx512f"))) void gather_rows8(uint64_t* words, const uint64_t* const* module, int col,
                                                     int stride, int count, int n, int a,
                                                     const int* same = nullptr);

}  // namespace tera_kernels
#endif
