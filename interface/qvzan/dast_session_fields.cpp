// dast.DastSession fields and combinations read and tuned: a field's name,
// query, mode, indexes, method, properties, rescale, shape, penalty, weight,
// display and free-search settings, entry counts that disregard the context,
// the lists of fields, combinations and weights; the setters of a field's
// rescale, shape, weight, penalty, default value and exact matching; and the
// shaping calls (globals, per-field rescales, deselection, cross counts).
// Per-field lists must hold one entry per session field: they are refused
// before the kernel call otherwise.
#include <vector>

#include "ace/core/reporter.h"
#include "dare/result/dast_result.h"
#include "dare/session/dare_flex_config.h"
#include "dare/session/dare_multi_query.h"
#include "dast/base/dast_base.h"
#include "qvzan/dast_session.h"
#include "qvzan/zan_readers.h"

namespace {

// Getters -----------------------------------------------------------------------

constexpr const char* FIELD_INDEX = "field index";
constexpr const char* FIELD_NAME = "name of the field";

PyObject* get_field_name(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zan_session_int_call(
        "DastSession.get_field_name", "Get the name of a field by its index.", "field", FIELD_INDEX, self,
        args, kwargs,
        [](ZanArgs& a, DastSession* s, int i) { return a.str_result(s->config().get_field_name(i)); });
}

PyObject* get_field_query(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zan_session_int_call(
        "DastSession.get_field_query", "Get the current query string for a field.", "field", FIELD_INDEX,
        self, args, kwargs,
        [](ZanArgs& a, DastSession* s, int i) { return a.str_result(s->config().get_field_query(i)); });
}

PyObject* get_field_mode(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zan_session_int_call(
        "DastSession.get_field_mode", "Get the query mode for a field (e.g., EMPTY, SEARCH, SELECT, etc.).",
        "field", FIELD_INDEX, self, args, kwargs,
        [](ZanArgs& a, DastSession* s, int i) { return a.str_result(s->config().get_field_mode(i)); });
}

// A getter over one session field name.
template <class Op>
PyObject* name_call(const char* name, const char* doc, PyObject* self, PyObject* args, PyObject* kwargs,
                    Op&& op) {
    return zan_session_str_call(name, doc, "field_name", FIELD_NAME, self, args, kwargs,
                                [&](ZanArgs& a, DastSession* s, const char* f) { return op(a, s, f); });
}

PyObject* get_field_index(PyObject* self, PyObject* args, PyObject* kwargs) {
    return name_call("DastSession.get_field_index", "Get the index of a field by its name.", self, args,
                     kwargs, [](ZanArgs& a, DastSession* s, const char* f) {
                         return a.int_result(s->config().get_field_index(f));
                     });
}

PyObject* get_related_index(PyObject* self, PyObject* args, PyObject* kwargs) {
    return name_call("DastSession.get_related_index", "Get the index of the related underlying index field.",
                     self, args, kwargs, [](ZanArgs& a, DastSession* s, const char* f) {
                         return a.int_result(s->config().get_related_index(f));
                     });
}

PyObject* get_build_index(PyObject* self, PyObject* args, PyObject* kwargs) {
    return name_call(
        "DastSession.get_build_index", "Get the build index for a field.", self, args, kwargs,
        [](ZanArgs& a, DastSession* s, const char* f) { return a.int_result(s->get_build_index(f)); });
}

PyObject* get_field_method(PyObject* self, PyObject* args, PyObject* kwargs) {
    return name_call("DastSession.get_field_method",
                     "Get the recall method used for a field (e.g., AUTO, EDIT, MULTI, etc.).", self, args,
                     kwargs, [](ZanArgs& a, DastSession* s, const char* f) {
                         return a.str_result(s->config().get_field_method(f));
                     });
}

PyObject* get_field_properties(PyObject* self, PyObject* args, PyObject* kwargs) {
    return name_call("DastSession.get_field_properties", "Get the property bitmask for a field.", self, args,
                     kwargs, [](ZanArgs& a, DastSession* s, const char* f) {
                         return a.int_result(s->config().get_field_properties(f));
                     });
}

PyObject* get_field_penalty(PyObject* self, PyObject* args, PyObject* kwargs) {
    return name_call("DastSession.get_field_penalty", "Get the quality penalty applied to a field.", self,
                     args, kwargs, [](ZanArgs& a, DastSession* s, const char* f) {
                         return a.int_result(s->config().get_field_penalty(f));
                     });
}

PyObject* get_field_force_exact(PyObject* self, PyObject* args, PyObject* kwargs) {
    return name_call("DastSession.get_field_force_exact", "Check if exact matching is enforced for a field.",
                     self, args, kwargs, [](ZanArgs& a, DastSession* s, const char* f) {
                         return a.int_result(s->config().get_field_force_exact(f));
                     });
}

PyObject* get_field_num_unique(PyObject* self, PyObject* args, PyObject* kwargs) {
    return name_call(
        "DastSession.get_field_num_unique", "Get the number of unique values in a field.", self, args, kwargs,
        [](ZanArgs& a, DastSession* s, const char* f) { return a.int_result(s->get_field_num_unique(f)); });
}

// Unchecked: an unknown field's -1 is handed on as a value.
PyObject* get_field_rescale(PyObject* self, PyObject* args, PyObject* kwargs) {
    return name_call("DastSession.get_field_rescale", "Get the quality rescale factor for a field.", self,
                     args, kwargs, [](ZanArgs&, DastSession* s, const char* f) {
                         return zan_plain_int(s->config().get_field_rescale(f));
                     });
}

PyObject* get_field_shape(PyObject* self, PyObject* args, PyObject* kwargs) {
    return name_call("DastSession.get_field_shape",
                     "Get the quality shape function for a field (controls quality curve).", self, args,
                     kwargs, [](ZanArgs& a, DastSession* s, const char* f) {
                         return a.str_result(s->config().get_field_shape(f));
                     });
}

PyObject* get_field_weight(PyObject* self, PyObject* args, PyObject* kwargs) {
    return name_call(
        "DastSession.get_field_weight", "Get the weight of a field in the combination.", self, args, kwargs,
        [](ZanArgs& a, DastSession* s, const char* f) { return a.int_result(s->get_field_weight(f)); });
}

PyObject* get_field_display(PyObject* self, PyObject* args, PyObject* kwargs) {
    return name_call(
        "DastSession.get_field_display", "Get the display mode for aliases in a field.", self, args, kwargs,
        [](ZanArgs& a, DastSession* s, const char* f) { return a.str_result(s->get_field_display(f)); });
}

constexpr ZanIntParam FREE_SEARCH[] = {{"field_name", FIELD_NAME},
                                       {"free_search_field", "name of the free-search subfield"}};

PyObject* get_free_search_rescale(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zan_session_two_str_call(
        "DastSession.get_free_search_rescale", "Get the rescale factor for free-search within a field.",
        FREE_SEARCH, self, args, kwargs, [](ZanArgs& a, DastSession* s, const char* f, const char* fs) {
            return a.int_result(s->config().get_free_search_rescale(f, fs));
        });
}

PyObject* get_free_search_shape(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zan_session_two_str_call(
        "DastSession.get_free_search_shape", "Get the quality shape for free-search within a field.",
        FREE_SEARCH, self, args, kwargs, [](ZanArgs& a, DastSession* s, const char* f, const char* fs) {
            return a.str_result(s->config().get_free_search_shape(f, fs));
        });
}

constexpr const char* COUNT_DOC =
    "Get the number of occurrences of the entry string, disregarding the context";
constexpr const char* ENTRY_HELP = "The entry string to count. Needs to match exactly.";

PyObject* get_total_count(PyObject* self, PyObject* args, PyObject* kwargs) {
    static constexpr ZanIntParam params[] = {
        {"session_field_name",
         "The name of the session field to count on. Is required to be a primary "
         "advanced field with string storage."},
        {"entry_string", ENTRY_HELP}};
    return zan_session_two_str_call("DastSession.get_total_count", COUNT_DOC, params, self, args, kwargs,
                                    [](ZanArgs& a, DastSession* s, const char* f, const char* entry) {
                                        return zan_wide_code(a, s->get_total_count(f, entry));
                                    });
}

PyObject* get_total_count_by_idx(PyObject* self, PyObject* args, PyObject* kwargs) {
    DastSession* s = nullptr;
    int index = 0;
    const char* entry = nullptr;
    return zan_call(
        "DastSession.get_total_count_by_idx", COUNT_DOC, args, kwargs,
        [&](ZanArgs& a) {
            s = zan_self<DastSession>(a, self);
            index = a.get_req_int("session_field_idx",
                                  "The index of the session field to count on. Is required to be a primary "
                                  "advanced field with string storage.");
            entry = a.get_str("entry_string", ENTRY_HELP);
        },
        [&](ZanArgs& a) { return zan_wide_code(a, s->get_total_count_by_idx(index, entry)); });
}

// A control field's configuration has no Python type: the borrowed result
// raises the binding's "No ZAN_MODULE registered" error.
PyObject* get_flex_config(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zan_session_int_call("DastSession.get_flex_config",
                                "Get the FlexForm configuration object of a control field", "field_idx",
                                "Index of the control field.", self, args, kwargs,
                                [self](ZanArgs& a, DastSession* s, int i) {
                                    auto* flex = const_cast<DareFlexConfig*>(s->get_flex_config(i));
                                    return zan_borrowed(a, flex, self);
                                });
}

PyObject* int_list(ZanArgs& a, const std::vector<int>& values) {
    PyObject* list = PyList_New(Py_ssize_t(values.size()));
    for (size_t i = 0; list && i < values.size(); i++) {
        PyObject* item = PyLong_FromLong(values[i]);
        if (!item) {
            Py_DECREF(list);
            return nullptr;
        }
        PyList_SetItem(list, Py_ssize_t(i), item);
    }
    return a.list_result(list);
}

PyObject* get_field_names(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zan_session_call("DastSession.get_field_names", "Get a list of all field names in the session.",
                            self, args, kwargs, [](ZanArgs& a, DastSession* s) {
                                const DareSessionConfig& c = s->config();
                                return zan_text_list(a, c.num_fields(),
                                                     [&](int i) { return c.get_field_name(i); });
                            });
}

PyObject* get_combination_names(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zan_session_call("DastSession.get_combination_names",
                            "Get a list of all configured combination names.", self, args, kwargs,
                            [](ZanArgs& a, DastSession* s) {
                                DareSessionConfig& c = s->config();
                                return zan_text_list(a, c.combinations().count(), [&](int i) -> const char* {
                                    const DastCombination* combi = c.get_combination_by_id(i);
                                    return combi ? combi->get_name() : nullptr;
                                });
                            });
}

PyObject* get_combination_field_weights(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zan_session_str_call("DastSession.get_combination_field_weights",
                                "Get the field weights for a specific combination.", "combination",
                                "name of the combination", self, args, kwargs,
                                [](ZanArgs& a, DastSession* s, const char* name) -> PyObject* {
                                    const DastCombination* combi = s->config().get_combination(name);
                                    if (!combi) {
                                        return zan_none();
                                    }
                                    if (combi->is_flex()) {
                                        return a.list_result(nullptr);
                                    }
                                    const DareFixedConfig* fixed = combi->get_fixed_config();
                                    std::vector<int> weights;
                                    for (int i = 0; i < fixed->num_fields(); i++) {
                                        weights.push_back(fixed->field(i)->weight);
                                    }
                                    return int_list(a, weights);
                                });
}

PyObject* get_flexform_fields(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zan_session_str_call("DastSession.get_flexform_fields",
                                "Get the list of fields associated with a flex-form field.", "field_name",
                                "name of the flex-form field", self, args, kwargs,
                                [](ZanArgs& a, DastSession* s, const char* f) {
                                    std::vector<int> ids;
                                    if (s->config().get_flexform_fields(f, &ids) < 0) {
                                        return a.list_result(nullptr);
                                    }
                                    return int_list(a, ids);
                                });
}

// Field settings -------------------------------------------------------------------
//
// A rescale, shape or penalty change makes the new table first: when it
// cannot be made, the field keeps its old table and settings. Thresholds and
// default values outside 0..255 are refused.

// A field name and an int.
template <class Op>
PyObject* field_int_call(const char* name, const char* doc, const ZanIntParam (&params)[2], PyObject* self,
                         PyObject* args, PyObject* kwargs, Op&& op) {
    DastSession* s = nullptr;
    const char* field = nullptr;
    int value = 0;
    return zan_call(
        name, doc, args, kwargs,
        [&](ZanArgs& a) {
            s = zan_self<DastSession>(a, self);
            field = a.get_str(params[0].name, params[0].help);
            value = a.get_req_int(params[1].name, params[1].help);
        },
        [&](ZanArgs& a) { return a.int_result(op(s, field, value)); });
}

PyObject* set_field_rescale(PyObject* self, PyObject* args, PyObject* kwargs) {
    static constexpr ZanIntParam params[] = {{"field", "field name"},
                                             {"rescale", "rescale percentage (100 = no change)"}};
    return field_int_call(
        "DastSession.set_field_rescale", "Set the quality rescale factor for a field.", params, self, args,
        kwargs, [](DastSession* s, const char* f, int v) { return s->config().set_field_rescale(f, v); });
}

PyObject* set_free_search_rescale(PyObject* self, PyObject* args, PyObject* kwargs) {
    DastSession* s = nullptr;
    const char *field = nullptr, *free_search = nullptr;
    int value = 0;
    return zan_call(
        "DastSession.set_free_search_rescale", "Set the rescale factor for free-search within a field.", args,
        kwargs,
        [&](ZanArgs& a) {
            s = zan_self<DastSession>(a, self);
            field = a.get_str("field", "field name");
            free_search = a.get_str("free_search_field", "free-search subfield name");
            value = a.get_req_int("rescale", "rescale percentage");
        },
        [&](ZanArgs& a) {
            return a.int_result(s->config().set_free_search_rescale(field, free_search, value));
        });
}

PyObject* set_field_shape(PyObject* self, PyObject* args, PyObject* kwargs) {
    static constexpr ZanIntParam params[] = {{"field", "field name"}, {"shape", "shape function name"}};
    return zan_session_two_str_call(
        "DastSession.set_field_shape",
        "Set the quality shape function for a field.\n"
        "Shape controls how quality scores are transformed (e.g., LINEAR, SQUARE, LOG).",
        params, self, args, kwargs, [](ZanArgs& a, DastSession* s, const char* f, const char* shape) {
            return a.int_result(s->set_field_shape(f, shape));
        });
}

PyObject* set_free_search_shape(PyObject* self, PyObject* args, PyObject* kwargs) {
    DastSession* s = nullptr;
    const char *field = nullptr, *free_search = nullptr, *shape = nullptr;
    return zan_call(
        "DastSession.set_free_search_shape", "Set the quality shape for free-search within a field.", args,
        kwargs,
        [&](ZanArgs& a) {
            s = zan_self<DastSession>(a, self);
            field = a.get_str("field", "field name");
            free_search = a.get_str("free_search_field", "free-search subfield name");
            shape = a.get_str("shape", "shape function name");
        },
        [&](ZanArgs& a) {
            return a.int_result(s->config().set_free_search_shape(field, free_search, shape));
        });
}

// The weight is checked here: a value outside 0..255 changes nothing.
PyObject* set_field_weight(PyObject* self, PyObject* args, PyObject* kwargs) {
    static constexpr ZanIntParam params[] = {{"field", "field name"}, {"weight", "field weight (0-255)"}};
    return field_int_call("DastSession.set_field_weight", "Set the weight of a field in result combination.",
                          params, self, args, kwargs, [](DastSession* s, const char* f, int weight) {
                              const int index = s->config().get_field_index(f);
                              if (index < 0) {
                                  s->config().get_field_properties(f);  // reports the unknown field
                                  return -1;
                              }
                              if (weight < 0 || weight > 255 || s->set_field_weight(index, weight) < 0) {
                                  return -1;
                              }
                              return weight;
                          });
}

PyObject* set_field_penalty(PyObject* self, PyObject* args, PyObject* kwargs) {
    static constexpr ZanIntParam params[] = {{"field", "field name"}, {"penalty", "penalty value"}};
    return field_int_call("DastSession.set_field_penalty", "Set a quality penalty for a field.", params, self,
                          args, kwargs, [](DastSession* s, const char* f, int v) {
                              return s->get_field(f) ? s->set_field_penalty(f, v) : -1;
                          });
}

PyObject* set_field_def_value(PyObject* self, PyObject* args, PyObject* kwargs) {
    static constexpr ZanIntParam params[] = {{"field", "field name"}, {"value", "default value"}};
    return field_int_call("DastSession.set_field_def_value", "Set the default value for a field.", params,
                          self, args, kwargs, [](DastSession* s, const char* f, int v) {
                              return s->get_field(f) ? s->set_field_def_value(f, v) : -1;
                          });
}

PyObject* set_field_force_exact(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zan_session_str_call(
        "DastSession.set_field_force_exact",
        "Force exact matching for a field (disable approximate matching).", "field_name", "field name", self,
        args, kwargs,
        [](ZanArgs& a, DastSession* s, const char* f) { return a.int_result(s->set_field_force_exact(f)); });
}

PyObject* clear_field_force_exact(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zan_session_str_call("DastSession.clear_field_force_exact",
                                "Clear the force-exact flag for a field (allow approximate matching).",
                                "field_name", "field name", self, args, kwargs,
                                [](ZanArgs& a, DastSession* s, const char* f) {
                                    return a.int_result(s->config().clear_field_force_exact(f));
                                });
}

PyObject* activate_instant_snapshot(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zan_session_call("DastSession.activate_instant_snapshot", "Activate instant update snapshot.",
                            self, args, kwargs, [](ZanArgs& a, DastSession* s) {
                                const int rc = s->activate_instant_snapshot();
                                return a.int_result(rc < 0 ? rc : 0);
                            });
}

// Shaping ------------------------------------------------------------------------

// A per-field list must hold exactly one entry per session field: ValueError
// "Expected %d entries in '%s', got %d" otherwise, before the kernel call.
bool one_per_field(const DastSession* s, const ZanIntList& list, const char* name) {
    const int n = s->config().num_fields();
    if (list.size() == n) {
        return true;
    }
    PyErr_Format(PyExc_ValueError, "Expected %d entries in '%s', got %d", n, name, list.size());
    return false;
}

// Names of session fields as a list[str] (None: no name).
template <class Op>
PyObject* names_call(const char* name, const char* doc, const char* param, const char* help, PyObject* self,
                     PyObject* args, PyObject* kwargs, Op&& op) {
    DastSession* s = nullptr;
    ZanStrList names;
    return zan_call(
        name, doc, args, kwargs,
        [&](ZanArgs& a) {
            s = zan_self<DastSession>(a, self);
            names.get(a, param, help, true);
        },
        [&](ZanArgs& a) { return op(a, s, names); });
}

// The named base fields join the session field's own in its search; a name
// that no base field has (None included) keeps none of them.
PyObject* set_flexform_fields(PyObject* self, PyObject* args, PyObject* kwargs) {
    DastSession* s = nullptr;
    const char* field = nullptr;
    ZanStrList fields;
    return zan_call(
        "DastSession.set_flexform_fields", "Configure which fields are part of a flex-form field.", args,
        kwargs,
        [&](ZanArgs& a) {
            s = zan_self<DastSession>(a, self);
            field = a.get_str("field_name", "name of the flex-form field");
            fields.get(a, "fields", "array of field names to include", true);
        },
        [&](ZanArgs& a) {
            return a.int_result(s->set_flexform_fields(field, fields.size(), fields.data()));
        });
}

// At most this many names make an abstraction (a base has at most 64 fields
// that can take part in one).
constexpr int MAX_ABSTRACTION_NAMES = 255;

PyObject* set_abstraction(PyObject* self, PyObject* args, PyObject* kwargs) {
    return names_call("DastSession.set_abstraction", "Set fields to use for result abstraction/grouping.",
                      "fieldnames", "array of field names for abstraction", self, args, kwargs,
                      [](ZanArgs& a, DastSession* s, const ZanStrList& names) -> PyObject* {
                          if (names.size() > MAX_ABSTRACTION_NAMES) {
                              PyErr_Format(PyExc_ValueError, "At most %d names make an abstraction, got %d",
                                           MAX_ABSTRACTION_NAMES, names.size());
                              return nullptr;
                          }
                          return a.int_result(s->set_abstraction(names.data(), names.size()));
                      });
}

PyObject* deselect(PyObject* self, PyObject* args, PyObject* kwargs) {
    return names_call("DastSession.deselect",
                      "Deselect multiple fields at once, removing them from the context.", "fields",
                      "array of field names to deselect", self, args, kwargs,
                      [](ZanArgs& a, DastSession* s, const ZanStrList& names) {
                          return a.int_result(s->deselect(names.data(), names.size()));
                      });
}

PyObject* set_field_rescales(PyObject* self, PyObject* args, PyObject* kwargs) {
    DastSession* s = nullptr;
    ZanIntList rescales;
    return zan_call(
        "DastSession.set_field_rescales", "Set rescale factors for all fields at once.", args, kwargs,
        [&](ZanArgs& a) {
            s = zan_self<DastSession>(a, self);
            rescales.get(a, "rescales", "array of rescale values per field");
        },
        [&](ZanArgs& a) -> PyObject* {
            if (!one_per_field(s, rescales, "rescales")) {
                return nullptr;
            }
            return a.int_result(s->config().set_field_rescales(rescales.data(), rescales.size()));
        });
}

PyObject* set_globals(PyObject* self, PyObject* args, PyObject* kwargs) {
    DastSession* s = nullptr;
    const char* combination = nullptr;
    ZanIntList weights;
    int min_value = -1, max_dist = -1, num_suggs = -1;
    return zan_call(
        "DastSession.set_globals",
        "Set global parameters for a combination: field weights and result limits.", args, kwargs,
        [&](ZanArgs& a) {
            s = zan_self<DastSession>(a, self);
            combination = a.get_str("combination", "name of the combination");
            weights.get(a, "weights", "array of field weights");
            min_value = a.get_int("min_value", "minimum quality (-1 = use default)", -1);
            max_dist = a.get_int("max_dist", "max distance from best (-1 = use default)", -1);
            num_suggs = a.get_int("num_suggs", "max number of suggestions (-1 = use default)", -1);
        },
        [&](ZanArgs& a) -> PyObject* {
            if (!one_per_field(s, weights, "weights")) {
                return nullptr;
            }
            return a.int_result(
                s->set_globals(combination, weights.data(), weights.size(), min_value, max_dist, num_suggs));
        });
}

PyObject* cross_count(PyObject* self, PyObject* args, PyObject* kwargs) {
    DastSession* s = nullptr;
    DareMultiQuery* query = nullptr;
    ZanIntList freq_sort, reverse;
    int max_alt = -1, no_blank = 0;
    return zan_call(
        "DastSession.cross_count",
        "Perform cross-field counting (faceted search) across multiple fields.\n"
        "Returns counts of combinations for multi-dimensional analysis.",
        args, kwargs,
        [&](ZanArgs& a) {
            s = zan_self<DastSession>(a, self);
            query = zan_get_object<DareMultiQuery>(a, "mquery", "multi-field query");
            freq_sort.get(a, "freq_sort", "frequency sort flags per field");
            reverse.get(a, "reverse", "reverse sort flags per field");
            max_alt = a.get_int("max_alt", "maximum alternatives per field", -1);
            no_blank = a.get_int("no_blank", "exclude blank values", 0);
        },
        [&](ZanArgs& a) -> PyObject* {
            if (!one_per_field(s, freq_sort, "freq_sort") || !one_per_field(s, reverse, "reverse")) {
                return nullptr;
            }
            return zan_session_result(
                a, s->cross_count(query, freq_sort.data(), reverse.data(), max_alt, no_blank != 0));
        });
}

// One instant-update record applied to the session's current base: one text
// per base field (ValueError before the kernel call otherwise). -1 on a base
// without instant-update extension.
template <class Apply>
PyObject* instant_diff_call(const char* name, const char* doc, PyObject* self, PyObject* args,
                            PyObject* kwargs, Apply&& apply) {
    DastSession* s = nullptr;
    ZanStrList texts;
    int block = 1;
    return zan_call(
        name, doc, args, kwargs,
        [&](ZanArgs& a) {
            s = zan_self<DastSession>(a, self);
            texts.get(a, "field_strs", "field strings for update", true);
            block = a.get_int("block_id", "block identifier", 1);
        },
        [&](ZanArgs& a) -> PyObject* {
            DastBaseRecall* recall = s->get_base();
            const int n = recall ? recall->get_num_fields() : 0;
            if (texts.size() != n) {
                PyErr_Format(PyExc_ValueError, "Expected %d entries in '%s', got %d", n, "field_strs",
                             texts.size());
                return nullptr;
            }
            auto* base = dynamic_cast<DastBase*>(recall);
            return a.int_result(base ? apply(base, texts.data(), int64_t(block)) : -1);
        });
}

PyObject* apply_instant_diff(PyObject* self, PyObject* args, PyObject* kwargs) {
    return instant_diff_call("DastSession.apply_instant_diff",
                             "Apply instant update differential to the session (developer/test use only).",
                             self, args, kwargs, [](DastBase* b, const char* const* texts, int64_t block) {
                                 return b->apply_instant_diff(texts, block, AceReporter::use_default());
                             });
}

PyObject* apply_instant_diff_snapshotted(PyObject* self, PyObject* args, PyObject* kwargs) {
    return instant_diff_call(
        "DastSession.apply_instant_diff_snapshotted",
        "Apply instant update differential using snapshotted data (developer/test use only).", self, args,
        kwargs, [](DastBase* b, const char* const* texts, int64_t block) {
            return b->apply_instant_diff_snapshotted(texts, block, AceReporter::use_default());
        });
}

ZanMethodNode nodes[] = {
    {nullptr, "get_field_name", get_field_name, 3, nullptr, "str"},
    {nullptr, "get_field_query", get_field_query, 3, nullptr, "str"},
    {nullptr, "get_field_mode", get_field_mode, 3, nullptr, "str"},
    {nullptr, "get_field_index", get_field_index, 3, nullptr, "int"},
    {nullptr, "get_related_index", get_related_index, 3, nullptr, "int"},
    {nullptr, "get_build_index", get_build_index, 3, nullptr, "int"},
    {nullptr, "get_field_method", get_field_method, 3, nullptr, "str"},
    {nullptr, "get_field_properties", get_field_properties, 3, nullptr, "int"},
    {nullptr, "get_field_penalty", get_field_penalty, 3, nullptr, "int"},
    {nullptr, "get_field_force_exact", get_field_force_exact, 3, nullptr, "int"},
    {nullptr, "get_field_num_unique", get_field_num_unique, 3, nullptr, "int"},
    {nullptr, "get_field_rescale", get_field_rescale, 3, nullptr, "int"},
    {nullptr, "get_field_shape", get_field_shape, 3, nullptr, "str"},
    {nullptr, "get_field_weight", get_field_weight, 3, nullptr, "int"},
    {nullptr, "get_field_display", get_field_display, 3, nullptr, "str"},
    {nullptr, "get_free_search_rescale", get_free_search_rescale, 3, nullptr, "int"},
    {nullptr, "get_free_search_shape", get_free_search_shape, 3, nullptr, "str"},
    {nullptr, "get_total_count", get_total_count, 3, nullptr, "int"},
    {nullptr, "get_total_count_by_idx", get_total_count_by_idx, 3, nullptr, "int"},
    {nullptr, "get_flex_config", get_flex_config, 3, nullptr, "Any"},
    {nullptr, "get_field_names", get_field_names, 3, nullptr, "list[str]"},
    {nullptr, "get_combination_names", get_combination_names, 3, nullptr, "list[str]"},
    {nullptr, "get_combination_field_weights", get_combination_field_weights, 3, nullptr, "None"},
    {nullptr, "get_flexform_fields", get_flexform_fields, 3, nullptr, "list[int]"},
    {nullptr, "set_field_rescale", set_field_rescale, 3, nullptr, "int"},
    {nullptr, "set_free_search_rescale", set_free_search_rescale, 3, nullptr, "int"},
    {nullptr, "set_field_shape", set_field_shape, 3, nullptr, "int"},
    {nullptr, "set_free_search_shape", set_free_search_shape, 3, nullptr, "int"},
    {nullptr, "set_field_weight", set_field_weight, 3, nullptr, "int"},
    {nullptr, "set_field_penalty", set_field_penalty, 3, nullptr, "int"},
    {nullptr, "set_field_def_value", set_field_def_value, 3, nullptr, "int"},
    {nullptr, "set_field_force_exact", set_field_force_exact, 3, nullptr, "int"},
    {nullptr, "clear_field_force_exact", clear_field_force_exact, 3, nullptr, "int"},
    {nullptr, "activate_instant_snapshot", activate_instant_snapshot, 3, nullptr, "int"},
    {nullptr, "set_flexform_fields", set_flexform_fields, 3, nullptr, "int"},
    {nullptr, "set_abstraction", set_abstraction, 3, nullptr, "int"},
    {nullptr, "deselect", deselect, 3, nullptr, "int"},
    {nullptr, "set_field_rescales", set_field_rescales, 3, nullptr, "int"},
    {nullptr, "set_globals", set_globals, 3, nullptr, "int"},
    {nullptr, "cross_count", cross_count, 3, nullptr, "DastResult"},
    {nullptr, "apply_instant_diff", apply_instant_diff, 3, nullptr, "int"},
    {nullptr, "apply_instant_diff_snapshotted", apply_instant_diff_snapshotted, 3, nullptr, "int"},
};
const int registered = zan_register_type("DastSession", nodes);

}  // namespace
