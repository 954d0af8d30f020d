// The module functions for trace switches, the allocator's checks and size
// classes of the calling thread, the debug-build test and the timer listing.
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

PyObject* traces(ZanArgs&, ZanIn&) {
    PyObject* list = new_list();
    if (!list) {
        return nullptr;
    }
    AceTracer::for_all_flags([&](const char* name, int value) {
        return PyErr_Occurred() ? -1 : zan_append(list, Py_BuildValue("(si)", name, value));
    });
    return list;
}

PyObject* timers(ZanArgs&, ZanIn&) {
    PyObject* list = new_list();
    if (!list) {
        return nullptr;
    }
    AceTimer::for_all_timers([&](const char* name, AceTimer* t) {
        if (PyErr_Occurred()) {
            return 0;
        }
        if (ACE_TRACE("ALL_TIMERS") == 0 && t->count == 0) {
            return 0;
        }
        // A failed append leaves its error set; the rest is skipped.
        zan_append(list, Py_BuildValue("(siidis)", t->state == 2 ? "+" : "-", t->count, t->sequence,
                                       AceTimer::get_sec(t), t->depth, name));
        return 0;
    });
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
