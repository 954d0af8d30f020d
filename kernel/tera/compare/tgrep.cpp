// tgrep: bit-parallel approximate search in the lines of a file; and the edit
// alignment of a pattern with a text.
#include "tera/compare/tgrep.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/mem.h"
#include "ace/io/file.h"
#include "tera/compare/word.h"

namespace {

constexpr size_t KEPT_LINE = 512;

// Prints the occurrence: the line with the aligned match, then its markers.
void print_occurrence(FILE* out, const char* name, long line_number, long position, int count,
                      const std::string& full, const TeraWord& word) {
    // Only the tail of a longer line is aligned and shown; the search in tgrep itself runs over
    // the whole line.
    const std::string line = full.size() > KEPT_LINE ? full.substr(full.size() - KEPT_LINE) : full;
    char prefix[600];
    snprintf(prefix, sizeof prefix, "%s:%ld:%ld:%d:", name, line_number, position, count);
    LocalizeResult found;
    const char* seq = "";
    size_t from = 0, to = 0;
    // Without an alignment seq stays empty and from stays 0: the line is then printed as it is,
    // over a row of blanks.
    if (word.localize_result(line.c_str(), WordOption::EDIT_SEQ, &found) >= 0 && found.edit_seq) {
        seq = found.edit_seq;
        // Keeps the prefix within the line: a negative length counts as 0, one past the end as the
        // whole line.
        from = std::min(line.size(), static_cast<size_t>(std::max(0, found.delete_prefix)));
    }
    std::string shown = line.substr(0, from), marks;
    // Tabs are repeated in the marker row, so that both rows stay in step at any tab width.
    for (size_t i = 0; i < from; i++) marks += line[i] == '\t' ? '\t' : ' ';
    to = from;
    // A '+' uses up no text, so a blank is put into the shown line; the other markers use up one
    // character. The text "ab" with "=+=" is shown as "a b".
    for (const char* s = seq; *s; s++) {
        if (*s == '+') {
            shown += ' ';
        } else {
            const char c = to < line.size() ? line[to] : ' ';
            shown += (*s == '=' || *s == 'o' || *s == 'x') ? c : ' ';
            to++;
        }
        marks += *s;
    }
    // The markers may have run past the end of the line, and substr throws for a start beyond the
    // size.
    to = std::min(to, line.size());
    shown += line.substr(to);
    for (size_t i = to; i < line.size(); i++) marks += line[i] == '\t' ? '\t' : ' ';
    fprintf(out, "%s%s\n%s%s\n", prefix, shown.c_str(), prefix, marks.c_str());
}

// Reads one line without its line end; false at the end of the stream.
bool read_line(FILE* in, std::string* line) {
    line->clear();
    int c;
    while ((c = fgetc(in)) != EOF && c != '\n') *line += static_cast<char>(c);
    // A last line without a line end still counts as a line; an empty line inside the stream ends
    // with '\n' and so does not stop the reading.
    if (c == EOF && line->empty()) return false;
    if (!line->empty() && line->back() == '\r') line->pop_back();
    return true;
}

}  // namespace

// Keeps one column of the edit distance table as bit vectors: v marks the pattern positions where
// the distance grows by one from the position before, d those where it drops. Each character
// updates the column in a few word operations. The pattern is checked before the file is opened,
// so a bad pattern gives -1 even when the file is missing.
int tgrep(const char* pattern, const char* path, int minimum, int transpose, FILE* out, FILE* in) {
    if (!pattern || !*pattern) return -1;
    TeraWord word(pattern);
    const int length = word.token_length();
    if (length <= 0 || length > TERA_TGREP_MAX_PATTERN || word.is_long()) return -1;
    if (!out) out = stdout;
    FILE* stream = in;
    const char* name = path ? path : "(standard input)";
    if (path) {
        stream = AceFile::open(path, "rb");
        if (!stream) return 0;
    } else if (!stream) {
        stream = stdin;
    }
    const uint64_t low = (uint64_t(1) << length) - 1;
    // p and h are shifted left by one before they are tested, so the last pattern position lands
    // on bit length. A length of at most 63 keeps that bit inside the word.
    const uint64_t top = uint64_t(1) << length;
    const uint64_t* masks = word.get_masks();
    int good = 0;
    std::string line;
    for (long number = 1; read_line(stream, &line); number++) {
        // The state starts afresh for each line, so no occurrence spans two lines. All ones in v
        // mean that the distance to an empty text equals the number of pattern positions.
        uint64_t v = ~uint64_t(0), d = 0, previous = 0;
        int c = 0;
        bool started = false;
        // The line end is read as one more character (one the pattern does
        // not hold), so that a match that ends the line is seen as well.
        for (size_t k = 0; k <= line.size(); k++) {
            const uint64_t raw = k < line.size() ? masks[static_cast<unsigned char>(line[k])] & low : 0;
            uint64_t m = raw;
            // Also counts a position as matched when this character fits the position before it
            // and the last character fitted this one. For the pattern "ab" and the text "ba", the
            // 'a' also sets the bit of 'b', so the swap costs one difference.
            if (transpose) m |= (m << 1) & previous;
            // Keeps the plain mask, without the bits added for a swap, so that one swap cannot
            // feed the next.
            previous = raw;
            uint64_t h;
            bool occurrence = false;
            if (m != 0) {
                const uint64_t x = m & v;
                const uint64_t p = (v & ~((v + x) & ~m)) << 1;
                // The order counts: h needs the old v and d, v needs the new h but the old d, and
                // d is replaced last. The zero shifted into p and h lets a match begin anywhere in
                // the line.
                h = (~(p | m | v) | d) << 1;
                v = p | ~(m | d | h);
                d = (m | d) & h;
                // The top bit of p says that the distance of the whole pattern fell by one, that
                // of h that it rose. A pattern of three positions matched at the line start goes
                // 3, 2, 1, 0, which brings c to 3; the next character makes it rise, and that
                // reveals the occurrence.
                if (p & top) {
                    c++;
                    started = true;
                } else if (h & top) {
                    occurrence = true;
                } else {
                    c--;
                }
            } else {
                // The general step with m = 0: x and p become 0, so the distance cannot fall here.
                h = (~v | d) << 1;
                v = ~(h | d);
                d = d & h;
                if (h & top)
                    occurrence = true;
                else
                    c--;
            }
            if (occurrence) {
                if (c >= minimum && started) {
                    good++;
                    // The bit vectors keep no path, so print_occurrence has word align the line
                    // anew.
                    print_occurrence(out, name, number, static_cast<long>(k + 1), c, line, word);
                    c--;
                } else {
                    c--;
                }
            }
        }
    }
    // Only a stream opened here is closed; the caller's stream and stdin stay open.
    if (path) fclose(stream);
    fflush(out);
    return good;
}

// ---------------------------------------------------------------------------
// Edit alignment

namespace {

// One position: a set of characters, or any character.
struct Position {
    // Empty for "[]", a position that only an "any" position can match.
    std::string chars;
    bool any;
};

bool parse_positions(const char* s, std::vector<Position>* out) {
    for (; *s; s++) {
        if (*s == '?') {
            out->push_back({"", true});
        } else if (*s == '[') {
            const char* close = strchr(s + 1, ']');
            if (!close) return false;
            out->push_back({std::string(s + 1, static_cast<size_t>(close - s - 1)), false});
            // The loop's own step then moves past the bracket. Inside a class '?' and '[' are
            // plain characters, as is a ']' outside one.
            s = close;
        } else {
            out->push_back({std::string(1, *s), false});
        }
    }
    return true;
}

// Two classes match as soon as they share one mapped character. Since "any" is tested first, it
// also matches characters that the map sets to 0, which otherwise match nothing, not even
// themselves.
bool positions_match(const Position& a, const Position& b, const unsigned char* map) {
    if (a.any || b.any) return true;
    for (unsigned char x : a.chars) {
        const unsigned mx = map ? map[x] : x;
        if (mx == 0) continue;
        for (unsigned char y : b.chars) {
            const unsigned my = map ? map[y] : y;
            if (my != 0 && mx == my) return true;
        }
    }
    return false;
}

}  // namespace

// Fills at(j, i) with the fewest edits between the first j pattern and the first i text positions,
// then walks back from the end to recover the steps.
int tera_edit_align(const char* pattern, const char* text, const unsigned char* byte_map, int options,
                    char** alignment, int* start, int* end) {
    // Cleared before the first return, so the caller may free it after a refusal too.
    if (alignment) *alignment = nullptr;
    if (!pattern || !text) return -1;
    std::vector<Position> p, t;
    if (!parse_positions(pattern, &p) || !parse_positions(text, &t)) return -1;
    const int n = static_cast<int>(p.size()), m = static_cast<int>(t.size());
    const bool freeStart = options & TERA_ALIGN_FREE_START, freeEnd = options & TERA_ALIGN_FREE_END;
    const bool transpose = options & TERA_ALIGN_TRANSPOSE;
    const int w = m + 1;
    // The whole table is kept for the alignment: one that would not fit the
    // memory the process may still take is refused before it is asked for.
    if (!ace_fits_memory(int64_t(n + 1) * w, int64_t(sizeof(int))))
        return ace_check_failed(__FILE__, __LINE__, "the alignment table fits the memory", int64_t(n + 1) * w,
                                -1);
    std::vector<int> dist(static_cast<size_t>(n + 1) * w);
    // The row is widened before the multiplication, because the table may hold more entries than
    // an int can count.
    auto at = [&](int j, int i) -> int& { return dist[static_cast<size_t>(j) * w + i]; };
    auto same = [&](int j, int i) { return positions_match(p[j - 1], t[i - 1], byte_map); };
    // With a free start, text in front of the match costs nothing; pattern positions without text
    // cost 1 each in any case.
    for (int i = 0; i <= m; i++) at(0, i) = freeStart ? 0 : i;
    for (int j = 1; j <= n; j++) {
        at(j, 0) = j;
        for (int i = 1; i <= m; i++) {
            int best = at(j - 1, i - 1) + (same(j, i) ? 0 : 1);
            best = std::min({best, at(j - 1, i) + 1, at(j, i - 1) + 1});
            if (transpose && j >= 2 && i >= 2 && same(j - 1, i) && same(j, i - 1))
                best = std::min(best, at(j - 2, i - 2) + 1);
            at(j, i) = best;
        }
    }
    // Among equally good ends the earliest wins. "Haupt" in "Hauptstrasse" ends at 5, where the
    // distance is 0.
    int last = m;
    if (freeEnd)
        for (int i = 0; i <= m; i++)
            if (at(n, i) < at(n, last) || (at(n, i) == at(n, last) && i < last)) last = i;

    // The alignment, from the end back.
    std::string steps;
    int j = n, i = last;
    // With a free start the walk stops once the pattern is used up, and i is then the start of the
    // match. The order of the branches decides between paths of equal cost.
    while (j > 0 || (i > 0 && !freeStart)) {
        const int here = at(j, i);
        if (j > 0 && i > 0 && same(j, i) && here == at(j - 1, i - 1)) {
            steps += '=';
            j--, i--;
        } else if (j > 0 && i > 0 && !same(j, i) && here == at(j - 1, i - 1) + 1) {
            steps += 'o';
            j--, i--;
        } else if (transpose && j >= 2 && i >= 2 && same(j - 1, i) && same(j, i - 1) &&
                   here == at(j - 2, i - 2) + 1) {
            // Written backwards, because the steps are reversed at the end and must then read
            // "<>".
            steps += "><";
            j -= 2, i -= 2;
        } else if (j > 0 && here == at(j - 1, i) + 1) {
            steps += '+';
            j--;
        } else if (i > 0 && here == at(j, i - 1) + 1) {
            steps += 'x';
            i--;
        } else {
            // Each cell got its value from one of the moves above; this exit keeps the loop from
            // standing still if none fits.
            return -1;
        }
    }
    std::reverse(steps.begin(), steps.end());
    if (start) *start = i;
    if (end) *end = last;
    // If the allocation fails the pointer stays null, but the score is still returned.
    if (alignment) {
        *alignment = static_cast<char*>(malloc(steps.size() + 1));
        if (*alignment) memcpy(*alignment, steps.c_str(), steps.size() + 1);
    }
    // The distance never exceeds this base, so a score is at least 0 and -1 is left for refusals.
    // "abc" with "abxc" gives 4 - 1 = 3.
    const int base = freeStart || freeEnd || m < n ? n : m;
    return base - at(n, last);
}
