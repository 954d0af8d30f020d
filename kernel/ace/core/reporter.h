// AceReporter: the message sink of the kernel.
//
// Messages are formatted into one 10,000-byte buffer (longer ones are cut at
// 9,999 bytes) and handed to write(text) or write(text, kind). Outside text is
// only ever an argument of a format, never the format itself.
//
// A reporter sees one message at a time: every message reaches write through
// deliver, which holds the reporter's lock. Worker threads report on their
// own thread, so a reporter is called on whichever thread reports.
//
// Lifetime: every reporter is entered in a process-wide list of live
// reporters while it exists. A message reaches only a live reporter: one
// addressed to a reporter that is gone (a pointer some object kept) is
// dropped. A reporter counts references, one from its maker to start with;
// the default slot and every message on its way hold one more, so a
// reporter released by its owner while it is the default, or from inside
// its own write, lives on until the last holder lets it go. A reporter that
// is only ever deleted directly (one on the stack) works as before: the
// references of others are given back, and its destructor clears the
// default when it is the default.
#pragma once

#include <atomic>
#include <cstdarg>
#include <mutex>

#define ACE_KIND_INFO "iQVRN_0000"
#define ACE_KIND_WARNING "wQVRN_0000"

#define ACE_PRINTF(f, a) __attribute__((format(printf, f, a)))

constexpr int ACE_MESSAGE_BUFFER = 10000;

class AceReporter {
  public:
    explicit AceReporter(int add_time_stamps = 0);
    virtual ~AceReporter();
    AceReporter(const AceReporter&) = delete;
    AceReporter& operator=(const AceReporter&) = delete;

    // Writes one finished message; the base class prints it to standard error
    // with a line end after it when it has none, and flushes. Returns the
    // printed count (0 for an empty message, which prints nothing).
    virtual int write(const char* text);
    // Writes a message of a kind ("iQVRN_0000", "wQVRN_0000"); the base class
    // ignores the kind.
    virtual int write(const char* text, const char* kind);

    // Formatting; each returns the result of the write, or 0 for a null
    // reporter or when nothing is written.
    static int printf(AceReporter* reporter, const char* format, ...) ACE_PRINTF(2, 3);
    static int info(AceReporter* reporter, const char* format, ...) ACE_PRINTF(2, 3);
    static int warning(AceReporter* reporter, const char* format, ...) ACE_PRINTF(2, 3);
    // "[CONFOPT] " and the formatted text, subject to the process-wide limit.
    static int confopt(AceReporter* reporter, const char* format, ...) ACE_PRINTF(2, 3);
    // A finished text, stamped like printf.
    static int print(AceReporter* reporter, const char* text);
    static int vreport(AceReporter* reporter, const char* format, va_list args, const char* kind,
                       int unstamped) ACE_PRINTF(2, 0);
    // Hands a finished message to write(text) (kind null or empty) or
    // write(text, kind) under the reporter's lock. Reporters that forward to
    // another reporter forward through this too.
    static int deliver(AceReporter* reporter, const char* text, const char* kind = nullptr);

    // Shared ownership. retain: one more reference on a live reporter, which
    // it returns; null for null and for a reporter that is gone or going.
    // release: drops one reference (null does nothing); the last deletes the
    // reporter. The stdout and null reporters are never deleted.
    static AceReporter* retain(AceReporter* reporter);
    static void release(AceReporter* reporter);
    // Whether reporter is a live reporter now.
    static bool is_alive(const AceReporter* reporter);

    // The default pointer, or the null reporter after clear_default. The
    // pointer carries no reference: on a thread where another may replace
    // and release the default meanwhile, write through follow_default or
    // hold the default with hold_default.
    static AceReporter* use_default();
    // The default (as use_default) with one reference more; the caller
    // releases it.
    static AceReporter* hold_default();
    // A kernel reporter that stands for the default: each message given to
    // it goes to the default of that moment, held for the message. The
    // kernel's own messages to the default go through it, so a default
    // replaced and released on another thread is never written to.
    static AceReporter* follow_default();
    // Whether messages to reporter get a time stamp (for follow_default, the
    // default's setting now); 0 for null.
    static int time_stamps(const AceReporter* reporter);
    // Makes reporter the default (null: the null reporter); the default slot
    // holds a reference on it and gives back the one it held on the
    // default before. 0; -1 (nothing changed) for a reporter that is gone.
    static int set_as_default(AceReporter* reporter);
    static int clear_default();
    static AceReporter* null();
    // The built-in default reporter (an AceReporter itself, so it writes to
    // standard error).
    static AceReporter* standard_reporter();

    static int get_num_conf_opt_limit();
    static int set_num_conf_opt_limit(int limit);

    // Progress lines (see progress.h): "PROGRESS", a sign, a number and a
    // title, TAB-separated, written unstamped with no kind; nothing while
    // progress is off.
    static int is_progress();
    static int set_progress(int flag);
    static int ptotal(AceReporter* reporter, long long amount, const char* title);  // "~"
    static int psect(AceReporter* reporter, long long weight, const char* title);   // "-", opens a section
    static int pstart(AceReporter* reporter, long long weight, const char* title);  // "<", nested section
    static int pset(AceReporter* reporter, long long position, const char* title);  // "="
    static int pstep(AceReporter* reporter, long long step, const char* title);     // "+"
    static int pstop(AceReporter* reporter, const char* title);                     // ">" -1, closes
    // Throttled "=": looks at the clock every 16th call of the calling thread, writes at most once
    // per TIMER_PROGRESS milliseconds (1 means 200; 0 never).
    static int ppset(AceReporter* reporter, long long position, const char* title);

    // Writes "INFO [dd/mm/yy HH:MM:SS.mmm]" into buffer; returns its length.
    static int time_stamp(char* buffer, int size);

    // Messages held back on the calling thread while it holds a kernel lock
    // that another thread may wait for while it holds a host's lock: a
    // message to a host's reporter (reporter_host.h) would wait for the host's
    // lock under the kernel lock, and the two threads for each other. Between
    // hold_messages and the matching release_messages (they nest), a host's
    // delivery hook may keep a message of its reporters (keep_while_held),
    // with a reference on its reporter; the kept messages are delivered in
    // order once the outermost hold ends, after the lock is let go. A kept
    // message's report answers 0; a message whose reporter was deleted
    // meanwhile is dropped, and so is one whose write throws (the release
    // runs where nothing may throw). Other reporters write at once, as
    // outside a hold, so their errors still stop the call.
    static void hold_messages();
    static void release_messages();
    // Keeps the message for the calling thread's release_messages: true when
    // the thread is within a hold and the message was kept, false (nothing
    // kept) otherwise.
    static bool keep_while_held(AceReporter* reporter, const char* text, const char* kind);

    int addTimeStamps;  // nonzero: printf, confopt and print messages get a time stamp

  private:
    // retain for a caller that holds the live list's lock.
    static AceReporter* retain_listed(AceReporter* reporter);
    // deliver for a reporter the caller already holds a reference on.
    static int deliver_held(AceReporter* reporter, const char* text, const char* kind);
    // Recursive: a reporter's write may report through the same reporter.
    std::recursive_mutex writeLock_;
    // References held; 0 once the reporter is on its way out.
    std::atomic<int> refs_{1};
    // Tells this reporter from a later one at the same address (a kept
    // message is delivered only to the reporter it was made for).
    const unsigned long long serial_;
};

// A reporter that drops everything.
class NullReporter : public AceReporter {
  public:
    int write(const char*) override { return 0; }
    int write(const char*, const char*) override { return 0; }
};
