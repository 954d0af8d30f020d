// What the methods of dast.DastSession share (dast_session*.cpp): the object
// check that refuses a session whose kernel call runs with the interpreter
// lock released, the run of such a call, and the method shapes.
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

// A method of the session without parameters, with one str, or with one int.
template <class Op>
PyObject* zan_session_call(const char* name, const char* doc, PyObject* self, PyObject* args,
                           PyObject* kwargs, Op&& op) {
    return zan_method<DastSession>(name, doc, self, args, kwargs, op);
}

template <class Op>
PyObject* zan_session_str_call(const char* name, const char* doc, const char* param, const char* help,
                               PyObject* self, PyObject* args, PyObject* kwargs, Op&& op) {
    DastSession* s = nullptr;
    const char* text = nullptr;
    return zan_call(
        name, doc, args, kwargs,
        [&](ZanArgs& a) {
            s = zan_self<DastSession>(a, self);
            text = a.get_str(param, help);
        },
        [&](ZanArgs& a) { return op(a, s, text); });
}

// A method of two str parameters (a session field and a second name, or two
// names).
template <class Op>
PyObject* zan_session_two_str_call(const char* name, const char* doc, const ZanIntParam (&params)[2],
                                   PyObject* self, PyObject* args, PyObject* kwargs, Op&& op) {
    DastSession* s = nullptr;
    const char *first = nullptr, *second = nullptr;
    return zan_call(
        name, doc, args, kwargs,
        [&](ZanArgs& a) {
            s = zan_self<DastSession>(a, self);
            first = a.get_str(params[0].name, params[0].help);
            second = a.get_str(params[1].name, params[1].help);
        },
        [&](ZanArgs& a) { return op(a, s, first, second); });
}

template <class Op>
PyObject* zan_session_int_call(const char* name, const char* doc, const char* param, const char* help,
                               PyObject* self, PyObject* args, PyObject* kwargs, Op&& op) {
    const ZanIntParam params[] = {{param, help}};
    return zan_int_method<DastSession>(
        name, doc, self, args, kwargs, params,
        [&](ZanArgs& a, DastSession* s, const int* v) { return op(a, s, v[0]); });
}

// A result made by the kernel for Python: owned by the new object; none
// raises RuntimeError "Function returned no object".
PyObject* zan_session_result(ZanArgs& a, DastResult* r);
