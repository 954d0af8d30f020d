// The types dast.DastResource and dast.DastParallelResource: the kernel's
// process-wide settings (edit and geo detection, bias and variance models,
// length bias, reference date, plus weight, pessimism, biggest group, thread
// and part counts), its option tables and mode names, regular-expression
// matching, MD5 checksums and the factories of prune strategies and
// detectors. Neither type has instances; every method makes one kernel call
// and keeps no state of its own.
#include <cstring>

#include "ace/core/md5.h"
#include "ace/core/options.h"
#include "ace/core/tracer.h"
#include "dare/result/dare_field.h"
#include "dare/result/dare_logic.h"
#include "dast/alias/dast_alias_builtin.h"
#include "dast/method/dast_detect_settings.h"
#include "dast/method/dast_method.h"
#include "dast/method/dast_options.h"
#include "dast/method/dast_parallel_resource.h"
#include "dime/date/date_value.h"
#include "dime/geo/geo_detector.h"
#include "dime/regex/regex_detector.h"
#include "dime/special/date_transform.h"
#include "dime/special/geo_detect_settings.h"
#include "dime/strategy/prune_strategy.h"
#include "qvzan/dast_kinds.h"
#include "qvzan/zan_readers.h"
#include "qvzan/zan_rows.h"
#include "tera/compare/eval.h"
#include "tera/transform/transform.h"

namespace {

constexpr const char* INDEX_HELP = "Setting index (0-9)";

PyObject* set_algorithm_enum(ZanArgs& a, ZanIn& in) {
    // A record the field methods could not evaluate is never stored.
    int algo = int(in[1].i), model = int(in[2].i);
    bool known = algo >= 0 && algo < TeraEval::NUM_MODES && model >= 0 && model < TeraEval::NUM_MODELS;
    return a.int_result(known ? DastDetectSettings::set_algorithm_enum(int(in[0].i), algo, model) : -1);
}

PyObject* set_ref_date(ZanArgs& a, ZanIn& in) {
    const char* date = in[0].s;
    int64_t before = DimeDateTransform::reference_time();
    DimeDate::set_ref_date(date, nullptr);
    // A text that gives no date keeps the reference date in force.
    if (*date && DimeDate::ref_time() <= 0) {
        DimeDateTransform::set_reference_time(before);
        return a.int_result(-1);
    }
    return a.int_result(0);
}

PyObject* default_model(ZanArgs& a, ZanIn& in) {
    int model = TeraEval::MAXIMUM;
    TeraEval::get_enum_mode(in[0].s, &model);
    return a.str_result(TeraEval::get_model_name(model));
}

PyObject* options_help(ZanArgs& a, AceOptionsParser* parser) {
    if (!parser) {
        Py_RETURN_NONE;
    }
    char** lines = nullptr;
    const int n = parser->get_help(&lines, &a.arena);
    return zan_text_list(a, n, [&](int i) { return lines[i]; });
}

PyObject* available_modes(ZanArgs& a, ZanIn&) {
    const char** names = nullptr;
    const int n = DastOptions::get_available_modes(&names, &a.arena);
    return zan_text_list(a, n, [&](int i) { return names[i]; });
}

// Factories ------------------------------------------------------------------------

// The kernel object of a binding object of the named type; null (the frame
// failed, TypeError) for another object.
void* typed_kernel(ZanArgs& a, PyObject* o, const char* type, const char* param) {
    if (!o || a.failed()) {
        return nullptr;
    }
    a.pos--;  // the parameter just read
    void* kernel = a.binding(o, &zan_type_info(type), type, param, false);
    a.pos++;
    return kernel;
}

// A field method the call takes over: an owned DastBaseMethod object that
// holds one. Borrowed and empty objects are refused before anything changes.
DastBaseMethod* method_to_take(ZanArgs& a, PyObject* o, const char* param) {
    void* kernel = typed_kernel(a, o, "DastBaseMethod", param);
    if (!o || a.failed()) {
        return nullptr;
    }
    ZanObject* z = reinterpret_cast<ZanObject*>(o);
    if (!kernel) {
        PyErr_SetString(zan_cache.value_error, "Invalid DastBaseMethod object");
    } else if (!z->deleter) {
        PyErr_SetString(zan_cache.value_error, "Cannot take over a borrowed DastBaseMethod object");
    } else {
        return static_cast<DastBaseMethod*>(kernel);
    }
    a.error_pos = a.pos - 1;
    return nullptr;
}

// Whether both methods may be taken over now (see zan_may_release).
bool may_take(ZanArgs& a, PyObject* first, PyObject* second) {
    return zan_may_release(first, &a) && zan_may_release(second, &a);
}

void take_over(PyObject* o) {
    ZanObject* z = reinterpret_cast<ZanObject*>(o);
    z->kernel = nullptr;
    z->deleter = nullptr;
    zan_bump_generation(o);
}

// Not a row: its two methods are checked against each other while they are read.
PyObject* get_prune_strategy(PyObject*, PyObject* args, PyObject* kwargs) {
    PyObject* filter = nullptr;
    PyObject* evaluation = nullptr;
    DastBaseMethod* first = nullptr;
    DastBaseMethod* second = nullptr;
    int storage = 0;
    const char* transform = "";
    return zan_call(
        "DastResource.get_prune_strategy", "Configures a filter strategy over one field.", args, kwargs,
        [&](ZanArgs& a) {
            filter = a.get_object("filter", "DastBaseMethod",
                                  "Method used for primary lookup (will be detached from Python object)");
            first = method_to_take(a, filter, "filter");
            evaluation =
                a.get_object("evaluation", "DastBaseMethod",
                             "Method used for evaluating the candidates (will be detached from Python "
                             "object)");
            second = method_to_take(a, evaluation, "evaluation");
            if (!a.failed() && first && first == second) {
                PyErr_SetString(zan_cache.value_error, "filter and evaluation must be two different methods");
                a.error_pos = a.pos - 1;
            }
            storage = a.get_int("storage", "Whether the candidates are stored (1) or not (0)", 0);
            transform = a.get_opt_str("filter_transform", "Transformation for the primary method", "");
        },
        [&](ZanArgs& a) -> PyObject* {
            const char* name = transform ? transform : "";
            // An unknown transformation is refused before the methods are taken.
            if (*name) {
                TeraTransform* probe = TeraTransform::factory(name);
                if (!probe) {
                    PyErr_Format(zan_cache.value_error, "Invalid transform '%s' given!", name);
                    return nullptr;
                }
                delete probe;
            }
            if (!may_take(a, filter, evaluation)) {
                return nullptr;
            }
            take_over(filter);
            take_over(evaluation);
            DastBaseMethod* strategy = new DimePruneStrategy(first, second, storage != 0, name);
            return a.object_result(&zan_type_info("DastBaseMethod"), "DastBaseMethod", strategy,
                                   &ZanModule<DastBaseMethod>::destroy, nullptr);
        });
}

// The detectors have no Python type: they are built, destroyed and the
// missing registration raised, leaking nothing.
PyObject* get_regex_detector(ZanArgs& a, ZanIn& in) {
    const ZanStrList& expressions = *in[0].lines;
    const ZanIntList& penalties = *in[1].ints;
    const ZanStrList& transformations = *in[2].lines;
    // The detector reads one penalty and one transformation per expression.
    int n = expressions.size();
    if (penalties.size() != n || transformations.size() != n) {
        PyErr_Format(zan_cache.value_error,
                     "Expected %d entries in 'penalties' and 'transformations', got %d and %d", n,
                     penalties.size(), transformations.size());
        return nullptr;
    }
    DastDetectorInterface* detector =
        new DimeRegexDetector(n, expressions.data(), penalties.data(), transformations.data());
    return a.object_result(detector);
}

PyObject* get_geo_detector(ZanArgs& a, ZanIn& in) {
    DastDetectorInterface* detector = new DimeGeoDetector(static_cast<const TeraMap*>(in[0].p), in[1].s);
    return a.object_result(detector);
}

void typed_map(ZanArgs& a, const ZanArg& g, ZanSlot& s) {
    s.o = a.get_object(g.name, "TeraMap", g.description);
    s.p = typed_kernel(a, s.o, "TeraMap", g.name);
}

// The rows of a setting with an index and a value, a call of one int, of one
// str, and of none.
#define QV_TWO(name, doc, op, first, help1, second, help2)                           \
    {                                                                                \
        name, "int", doc, {{ZK_REQ_INT, first, help1}, {ZK_REQ_INT, second, help2}}, \
            ZAN_DO(return a.int_result(op(int(in[0].i), int(in[1].i)))), ZAN_STATIC  \
    }
#define QV_SETTING(name, doc, op, help2) QV_TWO(name, doc, op, "n", INDEX_HELP, "value", help2)
#define QV_ONE(name, doc, op, param, help, flags) \
    { name, "int", doc, {{ZK_REQ_INT, param, help}}, ZAN_DO(return a.int_result(op(int(in[0].i)))), flags }
#define QV_STR(name, doc, op, param, help) \
    { name, "int", doc, {{ZK_STR, param, help}}, ZAN_DO(return a.int_result(op(in[0].s))), ZAN_STATIC }
#define QV_NONE(name, doc, op) \
    { name, "int", doc, {}, ZAN_DO(return a.int_result(op())), ZAN_CLASS }
constexpr ZanArg METHOD = {ZK_STR, "method", "Name of the method"};

// clang-format off
const ZanRow resource_rows[] = {
    // An unknown model name is refused with the record unchanged.
    {"set_edit_detect_algorithm", "int",
     "Sets the algorithm for detection corresponding to the given algorithm or model.",
     {{ZK_REQ_INT, "n", INDEX_HELP}, {ZK_STR, "algo", "Algorithm name string"},
      {ZK_OPT_STR, "model", "Optional model string"}},
     ZAN_DO(return a.int_result(DastDetectSettings::set_algorithm(int(in[0].i), in[1].s, in[2].s))),
      ZAN_STATIC},
    {"set_edit_detect_algorithm_enum", "int",
     "Sets the algorithm for detection using Algorithm and EvalModel enum values.",
     {{ZK_REQ_INT, "n", INDEX_HELP}, {ZK_ENUM, "algo", "Algorithm enum value", "Algorithm", -1},
      {ZK_ENUM, "model", "Evaluation model enum value", "EvalModel", -1}},
     set_algorithm_enum, ZAN_STATIC},
    QV_SETTING("set_edit_detect_min", "Sets the min value of candidates.", DastDetectSettings::set_min,
               "Minimum confidence value"),
    QV_SETTING("set_edit_detect_dist", "Sets the max edit distance.", DastDetectSettings::set_dist,
               "Maximum edit distance"),
    QV_SETTING("set_edit_detect_cands", "Sets the number of candidates.", DastDetectSettings::set_cands,
               "Number of candidates"),
    QV_SETTING("set_edit_detect_option_phonetics", "Sets the phonetics option.",
     DastDetectSettings::set_phonetics,
               "Phonetics flag value"),
    QV_SETTING("set_edit_detect_option_transpose", "Sets the edit detection transpose option.",
               DastDetectSettings::set_transpose, "Transpose flag value"),
    QV_TWO("set_geo_detect_half_dist", "Sets the geo_detect_half_dist for setting n.",
     set_geo_detect_half_dist,
           "n", INDEX_HELP, "units", "Half distance value in units"),
    QV_TWO("set_geo_detect_hit_circle", "Sets the geo_detect_hit_circle for setting n.",
           set_geo_detect_hit_circle, "n", INDEX_HELP, "units", "Hit circle radius in units"),
    QV_STR("set_bias_base_model", "Sets the active bias_base_model.", TeraEval::set_bias_base_model, "model",
           "Name of the model to set as bias base model"),
    {"get_bias_base_model", "str | None",
     "Returns a string containing the name of the active bias_base_model.",
     {}, ZAN_DO(return a.str_result(TeraEval::get_model_name(TeraEval::get_bias_base_model()))),
     ZAN_STATIC | ZAN_UNCHECKED},
    {"set_length_bias", "int", "Sets the length_bias in the range from 'from' to 'to'.",
     {{ZK_REQ_INT, "from", "Start of the length range"}, {ZK_REQ_INT, "to", "End of the length range"},
      {ZK_REQ_INT, "value", "Bias value to set"}},
     ZAN_DO(return a.int_result(TeraEval::set_length_bias(int(in[0].i), int(in[1].i), int(in[2].i)))),
     ZAN_STATIC},
    QV_ONE("get_length_bias", "Returns the bias at the given length.", TeraEval::get_length_bias, "length",
           "Length value to query", ZAN_STATIC),
    {"set_ref_date", "int",
     "Sets the reference date used by the date detector.\nPass the empty string to use the query time.",
     {{ZK_STR, "date", "Reference date in the format YYYY-MM-DD"}}, set_ref_date, ZAN_STATIC},
    QV_ONE("set_logic_plus_weight", "Sets the weight of the OR part for the plus group.",
     DareLogic::set_plus_weight,
           "weight", "Weight between 0 and 100", ZAN_STATIC),
    QV_STR("set_var_model", "Sets the model internally used by the VAR model.", TeraEval::set_var_model,
     "model",
           "Evaluation model name"),
    {"get_var_model", "str | None", "Returns the name of the internal model used by the VAR model.", {},
     ZAN_DO(return a.str_result(TeraEval::get_var_model())), ZAN_STATIC | ZAN_UNCHECKED},
    {"default_model", "str", "Returns the default model name for the given algorithm.",
     {{ZK_STR, "algorithm", "Algorithm name to look up the default model for"}}, default_model, ZAN_STATIC},
    QV_TWO("set_field_pessimism", "Sets the pessimism for a base field identified by its base ID.",
           DareField::set_field_pessimism, "base_id", "The base ID of the field", "percentage",
           "The pessimism as a percentage value"),
    {"set_default_biggest_group", "int",
     "Sets the default value for the biggest group parameter in TeraResult.",
     {{ZK_REQ_INT, "value", "Value to be set"}},
     ZAN_DO(AceTracer::set("BIGGEST_GROUP", int(in[0].i)); return a.int_result(int(in[0].i))), ZAN_STATIC},
    {"get_recall_options_defaults", "str", "Returns the defaults for the recall options of a method.",
     {METHOD},
     ZAN_DO(return a.str_result(::get_recall_options_defaults(in[0].s))), ZAN_STATIC},
    {"get_build_options_defaults", "str", "Returns the defaults for the build options of a method.", {METHOD},
     ZAN_DO(return a.str_result(::get_build_options_defaults(in[0].s))), ZAN_STATIC},
    {"get_alias_generator_defaults", "str | None", "Returns the defaults for an alias generator.",
     {{ZK_STR, "generator", "Name of the alias generator"}},
     ZAN_DO(return a.str_result(::get_alias_generator_defaults(in[0].s))), ZAN_STATIC | ZAN_UNCHECKED},
    {"detect_regexp", "str", "Detects a string using a regular expression.",
     {{ZK_STR, "reg_exp", "Regular expression to be tested"},
      {ZK_STR, "input_string", "The string on which the regular expression will be detected"}},
     ZAN_DO(return a.str_result(DimeRegexDetector::detect_regexp(in[0].s, in[1].s, &a.arena))), ZAN_STATIC},
    {"get_geo_detector", "Any", "Creates a geo detector with the given mapping.",
     {{typed_map, "map", "Map for the internal automaton"},
      {ZK_STR, "locations_file", "File containing location strings and their coordinates"}},
     get_geo_detector, ZAN_STATIC},
};
// clang-format on
// clang-format off
const ZanRow resource_rows_after[] = {
    // A checksum to tell texts apart, never a protection: MD5 is broken for
    // passwords and for detecting deliberate changes.
    {"getMD5hash", "str", "Calculates the MD5 checksum of a string.",
     {{ZK_STR, "data_string", "The input string to hash"}},
     ZAN_DO(return a.str_result(ace_md5_string(in[0].s, &a.arena))), ZAN_STATIC},
    {"get_available_modes", "list[str]", "Returns a list of all available recall mode strings.", {},
     available_modes, ZAN_STATIC},
    {"get_recall_options_help_strings", "list[str] | None",
     "Returns the help strings for the recall options of a method.", {METHOD},
     ZAN_DO(return options_help(a, register_recall_options(in[0].s, nullptr))), ZAN_STATIC},
    {"get_build_options_help_strings", "list[str] | None",
     "Returns the help strings for the build options of a method.", {METHOD},
     ZAN_DO(return options_help(a, register_build_options(in[0].s, nullptr))), ZAN_STATIC},
    {"get_regex_detector", "Any", "Creates a regular expression detector.",
     {{ZK_LINES, "expressions", "List of regular expressions per field"},
      {ZK_INT_LIST, "penalties", "List of penalties per field"},
      {ZK_LINES, "transformations", "List of transformations per field"}},
     get_regex_detector, ZAN_STATIC},
};
// clang-format on

// DastParallelResource ---------------------------------------------------------------

#define QV_COUNT(what, setdoc, getdoc, help)                                                \
    QV_ONE("set_" #what, setdoc, DastParallelResource::set_##what, "num", help, ZAN_CLASS), \
        QV_NONE("get_" #what, getdoc, DastParallelResource::get_##what)
#define QV_SWITCH(what, setdoc, getdoc)                                     \
    QV_ONE("set_" #what, setdoc, DastParallelResource::set_##what, "state", \
           "1 to activate, 0 to deactivate", ZAN_CLASS),                    \
        QV_NONE("get_" #what, getdoc, DastParallelResource::get_##what)

// clang-format off
const ZanRow parallel_rows[] = {
    QV_COUNT(build_worker_threads, "Sets the number of worker threads for the base build.",
             "Gets the current number of worker threads during the base build.", "Number of worker threads"),
    QV_COUNT(multifield_collect_parts, "Sets the number of parallel parts for interval collection.",
             "Gets the current number of parallel parts for interval collection.",
              "Number of parallel parts"),
    QV_COUNT(multifield_eval_parts, "Sets the number of parallel parts for the multifield evaluation.",
             "Gets the current number of parallel parts during multifield evaluation.",
              "Number of parallel parts"),
    QV_COUNT(flexform_collect_parts,
     "Sets the number of parallel parts for the FlexForm interval collection.",
             "Gets the number of parallel parts for the FlexForm interval collection.",
              "Number of parallel parts"),
    QV_COUNT(flexform_eval_parts, "Sets the number of parallel parts for the FlexForm evaluation.",
             "Gets the current number of parallel parts during FlexForm evaluation.",
              "Number of parallel parts"),
    QV_SWITCH(single_field_parallel, "Activates or deactivates parallel execution of single field queries.",
              "Returns whether parallel execution of single field queries is currently active."),
    QV_SWITCH(flex_region_parallel, "Activates or deactivates parallel evaluation of FED regions.",
              "Returns whether parallel evaluation of FED regions is currently active."),
};
// clang-format on

// The method that is not a row, in its place among the rows.
ZanMethodNode prune_node[] = {
    {nullptr, "get_prune_strategy", get_prune_strategy, 35, nullptr, "DastBaseMethod"}};

const int registered = zan_register_rows("DastResource", resource_rows) +
                       zan_register_type("DastResource", prune_node) +
                       zan_register_rows("DastResource", resource_rows_after) +
                       zan_register_rows("DastParallelResource", parallel_rows);

}  // namespace
