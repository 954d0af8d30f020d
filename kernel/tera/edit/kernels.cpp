// The kernel selector, the counting kernels (POSITION, BIPOS, SEQ, BISEQ,
// BIGRAMS, SUBSET, SUPERSET, BLOCKEDIT), the wildcard kernel and the segment
// counter. The edit-distance kernels are in kernels_edit.cpp.
#include <algorithm>

#include "tera/compare/eval.h"
#include "tera/edit/kernels.h"
#include "tera/edit/kernels_impl.h"
#include "tera/text/utf8.h"

using namespace tera_kernels;

namespace {

// E(i, k) of the block.
inline uint64_t match(const uint64_t* const* module, int col, int i, int k) {
    return module[i][col + k];
}

// Agreement at the same position, or a swap of two adjacent tokens.
template <bool TR>
int position(int col, int n, int a, const uint64_t* const* module, uint64_t* h0) {
    const int len = std::min(a, n);
    for (int i = 0; i < len; i++) {
        uint64_t v = match(module, col, i, i);
        if (TR && i >= 1) v |= match(module, col, i - 1, i) & match(module, col, i, i - 1);
        h0[i] = v;
    }
    return len;
}

// The block-edit cover of the query rows by runs of the entry, or (SUPERSET)
// of the entry by runs of the query. Rows are `rows` positions of one string,
// the state runs over `width` positions of the other; at(r, s) is the match
// of row r at state position s. C (width words) holds, per state position,
// the entries where the current run may end there, A the entries that have
// credited anything. Every row credits the entries where a run goes on (g).
template <bool TR, class At>
int block_edit(int rows, int width, At at, uint64_t* out, uint64_t* c) {
    uint64_t credited = 0;
    for (int s = 0; s < width; s++) credited |= at(0, s);
    for (int s = 0; s < width; s++) c[s] = at(0, s) | ~credited;
    out[0] = credited;
    for (int r = 1; r < rows; r++) {
        auto x = [&](int s) {
            uint64_t v = at(r, s);
            if (TR && s >= 1) v |= at(r, s - 1) & at(r - 1, s);
            return v;
        };
        // Entries where the run goes on: the row continues a run ending just
        // before (or, for entries without credit yet, starts at position 0).
        uint64_t g = 0, before = ~credited;
        for (int s = 0; s < width; s++) {
            g |= x(s) & before;
            before = c[s];
        }
        // Entries in g keep the continuations only; the others skip the row,
        // let it stand for the next position, or start a run where it matches.
        before = ~credited;
        for (int s = 0; s < width; s++) {
            const uint64_t xs = x(s), old = c[s];
            c[s] = (g & xs & before) | (~g & (old | before | xs));
            before = old;
        }
        out[r] = g;
        credited |= g;
    }
    return rows;
}

template <bool TR>
int subset(int col, int n, int a, const uint64_t* const* module, uint64_t* h0, uint64_t* h2) {
    return block_edit<TR>(
        a, n, [&](int i, int k) { return match(module, col, i, k); }, h0, h2);
}

template <bool TR>
int superset(int col, int n, int a, const uint64_t* const* module, uint64_t* h0, uint64_t* h2) {
    return block_edit<TR>(
        n, a, [&](int j, int i) { return match(module, col, i, j); }, h0, h2);
}

int tableau_position(int col, int n, int a, const uint64_t* const* module, uint64_t* h0, uint64_t* h1,
                     uint64_t* h2, uint64_t* h3) {
    return position<false>(col, n, a, module, h0);
}
int tableau_position_transpose(int col, int n, int a, const uint64_t* const* module, uint64_t* h0,
                               uint64_t* h1, uint64_t* h2, uint64_t* h3) {
    return position<true>(col, n, a, module, h0);
}

// Query position i against entry positions i-1, i, i+1.
int tableau_bipos(int col, int n, int a, const uint64_t* const* module, uint64_t* h0, uint64_t* h1,
                  uint64_t* h2, uint64_t* h3) {
    const int len = std::min(a, n + 1);
    for (int i = 0; i < len; i++) {
        uint64_t v = 0;
        if (i >= 1 && i - 1 < n) v |= match(module, col, i, i - 1);
        if (i < n) v |= match(module, col, i, i);
        if (i + 1 < n) v |= match(module, col, i, i + 1);
        h0[i] = v;
    }
    return len;
}

// Longest common subsequence. Differences between neighbouring cells are 0
// or +1: h (horizontal, kept in h0 per column) and v (vertical, in registers).
// A cell with h of the row above, v of the previous column and match e takes
// h' = (h | e) & ~v and v' = (v | e) & ~h. The last row's h sum to the length.
int tableau_seq(int col, int n, int a, const uint64_t* const* module, uint64_t* h0, uint64_t* h1,
                uint64_t* h2, uint64_t* h3) {
    for (int k = 0; k < n; k++) h0[k] = 0;
    int i = 0;
    for (; i + 1 < a; i += 2) {
        const uint64_t* __restrict r0 = module[i] + col;
        const uint64_t* __restrict r1 = module[i + 1] + col;
        uint64_t v0 = 0, v1 = 0;
        for (int k = 0; k < n; k++) {
            const uint64_t h = h0[k], e0 = r0[k], e1 = r1[k];
            const uint64_t g = (h | e0) & ~v0;
            v0 = (v0 | e0) & ~h;
            h0[k] = (g | e1) & ~v1;
            v1 = (v1 | e1) & ~g;
        }
    }
    if (i < a) {
        const uint64_t* __restrict r0 = module[i] + col;
        uint64_t v0 = 0;
        for (int k = 0; k < n; k++) {
            const uint64_t h = h0[k], e0 = r0[k];
            h0[k] = (h | e0) & ~v0;
            v0 = (v0 | e0) & ~h;
        }
    }
    return n;
}

// Weighted common subsequence: a matched pair weighs 2 when the predecessors
// of both positions exist and agree, else 1; m = 1 + the best total weight.
// Differences between neighbouring cells are 0, 1 or 2, kept as two bits in
// thermometer form (A: >= 1, B: == 2), so that the maximum of three values is
// an OR and a difference of two is a few ANDs. h0[0 .. n-1] hold the A bits of
// the last row, h0[n] the constant 1, h0[n + k] the B bits of column k >= 1
// (column 0 never weighs 2).
int tableau_biseq(int col, int n, int a, const uint64_t* const* module, uint64_t* h0, uint64_t* h1,
                  uint64_t* h2, uint64_t* h3) {
    uint64_t* hA = h0;
    uint64_t* hB = h0 + n;  // hB[k] for k >= 1
    for (int k = 0; k < n; k++) hA[k] = 0;
    for (int k = 1; k < n; k++) hB[k] = 0;
    for (int i = 0; i < a; i++) {
        const uint64_t* __restrict r = module[i] + col;
        const uint64_t* __restrict up = module[i > 0 ? i - 1 : 0] + col;
        const uint64_t upMask = i > 0 ? ONES : 0;
        // Column 0: weight 1 only, h < 2.
        uint64_t vA, vB;
        {
            const uint64_t ha = hA[0], e = r[0];
            const uint64_t valA = ha | e;
            hA[0] = valA;  // left boundary 0: h' = val
            vA = valA & ~ha;
            vB = 0;
        }
        for (int k = 1; k < n; k++) {
            const uint64_t ha = hA[k], hb = hB[k], e = r[k];
            const uint64_t valA = ha | vA | e;
            const uint64_t valB = hb | vB | (e & up[k - 1] & upMask);
            hA[k] = (valA & ~vA) | (valB & ~vB);
            hB[k] = valB & ~vA;
            vA = (valA & ~ha) | (valB & ~hb);
            vB = valB & ~ha;
        }
    }
    hB[0] = ONES;  // word n: the constant 1
    return 2 * n;
}

// Greedy bigram matching: query position i takes the first entry position k
// not taken yet where it matches and follows one of its two query
// predecessors within two entry positions (the first two query positions
// also at the first two entry positions).
int tableau_bigrams(int col, int n, int a, const uint64_t* const* module, uint64_t* h0, uint64_t* h1,
                    uint64_t* h2, uint64_t* h3) {
    for (int k = 0; k < n; k++) h0[k] = 0;
    for (int i = 0; i < a; i++) {
        const uint64_t* __restrict r = module[i] + col;
        const uint64_t* __restrict p1 = module[i >= 1 ? i - 1 : 0] + col;
        const uint64_t* __restrict p2 = module[i >= 2 ? i - 2 : 0] + col;
        const uint64_t m1 = i >= 1 ? ONES : 0, m2 = i >= 2 ? ONES : 0, start = i < 2 ? ONES : 0;
        uint64_t a1 = 0, a2 = 0, b1 = 0, b2 = 0;  // E(i-1, k-1), E(i-1, k-2), E(i-2, k-1), E(i-2, k-2)
        uint64_t found = 0;
        for (int k = 0; k < n; k++) {
            const uint64_t pred = ((a1 | a2) & m1) | ((b1 | b2) & m2) | (k < 2 ? start : 0);
            const uint64_t take = r[k] & pred & ~h0[k] & ~found;
            h0[k] |= take;
            found |= take;
            a2 = a1;
            a1 = p1[k];
            b2 = b1;
            b1 = p2[k];
        }
    }
    return n;
}

int tableau_subset(int col, int n, int a, const uint64_t* const* module, uint64_t* h0, uint64_t* h1,
                   uint64_t* h2, uint64_t* h3) {
    return subset<false>(col, n, a, module, h0, h2);
}
int tableau_subset_transpose(int col, int n, int a, const uint64_t* const* module, uint64_t* h0, uint64_t* h1,
                             uint64_t* h2, uint64_t* h3) {
    return subset<true>(col, n, a, module, h0, h2);
}
int tableau_superset(int col, int n, int a, const uint64_t* const* module, uint64_t* h0, uint64_t* h1,
                     uint64_t* h2, uint64_t* h3) {
    return superset<false>(col, n, a, module, h0, h2);
}
int tableau_superset_transpose(int col, int n, int a, const uint64_t* const* module, uint64_t* h0,
                               uint64_t* h1, uint64_t* h2, uint64_t* h3) {
    return superset<true>(col, n, a, module, h0, h2);
}
int tableau_blockedit(int col, int n, int a, const uint64_t* const* module, uint64_t* h0, uint64_t* h1,
                      uint64_t* h2, uint64_t* h3) {
    return a < n ? subset<false>(col, n, a, module, h0, h2) : superset<false>(col, n, a, module, h0, h2);
}
int tableau_blockedit_transpose(int col, int n, int a, const uint64_t* const* module, uint64_t* h0,
                                uint64_t* h1, uint64_t* h2, uint64_t* h3) {
    return a < n ? subset<true>(col, n, a, module, h0, h2) : superset<true>(col, n, a, module, h0, h2);
}

// The counting kernels by mode (null for the table engine's modes and the
// modes without kernels).
struct Choice {
    EditTableau plain, transposed;
};
const Choice kCounting[] = {
    {},  // EXACT
    {},  // LEVENSHTEIN .. EXTEND: the table engine
    {},
    {},
    {},
    {},
    {},
    {},
    {tableau_position, tableau_position_transpose},
    {tableau_bipos, tableau_bipos},
    {tableau_seq, tableau_seq},
    {tableau_biseq, tableau_biseq},
    {tableau_seq, tableau_seq},  // WILDCARD
    {},                          // FRONT, BACK, MID: the table engine
    {},
    {},
    {tableau_bigrams, tableau_bigrams},
    {tableau_subset, tableau_subset_transpose},
    {tableau_superset, tableau_superset_transpose},
    {tableau_blockedit, tableau_blockedit_transpose},
    {},  // SUBWORD
    {},  // SCAN
};
static_assert(sizeof(kCounting) / sizeof(kCounting[0]) == TeraEval::NUM_MODES);

}  // namespace

int get_edit_tableau(int mode, int options, EditTableau* out) {
    // The help arrays are the mode record's.
    const TeraEval::ModeRecord* record = TeraEval::mode_record(mode);
    if (!out || !record || record->numHelp <= 0) return -1;
    const bool transposed = (options & 0x2) != 0;
    EditTableau kernel = engine_tableau(mode, transposed);
    if (!kernel) kernel = transposed ? kCounting[mode].transposed : kCounting[mode].plain;
    if (!kernel) return -1;
    *out = kernel;
    return record->numHelp;
}

int edit_tableau_mode(EditTableau kernel, int* options) {
    if (!kernel) return -1;
    for (int mode = TeraEval::LEVENSHTEIN; mode <= TeraEval::BLOCK; mode++)
        for (int o : {0, 2}) {
            EditTableau k = nullptr;
            if (get_edit_tableau(mode, o, &k) >= 0 && k == kernel) {
                if (options) *options = o;
                return mode;
            }
        }
    return -1;
}

// Greedy placement: piece 0 at its first position, every further piece at its
// first position after the previous piece's. work[w] marks, per entry, where
// the previous piece was placed.
uint64_t wildcard_tableau(int col, int len, int nmod, const uint64_t* const* pieces, uint64_t* work) {
    if (nmod <= 0 || len <= 0) return 0;
    const uint64_t* p0 = pieces[0] + col;
    uint64_t placed = 0;
    for (int w = 0; w < len; w++) {
        work[w] = p0[w] & ~placed;
        placed |= p0[w];
    }
    for (int j = 1; j < nmod; j++) {
        const uint64_t* pj = pieces[j] + col;
        uint64_t active = 0;  // entries whose previous piece lies before w
        placed = 0;
        for (int w = 0; w < len; w++) {
            const uint64_t before = work[w];
            const uint64_t hit = pj[w] & active & ~placed;
            work[w] = hit;
            placed |= hit;
            active |= before;
        }
    }
    return placed;
}

int count_segments(const char* tokenstr) {
    if (!tokenstr) return -1;
    int count = 0, state = 0;
    for (const unsigned char* s = reinterpret_cast<const unsigned char*>(tokenstr); *s; s++) {
        switch (*s) {
            case TERA_TOKEN_ALT_SEG:  // "!": the token before or the two after it
                if (state <= 0) return -1;
                state = -2;
                break;
            case TERA_TOKEN_STAR:  // "*": a free gap, no position
                if (state <= 0) return -1;
                break;
            case TERA_TOKEN_ALT_OPEN:  // an alternatives group is one position
                while (*s && *s != TERA_TOKEN_ALT_CLOSE) s++;
                if (!*s) return -1;
                [[fallthrough]];
            default:
                if (state >= 0) count++;
                state++;
                break;
        }
    }
    return count;
}
