// Helpers shared by the recall and the lookups of the edit dictionary
// (private to kernel/tera; not part of the interface).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/prefetch.h"
#include "ace/core/radix_sort.h"
#include "ace/core/reporter.h"
#include "tera/edit/edit.h"
#include "tera/edit/filter.h"
#include "tera/edit/module.h"
#include "tera/edit/proc.h"
#include "tera/list/index.h"
#include "tera/text/map.h"
#include "tera/transform/transform.h"

class TeraResult;
class TeraScanGraph;

// Reports a failed step with its text and gives -1.

namespace tera_edit_impl {

// The least match count k from lo to hi (lo at most hi + 1, hi at most
// min(n, L)) whose quality model(n, k, L) reaches threshold; hi + 1 when
// none does. rises: the model never falls as the match rises from 0 to
// min(n, L) (TeraEval::rises_with_match), so the counts that reach form a
// run up to hi, whose start is searched down from hi in doubling steps and
// then by halves: about 2 log2 of its distance from hi calls instead of one
// call per count below it (callers whose answer lies near hi pass the
// tightest hi they know). Otherwise every count is tried in turn.
inline int least_reaching(TeraModelFunc model, bool rises, int n, int L, int lo, int hi, int threshold) {
    if (!rises) {
        int k = lo;
        while (k <= hi && model(n, k, L) < threshold) ++k;
        return k;
    }
    if (lo > hi || model(n, hi, L) < threshold) return hi + 1;
    // good reaches the threshold; bad, below it, does not (or lies below lo).
    int good = hi, bad = lo - 1;
    for (int step = 1;; step *= 2) {
        const int probe = good - step;
        if (probe <= bad) break;
        if (model(n, probe, L) < threshold) {
            bad = probe;
            break;
        }
        good = probe;
    }
    while (good - bad > 1) {
        const int mid = bad + (good - bad) / 2;
        if (model(n, mid, L) >= threshold)
            good = mid;
        else
            bad = mid;
    }
    return good;
}

// Upper bounds of the literal rating of slots from the marks a filtered
// evaluation kept (TeraEdit::LiteralMarks): a slot of length L rates
// model(n, k, L) for its k matches (k <= min(n, L), the least distance being
// the lengths' difference); a slot whose group the filter did not mark rates
// below the marks' minimum, and so does every slot of a length outside
// theirs. A slot of an unmarked group whose group lies more than one edit
// beyond the marks' bound too (the filter's distance bound at that bound,
// run when first asked for on the eight blocks of the slot's group, as the
// filter runs it) shares fewer than LiteralMarks::deeper[L] matches, and
// rates at most the best quality of those counts. Per length the best
// quality of any k, the best one below the minimum and the best one below
// deeper[L] matches, worked out when a slot of that length is first asked
// for. A caller that asks only for slots the literal result does not hold
// (bound_unkept) has a marked slot bounded below that result's minimum too.
class LiteralBound {
  public:
    LiteralBound(const TeraEdit& edit, const TeraEdit::LiteralMarks& kept) : edit_(edit), kept_(kept) {
        const TeraFilter* filter = edit.filterEdit;
        if (!kept.marks || !kept.model || !filter || !edit.lengthSum || edit.maxLength < 2 ||
            edit.filterLog < 1 || kept.len_min < 1 || kept.len_max < kept.len_min ||
            kept.len_max >= filter->maxLength || kept.len_max >= edit.maxLength || kept.query_len < 1)
            return;
        limits_.assign((size_t)edit.maxLength, Limits{});
        rises_ = TeraEval::rises_with_match(kept.model);
        first_ = filter->first_block(kept.len_min);
        words_ = filter->lengthSum[kept.len_max] / 64 - first_;
        usable_ = true;
        deep_ = kept.deeper && kept.tokenstr && kept.kernel_mode >= 0 && filter->laneModule &&
                filter->laneStart && words_ > 0;
    }
    bool usable() const { return usable_; }
    // From now on every slot of a marked group is taken for one that the
    // literal result of the marks does not hold, whose minimum stood at
    // minimum when its evaluation ended (LiteralMarks::holds_every_offer):
    // that evaluation offered the result every slot of the marked groups it
    // did not refuse by a bound below the marks' minimum or the result's,
    // and the result holds every slot offered at its final minimum or
    // above, so such a slot rates below the larger of the two. Such a slot's
    // bound is the best quality below it (never above the length's best).
    // The bounds of slots the result holds may then lie below their
    // ratings.
    void bound_unkept(int minimum) {
        unkept_ = std::max(minimum, kept_.min_value);
        for (Limits& t : limits_) t.best = -1;
    }
    // At least the rating of the slot's stored token string by the query
    // the marks are of; 255 for a slot it knows nothing of (or when not
    // usable).
    int operator()(unsigned slot) {
        return (*this)(slot, [](int) { return true; });
    }
    // The same, where a bound for which wanted(bound) is false serves as
    // well as any lower one: the distance bound one edit further out is run
    // only for a slot whose bound below the minimum is still wanted.
    template <typename Wanted>
    int operator()(unsigned slot, const Wanted& wanted) {
        int bound = 255;
        each_ascending(
            1, [slot](size_t) { return slot; }, [&wanted](size_t, int most) { return wanted(most); },
            [&bound](size_t, int b) { bound = b; });
        return bound;
    }

    // operator() of n slots in ascending order (slot(k) the k-th, a value
    // from 0 to UINT32_MAX), handed to out(k, bound) in turn: the same
    // bounds, with what every slot reads kept out of the loop and the slots'
    // lengths found by walking up the lengths (a slot below the length of
    // the one before is looked up by halves).
    template <class SlotOf, class Out>
    void each_ascending(size_t n, SlotOf slot, Out out) {
        each_ascending(
            n, slot, [](size_t, int) { return true; }, out);
    }
    // The same with operator()'s wanted for each slot: wanted(k, bound).
    template <class SlotOf, class Wanted, class Out>
    void each_ascending(size_t n, SlotOf slot, Wanted wanted, Out out) {
        if (!usable_) {
            for (size_t k = 0; k < n; ++k) out(k, 255);
            return;
        }
        const int64_t numEntry = edit_.numEntry;
        const int* sums = edit_.lengthSum;
        const int maxLength = edit_.maxLength;
        const int* filterSums = edit_.filterEdit->lengthSum;
        const int log = edit_.filterLog;
        const uint64_t* marks = kept_.marks;
        const int lenMin = kept_.len_min, lenMax = kept_.len_max;
        int L = last_;
        // The current length's slots lie from start to end (start > end: none).
        int64_t start = 1, end = 0;
        int best = 255, below = 255, inMarks = 255;
        const Limits* limit = nullptr;
        int64_t rowBase = 0;
        bool marked = false;
        auto enter = [&](int length) {
            L = length;
            last_ = L;
            start = sums[L - 1];
            end = sums[L];
            const Limits& t = limits(L);
            limit = &t;
            best = t.best;
            below = t.below;
            inMarks = t.unkept;
            marked = L >= lenMin && L <= lenMax;
            rowBase = filterSums[L - 1];
        };
        if (L >= 1 && L < maxLength) enter(L);
        for (size_t k = 0; k < n; ++k) {
            const int64_t s = static_cast<int64_t>(slot(k));
            if (s >= numEntry) {
                out(k, 255);
                continue;
            }
            if (s < start || s >= end) {
                if (s >= end && L >= 1) {
                    // Up the lengths (the slots come in ascending order).
                    int up = L + 1;
                    while (up < maxLength && s >= sums[up]) ++up;
                    if (up >= maxLength) {
                        out(k, 255);
                        continue;
                    }
                    enter(up);
                } else {
                    const int found = static_cast<int>(
                        std::upper_bound(sums, sums + maxLength, static_cast<int>(s)) - sums);
                    if (found < 1 || found >= maxLength) {
                        out(k, 255);
                        continue;
                    }
                    enter(found);
                }
            }
            if (!marked) {
                out(k, best);
                continue;
            }
            const int64_t row = rowBase + ((s - start) >> log);
            const int64_t word = (row >> 6) - first_;
            if (row < 0 || word < 0 || word >= words_) {
                out(k, 255);
                continue;
            }
            if (marks[word] >> (row & 63) & 1) {
                out(k, inMarks);
            } else if (limit->deeper < below && wanted(k, below)) {
                out(k, outside_marks(*limit, L, row, word));
            } else {
                out(k, below);
            }
        }
    }

  private:
    struct Limits {
        int best = -1;  // -1: not worked out
        int below = 0;
        int deeper = 255;  // of a slot outside the deeper marks (255: none known)
        int unkept = 255;  // of a marked slot (best, or below unkept_ with bound_unkept)
    };
    // The bound of an unmarked slot (row, in mark word word, of length L)
    // from the deeper marks of its group: t.deeper outside them, t.below
    // inside or when they cannot be had.
    int outside_marks(const Limits& t, int L, int64_t row, int64_t word) {
        // Most slots asked for lie in groups run before.
        const uint64_t* deeper = !deeperDone_.empty() && (deeperDone_[(size_t)word >> 6] >> (word & 63) & 1)
                                     ? &deeperWords_[(size_t)word]
                                     : deeper_marks(L, static_cast<int>(word));
        if (!deeper) return t.below;
        return (*deeper >> (row & 63) & 1) ? t.below : t.deeper;
    }
    const Limits& limits(int L) {
        Limits& t = limits_[(size_t)L];
        if (t.best < 0) work_out(L, &t);
        return t;
    }
    // A length's limits, once per length: kept out of line, so that the
    // lookup above stays inline in the phonetic pass's loop over its slots.
    [[gnu::noinline]] void work_out(int L, Limits* out) const {
        Limits& t = *out;
        const int n = kept_.query_len;
        const int top = std::min(n, L);
        auto rated = [&](int k) { return std::clamp(kept_.model(n, k, L), 0, 255); };
        const bool cuts_unkept = unkept_ >= 1 && unkept_ <= 255;
        if (rises_ && top >= 0 && kept_.min_value >= 1 && kept_.min_value <= 255) {
            // The clamped quality never falls with k either: the best is
            // that of the most matches, the best below the minimum that of
            // the count just before the first that reaches it (for a
            // minimum from 1 to 255 the clamped quality reaches it exactly
            // when the model's does).
            t.best = rated(top);
            const int first = least_reaching(kept_.model, true, n, L, 0, top, kept_.min_value);
            t.below = first > 0 ? rated(first - 1) : 0;
            if (cuts_unkept) {
                const int least = least_reaching(kept_.model, true, n, L, 0, top, unkept_);
                t.unkept = least > 0 ? rated(least - 1) : 0;
            }
        } else {
            t.best = 0;
            t.below = 0;
            t.unkept = 0;
            for (int k = 0; k <= top; ++k) {
                const int q = rated(k);
                t.best = std::max(t.best, q);
                if (q < kept_.min_value) t.below = std::max(t.below, q);
                if (q < unkept_) t.unkept = std::max(t.unkept, q);
            }
        }
        // A marked slot's bound without bound_unkept (or for a minimum
        // outside 1 to 255): the length's best.
        if (!cuts_unkept) t.unkept = t.best;
        // Outside the deeper marks the counts below deeper[L] (none when it
        // is 0 or less: every slot then lies inside them); outside the marks
        // too, so never above below.
        t.deeper = 255;
        const int fewer = deep_ && L <= kept_.len_max ? kept_.deeper[L] : -1;
        if (fewer >= 0) {
            const int most = std::min(fewer - 1, top);
            int q = 0;
            if (rises_)
                q = most >= 0 ? rated(most) : 0;
            else
                for (int k = 0; k <= most; ++k) q = std::max(q, rated(k));
            t.deeper = std::min(q, t.below);
        }
    }
    // The word of the deeper marks at word (of length L), the distance bound
    // run on the eight blocks of its group when first asked for; null when
    // the bound fails (the slot keeps the bound below the minimum).
    [[gnu::noinline]] const uint64_t* deeper_marks(int L, int word) {
        // The words are written before they are read: only the flags of the
        // groups run are cleared (one bit per mark word).
        if (!deeperWords_) {
            deeperWords_ = std::make_unique_for_overwrite<uint64_t[]>((size_t)words_);
            deeperDone_.assign((size_t)(words_ + 63) / 64, 0);
        }
        if (deeperDone_[(size_t)word >> 6] >> (word & 63) & 1) return &deeperWords_[(size_t)word];
        const TeraFilter& filter = *edit_.filterEdit;
        const int n = kept_.query_len;
        const int len_min = kept_.len_min;
        if (!laneRows_) {
            laneCache_.emplace(filter.laneStart[kept_.len_max + 1] - filter.laneStart[len_min]);
            laneRows_ = laneCache_->prepare(filter.laneModule, kept_.tokenstr, n, filter.laneStart[len_min]);
            if (!laneRows_) return nullptr;
        }
        const int fb = filter.first_block(L), nb = filter.num_blocks(L);
        constexpr int G = TERA_WITHIN_LANES;
        const int g = (first_ + word - fb) / G;
        const int b0 = fb + g * G;
        const int count = std::min(G, fb + nb - b0);
        const int bound = std::max(n, L) - kept_.deeper[L];
        uint64_t* out = &deeperWords_[(size_t)(b0 - first_)];
        const int delta = n > L ? n - L : L - n;
        if (bound < delta) {
            for (int j = 0; j < count; ++j) out[j] = 0;  // no row that near
        } else {
            // The filter's marks take swaps leniently: so do these.
            TeraRelaxedTranspositions lenient;
            const int col = filter.laneStart[L] - filter.laneStart[len_min] + G * g * L;
            if (edit_tableau_blocks_within(-1, kept_.kernel_mode, kept_.kernel_options, col, count, L, n,
                                           laneRows_, bound, out) < 0)
                return nullptr;
        }
        for (int j = 0; j < count; ++j) {
            const int w = b0 - first_ + j;
            deeperDone_[(size_t)w >> 6] |= uint64_t{1} << (w & 63);
        }
        return &deeperWords_[(size_t)word];
    }

    const TeraEdit& edit_;
    const TeraEdit::LiteralMarks& kept_;
    std::vector<Limits> limits_;  // by length
    int last_ = 0;                // the length of the slot asked for last (0: none)
    int unkept_ = 256;            // bound_unkept's minimum (256: not set, marked slots at best)
    int first_ = 0;               // the filter block of the marks' first word
    int64_t words_ = 0;           // the marks' words
    bool usable_ = false;
    bool rises_ = false;  // the model never falls as the match rises
    bool deep_ = false;   // the deeper bound can be run
    // The deeper marks of the groups run so far, by mark word.
    std::unique_ptr<uint64_t[]> deeperWords_;
    std::vector<uint64_t> deeperDone_;  // the words run, one bit each
    std::optional<TeraModuleCache> laneCache_;
    const uint64_t** laneRows_ = nullptr;
};

// Sorts the n keys at keys (an entry above a quality in the low byte) by
// entry; returns where they lie sorted (keys, or spare's data, which grows to
// n when smaller). Up to kDigitSortMost keys (a phonetic pass has a few
// hundred): counting passes from the lowest digit of each entry's distance
// from the least entry, as few digits of up to 8 bits as that span needs (a
// phonetic pass's entries span some 19 bits: three passes of 7), their
// counts taken in one read of the keys, a digit that all keys share
// skipped. No step depends on how the keys lie: the slots of one phonetic
// code cluster, which left long runs for a sort within the runs of a
// single counting pass, and its branches mispredicted. More keys take the
// counting passes by the entries' absolute digits. Either way the keys of
// one entry may come in any order: the blend keeps an entry's best quality.
inline uint64_t* sort_phonetic_keys(uint64_t* keys, size_t n, std::vector<uint64_t>* spare) {
    constexpr size_t kDigitSortMost = 1024;
    if (spare->size() < n) spare->resize(n);
    if (n > kDigitSortMost) {
        ace_radix_sort<8>(keys, n, spare->data(), 8, -1, 64);
        return keys;
    }
    if (n < 2) return keys;
    uint64_t least = keys[0] >> 8, most = least;
    for (size_t i = 1; i < n; ++i) {
        least = std::min(least, keys[i] >> 8);
        most = std::max(most, keys[i] >> 8);
    }
    if (least == most) return keys;
    // Entries hold at most 56 bits: up to 7 digits of 8 bits.
    const int bits = 64 - __builtin_clzll(most - least);
    const int passes = (bits + 7) / 8;
    const int digit = (bits + passes - 1) / passes;
    const uint64_t mask = (uint64_t{1} << digit) - 1;
    uint32_t count[7][256];
    for (int p = 0; p < passes; ++p) std::fill_n(count[p], size_t{1} << digit, 0u);
    for (size_t i = 0; i < n; ++i) {
        const uint64_t e = (keys[i] >> 8) - least;
        for (int p = 0; p < passes; ++p) ++count[p][(e >> (p * digit)) & mask];
    }
    uint64_t* from = keys;
    uint64_t* to = spare->data();
    for (int p = 0; p < passes; ++p) {
        uint32_t* c = count[p];
        const int shift = p * digit;
        if (c[((from[0] >> 8) - least) >> shift & mask] == n) continue;  // one digit for all
        uint32_t sum = 0;
        for (uint64_t d = 0; d <= mask; ++d) {
            const uint32_t here = c[d];
            c[d] = sum;
            sum += here;
        }
        for (size_t i = 0; i < n; ++i) to[c[((from[i] >> 8) - least) >> shift & mask]++] = from[i];
        std::swap(from, to);
    }
    return from;
}

// The phonetic code of text up to its first "|", in arena; null when there is
// none or the text cannot be coded (invalid UTF-8: the coder's message goes to
// the default reporter), so that the phonetic pass is skipped, never left by
// an exception.
inline char* phonetic_code(TeraTransform* coding, const char* text, AceAttach* arena) {
    if (!coding || !text) return nullptr;
    char* code = nullptr;
    try {
        code = coding->code(text, arena);
    } catch (const AceException& e) {
        e.print(AceReporter::follow_default());
        return nullptr;
    }
    if (code) {
        if (char* bar = std::strchr(code, '|')) *bar = '\0';
    }
    return code;
}

// The largest count a kernel of mode can leave for one slot: the mode
// record's count scale times the longer of query and entry.
inline int largest_count(int mode, int longest) {
    const TeraEval::ModeRecord* record = TeraEval::mode_record(mode);
    return record ? record->countScale * longest : longest;
}

// The counter width for counts up to max_count: the smallest number of planes
// from 6 up with max_count < 2^bits.
inline int counter_bits(int max_count) {
    int bits = 6;
    while (bits < 30 && (max_count >> bits) != 0) ++bits;
    return bits;
}

// True when the token string holds the any-one-token wildcard (also inside a
// group): its row is all ones, so it matches spare slots and padding too.
inline bool has_any_token(const char* tokenstr) {
    return std::strchr(tokenstr, static_cast<char>(TERA_MAP_WILDCARD)) != nullptr;
}

// The slots of the block whose first word is word col of the cache's rows
// that hold a string: a non-empty token string has a token at its first
// position, so the OR of that word over all modules marks them, while spare
// slots and the padding behind the last slot stay clear.
inline uint64_t occupied_slots(const TeraEdit& edit, TeraModuleCache& cache, int firstWord, int col) {
    uint64_t mask = 0;
    int n = std::min(edit.numModules, static_cast<int>(TERA_MAP_FIRST_GLOB));
    for (int t = 1; t < n; ++t) {
        const TeraModule& m = edit.bitModule[t];
        if (m.numValues == 0 && m.compBytes == 0) continue;
        const uint64_t* row = cache.token_row(edit.bitModule, t, firstWord);
        if (row) mask |= row[col];
    }
    return mask;
}

// Clears the counters of column col outside mask.
inline void keep_column(TeraProc& counters, int col, uint64_t mask) {
    for (int k = 0; k < counters.num_levels(); ++k)
        if (uint64_t* plane = counters.plane(k)) plane[col] &= mask;
}

// Asks for the string table's offset of block `block` (read before the
// block's bytes can be looked up; no division, it runs once per group).
inline void prefetch_block_offset(const TeraIndex& table, unsigned block) {
    if (table.offsets && table.blockSize > 0 && uint64_t(block) * unsigned(table.blockSize) < table.count)
        ace_prefetch(table.offsets + block);
}

// Asks for every line the bytes [begin, stop) touch, the first one from its
// start (a block's strings seldom begin on a line).
inline void prefetch_lines(const char* begin, const char* stop) {
    for (uintptr_t p = reinterpret_cast<uintptr_t>(begin) & ~uintptr_t(63);
         p < reinterpret_cast<uintptr_t>(stop); p += 64)
        ace_prefetch(reinterpret_cast<const char*>(p));
}

// Calls fn(s, slotEnd) for the first slot s of every group of length L whose
// row is set in marks (mark words from the filter's block filterFirst on), in
// row order; rows past the length's groups stand for no slot and are skipped.
// With listed, only the mark words it names are read: listed holds the
// indices of the non-zero mark words in ascending order, closed by a stop no
// lower than the last length's end, and *at is the cursor into it, carried
// from one length to the next when the lengths are walked upwards.
// Stops at fn's first negative value and returns it; 0 otherwise.
template <class Fn>
int for_each_marked_group(const TeraEdit& edit, const uint64_t* marks, int filterFirst, int L, Fn&& fn,
                          const int* listed = nullptr, int* at = nullptr) {
    const TeraFilter& filter = *edit.filterEdit;
    const int slotFirst = edit.lengthSum[L - 1], slotEnd = edit.lengthSum[L];
    const int fb = filter.first_block(L), nb = filter.num_blocks(L);
    const int rowFirst = filter.lengthSum[L - 1];
    auto block_groups = [&](int b) {
        for (uint64_t word = marks[b - filterFirst]; word; word &= word - 1) {
            const int64_t g = int64_t(64) * b + __builtin_ctzll(word) - rowFirst;
            const int64_t s = slotFirst + (g << edit.filterLog);
            if (s >= slotEnd) continue;
            const int rc = fn(static_cast<int>(s), slotEnd);
            if (rc < 0) return rc;
        }
        return 0;
    };
    if (!listed) {
        for (int b = fb; b < fb + nb; ++b)
            if (const int rc = block_groups(b); rc < 0) return rc;
        return 0;
    }
    while (listed[*at] < fb - filterFirst) ++*at;
    for (; listed[*at] < fb + nb - filterFirst; ++*at)
        if (const int rc = block_groups(listed[*at] + filterFirst); rc < 0) return rc;
    return 0;
}

// The first slots of the marked groups of length L, in the order
// for_each_marked_group calls its function for them, written to out; setWords
// and *at as its listed and at (required here). out holds room ints and 16
// more, which the vector form may write over. wide: the AVX-512 form (only on
// a processor with the AVX-512 kernel path). Returns their number, or -1 when
// more than room.
int list_marked_groups(const TeraEdit& edit, const uint64_t* marks, int filterFirst, int L,
                       const int* setWords, int* at, int* out, size_t room, bool wide);
// The indices of the non-zero words of marks[0 .. words - 1], ascending, and
// the stop INT_MAX after them, into out (words + 1 ints); returns their
// number. wide as above.
int list_set_words(const uint64_t* marks, int words, int* out, bool wide);

// ---- Shared by the word-span scans (edit_scan.cpp) ----

// The Levenshtein rows of a reversed re-evaluation block for the word-span
// scan: row i rates the query span of the last i + 1 positions against the
// whole entry (the kernel convention, -a).
int levenshtein_rows_plain(int col, int n, int a, const uint64_t* const* module, uint64_t* h0, uint64_t* h1,
                           uint64_t* h2, uint64_t* h3);
int levenshtein_rows_transpose(int col, int n, int a, const uint64_t* const* module, uint64_t* h0,
                               uint64_t* h1, uint64_t* h2, uint64_t* h3);
// The longest query span, from entry_len up to limit, over which an entry of
// entry_len tokens matched in full still rates at least min_value.
int span_reach(TeraModelFunc model, int entry_len, int limit, int min_value);
// The result flags an edge result takes from the graph's option bits.
uint32_t edge_result_flags(const TeraScanGraph* graph);
// With the graph's literal-match bit every non-empty candidate text t becomes
// "t|span" and the result says that its texts carry a second part.
void add_span_texts(TeraResult* result, const TeraScanGraph* graph, const char* span);
// Merges result into the edge from -> to of the default tag, or makes it that
// edge; the result is taken over in every case. 0; -1 when no edge can be made.
int put_on_edge(TeraScanGraph* graph, int from, int to, TeraResult* result);

}  // namespace tera_edit_impl
