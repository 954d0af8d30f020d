/*
 * Exercises thread counts, the parallel map, created threads, registration, locks and serving
 * waits through their visible effects. MapRun drives a map whose callbacks record the worker,
 * thread and order of each element, and the tests compare these records with the expected split.
 * Mailbox plays the part of a wait service whose owner runs jobs posted by other threads. Tests
 * that change process-wide state, such as the default count, the time-analysis switches or the
 * wait service, put it back at their end, since later tests share the process.
 */
#include "ace/core/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ace/core/mem.h"
#include "ace/core/reporter.h"
#include "ace/core/test_support.h"
#include "ace/core/time_analysis.h"

namespace {

// The map makes one of these per part, and a single thread writes to it during the work, so the
// fields need no lock.
struct Worker {
    int id = -1;
    int inits = 0;
    int finishes = 0;
    std::vector<int64_t> done;  // indexes this worker processed, in order
};

struct Record {
    // Stays -1 for an element that was never processed, which the split test looks for.
    int worker = -1;
    std::thread::id thread;
};

// Runs a map over n elements and returns which worker and thread took each.
struct MapRun {
    std::vector<int> in;
    std::vector<Record> out;
    std::vector<Worker> workers;  // copies taken by finish
    std::mutex mutex;

    // in and out are reset on each call but workers is not, so a MapRun used twice keeps the
    // workers of both runs.
    void run(int64_t n, int nthreads, AceReporter* reporter = nullptr) {
        in.assign(n, 0);
        out.assign(n, Record{});
        std::atomic<int> nextId{0};
        // The map calls init and finish on the calling thread in part order, so ids run from 0 to
        // t - 1 with the parts.
        AceParallel<int, Record, Worker>::map(
            in.data(), out.data(), n, [&](Worker& w) { w.id = nextId++, w.inits++; },
            [&](Worker& w) {
                w.finishes++;
                std::lock_guard<std::mutex> lock(mutex);
                // Copied because the map's own worker array is gone once map returns.
                workers.push_back(w);
            },
            [](int&, Record& r, Worker& w, int64_t i) {
                r.worker = w.id;
                r.thread = std::this_thread::get_id();
                w.done.push_back(i);
            },
            nthreads, reporter);
    }

    // First index of each part, in part order (sorted by first index).
    std::vector<int64_t> part_starts() {
        std::vector<int64_t> starts;
        // A worker's indexes ascend, so the front one is where its part begins.
        for (const Worker& w : workers)
            if (!w.done.empty()) starts.push_back(w.done.front());
        std::sort(starts.begin(), starts.end());
        return starts;
    }
};

std::vector<std::string> wall_messages() {
    std::vector<std::string> out;
    AceTimeNode* list = get_time_analysis(ACE_TA_WALL);
    // Messages are copied into strings before the list is freed; a null one gets a visible text
    // because std::string cannot be built from a null pointer.
    for (AceTimeNode* e = list; e; e = e->next()) out.push_back(e->message ? e->message : "(null)");
    time_analysis_free(list);
    return out;
}

}  // namespace

TEST(AceThreadTest, ThreadCountsAndDefaults) {
    EXPECT_EQ(ace_num_threads(0), ace_get_default_num_threads());
    EXPECT_EQ(ace_set_default_num_threads(8), 8);
    EXPECT_EQ(ace_num_threads(0), 8);
    EXPECT_EQ(ace_set_default_num_threads(-5), 1);
    EXPECT_EQ(ace_get_default_num_threads(), 1);
    EXPECT_EQ(ace_set_default_num_threads(5000), 2048);
    // Puts the default back to 1, its value at program start, after checking the stored value.
    EXPECT_EQ(ace_set_default_num_threads(1), 1);
    EXPECT_EQ(ace_num_threads(1), 1);
    EXPECT_EQ(ace_num_threads(3000), 2048);
    EXPECT_EQ(ace_num_threads(7), 7);

    // Asks a separate program for the processor count, so the expected value does not come from
    // the code under test.
    FILE* pipe = popen("getconf _NPROCESSORS_ONLN", "r");
    if (!pipe) GTEST_FAIL() << "getconf not available (scripts/bootstrap installs what the tests need)";
    int processors = 0;
    int got = fscanf(pipe, "%d", &processors);
    pclose(pipe);
    if (got != 1 || processors <= 0)
        GTEST_FAIL() << "getconf gave no number (scripts/bootstrap installs what the tests need)";
    EXPECT_EQ(ace_num_threads(-1), std::min(processors + 1, 2048));
}

TEST(AceThreadTest, MapSplitsIntoEvenPartsOnAtMostOneThreadPerElement) {
    struct Case {
        int64_t n;
        int nthreads;
        std::vector<int64_t> starts;
    };
    // Part i starts at n * i / t, rounded down: 10 elements in 3 parts start at 0, 10 / 3 = 3 and
    // 20 / 3 = 6, giving sizes 3, 3 and 4. With 3 elements and 8 threads asked for, t drops to 3.
    for (const Case& c : std::vector<Case>{{10, 3, {0, 3, 6}},
                                           {3, 8, {0, 1, 2}},
                                           {7, 7, {0, 1, 2, 3, 4, 5, 6}},
                                           {5, 2, {0, 2}},
                                           {1000, 4, {0, 250, 500, 750}}}) {
        SCOPED_TRACE(c.n);
        MapRun run;
        run.run(c.n, c.nthreads);
        EXPECT_EQ(run.part_starts(), c.starts);
        size_t parts = c.starts.size();
        ASSERT_EQ(run.workers.size(), parts);
        // Distinct ids stand for distinct threads, since the map joins its threads only after all
        // parts have run, so no id can be reused in between.
        std::set<std::thread::id> threads;
        for (const Record& r : run.out) {
            EXPECT_GE(r.worker, 0);  // every element processed
            threads.insert(r.thread);
        }
        EXPECT_EQ(threads.size(), parts);                          // no more threads than parts
        EXPECT_EQ(run.out[0].thread, std::this_thread::get_id());  // the caller works part 0
        // smallest starts at n, which no part can exceed, and so falls to the true minimum.
        size_t total = 0, smallest = c.n, largest = 0;
        for (const Worker& w : run.workers) {
            EXPECT_EQ(w.inits, 1);
            EXPECT_EQ(w.finishes, 1);
            // Each index follows the one before by exactly 1, so a part is contiguous and in
            // ascending order.
            for (size_t k = 1; k < w.done.size(); k++) EXPECT_EQ(w.done[k], w.done[k - 1] + 1);
            total += w.done.size();
            smallest = std::min(smallest, w.done.size());
            largest = std::max(largest, w.done.size());
        }
        // Together with the ascending runs and the distinct starts, the total shows that no
        // element was done twice or left out.
        EXPECT_EQ(total, static_cast<size_t>(c.n));
        EXPECT_LE(largest - smallest, 1u);
    }
}

TEST(AceThreadTest, EmptyMapOnlyOpensAndClosesItsSection) {
    time_analysis_switch(1, ACE_TA_WALL);
    // Clears what earlier tests recorded, so the list holds this run alone.
    time_analysis_reset(ACE_TA_WALL);
    MapRun run;
    run.run(0, 4);
    // With n = 0 the map makes no workers, so finish never runs and nothing is copied here.
    EXPECT_TRUE(run.workers.empty());
    EXPECT_EQ(wall_messages(), (std::vector<std::string>{"PARALLEL_MAP", "---END---"}));
    time_analysis_switch(0, ACE_TA_WALL);
    time_analysis_reset(ACE_TA_WALL);
}

TEST(AceThreadTest, MapRecordsItsPhasesAndThreadChains) {
    time_analysis_switch(1, ACE_TA_WALL);
    time_analysis_reset(ACE_TA_WALL);
    MapRun run;
    run.run(4, 2);
    // Two threads split 4 elements into two parts, but part 0 stays on the caller, so the list has
    // a single Thread Start and Thread End pair.
    std::vector<std::string> expected{"PARALLEL_MAP", "Array length: 4", "Num. threads: 2", "Init",
                                      "Work",         "Thread Start",    "Thread End",      "Join Threads",
                                      "Cleanup",      "---END---"};
    EXPECT_EQ(wall_messages(), expected);

    // Restricted mode keeps no map section and no thread events.
    time_analysis_set_restricted(1);
    run.run(4, 2);
    EXPECT_TRUE(wall_messages().empty());
    AceCollectReporter reporter;
    // Two elements on one thread give two Work sections, each with its own end mark.
    run.run(2, 1, &reporter);  // inline: the progress sections stay
    EXPECT_EQ(wall_messages(), (std::vector<std::string>{"Work", "---END---", "Work", "---END---"}));
    time_analysis_set_restricted(0);
    time_analysis_switch(0, ACE_TA_WALL);
    time_analysis_reset(ACE_TA_WALL);
}

TEST(AceThreadTest, SingleThreadRunsInlineWithProgressSections) {
    AceCollectReporter reporter;
    MapRun run;
    run.run(3, 1, &reporter);
    // The first message carries the total of 3; then each element opens a section with its index
    // and closes it before the next one opens.
    EXPECT_EQ(reporter.messages,
              (std::vector<std::string>{"PROGRESS\t~\t3\t", "PROGRESS\t-\t0\tWork", "PROGRESS\t>\t-1\tWork",
                                        "PROGRESS\t-\t1\tWork", "PROGRESS\t>\t-1\tWork",
                                        "PROGRESS\t-\t2\tWork", "PROGRESS\t>\t-1\tWork"}));
    for (const Record& r : run.out) EXPECT_EQ(r.thread, std::this_thread::get_id());
}

TEST(AceThreadTest, WorkersAreRegisteredWhileTheyRun) {
    int before = ace_num_threadsafe();
    std::vector<int> in(4), out(4);
    std::atomic<int> registered{0};
    AceParallel<int, int, int>::map(
        in.data(), out.data(), 4, nullptr, nullptr,
        [&](int&, int& o, int&, int64_t) {
            o = time_analysis_is_threaded();
            // Four elements on four threads make one-element parts. The caller is the loading
            // thread and adds nothing, so the three workers bring the sum to 3.
            if (!ace_is_loading_thread()) registered += ace_num_threadsafe() > before;
        },
        4, nullptr);
    // The caller's part sees the threaded mark as well, because the map sets it before any part
    // runs.
    for (int o : out) EXPECT_EQ(o, 1);
    EXPECT_EQ(registered.load(), 3);
    EXPECT_EQ(ace_num_threadsafe(), before);
    EXPECT_EQ(time_analysis_is_threaded(), 0);
    EXPECT_TRUE(ace_is_loading_thread());
}

TEST(AceThreadTest, MapRethrowsAWorkersExceptionOnTheCaller) {
    // Ten elements in three parts cover 0..2, 3..5 and 6..9, so element 0 fails in the caller's
    // part and element 7 in the last worker's.
    for (int64_t failing : {0, 7}) {  // on the caller's part and on a worker thread
        SCOPED_TRACE(failing);
        std::vector<int> in(10), out(10, 0);
        int finishes = 0;
        auto work = [&](int&, int& o, int&, int64_t i) {
            if (i == failing) throw std::runtime_error("element failed");
            o = 1;
        };
        try {
            AceParallel<int, int, int>::map(
                in.data(), out.data(), 10, nullptr, [&](int&) { finishes++; }, work, 3, nullptr);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "element failed");
        }
        // finish runs for all three workers even though work threw. It runs on the caller, so a
        // plain int is enough.
        EXPECT_EQ(finishes, 3);
        // The other parts ran to their end.
        int64_t partOfFailing = failing < 3 ? 0 : (failing < 6 ? 1 : 2);
        for (int64_t i = 0; i < 10; i++) {
            int64_t part = i < 3 ? 0 : (i < 6 ? 1 : 2);
            // The failing part is left out because it stops at the exception: with element 7
            // failing, 6 is done while 8 and 9 are not.
            if (part != partOfFailing) {
                EXPECT_EQ(out[i], 1) << i;
            }
        }
        EXPECT_EQ(time_analysis_is_threaded(), 0);
    }
}

TEST(AceThreadTest, CreatedThreadsRunRegisteredAndPassExceptionsToTheJoin) {
    // Declared before the handles and joined before it goes out of scope, because the thread
    // blocks live in its memory.
    AceAttach arena;
    std::atomic<int> ran{0};
    AceThreadHandle handles[3] = {};
    // Adds 1 only if the thread is registered and is not the loading one.
    AceThreadPayload payload = [&] { ran += ace_num_threadsafe() > 0 && !ace_is_loading_thread(); };
    ASSERT_EQ(ace_thread_create(&handles[0], payload, 0, &arena), 0);
    EXPECT_FALSE(payload);
    payload = [] { throw std::runtime_error("payload failed"); };
    ASSERT_EQ(ace_thread_create(&handles[1], payload, 256 * 1024, &arena), 0);
    payload = nullptr;  // an empty payload: bad function call, kept for the join
    // Its bad_function_call is dropped at the join: handles[1] comes earlier, so "payload failed"
    // is the exception rethrown.
    ASSERT_EQ(ace_thread_create(&handles[2], payload, 0, &arena), 0);
    try {
        ace_thread_join_all(3, handles);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "payload failed");
    }
    EXPECT_EQ(ran.load(), 1);
    for (AceThreadHandle h : handles) EXPECT_EQ(h, nullptr);
    // The first join set the handles to null, so this one has nothing to wait for or rethrow.
    ace_thread_join_all(3, handles);  // joined handles are skipped

    AceThreadHandle handle = nullptr;
    payload = [] {};
    // Even a refused call empties the payload and clears the handle.
    EXPECT_EQ(ace_thread_create(&handle, payload, 0, nullptr), -1);
    EXPECT_EQ(handle, nullptr);
    EXPECT_FALSE(payload);
    payload = [] {};
    EXPECT_EQ(ace_thread_create(nullptr, payload, 0, &arena), -1);
}

TEST(AceThreadTest, RegistrationCountsAndWorkerGuards) {
    int before = ace_num_threadsafe();
    // A new thread starts at registration depth 0, so the first call here is the one that attaches
    // a heap.
    std::thread host([&] {
        EXPECT_EQ(ace_make_threadsafe(), 0);
        EXPECT_EQ(ace_num_threadsafe(), before + 1);
        int limit = AceMem::get_limit();
        {
            AceWorkerScope scope;  // nested worker registration keeps the thread's heap
            EXPECT_EQ(ace_num_threadsafe(), before + 2);
            void* p = AceMem::operator new(40);
            AceMem::operator delete(p);
        }
        // The depth went from 1 to 2 and back to 1, so the heap was neither replaced nor detached
        // and its limit is unchanged.
        EXPECT_EQ(AceMem::get_limit(), limit);
        EXPECT_EQ(ace_end_threadsafe(), 0);
        AceWorkerGuard guard;
        EXPECT_EQ(ace_worker_begin(&guard), &guard);
        EXPECT_EQ(guard.active, 1);
        ace_worker_begin(&guard);  // an active guard does not register twice
        EXPECT_EQ(ace_num_threadsafe(), before + 1);
        ace_worker_end(&guard);
        // The first end cleared active, so this one does nothing; otherwise the count checked
        // after the join would be one too low.
        ace_worker_end(&guard);
        EXPECT_EQ(guard.active, 0);
    });
    host.join();
    EXPECT_EQ(ace_num_threadsafe(), before);
}

TEST(AceThreadTest, RecursiveLocksAndCompareAndSwap) {
    AceLock lock = nullptr;
    EXPECT_EQ(ace_mutex_init(&lock), &lock);
    ASSERT_NE(lock, nullptr);
    ace_mutex_lock(&lock);
    ace_mutex_lock(&lock);  // recursive
    std::atomic<int> entered{0};
    std::thread other([&] {
        ace_mutex_lock(&lock);
        entered = 1;
        ace_mutex_unlock(&lock);
    });
    // Gives the other thread time to reach the lock. A slow start cannot fail the test, since
    // entered must be 0 while the lock is held.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(entered.load(), 0);
    // Two takes need two leaves: this one lowers the depth from 2 to 1, and the other thread still
    // has to wait.
    ace_mutex_unlock(&lock);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(entered.load(), 0);  // still held once
    ace_mutex_unlock(&lock);
    other.join();
    EXPECT_EQ(entered.load(), 1);
    ace_mutex_destroy(&lock);
    EXPECT_EQ(lock, nullptr);
    ace_mutex_lock(&lock);  // an uninitialised lock is ignored
    ace_mutex_unlock(&lock);
    ace_mutex_destroy(&lock);

    int cell = 5;
    // The new value comes before the expected one: this call expects 4, finds 5, writes nothing
    // and returns 5.
    EXPECT_EQ(ace_atomic_cas(&cell, 9, 4), 5);
    EXPECT_EQ(cell, 5);
    EXPECT_EQ(ace_atomic_cas(&cell, 9, 5), 5);
    EXPECT_EQ(cell, 9);
    int a = 0, b = 0;
    void* p = &a;
    EXPECT_EQ(ace_atomic_cas_ptr(&p, &b, &b), &a);
    EXPECT_EQ(p, &a);
    EXPECT_EQ(ace_atomic_cas_ptr(&p, &b, &a), &a);
    EXPECT_EQ(p, &b);
}

TEST(AceThreadTest, PartStartsStayExactForLargeCounts) {
    // n * 1024 is above 2^72 and would overflow 64 bits, so these checks need the 128-bit product.
    // Half of n rounds down to 2^61 + 2.
    int64_t n = (int64_t(1) << 62) + 5;
    EXPECT_EQ(ace_part_start(n, 2048, 0), 0);
    EXPECT_EQ(ace_part_start(n, 2048, 2048), n);
    EXPECT_EQ(ace_part_start(n, 2048, 1024), n / 2);
}

namespace {

// A wait service for one thread: other threads post jobs to it and wait up
// to ten seconds each for their job to have run there.
struct Mailbox {
    std::thread::id owner;
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::function<void()>> jobs;
    int served = 0;

    // The service hooks are plain function pointers without a context argument, so they find the
    // box through this static pointer.
    static Mailbox*& current() {
        static Mailbox* box = nullptr;
        return box;
    }
    static bool serve(int ms) {
        Mailbox* box = current();
        // False tells the waiter that it serves nobody, and it falls back to a plain join or
        // condition wait.
        if (!box || std::this_thread::get_id() != box->owner) return false;
        std::unique_lock<std::mutex> lock(box->mutex);
        // An early or spurious wake is harmless: the batch is then empty and the caller tests its
        // condition again.
        if (box->jobs.empty()) box->cv.wait_for(lock, std::chrono::milliseconds(ms));
        std::vector<std::function<void()>> run;
        // The batch is taken out and the mutex released before the jobs run, so other threads can
        // post meanwhile.
        run.swap(box->jobs);
        lock.unlock();
        for (auto& job : run) job();
        lock.lock();
        box->served += int(run.size());
        return true;
    }
    static void wake() {
        // Notifies without the mutex; a wake that comes just too early costs the owner no more
        // than its ms timeout.
        if (Mailbox* box = current()) box->cv.notify_all();
    }
    // Runs job on the owner; false when it has not run within ten seconds.
    bool post(std::function<void()> job) {
        // Shared with the queued job, so the flag still exists if post gives up and the job runs
        // later.
        auto ran = std::make_shared<std::atomic<bool>>(false);
        {
            std::lock_guard<std::mutex> lock(mutex);
            jobs.push_back([job, ran] {
                job();
                ran->store(true);
            });
        }
        cv.notify_all();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!ran->load() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return ran->load();
    }
};

}  // namespace

// Thread groups and condition waits run the wait service: the waiting
// thread runs the jobs its threads post to it, so their waits end; without
// a service they wait as plainly as a join and a condition wait.
TEST(AceThreadTest, GroupJoinsAndConditionWaitsServeTheWaitingThread) {
    for (bool service : {false, true}) {
        SCOPED_TRACE(service ? "with a service" : "without one");
        Mailbox box;
        box.owner = std::this_thread::get_id();
        // Static because ace_set_wait_service stores the pointer and does not copy the struct.
        static const AceWaitService mailboxService = {Mailbox::serve, Mailbox::wake};
        if (service) {
            Mailbox::current() = &box;
            ace_set_wait_service(&mailboxService);
        }
        std::atomic<int> onOwner{0};
        const std::thread::id owner = box.owner;
        auto job = [&] {
            // Counts a job only when it ran on the waiting thread, which is what serving has to
            // achieve.
            if (std::this_thread::get_id() == owner) ++onOwner;
        };
        {
            AceThreadGroup group;
            for (int i = 0; i < 3; ++i)
                group.start([&] {
                    if (service) {
                        EXPECT_TRUE(box.post(job));
                    }
                });
            EXPECT_EQ(group.size(), 3u);
            // The bodies cannot finish until their posted jobs have run, so join has to serve
            // before it blocks on the threads.
            group.join();
            EXPECT_TRUE(group.empty());
        }
        std::mutex mutex;
        std::condition_variable cv;
        bool ready = false;
        // Declared after mutex, cv and ready, so its destructor would join the thread before they
        // go away.
        AceThreadGroup group;
        group.start([&] {
            if (service) {
                EXPECT_TRUE(box.post(job));
            }
            std::lock_guard<std::mutex> lock(mutex);
            ready = true;
            cv.notify_all();
        });
        std::unique_lock<std::mutex> lock(mutex);
        // The lock is released while serving, so the thread can take the mutex to set ready after
        // its job has run here.
        ace_cv_wait_serving(cv, lock, [&] { return ready; });
        EXPECT_TRUE(ready);
        lock.unlock();
        group.join();
        // Three jobs from the first group and one from the second make 4; without a service
        // nothing is posted.
        EXPECT_EQ(onOwner.load(), service ? 4 : 0);
        EXPECT_EQ(box.served, service ? 4 : 0);
        // Both pointers are cleared after the joins and before box goes out of scope, so no later
        // wait can reach it.
        ace_set_wait_service(nullptr);
        Mailbox::current() = nullptr;
    }
}
