// Parameter kinds and steps shared by the searchable structures (tera_search.h).
#include "qvzan/tera_search.h"

#include "ace/core/reporter.h"
#include "ace/io/input.h"
#include "tera/list/reader.h"
#include "tera/result/result.h"
#include "tera/text/map.h"

namespace {

PyObject* positional_at(ZanArgs& a, int position) {
    return a.args && position < a.nargs ? PyTuple_GetItem(a.args, position) : nullptr;
}

PyObject* keyword_at(ZanArgs& a, const char* name) {
    if (!a.kwargs) {
        return nullptr;
    }
    PyObject* o = PyDict_GetItemString(a.kwargs, name);
    return o == zan_cache.none ? nullptr : o;
}

void kw_type_error(ZanArgs& a, const char* type, const char* name, PyObject* given) {
    char got[128];
    zan_type_name(given, got, sizeof got);
    PyErr_Format(zan_cache.type_error, "Expected %s for keyword argument '%s', got %s", type, name, got);
    a.error_pos = a.pos;
}

}  // namespace

void* ts_get_opt(ZanArgs& a, const char* type_name, const char* name, const char* description,
                 PyObject** object) {
    *object = nullptr;
    int position = a.pos;
    void* kernel = tera_get_opt_object(a, zt_info(type_name), name, description);
    if (kernel) {
        PyObject* o = positional_at(a, position);
        *object = o ? o : keyword_at(a, name);
    }
    return kernel;
}

const char* ts_get_kw_str(ZanArgs& a, const char* name, const char* description, const char* value) {
    if (a.describing()) {
        a.describe_keyword("str", name, description, value ? value : "None");
        return value;
    }
    if (a.failed()) {
        return value;
    }
    if (PyObject* o = keyword_at(a, name)) {
        if (Py_TYPE(o) != zan_cache.str_type) {
            kw_type_error(a, "str", name, o);
            return value;
        }
        const char* text = zan_utf8(a, o);
        return text ? text : value;
    }
    return value;
}

AceReporter* ts_get_kw_reporter(ZanArgs& a, const char* name, const char* description, PyObject** object) {
    *object = nullptr;
    if (a.describing()) {
        a.describe_keyword("AceReporter", name, description, "None");
        return nullptr;
    }
    if (a.failed()) {
        return nullptr;
    }
    PyObject* o = keyword_at(a, name);
    if (!o) {
        return nullptr;
    }
    if (!zt_is(o, "AceReporter")) {
        kw_type_error(a, "AceReporter", name, o);
        return nullptr;
    }
    void* kernel = a.object_arg(o, &zt_info("AceReporter"), "AceReporter", a.pos);
    *object = kernel ? o : nullptr;
    return static_cast<AceReporter*>(kernel);
}

PyObject* ts_get_kw_object(ZanArgs& a, const char* name, const char* description) {
    if (a.describing()) {
        a.describe_keyword("Python object", name, description, "<NULL>");
        return nullptr;
    }
    return a.failed() ? nullptr : keyword_at(a, name);
}

bool ts_get_kw_truth(ZanArgs& a, const char* name) {
    if (a.describing()) {
        a.describe_keyword("Python object", name, nullptr, "False");
        return false;
    }
    PyObject* o = a.failed() ? nullptr : keyword_at(a, name);
    if (!o) {
        return false;
    }
    int truth = PyObject_IsTrue(o);
    if (truth < 0) {
        a.error_pos = a.pos;
        return false;
    }
    return truth != 0;
}

bool ts_hold(ZanKeep& keep, const char* type_name, bool exclusive, std::initializer_list<PyObject*> objects) {
    bool first = true;
    for (PyObject* o : objects) {
        if (o && !keep.hold(o, first && exclusive, type_name)) {
            return false;
        }
        first = false;
    }
    return true;
}

PyObject* ts_dump(ZanArgs& a, PyObject* self, AceWrap* w, const char* filename, AceReporter* report,
                  PyObject* report_object, const char* type_name) {
    ZanKeep keep;
    if (!ts_hold(keep, type_name, false, {self, report_object})) {
        return nullptr;
    }
    int rc = 0;
    {
        ZanReleased unlocked;
        rc = w->dump(filename, report);
    }
    return a.long_result(rc);
}

PyObject* ts_load(ZanArgs& a, PyObject* self, AceWrap* w, const char* filename, int mode, AceReporter* report,
                  const char* type_name) {
    a.check = false;
    if (mode < ACE_LOAD_READ || mode > ACE_LOAD_TOUCH) {
        return a.long_result(-1);  // an unknown mode would read without preparing
    }
    ZanKeep keep;
    if (!ts_hold(keep, type_name, true, {self})) {
        return nullptr;
    }
    int rc = 0;
    {
        ZanChange change(self, ZT_DATA_STEP);  // views of the parts it held are stale
        ZanReleased unlocked;
        rc = w->load(filename, mode, report);
    }
    return a.long_result(rc);
}

AceWrap* ts_factory_path(const char* filename, const char* kernel_type) {
    ZanReleased unlocked;
    return AceWrap::factory_path(filename, kernel_type);
}

PyObject* ts_uint_result(unsigned value) {
    if (value == 0xFFFFFFFFu) {
        return zan_raise_runtime_error("Function returned error code LARGE_MAX");
    }
    return PyLong_FromUnsignedLong(value);
}

int ts_get_kw_enum(ZanArgs& a, const ZanEnumInfo& info, const char* name, const char* description,
                   int value) {
    if (a.describing()) {
        char text[16];
        snprintf(text, sizeof text, "%d", value);
        a.describe_keyword(info.name, name, description, text);
        return value;
    }
    PyObject* o = a.failed() ? nullptr : keyword_at(a, name);
    if (!o) {
        return value;
    }
    if (Py_TYPE(o) != zan_cache.int_type && !zan_is_enum(info, o)) {
        kw_type_error(a, info.name, name, o);
        return value;
    }
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
    if (overflow || v > INT32_MAX || v < INT32_MIN) {
        PyErr_SetString(PyExc_OverflowError, "signed integer is out of range");
        a.error_pos = a.pos;
        return value;
    }
    return (int)v;
}

PyObject* ts_search(ZanArgs& a, PyObject* self, const char* type_name, const char* query, int min_value,
                    int num_cand, int max_dist, const std::function<int(TeraResult*)>& search) {
    ZanKeep keep;
    if (!ts_hold(keep, type_name, false, {self})) {
        return nullptr;
    }
    TeraResult* r = nullptr;
    {
        ZanReleased unlocked;
        r = new TeraResult(query, min_value, num_cand, max_dist, nullptr);
        if (search(r) < 0) {
            delete r;
            r = nullptr;
        }
    }
    // The candidates' info lists lie in the structure searched: the result
    // keeps it alive and goes stale when it is deleted, loaded or rebuilt.
    return a.object_result(&zt_info("TeraResult"), "TeraResult", r, &ZanModule<TeraResult>::destroy, self);
}

bool ts_alias_reader(ZanArgs& a, PyObject* aliases, std::unique_ptr<ZanAliasReader>* reader) {
    if (aliases) {
        *reader = std::make_unique<ZanAliasReader>(aliases, &a);
    }
    return !PyErr_Occurred();  // no list: refused before the build
}

PyObject* ts_file_build(ZanArgs& a, PyObject* self, const char* type_name,
                        std::initializer_list<PyObject*> read, const char* filename, int base,
                        const std::function<int(TeraReader*)>& build) {
    ZanKeep keep;
    if (!ts_hold(keep, type_name, true, {self}) || !ts_hold(keep, type_name, false, read)) {
        return nullptr;
    }
    int rc = 0;
    {
        ZanChange change(self, ZT_DATA_STEP);  // views of what it held are stale
        ZanReleased unlocked;
        AceFileInput input(filename, 100000, 1);
        TeraStandardReader reader(&input, base);
        rc = build(&reader);
    }
    return a.int_result(rc);
}

PyObject* ts_dump_call(ZanArgs& a, ZanIn& in, AceWrap* w, const char* type_name) {
    return ts_dump(a, in.self_object, w, in[0].s, static_cast<AceReporter*>(in[1].p), in[1].o, type_name);
}

PyObject* ts_load_call(ZanArgs& a, ZanIn& in, AceWrap* w, AceReporter* report, const char* type_name) {
    return ts_load(a, in.self_object, w, in[0].s, int(in[1].i), report, type_name);
}

PyObject* ts_map_result(ZanArgs& a, PyObject* self, const TeraMap* map) {
    if (!map) {
        return zan_raise_runtime_error("Function returned no object");
    }
    return zt_view(a, "TeraMap", const_cast<TeraMap*>(map), self);
}
