// TeraWords: building the shared blocks, the word-by-word kernels (Levenshtein
// family, LCS, positional count), the phrase comparison and the minimum-cost
// assignment.
#include "tera/compare/words.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/string_list.h"
#include "ace/core/tracer.h"
#include "tera/compare/bit_tables.h"
#include "tera/compare/word.h"
#include "tera/compare/word_impl.h"
#include "tera/text/map.h"

namespace {

// Longest text mapped into the stack buffer of a call; longer texts go to the
// call's scratch arena.
constexpr int STACK_TEXT = 256;

// The bits of the positions start .. start + length - 1 (length up to 64).
inline uint64_t span(int start, int length) {
    if (length <= 0) return 0;
    const uint64_t low = length >= 64 ? ~uint64_t(0) : (uint64_t(1) << length) - 1;
    return low << start;
}

// The match value of TeraWord::leven for one word of m positions against n
// text positions at distance e, for the option combinations without
// DELETE_SUFFIX.
inline int match_value(bool insertPrefix, bool insertSuffix, bool deletePrefix, int m, int n, int e) {
    if (insertPrefix || insertSuffix) return insertPrefix && deletePrefix ? std::min(m, n) - e : n - e;
    if (deletePrefix) return m - e;
    return std::max(m, n) - e;
}

// Removes the special codes 0xFA..0xFF from a token string in place.
void drop_special(char* tokens) {
    char* out = tokens;
    for (const char* q = tokens; *q; q++)
        if (static_cast<unsigned char>(*q) < TERA_TOKEN_ANY) *out++ = *q;
    *out = 0;
}

// Folds one word's value into a result (INT_MIN: none yet), keeping the
// largest or the smallest.
inline void fold(int value, bool largest, int* best) {
    if (*best == INT_MIN || (largest ? value > *best : value < *best)) *best = value;
}

// Runs text through the Levenshtein columns of a block: f keeps the words'
// positions (the gaps stay clear) and firsts carries the top row's rise into
// the words' first positions. vp and vn hold the first column and end as the
// last; column(hp, hn) sees the horizontal steps of every column. Returns
// the text's length.
template <class Column>
int leven_columns(const uint64_t* masks, const unsigned char* text, uint64_t f, uint64_t firsts,
                  bool transpose, uint64_t& vp, uint64_t& vn, Column&& column) {
    uint64_t previous = 0;
    int n = 0;
    for (const unsigned char* p = text; *p; p++, n++) {
        uint64_t eq = masks[*p] & f;
        if (transpose) {
            const uint64_t t = tera_word::transposed(eq, previous);
            previous = eq;
            eq = t;
        }
        uint64_t hp, hn;
        tera_word::leven_step(eq, vp, vn, f, firsts, &hp, &hn);
        column(hp, hn);
    }
    return n;
}

// The Levenshtein value of every word of a block against n text positions:
// value(w, m) for a word of m > 0 positions; a word of none has 0 with a
// model, else n. Each is stored at values[w * stride] when values is given;
// returns the largest with a model, else the smallest.
template <class Value>
int fold_leven(const TeraTokenWords& block, TeraModelFunc model, int n, int* values, int stride,
               Value&& value) {
    int best = INT_MIN;
    for (int w = 0; w < block.count; w++) {
        const int m = block.length[w];
        const int v = m == 0 ? (model ? 0 : n) : value(w, m);
        if (values) values[w * stride] = v;
        fold(v, model != nullptr, &best);
    }
    return best;
}

}  // namespace

// ---------------------------------------------------------------------------
// Building

int TeraTokenWords::build(const char* const* words, int n) {
    std::memset(masks, 0, sizeof masks);
    next = nullptr;
    ends = 0;
    lengths = 0;
    count = 0;
    int p = 0;
    for (int w = 0; w < n && count < MAX_BLOCK_WORDS; w++) {
        const unsigned char* s = reinterpret_cast<const unsigned char*>(words[w] ? words[w] : "");
        // Positions of the word: every token one, a closed group one, a star
        // none; an unclosed group ends the word.
        int need = 0;
        for (const unsigned char* q = s; *q;) {
            if (*q == TERA_TOKEN_ALT_OPEN) {
                const unsigned char* r = q + 1;
                while (*r && *r != TERA_TOKEN_ALT_CLOSE) r++;
                if (!*r) break;
                q = r + 1;
                need++;
            } else {
                if (*q != TERA_TOKEN_STAR) need++;
                q++;
            }
        }
        // The word and its gap must fit below position 64; only a first word
        // may be cut (to 64 positions, without gap).
        if (p + need >= 64 && count > 0) break;
        const int begin = p;
        p = tera_word::set_position_masks(s, masks, p, 64, true);
        const int size = p - begin;
        start[count] = static_cast<uint8_t>(begin);
        length[count] = static_cast<uint8_t>(size);
        lengths += static_cast<uint64_t>(size) << begin;
        count++;
        if (p >= 64) break;  // a word of 64 positions fills the block alone
        ends |= uint64_t(1) << p;
        p++;
        if (p >= 64) break;
    }
    return count;
}

// ---------------------------------------------------------------------------
// Word-by-word Levenshtein

int TeraTokenWords::leven(const unsigned char* text, TeraModelFunc model, int options, int* values,
                          int stride) const {
    if (count <= 0) return -1;
    const bool insertPrefix = options & WordOption::INSERT_PREFIX;
    const bool insertSuffix = options & WordOption::INSERT_SUFFIX;
    const bool deletePrefix = options & WordOption::DELETE_PREFIX;
    const bool deleteSuffix = options & WordOption::DELETE_SUFFIX;
    if ((insertPrefix && deleteSuffix) || (insertSuffix && deletePrefix)) return -1;
    if (deleteSuffix) return factor(text, model, options, values, stride);
    const bool transpose = options & WordOption::TRANSPOSE;

    // F: every position but the gaps. A word's first position receives the
    // carry of the top row (1 per column unless DELETE_PREFIX), never a bit
    // of the word below it.
    const uint64_t f = ~ends;
    uint64_t vp = insertPrefix ? 0 : f, vn = 0;
    const int n =
        leven_columns(masks, text, f, carry_mask(deletePrefix), transpose, vp, vn, [](uint64_t, uint64_t) {});
    return fold_leven(*this, model, n, values, stride, [&](int w, int m) {
        const uint64_t bits = span(start[w], m);
        const uint64_t wp = (vp & bits) >> start[w];
        const uint64_t wn = (vn & bits) >> start[w];
        int distance;
        if (insertSuffix)
            distance = n - tera_bit_count(tera_word::pair_cancel(wp, wn));
        else
            distance = (deletePrefix ? 0 : n) + tera_bit_count(wp) - tera_bit_count(wn);
        return model ? model(m, match_value(insertPrefix, insertSuffix, deletePrefix, m, n, distance), n)
                     : distance;
    });
}

uint64_t TeraTokenWords::carry_mask(bool deletePrefix) const {
    if (deletePrefix) return 0;
    return ((ends << 1) | 1) & ~ends;
}

int TeraTokenWords::factor(const unsigned char* text, TeraModelFunc model, int options, int* values,
                           int stride) const {
    const bool insertSuffix = options & WordOption::INSERT_SUFFIX;
    const bool deletePrefix = options & WordOption::DELETE_PREFIX;
    const bool transpose = options & WordOption::TRANSPOSE;

    // Every word's last row is followed through the text: per word the
    // running value of D[m][j] and its minimum, updated only at the columns
    // where the row rises or falls.
    uint64_t lastRows = 0;
    int8_t wordOf[64];
    int score[MAX_BLOCK_WORDS], lowest[MAX_BLOCK_WORDS];
    for (int w = 0; w < count; w++) {
        score[w] = lowest[w] = length[w];
        if (length[w]) {
            const int last = start[w] + length[w] - 1;
            lastRows |= uint64_t(1) << last;
            wordOf[last] = static_cast<int8_t>(w);
        }
    }

    const uint64_t f = ~ends;
    uint64_t vp = f, vn = 0;
    const int n = leven_columns(
        masks, text, f, carry_mask(deletePrefix), transpose, vp, vn, [&](uint64_t hp, uint64_t hn) {
            for (uint64_t events = (hp | hn) & lastRows; events; events &= events - 1) {
                const int bit = tera_lowest_bit(events);
                const int w = wordOf[bit];
                score[w] += ((hp >> bit) & 1) ? 1 : -1;
                lowest[w] = std::min(lowest[w], score[w]);
            }
        });
    return fold_leven(*this, model, n, values, stride, [&](int w, int m) {
        int distance, match;
        if (insertSuffix) {
            const uint64_t bits = span(start[w], m);
            const int wholeText =
                tera_bit_count(tera_word::pair_cancel((vp & bits) >> start[w], (vn & bits) >> start[w]));
            tera_word::front_match(m, n, m - lowest[w], wholeText, &match, &distance);
        } else {
            distance = lowest[w];
            match = m - distance;
        }
        return model ? model(m, match, n) : distance;
    });
}

// ---------------------------------------------------------------------------
// Word-by-word LCS and positional count

int TeraTokenWords::lcs(const unsigned char* text, TeraModelFunc model, int* values, int stride,
                        bool always_model) const {
    if (count <= 0) return -1;
    // The gap bits stay set, so that a borrow ends at the gap of its word.
    uint64_t v = ends;
    int n = 0;
    for (const unsigned char* p = text; *p; p++, n++) {
        const uint64_t eq = masks[*p] & ~ends;
        if (eq) v = ends | ((v - (eq & ~v)) & (v | eq));
    }
    const uint64_t common = v ^ ends;
    int best = INT_MIN;
    for (int w = 0; w < count; w++) {
        const int m = length[w];
        const int c = tera_bit_count(common & span(start[w], m));
        const int value = model && (c || always_model) ? model(n, c, m) : c;
        if (values) values[w * stride] = value;
        fold(value, true, &best);
    }
    return best;
}

int TeraTokenWords::count_positions(const unsigned char* text, TeraModelFunc model, int options, int* values,
                                    int stride) const {
    if (count <= 0) return -1;
    const bool transpose = options & WordOption::TRANSPOSE;
    const uint64_t f = ~ends;
    // E: the position every word expects the current text token at.
    uint64_t expected = f & ((ends << 1) | 1);
    uint64_t hits = 0, previous = 0;
    int n = 0;
    const unsigned char* p = text;
    for (; *p && n < 64 && expected; p++, n++) {
        uint64_t eq = masks[*p] & f;
        if (transpose) {
            const uint64_t t = eq | ((eq << 1) & previous & f);
            previous = eq;
            eq = t;
        }
        hits |= expected & eq;
        expected = (expected << 1) & f;
    }
    // Every word has been passed; the entry length still counts the text
    // positions up to 64, as the single-word count does.
    for (; *p && n < 64; p++) n++;
    int best = INT_MIN;
    for (int w = 0; w < count; w++) {
        const int m = length[w];
        const int h = tera_bit_count(hits & span(start[w], m));
        const int value = model && h ? model(m, h, n) : h;
        if (values) values[w * stride] = value;
        fold(value, true, &best);
    }
    return best;
}

// ---------------------------------------------------------------------------
// TeraWords

TeraWords::TeraWords(const char* const* strings, int n, const TeraMap* map_, int no_glob) : map(map_) {
    if (n < 0 || !strings) n = 0;
    char** tokens = static_cast<char**>(arena.malloc(static_cast<int64_t>(sizeof(char*)) * (n ? n : 1)));
    for (int i = 0; i < n; i++) {
        const char* s = strings[i] ? strings[i] : "";
        if (map) {
            tokens[i] = map->map_string(s, no_glob, &arena);
        } else {
            // Token strings as they stand; without glob codes when asked.
            tokens[i] = arena.strdup(s);
            if (no_glob) drop_special(tokens[i]);
        }
        if (!tokens[i]) tokens[i] = arena.strdup("");
    }
    build(tokens, n);
}

TeraWords::~TeraWords() {
    TeraTokenWords* b = first.next;
    while (b) {
        TeraTokenWords* next = b->next;
        delete b;
        b = next;
    }
    first.next = nullptr;
}

void TeraWords::build(const char* const* tokens, int n) {
    word_count = first.build(tokens, n);
    TeraTokenWords* last = &first;
    int done = word_count;
    while (done < n) {
        TeraTokenWords* block = new TeraTokenWords;
        done += block->build(tokens + done, n - done);
        word_count += block->count;
        last->next = block;
        last = block;
    }
}

TeraWords* TeraWords::from_text(const char* text, int separator, const TeraMap* map, int no_glob) {
    if (!text) return nullptr;
    TeraWords* words = new TeraWords();
    words->map = map;

    // The separator token: the word separator for 0, else the first token the
    // character maps to (a glob character's token sits in the second byte of
    // its entry).
    unsigned token = 0;
    bool globSeparator = false;
    if (separator == 0) {
        token = TERA_TOKEN_SEPARATOR;
        globSeparator = true;
    } else if (map) {
        const uint32_t entry = map->map_code_point(separator);
        token = entry & 0xFF;
        if (!token) {
            token = (entry >> 8) & 0xFF;
            globSeparator = token != 0;
        }
    } else if (separator > 0 && separator < 256) {
        token = static_cast<unsigned>(separator);
        globSeparator = token >= TERA_TOKEN_ANY;
    }

    // Mapping without special codes would drop a glob separator with them:
    // then the text is mapped with them, split, and every piece loses its
    // special codes afterwards.
    const bool stripAfterSplit = no_glob && globSeparator;
    const int mapNoGlob = stripAfterSplit ? 0 : no_glob;
    char* tokens;
    if (map) {
        tokens = map->map_string(text, mapNoGlob, &words->arena);
    } else {
        tokens = words->arena.strdup(text);
    }
    if (!tokens) tokens = words->arena.strdup("");
    if (!map && no_glob && !stripAfterSplit) drop_special(tokens);

    char* parts[MAX_PIECES];
    int n = 1;
    parts[0] = tokens;
    if (token) n = ace_split(tokens, static_cast<char>(token), parts, MAX_PIECES);
    if (stripAfterSplit)
        for (int i = 0; i < n; i++) drop_special(parts[i]);
    words->build(parts, n);
    return words;
}

int TeraWords::word_length(int w) const {
    if (w < 0) return -1;
    for (const TeraTokenWords* b = &first; b; b = b->next) {
        if (w < b->count) return b->length[w];
        w -= b->count;
    }
    return -1;
}

const unsigned char* TeraWords::map_text(const char* text, char* buffer, AceAttach* scratch) const {
    if (!map) {
        // A token string: only the special codes are dropped.
        const size_t n = std::strlen(text);
        bool special = false;
        for (size_t i = 0; i < n && !special; i++)
            special = static_cast<unsigned char>(text[i]) >= TERA_TOKEN_ANY;
        if (!special) return reinterpret_cast<const unsigned char*>(text);
        char* out =
            n < STACK_TEXT ? buffer : static_cast<char*>(scratch->malloc(static_cast<int64_t>(n) + 1));
        char* q = out;
        for (size_t i = 0; i < n; i++)
            if (static_cast<unsigned char>(text[i]) < TERA_TOKEN_ANY) *q++ = text[i];
        *q = 0;
        return reinterpret_cast<const unsigned char*>(out);
    }
    // Short texts are mapped into the caller's stack buffer, longer ones into
    // the scratch arena.
    TeraMapScanner scanner(map, text, 1);
    int k = 0;
    while (k < STACK_TEXT - 1) {
        const int token = scanner.next_token();
        if (!token) {
            buffer[k] = 0;
            return reinterpret_cast<const unsigned char*>(buffer);
        }
        buffer[k++] = static_cast<char>(token);
    }
    const char* mapped = map->map_string(text, 1, scratch);
    return reinterpret_cast<const unsigned char*>(mapped ? mapped : "");
}

namespace {

bool refused_options(int options) {
    const bool insertPrefix = options & WordOption::INSERT_PREFIX;
    const bool insertSuffix = options & WordOption::INSERT_SUFFIX;
    const bool deletePrefix = options & WordOption::DELETE_PREFIX;
    const bool deleteSuffix = options & WordOption::DELETE_SUFFIX;
    return (insertPrefix && deleteSuffix) || (insertSuffix && deletePrefix);
}

}  // namespace

int TeraWords::leven(const char* text, TeraModelFunc model, int options, int* values, int stride) const {
    if (!text || first.count <= 0 || refused_options(options)) return -1;
    char buffer[STACK_TEXT];
    AceAttach scratch;
    const unsigned char* t = map_text(text, buffer, &scratch);
    int best = INT_MIN, w = 0;
    for (const TeraTokenWords* b = &first; b; b = b->next) {
        const int r = b->leven(t, model, options, values ? values + w * stride : nullptr, stride);
        fold(r, model != nullptr, &best);
        w += b->count;
    }
    return best;
}

int TeraWords::lcs(const char* text, TeraModelFunc model, int* values, int stride) const {
    if (!text || first.count <= 0) return -1;
    char buffer[STACK_TEXT];
    AceAttach scratch;
    const unsigned char* t = map_text(text, buffer, &scratch);
    int best = INT_MIN, w = 0;
    for (const TeraTokenWords* b = &first; b; b = b->next) {
        const int r = b->lcs(t, model, values ? values + w * stride : nullptr, stride, false);
        fold(r, true, &best);
        w += b->count;
    }
    return best;
}

int TeraWords::count(const char* text, TeraModelFunc model, int options, int* values, int stride) const {
    if (!text || first.count <= 0) return -1;
    char buffer[STACK_TEXT];
    AceAttach scratch;
    const unsigned char* t = map_text(text, buffer, &scratch);
    int best = INT_MIN, w = 0;
    for (const TeraTokenWords* b = &first; b; b = b->next) {
        const int r = b->count_positions(t, model, options, values ? values + w * stride : nullptr, stride);
        fold(r, true, &best);
        w += b->count;
    }
    return best;
}

// ---------------------------------------------------------------------------
// Phrase comparison

int TeraWords::phrase(int n, const char* const* words, int model, int lcs_flag, int options, int* mates,
                      int* matches) const {
    if (n <= 0 || !words || first.count <= 0) return -1;
    const TeraModelFunc cost = TeraEval::get_model_func(model, 1);
    if (!cost || (!lcs_flag && refused_options(options))) return -1;

    // The smaller side gives the rows of the cost matrix.
    const int c = first.count;
    const bool inputRows = n < c;
    const int rows = inputRows ? n : c;
    const int columns = inputRows ? c : n;
    AceAttach at;
    int** matrix = static_cast<int**>(at.malloc(static_cast<int64_t>(sizeof(int*)) * rows));
    if (!matrix)
        return ace_check_failed(__FILE__, __LINE__, "at.malloc(matrix,MIN(word_count,nwords))", rows, -1);
    matrix[0] = static_cast<int*>(at.malloc(static_cast<int64_t>(sizeof(int)) * rows * columns));
    if (!matrix[0])
        return ace_check_failed(__FILE__, __LINE__, "at.malloc(matrix[0],nwords*word_count)",
                                static_cast<long long>(rows) * columns, -1);
    for (int r = 1; r < rows; r++) matrix[r] = matrix[0] + static_cast<int64_t>(r) * columns;

    int values[TeraTokenWords::MAX_BLOCK_WORDS];
    for (int i = 0; i < n; i++) {
        char buffer[STACK_TEXT];
        const unsigned char* t = map_text(words[i] ? words[i] : "", buffer, &at);
        if (lcs_flag)
            first.lcs(t, cost, values, 1, true);
        else
            first.leven(t, cost, options, values, 1);
        for (int w = 0; w < c; w++) {
            // An empty compiled word matches nothing.
            const int v = first.length[w] ? values[w] : 255;
            if (inputRows)
                matrix[i][w] = v;
            else
                matrix[w][i] = v;
        }
    }

    int* assignment = static_cast<int*>(at.malloc(static_cast<int64_t>(sizeof(int)) * rows));
    const int total = tera_hungarian(rows, columns, matrix, assignment);
    if (total < 0) return -1;
    for (int i = 0; i < n; i++) {
        if (mates) mates[i] = -1;
        if (matches) matches[i] = 0;
    }
    for (int r = 0; r < rows; r++) {
        const int col = assignment[r];
        if (col < 0) continue;
        const int input = inputRows ? r : col;
        const int word = inputRows ? col : r;
        if (mates) mates[input] = word;
        if (matches) matches[input] = 255 - matrix[r][col];
    }
    if (total == 0) return 255;
    const long long q = std::min<long long>(255LL * n, INT_MAX);
    const long long e = std::min<long long>(255LL * c, INT_MAX);
    return cost(static_cast<int>(q), total, static_cast<int>(e));
}

// ---------------------------------------------------------------------------
// Minimum-cost assignment

int tera_hungarian(int rows, int columns, const int* const* cost, int* assignment) {
    if (rows < 0 || columns < 0) return -1;
    if (rows == 0 || columns == 0) {
        if (assignment)
            for (int i = 0; i < rows; i++) assignment[i] = -1;
        return 0;
    }
    if (columns < rows || !cost) return -1;
    for (int i = 0; i < rows; i++)
        if (!cost[i]) return -1;

    const int a = rows, n = columns;
    constexpr int64_t kNone = INT64_MAX;  // slack of a column no row has reached
    std::vector<int64_t> u(a), v(n, 0), slack(n, kNone);
    std::vector<int> slackRow(n, -1), reachedFrom(n, -1), columnMate(n, -1), rowMate(a, -1), queue;
    queue.reserve(a);

    // Initial matching: every row's smallest cost is its potential; the row
    // takes the column of that cost when it is free. The candidate column is
    // carried over from the previous row when the smallest cost lies in
    // column 0.
    int candidate = 0;
    for (int i = 0; i < a; i++) {
        int64_t smallest = cost[i][0];
        for (int j = 1; j < n; j++) {
            if (cost[i][j] < smallest) {
                smallest = cost[i][j];
                candidate = j;
            }
        }
        u[i] = smallest;
        if (columnMate[candidate] < 0) {
            columnMate[candidate] = i;
            rowMate[i] = candidate;
        } else {
            queue.push_back(i);
        }
    }

    while (!queue.empty()) {
        // Grow the forest of alternating paths from the unmatched rows until a
        // free column is reached over tight edges.
        size_t head = 0;
        int augmentRow = -1, augmentColumn = -1;
        for (;;) {
            while (head < queue.size() && augmentColumn < 0) {
                const int i = queue[head++];
                const int64_t b = u[i];
                for (int j = n - 1; j >= 0; j--) {
                    if (slack[j] == 0) continue;
                    const int64_t d = cost[i][j] + v[j];
                    if (d - b >= slack[j]) continue;
                    if (d - b > 0) {
                        slack[j] = d - b;
                        slackRow[j] = i;
                        continue;
                    }
                    if (columnMate[j] < 0) {
                        augmentRow = i;
                        augmentColumn = j;
                        break;
                    }
                    slack[j] = 0;
                    reachedFrom[j] = i;
                    queue.push_back(columnMate[j]);
                }
            }
            if (augmentColumn >= 0) break;

            // No tight edge left: move the potentials by the smallest slack.
            // Rows scanned again after the move would change nothing, so the
            // search goes on with the rows queued by the move.
            int64_t delta = kNone;
            for (int j = 0; j < n; j++)
                if (slack[j] != 0 && slack[j] < delta) delta = slack[j];
            for (int i : queue) u[i] += delta;
            for (int j = n - 1; j >= 0; j--) {
                if (slack[j] == 0) {
                    v[j] += delta;
                    continue;
                }
                if (augmentColumn >= 0) continue;
                slack[j] -= delta;
                if (slack[j] != 0) continue;
                if (columnMate[j] < 0) {
                    augmentRow = slackRow[j];
                    augmentColumn = j;
                } else {
                    reachedFrom[j] = slackRow[j];
                    queue.push_back(columnMate[j]);
                }
            }
            if (augmentColumn >= 0) break;
        }

        // Flip the path: each row on it takes the column it was reached over.
        for (int i = augmentRow, j = augmentColumn;;) {
            const int previous = rowMate[i];
            rowMate[i] = j;
            columnMate[j] = i;
            if (previous < 0) break;
            j = previous;
            i = reachedFrom[previous];
        }

        queue.clear();
        for (int i = 0; i < a; i++)
            if (rowMate[i] < 0) queue.push_back(i);
        std::fill(slack.begin(), slack.end(), kNone);
        std::fill(reachedFrom.begin(), reachedFrom.end(), -1);
    }

    int64_t total = 0;
    for (int i = 0; i < a; i++) total += cost[i][rowMate[i]];
    if (assignment)
        for (int i = 0; i < a; i++) assignment[i] = rowMate[i];

    if (ACE_TRACE("BIPARTITE_PRINT")) {
        std::printf("Cost Matrix:\n");
        for (int i = 0; i < a; i++) {
            for (int j = 0; j < n; j++) std::printf("%3i ", cost[i][j]);
            std::printf("\n");
        }
        std::printf("Optimal Matching:\n");
        for (int i = 0; i < a; i++) {
            if (rowMate[i] >= 0)
                std::printf(" (%d,%d)\n", i, rowMate[i]);
            else
                std::printf(" (%d,-)\n", i);
        }
        std::fflush(stdout);
    }
    return static_cast<int>(std::clamp<int64_t>(total, INT_MIN, INT_MAX));
}
