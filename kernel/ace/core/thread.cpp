/*
 * Registers threads, starts and joins them, and keeps the records that let a waiting thread and
 * its workers cooperate. A created thread goes from ace_thread_create through the trampoline into
 * ace_thread_start_routine, which registers, runs the payload, marks the block ended and wakes
 * waiters; ace_thread_join_all then serves, joins and rethrows. The registered count is
 * process-wide, while the registration depth, the shared holds and the home thread are
 * thread-local, so lending copies them on the starter and installs them on the worker. The wait
 * service and host-lock hooks are bare process-wide pointers, so what they point to must outlive
 * its use.
 */
#include "ace/core/thread.h"

#include <pthread.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <system_error>
#include <vector>

#include "ace/core/build_threads.h"
#include "ace/core/mem.h"

struct AceCriticalSection {
    std::recursive_mutex mutex;
};

// A created thread: its payload until it runs, the exception it raised until
// the join. Placed in a 64-byte block of the creator's arena.
struct AceThreadBlock {
    pthread_t thread{};
    AceThreadPayload payload;
    std::exception_ptr error;
    std::atomic<bool> ended{false};  // the payload has run
};
static_assert(sizeof(AceThreadBlock) <= 64, "a thread block must fit in 64 bytes");

namespace {

std::atomic<int> registeredCount{0};
std::atomic<int> defaultThreads{1};
// Initialised dynamically, so it holds the id of whichever thread runs this file's static
// initialisers.
const std::thread::id loadingThread = std::this_thread::get_id();
thread_local int registrationDepth = 0;  // registrations of the calling thread
thread_local int buildThreads = 1;       // the calling thread's AceBuildThreads count

void count_thread(int delta) {
    // A failed exchange reloads old, so the sum is formed again from the current count and a
    // concurrent change is not lost.
    int old = registeredCount.load(std::memory_order_relaxed);
    while (!registeredCount.compare_exchange_weak(old, old + delta, std::memory_order_seq_cst,
                                                  std::memory_order_relaxed)) {
    }
}

extern "C" void* thread_trampoline(void* block) {
    ace_thread_start_routine(static_cast<AceThreadBlock*>(block));
    return nullptr;
}

}  // namespace

AceLock* ace_mutex_init(AceLock* lock) {
    if (lock) *lock = new AceCriticalSection;
    return lock;
}

void ace_mutex_lock(AceLock* lock) {
    if (lock && *lock) (*lock)->mutex.lock();
}

void ace_mutex_unlock(AceLock* lock) {
    if (lock && *lock) (*lock)->mutex.unlock();
}

void ace_mutex_destroy(AceLock* lock) {
    // Taking and leaving the mutex waits out another holder. The caller must not hold it itself,
    // because a recursive mutex would let it straight through to the delete.
    if (!lock || !*lock) return;
    (*lock)->mutex.lock();
    (*lock)->mutex.unlock();
    delete *lock;
    *lock = nullptr;
}

int ace_atomic_cas(int* address, int newValue, int expected) {
    std::atomic_ref<int> cell(*address);
    // On failure the exchange writes the cell's value into expected; on success the two were
    // equal. Either way expected ends as the previous value: a cell of 5 with expected 4 stays 5
    // and returns 5.
    cell.compare_exchange_strong(expected, newValue, std::memory_order_seq_cst);
    return expected;
}

void* ace_atomic_cas_ptr(void** address, void* newValue, void* expected) {
    std::atomic_ref<void*> cell(*address);
    cell.compare_exchange_strong(expected, newValue, std::memory_order_seq_cst);
    return expected;
}

int ace_make_threadsafe() {
    count_thread(1);
    try {
        time_analysis_set_threaded(1);
    } catch (...) {
        count_thread(-1);
        throw;
    }
    // A thread registered again (a worker guard on a host thread) keeps the
    // heap it has: a second heap would replace, and so lose, the first.
    if (registrationDepth == 0) {
        try {
            AceMem::attach();
        } catch (...) {
            // Undoes the earlier steps in reverse, so a failed registration leaves neither the
            // threaded mark nor the count behind.
            time_analysis_set_threaded(0);
            count_thread(-1);
            throw;
        }
    }
    // Raised only once nothing can throw any more, so the depth counts completed registrations.
    registrationDepth++;
    return 0;
}

namespace {
void release_registration() {
    // Only the outermost release detaches the heap: depth 2 falls to 1 and keeps it, 1 falls to 0
    // and gives it back. At depth 0 nothing happens.
    if (registrationDepth > 0 && --registrationDepth == 0) AceMem::detach();
}
}  // namespace

int ace_end_threadsafe() {
    release_registration();
    time_analysis_set_threaded(0);
    count_thread(-1);
    return 0;
}

AceWorkerGuard* ace_worker_begin(AceWorkerGuard* guard) {
    if (guard && !guard->active) {
        ace_make_threadsafe();
        guard->active = 1;
    }
    return guard;
}

void ace_worker_end(AceWorkerGuard* guard) noexcept {
    if (!guard || !guard->active) return;
    guard->active = 0;
    // Each step has its own try block, so an exception in one still lets the next run and the
    // count always falls.
    try {
        release_registration();
    } catch (...) {
    }
    try {
        time_analysis_set_threaded(0);
    } catch (...) {
    }
    count_thread(-1);
}

int ace_num_threadsafe() {
    return registeredCount.load(std::memory_order_relaxed);
}

void ace_build_give_back() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

int ace_build_threads() {
    return buildThreads;
}

AceBuildThreads::AceBuildThreads(int threads) : previous_(buildThreads) {
    // Clamps to 1..ACE_MAX_THREADS, so -3 gives 1 and 5000 gives 2048. The destructor restores the
    // saved value, so scopes nest if they end in reverse order on the same thread.
    buildThreads = threads < 1 ? 1 : (threads > ACE_MAX_THREADS ? ACE_MAX_THREADS : threads);
}

AceBuildThreads::~AceBuildThreads() {
    buildThreads = previous_;
}

void ace_run_parts(int parts, const std::function<void(int)>& body) {
    std::vector<std::exception_ptr> errors(static_cast<size_t>(parts > 0 ? parts : 0));
    auto guarded = [&](int p) {
        try {
            body(p);
        } catch (...) {
            // Each part writes its own slot, so no lock is needed.
            errors[static_cast<size_t>(p)] = std::current_exception();
        }
    };
    if (parts <= 0) return;
    {
        AceThreadGroup workers;  // joined serving the calls they hand to this thread
        std::vector<int> inlineParts;
        for (int p = 1; p < parts; p++) {
            try {
                workers.start([&guarded, p] {
                    AceWorkerScope scope;
                    guarded(p);
                });
            } catch (const std::system_error&) {
                // A part whose thread could not be made is run by the caller after part 0, so it
                // is not lost.
                inlineParts.push_back(p);
            }
        }
        guarded(0);
        for (int p : inlineParts) guarded(p);
        workers.join();
    }
    // Read only after the join. The lowest-numbered failing part wins: if parts 1 and 3 threw,
    // part 1's exception is raised and the other is dropped.
    for (const std::exception_ptr& e : errors)
        if (e) std::rethrow_exception(e);
}

bool ace_is_loading_thread() {
    return std::this_thread::get_id() == loadingThread;
}

int ace_thread_create(AceThreadHandle* handle, AceThreadPayload& payload, size_t stackSize,
                      AceAttach* arena) {
    if (handle) *handle = nullptr;
    if (!handle || !arena) {
        payload = nullptr;
        return -1;
    }
    AceThreadBlock* block = new (arena->malloc(64)) AceThreadBlock;
    block->payload = std::move(payload);
    // A moved-from std::function has an unspecified state; the assignment makes the caller's
    // payload surely empty.
    payload = nullptr;
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        // The memory belongs to the arena, so the block is destroyed by hand and not deleted.
        block->~AceThreadBlock();
        return -1;
    }
    int rc = 0;
    // Sizes below PTHREAD_STACK_MIN would be refused, so they are raised to it; 0 leaves the
    // attribute at the system default.
    if (stackSize > 0)
        rc = pthread_attr_setstacksize(&attributes, std::max<size_t>(stackSize, PTHREAD_STACK_MIN));
    // The new thread may run before its id is stored in the block; its body does not read that
    // field, and the handle is published only after success.
    if (rc == 0) rc = pthread_create(&block->thread, &attributes, thread_trampoline, block);
    pthread_attr_destroy(&attributes);
    if (rc != 0) {
        block->~AceThreadBlock();
        return -1;
    }
    *handle = block;
    return 0;
}

int ace_thread_start_routine(AceThreadBlock* block) {
    if (!block) return 0;
    AceWorkerGuard guard;
    try {
        // Inside the try, so a failed registration also reaches the joiner; the guard then stays
        // inactive and ace_worker_end does nothing.
        ace_worker_begin(&guard);
        // The payload and whatever it holds go away while the thread is still
        // registered.
        AceThreadPayload payload = std::move(block->payload);
        block->payload = nullptr;
        payload();
    } catch (...) {
        block->error = std::current_exception();
    }
    ace_worker_end(&guard);
    // Set before the wake, so a waiter that wakes and tests its condition sees it. The block stays
    // valid here because the joiner destroys it only after pthread_join.
    block->ended.store(true);
    ace_wait_wake();
    return 0;
}

void ace_thread_join_all(int count, AceThreadHandle* handles) {
    if (count <= 0 || !handles) return;
    std::exception_ptr first;
    // Serves first, because a thread may need this one to run a call before it can end. Without a
    // service this returns at once and pthread_join does the waiting.
    ace_wait_serving([&] {
        for (int i = 0; i < count; i++)
            if (handles[i] && !handles[i]->ended.load()) return false;
        return true;
    });
    for (int i = 0; i < count; i++) {
        AceThreadBlock* block = handles[i];
        if (!block) continue;
        pthread_join(block->thread, nullptr);
        // The first by handle order, not by time; this copy keeps the exception alive when the
        // block is destroyed.
        if (!first) first = block->error;
        block->~AceThreadBlock();
        handles[i] = nullptr;
    }
    if (first) std::rethrow_exception(first);
}

namespace {
thread_local std::vector<AceSharedHold> sharedHolds;  // the calling thread's
thread_local std::thread::id lentHome;                // set within an AceLentScope
}  // namespace

AceSharedHold* ace_shared_hold(const void* lock) {
    // The pointer returned goes stale once a record is added or removed, since the vector may move
    // its elements.
    for (AceSharedHold& h : sharedHolds)
        if (h.lock == lock) return &h;
    return nullptr;
}

void ace_shared_hold_reserve() {
    sharedHolds.reserve(sharedHolds.size() + 1);
}

void ace_shared_hold_add(const void* lock) {
    sharedHolds.push_back({lock, 1, false});
}

void ace_shared_hold_remove(const void* lock) {
    const auto h = std::find_if(sharedHolds.begin(), sharedHolds.end(),
                                [lock](const AceSharedHold& x) { return x.lock == lock; });
    if (h != sharedHolds.end()) sharedHolds.erase(h);
}

AceLentHolds::AceLentHolds() : home_(ace_home_thread()) {
    for (const AceSharedHold& h : sharedHolds) locks_.push_back(h.lock);
}

AceLentScope::AceLentScope(const AceLentHolds& lent) : home_(lentHome) {
    // Made at the start of a worker's body, where nothing may throw: without
    // the memory for the records the worker works under its own holds only.
    try {
        // Room for both lists is made up front, so the push_backs below cannot throw halfway.
        sharedHolds.reserve(sharedHolds.size() + lent.locks_.size());
        taken_.reserve(lent.locks_.size());
    } catch (const std::bad_alloc&) {
        return;
    }
    lentHome = lent.home_;
    for (const void* lock : lent.locks_) {
        // Locks already recorded are left out of taken_ too, so the destructor does not drop the
        // thread's own records.
        if (ace_shared_hold(lock)) continue;
        sharedHolds.push_back({lock, 1, true});
        taken_.push_back(lock);
    }
}

AceLentScope::~AceLentScope() {
    for (const void* lock : taken_) ace_shared_hold_remove(lock);
    lentHome = home_;
}

std::thread::id ace_home_thread() {
    // A default-constructed id names no thread and so means that no home was lent.
    return lentHome == std::thread::id() ? std::this_thread::get_id() : lentHome;
}

namespace {
std::atomic<const AceWaitService*> waitService{nullptr};
}  // namespace

namespace {
std::atomic<const AceHostLock*> hostLock{nullptr};
}  // namespace

const AceHostLock* ace_set_host_lock(const AceHostLock* hooks) {
    return hostLock.exchange(hooks);
}

void AceHostLockGone::let_go() {
    if (gone_) return;
    const AceHostLock* hooks = hostLock.load();
    // Remembers the hooks that let go, so take_back calls the same pair even if others were set
    // meanwhile.
    if (hooks && hooks->let_go()) gone_ = hooks;
}

void AceHostLockGone::take_back() {
    if (const AceHostLock* hooks = gone_) {
        gone_ = nullptr;
        hooks->take_back();
    }
}

void ace_set_wait_service(const AceWaitService* service) {
    waitService.store(service);
}

void ace_wait_serving(const std::function<bool()>& done) {
    const AceWaitService* service = waitService.load();
    // Returns without testing done(), so callers must still join or wait by themselves afterwards.
    if (!service) return;
    while (!done())
        if (!service->serve(1)) return;
}

bool ace_wait_serve(int ms) {
    const AceWaitService* service = waitService.load();
    return service && service->serve(ms);
}

void ace_wait_wake() {
    if (const AceWaitService* service = waitService.load()) service->wake();
}

int ace_num_threads(int n) {
    if (n < 0) {
        long processors = sysconf(_SC_NPROCESSORS_ONLN);
        // sysconf gives -1 on failure, which counts as one processor and so yields 2 threads; 8
        // processors yield 9.
        if (processors < 1) processors = 1;
        return static_cast<int>(std::min<long>(processors + 1, ACE_MAX_THREADS));
    }
    if (n == 0) return ace_get_default_num_threads();
    return std::min(n, ACE_MAX_THREADS);
}

int ace_get_default_num_threads() {
    return defaultThreads.load(std::memory_order_relaxed);
}

int ace_set_default_num_threads(int n) {
    int value = n <= 0 ? 1 : std::min(n, ACE_MAX_THREADS);
    defaultThreads.store(value, std::memory_order_relaxed);
    return value;
}
