// The top module's types AceTimer, AceReporter and TimeAnalysis, and
// ZanReporter: a kernel reporter that hands every message to the print_msg
// method of a Python object.
#include <mutex>

#include "ace/core/reporter.h"
#include "ace/core/reporter_host.h"
#include "ace/core/time_analysis.h"
#include "ace/core/timer.h"
#include "qvzan/zan.h"

namespace {

auto no_params = [](ZanArgs&) {};

// AceTimer --------------------------------------------------------------------

ZanTypeInfo& timer_info() {
    return zan_type_info("AceTimer");
}

AceTimer* timer_self(ZanArgs& a, PyObject* self) {
    return static_cast<AceTimer*>(a.get_self(self, &timer_info(), "AceTimer"));
}

PyObject* timer_clear(PyObject*, PyObject* args, PyObject* kwargs) {
    return zan_call("AceTimer.clear", "Resets all timer call counts to zero.", args, kwargs, no_params,
                    [](ZanArgs& a) { return a.int_result(AceTimer::clear() < 0 ? -1 : 0); });
}

PyObject* timer_calibrate(PyObject*, PyObject* args, PyObject* kwargs) {
    int iterations = 0;
    return zan_call(
        "AceTimer.calibrate", "Calibrates the timer resolution.", args, kwargs,
        [&](ZanArgs& a) { iterations = a.get_req_int("iterations", "Number of calibration iterations"); },
        // Fewer than one round keeps the overheads measured before.
        [&](ZanArgs& a) { return a.int_result(AceTimer::calibrate(iterations)); });
}

PyObject* timer_measure_speed(PyObject*, PyObject* args, PyObject* kwargs) {
    return zan_call("AceTimer.measure_speed", "Measures the speed of the timer subsystem.", args, kwargs,
                    no_params, [](ZanArgs& a) { return a.int_result(AceTimer::measure_speed()); });
}

PyObject* timer_time(PyObject*, PyObject* args, PyObject* kwargs) {
    const char* name = nullptr;
    return zan_call(
        "AceTimer.time", "Returns the accumulated time for a named timer.", args, kwargs,
        [&](ZanArgs& a) { name = a.get_str("name", "Name of the timer"); },
        // A name the registry refuses (over 480 characters) reads 0.0.
        [&](ZanArgs& a) { return a.double_result(AceTimer::time(name)); });
}

PyObject* timer_get(PyObject*, PyObject* args, PyObject* kwargs) {
    const char* name = nullptr;
    return zan_call(
        "AceTimer.get", "Gets or creates a managed timer by name.", args, kwargs,
        [&](ZanArgs& a) { name = a.get_str("name", "Name of the timer"); },
        [&](ZanArgs& a) {
            // Timers belong to the registry for the life of the process.
            a.borrowed = true;
            return a.object_result(&timer_info(), "AceTimer", AceTimer::get(name, 0), nullptr, nullptr);
        });
}

template <int (*Op)(AceTimer*)>
PyObject* timer_op(const char* name, const char* doc, PyObject* self, PyObject* args, PyObject* kwargs) {
    AceTimer* t = nullptr;
    return zan_call(
        name, doc, args, kwargs, [&](ZanArgs& a) { t = timer_self(a, self); },
        [&](ZanArgs& a) { return a.int_result(Op(t)); });
}

PyObject* timer_start(PyObject* self, PyObject* args, PyObject* kwargs) {
    return timer_op<AceTimer::start>("AceTimer.start", "Starts the timer.", self, args, kwargs);
}

PyObject* timer_stop(PyObject* self, PyObject* args, PyObject* kwargs) {
    return timer_op<AceTimer::stop>("AceTimer.stop", "Stops the timer.", self, args, kwargs);
}

PyObject* timer_reset(PyObject* self, PyObject* args, PyObject* kwargs) {
    return timer_op<AceTimer::reset>("AceTimer.reset", "Resets the timer to zero.", self, args, kwargs);
}

PyObject* timer_get_sec(PyObject* self, PyObject* args, PyObject* kwargs) {
    AceTimer* t = nullptr;
    return zan_call(
        "AceTimer.get_sec", "Returns the accumulated time in seconds.", args, kwargs,
        [&](ZanArgs& a) { t = timer_self(a, self); },
        [&](ZanArgs& a) { return a.double_result(AceTimer::get_sec(t)); });
}

PyObject* timer_report(PyObject* self, PyObject* args, PyObject* kwargs) {
    AceTimer* t = nullptr;
    const char* label = "timer";
    return zan_call(
        "AceTimer.report", "Returns a string with a formatted timer report.", args, kwargs,
        [&](ZanArgs& a) {
            t = timer_self(a, self);
            label = a.get_opt_str("name", "Label for the report", "timer");
        },
        [&](ZanArgs& a) {
            char line[128];
            AceTimer::report(t, label ? label : "timer", line, sizeof line);
            return a.str_result(line);
        });
}

// ZanReporter -------------------------------------------------------------------

class ZanReporter : public AceReporter {
  public:
    explicit ZanReporter(int add_time_stamps) : AceReporter(add_time_stamps) {}
    ~ZanReporter() override {
        // The kernel must never write to a destroyed reporter.
        if (AceReporter::use_default() == this) {
            AceReporter::clear_default();
        }
        Py_XDECREF(callable);
        Py_XDECREF(object);
    }
    using AceReporter::write;
    int write(const char* text) override;
    // One message, in place of the kernel's delivery under the reporter's lock.
    int deliver(const char* text, const char* kind);

    PyObject* object = nullptr;    // the object given to the factory (strong)
    PyObject* callable = nullptr;  // its print_msg (strong), or null
    PyObject* wrapper = nullptr;   // the AceReporter object that owns this reporter (not counted)

  private:
    // Keeps the messages one at a time. Lock order: this lock first, the
    // interpreter lock second, on every thread; a thread that holds the
    // interpreter lock lets it go while it waits here, so that a thread
    // inside print_msg can take it back and finish.
    std::recursive_mutex lock_;
};

int ZanReporter::deliver(const char* text, const char* kind) {
    if (!lock_.try_lock()) {
        if (zan_holds_lock()) {
            PyThreadState* saved = PyEval_SaveThread();
            lock_.lock();
            PyEval_RestoreThread(saved);
        } else {
            lock_.lock();
        }
    }
    int written = kind && *kind ? write(text, kind) : write(text);
    lock_.unlock();
    return written;
}

int zan_deliver(AceReporter* reporter, const char* text, const char* kind, int* written) {
    ZanReporter* z = dynamic_cast<ZanReporter*>(reporter);
    if (!z) {
        return 0;
    }
    *written = z->deliver(text, kind);
    return 1;
}

int ZanReporter::write(const char* text) {
    if (!callable || !Py_IsInitialized()) {
        return 0;
    }
    // Kernel threads report on their own thread: the callback takes the
    // interpreter lock (nested on the thread of a Python call, which holds it
    // already) and hands an exception to the call it serves.
    ZanCallback callback(nullptr, callable);
    if (callback.may_call()) {
        PyObject* str = zan_text(text);
        PyObject* result = str ? PyObject_CallFunctionObjArgs(callable, str, nullptr) : nullptr;
        Py_XDECREF(str);
        Py_XDECREF(result);
    }
    return 0;
}

void destroy_reporter(void* kernel) {
    delete static_cast<AceReporter*>(kernel);
}

// AceReporter -------------------------------------------------------------------

ZanTypeInfo& reporter_info() {
    return zan_type_info("AceReporter");
}

PyObject* reporter_print(PyObject* self, PyObject* args, PyObject* kwargs) {
    AceReporter* r = nullptr;
    const char* msg = nullptr;
    return zan_call(
        "AceReporter.print", "Print a message.", args, kwargs,
        [&](ZanArgs& a) {
            r = static_cast<AceReporter*>(a.get_self(self, &reporter_info(), "AceReporter"));
            msg = a.get_str("msg", "The message");
        },
        [&](ZanArgs& a) { return a.int_result(AceReporter::print(r, msg)); });
}

PyObject* reporter_set_as_default(PyObject* self, PyObject* args, PyObject* kwargs) {
    AceReporter* r = nullptr;
    return zan_call(
        "AceReporter.set_as_default", "Set this reporter as default.", args, kwargs,
        [&](ZanArgs& a) { r = static_cast<AceReporter*>(a.get_self(self, &reporter_info(), "AceReporter")); },
        [&](ZanArgs& a) { return a.int_result(AceReporter::set_as_default(r)); });
}

PyObject* reporter_clear_default(PyObject*, PyObject* args, PyObject* kwargs) {
    return zan_call("AceReporter.clear_default", "Disable the default reporter.", args, kwargs, no_params,
                    [](ZanArgs& a) { return a.int_result(AceReporter::clear_default()); });
}

PyObject* reporter_use_default(PyObject*, PyObject* args, PyObject* kwargs) {
    return zan_call("AceReporter.use_default", "Returns the default reporter.", args, kwargs, no_params,
                    [](ZanArgs& a) -> PyObject* {
                        AceReporter* r = AceReporter::use_default();
                        // A Python reporter: its owning object, which keeps it alive.
                        if (ZanReporter* z = dynamic_cast<ZanReporter*>(r); z && z->wrapper) {
                            Py_INCREF(z->wrapper);
                            return z->wrapper;
                        }
                        // The kernel's own reporters live for the process.
                        a.borrowed = true;
                        return a.object_result(&reporter_info(), "AceReporter", r, nullptr, nullptr);
                    });
}

PyObject* reporter_is_progress(PyObject*, PyObject* args, PyObject* kwargs) {
    return zan_call("AceReporter.is_progress", "Returns whether progress reporting is enabled.", args, kwargs,
                    no_params, [](ZanArgs& a) { return a.int_result(AceReporter::is_progress()); });
}

PyObject* reporter_set_progress(PyObject*, PyObject* args, PyObject* kwargs) {
    int enable = 0;
    return zan_call(
        "AceReporter.set_progress", "Enables or disables progress reporting.", args, kwargs,
        [&](ZanArgs& a) { enable = a.get_req_int("enable", "1 to enable, 0 to disable"); },
        [&](ZanArgs& a) { return a.int_result(AceReporter::set_progress(enable)); });
}

PyObject* reporter_factory(PyObject*, PyObject* args, PyObject* kwargs) {
    PyObject* rep = nullptr;
    bool stamps = false;
    // Every argument is checked before the reporter is built and greets rep.
    return zan_call(
        "AceReporter.factory", "", args, kwargs,
        [&](ZanArgs& a) {
            rep = a.get_object("rep", "Python object", "ZanReporter to process messages");
            stamps = a.get_bool("add_time_stamps", "If set, add time stamps to messages");
        },
        [&](ZanArgs& a) -> PyObject* {
            ZanReporter* r = new ZanReporter(stamps ? 1 : 0);
            Py_INCREF(rep);
            r->object = rep;
            r->callable = PyObject_GetAttrString(rep, "print_msg");
            if (r->callable) {
                r->write("ZanReporter successfully initialized");
            }
            if (PyErr_Occurred()) {  // no print_msg, or the greeting raised
                delete r;
                return nullptr;
            }
            PyObject* o = a.object_result(&reporter_info(), "AceReporter", r, destroy_reporter, nullptr);
            if (o) {
                r->wrapper = o;
            }
            return o;
        });
}

// TimeAnalysis ------------------------------------------------------------------

int clock_of(bool inproc) {
    return inproc ? ACE_TA_CPU : ACE_TA_WALL;
}

PyObject* ta_set_restricted(PyObject*, PyObject* args, PyObject* kwargs) {
    int restricted = 0;
    return zan_call(
        "TimeAnalysis.set_restricted", "Switches time analysis restrictions on/off.", args, kwargs,
        [&](ZanArgs& a) { restricted = a.get_req_int("restricted", "0 off, 1 on"); },
        [&](ZanArgs& a) { return a.int_result(time_analysis_set_restricted(restricted)); });
}

PyObject* ta_switch_analysis(PyObject*, PyObject* args, PyObject* kwargs) {
    int state = 0;
    bool inproc = false;
    return zan_call(
        "TimeAnalysis.switch_analysis", "Switches the time analysis on/off.", args, kwargs,
        [&](ZanArgs& a) {
            inproc = a.get_kw_flag("inproc", "");
            state = a.get_req_int("state", "0 off, 1 on");
        },
        [&](ZanArgs& a) { return a.int_result(time_analysis_switch(state, clock_of(inproc))); });
}

template <int (*Op)(int)>
PyObject* ta_clock_op(const char* name, const char* doc, PyObject* args, PyObject* kwargs) {
    bool inproc = false;
    return zan_call(
        name, doc, args, kwargs, [&](ZanArgs& a) { inproc = a.get_kw_flag("inproc", ""); },
        [&](ZanArgs& a) { return a.int_result(Op(clock_of(inproc))); });
}

int ta_close(int clock) {
    return time_analysis_close(clock, 1);
}

PyObject* ta_use(PyObject*, PyObject* args, PyObject* kwargs) {
    return ta_clock_op<use_time_analysis>("TimeAnalysis.use", "Returns whether time analysis is active.",
                                          args, kwargs);
}

PyObject* ta_reset(PyObject*, PyObject* args, PyObject* kwargs) {
    return ta_clock_op<time_analysis_reset>("TimeAnalysis.reset", "Resets the time analysis.", args, kwargs);
}

PyObject* ta_close_(PyObject*, PyObject* args, PyObject* kwargs) {
    return ta_clock_op<ta_close>("TimeAnalysis.close",
                                 "Closes the current level of analysis returning to the level above.", args,
                                 kwargs);
}

template <int Type>
PyObject* ta_entry(const char* name, const char* doc, PyObject* args, PyObject* kwargs) {
    const char* message = nullptr;
    bool inproc = false;
    return zan_call(
        name, doc, args, kwargs,
        [&](ZanArgs& a) {
            inproc = a.get_kw_flag("inproc", "");
            message = a.get_str("message", "Message text");
        },
        [&](ZanArgs& a) {
            return a.int_result(time_analysis_add(message, 1, clock_of(inproc), Type, 0, 0));
        });
}

PyObject* ta_message(PyObject*, PyObject* args, PyObject* kwargs) {
    return ta_entry<ACE_TA_MESSAGE>("TimeAnalysis.message",
                                    "Creates a simple message on the current level of time analysis.", args,
                                    kwargs);
}

PyObject* ta_open(PyObject*, PyObject* args, PyObject* kwargs) {
    return ta_entry<ACE_TA_OPEN>("TimeAnalysis.open",
                                 "Opens a new deeper level of time analysis.\nHas to be closed by "
                                 "TimeAnalysis.close().",
                                 args, kwargs);
}

constexpr int INSTANCE = 3;
constexpr int CLASS = 19;
constexpr int STATIC = 35;

// Registered in this order; each type's table lists them last first.
ZanMethodNode timer_nodes[] = {
    {nullptr, "clear", timer_clear, CLASS, nullptr, "int"},
    {nullptr, "calibrate", timer_calibrate, CLASS, nullptr, "int"},
    {nullptr, "measure_speed", timer_measure_speed, CLASS, nullptr, "int"},
    {nullptr, "time", timer_time, CLASS, nullptr, "float"},
    {nullptr, "get", timer_get, CLASS, nullptr, "AceTimer"},
    {nullptr, "start", timer_start, INSTANCE, nullptr, "int"},
    {nullptr, "stop", timer_stop, INSTANCE, nullptr, "int"},
    {nullptr, "get_sec", timer_get_sec, INSTANCE, nullptr, "float"},
    {nullptr, "reset", timer_reset, INSTANCE, nullptr, "int"},
    {nullptr, "report", timer_report, INSTANCE, nullptr, "str"},
};
ZanMethodNode reporter_nodes[] = {
    {nullptr, "print", reporter_print, INSTANCE, nullptr, "int"},
    {nullptr, "set_as_default", reporter_set_as_default, INSTANCE, nullptr, "int"},
    {nullptr, "clear_default", reporter_clear_default, CLASS, nullptr, "int"},
    {nullptr, "use_default", reporter_use_default, CLASS, nullptr, "AceReporter"},
    {nullptr, "is_progress", reporter_is_progress, CLASS, nullptr, "int"},
    {nullptr, "set_progress", reporter_set_progress, CLASS, nullptr, "int"},
    {nullptr, "factory", reporter_factory, STATIC,
     "Make a reporter that hands every message to the print_msg method of a Python object.", "AceReporter"},
};
ZanMethodNode analysis_nodes[] = {
    {nullptr, "set_restricted", ta_set_restricted, STATIC, nullptr, "int"},
    {nullptr, "switch_analysis", ta_switch_analysis, STATIC, nullptr, "int"},
    {nullptr, "use", ta_use, STATIC, nullptr, "int"},
    {nullptr, "reset", ta_reset, STATIC, nullptr, "int"},
    {nullptr, "message", ta_message, STATIC, nullptr, "int"},
    {nullptr, "open", ta_open, STATIC, nullptr, "int"},
    {nullptr, "close", ta_close_, STATIC, nullptr, "int"},
};

const int registered = [] {
    ace_set_deliver_hook(zan_deliver);
    return zan_register_type(timer_info(), timer_nodes) + zan_register_type(reporter_info(), reporter_nodes) +
           zan_register_type("TimeAnalysis", analysis_nodes);
}();

}  // namespace
