// The session manager: templates and the default template, template names of
// create_session, session ids, sweeps of idle sessions on a fake clock, and
// the report lines with masked queries.
#include "dare/manager/dare_manager.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/free_hook.h"
#include "ace/core/test_support.h"
#include "ace/core/tracer.h"
#include "dare/session/dare_session.h"
#include "dare/session/dare_session_test_support.h"
#include "dast/method/dast_options.h"

// Test files are compiled in batches: this file's names stay in its own namespace.
namespace dare_manager_test {

namespace {

using dare_session_test::Base;
using dare_session_test::FieldSpec;

// One list feeds both build_base and session_config, so base and sessions agree on the fields. The
// records in SetUp give their values in this order: name, then city.
const std::vector<FieldSpec> kFields = {{"NAME", "basic|changing|full|original"},
                                        {"CITY", "basic|changing|full|original"}};

// Fixture with a two-record base, one session configuration and a hand-moved clock. Managers are
// locals of the test bodies, so they and their sessions are gone before base_ and clock_ are
// destroyed.
class SessionManagerTest : public AceTempDirTest {
  protected:
    void SetUp() override {
        AceTempDirTest::SetUp();
        base_ = dare_session_test::build_base(dir_, kFields, {{"anna", "ulm"}, {"bert", "bonn"}}, &rep_);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests use base_
        // without checking it again.
        ASSERT_NE(base_, nullptr);
        config_ = dare_session_test::session_config(kFields, "(name&city)");
    }

    // A configured session over the base (a template to hand over).
    DastSession* make_session() {
        // The raw pointer carries ownership: add_template takes it even when it refuses the
        // session. A session that goes to no manager needs a holder of its own, like stranger
        // further down.
        auto* s = new DastSession(base_.get(), false);
        EXPECT_EQ(s->config_session(config_.c_str(), &rep_), 0);
        return s;
    }

    // A manager with templates of these names on a clock the test moves.
    void add_templates(DastSessionManager* m, const std::vector<const char*>& names) {
        // The clock is set before any session exists, so every last use is a reading of clock_.
        // The lambda reads the member at each call, so a test moves time by assigning to it.
        m->set_clock([this] { return clock_; });
        // add_template returns the number of templates, or -1 when refused, so a positive value
        // means added. The first name of the list becomes the default template of an empty
        // manager.
        for (const char* n : names) EXPECT_GT(m->add_template(n, make_session(), 0), 0) << n;
    }

    Base base_;
    std::string config_;
    AceCollectReporter rep_;
    // The start value is arbitrary, since idle times are differences of two readings.
    int64_t clock_ = 1000000;  // milliseconds
};

TEST_F(SessionManagerTest, DefaultTemplateIsTheFirstAddedAndNamesStaySorted) {
    DastSessionManager m(30);
    EXPECT_EQ(m.get_default_template(), nullptr);
    EXPECT_EQ(m.add_template("b", make_session(), 0), 1);
    EXPECT_EQ(m.add_template("a", make_session(), 0), 2);
    // "b" moved from position 0 to 1 when "a" went in before it, and "0" below moves it to 2. The
    // default has to follow the template, not the position.
    EXPECT_STREQ(m.get_default_template(), "b");
    EXPECT_EQ(m.add_template("0", make_session(), 0), 3);  // sorts before both
    EXPECT_STREQ(m.get_default_template(), "b");
    EXPECT_EQ(m.get_template_names(), (std::vector<std::string>{"0", "a", "b"}));

    // A refused duplicate is deleted (ASan sees a leak otherwise); a replacing
    // one keeps the count and the default.
    DastSession* first = m.get_template("a");
    EXPECT_EQ(m.add_template("a", make_session(), 0), -1);
    EXPECT_EQ(m.get_template("a"), first);
    EXPECT_EQ(m.add_template("a", make_session(), 1), 3);
    // The replacement is built while the old template is still alive, so the two addresses cannot
    // coincide through reused memory. From here on first may only be compared, not dereferenced.
    EXPECT_NE(m.get_template("a"), first);
    EXPECT_STREQ(m.get_default_template(), "b");
    EXPECT_EQ(m.add_template(nullptr, make_session(), 0), -1);

    // A live session outlives the templates.
    const int id = m.create_session("", 0, &rep_);
    ASSERT_GT(id, 0);
    EXPECT_EQ(m.clean_all_templates(), 0);
    EXPECT_EQ(m.get_num_templates(), 0);
    EXPECT_EQ(m.get_default_template(), nullptr);
    EXPECT_NE(m.get_session(id), nullptr);
    // The count starts again at 1, and "z" becomes the default because clean_all_templates also
    // dropped the old one.
    EXPECT_EQ(m.add_template("z", make_session(), 0), 1);
    EXPECT_STREQ(m.get_default_template(), "z");
}

TEST_F(SessionManagerTest, CreateSessionResolvesTemplateNames) {
    // create_session sends its refusals to the default reporter, not to the rep it is given, so
    // they are collected here.
    AceDefaultCollectReporter errors;
    {
        DastSessionManager empty(30);
        EXPECT_EQ(empty.create_session("persons", 0, &rep_), -1);
        EXPECT_TRUE(errors.has("Cannot instantiate session template 'persons': no sessions configured"));
    }
    DastSessionManager m(30);
    add_templates(&m, {"persons", "persons.main", "persons.main.ext", "other"});
    struct Case {
        const char* requested;
        const char* chosen;  // null: unknown (-2)
    };
    // Names without a dot are matched byte for byte, so "OTHER" misses "other". With a dot, the
    // parts after the first are lower-cased and a fourth is dropped: "persons.MAIN.ext.dropped"
    // gives "persons.main.ext". "persons.ins" does not fall back to "persons".
    const Case cases[] = {
        {"", "persons"},
        {"new", "persons"},
        {"default", "persons"},
        {"default.MAIN", "persons.main"},
        {".Main", "persons.main"},
        {"new.main.EXT", "persons.main.ext"},
        {"persons.MAIN.ext.dropped", "persons.main.ext"},
        {"other", "other"},
        {"OTHER", nullptr},
        {"persons.ins", nullptr},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so that a message left by an earlier refusal cannot satisfy the
        // check. The last case's message survives the loop and is tested after it.
        errors.clear();
        const int id = m.create_session(c.requested, 1, &rep_);
        if (!c.chosen) {
            EXPECT_EQ(id, -2) << c.requested;
            EXPECT_TRUE(errors.has("template could not be found")) << c.requested;
            continue;
        }
        ASSERT_GT(id, 0) << c.requested;
        EXPECT_STREQ(m.get_session_template(id), c.chosen) << c.requested;
        EXPECT_STREQ(m.get_template_name(m.get_session(id)), c.chosen) << c.requested;
        EXPECT_EQ(m.get_session_auto(id), 1);
        // The session itself knows its template and flag; a clone keeps the flag only.
        DastSession* live = m.get_session(id);
        ASSERT_NE(live, nullptr);
        EXPECT_STREQ(live->get_name(), c.chosen) << c.requested;
        EXPECT_EQ(live->get_auto(), 1);
        // A clone made directly from a session is unknown to the manager, so the test has to
        // delete it.
        std::unique_ptr<DastSession> copy(live->clone(true, &rep_));
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->get_name(), nullptr);
        EXPECT_EQ(copy->get_auto(), 1);
    }
    EXPECT_TRUE(errors.has("Cannot instantiate session template 'persons.ins': template could not be found"));
    // Eight of the ten cases name a template. The two refused ones are not counted, nor are the
    // clones made directly.
    EXPECT_EQ(m.get_total_sessions(), 8);
    // A template answers its own name; a session the manager does not hold
    // has none.
    EXPECT_STREQ(m.get_template_name(m.get_template("other")), "other");
    EXPECT_EQ(m.get_template_name(nullptr), nullptr);
    std::unique_ptr<DastSession> stranger(make_session());
    EXPECT_EQ(m.get_template_name(stranger.get()), nullptr);
}

TEST_F(SessionManagerTest, IdsAreUniquePositiveAndUnknownIdsRefused) {
    DastSessionManager m(30);
    add_templates(&m, {"persons"});
    std::set<int> ids;
    for (int i = 0; i < 300; ++i) {
        const int id = m.create_session("persons", 0, &rep_);
        ASSERT_GT(id, 0);
        EXPECT_TRUE(ids.insert(id).second) << id;
    }
    // Ids are random, so no fixed number is sure to be unused. The smallest positive value outside
    // the set is found after at most 300 steps.
    int unknown = 1;
    while (ids.count(unknown)) ++unknown;
    EXPECT_EQ(m.get_session(unknown), nullptr);
    EXPECT_EQ(m.destroy_session(unknown), -1);
    EXPECT_EQ(m.get_session(0), nullptr);
    EXPECT_EQ(m.get_session(-1), nullptr);
    const int gone = *ids.begin();
    EXPECT_EQ(m.destroy_session(gone), 0);
    EXPECT_EQ(m.destroy_session(gone), -1);
    EXPECT_EQ(m.get_session(gone), nullptr);
    // Destroying lowers the live count to 299, while the total of sessions created stays at 300.
    EXPECT_EQ(m.get_num_sessions(), 299);
    EXPECT_EQ(m.get_total_sessions(), 300);

    // Zero, the sign bit and clashes with live sessions are drawn again; a
    // failing source gives -3.
    DastSessionManager d(30);
    add_templates(&d, {"persons"});
    // The first call skips 0 and takes 5. The second cuts 0x80000000 to 31 bits, which leaves 0,
    // skips the live 5, and cuts 0x80000007 to 7. The third meets the failure value. As 64-bit
    // numbers the large values are positive and so are not mistaken for a failure.
    std::vector<int64_t> draws = {0, 5, 0x80000000LL, 5, 0x80000007LL, -1};
    size_t next = 0;
    // The three calls below use up exactly six values; a further draw would read past the end of
    // the vector.
    d.set_id_source([&] { return draws[next++]; });
    EXPECT_EQ(d.create_session("", 0, &rep_), 5);
    EXPECT_EQ(d.create_session("", 0, &rep_), 7);
    EXPECT_EQ(d.create_session("", 0, &rep_), -3);
    EXPECT_EQ(d.get_num_sessions(), 2);
}

// The addresses the free hook was told of.
std::vector<const void*> freed;
// The hook is a plain function without context, hence the namespace-level list, which a test must
// clear before use. The addresses are compared, not dereferenced.
void record_freed(const void* object) {
    freed.push_back(object);
}

TEST_F(SessionManagerTest, EverySessionTheManagerFreesIsAnnounced) {
    freed.clear();
    ace_set_free_hook(record_freed);
    // Held by pointer so that the test can end the manager while the hook is still set and look at
    // what its destructor frees.
    auto m = std::make_unique<DastSessionManager>(1);
    m->set_clock([this] { return clock_; });
    DastSession* first = make_session();
    ASSERT_EQ(m->add_template("persons", first, 0), 1);
    // A refused template and a replaced one.
    DastSession* refused = make_session();
    EXPECT_EQ(m->add_template("persons", refused, 0), -1);
    DastSession* second = make_session();
    EXPECT_EQ(m->add_template("persons", second, 1), 1);
    EXPECT_EQ(freed, (std::vector<const void*>{refused, first}));
    // A destroyed session and a swept one.
    DastSession* a = m->get_session(m->create_session("", 0, &rep_));
    const int bId = m->create_session("", 0, &rep_);
    DastSession* b = m->get_session(bId);
    EXPECT_EQ(m->destroy_session(bId), 0);
    // The session a is now idle for 5000 ms, over the limit of 1000. The session c is created
    // after the step, so its idle time is 0 and it survives the sweep.
    clock_ += 5000;
    DastSession* c = m->get_session(m->create_session("", 0, &rep_));
    EXPECT_EQ(m->destroy_timedout_sessions(1000), 0);
    EXPECT_EQ(freed, (std::vector<const void*>{refused, first, b, a}));
    // The manager's end: its live session, then its template.
    freed.clear();
    m.reset();
    EXPECT_EQ(freed, (std::vector<const void*>{c, second}));
    freed.clear();
    // A null address must not reach the hook, and after the hook is removed c must not be recorded
    // either; the empty list at the end shows both.
    ace_object_freed(nullptr);
    ace_set_free_hook(nullptr);
    ace_object_freed(c);
    EXPECT_TRUE(freed.empty());
}

TEST_F(SessionManagerTest, SweepDestroysTheSessionsIdleBeyondTheLimit) {
    DastSessionManager m(1);
    add_templates(&m, {"persons"});
    const int64_t start = clock_;
    const int older = m.create_session("", 0, &rep_);  // idle 2 s at the sweep
    const int used = m.create_session("", 0, &rep_);   // refreshed: idle 0.5 s
    const int other = m.create_session("", 0, &rep_);  // idle 2 s
    clock_ = start + 1000;
    const int newer = m.create_session("", 0, &rep_);  // idle 1 s
    clock_ = start + 1500;
    // The lookup moves this session to the front of the use order, which then reads used, newer,
    // other, older. The sweep starts from the back.
    ASSERT_NE(m.get_session(used), nullptr);
    clock_ = start + 2000;

    EXPECT_EQ(m.destroy_timedout_sessions(0), 0);
    EXPECT_EQ(m.destroy_timedout_sessions(-5), 0);
    EXPECT_EQ(m.get_num_sessions(), 4);

    AceDefaultCollectReporter out;
    {
        AceTraceScope trace("PRINT_TIMEDOUT_SESSIONS");
        // Idle times are now 2000 ms for older and other, 1000 for newer and 500 for used, so a
        // limit of 1500 takes two. The manager's own time-out of 1 s plays no part in the choice.
        EXPECT_EQ(m.destroy_timedout_sessions(1500), 0);
    }
    EXPECT_EQ(m.get_session(older), nullptr);
    EXPECT_EQ(m.get_session(other), nullptr);
    // These lookups also refresh the two survivors to the present clock, so the 10 s step below is
    // their whole idle time at the last sweep.
    EXPECT_NE(m.get_session(newer), nullptr);
    EXPECT_NE(m.get_session(used), nullptr);
    EXPECT_EQ(m.get_num_sessions(), 2);
    // Least recently used first; idle 2 s beyond the time-out of 1 s.
    ASSERT_EQ(out.messages.size(), 3u) << out.text();
    // rfind with position 0 tests for a prefix, which leaves the session summary at the end of the
    // line open.
    EXPECT_EQ(out.messages[0].rfind("Destroying timed out session\t" + std::to_string(older) +
                                        "\tname\tpersons\tage\t2\thistory\t0\t-\t",
                                    0),
              0u)
        << out.messages[0];
    EXPECT_EQ(out.messages[1].rfind("Destroying timed out session\t" + std::to_string(other) + "\t", 0), 0u);
    EXPECT_EQ(out.messages[2], "Destroyed 2 sessions. Current number of sessions: 2\n");

    // Without the switch the sweep is silent.
    out.clear();
    clock_ += 10000;
    EXPECT_EQ(m.destroy_timedout_sessions(1500), 0);
    EXPECT_EQ(m.get_num_sessions(), 0);
    EXPECT_TRUE(out.messages.empty());
}

TEST_F(SessionManagerTest, ReportLinesMaskQueries) {
    DastSessionManager m(0);
    add_templates(&m, {"persons", "other"});
    const int64_t start = clock_;
    const int idle = m.create_session("", 0, &rep_);
    clock_ = start + 500;
    const int fresh = m.create_session("other", 0, &rep_);
    DastSession* s = m.get_session(idle);  // now the most recent, idle 0
    ASSERT_NE(s, nullptr);
    ASSERT_GE(s->set_field_query(0, "Anna Lena", DastOptions::APPROX, false), 0);
    clock_ = start + 1500;  // idle: 1 s, fresh 1 s

    auto report = [&] {
        AceCollectReporter rep;
        EXPECT_EQ(m.report(&rep), 0);
        return rep.messages;
    };
    std::vector<std::string> lines = report();
    // Five head lines, one line for each of the two templates and one for each of the two live
    // sessions.
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[0], "#SessionManager:\n");
    EXPECT_EQ(lines[1], "TIMEOUT\t0\tseconds\n");
    EXPECT_EQ(lines[2], "NUM_SESSIONS\t2\n");
    EXPECT_EQ(lines[3], "TOTAL_SESSIONS\t2\n");
    EXPECT_EQ(lines[4], "NUM_TEMPLATES\t2\n");
    EXPECT_EQ(lines[5], "TEMPLATE\tother\n");
    EXPECT_EQ(lines[6], "TEMPLATE\tpersons\n");
    // Most recently used first; a time-out of 0 marks every session idle for
    // a second with '-'.
    const std::string head = "SESSION\t" + std::to_string(idle) + "\tage\t1\thistory\t";
    ASSERT_EQ(lines[7].rfind(head, 0), 0u) << lines[7];
    // The mask keeps the first letter and the word break: "Anna Lena" is shown as "A*** ****".
    EXPECT_NE(lines[7].find("\t-\t?A*** ****."), std::string::npos) << lines[7];
    EXPECT_EQ(lines[7].find("Anna"), std::string::npos) << lines[7];
    EXPECT_EQ(lines[8].rfind("SESSION\t" + std::to_string(fresh) + "\tage\t1\thistory\t0\t-\t", 0), 0u)
        << lines[8];

    clock_ = start + 1900;
    // The lookup puts fresh first with idle 0, and 0 is not above the time-out of 0, so its mark
    // is '+'. The session with the query moves to the last line, where the plain text is looked
    // for below.
    ASSERT_NE(m.get_session(fresh), nullptr);
    lines = report();
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[7].rfind("SESSION\t" + std::to_string(fresh) + "\tage\t0\thistory\t0\t+\t", 0), 0u)
        << lines[7];
    {
        AceTraceScope plain("TIME_ANALYSIS_QUERY_STRINGS");
        lines = report();
    }
    EXPECT_NE(lines[8].find("?Anna Lena"), std::string::npos) << lines[8];
}

TEST_F(SessionManagerTest, ConfigureTemplateKeepsNoFailedTemplate) {
    DastSessionManager m(30);
    EXPECT_THROW(m.configure_template(base_.get(), "x", "", &rep_, 0), AceException);
    EXPECT_THROW(m.configure_template(base_.get(), "x", nullptr, &rep_, 0), AceException);
    // The half-made session is deleted and no template kept, so "good" below is the first and
    // gives a count of 1.
    EXPECT_EQ(m.configure_template(base_.get(), "bad", "NO_SUCH_KEYWORD\t1\n", &rep_, 0), -1);
    EXPECT_EQ(m.get_num_templates(), 0);
    EXPECT_EQ(m.configure_template(base_.get(), "good", config_.c_str(), &rep_, 0), 1);
    EXPECT_EQ(m.configure_template(base_.get(), "good", config_.c_str(), &rep_, 0), -1);
    EXPECT_EQ(m.configure_template(base_.get(), "good", config_.c_str(), &rep_, 1), 1);
    // The base reference count: the test's, and one per template.
    EXPECT_EQ(base_->refCount.load(), 2);
}

TEST_F(SessionManagerTest, GetBaseIgnoresTheNameOfASingleTemplate) {
    DastSessionManager m(30);
    EXPECT_EQ(m.get_base("x"), nullptr);
    add_templates(&m, {"persons"});
    // With a single template the name is not looked at, not even a null one. Once a second is
    // added, an unknown name gives null.
    EXPECT_EQ(m.get_base("anything"), base_.get());
    EXPECT_EQ(m.get_base_recall(nullptr), base_.get());
    EXPECT_GT(m.add_template("other", make_session(), 0), 0);
    EXPECT_EQ(m.get_base("persons"), base_.get());
    EXPECT_EQ(m.get_base("anything"), nullptr);
}

}  // namespace

}  // namespace dare_manager_test
