/*
 * Records timed entries per clock as reference-counted nodes, each linked back to the one before
 * it. Adding to a clock goes through add_entry, which filters, echoes, and pushes onto the shared
 * main chain or the calling thread's own chain. A registering thread starts its chain at the main
 * chain's newest entry; when it ends, the chain waits in a slot, and the last thread to end joins
 * the slots under one new entry. get_time_analysis detaches the main chain and returns a copy that
 * runs forwards.
 */
#include "ace/core/time_analysis.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "ace/core/timer.h"
#include "ace/core/tracer.h"

namespace {

// The analysis of one clock.
struct ClockState {
    std::atomic<int> on{0};                       // 0 at load
    std::atomic<AceTimeNode*> current{nullptr};   // newest entry of the main chain; null = empty
    AceTimeNode* slots[ACE_TA_MAX_THREADS] = {};  // chains of finished threads (under the mutex)
};

// Indexed by clock number (0 wall, 1 CPU), so a clock passed in by a caller must pass valid_clock
// before it is used as an index.
ClockState clocks[2];
std::atomic<int> restricted{0};
std::atomic<int> registeredThreads{0};  // threads registered with the time analysis
std::mutex analysisMutex;               // registration, joining, reset and fetching
bool tooManyWarned = false;             // the slots-full warning was given (under the mutex)

// The calling thread's registration depth and the newest entries of its chains.
thread_local int threadDepth = 0;
// A non-null pointer owns one reference, taken at registration and handed from entry to entry as
// the chain grows. It ends up in a slot or is released when the registration ends.
thread_local AceTimeNode* threadCurrent[2] = {nullptr, nullptr};

// Static storage, so entries can point at this text without copying it.
const char END_TEXT[] = "---END---";

bool valid_clock(int clock) {
    return clock == ACE_TA_WALL || clock == ACE_TA_CPU;
}

// The returned node starts with one reference, which belongs to the caller. Without copy the node
// keeps the caller's pointer, so that text must outlive the node. A null message stays null even
// when a copy is asked for.
AceTimeNode* make_node(const char* message, int copy, int type, int64_t value) {
    AceTimeNode* node = new AceTimeNode;
    node->value = value;
    node->type = static_cast<int16_t>(type);
    if (copy && message) {
        size_t length = strlen(message);
        // The non-throwing form lets the node be deleted before bad_alloc is raised; a plain new
        // would leak it.
        char* text = new (std::nothrow) char[length + 1];
        if (!text) {
            delete node;
            throw std::bad_alloc();
        }
        memcpy(text, message, length + 1);
        node->message = text;
        node->ownsMessage = 1;
    } else {
        node->message = message;
    }
    return node;
}

// Frees this one entry and does not release its children, so their references must be released or
// saved by the caller. The children array is deleted only when it was allocated, not when it
// points at the node's inline field.
void free_node(AceTimeNode* node) {
    if (node->ownsMessage) delete[] const_cast<char*>(node->message);
    if (node->children != &node->inlineChild) delete[] node->children;
    delete node;
}

const char* type_text(int type) {
    switch (type) {
        case ACE_TA_CLOSE:
            return "close";
        case ACE_TA_MESSAGE:
            return "message";
        case ACE_TA_OPEN:
            return "open";
        default:
            return "value";
    }
}

void echo(const char* message, int type) {
    AceReporter* reporter = AceReporter::follow_default();
    if (!message) {
        AceReporter::printf(reporter, "<time_analysis_message message=nullptr type=\"%s\" />\n",
                            type_text(type));
        return;
    }
    // Each input character passes the switch once, so an ampersand that a replacement brings in is
    // not escaped a second time.
    std::string escaped;
    for (const char* p = message; *p; p++) {
        switch (*p) {
            case '"':
                escaped += "&quot;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '&':
                escaped += "&amp;";
                break;
            default:
                escaped += *p;
        }
    }
    AceReporter::printf(reporter, "<time_analysis_message message=\"%s\" type=\"%s\" />\n", escaped.c_str(),
                        type_text(type));
}

// Pushes node onto the clock's main chain. An ordinary entry takes the chain's
// reference to the old newest entry as its child 0; a join entry has its
// children already, and the chain's reference to the old entry is dropped.
void push_main(ClockState& state, AceTimeNode* node, bool join) {
    AceTimeNode* old = state.current.load(std::memory_order_acquire);
    for (;;) {
        if (!join) {
            // Set again on every round, because a failed exchange reloads old with the entry
            // another thread has just pushed. A link kept from the first round would cut that
            // entry out of the history.
            node->inlineChild = old;
            node->childCount = old ? 1 : 0;
        }
        if (state.current.compare_exchange_weak(old, node, std::memory_order_acq_rel,
                                                std::memory_order_acquire))
            break;
    }
    // If two threads started at entry S, S has three holders: the main chain and the two thread
    // chains. This drops the main chain's, and S stays reachable through the join entry's
    // children.
    if (join) time_analysis_free(old);
}

// Moves the waiting thread chains of a clock (in slot order, empty slots
// skipped) into node as its children.
void take_slots(ClockState& state, AceTimeNode* node) {
    int count = 0;
    for (AceTimeNode* slot : state.slots)
        if (slot) count++;
    // With zero or one chain, children still points at the inline field, so no array is needed.
    // The allocation comes before any slot is emptied, so if it throws the slots still own their
    // chains.
    if (count > 1) node->children = new AceTimeNode*[count];
    int k = 0;
    for (AceTimeNode*& slot : state.slots) {
        if (slot) node->children[k++] = slot;
        slot = nullptr;
    }
    node->childCount = count;
}

void release_slots(ClockState& state) {
    for (AceTimeNode*& slot : state.slots) {
        time_analysis_free(slot);
        slot = nullptr;
    }
}

// time_analysis_add; a join entry needs the analysis mutex held by the caller.
int add_entry(const char* message, int copy, int clock, int type, int restrictable, int join) {
    if (restrictable && restricted.load(std::memory_order_relaxed)) return 0;
    // Echoing comes before the clock checks, so an entry is printed even when its clock is off,
    // but not when restricted mode has dropped it.
    if (ACE_TRACE("PRINT_TIME_ANALYSIS")) echo(message, type);
    if (!valid_clock(clock)) return 0;
    ClockState& state = clocks[clock];
    if (!state.on.load(std::memory_order_relaxed)) return 0;
    // Registered threads write their own chains; the main chain is written only
    // while no thread is registered. An unregistered thread's entries made while
    // others are registered would land in a chain nobody ever reads, so they
    // are not kept.
    bool own = threadDepth > 0;
    if (!own && !join && registeredThreads.load(std::memory_order_acquire) > 0) return 0;

    int64_t reading = clock == ACE_TA_WALL ? ace_clock_wall() : ace_clock_cpu();
    AceTimeNode* node = make_node(message, copy, type, reading);
    if (ACE_TRACE("MEMORY_TIME_ANALYSIS")) ace_process_memory(&node->memoryA, &node->memoryB, nullptr);
    if (join) {
        try {
            take_slots(state, node);
        } catch (...) {
            // The node has not been linked anywhere yet, so it can be freed directly.
            free_node(node);
            throw;
        }
        push_main(state, node, true);
    } else if (own) {
        // The thread's reference to its previous entry moves into the new node, so no count
        // changes and no lock is needed.
        node->inlineChild = threadCurrent[clock];
        node->childCount = threadCurrent[clock] ? 1 : 0;
        threadCurrent[clock] = node;
    } else {
        push_main(state, node, false);
    }
    return 0;
}

ACE_PRINTF(4, 0) int vadd(int clock, int type, int restrictable, const char* format, va_list args) {
    if (!valid_clock(clock) || !clocks[clock].on.load(std::memory_order_relaxed)) return 0;
    char buffer[100];
    if (vsnprintf(buffer, sizeof buffer, format, args) < 0) buffer[0] = 0;
    // The buffer dies with this call, so the entry must take its own copy.
    return add_entry(buffer, 1, clock, type, restrictable, 0);
}

}  // namespace

// Stops at the first entry that someone else still holds, which is how chains sharing older
// entries survive each other's release.
void time_analysis_free(AceTimeNode* node) {
    while (node) {
        if (node->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
        int count = node->childCount;
        AceTimeNode* last = count > 0 ? node->children[count - 1] : nullptr;
        // Recursion covers all children but the last, and the loop carries on with the last. An
        // ordinary entry has at most one child, so a long history is freed without deepening the
        // stack.
        for (int i = 0; i < count - 1; i++) time_analysis_free(node->children[i]);
        free_node(node);
        node = last;
    }
}

int AceTimeChain::add(int64_t value, const char* message, int copy, int type) {
    AceTimeNode* node = make_node(message, copy, type, value);
    node->inlineChild = current_;
    node->childCount = current_ ? 1 : 0;
    current_ = node;
    return 0;
}

// Reverses the links in place: C to B to A becomes A to B to C, and A is returned. This relies on
// every entry having at most one child. The older entry is read before inlineChild is overwritten,
// or the rest of the chain would be lost.
AceTimeNode* AceTimeChain::take() {
    AceTimeNode* previous = nullptr;
    AceTimeNode* node = current_;
    while (node) {
        AceTimeNode* older = node->child(0);
        node->inlineChild = previous;
        node->childCount = previous ? 1 : 0;
        previous = node;
        node = older;
    }
    current_ = nullptr;
    return previous;
}

void AceTimeChain::clear() {
    time_analysis_free(current_);
    current_ = nullptr;
}

int time_analysis_add(const char* message, int copy, int clock, int type, int restrictable, int join) {
    if (!join) return add_entry(message, copy, clock, type, restrictable, 0);
    // Only a join touches the slots, so only a join takes the mutex. Code that already holds it
    // calls add_entry directly, since the mutex is not recursive.
    std::lock_guard<std::mutex> lock(analysisMutex);
    return add_entry(message, copy, clock, type, restrictable, 1);
}

int time_analysis_open(const char* name, int copy, int clock, int restrictable) {
    return add_entry(name, copy, clock, ACE_TA_OPEN, restrictable, 0);
}

int time_analysis_close(int clock, int restrictable) {
    return add_entry(END_TEXT, 0, clock, ACE_TA_CLOSE, restrictable, 0);
}

void time_analysis_end_section(int flag) {
    if (flag) add_entry(END_TEXT, 0, ACE_TA_WALL, ACE_TA_CLOSE, 1, 0);
}

int time_analysis_log(const char* message, int copy, int clock, int type) {
    return add_entry(message, copy, clock, type, 0, 0);
}

int time_analysis_printf(int clock, int type, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int rc = vadd(clock, type, 1, format, args);
    va_end(args);
    return rc;
}

int time_analysis_note(int clock, int type, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int rc = vadd(clock, type, 0, format, args);
    va_end(args);
    return rc;
}

int use_time_analysis(int clock) {
    return valid_clock(clock) ? clocks[clock].on.load(std::memory_order_relaxed) : 0;
}

int time_analysis_switch(int on, int clock) {
    // STOP is filtered by the old flag and START by the new one. Switching from off to on records
    // only START, from on to off only STOP, and from on to on both.
    add_entry("STOP", 0, clock, ACE_TA_MESSAGE, 0, 0);
    if (valid_clock(clock)) clocks[clock].on.store(on ? 1 : 0, std::memory_order_relaxed);
    add_entry("START", 0, clock, ACE_TA_VALUE, 0, 0);
    return 0;
}

int time_analysis_set_restricted(int flag) {
    restricted.store(flag, std::memory_order_relaxed);
    return flag;
}

int time_analysis_reset(int clock) {
    if (!valid_clock(clock)) return 0;
    std::lock_guard<std::mutex> lock(analysisMutex);
    // Releases only the main chain's reference; entries that a registered thread's chain still
    // reaches stay alive.
    time_analysis_free(clocks[clock].current.exchange(nullptr, std::memory_order_acq_rel));
    return 0;
}

AceTimeNode* get_time_analysis(int clock) {
    if (!valid_clock(clock)) return nullptr;
    int path = ACE_TRACE("TIME_ANALYSIS_PATH_IDX");
    if (path < 0 || path >= ACE_TA_MAX_THREADS) path = 0;
    std::lock_guard<std::mutex> lock(analysisMutex);
    // Detaching the chain first means that entries added from now on begin a new history.
    AceTimeNode* head = clocks[clock].current.exchange(nullptr, std::memory_order_acq_rel);
    AceTimeNode* list = nullptr;
    try {
        // Walks from newest to oldest and puts each copy in front of the list, so the oldest ends
        // up first. With path 1, a join entry with two children continues at children[1], while an
        // ordinary entry has one child and falls back to child 0. Nodes are copied, not relinked,
        // because thread chains may share them.
        for (AceTimeNode* node = head; node;
             node = node->childCount > path ? node->children[path] : node->child(0)) {
            AceTimeNode* copy = make_node(node->message, node->ownsMessage, node->type, node->value);
            copy->memoryA = node->memoryA;
            copy->memoryB = node->memoryB;
            // Microseconds: the wall clock counts nanoseconds, the CPU clock 100 ns.
            copy->value =
                clock == ACE_TA_WALL ? node->value / (ace_clock_frequency() / 1000000) : node->value / 10;
            copy->inlineChild = list;
            copy->childCount = list ? 1 : 0;
            list = copy;
        }
    } catch (...) {
        // On failure both the partial copy and the detached history are released, so the history
        // is lost.
        time_analysis_free(list);
        time_analysis_free(head);
        throw;
    }
    time_analysis_free(head);
    return list;
}

void time_analysis_set_threaded(int begin) {
    std::lock_guard<std::mutex> lock(analysisMutex);
    if (begin) {
        // Depth is raised before "Thread Start" is added, because add_entry picks the thread's own
        // chain by it.
        if (threadDepth++ > 0) return;
        if (registeredThreads.fetch_add(1, std::memory_order_acq_rel) == 0) {
            release_slots(clocks[0]);
            release_slots(clocks[1]);
            tooManyWarned = false;
        }
        for (int c = 0; c < 2; c++) {
            AceTimeNode* start = clocks[c].current.load(std::memory_order_acquire);
            // The mutex keeps a reset or fetch from releasing this entry between the load and the
            // increment.
            if (start) start->refs.fetch_add(1, std::memory_order_relaxed);
            threadCurrent[c] = start;
        }
        for (int c = 0; c < 2; c++)
            if (threadCurrent[c]) add_entry("Thread Start", 0, c, ACE_TA_MESSAGE, 1, 0);
        return;
    }
    if (threadDepth <= 0) return;  // not registered: nothing to end
    if (threadDepth > 1) {
        threadDepth--;
        return;
    }
    for (int c = 0; c < 2; c++) {
        if (!threadCurrent[c]) continue;
        try {
            add_entry("Thread End", 0, c, ACE_TA_MESSAGE, 1, 0);
        } catch (const std::bad_alloc&) {
            // The chain is stored without its end mark.
        }
    }
    // Cleared only after "Thread End" is added, since add_entry would otherwise no longer use this
    // thread's chain.
    threadDepth = 0;
    bool last = registeredThreads.fetch_sub(1, std::memory_order_acq_rel) == 1;
    // A slot counts as free only if it is empty for both clocks, so one thread's two chains share
    // an index. With 0 and 1 in use, the thread gets 2.
    int index = 0;
    while (index < ACE_TA_MAX_THREADS && (clocks[0].slots[index] || clocks[1].slots[index])) index++;
    if (index < ACE_TA_MAX_THREADS) {
        clocks[0].slots[index] = threadCurrent[0];
        clocks[1].slots[index] = threadCurrent[1];
    } else {
        // Throwing here would end the process (thread ends run in no-throw
        // code), so the chain is dropped instead.
        if (!tooManyWarned) {
            tooManyWarned = true;
            AceReporter::warning(AceReporter::follow_default(), "%s",
                                 "Cannot switch time analysis mode: Too many threads.");
        }
        time_analysis_free(threadCurrent[0]);
        time_analysis_free(threadCurrent[1]);
    }
    threadCurrent[0] = threadCurrent[1] = nullptr;
    if (!last) return;
    for (int c = 0; c < 2; c++) {
        bool waiting = false;
        for (AceTimeNode* slot : clocks[c].slots)
            if (slot) waiting = true;
        if (!waiting) continue;
        try {
            add_entry("Join Threads", 0, c, ACE_TA_MESSAGE, 1, 1);
        } catch (const std::bad_alloc&) {
        }
        release_slots(clocks[c]);  // what the join did not take (restricted mode, analysis off)
    }
}

int time_analysis_is_threaded() {
    return threadDepth > 0;
}

int ace_process_memory(int64_t* virtualSize, int64_t* resident, int64_t* shared) {
    long long pages[3] = {0, 0, 0};
    FILE* file = fopen("/proc/self/statm", "r");
    if (file) {
        // The first three figures are total, resident and shared size in pages. A partial read
        // zeroes them all, so no mixed result is returned; 100 pages of 4096 bytes give 409600.
        if (fscanf(file, "%lld %lld %lld", &pages[0], &pages[1], &pages[2]) != 3)
            pages[0] = pages[1] = pages[2] = 0;
        fclose(file);
    }
    long pageSize = sysconf(_SC_PAGESIZE);
    if (pageSize <= 0) pageSize = 0;
    if (virtualSize) *virtualSize = pages[0] * pageSize;
    if (resident) *resident = pages[1] * pageSize;
    if (shared) *shared = pages[2] * pageSize;
    return 0;
}

AceTimeSection::AceTimeSection(At at) {
    // The name is made only for an entry that is kept or echoed: these
    // sections open on every recall, where the formatting cost more than
    // the rest of an entry that is dropped.
    if (!use_time_analysis(ACE_TA_WALL) && !ACE_TRACE("PRINT_TIME_ANALYSIS")) return;
    char name[96];
    std::snprintf(name, sizeof(name), "%s:%d", at.function, at.line);
    time_analysis_open(name, 1, ACE_TA_WALL, 1);
}
