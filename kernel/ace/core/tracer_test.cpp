#include "ace/core/tracer.h"

#include "ace/core/test_support.h"

#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string captured(const std::function<void()>& f) {
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

TEST(AceTracerTest, PlaceOfUseFollowsSets) {
    auto read_ab = [] { return ACE_TRACE("TT_A|TT_B"); };
    EXPECT_EQ(read_ab(), 0);
    AceTracer::set("TT_A", 2);
    AceTracer::set("TT_B", 3);
    EXPECT_EQ(read_ab(), 5);
    AceTracer::set("TT_A TT_B", 1);
    EXPECT_EQ(read_ab(), 2);
    EXPECT_EQ(get_trace_flag("TT_A"), 1);
    EXPECT_EQ(get_trace_flag("TT_NEVER_NAMED"), 0);
    // A sum beyond an int is held to its range.
    for (int v : {INT_MAX, INT_MIN}) {
        AceTracer::set("TT_A TT_B", v);
        EXPECT_EQ(read_ab(), v);
    }
    AceTracer::set("TT_A TT_B", 0);
}

// A host may set any int: the sum of three extreme values is held to an
// int's range too, never overflowing (a set parses its own text and sums it
// first).
TEST(AceTracerTest, SumOfExtremeValuesIsHeldToAnInt) {
    auto read = [] { return ACE_TRACE("TT_MIN1 TT_MIN2 TT_MAX"); };
    AceTracer::set("TT_MIN1 TT_MIN2 TT_MAX", INT_MIN);
    AceTracer::set("TT_MIN1 TT_MIN2 TT_MAX", INT_MIN);
    EXPECT_EQ(read(), INT_MIN);
    AceTracer::set("TT_MAX", INT_MAX);
    EXPECT_EQ(read(), INT_MIN);
    AceTracer::set("TT_MIN1 TT_MIN2 TT_MAX", INT_MAX);
    EXPECT_EQ(read(), INT_MAX);
    AceTracer::set("TT_MIN1 TT_MIN2 TT_MAX", 0);
}
TEST(AceTracerTest, SetBeforeAnnounceAndSharedKeys) {
    AceTracer::set("TT_EARLY", 7);
    EXPECT_EQ(ACE_TRACE("TT_EARLY"), 7);
    // Two places of use of the same flags share one registry key and both follow.
    static AceTraceCell c1{0}, c2{0};  // cells of places of use live to the end
    AceTracer::announce("TT_S1 | TT_S2", &c1, __FILE__, __LINE__);
    AceTracer::announce("TT_S1;TT_S2", &c2, __FILE__, __LINE__);
    AceTracer::set("TT_S2", 4);
    EXPECT_EQ(c1.load(), 4);
    EXPECT_EQ(c2.load(), 4);
}

TEST(AceTracerTest, ParsingRules) {
    AceTracer t;
    std::string out = captured([&] { EXPECT_EQ(AceTracer::parse(&t, "a,b"), 0); });
    EXPECT_EQ(out, "',' was in trace string 'a,b'\n");
    EXPECT_EQ(t.count, 0);
    for (const char* bad : {"x'y", "x\"y", "x?y", "x[y", "x{y", "x(y", "x*y", "x&y", "x^y", "x%y", "x$y",
                            "x#y", "x@y", "x!y", "x~y", "x`y", "x]y", "x}y", "x)y"}) {
        std::string o = captured([&] { AceTracer::parse(&t, bad); });
        EXPECT_EQ(t.count, 0) << bad;
        EXPECT_EQ(o.substr(0, 4), std::string("'") + bad[1] + "' ") << bad;
    }
    EXPECT_EQ(AceTracer::parse(&t, "CONTROL_FIELD_SUGG | FLEXFORM_FIELD_SWAP"), 2);
    EXPECT_EQ(AceTracer::parse(&t, "  ;|TT_X||TT_Y;  "), 2);
    std::string eleven = "N1 N2 N3 N4 N5 N6 N7 N8 N9 N10 N11|N12";
    out = captured([&] { EXPECT_EQ(AceTracer::parse(&t, eleven.c_str()), 10); });
    EXPECT_EQ(out, "ignoring remainder: |N12\nignoring remainder: \n");
    // A name longer than 255 characters is refused, never overflowed.
    std::string longname(300, 'L');
    out = captured([&] { EXPECT_EQ(AceTracer::parse(&t, longname.c_str()), 0); });
    EXPECT_NE(out.find("trace string"), std::string::npos);
    std::string max(255, 'M');
    EXPECT_EQ(AceTracer::parse(&t, max.c_str()), 1);
    static AceTraceCell cell{5};
    captured([&] { EXPECT_EQ(AceTracer::announce("a,b", &cell, __FILE__, __LINE__), 0); });
    EXPECT_EQ(cell.load(), 0);
}

TEST(AceTracerTest, ForAllFlagsInNameOrder) {
    AceTracer::set("TT_ORDER_B", 2);
    AceTracer::set("TT_ORDER_A", 1);
    std::vector<std::string> names;
    std::map<std::string, int> values;
    int sum = AceTracer::for_all_flags([&](const char* name, int value) {
        names.emplace_back(name);
        values[name] = value;
        return 1;
    });
    EXPECT_EQ(sum, int(names.size()));
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_EQ(values["TT_ORDER_A"], 1);
    EXPECT_EQ(values["TT_ORDER_B"], 2);
}

// A visit whose function fails is reported after the registry's lock is let
// go: a reporter that waits there for another thread which needs the lock
// (as a host's reporter waits for its interpreter's lock) gets it.
TEST(AceTracerTest, FailedVisitReportedOutsideTheLock) {
    AceTracer::set("TT_PROBE", 1);
    AceLockProbeReporter probe([] { get_trace_flag("TT_PROBE"); });
    AceReporter* previous = AceReporter::use_default();
    AceReporter::set_as_default(&probe);
    const int rc = AceTracer::for_all_flags([](const char*, int) { return -1; });
    AceReporter::set_as_default(previous);
    EXPECT_EQ(rc, -1);
    EXPECT_TRUE(probe.reached());
}

TEST(AceTracerTest, ConcurrentSetsAndReads) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([i] {
            for (int k = 0; k < 200; ++k) {
                AceTracer::set(i % 2 ? "TT_CONC_A" : "TT_CONC_B", k);
                (void)ACE_TRACE("TT_CONC_A|TT_CONC_B");
                (void)get_trace_flag("TT_CONC_A");
            }
        });
    for (auto& t : threads) t.join();
    AceTracer::set("TT_CONC_A|TT_CONC_B", 1);
    EXPECT_EQ(ACE_TRACE("TT_CONC_A|TT_CONC_B"), 2);
}

}  // namespace
