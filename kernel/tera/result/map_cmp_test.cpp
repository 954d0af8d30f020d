/*
 * Checks the plain string comparisons of TeraMap against independent distances, against directly
 * compiled TeraWord objects and against fixed ratings. Most cases use the identity map and pass
 * model -1 when they want a plain distance; one case compiles its own map to get bracket
 * alternatives. The role-swap test rebuilds by hand the choice that cmp makes and compares the two
 * results. The multi-word tests mostly compare ratings with each other, so they pin down the
 * direction of an effect more than its size.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ace/core/test_support.h"
#include "tera/compare/eval.h"
#include "tera/compare/levenshtein_test_support.h"
#include "tera/compare/word.h"
#include "tera/text/map.h"
#include "tera/text/map_config.h"

namespace {

using tera_test::reference_distances;
using tera_test::word_pairs;

using O = WordOption;

TEST(TeraMapCmp, IdentityMapEqualsReferenceLevenshtein) {
    const auto pairs = word_pairs(10000);
    // Stops here when the word data is absent, since a short list would make the comparison
    // meaningless.
    ASSERT_EQ(pairs.size(), 10000u) << "needs data/misspellings/codespell-2000.tsv and wamerican "
                                       "(/usr/share/dict/american-english)";
    const std::vector<int> expected = reference_distances(pairs);
    ASSERT_EQ(expected.size(), pairs.size());
    int wrong = 0;
    for (size_t i = 0; i < pairs.size(); i++) {
        const int got = TeraMap::cmp(pairs[i].first.c_str(), pairs[i].second.c_str(), nullptr, -1, 0);
        // The count rises for each mismatch, but only the first five are printed.
        if (got != expected[i] && wrong++ < 5)
            ADD_FAILURE() << pairs[i].first << " / " << pairs[i].second << ": " << got
                          << " != " << expected[i];
    }
    EXPECT_EQ(wrong, 0);
}

TEST(TeraMapCmp, EmptyStringsNullsAndAlternatives) {
    const TeraMap* id = TeraMap::get_identity();
    // Without a model the distance to an empty string is the other's length.
    EXPECT_EQ(TeraMap::cmp("", "abc", id, -1, 0), 3);
    EXPECT_EQ(TeraMap::cmp("abcd", "", id, -1, 0), 4);
    // Two empty strings are identical, so the distance is 0.
    EXPECT_EQ(TeraMap::cmp("", "", id, -1, 0), 0);
    // The same 0 means something else here: with a model it is the lowest rating, not identity.
    EXPECT_EQ(TeraMap::cmp("", "abc", id, TeraEval::MAXIMUM, 0), 0);
    EXPECT_EQ(TeraMap::cmp(nullptr, "abc", id, -1, 0), -1);
    EXPECT_EQ(TeraMap::cmp("abc", "abc", id, TeraEval::MAXIMUM, 0), 255);

    TeraMapConfig config(nullptr);
    config.set_tokens("a-z");
    config.map_globs("!*?[]");
    TeraMap* map = config.compile();
    ASSERT_NE(map, nullptr);
    // Both sides hold alternatives, and only one can be the pattern.
    EXPECT_EQ(TeraMap::cmp("m[ae]ier", "m[ae]yer", map, -1, 0), -1);
    // One side with alternatives: it becomes the pattern, whichever side.
    EXPECT_EQ(TeraMap::cmp("maier", "m[ae]ier", map, -1, 0), 0);
    EXPECT_EQ(TeraMap::cmp("m[ae]ier", "meier", map, -1, 0), 0);
    // Refused option pairs.
    EXPECT_EQ(TeraMap::cmp("abc", "abd", map, -1, O::INSERT_PREFIX | O::DELETE_SUFFIX), -1);
    delete map;
}

TEST(TeraMapCmp, LongQueryAgainstShortTextSwapsRolesAndModel) {
    const TeraMap* id = TeraMap::get_identity();
    // 15 + 10 + 15 characters, above the limit of 32 at which cmp starts to swap.
    const std::string query = "xyzxyzxyzxyzxyzabcdefghijxyzxyzxyzxyzxyz";  // 40 tokens
    const std::string text = "abcdefghij";                                 // 10 tokens
    ASSERT_EQ(query.size(), 40u);
    const int free = O::DELETE_PREFIX | O::DELETE_SUFFIX;
    // Compiled from the text, which lies whole inside the query.
    EXPECT_EQ(TeraMap::cmp(query.c_str(), text.c_str(), id, -1, free), 0);
    TeraWord fromQuery(query.c_str(), id, 0);
    // Without the swap the 30 query tokens around the match each cost one edit, so 0 above can
    // only come from swapped roles.
    EXPECT_EQ(fromQuery.leven(text.c_str(), nullptr, free), 30);
    // The model is swapped with the roles.
    const int swapped = TeraEval::swap_model(TeraEval::QUERY);
    // If the model were its own swap, the checks below could not tell whether cmp had exchanged
    // it.
    ASSERT_NE(swapped, TeraEval::QUERY);
    TeraWord fromText(text.c_str(), id, 0);
    const int expected = fromText.leven(query.c_str(), TeraEval::get_model_func(swapped), free);
    // Shows that the two models rate this pair differently, which gives the equality after it its
    // meaning.
    EXPECT_NE(expected, fromText.leven(query.c_str(), TeraEval::get_model_func(TeraEval::QUERY), free));
    EXPECT_EQ(TeraMap::cmp(query.c_str(), text.c_str(), id, TeraEval::QUERY, free), expected);
    // 32 tokens or fewer stay as they are.
    const std::string shorter = query.substr(0, 30);
    TeraWord fromShorter(shorter.c_str(), id, 0);
    EXPECT_EQ(TeraMap::cmp(shorter.c_str(), text.c_str(), id, -1, free),
              fromShorter.leven(text.c_str(), nullptr, free));
}

TEST(TeraMapMcmp, NegativePartsLowerAndStarPartsMatchInsideWords) {
    const TeraMap* id = TeraMap::get_identity();
    const int plain = TeraMap::mcmp("main", "main street", id, TeraEval::QUERY, 0);
    const int negative = TeraMap::mcmp("main -street", "main street", id, TeraEval::QUERY, 0);
    EXPECT_GT(plain, 0);
    EXPECT_LT(negative, plain);
    // A plus sign is stripped and changes nothing.
    EXPECT_EQ(TeraMap::mcmp("+main", "main street", id, TeraEval::QUERY, 0), plain);

    const int inside = TeraMap::mcmp("*reet", "main street", id, TeraEval::QUERY, 0);
    // Without the star the word keeps its leading blank and must match at a word start.
    const int start = TeraMap::mcmp("reet", "main street", id, TeraEval::QUERY, 0);
    EXPECT_EQ(inside, 255);
    EXPECT_LT(start, inside);
    EXPECT_EQ(TeraMap::mcmp("main street", "main street", id, TeraEval::QUERY, 0), 255);
    EXPECT_EQ(TeraMap::mcmp("", "main street", id, TeraEval::QUERY, 0), 0);
    // A rating needs a model, so unlike cmp there is no fallback to a distance.
    EXPECT_EQ(TeraMap::mcmp("main", "main street", id, -1, 0), -1);
    // Insert bits make mcmp skip each word, so nothing is covered.
    EXPECT_EQ(TeraMap::mcmp("main", "main street", id, TeraEval::QUERY, O::INSERT_PREFIX), 0);
}

TEST(TeraWordSpeed, MeasureSpeedIsPositive) {
    EXPECT_GT(TeraWord::measure_speed(), 0);
}

}  // namespace
