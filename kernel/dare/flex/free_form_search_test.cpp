// Free-form search: one typed text holding a person's values in any order,
// misspelt, searched through a flex-form combination whose one input field
// searches every base field, over a few thousand generated person records.
// The configuration is the one recommended for free-form search; the bound
// on the first five stays below the session benchmark's figure.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ace/core/test_support.h"
#include "ace/core/tracer.h"
#include "dare/result/dast_result.h"
#include "dare/session/dare_multi_query.h"
#include "dare/session/dare_session.h"
#include "dare/session/dare_session_test_support.h"

// Test files are compiled in batches: this file's names stay in its own namespace.
namespace free_form_search_test {

namespace {

using namespace dare_session_test;

// The session fields of the base and "any", which searches every base
// field freely; "free" is the flex form over "any" with every base field an
// output field of primary evaluation.
std::string free_form_config() {
    std::string s = "FIELDS\t{\n";
    std::string outputs;
    for (const FieldSpec& f : kPersonFields) {
        std::string lower = f.name;
        for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
        s += "\t" + lower + "\t{\n\t\tBUILD_FIELD\t" + f.name + "\n\t}\n";
        outputs += std::string("\t\t\t\t") + f.name + "\t{\n\t\t\t\t\tEVALUATION\tPRIMARY\n\t\t\t\t}\n";
    }
    s += "\tany\t{\n\t\tBUILD_FIELD\tFIRST\n\t\tFS_FIELDS\t{\n";
    for (size_t f = 1; f < kPersonFields.size(); ++f)
        s += std::string("\t\t\t") + kPersonFields[f].name + "\t{\n\t\t\t}\n";
    s += "\t\t}\n\t}\n}\nCOMBINATIONS\t{\n\tall\t{\n\t\tFIXED_CONFIG\t{\n\t\t\tLOGIC\t(first&last&street&"
         "postcode)\n"
         "\t\t}\n\t}\n\tfree\t{\n\t\tMIN_CONF\t100\n\t\tMAX_DIST\t255\n\t\tFLEX_CONFIG\t{\n\t\t\tFIELDS\t{\n"
         "\t\t\t\tany\t{}\n\t\t\t}\n\t\t\tFF_FIELDS\t{\n" +
         outputs + "\t\t\t}\n\t\t}\n\t}\n}\n";
    return s;
}

// One edit (60%) or two (substitution, insertion, deletion or a swap of
// neighbours), anywhere in the value, as the session benchmark's queries.
std::string typo(std::string s, std::mt19937_64& rng, bool digits) {
    const int edits = rng() % 10 < 6 ? 1 : 2;
    for (int e = 0; e < edits && !s.empty(); ++e) {
        const size_t p = rng() % s.size();
        const char c = digits ? char('0' + rng() % 10) : char('a' + rng() % 26);
        switch (rng() % 4) {
            case 0:
                s[p] = c;
                break;
            case 1:
                s.insert(s.begin() + long(p), c);
                break;
            case 2:
                if (s.size() > 2) s.erase(s.begin() + long(p));
                break;
            default:
                if (p + 1 < s.size()) std::swap(s[p], s[p + 1]);
                break;
        }
    }
    return s;
}

class FreeFormSearch : public AceTempDirTest {
  protected:
    void SetUp() override {
        AceTempDirTest::SetUp();
        std::mt19937_64 rng(52);
        static const char* const kSuffixes[] = {"Road", "Street", "Lane", "Way"};
        for (int r = 0; r < 3000; ++r) {
            char postcode[8];
            std::snprintf(postcode, sizeof postcode, "%05u", unsigned(rng() % 100000));
            rows.push_back(
                {syllable_word(rng, 2 + int(rng() % 2)), syllable_word(rng, 3),
                 syllable_word(rng, 3) + " " + kSuffixes[rng() % 4] + " " + std::to_string(1 + rng() % 300),
                 postcode});
        }
        base = build_base(dir_, kPersonFields, rows, &rep);
        ASSERT_TRUE(base);
        session = std::make_unique<DastSession>(base.get(), false);
        ASSERT_EQ(session->config_session(free_form_config().c_str(), &rep), 0);
        session->set_num_suggs(10);
        ASSERT_GE(session->switch_active_combination("free"), 0);
        // A record passes the flex form's filter when it hits any field of
        // the input.
        AceTracer::set("FF_OR_FILTERS", 1);
    }
    void TearDown() override {
        AceTracer::set("FF_OR_FILTERS", 0);
        session.reset();
        base.reset();
        AceTempDirTest::TearDown();
    }

    // The rank of record (1-based id) among the first five suggestions for
    // text in the free field; -1 when it is not there.
    int rank_of(const std::string& text, uint32_t record) {
        std::vector<const char*> t(kPersonFields.size() + 1, ""), m(kPersonFields.size() + 1, "empty");
        t.back() = text.c_str();
        m.back() = "approx";
        DareMultiQuery q(int(t.size()), t.data(), m.data());
        std::unique_ptr<DastResult> r(session->search(&q, false));
        return rank_in_first_five(r.get(), record);
    }

    AceCollectReporter rep;
    std::vector<std::vector<std::string>> rows;
    Base base;
    std::unique_ptr<DastSession> session;
};

// A record's values with one or two typos in each (also in the blanks
// between a value's words), a field in ten left out, the words shuffled: the
// record is among the first five for at least 85% of the texts.
TEST_F(FreeFormSearch, ShuffledMisspeltValuesFindTheRecordAmongTheFirstFive) {
    std::mt19937_64 rng(9);
    const int numQueries = 120;
    int found = 0, first = 0;
    for (int q = 0; q < numQueries; ++q) {
        const uint32_t record = uint32_t(rng() % rows.size());
        std::vector<std::string> words;
        for (size_t f = 0; f < rows[record].size(); ++f) {
            if (rng() % 10 == 0) continue;  // a field in ten left out
            const std::string v = typo(rows[record][f], rng, f == 3);
            for (size_t at = 0; at <= v.size();) {
                const size_t blank = std::min(v.find(' ', at), v.size());
                if (blank > at) words.push_back(v.substr(at, blank - at));
                at = blank + 1;
            }
        }
        std::shuffle(words.begin(), words.end(), rng);
        std::string text;
        for (const std::string& w : words) text += (text.empty() ? "" : " ") + w;
        SCOPED_TRACE(text);
        const int rank = rank_of(text, record + 1);
        found += rank >= 0;
        first += rank == 0;
    }
    // 114 and 112 of 120 as built; the session benchmark's first five hold
    // 0.884 of its texts at 200,000 records.
    EXPECT_GE(found, numQueries * 85 / 100);
    EXPECT_GE(first, numQueries * 80 / 100);
}

// Words of no record find nothing; two values alone find their record.
TEST_F(FreeFormSearch, NoiseFindsNothingAndOneValueFindsItsRecord) {
    EXPECT_EQ(rank_of("qqqqxz wwwvvb 77", 1), -1);
    EXPECT_EQ(rank_of("", 1), -1);
    // A first and a last name alone: their record is among the first five.
    const std::string text = rows[10][0] + " " + rows[10][1];
    EXPECT_GE(rank_of(text, 11), 0);
}

}  // namespace

}  // namespace free_form_search_test
