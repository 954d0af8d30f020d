// The type dast.DastSession: a search session on a base, made from Python or
// cloned, read as a whole, its three result limits set and read, its history
// undone and redone and its combinations looked up and switched. The session
// holds its base by the base's reference count, so it outlives the Python
// DastBase object.
#include "qvzan/dast_session.h"

#include "dare/result/dast_result.h"
#include "dast/base/dast_base.h"
#include "qvzan/zan_rows.h"

template <>
DastSession* zan_self<DastSession>(ZanArgs& a, PyObject* self) {
    return static_cast<DastSession*>(zan_idle_self(a, self, ZanModule<DastSession>::info, "DastSession"));
}

PyObject* zan_session_result(ZanArgs& a, DastResult* r) {
    return zan_owned(a, r);
}

namespace dast_session_py {
namespace {

// A session whose kernel call runs unlocked is not deleted meanwhile.
PyObject* refuse_busy(PyObject* self) {
    DastSession* s = zan_held<DastSession>(self);
    if (s && ZanBusy::holds(s)) {
        PyErr_SetString(zan_cache.runtime_error, "DastSession object is in use");
        return nullptr;
    }
    return self;
}

DastSession* ses(ZanIn& in) {
    return in.me<DastSession>();
}

#include "dast_session_rows.inc"

}  // namespace
}  // namespace dast_session_py
