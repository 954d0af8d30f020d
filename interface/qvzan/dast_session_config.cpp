// dast.DastSession configured and updated: cloned, configured by text or
// field by field with a default combination, given per-field flags,
// displays and transformations, a sort order, logic, abstraction, run time,
// auto flag, result type, script function, rules and deletion set, and
// updated one field at a time. Refused settings change nothing.
#include <cstring>
#include <memory>

#include "ace/core/reporter.h"
#include "dare/result/dast_result.h"
#include "dare/session/dare_multi_query.h"
#include "qvzan/dast_session.h"
#include "qvzan/zan_rows.h"
#include "tera/transform/transform.h"

namespace {

AceReporter* reporter() {
    return AceReporter::use_default();
}

DastSession* ses(ZanIn& in) {
    return in.me<DastSession>();
}

PyObject* clone(ZanArgs& a, ZanIn& in) {
    DastSession* s = ses(in);
    DastSession* copy = zan_session_unlocked(s, [&] { return s->clone(true, reporter()); });
    return zan_owned(a, copy);
}

// The flex form of the control field over each "|"-separated alternative of
// the input field's query, merged; the number of alternatives.
PyObject* evaluate_flexform_alternatives(ZanArgs& a, ZanIn& in) {
    DastSession* s = ses(in);
    return a.int_result(zan_session_unlocked(
        s, [&] { return s->evaluate_flexform_alternatives(in[0].s, in[1].s, in[2].s, reporter()); }));
}

PyObject* set_alias_display(ZanArgs& a, ZanIn& in) {
    const char* mode = get_alias_display_name(int(in[1].i));
    return a.int_result(mode ? ses(in)->set_field_display(in[0].s, mode) : -1);
}

// A transformation from its specification: "" removes the field's one; a
// specification that no transformation takes gives -1 and keeps it.
PyObject* set_transform(ZanArgs& a, ZanIn& in, bool result) {
    DastSession* s = ses(in);
    const char *field = in[0].s, *spec = in[1].s;
    std::unique_ptr<TeraTransform> t;
    if (*spec) {
        t.reset(TeraTransform::factory(spec));
        if (!t) {
            AceReporter::warning(reporter(), "Unknown transformation: %s\n", spec);
            return a.int_result(-1);
        }
    }
    if (!s->get_field(field)) {
        return a.int_result(-1);
    }
    return a.int_result(result ? s->set_result_transform(field, t.release())
                               : s->set_query_transform(field, t.release()));
}

// At most this many entries make a sort order.
constexpr int MAX_SORT_ENTRIES = DareSessionConfig::MAX_SORT_ENTRIES;

PyObject* set_sort_order(ZanArgs& a, ZanIn& in) {
    const char* order = in[0].s;
    int entries = 0;
    for (const char* p = order; *p;) {
        const char* bar = std::strchr(p, '|');
        const size_t n = bar ? size_t(bar - p) : std::strlen(p);
        entries += n > 0;
        p += n + (bar ? 1 : 0);
    }
    if (entries == 0 || entries > MAX_SORT_ENTRIES) {
        return a.int_result(-1);
    }
    ses(in)->drop_cached_result();
    return a.int_result(ses(in)->set_sort_order(order));
}

PyObject* config_session(ZanArgs& a, ZanIn& in) {
    DastSession* s = ses(in);
    const int rc = zan_session_unlocked(s, [&] { return s->config_session(in[0].s, reporter()); });
    return a.int_result(rc < 0 ? rc : 0);
}

PyObject* create_default_combination(ZanArgs& a, ZanIn& in) {
    DastSession* s = ses(in);
    DareCombinationList& list = s->config().combinations();
    const int made = s->create_default_combination(reporter());
    DastCombination* c = made < 0 ? nullptr : s->config().get_combination_by_id(list.count() - 1);
    return zan_borrowed(a, c, in.self_object);
}

constexpr ZanArg FIELD_NAME = {ZK_STR, "field_name", "field name"};
constexpr ZanArg TRANSFORM = {ZK_STR, "transform", "transform specification"};
// The field, query and call mode of update and update_result.
#define QV_UPDATE_ARGS                                                    \
    {ZK_STR, "field", "field name"}, {ZK_STR, "query", "query string"}, { \
        ZK_DAST_ENUM, "mode", "CallMode enum value", "CallMode"           \
    }
// A field name and an int flag that defaults to 1.
#define QV_FLAG_CALL(name, doc, help, op)                                            \
    {                                                                                \
        name, "int", doc, {FIELD_NAME, {ZK_INT, "value", help, nullptr, 1}},         \
            ZAN_DO(return a.int_result(ses(in)->config().op(in[0].s, int(in[1].i)))) \
    }
#define QV_STR_CALL(name, doc, param, help, expr) \
    { name, "int", doc, {{ZK_STR, param, help}}, ZAN_DO(return a.int_result(expr)) }

// clang-format off
const ZanRow rows[] = {
    {"clone", "DastSession",
     "Creates a new DastSession object which is a exact clone of the calling session.",
     {}, clone},
    {"evaluate_flexform_alternatives", "int",
     "Executes FlexForm for multiple input queries, and merges the received results.",
     {{ZK_STR, "cfield", "Name of the control field"}, {ZK_STR, "ifield", "Name of the FlexForm input field"},
      {ZK_STR, "mode", "Recall mode for the FlexForm control field"}},
     evaluate_flexform_alternatives},
    QV_FLAG_CALL("inhibit_select", "Inhibit selection of a field (prevent user from selecting values).",
                 "1 to inhibit, 0 to allow", inhibit_select),
    QV_FLAG_CALL("use_display", "Enable or disable display transformations for a field.",
                 "1 to enable, 0 to disable", use_display),
    {"set_alias_display", "int", "Set how aliases are displayed for a field.",
     {FIELD_NAME, {ZK_DAST_ENUM, "display", "AliasDisplay enum value", "AliasDisplay"}}, set_alias_display},
    {"set_query_transform", "int", "Set a transformation to apply to query strings for a field.",
     {FIELD_NAME, TRANSFORM}, ZAN_DO(return set_transform(a, in, false))},
    {"set_result_transform", "int", "Set a transformation to apply to result strings for a field.",
     {FIELD_NAME, TRANSFORM}, ZAN_DO(return set_transform(a, in, true))},
    {"set_sort_order", "int", "Set the sort order for results.", {{ZK_STR, "order",
     "sort order specification"}},
     set_sort_order},
    QV_STR_CALL("set_logic",
                "Set the logic expression for combining field results.\nLogic defines how multiple fields "
                "are combined (e.g., AND, OR, weighted combination).",
                "logic_string", "logic expression", ses(in)->set_logic(in[0].s, reporter())),
    {"set_abstraction_level", "int", "Set the abstraction level for result grouping.",
     {{ZK_OPT_STR, "name", "abstraction level name"}},
     ZAN_DO(return a.int_result(ses(in)->set_abstraction_level(in[0].s ? in[0].s : "")))},
    {"clear_abstraction", "int", "Clear the abstraction configuration.", {},
     ZAN_DO(return a.int_result(ses(in)->clear_abstraction()))},
    {"set_run_time", "int", "Set the maximum allowed runtime for queries.",
     {{ZK_REQ_INT, "value", "runtime limit in milliseconds"}},
     ZAN_DO(return a.int_result(ses(in)->set_run_time(int(in[0].i))))},
    {"set_auto", "int", "Enable or disable auto mode (automatic suggestion generation).",
     {{ZK_REQ_INT, "value", "1 for auto mode, 0 for manual"}},
     ZAN_DO(ses(in)->set_auto(int(in[0].i)); return a.int_result(int(in[0].i)))},
    {"set_result_type", "int", "Select result components to display.",
     {{ZK_REQ_INT, "type", "Combination of RESULT_STRINGS, RESULT_QUALITIES, RESULT_CANDS"}},
     ZAN_DO(ses(in)->set_result_type(int(in[0].i)); return a.int_result(int(in[0].i)))},
    QV_STR_CALL("set_script_function", "Set the scripting function name for custom logic.", "function",
                "function name", ses(in)->config().set_script_function(in[0].s)),
    {"config_session", "int", "Configure the session from a configuration string.",
     {{ZK_STR, "config_string", "configuration string"}}, config_session},
    {"add_session_field", "int", "Add a session field", {FIELD_NAME, {ZK_STR, "index_field",
     "index field name"}},
     ZAN_DO(return a.int_result(ses(in)->add_session_field(in[0].s, in[1].s)))},
    QV_STR_CALL("load_assess_logic", "Load assessment/scoring rules from a file.", "rule_file",
                "path to rules file", ses(in)->config().load_assess_logic(in[0].s, reporter())),
    QV_STR_CALL("load_delset", "Load a deletion set (records to exclude from results).", "filename",
                "path to deletion set file", ses(in)->load_delset(in[0].s, reporter())),
    {"create_default_combination", "DastCombination",
     "Create a combination comprising all configured session fields.", {}, create_default_combination},
    {"update", "int",
     "Update the query and mode for this field and execute all related operations.\nIf mode is EMPTY, this "
     "behaves like clear(field).",
     {QV_UPDATE_ARGS, {ZK_KW_FLAG, "force", nullptr}},
     ZAN_DO(return a.int_result(ses(in)->update(in[0].s, in[1].s, int(in[2].i), in[3].i != 0)))},
    {"update_result", "DastResult",
     "Update a field and return alternatives/status for that field.\nIf mode is EMPTY, returns a sample for "
     "the field.",
     {QV_UPDATE_ARGS}, ZAN_DO(return zan_session_result(a, ses(in)->update_result(in[0].s, in[1].s,
      int(in[2].i))))},
};
// clang-format on
const int registered = zan_register_rows("DastSession", rows, nullptr, zan_row_self<DastSession>);

}  // namespace
