// The type dast.DareMultiQuery: one query text and one call mode per session
// field, filled from Python and handed to a session. Indexes outside the
// fields are answered with None or -1, not raised.
#include "dare/session/dare_multi_query.h"
#include "qvzan/dast_kinds.h"

namespace {

// A session has at most 255 fields (its count is 8 bits wide).
constexpr int MAX_QUERY_FIELDS = 255;

int query_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    int num_fields = 0;
    return zan_dast_init<DareMultiQuery>(
        self, "DareMultiQuery", "Create a multi-field query container.", args, kwargs,
        [&](ZanArgs& a) { num_fields = a.get_req_int("num_fields", "number of session fields"); },
        [&](ZanArgs&) -> DareMultiQuery* {
            if (num_fields < 0 || num_fields > MAX_QUERY_FIELDS) {
                PyErr_Format(zan_cache.value_error, "Number of fields out of range: %d (0 to %d)", num_fields,
                             MAX_QUERY_FIELDS);
                return nullptr;
            }
            return new DareMultiQuery(num_fields);
        });
}

constexpr ZanIntParam FIELD_NUM[] = {{"field_num", "field index"}};

PyObject* query_delete(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zan_dast_delete("DareMultiQuery.delete", "Destructor of C++ object of type DareMultiQuery", self,
                           args, kwargs);
}

PyObject* query_enter(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zan_dast_enter("DareMultiQuery.__enter__", self, args, kwargs);
}

PyObject* query_exit(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zan_dast_exit("DareMultiQuery.__exit__", self, args, kwargs);
}

PyObject* query_len(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zan_method<DareMultiQuery>("DareMultiQuery.__len__", "Returns the number of fields.", self, args,
                                      kwargs,
                                      [](ZanArgs&, DareMultiQuery* q) { return zan_plain_int(q->count()); });
}

PyObject* query_get_num_fields(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zan_method<DareMultiQuery>("DareMultiQuery.get_num_fields",
                                      "Get number of fields in this query object.", self, args, kwargs,
                                      [](ZanArgs& a, DareMultiQuery* q) { return a.int_result(q->count()); });
}

PyObject* query_get_query(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zan_int_method<DareMultiQuery>("DareMultiQuery.get_query", "Get query string for a field index.",
                                          self, args, kwargs, FIELD_NUM,
                                          [](ZanArgs& a, DareMultiQuery* q, const int* v) {
                                              a.check = false;
                                              return a.str_result(q->get_query(v[0]));
                                          });
}

PyObject* query_get_mode(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zan_int_method<DareMultiQuery>(
        "DareMultiQuery.get_mode", "Get call mode for a field index.", self, args, kwargs, FIELD_NUM,
        [](ZanArgs&, DareMultiQuery* q, const int* v) { return zan_plain_int(q->get_mode(v[0])); });
}

PyObject* query_set_query(PyObject* self, PyObject* args, PyObject* kwargs) {
    DareMultiQuery* q = nullptr;
    int field = 0;
    const char* text = nullptr;
    return zan_call(
        "DareMultiQuery.set_query", "Set query string for a field index.", args, kwargs,
        [&](ZanArgs& a) {
            q = zan_self<DareMultiQuery>(a, self);
            field = a.get_req_int("field_num", "field index");
            text = a.get_str("query", "query string");
        },
        [&](ZanArgs&) { return zan_plain_int(q->set_query(field, text)); });
}

PyObject* query_set_mode(PyObject* self, PyObject* args, PyObject* kwargs) {
    DareMultiQuery* q = nullptr;
    int field = 0, mode = 0;
    return zan_call(
        "DareMultiQuery.set_mode", "Set call mode for a field index.", args, kwargs,
        [&](ZanArgs& a) {
            q = zan_self<DareMultiQuery>(a, self);
            field = a.get_req_int("field_num", "field index");
            mode = zan_get_req_enum(a, zan_dast_enum("CallMode"), "mode", "call mode enum value");
        },
        [&](ZanArgs&) { return zan_plain_int(q->set_mode(field, mode)); });
}

// Registered in this order; the type's table lists them last first.
ZanMethodNode nodes[] = {
    {nullptr, "delete", query_delete, 3, nullptr, "None"},
    {nullptr, "get_num_fields", query_get_num_fields, 3, nullptr, "int"},
    {nullptr, "get_query", query_get_query, 3, nullptr, "str | None"},
    {nullptr, "get_mode", query_get_mode, 3, nullptr, "int"},
    {nullptr, "set_query", query_set_query, 3, nullptr, "int"},
    {nullptr, "set_mode", query_set_mode, 3, nullptr, "int"},
    {nullptr, "__enter__", query_enter, 3, nullptr, "SELF"},
    {nullptr, "__exit__", query_exit, 3, nullptr, "None"},
    {nullptr, "__len__", query_len, 3, nullptr, "int"},
};
const int registered = zan_register_type("DareMultiQuery", nodes, query_init);

}  // namespace
