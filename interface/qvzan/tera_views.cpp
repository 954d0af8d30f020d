// The parameter kinds, constructors and views shared by the string-table,
// result and scan-graph types.
#include "qvzan/tera_views.h"

#include "ace/core/reporter.h"

ZanTypeInfo& zt_info(const char* name) {
    return zan_type_info(name);
}

bool zt_is(PyObject* o, const char* type_name) {
    ZanTypeInfo& info = zt_info(type_name);
    return info.type && o && Py_TYPE(o) == info.type;
}

namespace {

PyObject* zt_positional(ZanArgs& a) {
    return a.args && a.pos < a.nargs ? PyTuple_GetItem(a.args, a.pos) : nullptr;
}

void zt_type_error(ZanArgs& a, PyObject* given, const char* format, const char* type, const char* name) {
    char got[128];
    zan_type_name(given, got, sizeof got);
    PyErr_Format(zan_cache.type_error, format, type, name, a.pos, got);
    a.error_pos = a.pos;
}

bool zt_holds(PyObject* o, const char* type_name) {
    return zt_is(o, type_name) && reinterpret_cast<ZanObject*>(o)->kernel;
}

// The two links that do not compare generations (see tera_views.h).
bool zt_loose(PyObject* view) {
    const ZanObject* z = reinterpret_cast<ZanObject*>(view);
    if (zt_is(view, "TeraScanNode") || (zt_is(view, "TeraResult") && zt_is(z->owner, "TeraScanEdge"))) {
        return true;
    }
    // A search's result or scan graph against the structure searched.
    if (zt_is(view, "TeraResult") || zt_is(view, "TeraScanGraph")) {
        const ZanObject* owner = reinterpret_cast<ZanObject*>(z->owner);
        return owner->generation / ZT_DATA_STEP == z->generation / ZT_DATA_STEP;
    }
    return false;
}

}  // namespace

PyObject* zt_get_object(ZanArgs& a, const char* name, const char* type_name, const char* description) {
    PyObject* result = nullptr;
    if (a.describing()) {
        a.add_usage_line("%d. %s (%s)  %s", a.pos, name, type_name, description);
    } else if (!a.failed()) {
        PyObject* o = zt_positional(a);
        if (!o) {
            PyErr_Format(zan_cache.type_error, "None not allowed for required argument '%s'", name);
            a.error_pos = a.pos;
        } else if (!zt_holds(o, type_name)) {
            zt_type_error(a, o, "Expected %s for argument '%s' at position %d, got %s", type_name, name);
        } else if (a.object_arg(o, &zt_info(type_name), type_name, a.pos, zt_loose)) {
            result = o;  // pinned for the call: its kernel object stays
        }
    }
    a.pos++;
    return result;
}

AceReporter* zt_get_report(ZanArgs& a, const char* description) {
    AceReporter* result = nullptr;
    if (a.describing()) {
        a.describe_positional("AceReporter", "report", description, "None");
        return result;
    }
    if (!a.failed()) {
        PyObject* o = zt_positional(a);
        if (o && o != zan_cache.none) {
            if (!zt_holds(o, "AceReporter")) {
                zt_type_error(a, o, "Expected %s for argument '%s' at position %d, got %s", "AceReporter",
                              "report");
            } else {
                result =
                    static_cast<AceReporter*>(a.object_arg(o, &zt_info("AceReporter"), "AceReporter", a.pos));
            }
        } else if (!o && a.kwargs) {
            PyObject* k = PyDict_GetItemString(a.kwargs, "report");
            if (k && k != zan_cache.none) {
                if (!zt_holds(k, "AceReporter")) {
                    char got[128];
                    zan_type_name(k, got, sizeof got);
                    PyErr_Format(zan_cache.type_error, "Expected %s for keyword argument '%s', got %s",
                                 "AceReporter", "report", got);
                    a.error_pos = a.pos;
                } else {
                    result = static_cast<AceReporter*>(
                        a.object_arg(k, &zt_info("AceReporter"), "AceReporter", a.pos));
                }
            }
        }
    }
    a.pos++;
    return result ? result : AceReporter::use_default();
}

void* zt_self(ZanArgs& a, PyObject* self, const char* type_name) {
    return a.get_self(self, &zt_info(type_name), type_name, zt_loose);
}

PyObject* zt_view(ZanArgs& a, const char* type_name, void* kernel, PyObject* owner) {
    if (!kernel) {
        Py_INCREF(zan_cache.none);
        return zan_cache.none;
    }
    bool borrowed = a.borrowed;
    a.borrowed = true;
    PyObject* o = a.object_result(&zt_info(type_name), type_name, kernel, nullptr, owner);
    a.borrowed = borrowed;
    return o;
}

PyObject* zt_owned(ZanArgs& a, const char* type_name, void* kernel, void (*deleter)(void*)) {
    return a.object_result(&zt_info(type_name), type_name, kernel, deleter, nullptr);
}
