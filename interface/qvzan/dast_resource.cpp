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

namespace dast_resource_py {
namespace {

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

#include "dast_resource_rows.inc"

// The method that is not a row, in its place among the rows.
ZanMethodNode prune_node[] = {
    {nullptr, "get_prune_strategy", get_prune_strategy, 35, nullptr, "DastBaseMethod"}};

const int registered = zan_register_rows("DastResource", resource_rows) +
                       zan_register_type("DastResource", prune_node) +
                       zan_register_rows("DastResource", resource_rows_after) +
                       zan_register_rows("DastParallelResource", parallel_rows);

}  // namespace
}  // namespace dast_resource_py
