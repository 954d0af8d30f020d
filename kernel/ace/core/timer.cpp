/*
 * Implements named stopwatches and the clocks they read. AceTimer::get finds or creates a timer in
 * a registry guarded by a mutex; start and stop then add clock differences to the timer's total
 * without taking that lock. Both also note how far the process-wide start and stop counters moved
 * during a run, and get_sec uses these numbers with the overheads from calibrate to take out the
 * cost of timer calls. Until calibrate has run, the overheads are 0 and times are uncorrected.
 */
#include "ace/core/timer.h"

#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "ace/core/exception.h"
#include "ace/core/visit_locked.h"

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace {

// Process-wide counters. The timers themselves are not synchronised; the
// counters are atomic so that timers of different threads do not race, and
// they wrap around modulo 2^32 like the per-timer differences taken from them.
std::atomic<int> sequenceCounter{0};
// Raised by start and lowered by stop, or by reset of a running timer.
std::atomic<int> runningTimers{0};
std::atomic<unsigned> globalStarts{0};
std::atomic<unsigned> globalStops{0};

// Calibrated overheads in clock ticks; 0 until calibrated.
double pairOverhead = 0;
double startOverhead = 0;
double stopOverhead = 0;

// Goes through unsigned because signed overflow is undefined: 2147483647 plus 1 gives -2147483648.
int wrap_add(int a, unsigned b) {
    return static_cast<int>(static_cast<unsigned>(a) + b);
}
int wrap_sub(int a, unsigned b) {
    return static_cast<int>(static_cast<unsigned>(a) - b);
}

// The registry: timers by name, in byte-wise name order. Keys are the interned
// names (a map node never moves, so a key's text stays where it is).
struct TimerTree {
    std::mutex mutex;
    std::map<std::string, AceTimer*, std::less<>> timers;  // null value: a refused name

    TimerTree() = default;
    TimerTree(const TimerTree&) = delete;
    TimerTree& operator=(const TimerTree&) = delete;
    ~TimerTree() {
        // Refused names hold null, which delete ignores.
        for (auto& entry : timers) delete entry.second;
    }
};

// The tree is built on the first call, so timers can be requested while other static objects are
// still being initialised.
TimerTree& timer_tree() {
    static TimerTree tree;
    return tree;
}

int64_t read_clock(const AceTimer* timer) {
    return timer->cpu ? ace_clock_cpu() : ace_clock_wall();
}

// Example: overheads of 20 per start, 50 per pair and 30 per stop, with 3 starts, count 2 and 1
// stop, give 60 + 100 + 30 = 190, so raw 1000 becomes 810. The result can be negative; get_sec
// handles that.
int64_t net_ticks(const AceTimer* t, int64_t raw, int starts, int stops) {
    double overhead = starts * startOverhead + t->count * pairOverhead + stops * stopOverhead;
    return raw - static_cast<int64_t>(overhead);
}

}  // namespace

int64_t ace_clock_wall() {
    timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return 0;
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t ace_clock_frequency() {
    return 1000000000;
}

int64_t ace_clock_cpu() {
    timespec ts;
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts) != 0) return 0;
    // 1 s and 250 ns give 10000002 ticks; the rest below 100 ns is cut off.
    return static_cast<int64_t>(ts.tv_sec) * 10000000 + ts.tv_nsec / 100;
}

AceTimer::AceTimer(const char* name, int cpu) : cpu(cpu), name(name) {
    sequence = sequenceCounter.fetch_add(1, std::memory_order_relaxed) + 1;
}

AceTimer* AceTimer::get(const char* name, int cpu) {
    if (!name) return nullptr;
    TimerTree& tree = timer_tree();
    std::lock_guard<std::mutex> lock(tree.mutex);
    auto found = tree.timers.find(std::string_view(name));
    // An existing timer keeps the clock it was created with, whatever cpu says now.
    if (found != tree.timers.end()) return found->second;
    // Inserted before the length check, so a refused name is found as null on later calls.
    auto inserted = tree.timers.emplace(name, nullptr).first;
    if (strlen(name) > static_cast<size_t>(ACE_TIMER_MAX_NAME)) return nullptr;
    AceTimer* timer = new AceTimer(inserted->first.c_str(), cpu ? 1 : 0);
    inserted->second = timer;
    std::string trace = "ALL_TIMERS|TIMER_" + inserted->first;
    timer->enabled.store(AceTracer::announce(trace.c_str(), &timer->enabled, "TIMER", 0),
                         std::memory_order_relaxed);
    return timer;
}

AceTimer* AceTimer::get_started(const char* name, int cpu) {
    AceTimer* timer = get(name, cpu);
    start(timer);
    return timer;
}

int AceTimer::start(AceTimer* t) {
    if (!t) return 0;
    // Starting a running timer leaves the current run as it is; starts do not nest.
    if (t->state == 2) {
        if (ACE_TRACE("VERBOSE_TIMER|VERBOSE_ERRORS")) {
            fputs("Timer running\n", stdout);
            fflush(stdout);
        }
        return 0;
    }
    unsigned starts = globalStarts.fetch_add(1, std::memory_order_relaxed) + 1;
    t->stamp = read_clock(t);
    // Applies after a reset too, so the number follows the order of first use.
    if (t->count == 0) t->sequence = sequenceCounter.fetch_add(1, std::memory_order_relaxed) + 1;
    t->count = wrap_add(t->count, 1);
    t->depth = runningTimers.fetch_add(1, std::memory_order_relaxed);
    // Subtracts the counter now, and stop adds its later value. If this start is number 11 and two
    // more follow, -11 + 13 leaves 2, without this timer's own start.
    t->startsDuring = wrap_sub(t->startsDuring, starts);
    t->stopsDuring = wrap_sub(t->stopsDuring, globalStops.load(std::memory_order_relaxed));
    t->state = 2;
    return 0;
}

int AceTimer::stop(AceTimer* t) {
    if (!t) return 0;
    if (t->state != 2) {
        t->state = 1;
        return 0;
    }
    t->startsDuring = wrap_add(t->startsDuring, globalStarts.load(std::memory_order_relaxed));
    t->stopsDuring = wrap_add(t->stopsDuring, globalStops.load(std::memory_order_relaxed));
    int64_t now = read_clock(t);
    runningTimers.fetch_sub(1, std::memory_order_relaxed);
    t->total += now - t->stamp;
    // Counted after the reading above, so a timer's own stop is not among its stopsDuring.
    globalStops.fetch_add(1, std::memory_order_relaxed);
    t->stamp = now;
    t->state = 1;
    return 0;
}

int AceTimer::reset(AceTimer* t) {
    if (!t) return 0;
    // Without this, an abandoned run would count as running for good and raise the depth of later
    // starts.
    if (t->state == 2) runningTimers.fetch_sub(1, std::memory_order_relaxed);
    t->state = 1;
    t->stamp = 0;
    t->count = 0;
    t->startsDuring = 0;
    t->stopsDuring = 0;
    t->total = 0;
    return 0;
}

double AceTimer::get_sec(AceTimer* t) {
    if (!t) return 0;
    int64_t ticks;
    if (t->state == 2) {
        // Adds the unfinished run to the total without changing the timer, so it can be read while
        // running.
        int64_t raw = (read_clock(t) - t->stamp) + t->total;
        ticks = net_ticks(t, raw, wrap_add(t->startsDuring, globalStarts.load(std::memory_order_relaxed)),
                          wrap_add(t->stopsDuring, globalStops.load(std::memory_order_relaxed)));
    } else {
        if (t->count == 0) return 0;
        ticks = net_ticks(t, t->total, t->startsDuring, t->stopsDuring);
    }
    // The calibrated overheads can exceed a very short run: never below zero.
    if (ticks < 0) ticks = 0;
    return t->cpu ? ticks / 10000000.0 : static_cast<double>(ticks) / ace_clock_frequency();
}

double AceTimer::time(const char* name) {
    // Creates the timer if the name is new, which then gives 0.
    return get_sec(get(name, 0));
}

int AceTimer::report(AceTimer* t, const char* name, char* buffer, int size) {
    if (!buffer || size <= 0) return 0;
    // Emptied first, so the paths that print nothing leave a valid empty text.
    buffer[0] = 0;
    if (!t) return 0;
    if (!name) name = t->name ? t->name : "";
    char sign = t->state == 2 ? '+' : '-';
    if (t->count > 0) {
        snprintf(buffer, size, " %c %4d %7.3f %d %d %s  ", sign, t->count, get_sec(t), t->sequence, t->depth,
                 name);
    } else if (ACE_TRACE("ALL_TIMERS")) {
        snprintf(buffer, size, " %c 0 0.000 %d %d %s ", sign, t->sequence, t->depth, name);
    }
    return 0;
}

int AceTimer::clear() {
    return for_all_timers([](const char*, AceTimer* t) { return reset(t); });
}

int AceTimer::for_all_timers(const std::function<int(const char*, AceTimer*)>& function) {
    TimerTree& tree = timer_tree();
    // The visit works under the registry mutex, so function must not call AceTimer::get, which
    // locks the same non-recursive mutex.
    return ace_visit_locked(__FILE__, __LINE__, tree.mutex, tree.timers, [&](auto& entry) {
        // A refused name holds no timer.
        return entry.second ? function(entry.first.c_str(), entry.second) : 0;
    });
}

int AceTimer::calibrate(int rounds) {
    if (rounds > ACE_MAX_CALIBRATE_ROUNDS)
        throw AceException("Too many calibration rounds", "%d rounds asked, at most %d", rounds,
                           ACE_MAX_CALIBRATE_ROUNDS);
    // Comes before the check of rounds, so 0 rounds still resets the registered timers.
    clear();
    if (rounds <= 0) return 0;
    AceTimer a("unknown", 0);
    AceTimer b("unknown", 0);
    AceTimer c("unknown", 0);
    // The overlap separates the costs: a spans one start of b, b spans one stop of a, and c spans
    // nothing. Totals of 120000, 110000 and 50000 over 1000 rounds give 70 per start, 60 per stop
    // and 50 per pair.
    for (int i = 0; i < rounds; i++) {
        start(&a);
        start(&b);
        stop(&a);
        stop(&b);
        start(&c);
        stop(&c);
    }
    pairOverhead = static_cast<double>(c.total) / rounds;
    startOverhead = static_cast<double>(a.total - c.total) / rounds;
    stopOverhead = static_cast<double>(b.total - c.total) / rounds;
    return 0;
}

namespace {
uint64_t cycle_counter() {
#if defined(__x86_64__) || defined(__i386__)
    return __rdtsc();
#else
    timespec ts;
    // This branch counts nanoseconds, so measure_speed gives about 1000 here.
    clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + ts.tv_nsec;
#endif
}
}  // namespace

int AceTimer::measure_speed() {
    AceTimer timer("unknown", 0);
    uint64_t first, second;
    // Repeats if the counter went backwards, since the unsigned difference would be huge; the
    // reset discards the failed attempt.
    do {
        reset(&timer);
        start(&timer);
        first = cycle_counter();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        second = cycle_counter();
        stop(&timer);
    } while (second < first);
    double sec = get_sec(&timer);
    if (sec <= 0) return 0;
    // 150000000 counts in 0.05 s give 3000 MHz.
    return static_cast<int>((second - first) / (sec * 1000000.0));
}
