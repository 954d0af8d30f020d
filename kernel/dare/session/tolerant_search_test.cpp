// Record matching that survives one badly misspelt field: a session of two
// combinations tried in order, the and form of every field at the default
// minimum quality (190) first and, when that gives no suggestion, the plus
// form of the logic (at plus weight 0 the weighted average of the fields'
// values) from quality 150, over a few thousand generated person records.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ace/core/test_support.h"
#include "dare/result/dare_logic.h"
#include "dare/result/dast_result.h"
#include "dare/session/dare_multi_query.h"
#include "dare/session/dare_session.h"
#include "dare/session/dare_session_test_support.h"

// Test files are compiled in batches: this file's names stay in its own namespace.
namespace tolerant_search_test {

namespace {

using namespace dare_session_test;

// Random letters (digits for a postcode) of the length of value.
std::string noise(const std::string& value, std::mt19937_64& rng, bool digits) {
    std::string s;
    for (size_t i = 0; i < value.size(); ++i) s += digits ? char('0' + rng() % 10) : char('a' + rng() % 26);
    return s;
}

// One substitution.
std::string typo(std::string s, std::mt19937_64& rng, bool digits) {
    s[rng() % s.size()] = digits ? char('0' + rng() % 10) : char('a' + rng() % 26);
    return s;
}

class TolerantSearch : public PersonSessionFixture {
  protected:
    void SetUp() override {
        PersonSessionFixture::SetUp();
        std::mt19937_64 rng(51);
        for (int r = 0; r < 3000; ++r) {
            char postcode[8];
            std::snprintf(postcode, sizeof postcode, "%05u", unsigned(rng() % 100000));
            rows.push_back({syllable_word(rng, 2 + int(rng() % 2)), syllable_word(rng, 3),
                            syllable_word(rng, 3) + " Road " + std::to_string(1 + rng() % 300), postcode});
        }
        start_person_session();
    }

    // The combinations in order: the first that gives a suggestion answers.
    DastResult* search(const std::vector<std::string>& texts, bool tolerant) {
        DastResult* r = search_with(texts, "all");
        if (!tolerant || (r && r->get_num_suggs() > 0)) return r;
        delete r;
        return search_with(texts, "tolerant");
    }
};

// Every field with a typo and one replaced by noise or by the value of
// another record: the record comes among the first five, nearly always
// first. With the wrong value the first combination alone misses most of
// them: one field far off pulls the record below 190.
TEST_F(TolerantSearch, OneFieldOfNoiseStillFindsTheRecordAmongTheFirstFive) {
    std::mt19937_64 rng(7);
    int tolerantFound = 0, tolerantFirst = 0, strictFoundWrong = 0;
    const int numQueries = 80;
    for (int q = 0; q < numQueries; ++q) {
        const uint32_t record = uint32_t(rng() % rows.size());
        std::vector<std::string> texts = rows[record];
        const size_t bad = size_t(q % 4);
        const bool wrongValue = q % 8 >= 4;
        for (size_t f = 0; f < texts.size(); ++f) texts[f] = typo(texts[f], rng, f == 3);
        texts[bad] = wrongValue ? rows[(record + 1 + rng() % (rows.size() - 1)) % rows.size()][bad]
                                : noise(texts[bad], rng, bad == 3);
        SCOPED_TRACE(texts[0] + " | " + texts[1] + " | " + texts[2] + " | " + texts[3]);
        if (wrongValue) {
            DastResult* strict = search(texts, false);
            ASSERT_NE(strict, nullptr);
            strictFoundWrong += rank_in_first_five(strict, record + 1) >= 0;
            delete strict;
        }
        DastResult* tolerant = search(texts, true);
        ASSERT_NE(tolerant, nullptr);
        const int rank = rank_in_first_five(tolerant, record + 1);
        EXPECT_GE(rank, 0);
        tolerantFound += rank >= 0;
        tolerantFirst += rank == 0;
        delete tolerant;
    }
    EXPECT_EQ(tolerantFound, numQueries);
    EXPECT_GE(tolerantFirst, numQueries * 9 / 10);
    EXPECT_LT(strictFoundWrong, numQueries / 4);  // fewer than half of the wrong values
}

TEST_F(TolerantSearch, AQueryMatchingNoRecordGivesAnEmptyResult) {
    std::mt19937_64 rng(8);
    for (int q = 0; q < 20; ++q) {
        const std::vector<std::string>& source = rows[rng() % rows.size()];
        std::vector<std::string> texts;
        for (size_t f = 0; f < source.size(); ++f) texts.push_back(noise(source[f], rng, f == 3));
        if (q % 2) texts[0].clear();  // fewer fields give no more room
        SCOPED_TRACE(texts[0] + " | " + texts[1] + " | " + texts[2] + " | " + texts[3]);
        DastResult* r = search(texts, true);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->get_num_suggs(), 0);
        delete r;
    }
}

}  // namespace

}  // namespace tolerant_search_test
