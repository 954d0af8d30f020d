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
#include "tera/compare/eval.h"
#include "tera/transform/transform.h"

namespace {

constexpr int CLASS = 19;
constexpr int STATIC = 35;

constexpr const char* INDEX_HELP = "Setting index (0-9)";

const ZanEnumInfo& tera_enum(const char* name) {
    for (int i = 0; zan_tera_enums[i]; i++) {
        if (strcmp(zan_tera_enums[i]->name, name) == 0) {
            return *zan_tera_enums[i];
        }
    }
    static const ZanEnumInfo none = {"", "", nullptr, nullptr};
    return none;
}

// Method shapes: a kernel call with no, one int, two ints or one str, whose
// int result is the checked code.
struct NoArgs {
    const char* name;
    const char* doc;
    int (*op)();
};
struct OneInt {
    const char* name;
    const char* doc;
    const char* param;
    const char* help;
    int (*op)(int);
};
struct TwoInts {
    const char* name;
    const char* doc;
    const char* param1;
    const char* help1;
    const char* param2;
    const char* help2;
    int (*op)(int, int);
};
struct OneStr {
    const char* name;
    const char* doc;
    const char* param;
    const char* help;
    int (*op)(const char*);
};

template <const NoArgs& M>
PyObject* no_args(PyObject*, PyObject* args, PyObject* kwargs) {
    return zan_call(
        M.name, M.doc, args, kwargs, [](ZanArgs&) {}, [](ZanArgs& a) { return a.int_result(M.op()); });
}

template <const OneInt& M>
PyObject* one_int(PyObject*, PyObject* args, PyObject* kwargs) {
    int value = 0;
    return zan_call(
        M.name, M.doc, args, kwargs, [&](ZanArgs& a) { value = a.get_req_int(M.param, M.help); },
        [&](ZanArgs& a) { return a.int_result(M.op(value)); });
}

template <const TwoInts& M>
PyObject* two_ints(PyObject*, PyObject* args, PyObject* kwargs) {
    int first = 0, second = 0;
    return zan_call(
        M.name, M.doc, args, kwargs,
        [&](ZanArgs& a) {
            first = a.get_req_int(M.param1, M.help1);
            second = a.get_req_int(M.param2, M.help2);
        },
        [&](ZanArgs& a) { return a.int_result(M.op(first, second)); });
}

template <const OneStr& M>
PyObject* one_str(PyObject*, PyObject* args, PyObject* kwargs) {
    const char* text = nullptr;
    return zan_call(
        M.name, M.doc, args, kwargs, [&](ZanArgs& a) { text = a.get_str(M.param, M.help); },
        [&](ZanArgs& a) { return a.int_result(M.op(text)); });
}

// Settings -----------------------------------------------------------------------

constexpr TwoInts edit_min = {
    "DastResource.set_edit_detect_min", "Sets the min value of candidates.", "n", INDEX_HELP, "value",
    "Minimum confidence value",         DastDetectSettings::set_min};
constexpr TwoInts edit_dist = {"DastResource.set_edit_detect_dist",
                               "Sets the max edit distance.",
                               "n",
                               INDEX_HELP,
                               "value",
                               "Maximum edit distance",
                               DastDetectSettings::set_dist};
constexpr TwoInts edit_cands = {"DastResource.set_edit_detect_cands",
                                "Sets the number of candidates.",
                                "n",
                                INDEX_HELP,
                                "value",
                                "Number of candidates",
                                DastDetectSettings::set_cands};
constexpr TwoInts edit_phonetics = {"DastResource.set_edit_detect_option_phonetics",
                                    "Sets the phonetics option.",
                                    "n",
                                    INDEX_HELP,
                                    "value",
                                    "Phonetics flag value",
                                    DastDetectSettings::set_phonetics};
constexpr TwoInts edit_transpose = {"DastResource.set_edit_detect_option_transpose",
                                    "Sets the edit detection transpose option.",
                                    "n",
                                    INDEX_HELP,
                                    "value",
                                    "Transpose flag value",
                                    DastDetectSettings::set_transpose};
constexpr TwoInts geo_half = {"DastResource.set_geo_detect_half_dist",
                              "Sets the geo_detect_half_dist for setting n.",
                              "n",
                              INDEX_HELP,
                              "units",
                              "Half distance value in units",
                              set_geo_detect_half_dist};
constexpr TwoInts geo_circle = {"DastResource.set_geo_detect_hit_circle",
                                "Sets the geo_detect_hit_circle for setting n.",
                                "n",
                                INDEX_HELP,
                                "units",
                                "Hit circle radius in units",
                                set_geo_detect_hit_circle};
constexpr TwoInts pessimism = {"DastResource.set_field_pessimism",
                               "Sets the pessimism for a base field identified by its base ID.",
                               "base_id",
                               "The base ID of the field",
                               "percentage",
                               "The pessimism as a percentage value",
                               DareField::set_field_pessimism};
constexpr OneInt length_bias = {"DastResource.get_length_bias", "Returns the bias at the given length.",
                                "length", "Length value to query", TeraEval::get_length_bias};
constexpr OneInt plus_weight = {"DastResource.set_logic_plus_weight",
                                "Sets the weight of the OR part for the plus group.", "weight",
                                "Weight between 0 and 100", DareLogic::set_plus_weight};
constexpr OneStr bias_model = {"DastResource.set_bias_base_model", "Sets the active bias_base_model.",
                               "model", "Name of the model to set as bias base model",
                               TeraEval::set_bias_base_model};
constexpr OneStr var_model = {"DastResource.set_var_model",
                              "Sets the model internally used by the VAR model.", "model",
                              "Evaluation model name", TeraEval::set_var_model};

PyObject* set_edit_detect_algorithm(PyObject*, PyObject* args, PyObject* kwargs) {
    int n = 0;
    const char* algo = nullptr;
    const char* model = nullptr;
    return zan_call(
        "DastResource.set_edit_detect_algorithm",
        "Sets the algorithm for detection corresponding to the given algorithm or model.", args, kwargs,
        [&](ZanArgs& a) {
            n = a.get_req_int("n", INDEX_HELP);
            algo = a.get_str("algo", "Algorithm name string");
            model = a.get_opt_str("model", "Optional model string", nullptr);
        },
        // An unknown model name is refused with the record unchanged.
        [&](ZanArgs& a) { return a.int_result(DastDetectSettings::set_algorithm(n, algo, model)); });
}

PyObject* set_edit_detect_algorithm_enum(PyObject*, PyObject* args, PyObject* kwargs) {
    int n = 0, algo = -1, model = -1;
    return zan_call(
        "DastResource.set_edit_detect_algorithm_enum",
        "Sets the algorithm for detection using Algorithm and EvalModel enum values.", args, kwargs,
        [&](ZanArgs& a) {
            n = a.get_req_int("n", INDEX_HELP);
            algo = a.get_enum(tera_enum("Algorithm"), "algo", "Algorithm enum value", -1);
            model = a.get_enum(tera_enum("EvalModel"), "model", "Evaluation model enum value", -1);
        },
        [&](ZanArgs& a) {
            // A record the field methods could not evaluate is never stored.
            bool known =
                algo >= 0 && algo < TeraEval::NUM_MODES && model >= 0 && model < TeraEval::NUM_MODELS;
            return a.int_result(known ? DastDetectSettings::set_algorithm_enum(n, algo, model) : -1);
        });
}

PyObject* get_bias_base_model(PyObject*, PyObject* args, PyObject* kwargs) {
    return zan_call(
        "DastResource.get_bias_base_model",
        "Returns a string containing the name of the active bias_base_model.", args, kwargs, [](ZanArgs&) {},
        [](ZanArgs& a) {
            a.check = false;
            return a.str_result(TeraEval::get_model_name(TeraEval::get_bias_base_model()));
        });
}

PyObject* get_var_model(PyObject*, PyObject* args, PyObject* kwargs) {
    return zan_call(
        "DastResource.get_var_model", "Returns the name of the internal model used by the VAR model.", args,
        kwargs, [](ZanArgs&) {},
        [](ZanArgs& a) {
            a.check = false;
            return a.str_result(TeraEval::get_var_model());
        });
}

PyObject* set_length_bias(PyObject*, PyObject* args, PyObject* kwargs) {
    int from = 0, to = 0, value = 0;
    return zan_call(
        "DastResource.set_length_bias", "Sets the length_bias in the range from 'from' to 'to'.", args,
        kwargs,
        [&](ZanArgs& a) {
            from = a.get_req_int("from", "Start of the length range");
            to = a.get_req_int("to", "End of the length range");
            value = a.get_req_int("value", "Bias value to set");
        },
        [&](ZanArgs& a) { return a.int_result(TeraEval::set_length_bias(from, to, value)); });
}

PyObject* set_ref_date(PyObject*, PyObject* args, PyObject* kwargs) {
    const char* date = nullptr;
    return zan_call(
        "DastResource.set_ref_date",
        "Sets the reference date used by the date detector.\nPass the empty string to use the query time.",
        args, kwargs,
        [&](ZanArgs& a) { date = a.get_str("date", "Reference date in the format YYYY-MM-DD"); },
        [&](ZanArgs& a) {
            int64_t before = DimeDateTransform::reference_time();
            DimeDate::set_ref_date(date, nullptr);
            // A text that gives no date keeps the reference date in force.
            if (*date && DimeDate::ref_time() <= 0) {
                DimeDateTransform::set_reference_time(before);
                return a.int_result(-1);
            }
            return a.int_result(0);
        });
}

PyObject* default_model(PyObject*, PyObject* args, PyObject* kwargs) {
    const char* algorithm = nullptr;
    return zan_call(
        "DastResource.default_model", "Returns the default model name for the given algorithm.", args, kwargs,
        [&](ZanArgs& a) {
            algorithm = a.get_str("algorithm", "Algorithm name to look up the default model for");
        },
        [&](ZanArgs& a) {
            int model = TeraEval::MAXIMUM;
            TeraEval::get_enum_mode(algorithm, &model);
            return a.str_result(TeraEval::get_model_name(model));
        });
}

PyObject* set_default_biggest_group(PyObject*, PyObject* args, PyObject* kwargs) {
    int value = 0;
    return zan_call(
        "DastResource.set_default_biggest_group",
        "Sets the default value for the biggest group parameter in TeraResult.", args, kwargs,
        [&](ZanArgs& a) { value = a.get_req_int("value", "Value to be set"); },
        [&](ZanArgs& a) {
            AceTracer::set("BIGGEST_GROUP", value);
            return a.int_result(value);
        });
}

// Lookups ------------------------------------------------------------------------

template <const char* (*Op)(const char*)>
PyObject* options_defaults(const char* name, const char* doc, PyObject* args, PyObject* kwargs) {
    const char* method = nullptr;
    return zan_call(
        name, doc, args, kwargs, [&](ZanArgs& a) { method = a.get_str("method", "Name of the method"); },
        [&](ZanArgs& a) { return a.str_result(Op(method)); });
}

PyObject* get_recall_options_defaults(PyObject*, PyObject* args, PyObject* kwargs) {
    return options_defaults<::get_recall_options_defaults>(
        "DastResource.get_recall_options_defaults",
        "Returns the defaults for the recall options of a method.", args, kwargs);
}

PyObject* get_build_options_defaults(PyObject*, PyObject* args, PyObject* kwargs) {
    return options_defaults<::get_build_options_defaults>(
        "DastResource.get_build_options_defaults", "Returns the defaults for the build options of a method.",
        args, kwargs);
}

template <AceOptionsParser* (*Lookup)(const char*, AceOptionsParser*)>
PyObject* options_help(const char* name, const char* doc, PyObject* args, PyObject* kwargs) {
    const char* method = nullptr;
    return zan_call(
        name, doc, args, kwargs, [&](ZanArgs& a) { method = a.get_str("method", "Name of the method"); },
        [&](ZanArgs& a) -> PyObject* {
            AceOptionsParser* parser = Lookup(method, nullptr);
            if (!parser) {
                Py_RETURN_NONE;
            }
            char** lines = nullptr;
            const int n = parser->get_help(&lines, &a.arena);
            return zan_text_list(a, n, [&](int i) { return lines[i]; });
        });
}

PyObject* get_recall_options_help_strings(PyObject*, PyObject* args, PyObject* kwargs) {
    return options_help<register_recall_options>(
        "DastResource.get_recall_options_help_strings",
        "Returns the help strings for the recall options of a method.", args, kwargs);
}

PyObject* get_build_options_help_strings(PyObject*, PyObject* args, PyObject* kwargs) {
    return options_help<register_build_options>("DastResource.get_build_options_help_strings",
                                                "Returns the help strings for the build options of a method.",
                                                args, kwargs);
}

PyObject* get_alias_generator_defaults(PyObject*, PyObject* args, PyObject* kwargs) {
    const char* generator = nullptr;
    return zan_call(
        "DastResource.get_alias_generator_defaults", "Returns the defaults for an alias generator.", args,
        kwargs, [&](ZanArgs& a) { generator = a.get_str("generator", "Name of the alias generator"); },
        [&](ZanArgs& a) {
            a.check = false;
            return a.str_result(::get_alias_generator_defaults(generator));
        });
}

PyObject* detect_regexp(PyObject*, PyObject* args, PyObject* kwargs) {
    const char* expression = nullptr;
    const char* text = nullptr;
    return zan_call(
        "DastResource.detect_regexp", "Detects a string using a regular expression.", args, kwargs,
        [&](ZanArgs& a) {
            expression = a.get_str("reg_exp", "Regular expression to be tested");
            text = a.get_str("input_string", "The string on which the regular expression will be detected");
        },
        [&](ZanArgs& a) {
            return a.str_result(DimeRegexDetector::detect_regexp(expression, text, &a.arena));
        });
}

// A checksum to tell texts apart, never a protection: MD5 is broken for
// passwords and for detecting deliberate changes.
PyObject* get_md5_hash(PyObject*, PyObject* args, PyObject* kwargs) {
    const char* data = nullptr;
    return zan_call(
        "DastResource.getMD5hash", "Calculates the MD5 checksum of a string.", args, kwargs,
        [&](ZanArgs& a) { data = a.get_str("data_string", "The input string to hash"); },
        [&](ZanArgs& a) { return a.str_result(ace_md5_string(data, &a.arena)); });
}

PyObject* get_available_modes(PyObject*, PyObject* args, PyObject* kwargs) {
    return zan_call(
        "DastResource.get_available_modes", "Returns a list of all available recall mode strings.", args,
        kwargs, [](ZanArgs&) {},
        [](ZanArgs& a) -> PyObject* {
            const char** names = nullptr;
            const int n = DastOptions::get_available_modes(&names, &a.arena);
            return zan_text_list(a, n, [&](int i) { return names[i]; });
        });
}

// Factories ------------------------------------------------------------------------

// The kernel object of a binding object of the named type; null (the frame
// failed, TypeError) for another object.
void* typed_kernel(ZanArgs& a, PyObject* o, const char* type, const char* param) {
    ZanTypeInfo& info = zan_type_info(type);
    if (!o || a.failed()) {
        return nullptr;
    }
    if (!info.type || Py_TYPE(o) != info.type) {
        char name[128];
        PyErr_Format(zan_cache.type_error, "Expected %s for argument '%s' at position %d, got %s", type,
                     param, a.pos - 1, zan_type_name(o, name, sizeof name));
        a.error_pos = a.pos - 1;
        return nullptr;
    }
    return a.object_arg(o, &info, type, a.pos - 1);  // deleted or stale: refused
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
PyObject* get_geo_detector(PyObject*, PyObject* args, PyObject* kwargs) {
    const TeraMap* map = nullptr;
    const char* file = nullptr;
    return zan_call(
        "DastResource.get_geo_detector", "Creates a geo detector with the given mapping.", args, kwargs,
        [&](ZanArgs& a) {
            PyObject* o = a.get_object("map", "TeraMap", "Map for the internal automaton");
            map = static_cast<const TeraMap*>(typed_kernel(a, o, "TeraMap", "map"));
            file = a.get_str("locations_file", "File containing location strings and their coordinates");
        },
        [&](ZanArgs& a) {
            DastDetectorInterface* detector = new DimeGeoDetector(map, file);
            return a.object_result(detector);
        });
}

PyObject* get_regex_detector(PyObject*, PyObject* args, PyObject* kwargs) {
    ZanStrList expressions;
    ZanIntList penalties;
    ZanStrList transformations;
    return zan_call(
        "DastResource.get_regex_detector", "Creates a regular expression detector.", args, kwargs,
        [&](ZanArgs& a) {
            expressions.get(a, "expressions", "List of regular expressions per field", true);
            penalties.get(a, "penalties", "List of penalties per field");
            transformations.get(a, "transformations", "List of transformations per field", true);
        },
        [&](ZanArgs& a) -> PyObject* {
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
        });
}

// DastParallelResource ---------------------------------------------------------------

#define QV_PARALLEL_COUNT(what, setdoc, getdoc, help)                                      \
    constexpr OneInt set_##what = {"DastParallelResource.set_" #what, setdoc, "num", help, \
                                   DastParallelResource::set_##what};                      \
    constexpr NoArgs get_##what = {"DastParallelResource.get_" #what, getdoc,              \
                                   DastParallelResource::get_##what};
#define QV_PARALLEL_SWITCH(what, setdoc, getdoc)                                                        \
    constexpr OneInt set_##what = {"DastParallelResource.set_" #what, setdoc, "state",                  \
                                   "1 to activate, 0 to deactivate", DastParallelResource::set_##what}; \
    constexpr NoArgs get_##what = {"DastParallelResource.get_" #what, getdoc,                           \
                                   DastParallelResource::get_##what};

QV_PARALLEL_COUNT(build_worker_threads, "Sets the number of worker threads for the base build.",
                  "Gets the current number of worker threads during the base build.",
                  "Number of worker threads")
QV_PARALLEL_COUNT(multifield_collect_parts, "Sets the number of parallel parts for interval collection.",
                  "Gets the current number of parallel parts for interval collection.",
                  "Number of parallel parts")
QV_PARALLEL_COUNT(multifield_eval_parts, "Sets the number of parallel parts for the multifield evaluation.",
                  "Gets the current number of parallel parts during multifield evaluation.",
                  "Number of parallel parts")
QV_PARALLEL_COUNT(flexform_collect_parts,
                  "Sets the number of parallel parts for the FlexForm interval collection.",
                  "Gets the number of parallel parts for the FlexForm interval collection.",
                  "Number of parallel parts")
QV_PARALLEL_COUNT(flexform_eval_parts, "Sets the number of parallel parts for the FlexForm evaluation.",
                  "Gets the current number of parallel parts during FlexForm evaluation.",
                  "Number of parallel parts")
QV_PARALLEL_SWITCH(single_field_parallel,
                   "Activates or deactivates parallel execution of single field queries.",
                   "Returns whether parallel execution of single field queries is currently active.")
QV_PARALLEL_SWITCH(flex_region_parallel, "Activates or deactivates parallel evaluation of FED regions.",
                   "Returns whether parallel evaluation of FED regions is currently active.")
#undef QV_PARALLEL_COUNT
#undef QV_PARALLEL_SWITCH

// Registered in this order; each type's table lists them last first.
ZanMethodNode resource_nodes[] = {
    {nullptr, "set_edit_detect_algorithm", set_edit_detect_algorithm, STATIC, nullptr, "int"},
    {nullptr, "set_edit_detect_algorithm_enum", set_edit_detect_algorithm_enum, STATIC, nullptr, "int"},
    {nullptr, "set_edit_detect_min", two_ints<edit_min>, STATIC, nullptr, "int"},
    {nullptr, "set_edit_detect_dist", two_ints<edit_dist>, STATIC, nullptr, "int"},
    {nullptr, "set_edit_detect_cands", two_ints<edit_cands>, STATIC, nullptr, "int"},
    {nullptr, "set_edit_detect_option_phonetics", two_ints<edit_phonetics>, STATIC, nullptr, "int"},
    {nullptr, "set_edit_detect_option_transpose", two_ints<edit_transpose>, STATIC, nullptr, "int"},
    {nullptr, "set_geo_detect_half_dist", two_ints<geo_half>, STATIC, nullptr, "int"},
    {nullptr, "set_geo_detect_hit_circle", two_ints<geo_circle>, STATIC, nullptr, "int"},
    {nullptr, "set_bias_base_model", one_str<bias_model>, STATIC, nullptr, "int"},
    {nullptr, "get_bias_base_model", get_bias_base_model, STATIC, nullptr, "str | None"},
    {nullptr, "set_length_bias", set_length_bias, STATIC, nullptr, "int"},
    {nullptr, "get_length_bias", one_int<length_bias>, STATIC, nullptr, "int"},
    {nullptr, "set_ref_date", set_ref_date, STATIC, nullptr, "int"},
    {nullptr, "set_logic_plus_weight", one_int<plus_weight>, STATIC, nullptr, "int"},
    {nullptr, "set_var_model", one_str<var_model>, STATIC, nullptr, "int"},
    {nullptr, "get_var_model", get_var_model, STATIC, nullptr, "str | None"},
    {nullptr, "default_model", default_model, STATIC, nullptr, "str"},
    {nullptr, "set_field_pessimism", two_ints<pessimism>, STATIC, nullptr, "int"},
    {nullptr, "set_default_biggest_group", set_default_biggest_group, STATIC, nullptr, "int"},
    {nullptr, "get_recall_options_defaults", get_recall_options_defaults, STATIC, nullptr, "str"},
    {nullptr, "get_build_options_defaults", get_build_options_defaults, STATIC, nullptr, "str"},
    {nullptr, "get_alias_generator_defaults", get_alias_generator_defaults, STATIC, nullptr, "str | None"},
    {nullptr, "detect_regexp", detect_regexp, STATIC, nullptr, "str"},
    {nullptr, "get_geo_detector", get_geo_detector, STATIC, nullptr, "Any"},
    {nullptr, "get_prune_strategy", get_prune_strategy, STATIC, nullptr, "DastBaseMethod"},
    {nullptr, "getMD5hash", get_md5_hash, STATIC, nullptr, "str"},
    {nullptr, "get_available_modes", get_available_modes, STATIC, nullptr, "list[str]"},
    {nullptr, "get_recall_options_help_strings", get_recall_options_help_strings, STATIC, nullptr,
     "list[str] | None"},
    {nullptr, "get_build_options_help_strings", get_build_options_help_strings, STATIC, nullptr,
     "list[str] | None"},
    {nullptr, "get_regex_detector", get_regex_detector, STATIC, nullptr, "Any"},
};
ZanMethodNode parallel_nodes[] = {
    {nullptr, "set_build_worker_threads", one_int<set_build_worker_threads>, CLASS, nullptr, "int"},
    {nullptr, "get_build_worker_threads", no_args<get_build_worker_threads>, CLASS, nullptr, "int"},
    {nullptr, "set_multifield_collect_parts", one_int<set_multifield_collect_parts>, CLASS, nullptr, "int"},
    {nullptr, "get_multifield_collect_parts", no_args<get_multifield_collect_parts>, CLASS, nullptr, "int"},
    {nullptr, "set_multifield_eval_parts", one_int<set_multifield_eval_parts>, CLASS, nullptr, "int"},
    {nullptr, "get_multifield_eval_parts", no_args<get_multifield_eval_parts>, CLASS, nullptr, "int"},
    {nullptr, "set_flexform_collect_parts", one_int<set_flexform_collect_parts>, CLASS, nullptr, "int"},
    {nullptr, "get_flexform_collect_parts", no_args<get_flexform_collect_parts>, CLASS, nullptr, "int"},
    {nullptr, "set_flexform_eval_parts", one_int<set_flexform_eval_parts>, CLASS, nullptr, "int"},
    {nullptr, "get_flexform_eval_parts", no_args<get_flexform_eval_parts>, CLASS, nullptr, "int"},
    {nullptr, "set_single_field_parallel", one_int<set_single_field_parallel>, CLASS, nullptr, "int"},
    {nullptr, "get_single_field_parallel", no_args<get_single_field_parallel>, CLASS, nullptr, "int"},
    {nullptr, "set_flex_region_parallel", one_int<set_flex_region_parallel>, CLASS, nullptr, "int"},
    {nullptr, "get_flex_region_parallel", no_args<get_flex_region_parallel>, CLASS, nullptr, "int"},
};

const int registered = zan_register_type("DastResource", resource_nodes) +
                       zan_register_type("DastParallelResource", parallel_nodes);

}  // namespace
