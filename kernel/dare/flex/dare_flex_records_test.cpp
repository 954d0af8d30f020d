// Free-form addresses over a few thousand generated records (street, house
// number, postcode, city of bench/gen_base_records.py) searched through a
// session's flex form: a named address ranks first with every word on its
// field, and seeded records typed with their words shuffled and one typo
// rank first, also when the words stand inside a long text searched region
// by region. The records need python3 with the faker module (package
// python3-fake-factory); the long texts the words of
// /usr/share/dict/american-english. Without either the tests fail.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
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
#include "dast/method/dast_parallel_resource.h"
#include "tera/result/result.h"

namespace {

using namespace dare_session_test;

constexpr int kGeneratedRecords = 3000;

// street, number, postcode and city of n generated records; empty when the
// generator cannot run.
std::vector<std::vector<std::string>> generated_records(const std::string& dir, int n) {
    const std::string script = std::string(QV_DATA_DIR) + "/../bench/gen_base_records.py";
    const std::string out = dir + "/generated.tsv";
    const pid_t pid = fork();
    if (pid == 0) {
        const std::string count = std::to_string(n);
        std::freopen("/dev/null", "w", stderr);
        execl("/usr/bin/python3", "python3", script.c_str(), count.c_str(), out.c_str(), nullptr);
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    std::vector<std::vector<std::string>> rows;
    std::ifstream in(out);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> f;
        std::stringstream ss(line);
        for (std::string v; std::getline(ss, v, '\t');) f.push_back(v);
        if (f.size() >= 6) rows.push_back({f[2], f[3], f[4], f[5]});
    }
    return rows;
}

// Lower-case ASCII words of the system's word list.
std::vector<std::string> dictionary_words() {
    std::vector<std::string> words;
    std::ifstream in("/usr/share/dict/american-english");
    for (std::string w; std::getline(in, w);)
        if (w.size() >= 3 && std::all_of(w.begin(), w.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
            words.push_back(w);
    return words;
}

// Session fields street, number, postcode, city on their base fields and
// address on the street with the others as free-search fields; "free" is a
// flex form over address, "long" the same with region detection.
std::string records_config() {
    std::string outputs;
    for (const char* f : {"STREET", "NUMBER", "POSTCODE", "CITY"})
        outputs += std::string("\t\t\t\t") + f + "\t{\n\t\t\t\t\tEVALUATION\tPRIMARY\n\t\t\t\t}\n";
    auto flex = [&](const char* name, const char* lines) {
        return std::string("\t") + name + "\t{\n\t\tMIN_CONF\t100\n\t\tMAX_DIST\t255\n\t\tFLEX_CONFIG\t{\n" +
               lines + "\t\t\tFIELDS\t{\n\t\t\t\taddress\t{}\n\t\t\t}\n\t\t\tFF_FIELDS\t{\n" + outputs +
               "\t\t\t}\n\t\t}\n\t}\n";
    };
    return "FIELDS\t{\n"
           "\tstreet\t{\n\t\tBUILD_FIELD\tSTREET\n\t}\n"
           "\tnumber\t{\n\t\tBUILD_FIELD\tNUMBER\n\t}\n"
           "\tpostcode\t{\n\t\tBUILD_FIELD\tPOSTCODE\n\t}\n"
           "\tcity\t{\n\t\tBUILD_FIELD\tCITY\n\t}\n"
           "\taddress\t{\n\t\tBUILD_FIELD\tSTREET\n"
           "\t\tFS_FIELDS\t{\n\t\t\tNUMBER\t{\n\t\t\t}\n\t\t\tPOSTCODE\t{\n\t\t\t}\n\t\t\tCITY\t{\n\t\t\t}"
           "\n\t\t}\n\t}\n"
           "}\n"
           "COMBINATIONS\t{\n"
           "\tall\t{\n\t\tFIXED_CONFIG\t{\n\t\t\tLOGIC\t(street&number&postcode&city)\n\t\t}\n\t}\n" +
           flex("free", "") + flex("long", "\t\t\tREGION_DETECT\t1\n") + "}\n";
}

class FlexRecordsTest : public SessionFixture {
  protected:
    // The records and their base are made once for the tests of this suite
    // (generating and building them is most of a test's setup); searches
    // only read the base, and each test has a session of its own.
    static void SetUpTestSuite() {
        std::string pattern = testing::TempDir() + "flex_records_XXXXXX";
        if (!mkdtemp(pattern.data())) return;
        suiteDir_ = pattern;
        suiteRows_ = generated_records(suiteDir_, kGeneratedRecords);
        if (suiteRows_.empty()) return;
        suiteRows_.push_back({"Hauptstrasse", "12", "10115", "Berlin"});
        AceCollectReporter building;
        suiteBase_ = build_base(suiteDir_,
                                {{"STREET", "basic|changing|full|original"},
                                 {"NUMBER", "basic|changing|full|original"},
                                 {"POSTCODE", "basic|changing|full|original"},
                                 {"CITY", "basic|changing|full|original"}},
                                suiteRows_, &building);
        suiteBuildText_ = building.text();
    }
    static void TearDownTestSuite() {
        suiteBase_.reset();
        suiteRows_.clear();
        if (!suiteDir_.empty()) std::filesystem::remove_all(suiteDir_);
        suiteDir_.clear();
    }
    void SetUp() override {
        SessionFixture::SetUp();
        rows_ = suiteRows_;
        // The records are this test's data: without them it fails.
        ASSERT_FALSE(rows_.empty())
            << "no records from /usr/bin/python3 bench/gen_base_records.py: python3 needs the faker module "
               "(Debian package python3-fake-factory, installed by scripts/bootstrap)";
        ASSERT_TRUE(suiteBase_) << suiteBuildText_;
        suiteBase_->retain();
        base.reset(suiteBase_.get());
        session = std::make_unique<DastSession>(base.get(), false);
        ASSERT_EQ(session->config_session(records_config().c_str(), &rep), 0) << rep.text();
        // A long text is evaluated over its most promising region, widened by
        // two words on both sides.
        ASSERT_EQ(session->switch_active_combination("long"), 1);
        session->config().get_active_combination()->get_flex_config()->set_num_regions(1);
        // The address field searches four base fields and a query names
        // three of them: a record passes when it hits any of them.
        AceTracer::set("FF_OR_FILTERS", 1);
        AceTracer::set("REGION_PADDING", 2);
    }
    void TearDown() override {
        AceTracer::set("FF_OR_FILTERS", 0);
        AceTracer::set("REGION_PADDING", 0);
        SessionFixture::TearDown();
    }
    // The ranks (0 first, -1 not among the suggestions) of the record of
    // row in a search of text with combination.
    int rank_of(const std::string& text, const char* combination, const std::vector<std::string>& row) {
        // 1 when switched, 0 when it was active already.
        EXPECT_GE(session->switch_active_combination(combination), 0);
        const char* texts[] = {"", "", "", "", text.c_str()};
        const char* modes[] = {"empty", "empty", "empty", "empty", "approx"};
        DareMultiQuery q(5, texts, modes);
        DastResult* r = session->search(&q, false);
        int rank = -1;
        for (int n = 0; r && n < r->get_num_suggs() && rank < 0; ++n) {
            const DastSuggestion* s = r->get_sugg(n);
            bool same = true;
            for (int f = 0; f < 4 && same; ++f) {
                const char* v = s->get_field_rep(f);
                same = v && row[size_t(f)] == v;
            }
            if (same) rank = n;
        }
        delete r;
        return rank;
    }
    std::vector<std::vector<std::string>> rows_;
    static inline std::string suiteDir_;
    static inline std::vector<std::vector<std::string>> suiteRows_;
    static inline Base suiteBase_;
    static inline std::string suiteBuildText_;  // the build's messages
};

TEST_F(FlexRecordsTest, TheNamedAddressRanksFirstWithEveryWordOnItsField) {
    const std::vector<std::string>& row = rows_.back();
    for (const char* text : {"Hauptstrasse 12 Berlin", "Berlin Hauptstrase 12"}) {
        EXPECT_EQ(rank_of(text, "free", row), 0) << text;
        // The candidate text names, per field, the address field (4) and
        // the word assigned to the field.
        AceTracer::set("FLEXFORM_FIELD_SWAP", 1);
        std::unique_ptr<TeraResult> t(session->flexform(
            session->config().get_active_combination()->get_flex_config(), nullptr, true, &rep));
        AceTracer::set("FLEXFORM_FIELD_SWAP", 0);
        ASSERT_NE(t, nullptr) << rep.text();
        t->high_first();
        ASSERT_TRUE(t->groups && t->groups->head);
        const std::string best = t->groups->head->string ? t->groups->head->string : "";
        EXPECT_NE(best.find("Hauptstrasse|4|Hauptstras"), std::string::npos) << best;
        EXPECT_NE(best.find("12|4|12"), std::string::npos) << best;
        EXPECT_NE(best.find("Berlin|4|Berlin"), std::string::npos) << best;
    }
}

TEST_F(FlexRecordsTest, ShuffledAddressesWithATypoRankFirstAlsoInsideALongText) {
    const std::vector<std::string> words = dictionary_words();
    ASSERT_GE(words.size(), 1000u) << "/usr/share/dict/american-english is needed (Debian package wamerican, "
                                      "installed by scripts/bootstrap)";
    std::mt19937 rng(60);
    int first = 0, inTop5 = 0, longTexts = 0;
    constexpr int kQueries = 300;
    for (int k = 0; k < kQueries; ++k) {
        const std::vector<std::string>& row = rows_[rng() % (rows_.size() - 1)];
        std::vector<std::string> parts = {row[0], row[1], row[3]};
        // One typo: a letter of the street or the city replaced.
        std::string& victim = parts[rng() % 2 ? 0 : 2];
        std::vector<size_t> letters;
        for (size_t i = 0; i < victim.size(); ++i)
            if (victim[i] >= 'a' && victim[i] <= 'z') letters.push_back(i);
        if (!letters.empty()) {
            const size_t at = letters[rng() % letters.size()];
            victim[at] = char('a' + (victim[at] - 'a' + 1 + int(rng() % 25)) % 26);
        }
        std::shuffle(parts.begin(), parts.end(), rng);
        const std::string text = parts[0] + " " + parts[1] + " " + parts[2];
        if (rank_of(text, "free", row) == 0) ++first;
        // The words inside 200 dictionary words.
        std::string longText;
        const int at = int(rng() % 200);
        for (int w = 0; w < 200; ++w) {
            if (w == at) longText += text + " ";
            longText += words[rng() % words.size()] + " ";
        }
        ++longTexts;
        const int rank = rank_of(longText, "long", row);
        if (rank >= 0 && rank < 5) ++inTop5;
    }
    const double firstShare = 100.0 * first / kQueries;
    const double top5Share = longTexts ? 100.0 * inTop5 / longTexts : 0;
    std::printf("free-form first: %.1f%% of %d; inside 200 words in the first five: %.1f%% of %d\n",
                firstShare, kQueries, top5Share, longTexts);
    EXPECT_GE(firstShare, 90.0);
    if (longTexts) {
        EXPECT_GE(top5Share, 80.0);
    }
}

TEST_F(FlexRecordsTest, PartsAndParallelRegionsGiveTheResultsOfOnePart) {
    const std::vector<std::string> words = dictionary_words();
    ASSERT_GE(words.size(), 1000u) << "/usr/share/dict/american-english is needed (Debian package wamerican, "
                                      "installed by scripts/bootstrap)";
    ASSERT_EQ(session->switch_active_combination("long"), 0);  // active since SetUp
    DareFlexConfig* config = session->config().get_active_combination()->get_flex_config();
    config->set_num_regions(3);
    std::mt19937 rng(61);
    // The candidates (quality and text, best first) of a flex form over the
    // address field with text.
    auto cands = [&](const std::string& text) {
        const char* texts[] = {"", "", "", "", text.c_str()};
        const char* modes[] = {"empty", "empty", "empty", "empty", "approx"};
        DareMultiQuery q(5, texts, modes);
        delete session->search(&q, false);
        std::unique_ptr<TeraResult> t(session->flexform(config, nullptr, true, &rep));
        std::vector<std::pair<int, std::string>> out;
        if (!t) return out;
        t->high_first();
        for (TeraCandGroup* g = t->groups; g; g = g->next)
            for (TeraCand* c = g->head; c; c = c->next)
                out.push_back({g->quality, c->string ? c->string : ""});
        return out;
    };
    for (int k = 0; k < 3; ++k) {
        const std::vector<std::string>& row = rows_[rng() % (rows_.size() - 1)];
        std::string text;
        for (int w = 0; w < 120; ++w) {
            if (w == 60) text += row[0] + " " + row[1] + " " + row[3] + " ";
            text += words[rng() % words.size()] + " ";
        }
        const auto one = cands(text);
        EXPECT_FALSE(one.empty());
        for (int parallel : {1, 2}) {
            DastParallelResource::set_flex_region_parallel(parallel);
            EXPECT_EQ(cands(text), one) << "parallel regions " << parallel;
            DastParallelResource::set_flex_region_parallel(0);
        }
        DastParallelResource::set_flexform_collect_parts(4);
        EXPECT_EQ(cands(text), one) << "4 collection parts";
        DastParallelResource::set_flexform_collect_parts(1);
        DastParallelResource::set_flexform_eval_parts(4);
        EXPECT_EQ(cands(text), one) << "4 reevaluation parts";
        DastParallelResource::set_flexform_eval_parts(1);
    }
}

}  // namespace
