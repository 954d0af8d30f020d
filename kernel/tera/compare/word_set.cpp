// TeraWord: the set-like matchers (subset, superset, block edit, subword) and
// the word-bounded scan, as templates over the position-set type.
#include <algorithm>
#include <cstring>

#include "tera/compare/bit_tables.h"
#include "tera/compare/word.h"
#include "tera/compare/word_impl.h"

using namespace tera_word;

namespace {

// The greedy block step over an active set: a match keeps only the positions
// right after the matched ones; a miss keeps every active position and adds
// the positions right after the active ones and after every position g names.
template <class W>
inline void greedy_step(W& active, W g, int& matches) {
    const W hit = active & g;
    if (hit) {
        matches++;
        active = hit << 1;
    } else {
        active |= (active | g) << 1;
    }
}

// The same step on sets of `words` 64-bit words (bit p of word p / 64), with
// the shifts carrying from one word into the next.
void greedy_step_wide(uint64_t* active, const uint64_t* g, int words, int& matches) {
    bool hit = false;
    for (int w = 0; w < words; w++) hit |= (active[w] & g[w]) != 0;
    uint64_t carry = 0;
    if (hit) {
        matches++;
        for (int w = 0; w < words; w++) {
            const uint64_t h = active[w] & g[w];
            active[w] = (h << 1) | carry;
            carry = h >> 63;
        }
    } else {
        for (int w = 0; w < words; w++) {
            const uint64_t u = active[w] | g[w];
            active[w] |= (u << 1) | carry;
            carry = u >> 63;
        }
    }
}

// Room of the stack arrays of superset and scan; longer texts use the call's
// scratch arena.
constexpr int STACK_WORDS = 4;        // superset: texts up to 256 positions
constexpr int STACK_POSITIONS = 256;  // scan

// ---------------------------------------------------------------------------
// Subset, superset

template <class W>
int subset_impl(const W* masks, int m, const unsigned char* p, TeraModelFunc model, int options) {
    const bool noGlob = options & WordOption::NO_GLOB;
    const bool transpose = options & WordOption::TRANSPOSE;
    const W low = low_bits<W>(m);
    W active = ~W(0), previous = 0, mask;
    int matches = 0, n = 0;
    while (unsigned t = next_position(p, masks, noGlob, mask)) {
        const W eq = mask & low;
        if (t == TERA_TOKEN_SEPARATOR || t == TERA_TOKEN_STAR) {
            previous = eq;
            continue;
        }
        const W g = transpose ? transposed(eq, previous) : eq;
        previous = eq;
        greedy_step(active, g, matches);
        n++;
    }
    return model && matches > 0 ? model(m, matches, n) : matches;
}

template <class W>
int superset_impl(const W* masks, int m, const unsigned char* start, TeraModelFunc model, int options) {
    const bool noGlob = options & WordOption::NO_GLOB;
    const bool transpose = options & WordOption::TRANSPOSE;
    const W low = low_bits<W>(m);
    const int n = count_positions(start, masks, noGlob);

    // Per pattern position i, the set of text positions whose mask names it,
    // in `words` 64-bit words (text positions stay in order however long the
    // text is).
    const int words = std::max(1, (n + 63) / 64);
    uint64_t stackSets[TeraWord::MAX_LONG_POSITIONS * STACK_WORDS];
    AceAttach scratch;
    uint64_t* sets = stackSets;
    if (words > STACK_WORDS)
        sets = static_cast<uint64_t*>(scratch.malloc(int64_t(m) * words * int64_t(sizeof(uint64_t))));
    std::memset(sets, 0, size_t(m) * words * sizeof(uint64_t));

    const unsigned char* p = start;
    W previous = 0, mask;
    for (int t = 0; next_position(p, masks, noGlob, mask); t++) {
        const W eq = mask & low;
        const W g = transpose ? transposed(eq, previous) : eq;
        previous = eq;
        const uint64_t bit = uint64_t(1) << (t & 63);
        const int word = t >> 6;
        for_each_bit(g, [&](int i) { sets[i * words + word] |= bit; });
    }

    int matches = 0;
    if (words == 1) {
        uint64_t active = ~uint64_t(0);
        for (int i = 0; i < m; i++) greedy_step(active, sets[i], matches);
    } else {
        uint64_t stackActive[STACK_WORDS];
        uint64_t* active =
            words > STACK_WORDS
                ? static_cast<uint64_t*>(scratch.malloc(int64_t(words) * int64_t(sizeof(uint64_t))))
                : stackActive;
        for (int w = 0; w < words; w++) active[w] = ~uint64_t(0);
        for (int i = 0; i < m; i++) greedy_step_wide(active, sets + i * words, words, matches);
    }
    return model && matches > 0 ? model(m, matches, n) : matches;
}

// ---------------------------------------------------------------------------
// Subword

template <class W>
int subword_impl(const W* masks, int m, const unsigned char* p, TeraModelFunc model, int options) {
    const bool noGlob = options & WordOption::NO_GLOB;
    const bool transpose = options & WordOption::TRANSPOSE;
    const W low = low_bits<W>(m);
    const W starts = masks[TERA_TOKEN_SEPARATOR];  // bit 0, every word start, the end position
    W active = starts, previous = 0, mask;
    int matches = 0, n = 0;
    while (unsigned t = next_position(p, masks, noGlob, mask)) {
        if (t == TERA_TOKEN_SEPARATOR) {
            subword_after_separator(active, starts);
            continue;
        }
        if (t == TERA_TOKEN_STAR) {
            subword_after_star(active, starts);
            previous = 0;
            continue;
        }
        const W eq = mask & low;
        const W g = transpose ? transposed(eq, previous) : eq;
        previous = eq;
        greedy_step(active, g, matches);
        n++;
    }
    const int value = (active & starts) ? matches : matches - 1;
    return model && value ? model(m, value, n) : value;
}

}  // namespace

// ---------------------------------------------------------------------------
// Scan

template <class W>
void tera_word::scan_run(const W* masks, int m, const unsigned char* start, int options, bool window,
                         ScanWindow* out) {
    const bool noGlob = options & WordOption::NO_GLOB;
    const bool transpose = options & WordOption::TRANSPOSE;
    const W low = low_bits<W>(m);
    const W last = single_bit<W>(m - 1);

    // First walk: the positions (every token and group but the separators)
    // and the words. Both walks read the text the same way, so they end at the
    // same place.
    int n = 0, separators = 0;
    bool any = false;
    W mask;
    for (const unsigned char* p = start; unsigned t = next_position(p, masks, noGlob, mask);) {
        any = true;
        if (t == TERA_TOKEN_SEPARATOR)
            separators++;
        else
            n++;
    }
    const int words = any ? separators + 1 : 0;

    // wordEnd[k]: positions up to the end of word k. For the window the column
    // vectors and the masks are kept for the backtrace.
    AceAttach scratch;
    int stackEnds[STACK_POSITIONS];
    W stackVp[STACK_POSITIONS + 1], stackEq[STACK_POSITIONS];
    int* wordEnd = stackEnds;
    if (words > STACK_POSITIONS)
        wordEnd = static_cast<int*>(scratch.malloc(int64_t(words) * int64_t(sizeof(int))));
    W* keptVp = stackVp;
    W* keptEq = stackEq;
    if (window && n > STACK_POSITIONS) {
        keptVp = static_cast<W*>(scratch.malloc((int64_t(n) + 1) * int64_t(sizeof(W))));
        keptEq = static_cast<W*>(scratch.malloc(int64_t(n) * int64_t(sizeof(W))));
    }
    {
        int k = 0, count = 0;
        for (const unsigned char* p = start; unsigned t = next_position(p, masks, noGlob, mask);) {
            if (t == TERA_TOKEN_SEPARATOR)
                wordEnd[k++] = count;
            else
                count++;
        }
        if (words) wordEnd[k] = count;
    }

    // The edit-distance recurrence whose top row is 0 at every word boundary,
    // rises by one per token into a word and falls again towards its end, so
    // that the alignment may start inside a word at the cost of the tokens to
    // the nearer boundary. A running score follows the last row (m minus its
    // value) and is taken at every word end.
    W vp = ~W(0), vn = 0, previous = 0;
    if (window) keptVp[0] = vp;
    int score = 0, best = 0, bestEnd = 0;
    int t = 0, k = 0;
    int wordStart = 0, firstHalf = 0, secondHalf = 0;
    if (words) {
        const int half = (wordEnd[0] - 0) / 2;
        firstHalf = half;
        secondHalf = wordEnd[0] - half;
    }
    for (const unsigned char* p = start; unsigned token = next_position(p, masks, noGlob, mask);) {
        if (token == TERA_TOKEN_SEPARATOR) {
            if (score > best) {
                best = score;
                bestEnd = t;
            }
            wordStart = wordEnd[k++];
            const int half = (wordEnd[k] - wordStart) / 2;
            firstHalf = wordStart + half;
            secondHalf = wordEnd[k] - half;
            continue;
        }
        const W f1 = t < firstHalf ? W(1) : W(0);    // the top row rises
        const W f2 = t >= secondHalf ? W(1) : W(0);  // the top row falls
        W eq = mask & low;
        if (transpose) {
            const W r = transposed(eq, previous);
            previous = eq;
            eq = r;
        }
        const W eq2 = eq | f2;
        const W x = eq | vn;
        const W d0 = (((eq2 & vp) + vp) ^ vp) | eq2 | vn;
        W hp = vn | ~(d0 | vp);
        W hn = vp & d0;
        score += bool(hn & last);
        score -= bool(hp & last);
        hp = (hp << 1) | f1;
        hn = (hn << 1) | f2;
        vp = hn | ~(x | hp);
        vn = hp & x;
        if (window) {
            keptEq[t] = eq;
            keptVp[t + 1] = vp;
        }
        t++;
    }
    if (score > best) {
        best = score;
        bestEnd = t;
    }
    out->best = best;
    out->end = bestEnd;
    out->start = 0;
    if (!window) return;

    // Backtrace from the window end: climb the rows the column's VP names (a
    // pattern token without text partner), then one more on a match, then one
    // position to the left, until no row is left.
    int row = m - 1, column = bestEnd;
    while (row >= 0 && column > 0) {
        while (row >= 0 && test_bit(keptVp[column], row)) row--;
        if (row < 0) break;
        if (test_bit(keptEq[column - 1], row)) row--;
        column--;
    }
    // The window starts at the nearer boundary of the word where the backtrace
    // stopped (the earlier on equal distance; 0 in the first word).
    if (words) {
        const int w = static_cast<int>(std::upper_bound(wordEnd, wordEnd + words, column) - wordEnd);
        if (w > 0 && w < words) {
            const int s = wordEnd[w - 1], e = wordEnd[w];
            out->start = column - s <= e - column ? s : e;
        }
    }
}

template void tera_word::scan_run<uint64_t>(const uint64_t*, int, const unsigned char*, int, bool,
                                            ScanWindow*);
template void tera_word::scan_run<Word128>(const Word128*, int, const unsigned char*, int, bool, ScanWindow*);

// ---------------------------------------------------------------------------
// The matchers on token strings

// The long kernels are kept out of line, so that the short path of every
// matcher keeps its registers and its size.
namespace {
[[gnu::noinline]] int long_subset(const Word128* m, int length, const unsigned char* p, TeraModelFunc model,
                                  int options) {
    return subset_impl<Word128>(m, length, p, model, options);
}
[[gnu::noinline]] int long_superset(const Word128* m, int length, const unsigned char* p, TeraModelFunc model,
                                    int options) {
    return superset_impl<Word128>(m, length, p, model, options);
}
[[gnu::noinline]] int long_subword(const Word128* m, int length, const unsigned char* p, TeraModelFunc model,
                                   int options) {
    return subword_impl<Word128>(m, length, p, model, options);
}
}  // namespace

#define TERA_WORD_DISPATCH(kernel)                                               \
    do {                                                                         \
        if (!tokens || length < 0) return -1;                                    \
        const unsigned char* p = reinterpret_cast<const unsigned char*>(tokens); \
        if (__builtin_expect(long_masks != nullptr, 0))                          \
            return long_##kernel(long_masks->masks, length, p, model, options);  \
        return kernel##_impl<uint64_t>(masks, length, p, model, options);        \
    } while (0)

int TeraWord::subset_tokens(const char* tokens, TeraModelFunc model, int options) const {
    TERA_WORD_DISPATCH(subset);
}

int TeraWord::superset_tokens(const char* tokens, TeraModelFunc model, int options) const {
    TERA_WORD_DISPATCH(superset);
}

int TeraWord::subword_tokens(const char* tokens, TeraModelFunc model, int options) const {
    TERA_WORD_DISPATCH(subword);
}

#undef TERA_WORD_DISPATCH

int TeraWord::blockedit_tokens(const char* tokens, TeraModelFunc model, int options) const {
    if (!tokens || length < 0) return -1;
    // The text's tokens, separators and stars counted: the positions as read
    // with glob codes (the short masks serve for counting either way).
    const int n =
        count_positions(reinterpret_cast<const unsigned char*>(tokens), masks, options & WordOption::NO_GLOB);
    return length < n ? superset_tokens(tokens, model, options) : subset_tokens(tokens, model, options);
}

int TeraWord::scan_tokens(const char* tokens, TeraModelFunc model, int options) const {
    if (!tokens || length < 0) return -1;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(tokens);
    ScanWindow found;
    if (long_masks)
        scan_run<Word128>(long_masks->masks, length, p, options, model != nullptr, &found);
    else
        scan_run<uint64_t>(masks, length, p, options, model != nullptr, &found);
    if (!model) return length - found.best;
    return model(length, found.best, found.end - found.start);
}
