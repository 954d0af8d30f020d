// Loading an ldb list, sessions and searches through the exported classes
// only (the fixture builds the base with the kernel), the null rules of the
// interface, borrowed sessions that the manager destroys, and searches on two
// registered threads.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ace/core/test_support.h"
#include "dare/session/dare_session_test_support.h"
#include "qvcpp/quorvane.h"

namespace {

using dare_session_test::FieldSpec;

// Field 0 is the name and field 1 the city in every row, query and mode array of these tests. The
// sessions report the names in lower case: get_field_name(1) gives "city" for CITY.
const std::vector<FieldSpec> kFields = {{"NAME", "basic|changing|full|original"},
                                        {"CITY", "basic|changing|full|original"}};
// Several checks count on this data: 12 records, 12 different names and 5 cities, of which ulm,
// bonn and kiel have three records each, bremen two and hamm one. Adding or changing a row means
// adjusting those numbers.
const std::vector<std::vector<std::string>> kRows = {
    {"anna", "ulm"},    {"bert", "bonn"},     {"carl", "kiel"},   {"dora", "ulm"},
    {"emil", "bremen"}, {"frieda", "bonn"},   {"gustav", "kiel"}, {"hanna", "ulm"},
    {"ingrid", "hamm"}, {"johann", "bremen"}, {"karla", "kiel"},  {"ludwig", "bonn"},
};

// The callbacks are plain function pointers and cannot capture a test object, so the messages are
// gathered in a global that SetUp empties before each test.
std::vector<std::string> g_messages;
int collect(const char* text) {
    g_messages.emplace_back(text);
    return 1;
}
// Drops the kind, so that messages with and without one end up in the same list in the order they
// arrive.
int collect_kind(const char* text, const char* kind) {
    return collect(text);
}

// The fixture leaves four files in the temporary directory: the dumped base, the access file of
// NAME, a session template and the ldb list naming them. Each test then starts from that list, or
// writes its own, and makes its own data manager and manager.
class InterfaceTest : public AceTempDirTest {
  protected:
    void SetUp() override {
        AceTempDirTest::SetUp();
        g_messages.clear();
        const std::string config = dare_session_test::session_config(kFields, "(name&city)");
        // The build reports to a collector of its own, so g_messages holds only what came through
        // the callbacks of the reporter under test.
        AceCollectReporter build;
        dare_session_test::Base b = dare_session_test::build_base(dir_, kFields, kRows, &build);
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(b->dump(path("people.qvd").c_str()), 0);
        ASSERT_EQ(b->dump_access(0, path("people.NAME.tera.acc").c_str(), &build), 0);
        // The middle part of the file name becomes the template's name: de.persons.ses is asked
        // for as "persons", and x.outside.ses further down as "outside".
        write_file(path("de.persons.ses"), config);
        // One entry per line, its key and values separated by tabs: four lines, which is the 4
        // that read_from_file is expected to return. The two sss scripts are never created; that
        // does no harm because load passes no scripting object, so no engine sources them.
        write_file(path("people.ldb"),
                   "main_qvd\tpeople.qvd\nmain_qvfs\tpeople.NAME.tera.acc\nses\tde.persons.ses\n"
                   "sss\ta.tcl\tb.tcl\n");
    }

    // Reads the list and loads it into data and manager.
    int load(QuorvaneDataManager* data, QuorvaneManager* manager) {
        // The list lives only for this call, while the tests go on using data and manager after it
        // is gone. The directory is passed as second_dir, the place read_from_file tries first;
        // -100 marks a list that could not be read or had no entries.
        QuorvaneLdbFile ldb;
        if (ldb.read_from_file("people.ldb", nullptr, dir_.c_str()) <= 0) return -100;
        return data->load(&ldb, 1, dir_.c_str(), 0, manager, nullptr);
    }

    // The first suggestion's name of a search, "" without one.
    static std::string first(QuorvaneSession& s, const char* name, const char* city) {
        const char* queries[] = {name, city};
        // Without a city the second query is null and its mode "empty", so the name alone decides:
        // first(s, "ludwik", nullptr) still finds "ludwig".
        const char* modes[] = {"approx", city ? "approx" : "empty"};
        QuorvaneSessionResult r;
        // Both failures, -1 for a refused call and 0 for no result, become the empty text. A
        // caller comparing two answers must therefore make sure that they are not both empty.
        if (s.search(&r, 2, queries, modes, 0) != 1) return "";
        // The cursor starts on suggestion 0 and gives null when there is nothing to read, which
        // must not reach std::string. The text is copied into the return value before r, which
        // owns it, is destroyed.
        QuorvaneSuggestion sugg(&r);
        return sugg[0] ? sugg[0] : "";
    }
};

// Runs a table of small calls, each with the number it must answer. The rows share the objects
// declared above them and run from top to bottom, so their order is part of the test: "second
// read" needs "first read" before it, and the rows on suggestions and alternatives need the result
// that "search" puts into one.
TEST_F(InterfaceTest, NullRulesAndEdgeCases) {
    // Declared before the data manager and so destroyed after it, as the data manager writes to
    // this reporter for its whole life. The other tests keep the same order.
    QuorvaneReporter rep(collect, collect_kind);
    // The manager is given no reporter of its own and reports an unknown template to the process
    // default. Without this call the row "its message on the callback" would find nothing.
    ASSERT_EQ(rep.set_as_default(), 0);
    QuorvaneDataManager data(rep);
    QuorvaneManager manager;
    ASSERT_EQ(load(&data, &manager), 0);

    // These objects start without content: empty never gets a session, none never gets a result,
    // and twice and one are filled by rows of the table.
    QuorvaneLdbFile twice;
    QuorvaneSession empty;
    QuorvaneSessionResult none;
    QuorvaneSessionResult one;
    QuorvaneSession session;
    // A failed create_session gives a negative id, which get_session refuses with -1, so this one
    // check covers both calls. This is the single live session that "manager untouched" counts.
    ASSERT_EQ(manager.get_session(manager.create_session("", 0), &session), 0);
    // Timers are shared by name across the process, hence a name that belongs to this test alone.
    QuorvaneTimer timer("qv_null_rules_timer", 0);
    const char* q[] = {"anna", "ulm"};
    const char* m[] = {"approx", "approx"};

    // got answers a long long so that codes, characters, sizes, enum values and booleans fit one
    // column; a true condition counts as 1.
    struct Case {
        const char* what;
        std::function<long long()> got;
        long long want;
    };
    // The lambdas run in the loop below, not while the table is built. The mode codes index the
    // text "-#!>?<0123456789+*": 0 gives '-', 17 the closing '*', and -1 a blank, which is 32.
    const Case cases[] = {
        {"mode code of noop", [] { return QuorvaneSession::get_mode_code(-1); }, 32},
        {"mode code of empty", [] { return QuorvaneSession::get_mode_code(0); }, '-'},
        {"mode code of fs_complete", [] { return QuorvaneSession::get_mode_code(17); }, '*'},
        {"mode code -2", [] { return QuorvaneSession::get_mode_code(-2); }, -1},
        {"mode code 18", [] { return QuorvaneSession::get_mode_code(18); }, -1},
        {"default without reporter", [] { return QuorvaneReporter().set_as_default(); }, -1},
        {"default unchanged", [&] { return AceReporter::use_default() == rep.get_internal_reporter(); }, 1},
        {"clear without reporter", [] { return QuorvaneReporter().clear_default(); }, -1},
        {"seconds with a null place",
         [&] {
             // Reset comes first because the timer belongs to the registry and could carry earlier
             // totals. One start then makes the number of measurements 1, whether or not a place
             // for the seconds is given.
             timer.reset();
             timer.start();
             timer.stop();
             return timer.get_seconds(nullptr);
         },
         1},
        {"first read", [&] { return twice.read_from_file("people.ldb", nullptr, dir_.c_str()); }, 4},
        {"second read", [&] { return twice.read_from_file("people.ldb", nullptr, dir_.c_str()); }, -1},
        {"first list kept", [&] { return twice.get_num_sss_files(); }, 2},
        {"sss file -1", [&] { return twice.get_sss_file(-1) == nullptr; }, 1},
        {"sss file count", [&] { return twice.get_sss_file(2) == nullptr; }, 1},
        {"sss file 1", [&] { return std::string(twice.get_sss_file(1)) == "b.tcl"; }, 1},
        {"file list",
         [&] {
             // Asks twice and compares the pointers: the array is built once and kept, so a second
             // array would turn the answer into -1 even if its length were right.
             const char* const* a = nullptr;
             const char* const* b = nullptr;
             const int n = twice.get_file_list(&a);
             return n == twice.get_file_list(&b) && a == b ? n : -1;
         },
         6},
        {"read with a null name", [] { return QuorvaneLdbFile().read_from_file(nullptr, nullptr, nullptr); },
         -1},
        {"create with a null name", [&] { return manager.create_session(nullptr, 0); }, -1},
        {"manager untouched", [&] { return manager.get_num_sessions(); }, 1},
        {"unknown template", [&] { return manager.create_session("nosuch", 0); }, -2},
        {"its message on the callback",
         [&] {
             for (const std::string& s : g_messages)
                 if (s.find("Cannot instantiate session template 'nosuch'") != std::string::npos) return 1;
             return 0;
         },
         1},
        {"unknown session id", [&] { return manager.get_session(-5, &empty); }, -1},
        {"null session object", [&] { return manager.get_session(1, nullptr); }, -1},
        {"load without a manager",
         [&] {
             QuorvaneLdbFile l;
             return data.load(&l, 1, nullptr, 0, nullptr, nullptr);
         },
         -1},
        {"diff without a container",
         [&] { return data.diff("x", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); }, -1},
        {"has a base", [&] { return data.has_recall_base(); }, 1},
        {"records", [&] { return data.get_num_records(); }, 12},
        {"search without a session", [&] { return empty.search(&none, 2, q, m, 0); }, -1},
        {"search without a result object", [&] { return session.search(nullptr, 2, q, m, 0); }, -1},
        {"fields without a session", [&] { return empty.get_num_fields(); }, 0},
        {"method without a session", [&] { return std::string(empty.get_field_method(0)).size(); }, 0},
        {"name without a session", [&] { return empty.get_name() == nullptr; }, 1},
        {"clone of an empty session", [&] { return QuorvaneSession(empty).get_internal() == nullptr; }, 1},
        {"search of the wrong length (refused)", [&] { return session.search(&one, 1, q, m, 0); }, -1},
        {"no result kept", [&] { return one.get_internal() == nullptr; }, 1},
        {"search", [&] { return session.search(&one, 2, q, m, 0); }, 1},
        {"template name",
         [&] { return std::string(session.get_name() ? session.get_name() : "") == "persons"; }, 1},
        {"combination type", [&] { return std::string(session.get_combination_type(0)) == "FixedForm"; }, 1},
        {"unknown combination", [&] { return session.get_combi_max_dist(7); }, -1},
        {"go_next after the last suggestion",
         [&] {
             QuorvaneSuggestion s(&one);
             while (s.go_next() == 0) {
             }
             // The loop has already used up the first -1. Two further calls must each answer -1
             // again, which adds up to -2.
             return s.go_next() + s.go_next();
         },
         -2},
        {"alternatives of field -1", [&] { return one.get_num_alts(-1); }, 0},
        {"alternatives without a result", [&] { return none.get_num_alts(-1); }, -1},
        {"reason never null", [&] { return none.get_reason() != nullptr && one.get_reason() != nullptr; }, 1},
        {"rule never null", [&] { return none.get_rule() != nullptr && one.get_rule() != nullptr; }, 1},
        {"context status without a candidate",
         [&] { return QuorvaneAlternative(&none).get_context_status(); }, ALT_NOT_IN_CONTEXT},
        {"status cursor on nothing", [&] { return QuorvaneStatus(&none).go_next(); }, -1},
        {"get_row without a session", [&] { return empty.get_row(&none, "1", nullptr, 0, 1, 0); }, -1},
        {"count_field without a result object",
         [&] {
             return session.count_field(nullptr, "name", "", "", 0, 0, 0, nullptr, nullptr, 0, 0, 0, 0, -1,
                                        -1, -1);
         },
         -1},
        {"cache without a result", [&] { return session.cache(&none); }, -1},
    };
    // EXPECT rather than ASSERT, so that a failing row is named by its label and the remaining
    // rows still run.
    for (const Case& c : cases) EXPECT_EQ(c.got(), c.want) << c.what;
    rep.clear_default();
}

TEST_F(InterfaceTest, LoadSearchAndReadThroughTheExportedClasses) {
    // Without an error callback the messages that carry a kind go to collect as well, so nothing
    // is lost by passing null here.
    QuorvaneReporter rep(collect, nullptr);
    QuorvaneDataManager data(rep);
    QuorvaneManager manager;
    ASSERT_EQ(load(&data, &manager), 0);
    const char* const* names = nullptr;
    ASSERT_EQ(manager.get_template_names(&names), 1);
    EXPECT_STREQ(names[0], "persons");

    QuorvaneSession s;
    const int id = manager.create_session("persons", 0);
    ASSERT_GE(id, 0);
    ASSERT_EQ(manager.get_session(id, &s), 0);
    EXPECT_EQ(s.get_num_fields(), 2);
    EXPECT_STREQ(s.get_field_name(1), "city");
    EXPECT_EQ(s.get_field_index("name"), 0);
    // "hana" lacks an n and "ludwik" below ends in the wrong letter, so both answers depend on the
    // approximate match and not on equality.
    EXPECT_EQ(first(s, "hana", "ulm"), "hanna");
    EXPECT_EQ(first(s, "ludwik", nullptr), "ludwig");

    const char* queries[] = {"gustaf", "kiel"};
    // A mode may be given by its single character instead of its name; the status cursor below
    // hands the same character back.
    const char* modes[] = {"?", "?"};
    QuorvaneSessionResult r;
    ASSERT_EQ(s.search(&r, 2, queries, modes, 0), 1);
    ASSERT_GE(r.get_num_suggs(), 1);
    QuorvaneSuggestion sugg(&r);
    EXPECT_STREQ(sugg[0], "gustav");
    EXPECT_STREQ(sugg[1], "kiel");
    EXPECT_GT(sugg.get_quality(), 0);
    // Starts at field 0. A status shows the query as it was typed, "gustaf", while the suggestion
    // above shows the record's own text, "gustav".
    QuorvaneStatus st(&r);
    EXPECT_STREQ(st.get_field_name(), "name");
    EXPECT_STREQ(st.get_string(), "gustaf");
    EXPECT_EQ(st.get_mode(), '?');

    // A clone is owned: destroying it leaves the borrowed session alive.
    {
        QuorvaneSession clone(s);
        ASSERT_NE(clone.get_internal(), nullptr);
        EXPECT_NE(clone.get_internal(), s.get_internal());
        EXPECT_EQ(first(clone, "kalra", "kiel"), "karla");
    }
    // The clone was never entered in the manager, so neither making nor destroying it changes the
    // count. clean() on s only forgets the borrowed session, which stays alive under its id.
    EXPECT_EQ(manager.get_num_sessions(), 1);
    s.clean();
    EXPECT_EQ(manager.get_num_sessions(), 1);
}

// Adds records to loaded data by instant update and expects a session created afterwards to find
// them.
TEST_F(InterfaceTest, DiffLinesReachNewSessionsThroughTheKernel) {
    QuorvaneReporter rep(collect, collect_kind);
    QuorvaneDataManager data(rep);
    QuorvaneManager manager;
    // Replaces the fixture's list by one with a main_qvs entry for the instant update and without
    // scripts.
    write_file(path("people.ldb"),
               "main_qvd\tpeople.qvd\nmain_qvfs\tpeople.NAME.tera.acc\nmain_qvs\tpeople#0.qvs\n"
               "ses\tde.persons.ses\n");
    QuorvaneLdbFile ldb;
    ASSERT_GT(ldb.read_from_file("people.ldb", nullptr, dir_.c_str()), 0);
    ASSERT_EQ(data.load(&ldb, 1, dir_.c_str(), 1, &manager, nullptr), 0);
    EXPECT_EQ(data.has_instant_loaded(), 1);
    QuorvaneContain contain;
    // The numbers start at -1, a value the checks below reject, so an output that diff leaves
    // unset shows up.
    int us = -1, applied = -1, warnings = -1;
    unsigned long long used = 0;
    const char* warningText = nullptr;
    const char* second = nullptr;
    // The first line has an id and both fields and is applied; the second lacks the city and
    // becomes a warning. The negative answer therefore does not mean that nothing happened:
    // applied is 1 and the new record can be found below.
    EXPECT_EQ(data.diff("7\tzacharias\tgera\n7\tonly one\n", &us, &used, &applied, &warnings, &warningText,
                        &second, &contain),
              -49);
    EXPECT_EQ(applied, 1);
    EXPECT_EQ(warnings, 1);
    // rfind with position 0 tests whether the text begins with these words. Both report texts lie
    // in contain and are valid only as long as it lives.
    EXPECT_EQ(std::string(warningText).rfind("warning\tCouldn't insert record to shared memory", 0), 0u);
    EXPECT_STREQ(second, "");
    EXPECT_GT(used, 0u);
    EXPECT_GE(us, 0);
    EXPECT_EQ(data.check_instant_consistency(), 1);
    QuorvaneSession s;
    ASSERT_EQ(manager.get_session(manager.create_session("persons", 0), &s), 0);
    // "zacharias" is not among kRows, so only the applied line can supply this answer.
    EXPECT_EQ(first(s, "zacharia", "gera"), "zacharias");
    EXPECT_EQ(data.diff("", &us, &used, &applied, &warnings, &warningText, &second, &contain), -41);
}

// Follows one session through a chain of calls in which each step relies on the state the previous
// one left. Inserting or moving a call changes what undo, redo and view find.
TEST_F(InterfaceTest, UpdateUndoRedoViewAndCache) {
    QuorvaneReporter rep(collect, nullptr);
    QuorvaneDataManager data(rep);
    QuorvaneManager manager;
    ASSERT_EQ(load(&data, &manager), 0);
    QuorvaneSession s;
    ASSERT_EQ(manager.get_session(manager.create_session("", 0), &s), 0);
    // Unlike first(), this reads a result already at hand and does not search, so it leaves the
    // session's query, history and cached result alone.
    auto top = [](const QuorvaneSessionResult& r) {
        QuorvaneSuggestion sugg(&r);
        return std::string(sugg[0] ? sugg[0] : "");
    };
    QuorvaneSessionResult r;
    const char* q[] = {"gustaf", "kiel"};
    const char* m[] = {"approx", "approx"};
    ASSERT_EQ(s.search(&r, 2, q, m, 0), 1);
    EXPECT_EQ(top(r), "gustav");
    // An update recalls one field and answers with its candidates; the
    // evaluation waits for the next suggest.
    ASSERT_EQ(s.update(&r, "name", "kalra", "approx"), 1);
    ASSERT_NE(r.get_internal(), nullptr);
    EXPECT_EQ(r.get_num_suggs(), 0);
    // The current field is the updated one, so get_alternative without a field number reads the
    // candidates for the name.
    EXPECT_EQ(r.get_alt_field(), 0);
    std::set<std::string> alts;
    QuorvaneAlternative a(&r);
    // get_alternative answers -1 past the last candidate, which ends the loop.
    for (int i = 0; r.get_alternative(&a, i) == 0; ++i) alts.insert(a.get_rep());
    EXPECT_TRUE(alts.count("karla"));
    // Evaluates the changed name together with the city left over from the search: "kalra" and
    // "kiel" give "karla".
    ASSERT_EQ(s.suggest(&r, 0, nullptr), 1);
    EXPECT_EQ(top(r), "karla");
    // A field the session does not have leaves r empty although the call answers 1, so this check
    // looks at the result object as well as the code.
    EXPECT_EQ(s.update(&r, "nosuch", "x", "approx"), 1);
    EXPECT_EQ(r.get_internal(), nullptr);
    // The refused update left no step behind: one undo goes from "kalra" straight back to
    // "gustaf", and one redo returns to "kalra". The argument 1 asks for the evaluation, which
    // fills r.
    ASSERT_EQ(s.undo(&r, 1), 1);
    EXPECT_EQ(top(r), "gustav");
    ASSERT_EQ(s.redo(&r, 1), 1);
    EXPECT_EQ(top(r), "karla");
    // The cached result is paged by view and handed over by view(-1, -1).
    ASSERT_EQ(s.search(&r, 2, q, m, 0), 1);
    const int n = r.get_num_suggs();
    ASSERT_GE(n, 1);
    // The upper bound is exclusive, so 0 to 1 is exactly one entry. Paging leaves the cached
    // result in place, which is why the whole of it can still be fetched next.
    ASSERT_EQ(s.view(&r, 0, 1), 1);
    EXPECT_EQ(r.get_num_suggs(), 1);
    EXPECT_EQ(top(r), "gustav");
    ASSERT_EQ(s.view(&r, -1, -1), 1);
    EXPECT_EQ(r.get_num_suggs(), n);
    EXPECT_EQ(s.view(&r, 0, 1), 1);  // no longer cached: no result
    EXPECT_EQ(r.get_internal(), nullptr);
    ASSERT_EQ(s.search(&r, 2, q, m, 0), 1);
    // The reverse of view(-1, -1): the session takes the result back and r is empty, until the
    // next view hands it over again.
    EXPECT_EQ(s.cache(&r), 0);
    EXPECT_EQ(r.get_internal(), nullptr);
    ASSERT_EQ(s.view(&r, -1, -1), 1);
    EXPECT_EQ(top(r), "gustav");
    // Clearing a field gives the statuses with that field empty.
    ASSERT_EQ(s.clear(&r, "name", 0, 1), 1);
    QuorvaneStatus st(&r);
    EXPECT_EQ(st.get_status(), QuorvaneStatus::EMPTY);
    EXPECT_EQ(r.get_num_alts(0), 0);
    // A sample shows the values of the cleared field within the context.
    ASSERT_EQ(s.clear(&r, "name", 1, 0), 1);
    EXPECT_EQ(r.get_alt_field(), 0);
    std::set<std::string> shown;
    QuorvaneAlternative alt(&r);
    for (int i = 0; r.get_alternative(&alt, i) == 0; ++i) shown.insert(alt.get_rep());
    // No field has been selected in this test, so the context is still the whole base. All twelve
    // names must appear, not just those of kiel, although the city query is still set.
    for (const auto& row : kRows) EXPECT_TRUE(shown.count(row[0])) << row[0];
    // For clear the result object is optional; null here is not the error it is for search.
    EXPECT_EQ(s.clear(nullptr, "city", 0, 0), 1);
}

// Covers three ways in which a borrowed session can end: destroyed by id, swept by the time-out,
// and gone together with its manager. The QuorvaneSession object outlives the kernel session each
// time and must then answer like an empty one.
TEST_F(InterfaceTest, BorrowedSessionsDestroyedByTheManagerAnswerAsEmpty) {
    QuorvaneReporter rep(collect, nullptr);
    QuorvaneDataManager data(rep);
    // Held by pointer so that the manager can be destroyed in the middle of the test, while orphan
    // still borrows from it.
    auto manager = std::make_unique<QuorvaneManager>();
    ASSERT_EQ(load(&data, manager.get()), 0);
    const char* q[] = {"anna", "ulm"};
    const char* m[] = {"approx", "approx"};
    QuorvaneSessionResult r;

    QuorvaneSession destroyed, timedout, orphan;
    const int a = manager->create_session("", 0);
    ASSERT_EQ(manager->get_session(a, &destroyed), 0);
    ASSERT_EQ(destroyed.search(&r, 2, q, m, 0), 1);
    ASSERT_EQ(manager->destroy_session(a), 0);
    EXPECT_EQ(destroyed.search(&r, 2, q, m, 0), -1);
    EXPECT_EQ(destroyed.get_num_fields(), 0);
    EXPECT_EQ(destroyed.get_internal(), nullptr);

    const int b = manager->create_session("", 0);
    ASSERT_EQ(manager->get_session(b, &timedout), 0);
    // Well above the 5 ms limit used below, so the session counts as idle even with a coarse
    // clock.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Finding the session again on each call is not a use: the sweep takes it.
    EXPECT_EQ(timedout.get_num_fields(), 2);
    // The 0 is a success code and not the number of sessions destroyed, hence the separate count.
    // It falls to 0 because the first session was already destroyed by id.
    EXPECT_EQ(manager->destroy_timedout_sessions(5), 0);
    EXPECT_EQ(manager->get_num_sessions(), 0);
    EXPECT_EQ(timedout.search(&r, 2, q, m, 0), -1);
    EXPECT_EQ(timedout.get_min_value(), -1);

    ASSERT_EQ(manager->get_session(manager->create_session("", 0), &orphan), 0);
    EXPECT_EQ(orphan.get_num_fields(), 2);
    // The sessions share the manager's inner state, so orphan can still look up its session
    // afterwards and learn that it is gone.
    manager.reset();
    EXPECT_EQ(orphan.search(&r, 2, q, m, 0), -1);
    EXPECT_EQ(orphan.get_name(), nullptr);
}

// Works out the expected answers on the main thread first, then lets two threads repeat the same
// queries on the same loaded data and compares.
TEST_F(InterfaceTest, TwoRegisteredThreadsSearchTheirOwnSessions) {
    QuorvaneReporter rep(collect, nullptr);
    QuorvaneDataManager data(rep);
    QuorvaneManager manager;
    ASSERT_EQ(load(&data, &manager), 0);
    const std::vector<std::pair<const char*, const char*>> queries = {{"ana", "ulm"},      {"brt", "bon"},
                                                                      {"karl", "kil"},     {"frida", "bonn"},
                                                                      {"johan", "breman"}, {"ingrit", "ham"}};
    // One session for the reference run and one for each thread, because an object may be used by
    // only one thread at a time.
    QuorvaneSession single, one, two;
    ASSERT_EQ(manager.get_session(manager.create_session("", 0), &single), 0);
    ASSERT_EQ(manager.get_session(manager.create_session("", 0), &one), 0);
    ASSERT_EQ(manager.get_session(manager.create_session("", 0), &two), 0);
    std::vector<std::string> want;
    for (const auto& [n, c] : queries) want.push_back(first(single, n, c));
    // first() answers "" on failure, so failed searches on both sides would compare equal. This
    // check makes sure that the reference run really found something.
    ASSERT_EQ(want[0], "anna");

    auto run = [&](QuorvaneSession* s, std::vector<std::string>* got) {
        // Must come before the thread's first kernel call, and qv_terminate_thread after its last.
        // The results live inside first(), so they are freed while the thread is still registered.
        qv_make_threadsafe();
        for (int round = 0; round < 20; ++round)
            for (const auto& [n, c] : queries) got->push_back(first(*s, n, c));
        qv_terminate_thread();
    };
    // Each thread fills a vector of its own, so no lock is needed; the main thread reads them only
    // after both joins.
    std::vector<std::string> got1, got2;
    std::thread t1(run, &one, &got1), t2(run, &two, &got2);
    t1.join();
    t2.join();
    ASSERT_EQ(got1.size(), 20 * queries.size());
    // Each round appends the six answers in query order, so answer i belongs to query i % 6:
    // answer 13 is the second query of the third round.
    for (size_t i = 0; i < got1.size(); ++i) {
        EXPECT_EQ(got1[i], want[i % queries.size()]);
        EXPECT_EQ(got2[i], want[i % queries.size()]);
    }
}

}  // namespace

namespace {

// A template whose managed rule file is listed assesses; one naming a rule
// file outside the run directory loads no rules. The managed-file registry
// is process-wide, so the load runs in a child; the answer is the number of
// the first failed check (0: all passed).
TEST_F(InterfaceTest, RulesCountsRowsAndSelectionsThroughTheClasses) {
    const std::vector<FieldSpec> fields = {{"NAME", "advanced|changing|full|original"},
                                           {"CITY", "advanced|changing|full|original"}};
    AceCollectReporter build;
    // Builds the base again with the "advanced" fields and dumps it under the same names as the
    // fixture's. This time CITY gets an access file too, and the list written below names both.
    dare_session_test::Base b = dare_session_test::build_base(dir_, fields, kRows, &build);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->dump(path("people.qvd").c_str()), 0);
    ASSERT_EQ(b->dump_access(0, path("people.NAME.tera.acc").c_str(), &build), 0);
    ASSERT_EQ(b->dump_access(1, path("people.CITY.tera.acc").c_str(), &build), 0);
    // As written, an exact hit meets both rules, since it also has at least one record; the test
    // expects "sure", the first, for it. A misspelt name stays below quality 255 and is left to
    // "close".
    const std::string rules =
        "<?xml version=\"1.0\"?>\n<RVConfiguration qvversion=\"90.0\"><rules>"
        "<rule name=\"sure\"><input>all()</input><acceptance class=\"record_min_qual\">255</acceptance>"
        "<decision>EXACT</decision></rule>"
        "<rule name=\"close\"><input>all()</input><output>near</output>"
        "<acceptance class=\"min_num_records\">1</acceptance><decision>SUGGEST</decision></rule>"
        "</rules></RVConfiguration>\n";
    write_file(path("people.rules.xml"), rules);
    // Appending to the directory's name gives a file beside the temporary directory, not inside
    // it. That puts it outside the run directory, and is also why the test removes it itself at
    // the end.
    const std::string outside = dir_ + "_outside.xml";
    write_file(outside, rules);
    const std::string config = dare_session_test::session_config(fields, "(name&city)");
    write_file(path("de.persons.ses"), config + "RULE_FILE\trules.xml\n");
    write_file(path("x.outside.ses"), config + "RULE_FILE\t" + outside + "\n");
    write_file(path("people.ldb"),
               "main_qvd\tpeople.qvd\nmain_qvfs\tpeople.NAME.tera.acc\tpeople.CITY.tera.acc\n"
               "ses\tde.persons.ses\tx.outside.ses\nmanaged\tpeople.rules.xml\n");
    // Every check returns a number of its own, so the single value compared at the end tells which
    // step failed. A new check needs an unused number.
    const int failed = in_child([&] {
        QuorvaneReporter rep(collect, nullptr);
        QuorvaneDataManager data(rep);
        QuorvaneManager manager;
        if (load(&data, &manager) != 0) return 1;
        QuorvaneSession s;
        if (manager.get_session(manager.create_session("persons", 0), &s) != 0) return 2;
        QuorvaneSessionResult r;
        const char* exact[] = {"gustav", "kiel"};
        const char* misspelt[] = {"gustaf", "kiel"};
        const char* m[] = {"approx", "approx"};
        if (s.assess(&r, 2, exact, m) != 1 || r.get_category() != 6 || std::string(r.get_rule()) != "sure")
            return 3;
        if (s.assess(&r, 2, misspelt, m) != 1 || r.get_category() != 2 ||
            std::string(r.get_rule()) != "close")
            return 4;
        // Counting a field gives its values with their numbers of records.
        if (s.count_field(&r, "city", nullptr, "empty", 1, 0, 0, nullptr, nullptr, 0, 0, 0, 0, -1, -1, -1) !=
            1)
            return 5;
        // Field 1 is the city: ulm, bonn, kiel, bremen and hamm make five values.
        if (r.get_num_alts(1) != 5) return 6;
        // Frequency order: a city of three records first.
        QuorvaneAlternative alt(&r);
        // Three cities tie at three records and their order among themselves is not fixed here, so
        // any of them may come first.
        const std::set<std::string> mostFrequent = {"ulm", "bonn", "kiel"};
        if (r.get_alternative(&alt, 1, 0) != 0 || !mostFrequent.count(alt.get_rep())) return 7;
        // A multi-select narrows the context to one record; get_row pages it.
        const char* e[] = {"exact", "exact"};
        if (s.multi_select(2, exact, e) != 0) return 8;
        // get_row and multi_select answer 0 on success, unlike search and assess, which answer 1.
        // unsigned(-1) is the largest number and so leaves the range open at its end.
        if (s.get_row(&r, nullptr, nullptr, 0, unsigned(-1), 0) != 0 || r.get_num_suggs() != 1) return 9;
        QuorvaneSuggestion sugg(&r);
        if (!sugg[0] || std::string(sugg[0]) != "gustav") return 10;
        // The last argument of search delays the result transformations; transform_res then
        // applies the pending ones to r.
        if (s.search(&r, 2, misspelt, m, 1) != 1 || s.transform_res(&r) != 0 || r.get_num_suggs() < 1)
            return 11;
        // The template whose rule file lies outside has no rules.
        QuorvaneSession o;
        if (manager.get_session(manager.create_session("outside", 0), &o) != 0) return 12;
        // Assessing without rules is not an error: the call answers 1, but with category 0 and no
        // suggestions, even for a query that matches a record exactly.
        if (o.assess(&r, 2, exact, m) != 1 || r.get_num_suggs() != 0 || r.get_category() != 0) return 13;
        bool said = false;
        for (const std::string& msg : g_messages)
            said |= msg.find("is neither a managed file nor below the run directory") != std::string::npos;
        return said ? 0 : 14;
    });
    std::filesystem::remove(outside);
    EXPECT_EQ(failed, 0);
}

}  // namespace

namespace {

// Follows last_error() on three kinds of object: set by a failed call, cleared by the next one
// that succeeds, and kept separately for each object.
TEST_F(InterfaceTest, AFailedCallKeepsTheKernelsReason) {
    QuorvaneReporter rep(collect, collect_kind);
    QuorvaneDataManager data(rep);
    QuorvaneManager manager;
    // The list itself reads well, with one entry, so the failure falls in load, where the named
    // base cannot be found.
    write_file(path("broken.ldb"), "main_qvd\tmissing.qvd\n");
    QuorvaneLdbFile ldb;
    ASSERT_GT(ldb.read_from_file("broken.ldb", nullptr, dir_.c_str()), 0);
    const int rc = data.load(&ldb, 1, dir_.c_str(), 0, &manager, nullptr);
    ASSERT_LT(rc, 0);
    EXPECT_EQ(data.last_error().code, rc);
    EXPECT_NE(data.last_error().text.find("missing.qvd"), std::string::npos) << data.last_error().text;

    // A call that does not fail forgets the reason.
    ASSERT_EQ(load(&data, &manager), 0);
    EXPECT_EQ(data.last_error().code, 0);
    EXPECT_EQ(data.last_error().text, "");

    EXPECT_LT(manager.create_session("nosuchtemplate", 0), 0);
    EXPECT_LT(manager.last_error().code, 0);
    EXPECT_NE(manager.last_error().text.find("nosuchtemplate"), std::string::npos) << manager.last_error().text;

    // Queries that cannot be meant are refused with the reason, not searched.
    QuorvaneSession s;
    ASSERT_EQ(manager.get_session(manager.create_session("persons", 0), &s), 0);
    QuorvaneSessionResult r;
    const char* queries[] = {"anna", "ulm"};
    const char* misspelt[] = {"approxx", "approx"};
    EXPECT_EQ(s.search(&r, 2, queries, misspelt, 0), -1);
    EXPECT_NE(s.last_error().text.find("Unknown call mode \"approxx\" for field 0"), std::string::npos)
        << s.last_error().text;
    EXPECT_NE(s.last_error().text.find("approx, detect"), std::string::npos) << s.last_error().text;
    const char* modes[] = {"approx", "approx"};
    // The arrays still hold two entries; only the count is wrong, and the count is what the
    // session compares with its number of fields.
    EXPECT_EQ(s.search(&r, 1, queries, modes, 0), -1);
    EXPECT_NE(s.last_error().text.find("1 queries given for a session of 2 fields"), std::string::npos);
    EXPECT_EQ(s.search(&r, 2, queries, modes, 0), 1);
    EXPECT_EQ(s.last_error().code, 0);
    // A call of one named field: the word is refused without a field number.
    EXPECT_EQ(s.update(&r, "name", "anna", "Approx"), -1);
    EXPECT_NE(s.last_error().text.find("Unknown call mode \"Approx\"; the modes are"), std::string::npos)
        << s.last_error().text;
}

}  // namespace
