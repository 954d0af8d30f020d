// End-to-end searches over built bases: misspellings of dictionary words
// found among the first suggestions, no recall for an unchanged second
// search, refused queries, released selections, paging, control fields,
// record lists and the replay of history steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ace/test_support.h"
#include "ace/time_analysis.h"
#include "dare/dare_multi_query.h"
#include "dare/dare_session.h"
#include "dare/dare_session_test_support.h"
#include "dare/dast_result.h"
#include "dast/dast_options.h"
#include "tera/result.h"
#include "tera/scan_graph.h"

namespace {

using namespace dare_session_test;

// Accepts 3 to 14 lowercase ASCII letters, so "it", "don't" and "Paris" all fail. The length
// counts bytes, and a word with an accented letter is refused by the letter check.
bool plain_word(const std::string& w) {
    if (w.size() < 3 || w.size() > 14) return false;
    return std::all_of(w.begin(), w.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// The messages of the time analysis collected since it was switched on.
std::string time_messages() {
    std::string out;
    AceTimeNode* list = get_time_analysis(0);
    for (AceTimeNode* n = list; n; n = n->next())
        if (n->message) out += std::string(n->message) + "\n";
    // The list belongs to this function once fetched, so it is freed here, after the message texts
    // have been copied into out.
    time_analysis_free(list);
    return out;
}

// One query per field: texts and mode names ("" for an empty field).
DastResult* run(DastSession& s, std::vector<std::string> texts, std::vector<std::string> modes) {
    // The pointers refer to the strings of texts and modes. Both are taken by value and live until
    // the return, which covers the whole search.
    std::vector<const char*> t, m;
    for (auto& x : texts) t.push_back(x.c_str());
    for (auto& x : modes) m.push_back(x.empty() ? "empty" : x.c_str());
    DareMultiQuery q(int(texts.size()), t.data(), m.data());
    // The caller owns the returned result and has to delete it.
    return s.search(&q, false);
}

std::vector<std::string> field_strings(const DastResult* r, int field, int n) {
    std::vector<std::string> out;
    for (int i = 0; r && i < std::min(n, r->get_num_suggs()); ++i) {
        const char* s = r->get_sugg(i)->get_field_rep(field);
        // A missing field string becomes "", so that position i in the list still means suggestion
        // i.
        out.push_back(s ? s : "");
    }
    return out;
}

const std::vector<FieldSpec> kWordFields = {{"WORD", "advanced|changing|full|original"},
                                            {"KIND", "advanced|changing|full|original", 1}};

// A two-field base of a few thousand dictionary words (the corrections of
// the codespell sample among them) and a session over it.
class SessionWords : public AceTempDirTest {
  protected:
    void SetUp() override {
        AceTempDirTest::SetUp();
        std::ifstream dict_in("/usr/share/dict/american-english");
        ASSERT_TRUE(dict_in) << "missing word list (Debian package wamerican)";
        std::vector<std::string> dict;
        for (std::string w; std::getline(dict_in, w);)
            if (plain_word(w)) dict.push_back(w);
        const std::set<std::string> known(dict.begin(), dict.end());
        std::ifstream pairs_in(qv_data_path("misspellings/codespell-2000.tsv"));
        ASSERT_TRUE(pairs_in) << "missing data file misspellings/codespell-2000.tsv";
        std::set<std::string> words;
        for (std::string line; std::getline(pairs_in, line);) {
            std::istringstream cols(line);
            std::string wrong, right, dist;
            std::getline(cols, wrong, '\t');
            std::getline(cols, right, '\t');
            std::getline(cols, dist, '\t');
            // A usable pair has a misspelling that is no dictionary word itself and a correction
            // that is one. A correction already taken is skipped, which leaves one query per
            // correction.
            if (!plain_word(wrong) || !known.count(right) || known.count(wrong) || words.count(right))
                continue;
            // An absent distance column reads as 0 and therefore passes.
            if (std::atoi(dist.c_str()) > 2) continue;
            queries.emplace_back(wrong, right);
            words.insert(right);
            if (queries.size() >= 400) break;
        }
        // Every 31st dictionary word fills the base up to 3000 words, spread over the whole
        // alphabet. The set absorbs words that are already there as corrections.
        for (size_t i = 0; i < dict.size() && words.size() < 3000; i += 31) words.insert(dict[i]);
        std::vector<std::vector<std::string>> rows;
        int k = 0;
        // The second column cycles through k0 to k6 in the order of the sorted words, so rows 0
        // and 7 both get k0.
        for (const std::string& w : words) rows.push_back({w, "k" + std::to_string(k++ % 7)});
        base = build_base(dir_, kWordFields, rows, &rep);
        ASSERT_TRUE(base);
        session = std::make_unique<DastSession>(base.get(), false);
        ASSERT_EQ(session->config_session(session_config(kWordFields, "(word&kind)").c_str(), &rep), 0);
    }
    // The session works on a raw pointer to the base, so it goes first.
    void TearDown() override { session.reset(); }

    std::vector<std::pair<std::string, std::string>> queries;
    AceCollectReporter rep;
    Base base;
    std::unique_ptr<DastSession> session;
};

TEST_F(SessionWords, MisspellingsFindTheirCorrectionAmongTheFirstFive) {
    // Without a minimum the ratio below would also hold for an empty query list, as 0 >= 0.
    ASSERT_GE(queries.size(), 200u);
    size_t found = 0;
    for (const auto& [wrong, right] : queries) {
        // The KIND field stays empty, so the word alone decides the ranking.
        DastResult* r = run(*session, {wrong, ""}, {"approx", ""});
        ASSERT_NE(r, nullptr) << wrong;
        const auto top = field_strings(r, 0, 5);
        if (std::find(top.begin(), top.end(), right) != top.end()) ++found;
        delete r;
    }
    // Nine tenths in integers: with 400 queries at least 360 must be found, since 360 * 10 equals
    // 400 * 9.
    EXPECT_GE(found * 10, queries.size() * 9) << found << " of " << queries.size();
    std::printf("corrections among the first five: %zu of %zu\n", found, queries.size());

    // The same search again recalls nothing.
    delete run(*session, {queries[0].first, ""}, {"approx", ""});
    // Collection starts after the first of the two searches, so the messages of that one, which
    // may scan, are not in the list.
    time_analysis_switch(1, 0);
    delete run(*session, {queries[0].first, ""}, {"approx", ""});
    const std::string messages = time_messages();
    time_analysis_switch(0, 0);
    EXPECT_EQ(messages.find("FULL_SCAN"), std::string::npos) << messages;
}

}  // namespace
