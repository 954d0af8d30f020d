// The fields' ceilings in a session over generated person records: the best
// quality a field's recall left out, found by a second recall from a lower
// minimum, against every value of the field rated by the field's query;
// and the suggestions of searches whose walk drops records by the ceilings,
// against the walk without them and the evaluation without its shortcuts.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "ace/core/test_support.h"
#include "ace/core/tracer.h"
#include "dare/result/dare_field.h"
#include "dare/result/dare_logic.h"
#include "dare/result/dast_result.h"
#include "dare/session/dare_multi_query.h"
#include "dare/session/dare_session.h"
#include "dare/session/dare_session_query.h"
#include "dare/session/dare_session_test_support.h"
#include "dare/session/typo_test_support.h"
#include "dast/base/dast_base_field.h"
#include "dast/method/dast_options.h"
#include "tera/result/query.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"

// Test files are compiled in batches: this file's names stay in its own namespace.
namespace field_ceiling_test {

namespace {

using namespace dare_session_test;

// (record, quality) of every suggestion.
using Suggestions = std::vector<std::pair<uint32_t, int>>;

// A values limit (EVALUATE_CEILING_MAX_VALUES) above the fixture's 40 first
// names and below its last names, streets and postcodes (about 3,000 each).
constexpr int kFewValues = 100;

class FieldCeiling : public PersonSessionFixture {
  protected:
    void SetUp() override {
        PersonSessionFixture::SetUp();
        std::mt19937_64 rng(16);
        // Few first names, so that a first name recalls many records that
        // no other field recalls; some records without a last name.
        std::vector<std::string> firsts;
        for (int i = 0; i < 40; ++i) firsts.push_back(syllable_word(rng, 2));
        for (int r = 0; r < 3000; ++r) {
            char postcode[8];
            std::snprintf(postcode, sizeof postcode, "%05u", unsigned(rng() % 100000));
            rows.push_back({firsts[rng() % firsts.size()], r % 25 == 0 ? "" : syllable_word(rng, 3),
                            syllable_word(rng, 3) + " Road " + std::to_string(1 + rng() % 300), postcode});
        }
        start_person_session();
    }

    Suggestions search(const std::vector<std::string>& texts, const char* combination) {
        std::unique_ptr<DastResult> r(search_with(texts, combination));
        Suggestions s;
        for (int k = 0; r && k < r->get_num_suggs(); ++k)
            s.emplace_back(r->get_sugg(k)->get_record_id(), r->get_sugg(k)->get_quality());
        return s;
    }

    // The query of a record with typos in every field.
    std::vector<std::string> query_of(uint32_t record, std::mt19937_64& rng) const {
        std::vector<std::string> texts = rows[record];
        for (size_t f = 0; f < texts.size(); ++f)
            if (!texts[f].empty()) texts[f] = person_typo(texts[f], rng, f == 3);
        return texts;
    }

    // check(q, texts) for count queries (query_of) of records drawn from
    // seed, each under a trace of its texts.
    template <class Check>
    void for_queries(uint64_t seed, int count, Check check) {
        std::mt19937_64 rng(seed);
        for (int q = 0; q < count; ++q) {
            const std::vector<std::string> texts = query_of(uint32_t(rng() % rows.size()), rng);
            SCOPED_TRACE(texts[0] + " | " + texts[1] + " | " + texts[2] + " | " + texts[3]);
            check(q, texts);
        }
    }
};

// After every search the ceiling quality of each field that has one must
// be the best rating the field's query gives a value below the recall's
// minimum (or the side recall's minimum - 1 when none lies between), over
// every value of the field; the values at or above the minimum must be
// those the recall holds, at the query's rating (the recall and the
// reevaluation rate alike, which the ceiling relies on). With the values
// limit lowered under the last names', streets' and postcodes' counts,
// those fields take the recall's minimum less one, which must lie at or
// above that best rating. Both the ceilings found near the minimum and those
// further below occur.
TEST_F(FieldCeiling, TheBestValueBelowTheMinimumIsTheBruteForceBest) {
    AceTraceScope everyWalk("EVALUATE_CEILING_MIN_INFOS", 1);
    for (const int maxValues : {0, kFewValues}) {
        SCOPED_TRACE(maxValues);
        AceTraceScope limit("EVALUATE_CEILING_MAX_VALUES", maxValues);
        // Side-recall ceilings found from CEILING_NEAR_DEPTH below the
        // minimum, and those the whole depth had to find.
        int checked = 0, recalledValues = 0, atMinimum = 0, near = 0, far = 0;
        for_queries(5, 60, [&](int q, const std::vector<std::string>& texts) {
            search(texts, q % 2 ? "tolerant" : "all");
            for (int i = 0; i < session->num_fields(); ++i) {
                DareField* d = session->get_field(i)->get_dare_field();
                if (d->ceilingQuality < 0) continue;
                ASSERT_TRUE(d->graph && d->query && d->baseField);
                const TeraResult* recalled = nullptr;
                std::vector<std::pair<std::string, int>> held;  // the recall's values and qualities
                for (int n = 0; n < d->graph->num_nodes; ++n)
                    for (TeraScanGraph::Edge* e = d->graph->nodes[n].edges; e; e = e->next)
                        if (e->result) {
                            recalled = e->result;
                            for (TeraCandGroup* g = e->result->groups; g; g = g->next)
                                for (TeraCand* c = g->head; c; c = c->next)
                                    if (c->string) {  // the value's string is the part before a "|"
                                        const std::string h = c->string;
                                        held.emplace_back(h.substr(0, h.find('|')), g->quality);
                                    }
                        }
                ASSERT_NE(recalled, nullptr);
                const int floor = recalled->min_value;
                const int low = std::max(1, floor - DareField::CEILING_DEPTH);
                int best = -1, reached = 0;
                for (int v = 1; v < d->baseField->get_num_values(); ++v) {
                    AceAttach arena;
                    const char* s = d->baseField->get_string(uint32_t(v), &arena);
                    if (!s || !*s) continue;
                    const int rating = d->query->eval(s) & 0xFF;
                    if (rating < floor) {
                        best = std::max(best, rating);
                        continue;
                    }
                    ++reached;
                    auto it =
                        std::find_if(held.begin(), held.end(), [&](const auto& h) { return h.first == s; });
                    ASSERT_NE(it, held.end()) << s << " rated " << rating << " is not recalled";
                    EXPECT_EQ(it->second, rating) << s;
                }
                if (maxValues > 0 && d->baseField->get_num_values() > maxValues) {
                    EXPECT_EQ(d->ceilingQuality, floor - 1) << d->get_session_field_name();
                    EXPECT_GE(d->ceilingQuality, best) << d->get_session_field_name();
                    ++atMinimum;
                } else {
                    EXPECT_EQ(d->ceilingQuality, std::max(best, low - 1)) << d->get_session_field_name();
                    ++(best >= floor - DareField::CEILING_NEAR_DEPTH ? near : far);
                }
                EXPECT_LT(d->ceilingQuality, floor);
                ++checked;
                recalledValues += reached;
            }
        });
        EXPECT_GT(checked, 60);
        EXPECT_GT(recalledValues, checked);
        EXPECT_EQ(atMinimum > 60, maxValues > 0);
        EXPECT_GT(near, 0);
        EXPECT_GT(far, 0);
    }
}

// The suggestions with the ceilings are those without them and those of
// the evaluation without its shortcuts, in both combinations, also with
// the large fields' ceilings at their recall's minimum less one; the
// ceilings spare ratings.
TEST_F(FieldCeiling, DroppedRecordsLeaveTheSuggestionsAsTheyAre) {
    AceTraceScope everyWalk("EVALUATE_CEILING_MIN_INFOS", 1);
    for (const int maxValues : {0, kFewValues}) {
        SCOPED_TRACE(maxValues);
        AceTraceScope limit("EVALUATE_CEILING_MAX_VALUES", maxValues);
        int64_t rated[2] = {0, 0};
        int withCeiling = 0;
        for_queries(9, 40, [&](int, const std::vector<std::string>& texts) {
            for (const char* combination : {"all", "tolerant"}) {
                Suggestions got[3];
                for (int run = 0; run < 3; ++run) {
                    AceTraceScope noCeiling("EVALUATE_DISABLE_FIELD_CEILING", run == 1);
                    AceTraceScope noPruning("EVALUATE_DISABLE_PRUNING", run == 2);
                    got[run] = search(texts, combination);
                    for (int i = 0; run < 2 && i < session->num_fields(); ++i) {
                        const DareField* d = session->get_field(i)->get_dare_field();
                        rated[run] += d->evaluations;
                        if (run == 0 && d->ceilingQuality >= 0) ++withCeiling;
                    }
                }
                EXPECT_EQ(got[0], got[1]) << combination;
                EXPECT_EQ(got[0], got[2]) << combination;
            }
        });
        EXPECT_GT(withCeiling, 0);
        EXPECT_LT(rated[0], rated[1]);
    }
}

// No ceiling where the field's contribution is not the query's rating
// alone: a default value for empty entries, a recall outside approx mode.
TEST_F(FieldCeiling, NoCeilingWhereTheRatingIsNotTheQuerysAlone) {
    AceTraceScope everyWalk("EVALUATE_CEILING_MIN_INFOS", 1);
    std::mt19937_64 rng(3);
    const std::vector<std::string> texts = query_of(7, rng);
    search(texts, "all");
    DareField* last = session->get_field(1)->get_dare_field();
    ASSERT_GE(last->ceilingQuality, 0) << "the last name has a ceiling";
    // The same recall, asked again with a default value or in exact mode.
    const int saved = last->defaultValue;
    auto recall_again = [&](int mode) {  // the last name's ceiling looked for anew
        last->prepare_ceiling(texts[1].c_str(), mode);
        last->update_ceiling();
    };
    last->defaultValue = 100;
    recall_again(DastOptions::APPROX);
    EXPECT_EQ(last->ceilingQuality, -1);
    EXPECT_EQ(last->get_ceiling(), -1);
    last->defaultValue = saved;
    recall_again(DastOptions::EXACT);
    EXPECT_EQ(last->get_ceiling(), -1);
    {
        AceTraceScope off("EVALUATE_DISABLE_FIELD_CEILING", 1);
        recall_again(DastOptions::APPROX);
        EXPECT_EQ(last->get_ceiling(), -1);
    }
    recall_again(DastOptions::APPROX);
    EXPECT_GE(last->get_ceiling(), 0);
    // A field above the values limit: the recall's minimum less one, under
    // the same conditions.
    AceTraceScope limit("EVALUATE_CEILING_MAX_VALUES", kFewValues);
    ASSERT_GT(last->baseField->get_num_values(), kFewValues);
    ASSERT_TRUE(last->graph && last->graph->num_nodes > 0 && last->graph->nodes[0].edges);
    const TeraResult* recalled = last->graph->nodes[0].edges->result;
    ASSERT_NE(recalled, nullptr);
    recall_again(DastOptions::APPROX);
    EXPECT_EQ(last->ceilingQuality, recalled->min_value - 1);
    last->defaultValue = 100;
    recall_again(DastOptions::APPROX);
    EXPECT_EQ(last->get_ceiling(), -1);
    last->defaultValue = saved;
    recall_again(DastOptions::EXACT);
    EXPECT_EQ(last->get_ceiling(), -1);
}

}  // namespace

}  // namespace field_ceiling_test
