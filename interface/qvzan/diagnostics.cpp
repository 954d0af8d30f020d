// The module functions for trace switches, the allocator's checks and size
// classes of the calling thread, the debug-build test and the timer listing.
#include "ace/core/mem.h"
#include "ace/core/timer.h"
#include "ace/core/tracer.h"
#include "qvzan/zan_rows.h"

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
constexpr ZanArg SWITCH = {ZK_REQ_INT, "value", "1 to enable, 0 to disable"};
// A function whose result is the int of expr; its parameters last.
#define QV_INT(name, doc, expr, ...) \
    { name, "int", doc, {__VA_ARGS__}, ZAN_DO(return a.int_result(expr)) }

// clang-format off
const ZanRow rows[] = {
    QV_INT("ace_trace", "Sets a trace flag to the given value.", AceTracer::set(in[0].s, int(in[1].i)),
           {ZK_STR, "trace", "Name of the trace flag"}, {ZK_INT, "value", "Value to set (default 1)",
            nullptr, 1}),
    QV_INT("make_trace_threadsafe", "Makes the trace system thread-safe.", make_trace_threadsafe()),
    QV_INT("get_trace_flag", "Gets the value of a trace flag.", get_trace_flag(in[0].s),
           {ZK_STR, "name", "Name of the trace flag"}),
    QV_INT("ace_set_array_mem_check", "Set/unset array memory check.", set_array_mem_check(int(in[0].i)),
     SWITCH),
    QV_INT("ace_is_array_mem_check", "Gets the array memory check flag.", get_array_mem_check()),
    QV_INT("ace_set_type_mem_check", "Set/unset type memory check.", set_type_mem_check(int(in[0].i)),
     SWITCH),
    QV_INT("ace_is_type_mem_check", "Gets the type memory check flag.", get_type_mem_check()),
    {"ace_alloc_warning", "int", "Set the limit for allocation warning. Call with zero to disable.",
     {{ZK_INT, "limit", "Allocation warning limit", nullptr, 2048}},
     ZAN_DO(return a.long_result(ace_alloc_warning(int(in[0].i))))},
    QV_INT("ace_alloc_init", "Initialize allocation buckets. Call with zero to disable.",
           ace_alloc_init(int(in[0].i)), {ZK_INT, "max_size", "Maximum bucket size", nullptr, 2048}),
    QV_INT("ace_alloc_debug", "Add special alloc buckets for debug structures.",
     ace_alloc_debug(int(in[0].i)),
           {ZK_INT, "max_debug", "Maximum debug bucket size", nullptr, 256}),
    QV_INT("ace_alloc_clean", "Throw away unused memory chunks.", ace_alloc_clean()),
    QV_INT("qv_is_debug", "Returns 1 if Quorvane is compiled in debug mode, 0 otherwise.", IS_DEBUG),
    {"ace_traces", "list[tuple[str, int]]", "Returns a list of (name, value) tuples for all trace flags.", {},
     traces},
    {"ace_timers", "list[tuple[str, int, int, float, int, str]]",
     "Returns a list of (running, iterations, order, seconds, level, name) tuples\nfor all active timers.",
      {},
     timers},
};
// clang-format on
const int registered = zan_register_module_rows(zan_module_qvzan(), "qvzan", rows);

}  // namespace
