#include "ace/core/progress.h"

#include <atomic>
#include <cstdarg>
#include <mutex>

#include "ace/core/reporter.h"
#include "ace/core/time_analysis.h"
#include "ace/core/timer.h"
#include "ace/core/tracer.h"

namespace {

// Process-wide state; approximate under concurrent use by design.
std::atomic<int> progressOn{1};
// Each thread counts its own calls: one counter that every thread of a
// build bumps for each value read moved its cache line from core to core
// at each call, a fifth of a list reader's time on eight threads.
thread_local unsigned long long ppsetCalls = 0;
std::atomic<AceTimer*> progressTimer{nullptr};
AceTraceCell intervalCell{0};  // cached value of TIMER_PROGRESS, in milliseconds
std::once_flag intervalOnce;
// Guards the progress timer, which ppset calls of several threads would
// otherwise start and reset at once; a call that finds it taken writes nothing.
std::mutex timerMutex;

// One unstamped line without a kind through the reporter's write(text).
int line(AceReporter* reporter, const char* format, ...) ACE_PRINTF(2, 3);
int line(AceReporter* reporter, const char* format, ...) {
    if (!reporter) return 0;
    va_list args;
    va_start(args, format);
    int rc = AceReporter::vreport(reporter, format, args, nullptr, 1);
    va_end(args);
    return rc;
}

const char* safe(const char* title) {
    return title ? title : "";
}

bool off() {
    return !progressOn.load(std::memory_order_relaxed);
}

}  // namespace

int AceReporter::is_progress() {
    return progressOn.load(std::memory_order_relaxed);
}

int AceReporter::set_progress(int flag) {
    progressOn.store(flag, std::memory_order_relaxed);
    return flag;
}

int AceReporter::ptotal(AceReporter* reporter, long long amount, const char* title) {
    if (off()) return 0;
    return line(reporter, "PROGRESS\t~\t%lld\t%s", amount, safe(title));
}

int AceReporter::psect(AceReporter* reporter, long long weight, const char* title) {
    if (off()) return 0;
    time_analysis_open(title, 1, ACE_TA_WALL, 0);
    return line(reporter, "PROGRESS\t-\t%lld\t%s", weight, safe(title));
}

int AceReporter::pstart(AceReporter* reporter, long long weight, const char* title) {
    if (off()) return 0;
    time_analysis_open(title, 1, ACE_TA_WALL, 0);
    return line(reporter, "PROGRESS\t<\t%lld\t%s", weight, safe(title));
}

int AceReporter::pset(AceReporter* reporter, long long position, const char* title) {
    if (off()) return 0;
    return line(reporter, "PROGRESS\t=\t%lld\t%s", position, safe(title));
}

int AceReporter::pstep(AceReporter* reporter, long long step, const char* title) {
    if (off()) return 0;
    return line(reporter, "PROGRESS\t+\t%lld\t%s", step, safe(title));
}

int AceReporter::pstop(AceReporter* reporter, const char* title) {
    if (off()) return 0;
    time_analysis_close(ACE_TA_WALL, 0);
    return line(reporter, "PROGRESS\t>\t-1\t%s", safe(title));
}

int AceReporter::ppset(AceReporter* reporter, long long position, const char* title) {
    if (off()) return 0;
    if (++ppsetCalls % 16 != 0) return 0;
    AceTimer* timer = progressTimer.load(std::memory_order_acquire);
    if (!timer) {
        std::call_once(intervalOnce, [] {
            progressTimer.store(AceTimer::get_started("PROGRESS", 0), std::memory_order_release);
            intervalCell.store(AceTracer::announce("TIMER_PROGRESS", &intervalCell, __FILE__, __LINE__),
                               std::memory_order_relaxed);
        });
        timer = progressTimer.load(std::memory_order_acquire);
    }
    int interval = intervalCell.load(std::memory_order_relaxed);
    if (interval <= 0) return 0;
    if (interval == 1) {
        interval = 200;
        intervalCell.store(interval, std::memory_order_relaxed);
    }
    {
        std::unique_lock<std::mutex> hold(timerMutex, std::try_to_lock);
        if (!hold.owns_lock()) return 0;
        // AceTimer::clear and calibrate reset every timer, this one included: a
        // timer that no longer runs starts again, or no line would ever be due.
        if (timer && timer->state != 2) AceTimer::start(timer);
        if (AceTimer::get_sec(timer) * 1000.0 <= interval) return 0;
        AceTimer::reset(timer);
        AceTimer::start(timer);
    }
    return line(reporter, "PROGRESS\t=\t%lld\t%s", position, safe(title));
}
