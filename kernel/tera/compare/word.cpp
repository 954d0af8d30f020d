// TeraWord: compiling a pattern and the alignment-based matchers (Levenshtein
// family, LCS, positional count, BIPOS, BISEQ, bigrams, wildcard). Every
// kernel is a template over the position-set type: one 64-bit word for short
// patterns, a pair of words for long ones.
#include "tera/compare/word.h"

#include <algorithm>
#include <cstring>

#include "tera/compare/bit_tables.h"
#include "tera/compare/word_impl.h"
#include "tera/text/map.h"

using namespace tera_word;

namespace {

// Longest text mapped into the stack buffer of a call; longer texts go to the
// call's scratch arena.
constexpr int STACK_TEXT = 256;

// Sets the bits of one compiled pattern into masks: every token and every
// group takes one position, except separators and stars, which mark the
// position of the token after them; a group that is not closed ends
// compiling, and so does reaching limit positions. masks[0xFD] gets bit 0 and
// the end position; the any-token positions are spread over every ordinary
// token and masks[0xFA] becomes all ones. Returns the number of positions.
template <class W>
int compile_masks(const unsigned char* s, W* masks, int limit) {
    masks[TERA_TOKEN_SEPARATOR] = W(1);
    const int position = set_position_masks(s, masks, 0, limit, false);
    masks[TERA_TOKEN_SEPARATOR] |= single_bit<W>(position);
    if (masks[TERA_TOKEN_ANY]) {
        const W any = masks[TERA_TOKEN_ANY];
        for (unsigned t = 0; t < TERA_TOKEN_ANY; t++) masks[t] |= any;
    }
    masks[TERA_TOKEN_ANY] = ~W(0);
    return position;
}

// The pattern's counts per token class over its first length positions, read
// from its token string: whether every position is matched by one ordinary
// token at most, which a group or an any-token breaks. Separators and stars
// take no position; other special codes take one that no ordinary token
// matches.
bool class_counts(const unsigned char* s, int length, uint8_t* counts) {
    int position = 0;
    for (const unsigned char* p = s; *p && position < length; p++) {
        const unsigned t = *p;
        if (t == TERA_TOKEN_ANY || t == TERA_TOKEN_ALT_OPEN) return false;
        if (t == TERA_TOKEN_STAR || t == TERA_TOKEN_SEPARATOR) continue;
        position++;
        if (t < TERA_TOKEN_ANY) counts[t % TeraWord::SIGNATURE_CLASSES]++;
    }
    return true;
}

}  // namespace

TeraWord::TeraWord() : map(nullptr), length(-1), long_masks(nullptr), text(nullptr) {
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
            if (static_cast<unsigned char>(pattern[i]) < TERA_TOKEN_ANY) text[k++] = pattern[i];
        text[k] = 0;
    } else {
        text = arena.strdup(pattern);
    }
    if (text) compile();
}

TeraWord::~TeraWord() = default;  // the long masks live in the arena

void TeraWord::compile() {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);

    // The token count decides between one word and the two-word tables: every
    // token and every group counts one (separators and stars too); counting,
    // like compiling, ends at a group that is not closed.
    int tokens = 0;
    for (const unsigned char* p = s; *p;) {
        if (*p == TERA_TOKEN_ALT_OPEN) {
            const unsigned char* q = p + 1;
            while (*q && *q != TERA_TOKEN_ALT_CLOSE) q++;
            if (!*q) break;
            p = q + 1;
        } else {
            p++;
        }
        tokens++;
    }
    if (tokens > MAX_POSITIONS) {
        // Long pattern: at most 127 positions in pairs of words; the tokens
        // behind the 127th position are left out.
        long_masks = static_cast<TeraLongMasks*>(arena.calloc(sizeof(TeraLongMasks)));
        long_masks->length = compile_masks(s, long_masks->masks, MAX_LONG_POSITIONS);
        length = long_masks->length;
    } else {
        length = compile_masks(s, masks, MAX_POSITIONS);
    }
    singleTokens = class_counts(s, length, classCounts);
    classesFit = true;
    for (int c = 0; c < SIGNATURE_CLASSES; c++) {
        if (classCounts[c] >= 15) classesFit = false;
        classNibbles |= uint64_t(classCounts[c] & 15) << (4 * c);
    }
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
        if (entry - 1 < TERA_TOKEN_ANY - 1) {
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
template <class W>
struct LevenRun {
    int n;         // text positions read
    W vp;          // final vertical +1 steps (bit i: row i+1)
    W vn;          // final vertical -1 steps
    int bestLast;  // min over the columns of the last row (tracked runs only)
};

// One pass of the bit-parallel edit-distance recurrence over the text: the
// column vectors start as vp (all ones: D[i][0] = i; zero: D[i][0] = 0) and
// the top row rises by carry per column (1: D[0][j] = j; 0: D[0][j] = 0).
// kTrack follows the last row and keeps its minimum.
template <class W, bool kTranspose, bool kTrack>
void leven_run(const W* masks, const unsigned char* p, bool noGlob, int m, W vp, uint64_t carry,
               LevenRun<W>& out) {
    const W low = low_bits<W>(m);
    const W last = single_bit<W>(m - 1);
    W vn = 0, previous = 0, mask;
    int n = 0, score = m, best = m;  // D[m][0] = m whenever the last row is tracked
    while (next_position(p, masks, noGlob, mask)) {
        W eq = mask & low;
        if (kTranspose) {
            W t = transposed(eq, previous);
            previous = eq;
            eq = t;
        }
        W hp, hn;
        leven_step(eq, vp, vn, ~W(0), W(carry), &hp, &hn);
        if (kTrack) {
            score += bool(hp & last);
            score -= bool(hn & last);
            best = std::min(best, score);
        }
        n++;
    }
    out.n = n;
    out.vp = vp & low;
    out.vn = vn & low;
    out.bestLast = best;
}

// Flattened: the compiler left the text reader (once per position) and the
// bit counts as calls, which took more than a quarter of the kernel's
// instructions for the short texts the record evaluation reevaluates (a
// stored name against the query's).
template <class W>
[[gnu::flatten]] int leven_impl(const W* masks, int m, const unsigned char* p, TeraModelFunc model,
                                int options) {
    const bool insertPrefix = options & WordOption::INSERT_PREFIX;
    const bool insertSuffix = options & WordOption::INSERT_SUFFIX;
    const bool deletePrefix = options & WordOption::DELETE_PREFIX;
    const bool deleteSuffix = options & WordOption::DELETE_SUFFIX;
    if ((insertPrefix && deleteSuffix) || (insertSuffix && deletePrefix)) return -1;
    const bool noGlob = options & WordOption::NO_GLOB;
    const bool transpose = options & WordOption::TRANSPOSE;
    const W vp = insertPrefix ? W(0) : ~W(0);
    const uint64_t carry = deletePrefix ? 0 : 1;

    LevenRun<W> run;
    if (transpose) {
        if (deleteSuffix)
            leven_run<W, true, true>(masks, p, noGlob, m, vp, carry, run);
        else
            leven_run<W, true, false>(masks, p, noGlob, m, vp, carry, run);
    } else {
        if (deleteSuffix)
            leven_run<W, false, true>(masks, p, noGlob, m, vp, carry, run);
        else
            leven_run<W, false, false>(masks, p, noGlob, m, vp, carry, run);
    }
    const int n = run.n;

    int distance, match;
    if (insertSuffix && deleteSuffix) {
        // bit_count(pair_cancel(vp, vn)) is n - min_i D[i][n].
        front_match(m, n, m - run.bestLast, bit_count(pair_cancel(run.vp, run.vn)), &match, &distance);
    } else if (deleteSuffix) {
        distance = run.bestLast;
        match = m - distance;
    } else if (insertSuffix) {
        distance = n - bit_count(pair_cancel(run.vp, run.vn));
        match = n - distance;
    } else {
        distance = static_cast<int>(carry) * n + bit_count(run.vp) - bit_count(run.vn);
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

// One column of the bit-parallel LCS in complemented form: v holds the rows
// where the LCS grows.
template <class W>
inline W lcs_step(W v, W eq) {
    return (v - (eq & ~v)) & (v | eq);
}

template <class W>
int lcs_impl(const W* masks, int m, const unsigned char* p, TeraModelFunc model, int options) {
    const bool noGlob = options & WordOption::NO_GLOB;
    const W low = low_bits<W>(m);
    W v = 0, mask;
    int n = 0;
    while (next_position(p, masks, noGlob, mask)) {
        v = lcs_step(v, mask & low);
        n++;
    }
    const int common = bit_count(v);
    return model ? model(m, common, n) : common;
}

// Positional matches among the first positions of the text (64 for short
// patterns, 128 for long ones).
template <class W>
int count_impl(const W* masks, int m, const unsigned char* p, TeraModelFunc model, int options) {
    const bool noGlob = options & WordOption::NO_GLOB;
    const bool transpose = options & WordOption::TRANSPOSE;
    const W low = low_bits<W>(m);
    W hits = 0, previous = 0, mask;
    int n = 0;
    while (n < SET_BITS<W> && next_position(p, masks, noGlob, mask)) {
        W eq = mask & low;
        if (transpose) {
            W t = transposed(eq, previous);
            previous = eq;
            eq = t;
        }
        hits |= eq & single_bit<W>(n);
        n++;
    }
    const int matches = bit_count(hits);
    return model ? model(m, matches, n) : matches;
}

template <class W>
int bipos_impl(const W* masks, int m, const unsigned char* p, TeraModelFunc model, int options) {
    const bool noGlob = options & WordOption::NO_GLOB;
    const W low = low_bits<W>(m);
    W hits = 0, window = W(3), mask;  // pattern positions j-1, j and j+1
    int n = 0;
    while (n < SET_BITS<W> && next_position(p, masks, noGlob, mask)) {
        hits |= mask & low & window;
        window = n == 0 ? W(7) : window << 1;
        n++;
    }
    const int matches = bit_count(hits);
    if (!model) return matches;
    return matches > 0 ? model(m, matches, n) : 0;
}

template <class W>
int biseq_impl(const W* masks, int m, const unsigned char* p, TeraModelFunc model, int options) {
    const bool noGlob = options & WordOption::NO_GLOB;
    const W low = low_bits<W>(m);
    W single = 0, pairs = 0, previous = 0, mask;
    int n = 0;
    while (next_position(p, masks, noGlob, mask)) {
        const W eq = mask & low;
        const W bigram = n == 0 ? eq : eq & (previous << 1);
        single = lcs_step(single, eq);
        pairs = lcs_step(pairs, bigram);
        previous = eq;
        n++;
    }
    const int matches = bit_count(single) + bit_count(pairs);
    if (!model) return matches;
    return matches > 0 ? model(2 * m, matches, 2 * n) : 0;
}

// ---------------------------------------------------------------------------
// Bigrams and wildcard

template <class W>
int bigrams_impl(const W* masks, int m, const unsigned char* p, TeraModelFunc model, int options) {
    const bool noGlob = options & WordOption::NO_GLOB;
    const bool start = !(options & WordOption::DELETE_PREFIX);
    const bool end = !(options & WordOption::DELETE_SUFFIX);
    const int k = (start ? 1 : 0) + (end ? 1 : 0) - 1;
    const W low = low_bits<W>(m);
    W hits = 0, mask;
    int found = 0, n = 0;
    W expect;  // pattern positions whose bigram the next token completes
    if (!(options & WordOption::TRANSPOSE)) {
        expect = start ? W(1) : W(0);
        while (next_position(p, masks, noGlob, mask)) {
            const W eq = mask & low;
            const W g = expect & eq;
            hits |= g;
            found += bool(g);
            expect = eq << 1;
            n++;
        }
    } else {
        expect = start ? W(3) : W(0);
        W previous = start ? W(1) : W(0);
        while (next_position(p, masks, noGlob, mask)) {
            const W eq = mask & low;
            const W g = expect & eq;
            hits |= g;
            found += bool(g);
            const W u = eq | previous;
            expect = (u << 2) | (u << 1);
            previous = eq;
            n++;
        }
    }
    if (end) {
        const W g = single_bit<W>(m) & expect;
        hits |= g;
        found += bool(g);
    }
    const int matches = std::min(bit_count(hits), found);
    if (!model) return matches;
    return matches > 0 ? model(m + k, matches, n + k) : 0;
}

template <class W>
int wildcard_impl(const W* masks, int m, const unsigned char* p, int no_glob) {
    const W star = masks[TERA_TOKEN_STAR];
    W state = W(1), mask;
    while (state && next_position(p, masks, no_glob != 0, mask))
        state = (state & star) | ((state & mask) << 1);
    return test_bit(state, m) ? 1 : 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// The matchers on token strings: the kernel of the pattern's set type

// The long kernels are kept out of line, so that the short path of every
// matcher keeps its registers and its size.
#define TERA_LONG_KERNEL(kernel)                                                              \
    template <class... Args>                                                                  \
    [[gnu::noinline]] int long_##kernel(const Word128* m, int length, const unsigned char* p, \
                                        Args... args) {                                       \
        return kernel<Word128>(m, length, p, args...);                                        \
    }

namespace {
TERA_LONG_KERNEL(leven_impl)
TERA_LONG_KERNEL(lcs_impl)
TERA_LONG_KERNEL(count_impl)
TERA_LONG_KERNEL(bipos_impl)
TERA_LONG_KERNEL(biseq_impl)
TERA_LONG_KERNEL(bigrams_impl)
TERA_LONG_KERNEL(wildcard_impl)
}  // namespace

#undef TERA_LONG_KERNEL

// Runs kernel on the short or the long masks; -1 for a null text or a word
// without pattern, and, where emptyLong is set, for a long pattern without
// positions.
#define TERA_WORD_DISPATCH(kernel, emptyLong, ...)                               \
    do {                                                                         \
        if (!tokens || length < 0) return -1;                                    \
        const unsigned char* p = reinterpret_cast<const unsigned char*>(tokens); \
        if (__builtin_expect(long_masks != nullptr, 0)) {                        \
            if ((emptyLong) && length == 0) return -1;                           \
            return long_##kernel(long_masks->masks, length, p, __VA_ARGS__);     \
        }                                                                        \
        return kernel<uint64_t>(masks, length, p, __VA_ARGS__);                  \
    } while (0)

int TeraWord::leven_tokens(const char* tokens, TeraModelFunc model, int options) const {
    TERA_WORD_DISPATCH(leven_impl, !(options & WordOption::DELETE_SUFFIX), model, options);
}

int TeraWord::lcs_tokens(const char* tokens, TeraModelFunc model, int options) const {
    TERA_WORD_DISPATCH(lcs_impl, true, model, options);
}

int TeraWord::count_tokens(const char* tokens, TeraModelFunc model, int options) const {
    TERA_WORD_DISPATCH(count_impl, true, model, options);
}

int TeraWord::bipos_tokens(const char* tokens, TeraModelFunc model, int options) const {
    TERA_WORD_DISPATCH(bipos_impl, false, model, options);
}

int TeraWord::biseq_tokens(const char* tokens, TeraModelFunc model, int options) const {
    TERA_WORD_DISPATCH(biseq_impl, false, model, options);
}

int TeraWord::bigrams_tokens(const char* tokens, TeraModelFunc model, int options) const {
    TERA_WORD_DISPATCH(bigrams_impl, false, model, options);
}

int TeraWord::wildcard_tokens(const char* tokens, int no_glob) const {
    TERA_WORD_DISPATCH(wildcard_impl, false, no_glob);
}

#undef TERA_WORD_DISPATCH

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

// ---------------------------------------------------------------------------
// The Levenshtein bound

uint64_t TeraWord::text_signature(const char* source) const {
    if (!source) return 0;
    char buffer[STACK_TEXT];
    AceAttach scratch;
    const char* tokens = map_text(source, 1, buffer, &scratch);
    if (!tokens) return 0;
    uint64_t counts = 0;
    int n = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(tokens); *p; p++) {
        const unsigned t = *p;
        if (t >= TERA_TOKEN_ANY) continue;  // special codes are not read
        if (++n > 254) return 0;
        const int shift = 4 * static_cast<int>(t % SIGNATURE_CLASSES);
        if (((counts >> shift) & 15) != 15) counts += uint64_t(1) << shift;
    }
    return (uint64_t(n + 1) << 56) | counts;
}

namespace {

// The sum over the 14 four-bit lanes of a and b of the smaller lane: the
// lanes are spread into bytes, even and odd ones apart, compared by the
// borrow into each byte's top bit and summed by one multiplication.
inline int lane_min_sum(uint64_t a, uint64_t b) {
    constexpr uint64_t kLow = 0x0F0F0F0F0F0F0F0Full, kTop = 0x8080808080808080ull;
    constexpr uint64_t kLanes = (uint64_t(1) << (4 * TeraWord::SIGNATURE_CLASSES)) - 1;
    a &= kLanes;
    b &= kLanes;
    int sum = 0;
    for (int shift = 0; shift <= 4; shift += 4) {
        const uint64_t x = (a >> shift) & kLow, y = (b >> shift) & kLow;
        const uint64_t xAtLeastY = ((((x | kTop) - y) & kTop) >> 7) * 0xFF;
        const uint64_t smaller = (y & xAtLeastY) | (x & ~xAtLeastY);
        sum += static_cast<int>((smaller * 0x0101010101010101ull) >> 56);
    }
    return sum;
}

// The bits of x, which sit at even positions only (a packed count word's
// lanes): summed by pairs, nibbles and one multiplication, inline (the
// baseline processor has no bit-count instruction).
inline int even_bit_count(uint64_t x) {
    x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return static_cast<int>((x * 0x0101010101010101ull) >> 56);
}

}  // namespace

int TeraWord::leven_bound(uint64_t signature, TeraModelFunc model, int options) const {
    return TeraEval::rises_with_match(model) ? leven_bound_rising(signature, model, options) : -2;
}

int TeraWord::leven_bound_rising(uint64_t signature, TeraModelFunc model, int options) const {
    constexpr int kFreeEnds = WordOption::INSERT_PREFIX | WordOption::INSERT_SUFFIX |
                              WordOption::DELETE_PREFIX | WordOption::DELETE_SUFFIX;
    if ((options & kFreeEnds) || !(options & WordOption::NO_GLOB) || !model || signature == 0) return -2;
    if (length < 0 || (long_masks && length == 0)) return -1;
    const int m = length;
    const int n = static_cast<int>(signature >> 56) - 1;
    int common = std::min(m, n);
    if (singleTokens) {
        // A text lane of 15 stands for 15 or more: the pattern's count then
        // bounds the class, which the smaller lane gives while it is below 15.
        int sum;
        if (classesFit) {
            sum = lane_min_sum(signature, classNibbles);
        } else {
            sum = 0;
            for (int c = 0; c < SIGNATURE_CLASSES; c++) {
                const int inText = static_cast<int>((signature >> (4 * c)) & 15);
                sum += inText == 15 ? classCounts[c] : std::min<int>(inText, classCounts[c]);
            }
        }
        common = std::min(common, sum);
    }
    return model(m, common, n);
}

uint64_t TeraWord::pack_counts(const unsigned char* tokens, const unsigned char* classOf) {
    if (!tokens || !classOf) return 0;
    uint8_t counts[COUNT_CLASSES] = {};
    int n = 0;
    for (const unsigned char* p = tokens; *p; p++) {
        const unsigned t = *p;
        if (t >= TERA_TOKEN_ANY) continue;  // special codes are not read
        if (++n > 254) return 0;
        uint8_t& c = counts[std::min<int>(classOf[t], COUNT_CLASSES - 1)];
        if (c < 3) c++;
    }
    uint64_t word = uint64_t(n + 1) << 56;
    for (int c = 0; c < COUNT_CLASSES; c++) word |= uint64_t(counts[c]) << (2 * c);
    return word;
}

bool TeraWord::count_pattern(const unsigned char* classOf, TeraModelFunc model, int options,
                             CountPattern* out) const {
    constexpr int kFreeEnds = WordOption::INSERT_PREFIX | WordOption::INSERT_SUFFIX |
                              WordOption::DELETE_PREFIX | WordOption::DELETE_SUFFIX;
    if ((options & kFreeEnds) || !(options & WordOption::NO_GLOB) || !model || !classOf || !out) return false;
    if (!TeraEval::rises_with_match(model)) return false;
    if (length < 0 || (long_masks && length == 0) || !text) return false;
    *out = CountPattern{};
    out->model = model;
    out->m = length;
    // The positions as class_counts takes them for the signature's classes.
    out->single = true;
    int position = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p && position < length; p++) {
        const unsigned t = *p;
        if (t == TERA_TOKEN_ANY || t == TERA_TOKEN_ALT_OPEN) {
            out->single = false;
            break;
        }
        if (t == TERA_TOKEN_STAR || t == TERA_TOKEN_SEPARATOR) continue;
        position++;
        if (t < TERA_TOKEN_ANY) out->counts[std::min<int>(classOf[t], COUNT_CLASSES - 1)]++;
    }
    for (int c = 0; c < COUNT_CLASSES; c++) {
        const int k = out->counts[c];
        if (k >= 1) out->once |= uint64_t(1) << (2 * c);
        if (k >= 2) out->twice |= uint64_t(1) << (2 * c);
        if (k > 2 + CountPattern::MOST_MORE) out->numMore = -1;
        if (out->numMore >= 0)
            for (int j = 3; j <= k; j++) {
                out->more[j - 3] |= uint64_t(1) << (2 * c);
                out->numMore = std::max(out->numMore, j - 2);
            }
    }
    return true;
}

int TeraWord::count_bound(const CountPattern& pattern, uint64_t counts) {
    if (counts >> 56 == 0 || !pattern.model) return -2;
    const int m = pattern.m;
    const int n = static_cast<int>(counts >> 56) - 1;
    int common = std::min(m, n);
    if (pattern.single) {
        int sum = 0;
        if (pattern.numMore >= 0) {
            // A text lane of 1 or more meets the classes held once, of 2 or
            // more those held twice, of 3 every further one.
            constexpr uint64_t kLow = 0x0055555555555555ull;  // the low bit of every lane
            const uint64_t low = counts & kLow, high = (counts >> 1) & kLow, three = low & high;
            sum = even_bit_count((low | high) & pattern.once) + even_bit_count(high & pattern.twice);
            for (int k = 0; k < pattern.numMore; k++) sum += even_bit_count(three & pattern.more[k]);
        } else {
            for (int c = 0; c < COUNT_CLASSES; c++) {
                const int inText = static_cast<int>((counts >> (2 * c)) & 3);
                sum += inText == 3 ? pattern.counts[c] : std::min<int>(inText, pattern.counts[c]);
            }
        }
        common = std::min(common, sum);
    }
    return pattern.model(m, common, n);
}

int TeraWord::wildcard(const char* source, int no_glob) const {
    char buffer[STACK_TEXT];
    AceAttach scratch;
    const char* tokens = map_text(source, no_glob, buffer, &scratch);
    return wildcard_tokens(tokens, no_glob);
}
