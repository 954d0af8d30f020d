// The module functions for trace switches, the allocator's checks and size
// classes of the calling thread, the debug-build test and the timer listing.
#include <string>
#include <utility>
#include <vector>

#include "ace/core/mem.h"
#include "ace/core/timer.h"
#include "ace/core/tracer.h"
#include "qvzan/zan_rows.h"

namespace diagnostics_py {
namespace {

// Appends a new tuple to list; -1 (and the visit stops) when Python fails.
int zan_append(PyObject* list, PyObject* item) {
    int rc = item && PyList_Append(list, item) == 0 ? 0 : -1;
    Py_XDECREF(item);
    return rc;
}

// A new empty list, or null with RuntimeError "Function returned no object".
PyObject* new_list() {
    PyObject* list = PyList_New(0);
    if (!list) {
        PyErr_Clear();
        zan_raise_runtime_error("Function returned no object");
    }
    return list;
}

// The switches and the timers are copied under the kernel's registry lock
// and made into Python objects after it: no Python code runs while that lock
// is held (an allocation may run a collection and its finalizers, which may
// let the interpreter lock go), so no thread holds one of the two locks
// while it waits for the other.
PyObject* traces(ZanArgs&, ZanIn&) {
    std::vector<std::pair<std::string, int>> flags;
    AceTracer::for_all_flags([&](const char* name, int value) {
        flags.emplace_back(name, value);
        return 0;
    });
    PyObject* list = new_list();
    if (!list) {
        return nullptr;
    }
    for (const auto& [name, value] : flags) {
        if (zan_append(list, Py_BuildValue("(si)", name.c_str(), value)) < 0) {
            Py_DECREF(list);
            return nullptr;
        }
    }
    return list;
}

PyObject* timers(ZanArgs&, ZanIn&) {
    struct Row {
        const char* state;
        int count;
        int sequence;
        double seconds;
        int depth;
        std::string name;
    };
    std::vector<Row> rows;
    const bool all = ACE_TRACE("ALL_TIMERS") != 0;
    AceTimer::for_all_timers([&](const char* name, AceTimer* t) {
        if (all || t->count != 0) {
            rows.push_back({t->state == 2 ? "+" : "-", int(t->count), int(t->sequence), AceTimer::get_sec(t),
                            int(t->depth), name});
        }
        return 0;
    });
    PyObject* list = new_list();
    if (!list) {
        return nullptr;
    }
    for (const Row& r : rows) {
        if (zan_append(list, Py_BuildValue("(siidis)", r.state, r.count, r.sequence, r.seconds, r.depth,
                                           r.name.c_str())) < 0) {
            Py_DECREF(list);
            return nullptr;
        }
    }
    return list;
}

#ifdef NDEBUG
constexpr int IS_DEBUG = 0;
#else
constexpr int IS_DEBUG = 1;
#endif

#include "diagnostics_rows.inc"

}  // namespace
}  // namespace diagnostics_py
