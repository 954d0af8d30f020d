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
#include "tera/transform/transform.h"

namespace {

AceReporter* reporter() {
    return AceReporter::use_default();
}

// A field name and an int flag that defaults to 1.
template <class Op>
PyObject* field_flag_call(const char* name, const char* doc, const char* help, PyObject* self, PyObject* args,
                          PyObject* kwargs, Op&& op) {
    DastSession* s = nullptr;
    const char* field = nullptr;
    int value = 1;
    return zan_call(
        name, doc, args, kwargs,
        [&](ZanArgs& a) {
            s = zan_self<DastSession>(a, self);
            field = a.get_str("field_name", "field name");
            value = a.get_int("value", help, 1);
        },
        [&](ZanArgs& a) { return a.int_result(op(s, field, value)); });
}

PyObject* session_clone(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zan_session_call("DastSession.clone",
                            "Creates a new DastSession object which is a exact clone of the calling session.",
                            self, args, kwargs, [](ZanArgs& a, DastSession* s) {
                                DastSession* copy =
                                    zan_session_unlocked(s, [&] { return s->clone(true, reporter()); });
                                return zan_owned(a, copy);
                            });
}

// The flex form of the control field over each "|"-separated alternative of
// the input field's query, merged; the number of alternatives.
PyObject* session_evaluate_flexform_alternatives(PyObject* self, PyObject* args, PyObject* kwargs) {
    DastSession* s = nullptr;
    const char *cfield = nullptr, *ifield = nullptr, *mode = nullptr;
    return zan_call(
        "DastSession.evaluate_flexform_alternatives",
        "Executes FlexForm for multiple input queries, and merges the received results.", args, kwargs,
        [&](ZanArgs& a) {
            s = zan_self<DastSession>(a, self);
            cfield = a.get_str("cfield", "Name of the control field");
            ifield = a.get_str("ifield", "Name of the FlexForm input field");
            mode = a.get_str("mode", "Recall mode for the FlexForm control field");
        },
        [&](ZanArgs& a) {
            return a.int_result(zan_session_unlocked(
                s, [&] { return s->evaluate_flexform_alternatives(cfield, ifield, mode, reporter()); }));
        });
}

PyObject* session_inhibit_select(PyObject* self, PyObject* args, PyObject* kwargs) {
    return field_flag_call(
        "DastSession.inhibit_select", "Inhibit selection of a field (prevent user from selecting values).",
        "1 to inhibit, 0 to allow", self, args, kwargs,
        [](DastSession* s, const char* f, int v) { return s->config().inhibit_select(f, v); });
}

PyObject* session_use_display(PyObject* self, PyObject* args, PyObject* kwargs) {
    return field_flag_call(
        "DastSession.use_display", "Enable or disable display transformations for a field.",
        "1 to enable, 0 to disable", self, args, kwargs,
        [](DastSession* s, const char* f, int v) { return s->config().use_display(f, v); });
}

PyObject* session_set_alias_display(PyObject* self, PyObject* args, PyObject* kwargs) {
    DastSession* s = nullptr;
    const char* field = nullptr;
    int display = 0;
    return zan_call(
        "DastSession.set_alias_display", "Set how aliases are displayed for a field.", args, kwargs,
        [&](ZanArgs& a) {
            s = zan_self<DastSession>(a, self);
            field = a.get_str("field_name", "field name");
            display =
                zan_get_req_enum(a, zan_dast_enum("AliasDisplay"), "display", "AliasDisplay enum value");
        },
        [&](ZanArgs& a) {
            const char* mode = get_alias_display_name(display);
            return a.int_result(mode ? s->set_field_display(field, mode) : -1);
        });
}

// A transformation from its specification: "" removes the field's one; a
// specification that no transformation takes gives -1 and keeps it.
template <class Set>
PyObject* transform_call(const char* name, const char* doc, PyObject* self, PyObject* args, PyObject* kwargs,
                         Set&& set) {
    static constexpr ZanIntParam params[] = {{"field_name", "field name"},
                                             {"transform", "transform specification"}};
    return zan_session_two_str_call(name, doc, params, self, args, kwargs,
                                    [&](ZanArgs& a, DastSession* s, const char* field, const char* spec) {
                                        std::unique_ptr<TeraTransform> t;
                                        if (*spec) {
                                            t.reset(TeraTransform::factory(spec));
                                            if (!t) {
                                                AceReporter::warning(reporter(),
                                                                     "Unknown transformation: %s\n", spec);
                                                return a.int_result(-1);
                                            }
                                        }
                                        if (!s->get_field(field)) {
                                            return a.int_result(-1);
                                        }
                                        return a.int_result(set(s, field, t.release()));
                                    });
}

PyObject* session_set_query_transform(PyObject* self, PyObject* args, PyObject* kwargs) {
    return transform_call(
        "DastSession.set_query_transform", "Set a transformation to apply to query strings for a field.",
        self, args, kwargs,
        [](DastSession* s, const char* f, TeraTransform* t) { return s->set_query_transform(f, t); });
}

PyObject* session_set_result_transform(PyObject* self, PyObject* args, PyObject* kwargs) {
    return transform_call(
        "DastSession.set_result_transform", "Set a transformation to apply to result strings for a field.",
        self, args, kwargs,
        [](DastSession* s, const char* f, TeraTransform* t) { return s->set_result_transform(f, t); });
}

// At most this many entries make a sort order.
constexpr int MAX_SORT_ENTRIES = DareSessionConfig::MAX_SORT_ENTRIES;

PyObject* session_set_sort_order(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zan_session_str_call("DastSession.set_sort_order", "Set the sort order for results.", "order",
                                "sort order specification", self, args, kwargs,
                                [](ZanArgs& a, DastSession* s, const char* order) {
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
                                    s->drop_cached_result();
                                    return a.int_result(s->set_sort_order(order));
                                });
}

PyObject* session_set_logic(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zan_session_str_call(
        "DastSession.set_logic",
        "Set the logic expression for combining field results.\n"
        "Logic defines how multiple fields are combined (e.g., AND, OR, weighted combination).",
        "logic_string", "logic expression", self, args, kwargs,
        [](ZanArgs& a, DastSession* s, const char* logic) {
            return a.int_result(s->set_logic(logic, reporter()));
        });
}

PyObject* session_set_abstraction_level(PyObject* self, PyObject* args, PyObject* kwargs) {
    DastSession* s = nullptr;
    const char* name = nullptr;
    return zan_call(
        "DastSession.set_abstraction_level", "Set the abstraction level for result grouping.", args, kwargs,
        [&](ZanArgs& a) {
            s = zan_self<DastSession>(a, self);
            name = a.get_opt_str("name", "abstraction level name", nullptr);
        },
        [&](ZanArgs& a) { return a.int_result(s->set_abstraction_level(name ? name : "")); });
}

PyObject* session_clear_abstraction(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zan_session_call("DastSession.clear_abstraction", "Clear the abstraction configuration.", self,
                            args, kwargs,
                            [](ZanArgs& a, DastSession* s) { return a.int_result(s->clear_abstraction()); });
}

PyObject* session_set_run_time(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zan_session_int_call(
        "DastSession.set_run_time", "Set the maximum allowed runtime for queries.", "value",
        "runtime limit in milliseconds", self, args, kwargs,
        [](ZanArgs& a, DastSession* s, int v) { return a.int_result(s->set_run_time(v)); });
}

PyObject* session_set_auto(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zan_session_int_call(
        "DastSession.set_auto", "Enable or disable auto mode (automatic suggestion generation).", "value",
        "1 for auto mode, 0 for manual", self, args, kwargs, [](ZanArgs& a, DastSession* s, int v) {
            s->set_auto(v);
            return a.int_result(v);
        });
}

PyObject* session_set_result_type(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zan_session_int_call("DastSession.set_result_type", "Select result components to display.", "type",
                                "Combination of RESULT_STRINGS, RESULT_QUALITIES, RESULT_CANDS", self, args,
                                kwargs, [](ZanArgs& a, DastSession* s, int v) {
                                    s->set_result_type(v);
                                    return a.int_result(v);
                                });
}

PyObject* session_set_script_function(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zan_session_str_call(
        "DastSession.set_script_function", "Set the scripting function name for custom logic.", "function",
        "function name", self, args, kwargs, [](ZanArgs& a, DastSession* s, const char* f) {
            return a.int_result(s->config().set_script_function(f));
        });
}

PyObject* session_config_session(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zan_session_str_call(
        "DastSession.config_session", "Configure the session from a configuration string.", "config_string",
        "configuration string", self, args, kwargs, [](ZanArgs& a, DastSession* s, const char* text) {
            const int rc = zan_session_unlocked(s, [&] { return s->config_session(text, reporter()); });
            return a.int_result(rc < 0 ? rc : 0);
        });
}

PyObject* session_add_session_field(PyObject* self, PyObject* args, PyObject* kwargs) {
    static constexpr ZanIntParam params[] = {{"field_name", "field name"},
                                             {"index_field", "index field name"}};
    return zan_session_two_str_call("DastSession.add_session_field", "Add a session field", params, self,
                                    args, kwargs,
                                    [](ZanArgs& a, DastSession* s, const char* field, const char* index) {
                                        return a.int_result(s->add_session_field(field, index));
                                    });
}

PyObject* session_load_assess_logic(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zan_session_str_call("DastSession.load_assess_logic", "Load assessment/scoring rules from a file.",
                                "rule_file", "path to rules file", self, args, kwargs,
                                [](ZanArgs& a, DastSession* s, const char* path) {
                                    return a.int_result(s->config().load_assess_logic(path, reporter()));
                                });
}

PyObject* session_load_delset(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zan_session_str_call(
        "DastSession.load_delset", "Load a deletion set (records to exclude from results).", "filename",
        "path to deletion set file", self, args, kwargs, [](ZanArgs& a, DastSession* s, const char* path) {
            return a.int_result(s->load_delset(path, reporter()));
        });
}

PyObject* session_create_default_combination(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zan_session_call("DastSession.create_default_combination",
                            "Create a combination comprising all configured session fields.", self, args,
                            kwargs, [self](ZanArgs& a, DastSession* s) {
                                DareCombinationList& list = s->config().combinations();
                                const int made = s->create_default_combination(reporter());
                                DastCombination* c =
                                    made < 0 ? nullptr : s->config().get_combination_by_id(list.count() - 1);
                                return zan_borrowed(a, c, self);
                            });
}

// The field, query and call mode of update and update_result.
struct FieldUpdate {
    DastSession* s = nullptr;
    const char* field = nullptr;
    const char* query = nullptr;
    int mode = 0;
    void parse(ZanArgs& a, PyObject* self) {
        s = zan_self<DastSession>(a, self);
        field = a.get_str("field", "field name");
        query = a.get_str("query", "query string");
        mode = zan_get_req_enum(a, zan_dast_enum("CallMode"), "mode", "CallMode enum value");
    }
};

PyObject* session_update(PyObject* self, PyObject* args, PyObject* kwargs) {
    FieldUpdate u;
    bool force = false;
    return zan_call(
        "DastSession.update",
        "Update the query and mode for this field and execute all related operations.\n"
        "If mode is EMPTY, this behaves like clear(field).",
        args, kwargs,
        [&](ZanArgs& a) {
            u.parse(a, self);
            force = a.get_kw_flag("force", nullptr);
        },
        [&](ZanArgs& a) { return a.int_result(u.s->update(u.field, u.query, u.mode, force)); });
}

PyObject* session_update_result(PyObject* self, PyObject* args, PyObject* kwargs) {
    FieldUpdate u;
    return zan_call(
        "DastSession.update_result",
        "Update a field and return alternatives/status for that field.\n"
        "If mode is EMPTY, returns a sample for the field.",
        args, kwargs, [&](ZanArgs& a) { u.parse(a, self); },
        [&](ZanArgs& a) { return zan_session_result(a, u.s->update_result(u.field, u.query, u.mode)); });
}

ZanMethodNode nodes[] = {
    {nullptr, "clone", session_clone, 3, nullptr, "DastSession"},
    {nullptr, "evaluate_flexform_alternatives", session_evaluate_flexform_alternatives, 3, nullptr, "int"},
    {nullptr, "inhibit_select", session_inhibit_select, 3, nullptr, "int"},
    {nullptr, "use_display", session_use_display, 3, nullptr, "int"},
    {nullptr, "set_alias_display", session_set_alias_display, 3, nullptr, "int"},
    {nullptr, "set_query_transform", session_set_query_transform, 3, nullptr, "int"},
    {nullptr, "set_result_transform", session_set_result_transform, 3, nullptr, "int"},
    {nullptr, "set_sort_order", session_set_sort_order, 3, nullptr, "int"},
    {nullptr, "set_logic", session_set_logic, 3, nullptr, "int"},
    {nullptr, "set_abstraction_level", session_set_abstraction_level, 3, nullptr, "int"},
    {nullptr, "clear_abstraction", session_clear_abstraction, 3, nullptr, "int"},
    {nullptr, "set_run_time", session_set_run_time, 3, nullptr, "int"},
    {nullptr, "set_auto", session_set_auto, 3, nullptr, "int"},
    {nullptr, "set_result_type", session_set_result_type, 3, nullptr, "int"},
    {nullptr, "set_script_function", session_set_script_function, 3, nullptr, "int"},
    {nullptr, "config_session", session_config_session, 3, nullptr, "int"},
    {nullptr, "add_session_field", session_add_session_field, 3, nullptr, "int"},
    {nullptr, "load_assess_logic", session_load_assess_logic, 3, nullptr, "int"},
    {nullptr, "load_delset", session_load_delset, 3, nullptr, "int"},
    {nullptr, "create_default_combination", session_create_default_combination, 3, nullptr,
     "DastCombination"},
    {nullptr, "update", session_update, 3, nullptr, "int"},
    {nullptr, "update_result", session_update_result, 3, nullptr, "DastResult"},
};
const int registered = zan_register_type("DastSession", nodes);

}  // namespace
