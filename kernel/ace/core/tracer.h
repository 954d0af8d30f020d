// Trace switches: named process-wide integers, 0 unless set.
//
// A place of use announces its trace string once and then reads a cached cell,
// which every later set keeps current:
//     if (ACE_TRACE("VERBOSE_ERRORS")) ...
// The value of a trace string is the sum of the flags it names (up to ten,
// separated by blanks, ";" or "|").
#pragma once

#include <atomic>
#include <functional>

constexpr int ACE_TRACER_MAX_FLAGS = 10;
constexpr int ACE_TRACER_MAX_NAME = 255;

using AceTraceCell = std::atomic<int>;

struct AceTracer {
    int count;                         // flags named, 0 to 10
    int* flags[ACE_TRACER_MAX_FLAGS];  // value cells of the named flags in the registry, in order
    int sum;                           // cached sum of their values

    // Fills a tracer from a trace string, creating missing flags. Returns the
    // number of flags named (0 for a refused string).
    static int parse(AceTracer* tracer, const char* text);
    // Registers cell as a place of use of text, stores the current sum into it
    // and returns that sum; later sets keep the cell current.
    static int announce(const char* text, AceTraceCell* cell, const char* file, int line);
    // Sets every flag named in text to value and refreshes every announced cell.
    static int set(const char* text, int value);
    // Visits every flag in name order; sums the results, -1 after a negative one.
    static int for_all_flags(const std::function<int(const char*, int)>& function);
};

// Value of one flag; 0 when it does not exist (does not create it).
int get_trace_flag(const char* name);
// Announcements, sets and lookups are serialised by the tracer mutex from the
// start; this switch is kept for the hosts that call it and changes nothing.
int make_trace_threadsafe();

// The value of a trace string at a place of use: announced once, then one load.
#define ACE_TRACE(text)                                                                              \
    ([]() -> int {                                                                                   \
        static AceTraceCell ace_cell_{0};                                                            \
        static const int ace_once_ = (AceTracer::announce(text, &ace_cell_, __FILE__, __LINE__), 0); \
        (void)ace_once_;                                                                             \
        return ace_cell_.load(std::memory_order_relaxed);                                            \
    }())
