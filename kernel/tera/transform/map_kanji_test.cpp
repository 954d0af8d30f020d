#include "tera/transform/map_kanji.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ace/core/mem.h"
#include "tera/text/map.h"
#include "tera/transform/translit.h"

namespace {

// One map for the whole suite: building it walks the pinyin table.
class TeraMapKanji : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        testing::internal::CaptureStdout();
        map_ = compile_kanji();
        output_ = new std::string(testing::internal::GetCapturedStdout());
    }
    static void TearDownTestSuite() {
        delete map_;
        map_ = nullptr;
        delete output_;
        output_ = nullptr;
    }
    // The characters of the tokens text maps to.
    static std::string normal(const char* text) {
        AceAttach arena;
        char* out = map_->normalize(text, 1, &arena);
        return out ? out : "<null>";
    }
    static TeraMap* map_;
    static std::string* output_;
};

TeraMap* TeraMapKanji::map_ = nullptr;
std::string* TeraMapKanji::output_ = nullptr;

TEST_F(TeraMapKanji, TokensAreLettersDigitsAndDigraphCodes) {
    ASSERT_NE(map_, nullptr);
    EXPECT_TRUE(map_->is_utf8());
    EXPECT_EQ(map_->num_tokens, 26 + 26 + 10 + 8 + 1);
    // Tokens follow the order of the token set.
    EXPECT_EQ(map_->map_code_point('a'), 1u);
    EXPECT_EQ(map_->map_code_point('A'), 27u);
    EXPECT_EQ(map_->map_code_point('0'), 53u);
    EXPECT_EQ(map_->map_code_point('\\'), 63u);
    EXPECT_EQ(map_->map_code_point('~'), 70u);
    EXPECT_EQ(map_->map_code_point(' '), 0u);
    EXPECT_EQ(normal("Abc 09 <>{}^#~\\"), "Abc09<>{}^#~\\");
}

TEST_F(TeraMapKanji, CharactersMapToTheirNormalisedReadings) {
    struct Case {
        const char* text;
        const char* tokens;
    } cases[] = {
        {"㐁", "tin"},   // tiàn: the vowel with its tone mark has no token
        {"丈", ">~"},    // zhàng: zh and ng become their codes
        {"世", "{"},     // shì
        {"充", "}~"},    // chōng
        {"京", "j~"},    // jīng
        {"好", "hoho"},  // hǎo hào: "ǎo" is no digraph, and ǎ has no token
        {"中", ">~>~"},  // zhōng zhòng: both readings, the blank has no token
        {"免", "minw"},  // miǎn wèn wǎn: the first four tokens
        {"丈世", ">~{"}, {"Latin", "Latin"},
    };
    for (const Case& c : cases) EXPECT_EQ(normal(c.text), c.tokens) << c.text;
}

TEST_F(TeraMapKanji, EveryPinyinCharacterWithTokensIsMapped) {
    int count = 0;
    const TeraPinyinRecord* table = tera_pinyin_table(&count);
    int mapped = 0;
    for (int i = 0; i < count; i++)
        if (map_->map_code_point(table[i].code)) mapped++;
    EXPECT_GT(mapped, count * 99 / 100);
    EXPECT_EQ(map_->map_code_point(0x3400), 0u);  // no pinyin reading
}

TEST_F(TeraMapKanji, TooLongReadingsAreReported) {
    // One line per character of "miǎn wèn wǎn" with a token behind the fourth
    // token (n, w, n; the vowels with tone marks have none).
    std::string line = "Substitution sequences is longer than 4 characters:miǎn wèn wǎn\n";
    size_t first = output_->find(line);
    ASSERT_NE(first, std::string::npos);
    int lines = 0;
    for (size_t at = first; at != std::string::npos; at = output_->find(line, at + line.size())) lines++;
    EXPECT_EQ(lines, 3);
    EXPECT_EQ(output_->find("characters:zhàng\n"), std::string::npos);
}

}  // namespace
