// What the methods of dast.DastSession share (dast_session*.cpp): the object
// check that refuses a session whose kernel call runs with the interpreter
// lock released and the run of such a call.
#pragma once

#include "dare/session/dare_session.h"
#include "qvzan/dast_kinds.h"

// The object of a DastSession method: as for every type, and refused with
// RuntimeError "DastSession object is in use" while a search, configuration
// or clone runs on it with the interpreter lock released.
template <>
DastSession* zan_self<DastSession>(ZanArgs& a, PyObject* self);

// Runs op (one kernel call on s) with s marked busy (ZanBusy) and the
// interpreter lock released: other threads search their own sessions
// meanwhile, and this session refuses every method until op returns. The
// caller keeps the Python objects the kernel reads alive (they are the call's
// arguments).
template <class Op>
auto zan_session_unlocked(DastSession* s, Op&& op) -> decltype(op()) {
    ZanBusy busy(s);
    ZanReleased released;
    return op();
}

// A result made by the kernel for Python: owned by the new object; none
// raises RuntimeError "Function returned no object".
PyObject* zan_session_result(ZanArgs& a, DastResult* r);
