// Time analysis: a history of named entries for two clocks, and the memory
// points of counting saves.
//
// The history keeps what the kernel did as entries: sections that open (type 1)
// and close (type -1, text "---END---"), messages (type 0) and value entries
// (type 2, "START" and the file layer's notes). It is kept separately for the
// wall clock (clock 0) and the process CPU time (clock 1); both are off at load
// and collect only between time_analysis_switch(1, clock) and
// time_analysis_switch(0, clock). While threads are registered each records
// into a chain of its own; the chains are joined ("Join Threads") when the last
// registered thread ends. get_time_analysis hands the history out as a list
// and resets it. With the trace switch PRINT_TIME_ANALYSIS every entry is also
// echoed through the default reporter as
//     <time_analysis_message message="..." type="open|close|message|value" />
// with '"', '<', '>' and '&' of the message written as &quot; &lt; &gt; &amp;,
// so that the line reads as XML. Note that
// with TIME_ANALYSIS_QUERY_STRINGS the callers put query strings (possibly
// personal data) into entries, and the echo then logs them.
//
// Entries are AceTimeNode objects. A history is a graph that runs backwards
// from the newest entry (child 0 is the entry before); a list, as handed out by
// get_time_analysis and AceTimeChain::take, runs forwards: the first entry
// first, each holding the next one as its child 0 (AceTimeNode::next). A list
// belongs to the caller and is freed with time_analysis_free.
//
// Memory points (for the file layer): a counting save records the byte
// positions of the parts its save operations announce in an AceTimeChain:
//     AceTimeChain points;
//     points.add(0, title, 1, ACE_TA_MESSAGE);         // scan(title)
//     points.add(position, "Trie", 0, ACE_TA_OPEN);     // scan_open
//     points.add(position, "---END---", 0, ACE_TA_CLOSE); // scan_close
//     AceTimeNode* list = points.take();               // take_memory_points
//     for (AceTimeNode* e = list; e; e = e->next()) ... e->value, e->message, e->type
//     time_analysis_free(list);
// The chain is not locked: one writer at a time. Its entries carry no memory
// figures (memoryA/memoryB stay 0) and are never echoed.
//
// Concurrency: registration, joining, reset and fetching run under the
// time-analysis mutex. Adding an entry takes no lock: a registered thread
// writes only its own chain, other threads push onto the main chain with a
// compare-and-swap. Reference counts are atomic because chains share their
// older entries.
#pragma once

#include <atomic>
#include <cstdint>

#include "ace/core/reporter.h"

// Entry types.
constexpr int ACE_TA_CLOSE = -1;
constexpr int ACE_TA_MESSAGE = 0;
constexpr int ACE_TA_OPEN = 1;
constexpr int ACE_TA_VALUE = 2;

// Clocks.
constexpr int ACE_TA_WALL = 0;
constexpr int ACE_TA_CPU = 1;

// Waiting thread chains per clock.
constexpr int ACE_TA_MAX_THREADS = 2048;

// One entry. Allocated from the general heap; freed when the last entry (or
// holder) that refers to it releases it.
struct AceTimeNode {
    AceTimeNode() = default;
    AceTimeNode(const AceTimeNode&) = delete;
    AceTimeNode& operator=(const AceTimeNode&) = delete;

    // Child i, or null when i is out of range.
    AceTimeNode* child(int i) const { return i >= 0 && i < childCount ? children[i] : nullptr; }
    // In a list: the next entry (null at the end).
    AceTimeNode* next() const { return child(0); }

    AceTimeNode** children = &inlineChild;  // childCount used entries, packed at the front
    std::atomic<int> refs{1};               // holders of this entry; freed when it drops to 0
    int childCount = 0;                     // number of children
    int mark = 0;                           // visit mark of tree walks
    int64_t value = 0;                      // clock reading (microseconds once handed out) or byte position
    int64_t memoryA = 0;                    // virtual memory size in bytes (MEMORY_TIME_ANALYSIS), else 0
    int64_t memoryB = 0;                    // resident memory in bytes (MEMORY_TIME_ANALYSIS), else 0
    const char* message = nullptr;          // the entry's text; may be null
    int16_t type = 0;                       // ACE_TA_CLOSE, _MESSAGE, _OPEN or _VALUE
    uint8_t ownsMessage = 0;                // 1: message is the node's own copy
    AceTimeNode* inlineChild = nullptr;     // storage of the only child of an ordinary entry
};

// Releases one reference to node (a list, a chain or a history); null is ignored.
void time_analysis_free(AceTimeNode* node);

// A linear chain of entries with one writer, such as the memory points of a
// counting file. Owns its entries.
class AceTimeChain {
  public:
    AceTimeChain() = default;
    ~AceTimeChain() { clear(); }
    AceTimeChain(const AceTimeChain&) = delete;
    AceTimeChain& operator=(const AceTimeChain&) = delete;

    // Appends an entry (copy nonzero: the entry keeps its own copy of
    // message). Returns 0; throws std::bad_alloc when memory runs out.
    int add(int64_t value, const char* message, int copy, int type);
    // Hands the entries out as a list, first entry first (null when empty), and
    // leaves the chain empty. The caller frees the list with time_analysis_free.
    AceTimeNode* take();
    // Frees every entry.
    void clear();
    bool empty() const { return current_ == nullptr; }
    // The newest entry, or null.
    AceTimeNode* newest() const { return current_; }

  private:
    AceTimeNode* current_ = nullptr;  // newest entry; child 0 leads to the older ones
};

// The core operation: adds an entry to the analysis of clock (see above).
// restrictable entries are dropped in restricted mode; join makes the entry
// that joins the waiting thread chains. Returns 0.
int time_analysis_add(const char* message, int copy, int clock, int type, int restrictable, int join);
// Add with type ACE_TA_OPEN.
int time_analysis_open(const char* name, int copy, int clock, int restrictable);
// Add of "---END---" with type ACE_TA_CLOSE.
int time_analysis_close(int clock, int restrictable);
// When flag is nonzero, adds "---END---" as a restrictable close of the wall
// analysis (the end of a timed kernel step).
void time_analysis_end_section(int flag);
// Add that is never restrictable.
int time_analysis_log(const char* message, int copy, int clock, int type);
// When the clock's analysis is on, formats the message (at most 99
// characters) and adds it as a restrictable entry with its own copy;
// otherwise returns 0 without formatting.
int time_analysis_printf(int clock, int type, const char* format, ...) ACE_PRINTF(3, 4);
// As time_analysis_printf, never restrictable.
int time_analysis_note(int clock, int type, const char* format, ...) ACE_PRINTF(3, 4);
// The clock's on flag (0 for an unknown clock).
int use_time_analysis(int clock);
// Adds "STOP", sets the clock's on flag, adds "START" (type ACE_TA_VALUE). 0.
int time_analysis_switch(int on, int clock);
// Sets restricted mode; returns flag.
int time_analysis_set_restricted(int flag);
// Frees the clock's history. 0.
int time_analysis_reset(int clock);
// The clock's history as a list from the oldest entry to the newest (values in
// microseconds), or null when it is empty; the history is reset. At a join
// entry the path follows child TIME_ANALYSIS_PATH_IDX (trace switch) when the
// entry has that many, else child 0. Free the list with time_analysis_free.
AceTimeNode* get_time_analysis(int clock);
// Thread registration hook: 1 when the calling thread registers, 0 when it
// unregisters. Nested registrations of one thread count once. More than
// ACE_TA_MAX_THREADS waiting chains: the ending chain is dropped with the
// warning "Cannot switch time analysis mode: Too many threads." (never throws).
void time_analysis_set_threaded(int begin);
// Whether the calling thread is registered with the time analysis.
int time_analysis_is_threaded();
// The process's virtual memory size, resident memory and shared resident
// memory in bytes, each stored where a pointer is given (all 0 when the
// figures cannot be read). 0.
int ace_process_memory(int64_t* virtualSize, int64_t* resident, int64_t* shared);

// A timed section of the wall clock (restrictable) for the scope of the
// object: opened by the constructor, closed by the destructor. copy: the
// section keeps its own copy of name. The At form names the section
// "function:line" (the name is copied).
class AceTimeSection {
  public:
    struct At {
        const char* function;
        int line;
    };
    explicit AceTimeSection(const char* name, int copy = 1) {
        time_analysis_open(name, copy, ACE_TA_WALL, 1);
    }
    explicit AceTimeSection(At at);
    ~AceTimeSection() { time_analysis_close(ACE_TA_WALL, 1); }
    AceTimeSection(const AceTimeSection&) = delete;
    AceTimeSection& operator=(const AceTimeSection&) = delete;
};

// Scope guard for time_analysis_end_section.
class AceTimeSectionEnd {
  public:
    explicit AceTimeSectionEnd(int flag) : flag_(flag) {}
    ~AceTimeSectionEnd() { time_analysis_end_section(flag_); }
    AceTimeSectionEnd(const AceTimeSectionEnd&) = delete;
    AceTimeSectionEnd& operator=(const AceTimeSectionEnd&) = delete;

  private:
    int flag_;  // nonzero: close a section at scope exit
};
