/*
 * Checks how TeraWord compiles a pattern of tokens, groups, stars and separators into bit masks,
 * and what its edit distance, subsequence, count, bigram and wildcard comparisons return.
 * Hand-worked cases fix the edge values, random pairs run against the definitions in word_ref, and
 * word lists run against distances computed by python3-levenshtein. With a null model a comparison
 * returns its raw score; with record_model the arguments it would hand to a rating model land in
 * shared globals, which must be read before the next call overwrites them. The generators have
 * fixed seeds, so a failing round repeats. Tests on outside data fail, rather than pass empty,
 * when that data is absent.
 */
#include "tera/compare/word.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ace/core/test_support.h"
#include "tera/compare/word_test_reference.h"
#include "tera/text/map.h"

namespace {

using O = WordOption;

// A model that records its arguments and answers a fixed quality.
int lastQuery, lastMatch, lastEntry, modelCalls;
// The fixed 200 shows that a result came from the model and not from a raw score. The globals keep
// their old values when a comparison returns without calling the model, so a test that expects no
// call sets modelCalls to 0 first and checks the counter instead of the arguments.
int record_model(int q, int m, int e) {
    lastQuery = q;
    lastMatch = m;
    lastEntry = e;
    modelCalls++;
    return 200;
}

// A random length, mostly short, up to limit.
int random_length(std::mt19937& rng, int limit) {
    // Two draws in three give 0 to 11, the third gives 0 to limit inclusive. Length 0 is therefore
    // common, and empty patterns and texts are part of the random tests. The short branch ignores
    // limit, so callers must pass 11 or more.
    return rng() % 3 ? static_cast<int>(rng() % 12) : static_cast<int>(rng() % (limit + 1));
}

}  // namespace

// ---------------------------------------------------------------------------
// Compiling

TEST(TeraWordCompile, MasksOfTokensGroupsSeparatorsAndStars) {
    // a [b c] | d * e
    TeraWord w(tok({'a', 0xFB, 'b', 'c', 0xFC, 0xFD, 'd', 0xFF, 'e'}).c_str());
    // Nine codes make four positions: a, the group, d and e. The separator and the star take no
    // position of their own; they are kept as bits in the masks of 0xFD and 0xFF.
    ASSERT_EQ(w.token_length(), 4);
    const uint64_t* m = w.get_masks();
    // Bit i of a token's mask is set when pattern position i accepts that token. b and c share the
    // value 2 because the group is the one position 1.
    EXPECT_EQ(m['a'], 1u);
    EXPECT_EQ(m['b'], 2u);
    EXPECT_EQ(m['c'], 2u);
    EXPECT_EQ(m['d'], 4u);
    EXPECT_EQ(m['e'], 8u);
    EXPECT_EQ(m[0xFD], 1u | 4u | 16u);  // start, the word start at d, the end position
    EXPECT_EQ(m[0xFF], 8u);             // e follows a star
    EXPECT_EQ(m[0xFA], ~uint64_t(0));
    EXPECT_EQ(m['x'], 0u);
    EXPECT_STREQ(w.get_text(), tok({'a', 0xFB, 'b', 'c', 0xFC, 0xFD, 'd', 0xFF, 'e'}).c_str());
}

TEST(TeraWordCompile, AnyTokenIsSpreadOverOrdinaryTokens) {
    TeraWord w(tok({'a', 0xFA, 'c'}).c_str());
    ASSERT_EQ(w.token_length(), 3);
    EXPECT_EQ(w.get_masks()['a'], 1u | 2u);
    // Position 1 accepts everything ordinary, so its bit 2 appears even in the mask of a token the
    // pattern never names, up to 249, just below the special codes. The separator mask does not
    // get it: 1 | 8 is the start and the end position 3.
    EXPECT_EQ(w.get_masks()['z'], 2u);
    EXPECT_EQ(w.get_masks()[249], 2u);
    EXPECT_EQ(w.get_masks()[0xFD], 1u | 8u);
}

TEST(TeraWordCompile, BadGroupsNullAndNoGlob) {
    TeraWord none;
    EXPECT_EQ(none.token_length(), -1);
    EXPECT_EQ(none.leven("abc", nullptr, 0), -1);
    TeraWord null(nullptr);
    EXPECT_EQ(null.token_length(), -1);
    EXPECT_EQ(null.lcs("abc", nullptr, 0), -1);

    // An unclosed group ends compiling; an empty one is a position matching nothing.
    TeraWord unclosed(tok({'a', 'b', 0xFB, 'c', 'd'}).c_str());
    // Neither the c inside the open group nor the d after it becomes a position, so the length
    // stays at the two tokens before the group.
    EXPECT_EQ(unclosed.token_length(), 2);
    EXPECT_EQ(unclosed.get_masks()['c'], 0u);
    TeraWord empty(tok({'a', 0xFB, 0xFC, 'b'}).c_str());
    EXPECT_EQ(empty.token_length(), 3);
    // The empty group still takes position 1, which pushes b to position 2 and its mask to 4.
    // Dropping the group would give b the mask 2 and shift everything behind it.
    EXPECT_EQ(empty.get_masks()['b'], 4u);

    // Without glob tokens only the ordinary tokens stay.
    TeraWord plain(tok({'a', 0xFB, 'b', 'c', 0xFC, 0xFD, 0xFA, 'd'}).c_str(), nullptr, 1);
    // The constructor's third argument removes the group marks, the separator and the any-token,
    // and leaves the letters that stood inside the group as four single positions.
    EXPECT_STREQ(plain.get_text(), "abcd");
    EXPECT_EQ(plain.token_length(), 4);
    EXPECT_EQ(plain.get_masks()[0xFA], ~uint64_t(0));

    TeraWord blank("");
    // An empty pattern is a valid word of length 0, unlike a null one with length -1. Its distance
    // to "abc" is therefore the three insertions, not an error.
    EXPECT_EQ(blank.token_length(), 0);
    EXPECT_EQ(blank.leven("abc", nullptr, 0), 3);
    EXPECT_EQ(blank.lcs("abc", nullptr, 0), 0);
}

TEST(TeraWordCompile, SixtyFourTokensNeedTheLongTables) {
    std::string p63(63, 'a');
    TeraWord w63(p63.c_str());
    EXPECT_FALSE(w63.is_long());
    EXPECT_EQ(w63.get_long_masks(), nullptr);
    EXPECT_EQ(w63.token_length(), 63);
    EXPECT_EQ(w63.leven(p63.c_str(), nullptr, 0), 0);
    // With 63 tokens the end position is bit 63, the last one a 64-bit mask has. One more token
    // would move the end to bit 64, which is why 64 tokens already need the long tables.
    EXPECT_EQ(w63.get_masks()[0xFD], 1u | (uint64_t(1) << 63));

    TeraWord w64((p63 + "a").c_str());
    EXPECT_TRUE(w64.is_long());
    EXPECT_EQ(w64.token_length(), 64);
    EXPECT_EQ(w64.leven(p63.c_str(), nullptr, 0), 1);
    EXPECT_EQ(w64.get_masks()['a'], 0u);  // the short masks stay empty
    // The 64 positions 0 to 63 fill the low half completely, so the high half of the token's mask
    // is empty and holds just the end position in the separator's mask below.
    EXPECT_EQ(w64.get_long_masks()->masks['a'].lo, ~uint64_t(0));
    EXPECT_EQ(w64.get_long_masks()->masks['a'].hi, 0u);
    EXPECT_EQ(w64.get_long_masks()->masks[0xFD].lo, 1u);
    EXPECT_EQ(w64.get_long_masks()->masks[0xFD].hi, 1u);  // the end position 64

    // A separator counts as a token: 62 positions, 64 tokens.
    std::string sep = std::string(31, 'a') + "\xFD" + std::string(31, 'b') + "\xFD";
    TeraWord ws(sep.c_str());
    EXPECT_TRUE(ws.is_long());
    EXPECT_EQ(ws.token_length(), 62);

    TeraWord w130(std::string(130, 'x').c_str());
    // Longer patterns are cut, not refused: of 130 tokens 127 remain, which leaves bit 127 of the
    // two 64-bit halves for the end position.
    EXPECT_EQ(w130.token_length(), 127);
}

// ---------------------------------------------------------------------------
// Levenshtein family

TEST(TeraWordLeven, CasesOfTheDefinition) {
    // The match is the count handed to the model and need not be the largest one possible. For
    // "abcd" and "abdc" the distance 2 can be had by two replacements with 2 matches or by a
    // deletion and an insertion with 3, and the expected value is 2. In the BACK row x is skipped
    // free, abc matches and the d left over costs 1. The last three rows free one side's start
    // together with the other side's end, which is refused with -1.
    struct Case {
        const char* pattern;
        const char* text;
        int options;
        int distance;
        int match;  // -1: do not check
    } cases[] = {
        {"meier", "maier", 0, 1, 4},
        {"abcd", "abdc", 0, 2, 2},
        {"abcd", "abdc", O::TRANSPOSE, 1, 3},
        {"abc", "abcdef", O::DELETE_SUFFIX, 0, 3},                      // PREFIX
        {"abc", "xxabdxx", O::DELETE_PREFIX | O::DELETE_SUFFIX, 1, 2},  // FACTOR
        {"def", "abcdef", O::DELETE_PREFIX, 0, 3},                      // SUFFIX
        {"abcdef", "cde", O::INSERT_PREFIX | O::INSERT_SUFFIX, 0, 3},   // COVER
        {"abcdef", "abc", O::INSERT_SUFFIX, 0, 3},                      // EXTEND
        {"abcdef", "def", O::INSERT_PREFIX, 0, 3},                      // CLOSE
        {"abcdef", "abc", O::INSERT_SUFFIX | O::DELETE_SUFFIX, 0, 3},   // FRONT, text shorter
        {"abc", "abcdef", O::INSERT_SUFFIX | O::DELETE_SUFFIX, 0, 3},   // FRONT, pattern shorter
        {"xabc", "abcd", O::INSERT_PREFIX | O::DELETE_PREFIX, 1, 3},    // BACK
        {"abc", "", 0, 3, 0},
        {"abc", "", O::INSERT_PREFIX, 0, 0},
        {"abc", "", O::INSERT_SUFFIX, 0, 0},
        {"abc", "x", O::INSERT_PREFIX | O::DELETE_SUFFIX, -1, -1},
        {"abc", "x", O::INSERT_SUFFIX | O::DELETE_PREFIX, -1, -1},
        {"abc", "x", O::INSERT_PREFIX | O::INSERT_SUFFIX | O::DELETE_PREFIX | O::DELETE_SUFFIX, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " / " + c.text + " options " + std::to_string(c.options));
        TeraWord w(c.pattern);
        EXPECT_EQ(w.leven(c.text, nullptr, c.options), c.distance);
        // The counter is cleared here so that a refused combination of options can be shown to
        // return before it reaches the model.
        modelCalls = 0;
        int quality = w.leven(c.text, record_model, c.options);
        if (c.distance < 0) {
            EXPECT_EQ(quality, -1);
            EXPECT_EQ(modelCalls, 0);
            continue;
        }
        EXPECT_EQ(quality, 200);
        EXPECT_EQ(lastQuery, w.token_length());
        EXPECT_EQ(lastEntry, static_cast<int>(std::string(c.text).size()));
        if (c.match >= 0) {
            EXPECT_EQ(lastMatch, c.match);
        }
    }
    // A null text gives -1, with or without a model.
    TeraWord w("abc");
    EXPECT_EQ(w.leven(nullptr, nullptr, 0), -1);
    EXPECT_EQ(w.leven(nullptr, record_model, 0), -1);
    // A real model: a perfect match is 255.
    EXPECT_EQ(w.leven("abc", TeraEval::get_model_func(TeraEval::MAXIMUM), 0), 255);
}

TEST(TeraWordLeven, RandomPairsEqualTheTableDefinition) {
    std::mt19937 rng(12345);
    for (int round = 0; round < 700; round++) {
        // Two to five different tokens make repeats and chance matches frequent, so many
        // alignments compete for the same distance. The pattern lengths stop at 63, the most the
        // short tables hold, while texts may run longer than the pattern's masks are wide.
        const int alphabet = 2 + rng() % 4;
        std::string p = random_word(rng, random_length(rng, 63), alphabet);
        std::string t = random_word(rng, random_length(rng, 90), alphabet);
        TeraWord w(p.c_str());
        auto pos = word_ref::read_text(w, t, false);
        for (int base : kLevenOptions) {
            for (int transpose : {0, O::TRANSPOSE}) {
                const int options = base | transpose;
                word_ref::Leven want = word_ref::leven(pos, w.token_length(), options);
                ASSERT_EQ(w.leven(t.c_str(), nullptr, options), want.distance)
                    << "pattern " << p << " text " << t << " options " << options;
                // The second call is made for its side effect: its quality is ignored, and the
                // match and text length are read from the globals. The distance comes from the
                // call before, as a call with a model returns the quality instead.
                w.leven(t.c_str(), record_model, options);
                ASSERT_EQ(lastMatch, want.match)
                    << "pattern " << p << " text " << t << " options " << options;
                ASSERT_EQ(lastEntry, static_cast<int>(t.size()));
            }
        }
    }
}

TEST(TeraWordLeven, BoundCoversTheComparisonWithoutFreeEnds) {
    const TeraModelFunc maximum = TeraEval::get_model_func(TeraEval::MAXIMUM);
    const std::string longPattern(70, 'a');
    // The bound is 255 times the tokens in common, counted with repeats, over the longer length,
    // rounded down. "meier" and "maier" share m, e, i and r, so 255 x 4 / 5 = 204. Order is
    // ignored, which is why "reime" still gets 255. For the text a, 0xFA, 0xFD, c the special
    // codes are dropped first, leaving 2 of 3 tokens and 170.
    struct Case {
        std::string pattern;
        std::string text;
        int options;  // NO_GLOB added
        int bound;    // MAXIMUM of (m, common, n); -2 refused
    } cases[] = {
        {"meier", "maier", 0, 204},                    // one class apart
        {"meier", "reime", 0, 255},                    // the same tokens: the classes bound nothing
        {"abcd", "wxyz", 0, 0},                        // no class in common
        {"abc", "abcdef", 0, 127},                     // 255 x 3 / 6, reached by the comparison
        {"abcdef", "xy", 0, 0},                        //
        {"aab", "abb", 0, 170},                        // one a and one b in common
        {"abcd", "abdc", O::TRANSPOSE, 255},           // a swap keeps the counts
        {"abc", "", 0, 0},                             // empty text
        {"", "abc", 0, 0},                             // empty pattern
        {tok({'a', 0xFA, 'c'}), "xbx", 0, 255},        // an any-token: the lengths alone
        {"abc", tok({'a', 0xFA, 0xFD, 'c'}), 0, 170},  // special codes are not read
        {longPattern, std::string(35, 'a'), 0, 127},   // the long tables
        {longPattern, std::string(300, 'a'), 0, -2},   // too long for a signature
        {"abc", "abc", O::INSERT_PREFIX, -2},
        {"abc", "abc", O::INSERT_SUFFIX, -2},
        {"abc", "abc", O::DELETE_PREFIX, -2},
        {"abc", "abc", O::DELETE_SUFFIX | O::TRANSPOSE, -2},
    };
    // The other source of the bound: the text's token counts in the classes
    // of a table (here the token mod 3, and mod 40, whose classes from 27
    // on share the last), packed as a dictionary's filter keeps them. It
    // bounds where the signature does, at least the rating.
    unsigned char fewClasses[256], manyClasses[256];
    // Tokens that share a class can raise the bound but not lower it. Mod 3, a and d fall
    // together, as do w and z, so "abcd" and "wxyz" have three class counts in common although no
    // token is the same. This is why the counts are checked against the rating and not against the
    // exact bound of the table.
    for (int t = 0; t < 256; t++) {
        fewClasses[t] = static_cast<unsigned char>(t % 3);
        manyClasses[t] = static_cast<unsigned char>(t % 40);
    }
    auto count_bound = [](const TeraWord& w, const std::string& text, TeraModelFunc model, int options,
                          const unsigned char* classOf) {
        // The pattern's side is prepared first and can refuse, for example for glob reading or an
        // unsuited model. The lambda turns that refusal into the same -2 that leven_bound gives,
        // so both sources can be compared by sign.
        TeraWord::CountPattern pattern;
        if (!w.count_pattern(classOf, model, options, &pattern)) return -2;
        return TeraWord::count_bound(
            pattern, TeraWord::pack_counts(reinterpret_cast<const unsigned char*>(text.c_str()), classOf));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern + " / " + c.text + " options " + std::to_string(c.options));
        TeraWord word(c.pattern.c_str());
        const int options = c.options | O::NO_GLOB;
        const int bound = word.leven_bound(word.text_signature(c.text.c_str()), maximum, options);
        EXPECT_EQ(bound, c.bound);
        const int rating = word.leven(c.text.c_str(), maximum, options);
        if (bound >= 0) {
            EXPECT_GE(bound, rating);
        }
        for (const unsigned char* classes : {fewClasses, manyClasses}) {
            const int fromCounts = count_bound(word, c.text, maximum, options, classes);
            // Both sources must refuse the same inputs, though their values may differ. The
            // 300-token text and the options with free ends must give a negative result from
            // either one.
            EXPECT_EQ(fromCounts >= 0, bound >= 0);
            if (fromCounts >= 0) {
                EXPECT_GE(fromCounts, rating);
            }
        }
    }
    // Each of 28 classes keeps its own count (the two-bit lanes read 3 as
    // 3 or more): "abc" against "abd" in classes of their own.
    unsigned char ownClasses[256];
    // Letters take classes 0 to 25, '{' takes 26, and everything from '|' on takes 27. A boundary
    // moved by one would change the '{' and '|' cases below.
    for (int t = 0; t < 256; t++) ownClasses[t] = static_cast<unsigned char>(t - 'a' < 27 ? t - 'a' : 27);
    EXPECT_EQ(count_bound(TeraWord("abc"), "abd", maximum, O::NO_GLOB, ownClasses), 170);
    EXPECT_EQ(count_bound(TeraWord("abc"), "xyz", maximum, O::NO_GLOB, ownClasses), 0);
    // Tokens from 27 on share the last class: '|' and '}' are not told apart.
    EXPECT_EQ(count_bound(TeraWord("|"), "}", maximum, O::NO_GLOB, ownClasses), 255);
    // '{' still has class 26 to itself, so it has nothing in common with '}' in class 27 and the
    // bound drops to 0.
    EXPECT_EQ(count_bound(TeraWord("{"), "}", maximum, O::NO_GLOB, ownClasses), 0);
    // A lane at 3 stands for 3 or more: the pattern's count then.
    EXPECT_EQ(count_bound(TeraWord("aaaa"), "aaabb", maximum, O::NO_GLOB, ownClasses), 204);
    // The lane for a is full at 3, so the pattern's count of 5 is assumed, but the text is just 4
    // tokens long and that limits the match: 255 x 4 / 5 = 204. Without the length limit the bound
    // would be a useless 255.
    EXPECT_EQ(count_bound(TeraWord("aaaaa"), "aaaa", maximum, O::NO_GLOB, ownClasses), 204);
    EXPECT_EQ(count_bound(TeraWord(""), "abc", maximum, O::NO_GLOB, ownClasses), 0);
    EXPECT_EQ(count_bound(TeraWord("abc"), "abc", maximum, 0, ownClasses), -2);
    EXPECT_EQ(count_bound(TeraWord("abc"), "abc", record_model, O::NO_GLOB, ownClasses), -2);
    EXPECT_EQ(count_bound(TeraWord(), "abc", maximum, O::NO_GLOB, ownClasses), -2);
    TeraWord::CountPattern abc;
    ASSERT_TRUE(TeraWord("abc").count_pattern(ownClasses, maximum, O::NO_GLOB, &abc));
    EXPECT_EQ(TeraWord::count_bound(abc, 0), -2);  // no counts
    // Only a model that rises with the match bounds its quality, only read
    // without special codes; a word without pattern gives -1 as the
    // comparison does.
    TeraWord w("abc");
    const uint64_t sig = w.text_signature("abd");
    EXPECT_EQ(w.leven_bound(sig, maximum, O::NO_GLOB), 170);
    EXPECT_EQ(w.leven_bound(sig, maximum, 0), -2);
    EXPECT_EQ(w.leven_bound(sig, nullptr, O::NO_GLOB), -2);
    EXPECT_EQ(w.leven_bound(sig, TeraEval::get_model_func(TeraEval::MAXIMUM, 1), O::NO_GLOB), -2);
    EXPECT_EQ(w.leven_bound(sig, record_model, O::NO_GLOB), -2);
    // Signature 0 means no signature, the value text_signature returns for a null text. It differs
    // from an empty text, which has a signature and gives the bound 0 in the table above.
    EXPECT_EQ(w.leven_bound(0, maximum, O::NO_GLOB), -2);
    EXPECT_EQ(w.text_signature(nullptr), 0u);
    EXPECT_EQ(TeraWord().leven_bound(sig, maximum, O::NO_GLOB), -1);
    // The signature counts 15 or more of a class as 15: the bound stays above.
    TeraWord many(std::string(20, 'a').c_str());
    // The count stops at 15, but the text's length of 18 is still known and takes its place.
    // Reading the 15 as exact would give 255 x 15 / 20 = 191, below the true rating of 229, and a
    // filter using the bound would lose a good match.
    EXPECT_EQ(many.leven_bound(many.text_signature(std::string(18, 'a').c_str()), maximum, O::NO_GLOB),
              255 * 18 / 20);

    // Random pairs under every model, with and without the swap, over few
    // and many token classes: the bound is never below the rating.
    std::mt19937 rng(2024);
    for (int round = 0; round < 400; round++) {
        const int alphabet = 2 + rng() % 24;
        std::string p = random_word(rng, random_length(rng, 90), alphabet);
        std::string t = random_word(rng, random_length(rng, 90), alphabet);
        TeraWord word(p.c_str());
        const uint64_t signature = word.text_signature(t.c_str());
        // No guard for -2 stands here, unlike in the case table. A model that refused a bound
        // would fail the assertion, so each model, taken with its default variant, must give one.
        // Patterns of up to 90 tokens bring in the long tables as well.
        for (int model = 0; model < TeraEval::NUM_MODELS; model++) {
            const TeraModelFunc f = TeraEval::get_model_func(model);
            for (int options : {O::NO_GLOB, O::NO_GLOB | O::TRANSPOSE}) {
                const int bound = word.leven_bound(signature, f, options);
                const int rating = word.leven(t.c_str(), f, options);
                ASSERT_GE(bound, rating) << "pattern " << p << " text " << t << " model " << model
                                         << " options " << options;
                for (const unsigned char* classes : {fewClasses, manyClasses}) {
                    const int fromCounts = count_bound(word, t, f, options, classes);
                    ASSERT_EQ(fromCounts >= 0, bound >= 0) << "pattern " << p << " text " << t;
                    ASSERT_GE(fromCounts, rating) << "pattern " << p << " text " << t << " model " << model
                                                  << " options " << options;
                }
            }
        }
    }
}

TEST(TeraWordLeven, GlobTextsAndPatternsEqualTheTableDefinition) {
    // Patterns and texts with groups, any-tokens, separators and stars.
    std::mt19937 rng(777);
    const int pieces[] = {'a', 'b', 'c', 0xFA, 0xFD, 0xFF, 0xFB};
    auto make = [&](int n) {
        std::string s;
        for (int i = 0; i < n; i++) {
            int t = pieces[rng() % 7];
            // A group holds none, one or two letters, and in one case of eight its closing code is
            // left out. Malformed groups thus appear in patterns and texts alike.
            if (t == 0xFB) {
                s.push_back(static_cast<char>(0xFB));
                int k = rng() % 3;  // 0: empty group
                for (int j = 0; j < k; j++) s.push_back(static_cast<char>('a' + rng() % 3));
                if (rng() % 8) s.push_back(static_cast<char>(0xFC));
            } else {
                s.push_back(static_cast<char>(t));
            }
        }
        return s;
    };
    for (int round = 0; round < 400; round++) {
        std::string p = make(rng() % 20), t = make(rng() % 24);
        for (int noGlob : {0, 1}) {
            // The pattern is compiled with its glob codes in both rounds. noGlob changes just how
            // the text is read, so the reference positions and the option passed to leven_tokens
            // must both follow it.
            TeraWord w(p.c_str(), nullptr, 0);
            auto pos = word_ref::read_text(w, t, noGlob);
            for (int base : kLevenOptions) {
                for (int transpose : {0, O::TRANSPOSE}) {
                    const int options = base | transpose | (noGlob ? O::NO_GLOB : 0);
                    word_ref::Leven want = word_ref::leven(pos, w.token_length(), options);
                    ASSERT_EQ(w.leven_tokens(t.c_str(), nullptr, options), want.distance)
                        << "round " << round << " options " << options;
                    w.leven_tokens(t.c_str(), record_model, options);
                    ASSERT_EQ(lastMatch, want.match) << "round " << round << " options " << options;
                    // The model gets the number of text positions as the reference reads them, not
                    // the byte count as with plain texts: groups and special codes make the two
                    // differ.
                    ASSERT_EQ(lastEntry, static_cast<int>(pos.size()));
                }
            }
        }
    }
}

namespace {

// Pairs (a, b, distance) of the misspelling list, whose distances were computed
// with python3-levenshtein.
std::vector<std::tuple<std::string, std::string, int>> read_misspellings(const char* file) {
    // A file that cannot be opened gives an empty list, not an error, so the caller has to check
    // the size. Lines with fewer than three tab-separated fields are skipped.
    std::vector<std::tuple<std::string, std::string, int>> pairs;
    std::ifstream in(qv_data_path(std::string("misspellings/") + file));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string a, b, d;
        if (std::getline(fields, a, '\t') && std::getline(fields, b, '\t') && std::getline(fields, d))
            pairs.emplace_back(a, b, std::atoi(d.c_str()));
    }
    return pairs;
}

// Plain Levenshtein distance by the textbook table.
int plain_distance(const std::string& a, const std::string& b) {
    // One row is enough when the old value to the upper left is kept in diagonal. For "ab" and "b"
    // the row starts as 0 1, becomes 1 1 after a and 2 1 after b, so the distance is 1.
    std::vector<int> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); j++) row[j] = static_cast<int>(j);
    for (size_t i = 1; i <= a.size(); i++) {
        int diagonal = row[0];
        row[0] = static_cast<int>(i);
        for (size_t j = 1; j <= b.size(); j++) {
            // The old value has to be saved before it is overwritten, because it is the upper left
            // neighbour of the next column.
            int up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = up;
        }
    }
    return row[b.size()];
}

// Bytes 33 to 126 are one character each, so byte tokens and Python's characters give the same
// distance. The range also keeps tabs and line ends out of the words, which are later written as
// tab-separated lines, and 40 tokens stay within the short tables.
bool ascii_word(const std::string& w) {
    if (w.empty() || w.size() > 40) return false;
    for (unsigned char c : w)
        if (c < 33 || c > 126) return false;
    return true;
}

}  // namespace

TEST(TeraWordLeven, MisspellingPairsEqualRecordedDistances) {
    auto pairs = read_misspellings("codespell-single-insane.tsv");
    if (pairs.size() < 10000)
        GTEST_FAIL() << "misspelling list not found (scripts/bootstrap installs what the tests need)";
    int checked = 0;
    for (const auto& [wrong, right, distance] : pairs) {
        // Tokens are bytes here; the recorded distances count characters.
        if (!ascii_word(wrong) || !ascii_word(right)) continue;
        TeraWord w(wrong.c_str());
        ASSERT_EQ(w.leven(right.c_str(), nullptr, 0), distance) << wrong << " " << right;
        // The table distance is checked against the same record, so a failure shows whether the
        // recorded value or the masked comparison is off.
        ASSERT_EQ(plain_distance(wrong, right), distance) << wrong << " " << right;
        checked++;
    }
    // The size test above counts the pairs before filtering; this one makes sure that enough of
    // them were really compared.
    EXPECT_GE(checked, 10000);
}

TEST(TeraWordLeven, WordListPairsEqualPythonLevenshtein) {
    if (std::system("/usr/bin/python3 -c 'import Levenshtein' >/dev/null 2>&1") != 0)
        GTEST_FAIL()
            << "python3-levenshtein is not installed (scripts/bootstrap installs what the tests need)";
    std::ifstream dict("/usr/share/dict/words");
    std::vector<std::string> words;
    for (std::string line; std::getline(dict, line);)
        if (ascii_word(line)) words.push_back(line);
    if (words.size() < 1000) GTEST_FAIL() << "no word list (scripts/bootstrap installs what the tests need)";

    // Random pairs, and pairs of neighbours in the sorted list (which share
    // prefixes), plus the misspellings of the benchmark set.
    std::mt19937 rng(4242);
    std::vector<std::pair<std::string, std::string>> pairs;
    for (int i = 0; i < 6000; i++)
        pairs.emplace_back(words[rng() % words.size()], words[rng() % words.size()]);
    for (int i = 0; i < 4000; i++) {
        // The last index is left out of the draw so that words[k + 1] exists.
        size_t k = rng() % (words.size() - 1);
        pairs.emplace_back(words[k], words[k + 1]);
    }
    for (const auto& [a, b, d] : read_misspellings("codespell-2000.tsv")) pairs.emplace_back(a, b);

    // mkdtemp writes the generated name over the X characters, so this must be a writable array
    // and not a pointer to a literal.
    char dir[] = "/tmp/tera_word_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string input = std::string(dir) + "/pairs.txt";
    {
        // The inner block closes the stream, which flushes the pairs to disk before Python opens
        // the file.
        std::ofstream out(input);
        for (const auto& [a, b] : pairs) out << a << '\t' << b << '\n';
    }
    // The single quotes carry the script through the shell unchanged, and the input path after
    // them becomes sys.argv[1]. One distance is printed per line in input order, which is the only
    // link between a result and its pair.
    std::string command =
        "/usr/bin/python3 -c 'import sys, Levenshtein\n"
        "for line in open(sys.argv[1]):\n"
        "    a, b = line.rstrip(\"\\n\").split(\"\\t\")\n"
        "    print(Levenshtein.distance(a, b))' " +
        input;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    size_t index = 0;
    int distance;
    // Reading stops at the first output that is not a number, so a script that dies midway ends
    // the loop quietly. The comparison of index with the number of pairs after the loop turns that
    // into a failure.
    while (fscanf(pipe, "%d", &distance) == 1 && index < pairs.size()) {
        const auto& [a, b] = pairs[index++];
        TeraWord w(a.c_str());
        ASSERT_EQ(w.leven(b.c_str(), nullptr, 0), distance) << a << " " << b;
    }
    pclose(pipe);
    // rmdir removes empty directories only, so the file has to go first.
    std::remove(input.c_str());
    rmdir(dir);
    EXPECT_EQ(index, pairs.size());
    EXPECT_GE(index, 10000u);
}

TEST(TeraWordLeven, ThroughAMap) {
    const TeraMap* identity = TeraMap::get_identity();
    TeraWord w("meier", identity);
    EXPECT_EQ(w.token_length(), 5);
    EXPECT_EQ(w.get_map(), identity);
    EXPECT_EQ(w.leven("maier", nullptr, 0), 1);
    // A text longer than the stack buffer is mapped into the scratch arena.
    std::string longText(300, 'x');
    longText += "meier";
    // With a free text start the 300 leading x cost nothing; without it each is one insertion,
    // giving 300 although all five tokens of the pattern match.
    EXPECT_EQ(w.leven(longText.c_str(), nullptr, O::DELETE_PREFIX), 0);
    EXPECT_EQ(w.leven(longText.c_str(), nullptr, 0), 300);
    EXPECT_EQ(w.lcs(longText.c_str(), nullptr, 0), 5);

    // Through the identity map tokens are bytes: the mapped comparison equals
    // the comparison of the bytes as tokens, whichever way the text is mapped
    // (table, scanner from a special byte on, scratch arena past the stack
    // buffer).
    TeraWord any("mei\xFAr", identity);
    // 0xFA keeps its meaning as the any-token after the identity map, so X is accepted at no cost.
    EXPECT_EQ(any.leven("meiXr", nullptr, 0), 0);
    // The sizes lie on both sides of 255 and 256, where the way of mapping changes. A special
    // position at or beyond the size is ignored, so those rounds repeat the plain text.
    for (int size : {0, 10, 254, 255, 256, 300}) {
        for (int special : {-1, 0, 5, 250, 254, 255, 280}) {
            std::string t;
            for (int i = 0; i < size; i++) t.push_back("emirx"[i % 5]);
            if (special >= 0 && special < size) t[special] = '\xFA';
            for (int options : {0, O::DELETE_PREFIX | O::DELETE_SUFFIX, O::NO_GLOB}) {
                ASSERT_EQ(w.leven(t.c_str(), nullptr, options), w.leven_tokens(t.c_str(), nullptr, options))
                    << size << " " << special << " " << options;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// LCS, count, BIPOS, BISEQ, bigrams

TEST(TeraWordScores, SmallCases) {
    TeraWord w("abcd");
    EXPECT_EQ(w.lcs("axbxcxd", nullptr, 0), 4);
    EXPECT_EQ(w.lcs("dcba", nullptr, 0), 1);
    EXPECT_EQ(w.lcs("", nullptr, 0), 0);
    EXPECT_EQ(w.count("abdc", nullptr, 0), 2);
    EXPECT_EQ(w.count("abdc", nullptr, O::TRANSPOSE), 3);  // the swapped pair counts its second position
    EXPECT_EQ(w.count("", nullptr, 0), 0);
    // Every token of "badc" is one position away from its place in "abcd" and still counts, where
    // a comparison by equal positions would find none.
    EXPECT_EQ(w.bipos("badc", nullptr, 0), 4);
    // A score of 0 comes back as 0 and not as the model's 200; the biseq call at the end of this
    // test shows the same.
    EXPECT_EQ(w.bipos("xxxx", record_model, 0), 0);
    EXPECT_EQ(w.bigrams("", nullptr, 0), 0);
    EXPECT_EQ(w.bigrams("abcd", nullptr, 0), 5);  // start, ab, bc, cd, end
    // The two free ends take away the start and end bigrams, leaving ab, bc and cd.
    EXPECT_EQ(w.bigrams("abcd", nullptr, O::DELETE_PREFIX | O::DELETE_SUFFIX), 3);
    modelCalls = 0;
    EXPECT_EQ(w.bigrams("abcd", record_model, 0), 200);
    EXPECT_EQ(lastQuery, 5);
    EXPECT_EQ(lastMatch, 5);
    EXPECT_EQ(lastEntry, 5);
    EXPECT_EQ(w.biseq("abcd", record_model, 0), 200);
    EXPECT_EQ(lastQuery, 8);
    EXPECT_EQ(lastMatch, 8);  // 4 tokens, 4 bigrams (the first token stands for one)
    EXPECT_EQ(lastEntry, 8);
    EXPECT_EQ(w.biseq("wxyz", record_model, 0), 0);
}

TEST(TeraWordScores, CountAndBiposReadSixtyFourPositions) {
    std::string p = std::string(60, 'a') + "bcd";
    TeraWord w(p.c_str());
    std::string t = std::string(60, 'a') + "bcd" + "d";  // the 64th position matches nothing
    EXPECT_EQ(w.count(t.c_str(), nullptr, 0), 63);
    // The text has 67 tokens, but the model is told 64: reading stops there, and the three tokens
    // beyond it count neither as matches nor as length.
    w.count((t + "xyz").c_str(), record_model, 0);
    EXPECT_EQ(lastEntry, 64);
    EXPECT_EQ(lastMatch, 63);
    // The second d is just one position from the pattern's only d, yet the match stays at 63, the
    // pattern's length. The ten a after it lie beyond the 64 positions read.
    w.bipos((t + std::string(10, 'a')).c_str(), record_model, 0);
    EXPECT_EQ(lastEntry, 64);
    EXPECT_EQ(lastMatch, 63);
    // Text wildcards never match beyond the pattern.
    TeraWord shortWord("ab");
    EXPECT_EQ(shortWord.count_tokens(tok({0xFA, 0xFA, 0xFA, 0xFA}).c_str(), nullptr, 0), 2);
    EXPECT_EQ(shortWord.lcs_tokens(tok({0xFA, 0xFA, 0xFA, 0xFA}).c_str(), nullptr, 0), 2);
}

TEST(TeraWordScores, RandomInputsEqualTheirDefinitions) {
    std::mt19937 rng(99);
    // Letters fill five of the nine places, so matches stay frequent among the special codes. Here
    // groups are never empty and always closed, since malformed ones are covered by the
    // Levenshtein test.
    const int pieces[] = {'a', 'b', 'c', 'a', 'b', 0xFA, 0xFD, 0xFF, 0xFB};
    auto make = [&](int n, bool glob) {
        std::string s;
        for (int i = 0; i < n; i++) {
            int t = glob ? pieces[rng() % 9] : 'a' + static_cast<int>(rng() % 3);
            if (t == 0xFB) {
                s.push_back(static_cast<char>(0xFB));
                for (int j = 0, k = 1 + rng() % 2; j < k; j++)
                    s.push_back(static_cast<char>('a' + rng() % 3));
                s.push_back(static_cast<char>(0xFC));
            } else {
                s.push_back(static_cast<char>(t));
            }
        }
        return s;
    };
    for (int round = 0; round < 1500; round++) {
        const bool glob = round % 3 == 0;
        std::string p = make(random_length(rng, 63), glob);
        std::string t = make(random_length(rng, 80), glob);
        TeraWord w(p.c_str());
        // Patterns compiled into the long tables are left out, so these comparisons cover the
        // short masks only.
        if (w.is_long()) continue;
        const int m = w.token_length();
        auto pos = word_ref::read_text(w, t, false);
        const int n = static_cast<int>(pos.size());
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_EQ(w.lcs_tokens(t.c_str(), nullptr, 0), word_ref::lcs(pos, m));
        for (int tr : {0, O::TRANSPOSE})
            ASSERT_EQ(w.count_tokens(t.c_str(), nullptr, tr), word_ref::count(pos, m, tr));
        ASSERT_EQ(w.bipos_tokens(t.c_str(), nullptr, 0), word_ref::bipos(pos, m));
        ASSERT_EQ(w.biseq_tokens(t.c_str(), nullptr, 0), word_ref::biseq(pos, m));
        const int bigramOptions[] = {0, O::DELETE_PREFIX, O::DELETE_SUFFIX,
                                     O::DELETE_PREFIX | O::DELETE_SUFFIX};
        for (int o : bigramOptions)
            for (int tr : {0, O::TRANSPOSE})
                ASSERT_EQ(w.bigrams_tokens(t.c_str(), nullptr, o | tr), word_ref::bigrams(pos, m, o | tr))
                    << "options " << (o | tr);
        // Stars take no position, so the reference is given the pattern text as well as the
        // positions and the length.
        ASSERT_EQ(w.wildcard_tokens(t.c_str(), 0), word_ref::wildcard(p, pos, m));
        // Model arguments.
        w.count_tokens(t.c_str(), record_model, 0);
        // count reports at most 64 text positions to its model, whereas lcs below reports the full
        // length.
        ASSERT_EQ(lastEntry, std::min(n, 64));
        w.lcs_tokens(t.c_str(), record_model, 0);
        ASSERT_EQ(lastEntry, n);
        ASSERT_EQ(lastQuery, m);
    }
}

// ---------------------------------------------------------------------------
// Wildcard

TEST(TeraWordWildcard, GlobPatterns) {
    const std::string star = tok({'a', 0xFF, 'c'});
    TeraWord w(star.c_str());
    EXPECT_EQ(w.token_length(), 2);
    // The star stands for nothing, one token or several. "abcd" fails further down because the
    // match has to reach the end of the text and no star follows the c.
    for (const char* text : {"ac", "abc", "abbbc"}) EXPECT_EQ(w.wildcard(text, 1), 1) << text;
    EXPECT_EQ(w.wildcard("ab", 1), 0);
    EXPECT_EQ(w.wildcard("abcd", 1), 0);
    EXPECT_EQ(w.wildcard(nullptr, 1), -1);

    TeraWord any(tok({'a', 0xFA, 'c'}).c_str());
    EXPECT_EQ(any.wildcard("abc", 1), 1);
    // The any-token needs exactly one token in its place, so unlike the star it does not accept an
    // empty gap.
    EXPECT_EQ(any.wildcard("ac", 1), 0);

    TeraWord group(tok({0xFB, 'x', 'y', 0xFC, 0xFF}).c_str());
    EXPECT_EQ(group.wildcard("y", 1), 1);
    EXPECT_EQ(group.wildcard("xzzz", 1), 1);
    // The group must match the first token. The star at the end frees the tail of the text, not
    // its start, so an x in second place does not help.
    EXPECT_EQ(group.wildcard("zx", 1), 0);

    TeraWord onlyStar(tok({0xFF}).c_str());
    EXPECT_EQ(onlyStar.wildcard("", 1), 1);
    EXPECT_EQ(onlyStar.wildcard("anything", 1), 1);
}
