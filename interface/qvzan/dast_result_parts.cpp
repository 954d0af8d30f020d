// The parts of a result as Python types: dast.DastSuggestion (one record of
// the result, read and edited in place, a sequence of its field strings),
// dast.DastCandidate (one alternative of a field) and dast.DastStatus (the
// status of one field). All three are views into their result, which they keep
// alive; suggestions and candidates go stale with the edits that move the
// result's slots, statuses only when the result lets go of its kernel object.
#include "dare/result/dast_result.h"
#include "qvzan/dast_kinds.h"
#include "qvzan/zan_rows.h"

namespace {

DastSuggestion* sug(ZanIn& in) {
    return in.me<DastSuggestion>();
}

int num_fields(const DastSuggestion* s) {
    return s->record ? s->record->get_num_fields() : 0;
}

// A field string, "" for an unset one, an index outside and a slot without record.
PyObject* field_rep(const DastSuggestion* s, int field) {
    const char* text = s->get_field_rep(field);
    return zan_text(text ? text : "");
}

PyObject* sugg_item(ZanArgs&, ZanIn& in) {
    int i = zan_sequence_index("DastSuggestion", int(in[0].i), num_fields(sug(in)));
    return i < 0 ? nullptr : field_rep(sug(in), i);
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

// A status outlives its result's edits.
void* status_self(ZanArgs& a, PyObject* self, const char*) {
    return zan_lasting_self<DastStatus>(a, self);
}

constexpr ZanArg FIELD = {ZK_REQ_INT, "field", "Field index"};
constexpr ZanArg FIELD_IDX = {ZK_REQ_INT, "field_idx", "Field index"};
constexpr ZanArg INFO = {ZK_STR, "info", "Information string"};
#define QV_SUGG_SET(name, doc, expr, ...) \
    { name, "int", doc, {__VA_ARGS__}, ZAN_DO(return a.int_result(sug(in)->expr)) }

// clang-format off
const ZanRow sugg_rows[] = {
    {"get_field_rep", "str", "Returns the string representation for a specific field.", {FIELD},
     ZAN_DO(return field_rep(sug(in), int(in[0].i)))},
    {"get_record_info", "str", "Returns the record-level information string.", {},
     ZAN_DO(return a.str_result(sug(in)->record ? sug(in)->get_record_info() : nullptr))},
    QV_SUGG_SET("set_record_info", "Sets the record-level information string.", set_record_info(in[0].s),
     INFO),
    QV_SUGG_SET("append_record_info", "Appends to the record-level information string.",
                append_record_info(in[0].s), {ZK_STR, "info", "Information string to append"}),
    {"get_field_info", "str", "Returns the field-level information string.", {FIELD_IDX},
     ZAN_DO(return a.str_result(sug(in)->get_field_info(int(in[0].i))))},
    QV_SUGG_SET("set_field_info", "Sets the field-level information string.",
                set_field_info(int(in[0].i), in[1].s), FIELD_IDX, INFO),
    {"get_field_quality", "int", "Returns the quality value for a specific field.", {FIELD_IDX},
     ZAN_DO(return zan_plain_int(sug(in)->get_field_quality(int(in[0].i))))},
    {"get_quality", "int", "Returns the overall quality value of the suggestion.", {},
     ZAN_DO(return a.int_result(sug(in)->record ? sug(in)->get_quality() : -1))},
    {"get_record_id", "int", "Returns the unique record identifier.", {},
     ZAN_DO(return zan_unsigned_id(a, sug(in)->get_record_id()))},
    QV_SUGG_SET("set_rep", "Sets the string representation for a specific field.", set_rep(int(in[0].i),
     in[1].s),
                FIELD, {ZK_STR, "new_rep", "New string representation"}),
    QV_SUGG_SET("set_quality", "Sets the overall quality value of the suggestion.", set_quality(int(in[0].i)),
                {ZK_REQ_INT, "qual", "Quality value (0-255)"}),
    QV_SUGG_SET("set_field_quality", "Sets the quality value for a specific field.",
                set_field_quality(int(in[0].i), int(in[1].i)), FIELD, {ZK_REQ_INT, "qual",
                 "Quality value (0-255)"}),
    // The kernel's copy leaves a suggestion copied onto its own slot unchanged.
    QV_SUGG_SET("copy", "Copies the content from another suggestion.",
                copy(*static_cast<DastSuggestion*>(in[0].p)),
                {ZK_BINDING, "source", "Source suggestion to copy from", "DastSuggestion"}),
    {"__len__", "int", "Returns the number of fields of the suggestion.", {},
     ZAN_DO(return zan_plain_int(num_fields(sug(in))))},
};
// clang-format on
const ZanRow sugg_item_rows[] = {{"__getitem__",
                                  "str",
                                  "Returns the string of a field (\"\" when unset).",
                                  {{ZK_REQ_INT, "index", "Field index (negative: from the end)"}},
                                  sugg_item,
                                  ZAN_ITEM}};

#define QV_CAND_GET(name, doc, get) \
    { name, "int", doc, {}, ZAN_DO(return a.int_result(in.me<DastCandidate>()->get())) }

// clang-format off
const ZanRow cand_rows[] = {
    {"get_rep", "str", "Returns the string representation of the candidate.", {},
     ZAN_DO(return a.str_result(in.me<DastCandidate>()->get_rep()))},
    QV_CAND_GET("get_quality", "Returns the quality value of the candidate (0-255).", get_quality),
    QV_CAND_GET("get_status", "Returns the status flags of the candidate.", get_status),
    QV_CAND_GET("get_num_hits", "Returns the number of hits/occurrences for this candidate.", get_num_hits),
    // The setters store their value first, a negative one included, and then
    // return it as a checked code.
    {"set_num_hits", "int", "Sets the number of hits/occurrences for this candidate.",
     {{ZK_REQ_INT, "n", "Number of hits"}},
     ZAN_DO(in.me<DastCandidate>()->set_num_hits(int(in[0].i)); return a.int_result(int(in[0].i)))},
    {"set_status", "int", "Sets the status flags of the candidate.", {{ZK_REQ_INT, "stat", "Status flags"}},
     ZAN_DO(in.me<DastCandidate>()->set_status(int(in[0].i)); return a.int_result(int(in[0].i)))},
};
// clang-format on

#define QV_STATUS_GET(name, doc, get) \
    { name, "int", doc, {}, ZAN_DO(return a.int_result(in.me<DastStatus>()->get())) }

// clang-format off
const ZanRow status_rows[] = {
    {"best_cand", "int", "Returns the best (highest quality) candidate.", {},
     ZAN_DO(return zan_plain_int(in.me<DastStatus>()->best_cand()))},
    {"get_string", "str | None", "Returns the query string for this field.", {},
     ZAN_DO(return a.str_result(in.me<DastStatus>()->get_string())), ZAN_UNCHECKED},
    QV_STATUS_GET("get_status", "Returns the status flags.", get_status),
    {"get_mode", "str", "Returns the search mode as a single-character string.", {},
     ZAN_DO(return a.str_result(mode_char(in.me<DastStatus>()->get_mode())))},
    QV_STATUS_GET("num_records", "Returns the number of matching records.", num_records),
    QV_STATUS_GET("get_weight", "Returns the weight/importance of this field.", get_weight),
    {"get_field_name", "str | None", "Returns the name of this field.", {},
     ZAN_DO(return a.str_result(in.me<DastStatus>()->get_field_name())), ZAN_UNCHECKED},
};
// clang-format on

const int registered =
    zan_register_rows("DastSuggestion", sugg_rows, nullptr, zan_row_self<DastSuggestion>) +
    zan_register_rows("DastSuggestion", sugg_item_rows, nullptr, zan_row_self<DastSuggestion>) +
    zan_register_rows("DastCandidate", cand_rows, nullptr, zan_row_self<DastCandidate>) +
    zan_register_rows("DastStatus", status_rows, nullptr, status_self);

}  // namespace
