/*
 * Builds the tables that turn text into token numbers: tokens are declared first, further
 * characters are then mapped onto them, and compile copies the result into a TeraMap. An ordinary
 * entry packs up to four token numbers into 32 bits, the first in the lowest byte, and 0 stands
 * for no token. In code-page mode token_map is indexed by byte; in UTF-8 mode it serves ASCII
 * directly, and a marker under a lead byte sends the lookup to unicode_map. The mapping steps read
 * their targets from the tables they change, so tokens must exist before mappings, and the order
 * of mapping calls affects the result.
 */
#include "tera/text/map_config.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/options.h"
#include "ace/core/reporter.h"
#include "ace/core/string_list.h"
#include "ace/io/input.h"
#include "tera/text/code_page.h"
#include "tera/text/map.h"
#include "tera/text/utf8.h"

namespace {

// Buffer size of the line input of mapping files.
constexpr int64_t MAP_FILE_BUFFER = 100000;

// Expands a character set of the code-page mode (C escapes, ranges x-y, a
// leading or trailing "-" literal) into bytes 1 to 255, in the order given.
// False for a descending range.
bool expand_byte_set(const char* set, std::vector<unsigned char>* out) {
    const char* p = set;
    while (*p) {
        unsigned char lo = ace_unescape_one(&p);
        // A zero byte, written as an escape, ends the set just as the end of the string does.
        if (!lo) break;
        // The test of p[1] keeps a trailing "-" literal: for "a-" this pass stores a, and the next
        // one stores the hyphen.
        if (p[0] == '-' && p[1]) {
            ++p;
            unsigned char hi = ace_unescape_one(&p);
            if (!hi) {
                out->push_back(lo);
                break;
            }
            if (hi < lo) return false;
            // The counter is wider than a byte on purpose: with an unsigned char, a range ending
            // at 255 would wrap to 0 and not terminate.
            for (unsigned c = lo; c <= hi; c++) out->push_back(static_cast<unsigned char>(c));
        } else {
            out->push_back(lo);
        }
    }
    return true;
}

// The UTF-8 text of up to TERA_DECOMP_MAX code points (for messages).
void code_points_text(const int32_t* codes, int n, char* out) {
    // Codes outside 1 to TERA_UNICODE_MAX are dropped. The caller provides room for n times
    // TERA_UTF8_MAX bytes plus the final zero.
    char* w = out;
    for (int i = 0; i < n; i++)
        if (codes[i] > 0 && codes[i] <= TERA_UNICODE_MAX) w += utf8_encode(codes[i], w);
    *w = 0;
}

// Used in UTF-8 mode, where an overlong sequence is reported and cut to four tokens; code-page
// mode throws instead.
void report_too_long(const char* text) {
    std::printf("Substitution sequences is longer than 4 characters:%s\n", text);
    std::fflush(stdout);
}

}  // namespace

// num_tokens starts at 1 because number 0 is reserved for "no token"; the first added token
// therefore gets number 1.
TeraMapConfig::TeraMapConfig(const char* codePage)
    : num_tokens(1), unicode_map(nullptr), charset(tera_get_charset_map(codePage)) {
    std::memset(token_map, 0, sizeof token_map);
    std::memset(token_list, 0, sizeof token_list);
}

TeraMapConfig::~TeraMapConfig() {
    // unicode_map is owned here and stays null until the first character of 128 or above is
    // stored.
    delete unicode_map;
}

// ---------------------------------------------------------------------------
// Building blocks

int TeraMapConfig::byte_of(int code) const {
    // Without a character set there is no byte to find, and code 0 is refused because byte 0 ends
    // strings. The scan runs upwards, so if two bytes stand for the same code point the lower one
    // is returned.
    if (!charset || code <= 0) return -1;
    for (int k = 1; k < 256; k++)
        if (charset[k] == code) return k;
    return -1;
}

// Returns the packed sequence of a code point, or 0 if it is out of range or the code page has no
// byte for it.
uint32_t TeraMapConfig::get_tokens(int code) const {
    if (code <= 0 || code > TERA_UNICODE_MAX) return 0;
    if (!is_utf8()) {
        int k = byte_of(code);
        return k < 0 ? 0 : token_map[k];
    }
    uint32_t e = token_map[utf8_lead_byte(code)];
    // An entry other than the marker is the answer itself: the tokens of an ASCII character, or 0
    // for a lead byte under which nothing was stored.
    if (e != TERA_MAP_UTF8_LEAD) return e;
    return unicode_map ? unicode_map->find(code) : 0;
}

// Gives code point c the packed sequence s, replacing an earlier one. A sequence of 0 is refused,
// so this method cannot remove a mapping. It returns -1 if nothing was stored, which apply_pairs
// and apply_decomps use to count their changes.
int TeraMapConfig::set_code_point(int c, uint32_t s) {
    if (s == 0 || c <= 0 || c > TERA_UNICODE_MAX) return -1;
    if (!is_utf8()) {
        // Code-page mode: the byte that stands for the code point.
        int k = c < 128 && (!charset || charset[c] == c) ? c : byte_of(c);
        if (k <= 0) return -1;
        token_map[k] = s;
        // Only a sequence of a single token can name a character for token_list, and the first
        // character keeps the place. If A is token 1 and a is later mapped to it, token_list[1]
        // remains A.
        if (s <= 0xFF && token_list[s] == 0) token_list[s] = uint32_t(k);
        return 0;
    }
    if (c < 128) {
        token_map[c] = s;
        if (s <= 0xFF && token_list[s] == 0) token_list[s] = uint32_t(c);
        return 0;
    }
    // The marker covers every character sharing this lead byte, so from now on get_tokens looks
    // all of them up in unicode_map.
    token_map[utf8_lead_byte(c)] = TERA_MAP_UTF8_LEAD;
    if (!unicode_map) unicode_map = new AVLMap<unsigned>(0);
    unicode_map->find_or_insert(c)->value = s;
    return 0;
}

// Appends the tokens of seq to the n tokens already in acc. With acc 0x0201, n 2 and seq 0x0403,
// acc becomes 0x04030201 and n becomes 4. A further token makes it return false, while those that
// fitted stay in acc.
bool TeraMapConfig::append_tokens(uint32_t* acc, int* n, uint32_t seq) {
    for (int k = 0; k < 4; k++) {
        uint32_t t = (seq >> (8 * k)) & 0xFF;
        // The first zero byte ends the sequence. Glob entries have a zero low byte, so they add
        // nothing here.
        if (!t) break;
        if (*n >= 4) return false;
        *acc |= t << (8 * *n);
        (*n)++;
    }
    return true;
}

// Packs the tokens of a whole text into one sequence, using the mappings as they are at this
// moment. Characters without tokens are left out. Too many tokens raise an exception in code-page
// mode; in UTF-8 mode the first four are kept and a message is printed.
uint32_t TeraMapConfig::text_tokens(const char* text) {
    uint32_t acc = 0;
    int n = 0;
    if (!is_utf8()) {
        for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; p++)
            if (!append_tokens(&acc, &n, token_map[*p]))
                throw AceException("Error in token mapping\n", "Sequence too long: %s", text);
        return acc;
    }
    // The text is reported once, at the first character that no longer fits:
    // a report per character would repeat the whole text for each of them,
    // output growing with the square of its length (10 GB for a text of
    // 100,000 characters).
    bool reported = false;
    for (const char* p = text; *p;) {
        int code = 0;
        p += utf8_decode(&code, p);
        if (!append_tokens(&acc, &n, get_tokens(code)) && !reported) {
            report_too_long(text);
            reported = true;
        }
    }
    return acc;
}

// Calls visit for each code point of a UTF-8 set: "a-c" gives a, b, c, and a hyphen at either end
// stands for itself. Unlike expand_byte_set it does not interpret escapes, and a descending range
// such as "c-a" is no error but yields just its first character.
template <class F>
void TeraMapConfig::for_each_set_code(const char* set, F visit) {
    const char* p = set;
    if (*p == '-') {
        visit('-');
        p++;
    }
    while (*p) {
        int x = 0;
        p += utf8_decode(&x, p);
        // A hyphen forms a range only if something follows it; the next branch handles the
        // trailing one.
        if (p[0] == '-' && p[1]) {
            int y = 0;
            p += 1 + utf8_decode(&y, p + 1);
            visit(x);
            for (int c = x + 1; c <= y; c++) visit(c);
        } else if (p[0] == '-') {
            visit(x);
            visit('-');
            p++;
        } else {
            visit(x);
        }
    }
}

// ---------------------------------------------------------------------------
// Tokens

int TeraMapConfig::set_tokens(const char* set) {
    // With no set given, tokens 1 to 127 become the ASCII characters of the same number.
    // num_tokens is then 128, as the count includes the reserved 0.
    if (!set || !*set) {
        std::memset(token_map, 0, sizeof token_map);
        num_tokens = 128;
        for (int i = 0; i < 128; i++) {
            token_map[i] = uint32_t(i);
            token_list[i] = uint32_t(i);
        }
        return num_tokens;
    }
    if (is_utf8()) {
        // This mode adds to the tokens already present and numbers them in the order of the set:
        // "TGCA" on a fresh object gives T 1 and A 4. Repeated characters are skipped, not
        // refused.
        for_each_set_code(set, [this](int c) { add_token_code_point(c); });
        return num_tokens;
    }
    // Everything is checked before the tables change, so a refused set leaves
    // the configuration as it was.
    char chars[256];
    int n = ace_parse_char_set(set, chars, sizeof chars);
    if (n < 0) throw AceException("Error in token set\n", "Token Set: %s", set);
    bool seen[256] = {};
    for (int i = 0; i < n; i++) {
        unsigned char b = static_cast<unsigned char>(chars[i]);
        if (seen[b]) throw AceException("Error in token set\n", "Double Token: %c", b);
        seen[b] = true;
    }
    std::memset(token_map, 0, sizeof token_map);
    int t = 0;
    // Numbers follow byte order, not the order of the set, so "TGCA" gives A 1, C 2, G 3 and T 4.
    // The previous tokens and mappings are replaced.
    for (int b = 1; b < 256; b++) {
        if (!seen[b]) continue;
        t++;
        token_map[b] = uint32_t(t);
        token_list[t] = uint32_t(b);
    }
    num_tokens = t + 1;
    token_list[num_tokens] = 0;
    return num_tokens;
}

// The result is 0 even if the character is refused or already a token; a full table shows up as
// the exception from add_token_code_point.
int TeraMapConfig::add_token(const char* character) {
    if (!character || !*character) return 0;
    int c = 0;
    if (is_utf8() && static_cast<unsigned char>(character[0]) >= 0x80) {
        try {
            utf8_decode(&c, character);
        } catch (const AceException&) {
            // Bytes that do not decode as UTF-8 are taken by their first byte, whose value is used
            // as the code point.
            c = static_cast<unsigned char>(character[0]);
        }
    } else {
        const char* p = character;
        c = ace_unescape_one(&p);
    }
    add_token_code_point(c);
    return 0;
}

// Gives c the next free token number. Both directions are stored and num_tokens grows by one; a
// character already in token_list changes nothing.
int TeraMapConfig::add_token_code_point(int c) {
    if (num_tokens >= TERA_MAP_MAX_TOKENS)
        throw AceException("Cannot set any more tokens. Maximal number of tokens is 250");
    if (c <= 0 || c > TERA_UNICODE_MAX || (!is_utf8() && c > 255)) return -1;
    for (int t = 1; t < num_tokens; t++)
        if (token_list[t] == uint32_t(c)) return 0;
    int t = num_tokens;
    if (!is_utf8() || c < 128) {
        token_map[c] = uint32_t(t);
    } else {
        // Same storage scheme as in set_code_point: marker in the byte table, token number in
        // unicode_map.
        token_map[utf8_lead_byte(c)] = TERA_MAP_UTF8_LEAD;
        if (!unicode_map) unicode_map = new AVLMap<unsigned>(0);
        unicode_map->find_or_insert(c)->value = uint32_t(t);
    }
    token_list[t] = uint32_t(c);
    num_tokens++;
    token_list[num_tokens] = 0;
    return 0;
}

// ---------------------------------------------------------------------------
// Mappings

int TeraMapConfig::set_map(const char* to, const char* from) {
    // Maps the characters of from to the token sequence of the text to. The target is worked out
    // once, before any change, so a from set that contains characters of to does not alter it.
    if (!to || !from) return -1;
    uint32_t s = text_tokens(to);
    if (!is_utf8()) {
        std::vector<unsigned char> bytes;
        if (!expand_byte_set(from, &bytes))
            return ace_check_failed(__FILE__, __LINE__, "expand_byte_set(from)", -1, -1);
        for (unsigned char b : bytes) {
            // A target without tokens is stored as 0 here and so clears the mapping of the byte.
            // In UTF-8 mode the same call leaves the tables untouched.
            token_map[b] = s;
            if (s != 0 && s <= 0xFF && token_list[s] == 0) token_list[s] = b;
        }
        return 0;
    }
    if (!s) return 0;
    for_each_set_code(from, [this, s](int c) { set_code_point(c, s); });
    return 0;
}

// Gives the first character of each pair the tokens of the second. The number of changes is
// returned in UTF-8 mode only; code-page mode returns 0.
int TeraMapConfig::apply_pairs(const TeraPairTable& table) {
    if (is_utf8()) {
        int applied = 0;
        for (int i = 0; i < table.count; i++) {
            uint32_t t = get_tokens(table.records[i].to);
            // A target without tokens leaves the source as it was. Records are applied in table
            // order, so a later pair can pick up a mapping made by an earlier one.
            if (t && set_code_point(table.records[i].from, t) == 0) applied++;
        }
        return applied;
    }
    for (int j = 1; j < 256; j++) {
        int32_t a = charset[j];
        if (a < 0) continue;
        const TeraCharPair* pair = table.find(a);
        if (!pair || pair->to == a) continue;
        int k = byte_of(pair->to);
        // The entry is copied even when it is 0, so a byte whose target exists in the code page
        // but has no token loses its own mapping.
        if (k > 0) token_map[j] = token_map[k];
    }
    return 0;
}

// Maps a character to the joined tokens of its components. With e as token 5 and an accent sign as
// token 30, the composed letter gets 0x1E05. Components without tokens are left out, so if the
// accent has none the letter gets plain 5; if no component has any, the old mapping stays.
int TeraMapConfig::apply_decomps(const TeraDecompTable& table) {
    int applied = 0;
    int32_t codes[TERA_DECOMP_MAX];
    char text[TERA_DECOMP_MAX * TERA_UTF8_MAX + 1];
    if (is_utf8()) {
        for (int i = 0; i < table.count; i++) {
            int32_t code = table.records[i].code;
            if (code <= 0) continue;
            int n = table.expand(i, codes);
            if (n <= 0) continue;
            uint32_t acc = 0;
            int k = 0;
            for (int j = 0; j < n; j++) {
                // After a report the loop goes on, and the sequence cut to four tokens is still
                // stored below.
                if (!append_tokens(&acc, &k, get_tokens(codes[j]))) {
                    code_points_text(codes, n, text);
                    report_too_long(text);
                }
            }
            if (acc && set_code_point(code, acc) == 0) applied++;
        }
        return applied;
    }
    for (int b = 1; b < 256; b++) {
        int32_t code = charset[b];
        if (code <= 0) continue;
        int index = table.find(code);
        if (index < 0) continue;
        int n = table.expand(index, codes);
        if (n <= 0) continue;
        uint32_t acc = 0;
        int k = 0;
        for (int j = 0; j < n; j++) {
            int byte = byte_of(codes[j]);
            if (byte < 0) continue;
            if (!append_tokens(&acc, &k, token_map[byte])) {
                code_points_text(codes, n, text);
                // Bytes handled before this one keep their new mappings when the exception leaves
                // the method.
                throw AceException("Error in token mapping\n", "Sequence too long: %s", text);
            }
        }
        if (acc) {
            token_map[b] = acc;
            applied++;
        }
    }
    return applied;
}

int TeraMapConfig::map_upper() {
    return apply_pairs(tera_get_pairs(TERA_UPPER_PAIRS));
}

int TeraMapConfig::map_lower() {
    return apply_pairs(tera_get_pairs(TERA_LOWER_PAIRS));
}

int TeraMapConfig::deaccentuate() {
    return apply_pairs(tera_get_pairs(TERA_DEACCENT_PAIRS));
}

int TeraMapConfig::expand_accents() {
    // The pairs go first, so that the decompositions read the tokens the pairs assign. In
    // code-page mode the pairs count as 0 in the result.
    int applied = apply_pairs(tera_get_pairs(TERA_ACCENT_SIGN_PAIRS));
    return applied + apply_decomps(tera_get_decomps(TERA_ACCENT_DECOMPS));
}

int TeraMapConfig::expand_compat() {
    return apply_decomps(tera_get_decomps(TERA_COMPAT_DECOMPS));
}

int TeraMapConfig::any_to_latin() {
    // The romanisations read the current tokens of their target letters, so a preceding map_upper
    // also affects them.
    int applied = apply_decomps(tera_get_decomps(TERA_CYRILLIC_ROMAN));
    applied += apply_decomps(tera_get_decomps(TERA_GREEK_ROMAN));
    applied += apply_decomps(tera_get_decomps(TERA_ARABIC_ROMAN));
    applied += apply_decomps(tera_get_decomps(TERA_HEBREW_ROMAN));
    return applied;
}

int TeraMapConfig::map_currency() {
    apply_pairs(tera_get_pairs(TERA_CURRENCY_PAIRS));
    return 0;
}

int TeraMapConfig::map_spaces() {
    return apply_pairs(tera_get_pairs(TERA_SPACE_PAIRS));
}

int TeraMapConfig::map_whitespaces() {
    return apply_pairs(tera_get_pairs(TERA_WHITESPACE_PAIRS));
}

// Maps each letter to the tokens of its spelling: with A as token 1 and e as token 5, code 196
// gets 0x0501.
int TeraMapConfig::expand_umlauts() {
    static const struct {
        int code;
        const char* text;
    } umlauts[] = {{196, "Ae"}, {214, "Oe"}, {220, "Ue"}, {228, "ae"},
                   {246, "oe"}, {252, "ue"}, {223, "ss"}, {7838, "SS"}};
    for (const auto& u : umlauts) {
        if (!is_utf8()) {
            // The Latin-1 positions, whatever the code page.
            if (u.code > 255) continue;
            uint32_t s = text_tokens(u.text);
            // This write also stores 0 when the spelling has no tokens, whereas set_code_point in
            // the UTF-8 branch refuses 0 and keeps the old entry.
            token_map[u.code] = s;
            if (s != 0 && s <= 0xFF && token_list[s] == 0) token_list[s] = uint32_t(u.code);
        } else {
            set_code_point(u.code, text_tokens(u.text));
        }
    }
    return 0;
}

int TeraMapConfig::map_ocr_chars() {
    static const struct {
        char to;
        const char* from;
    } lookalikes[] = {{'0', "Oo"}, {'1', "IilL"}, {'2', "zZ"}, {'5', "Ss"},
                      {'6', "Gb"}, {'8', "B"},    {'9', "g"}};
    for (const auto& l : lookalikes) {
        // If the digit has no token, its lookalike letters keep what they had; otherwise their own
        // tokens are replaced.
        uint32_t s = get_tokens(l.to);
        if (!s) continue;
        for (const char* p = l.from; *p; p++) set_code_point(*p, s);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Glob characters

void TeraMapConfig::set_glob(int c, unsigned char token) {
    // The token goes into the second byte, so 5 would be stored as 0x0500. The zero low byte sets
    // a glob entry apart from ordinary sequences, which start in the low byte, and makes
    // append_tokens skip it. An earlier meaning of the character is overwritten.
    token_map[c & 0xFF] = uint32_t(token) << 8;
    token_list[token] = uint32_t(c & 0xFF);
}

int TeraMapConfig::map_glob_chars(int force) {
    // The bar loses its mapping whatever force says; the four characters below are replaced only
    // if force is set or they have no entry yet.
    token_map[static_cast<unsigned char>('|')] = 0;
    static const struct {
        char c;
        unsigned char token;
    } globs[] = {{'[', TERA_MAP_ALT_START},
                 {']', TERA_MAP_ALT_STOP},
                 {'?', TERA_MAP_WILDCARD},
                 {'*', TERA_MAP_WILDSEQ}};
    for (const auto& g : globs)
        if (force || token_map[static_cast<unsigned char>(g.c)] == 0) set_glob(g.c, g.token);
    return 0;
}

// A null argument fills in the default glob characters without replacing mapped ones. Characters
// listed explicitly do replace existing mappings, and those not known here are ignored.
int TeraMapConfig::map_globs(const char* chars) {
    if (!chars) return map_glob_chars(0);
    for (const char* p = chars; *p; p++) {
        switch (*p) {
            case '!':
                set_glob('!', TERA_MAP_ALT_SEG);
                break;
            case '*':
                set_glob('*', TERA_MAP_WILDSEQ);
                break;
            case '?':
                set_glob('?', TERA_MAP_WILDCARD);
                break;
            case '[':
            // Either bracket sets up both, since an alternative needs its start and its end.
            case ']':
                set_glob('[', TERA_MAP_ALT_START);
                set_glob(']', TERA_MAP_ALT_STOP);
                break;
            case '|':
                set_glob('|', TERA_MAP_WORD_SEP);
                break;
            default:
                break;
        }
    }
    return 0;
}

// Zero means "not given": without altStart nothing is changed and the result is 0. The checks come
// before the first set_glob, so a refused call leaves the tables as they were.
int TeraMapConfig::map_specials(char altStart, char altStop, char wildcard, char wildseq, char wordSep,
                                char altSeg) {
    if (!altStart) return 0;
    // For an opening bracket the closing one is implied: '{' alone gets '}', while '(' with ']' is
    // refused. Any other start character needs an explicit altStop.
    char close = altStart == '(' ? ')' : altStart == '[' ? ']' : altStart == '{' ? '}' : 0;
    if (close) {
        if (!altStop) {
            altStop = close;
        } else if (altStop != close) {
            return -1;
        }
    } else if (!altStop) {
        return -1;
    }
    // In UTF-8 mode the bytes of 128 and above lead or continue characters.
    if (is_utf8()) {
        for (char c : {altStart, altStop, wildcard, wildseq, wordSep, altSeg})
            if (static_cast<unsigned char>(c) >= 0x80) return -1;
    }
    set_glob(static_cast<unsigned char>(altStart), TERA_MAP_ALT_START);
    set_glob(static_cast<unsigned char>(altStop), TERA_MAP_ALT_STOP);
    if (wildcard) set_glob(static_cast<unsigned char>(wildcard), TERA_MAP_WILDCARD);
    if (wildseq) set_glob(static_cast<unsigned char>(wildseq), TERA_MAP_WILDSEQ);
    if (wordSep) set_glob(static_cast<unsigned char>(wordSep), TERA_MAP_WORD_SEP);
    if (altSeg) set_glob(static_cast<unsigned char>(altSeg), TERA_MAP_ALT_SEG);
    return 0;
}

// ---------------------------------------------------------------------------
// Option strings and files

int TeraMapConfig::set_complex_flags(const char* options, AceReporter* reporter) {
    // The steps run in the fixed order below, however the option string lists them. A string that
    // does not parse returns -1 before any mapping changes.
    AceOptionsParser parser;
    parser.add_flag("map_upper", "Map characters to their corresponding upper case version if exists");
    parser.add_flag("map_spaces", "Map the four characters backslash, slash, hyphen and underscore to blank");
    parser.add_flag("map_whitespaces", "Map control characters and whitespaces to blank");
    parser.add_flag("alpha_to_digits", "Add some OCR-relevant mappings");
    parser.add_flag("expand_compatibility", "Map composed characters to their single components");
    parser.add_flag("map_accents", "Map diacritic characters to their equivalent, non-accented character");
    parser.add_flag("expand_accents",
                    "Map characters with accents to a single character followed by up to three accents");
    parser.add_flag("any_to_latin",
                    "Map characters of Arabic, Cyrillic, Greek or Hebrew scripts to Latin characters");
    parser.add_flag("expand_umlauts", "Map German umlauts to an expanded sequence");
    if (parser.parse(options, reporter) < 0)
        return ace_check_failed(__FILE__, __LINE__, "parser.parse(complex_flags, rep)", -1, -1);
    // Case mapping comes first because the later steps copy the tokens that letters have at that
    // point.
    if (parser.get_flag_value("map_upper")) map_upper();
    if (parser.get_flag_value("map_spaces")) map_spaces();
    if (parser.get_flag_value("map_whitespaces")) map_whitespaces();
    if (parser.get_flag_value("alpha_to_digits")) map_ocr_chars();
    if (parser.get_flag_value("expand_compatibility")) expand_compat();
    if (parser.get_flag_value("map_accents")) deaccentuate();
    if (parser.get_flag_value("expand_accents")) expand_accents();
    if (parser.get_flag_value("any_to_latin")) any_to_latin();
    // Compatibility characters made of letters that the romanisations just
    // mapped follow them.
    if (parser.get_flag_value("expand_compatibility")) expand_compat();
    // Running last, this replaces whatever the accent steps gave to the umlauts.
    if (parser.get_flag_value("expand_umlauts")) expand_umlauts();
    return 0;
}

// Applies a mapping file line by line and stops at the first line that fails. Mappings from the
// lines before it remain in place.
int TeraMapConfig::parse_map_file(const char* path, AceReporter* reporter) {
    if (!path) return ace_check_failed(__FILE__, __LINE__, "file_name", 0, -1);
    try {
        AceFileInput input(path, MAP_FILE_BUFFER, 0);
        char* line = nullptr;
        while (input.get_line(&line, nullptr) >= 0) {
            if (parse_map_file_line(line, reporter) < 0)
                return ace_check_failed(__FILE__, __LINE__, "parse_map_file_line(line, rep)", -1, -1);
        }
    } catch (const AceException& e) {
        e.print(reporter ? reporter : AceReporter::follow_default());
        return ace_check_failed(__FILE__, __LINE__, "AceFileInput input(file_name)", -1, -1);
    }
    return 0;
}

// The part before the first tab is the from set and the rest is the target text, so a line of x, a
// tab and ab maps x to the tokens of a and b. A line without a tab, an empty one included, is an
// error.
int TeraMapConfig::parse_map_file_line(const char* line, AceReporter* reporter) {
    AceReporter* rep = reporter ? reporter : AceReporter::follow_default();
    const char* tab = line ? std::strchr(line, '\t') : nullptr;
    if (!tab) {
        AceReporter::warning(
            rep, "Bad formatted line in mapping file, expect lines to be tab separated from to pairs");
        return -1;
    }
    AceAttach scratch;
    // set_map expects a terminated string, so the part before the tab is copied instead of writing
    // into the line.
    char* from = scratch.strdup(line, tab - line);
    try {
        return set_map(tab + 1, from) < 0 ? -1 : 0;
    } catch (const AceException& e) {
        // An overlong sequence in code-page mode arrives here as an exception and becomes the -1
        // that ends parse_map_file.
        e.print(rep);
        return -1;
    }
}

// ---------------------------------------------------------------------------
// Compiling

TeraMap* TeraMapConfig::compile() {
    // An object without tokens gets the default ASCII set, which also resets token_map and with it
    // any glob characters set before. The new map passes to the caller.
    if (num_tokens <= 1) set_tokens(nullptr);
    TeraMap* map = new TeraMap();
    compile_map(map);
    return map;
}

// Fills an existing map, discarding its former content. If building the index fails, the map
// already holds the byte tables but no Unicode tokens.
int TeraMapConfig::compile_map(TeraMap* map) {
    if (!map) return -1;
    map->clear();
    map->num_tokens = num_tokens;
    // The copies use the sizes of the arrays in this class, so TeraMap must declare its arrays
    // with the same lengths.
    std::memcpy(map->token_map, token_map, sizeof token_map);
    std::memcpy(map->token_list, token_list, sizeof token_list);
    if (!unicode_map || unicode_map->count == 0) return 0;
    AceBlockIndex& index = map->unicode_index;
    for (auto* node = unicode_map->first(); node; node = AVLMap<unsigned>::next(node))
        if (node->value) index.count_key(static_cast<unsigned>(node->key));
    unsigned size = index.compile();
    if (size == 0xFFFFFFFFu) return ace_check_failed(__FILE__, __LINE__, "index.compile()", -1, -1);
    if (size > 0) {
        map->unicode_tokens = static_cast<uint32_t*>(AceMem::operator new(size_t(size) * sizeof(uint32_t)));
        // Slots that receive no key must read as 0, meaning no token.
        std::memset(map->unicode_tokens, 0, size_t(size) * sizeof(uint32_t));
    }
    for (auto* node = unicode_map->first(); node; node = AVLMap<unsigned>::next(node)) {
        if (!node->value) continue;
        // push returns the slot of the key, and its token sequence goes to the same slot of
        // unicode_tokens, so index and array stay parallel.
        unsigned position = index.push(static_cast<unsigned>(node->key));
        if (position < size) map->unicode_tokens[position] = node->value;
    }
    index.finish();
    return 0;
}
