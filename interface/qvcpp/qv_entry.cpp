// The qv_ entry functions of the C++ interface.
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "ace/core/mem.h"
#include "ace/core/platform.h"
#include "ace/core/thread.h"
#include "ace/core/timer.h"
#include "ace/core/tracer.h"
#include "qvcpp/quorvane.h"

namespace {

// The resources path: kept for the hosts, read by nothing in the kernel.
std::mutex resources_mutex;
char* resources_path = nullptr;

}  // namespace

int qv_init() {
    AceTimer::calibrate(10000);
    return ace_alloc_init(2000);
}

int qv_make_threadsafe() {
    return ace_make_threadsafe();
}

int qv_terminate_thread() {
    return ace_end_threadsafe();
}

int qv_trace_on(const char* text, int value) {
    if (text) AceTracer::set(text, value);
    return 0;
}

int qv_set_resources_path(const char* path) {
    char* copy = path ? strdup(path) : nullptr;
    std::lock_guard<std::mutex> lock(resources_mutex);
    std::free(resources_path);
    resources_path = copy;
    return 0;
}

const char* qv_get_resources_path() {
    std::lock_guard<std::mutex> lock(resources_mutex);
    return resources_path;
}

int qv_signal_handler() {
    return vesk_signal_handler();
}
