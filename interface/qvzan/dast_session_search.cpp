// dast.DastSession searched and its results handed to Python: search with
// one query and call mode per field (the interpreter lock released), the
// other result makers (suggest, assess, get_row, generate_sample), the cached
// result viewed and replaced, deferred transformations and the small
// field-level operations. Every result returned is owned by its object.
#include <cstring>

#include "dare/result/dast_result.h"
#include "dare/session/dare_multi_query.h"
#include "qvzan/dast_session.h"
#include "qvzan/zan_rows.h"

namespace {

// Reads the modes of a search: a list of one CallMode member per field.
// False when the list does not fit (an error of the host's list query, or a
// TypeError for an item that is no member, stays pending).
bool read_modes(PyObject* modes, int n, DareMultiQuery* q, const char* const* strings) {
    if (PyList_Size(modes) != n) {  // not a list: SystemError pending
        return false;
    }
    const ZanEnumInfo& call_mode = zan_enum("CallMode");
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

DastSession* ses(ZanIn& in) {
    return in.me<DastSession>();
}

PyObject* search(ZanArgs& a, ZanIn& in) {
    DastSession* s = ses(in);
    const int n = s->num_fields();
    const bool delay = in[2].i != 0;
    DareMultiQuery q(n);
    DastResult* r = nullptr;
    if (in[0].i == n && read_modes(in[1].o, n, &q, in[0].list)) {
        r = zan_session_unlocked(s, [&] { return s->search(&q, delay); });
    }
    if (!r) {
        return zan_raise_runtime_error("Function returned no object");
    }
    return zan_session_result(a, r);
}

PyObject* suggest(ZanArgs& a, ZanIn& in) {
    DastSession* s = ses(in);
    const bool delay = in[0].i != 0;
    DastResult* r = zan_session_unlocked(s, [&] { return s->suggest(in[1].s, delay, 0, -1); });
    return zan_session_result(a, r);
}

// The session takes the result over: the Python object lets go of it.
PyObject* cache(ZanArgs& a, ZanIn& in) {
    if (PyObject* given = in[0].o) {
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
    ses(in)->cache_result(static_cast<DastResult*>(in[0].p));
    return a.int_result(0);
}

// The key mode of an abstraction sort name.
int sort_key_mode(const char* name) {
    if (std::strcmp(name, "MIN") == 0) {
        return 4;
    }
    return std::strcmp(name, "MAX") == 0 ? 8 : 2;
}

PyObject* get_row(ZanArgs& a, ZanIn& in) {
    const char* sort_abstr = in[5].s;
    return zan_session_result(a, ses(in)->get_row(in[0].s, in[2].s, int(in[3].i), int(in[4].i), in[1].i != 0,
                                                  sort_key_mode(sort_abstr ? sort_abstr : "")));
}

constexpr ZanArg DELAY = {ZK_KW_FLAG, "delay_transform", nullptr};
constexpr ZanArg FIELD = {ZK_STR, "field", "field name"};

// clang-format off
const ZanRow rows[] = {
    {"copy_result", "int", "Copies the result from one field to another.",
     {{ZK_STR, "field_from", "(field_from) Source field for the query and mode"},
      {ZK_STR, "field_to", "Target field which should be set"}},
     ZAN_DO(return a.int_result(ses(in)->copy_result(in[0].s, in[1].s)))},
    {"persist_result", "int", "Persist a volatile local result on this field as global result.", {FIELD},
     ZAN_DO(return a.int_result(ses(in)->persist_result(in[0].s)))},
    {"generate_sample", "DastResult", "Generate a representative sample of values for a field.", {FIELD},
     ZAN_DO(return zan_session_result(a, ses(in)->generate_sample(in[0].s)))},
    {"suggest", "DastResult",
     "Generate suggestions based on current context across all fields.\nReturns ranked record suggestions "
     "that match the current selection.",
     {DELAY, {ZK_OPT_STR, "logic", "optional logic override"}}, suggest},
    {"cache", "int",
     "Caches a result replacing a potential older cached result.\nThe result is then managed and should not "
     "be deleted by the user.",
     {{ZK_OPT_OBJECT, "result", "Result which should be cached", "DastResult"}}, cache},
    {"view", "DastResult",
     "Gets a view on the currently cached result.\nif both from and to are -1, returns the full result,\n"
     "which is then not cached any more.\nThe returned result must be deleted by the user.",
     {{ZK_INT, "fromval", "Index of the first included suggestion", nullptr, -1},
      {ZK_INT, "toval", "Index of the first not included suggestion", nullptr, -1}},
     ZAN_DO(return zan_session_result(a, ses(in)->view(int(in[0].i), int(in[1].i))))},
    {"search", "DastResult", "Update all fields from a multi-query and build combined result suggestions.",
     {{ZK_DAST_STRS, "strings", "query strings"}, {ZK_ANY, "modes", "query modes", "Python object"}, DELAY},
     search},
    {"assess", "DastResult",
     "Run rule-engine assessment on the multi-field query and return assessed records.",
     {{ZK_BINDING, "mquery", "multi-field query", "DareMultiQuery"}},
     ZAN_DO(return zan_session_result(a, ses(in)->assess(static_cast<DareMultiQuery*>(in[0].p))))},
    {"get_row", "DastResult", "Get specific rows/records from a result set.",
     {{ZK_STR, "record_list", "record list spec (ids/ranges)"}, {ZK_KW_FLAG, "reverse", nullptr},
      {ZK_OPT_STR, "sort_field", "field to sort by"}, {ZK_KW_INT, "start", "start index"},
      {ZK_KW_INT, "end", "end index", nullptr, -1},
      {ZK_OPT_STR, "sort_abstr", "abstraction sort mode: MIN, MAX, FIRST", "MIN"}},
     get_row},
    {"transform_res", "int",
     "Apply result transformations and display functions to the result\nif not done already.",
     {{ZK_BINDING, "result", "Result on which the transformations should be applied", "DastResult"}},
     ZAN_DO(return a.int_result(ses(in)->transform_res(static_cast<DastResult*>(in[0].p))))},
    {"reshape_quality", "int", "Rescale a given quality on a given field, identified by field name",
     {{ZK_STR, "field", "Name of the session field to rescale the quality for"},
      {ZK_REQ_INT, "qual", "Quality value to rescale"},
      {ZK_KW_FLAG, "empty", "Indicates whether the field was empty/undefined for this entry"}},
     ZAN_DO(return a.int_result(ses(in)->reshape_quality(in[0].s, int(in[1].i), in[2].i != 0)))},
};
// clang-format on
const int registered = zan_register_rows("DastSession", rows, nullptr, zan_row_self<DastSession>);

}  // namespace
