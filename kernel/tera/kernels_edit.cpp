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

#include "tera/kernels.h"
#include "tera/kernels_impl.h"

using namespace tera_kernels;

namespace {

// Set while a length filter marks groups (see TeraRelaxedTranspositions).
thread_local bool relaxedTranspositions = false;

// One table: which rows and columns, the boundaries, where its vectors go.
struct Table {
    const uint64_t* const* rows = nullptr;  // the computed query rows, first one first
    int base = 0;                           // word of the first computed column in every row
    int numRows = 0, numCols = 0;
    uint64_t* mh = nullptr;  // horizontal work rows (numCols words): the last row's vectors
    uint64_t* ph = nullptr;
    uint64_t top = ONES;       // ph of the row above the first row: ONES anchored, 0 free
    uint64_t left = ONES;      // pv of the column left of the first column: ONES anchored, 0 free
    uint64_t* mvIn = nullptr;  // per-row left boundary instead of `left`, or null
    uint64_t* pvIn = nullptr;
    uint64_t* mvOut = nullptr;  // per-row vectors of the last column, or null
    uint64_t* pvOut = nullptr;
    int quirkEnd = 0;  // second row: transposition term without its third factor below this column

    Table() = default;
    // The whole table of a query rows over n entry columns from word col on.
    Table(const uint64_t* const* module, int col, int a, int n)
        : rows(module), base(col), numRows(a), numCols(n) {}
};

inline void left_in(const Table& t, int i, uint64_t& mv, uint64_t& pv) {
    if (t.mvIn) {
        mv = t.mvIn[i];
        pv = t.pvIn[i];
    } else {
        mv = 0;
        pv = t.left;
    }
}

inline void left_out(const Table& t, int i, uint64_t mv, uint64_t pv) {
    if (t.mvOut) {
        t.mvOut[i] = mv;
        t.pvOut[i] = pv;
    }
}

// Computes the table row by row, two rows per pass.
template <bool TR>
void run_table(const Table& t) {
    const int nc = t.numCols;
    const uint64_t relax = TR && relaxedTranspositions ? ONES : 0;
    for (int k = 0; k < nc; k++) {
        t.mh[k] = 0;
        t.ph[k] = t.top;
    }
    int i = 0;
    for (; i + 1 < t.numRows; i += 2) {
        const uint64_t* r0 = t.rows[i] + t.base;
        const uint64_t* r1 = t.rows[i + 1] + t.base;
        const uint64_t* prev = i > 0 ? t.rows[i - 1] + t.base : r0;
        uint64_t mv0, pv0, mv1, pv1;
        left_in(t, i, mv0, pv0);
        left_in(t, i + 1, mv1, pv1);
        edit_pass_pair<TR>(r0, r1, prev, i > 0 ? ONES : 0, i == 0 ? t.quirkEnd : 0, nc, t.mh, t.ph, mv0, pv0,
                           mv1, pv1, relax);
        left_out(t, i, mv0, pv0);
        left_out(t, i + 1, mv1, pv1);
    }
    if (i < t.numRows) {
        const uint64_t* r0 = t.rows[i] + t.base;
        const uint64_t* prev = i > 0 ? t.rows[i - 1] + t.base : r0;
        uint64_t mv0, pv0;
        left_in(t, i, mv0, pv0);
        edit_pass_single<TR>(r0, prev, i > 0 ? ONES : 0, nc, t.mh, t.ph, mv0, pv0, relax);
        left_out(t, i, mv0, pv0);
    }
}

// Entry columns of the prefix and suffix modes, query rows of CLOSE and EXTEND.
inline int query_band(int a, int n) {
    return std::min(n, (3 * a + 1) / 2);
}
inline int entry_band(int a, int n) {
    return std::min(a, (3 * n + 1) / 2);
}

// Whole table, anchored: m = max(a, n) - lev. The shorter side's vectors
// are the answer: the last column's (a < n) or the last row's.
template <bool TR>
int levenshtein(int col, int n, int a, const uint64_t* const* module, uint64_t* h0, uint64_t* h1,
                uint64_t* h2, uint64_t* h3) {
    Table t(module, col, a, n);
    if (a < n) {
        t.mh = h2;
        t.ph = h3;
        t.mvOut = h0;
        t.pvOut = h1;
        run_table<TR>(t);
        return -a;
    }
    t.mh = h0;
    t.ph = h1;
    run_table<TR>(t);
    return -n;
}

// First Lq entry columns, free end in the entry: m = a - min over prefixes.
template <bool TR>
int prefix(int col, int n, int a, const uint64_t* const* module, uint64_t* h0, uint64_t* h1) {
    Table t;
    t.rows = module;
    t.base = col;
    t.numRows = a;
    t.numCols = query_band(a, n);
    t.mh = h0;
    t.ph = h1;
    t.quirkEnd = t.numCols - 1;
    run_table<TR>(t);
    running_minimum(h0, h1, t.numCols);
    return t.numCols;
}

// Last Lq entry columns, free start in the entry, anchored end.
template <bool TR>
int suffix(int col, int n, int a, const uint64_t* const* module, uint64_t* h0, uint64_t* h1) {
    Table t;
    t.rows = module;
    t.numRows = a;
    t.numCols = query_band(a, n);
    t.base = col + n - t.numCols;
    t.mh = h0;
    t.ph = h1;
    t.top = 0;
    t.quirkEnd = t.numCols - 1;
    run_table<TR>(t);
    return -t.numCols;
}

// Whole table, free start and free end in the entry.
template <bool TR>
int factor(int col, int n, int a, const uint64_t* const* module, uint64_t* h0, uint64_t* h1) {
    Table t(module, col, a, n);
    t.mh = h0;
    t.ph = h1;
    t.top = 0;
    t.quirkEnd = n;
    run_table<TR>(t);
    running_minimum(h0, h1, n);
    return n;
}

// Whole table, free start and free end in the query: the last column's
// vectors, then the drop of its running minimum.
template <bool TR>
int cover(int col, int n, int a, const uint64_t* const* module, uint64_t* h0, uint64_t* h1, uint64_t* h2,
          uint64_t* h3) {
    Table t(module, col, a, n);
    t.mh = h2;
    t.ph = h3;
    t.left = 0;
    t.mvOut = h0;
    t.pvOut = h1;
    run_table<TR>(t);
    running_minimum(h0, h1, a);
    return a;
}

// Last Le query rows, free start in the query, anchored end.
template <bool TR>
int close_core(int col, int n, int a, const uint64_t* const* module, uint64_t* h0, uint64_t* h1, uint64_t* h2,
               uint64_t* h3) {
    Table t;
    t.numRows = entry_band(a, n);
    t.rows = module + (a - t.numRows);
    t.base = col;
    t.numCols = n;
    t.mh = h2;
    t.ph = h3;
    t.left = 0;
    t.mvOut = h0;
    t.pvOut = h1;
    run_table<TR>(t);
    return -t.numRows;
}

// First Le query rows, free end in the query.
template <bool TR>
int extend(int col, int n, int a, const uint64_t* const* module, uint64_t* h0, uint64_t* h1, uint64_t* h2,
           uint64_t* h3) {
    Table t;
    t.rows = module;
    t.base = col;
    t.numRows = entry_band(a, n);
    t.numCols = n;
    t.mh = h2;
    t.ph = h3;
    t.mvOut = h0;
    t.pvOut = h1;
    run_table<TR>(t);
    running_minimum(h0, h1, t.numRows);
    return t.numRows;
}

// The filter scan: the table continued from the given first column.
template <bool TR>
int scan(int col, int n, int a, const uint64_t* const* module, uint64_t* fcm, uint64_t* fcp, uint64_t* work0,
         uint64_t* work1) {
    Table t(module, col, a, n);
    t.mh = work0;
    t.ph = work1;
    t.mvIn = t.mvOut = fcm;
    t.pvIn = t.pvOut = fcp;
    t.quirkEnd = a == 2 ? n : 0;  // the short path of two-token queries
    run_table<TR>(t);
    return -a;
}

}  // namespace

TeraRelaxedTranspositions::TeraRelaxedTranspositions() : before_(relaxedTranspositions) {
    relaxedTranspositions = true;
}
TeraRelaxedTranspositions::~TeraRelaxedTranspositions() {
    relaxedTranspositions = before_;
}

int tableau_levenshtein(int col, int n, int a, const uint64_t* const* module, uint64_t* h0, uint64_t* h1,
                        uint64_t* h2, uint64_t* h3) {
    return levenshtein<false>(col, n, a, module, h0, h1, h2, h3);
}
int tableau_levenshtein_transpose(int col, int n, int a, const uint64_t* const* module, uint64_t* h0,
                                  uint64_t* h1, uint64_t* h2, uint64_t* h3) {
    return levenshtein<true>(col, n, a, module, h0, h1, h2, h3);
}
int tableau_prefix(int col, int n, int a, const uint64_t* const* module, uint64_t* h0, uint64_t* h1,
                   uint64_t* h2, uint64_t* h3) {
    return prefix<false>(col, n, a, module, h0, h1);
}
int tableau_prefix_transpose(int col, int n, int a, const uint64_t* const* module, uint64_t* h0, uint64_t* h1,
                             uint64_t* h2, uint64_t* h3) {
    return prefix<true>(col, n, a, module, h0, h1);
}
int tableau_suffix(int col, int n, int a, const uint64_t* const* module, uint64_t* h0, uint64_t* h1,
                   uint64_t* h2, uint64_t* h3) {
    return suffix<false>(col, n, a, module, h0, h1);
}
int tableau_suffix_transpose(int col, int n, int a, const uint64_t* const* module, uint64_t* h0, uint64_t* h1,
                             uint64_t* h2, uint64_t* h3) {
    return suffix<true>(col, n, a, module, h0, h1);
}
int tableau_factor(int col, int n, int a, const uint64_t* const* module, uint64_t* h0, uint64_t* h1,
                   uint64_t* h2, uint64_t* h3) {
    return factor<false>(col, n, a, module, h0, h1);
}
int tableau_factor_transpose(int col, int n, int a, const uint64_t* const* module, uint64_t* h0, uint64_t* h1,
                             uint64_t* h2, uint64_t* h3) {
    return factor<true>(col, n, a, module, h0, h1);
}
int tableau_cover(int col, int n, int a, const uint64_t* const* module, uint64_t* h0, uint64_t* h1,
                  uint64_t* h2, uint64_t* h3) {
    return cover<false>(col, n, a, module, h0, h1, h2, h3);
}
int tableau_cover_transpose(int col, int n, int a, const uint64_t* const* module, uint64_t* h0, uint64_t* h1,
                            uint64_t* h2, uint64_t* h3) {
    return cover<true>(col, n, a, module, h0, h1, h2, h3);
}
int tableau_close(int col, int n, int a, const uint64_t* const* module, uint64_t* h0, uint64_t* h1,
                  uint64_t* h2, uint64_t* h3) {
    return close_core<false>(col, n, a, module, h0, h1, h2, h3);
}
int tableau_close_transpose(int col, int n, int a, const uint64_t* const* module, uint64_t* h0, uint64_t* h1,
                            uint64_t* h2, uint64_t* h3) {
    return close_core<true>(col, n, a, module, h0, h1, h2, h3);
}
int tableau_extend(int col, int n, int a, const uint64_t* const* module, uint64_t* h0, uint64_t* h1,
                   uint64_t* h2, uint64_t* h3) {
    return extend<false>(col, n, a, module, h0, h1, h2, h3);
}
int tableau_extend_transpose(int col, int n, int a, const uint64_t* const* module, uint64_t* h0, uint64_t* h1,
                             uint64_t* h2, uint64_t* h3) {
    return extend<true>(col, n, a, module, h0, h1, h2, h3);
}
int tableau_front(int col, int n, int a, const uint64_t* const* module, uint64_t* h0, uint64_t* h1,
                  uint64_t* h2, uint64_t* h3) {
    return a < n ? prefix<false>(col, n, a, module, h0, h1)
                 : extend<false>(col, n, a, module, h0, h1, h2, h3);
}
int tableau_front_transpose(int col, int n, int a, const uint64_t* const* module, uint64_t* h0, uint64_t* h1,
                            uint64_t* h2, uint64_t* h3) {
    return a < n ? prefix<true>(col, n, a, module, h0, h1) : extend<true>(col, n, a, module, h0, h1, h2, h3);
}
int tableau_back(int col, int n, int a, const uint64_t* const* module, uint64_t* h0, uint64_t* h1,
                 uint64_t* h2, uint64_t* h3) {
    return a < n ? suffix<false>(col, n, a, module, h0, h1)
                 : close_core<false>(col, n, a, module, h0, h1, h2, h3);
}
int tableau_back_transpose(int col, int n, int a, const uint64_t* const* module, uint64_t* h0, uint64_t* h1,
                           uint64_t* h2, uint64_t* h3) {
    return a < n ? suffix<true>(col, n, a, module, h0, h1)
                 : close_core<true>(col, n, a, module, h0, h1, h2, h3);
}
int tableau_mid(int col, int n, int a, const uint64_t* const* module, uint64_t* h0, uint64_t* h1,
                uint64_t* h2, uint64_t* h3) {
    return a < n ? factor<false>(col, n, a, module, h0, h1) : cover<false>(col, n, a, module, h0, h1, h2, h3);
}
int tableau_mid_transpose(int col, int n, int a, const uint64_t* const* module, uint64_t* h0, uint64_t* h1,
                          uint64_t* h2, uint64_t* h3) {
    return a < n ? factor<true>(col, n, a, module, h0, h1) : cover<true>(col, n, a, module, h0, h1, h2, h3);
}

int scan_tableau(int col, int n, int a, const uint64_t* const* module, uint64_t* fcm, uint64_t* fcp,
                 uint64_t* work0, uint64_t* work1) {
    return scan<false>(col, n, a, module, fcm, fcp, work0, work1);
}
int scan_tableau_transpose(int col, int n, int a, const uint64_t* const* module, uint64_t* fcm, uint64_t* fcp,
                           uint64_t* work0, uint64_t* work1) {
    return scan<true>(col, n, a, module, fcm, fcp, work0, work1);
}
