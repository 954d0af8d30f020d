/*
 * Checks both transforms from outside, through the registry's factory, save and load, and directly
 * where defaults and null arguments matter. Small helpers make a transform, run it and copy the
 * result out of its arena, or push it through a memory file and back. Tables of examples fix the
 * exact output of the edit modes; the store tests compare a reloaded transform with the one it
 * came from. Tests that expect a failed load install a collecting reporter for their scope, so
 * that the report can be examined.
 */
#include "tera/transform/std_transform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/magic.h"
#include "ace/core/mem.h"
#include "ace/core/test_support.h"
#include "ace/io/file.h"
#include "ace/io/test_stored_form.h"
#include "tera/text/code_page.h"
#include "tera/text/utf8.h"

namespace {

// Makes a collecting reporter the default while alive.
class ReporterScope {
  public:
    // The former reporter is fetched before the collecting one is installed. The destructor puts
    // it back before the members are destroyed, so the default never points to a dead collector.
    ReporterScope() : previous(AceReporter::use_default()) { AceReporter::set_as_default(&collected); }
    ~ReporterScope() { AceReporter::set_as_default(previous); }
    AceCollectReporter collected;
    AceReporter* previous;
};

// Makes null comparable with texts, as building a std::string from a null pointer is undefined.
std::string text_of(const char* s) {
    return s ? std::string(s) : std::string("<null>");
}

// The code of text by the transform the factory makes of name.
std::string apply(const char* name, const char* text, const char* encoding = nullptr) {
    std::unique_ptr<TeraTransform> t(TeraTransform::factory(name, encoding));
    if (!t) return "<no transform>";
    AceAttach arena;
    // The result is copied into the returned string before the arena is destroyed. A name the
    // factory refuses shows up as "<no transform>", so the comparison fails with a readable text
    // and not with a crash.
    return text_of(t->code(text, &arena));
}

// Stores t by magic into a memory buffer and loads it back.
std::unique_ptr<TeraTransform> round_trip(TeraTransform* t, std::vector<char>* bytes) {
    // Saves twice: the first pass only counts bytes, which sizes the buffer exactly, and the
    // second writes into it. A save that wrote more than it counted would not fit.
    AceFile counter;
    counter.scan();
    EXPECT_GE(t->magic_save(&counter), 0);
    bytes->assign(static_cast<size_t>(counter.get_position()), 0);
    AceFile out;
    EXPECT_EQ(out.init_write(bytes->data(), static_cast<int64_t>(bytes->size())), 0);
    EXPECT_GE(t->magic_save(&out), 0);
    out.close();
    AceFile in;
    EXPECT_EQ(in.init_read(bytes->data(), static_cast<int64_t>(bytes->size())), 0);
    std::unique_ptr<TeraTransform> loaded(TeraTransform::load(&in));
    // The load must use up precisely what was saved; bytes left over would mean that read and
    // write disagree on the stored form.
    EXPECT_TRUE(in.at_end());
    return loaded;
}

// A memory file holding a magic and one int.
std::unique_ptr<TeraTransform> load_magic_and_int(const char* magic, int32_t value) {
    // Four bytes of magic and four of the integer. The value is written raw, so tests can store
    // integers that no transform would write itself.
    std::vector<char> bytes(8, 0);
    AceFile out;
    out.init_write(bytes.data(), 8);
    out.put_magic(magic);
    out.put_int(value);
    out.close();
    AceFile in;
    in.init_read(bytes.data(), 8);
    return std::unique_ptr<TeraTransform>(TeraTransform::load(&in));
}

// The bytes of a UTF-8 text in a code page (each character's first byte).
std::string in_code_page(const char* page, const char* utf8) {
    const int32_t* table = tera_get_charset_map(page);
    std::string out;
    // Starts the search at byte 1, since byte 0 would end the text. A character the page lacks is
    // dropped without notice, which is why callers assert the size of the result before they use
    // it.
    for (const char* p = utf8; *p;) {
        int c = 0;
        p += utf8_decode(&c, p);
        for (int b = 1; b < 256; b++)
            if (table[b] == c) {
                out.push_back(static_cast<char>(b));
                break;
            }
    }
    return out;
}

// One example: the keyword as given to the factory, the input and the exact output.
struct ModeCase {
    const char* keyword;
    const char* text;
    const char* expected;
};

// Every mode on the texts that show its rule (UTF-8 texts, the factory's
// default encoding).
const ModeCase modeCases[] = {
    {"TRIM_ALL", " a\t\tb  ", "a b"},
    {"TRIM_ALL", " \n a \r\n b\tc ", "a b c"},
    {"TRIM_LEFT", " \t a  b ", "a  b "},
    {"TRIM_RIGHT", " a  b \t\n", " a  b"},
    {"TRIM_LEFT", "   ", ""},
    {"TRIM_RIGHT", "   ", ""},
    {"TRIM_ALL", " \t ", ""},
    {"USE_PREFIX_3", "abcdef", "abc"},
    {"USE_PREFIX_3", "ab", "ab"},
    {"USE_PREFIX_3", "aéb", "aé"},    // the cut falls behind é
    {"USE_PREFIX_3", "abéc", "abé"},  // the cut inside é moves behind it
    {"USE_PREFIX_3", "€€", "€"},
    {"USE_PREFIX_3", "😀x", "😀"},  // a four-byte character
    {"DEL_PREFIX_3", "abcd", "d"},
    {"DEL_PREFIX_3", "abc", ""},
    {"DEL_PREFIX_3", "a", ""},
    {"DEL_PREFIX_3", "abéc", "c"},
    {"DEL_PREFIX_3", "abé", ""},
    {"FIRST_CHAR", "John  Fitzgerald Kennedy", "JFK"},
    {"FIRST_CHAR", "  single\t", "s"},
    {"FIRST_CHAR", "Ärger über alles", "Äüa"},
    {"FIRST_CHAR", "a\tb\nc", "abc"},
    {"FIRST_WORD", "abc", "abc"},
    {"FIRST_WORD", "ab cd ef", "ab"},
    {"FIRST_WORD", "ab\tcd", "ab\tcd"},  // a TAB is no blank
    {"FIRST_WORD", " ab", ""},
    {"DEL_FIRST", "abc", ""},
    {"DEL_FIRST", "ab cd ef", "cd ef"},
    {"DEL_FIRST", "ab\tcd", ""},
    {"TAB2SPACE", "\ta\tb c\t", " a b c "},
    {"PIPE2BROKEN", "a|b||", "a¦b¦¦"},
    {"NORM_PINYIN", "zhongshan", ">o~{an"},
    {"NORM_PINYIN", "Zhang", "Zha~"},
    {"NORM_PINYIN", "xiao chuang", "x\\o }#~"},
    {"NORM_PINYIN", "zhuang", ">#~"},
    {"REVERSE_NORM_PINYIN", ">o~{an", "zhongshan"},
    {"REVERSE_NORM_PINYIN", "^}\\<~{#>", "aochiaiongshuazh"},
    {"ADD_ELLIPSIS", "abc", "abc..."},
    {"REMOVE_ELLIPSIS", "a...", "a"},
    {"REMOVE_ELLIPSIS", "..", ".."},
    {"REMOVE_ELLIPSIS", "...", ""},
    {"REMOVE_ELLIPSIS", "a..b", "a..b"},
    {"EMPTY_STR", "abc", ""},
    // The lower-case keywords.
    {"trim_all", "  x   y ", "x y"},
    {"first_char", "John Fitzgerald Kennedy", "JFK"},
    {"norm_pinyin", "zhongshan", ">o~{an"},
};

// The streamed keyword and text tell which row failed, since all rows share one assertion.
TEST(StdTransformModes, Examples) {
    for (const ModeCase& c : modeCases)
        EXPECT_EQ(apply(c.keyword, c.text), c.expected) << c.keyword << " of '" << c.text << "'";
}

TEST(StdTransformModes, BlankOnlyCountsInTheFirst256Bytes) {
    // The only blank is at index 299, outside the window of 256 bytes. FIRST_WORD therefore
    // returns all 304 bytes and DEL_FIRST nothing.
    std::string late(300, 'x');
    late[300 - 1] = ' ';
    late += "tail";
    EXPECT_EQ(apply("FIRST_WORD", late.c_str()), late);
    EXPECT_EQ(apply("DEL_FIRST", late.c_str()), "");
    // The other side of the limit: 255 letters put the blank at index 255, the last one that is
    // searched.
    std::string edge(255, 'y');
    edge += " z";  // the blank is byte 256
    EXPECT_EQ(apply("FIRST_WORD", edge.c_str()), std::string(255, 'y'));
    EXPECT_EQ(apply("DEL_FIRST", edge.c_str()), "z");
}

// Goes through the modes by number with the constructor, so each is tried with a null text, a null
// arena and an empty text without help from the factory.
TEST(StdTransformModes, NullAndEmptyTexts) {
    for (int m = 0; m < TERA_STD_MODES; m++) {
        TeraStdTransform t(m);
        AceAttach arena;
        EXPECT_EQ(t.code(nullptr, &arena), nullptr) << m;
        EXPECT_EQ(t.code("abc", nullptr), nullptr) << m;
        EXPECT_EQ(text_of(t.code("", &arena)), "") << m;  // also ADD_ELLIPSIS
    }
}

TEST(StdTransformModes, PinyinCodesGoBackToTheText) {
    // Lower-case samples without any code character, for which the coding can be undone exactly.
    // "xiaochuang" is coded as x, backslash, o, }, #, ~ and comes back complete.
    const char* texts[] = {"zhongshan", "beijing", "xiaochuang", "shanghai", "guangzhou", "ao"};
    for (const char* text : texts) {
        std::string coded = apply("NORM_PINYIN", text);
        EXPECT_EQ(apply("REVERSE_NORM_PINYIN", coded.c_str()), text) << coded;
    }
}

TEST(StdTransformModes, SingleByteTextsCountBytes) {
    // For a code page the positions are bytes and the broken bar is 0xA6
    // (octal escapes: \351 is é, \304 Ä, \374 ü, \246 the broken bar in Latin-1).
    EXPECT_EQ(apply("USE_PREFIX_3", "ab\351cd", "iso8859-1"), "ab\351");
    // The same two bytes would be one é in UTF-8 and stay together. As Latin-1 they are two
    // characters, so the cut at 3 separates them, and the next line gets the second one.
    EXPECT_EQ(apply("USE_PREFIX_3", "ab\303\251", "iso8859-1"), "ab\303");
    EXPECT_EQ(apply("DEL_PREFIX_3", "ab\303\251", "iso8859-1"), "\251");
    EXPECT_EQ(apply("FIRST_CHAR", "\304rger \374ber", "iso8859-1"), "\304\374");
    EXPECT_EQ(apply("PIPE2BROKEN", "a|b", "iso8859-1"), "a\246b");
    EXPECT_EQ(apply("PIPE2BROKEN", "a|b", "utf-8"), "a¦b");
    // A Latin-1 byte is never joined with the next: stray bytes are single characters.
    EXPECT_EQ(apply("USE_PREFIX_3", "a\351bcd"), "a\351b");
}

TEST(StdTransformCreate, KeywordsAndDefaults) {
    // The default object stands in for the registered prototype, so create() can be asked
    // directly. Near misses such as mixed case or a shortened keyword must give null and not fall
    // back to TRIM_ALL; only a null name does that.
    TeraStdTransform prototype;
    EXPECT_EQ(prototype.create("Trim_All", nullptr), nullptr);  // only the two forms
    EXPECT_EQ(prototype.create("TRIM", nullptr), nullptr);
    EXPECT_EQ(prototype.create("", nullptr), nullptr);
    EXPECT_EQ(TeraTransform::factory("Trim_All"), nullptr);
    std::unique_ptr<TeraTransform> plain(prototype.create(nullptr, nullptr));
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(static_cast<TeraStdTransform*>(plain.get())->get_mode(), TERA_STD_TRIM_ALL);
    for (int m = 0; m < TERA_STD_MODES; m++) {
        const char* keyword = TeraStdTransform::keyword_of(m);
        ASSERT_NE(keyword, nullptr);
        EXPECT_EQ(TeraStdTransform::mode_of(keyword), m);
        std::unique_ptr<TeraTransform> t(TeraTransform::factory(keyword));
        ASSERT_NE(t, nullptr) << keyword;
        // The magic shows that the object really is a standard transform before it is cast to that
        // class on the next line.
        EXPECT_EQ(t->magic(), ace_str_to_magic("STDX"));
        EXPECT_EQ(static_cast<TeraStdTransform*>(t.get())->get_mode(), m);
        // The factory called without an encoding must give a transform for UTF-8 texts.
        EXPECT_FALSE(static_cast<TeraStdTransform*>(t.get())->is_single_byte());
        // The encoding names a code page: single-byte texts.
        std::unique_ptr<TeraTransform> cp(TeraTransform::factory(keyword, "cp1252"));
        ASSERT_NE(cp, nullptr);
        EXPECT_TRUE(static_cast<TeraStdTransform*>(cp.get())->is_single_byte());
    }
    EXPECT_EQ(TeraStdTransform::keyword_of(TERA_STD_MODES), nullptr);
    EXPECT_EQ(TeraStdTransform::mode_of(nullptr), -1);
}

TEST(StdTransformCreate, FieldMapAndThreadAnswers) {
    for (int m = 0; m < TERA_STD_MODES; m++) {
        std::unique_ptr<TeraTransform> t(TeraTransform::factory(TeraStdTransform::keyword_of(m)));
        ASSERT_NE(t, nullptr);
        // The two modes whose answer differs from the other thirteen. The clone is asked as well,
        // because it has to carry the mode along.
        bool pinyin = m == TERA_STD_NORM_PINYIN || m == TERA_STD_REVERSE_NORM_PINYIN;
        EXPECT_EQ(t->use_field_map(), !pinyin) << m;
        EXPECT_TRUE(t->is_thread_safe()) << m;
        EXPECT_EQ(t->eval("abc"), -1);
        std::unique_ptr<TeraTransform> copy(t->clone());
        EXPECT_EQ(copy->use_field_map(), !pinyin);
        EXPECT_TRUE(copy->is_thread_safe());
    }
    std::unique_ptr<TeraTransform> a2l(TeraTransform::factory("ANY_TO_LATIN"));
    ASSERT_NE(a2l, nullptr);
    EXPECT_FALSE(a2l->use_field_map());
    EXPECT_TRUE(a2l->is_thread_safe());
    EXPECT_EQ(a2l->eval("abc"), -1);
    // A chain of a field-map transform and a pinyin code uses the field map.
    std::unique_ptr<TeraTransform> chain(TeraTransform::factory("NORM_PINYIN < TRIM_ALL"));
    ASSERT_NE(chain, nullptr);
    EXPECT_TRUE(chain->use_field_map());
    EXPECT_TRUE(chain->is_thread_safe());
    AceAttach arena;
    // The outcome needs both steps: the run of three blanks and the outer blanks are trimmed, and
    // zh, ng and sh are coded.
    EXPECT_STREQ(chain->code("  zhong   shan ", &arena), ">o~ {an");
}

TEST(StdTransformStore, EveryModeSurvivesSaveAndLoad) {
    // Chosen to give many modes something to do: white space to trim, a TAB, a bar, pinyin codes,
    // a two-byte character near the cut at 3, and a final ellipsis.
    const char* samples[] = {"  John  Fitzgerald\tKennedy ", "zhongshan|>o~{an", "abécd...", "x"};
    for (const char* encoding : {"utf-8", "iso8859-1"}) {
        for (int m = 0; m < TERA_STD_MODES; m++) {
            std::unique_ptr<TeraTransform> t(
                TeraTransform::factory(TeraStdTransform::keyword_of(m), encoding));
            ASSERT_NE(t, nullptr);
            std::vector<char> bytes;
            std::unique_ptr<TeraTransform> loaded = round_trip(t.get(), &bytes);
            ASSERT_NE(loaded, nullptr) << m;
            EXPECT_EQ(loaded->magic(), ace_str_to_magic("STDX"));
            // Four bytes of magic and four of the stored mode, with nothing else behind them.
            ASSERT_EQ(bytes.size(), 8u);
            int32_t stored;
            std::memcpy(&stored, bytes.data() + 4, 4);
            // Fixes the stored number itself and not just the behaviour after loading: mode 3 is
            // stored as 3 for UTF-8 and as 259 for Latin-1.
            EXPECT_EQ(stored, m | (std::strcmp(encoding, "utf-8") ? TERA_STD_SINGLE_BYTE : 0));
            EXPECT_EQ(loaded->use_field_map(), t->use_field_map());
            for (const char* s : samples) {
                AceAttach arena;
                // The loaded transform is compared with its source, so the samples may be read
                // under either encoding without a table of expected results.
                EXPECT_EQ(text_of(loaded->code(s, &arena)), text_of(t->code(s, &arena))) << m << " " << s;
            }
        }
    }
}

TEST(StdTransformStore, RefusesStoredValuesThatAreNoMode) {
    // The highest mode and a mode with the single-byte bit are accepted, which shows that the
    // refusals below come from the value and not from the way the file is built.
    EXPECT_NE(load_magic_and_int("STDX", 14), nullptr);
    EXPECT_NE(load_magic_and_int("STDX", 0x100 | 3), nullptr);
    // Each failure is reported as a check report by load.
    ReporterScope scope;
    // The first number past the modes, a negative one, an unknown bit alone, mode 15 hidden behind
    // the single-byte bit, and the largest integer.
    for (int32_t bad : {15, -1, 0x200, 0x100 | 15, 0x7fffffff})
        EXPECT_EQ(load_magic_and_int("STDX", bad), nullptr) << bad;
    // The collector is asked for the text of the failed check, so the null results must come from
    // a refused read and not from an unknown magic.
    EXPECT_TRUE(scope.collected.has("rc->read(file)"));
}

// ---------------------------------------------------------------------------
// Any to Latin

TEST(AnyToLatin, RomanisesTheFourScripts) {
    EXPECT_EQ(apply("ANY_TO_LATIN", "Москва"), "Moskva");
    // One letter may become several: Щ gives the four capitals SHCH, while и stays a single
    // letter.
    EXPECT_EQ(apply("ANY_TO_LATIN", "Щи"), "SHCHi");
    EXPECT_EQ(apply("ANY_TO_LATIN", "Σοφία"), "Sofía");
    EXPECT_EQ(apply("ANY_TO_LATIN", "Θεός 1"), "THeós 1");
    // Arabic and Hebrew letters leave their scripts.
    for (const char* text : {"שלום", "سلام"}) {
        // Asserts only that the text changed and did not vanish; the exact spelling is left to the
        // tables.
        std::string out = apply("ANY_TO_LATIN", text);
        EXPECT_NE(out, text);
        EXPECT_FALSE(out.empty());
    }
}

TEST(AnyToLatin, OtherTextStaysByteForByte) {
    const char* texts[] = {"Café Müller", "plain ascii 123 ~|", "中文", "😀", ""};
    for (const char* text : texts) EXPECT_EQ(apply("ANY_TO_LATIN", text), text);
    // Mixed text: only the Cyrillic letters change.
    EXPECT_EQ(apply("ANY_TO_LATIN", "été Да €"), "été Da €");
    AceAttach arena;
    TeraAnyToLatinTransform utf8("utf-8");
    EXPECT_EQ(utf8.code(nullptr, &arena), nullptr);
    // A lead byte of a two-byte character with nothing after it, then an overlong form of zero.
    // Both are invalid UTF-8, and the decoder's exception has to reach the caller.
    EXPECT_THROW(utf8.code("a\xD0", &arena), AceException);
    EXPECT_THROW(utf8.code("\xC0\x80", &arena), AceException);
}

TEST(AnyToLatin, CodePageTexts) {
    std::string moscow = in_code_page("cp1251", "Москва");
    // Guards the helper: a letter missing from the page would have been dropped and made the
    // comparison below meaningless.
    ASSERT_EQ(moscow.size(), 6u);
    EXPECT_EQ(apply("ANY_TO_LATIN", moscow.c_str(), "cp1251"), "Moskva");
    // Ё becomes Ë, which cp1251 lacks: dropped. Bytes of other characters stay.
    std::string yo = in_code_page("cp1251", "Ёa€");
    ASSERT_EQ(yo.size(), 3u);
    // Only the byte of Ё disappears. The euro sign belongs to none of the four scripts, so its
    // byte is copied without a search in the page.
    EXPECT_EQ(apply("ANY_TO_LATIN", yo.c_str(), "cp1251"), yo.substr(1));
    // ISO-8859-7 Greek: accented results that the page has are written as its bytes.
    std::string sofia = in_code_page("iso8859-7", "Σοφία");
    ASSERT_EQ(sofia.size(), 5u);
    EXPECT_EQ(apply("ANY_TO_LATIN", sofia.c_str(), "iso8859-7"), "Sofa");  // the page has no í
    // The same bytes read through another Greek page give the same result, again without the
    // accented letter.
    EXPECT_EQ(apply("ANY_TO_LATIN", sofia.c_str(), "cp1253"), "Sofa");
}

TEST(AnyToLatin, EncodingsAndStoredForm) {
    TeraAnyToLatinTransform prototype;
    // Unlike the keywords of the standard transform, this name has no lower-case form.
    EXPECT_EQ(prototype.create("any_to_latin", nullptr), nullptr);
    EXPECT_EQ(prototype.create("STDX", nullptr), nullptr);
    std::unique_ptr<TeraAnyToLatinTransform> plain(
        static_cast<TeraAnyToLatinTransform*>(prototype.create(nullptr, nullptr)));
    EXPECT_STREQ(plain->get_encoding(), "ascii");
    // The name "ascii" counts as a code page and so has a table; that is why the default is not
    // UTF-8 mode.
    EXPECT_FALSE(plain->is_utf8());
    std::unique_ptr<TeraAnyToLatinTransform> empty(
        static_cast<TeraAnyToLatinTransform*>(prototype.create("ANY_TO_LATIN", "")));
    EXPECT_STREQ(empty->get_encoding(), "ascii");
    std::unique_ptr<TeraAnyToLatinTransform> utf8(
        static_cast<TeraAnyToLatinTransform*>(TeraTransform::factory("ANY_TO_LATIN")));
    ASSERT_NE(utf8, nullptr);
    // The factory supplies "utf-8" when no encoding is given, whereas a direct create() with an
    // empty one falls back to "ascii".
    EXPECT_STREQ(utf8->get_encoding(), "utf-8");
    EXPECT_TRUE(utf8->is_utf8());

    const char* samples[] = {"Москва", "abc é", "\xE3\xEB\xF9\xF3\xF3\xE1"};
    // The list covers UTF-8, two code pages, the default name and an unknown name, which behaves
    // as UTF-8 but must keep its own spelling through save and load.
    for (const char* encoding : {"utf-8", "cp1251", "iso8859-7", "ascii", "no-such-page"}) {
        std::unique_ptr<TeraTransform> t(TeraTransform::factory("ANY_TO_LATIN", encoding));
        ASSERT_NE(t, nullptr);
        std::vector<char> bytes;
        std::unique_ptr<TeraTransform> loaded = round_trip(t.get(), &bytes);
        ASSERT_NE(loaded, nullptr) << encoding;
        EXPECT_STREQ(static_cast<TeraAnyToLatinTransform*>(loaded.get())->get_encoding(), encoding);
        std::unique_ptr<TeraTransform> copy(t->clone());
        for (const char* s : samples) {
            AceAttach arena;
            bool utf8Mode = static_cast<TeraAnyToLatinTransform*>(t.get())->is_utf8();
            // Compares pointers, not contents: s was copied from the array, so this picks out the
            // third sample. Decoding it as UTF-8 would throw.
            if (utf8Mode && s == samples[2]) continue;  // not UTF-8
            std::string expected = text_of(t->code(s, &arena));
            EXPECT_EQ(text_of(loaded->code(s, &arena)), expected) << encoding;
            EXPECT_EQ(text_of(copy->code(s, &arena)), expected) << encoding;
        }
    }
}

TEST(AnyToLatin, RefusesAStoredFormWithoutName) {
    std::vector<char> bytes(8, 0);
    AceFile out;
    out.init_write(bytes.data(), 8);
    out.put_magic("A2LX");
    // Stores a null string behind a valid magic. The load then finds the right prototype, and the
    // refusal has to come from its read().
    out.put_string(nullptr);
    out.close();
    AceFile in;
    in.init_read(bytes.data(), 8);
    ReporterScope scope;
    EXPECT_EQ(TeraTransform::load(&in), nullptr);
    EXPECT_TRUE(scope.collected.has("rc->read(file)"));
}

TEST(StdTransformRegistry, BuiltInsAtPriorityTwoInTheirOrder) {
    // The magics in the order in which the registry must list them.
    const char* order[] = {"STDX", "A2LX", "PINYX", "TRLIT", "FONEX", "SNWBX"};
    std::vector<std::string> seen;
    for (TeraTransformNode* n = tera_transform_first(); n; n = n->next) {
        // Nodes without a prototype are passed over, and transforms with other magics are ignored,
        // so further registrations do not disturb the test.
        if (!n->prototype) continue;
        for (const char* name : order) {
            if (n->prototype->magic() == ace_str_to_magic(name)) {
                EXPECT_EQ(n->priority, 2) << name;
                seen.push_back(name);
            }
        }
    }
    // Comparing the whole sequence catches a missing entry, a wrong order and a double
    // registration at once.
    EXPECT_EQ(seen, std::vector<std::string>(std::begin(order), std::end(order)));
}

}  // namespace
