// The type dast.DareMultiQuery: one query text and one call mode per session
// field, filled from Python and handed to a session. Indexes outside the
// fields are answered with None or -1, not raised.
#include "dare/session/dare_multi_query.h"
#include "qvzan/dast_kinds.h"
#include "qvzan/zan_rows.h"

namespace {

const ZanRow query_init = {
    "__init__",
    "None",
    "Create a multi-field query container.",
    {{ZK_REQ_INT, "num_fields", "number of session fields"}},
    // A session has at most 255 fields (its count is 8 bits wide).
    ZAN_DO(
        return zan_made(in, zan_field_count_ok(int(in[0].i)) ? new DareMultiQuery(int(in[0].i)) : nullptr))};

DareMultiQuery* query(ZanIn& in) {
    return in.me<DareMultiQuery>();
}

constexpr ZanArg FIELD_NUM = {ZK_REQ_INT, "field_num", "field index"};

// clang-format off
const ZanRow rows[] = {
    ZAN_DELETE_ROW("DareMultiQuery"),
    {"get_num_fields", "int", "Get number of fields in this query object.", {},
     ZAN_DO(return a.int_result(query(in)->count()))},
    {"get_query", "str | None", "Get query string for a field index.", {FIELD_NUM},
     ZAN_DO(return a.str_result(query(in)->get_query(int(in[0].i)))), ZAN_UNCHECKED},
    {"get_mode", "int", "Get call mode for a field index.", {FIELD_NUM},
     ZAN_DO(return zan_plain_int(query(in)->get_mode(int(in[0].i))))},
    {"set_query", "int", "Set query string for a field index.", {FIELD_NUM, {ZK_STR, "query",
     "query string"}},
     ZAN_DO(return zan_plain_int(query(in)->set_query(int(in[0].i), in[1].s)))},
    {"set_mode", "int", "Set call mode for a field index.",
     {FIELD_NUM, {ZK_DAST_ENUM, "mode", "call mode enum value", "CallMode"}},
     ZAN_DO(return zan_plain_int(query(in)->set_mode(int(in[0].i), int(in[1].i))))},
    ZAN_WITH_ROWS,
    {"__len__", "int", "Returns the number of fields.", {}, ZAN_DO(return zan_plain_int(query(in)->count()))},
};
// clang-format on
const int registered = zan_register_init("DareMultiQuery", query_init) +
                       zan_register_rows("DareMultiQuery", rows, nullptr, zan_row_self<DareMultiQuery>);

}  // namespace
