// TeraSplitter: tokens, word boundaries and split points of a text.
//
// convert walks the scanner's tokens once. A character classifier runs over
// every byte of the text in order, keeping a class state (0 outside a word,
// 1 inside, 2 inside a run of digits with DIGIT_CLASS) and marking the
// boundary before the current token where a word starts or ends. The split
// points are then read off the boundary flags.
#include "tera/result/splitter.h"

#include <cstring>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "tera/text/map.h"
#include "tera/text/utf8.h"

namespace {

// Start of the last character of [from, to) (to > from): in UTF-8 mode a
// lead byte followed by exactly its continuation bytes, else the last byte.
const char* last_char_start(const char* from, const char* to, bool utf8) {
    const char* c = to - 1;
    if (!utf8 || !is_utf8_continuation(static_cast<unsigned char>(*c))) return c;
    for (const char* lead = c - 1; lead >= from && lead >= to - 4; lead--) {
        unsigned char u = static_cast<unsigned char>(*lead);
        if (is_utf8_continuation(u)) continue;
        return utf8_char_len(u) == to - lead ? lead : c;
    }
    return c;
}

}  // namespace

// ---- Result ----

int TeraSplitter::Result::set_text(const char* source, int length) {
    clear();
    if (!source) source = "";
    if (length < 0) length = int(strnlen(source, size_t(0x7FFFFFFF)));
    text = mem.strdup(source, length);
    text_len = length;
    return 0;
}

void TeraSplitter::Result::clear() {
    mem.free_all();
    text_len = 0;
    text = nullptr;
    all_flags = 0;
    token_bytes = 0;
    tokens = nullptr;
    num_tokens = 0;
    token_starts = nullptr;
    boundary_flags = nullptr;
    token_split = nullptr;
    num_splits = 0;
    splits = nullptr;
}

int TeraSplitter::Result::init(TeraMapScanner* scanner) {
    int bytes = 0;
    int n = scanner->alt_count_add(&bytes);
    if (n < 0) return -1;
    if (n > TERA_SPLIT_MAX_LENGTH || bytes > 4 * TERA_SPLIT_MAX_LENGTH) return -2;
    token_bytes = bytes;
    num_tokens = n;
    tokens = static_cast<char*>(mem.malloc(int64_t(bytes) + 1));
    token_starts = static_cast<char**>(mem.malloc((int64_t(n) + 1) * int64_t(sizeof(char*))));
    boundary_flags = static_cast<unsigned char*>(mem.calloc(int64_t(n) + 1));
    token_split = static_cast<int32_t*>(mem.calloc((int64_t(n) + 1) * int64_t(sizeof(int32_t))));
    num_splits = 0;
    splits = nullptr;
    all_flags = 0;
    return n;
}

int TeraSplitter::Result::from_string(const char* source, unsigned opts, const TeraMap* m,
                                      const char* separators, const char* specials) {
    set_text(source);
    TeraSplitter splitter(separators, specials, m, (opts & 0x1F) | BLANK_SEPARATES);
    return splitter.convert(this, nullptr);
}

int TeraSplitter::Result::get_words(char*** out, AceAttach* arena) const {
    if (!out || !arena || num_splits <= 0 || !splits) return -1;
    int n = num_splits - 1;
    char** words = static_cast<char**>(arena->malloc((int64_t(n) + 1) * int64_t(sizeof(char*))));
    for (int i = 0; i < n; i++) {
        int s = splits[i].word_start;
        // A split point that records no word end (a forced split inside a
        // word) ends the word where the next one starts.
        int e = records_word_end(i + 1) ? splits[i + 1].word_end : splits[i + 1].word_start;
        if (s < 0) s = 0;
        if (e > text_len) e = text_len;
        if (e < s) e = s;
        words[i] = arena->strdup(text + s, e - s);
    }
    words[n] = nullptr;
    *out = words;
    return n;
}

char* TeraSplitter::Result::get_lit_string(int i, int j, AceAttach* arena) const {
    if (!arena || !splits || i < 0 || j < 0 || i >= num_splits || j >= num_splits) return nullptr;
    int a = splits[i].word_start;
    int b = splits[j].word_end;
    if (i < j && !records_word_end(j)) b = splits[j].word_start;  // as in get_words
    if (b < a) std::swap(a, b);
    if (a < 0) a = 0;
    if (b > text_len) b = text_len;
    if (b < a) b = a;
    return arena->strdup(text + a, b - a);
}

bool TeraSplitter::Result::records_word_end(int s) const {
    // convert sets word_end_token to the split's own token when no word end
    // came before it; a word end at that very boundary carries its flag.
    const Split& split = splits[s];
    return split.word_end_token != split.token ||
           (boundary_flags[split.token] & (WORD_END | FORCED_END)) != 0;
}

int TeraSplitter::Result::word_index(int token) const {
    if (!token_split) return -1;
    for (int k = token < 0 ? 0 : token; k <= num_tokens; k++)
        if (token_split[k] >= 0) return token_split[k];
    return -1;
}

// ---- TeraSplitter ----

TeraSplitter::TeraSplitter(const char* separators, const char* specials, const TeraMap* m, unsigned opts)
    : map(m), options(opts) {
    memset(table, 0, sizeof table);
    for (int c = 9; c <= 13; c++) table[c] = SEPARATOR;
    if (options & BLANK_SEPARATES) table[static_cast<unsigned char>(' ')] |= SEPARATOR;
    bool utf8 = map && map->is_utf8();
    if (separators)
        for (const unsigned char* p = reinterpret_cast<const unsigned char*>(separators); *p; p++)
            if (!utf8 || *p < 128) table[*p] |= SEPARATOR;
    if (specials)
        for (const unsigned char* p = reinterpret_cast<const unsigned char*>(specials); *p; p++)
            if (!utf8 || *p < 128) table[*p] |= SEPARATOR | SPECIAL;
    if (options & NUL_SPECIAL) table[0] |= SPECIAL;
}

unsigned TeraSplitter::options_from_recall(unsigned recall) {
    unsigned o = (recall & 0x1F) | BLANK_SEPARATES;
    if (recall & 0x1000) o |= NUL_SPECIAL;
    if (recall & 0x20000) o |= SPLIT_ALL;
    return o;
}

int TeraSplitter::word_length(const char* text) const {
    if (!text) return 0;
    int n = 0;
    while (text[n] && !(table[static_cast<unsigned char>(text[n])] & SEPARATOR)) n++;
    return n;
}

namespace {

// The classifier of convert: its class state and the boundary flags it marks.
struct Classifier {
    // Classifies [from, to) into boundary b; tokenBytes tells whether the
    // bytes produced the current token. Returns the last special byte of the
    // stretch, or null.
    const char* run(const char* from, const char* to, bool tokenBytes, int b) {
        const char* special = nullptr;
        unsigned f = 0;
        for (const char* c = from; c < to;) {
            unsigned char u = static_cast<unsigned char>(*c);
            int length = utf8 && u >= 0x80 ? utf8_char_len(u) : 1;
            if (length > to - c) length = int(to - c);
            unsigned char t = table[u];
            int d;
            if (t & TeraSplitter::SEPARATOR)
                d = 0;
            else if (tokenBytes)
                d = 1;
            else
                d = (options & TeraSplitter::SPLIT_AT_UNMAPPED) ? 0 : state;
            if ((options & TeraSplitter::DIGIT_CLASS) && d && u >= '0' && u <= '9') d = 2;
            if (state == 0 && d != 0) {
                f |= TeraSplitter::WORD_START;
            } else if (state != 0 && d == 0) {
                f |= TeraSplitter::WORD_END;
            } else if (state != 0 && callerFlags) {
                unsigned cf = callerFlags[c - text] & 3u;
                f |= cf;  // caller word end -> WORD_END, caller word start -> WORD_START
                if (cf == TeraSplitter::CALLER_WORD_START) f |= TeraSplitter::FORCED_END;
                if (cf == TeraSplitter::CALLER_WORD_END) f |= TeraSplitter::FORCED_SPLIT;
                if (d != state) f |= TeraSplitter::WORD_END | TeraSplitter::WORD_START;
            }
            if (t & TeraSplitter::SPECIAL) {
                f |= TeraSplitter::SPECIAL_SEEN;
                special = c;
            }
            state = d;
            c += length;
        }
        flags[b] |= static_cast<unsigned char>(f);
        return special;
    }

    const unsigned char* table;
    unsigned options;
    bool utf8;
    const char* text;
    const unsigned char* callerFlags;
    unsigned char* flags;
    int state = 0;
};

}  // namespace

int TeraSplitter::convert(Result* result, const unsigned char* callerFlags) const {
    if (!result) return ace_check_failed(__FILE__, __LINE__, "result", 0, -1);
    if (!map) return ace_check_failed(__FILE__, __LINE__, "map", 0, -1);
    if (!result->text) result->set_text("");
    if (result->text_len > TERA_SPLIT_MAX_LENGTH) {
        AceReporter::printf(AceReporter::follow_default(),
                            "ERROR: text of %d bytes is too long to split (at most %d bytes)\n",
                            result->text_len, TERA_SPLIT_MAX_LENGTH);
        return -1;
    }
    const char* text = result->text;
    TeraMapScanner scanner(map, text, (options & RAW) ? 1 : 0);
    int counted = result->init(&scanner);
    if (counted == -2) {
        AceReporter::printf(AceReporter::follow_default(),
                            "ERROR: text maps to too many tokens to split (at most %d)\n",
                            TERA_SPLIT_MAX_LENGTH);
        return -1;
    }
    if (counted < 0) return ace_check_failed(__FILE__, __LINE__, "result->init(&scanner)", counted, -1);

    // Character positions of every token: start and end (the end of the
    // text for the final boundary).
    AceAttach scratch;
    int32_t* starts =
        static_cast<int32_t*>(scratch.calloc((int64_t(counted) + 1) * int64_t(sizeof(int32_t))));
    int32_t* ends = static_cast<int32_t*>(scratch.calloc((int64_t(counted) + 1) * int64_t(sizeof(int32_t))));
    unsigned char* flags = result->boundary_flags;
    char* tokens = result->tokens;
    const bool utf8 = map->is_utf8();
    const bool raw = (options & RAW) != 0;
    Classifier classify{table, options, utf8, text, callerFlags, flags};

    int k = 0;                // current boundary: the one before the next token
    int written = 0;          // bytes of tokens
    const char* done = text;  // bytes classified so far
    int charStart = 0;        // start position of the character last read
    auto broken = [&]() { return ace_check_failed(__FILE__, __LINE__, "result->init(&scanner)", -1, -1); };

    for (;;) {
        bool sameChar = scanner.has_pending() != 0;
        const char* before = scanner.position();
        int t = scanner.next_token(0);
        if (t == 0) break;
        const char* pos = scanner.position();
        if (!sameChar && pos > before) {
            // The bytes up to the character that gave t map to nothing: they
            // belong to the boundary before it. A special byte among them stays
            // with the word before.
            const char* cs = last_char_start(before, pos, utf8);
            if (cs < done) cs = done;
            const char* special = classify.run(done, cs, false, k);
            if (special && k > 0) ends[k - 1] = int32_t(special + 1 - text);
            done = cs;
            charStart = int(cs - text);
        }
        if (t == 0xFF) {
            // A token 255 only marks the boundary; its bytes count as unmapped.
            flags[k] |= SPECIAL_SEEN;
            const char* special = classify.run(done, pos, false, k);
            if (special && k > 0) ends[k - 1] = int32_t(special + 1 - text);
            if (pos > done) done = pos;
            continue;
        }
        if (k >= counted || written >= result->token_bytes) return broken();
        starts[k] = charStart;
        result->token_starts[k] = tokens + written;
        tokens[written++] = char(t);
        if (t == TERA_MAP_ALT_START && !raw) {
            // A group of alternatives is one token, closing token included.
            for (;;) {
                int u = scanner.next_token(0);
                if (u == 0 || written >= result->token_bytes) return broken();
                tokens[written++] = char(u);
                if (u == TERA_MAP_ALT_STOP) break;
            }
            pos = scanner.position();
        }
        if (pos > done) {
            classify.run(done, pos, true, k);
            done = pos;
        }
        ends[k] = scanner.has_pending() ? starts[k] : int32_t(pos - text);
        k++;
        if (options & SPLIT_ALL) flags[k] |= WORD_START | FORCED_SPLIT;
    }

    // The rest of the text belongs to the final boundary.
    const char* stop = scanner.position();
    if (stop > done) {
        const char* special = classify.run(done, stop, false, k);
        if (special && k > 0) ends[k - 1] = int32_t(special + 1 - text);
    }
    if (table[0] & SPECIAL) flags[k] |= SPECIAL_SEEN;  // the end of the text counts as a special byte
    starts[k] = int32_t(stop - text);
    tokens[written] = 0;
    result->token_starts[k] = tokens + written;
    result->token_bytes = written;
    result->num_tokens = k;
    if (classify.state != 0) {
        flags[k] |= WORD_END;
        flags[k] &= static_cast<unsigned char>(~WORD_START);
    }
    flags[k] |= FORCED_SPLIT;
    const int n = k;

    // Split points: every boundary that starts a word or is a forced split.
    int numSplits = 0;
    for (int b = 0; b <= n; b++)
        if (flags[b] & (WORD_START | FORCED_SPLIT)) numSplits++;
    result->num_splits = numSplits;
    result->splits = static_cast<Split*>(result->mem.calloc(int64_t(numSplits) * int64_t(sizeof(Split))));
    int32_t* tokenSplit = result->token_split;
    if (numSplits == 1) {
        tokenSplit[0] = 0;
        flags[0] = 0;
        unsigned all = 0;
        for (int b = 0; b <= n; b++) all |= flags[b];
        result->all_flags = all;
        return n;
    }
    Split* splits = result->splits;
    unsigned all = 0;
    int current = 0;
    bool afterEnd = true;  // a word ended since the last split point (or none began)
    for (int b = 0; b <= n; b++) {
        unsigned f = flags[b];
        all |= f;
        bool ends_word = (f & (WORD_END | FORCED_END)) != 0;
        bool is_split = (f & (WORD_START | FORCED_SPLIT)) != 0;
        if (ends_word) {
            splits[current].word_end_token = int16_t(b);
            splits[current].word_end = int16_t(b > 0 ? ends[b - 1] : 0);
            afterEnd = true;
        }
        if (is_split) {
            splits[current].token = int16_t(b);
            splits[current].word_start = int16_t(starts[b]);
            if (!afterEnd) splits[current].word_end_token = int16_t(b);
            afterEnd = false;
            tokenSplit[b] = current++;
        } else if (ends_word) {
            tokenSplit[b] = current;
        } else if (f == 0) {
            tokenSplit[b] = afterEnd ? current : -1;
        }
        // A boundary with only SPECIAL_SEEN keeps 0.
    }
    result->all_flags = all;
    return n;
}
