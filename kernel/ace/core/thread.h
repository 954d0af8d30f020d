// Threads, locks and parallel runs.
//
// Locks are recursive critical sections held through one pointer. A thread
// that calls the kernel from outside the loading thread registers once before
// its first call (ace_make_threadsafe) and unregisters after its last
// (ace_end_threadsafe); registration gives it a heap of its own (AceMem) and
// time-analysis chains of its own. Worker threads register for their whole
// life (ace_thread_start_routine, AceWorkerScope).
//
// AceParallel<In, Out, Worker>::map splits an array into t parts that differ
// in size by at most one element, runs part 0 on the calling thread and the
// others on t - 1 new threads (t never exceeds the number of elements), and
// rethrows on the caller the first exception a part raised, after every
// thread has ended.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ace/core/progress.h"
#include "ace/core/time_analysis.h"

class AceAttach;
class AceReporter;

// Most threads a request can ask for.
constexpr int ACE_MAX_THREADS = 2048;

// Locks ------------------------------------------------------------------

struct AceCriticalSection;            // a recursive mutex
using AceLock = AceCriticalSection*;  // null: not initialised

// Allocates a critical section and stores it in *lock; returns lock.
AceLock* ace_mutex_init(AceLock* lock);
// Enter and leave; recursive for the same thread. A null or uninitialised lock
// is ignored.
void ace_mutex_lock(AceLock* lock);
void ace_mutex_unlock(AceLock* lock);
// Waits for a holder to leave, then frees the critical section and clears
// *lock. Must not race with other users of the lock.
void ace_mutex_destroy(AceLock* lock);

// Full-barrier compare-and-swap; each returns the previous value.
int ace_atomic_cas(int* address, int newValue, int expected);
void* ace_atomic_cas_ptr(void** address, void* newValue, void* expected);

// Thread registration --------------------------------------------------------

// Counts the thread, registers it with the time analysis and gives it a heap of
// its own. 0.
int ace_make_threadsafe();
// Returns the heap, unregisters from the time analysis, uncounts. 0.
int ace_end_threadsafe();

// The registration pair as a guard for the bodies of worker threads and tasks.
struct AceWorkerGuard {
    int active = 0;  // 1 while the guard holds a registration
};
AceWorkerGuard* ace_worker_begin(AceWorkerGuard* guard);
// Never throws.
void ace_worker_end(AceWorkerGuard* guard) noexcept;

// Registers the calling thread for the scope's lifetime.
class AceWorkerScope {
  public:
    AceWorkerScope() { ace_worker_begin(&guard_); }
    ~AceWorkerScope() { ace_worker_end(&guard_); }
    AceWorkerScope(const AceWorkerScope&) = delete;
    AceWorkerScope& operator=(const AceWorkerScope&) = delete;

  private:
    AceWorkerGuard guard_;  // the registration held
};

// The registered-thread count (read without a lock).
int ace_num_threadsafe();
// Whether the calling thread is the one that loaded the library.
bool ace_is_loading_thread();

// Shared holds of kernel locks, per thread ---------------------------------------

// A kernel lock that must know whether the calling thread holds it shared (to
// let a nested take through at once, and to refuse an exclusive take that
// would wait for the thread itself) records the thread's shared takes here,
// by the lock's address. A thread that starts workers for parts of its own
// work and waits for them lends them its holds (AceLentHolds taken on the
// starting thread, AceLentScope on the worker): for the duration of its part
// a worker holds those locks as its starter does, so that a host callback on
// the worker neither waits for the hold its starter keeps while it waits for
// the worker, nor behind an exclusive take that waits for that hold.
struct AceSharedHold {
    const void* lock;
    int depth;  // nested takes on this thread; a lent hold starts at 1
    bool lent;  // lent by the starting thread: the lock did not count it
};
// The calling thread's hold of lock, its own or lent, or null.
AceSharedHold* ace_shared_hold(const void* lock);
// Makes room for one more record, so that ace_shared_hold_add cannot fail.
void ace_shared_hold_reserve();
// Records the calling thread's first shared take of lock (depth 1).
void ace_shared_hold_add(const void* lock);
// Drops the calling thread's record of lock.
void ace_shared_hold_remove(const void* lock);

// What the calling thread lends its workers, as it stands when the object
// is made (on the starting thread): the locks it holds shared, its own and
// those lent to it, and the thread it works for (ace_home_thread).
class AceLentHolds {
  public:
    AceLentHolds();

  private:
    friend class AceLentScope;
    std::vector<const void*> locks_;
    std::thread::id home_;
};

// The lent holds taken on by the calling thread (a worker) for the scope's
// life; locks the thread holds already stay as they are. The starter must
// hold them until the scope has ended (it waits for its workers).
class AceLentScope {
  public:
    explicit AceLentScope(const AceLentHolds& lent);
    ~AceLentScope();
    AceLentScope(const AceLentScope&) = delete;
    AceLentScope& operator=(const AceLentScope&) = delete;

  private:
    std::vector<const void*> taken_;  // the holds this scope added
    std::thread::id home_;            // the thread's home before the scope
};

// The body of a worker started for a part of its starter's work: registered
// (AceWorkerScope) and under the starter's shared holds (AceLentScope) for
// the scope's life.
class AceLentWorkerScope {
  public:
    explicit AceLentWorkerScope(const AceLentHolds& lent) : holds_(lent) {}

  private:
    AceLentScope holds_;
    AceWorkerScope worker_;
};

// The thread the calling thread works for: within an AceLentScope the
// starter's home (the outermost thread of a chain of parts, which waits for
// them all), else the calling thread itself. A host that marks its objects
// at work per thread marks them with this, so that a callback on a worker
// knows the call at work below its starter for its own.
std::thread::id ace_home_thread();

// Waiting while serving ---------------------------------------------------------

// Some objects may be used only on the thread that made them (a Tcl
// interpreter): other threads hand their calls to that thread, which must
// serve them also while it waits in the kernel for threads of its own. The
// layer of such objects sets a wait service: serve(ms) runs the calls handed
// to the calling thread, waiting up to ms milliseconds for one, and answers
// false at once when the calling thread serves nobody; wake() ends such waits
// early.
struct AceWaitService {
    bool (*serve)(int ms);
    void (*wake)();
};
// Sets the process-wide service; null removes it.
void ace_set_wait_service(const AceWaitService* service);
// Runs the service on the calling thread until done() holds; returns at once
// without a service or when the calling thread serves nobody.
void ace_wait_serving(const std::function<bool()>& done);
// Ends the service's current waits early (a thread others wait for ended).
void ace_wait_wake();

// The threads a thread is about to wait for, so that it can serve while it
// waits: add() for each thread started, done() at the end of each thread's
// body, wait_serving() before the joins.
class AceWaitCount {
  public:
    void add() { count_.fetch_add(1); }
    void done() {
        count_.fetch_sub(1);
        ace_wait_wake();
    }
    void wait_serving() {
        ace_wait_serving([this] { return count_.load() <= 0; });
    }

  private:
    std::atomic<int> count_{0};
};

// Runs the wait service once on the calling thread, waiting up to ms
// milliseconds for a handed call; false at once without a service or when
// the calling thread serves nobody.
bool ace_wait_serve(int ms);

// Host locks let go while waiting ---------------------------------------------

// A host whose threads call the kernel holding a lock of its own (an
// interpreter lock) that its callbacks take on whatever thread runs them: a
// thread that waited for a kernel lock with the host's lock held would wait
// for a holder whose callback waits for the host's lock. The kernel locks
// under which host callbacks run let the host's lock go while they wait:
// let_go() before the wait answers whether it let go of the lock on the
// calling thread; take_back() after the kernel lock is taken takes it again
// (on the same thread, with no kernel mutex held).
struct AceHostLock {
    bool (*let_go)();
    void (*take_back)();
};
// Sets the process-wide hooks (null removes them); the hooks set before.
const AceHostLock* ace_set_host_lock(const AceHostLock* hooks);

// The host's lock let go by let_go() and taken back by take_back() or at the
// end of the scope, whichever comes first (also when the wait throws).
class AceHostLockGone {
  public:
    AceHostLockGone() = default;
    ~AceHostLockGone() { take_back(); }
    AceHostLockGone(const AceHostLockGone&) = delete;
    AceHostLockGone& operator=(const AceHostLockGone&) = delete;
    void let_go();
    void take_back();

  private:
    const AceHostLock* gone_ = nullptr;  // the hooks that let the lock go
};

// Waits on cv until ready() holds, as cv.wait(lock, ready) does, running the
// wait service meanwhile (with the lock released while a call runs).
template <typename Ready>
void ace_cv_wait_serving(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Ready ready) {
    while (!ready()) {
        lock.unlock();
        const bool serving = ace_wait_serve(1);
        lock.lock();
        if (!serving) {
            cv.wait(lock, ready);
            return;
        }
    }
}

// Threads a thread starts and then waits for: join() runs the wait service
// until every body has ended, then joins them all; the destructor joins what
// is left.
class AceThreadGroup {
  public:
    AceThreadGroup() = default;
    ~AceThreadGroup() { join(); }
    AceThreadGroup(const AceThreadGroup&) = delete;
    AceThreadGroup& operator=(const AceThreadGroup&) = delete;

    // Starts a thread running body; throws as std::thread does when the
    // thread cannot be made (nothing is started then).
    template <typename Body>
    void start(Body&& body) {
        running_.add();
        try {
            // The body works under this thread's shared holds: join() waits for it.
            threads_.emplace_back([this, lent = AceLentHolds(), body = std::forward<Body>(body)]() mutable {
                struct Done {
                    AceWaitCount* count;
                    ~Done() { count->done(); }
                } done{&running_};
                AceLentScope holds(lent);
                body();
            });
        } catch (...) {
            running_.done();
            throw;
        }
    }
    bool empty() const { return threads_.empty(); }
    size_t size() const { return threads_.size(); }
    void join() {
        running_.wait_serving();
        for (std::thread& t : threads_)
            if (t.joinable()) t.join();
        threads_.clear();
    }

  private:
    std::vector<std::thread> threads_;
    AceWaitCount running_;
};

// Waits until every future of std::async is ready, running the wait service
// meanwhile (a deferred future counts as ready: it runs when it is got).
template <typename T>
void ace_wait_futures_serving(std::vector<std::future<T>>& futures) {
    ace_wait_serving([&futures] {
        for (auto& f : futures)
            if (f.valid() && f.wait_for(std::chrono::seconds(0)) == std::future_status::timeout) return false;
        return true;
    });
}

// Threads ----------------------------------------------------------------------

using AceThreadPayload = std::function<void()>;
struct AceThreadBlock;                    // lives in the caller's arena
using AceThreadHandle = AceThreadBlock*;  // null: no thread

// Starts a thread that runs payload (registered for its whole life). The
// payload is moved into a 64-byte block of arena, which must outlive the
// thread; stackSize 0 takes the system default. Stores the handle (null on
// failure) and returns 0, or -1 when the thread cannot be created (a null
// handle pointer or arena also gives -1). The caller's payload is left empty.
int ace_thread_create(AceThreadHandle* handle, AceThreadPayload& payload, size_t stackSize, AceAttach* arena);
// The body of a created thread: registers, runs the payload (an empty one
// raises std::bad_function_call), unregisters. An exception of the payload is
// kept in the block and rethrown by ace_thread_join_all. Returns 0.
int ace_thread_start_routine(AceThreadBlock* block);
// Waits until each of the count threads (null handles skipped) has ended, then
// rethrows the first exception one of them raised.
void ace_thread_join_all(int count, AceThreadHandle* handles);

// Number of threads for a request: n < 0 the number of processors + 1, n = 0
// the default count, n > 0 n; always between 1 and 2,048.
int ace_num_threads(int n);
int ace_get_default_num_threads();
// Stores 1 for n <= 0, else min(n, 2,048); returns the value stored.
int ace_set_default_num_threads(int n);

// Parallel map ------------------------------------------------------------------

// First element of part i of n elements in t parts.
inline int64_t ace_part_start(int64_t n, int t, int i) {
    return static_cast<int64_t>((static_cast<__int128>(n) * i) / t);
}

template <typename In, typename Out, typename Worker>
struct AceParallel {
    using WorkerFunction = std::function<void(Worker&)>;
    using WorkFunction = std::function<void(In&, Out&, Worker&, int64_t)>;

    // Applies work(in[i], out[i], worker, i) to every i in 0..n-1, each element
    // exactly once and the elements of one part in ascending order. init and
    // finish (optional) are applied to each of the t workers before and after.
    // nthreads as for ace_num_threads. With one thread the elements run inline,
    // each in a progress section "Work" of the reporter. An exception of work is
    // rethrown on the caller once all threads have ended and finish has run (an
    // exception of init skips the work and finish).
    static void map(In* in, Out* out, int64_t n, const WorkerFunction& init, const WorkerFunction& finish,
                    const WorkFunction& work, int nthreads, AceReporter* reporter) {
        time_analysis_open("PARALLEL_MAP", 0, ACE_TA_WALL, 1);
        std::exception_ptr error;
        if (n > 0) {
            int t = ace_num_threads(nthreads);
            time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "Array length: %lld",
                                 static_cast<long long>(n));
            if (n < t) t = static_cast<int>(n);
            time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "Num. threads: %i", t);
            time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "%s", "Init");
            std::unique_ptr<Worker[]> workers;
            try {
                workers.reset(new Worker[t]());
                if (init)
                    for (int i = 0; i < t; i++) init(workers[i]);
            } catch (...) {
                error = std::current_exception();
            }
            if (!error) {
                time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "%s", "Work");
                if (t < 2)
                    run_inline(in, out, n, workers[0], work, reporter, error);
                else
                    run_parts(in, out, n, t, workers.get(), work, error);
                time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "%s", "Cleanup");
                try {
                    if (finish)
                        for (int i = 0; i < t; i++) finish(workers[i]);
                } catch (...) {
                    if (!error) error = std::current_exception();
                }
            }
        }
        time_analysis_close(ACE_TA_WALL, 1);
        if (error) std::rethrow_exception(error);
    }

  private:
    static void run_inline(In* in, Out* out, int64_t n, Worker& worker, const WorkFunction& work,
                           AceReporter* reporter, std::exception_ptr& error) {
        AceReporter::ptotal(reporter, n, "");
        for (int64_t i = 0; i < n; i++) {
            AceReporter::psect(reporter, i, "Work");
            try {
                work(in[i], out[i], worker, i);
            } catch (...) {
                error = std::current_exception();
            }
            AceReporter::pstop(reporter, "Work");
            if (error) return;
        }
    }

    static void run_part(In* in, Out* out, int64_t begin, int64_t end, Worker& worker,
                         const WorkFunction& work, std::exception_ptr& error) {
        try {
            for (int64_t i = begin; i < end; i++) work(in[i], out[i], worker, i);
        } catch (...) {
            error = std::current_exception();
        }
    }

    static void run_parts(In* in, Out* out, int64_t n, int t, Worker* workers, const WorkFunction& work,
                          std::exception_ptr& error) {
        std::vector<std::exception_ptr> errors(t);
        std::vector<std::thread> threads(t);
        std::vector<char> started(t, 0);
        AceWaitCount running;
        const AceLentHolds lent;        // the parts work under the caller's shared holds
        time_analysis_set_threaded(1);  // nested registrations of the caller count once
        for (int i = 1; i < t; i++) {
            int64_t begin = ace_part_start(n, t, i), end = ace_part_start(n, t, i + 1);
            try {
                threads[i] = std::thread([=, &work, &errors, &running, &lent] {
                    try {
                        AceLentWorkerScope scope(lent);
                        run_part(in, out, begin, end, workers[i], work, errors[i]);
                    } catch (...) {
                        errors[i] = std::current_exception();
                    }
                    running.done();
                });
                running.add();
                started[i] = 1;
            } catch (...) {
                // Not created: the calling thread processes this part below.
            }
        }
        run_part(in, out, 0, ace_part_start(n, t, 1), workers[0], work, errors[0]);
        for (int i = 1; i < t; i++)
            if (!started[i])
                run_part(in, out, ace_part_start(n, t, i), ace_part_start(n, t, i + 1), workers[i], work,
                         errors[i]);
        running.wait_serving();
        for (int i = 1; i < t; i++)
            if (started[i]) threads[i].join();
        time_analysis_set_threaded(0);
        for (int i = 0; i < t && !error; i++) error = errors[i];
    }
};
