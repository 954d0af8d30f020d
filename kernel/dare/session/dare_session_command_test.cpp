// The session commands over a small built base: selections (one number per
// multi-select, NO_SELECT closures, unknown names), rows and their windows,
// views of the cached result, suggestions without evaluation, counting
// against sqlite3's GROUP BY of the same TAB file, undo/redo of selections
// and combination switches, quality reshaping and teaser filling.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ace/core/test_support.h"
#include "dare/result/dast_result.h"
#include "dare/rules/dare_ovri_config.h"
#include "dare/session/dare_multi_query.h"
#include "dare/session/dare_sequencing.h"
#include "dare/session/dare_session.h"
#include "dare/session/dare_session_test_support.h"
#include "dast/base/dast_test_support.h"
#include "dast/method/dast_options.h"
#include "dast/method/dast_parallel_resource.h"
#include "tera/result/teaser.h"

namespace {

using namespace dare_session_test;

const std::vector<FieldSpec> kCommandFields = {{"WORD", "advanced|changing|full|original"},
                                               {"KIND", "advanced|changing|full|original"}};
constexpr int kCommandRows = 25;

std::string command_kind_of(int i) {
    return i % 5 == 0 ? "ka" : i % 2 ? "kb" : "kc";
}

// A session over a base of the command fields built from rows.
class CommandSession : public SessionFixture {
  protected:
    void open(const std::vector<std::vector<std::string>>& rows, const std::string& extraCombinations = "") {
        base = build_base(dir_, kCommandFields, rows, &rep);
        ASSERT_TRUE(base);
        start_session(kCommandFields, "(word&kind)", extraCombinations);
    }
};

class SessionCommands : public CommandSession {
  protected:
    void SetUp() override {
        AceTempDirTest::SetUp();
        std::vector<std::vector<std::string>> rows;
        for (int i = 1; i <= kCommandRows; ++i)
            rows.push_back({"w" + std::to_string(100 + i), command_kind_of(i)});
        open(rows, "\tother\t{\n\t\tFIXED_CONFIG\t{\n\t\t\tLOGIC\t(kind)\n\t\t}\n\t}\n");
    }
    DastResult* search(const char* word, const char* wordMode, const char* kind, const char* kindMode) {
        const char* texts[] = {word, kind};
        const char* modes[] = {wordMode, kindMode};
        DareMultiQuery q(2, texts, modes);
        return session->search(&q, false);
    }
    std::vector<uint32_t> row_ids(DastResult* r) {
        std::vector<uint32_t> ids;
        for (int i = 0; r && i < r->get_num_suggs(); ++i) ids.push_back(r->get_sugg(i)->get_record_id());
        delete r;
        return ids;
    }
    int kind_count(const std::string& kind) {
        int n = 0;
        for (int i = 1; i <= kCommandRows; ++i) n += command_kind_of(i) == kind;
        return n;
    }
};

TEST_F(SessionCommands, MultiSelectGivesOneNumberAndRefusesShortQueries) {
    AceDefaultCollectReporter messages;
    const char* one[] = {"w103"};
    const char* oneMode[] = {"exact"};
    DareMultiQuery shortQuery(1, one, oneMode);
    EXPECT_EQ(session->multi_select(&shortQuery), -1);
    EXPECT_TRUE(messages.has("Wrong number of fields specified to select record."));

    const int saved = DastParallelResource::get_single_field_parallel();
    for (int parallel : {0, 1}) {
        SCOPED_TRACE(parallel);
        DastParallelResource::set_single_field_parallel(parallel);
        const char* texts[] = {"w105", "ka"};
        const char* modes[] = {"exact", "exact"};
        DareMultiQuery q(2, texts, modes);
        ASSERT_EQ(session->multi_select(&q), 0);
        const int number = session->get_field(0)->get_num_hits();
        EXPECT_GT(number, 0);
        EXPECT_EQ(session->get_field(1)->get_num_hits(), number);
        EXPECT_EQ(session->get_field(0)->get_status(), 5);
        // Record 5 holds w105 and ka: the intersection is that record.
        EXPECT_EQ(session->get_context_size(), 1);
    }
    DastParallelResource::set_single_field_parallel(saved);
}

TEST_F(SessionCommands, SelectionsNoSelectAndDeselect) {
    delete search("", "empty", "ka", "exact");
    const int64_t all = session->get_context_size();
    // A NO_SELECT field in the closure: the context stays, statuses update.
    ASSERT_EQ(session->config().inhibit_select("kind", 1), 1);
    EXPECT_EQ(session->select("kind"), 0);
    EXPECT_EQ(session->get_context_size(), all);
    EXPECT_EQ(session->get_field(1)->get_num_hits(), 0);
    EXPECT_EQ(session->get_field(1)->get_status(), 4);
    ASSERT_EQ(session->config().inhibit_select("kind", 0), 1);

    EXPECT_EQ(session->select("kind"), 0);
    EXPECT_EQ(session->get_context_size(), kind_count("ka"));
    EXPECT_EQ(session->get_field(1)->get_status(), 5);
    EXPECT_EQ(session->select("nope"), -1);

    // An unknown second name: the first is released, -1, no status update.
    const char* names[] = {"kind", "nope"};
    EXPECT_EQ(session->deselect(names, 2), -1);
    EXPECT_EQ(session->get_field(1)->get_num_hits(), 0);
    EXPECT_EQ(session->get_context_size(), all);
}

TEST_F(SessionCommands, ClearContextReleasesSelectionsButNotTheBaseList) {
    const int64_t all = session->get_context_size();
    EXPECT_EQ(session->clear_context(), 0);  // nothing selected
    delete search("", "empty", "ka", "exact");
    ASSERT_EQ(session->select("kind"), 0);
    ASSERT_EQ(session->get_context_size(), kind_count("ka"));
    EXPECT_EQ(session->clear_context(), 2);
    EXPECT_EQ(session->get_context_size(), all);
    EXPECT_EQ(session->get_field(1)->get_num_hits(), 0);
    EXPECT_EQ(session->get_field(1)->get_status(), 4);  // its query still finds records
    EXPECT_EQ(session->clear_context(), 0);
    // One step: undo selects the field again.
    delete session->undo(false);
    EXPECT_EQ(session->get_context_size(), kind_count("ka"));

    // A base record list alone is no selection and stays.
    EXPECT_EQ(session->clear_context(), 2);
    static const uint32_t few[] = {2, 4, 6};
    DastInfoList list;
    list.init_kind(3, few, false);
    ASSERT_EQ(session->set_context(&list), 0);
    EXPECT_EQ(session->clear_context(), 0);
    EXPECT_EQ(session->get_context_size(), 3);
    ASSERT_EQ(session->select("kind"), 0);
    EXPECT_EQ(session->clear_context(), 2);
    EXPECT_EQ(session->get_context_size(), 3);
}

TEST_F(CommandSession, FlexformFieldsAddBaseFieldsToAFieldsSearch) {
    const std::vector<FieldSpec> fields = {{"STREET", "basic|changing|full|original"},
                                           {"CITY", "basic|changing|full|original"}};
    base = build_base(dir_, fields,
                      {{"hauptstrasse", "berlin"}, {"gartenweg", "bonn"}, {"ringweg", "berlin"}}, &rep);
    ASSERT_TRUE(base);
    start_session(fields, "(street&city)");
    AceDefaultCollectReporter checks;
    std::vector<int> ids;
    ASSERT_EQ(session->config().get_flexform_fields("street", &ids), 1);
    EXPECT_EQ(ids, std::vector<int>{0});
    // The free search of the street field finds a city only once it
    // searches the city field: the candidates found there.
    const auto cities = [this](const char* text) {
        EXPECT_EQ(session->update("street", text, DastOptions::FS_DETECT, true), 0);
        int found = 0;
        dare_visit_graph_cands(session->get_field(0)->get_global_graph(),
                               [&](const TeraScanGraph::Edge& e, const TeraCandGroup&, TeraCand* c) {
                                   found += e.tag == 1 && std::string(c->string).find("berlin") == 0;
                                   return false;
                               });
        return found;
    };
    EXPECT_EQ(cities("hauptstrasse berlin"), 0);

    const char* city[] = {"CITY"};
    const char* unknown[] = {"CITY", "NOPE"};
    EXPECT_EQ(session->set_flexform_fields("nope", 1, city), -1);
    EXPECT_TRUE(checks.has("field = sesConfig.get_session_field(field_name)"));
    EXPECT_EQ(session->set_flexform_fields("street", 0, city), -1);
    EXPECT_EQ(session->set_flexform_fields("street", 2, unknown), -1);
    EXPECT_TRUE(checks.has("bfid = base->get_field_index(fs_fields[i])"));
    ASSERT_EQ(session->config().get_flexform_fields("street", &ids), 1);  // none of the names kept

    EXPECT_EQ(session->set_flexform_fields("street", 1, city), 1);
    EXPECT_EQ(session->set_flexform_fields("street", 1, city), -1);  // set before
    ASSERT_EQ(session->config().get_flexform_fields("street", &ids), 2);
    EXPECT_EQ(ids, (std::vector<int>{0, 1}));
    EXPECT_GT(cities("hauptstrasse berlin"), 0);
    // A clone searches the same base fields.
    std::unique_ptr<DastSession> copy(session->clone(false, &rep));
    ASSERT_TRUE(copy);
    ASSERT_EQ(copy->config().get_flexform_fields("street", &ids), 2);
    EXPECT_EQ(copy->get_field(0)->num_entries(), 2);
}

TEST_F(SessionCommands, RowWindowsViewsAndSuggestions) {
    struct Case {
        int start, end;
        bool reverse;
        uint32_t first, last;
        size_t count;
    };
    const Case cases[] = {{10, -1, false, 11, 25, 15},
                          {10, -1, true, 15, 1, 15},
                          {-1, -1, false, 1, 25, 25},
                          {0, 3, true, 25, 23, 3},
                          {20, 40, false, 21, 25, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        const std::vector<uint32_t> ids =
            row_ids(session->get_row(nullptr, nullptr, c.start, c.end, c.reverse, 0));
        ASSERT_EQ(ids.size(), c.count);
        EXPECT_EQ(ids.front(), c.first);
        EXPECT_EQ(ids.back(), c.last);
    }
    // A record list keeps the order of its parts.
    EXPECT_EQ(row_ids(session->get_row("7|2-3", nullptr, -1, -1, false, 0)),
              (std::vector<uint32_t>{7, 2, 3}));
    // Sorted by kind descending: every kc before kb before ka.
    DastResult* sorted = session->get_row(nullptr, "-kind", -1, -1, false, 0);
    ASSERT_NE(sorted, nullptr);
    for (int i = 1; i < sorted->get_num_suggs(); ++i)
        EXPECT_GE(std::string(sorted->get_sugg(i - 1)->get_field_rep(1)),
                  std::string(sorted->get_sugg(i)->get_field_rep(1)));
    delete sorted;

    // view(-1, -1) hands the cached result out, then there is none.
    DastResult* r = search("w107", "approx", "", "empty");
    ASSERT_NE(r, nullptr);
    const int suggs = r->get_num_suggs();
    ASSERT_GT(suggs, 0);
    // suggest after search and select: a copy of the search's result.
    delete search("w107", "approx", "kb", "exact");
    DastResult* searched = search("w107", "approx", "kb", "exact");
    ASSERT_EQ(session->select("kind"), 0);
    DastResult* copy = session->suggest(nullptr, false);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->get_num_suggs(), searched->get_num_suggs());
    for (int i = 0; i < copy->get_num_suggs(); ++i)
        EXPECT_EQ(copy->get_sugg(i)->get_record_id(), searched->get_sugg(i)->get_record_id());
    delete copy;
    DastResult* viewed = session->view(-1, -1);
    EXPECT_NE(viewed, nullptr);
    EXPECT_EQ(session->view(-1, -1), nullptr);
    delete viewed;
    delete searched;
    delete r;
    // After clear, suggest evaluates again.
    EXPECT_EQ(session->clear("kind", false), 0);
    DastResult* again = session->suggest(nullptr, false);
    ASSERT_NE(again, nullptr);
    EXPECT_GT(again->get_num_suggs(), 0);
    delete again;
}

TEST_F(SessionCommands, RowsSkipExcludedRecordsAndSortInsideLimitsFirst) {
    // Records on the configuration's list never show as rows; the total
    // still counts them.
    static const uint32_t excluded[] = {3, 5};
    session->config().recordList.init_kind(2, excluded, false);
    DastResult* r = session->get_row(nullptr, nullptr, 0, 6, false, 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->get_max_suggs(), kCommandRows);
    EXPECT_EQ(row_ids(r), (std::vector<uint32_t>{1, 2, 4, 6}));
    session->config().recordList.clear();

    // A sort field in arrayop mode with a query: the records inside its
    // limits come first, in key order; the others keep their order after.
    ASSERT_EQ(session->update("word", "w110-w115", DastOptions::ARRAYOP, false), 0);
    std::vector<uint32_t> expected;
    for (uint32_t id = 10; id <= 15; ++id) expected.push_back(id);
    for (uint32_t id = 1; id <= kCommandRows; ++id)
        if (id < 10 || id > 15) expected.push_back(id);
    EXPECT_EQ(row_ids(session->get_row(nullptr, "word", -1, -1, false, 0)), expected);
    // Without a query the field sorts every record by its value.
    ASSERT_EQ(session->update("word", "", DastOptions::EMPTY, false), 0);
    const std::vector<uint32_t> plain = row_ids(session->get_row(nullptr, "word", -1, -1, false, 0));
    ASSERT_EQ(plain.size(), size_t(kCommandRows));
    for (size_t k = 0; k < plain.size(); ++k) EXPECT_EQ(plain[k], uint32_t(k + 1));
}

TEST_F(SessionCommands, CountOnAControlFieldIsRefused) {
    DastSession s(base.get(), false);
    ASSERT_EQ(s.config_session("FIELDS\t{\n\tword\t{\n\t\tBUILD_FIELD\tWORD\n\t}\n\tctl\t{\n\t}\n}\n"
                               "COMBINATIONS\t{\n\tall\t{\n\t\tFIXED_CONFIG\t{\n\t\t\tLOGIC\t(word)\n\t\t}\n"
                               "\t}\n}\n",
                               &rep),
              0);
    AceDefaultCollectReporter messages;
    std::unique_ptr<DastResult> r(s.count("ctl", DastSession::CountArgs()));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->get_num_suggs(), 0);
    EXPECT_EQ(r->get_num_alts_field(1), 0);
    EXPECT_TRUE(
        messages.has("Trying to count on non-countable field 'ctl'. Counting requires advanced "
                     "featureset or countable index method."));
}

TEST_F(SessionCommands, ReshapeQualityFollowsTheFieldsShape) {
    // RESCALE with threshold 190 and penalty 10: 0 up to 190, then
    // (q - 190) * 255 / 65 - 10.
    ASSERT_EQ(session->set_field_shape("word", "RESCALE"), 0);
    ASSERT_EQ(session->set_field_penalty("word", 10), 1);
    ASSERT_EQ(session->get_field_rescale(0), 190);
    struct Case {
        int qual;
        bool empty;
        int expected;
    };
    const Case withoutDefault[] = {{100, false, 0}, {190, false, 0},  {200, false, 29}, {255, false, 245},
                                   {200, true, 29}, {256, false, -1}, {-1, false, -1}};
    for (const Case& c : withoutDefault) {
        SCOPED_TRACE(c.qual);
        EXPECT_EQ(session->reshape_quality("word", c.qual, c.empty), c.expected);
    }
    // With a default value the empty entry takes it through the shape:
    // (230 - 190) * 255 / 65 - 10 = 146.
    ASSERT_EQ(session->set_field_def_value("word", 230), 1);
    EXPECT_EQ(session->reshape_quality("word", 100, true), 146);
    EXPECT_EQ(session->reshape_quality("word", 100, false), 0);
    // MANDATORY keeps the qualities from the threshold on (less the penalty).
    ASSERT_EQ(session->set_field_shape("kind", "MANDATORY"), 0);
    EXPECT_EQ(session->reshape_quality("kind", 189, false), 0);
    EXPECT_EQ(session->reshape_quality("kind", 191, false), 191);
    EXPECT_EQ(session->reshape_quality("nope", 200, false), -1);
}

TEST_F(SessionCommands, FillTeaserAddsTheFieldsCandidates) {
    delete search("w107", "approx", "", "empty");
    std::set<std::string> strings;
    dare_visit_graph_cands(session->get_field(0)->get_global_graph(),
                           [&](const TeraScanGraph::Edge&, const TeraCandGroup& g, const TeraCand* c) {
                               if (g.quality >= TeraTeaser::MIN_QUALITY && c->string)
                                   strings.insert(c->string);
                               return false;
                           });
    ASSERT_FALSE(strings.empty());
    // The bound is a minimum: above every quality nothing is added, the
    // default 0 adds every group.
    TeraTeaser none(nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(session->fill_teaser(&none, "word", false, 256), 0);
    EXPECT_EQ(none.num_matches(), 0);
    TeraTeaser teaser(nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(session->fill_teaser(&teaser, "word", false, 0), 0);
    EXPECT_EQ(teaser.num_matches(), int(strings.size()));
    AceAttach arena;
    for (const std::string& s : strings)
        EXPECT_STREQ(teaser.generate_teaser(s.c_str(), &arena, 0, 0, -1), ("<b>" + s + "</b>").c_str());
    // A field without recall graph and an unknown field add nothing.
    EXPECT_EQ(session->get_field(1)->get_global_graph(), nullptr);
    EXPECT_EQ(session->fill_teaser(&teaser, "kind", true, 0), 0);
    EXPECT_EQ(session->fill_teaser(&teaser, "nope", true, 0), 0);
    EXPECT_EQ(teaser.num_matches(), int(strings.size()));
}

TEST_F(SessionCommands, CountEqualsGroupByOfTheFile) {
    ASSERT_EQ(std::system("command -v sqlite3 >/dev/null"), 0)
        << "sqlite3 is needed (Debian package sqlite3)";
    std::ofstream(path("load.sql")) << "CREATE TABLE t(word TEXT, kind TEXT);\n.mode tabs\n.import "
                                    << path("records.tsv") << " t\n";
    ASSERT_EQ(std::system(("sqlite3 " + path("db.sqlite") + " < " + path("load.sql")).c_str()), 0);
    std::map<std::string, int> expected;
    for (const std::string& l : dast_run_lines("sqlite3 -separator '\t' " + path("db.sqlite") +
                                               " 'SELECT kind, COUNT(*) FROM t GROUP BY kind'")) {
        const size_t tab = l.find('\t');
        expected[l.substr(0, tab)] = std::atoi(l.substr(tab + 1).c_str());
    }
    DastSession::CountArgs args;
    args.freqSort = true;
    DastResult* r = session->count("kind", args);
    ASSERT_NE(r, nullptr);
    std::map<std::string, int> counted;
    for (int i = 0; i < r->get_num_alts_field(1); ++i) {
        const DastCandidate* c = r->get_alt_field(1, i);
        counted[c->get_rep()] = c->get_num_hits();
        if (i > 0) {
            EXPECT_GE(r->get_alt_field(1, i - 1)->get_num_hits(), c->get_num_hits());
        }
    }
    EXPECT_EQ(counted, expected);
    EXPECT_EQ(r->get_curr_field(), 1);
    delete r;

    // A cross count of kind alone counts over every record, too.
    const char* texts[] = {"", ""};
    const char* modes[] = {"empty", "exact"};
    DareMultiQuery cross(2, texts, modes);
    const int freq[] = {0, 1}, rev[] = {0, 0};
    r = session->cross_count(&cross, freq, rev, 100, false);
    ASSERT_NE(r, nullptr);
    std::map<std::string, int> crossed;
    for (int i = 0; i < r->get_num_alts_field(1); ++i)
        crossed[r->get_alt_field(1, i)->get_rep()] = r->get_alt_field(1, i)->get_num_hits();
    EXPECT_EQ(crossed, expected);
    EXPECT_EQ(r->get_num_alts_field(0), 0);
    delete r;
    EXPECT_EQ(session->get_total_count("kind", "kb"), expected["kb"]);
    EXPECT_EQ(session->get_total_count("nope", "kb"), -1);
    EXPECT_EQ(session->get_total_count_by_idx(7, "kb"), -1);

    // Within a selection only the selected records count.
    delete search("", "empty", "ka", "exact");
    ASSERT_EQ(session->select("kind"), 0);
    r = session->count("word", DastSession::CountArgs());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->get_num_alts_field(0), kind_count("ka"));
    delete r;
    EXPECT_EQ(session->count("nope", args), nullptr);
}

TEST_F(SessionCommands, UndoAndRedoOfSelectionsAndSwitches) {
    delete search("", "empty", "kc", "exact");
    const int64_t all = session->get_context_size();
    ASSERT_EQ(session->select("kind"), 0);
    ASSERT_EQ(session->get_context_size(), kind_count("kc"));
    delete session->undo(false);
    EXPECT_EQ(session->get_context_size(), all);
    EXPECT_NE(session->get_field(1)->get_status(), 5);
    delete session->redo(false);
    EXPECT_EQ(session->get_context_size(), kind_count("kc"));
    EXPECT_EQ(session->get_field(1)->get_status(), 5);

    // Widening by kind from one record brings every record of its kind.
    delete search("w110", "exact", "", "empty");
    ASSERT_EQ(session->select("word"), 0);
    ASSERT_EQ(session->get_context_size(), 1);
    ASSERT_EQ(session->widen_context("kind", nullptr), 0);
    EXPECT_EQ(session->get_context_size(), kind_count(command_kind_of(10)));
    delete session->undo(false);
    EXPECT_EQ(session->get_context_size(), 1);

    // Deduplicating by kind keeps one record per kind of the context.
    delete search("", "empty", "kb", "exact");
    ASSERT_EQ(session->select("kind"), 0);
    ASSERT_EQ(session->get_context_size(), kind_count("kb"));
    ASSERT_EQ(session->dedup_context("kind", false, nullptr), 0);
    EXPECT_EQ(session->get_context_size(), 1);
    EXPECT_EQ(session->dedup_context("nope", false, nullptr), -1);

    // A combination switch is one step.
    ASSERT_EQ(session->switch_active_combination("other"), 1);
    ASSERT_STREQ(session->config().get_active_combination()->get_name(), "other");
    delete session->undo(false);
    EXPECT_STREQ(session->config().get_active_combination()->get_name(), "all");
    delete session->redo(false);
    EXPECT_STREQ(session->config().get_active_combination()->get_name(), "other");
}

}  // namespace

namespace {

TEST_F(SessionCommands, AssessDecidesByTheRuleFile) {
    std::ofstream(path("rules.xml"))
        << "<?xml version=\"1.0\"?>\n<RVConfiguration qvversion=\"90.0\"><filters/><rules>"
           "<rule name=\"sure\"><input>all()</input><relation>s</relation>"
           "<acceptance class=\"record_min_qual\">255</acceptance><decision>EXACT</decision></rule>"
           "<rule name=\"close\"><input>all()</input><output>near</output><relation>c</relation>"
           "<acceptance class=\"min_num_records\">1</acceptance><decision>SUGGEST</decision></rule>"
           "</rules></RVConfiguration>\n";
    const char* noRules[] = {"w105", ""};
    const char* modes[] = {"approx", "empty"};
    DareMultiQuery q(2, noRules, modes);
    // Without rules: the empty result with the statuses.
    std::unique_ptr<DastResult> r(session->assess(&q));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->get_num_suggs(), 0);
    ASSERT_EQ(session->config().load_assess_logic(path("rules.xml").c_str(), &rep), 0);
    r.reset(session->assess(&q));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->get_category(), DastResult::EXACT);
    EXPECT_STREQ(r->get_rule(), "sure");
    ASSERT_GT(r->get_num_suggs(), 0);
    EXPECT_STREQ(r->get_sugg(0)->get_field_rep(0), "w105");
    const char* misspelt[] = {"w1055", ""};
    DareMultiQuery m(2, misspelt, modes);
    r.reset(session->assess(&m));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->get_category(), DastResult::SUGGEST);
    EXPECT_STREQ(r->get_rule(), "close");
    ASSERT_GT(r->get_num_suggs(), 0);
    EXPECT_STREQ(r->get_sugg(0)->get_record_info(), "c");
    // The result type is back to what it was.
    EXPECT_EQ(session->get_result_type(), DastSession::RESULT_STRINGS);
    // A clone shares the rules.
    std::unique_ptr<DastSession> copy(session->clone(false, &rep));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->config().get_assess_rules(), session->config().get_assess_rules());
    EXPECT_EQ(session->config().load_assess_logic(path("none.xml").c_str(), &rep), -1);

    // record_min_diff compares against the first differing value exactly
    // when ASSESS_ID_FIELD names a session field.
    std::ofstream(path("diff.xml")) << "<RVConfiguration qvversion=\"90.0\"><rules><rule name=\"d\">"
                                       "<acceptance class=\"record_min_diff\">5</acceptance></rule></rules>"
                                       "</RVConfiguration>";
    for (const char* idField : {"nope", "word"}) {
        session->config().set_assess_id_field(idField);
        ASSERT_EQ(session->config().load_assess_logic(path("diff.xml").c_str(), &rep), 0);
        const DareOvriAcceptor* a = session->config().get_assess_rules()->get_rule(0)->acceptor.get();
        EXPECT_EQ(dynamic_cast<const DareOvriRecordMinDiffWithDedupAcceptor*>(a) != nullptr,
                  std::string(idField) == "word");
    }
    // Context sort keys: a leading "-" is not part of the name.
    EXPECT_EQ(session->add_context_sort_key("-KIND", 2), 1);
    EXPECT_EQ(session->add_context_sort_key("KIND", 4), 1);
    EXPECT_EQ(session->add_context_sort_key("+WORD", 8), 2);
    EXPECT_EQ(session->clear_context_sort_key(), 0);
}

// Records whose words mix cases and punctuation: the byte order differs
// from any language's.
class SessionSorting : public CommandSession {
  protected:
    void SetUp() override {
        AceTempDirTest::SetUp();
        std::mt19937 rng(58);
        std::vector<std::vector<std::string>> rows;
        for (int i = 0; i < 60; ++i) {
            std::string w;
            for (int k = 0, len = 1 + int(rng() % 4); k < len; ++k) w += "aAbB_z~"[rng() % 7];
            rows.push_back({w, "k"});
            words.push_back(w);
        }
        open(rows);
    }
    std::vector<std::string> words;
};

TEST_F(SessionSorting, LexicalOnAnAdvancedFieldSortsAsTheCLocale) {
    ASSERT_EQ(session->set_sort_order("word"), 0);
    session->config().set_sequencing(DareSessionConfig::SORT);
    DareSortHolder holder;
    session->config().prepare_sequencing(&holder);
    ASSERT_EQ(holder.functions.size(), 1u);
    EXPECT_NE(dynamic_cast<AdvancedLexicalSortFunc*>(holder.functions[0]), nullptr);
    session->set_num_suggs(100);
    const char* texts[] = {"", "k"};
    const char* modes[] = {"empty", "exact"};
    DareMultiQuery q(2, texts, modes);
    std::unique_ptr<DastResult> r(session->search(&q, false));
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->get_num_suggs(), int(words.size()));
    std::string input;
    for (const std::string& w : words) input += w + "\n";
    std::ofstream(path("words.txt")) << input;
    const std::vector<std::string> expected = dast_run_lines("LC_ALL=C sort " + path("words.txt"));
    std::vector<std::string> got;
    for (int i = 0; i < r->get_num_suggs(); ++i) got.push_back(r->get_sugg(i)->get_field_rep(0));
    EXPECT_EQ(got, expected);
}

// Rows of a session's context: record id and the value of field 0.
std::vector<std::pair<uint32_t, std::string>> context_rows(DastSession& s) {
    std::vector<std::pair<uint32_t, std::string>> rows;
    std::unique_ptr<DastResult> r(s.get_row(nullptr, nullptr, -1, -1, false, 2));
    for (int i = 0; r && i < r->get_num_suggs(); ++i) {
        const char* v = r->get_sugg(i)->get_field_rep(0);
        rows.emplace_back(r->get_sugg(i)->get_record_id(), v ? v : "");
    }
    return rows;
}

// Switching abstraction keeps the selections: the context moves to the
// abstract records that hold its records (households of three persons), and
// back to every record folded under them; undo and redo switch the same way.
TEST_F(AceTempDirTest, AbstractionLevelMovesTheContextAndUndoReturns) {
    const std::vector<FieldSpec> fields = {{"HOUSE", "advanced|optimized|none|original"},
                                           {"NAME", "advanced|changing|full|original"},
                                           {"KIND", "advanced|changing|full|original"}};
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < 30; ++i)
        rows.push_back({"h" + std::to_string(i / 3), "n" + std::to_string(i), i < 15 ? "ka" : "kz"});
    AceCollectReporter rep;
    Base base = build_base(dir_, fields, rows, &rep);
    ASSERT_TRUE(base);
    using Rows = std::vector<std::pair<uint32_t, std::string>>;
    {
        DastSession s(base.get(), false);
        ASSERT_EQ(s.config_session(session_config(fields, "(house&name&kind)").c_str(), &rep), 0);
        EXPECT_EQ(s.set_abstraction_level("name"), -1);  // not an abstracting field
        const char* texts[] = {"", "n7", ""};
        const char* modes[] = {"empty", "exact", "empty"};
        DareMultiQuery q(3, texts, modes);
        delete s.search(&q, false);
        ASSERT_EQ(s.select("name"), 0);
        ASSERT_EQ(context_rows(s), (Rows{{8, "h2"}}));

        ASSERT_EQ(s.set_abstraction_level("house"), 0);
        ASSERT_NE(s.get_base(), base.get());
        EXPECT_EQ(s.get_base()->get_abstraction_mask(), 1u);
        EXPECT_LT(s.get_num_records(), base->get_num_records());
        // The selection stays: one household, the third.
        EXPECT_GT(s.get_field(1)->get_num_hits(), 0);
        EXPECT_EQ(s.get_field(1)->get_status(), 5);
        EXPECT_EQ(context_rows(s), (Rows{{3, "h2"}}));
        // A further selection narrows within it: no person of the household
        // of n7 has the kind kz.
        ASSERT_EQ(s.update("kind", "kz", DastOptions::EXACT, false), 0);
        ASSERT_EQ(s.select("kind"), 0);
        EXPECT_GT(s.get_field(2)->get_num_hits(), 0);
        EXPECT_EQ(s.get_context_size(), 0);
        delete s.undo(false);
        EXPECT_EQ(context_rows(s), (Rows{{3, "h2"}}));

        // Back on the own base: every person of that household.
        EXPECT_EQ(s.clear_abstraction(), 0);
        EXPECT_EQ(s.get_base(), base.get());
        EXPECT_EQ(context_rows(s), (Rows{{7, "h2"}, {8, "h2"}, {9, "h2"}}));
        delete s.undo(false);
        EXPECT_EQ(s.get_base()->get_abstraction_mask(), 1u);
        EXPECT_EQ(context_rows(s), (Rows{{3, "h2"}}));
        delete s.redo(false);
        EXPECT_EQ(s.get_base(), base.get());
        EXPECT_EQ(s.get_context_size(), 3);
        // No names: the overall abstraction, every interval field of the base.
        EXPECT_EQ(s.set_abstraction(nullptr, 0), 0);
        EXPECT_EQ(s.get_base()->get_abstraction_mask(), 1u);
        EXPECT_EQ(s.get_context_size(), 1);
    }
}

// A control field's graph names records of the base searched: it is handed
// up to the abstraction (record 8 is in the third household) and back down
// to every record folded under it.
TEST_F(AceTempDirTest, AbstractionHandsControlGraphsOn) {
    const std::vector<FieldSpec> fields = {{"HOUSE", "advanced|optimized|none|original"},
                                           {"NAME", "advanced|changing|full|original"}};
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < 30; ++i) rows.push_back({"h" + std::to_string(i / 3), "n" + std::to_string(i)});
    AceCollectReporter rep;
    Base base = build_base(dir_, fields, rows, &rep);
    ASSERT_TRUE(base);
    DastSession s(base.get(), false);
    const std::string config =
        "FIELDS\t{\n\thouse\t{\n\t\tBUILD_FIELD\tHOUSE\n\t}\n\tname\t{\n\t\tBUILD_FIELD\tNAME\n\t}\n"
        "\tids\t{\n\t}\n}\n"
        "COMBINATIONS\t{\n\tall\t{\n\t\tFIXED_CONFIG\t{\n\t\t\tLOGIC\t(house&name&ids)\n\t\t}\n\t}\n}\n";
    ASSERT_EQ(s.config_session(config.c_str(), &rep), 0) << rep.text();
    DareSessionFieldQuery* ids = s.get_field(2);
    ASSERT_TRUE(ids->is_control());
    s.set_field_query(2, "8", DastOptions::ARRAYOP, false);
    ASSERT_EQ(s.control_query(2, &rep), 0);
    ASSERT_TRUE(ids->holds_record_graph());
    auto records = [&] {
        AceAttach arena;
        bool computed = false;
        const DastInfoList l = ids->get_context_ids(&computed, &arena);
        const uint32_t* v = nullptr;
        const int n = l.expand_ids(&v, &arena);
        return n > 0 ? std::vector<uint32_t>(v, v + n) : std::vector<uint32_t>();
    };
    ASSERT_EQ(records(), (std::vector<uint32_t>{8}));
    ASSERT_EQ(s.set_abstraction_level("house"), 0);
    EXPECT_EQ(records(), (std::vector<uint32_t>{3}));
    ASSERT_EQ(s.clear_abstraction(), 0);
    EXPECT_EQ(records(), (std::vector<uint32_t>{7, 8, 9}));
    // The name field's graph holds rows of its own, left as they are.
    EXPECT_FALSE(s.get_field(1)->holds_record_graph());
}

// The abstraction sort words of get_row and the context sort keys: MIN and
// MAX by their exact names, the first record for anything else.
TEST(SortAbstrType, Words) {
    EXPECT_EQ(sort_abstr_type("MIN"), 4);
    EXPECT_EQ(sort_abstr_type("MAX"), 8);
    for (const char* other : {"FIRST", "min", "MINIMUM", "", "DEFAULT"})
        EXPECT_EQ(sort_abstr_type(other), 2) << other;
    EXPECT_EQ(sort_abstr_type(nullptr), 2);
}

}  // namespace
