/*
 * Checks the code page tables and their lookups against three kinds of evidence: the system's
 * iconv, single rows written out here, and properties that must hold for whole tables, such as
 * ascending order and a closing zero record. The byte maps are compared byte by byte with iconv
 * where it knows the page. Decompositions are tested both on the real tables and on a small table
 * made up to reach each branch, errors included. The last tests cover the token set text and the
 * choice of a character set by language.
 */
#include "tera/text/code_page.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "tera/text/utf8.h"

namespace {

// The code point the system converter gives for one byte alone, -1 when it
// refuses the byte or needs more bytes (a lead byte). The output is flushed,
// since some converters hold a base letter back for a following accent.
int32_t iconv_byte(iconv_t cd, int byte) {
    // Puts the converter back into its initial state, since one handle serves all bytes of a page
    // and an earlier refused byte must not affect this one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char in[1] = {(char)byte};
    char out[32];
    char* pin = in;
    size_t nin = 1;
    char* pout = out;
    size_t nout = sizeof out;
    if (iconv(cd, &pin, &nin, &pout, &nout) == (size_t)-1 || nin) return -1;
    iconv(cd, nullptr, nullptr, &pout, &nout);
    // One code point in UTF-32 is exactly four bytes. No output, or a sequence of several code
    // points, counts as no single mapping and gives -1.
    size_t n = sizeof out - nout;
    if (n != 4) return -1;
    uint32_t code;
    // The bytes are in little-endian order, so the plain copy gives the right number on a
    // little-endian machine.
    memcpy(&code, out, 4);
    return (int32_t)code;
}

// How each code page compares with the system converter.
struct PageSource {
    const char* page;
    const char* charset;  // converter for the bytes (null: not compared)
    // Used by jis0201, whose lower half is a roman set under one converter name and whose upper
    // half is taken from another.
    const char* upper;    // converter for the bytes from 0x80, when another one
    bool c1Self;          // undefined bytes 0x80..0x9F map to themselves
    const char* reason;   // why a page is not compared, or how it differs
};

// The rows must stand in the order of the library's name list, since the first test compares both
// index by index. A new page needs a row here at the same place.
const PageSource kSources[] = {
    {"ascii", "ISO-8859-1", nullptr, false, "every byte maps to itself, as ISO-8859-1 does"},
    {"cp1250", "CP1250", nullptr, true, "C1 gaps of the Windows page map to themselves"},
    {"cp1251", "CP1251", nullptr, true, "C1 gaps of the Windows page map to themselves"},
    {"cp1252", "CP1252", nullptr, true, "C1 gaps of the Windows page map to themselves"},
    {"cp1253", "CP1253", nullptr, true, "C1 gaps of the Windows page map to themselves"},
    {"cp1254", "CP1254", nullptr, true, "C1 gaps of the Windows page map to themselves"},
    {"cp1255", "CP1255", nullptr, true, "C1 gaps of the Windows page map to themselves"},
    {"cp1256", "CP1256", nullptr, true, "C1 gaps of the Windows page map to themselves"},
    {"cp1257", "CP1257", nullptr, true, "C1 gaps of the Windows page map to themselves"},
    {"cp1258", "CP1258", nullptr, true, "C1 gaps of the Windows page map to themselves"},
    {"cp437", "CP437", nullptr, false, nullptr},
    {"cp737", "CP737", nullptr, false, nullptr},
    {"cp775", "CP775", nullptr, false, nullptr},
    {"cp850", "CP850", nullptr, false, nullptr},
    {"cp852", "CP852", nullptr, false, nullptr},
    {"cp855", "CP855", nullptr, false, nullptr},
    {"cp857", "CP857", nullptr, false, nullptr},
    {"cp860", "CP860", nullptr, false, nullptr},
    {"cp861", "CP861", nullptr, false, nullptr},
    {"cp862", "CP862", nullptr, false, nullptr},
    {"cp863", "CP863", nullptr, false, nullptr},
    {"cp864", "CP864", nullptr, false, nullptr},
    {"cp865", "CP865", nullptr, false, nullptr},
    {"cp866", "CP866", nullptr, false, nullptr},
    {"cp869", "CP869", nullptr, false, nullptr},
    {"cp874", "CP874", nullptr, true, "C1 gaps of the Windows page map to themselves"},
    {"cp932", "CP932", nullptr, false, nullptr},
    {"cp936", "CP936", nullptr, false, nullptr},
    {"cp949", "CP949", nullptr, false, nullptr},
    {"cp950", "CP950", nullptr, false, nullptr},
    {"ebcdic", "IBM037", nullptr, false, "EBCDIC as IBM037 (US/Canada)"},
    {"euc-cn", "EUC-CN", nullptr, false, nullptr},
    {"euc-jp", "EUC-JP", nullptr, false, nullptr},
    {"euc-kr", "EUC-KR", nullptr, false, nullptr},
    {"gb1988", "GB_1988-80", nullptr, false, nullptr},
    {"gb2312", "GB2312", nullptr, false, nullptr},
    {"identity", "ISO-8859-1", nullptr, false, "every byte maps to itself, as ISO-8859-1 does"},
    {"iso8859-1", "ISO-8859-1", nullptr, false, nullptr},
    {"iso8859-10", "ISO-8859-10", nullptr, false, nullptr},
    {"iso8859-13", "ISO-8859-13", nullptr, false, nullptr},
    {"iso8859-14", "ISO-8859-14", nullptr, false, nullptr},
    {"iso8859-15", "ISO-8859-15", nullptr, false, nullptr},
    {"iso8859-16", "ISO-8859-16", nullptr, false, nullptr},
    {"iso8859-2", "ISO-8859-2", nullptr, false, nullptr},
    {"iso8859-3", "ISO-8859-3", nullptr, false, nullptr},
    {"iso8859-4", "ISO-8859-4", nullptr, false, nullptr},
    {"iso8859-5", "ISO-8859-5", nullptr, false, nullptr},
    {"iso8859-6", "ISO-8859-6", nullptr, false, nullptr},
    {"iso8859-7", "ISO-8859-7", nullptr, false, nullptr},
    {"iso8859-8", "ISO-8859-8", nullptr, false, nullptr},
    {"iso8859-9", "ISO-8859-9", nullptr, false, nullptr},
    {"jis0201", "JIS_C6220-1969-RO", "SHIFT_JIS", false,
     "the 7-bit roman set plus the katakana of SHIFT_JIS"},
    {"koi8-r", "KOI8-R", nullptr, false, nullptr},
    {"koi8-u", "KOI8-U", nullptr, false, nullptr},
    {"macCentEuro", "MAC-CENTRALEUROPE", nullptr, false, nullptr},
    {"macCroatian", nullptr, nullptr, false, "not known to iconv (Apple's table, from Python's codecs)"},
    {"macCyrillic", "MAC-CYRILLIC", nullptr, false, nullptr},
    {"macGreek", nullptr, nullptr, false, "not known to iconv (Apple's table, from Python's codecs)"},
    {"macIceland", nullptr, nullptr, false, "iconv's MAC-IS is another table than Apple's Icelandic one"},
    {"macJapan", nullptr, nullptr, false, "not known to iconv (Apple's table, from Perl's Encode)"},
    {"macRoman", "MACINTOSH", nullptr, false, nullptr},
    {"macRomania", nullptr, nullptr, false, "not known to iconv (Apple's table, from Python's codecs)"},
    {"macThai", nullptr, nullptr, false, "not known to iconv (Apple's table, from Perl's Encode)"},
    {"macTurkish", nullptr, nullptr, false, "not known to iconv (Apple's table, from Python's codecs)"},
    {"macUkraine", "MACUKRAINIAN", nullptr, false, nullptr},
    {"shiftjis", "SHIFT_JIS", nullptr, false, nullptr},
    {"symbol", nullptr, nullptr, false, "not known to iconv (Adobe's Symbol table, from Perl's Encode)"},
    {"tis-620", "TIS-620", nullptr, false, nullptr},
};

// Keeps three outcomes apart: an empty list when the code has no record, a single -1 when the
// expansion fails, and otherwise the code points.
std::vector<int32_t> expansion(TeraDecompTableId id, int32_t code) {
    TeraDecompTable table = tera_get_decomps(id);
    int index = table.find(code);
    if (index < 0) return {};
    int32_t out[TERA_DECOMP_MAX];
    int n = table.expand(index, out);
    if (n < 0) return {-1};
    return std::vector<int32_t>(out, out + n);
}

std::string utf8(const std::vector<int32_t>& codes) {
    std::string s;
    for (int32_t c : codes) {
        char b[TERA_UTF8_MAX];
        // Both arguments are evaluated before append runs, so the buffer is already filled when
        // its bytes are copied. The encoder's result is the number of bytes.
        s.append(b, (size_t)utf8_encode(c, b));
    }
    return s;
}

}  // namespace

TEST(TeraCodePage, NamesInLookupOrder) {
    const char* const* names = tera_get_charset_names();
    int n = 0;
    while (names[n]) n++;
    // The loop above counts up to the null entry. This has to stop the test on a mismatch, as the
    // fixed indexes below reach up to 67.
    ASSERT_EQ(n, TERA_CODE_PAGES);
    EXPECT_STREQ(names[0], "ascii");
    EXPECT_STREQ(names[36], "identity");
    EXPECT_STREQ(names[67], "tis-620");
    // Guards the loop below, which uses the same index for both lists.
    ASSERT_EQ(sizeof kSources / sizeof kSources[0], (size_t)TERA_CODE_PAGES);
    for (int i = 0; i < n; i++) {
        EXPECT_STREQ(names[i], kSources[i].page);
        EXPECT_NE(tera_get_charset_map(names[i]), nullptr) << names[i];
        EXPECT_NE(tera_get_charset_classes(names[i]), nullptr) << names[i];
    }
    // Lookup knows neither other spellings nor UTF-8, which is no single-byte page. A null name is
    // allowed and gives null.
    EXPECT_EQ(tera_get_charset_map("ASCII"), nullptr);
    EXPECT_EQ(tera_get_charset_map("utf-8"), nullptr);
    EXPECT_EQ(tera_get_charset_map(nullptr), nullptr);
    EXPECT_EQ(tera_get_charset_classes("Cp1252"), nullptr);
}

TEST(TeraCodePage, ByteTablesAgreeWithIconv) {
    int compared = 0;
    for (const PageSource& source : kSources) {
        if (!source.charset) continue;
        const int32_t* map = tera_get_charset_map(source.page);
        ASSERT_NE(map, nullptr);
        iconv_t low = iconv_open("UTF-32LE", source.charset);
        ASSERT_NE(low, (iconv_t)-1) << source.charset;
        // Pages with one converter use the same handle for both halves, which is why the second is
        // closed further down only when it differs.
        iconv_t high = source.upper ? iconv_open("UTF-32LE", source.upper) : low;
        ASSERT_NE(high, (iconv_t)-1) << source.upper;
        for (int b = 0; b < 256; b++) {
            int32_t want = iconv_byte(b < 0x80 ? low : high, b);
            // The converter refuses the undefined bytes of the Windows pages, while the tables map
            // them to themselves: byte 0x81 of cp1252 is expected as 0x81. Outside 0x80 to 0x9F a
            // refusal still means -1.
            if (want == -1 && source.c1Self && b >= 0x80 && b <= 0x9F) want = b;
            // A plain EXPECT lets the loop go on, so one run shows all differing bytes of a page.
            EXPECT_EQ(map[b], want) << source.page << " byte " << b;
        }
        if (high != low) iconv_close(high);
        iconv_close(low);
        compared++;
    }
    // Of the 68 pages eight have no converter. The count makes sure that the comparison did not
    // quietly pass over more.
    EXPECT_EQ(compared, 60);
}

TEST(TeraCodePage, RowsOfThePublishedTables) {
    const int32_t* ascii = tera_get_charset_map("ascii");
    const int32_t* identity = tera_get_charset_map("identity");
    const int32_t* latin1 = tera_get_charset_map("iso8859-1");
    for (int b = 0; b < 256; b++) {
        EXPECT_EQ(ascii[b], b);
        EXPECT_EQ(identity[b], b);
        EXPECT_EQ(latin1[b], b);
    }
    // Equal byte maps must lead to equal classes, so all 256 entries are compared in one go.
    EXPECT_EQ(memcmp(tera_get_charset_classes("ascii"), tera_get_charset_classes("iso8859-1"), 256), 0);
    EXPECT_EQ(tera_get_charset_map("cp1252")[0x80], 0x20AC);
    EXPECT_EQ(tera_get_charset_map("cp1252")[0x83], 0x0192);
    // One of the undefined bytes that stand for themselves, next to defined ones such as 0x80, the
    // euro sign.
    EXPECT_EQ(tera_get_charset_map("cp1252")[0x81], 0x0081);
    EXPECT_EQ(tera_get_charset_map("cp1251")[0x80], 0x0402);
    EXPECT_EQ(tera_get_charset_map("cp437")[0x80], 0x00C7);
    EXPECT_EQ(tera_get_charset_map("koi8-r")[0x80], 0x2500);
    EXPECT_EQ(tera_get_charset_map("cp866")[0x80], 0x0410);
    EXPECT_EQ(tera_get_charset_map("macRoman")[0x80], 0x00C4);
    // macThai, macJapan and symbol are left out of the comparison with iconv, so these rows give
    // them at least a sample check.
    EXPECT_EQ(tera_get_charset_map("macThai")[0xA1], 0x0E01);
    EXPECT_EQ(tera_get_charset_map("macJapan")[0xB1], 0xFF71);
    EXPECT_EQ(tera_get_charset_map("symbol")[0x61], 0x03B1);
    EXPECT_EQ(tera_get_charset_map("jis0201")[0x5C], 0x00A5);
    EXPECT_EQ(tera_get_charset_map("jis0201")[0xB1], 0xFF71);

    // Double-byte encodings: the single-byte positions only; lead bytes are -1.
    struct Lead {
        const char* page;
        int lead;
    };
    for (const Lead& l : {Lead{"cp932", 0x81}, Lead{"cp936", 0x81}, Lead{"cp949", 0xB0}, Lead{"cp950", 0xA4},
                          Lead{"euc-cn", 0xB0}, Lead{"euc-jp", 0xA4}, Lead{"euc-kr", 0xB0},
                          Lead{"gb2312", 0xB0}, Lead{"macJapan", 0x88}, Lead{"shiftjis", 0x82}}) {
        const int32_t* map = tera_get_charset_map(l.page);
        // A lead byte has no meaning alone, so it has no code point and no class, while ordinary
        // letters such as A stay usable.
        EXPECT_EQ(map[l.lead], -1) << l.page;
        EXPECT_EQ(map['A'], 'A') << l.page;
        EXPECT_EQ(tera_get_charset_classes(l.page)[l.lead], 0) << l.page;
    }
    // Pages that differ from ASCII below 128.
    for (const char* page : {"cp864", "ebcdic", "gb1988", "jis0201", "symbol"}) {
        const int32_t* map = tera_get_charset_map(page);
        int differ = 0;
        // Adds 1 for each byte below 128 that does not map to itself. Code that takes the lower
        // half of a page for ASCII would go wrong on these pages.
        for (int b = 0; b < 128; b++) differ += map[b] != b;
        EXPECT_GT(differ, 0) << page;
    }
    // Every page: an undefined byte has class 0, and 'A'..'Z' where present
    // are upper-case letters.
    for (const char* const* name = tera_get_charset_names(); *name; name++) {
        const int32_t* map = tera_get_charset_map(*name);
        const uint8_t* classes = tera_get_charset_classes(*name);
        for (int b = 0; b < 256; b++) {
            if (map[b] < 0) {
                EXPECT_EQ(classes[b], 0) << *name << " " << b;
            }
            // The test goes by the mapped code and not by the byte, so it also holds for EBCDIC,
            // where A is byte 0xC1.
            if (map[b] >= 'A' && map[b] <= 'Z') {
                EXPECT_EQ(classes[b], TERA_CLASS_UPPER) << *name << " " << b;
            }
        }
    }
}

TEST(TeraCodePage, ClassBitsOfSampleCharacters) {
    struct Sample {
        const char* page;
        int byte;
        uint8_t bits;
    };
    // The expected values are compared as a whole, so a sample must have this one class bit and no
    // other. Some choices may surprise: a fraction counts as a digit, and a Hebrew letter, which
    // has no case, counts as lower case.
    const Sample samples[] = {
        {"cp1252", 'A', TERA_CLASS_UPPER},
        {"cp1252", 'q', TERA_CLASS_LOWER},
        {"cp1252", '7', TERA_CLASS_DIGIT},
        {"cp1252", 0xBD, TERA_CLASS_DIGIT},  // one half
        {"cp1252", '!', TERA_CLASS_PUNCT},
        {"cp1252", '(', TERA_CLASS_PUNCT},
        {"cp1252", '$', TERA_CLASS_SYMBOL},
        {"cp1252", '+', TERA_CLASS_SYMBOL},
        {"cp1252", 0x80, TERA_CLASS_SYMBOL},
        {"cp1252", 0xA9, TERA_CLASS_SYMBOL},  // euro, copyright
        {"cp1252", '^', TERA_CLASS_MODIFIER},
        {"cp1252", 0xA8, TERA_CLASS_MODIFIER},  // diaeresis
        {"cp1252", ' ', TERA_CLASS_SPACE},
        {"cp1252", 0xA0, TERA_CLASS_SPACE},
        {"cp1252", 0x01, TERA_CLASS_CONTROL},
        {"cp1252", 0x81, TERA_CLASS_CONTROL},
        {"cp1252", 0xAD, TERA_CLASS_CONTROL},  // soft hyphen (format)
        {"cp1252", 0xDF, TERA_CLASS_LOWER},
        {"cp1252", 0xC0, TERA_CLASS_UPPER},
        {"cp1251", 0xC0, TERA_CLASS_UPPER},
        {"cp1251", 0xFF, TERA_CLASS_LOWER},
        {"iso8859-8", 0xE0, TERA_CLASS_LOWER},  // alef: a letter without case
        {"iso8859-7", 0xC1, TERA_CLASS_UPPER},
        {"cp1255", 0xC8, TERA_CLASS_MODIFIER},  // qamats
        {"iso8859-3", 0xA5, 0},                 // undefined
    };
    for (const Sample& s : samples)
        EXPECT_EQ(tera_get_charset_classes(s.page)[s.byte], s.bits) << s.page << " " << s.byte;
}

TEST(TeraCodePage, PairTables) {
    struct Pair {
        TeraPairTableId table;
        int32_t from;
        int32_t to;
    };
    // The mappings go from one character to one character, so some lose information: sharp s
    // becomes a single S and the euro sign an E. The accent sign table works in both directions,
    // from 0x2C6 to '^' but from '~' to 0x2DC.
    const Pair rows[] = {
        {TERA_UPPER_PAIRS, 'a', 'A'},         {TERA_UPPER_PAIRS, 0xDF, 'S'},   // sharp s
        {TERA_UPPER_PAIRS, 0xFF, 0x178},      {TERA_UPPER_PAIRS, 0x131, 'I'},  // dotless i
        {TERA_UPPER_PAIRS, 0x3B1, 0x391},     {TERA_UPPER_PAIRS, 0x430, 0x410},
        {TERA_LOWER_PAIRS, 'A', 'a'},         {TERA_LOWER_PAIRS, 0xC0, 0xE0},
        {TERA_LOWER_PAIRS, 0x391, 0x3B1},     {TERA_DEACCENT_PAIRS, 0xC0, 'A'},
        {TERA_DEACCENT_PAIRS, 0xC7, 'C'},     {TERA_DEACCENT_PAIRS, 0xC8, 'E'},
        {TERA_DEACCENT_PAIRS, 0x1FB, 'a'},    {TERA_DEACCENT_PAIRS, 0x142, 'l'},    // l with stroke
        {TERA_DEACCENT_PAIRS, 0x1FF, 'o'},    {TERA_DEACCENT_PAIRS, 0x386, 0x391},  // through o with stroke
        {TERA_ACCENT_SIGN_PAIRS, 0x2C6, '^'}, {TERA_ACCENT_SIGN_PAIRS, 0x302, '^'},
        {TERA_ACCENT_SIGN_PAIRS, '~', 0x2DC}, {TERA_ACCENT_SIGN_PAIRS, 0x652, 0xFE7E},
        {TERA_CURRENCY_PAIRS, '$', 'S'},      {TERA_CURRENCY_PAIRS, 0x20AC, 'E'},
        {TERA_CURRENCY_PAIRS, 0x20B0, 'p'},   {TERA_SPACE_PAIRS, '\\', ' '},
        {TERA_SPACE_PAIRS, '_', ' '},         {TERA_WHITESPACE_PAIRS, 0x09, ' '},
        {TERA_WHITESPACE_PAIRS, 0x180E, ' '}, {TERA_WHITESPACE_PAIRS, 0xFEFF, ' '},
    };
    for (const Pair& p : rows) {
        const TeraCharPair* found = tera_get_pairs(p.table).find(p.from);
        // Stops the test before a missing record is dereferenced.
        ASSERT_NE(found, nullptr) << p.table << " " << p.from;
        EXPECT_EQ(found->to, p.to) << p.table << " " << p.from;
    }
    // A character that needs no change has no record. Null therefore means that the character
    // stays as it is, not that the call failed.
    EXPECT_EQ(tera_get_pairs(TERA_UPPER_PAIRS).find('A'), nullptr);
    EXPECT_EQ(tera_get_pairs(TERA_DEACCENT_PAIRS).find('e'), nullptr);
    EXPECT_EQ(tera_get_pairs(TERA_ACCENT_SIGN_PAIRS).count, 31);
    EXPECT_EQ(tera_get_pairs(TERA_CURRENCY_PAIRS).count, 11);
    EXPECT_EQ(tera_get_pairs(TERA_SPACE_PAIRS).count, 4);
    EXPECT_EQ(tera_get_pairs(TERA_WHITESPACE_PAIRS).count, 53);
    // Ascending order (the binary search needs it) and the closing record.
    for (int id = TERA_UPPER_PAIRS; id <= TERA_WHITESPACE_PAIRS; id++) {
        TeraPairTable t = tera_get_pairs((TeraPairTableId)id);
        EXPECT_GT(t.count, 0);
        // Equal neighbours are allowed, as a character may have more than one replacement. find
        // then returns the first of them.
        for (int i = 1; i < t.count; i++) ASSERT_LE(t.records[i - 1].from, t.records[i].from) << id;
        // The closing zero record stands at index count, just behind the counted ones, so reading
        // it is allowed.
        EXPECT_EQ(t.records[t.count].from, 0);
        EXPECT_GT(t.records[0].from, 0);
    }
    // In every code page "$" finds S through the currency pairs, and S has a byte.
    for (const char* const* name = tera_get_charset_names(); *name; name++) {
        const int32_t* map = tera_get_charset_map(*name);
        bool hasS = false;
        // Collected over the whole page first, because the byte of S may come before or after that
        // of the dollar sign.
        for (int b = 0; b < 256; b++) hasS |= map[b] == 'S';
        for (int b = 0; b < 256; b++) {
            if (map[b] != '$') continue;
            const TeraCharPair* p = tera_get_pairs(TERA_CURRENCY_PAIRS).find(map[b]);
            ASSERT_NE(p, nullptr) << *name;
            EXPECT_EQ(p->to, 'S');
            EXPECT_TRUE(hasS) << *name;
        }
    }
}

TEST(TeraCodePage, DecompositionRows) {
    using V = std::vector<int32_t>;
    // A single step: both fields of the record are final values.
    EXPECT_EQ(expansion(TERA_ACCENT_DECOMPS, 0xC0), (V{'A', 0x300}));
    EXPECT_EQ(expansion(TERA_ACCENT_DECOMPS, 0xC4), (V{'A', 0x308}));
    EXPECT_EQ(expansion(TERA_ACCENT_DECOMPS, 0x1FB), (V{'a', 0x30A, 0x301}));  // through a with ring
    // Takes two steps: the sign refers to A with ring, whose record gives the letter and the ring.
    EXPECT_EQ(expansion(TERA_ACCENT_DECOMPS, 0x212B), (V{'A', 0x30A}));        // angstrom sign
    EXPECT_EQ(expansion(TERA_ACCENT_DECOMPS, 0xAC00), (V{0x1100, 0x1161}));    // Hangul LV
    // The record of 0xAC01 refers to 0xAC00 and adds the ending 0x11A8. 0xAC00 in turn gives the
    // consonant and the vowel.
    EXPECT_EQ(expansion(TERA_ACCENT_DECOMPS, 0xAC01), (V{0x1100, 0x1161, 0x11A8}));
    EXPECT_EQ(expansion(TERA_ACCENT_DECOMPS, 0xD7A3), (V{0x1112, 0x1175, 0x11C2}));
    // A plain letter has no record. The empty list means that it does not decompose, not that it
    // decomposes into nothing.
    EXPECT_EQ(expansion(TERA_ACCENT_DECOMPS, 'a'), V{});

    EXPECT_EQ(expansion(TERA_COMPAT_DECOMPS, 0xA0), (V{' '}));
    EXPECT_EQ(expansion(TERA_COMPAT_DECOMPS, 0xA8), (V{' ', 0x308}));
    EXPECT_EQ(expansion(TERA_COMPAT_DECOMPS, 0xAA), (V{'a'}));
    EXPECT_EQ(expansion(TERA_COMPAT_DECOMPS, 0xB2), (V{'2'}));
    // A record has room for two values, so three code points need a reference to another record
    // for the first two.
    EXPECT_EQ(expansion(TERA_COMPAT_DECOMPS, 0xFB03), (V{'f', 'f', 'i'}));  // ligature ffi
    EXPECT_EQ(expansion(TERA_COMPAT_DECOMPS, 0x3392), (V{'M', 'H', 'z'}));  // square MHz
    EXPECT_EQ(expansion(TERA_COMPAT_DECOMPS, 0x2474), (V{'(', '1', ')'}));  // parenthesized one

    EXPECT_EQ(expansion(TERA_CYRILLIC_ROMAN, 0x400), (V{0xC8}));
    EXPECT_EQ(expansion(TERA_CYRILLIC_ROMAN, 0x401), (V{0xCB}));
    EXPECT_EQ(expansion(TERA_CYRILLIC_ROMAN, 0x402), (V{0x110}));
    EXPECT_EQ(expansion(TERA_CYRILLIC_ROMAN, 0x404), (V{'I', 0x361, 'E'}));
    TeraDecompTable cyrillic = tera_get_decomps(TERA_CYRILLIC_ROMAN);
    const TeraCharDecomp& ie = cyrillic.records[cyrillic.find(0x404)];
    EXPECT_EQ(ie.first, -1);
    EXPECT_EQ(ie.second, 'E');
    EXPECT_EQ(expansion(TERA_CYRILLIC_ROMAN, 0x449), (V{'s', 'h', 'c', 'h'}));

    EXPECT_EQ(expansion(TERA_GREEK_ROMAN, 0x386), (V{0xC1}));
    EXPECT_EQ(expansion(TERA_GREEK_ROMAN, 0x388), (V{0xC9}));
    EXPECT_EQ(expansion(TERA_GREEK_ROMAN, 0x389), (V{0xCD, 0x331}));
    EXPECT_EQ(expansion(TERA_GREEK_ROMAN, 0x3B8), (V{'t', 'h'}));

    EXPECT_EQ(expansion(TERA_ARABIC_ROMAN, 0x60C), (V{','}));
    EXPECT_EQ(expansion(TERA_ARABIC_ROMAN, 0x61B), (V{';'}));
    EXPECT_EQ(expansion(TERA_ARABIC_ROMAN, 0x622), (V{0x1EAD}));
    EXPECT_EQ(expansion(TERA_ARABIC_ROMAN, 0x623), (V{0x1EA1, 0x309}));
    // A presentation form gives the same roman text as the basic letter 0x622 above.
    EXPECT_EQ(expansion(TERA_ARABIC_ROMAN, 0xFE81), (V{0x1EAD}));  // isolated form

    EXPECT_EQ(expansion(TERA_HEBREW_ROMAN, 0x5B0), (V{0x115}));
    EXPECT_EQ(expansion(TERA_HEBREW_ROMAN, 0x5B4), (V{'i'}));
    EXPECT_EQ(expansion(TERA_HEBREW_ROMAN, 0x5E9), (V{'s', 'h'}));
}

// Every record of every table expands, and the tables are in ascending order
// with the auxiliary records first.
TEST(TeraCodePage, EveryRecordExpands) {
    for (int id = TERA_ACCENT_DECOMPS; id <= TERA_HEBREW_ROMAN; id++) {
        TeraDecompTable t = tera_get_decomps((TeraDecompTableId)id);
        EXPECT_GT(t.count, 0);
        EXPECT_EQ(t.records[t.count].code, 0);
        for (int i = 0; i < t.count; i++) {
            if (i) {
                // Strictly ascending, unlike the pair tables: each code has one record, so the
                // index that find returns is the only one possible.
                ASSERT_LT(t.records[i - 1].code, t.records[i].code) << id << " " << i;
            }
            // Code 0 is reserved for the closing record.
            ASSERT_NE(t.records[i].code, 0);
            int32_t out[TERA_DECOMP_MAX];
            int n = t.expand(i, out);
            // One or more code points must come out. A reference to a missing auxiliary record, a
            // cycle or too long a result would show here as -1.
            ASSERT_GE(n, 1) << id << " record " << i << " code " << t.records[i].code;
            // Auxiliary records have negative codes, which find refuses, so only real characters
            // are looked up.
            if (t.records[i].code > 0) {
                ASSERT_EQ(t.find(t.records[i].code), i);
            }
        }
    }
    // 2061 generated records and the 11172 Hangul syllables computed at run time; the closing
    // record is not counted.
    EXPECT_EQ(tera_get_decomps(TERA_ACCENT_DECOMPS).count, 2061 + 11172);
}

TEST(TeraCodePage, ExpansionRules) {
    // code, first, second; ascending, auxiliary records first.
    const TeraCharDecomp records[] = {
        {-2, -1, 'c'},                    // aux: a b c
        {-1, 'a', 'b'},                   // aux: a b
        {200, 0, 0},                      // itself
        {201, 201, 0},                    // refers to itself: error
        {202, 200, 'x'},                  // earlier record: 200 x
        {203, 300, 0},                    // later record 300: 300 is not found, literal
        {204, -1, 'd'},                   // a b d
        {205, -9, 0},                     // missing auxiliary record
        {206, 207, 0},                    // cycle with 207
        {207, 206, 0},   {208, -2, 'e'},  // a b c e
        {209, 208, 'f'},                  // a b c e f
        {210, 209, 'g'},                  // six code points: error
        {211, 'q', 0},   {0, 0, 0},
    };
    // The count of 14 leaves out the closing zero record.
    TeraDecompTable t{records, 14};
    using V = std::vector<int32_t>;
    auto expand = [&](int32_t code) {
        int32_t out[TERA_DECOMP_MAX];
        int n = t.expand(t.find(code), out);
        return n < 0 ? V{-1} : V(out, out + n);
    };
    EXPECT_EQ(expand(200), V{200});
    EXPECT_EQ(expand(201), V{-1});
    // 200 is smaller than 202, so it is searched among the earlier records. It stands for itself,
    // and x is then added.
    EXPECT_EQ(expand(202), (V{200, 'x'}));
    // 300 is larger than 203 and is searched among the later records. As none has that code, it is
    // kept as a literal.
    EXPECT_EQ(expand(203), (V{300}));
    EXPECT_EQ(expand(204), (V{'a', 'b', 'd'}));
    // The opposite case to 300: a missing negative reference cannot be a character, so the
    // expansion fails.
    EXPECT_EQ(expand(205), V{-1});
    // 206 and 207 refer to each other and neither adds a code point on the way down, so only the
    // limit on depth ends this.
    EXPECT_EQ(expand(206), V{-1});
    // The chain runs 209, 208, -2, -1. The innermost record gives a and b, and on the way back c,
    // e and f are added, five in all.
    EXPECT_EQ(expand(209), (V{'a', 'b', 'c', 'e', 'f'}));
    // Adds g to the five code points of 209. The sixth does not fit into TERA_DECOMP_MAX, and the
    // whole expansion fails instead of being cut off.
    EXPECT_EQ(expand(210), V{-1});
    EXPECT_EQ(expand(211), V{'q'});
    int32_t out[TERA_DECOMP_MAX];
    // -1 is what find returns for a missing code, so its result can be passed on untested. Index
    // 14 is the closing record, which is no valid entry.
    EXPECT_EQ(t.expand(-1, out), -1);
    EXPECT_EQ(t.expand(14, out), -1);
    // A record with code -1 exists, yet find does not give it out.
    EXPECT_EQ(t.find(-1), -1);
    EXPECT_EQ(t.find(199), -1);
}

// Every code point the tables hold goes through the UTF-8 codec and back.
TEST(TeraCodePage, CodePointsOfTheTablesRoundTrip) {
    std::set<int32_t> codes;
    for (const char* const* name = tera_get_charset_names(); *name; name++) {
        const int32_t* map = tera_get_charset_map(*name);
        for (int b = 0; b < 256; b++)
            if (map[b] > 0) codes.insert(map[b]);
    }
    for (int id = TERA_UPPER_PAIRS; id <= TERA_WHITESPACE_PAIRS; id++) {
        TeraPairTable t = tera_get_pairs((TeraPairTableId)id);
        for (int i = 0; i < t.count; i++) {
            codes.insert(t.records[i].from);
            codes.insert(t.records[i].to);
        }
    }
    for (int id = TERA_ACCENT_DECOMPS; id <= TERA_HEBREW_ROMAN; id++) {
        TeraDecompTable t = tera_get_decomps((TeraDecompTableId)id);
        for (int i = 0; i < t.count; i++) {
            // first and second are included as well, since they end up in expansions. The test
            // below drops zeros and references to auxiliary records.
            for (int32_t c : {t.records[i].code, t.records[i].first, t.records[i].second})
                if (c > 0) codes.insert(c);
        }
    }
    // Guards against a loop that gathers too little and so lets the test pass. The Hangul
    // syllables alone give 11172 codes.
    EXPECT_GT(codes.size(), 20000u);
    // The set is ordered, so its last element is the greatest code. Being above 0xFFFF, it brings
    // four-byte forms into the test.
    EXPECT_GT(*codes.rbegin(), 0x20000);  // the CJK compatibility supplement
    for (int32_t code : codes) {
        char buffer[TERA_UTF8_MAX + 1];
        int n = utf8_encode(code, buffer);
        // The encoder's result is used as the end of the text, as the two functions below take a
        // null-terminated string.
        buffer[n] = 0;
        int back = -1;
        // The decoder must use up as many bytes as the encoder wrote, otherwise walking through a
        // text would get out of step.
        ASSERT_EQ(utf8_decode(&back, buffer), n) << code;
        ASSERT_EQ(back, code);
        ASSERT_EQ(utf8_count(buffer), 1);
    }
}

TEST(TeraCodePage, Tokenset) {
    AceAttach arena;
    std::string latin = qv_get_tokenset("iso8859-1", &arena, 65, 0, 0);
    EXPECT_EQ(latin.substr(0, 3), "A-Z");
    // Each byte of Latin-1 maps to its own value, so leaving out identical ones leaves nothing.
    // The result is an empty text and not null.
    EXPECT_STREQ(qv_get_tokenset("iso8859-1", &arena, 65, 1, 0), "");
    std::string fromBlank = qv_get_tokenset("iso8859-1", &arena, 32, 0, 0);
    // The signs <, = and > are neighbours of one class and become "<->". Punctuation such as ! and
    // : is missing, and so is the blank the range starts with.
    EXPECT_EQ(fromBlank.substr(0, 16), "$+0-9<->A-Za-z|~");
    // Cent to broken bar is one run of symbols.
    EXPECT_EQ(fromBlank.substr(16, 5), "\xC2\xA2-\xC2\xA6");
    // Without ranges each character is written out. The colon and semicolon between 9 and < are
    // punctuation and are left out.
    EXPECT_EQ(std::string(qv_get_tokenset("ascii", &arena, 48, 0, 1)).substr(0, 13), "0123456789<=>");
    EXPECT_STREQ(qv_get_tokenset("ascii", &arena, 256, 0, 0), "");
    // A start below 0 gives the same text as a start at 0.
    EXPECT_EQ(std::string(qv_get_tokenset("ascii", &arena, -5, 0, 0)),
              std::string(qv_get_tokenset("ascii", &arena, 0, 0, 0)));
    // Runs of two are written as both characters.
    EXPECT_EQ(std::string(qv_get_tokenset("ascii", &arena, 0x79, 0, 0)).substr(0, 6), "yz|~\xC2\xA2");
    // Cyrillic letters from cp1251 without the identity bytes.
    std::string cyrillic = qv_get_tokenset("cp1251", &arena, 0xC0, 1, 0);
    // Capitals and small letters are two ranges although their code points follow each other
    // without a gap, because a change of class ends a run.
    EXPECT_EQ(cyrillic, "\xD0\x90-\xD0\xAF\xD0\xB0-\xD1\x8F");
    EXPECT_EQ(qv_get_tokenset("utf-8", &arena, 0, 0, 0), nullptr);
    // Without an arena there is no place for the text, so null is returned even for a known page.
    EXPECT_EQ(qv_get_tokenset("ascii", nullptr, 0, 0, 0), nullptr);
    EXPECT_EQ(utf8(std::vector<int32_t>{0x410}), "\xD0\x90");
}

TEST(TeraCodePage, LanguageTable) {
    const TeraLanguage* l = tera_get_languages();
    EXPECT_STREQ(l[0].name, "Afrikaans");
    EXPECT_STREQ(l[TERA_LANGUAGES - 1].name, "Western");
    EXPECT_STREQ(l[TERA_LANGUAGES - 1].code, "");
    // The first row of a repeated code wins; names and codes are matched
    // exactly, an empty text is the code of the last row.
    const char* cases[][2] = {{"eu", "iso8859-4"},    {"l1", "iso8859-1"}, {"Latin2", "iso8859-2"},
                              {"Thai", "iso8859-11"}, {"de", "iso8859-1"}, {"german", "iso8859-1"},
                              {"ru", "iso8859-5"},    {"", "iso8859-1"}};
    for (auto& c : cases) EXPECT_STREQ(tera_select_charset(c[0]), c[1]) << c[0];
    EXPECT_STREQ(tera_select_charset(nullptr), "iso8859-1");
    // Every suggested set but Thai's is one of the code pages.
    for (int i = 0; i < TERA_LANGUAGES; i++) {
        // The set named for Thai, iso8859-11, has no byte table here. A caller that passes the
        // suggested name on to tera_get_charset_map must therefore be ready for null.
        if (strcmp(l[i].name, "Thai") != 0) {
            EXPECT_NE(tera_get_charset_map(l[i].charset), nullptr) << l[i].name;
        }
    }
}
