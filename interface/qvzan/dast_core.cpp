// The core of qvzan.dast: the registrations of the kernel classes its types
// wrap, the parameter and result kinds its methods share (dast_kinds.h), and
// the top-module function field_type.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "ace/core/thread.h"
#include "qvzan/dast_kinds.h"
#include "qvzan/zan_rows.h"

class AceReporter;
class DareMultiQuery;
class DastBaseMethod;
class DastCombination;
class DastResult;
class DastSession;
class DastSessionManager;
struct DastCandidate;
struct DastStatus;
struct DastSuggestion;

namespace {

// Every kernel class a dast method accepts or returns finds its Python type
// here; the reporter type of the top module is the one reporter parameters
// take.
const int registered_types = [] {
    ZanModule<DastBase>::info = &zan_type_info("DastBase");
    ZanModule<DastBaseMethod>::info = &zan_type_info("DastBaseMethod");
    ZanModule<DastCombination>::info = &zan_type_info("DastCombination");
    ZanModule<DastSession>::info = &zan_type_info("DastSession");
    ZanModule<DastSessionManager>::info = &zan_type_info("DastSessionManager");
    ZanModule<DareMultiQuery>::info = &zan_type_info("DareMultiQuery");
    ZanModule<DastResult>::info = &zan_type_info("DastResult");
    ZanModule<DastCandidate>::info = &zan_type_info("DastCandidate");
    ZanModule<DastSuggestion>::info = &zan_type_info("DastSuggestion");
    ZanModule<DastStatus>::info = &zan_type_info("DastStatus");
    ZanModule<AceReporter>::info = &zan_type_info("AceReporter");
    return 0;
}();

}  // namespace

const char* zan_type_word(const ZanTypeInfo* info, const char* class_name) {
    return info && info->type_name ? info->type_name : class_name;
}

void* zan_get_binding(ZanArgs& a, const ZanTypeInfo* info, const char* class_name, const char* name,
                      const char* description, ZanObjectForm form, PyObject** object) {
    const char* type = zan_type_word(info, class_name);
    PyObject* given = nullptr;
    void* kernel = a.read_binding(form == ZAN_OBJECT_OPTIONAL ? ZanArgs::OPTIONAL : ZanArgs::REQUIRED,
                                  const_cast<ZanTypeInfo*>(info), type, name, description, &given);
    if (kernel && form == ZAN_OBJECT_TAKEN && !reinterpret_cast<ZanObject*>(given)->deleter) {
        PyErr_Format(zan_cache.value_error, "Cannot take over a borrowed %s object", type);
        a.error_pos = a.pos - 1;
        kernel = nullptr;
    }
    if (object) {
        *object = kernel ? given : nullptr;
    }
    return kernel;
}

void* ZanTaken::take(const ZanArgs& frame) {
    ZanObject* z = reinterpret_cast<ZanObject*>(object);
    if (!z || !kernel || z->kernel != kernel || !z->deleter) {
        PyErr_Format(zan_cache.value_error, "Invalid %s object", type_name ? type_name : "object");
        return nullptr;
    }
    if (!zan_may_release(object, &frame)) {
        return nullptr;
    }
    z->kernel = nullptr;
    z->deleter = nullptr;
    z->generation++;  // views taken from it are stale from now on
    return kernel;
}

namespace {

// The kernel objects at work, each with the thread of the call at work on
// it (its home thread: a kernel worker's callback counts as its starter's),
// guarded by the interpreter lock.
struct BusyObject {
    const void* kernel;
    std::thread::id thread;
};
std::vector<BusyObject>& busy_objects() {
    static std::vector<BusyObject> objects;
    return objects;
}

}  // namespace

ZanBusy::ZanBusy(const void* kernel) : kernel_(kernel) {
    busy_objects().push_back({kernel, ace_home_thread()});
}

ZanBusy::~ZanBusy() {
    // This thread's mark first (another thread may mark the object as well).
    std::vector<BusyObject>& objects = busy_objects();
    auto mine = std::find_if(objects.begin(), objects.end(), [this](const BusyObject& x) {
        return x.kernel == kernel_ && x.thread == ace_home_thread();
    });
    if (mine == objects.end()) {
        mine = std::find_if(objects.begin(), objects.end(),
                            [this](const BusyObject& x) { return x.kernel == kernel_; });
    }
    if (mine != objects.end()) {
        objects.erase(mine);
    }
}

bool ZanBusy::holds(const void* kernel) {
    for (const BusyObject& x : busy_objects()) {
        if (x.kernel == kernel) {
            return true;
        }
    }
    return false;
}

bool ZanBusy::holds_here(const void* kernel) {
    for (const BusyObject& x : busy_objects()) {
        if (x.kernel == kernel && x.thread == ace_home_thread()) {
            return true;
        }
    }
    return false;
}

void* zan_idle_self(ZanArgs& a, PyObject* self, ZanTypeInfo* info, const char* class_name) {
    void* kernel = a.get_self(self, info, zan_type_word(info, class_name));
    if (kernel && ZanBusy::holds(kernel)) {
        PyErr_Format(zan_cache.runtime_error, "%s object is in use", class_name);
        a.error_pos = 0;
        return nullptr;
    }
    return kernel;
}

int zan_get_req_enum(ZanArgs& a, const ZanEnumInfo& info, const char* name, const char* description) {
    return a.read_enum(ZanArgs::REQUIRED, info, name, description, 0,
                       "Python int too large to convert to C int");
}

PyObject* zan_unsigned_id(ZanArgs& a, uint32_t id) {
    if (a.check && id == UINT32_MAX) {
        return zan_raise_runtime_error("Function returned error code LARGE_MAX");
    }
    return PyLong_FromUnsignedLong(id);
}

PyObject* zan_plain_int(int value) {
    return PyLong_FromLong(value);
}

PyObject* zan_none() {
    Py_INCREF(zan_cache.none);
    return zan_cache.none;
}

// field_type ---------------------------------------------------------------

namespace {

// The four words of a field type text, from the values of its four sections.
const char* feature_word(int v) {
    return v == 128 ? "BASIC" : "ADVANCED";
}
const char* interval_word(int v) {
    return v == 0 ? "CHANGING" : "OPTIMIZED";
}
const char* index_word(int v) {
    return v == 0 ? "NONE" : (v & 16) ? "PARTIAL" : "FULL";
}
const char* storage_word(int v) {
    switch (v) {
        case 256:
            return "ORIGINAL";
        case 2:
            return "NUMERIC";
        case 32:
            return "NOT_AT_ALL";
        default:
            return "INDEXED";
    }
}

PyObject* field_type(ZanArgs& a, ZanIn& in) {
    char* text = static_cast<char*>(a.arena.malloc(64));
    snprintf(text, 64, "%s|%s|%s|%s", feature_word(int(in[0].i)), interval_word(int(in[1].i)),
             index_word(int(in[2].i)), storage_word(int(in[3].i)));
    return a.str_result(text);
}

#include "dast_core_rows.inc"

}  // namespace
