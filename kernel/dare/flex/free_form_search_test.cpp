// Free-form search: one typed text holding a person's values in any order,
// misspelt, searched through a flex-form combination whose one input field
// searches every base field, over a few thousand generated person records.
// The configurations are the ones recommended for free-form search (the
// street found by the scan of the text, and word by word in a field of the
// words method); the bounds on the first five stay below the session
// benchmark's figures.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ace/core/test_support.h"
#include "ace/core/tracer.h"
#include "dare/result/dast_result.h"
#include "dare/session/dare_combination.h"
#include "dare/session/dare_flex_config.h"
#include "dare/session/dare_multi_query.h"
#include "dare/session/dare_session.h"
#include "dare/session/dare_session_test_support.h"
#include "dare/session/typo_test_support.h"
#include "dime/edit/edit_method.h"
#include "dime/words/words_method.h"

// Test files are compiled in batches: this file's names stay in its own namespace.
namespace free_form_search_test {

namespace {

using namespace dare_session_test;

// The street values once more, in a field of the words method.
constexpr const char* kStreetWords = "STREET_WORDS";

// The person fields (the edit method) and STREET_WORDS, the fifth column of
// rows: the words method with single hits, its strings in the method's
// index (the basic feature set), so that single words can be found.
Base build_street_words_base(const std::string& dir, const std::vector<std::vector<std::string>>& rows,
                             AceReporter* rep) {
    const std::string data = dir + "/records.tsv";
    {
        std::ofstream out(data);
        for (const auto& r : rows)
            out << r[0] << '\t' << r[1] << '\t' << r[2] << '\t' << r[3] << '\t' << r[4] << '\n';
    }
    const char* names[] = {"FIRST", "LAST", "STREET", "POSTCODE", kStreetWords};
    Base b(new DastBase(names, 5, nullptr, data.c_str(), dir.c_str(), "utf-8", 0, 0, "1.0", 0, 0));
    for (int f = 0; f < 5; ++f) {
        const bool words = f == 4;
        if (b->assign(names[f], words ? "basic|changing|full|indexed" : "advanced|changing|full|original", 10,
                      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, -1, rep, 0) < 0)
            return nullptr;
        DastBaseMethod* method = nullptr;
        if (words) {
            auto* w = new DimeWordsMethod;
            EXPECT_EQ(w->configure_build_options("-single_hits", qv_ascii_glob_map()), 0);
            method = w;
        } else {
            auto* e = new DimeEditMethod;
            EXPECT_EQ(e->configure_build_options("", qv_ascii_glob_map()), 0);
            method = e;
        }
        EXPECT_GE(b->configure_field(names[f], method), 0);
    }
    if (b->make(data.c_str(), "NONE", nullptr, nullptr, nullptr, rep) < 0 || b->make_all_access(rep) < 0)
        return nullptr;
    return b;
}

// The session fields of the base and "any", which searches every base
// field freely; "free" is the flex form over "any" with every base field an
// output field of primary evaluation. With streetWords "any" is built on
// STREET_WORDS and searches it word by word (DETECT_SINGLE), the names and
// the postcode freely; STREET_WORDS stands for the street among the output
// fields.
std::string free_form_config(bool streetWords) {
    std::string s = "FIELDS\t{\n";
    std::string outputs;
    for (const FieldSpec& f : kPersonFields) {
        std::string lower = f.name;
        for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
        s += "\t" + lower + "\t{\n\t\tBUILD_FIELD\t" + f.name + "\n\t}\n";
        const char* out = streetWords && std::string(f.name) == "STREET" ? kStreetWords : f.name;
        outputs += std::string("\t\t\t\t") + out + "\t{\n\t\t\t\t\tEVALUATION\tPRIMARY\n\t\t\t\t}\n";
    }
    if (streetWords)
        s += std::string("\tany\t{\n\t\tBUILD_FIELD\t") + kStreetWords +
             "\n\t\tDETECT_SINGLE\t1\n\t\tFS_FIELDS\t{\n";
    else
        s += "\tany\t{\n\t\tBUILD_FIELD\tFIRST\n\t\tFS_FIELDS\t{\n";
    for (size_t f = streetWords ? 0 : 1; f < kPersonFields.size(); ++f)
        if (!streetWords || std::string(kPersonFields[f].name) != "STREET")
            s += std::string("\t\t\t") + kPersonFields[f].name + "\t{\n\t\t\t}\n";
    s += "\t\t}\n\t}\n}\nCOMBINATIONS\t{\n\tall\t{\n\t\tFIXED_CONFIG\t{\n\t\t\tLOGIC\t(first&last&street&"
         "postcode)\n"
         "\t\t}\n\t}\n";
    // "long" is "free" with region detection, for long texts.
    for (const char* c : {"free", "long"})
        s += std::string("\t") + c + "\t{\n\t\tMIN_CONF\t100\n\t\tMAX_DIST\t255\n\t\tFLEX_CONFIG\t{\n" +
             (std::string(c) == "long" ? "\t\t\tREGION_DETECT\t1\n" : "") +
             "\t\t\tFIELDS\t{\n\t\t\t\tany\t{}\n\t\t\t}\n\t\t\tFF_FIELDS\t{\n" + outputs +
             "\t\t\t}\n\t\t}\n\t}\n";
    s += "}\n";
    return s;
}

class FreeFormSearch : public AceTempDirTest {
  protected:
    explicit FreeFormSearch(bool streetWords = false) : streetWords_(streetWords) {}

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
        if (streetWords_) {
            for (auto& r : rows) r.push_back(r[2]);
            base = build_street_words_base(dir_, rows, &rep);
        } else {
            base = build_base(dir_, kPersonFields, rows, &rep);
        }
        ASSERT_TRUE(base) << rep.text();
        session = std::make_unique<DastSession>(base.get(), false);
        ASSERT_EQ(session->config_session(free_form_config(streetWords_).c_str(), &rep), 0) << rep.text();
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

    // Of 120 texts of seeded records, each value with one or two typos (also
    // in the blanks between a value's words), a field in ten left out, the
    // words shuffled: at least fivePercent find their record among the first
    // five and firstPercent as the first.
    void expect_shuffled_misspelt_found(int fivePercent, int firstPercent) {
        const int numQueries = 120;
        std::mt19937_64 rng(9);
        int found = 0, first = 0;
        for (int q = 0; q < numQueries; ++q) {
            const uint32_t record = uint32_t(rng() % rows.size());
            const std::string text = shuffled_misspelt_text(record, rng);
            SCOPED_TRACE(text);
            const int rank = rank_of(text, record + 1);
            found += rank >= 0;
            first += rank == 0;
        }
        EXPECT_GE(found, numQueries * fivePercent / 100);
        EXPECT_GE(first, numQueries * firstPercent / 100);
    }

    // Record's values, each with one or two typos (also in the blanks
    // between a value's words), a field in ten left out, the words shuffled.
    std::string shuffled_misspelt_text(uint32_t record, std::mt19937_64& rng) const {
        std::vector<std::string> words;
        for (size_t f = 0; f < kPersonFields.size(); ++f) {
            if (rng() % 10 == 0) continue;  // a field in ten left out
            const std::string v = person_typo(rows[record][f], rng, f == 3);
            for (size_t at = 0; at <= v.size();) {
                const size_t blank = std::min(v.find(' ', at), v.size());
                if (blank > at) words.push_back(v.substr(at, blank - at));
                at = blank + 1;
            }
        }
        std::shuffle(words.begin(), words.end(), rng);
        std::string text;
        for (const std::string& w : words) text += (text.empty() ? "" : " ") + w;
        return text;
    }

    bool streetWords_;
    AceCollectReporter rep;
    std::vector<std::vector<std::string>> rows;
    Base base;
    std::unique_ptr<DastSession> session;
};

// A record's values with one or two typos in each (also in the blanks
// between a value's words), a field in ten left out, the words shuffled: the
// record is among the first five for at least 85% of the texts.
TEST_F(FreeFormSearch, ShuffledMisspeltValuesFindTheRecordAmongTheFirstFive) {
    // 114 and 112 of 120 as built; the session benchmark's first five hold
    // 0.884 of its texts at 200,000 records.
    expect_shuffled_misspelt_found(85, 80);
}

// The street searched word by word (a field of the words method): its
// words count wherever they stand in the text.
class FreeFormSearchStreetWords : public FreeFormSearch {
  protected:
    FreeFormSearchStreetWords() : FreeFormSearch(true) {}
};

// The same texts as above: the record is among the first five for at least
// 95% of them.
TEST_F(FreeFormSearchStreetWords, ShuffledMisspeltValuesFindTheRecordAmongTheFirstFive) {
    // 117 and 116 of 120 as built; the session benchmark's first five hold
    // 0.984 of its texts at 200,000 records with the street words.
    expect_shuffled_misspelt_found(95, 90);
}

// Words of no record find nothing; two values alone find their record.
TEST_F(FreeFormSearch, NoiseFindsNothingAndOneValueFindsItsRecord) {
    EXPECT_EQ(rank_of("qqqqxz wwwvvb 77", 1), -1);
    EXPECT_EQ(rank_of("", 1), -1);
    // A first and a last name alone: their record is among the first five.
    const std::string text = rows[10][0] + " " + rows[10][1];
    EXPECT_GE(rank_of(text, 11), 0);
}

// The same texts inside 200 words of the system's word list, searched
// region by region with the settings recommended for long texts (regions
// of at most 6 words, the best 6 evaluated): the record is among the first
// five for at least 80% of them.
TEST_F(FreeFormSearchStreetWords, ShuffledMisspeltValuesInsideALongTextFindTheRecord) {
    std::vector<std::string> filler;
    {
        std::ifstream in("/usr/share/dict/american-english");
        for (std::string w; std::getline(in, w);)
            if (w.size() >= 3 && std::all_of(w.begin(), w.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
                filler.push_back(w);
    }
    ASSERT_FALSE(filler.empty()) << "needs /usr/share/dict/american-english";
    ASSERT_GE(session->switch_active_combination("long"), 0);
    session->config().get_combination("long")->get_flex_config()->set_num_regions(6);
    AceTracer::set("MAX_REGION_SIZE", 6);
    std::mt19937_64 rng(9);
    const int numQueries = 30;
    int found = 0;
    for (int q = 0; q < numQueries; ++q) {
        const uint32_t record = uint32_t(rng() % rows.size());
        const std::string text = shuffled_misspelt_text(record, rng);
        const int at = int(rng() % 200);
        std::string longText;
        for (int w = 0; w < 200; ++w) {
            if (w == at) longText += text + " ";
            longText += filler[rng() % filler.size()] + " ";
        }
        SCOPED_TRACE(text);
        found += rank_of(longText, record + 1) >= 0;
    }
    AceTracer::set("MAX_REGION_SIZE", 0);
    // 27 of 30 as built, as with regions of 8 words, 5 of them (29 with the
    // default regions, of 20 words, 3 of them: here the other words are not
    // the words the values are made of; in the session benchmark they are,
    // and the small regions find more).
    EXPECT_GE(found, numQueries * 80 / 100);
}

// Words of no record find nothing; a last name among its record's street
// words, these out of order, finds the record.
TEST_F(FreeFormSearchStreetWords, NoiseFindsNothingAndReorderedStreetWordsFindTheirRecord) {
    EXPECT_EQ(rank_of("qqqqxz wwwvvb 77", 1), -1);
    const std::string& street = rows[10][2];  // "<name> <suffix> <number>"
    const size_t a = street.find(' '), b = street.rfind(' ');
    const std::string text = street.substr(b + 1) + " " + rows[10][1] + " " + street.substr(0, a) + " " +
                             street.substr(a + 1, b - a - 1);
    SCOPED_TRACE(text);
    EXPECT_GE(rank_of(text, 11), 0);
}

}  // namespace

}  // namespace free_form_search_test
