// The entry functions, the support classes and the result cursors of the C++
// interface, over results made by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "ace/core/reporter.h"
#include "dare/result/dast_result.h"
#include "qvcpp/quorvane.h"

// Test files are compiled in batches: this file's names stay in its own namespace.
namespace support_test {

namespace {

// The callbacks get only text, so they leave it in these globals. All tests share them, so a test
// must clear them before it counts entries.
std::vector<std::string> g_messages;
std::vector<std::string> g_errors;

int on_message(const char* text) {
    g_messages.emplace_back(text);
    // The two callbacks return different values, 1 here and 2 in on_error, so that a test can tell
    // from the reporter's return value which of them was called.
    return 1;
}

int on_error(const char* text, const char* kind) {
    g_errors.push_back(std::string(kind) + ":" + text);
    return 2;
}

TEST(QvEntryTest, InitTraceResourcesAndSignalHook) {
    EXPECT_EQ(qv_init(), 0);
    // Tracing returns 0 for a good switch, a refused one and a null one alike, so a caller cannot
    // learn from it whether the switch was set.
    EXPECT_EQ(qv_trace_on("QV_INTERFACE_TEST_SWITCH", 3), 0);
    EXPECT_EQ(qv_trace_on("bad$switch", 1), 0);  // refused by the parser, still 0
    EXPECT_EQ(qv_trace_on(nullptr, 1), 0);
    EXPECT_EQ(qv_set_resources_path("/first"), 0);
    EXPECT_EQ(qv_set_resources_path("/second"), 0);
    ASSERT_NE(qv_get_resources_path(), nullptr);
    // The second path replaces the first instead of being added to it.
    EXPECT_STREQ(qv_get_resources_path(), "/second");
    // Null clears the path, which also keeps this test's setting from reaching later ones.
    EXPECT_EQ(qv_set_resources_path(nullptr), 0);
    EXPECT_EQ(qv_get_resources_path(), nullptr);
    EXPECT_EQ(qv_signal_handler(), 0);
}

TEST(QuorvaneReporterTest, CallbacksKindsAndDefault) {
    g_messages.clear();
    g_errors.clear();
    QuorvaneReporter both(on_message, on_error);
    AceReporter* k = both.get_internal_reporter();
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(AceReporter::printf(k, "plain %d", 1), 1);
    // The 2 proves that the warning went to on_error; the size checks below show that each text
    // arrived exactly once.
    EXPECT_EQ(AceReporter::warning(k, "careful"), 2);
    ASSERT_EQ(g_messages.size(), 1u);
    EXPECT_EQ(g_messages[0], "plain 1");
    ASSERT_EQ(g_errors.size(), 1u);
    EXPECT_EQ(g_errors[0], "wQVRN_0000:careful");

    // Without an error callback a warning arrives as a plain message.
    QuorvaneReporter plain(on_message, nullptr);
    AceReporter::warning(plain.get_internal_reporter(), "warned");
    // The list was not cleared in between, so the first message is still there and the warning is
    // the second.
    ASSERT_EQ(g_messages.size(), 2u);
    EXPECT_EQ(g_messages[1], "warned");

    // The default moves to a reporter and is cleared when it goes away, so
    // the kernel never writes to a deleted reporter.
    AceReporter* before = AceReporter::use_default();
    {
        QuorvaneReporter scoped(on_message, nullptr);
        EXPECT_EQ(scoped.set_as_default(), 0);
        EXPECT_EQ(AceReporter::use_default(), scoped.get_internal_reporter());
        // moved is destroyed before scoped, being declared later. Its destructor clears the
        // default; scoped holds null by then and does nothing.
        QuorvaneReporter moved(std::move(scoped));
        EXPECT_EQ(scoped.get_internal_reporter(), nullptr);
        EXPECT_EQ(AceReporter::use_default(), moved.get_internal_reporter());
    }
    // A cleared default is the null reporter object and not a null pointer, so the kernel can
    // still write to it.
    EXPECT_EQ(AceReporter::use_default(), AceReporter::null());
    AceReporter::set_as_default(before);

    // init replaces the reporter; a null message callback drops messages.
    QuorvaneReporter r;
    // A default-made object has no reporter until init creates one.
    EXPECT_EQ(r.get_internal_reporter(), nullptr);
    EXPECT_EQ(r.init(nullptr, nullptr), 0);
    ASSERT_NE(r.get_internal_reporter(), nullptr);
    EXPECT_EQ(AceReporter::printf(r.get_internal_reporter(), "dropped"), 0);
}

TEST(QuorvaneTimerTest, SharedByNameAndCountsStarts) {
    QuorvaneTimer a("qv_interface_test_timer", 0);
    QuorvaneTimer b("qv_interface_test_timer", 0);
    // Timers are found by name and outlive their handles, so the count must be zeroed before
    // starts are counted.
    EXPECT_EQ(a.reset(), 0);
    EXPECT_EQ(a.start(), 0);
    EXPECT_EQ(a.start(), 0);  // running: changes nothing
    // b stops what a started, because both handles lead to the same timer.
    EXPECT_EQ(b.stop(), 0);
    EXPECT_EQ(b.stop(), 0);
    // This is the second start that counts: the first came from a, and a's repeated call found the
    // timer running.
    EXPECT_EQ(b.start(), 0);
    // The value starts negative, so the check for at least 0 also shows that get_seconds wrote it.
    double seconds = -1;
    EXPECT_EQ(a.get_seconds(&seconds), 2);
    EXPECT_GE(seconds, 0.0);
    { QuorvaneTimer gone("qv_interface_test_timer", 0); }
    // The handle destroyed just above did not take the shared timer along: it can still be stopped
    // and keeps its count of 2.
    EXPECT_EQ(b.stop(), 0);
    EXPECT_EQ(b.get_seconds(nullptr), 2);

    // A name of 481 characters gets no timer, so the handle answers -1 to everything.
    QuorvaneTimer none(std::string(481, 'x').c_str(), 0);
    EXPECT_EQ(none.start(), -1);
    EXPECT_EQ(none.get_seconds(&seconds), -1);
}

TEST(QuorvaneContainTest, BlocksStayAndMoveWithTheContainer) {
    QuorvaneContain c;
    std::vector<char*> blocks;
    for (int i = 0; i < 200; ++i) {
        // The blocks grow from 64 to 263 bytes, about 32 KB together, so the container has to cope
        // with many blocks of differing size.
        auto* p = static_cast<char*>(c.alloc(64 + i));
        ASSERT_NE(p, nullptr);
        // Each block is filled to its last byte with its own number; overlapping blocks would
        // overwrite each other's values.
        std::memset(p, i & 0xff, size_t(64 + i));
        blocks.push_back(p);
    }
    EXPECT_EQ(c.alloc(-1), nullptr);
    QuorvaneContain moved(std::move(c));
    EXPECT_TRUE(c.empty());
    QuorvaneContain target;
    // This gives target a block of its own, so the move assignment has something to free.
    target.alloc(10);
    target = std::move(moved);  // target's own block is freed
    // Index 63 + i is the last byte of block i, for example 262 of 263 bytes for block 199. The
    // pointers are the original ones, so two moves must have left the blocks where they were. The
    // cast to char matters for values from 128 on, where char may be signed.
    for (int i = 0; i < 200; ++i) EXPECT_EQ(blocks[size_t(i)][63 + i], char(i & 0xff));
}

// A result of two fields with three suggestions, statuses and candidates.
DastResult* sample_result() {
    // The caller owns the result; the tests pass it straight to a result object, which takes it
    // over.
    auto* r = new DastResult(2, 0, 255, 10);
    DastStatus st[2];
    // The text is copied into the result, so it lives as long as the result does.
    st[0].name = r->copy_text("name");
    st[0].string = r->copy_text("Bayren");
    st[0].status = DastStatus::GREEN;
    st[0].mode = 4;  // approx
    st[0].best = 230;
    st[0].numRecords = 3;
    // The second field gets only a name and the no-op mode, to show what the cursors return for
    // unset values.
    st[1].name = r->copy_text("country");
    st[1].mode = -1;
    r->set_statuses(2, st);
    DastCandidate cands[3];
    const char* reps[] = {"Bayern", "Bayreuth", "Bayonne"};
    const int status[] = {DastCandidate::IN_CONTEXT, DastCandidate::UNDETERMINED, DastCandidate::OUTSIDE};
    for (int i = 0; i < 3; ++i) {
        cands[i].rep = r->copy_text(reps[i]);
        // The numbers follow the index, so the test can compute what it expects: qualities 230,
        // 220 and 210, with 1, 2 and 3 hits.
        cands[i].quality = 230 - 10 * i;
        cands[i].status = status[i];
        cands[i].hits = i + 1;
    }
    r->set_cands(0, 3, cands, true);
    r->set_curr_field(0);
    r->add_suggs(3, -1);
    for (int i = 0; i < 3; ++i) {
        DastSuggestion* s = r->get_sugg(i);
        // Suggestion qualities run 250, 249, 248 and those of field 0 run 240, 239, 238. Field 1
        // gets neither text nor quality.
        s->set_quality(250 - i);
        s->set_rep(0, reps[i]);
        s->set_field_quality(0, 240 - i);
    }
    // Only the middle suggestion has record info, so has_record_info must follow the cursor.
    r->get_sugg(1)->set_record_info("info");
    r->set_reason(nullptr);
    return r;
}

TEST(QuorvaneResultTest, CursorsWalkSuggestionsStatusesAndAlternatives) {
    QuorvaneSessionResult res;
    res.init(sample_result());
    EXPECT_EQ(res.get_num_suggs(), 3);
    EXPECT_EQ(res.get_num_fields(), 2);
    EXPECT_EQ(res.get_num_alts(0), 3);
    EXPECT_EQ(res.get_num_alts(-1), 0);
    EXPECT_EQ(res.get_alt_field(), 0);

    std::vector<std::string> names;
    // A new cursor already points at the first suggestion, hence the do loop: calling go_next
    // first would skip it.
    QuorvaneSuggestion s(&res);
    do {
        names.emplace_back(s[0]);
        EXPECT_EQ(s.get_quality(), 250 - s.get_idx());
        EXPECT_EQ(s.get_field_quality(0), 240 - s.get_idx());
        EXPECT_EQ(s.get_field_quality(1), 0);
        // There are two fields, so index 2 is out of range and gives -1 or null, whereas the unset
        // field 1 gives 0 or "".
        EXPECT_EQ(s.get_field_quality(2), -1);
        EXPECT_STREQ(s[1], "");
        EXPECT_EQ(s[2], nullptr);
        EXPECT_EQ(s.get_num_strings(), 2);
        EXPECT_EQ(s.has_strings(), 1);
        EXPECT_EQ(s.has_qualities(), 1);
        EXPECT_EQ(s.has_record_info(), s.get_idx() == 1 ? 1 : 0);
    } while (s.go_next() == 0);
    EXPECT_EQ(names, (std::vector<std::string>{"Bayern", "Bayreuth", "Bayonne"}));
    // Past the end the cursor stays there: another step fails again and reads give -1.
    EXPECT_EQ(s.go_next(), -1);
    EXPECT_EQ(s.get_quality(), -1);

    QuorvaneStatus st(&res);
    EXPECT_STREQ(st.get_field_name(), "name");
    EXPECT_STREQ(st.get_string(), "Bayren");
    EXPECT_EQ(st.get_status(), QuorvaneStatus::IN_CONTEXT);
    // The kernel's mode 4 appears as its character, entry 4 of the mode table; the second field's
    // -1 appears as a blank.
    EXPECT_EQ(st.get_mode(), '?');
    EXPECT_EQ(st.get_best_qual(), 230);
    EXPECT_EQ(st.num_records(), 3);
    EXPECT_EQ(st.go_next(), 0);
    EXPECT_EQ(st.get_mode(), ' ');
    EXPECT_EQ(st.go_next(), -1);
    // The failed step still moved the cursor one past the last of the two fields, so the rank is
    // 2.
    EXPECT_EQ(st.get_rank(), 2);
    EXPECT_EQ(st.go_next(), -1);  // pointing at nothing: the rank stays
    EXPECT_EQ(st.get_rank(), 2);

    // The order matches the statuses that sample_result gives its three candidates.
    const QVAlternativeStatus want[] = {ALT_IN_CONTEXT, ALT_UNDETERMINED, ALT_NOT_IN_CONTEXT};
    QuorvaneAlternative a(&res);
    for (int i = 0; i < res.get_num_alts(0); ++i) {
        ASSERT_EQ(res.get_alternative(&a, i), 0);
        EXPECT_EQ(a.get_rank(), i);
        EXPECT_EQ(a.get_quality(), 230 - 10 * i);
        EXPECT_EQ(a.get_num_hits(), i + 1);
        EXPECT_EQ(a.get_context_status(), want[i]);
    }
    // With three arguments the field comes before the rank. Field 0 has ranks 0 to 2, so rank 3
    // fails, and field 1 has no candidates at all.
    EXPECT_EQ(res.get_alternative(&a, 0, 3), -1);
    EXPECT_EQ(res.get_alternative(&a, 1, 0), -1);

    // A status cursor pointed into a second result object still walks the
    // object it was made for.
    QuorvaneSessionResult other;
    other.init(sample_result());
    QuorvaneStatus walker(&res);
    ASSERT_EQ(other.get_field_status(&walker, 1), 0);
    EXPECT_STREQ(walker.get_field_name(), "country");
    EXPECT_EQ(walker.go_next(), -1);  // res has no field 2
    walker = QuorvaneStatus(&res);
    ASSERT_EQ(other.get_field_status(&walker, 0), 0);
    EXPECT_EQ(walker.go_next(), 0);
    EXPECT_STREQ(walker.get_field_name(), "country");

    // A new result in the object: cursors read it, never the freed one.
    res.init(new DastResult(1, 0, 0, 0));
    // The new result has no suggestions or candidates, so the old cursors find nothing at their
    // places.
    EXPECT_EQ(s.get_quality(), -1);
    EXPECT_EQ(a.get_rep(), nullptr);

    // Moving hands the result over.
    QuorvaneSessionResult moved(std::move(other));
    // An object without a result gives -1, which sets it apart from a result with 0 suggestions.
    EXPECT_EQ(other.get_num_suggs(), -1);
    EXPECT_EQ(moved.get_num_suggs(), 3);
}

}  // namespace

}  // namespace support_test
