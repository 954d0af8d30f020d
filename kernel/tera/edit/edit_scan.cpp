// TeraEdit: the scan of a query split into words. Every run of consecutive
// words j .. k that resembles dictionary entries becomes an edge from node j
// to node k + 1 of a scan graph, so that an entry may match a part of the
// query that crosses word boundaries (a name written as two words).
//
// A split of one token is answered by exact lookup. A longer split needs a
// filtered dictionary: its filter marks, per word, the groups of slots that
// may match a span ending at that word; the strings of those groups are then
// loaded into a reversed re-evaluation block, and one kernel call per block
// and word rates every span that ends at the word, each start word's counter
// being extended by the new word instead of being recomputed. The lengths
// that a long text's words mark densely are rated from the token rows of all
// their blocks instead (LengthRows), made once per scan.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "ace/core/time_analysis.h"
#include "ace/core/tracer.h"
#include "tera/edit/edit.h"
#include "tera/edit/edit_impl.h"
#include "tera/edit/filter.h"
#include "tera/edit/kernels_impl.h"
#include "tera/edit/proc.h"
#include "tera/edit/reeval.h"
#include "tera/list/index.h"
#include "tera/result/alias_map.h"
#include "tera/result/query.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"
#include "tera/result/splitter.h"
#include "tera/text/map.h"
#include "tera/transform/transform.h"

// The token rows of whole lengths, laid out as LengthRows lays them out for
// every length of the dictionary: row t holds the bits of token t, made for
// a length when a text first rates it from whole rows. A length once made
// is never written again, so a scan reads the rows of the lengths it made
// or found made without the lock.
struct TeraEdit::ScanRows {
    int lanes = 0;
    size_t total = 0;               // words per row
    std::vector<int> base, blocks;  // per length
    std::vector<char> made;         // the lengths whose rows are made
    // 64-byte aligned, as the vector kernels load them.
    struct Free {
        void operator()(uint64_t* p) const { std::free(p); }
    };
    std::unique_ptr<uint64_t, Free> rows[256];
    std::unique_ptr<uint64_t, Free> zero, ones;
};

namespace tera_edit_impl {

using tera_kernels::ONES;

// The Levenshtein table of the query rows (a of them) over all n entry
// columns, anchored at both starts, keeping for every row i the vertical
// difference vectors of the last column: h0[i] holds the entries for which
// D[i][n-1] - D[i-1][n-1] is -1, h1[i] those for which it is +1. h2 and h3 are
// the horizontal work rows (n words). Over a reversed table and reversed
// entries, row i then rates the query span of the last i + 1 positions against
// the whole entry: max(i + 1, n) - lev = max(i + 1 - n, 0) + #h0 - #h1 over the
// rows 0 .. i. Returns -a.
template <bool TR, typename W = uint64_t>
TERA_KERNEL_INLINE int levenshtein_rows(int col, int n, int a, const uint64_t* const* module, W* h0, W* h1,
                                        W* h2, W* h3) {
    // W holds one word per block of the rows: the rows of a table of
    // several blocks lie lane by lane (word col + k * lanes + j is entry
    // position k of block j).
    const W ones = W{} | ONES;
    W* mh = h2;
    W* ph = h3;
    for (int k = 0; k < n; k++) {
        mh[k] = W{};
        ph[k] = ones;
    }
    auto row = [&](int i) { return reinterpret_cast<const W*>(module[i] + col); };
    int i = 0;
    for (; i + 1 < a; i += 2) {
        const W* r0 = row(i);
        const W* r1 = row(i + 1);
        const W* prev = i > 0 ? row(i - 1) : r0;
        W mv0{}, pv0 = ones, mv1{}, pv1 = ones;
        tera_kernels::edit_pass_pair<TR>(r0, r1, prev, i > 0 ? ONES : 0, 0, n, mh, ph, mv0, pv0, mv1, pv1);
        h0[i] = mv0;
        h1[i] = pv0;
        h0[i + 1] = mv1;
        h1[i + 1] = pv1;
    }
    if (i < a) {
        const W* r0 = row(i);
        const W* prev = i > 0 ? row(i - 1) : r0;
        W mv0{}, pv0 = ones;
        tera_kernels::edit_pass_single<TR>(r0, prev, i > 0 ? ONES : 0, n, mh, ph, mv0, pv0);
        h0[i] = mv0;
        h1[i] = pv0;
    }
    return -a;
}

int levenshtein_rows_plain(int col, int n, int a, const uint64_t* const* module, uint64_t* h0, uint64_t* h1,
                           uint64_t* h2, uint64_t* h3) {
    return levenshtein_rows<false>(col, n, a, module, h0, h1, h2, h3);
}

int levenshtein_rows_transpose(int col, int n, int a, const uint64_t* const* module, uint64_t* h0,
                               uint64_t* h1, uint64_t* h2, uint64_t* h3) {
    return levenshtein_rows<true>(col, n, a, module, h0, h1, h2, h3);
}

// ---- The rows of whole lengths ----
//
// A long text's filter marks nearly every group of the common lengths for
// nearly every word, and packing the marked groups into blocks anew for
// every word costs more than rating them. For such a length the scan makes
// the query's token rows of every block of the length once (as the
// re-evaluation block would load them, reversed) and rates, for each word,
// the blocks holding a marked group straight from them; the entries of the
// groups left unmarked are cleared from the kernel's result, so the
// counters hold what the packed blocks give. The blocks of a length lie in
// lane groups: word base + (g * L + k) * lanes + j of a row is entry
// position k of block g * lanes + j, so that one vector kernel call rates
// `lanes` blocks.
class LengthRows {
  public:
    // The rows of the lengths L with whole[L] from len_min to len_max, for
    // the query positions of split, over the edit's strings. 0; -1 for a
    // string whose group of alternatives is not closed or a string table
    // that fails (what loading them into a block refuses).
    int make(const TeraEdit& edit, const TeraSplitter::Result* split, int len_min, int len_max,
             const std::vector<char>& whole, int lanes);
    // The same from the rows the dictionary keeps across texts (made for
    // the lengths missing there first); make when they would take too much
    // room.
    int make_kept(const TeraEdit& edit, const TeraSplitter::Result* split, int len_min, int len_max,
                  const std::vector<char>& whole, int lanes);
    // Whether the dictionary can keep the rows of all its lengths (else
    // make_kept makes them for each text alone).
    static bool can_keep(const TeraEdit& edit, int lanes);
    int lanes() const { return lanes_; }
    // The first word of length L's blocks, and their number.
    int base(int L) const { return base_[static_cast<size_t>(L)]; }
    int blocks(int L) const { return blocks_[static_cast<size_t>(L)]; }
    // The reversed query table over the rows (query positions from the
    // last, then a zero row), as the re-evaluation block's.
    const uint64_t* const* table() const { return table_.data(); }

  private:
    struct Free {
        void operator()(uint64_t* p) const { std::free(p); }
    };
    int lanes_ = 1;
    size_t rowWords_ = 0;
    std::unique_ptr<uint64_t, Free> words_;
    std::vector<int> base_, blocks_;
    std::vector<const uint64_t*> table_;
    std::shared_ptr<TeraEdit::ScanRows> kept_;
};

// The query positions of split, as the rows read them: an ordinary token
// (its number), -2 for none (the zero row), -3 for a wildcard or a group of
// alternatives holding one (the ones row), -4 - a for group a of alts (its
// ordinary members).
static void query_positions(const TeraSplitter::Result* split, std::vector<int>* position,
                            std::vector<std::vector<int>>* alts) {
    const int n = split->num_tokens;
    auto ordinary = [](int t) { return t > 0 && t < TERA_TOKEN_ANY; };
    position->assign(static_cast<size_t>(n), -2);
    alts->clear();
    const unsigned char* p = reinterpret_cast<const unsigned char*>(split->tokens);
    for (int pos = 0; *p && pos < n; ++pos) {
        const int t = *p++;
        int& at = (*position)[static_cast<size_t>(pos)];
        if (t == TERA_TOKEN_ALT_OPEN) {
            std::vector<int> members;
            bool any = false;
            for (; *p && *p != TERA_TOKEN_ALT_CLOSE; ++p) {
                if (*p == TERA_TOKEN_ANY)
                    any = true;
                else if (ordinary(*p))
                    members.push_back(*p);
            }
            if (*p == TERA_TOKEN_ALT_CLOSE) ++p;
            if (any) {
                at = -3;
            } else if (!members.empty()) {
                at = -4 - static_cast<int>(alts->size());
                alts->push_back(std::move(members));
            }
        } else if (t == TERA_TOKEN_ANY) {
            at = -3;
        } else if (ordinary(t)) {
            at = t;
        }
    }
}

// Calls set(token, word, bit) for every token of every entry of length L
// (the members of a group of alternatives one by one): word is the row
// word of the entry's position in the lanes' layout from base, bit its bit
// there. 0; -1 when the string table fails, a group of alternatives is not
// closed or set fails.
template <class Set>
int for_each_entry_token(const TeraEdit& edit, int L, int base, int lanes, Set set) {
    AceAttach strings;
    const char* got[64];
    const int slotFirst = edit.lengthSum[L - 1], slotEnd = edit.lengthSum[L];
    for (int s = slotFirst; s < slotEnd; s += 64) {
        const int count = std::min(64, slotEnd - s);
        const int read = edit.stringHandle->get_block(static_cast<unsigned>(s), got,
                                                      static_cast<unsigned>(count), &strings);
        if (read < 0) return -1;
        const int x = (s - slotFirst) / 64;
        const size_t at = static_cast<size_t>(base) +
                          static_cast<size_t>(x / lanes) * static_cast<size_t>(L * lanes) +
                          static_cast<size_t>(x % lanes);
        for (int i = 0; i < read; ++i) {
            const unsigned char* p = reinterpret_cast<const unsigned char*>(got[i]);
            if (!p) continue;
            const uint64_t bit = uint64_t(1) << i;
            for (int k = 0; *p && k < L; ++k) {
                const size_t word = at + static_cast<size_t>((L - 1 - k) * lanes);
                const int t = *p++;
                if (t == TERA_TOKEN_ALT_OPEN) {
                    for (; *p && *p != TERA_TOKEN_ALT_CLOSE; ++p)
                        if (set(*p, word, bit) < 0) return -1;
                    if (!*p) return -1;
                    ++p;
                } else if (set(t, word, bit) < 0) {
                    return -1;
                }
            }
        }
        strings.free_all();
    }
    return 0;
}

// The most bytes the rows kept for a dictionary may take.
constexpr size_t kKeptRowsBytes = size_t(64) << 20;

// The words of one row over every length of edit, lanes blocks a lane group
// (rounded up to whole vectors); base and blocks, when given, get each
// length's first word and its blocks.
size_t all_rows_words(const TeraEdit& edit, int lanes, std::vector<int>* base, std::vector<int>* blocks) {
    size_t total = 0;
    for (int L = 1; L < edit.maxLength; L++) {
        const int b = (edit.lengthSum[L] - edit.lengthSum[L - 1] + 63) / 64;
        if (base) (*base)[static_cast<size_t>(L)] = static_cast<int>(total);
        if (blocks) (*blocks)[static_cast<size_t>(L)] = b;
        total += static_cast<size_t>((b + lanes - 1) / lanes) * static_cast<size_t>(L * lanes);
    }
    return std::max<size_t>((total + 7) & ~size_t(7), 8);
}

// Whether rows of total words each, one per token and the zero and ones
// rows, fit in what a dictionary keeps.
bool rows_fit(const TeraEdit& edit, size_t total) {
    return total <= (size_t(1) << 31) &&
           static_cast<size_t>(edit.numModules + 2) * total * 8 <= kKeptRowsBytes;
}

bool LengthRows::can_keep(const TeraEdit& edit, int lanes) {
    return rows_fit(edit, all_rows_words(edit, lanes, nullptr, nullptr));
}

int LengthRows::make_kept(const TeraEdit& edit, const TeraSplitter::Result* split, int len_min, int len_max,
                          const std::vector<char>& whole, int lanes) {
    const int n = split->num_tokens;
    auto ordinary = [](int t) { return t > 0 && t < TERA_TOKEN_ANY; };
    // The query's rows: an ordinary token's, a group of alternatives' (the
    // OR of its members' rows), the zero or the ones row.
    std::vector<int> position;
    std::vector<std::vector<int>> altMembers;
    query_positions(split, &position, &altMembers);
    std::shared_ptr<TeraEdit::ScanRows> kept;
    const uint64_t* tokenRow[256] = {};
    bool fallback = false;
    {
        std::lock_guard<std::mutex> lock(edit.scanRowsLock);
        if (!edit.scanRows) {
            auto made = std::make_shared<TeraEdit::ScanRows>();
            made->lanes = lanes;
            made->base.assign(static_cast<size_t>(edit.maxLength), 0);
            made->blocks.assign(static_cast<size_t>(edit.maxLength), 0);
            made->made.assign(static_cast<size_t>(edit.maxLength), 0);
            made->total = all_rows_words(edit, lanes, &made->base, &made->blocks);
            edit.scanRows = std::move(made);
        }
        kept = edit.scanRows;
        // Rows too large to keep are made for this text alone, outside the
        // lock, so that other texts do not wait for them.
        fallback = kept->lanes != lanes || !rows_fit(edit, kept->total);
    }
    if (fallback) return make(edit, split, len_min, len_max, whole, lanes);
    {
        std::lock_guard<std::mutex> lock(edit.scanRowsLock);
        auto alloc = [&](std::unique_ptr<uint64_t, TeraEdit::ScanRows::Free>& r) {
            if (!r) {
                r.reset(static_cast<uint64_t*>(std::aligned_alloc(64, sizeof(uint64_t) * kept->total)));
                if (r) std::memset(r.get(), 0, sizeof(uint64_t) * kept->total);
            }
            return r.get();
        };
        if (!kept->ones) {
            // Both made before any text reads them (a failed allocation is
            // tried again by the next text).
            if (!alloc(kept->zero) || !alloc(kept->ones)) return -1;
            std::memset(kept->ones.get(), 0xFF, sizeof(uint64_t) * kept->total);
        }
        for (int L = len_min; L <= len_max; L++) {
            if (!whole[static_cast<size_t>(L)] || kept->made[static_cast<size_t>(L)]) continue;
            const int rc = for_each_entry_token(edit, L, kept->base[static_cast<size_t>(L)], lanes,
                                                [&](int t, size_t word, uint64_t bit) {
                                                    if (!ordinary(t)) return 0;
                                                    uint64_t* r = alloc(kept->rows[t]);
                                                    if (!r) return -1;
                                                    r[word] |= bit;
                                                    return 0;
                                                });
            if (rc < 0) return -1;
            kept->made[static_cast<size_t>(L)] = 1;
        }
        for (int t = 1; t < TERA_TOKEN_ANY; t++)
            tokenRow[t] = kept->rows[t] ? kept->rows[t].get() : kept->zero.get();
    }
    lanes_ = lanes;
    rowWords_ = kept->total;
    base_ = kept->base;
    blocks_ = kept->blocks;
    // The alternatives' rows are the query's own.
    if (!altMembers.empty()) {
        const size_t bytes = sizeof(uint64_t) * rowWords_ * altMembers.size();
        words_.reset(static_cast<uint64_t*>(std::aligned_alloc(64, bytes)));
        if (!words_) return -1;
        std::memset(words_.get(), 0, bytes);
        // Only the words of this text's whole lengths are read: another
        // text may be filling the rows of other lengths meanwhile.
        for (int L = len_min; L <= len_max; L++) {
            if (!whole[static_cast<size_t>(L)]) continue;
            const size_t first = static_cast<size_t>(base_[static_cast<size_t>(L)]);
            const size_t end =
                first + static_cast<size_t>((blocks_[static_cast<size_t>(L)] + lanes - 1) / lanes) *
                            static_cast<size_t>(L * lanes);
            for (size_t a = 0; a < altMembers.size(); ++a) {
                uint64_t* to = words_.get() + rowWords_ * a;
                for (int m : altMembers[a]) {
                    const uint64_t* from = tokenRow[m];
                    for (size_t w = first; w < end; ++w) to[w] |= from[w];
                }
            }
        }
    }
    table_.assign(static_cast<size_t>(n) + 1, kept->zero.get());
    for (int pos = 0; pos < n; ++pos) {
        const int r = position[static_cast<size_t>(pos)];
        const uint64_t* w = r >= 0    ? tokenRow[r]
                            : r == -2 ? kept->zero.get()
                            : r == -3 ? kept->ones.get()
                                      : words_.get() + rowWords_ * static_cast<size_t>(-4 - r);
        table_[static_cast<size_t>(n - 1 - pos)] = w;
    }
    kept_ = std::move(kept);
    return 0;
}

int LengthRows::make(const TeraEdit& edit, const TeraSplitter::Result* split, int len_min, int len_max,
                     const std::vector<char>& whole, int lanes) {
    lanes_ = lanes;
    base_.assign(static_cast<size_t>(len_max + 1), 0);
    blocks_.assign(static_cast<size_t>(len_max + 1), 0);
    size_t total = 0;
    for (int L = len_min; L <= len_max; L++) {
        if (!whole[static_cast<size_t>(L)]) continue;
        const int slots = edit.lengthSum[L] - edit.lengthSum[L - 1];
        const int blocks = (slots + 63) / 64;
        base_[static_cast<size_t>(L)] = static_cast<int>(total);
        blocks_[static_cast<size_t>(L)] = blocks;
        total += static_cast<size_t>((blocks + lanes - 1) / lanes) * static_cast<size_t>(L * lanes);
    }
    rowWords_ = (total + 7) & ~size_t(7);
    if (rowWords_ == 0) rowWords_ = 8;

    // The rows: one per ordinary token of the query, one per group of
    // alternatives (the OR of its members' rows), a zero and a ones row.
    const int n = split->num_tokens;
    std::vector<int> position;
    std::vector<std::vector<int>> altMembers;  // per alternatives row: its members
    query_positions(split, &position, &altMembers);
    // A row per ordinary token, in the order the query first names it.
    int rowOf[256];
    for (int& r : rowOf) r = -1;
    int numRows = 0;
    for (int r : position) {
        if (r >= 0 && rowOf[r] < 0) rowOf[r] = numRows++;
        if (r <= -4)
            for (int m : altMembers[static_cast<size_t>(-4 - r)])
                if (rowOf[m] < 0) rowOf[m] = numRows++;
    }
    const int firstAlt = numRows;
    const int zeroRow = firstAlt + static_cast<int>(altMembers.size());
    const int onesRow = zeroRow + 1;
    numRows = onesRow + 1;
    const size_t bytes = sizeof(uint64_t) * rowWords_ * static_cast<size_t>(numRows);
    words_.reset(static_cast<uint64_t*>(std::aligned_alloc(64, bytes)));
    if (!words_) return -1;
    uint64_t* const all = words_.get();
    std::memset(all, 0, bytes);
    auto row = [&](int r) { return all + rowWords_ * static_cast<size_t>(r); };
    std::memset(row(onesRow), 0xFF, sizeof(uint64_t) * rowWords_);

    // Every string of the lengths, read up to its length.
    for (int L = len_min; L <= len_max; L++) {
        if (!whole[static_cast<size_t>(L)]) continue;
        if (for_each_entry_token(edit, L, base_[static_cast<size_t>(L)], lanes,
                                 [&](int t, size_t word, uint64_t bit) {
                                     if (rowOf[t] >= 0) row(rowOf[t])[word] |= bit;
                                     return 0;
                                 }) < 0)
            return -1;
    }
    for (size_t a = 0; a < altMembers.size(); ++a) {
        uint64_t* to = row(firstAlt + static_cast<int>(a));
        for (int m : altMembers[a]) {
            const uint64_t* from = row(rowOf[m]);
            for (size_t w = 0; w < total; ++w) to[w] |= from[w];
        }
    }
    table_.assign(static_cast<size_t>(n) + 1, row(zeroRow));
    for (int pos = 0; pos < n; ++pos) {
        const int r = position[static_cast<size_t>(pos)];
        const uint64_t* w = r >= 0    ? row(rowOf[r])
                            : r == -2 ? row(zeroRow)
                            : r == -3 ? row(onesRow)
                                      : row(firstAlt + (-4 - r));
        table_[static_cast<size_t>(n - 1 - pos)] = w;
    }
    return 0;
}

// The spans whose counters a word's candidates are read from, for the
// lanes' check below: spans[i] positions (ascending), of which an entry
// needs a distance of at most dlim[i] (-1: none can reach the minimum).
struct LaneSpans {
    static constexpr int kMax = 64;
    int num = 0;
    int spans[kMax];
    int dlim[kMax];
    // When set, the lanes' blocks are first tried against the bound below
    // (spans_in_bound), span by span from the longest, and the kernel runs
    // only when some entry may reach its span's dlim, up to the last such
    // span.
    bool bounded = false;
    // Per span, for the bound: the most columns an entry may leave
    // unmatched (-1: none can reach dlim), and the rows before and after
    // row c where entry column c may be matched.
    int missed[kMax];
    int back[kMax];
    int ahead[kMax];
    // The most rows (span positions) an entry may leave unmatched.
    int missedRows[kMax];
};

// The most unmatched columns for which the bound below is tried.
constexpr int kMaxMissed = 7;

// Fills the bound's fields of span i of s for entries of length L: an
// alignment of the span's s rows with the L entry columns at a cost of at
// most d has I insertions and D deletions with I - D = s - L, so at least
// max(s - L, 0) of its cost goes to insertions, and it matches entry column c
// to a row from c - D to c + I (one further either way inside a
// transposition, which costs one more). The same holds for the rows: at
// least max(L - s, 0) of the cost goes to deletions, and every row left
// unmatched costs one (an insertion or a substitution).
void set_bound(LaneSpans* s, int i, int L, bool transpose) {
    const int d = s->dlim[i], delta = s->spans[i] - L, tr = transpose ? 1 : 0;
    if (d < 0 || d < std::abs(delta)) {
        s->missed[i] = -1;
        return;
    }
    s->missed[i] = d - std::max(delta, 0);
    s->missedRows[i] = d - std::max(-delta, 0);
    s->back[i] = (d - delta + tr) / 2;
    s->ahead[i] = (d + delta + tr) / 2;
}

// Adds the lanes of missed to the bit-sliced counts of misses of a bound:
// count[j] holds the entries with more than j misses (up to M).
template <typename W, int M>
TERA_KERNEL_INLINE void count_missed(W* count, const W& missed) {
    for (int j = M; j > 0; j--) count[j] |= count[j - 1] & missed;
    count[0] |= missed;
}

// A lower bound of the distances the kernel finds, lane by lane: every
// entry column the alignment does not match costs one (a substitution or
// a deletion), so an entry of which more than M columns c have their token
// in none of the rows c - back .. c + ahead (of the first a rows) is
// farther than the span's dlim. The entries of live (one word a lane) that
// may still reach it (left).
//
// Every column is counted: telling whether all lanes are beyond the limit
// costs more than the columns it would leave out (the bound settles after
// most of them anyway). The lanes' next group (n words of W further on in
// every row) is fetched meanwhile: the groups of a length are bounded one
// after the other, and their rows come from the outer caches.
template <typename W, int M>
TERA_KERNEL_INLINE void within_bound(int col, int n, int a, const uint64_t* const* module, int back,
                                     int ahead, const W& live, W& left) {
    W count[M + 1];  // count[j]: the entries with more than j columns not found
    for (int j = 0; j <= M; j++) count[j] = W{};
    for (int c = 0; c < n; c++) {
        W found{};
        for (int r = std::max(0, c - back), hi = std::min(a - 1, c + ahead); r <= hi; r++) {
            const W* row = reinterpret_cast<const W*>(module[r] + col);
            found |= row[c];
            __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(row + c + n)));
        }
        count_missed<W, M>(count, ~found);
    }
    left = live & ~count[M];
}

// The same bound over the rows, for the entries the columns leave (live):
// an entry of which more than M of the a rows r have their token in none of
// the columns r - ahead .. r + back is farther than the span's dlim. The
// rows were read by the columns' bound just before.
template <typename W, int M>
TERA_KERNEL_INLINE void rows_within_bound(int col, int n, int a, const uint64_t* const* module, int back,
                                          int ahead, const W& live, W& left) {
    W count[M + 1];  // count[j]: the entries with more than j rows not found
    for (int j = 0; j <= M; j++) count[j] = W{};
    for (int r = 0; r < a; r++) {
        const W* row = reinterpret_cast<const W*>(module[r] + col);
        W found{};
        for (int c = std::max(0, r - ahead), hi = std::min(n - 1, r + back); c <= hi; c++) found |= row[c];
        count_missed<W, M>(count, ~found);
    }
    left = live & ~count[M];
}

// Calls f with the limit m (0 .. 7) as a compile-time constant, so that the
// bounds' counters are sized by it; false for a limit past 7 (f not called).
template <typename F>
TERA_KERNEL_INLINE bool with_limit(int m, F&& f) {
    switch (m) {
        case 0:
            f(std::integral_constant<int, 0>{});
            return true;
        case 1:
            f(std::integral_constant<int, 1>{});
            return true;
        case 2:
            f(std::integral_constant<int, 2>{});
            return true;
        case 3:
            f(std::integral_constant<int, 3>{});
            return true;
        case 4:
            f(std::integral_constant<int, 4>{});
            return true;
        case 5:
            f(std::integral_constant<int, 5>{});
            return true;
        case 6:
            f(std::integral_constant<int, 6>{});
            return true;
        case 7:
            f(std::integral_constant<int, 7>{});
            return true;
        default:
            return false;
    }
}

// Whether some entry of live passes the rows' bound of span i of s (true
// when the bound is too loose to try).
template <typename W>
TERA_KERNEL_INLINE bool rows_leave(int col, int n, const uint64_t* const* module, const LaneSpans& s, int i,
                                   const W& live) {
    const int a = s.spans[i], back = s.back[i], ahead = s.ahead[i];
    if (s.missedRows[i] >= a) return true;  // no entry can miss more rows than the span has
    W left{};
    const bool bounded = with_limit(s.missedRows[i], [&](auto limit) {
        rows_within_bound<W, decltype(limit)::value>(col, n, a, module, back, ahead, live, left);
    });
    if (!bounded) return true;
    return !tera_kernels::none(left);
}

// The spans of s the kernel must rate for live by the bound: 1 + the last
// span for which some entry of live may reach its limit (0: none can, the
// kernel would find nothing). The counters of the longer spans may stay
// at 0 then: none of their entries reaches the minimum.
template <typename W>
TERA_KERNEL_INLINE int spans_in_bound(int col, int n, const uint64_t* const* module, const LaneSpans& s,
                                      const W& live) {
    for (int i = s.num - 1; i >= 0; i--) {
        const int m = s.missed[i];
        if (m < 0) continue;
        const int a = s.spans[i], back = s.back[i], ahead = s.ahead[i];
        // An entry of n columns cannot miss more than n: the columns then
        // reject none.
        W left = live;
        if (m < n && !with_limit(m, [&](auto limit) {
                within_bound<W, decltype(limit)::value>(col, n, a, module, back, ahead, live, left);
            }))
            return i + 1;
        // The entries the columns leave are tried over the rows (from the
        // first-level cache): of the lane groups the columns leave to the
        // kernel, the rows reject nearly half.
        if (!tera_kernels::none(left) && rows_leave<W>(col, n, module, s, i, left)) return i + 1;
    }
    return 0;
}

// After the kernel over the lanes' blocks: hits gets, lane by lane, the
// entries whose distance D at row spans[i] - 1 (the entry's length a less
// the -1 and plus the +1 differences of the rows up to it) is at most
// dlim[i] for some i. D stays below 2^P (at most the longer of the entry
// and the span).
template <typename W, int P>
TERA_KERNEL_INLINE void reachable(const W* h0, const W* h1, int a, const LaneSpans& s, int num, W& hits) {
    const W ones = W{} | ONES;
    W d[P];
    for (int p = 0; p < P; p++) d[p] = ((a >> p) & 1) ? ones : W{};
    W hit{};
    int r = 0;
    for (int i = 0; i < num; i++) {
        for (; r < s.spans[i]; r++) {
            W c = h1[r];
            for (int p = 0; p < P; p++) {
                const W t = d[p] & c;
                d[p] ^= c;
                c = t;
            }
            W borrow = h0[r];
            for (int p = 0; p < P; p++) {
                const W t = ~d[p] & borrow;
                d[p] ^= borrow;
                borrow = t;
            }
        }
        const int lim = s.dlim[i];
        if (lim < 0) continue;
        W greater{}, equal = ones;
        for (int p = P - 1; p >= 0; p--) {
            if ((lim >> p) & 1) {
                equal &= d[p];
            } else {
                greater |= equal & d[p];
                equal &= ~d[p];
            }
        }
        hit |= ~greater;
    }
    hits = hit;
}

// The kernel of eval_split over `lanes` blocks of LengthRows at once: the
// vertical difference vectors of the last column, lane by lane (h0 and h1
// of a rows of lanes words each; h2 and h3 n rows of work room), and the
// entries that may reach the minimum over the spans (hits, one word a
// lane).
using LanesTableau = int (*)(bool transpose, int col, int n, int a, const uint64_t* const* module,
                             uint64_t* h0, uint64_t* h1, uint64_t* h2, uint64_t* h3, const LaneSpans& spans,
                             const uint64_t* live, uint64_t* hits);

template <typename W>
TERA_KERNEL_INLINE int lanes_core(bool transpose, int col, int n, int a, const uint64_t* const* module,
                                  uint64_t* h0, uint64_t* h1, uint64_t* h2, uint64_t* h3,
                                  const LaneSpans& spans, const uint64_t* live, uint64_t* hits) {
    W& out = *reinterpret_cast<W*>(hits);
    W lv;
    std::memcpy(&lv, live, sizeof(W));
    // The spans rated: those up to the last the bound leaves, over its rows.
    int num = spans.num;
    if (spans.bounded) {
        num = spans_in_bound<W>(col, n, module, spans, lv);
        if (num == 0) {
            out = W{};
            return 0;
        }
        a = spans.spans[num - 1];
    }
    auto* v0 = reinterpret_cast<W*>(h0);
    auto* v1 = reinterpret_cast<W*>(h1);
    auto* v2 = reinterpret_cast<W*>(h2);
    auto* v3 = reinterpret_cast<W*>(h3);
    if (transpose)
        levenshtein_rows<true, W>(col, n, a, module, v0, v1, v2, v3);
    else
        levenshtein_rows<false, W>(col, n, a, module, v0, v1, v2, v3);
    // The distance's digits: it is at most the longer of the entry and the
    // longest span.
    const int top = std::max(n, a);
    if (top < 16)
        reachable<W, 4>(v0, v1, n, spans, num, out);
    else if (top < 64)
        reachable<W, 6>(v0, v1, n, spans, num, out);
    else
        reachable<W, 8>(v0, v1, n, spans, num, out);
    return a;
}

int lanes_portable(bool transpose, int col, int n, int a, const uint64_t* const* module, uint64_t* h0,
                   uint64_t* h1, uint64_t* h2, uint64_t* h3, const LaneSpans& spans, const uint64_t* live,
                   uint64_t* hits) {
    return lanes_core<uint64_t>(transpose, col, n, a, module, h0, h1, h2, h3, spans, live, hits);
}

#ifdef TERA_HAVE_X86_PATHS
__attribute__((target("avx2"))) int lanes_avx2(bool transpose, int col, int n, int a,
                                               const uint64_t* const* module, uint64_t* h0, uint64_t* h1,
                                               uint64_t* h2, uint64_t* h3, const LaneSpans& spans,
                                               const uint64_t* live, uint64_t* hits) {
    return lanes_core<tera_kernels::V4>(transpose, col, n, a, module, h0, h1, h2, h3, spans, live, hits);
}

__attribute__((target("avx512f"))) int lanes_avx512(bool transpose, int col, int n, int a,
                                                    const uint64_t* const* module, uint64_t* h0, uint64_t* h1,
                                                    uint64_t* h2, uint64_t* h3, const LaneSpans& spans,
                                                    const uint64_t* live, uint64_t* hits) {
    return lanes_core<tera_kernels::V8>(transpose, col, n, a, module, h0, h1, h2, h3, spans, live, hits);
}
#endif

// The lanes and kernel of the kernel path in use.
LanesTableau lanes_tableau(int* lanes) {
#ifdef TERA_HAVE_X86_PATHS
    const int path = tera_kernel_path();
    if (path == TERA_PATH_AVX512) {
        *lanes = 8;
        return lanes_avx512;
    }
    if (path == TERA_PATH_AVX2) {
        *lanes = 4;
        return lanes_avx2;
    }
#endif
    *lanes = 1;
    return lanes_portable;
}

// The least words of a text whose scan keeps the bits of the groups it
// loads for the later words (a short text's words mark few groups twice, and
// making the bits costs more than one load).
constexpr int kReuseGroupWords = 16;
// The least share of a length's groups (one in kWholeShare) that the words
// of a long text mark on average for the length to be rated from whole rows.
// The bound before the kernel rejects most blocks of a length marked thinly
// as well; a length marked only near a few words (the postcodes: 8 of 10,792
// groups) is cheaper through the filter and the packed groups.
constexpr int kWholeShare = 200;
// The first words of a long text whose marks choose its whole lengths.
constexpr int kSampleWords = 16;

// The longest query span, from entry_len up to limit, over which an entry of
// entry_len tokens matched in full still rates at least min_value.
int span_reach(TeraModelFunc model, int entry_len, int limit, int min_value) {
    int span = entry_len;
    while (span < limit && model(span + 1, entry_len, entry_len) >= min_value) span++;
    return span;
}

// The result settings an edge result takes from the graph's option bits.
uint32_t edge_result_flags(const TeraScanGraph* graph) {
    uint32_t flags = 0;
    if (graph->options & TeraScanGraph::ALLOW_COLLECTIONS) flags |= 0x10000;
    if (graph->options & TeraScanGraph::ARTIFICIAL_CANDS) flags |= 0x10;
    return flags;
}

// With the graph's literal-match bit every non-empty candidate text t
// becomes "t|span" and the result says that its texts carry a second part.
void add_span_texts(TeraResult* result, const TeraScanGraph* graph, const char* span) {
    if (!(graph->options & TeraScanGraph::ADD_LITERAL_MATCH)) return;
    const size_t spanLen = span ? std::strlen(span) : 0;
    for (TeraCandGroup* g = result->groups; g; g = g->next) {
        for (TeraCand* c = g->head; c; c = c->next) {
            if (!c->string || !*c->string) continue;
            const size_t len = std::strlen(c->string);
            char* text = static_cast<char*>(result->arena.malloc(static_cast<int64_t>(len + spanLen + 2)));
            if (!text) continue;
            std::memcpy(text, c->string, len);
            text[len] = '|';
            if (spanLen) std::memcpy(text + len + 1, span, spanLen);
            text[len + 1 + spanLen] = '\0';
            c->string = text;
        }
    }
    result->flags |= TeraResult::FLAG_PHONETIC_TEXT;
}

// Merges result into the edge from -> to of the default tag, or makes it that
// edge. The result is taken over in every case. 0; -1 when no edge can be made.
int put_on_edge(TeraScanGraph* graph, int from, int to, TeraResult* result) {
    TeraScanGraph::Edge* edge = graph->find_edge(from, to, TeraScanGraph::DEFAULT_TAG, 0, 0);
    if (edge && edge->result) {
        edge->merge_result(result);
        return 0;
    }
    if (!edge) edge = graph->new_edge(from, to, result->query_text, TeraScanGraph::DEFAULT_TAG, 0, 0);
    if (!edge) {
        delete result;
        return ace_check_failed(__FILE__, __LINE__, "graph->new_edge(from, to)", to, -1);
    }
    edge->replace_result(result);
    return 0;
}

}  // namespace tera_edit_impl

using namespace tera_edit_impl;

// ---------------------------------------------------------------------------

int TeraEdit::scan(TeraScanGraph* graph, int model, int options, const TeraSplitter::Result* split,
                   int orig_weight, AceReporter* rep) const {
    AceTimeSection section("EDIT_SCAN", 0);
    if (!graph) return ace_check_failed(__FILE__, __LINE__, "graph", 0, -1);
    if (!split || split->num_tokens < 1 || split->num_splits < 2 || !split->splits || !split->tokens) {
        if (!(options & DONT_RESOLVE)) graph->state |= TeraScanGraph::STATE_RESOLVED;
        return 0;
    }
    if (graph->init(split, TeraScanGraph::DEFAULT_TAG, 0) < 0)
        return ace_check_failed(__FILE__, __LINE__, "graph->init(split, default_tag)", -1, -1);
    if (numEntry == 0) return 0;

    TeraModelFunc eval = TeraEval::get_model_func(model, 0);
    if (!eval) return ace_check_failed(__FILE__, __LINE__, "(void*)function", model, -1);
    // The word spans of a longer split are found through the filter's
    // per-word marks; a dictionary without a filter has none.
    if (split->num_tokens > 1 && (!filterEdit || filterLog < 1)) {
        AceReporter::printf(rep ? rep : AceReporter::follow_default(),
                            "A query of several tokens can only be scanned in a filtered edit structure\n");
        return ace_check_failed(__FILE__, __LINE__, "filterEdit", filterLog, -1);
    }
    if (full_scan(graph, split, eval, options) < 0)
        return ace_check_failed(__FILE__, __LINE__, "full_scan(graph, split, eval, options)", -1, -1);

    // The phonetic pass: every edge's text is recalled phonetically and its
    // candidates blended into the edge, re-rated against their literal texts.
    if (phoneEdit && phoneCoding && orig_weight < 100) {
        AceAttach lat;
        for (int i = 0; i < graph->num_nodes; i++) {
            for (TeraScanGraph::Edge* e = graph->nodes[i].edges; e; e = e->next) {
                if (!e->result || !e->result->query_text) continue;
                lat.free_all();
                char* code = tera_edit_impl::phonetic_code(phoneCoding, e->result->query_text, &lat);
                if (!code) continue;
                std::unique_ptr<TeraResult> phonetic(new TeraResult(
                    code, graph->min_value, graph->num_cands_wanted, graph->max_dist, nullptr));
                int rc = phoneEdit->recall(phonetic.get(), TeraEval::LEVENSHTEIN, model, 0, 0,
                                           options & ~DONT_RESOLVE, orig_weight, rep);
                if (rc < 0)
                    return ace_check_failed(__FILE__, __LINE__,
                                            "phoneEdit->recall(phonetic, LEVENSHTEIN, model)", rc, -1);
                // Unresolved, the candidates would be slots of the
                // sub-dictionary rather than of this one.
                if (!(phonetic->flags & TeraResult::FLAG_RESOLVED)) continue;
                phonetic->expand();
                e->result->add_phonetic(
                    phonetic.get(), orig_weight, [this](unsigned id, AceAttach* arena) -> const char* {
                        return id < numEntry ? get_entry(static_cast<int>(id), arena) : nullptr;
                    });
                if (e->result->query && phonetic->query) {
                    TeraQuery* both =
                        new TeraPhoneticQuery(e->result->query, phonetic->query, orig_weight, phoneCoding);
                    e->result->set_query(both, true);
                }
            }
        }
    }

    // Each candidate stays on the edge where its quality is best.
    graph->dedup(false);

    if (!(options & NO_ALIAS) && aliasMap) {
        TeraAliasMap aliases(aliasMap);
        if (tera_graph_add_alias(
                graph, aliases.get_alias_hook(),
                [this](unsigned id, AceAttach* arena) -> const char* {
                    return id < numEntry ? get_entry(static_cast<int>(id), arena) : nullptr;
                },
                0) < 0)
            return ace_check_failed(__FILE__, __LINE__, "graph->add_alias(aliasMap)", -1, -1);
    }

    if (!(options & DONT_RESOLVE) && infoHandle) {
        if (graph->resolve(infoHandle) < 0)
            return ace_check_failed(__FILE__, __LINE__, "graph->resolve(infoHandle)", -1, -1);
    }
    return 0;
}

int TeraEdit::scan_sep(TeraScanGraph* graph, int model, int options, const char* separators, int orig_weight,
                       AceReporter* rep) const {
    if (!graph) return ace_check_failed(__FILE__, __LINE__, "graph", 0, -1);
    TeraSplitter::Result split;
    if (split.from_string(graph->query ? graph->query : "", static_cast<unsigned>(options) & 0x1f, &mapConfig,
                          separators, nullptr) < 0)
        return ace_check_failed(__FILE__, __LINE__, "split.from_string(graph->query, options, mapConfig)", -1,
                                -1);
    if (split.num_splits < 2) return 0;
    // A word of wildcards alone ("?*?") has nothing the filter could sort
    // out: every group of the dictionary is re-rated for it. Such words are
    // bounded, so that one query cannot hold a scan for seconds.
    int bare = 0;
    for (int w = 0; w + 1 < split.num_splits; w++) {
        const int from = std::max<int>(split.splits[w].token, 0);
        const int to = std::min<int>(split.splits[w + 1].word_end_token, split.token_bytes);
        bool literal = false;
        for (int t = from; t < to && !literal; t++)
            literal = static_cast<unsigned char>(split.tokens[t]) < TERA_MAP_FIRST_GLOB;
        if (to > from && !literal) bare++;
    }
    if (bare > MAX_SCAN_WILDCARD_WORDS) {
        AceReporter::printf(rep ? rep : AceReporter::follow_default(),
                            "A scanned query may hold at most %d words of wildcards alone, not %d\n",
                            MAX_SCAN_WILDCARD_WORDS, bare);
        return ace_check_failed(__FILE__, __LINE__, "wildcard words <= MAX_SCAN_WILDCARD_WORDS", bare, -1);
    }
    return scan(graph, model, options, &split, orig_weight, rep);
}

int TeraEdit::full_scan(TeraScanGraph* graph, const TeraSplitter::Result* split, TeraModelFunc model,
                        int options) const {
    if (!graph || !split || !model)
        return ace_check_failed(__FILE__, __LINE__, "graph && split && model", 0, -1);
    const int n = split->num_tokens;
    if (n < 1 || split->num_splits < 2 || !split->splits || !split->tokens || numEntry == 0) return 0;
    const int W = split->num_splits - 1;  // words
    if (graph->num_nodes < split->num_splits)
        return ace_check_failed(__FILE__, __LINE__, "graph->num_nodes >= split->num_splits", graph->num_nodes,
                                -1);

    // One token: the entries equal to it, at quality 255, on the edge 0 -> 1.
    // The scan's own alias pass runs over every edge later.
    if (n == 1) {
        TeraResult* result = new TeraResult(graph->query, 255, graph->num_cands_wanted, 0, nullptr);
        result->flags |= edge_result_flags(graph);
        int rc = exact(result, split->tokens, options | DONT_RESOLVE | NO_ALIAS);
        if (rc < 0) {
            delete result;
            return rc;
        }
        add_span_texts(result, graph, graph->query);
        return put_on_edge(graph, 0, 1, result);
    }

    if (!filterEdit || filterLog < 1 || filterLog > MAX_FILTER_LOG)
        return ace_check_failed(__FILE__, __LINE__, "filterEdit", filterLog, -1);
    if (!stringHandle) return ace_check_failed(__FILE__, __LINE__, "stringHandle", 0, -1);
    if (maxLength < 2 || !lengthSum) return 0;
    if (filterEdit->maxLength < maxLength)
        return ace_check_failed(__FILE__, __LINE__, "filterEdit->maxLength >= maxLength",
                                filterEdit->maxLength, -1);

    // A word that is a lone "?" is, as a span of its own, the pattern of one
    // token that recall takes it for (the entries of one token, by wildcard
    // lookup), not a position every entry covers; the kernels leave it out.
    auto lone_wildcard = [split](int w) {
        const int t = split->splits[w].token;
        return split->splits[w + 1].word_end_token - t == 1 &&
               static_cast<unsigned char>(split->tokens[t]) == TERA_MAP_WILDCARD;
    };
    for (int w = 0; w < W; w++) {
        if (!lone_wildcard(w)) continue;
        auto* result =
            new TeraResult(nullptr, graph->min_value, graph->num_cands_wanted, graph->max_dist, nullptr);
        result->flags |= edge_result_flags(graph);
        result->query_text = split->get_lit_string(w, w + 1, &result->arena);
        result->set_query(new TeraStandardQuery(result->query_text, TeraEval::WILDCARD, TeraEval::QUERY,
                                                &mapConfig, options & 0x1f),
                          false);
        const char pattern[] = {static_cast<char>(TERA_MAP_WILDCARD), 0};
        if (wildcard(result, pattern, options | DONT_RESOLVE | NO_ALIAS) < 0) {
            delete result;
            return ace_check_failed(__FILE__, __LINE__, "wildcard(result, lone wildcard)", w, -1);
        }
        if (result->num_cands() == 0) {
            delete result;
            continue;
        }
        add_span_texts(result, graph, result->query_text);
        if (put_on_edge(graph, w, w + 1, result) < 0) return -1;
    }

    // The lengths whose entries can reach the minimum over some span.
    const int min_value = std::max(graph->min_value, 128);
    int len_max = maxLength - 1;
    if (n < maxLength - 1)
        while (len_max > 1 && model(n, std::min(n, len_max), len_max) < min_value) len_max--;
    int shortest = n;
    for (int w = 0; w < W; w++) {
        const int len = split->splits[w + 1].word_end_token - split->splits[w].token;
        if (len < 0 || split->splits[w].token < 0 || split->splits[w + 1].word_end_token > n)
            return ace_check_failed(__FILE__, __LINE__, "word inside the split", w, -1);
        if (len > 0) shortest = std::min(shortest, len);
    }
    int len_min = 1;
    while (len_min < len_max && model(shortest, std::min(shortest, len_min), len_min) < min_value) len_min++;
    int bits = 6;
    while ((1 << bits) <= std::max(maxLength, n)) bits++;

    const int groupSize = 1 << filterLog;
    const int perColumn = 64 >> filterLog;
    AceAttach lat;
    auto filter_scan = [&](int from, int to, const TeraSplitter::Result* words, uint64_t*** marks) {
        *marks = static_cast<uint64_t**>(
            lat.calloc(static_cast<int64_t>(words->num_splits - 1) * sizeof(uint64_t*)));
        if (!*marks) return ace_check_failed(__FILE__, __LINE__, "lat.calloc(wordMarks, words)", W, -1);
        if (filterEdit->scan(bits, options, from, to, model, min_value, words, *marks, &lat) < 0)
            return ace_check_failed(
                __FILE__, __LINE__,
                "filterEdit->scan(bits, options, len_min, len_max, model, min_value, split, marks)", -1, -1);
        return 0;
    };

    // The lengths rated from whole rows (LengthRows): those whose groups the
    // words of a long text mark densely, on average at least one group in
    // kWholeShare per word. The trace switch "EDIT_SCAN_WHOLE_ROWS" chooses
    // for every length of a long text: 1 the packed groups, 2 the whole rows
    // (the tests compare both ways with recall). A text of 2 *
    // kSampleWords words and more is judged by the marks of its first
    // kSampleWords words, and its whole lengths are not filtered at all:
    // whole rows rate every entry as recall does, and the filter marks
    // every group that can reach the minimum, so the marks would take
    // nothing away.
    std::vector<char> whole(static_cast<size_t>(len_max + 1), 0);
    const int wholeSwitch = ACE_TRACE("EDIT_SCAN_WHOLE_ROWS");
    // A token some entry holds (or that is not a plain token).
    const unsigned char* tok = reinterpret_cast<const unsigned char*>(split->tokens);
    auto matchable = [&](int t) {
        if (t <= 0 || t >= TERA_TOKEN_ANY || t >= filterEdit->numModules) return true;
        const TeraModule& m = filterEdit->bitModule[t];
        return m.compBytes != 0 || m.numValues != 0;
    };
    auto start = [&](int w) { return static_cast<int>(split->splits[w].token); };
    auto end = [&](int w) { return static_cast<int>(split->splits[w + 1].word_end_token); };
    auto judge = [&](uint64_t** marks, int words, int first) {
        for (int L = len_min; L <= len_max; L++) {
            const int64_t groups = (lengthSum[L] - lengthSum[L - 1] + groupSize - 1) / groupSize;
            const int fb = filterEdit->first_block(L), nb = filterEdit->num_blocks(L);
            int64_t marked = 0;
            for (int k = 0; k < words; k++)
                for (int b = fb; b < fb + nb; b++) marked += __builtin_popcountll(marks[k][b - first]);
            if (groups > 0 && (wholeSwitch == 2 || marked * kWholeShare >= groups * words))
                whole[static_cast<size_t>(L)] = 1;
        }
    };
    const bool longText = W >= kReuseGroupWords && wholeSwitch != 1;
    const bool sampled = longText && W >= 2 * kSampleWords;
    // When most words of a long text hold a token some entry holds, the
    // filter would run over nearly the whole text for every length it
    // marks, and the whole rows' bound rejects a lane group for far less
    // than the filter's table costs over the text: every length is rated
    // from whole rows. A text whose entries' tokens are rare in it (digits
    // in words) is filtered only near them (near_scan below).
    // Rows the dictionary cannot keep would be made for every length of
    // each text: only the densely marked lengths are then made whole.
    auto holds = [&](int k) {
        for (int t = std::max(start(k), 0); t < end(k) && t < n; t++)
            if (matchable(tok[t])) return true;
        return false;
    };
    int lanes = 1;
    const LanesTableau lanesCore = lanes_tableau(&lanes);
    bool nearMost = false;
    if (sampled && split->token_bytes == n && LengthRows::can_keep(*this, lanes)) {
        int near = 0;
        for (int k = 0; k < W && 2 * near < W && 2 * (near + W - k) >= W; k++) near += holds(k);
        nearMost = 2 * near >= W;
    }
    if (nearMost) {
        for (int L = len_min; L <= len_max; L++)
            if (lengthSum[L] > lengthSum[L - 1]) whole[static_cast<size_t>(L)] = 1;
    } else if (sampled) {
        // The first words as a split of their own: the filter's marks of a
        // word depend on the text up to its end only.
        TeraSplitter::Result first;
        first.tokens = split->tokens;
        first.num_tokens = split->splits[kSampleWords].word_end_token;
        first.token_bytes = split->token_bytes;
        first.token_starts = split->token_starts;
        first.boundary_flags = split->boundary_flags;
        first.token_split = split->token_split;
        first.splits = split->splits;
        first.num_splits = kSampleWords + 1;
        uint64_t** firstMarks = nullptr;
        if (first.num_tokens > 0 && filter_scan(len_min, len_max, &first, &firstMarks) < 0) return -1;
        if (first.num_tokens > 0) judge(firstMarks, kSampleWords, filterEdit->first_block(len_min));
    }
    // The filter's marks of the groups that may match a span ending at each
    // word, per run of lengths the filter marks (all of them, unless a long
    // text leaves out its whole lengths): length L's marks are those of run
    // runOf[L] (-1: none, every group taken).
    struct Run {
        uint64_t** marks = nullptr;
        int first = 0;
    };
    // A long text's filter over lengths L .. to, run only near the words
    // holding a token some entry holds: a span of other tokens matches no
    // entry token and rates below the minimum (checked for these lengths
    // and the spans within reach; a longer span rates below it anyway),
    // so only the words ending a span within reach of such a word get marks,
    // and the filter's table over a run of them starts at the first word a
    // span read from them can reach. The others get no marks (the filter
    // marks no group for a span that cannot reach the minimum). A short text,
    // or one with groups of alternatives, is filtered as a whole.
    auto near_scan = [&](int from, int to, uint64_t*** marks) {
        if (!sampled || split->token_bytes != n) return filter_scan(from, to, split, marks);
        int reach = 2;
        for (int L = from; L <= to; L++) reach = std::max(reach, span_reach(model, L, n, min_value));
        for (int L = from; L <= to; L++)
            for (int sp = 1; sp <= std::min(reach, n); sp++)
                if (model(sp, 0, L) >= min_value) return filter_scan(from, to, split, marks);
        // needed[k]: some span ending at word k within reach holds a
        // matchable token.
        std::vector<char> needed(static_cast<size_t>(W), 0);
        int lastMatchable = -1;
        for (int k = 0; k < W; k++) {
            if (holds(k)) lastMatchable = k;
            if (lastMatchable >= 0 && end(k) - start(lastMatchable) <= reach)
                needed[static_cast<size_t>(k)] = 1;
        }
        *marks = static_cast<uint64_t**>(lat.calloc(static_cast<int64_t>(W) * sizeof(uint64_t*)));
        const int count = std::max(filterEdit->lengthSum[to] / 64 - filterEdit->first_block(from), 1);
        uint64_t* none = static_cast<uint64_t*>(lat.calloc(static_cast<int64_t>(count) * 8));
        if (!*marks || !none)
            return ace_check_failed(__FILE__, __LINE__, "lat.calloc(wordMarks, words)", W, -1);
        for (int k = 0; k < W; k++) (*marks)[k] = none;
        std::vector<TeraSplitter::Split> points;
        for (int a = 0; a < W;) {
            if (!needed[static_cast<size_t>(a)]) {
                a++;
                continue;
            }
            int b = a;
            while (b + 1 < W && needed[static_cast<size_t>(b + 1)]) b++;
            int s = a;
            while (s > 0 && end(a) - start(s - 1) <= reach) s--;
            // The words s .. b as a split of their own.
            const int t0 = start(s);
            TeraSplitter::Result part;
            part.tokens = split->tokens + t0;
            part.num_tokens = end(b) - t0;
            part.token_bytes = split->token_bytes - t0;
            points.assign(split->splits + s, split->splits + b + 2);
            for (TeraSplitter::Split& p : points) {
                p.token = static_cast<int16_t>(p.token - t0);
                p.word_end_token = static_cast<int16_t>(std::max(p.word_end_token - t0, 0));
            }
            points[0].word_end_token = split->splits[0].word_end_token;
            part.splits = points.data();
            part.num_splits = b - s + 2;
            uint64_t** partMarks = nullptr;
            const int rc = filter_scan(from, to, &part, &partMarks);
            part.tokens = nullptr;
            part.splits = nullptr;
            if (rc < 0) return -1;
            for (int k = a; k <= b; k++) (*marks)[k] = partMarks[k - s];
            a = b + 1;
        }
        return 0;
    };

    std::vector<Run> runs;
    std::vector<int> runOf(static_cast<size_t>(len_max + 1), -1);
    for (int L = len_min; L <= len_max; L++) {
        if (sampled && whole[static_cast<size_t>(L)]) continue;
        int to = L;
        while (to < len_max && !(sampled && whole[static_cast<size_t>(to + 1)])) to++;
        Run run;
        run.first = filterEdit->first_block(L);
        if (near_scan(L, to, &run.marks) < 0) return -1;
        for (int l = L; l <= to; l++) runOf[static_cast<size_t>(l)] = static_cast<int>(runs.size());
        runs.push_back(run);
        L = to;
    }
    if (longText && !sampled && !runs.empty()) judge(runs[0].marks, W, runs[0].first);
    // The marks of word k for length L, relative to first_block(L): bit g
    // for the length's group g (null for an unfiltered length).
    auto marks_of = [&](int k, int L) -> const uint64_t* {
        const int r = runOf[static_cast<size_t>(L)];
        if (r < 0) return nullptr;
        return runs[static_cast<size_t>(r)].marks[k] +
               (filterEdit->first_block(L) - runs[static_cast<size_t>(r)].first);
    };

    // One counter set per start word over the columns of the length range.
    const int firstBlock = lengthSum[len_min - 1] / 64;
    const int lastBlock = (lengthSum[len_max] + 63) / 64;
    const int columns = lastBlock - firstBlock;
    if (columns <= 0) return 0;
    // A counter is only read for spans of at most `touch` positions (the
    // longest span any length can rate at the minimum), so only the start
    // words within that reach of the current word hold one; a counter is
    // handed on to a later start word once the scan has passed its reach.
    int touch = 2;
    // The reach of every length over the whole text: the reach up to word
    // k's end is the same cut at that end (never below the length).
    std::vector<int> reachOf(static_cast<size_t>(len_max + 1), 0);
    for (int L = len_min; L <= len_max; L++) {
        reachOf[static_cast<size_t>(L)] = span_reach(model, L, n, min_value);
        touch = std::max(touch, reachOf[static_cast<size_t>(L)]);
    }
    auto reach_to = [&](int L, int end) {
        return std::max(L, std::min(reachOf[static_cast<size_t>(L)], end));
    };
    std::vector<std::unique_ptr<TeraProc>> owned;
    std::vector<TeraProc*> spare;
    std::vector<TeraProc*> counters(static_cast<size_t>(W), nullptr);
    int lowest = 0;  // the lowest start word that may hold a counter
    TeraReeval reeval;
    EditTableau core = (options & TRANSPOSE) ? levenshtein_rows_transpose : levenshtein_rows_plain;
    if (reeval.from_query(core, len_max, split->tokens, n, 1) < 0)
        return ace_check_failed(__FILE__, __LINE__, "reeval.from_query(core, len_max, split, n, reversed)", n,
                                -1);
    int* len_sum_mapped = static_cast<int*>(lat.calloc(static_cast<int64_t>(len_max + 1) * sizeof(int)));
    if (!len_sum_mapped)
        return ace_check_failed(__FILE__, __LINE__, "lat.calloc(len_sum_mapped, len_max + 1)", 0, -1);
    // A whole length's blocks count one column each, so a word may use up
    // to one column more per length than the packed groups.
    int capacity = columns;
    if (std::find(whole.begin(), whole.end(), 1) != whole.end()) {
        int wholeBlocks = 0;
        for (int L = len_min; L <= len_max; L++) wholeBlocks += (lengthSum[L] - lengthSum[L - 1] + 63) / 64;
        capacity = std::max(columns, wholeBlocks);
    }
    LengthRows rows;
    if (std::find(whole.begin(), whole.end(), 1) != whole.end() &&
        rows.make_kept(*this, split, len_min, len_max, whole, lanes) < 0)
        return ace_check_failed(__FILE__, __LINE__, "rows.make_kept(split, len_min, len_max, whole, lanes)",
                                lanes, -1);
    // The kernel's rows for the lanes (h0, h1, h2, h3).
    const size_t helpRows = static_cast<size_t>(std::max(touch, len_max) + 2);
    std::unique_ptr<uint64_t, void (*)(void*)> help(
        static_cast<uint64_t*>(std::aligned_alloc(64, sizeof(uint64_t) * helpRows * 4 * 8)), std::free);
    if (!help) return ace_check_failed(__FILE__, __LINE__, "aligned_alloc(help, rows)", 0, -1);
    uint64_t* const hv[4] = {help.get(), help.get() + helpRows * lanes, help.get() + 2 * helpRows * lanes,
                             help.get() + 3 * helpRows * lanes};
    const bool transpose = (options & TRANSPOSE) != 0;
    // The whole lengths' blocks a word keeps: length, block, rows and where
    // their b masked -1 and then b +1 difference words lie in keptRows.
    struct Kept {
        int L, block, b;
        size_t rows;
    };
    std::vector<Kept> kept;
    std::vector<uint64_t> keptRows;
    // The distance an entry of length a may have over a span of s positions
    // to reach the graph's minimum at a count of at least 1 (-1: none), for
    // the lanes' check: the spans of a length reach at most helpRows.
    const int spanRows = static_cast<int>(helpRows);
    std::vector<int> distLimit(static_cast<size_t>(spanRows + 1) * static_cast<size_t>(len_max + 1), -1);
    if (std::find(whole.begin(), whole.end(), 1) != whole.end())
        for (int sp = 1; sp <= spanRows; sp++)
            for (int a = len_min; a <= len_max; a++) {
                if (!whole[static_cast<size_t>(a)]) continue;
                const int top = std::max(sp, a);
                int m = 1;
                while (m <= top && model(sp, m, a) < graph->min_value) m++;
                distLimit[static_cast<size_t>(sp) * static_cast<size_t>(len_max + 1) +
                          static_cast<size_t>(a)] = m <= top ? top - m : -1;
            }
    // The marked groups of block x of length L for word k (bit i: group
    // x * perColumn + i), the groups past the length's end left out.
    auto block_marks = [&](int k, int L, int x) -> uint64_t {
        const int groups = (lengthSum[L] - lengthSum[L - 1] + groupSize - 1) / groupSize;
        const int g0 = x * perColumn;
        const uint64_t* marks = marks_of(k, L);
        uint64_t m = marks ? marks[g0 / 64] >> (g0 % 64) : ~uint64_t(0);
        if (perColumn < 64) m &= (uint64_t(1) << perColumn) - 1;
        if (groups - g0 < perColumn) m &= (uint64_t(1) << std::max(groups - g0, 0)) - 1;
        return m;
    };

    // The same as entries: bit i for every slot of a marked group.
    auto block_entries = [&](int k, int L, int x) {
        uint64_t entries = 0;
        for (uint64_t m = block_marks(k, L, x); m; m &= m - 1)
            entries |= (groupSize == 64 ? ~uint64_t(0) : (uint64_t(1) << groupSize) - 1)
                       << (__builtin_ctzll(m) * groupSize);
        return entries;
    };
    // Per whole length left out of the filter: the entries of its blocks,
    // lanes by lanes, made on first use.
    std::vector<std::vector<uint64_t>> allEntries(static_cast<size_t>(len_max + 1));

    int* marked_blocks =
        static_cast<int*>(lat.malloc(static_cast<int64_t>(capacity) * perColumn * sizeof(int)));
    if (!marked_blocks)
        return ace_check_failed(__FILE__, __LINE__,
                                "lat.malloc(marked_blocks, lengthSum[len_max] >> filterLog)", 0, -1);
    // The bits of every group loaded so far, by its filter row: the words of
    // a long text mark many of the same groups, and reading a group walks its
    // stored block from the start. Made on first use; valid for the scan.
    // A short text loads few groups more than once: it reads them each time.
    const bool reuse = W >= kReuseGroupWords;
    AceAttach strings;
    const char* group[64];
    std::vector<TeraReeval::Bits> groupBits;
    std::vector<char> groupMade;
    TeraResult* pending = nullptr;  // an empty result, reused for the next span
    auto fail = [&](const char* what, int value) {
        delete pending;
        return ace_check_failed(__FILE__, __LINE__, what, value, -1);
    };

    AceTimeSection reevalSection("EDIT_REEVAL", 0);
    for (int k = 0; k < W; k++) {
        const int ek = split->splits[k + 1].word_end_token;
        // The columns word k can use: its marked groups, length by length,
        // packed perColumn to a column. A word without marks ends no span.
        // A whole length's blocks are rated first: only those that may
        // reach the minimum take a column, their kernel rows kept.
        kept.clear();
        keptRows.clear();
        const int reach = reach_to(len_max, ek);
        int firstStart = k;
        for (int j = k; j >= 0; j--) {
            firstStart = j;
            if (ek - split->splits[j].token >= reach) break;
        }
        for (int L = len_min; L <= len_max; L++) {
            if (!whole[static_cast<size_t>(L)]) continue;
            {
                const int spanLimit = std::max(2, std::min(ek, reach_to(L, ek)));
                // The blocks holding a marked group, `lanes` at a time; the
                // entries of the unmarked groups end at 0 in every counter
                // (no -1 differences, +1 at every row).
                const int b = std::min(spanLimit, ek + 1);
                const uint64_t* const* module = rows.table() + (n - ek);
                const int blocks = rows.blocks(L);
                // The spans read for word k that the counters receive: a
                // block none of whose entries can reach the minimum over
                // any of them takes no column.
                LaneSpans spans;
                bool check = std::max(b, L) < 250;
                for (int j = k; j >= firstStart && check; j--) {
                    const int span = ek - split->splits[j].token;
                    if (span > b) break;
                    if (span < 1) continue;
                    if (spans.num == LaneSpans::kMax) {
                        check = false;
                        break;
                    }
                    spans.spans[spans.num] = span;
                    spans.dlim[spans.num++] =
                        distLimit[static_cast<size_t>(span) * static_cast<size_t>(len_max + 1) +
                                  static_cast<size_t>(L)];
                }
                if (check && spans.num == 0) continue;
                if (check) {
                    // The bound, unless it is too loose for some span.
                    spans.bounded = true;
                    bool none = true;
                    for (int i = 0; i < spans.num; i++) {
                        set_bound(&spans, i, L, transpose);
                        if (spans.missed[i] > kMaxMissed) spans.bounded = false;
                        none = none && spans.missed[i] < 0;
                    }
                    // No entry of the length can reach the minimum over a
                    // span read for word k.
                    if (none) continue;
                }
                // The rows past the longest span read are only counted for
                // start words whose counters are not read for word k.
                const int rowsRead = check ? spans.spans[spans.num - 1] : b;
                alignas(64) uint64_t hits[8];
                alignas(64) uint64_t marked[8];
                // The entries of the lanes' marked groups: of every group
                // when the length is not filtered, the same for every word.
                const bool unfiltered = marks_of(k, L) == nullptr;
                std::vector<uint64_t>& all = allEntries[static_cast<size_t>(L)];
                if (unfiltered && all.empty()) {
                    all.assign(static_cast<size_t>((blocks + lanes - 1) / lanes * lanes), 0);
                    for (int x = 0; x < blocks; x++) all[static_cast<size_t>(x)] = block_entries(k, L, x);
                }
                for (int g = 0; g * lanes < blocks; g++) {
                    const uint64_t* live = marked;
                    uint64_t any = 0;
                    if (unfiltered) {
                        live = all.data() + g * lanes;
                        any = 1;
                    } else {
                        for (int l = 0; l < lanes; l++)
                            any |= marked[l] =
                                g * lanes + l < blocks ? block_entries(k, L, g * lanes + l) : 0;
                    }
                    if (!any) continue;
                    // The rows rated: fewer when the bound leaves the
                    // longer spans no entry (their counters stay at 0).
                    const int rated = lanesCore(transpose, rows.base(L) + g * L * lanes, L, rowsRead, module,
                                                hv[0], hv[1], hv[2], hv[3], spans, live, hits);
                    if (rated == 0) continue;
                    for (int l = 0; l < lanes; l++) {
                        const uint64_t entries = live[l];
                        if (!entries) continue;
                        if (check && !(hits[l] & entries)) continue;
                        kept.push_back(Kept{L, g * lanes + l, rated, keptRows.size()});
                        for (int i = 0; i < rated; i++)
                            keptRows.push_back(hv[0][static_cast<size_t>(i * lanes + l)] & entries);
                        for (int i = 0; i < rated; i++)
                            keptRows.push_back(hv[1][static_cast<size_t>(i * lanes + l)] | ~entries);
                    }
                }
            }
        }
        size_t next = 0;  // the next kept block
        int used = static_cast<int>(kept.size());
        for (int L = len_min; L <= len_max; L++) {
            if (whole[static_cast<size_t>(L)]) continue;
            const uint64_t* marks = marks_of(k, L);
            // Most words of a long text mark no group of a length filtered
            // near a few of them.
            int marked = 0;
            for (int b = 0, nb = filterEdit->num_blocks(L); b < nb; b++)
                if (marks[b]) marked += __builtin_popcountll(marks[b]);
            used += (marked + perColumn - 1) / perColumn;
        }
        if (used == 0) continue;
        used = std::min(used, capacity);

        // The start words whose counters the spans ending at word k may
        // touch get one; those before them give theirs back.
        int low = k;
        while (low > 0 && ek - split->splits[low - 1].token <= touch) low--;
        // Counters of the start words whose spans to word k can still reach
        // the minimum (from firstStart on) start from zero over the columns
        // in use; the earlier ones are not read for k.
        low = std::min(low, firstStart);
        for (int j = lowest; j < low; j++)
            if (counters[j]) {
                spare.push_back(counters[j]);
                counters[j] = nullptr;
            }
        lowest = low;
        for (int j = low; j <= k; j++) {
            if (counters[j]) continue;
            if (!spare.empty()) {
                counters[j] = spare.back();
                spare.pop_back();
            } else {
                owned.emplace_back(new TeraProc(bits, capacity * 64));
                counters[j] = owned.back().get();
            }
            if (counters[j]->reset(-1) < 0) return fail("counters[j]->reset(-1)", j);
        }
        for (int j = firstStart; j <= k; j++) {
            if (counters[j]->reset(-1) < 0) return fail("counters[j]->reset(-1)", j);
            counters[j]->set_num_entries(used * 64);
            if (counters[j]->fill(0) < 0) return fail("counters[j]->fill(0)", j);
        }

        int c = 0;  // columns used for word k
        for (int L = len_min; L <= len_max; L++) {
            const int spanLimit = std::max(2, std::min(ek, reach_to(L, ek)));
            if (whole[static_cast<size_t>(L)]) {
                for (; next < kept.size() && kept[next].L == L; next++) {
                    const Kept& e = kept[next];
                    if (c >= used) return fail("c < used", c);
                    const uint64_t* h = keptRows.data() + e.rows;
                    if (TeraReeval::count_split(split, counters.data(), c, k + 1, L, e.b, h, h + e.b) < 0)
                        return fail("TeraReeval::count_split(split, counters, c, k, L, span)", c);
                    const int slot0 = lengthSum[L - 1] + 64 * e.block;
                    for (int i = 0; i < perColumn; i++)
                        marked_blocks[c * perColumn + i] = slot0 + i * groupSize;
                    c++;
                }
                len_sum_mapped[L] = 64 * c;
                continue;
            }
            reeval.reset(L);
            int inColumn = 0;
            const int rc = for_each_marked_group(
                *this, marks_of(k, L), filterEdit->first_block(L), L, [&](int s, int slotEnd) {
                    if (c >= used) return fail("c < used", c);
                    marked_blocks[c * perColumn + inColumn] = s;
                    auto read_group = [&]() {
                        const int count = std::min(groupSize, slotEnd - s);
                        std::memset(group, 0, sizeof(group));
                        int got = stringHandle->get_block(static_cast<unsigned>(s), group,
                                                          static_cast<unsigned>(count), &strings);
                        if (got < 0)
                            return fail("stringHandle->get_block(base, strings, block_size, &lat)", got);
                        for (int i = got; i < groupSize; i++) group[i] = nullptr;
                        return 0;
                    };
                    if (!reuse) {
                        if (read_group() < 0) return -1;
                        if (reeval.add_strings(group, groupSize) < 0)
                            return fail("reeval.add_strings(group)", s);
                        strings.free_all();
                    } else {
                        const size_t row = static_cast<size_t>(filterEdit->lengthSum[L - 1]) +
                                           static_cast<size_t>((s - lengthSum[L - 1]) >> filterLog);
                        if (row >= groupMade.size()) {
                            const size_t rows =
                                std::max(row + 1, static_cast<size_t>(filterEdit->lengthSum[len_max]));
                            groupBits.resize(rows);
                            groupMade.resize(rows, 0);
                        }
                        if (!groupMade[row]) {
                            if (read_group() < 0) return -1;
                            // make_bits refuses what add_strings refuses: the same error.
                            if (reeval.make_bits(group, groupSize, &groupBits[row]) < 0)
                                return fail("reeval.add_strings(group)", s);
                            strings.free_all();
                            groupMade[row] = 1;
                        }
                        if (reeval.add_bits(groupBits[row], groupSize) < 0)
                            return fail("reeval.add_bits(group)", s);
                    }
                    if (++inColumn == perColumn) {
                        reeval.merge_alternatives();
                        if (reeval.eval_split(split, counters.data(), c, k + 1, L, spanLimit) < 0)
                            return fail("reeval.eval_split(split, counters, c, k, L, span)", c);
                        reeval.reset(L);
                        c++;
                        inColumn = 0;
                    }
                    return 0;
                });
            if (rc < 0) return -1;
            if (inColumn > 0) {
                reeval.merge_alternatives();
                if (reeval.eval_split(split, counters.data(), c, k + 1, L, spanLimit) < 0)
                    return fail("reeval.eval_split(split, counters, c, k, L, span)", c);
                c++;
            }
            len_sum_mapped[L] = 64 * c;
        }
        if (c == 0) continue;

        // The candidates of every span j .. k.
        for (int j = firstStart; j <= k; j++) {
            const int span = ek - split->splits[j].token;
            if (span < 1 || (j == k && lone_wildcard(j))) continue;
            if (!pending) {
                pending = new TeraResult(nullptr, graph->min_value, graph->num_cands_wanted, graph->max_dist,
                                         nullptr);
                pending->flags |= edge_result_flags(graph);
            }
            counters[j]->set_num_entries(len_sum_mapped[len_max]);
            if (counters[j]->get_cands(0, len_max, len_sum_mapped, span, model, 0, pending, 0) < 0)
                return fail("counters[j]->get_cands(0, len_max, mapped_sums, span, model)", j);
            if (pending->num_cands() == 0) continue;
            TeraResult* result = pending;
            pending = nullptr;
            char* text = split->get_lit_string(j, k + 1, &result->arena);
            result->query_text = text;
            if (remap_block_ids(result, marked_blocks, filterLog, c * perColumn) < 0) {
                delete result;
                return fail("remap_block_ids(result, marked_blocks, filterLog)", j);
            }
            for (TeraCandGroup* g = result->groups; g; g = g->next)
                for (TeraCand* cand = g->head; cand; cand = cand->next)
                    if (!cand->string && cand->is_unresolved() &&
                        static_cast<unsigned>(cand->count) < numEntry)
                        cand->string = get_entry(cand->count, &result->arena);
            add_span_texts(result, graph, text);
            if (put_on_edge(graph, j, k + 1, result) < 0) return fail("put_on_edge(graph, j, k + 1)", j);
        }
    }
    delete pending;
    return 0;
}
