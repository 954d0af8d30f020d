// The session commands that tune a session: per field (weight, rescale
// threshold and shape, default quality, penalty, alias display, flags,
// transformations, free-search rescales), as a whole (combination and its
// overrides, logic, result type, run time, sort order, abstraction, script
// function, rule file, deletion set, auto flag), and its timer, history,
// plain results and volatile results. Every setting acts on the session's
// next search.
//
// A field the session does not have is refused with -1 before anything is
// touched; so are values the session cannot store as given.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ace/core/reporter.h"
#include "dare/result/dast_result.h"
#include "dare/session/dare_multi_query.h"
#include "dare/session/dare_session.h"
#include "dare/session/dare_session_config.h"
#include "tera/transform/transform.h"

#include "kol/command.h"
#include "kol/convert.h"
#include "kol/kol.h"
#include "kol_session_act.h"

extern KolModule kol_session;

namespace {

#define OBJ_LINE "\n(obj) the session"
#define FIELD_LINE OBJ_LINE "\n(field) name of a session field"
#define FIELD_NAME_LINE OBJ_LINE "\n(field_name) name of a session field"

// The list's elements read with the C text-to-long conversion (leading
// digits, 0 for none); a value that is no list counts as empty.
std::vector<int> leading_ints(KolHandle& h, Tcl_Obj* list) {
    const char** texts = nullptr;
    const int n = h.get_string_list(list, &texts);
    std::vector<int> out;
    for (int k = 0; k < n; ++k) out.push_back(int(std::strtol(texts[k], nullptr, 10)));
    Tcl_ResetResult(h.interp);
    return out;
}

// -1 with the session's check report for a field it does not have.
bool known(const DastSession* s, const char* field) {
    if (field && s->config().get_field_index(field) >= 0) return true;
    ace_check_failed(__FILE__, __LINE__, "field = get_session_field(field_name)", -1, -1);
    return false;
}

// ---------------------------------------------------------------- field settings

int set_field_weight(KolHandle& h, DastSession* s, const char* field, int weight) {
    const int index = known(s, field) ? s->config().get_field_index(field) : -1;
    // Compared as unsigned: a negative weight is refused like one above 255.
    if (index < 0 || unsigned(weight) > 255u) return h.set_int_result(-1);
    return h.set_int_result(s->set_field_weight(index, weight) < 0 ? -1 : weight);
}
KOL_SESSION_ACT(field_weight, "set_field_weight",
                "Sets the session's weight of a field (0..255), which overrides the active combination's "
                "weight." FIELD_LINE "\n(weight) the weight",
                a = h.get_string("field", KOL_REQUIRED, nullptr);
                i = h.get_int("weight", KOL_REQUIRED, 0), set_field_weight(h, s, a, i))

KOL_SESSION_ACT(field_rescale, "set_field_rescale",
                "Sets the rescale threshold of a field and rebuilds its rescale shape." FIELD_LINE
                "\n(rescale) the threshold",
                a = h.get_string("field", KOL_REQUIRED, nullptr);
                i = h.get_int("rescale", KOL_REQUIRED, 0),
                h.set_int_result(s->config().set_field_rescale(a, i)))

int set_field_rescales(KolHandle& h, DastSession* s, Tcl_Obj* list) {
    const std::vector<int> values = leading_ints(h, list);
    if (int(values.size()) != s->num_fields()) return h.set_int_result(-1);
    if (values.empty()) return h.set_int_result(0);
    return h.set_int_result(s->config().set_field_rescales(values.data(), int(values.size())));
}
KOL_SESSION_ACT(field_rescales, "set_field_rescales",
                "Sets the rescale thresholds of all fields." OBJ_LINE
                "\n(field_rescales) one threshold per session field",
                o = h.get_obj("field_rescales", KOL_REQUIRED, nullptr), set_field_rescales(h, s, o))

KOL_SESSION_ACT(field_shape, "set_field_shape",
                "Sets the rescale shape of a field: IDENTITY, MANDATORY, OPTIONAL, FILTER, NOT, CUSTOM or "
                "RESCALE (empty: IDENTITY); an unknown shape keeps the previous one." FIELD_LINE
                "\n(shape) the shape name",
                a = h.get_string("field", KOL_REQUIRED, nullptr);
                b = h.get_string("shape", KOL_REQUIRED, nullptr), h.set_int_result(s->set_field_shape(a, b)))

KOL_SESSION_ACT(field_def_value, "set_field_def_value",
                "Sets the default quality (0..255) of a field, used when the query is non-empty but the "
                "record's entry is empty." FIELD_LINE "\n(value) the quality",
                a = h.get_string("field", KOL_REQUIRED, nullptr);
                i = h.get_int("value", KOL_REQUIRED, 0),
                h.set_int_result(known(s, a) ? s->set_field_def_value(a, i) : -1))

KOL_SESSION_ACT(field_penalty, "set_field_penalty",
                "Sets the penalty of a field used when suggestions are generated." FIELD_LINE
                "\n(penalty) the penalty",
                a = h.get_string("field", KOL_REQUIRED, nullptr);
                i = h.get_int("penalty", KOL_REQUIRED, 0),
                h.set_int_result(known(s, a) ? s->set_field_penalty(a, i) : -1))

int set_field_display(KolHandle& h, DastSession* s, const char* field, const char* word) {
    if (get_alias_display_mode(word) == 0) return h.set_int_result(-1);
    return h.set_int_result(s->set_field_display(field, word));
}
KOL_SESSION_ACT(
    field_display, "set_field_display",
    "Sets the alias display of a field: ALL, FIRST, BEST, NONE, EVERYTHING or HIT." FIELD_NAME_LINE
    "\n(value) the display mode",
    a = h.get_string("field_name", KOL_REQUIRED, nullptr);
    b = h.get_string("value", KOL_REQUIRED, nullptr), set_field_display(h, s, a, b))

KOL_SESSION_ACT(field_force_exact, "set_field_force_exact",
                "Keeps non-exact hits on this field from quality 255." FIELD_NAME_LINE,
                a = h.get_string("field_name", KOL_REQUIRED, nullptr),
                h.set_int_result(s->set_field_force_exact(a)))

KOL_SESSION_ACT(inhibit_select, "inhibit_select",
                "Switches the field's inhibit-select flag: its status cannot become selected." FIELD_NAME_LINE
                "\n(value) nonzero on, 0 off",
                a = h.get_string("field_name", KOL_REQUIRED, nullptr);
                i = h.get_int("value", KOL_OPTIONAL, 1),
                h.set_int_result(known(s, a) ? s->config().inhibit_select(a, i) : -1))

KOL_SESSION_ACT(
    use_display, "use_display",
    "Switches the field's use-display flag: records apply the display function of a query." FIELD_NAME_LINE
    "\n(value) nonzero on, 0 off",
    a = h.get_string("field_name", KOL_REQUIRED, nullptr);
    i = h.get_int("value", KOL_OPTIONAL, 1),
    h.set_int_result(known(s, a) ? s->config().use_display(a, i) : -1))

// The transformation of a name (none for an empty or unknown name, which
// removes the field's); the field takes it, an unknown field frees it.
template <class Set>
int transform(KolHandle& h, DastSession* s, const char* field, const char* name, Set&& set) {
    if (!known(s, field)) return h.set_int_result(-1);
    TeraTransform* t = name && *name ? TeraTransform::factory(name, "utf-8") : nullptr;
    return h.set_int_result(set(t));
}
KOL_SESSION_ACT(query_transform, "set_query_transform",
                "Sets the query transformation of a field (empty or unknown: none)." FIELD_NAME_LINE
                "\n(transform) the transformation name",
                a = h.get_string("field_name", KOL_REQUIRED, nullptr);
                b = h.get_string("transform", KOL_REQUIRED, nullptr),
                transform(h, s, a, b, [&](TeraTransform* t) { return s->set_query_transform(a, t); }))
KOL_SESSION_ACT(result_transform, "set_result_transform",
                "Sets the result transformation of a field (empty or unknown: none)." FIELD_NAME_LINE
                "\n(transform) the transformation name",
                a = h.get_string("field_name", KOL_REQUIRED, nullptr);
                b = h.get_string("transform", KOL_REQUIRED, nullptr),
                transform(h, s, a, b, [&](TeraTransform* t) { return s->set_result_transform(a, t); }))

KOL_SESSION_ACT(free_search_rescale, "set_free_search_rescale",
                "Sets the rescale threshold of a field of a session field's free search." FIELD_LINE
                "\n(free_search_field) the field of the free search\n(rescale) the threshold",
                a = h.get_string("field", KOL_REQUIRED, nullptr);
                b = h.get_string("free_search_field", KOL_REQUIRED, nullptr);
                i = h.get_int("rescale", KOL_REQUIRED, 0),
                h.set_int_result(s->config().set_free_search_rescale(a, b, i)))
KOL_SESSION_ACT(free_search_shape, "set_free_search_shape",
                "Sets the rescale shape of a field of a session field's free search; an unknown shape keeps "
                "the previous one." FIELD_LINE
                "\n(free_search_field) the field of the free search\n(shape) "
                "the shape name",
                a = h.get_string("field", KOL_REQUIRED, nullptr);
                b = h.get_string("free_search_field", KOL_REQUIRED, nullptr);
                c = h.get_string("shape", KOL_REQUIRED, nullptr),
                h.set_int_result(s->config().set_free_search_shape(a, b, c)))

int reshape_quality(KOL_ARGS) {
    static const HelpOption help(
        "Maps a quality (0..255) through the rescale shape of a field.\n(obj) the session\n(-empty) the "
        "entry was empty: the field's default quality is mapped when it is above 0"
        "\n(field) name of a "
        "session field\n(qual) the quality");
    static const FlagOption empty(0);
    static const KolOptionTable table = {{"-help", &help}, {"-empty", &empty}};
    const char* field = nullptr;
    int qual = 0;
    return kol_session_command(
        payload, interp, objc, objv, "DastSession::reshape_quality", KOL_TIMER("DastSession_reshape_quality"),
        table, help,
        [&](KolHandle& h) {
            h.option("-empty", empty);
            field = h.get_string("field", KOL_REQUIRED, nullptr);
            qual = h.get_int("qual", KOL_REQUIRED, 0);
        },
        [&](KolHandle& h, DastSession* s) {
            return h.set_int_result(known(s, field) ? s->reshape_quality(field, qual, empty.get(h) != 0)
                                                    : -1);
        });
}

// ---------------------------------------------------------------- session-wide settings

int set_globals(KolHandle& h, DastSession* s, const char* combination, Tcl_Obj* list, int minValue,
                int maxDist, int numSuggs) {
    const std::vector<int> weights = leading_ints(h, list);
    if (!weights.empty() && int(weights.size()) != s->num_fields()) return h.set_int_result(-1);
    return h.set_int_result(s->set_globals(combination, weights.empty() ? nullptr : weights.data(),
                                           int(weights.size()), minValue, maxDist, numSuggs));
}
int globals(KOL_ARGS) {
    static const HelpOption help(
        "Makes a combination active and sets the session's overrides of its weights and limits (negative: "
        "the combination's)." OBJ_LINE
        "\n(combination) name of a combination\n(field_weights) one "
        "weight per session field, or empty to remove the weight overrides\n(min_value) minimum value\n"
        "(max_dist) maximum distance\n(num_suggs) maximum number of suggestions");
    static const KolOptionTable table = {{"-help", &help}};
    const char* combination = nullptr;
    Tcl_Obj* weights = nullptr;
    int minValue = 0, maxDist = 0, numSuggs = 0;
    return kol_session_command(
        payload, interp, objc, objv, "DastSession::set_globals", KOL_TIMER("DastSession_set_globals"), table,
        help,
        [&](KolHandle& h) {
            combination = h.get_string("combination", KOL_REQUIRED, nullptr);
            weights = h.get_obj("field_weights", KOL_REQUIRED, nullptr);
            minValue = h.get_int("min_value", KOL_REQUIRED, 0);
            maxDist = h.get_int("max_dist", KOL_REQUIRED, 0);
            numSuggs = h.get_int("num_suggs", KOL_REQUIRED, 0);
        },
        [&](KolHandle& h, DastSession* s) {
            return set_globals(h, s, combination, weights, minValue, maxDist, numSuggs);
        });
}

// The override setters store the value (negative: the combination's value
// applies again) and return it.
#define OVERRIDE(fn, method, what, call)                                                         \
    KOL_SESSION_ACT(fn, method,                                                                  \
                    "Sets the session's " what " (negative: the active combination's)." OBJ_LINE \
                    "\n(value) the value",                                                       \
                    i = h.get_int("value", KOL_REQUIRED, 0), (s->call(i), h.set_int_result(i)))
OVERRIDE(min_conf, "set_min_conf", "minimum value", set_min_conf)
OVERRIDE(max_dist, "set_max_dist", "maximum distance", set_max_dist)
OVERRIDE(num_suggs, "set_num_suggs", "maximum number of suggestions", set_num_suggs)

KOL_SESSION_ACT(switch_active_combination, "switch_active_combination",
                "Makes the named combination active: 1 after a switch, 0 when it was active." OBJ_LINE
                "\n(name) name of a combination",
                a = h.get_string("name", KOL_REQUIRED, nullptr),
                h.set_int_result(s->switch_active_combination(a)))
KOL_SESSION_ACT(switch_combination, "switch_combination",
                "Makes the combination of a number active: 1 after a switch, 0 when it was active." OBJ_LINE
                "\n(id) number of a combination",
                i = h.get_int("id", KOL_REQUIRED, 0), h.set_int_result(s->switch_combination(i)))
KOL_SESSION_ACT(set_logic, "set_logic",
                "Sets the logic of the active combination, as (field_a&(field_b|field_c))." OBJ_LINE
                "\n(logic_string) the logic",
                a = h.get_string("logic_string", KOL_REQUIRED, nullptr),
                h.set_int_result(s->set_logic(a, AceReporter::use_default())))

int result_type(KOL_ARGS) {
    static const HelpOption help(
        "Sets the result type: STRINGS (1), QUALITIES (2) and CANDIDATES (4).\n(obj) the session\n"
        "(-strings) adds 1\n(-quality) adds 2\n(type) the bits");
    static const FlagOption strings(0), quality(1);
    static const KolOptionTable table = {{"-help", &help}, {"-strings", &strings}, {"-quality", &quality}};
    int type = 0;
    return kol_session_command(
        payload, interp, objc, objv, "DastSession::set_result_type", KOL_TIMER("DastSession_set_result_type"),
        table, help,
        [&](KolHandle& h) {
            h.option("-strings", strings);
            h.option("-quality", quality);
            type = h.get_int("type", KOL_OPTIONAL, 0);
        },
        [&](KolHandle& h, DastSession* s) {
            const int bits = type | strings.get(h) | quality.get(h);
            s->set_result_type(bits);
            return h.set_int_result(bits);
        });
}

KOL_SESSION_ACT(run_time, "set_run_time",
                "Sets the run-time limit in ms (0 or below keeps it); returns the limit in force." OBJ_LINE
                "\n(value) milliseconds",
                i = h.get_int("value", KOL_REQUIRED, 0), h.set_int_result(s->set_run_time(i)))
KOL_SESSION_ACT(sort_order, "set_sort_order",
                "Sets the sort order of the evaluation, as fieldname:LEXICAL|other_fieldname:REVERSE (at "
                "most 128 entries are read)." OBJ_LINE "\n(order) the sort order",
                a = h.get_string("order", KOL_REQUIRED, nullptr),
                h.set_int_result(*a ? s->set_sort_order(a) : -1))

int abstraction(KolHandle& h, DastSession* s, Tcl_Obj* list) {
    const char** names = nullptr;
    const int n = list ? h.get_string_list(list, &names) : 0;
    return h.set_int_result(s->set_abstraction(n > 0 ? names : nullptr, n));
}
KOL_SESSION_ACT(set_abstraction, "set_abstraction",
                "Searches the abstraction of the named interval fields from now on (none: the overall "
                "abstraction)." OBJ_LINE "\n(fieldnames) session field names",
                o = h.get_obj("fieldnames", KOL_OPTIONAL, nullptr), abstraction(h, s, o))
KOL_SESSION_ACT(set_abstraction_level, "set_abstraction_level",
                "Searches the abstraction of fields joined by &, as field1&field2 (none: the overall "
                "abstraction)." OBJ_LINE "\n(name) the field names",
                a = h.get_string("name", KOL_OPTIONAL, nullptr),
                h.set_int_result(s->set_abstraction_level(a ? a : "")))
KOL_SESSION_ACT(set_script_function, "set_script_function",
                "Sets the name of the function used for script recall." OBJ_LINE "\n(function) its name",
                a = h.get_string("function", KOL_REQUIRED, nullptr),
                h.set_int_result(s->config().set_script_function(a)))

int load_assess_logic(KOL_ARGS) {
    static const HelpOption help(
        "Reads the XML rule file of the assessment.\n(obj) the session\n(-rep) reporter of the "
        "messages\n(rule_file) path of the rule file");
    static const ReporterOption rep{};
    static const KolOptionTable table = {{"-help", &help}, {"-rep", &rep}};
    const char* path = nullptr;
    return kol_session_command(
        payload, interp, objc, objv, "DastSession::load_assess_logic",
        KOL_TIMER("DastSession_load_assess_logic"), table, help,
        [&](KolHandle& h) {
            h.option("-rep", rep);
            path = h.get_string("rule_file", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h, DastSession* s) {
            NullReporter quiet;
            return h.set_int_result(s->config().load_assess_logic(path, rep.get(h) ? rep.get(h) : &quiet));
        });
}

KOL_SESSION_ACT(load_delset, "load_delset",
                "Loads a binary deletion set: the context keeps only records not in it. Fails for a missing "
                "or malformed file, the context unchanged." OBJ_LINE "\n(filename) path of a .del.bin file",
                a = h.get_string("filename", KOL_REQUIRED, nullptr),
                h.set_int_result(s->load_delset(a, AceReporter::use_default())))
KOL_SESSION_ACT(set_auto, "set_auto", "Sets the session's auto flag." OBJ_LINE "\n(value) the flag",
                i = h.get_int("value", KOL_REQUIRED, 0), (s->set_auto(i), h.set_int_result(i)))
KOL_SESSION_ACT(is_auto, "is_auto", "Returns the session's auto flag." OBJ_LINE, ,
                h.set_int_result(s->get_auto()))

// ---------------------------------------------------------------- timer, history, results

KOL_SESSION_ACT(is_timer_running, "is_timer_running", "Returns 1 while the session timer runs." OBJ_LINE, ,
                h.set_int_result(s->is_timer_running() ? 1 : 0))
KOL_SESSION_ACT(
    reset_timer, "reset_timer",
    "Restarts the session timer with a usable time of (level + 1) tenths of its full time." OBJ_LINE
    "\n(precision_level) 0 to 9",
    i = h.get_int("precision_level", KOL_REQUIRED, 0), (s->reset_timer(i), h.set_int_result(0)))

int limit_time(KOL_ARGS) {
    static const HelpOption help(
        "Limits the running timer to the elapsed time plus a percentage of the usable time still "
        "remaining." OBJ_LINE "\n(percent) the percentage");
    static const KolOptionTable table = {{"-help", &help}};
    double percent = 0;
    return kol_session_command(
        payload, interp, objc, objv, "DastSession::limit_time", KOL_TIMER("DastSession_limit_time"), table,
        help, [&](KolHandle& h) { percent = h.get_double("percent", KOL_REQUIRED, 0); },
        [&](KolHandle& h, DastSession* s) {
            // Bounded before the conversion: the limit never exceeds the usable time.
            const double p = percent < 0 ? 0 : percent > 100 ? 100 : percent;
            s->limit_time(int(p));
            return h.set_int_result(0);
        });
}

KOL_SESSION_ACT(undo, "undo",
                "Undoes the last step; with suggest the result holds the suggestions of the restored state, "
                "else the statuses." OBJ_LINE "\n(suggest) nonzero for suggestions",
                i = h.get_int("suggest", KOL_REQUIRED, 0),
                h.set_object_result(kol_result_type, s->undo(i != 0)))
KOL_SESSION_ACT(redo, "redo",
                "Redoes the last undone step; with suggest the result holds the suggestions, else the "
                "statuses." OBJ_LINE "\n(suggest) nonzero for suggestions",
                i = h.get_int("suggest", KOL_REQUIRED, 0),
                h.set_object_result(kol_result_type, s->redo(i != 0)))
KOL_SESSION_ACT(result, "result",
                "Returns a new result without suggestions with the field statuses." OBJ_LINE, ,
                h.set_object_result(kol_result_type, s->result()))

int transform_res(KOL_ARGS) {
    static const HelpOption help(
        "Applies the session's result transformations to a result made with -delay_transform." OBJ_LINE
        "\n(result) the result");
    static const KolOptionTable table = {{"-help", &help}};
    DastResult* r = nullptr;
    return kol_session_command(
        payload, interp, objc, objv, "DastSession::transform_res", KOL_TIMER("DastSession_transform_res"),
        table, help,
        [&](KolHandle& h) {
            r = static_cast<DastResult*>(h.get_object("result", KOL_REQUIRED, kol_result_type, nullptr));
        },
        [&](KolHandle& h, DastSession* s) {
            // A result of another field count would be read past its fields.
            if (r->get_num_fields() != s->num_fields()) return h.set_int_result(-1);
            return h.set_int_result(s->transform_res(r));
        });
}

KOL_SESSION_ACT(persist_result, "persist_result",
                "Makes the volatile result of a field persistent." FIELD_LINE,
                a = h.get_string("field", KOL_REQUIRED, nullptr), h.set_int_result(s->persist_result(a)))

}  // namespace

KOL_COMMAND(kol_session, field_weight, "DastSession::set_field_weight");
KOL_COMMAND(kol_session, field_rescale, "DastSession::set_field_rescale");
KOL_COMMAND(kol_session, field_rescales, "DastSession::set_field_rescales");
KOL_COMMAND(kol_session, field_shape, "DastSession::set_field_shape");
KOL_COMMAND(kol_session, field_def_value, "DastSession::set_field_def_value");
KOL_COMMAND(kol_session, field_penalty, "DastSession::set_field_penalty");
KOL_COMMAND(kol_session, field_display, "DastSession::set_field_display");
KOL_COMMAND(kol_session, field_force_exact, "DastSession::set_field_force_exact");
KOL_COMMAND(kol_session, inhibit_select, "DastSession::inhibit_select");
KOL_COMMAND(kol_session, use_display, "DastSession::use_display");
KOL_COMMAND(kol_session, query_transform, "DastSession::set_query_transform");
KOL_COMMAND(kol_session, result_transform, "DastSession::set_result_transform");
KOL_COMMAND(kol_session, free_search_rescale, "DastSession::set_free_search_rescale");
KOL_COMMAND(kol_session, free_search_shape, "DastSession::set_free_search_shape");
KOL_COMMAND(kol_session, reshape_quality, "DastSession::reshape_quality");
KOL_COMMAND(kol_session, globals, "DastSession::set_globals");
KOL_COMMAND(kol_session, min_conf, "DastSession::set_min_conf");
KOL_COMMAND(kol_session, max_dist, "DastSession::set_max_dist");
KOL_COMMAND(kol_session, num_suggs, "DastSession::set_num_suggs");
KOL_COMMAND(kol_session, switch_active_combination, "DastSession::switch_active_combination");
KOL_COMMAND(kol_session, switch_combination, "DastSession::switch_combination");
KOL_COMMAND(kol_session, set_logic, "DastSession::set_logic");
KOL_COMMAND(kol_session, result_type, "DastSession::set_result_type");
KOL_COMMAND(kol_session, run_time, "DastSession::set_run_time");
KOL_COMMAND(kol_session, sort_order, "DastSession::set_sort_order");
KOL_COMMAND(kol_session, set_abstraction, "DastSession::set_abstraction");
KOL_COMMAND(kol_session, set_abstraction_level, "DastSession::set_abstraction_level");
KOL_COMMAND(kol_session, set_script_function, "DastSession::set_script_function");
KOL_COMMAND(kol_session, load_assess_logic, "DastSession::load_assess_logic");
KOL_COMMAND(kol_session, load_delset, "DastSession::load_delset");
KOL_COMMAND(kol_session, set_auto, "DastSession::set_auto");
KOL_COMMAND(kol_session, is_auto, "DastSession::is_auto");
KOL_COMMAND(kol_session, is_timer_running, "DastSession::is_timer_running");
KOL_COMMAND(kol_session, reset_timer, "DastSession::reset_timer");
KOL_COMMAND(kol_session, limit_time, "DastSession::limit_time");
KOL_COMMAND(kol_session, undo, "DastSession::undo");
KOL_COMMAND(kol_session, redo, "DastSession::redo");
KOL_COMMAND(kol_session, result, "DastSession::result");
KOL_COMMAND(kol_session, transform_res, "DastSession::transform_res");
KOL_COMMAND(kol_session, persist_result, "DastSession::persist_result");
