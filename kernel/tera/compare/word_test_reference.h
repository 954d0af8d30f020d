// Plain reference definitions of the TeraWord matchers, for the tests only:
// tables and boolean sets computed cell by cell, with none of the kernels' bit
// arithmetic. A text is given as its positions (raw masks as the text reader
// defines them, plus the token kind of each position). Masks are 128 bits
// wide, so that short and long patterns share the definitions.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "tera/compare/word.h"
#include "tera/compare/word_impl.h"

// Helpers shared by the word tests and the comparison benchmark.

// The nine prefix and suffix option sets that the Levenshtein matchers accept.
inline constexpr int kLevenOptions[] = {
    0,
    WordOption::INSERT_PREFIX,
    WordOption::INSERT_SUFFIX,
    WordOption::INSERT_PREFIX | WordOption::INSERT_SUFFIX,
    WordOption::DELETE_PREFIX,
    WordOption::INSERT_PREFIX | WordOption::DELETE_PREFIX,
    WordOption::DELETE_SUFFIX,
    WordOption::DELETE_PREFIX | WordOption::DELETE_SUFFIX,
    WordOption::INSERT_SUFFIX | WordOption::DELETE_SUFFIX,
};

// A token string from token values.
inline std::string tok(std::initializer_list<int> tokens) {
    std::string s;
    for (int t : tokens) s.push_back(static_cast<char>(t));
    return s;
}

// Random strings over a small alphabet, so that matches are frequent.
template <class Rng>
std::string random_word(Rng& rng, int length, int alphabet) {
    std::string s;
    for (int i = 0; i < length; i++) s.push_back(static_cast<char>('a' + rng() % alphabet));
    return s;
}

namespace word_ref {

// A set of pattern positions 0..127.
struct Mask {
    uint64_t lo = 0, hi = 0;
    Mask& operator|=(const Mask& o) {
        lo |= o.lo;
        hi |= o.hi;
        return *this;
    }
};

inline bool bit(const Mask& mask, int i) {
    if (i < 0 || i >= 128) return false;
    return i < 64 ? (mask.lo >> i) & 1 : (mask.hi >> (i - 64)) & 1;
}

// The compiled mask of token t, short or long.
inline Mask word_mask(const TeraWord& word, unsigned t) {
    if (word.is_long()) {
        const tera_word::Word128& w = word.get_long_masks()->masks[t];
        return {w.lo, w.hi};
    }
    return {word.get_masks()[t], 0};
}

// Text positions the positional count and BIPOS read.
inline int read_limit(const TeraWord& word) {
    return word.is_long() ? 128 : 64;
}

// The pattern compiled by its definition: the token set of every position
// (members of a group, every ordinary token for "?"), separators and stars
// taking no position, an unclosed group ending the pattern, at most limit
// positions.
struct Compiled {
    std::vector<std::vector<bool>> tokens;  // per position, the tokens it matches
    std::vector<int> starts;                // bit 0, word starts, the end position
    std::vector<int> stars;                 // positions that follow a star
};

inline Compiled compile(const std::string& pattern, int limit) {
    Compiled c;
    c.starts.push_back(0);
    size_t i = 0;
    while (i < pattern.size() && static_cast<int>(c.tokens.size()) < limit) {
        unsigned t = static_cast<unsigned char>(pattern[i]);
        std::vector<bool> set(256, false);
        if (t == 0xFD || t == 0xFF) {
            (t == 0xFD ? c.starts : c.stars).push_back(static_cast<int>(c.tokens.size()));
            i++;
            continue;
        }
        if (t == 0xFB) {
            size_t j = i + 1;
            while (j < pattern.size() && static_cast<unsigned char>(pattern[j]) != 0xFC) j++;
            if (j >= pattern.size()) break;
            for (size_t k = i + 1; k < j; k++) {
                const unsigned member = static_cast<unsigned char>(pattern[k]);
                if (member == 0xFA)
                    for (int o = 0; o < 0xFA; o++) set[o] = true;  // "?" among the members
                if (member == 0xFD) c.starts.push_back(static_cast<int>(c.tokens.size()));
                if (member == 0xFF) c.stars.push_back(static_cast<int>(c.tokens.size()));
                set[member] = true;
            }
            i = j + 1;
        } else if (t == 0xFA) {
            for (int k = 0; k < 0xFA; k++) set[k] = true;
            set[0xFA] = true;
            i++;
        } else {
            set[t] = true;
            i++;
        }
        c.tokens.push_back(set);
    }
    c.starts.push_back(static_cast<int>(c.tokens.size()));
    return c;
}

// One text position: its token (0xFB for a group) and its mask.
struct Position {
    unsigned token;
    Mask mask;
};

// Reads a token string as the matchers do: ordinary tokens, groups (empty or
// unclosed end the text), 0xFA all ones, 0xFD/0xFF their masks; with no_glob
// the special codes are dropped.
inline std::vector<Position> read_text(const TeraWord& word, const std::string& text, bool noGlob) {
    std::vector<Position> out;
    size_t i = 0;
    while (i < text.size()) {
        unsigned t = static_cast<unsigned char>(text[i]);
        if (t >= 0xFA && noGlob) {
            i++;
            continue;
        }
        if (t == 0xFB) {
            size_t j = i + 1;
            Mask m;
            while (j < text.size() && static_cast<unsigned char>(text[j]) != 0xFC)
                m |= word_mask(word, static_cast<unsigned char>(text[j++]));
            if (j >= text.size() || j == i + 1) break;
            out.push_back({0xFB, m});
            i = j + 1;
            continue;
        }
        out.push_back({t, word_mask(word, t)});
        i++;
    }
    return out;
}

// match(i, j) of the definitions, 0-based: pattern position i against text
// position j of pos; with transpose also when the current token matches i-1
// and the previous one matches i.
inline bool match(const std::vector<Position>& pos, int m, int i, int j, bool transpose) {
    if (i < 0 || i >= m) return false;
    if (bit(pos[j].mask, i)) return true;
    return transpose && i >= 1 && j >= 1 && bit(pos[j].mask, i - 1) && bit(pos[j - 1].mask, i);
}

struct Leven {
    int distance;  // raw result; -1 refused
    int match;     // match value passed to the model
};

// The edit-distance table with the borders and the allowed rows and columns
// of the prefix and suffix options.
inline Leven leven(const std::vector<Position>& pos, int m, int options) {
    const bool ip = options & WordOption::INSERT_PREFIX, is = options & WordOption::INSERT_SUFFIX;
    const bool dp = options & WordOption::DELETE_PREFIX, ds = options & WordOption::DELETE_SUFFIX;
    const bool tr = options & WordOption::TRANSPOSE;
    if ((ip && ds) || (is && dp)) return {-1, -1};
    const int n = static_cast<int>(pos.size());
    std::vector<std::vector<int>> d(m + 1, std::vector<int>(n + 1));
    for (int i = 0; i <= m; i++) d[i][0] = ip ? 0 : i;
    for (int j = 0; j <= n; j++) d[0][j] = dp ? 0 : j;
    for (int i = 1; i <= m; i++)
        for (int j = 1; j <= n; j++)
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1,
                                d[i - 1][j - 1] + (match(pos, m, i - 1, j - 1, tr) ? 0 : 1)});
    int d1 = d[m][0], d2 = d[0][n];
    for (int j = 0; j <= n; j++) d1 = std::min(d1, d[m][j]);
    for (int i = 0; i <= m; i++) d2 = std::min(d2, d[i][n]);
    if (is && ds) {
        int a1 = m - d1, a2 = n - d2;
        if (m < n)
            a2 -= n - m;
        else
            a1 -= m - n;
        if (a2 > a1) return {n - a2, a2};
        return {m - a1, a1};
    }
    int e;
    if (ds)
        e = d1;
    else if (is)
        e = d2;
    else
        e = d[m][n];
    int mv;
    if (ds || dp)
        mv = ip && dp ? std::min(m, n) - e : m - e;
    else if (ip || is)
        mv = n - e;
    else
        mv = std::max(m, n) - e;
    return {e, mv};
}

// Longest common subsequence over a match predicate.
template <typename Match>
int lcs_of(int m, int n, Match matchAt) {
    std::vector<std::vector<int>> l(m + 1, std::vector<int>(n + 1, 0));
    for (int i = 1; i <= m; i++)
        for (int j = 1; j <= n; j++)
            l[i][j] = std::max({l[i - 1][j], l[i][j - 1], l[i - 1][j - 1] + (matchAt(i - 1, j - 1) ? 1 : 0)});
    return l[m][n];
}

inline int lcs(const std::vector<Position>& pos, int m) {
    return lcs_of(m, static_cast<int>(pos.size()), [&](int i, int j) { return match(pos, m, i, j, false); });
}

// Positions j < limit at which pattern position j matches.
inline int count(const std::vector<Position>& pos, int m, bool transpose, int limit = 64) {
    int c = 0;
    for (int j = 0; j < std::min<int>(limit, static_cast<int>(pos.size())); j++)
        c += match(pos, m, j, j, transpose);
    return c;
}

// Pattern positions matched by one of the first limit text positions at most one away.
inline int bipos(const std::vector<Position>& pos, int m, int limit = 64) {
    int c = 0;
    for (int i = 0; i < m; i++) {
        bool hit = false;
        for (int j = std::max(0, i - 1); j <= i + 1 && j < std::min<int>(limit, static_cast<int>(pos.size()));
             j++)
            hit |= match(pos, m, i, j, false);
        c += hit;
    }
    return c;
}

// LCS of the tokens plus LCS of the bigrams (the first text token standing
// for a bigram by itself).
inline int biseq(const std::vector<Position>& pos, int m) {
    const int n = static_cast<int>(pos.size());
    auto single = [&](int i, int j) { return match(pos, m, i, j, false); };
    auto pair = [&](int i, int j) {
        return match(pos, m, i, j, false) && (j == 0 || match(pos, m, i - 1, j - 1, false));
    };
    return lcs_of(m, n, single) + lcs_of(m, n, pair);
}

// Common bigrams: pattern bigram i (0: start, 1..m-1 inner, m: end) against
// the text's bigrams; min(distinct pattern bigrams hit, text bigrams hitting).
inline int bigrams(const std::vector<Position>& pos, int m, int options) {
    const bool start = !(options & WordOption::DELETE_PREFIX), end = !(options & WordOption::DELETE_SUFFIX);
    const bool tr = options & WordOption::TRANSPOSE;
    const int n = static_cast<int>(pos.size());
    std::vector<bool> hit(m + 1, false);
    int found = 0;
    auto in = [&](int j, int i) { return j >= 0 && i >= 0 && i < m && bit(pos[j].mask, i); };
    // expected(j, i): pattern position i may complete a bigram at text position j.
    auto expected = [&](int j, int i) {
        if (!tr) {
            if (j == 0) return start && i == 0;
            return i >= 1 && in(j - 1, i - 1);
        }
        if (j == 0) return start && (i == 0 || i == 1);
        // previous masks: the one of j-1 and the one of j-2 (start: position 0).
        auto prev = [&](int k) {
            bool a = in(j - 1, k);
            bool b = j >= 2 ? in(j - 2, k) : (start && k == 0);
            return a || b;
        };
        return prev(i - 1) || prev(i - 2);
    };
    for (int j = 0; j < n; j++) {
        bool any = false;
        for (int i = 0; i < m; i++)
            if (expected(j, i) && in(j, i)) {
                hit[i] = true;
                any = true;
            }
        found += any;
    }
    if (end && expected(n, m)) {
        hit[m] = true;
        found++;
    }
    int distinct = 0;
    for (bool h : hit) distinct += h;
    return std::min(distinct, found);
}

// Glob match: the pattern's elements (stars and positions, up to limit
// positions) against the text positions.
inline int wildcard(const std::string& pattern, const std::vector<Position>& pos, int m, int limit = 63) {
    std::vector<int> elements;  // -1 star, else a position
    int p = 0;
    for (size_t i = 0; i < pattern.size() && p < limit; i++) {
        unsigned t = static_cast<unsigned char>(pattern[i]);
        if (t == 0xFF) {
            elements.push_back(-1);
        } else if (t == 0xFD) {
        } else if (t == 0xFB) {
            size_t j = i + 1;
            while (j < pattern.size() && static_cast<unsigned char>(pattern[j]) != 0xFC) j++;
            if (j >= pattern.size()) break;
            elements.push_back(p++);
            i = j;
        } else {
            elements.push_back(p++);
        }
    }
    const int n = static_cast<int>(pos.size());
    std::vector<bool> cur(n + 1, false);
    cur[0] = true;
    for (int e : elements) {
        std::vector<bool> next(n + 1, false);
        if (e < 0) {
            bool any = false;
            for (int j = 0; j <= n; j++) next[j] = any = any || cur[j];
        } else {
            for (int j = 0; j < n; j++) next[j + 1] = cur[j] && bit(pos[j].mask, e) && e < m;
        }
        cur = next;
    }
    return cur[n] ? 1 : 0;
}

// Sets of positions for the greedy step, as plain booleans.
using Set = std::vector<bool>;

inline bool meets(const Set& a, const Set& b) {
    for (size_t i = 0; i < a.size() && i < b.size(); i++)
        if (a[i] && b[i]) return true;
    return false;
}

// The greedy block step on boolean sets (positions shifted past the end are dropped).
inline void greedy(Set& a, const Set& g, int& matches) {
    const size_t size = a.size();
    Set out(size, false);
    if (meets(a, g)) {
        matches++;
        for (size_t i = 0; i + 1 < size; i++) out[i + 1] = a[i] && g[i];
    } else {
        for (size_t i = 0; i < size; i++) out[i] = a[i];
        for (size_t i = 0; i + 1 < size; i++)
            if (a[i] || g[i]) out[i + 1] = true;
    }
    a = out;
}

constexpr int PATTERN_SET = 130;  // pattern positions 0..127 and the end

inline Set pattern_set(const std::vector<Position>& pos, int m, int j, bool transpose) {
    Set g(PATTERN_SET, false);
    for (int i = 0; i < m; i++) g[i] = match(pos, m, i, j, transpose);
    return g;
}

inline int subset(const std::vector<Position>& pos, int m, bool transpose, int* n) {
    Set a(PATTERN_SET, true);
    int matches = 0;
    *n = 0;
    for (int j = 0; j < static_cast<int>(pos.size()); j++) {
        if (pos[j].token == 0xFD || pos[j].token == 0xFF) continue;
        greedy(a, pattern_set(pos, m, j, transpose), matches);
        (*n)++;
    }
    return matches;
}

inline int superset(const std::vector<Position>& pos, int m, bool transpose) {
    const int n = static_cast<int>(pos.size());
    Set a(n + 2, true);
    int matches = 0;
    for (int i = 0; i < m; i++) {
        Set g(n + 2, false);
        for (int j = 0; j < n; j++) g[j] = match(pos, m, i, j, transpose);
        greedy(a, g, matches);
    }
    return matches;
}

// Subword: word starts S (bit 0, starts, end position m); separators reopen
// every start, a star opens every position from an active one up to the next
// word start above it.
inline int subword(const std::vector<Position>& pos, int m, const Mask& starts, bool transpose, int* n) {
    Set s(PATTERN_SET, false);
    for (int i = 0; i <= m; i++) s[i] = bit(starts, i);
    Set a = s;
    int matches = 0;
    *n = 0;
    // transpose: the previous position, cleared by a star, kept over separators.
    int previous = -1;
    for (int j = 0; j < static_cast<int>(pos.size()); j++) {
        if (pos[j].token == 0xFD) {
            if (meets(a, s))
                for (int i = 0; i < PATTERN_SET; i++) a[i] = a[i] || s[i];
            continue;
        }
        if (pos[j].token == 0xFF) {
            Set out = a;
            for (int i = 0; i < PATTERN_SET; i++) {
                if (!a[i]) continue;
                for (int k = i; k < PATTERN_SET; k++) {
                    out[k] = true;
                    if (k > i && s[k]) break;
                }
            }
            a = out;
            previous = -1;
            continue;
        }
        Set g(PATTERN_SET, false);
        for (int i = 0; i < m; i++) {
            g[i] = bit(pos[j].mask, i) || (transpose && previous >= 0 && i >= 1 && bit(pos[j].mask, i - 1) &&
                                           bit(pos[previous].mask, i));
        }
        previous = j;
        greedy(a, g, matches);
        (*n)++;
    }
    return meets(a, s) ? matches : matches - 1;
}

// Scan: the distance of the pattern against a window that starts at a word
// boundary (skipping into a word costs the tokens to the nearer boundary) and
// ends at a word end.
inline int scan(const std::vector<Position>& all, int m, bool transpose) {
    std::vector<Position> pos;
    std::vector<int> ends;  // column of every word end
    bool any = false;
    for (const Position& p : all) {
        any = true;
        if (p.token == 0xFD)
            ends.push_back(static_cast<int>(pos.size()));
        else
            pos.push_back(p);
    }
    if (any) ends.push_back(static_cast<int>(pos.size()));
    const int n = static_cast<int>(pos.size());
    std::vector<int> top(n + 1, 0);
    int s = 0;
    size_t k = 0;
    for (int t = 0; t < n; t++) {
        while (k < ends.size() && ends[k] <= t) s = ends[k++];
        const int e = ends[k], half = (e - s) / 2;
        top[t + 1] = top[t] + (t < s + half ? 1 : t >= e - half ? -1 : 0);
    }
    std::vector<std::vector<int>> d(m + 1, std::vector<int>(n + 1));
    for (int j = 0; j <= n; j++) d[0][j] = top[j];
    for (int i = 1; i <= m; i++) {
        d[i][0] = i;
        for (int j = 1; j <= n; j++)
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1,
                                d[i - 1][j - 1] + (match(pos, m, i - 1, j - 1, transpose) ? 0 : 1)});
    }
    int best = d[m][0];
    for (int e : ends) best = std::min(best, d[m][e]);
    return best;
}

}  // namespace word_ref
