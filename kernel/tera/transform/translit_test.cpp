#include "tera/transform/translit.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/magic.h"
#include "ace/core/mem.h"
#include "ace/core/test_support.h"
#include "ace/io/file.h"
#include "ace/io/test_stored_form.h"
#include "tera/text/utf8.h"
#include "tera/transform/translit_tables_gen.h"

namespace {

// The values are the type numbers of the tables, so they must stay in step with the keyword order.
enum { TRANSLIT = 0, CANTONESE = 1, MANDARIN = 2, KOREAN = 3, JAPANESE = 4, HINDI = 5 };

// The text of a code point's record in a table; "<none>" without one.
std::string row(int type, int code) {
    const TeraTranslitRecord* r = tera_translit_find(tera_translit_table(type), code);
    return r ? r->text : "<none>";
}

// The lookahead text of code followed by next; "<none>" without one.
std::string ahead(int type, int code, int next) {
    const TeraTranslitRecord* r = tera_translit_find(tera_translit_table(type), code);
    // Only a record of this kind holds a lookahead pointer; in a header the same bytes are a
    // count.
    if (!r || r->kind != TERA_TRANSLIT_LOOKAHEAD) return "<none>";
    const TeraTranslitRecord* a = tera_translit_find(r->lookahead, next);
    return a ? a->text : "<none>";
}

std::string apply(TeraTransform* t, const char* text) {
    // The arena is local, so the result is copied into the returned string before the arena is
    // destroyed.
    AceAttach arena;
    char* out = t->code(text, &arena);
    return out ? out : "<null>";
}

std::string translit(int type, const std::string& text) {
    TeraTranslitTransform t(type);
    return apply(&t, text.c_str());
}

std::string pinyin(const std::string& text) {
    TeraPinyinTransform t;
    return apply(&t, text.c_str());
}

// What magic_save writes, and a reading file over it.
// ---------------------------------------------------------------------------
// Tables

TEST(TeraTranslitTables, RecordsHaveTheStatedStructure) {
    // Walks every record of all six tables and checks what the binary search and the lookahead
    // step rely on.
    for (int type = 0; type < TERA_TRANSLIT_TYPES; type++) {
        SCOPED_TRACE(tera_translit_keyword(type));
        const TeraTranslitRecord* table = tera_translit_table(type);
        ASSERT_NE(table, nullptr);
        // The same pointer twice shows that the second request did not build a new table.
        EXPECT_EQ(table, tera_translit_table(type));  // built once
        EXPECT_STREQ(tera_gen_translit_tables[type].keyword, tera_translit_keyword(type));
        EXPECT_EQ(tera_translit_type(tera_translit_keyword(type)), type);
        EXPECT_EQ(table[0].code, 0);
        EXPECT_EQ(table[0].kind, TERA_TRANSLIT_HEADER);
        EXPECT_STREQ(table[0].text, "");
        // The header counts itself, hence one more than the generated number of records. An
        // assertion, because the loop below uses this count as its bound.
        ASSERT_EQ(table[0].count, tera_gen_translit_tables[type].count + 1);
        int withLookahead = 0;
        for (intptr_t i = 1; i < table[0].count; i++) {
            const TeraTranslitRecord& r = table[i];
            // Codes must rise strictly or the search would miss records. The first one is compared
            // with 0, so no real record can share the header's code.
            ASSERT_GT(r.code, i > 1 ? table[i - 1].code : 0) << i;
            ASSERT_NE(r.text, nullptr);
            ASSERT_TRUE(r.kind == TERA_TRANSLIT_PLAIN || r.kind == TERA_TRANSLIT_LOOKAHEAD);
            // Compares addresses, so a hit on another record with the same text would not pass.
            EXPECT_EQ(tera_translit_find(table, r.code), &r);
            if (r.kind != TERA_TRANSLIT_LOOKAHEAD) continue;
            withLookahead++;
            const TeraTranslitRecord* la = r.lookahead;
            ASSERT_NE(la, nullptr);
            EXPECT_EQ(la[0].code, 0);
            EXPECT_EQ(la[0].kind, TERA_TRANSLIT_HEADER);
            // More than 1 means at least one record behind the header; an empty lookahead table
            // would have no use.
            ASSERT_GT(la[0].count, 1);
            for (intptr_t k = 1; k < la[0].count; k++) {
                EXPECT_EQ(la[k].kind, TERA_TRANSLIT_PLAIN);
                if (k > 1) {
                    EXPECT_GT(la[k].code, la[k - 1].code);
                }
            }
        }
        // Two generated lookahead tables naming the same owner would leave fewer marked records
        // than tables, and this would fail.
        EXPECT_EQ(withLookahead, tera_gen_translit_tables[type].numLookahead);
        // Absent code points, also beyond both ends.
        EXPECT_EQ(tera_translit_find(table, 'a'), nullptr);
        // Code 0 stands in the header, which the search has to skip.
        EXPECT_EQ(tera_translit_find(table, 0), nullptr);
        EXPECT_EQ(tera_translit_find(table, 0x10FFFF), nullptr);
    }
    EXPECT_EQ(tera_translit_table(-1), nullptr);
    EXPECT_EQ(tera_translit_table(TERA_TRANSLIT_TYPES), nullptr);
    // 6 is the first number past the last type.
    EXPECT_EQ(tera_translit_keyword(6), nullptr);
    // Keywords are matched with their case, so the lower-case form is unknown.
    EXPECT_EQ(tera_translit_type("translit"), -1);
    EXPECT_EQ(tera_translit_type(nullptr), -1);
    EXPECT_EQ(tera_translit_find(nullptr, 0x905), nullptr);
}

TEST(TeraTranslitTables, SampleRows) {
    // Code points are written as numbers because some have look-alikes: U+2F00 is a radical that
    // prints like U+4E00.
    struct Case {
        int type;
        int code;
        const char* text;
    } cases[] = {
        {TRANSLIT, 0x0905, "a"},
        {TRANSLIT, 0xC575, "AENG"},
        {TRANSLIT, 0x62BD, "NUKU HIKU"},
        {CANTONESE, 0x2F00, "jat1"},
        {CANTONESE, 0x4A48, "fui3"},
        {MANDARIN, 0x2F00, "yī"},
        {MANDARIN, 0x5847, "xuān"},
        {KOREAN, 0x1100, "G"},
        {KOREAN, 0x1101, "GG"},
        {KOREAN, 0xAF08, "GGYEOSS"},
        {JAPANESE, 0x304D, "ki"},
        {JAPANESE, 0x2F00, "HITOTSU HITOTABI HAJIME"},
        {HINDI, 0x0905, "a"},
        {HINDI, 0x0914, "au"},
        {HINDI, 0x0958, "q"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(row(c.type, c.code), c.text) << c.type << " U+" << std::hex << c.code;
    // The pair has its own text: "a" followed by U+0902 gives "a.n", which is not a joining of two
    // separate lookups.
    EXPECT_EQ(ahead(TRANSLIT, 0x0905, 0x0902), "a.n");
    EXPECT_EQ(ahead(TRANSLIT, 0x0905, 0x0903), "aH");
    EXPECT_EQ(ahead(HINDI, 0x0905, 0x0902), "a.n");
    EXPECT_EQ(ahead(JAPANESE, 0x304D, 0x3083), "kya");
    EXPECT_EQ(ahead(JAPANESE, 0x304D, 0x3085), "kyu");
    EXPECT_EQ(ahead(JAPANESE, 0x304D, 0x3087), "kyo");
    EXPECT_EQ(ahead(TRANSLIT, 0x304D, 0x3083), "kya");
    // Ranges: the first records of the tables that start with a known block.
    EXPECT_EQ(tera_translit_table(TRANSLIT)[1].code, 0x0901);
    EXPECT_EQ(tera_translit_table(HINDI)[1].code, 0x0901);
    EXPECT_EQ(tera_translit_table(KOREAN)[1].code, 0x1100);
    EXPECT_EQ(tera_translit_table(MANDARIN)[1].code, 0x2E9F);
}

TEST(TeraTranslitTables, PinyinTable) {
    int count = 0;
    const TeraPinyinRecord* table = tera_pinyin_table(&count);
    // A fixed number for the present data: regenerating the table from other Unihan data can
    // change it, and the codes checked at both ends as well.
    ASSERT_EQ(count, 34130);
    EXPECT_EQ(table[0].code, 0x3401);
    EXPECT_EQ(table[count - 1].code, 0x2A6D2);
    // The terminator lies at index count and is not included in count.
    EXPECT_EQ(table[count].code, 0);
    for (int i = 1; i < count; i++) ASSERT_GT(table[i].code, table[i - 1].code) << i;
    EXPECT_STREQ(tera_pinyin_find(0x3401), "tiàn");
    EXPECT_STREQ(tera_pinyin_find(0x514D), "miǎn wèn wǎn");
    // A character with readings in two places of the dictionary.
    EXPECT_STREQ(tera_pinyin_find(0x5364), "xī lǔ 74609.020 lǔ xī");
    EXPECT_EQ(tera_pinyin_find('a'), nullptr);
    // One below the first record, so the search runs off the lower end.
    EXPECT_EQ(tera_pinyin_find(0x3400), nullptr);
}

// Reads the Unihan readings through bzcat: field -> code point -> value.
std::map<std::string, std::map<int, std::string>> read_unihan(const std::vector<std::string>& fields) {
    std::map<std::string, std::map<int, std::string>> out;
    // The shell starts even when bzcat is missing, so the pipe is then not null but empty. The
    // error text is discarded, and the caller recognises the failure by the empty map.
    FILE* pipe = popen("bzcat /usr/share/unicode/Unihan_Readings.txt.bz2 2>/dev/null", "r");
    if (!pipe) return out;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe)) {
        // Data lines begin with "U+"; comments and blank lines are skipped.
        if (line[0] != 'U') continue;
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        // A data line has the form code, tab, field, tab, value.
        size_t tab1 = s.find('\t'), tab2 = s.find('\t', tab1 + 1);
        if (tab1 == std::string::npos || tab2 == std::string::npos) continue;
        std::string field = s.substr(tab1 + 1, tab2 - tab1 - 1);
        // The code is parsed as hexadecimal after dropping the two characters "U+": "U+4E00" is
        // stored under 0x4E00.
        for (const std::string& f : fields)
            if (field == f) out[f][int(std::stol(s.substr(2, tab1 - 2), nullptr, 16))] = s.substr(tab2 + 1);
    }
    pclose(pipe);
    return out;
}

// The pinyin text of a kHanyuPinyin value "loc,loc:r,r loc:r,r".
std::string pinyin_of(const std::string& value) {
    std::string out;
    size_t start = 0;
    // Groups are separated by blanks. The first contributes only its readings, a later one also
    // its location: a first group with "xī,lǔ" followed by "74609.020:lǔ,xī" gives "xī lǔ
    // 74609.020 lǔ xī".
    for (int group = 0; start < value.size(); group++) {
        size_t end = value.find(' ', start);
        if (end == std::string::npos) end = value.size();
        std::string g = value.substr(start, end - start);
        size_t colon = g.find(':');
        std::string readings = g.substr(colon + 1);
        for (char& c : readings)
            if (c == ',') c = ' ';
        if (!out.empty()) out += ' ';
        if (group > 0) out += g.substr(0, colon) + ' ';
        out += readings;
        // After the last group, end is the size of the value, so start passes it and the loop
        // stops.
        start = end + 1;
    }
    return out;
}

// Compares whole tables with the source readings. It fails rather than skips when the data are not
// there, so a missing package cannot pass unnoticed.
TEST(TeraTranslitTables, AgreeWithUnihan) {
    struct stat st;
    // Tested apart from the reading below, so that a missing file and a failing bzcat give
    // different messages.
    if (stat("/usr/share/unicode/Unihan_Readings.txt.bz2", &st) != 0)
        GTEST_FAIL() << "the Unihan readings (package unicode-data) are not installed (scripts/bootstrap "
                        "installs what the tests need)";
    auto unihan = read_unihan({"kHanyuPinyin", "kMandarin", "kCantonese", "kJapaneseKun"});
    if (unihan["kHanyuPinyin"].empty())
        GTEST_FAIL()
            << "bzcat could not read the Unihan readings (scripts/bootstrap installs what the tests need)";

    int count = 0;
    tera_pinyin_table(&count);
    // Equal sizes together with the loop below mean that the table holds exactly the Unihan
    // characters: each of them is found, and there is no room for others.
    EXPECT_EQ(size_t(count), unihan["kHanyuPinyin"].size());
    for (const auto& [code, value] : unihan["kHanyuPinyin"]) {
        const char* text = tera_pinyin_find(code);
        ASSERT_NE(text, nullptr) << std::hex << code;
        ASSERT_EQ(text, pinyin_of(value)) << std::hex << code;
    }
    struct Field {
        const char* name;
        int type;
    } fields[] = {{"kMandarin", MANDARIN},
                  {"kCantonese", CANTONESE},
                  {"kJapaneseKun", JAPANESE},
                  {"kJapaneseKun", TRANSLIT}};
    // Checked in one direction only: each Unihan reading must be in the table, but the table may
    // hold more, such as kana in the Japanese one. The Japanese readings are expected in two
    // tables.
    for (const Field& f : fields) {
        ASSERT_FALSE(unihan[f.name].empty()) << f.name;
        for (const auto& [code, value] : unihan[f.name])
            ASSERT_EQ(row(f.type, code), value) << f.name << " U+" << std::hex << code;
    }
}

// ---------------------------------------------------------------------------
// Transliteration

TEST(TeraTranslit, ExamplesOfTheScripts) {
    // One lookahead covers two characters, so longer words show how records are chained: "きょうと" is
    // "kyo" for the first two characters, then "u" and "to".
    struct Case {
        int type;
        const char* text;
        const char* expected;
    } cases[] = {
        // Japanese: ki + small ya, ki at the end, small tsu, katakana.
        {JAPANESE, "きゃ", "kya"},
        {JAPANESE, "き", "ki"},
        {JAPANESE, "きき", "kiki"},
        {JAPANESE, "きょうと", "kyouto"},
        {JAPANESE, "きって", "kitte"},
        {JAPANESE, "キャッチ", "kyatchi"},
        {JAPANESE, "ファン", "fan"},
        {JAPANESE, "東京", "HIGASHI AZUMAMIYAKO"},
        {TRANSLIT, "きゃ", "kya"},
        // Hindi: a + anusvara; a at the end; consonants without inherent vowel.
        {HINDI, "अं", "a.n"},
        {HINDI, "अ", "a"},
        {HINDI, "अः", "aH"},
        {HINDI, "औ", "au"},
        {HINDI, "\u0958", "q"},
        {HINDI, "\u0915\u093C", "q"},  // the same letter decomposed (its normal form)
        {HINDI, "\u0921\u093C\u0940", ".Dii"},
        {HINDI, "नमस्ते", "nmste"},
        {TRANSLIT, "अं", "a.n"},
        // Chinese.
        {MANDARIN, "中文", "zhōngwén"},
        {MANDARIN, "\u2F00", "yī"},  // Kangxi radical one: the reading of U+4E00
        {CANTONESE, "\u4E00", "jat1"},
        {TRANSLIT, "抽", "NUKU HIKU"},
        // Korean.
        {KOREAN, "한국", "HANGUG"},
        {KOREAN, "\u1100", "G"},
        {KOREAN, "\u3147", "NG"},  // the compatibility letter IEUNG
        {TRANSLIT, "앵", "AENG"},
        // Characters of other tables pass unchanged.
        {HINDI, "き", "き"},
        {KOREAN, "中", "中"},
        // Mixed text keeps its Latin parts.
        {JAPANESE, "Tokyo 東 ok", "Tokyo HIGASHI AZUMA ok"},
    };
    for (const Case& c : cases) EXPECT_EQ(translit(c.type, c.text), c.expected) << c.type << " " << c.text;
    // These two rows explain the expected "HIGASHI AZUMAMIYAKO" above: the blank belongs to the
    // first reading, and nothing is put between characters.
    EXPECT_EQ(row(JAPANESE, 0x6771), "HIGASHI AZUMA");
    EXPECT_EQ(row(JAPANESE, 0x4EAC), "MIYAKO");
}

TEST(TeraTranslit, LatinTextPassesUnchanged) {
    // Contains characters of one to four bytes, since unmatched characters are copied with their
    // decoded length and a wrong length would show here.
    const char* texts[] = {
        "",
        "Hello, World! 0123456789",
        "Müller-Lüdenscheidt straße",
        "naïve café œuvre Ångström",
        "tab\tand\nnewline ~^{}<>#\\",
        "emoji \xF0\x9F\x98\x80 end",
        "\xC2\xA0\xE2\x82\xAC",
    };
    // Run with every type, because a record for any of these characters in a single table would
    // change the text.
    for (int type = 0; type < TERA_TRANSLIT_TYPES; type++)
        for (const char* text : texts) EXPECT_EQ(translit(type, text), text) << type << " " << text;
}

TEST(TeraTranslit, NullAndInvalidInput) {
    TeraTranslitTransform t(JAPANESE);
    AceAttach arena;
    // The null checks come before any decoding, so both calls return null and do not throw.
    EXPECT_EQ(t.code(nullptr, &arena), nullptr);
    EXPECT_EQ(t.code("abc", nullptr), nullptr);
    // E3 opens a three-byte character, and the third byte is absent.
    EXPECT_THROW(t.code("ab\xE3\x81", &arena), AceException);  // truncated character
    EXPECT_THROW(t.code("き\xFF", &arena), AceException);      // broken character after a lookahead record
    // The literal is split because a hexadecimal escape takes all hex digits that follow, and a, b
    // and c are such digits.
    EXPECT_THROW(t.code("\x80"
                        "abc",
                        &arena),
                 AceException);  // lone continuation byte
    TeraPinyinTransform p;
    EXPECT_EQ(p.code(nullptr, &arena), nullptr);
    EXPECT_THROW(p.code("\xE4\xB8", &arena), AceException);
}

TEST(TeraTranslit, CreateAndProperties) {
    // The factory call goes by name only, so this also depends on the prototype being registered.
    std::unique_ptr<TeraTransform> made(TeraTransform::factory("TRANSLIT"));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->magic(), ace_str_to_magic("TRLIT"));
    for (int type = 0; type < TERA_TRANSLIT_TYPES; type++) {
        std::unique_ptr<TeraTransform> t(TeraTransform::factory(tera_translit_keyword(type)));
        ASSERT_NE(t, nullptr) << type;
        auto* tt = dynamic_cast<TeraTranslitTransform*>(t.get());
        ASSERT_NE(tt, nullptr);
        EXPECT_EQ(tt->type(), type);
        EXPECT_FALSE(t->use_field_map());
        EXPECT_FALSE(t->is_thread_safe());
        // Neither transform overrides eval, so the -1 comes from the base class.
        EXPECT_EQ(t->eval("abc"), -1);
        std::unique_ptr<TeraTransform> copy(t->clone());
        // A clone that lost its type would fall back to 0, which the other five types reveal.
        EXPECT_EQ(dynamic_cast<TeraTranslitTransform*>(copy.get())->type(), type);
        // An encoding other than UTF-8 is refused.
        EXPECT_EQ(TeraTransform::factory(tera_translit_keyword(type), "cp1252"), nullptr);
        std::unique_ptr<TeraTransform> utf(TeraTransform::factory(tera_translit_keyword(type), "utf-8"));
        EXPECT_NE(utf, nullptr);
    }
    const TeraTranslitTransform prototype;
    // The null name decides before the encoding is checked, so "cp1252" does no harm here.
    std::unique_ptr<TeraTransform> byDefault(prototype.create(nullptr, "cp1252"));
    ASSERT_NE(byDefault, nullptr);
    EXPECT_EQ(dynamic_cast<TeraTranslitTransform*>(byDefault.get())->type(), TRANSLIT);
    EXPECT_EQ(prototype.create("japanese", nullptr), nullptr);
    EXPECT_EQ(prototype.create("PINYIN", nullptr), nullptr);
    // An empty name is not treated like a null one: it is compared with the keywords and matches
    // none.
    EXPECT_EQ(prototype.create("", nullptr), nullptr);
    // The constructor replaces a type out of range by 0, whereas read refuses it.
    EXPECT_EQ(TeraTranslitTransform(17).type(), TRANSLIT);

    std::unique_ptr<TeraTransform> p(TeraTransform::factory("PINYIN", "cp1252"));  // encoding not checked
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->magic(), ace_str_to_magic("PINYX"));
    EXPECT_FALSE(p->use_field_map());
    EXPECT_FALSE(p->is_thread_safe());
    EXPECT_EQ(p->eval("中"), -1);
    std::unique_ptr<TeraTransform> pc(p->clone());
    EXPECT_NE(dynamic_cast<TeraPinyinTransform*>(pc.get()), nullptr);
    // Made directly, so that create is tested without the factory choosing among other transforms.
    const TeraPinyinTransform pinyinPrototype;
    std::unique_ptr<TeraTransform> pd(pinyinPrototype.create(nullptr, nullptr));
    EXPECT_NE(pd, nullptr);
    EXPECT_EQ(pinyinPrototype.create("pinyin", nullptr), nullptr);
    // "MANDARIN" is a keyword of the transliteration transform, and pinyin must leave it alone.
    EXPECT_EQ(pinyinPrototype.create("MANDARIN", nullptr), nullptr);
}

// ---------------------------------------------------------------------------
// Pinyin

TEST(TeraPinyin, ReadingsOfChineseCharacters) {
    EXPECT_EQ(pinyin("㐁"), "tiàn");
    EXPECT_EQ(pinyin("免"), "miǎn wèn wǎn");           // all readings with their blanks
    // The first character has two readings with a blank between them, "zhōng zhòng"; "wén" follows
    // directly.
    EXPECT_EQ(pinyin("中文"), "zhōng zhòngwén");       // no separator between characters
    EXPECT_EQ(pinyin("中 a1 文!"), "zhōng zhòngwén");  // everything else dropped
    EXPECT_EQ(pinyin("Latin letters and 123"), "");
    EXPECT_EQ(pinyin(""), "");
    // Kana have no pinyin record and are dropped, where the transliteration transform would have
    // kept unmatched characters.
    EXPECT_EQ(pinyin("きゃ"), "");
}

// ---------------------------------------------------------------------------
// Stored form

TEST(TeraTranslit, SurvivesSaveAndLoadByMagic) {
    // Mixes scripts so that different tables give different output; a transform reloaded with the
    // wrong type could hardly go unnoticed.
    const char* sample = "Tokyo 東京 きゃ キャッチ 中文 한국 अं नमस्ते ⼀ 免";
    std::vector<std::string> names;
    for (int type = 0; type < TERA_TRANSLIT_TYPES; type++) names.push_back(tera_translit_keyword(type));
    names.push_back("PINYIN");
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        std::unique_ptr<TeraTransform> t(TeraTransform::factory(name.c_str()));
        ASSERT_NE(t, nullptr);
        StoredForm stored([&](AceFile* f) { EXPECT_EQ(t->magic_save(f), 0); });
        // The magic, then the type (transliteration) or nothing (pinyin).
        EXPECT_EQ(stored.bytes_.size(), name == "PINYIN" ? 4u : 8u);
        std::unique_ptr<TeraTransform> loaded(TeraTransform::load(stored.file()));
        ASSERT_NE(loaded, nullptr);
        EXPECT_EQ(loaded->magic(), t->magic());
        // Equal magic alone would not show that the type survived, so the output of both objects
        // is compared.
        EXPECT_EQ(apply(loaded.get(), sample), apply(t.get(), sample));
    }
    // Makes sure the sample separates at least these two types, without which the comparison above
    // would say little about them.
    EXPECT_NE(translit(JAPANESE, sample), translit(TRANSLIT, sample));
}

TEST(TeraTranslit, LoadRefusesAnUnknownType) {
    // The two values next to the valid range 0 to 5, and one far outside.
    for (int32_t type : {-1, 6, 1000}) {
        StoredForm stored([&](AceFile* f) {
            // Written by hand, because a transform cannot hold such a type: its constructor would
            // turn it into 0.
            f->put_magic("TRLIT");
            f->put_int(type);
        });
        // The failure of read must reach the caller as a null pointer, not as a transform of the
        // default type.
        std::unique_ptr<TeraTransform> loaded(TeraTransform::load(stored.file()));
        EXPECT_EQ(loaded, nullptr) << type;
    }
}

}  // namespace
