// End-to-end searches over built bases: misspellings of dictionary words
// found among the first suggestions, no recall for an unchanged second
// search, refused queries, released selections, paging, control fields,
// record lists and the replay of history steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ace/core/test_support.h"
#include "ace/core/time_analysis.h"
#include "dare/result/dast_result.h"
#include "dare/session/dare_multi_query.h"
#include "dare/session/dare_session.h"
#include "dare/session/dare_session_test_support.h"
#include "dast/base/dast_base_field.h"
#include "dast/method/dast_options.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"

namespace {

using namespace dare_session_test;

// Accepts 3 to 14 lower-case ASCII letters and nothing else, so "it", "Paris" and "it's" are
// dropped, as is a word with an accented letter, whose UTF-8 bytes fall outside a to z.
bool plain_word(const std::string& w) {
    if (w.size() < 3 || w.size() > 14) return false;
    return std::all_of(w.begin(), w.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// The messages of the time analysis collected since it was switched on.
std::string time_messages() {
    std::string out;
    // The fetched list belongs to this function. The messages are copied into a string before the
    // list is freed, so callers need not free anything.
    AceTimeNode* list = get_time_analysis(0);
    for (AceTimeNode* n = list; n; n = n->next())
        if (n->message) out += std::string(n->message) + "\n";
    time_analysis_free(list);
    return out;
}

// One query per field: texts and mode names ("" for an empty field).
DastResult* run(DastSession& s, std::vector<std::string> texts, std::vector<std::string> modes) {
    // These vectors hold bare pointers into texts and modes. Both are taken by value, so the
    // pointers stay valid until the search has returned; a temporary string pushed here would
    // leave them dangling.
    std::vector<const char*> t, m;
    for (auto& x : texts) t.push_back(x.c_str());
    // A mode is passed on under the name "empty" when the caller gives "", while an empty text
    // goes through as "". The loop keeps the positions, so entry i of both arrays belongs to field
    // i.
    for (auto& x : modes) m.push_back(x.empty() ? "empty" : x.c_str());
    // The entry count comes from texts alone, so modes must hold at least as many names. A list
    // shorter than the session's fields is the refused case, and run then returns null.
    DareMultiQuery q(int(texts.size()), t.data(), m.data());
    // The caller owns the returned result and deletes it; deleting a null result is harmless, so
    // several tests delete it unseen.
    return s.search(&q, false);
}

std::vector<std::string> field_strings(const DastResult* r, int field, int n) {
    std::vector<std::string> out;
    // A null result gives an empty list, and n is a ceiling: fewer suggestions give a shorter
    // list.
    for (int i = 0; r && i < std::min(n, r->get_num_suggs()); ++i) {
        const char* s = r->get_sugg(i)->get_field_rep(field);
        // A null text becomes an empty string instead of being skipped, so position i still stands
        // for suggestion i.
        out.push_back(s ? s : "");
    }
    return out;
}

// The order matters: WORD is field 0 and KIND is field 1 in the rows, in the queries given to run
// and in the indexes the tests pass to get_field.
const std::vector<FieldSpec> kWordFields = {{"WORD", "advanced|changing|full|original"},
                                            {"KIND", "advanced|changing|full|original", 1}};

// A session over a base of word and kind fields, built, saved and loaded
// back, as a second process would search it.
class SessionOverWords : public SessionFixture {
  protected:
    // A failed ASSERT returns from this helper only, not from its caller. It is therefore the last
    // call in each SetUp; gtest then sees the fatal failure and skips the test body, which would
    // otherwise use a missing session.
    void open_session(const std::vector<std::vector<std::string>>& rows) {
        Base built = build_base(dir_, kWordFields, rows, &rep);
        ASSERT_TRUE(built);
        base = save_and_load(built.get(), dir_, &rep);
        ASSERT_TRUE(base);
        start_session(kWordFields, "(word&kind)");
    }
};

// A two-field base of a few thousand dictionary words (the corrections of
// the codespell sample among them) and a session over it.
class SessionWords : public SessionOverWords {
  protected:
    void SetUp() override {
        AceTempDirTest::SetUp();
        std::ifstream dict_in("/usr/share/dict/american-english");
        ASSERT_TRUE(dict_in) << "missing word list (Debian package wamerican)";
        std::vector<std::string> dict;
        for (std::string w; std::getline(dict_in, w);)
            if (plain_word(w)) dict.push_back(w);
        // The set serves two lookups below: a correction has to be a known word, and a misspelling
        // must not be one, or the query would be a proper word itself.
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
            // Since known holds plain words only, right needs no plain_word check of its own. The
            // last condition admits one misspelling per correction, so each query has its own
            // target word.
            if (!plain_word(wrong) || !known.count(right) || known.count(wrong) || words.count(right))
                continue;
            // The third column is the distance of the pair, and those above 2 are left out. A
            // missing column reads as 0 through atoi and is therefore accepted.
            if (std::atoi(dist.c_str()) > 2) continue;
            // The file's order decides which pairs come first. Several tests use queries[0] and
            // queries[1] directly, and some require the correction of queries[0] to be found, so a
            // change to these filters or to the sample can affect them.
            queries.emplace_back(wrong, right);
            words.insert(right);
            if (queries.size() >= 400) break;
        }
        // Fills the base up to 3000 words. The step of 31 spreads the additions over the whole
        // alphabet instead of taking them from its start; a word already present leaves the set's
        // size unchanged and the loop goes on.
        for (size_t i = 0; i < dict.size() && words.size() < 3000; i += 31) words.insert(dict[i]);
        std::vector<std::vector<std::string>> rows;
        int k = 0;
        // The set yields distinct words in sorted order, so each word occurs in one record. The
        // kinds cycle through k0 to k6, which makes a kind such as "k1" match about a seventh of
        // the records.
        for (const std::string& w : words) rows.push_back({w, "k" + std::to_string(k++ % 7)});
        open_session(rows);
    }

    std::vector<std::pair<std::string, std::string>> queries;
};

TEST_F(SessionWords, MisspellingsFindTheirCorrectionAmongTheFirstFive) {
    // Guards the share computed below: with too few usable pairs it would say little, and with
    // none the access to queries[0] would be out of range.
    ASSERT_GE(queries.size(), 200u);
    size_t found = 0;
    for (const auto& [wrong, right] : queries) {
        DastResult* r = run(*session, {wrong, ""}, {"approx", ""});
        ASSERT_NE(r, nullptr) << wrong;
        const auto top = field_strings(r, 0, 5);
        // The correction must match exactly, but any of the first five places counts.
        if (std::find(top.begin(), top.end(), right) != top.end()) ++found;
        delete r;
    }
    // Nine tenths in whole numbers, without division: for 400 queries found must reach 360, since
    // 3600 >= 400 * 9.
    EXPECT_GE(found * 10, queries.size() * 9) << found << " of " << queries.size();
    std::printf("corrections among the first five: %zu of %zu\n", found, queries.size());

    // The same search again recalls nothing.
    delete run(*session, {queries[0].first, ""}, {"approx", ""});
    // The analysis is switched on after the first of the two equal searches. That one may scan the
    // base, as the loop above ended on another query; only the messages of the repetition are
    // collected.
    time_analysis_switch(1, 0);
    delete run(*session, {queries[0].first, ""}, {"approx", ""});
    const std::string messages = time_messages();
    time_analysis_switch(0, 0);
    EXPECT_EQ(messages.find("FULL_SCAN"), std::string::npos) << messages;
}

TEST_F(SessionWords, QueryWithOneEntryTooFewLeavesTheFieldsUntouched) {
    delete run(*session, {queries[0].first, "k1"}, {"approx", "exact"});
    // The graph pointer is kept for an identity check: after the refused query the field must
    // still hold this same object, not an equal one recalled again.
    TeraScanGraph* graph = session->get_field(0)->get_global_graph();
    ASSERT_NE(graph, nullptr);
    const int count = session->get_history_count();
    // One entry for a session of two fields. The text differs from the current one, so a search
    // that set field 0 before checking the count would show up in the next line.
    EXPECT_EQ(run(*session, {queries[1].first}, {"approx"}), nullptr);
    EXPECT_EQ(std::string(session->get_field(0)->get_query()), queries[0].first);
    EXPECT_EQ(session->get_field(0)->get_global_graph(), graph);
    EXPECT_EQ(std::string(session->get_field(1)->get_query()), "k1");
    // The fields keep their state, but the result of the earlier search is no longer offered as
    // the cached one.
    EXPECT_EQ(session->get_cached_result(), nullptr);
    EXPECT_LE(session->get_history_count(), count + 1);  // at most the new step's marker
}

TEST_F(SessionWords, ChangedQueryOfSelectedFieldReleasesItAndDropsTheRecallUnderIt) {
    DastSession& s = *session;
    delete run(s, {queries[0].first, ""}, {"approx", ""});
    DareSessionFieldQuery* word = s.get_field(0);
    DareSessionFieldQuery* kind = s.get_field(1);
    ASSERT_NE(word->get_global_graph(), nullptr);
    // Select the word's hits, as the select command does.
    AceAttach arena;
    bool computed = false;
    const DastInfoList hits = word->get_context_ids(&computed, &arena);
    ASSERT_FALSE(hits.is_absent());
    // Marks the field as selected under the next selection number and records this in the history.
    // The context itself is narrowed by the separate select_field call below; both are needed for
    // a complete selection.
    word->set_num_hits(s.next_selection(), &s.history());
    ASSERT_GE(s.context().select_field(word->field()->get_logic_id(), hits), 1);
    ASSERT_GT(s.get_context_size(), 0);
    // The kind is recalled in range mode under that selection.
    delete run(s, {queries[0].first, "k1"}, {"approx", "arrayop"});
    ASSERT_NE(kind->get_global_graph(), nullptr);
    // The mask names the fields whose selections the recall was made under. This link is what lets
    // a later change of the word find the kind's graph and drop it.
    EXPECT_TRUE(kind->get_context_masks().test(word->field()->get_logic_id()));
    EXPECT_EQ(word->get_status(), 5);

    DareMask dropped;
    // The new text releases the word's selection first. The kind's graph was limited to the
    // records of that selection, so it no longer fits and goes too, although the kind's own query
    // is untouched.
    EXPECT_EQ(s.set_field_query(0, queries[1].first.c_str(), DastOptions::APPROX, false), 2);
    EXPECT_EQ(word->get_num_hits(), 0);
    // The word was the one selected field, so no selection remains. The size is then -1, not 0.
    EXPECT_EQ(s.context().get_size(), -1);
    EXPECT_EQ(kind->get_global_graph(), nullptr);
    // Being marked as changed makes the kind due for a new recall, now without the old
    // restriction.
    EXPECT_TRUE(kind->is_changed());
    // A field that is not selected releases nothing.
    EXPECT_EQ(s.invalidate_field(1, &dropped), 0);
}

TEST_F(SessionWords, UndoAndRedoReplayTheQueries) {
    DastSession& s = *session;
    // Right after construction there is no step: nothing changes.
    DastResult* r = s.apply_history(DareSessionHistory::UNDO, false, &rep);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->can_undo(), 0);
    EXPECT_EQ(s.get_field(0)->get_query(), nullptr);
    delete r;

    // Two searches make two steps. Undoing one leads back to a, and redoing it leads forward to b.
    const std::string a = queries[0].first, b = queries[1].first;
    delete run(s, {a, ""}, {"approx", ""});
    delete run(s, {b, ""}, {"approx", ""});
    r = s.apply_history(DareSessionHistory::UNDO, true, &rep);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(std::string(s.get_field(0)->get_query()), a);
    const auto top = field_strings(r, 0, 5);
    // The result belongs to the replayed query: it must hold the correction of a, not that of b.
    EXPECT_NE(std::find(top.begin(), top.end(), queries[0].second), top.end());
    EXPECT_EQ(r->can_redo(), 1);
    delete r;
    r = s.apply_history(DareSessionHistory::REDO, false, &rep);
    EXPECT_EQ(std::string(s.get_field(0)->get_query()), b);
    delete r;
}

TEST_F(SessionWords, CloneSearchesAsItsTemplate) {
    std::unique_ptr<DastSession> copy(session->clone(false, &rep));
    ASSERT_NE(copy, nullptr);
    for (size_t i = 0; i < 5; ++i) {
        // Both sessions get the same queries in the same order, so their histories and graphs
        // develop alike and the suggestions can be compared text by text.
        DastResult* a = run(*session, {queries[i].first, ""}, {"approx", ""});
        DastResult* b = run(*copy, {queries[i].first, ""}, {"approx", ""});
        ASSERT_TRUE(a && b);
        EXPECT_EQ(field_strings(a, 0, 5), field_strings(b, 0, 5));
        delete a;
        delete b;
    }
}

TEST_F(SessionWords, FlexCombinationFailsWithACheckReport) {
    // The fixture's session is replaced by one with a second combination, while the loaded base
    // stays in use.
    session.reset();
    session = std::make_unique<DastSession>(base.get(), false);
    ASSERT_EQ(
        session->config_session(
            session_config(kWordFields, "(word&kind)", "\tfree\t{\n\t\tFLEX_CONFIG\t{\n\t\t}\n\t}\n").c_str(),
            &rep),
        0);
    // The return value is the zero-based index of the combination: "free" comes second, after the
    // one for the logic text.
    ASSERT_EQ(session->switch_active_combination("free"), 1);
    AceCollectReporter checks;
    // The check is reported to the default reporter, not to the rep passed along, so the default
    // has to be swapped to catch it.
    AceReporter::set_as_default(&checks);
    EXPECT_EQ(session->top_level_evaluation(nullptr, &rep), nullptr);
    // The expected message quotes a source expression of the evaluation, so rewording that
    // expression there means changing this text too.
    EXPECT_TRUE(checks.has("result = flexform(flex_config, query, false, rep)"))
        << ::testing::PrintToString(checks.messages);
    // The search hands the failed evaluation on: statuses, no suggestions.
    DastResult* r = run(*session, {queries[0].first, ""}, {"approx", ""});
    // The default must be restored before the local collector goes out of scope, and before the
    // ASSERT below, which could leave the test early. The checks since the swap are EXPECTs, which
    // do not return.
    AceReporter::set_as_default(AceReporter::standard_reporter());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->get_num_suggs(), 0);
    EXPECT_STREQ(r->get_field_status(0)->get_string(), queries[0].first.c_str());
    delete r;
}

TEST_F(SessionWords, BlankQueryOnAFieldThatTakesBlankQueries) {
    DareSessionFieldQuery* word = session->get_field(0);
    DareSessionFieldQuery* kind = session->get_field(1);
    // The returned change bits are not zero even though the text stays none; they cover a change
    // of mode as well as one of the query.
    EXPECT_NE(word->set_query("-BLANK-", DastOptions::EXACT, false, nullptr), 0);
    EXPECT_EQ(word->get_query(), nullptr);
    EXPECT_NE(kind->set_query("-BLANK-", DastOptions::EXACT, false, nullptr), 0);
    EXPECT_STREQ(kind->get_query(), "-BLANK-");
}

TEST_F(SessionWords, AlternativesStatusesAndTheContext) {
    DastSession& s = *session;
    // The result types are bits and are combined before the search; the alternatives read below
    // depend on the third one.
    s.set_result_type(DastSession::RESULT_STRINGS | DastSession::RESULT_QUALITIES |
                      DastSession::RESULT_ALTERNATIVES);
    const auto& [wrong, right] = queries[0];
    DastResult* r = run(s, {wrong, ""}, {"approx", ""});
    ASSERT_NE(r, nullptr);
    ASSERT_GT(r->get_num_alts_field(0), 0);
    bool hasRight = false;
    for (int i = 0; i < r->get_num_alts_field(0); ++i) {
        const DastCandidate* c = r->get_alt_field(0, i);
        EXPECT_EQ(c->get_status(), DastCandidate::IN_CONTEXT);
        EXPECT_GE(c->get_num_hits(), 1);
        // The correction may stand at any place among the alternatives, so the flag gathers over
        // the whole loop.
        hasRight |= std::string(c->get_rep()) == right;
    }
    EXPECT_TRUE(hasRight);
    EXPECT_EQ(r->get_num_alts_field(1), 0);  // no query
    // The first base field (index 0) has its best quality in the status.
    EXPECT_EQ(r->get_field_status(0)->get_status(), DastStatus::GREEN);
    EXPECT_GT(r->get_field_status(0)->best_cand(), 0);
    EXPECT_EQ(r->get_field_status(1)->get_status(), DastStatus::EMPTY);
    EXPECT_EQ(r->get_curr_field(), 0);
    EXPECT_GE(r->get_sugg(0)->get_field_quality(0), 0);
    // The record number is copied out because the result is deleted next, while the context below
    // is built around it.
    const uint32_t top = r->get_sugg(0)->get_record_id();
    delete r;

    // A context without the found records turns the field orange and keeps
    // every suggestion inside it.
    std::vector<uint32_t> ids;
    for (uint32_t id = 1; id <= 20; ++id)
        if (id != top) ids.push_back(id);
    DastInfoList context;
    // The list holds 19 ids when the best record lies within 1 to 20, otherwise 20. The sizes
    // below are therefore compared with ids.size() and not with a fixed number.
    context.init_kind(int(ids.size()), ids.data(), false);
    ASSERT_EQ(s.set_context(&context), 0);
    EXPECT_EQ(s.get_context_size(), int64_t(ids.size()));
    r = run(s, {wrong, ""}, {"approx", ""});
    ASSERT_NE(r, nullptr);
    for (int i = 0; i < r->get_num_suggs(); ++i)
        EXPECT_TRUE(std::count(ids.begin(), ids.end(), r->get_sugg(i)->get_record_id())) << i;
    EXPECT_EQ(r->get_size_context(), int(ids.size()));
    // The small context may still contain similar words, which are legitimate suggestions. The
    // orange status is required only when nothing was found inside it.
    if (r->get_num_suggs() == 0) {
        EXPECT_EQ(r->get_field_status(0)->get_status(), DastStatus::ORANGE);
    }
    delete r;
    ASSERT_EQ(s.set_context(nullptr), 0);
    // Clearing the context brings back all records. Record 0 does not count as one, hence one less
    // than the number the base reports.
    EXPECT_EQ(s.get_context_size(), base->get_num_records() - 1);
}

TEST_F(SessionWords, ControlFieldRecallsItsRecordList) {
    session.reset();
    session = std::make_unique<DastSession>(base.get(), false);
    const std::string config =
        "FIELDS\t{\n\tword\t{\n\t\tBUILD_FIELD\tWORD\n\t}\n\tids\t{\n\t}\n}\n"
        "COMBINATIONS\t{\n\tall\t{\n\t\tFIXED_CONFIG\t{\n\t\t\tLOGIC\t(word&ids)\n"
        "\t\t}\n\t}\n}\n";
    ASSERT_EQ(session->config_session(config.c_str(), &rep), 0);
    DareSessionFieldQuery* ids = session->get_field(1);
    // The field "ids" has no BUILD_FIELD in the configuration above. It is thus not tied to the
    // base, and its query is read as a list of record numbers.
    ASSERT_TRUE(ids->is_control());
    session->set_field_query(1, "5-3|1", DastOptions::ARRAYOP, false);
    EXPECT_EQ(session->control_query(1, &rep), 0);
    ASSERT_NE(ids->get_global_graph(), nullptr);
    EXPECT_FALSE(ids->is_changed());
    AceAttach arena;
    bool computed = false;
    const DastInfoList hits = ids->get_context_ids(&computed, &arena);
    // "5-3" is a range given backwards and stands for 3, 4 and 5; with 1 that makes four records.
    EXPECT_EQ(hits.get_num_records(), 4);
    // A field already in progress is not entered again.
    ids->set_in_progress(true);
    AceCollectReporter warnings;
    EXPECT_EQ(session->control_query(1, &warnings), 0);
    EXPECT_TRUE(warnings.has("is already being processed")) << ::testing::PrintToString(warnings.messages);
    // The flag has to be cleared again, because the search below processes this field.
    ids->set_in_progress(false);
    // Searched together: the word of record 3 with the list finds record 3 first.
    const std::string word = session->field_string(0, 3, false, 0, &arena);
    ASSERT_FALSE(word.empty());
    DastResult* r = run(*session, {word, "5-3|1"}, {"exact", "arrayop"});
    ASSERT_NE(r, nullptr);
    ASSERT_GT(r->get_num_suggs(), 0);
    EXPECT_EQ(r->get_sugg(0)->get_record_id(), 3u);
    delete r;
}

TEST_F(SessionWords, OrQueryOfManyPartsStartsAtTheStringsLength) {
    DastBaseFieldRecall* field = session->get_field(0)->get_base_field();
    std::string text;
    const char* parts[] = {"ab",           "abc",           "abcd",           "abcde",      "abcdef",
                           "abcdefg",      "abcdefgh",      "abcdefghi",      "abcdefghij", "abcdefghijk",
                           "abcdefghijkl", "abcdefghijklm", "abcdefghijklmn", "xyzzy",      "qwerty",
                           "asdfgh",       "zxcvbnm"};
    for (const char* p : parts) text += std::string(text.empty() ? "" : "|") + p;
    DareOrQuery q(field, text.c_str(), DastOptions::APPROX, &rep);
    EXPECT_EQ(q.num_parts(), 17);
    EXPECT_EQ(q.eval("qwerty"), 255);
    // Read right after the first eval. "qwerty" is the fifteenth of 17 parts and shares its length
    // of 6 with "abcdef" and "asdfgh".
    EXPECT_LT(q.ratings(), 17);  // a perfect part of the same length ends the search
    EXPECT_EQ(q.eval(""), 0);
    DareOrQuery few(field, "apple|pear", DastOptions::APPROX, &rep);
    EXPECT_EQ(few.eval("pear"), 255);
    // "plum" may resemble a part and score above 0, so the check merely excludes the full 255.
    EXPECT_LT(few.eval("plum"), 255);
}

TEST_F(SessionWords, RecordListRecall) {
    const int n = base->get_num_records();
    std::unique_ptr<TeraResult> all(session->special_recall(DastOptions::EXACT, ""));
    ASSERT_NE(all->groups, nullptr);
    EXPECT_STREQ(all->groups->head->string, "CONTEXT_LIST");
    // An exact recall with an empty text stands for all records, again without record 0.
    EXPECT_EQ(all->groups->head->count, n - 1);
    std::unique_ptr<TeraResult> list(session->special_recall(DastOptions::ARRAYOP, "5-3|1|0"));
    const unsigned* ids = nullptr;
    // The ids belong to the result, so list must outlive their use. The ASSERT also guards the
    // next line, which reads four of them.
    ASSERT_EQ(list->groups->head->get_infos(&ids), 4);
    // The ids come out ascending whatever the order in the text: the reversed range becomes 3 to
    // 5, the 1 moves to the front and the 0 is dropped.
    EXPECT_EQ(std::vector<unsigned>(ids, ids + 4), (std::vector<unsigned>{1, 3, 4, 5}));
    EXPECT_STREQ(list->groups->head->string, "RECORD_LIST");
    // The query of a record list rates a record number given as text: 255 for a member, 0 for any
    // other.
    EXPECT_EQ(list->query->eval("4"), 255);
    EXPECT_EQ(list->query->eval("2"), 0);
}

// Records whose word field holds "same" 50 times, for paging.
class SessionPaging : public SessionOverWords {
  protected:
    void SetUp() override {
        AceTempDirTest::SetUp();
        std::vector<std::vector<std::string>> rows;
        const char* others[] = {"apple", "banana", "cherry", "damson", "elder", "fig", "grape", "hazel"};
        // Record i + 1 gets row i, so 1 to 50 hold "same" and 51 to 58 hold the eight other words
        // once each. Rows 58 and 59 fall back to "apple", which thus occurs three times.
        for (int i = 0; i < 60; ++i) rows.push_back({i < 50 ? "same" : others[i - 50 < 8 ? i - 50 : 0], "k"});
        open_session(rows);
    }
};

TEST_F(SessionPaging, WantedPlusOneWithoutEndAndGroupsSkippedByStart) {
    session->set_num_suggs(20);
    DastResult* r = run(*session, {"same", ""}, {"exact", ""});
    ASSERT_NE(r, nullptr);
    // Without an end the result holds one more than the 20 wanted, which shows that further
    // records exist.
    EXPECT_EQ(r->get_num_suggs(), 21);
    EXPECT_EQ(std::string(r->get_sugg(0)->get_field_rep(0)), "same");
    delete r;
    TeraResult* ev = session->top_level_evaluation(nullptr, &rep);
    ASSERT_NE(ev, nullptr);
    // Given an explicit end of 20, the same evaluation yields exactly 20, without the extra one.
    // The evaluation stays the test's own and is deleted separately.
    r = session->build_result(ev, false, 0, 20);
    EXPECT_EQ(r->get_num_suggs(), 20);
    delete r;
    delete ev;

    // Start 5 over a group of 3 records and one of 10.
    TeraResult groups("q", 0, 100, 255, nullptr);
    auto cand = [&](const char* name, unsigned from, int n) {
        // The ids are allocated in the arena of groups, as is the name, so they live as long as
        // the groups that refer to them.
        auto* infos = static_cast<unsigned*>(groups.arena.malloc(int64_t(n) * 4));
        for (int i = 0; i < n; ++i) infos[i] = from + unsigned(i);
        return TeraCand::create(groups.arena.strdup(name), n, infos);
    };
    groups.add(250, cand("250", 1, 3));
    groups.add(200, cand("200", 4, 10));
    // The start counts records across groups: the 3 of the first are skipped whole, then 2 of the
    // second (4 and 5). Record 6 comes first and 8 remain. The end of -1 means no end.
    r = session->build_result(&groups, false, 5, -1);
    std::vector<unsigned> ids;
    for (int i = 0; i < r->get_num_suggs(); ++i) ids.push_back(r->get_sugg(i)->get_record_id());
    EXPECT_EQ(ids, (std::vector<unsigned>{6, 7, 8, 9, 10, 11, 12, 13}));
    EXPECT_EQ(r->get_sugg(0)->get_quality(), 200);
    delete r;
    // The lowest start with an end: no signed overflow (UBSan), a result of
    // at most the end.
    r = session->build_result(&groups, false, INT_MIN, 6);
    // Taking the start from the end would give 6 + 2147483648 = 2147483654, which is beyond the
    // range of int.
    ASSERT_NE(r, nullptr);
    EXPECT_LE(r->get_num_suggs(), 6);
    delete r;
}

TEST_F(SessionPaging, SampleOfAFieldWithoutQuery) {
    DastResult r(2, 0, 0, 10);
    ASSERT_EQ(session->build_sample(&r, 0), 0);
    std::set<std::string> reps;
    // The set merges repeated texts, so the checks ask whether a frequent and a rare word both
    // appear, not how often or where.
    for (int i = 0; i < r.get_num_alts_field(0); ++i) reps.insert(r.get_alt_field(0, i)->get_rep());
    EXPECT_TRUE(reps.count("same"));
    EXPECT_TRUE(reps.count("apple"));
    EXPECT_EQ(r.get_curr_field(), 0);
    EXPECT_EQ(session->get_field(0)->get_global_graph(), nullptr);  // the sample's graph is dropped
}

TEST_F(SessionPaging, SortSequencingOrdersEachGroupByTheSortCriteria) {
    // Records 51..58 hold distinct words; one group lists them backwards.
    TeraResult groups("q", 0, 100, 255, nullptr);
    auto* infos = static_cast<unsigned*>(groups.arena.malloc(8 * 4));
    // Lists 58 down to 51, that is "hazel" to "apple". The group's own order is thus the opposite
    // of the sorted one, and a result that ignored the sort criteria would fail the first check.
    for (int i = 0; i < 8; ++i) infos[i] = unsigned(58 - i);
    groups.add(230, TeraCand::create(groups.arena.strdup("230"), 8, infos));
    session->config().set_sequencing(DareSessionConfig::SORT);
    ASSERT_EQ(session->set_sort_order("word"), 0);
    DastResult* r = session->build_result(&groups, false, 0, -1);
    std::vector<std::string> words = field_strings(r, 0, 8);
    // The count is needed because an empty list also passes is_sorted.
    ASSERT_EQ(words.size(), 8u);
    EXPECT_TRUE(std::is_sorted(words.begin(), words.end())) << ::testing::PrintToString(words);
    delete r;
    ASSERT_EQ(session->set_sort_order("word:REVERSE"), 0);
    r = session->build_result(&groups, false, 0, -1);
    words = field_strings(r, 0, 8);
    // Walking backwards and finding ascending order means the words descend, from "hazel" to
    // "apple".
    EXPECT_TRUE(std::is_sorted(words.rbegin(), words.rend())) << ::testing::PrintToString(words);
    delete r;
}

}  // namespace
