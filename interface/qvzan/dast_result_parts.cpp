// The parts of a result as Python types: dast.DastSuggestion (one record of
// the result, read and edited in place, a sequence of its field strings),
// dast.DastCandidate (one alternative of a field) and dast.DastStatus (the
// status of one field). All three are views into their result, which they keep
// alive; suggestions and candidates go stale with the edits that move the
// result's slots, statuses only when the result lets go of its kernel object.
#include "dare/result/dast_result.h"
#include "qvzan/dast_kinds.h"

namespace {

using Values = const int*;

// DastSuggestion ------------------------------------------------------------------

template <class Op>
PyObject* sugg_call(const char* name, const char* doc, PyObject* self, PyObject* args, PyObject* kwargs,
                    Op&& op) {
    return zan_method<DastSuggestion>(name, doc, self, args, kwargs, op);
}

template <size_t N, class Op>
PyObject* sugg_call(const char* name, const char* doc, const ZanIntParam (&params)[N], PyObject* self,
                    PyObject* args, PyObject* kwargs, Op&& op) {
    return zan_int_method<DastSuggestion>(name, doc, self, args, kwargs, params, op);
}

// A method with a str parameter, after an int one when field is given.
template <class Op>
PyObject* sugg_text_call(const char* name, const char* doc, const ZanIntParam* field, const char* param,
                         const char* help, PyObject* self, PyObject* args, PyObject* kwargs, Op&& op) {
    DastSuggestion* s = nullptr;
    int index = 0;
    const char* text = nullptr;
    return zan_call(
        name, doc, args, kwargs,
        [&](ZanArgs& a) {
            s = zan_self<DastSuggestion>(a, self);
            if (field) {
                index = a.get_req_int(field->name, field->help);
            }
            text = a.get_str(param, help);
        },
        [&](ZanArgs& a) { return a.int_result(op(s, index, text)); });
}

constexpr ZanIntParam FIELD[] = {{"field", "Field index"}};
constexpr ZanIntParam FIELD_IDX[] = {{"field_idx", "Field index"}};

int num_fields(const DastSuggestion* s) {
    return s->record ? s->record->get_num_fields() : 0;
}

// A field string, "" for an unset one, an index outside and a slot without record.
PyObject* field_rep(const DastSuggestion* s, int field) {
    const char* text = s->get_field_rep(field);
    return zan_text(text ? text : "");
}

PyObject* sugg_len(PyObject* self, PyObject* args, PyObject* kwargs) {
    return sugg_call("DastSuggestion.__len__", "Returns the number of fields of the suggestion.", self, args,
                     kwargs, [](ZanArgs&, DastSuggestion* s) { return zan_plain_int(num_fields(s)); });
}

PyObject* sugg_item(PyObject* self, PyObject* args, PyObject* kwargs) {
    static constexpr ZanIntParam index[] = {{"index", "Field index (negative: from the end)"}};
    return zan_sequence_item(
        "DastSuggestion",
        sugg_call("DastSuggestion.__getitem__", "Returns the string of a field (\"\" when unset).", index,
                  self, args, kwargs, [](ZanArgs&, DastSuggestion* s, Values v) -> PyObject* {
                      int i = zan_sequence_index("DastSuggestion", v[0], num_fields(s));
                      return i < 0 ? nullptr : field_rep(s, i);
                  }));
}

PyObject* sugg_get_field_rep(PyObject* self, PyObject* args, PyObject* kwargs) {
    return sugg_call("DastSuggestion.get_field_rep",
                     "Returns the string representation for a specific field.", FIELD, self, args, kwargs,
                     [](ZanArgs&, DastSuggestion* s, Values v) { return field_rep(s, v[0]); });
}

PyObject* sugg_get_record_info(PyObject* self, PyObject* args, PyObject* kwargs) {
    return sugg_call("DastSuggestion.get_record_info", "Returns the record-level information string.", self,
                     args, kwargs, [](ZanArgs& a, DastSuggestion* s) {
                         return a.str_result(s->record ? s->get_record_info() : nullptr);
                     });
}

PyObject* sugg_set_record_info(PyObject* self, PyObject* args, PyObject* kwargs) {
    return sugg_text_call("DastSuggestion.set_record_info", "Sets the record-level information string.",
                          nullptr, "info", "Information string", self, args, kwargs,
                          [](DastSuggestion* s, int, const char* t) { return s->set_record_info(t); });
}

PyObject* sugg_append_record_info(PyObject* self, PyObject* args, PyObject* kwargs) {
    return sugg_text_call("DastSuggestion.append_record_info",
                          "Appends to the record-level information string.", nullptr, "info",
                          "Information string to append", self, args, kwargs,
                          [](DastSuggestion* s, int, const char* t) { return s->append_record_info(t); });
}

PyObject* sugg_get_field_info(PyObject* self, PyObject* args, PyObject* kwargs) {
    return sugg_call("DastSuggestion.get_field_info", "Returns the field-level information string.",
                     FIELD_IDX, self, args, kwargs, [](ZanArgs& a, DastSuggestion* s, Values v) {
                         return a.str_result(s->get_field_info(v[0]));
                     });
}

PyObject* sugg_set_field_info(PyObject* self, PyObject* args, PyObject* kwargs) {
    return sugg_text_call("DastSuggestion.set_field_info", "Sets the field-level information string.",
                          FIELD_IDX, "info", "Information string", self, args, kwargs,
                          [](DastSuggestion* s, int i, const char* t) { return s->set_field_info(i, t); });
}

PyObject* sugg_get_field_quality(PyObject* self, PyObject* args, PyObject* kwargs) {
    return sugg_call("DastSuggestion.get_field_quality", "Returns the quality value for a specific field.",
                     FIELD_IDX, self, args, kwargs, [](ZanArgs&, DastSuggestion* s, Values v) {
                         return zan_plain_int(s->get_field_quality(v[0]));
                     });
}

PyObject* sugg_get_quality(PyObject* self, PyObject* args, PyObject* kwargs) {
    return sugg_call("DastSuggestion.get_quality", "Returns the overall quality value of the suggestion.",
                     self, args, kwargs, [](ZanArgs& a, DastSuggestion* s) {
                         return a.int_result(s->record ? s->get_quality() : -1);
                     });
}

PyObject* sugg_get_record_id(PyObject* self, PyObject* args, PyObject* kwargs) {
    return sugg_call("DastSuggestion.get_record_id", "Returns the unique record identifier.", self, args,
                     kwargs,
                     [](ZanArgs& a, DastSuggestion* s) { return zan_unsigned_id(a, s->get_record_id()); });
}

PyObject* sugg_set_rep(PyObject* self, PyObject* args, PyObject* kwargs) {
    return sugg_text_call("DastSuggestion.set_rep", "Sets the string representation for a specific field.",
                          FIELD, "new_rep", "New string representation", self, args, kwargs,
                          [](DastSuggestion* s, int i, const char* t) { return s->set_rep(i, t); });
}

PyObject* sugg_set_quality(PyObject* self, PyObject* args, PyObject* kwargs) {
    static constexpr ZanIntParam qual[] = {{"qual", "Quality value (0-255)"}};
    return sugg_call(
        "DastSuggestion.set_quality", "Sets the overall quality value of the suggestion.", qual, self, args,
        kwargs, [](ZanArgs& a, DastSuggestion* s, Values v) { return a.int_result(s->set_quality(v[0])); });
}

PyObject* sugg_set_field_quality(PyObject* self, PyObject* args, PyObject* kwargs) {
    static constexpr ZanIntParam params[] = {{"field", "Field index"}, {"qual", "Quality value (0-255)"}};
    return sugg_call("DastSuggestion.set_field_quality", "Sets the quality value for a specific field.",
                     params, self, args, kwargs, [](ZanArgs& a, DastSuggestion* s, Values v) {
                         return a.int_result(s->set_field_quality(v[0], v[1]));
                     });
}

// The kernel's copy leaves a suggestion copied onto its own slot unchanged.
PyObject* sugg_copy(PyObject* self, PyObject* args, PyObject* kwargs) {
    DastSuggestion* s = nullptr;
    DastSuggestion* source = nullptr;
    return zan_call(
        "DastSuggestion.copy", "Copies the content from another suggestion.", args, kwargs,
        [&](ZanArgs& a) {
            s = zan_self<DastSuggestion>(a, self);
            source = zan_get_object<DastSuggestion>(a, "source", "Source suggestion to copy from");
        },
        [&](ZanArgs& a) { return a.int_result(s->copy(*source)); });
}

// DastCandidate -------------------------------------------------------------------

template <class Op>
PyObject* cand_call(const char* name, const char* doc, PyObject* self, PyObject* args, PyObject* kwargs,
                    Op&& op) {
    return zan_method<DastCandidate>(name, doc, self, args, kwargs, op);
}

PyObject* cand_get_rep(PyObject* self, PyObject* args, PyObject* kwargs) {
    return cand_call("DastCandidate.get_rep", "Returns the string representation of the candidate.", self,
                     args, kwargs, [](ZanArgs& a, DastCandidate* c) { return a.str_result(c->get_rep()); });
}

PyObject* cand_get_quality(PyObject* self, PyObject* args, PyObject* kwargs) {
    return cand_call("DastCandidate.get_quality", "Returns the quality value of the candidate (0-255).", self,
                     args, kwargs,
                     [](ZanArgs& a, DastCandidate* c) { return a.int_result(c->get_quality()); });
}

PyObject* cand_get_status(PyObject* self, PyObject* args, PyObject* kwargs) {
    return cand_call("DastCandidate.get_status", "Returns the status flags of the candidate.", self, args,
                     kwargs, [](ZanArgs& a, DastCandidate* c) { return a.int_result(c->get_status()); });
}

PyObject* cand_get_num_hits(PyObject* self, PyObject* args, PyObject* kwargs) {
    return cand_call("DastCandidate.get_num_hits",
                     "Returns the number of hits/occurrences for this candidate.", self, args, kwargs,
                     [](ZanArgs& a, DastCandidate* c) { return a.int_result(c->get_num_hits()); });
}

// The setters store their value first, a negative one included, and then
// return it as a checked code.
PyObject* cand_set_num_hits(PyObject* self, PyObject* args, PyObject* kwargs) {
    static constexpr ZanIntParam n[] = {{"n", "Number of hits"}};
    return zan_int_method<DastCandidate>("DastCandidate.set_num_hits",
                                         "Sets the number of hits/occurrences for this candidate.", self,
                                         args, kwargs, n, [](ZanArgs& a, DastCandidate* c, Values v) {
                                             c->set_num_hits(v[0]);
                                             return a.int_result(v[0]);
                                         });
}

PyObject* cand_set_status(PyObject* self, PyObject* args, PyObject* kwargs) {
    static constexpr ZanIntParam stat[] = {{"stat", "Status flags"}};
    return zan_int_method<DastCandidate>("DastCandidate.set_status",
                                         "Sets the status flags of the candidate.", self, args, kwargs, stat,
                                         [](ZanArgs& a, DastCandidate* c, Values v) {
                                             c->set_status(v[0]);
                                             return a.int_result(v[0]);
                                         });
}

// DastStatus ------------------------------------------------------------------------

template <class Op>
PyObject* status_call(const char* name, const char* doc, PyObject* self, PyObject* args, PyObject* kwargs,
                      Op&& op) {
    return zan_method<DastStatus, zan_lasting_self<DastStatus>>(name, doc, self, args, kwargs, op);
}

// The character of a call mode; the detect modes with a digit show as "-".
const char* mode_char(int mode) {
    switch (mode) {
        case -1:
            return " ";
        case 1:
            return "#";
        case 2:
            return "!";
        case 3:
            return ">";
        case 4:
            return "?";
        case 5:
            return "<";
        case 16:
            return "+";
        case 17:
            return "*";
        default:
            return "-";
    }
}

PyObject* status_best_cand(PyObject* self, PyObject* args, PyObject* kwargs) {
    return status_call("DastStatus.best_cand", "Returns the best (highest quality) candidate.", self, args,
                       kwargs, [](ZanArgs&, DastStatus* s) { return zan_plain_int(s->best_cand()); });
}

PyObject* status_get_string(PyObject* self, PyObject* args, PyObject* kwargs) {
    return status_call("DastStatus.get_string", "Returns the query string for this field.", self, args,
                       kwargs, [](ZanArgs& a, DastStatus* s) {
                           a.check = false;
                           return a.str_result(s->get_string());
                       });
}

PyObject* status_get_status(PyObject* self, PyObject* args, PyObject* kwargs) {
    return status_call("DastStatus.get_status", "Returns the status flags.", self, args, kwargs,
                       [](ZanArgs& a, DastStatus* s) { return a.int_result(s->get_status()); });
}

PyObject* status_get_mode(PyObject* self, PyObject* args, PyObject* kwargs) {
    return status_call("DastStatus.get_mode", "Returns the search mode as a single-character string.", self,
                       args, kwargs,
                       [](ZanArgs& a, DastStatus* s) { return a.str_result(mode_char(s->get_mode())); });
}

PyObject* status_num_records(PyObject* self, PyObject* args, PyObject* kwargs) {
    return status_call("DastStatus.num_records", "Returns the number of matching records.", self, args,
                       kwargs, [](ZanArgs& a, DastStatus* s) { return a.int_result(s->num_records()); });
}

PyObject* status_get_weight(PyObject* self, PyObject* args, PyObject* kwargs) {
    return status_call("DastStatus.get_weight", "Returns the weight/importance of this field.", self, args,
                       kwargs, [](ZanArgs& a, DastStatus* s) { return a.int_result(s->get_weight()); });
}

PyObject* status_get_field_name(PyObject* self, PyObject* args, PyObject* kwargs) {
    return status_call("DastStatus.get_field_name", "Returns the name of this field.", self, args, kwargs,
                       [](ZanArgs& a, DastStatus* s) {
                           a.check = false;
                           return a.str_result(s->get_field_name());
                       });
}

// Registered in this order; each type's table lists them last first.
ZanMethodNode sugg_nodes[] = {
    {nullptr, "get_field_rep", sugg_get_field_rep, 3, nullptr, "str"},
    {nullptr, "get_record_info", sugg_get_record_info, 3, nullptr, "str"},
    {nullptr, "set_record_info", sugg_set_record_info, 3, nullptr, "int"},
    {nullptr, "append_record_info", sugg_append_record_info, 3, nullptr, "int"},
    {nullptr, "get_field_info", sugg_get_field_info, 3, nullptr, "str"},
    {nullptr, "set_field_info", sugg_set_field_info, 3, nullptr, "int"},
    {nullptr, "get_field_quality", sugg_get_field_quality, 3, nullptr, "int"},
    {nullptr, "get_quality", sugg_get_quality, 3, nullptr, "int"},
    {nullptr, "get_record_id", sugg_get_record_id, 3, nullptr, "int"},
    {nullptr, "set_rep", sugg_set_rep, 3, nullptr, "int"},
    {nullptr, "set_quality", sugg_set_quality, 3, nullptr, "int"},
    {nullptr, "set_field_quality", sugg_set_field_quality, 3, nullptr, "int"},
    {nullptr, "copy", sugg_copy, 3, nullptr, "int"},
    {nullptr, "__len__", sugg_len, 3, nullptr, "int"},
    {nullptr, "__getitem__", sugg_item, 3, nullptr, "str"},
};
ZanMethodNode cand_nodes[] = {
    {nullptr, "get_rep", cand_get_rep, 3, nullptr, "str"},
    {nullptr, "get_quality", cand_get_quality, 3, nullptr, "int"},
    {nullptr, "get_status", cand_get_status, 3, nullptr, "int"},
    {nullptr, "get_num_hits", cand_get_num_hits, 3, nullptr, "int"},
    {nullptr, "set_num_hits", cand_set_num_hits, 3, nullptr, "int"},
    {nullptr, "set_status", cand_set_status, 3, nullptr, "int"},
};
ZanMethodNode status_nodes[] = {
    {nullptr, "best_cand", status_best_cand, 3, nullptr, "int"},
    {nullptr, "get_string", status_get_string, 3, nullptr, "str | None"},
    {nullptr, "get_status", status_get_status, 3, nullptr, "int"},
    {nullptr, "get_mode", status_get_mode, 3, nullptr, "str"},
    {nullptr, "num_records", status_num_records, 3, nullptr, "int"},
    {nullptr, "get_weight", status_get_weight, 3, nullptr, "int"},
    {nullptr, "get_field_name", status_get_field_name, 3, nullptr, "str | None"},
};

const int registered = zan_register_type("DastSuggestion", sugg_nodes) +
                       zan_register_type("DastCandidate", cand_nodes) +
                       zan_register_type("DastStatus", status_nodes);

}  // namespace
