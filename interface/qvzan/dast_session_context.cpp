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

namespace {

PyObject* session_select(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zan_session_str_call(
        "DastSession.select", "Narrow context by selecting this field.", "field", "field name", self, args,
        kwargs, [](ZanArgs& a, DastSession* s, const char* field) { return a.int_result(s->select(field)); });
}

PyObject* session_clear(PyObject* self, PyObject* args, PyObject* kwargs) {
    DastSession* s = nullptr;
    const char* field = nullptr;
    bool reeval = false;
    return zan_call(
        "DastSession.clear", "Clear a field's value and optionally re-evaluate dependent fields.", args,
        kwargs,
        [&](ZanArgs& a) {
            s = zan_self<DastSession>(a, self);
            field = a.get_str("field", "field name");
            reeval = a.get_kw_flag("reeval_volatile", nullptr);
        },
        [&](ZanArgs& a) { return a.int_result(s->clear(field, reeval)); });
}

PyObject* session_clear_all(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zan_session_call("DastSession.clear_all", "Clear all field values and reset the session context.",
                            self, args, kwargs,
                            [](ZanArgs& a, DastSession* s) { return a.int_result(s->clear_all()); });
}

// 2 when selections were released, 0 when none restricted the context.
PyObject* session_clear_context(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zan_session_call("DastSession.clear_context",
                            "Clear the entire context (all active field values).", self, args, kwargs,
                            [](ZanArgs& a, DastSession* s) { return a.int_result(s->clear_context()); });
}

// Timer -----------------------------------------------------------------------

PyObject* session_reset_timer(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zan_session_int_call("DastSession.reset_timer",
                                "Reset the timer with a specific precision level (0-9).", "precision_level",
                                "(precision_level) New precision level", self, args, kwargs,
                                [](ZanArgs& a, DastSession* s, int level) {
                                    s->reset_timer(level);
                                    return a.int_result(0);
                                });
}

// A NaN or infinite share is refused; any other is taken within 0..100.
PyObject* session_limit_time(PyObject* self, PyObject* args, PyObject* kwargs) {
    DastSession* s = nullptr;
    double percent = 0;
    return zan_call(
        "DastSession.limit_time",
        "Limit the usable time to a given percentage of the absolute remaining time.", args, kwargs,
        [&](ZanArgs& a) {
            s = zan_self<DastSession>(a, self);
            percent =
                a.get_double("percent", "Percentage of the remaining time that should be used interally");
        },
        [&](ZanArgs& a) -> PyObject* {
            if (!std::isfinite(percent)) {
                PyErr_SetString(zan_cache.value_error, "percent must be a finite number");
                return nullptr;
            }
            s->limit_time(int(std::clamp(percent, 0.0, 100.0)));
            return a.int_result(0);
        });
}

PyObject* session_get_usable_time(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zan_session_call(
        "DastSession.get_usable_time", "Returns the usable time in ms", self, args, kwargs,
        [](ZanArgs& a, DastSession* s) { return a.long_result(std::max<int64_t>(0, s->get_usable_time())); });
}

PyObject* session_get_remaining_time(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zan_session_call("DastSession.get_remaining_time", "Returns the absolute remaining time in ms",
                            self, args, kwargs, [](ZanArgs& a, DastSession* s) {
                                return a.long_result(std::max<int64_t>(0, s->get_remaining_time()));
                            });
}

PyObject* session_is_timer_running(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zan_session_call(
        "DastSession.is_timer_running",
        "Returns true (1) if the internal timer within the session is running", self, args, kwargs,
        [](ZanArgs& a, DastSession* s) { return a.int_result(s->is_timer_running() ? 1 : 0); });
}

// Counting ----------------------------------------------------------------------

PyObject* session_count(PyObject* self, PyObject* args, PyObject* kwargs) {
    DastSession* s = nullptr;
    const char* field = nullptr;
    DastSession::CountArgs c;
    return zan_call(
        "DastSession.count",
        "Count entries in context on a field.\nSupports relation (SUM/MIN/MAX/DEDUP), grouping, and optional "
        "limits.",
        args, kwargs,
        [&](ZanArgs& a) {
            s = zan_self<DastSession>(a, self);
            field = a.get_str("field", "field name");
            c.query = a.get_str("query", "query string");
            c.mode = zan_get_req_enum(a, zan_dast_enum("CallMode"), "mode", "CallMode enum value");
            c.freqSort = a.get_kw_flag("freq_sort", nullptr);
            c.reverse = a.get_kw_flag("reverse", nullptr);
            c.group = a.get_kw_flag("group", nullptr);
            c.disableBlank = a.get_kw_flag("disable_blank", nullptr);
            c.collapse = a.get_kw_flag("collapse", nullptr);
            c.relation = a.get_kw_str("relation", "SUM | MIN | MAX | DEDUP", "SUM");
            c.relField = a.get_kw_str("rel_field", "related field name", nullptr);
            c.dedupAliases = a.get_kw_int("dedup_aliases", "count record once across local aliases", 0);
            c.groupEquidistant = a.get_kw_int("group_equidistant", "enable equidistant grouping", 0);
            c.minValue = a.get_kw_int("min_value", "override minimum quality", -1);
            c.maxAlt = a.get_kw_int("max_alt", "override max alternatives", -1);
            c.maxDist = a.get_kw_int("max_dist", "override max quality spread", -1);
            c.enforceGroups = a.get_kw_int("enforce_groups", "try to enforce number of groups", -1);
            c.removeEmpty = a.get_kw_int("remove_empty", "remove empty groups", 1);
        },
        [&](ZanArgs& a) { return zan_session_result(a, s->count(field, c)); });
}

// Context changes with an optional control field -------------------------------

PyObject* session_dedup_context(PyObject* self, PyObject* args, PyObject* kwargs) {
    DastSession* s = nullptr;
    const char *field = nullptr, *save = nullptr;
    bool global = false;
    return zan_call(
        "DastSession.dedup_context",
        "Deduplicate context by field value: keep first record per field entry.\nOptionally store result in "
        "a "
        "control field.",
        args, kwargs,
        [&](ZanArgs& a) {
            s = zan_self<DastSession>(a, self);
            field = a.get_str("field", "field name to deduplicate on");
            global = a.get_kw_flag("global", nullptr);
            save = a.get_kw_str("save_field", "optional control field name", nullptr);
        },
        [&](ZanArgs& a) { return a.int_result(s->dedup_context(field, global, save)); });
}

PyObject* session_widen_context(PyObject* self, PyObject* args, PyObject* kwargs) {
    DastSession* s = nullptr;
    const char *field = nullptr, *save = nullptr;
    return zan_call(
        "DastSession.widen_context",
        "Widen context by releasing a field and rebuilding a widened result.\nOptionally store result in a "
        "control field.",
        args, kwargs,
        [&](ZanArgs& a) {
            s = zan_self<DastSession>(a, self);
            field = a.get_str("field", "field name to release");
            save = a.get_kw_str("save_field", "optional control field name", nullptr);
        },
        [&](ZanArgs& a) { return a.int_result(s->widen_context(field, save)); });
}

// A method with one DareMultiQuery.
template <class Op>
PyObject* multi_query_call(const char* name, const char* doc, const char* param, const char* help,
                           PyObject* self, PyObject* args, PyObject* kwargs, Op&& op) {
    DastSession* s = nullptr;
    DareMultiQuery* q = nullptr;
    return zan_call(
        name, doc, args, kwargs,
        [&](ZanArgs& a) {
            s = zan_self<DastSession>(a, self);
            q = zan_get_object<DareMultiQuery>(a, param, help);
        },
        [&](ZanArgs& a) { return a.int_result(op(s, q)); });
}

PyObject* session_multi_select(PyObject* self, PyObject* args, PyObject* kwargs) {
    return multi_query_call(
        "DastSession.multi_select",
        "Select a record via multi-field input (effectively multiple context_set operations).", "mquery",
        "multi-field record data", self, args, kwargs,
        [](DastSession* s, const DareMultiQuery* q) { return s->multi_select(q); });
}

PyObject* session_synchronize_fields(PyObject* self, PyObject* args, PyObject* kwargs) {
    return multi_query_call("DastSession.synchronize_fields",
                            "Synchronize all session fields with the given multi-query.", "query",
                            "multi-field query", self, args, kwargs,
                            [](DastSession* s, const DareMultiQuery* q) { return s->synchronize_fields(q); });
}

// Sort keys ---------------------------------------------------------------------

PyObject* session_add_context_sort_key(PyObject* self, PyObject* args, PyObject* kwargs) {
    DastSession* s = nullptr;
    const char *field = nullptr, *abstr = nullptr;
    return zan_call(
        "DastSession.add_context_sort_key", "Add a context sorting key.", args, kwargs,
        [&](ZanArgs& a) {
            s = zan_self<DastSession>(a, self);
            field = a.get_str("sort_field", "field to sort by");
            abstr = a.get_kw_str("sort_abstr", "abstraction sort mode: MIN, MAX, FIRST", "MIN");
        },
        [&](ZanArgs& a) {
            const char* name = abstr ? abstr : "";
            const int mode = std::strcmp(name, "MIN") == 0 ? 4 : std::strcmp(name, "MAX") == 0 ? 8 : 2;
            return a.int_result(s->add_context_sort_key(field, mode));
        });
}

PyObject* session_clear_context_sort_key(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zan_session_call(
        "DastSession.clear_context_sort_key", "Clear all context sorting keys.", self, args, kwargs,
        [](ZanArgs& a, DastSession* s) { return a.int_result(s->clear_context_sort_key()); });
}

ZanMethodNode nodes[] = {
    {nullptr, "select", session_select, 3, nullptr, "int"},
    {nullptr, "clear", session_clear, 3, nullptr, "int"},
    {nullptr, "clear_all", session_clear_all, 3, nullptr, "int"},
    {nullptr, "clear_context", session_clear_context, 3, nullptr, "int"},
    {nullptr, "reset_timer", session_reset_timer, 3, nullptr, "int"},
    {nullptr, "limit_time", session_limit_time, 3, nullptr, "int"},
    {nullptr, "get_usable_time", session_get_usable_time, 3, nullptr, "int"},
    {nullptr, "get_remaining_time", session_get_remaining_time, 3, nullptr, "int"},
    {nullptr, "is_timer_running", session_is_timer_running, 3, nullptr, "int"},
    {nullptr, "count", session_count, 3, nullptr, "DastResult"},
    {nullptr, "dedup_context", session_dedup_context, 3, nullptr, "int"},
    {nullptr, "widen_context", session_widen_context, 3, nullptr, "int"},
    {nullptr, "multi_select", session_multi_select, 3, nullptr, "int"},
    {nullptr, "synchronize_fields", session_synchronize_fields, 3, nullptr, "int"},
    {nullptr, "add_context_sort_key", session_add_context_sort_key, 3, nullptr, "int"},
    {nullptr, "clear_context_sort_key", session_clear_context_sort_key, 3, nullptr, "int"},
};
const int registered = zan_register_type("DastSession", nodes);

}  // namespace
