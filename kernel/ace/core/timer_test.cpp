/*
 * Exercises AceTimer through a registry of named timers that the tests share within one process. A
 * test gets a timer by name, drives it with start, stop and reset, then checks its fields, its
 * seconds and its report line. Since timers and trace flags outlive the test that made them,
 * counting tests reset their timers first, and tests that raise a switch put it back to 0. The
 * later tests cover calibration, CPU time, the trace switches and the walk over the registry,
 * including which lock is held when a visit fails.
 */
#include "ace/core/timer.h"

#include "ace/core/test_support.h"

#include <gtest/gtest.h>

#include <ctime>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/tracer.h"

namespace {

// Also checks that the report succeeds, so callers need compare the text alone. The buffer is
// handed back as a C string, which relies on report terminating it even when there is nothing to
// say.
std::string report_of(AceTimer* timer) {
    char buffer[700];
    EXPECT_EQ(AceTimer::report(timer, nullptr, buffer, sizeof buffer), 0);
    return buffer;
}

}  // namespace

TEST(AceTimerTest, RegistryFindsNamesAndRefusesLongOnes) {
    AceTimer* a = AceTimer::get("timer_test_same", 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(AceTimer::get("timer_test_same", 1), a);
    EXPECT_EQ(a->cpu, 0);  // an existing timer keeps its own flag
    EXPECT_STREQ(a->name, "timer_test_same");

    // 480 characters is the longest name accepted here and 481 the first length refused.
    EXPECT_NE(AceTimer::get(std::string(480, 'n').c_str(), 0), nullptr);
    std::string tooLong(481, 'n');
    EXPECT_EQ(AceTimer::get(tooLong.c_str(), 0), nullptr);
    // Asked a second time to show that the first refusal left no entry behind which a later lookup
    // could find.
    EXPECT_EQ(AceTimer::get(tooLong.c_str(), 0), nullptr);
    EXPECT_EQ(AceTimer::get(nullptr, 0), nullptr);

    // Every operation accepts a refused (null) timer.
    EXPECT_EQ(AceTimer::get_started(tooLong.c_str(), 0), nullptr);
    EXPECT_EQ(AceTimer::start(nullptr), 0);
    EXPECT_EQ(AceTimer::stop(nullptr), 0);
    EXPECT_EQ(AceTimer::reset(nullptr), 0);
    EXPECT_EQ(AceTimer::get_sec(nullptr), 0.0);
    EXPECT_EQ(AceTimer::time(tooLong.c_str()), 0.0);
    EXPECT_EQ(report_of(nullptr), "");
}

TEST(AceTimerTest, NeverStartedTimerIsZeroAndReportsOnlyUnderAllTimers) {
    AceTimer* t = AceTimer::get("timer_test_idle", 0);
    ASSERT_NE(t, nullptr);
    // Stopping a timer that was never started must not count a run; state 1 is the stopped state.
    AceTimer::stop(t);
    EXPECT_EQ(t->count, 0);
    EXPECT_EQ(t->state, 1);
    EXPECT_EQ(AceTimer::get_sec(t), 0.0);
    EXPECT_EQ(report_of(t), "");

    AceTracer::set("ALL_TIMERS", 1);
    char expected[700];
    // Sequence and depth are taken from the timer because they may depend on which tests ran
    // before.
    snprintf(expected, sizeof expected, " - 0 0.000 %d %d timer_test_idle ", t->sequence, t->depth);
    EXPECT_EQ(report_of(t), expected);
    // The switch is process-wide: left on, it would break the later test that expects its timer to
    // begin switched off.
    AceTracer::set("ALL_TIMERS", 0);
}

TEST(AceTimerTest, MeasuresRunsAndReports) {
    AceTimer* t = AceTimer::get("timer_test_run", 0);
    ASSERT_NE(t, nullptr);
    AceTimer::reset(t);
    AceTimer::start(t);
    // The stamp is kept to prove that the second start does not restart the measurement.
    int64_t stamp = t->stamp;
    AceTimer::start(t);  // already running: nothing changes
    EXPECT_EQ(t->count, 1);
    EXPECT_EQ(t->stamp, stamp);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    double running = AceTimer::get_sec(t);
    // The sleep lasts at least 20 ms, so a bound of 15 ms leaves a margin of 5 ms.
    EXPECT_GE(running, 0.015);
    // The line opens with a blank, so the sign is at index 1: '+' while running, '-' once stopped.
    EXPECT_EQ(report_of(t)[1], '+');
    AceTimer::stop(t);
    double stopped = AceTimer::get_sec(t);
    EXPECT_GE(stopped, running);
    EXPECT_LT(stopped, 5.0);
    AceTimer::stop(t);  // already stopped: nothing changes
    EXPECT_EQ(AceTimer::get_sec(t), stopped);
    EXPECT_NEAR(AceTimer::time("timer_test_run"), stopped, 1e-12);

    char sign;
    int count, sequence, depth;
    double seconds;
    char name[64];
    std::string line = report_of(t);
    // The width 63 leaves room for the terminator in name[64].
    ASSERT_EQ(sscanf(line.c_str(), " %c %d %lf %d %d %63s", &sign, &count, &seconds, &sequence, &depth, name),
              6)
        << line;
    EXPECT_EQ(sign, '-');
    EXPECT_EQ(count, 1);
    // The report prints seconds to three decimals, so rounding stays within 0.001.
    EXPECT_NEAR(seconds, stopped, 0.001);
    EXPECT_EQ(sequence, t->sequence);
    EXPECT_STREQ(name, "timer_test_run");
    EXPECT_EQ(line.substr(line.size() - 2), "  ");

    AceTimer::reset(t);
    EXPECT_EQ(t->count, 0);
    EXPECT_EQ(t->total, 0);
    EXPECT_EQ(AceTimer::get_sec(t), 0.0);
}

TEST(AceTimerTest, NestedTimersCountStartsStopsAndDepth) {
    AceTimer* outer = AceTimer::get("timer_test_outer", 0);
    AceTimer* inner = AceTimer::get("timer_test_inner", 0);
    AceTimer::reset(outer);
    AceTimer::reset(inner);
    AceTimer::start(outer);
    for (int i = 0; i < 3; i++) {
        AceTimer::start(inner);
        AceTimer::stop(inner);
    }
    AceTimer::stop(outer);
    // Three inner pairs ran while outer was running, so outer counts three starts and three stops.
    // Nothing ran inside inner, and its depth is one more than that of outer.
    EXPECT_EQ(outer->startsDuring, 3);
    EXPECT_EQ(outer->stopsDuring, 3);
    EXPECT_EQ(inner->startsDuring, 0);
    EXPECT_EQ(inner->stopsDuring, 0);
    EXPECT_EQ(inner->depth, outer->depth + 1);
    EXPECT_EQ(inner->count, 3);
    // Resetting a running timer does not leave it counted as running.
    AceTimer::start(outer);
    AceTimer::reset(outer);
    AceTimer::start(inner);
    AceTimer::stop(inner);
    // Had the reset left outer counted as running, inner would have started one level deeper, as
    // it did above.
    EXPECT_EQ(inner->depth, outer->depth);
}

TEST(AceTimerTest, CalibratedEmptyRunIsCloseToZero) {
    ASSERT_EQ(AceTimer::calibrate(10000), 0);
    AceTimer* t = AceTimer::get("timer_test_calibrated", 0);
    AceTimer::reset(t);
    AceTimer::start(t);
    AceTimer::stop(t);
    // The absolute value lets a result slightly below zero pass as well.
    EXPECT_LT(std::abs(AceTimer::get_sec(t)), 1e-4);
    // Zero rounds keep the overheads (no division by zero).
    ASSERT_EQ(AceTimer::calibrate(0), 0);
    // The timer is not run again: the same measurement is read under the overheads that were kept.
    EXPECT_LT(std::abs(AceTimer::get_sec(t)), 1e-4);
}

TEST(AceTimerTest, CalibrationRoundsAboveTheBoundAreRefused) {
    // The first value past the bound is tried, then the largest int.
    EXPECT_THROW(AceTimer::calibrate(ACE_MAX_CALIBRATE_ROUNDS + 1), AceException);
    EXPECT_THROW(AceTimer::calibrate(2147483647), AceException);
}

TEST(AceTimerTest, CpuTimerCountsProcessTime) {
    AceTimer* t = AceTimer::get("timer_test_cpu", 1);
    ASSERT_EQ(t->cpu, 1);
    AceTimer::reset(t);
    AceTimer::start(t);
    // Spin until the process has used 30 ms of CPU, however loaded the machine is.
    std::clock_t until = std::clock() + CLOCKS_PER_SEC * 30 / 1000;
    volatile unsigned sink = 0;
    while (std::clock() < until) sink = sink + 1;
    AceTimer::stop(t);
    EXPECT_GT(AceTimer::get_sec(t), 0.01);
    EXPECT_LT(AceTimer::get_sec(t), 5.0);
}

TEST(AceTimerTest, TraceSwitchesTurnTimersOn) {
    AceTimer* t = AceTimer::get("timer_test_switch", 0);
    AceTimer* other = AceTimer::get("timer_test_other", 0);
    EXPECT_FALSE(t->on());
    // The flag that switches a single timer is "TIMER_" followed by the timer's name.
    AceTracer::set("TIMER_timer_test_switch", 1);
    EXPECT_TRUE(t->on());
    EXPECT_FALSE(other->on());
    AceTracer::set("TIMER_timer_test_switch", 0);
    EXPECT_FALSE(t->on());
    AceTracer::set("ALL_TIMERS", 1);
    EXPECT_TRUE(t->on());
    EXPECT_TRUE(other->on());
    AceTracer::set("ALL_TIMERS", 0);

    // A scope times only while its timer is on.
    AceTimer::reset(t);
    { AceTimerScope scope(t); }
    EXPECT_EQ(t->count, 0);
    AceTracer::set("TIMER_timer_test_switch", 1);
    { AceTimerScope scope(t); }
    EXPECT_EQ(t->count, 1);
    EXPECT_EQ(t->state, 1);
    AceTracer::set("TIMER_timer_test_switch", 0);
}

TEST(AceTimerTest, VisitsInNameOrderAndStopsOnFailure) {
    // Registered as b before a, so a walk in order of registration would fail the check below.
    AceTimer::get("timer_test_visit_b", 0);
    AceTimer::get("timer_test_visit_a", 0);
    std::vector<std::string> names;
    int sum = AceTimer::for_all_timers([&](const char* name, AceTimer* timer) {
        EXPECT_STREQ(name, timer->name);
        names.push_back(name);
        return 1;
    });
    // Each visit returns 1, so the sum equals the number of visits.
    EXPECT_EQ(sum, static_cast<int>(names.size()));
    // The strict comparison also rules out a name visited twice.
    for (size_t i = 1; i < names.size(); i++) EXPECT_LT(names[i - 1], names[i]);

    int calls = 0;
    // The second visit returns -1: the walk must end there and answer -1 instead of a sum.
    EXPECT_EQ(AceTimer::for_all_timers([&](const char*, AceTimer*) { return ++calls == 2 ? -1 : 0; }), -1);
    EXPECT_EQ(calls, 2);

    AceTimer* t = AceTimer::get("timer_test_visit_a", 0);
    AceTimer::start(t);
    AceTimer::stop(t);
    EXPECT_GE(AceTimer::clear(), 0);
    EXPECT_EQ(t->count, 0);
}

// As the tracer's walk: the failure is reported with the registry's lock let go.
TEST(AceTimerTest, FailedVisitReportedOutsideTheLock) {
    AceTimer::get("timer_test_probe", 0);
    // The probe's function looks up a timer, which needs the registry's lock.
    AceLockProbeReporter probe([] { AceTimer::get("timer_test_probe", 0); });
    AceReporter* previous = AceReporter::use_default();
    AceReporter::set_as_default(&probe);
    const int rc = AceTimer::for_all_timers([](const char*, AceTimer*) { return -1; });
    // Put back before the checks, because the probe is a local object and must not stay the
    // default reporter after the test.
    AceReporter::set_as_default(previous);
    EXPECT_EQ(rc, -1);
    EXPECT_TRUE(probe.reached());
}

TEST(AceTimerTest, MeasureSpeedGivesARate) {
    // The rate depends on the machine, so no more than its sign can be checked.
    EXPECT_GT(AceTimer::measure_speed(), 0);
}
