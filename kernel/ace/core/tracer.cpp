// Trace switches: the flag registry, the announcement registry and the parser
// of trace strings.
#include "ace/core/tracer.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "ace/core/avl.h"
#include "ace/core/mem.h"
#include "ace/core/time_analysis.h"

namespace {

// One place of use of a trace string.
struct Announce {
    Announce* next;
    const char* file;
    int line;
    AceTraceCell* cell;
};

int compare_names(const char* a, const char* b) {
    return std::strcmp(a, b);
}

// Trace strings naming the same flags in the same order share one key.
int compare_tracers(AceTracer* a, AceTracer* b) {
    if (a->count != b->count) return a->count < b->count ? -1 : 1;
    return std::memcmp(a->flags, b->flags, sizeof(int*) * size_t(a->count));
}

// Every flag by name, and every announced trace string with its places of use.
struct TracerCollection {
    AVLTree<const char*, int> flags{compare_names, 0};
    AVLTree<AceTracer*, Announce*> announced{compare_tracers, nullptr};
    std::recursive_mutex mutex;
};

// Created on first use and kept to the end of the process: places of use in
// other files may still read or announce during static destruction, and the
// nodes live in allocator chunks whose own teardown order is not ours to fix.
TracerCollection& registry() {
    static TracerCollection* collection = new TracerCollection();
    return *collection;
}

const char kRefused[] = "'\"?,[]{}()*&^%$#@!~`";

bool is_separator(char c) {
    return c == ' ' || c == ';' || c == '|';
}

int load_flag(int* cell) {
    return std::atomic_ref<int>(*cell).load(std::memory_order_relaxed);
}

int sum_of(const AceTracer& t) {
    int sum = 0;
    for (int i = 0; i < t.count; ++i) sum += load_flag(t.flags[i]);
    return sum;
}

}  // namespace

int AceTracer::parse(AceTracer* tracer, const char* text) {
    tracer->count = 0;
    tracer->sum = 0;
    std::memset(tracer->flags, 0, sizeof tracer->flags);
    if (!text) return 0;
    for (const char* p = text; *p; ++p) {
        if (std::strchr(kRefused, *p)) {
            std::printf("'%c' was in trace string '%s'\n", *p, text);
            std::fflush(stdout);
            return 0;
        }
    }
    // A name longer than the parser's word buffer refuses the whole string.
    for (const char* p = text; *p;) {
        while (*p && is_separator(*p)) ++p;
        const char* start = p;
        while (*p && !is_separator(*p)) ++p;
        if (p - start > ACE_TRACER_MAX_NAME) {
            std::printf("name longer than %d characters in trace string '%s'\n", ACE_TRACER_MAX_NAME, text);
            std::fflush(stdout);
            return 0;
        }
    }
    TracerCollection& reg = registry();
    std::lock_guard<std::recursive_mutex> lock(reg.mutex);
    char word[ACE_TRACER_MAX_NAME + 1];
    for (const char* p = text; *p;) {
        while (*p && is_separator(*p)) ++p;
        if (!*p) break;
        const char* start = p;
        while (*p && !is_separator(*p)) ++p;
        if (tracer->count == ACE_TRACER_MAX_FLAGS) {
            std::printf("ignoring remainder: %s\n", p);
            std::fflush(stdout);
            continue;
        }
        size_t n = size_t(p - start);
        std::memcpy(word, start, n);
        word[n] = 0;
        int* cell = reg.flags.insert_copy_key(word);
        tracer->flags[tracer->count++] = cell;
    }
    tracer->sum = sum_of(*tracer);
    return tracer->count;
}

int AceTracer::announce(const char* text, AceTraceCell* cell, const char* file, int line) {
    TracerCollection& reg = registry();
    std::lock_guard<std::recursive_mutex> lock(reg.mutex);
    cell->store(-1, std::memory_order_relaxed);
    auto* tracer = new AceTracer;
    parse(tracer, text);
    auto* node = reg.announced.insert_or_find(tracer);
    if (node->key != tracer) {
        delete tracer;
        tracer = node->key;
    }
    node->value = new Announce{node->value, file, line, cell};
    tracer->sum = sum_of(*tracer);
    cell->store(tracer->sum, std::memory_order_relaxed);
    return tracer->sum;
}

int AceTracer::set(const char* text, int value) {
    {
        TracerCollection& reg = registry();
        std::lock_guard<std::recursive_mutex> lock(reg.mutex);
        AceTracer parsed;
        parse(&parsed, text);
        for (int i = 0; i < parsed.count; ++i)
            std::atomic_ref<int>(*parsed.flags[i]).store(value, std::memory_order_relaxed);
        reg.announced.for_each([](AceTracer* key, Announce*& list) {
            key->sum = sum_of(*key);
            for (Announce* a = list; a; a = a->next) a->cell->store(key->sum, std::memory_order_relaxed);
            return 0;
        });
    }
    // The change goes into the wall-clock analysis, outside the tracer lock.
    if (use_time_analysis(ACE_TA_WALL)) {
        char message[ACE_TRACER_MAX_FLAGS * (ACE_TRACER_MAX_NAME + 2) + 64];
        std::snprintf(message, sizeof message, "Trace '%s' set to %d", text ? text : "", value);
        time_analysis_add(message, 1, ACE_TA_WALL, ACE_TA_MESSAGE, 1, 0);
    }
    return 0;
}

int AceTracer::for_all_flags(const std::function<int(const char*, int)>& function) {
    TracerCollection& reg = registry();
    std::lock_guard<std::recursive_mutex> lock(reg.mutex);
    return reg.flags.for_each(
        [&](const char* name, int& value) { return function(name, load_flag(&value)); });
}

int get_trace_flag(const char* name) {
    if (!name) return 0;
    TracerCollection& reg = registry();
    std::lock_guard<std::recursive_mutex> lock(reg.mutex);
    auto* node = reg.flags.find_string(name);
    return node ? load_flag(&node->value) : 0;
}

int make_trace_threadsafe() {
    return 0;
}
