// Trace switches: the flag registry, the announcement registry and the parser
// of trace strings.
#include "ace/core/tracer.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <forward_list>
#include <map>
#include <mutex>
#include <string>

#include "ace/core/exception.h"
#include "ace/core/mem.h"
#include "ace/core/time_analysis.h"
#include "ace/core/visit_locked.h"

namespace {

// One place of use of a trace string.
struct Announce {
    const char* file;
    int line;
    AceTraceCell* cell;
};

// Trace strings naming the same flags in the same order share one key.
int compare_tracers(const AceTracer* a, const AceTracer* b) {
    if (a->count != b->count) return a->count < b->count ? -1 : 1;
    return std::memcmp(a->flags, b->flags, sizeof(int*) * size_t(a->count));
}

// Every flag by name, and every announced trace string with its places of use.
// Plain standard containers: the registry lives to the end of the process,
// past the unload of the allocator's heaps (which free their chunks
// wholesale), and its nodes keep their addresses (the tracers point to the
// flags' cells, the cells of the places are the places' own).
struct TracerLess {
    bool operator()(const AceTracer* a, const AceTracer* b) const { return compare_tracers(a, b) < 0; }
};
struct TracerCollection {
    std::map<std::string, int> flags;
    std::deque<AceTracer> tracers;  // the keys of announced
    std::map<const AceTracer*, std::forward_list<Announce>, TracerLess> announced;
    std::recursive_mutex mutex;
};

// Created on first use and kept to the end of the process: places of use in
// other files may still read or announce during static destruction.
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

// The sum of the flags' values as a 32-bit integer: a host may set any
// int, so the sum wraps around (in unsigned arithmetic) instead of
// overflowing.
int sum_of(const AceTracer& t) {
    uint32_t sum = 0;
    for (int i = 0; i < t.count; ++i) sum += uint32_t(load_flag(t.flags[i]));
    return int(sum);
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
        int* cell = &reg.flags.try_emplace(std::string(word, n), 0).first->second;
        tracer->flags[tracer->count++] = cell;
    }
    tracer->sum = sum_of(*tracer);
    return tracer->count;
}

int AceTracer::announce(const char* text, AceTraceCell* cell, const char* file, int line) {
    TracerCollection& reg = registry();
    std::lock_guard<std::recursive_mutex> lock(reg.mutex);
    cell->store(-1, std::memory_order_relaxed);
    AceTracer parsed;
    parse(&parsed, text);
    auto it = reg.announced.find(&parsed);
    if (it == reg.announced.end()) {
        reg.tracers.push_back(parsed);
        try {
            it = reg.announced.try_emplace(&reg.tracers.back()).first;
        } catch (...) {
            reg.tracers.pop_back();
            throw;
        }
    }
    AceTracer* tracer = const_cast<AceTracer*>(it->first);
    it->second.push_front(Announce{file, line, cell});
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
        for (auto& [key, places] : reg.announced) {
            auto* tracer = const_cast<AceTracer*>(key);
            tracer->sum = sum_of(*tracer);
            for (const Announce& a : places) a.cell->store(tracer->sum, std::memory_order_relaxed);
        }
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
    return ace_visit_locked(__FILE__, __LINE__, reg.mutex, reg.flags, [&](auto& flag) {
        return function(flag.first.c_str(), load_flag(&flag.second));
    });
}

int get_trace_flag(const char* name) {
    if (!name) return 0;
    TracerCollection& reg = registry();
    std::lock_guard<std::recursive_mutex> lock(reg.mutex);
    auto node = reg.flags.find(name);
    return node != reg.flags.end() ? load_flag(&node->second) : 0;
}

int make_trace_threadsafe() {
    return 0;
}
