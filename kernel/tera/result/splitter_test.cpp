#include "tera/result/splitter.h"

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "ace/core/test_support.h"
#include "tera/text/map.h"
#include "tera/text/map_config.h"

namespace {

using Words = std::vector<std::string>;
using Positions = std::vector<int>;

// A byte map: letters and digits map to themselves, "x" to the two tokens
// "k" "s", "[" "]" "*" are glob characters; everything else (the blank and
// punctuation too) maps to nothing.
class SplitterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (int c = 0; c < 256; c++)
            if (isalnum(c)) {
                map_.token_map[c] = uint32_t(c);
                map_.token_list[c] = uint32_t(c);
            }
        map_.token_map['x'] = 'k' | ('s' << 8);
        map_.token_map['['] = 0xFB00;
        map_.token_map[']'] = 0xFC00;
        map_.token_map['*'] = 0xFF00;
        map_.num_tokens = 128;
        AceReporter::set_as_default(&reports_);
    }
    void TearDown() override { AceReporter::set_as_default(AceReporter::standard_reporter()); }

    Words words_of(const TeraSplitter::Result& r) {
        char** words = nullptr;
        int n = r.get_words(&words, &arena_);
        Words out;
        for (int i = 0; i < n; i++) out.emplace_back(words[i]);
        return out;
    }
    static Positions starts_of(const TeraSplitter::Result& r) {
        Positions p;
        for (int i = 0; i < r.num_splits; i++) p.push_back(r.splits[i].word_start);
        return p;
    }
    static std::vector<int> flags_of(const TeraSplitter::Result& r) {
        return std::vector<int>(r.boundary_flags, r.boundary_flags + r.num_tokens + 1);
    }

    TeraMap map_;
    AceAttach arena_;
    AceCollectReporter reports_;
};

struct SplitCase {
    const char* text;
    unsigned options;
    const char* separators;
    const char* specials;
    Words words;
    Positions starts;  // word starts of the split points (the last is the end of the text)
};

TEST_F(SplitterTest, WordsAndSplitPoints) {
    const SplitCase cases[] = {
        {"Main Street 12", 0x20, nullptr, nullptr, {"Main", "Street", "12"}, {0, 5, 12, 14}},
        {"  Main Street 12  ", 0x20, nullptr, nullptr, {"Main", "Street", "12"}, {2, 7, 14, 18}},
        // Without 0x20 the unmapped blank stays inside the word ...
        {"Main Street", 0, nullptr, nullptr, {"Main Street"}, {0, 11}},
        // ... unless the separators list it or unmapped characters end words.
        {"Main Street", 0, " ", nullptr, {"Main", "Street"}, {0, 5, 11}},
        {"Main Street", 0x10, nullptr, nullptr, {"Main", "Street"}, {0, 5, 11}},
        {"Main\tStreet", 0, nullptr, nullptr, {"Main", "Street"}, {0, 5, 11}},
        // Only separators: one split point, no words.
        {" \t \n", 0x20, nullptr, nullptr, {}, {0}},
        {"", 0x20, nullptr, nullptr, {}, {0}},
        // A special character after a word stays with it.
        {"St. Main", 0x20, nullptr, ".", {"St.", "Main"}, {0, 4, 8}},
        {"St.Main", 0x20, nullptr, ".", {"St.", "Main"}, {0, 3, 7}},
        // Digits are no class of their own without caller flags.
        {"A12", 0x40, nullptr, nullptr, {"A12"}, {0, 3}},
        // Other separators from the list.
        {"a,b;c", 0x20, ",;", nullptr, {"a", "b", "c"}, {0, 2, 4, 5}},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.text);
        TeraSplitter::Result r;
        r.set_text(c.text);
        TeraSplitter splitter(c.separators, c.specials, &map_, c.options);
        ASSERT_GE(splitter.convert(&r, nullptr), 0);
        EXPECT_EQ(words_of(r), c.words);
        EXPECT_EQ(starts_of(r), c.starts);
        EXPECT_EQ(r.num_splits, int(c.starts.size()));
    }
    EXPECT_TRUE(reports_.messages.empty());
}

TEST_F(SplitterTest, FieldsOfMainStreet) {
    TeraSplitter::Result r;
    ASSERT_EQ(r.from_string("Main Street 12", 0, &map_, nullptr, nullptr), 12);
    EXPECT_EQ(std::string(r.tokens), "MainStreet12");
    EXPECT_EQ(r.token_bytes, 12);
    EXPECT_EQ(r.text_len, 14);
    EXPECT_EQ(r.token_starts[4] - r.tokens, 4);
    EXPECT_EQ(r.token_starts[12] - r.tokens, 12);
    std::vector<int> flags(13, 0);
    flags[0] = 0x02;
    flags[4] = flags[10] = 0x03;
    flags[12] = 0x11;
    EXPECT_EQ(flags_of(r), flags);
    EXPECT_EQ(r.all_flags, 0x13u);
    // token, word end token, word start, word end.
    const int expected[4][4] = {{0, 0, 0, 0}, {4, 4, 5, 4}, {10, 10, 12, 11}, {12, 12, 14, 14}};
    ASSERT_EQ(r.num_splits, 4);
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(r.splits[i].token, expected[i][0]);
        EXPECT_EQ(r.splits[i].word_end_token, expected[i][1]);
        EXPECT_EQ(r.splits[i].word_start, expected[i][2]);
        EXPECT_EQ(r.splits[i].word_end, expected[i][3]);
    }
    // Split points own their boundaries; tokens inside a word have -1.
    std::vector<int> split(13, -1);
    split[0] = 0;
    split[4] = 1;
    split[10] = 2;
    split[12] = 3;
    EXPECT_EQ(std::vector<int>(r.token_split, r.token_split + 13), split);
    EXPECT_EQ(r.word_index(0), 0);
    EXPECT_EQ(r.word_index(2), 1);
    EXPECT_EQ(r.word_index(11), 3);
    EXPECT_EQ(r.word_index(13), -1);
    EXPECT_STREQ(r.get_lit_string(0, 2, &arena_), "Main Street");
    EXPECT_STREQ(r.get_lit_string(1, 3, &arena_), "Street 12");
    EXPECT_STREQ(r.get_lit_string(0, 3, &arena_), "Main Street 12");
    EXPECT_EQ(r.get_lit_string(0, 4, &arena_), nullptr);

    // The identity map keeps the blanks as (separator) tokens: the same words.
    TeraSplitter::Result id;
    ASSERT_EQ(id.from_string("Main Street 12", 0, TeraMap::get_identity(), nullptr, nullptr), 14);
    EXPECT_EQ(words_of(id), (Words{"Main", "Street", "12"}));
    EXPECT_EQ(starts_of(id), (Positions{0, 5, 12, 14}));
}

TEST_F(SplitterTest, CallerFlagsAndDigitClass) {
    // With caller flags (even all zero) a change between letters and digits
    // splits under 0x40.
    {
        TeraSplitter::Result r;
        r.set_text("A12");
        const unsigned char none[3] = {0, 0, 0};
        ASSERT_EQ(TeraSplitter(nullptr, nullptr, &map_, 0x40).convert(&r, none), 3);
        EXPECT_EQ(words_of(r), (Words{"A", "12"}));
        EXPECT_EQ(flags_of(r), (std::vector<int>{0x02, 0x03, 0x00, 0x11}));
    }
    // A caller word start inside a word: flags 2 and 8; a word end: 1 and 0x10.
    {
        TeraSplitter::Result r;
        r.set_text("Main");
        const unsigned char start[4] = {0, 0, TeraSplitter::CALLER_WORD_START, 0};
        ASSERT_EQ(TeraSplitter(nullptr, nullptr, &map_, 0).convert(&r, start), 4);
        EXPECT_EQ(words_of(r), (Words{"Ma", "in"}));
        EXPECT_EQ(r.boundary_flags[2], 0x0A);
        const unsigned char end[4] = {0, TeraSplitter::CALLER_WORD_END, 0, 0};
        ASSERT_EQ(TeraSplitter(nullptr, nullptr, &map_, 0).convert(&r, end), 4);
        EXPECT_EQ(words_of(r), (Words{"M", "ain"}));
        EXPECT_EQ(r.boundary_flags[1], 0x11);
    }
    // Caller flags at a word's first byte change nothing (only inside words).
    {
        TeraSplitter::Result r;
        r.set_text("ab cd");
        const unsigned char f[5] = {2, 0, 0, 3, 0};
        ASSERT_EQ(TeraSplitter(nullptr, nullptr, &map_, 0x20).convert(&r, f), 4);
        EXPECT_EQ(words_of(r), (Words{"ab", "cd"}));
    }
}

TEST_F(SplitterTest, EveryTokenSplitsWithOption100) {
    TeraSplitter::Result r;
    r.set_text("ab cd");
    ASSERT_EQ(TeraSplitter(nullptr, nullptr, &map_, 0x120).convert(&r, nullptr), 4);
    ASSERT_EQ(r.num_splits, 5);
    EXPECT_EQ(starts_of(r), (Positions{0, 1, 3, 4, 5}));
    // A word end is recorded only where a word really ended.
    EXPECT_EQ(r.splits[1].word_end, 0);
    EXPECT_EQ(r.splits[1].word_end_token, 1);
    EXPECT_EQ(r.splits[2].word_end, 2);
    EXPECT_EQ(r.splits[3].word_end, 0);
    EXPECT_EQ(r.splits[4].word_end, 5);
    // Words without a recorded end run to the next word start.
    EXPECT_EQ(words_of(r), (Words{"a", "b", "c", "d"}));
    EXPECT_STREQ(r.get_lit_string(0, 1, &arena_), "a");
    // from_string never takes 0x100.
    TeraSplitter::Result s;
    ASSERT_EQ(s.from_string("ab cd", 0x100, &map_, nullptr, nullptr), 4);
    EXPECT_EQ(words_of(s), (Words{"ab", "cd"}));
}

TEST_F(SplitterTest, MultiTokenCharactersGroupsAndWildcards) {
    // "x" gives two tokens, the first zero-width: with every token split, the
    // second token starts where the first does.
    TeraSplitter::Result r;
    r.set_text("xa");
    ASSERT_EQ(TeraSplitter(nullptr, nullptr, &map_, 0x100).convert(&r, nullptr), 3);
    EXPECT_EQ(std::string(r.tokens), "ksa");
    EXPECT_EQ(starts_of(r), (Positions{0, 0, 1, 2}));

    // A group of alternatives is one token; raw mode skips the glob characters.
    ASSERT_EQ(r.from_string("a[bc]d e", 0, &map_, nullptr, nullptr), 4);
    EXPECT_EQ(std::string(r.tokens),
              "a\xFB"
              "bc\xFC"
              "de");
    EXPECT_EQ(r.num_tokens, 4);
    EXPECT_EQ(r.token_bytes, 7);
    EXPECT_EQ(r.token_starts[2] - r.tokens, 5);
    EXPECT_EQ(words_of(r), (Words{"a[bc]d", "e"}));
    ASSERT_EQ(r.from_string("a[bc]d", 0x01, &map_, nullptr, nullptr), 4);
    EXPECT_EQ(std::string(r.tokens), "abcd");

    // A token 255 is dropped and marks its boundary.
    ASSERT_EQ(r.from_string("ab*cd", 0, &map_, nullptr, nullptr), 4);
    EXPECT_EQ(std::string(r.tokens), "abcd");
    EXPECT_EQ(r.boundary_flags[2], TeraSplitter::SPECIAL_SEEN);
    EXPECT_TRUE(r.all_flags & TeraSplitter::SPECIAL_SEEN);
    EXPECT_EQ(words_of(r), (Words{"ab*cd"}));
    EXPECT_EQ(r.token_split[2], 0);  // only flag 4: keeps 0

    // Broken groups are refused with the check report.
    for (const char* bad : {"a[bc", "a[]b"}) {
        SCOPED_TRACE(bad);
        reports_.messages.clear();
        EXPECT_EQ(r.from_string(bad, 0, &map_, nullptr, nullptr), -1);
        EXPECT_TRUE(reports_.has("result->init(&scanner)"));
    }
}

TEST_F(SplitterTest, Utf8TextAndSeparatorBytes) {
    TeraMapConfig config(nullptr);
    config.set_tokens("A-Z0-9");
    config.map_upper();
    config.deaccentuate();
    std::unique_ptr<TeraMap> utf8(config.compile());
    ASSERT_TRUE(utf8->is_utf8());
    TeraSplitter::Result r;
    // Positions are byte offsets; a byte of 128 or more in the separators is
    // not taken for a UTF-8 map.
    ASSERT_EQ(r.from_string("Z\xC3\xBCrich \xC3\x96l", 0, utf8.get(), "\xC3", nullptr), 8);
    EXPECT_STREQ(utf8->unmap(r.tokens, &arena_), "ZURICHOL");
    EXPECT_EQ(words_of(r), (Words{"Z\xC3\xBCrich", "\xC3\x96l"}));
    EXPECT_EQ(starts_of(r), (Positions{0, 8, 11}));
    // Invalid UTF-8 ends the token string (reported by the scanner); the
    // split stops there too.
    ASSERT_EQ(r.from_string("ab \xC3( cd", 0, utf8.get(), nullptr, nullptr), 2);
    EXPECT_EQ(words_of(r), (Words{"ab"}));
    EXPECT_EQ(starts_of(r), (Positions{0, 3}));
    EXPECT_TRUE(reports_.has("non UTF-8"));
    // For a byte map it is taken.
    TeraSplitter bytes("\xC3", nullptr, &map_, 0x20);
    EXPECT_EQ(bytes.table[0xC3], TeraSplitter::SEPARATOR);
    TeraSplitter forUtf8("\xC3", nullptr, utf8.get(), 0x20);
    EXPECT_EQ(forUtf8.table[0xC3], 0);
}

TEST_F(SplitterTest, TooLongTextsAreRefused) {
    TeraSplitter::Result r;
    std::string longest(TERA_SPLIT_MAX_LENGTH, 'a');
    ASSERT_EQ(r.from_string(longest.c_str(), 0, &map_, nullptr, nullptr), TERA_SPLIT_MAX_LENGTH);
    ASSERT_EQ(r.num_splits, 2);
    EXPECT_EQ(r.splits[1].word_start, TERA_SPLIT_MAX_LENGTH);
    EXPECT_EQ(r.splits[1].word_end, TERA_SPLIT_MAX_LENGTH);
    EXPECT_TRUE(reports_.messages.empty());

    std::string tooLong = longest + " b";
    EXPECT_EQ(r.from_string(tooLong.c_str(), 0, &map_, nullptr, nullptr), -1);
    EXPECT_TRUE(reports_.has("too long to split"));
    // Fewer bytes than the limit, but more tokens ("x" gives two).
    reports_.messages.clear();
    std::string manyTokens(20000, 'x');
    EXPECT_EQ(r.from_string(manyTokens.c_str(), 0, &map_, nullptr, nullptr), -1);
    EXPECT_TRUE(reports_.has("too many tokens"));
}

TEST_F(SplitterTest, TableOptionsAndHelpers) {
    TeraSplitter s(",", ".", &map_, 0xA0);
    EXPECT_EQ(s.table[' '], TeraSplitter::SEPARATOR);
    EXPECT_EQ(s.table['\r'], TeraSplitter::SEPARATOR);
    EXPECT_EQ(s.table[','], TeraSplitter::SEPARATOR);
    EXPECT_EQ(s.table['.'], TeraSplitter::SEPARATOR | TeraSplitter::SPECIAL);
    EXPECT_EQ(s.table[0], TeraSplitter::SPECIAL);
    EXPECT_EQ(s.table['a'], 0);
    EXPECT_EQ(s.word_length("Main Street"), 4);
    EXPECT_EQ(s.word_length("a,b"), 1);
    EXPECT_EQ(s.word_length(""), 0);
    EXPECT_EQ(s.word_length(nullptr), 0);
    // The end of the text counts as special under 0x80.
    TeraSplitter::Result r;
    r.set_text("ab cd");
    ASSERT_EQ(s.convert(&r, nullptr), 4);
    EXPECT_TRUE(r.boundary_flags[4] & TeraSplitter::SPECIAL_SEEN);
    EXPECT_EQ(words_of(r), (Words{"ab", "cd"}));

    EXPECT_EQ(TeraSplitter::options_from_recall(0), 0x20u);
    EXPECT_EQ(TeraSplitter::options_from_recall(0x11), 0x31u);
    EXPECT_EQ(TeraSplitter::options_from_recall(0x1000 | 0x20000 | 0x40), 0x1A0u);

    // No map, no result: refused.
    TeraSplitter none(nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(none.convert(&r, nullptr), -1);
    EXPECT_EQ(s.convert(nullptr, nullptr), -1);
    char** words = nullptr;
    TeraSplitter::Result empty;
    EXPECT_EQ(empty.get_words(&words, &arena_), -1);
}

}  // namespace
