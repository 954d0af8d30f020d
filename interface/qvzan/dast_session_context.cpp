// dast.DastSession's work on its record context: fields selected into it and
// released, queries and context cleared, the context deduplicated and
// widened, several fields selected at once or set without evaluation, a
// field's values counted within it, its sort keys, and the session timer.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "dare/result/dast_result.h"
#include "dare/session/dare_multi_query.h"
#include "qvzan/dast_session.h"
#include "qvzan/zan_rows.h"

namespace {

DastSession* ses(ZanIn& in) {
    return in.me<DastSession>();
}

// A NaN or infinite share is refused; any other is taken within 0..100.
PyObject* limit_time(ZanArgs& a, ZanIn& in) {
    double percent = in[0].d;
    if (!std::isfinite(percent)) {
        PyErr_SetString(zan_cache.value_error, "percent must be a finite number");
        return nullptr;
    }
    ses(in)->limit_time(int(std::clamp(percent, 0.0, 100.0)));
    return a.int_result(0);
}

PyObject* count(ZanArgs& a, ZanIn& in) {
    DastSession::CountArgs c;
    c.query = in[1].s;
    c.mode = int(in[2].i);
    c.freqSort = in[3].i;
    c.reverse = in[4].i;
    c.group = in[5].i;
    c.disableBlank = in[6].i;
    c.collapse = in[7].i;
    c.relation = in[8].s;
    c.relField = in[9].s;
    c.dedupAliases = int(in[10].i);
    c.groupEquidistant = int(in[11].i);
    c.minValue = int(in[12].i);
    c.maxAlt = int(in[13].i);
    c.maxDist = int(in[14].i);
    c.enforceGroups = int(in[15].i);
    c.removeEmpty = int(in[16].i);
    return zan_session_result(a, ses(in)->count(in[0].s, c));
}

PyObject* add_context_sort_key(ZanArgs& a, ZanIn& in) {
    const char* name = in[1].s ? in[1].s : "";
    const int mode = std::strcmp(name, "MIN") == 0 ? 4 : std::strcmp(name, "MAX") == 0 ? 8 : 2;
    return a.int_result(ses(in)->add_context_sort_key(in[0].s, mode));
}

constexpr ZanArg FIELD = {ZK_STR, "field", "field name"};
constexpr ZanArg SAVE_FIELD = {ZK_CTX_STR, "save_field", "optional control field name"};
#define QV_FLAG(name) \
    { ZK_KW_FLAG, name, nullptr }
#define QV_KW_INT(name, description, value) \
    { ZK_KW_INT, name, description, nullptr, value }

// clang-format off
const ZanRow rows[] = {
    {"select", "int", "Narrow context by selecting this field.", {FIELD},
     ZAN_DO(return a.int_result(ses(in)->select(in[0].s)))},
    {"clear", "int", "Clear a field's value and optionally re-evaluate dependent fields.",
     {FIELD, QV_FLAG("reeval_volatile")}, ZAN_DO(return a.int_result(ses(in)->clear(in[0].s, in[1].i != 0)))},
    {"clear_all", "int", "Clear all field values and reset the session context.", {},
     ZAN_DO(return a.int_result(ses(in)->clear_all()))},
    // 2 when selections were released, 0 when none restricted the context.
    {"clear_context", "int", "Clear the entire context (all active field values).", {},
     ZAN_DO(return a.int_result(ses(in)->clear_context()))},
    {"reset_timer", "int", "Reset the timer with a specific precision level (0-9).",
     {{ZK_REQ_INT, "precision_level", "(precision_level) New precision level"}},
     ZAN_DO(ses(in)->reset_timer(int(in[0].i)); return a.int_result(0))},
    {"limit_time", "int", "Limit the usable time to a given percentage of the absolute remaining time.",
     {{ZK_DOUBLE, "percent", "Percentage of the remaining time that should be used interally"}}, limit_time},
    {"get_usable_time", "int", "Returns the usable time in ms", {},
     ZAN_DO(return a.long_result(std::max<int64_t>(0, ses(in)->get_usable_time())))},
    {"get_remaining_time", "int", "Returns the absolute remaining time in ms", {},
     ZAN_DO(return a.long_result(std::max<int64_t>(0, ses(in)->get_remaining_time())))},
    {"is_timer_running", "int", "Returns true (1) if the internal timer within the session is running", {},
     ZAN_DO(return a.int_result(ses(in)->is_timer_running() ? 1 : 0))},
    {"count", "DastResult",
     "Count entries in context on a field.\nSupports relation (SUM/MIN/MAX/DEDUP), grouping, and optional "
     "limits.",
     {FIELD, {ZK_STR, "query", "query string"}, {ZK_DAST_ENUM, "mode", "CallMode enum value", "CallMode"},
      QV_FLAG("freq_sort"), QV_FLAG("reverse"), QV_FLAG("group"), QV_FLAG("disable_blank"),
       QV_FLAG("collapse"),
      {ZK_CTX_STR, "relation", "SUM | MIN | MAX | DEDUP", "SUM"},
      {ZK_CTX_STR, "rel_field", "related field name"},
      QV_KW_INT("dedup_aliases", "count record once across local aliases", 0),
      QV_KW_INT("group_equidistant", "enable equidistant grouping", 0),
      QV_KW_INT("min_value", "override minimum quality", -1), QV_KW_INT("max_alt",
       "override max alternatives", -1),
      QV_KW_INT("max_dist", "override max quality spread", -1),
      QV_KW_INT("enforce_groups", "try to enforce number of groups", -1),
      QV_KW_INT("remove_empty", "remove empty groups", 1)},
     count},
    {"dedup_context", "int",
     "Deduplicate context by field value: keep first record per field entry.\nOptionally store result in a "
     "control field.",
     {{ZK_STR, "field", "field name to deduplicate on"}, QV_FLAG("global"), SAVE_FIELD},
     ZAN_DO(return a.int_result(ses(in)->dedup_context(in[0].s, in[1].i != 0, in[2].s)))},
    {"widen_context", "int",
     "Widen context by releasing a field and rebuilding a widened result.\nOptionally store result in a "
     "control field.",
     {{ZK_STR, "field", "field name to release"}, SAVE_FIELD},
     ZAN_DO(return a.int_result(ses(in)->widen_context(in[0].s, in[1].s)))},
    {"multi_select", "int",
     "Select a record via multi-field input (effectively multiple context_set operations).",
     {{ZK_BINDING, "mquery", "multi-field record data", "DareMultiQuery"}},
     ZAN_DO(return a.int_result(ses(in)->multi_select(static_cast<const DareMultiQuery*>(in[0].p))))},
    {"synchronize_fields", "int", "Synchronize all session fields with the given multi-query.",
     {{ZK_BINDING, "query", "multi-field query", "DareMultiQuery"}},
     ZAN_DO(return a.int_result(ses(in)->synchronize_fields(static_cast<const DareMultiQuery*>(in[0].p))))},
    {"add_context_sort_key", "int", "Add a context sorting key.",
     {{ZK_STR, "sort_field", "field to sort by"},
      {ZK_CTX_STR, "sort_abstr", "abstraction sort mode: MIN, MAX, FIRST", "MIN"}},
     add_context_sort_key},
    {"clear_context_sort_key", "int", "Clear all context sorting keys.", {},
     ZAN_DO(return a.int_result(ses(in)->clear_context_sort_key()))},
};
// clang-format on
const int registered = zan_register_rows("DastSession", rows, nullptr, zan_row_self<DastSession>);

}  // namespace
