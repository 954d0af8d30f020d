// TeraWord: compiling a pattern and the alignment-based matchers (Levenshtein
// family, LCS, positional count, BIPOS, BISEQ, bigrams, wildcard).
#include "tera/word.h"

#include <algorithm>
#include <cstring>

#include "tera/bit_tables.h"
#include "tera/map.h"
#include "tera/word_impl.h"

using namespace tera_word;

namespace {

// Longest text mapped into the stack buffer of a call; longer texts go to the
// call's scratch arena.
constexpr int STACK_TEXT = 256;

}  // namespace

TeraWord::TeraWord() : map(nullptr), length(-1), long_pattern(false), long_masks(nullptr), text(nullptr) {
    std::memset(masks, 0, sizeof masks);
}

TeraWord::TeraWord(const char* pattern, const TeraMap* map_, int no_glob) : TeraWord() {
    map = map_;
    if (!pattern) return;
    if (map) {
        text = map->map_string(pattern, no_glob, &arena);
    } else if (no_glob) {
        // A token string read without glob tokens keeps its ordinary tokens only.
        size_t n = std::strlen(pattern);
        text = static_cast<char*>(arena.malloc(static_cast<int64_t>(n) + 1));
        size_t k = 0;
        for (size_t i = 0; i < n; i++)
            if (static_cast<unsigned char>(pattern[i]) < ANY) text[k++] = pattern[i];
        text[k] = 0;
    } else {
        text = arena.strdup(pattern);
    }
    if (text) compile();
}

TeraWord::~TeraWord() = default;

void TeraWord::compile() {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);

    // The token count decides between one word and the two-word tables: every
    // token and every group counts one (separators and stars too); compiling,
    // and so the count, ends at a group that is not closed.
    int tokens = 0, positions = 0;
    for (const unsigned char* p = s; *p;) {
        if (*p == ALT_OPEN) {
            const unsigned char* q = p + 1;
            while (*q && *q != ALT_CLOSE) q++;
            if (!*q) break;
            p = q + 1;
            positions++;
        } else {
            if (*p != SEPARATOR && *p != STAR) positions++;
            p++;
        }
        tokens++;
    }
    if (tokens > MAX_POSITIONS) {
        // The long counterparts keep at most 127 positions.
        long_pattern = true;
        length = std::min(positions, 127);
        return;
    }

    masks[SEPARATOR] = 1;
    int position = 0;
    for (const unsigned char* p = s; *p;) {
        const uint64_t bit = uint64_t(1) << position;
        if (*p == ALT_OPEN) {
            const unsigned char* q = p + 1;
            while (*q && *q != ALT_CLOSE) q++;
            if (!*q) break;
            for (const unsigned char* r = p + 1; r < q; r++) masks[*r] |= bit;
            position++;
            p = q + 1;
            continue;
        }
        masks[*p] |= bit;
        if (*p != SEPARATOR && *p != STAR) position++;
        p++;
    }
    masks[SEPARATOR] |= uint64_t(1) << position;
    if (masks[ANY]) {
        const uint64_t any = masks[ANY];
        for (unsigned t = 0; t < ANY; t++) masks[t] |= any;
    }
    masks[ANY] = ~uint64_t(0);
    length = position;
}

const char* TeraWord::map_text(const char* source, int no_glob, char* buffer, AceAttach* scratch) const {
    if (!source) return nullptr;
    if (!map) return source;
    // Short texts are mapped into the caller's stack buffer, longer ones into
    // the scratch arena, so that most comparisons allocate nothing. Bytes that
    // map to one ordinary token, or to nothing, are read from the table
    // directly; from the first other byte on (several tokens, a glob entry, a
    // UTF-8 lead) the scanner reads the rest.
    const unsigned char* s = reinterpret_cast<const unsigned char*>(source);
    int k = 0;
    for (; *s; s++) {
        const uint32_t entry = map->token_map[*s];
        if (entry - 1 < ANY - 1) {
            if (k == STACK_TEXT - 1) return map->map_string(source, no_glob, scratch);
            buffer[k++] = static_cast<char>(entry);
        } else if (entry != 0) {
            break;
        }
    }
    if (!*s) {
        buffer[k] = 0;
        return buffer;
    }
    TeraMapScanner scanner(map, reinterpret_cast<const char*>(s), no_glob);
    while (k < STACK_TEXT - 1) {
        int token = scanner.next_token(1);
        if (!token) {
            buffer[k] = 0;
            return buffer;
        }
        buffer[k++] = static_cast<char>(token);
    }
    return map->map_string(source, no_glob, scratch);
}

// ---------------------------------------------------------------------------
// Levenshtein family

namespace {

// What one pass of the edit-distance recurrence leaves behind.
struct LevenRun {
    int n;         // text positions read
    uint64_t vp;   // final vertical +1 steps (bit i: row i+1)
    uint64_t vn;   // final vertical -1 steps
    int bestLast;  // min over the columns of the last row (tracked runs only)
};

// One pass of the bit-parallel edit-distance recurrence over the text: the
// column vectors start as vp (all ones: D[i][0] = i; zero: D[i][0] = 0) and
// the top row rises by carry per column (1: D[0][j] = j; 0: D[0][j] = 0).
// kTrack follows the last row and keeps its minimum.
template <bool kTranspose, bool kTrack>
void leven_run(const uint64_t* masks, const unsigned char* p, bool noGlob, int m, uint64_t vp, uint64_t carry,
               LevenRun& out) {
    const uint64_t low = low_bits(m);
    const uint64_t last = m ? uint64_t(1) << (m - 1) : 0;
    uint64_t vn = 0, previous = 0, mask;
    int n = 0, score = m, best = m;  // D[m][0] = m whenever the last row is tracked
    while (next_position(p, masks, noGlob, mask)) {
        uint64_t eq = mask & low;
        if (kTranspose) {
            uint64_t t = transposed(eq, previous);
            previous = eq;
            eq = t;
        }
        const uint64_t x = eq | vn;
        const uint64_t d0 = (((eq & vp) + vp) ^ vp) | x;
        uint64_t hp = vn | ~(d0 | vp);
        uint64_t hn = vp & d0;
        if (kTrack) {
            score += (hp & last) != 0;
            score -= (hn & last) != 0;
            best = std::min(best, score);
        }
        hp = (hp << 1) | carry;
        hn <<= 1;
        vp = hn | ~(x | hp);
        vn = hp & x;
        n++;
    }
    out.n = n;
    out.vp = vp & low;
    out.vn = vn & low;
    out.bestLast = best;
}

// The largest value, over k from 0 to 64, of (VN bits below k) - (VP bits
// below k), as the bit count of the returned word: the pairs of a VP bit and a
// later VN bit cancel until only the VN bits of the best prefix are left.
inline uint64_t pair_cancel(uint64_t a, uint64_t b) {
    uint64_t c;
    do {
        c = a & (a - b - 1);
        b = b & (b - a);
        a = c;
    } while ((c ^ (c - 1)) < b);
    return b;
}

}  // namespace

int TeraWord::leven_tokens(const char* tokens, TeraModelFunc model, int options) const {
    if (!tokens || refused()) return -1;
    const bool insertPrefix = options & WordOption::INSERT_PREFIX;
    const bool insertSuffix = options & WordOption::INSERT_SUFFIX;
    const bool deletePrefix = options & WordOption::DELETE_PREFIX;
    const bool deleteSuffix = options & WordOption::DELETE_SUFFIX;
    if ((insertPrefix && deleteSuffix) || (insertSuffix && deletePrefix)) return -1;
    const bool noGlob = options & WordOption::NO_GLOB;
    const bool transpose = options & WordOption::TRANSPOSE;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(tokens);
    const int m = length;
    const uint64_t vp = insertPrefix ? 0 : ~uint64_t(0);
    const uint64_t carry = deletePrefix ? 0 : 1;

    LevenRun run;
    if (transpose) {
        if (deleteSuffix)
            leven_run<true, true>(masks, p, noGlob, m, vp, carry, run);
        else
            leven_run<true, false>(masks, p, noGlob, m, vp, carry, run);
    } else {
        if (deleteSuffix)
            leven_run<false, true>(masks, p, noGlob, m, vp, carry, run);
        else
            leven_run<false, false>(masks, p, noGlob, m, vp, carry, run);
    }
    const int n = run.n;

    int distance, match;
    if (insertSuffix && deleteSuffix) {
        // FRONT: the better of the whole pattern against a text prefix and the
        // whole text against a pattern prefix, the longer side brought to the
        // shorter one's scale.
        int a1 = m - run.bestLast;
        int a2 = tera_bit_count(pair_cancel(run.vp, run.vn));  // n - min_i D[i][n]
        if (m < n)
            a2 -= n - m;
        else
            a1 -= m - n;
        if (a2 > a1) {
            match = a2;
            distance = n - a2;
        } else {
            match = a1;
            distance = m - a1;
        }
    } else if (deleteSuffix) {
        distance = run.bestLast;
        match = m - distance;
    } else if (insertSuffix) {
        distance = n - tera_bit_count(pair_cancel(run.vp, run.vn));
        match = n - distance;
    } else {
        distance = static_cast<int>(carry) * n + tera_bit_count(run.vp) - tera_bit_count(run.vn);
        if (insertPrefix && deletePrefix)
            match = std::min(m, n) - distance;
        else if (insertPrefix)
            match = n - distance;
        else if (deletePrefix)
            match = m - distance;
        else
            match = std::max(m, n) - distance;
    }
    return model ? model(m, match, n) : distance;
}

// ---------------------------------------------------------------------------
// Longest common subsequence, positional count, BIPOS, BISEQ

namespace {

// One column of the bit-parallel LCS in complemented form: v holds the rows
// where the LCS grows.
inline uint64_t lcs_step(uint64_t v, uint64_t eq) {
    return (v - (eq & ~v)) & (v | eq);
}

}  // namespace

int TeraWord::lcs_tokens(const char* tokens, TeraModelFunc model, int options) const {
    if (!tokens || refused()) return -1;
    const bool noGlob = options & WordOption::NO_GLOB;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(tokens);
    const uint64_t low = low_bits(length);
    uint64_t v = 0, mask;
    int n = 0;
    while (next_position(p, masks, noGlob, mask)) {
        v = lcs_step(v, mask & low);
        n++;
    }
    const int common = tera_bit_count(v);
    return model ? model(length, common, n) : common;
}

int TeraWord::count_tokens(const char* tokens, TeraModelFunc model, int options) const {
    if (!tokens || refused()) return -1;
    const bool noGlob = options & WordOption::NO_GLOB;
    const bool transpose = options & WordOption::TRANSPOSE;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(tokens);
    const uint64_t low = low_bits(length);
    uint64_t hits = 0, previous = 0, mask;
    int n = 0;
    while (n < 64 && next_position(p, masks, noGlob, mask)) {
        uint64_t eq = mask & low;
        if (transpose) {
            uint64_t t = transposed(eq, previous);
            previous = eq;
            eq = t;
        }
        hits |= eq & (uint64_t(1) << n);
        n++;
    }
    const int matches = tera_bit_count(hits);
    return model ? model(length, matches, n) : matches;
}

int TeraWord::bipos_tokens(const char* tokens, TeraModelFunc model, int options) const {
    if (!tokens || refused()) return -1;
    const bool noGlob = options & WordOption::NO_GLOB;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(tokens);
    const uint64_t low = low_bits(length);
    uint64_t hits = 0, window = 3, mask;  // pattern positions j-1, j and j+1
    int n = 0;
    while (n < 64 && next_position(p, masks, noGlob, mask)) {
        hits |= mask & low & window;
        window = n == 0 ? 7 : window << 1;
        n++;
    }
    const int matches = tera_bit_count(hits);
    if (!model) return matches;
    return matches > 0 ? model(length, matches, n) : 0;
}

int TeraWord::biseq_tokens(const char* tokens, TeraModelFunc model, int options) const {
    if (!tokens || refused()) return -1;
    const bool noGlob = options & WordOption::NO_GLOB;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(tokens);
    const uint64_t low = low_bits(length);
    uint64_t single = 0, pairs = 0, previous = 0, mask;
    int n = 0;
    while (next_position(p, masks, noGlob, mask)) {
        const uint64_t eq = mask & low;
        const uint64_t bigram = n == 0 ? eq : eq & (previous << 1);
        single = lcs_step(single, eq);
        pairs = lcs_step(pairs, bigram);
        previous = eq;
        n++;
    }
    const int matches = tera_bit_count(single) + tera_bit_count(pairs);
    if (!model) return matches;
    return matches > 0 ? model(2 * length, matches, 2 * n) : 0;
}

// ---------------------------------------------------------------------------
// Bigrams and wildcard

int TeraWord::bigrams_tokens(const char* tokens, TeraModelFunc model, int options) const {
    if (!tokens || refused()) return -1;
    const bool noGlob = options & WordOption::NO_GLOB;
    const bool start = !(options & WordOption::DELETE_PREFIX);
    const bool end = !(options & WordOption::DELETE_SUFFIX);
    const int k = (start ? 1 : 0) + (end ? 1 : 0) - 1;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(tokens);
    const int m = length;
    const uint64_t low = low_bits(m);
    uint64_t hits = 0, mask;
    int found = 0, n = 0;
    uint64_t expect;  // pattern positions whose bigram the next token completes
    if (!(options & WordOption::TRANSPOSE)) {
        expect = start ? 1 : 0;
        while (next_position(p, masks, noGlob, mask)) {
            const uint64_t eq = mask & low;
            const uint64_t g = expect & eq;
            hits |= g;
            found += g != 0;
            expect = eq << 1;
            n++;
        }
    } else {
        expect = start ? 3 : 0;
        uint64_t previous = start ? 1 : 0;
        while (next_position(p, masks, noGlob, mask)) {
            const uint64_t eq = mask & low;
            const uint64_t g = expect & eq;
            hits |= g;
            found += g != 0;
            const uint64_t u = eq | previous;
            expect = (u << 2) | (u << 1);
            previous = eq;
            n++;
        }
    }
    if (end) {
        const uint64_t g = (uint64_t(1) << m) & expect;
        hits |= g;
        found += g != 0;
    }
    const int matches = std::min(tera_bit_count(hits), found);
    if (!model) return matches;
    return matches > 0 ? model(m + k, matches, n + k) : 0;
}

int TeraWord::wildcard_tokens(const char* tokens, int no_glob) const {
    if (!tokens || refused()) return -1;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(tokens);
    const uint64_t star = masks[STAR];
    uint64_t state = 1, mask;
    while (state && next_position(p, masks, no_glob != 0, mask))
        state = (state & star) | ((state & mask) << 1);
    return static_cast<int>((state >> length) & 1);
}

// ---------------------------------------------------------------------------
// Matchers on texts: map, then compare the tokens

#define TERA_WORD_TEXT_MATCHER(name)                                                            \
    int TeraWord::name(const char* source, TeraModelFunc model, int options) const {            \
        char buffer[STACK_TEXT];                                                                \
        AceAttach scratch;                                                                      \
        const char* tokens = map_text(source, options & WordOption::NO_GLOB, buffer, &scratch); \
        return name##_tokens(tokens, model, options);                                           \
    }

TERA_WORD_TEXT_MATCHER(leven)
TERA_WORD_TEXT_MATCHER(lcs)
TERA_WORD_TEXT_MATCHER(count)
TERA_WORD_TEXT_MATCHER(bipos)
TERA_WORD_TEXT_MATCHER(biseq)
TERA_WORD_TEXT_MATCHER(bigrams)
TERA_WORD_TEXT_MATCHER(subset)
TERA_WORD_TEXT_MATCHER(superset)
TERA_WORD_TEXT_MATCHER(blockedit)
TERA_WORD_TEXT_MATCHER(subword)
TERA_WORD_TEXT_MATCHER(scan)

#undef TERA_WORD_TEXT_MATCHER

int TeraWord::wildcard(const char* source, int no_glob) const {
    char buffer[STACK_TEXT];
    AceAttach scratch;
    const char* tokens = map_text(source, no_glob, buffer, &scratch);
    return wildcard_tokens(tokens, no_glob);
}
