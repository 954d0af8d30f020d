// Process-wide settings: parallelism, evaluation defaults and the ten
// detect slots of the edit, geo and custom method kinds. The classes
// DastParallelResource and DastResource have no objects: their
// constructors and ident commands always fail.
#include <string>

#include "ace/core/reporter.h"
#include "ace/core/tracer.h"
#include "dare/result/dare_field.h"
#include "dare/result/dare_logic.h"
#include "dast/method/dast_detect_settings.h"
#include "dast/method/dast_options.h"
#include "dast/method/dast_parallel_resource.h"
#include "dime/date/date_recall_options.h"
#include "dime/date/date_value.h"
#include "dime/flags/flags_recall_options.h"
#include "dime/number/double_method.h"
#include "dime/regex/premise_method.h"
#include "dime/special/geo_detect_settings.h"
#include "dime/strategy/prune_strategy.h"
#include "dime/strategy/switch_recall_options.h"
#include "dime/strategy/vote_strategy.h"
#include "tera/compare/eval.h"

#include "kol_base.h"

namespace T = kol_base_types;

namespace {

// A command of the process-wide settings: `declare(h)`, then `work(h)`,
// with -help.
template <class Declare, class Work>
int setting(KOL_ARGS, const char* name, AceTimer* timer, const HelpOption& help, Declare&& declare,
            Work&& work) {
    const KolOptionTable table = {{"-help", &help}};
    return kol_command(
        payload, interp, objc, objv, name, timer, &table,
        [&](KolHandle& h) {
            h.option("-help", help);
            declare(h);
        },
        work);
}

// A getter of a process-wide integer.
int getter(KOL_ARGS, const char* name, AceTimer* timer, int (*get)()) {
    static const HelpOption help("Reads a process-wide setting.");
    return setting(
        payload, interp, objc, objv, name, timer, help, [](KolHandle&) {},
        [&](KolHandle& h) { return h.set_int_result(get()); });
}

// A setter of a process-wide integer: its result is the stored value.
int setter(KOL_ARGS, const char* name, AceTimer* timer, const char* arg, int (*set)(int)) {
    static const HelpOption help("Sets a process-wide setting; returns the value stored.");
    int value = 0;
    return setting(
        payload, interp, objc, objv, name, timer, help,
        [&](KolHandle& h) { value = h.get_int(arg, KOL_REQUIRED, 0); },
        [&](KolHandle& h) { return h.set_int_result(set(value)); });
}

// The constructor of a class without objects.
int no_object(KOL_ARGS, const char* name, AceTimer* timer, const char* type) {
    return kol_command(
        payload, interp, objc, objv, name, timer, nullptr, [](KolHandle&) {},
        [&](KolHandle& h) { return h.set_object_result(type, nullptr); });
}

}  // namespace

// ---------------------------------------------------------------- classes without objects

int kb_parallel_new(KOL_ARGS) {
    return no_object(payload, interp, objc, objv, "DastParallelResource",
                     KOL_TIMER("DastParallelResource_priv"), T::parallel);
}
int kb_resource_new(KOL_ARGS) {
    return no_object(payload, interp, objc, objv, "DastResource", KOL_TIMER("DastResource_priv"),
                     T::resource);
}
int kb_parallel_ident(KOL_ARGS) {
    return kol_ident(payload, interp, objc, objv, "DastParallelResource::ident",
                     KOL_TIMER("DastParallelResource_ident"), T::parallel);
}
int kb_resource_ident(KOL_ARGS) {
    return kol_ident(payload, interp, objc, objv, "DastResource::ident", KOL_TIMER("DastResource_ident"),
                     T::resource);
}
int kb_parallel_del(KOL_ARGS) {
    return kol_checked_destructor<void>(payload, interp, objc, objv, "~DastParallelResource",
                                        KOL_TIMER("DastParallelResource_del"), T::parallel,
                                        kol_never_refuse, [](void*) {});
}
int kb_resource_del(KOL_ARGS) {
    return kol_checked_destructor<void>(payload, interp, objc, objv, "~DastResource",
                                        KOL_TIMER("DastResource_del"), T::resource,
                                        kol_never_refuse, [](void*) {});
}

// ---------------------------------------------------------------- parallelism

#define KB_PARALLEL_GET(handler, what)                                                                 \
    int handler(KOL_ARGS) {                                                                            \
        return getter(payload, interp, objc, objv, "DastParallelResource::get_" #what,                 \
                      KOL_TIMER("DastParallelResource_get_" #what), DastParallelResource::get_##what); \
    }
#define KB_PARALLEL_SET(handler, what, arg)                                                                 \
    int handler(KOL_ARGS) {                                                                                 \
        return setter(payload, interp, objc, objv, "DastParallelResource::set_" #what,                      \
                      KOL_TIMER("DastParallelResource_set_" #what), arg, DastParallelResource::set_##what); \
    }
KB_PARALLEL_GET(kb_get_build_workers, build_worker_threads)
KB_PARALLEL_GET(kb_get_flex_region, flex_region_parallel)
KB_PARALLEL_GET(kb_get_flex_collect, flexform_collect_parts)
KB_PARALLEL_GET(kb_get_flex_eval, flexform_eval_parts)
KB_PARALLEL_GET(kb_get_multi_collect, multifield_collect_parts)
KB_PARALLEL_GET(kb_get_multi_eval, multifield_eval_parts)
KB_PARALLEL_GET(kb_get_single_parallel, single_field_parallel)
KB_PARALLEL_SET(kb_set_build_workers, build_worker_threads, "num")
KB_PARALLEL_SET(kb_set_flex_region, flex_region_parallel, "state")
KB_PARALLEL_SET(kb_set_flex_collect, flexform_collect_parts, "num")
KB_PARALLEL_SET(kb_set_flex_eval, flexform_eval_parts, "num")
KB_PARALLEL_SET(kb_set_multi_collect, multifield_collect_parts, "num")
KB_PARALLEL_SET(kb_set_multi_eval, multifield_eval_parts, "num")
KB_PARALLEL_SET(kb_set_single_parallel, single_field_parallel, "state")
#undef KB_PARALLEL_GET
#undef KB_PARALLEL_SET

// ---------------------------------------------------------------- evaluation defaults

int kb_default_model(KOL_ARGS) {
    static const HelpOption help("The name of the default evaluation model of an algorithm (mode name).");
    const char* algorithm = nullptr;
    return setting(
        payload, interp, objc, objv, "DastResource::default_model", KOL_TIMER("DastResource_default_model"),
        help, [&](KolHandle& h) { algorithm = h.get_string("algorithm", KOL_REQUIRED, nullptr); },
        [&](KolHandle& h) {
            int model = TeraEval::MAXIMUM;
            TeraEval::get_enum_mode(algorithm, &model);
            return h.set_string_result(TeraEval::get_model_name(model));
        });
}

int kb_get_bias_model(KOL_ARGS) {
    static const HelpOption help("The model the BIAS model applies internally.");
    return setting(
        payload, interp, objc, objv, "DastResource::get_bias_base_model",
        KOL_TIMER("DastResource_get_bias_base_model"), help, [](KolHandle&) {},
        [](KolHandle& h) {
            return h.set_string_result(TeraEval::get_model_name(TeraEval::get_bias_base_model()));
        });
}

int kb_get_var_model(KOL_ARGS) {
    static const HelpOption help("The model the VAR model applies internally.");
    return setting(
        payload, interp, objc, objv, "DastResource::get_var_model", KOL_TIMER("DastResource_get_var_model"),
        help, [](KolHandle&) {}, [](KolHandle& h) { return h.set_string_result(TeraEval::get_var_model()); });
}

namespace {

int model_setter(KOL_ARGS, const char* name, AceTimer* timer, int (*set)(const char*)) {
    static const HelpOption help(
        "Sets the model a compound model applies internally (a model name, any case).");
    const char* model = nullptr;
    return setting(
        payload, interp, objc, objv, name, timer, help,
        [&](KolHandle& h) { model = h.get_string("model", KOL_REQUIRED, nullptr); },
        [&](KolHandle& h) { return h.set_int_result(set(model)); });
}

}  // namespace

int kb_set_bias_model(KOL_ARGS) {
    return model_setter(payload, interp, objc, objv, "DastResource::set_bias_base_model",
                        KOL_TIMER("DastResource_set_bias_base_model"), TeraEval::set_bias_base_model);
}

int kb_set_var_model(KOL_ARGS) {
    return model_setter(payload, interp, objc, objv, "DastResource::set_var_model",
                        KOL_TIMER("DastResource_set_var_model"), TeraEval::set_var_model);
}

int kb_get_length_bias(KOL_ARGS) {
    static const HelpOption help("The length-bias entry of a length (lengths above 255 read entry 255).");
    int length = 0;
    return setting(
        payload, interp, objc, objv, "DastResource::get_length_bias",
        KOL_TIMER("DastResource_get_length_bias"), help,
        [&](KolHandle& h) { length = h.get_int("length", KOL_REQUIRED, 0); },
        [&](KolHandle& h) { return h.set_int_result(TeraEval::get_length_bias(length)); });
}

int kb_set_length_bias(KOL_ARGS) {
    static const HelpOption help(
        "Sets the length-bias entries from (0 for a negative from) up to to, exclusive (from + 1 when to is "
        "negative) to value (-100 to 255).");
    int value = 0, from = 0, to = -1;
    return setting(
        payload, interp, objc, objv, "DastResource::set_length_bias",
        KOL_TIMER("DastResource_set_length_bias"), help,
        [&](KolHandle& h) {
            value = h.get_int("value", KOL_REQUIRED, 0);
            from = h.get_int("from", KOL_REQUIRED, 0);
            to = h.get_int("to", KOL_OPTIONAL, -1);
        },
        [&](KolHandle& h) { return h.set_int_result(TeraEval::set_length_bias(from, to, value)); });
}

int kb_set_plus_weight(KOL_ARGS) {
    static const HelpOption help(
        "Sets the weight (0 to 100) of the OR part of plus-logic groups; returns the "
        "weight in force.");
    int weight = 0;
    return setting(
        payload, interp, objc, objv, "DastResource::set_logic_plus_weight",
        KOL_TIMER("DastResource_set_logic_plus_weight"), help,
        [&](KolHandle& h) { weight = h.get_int("weight", KOL_REQUIRED, 0); },
        [&](KolHandle& h) { return h.set_int_result(DareLogic::set_plus_weight(weight)); });
}

int kb_set_pessimism(KOL_ARGS) {
    static const HelpOption help(
        "Sets the pessimism percentage (0 to 100) of the base field with index base_id "
        "(0 to 63).");
    int id = 0, percentage = 0;
    return setting(
        payload, interp, objc, objv, "DastResource::set_field_pessimism",
        KOL_TIMER("DastResource_set_field_pessimism"), help,
        [&](KolHandle& h) {
            id = h.get_int("base_id", KOL_REQUIRED, 0);
            percentage = h.get_int("percentage", KOL_REQUIRED, 0);
        },
        [&](KolHandle& h) { return h.set_int_result(DareField::set_field_pessimism(id, percentage)); });
}

int kb_set_biggest_group(KOL_ARGS) {
    static const HelpOption help("Sets BIGGEST_GROUP, the biggest-group parameter of every new result.");
    int value = 0;
    return setting(
        payload, interp, objc, objv, "DastResource::set_default_biggest_group",
        KOL_TIMER("DastResource_set_default_biggest_group"), help,
        [&](KolHandle& h) { value = h.get_int("value", KOL_REQUIRED, 0); },
        [&](KolHandle& h) {
            AceTracer::set("BIGGEST_GROUP", value);
            return h.set_int_result(value);
        });
}

int kb_set_ref_date(KOL_ARGS) {
    static const HelpOption help(
        "Sets the reference date of the date method (year-month-day, local midnight); \"\" dates each query "
        "with the current time.");
    const char* date = nullptr;
    return setting(
        payload, interp, objc, objv, "DastResource::set_ref_date", KOL_TIMER("DastResource_set_ref_date"),
        help, [&](KolHandle& h) { date = h.get_string("date", KOL_REQUIRED, nullptr); },
        [&](KolHandle& h) {
            AceReporter* rep = AceReporter::use_default();
            DimeDate::set_ref_date(date, rep);
            // A text that gives no date leaves none: queries use the current time.
            if (*date && DimeDate::ref_time() <= 0)
                AceReporter::warning(rep, "Cannot read reference date '%s': queries use the current time",
                                     date);
            return h.set_int_result(0);
        });
}

// ---------------------------------------------------------------- edit and geo detect slots

int kb_set_edit_detect(KOL_ARGS) {
    static const HelpOption help(
        "Changes detect slot n (0 to 9) of the edit methods and returns it: {mode model min_value max_dist "
        "num_cands transpose phonetics}. -1 unsets min_value, max_dist or num_cands.");
    static const TypeOption<const char*> algorithm(nullptr), model(nullptr);
    static const TypeOption<int> min_value(-2), max_dist(-2), num_cands(-2), phonetics(-1), transpose(-1);
    static const KolOptionTable table = {{"-help", &help},           {"-algorithm", &algorithm},
                                         {"-model", &model},         {"-min_value", &min_value},
                                         {"-max_dist", &max_dist},   {"-num_cands", &num_cands},
                                         {"-phonetics", &phonetics}, {"-transpose", &transpose}};
    int n = 0;
    return kol_command(
        payload, interp, objc, objv, "DastResource::set_edit_detect",
        KOL_TIMER("DastResource_set_edit_detect"), &table,
        [&](KolHandle& h) {
            for (const auto& [k, o] : table) h.option(k.c_str(), *o);
            n = h.get_int("n", KOL_REQUIRED, 0);
        },
        [&](KolHandle& h) {
            if (!DastDetectSettings::record(n)) return h.set_obj_result(nullptr);
            // Refused values leave their setting as it was.
            if (algorithm.get(h) || model.get(h))
                DastDetectSettings::set_algorithm(n, algorithm.get(h), model.get(h));
            if (min_value.get(h) >= -1) DastDetectSettings::set_min(n, min_value.get(h));
            if (max_dist.get(h) >= -1) DastDetectSettings::set_dist(n, max_dist.get(h));
            if (num_cands.get(h) >= -1) DastDetectSettings::set_cands(n, num_cands.get(h));
            if (phonetics.get(h) != -1) DastDetectSettings::set_phonetics(n, phonetics.get(h));
            if (transpose.get(h) != -1) DastDetectSettings::set_transpose(n, transpose.get(h));
            const auto slot = DastDetectSettings::record(n);
            Tcl_Obj* v[7] = {Tcl_NewStringObj(TeraEval::get_mode_name(slot->mode), -1),
                             Tcl_NewStringObj(TeraEval::get_model_name(slot->model), -1),
                             Tcl_NewIntObj(slot->min_value),
                             Tcl_NewIntObj(slot->max_dist),
                             Tcl_NewIntObj(slot->num_cands),
                             Tcl_NewIntObj(slot->transpose),
                             Tcl_NewIntObj(slot->phonetics)};
            return h.set_obj_result(Tcl_NewListObj(7, v));
        });
}

int kb_edit_algorithm(KOL_ARGS) {
    static const HelpOption help(
        "Sets the mode (and model; the mode's default without one) of edit detect slot n.");
    int n = 0;
    const char *mode = nullptr, *model = nullptr;
    return setting(
        payload, interp, objc, objv, "set_edit_detect_algorithm", KOL_TIMER("set_edit_detect_algorithm"),
        help,
        [&](KolHandle& h) {
            n = h.get_int("n", KOL_REQUIRED, 0);
            mode = h.get_string("mode", KOL_REQUIRED, nullptr);
            model = h.get_string("model", KOL_OPTIONAL, nullptr);
        },
        [&](KolHandle& h) { return h.set_int_result(DastDetectSettings::set_algorithm(n, mode, model)); });
}

namespace {

int slot_setter(KOL_ARGS, const char* name, AceTimer* timer, const char* arg, int (*set)(int, int)) {
    static const HelpOption help("Sets one value of detect slot n (0 to 9).");
    int n = 0, value = 0;
    return setting(
        payload, interp, objc, objv, name, timer, help,
        [&](KolHandle& h) {
            n = h.get_int("n", KOL_REQUIRED, 0);
            value = h.get_int(arg, KOL_REQUIRED, 0);
        },
        [&](KolHandle& h) { return h.set_int_result(set(n, value)); });
}

}  // namespace

#define KB_SLOT(handler, name, arg, fn)                                                  \
    int handler(KOL_ARGS) {                                                              \
        return slot_setter(payload, interp, objc, objv, name, KOL_TIMER(name), arg, fn); \
    }
KB_SLOT(kb_edit_cands, "set_edit_detect_cands", "value", DastDetectSettings::set_cands)
KB_SLOT(kb_edit_dist, "set_edit_detect_dist", "value", DastDetectSettings::set_dist)
KB_SLOT(kb_edit_min, "set_edit_detect_min", "value", DastDetectSettings::set_min)
KB_SLOT(kb_edit_phonetics, "set_edit_detect_option_phonetics", "value", DastDetectSettings::set_phonetics)
KB_SLOT(kb_edit_transpose, "set_edit_detect_option_transpose", "value", DastDetectSettings::set_transpose)
#undef KB_SLOT

int kb_set_geo_half_dist(KOL_ARGS) {
    return slot_setter(payload, interp, objc, objv, "DastResource::set_geo_detect_half_dist",
                       KOL_TIMER("DastResource_set_geo_detect_half_dist"), "units", set_geo_detect_half_dist);
}

int kb_set_geo_hit_circle(KOL_ARGS) {
    return slot_setter(payload, interp, objc, objv, "DastResource::set_geo_detect_hit_circle",
                       KOL_TIMER("DastResource_set_geo_detect_hit_circle"), "units",
                       set_geo_detect_hit_circle);
}

int kb_set_geo_detect(KOL_ARGS) {
    static const HelpOption help(
        "Sets the half distance and the hit circle of geo detect slot n (-1 leaves one "
        "alone) and returns {half_dist hit_circle}.");
    int n = 0, half = -1, circle = -1;
    return setting(
        payload, interp, objc, objv, "DastResource::set_geo_detect", KOL_TIMER("DastResource_set_geo_detect"),
        help,
        [&](KolHandle& h) {
            n = h.get_int("n", KOL_REQUIRED, 0);
            half = h.get_int("half_dist", KOL_OPTIONAL, -1);
            circle = h.get_int("hit_circle", KOL_OPTIONAL, -1);
        },
        [&](KolHandle& h) {
            if (n < 0 || n > 9) return h.set_obj_result(nullptr);
            if (half != -1) set_geo_detect_half_dist(n, half);
            if (circle != -1) set_geo_detect_hit_circle(n, circle);
            Tcl_Obj* v[2] = {Tcl_NewIntObj(get_geo_detect_half_dist(n)),
                             Tcl_NewIntObj(get_geo_detect_hit_circle(n))};
            return h.set_obj_result(Tcl_NewListObj(2, v));
        });
}

// ---------------------------------------------------------------- custom detect recall options

namespace {

int date_setter(int mode, const char* c) {
    return DimeDateRecallOptions::set_custom(mode, c, AceReporter::use_default());
}
int double_setter(int mode, const char* c) {
    return DimeDoubleRecallOptions::set_custom(mode, c, AceReporter::use_default());
}
int flags_setter(int mode, const char* c) {
    return DimeFlagsRecallOptions::set_custom(mode, c, AceReporter::use_default());
}

}  // namespace

KolDetectSetter const kb_switch_setter = set_switch_custom;
KolDetectSetter const kb_vote_setter = set_vote_custom;
KolDetectSetter const kb_prune_setter = set_prune_custom;
KolDetectSetter const kb_date_setter = date_setter;
KolDetectSetter const kb_double_setter = double_setter;
KolDetectSetter const kb_flags_setter = flags_setter;
KolDetectSetter const kb_premise_setter = set_premise_custom;

int kb_detect_opts_setter(KOL_ARGS) {
    // One handler and one timer for all the custom setters; the plain
    // registration without setter only lists its arguments.
    KolFrame f(interp, objc, objv, "DetectResourceOptsSetter", KOL_TIMER("DetectResourceOptsSetter"), nullptr,
               payload);
    KolHandle& h = f.h;
    const auto set = payload == kol_twin_payload ? nullptr : reinterpret_cast<KolDetectSetter>(payload);
    const char *mode = nullptr, *config = nullptr;
    return kol_run(
        h,
        [&] {
            if (!set && payload != kol_twin_payload && h.mode == KOL_PARSE) kol_template_usage_header(h);
            mode = h.get_string("mode", KOL_REQUIRED, nullptr);
            config = h.get_string("configuration", KOL_REQUIRED, nullptr);
        },
        [&] {
            const int call = DastOptions::get_call_mode(mode);
            if (call < DastOptions::DETECT0 || call > DastOptions::DETECT9) return h.set_int_result(-1);
            // A refused configuration is reported by the parser; the slot is
            // the answer all the same.
            set(call, config);
            return h.set_int_result(call - DastOptions::DETECT0);
        });
}
