/*
 * Turns text into strings of one-byte tokens and back, using two 256-entry tables plus an index of
 * code points for multi-byte UTF-8. A scanner walks the text: it reads one character, looks up its
 * packed entry, returns the first token and keeps the rest pending for the next calls. Mapping,
 * counting, comparing, cutting and key building run on that scanner, so they share its rules for
 * skipped characters, brackets and bad UTF-8. The code point index and the array of packed
 * sequences belong together and are filled, copied and released as a pair. Loading checks the
 * stored tokens against num_tokens before it reports success.
 */
#include "tera/text/map.h"

#include <cstring>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "ace/io/bounded_reader.h"
#include "ace/io/file.h"
#include "tera/text/utf8.h"

namespace {

const char EMPTY_TEXT[1] = {0};

// A glob entry: low byte 0, token in the second byte.
inline bool is_glob_entry(uint32_t e) {
    // 0x0000FA00 passes, as its low byte is 0 and 0xFA sits above it; 0xFFFF0000 fails, because
    // its second byte is 0 as well.
    return (e & 0xFF) == 0 && (e & 0xFF00) != 0;
}

// A UTF-8 lead entry: low 16 bits 0 and not empty.
inline bool is_lead_entry(uint32_t e) {
    return e != 0 && (e & 0xFFFF) == 0;
}

// True when every ordinary token of a packed sequence (or glob entry) is below
// numTokens: the structures that hold a map index their per-token arrays by it.
inline bool tokens_below(uint32_t sequence, int numTokens) {
    // The loop runs until the whole word is zero instead of stopping at the first zero byte, so
    // the tokens of a glob entry behind its empty low byte are checked too. With numTokens 30,
    // 0x00001E05 fails: 5 passes, but 0x1E is 30.
    for (; sequence; sequence >>= 8) {
        uint32_t t = sequence & 0xFF;
        if (t != 0 && t < uint32_t(TERA_MAP_FIRST_GLOB) && t >= uint32_t(numTokens)) return false;
    }
    return true;
}

// Bytes the character c takes as text: UTF-8 in UTF-8 mode, one byte else;
// 0 for no character (or one the codec cannot write).
inline int char_length(uint32_t c, bool utf8) {
    // This must agree with put_char for each input: callers add up these lengths to size a buffer
    // and then fill it with put_char.
    if (utf8) {
        if (c == 0 || c > uint32_t(TERA_UNICODE_MAX)) return 0;
        return utf8_code_len(int(c));
    }
    return (c & 0xFF) ? 1 : 0;
}

// Writes character c at out as char_length says; returns the bytes written.
inline int put_char(char* out, uint32_t c, bool utf8) {
    if (utf8) {
        if (c == 0 || c > uint32_t(TERA_UNICODE_MAX)) return 0;
        return utf8_encode(int(c), out);
    }
    if ((c & 0xFF) == 0) return 0;
    out[0] = char(c & 0xFF);
    return 1;
}

// A small text buffer for the dump.
struct DumpText {
    // Holds the complete token list at its longest: 255 tokens of at most four UTF-8 bytes are
    // 1020 bytes, plus the NUL.
    char text[1100];
    int length = 0;
    DumpText() { text[0] = 0; }
    // Appends character c (as UTF-8 when utf8 and c > 127, else one byte).
    void add(uint32_t c, bool utf8) {
        // Keeps room for a four-byte character and the NUL; once less is left, further characters
        // are silently dropped and the text stays terminated.
        if (length > int(sizeof text) - TERA_MAP_TOKEN_TEXT) return;
        length += put_char(text + length, c, utf8 && c > 127);
        text[length] = 0;
    }
};

// The identity map without the blank.
struct NoBlankIdentity : TeraMap {
    // The base constructor builds the full identity first, then both directions are cleared for
    // the blank: scanning skips it, and token 32 turns back into nothing. num_tokens stays 256.
    NoBlankIdentity() : TeraMap(nullptr) {
        token_map[static_cast<unsigned char>(' ')] = 0;
        token_list[static_cast<unsigned char>(' ')] = 0;
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// Scanner

void TeraMapScanner::init(const TeraMap* m, const char* t, int ng) {
    if (!m) throw AceException("no map specified!");
    map = m;
    start = t ? t : EMPTY_TEXT;
    cursor = start;
    // A null stop cannot equal the cursor, which points at real text or at EMPTY_TEXT, so the end
    // test in read_char stays inactive until bad UTF-8 is met.
    stop = nullptr;
    pending = 0;
    noGlob = ng ? 1 : 0;
    inAlternative = 0;
}

void TeraMapScanner::rewind() {
    cursor = start;
    pending = 0;
    inAlternative = 0;
}

// Drains the pending tokens before it touches the text, then reads characters until one yields a
// token or the text ends. An entry 0x00030201 comes out as 1, 2, 3 over three calls.
int TeraMapScanner::next_token(int warn) {
    for (;;) {
        if (pending) {
            int t = int(pending & 0xFF);
            pending >>= 8;
            if (t) {
                // Reaching this point with a token means it is not the first of its character,
                // which inside a group would add a further member instead of a longer one.
                if (inAlternative && warn)
                    AceReporter::warning(AceReporter::follow_default(),
                                         "Character from local alternative expands to multiple tokens\n");
                return t;
            }
            // A zero byte ends a packed sequence, so whatever lies above it is discarded and not
            // returned as a token.
            pending = 0;
        }
        int t = read_char();
        if (t >= 0) return t;
    }
}

// One step of the reader: the token of the character at the cursor (> 0), 0
// at the end, or -1 when the character yielded nothing (skipped, or a dropped
// bracket whose remaining tokens are now pending).
int TeraMapScanner::read_char() {
    // Bad UTF-8 was found here earlier; stopping before the decode keeps later calls from
    // reporting it again.
    if (cursor == stop) return 0;
    unsigned char b = static_cast<unsigned char>(*cursor);
    // The NUL ends the text whatever its entry says.
    if (b == 0) return 0;
    // The order of the tests below matters: ordinary, unmapped and glob entries are sorted out
    // first, and what is left is a lead entry, whose upper half must not be read as tokens.
    uint32_t e = map->token_map[b];
    if (e & 0xFF) {
        pending = e >> 8;
        cursor++;
        return int(e & 0xFF);
    }
    if (e == 0) {
        cursor++;
        return -1;
    }
    if (e & 0xFF00) {
        cursor++;
        // The whole entry is skipped, including any tokens behind the glob token.
        if (noGlob) return -1;
        int t = int((e >> 8) & 0xFF);
        // Set before the bracket check, so the remaining tokens of the entry still come out when
        // the bracket itself is dropped.
        pending = e >> 16;
        bool dropped = false;
        // Groups do not nest: an opener met inside a group and a closer met outside one are
        // dropped. With brackets as glob characters, "[a[b]c]" reads as 0xFB a b 0xFC c.
        if (t == TERA_MAP_ALT_START) {
            dropped = inAlternative != 0;
            inAlternative = 1;
        } else if (t == TERA_MAP_ALT_STOP) {
            dropped = inAlternative == 0;
            inAlternative = 0;
        }
        return dropped ? -1 : t;
    }
    int code = 0;
    int length;
    try {
        length = utf8_decode(&code, cursor);
    } catch (const AceException& ex) {
        // The text ends at the bad character; a rewound scan stops there
        // again without another report.
        ex.print(AceReporter::follow_default());
        stop = cursor;
        return 0;
    }
    // Moves over the whole character before the lookup, so an unmapped code point is skipped in
    // one step and its trailing bytes are not read as characters of their own.
    cursor += length;
    uint32_t v = map->unicode_lookup(code);
    if (v & 0xFF) {
        pending = v >> 8;
        return int(v & 0xFF);
    }
    return -1;
}

// Reads without warnings. Because it rewinds, a caller in the middle of a text loses its place and
// must start over.
int TeraMapScanner::count() {
    int n = 0;
    while (next_token(0)) n++;
    rewind();
    return n;
}

int TeraMapScanner::alt_count_add(int* counter) {
    int positions = 0;
    int tokens = 0;
    bool bad = false;
    for (;;) {
        int t = next_token(0);
        if (!t) break;
        tokens++;
        // Without glob tokens an ordinary entry can still yield the value 0xFB, as in the identity
        // map; it then counts as a plain position and opens no group.
        if (t == TERA_MAP_ALT_START && !noGlob) {
            int members = 0;
            bool closed = false;
            for (;;) {
                int u = next_token(0);
                if (!u) break;
                tokens++;
                if (u == TERA_MAP_ALT_STOP) {
                    closed = true;
                    break;
                }
                members++;
            }
            if (!closed || members == 0) {
                bad = true;
                break;
            }
        }
        // Reached once per plain token and once per closed group. With brackets as glob characters
        // and each letter one token, "a[bc]d" gives 3 positions but 6 tokens, since both markers
        // and both members are counted.
        positions++;
    }
    // Rewinds before the bad-group check, so the scanner is back at the start on failure as well.
    rewind();
    if (bad) return -1;
    if (counter) {
        if (noGlob) {
            *counter = tokens;
        } else {
            *counter += tokens;
        }
    }
    return positions;
}

int TeraMapScanner::alt_count() {
    return alt_count_add(nullptr);
}

char* TeraMapScanner::to_tokens(AceAttach* arena) {
    if (!arena) return nullptr;
    rewind();
    // The first pass only sizes the string and is silent, so warnings about groups come once, from
    // the second pass. If it meets bad UTF-8, the stop mark survives the rewind and both passes
    // end at the same place.
    int n = count();
    char* out = static_cast<char*>(arena->malloc(int64_t(n) + 1));
    int k = 0;
    while (k < n) {
        int t = next_token(1);
        if (!t) break;
        out[k++] = char(t);
    }
    out[k] = 0;
    return out;
}

const char* TeraMapScanner::skip_unmapped() {
    // The cursor already stands behind a character whose tokens are only partly returned; skipping
    // further would move the position ahead of those tokens.
    if (pending) return cursor;
    for (;;) {
        if (cursor == stop) return cursor;
        unsigned char b = static_cast<unsigned char>(*cursor);
        if (b == 0) return cursor;
        // Tests the entry kinds as read_char does, but only looks: it returns no tokens and leaves
        // pending and the group state alone.
        uint32_t e = map->token_map[b];
        if (e == 0) {
            cursor++;
            continue;
        }
        if (e & 0xFF) return cursor;
        if (e & 0xFF00) {
            if (!noGlob) return cursor;
            cursor++;
            continue;
        }
        // While glob tokens are read, a lead byte ends the skip without a lookup, so the returned
        // position can be an unmapped UTF-8 character.
        if (!noGlob) return cursor;
        int code = 0;
        int length;
        try {
            length = utf8_decode(&code, cursor);
        } catch (const AceException&) {
            // Left for next_token, which reports it and ends the text here.
            return cursor;
        }
        if (map->unicode_lookup(code) & 0xFF) return cursor;
        cursor += length;
    }
}

// ---------------------------------------------------------------------------
// Construction and state

TeraMap::TeraMap() : num_tokens(0), unicode_tokens(nullptr), unicode_borrowed(0) {
    std::memset(token_map, 0, sizeof token_map);
    std::memset(token_list, 0, sizeof token_list);
}

// Delegates to the default constructor first because copy_construct releases the old unicode data,
// which needs the pointer and the borrowed flag to be set already.
TeraMap::TeraMap(const TeraMap* other) : TeraMap() {
    copy_construct(other);
}

TeraMap::~TeraMap() {
    clear();
}

void TeraMap::release_unicode() {
    // A borrowed array lies inside the mapped file and must not go to the allocator. Resetting
    // pointer and flag afterwards makes a second call harmless.
    if (unicode_tokens && !unicode_borrowed) AceMem::operator delete(unicode_tokens);
    unicode_tokens = nullptr;
    unicode_borrowed = 0;
    unicode_index.release();
}

int TeraMap::copy_construct(const TeraMap* other) {
    if (other) return copy(other);
    release_unicode();
    for (int i = 0; i < 256; i++) {
        token_map[i] = uint32_t(i);
        token_list[i] = uint32_t(i);
    }
    // The count includes token 0, so 256 admits each byte value as a token.
    num_tokens = 256;
    return 0;
}

int TeraMap::copy(const TeraMap* other) {
    // Has to come before release_unicode, which would otherwise free the very arrays that are
    // about to be copied.
    if (other == this) return 0;
    if (!other) return clear();
    release_unicode();
    num_tokens = other->num_tokens;
    std::memcpy(token_map, other->token_map, sizeof token_map);
    std::memcpy(token_list, other->token_list, sizeof token_list);
    // The index is copied first because its numPositions gives the size of the sequence array.
    // unicode_borrowed stays 0 from the release, so the new array is owned.
    unicode_index.copy(other->unicode_index);
    unsigned n = unicode_index.numPositions;
    if (n > 0) {
        unicode_tokens = static_cast<uint32_t*>(AceMem::operator new(size_t(n) * sizeof(uint32_t)));
        if (other->unicode_tokens) {
            std::memcpy(unicode_tokens, other->unicode_tokens, size_t(n) * sizeof(uint32_t));
        } else {
            // A zero sequence means no tokens, so these code points are skipped when read.
            std::memset(unicode_tokens, 0, size_t(n) * sizeof(uint32_t));
        }
    }
    return 0;
}

int TeraMap::clear() {
    release_unicode();
    // Only token 0 is counted.
    num_tokens = 1;
    return 0;
}

// ---------------------------------------------------------------------------
// Stored form

int TeraMap::save(AceFile* file) const {
    // The order and sizes written here are the ones read expects; a change to one needs the same
    // change in the other.
    AceFileScanGuard part(file, "Character Mapping");
    file->put_int(num_tokens);
    file->scan_part("Token Map");
    file->put_arr(sizeof token_map, token_map, 8);
    file->scan_part("List of Tokens");
    file->put_arr(sizeof token_list, token_list, 8);
    file->scan_part("Unicode mappings");
    unicode_index.save(file);
    unsigned n = unicode_index.numPositions;
    if (n > 0) {
        if (unicode_tokens) {
            file->put_arr(int64_t(n) * 4, unicode_tokens, 8);
        } else {
            // An index without sequences (not made by compile): all empty.
            uint32_t zero[64] = {};
            file->put_arr(0, zero, 8);
            // Writes the zeros in blocks of at most 64 entries: 150 positions go out as 64, 64 and
            // 22, which read takes back as one array of 150.
            for (unsigned k = 0; k < n; k += 64) file->put_arr(int64_t(n - k < 64 ? n - k : 64) * 4, zero, 4);
        }
    }
    return 0;
}

int TeraMap::save_with_magic(AceFile* file) {
    return save(file);
}

int TeraMap::read(AceFile* file) {
    release_unicode();
    if (!file) return ace_check_failed(__FILE__, __LINE__, "file", 0, -1);
    try {
        int32_t n = file->get_int();
        // Tokens are single bytes, so at most 256 values exist, token 0 counted.
        if (n < 0 || n > 256) {
            clear();
            return ace_check_failed(__FILE__, __LINE__, "num_tokens >= 0 && num_tokens <= 256", n, -1);
        }
        num_tokens = n;
        file->copy(sizeof token_map, token_map, 8);
        file->copy(sizeof token_list, token_list, 8);
        for (int t = 0; t < 256; t++) {
            // Keeps the stored characters within the Unicode range, which also lets them be
            // converted to int without loss.
            if (token_list[t] > uint32_t(TERA_UNICODE_MAX)) {
                long long value = token_list[t];
                clear();
                return ace_check_failed(__FILE__, __LINE__, "token_list[t] <= 0x10FFFF", value, -1);
            }
        }
        if (unicode_index.read(file) < 0) {
            clear();
            return ace_check_failed(__FILE__, __LINE__, "unicode_index.read(file)", -1, -1);
        }
        unsigned positions = unicode_index.numPositions;
        if (positions > 0) {
            if (!AceBoundedReader(file).get_array(&unicode_tokens, positions)) {
                clear();
                return ace_check_failed(__FILE__, __LINE__,
                                        "unicode_tokens = file->get_arr(numPositions * 4, 8)", positions, -1);
            }
            // Must be set before the checks below: their clear() consults it to decide whether the
            // array is freed or merely forgotten.
            unicode_borrowed = file->is_mapped() ? 1 : 0;
            if (!unicode_tokens) {
                clear();
                return ace_check_failed(__FILE__, __LINE__, "unicode_tokens", positions, -1);
            }
        }
        for (int b = 0; b < 256; b++) {
            // The upper half of a lead entry is no token sequence, so such entries are exempt; the
            // sequences they lead to are checked in the next loop.
            if (!is_lead_entry(token_map[b]) && !tokens_below(token_map[b], n)) {
                clear();
                return ace_check_failed(__FILE__, __LINE__, "token_map[b] tokens < num_tokens", b, -1);
            }
        }
        for (unsigned i = 0; i < positions; i++) {
            if (!tokens_below(unicode_tokens[i], n)) {
                clear();
                return ace_check_failed(__FILE__, __LINE__, "unicode_tokens[i] tokens < num_tokens", i, -1);
            }
        }
    } catch (const AceException& e) {
        // An exception can leave the tables half filled, so the unicode data is dropped and
        // num_tokens is set back before the error is reported.
        clear();
        return ace_check_failed(__FILE__, __LINE__, e.condition ? e.condition : "TeraMap::read", 0, -1);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Operations

char* TeraMap::map_string(const char* text, int noGlob, AceAttach* arena) const {
    if (!text || !arena) return nullptr;
    TeraMapScanner scanner(this, text, noGlob);
    return scanner.to_tokens(arena);
}

char* TeraMap::unmap(const char* tokens, AceAttach* arena) const {
    if (!tokens || !arena) return nullptr;
    bool utf8 = is_utf8();
    int64_t length = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(tokens); *p; p++)
        length += char_length(token_list[*p], utf8);
    // The first loop measured the text with char_length and the second writes it with put_char. A
    // token whose character is 0xE9 takes two bytes in UTF-8 mode and one byte otherwise.
    char* out = static_cast<char*>(arena->malloc(length + 1));
    char* w = out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(tokens); *p; p++)
        w += put_char(w, token_list[*p], utf8);
    *w = 0;
    return out;
}

char* TeraMap::normalize(const char* text, int noGlob, AceAttach* arena) const {
    if (!text || !arena) return nullptr;
    bool utf8 = is_utf8();
    TeraMapScanner scanner(this, text, noGlob);
    int64_t length = 0;
    for (int t; (t = scanner.next_token()) != 0;) length += char_length(token_list[t], utf8);
    // The second pass must see the same tokens as the first, so the pending tokens and the group
    // state are reset along with the position.
    scanner.rewind();
    char* out = static_cast<char*>(arena->malloc(length + 1));
    char* w = out;
    char* end = out + length;
    for (int t; (t = scanner.next_token()) != 0;) {
        // Bounds the second pass by the measured length, leaving the last byte for the NUL.
        if (w + char_length(token_list[t], utf8) > end) break;
        w += put_char(w, token_list[t], utf8);
    }
    *w = 0;
    return out;
}

int TeraMap::tok_len(const char* text, int noGlob) const {
    if (!text) return 0;
    TeraMapScanner scanner(this, text, noGlob);
    return scanner.count();
}

int TeraMap::alt_len(const char* text, int noGlob) const {
    if (!text) return 0;
    TeraMapScanner scanner(this, text, noGlob);
    return scanner.alt_count();
}

int TeraMap::compare(const char* a, const char* b, int noGlob) const {
    TeraMapScanner sa(this, a, noGlob);
    TeraMapScanner sb(this, b, noGlob);
    for (;;) {
        int ta = sa.next_token();
        int tb = sb.next_token();
        // The ends are tested before the wildcard, so 0xFA needs a token to match: an ended text
        // against 0xFA gives -1, not equality.
        if (!ta) return tb ? -1 : 0;
        if (!tb) return 1;
        // Because 0xFA equals any token, the result is no strict order once it occurs: 0xFA equals
        // both a and b although a and b differ. Group markers and members are compared one by one
        // like other tokens.
        if (ta == tb || ta == TERA_MAP_WILDCARD || tb == TERA_MAP_WILDCARD) continue;
        return ta - tb;
    }
}

int TeraMap::compare_tokens(const char* tokens, const char* b, int noGlob) const {
    // These bytes are taken as tokens as they stand, so a 0xFA among them acts as a wildcard even
    // with noGlob set, which affects only b.
    const unsigned char* pa = reinterpret_cast<const unsigned char*>(tokens ? tokens : EMPTY_TEXT);
    TeraMapScanner sb(this, b, noGlob);
    for (;;) {
        int ta = *pa;
        if (ta) pa++;
        int tb = sb.next_token();
        if (!ta) return tb ? -1 : 0;
        if (!tb) return 1;
        if (ta == tb || ta == TERA_MAP_WILDCARD || tb == TERA_MAP_WILDCARD) continue;
        return ta - tb;
    }
}

int TeraMap::compare_or_strcmp(const TeraMap* map, const char* a, const char* b, int noGlob) {
    if (map) return map->compare(a, b, noGlob);
    // Without a map noGlob has no effect, and only the sign of the result has a meaning, not its
    // size.
    return std::strcmp(a ? a : EMPTY_TEXT, b ? b : EMPTY_TEXT);
}

int TeraMap::contains(const char* text, const char* part, int noGlob) const {
    if (!text || !part) return 0;
    AceAttach scratch;
    const char* textTokens = map_string(text, noGlob, &scratch);
    const char* partTokens = map_string(part, noGlob, &scratch);
    // strstr finds an empty string at the start of any text, so an empty part has to be refused
    // here.
    if (!*partTokens) return 0;
    // A byte search is enough because token strings hold no zero before their end. Glob tokens are
    // matched literally here: 0xFA finds only another 0xFA.
    return std::strstr(textTokens, partTokens) ? 1 : 0;
}

// Steps both scanners together, one text token per pattern position. With brackets as glob
// characters, "ac" against "a[bc]" matches a, finds c among the members b and c, and then both
// end, giving 1.
int TeraMap::matches_pattern(const char* text, const char* pattern) const {
    TeraMapScanner st(this, text, 1);
    TeraMapScanner sp(this, pattern, 0);
    for (;;) {
        int a = st.next_token();
        int p = sp.next_token();
        if (a == p) {
            if (!a) return 1;
            continue;
        }
        // The text ended while the pattern still has a token, even if that is a wildcard.
        if (!a) return 0;
        if (p == TERA_MAP_WILDCARD) continue;
        if (p == TERA_MAP_ALT_START) {
            int members = 0;
            bool found = false;
            for (;;) {
                // Reads on to the closer even after a hit, so that the pattern scanner stands
                // behind the group for the next position. Members are compared literally, so a
                // 0xFA inside a group does not act as a wildcard.
                int u = sp.next_token();
                if (!u) return -1;
                if (u == TERA_MAP_ALT_STOP) break;
                members++;
                if (u == a) found = true;
            }
            if (members == 0 || !found) return 0;
            continue;
        }
        return 0;
    }
}

int TeraMap::is_normal(const char* text) const {
    // Null is not normal, while an empty text passes the loop untouched and is.
    if (!text) return 0;
    const char* p = text;
    while (*p) {
        unsigned char b = static_cast<unsigned char>(*p);
        uint32_t e = token_map[b];
        uint32_t character = b;
        int length = 1;
        if (is_lead_entry(e)) {
            int code = 0;
            try {
                length = utf8_decode(&code, p);
            } catch (const AceException& ex) {
                ex.print(AceReporter::follow_default());
                return 0;
            }
            character = uint32_t(code);
            e = unicode_lookup(code);
        } else if (is_glob_entry(e)) {
            // Brings the glob token into the low byte, so 0x0000FA00 becomes 0xFA and goes through
            // the same test; an entry with further tokens stays above 0xFF and fails.
            e >>= 8;
        }
        // Exactly one token, standing for this very character.
        if (e == 0 || e > 0xFF || token_list[e] != character) return 0;
        p += length;
    }
    return 1;
}

int TeraMap::token_offset(const char* text, int n) const {
    if (!text) return -1;
    TeraMapScanner scanner(this, text, 1);
    // Stops early when the text has fewer than n tokens. The offset lies behind whole characters:
    // if the first byte yields two tokens, n = 1 and n = 2 both give 1.
    for (int i = 0; i < n; i++)
        if (!scanner.next_token()) break;
    return int(scanner.position() - text);
}

int TeraMap::localize(const char* text, int from, int to, AceAttach* arena, int includeUnmapped,
                      char** before, char** inside, char** after) const {
    // A null arena is refused only when at least one piece is asked for.
    if (!text || (!arena && (before || inside || after))) return -1;
    // Reading without glob tokens lets skip_unmapped pass glob bytes and unmapped UTF-8 characters
    // as well as unmapped bytes.
    TeraMapScanner scanner(this, text, 1);
    int read = 0;
    while (read < from && scanner.next_token()) read++;
    // Take "a-b-c" with "-" unmapped, from 1 and to 2. Skipping here gives "a-", "b", "-c";
    // skipping at the second cut instead gives "a", "-b-", "c".
    if (!includeUnmapped) scanner.skip_unmapped();
    const char* c1 = scanner.position();
    while (read < to && scanner.next_token()) read++;
    if (includeUnmapped) scanner.skip_unmapped();
    const char* c2 = scanner.position();
    // c2 is at or behind c1, so the three pieces put together are the text again. With to not
    // above from the second loop reads nothing.
    if (before) *before = arena->strdup(text, c1 - text);
    if (inside) *inside = arena->strdup(c1, c2 - c1);
    if (after) *after = arena->strdup(c2);
    return 0;
}

int TeraMap::find_token_range(const char* text, const char* part, int* from, int* to) const {
    int f = -1;
    int t = -1;
    if (text && part) {
        AceAttach scratch;
        const char* textTokens = map_string(text, 0, &scratch);
        const char* partTokens = map_string(part, 0, &scratch);
        if (*textTokens && *partTokens) {
            const char* hit = std::strstr(textTokens, partTokens);
            if (hit) {
                // One byte is one token, so the pointer distance is the token offset. It counts
                // glob tokens, which token_offset and localize skip, so the numbers can differ for
                // texts with glob characters.
                f = int(hit - textTokens);
                t = f + int(std::strlen(partTokens));
            }
        }
    }
    if (from) *from = f;
    if (to) *to = t;
    return f < 0 ? 0 : t - f;
}

uint64_t TeraMap::token_key(const char* text, int noGlob) const {
    if (!text || !*text) return 0;
    // Finds the smallest width whose range exceeds num_tokens: 30 needs 5 bits and leaves room for
    // 12 tokens, 32 needs 6, and the 256 of the identity needs 9, which leaves room for 7.
    int bits = 1;
    while (bits < 32 && (uint64_t(1) << bits) <= uint64_t(num_tokens > 0 ? num_tokens : 0)) bits++;
    int most = 64 / bits;
    uint64_t mask = (uint64_t(1) << bits) - 1;
    uint64_t key = 0;
    // Packing starts at the top, so for maps with the same num_tokens comparing keys as unsigned
    // numbers compares the leading tokens first. With 5 bits, tokens 1 and 2 give 1 << 59 | 2 <<
    // 54, and unused low bits stay 0.
    int shift = 64 - bits;
    int packed = 0;
    TeraMapScanner scanner(this, text, noGlob);
    while (packed < most) {
        int t = scanner.next_token();
        if (!t) break;
        if (t >= TERA_MAP_FIRST_GLOB) {
            if (t != TERA_MAP_ALT_START) continue;
            // Only the first member of a group is packed.
            int member = scanner.next_token();
            if (!member) break;
            // An empty group takes no room, and its closer has just been read, so there is nothing
            // left to skip.
            if (member == TERA_MAP_ALT_STOP) continue;
            // Consumes the other members and the closer, so that the next token read belongs to
            // the position after the group.
            for (int u; (u = scanner.next_token()) != 0 && u != TERA_MAP_ALT_STOP;) {
            }
            if (member >= TERA_MAP_FIRST_GLOB) continue;
            t = member;
        }
        key |= (uint64_t(t) & mask) << shift;
        shift -= bits;
        packed++;
    }
    return key;
}

uint32_t TeraMap::map_code_point(int code) const {
    if (code < 0 || code > TERA_UNICODE_MAX) return 0;
    // Follows the scanner's choice: the lead byte's own entry decides, and only a lead entry leads
    // to the index. A glob entry is returned as stored, with its low byte 0.
    uint32_t e = token_map[utf8_lead_byte(code)];
    if (!is_lead_entry(e)) return e;
    return unicode_lookup(code);
}

int TeraMap::free_token_char() const {
    for (int c = ' '; c <= '~'; c++) {
        if (c == '|') continue;
        // Looks only at how characters are read; the one returned may still be listed in
        // token_list as the character of a token.
        if (token_map[c] == 0) return c;
    }
    return 255;
}

int TeraMap::encode_token(int token, char* buffer) const {
    if (!buffer) return 0;
    buffer[0] = 0;
    if (token <= 0 || token > 255) return 0;
    uint32_t c = token_list[token];
    if (c == 0 || c > uint32_t(TERA_UNICODE_MAX)) return 0;
    // Writes UTF-8 in a byte map too, unlike unmap: the character 0xE9 takes two bytes here and
    // one byte there.
    int length = utf8_encode(int(c), buffer);
    buffer[length] = 0;
    return length;
}

int TeraMap::print(AceReporter* reporter) const {
    AceReporter* rep = reporter ? reporter : AceReporter::follow_default();
    bool utf8 = is_utf8();
    AceReporter::printf(rep, "NUM_TOKEN\t%d\n", num_tokens);
    if (num_tokens > 0) {
        DumpText tokens;
        for (int t = 1; t < 256; t++)
            if (token_list[t] > 0) tokens.add(token_list[t], utf8);
        AceReporter::printf(rep, "TOKENS\t{%s}\n", tokens.text);
    }
    // The characters of a packed sequence.
    auto sequence_text = [&](uint32_t e, DumpText* out) {
        // Stops at the first zero byte, so glob and lead entries, whose low byte is 0, yield no
        // text and get no line in the dump.
        for (int k = 0; k < 4; k++) {
            uint32_t t = (e >> (8 * k)) & 0xFF;
            if (!t) break;
            out->add(token_list[t], utf8);
        }
    };
    for (int c = 1; c < 256; c++) {
        uint32_t e = token_map[c];
        if (e == 0 || (e <= 255 && token_list[e] == uint32_t(c))) continue;
        DumpText s;
        sequence_text(e, &s);
        if (!s.length) continue;
        // In UTF-8 mode a byte above 127 is not a character by itself, so its value is written out
        // as a code point.
        if (c > 127 && utf8) {
            DumpText key;
            key.add(uint32_t(c), true);
            AceReporter::printf(rep, "MAPPING\t'%s' to '%s'\n", key.text, s.text);
        } else {
            AceReporter::printf(rep, "MAPPING\t'%c' to '%s'\n", c, s.text);
        }
    }
    for (unsigned position = 0; position < unicode_index.numPositions; position++) {
        unsigned code = unicode_index.get_key(position);
        // Positions for which the index gives no key are passed over, as is an index without
        // sequences.
        if (code == 0xFFFFFFFFu || !unicode_tokens) continue;
        uint32_t v = unicode_tokens[position];
        if (v == 0 || (v <= 255 && token_list[v] == code)) continue;
        DumpText key;
        key.add(code, true);
        DumpText s;
        sequence_text(v, &s);
        AceReporter::printf(rep, "MAPPING\t'%s' to '%s'\n", key.text, s.text);
    }
    return 0;
}

const TeraMap* TeraMap::get_identity() {
    // Built on the first call, which C++ guards against concurrent callers. It lives until the
    // program ends, so callers must not delete it. Its bytes 250 to 255 are ordinary entries that
    // yield the glob token values, and noGlob does not skip them.
    static const TeraMap identity(nullptr);
    return &identity;
}

const TeraMap* TeraMap::get_identity_no_blank() {
    static const NoBlankIdentity identity;
    return &identity;
}
