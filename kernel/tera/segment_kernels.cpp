// Segment kernels: the Levenshtein table extended row by row along a control
// list. Ordinary positions are the usual rows (two per pass), a free gap
// turns the current row into its running minimum, and a segmentation
// alternative x, y, z makes the row min(row after x, row after y then z).
//
// The rows are kept as horizontal difference vectors (mh in add_array, ph in
// sub_array, one word per entry position). The minimum of the x and z rows is
// taken column by column: besides the three cells of the column the kernel
// tracks, per entry, the offset delta = z row - x row at the column as a
// 3-bit two's-complement counter (delta stays within -3 .. 3, since the x row
// differs from the row before by at most 1 and the z row by at most 2), and
// derives the new row's difference from the two rows' differences and the
// offset before the column.
#include "tera/kernels.h"
#include "tera/kernels_impl.h"

using namespace tera_kernels;

namespace {

// A 3-bit two's-complement counter per entry.
struct Offset {
    uint64_t b0, b1, b2;

    // Adds +1 for the entries of inc and -1 for those of dec (disjoint).
    void step(uint64_t inc, uint64_t dec) {
        const uint64_t c1 = (inc & b0) | (dec & ~b0);
        const uint64_t c2 = c1 & ((inc & b1) | (dec & ~b1));
        b0 ^= inc | dec;
        b1 ^= c1;
        b2 ^= c2;
    }
};

// A segmentation alternative over rows x, y, z.
void alternative(const uint64_t* __restrict ex, const uint64_t* __restrict ey, const uint64_t* __restrict ez,
                 int n, uint64_t* __restrict mh, uint64_t* __restrict ph) {
    // Left boundary: each row adds 1 to the one it starts from, so x is one
    // above the row before and z two (delta = +1).
    uint64_t pvx = ONES, mvx = 0, pvy = ONES, mvy = 0, pvz = ONES, mvz = 0;
    Offset delta{ONES, 0, 0};
    for (int k = 0; k < n; k++) {
        uint64_t xp = ph[k], xm = mh[k];
        uint64_t zp = xp, zm = xm;
        edit_cell(ex[k], xp, xm, pvx, mvx);
        edit_cell(ey[k], zp, zm, pvy, mvy);
        edit_cell(ez[k], zp, zm, pvz, mvz);
        const uint64_t low = delta.b0, wasNeg = delta.b2;
        delta.step(zp, zm);
        delta.step(xm, xp);
        const uint64_t isNeg = delta.b2;
        const uint64_t keepX = ~wasNeg & ~isNeg, keepZ = wasNeg & isNeg;
        const uint64_t toZ = ~wasNeg & isNeg, toX = wasNeg & ~isNeg;
        // Switching to z (delta before 0 or 1): z's difference plus the offset,
        // which is -1 from 0 and 0 from 1. Switching to x (delta before -1 or
        // -2): x's difference minus the offset, which is +1 from -2 and x's
        // difference + 1 from -1.
        ph[k] = (keepX & xp) | (keepZ & zp) | (toX & ~(low & xm));
        mh[k] = (keepX & xm) | (keepZ & zm) | (toZ & zm & ~low);
    }
}

// The table of a segment query; leaves the last row in (mh, ph).
void segment_table(int col, int n, const uint64_t* const* module, const int* control, uint64_t* mh,
                   uint64_t* ph, bool freeStart) {
    const uint64_t top = freeStart ? 0 : ONES;
    for (int k = 0; k < n; k++) {
        mh[k] = 0;
        ph[k] = top;
    }
    const uint64_t* const* row = module;
    for (const int* c = control; *c != 0; c++) {
        switch (*c) {
            case 1: {
                uint64_t mv = 0, pv = ONES;
                edit_pass_single<false>(row[0] + col, nullptr, 0, n, mh, ph, mv, pv);
                row += 1;
                break;
            }
            case 2: {
                uint64_t mv0 = 0, pv0 = ONES, mv1 = 0, pv1 = ONES;
                edit_pass_pair<false>(row[0] + col, row[1] + col, nullptr, 0, 0, n, mh, ph, mv0, pv0, mv1,
                                      pv1);
                row += 2;
                break;
            }
            case -1:  // free gap: the running minimum, differences -1 or 0
                running_minimum(mh, ph, n);
                for (int k = 0; k < n; k++) ph[k] = 0;
                break;
            case -2:
                alternative(row[0] + col, row[1] + col, row[2] + col, n, mh, ph);
                row += 3;
                break;
            default:  // not a step: skipped without taking a row
                break;
        }
    }
}

}  // namespace

int segment_levenshtein(int col, int n, const uint64_t* const* module, const int* control,
                        uint64_t* add_array, uint64_t* sub_array) {
    segment_table(col, n, module, control, add_array, sub_array, false);
    return -n;
}

int segment_levenshtein_open(int col, int n, const uint64_t* const* module, const int* control,
                             uint64_t* add_array, uint64_t* sub_array) {
    segment_table(col, n, module, control, add_array, sub_array, true);
    return -n;
}

int segment_prefix(int col, int n, const uint64_t* const* module, const int* control, uint64_t* add_array,
                   uint64_t* sub_array) {
    segment_table(col, n, module, control, add_array, sub_array, false);
    running_minimum(add_array, sub_array, n);
    return n;
}

int segment_prefix_open(int col, int n, const uint64_t* const* module, const int* control,
                        uint64_t* add_array, uint64_t* sub_array) {
    segment_table(col, n, module, control, add_array, sub_array, true);
    running_minimum(add_array, sub_array, n);
    return n;
}
