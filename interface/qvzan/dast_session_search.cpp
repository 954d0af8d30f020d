// dast.DastSession searched and its results handed to Python: search with
// one query and call mode per field (the interpreter lock released), the
// other result makers (suggest, assess, get_row, generate_sample), the cached
// result viewed and replaced, deferred transformations and the small
// field-level operations. Every result returned is owned by its object.
#include <cstring>

#include "dare/result/dast_result.h"
#include "dare/session/dare_multi_query.h"
#include "qvzan/dast_session.h"

namespace {

// Reads the modes of a search: a list of one CallMode member per field.
// False when the list does not fit (an error of the host's list query, or a
// TypeError for an item that is no member, stays pending).
bool read_modes(PyObject* modes, int n, DareMultiQuery* q, const char* const* strings) {
    if (PyList_Size(modes) != n) {  // not a list: SystemError pending
        return false;
    }
    const ZanEnumInfo& call_mode = zan_dast_enum("CallMode");
    for (int i = 0; i < n; i++) {
        PyObject* item = PyList_GetItem(modes, i);
        if (call_mode.created && !zan_is_enum(call_mode, item)) {
            char type[128];
            PyErr_Format(zan_cache.type_error,
                         "Expected CallMode for argument 'modes' at position %d, got %s", i,
                         zan_type_name(item, type, sizeof type));
            return false;
        }
        const long mode = PyLong_AsLong(item);
        if (mode == -1 && PyErr_Occurred()) {
            return false;
        }
        q->set_mode(i, int(mode));
        if (mode != 0) {
            q->set_query(i, strings[i]);
        }
    }
    return true;
}

PyObject* session_search(PyObject* self, PyObject* args, PyObject* kwargs) {
    DastSession* s = nullptr;
    const char* const* strings = nullptr;
    int count = 0;
    PyObject* modes = nullptr;
    bool delay = false;
    return zan_call(
        "DastSession.search", "Update all fields from a multi-query and build combined result suggestions.",
        args, kwargs,
        [&](ZanArgs& a) {
            s = zan_self<DastSession>(a, self);
            strings = zan_get_str_list(a, "strings", "query strings", &count);
            modes = a.get_object("modes", "Python object", "query modes");
            delay = a.get_kw_flag("delay_transform", nullptr);
        },
        [&](ZanArgs& a) -> PyObject* {
            const int n = s->num_fields();
            DareMultiQuery q(n);
            DastResult* r = nullptr;
            if (count == n && read_modes(modes, n, &q, strings)) {
                r = zan_session_unlocked(s, [&] { return s->search(&q, delay); });
            }
            if (!r) {
                return zan_raise_runtime_error("Function returned no object");
            }
            return zan_session_result(a, r);
        });
}

PyObject* session_suggest(PyObject* self, PyObject* args, PyObject* kwargs) {
    DastSession* s = nullptr;
    bool delay = false;
    const char* logic = nullptr;
    return zan_call(
        "DastSession.suggest",
        "Generate suggestions based on current context across all fields.\n"
        "Returns ranked record suggestions that match the current selection.",
        args, kwargs,
        [&](ZanArgs& a) {
            s = zan_self<DastSession>(a, self);
            delay = a.get_kw_flag("delay_transform", nullptr);
            logic = a.get_opt_str("logic", "optional logic override", nullptr);
        },
        [&](ZanArgs& a) {
            DastResult* r = zan_session_unlocked(s, [&] { return s->suggest(logic, delay, 0, -1); });
            return zan_session_result(a, r);
        });
}

PyObject* session_view(PyObject* self, PyObject* args, PyObject* kwargs) {
    DastSession* s = nullptr;
    int from = -1, to = -1;
    return zan_call(
        "DastSession.view",
        "Gets a view on the currently cached result.\nif both from and to are -1, returns the full result,\n"
        "which is then not cached any more.\nThe returned result must be deleted by the user.",
        args, kwargs,
        [&](ZanArgs& a) {
            s = zan_self<DastSession>(a, self);
            from = a.get_int("fromval", "Index of the first included suggestion", -1);
            to = a.get_int("toval", "Index of the first not included suggestion", -1);
        },
        [&](ZanArgs& a) { return zan_session_result(a, s->view(from, to)); });
}

// The session takes the result over: the Python object lets go of it.
PyObject* session_cache(PyObject* self, PyObject* args, PyObject* kwargs) {
    DastSession* s = nullptr;
    DastResult* r = nullptr;
    PyObject* given = nullptr;
    return zan_call(
        "DastSession.cache",
        "Caches a result replacing a potential older cached result.\n"
        "The result is then managed and should not be deleted by the user.",
        args, kwargs,
        [&](ZanArgs& a) {
            s = zan_self<DastSession>(a, self);
            r = static_cast<DastResult*>(zan_get_binding(a, ZanModule<DastResult>::info, "DastResult",
                                                         "result", "Result which should be cached",
                                                         ZAN_OBJECT_OPTIONAL, &given));
        },
        [&](ZanArgs& a) -> PyObject* {
            if (given) {
                auto* z = reinterpret_cast<ZanObject*>(given);
                if (!z->deleter) {
                    PyErr_SetString(zan_cache.value_error, "Cannot take over a borrowed DastResult object");
                    return nullptr;
                }
                if (!zan_may_release(given, &a)) {
                    return nullptr;
                }
                z->kernel = nullptr;
                z->deleter = nullptr;
                zan_bump_generation(given);
            }
            s->cache_result(r);
            return a.int_result(0);
        });
}

PyObject* session_assess(PyObject* self, PyObject* args, PyObject* kwargs) {
    DastSession* s = nullptr;
    DareMultiQuery* q = nullptr;
    return zan_call(
        "DastSession.assess",
        "Run rule-engine assessment on the multi-field query and return assessed records.", args, kwargs,
        [&](ZanArgs& a) {
            s = zan_self<DastSession>(a, self);
            q = zan_get_object<DareMultiQuery>(a, "mquery", "multi-field query");
        },
        [&](ZanArgs& a) { return zan_session_result(a, s->assess(q)); });
}

// The key mode of an abstraction sort name.
int sort_key_mode(const char* name) {
    if (std::strcmp(name, "MIN") == 0) {
        return 4;
    }
    return std::strcmp(name, "MAX") == 0 ? 8 : 2;
}

PyObject* session_get_row(PyObject* self, PyObject* args, PyObject* kwargs) {
    DastSession* s = nullptr;
    const char *list = nullptr, *sort_field = nullptr, *sort_abstr = nullptr;
    bool reverse = false;
    int start = 0, end = -1;
    return zan_call(
        "DastSession.get_row", "Get specific rows/records from a result set.", args, kwargs,
        [&](ZanArgs& a) {
            s = zan_self<DastSession>(a, self);
            list = a.get_str("record_list", "record list spec (ids/ranges)");
            reverse = a.get_kw_flag("reverse", nullptr);
            sort_field = a.get_opt_str("sort_field", "field to sort by", nullptr);
            start = a.get_kw_int("start", "start index", 0);
            end = a.get_kw_int("end", "end index", -1);
            sort_abstr = a.get_opt_str("sort_abstr", "abstraction sort mode: MIN, MAX, FIRST", "MIN");
        },
        [&](ZanArgs& a) {
            return zan_session_result(a, s->get_row(list, sort_field, start, end, reverse,
                                                    sort_key_mode(sort_abstr ? sort_abstr : "")));
        });
}

PyObject* session_generate_sample(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zan_session_str_call(
        "DastSession.generate_sample", "Generate a representative sample of values for a field.", "field",
        "field name", self, args, kwargs, [](ZanArgs& a, DastSession* s, const char* field) {
            return zan_session_result(a, s->generate_sample(field));
        });
}

PyObject* session_transform_res(PyObject* self, PyObject* args, PyObject* kwargs) {
    DastSession* s = nullptr;
    DastResult* r = nullptr;
    return zan_call(
        "DastSession.transform_res",
        "Apply result transformations and display functions to the result\nif not done already.", args,
        kwargs,
        [&](ZanArgs& a) {
            s = zan_self<DastSession>(a, self);
            r = zan_get_object<DastResult>(a, "result",
                                           "Result on which the transformations should be applied");
        },
        [&](ZanArgs& a) { return a.int_result(s->transform_res(r)); });
}

PyObject* session_copy_result(PyObject* self, PyObject* args, PyObject* kwargs) {
    DastSession* s = nullptr;
    const char *from = nullptr, *to = nullptr;
    return zan_call(
        "DastSession.copy_result", "Copies the result from one field to another.", args, kwargs,
        [&](ZanArgs& a) {
            s = zan_self<DastSession>(a, self);
            from = a.get_str("field_from", "(field_from) Source field for the query and mode");
            to = a.get_str("field_to", "Target field which should be set");
        },
        [&](ZanArgs& a) { return a.int_result(s->copy_result(from, to)); });
}

PyObject* session_persist_result(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zan_session_str_call(
        "DastSession.persist_result", "Persist a volatile local result on this field as global result.",
        "field", "field name", self, args, kwargs,
        [](ZanArgs& a, DastSession* s, const char* field) { return a.int_result(s->persist_result(field)); });
}

PyObject* session_reshape_quality(PyObject* self, PyObject* args, PyObject* kwargs) {
    DastSession* s = nullptr;
    const char* field = nullptr;
    int qual = 0;
    bool empty = false;
    return zan_call(
        "DastSession.reshape_quality", "Rescale a given quality on a given field, identified by field name",
        args, kwargs,
        [&](ZanArgs& a) {
            s = zan_self<DastSession>(a, self);
            field = a.get_str("field", "Name of the session field to rescale the quality for");
            qual = a.get_req_int("qual", "Quality value to rescale");
            empty = a.get_kw_flag("empty", "Indicates whether the field was empty/undefined for this entry");
        },
        [&](ZanArgs& a) { return a.int_result(s->reshape_quality(field, qual, empty)); });
}

ZanMethodNode nodes[] = {
    {nullptr, "copy_result", session_copy_result, 3, nullptr, "int"},
    {nullptr, "persist_result", session_persist_result, 3, nullptr, "int"},
    {nullptr, "generate_sample", session_generate_sample, 3, nullptr, "DastResult"},
    {nullptr, "suggest", session_suggest, 3, nullptr, "DastResult"},
    {nullptr, "cache", session_cache, 3, nullptr, "int"},
    {nullptr, "view", session_view, 3, nullptr, "DastResult"},
    {nullptr, "search", session_search, 3, nullptr, "DastResult"},
    {nullptr, "assess", session_assess, 3, nullptr, "DastResult"},
    {nullptr, "get_row", session_get_row, 3, nullptr, "DastResult"},
    {nullptr, "transform_res", session_transform_res, 3, nullptr, "int"},
    {nullptr, "reshape_quality", session_reshape_quality, 3, nullptr, "int"},
};
const int registered = zan_register_type("DastSession", nodes);

}  // namespace
