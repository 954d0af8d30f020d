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

namespace kol_base_resource_cmds {
namespace {

// The slot's settings, {mode model min_value max_dist num_cands transpose phonetics}.
Tcl_Obj* edit_slot(int n) {
    // The record is read with no null check, so n must name an existing slot. set_edit_detect
    // tests record(n) itself before it comes here, and a new caller has to do the same.
    const auto slot = DastDetectSettings::record(n);
    // Mode and model leave as names, the other five values as plain integers, so a script never
    // sees the enum numbers. The length -1 makes Tcl measure each name up to its terminating NUL.
    Tcl_Obj* v[7] = {Tcl_NewStringObj(TeraEval::get_mode_name(slot->mode), -1),
                     Tcl_NewStringObj(TeraEval::get_model_name(slot->model), -1),
                     Tcl_NewIntObj(slot->min_value),
                     Tcl_NewIntObj(slot->max_dist),
                     Tcl_NewIntObj(slot->num_cands),
                     Tcl_NewIntObj(slot->transpose),
                     Tcl_NewIntObj(slot->phonetics)};
    // The list takes its own references to the seven elements, so the array may live on the stack.
    // Scripts read the result by position: the order must stay that of the help text of
    // set_edit_detect, and the count that of the array.
    return Tcl_NewListObj(7, v);
}

// One argument word shared by the rows that address a detect slot. Their handlers fetch it as
// c.num("n"), so the name cannot change here alone.
constexpr KolWord slot = kol::num("n");
const char* const model_help = "Sets the model a compound model applies internally (a model name, any case).";
const char* const slot_help = "Sets one value of detect slot n (0 to 9).";

// clang-format off
// The constructor of a class without objects: it always fails.
#define KB_NO_OBJECT(T_, type) {#T_, nullptr, nullptr, {}, KOL_DO(nullptr), KOL_OWNED, type, 0, #T_ "_priv"}
// A getter and a setter of a process-wide integer; the setter's result is the stored value.
#define KB_PARALLEL(what, arg)                                                                              \
    {"DastParallelResource::get_" #what, nullptr, "Reads a process-wide setting.", {},                      \
     KOL_DO(DastParallelResource::get_##what()), KOL_INT},                                                  \
    {"DastParallelResource::set_" #what, nullptr, "Sets a process-wide setting; returns the value stored.", \
     {kol::num(arg)}, KOL_DO(DastParallelResource::set_##what(c.num(arg))), KOL_INT}
// A setter of one value of detect slot n.
#define KB_SLOT(name, arg, set, ...)                                                              \
    {name, nullptr, slot_help, {slot, kol::num(arg)}, KOL_DO(set(c.num("n"), c.num(arg))), KOL_INT, \
     __VA_ARGS__}

// Handlers look their arguments up by the text of the name, so a word in a row and the c.num or
// c.str that reads it must be spelled alike. The macros with an arg parameter ensure this by using
// the same text in both places. In the lambda rows it has to be kept by hand.
const KolRow rows[] = {
    // ---------------------------------------------------------------- classes without objects
    KB_NO_OBJECT(DastParallelResource, T::parallel),
    KB_NO_OBJECT(DastResource, T::resource),

    // ---------------------------------------------------------------- parallelism
    KB_PARALLEL(build_worker_threads, "num"),
    KB_PARALLEL(flex_region_parallel, "state"),
    KB_PARALLEL(flexform_collect_parts, "num"),
    KB_PARALLEL(flexform_eval_parts, "num"),
    KB_PARALLEL(multifield_collect_parts, "num"),
    KB_PARALLEL(multifield_eval_parts, "num"),
    KB_PARALLEL(single_field_parallel, "state"),

    // ---------------------------------------------------------------- evaluation defaults
    {"DastResource::default_model", nullptr,
     "The name of the default evaluation model of an algorithm (mode name).",
     {kol::str("algorithm")},
     [](KolCall& c) -> KolOut {
         // The preset decides the answer whenever the lookup does not write to model: the command
         // then gives the name of MAXIMUM.
         int model = TeraEval::MAXIMUM;
         // Called only for what it stores through the pointer. The mode it returns is dropped, so
         // an algorithm name that is not recognised raises no error here.
         TeraEval::get_enum_mode(c.str("algorithm"), &model);
         return TeraEval::get_model_name(model);
     }, KOL_STRING},
    {"DastResource::get_bias_base_model", nullptr, "The model the BIAS model applies internally.", {},
     KOL_DO(TeraEval::get_model_name(TeraEval::get_bias_base_model())), KOL_STRING},
    {"DastResource::get_var_model", nullptr, "The model the VAR model applies internally.", {},
     KOL_DO(TeraEval::get_var_model()), KOL_STRING},
    {"DastResource::set_bias_base_model", nullptr, model_help, {kol::str("model")},
     KOL_DO(TeraEval::set_bias_base_model(c.str("model"))), KOL_INT},
    {"DastResource::set_var_model", nullptr, model_help, {kol::str("model")},
     KOL_DO(TeraEval::set_var_model(c.str("model"))), KOL_INT},
    {"DastResource::get_length_bias", nullptr,
     "The length-bias entry of a length (lengths above 255 read entry 255).",
     {kol::num("length")}, KOL_DO(TeraEval::get_length_bias(c.num("length"))), KOL_INT},
    {"DastResource::set_length_bias", nullptr,
     "Sets the length-bias entries from (0 for a negative from) up to to, exclusive (from + 1 when to is "
     "negative) to value (-100 to 255).",
     {kol::num("value"), kol::num("from"), kol::num("to", -1).optional()},
     KOL_DO(TeraEval::set_length_bias(c.num("from"), c.num("to"), c.num("value"))), KOL_INT},
    {"DastResource::set_logic_plus_weight", nullptr,
     "Sets the weight (0 to 100) of the OR part of plus-logic groups; returns the "
     "weight in force.", {kol::num("weight")}, KOL_DO(DareLogic::set_plus_weight(c.num("weight"))), KOL_INT},
    {"DastResource::set_field_pessimism", nullptr,
     "Sets the pessimism percentage (0 to 100) of the base field with index base_id "
     "(0 to 63).", {kol::num("base_id"), kol::num("percentage")},
     KOL_DO(DareField::set_field_pessimism(c.num("base_id"), c.num("percentage"))), KOL_INT},
    {"DastResource::set_default_biggest_group", nullptr,
     "Sets BIGGEST_GROUP, the biggest-group parameter of every new result.", {kol::num("value")},
     [](KolCall& c) -> KolOut {
         // The value is kept as a tracer setting under this name rather than in a DastResource
         // member, so the spelling of the string is what ties it to its readers.
         AceTracer::set("BIGGEST_GROUP", c.num("value"));
         // This echoes the argument and does not read the setting back, unlike the parallelism
         // setters, which return the stored value.
         return c.num("value");
     }, KOL_INT},
    {"DastResource::set_ref_date", nullptr,
     "Sets the reference date of the date method (year-month-day, local midnight); \"\" dates each query "
     "with the current time.", {kol::str("date")},
     [](KolCall& c) -> KolOut {
         const char* date = c.str("date");
         AceReporter* rep = AceReporter::use_default();
         // The date is stored first and judged afterwards: the only sign of an unreadable text is
         // that ref_time() is not positive after this call. An empty text leads to the same state
         // on purpose, which is why the warning below also requires *date to be non-zero.
         DimeDate::set_ref_date(date, rep);
         // A text that gives no date leaves none: queries use the current time.
         if (*date && DimeDate::ref_time() <= 0)
             AceReporter::warning(rep, "Cannot read reference date '%s': queries use the current time", date);
         // The result is 0 for a date that was not understood too; the script learns of that only
         // through the warning on the default reporter.
         return 0;
     }, KOL_INT},

    // ---------------------------------------------------------------- edit and geo detect slots
    {"DastResource::set_edit_detect", nullptr,
     "Changes detect slot n (0 to 9) of the edit methods and returns it: {mode model min_value max_dist "
     "num_cands transpose phonetics}. -1 unsets min_value, max_dist or num_cands.",
     {kol::str("-algorithm"), kol::help(), kol::num("-max_dist", -2), kol::num("-min_value", -2),
      kol::str("-model"), kol::num("-num_cands", -2), kol::num("-phonetics", -1),
      kol::num("-transpose", -1), slot},
     [](KolCall& c) -> KolOut {
         const int n = c.num("n");
         // Leaving before the first setter means that a bad slot number changes nothing, and it
         // guards edit_slot below, which reads the record unchecked.
         if (!DastDetectSettings::record(n)) return c.h.set_obj_result(nullptr);
         // Refused values leave their setting as it was.
         if (c.str("-algorithm") || c.str("-model"))
             DastDetectSettings::set_algorithm(n, c.str("-algorithm"), c.str("-model"));
         // For these three options -1 is a real value that unsets the setting, so omission needs
         // another mark, the default -2. Given "-min_value -1", the test -1 >= -1 holds and
         // set_min(n, -1) runs; with the option left out, -2 >= -1 fails and the slot keeps its
         // minimum. An explicit value below -1 is passed over in the same way.
         if (c.num("-min_value") >= -1) DastDetectSettings::set_min(n, c.num("-min_value"));
         if (c.num("-max_dist") >= -1) DastDetectSettings::set_dist(n, c.num("-max_dist"));
         if (c.num("-num_cands") >= -1) DastDetectSettings::set_cands(n, c.num("-num_cands"));
         // The two switches have no unset state, so here -1 itself means that the option was
         // omitted. The test is for inequality, so 0 reaches the setter and can turn the switch
         // off.
         if (c.num("-phonetics") != -1) DastDetectSettings::set_phonetics(n, c.num("-phonetics"));
         if (c.num("-transpose") != -1) DastDetectSettings::set_transpose(n, c.num("-transpose"));
         // The slot is read again after the setters, whose results are ignored. A refused value
         // therefore shows up in the list as the old one.
         return c.h.set_obj_result(edit_slot(n));
     }},
    {"set_edit_detect_algorithm", nullptr,
     "Sets the mode (and model; the mode's default without one) of edit detect slot n.",
     {slot, kol::str("mode"), kol::str("model").optional()},
     KOL_DO(DastDetectSettings::set_algorithm(c.num("n"), c.str("mode"), c.str("model"))), KOL_INT, nullptr,
     KOL_NAME_TIMER},
    KB_SLOT("set_edit_detect_cands", "value", DastDetectSettings::set_cands, nullptr, KOL_NAME_TIMER),
    KB_SLOT("set_edit_detect_dist", "value", DastDetectSettings::set_dist, nullptr, KOL_NAME_TIMER),
    KB_SLOT("set_edit_detect_min", "value", DastDetectSettings::set_min, nullptr, KOL_NAME_TIMER),
    KB_SLOT("set_edit_detect_option_phonetics", "value", DastDetectSettings::set_phonetics, nullptr,
            KOL_NAME_TIMER),
    KB_SLOT("set_edit_detect_option_transpose", "value", DastDetectSettings::set_transpose, nullptr,
            KOL_NAME_TIMER),
    KB_SLOT("DastResource::set_geo_detect_half_dist", "units", set_geo_detect_half_dist),
    KB_SLOT("DastResource::set_geo_detect_hit_circle", "units", set_geo_detect_hit_circle),
    {"DastResource::set_geo_detect", nullptr,
     "Sets the half distance and the hit circle of geo detect slot n (-1 leaves one "
     "alone) and returns {half_dist hit_circle}.",
     {slot, kol::num("half_dist", -1).optional(), kol::num("hit_circle", -1).optional()},
     [](KolCall& c) -> KolOut {
         const int n = c.num("n");
         // The range is tested here by number, before either setter runs, so slot 10 or -1 alters
         // nothing and ends with a null result object.
         if (n < 0 || n > 9) return c.h.set_obj_result(nullptr);
         // Each value is handled by itself: with half_dist 500 and hit_circle omitted, only the
         // half distance is set. Since -1 means omitted, it cannot be passed on from here, while
         // the single-value geo commands hand their argument to the setter as it is.
         if (c.num("half_dist") != -1) set_geo_detect_half_dist(n, c.num("half_dist"));
         if (c.num("hit_circle") != -1) set_geo_detect_hit_circle(n, c.num("hit_circle"));
         // Both values come from the getters and not from the arguments, so the pair shows what
         // the slot holds, including a value left alone or not accepted.
         Tcl_Obj* v[2] = {Tcl_NewIntObj(get_geo_detect_half_dist(n)),
                          Tcl_NewIntObj(get_geo_detect_hit_circle(n))};
         return c.h.set_obj_result(Tcl_NewListObj(2, v));
     }},
};
// clang-format on

// Not rows: the destructors and ident commands of the classes without
// objects, which the frame shares.
KOL_FREE_ROWS(kol_base, parallel, DastParallelResource, void, T::parallel, [](void*) {});
// The release function is empty because no constructor ever yields an object of this class, and
// void stands in for the object type for the same reason.
KOL_FREE_ROWS(kol_base, resource, DastResource, void, T::resource, [](void*) {});

// ---------------------------------------------------------------- custom detect recall options

using DetectSetter = int (*)(int mode, const char* configuration);

// The setter of the options that report through the default reporter.
template <class Options>
int reported_setter(int mode, const char* c) {
    // Adapts a three-argument static set_custom to the two-argument DetectSetter, so that options
    // classes and free functions fit the same payload. The default reporter is fetched on each
    // call, not once at registration.
    return Options::set_custom(mode, c, AceReporter::use_default());
}

// Not a row: one handler and one timer serve all the custom setters, each
// registration carrying its setter as payload; the plain registration
// without setter only lists its arguments.
int detect_opts_setter(KOL_ARGS) {
    KolFrame f(interp, objc, objv, "DetectResourceOptsSetter", KOL_TIMER("DetectResourceOptsSetter"), nullptr,
               payload);
    KolHandle& h = f.h;
    // The setter travels as a void pointer and must be cast back to exactly the type it had at
    // registration, DetectSetter. A setter with another signature needs an adapter such as
    // reported_setter.
    const auto set = payload == kol_twin_payload ? nullptr : reinterpret_cast<DetectSetter>(payload);
    // Declared outside the two lambdas because the first fills them and the second reads them,
    // both through capture by reference.
    const char *mode = nullptr, *config = nullptr;
    return kol_run(
        h,
        [&] {
            // set is null for the twin registration as well, so the second test is what limits the
            // usage header to the registration that carries no payload.
            if (!set && payload != kol_twin_payload && h.mode == KOL_PARSE) kol_template_usage_header(h);
            mode = h.get_string("mode", KOL_REQUIRED, nullptr);
            config = h.get_string("configuration", KOL_REQUIRED, nullptr);
        },
        [&] {
            const int call = DastOptions::get_call_mode(mode);
            // The test relies on DETECT0 to DETECT9 being consecutive and in order. A mode outside
            // them gives -1 and its configuration is never passed to a setter.
            if (call < DastOptions::DETECT0 || call > DastOptions::DETECT9) return h.set_int_result(-1);
            // A refused configuration is reported by the parser; the slot is
            // the answer all the same.
            set(call, config);
            // The setter was given the call mode itself, but the script gets the slot number
            // counted from DETECT0: DETECT3 gives 3. The edit and geo setters differ in that they
            // take the slot number directly.
            return h.set_int_result(call - DastOptions::DETECT0);
        });
}

}  // namespace

// The wizard's table is also named rows and also belongs to kol_base; the enclosing named
// namespace keeps the two apart.
KOL_ROWS(kol_base, rows);
KOL_COMMAND(kol_base, detect_opts_setter, "DetectResourceOptsSetter");

// NAME and its twin with the custom setter SETTER as the plain registration's payload.
#define KB_SETTER(setter, name) KB_SETTER_ID(__COUNTER__, setter, name)
// The extra macro level lets __COUNTER__ expand to a number before the names are pasted, so each
// use gets its own entry array and pointer. Registration happens as a side effect of initialising
// that pointer, whose value is not used afterwards. The entries are static because registration
// receives their addresses, and there are two because each name is registered twice.
#define KB_SETTER_ID(id, setter, name)                                                                \
    static KolCommandEntry KOL_CAT(kb_setter_entry_, id)[2];                                          \
    [[maybe_unused]] static KolCommandEntry* KOL_CAT(kb_setter_reg_, id) =                            \
        (register_kol_command(&KOL_CAT(kb_setter_entry_, id)[0], &kol_base, detect_opts_setter, name, \
                              __LINE__, reinterpret_cast<void*>(DetectSetter(setter))),               \
         register_kol_command(&KOL_CAT(kb_setter_entry_, id)[1], &kol_base, detect_opts_setter,       \
                              "Kol::" name, __LINE__, kol_twin_payload))
// The name must be a string literal, since the twin is formed by joining it to "Kol::": this line
// registers DastResource::set_date_custom and Kol::DastResource::set_date_custom.
KB_SETTER(reported_setter<DimeDateRecallOptions>, "DastResource::set_date_custom");
KB_SETTER(reported_setter<DimeDoubleRecallOptions>, "DastResource::set_double_custom");
KB_SETTER(reported_setter<DimeFlagsRecallOptions>, "DastResource::set_flags_custom");
// From here on the setters are free functions that take a mode and a configuration, so they go in
// without the adapter.
KB_SETTER(set_premise_custom, "DastResource::set_premise_custom");
KB_SETTER(set_prune_custom, "DastResource::set_prune_custom");
KB_SETTER(set_switch_custom, "DastResource::set_switch_custom");
KB_SETTER(set_vote_custom, "DastResource::set_vote_custom");

}  // namespace kol_base_resource_cmds
