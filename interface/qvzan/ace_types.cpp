// The top module's types AceTimer, AceReporter and TimeAnalysis, and
// ZanReporter: a kernel reporter that hands every message to the print_msg
// method of a Python object.
#include <mutex>

#include "ace/core/reporter.h"
#include "ace/core/reporter_host.h"
#include "ace/core/time_analysis.h"
#include "ace/core/timer.h"
#include "qvzan/zan_rows.h"

namespace ace_types_py {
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

// The hook installed before the module's (another host's in the same
// process), which gets the messages of the reporters that are not ours.
AceDeliverHook previous_hook = nullptr;

int zan_deliver(AceReporter* reporter, const char* text, const char* kind, int* written) {
    ZanReporter* z = dynamic_cast<ZanReporter*>(reporter);
    if (!z) {
        return previous_hook ? previous_hook(reporter, text, kind, written) : 0;
    }
    // Under a kernel lock that a thread holding the interpreter lock may wait
    // for, the message waits for the lock's release instead of for the
    // interpreter lock.
    if (AceReporter::keep_while_held(reporter, text, kind)) {
        *written = 0;
        return 1;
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

// The kernel hands a ZanReporter's messages to its deliver.
const int hooked = (previous_hook = ace_set_deliver_hook(zan_deliver), 0);

#include "ace_types_rows.inc"

}  // namespace
}  // namespace ace_types_py
