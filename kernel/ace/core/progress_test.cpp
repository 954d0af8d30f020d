/*
 * Checks what the AceReporter progress calls write, which time analysis sections they open and
 * close, and how ppset thins out its lines. A recording reporter is handed to the calls, and the
 * tests compare the lines and write times it stored, and the time analysis list read back. The
 * first test needs progress switched on, so the second, which turns it off, turns it on again
 * before it ends.
 */
#include "ace/core/progress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "ace/core/reporter.h"
#include "ace/core/time_analysis.h"
#include "ace/core/timer.h"
#include "ace/core/tracer.h"

namespace {

// Collects the lines written; kinds are recorded to check that none is given.
class LineReporter : public AceReporter {
  public:
    explicit LineReporter(int stamps = 0) : AceReporter(stamps) {}
    int write(const char* text) override {
        lines.push_back(text);
        times.push_back(std::chrono::steady_clock::now());
        return static_cast<int>(strlen(text));
    }
    int write(const char* text, const char* kind) override {
        kinds++;
        // Goes on to the one-argument write, so a line given with a kind is still recorded and
        // only the count tells the difference.
        return write(text);
    }
    std::vector<std::string> lines;
    std::vector<std::chrono::steady_clock::time_point> times;
    int kinds = 0;
};

// Flattens the wall time list into "message:type" strings, so that a run of sections compares in
// one expectation. An opened section gives its title with type 1, a closed one "---END---:-1".
std::vector<std::string> wall_messages() {
    std::vector<std::string> out;
    AceTimeNode* list = get_time_analysis(ACE_TA_WALL);
    for (AceTimeNode* e = list; e; e = e->next())
        out.push_back(std::string(e->message) + ":" + std::to_string(e->type));
    time_analysis_free(list);
    return out;
}

}  // namespace

TEST(AceProgressTest, LinesMatchTheProtocolUnstampedWithoutKind) {
    // With progress off the calls return 0 and write nothing, so the rest would be pointless.
    ASSERT_EQ(AceReporter::is_progress(), 1);
    LineReporter reporter(1);  // a stamping reporter: progress lines stay unstamped
    // 2^40 does not fit 32 bits: the line shows 1099511627776 only if the count stays 64 bits wide
    // all the way.
    int64_t big = 1LL << 40;
    EXPECT_GT(AceReporter::ptotal(&reporter, big, "total"), 0);
    AceReporter::psect(&reporter, 3, "sect");
    AceReporter::pstart(&reporter, -4, "nested");
    AceReporter::pset(&reporter, 5, "set");
    AceReporter::pstep(&reporter, 6, "step");
    AceReporter::pstop(&reporter, "stop");
    // A null text leaves the last field empty but keeps its tab. pstop takes no number, so -1
    // fills that field.
    AceReporter::pstop(&reporter, nullptr);
    EXPECT_EQ(reporter.lines, (std::vector<std::string>{
                                  "PROGRESS\t~\t1099511627776\ttotal",
                                  "PROGRESS\t-\t3\tsect",
                                  "PROGRESS\t<\t-4\tnested",
                                  "PROGRESS\t=\t5\tset",
                                  "PROGRESS\t+\t6\tstep",
                                  "PROGRESS\t>\t-1\tstop",
                                  "PROGRESS\t>\t-1\t",
                              }));
    EXPECT_EQ(reporter.kinds, 0);
    EXPECT_EQ(AceReporter::pset(nullptr, 1, "nobody"), 0);
}

TEST(AceProgressTest, SectionsEnterTheTimeAnalysisOnlyWhileProgressIsOn) {
    LineReporter reporter;
    time_analysis_switch(1, ACE_TA_WALL);
    // Drops entries left from before, since the whole list is compared below.
    time_analysis_reset(ACE_TA_WALL);
    time_analysis_set_restricted(1);  // progress sections are kept even so
    std::string title = "Phase";
    AceReporter::psect(&reporter, 1, title.c_str());
    title = "changed";                         // the section keeps its own copy
    AceReporter::pstart(nullptr, 1, "Inner");  // no reporter: still a section
    AceReporter::pstop(nullptr, "Inner");
    AceReporter::pstop(&reporter, "Phase");
    EXPECT_EQ(wall_messages(),
              (std::vector<std::string>{"Phase:1", "Inner:1", "---END---:-1", "---END---:-1"}));

    EXPECT_EQ(AceReporter::set_progress(0), 0);
    EXPECT_EQ(AceReporter::is_progress(), 0);
    // Emptied here so that the check below sees only what the switched-off calls write.
    reporter.lines.clear();
    EXPECT_EQ(AceReporter::psect(&reporter, 1, "off"), 0);
    EXPECT_EQ(AceReporter::ptotal(&reporter, 1, "off"), 0);
    EXPECT_EQ(AceReporter::pset(&reporter, 1, "off"), 0);
    EXPECT_EQ(AceReporter::pstep(&reporter, 1, "off"), 0);
    EXPECT_EQ(AceReporter::pstart(&reporter, 1, "off"), 0);
    EXPECT_EQ(AceReporter::ppset(&reporter, 1, "off"), 0);
    EXPECT_EQ(AceReporter::pstop(&reporter, "off"), 0);
    // The expectations in this test do not end it when they fail, so this and the restoring calls
    // at the end are still reached.
    AceReporter::set_progress(1);
    EXPECT_TRUE(reporter.lines.empty());
    // The four entries read above must be gone as well for this to hold, not only the switched-off
    // calls be left out.
    EXPECT_TRUE(wall_messages().empty());
    time_analysis_set_restricted(0);
    time_analysis_switch(0, ACE_TA_WALL);
    time_analysis_reset(ACE_TA_WALL);
}

TEST(AceProgressTest, PpsetIsSilentWithoutIntervalAndThrottledWithOne) {
    LineReporter reporter;
    AceTracer::set("TIMER_PROGRESS", 0);
    // 200 calls pass the 16-call step of ppset a dozen times, so the silence does not come from
    // too few calls.
    for (int i = 0; i < 200; i++) EXPECT_EQ(AceReporter::ppset(&reporter, i, "p"), 0);
    EXPECT_TRUE(reporter.lines.empty());

    AceTimer::clear();                    // a reset progress timer starts again by itself
    AceTracer::set("TIMER_PROGRESS", 1);  // 1 means 200 ms
    auto begin = std::chrono::steady_clock::now();
    std::vector<long long> positions;
    long long i = 0;
    // Until two lines were written (or 3 s passed, on a starved machine).
    while (positions.size() < 2 && std::chrono::steady_clock::now() - begin < std::chrono::seconds(3)) {
        // A line is noticed by the growth of the list, which ties it to the i that caused it.
        size_t before = reporter.lines.size();
        AceReporter::ppset(&reporter, i, "p");
        if (reporter.lines.size() > before) positions.push_back(i);
        i++;
    }
    auto elapsed = std::chrono::steady_clock::now() - begin;
    // Switched off before the assertion below, which would leave the test at once.
    AceTracer::set("TIMER_PROGRESS", 0);
    ASSERT_GE(positions.size(), 1u);
    // One line may come at the start and one more per full 200 ms: after 450 ms, 450 / 200 + 1
    // allows 3.
    EXPECT_LE(static_cast<long long>(positions.size()),
              std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() / 200 + 1);
    for (size_t k = 0; k < positions.size(); k++) {
        EXPECT_EQ(reporter.lines[k], "PROGRESS\t=\t" + std::to_string(positions[k]) + "\tp");
        if (k > 0) {
            EXPECT_EQ((positions[k] - positions[k - 1]) % 16, 0);  // only every 16th call looks
            // The interval is measured inside ppset; seen from outside, a descheduled
            // writer can shorten the gap a little, so only half of it is asserted.
            EXPECT_GE(reporter.times[k] - reporter.times[k - 1], std::chrono::milliseconds(100));
        }
    }
}
