// What the DastBase methods that build, configure, store and load a base
// share (dast_base_build.cpp, dast_base_store.cpp): the run of a long kernel
// call with the interpreter lock released and the common parameters. Changes
// of structure are refused while sessions or templates hold the base
// (dast_base_refuse_shared, shared with the other bindings).
#pragma once

#include "dast/base/dast_base.h"
#include "dast/base/dast_base_host.h"
#include "qvzan/dast_kinds.h"
#include "qvzan/zan_rows.h"

// Marks the base busy for the life of the object and holds one more of its
// references, so that deleting the Python object meanwhile only lets go of
// it. Made and destroyed with the interpreter lock held.
class ZanBaseBusy {
  public:
    explicit ZanBaseBusy(DastBase* b) : held_(b), busy_(b) {}

  private:
    // The reference, taken before the mark and given up after it goes.
    struct Held {
        explicit Held(DastBase* b);
        ~Held();
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        DastBase* base;
    };
    Held held_;
    ZanBusy busy_;
};

// Runs op (one kernel call on b) with b busy and the interpreter lock
// released; Python callbacks of the call (reporters) take the lock
// themselves. The caller keeps every Python object the kernel reads alive:
// they are the call's arguments.
template <class Op>
auto zan_base_unlocked(DastBase* b, Op&& op) -> decltype(op()) {
    ZanBaseBusy busy(b);
    ZanReleased released;
    return op();
}

// The base of a DastBase row's call, and the reporter of its optional
// "report" slot (null for None).
inline DastBase* zan_base_of(ZanIn& in) {
    return in.me<DastBase>();
}
inline AceReporter* zan_slot_reporter(const ZanSlot& slot) {
    return static_cast<AceReporter*>(slot.p);
}

// Raises ValueError with the formatted message (cut to 511 characters).
PyObject* zan_base_value_error(const char* format, ...) ACE_PRINTF(1, 2);
