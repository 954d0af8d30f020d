// The top module's types AceTimer, AceReporter and TimeAnalysis, and
// ZanReporter: a kernel reporter that hands every message to the print_msg
// method of a Python object.
#include <mutex>

#include "ace/core/reporter.h"
#include "ace/core/reporter_host.h"
#include "ace/core/time_analysis.h"
#include "ace/core/timer.h"
#include "qvzan/zan_rows.h"

namespace {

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

// AceReporter -------------------------------------------------------------------

PyObject* use_default(ZanArgs& a, ZanIn&) {
    AceReporter* r = AceReporter::use_default();
    // A Python reporter: its owning object, which keeps it alive.
    if (ZanReporter* z = dynamic_cast<ZanReporter*>(r); z && z->wrapper) {
        Py_INCREF(z->wrapper);
        return z->wrapper;
    }
    // The kernel's own reporters live for the process.
    a.borrowed = true;
    return a.object_result(&zan_type_info("AceReporter"), "AceReporter", r, nullptr, nullptr);
}

// Every argument is checked before the reporter is built and greets rep.
PyObject* factory(ZanArgs& a, ZanIn& in) {
    PyObject* rep = in[0].o;
    ZanReporter* r = new ZanReporter(in[1].i ? 1 : 0);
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
    PyObject* o = a.object_result(&zan_type_info("AceReporter"), "AceReporter", r,
                                  &ZanModule<AceReporter>::destroy, nullptr);
    if (o) {
        r->wrapper = o;
    }
    return o;
}

PyObject* timer_report(ZanArgs& a, ZanIn& in) {
    char line[128];
    AceTimer::report(in.me<AceTimer>(), in[0].s ? in[0].s : "timer", line, sizeof line);
    return a.str_result(line);
}

// TimeAnalysis: the clock of the keyword inproc.
int clock_of(const ZanSlot& inproc) {
    return inproc.i ? ACE_TA_CPU : ACE_TA_WALL;
}

constexpr ZanArg NAME = {ZK_STR, "name", "Name of the timer"};
constexpr ZanArg INPROC = {ZK_KW_FLAG, "inproc", ""};
constexpr ZanArg MESSAGE = {ZK_STR, "message", "Message text"};

// clang-format off
const ZanRow timer_rows[] = {
    {"clear", "int", "Resets all timer call counts to zero.", {},
     ZAN_DO(return a.int_result(AceTimer::clear() < 0 ? -1 : 0)), ZAN_CLASS},
    // Fewer than one round keeps the overheads measured before.
    {"calibrate", "int", "Calibrates the timer resolution.",
     {{ZK_REQ_INT, "iterations", "Number of calibration iterations"}},
     ZAN_DO(return a.int_result(AceTimer::calibrate(int(in[0].i)))), ZAN_CLASS},
    {"measure_speed", "int", "Measures the speed of the timer subsystem.", {},
     ZAN_DO(return a.int_result(AceTimer::measure_speed())), ZAN_CLASS},
    // A name the registry refuses (over 480 characters) reads 0.0.
    {"time", "float", "Returns the accumulated time for a named timer.", {NAME},
     ZAN_DO(return a.double_result(AceTimer::time(in[0].s))), ZAN_CLASS},
    // Timers belong to the registry for the life of the process.
    {"get", "AceTimer", "Gets or creates a managed timer by name.", {NAME},
     ZAN_DO(return a.object_result(&zan_type_info("AceTimer"), "AceTimer", AceTimer::get(in[0].s, 0), nullptr, nullptr)),
     ZAN_CLASS | ZAN_LENT},
    {"start", "int", "Starts the timer.", {},
     ZAN_DO(return a.int_result(AceTimer::start(in.me<AceTimer>())))},
    {"stop", "int", "Stops the timer.", {}, ZAN_DO(return a.int_result(AceTimer::stop(in.me<AceTimer>())))},
    {"get_sec", "float", "Returns the accumulated time in seconds.", {},
     ZAN_DO(return a.double_result(AceTimer::get_sec(in.me<AceTimer>())))},
    {"reset", "int", "Resets the timer to zero.", {},
     ZAN_DO(return a.int_result(AceTimer::reset(in.me<AceTimer>())))},
    {"report", "str", "Returns a string with a formatted timer report.",
     {{ZK_OPT_STR, "name", "Label for the report", "timer"}}, timer_report},
};
// clang-format on

// clang-format off
const ZanRow reporter_rows[] = {
    {"print", "int", "Print a message.", {{ZK_STR, "msg", "The message"}},
     ZAN_DO(return a.int_result(AceReporter::print(in.me<AceReporter>(), in[0].s)))},
    {"set_as_default", "int", "Set this reporter as default.", {},
     ZAN_DO(return a.int_result(AceReporter::set_as_default(in.me<AceReporter>())))},
    {"clear_default", "int", "Disable the default reporter.", {},
     ZAN_DO(return a.int_result(AceReporter::clear_default())), ZAN_CLASS},
    {"use_default", "AceReporter", "Returns the default reporter.", {}, use_default, ZAN_CLASS},
    {"is_progress", "int", "Returns whether progress reporting is enabled.", {},
     ZAN_DO(return a.int_result(AceReporter::is_progress())), ZAN_CLASS},
    {"set_progress", "int", "Enables or disables progress reporting.",
     {{ZK_REQ_INT, "enable", "1 to enable, 0 to disable"}},
     ZAN_DO(return a.int_result(AceReporter::set_progress(int(in[0].i)))), ZAN_CLASS},
    {"factory", "AceReporter", "",
     {{ZK_ANY, "rep", "ZanReporter to process messages", "Python object"},
      {ZK_BOOL, "add_time_stamps", "If set, add time stamps to messages"}},
     factory, ZAN_STATIC,
      "Make a reporter that hands every message to the print_msg method of a Python object."},
};
// clang-format on

// clang-format off
const ZanRow analysis_rows[] = {
    {"set_restricted", "int", "Switches time analysis restrictions on/off.",
     {{ZK_REQ_INT, "restricted", "0 off, 1 on"}},
     ZAN_DO(return a.int_result(time_analysis_set_restricted(int(in[0].i)))), ZAN_STATIC},
    {"switch_analysis", "int", "Switches the time analysis on/off.", {INPROC, {ZK_REQ_INT, "state",
     "0 off, 1 on"}},
     ZAN_DO(return a.int_result(time_analysis_switch(int(in[1].i), clock_of(in[0])))), ZAN_STATIC},
    {"use", "int", "Returns whether time analysis is active.", {INPROC},
     ZAN_DO(return a.int_result(use_time_analysis(clock_of(in[0])))), ZAN_STATIC},
    {"reset", "int", "Resets the time analysis.", {INPROC},
     ZAN_DO(return a.int_result(time_analysis_reset(clock_of(in[0])))), ZAN_STATIC},
    {"message", "int", "Creates a simple message on the current level of time analysis.", {INPROC, MESSAGE},
     ZAN_DO(return a.int_result(time_analysis_add(in[1].s, 1, clock_of(in[0]), ACE_TA_MESSAGE, 0, 0))),
     ZAN_STATIC},
    {"open", "int", "Opens a new deeper level of time analysis.\nHas to be closed by TimeAnalysis.close().",
     {INPROC, MESSAGE},
     ZAN_DO(return a.int_result(time_analysis_add(in[1].s, 1, clock_of(in[0]), ACE_TA_OPEN, 0, 0))),
      ZAN_STATIC},
    {"close", "int", "Closes the current level of analysis returning to the level above.", {INPROC},
     ZAN_DO(return a.int_result(time_analysis_close(clock_of(in[0]), 1))), ZAN_STATIC},
};
// clang-format on

const int registered = [] {
    ace_set_deliver_hook(zan_deliver);
    return zan_register_rows("AceTimer", timer_rows) + zan_register_rows("AceReporter", reporter_rows) +
           zan_register_rows("TimeAnalysis", analysis_rows);
}();

}  // namespace
