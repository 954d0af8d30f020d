/*
 * Applies simple text edits and romanises letters of four scripts, each through a prototype object
 * that creates, clones, stores and reloads transforms of its kind. A keyword or a stored integer
 * becomes a mode, and one switch on that mode does the edit; the romanising transform instead
 * turns an encoding name into a code page table, whose absence selects UTF-8. Results are
 * allocated in the arena the caller passes, so they live as long as that arena. The transform
 * objects change only while they are constructed or read, which leaves the edit calls free of
 * shared writes.
 */
#include "tera/transform/std_transform.h"

#include <cstring>
#include <string>

#include "ace/core/magic.h"
#include "ace/core/string_list.h"
#include "ace/io/file.h"
#include "tera/text/code_page.h"
#include "tera/text/utf8.h"

namespace {

// Both spellings of one keyword. The entry's position in the table is its mode number, so the
// table has to keep the order of TeraStdMode.
struct KeywordEntry {
    const char* upper;
    const char* lower;
};

// Keywords by mode.
const KeywordEntry keywords[TERA_STD_MODES] = {
    {"TRIM_LEFT", "trim_left"},       {"TRIM_RIGHT", "trim_right"},
    {"TRIM_ALL", "trim_all"},         {"USE_PREFIX_3", "use_prefix_3"},
    {"DEL_PREFIX_3", "del_prefix_3"}, {"FIRST_CHAR", "first_char"},
    {"FIRST_WORD", "first_word"},     {"DEL_FIRST", "del_first"},
    {"TAB2SPACE", "tab2space"},       {"PIPE2BROKEN", "pipe2broken"},
    {"NORM_PINYIN", "norm_pinyin"},   {"REVERSE_NORM_PINYIN", "reverse_norm_pinyin"},
    {"ADD_ELLIPSIS", "add_ellipsis"}, {"REMOVE_ELLIPSIS", "remove_ellipsis"},
    {"EMPTY_STR", "empty_str"},
};

// Pinyin digraphs and their one-character codes.
struct Digraph {
    char first;
    char second;
    char code;
};

// The pairs are all different and so are the codes, hence at most one entry matches in either
// direction and the order of entries does not matter. No code is a letter, so a code cannot be
// confused with plain pinyin text.
const Digraph digraphs[] = {
    {'a', 'o', '^'}, {'c', 'h', '}'}, {'i', 'a', '\\'}, {'i', 'o', '<'},
    {'n', 'g', '~'}, {'s', 'h', '{'}, {'u', 'a', '#'},  {'z', 'h', '>'},
};

// The broken bar U+00A6: the byte of the single-byte pages, the UTF-8 form.
constexpr unsigned char BROKEN_BAR = 0xA6;

// Computed on the first call and kept. The language makes the initialisation of a local static
// thread-safe, so concurrent first calls are fine.
int32_t std_magic() {
    static const int32_t magic = ace_str_to_magic("STDX");
    return magic;
}

int32_t a2l_magic() {
    static const int32_t magic = ace_str_to_magic("A2LX");
    return magic;
}

// The default encoding of the any-to-Latin transform (not copied).
const char defaultEncoding[] = "ascii";

// Length of the character at text: its UTF-8 length (utf8_next), or one byte.
size_t char_len(const char* text, bool singleByte) {
    // At the terminator the length is 0, so a loop that advances by this value has to stop at the
    // end of the text by its own test.
    if (!*text) return 0;
    if (singleByte) return 1;
    return static_cast<size_t>(utf8_next(text) - text);
}

// The first character boundary at or after byte pos (at most the length n).
size_t cut_at(const char* text, size_t n, size_t pos, bool singleByte) {
    if (pos >= n) return n;
    if (singleByte) return pos;
    // Walks from the start because a UTF-8 boundary is only known by stepping over whole
    // characters. For "abéc" and pos 3 the steps are 1, 2 and 4, as é takes bytes 2 and 3, so the
    // cut is 4.
    size_t at = 0;
    while (at < pos && at < n) at += char_len(text + at, false);
    return at;
}

// The blank that ends the first word, when it stands among the first
// TERA_STD_WORD_WINDOW bytes; else null.
const char* first_blank(const char* text, size_t n) {
    // The window is capped at n so that the search does not run past the text. A blank at index
    // 255 is found, one at index 256 is not.
    size_t window = n < size_t(TERA_STD_WORD_WINDOW) ? n : size_t(TERA_STD_WORD_WINDOW);
    return static_cast<const char*>(std::memchr(text, ' ', window));
}

// Chooses the romanisation table by code point range. The ranges do not overlap, so the order of
// the tests is free; id is left unset when the answer is false.
bool in_script(int32_t c, TeraDecompTableId* id) {
    if (c >= 0x400 && c <= 0x52F) {
        *id = TERA_CYRILLIC_ROMAN;
    } else if ((c >= 0x370 && c <= 0x3FF) || (c >= 0x1F00 && c <= 0x1FFF)) {
        *id = TERA_GREEK_ROMAN;
    } else if ((c >= 0x600 && c <= 0x6FF) || (c >= 0xFB50 && c <= 0xFDFF)) {
        *id = TERA_ARABIC_ROMAN;
    } else if ((c >= 0x590 && c <= 0x5FF) || (c >= 0xFB1D && c <= 0xFB4F)) {
        *id = TERA_HEBREW_ROMAN;
    } else {
        return false;
    }
    return true;
}

// The romanisation of c into out; its length, or 0 when c stays.
int romanise(int32_t c, int32_t out[TERA_DECOMP_MAX]) {
    TeraDecompTableId id;
    if (!in_script(c, &id)) return 0;
    TeraDecompTable table = tera_get_decomps(id);
    int index = table.find(c);
    // Lying in a script's range is not enough: a code point without an entry in the table also
    // gives 0, which the caller takes as "copy the source bytes".
    if (index < 0) return 0;
    int n = table.expand(index, out);
    return n > 0 ? n : 0;
}

// The byte of charset that stands for code point c, in the byte form of the
// transform's output: c itself below 128, else the first byte 128..255 whose
// entry it is; -1 when the page lacks it.
int byte_for(const int32_t* charset, int32_t c) {
    // A page is searched only from 128 up, since ASCII results are written as themselves. When a
    // code point occurs twice in the page, the lowest byte wins.
    if (c < 0) return -1;
    if (c < 128) return c;
    for (int b = 128; b < 256; b++)
        if (charset[b] == c) return b;
    return -1;
}

// Both objects have static storage, so whoever gets their addresses from the functions below must
// not delete them.
TeraStdTransform stdPrototype(TERA_STD_TRIM_ALL);
TeraAnyToLatinTransform anyToLatinPrototype(defaultEncoding);
}  // namespace

// The prototypes, registered by builtin_transforms.cpp.
TeraTransform* tera_std_prototype() {
    return &stdPrototype;
}
TeraTransform* tera_any_to_latin_prototype() {
    return &anyToLatinPrototype;
}

// ---------------------------------------------------------------------------
// Pinyin digraph codes

char* tera_norm_pinyin(const char* text, AceAttach* arena) {
    if (!text || !arena) return nullptr;
    size_t n = std::strlen(text);
    // A pair shrinks to one byte and nothing grows, so the input length plus the terminator is
    // enough.
    char* out = static_cast<char*>(arena->malloc(static_cast<int64_t>(n + 1)));
    char* w = out;
    for (const char* p = text; *p;) {
        // Pairs are taken greedily from the left and a used character is not looked at again. In
        // "xiao" the pair "ia" is coded first, which leaves a plain "o" and gives x, backslash, o;
        // "ao" is never tried.
        const Digraph* hit = nullptr;
        if (p[1])
            for (const Digraph& d : digraphs)
                if (p[0] == d.first && p[1] == d.second) {
                    hit = &d;
                    break;
                }
        if (hit) {
            *w++ = hit->code;
            p += 2;
        } else {
            *w++ = *p++;
        }
    }
    *w = 0;
    return out;
}

char* tera_reverse_norm_pinyin(const char* text, AceAttach* arena) {
    if (!text || !arena) return nullptr;
    size_t n = std::strlen(text);
    // The worst case is a text made of codes only, where each byte becomes two.
    char* out = static_cast<char*>(arena->malloc(static_cast<int64_t>(2 * n + 1)));
    char* w = out;
    for (const char* p = text; *p; p++) {
        const Digraph* hit = nullptr;
        // Every code character is expanded, also one that stood in the text before any coding, so
        // the way back is exact only for texts that held none of the eight codes.
        for (const Digraph& d : digraphs)
            if (*p == d.code) {
                hit = &d;
                break;
            }
        if (hit) {
            *w++ = hit->first;
            *w++ = hit->second;
        } else {
            *w++ = *p;
        }
    }
    *w = 0;
    return out;
}

// ---------------------------------------------------------------------------
// Standard transform

TeraStdTransform::TeraStdTransform(int32_t m, bool single) : mode(m), singleByte(single) {
    // Keeps mode within 0..14 from the start; write() relies on this, as a valid mode leaves the
    // single-byte bit free.
    if (mode < 0 || mode >= TERA_STD_MODES) mode = TERA_STD_TRIM_ALL;
}

int32_t TeraStdTransform::mode_of(const char* keyword) {
    if (!keyword) return -1;
    for (int m = 0; m < TERA_STD_MODES; m++)
        if (std::strcmp(keyword, keywords[m].upper) == 0 || std::strcmp(keyword, keywords[m].lower) == 0)
            return m;
    return -1;
}

const char* TeraStdTransform::keyword_of(int32_t m) {
    return m >= 0 && m < TERA_STD_MODES ? keywords[m].upper : nullptr;
}

char* TeraStdTransform::code(const char* text, AceAttach* arena) {
    if (!text || !arena) return nullptr;
    size_t n = std::strlen(text);
    // Ends here for all modes, so an empty text stays empty even under ADD_ELLIPSIS, and the cases
    // below can count on n being at least 1.
    if (n == 0) return arena->strdup("");
    switch (mode) {
        case TERA_STD_TRIM_LEFT:
        case TERA_STD_TRIM_RIGHT:
        case TERA_STD_TRIM_ALL: {
            char* out = arena->strdup(text);
            // LEFT sets only lead, RIGHT only trail, and ALL sets both as well as the flag for
            // inner runs. The copy is trimmed in place, so the caller's text is untouched.
            int lead = mode != TERA_STD_TRIM_RIGHT;
            int trail = mode != TERA_STD_TRIM_LEFT;
            ace_trim(out, out, lead, mode == TERA_STD_TRIM_ALL, trail, 1, ' ');
            return out;
        }
        case TERA_STD_USE_PREFIX_3:
            return arena->strdup(text, static_cast<int64_t>(cut_at(text, n, 3, singleByte)));
        case TERA_STD_DEL_PREFIX_3:
            return arena->strdup(text + cut_at(text, n, 3, singleByte));
        case TERA_STD_FIRST_CHAR: {
            char* trimmed = arena->strdup(text);
            // Full trimming turns TABs, line ends and runs into single blanks, so the loop below
            // need only look for ' ' to find the next word: "a\tb\nc" becomes "a b c" and then
            // "abc".
            ace_trim(trimmed, trimmed, 1, 1, 1, 1, ' ');
            // The result is never longer than the trimmed text: write in place.
            char* w = trimmed;
            for (const char* p = trimmed; *p;) {
                size_t len = char_len(p, singleByte);
                // Source and target lie in the same buffer and may overlap, hence memmove. The
                // writer w never passes the reader p.
                std::memmove(w, p, len);
                w += len;
                const char* blank = std::strchr(p + len, ' ');
                if (!blank) break;
                p = blank + 1;
            }
            *w = 0;
            return trimmed;
        }
        case TERA_STD_FIRST_WORD: {
            const char* blank = first_blank(text, n);
            return arena->strdup(text, blank ? blank - text : static_cast<int64_t>(n));
        }
        case TERA_STD_DEL_FIRST: {
            const char* blank = first_blank(text, n);
            // Without a blank in the window the whole text counts as the first word, so nothing
            // remains.
            return arena->strdup(blank ? blank + 1 : "");
        }
        case TERA_STD_TAB2SPACE: {
            char* out = arena->strdup(text);
            for (char* p = out; *p; p++)
                if (*p == '\t') *p = ' ';
            return out;
        }
        case TERA_STD_PIPE2BROKEN: {
            // Sized for a UTF-8 text of bars only, each of which becomes two bytes.
            char* out = static_cast<char*>(arena->malloc(static_cast<int64_t>(2 * n + 1)));
            char* w = out;
            for (const char* p = text; *p; p++) {
                if (*p != '|') {
                    *w++ = *p;
                } else if (singleByte) {
                    *w++ = static_cast<char>(BROKEN_BAR);
                } else {
                    *w++ = static_cast<char>(0xC2);
                    *w++ = static_cast<char>(BROKEN_BAR);
                }
            }
            *w = 0;
            return out;
        }
        case TERA_STD_NORM_PINYIN:
            return tera_norm_pinyin(text, arena);
        case TERA_STD_REVERSE_NORM_PINYIN:
            return tera_reverse_norm_pinyin(text, arena);
        case TERA_STD_ADD_ELLIPSIS: {
            // Three dots and the terminator; the second copy takes four bytes so that the
            // literal's own zero ends the text.
            char* out = static_cast<char*>(arena->malloc(static_cast<int64_t>(n + 4)));
            std::memcpy(out, text, n);
            std::memcpy(out + n, "...", 4);
            return out;
        }
        case TERA_STD_REMOVE_ELLIPSIS:
            if (n >= 3 && std::memcmp(text + n - 3, "...", 3) == 0)
                return arena->strdup(text, static_cast<int64_t>(n - 3));
            return arena->strdup(text);
        case TERA_STD_EMPTY_STR:
        default:
            return arena->strdup("");
    }
}

int TeraStdTransform::read(AceFile* file) {
    if (!file) return -1;
    int32_t stored = file->get_int();
    // The flag bit is removed before the range check. 0x103 gives mode 3 with single-byte texts,
    // while 0x200 keeps its unknown bit and is refused. The members are set only after the check,
    // so a refused value leaves the object as it was.
    int32_t m = stored & ~TERA_STD_SINGLE_BYTE;
    if (m < 0 || m >= TERA_STD_MODES) return -1;
    mode = m;
    singleByte = (stored & TERA_STD_SINGLE_BYTE) != 0;
    return 0;
}

int TeraStdTransform::write(AceFile* file) {
    if (!file) return -1;
    return file->put_int(mode | (singleByte ? TERA_STD_SINGLE_BYTE : 0));
}

int TeraStdTransform::magic() const {
    return std_magic();
}

TeraTransform* TeraStdTransform::create(const char* name, const char* encoding) const {
    // Without a name the encoding is ignored and the result works on UTF-8 texts.
    if (!name) return new TeraStdTransform(TERA_STD_TRIM_ALL);
    int32_t m = mode_of(name);
    if (m < 0) return nullptr;
    return new TeraStdTransform(m, tera_get_charset_map(encoding) != nullptr);
}

TeraTransform* TeraStdTransform::clone() const {
    return new TeraStdTransform(mode, singleByte);
}

bool TeraStdTransform::use_field_map() const {
    return mode != TERA_STD_NORM_PINYIN && mode != TERA_STD_REVERSE_NORM_PINYIN;
}

// ---------------------------------------------------------------------------
// Any-to-Latin transform

TeraAnyToLatinTransform::TeraAnyToLatinTransform(const char* name)
    : encoding(defaultEncoding), charset(nullptr) {
    set_encoding(name);
}

// Sets encoding and charset together; they must stay in step, because code() looks only at the
// table and write() only at the name. The default name points to the constant and takes no arena
// memory. An unknown name is kept, with a null table that means UTF-8.
void TeraAnyToLatinTransform::set_encoding(const char* name) {
    if (!name || !*name || std::strcmp(name, defaultEncoding) == 0) {
        encoding = defaultEncoding;
    } else {
        encoding = arena.strdup(name);
    }
    charset = tera_get_charset_map(encoding);
}

char* TeraAnyToLatinTransform::code(const char* text, AceAttach* out) {
    if (!text || !out) return nullptr;
    std::string result;
    int32_t expansion[TERA_DECOMP_MAX];
    char buffer[TERA_UTF8_MAX];
    if (!charset) {
        for (const char* p = text; *p;) {
            int c = 0;
            int len = utf8_decode(&c, p);
            int n = romanise(c, expansion);
            if (n == 0) {
                // Copies the source bytes instead of encoding c again, which keeps unchanged
                // characters byte for byte.
                result.append(p, static_cast<size_t>(len));
            } else {
                for (int k = 0; k < n; k++)
                    result.append(buffer, static_cast<size_t>(utf8_encode(expansion[k], buffer)));
            }
            p += len;
        }
    } else {
        // The bytes are read as unsigned so that those from 128 up index the table at 128..255 and
        // not below its start.
        for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; p++) {
            int n = romanise(charset[*p], expansion);
            if (n == 0) {
                result.push_back(static_cast<char>(*p));
                continue;
            }
            for (int k = 0; k < n; k++) {
                int b = byte_for(charset, expansion[k]);
                // Skips -1, a character the page lacks, and also 0, which would end the result
                // early.
                if (b > 0) result.push_back(static_cast<char>(b));
            }
        }
    }
    return out->strdup(result.data(), static_cast<int64_t>(result.size()));
}

int TeraAnyToLatinTransform::read(AceFile* file) {
    if (!file) return -1;
    // The name is read into a separate arena because the member arena is emptied before the name
    // is copied. A missing name returns before anything changes, so the old encoding stays in use.
    AceAttach scratch;
    char* name = file->get_string_attach(&scratch);
    if (!name) return -1;
    arena.free_all();
    set_encoding(name);
    return 0;
}

int TeraAnyToLatinTransform::write(AceFile* file) {
    if (!file) return -1;
    // Only the name is stored; read() looks the table up again.
    return file->put_string(encoding);
}

int TeraAnyToLatinTransform::magic() const {
    return a2l_magic();
}

TeraTransform* TeraAnyToLatinTransform::create(const char* name, const char* enc) const {
    if (!name) return new TeraAnyToLatinTransform(defaultEncoding);
    if (std::strcmp(name, "ANY_TO_LATIN") != 0) return nullptr;
    return new TeraAnyToLatinTransform(enc);
}

TeraTransform* TeraAnyToLatinTransform::clone() const {
    // The constructor copies a non-default name into the new object's own arena, so the clone may
    // outlive its source.
    return new TeraAnyToLatinTransform(encoding);
}
