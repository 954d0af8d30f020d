// The edit-distance kernels (LEVENSHTEIN, PREFIX, SUFFIX, FACTOR, COVER,
// CLOSE, EXTEND and the switching modes FRONT, BACK, MID) and the filter
// scan. All run one table engine that differs only in its boundaries, the
// part of the table computed and where the answer is read:
//   - free start in the entry: the row above the first row has all
//     differences 0, so an alignment may begin at any entry position;
//   - free start in the query: the column left of the first column has all
//     differences 0;
//   - anchored end: the answer is the difference vectors along the last row
//     (or column), -1 counted +1 and +1 counted -1 (r < 0);
//   - free end: the answer is the drop of the running minimum along the last
//     row (or column), its boundary cell included (r >= 0).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <utility>

#include "ace/core/tracer.h"
#include "tera/edit/kernels.h"
#include "tera/edit/kernels_impl.h"

#ifdef TERA_HAVE_X86_PATHS
#include <immintrin.h>
#if !defined(__clang__)
// GCC 12's AVX-512 intrinsics start from an undefined register, which its
// flow analysis reports as uninitialised.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#endif

using namespace tera_kernels;

// Sanitized builds compile the table's rows and the distance bound's shapes
// as functions of their own instead of inline in every caller: the
// instrumented functions of all inline take the compiler minutes (the
// vectorised distance bound alone was one function of 26 shapes per path and
// bound kind, the every-level bound of the 512-bit path one of 65). Release
// builds keep the table's rows and the plain bound's shapes inline (as calls
// the word recall's filter runs 1.5% more instructions); the every-level
// bound's shapes are functions of their own there too: inline they made this
// file take nearly seven minutes to compile (the 512-bit path's every-level
// bound alone 1.1 MB of code), and as calls they run as fast.
// Sanitized builds also compile each band shape once for all its callers:
// with and without swaps of neighbours (band_blocks), and for the plain bound
// and its every-level form (band_groups_fixed); release builds keep a shape
// per caller.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TERA_KERNEL_SPLIT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TERA_KERNEL_SPLIT 1
#endif
#endif

namespace {

// Set while a length filter marks groups (see TeraRelaxedTranspositions).
thread_local bool relaxedTranspositions = false;

// One table: which rows and columns, the boundaries, where its vectors go.
template <typename W>
struct Table {
    const W* const* rows = nullptr;  // the computed query rows, first one first
    int base = 0;                    // word of the first computed column in every row
    int numRows = 0, numCols = 0;
    W* mh = nullptr;  // horizontal work rows (numCols words): the last row's vectors
    W* ph = nullptr;
    uint64_t top = ONES;   // ph of the row above the first row: ONES anchored, 0 free
    uint64_t left = ONES;  // pv of the column left of the first column: ONES anchored, 0 free
    W* mvIn = nullptr;     // per-row left boundary instead of `left`, or null
    W* pvIn = nullptr;
    W* mvOut = nullptr;  // per-row vectors of the last column, or null
    W* pvOut = nullptr;
    int quirkEnd = 0;    // second row: transposition term without its third factor below this column
    uint64_t relax = 0;  // ONES while transpositions are counted leniently

    Table() = default;
    // The whole table of a query rows over n entry columns from word col on.
    Table(const W* const* module, int col, int a, int n, uint64_t lenient)
        : rows(module), base(col), numRows(a), numCols(n), relax(lenient) {}
};

template <typename W>
TERA_KERNEL_INLINE void left_in(const Table<W>& t, int i, W& mv, W& pv) {
    if (t.mvIn) {
        mv = t.mvIn[i];
        pv = t.pvIn[i];
    } else {
        mv = W{};
        pv = W{} ^ t.left;
    }
}

template <typename W>
TERA_KERNEL_INLINE void left_out(const Table<W>& t, int i, const W& mv, const W& pv) {
    if (t.mvOut) {
        t.mvOut[i] = mv;
        t.pvOut[i] = pv;
    }
}

// Computes the table row by row, two rows per pass.
template <bool TR, typename W>
TERA_KERNEL_INLINE void run_table(const Table<W>& t) {
    const int nc = t.numCols;
    const uint64_t relax = TR ? t.relax : 0;
    const W top = W{} ^ t.top;
    for (int k = 0; k < nc; k++) {
        t.mh[k] = W{};
        t.ph[k] = top;
    }
    int i = 0;
    for (; i + 1 < t.numRows; i += 2) {
        const W* r0 = t.rows[i] + t.base;
        const W* r1 = t.rows[i + 1] + t.base;
        const W* prev = i > 0 ? t.rows[i - 1] + t.base : r0;
        W mv0, pv0, mv1, pv1;
        left_in(t, i, mv0, pv0);
        left_in(t, i + 1, mv1, pv1);
        edit_pass_pair<TR>(r0, r1, prev, i > 0 ? ONES : 0, i == 0 ? t.quirkEnd : 0, nc, t.mh, t.ph, mv0, pv0,
                           mv1, pv1, relax);
        left_out(t, i, mv0, pv0);
        left_out(t, i + 1, mv1, pv1);
    }
    if (i < t.numRows) {
        const W* r0 = t.rows[i] + t.base;
        const W* prev = i > 0 ? t.rows[i - 1] + t.base : r0;
        W mv0, pv0;
        left_in(t, i, mv0, pv0);
        edit_pass_single<TR>(r0, prev, i > 0 ? ONES : 0, nc, t.mh, t.ph, mv0, pv0, relax);
        left_out(t, i, mv0, pv0);
    }
}

#ifdef TERA_KERNEL_SPLIT
// run_table on each path, compiled for the path's instruction set (as its
// callers, blocks_avx2 and blocks_avx512, are).
template <bool TR>
__attribute__((noinline)) void table_word(const Table<uint64_t>& t) {
    run_table<TR, uint64_t>(t);
}
#ifdef TERA_HAVE_X86_PATHS
template <bool TR>
__attribute__((noinline, target("avx2,popcnt,bmi2"))) void table_v4(const Table<V4>& t) {
    run_table<TR, V4>(t);
}
template <bool TR>
__attribute__((noinline, target("avx512f,avx512bw,avx512vl,avx2,popcnt,bmi2"))) void table_v8(
    const Table<V8>& t) {
    run_table<TR, V8>(t);
}
#endif

// run_table through the path's own function.
template <bool TR, typename W>
TERA_KERNEL_INLINE void table_call(const Table<W>& t) {
#ifdef TERA_HAVE_X86_PATHS
    if constexpr (std::is_same_v<W, V8>) {
        table_v8<TR>(t);
        return;
    } else if constexpr (std::is_same_v<W, V4>) {
        table_v4<TR>(t);
        return;
    } else
#endif
    {
        static_assert(std::is_same_v<W, uint64_t>);
        table_word<TR>(t);
    }
}
#define TERA_RUN_TABLE table_call
#else
// run_table itself: the same code as before there was a split.
#define TERA_RUN_TABLE run_table
#endif

// Entry columns of the prefix and suffix modes, query rows of CLOSE and EXTEND.
inline int query_band(int a, int n) {
    return std::min(n, (3 * a + 1) / 2);
}
inline int entry_band(int a, int n) {
    return std::min(a, (3 * n + 1) / 2);
}

// Whole table, anchored: m = max(a, n) - lev. The shorter side's vectors
// are the answer: the last column's (a < n) or the last row's.
template <bool TR, typename W>
TERA_KERNEL_INLINE int levenshtein(int col, int n, int a, const W* const* module, W* h0, W* h1, W* h2, W* h3,
                                   uint64_t relax) {
    Table<W> t(module, col, a, n, relax);
    if (a < n) {
        t.mh = h2;
        t.ph = h3;
        t.mvOut = h0;
        t.pvOut = h1;
        TERA_RUN_TABLE<TR, W>(t);
        return -a;
    }
    t.mh = h0;
    t.ph = h1;
    TERA_RUN_TABLE<TR, W>(t);
    return -n;
}

// First Lq entry columns, free end in the entry: m = a - min over prefixes.
template <bool TR, typename W>
TERA_KERNEL_INLINE int prefix(int col, int n, int a, const W* const* module, W* h0, W* h1, uint64_t relax) {
    Table<W> t;
    t.relax = relax;
    t.rows = module;
    t.base = col;
    t.numRows = a;
    t.numCols = query_band(a, n);
    t.mh = h0;
    t.ph = h1;
    t.quirkEnd = t.numCols - 1;
    TERA_RUN_TABLE<TR, W>(t);
    running_minimum(h0, h1, t.numCols);
    return t.numCols;
}

// Last Lq entry columns, free start in the entry, anchored end.
template <bool TR, typename W>
TERA_KERNEL_INLINE int suffix(int col, int n, int a, const W* const* module, W* h0, W* h1, uint64_t relax) {
    Table<W> t;
    t.relax = relax;
    t.rows = module;
    t.numRows = a;
    t.numCols = query_band(a, n);
    t.base = col + n - t.numCols;
    t.mh = h0;
    t.ph = h1;
    t.top = 0;
    t.quirkEnd = t.numCols - 1;
    TERA_RUN_TABLE<TR, W>(t);
    return -t.numCols;
}

// Whole table, free start and free end in the entry.
template <bool TR, typename W>
TERA_KERNEL_INLINE int factor(int col, int n, int a, const W* const* module, W* h0, W* h1, uint64_t relax) {
    Table<W> t(module, col, a, n, relax);
    t.mh = h0;
    t.ph = h1;
    t.top = 0;
    t.quirkEnd = n;
    TERA_RUN_TABLE<TR, W>(t);
    running_minimum(h0, h1, n);
    return n;
}

// Whole table, free start and free end in the query: the last column's
// vectors, then the drop of its running minimum.
template <bool TR, typename W>
TERA_KERNEL_INLINE int cover(int col, int n, int a, const W* const* module, W* h0, W* h1, W* h2, W* h3,
                             uint64_t relax) {
    Table<W> t(module, col, a, n, relax);
    t.mh = h2;
    t.ph = h3;
    t.left = 0;
    t.mvOut = h0;
    t.pvOut = h1;
    TERA_RUN_TABLE<TR, W>(t);
    running_minimum(h0, h1, a);
    return a;
}

// Last Le query rows, free start in the query, anchored end.
template <bool TR, typename W>
TERA_KERNEL_INLINE int close_core(int col, int n, int a, const W* const* module, W* h0, W* h1, W* h2, W* h3,
                                  uint64_t relax) {
    Table<W> t;
    t.relax = relax;
    t.numRows = entry_band(a, n);
    t.rows = module + (a - t.numRows);
    t.base = col;
    t.numCols = n;
    t.mh = h2;
    t.ph = h3;
    t.left = 0;
    t.mvOut = h0;
    t.pvOut = h1;
    TERA_RUN_TABLE<TR, W>(t);
    return -t.numRows;
}

// First Le query rows, free end in the query.
template <bool TR, typename W>
TERA_KERNEL_INLINE int extend(int col, int n, int a, const W* const* module, W* h0, W* h1, W* h2, W* h3,
                              uint64_t relax) {
    Table<W> t;
    t.relax = relax;
    t.rows = module;
    t.base = col;
    t.numRows = entry_band(a, n);
    t.numCols = n;
    t.mh = h2;
    t.ph = h3;
    t.mvOut = h0;
    t.pvOut = h1;
    TERA_RUN_TABLE<TR, W>(t);
    running_minimum(h0, h1, t.numRows);
    return t.numRows;
}

// The filter scan: the table continued from the given first column.
template <bool TR, typename W>
TERA_KERNEL_INLINE int scan(int col, int n, int a, const W* const* module, W* fcm, W* fcp, W* work0, W* work1,
                            uint64_t relax) {
    Table<W> t(module, col, a, n, relax);
    t.mh = work0;
    t.ph = work1;
    t.mvIn = t.mvOut = fcm;
    t.pvIn = t.pvOut = fcp;
    t.quirkEnd = a == 2 ? n : 0;  // the short path of two-token queries
    TERA_RUN_TABLE<TR, W>(t);
    return -a;
}

// The modes of the table engine.
enum EngineMode { E_LEV, E_PREFIX, E_SUFFIX, E_FACTOR, E_COVER, E_CLOSE, E_EXTEND, E_FRONT, E_BACK, E_MID };

// The kernel of engine mode m (FRONT, BACK and MID switch on the shorter side).
template <bool TR, typename W>
TERA_KERNEL_INLINE int engine(int m, int col, int n, int a, const W* const* module, W* h0, W* h1, W* h2,
                              W* h3, uint64_t relax) {
    switch (m) {
        case E_LEV:
            return levenshtein<TR, W>(col, n, a, module, h0, h1, h2, h3, relax);
        case E_PREFIX:
            return prefix<TR, W>(col, n, a, module, h0, h1, relax);
        case E_SUFFIX:
            return suffix<TR, W>(col, n, a, module, h0, h1, relax);
        case E_FACTOR:
            return factor<TR, W>(col, n, a, module, h0, h1, relax);
        case E_COVER:
            return cover<TR, W>(col, n, a, module, h0, h1, h2, h3, relax);
        case E_CLOSE:
            return close_core<TR, W>(col, n, a, module, h0, h1, h2, h3, relax);
        case E_EXTEND:
            return extend<TR, W>(col, n, a, module, h0, h1, h2, h3, relax);
        case E_FRONT:
            return a < n ? prefix<TR, W>(col, n, a, module, h0, h1, relax)
                         : extend<TR, W>(col, n, a, module, h0, h1, h2, h3, relax);
        case E_BACK:
            return a < n ? suffix<TR, W>(col, n, a, module, h0, h1, relax)
                         : close_core<TR, W>(col, n, a, module, h0, h1, h2, h3, relax);
        default:
            return a < n ? factor<TR, W>(col, n, a, module, h0, h1, relax)
                         : cover<TR, W>(col, n, a, module, h0, h1, h2, h3, relax);
    }
}

// The lenient-swap word of the calling thread.
inline uint64_t relaxed() {
    return relaxedTranspositions ? ONES : 0;
}

// Engine mode M on one block: every dictionary kernel of the table engine is
// an instance of this template.
template <int M, bool TR>
int engine_kernel(int col, int n, int a, const uint64_t* const* module, uint64_t* h0, uint64_t* h1,
                  uint64_t* h2, uint64_t* h3) {
    return engine<TR, uint64_t>(M, col, n, a, module, h0, h1, h2, h3, TR ? relaxed() : 0);
}

}  // namespace

TeraRelaxedTranspositions::TeraRelaxedTranspositions() : before_(relaxedTranspositions) {
    relaxedTranspositions = true;
}
TeraRelaxedTranspositions::~TeraRelaxedTranspositions() {
    relaxedTranspositions = before_;
}

int scan_tableau(int col, int n, int a, const uint64_t* const* module, uint64_t* fcm, uint64_t* fcp,
                 uint64_t* work0, uint64_t* work1) {
    return scan<false, uint64_t>(col, n, a, module, fcm, fcp, work0, work1, 0);
}
int scan_tableau_transpose(int col, int n, int a, const uint64_t* const* module, uint64_t* fcm, uint64_t* fcp,
                           uint64_t* work0, uint64_t* work1) {
    return scan<true, uint64_t>(col, n, a, module, fcm, fcp, work0, work1, relaxed());
}

// ---------------------------------------------------------------------------
// Several blocks of one entry length at once

namespace {

// The engine mode of comparison mode 1..19, -1 for the modes outside the
// table engine.
int engine_mode(int mode) {
    switch (mode - 1) {
        case 0:
            return E_LEV;
        case 1:
            return E_PREFIX;
        case 2:
            return E_SUFFIX;
        case 3:
            return E_FACTOR;
        case 4:
            return E_COVER;
        case 5:
            return E_CLOSE;
        case 6:
            return E_EXTEND;
        case 12:
            return E_FRONT;
        case 13:
            return E_BACK;
        case 14:
            return E_MID;
        default:
            return -1;
    }
}

}  // namespace

EditTableau tera_kernels::engine_tableau(int mode, bool transposed) {
    static const EditTableau kernels[][2] = {
        {engine_kernel<E_LEV, false>, engine_kernel<E_LEV, true>},
        {engine_kernel<E_PREFIX, false>, engine_kernel<E_PREFIX, true>},
        {engine_kernel<E_SUFFIX, false>, engine_kernel<E_SUFFIX, true>},
        {engine_kernel<E_FACTOR, false>, engine_kernel<E_FACTOR, true>},
        {engine_kernel<E_COVER, false>, engine_kernel<E_COVER, true>},
        {engine_kernel<E_CLOSE, false>, engine_kernel<E_CLOSE, true>},
        {engine_kernel<E_EXTEND, false>, engine_kernel<E_EXTEND, true>},
        {engine_kernel<E_FRONT, false>, engine_kernel<E_FRONT, true>},
        {engine_kernel<E_BACK, false>, engine_kernel<E_BACK, true>},
        {engine_kernel<E_MID, false>, engine_kernel<E_MID, true>},
    };
    static_assert(sizeof(kernels) / sizeof(kernels[0]) == E_MID + 1);
    const int m = engine_mode(mode);
    return m < 0 ? nullptr : kernels[m][transposed ? 1 : 0];
}

namespace {

// The query rows, work arrays and results of the lanes of one call, as laid
// out in the caller's scratch memory: a * n gathered row words, 4 work arrays
// of max(n, a) + 1 words, a row pointers, then a ints (which query position
// holds each row).
constexpr size_t kLaneBytes = 64;  // the widest lane vector

int work_len(int n, int a) {
    return (n > a ? n : a) + 1;
}

// Queries longer than this gather every row, repeated or not (the search for
// repeats grows with the square of the length).
constexpr int kMaxSharedRows = 64;

// same[i]: the first query position whose row is row i's (module[i] itself
// or an earlier equal pointer), for the lanes of NL blocks in scratch; a token
// the query repeats is gathered once and its rows share the gathered words.
template <typename V>
TERA_KERNEL_INLINE int* shared_rows(void* scratch, int n, int a, const uint64_t* const* module) {
    V* words = static_cast<V*>(scratch);
    const int wl = work_len(n, a);
    int* same =
        reinterpret_cast<int*>(reinterpret_cast<const V**>(words + (size_t)a * n + 4 * (size_t)wl) + a);
    for (int i = 0; i < a; i++) {
        same[i] = i;
        if (a <= kMaxSharedRows)
            for (int k = 0; k < i; k++)
                if (module[k] == module[i]) {
                    same[i] = k;
                    break;
                }
    }
    return same;
}

// Lane group of up to NL blocks whose rows the caller gathered into the
// scratch words (lane j = block j, row i at words + same[i] * n): runs the
// engine once; its result words are the first work arrays (*work).
template <typename V, bool TR>
TERA_KERNEL_INLINE int lanes_run(int m, int n, int a, uint64_t relax, void* scratch, const int* same,
                                 V** work) {
    V* words = static_cast<V*>(scratch);
    const int wl = work_len(n, a);
    V* w = words + (size_t)a * n;
    const V** rows = reinterpret_cast<const V**>(w + 4 * (size_t)wl);
    for (int i = 0; i < a; i++) rows[i] = words + (size_t)same[i] * n;
    *work = w;
    return engine<TR, V>(m, 0, n, a, rows, w, w + wl, w + 2 * wl, w + 3 * wl, relax);
}

// The engine over one lane group, every block handed its result words.
template <typename V, int NL, bool TR>
TERA_KERNEL_INLINE int lanes(int m, int count, int n, int a, uint64_t* help, int helpStride, int helpLen,
                             uint64_t relax, void* scratch, const int* same) {
    V* work = nullptr;
    const int r = lanes_run<V, TR>(m, n, a, relax, scratch, same, &work);
    const int wl = work_len(n, a);
    const int len = r >= 0 ? r : -r;
    for (int j = 0; j < count && j < NL; j++) {
        uint64_t* h0 = help + (size_t)j * helpStride;
        uint64_t* h1 = h0 + helpLen;
        for (int w = 0; w < len; w++) h0[w] = work[w][j];
        if (r < 0)
            for (int w = 0; w < len; w++) h1[w] = work[wl + w][j];
    }
    return r;
}

// Hands out the count planes of up to NL lanes: plane k of lane j to
// planes[k * total + j] for k below maxPlanes (zero above width).
template <typename V, int NL>
TERA_KERNEL_INLINE void planes_out(const V* acc, int width, int count, int total, int maxPlanes,
                                   uint64_t* planes) {
    for (int k = 0; k < maxPlanes; k++)
        for (int j = 0; j < count && j < NL; j++) planes[(size_t)k * total + j] = k < width ? acc[k][j] : 0;
}
template <>
TERA_KERNEL_INLINE void planes_out<uint64_t, 1>(const uint64_t* acc, int width, int count, int total,
                                                int maxPlanes, uint64_t* planes) {
    for (int k = 0; k < maxPlanes; k++) planes[(size_t)k * total] = k < width ? acc[k] : 0;
}

// The engine over one lane group, counted in the lanes.
template <typename V, int NL, bool TR>
TERA_KERNEL_INLINE int lanes_count(int m, int count, int total, int n, int a, uint64_t* planes, int maxPlanes,
                                   uint64_t relax, void* scratch, const int* same) {
    V* work = nullptr;
    const int r = lanes_run<V, TR>(m, n, a, relax, scratch, same, &work);
    V acc[COUNT_PLANES];
    const int width = count_result(r, work, work + work_len(n, a), acc);
    planes_out<V, NL>(acc, width, count, total, maxPlanes, planes);
    return width;
}

// The portable path: one block after the other.
template <bool TR>
int blocks_portable(int m, int col, int stride, int count, int n, int a, const uint64_t* const* module,
                    uint64_t* help, int helpStride, int helpLen, uint64_t relax) {
    int r = 0;
    for (int j = 0; j < count; j++) {
        uint64_t* h = help + (size_t)j * helpStride;
        r = engine<TR, uint64_t>(m, col + j * stride, n, a, module, h, h + helpLen, h + 2 * helpLen,
                                 h + 3 * helpLen, relax);
    }
    return r;
}

// One call's output: the blocks' result words (help arrays, as
// edit_tableau_blocks), or their count planes (edit_tableau_blocks_count).
struct BlocksOut {
    uint64_t* help = nullptr;  // block j's help arrays at help + j * helpStride
    int helpStride = 0, helpLen = 0;
    uint64_t* planes = nullptr;  // plane k of block j at planes[k * total + j]
    int total = 0, maxPlanes = 0;
};

#ifdef TERA_HAVE_X86_PATHS
}  // namespace

namespace tera_kernels {

// The rows of `count` blocks (block j at word col + j * stride) gathered into
// lanes of 4 words: word (i * n + k) * 4 + j is word k of block j in row i;
// lanes past count repeat block 0. Loads and 4 x 4 word transposes in
// registers (a gather instruction per word is slower on some processors).
__attribute__((target("avx2"))) void gather_rows4(uint64_t* words, const uint64_t* const* module, int col,
                                                  int stride, int count, int n, int a, const int* same) {
    for (int i = 0; i < a; i++) {
        if (same && same[i] != i) continue;
        __m256i* out = reinterpret_cast<__m256i*>(words + (size_t)i * n * 4);
        const uint64_t* src[4];
        for (int j = 0; j < 4; j++) src[j] = module[i] + col + (j < count ? j : 0) * stride;
        for (int k0 = 0; k0 < n; k0 += 4) {
            const int left = n - k0 < 4 ? n - k0 : 4;
            const __m256i mask = _mm256_cmpgt_epi64(_mm256_set1_epi64x(left), _mm256_setr_epi64x(0, 1, 2, 3));
            __m256i r[4];
            for (int j = 0; j < 4; j++)
                r[j] = _mm256_maskload_epi64(reinterpret_cast<const long long*>(src[j] + k0), mask);
            const __m256i t0 = _mm256_unpacklo_epi64(r[0], r[1]), t1 = _mm256_unpackhi_epi64(r[0], r[1]);
            const __m256i t2 = _mm256_unpacklo_epi64(r[2], r[3]), t3 = _mm256_unpackhi_epi64(r[2], r[3]);
            // All four words stored: those past the row's end land in the
            // next row (written after this one) or in the work arrays.
            _mm256_store_si256(out + k0 + 0, _mm256_permute2x128_si256(t0, t2, 0x20));
            _mm256_store_si256(out + k0 + 1, _mm256_permute2x128_si256(t1, t3, 0x20));
            _mm256_store_si256(out + k0 + 2, _mm256_permute2x128_si256(t0, t2, 0x31));
            _mm256_store_si256(out + k0 + 3, _mm256_permute2x128_si256(t1, t3, 0x31));
        }
    }
}

// The same for 8 lanes: 8 x 8 word transposes.
__attribute__((target("avx512f"))) void gather_rows8(uint64_t* words, const uint64_t* const* module, int col,
                                                     int stride, int count, int n, int a, const int* same) {
    for (int i = 0; i < a; i++) {
        if (same && same[i] != i) continue;
        __m512i* out = reinterpret_cast<__m512i*>(words + (size_t)i * n * 8);
        const uint64_t* src[8];
        for (int j = 0; j < 8; j++) src[j] = module[i] + col + (j < count ? j : 0) * stride;
        // The blocks two lane groups on: the rows are read as streams, one
        // per query position, which the processor does not foresee alone.
        const char* ahead = reinterpret_cast<const char*>(module[i] + col + 16 * (size_t)stride);
        for (int byte = 0; byte < 8 * stride * 8; byte += 64) _mm_prefetch(ahead + byte, _MM_HINT_T0);
        for (int k0 = 0; k0 < n; k0 += 8) {
            const int left = n - k0 < 8 ? n - k0 : 8;
            const __mmask8 mask = static_cast<__mmask8>((1u << left) - 1);
            __m512i r[8];
            for (int j = 0; j < 8; j++) r[j] = _mm512_maskz_loadu_epi64(mask, src[j] + k0);
            __m512i t[8], u[8];
            for (int j = 0; j < 8; j += 2) {
                t[j] = _mm512_unpacklo_epi64(r[j], r[j + 1]);      // words 0, 2, 4, 6 of lanes j, j + 1
                t[j + 1] = _mm512_unpackhi_epi64(r[j], r[j + 1]);  // words 1, 3, 5, 7
            }
            for (int h = 0; h < 2; h++) {
                // u[4h + 0..3]: words (0, 4), (2, 6), (1, 5), (3, 7) of lanes 4h .. 4h + 3
                u[4 * h + 0] = _mm512_shuffle_i64x2(t[4 * h], t[4 * h + 2], 0x88);
                u[4 * h + 1] = _mm512_shuffle_i64x2(t[4 * h], t[4 * h + 2], 0xDD);
                u[4 * h + 2] = _mm512_shuffle_i64x2(t[4 * h + 1], t[4 * h + 3], 0x88);
                u[4 * h + 3] = _mm512_shuffle_i64x2(t[4 * h + 1], t[4 * h + 3], 0xDD);
            }
            // All eight words stored (as in gather_rows4).
            _mm512_store_si512(out + k0 + 0, _mm512_shuffle_i64x2(u[0], u[4], 0x88));
            _mm512_store_si512(out + k0 + 1, _mm512_shuffle_i64x2(u[2], u[6], 0x88));
            _mm512_store_si512(out + k0 + 2, _mm512_shuffle_i64x2(u[1], u[5], 0x88));
            _mm512_store_si512(out + k0 + 3, _mm512_shuffle_i64x2(u[3], u[7], 0x88));
            _mm512_store_si512(out + k0 + 4, _mm512_shuffle_i64x2(u[0], u[4], 0xDD));
            _mm512_store_si512(out + k0 + 5, _mm512_shuffle_i64x2(u[2], u[6], 0xDD));
            _mm512_store_si512(out + k0 + 6, _mm512_shuffle_i64x2(u[1], u[5], 0xDD));
            _mm512_store_si512(out + k0 + 7, _mm512_shuffle_i64x2(u[3], u[7], 0xDD));
        }
    }
}

}  // namespace tera_kernels

namespace {

template <bool TR, bool COUNT>
__attribute__((target("avx2,popcnt,bmi2"))) int blocks_avx2(int m, int col, int stride, int count, int n,
                                                            int a, const uint64_t* const* module,
                                                            const BlocksOut& out, uint64_t relax,
                                                            void* scratch) {
    int r = 0;
    const int* same = shared_rows<V4>(scratch, n, a, module);
    for (int j = 0; j < count; j += 4) {
        const int left = count - j < 4 ? count - j : 4;
        gather_rows4(static_cast<uint64_t*>(scratch), module, col + j * stride, stride, left, n, a, same);
        if constexpr (COUNT)
            r = lanes_count<V4, 4, TR>(m, left, out.total, n, a, out.planes + j, out.maxPlanes, relax,
                                       scratch, same);
        else
            r = lanes<V4, 4, TR>(m, left, n, a, out.help + (size_t)j * out.helpStride, out.helpStride,
                                 out.helpLen, relax, scratch, same);
    }
    return r;
}

template <bool TR, bool COUNT>
__attribute__((target("avx512f,avx512bw,avx512vl,avx2,popcnt,bmi2"))) int blocks_avx512(
    int m, int col, int stride, int count, int n, int a, const uint64_t* const* module, const BlocksOut& out,
    uint64_t relax, void* scratch) {
    int r = 0;
    const int* same = shared_rows<V8>(scratch, n, a, module);
    for (int j = 0; j < count; j += 8) {
        const int left = count - j < 8 ? count - j : 8;
        gather_rows8(static_cast<uint64_t*>(scratch), module, col + j * stride, stride, left, n, a, same);
        if constexpr (COUNT)
            r = lanes_count<V8, 8, TR>(m, left, out.total, n, a, out.planes + j, out.maxPlanes, relax,
                                       scratch, same);
        else
            r = lanes<V8, 8, TR>(m, left, n, a, out.help + (size_t)j * out.helpStride, out.helpStride,
                                 out.helpLen, relax, scratch, same);
    }
    return r;
}
#endif

// The best path of the processor, found once.
int best_path() {
#ifdef TERA_HAVE_X86_PATHS
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("popcnt"))
        return TERA_PATH_AVX512;
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("bmi2"))
        return TERA_PATH_AVX2;
#endif
    return TERA_PATH_PORTABLE;
}

// QV_KERNELS_PORTABLE=1 in the environment of the process.
bool portable_by_environment() {
    const char* v = std::getenv("QV_KERNELS_PORTABLE");
    return v && *v && std::strcmp(v, "0") != 0;
}

}  // namespace

bool tera_kernel_path_available(int path) {
    static const int best = best_path();
    return path >= TERA_PATH_PORTABLE && path <= best;
}

int tera_kernel_path() {
    static const int chosen = portable_by_environment() ? TERA_PATH_PORTABLE : best_path();
    return ACE_TRACE("KERNELS_PORTABLE") ? TERA_PATH_PORTABLE : chosen;
}

const char* tera_kernel_path_name(int path) {
    switch (path) {
        case TERA_PATH_PORTABLE:
            return "portable";
        case TERA_PATH_AVX2:
            return "AVX2";
        case TERA_PATH_AVX512:
            return "AVX-512";
        default:
            return "unknown";
    }
}

size_t edit_tableau_blocks_scratch(int n, int a) {
    if (n < 1 || a < 0) return 0;
    return ((size_t)a * n + 4 * (size_t)work_len(n, a)) * kLaneBytes +
           (size_t)a * (sizeof(void*) + sizeof(int)) + kLaneBytes;
}

namespace {

// The kernel of one block into the help arrays h (helpLen words each): the
// table engine's mode m, else the plain kernel of mode and options.
template <bool TR>
int one_block(int m, EditTableau kernel, int col, int n, int a, const uint64_t* const* module, uint64_t* h,
              int helpLen, uint64_t relax) {
    if (m < 0) return kernel(col, n, a, module, h, h + helpLen, h + 2 * helpLen, h + 3 * helpLen);
    return engine<TR, uint64_t>(m, col, n, a, module, h, h + helpLen, h + 2 * helpLen, h + 3 * helpLen,
                                relax);
}

// edit_tableau_blocks and edit_tableau_blocks_count: the checks, then the
// path. COUNT returns the width of the counts.
template <bool COUNT>
int run_blocks(int path, int mode, int options, int col, int stride, int count, int n, int a,
               const uint64_t* const* module, const BlocksOut& out, void* scratch) {
    if (count <= 0 || n < 1 || a < 1 || !module) return TERA_BLOCKS_FAILED;
    if (path < 0) path = tera_kernel_path();
    if (!tera_kernel_path_available(path)) return TERA_BLOCKS_FAILED;
    const int m = engine_mode(mode);
    const bool tr = (options & 0x2) != 0;
    EditTableau kernel = nullptr;
    if (get_edit_tableau(mode, options, &kernel) < 0) return TERA_BLOCKS_FAILED;
    const uint64_t relax = tr ? relaxed() : 0;
    // The lanes' vectors want their natural alignment.
    void* aligned = scratch
                        ? reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(scratch) + kLaneBytes - 1) &
                                                  ~(uintptr_t)(kLaneBytes - 1))
                        : nullptr;
#ifdef TERA_HAVE_X86_PATHS
    // Up to four blocks fill one group of 4 lanes: where 512-bit operations
    // run as two 256-bit halves, 8 lanes half empty cost more than 4 full
    // ones (the re-evaluation of filtered dictionaries calls with fewer than
    // 5 blocks most of the time). The lanes compute the same words.
    if (path == TERA_PATH_AVX512 && count <= 4) path = TERA_PATH_AVX2;
    if (m >= 0 && aligned && path == TERA_PATH_AVX512)
        return tr ? blocks_avx512<true, COUNT>(m, col, stride, count, n, a, module, out, relax, aligned)
                  : blocks_avx512<false, COUNT>(m, col, stride, count, n, a, module, out, relax, aligned);
    if (m >= 0 && aligned && path == TERA_PATH_AVX2)
        return tr ? blocks_avx2<true, COUNT>(m, col, stride, count, n, a, module, out, relax, aligned)
                  : blocks_avx2<false, COUNT>(m, col, stride, count, n, a, module, out, relax, aligned);
#endif
    if constexpr (!COUNT) {
        if (m < 0) {
            // Outside the table engine: the plain kernel block by block.
            int r = 0;
            for (int j = 0; j < count; j++) {
                uint64_t* h = out.help + (size_t)j * out.helpStride;
                r = kernel(col + j * stride, n, a, module, h, h + out.helpLen, h + 2 * out.helpLen,
                           h + 3 * out.helpLen);
            }
            return r;
        }
        return tr ? blocks_portable<true>(m, col, stride, count, n, a, module, out.help, out.helpStride,
                                          out.helpLen, relax)
                  : blocks_portable<false>(m, col, stride, count, n, a, module, out.help, out.helpStride,
                                           out.helpLen, relax);
    } else {
        // One block after the other in the scratch memory's first words.
        uint64_t* h = static_cast<uint64_t*>(aligned);
        const int helpLen = work_len(n, a);
        int width = 0;
        for (int j = 0; j < count; j++) {
            const int r = tr ? one_block<true>(m, kernel, col + j * stride, n, a, module, h, helpLen, relax)
                             : one_block<false>(m, kernel, col + j * stride, n, a, module, h, helpLen, relax);
            uint64_t acc[COUNT_PLANES];
            width = count_result(r, h, h + helpLen, acc);
            planes_out<uint64_t, 1>(acc, width, 1, out.total, out.maxPlanes, out.planes + j);
        }
        return width;
    }
}

}  // namespace

int edit_tableau_blocks(int path, int mode, int options, int col, int stride, int count, int n, int a,
                        const uint64_t* const* module, uint64_t* help, int helpStride, int helpLen,
                        void* scratch) {
    if (!help || helpLen < work_len(n, a) - 1) return TERA_BLOCKS_FAILED;
    BlocksOut out;
    out.help = help;
    out.helpStride = helpStride;
    out.helpLen = helpLen;
    return run_blocks<false>(path, mode, options, col, stride, count, n, a, module, out, scratch);
}

int edit_tableau_blocks_count(int path, int mode, int options, int col, int stride, int count, int n, int a,
                              const uint64_t* const* module, uint64_t* planes, int maxPlanes, void* scratch) {
    // Counts of at most 2 * max(n, a) words fit the planes of the lanes.
    if (!planes || !scratch || maxPlanes < 0 || 2 * work_len(n, a) >= (1 << COUNT_PLANES))
        return TERA_BLOCKS_FAILED;
    BlocksOut out;
    out.planes = planes;
    out.total = count;
    out.maxPlanes = maxPlanes;
    return run_blocks<true>(path, mode, options, col, stride, count, n, a, module, out, scratch);
}

// ---------------------------------------------------------------------------
// Distance bounds over interleaved blocks

namespace {

// One word of every lane into *w: a plain word, or the vector of the lanes'
// words lying side by side from p on (any alignment).
template <typename W>
TERA_KERNEL_INLINE void lane_word(const uint64_t* p, W* w) {
    __builtin_memcpy(w, p, sizeof(W));
}

// Asks for the lines of words lo .. hi (clipped to 0 .. n - 1) of one query
// row of a group, step words apart from p on (one line per word: the group's
// lanes).
TERA_KERNEL_INLINE void prefetch_words(const uint64_t* p, int step, int lo, int hi, int n) {
    if (lo < 0) lo = 0;
    if (hi > n - 1) hi = n - 1;
    const char* c = reinterpret_cast<const char*>(p);
    for (int k = lo; k <= hi; k++) __builtin_prefetch(c + (size_t)k * step * 8);
}

// The diagonals a distance bound K has to compute for entry length n and a
// query positions: a cell (i, k) lies on diagonal k - i, its value is at least
// |k - i| (every path from the start diagonal to it steps off the diagonals
// that many times) and the last cell's value at least that plus |n - a - (k -
// i)| (the steps from it to the last cell's diagonal). So only the diagonals
// lo .. hi with |k - i| + |n - a - (k - i)| <= K can take part in a value of
// at most K. Needs |n - a| <= K.
TERA_KERNEL_INLINE void band_diagonals(int K, int n, int a, int* lo, int* hi) {
    const int delta = n - a;
    const int spare = (K - (delta < 0 ? -delta : delta)) / 2;
    *lo = (delta < 0 ? delta : 0) - spare;
    *hi = (delta > 0 ? delta : 0) + spare;
}

// Slots of a row in the distance bound: the diagonals computed (at most K +
// 1) and the one right of them, which stays empty.
constexpr int kBandSlots = TERA_WITHIN_MAX + 2;

// One cell of the distance bound in excess form (see band_within), on a
// diagonal below (SIGN -1), on (0) or above (1) the start diagonal: x the
// free-diagonal mask, diag and left the excess levels of the cells (i-1, k-1)
// and (i, k-1), up those of (i-1, k). The cell's levels go to next.
template <int E, int SIGN, typename W>
TERA_KERNEL_INLINE void band_cell(const W& x, const W* diag, const W* left, const W* up, W* next) {
    for (int e = 0; e < E; e++) {
        W v = x & diag[e];
        if (e >= 1) v |= diag[e - 1];
        if constexpr (SIGN < 0) {
            v |= up[e];
            if (e >= 2) v |= left[e - 2];
        } else if constexpr (SIGN == 0) {
            if (e >= 2) v |= up[e - 2] | left[e - 2];
        } else {
            v |= left[e];
            if (e >= 2) v |= up[e - 2];
        }
        next[e] = v;
    }
}

#ifdef TERA_HAVE_X86_PATHS
// a = f(a, b, c) for the ternary-logic table IMM, bit by bit (f's value at
// a = 1, b = 0, c = 1 is bit 0b101 of IMM), as one instruction. Written in
// assembly: the band's helpers have no target of their own (they are inlined
// into the 512-bit functions), so an intrinsic may not be inlined into them;
// and the compiler keeps the steps as written (see band_cell_512).
template <int IMM>
TERA_KERNEL_INLINE void ternary_512(V8& a, const V8& b, const V8& c) {
#if defined(__clang__)
    // clang checks a 512-bit register operand against the target of the
    // function that holds the statement, and this helper has none: its
    // operators, for the two tables the band uses, instead (clang's
    // instruction selection makes each one ternary-logic step again).
    static_assert(IMM == 0xEC || IMM == 0xFE, "a table of the band's steps");
    if constexpr (IMM == 0xEC)
        a = (a & c) | b;
    else
        a = a | b | c;
#else
    asm("vpternlogq %3, %2, %1, %0" : "+v"(a) : "v"(b), "vm"(c), "n"(IMM));
#endif
}

// band_cell for 512-bit words in place, for the band kept in registers: c
// holds the cell's levels of the row above (diag) and receives this row's.
// From the top level down (a level reads the one below it as it was), each
// level is one or two ternary-logic steps whose destination is the level it
// replaces, so no register is copied. With the plain operators the compiler
// regrouped the ORs and kept ORs of the row above's levels across the row,
// spilled, since the band's levels fill the registers.
template <int E, int SIGN>
TERA_KERNEL_INLINE void band_cell_512(const V8& x, V8* c, const V8* left, const V8* up) {
    // (A & C) | B and A | B | C of the steps' operands A, B, C (x is C, the
    // operand that may be read from memory: with the band's levels in the
    // registers it is the one value of the row that can wait there).
    constexpr int kAndOr = 0xEC, kOr3 = 0xFE;
    for (int e = E - 1; e >= 0; e--) {
        // The neighbour at the same level: below the start diagonal the
        // cell above, above it the cell before (on it, none).
        const V8& same = SIGN < 0 ? up[e] : left[e];
        if (e == 0) {
            if constexpr (SIGN != 0)
                ternary_512<kAndOr>(c[0], same, x);
            else
                c[0] &= x;
            continue;
        }
        ternary_512<kAndOr>(c[e], c[e - 1], x);
        if (e == 1) {
            if constexpr (SIGN != 0) c[1] |= same;
            continue;
        }
        // Two levels down: the other neighbour (on the start diagonal, both).
        const V8& far = SIGN < 0 ? left[e - 2] : up[e - 2];
        ternary_512<kOr3>(c[e], SIGN != 0 ? same : left[e - 2], far);
    }
}
#endif

// The free-diagonal mask of cell k of a band row: word k of the query row r,
// with a swap of neighbours (TR) also the swap term from row u (the row
// above) and the words before it (eLast, uLast, moved on to k), into *x.
template <bool TR, typename W>
TERA_KERNEL_INLINE void band_free_mask(const uint64_t* r, const uint64_t* u, int k, int step, uint64_t above,
                                       uint64_t relax, W* eLast, W* uLast, W* x) {
    W ek;
    lane_word(r + (size_t)k * step, &ek);
    *x = ek;
    if constexpr (TR) {
        W uk;
        lane_word(u + (size_t)k * step, &uk);
        *x |= uk & *eLast & (~*uLast | relax) & above;
        *uLast = uk;
        *eLast = ek;
    }
}

// Cell k of row i of band_within in slot s: its free-diagonal mask from the
// words of the query rows r (row i) and u (row i - 1) and the swap term's
// words before it (eLast, uLast, moved on to k), its levels from those of the
// row above (prev) and of the cell before (left, diag: moved on to this cell)
// into cur.
template <bool TR, int E, int SIGN, typename W>
TERA_KERNEL_INLINE void band_step(const uint64_t* r, const uint64_t* u, int k, int step, uint64_t above,
                                  uint64_t relax, W* eLast, W* uLast, const W (*prev)[kBandSlots],
                                  W (*cur)[kBandSlots], int s, W* left, W* diag) {
    W x;
    band_free_mask<TR>(r, u, k, step, above, relax, eLast, uLast, &x);
    W up[E], next[E];
    for (int e = 0; e < E; e++) up[e] = prev[e][s + 1];
    band_cell<E, SIGN>(x, diag, left, up, next);
    for (int e = 0; e < E; e++) {
        cur[e][s] = next[e];
        left[e] = next[e];
        diag[e] = up[e];
    }
}

// The entries whose LEVENSHTEIN table value (the engine's table, its last
// cell) is at most K = E - 1 + |n - a|. Word k of query row i lies at rows[i]
// + col + k * step. Only the cells of the diagonals dLo .. dHi of
// band_diagonals are computed; a cell outside them counts as reaching no
// level. The table's recurrence, B_d(i, k) being the entries whose value is at
// most d,
//   B_d(i, k) = (x & B_d(i-1, k-1)) | B_{d-1}(i-1, k-1) | B_{d-1}(i-1, k) | B_{d-1}(i, k-1)
// with x the engine's free-diagonal mask (match, or the swap term) and the
// boundaries V(-1, k) = k + 1, V(i, -1) = i + 1, is kept in excess form: a
// cell on diagonal s = k - i holds the levels e = d - |s| (no entry is below
// |s|), and only e < E (the last cell lies on diagonal n - a, where e = E -
// 1 is d = K; a cell that needs fewer levels computes them anyway). In excess
// form every boundary cell reaches every level, and the neighbours' levels
// shift by the side of the start diagonal the cell lies on (band_cell).
// Slots are indexed by s - dLo; the slot right of the diagonals stays empty
// (cleared once the row above the table, all boundary, is read). The marks go
// to *out (a vector result crosses no call: its convention depends on the
// instruction set); with LEVELS, every level of the last cell to out[0 ..
// E-1], level e holding the entries whose value is at most |n - a| + e.
// pfCol >= 0: after each row, the lines that row reads in the group at word
// pfCol (the group computed next) are asked for.
template <bool TR, int E, typename W, bool LEVELS = false>
TERA_KERNEL_INLINE void band_within(const uint64_t* const* rows, int col, int step, int n, int a, int dLo,
                                    int dHi, uint64_t relax, uint64_t swaps, W* out, int pfCol) {
    constexpr int S = kBandSlots;
    const W all = W{} ^ ONES;
    W bufA[E][S], bufB[E][S];
    for (int e = 0; e < E; e++)
        for (int s = 0; s < S; s++) {
            bufA[e][s] = all;
            bufB[e][s] = W{};
        }
    W(*prev)[S] = bufA;
    W(*cur)[S] = bufB;
    for (int i = 0; i < a; i++) {
        const uint64_t* r = rows[i] + col;
        const uint64_t* u = i > 0 ? rows[i - 1] + col : r;
        // The swap term needs the row above.
        const uint64_t above = i > 0 ? swaps : 0;
        const int lo = i + dLo > 0 ? i + dLo : 0;
        const int hi = i + dHi < n - 1 ? i + dHi : n - 1;
        W left[E], diag[E];
        for (int e = 0; e < E; e++) {
            left[e] = lo == 0 ? all : W{};
            diag[e] = lo == 0 ? all : prev[e][lo - i - dLo];
        }
        W eLast{}, uLast{};
        if (TR && lo > 0) {
            lane_word(r + (size_t)(lo - 1) * step, &eLast);
            lane_word(u + (size_t)(lo - 1) * step, &uLast);
        }
        int k = lo;
        for (; k <= hi && k < i; k++)
            band_step<TR, E, -1>(r, u, k, step, above, relax, &eLast, &uLast, prev, cur, k - i - dLo, left,
                                 diag);
        if (k == i && k <= hi) {
            band_step<TR, E, 0>(r, u, k, step, above, relax, &eLast, &uLast, prev, cur, k - i - dLo, left,
                                diag);
            k++;
        }
        for (; k <= hi; k++)
            band_step<TR, E, 1>(r, u, k, step, above, relax, &eLast, &uLast, prev, cur, k - i - dLo, left,
                                diag);
        if (pfCol >= 0) {
            // A row of the row above's token: that row asked for all but the
            // last word.
            const bool same = i > 0 && rows[i] == rows[i - 1];
            prefetch_words(rows[i] + pfCol, step, same ? i + dHi + 1 : i + dLo - 1, i + dHi + 1, n);
        }
        W(*t)[S] = prev;
        prev = cur;
        cur = t;
        if (i == 0)
            for (int e = 0; e < E; e++) cur[e][dHi - dLo + 1] = W{};
    }
    if constexpr (LEVELS) {
        for (int e = 0; e < E; e++) out[e] = prev[e][n - a - dLo];
    } else {
        *out = prev[E - 1][n - a - dLo];
    }
}

// band_within for a bound K known at run time (0 .. TERA_WITHIN_MAX): its
// last level into *out, or with LEVELS every level into out[0 .. E-1] (room
// for TERA_WITHIN_MAX + 1). Returns E = K - |n - a| + 1, 0 (nothing written)
// when the lengths lie further apart than K.
template <bool TR, bool LEVELS, typename W>
TERA_KERNEL_INLINE int band_within_bound(int K, const uint64_t* const* rows, int col, int step, int n, int a,
                                         uint64_t relax, uint64_t swaps, W* out, int pfCol) {
    const int delta = n - a < 0 ? a - n : n - a;
    if (delta > K) return 0;
    int dLo = 0, dHi = 0;
    band_diagonals(K, n, a, &dLo, &dHi);
    switch (K - delta) {
        case 0:
            band_within<TR, 1, W, LEVELS>(rows, col, step, n, a, dLo, dHi, relax, swaps, out, pfCol);
            return 1;
        case 1:
            band_within<TR, 2, W, LEVELS>(rows, col, step, n, a, dLo, dHi, relax, swaps, out, pfCol);
            return 2;
        case 2:
            band_within<TR, 3, W, LEVELS>(rows, col, step, n, a, dLo, dHi, relax, swaps, out, pfCol);
            return 3;
        case 3:
            band_within<TR, 4, W, LEVELS>(rows, col, step, n, a, dLo, dHi, relax, swaps, out, pfCol);
            return 4;
        case 4:
            band_within<TR, 5, W, LEVELS>(rows, col, step, n, a, dLo, dHi, relax, swaps, out, pfCol);
            return 5;
        case 5:
            band_within<TR, 6, W, LEVELS>(rows, col, step, n, a, dLo, dHi, relax, swaps, out, pfCol);
            return 6;
        case 6:
            band_within<TR, 7, W, LEVELS>(rows, col, step, n, a, dLo, dHi, relax, swaps, out, pfCol);
            return 7;
        default:
            band_within<TR, 8, W, LEVELS>(rows, col, step, n, a, dLo, dHi, relax, swaps, out, pfCol);
            return 8;
    }
}

// The bounds whose band is kept in registers (band_regs); larger ones take
// band_within. The every-level bound of the 512-bit path keeps bounds up to
// TERA_WITHIN_MAX there too: the street values' recall runs it at 5 to 7.
constexpr int kRegsMax = 4;
constexpr int kRegsMaxLevels512 = TERA_WITHIN_MAX;

// The every-level bound with the band in registers asks, for queries of at
// least kLevelsEarlyRows tokens, for the lines of the row kLevelsRowsAhead
// rows on (past a group's last row, the next group's first ones): enough
// requests to keep the line fill buffers busy, and most lines of the rows an
// emptied band skips are not fetched. Shorter queries ask for the same row
// of the next group and do not look for an empty band.
constexpr int kLevelsEarlyRows = 12;

// The rows of notice (a query of fewer rows asks for the same row of the
// next group): six, measured best on a 512-bit processor without the byte
// permutes (VBMI); sixteen where they are there, on the newer cores, whose
// rows of the street values' shapes take about 13 ns in cache (the band's
// cells in ternary-logic steps, band_cell_512; 25 ns before), so that ten
// rows were too short a notice for the lines to arrive (about a tenth more
// of the bound's samples at 10M records). Only the requests change: the
// marks are the same at any notice.
// Found when the library is loaded, so that the kernel reads a plain
// constant (no guard of a function's static on every group).
const int kLevelsRowsAhead = [] {
#ifdef TERA_HAVE_X86_PATHS
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512vbmi") ? 16 : 6;
#else
    return 6;
#endif
}();

// The levels a cell on diagonal t of band_regs needs for bound K and lengths'
// difference D = n - a: a value d there reaches the last cell (diagonal D)
// with at least d + |D - t|, so only the levels e = d - |t| with d + |D - t|
// <= K can take part in a level of the last cell. The recurrence reads, for
// a level it needs, only levels its neighbours need too (a step off the
// diagonal costs one), so the levels above are never computed nor read.
constexpr int band_slot_levels(int K, int D, int t) {
    return K - (t < 0 ? -t : t) - (D - t < 0 ? t - D : D - t) + 1;
}

// Slot S0 of one row of band_regs: cell k = i + DLO + S0, updated in place
// (it reads its own old value as the diagonal, the old value of S0 + 1 as the
// cell above and the new value of S0 - 1 in left), with the swap term's
// words before it in eLast, uLast. EDGES: the cell may lie left of the table
// (k < 0, every level reached, as the boundary) or right of it (k >= n,
// never read by a cell of the table: left as it is).
template <bool TR, int E, int S, int DLO, int D, bool EDGES, int S0, typename W>
TERA_KERNEL_INLINE void band_regs_slot(const uint64_t* r, const uint64_t* u, int k0, int step, int n,
                                       uint64_t above, uint64_t relax, const W& edge, W* left, W* eLast,
                                       W* uLast, W (&c)[S][E]) {
    constexpr int K = E - 1 + (D < 0 ? -D : D);
    constexpr int L = band_slot_levels(K, D, DLO + S0);
    static_assert(L >= 1 && L <= E, "a slot of the band needs one to E levels");
    const int k = k0 + S0;
    if (EDGES) {
        if (k < 0) {
            const W all = W{} ^ ONES;
            for (int e = 0; e < E; e++) c[S0][e] = all;
            return;
        }
        if (k >= n) return;
    }
    W x;
    band_free_mask<TR>(r, u, k, step, above, relax, eLast, uLast, &x);
    W up[E], next[E];
    for (int e = 0; e < L; e++) up[e] = S0 + 1 < S ? c[S0 + 1 < S ? S0 + 1 : S0][e] : edge;
#ifdef TERA_HAVE_X86_PATHS
    if constexpr (std::is_same_v<W, V8>) {
        constexpr int kSign = DLO + S0 < 0 ? -1 : DLO + S0 == 0 ? 0 : 1;
        band_cell_512<L, kSign>(x, c[S0], left, up);
        for (int e = 0; e < L; e++) left[e] = c[S0][e];
        return;
    }
#endif
    if constexpr (DLO + S0 < 0)
        band_cell<L, -1>(x, c[S0], left, up, next);
    else if constexpr (DLO + S0 == 0)
        band_cell<L, 0>(x, c[S0], left, up, next);
    else
        band_cell<L, 1>(x, c[S0], left, up, next);
    for (int e = 0; e < L; e++) {
        c[S0][e] = next[e];
        left[e] = next[e];
    }
}

// Asks for the lines row j of band_regs reads in the group at word col:
// words j + DLO - 1 .. j + DLO + S (the swap term reads the word before the
// band, and the row below reads one more as the row above). A row of the
// row above's token asks for the last one only: the row above asked for the
// others.
template <int S, int DLO>
TERA_KERNEL_INLINE void prefetch_band_row(const uint64_t* const* rows, int col, int step, int n, int j) {
    const int k0 = j + DLO;
    const bool same = j > 0 && rows[j] == rows[j - 1];
    prefetch_words(rows[j] + col, step, same ? k0 + S : k0 - 1, k0 + S, n);
}

// True when some lane of w has a bit set (a plain word is its own lane).
template <typename W>
TERA_KERNEL_INLINE bool any_lane(const W& w) {
    uint64_t m = 0;
    for (int j = 0; j < (int)(sizeof(W) / sizeof(uint64_t)); j++) m |= w[j];
    return m != 0;
}
TERA_KERNEL_INLINE bool any_lane(const uint64_t& w) {
    return w != 0;
}

// One row of band_regs: the S cells of row i from left to right
// (band_regs_slot); with pfCol >= 0, the lines of the row ahead rows on
// (1 .. a) are asked for (prefetch_band_row).
template <bool TR, int E, int S, int DLO, int D, bool EDGES, typename W, int... SI>
TERA_KERNEL_INLINE void band_regs_row(const uint64_t* const* rows, int col, int step, int n, int a, int i,
                                      uint64_t relax, uint64_t swaps, W (&c)[S][E],
                                      std::integer_sequence<int, SI...>, int pfCol, int ahead) {
    const W all = W{} ^ ONES;
    const uint64_t* r = rows[i] + col;
    const uint64_t* u = i > 0 ? rows[i - 1] + col : r;
    // The swap term needs the row above: band_regs runs row 0 without it
    // (TR false), so the rows here pass swaps as they are.
    const int k0 = i + DLO;  // the cell of slot 0
    // Right of the band: the row above the table is all boundary, later
    // rows have nothing there.
    const W edge = i > 0 ? W{} : all;
    W left[E];
    for (int e = 0; e < E; e++) left[e] = k0 <= 0 ? all : W{};
    W eLast{}, uLast{};
    if (TR && k0 > 0) {
        lane_word(r + (size_t)(k0 - 1) * step, &eLast);
        lane_word(u + (size_t)(k0 - 1) * step, &uLast);
    }
    (band_regs_slot<TR, E, S, DLO, D, EDGES, SI>(r, u, k0, step, n, swaps, relax, edge, left, &eLast, &uLast,
                                                 c),
     ...);
    if (pfCol >= 0) {
        // The row ahead rows on: in this group, or past its last row in the
        // next one (at word pfCol).
        const int j = i + ahead;
        if (j < a)
            prefetch_band_row<S, DLO>(rows, col, step, n, j);
        else if (j - a < a)
            prefetch_band_row<S, DLO>(rows, pfCol, step, n, j - a);
    }
}

// True when no cell of the band in c holds an entry at any level: each
// slot's highest level holds its lower ones (an entry within d edits is
// within d + 1 too).
template <int E, int S, int DLO, int D, typename W, int... SI>
TERA_KERNEL_INLINE bool band_regs_empty(const W (&c)[S][E], std::integer_sequence<int, SI...>) {
    constexpr int K = E - 1 + (D < 0 ? -D : D);
    const W any = (c[SI][band_slot_levels(K, D, DLO + SI) - 1] | ...);
    return !any_lane(any);
}

// band_within with the band's width fixed: S = DHI - DLO + 1 cells of E
// levels each, held in registers from row to row instead of in two buffers
// indexed at run time (the table's recurrence and excess form as there; a
// cell computes only the levels band_slot_levels gives it). Cells left of the
// table take every level, as the boundary does, so every row computes the
// same S slots; only the first rows (left edge) and the last ones (right
// edge) check where the table ends. D = n - a. The marks (or with LEVELS
// every level of the last cell) go to out; pfCol as band_within's.
template <bool TR, int E, int S, int DLO, int D, typename W, bool LEVELS>
TERA_KERNEL_INLINE void band_regs(const uint64_t* const* rows, int col, int step, int n, int a,
                                  uint64_t relax, uint64_t swaps, W* out, int pfCol) {
    const W all = W{} ^ ONES;
    W c[S][E];
    for (int s = 0; s < S; s++)
        for (int e = 0; e < E; e++) c[s][e] = all;
    // Rows whose slots all lie inside the table: -DLO <= i and i + DLO + S - 1
    // <= n - 1.
    const int plainFirst = -DLO;
    const int plainEnd = n - S - DLO + 1 < a ? n - S - DLO + 1 : a;
    constexpr auto slots = std::make_integer_sequence<int, S>{};
    // From row -DLO on no cell of the band has the table's left edge beside
    // it: the rows below take their entries from the band above alone, so
    // once the band is empty after a row with all slots inside the table, so
    // is the last cell at every level, and the rows left are not computed
    // (nor their lines read: they are asked for a few rows ahead only). Only
    // the every-level bound of long queries looks (street values: more than
    // half of the groups empty early, a quarter of the rows skipped); a short
    // group's rows are too quick for a few rows' notice, so it asks for the
    // same row of the next group, and the look would cost more than it saves.
    const bool early = LEVELS && a >= kLevelsEarlyRows;
    const int ahead = early && kLevelsRowsAhead < a ? kLevelsRowsAhead : a;
    bool empty = false;
#ifdef TERA_KERNEL_SPLIT
    // The same rows in the same order, with one copy of the edge rows' code
    // for both ends instead of two: a third less of each shape to compile.
    // Row 0 has no row above, so no swap term: it runs without, and the
    // rows below take the swap term without checking for the row above.
    band_regs_row<false, E, S, DLO, D, true>(rows, col, step, n, a, 0, relax, swaps, c, slots, pfCol, ahead);
    int i = 1;
    for (; i < a; i++) {
        if (i >= plainFirst && i < plainEnd) {
            band_regs_row<TR, E, S, DLO, D, false>(rows, col, step, n, a, i, relax, swaps, c, slots, pfCol,
                                                   ahead);
            if (early && band_regs_empty<E, S, DLO, D>(c, slots)) {
                empty = true;
                break;
            }
        } else {
            band_regs_row<TR, E, S, DLO, D, true>(rows, col, step, n, a, i, relax, swaps, c, slots, pfCol,
                                                  ahead);
        }
    }
#else
    band_regs_row<false, E, S, DLO, D, true>(rows, col, step, n, a, 0, relax, swaps, c, slots, pfCol, ahead);
    int i = 1;
    for (; i < a && i < plainFirst; i++)
        band_regs_row<TR, E, S, DLO, D, true>(rows, col, step, n, a, i, relax, swaps, c, slots, pfCol, ahead);
    for (; i < plainEnd; i++) {
        band_regs_row<TR, E, S, DLO, D, false>(rows, col, step, n, a, i, relax, swaps, c, slots, pfCol,
                                               ahead);
        if (early && band_regs_empty<E, S, DLO, D>(c, slots)) {
            empty = true;
            break;
        }
    }
    if (!empty)
        for (; i < a; i++)
            band_regs_row<TR, E, S, DLO, D, true>(rows, col, step, n, a, i, relax, swaps, c, slots, pfCol,
                                                  ahead);
#endif
    if (empty) {
        // The next group's first rows, which the rows left would have asked
        // for.
        if (pfCol >= 0)
            for (int j = i + 1 + ahead - a > 0 ? i + 1 + ahead - a : 0; j < ahead; j++)
                prefetch_band_row<S, DLO>(rows, pfCol, step, n, j);
        if constexpr (LEVELS) {
            for (int e = 0; e < E; e++) out[e] = W{};
        } else {
            *out = W{};
        }
        return;
    }
    constexpr int last = D - DLO;  // the slot of the last cell, on diagonal n - a
    if constexpr (LEVELS) {
        for (int e = 0; e < E; e++) out[e] = c[last][e];
    } else {
        *out = c[last][E - 1];
    }
}

// Lane j of a word of lanes (a plain word is its own only lane).
template <typename W>
TERA_KERNEL_INLINE uint64_t lane_of(const W& w, int j) {
    return w[j];
}
TERA_KERNEL_INLINE uint64_t lane_of(const uint64_t& w, int) {
    return w;
}

// Asks for the lines of a group that the band reads: word k of row i for k
// from i + lo - 1 to i + hi + 1, lo .. hi the diagonals computed (the swap
// term reads one word further, and the row below one more; one line per word:
// the group's 8 words).
TERA_KERNEL_INLINE void prefetch_band(const uint64_t* const* rows, int col, int n, int a, int K) {
    constexpr int G = TERA_WITHIN_LANES;
    if (a - n > K || n - a > K) return;
    int dLo = 0, dHi = 0;
    band_diagonals(K, n, a, &dLo, &dHi);
    for (int i = 0; i < a; i++) {
        // A row of the row above's token: all but the last word asked for.
        const bool same = i > 0 && rows[i] == rows[i - 1];
        const int from = same ? i + dHi + 1 : i + dLo - 1;
        const int lo = from > 0 ? from : 0;
        const int hi = i + dHi + 1 < n - 1 ? i + dHi + 1 : n - 1;
        const char* p = reinterpret_cast<const char*>(rows[i] + col);
        for (int k = lo; k <= hi; k++) __builtin_prefetch(p + (size_t)k * G * 8);
    }
}

// The plain bound asks for the lines of the group two ahead at once while
// one is computed. The every-level bound, whose street-sized groups read
// about 150 lines each, asks for them row by row instead: asked for at once,
// they fill the line fill buffers and the kernel waits on its own requests
// before it can compute the group whose lines are already there; row by row
// they overlap the computation. The band in registers asks for the row
// kLevelsRowsAhead rows on, in the next group once past the last row (so a
// band that empties early skips its rows' lines too); the band known at run
// time for the same row of the next group. Either needs the next group's
// word only.
constexpr int kWithinAhead = 2;
constexpr int kLevelsAhead = 1;

// One word of lanes of the distance bound at word col (lanes G words apart):
// the bound and band known at run time. Returns the levels written to lv (the
// last level only, 0 where the lengths lie further apart than K, without
// LEVELS). With TR the swap term is taken where swaps is ONES (0 leaves it
// out: see band_blocks).
template <bool TR, bool LEVELS, typename W>
struct BandAny {
    const uint64_t* const* rows;
    int n, a;
    uint64_t relax, swaps;
    int K;
    TERA_KERNEL_INLINE int operator()(int col, W* lv, int pfCol) const {
        const int E =
            band_within_bound<TR, LEVELS>(K, rows, col, TERA_WITHIN_LANES, n, a, relax, swaps, lv, pfCol);
        if (LEVELS) return E;
        if (E == 0) lv[0] = W{};
        return 1;
    }
};

// The same for the bound K and lengths' difference D = n - a fixed, |D| <= K:
// the band in registers.
template <bool TR, bool LEVELS, typename W, int K, int D>
struct BandFixed {
    const uint64_t* const* rows;
    int n, a;
    uint64_t relax, swaps;
    static constexpr int kDelta = D < 0 ? -D : D;
    static constexpr int kLevels = K - kDelta + 1;
    static constexpr int kSpare = (K - kDelta) / 2;
    static constexpr int kLo = (D < 0 ? D : 0) - kSpare;
    static constexpr int kHi = (D > 0 ? D : 0) + kSpare;
    TERA_KERNEL_INLINE int operator()(int col, W* lv, int pfCol) const {
        band_regs<TR, kLevels, kHi - kLo + 1, kLo, D, W, LEVELS>(rows, col, TERA_WITHIN_LANES, n, a, relax,
                                                                 swaps, lv, pfCol);
        return LEVELS ? kLevels : 1;
    }
};

// The distance bound of count blocks in groups of G, LANES blocks at a time
// in W by band (with PREFETCH the lines of the group two ahead asked for
// while one is computed): with LEVELS every level of block j into out[e *
// stride + j], else its last level into out[j].
template <bool LEVELS, typename W, int LANES, bool PREFETCH, typename Band>
TERA_KERNEL_INLINE void band_groups(const Band& band, int K, const uint64_t* const* rows, int col, int count,
                                    int n, int a, uint64_t* out, size_t stride) {
    constexpr int G = TERA_WITHIN_LANES;
    const int groups = (count + G - 1) / G;
    for (int g = 0; g < groups; g++) {
        if (PREFETCH && !LEVELS && g + kWithinAhead < groups)
            prefetch_band(rows, col + (g + kWithinAhead) * G * n, n, a, K);
        for (int h = 0; h < G && g * G + h < count; h += LANES) {
            W lv[LEVELS ? TERA_WITHIN_MAX + 1 : 1];
            // The group ahead's word col (its lanes' lines), -1: none asked for.
            const int ahead = PREFETCH && LEVELS && h == 0 && g + kLevelsAhead < groups
                                  ? col + (g + kLevelsAhead) * G * n
                                  : -1;
            const int E = band(col + g * G * n + h, lv, ahead);
            for (int e = 0; e < E; e++)
                for (int j = 0; j < LANES && g * G + h + j < count; j++)
                    out[(size_t)e * stride + (size_t)(g * G + h + j)] = lane_of(lv[e], j);
        }
    }
}

// Each band shape's groups as a function of its own: sanitized builds run
// every shape so, release builds those of the every-level bound (see
// TERA_KERNEL_SPLIT); inline, a vector path's bound is one function of 26
// shapes (65 for the every-level bound of the 512-bit path).
// band_groups of one shape on each path, compiled for the path's
// instruction set.
template <bool LEVELS, bool PREFETCH, typename Band>
__attribute__((noinline)) void shape_groups_word(const Band& band, int K, const uint64_t* const* rows,
                                                 int col, int count, int n, int a, uint64_t* out,
                                                 size_t stride) {
    band_groups<LEVELS, uint64_t, 1, PREFETCH>(band, K, rows, col, count, n, a, out, stride);
}
#ifdef TERA_HAVE_X86_PATHS
// The same for a vector path: NAME compiled for TARGET, W of LANES lanes.
#define TERA_SHAPE_GROUPS_ON(NAME, TARGET, W, LANES)                                                     \
    template <bool LEVELS, bool PREFETCH, typename Band>                                                 \
    __attribute__((noinline, target(TARGET))) void NAME(const Band& band, int K,                         \
                                                        const uint64_t* const* rows, int col, int count, \
                                                        int n, int a, uint64_t* out, size_t stride) {    \
        band_groups<LEVELS, W, LANES, PREFETCH>(band, K, rows, col, count, n, a, out, stride);           \
    }
TERA_SHAPE_GROUPS_ON(shape_groups_v4, "avx2", V4, 4)
TERA_SHAPE_GROUPS_ON(shape_groups_v8, "avx512f", V8, 8)
#undef TERA_SHAPE_GROUPS_ON
#endif

// band_groups of one shape through the shape's own function.
template <bool LEVELS, typename W, int LANES, bool PREFETCH, typename Band>
TERA_KERNEL_INLINE void shape_groups(const Band& band, int K, const uint64_t* const* rows, int col, int count,
                                     int n, int a, uint64_t* out, size_t stride) {
#ifdef TERA_HAVE_X86_PATHS
    if constexpr (std::is_same_v<W, V8>) {
        static_assert(LANES == 8);
        shape_groups_v8<LEVELS, PREFETCH>(band, K, rows, col, count, n, a, out, stride);
        return;
    } else if constexpr (std::is_same_v<W, V4>) {
        static_assert(LANES == 4);
        shape_groups_v4<LEVELS, PREFETCH>(band, K, rows, col, count, n, a, out, stride);
        return;
    } else
#endif
    {
        static_assert(std::is_same_v<W, uint64_t> && LANES == 1);
        shape_groups_word<LEVELS, PREFETCH>(band, K, rows, col, count, n, a, out, stride);
    }
}
#ifdef TERA_KERNEL_SPLIT
#define TERA_SHAPE_GROUPS shape_groups
#else
// The plain bound's shapes inline, the every-level bound's through their own
// functions.
template <bool LEVELS, typename W, int LANES, bool PREFETCH, typename Band>
TERA_KERNEL_INLINE void release_groups(const Band& band, int K, const uint64_t* const* rows, int col,
                                       int count, int n, int a, uint64_t* out, size_t stride) {
    if constexpr (LEVELS)
        shape_groups<LEVELS, W, LANES, PREFETCH>(band, K, rows, col, count, n, a, out, stride);
    else
        band_groups<LEVELS, W, LANES, PREFETCH>(band, K, rows, col, count, n, a, out, stride);
}
#define TERA_SHAPE_GROUPS release_groups
#endif

// The bound K (at most kRegsMax) with the difference delta = I - K of the
// pack: the band in registers. False when no I fits (|delta| > K).
template <bool TR, bool LEVELS, typename W, int LANES, bool PREFETCH, int K, int... I>
TERA_KERNEL_INLINE bool band_groups_fixed(int delta, std::integer_sequence<int, I...>,
                                          const uint64_t* const* rows, int col, int count, int n, int a,
                                          uint64_t relax, uint64_t swaps, uint64_t* out, size_t stride) {
#ifdef TERA_KERNEL_SPLIT
    // The plain bound runs the every-level bound's shape (the same band and
    // recurrence): its callers pass a stride of 0, so each level overwrites
    // the one before and the marks are the last level, as the plain bound
    // writes them. One function per shape for both.
    constexpr bool kShapeLevels = true;
#else
    constexpr bool kShapeLevels = LEVELS;
#endif
    return ((delta == I - K && (TERA_SHAPE_GROUPS<kShapeLevels, W, LANES, PREFETCH>(
                                    BandFixed<TR, kShapeLevels, W, K, I - K>{rows, n, a, relax, swaps}, K,
                                    rows, col, count, n, a, out, stride),
                                true)) ||
            ...);
}

// band_groups_fixed for the bound K among Ks, with every difference the
// bound allows (2 K + 1 of them). False when K is none of Ks or no
// difference fits.
template <bool TR, bool LEVELS, typename W, int LANES, bool PREFETCH, int... Ks>
TERA_KERNEL_INLINE bool band_groups_bound(int K, std::integer_sequence<int, Ks...>, int delta,
                                          const uint64_t* const* rows, int col, int count, int n, int a,
                                          uint64_t relax, uint64_t swaps, uint64_t* out, size_t stride) {
    return ((K == Ks && band_groups_fixed<TR, LEVELS, W, LANES, PREFETCH, Ks>(
                            delta, std::make_integer_sequence<int, 2 * Ks + 1>{}, rows, col, count, n, a,
                            relax, swaps, out, stride)) ||
            ...);
}

// The distance bound over count blocks: bounds up to kRegsMax with the band
// in registers, larger ones (and lengths further apart than the bound) by
// band_within.
template <bool TR, bool LEVELS, typename W, int LANES, bool PREFETCH>
TERA_KERNEL_INLINE void band_blocks(int K, const uint64_t* const* rows, int col, int count, int n, int a,
                                    uint64_t relax, uint64_t* out, size_t stride) {
#ifdef TERA_HAVE_X86_PATHS
    constexpr bool wide = LEVELS && std::is_same_v<W, V8>;
#else
    constexpr bool wide = false;
#endif
    constexpr int regsMax = wide ? kRegsMaxLevels512 : kRegsMax;
#ifdef TERA_KERNEL_SPLIT
    // Both settings run the shapes that take the swap term, which a swaps
    // word of 0 leaves out (x is then the match word alone, as without TR):
    // one function per shape instead of two halves the sanitized compile.
    constexpr bool tr = true;
    const uint64_t swaps = TR ? ONES : 0;
#else
    constexpr bool tr = TR;
    const uint64_t swaps = ONES;
#endif
#ifndef TERA_KERNEL_SPLIT
    if constexpr (TR && wide) {
        // The length filter's levels count swaps leniently (relax all ones):
        // with relax known there, the swap term reads neither the word
        // before the cell above nor the relax mask, two vectors fewer live
        // beside the band's levels, which fill the registers.
        if (relax == ONES && band_groups_bound<tr, LEVELS, W, LANES, PREFETCH>(
                                 K, std::make_integer_sequence<int, regsMax + 1>{}, n - a, rows, col, count,
                                 n, a, ONES, swaps, out, stride))
            return;
    }
#endif
    const bool fixed = band_groups_bound<tr, LEVELS, W, LANES, PREFETCH>(
        K, std::make_integer_sequence<int, regsMax + 1>{}, n - a, rows, col, count, n, a, relax, swaps, out,
        stride);
    if (fixed) return;
#ifdef TERA_KERNEL_SPLIT
    if constexpr (wide) {
        // Every bound the every-level entry takes keeps its band in
        // registers here, and it refuses lengths further apart than the
        // bound: the run-time band is never reached, so it is not compiled.
        std::abort();
    } else if constexpr (!LEVELS) {
        // The plain bound runs the every-level bound's run-time band, as it
        // does its shapes (band_groups_fixed): lengths further apart than
        // the bound mark nothing.
        const int delta = n - a < 0 ? a - n : n - a;
        if (delta > K) {
            for (int j = 0; j < count; j++) out[j] = 0;
            return;
        }
        TERA_SHAPE_GROUPS<true, W, LANES, PREFETCH>(BandAny<tr, true, W>{rows, n, a, relax, swaps, K}, K,
                                                    rows, col, count, n, a, out, stride);
    } else
#endif
    {
        TERA_SHAPE_GROUPS<LEVELS, W, LANES, PREFETCH>(BandAny<tr, LEVELS, W>{rows, n, a, relax, swaps, K}, K,
                                                      rows, col, count, n, a, out, stride);
    }
}

// Word col of group g (8 blocks interleaved) lies g * 8 n words on.
template <bool TR>
void within_portable(int K, const uint64_t* const* rows, int col, int count, int n, int a, uint64_t relax,
                     uint64_t* marks) {
    band_blocks<TR, false, uint64_t, 1, false>(K, rows, col, count, n, a, relax, marks, 0);
}

// The levels of block j go to levels[e * stride + j].
template <bool TR>
void levels_portable(int K, const uint64_t* const* rows, int col, int count, int n, int a, uint64_t relax,
                     uint64_t* levels, size_t stride) {
    band_blocks<TR, true, uint64_t, 1, false>(K, rows, col, count, n, a, relax, levels, stride);
}

#ifdef TERA_HAVE_X86_PATHS
template <bool TR>
__attribute__((target("avx2"))) void within_avx2(int K, const uint64_t* const* rows, int col, int count,
                                                 int n, int a, uint64_t relax, uint64_t* marks) {
    band_blocks<TR, false, V4, 4, true>(K, rows, col, count, n, a, relax, marks, 0);
}

template <bool TR>
__attribute__((target("avx512f"))) void within_avx512(int K, const uint64_t* const* rows, int col, int count,
                                                      int n, int a, uint64_t relax, uint64_t* marks) {
    band_blocks<TR, false, V8, 8, true>(K, rows, col, count, n, a, relax, marks, 0);
}

template <bool TR>
__attribute__((target("avx2"))) void levels_avx2(int K, const uint64_t* const* rows, int col, int count,
                                                 int n, int a, uint64_t relax, uint64_t* levels,
                                                 size_t stride) {
    band_blocks<TR, true, V4, 4, true>(K, rows, col, count, n, a, relax, levels, stride);
}

template <bool TR>
__attribute__((target("avx512f"))) void levels_avx512(int K, const uint64_t* const* rows, int col, int count,
                                                      int n, int a, uint64_t relax, uint64_t* levels,
                                                      size_t stride) {
    band_blocks<TR, true, V8, 8, true>(K, rows, col, count, n, a, relax, levels, stride);
}
#endif

// The plain bound (LEVELS false: its marks into out) and its levels (into
// out[e * stride + j]) share their checks and the choice of the path: 0 or the
// levels written, or TERA_BLOCKS_FAILED.
template <bool LEVELS>
int blocks_within_entry(int path, int mode, int options, int col, int count, int n, int a,
                        const uint64_t* const* module, int maxDist, uint64_t* out, size_t stride) {
    if (count < 1 || n < 1 || a < 1 || !module || !out || col < 0 || maxDist < 0 ||
        maxDist > TERA_WITHIN_MAX || (LEVELS && stride < (size_t)count) || engine_mode(mode) != E_LEV)
        return TERA_BLOCKS_FAILED;
    if (path < 0) path = tera_kernel_path();
    if (!tera_kernel_path_available(path)) return TERA_BLOCKS_FAILED;
    const int delta = n - a < 0 ? a - n : n - a;
    // The levels of lengths further apart than the bound are all empty; the
    // plain bound writes its zero marks.
    if (LEVELS && delta > maxDist) return 0;
    const int written = LEVELS ? maxDist - delta + 1 : 0;
    const bool tr = (options & 0x2) != 0;
    const uint64_t relax = tr ? relaxed() : 0;
#ifdef TERA_HAVE_X86_PATHS
    if (path == TERA_PATH_AVX512) {
        if constexpr (LEVELS)
            tr ? levels_avx512<true>(maxDist, module, col, count, n, a, relax, out, stride)
               : levels_avx512<false>(maxDist, module, col, count, n, a, relax, out, stride);
        else
            tr ? within_avx512<true>(maxDist, module, col, count, n, a, relax, out)
               : within_avx512<false>(maxDist, module, col, count, n, a, relax, out);
        return written;
    }
    if (path == TERA_PATH_AVX2) {
        if constexpr (LEVELS)
            tr ? levels_avx2<true>(maxDist, module, col, count, n, a, relax, out, stride)
               : levels_avx2<false>(maxDist, module, col, count, n, a, relax, out, stride);
        else
            tr ? within_avx2<true>(maxDist, module, col, count, n, a, relax, out)
               : within_avx2<false>(maxDist, module, col, count, n, a, relax, out);
        return written;
    }
#endif
    if constexpr (LEVELS)
        tr ? levels_portable<true>(maxDist, module, col, count, n, a, relax, out, stride)
           : levels_portable<false>(maxDist, module, col, count, n, a, relax, out, stride);
    else
        tr ? within_portable<true>(maxDist, module, col, count, n, a, relax, out)
           : within_portable<false>(maxDist, module, col, count, n, a, relax, out);
    return written;
}

}  // namespace

int edit_tableau_blocks_within_levels(int path, int mode, int options, int col, int count, int n, int a,
                                      const uint64_t* const* module, int maxDist, uint64_t* levels,
                                      size_t stride) {
    return blocks_within_entry<true>(path, mode, options, col, count, n, a, module, maxDist, levels, stride);
}

int edit_tableau_blocks_within(int path, int mode, int options, int col, int count, int n, int a,
                               const uint64_t* const* module, int maxDist, uint64_t* marks) {
    return blocks_within_entry<false>(path, mode, options, col, count, n, a, module, maxDist, marks,
                                      (size_t)count);
}
