/*
 * Checks the time analysis, which records timestamped entries into separate histories for the wall
 * and CPU clocks, and the AceTimeChain list on its own. Most tests switch a clock on, record
 * through the open, log, note, printf and close calls or the scope classes, then take the history
 * as a linked list and compare messages, types and values. Taking a history empties it, and the
 * taker frees the list. Clock switches, restricted mode, trace settings and the default reporter
 * outlive a single test, so the fixture and the tests put them back.
 */
#include "ace/core/time_analysis.h"

#include <gtest/gtest.h>

#include <cstring>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "ace/core/reporter.h"
#include "ace/core/test_support.h"
#include "ace/core/tracer.h"

namespace {

// Holds its own copy of the text, so an entry stays valid after fetch has freed the node it came
// from.
struct Entry {
    std::string message;
    int type;
    int64_t value;
};

// Takes the history of a clock apart into plain entries and frees it.
std::vector<Entry> fetch(int clock) {
    std::vector<Entry> entries;
    AceTimeNode* list = get_time_analysis(clock);
    // A null message becomes the text "(null)", because a std::string must not be built from a
    // null pointer.
    for (AceTimeNode* e = list; e; e = e->next())
        entries.push_back({e->message ? e->message : "(null)", e->type, e->value});
    time_analysis_free(list);
    return entries;
}

// Leaves out the values, which are clock readings and differ from run to run, so that a test can
// compare the exact sequence of texts.
std::vector<std::string> messages(const std::vector<Entry>& entries) {
    std::vector<std::string> out;
    for (const Entry& e : entries) out.push_back(e.message);
    return out;
}

// Both analyses off and empty, restricted mode off, before and after a test.
class TimeAnalysisTest : public ::testing::Test {
  protected:
    void SetUp() override { clean(); }
    void TearDown() override { clean(); }
    static void clean() {
        time_analysis_set_restricted(0);
        for (int clock : {ACE_TA_WALL, ACE_TA_CPU}) {
            // Switching off a running clock records a "STOP" entry, so the reset has to come
            // second to leave the history empty.
            time_analysis_switch(0, clock);
            time_analysis_reset(clock);
        }
    }
    // Switches the wall analysis on with an empty history.
    static void start_wall() {
        // Switching on records "START". The reset after it drops that entry but leaves the clock
        // on, so tests see just what they record themselves.
        time_analysis_switch(1, ACE_TA_WALL);
        time_analysis_reset(ACE_TA_WALL);
    }
};

}  // namespace

TEST_F(TimeAnalysisTest, OpenMessageCloseGiveThreeOrderedEntries) {
    start_wall();
    EXPECT_EQ(use_time_analysis(ACE_TA_WALL), 1);
    // The two clocks are switched separately: turning the wall clock on leaves the CPU clock off.
    EXPECT_EQ(use_time_analysis(ACE_TA_CPU), 0);
    time_analysis_open("A", 0, ACE_TA_WALL, 0);
    time_analysis_log("B", 0, ACE_TA_WALL, ACE_TA_MESSAGE);
    time_analysis_close(ACE_TA_WALL, 0);
    std::vector<Entry> entries = fetch(ACE_TA_WALL);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].message, "A");
    EXPECT_EQ(entries[0].type, ACE_TA_OPEN);
    EXPECT_EQ(entries[1].message, "B");
    EXPECT_EQ(entries[1].type, ACE_TA_MESSAGE);
    EXPECT_EQ(entries[2].message, "---END---");
    EXPECT_EQ(entries[2].type, ACE_TA_CLOSE);
    // Neighbouring entries may fall into the same microsecond, so equal values are accepted; going
    // backwards is not.
    EXPECT_LE(entries[0].value, entries[1].value);
    EXPECT_LE(entries[1].value, entries[2].value);
    EXPECT_GT(entries[0].value, 0);
    // The fetch above took the entries with it, so a second request finds an empty history and
    // gives null.
    EXPECT_EQ(get_time_analysis(ACE_TA_WALL), nullptr);
}

TEST_F(TimeAnalysisTest, SwitchRecordsStartAndStopOnlyWhileOn) {
    // The clock is still off here, so this entry must not show up before "START" below.
    time_analysis_log("ignored", 0, ACE_TA_WALL, ACE_TA_MESSAGE);
    time_analysis_switch(1, ACE_TA_WALL);
    time_analysis_switch(0, ACE_TA_WALL);
    std::vector<Entry> entries = fetch(ACE_TA_WALL);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].message, "START");
    EXPECT_EQ(entries[0].type, ACE_TA_VALUE);
    EXPECT_EQ(entries[1].message, "STOP");
    EXPECT_EQ(entries[1].type, ACE_TA_MESSAGE);
}

TEST_F(TimeAnalysisTest, MicrosecondsFollowTheClock) {
    start_wall();
    time_analysis_log("a", 0, ACE_TA_WALL, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    time_analysis_log("b", 0, ACE_TA_WALL, 0);
    std::vector<Entry> wall = fetch(ACE_TA_WALL);
    ASSERT_EQ(wall.size(), 2u);
    // The sleep of 5 ms is 5000 microseconds; 4000 leaves some slack below and 5000000 (5 s)
    // allows for a busy machine. The bounds also pin the unit: milliseconds would give about 5 and
    // nanoseconds at least 5000000, and both would fail.
    EXPECT_GE(wall[1].value - wall[0].value, 4000);
    EXPECT_LT(wall[1].value - wall[0].value, 5000000);

    // There is no reset after this switch, so "START" stays as entry 0 and the two notes are
    // entries 1 and 2.
    time_analysis_switch(1, ACE_TA_CPU);
    time_analysis_note(ACE_TA_CPU, ACE_TA_MESSAGE, "cpu %d", 1);
    time_analysis_note(ACE_TA_CPU, ACE_TA_MESSAGE, "cpu %d", 2);
    std::vector<Entry> cpu = fetch(ACE_TA_CPU);
    ASSERT_EQ(messages(cpu), (std::vector<std::string>{"START", "cpu 1", "cpu 2"}));
    EXPECT_LE(cpu[1].value, cpu[2].value);
    EXPECT_TRUE(fetch(ACE_TA_WALL).empty());  // the clocks keep separate histories
}

TEST_F(TimeAnalysisTest, CopiesOwnTextsAndPrintfCutsAt99) {
    start_wall();
    char buffer[16];
    strcpy(buffer, "copied");
    // The 1 asks for a copy of the text. Overwriting the buffer afterwards would change the
    // recorded message if the node merely pointed to it.
    time_analysis_open(buffer, 1, ACE_TA_WALL, 0);
    strcpy(buffer, "changed");
    // Of the 150 characters 99 are kept, and the call still returns 0: cutting a text is not
    // reported as an error.
    EXPECT_EQ(time_analysis_printf(ACE_TA_WALL, ACE_TA_VALUE, "%s", std::string(150, 'x').c_str()), 0);
    time_analysis_log(nullptr, 0, ACE_TA_WALL, 0);
    // The nodes are read directly instead of through fetch, which would hide the ownership flag
    // and turn the null message into text.
    AceTimeNode* list = get_time_analysis(ACE_TA_WALL);
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list->message, "copied");
    EXPECT_EQ(list->ownsMessage, 1);
    ASSERT_NE(list->next(), nullptr);
    EXPECT_EQ(strlen(list->next()->message), 99u);
    EXPECT_EQ(list->next()->type, ACE_TA_VALUE);
    ASSERT_NE(list->next()->next(), nullptr);
    EXPECT_EQ(list->next()->next()->message, nullptr);
    time_analysis_free(list);

    // Switched off, printf neither formats nor records.
    time_analysis_switch(0, ACE_TA_WALL);
    // Removes the "STOP" entry left by the switch, so that the null result below proves that
    // printf added nothing.
    time_analysis_reset(ACE_TA_WALL);
    EXPECT_EQ(time_analysis_printf(ACE_TA_WALL, 0, "%d", 1), 0);
    EXPECT_EQ(get_time_analysis(ACE_TA_WALL), nullptr);
    // 7 is neither of the two clocks; an unknown clock counts as switched off and has no history,
    // and calls with it return quietly.
    EXPECT_EQ(use_time_analysis(7), 0);
    EXPECT_EQ(time_analysis_log("x", 0, 7, 0), 0);
    EXPECT_EQ(get_time_analysis(7), nullptr);
}

TEST_F(TimeAnalysisTest, RestrictedModeDropsRestrictableEntries) {
    start_wall();
    EXPECT_EQ(time_analysis_set_restricted(1), 1);
    // The last argument marks an entry as restrictable. In restricted mode the calls that pass 1
    // leave no entry, and neither does printf, which has no such argument.
    time_analysis_open("restrictable", 0, ACE_TA_WALL, 1);
    time_analysis_printf(ACE_TA_WALL, 0, "printf %d", 1);
    time_analysis_end_section(1);
    { AceTimeSectionEnd end(1); }
    time_analysis_open("kept", 0, ACE_TA_WALL, 0);
    // Unlike printf, note and log are kept in restricted mode, as are open and close when they
    // pass 0.
    time_analysis_note(ACE_TA_WALL, 0, "note %d", 2);
    time_analysis_log("log", 0, ACE_TA_WALL, 0);
    time_analysis_close(ACE_TA_WALL, 0);
    EXPECT_EQ(messages(fetch(ACE_TA_WALL)), (std::vector<std::string>{"kept", "note 2", "log", "---END---"}));
    time_analysis_set_restricted(0);
    { AceTimeSectionEnd end(1); }
    { AceTimeSectionEnd none(0); }
    // Two scopes ended but one "---END---" is expected: an AceTimeSectionEnd built with 0 records
    // nothing.
    EXPECT_EQ(messages(fetch(ACE_TA_WALL)), (std::vector<std::string>{"---END---"}));
}

TEST_F(TimeAnalysisTest, EchoEscapesAndWorksWhileOff) {
    AceReporter* previous = AceReporter::use_default();
    AceCollectReporter capture;
    AceTracer::set("PRINT_TIME_ANALYSIS", 1);
    // The echo goes to the default reporter, so a collecting one takes its place to catch the
    // text.
    AceReporter::set_as_default(&capture);
    time_analysis_open("a\"b<c&d>", 0, ACE_TA_WALL, 0);
    // The echo covers the CPU clock too, and its lines do not say which clock an entry was meant
    // for.
    time_analysis_add("v", 0, ACE_TA_CPU, ACE_TA_VALUE, 0, 0);
    time_analysis_close(ACE_TA_WALL, 0);
    time_analysis_log(nullptr, 0, ACE_TA_WALL, ACE_TA_MESSAGE);
    // capture is a local object, so the previous reporter must be back in place before this test
    // returns.
    AceReporter::set_as_default(previous);
    AceTracer::set("PRINT_TIME_ANALYSIS", 0);
    // Four calls give four lines in call order. The quote, "<", "&" and ">" are escaped, and a
    // null message is written as a bare nullptr without quotes.
    EXPECT_EQ(capture.text(),
              "<time_analysis_message message=\"a&quot;b&lt;c&amp;d&gt;\" type=\"open\" />\n"
              "<time_analysis_message message=\"v\" type=\"value\" />\n"
              "<time_analysis_message message=\"---END---\" type=\"close\" />\n"
              "<time_analysis_message message=nullptr type=\"message\" />\n");
    EXPECT_EQ(get_time_analysis(ACE_TA_WALL), nullptr);  // both analyses were off
    EXPECT_EQ(get_time_analysis(ACE_TA_CPU), nullptr);
}

// A section named by function and line makes its name only when the entry
// is kept or echoed: it must still be recorded while the clock is on and
// echoed while only the trace switch asks for it.
TEST_F(TimeAnalysisTest, SectionNamedByLineIsKeptOrEchoedAsNeeded) {
    { AceTimeSection off(AceTimeSection::At{"off", 1}); }
    // With the clock off and no echo asked for, neither the opening nor the closing of the section
    // leaves an entry.
    EXPECT_EQ(get_time_analysis(ACE_TA_WALL), nullptr);

    start_wall();
    { AceTimeSection on(AceTimeSection::At{"TeraX::f", 42}); }
    std::vector<Entry> entries = fetch(ACE_TA_WALL);
    ASSERT_EQ(entries.size(), 2u);
    // The name is the function, a colon and the line: "TeraX::f" and 42 give "TeraX::f:42".
    EXPECT_EQ(entries[0].message, "TeraX::f:42");
    EXPECT_EQ(entries[0].type, ACE_TA_OPEN);
    EXPECT_EQ(entries[1].type, ACE_TA_CLOSE);
    time_analysis_switch(0, ACE_TA_WALL);
    time_analysis_reset(ACE_TA_WALL);

    AceReporter* previous = AceReporter::use_default();
    AceCollectReporter capture;
    AceTracer::set("PRINT_TIME_ANALYSIS", 1);
    AceReporter::set_as_default(&capture);
    { AceTimeSection echoed(AceTimeSection::At{"g", 7}); }
    AceReporter::set_as_default(previous);
    AceTracer::set("PRINT_TIME_ANALYSIS", 0);
    EXPECT_EQ(capture.text(),
              "<time_analysis_message message=\"g:7\" type=\"open\" />\n"
              "<time_analysis_message message=\"---END---\" type=\"close\" />\n");
    // Echoing does not imply keeping: the section was printed while the clock was off, so the
    // history stays empty.
    EXPECT_EQ(get_time_analysis(ACE_TA_WALL), nullptr);
}

TEST_F(TimeAnalysisTest, MemoryFiguresWhenAsked) {
    // The start value -1 makes the checks below fail for a figure that the call leaves unwritten.
    int64_t virtualSize = -1, resident = -1, shared = -1;
    EXPECT_EQ(ace_process_memory(&virtualSize, &resident, &shared), 0);
    EXPECT_GT(resident, 0);
    EXPECT_GE(virtualSize, resident);
    EXPECT_GE(resident, shared);
    EXPECT_GE(shared, 0);
    // Each output pointer may be null; the call still succeeds with nothing to fill in.
    EXPECT_EQ(ace_process_memory(nullptr, nullptr, nullptr), 0);

    AceTracer::set("MEMORY_TIME_ANALYSIS", 1);
    start_wall();
    time_analysis_log("with memory", 0, ACE_TA_WALL, 0);
    // The setting takes effect entry by entry: the node recorded before this line keeps its memory
    // figures, the one after it has 0.
    AceTracer::set("MEMORY_TIME_ANALYSIS", 0);
    time_analysis_log("without", 0, ACE_TA_WALL, 0);
    AceTimeNode* list = get_time_analysis(ACE_TA_WALL);
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list->message, "with memory");
    EXPECT_GT(list->memoryA, 0);
    EXPECT_GT(list->memoryB, 0);
    AceTimeNode* last = list;
    while (last->next()) last = last->next();
    EXPECT_STREQ(last->message, "without");
    EXPECT_EQ(last->memoryA, 0);
    time_analysis_free(list);
}

// Two threads register; the first to end adds "one", the second "two".
static void run_two_threads() {
    // Both threads wait here for each other, so neither records or leaves before the other has
    // registered.
    std::latch registered(2);
    std::latch mainDone(1);
    // Fixes the order in which the threads leave. Without it either chain could finish first, and
    // the choice by index would vary between runs.
    std::latch firstDone(1);
    std::thread first([&] {
        time_analysis_set_threaded(1);
        registered.arrive_and_wait();
        mainDone.wait();
        time_analysis_log("one", 0, ACE_TA_WALL, 0);
        // Leaving must come before the count-down, since that releases the second thread to record
        // and leave in its turn.
        time_analysis_set_threaded(0);
        firstDone.count_down();
    });
    std::thread second([&] {
        time_analysis_set_threaded(1);
        EXPECT_EQ(time_analysis_is_threaded(), 1);
        registered.arrive_and_wait();
        firstDone.wait();
        time_analysis_log("two", 0, ACE_TA_WALL, 0);
        time_analysis_set_threaded(0);
        EXPECT_EQ(time_analysis_is_threaded(), 0);
    });
    registered.wait();
    // The main thread is not registered; its entries are not kept meanwhile.
    time_analysis_log("unregistered", 0, ACE_TA_WALL, 0);
    // Lets the first thread go on once the main thread has made its entry, so that entry falls
    // while both threads are registered.
    mainDone.count_down();
    // The threads use the latches by reference, so both must end before this function returns and
    // destroys them.
    first.join();
    second.join();
}

TEST_F(TimeAnalysisTest, ThreadChainsJoinAndPathIndexPicksOne) {
    start_wall();
    time_analysis_log("before", 0, ACE_TA_WALL, 0);
    run_two_threads();
    time_analysis_log("after", 0, ACE_TA_WALL, 0);
    // With path index 0 the chain that ended first is joined in, so "one" appears and "two" does
    // not. "unregistered" is missing as well, while "after" is kept because no thread is
    // registered any more.
    EXPECT_EQ(
        messages(fetch(ACE_TA_WALL)),
        (std::vector<std::string>{"before", "Thread Start", "one", "Thread End", "Join Threads", "after"}));

    // Index 1 picks the chain that ended second, so the same run now yields "two".
    AceTracer::set("TIME_ANALYSIS_PATH_IDX", 1);
    start_wall();
    time_analysis_log("before", 0, ACE_TA_WALL, 0);
    run_two_threads();
    std::vector<Entry> second = fetch(ACE_TA_WALL);
    AceTracer::set("TIME_ANALYSIS_PATH_IDX", 0);
    EXPECT_EQ(messages(second),
              (std::vector<std::string>{"before", "Thread Start", "two", "Thread End", "Join Threads"}));
    // Joining a thread chain into the main history must keep the values in time order.
    for (size_t i = 1; i < second.size(); i++) EXPECT_LE(second[i - 1].value, second[i].value);
}

TEST_F(TimeAnalysisTest, NestedRegistrationCountsOnce) {
    time_analysis_switch(1, ACE_TA_WALL);  // "START": the thread chain starts there
    std::thread worker([] {
        time_analysis_set_threaded(1);
        time_analysis_log("a", 0, ACE_TA_WALL, 0);
        time_analysis_set_threaded(1);  // nested: keeps the chain
        time_analysis_log("b", 0, ACE_TA_WALL, 0);
        // The registration count goes 1, 2 and back to 1 here, so the thread is still registered
        // and "c" joins the same chain. The next call brings it to 0 and ends the chain.
        time_analysis_set_threaded(0);
        time_analysis_log("c", 0, ACE_TA_WALL, 0);
        time_analysis_set_threaded(0);
        time_analysis_set_threaded(0);  // unbalanced: ignored
    });
    worker.join();
    EXPECT_EQ(messages(fetch(ACE_TA_WALL)), (std::vector<std::string>{"START", "Thread Start", "a", "b", "c",
                                                                      "Thread End", "Join Threads"}));
}

TEST_F(TimeAnalysisTest, TooManyWaitingChainsAreDroppedWithAWarning) {
    start_wall();
    AceReporter* previous = AceReporter::use_default();
    AceCollectReporter capture;
    AceReporter::set_as_default(&capture);
    time_analysis_log("before", 0, ACE_TA_WALL, 0);  // every thread chain starts here
    time_analysis_set_threaded(1);                   // holds the registration open: no join meanwhile
    // Each registration of the helper thread leaves one chain waiting.
    std::thread helper([] {
        // Runs two rounds more than ACE_TA_MAX_THREADS to overflow the waiting chains, yet the
        // expected text holds the warning a single time.
        for (int i = 0; i < ACE_TA_MAX_THREADS + 2; i++) {
            time_analysis_set_threaded(1);
            time_analysis_set_threaded(0);
        }
    });
    helper.join();
    // The last registration ends here, which allows the join. The helper was joined first, so none
    // of its registrations is still open.
    time_analysis_set_threaded(0);
    AceReporter::set_as_default(previous);
    EXPECT_EQ(capture.text(), "Cannot switch time analysis mode: Too many threads.");
    std::vector<std::string> names = messages(fetch(ACE_TA_WALL));
    ASSERT_FALSE(names.empty());
    // Dropping chains must not prevent the join itself: the history still ends with its closing
    // entry.
    EXPECT_EQ(names.back(), "Join Threads");
}

TEST(AceTimeChainTest, RecordsMemoryPointsInOrder) {
    AceTimeChain chain;
    EXPECT_TRUE(chain.empty());
    EXPECT_EQ(chain.take(), nullptr);
    std::string title = "Object";
    // The 1 copies the text, so changing title below does not alter the entry. The literals pass 0
    // and are merely pointed to, which works because they outlive the chain.
    chain.add(0, title.c_str(), 1, ACE_TA_MESSAGE);
    title = "overwritten";
    chain.add(8, "Trie", 0, ACE_TA_OPEN);
    chain.add(24, "note", 0, ACE_TA_VALUE);
    chain.add(40, "---END---", 0, ACE_TA_CLOSE);
    EXPECT_EQ(chain.newest()->value, 40);
    // take hands the nodes to the caller, oldest first, and leaves the chain empty; the list then
    // has to be freed separately.
    AceTimeNode* list = chain.take();
    EXPECT_TRUE(chain.empty());
    std::vector<std::string> names;
    std::vector<int64_t> positions;
    std::vector<int> types;
    for (AceTimeNode* e = list; e; e = e->next()) {
        names.push_back(e->message);
        positions.push_back(e->value);
        types.push_back(e->type);
        EXPECT_EQ(e->memoryA, 0);
    }
    time_analysis_free(list);
    EXPECT_EQ(names, (std::vector<std::string>{"Object", "Trie", "note", "---END---"}));
    EXPECT_EQ(positions, (std::vector<int64_t>{0, 8, 24, 40}));
    // Pins the numbers behind the type names: message 0, open 1, value 2 and close -1.
    EXPECT_EQ(types, (std::vector<int>{0, 1, 2, -1}));

    // A chain that is never taken frees its entries itself (checked by ASan).
    AceTimeChain dropped;
    // A destructor that made one nested call per node could run out of stack on a list this long.
    for (int i = 0; i < 100000; i++) dropped.add(i, "deep", 1, ACE_TA_MESSAGE);
    time_analysis_free(nullptr);
}
