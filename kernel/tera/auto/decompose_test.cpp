/*
 * Checks the decomposition first with hand-made recalls over the identity map, then with real
 * automata. The hand-made recalls offer known affixes or chosen strings, so that the length
 * bounds, the window, the key handling and the joined text can each be predicted. The automaton
 * tests compare whole sets of splits with a brute-force search over a word list, and check that
 * unresolved candidates carry the same texts as resolved ones.
 */
#include "tera/auto/decompose.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "tera/compare/eval.h"
#include "tera/compare/word.h"
#include "tera/result/result.h"
#include "tera/text/map.h"

namespace {

// A recall that gives every prefix (left) or suffix (right) of the query of
// 1 to its full length, at quality 255.
TeraDecompose::Recall affix_recall(const std::string& query) {
    // The query is captured by value, so the recall doesn't depend on the caller's string. Each
    // side offers one string per length, which lets a pair of lengths identify a pair of strings.
    return [query](TeraResult* r, TeraDecompose::Direction d, int model) {
        EXPECT_EQ(model, TeraEval::ENTRY);
        EXPECT_EQ(std::string(r->query_text), query);
        for (size_t n = 1; n <= query.size(); ++n) {
            std::string s = d == TeraDecompose::LEFT ? query.substr(0, n) : query.substr(query.size() - n);
            r->eval_add(s.c_str(), unsigned(n), nullptr);
        }
        return 0;
    };
}

using Pairs = std::set<std::pair<int, int>>;

// Records the two lengths of each accepted pair and adds nothing to the result, so earlier pairs
// can't influence which later ones are accepted. The set must outlive the returned function.
TeraDecompose::Combine record_pairs(Pairs* pairs) {
    return [pairs](const TeraCand* l, const TeraCand* r, int q, TeraResult*) {
        pairs->emplace(int(strlen(l->string)), int(strlen(r->string)));
        return 1;
    };
}

TEST(TeraDecomposeTest, LengthsStayInsideTheirBoundsAndTheWindow) {
    const std::string query = "hauptstrasse";  // 12 bytes
    const TeraMap* map = TeraMap::get_identity();
    TeraResult result(query.c_str(), 200, 1000, 255, nullptr);
    Pairs pairs;
    ASSERT_EQ(TeraDecompose::decompose(&result, 3, 4, TeraEval::MAXIMUM, map, affix_recall(query),
                                       record_pairs(&pairs)),
              &result);
    // What the comparison accepts among the lengths allowed: left 3..11, right
    // 4..11, total 10..15 (MAXIMUM reaches 200 for entries of 10 to 15 bytes).
    TeraWord word(query.c_str(), map);
    TeraModelFunc fn = TeraEval::get_model_func(TeraEval::MAXIMUM);
    Pairs expected;
    int outside = 0;
    for (int l = 1; l <= 12; ++l)
        for (int r = 1; r <= 12; ++r) {
            // Prefix and suffix overlap or leave a gap unless l + r is 12: 5 and 8 give
            // "haupttstrasse" with a doubled t, 5 and 6 give "haupttrasse" with the s lost.
            std::string s = query.substr(0, l) + query.substr(12 - r);
            // The same comparison and limit as in decompose, but over every pair of lengths, so
            // the bounds in the next condition are all that separates the two groups.
            if (word.leven(s.c_str(), fn, 0) < 200) continue;
            if (l >= 3 && l <= 11 && r >= 4 && r <= 11 && l + r >= 10 && l + r <= 15)
                expected.emplace(l, r);
            else
                ++outside;
        }
    EXPECT_EQ(pairs, expected);
    EXPECT_GT(outside, 0);  // full-length and too-short sides were good enough, yet left out
    EXPECT_TRUE(pairs.count({3, 9}));
    // The left side is the whole query here, for which decompose has no bucket.
    EXPECT_FALSE(pairs.count({12, 1}));
}

// At 255 only a concatenation equal to the query passes, so both lengths must add up to 12. That
// leaves eleven pairs, from (1, 11) to (11, 1).
TEST(TeraDecomposeTest, MaximumAt255CombinesOnlyExactConcatenations) {
    const std::string query = "hauptstrasse";
    TeraResult result(query.c_str(), 255, 1000, 255, nullptr);
    Pairs pairs;
    TeraDecompose::decompose(&result, 1, 1, TeraEval::MAXIMUM, TeraMap::get_identity(), affix_recall(query),
                             record_pairs(&pairs));
    Pairs expected;
    for (int l = 1; l < 12; ++l) expected.emplace(l, 12 - l);
    EXPECT_EQ(pairs, expected);
}

TEST(TeraDecomposeTest, JoinWithSeparatorAndQueries) {
    auto recall = [](TeraResult* r, TeraDecompose::Direction d, int) {
        r->eval_add(d == TeraDecompose::LEFT ? "Haupt" : "strasse", 4, nullptr);
        // The full-length left text is dropped for its 12 bytes. The empty right text has the key
        // "-BLANK-", whose seven bytes would fit beside "Haupt" by length, so it is up to the
        // comparison to turn it down.
        r->eval_add(d == TeraDecompose::LEFT ? "Hauptstrasse" : "", 5, nullptr);  // full length, empty
        return 0;
    };
    TeraResult result("Hauptstrasse", 255, 10, 255, nullptr);
    TeraDecompose::decompose(&result, 3, 3, TeraEval::MAXIMUM, TeraMap::get_identity(), recall,
                             TeraDecompose::join_with('-'));
    ASSERT_EQ(result.num_cands(), 1);
    // The stored text has 13 bytes with the separator, yet the quality is 255, since
    // "Hauptstrasse" was what got rated.
    EXPECT_STREQ(result.best_group()->head->string, "Haupt-strasse");
    EXPECT_EQ(result.best_group()->head->first_info(), 0u);
    EXPECT_EQ(result.best_quality(), 255);

    // An empty query leaves the result alone; a broken token string gives null.
    TeraResult empty("", 0, 10, 255, nullptr);
    EXPECT_EQ(TeraDecompose::decompose(&empty, 1, 1, TeraEval::MAXIMUM, TeraMap::get_identity(), recall,
                                       TeraDecompose::join_with('-')),
              &empty);
    EXPECT_EQ(empty.num_cands(), 0);
    // 0xFB starts a class in a token string and nothing follows it, so the token length is
    // negative and decompose stops before any recall.
    TeraResult broken("ab\xFB", 0, 10, 255, nullptr);
    EXPECT_EQ(TeraDecompose::decompose(&broken, 1, 1, TeraEval::MAXIMUM, TeraMap::get_identity(), recall,
                                       TeraDecompose::join_with('-')),
              nullptr);
}

// A side's candidates are bucketed and compared by their key (the part
// before a "|"): a string whose key part is empty reads as the blank text,
// which can be longer than the string ("|" is one byte, its key seven).
TEST(TeraDecomposeTest, SidesAreComparedByTheirKeys) {
    // Only "haupt" and "strasse" (5 + 7 bytes) spell the query. The blank key of "|" has seven
    // bytes, so "-BLANK-" with "rasse" and "haupt" with "-BLANK-" also total 12 and pass the
    // length window; their bytes rule them out. "haupt" with "rasse" totals only 10.
    auto recall = [](TeraResult* r, TeraDecompose::Direction d, int) {
        if (d == TeraDecompose::LEFT) {
            r->eval_add("|", 1, nullptr);
            r->eval_add("haupt|1", 2, nullptr);
        } else {
            r->eval_add("strasse|2", 3, nullptr);
            r->eval_add("rasse", 4, nullptr);
            r->eval_add("|", 5, nullptr);
        }
        return 0;
    };
    TeraResult result("hauptstrasse", 255, 10, 255, nullptr);
    ASSERT_EQ(TeraDecompose::decompose(&result, 1, 1, TeraEval::MAXIMUM, TeraMap::get_identity(), recall,
                                       TeraDecompose::join_with('-')),
              &result);
    ASSERT_EQ(result.num_cands(), 1);
    // The parts after "|" count for nothing in the rating but come back in the joined text, which
    // is made from the whole strings.
    EXPECT_STREQ(result.best_group()->head->string, "haupt|1-strasse|2");
}

}  // namespace

#include <algorithm>
#include <fstream>
#include <unordered_set>

#include "tera/auto/auto.h"
#include "tera/auto/auto_test_support.h"

namespace {

// Compares the automaton's splits of 200 compounds with those found by cutting each word at every
// place and looking up both halves. It then checks mixed-case entries and an unknown model name.
TEST(TeraDecomposeTest, AutomatonSplitsMatchABruteForce) {
    const char* list = "/usr/share/dict/american-english";
    std::ifstream in(list);
    ASSERT_TRUE(in.good()) << "word list " << list << " missing (Debian package wamerican)";
    std::vector<std::string> words;
    for (std::string w; std::getline(in, w);) {
        // Keeps words of a to z only, which drops capitals, apostrophes and accented letters, so
        // one letter is one byte in the cuts below.
        bool plain =
            !w.empty() && std::all_of(w.begin(), w.end(), [](char c) { return c >= 'a' && c <= 'z'; });
        if (plain) words.push_back(w);
    }
    ASSERT_GT(words.size(), 50000u);
    std::unordered_set<std::string> known(words.begin(), words.end());
    auto splits_of = [&](const std::string& w) {
        std::set<std::string> out;
        // Both halves keep at least three letters, matching the minimums passed to auto_decompose;
        // a seven-letter word is cut after 3 and after 4.
        for (size_t l = 3; l + 3 <= w.size(); ++l)
            if (known.count(w.substr(0, l)) && known.count(w.substr(l)))
                out.insert(w.substr(0, l) + "-" + w.substr(l));
        return out;
    };
    std::vector<std::string> compounds;
    // The step of 37 spreads the sample over the list instead of taking neighbouring words; the
    // search ends at 200 compounds.
    for (size_t i = 0; i < words.size() && compounds.size() < 200; i += 37)
        if (!splits_of(words[i]).empty()) compounds.push_back(words[i]);
    ASSERT_EQ(compounds.size(), 200u);

    std::unique_ptr<TeraAuto> dict = auto_build(words, nullptr, TeraAuto::BIDIRECT);
    for (const std::string& w : compounds) {
        // With no edits allowed and a minimum of 255, only exact splits can come back, which is
        // what the brute force lists.
        std::unique_ptr<TeraResult> r(
            auto_decompose(dict.get(), w.c_str(), 255, 1000, 255, "MAXIMUM", 3, 3, '-', 0, 0, false));
        ASSERT_NE(r, nullptr);
        // Comparing sets catches missing splits as well as surplus ones.
        EXPECT_EQ(auto_texts(*r), splits_of(w)) << w;
    }
    std::unique_ptr<TeraAuto> haupt =
        auto_build({"Haupt", "strasse", "Hauptstrasse"}, nullptr, TeraAuto::BIDIRECT);
    std::unique_ptr<TeraResult> r(
        auto_decompose(haupt.get(), "Hauptstrasse", 255, 10, 255, "MAXIMUM", 3, 3, '-', 0, 0, false));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(auto_texts(*r), (std::set<std::string>{"Haupt-strasse"}));
    // An unknown model is turned down before a result is allocated, so there is nothing to delete.
    EXPECT_EQ(auto_decompose(haupt.get(), "Hauptstrasse", 255, 10, 255, "NOSUCH", 3, 3, '-', 0, 0, false),
              nullptr);
}

// Unresolved candidates keep the entry texts the walk found (only their ids
// stay entry numbers), so the pairs read the same with DONT_RESOLVE.
TEST(TeraDecomposeTest, UnresolvedSidesKeepTheirEntryTexts) {
    std::unique_ptr<TeraAuto> dict = auto_build({"house", "keeper"}, nullptr, TeraAuto::BIDIRECT);
    for (bool dont_resolve : {false, true}) {
        // auto_decompose adds this option to its recalls in either round, so what differs in
        // effect is the last argument, which decides whether the sides are resolved before they
        // are paired.
        const int options = dont_resolve ? TeraAutoRecall::DONT_RESOLVE : 0;
        std::unique_ptr<TeraResult> r(auto_decompose(dict.get(), "housekeeper", 0, 10, 255, "MAXIMUM", 3, 3,
                                                     ';', options, 1, dont_resolve));
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(auto_texts(*r), (std::set<std::string>{"house;keeper"})) << dont_resolve;
    }
    // Runs the left recall alone to look at the candidates before any resolving.
    TeraResult side("housekeeper", 0, 10, 255, nullptr);
    ASSERT_EQ(dict->recall(&side, TeraEval::EXTEND, TeraEval::ENTRY, TeraAutoRecall::DONT_RESOLVE, 1, 0,
                           nullptr, 50),
              0);
    ASSERT_NE(side.groups, nullptr);
    for (const TeraCandGroup* g = side.groups; g; g = g->next)
        for (const TeraCand* c = g->head; c; c = c->next) {
            ASSERT_TRUE(c->is_unresolved());
            ASSERT_NE(c->string, nullptr);
            AceAttach arena;
            // In an unresolved candidate count holds the entry number; looking that entry up must
            // give the text the walk has already stored.
            EXPECT_STREQ(dict->get_entry(c->count, &arena), c->string);
        }
}

}  // namespace
