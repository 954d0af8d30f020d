// The running binding calls, their unlocked kernel calls and the Python
// callbacks that serve them (zan.h).
#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "ace/core/thread.h"
#include "qvzan/dast_kinds.h"
#include "qvzan/zan.h"

namespace {

std::vector<ZanCallScope*> running;  // in start order; under the interpreter lock
uint64_t next_serial = 1;
thread_local ZanCallScope* innermost = nullptr;  // the thread's innermost call
thread_local int lock_depth = 0;                 // calls and callbacks holding the lock on this thread

ZanCallScope* by_serial(uint64_t serial) {
    for (ZanCallScope* c : running) {
        if (c->serial == serial) {
            return c;
        }
    }
    return nullptr;
}

// The call a callback on thread me serves.
ZanCallScope* served(const ZanArgs* frame, PyThreadState* me) {
    for (auto it = running.rbegin(); frame && it != running.rend(); ++it) {
        if ((*it)->frame == frame) {
            return *it;
        }
    }
    for (auto it = running.rbegin(); it != running.rend(); ++it) {
        if ((*it)->thread == me) {
            return *it;
        }
    }
    ZanCallScope* unlocked = nullptr;
    int n = 0;
    for (ZanCallScope* c : running) {
        if (c->released) {
            unlocked = c;
            n++;
        }
    }
    if (n == 1) {
        return unlocked;
    }
    return n == 0 && running.size() == 1 ? running[0] : nullptr;
}

}  // namespace

bool zan_holds_lock() {
    return lock_depth > 0;
}

ZanCallScope::ZanCallScope(const ZanArgs* frame_)
    : frame(frame_), serial(next_serial++), thread(PyThreadState_Get()), outer(innermost) {
    running.push_back(this);
    innermost = this;
    lock_depth++;
}

ZanCallScope::~ZanCallScope() {
    running.erase(std::find(running.begin(), running.end(), this));
    innermost = outer;
    lock_depth--;
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(trace);
}

bool ZanCallScope::finish() {
    if (type) {
        PyErr_Clear();
        PyErr_Restore(type, value, trace);
        type = value = trace = nullptr;
    }
    return PyErr_Occurred() != nullptr;
}

ZanReleased::ZanReleased() : call_(innermost), depth_(lock_depth) {
    if (call_) {
        call_->released = true;
    }
    lock_depth = 0;
    saved_ = PyEval_SaveThread();
}

ZanReleased::~ZanReleased() {
    PyEval_RestoreThread(saved_);
    lock_depth = depth_;
    if (call_) {
        call_->released = false;
    }
}

ZanCallback::ZanCallback(const ZanArgs* frame, PyObject* context) : context_(context) {
    // A thread with a Python state of its own keeps it after the callback; a
    // kernel worker's state ends with it.
    own_ = PyGILState_GetThisThreadState() != nullptr;
    state_ = PyGILState_Ensure();
    lock_depth++;
    PyThreadState* me = PyThreadState_Get();
    ZanCallScope* call = served(frame, me);
    if (call) {
        serial_ = call->serial;
        own_ = call->thread == me;
        blocked_ = call->failed;
    }
    pending_ = PyErr_Occurred() != nullptr;
}

ZanCallback::~ZanCallback() {
    if (!pending_ && PyErr_Occurred()) {
        // Looked up again: the Python code may have let the call end meanwhile.
        ZanCallScope* call = serial_ ? by_serial(serial_) : nullptr;
        if (!call) {
            // No call to serve: host code on a thread of its own sees the
            // error pending; a worker has nobody to raise it to.
            if (!own_) {
                PyErr_WriteUnraisable(context_);
            }
        } else {
            // Only the first error counts: one raised by a callback that was
            // already running when another failed is dropped.
            bool first = !call->failed;
            call->failed = true;
            if (own_) {
                // Pending on the call's own thread: the call raises it.
            } else if (first) {
                PyErr_Fetch(&call->type, &call->value, &call->trace);
            } else {
                PyErr_Clear();
            }
        }
    }
    lock_depth--;
    PyGILState_Release(state_);
}

// The interpreter lock let go while a kernel lock waits -----------------------

namespace {

// What a waiting thread let go (one wait at a time per thread).
struct LockGone {
    PyThreadState* saved = nullptr;
    int depth = 0;
    std::vector<std::unique_ptr<ZanBusy>> busy;
};
thread_local LockGone gone;

bool let_go() {
    // Only where the binding knows the thread holds the lock (a binding
    // call, a callback, a destructor): host code of its own may not expect
    // other threads to run.
    if (gone.saved || lock_depth <= 0 || !Py_IsInitialized()) {
        return false;
    }
    try {
        if (const ZanArgs* frame = innermost ? innermost->frame : nullptr) {
            for (int i = 0; i < frame->pinned_count(); i++) {
                for (PyObject* v = frame->pinned(i); v; v = reinterpret_cast<ZanObject*>(v)->owner) {
                    if (const void* kernel = reinterpret_cast<ZanObject*>(v)->kernel) {
                        gone.busy.push_back(std::make_unique<ZanBusy>(kernel));
                    }
                }
            }
        }
    } catch (const std::bad_alloc&) {
        gone.busy.clear();
        return false;  // waits with the lock held, as before
    }
    gone.depth = lock_depth;
    lock_depth = 0;
    gone.saved = PyEval_SaveThread();
    return true;
}

void take_back() {
    PyEval_RestoreThread(gone.saved);
    gone.saved = nullptr;
    lock_depth = gone.depth;
    gone.busy.clear();
}

const AceHostLock hooks{let_go, take_back};

}  // namespace

ZanLockHeld::ZanLockHeld() {
    lock_depth++;
}

ZanLockHeld::~ZanLockHeld() {
    lock_depth--;
}

void zan_install_host_lock() {
    ace_set_host_lock(&hooks);
}

// Searchable structures: kernel objects held by calls running unlocked -------

namespace {

struct KeepEntry {
    int shared = 0;
    int exclusive = 0;
};
std::vector<std::pair<void*, KeepEntry>> kept;  // under the interpreter lock

KeepEntry* keep_entry(void* kernel, bool create) {
    for (auto& e : kept) {
        if (e.first == kernel) {
            return &e.second;
        }
    }
    if (!create) {
        return nullptr;
    }
    kept.emplace_back(kernel, KeepEntry{});
    return &kept.back().second;
}

}  // namespace

bool zan_held_alone(const void* kernel) {
    const KeepEntry* e = keep_entry(const_cast<void*>(kernel), false);
    return e && e->exclusive > 0;
}

bool ZanKeep::hold(PyObject* o, bool exclusive, const char* type_name) {
    for (PyObject* v = o; v && count_ < 8; v = reinterpret_cast<ZanObject*>(v)->owner) {
        void* kernel = reinterpret_cast<ZanObject*>(v)->kernel;
        if (!kernel) {
            break;
        }
        bool mine = exclusive && v == o;  // owners are only read
        bool again = false;
        for (int i = 0; i < count_; i++) {
            again = again || held_[i].kernel == kernel;
        }
        if (again) {
            continue;  // a view of an object this call holds already
        }
        KeepEntry* e = keep_entry(kernel, true);
        if (e->exclusive > 0 || (mine && e->shared > 0)) {
            if (e->shared == 0 && e->exclusive == 0) {
                kept.erase(
                    std::find_if(kept.begin(), kept.end(), [&](auto& k) { return k.first == kernel; }));
            }
            PyErr_Format(zan_cache.runtime_error, "%s object is in use by another thread", type_name);
            return false;
        }
        (mine ? e->exclusive : e->shared)++;
        Py_INCREF(v);
        reinterpret_cast<ZanObject*>(v)->pins++;  // not deleted while the call reads it
        held_[count_++] = {v, kernel, mine};
    }
    return true;
}

ZanKeep::~ZanKeep() {
    for (int i = count_ - 1; i >= 0; i--) {
        auto it = std::find_if(kept.begin(), kept.end(), [&](auto& k) { return k.first == held_[i].kernel; });
        if (it != kept.end()) {
            KeepEntry& e = it->second;
            (held_[i].exclusive ? e.exclusive : e.shared)--;
            if (e.shared == 0 && e.exclusive == 0) {
                kept.erase(it);
            }
        }
        reinterpret_cast<ZanObject*>(held_[i].object)->pins--;
        Py_DECREF(held_[i].object);
    }
}
