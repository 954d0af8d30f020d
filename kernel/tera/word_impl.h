// Internal helpers of the TeraWord matchers: reading a token string position
// by position and the masks the kernels share. Not part of the public API.
#pragma once

#include <cstdint>

namespace tera_word {

constexpr unsigned ANY = 0xFA;
constexpr unsigned ALT_OPEN = 0xFB;
constexpr unsigned ALT_CLOSE = 0xFC;
constexpr unsigned SEPARATOR = 0xFD;
constexpr unsigned STAR = 0xFF;

// The m low bits (the pattern positions 0..m-1), m from 0 to 63.
inline uint64_t low_bits(int m) {
    return (uint64_t(1) << m) - 1;
}

// The members of the group that starts at p (on its 0xFB): on success *mask is
// the union of the members' masks, p moves behind the 0xFC and 0xFB is
// returned; an empty or unclosed group gives 0 and leaves p alone, so that the
// text ends there for every later call as well.
inline unsigned read_group(const unsigned char*& p, const uint64_t* masks, uint64_t& mask) {
    const unsigned char* q = p + 1;
    uint64_t m = 0;
    while (*q && *q != ALT_CLOSE) m |= masks[*q++];
    if (!*q || q == p + 1) return 0;
    mask = m;
    p = q + 1;
    return ALT_OPEN;
}

// Reads the next text position at p: stores its mask and returns its token
// (0xFB for a group), or 0 at the end of the text. With no_glob the special
// codes 0xFA..0xFF are skipped.
inline unsigned next_position(const unsigned char*& p, const uint64_t* masks, bool no_glob, uint64_t& mask) {
    for (;;) {
        unsigned t = *p;
        if (t < ANY) {
            if (t == 0) return 0;
            ++p;
            mask = masks[t];
            return t;
        }
        if (no_glob) {
            ++p;
            continue;
        }
        if (t == ALT_OPEN) return read_group(p, masks, mask);
        ++p;
        mask = masks[t];
        return t;
    }
}

// Number of positions of a token string as next_position reads it.
inline int count_positions(const unsigned char* p, const uint64_t* masks, bool no_glob) {
    int n = 0;
    uint64_t mask;
    while (next_position(p, masks, no_glob, mask)) n++;
    return n;
}

// The replacement of a text mask under TRANSPOSE: pattern position i also
// matches when the current token matches i-1 and the previous one matches i.
inline uint64_t transposed(uint64_t mask, uint64_t previous) {
    return mask | ((mask << 1) & previous);
}

}  // namespace tera_word
