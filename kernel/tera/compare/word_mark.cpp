// TeraWord: localisation and the mark displays (Levenshtein, scan, count and
// LCS marks, subset marks, word matching, sequence displays). Each is a
// template over the position-set type, like the matchers: the comparison is
// run once more with its intermediate sets kept per text position, and a walk
// back over the kept sets writes the marks from the right.
#include <algorithm>
#include <cstring>

#include "tera/compare/word.h"
#include "tera/compare/word_impl.h"
#include "tera/text/map.h"

using namespace tera_word;

namespace {

constexpr int MARK_STACK_TEXT = 256;  // texts mapped into the stack buffer of a call

// An array of n elements of the arena (n may be 0).
template <class T>
T* take(AceAttach& arena, int n) {
    return static_cast<T*>(arena.malloc(int64_t(n) * int64_t(sizeof(T))));
}

// A string written from its end: put() adds a character to the left of the
// ones written so far. The room is allocated at once (capacity characters
// and the NUL) in the arena; a put beyond the room is dropped.
class BackWriter {
  public:
    BackWriter(AceAttach* arena, int capacity)
        : buffer(static_cast<char*>(arena->malloc(int64_t(capacity) + 1))), at(capacity) {
        buffer[capacity] = 0;
    }
    void put(char c) {
        if (at > 0) buffer[--at] = c;
    }
    void put(char c, int count) {
        for (int i = 0; i < count; i++) put(c);
    }
    char* text() { return buffer + at; }

  private:
    char* buffer;
    int at;  // first character written
};

char* empty_string(AceAttach* arena) {
    return arena ? arena->strdup("") : nullptr;
}

// The positions 0..m (the pattern positions and the end).
template <class W>
inline W up_to(int m) {
    return low_bits<W>(m + 1);
}

// The set of the highest position of w (empty for the empty set).
template <class W>
inline W highest_set(W w) {
    return single_bit<W>(highest_bit(w));
}

bool mark_refused_options(int options) {
    const bool ip = options & WordOption::INSERT_PREFIX, is = options & WordOption::INSERT_SUFFIX;
    const bool dp = options & WordOption::DELETE_PREFIX, ds = options & WordOption::DELETE_SUFFIX;
    return (ip && ds) || (is && dp);
}

// ---------------------------------------------------------------------------
// Localisation

// The numbers of the localisation and, when edit is given, the edit sequence
// in edit's arena.
struct Localized {
    int norm_quality, raw_value, insert_prefix, insert_suffix, delete_prefix, delete_suffix;
    char* edit;
};

template <class W>
void localize_impl(const W* masks, int m, const unsigned char* text, int options, AceAttach* editArena,
                   Localized* out) {
    const bool ip = options & WordOption::INSERT_PREFIX, is = options & WordOption::INSERT_SUFFIX;
    const bool dp = options & WordOption::DELETE_PREFIX, ds = options & WordOption::DELETE_SUFFIX;
    const bool noGlob = options & WordOption::NO_GLOB;
    const bool transpose = options & WordOption::TRANSPOSE;
    const bool matchLast = options & WordOption::MATCH_LAST;
    const bool longest = options & WordOption::LONGEST;
    const W low = low_bits<W>(m);
    const uint64_t carry = dp ? 0 : 1;

    // Per text position: its mask (M' under TRANSPOSE), its raw mask, Y (the
    // horizontal +1 steps of its column) and the VP word before it; vp[n]
    // is the final VP.
    const int total = count_positions(text, masks, noGlob);
    AceAttach scratch;
    W* eqs = take<W>(scratch, total);
    W* raws = take<W>(scratch, total);
    W* ys = take<W>(scratch, total);
    W* vps = take<W>(scratch, total + 1);

    W vp = ip ? W(0) : ~W(0), vn = 0, previous = 0, mask = 0;
    int score = 0, best = 0, end = 0, k = 0;
    const unsigned char* p = text;
    while (!(ds && best >= m) && next_position(p, masks, noGlob, mask)) {
        const W raw = mask & low;
        W eq = raw;
        if (transpose) {
            eq = transposed(raw, previous);
            previous = raw;
        }
        const W a = eq & vp;
        const W h = ((~vp - a) | a) & vp;  // horizontal -1 steps
        const W x = h << 1;
        const W y = ~(vp | eq | x) | vn;  // horizontal +1 steps
        eqs[k] = eq;
        raws[k] = raw;
        ys[k] = y;
        vps[k] = vp;
        const W z = (y << 1) | W(carry);
        const W newVn = (vn | eq) & z;
        vp = x | ~(z | eq | vn);
        vn = newVn;
        // The last row: the score is D[m][0] - D[m][k+1].
        if (test_bit(y, m - 1)) {
            score--;
        } else if (test_bit(h, m - 1)) {
            score++;
            if (score + (matchLast ? 1 : 0) > best) {
                best = score;
                end = k + 1;
            }
        } else if (longest && end == k) {
            end = k + 1;
        }
        k++;
    }
    vps[k] = vp;
    const int n = k;
    // Without rows the top row is the last one: it rises by the carry.
    if (m == 0) score = -static_cast<int>(carry) * n;

    int cnt = 0, row = m - 1;
    out->insert_suffix = m;
    if (is) {
        const W u = pair_cancel(vp & low, vn & low);
        cnt = bit_count(u);
        out->insert_suffix = highest_bit(u);
        row = out->insert_suffix;
    }

    int value, scale;
    if (is && ds) {
        value = std::max(cnt, best);
        scale = std::min(n, m);
    } else if (ds) {
        value = best;
        scale = m;
    } else if (is) {
        value = cnt;
        scale = n;
    } else if (ip && dp) {
        value = score + std::min(n, m);
        scale = std::min(n, m);
    } else if (dp) {
        value = score;
        scale = m;
    } else if (ip) {
        value = score + n;
        scale = n;
    } else {
        value = std::max(m, n) + score - m;
        scale = std::max(m, n);
    }
    out->raw_value = value;
    out->norm_quality = scale > 0 ? value * 255 / scale : 0;
    out->delete_suffix = ds ? end : n;

    // The backtrace from the end of the alignment, written from the right.
    BackWriter edit(editArena ? editArena : &scratch, n + m + 1);
    int position = out->delete_suffix - 1;
    while (position > 0 && test_bit(ys[position], row)) {
        edit.put('x');
        position--;
    }
    bool swapped = false;  // a "<" was written: the next replacement is its ">"
    for (;;) {
        if (row < 0) {
            if (dp || position < 0) break;
            edit.put('x');  // a leading text token without partner
            position--;
            continue;
        }
        if (position < 0) {
            if (ip) break;
            edit.put('+');  // a leading pattern token without partner
            row--;
            continue;
        }
        if (test_bit(ys[position], row)) {
            edit.put('x');
            position--;
            continue;
        }
        if (test_bit(vps[position + 1], row) && !(longest && row == 0)) {
            edit.put('+');
            row--;
            continue;
        }
        if (test_bit(eqs[position], row)) {
            const bool onlySwap = transpose && !test_bit(raws[position], row);
            edit.put(onlySwap ? '<' : '=');
            swapped = onlySwap;
        } else {
            edit.put(swapped ? '>' : 'o');
            swapped = false;
        }
        row--;
        position--;
    }
    out->delete_prefix = dp ? position + 1 : 0;
    out->insert_prefix = ip && row >= 0 ? row : 0;
    out->edit = editArena ? edit.text() : nullptr;
}

// ---------------------------------------------------------------------------
// Count and LCS marks

template <class W>
char* count_mark_impl(const W* masks, int m, const unsigned char* p, int options, AceAttach* arena) {
    const bool noGlob = options & WordOption::NO_GLOB;
    const bool transpose = options & WordOption::TRANSPOSE;
    const W low = low_bits<W>(m);
    char* marks = static_cast<char*>(arena->malloc(SET_BITS<W> + 1));
    W previous = 0, mask = 0;
    int j = 0;
    for (; j < SET_BITS<W> && next_position(p, masks, noGlob, mask); j++) {
        const W eq = mask & low;
        if (test_bit(eq, j)) {
            marks[j] = '=';
        } else if (transpose && test_bit(eq, j - 1) && test_bit(previous, j)) {
            marks[j - 1] = '>';
            marks[j] = '<';
        } else {
            marks[j] = 'o';
        }
        previous = eq;
    }
    marks[j] = 0;
    return marks;
}

template <class W>
char* lcs_mark_impl(const W* masks, int m, const unsigned char* text, AceAttach* arena) {
    const W low = low_bits<W>(m);
    const int n = count_positions(text, masks, false);
    AceAttach scratch;
    W* kept = take<W>(scratch, n);  // the LCS vector after every position
    W v = 0, mask;
    const unsigned char* p = text;
    for (int j = 0; next_position(p, masks, false, mask); j++) {
        const W eq = mask & low;
        if (eq) v = (v - (eq & ~v)) & (v | eq);
        kept[j] = v;
    }

    BackWriter out(arena, n + m);
    // Pairs the rows and positions passed over: "o" for as many pairs as the
    // smaller count, the excess as "x" (text) or "+" (pattern) to their left.
    auto passed = [&](int rows, int positions) {
        out.put('o', std::min(rows, positions));
        if (positions > rows) out.put('x', positions - rows);
        if (rows > positions) out.put('+', rows - positions);
    };
    int row = m - 1, j = n - 1;
    while (j >= 0) {
        int r = row;
        while (r >= 0 && !test_bit(kept[j], r)) r--;
        if (r < 0) {
            passed(row + 1, j + 1);
            row = -1;
            break;
        }
        int start = j;
        while (start > 0 && test_bit(kept[start - 1], r)) start--;
        passed(row - r, j - start);
        out.put('=');
        row = r - 1;
        j = start - 1;
    }
    out.put('+', row + 1);
    return out.text();
}

// ---------------------------------------------------------------------------
// Subset marks and word matching

// A greedy walk with the active set before every counted position, its raw
// mask and whether it matched.
template <class W>
struct GreedyWalk {
    int n;          // counted positions
    W* active;      // active[k]: before position k; active[n]: the final set
    W* raw;         // raw[k]: the mask of position k
    bool* matched;  // matched[k]: position k matched
};

// The subset walk: separators and stars are skipped (their masks still feed
// TRANSPOSE as the previous mask).
template <class W>
void subset_walk(const W* masks, int m, const unsigned char* text, int options, AceAttach& scratch,
                 GreedyWalk<W>& walk) {
    const bool noGlob = options & WordOption::NO_GLOB;
    const bool transpose = options & WordOption::TRANSPOSE;
    const W low = low_bits<W>(m);
    const int total = count_positions(text, masks, noGlob);
    walk.active = take<W>(scratch, total + 1);
    walk.raw = take<W>(scratch, total);
    walk.matched = take<bool>(scratch, total);
    W active = ~W(0), previous = 0, mask = 0;
    int k = 0;
    const unsigned char* p = text;
    while (unsigned t = next_position(p, masks, noGlob, mask)) {
        const W eq = mask & low;
        if (t == TERA_TOKEN_SEPARATOR || t == TERA_TOKEN_STAR) {
            previous = eq;
            continue;
        }
        const W g = transpose ? transposed(eq, previous) : eq;
        previous = eq;
        walk.active[k] = active;
        walk.raw[k] = eq;
        const W hit = active & g;
        walk.matched[k] = bool(hit);
        active = hit ? hit << 1 : active | ((active | g) << 1);
        k++;
    }
    walk.active[k] = active;
    walk.n = k;
}

// What the mark walk does at a position that the subset marks leave without
// a mark; word matching writes word breaks there.
template <class W>
struct WordBreaks {
    bool on;   // word matching
    W starts;  // masks[0xFD]
};

// The walk back over a greedy walk (subset marks; with breaks.on the word
// matching marks). Writes from the right into out; collected gets the
// matched pattern positions. False when the walk could not be continued ("Y"
// written).
template <class W>
bool mark_walk(const GreedyWalk<W>& walk, int m, bool transpose, const WordBreaks<W>& breaks, BackWriter& out,
               W& collected) {
    const W all = up_to<W>(m);
    const W finalSet = walk.active[walk.n];
    if (!test_bit(finalSet, m)) {
        if (breaks.on)
            out.put(finalSet & breaks.starts ? '|' : '/');
        else
            out.put('/');
    }
    W g = highest_set(finalSet & all);
    W c = g;
    bool swapped = false;
    const W starts = breaks.starts, beforeStarts = breaks.starts >> 1;
    for (int k = walk.n - 1; k >= 0; k--) {
        const W a = walk.active[k];
        const W r = walk.raw[k] << 1;
        if (walk.matched[k]) {
            if ((a << 1) & g && r & g) {
                out.put('=');
                g = g >> 1;
                c |= g;
            } else if (transpose && (a << 1) & g && k > 0 && g & ((walk.raw[k - 1] & r) << 1)) {
                out.put('<');
                swapped = true;
                g = g >> 1;
                c |= g;
            } else if (!breaks.on) {
                c |= g;
            } else {
                // A match across a word break.
                const W u = a & walk.raw[k];
                if (!u) {
                    out.put('Y');
                    collected = c;
                    return false;
                }
                const W below = g ? g - W(1) : W(0);
                bool d = !g || (starts & below) >= (u & below);
                W next = highest_set(u & (g | below));
                if (!next) {
                    next = single_bit<W>(lowest_bit(u));
                    d = true;
                }
                if (!(g & starts)) out.put('*');
                if (d) {
                    out.put('|');
                    if (!(u & beforeStarts)) out.put('*');
                }
                out.put('=');
                g = next;
                c |= g;
            }
            continue;
        }
        if (!(r & g) && (a << 1) & g) {
            out.put(swapped ? '>' : 'o');
            g = g >> 1;
            if (swapped) c |= g;
        } else if (a & g) {
            out.put('x');
        } else if (r & g) {
            // A block jump to the matched position.
            c |= g >> 1;
            if ((a << 2) & g) {
                out.put('=');
                out.put('+');
                g = g >> 2;
            } else {
                const W v = highest_set(a & all);
                if (!v) {
                    out.put('Y');
                    collected = c;
                    return false;
                }
                out.put('=');
                out.put(g < v ? '\\' : '/');
                g = v;
            }
        } else if (breaks.on) {
            // A word break: the walk goes on at the highest active row below.
            const W below = g ? g - W(1) : W(0);
            const bool d = !g || (starts & below) >= (a & below);
            const W next = a & below ? highest_set(a & (g | below) & all) : highest_set(a & all);
            if (!next) {
                out.put('Y');
                collected = c;
                return false;
            }
            if (!(g & starts)) out.put('*');
            if (d) out.put('|');
            out.put(a & starts ? 'x' : 'o');
            if (!(a & beforeStarts)) out.put('*');
            g = next;
        }
        swapped = false;
    }
    if (breaks.on && g != W(1)) out.put('|');
    collected = c;
    return true;
}

// The APPEND_MATCH list in front of the marks: one "=" or "o" per pattern
// position and ",".
template <class W>
void put_positions(BackWriter& out, int m, W collected) {
    out.put(',');
    for (int i = m - 1; i >= 0; i--) out.put(test_bit(collected, i) ? '=' : 'o');
}

template <class W>
char* subset_mark_impl(const W* masks, int m, const unsigned char* text, int options, AceAttach* arena) {
    AceAttach scratch;
    GreedyWalk<W> walk;
    subset_walk(masks, m, text, options, scratch, walk);
    BackWriter out(arena, 2 * walk.n + m + 2);
    W collected = 0;
    const WordBreaks<W> none{false, W(0)};
    if (mark_walk(walk, m, options & WordOption::TRANSPOSE, none, out, collected) &&
        (options & WordOption::APPEND_MATCH))
        put_positions(out, m, collected);
    return out.text();
}

// A word of the text is good when nearly all of its positions matched.
inline bool good_word(int positions, int matches) {
    if (positions > 2) return matches >= positions - 1 || (positions > 8 && matches >= positions - 2);
    return matches == positions;
}

template <class W>
int word_match_impl(const W* masks, int m, const unsigned char* text, int* from, int* to, int options,
                    char** marks, AceAttach* arena) {
    const bool noGlob = options & WordOption::NO_GLOB;
    const bool transpose = options & WordOption::TRANSPOSE;
    const W low = low_bits<W>(m);
    const W starts = masks[TERA_TOKEN_SEPARATOR];
    *from = *to = 0;
    if (m == 0 || !*text) {
        if (marks) *marks = empty_string(arena);
        return 0;
    }

    // The subword walk, keeping its sets, and the words of the text as they
    // end: a good word takes the bad words pending before it into the sums.
    AceAttach scratch;
    GreedyWalk<W> walk;
    const int total = count_positions(text, masks, noGlob);
    walk.active = take<W>(scratch, total + 1);
    walk.raw = take<W>(scratch, total);
    walk.matched = take<bool>(scratch, total);
    W active = starts, previous = 0, mask = 0;
    int k = 0, allMatches = 0;
    int wordPositions = 0, wordMatches = 0;  // the current word
    int sumPositions = 0, sumMatches = 0;    // the good part (T, H)
    int pendingPositions = 0, pendingMatches = 0;
    bool seenGood = false;
    auto word_end = [&](int offset) {
        const bool good = good_word(wordPositions, wordMatches);
        if (good) {
            sumPositions += pendingPositions + wordPositions;
            sumMatches += pendingMatches + wordMatches;
            pendingPositions = pendingMatches = 0;
            *to = offset;
            seenGood = true;
        } else if (!seenGood) {
            *from = offset;
        } else {
            pendingPositions += wordPositions;
            pendingMatches += wordMatches;
        }
        wordPositions = wordMatches = 0;
    };
    const unsigned char* p = text;
    while (unsigned t = next_position(p, masks, noGlob, mask)) {
        if (t == TERA_TOKEN_SEPARATOR) {
            subword_after_separator(active, starts);
            word_end(static_cast<int>(p - 1 - text));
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
        walk.active[k] = active;
        walk.raw[k] = eq;
        const W hit = active & g;
        walk.matched[k] = bool(hit);
        if (hit) {
            allMatches++;
            wordMatches++;
            active = hit << 1;
        } else {
            active |= (active | g) << 1;
        }
        k++;
        wordPositions++;
    }
    walk.active[k] = active;
    walk.n = k;
    const bool inside = !(active & starts);  // the text ended inside a pattern word
    if (inside) wordMatches--;
    word_end(static_cast<int>(std::strlen(reinterpret_cast<const char*>(text))) - 1);

    int value = sumPositions > 0 ? sumMatches * 255 / sumPositions : 0;
    if (value == 0) value = k > 0 ? (allMatches - (inside ? 1 : 0)) * 255 / k : 0;

    if (marks) {
        BackWriter out(arena, 4 * k + m + 3);
        W collected = 0;
        const WordBreaks<W> breaks{true, starts};
        if (!mark_walk(walk, m, transpose, breaks, out, collected)) {
            *marks = out.text();
            return -1;
        }
        if (options & WordOption::APPEND_MATCH) put_positions(out, m, collected);
        *marks = out.text();
    }
    return value;
}

// ---------------------------------------------------------------------------
// Sequence displays

// One step of the alignment path: kind "=", "<", "o", ">" (a cell on the
// path), "+" (a pattern row crossed at a column boundary), "x" (a text token
// passed at a row boundary).
struct PathStep {
    char kind;
    int position;  // text position (cells, "x"), or column boundary 0..n ("+")
    int row;       // pattern row (cells, "+"), or row boundary 0..m ("x")
};

template <class W>
int sequence_impl(const W* masks, int m, const unsigned char* text, TeraModelFunc model, int options,
                  char** display, AceAttach* arena, const TeraMap* map) {
    const bool noGlob = options & WordOption::NO_GLOB;
    const bool transpose = options & WordOption::TRANSPOSE;
    const bool ip = options & WordOption::INSERT_PREFIX, is = options & WordOption::INSERT_SUFFIX;
    const W low = low_bits<W>(m);
    const int n = count_positions(text, masks, noGlob);
    if (m == 0 || n == 0) {
        if (display) *display = empty_string(arena);
        return 0;
    }

    // The recurrence with carry 1, keeping per position the VP word before it,
    // its mask M' and its raw mask, and its first token for the tableau.
    AceAttach scratch;
    W* vps = take<W>(scratch, n + 1);
    W* eqs = take<W>(scratch, n);
    W* raws = take<W>(scratch, n);
    unsigned char* firstTokens = take<unsigned char>(scratch, n);
    W vp = ip ? W(0) : ~W(0), vn = 0, previous = 0, mask = 0;
    const unsigned char* p = text;
    for (int j = 0; j < n; j++) {
        const unsigned char* at = p;
        const unsigned token = next_position(p, masks, noGlob, mask);
        firstTokens[j] = static_cast<unsigned char>(
            token == TERA_TOKEN_ALT_OPEN ? at[1] : token);  // a group: its first member
        const W raw = mask & low;
        W eq = raw;
        if (transpose) {
            eq = transposed(raw, previous);
            previous = raw;
        }
        vps[j] = vp;
        eqs[j] = eq;
        raws[j] = raw;
        W hp, hn;
        leven_step(eq, vp, vn, ~W(0), W(1), &hp, &hn);
    }
    vps[n] = vp;

    // The match value and the row the path starts in.
    int value, row = m - 1;
    if (is) {
        W a = vp & low, b = vn & low, v;
        for (;;) {
            v = b & (b - a);
            a = a & ((a - b) | W(1));
            if (v == b || !a) break;
            b = v;
        }
        value = bit_count(v);
        row = highest_bit(v);
    } else {
        value = bit_count(vn & low) - bit_count(vp & low) + (!ip && n < m ? m - n : 0);
    }
    const int result = model && value ? model(m, value, n) : value;
    if (!display) return result;

    // The path from the end, in the order found.
    PathStep* steps = take<PathStep>(scratch, n + m + 1);
    int count = 0;
    for (int r = m - 1; r > row; r--) steps[count++] = {'+', n, r};
    bool swapped = false;
    for (int j = n - 1; j >= 0; j--) {
        while (row >= 0 && test_bit(vps[j + 1], row)) {
            steps[count++] = {'+', j + 1, row};
            row--;
        }
        if (row >= 0 && test_bit(eqs[j], row)) {
            const bool onlySwap = transpose && !test_bit(raws[j], row);
            steps[count++] = {onlySwap ? '<' : '=', j, row};
            swapped = onlySwap;
            row--;
        } else if (row >= 0 && test_bit(vps[j], row)) {
            steps[count++] = {swapped ? '>' : 'o', j, row};
            swapped = false;
            row--;
        } else {
            steps[count++] = {'x', j, row + 1};
        }
    }
    for (; row >= 0; row--) steps[count++] = {'+', 0, row};

    const bool tableau = options & WordOption::TABLEAU;
    const bool shortTab = options & WordOption::SHORTTAB;
    if (!tableau && !shortTab) {
        BackWriter out(arena, count);
        for (int i = 0; i < count; i++) out.put(steps[i].kind);
        *display = out.text();
        return result;
    }

    // The cells: per text position and pattern row its match character, the
    // path's cells overriding them.
    const char blank = tableau ? ' ' : '.';
    char* cells = take<char>(scratch, n * m);
    for (int j = 0; j < n; j++)
        for (int r = 0; r < m; r++)
            cells[j * m + r] = test_bit(eqs[j], r) ? (test_bit(raws[j], r) ? 'x' : 'v') : blank;
    for (int i = 0; i < count; i++) {
        const PathStep& s = steps[i];
        if (s.kind == '=') cells[s.position * m + s.row] = 'X';
        if (s.kind == '<') cells[s.position * m + s.row] = 'V';
        if (s.kind == 'o' || s.kind == '>') cells[s.position * m + s.row] = '\\';
    }

    if (shortTab) {
        char* lines = static_cast<char*>(arena->malloc(int64_t(n) * (m + 1) + 1));
        char* q = lines;
        for (int j = 0; j < n; j++) {
            std::memcpy(q, cells + j * m, size_t(m));
            q += m;
            *q++ = '\n';
        }
        *q = 0;
        *display = lines;
        return result;
    }

    // The tableau: a separator line, then per text position a cell line and a
    // separator line, each 2m + 5 characters and a line feed.
    const int width = 2 * m + 5;
    char* grid = static_cast<char*>(arena->malloc(int64_t(2 * n + 1) * (width + 1) + 1));
    auto line = [&](int index) { return grid + int64_t(index) * (width + 1); };
    for (int l = 0; l <= n; l++) {
        char* s = line(2 * l);
        std::memcpy(s, "    '", 5);
        for (int r = 0; r < m; r++) {
            s[5 + 2 * r] = ' ';
            s[6 + 2 * r] = '\'';
        }
        s[width] = '\n';
    }
    for (int j = 0; j < n; j++) {
        char* s = line(2 * j + 1);
        std::memcpy(s, "____", 4);
        for (int r = 0; r < m; r++) {
            s[4 + 2 * r] = ' ';
            s[5 + 2 * r] = cells[j * m + r];
        }
        s[4 + 2 * m] = ' ';
        s[width] = '\n';
    }
    for (int i = 0; i < count; i++) {
        const PathStep& s = steps[i];
        if (s.kind == '+') line(2 * s.position)[5 + 2 * s.row] = '-';
        if (s.kind == 'x') line(2 * s.position + 1)[4 + 2 * s.row] = '|';
    }
    grid[int64_t(2 * n + 1) * (width + 1)] = 0;
    // The placeholders become the characters of the text's tokens.
    const TeraMap* coder = map ? map : TeraMap::get_identity();
    for (int j = 0; j < n; j++) {
        char character[TERA_MAP_TOKEN_TEXT];
        const int length = coder->encode_token(firstTokens[j], character);
        std::memcpy(line(2 * j + 1), character, size_t(std::min(length, 4)));
    }
    *display = grid;
    return result;
}

}  // namespace

// ---------------------------------------------------------------------------
// The operations

int TeraWord::localize_result(const char* source, int options, LocalizeResult* result) const {
    if (!source || !result || length < 0 || mark_refused_options(options)) return -1;
    if (long_masks && length == 0) return -1;
    const char* tokens =
        map ? map->map_string(source, options & WordOption::NO_GLOB, &result->arena) : source;
    return localize_tokens(tokens, source, options, result);
}

int TeraWord::localize_tokens(const char* tokens, const char* source, int options,
                              LocalizeResult* result) const {
    if (!tokens || length < 0 || mark_refused_options(options)) return -1;
    if (long_masks && length == 0) return -1;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(tokens);
    AceAttach* editArena = (options & WordOption::EDIT_SEQ) ? &result->arena : nullptr;
    Localized found;
    if (long_masks)
        localize_impl<Word128>(long_masks->masks, length, p, options, editArena, &found);
    else
        localize_impl<uint64_t>(masks, length, p, options, editArena, &found);
    result->norm_quality = found.norm_quality;
    result->raw_value = found.raw_value;
    result->insert_prefix = found.insert_prefix;
    result->insert_suffix = found.insert_suffix;
    result->delete_prefix = found.delete_prefix;
    result->delete_suffix = found.delete_suffix;
    result->reason_flags = 0;
    result->edit_seq = found.edit;
    if ((options & WordOption::DECOMPOSE) && source)
        localize_text(source, found.delete_prefix, found.delete_suffix, options, &result->arena,
                      &result->input_prefix, &result->input_match, &result->input_suffix);
    return 0;
}

int TeraWord::localize_text(const char* source, int from, int to, int options, AceAttach* arena,
                            char** prefix, char** match, char** suffix) const {
    if (!source || !arena) return -1;
    const bool include = options & WordOption::INCL_UNMAP;
    if (map) return map->localize(source, from, to, arena, include, prefix, match, suffix);
    // A token string: cut after `from` and after `to` positions; the codes
    // that reading without glob codes skips are the unmapped characters.
    const bool noGlob = options & WordOption::NO_GLOB;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(source);
    const unsigned char* p = s;
    uint64_t mask;
    auto skip = [&]() {
        if (noGlob)
            while (*p >= TERA_TOKEN_ANY) p++;
    };
    int read = 0;
    while (read < from && next_position(p, masks, noGlob, mask)) read++;
    if (!include) skip();
    const unsigned char* c1 = p;
    while (read < to && next_position(p, masks, noGlob, mask)) read++;
    if (include) skip();
    const unsigned char* c2 = p;
    if (prefix) *prefix = arena->strdup(source, c1 - s);
    if (match) *match = arena->strdup(reinterpret_cast<const char*>(c1), c2 - c1);
    if (suffix) *suffix = arena->strdup(reinterpret_cast<const char*>(c2));
    return 0;
}

char* TeraWord::leven_mark(const char* source, int options, AceAttach* arena) const {
    if (!arena) return nullptr;
    LocalizeResult found;
    if (localize_result(source, (options | WordOption::EDIT_SEQ) & ~WordOption::DECOMPOSE, &found) < 0 ||
        !found.edit_seq)
        return empty_string(arena);
    return arena->strdup(found.edit_seq);
}

template <class Mark>
char* TeraWord::mark_tokens(const char* source, int no_glob, AceAttach* arena, Mark&& mark) const {
    if (!arena) return nullptr;
    char buffer[MARK_STACK_TEXT];
    AceAttach scratch;
    const char* tokens = map_text(source, no_glob, buffer, &scratch);
    if (!tokens || length < 0) return empty_string(arena);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(tokens);
    if (long_masks) return mark(static_cast<const Word128*>(long_masks->masks), p);
    return mark(static_cast<const uint64_t*>(masks), p);
}

char* TeraWord::scan_mark(const char* source, int options, AceAttach* arena) const {
    if (arena && mark_refused_options(options)) return empty_string(arena);
    const bool noGlob = options & WordOption::NO_GLOB;
    return mark_tokens(source, noGlob, arena, [&](const auto* wordMasks, const unsigned char* text) {
        ScanWindow window;
        scan_run(wordMasks, length, text, options, true, &window);
        // The window's positions (separators not counted, and left out).
        AceAttach scratch;
        char* cut =
            static_cast<char*>(scratch.malloc(int64_t(std::strlen(reinterpret_cast<const char*>(text))) + 1));
        int k = 0, t = 0;
        uint64_t mask;
        for (const unsigned char* p = text;;) {
            const unsigned char* before = p;
            const unsigned token = next_position(p, masks, noGlob, mask);
            if (!token) break;
            if (token == TERA_TOKEN_SEPARATOR) continue;
            if (t >= window.start && t < window.end)
                for (const unsigned char* q = before; q < p; q++)
                    if (!noGlob || *q < TERA_TOKEN_ANY) cut[k++] = static_cast<char>(*q);
            t++;
        }
        cut[k] = 0;
        LocalizeResult found;
        if (localize_tokens(cut, nullptr, (options | WordOption::EDIT_SEQ) & ~WordOption::DECOMPOSE, &found) <
                0 ||
            !found.edit_seq)
            return empty_string(arena);
        return arena->strdup(found.edit_seq);
    });
}

char* TeraWord::count_mark(const char* source, int options, AceAttach* arena) const {
    if (arena && long_masks && length == 0) return empty_string(arena);
    return mark_tokens(source, options & WordOption::NO_GLOB, arena,
                       [&](const auto* wordMasks, const unsigned char* p) {
                           return count_mark_impl(wordMasks, length, p, options, arena);
                       });
}

char* TeraWord::lcs_mark(const char* source, AceAttach* arena) const {
    if (arena && long_masks && length == 0) return empty_string(arena);
    return mark_tokens(source, 0, arena, [&](const auto* wordMasks, const unsigned char* p) {
        return lcs_mark_impl(wordMasks, length, p, arena);
    });
}

char* TeraWord::subset_mark(const char* source, int options, AceAttach* arena) const {
    return mark_tokens(source, options & WordOption::NO_GLOB, arena,
                       [&](const auto* wordMasks, const unsigned char* p) {
                           return subset_mark_impl(wordMasks, length, p, options, arena);
                       });
}

int TeraWord::word_match(const char* source, int* from, int* to, int options, char** marks,
                         AceAttach* arena) const {
    if (!source || !from || !to || length < 0 || (marks && !arena)) return -1;
    if (long_masks && length == 0) return -1;
    char buffer[MARK_STACK_TEXT];
    AceAttach scratch;
    const char* tokens = map_text(source, options & WordOption::NO_GLOB, buffer, &scratch);
    if (!tokens) return -1;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(tokens);
    if (long_masks)
        return word_match_impl<Word128>(long_masks->masks, length, p, from, to, options, marks, arena);
    return word_match_impl<uint64_t>(masks, length, p, from, to, options, marks, arena);
}

char* TeraWord::subword_mark(const char* source, int options, AceAttach* arena) const {
    if (!arena) return nullptr;
    int from, to;
    char* marks = nullptr;
    if (word_match(source, &from, &to, options, &marks, arena) < 0 || !marks) return empty_string(arena);
    return marks;
}

int TeraWord::sequence(const char* source, TeraModelFunc model, int options, char** display,
                       AceAttach* arena) const {
    if (!source || length < 0 || (display && !arena)) return -1;
    char buffer[MARK_STACK_TEXT];
    AceAttach scratch;
    const char* tokens = map_text(source, options & WordOption::NO_GLOB, buffer, &scratch);
    if (!tokens) return -1;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(tokens);
    if (long_masks)
        return sequence_impl<Word128>(long_masks->masks, length, p, model, options, display, arena, map);
    return sequence_impl<uint64_t>(masks, length, p, model, options, display, arena, map);
}
