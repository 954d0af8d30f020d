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
#include "qvzan/zan_rows.h"

namespace {

DastSession* ses(ZanIn& in) {
    return in.me<DastSession>();
}

// A control field's configuration has no Python type: the borrowed result
// raises the binding's "No ZAN_MODULE registered" error.
PyObject* get_flex_config(ZanArgs& a, ZanIn& in) {
    auto* flex = const_cast<DareFlexConfig*>(ses(in)->get_flex_config(int(in[0].i)));
    return zan_borrowed(a, flex, in.self_object);
}

PyObject* int_list(ZanArgs& a, const std::vector<int>& values) {
    PyObject* list = zan_number_list(values.data(), Py_ssize_t(values.size()));
    return list ? a.list_result(list) : nullptr;
}

PyObject* get_field_names(ZanArgs& a, ZanIn& in) {
    const DareSessionConfig& c = ses(in)->config();
    return zan_text_list(a, c.num_fields(), [&](int i) { return c.get_field_name(i); });
}

PyObject* get_combination_names(ZanArgs& a, ZanIn& in) {
    DareSessionConfig& c = ses(in)->config();
    return zan_text_list(a, c.combinations().count(), [&](int i) -> const char* {
        const DastCombination* combi = c.get_combination_by_id(i);
        return combi ? combi->get_name() : nullptr;
    });
}

PyObject* get_combination_field_weights(ZanArgs& a, ZanIn& in) {
    const DastCombination* combi = ses(in)->config().get_combination(in[0].s);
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
}

PyObject* get_flexform_fields(ZanArgs& a, ZanIn& in) {
    std::vector<int> ids;
    if (ses(in)->config().get_flexform_fields(in[0].s, &ids) < 0) {
        return a.list_result(nullptr);
    }
    return int_list(a, ids);
}

// Field settings -------------------------------------------------------------------
//
// A rescale, shape or penalty change makes the new table first: when it
// cannot be made, the field keeps its old table and settings. Thresholds and
// default values outside 0..255 are refused.

// The weight is checked here: a value outside 0..255 changes nothing.
int set_field_weight(DastSession* s, const char* f, int weight) {
    const int index = s->config().get_field_index(f);
    if (index < 0) {
        s->config().get_field_properties(f);  // reports the unknown field
        return -1;
    }
    if (weight < 0 || weight > 255 || s->set_field_weight(index, weight) < 0) {
        return -1;
    }
    return weight;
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

// At most this many names make an abstraction (a base has at most 64 fields
// that can take part in one).
constexpr int MAX_ABSTRACTION_NAMES = 255;

PyObject* set_abstraction(ZanArgs& a, ZanIn& in) {
    const ZanStrList& names = *in[0].lines;
    if (names.size() > MAX_ABSTRACTION_NAMES) {
        PyErr_Format(PyExc_ValueError, "At most %d names make an abstraction, got %d", MAX_ABSTRACTION_NAMES,
                     names.size());
        return nullptr;
    }
    return a.int_result(ses(in)->set_abstraction(names.data(), names.size()));
}

PyObject* set_field_rescales(ZanArgs& a, ZanIn& in) {
    const ZanIntList& rescales = *in[0].ints;
    if (!one_per_field(ses(in), rescales, "rescales")) {
        return nullptr;
    }
    return a.int_result(ses(in)->config().set_field_rescales(rescales.data(), rescales.size()));
}

PyObject* set_globals(ZanArgs& a, ZanIn& in) {
    const ZanIntList& weights = *in[1].ints;
    if (!one_per_field(ses(in), weights, "weights")) {
        return nullptr;
    }
    return a.int_result(ses(in)->set_globals(in[0].s, weights.data(), weights.size(), int(in[2].i),
                                             int(in[3].i), int(in[4].i)));
}

PyObject* cross_count(ZanArgs& a, ZanIn& in) {
    DastSession* s = ses(in);
    const ZanIntList &freq_sort = *in[1].ints, &reverse = *in[2].ints;
    if (!one_per_field(s, freq_sort, "freq_sort") || !one_per_field(s, reverse, "reverse")) {
        return nullptr;
    }
    return zan_session_result(a, s->cross_count(static_cast<DareMultiQuery*>(in[0].p), freq_sort.data(),
                                                reverse.data(), int(in[3].i), in[4].i != 0));
}

// One instant-update record applied to the session's current base: one text
// per base field (ValueError before the kernel call otherwise). -1 on a base
// without instant-update extension.
PyObject* instant_diff(ZanArgs& a, ZanIn& in, bool snapshotted) {
    const ZanStrList& texts = *in[0].lines;
    DastBaseRecall* recall = ses(in)->get_base();
    const int n = recall ? recall->get_num_fields() : 0;
    if (texts.size() != n) {
        PyErr_Format(PyExc_ValueError, "Expected %d entries in '%s', got %d", n, "field_strs", texts.size());
        return nullptr;
    }
    auto* base = dynamic_cast<DastBase*>(recall);
    if (!base) {
        return a.int_result(-1);
    }
    int64_t block = in[1].i;
    AceReporter* report = AceReporter::use_default();
    return a.int_result(snapshotted ? base->apply_instant_diff_snapshotted(texts.data(), block, report)
                                    : base->apply_instant_diff(texts.data(), block, report));
}

constexpr const char* FIELD_INDEX = "field index";
constexpr const char* FIELD_NAME = "name of the field";
constexpr const char* COUNT_DOC =
    "Get the number of occurrences of the entry string, disregarding the context";
constexpr const char* ENTRY_HELP = "The entry string to count. Needs to match exactly.";
constexpr ZanArg FIELD = {ZK_REQ_INT, "field", FIELD_INDEX};
constexpr ZanArg FIELD_NAME_ARG = {ZK_STR, "field_name", FIELD_NAME};
constexpr ZanArg FREE_SEARCH = {ZK_STR, "free_search_field", "name of the free-search subfield"};
constexpr ZanArg FIELD_ARG = {ZK_STR, "field", "field name"};
constexpr ZanArg FREE_SEARCH_ARG = {ZK_STR, "free_search_field", "free-search subfield name"};

// The getters of a field by index, and of a field by name (str or int result).
#define QV_BY_INDEX(name, doc, get) \
    { name, "str", doc, {FIELD}, ZAN_DO(return a.str_result(ses(in)->config().get(int(in[0].i)))) }
#define QV_BY_NAME(name, type, doc, result, expr) \
    { name, type, doc, {FIELD_NAME_ARG}, ZAN_DO(return result(ses(in)->expr(in[0].s))) }
#define QV_FIELD_INT(name, doc, param, help, expr) \
    { name, "int", doc, {FIELD_ARG, {ZK_REQ_INT, param, help}}, ZAN_DO(return a.int_result(expr)) }

// clang-format off
const ZanRow rows[] = {
    QV_BY_INDEX("get_field_name", "Get the name of a field by its index.", get_field_name),
    QV_BY_INDEX("get_field_query", "Get the current query string for a field.", get_field_query),
    QV_BY_INDEX("get_field_mode", "Get the query mode for a field (e.g., EMPTY, SEARCH, SELECT, etc.).",
                get_field_mode),
    QV_BY_NAME("get_field_index", "int", "Get the index of a field by its name.", a.int_result,
               config().get_field_index),
    QV_BY_NAME("get_related_index", "int", "Get the index of the related underlying index field.",
     a.int_result,
               config().get_related_index),
    QV_BY_NAME("get_build_index", "int", "Get the build index for a field.", a.int_result, get_build_index),
    QV_BY_NAME("get_field_method", "str",
     "Get the recall method used for a field (e.g., AUTO, EDIT, MULTI, etc.).",
               a.str_result, config().get_field_method),
    QV_BY_NAME("get_field_properties", "int", "Get the property bitmask for a field.", a.int_result,
               config().get_field_properties),
    QV_BY_NAME("get_field_penalty", "int", "Get the quality penalty applied to a field.", a.int_result,
               config().get_field_penalty),
    QV_BY_NAME("get_field_force_exact", "int", "Check if exact matching is enforced for a field.",
     a.int_result,
               config().get_field_force_exact),
    QV_BY_NAME("get_field_num_unique", "int", "Get the number of unique values in a field.", a.int_result,
               get_field_num_unique),
    // Unchecked: an unknown field's -1 is handed on as a value.
    QV_BY_NAME("get_field_rescale", "int", "Get the quality rescale factor for a field.", zan_plain_int,
               config().get_field_rescale),
    QV_BY_NAME("get_field_shape", "str",
     "Get the quality shape function for a field (controls quality curve).",
               a.str_result, config().get_field_shape),
    QV_BY_NAME("get_field_weight", "int", "Get the weight of a field in the combination.", a.int_result,
               get_field_weight),
    QV_BY_NAME("get_field_display", "str", "Get the display mode for aliases in a field.", a.str_result,
               get_field_display),
    {"get_free_search_rescale", "int", "Get the rescale factor for free-search within a field.",
     {FIELD_NAME_ARG, FREE_SEARCH},
     ZAN_DO(return a.int_result(ses(in)->config().get_free_search_rescale(in[0].s, in[1].s)))},
    {"get_free_search_shape", "str", "Get the quality shape for free-search within a field.",
     {FIELD_NAME_ARG, FREE_SEARCH},
     ZAN_DO(return a.str_result(ses(in)->config().get_free_search_shape(in[0].s, in[1].s)))},
    {"get_total_count", "int", COUNT_DOC,
     {{ZK_STR, "session_field_name",
       "The name of the session field to count on. Is required to be a primary advanced field with string "
       "storage."},
      {ZK_STR, "entry_string", ENTRY_HELP}},
     ZAN_DO(return zan_wide_code(a, ses(in)->get_total_count(in[0].s, in[1].s)))},
    {"get_total_count_by_idx", "int", COUNT_DOC,
     {{ZK_REQ_INT, "session_field_idx",
       "The index of the session field to count on. Is required to be a primary advanced field with string "
       "storage."},
      {ZK_STR, "entry_string", ENTRY_HELP}},
     ZAN_DO(return zan_wide_code(a, ses(in)->get_total_count_by_idx(int(in[0].i), in[1].s)))},
    {"get_flex_config", "Any", "Get the FlexForm configuration object of a control field",
     {{ZK_REQ_INT, "field_idx", "Index of the control field."}}, get_flex_config},
    {"get_field_names", "list[str]", "Get a list of all field names in the session.", {}, get_field_names},
    {"get_combination_names", "list[str]", "Get a list of all configured combination names.", {},
     get_combination_names},
    {"get_combination_field_weights", "None", "Get the field weights for a specific combination.",
     {{ZK_STR, "combination", "name of the combination"}}, get_combination_field_weights},
    {"get_flexform_fields", "list[int]", "Get the list of fields associated with a flex-form field.",
     {{ZK_STR, "field_name", "name of the flex-form field"}}, get_flexform_fields},
    QV_FIELD_INT("set_field_rescale", "Set the quality rescale factor for a field.", "rescale",
                 "rescale percentage (100 = no change)",
                 ses(in)->config().set_field_rescale(in[0].s, int(in[1].i))),
    {"set_free_search_rescale", "int", "Set the rescale factor for free-search within a field.",
     {FIELD_ARG, FREE_SEARCH_ARG, {ZK_REQ_INT, "rescale", "rescale percentage"}},
     ZAN_DO(return a.int_result(ses(in)->config().set_free_search_rescale(in[0].s, in[1].s, int(in[2].i))))},
    {"set_field_shape", "int",
     "Set the quality shape function for a field.\nShape controls how quality scores are transformed (e.g., "
     "LINEAR, SQUARE, LOG).",
     {FIELD_ARG, {ZK_STR, "shape", "shape function name"}},
     ZAN_DO(return a.int_result(ses(in)->set_field_shape(in[0].s, in[1].s)))},
    {"set_free_search_shape", "int", "Set the quality shape for free-search within a field.",
     {FIELD_ARG, FREE_SEARCH_ARG, {ZK_STR, "shape", "shape function name"}},
     ZAN_DO(return a.int_result(ses(in)->config().set_free_search_shape(in[0].s, in[1].s, in[2].s)))},
    QV_FIELD_INT("set_field_weight", "Set the weight of a field in result combination.", "weight",
                 "field weight (0-255)", set_field_weight(ses(in), in[0].s, int(in[1].i))),
    QV_FIELD_INT("set_field_penalty", "Set a quality penalty for a field.", "penalty", "penalty value",
                 ses(in)->get_field(in[0].s) ? ses(in)->set_field_penalty(in[0].s, int(in[1].i)) : -1),
    QV_FIELD_INT("set_field_def_value", "Set the default value for a field.", "value", "default value",
                 ses(in)->get_field(in[0].s) ? ses(in)->set_field_def_value(in[0].s, int(in[1].i)) : -1),
    {"set_field_force_exact", "int", "Force exact matching for a field (disable approximate matching).",
     {{ZK_STR, "field_name", "field name"}},
      ZAN_DO(return a.int_result(ses(in)->set_field_force_exact(in[0].s)))},
    {"clear_field_force_exact", "int", "Clear the force-exact flag for a field (allow approximate matching).",
     {{ZK_STR, "field_name", "field name"}},
     ZAN_DO(return a.int_result(ses(in)->config().clear_field_force_exact(in[0].s)))},
    {"activate_instant_snapshot", "int", "Activate instant update snapshot.", {},
     ZAN_DO(const int rc = ses(in)->activate_instant_snapshot(); return a.int_result(rc < 0 ? rc : 0))},
    // The named base fields join the session field's own in its search; a
    // name that no base field has (None included) keeps none of them.
    {"set_flexform_fields", "int", "Configure which fields are part of a flex-form field.",
     {{ZK_STR, "field_name", "name of the flex-form field"},
      {ZK_LINES, "fields", "array of field names to include"}},
     ZAN_DO(return a.int_result(ses(in)->set_flexform_fields(in[0].s, in[1].lines->size(),
      in[1].lines->data())))},
    {"set_abstraction", "int", "Set fields to use for result abstraction/grouping.",
     {{ZK_LINES, "fieldnames", "array of field names for abstraction"}}, set_abstraction},
    {"deselect", "int", "Deselect multiple fields at once, removing them from the context.",
     {{ZK_LINES, "fields", "array of field names to deselect"}},
     ZAN_DO(return a.int_result(ses(in)->deselect(in[0].lines->data(), in[0].lines->size())))},
    {"set_field_rescales", "int", "Set rescale factors for all fields at once.",
     {{ZK_INT_LIST, "rescales", "array of rescale values per field"}}, set_field_rescales},
    {"set_globals", "int", "Set global parameters for a combination: field weights and result limits.",
     {{ZK_STR, "combination", "name of the combination"}, {ZK_INT_LIST, "weights", "array of field weights"},
      {ZK_INT, "min_value", "minimum quality (-1 = use default)", nullptr, -1},
      {ZK_INT, "max_dist", "max distance from best (-1 = use default)", nullptr, -1},
      {ZK_INT, "num_suggs", "max number of suggestions (-1 = use default)", nullptr, -1}},
     set_globals},
    {"cross_count", "DastResult",
     "Perform cross-field counting (faceted search) across multiple fields.\nReturns counts of combinations "
     "for multi-dimensional analysis.",
     {{ZK_BINDING, "mquery", "multi-field query", "DareMultiQuery"},
      {ZK_INT_LIST, "freq_sort", "frequency sort flags per field"},
      {ZK_INT_LIST, "reverse", "reverse sort flags per field"},
      {ZK_INT, "max_alt", "maximum alternatives per field", nullptr, -1},
      {ZK_INT, "no_blank", "exclude blank values"}},
     cross_count},
    {"apply_instant_diff", "int",
     "Apply instant update differential to the session (developer/test use only).",
     {{ZK_LINES, "field_strs", "field strings for update"}, {ZK_INT, "block_id", "block identifier", nullptr,
      1}},
     ZAN_DO(return instant_diff(a, in, false))},
    {"apply_instant_diff_snapshotted", "int",
     "Apply instant update differential using snapshotted data (developer/test use only).",
     {{ZK_LINES, "field_strs", "field strings for update"}, {ZK_INT, "block_id", "block identifier", nullptr,
      1}},
     ZAN_DO(return instant_diff(a, in, true))},
};
// clang-format on
const int registered = zan_register_rows("DastSession", rows, nullptr, zan_row_self<DastSession>);

}  // namespace
