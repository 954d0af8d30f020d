/*
 * Codes each blank-separated word of a text by its sound or its letter shapes, so that similar
 * words get equal or similar codes. The transform's code method strips glob characters, cuts the
 * text into words and hands each one to the coder its mode selects; the coders append to one
 * shared output string. They read letters through a character map, which folds variants together
 * before a coding rule is applied. A map is built on first use and then shared by all transform
 * objects. The lowest bit of a mode marks UTF-8 and the other bits choose the coder.
 */
#include "tera/transform/phonetic.h"

#include <strings.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "ace/core/magic.h"
#include "ace/core/mem.h"
#include "ace/io/file.h"
#include "tera/text/map.h"
#include "tera/text/map_config.h"
#include "tera/text/utf8.h"

namespace {

// ---------------------------------------------------------------------------
// Prepared maps

// One slot per mode; SHAPE_UTF8 reads through the SHAPE slot.
struct PreparedMap {
    // Guards the single build of map; once it has run, map is only read.
    std::once_flag once;
    std::unique_ptr<TeraMap> map;
};

// The function-local static is constructed at the first call, so the slots are usable even if
// another file's static initialisation asks for a map.
PreparedMap* map_slots() {
    static PreparedMap slots[TeraPhoneticTransform::NUM_MODES];
    return slots;
}

// Builds the map for one mode, split into its UTF-8 bit and its even base code. In set_map the
// first argument is what each character of the second one becomes, so V and W both read as F for
// EXOPHONE. The coders rely on this folding: their switches have no cases for the letters that are
// folded away here.
TeraMap* build_map(int32_t mode) {
    const bool utf8 = (mode & 1) != 0;
    const int32_t code = mode & ~1;
    const char* page = utf8 ? nullptr : "iso8859-1";
    // Replaces the page chosen above for both SHAPE modes, which is why they can share one map.
    if (code == TeraPhoneticTransform::SHAPE) page = "ascii";
    TeraMapConfig config(page);
    switch (code) {
        case TeraPhoneticTransform::EXOPHONE:
            config.set_tokens("CGPFSKTNREOHLY0123456789");
            config.set_map("F", "VW");
            config.set_map("G", "J");
            config.set_map("P", "B");
            config.set_map("S", "Z");
            config.set_map("K", "QX");
            config.set_map("T", "D");
            config.set_map("N", "M");
            config.set_map("O", "U");
            config.set_map("E", "AI");
            if (utf8) config.set_map("S", "\xC3\x9F\xE1\xBA\x9E");  // ß and capital ß (U+1E9E)
            config.map_upper();
            config.deaccentuate();
            break;
        case TeraPhoneticTransform::SOUNDEX:
            config.set_tokens("a-z");
            config.map_lower();
            config.deaccentuate();
            break;
        case TeraPhoneticTransform::METAPHONE:
            config.set_tokens("A-Z");
            config.map_upper();
            config.deaccentuate();
            break;
        case TeraPhoneticTransform::SHAPE:
            config.set_tokens(nullptr);
            // A letter may become two shape characters: b turns into "to" and d into "ot", a stem
            // and a bowl in the order they are seen.
            config.set_map("II", "MWHNUVX");
            config.set_map("I", "AJLTY");
            config.set_map("O", "CDGQS");
            config.set_map("E", "BFKPRZ");
            config.set_map("rr", "nuwm");
            config.set_map("r", "rivxz");
            config.set_map("o", "aces");
            config.set_map("ot", "d");
            config.set_map("oy", "gq");
            config.set_map("y", "j");
            config.set_map("yo", "p");
            config.set_map("to", "b");
            config.set_map("t", "fl");
            config.set_map("tr", "kh");
            break;
        default:  // KOELNER
            config.set_tokens("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
            config.map_upper();
            config.deaccentuate();
            config.expand_umlauts();
            break;
    }
    return config.compile();
}

// ---------------------------------------------------------------------------
// Reading a word

// Calls visit with the character of every token of word (ASCII for every
// prepared map); tokens without an ASCII character are skipped.
template <class F>
void for_each_char(const TeraMap* map, const char* word, F visit) {
    TeraMapScanner scanner(map, word, 1);
    for (int t; (t = scanner.next_token()) > 0;) {
        // Glob tokens are no letters and must be skipped before token_list is indexed with them.
        if (t >= TERA_MAP_FIRST_GLOB) continue;
        uint32_t c = map->token_list[t];
        if (c > 0 && c < 128) visit(static_cast<char>(c));
    }
}

// The characters of word as one string.
std::string word_chars(const TeraMap* map, const char* word) {
    std::string s;
    for_each_char(map, word, [&](char c) { s += c; });
    return s;
}

// ---------------------------------------------------------------------------
// EXOPHONE

void code_exophone(const TeraMap* map, const char* word, std::string& out) {
    // The latest code letter is held back in p and written only when a different one follows, so
    // that a later letter can still change it. "PHONE" shows this: P is pending, H turns it into
    // F, then O, N and E each push out their predecessor, and the final flush writes the last one,
    // giving "FONE".
    static const char* const digitText[10] = {"SEL", "ON", "TF",   "FL", "FO",
                                              "FEF", "SE", "SEFE", "EK", "NEN"};
    static const char digitPending[10] = {'O', 'E', 'O', 'E', 'L', 'E', 'K', 'N', 'T', 'E'};
    char p = 0;  // the pending letter, none at first
    auto flush = [&]() {
        if (p) out += p;
    };
    for_each_char(map, word, [&](char x) {
        if (x >= '0' && x <= '9') {
            // The spelled digit is written except for its last letter, which stays pending so that
            // the next letter can act on it: 1 writes "ON" and holds E, which makes "ONE" at the
            // end of a word.
            out += digitText[x - '0'];
            p = digitPending[x - '0'];
            return;
        }
        char y = 0;
        switch (x) {
            case 'C':
                // Here and in the cases below, a y left at 0 means the letter is silent after this
                // pending letter and p stays as it is.
                if (p != 'S') y = 'K';
                break;
            case 'E':
                if (p != 'O') y = 'E';
                break;
            case 'G':
                if (p != 'N') y = 'K';
                break;
            case 'H':
                // H never stands for itself: it opens a word as K, turns a pending P or T into F
                // and is otherwise silent.
                if (!p)
                    p = 'K';
                else if (p == 'P' || p == 'T')
                    p = 'F';
                return;
            case 'O':
                // The map has already turned A into E and U into O, so "AU" arrives as E, O and
                // collapses to a single O.
                if (p == 'E')
                    p = 'O';
                else
                    y = 'O';
                break;
            case 'R':
                if (p != 'K') y = 'L';
                break;
            case 'S':
                // S absorbs a pending K or T, so "TS" leaves only S.
                if (p == 'K' || p == 'T')
                    p = 'S';
                else
                    y = 'S';
                break;
            case 'Y':
                // Y after a vowel merges with it into E; after a consonant, or at the start, it
                // becomes a new pending E.
                if (p == 'E' || p == 'O') {
                    p = 'E';
                } else {
                    flush();
                    p = 'E';
                }
                return;
            case 'F':
            case 'K':
            case 'L':
            case 'N':
            case 'P':
            case 'T':
                y = x;
                break;
            default:
                return;
        }
        // Repeats collapse here: "ANNA" is read as E, N, N, E and gives "ENE".
        if (!y || y == p) return;
        flush();
        p = y;
    });
    flush();
}

// ---------------------------------------------------------------------------
// SOUNDEX

// The digit of a lower-case letter: 0 for a vowel, -1 for h, w, y.
int soundex_digit(char c) {
    // The type is explicitly signed because plain char may be unsigned, and -1 would then be lost.
    static const signed char digits[26] = {
        //  a  b  c  d  e  f  g  h   i  j  k  l  m  n  o  p  q  r  s  t  u  v  w   x  y   z
        0, 1, 2, 3, 0, 1, 2, -1, 0, 2, 2, 4, 5, 5, 0, 1, 2, 6, 2, 3, 0, 1, -1, 2, -1, 2};
    return c >= 'a' && c <= 'z' ? digits[c - 'a'] : -1;
}

// Writes the first letter and exactly three digits, padded with zeros. Equal digits merge unless a
// vowel stands between them; h, w and y leave last alone and so do not separate. In "ashcraft", s
// gives 2, c is dropped because only h lies between, r gives 6 and f gives 1: "a261". A word
// without letters adds nothing.
void code_soundex(const TeraMap* map, const char* word, std::string& out) {
    std::string letters = word_chars(map, word);
    if (letters.empty()) return;
    out += letters[0];
    // The first letter's digit counts as written, so the f in "pfister" merges with the p and the
    // code is "p236".
    int last = soundex_digit(letters[0]);  // -1: none
    int written = 0;
    for (size_t i = 1; i < letters.size() && written < 3; i++) {
        int d = soundex_digit(letters[i]);
        if (d == 0) {
            last = -1;  // a vowel separates equal digits
        } else if (d > 0 && d != last) {
            out += static_cast<char>('0' + d);
            last = d;
            written++;
        }
    }
    for (; written < 3; written++) out += '0';
}

// ---------------------------------------------------------------------------
// METAPHONE

bool is_vowel(char c) {
    return c == 'A' || c == 'E' || c == 'I' || c == 'O' || c == 'U';
}

bool is_front_vowel(char c) {
    return c == 'E' || c == 'I' || c == 'Y';
}

// Applies the rules for word beginnings once, then walks the rest with up to two letters of
// lookahead. Vowels are written only at the beginning of a word; later they just separate codes.
// Each branch of the loop has to advance i, or the loop would not end.
void code_metaphone(const TeraMap* map, const char* word, std::string& out) {
    const std::string w = word_chars(map, word);
    const size_t n = w.size();
    if (!n) return;
    // Gives 0 past the end, so lookahead needs no bounds checks and matches no letter there.
    auto at = [&](size_t k) -> char { return k < n ? w[k] : 0; };
    char last = 0;  // the last code written, for collapsing repeats
    // Drops a code equal to the one before it: "BELL" gives "BL". A vowel clears last, so both
    // codes of "BOB" are kept as "BB".
    auto put = [&](char code) {
        if (code != last) out += code;
        last = code;
    };

    size_t i = 0;
    const char a = w[0], b = at(1);
    if (a == 'A' && b == 'E') {
        put('E');
        i = 2;
    } else if (a == 'A') {
        put('A');
        i = 1;
    } else if ((a == 'G' || a == 'K' || a == 'P') && b == 'N') {
        put('N');
        i = 2;
    } else if (a == 'W' && b == 'R') {
        put('R');
        i = 2;
    } else if (a == 'W' && b == 'H') {
        put('H');
        i = 2;
    } else if (a == 'X') {
        put('S');
        i = 1;
    } else if (a == 'E' || a == 'I' || a == 'O' || a == 'U') {
        put(a);
        i = 1;
    }

    while (i < n) {
        const char x = w[i], next = at(i + 1), after = at(i + 2);
        switch (x) {
            case 'A':
            case 'E':
            case 'I':
            case 'O':
            case 'U':
                // The vowel and a following H are skipped together when no vowel comes next. As
                // last is kept, equal codes on either side still merge.
                if (next == 'H' && !is_vowel(after)) {
                    i += 2;
                } else {
                    i++;
                    last = 0;
                }
                break;
            case 'B':
            case 'F':
            case 'J':
            case 'K':
            case 'L':
            case 'N':
            case 'R':
            case 'H':
                put(x);
                i++;
                break;
            case 'Q':
                put('K');
                i++;
                break;
            case 'V':
                put('F');
                i++;
                break;
            case 'Z':
                put('S');
                i++;
                break;
            case 'C':
                // Only two letters are consumed, so the A of "CIA" is still read and separates the
                // codes around it: "SOCIAL" gives "SXL".
                if ((next == 'I' && after == 'A') || next == 'H') {
                    put('X');
                    i += 2;
                } else if (is_front_vowel(next)) {
                    put('S');
                    i += 2;
                } else if (next == 'K') {
                    put('C');
                    i += 2;
                } else {
                    put('K');
                    i++;
                }
                break;
            case 'D':
                // All three letters are consumed, so the G is not coded a second time: "EDGE"
                // gives "EJ".
                if (next == 'G' && is_front_vowel(after)) {
                    put('J');
                    i += 3;
                } else {
                    put('T');
                    i++;
                }
                break;
            case 'G':
                if (next == 'N') {
                    i++;
                } else if (is_front_vowel(next)) {
                    put('J');
                    // Only the G is passed; the vowel goes through its own case and clears last.
                    i++;
                } else if (next == 'H' && after && !is_vowel(after)) {
                    i++;
                } else {
                    put('K');
                    // Skipping the second G keeps it from being read as J before a front vowel:
                    // "BIGGER" gives "BKR".
                    i += next == 'G' ? 2 : 1;
                }
                break;
            case 'M':
                put('M');
                // The B of a final "MB" is silent: in "THUMB" i is 3 and n is 5, so both letters
                // are passed and the code is "0M".
                i += next == 'B' && i + 2 == n ? 2 : 1;
                break;
            case 'P':
                if (next == 'H') {
                    put('F');
                    i += 2;
                } else {
                    put('P');
                    i++;
                }
                break;
            case 'S':
                // SCH is coded as two sounds, so "SCHOOL" gives "SKL".
                if (next == 'C' && after == 'H') {
                    put('S');
                    put('K');
                    i += 3;
                } else if (next == 'H' || (next == 'I' && (after == 'A' || after == 'O'))) {
                    put('X');
                    i += 2;
                } else {
                    put('S');
                    i++;
                }
                break;
            case 'T':
                if (next == 'C' && after == 'H') {
                    put('X');
                    i += 3;
                } else if (next == 'I' && (after == 'A' || after == 'O')) {
                    put('X');
                    i += 2;
                } else if (next == 'H') {
                    // The digit zero, not the letter O, is the code for TH.
                    put('0');
                    i += 2;
                } else {
                    put('T');
                    i++;
                }
                break;
            case 'W':
            case 'Y':
                // W and Y count only before a vowel, which is consumed with them: "AWAY" keeps its
                // W, drops its final Y and gives "AW".
                if (is_vowel(next)) {
                    put(x);
                    i += 2;
                } else {
                    i++;
                }
                break;
            case 'X':
                put('K');
                put('S');
                i++;
                break;
            default:
                i++;
                break;
        }
    }
}

// ---------------------------------------------------------------------------
// SHAPE

void code_shape(const TeraMap* map, const char* word, std::string& out) {
    // Repeats are kept, unlike in the sound coders, since each shape character describes part of
    // the word's outline.
    for_each_char(map, word, [&](char c) { out += c; });
}

// ---------------------------------------------------------------------------
// KOELNER

bool one_of(char c, const char* set) {
    // The test of c is needed because strchr finds the terminator when asked for 0, which would
    // make the end of a word match every set.
    return c && std::strchr(set, c) != nullptr;
}

// Spells digits as German words first, so that "8" and "ACHT" both give "042", then turns each
// letter into a digit by its neighbours.
void code_koelner(const TeraMap* map, const char* word, std::string& out) {
    static const char* const numberWords[10] = {"NULL", "EINS",  "ZWEI",   "DREI", "VIER",
                                                "FUNF", "SECHS", "SIEBEN", "ACHT", "NEUN"};
    std::string s;
    for_each_char(map, word, [&](char c) {
        if (c >= '0' && c <= '9')
            s += numberWords[c - '0'];
        else if (c >= 'A' && c <= 'Z')
            s += c;
    });
    // out may already hold earlier words, so the start of this word's code has to be remembered to
    // recognise its first digit.
    const size_t start = out.size();
    int last = -1;  // the previous code (also one not written); -1 none
    // A 0 is written only as the first digit, but it is always recorded in last and so separates
    // equal digits: "MAMA" gives "66". H emits nothing, so the vowel behind a leading H still
    // counts as first and "HAUS" gives "08".
    auto emit = [&](int d) {
        if (d != last && (d != 0 || out.size() == start)) out += static_cast<char>('0' + d);
        last = d;
    };
    for (size_t i = 0; i < s.size(); i++) {
        const char x = s[i];
        const char next = i + 1 < s.size() ? s[i + 1] : 0;
        const char before = i > 0 ? s[i - 1] : 0;
        switch (x) {
            case 'A':
            case 'E':
            case 'I':
            case 'J':
            case 'O':
            case 'U':
            case 'Y':
                emit(0);
                break;
            case 'B':
                emit(1);
                break;
            case 'P':
                emit(next == 'H' ? 3 : 1);
                break;
            case 'D':
            case 'T':
                // Before C, S or Z the letter shares their 8 and merges with it: "KATZE" gives
                // "48".
                emit(one_of(next, "CSZ") ? 8 : 2);
                break;
            case 'F':
            case 'V':
            case 'W':
                emit(3);
                break;
            case 'G':
            case 'K':
            case 'Q':
                emit(4);
                break;
            case 'C':
                // C is 4 or 8 depending on the next letter, with a wider set for 4 at the start of
                // a word. After S or Z it is 8 whatever follows and merges with their 8: "SCHULE"
                // gives "85".
                if (i == 0)
                    emit(one_of(next, "AHKLOQRUX") ? 4 : 8);
                else if (one_of(before, "SZ"))
                    emit(8);
                else
                    emit(one_of(next, "AHKOQUX") ? 4 : 8);
                break;
            case 'X':
                // Two codes for one letter: "HEXE" gives "048". After a K the 4 merges with the
                // one already recorded.
                emit(4);
                emit(8);
                break;
            case 'L':
                emit(5);
                break;
            case 'M':
            case 'N':
                emit(6);
                break;
            case 'R':
                emit(7);
                break;
            case 'S':
            case 'Z':
                emit(8);
                break;
            default:  // H has no code
                break;
        }
    }
}

// ---------------------------------------------------------------------------
// Whole texts

// Copies text into out without glob characters: "*" and "]" removed, a group
// in square brackets (a run of "[" opening it) replaced by its first member,
// which gives nothing when it is "]" or "*". A group that is not closed keeps
// its first member and ends the text. In UTF-8 the member is a whole
// character. out has room for strlen(text) + 1 bytes.
void remove_globs(const char* text, char* out, bool utf8) {
    // Copying never writes more than it has read, which is why strlen(text) + 1 bytes suffice.
    // "a*[bc]d" becomes "abd": the star is dropped, b is copied as the first member, and c is
    // skipped up to the bracket.
    const char* p = text;
    while (*p) {
        if (*p == '*' || *p == ']') {
            p++;
            continue;
        }
        if (*p != '[') {
            *out++ = *p++;
            continue;
        }
        while (*p == '[') p++;
        if (!*p) break;
        if (*p != ']' && *p != '*') {
            // In UTF-8 mode check_utf8 has already run on the text, so a complete character
            // follows.
            const char* end = utf8 ? utf8_next(p) : p + 1;
            while (p < end) *out++ = *p++;
        }
        // This also closes a group with a single member, such as "[b]".
        if (*p == ']') {  // the first member was "]": the group is closed
            p++;
            continue;
        }
        while (*p && *p != ']') p++;
        if (!*p) break;
        p++;
    }
    *out = 0;
}

// Throws the decoder's AceException when text is not valid UTF-8.
void check_utf8(const char* text) {
    // The decoded values are dropped; the loop runs only for the exception that utf8_decode
    // raises.
    for (const char* p = text; *p;) {
        int code = 0;
        p += utf8_decode(&code, p);
    }
}

}  // namespace

// An out-of-range mode falls back to EXOPHONE, so mode is a valid slot index from construction on.
TeraPhoneticTransform::TeraPhoneticTransform(int32_t m) : mode(m >= 0 && m < NUM_MODES ? m : EXOPHONE) {}

TeraPhoneticTransform::~TeraPhoneticTransform() = default;

const char* TeraPhoneticTransform::mode_keyword(int32_t m) {
    static const char* const keywords[] = {"EXOPHONE", "SOUNDEX", "METAPHONE", "SHAPE", "KOELNER"};
    // Two neighbouring modes, single-byte and UTF-8, share a keyword, hence m / 2: modes 2 and 3
    // are both "SOUNDEX".
    return m >= 0 && m < NUM_MODES ? keywords[m / 2] : nullptr;
}

// Returns a borrowed pointer: the slot owns the map for the rest of the program. Concurrent first
// calls wait for one build, and if that build throws, call_once lets a later call try again.
const TeraMap* TeraPhoneticTransform::prepared_map(int32_t m) {
    if (m < 0 || m >= NUM_MODES) return nullptr;
    // Must come before the slot is chosen, so that both SHAPE modes use the same once flag and
    // map.
    if (m == SHAPE_UTF8) m = SHAPE;
    PreparedMap& slot = map_slots()[m];
    std::call_once(slot.once, [&]() { slot.map.reset(build_map(m)); });
    return slot.map.get();
}

// Returns the codes in the caller's arena, with the working copy kept in a local one. Null input
// gives null, an empty text an empty string, and malformed text in a UTF-8 mode leaves by
// exception before a map is requested.
char* TeraPhoneticTransform::code(const char* text, AceAttach* arena) {
    if (!text || !arena) return nullptr;
    if (!*text) return arena->strdup("");
    const bool utf8 = (mode & 1) != 0;
    const int32_t kind = mode & ~1;
    if (utf8) check_utf8(text);
    const TeraMap* map = prepared_map(mode);
    if (!map) return nullptr;

    // The words, each NUL-terminated in a scratch copy; the codes are
    // gathered in out.
    AceAttach scratch;
    const size_t length = std::strlen(text);
    char* words = static_cast<char*>(scratch.malloc(static_cast<int64_t>(length) + 1));
    if (std::strpbrk(text, "*[]"))
        remove_globs(text, words, utf8);
    else
        std::memcpy(words, text, length + 1);
    // The copy is filtered in place, as w never overtakes r. Every byte of a multi-byte UTF-8
    // character is 128 or above, so such characters vanish whole.
    if (kind == SHAPE) {
        // Shapes are read in ASCII: characters beyond it are dropped.
        char* w = words;
        for (const char* r = words; *r; r++)
            if (static_cast<unsigned char>(*r) < 128) *w++ = *r;
        *w = 0;
    }

    std::string out;
    // Only a capacity hint: a one-letter SOUNDEX word already grows to four characters, and
    // spelled digits can grow further.
    out.reserve(length + 4);
    char* word = words;
    for (;;) {
        // Only the blank separates words, and each one is reproduced. Two blanks in a row enclose
        // an empty word, so "a  b" gives "a000  b000" in SOUNDEX with both blanks kept.
        char* blank = std::strchr(word, ' ');
        if (blank) *blank = 0;
        switch (kind) {
            case EXOPHONE:
                code_exophone(map, word, out);
                break;
            case SOUNDEX:
                code_soundex(map, word, out);
                break;
            case METAPHONE:
                code_metaphone(map, word, out);
                break;
            case SHAPE:
                code_shape(map, word, out);
                break;
            default:
                code_koelner(map, word, out);
                break;
        }
        if (!blank) break;
        out += ' ';
        word = blank + 1;
    }
    return arena->strdup(out.c_str(), static_cast<int64_t>(out.size()));
}

int TeraPhoneticTransform::read(AceFile* file) {
    if (!file) return -1;
    int32_t m = file->get_int();
    // Checked before mode is assigned, so a refused value leaves the object as it was.
    if (m < 0 || m >= NUM_MODES) return -1;
    mode = m;
    return 0;
}

int TeraPhoneticTransform::write(AceFile* file) {
    if (!file) return -1;
    return file->put_int(mode);
}

int TeraPhoneticTransform::magic() const {
    static const int32_t fonex = ace_str_to_magic("FONEX");
    return fonex;
}

// Returns a new object for an exact, case-sensitive keyword, or null for an unknown one. A missing
// encoding counts as UTF-8, so "SOUNDEX" alone gives mode 3 and with "iso8859-1" mode 2. Without a
// name the result is mode 0 whatever the encoding.
TeraTransform* TeraPhoneticTransform::create(const char* name, const char* encoding) const {
    if (!name) return new TeraPhoneticTransform(EXOPHONE);
    for (int32_t m = 0; m < NUM_MODES; m += 2) {
        if (std::strcmp(name, mode_keyword(m)) != 0) continue;
        const bool singleByte = encoding && strcasecmp(encoding, "utf-8") != 0;
        return new TeraPhoneticTransform(singleByte ? m : m + 1);
    }
    return nullptr;
}

TeraTransform* TeraPhoneticTransform::clone() const {
    // Copying the mode is enough, as the maps belong to the shared slots.
    return new TeraPhoneticTransform(mode);
}

bool TeraPhoneticTransform::use_field_map() const {
    return false;
}

bool TeraPhoneticTransform::is_thread_safe() const {
    return false;
}

namespace {

// The registered prototype (mode 0).
TeraPhoneticTransform phoneticPrototype(TeraPhoneticTransform::EXOPHONE);

}  // namespace

// Hands out only the address of a static object, so it may be called before phoneticPrototype is
// constructed. The object must not be deleted.
TeraTransform* tera_phonetic_prototype() {
    return &phoneticPrototype;
}
