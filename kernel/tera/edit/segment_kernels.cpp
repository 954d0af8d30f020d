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
#include <cstdint>

#include "tera/edit/kernels.h"
#include "tera/edit/kernels_impl.h"

using namespace tera_kernels;

namespace {

// A 3-bit two's-complement counter per entry.
template <typename W>
struct Offset {
    W b0, b1, b2;

    // Adds +1 for the entries of inc and -1 for those of dec (disjoint).
    TERA_KERNEL_INLINE void step(const W& inc, const W& dec) {
        const W c1 = (inc & b0) | (dec & ~b0);
        const W c2 = c1 & ((inc & b1) | (dec & ~b1));
        b0 ^= inc | dec;
        b1 ^= c1;
        b2 ^= c2;
    }
};

// A segmentation alternative over rows x, y, z.
template <typename W>
TERA_KERNEL_INLINE void alternative(const W* __restrict ex, const W* __restrict ey, const W* __restrict ez,
                                    int n, W* __restrict mh, W* __restrict ph) {
    // Left boundary: each row adds 1 to the one it starts from, so x is one
    // above the row before and z two (delta = +1).
    const W ones = W{} ^ ONES;
    W pvx = ones, mvx{}, pvy = ones, mvy{}, pvz = ones, mvz{};
    Offset<W> delta{ones, W{}, W{}};
    for (int k = 0; k < n; k++) {
        W xp = ph[k], xm = mh[k];
        W zp = xp, zm = xm;
        edit_cell(ex[k], xp, xm, pvx, mvx);
        edit_cell(ey[k], zp, zm, pvy, mvy);
        edit_cell(ez[k], zp, zm, pvz, mvz);
        const W low = delta.b0, wasNeg = delta.b2;
        delta.step(zp, zm);
        delta.step(xm, xp);
        const W isNeg = delta.b2;
        const W keepX = ~wasNeg & ~isNeg, keepZ = wasNeg & isNeg;
        const W toZ = ~wasNeg & isNeg, toX = wasNeg & ~isNeg;
        // Switching to z (delta before 0 or 1): z's difference plus the offset,
        // which is -1 from 0 and 0 from 1. Switching to x (delta before -1 or
        // -2): x's difference minus the offset, which is +1 from -2 and x's
        // difference + 1 from -1.
        ph[k] = (keepX & xp) | (keepZ & zp) | (toX & ~(low & xm));
        mh[k] = (keepX & xm) | (keepZ & zm) | (toZ & zm & ~low);
    }
}

// The table of a segment query; leaves the last row in (mh, ph).
template <typename W>
TERA_KERNEL_INLINE void segment_table(int col, int n, const W* const* module, const int* control, W* mh,
                                      W* ph, bool freeStart) {
    const W top = W{} ^ (freeStart ? 0 : ONES);
    const W ones = W{} ^ ONES;
    for (int k = 0; k < n; k++) {
        mh[k] = W{};
        ph[k] = top;
    }
    const W* const* row = module;
    for (const int* c = control; *c != 0; c++) {
        switch (*c) {
            case 1: {
                W mv{}, pv = ones;
                edit_pass_single<false, W>(row[0] + col, nullptr, 0, n, mh, ph, mv, pv);
                row += 1;
                break;
            }
            case 2: {
                W mv0{}, pv0 = ones, mv1{}, pv1 = ones;
                edit_pass_pair<false, W>(row[0] + col, row[1] + col, nullptr, 0, 0, n, mh, ph, mv0, pv0, mv1,
                                         pv1);
                row += 2;
                break;
            }
            case -1:  // free gap: the running minimum, differences -1 or 0
                running_minimum(mh, ph, n);
                for (int k = 0; k < n; k++) ph[k] = W{};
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

// The four kernels: free start (open) and free end (prefix, r >= 0).
template <typename W>
TERA_KERNEL_INLINE int segment_kind(bool open, bool prefix, int col, int n, const W* const* module,
                                    const int* control, W* add_array, W* sub_array) {
    segment_table(col, n, module, control, add_array, sub_array, open);
    if (!prefix) return -n;
    running_minimum(add_array, sub_array, n);
    return n;
}

// The rows a control list takes.
int control_rows(const int* control) {
    int rows = 0;
    for (const int* c = control; *c != 0; c++) rows += *c == 1 ? 1 : *c == 2 ? 2 : *c == -2 ? 3 : 0;
    return rows;
}

constexpr size_t kLaneBytes = 64;  // the widest lane vector

// The lane group of up to NL blocks gathered into the scratch words (row i
// at words + i * n): the kernel once, every block handed its arrays.
template <typename V, int NL>
TERA_KERNEL_INLINE int segment_lanes(bool open, bool prefix, int count, int n, int rows, const int* control,
                                     uint64_t* help, int helpStride, int helpLen, void* scratch) {
    V* words = static_cast<V*>(scratch);
    V* add = words + (size_t)rows * n + 8;  // past the gather's spill
    V* sub = add + n;
    const V** rowPtr = reinterpret_cast<const V**>(sub + n);
    for (int i = 0; i < rows; i++) rowPtr[i] = words + (size_t)i * n;
    const int r = segment_kind<V>(open, prefix, 0, n, rowPtr, control, add, sub);
    for (int j = 0; j < count && j < NL; j++) {
        uint64_t* h0 = help + (size_t)j * helpStride;
        uint64_t* h1 = h0 + helpLen;
        for (int w = 0; w < n; w++) {
            h0[w] = add[w][j];
            h1[w] = sub[w][j];
        }
    }
    return r;
}

#ifdef TERA_HAVE_X86_PATHS
__attribute__((target("avx2,popcnt,bmi2"))) int segment_avx2(bool open, bool prefix, int col, int stride,
                                                             int count, int n, const uint64_t* const* module,
                                                             int rows, const int* control, uint64_t* help,
                                                             int helpStride, int helpLen, void* scratch) {
    int r = 0;
    for (int j = 0; j < count; j += 4) {
        const int left = count - j < 4 ? count - j : 4;
        gather_rows4(static_cast<uint64_t*>(scratch), module, col + j * stride, stride, left, n, rows);
        r = segment_lanes<V4, 4>(open, prefix, left, n, rows, control, help + (size_t)j * helpStride,
                                 helpStride, helpLen, scratch);
    }
    return r;
}

__attribute__((target("avx512f,avx512bw,avx512vl,avx2,popcnt,bmi2"))) int segment_avx512(
    bool open, bool prefix, int col, int stride, int count, int n, const uint64_t* const* module, int rows,
    const int* control, uint64_t* help, int helpStride, int helpLen, void* scratch) {
    int r = 0;
    for (int j = 0; j < count; j += 8) {
        const int left = count - j < 8 ? count - j : 8;
        gather_rows8(static_cast<uint64_t*>(scratch), module, col + j * stride, stride, left, n, rows);
        r = segment_lanes<V8, 8>(open, prefix, left, n, rows, control, help + (size_t)j * helpStride,
                                 helpStride, helpLen, scratch);
    }
    return r;
}
#endif

}  // namespace

int segment_levenshtein(int col, int n, const uint64_t* const* module, const int* control,
                        uint64_t* add_array, uint64_t* sub_array) {
    return segment_kind<uint64_t>(false, false, col, n, module, control, add_array, sub_array);
}

int segment_levenshtein_open(int col, int n, const uint64_t* const* module, const int* control,
                             uint64_t* add_array, uint64_t* sub_array) {
    return segment_kind<uint64_t>(true, false, col, n, module, control, add_array, sub_array);
}

int segment_prefix(int col, int n, const uint64_t* const* module, const int* control, uint64_t* add_array,
                   uint64_t* sub_array) {
    return segment_kind<uint64_t>(false, true, col, n, module, control, add_array, sub_array);
}

int segment_prefix_open(int col, int n, const uint64_t* const* module, const int* control,
                        uint64_t* add_array, uint64_t* sub_array) {
    return segment_kind<uint64_t>(true, true, col, n, module, control, add_array, sub_array);
}

size_t segment_tableau_blocks_scratch(int n, const int* control) {
    if (n < 1 || !control) return 0;
    const size_t rows = (size_t)control_rows(control);
    return (rows * n + 8 + 2 * (size_t)n) * kLaneBytes + rows * sizeof(void*) + kLaneBytes;
}

int segment_tableau_blocks(int path, SegmentTableau kernel, int col, int stride, int count, int n,
                           const uint64_t* const* module, const int* control, uint64_t* help, int helpStride,
                           int helpLen, void* scratch) {
    if (count <= 0 || n < 1 || !module || !control || !help || helpLen < n) return TERA_BLOCKS_FAILED;
    bool open = false, prefix = false;
    if (kernel == segment_levenshtein_open) {
        open = true;
    } else if (kernel == segment_prefix) {
        prefix = true;
    } else if (kernel == segment_prefix_open) {
        open = prefix = true;
    } else if (kernel != segment_levenshtein) {
        return TERA_BLOCKS_FAILED;
    }
    if (path < 0) path = tera_kernel_path();
    if (!tera_kernel_path_available(path)) return TERA_BLOCKS_FAILED;
    const int rows = control_rows(control);
    void* aligned = scratch
                        ? reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(scratch) + kLaneBytes - 1) &
                                                  ~(uintptr_t)(kLaneBytes - 1))
                        : nullptr;
#ifdef TERA_HAVE_X86_PATHS
    if (aligned && rows > 0 && path == TERA_PATH_AVX512)
        return segment_avx512(open, prefix, col, stride, count, n, module, rows, control, help, helpStride,
                              helpLen, aligned);
    if (aligned && rows > 0 && path == TERA_PATH_AVX2)
        return segment_avx2(open, prefix, col, stride, count, n, module, rows, control, help, helpStride,
                            helpLen, aligned);
#endif
    int r = 0;
    for (int j = 0; j < count; j++) {
        uint64_t* h = help + (size_t)j * helpStride;
        r = kernel(col + j * stride, n, module, control, h, h + helpLen);
    }
    return r;
}
