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

namespace tera_kernels {

constexpr uint64_t ONES = ~uint64_t(0);

// One cell for 64 entries. In: x = the entries for which the diagonal step
// is free (the match mask, plus the transposition term), ph/mh of the row
// above in this column, pv/mv of this row in the previous column. Out: ph/mh
// of this row in this column, pv/mv of this column.
inline void edit_cell(uint64_t x, uint64_t& ph, uint64_t& mh, uint64_t& pv, uint64_t& mv) {
    x |= mh | mv;
    const uint64_t nmh = x & pv;
    const uint64_t nph = mv | ~(x | pv);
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
inline void running_minimum(uint64_t* m, uint64_t* p, int len) {
    for (;;) {
        uint64_t carry = 0, cancelled = 0;
        for (int k = 0; k < len; k++) {
            const uint64_t c = m[k] & carry;
            m[k] ^= c;
            carry ^= c;
            cancelled |= c;
            const uint64_t t = p[k] & ~carry;
            p[k] ^= t;
            carry |= t;
        }
        if (!cancelled) break;
    }
}

// Two consecutive query rows over ncols columns in one pass. r0 and r1 are the
// rows' match words (column 0 first); with transpositions prev holds the row
// above r0 and prevMask is all ones when that row exists (else 0). In row r1
// the transposition term drops its third factor in columns below quirkEnd.
// (mv0, pv0) and (mv1, pv1) carry the rows' vertical vectors: on entry those
// of the left boundary, on return those of the last column. A relax of all
// ones drops the third factor everywhere (see TeraRelaxedTranspositions).
template <bool TR>
inline void edit_pass_pair(const uint64_t* __restrict r0, const uint64_t* __restrict r1,
                           const uint64_t* __restrict prev, uint64_t prevMask, int quirkEnd, int ncols,
                           uint64_t* __restrict mh, uint64_t* __restrict ph, uint64_t& mv0, uint64_t& pv0,
                           uint64_t& mv1, uint64_t& pv1, uint64_t relax = 0) {
    uint64_t m0 = mv0, p0 = pv0, m1 = mv1, p1 = pv1;
    uint64_t prevLast = 0, e0Last = 0, e1Last = 0;  // column k-1 of prev, r0, r1
    for (int k = 0; k < ncols; k++) {
        const uint64_t e0 = r0[k], e1 = r1[k];
        uint64_t x0 = e0, x1 = e1;
        if constexpr (TR) {
            const uint64_t up = prev[k];
            const uint64_t quirk = uint64_t(0) - uint64_t(k < quirkEnd);
            x0 |= up & e0Last & (~prevLast | relax) & prevMask;
            x1 |= e0 & e1Last & (~e0Last | quirk | relax);
            prevLast = up;
            e0Last = e0;
            e1Last = e1;
        }
        uint64_t hp = ph[k], hm = mh[k];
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
template <bool TR>
inline void edit_pass_single(const uint64_t* __restrict r0, const uint64_t* __restrict prev,
                             uint64_t prevMask, int ncols, uint64_t* __restrict mh, uint64_t* __restrict ph,
                             uint64_t& mv0, uint64_t& pv0, uint64_t relax = 0) {
    uint64_t m0 = mv0, p0 = pv0;
    uint64_t prevLast = 0, e0Last = 0;
    for (int k = 0; k < ncols; k++) {
        const uint64_t e0 = r0[k];
        uint64_t x0 = e0;
        if constexpr (TR) {
            const uint64_t up = prev[k];
            x0 |= up & e0Last & (~prevLast | relax) & prevMask;
            prevLast = up;
            e0Last = e0;
        }
        uint64_t hp = ph[k], hm = mh[k];
        edit_cell(x0, hp, hm, p0, m0);
        ph[k] = hp;
        mh[k] = hm;
    }
    mv0 = m0;
    pv0 = p0;
}

}  // namespace tera_kernels
