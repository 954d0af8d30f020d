// The type dast.DastSession: a search session on a base, made from Python or
// cloned, read as a whole, its three result limits set and read, its history
// undone and redone and its combinations looked up and switched. The session
// holds its base by the base's reference count, so it outlives the Python
// DastBase object.
#include "qvzan/dast_session.h"

#include "dare/result/dast_result.h"
#include "dast/base/dast_base.h"
#include "qvzan/zan_rows.h"

template <>
DastSession* zan_self<DastSession>(ZanArgs& a, PyObject* self) {
    return static_cast<DastSession*>(zan_idle_self(a, self, ZanModule<DastSession>::info, "DastSession"));
}

PyObject* zan_session_result(ZanArgs& a, DastResult* r) {
    return zan_owned(a, r);
}

namespace {

const ZanRow session_init = {
    "__init__",
    "None",
    "Create a search session for managing stateful queries across multiple indexed fields.\n"
    "Sessions maintain query context, field selections, and history for interactive search applications.",
    {{ZK_BINDING, "base", "base recall structure with indexed data", "DastBase"},
     {ZK_BOOL, "instant", "enable instant updates"}},
    ZAN_DO(return zan_made(in, new DastSession(static_cast<DastBase*>(in[0].p), in[1].i != 0)))};

// A session whose kernel call runs unlocked is not deleted meanwhile.
PyObject* refuse_busy(PyObject* self) {
    DastSession* s = zan_held<DastSession>(self);
    if (s && ZanBusy::holds(s)) {
        PyErr_SetString(zan_cache.runtime_error, "DastSession object is in use");
        return nullptr;
    }
    return self;
}

DastSession* ses(ZanIn& in) {
    return in.me<DastSession>();
}

#define QV_GET(name, doc, expr) \
    { name, "int", doc, {}, ZAN_DO(return a.int_result(ses(in)->expr)) }
#define QV_STR(name, doc, expr) \
    { name, "str", doc, {}, ZAN_DO(return a.str_result(ses(in)->expr)) }
// A global limit set, the value given back.
#define QV_SET(name, doc, set, help)                                              \
    {                                                                             \
        name, "int", doc, {{ZK_REQ_INT, "value", help}},                          \
            ZAN_DO(ses(in)->set(int(in[0].i)); return a.int_result(int(in[0].i))) \
    }
// The getters of a named combination: -1 or None for an unknown name.
#define QV_COMBI(name, type, doc, expr)                                                           \
    {                                                                                             \
        name, type, doc, {{ZK_STR, "combination", "combination name"}},                           \
            ZAN_DO(DastCombination* c = ses(in)->config().get_combination(in[0].s); return expr), \
            ZAN_UNCHECKED                                                                         \
    }
constexpr ZanArg NAME = {ZK_STR, "name", "combination name"};

// clang-format off
const ZanRow rows[] = {
    QV_STR("get_name", "Get the session name.", get_name()),
    QV_STR("get_encoding", "Get the character encoding used by this session.", get_encoding()),
    {"get_script_function", "str", "Get the name of the scripting function used for custom logic.", {},
     ZAN_DO(const char* name = ses(in)->config().get_script_function();
            return a.str_result(name && *name ? name : nullptr))},
    {"get_num_fields", "int", "Get the total number of fields in this session.", {},
     ZAN_DO(return zan_plain_int(ses(in)->num_fields()))},
    QV_GET("get_num_build_fields", "Get the number of fields used during index building.",
     get_num_build_fields()),
    QV_GET("get_num_records", "Get the total number of records in the indexed data.", get_num_records()),
    QV_GET("get_num_combi", "Get the number of field combinations configured for this session.",
           config().combinations().count()),
    QV_GET("get_result_type", "Get the result type configuration (strings, quality, etc.).",
     get_result_type()),
    QV_STR("get_logic", "Get the current logic expression for result combination.", config().get_logic()),
    QV_GET("is_auto", "Check if the session is in auto mode (automatic suggestions).", get_auto()),
    {"result", "DastResult", "Produces an empty result with the status information of the session", {},
     ZAN_DO(return zan_session_result(a, ses(in)->result()))},
    {"get_rule_file", "str | None", "Get the path to the assessment rules file.", {},
     ZAN_DO(const char* file = ses(in)->config().get_rule_file();
            return a.str_result(file && *file ? file : nullptr)),
     ZAN_UNCHECKED},
    {"get_context_size", "int", "Get the current size of the context (number of active field values).", {},
     ZAN_DO(return zan_plain_int(int(ses(in)->get_context_size())))},
    // The session gives its cached result up, so the Python object owns it.
    {"get_cached_result", "DastResult",
     "Returns last computed result. The session gives it up: the returned object owns it.", {},
     ZAN_DO(return zan_session_result(a, ses(in)->take_cached_result()))},
    QV_STR("get_summary", "Creates a string containing summary.", get_summary(&a.arena)),
    QV_GET("get_min_conf", "Get the global minimum confidence threshold.",
           has_min_conf() ? ses(in)->get_min_conf() : -1),
    QV_GET("get_max_dist", "Get the global maximum distance from best result.",
           has_max_dist() ? ses(in)->get_max_dist() : -1),
    QV_GET("get_num_suggs", "Get the global maximum number of suggestions.",
           has_num_suggs() ? ses(in)->get_num_suggs() : -1),
    QV_SET("set_min_conf", "Set the global minimum confidence threshold.", set_min_conf,
     "minimum confidence (0-255)"),
    QV_SET("set_max_dist", "Set the global maximum distance from best result.", set_max_dist,
     "maximum distance"),
    QV_SET("set_num_suggs", "Set the global maximum number of suggestions.", set_num_suggs,
     "number of suggestions"),
    {"undo", "int", "Undoes the last operation and returns a result.",
     {{ZK_REQ_INT, "suggest", "(suggest) Flag to indicate whether to add suggestions"}},
     ZAN_DO(return zan_session_result(a, ses(in)->undo(in[0].i != 0)))},
    {"redo", "int", "Redoes the last undone operation and returns a result.",
     {{ZK_REQ_INT, "suggest", "Flag to indicate whether to add suggestions"}},
     ZAN_DO(return zan_session_result(a, ses(in)->redo(in[0].i != 0)))},
    {"get_active_combination", "DastCombination", "Get the currently active field combination.", {},
     ZAN_DO(return zan_borrowed(a, ses(in)->config().get_active_combination(), in.self_object))},
    {"get_combination", "DastCombination", "Get a specific combination by name.", {NAME},
     ZAN_DO(return zan_borrowed(a, ses(in)->config().get_combination(in[0].s), in.self_object))},
    {"switch_combination", "int", "Switch to a combination by its index.", {{ZK_REQ_INT, "id",
     "combination index"}},
     ZAN_DO(return a.int_result(ses(in)->switch_combination(int(in[0].i))))},
    {"switch_active_combination", "int", "Switch to a combination by its name.", {NAME},
     ZAN_DO(return a.int_result(ses(in)->switch_active_combination(in[0].s)))},
    QV_COMBI("get_combination_min_conf", "int", "Get the minimum confidence for a specific combination.",
             zan_plain_int(c ? c->get_min_quality() : -1)),
    QV_COMBI("get_combination_max_dist", "int", "Get the maximum distance for a specific combination.",
             zan_plain_int(c ? c->get_max_distance() : -1)),
    QV_COMBI("get_combination_num_suggs", "int", "Get the number of suggestions for a specific combination.",
             zan_plain_int(c ? c->get_num_suggs() : -1)),
    QV_COMBI("get_combination_type", "str", "Get the type of a specific combination.",
             a.str_result(c ? c->get_type_name() : nullptr)),
};
// clang-format on

// delete and __exit__ refuse a session at work first.
const ZanRow delete_row[] = {ZAN_DELETE_ROW("DastSession")};
const ZanRow enter_row[] = {ZAN_ENTER_ROW("SELF")};
const ZanRow exit_row[] = {ZAN_EXIT_ROW};
const int registered = zan_register_init("DastSession", session_init) +
                       zan_register_rows("DastSession", delete_row, nullptr, nullptr, refuse_busy) +
                       zan_register_rows("DastSession", rows, nullptr, zan_row_self<DastSession>) +
                       zan_register_rows("DastSession", enter_row) +
                       zan_register_rows("DastSession", exit_row, nullptr, nullptr, refuse_busy);

}  // namespace
