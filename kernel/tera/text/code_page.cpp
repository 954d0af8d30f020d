/*
 * Gives access to character tables: byte maps and classes found by code page name, pairs and
 * decompositions found by table id, and a suggested character set for a language. The records are
 * generated data sorted by code, so lookups in them are binary searches, and references between
 * decomposition records are followed until plain code points are left. The accent table alone is
 * put together at run time, on first use, because the Hangul syllables follow from a formula.
 * Callers get pointers to static data, except for the token set text, which is placed in their
 * arena.
 */
#include "tera/text/code_page.h"

#include <cstring>
#include <vector>

#include "tera/text/char_tables_gen.h"
#include "tera/text/utf8.h"

namespace {

// Names are compared exactly, with upper and lower case distinct. A null or unknown name gives
// null, which the public functions pass on to their callers.
const TeraGenCodePage* find_page(const char* name) {
    if (!name) return nullptr;
    for (const TeraGenCodePage& page : tera_gen_code_pages)
        if (strcmp(page.name, name) == 0) return &page;
    return nullptr;
}

// The names of the pages in table order with a null at the end, so callers can loop without
// knowing the number.
struct NameList {
    const char* names[TERA_CODE_PAGES + 1];
    NameList() {
        for (int i = 0; i < TERA_CODE_PAGES; i++) names[i] = tera_gen_code_pages[i].name;
        names[TERA_CODE_PAGES] = nullptr;
    }
};
static_assert(TERA_GEN_CODE_PAGES == TERA_CODE_PAGES, "generated tables hold every code page");

// Hangul syllables decompose by rule: LV -> (L, V), LVT -> (LV, T).
constexpr int32_t HANGUL_FIRST = 0xAC00;
// 19 leading consonants times 21 vowels times 28 endings.
constexpr int32_t HANGUL_COUNT = 11172;
constexpr int32_t HANGUL_L = 0x1100;
constexpr int32_t HANGUL_V = 0x1161;
// One below the first trailing consonant, 0x11A8, since ending 0 means that there is none.
constexpr int32_t HANGUL_T = 0x11A7;
constexpr int32_t HANGUL_T_COUNT = 28;
constexpr int32_t HANGUL_VT_COUNT = 21 * HANGUL_T_COUNT;

// The canonical decompositions with the Hangul syllables merged in, in order;
// built once.
const std::vector<TeraCharDecomp>& accent_table() {
    // A local static is initialized once even with several threads. The vector is not changed
    // afterwards, so the data pointer given out by tera_get_decomps stays valid.
    static const std::vector<TeraCharDecomp> table = [] {
        std::vector<TeraCharDecomp> t;
        t.reserve(TERA_GEN_ACCENT_DECOMPS + HANGUL_COUNT + 1);
        int i = 0;
        // The generated records are split around the Hangul block and i carries on in the last
        // loop. The result stays in ascending order, which the binary search needs.
        for (; i < TERA_GEN_ACCENT_DECOMPS && tera_gen_accent_decomps[i].code < HANGUL_FIRST; i++)
            t.push_back(tera_gen_accent_decomps[i]);
        for (int32_t s = 0; s < HANGUL_COUNT; s++) {
            int32_t code = HANGUL_FIRST + s;
            // For 0xD7A3, s is 11171 and trail is 27, so the record refers to 0xD788 and adds
            // 0x11C2. 0xD788 has no ending and gives 0x1112 (11144 / 588 = 18) and 0x1175 (560 /
            // 28 = 20).
            int32_t trail = s % HANGUL_T_COUNT;
            if (trail)
                t.push_back({code, code - trail, HANGUL_T + trail});
            else
                t.push_back({code, HANGUL_L + s / HANGUL_VT_COUNT,
                             HANGUL_V + (s % HANGUL_VT_COUNT) / HANGUL_T_COUNT});
        }
        for (; i < TERA_GEN_ACCENT_DECOMPS; i++) t.push_back(tera_gen_accent_decomps[i]);
        // The closing record is not part of the count that tera_get_decomps returns.
        t.push_back({0, 0, 0});
        return t;
    }();
    return table;
}

// Index of code among records[lo, hi), or -1.
int search(const TeraCharDecomp* records, int lo, int hi, int32_t code) {
    // hi moves during the search, so the original end is kept. If all codes are smaller, lo stops
    // there, and the test against end avoids reading a record outside the range.
    int end = hi;
    while (lo < hi) {
        int mid = lo + (hi - lo) / 2;
        if (records[mid].code < code)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo < end && records[lo].code == code ? lo : -1;
}

// Expansion of records[index] appended to out[n...]; returns the new count or
// -1. depth bounds the references followed, so that a table with a cycle
// fails instead of recursing without end.
int expand_into(const TeraCharDecomp* records, int count, int index, int32_t* out, int n, int depth) {
    if (index < 0 || index >= count || depth > 2 * TERA_DECOMP_MAX) return -1;
    const TeraCharDecomp& r = records[index];
    // A first of 0 means that the character stands for itself.
    if (r.first == 0) {
        if (n >= TERA_DECOMP_MAX) return -1;
        out[n++] = r.code;
        return n;
    }
    // A record that names itself fails at once, without running up to the depth limit.
    if (r.first == r.code) return -1;
    // Values below 128 are taken as they are and never looked up.
    if (r.first > 0 && r.first < 128) {
        if (n >= TERA_DECOMP_MAX) return -1;
        out[n++] = r.first;
    } else if (r.first >= 128) {
        // The records ascend, so a smaller code can only stand before this record and a larger one
        // after it. A code without a record of its own is kept as a literal.
        int found = r.first < r.code ? search(records, 0, index, r.first)
                                     : search(records, index + 1, count, r.first);
        if (found >= 0) {
            n = expand_into(records, count, found, out, n, depth + 1);
            if (n < 0) return -1;
        } else {
            if (n >= TERA_DECOMP_MAX) return -1;
            out[n++] = r.first;
        }
    } else {
        // Negative values name auxiliary records, which hold the start of longer expansions. They
        // are no code points, so a missing one is an error and cannot be kept as a literal.
        int found = -1;
        for (int i = 0; i < count; i++) {
            if (records[i].code == r.first) {
                found = i;
                break;
            }
        }
        if (found < 0) return -1;
        n = expand_into(records, count, found, out, n, depth + 1);
        if (n < 0) return -1;
    }
    // second is appended as it is and never expanded, and 0 means there is none. For 0x1FB, first
    // leads to a and 0x30A, then second adds 0x301.
    if (r.second) {
        if (n >= TERA_DECOMP_MAX) return -1;
        out[n++] = r.second;
    }
    return n;
}

// Tables for an unknown id have a count of 0 but still point to a closing record, so records is
// not null.
const TeraCharPair empty_pairs[1] = {{0, 0}};
const TeraCharDecomp empty_decomps[1] = {{0, 0, 0}};

// Appends the UTF-8 form of code to text (room checked by the caller).
int put_char(char* text, int length, int32_t code) {
    return length + utf8_encode(code, text + length);
}

}  // namespace

const int32_t* tera_get_charset_map(const char* name) {
    const TeraGenCodePage* page = find_page(name);
    return page ? tera_gen_byte_tables[page->byteTable] : nullptr;
}

const uint8_t* tera_get_charset_classes(const char* name) {
    const TeraGenCodePage* page = find_page(name);
    return page ? tera_gen_class_tables[page->classTable] : nullptr;
}

const char* const* tera_get_charset_names() {
    static const NameList list;
    return list.names;
}

// Writes the letters, digits and symbols of a page from byte start on as UTF-8 text, with runs
// shortened as in "A-Z". skip_identity leaves out bytes that map to their own value, no_ranges
// writes each character singly. An unknown page or a null arena gives null.
char* qv_get_tokenset(const char* name, AceAttach* arena, int start, int skip_identity, int no_ranges) {
    const TeraGenCodePage* page = find_page(name);
    if (!page || !arena) return nullptr;
    const int32_t* map = tera_gen_byte_tables[page->byteTable];
    const uint8_t* classes = tera_gen_class_tables[page->classTable];
    // Punctuation, modifiers, spaces and control characters are not in this mask and so do not
    // appear in the text.
    const uint8_t counted = TERA_CLASS_UPPER | TERA_CLASS_DIGIT | TERA_CLASS_SYMBOL | TERA_CLASS_LOWER;
    // A negative start means 0. With 256 or more the loop does not run and the text is empty.
    if (start < 0) start = 0;
    // At most 256 characters of 4 bytes, each followed by a "-" at worst.
    char text[256 * (TERA_UTF8_MAX + 1) + 1];
    int length = 0;
    int runFirst = -1;  // code point opening the current run, -1 before the first
    int runLast = -1;   // code point of the run's last character
    uint8_t runClass = 0;
    // Writes the open run: one character alone, two side by side as in "yz", three or more with a
    // hyphen as in "A-Z". Before the first run there is nothing to write.
    auto flush = [&]() {
        if (runFirst < 0) return;
        length = put_char(text, length, runFirst);
        if (runLast - runFirst >= 2) text[length++] = '-';
        if (runLast > runFirst) length = put_char(text, length, runLast);
    };
    for (int b = start; b < 256; b++) {
        int32_t code = map[b];
        uint8_t cls = classes[b];
        // Leaves out undefined bytes, which map to -1, and the null character, which would end the
        // text early.
        if (code < 1 || !(cls & counted) || (skip_identity && code == b)) continue;
        // A run needs consecutive code points and the same class. In cp1251 the small Cyrillic
        // letters directly follow the capitals in code, and only the change of class makes two
        // ranges of them.
        if (!no_ranges && runFirst >= 0 && code == runLast + 1 && cls == runClass) {
            runLast = code;
            continue;
        }
        flush();
        runFirst = runLast = code;
        runClass = cls;
    }
    // The last run is still open when the loop ends.
    flush();
    text[length] = 0;
    return arena->strdup(text, length);
}

// The search stops at the first record whose from is not below code, so with repeated keys the
// first one is returned.
const TeraCharPair* TeraPairTable::find(int32_t code) const {
    int lo = 0;
    int hi = count;
    while (lo < hi) {
        int mid = lo + (hi - lo) / 2;
        if (records[mid].from < code)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo < count && records[lo].from == code ? &records[lo] : nullptr;
}

int TeraDecompTable::find(int32_t code) const {
    // Auxiliary records have negative codes and are meant for references within the table, so they
    // cannot be looked up from outside.
    if (code < 0) return -1;
    return search(records, 0, count, code);
}

// Takes an index from find; its -1 for a missing code gives -1 here as well. After a failure the
// array may already be partly filled.
int TeraDecompTable::expand(int index, int32_t out[TERA_DECOMP_MAX]) const {
    return expand_into(records, count, index, out, 0, 0);
}

TeraPairTable tera_get_pairs(TeraPairTableId id) {
    switch (id) {
        case TERA_UPPER_PAIRS:
            return {tera_gen_upper_pairs, TERA_GEN_UPPER_PAIRS};
        case TERA_LOWER_PAIRS:
            return {tera_gen_lower_pairs, TERA_GEN_LOWER_PAIRS};
        case TERA_DEACCENT_PAIRS:
            return {tera_gen_deaccent_pairs, TERA_GEN_DEACCENT_PAIRS};
        case TERA_ACCENT_SIGN_PAIRS:
            return {tera_gen_accent_sign_pairs, TERA_GEN_ACCENT_SIGN_PAIRS};
        case TERA_CURRENCY_PAIRS:
            return {tera_gen_currency_pairs, TERA_GEN_CURRENCY_PAIRS};
        case TERA_SPACE_PAIRS:
            return {tera_gen_space_pairs, TERA_GEN_SPACE_PAIRS};
        case TERA_WHITESPACE_PAIRS:
            return {tera_gen_whitespace_pairs, TERA_GEN_WHITESPACE_PAIRS};
    }
    // Reached only by a value outside the enumeration. The empty table makes each lookup fail
    // without a special case for callers.
    return {empty_pairs, 0};
}

TeraDecompTable tera_get_decomps(TeraDecompTableId id) {
    switch (id) {
        case TERA_ACCENT_DECOMPS: {
            const std::vector<TeraCharDecomp>& t = accent_table();
            return {t.data(), (int)t.size() - 1};
        }
        case TERA_COMPAT_DECOMPS:
            return {tera_gen_compat_decomps, TERA_GEN_COMPAT_DECOMPS};
        case TERA_CYRILLIC_ROMAN:
            return {tera_gen_cyrillic_decomps, TERA_GEN_CYRILLIC_DECOMPS};
        case TERA_GREEK_ROMAN:
            return {tera_gen_greek_decomps, TERA_GEN_GREEK_DECOMPS};
        case TERA_ARABIC_ROMAN:
            return {tera_gen_arabic_decomps, TERA_GEN_ARABIC_DECOMPS};
        case TERA_HEBREW_ROMAN:
            return {tera_gen_hebrew_decomps, TERA_GEN_HEBREW_DECOMPS};
    }
    return {empty_decomps, 0};
}

namespace {
// The order matters, as tera_select_charset takes the first match: the code "eu" gives the Baltic
// row, while Basque and Euro are reached by name only.
const TeraLanguage languages[TERA_LANGUAGES] = {
    {"Afrikaans", "af", "iso8859-1"},    {"Albanian", "sq", "iso8859-1"},
    {"Arabic", "ar", "iso8859-6"},       {"Baltic", "eu", "iso8859-4"},
    {"Basque", "eu", "iso8859-1"},       {"Bulgarian", "bg", "iso8859-5"},
    {"Byelorussian", "be", "iso8859-5"}, {"Cyrillic", "cy", "iso8859-5"},
    {"Catalan", "ca", "iso8859-1"},      {"Croatian", "hr", "iso8859-2"},
    {"Czech", "cs", "iso8859-2"},        {"Danish", "da", "iso8859-1"},
    {"Dutch", "nl", "iso8859-1"},        {"English", "en", "iso8859-1"},
    {"Esperanto", "eo", "iso8859-3"},    {"Estonian", "et", "iso8859-15"},
    {"Euro", "eu", "iso8859-15"},        {"Faroese", "fo", "iso8859-1"},
    {"Finnish", "fi", "iso8859-1"},      {"French", "fr", "iso8859-1"},
    {"Galician", "gl", "iso8859-1"},     {"German", "de", "iso8859-1"},
    {"Greek", "el", "iso8859-7"},        {"Hebrew", "iw", "iso8859-8"},
    {"Hungarian", "hu", "iso8859-2"},    {"Icelandic", "is", "iso8859-1"},
    {"Inuit", "in", "iso8859-10"},       {"Irish", "ga", "iso8859-1"},
    {"Italian", "it", "iso8859-1"},      {"Lapp", "lap", "iso8859-10"},
    {"Latin1", "l1", "iso8859-1"},       {"Latin2", "l1", "iso8859-2"},
    {"Latin3", "l1", "iso8859-3"},       {"Latin9", "l9", "iso8859-15"},
    {"Latvian", "lv", "iso8859-13"},     {"Lithuanian", "lt", "iso8859-13"},
    {"Macedonian", "mk", "iso8859-5"},   {"Maltese", "mt", "iso8859-3"},
    {"Norwegian", "no", "iso8859-1"},    {"Polish", "pl", "iso8859-2"},
    {"Portuguese", "pt", "iso8859-1"},   {"Romanian", "ro", "iso8859-2"},
    {"Russian", "ru", "iso8859-5"},      {"Scottish", "gd", "iso8859-1"},
    {"Serbian-cyr", "src", "iso8859-5"}, {"Serbian-lat", "srl", "iso8859-2"},
    {"Slovak", "sk", "iso8859-2"},       {"Slovenian", "sl", "iso8859-2"},
    {"Spanish", "es", "iso8859-1"},      {"Swedish", "sv", "iso8859-1"},
    {"Thai", "th", "iso8859-11"},        {"Turkish", "tr", "iso8859-9"},
    {"Ukrainian", "uk", "iso8859-5"},    {"Western", "", "iso8859-1"},
};
}  // namespace

const TeraLanguage* tera_get_languages() {
    return languages;
}

// Looks for an exact name or code. A null or unknown language gives Latin-1, so the result is
// never null.
const char* tera_select_charset(const char* language) {
    if (language)
        for (const TeraLanguage& l : languages)
            if (strcmp(language, l.name) == 0 || strcmp(language, l.code) == 0) return l.charset;
    return "iso8859-1";
}
