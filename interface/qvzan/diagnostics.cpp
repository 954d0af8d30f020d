// The module functions for trace switches, the allocator's checks and size
// classes of the calling thread, the debug-build test and the timer listing.
#include "ace/core/mem.h"
#include "ace/core/timer.h"
#include "ace/core/tracer.h"
#include "qvzan/zan.h"

namespace {

auto no_params = [](ZanArgs&) {};

PyObject* ace_trace(PyObject*, PyObject* args, PyObject* kwargs) {
    const char* trace = nullptr;
    int value = 1;
    return zan_call(
        "qvzan.ace_trace", "Sets a trace flag to the given value.", args, kwargs,
        [&](ZanArgs& a) {
            trace = a.get_str("trace", "Name of the trace flag");
            value = a.get_int("value", "Value to set (default 1)", 1);
        },
        [&](ZanArgs& a) { return a.int_result(AceTracer::set(trace, value)); });
}

PyObject* make_trace_threadsafe_(PyObject*, PyObject* args, PyObject* kwargs) {
    return zan_call("qvzan.make_trace_threadsafe", "Makes the trace system thread-safe.", args, kwargs,
                    no_params, [](ZanArgs& a) { return a.int_result(make_trace_threadsafe()); });
}

PyObject* get_trace_flag_(PyObject*, PyObject* args, PyObject* kwargs) {
    const char* name = nullptr;
    return zan_call(
        "qvzan.get_trace_flag", "Gets the value of a trace flag.", args, kwargs,
        [&](ZanArgs& a) { name = a.get_str("name", "Name of the trace flag"); },
        [&](ZanArgs& a) { return a.int_result(get_trace_flag(name)); });
}

PyObject* ace_set_array_mem_check(PyObject*, PyObject* args, PyObject* kwargs) {
    int value = 0;
    return zan_call(
        "qvzan.ace_set_array_mem_check", "Set/unset array memory check.", args, kwargs,
        [&](ZanArgs& a) { value = a.get_req_int("value", "1 to enable, 0 to disable"); },
        [&](ZanArgs& a) { return a.int_result(set_array_mem_check(value)); });
}

PyObject* ace_is_array_mem_check(PyObject*, PyObject* args, PyObject* kwargs) {
    return zan_call("qvzan.ace_is_array_mem_check", "Gets the array memory check flag.", args, kwargs,
                    no_params, [](ZanArgs& a) { return a.int_result(get_array_mem_check()); });
}

PyObject* ace_set_type_mem_check(PyObject*, PyObject* args, PyObject* kwargs) {
    int value = 0;
    return zan_call(
        "qvzan.ace_set_type_mem_check", "Set/unset type memory check.", args, kwargs,
        [&](ZanArgs& a) { value = a.get_req_int("value", "1 to enable, 0 to disable"); },
        [&](ZanArgs& a) { return a.int_result(set_type_mem_check(value)); });
}

PyObject* ace_is_type_mem_check(PyObject*, PyObject* args, PyObject* kwargs) {
    return zan_call("qvzan.ace_is_type_mem_check", "Gets the type memory check flag.", args, kwargs,
                    no_params, [](ZanArgs& a) { return a.int_result(get_type_mem_check()); });
}

PyObject* ace_alloc_warning_(PyObject*, PyObject* args, PyObject* kwargs) {
    int limit = 2048;
    return zan_call(
        "qvzan.ace_alloc_warning", "Set the limit for allocation warning. Call with zero to disable.", args,
        kwargs, [&](ZanArgs& a) { limit = a.get_int("limit", "Allocation warning limit", 2048); },
        [&](ZanArgs& a) { return a.long_result(ace_alloc_warning(limit)); });
}

PyObject* ace_alloc_init_(PyObject*, PyObject* args, PyObject* kwargs) {
    int max_size = 2048;
    return zan_call(
        "qvzan.ace_alloc_init", "Initialize allocation buckets. Call with zero to disable.", args, kwargs,
        [&](ZanArgs& a) { max_size = a.get_int("max_size", "Maximum bucket size", 2048); },
        [&](ZanArgs& a) { return a.int_result(ace_alloc_init(max_size)); });
}

PyObject* ace_alloc_debug_(PyObject*, PyObject* args, PyObject* kwargs) {
    int max_debug = 256;
    return zan_call(
        "qvzan.ace_alloc_debug", "Add special alloc buckets for debug structures.", args, kwargs,
        [&](ZanArgs& a) { max_debug = a.get_int("max_debug", "Maximum debug bucket size", 256); },
        [&](ZanArgs& a) { return a.int_result(ace_alloc_debug(max_debug)); });
}

PyObject* ace_alloc_clean_(PyObject*, PyObject* args, PyObject* kwargs) {
    return zan_call("qvzan.ace_alloc_clean", "Throw away unused memory chunks.", args, kwargs, no_params,
                    [](ZanArgs& a) { return a.int_result(ace_alloc_clean()); });
}

PyObject* qv_is_debug(PyObject*, PyObject* args, PyObject* kwargs) {
    return zan_call("qvzan.qv_is_debug", "Returns 1 if Quorvane is compiled in debug mode, 0 otherwise.",
                    args, kwargs, no_params, [](ZanArgs& a) {
#ifdef NDEBUG
                        return a.int_result(0);
#else
                        return a.int_result(1);
#endif
                    });
}

// Appends a new tuple to list; -1 (and the visit stops) when Python fails.
int zan_append(PyObject* list, PyObject* item) {
    int rc = item && PyList_Append(list, item) == 0 ? 0 : -1;
    Py_XDECREF(item);
    return rc;
}

PyObject* ace_traces(PyObject*, PyObject* args, PyObject* kwargs) {
    return zan_call("qvzan.ace_traces", "Returns a list of (name, value) tuples for all trace flags.", args,
                    kwargs, no_params, [](ZanArgs& a) {
                        PyObject* list = PyList_New(0);
                        if (!list) {
                            PyErr_Clear();
                            return zan_raise_runtime_error("Function returned no object");
                        }
                        AceTracer::for_all_flags([&](const char* name, int value) {
                            return PyErr_Occurred() ? -1
                                                    : zan_append(list, Py_BuildValue("(si)", name, value));
                        });
                        return list;
                    });
}

PyObject* ace_timers(PyObject*, PyObject* args, PyObject* kwargs) {
    return zan_call(
        "qvzan.ace_timers",
        "Returns a list of (running, iterations, order, seconds, level, name) tuples\nfor all active "
        "timers.",
        args, kwargs, no_params, [](ZanArgs& a) {
            PyObject* list = PyList_New(0);
            if (!list) {
                PyErr_Clear();
                return zan_raise_runtime_error("Function returned no object");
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
        });
}

// Registered in this order; the module's table lists them last first.
ZanMethodNode nodes[] = {
    {nullptr, "ace_trace", ace_trace, 3, nullptr, "int"},
    {nullptr, "make_trace_threadsafe", make_trace_threadsafe_, 3, nullptr, "int"},
    {nullptr, "get_trace_flag", get_trace_flag_, 3, nullptr, "int"},
    {nullptr, "ace_set_array_mem_check", ace_set_array_mem_check, 3, nullptr, "int"},
    {nullptr, "ace_is_array_mem_check", ace_is_array_mem_check, 3, nullptr, "int"},
    {nullptr, "ace_set_type_mem_check", ace_set_type_mem_check, 3, nullptr, "int"},
    {nullptr, "ace_is_type_mem_check", ace_is_type_mem_check, 3, nullptr, "int"},
    {nullptr, "ace_alloc_warning", ace_alloc_warning_, 3, nullptr, "int"},
    {nullptr, "ace_alloc_init", ace_alloc_init_, 3, nullptr, "int"},
    {nullptr, "ace_alloc_debug", ace_alloc_debug_, 3, nullptr, "int"},
    {nullptr, "ace_alloc_clean", ace_alloc_clean_, 3, nullptr, "int"},
    {nullptr, "qv_is_debug", qv_is_debug, 3, nullptr, "int"},
    {nullptr, "ace_traces", ace_traces, 3, nullptr, "list[tuple[str, int]]"},
    {nullptr, "ace_timers", ace_timers, 3, nullptr, "list[tuple[str, int, int, float, int, str]]"},
};
const int registered = zan_register_type(zan_module_qvzan(), nodes);

}  // namespace
