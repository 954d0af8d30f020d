/*
 * Checks the stemming transform through the factory, through create directly and through stored
 * bytes in memory files. Small helpers turn results and exception details into strings, so that a
 * null, a stem and an error can all be compared with EXPECT_EQ. Fixed stems pin down a few words,
 * while other tests compare two routes to the same stem, such as upper and lower case, or a
 * transform and its loaded copy. The last test compares the English stems with those of the
 * stemwords tool, and needs that tool and a system word list to be installed.
 */
#include "tera/transform/stem_transform.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/magic.h"
#include "ace/core/mem.h"
#include "ace/core/test_support.h"
#include "ace/io/file.h"
#include "tera/text/code_page.h"
#include "tera/text/utf8.h"

// Test files are compiled in batches: this file's names stay in its own namespace.
namespace stem_transform_test {

namespace {

std::string text_of(const char* s) {
    return s ? std::string(s) : std::string("<null>");
}

// The result lives in the local arena, so it is copied into a string before the arena goes. A null
// result shows up as "<null>", which no expected stem equals.
std::string stem(TeraTransform* t, const char* text) {
    AceAttach arena;
    return text_of(t->code(text, &arena));
}

// The caller owns what the factory returns. A null result stays a null pointer here, so tests can
// compare it with nullptr.
std::unique_ptr<TeraTransform> make(const char* name, const char* encoding = nullptr) {
    return std::unique_ptr<TeraTransform>(TeraTransform::factory(name, encoding));
}

// The detail (or condition) of the AceException that f throws; "" when none.
template <class F>
std::string exception_text(F f) {
    try {
        f();
    } catch (const AceException& e) {
        AceAttach arena;
        return text_of(e.get_text(&arena));
    }
    return "";
}

// Makes a collecting reporter the default while alive.
class ReporterScope {
  public:
    ReporterScope() : previous(AceReporter::use_default()) { AceReporter::set_as_default(&collected); }
    // Runs before the members are destroyed, so the default never points to a dead collector.
    ~ReporterScope() { AceReporter::set_as_default(previous); }
    AceCollectReporter collected;
    AceReporter* previous;
};

// A memory file with magic "SNWBX" and the two strings.
std::unique_ptr<TeraTransform> load_stored(const char* language, const char* encoding) {
    // Zero-filled and larger than the magic and two short strings need. Writing the strings by
    // hand allows pairs that create would refuse to make.
    std::vector<char> bytes(64, 0);
    AceFile out;
    out.init_write(bytes.data(), 64);
    out.put_magic("SNWBX");
    out.put_string(language);
    out.put_string(encoding);
    out.close();
    AceFile in;
    in.init_read(bytes.data(), 64);
    return std::unique_ptr<TeraTransform>(TeraTransform::load(&in));
}

std::unique_ptr<TeraTransform> round_trip(TeraTransform* t) {
    AceFile counter;
    // The first save only counts, so the buffer gets exactly the size that the second save fills.
    counter.scan();
    EXPECT_GE(t->magic_save(&counter), 0);
    std::vector<char> bytes(static_cast<size_t>(counter.get_position()), 0);
    AceFile out;
    out.init_write(bytes.data(), static_cast<int64_t>(bytes.size()));
    EXPECT_GE(t->magic_save(&out), 0);
    out.close();
    AceFile in;
    in.init_read(bytes.data(), static_cast<int64_t>(bytes.size()));
    std::unique_ptr<TeraTransform> loaded(TeraTransform::load(&in));
    // Shows that read takes exactly as many bytes as write produced; a field missing on one side
    // would leave the position off the end.
    EXPECT_TRUE(in.at_end());
    return loaded;
}

TEST(StemTransform, EnglishExamples) {
    auto en = make("STEM_EN");
    ASSERT_NE(en, nullptr);
    EXPECT_EQ(en->magic(), ace_str_to_magic("SNWBX"));
    EXPECT_EQ(stem(en.get(), "running"), "run");
    EXPECT_EQ(stem(en.get(), "Running"), "run");  // lower-cased first
    EXPECT_EQ(stem(en.get(), "RUNNING"), "run");
    // Two words are one word to the stemmer: only the end changes.
    EXPECT_EQ(stem(en.get(), "running dogs"), "running dog");
    EXPECT_EQ(stem(en.get(), ""), "");
    AceAttach arena;
    EXPECT_EQ(en->code(nullptr, &arena), nullptr);
    EXPECT_TRUE(en->use_field_map());
    EXPECT_TRUE(en->is_thread_safe());
    // The class does not override eval, so this answer comes from the base class.
    EXPECT_EQ(en->eval("running"), -1);
    auto porter = make("STEM_PORTER");
    ASSERT_NE(porter, nullptr);
    EXPECT_EQ(stem(porter.get(), "Generalizations"), "gener");
}

TEST(StemTransform, LowerCasesBeyondAscii) {
    auto de = make("STEM_DE");
    ASSERT_NE(de, nullptr);
    EXPECT_EQ(stem(de.get(), "H\xC3\x84USER"), stem(de.get(), "h\xC3\xA4user"));  // HÄUSER, häuser
    // The same stem from ISO-8859-1 bytes, as ISO-8859-1 bytes.
    auto deLatin1 = make("STEM_DE", "iso8859-1");
    ASSERT_NE(deLatin1, nullptr);
    // The getters belong to the derived class, hence the cast. The name given to the factory has
    // been replaced by the one libstemmer knows.
    EXPECT_STREQ(static_cast<TeraStemTransform*>(deLatin1.get())->get_encoding(), "ISO_8859_1");
    std::string utf8 = stem(de.get(), "H\xC3\x84USER");
    std::string latin1 = stem(deLatin1.get(), "H\xC4USER");
    std::string converted;
    for (unsigned char c : latin1) {
        char buffer[4];
        // An ISO-8859-1 byte is its own code point, so encoding the byte value converts it: E4
        // becomes C3 A4.
        converted.append(buffer, static_cast<size_t>(utf8_encode(c, buffer)));
    }
    EXPECT_EQ(converted, utf8);
    // E4 announces a three-byte UTF-8 sequence, but the "u" after it is no continuation byte, so
    // the decoder throws.
    EXPECT_THROW(stem(de.get(), "h\xE4user"), AceException);  // not UTF-8
}

TEST(StemTransform, TurkishDotlessI) {
    auto tr = make("STEM_TR");
    ASSERT_NE(tr, nullptr);
    // "KIZLAR" lower-cases to "kızlar" (dotless i), not "kizlar".
    EXPECT_EQ(stem(tr.get(), "KIZLAR"), stem(tr.get(), "k\xC4\xB1zlar"));
    // The line above only shows that two results agree; this one fixes the stem itself, with the
    // plural ending gone and the dotless i kept.
    EXPECT_EQ(stem(tr.get(), "k\xC4\xB1zlar"), "k\xC4\xB1z");
    // Other languages lower-case I to i.
    auto en = make("STEM_EN");
    EXPECT_EQ(stem(en.get(), "ITEMS"), "item");
}

TEST(StemTransform, LanguagesWithoutLatin1AreRefusedAtCreation) {
    for (const char* name : {"STEM_RU", "STEM_RO", "STEM_TR", "STEM_HU"}) {
        // Skips the five characters of "STEM_", and the next line shifts the rest to lower case:
        // "STEM_RU" gives "RU", then "ru", the code named in the message.
        std::string language = std::string(name + 5);
        for (char& c : language) c = static_cast<char>(c - 'A' + 'a');
        // The factory returns null and reports why; the prototype's create throws.
        ReporterScope scope;
        EXPECT_EQ(make(name, "cp1251"), nullptr) << name;
        EXPECT_TRUE(
            scope.collected.has(("Language '" + language + "' doesn't work without UTF-8 encoding!").c_str()))
            << name;
        TeraStemTransform prototype;
        // If create returned a transform instead of throwing, the delete would free it and the
        // empty text would fail the comparison.
        EXPECT_EQ(exception_text([&] { delete prototype.create(name, "cp1252"); }),
                  "Language '" + language + "' doesn't work without UTF-8 encoding!")
            << name;
        EXPECT_NE(make(name), nullptr) << name;
        EXPECT_NE(make(name, "utf-8"), nullptr) << name;
    }
    // Every keyword works with UTF-8, and the others with any single-byte encoding.
    const char* keywords[] = {"STEM_DA", "STEM_NL", "STEM_EN", "STEM_FI",    "STEM_FR", "STEM_DE",
                              "STEM_HU", "STEM_IT", "STEM_NO", "STEM_PT",    "STEM_RO", "STEM_RU",
                              "STEM_ES", "STEM_SV", "STEM_TR", "STEM_PORTER"};
    for (const char* name : keywords) {
        auto t = make(name);
        ASSERT_NE(t, nullptr) << name;
        // Holds for Turkish too, where only "I" is treated differently.
        EXPECT_EQ(stem(t.get(), "a"), stem(t.get(), "A")) << name;
    }
    for (const char* name : {"STEM_DA", "STEM_EN", "STEM_FR", "STEM_ES", "STEM_PORTER"})
        EXPECT_NE(make(name, "cp1252"), nullptr) << name;
    EXPECT_EQ(make("STEM_XX"), nullptr);
    // Keywords are matched by exact case, so this is as unknown as "STEM_XX" and gives null.
    EXPECT_EQ(make("stem_en"), nullptr);
}

TEST(StemTransform, UnsetTransformFailsOnEveryCall) {
    TeraStemTransform prototype;
    std::unique_ptr<TeraTransform> unset(prototype.create(nullptr, nullptr));
    ASSERT_NE(unset, nullptr);
    EXPECT_EQ(exception_text([&] { stem(unset.get(), "running"); }),
              "Unsupported language and/or encoding ((null)/(null))!");
    // Stored without language: it loads, and fails on its first call.
    auto loaded = round_trip(unset.get());
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(exception_text([&] { stem(loaded.get(), "running"); }),
              "Unsupported language and/or encoding ((null)/(null))!");
    // A stored pair the library cannot serve is refused when read.
    ReporterScope scope;
    // Four ways to be refused: an unknown language, a known one without an ISO-8859-1 stemmer, an
    // encoding outside the two modes, and a pair of which only one half is set.
    EXPECT_EQ(load_stored("xx", "UTF_8"), nullptr);
    EXPECT_EQ(load_stored("hu", "ISO_8859_1"), nullptr);
    EXPECT_EQ(load_stored("en", "KOI8_R"), nullptr);
    EXPECT_EQ(load_stored("en", nullptr), nullptr);
    EXPECT_TRUE(scope.collected.has("rc->read(file)"));
    auto good = load_stored("en", "UTF_8");
    ASSERT_NE(good, nullptr);
    EXPECT_EQ(stem(good.get(), "running"), "run");
    // A transform built directly with an encoding of no stemmer mode is refused on use.
    TeraStemTransform odd("en", "KOI8_R");
    EXPECT_EQ(exception_text([&] { stem(&odd, "running"); }),
              "Unsupported language and/or encoding (en/KOI8_R)!");
}

TEST(StemTransform, SurvivesSaveAndLoad) {
    // Chosen to reach different branches: capitals, a long word with several endings, a non-ASCII
    // letter, the Turkish "I" and a single letter.
    const char* samples[] = {"Running", "generalizations", "H\xC3\xA4user", "KIZLAR", "x"};
    for (const char* name : {"STEM_EN", "STEM_DE", "STEM_TR", "STEM_PORTER", "STEM_RU"}) {
        auto t = make(name);
        ASSERT_NE(t, nullptr);
        auto loaded = round_trip(t.get());
        ASSERT_NE(loaded, nullptr) << name;
        std::unique_ptr<TeraTransform> copy(t->clone());
        for (const char* s : samples) {
            EXPECT_EQ(stem(loaded.get(), s), stem(t.get(), s)) << name << " " << s;
            EXPECT_EQ(stem(copy.get(), s), stem(t.get(), s)) << name << " " << s;
        }
        EXPECT_STREQ(static_cast<TeraStemTransform*>(loaded.get())->get_language(),
                     static_cast<TeraStemTransform*>(t.get())->get_language());
    }
    auto latin1 = make("STEM_FR", "iso8859-1");
    auto loaded = round_trip(latin1.get());
    ASSERT_NE(loaded, nullptr);
    EXPECT_STREQ(static_cast<TeraStemTransform*>(loaded.get())->get_encoding(), "ISO_8859_1");
    // The byte E2 followed by "t" is not valid UTF-8, so a copy that had come back in UTF-8 mode
    // would throw here instead of giving the same stem.
    EXPECT_EQ(stem(loaded.get(), "ch\xE2teaux"), stem(latin1.get(), "ch\xE2teaux"));
}

// Every lower-case word of the word list through "STEM_EN" equals the stem
// of the stemwords tool, in one run of the tool over the whole list.
TEST(StemTransform, EnglishAgreesWithStemwordsOnTheWordList) {
    const char* wordList = "/usr/share/dict/american-english";
    std::ifstream list(wordList);
    if (!list) GTEST_FAIL() << wordList << " is missing (scripts/bootstrap installs what the tests need)";
    // The help call may exit with an error even where the tool exists, so the tool counts as
    // missing only if the shell cannot find it either.
    if (std::system("stemwords -h >/dev/null 2>&1 </dev/null") != 0 &&
        std::system("command -v stemwords >/dev/null 2>&1") != 0)
        GTEST_FAIL() << "stemwords is not available (scripts/bootstrap installs what the tests need)";

    // Lower-case words: no character that has a lower-case form.
    TeraPairTable lower = tera_get_pairs(TERA_LOWER_PAIRS);
    std::vector<std::string> words;
    std::string line;
    while (std::getline(list, line)) {
        if (line.empty()) continue;
        bool lowerCase = true;
        try {
            for (const char* p = line.c_str(); *p && lowerCase;) {
                int c = 0;
                p += utf8_decode(&c, p);
                // Words with a capital are left out, so the transform's lower-casing changes
                // nothing and both sides stem the same bytes. Lines that are not UTF-8 are dropped
                // too, because code would throw on them.
                if (lower.find(c)) lowerCase = false;
            }
        } catch (const AceException&) {
            lowerCase = false;
        }
        if (lowerCase) words.push_back(line);
    }
    // Without a lower bound, an empty or cut-off list would let the comparison pass with little or
    // nothing compared.
    ASSERT_GT(words.size(), 50000u);

    std::string dir = testing::TempDir() + "stem_test_XXXXXX";
    // mkdtemp writes the real name over the six X characters in place, so dir holds the finished
    // path afterwards.
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    std::string in = dir + "/words.txt", out = dir + "/stems.txt";
    {
        // The inner block closes the stream and so flushes the words before the tool opens the
        // file.
        std::ofstream file(in, std::ios::binary);
        for (const std::string& w : words) file << w << '\n';
    }
    std::string command = "stemwords -l en -i '" + in + "' -o '" + out + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream stems(out, std::ios::binary);
    auto en = make("STEM_EN");
    ASSERT_NE(en, nullptr);
    size_t index = 0, mismatches = 0;
    AceAttach arena;
    while (std::getline(stems, line)) {
        // Input and output are matched by position alone, line n being the stem of word n. This
        // stops a surplus line from indexing past the words, and the count after the loop catches
        // missing ones.
        ASSERT_LT(index, words.size());
        std::string ours = text_of(en->code(words[index].c_str(), &arena));
        // Every mismatch is counted, but only the first ten are printed, so a general failure does
        // not flood the log.
        if (ours != line && ++mismatches <= 10)
            ADD_FAILURE() << words[index] << ": " << ours << " != " << line;
        // Keeps memory bounded over the long list. The stem has already been copied into ours, so
        // freeing the arena here loses nothing.
        if (index % 4096 == 0) arena.free_all();
        index++;
    }
    EXPECT_EQ(index, words.size());
    EXPECT_EQ(mismatches, 0u);
    std::filesystem::remove_all(dir);
}

}  // namespace

}  // namespace stem_transform_test
