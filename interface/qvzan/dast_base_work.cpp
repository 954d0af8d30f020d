// Bases at work: the busy marks of bases whose kernel call runs with the
// interpreter lock released, the object check that refuses them, and the
// refusal of structural changes to a base that sessions hold.
#include "qvzan/dast_base_work.h"

#include <cstdarg>
#include <cstdio>

#include "ace/core/reporter.h"

template <>
DastBase* zan_self<DastBase>(ZanArgs& a, PyObject* self) {
    return static_cast<DastBase*>(zan_idle_self(a, self, ZanModule<DastBase>::info, "DastBase"));
}

ZanBaseBusy::Held::Held(DastBase* b) : base(b) {
    b->retain();
}

ZanBaseBusy::Held::~Held() {
    // The last holder (the Python object was deleted meanwhile) destroys it.
    DastBaseRecall::release(base);
}

PyObject* zan_base_value_error(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    zan_raise_v(zan_cache.value_error, format, ap);
    va_end(ap);
    return nullptr;
}
