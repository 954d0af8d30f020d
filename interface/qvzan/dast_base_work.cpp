// Bases at work: the busy marks of bases whose kernel call runs with the
// interpreter lock released, the object check that refuses them, and the
// refusal of structural changes to a base that sessions hold.
#include "qvzan/dast_base_work.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "ace/core/reporter.h"

namespace {

// The bases at work, guarded by the interpreter lock.
std::vector<const DastBase*>& busy_bases() {
    static std::vector<const DastBase*> bases;
    return bases;
}

bool is_busy(const DastBase* b) {
    for (const DastBase* x : busy_bases()) {
        if (x == b) {
            return true;
        }
    }
    return false;
}

}  // namespace

template <>
DastBase* zan_self<DastBase>(ZanArgs& a, PyObject* self) {
    ZanTypeInfo* info = ZanModule<DastBase>::info;
    DastBase* b = static_cast<DastBase*>(a.get_self(self, info, zan_type_word(info, "DastBase")));
    if (b && is_busy(b)) {
        PyErr_SetString(zan_cache.runtime_error, "DastBase object is in use");
        a.error_pos = 0;
        return nullptr;
    }
    return b;
}

ZanBaseBusy::ZanBaseBusy(DastBase* b) : base_(b) {
    busy_bases().push_back(b);
    b->retain();
}

ZanBaseBusy::~ZanBaseBusy() {
    std::vector<const DastBase*>& bases = busy_bases();
    for (size_t i = 0; i < bases.size(); i++) {
        if (bases[i] == base_) {
            bases.erase(bases.begin() + long(i));
            break;
        }
    }
    // The last holder (the Python object was deleted meanwhile) destroys it.
    DastBaseRecall::release(base_);
}

int zan_base_refuse_shared(DastBase* b, AceReporter* rep, const char* what) {
    const int holders = b->refCount.load() - 1;
    if (holders <= 0) {
        return 0;
    }
    AceReporter::warning(rep ? rep : AceReporter::use_default(),
                         "Cannot %s: the base is held by %d session(s) or template(s)\n", what, holders);
    return -1;
}

PyObject* zan_base_value_error(const char* format, ...) {
    char message[512];
    va_list ap;
    va_start(ap, format);
    vsnprintf(message, sizeof message, format, ap);
    va_end(ap);
    PyErr_SetString(zan_cache.value_error, message);
    return nullptr;
}
