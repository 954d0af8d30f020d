// AceTimer: named stopwatches in a process-wide registry.
//
// Any code gets a timer by name (AceTimer::get). A timer is switched on by the
// trace switches ALL_TIMERS or "TIMER_" + its name; places of use start and
// stop it only while it is switched on, so disabled timing costs one test:
//     static AceTimer* t = AceTimer::get("my_step", 0);
//     AceTimerScope scope(t);   // starts and stops only when t->on()
// Measured times are corrected for the cost of the timer calls themselves with
// the overheads measured by calibrate.
//
// Clocks: the wall clock is CLOCK_MONOTONIC in nanoseconds; the CPU clock is
// the process CPU time in 100-ns units.
//
// The registry is guarded by the timers mutex. A timer object itself is not
// synchronised: it belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <functional>

#include "ace/core/tracer.h"

// Longest timer name accepted by AceTimer::get.
constexpr int ACE_TIMER_MAX_NAME = 480;

// Wall clock reading (CLOCK_MONOTONIC) in ticks of 1/ace_clock_frequency() s.
int64_t ace_clock_wall();
// Ticks of the wall clock per second (1,000,000,000).
int64_t ace_clock_frequency();
// Process CPU time (user plus system) in 100-ns units.
int64_t ace_clock_cpu();

// The most rounds AceTimer::calibrate measures: 10,000,000 (a second or two).
constexpr int ACE_MAX_CALIBRATE_ROUNDS = 10000000;

class AceTimer {
  public:
    // An unregistered timer (not announced, not in the registry). name is not
    // copied and must outlive the timer.
    AceTimer(const char* name, int cpu);
    AceTimer(const AceTimer&) = delete;
    AceTimer& operator=(const AceTimer&) = delete;

    // Finds or creates the named timer under the timers mutex. A new timer gets
    // cpu, the next sequence number and its enabled cell announced with
    // "ALL_TIMERS|TIMER_" + name. A null name or one longer than 480 characters
    // gives null (a long name stays registered, without a timer).
    static AceTimer* get(const char* name, int cpu);
    // get followed by start (without looking at enabled).
    static AceTimer* get_started(const char* name, int cpu);
    // Start, stop and reset; a null timer is ignored. Each returns 0.
    static int start(AceTimer* timer);
    static int stop(AceTimer* timer);
    static int reset(AceTimer* timer);
    // Net seconds measured, running or not; 0 for a null timer.
    static double get_sec(AceTimer* timer);
    // Seconds of the named wall timer; 0 for a refused name.
    static double time(const char* name);
    // One line " %c %4d %7.3f %d %d %s  " into buffer (the empty text for a
    // never-started timer unless ALL_TIMERS is set, and for a null timer).
    // name null: the timer's own name. Returns 0.
    static int report(AceTimer* timer, const char* name, char* buffer, int size);
    // Resets every registered timer; the result of the registry visit.
    static int clear();
    // Visits every timer in name order; sums the results; a negative result
    // stops the visit with a check report and gives -1.
    static int for_all_timers(const std::function<int(const char*, AceTimer*)>& function);
    // Measures the overheads of the timer calls over rounds rounds (after
    // resetting every timer); rounds <= 0 leaves them unchanged. Returns 0.
    // More than ACE_MAX_CALIBRATE_ROUNDS (seconds of work; a count that large
    // is a mistake) throws AceException "Too many calibration rounds" and
    // changes nothing.
    static int calibrate(int rounds);
    // The processor's time-stamp counter rate in MHz (about 50 ms).
    static int measure_speed();

    // Whether places of use should time with this timer.
    bool on() const { return enabled.load(std::memory_order_relaxed) != 0; }

    AceTraceCell enabled{0};  // cell of "ALL_TIMERS|TIMER_" + name; nonzero = switched on
    int state = 0;            // 0 never started, 1 stopped, 2 running
    int64_t stamp = 0;        // clock reading at the last start (running) or stop
    int64_t total = 0;        // accumulated ticks of all completed runs
    int count = 0;            // number of starts
    int startsDuring = 0;     // starts of any timer while this one ran (accumulated)
    int stopsDuring = 0;      // stops of other timers while this one ran (accumulated)
    int cpu = 0;              // 1 process CPU time, 0 wall clock
    int depth = 0;            // timers running when this one last started
    int sequence = 0;         // order number: at creation and again at the first start
    const char* name;         // interned name (owned by the registry) or the caller's
};

// Starts a timer for a scope when it is switched on; stops it at scope exit.
class AceTimerScope {
  public:
    explicit AceTimerScope(AceTimer* timer) : timer_(timer && timer->on() ? timer : nullptr) {
        if (timer_) AceTimer::start(timer_);
    }
    ~AceTimerScope() {
        if (timer_) AceTimer::stop(timer_);
    }
    AceTimerScope(const AceTimerScope&) = delete;
    AceTimerScope& operator=(const AceTimerScope&) = delete;

  private:
    AceTimer* timer_;  // the started timer, or null when it was switched off
};
