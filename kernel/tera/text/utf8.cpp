/*
 * Converts between code points and UTF-8 bytes, and walks, reverses, masks, splits and filters
 * NUL-terminated texts and token strings. utf8_decode is strict and throws on malformed bytes,
 * while counting, reversing, masking and the n-gram code step with utf8_next, which takes
 * arbitrary bytes and moves at least one byte until it meets the NUL, so that their loops end.
 * Group scans for tokens and globs work on single bytes and answer -1 for a bad group. Text
 * results are blocks of the caller's arena and are not released here. The random functions share
 * one per-thread state that tera_srand sets and tera_rand advances.
 */
#include "tera/text/utf8.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "ace/core/exception.h"
#include "ace/core/mem.h"
#include "ace/core/reporter.h"

namespace {

// Detail of a decoding failure: the first byte and the text from there, cut
// after 32 bytes.
[[noreturn]] void throw_non_utf8(const char* text) {
    // Scanning one byte more than is shown tells a text of exactly 32 bytes from a longer one,
    // without measuring a long text to its end.
    size_t rest = strnlen(text, 33);
    if (rest > 32) {
        char head[33];
        // The cut counts bytes, so it may fall inside a multi-byte character.
        memcpy(head, text, 32);
        head[32] = 0;
        // The inner cast drops the sign: where char is signed, 0x80 would otherwise print as
        // FFFFFF80.
        throw AceException("ERROR: non UTF-8 char in stream", "first byte = %X  stream ='%s...'\n",
                           (unsigned)(unsigned char)text[0], head);
    }
    throw AceException("ERROR: non UTF-8 char in stream", "first byte = %X  stream ='%s'\n",
                       (unsigned)(unsigned char)text[0], text);
}

[[noreturn]] void throw_too_long(int code) {
    // The warning goes out before the throw, so it is reported even when a caller catches the
    // exception.
    AceReporter::warning(AceReporter::follow_default(),
                         "Cannot handle more than 4 byte of UTF-8 values: unicode = 0x%x", (unsigned)code);
    throw AceException("Cannot handle more than 4 byte of UTF-8 values");
}

// Seeding affects the calling thread alone; another thread still starts from 1.
thread_local uint32_t rand_state = 1;

}  // namespace

int utf8_decode(int* code, const char* text) {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    unsigned c = s[0];
    if (c < 0x80) {
        *code = (int)c;
        return 1;
    }
    int length;
    unsigned value;
    unsigned minimum;
    if ((c & 0xE0) == 0xC0) {
        length = 2;
        value = c & 0x1F;
        // Smallest value that needs this many bytes. C0 80 carries the value 0, lies below 0x80
        // and is refused as overlong.
        minimum = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        length = 3;
        value = c & 0x0F;
        minimum = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        length = 4;
        value = c & 0x07;
        minimum = 0x10000;
    } else {
        // Reached by the continuation bytes 0x80 to 0xBF and by 0xF8 to 0xFF, none of which can
        // start a character.
        throw_non_utf8(text);
    }
    // Each continuation byte is checked before the next one is read, so the
    // NUL (never a continuation byte) stops the walk.
    for (int i = 1; i < length; i++) {
        if (!is_utf8_continuation(s[i])) throw_non_utf8(text);
        // Six payload bits are appended per byte: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        value = (value << 6) | (s[i] & 0x3F);
    }
    // The upper bound is needed because four bytes can carry up to 0x1FFFFF. *code is written
    // after this test, so a throw leaves it as it was.
    if (value < minimum || value > (unsigned)TERA_UNICODE_MAX || (value >= 0xD800 && value <= 0xDFFF))
        throw_non_utf8(text);
    *code = (int)value;
    return length;
}

int utf8_encode(int code, char* buffer) {
    unsigned char* b = reinterpret_cast<unsigned char*>(buffer);
    // Only the range is tested. A surrogate passes and gets three bytes, which utf8_decode would
    // refuse.
    if (code < 0 || code > TERA_UNICODE_MAX) throw AceException("unicode is too large: ", "%d", code);
    if (code < 0x80) {
        b[0] = (unsigned char)code;
        return 1;
    }
    if (code < 0x800) {
        // 0xE9 gives 0xC0 | 3 = C3, then 0x80 | 0x29 = A9.
        b[0] = (unsigned char)(0xC0 | (code >> 6));
        b[1] = (unsigned char)(0x80 | (code & 0x3F));
        return 2;
    }
    if (code < 0x10000) {
        b[0] = (unsigned char)(0xE0 | (code >> 12));
        b[1] = (unsigned char)(0x80 | ((code >> 6) & 0x3F));
        b[2] = (unsigned char)(0x80 | (code & 0x3F));
        return 3;
    }
    // 0x1F600 splits into 0, 0x1F, 0x18 and 0, giving F0 9F 98 80.
    b[0] = (unsigned char)(0xF0 | (code >> 18));
    b[1] = (unsigned char)(0x80 | ((code >> 12) & 0x3F));
    b[2] = (unsigned char)(0x80 | ((code >> 6) & 0x3F));
    b[3] = (unsigned char)(0x80 | (code & 0x3F));
    return 4;
}

int utf8_lead_byte(int code) {
    // Four bytes carry 3 + 6 + 6 + 6 = 21 bits, hence the bound 0x200000. It is wider than that of
    // utf8_encode: 0x110000 passes here and is refused there.
    if (code < 0 || code >= 0x200000) throw_too_long(code);
    if (code < 0x80) return code;
    if (code < 0x800) return 0xC0 | (code >> 6);
    if (code < 0x10000) return 0xE0 | (code >> 12);
    return 0xF0 | (code >> 18);
}

int utf8_code_len(int code) {
    // These thresholds must stay equal to those in utf8_encode and utf8_lead_byte, or the
    // announced and written lengths would differ.
    if (code < 0 || code >= 0x200000) throw_too_long(code);
    if (code < 0x80) return 1;
    if (code < 0x800) return 2;
    if (code < 0x10000) return 3;
    return 4;
}

const char* utf8_next(const char* text) {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    // utf8_char_len gives 1 for a NUL as well, so without this return the step would leave the
    // text.
    if (!s[0]) return text;
    // The announced length is only an upper limit: in E2 82 'a' the walk stops at 'a' and the
    // character has two bytes.
    int length = utf8_char_len(s[0]);
    int i = 1;
    while (i < length && is_utf8_continuation(s[i])) i++;
    return text + i;
}

int utf8_count(const char* text) {
    if (!text) return 0;
    int count = 0;
    while (*text) {
        text = utf8_next(text);
        count++;
    }
    return count;
}

char* utf8_reverse(const char* text, AceAttach* arena) {
    if (!text || !arena) return nullptr;
    size_t length = strlen(text);
    char* out = static_cast<char*>(arena->malloc((int64_t)length + 1));
    char* end = out + length;
    *end = 0;
    // The text is read forwards and the block filled backwards. The steps cover each byte once, so
    // end arrives exactly at out.
    while (*text) {
        const char* next = utf8_next(text);
        size_t n = (size_t)(next - text);
        end -= n;
        memcpy(end, text, n);
        text = next;
    }
    return out;
}

// ---------------------------------------------------------------------------
// Token strings

const char* TeraToken::next(const char* p) {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(p);
    if (!s[0]) return p;
    if (s[0] != TERA_TOKEN_ALT_OPEN) return p + 1;
    int i = 1;
    while (s[i] && s[i] != TERA_TOKEN_ALT_CLOSE) i++;
    // Loops over next must test for null before they read the byte. An empty group is stepped over
    // here, whereas alt_len refuses it.
    if (!s[i]) return nullptr;
    return p + i + 1;
}

// Walks the positions of a token string, storing their starts when starts is
// set (at most capacity of them when capacity >= 0).
static int walk_positions(const char* tokens, int* starts, int capacity) {
    if (!tokens) return 0;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(tokens);
    int count = 0;
    int i = 0;
    while (s[i]) {
        if (starts) {
            // Tested before the store, so a string of exactly capacity positions passes. On -1 the
            // starts stored so far remain in the array.
            if (capacity >= 0 && count >= capacity) return -1;
            starts[count] = i;
        }
        if (s[i] == TERA_TOKEN_ALT_OPEN) {
            int j = i + 1;
            while (s[j] && s[j] != TERA_TOKEN_ALT_CLOSE) j++;
            // Either the NUL came before the closing byte, or nothing stands between the brackets.
            if (!s[j] || j == i + 1) return -1;
            i = j + 1;
        } else {
            i++;
        }
        count++;
    }
    return count;
}

int TeraToken::alt_len(const char* tokens) {
    return walk_positions(tokens, nullptr, -1);
}

int TeraToken::sort_alternatives(char* tokens) {
    if (!tokens) return 0;
    unsigned char* s = reinterpret_cast<unsigned char*>(tokens);
    int count = 0;
    while (*s) {
        if (*s == TERA_TOKEN_ALT_OPEN) {
            unsigned char* first = s + 1;
            unsigned char* last = first;
            while (*last && *last != TERA_TOKEN_ALT_CLOSE) last++;
            if (!*last || last == first) return -1;
            // Sorting through unsigned char puts tokens from 0x80 up behind the lower ones; signed
            // char would put them first.
            std::sort(first, last);
            s = last + 1;
        } else {
            s++;
        }
        count++;
    }
    return count;
}

int TeraToken::positions(const char* tokens, int* starts, int capacity) {
    // walk_positions takes a null array as a request to count only, so it has to be refused here.
    if (!starts) return -1;
    return walk_positions(tokens, starts, capacity);
}

// ---------------------------------------------------------------------------
// Glob texts

int tera_real_len(const char* text, int* offsets) {
    if (!text) return 0;
    int count = 0;
    int i = 0;
    while (text[i]) {
        if (offsets) offsets[count] = i;
        if (text[i] == '[') {
            // Only "]" ends the group, so a further "[" inside it is an ordinary member.
            int j = i + 1;
            while (text[j] && text[j] != ']') j++;
            if (!text[j] || j == i + 1) return -1;
            i = j + 1;
        } else {
            i++;
        }
        count++;
    }
    // The closing entry makes offsets[k + 1] - offsets[k] the byte length of every position:
    // "a[bc]d" gives 0, 1, 5, 6, so its group has 4 bytes.
    if (offsets) offsets[count] = i;
    return count;
}

// ---------------------------------------------------------------------------
// Text utilities

char* mask_query_string(const char* text, AceAttach* arena) {
    if (!text || !arena) return nullptr;
    // Never longer than the text: a character of one or more bytes becomes
    // one byte.
    char* out = static_cast<char*>(arena->malloc((int64_t)strlen(text) + 1));
    char* w = out;
    if (*text) {
        // The first character is copied with all its bytes, so that an accented initial stays
        // whole.
        const char* next = utf8_next(text);
        memcpy(w, text, (size_t)(next - text));
        w += next - text;
        text = next;
    }
    while (*text) {
        *w++ = *text == ' ' ? ' ' : '*';
        text = utf8_next(text);
    }
    *w = 0;
    return out;
}

int tera_accept(const char* word, int flags) {
    if (!word) return 0;
    size_t length = strlen(word);
    if ((flags & TERA_ACCEPT_LENGTH) && length > 32) return 0;
    // "aaa" has 2 repeats against 3 / 2 = 1 and is refused; "aab" has 1 and passes. An empty word
    // passes too.
    if (flags & TERA_ACCEPT_REPEATS) {
        size_t repeats = 0;
        for (size_t i = 1; i < length; i++)
            if (word[i] == word[i - 1]) repeats++;
        if (repeats > length / 2) return 0;
    }
    return 1;
}

int split_on_separator(const char* text, char** pieces, int n, char separator, int leading, int trailing,
                       int quotes, AceAttach* arena) {
    if (!text || !pieces || !arena) return -1;
    int count = 0;
    const char* p = text;
    // Testing count first keeps writes inside pieces; text behind the n-th piece is ignored, and n
    // <= 0 gives 0.
    while (*p && count < n) {
        while (*p && *p == separator) p++;
        if (!*p) break;
        const char* start = p;
        const char* end;
        if (quotes && *p == '"') {
            start = p + 1;
            end = strchr(start, '"');
            // An unclosed quote takes the rest of the text, and p must then stay on the NUL
            // instead of stepping over it.
            if (!end) end = start + strlen(start);
            p = *end ? end + 1 : end;
        } else {
            end = p;
            while (*end && *end != separator) end++;
            p = end;
        }
        size_t length = (size_t)(end - start);
        // Only a quoted "" gets here with length 0; p is already behind it, so the loop still
        // advances.
        if (!length) continue;
        // Room for both optional separators and the NUL.
        char* piece = static_cast<char*>(arena->malloc((int64_t)length + 3));
        char* w = piece;
        if (leading) *w++ = separator;
        memcpy(w, start, length);
        w += length;
        if (trailing) *w++ = separator;
        *w = 0;
        pieces[count++] = piece;
    }
    return count;
}

char** collect_word_ngrams(const char* text, int* count, const unsigned char* separators, int minimum,
                           int count_characters, AceAttach* arena) {
    // Cleared first, so that every early return and every throw below leaves the count at 0.
    if (count) *count = 0;
    if (!text || !separators || !arena || !count) return nullptr;
    // Word boundaries: word k runs from begin[k] to end[k].
    int words = 1;
    for (const unsigned char* s = reinterpret_cast<const unsigned char*>(text); *s; s++)
        if (separators[*s]) words++;
    // A single word is the whole text, which is not a result.
    if (words < 2) return nullptr;
    int* begin = static_cast<int*>(arena->malloc((int64_t)words * 2 * (int64_t)sizeof(int)));
    int* end = begin + words;
    int k = 0;
    begin[0] = 0;
    int i = 0;
    for (; text[i]; i++) {
        if (separators[(unsigned char)text[i]]) {
            end[k++] = i;
            begin[k] = i + 1;
        }
    }
    end[k] = i;
    // A run [a, b] qualifies when some word outside it is not empty; with
    // nonEmptyBefore[a] and nonEmptyAfter[b] that is a prefix/suffix test.
    int* nonEmptyBefore = static_cast<int*>(arena->malloc((int64_t)(words + 1) * 2 * (int64_t)sizeof(int)));
    int* nonEmptyAfter = nonEmptyBefore + words + 1;
    nonEmptyBefore[0] = 0;
    // For "-ab--c-" the run from "ab" to "c" has 0 non-empty words before and 0 after it and is
    // dropped; "ab" alone has "c" after it and stays.
    for (int w = 0; w < words; w++) nonEmptyBefore[w + 1] = nonEmptyBefore[w] + (end[w] > begin[w]);
    nonEmptyAfter[words] = 0;
    for (int w = words - 1; w >= 0; w--) nonEmptyAfter[w] = nonEmptyAfter[w + 1] + (end[w] > begin[w]);

    // Two passes: count, then copy. The count also sums the texts' bytes and
    // stops as soon as the runs cannot be held: a word of some ten thousand
    // parts has tens of millions of runs and terabytes of text.
    char** result = nullptr;
    int found = 0;
    int64_t textBytes = 0;
    // The average text is doubled for the caller's copy: 4 runs with 18 bytes, NULs included, are
    // checked as 4 items of 2 * 18 / 4 + 96 = 105 bytes. runs must not be 0.
    const auto check_fits = [&](int64_t runs) {
        // Each run's text here and in a caller's set of keys, with a pointer
        // and a set node's overhead.
        constexpr int64_t kPerRun = 96;
        if (runs > INT_MAX)
            throw AceException("A word has more runs of parts than an int counts", "%lld runs",
                               static_cast<long long>(runs));
        ace_check_fits_memory("the runs of a word's parts and their texts", runs,
                              2 * textBytes / runs + kPerRun);
    };
    // Both passes must apply the same tests in the same order, since the first sizes the array
    // that the second fills by index.
    for (int pass = 0; pass < 2; pass++) {
        int64_t n = 0;
        for (int a = 0; a < words; a++) {
            if (end[a] == begin[a]) continue;
            for (int b = a; b < words; b++) {
                if (end[b] == begin[b]) continue;
                if (nonEmptyBefore[a] + nonEmptyAfter[b + 1] == 0) continue;
                int bytes = end[b] - begin[a];
                int length = bytes;
                if (count_characters) {
                    length = 0;
                    // A separator byte may itself be a continuation byte, so the last step can
                    // land beyond end[b]; the test is therefore < and not !=.
                    for (const char* p = text + begin[a]; p < text + end[b]; p = utf8_next(p)) length++;
                }
                if (length < minimum) continue;
                if (pass == 1) {
                    result[n] = arena->strdup(text + begin[a], bytes);
                } else {
                    textBytes += bytes + 1;
                    // Checked at every 65,536th run, which bounds the counting without a memory
                    // query per run.
                    if ((n & 0xFFFF) == 0xFFFF) check_fits(n + 1);
                }
                n++;
            }
        }
        if (pass == 0) {
            // Also keeps check_fits from dividing by 0.
            if (!n) return nullptr;
            check_fits(n);
            found = static_cast<int>(n);
            result = static_cast<char**>(arena->malloc((int64_t)n * (int64_t)sizeof(char*)));
        }
    }
    *count = found;
    return result;
}

void tera_srand(unsigned seed) {
    rand_state = seed;
}

int tera_rand() {
    // Unsigned arithmetic wraps modulo 2^32 as the recurrence needs. From state 1 the next is
    // 2745024, whose upper half is 41.
    rand_state = rand_state * 214013u + 2531011u;
    return (int)((rand_state >> 16) & 0x7FFF);
}

unsigned tera_random(unsigned n) {
    // Separate statements fix the order of the three draws; inside one expression the compiler
    // could choose it.
    unsigned r1 = (unsigned)tera_rand();
    unsigned r2 = (unsigned)tera_rand();
    unsigned r3 = (unsigned)tera_rand();
    // The low four bits of each draw are dropped. The shift by 22 also pushes the top bit of r3
    // out of the 32 bits.
    uint32_t value = ((r1 >> 4) & 0x7FF) | ((r2 & 0x7FF0) << 7) | (uint32_t)((r3 >> 4) << 22);
    return n ? value % n : 0;
}

int tera_shuffle(unsigned* values, int count) {
    if (!values || count < 0) return 0;
    for (int k = count; k >= 2; k--) {
        // j may equal k - 1, which leaves the element in place. Each step takes three tera_rand
        // values, so 50 elements advance the state 147 times.
        unsigned j = tera_random((unsigned)k);
        std::swap(values[k - 1], values[j]);
    }
    return count;
}
