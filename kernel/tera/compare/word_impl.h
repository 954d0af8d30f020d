// Internal helpers of the TeraWord matchers: the two position-set types (one
// 64-bit word for patterns of up to 63 positions, a pair of 64-bit words for
// long patterns of up to 127), reading a token string position by position,
// and the operations the kernels share. Not part of the public API.
//
// Every kernel is written once as a template over the set type W and compiled
// for both: uint64_t, and Word128, whose operations carry and borrow from the
// low word into the high one so that the same recurrences run on 128 bits.
#pragma once

#include <cstdint>

#include "tera/compare/bit_tables.h"
#include "tera/text/utf8.h"

namespace tera_word {

// A set of 128 positions: positions 0..63 in lo, 64..127 in hi.
struct Word128 {
    uint64_t lo, hi;
    constexpr Word128() : lo(0), hi(0) {}
    constexpr Word128(uint64_t low) : lo(low), hi(0) {}  // NOLINT: a 64-bit set widens implicitly
    constexpr Word128(uint64_t low, uint64_t high) : lo(low), hi(high) {}
    explicit constexpr operator bool() const { return (lo | hi) != 0; }
};

inline Word128 operator&(Word128 a, Word128 b) {
    return {a.lo & b.lo, a.hi & b.hi};
}
inline Word128 operator|(Word128 a, Word128 b) {
    return {a.lo | b.lo, a.hi | b.hi};
}
inline Word128 operator^(Word128 a, Word128 b) {
    return {a.lo ^ b.lo, a.hi ^ b.hi};
}
inline Word128 operator~(Word128 a) {
    return {~a.lo, ~a.hi};
}
inline Word128& operator&=(Word128& a, Word128 b) {
    return a = a & b;
}
inline Word128& operator|=(Word128& a, Word128 b) {
    return a = a | b;
}
// Addition with the carry out of the low word into the high word, and
// subtraction with the borrow of the low word taken from the high word. The
// pair is added as one 128-bit number so that the compiler emits the carry
// chain (add, adc; sub, sbb).
inline unsigned __int128 as_u128(Word128 a) {
    return (static_cast<unsigned __int128>(a.hi) << 64) | a.lo;
}
inline Word128 operator+(Word128 a, Word128 b) {
    const unsigned __int128 s = as_u128(a) + as_u128(b);
    return {static_cast<uint64_t>(s), static_cast<uint64_t>(s >> 64)};
}
inline Word128 operator-(Word128 a, Word128 b) {
    const unsigned __int128 s = as_u128(a) - as_u128(b);
    return {static_cast<uint64_t>(s), static_cast<uint64_t>(s >> 64)};
}
// Shifts by 1 to 63 positions, bits crossing between the two words.
inline Word128 operator<<(Word128 a, int s) {
    return {a.lo << s, (a.hi << s) | (a.lo >> (64 - s))};
}
inline Word128 operator>>(Word128 a, int s) {
    return {(a.lo >> s) | (a.hi << (64 - s)), a.hi >> s};
}
inline bool operator==(Word128 a, Word128 b) {
    return a.lo == b.lo && a.hi == b.hi;
}
inline bool operator!=(Word128 a, Word128 b) {
    return !(a == b);
}
// Unsigned comparison of the 128-bit numbers.
inline bool operator<(Word128 a, Word128 b) {
    return a.hi != b.hi ? a.hi < b.hi : a.lo < b.lo;
}
inline bool operator>=(Word128 a, Word128 b) {
    return !(a < b);
}

// Positions a set type holds.
template <class W>
inline constexpr int SET_BITS = 64;
template <>
inline constexpr int SET_BITS<Word128> = 128;

// One bits of a set, counted through the 13-bit table.
inline int bit_count(uint64_t w) {
    return tera_bit_count(w);
}
inline int bit_count(Word128 w) {
    return tera_bit_count(w.lo) + tera_bit_count(w.hi);
}

// The set of the positions 0..m-1 (m from 0 to the set size).
template <class W>
W low_bits(int m);
template <>
inline uint64_t low_bits<uint64_t>(int m) {
    return m >= 64 ? ~uint64_t(0) : (uint64_t(1) << m) - 1;
}
template <>
inline Word128 low_bits<Word128>(int m) {
    if (m >= 128) return {~uint64_t(0), ~uint64_t(0)};
    if (m >= 64) return {~uint64_t(0), low_bits<uint64_t>(m - 64)};
    return {low_bits<uint64_t>(m), 0};
}

// The set holding position i alone (empty when i is outside the set).
template <class W>
W single_bit(int i);
template <>
inline uint64_t single_bit<uint64_t>(int i) {
    return i >= 0 && i < 64 ? uint64_t(1) << i : 0;
}
template <>
inline Word128 single_bit<Word128>(int i) {
    if (i < 0 || i >= 128) return {};
    return i < 64 ? Word128(uint64_t(1) << i, 0) : Word128(0, uint64_t(1) << (i - 64));
}

// True when the set holds position i.
inline bool test_bit(uint64_t w, int i) {
    return i >= 0 && i < 64 && ((w >> i) & 1);
}
inline bool test_bit(Word128 w, int i) {
    if (i < 0 || i >= 128) return false;
    return i < 64 ? ((w.lo >> i) & 1) : ((w.hi >> (i - 64)) & 1);
}

// Highest and lowest position of a set; -1 for the empty set.
inline int highest_bit(uint64_t w) {
    return w ? 63 - __builtin_clzll(w) : -1;
}
inline int highest_bit(Word128 w) {
    return w.hi ? 127 - __builtin_clzll(w.hi) : highest_bit(w.lo);
}
inline int lowest_bit(uint64_t w) {
    return w ? __builtin_ctzll(w) : -1;
}
inline int lowest_bit(Word128 w) {
    return w.lo ? __builtin_ctzll(w.lo) : w.hi ? 64 + __builtin_ctzll(w.hi) : -1;
}

// The members of the group that starts at p (on its 0xFB): on success *mask is
// the union of the members' masks, p moves behind the 0xFC and 0xFB is
// returned; an empty or unclosed group gives 0 and leaves p alone, so that the
// text ends there for every later call as well.
template <class W>
inline unsigned read_group(const unsigned char*& p, const W* masks, W& mask) {
    const unsigned char* q = p + 1;
    W m = 0;
    while (*q && *q != TERA_TOKEN_ALT_CLOSE) m |= masks[*q++];
    if (!*q || q == p + 1) return 0;
    mask = m;
    p = q + 1;
    return TERA_TOKEN_ALT_OPEN;
}

// Reads the next text position at p: stores its mask and returns its token
// (0xFB for a group), or 0 at the end of the text. With no_glob the special
// codes 0xFA..0xFF are skipped.
template <class W>
inline unsigned next_position(const unsigned char*& p, const W* masks, bool no_glob, W& mask) {
    for (;;) {
        unsigned t = *p;
        // Ordinary tokens are the common case; the layout of the loops that
        // read texts depends on these hints.
        if (__builtin_expect(t - 1 < TERA_TOKEN_ANY - 1, 1)) {
            ++p;
            mask = masks[t];
            return t;
        }
        if (t == 0) return 0;
        if (no_glob) {
            ++p;
            continue;
        }
        if (t == TERA_TOKEN_ALT_OPEN) return read_group(p, masks, mask);
        ++p;
        mask = masks[t];
        return t;
    }
}

// Number of positions of a token string as next_position reads it.
template <class W>
inline int count_positions(const unsigned char* p, const W* masks, bool no_glob) {
    int n = 0;
    W mask;
    while (next_position(p, masks, no_glob, mask)) n++;
    return n;
}

// Sets the bits of the positions of the token string s into masks, from
// position first on: every token and every closed group takes one position,
// a star none (its bit marks the position of the token after it), and so does
// a separator unless separatorsCount; a group that is not closed ends the
// string, and so does reaching position limit. Returns the position behind
// the last one set. The one mask compiler of words (TeraWord) and word lists
// (TeraTokenWords).
template <class W>
inline int set_position_masks(const unsigned char* s, W* masks, int first, int limit, bool separatorsCount) {
    int position = first;
    for (const unsigned char* p = s; *p && position < limit;) {
        const W bit = single_bit<W>(position);
        if (*p == TERA_TOKEN_ALT_OPEN) {
            const unsigned char* q = p + 1;
            while (*q && *q != TERA_TOKEN_ALT_CLOSE) q++;
            if (!*q) break;
            for (const unsigned char* r = p + 1; r < q; r++) masks[*r] |= bit;
            position++;
            p = q + 1;
            continue;
        }
        masks[*p] |= bit;
        if (*p != TERA_TOKEN_STAR && (separatorsCount || *p != TERA_TOKEN_SEPARATOR)) position++;
        p++;
    }
    return position;
}

// One text column of the bit-parallel edit-distance recurrence (Myers /
// Hyyro): eq is the column's match set, vp and vn the vertical +1 and -1
// steps, updated in place. keep holds the positions that take part (gaps
// between packed words stay clear; all ones for a single pattern), carries
// the bits shifted into the horizontal +1 steps (the top row's rise per
// column at the first position of every pattern). *hp and *hn receive the
// horizontal steps of the column before the shift, for callers that follow a
// row.
template <class W>
inline void leven_step(W eq, W& vp, W& vn, W keep, W carries, W* hp, W* hn) {
    const W x = eq | vn;
    const W d0 = (((eq & vp) + vp) ^ vp) | x;
    const W h = (vn | ~(d0 | vp)) & keep;
    const W l = vp & d0;
    *hp = h;
    *hn = l;
    const W hps = (h << 1) | carries;
    const W hns = l << 1;
    vp = (hns | ~(x | hps)) & keep;
    vn = hps & x & keep;
}

// FRONT (INSERT_SUFFIX with DELETE_SUFFIX) for a pattern of m positions
// against n text positions: the better of the whole pattern against a text
// prefix (wholePattern: m less the lowest value of the last row) and the
// whole text against a pattern prefix (wholeText: n less the lowest value of
// the last column), the longer side brought to the shorter one's scale.
inline void front_match(int m, int n, int wholePattern, int wholeText, int* match, int* distance) {
    if (m < n)
        wholeText -= n - m;
    else
        wholePattern -= m - n;
    if (wholeText > wholePattern) {
        *match = wholeText;
        *distance = n - wholeText;
    } else {
        *match = wholePattern;
        *distance = m - wholePattern;
    }
}

// The replacement of a text mask under TRANSPOSE: pattern position i also
// matches when the current token matches i-1 and the previous one matches i.
template <class W>
inline W transposed(W mask, W previous) {
    return mask | ((mask << 1) & previous);
}

// The largest value, over k, of (VN bits below k) - (VP bits below k), as the
// bit count of the returned set: the pairs of a VP bit and a later VN bit
// cancel until only the VN bits of the shortest best prefix are left.
template <class W>
inline W pair_cancel(W a, W b) {
    W c;
    do {
        c = a & (a - b - W(1));
        b = b & (b - a);
        a = c;
    } while ((c ^ (c - W(1))) < b);
    return b;
}

// Calls f(i) for every position i of a set, from the lowest.
template <class F>
inline void for_each_bit(uint64_t w, F f, int base = 0) {
    while (w) {
        f(base + __builtin_ctzll(w));
        w &= w - 1;
    }
}
template <class F>
inline void for_each_bit(Word128 w, F f) {
    for_each_bit(w.lo, f, 0);
    for_each_bit(w.hi, f, 64);
}

// What the scan finds: the best score (m minus the distance), the window end
// and, when asked for, the window start, in text positions (separators not
// counted).
struct ScanWindow {
    int best;
    int end;
    int start;
};

// Subword walk steps shared by the matcher and its marks. After a text
// separator a new text word may go on at the start of any pattern word.
template <class W>
inline void subword_after_separator(W& active, W starts) {
    if (active & starts) active |= starts;
}
// After a star (an abbreviated word) the text may go on anywhere up to and
// including the next pattern word start.
template <class W>
inline void subword_after_star(W& active, W starts) {
    const W open = starts & ~active;
    active |= (open - active) ^ open;
}

// The scan of word_set.cpp on a token string; with window set the start of
// the window is found as well (by a backtrace over kept columns).
template <class W>
void scan_run(const W* masks, int m, const unsigned char* text, int options, bool window, ScanWindow* out);

}  // namespace tera_word

// The position masks of a long pattern (64 or more tokens), kept in the word's
// arena.
struct TeraLongMasks {
    tera_word::Word128 masks[256];  // per token code, the pattern positions it matches
    int length;                     // pattern positions, at most 127
};
