// The base reporter, the message formatter and the process-wide default.
#include "ace/core/reporter.h"

#include "ace/core/reason.h"
#include "ace/core/reporter_host.h"

#include <sys/time.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

// The live reporters. Never destroyed: reporters of other static objects may
// come and go after this file's statics are gone.
struct LiveReporters {
    std::mutex lock;
    std::unordered_set<const AceReporter*> set;
};

LiveReporters& live_reporters() {
    static auto* l = new LiveReporters;
    return *l;
}

AceReporter standard_instance;
NullReporter null_instance;
// Stands for the default: a message to it goes to the default of the moment
// (see follow_default). It never writes itself.
NullReporter follow_instance;
// The default; the slot holds a reference on what it points to. Null after
// clear_default.
std::atomic<AceReporter*> default_reporter{&standard_instance};
// Configuration hints come also from a build's worker threads (a field
// finished on one): the limit and the count are shared.
std::atomic<int> confopt_limit{-1};
std::atomic<int> confopt_count{0};
std::atomic<AceDeliverHook> deliver_hook{nullptr};

bool kernel_reporter(const AceReporter* reporter) {
    return reporter == &standard_instance || reporter == &null_instance || reporter == &follow_instance;
}

// Holds one reference on a reporter for a scope (none when it is gone); the
// stand-in for the default holds the default of the moment.
struct ReporterHold {
    explicit ReporterHold(AceReporter* r)
        : reporter(r == &follow_instance ? AceReporter::hold_default() : AceReporter::retain(r)) {}
    ~ReporterHold() { AceReporter::release(reporter); }
    ReporterHold(const ReporterHold&) = delete;
    ReporterHold& operator=(const ReporterHold&) = delete;
    AceReporter* reporter;
};

// The messages held back on this thread (hold_messages), each with a
// reference on its reporter and the reporter's serial, and the depth of the
// holds.
struct HeldMessage {
    AceReporter* reporter;
    unsigned long long serial;
    std::string text;
    std::string kind;
};
thread_local int holdDepth = 0;
thread_local std::vector<HeldMessage> heldMessages;
std::atomic<unsigned long long> nextSerial{1};

}  // namespace

void AceReporter::hold_messages() {
    ++holdDepth;
}

void AceReporter::release_messages() {
    if (holdDepth <= 0 || --holdDepth > 0) return;
    std::vector<HeldMessage> due;
    due.swap(heldMessages);
    for (HeldMessage& m : due) {
        {
            // A reporter deleted directly meanwhile holds no reference of ours,
            // and another may live at its address now.
            LiveReporters& l = live_reporters();
            std::lock_guard<std::mutex> hold(l.lock);
            if (!l.set.count(m.reporter) || m.reporter->serial_ != m.serial) continue;
        }
        try {
            deliver(m.reporter, m.text.c_str(), m.kind.c_str());
        } catch (...) {
            // Nothing may leave here (the release runs as a lock is let go).
        }
        release(m.reporter);
    }
}

AceReporter::AceReporter(int add_time_stamps)
    : addTimeStamps(add_time_stamps), serial_(nextSerial.fetch_add(1, std::memory_order_relaxed)) {
    LiveReporters& l = live_reporters();
    std::lock_guard<std::mutex> hold(l.lock);
    l.set.insert(this);
}

AceReporter::~AceReporter() {
    {
        LiveReporters& l = live_reporters();
        std::lock_guard<std::mutex> hold(l.lock);
        l.set.erase(this);
    }
    // Deleted directly while it is the default: the kernel must never write
    // to it again.
    AceReporter* self = this;
    default_reporter.compare_exchange_strong(self, nullptr);
}

AceReporter* AceReporter::retain_listed(AceReporter* reporter) {
    if (!live_reporters().set.count(reporter)) return nullptr;
    if (kernel_reporter(reporter)) return reporter;  // not counted: never deleted
    int c = reporter->refs_.load();
    do {
        if (c <= 0) return nullptr;  // its last reference is gone: it is being deleted
    } while (!reporter->refs_.compare_exchange_weak(c, c + 1));
    return reporter;
}

AceReporter* AceReporter::retain(AceReporter* reporter) {
    if (!reporter) return nullptr;
    std::lock_guard<std::mutex> hold(live_reporters().lock);
    return retain_listed(reporter);
}

void AceReporter::release(AceReporter* reporter) {
    if (!reporter || kernel_reporter(reporter)) return;
    // A reference to a reporter deleted directly meanwhile has nothing left
    // to give back.
    if (!is_alive(reporter)) return;
    if (reporter->refs_.fetch_sub(1) == 1) delete reporter;
}

bool AceReporter::is_alive(const AceReporter* reporter) {
    if (!reporter) return false;
    LiveReporters& l = live_reporters();
    std::lock_guard<std::mutex> hold(l.lock);
    return l.set.count(reporter) != 0;
}

int AceReporter::write(const char* text) {
    // Reports are diagnostics: standard error, one line end each, so that
    // they never glue to each other or to a program's own output.
    if (!text || !*text) return 0;
    const size_t len = std::strlen(text);
    int n = std::fprintf(stderr, text[len - 1] == '\n' ? "%s" : "%s\n", text);
    std::fflush(stderr);
    return n;
}

int AceReporter::write(const char* text, const char* kind) {
    return write(text);
}

int AceReporter::time_stamp(char* buffer, int size) {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    time_t secs = tv.tv_sec;
    struct tm local;
    localtime_r(&secs, &local);
    char head[64];
    size_t n = strftime(head, sizeof head, "INFO [%d/%m/%y %H:%M:%S", &local);
    head[n] = 0;
    int len = std::snprintf(buffer, size_t(size), "%s.%03d]", head, int(tv.tv_usec / 1000));
    return len < size ? len : size - 1;
}

int AceReporter::vreport(AceReporter* target, const char* format, va_list args, const char* kind,
                         int unstamped) {
    ReporterHold held(target);
    AceReporter* reporter = held.reporter;
    // A host call keeps the kernel's reason even when nobody is told it.
    if (!reporter && !ace_reason_active()) return 0;
    char buf[ACE_MESSAGE_BUFFER];
    int pos = 0;
    if (reporter && !unstamped && reporter->addTimeStamps) {
        pos = time_stamp(buf, ACE_MESSAGE_BUFFER);
        buf[pos++] = ' ';
        buf[pos] = 0;
        std::vsnprintf(buf + pos, size_t(ACE_MESSAGE_BUFFER - 1 - pos), format, args);
    } else {
        std::vsnprintf(buf, ACE_MESSAGE_BUFFER, format, args);
    }
    buf[ACE_MESSAGE_BUFFER - 1] = 0;
    ace_reason_keep(buf + pos);
    return reporter ? deliver_held(reporter, buf, kind) : 0;
}

AceDeliverHook ace_set_deliver_hook(AceDeliverHook hook) {
    return deliver_hook.exchange(hook);
}

bool AceReporter::keep_while_held(AceReporter* reporter, const char* text, const char* kind) {
    if (holdDepth <= 0 || !reporter) return false;
    // Delivered now when it cannot be kept.
    AceReporter* kept = retain(reporter);
    if (!kept) return false;
    try {
        heldMessages.push_back({kept, kept->serial_, text ? text : "", kind ? kind : ""});
        return true;
    } catch (const std::bad_alloc&) {
        release(kept);
        return false;
    }
}

int AceReporter::deliver_held(AceReporter* reporter, const char* text, const char* kind) {
    // A host's own reporters keep their messages in order themselves.
    if (AceDeliverHook hook = deliver_hook.load(std::memory_order_acquire)) {
        int written = 0;
        if (hook(reporter, text, kind, &written)) return written;
    }
    std::lock_guard<std::recursive_mutex> lock(reporter->writeLock_);
    if (kind && *kind) return reporter->write(text, kind);
    return reporter->write(text);
}

int AceReporter::deliver(AceReporter* target, const char* text, const char* kind) {
    // Held while it writes: a write that releases its own reporter (or a
    // release on another thread) deletes it only after the write.
    ReporterHold held(target);
    return held.reporter ? deliver_held(held.reporter, text, kind) : 0;
}

int AceReporter::printf(AceReporter* reporter, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int rc = vreport(reporter, format, ap, nullptr, 0);
    va_end(ap);
    return rc;
}

int AceReporter::info(AceReporter* reporter, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int rc = vreport(reporter, format, ap, ACE_KIND_INFO, 1);
    va_end(ap);
    return rc;
}

int AceReporter::warning(AceReporter* reporter, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int rc = vreport(reporter, format, ap, ACE_KIND_WARNING, 1);
    va_end(ap);
    return rc;
}

int AceReporter::confopt(AceReporter* reporter, const char* format, ...) {
    if (!reporter) return 0;
    // A hint is counted together with the check, so that hints given on
    // several threads at once stay within the limit.
    const int limit = confopt_limit.load(std::memory_order_relaxed);
    int given = confopt_count.load(std::memory_order_relaxed);
    do {
        if (limit >= 0 && given >= limit) return 0;
    } while (!confopt_count.compare_exchange_weak(given, given + 1, std::memory_order_relaxed));
    // "[CONFOPT] " around the caller's (literal) format, cut at 9,988 characters.
    char combined[ACE_MESSAGE_BUFFER];
    std::snprintf(combined, 9988 + 1, "[CONFOPT] %s", format ? format : "");
    va_list ap;
    va_start(ap, format);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    int rc = vreport(reporter, combined, ap, nullptr, 0);
#pragma GCC diagnostic pop
    va_end(ap);
    return rc;
}

int AceReporter::print(AceReporter* target, const char* text) {
    ReporterHold held(target);
    AceReporter* reporter = held.reporter;
    if (!text) text = "";
    ace_reason_keep(text);
    if (!reporter) return 0;
    if (!reporter->addTimeStamps) return deliver_held(reporter, text, nullptr);
    char buf[ACE_MESSAGE_BUFFER];
    int pos = time_stamp(buf, ACE_MESSAGE_BUFFER);
    buf[pos++] = ' ';
    size_t room = size_t(ACE_MESSAGE_BUFFER - 1 - pos);
    size_t n = strnlen(text, room);
    std::memcpy(buf + pos, text, n);
    buf[pos + int(n)] = 0;
    return deliver_held(reporter, buf, nullptr);
}

AceReporter* AceReporter::use_default() {
    AceReporter* r = default_reporter.load(std::memory_order_acquire);
    return r ? r : &null_instance;
}

AceReporter* AceReporter::hold_default() {
    // The slot is read under the live list's lock: a reporter leaves the
    // list under that lock before its memory is given back, so the pointer
    // read cannot meanwhile name another reporter built at the same address.
    // A default whose last reference is gone is refused; the slot is read
    // again, as it has been replaced. Should none be held (at exit, once the
    // kernel's own reporters are gone), the null reporter, which is not
    // counted.
    for (int tries = 0; tries < 100; ++tries) {
        std::lock_guard<std::mutex> hold(live_reporters().lock);
        if (AceReporter* held = retain_listed(use_default())) return held;
    }
    return &null_instance;
}

AceReporter* AceReporter::follow_default() {
    return &follow_instance;
}

int AceReporter::time_stamps(const AceReporter* reporter) {
    if (reporter != &follow_instance) return reporter ? reporter->addTimeStamps : 0;
    AceReporter* held = hold_default();
    const int stamps = held->addTimeStamps;
    release(held);
    return stamps;
}

int AceReporter::set_as_default(AceReporter* reporter) {
    AceReporter* held = nullptr;
    if (reporter == &follow_instance) return -1;  // it stands for the default: it cannot be one
    if (reporter) {
        held = retain(reporter);
        if (!held) return -1;
    }
    release(default_reporter.exchange(held, std::memory_order_acq_rel));
    return 0;
}

int AceReporter::clear_default() {
    release(default_reporter.exchange(nullptr, std::memory_order_acq_rel));
    return 0;
}

AceReporter* AceReporter::null() {
    return &null_instance;
}
AceReporter* AceReporter::standard_reporter() {
    return &standard_instance;
}

int AceReporter::get_num_conf_opt_limit() {
    return confopt_limit.load();
}
int AceReporter::set_num_conf_opt_limit(int limit) {
    confopt_limit.store(limit);
    return limit;
}
