// The type dast.DastSession: a search session on a base, made from Python or
// cloned, read as a whole, its three result limits set and read, its history
// undone and redone and its combinations looked up and switched. The session
// holds its base by the base's reference count, so it outlives the Python
// DastBase object.
#include "qvzan/dast_session.h"

#include "dare/result/dast_result.h"
#include "dast/base/dast_base.h"

template <>
DastSession* zan_self<DastSession>(ZanArgs& a, PyObject* self) {
    return static_cast<DastSession*>(zan_idle_self(a, self, ZanModule<DastSession>::info, "DastSession"));
}

PyObject* zan_session_result(ZanArgs& a, DastResult* r) {
    return zan_owned(a, r);
}

namespace {

int session_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    DastBase* base = nullptr;
    bool instant = false;
    return zan_dast_init<DastSession>(
        self, "DastSession",
        "Create a search session for managing stateful queries across multiple indexed fields.\n"
        "Sessions maintain query context, field selections, and history for interactive search applications.",
        args, kwargs,
        [&](ZanArgs& a) {
            base = zan_get_object<DastBase>(a, "base", "base recall structure with indexed data");
            instant = a.get_bool("instant", "enable instant updates");
        },
        [&](ZanArgs&) { return new DastSession(base, instant); });
}

// A session whose kernel call runs unlocked is not deleted meanwhile. Any
// other object (the probe for the usage texts passes None) goes on to the
// call, which answers "?" and checks its object itself.
PyObject* refuse_busy(PyObject* self) {
    const ZanTypeInfo* info = ZanModule<DastSession>::info;
    if (!info || Py_TYPE(self) != info->type) {
        return self;
    }
    if (!zan_may_release(self, nullptr)) {
        return nullptr;
    }
    DastSession* s = zan_held<DastSession>(self);
    if (s && ZanBusy::holds(s)) {
        PyErr_SetString(zan_cache.runtime_error, "DastSession object is in use");
        return nullptr;
    }
    return self;
}

PyObject* session_delete(PyObject* self, PyObject* args, PyObject* kwargs) {
    if (!refuse_busy(self)) {
        return nullptr;
    }
    return zan_dast_delete("DastSession.delete", "Destructor of C++ object of type DastSession", self, args,
                           kwargs);
}

PyObject* session_enter(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zan_dast_enter("DastSession.__enter__", self, args, kwargs);
}

PyObject* session_exit(PyObject* self, PyObject* args, PyObject* kwargs) {
    if (!refuse_busy(self)) {
        return nullptr;
    }
    return zan_dast_exit("DastSession.__exit__", self, args, kwargs);
}

// Session-level properties --------------------------------------------------

PyObject* session_get_name(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zan_session_call("DastSession.get_name", "Get the session name.", self, args, kwargs,
                            [](ZanArgs& a, DastSession* s) { return a.str_result(s->get_name()); });
}

PyObject* session_get_encoding(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zan_session_call("DastSession.get_encoding", "Get the character encoding used by this session.",
                            self, args, kwargs,
                            [](ZanArgs& a, DastSession* s) { return a.str_result(s->get_encoding()); });
}

PyObject* session_get_script_function(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zan_session_call("DastSession.get_script_function",
                            "Get the name of the scripting function used for custom logic.", self, args,
                            kwargs, [](ZanArgs& a, DastSession* s) {
                                const char* name = s->config().get_script_function();
                                return a.str_result(name && *name ? name : nullptr);
                            });
}

PyObject* session_get_num_fields(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zan_session_call("DastSession.get_num_fields", "Get the total number of fields in this session.",
                            self, args, kwargs,
                            [](ZanArgs&, DastSession* s) { return zan_plain_int(s->num_fields()); });
}

PyObject* session_get_num_build_fields(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zan_session_call(
        "DastSession.get_num_build_fields", "Get the number of fields used during index building.", self,
        args, kwargs, [](ZanArgs& a, DastSession* s) { return a.int_result(s->get_num_build_fields()); });
}

PyObject* session_get_num_records(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zan_session_call("DastSession.get_num_records",
                            "Get the total number of records in the indexed data.", self, args, kwargs,
                            [](ZanArgs& a, DastSession* s) { return a.int_result(s->get_num_records()); });
}

PyObject* session_get_num_combi(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zan_session_call(
        "DastSession.get_num_combi", "Get the number of field combinations configured for this session.",
        self, args, kwargs,
        [](ZanArgs& a, DastSession* s) { return a.int_result(s->config().combinations().count()); });
}

PyObject* session_get_result_type(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zan_session_call("DastSession.get_result_type",
                            "Get the result type configuration (strings, quality, etc.).", self, args, kwargs,
                            [](ZanArgs& a, DastSession* s) { return a.int_result(s->get_result_type()); });
}

PyObject* session_get_logic(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zan_session_call("DastSession.get_logic",
                            "Get the current logic expression for result combination.", self, args, kwargs,
                            [](ZanArgs& a, DastSession* s) { return a.str_result(s->config().get_logic()); });
}

PyObject* session_is_auto(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zan_session_call("DastSession.is_auto",
                            "Check if the session is in auto mode (automatic suggestions).", self, args,
                            kwargs, [](ZanArgs& a, DastSession* s) { return a.int_result(s->get_auto()); });
}

PyObject* session_result(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zan_session_call(
        "DastSession.result", "Produces an empty result with the status information of the session", self,
        args, kwargs, [](ZanArgs& a, DastSession* s) { return zan_session_result(a, s->result()); });
}

PyObject* session_get_rule_file(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zan_session_call("DastSession.get_rule_file", "Get the path to the assessment rules file.", self,
                            args, kwargs, [](ZanArgs& a, DastSession* s) {
                                a.check = false;
                                const char* file = s->config().get_rule_file();
                                return a.str_result(file && *file ? file : nullptr);
                            });
}

PyObject* session_get_context_size(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zan_session_call(
        "DastSession.get_context_size",
        "Get the current size of the context (number of active field values).", self, args, kwargs,
        [](ZanArgs&, DastSession* s) { return zan_plain_int(int(s->get_context_size())); });
}

// The session gives its cached result up, so the Python object owns it.
PyObject* session_get_cached_result(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zan_session_call(
        "DastSession.get_cached_result",
        "Returns last computed result. The session gives it up: the returned object owns it.", self, args,
        kwargs, [](ZanArgs& a, DastSession* s) { return zan_session_result(a, s->take_cached_result()); });
}

PyObject* session_get_summary(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zan_session_call(
        "DastSession.get_summary", "Creates a string containing summary.", self, args, kwargs,
        [](ZanArgs& a, DastSession* s) { return a.str_result(s->get_summary(&a.arena)); });
}

// Limits -------------------------------------------------------------------

PyObject* session_get_min_conf(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zan_session_call(
        "DastSession.get_min_conf", "Get the global minimum confidence threshold.", self, args, kwargs,
        [](ZanArgs& a, DastSession* s) { return a.int_result(s->has_min_conf() ? s->get_min_conf() : -1); });
}

PyObject* session_get_max_dist(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zan_session_call(
        "DastSession.get_max_dist", "Get the global maximum distance from best result.", self, args, kwargs,
        [](ZanArgs& a, DastSession* s) { return a.int_result(s->has_max_dist() ? s->get_max_dist() : -1); });
}

PyObject* session_get_num_suggs(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zan_session_call("DastSession.get_num_suggs", "Get the global maximum number of suggestions.",
                            self, args, kwargs, [](ZanArgs& a, DastSession* s) {
                                return a.int_result(s->has_num_suggs() ? s->get_num_suggs() : -1);
                            });
}

PyObject* session_set_min_conf(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zan_session_int_call("DastSession.set_min_conf", "Set the global minimum confidence threshold.",
                                "value", "minimum confidence (0-255)", self, args, kwargs,
                                [](ZanArgs& a, DastSession* s, int v) {
                                    s->set_min_conf(v);
                                    return a.int_result(v);
                                });
}

PyObject* session_set_max_dist(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zan_session_int_call(
        "DastSession.set_max_dist", "Set the global maximum distance from best result.", "value",
        "maximum distance", self, args, kwargs, [](ZanArgs& a, DastSession* s, int v) {
            s->set_max_dist(v);
            return a.int_result(v);
        });
}

PyObject* session_set_num_suggs(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zan_session_int_call("DastSession.set_num_suggs", "Set the global maximum number of suggestions.",
                                "value", "number of suggestions", self, args, kwargs,
                                [](ZanArgs& a, DastSession* s, int v) {
                                    s->set_num_suggs(v);
                                    return a.int_result(v);
                                });
}

// Undo and redo ------------------------------------------------------------

PyObject* session_undo(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zan_session_int_call(
        "DastSession.undo", "Undoes the last operation and returns a result.", "suggest",
        "(suggest) Flag to indicate whether to add suggestions", self, args, kwargs,
        [](ZanArgs& a, DastSession* s, int v) { return zan_session_result(a, s->undo(v != 0)); });
}

PyObject* session_redo(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zan_session_int_call(
        "DastSession.redo", "Redoes the last undone operation and returns a result.", "suggest",
        "Flag to indicate whether to add suggestions", self, args, kwargs,
        [](ZanArgs& a, DastSession* s, int v) { return zan_session_result(a, s->redo(v != 0)); });
}

// Combinations -------------------------------------------------------------

PyObject* session_get_active_combination(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zan_session_call("DastSession.get_active_combination",
                            "Get the currently active field combination.", self, args, kwargs,
                            [self](ZanArgs& a, DastSession* s) {
                                return zan_borrowed(a, s->config().get_active_combination(), self);
                            });
}

PyObject* session_get_combination(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zan_session_str_call("DastSession.get_combination", "Get a specific combination by name.", "name",
                                "combination name", self, args, kwargs,
                                [self](ZanArgs& a, DastSession* s, const char* name) {
                                    return zan_borrowed(a, s->config().get_combination(name), self);
                                });
}

PyObject* session_switch_combination(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zan_session_int_call(
        "DastSession.switch_combination", "Switch to a combination by its index.", "id", "combination index",
        self, args, kwargs,
        [](ZanArgs& a, DastSession* s, int id) { return a.int_result(s->switch_combination(id)); });
}

PyObject* session_switch_active_combination(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zan_session_str_call("DastSession.switch_active_combination",
                                "Switch to a combination by its name.", "name", "combination name", self,
                                args, kwargs, [](ZanArgs& a, DastSession* s, const char* name) {
                                    return a.int_result(s->switch_active_combination(name));
                                });
}

// The getters of a named combination: -1 or None for an unknown name.
template <class Op>
PyObject* combination_value(const char* name, const char* doc, PyObject* self, PyObject* args,
                            PyObject* kwargs, Op&& op) {
    return zan_session_str_call(name, doc, "combination", "combination name", self, args, kwargs,
                                [&](ZanArgs& a, DastSession* s, const char* combination) {
                                    a.check = false;
                                    return op(a, s->config().get_combination(combination));
                                });
}

PyObject* session_get_combination_min_conf(PyObject* self, PyObject* args, PyObject* kwargs) {
    return combination_value(
        "DastSession.get_combination_min_conf", "Get the minimum confidence for a specific combination.",
        self, args, kwargs,
        [](ZanArgs&, DastCombination* c) { return zan_plain_int(c ? c->get_min_quality() : -1); });
}

PyObject* session_get_combination_max_dist(PyObject* self, PyObject* args, PyObject* kwargs) {
    return combination_value(
        "DastSession.get_combination_max_dist", "Get the maximum distance for a specific combination.", self,
        args, kwargs,
        [](ZanArgs&, DastCombination* c) { return zan_plain_int(c ? c->get_max_distance() : -1); });
}

PyObject* session_get_combination_num_suggs(PyObject* self, PyObject* args, PyObject* kwargs) {
    return combination_value(
        "DastSession.get_combination_num_suggs", "Get the number of suggestions for a specific combination.",
        self, args, kwargs,
        [](ZanArgs&, DastCombination* c) { return zan_plain_int(c ? c->get_num_suggs() : -1); });
}

PyObject* session_get_combination_type(PyObject* self, PyObject* args, PyObject* kwargs) {
    return combination_value(
        "DastSession.get_combination_type", "Get the type of a specific combination.", self, args, kwargs,
        [](ZanArgs& a, DastCombination* c) { return a.str_result(c ? c->get_type_name() : nullptr); });
}

// Registered in this order; the type's table lists them last first.
ZanMethodNode nodes[] = {
    {nullptr, "delete", session_delete, 3, nullptr, "None"},
    {nullptr, "get_name", session_get_name, 3, nullptr, "str"},
    {nullptr, "get_encoding", session_get_encoding, 3, nullptr, "str"},
    {nullptr, "get_script_function", session_get_script_function, 3, nullptr, "str"},
    {nullptr, "get_num_fields", session_get_num_fields, 3, nullptr, "int"},
    {nullptr, "get_num_build_fields", session_get_num_build_fields, 3, nullptr, "int"},
    {nullptr, "get_num_records", session_get_num_records, 3, nullptr, "int"},
    {nullptr, "get_num_combi", session_get_num_combi, 3, nullptr, "int"},
    {nullptr, "get_result_type", session_get_result_type, 3, nullptr, "int"},
    {nullptr, "get_logic", session_get_logic, 3, nullptr, "str"},
    {nullptr, "is_auto", session_is_auto, 3, nullptr, "int"},
    {nullptr, "result", session_result, 3, nullptr, "DastResult"},
    {nullptr, "get_rule_file", session_get_rule_file, 3, nullptr, "str | None"},
    {nullptr, "get_context_size", session_get_context_size, 3, nullptr, "int"},
    {nullptr, "get_cached_result", session_get_cached_result, 3, nullptr, "DastResult"},
    {nullptr, "get_summary", session_get_summary, 3, nullptr, "str"},
    {nullptr, "get_min_conf", session_get_min_conf, 3, nullptr, "int"},
    {nullptr, "get_max_dist", session_get_max_dist, 3, nullptr, "int"},
    {nullptr, "get_num_suggs", session_get_num_suggs, 3, nullptr, "int"},
    {nullptr, "set_min_conf", session_set_min_conf, 3, nullptr, "int"},
    {nullptr, "set_max_dist", session_set_max_dist, 3, nullptr, "int"},
    {nullptr, "set_num_suggs", session_set_num_suggs, 3, nullptr, "int"},
    {nullptr, "undo", session_undo, 3, nullptr, "int"},
    {nullptr, "redo", session_redo, 3, nullptr, "int"},
    {nullptr, "get_active_combination", session_get_active_combination, 3, nullptr, "DastCombination"},
    {nullptr, "get_combination", session_get_combination, 3, nullptr, "DastCombination"},
    {nullptr, "switch_combination", session_switch_combination, 3, nullptr, "int"},
    {nullptr, "switch_active_combination", session_switch_active_combination, 3, nullptr, "int"},
    {nullptr, "get_combination_min_conf", session_get_combination_min_conf, 3, nullptr, "int"},
    {nullptr, "get_combination_max_dist", session_get_combination_max_dist, 3, nullptr, "int"},
    {nullptr, "get_combination_num_suggs", session_get_combination_num_suggs, 3, nullptr, "int"},
    {nullptr, "get_combination_type", session_get_combination_type, 3, nullptr, "str"},
    {nullptr, "__enter__", session_enter, 3, nullptr, "SELF"},
    {nullptr, "__exit__", session_exit, 3, nullptr, "None"},
};
const int registered = zan_register_type("DastSession", nodes, session_init);

}  // namespace
