// The comparison kernels against plain per-entry tables.
//
// A test block holds up to 64 entry strings of one length n and a query whose
// positions are token sets (a letter, an alternatives group "[..]", the
// wildcard "?" or a set that matches nothing). The rows E(i, k) are built
// from them as an edit dictionary would store them, at a word offset col
// with garbage before it, in arrays that end exactly at the block's last word
// (so that a read beyond the block is an ASan finding and a read before it
// changes the result). Help arrays start with garbage and are exactly
// num_help * max_add words long.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ace/core/tracer.h"
#include "tera/compare/eval.h"
#include "tera/edit/kernels.h"
#include "tera/edit/proc.h"

namespace {

using Set = uint64_t;  // the tokens a query position matches (tokens 0..63)
using Entry = std::vector<int>;
using Query = std::vector<Set>;

int token_of(char c) {
    if (c >= 'a' && c <= 'z') return c - 'a';
    return 26 + (c - '0');  // digits
}

// Letters and digits are tokens, "[..]" a group, "?" any token, "~" no token.
Query query_of(const std::string& s) {
    Query q;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] == '?') {
            q.push_back(~Set(0));
        } else if (s[i] == '~') {
            q.push_back(0);
        } else if (s[i] == '[') {
            Set set = 0;
            for (i++; s[i] != ']'; i++) set |= Set(1) << token_of(s[i]);
            q.push_back(set);
        } else {
            q.push_back(Set(1) << token_of(s[i]));
        }
    }
    return q;
}

Entry entry_of(const std::string& s) {
    Entry e;
    for (char c : s) e.push_back(token_of(c));
    return e;
}

bool matches(const Query& q, int i, const Entry& e, int k) {
    return (q[i] >> e[k]) & 1;
}

// Rows of a query over one block.
struct Block {
    int col = 0, n = 0;
    std::vector<Entry> entries;
    std::vector<std::vector<uint64_t>> rows;
    std::vector<const uint64_t*> module;

    Block(const Query& q, std::vector<Entry> es, int offset, std::mt19937_64& rng)
        : col(offset), n(static_cast<int>(es[0].size())), entries(std::move(es)) {
        for (size_t i = 0; i < q.size(); i++) {
            std::vector<uint64_t> row(col + n);
            for (int w = 0; w < col; w++) row[w] = rng();
            for (int k = 0; k < n; k++)
                for (size_t b = 0; b < entries.size(); b++)
                    if (matches(q, static_cast<int>(i), entries[b], k)) row[col + k] |= uint64_t(1) << b;
            rows.push_back(std::move(row));
        }
        for (auto& r : rows) module.push_back(r.data());
    }
};

int count_bit(const uint64_t* words, int count, int b) {
    int c = 0;
    for (int w = 0; w < count; w++) c += (words[w] >> b) & 1;
    return c;
}

// Per-entry values of a kernel result.
std::vector<int> values(int r, const uint64_t* h0, const uint64_t* h1, int entries) {
    std::vector<int> m(entries);
    for (int b = 0; b < entries; b++)
        m[b] = r >= 0 ? count_bit(h0, r, b) : count_bit(h0, -r, b) - count_bit(h1, -r, b);
    return m;
}

// Runs a mode's kernel on a block with garbage help arrays of the exact size.
std::vector<int> run_mode(int mode, bool transpose, const Block& block, int a, std::mt19937_64& rng) {
    EditTableau kernel = nullptr;
    const int numHelp = get_edit_tableau(mode, transpose ? 2 : 0, &kernel);
    EXPECT_GT(numHelp, 0);
    const int maxAdd = std::max(block.n, a);
    std::vector<uint64_t> help(static_cast<size_t>(numHelp) * maxAdd);
    for (auto& w : help) w = rng();
    uint64_t* h[4] = {};
    for (int j = 0; j < numHelp; j++) h[j] = help.data() + j * maxAdd;
    const int r = kernel(block.col, block.n, a, block.module.data(), h[0], h[1], h[2], h[3]);
    return values(r, h[0], h[1], static_cast<int>(block.entries.size()));
}

// ---- Plain references --------------------------------------------------------

// The edit distance table of q against e: d[i][k] = lev(q[0..i), e[0..k)).
// With transpositions a cell whose two tokens appear swapped (q_{i-1} = e_k,
// q_i = e_{k-1}, and q_{i-1} != e_{k-1}) costs nothing more than its
// diagonal; in the second query row the third condition is dropped in the
// columns below quirkEnd.
std::vector<std::vector<int>> lev_table(const Query& q, const Entry& e, bool tr, int quirkEnd = 0) {
    const int a = static_cast<int>(q.size()), n = static_cast<int>(e.size());
    std::vector<std::vector<int>> d(a + 1, std::vector<int>(n + 1));
    for (int i = 0; i <= a; i++) d[i][0] = i;
    for (int k = 0; k <= n; k++) d[0][k] = k;
    for (int i = 1; i <= a; i++)
        for (int k = 1; k <= n; k++) {
            const int qi = i - 1, ek = k - 1;
            bool free = matches(q, qi, e, ek);
            if (tr && qi >= 1 && ek >= 1 && matches(q, qi - 1, e, ek) && matches(q, qi, e, ek - 1))
                free |= !matches(q, qi - 1, e, ek - 1) || (qi == 1 && ek < quirkEnd);
            d[i][k] = std::min({d[i - 1][k - 1] + (free ? 0 : 1), d[i - 1][k] + 1, d[i][k - 1] + 1});
        }
    return d;
}

int lev(const Query& q, const Entry& e, bool tr, int quirkEnd = 0) {
    return lev_table(q, e, tr, quirkEnd).back().back();
}

Query sub(const Query& q, int from, int to) {
    return Query(q.begin() + from, q.begin() + to);
}
Entry sub(const Entry& e, int from, int to) {
    return Entry(e.begin() + from, e.begin() + to);
}

int ref_edit(int mode, bool tr, const Query& q, const Entry& e) {
    const int a = static_cast<int>(q.size()), n = static_cast<int>(e.size());
    const int lq = std::min(n, (3 * a + 1) / 2), le = std::min(a, (3 * n + 1) / 2);
    int best = INT_MAX;
    switch (mode) {
        case TeraEval::LEVENSHTEIN:
            return std::max(a, n) - lev(q, e, tr);
        case TeraEval::PREFIX:
            for (int k = 0; k <= lq; k++) best = std::min(best, lev(q, sub(e, 0, k), tr, lq - 1));
            return a - best;
        case TeraEval::SUFFIX:  // the quirk columns of the band: all but the suffix's last
            for (int k = 0; k <= lq; k++) best = std::min(best, lev(q, sub(e, n - k, n), tr, k - 1));
            return a - best;
        case TeraEval::FACTOR:  // the factors from s are the prefixes of e[s..n)
            for (int s = 0; s <= n; s++) {
                const auto d = lev_table(q, sub(e, s, n), tr, INT_MAX);
                for (int v : d.back()) best = std::min(best, v);
            }
            return a - best;
        case TeraEval::COVER:
            for (int s = 0; s <= a; s++)
                for (const auto& row : lev_table(sub(q, s, a), e, tr)) best = std::min(best, row.back());
            return n - best;
        case TeraEval::CLOSE:
            for (int k = 0; k <= le; k++) best = std::min(best, lev(sub(q, a - k, a), e, tr));
            return n - best;
        case TeraEval::EXTEND:
            for (int k = 0; k <= le; k++) best = std::min(best, lev(sub(q, 0, k), e, tr));
            return n - best;
        case TeraEval::FRONT:
            return ref_edit(a < n ? TeraEval::PREFIX : TeraEval::EXTEND, tr, q, e);
        case TeraEval::BACK:
            return ref_edit(a < n ? TeraEval::SUFFIX : TeraEval::CLOSE, tr, q, e);
        case TeraEval::MID:
            return ref_edit(a < n ? TeraEval::FACTOR : TeraEval::COVER, tr, q, e);
    }
    ADD_FAILURE() << "no reference for mode " << mode;
    return -1;
}

// The block-edit cover, per entry, with plain booleans: rows of one string,
// state positions of the other, at(r, s) their match.
template <class At>
int ref_block_edit(int rows, int width, bool tr, At at) {
    if (rows == 0) return 0;
    bool credited = false;
    for (int s = 0; s < width; s++) credited |= at(0, s);
    std::vector<bool> c(width);
    for (int s = 0; s < width; s++) c[s] = at(0, s) || !credited;
    int count = credited;
    for (int r = 1; r < rows; r++) {
        std::vector<bool> x(width), next(width);
        for (int s = 0; s < width; s++) x[s] = at(r, s) || (tr && s >= 1 && at(r, s - 1) && at(r - 1, s));
        bool g = false;
        for (int s = 0; s < width; s++) g |= x[s] && (s == 0 ? !credited : c[s - 1]);
        for (int s = 0; s < width; s++) {
            const bool before = s == 0 ? !credited : c[s - 1];
            next[s] = g ? x[s] && before : c[s] || before || x[s];
        }
        c = next;
        count += g;
        credited |= g;
    }
    return count;
}

int ref_count(int mode, bool tr, const Query& q, const Entry& e) {
    const int a = static_cast<int>(q.size()), n = static_cast<int>(e.size());
    auto at = [&](int i, int k) { return i >= 0 && k >= 0 && i < a && k < n && matches(q, i, e, k); };
    int m = 0;
    switch (mode) {
        case TeraEval::POSITION:
            for (int i = 0; i < std::min(a, n); i++)
                m += at(i, i) || (tr && i >= 1 && at(i - 1, i) && at(i, i - 1));
            return m;
        case TeraEval::BIPOS:
            for (int i = 0; i < a; i++) m += at(i, i - 1) || at(i, i) || at(i, i + 1);
            return m;
        case TeraEval::SEQ:
        case TeraEval::WILDCARD: {
            std::vector<std::vector<int>> l(a + 1, std::vector<int>(n + 1, 0));
            for (int i = 1; i <= a; i++)
                for (int k = 1; k <= n; k++)
                    l[i][k] =
                        std::max({l[i - 1][k], l[i][k - 1], l[i - 1][k - 1] + (at(i - 1, k - 1) ? 1 : 0)});
            return l[a][n];
        }
        case TeraEval::BISEQ: {
            std::vector<std::vector<int>> w(a + 1, std::vector<int>(n + 1, 0));
            for (int i = 1; i <= a; i++)
                for (int k = 1; k <= n; k++) {
                    const int weight = at(i - 1, k - 1) ? (at(i - 2, k - 2) ? 2 : 1) : 0;
                    w[i][k] = std::max({w[i - 1][k], w[i][k - 1], w[i - 1][k - 1] + weight});
                }
            return 1 + w[a][n];
        }
        case TeraEval::BIGRAMS: {
            std::vector<bool> taken(n);
            for (int i = 0; i < a; i++)
                for (int k = 0; k < n; k++) {
                    if (taken[k] || !at(i, k)) continue;
                    bool eligible = false;
                    for (int di = 1; di <= 2; di++)
                        for (int dk = 1; dk <= 2; dk++)
                            eligible |= (i - di < 0 && k - dk < 0) || at(i - di, k - dk);
                    if (eligible) {
                        taken[k] = true;
                        break;
                    }
                }
            return static_cast<int>(std::count(taken.begin(), taken.end(), true));
        }
        case TeraEval::SUBSET:
            return ref_block_edit(a, n, tr, at);
        case TeraEval::SUPERSET:
            return ref_block_edit(n, a, tr, [&](int j, int i) { return at(i, j); });
        case TeraEval::BLOCK:
            return ref_count(a < n ? TeraEval::SUBSET : TeraEval::SUPERSET, tr, q, e);
    }
    ADD_FAILURE() << "no reference for mode " << mode;
    return -1;
}

int reference(int mode, bool tr, const Query& q, const Entry& e) {
    switch (mode) {
        case TeraEval::LEVENSHTEIN:
        case TeraEval::PREFIX:
        case TeraEval::SUFFIX:
        case TeraEval::FACTOR:
        case TeraEval::COVER:
        case TeraEval::CLOSE:
        case TeraEval::EXTEND:
        case TeraEval::FRONT:
        case TeraEval::BACK:
        case TeraEval::MID:
            return ref_edit(mode, tr, q, e);
        default:
            return ref_count(mode, tr, q, e);
    }
}

// ---- Random blocks -----------------------------------------------------------

Entry random_entry(std::mt19937_64& rng, int n, int alphabet) {
    Entry e(n);
    for (int& t : e) t = static_cast<int>(rng() % alphabet);
    return e;
}

// Mostly single tokens; now and then a group, the wildcard or an unknown token.
Query random_query(std::mt19937_64& rng, int a, int alphabet, bool sets) {
    Query q(a);
    for (Set& s : q) {
        const int kind = sets ? static_cast<int>(rng() % 10) : 9;
        if (kind == 0)
            s = ~Set(0);
        else if (kind == 1)
            s = 0;
        else if (kind <= 3)
            s = rng() & ((Set(1) << alphabet) - 1);
        else
            s = Set(1) << (rng() % alphabet);
    }
    return q;
}

std::vector<Entry> random_entries(std::mt19937_64& rng, int count, int n, int alphabet) {
    std::vector<Entry> es;
    for (int b = 0; b < count; b++) es.push_back(random_entry(rng, n, alphabet));
    return es;
}

// The modes with dictionary kernels, from the mode records.
std::vector<int> kernel_modes() {
    std::vector<int> modes;
    for (int mode = 0; mode < TeraEval::NUM_MODES; mode++)
        if (TeraEval::mode_record(mode)->numHelp > 0) modes.push_back(mode);
    return modes;
}
const std::vector<int> ALL_MODES = kernel_modes();

// Every mode, plain and transposed, on random blocks: every entry's value
// equals its reference.
TEST(TeraKernels, EveryModeMatchesItsReference) {
    std::mt19937_64 rng(20240611);
    for (int mode : ALL_MODES) {
        for (int tr = 0; tr <= 1; tr++) {
            int failures = 0;
            for (int round = 0; round < 60 && failures < 3; round++) {
                const int alphabet = 2 + static_cast<int>(rng() % 3);
                const int n = 1 + static_cast<int>(rng() % 11);
                const int a = 1 + static_cast<int>(rng() % 11);
                const Query q = random_query(rng, a, alphabet, round % 2 == 1);
                const int count = round % 3 == 0 ? 64 : 1 + static_cast<int>(rng() % 64);
                Block block(q, random_entries(rng, count, n, alphabet), static_cast<int>(rng() % 3), rng);
                const std::vector<int> got = run_mode(mode, tr, block, a, rng);
                for (int b = 0; b < count; b++) {
                    const int want = reference(mode, tr, q, block.entries[b]);
                    if (got[b] != want && ++failures <= 3)
                        ADD_FAILURE()
                            << "mode " << mode << (tr ? " transposed" : "") << " a=" << a << " n=" << n
                            << " entry " << b << ": got " << got[b] << ", want " << want;
                }
            }
        }
    }
}

// ---- Vectorised paths -----------------------------------------------------------

// The result words of every block of one multi-block call: r, then h0 (and h1
// for r < 0) up to |r| words, per block.
std::vector<std::vector<uint64_t>> run_blocks(int path, int mode, int options,
                                              const std::vector<const uint64_t*>& rows, int col, int stride,
                                              int count, int n, int a, std::mt19937_64& rng) {
    const int helpLen = std::max(n, a) + 1;
    const int helpStride = 4 * helpLen;
    // Garbage in the help arrays, which end exactly at the last block's.
    std::vector<uint64_t> help((size_t)count * helpStride);
    for (uint64_t& w : help) w = rng();
    std::vector<unsigned char> scratch(edit_tableau_blocks_scratch(n, a));
    const int r = edit_tableau_blocks(path, mode, options, col, stride, count, n, a, rows.data(), help.data(),
                                      helpStride, helpLen, scratch.data());
    std::vector<std::vector<uint64_t>> out(count);
    if (r == TERA_BLOCKS_FAILED) return {};
    const int len = r >= 0 ? r : -r;
    for (int j = 0; j < count; j++) {
        const uint64_t* h = help.data() + (size_t)j * helpStride;
        out[j].push_back(static_cast<uint64_t>(r));
        out[j].insert(out[j].end(), h, h + len);
        if (r < 0) out[j].insert(out[j].end(), h + helpLen, h + helpLen + len);
    }
    return out;
}

// The counters of the blocks of one multi-block call counted in the kernel
// (edit_tableau_blocks_count on path) and, from the result words of want, by
// the counter's own column counts: equal plane by plane.
void expect_counts(int path, int mode, int options, const std::vector<const uint64_t*>& rows, int col,
                   int stride, int count, int n, int a, int levels,
                   const std::vector<std::vector<uint64_t>>& want) {
    TeraProc ref(levels, count * 64), got(levels, count * 64);
    ASSERT_EQ(ref.fill(-1), 0);
    ASSERT_EQ(got.fill(-1), 0);
    for (int j = 0; j < count; j++) {
        const int r = static_cast<int>(want[j][0]);
        const uint64_t* h0 = want[j].data() + 1;
        if (r >= 0)
            ref.count_column(j, r, h0);
        else
            ref.count_column_diff(j, -r, h0, h0 - r, 0);
    }
    const int maxPlanes = ref.num_levels();
    std::vector<uint64_t> planes((size_t)maxPlanes * count);
    std::vector<unsigned char> scratch(edit_tableau_blocks_scratch(n, a));
    const int width = edit_tableau_blocks_count(path, mode, options, col, stride, count, n, a, rows.data(),
                                                planes.data(), maxPlanes, scratch.data());
    ASSERT_NE(width, TERA_BLOCKS_FAILED) << tera_kernel_path_name(path) << " mode " << mode;
    got.set_columns(0, count, planes.data(), std::min(width, maxPlanes));
    for (int k = 0; k < maxPlanes; k++)
        for (int j = 0; j < count; j++)
            EXPECT_EQ(got.plane(k)[j], ref.plane(k)[j])
                << tera_kernel_path_name(path) << " mode " << mode << " options " << options << " n=" << n
                << " a=" << a << " count=" << count << " levels " << levels << " block " << j << " plane "
                << k;
}

// Every path of the processor against the portable one on random tables of
// every mode, plain and transposed, strict and lenient swaps, for every lane
// count and for blocks side by side or apart; the portable path against the
// single-block kernel; the counts of every path against the counter's.
TEST(TeraKernels, EveryPathEqualsThePortablePath) {
    std::mt19937_64 rng(20261215);
    std::vector<int> paths;
    for (int path = TERA_PATH_PORTABLE; path <= TERA_PATH_AVX512; path++)
        if (tera_kernel_path_available(path)) paths.push_back(path);
    ASSERT_FALSE(paths.empty());
    ASSERT_EQ(paths[0], TERA_PATH_PORTABLE);
    for (int path : paths) std::printf("kernel path available: %s\n", tera_kernel_path_name(path));
    for (int mode : ALL_MODES) {
        for (int options : {0, 2}) {
            for (int lenient = 0; lenient <= 1; lenient++) {
                for (int round = 0; round < 12; round++) {
                    const int n = 1 + static_cast<int>(rng() % 14);
                    const int a = 1 + static_cast<int>(rng() % 14);
                    const int count = 1 + static_cast<int>(rng() % 19);
                    const int stride = n + (round % 3 == 0 ? static_cast<int>(rng() % 3) : 0);
                    const int col = static_cast<int>(rng() % 4);
                    const int rowLen = col + (count - 1) * stride + n;
                    // Sparse, dense and mixed rows.
                    std::vector<uint64_t> words((size_t)a * rowLen);
                    for (uint64_t& w : words) {
                        const int kind = static_cast<int>(rng() % 3);
                        w = kind == 0 ? rng() & rng() & rng() : kind == 1 ? rng() | rng() : rng();
                    }
                    // Odd rounds repeat rows, as a query that has a token twice
                    // (the vectorised paths gather such a row once).
                    std::vector<const uint64_t*> rows(a);
                    for (int i = 0; i < a; i++)
                        rows[i] = round % 2 == 1 && i > 0 && rng() % 2 == 0
                                      ? rows[rng() % i]
                                      : words.data() + (size_t)i * rowLen;
                    std::unique_ptr<TeraRelaxedTranspositions> relax;
                    if (lenient) relax = std::make_unique<TeraRelaxedTranspositions>();
                    const auto want =
                        run_blocks(TERA_PATH_PORTABLE, mode, options, rows, col, stride, count, n, a, rng);
                    ASSERT_EQ(want.size(), (size_t)count) << "mode " << mode;
                    // The portable path is the single kernel block by block.
                    EditTableau kernel = nullptr;
                    ASSERT_GT(get_edit_tableau(mode, options, &kernel), 0);
                    for (int j = 0; j < count; j++) {
                        const auto one = run_blocks(TERA_PATH_PORTABLE, mode, options, rows, col + j * stride,
                                                    stride, 1, n, a, rng);
                        ASSERT_EQ(one.size(), 1u);
                        EXPECT_EQ(one[0], want[j]) << "mode " << mode << " block " << j;
                    }
                    // Few levels drop the top digits of the counts.
                    const int levels = round % 4 == 0 ? 3 : 12;
                    for (int path : paths)
                        expect_counts(path, mode, options, rows, col, stride, count, n, a, levels, want);
                    for (size_t p = 1; p < paths.size(); p++) {
                        const auto got =
                            run_blocks(paths[p], mode, options, rows, col, stride, count, n, a, rng);
                        ASSERT_EQ(got.size(), want.size()) << tera_kernel_path_name(paths[p]);
                        for (int j = 0; j < count; j++)
                            EXPECT_EQ(got[j], want[j])
                                << tera_kernel_path_name(paths[p]) << " mode " << mode << " options "
                                << options << " lenient " << lenient << " n=" << n << " a=" << a
                                << " count=" << count << " block " << j;
                    }
                }
            }
        }
    }
}

// The distance bound over interleaved blocks on every path against the
// match values of the portable counting kernel over the same blocks laid out
// side by side: an entry is marked exactly when max(a, n) - m <= the bound;
// every bound, plain and transposed, strict and lenient swaps, one to three
// groups of lanes (the last one partly used), and bad arguments refused. The
// bound computes only the diagonals that can reach the last cell within it,
// so the table adds the shapes at their edges: one-token entries and queries,
// lengths as far apart as the bound allows, and entries around 64 tokens.
TEST(TeraKernels, DistanceBoundEqualsTheCounts) {
    std::mt19937_64 rng(20261216);
    std::vector<int> paths;
    for (int path = TERA_PATH_PORTABLE; path <= TERA_PATH_AVX512; path++)
        if (tera_kernel_path_available(path)) paths.push_back(path);
    constexpr int L = TERA_WITHIN_LANES;
    // One shape: n entry tokens, a query positions, count blocks from word col
    // on; rows of density 2 or 1 (so that many entries lie within small
    // bounds), 0 (so that few do) or 3 (so sparse that the band empties part
    // way down the table in most groups; the last block's last entry matches
    // the query on the diagonal, so that its group's band never empties
    // while the others' do). With repeats, some query positions take the row
    // of an earlier one, as a query's repeated token does: the row right
    // above (a doubled token) or one a few positions back, inside the band.
    auto check = [&](int options, int lenient, int n, int a, int count, int col, int density,
                     bool repeats = false) {
        const int groups = (count + L - 1) / L;
        const size_t plainLen = (size_t)groups * L * n, mixedLen = col + plainLen;
        std::vector<uint64_t> plain((size_t)a * plainLen), mixed((size_t)a * mixedLen);
        for (uint64_t& w : plain)
            w = density == 2   ? rng() | rng() | rng()
                : density == 1 ? rng() | rng()
                : density == 0 ? rng() & rng()
                               : rng() & rng() & rng() & rng() & rng();
        if (density == 3)
            for (int i = 0; i < a && i < n; i++)
                plain[i * plainLen + (size_t)(count - 1) * n + i] |= uint64_t(1) << 63;
        std::vector<const uint64_t*> side(a), lanes(a);
        for (int i = 0; i < a; i++) {
            const int from = !repeats ? i : i % 4 == 1 ? i - 1 : i % 7 == 5 ? i - 3 : i;
            if (from < i) {
                side[i] = side[from];
                lanes[i] = lanes[from];
                continue;
            }
            side[i] = plain.data() + i * plainLen;
            lanes[i] = mixed.data() + i * mixedLen;
            for (int j = 0; j < groups * L; j++)
                for (int k = 0; k < n; k++)
                    mixed[i * mixedLen + col + (size_t)(j / L) * L * n + (size_t)k * L + j % L] =
                        plain[i * plainLen + (size_t)j * n + k];
        }
        const auto want =
            run_blocks(TERA_PATH_PORTABLE, TeraEval::LEVENSHTEIN, options, side, 0, n, count, n, a, rng);
        ASSERT_EQ(want.size(), (size_t)count);
        // The table value of every entry, from its match count.
        std::vector<int> value((size_t)count * 64);
        for (int j = 0; j < count; j++) {
            const int r = static_cast<int>(want[j][0]);
            const int len = r < 0 ? -r : r;
            for (int b = 0; b < 64; b++) {
                int m = 0;
                for (int w = 0; w < len; w++) {
                    m += (want[j][1 + w] >> b) & 1;
                    if (r < 0) m -= (want[j][1 + len + w] >> b) & 1;
                }
                value[(size_t)j * 64 + b] = std::max(a, n) - std::max(m, 0);
            }
        }
        for (int bound = 0; bound <= TERA_WITHIN_MAX; bound++) {
            for (int path : paths) {
                uint64_t marks[3 * L];
                ASSERT_EQ(edit_tableau_blocks_within(path, TeraEval::LEVENSHTEIN, options, col, count, n, a,
                                                     lanes.data(), bound, marks),
                          0);
                for (int j = 0; j < count; j++) {
                    uint64_t expect = 0;
                    for (int b = 0; b < 64; b++)
                        if (value[(size_t)j * 64 + b] <= bound) expect |= uint64_t(1) << b;
                    EXPECT_EQ(marks[j], expect)
                        << tera_kernel_path_name(path) << " options " << options << " lenient " << lenient
                        << " n=" << n << " a=" << a << " bound " << bound << " block " << j;
                }
            }
        }
        // Every level of one pass at a wider bound marks what a pass at that
        // level's own bound marks.
        const int delta = n > a ? n - a : a - n;
        for (int maxDist = 0; maxDist <= TERA_WITHIN_MAX; maxDist++) {
            for (int path : paths) {
                std::vector<uint64_t> levels((size_t)(TERA_WITHIN_MAX + 1) * (count + 1), ~uint64_t(0));
                const int got = edit_tableau_blocks_within_levels(path, TeraEval::LEVENSHTEIN, options, col,
                                                                  count, n, a, lanes.data(), maxDist,
                                                                  levels.data(), (size_t)count + 1);
                ASSERT_EQ(got, std::max(0, maxDist - delta + 1)) << tera_kernel_path_name(path);
                for (int e = 0; e < got; e++) {
                    for (int j = 0; j < count; j++) {
                        uint64_t expect = 0;
                        for (int b = 0; b < 64; b++)
                            if (value[(size_t)j * 64 + b] <= delta + e) expect |= uint64_t(1) << b;
                        EXPECT_EQ(levels[(size_t)e * (count + 1) + j], expect)
                            << tera_kernel_path_name(path) << " options " << options << " n=" << n
                            << " a=" << a << " levels to " << maxDist << " level " << e << " block " << j;
                    }
                    // The stride's spare word stays untouched.
                    EXPECT_EQ(levels[(size_t)e * (count + 1) + count], ~uint64_t(0));
                }
            }
        }
    };
    // Entry and query lengths at the band's edges: short ones whose band
    // is cut by both ends of the table, lengths as far apart as a bound
    // with the band in registers allows and as a larger one allows, street
    // values' lengths (every difference a bound of 5 to 7 keeps in
    // registers), and entries around 64 tokens.
    const int shapes[][2] = {{1, 1},   {1, 2},   {2, 1},   {1, 5},   {5, 1},   {2, 4},   {4, 2},
                             {3, 6},   {6, 3},   {1, 8},   {8, 1},   {2, 9},   {9, 2},   {7, 14},
                             {14, 7},  {20, 20}, {19, 24}, {24, 19}, {15, 21}, {21, 15}, {63, 63},
                             {64, 64}, {65, 65}, {64, 60}, {60, 64}, {64, 57}, {57, 64}};
    for (int options : {0, 2}) {
        for (int lenient = 0; lenient <= 1; lenient++) {
            std::unique_ptr<TeraRelaxedTranspositions> relax;
            if (lenient) relax = std::make_unique<TeraRelaxedTranspositions>();
            for (int round = 0; round < 60; round++) {
                const int n = 1 + static_cast<int>(rng() % 14);
                const int a = std::max(1, n + static_cast<int>(rng() % 9) - 4);
                const int count = 1 + static_cast<int>(rng() % (3 * L));
                const int col = static_cast<int>(rng() % 3);
                check(options, lenient, n, a, count, col, round % 2 ? 1 : 2);
            }
            for (const auto& shape : shapes)
                for (int density : {0, 1}) check(options, lenient, shape[0], shape[1], L + 3, 1, density);
            // Repeated query tokens, street-like shapes among them: three
            // groups, so that every group but the last asks for the next
            // one's lines while it is computed.
            for (const auto& shape :
                 {std::array<int, 2>{3, 6}, {9, 2}, {14, 7}, {20, 20}, {19, 24}, {24, 19}})
                for (int density : {1, 3})
                    check(options, lenient, shape[0], shape[1], 2 * L + 5, 2, density, true);
            // Sparse rows: bands that empty part way down, street-like
            // shapes and entries around 64 tokens.
            for (const auto& shape : {std::array<int, 2>{8, 8}, {15, 21}, {21, 15}, {20, 20}, {64, 60}})
                check(options, lenient, shape[0], shape[1], 3 * L, 0, 3);
        }
    }
    uint64_t row[16] = {};
    const uint64_t* rows[1] = {row};
    uint64_t marks[L];
    EXPECT_EQ(edit_tableau_blocks_within(0, TeraEval::LEVENSHTEIN, 0, 0, 1, 2, 1, rows, 2, marks), 0);
    EXPECT_EQ(marks[0], ~uint64_t(0));  // one edit away at most
    EXPECT_EQ(edit_tableau_blocks_within(0, TeraEval::PREFIX, 0, 0, 1, 2, 1, rows, 2, marks),
              TERA_BLOCKS_FAILED);
    EXPECT_EQ(
        edit_tableau_blocks_within(0, TeraEval::LEVENSHTEIN, 0, 0, 1, 2, 1, rows, TERA_WITHIN_MAX + 1, marks),
        TERA_BLOCKS_FAILED);
    EXPECT_EQ(edit_tableau_blocks_within(0, TeraEval::LEVENSHTEIN, 0, 0, 0, 2, 1, rows, 2, marks),
              TERA_BLOCKS_FAILED);
    EXPECT_EQ(edit_tableau_blocks_within(0, TeraEval::LEVENSHTEIN, 0, 0, 1, 2, 1, rows, 2, nullptr),
              TERA_BLOCKS_FAILED);
    EXPECT_EQ(edit_tableau_blocks_within(TERA_PATH_AVX512 + 1, TeraEval::LEVENSHTEIN, 0, 0, 1, 2, 1, rows, 2,
                                         marks),
              TERA_BLOCKS_FAILED);
    EXPECT_EQ(edit_tableau_blocks_within_levels(0, TeraEval::LEVENSHTEIN, 0, 0, 1, 2, 1, rows, 2, marks, 1),
              2);
    EXPECT_EQ(marks[0], 0u);            // level 0: one edit
    EXPECT_EQ(marks[1], ~uint64_t(0));  // level 1: two edits
    EXPECT_EQ(edit_tableau_blocks_within_levels(0, TeraEval::LEVENSHTEIN, 0, 0, 1, 9, 1, rows, 2, marks, 1),
              0);
    EXPECT_EQ(edit_tableau_blocks_within_levels(0, TeraEval::LEVENSHTEIN, 0, 0, 2, 2, 1, rows, 2, marks, 1),
              TERA_BLOCKS_FAILED);  // a stride below the blocks
    EXPECT_EQ(edit_tableau_blocks_within_levels(0, TeraEval::PREFIX, 0, 0, 1, 2, 1, rows, 2, marks, 1),
              TERA_BLOCKS_FAILED);
    EXPECT_EQ(edit_tableau_blocks_within_levels(0, TeraEval::LEVENSHTEIN, 0, 0, 1, 2, 1, rows,
                                                TERA_WITHIN_MAX + 1, marks, 1),
              TERA_BLOCKS_FAILED);
}

TEST(TeraKernels, PathSelection) {
    EXPECT_TRUE(tera_kernel_path_available(TERA_PATH_PORTABLE));
    EXPECT_FALSE(tera_kernel_path_available(-1));
    EXPECT_FALSE(tera_kernel_path_available(TERA_PATH_AVX512 + 1));
    EXPECT_TRUE(tera_kernel_path_available(tera_kernel_path()));
    AceTracer::set("KERNELS_PORTABLE", 1);
    EXPECT_EQ(tera_kernel_path(), TERA_PATH_PORTABLE);
    AceTracer::set("KERNELS_PORTABLE", 0);
    EXPECT_STREQ(tera_kernel_path_name(TERA_PATH_PORTABLE), "portable");
    EXPECT_STREQ(tera_kernel_path_name(7), "unknown");
    // Bad arguments and paths the processor lacks fail.
    uint64_t row[4] = {};
    const uint64_t* rows[1] = {row};
    uint64_t help[32];
    EXPECT_EQ(edit_tableau_blocks(0, TeraEval::LEVENSHTEIN, 0, 0, 2, 0, 2, 1, rows, help, 16, 4, nullptr),
              TERA_BLOCKS_FAILED);
    EXPECT_EQ(edit_tableau_blocks(0, TeraEval::LEVENSHTEIN, 0, 0, 2, 1, 2, 1, rows, help, 16, 1, nullptr),
              TERA_BLOCKS_FAILED);
    EXPECT_EQ(edit_tableau_blocks(0, 0, 0, 0, 2, 1, 2, 1, rows, help, 16, 4, nullptr), TERA_BLOCKS_FAILED);
    // The counting form needs its scratch memory and planes.
    EXPECT_EQ(edit_tableau_blocks_count(0, TeraEval::LEVENSHTEIN, 0, 0, 2, 1, 2, 1, rows, help, 3, nullptr),
              TERA_BLOCKS_FAILED);
    std::vector<unsigned char> scratch(edit_tableau_blocks_scratch(2, 1));
    EXPECT_EQ(edit_tableau_blocks_count(0, TeraEval::LEVENSHTEIN, 0, 0, 2, 1, 2, 1, rows, nullptr, 3,
                                        scratch.data()),
              TERA_BLOCKS_FAILED);
    EXPECT_EQ(
        edit_tableau_blocks_count(0, TeraEval::LEVENSHTEIN, 0, 0, 2, 1, 2, 1, rows, help, 3, scratch.data()),
        1);
    if (!tera_kernel_path_available(TERA_PATH_AVX512)) {
        EXPECT_EQ(edit_tableau_blocks(TERA_PATH_AVX512, TeraEval::LEVENSHTEIN, 0, 0, 2, 1, 2, 1, rows, help,
                                      16, 4, nullptr),
                  TERA_BLOCKS_FAILED);
    }
    EditTableau kernel = nullptr;
    get_edit_tableau(TeraEval::PREFIX, 2, &kernel);
    EXPECT_EQ(edit_tableau_mode(kernel, nullptr), TeraEval::PREFIX);
    int options = -1;
    get_edit_tableau(TeraEval::MID, 0, &kernel);
    EXPECT_EQ(edit_tableau_mode(kernel, &options), TeraEval::MID);
    EXPECT_EQ(options, 0);
    EXPECT_EQ(edit_tableau_mode(nullptr, &options), -1);
}

// The named cases: entry 0 of the block is the given entry, the other entries
// of its length are random and checked against the reference as well.
TEST(TeraKernels, NamedCases) {
    struct Case {
        int mode;
        bool transpose;
        const char* query;
        const char* entry;
        int m;
    };
    const Case cases[] = {
        // LEVENSHTEIN: m = max(a, n) - distance.
        {TeraEval::LEVENSHTEIN, false, "ab", "ba", 0},
        {TeraEval::LEVENSHTEIN, true, "ab", "ba", 1},
        {TeraEval::LEVENSHTEIN, false, "abc", "bca", 1},
        {TeraEval::LEVENSHTEIN, true, "abc", "bca", 1},
        {TeraEval::LEVENSHTEIN, false, "abcdef", "abdcef", 4},
        {TeraEval::LEVENSHTEIN, true, "abcdef", "abdcef", 5},
        // The band of the prefix modes: 'xxxabcd' is longer than 6 tokens.
        {TeraEval::PREFIX, false, "abcd", "xxxabcd", 0},
        {TeraEval::PREFIX, false, "abcd", "xxabcd", 2},
        {TeraEval::SUFFIX, false, "abcd", "abcdxxx", 0},
        {TeraEval::SUFFIX, false, "abcd", "abcdxx", 2},
        // CLOSE and EXTEND mirror each other.
        {TeraEval::CLOSE, false, "abcdxxx", "abcd", 0},
        {TeraEval::CLOSE, false, "xxxabcd", "abcd", 4},
        {TeraEval::EXTEND, false, "abcdxxx", "abcd", 4},
        {TeraEval::EXTEND, false, "xxxabcd", "abcd", 0},
        // No band for FACTOR and COVER.
        {TeraEval::FACTOR, false, "ab", "xxxxxxxabxxx", 2},
        {TeraEval::COVER, false, "xxxxxxxabxxx", "ab", 2},
        // Equal lengths take the second mode (EXTEND, CLOSE, COVER, SUPERSET).
        {TeraEval::FRONT, false, "abx", "yab", 2},
        {TeraEval::BACK, false, "xab", "aby", 2},
        {TeraEval::MID, false, "xaby", "abzz", 2},
        {TeraEval::BLOCK, false, "cab", "abc", 2},
        // One-token entries.
        {TeraEval::PREFIX, false, "ab", "a", 1},
        {TeraEval::SUFFIX, false, "ab", "b", 1},
        {TeraEval::FACTOR, false, "abc", "b", 1},
        {TeraEval::FACTOR, false, "abc", "d", 0},
        {TeraEval::LEVENSHTEIN, false, "ab", "b", 1},
        // The second row of the prefix modes drops the third factor of the
        // transposition term: distance 1 here, where the full term gives 2.
        {TeraEval::PREFIX, true, "[12][01][01]?", "122", 3},
        // ... but keeps it in the last computed column of PREFIX and SUFFIX.
        {TeraEval::PREFIX, true, "[ab]a", "ab", 1},
        {TeraEval::SUFFIX, true, "[ab]a", "ab", 1},
        {TeraEval::FACTOR, true, "[ab]a", "ab", 2},
        {TeraEval::LEVENSHTEIN, true, "[ab]a", "ab", 1},
        // Equal strings.
        {TeraEval::SEQ, false, "abcab", "abcab", 5},
        {TeraEval::BISEQ, false, "abcab", "abcab", 10},
        {TeraEval::SUBSET, false, "abcab", "abcab", 5},
        {TeraEval::SUPERSET, false, "abcab", "abcab", 5},
        {TeraEval::BIGRAMS, false, "abcab", "abcab", 5},
        {TeraEval::BIPOS, false, "abcab", "abcab", 5},
        {TeraEval::POSITION, false, "abcab", "abcab", 5},
        {TeraEval::COVER, false, "abcab", "abcab", 5},
        // BISEQ without a common token still gives 1.
        {TeraEval::BISEQ, false, "abc", "xyz", 1},
        {TeraEval::BISEQ, false, "abxcd", "abcd", 7},  // runs ab, cd: 3 + 3, plus 1
        {TeraEval::BIGRAMS, false, "abc", "acb", 3},
        {TeraEval::BIGRAMS, false, "abc", "xxc", 0},
        {TeraEval::SUBSET, false, "abc", "cba", 1},
        {TeraEval::SUBSET, false, "abc", "bca", 2},
        {TeraEval::SUBSET, false, "abc", "cab", 2},
        {TeraEval::SUBSET, false, "abc", "abc", 3},
        {TeraEval::POSITION, true, "abcd", "bacd", 3},
        {TeraEval::SEQ, false, "a?c", "xbc", 2},
    };
    std::mt19937_64 rng(7);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.query) + " / " + c.entry + " mode " + std::to_string(c.mode));
        const Query q = query_of(c.query);
        std::vector<Entry> es = random_entries(rng, 64, static_cast<int>(std::string(c.entry).size()), 3);
        es[0] = entry_of(c.entry);
        Block block(q, es, 1, rng);
        const std::vector<int> got = run_mode(c.mode, c.transpose, block, static_cast<int>(q.size()), rng);
        EXPECT_EQ(got[0], c.m);
        for (int b = 0; b < 64; b++)
            EXPECT_EQ(got[b], reference(c.mode, c.transpose, q, es[b])) << "entry " << b;
    }
}

TEST(TeraKernels, Selector) {
    EditTableau k = nullptr, t = nullptr;
    for (int mode : {0, 20, 21, -1, 22, 1000}) {
        EXPECT_EQ(get_edit_tableau(mode, 0, &k), -1) << mode;
        EXPECT_EQ(k, nullptr);
    }
    EXPECT_EQ(get_edit_tableau(TeraEval::LEVENSHTEIN, 0, nullptr), -1);
    EXPECT_EQ(get_edit_tableau(TeraEval::SEQ, 0, &k), 1);
    EXPECT_EQ(get_edit_tableau(TeraEval::WILDCARD, 0, &t), 1);
    EXPECT_EQ(k, t);
    for (int mode :
         {TeraEval::BIPOS, TeraEval::SEQ, TeraEval::BISEQ, TeraEval::WILDCARD, TeraEval::BIGRAMS}) {
        EXPECT_EQ(get_edit_tableau(mode, 0, &k), get_edit_tableau(mode, 2, &t));
        EXPECT_EQ(k, t) << mode;
    }
    // Every mode record with help arrays names a kernel pair, the others none.
    for (int mode = 0; mode < TeraEval::NUM_MODES; mode++) {
        const TeraEval::ModeRecord* record = TeraEval::mode_record(mode);
        ASSERT_NE(record, nullptr);
        const int want = record->numHelp > 0 ? record->numHelp : -1;
        EXPECT_EQ(get_edit_tableau(mode, 0, &k), want) << mode;
        EXPECT_EQ(get_edit_tableau(mode, 2, &t), want) << mode;
        if (want < 0) continue;
        int options = -1;
        EXPECT_EQ(edit_tableau_mode(t, &options), mode == TeraEval::WILDCARD ? TeraEval::SEQ : mode);
        if (mode == TeraEval::LEVENSHTEIN) {
            EXPECT_NE(k, t);
        }
    }
    // Only the transposition bit of the options chooses.
    EditTableau plain = nullptr, transposed = nullptr;
    EXPECT_EQ(get_edit_tableau(TeraEval::LEVENSHTEIN, 0, &plain), 4);
    EXPECT_EQ(get_edit_tableau(TeraEval::LEVENSHTEIN, 1 | 8, &k), 4);
    EXPECT_EQ(k, plain);
    EXPECT_EQ(get_edit_tableau(TeraEval::LEVENSHTEIN, 2, &transposed), 4);
    EXPECT_EQ(get_edit_tableau(TeraEval::LEVENSHTEIN, 2 | 1 | 8, &k), 4);
    EXPECT_EQ(k, transposed);
}

// ---- Filter scan -------------------------------------------------------------

// The Levenshtein table over the concatenated blocks, from a first column
// given as differences (+1, 0, -1 per query row); transpositions only inside
// a block, without the third factor for two-token queries.
int ref_scan(const Query& q, const std::vector<Entry>& blocks, const std::vector<int>& start, bool tr) {
    const int a = static_cast<int>(q.size());
    Entry e;
    std::vector<int> local;
    for (const Entry& b : blocks)
        for (size_t k = 0; k < b.size(); k++) {
            e.push_back(b[k]);
            local.push_back(static_cast<int>(k));
        }
    const int n = static_cast<int>(e.size());
    std::vector<std::vector<int>> d(a + 1, std::vector<int>(n + 1));
    for (int k = 0; k <= n; k++) d[0][k] = k;
    for (int i = 1; i <= a; i++) d[i][0] = d[i - 1][0] + start[i - 1];
    for (int i = 1; i <= a; i++)
        for (int k = 1; k <= n; k++) {
            const int qi = i - 1, ek = k - 1;
            bool free = matches(q, qi, e, ek);
            if (tr && qi >= 1 && local[ek] >= 1 && matches(q, qi - 1, e, ek) && matches(q, qi, e, ek - 1))
                free |= a == 2 || !matches(q, qi - 1, e, ek - 1);
            d[i][k] = std::min({d[i - 1][k - 1] + (free ? 0 : 1), d[i - 1][k] + 1, d[i][k - 1] + 1});
        }
    return d[a][n] - n;  // the sum of the last column's differences
}

TEST(TeraKernels, ScanContinuesOverBlocks) {
    std::mt19937_64 rng(99);
    // 'ab' then 'cd' from the standard start: the distance to 'abcd'.
    {
        const Query q = query_of("abd");
        Block first(q, {entry_of("ab")}, 0, rng), second(q, {entry_of("cd")}, 2, rng);
        std::vector<uint64_t> fcm(3, 0), fcp(3, ~uint64_t(0)), w0(4), w1(4);
        EXPECT_EQ(
            scan_tableau(first.col, 2, 3, first.module.data(), fcm.data(), fcp.data(), w0.data(), w1.data()),
            -3);
        scan_tableau(second.col, 2, 3, second.module.data(), fcm.data(), fcp.data(), w0.data(), w1.data());
        EXPECT_EQ(4 + count_bit(fcp.data(), 3, 0) - count_bit(fcm.data(), 3, 0), 1);
    }
    for (int round = 0; round < 200; round++) {
        const bool tr = round % 2;
        const int alphabet = 2 + static_cast<int>(rng() % 3);
        const int a = 1 + static_cast<int>(rng() % 9);
        const Query q = random_query(rng, a, alphabet, round % 4 >= 2);
        const int numBlocks = 1 + static_cast<int>(rng() % 3);
        std::vector<std::vector<Entry>> blocks(numBlocks);  // [block][entry]
        std::vector<int> lengths;
        for (auto& blk : blocks) {
            lengths.push_back(1 + static_cast<int>(rng() % 6));
            blk = random_entries(rng, 64, lengths.back(), alphabet);
        }
        // Random first column per entry; the standard one every fourth round.
        std::vector<std::vector<int>> start(64, std::vector<int>(a, 1));
        std::vector<uint64_t> fcm(a, 0), fcp(a, 0);
        for (int b = 0; b < 64; b++)
            for (int i = 0; i < a; i++) {
                if (round % 4 != 0) start[b][i] = static_cast<int>(rng() % 3) - 1;
                if (start[b][i] > 0) fcp[i] |= uint64_t(1) << b;
                if (start[b][i] < 0) fcm[i] |= uint64_t(1) << b;
            }
        const int longest = *std::max_element(lengths.begin(), lengths.end());
        std::vector<uint64_t> w0(std::max(longest, a) + 1), w1(std::max(longest, a) + 1);
        for (int j = 0; j < numBlocks; j++) {
            Block block(q, blocks[j], j, rng);
            auto kernel = tr ? scan_tableau_transpose : scan_tableau;
            EXPECT_EQ(kernel(block.col, lengths[j], a, block.module.data(), fcm.data(), fcp.data(), w0.data(),
                             w1.data()),
                      -a);
        }
        for (int b = 0; b < 64; b++) {
            std::vector<Entry> strings;
            for (auto& blk : blocks) strings.push_back(blk[b]);
            ASSERT_EQ(count_bit(fcp.data(), a, b) - count_bit(fcm.data(), a, b),
                      ref_scan(q, strings, start[b], tr))
                << "round " << round << " entry " << b;
        }
    }
}

// ---- Wildcard kernel ---------------------------------------------------------

TEST(TeraKernels, WildcardPlacesPiecesInOrder) {
    std::mt19937_64 rng(5);
    for (int round = 0; round < 300; round++) {
        const int len = 1 + static_cast<int>(rng() % 10), nmod = 1 + static_cast<int>(rng() % 4);
        const int col = static_cast<int>(rng() % 3);
        std::vector<std::vector<uint64_t>> pieces(nmod, std::vector<uint64_t>(col + len));
        std::vector<const uint64_t*> ptrs;
        for (auto& p : pieces) {
            for (int w = 0; w < col + len; w++) p[w] = rng() & rng();  // about a quarter of the bits
            ptrs.push_back(p.data());
        }
        std::vector<uint64_t> work(len);
        const uint64_t got = wildcard_tableau(col, len, nmod, ptrs.data(), work.data());
        for (int b = 0; b < 64; b++) {
            // ok[w]: pieces 0..j placed in order with piece j at w.
            std::vector<bool> ok(len);
            for (int w = 0; w < len; w++) ok[w] = (pieces[0][col + w] >> b) & 1;
            for (int j = 1; j < nmod; j++) {
                std::vector<bool> next(len);
                bool before = false;
                for (int w = 0; w < len; w++) {
                    next[w] = before && ((pieces[j][col + w] >> b) & 1);
                    before = before || ok[w];
                }
                ok = next;
            }
            const bool want = std::find(ok.begin(), ok.end(), true) != ok.end();
            ASSERT_EQ(((got >> b) & 1) != 0, want) << "round " << round << " entry " << b;
        }
    }
    std::vector<uint64_t> work(1);
    EXPECT_EQ(wildcard_tableau(0, 4, 0, nullptr, work.data()), 0u);
}

// ---- Segment queries ---------------------------------------------------------

// A segment query written with '!' and '*' as token bytes.
std::string segment_tokens(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '[':
                out.push_back(static_cast<char>(0xFB));
                break;
            case ']':
                out.push_back(static_cast<char>(0xFC));
                break;
            case '*':
                out.push_back(static_cast<char>(0xFF));
                break;
            case '!':
                out.push_back(static_cast<char>(0xFE));
                break;
            case '?':
                out.push_back(static_cast<char>(0xFA));
                break;
            case '|':
                out.push_back(static_cast<char>(0xFD));
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

// A group counts like a token: also among the two uncounted positions after '!'.
TEST(TeraKernels, CountSegments) {
    const struct {
        const char* query;
        int count;
    } cases[] = {
        {"", 0},        {"ab", 2},       {"a[bc]d", 3},  {"*a", -1},     {"a*b", 2},
        {"a!bcd", 2},   {"[ab", -1},     {"!ab", -1},    {"ab*", 2},     {"a**b", 2},
        {"a!b!c", -1},  {"a!bc!d", -1},  {"xm!in", 2},   {"m!inab", 3},  {"a?|b", 4},
        {"a![bc]d", 1}, {"a!b[cd]e", 2}, {"a!bc*d", -1}, {"a!bcd*e", 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(count_segments(segment_tokens(c.query).c_str()), c.count) << c.query;
    EXPECT_EQ(count_segments(nullptr), -1);
}

// The rows and control list of a segment query, as the query cache makes them
// (runs of at most two positions, -1 for '*', -2 before the three rows of a
// '!' alternative). Tokens are letters; '[..]' a group, '?' the wildcard.
struct SegmentQuery {
    Query rows;
    std::vector<int> control;
    int a = 0;
};

SegmentQuery segment_query(const std::string& s) {
    SegmentQuery sq;
    int run = 0;
    auto flush = [&] {
        if (run > 0) sq.control.push_back(run);
        run = 0;
    };
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] == '*') {
            flush();
            sq.control.push_back(-1);
            continue;
        }
        if (s[i] == '!') {
            // The position before '!' leaves its run and opens the alternative.
            run--;
            flush();
            sq.control.push_back(-2);
            run = -2;
            continue;
        }
        std::string pos(1, s[i]);
        if (s[i] == '[') {
            const size_t j = s.find(']', i);
            pos = s.substr(i, j - i + 1);
            i = j;
        }
        sq.rows.push_back(query_of(pos)[0]);
        if (run < 0) {
            run++;
            continue;
        }
        if (run == 2) flush();
        run++;
    }
    flush();
    sq.control.push_back(0);
    sq.a = count_segments(segment_tokens(s).c_str());
    return sq;
}

// The segment distance by its definition, on integer rows.
int ref_segment(const SegmentQuery& sq, const Entry& e, bool freeStart, bool freeEnd) {
    const int n = static_cast<int>(e.size());
    std::vector<int> d(n + 1);
    for (int k = 0; k <= n; k++) d[k] = freeStart ? 0 : k;
    auto step = [&](const std::vector<int>& row, Set set) {
        std::vector<int> out(n + 1);
        out[0] = row[0] + 1;
        for (int k = 1; k <= n; k++)
            out[k] = std::min({row[k - 1] + (((set >> e[k - 1]) & 1) ? 0 : 1), row[k] + 1, out[k - 1] + 1});
        return out;
    };
    size_t p = 0;
    for (int c : sq.control) {
        if (c == 1 || c == 2) {
            for (int j = 0; j < c; j++) d = step(d, sq.rows[p++]);
        } else if (c == -1) {
            for (int k = 1; k <= n; k++) d[k] = std::min(d[k], d[k - 1]);
        } else if (c == -2) {
            const std::vector<int> x = step(d, sq.rows[p]);
            const std::vector<int> z = step(step(d, sq.rows[p + 1]), sq.rows[p + 2]);
            for (int k = 0; k <= n; k++) d[k] = std::min(x[k], z[k]);
            p += 3;
        }
    }
    return freeEnd ? *std::min_element(d.begin(), d.end()) : d[n];
}

struct SegmentKernel {
    SegmentTableau kernel;
    bool freeStart, freeEnd;
};
const SegmentKernel SEGMENT_KERNELS[] = {
    {segment_levenshtein, false, false},
    {segment_levenshtein_open, true, false},
    {segment_prefix, false, true},
    {segment_prefix_open, true, true},
};

std::vector<int> run_segment(const SegmentKernel& sk, const SegmentQuery& sq, const Block& block,
                             std::mt19937_64& rng) {
    std::vector<uint64_t> add(block.n), subtract(block.n);
    for (auto& w : add) w = rng();
    for (auto& w : subtract) w = rng();
    const int r =
        sk.kernel(block.col, block.n, block.module.data(), sq.control.data(), add.data(), subtract.data());
    EXPECT_EQ(r, sk.freeEnd ? block.n : -block.n);
    return values(r, add.data(), subtract.data(), static_cast<int>(block.entries.size()));
}

// A segment query of up to 6 steps over the first letters of "abc":
// letters, '?', '*' after a counted position and alternatives "x!yz".
std::string random_segment_query(std::mt19937_64& rng, int alphabet) {
    const char pieces[] = "abc";
    std::string query;
    bool counted = false;  // a '*' must follow a counted position
    const int steps = 1 + static_cast<int>(rng() % 6);
    for (int s = 0; s < steps; s++) {
        const int kind = static_cast<int>(rng() % 6);
        auto letter = [&] { return pieces[rng() % alphabet]; };
        if (kind == 0 && counted) {
            query += '*';
            counted = false;
        } else if (kind == 1) {
            query += std::string(1, letter()) + "!" + letter() + letter();
            counted = false;
        } else {
            query += kind == 2 ? '?' : letter();
            counted = true;
        }
    }
    return query;
}

TEST(TeraKernels, SegmentKernelsMatchTheirDefinition) {
    // Named cases: kernel, query, entry, segment distance.
    const struct {
        int kernel;
        const char* query;
        const char* entry;
        int d;
    } cases[] = {
        {0, "xm!in", "xm", 0},        {0, "xm!in", "xin", 0},   {0, "xm!in", "xrn", 1},
        {0, "ab*cd", "abxxxcd", 0},   {0, "ab*cd", "abcd", 0},  {0, "abc*", "abcxx", 0},
        {2, "abc", "abcxx", 0},       {3, "abc", "xxabcxx", 0}, {0, "m!inab", "inab", 0},
        {0, "abc", "abd", 1},         {1, "abc", "xxabc", 0},   {0, "abc", "xxabc", 2},
        {0, "ab![cd]ef", "abcdf", 2}, {0, "a?c", "abc", 0},     {0, "xm!inq*z", "xinqrrz", 0},
    };
    std::mt19937_64 rng(3);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.query) + " / " + c.entry);
        const SegmentQuery sq = segment_query(c.query);
        std::vector<Entry> es = random_entries(rng, 64, static_cast<int>(std::string(c.entry).size()), 3);
        es[0] = entry_of(c.entry);
        Block block(sq.rows, es, 2, rng);
        const SegmentKernel& sk = SEGMENT_KERNELS[c.kernel];
        const std::vector<int> got = run_segment(sk, sq, block, rng);
        EXPECT_EQ(got[0], sq.a - c.d);
        for (int b = 0; b < 64; b++)
            EXPECT_EQ(got[b], sq.a - ref_segment(sq, es[b], sk.freeStart, sk.freeEnd)) << "entry " << b;
    }
    // A control list ending with a free gap is a free end.
    {
        const SegmentQuery gap = segment_query("abc*"), plain = segment_query("abc");
        Block block(gap.rows, random_entries(rng, 64, 5, 3), 0, rng);
        EXPECT_EQ(run_segment(SEGMENT_KERNELS[0], gap, block, rng),
                  run_segment(SEGMENT_KERNELS[2], plain, block, rng));
    }
    // A run of three positions arrives as 2, 1.
    EXPECT_EQ(segment_query("abc").control, (std::vector<int>{2, 1, 0}));
    EXPECT_EQ(segment_query("xm!in").control, (std::vector<int>{1, -2, 0}));

    // Random control lists over every kernel.
    for (int round = 0; round < 400; round++) {
        const int alphabet = 2 + static_cast<int>(rng() % 2);
        const std::string query = random_segment_query(rng, alphabet);
        const SegmentQuery sq = segment_query(query);
        ASSERT_GE(sq.a, 1) << query;
        const int n = 1 + static_cast<int>(rng() % 9);
        Block block(sq.rows, random_entries(rng, 64, n, alphabet), static_cast<int>(rng() % 3), rng);
        for (const SegmentKernel& sk : SEGMENT_KERNELS) {
            const std::vector<int> got = run_segment(sk, sq, block, rng);
            for (int b = 0; b < 64; b++)
                ASSERT_EQ(got[b], sq.a - ref_segment(sq, block.entries[b], sk.freeStart, sk.freeEnd))
                    << query << " n=" << n << " entry " << b;
        }
    }
}

// The segment kernels over several blocks on every path the processor has
// against the kernel block by block, on random rows and control lists: the
// words a count reads are equal.
TEST(TeraKernels, SegmentBlocksOnEveryPathEqualTheKernel) {
    std::mt19937_64 rng(20261216);
    std::vector<int> paths;
    for (int path = TERA_PATH_PORTABLE; path <= TERA_PATH_AVX512; path++)
        if (tera_kernel_path_available(path)) paths.push_back(path);
    for (int round = 0; round < 150; round++) {
        const std::string query = random_segment_query(rng, 3);
        const SegmentQuery sq = segment_query(query);
        std::vector<int> control = sq.control;
        control.push_back(0);
        const int rows = static_cast<int>(sq.rows.size());
        const int n = 1 + static_cast<int>(rng() % 13);
        const int count = 1 + static_cast<int>(rng() % 19);
        const int stride = n + (round % 3 == 0 ? static_cast<int>(rng() % 3) : 0);
        const int col = static_cast<int>(rng() % 4);
        const int rowLen = col + (count - 1) * stride + n;
        std::vector<uint64_t> words((size_t)std::max(rows, 1) * rowLen);
        for (uint64_t& w : words) w = rng() % 3 == 0 ? rng() & rng() : rng();
        std::vector<const uint64_t*> module(rows + 1, nullptr);
        for (int i = 0; i < rows; i++) module[i] = words.data() + (size_t)i * rowLen;
        const int helpLen = n + 1, helpStride = 2 * helpLen;
        std::vector<unsigned char> scratch(segment_tableau_blocks_scratch(n, control.data()));
        for (const SegmentKernel& sk : SEGMENT_KERNELS) {
            std::vector<uint64_t> want((size_t)count * helpStride);
            for (int j = 0; j < count; j++) {
                uint64_t* h = want.data() + (size_t)j * helpStride;
                EXPECT_EQ(sk.kernel(col + j * stride, n, module.data(), control.data(), h, h + helpLen),
                          sk.freeEnd ? n : -n);
            }
            for (int path : paths) {
                std::vector<uint64_t> got((size_t)count * helpStride);
                const int r =
                    segment_tableau_blocks(path, sk.kernel, col, stride, count, n, module.data(),
                                           control.data(), got.data(), helpStride, helpLen, scratch.data());
                ASSERT_EQ(r, sk.freeEnd ? n : -n) << tera_kernel_path_name(path) << " " << query;
                for (int j = 0; j < count; j++)
                    for (int w = 0; w < n; w++) {
                        const size_t at = (size_t)j * helpStride;
                        ASSERT_EQ(got[at + w], want[at + w])
                            << tera_kernel_path_name(path) << " " << query << " n=" << n << " block " << j;
                        // A free end counts the add array alone (the sub array
                        // is left without meaning).
                        if (!sk.freeEnd) {
                            ASSERT_EQ(got[at + helpLen + w], want[at + helpLen + w])
                                << tera_kernel_path_name(path) << " " << query << " n=" << n << " block "
                                << j;
                        }
                    }
            }
        }
    }
    uint64_t help[8];
    const int control[] = {1, 0};
    const uint64_t row[2] = {};
    const uint64_t* module[2] = {row, nullptr};
    EXPECT_EQ(segment_tableau_blocks(0, nullptr, 0, 2, 1, 2, module, control, help, 4, 2, nullptr),
              TERA_BLOCKS_FAILED);
    EXPECT_EQ(segment_tableau_blocks(0, segment_prefix, 0, 2, 1, 2, module, control, help, 4, 1, nullptr),
              TERA_BLOCKS_FAILED);
    EXPECT_EQ(segment_tableau_blocks(0, segment_prefix, 0, 2, 1, 2, module, control, help, 4, 2, nullptr), 2);
}

}  // namespace
