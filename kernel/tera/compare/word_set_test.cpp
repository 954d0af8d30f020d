/*
 * Checks the set-like matchers and the word scan of TeraWord in two ways: hand-worked cases pin
 * exact counts, and a random comparison holds the same calls against the reference routines in
 * word_ref. Texts with separators, stars or groups are built as raw token bytes by glob or
 * random_text and go in through the *_tokens calls. The recording model leaves its arguments in
 * shared globals, so a check of them has to follow the matcher call it is about.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tera/compare/word.h"
#include "tera/compare/word_test_reference.h"

// Test files are compiled in batches: this file's names stay in its own namespace.
namespace word_set_test {

namespace {

using O = WordOption;

// Overwritten by each model call and left alone when a matcher skips the model, so stale values
// survive a call that matched nothing.
int lastQuery, lastMatch, lastEntry, modelCalls;
int record_model(int q, int m, int e) {
    lastQuery = q;
    lastMatch = m;
    lastEntry = e;
    modelCalls++;
    return 200;
}

// "|" stands for the word separator, "*" for the star.
std::string glob(const char* text) {
    std::string s;
    for (const char* p = text; *p; p++) s.push_back(*p == '|' ? '\xFD' : *p == '*' ? '\xFF' : *p);
    return s;
}

// Random token strings with separators, stars, groups and any-tokens.
std::string random_text(std::mt19937& rng, int n, bool specials) {
    std::string s;
    for (int i = 0; i < n; i++) {
        // Without specials r stays in 0 to 2 and yields letters only. n counts items, not bytes: a
        // group is one item of four bytes.
        int r = rng() % (specials ? 10 : 3);
        if (r < 3) {
            s.push_back(static_cast<char>('a' + r));
        } else if (r < 5) {
            s.push_back('\xFD');
        } else if (r == 5) {
            s.push_back('\xFF');
        } else if (r == 6) {
            s.push_back('\xFA');
        } else if (r == 7) {
            s.push_back('\xFB');
            s.push_back(static_cast<char>('a' + rng() % 3));
            s.push_back(static_cast<char>('a' + rng() % 3));
            s.push_back('\xFC');
        } else {
            s.push_back(static_cast<char>('a' + rng() % 3));
        }
    }
    return s;
}

// Two draws in three give 0 to 11, the rest 0 to limit, so short and empty strings stay frequent.
int random_length(std::mt19937& rng, int limit) {
    return rng() % 3 ? static_cast<int>(rng() % 12) : static_cast<int>(rng() % (limit + 1));
}

}  // namespace

TEST(TeraWordSet, SubsetCases) {
    TeraWord w("abcdef");
    EXPECT_EQ(w.subset("abc", nullptr, 0), 3);
    EXPECT_EQ(w.subset("xbc", nullptr, 0), 2);
    // After a matches, only position 1 is active. The miss on c adds positions 2 and 3, which
    // still leaves out e at 4, so the count stays 1.
    EXPECT_EQ(w.subset("ace", nullptr, 0), 1);
    EXPECT_EQ(w.subset("", nullptr, 0), 0);
    EXPECT_EQ(w.subset(nullptr, nullptr, 0), -1);
    // Separators and stars are skipped and not counted.
    EXPECT_EQ(w.subset_tokens(glob("ab|*c").c_str(), record_model, 0), 200);
    EXPECT_EQ(lastMatch, 3);
    EXPECT_EQ(lastEntry, 3);
    modelCalls = 0;
    EXPECT_EQ(w.subset("xyz", record_model, 0), 0);
    EXPECT_EQ(modelCalls, 0);
    // A text any-token matches pattern positions only.
    TeraWord a("a");
    // The a leaves only bit 1 active, past the one pattern position. Cutting each mask to the
    // pattern's length keeps the any-tokens from matching there.
    EXPECT_EQ(a.subset_tokens(tok({'a', 0xFA, 0xFA}).c_str(), nullptr, 0), 1);
}

TEST(TeraWordSet, SupersetCases) {
    TeraWord w("abcdef");
    EXPECT_EQ(w.superset("ace", nullptr, 0), 3);
    TeraWord abc("abc");
    // The a at text position 1 leaves 2 active; the miss on b at 3 widens that to 2 to 4, and c at
    // 5 is out of reach.
    EXPECT_EQ(abc.superset("xaxbxc", nullptr, 0), 1);
    EXPECT_EQ(abc.superset("abc", record_model, 0), 200);
    EXPECT_EQ(lastMatch, 3);
    EXPECT_EQ(lastEntry, 3);
    // Texts of more than 64 and more than 128 positions keep their order.
    for (int pad : {70, 140, 300}) {
        // The 73, 143 and 303 positions take 2, 3 and 5 words, so the last case also leaves the
        // four-word stack arrays for the scratch arena.
        std::string t = std::string(pad, 'x') + "cba";
        EXPECT_EQ(abc.superset(t.c_str(), nullptr, 0), abc.superset("cba", nullptr, 0)) << pad;
    }
}

TEST(TeraWordSet, BlockEditPicksByLength) {
    TeraWord w("abc");
    EXPECT_EQ(w.blockedit("xaxbxc", nullptr, 0), w.superset("xaxbxc", nullptr, 0));
    EXPECT_EQ(w.blockedit("cab", nullptr, 0), w.subset("cab", nullptr, 0));  // equal counts: subset
    EXPECT_EQ(w.blockedit("ca", nullptr, 0), w.subset("ca", nullptr, 0));
    // Separators count to the text's tokens.
    EXPECT_EQ(w.blockedit_tokens(glob("ca|b").c_str(), nullptr, 0),
              w.superset_tokens(glob("ca|b").c_str(), nullptr, 0));
}

TEST(TeraWordSet, SubwordCases) {
    TeraWord w(glob("anna|maria").c_str());
    // The separator takes no position of its own: 4 + 5 = 9.
    ASSERT_EQ(w.token_length(), 9);
    EXPECT_EQ(w.subword("maria", nullptr, 0), 5);
    // Five tokens match, but the last leaves position 6 active, neither a word start nor the end,
    // so one is taken off.
    EXPECT_EQ(w.subword_tokens(glob("ann*|ma").c_str(), nullptr, 0), 4);
    EXPECT_EQ(w.subword_tokens(glob("anna|maria").c_str(), record_model, 0), 200);
    EXPECT_EQ(lastMatch, 9);
    EXPECT_EQ(lastEntry, 9);
    EXPECT_EQ(w.subword("", nullptr, 0), 0);
}

TEST(TeraWordSet, ScanCases) {
    TeraWord w("anna");
    EXPECT_EQ(w.scan_tokens(glob("peter|anna|maria").c_str(), nullptr, 0), 0);
    EXPECT_EQ(w.scan_tokens(glob("peter|anna|maria").c_str(), record_model, 0), 200);
    EXPECT_EQ(lastMatch, 4);
    EXPECT_EQ(lastEntry, 4);  // the window is the middle word
    EXPECT_EQ(w.scan("xxanna", nullptr, 0), 2);
    // Starting after peter costs 4, the distance to the word's end as the nearer boundary. That
    // uses up all four matches, so nothing is gained.
    EXPECT_EQ(w.scan("peteranna", nullptr, 0), 4);
    EXPECT_EQ(w.scan("", nullptr, 0), 4);
    EXPECT_EQ(w.scan("anna", nullptr, 0), 0);
    w.scan("xxanna", record_model, 0);
    EXPECT_EQ(lastMatch, 2);
    EXPECT_EQ(lastEntry, 6);  // in the first word the window starts at 0
    // The backtrace stops at position 7, two from the word's start at 5 and four from its end at
    // 11, so the window runs from 5 to 11.
    w.scan_tokens(glob("peter|xxanna").c_str(), record_model, 0);
    EXPECT_EQ(lastMatch, 2);
    EXPECT_EQ(lastEntry, 6);  // the window starts at the nearer boundary of the second word
    // A long text uses the scratch arrays.
    std::string t = glob((std::string(300, 'x') + "|anna|" + std::string(300, 'y')).c_str());
    EXPECT_EQ(w.scan_tokens(t.c_str(), nullptr, 0), 0);
    // Only a call with a model keeps columns for the backtrace, and 604 positions exceed the 256
    // that fit on the stack.
    w.scan_tokens(t.c_str(), record_model, 0);
    EXPECT_EQ(lastMatch, 4);
    EXPECT_EQ(lastEntry, 4);
}

TEST(TeraWordSet, RandomInputsEqualTheirDefinitions) {
    std::mt19937 rng(2024);
    for (int round = 0; round < 1000; round++) {
        const bool specials = round % 2;
        std::string p = random_text(rng, random_length(rng, 50), specials);
        // Rounds divisible by 50 are even, so these texts of 150 to 249 tokens are plain letters;
        // they need three or four words in superset.
        std::string t =
            random_text(rng, round % 50 == 0 ? 150 + rng() % 100 : random_length(rng, 90), specials);
        TeraWord w(p.c_str());
        if (w.is_long()) continue;
        const int m = w.token_length();
        SCOPED_TRACE("round " + std::to_string(round));
        for (int noGlob : {0, 1}) {
            auto pos = word_ref::read_text(w, t, noGlob);
            for (int tr : {0, O::TRANSPOSE}) {
                const int options = tr | (noGlob ? O::NO_GLOB : 0);
                int n;
                ASSERT_EQ(w.subset_tokens(t.c_str(), nullptr, options), word_ref::subset(pos, m, tr, &n));
                ASSERT_EQ(w.superset_tokens(t.c_str(), nullptr, options), word_ref::superset(pos, m, tr));
                ASSERT_EQ(w.subword_tokens(t.c_str(), nullptr, options),
                          word_ref::subword(pos, m, word_ref::word_mask(w, 0xFD), tr, &n));
                ASSERT_EQ(w.scan_tokens(t.c_str(), nullptr, options), word_ref::scan(pos, m, tr));
                const int blockWant = m < static_cast<int>(pos.size()) ? word_ref::superset(pos, m, tr)
                                                                       : word_ref::subset(pos, m, tr, &n);
                ASSERT_EQ(w.blockedit_tokens(t.c_str(), nullptr, options), blockWant);
                // With a model the scan hands over the matched part of the pattern.
                if (m > 0) {
                    // The scan calls the model even when nothing matched, so lastMatch is fresh
                    // here.
                    w.scan_tokens(t.c_str(), record_model, options);
                    ASSERT_EQ(lastMatch, m - word_ref::scan(pos, m, tr));
                    ASSERT_GE(lastEntry, 0);
                }
            }
        }
    }
}

}  // namespace word_set_test
