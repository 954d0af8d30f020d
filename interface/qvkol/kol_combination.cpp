// The group of combinations: free-standing combinations made by the
// script, and the combinations a session lends (get_combination,
// get_active_combination), read and changed in place so that the session's
// next search uses the change.
//
// Ownership: a session's combination is lent by its session; its
// destructor command refuses it, and it goes with the session. A
// combination lends its flex-form configuration, whose handle goes with the
// combination. A session reads one field entry per session field, so set
// and copy never give a session's combination another field count.
#include <cstring>

#include "ace/core/reporter.h"
#include "dare/session/dare_combination.h"
#include "dare/session/dare_session.h"

#include "kol/command.h"
#include "kol/convert.h"
#include "kol/kol.h"
#include "kol_group_built.h"
#include "kol_session_act.h"

KolModule kol_combination = {0, nullptr, __FILE__, nullptr};

namespace {

const char* const combination_type = "class DastCombination * __ptr64";
const char* const flex_type = "class DareFlexConfig * __ptr64";

// The session that lent the combination; null for a free-standing one.
const DastSession* owning_session(const DastCombination* c) {
    const void* owner = kol_lookup_owner(c);
    const char* type = owner ? kol_lookup_object(owner) : nullptr;
    return type && std::strcmp(type, kol_session_type) == 0 ? static_cast<const DastSession*>(owner)
                                                            : nullptr;
}

// Whether the combination may hold n field entries.
bool fits(const DastCombination* c, int n) {
    const DastSession* s = owning_session(c);
    return !s || s->num_fields() == n;
}

int sum_weights(const DastCombination* c) {
    if (c->is_flex()) return -1;
    const DareFixedConfig* f = c->get_fixed_config();
    int sum = 0;
    for (int i = 0; i < f->num_fields(); ++i) sum += f->field(i)->weight;
    return sum;
}

// "DastCombination::METHOD obj ...": DECLARE reads the arguments after obj
// into the locals a (a text), i, j (integers) and o (a Tcl object); BODY
// runs over h, c and those and returns the setter's code.
template <class Declare, class Work>
int combination_command(KOL_ARGS, const char* name, AceTimer* timer, const KolOptionTable& table,
                        const HelpOption& help, Declare&& declare, Work&& work) {
    DastCombination* c = nullptr;
    return kol_command(
        payload, interp, objc, objv, name, timer, &table,
        [&](KolHandle& h) {
            h.option("-help", help);
            c = static_cast<DastCombination*>(h.get_object("obj", KOL_REQUIRED, combination_type, nullptr));
            declare(h);
        },
        [&](KolHandle& h) { return work(h, c); });
}
#define KOL_COMBINATION(fn, method, helpText, declareBody, body)                                           \
    int fn(KOL_ARGS) {                                                                                     \
        static const HelpOption help(helpText);                                                            \
        static const KolOptionTable table = {{"-help", &help}};                                            \
        [[maybe_unused]] const char* a = nullptr;                                                          \
        [[maybe_unused]] int i = 0;                                                                        \
        return combination_command(                                                                        \
            payload, interp, objc, objv, "DastCombination::" method, KOL_TIMER("DastCombination_" method), \
            table, help, [&]([[maybe_unused]] KolHandle& h) { declareBody; },                              \
            [&](KolHandle& h, DastCombination* c) { return body; });                                       \
    }

#define OBJ_LINE "\n(obj) the combination"
#define N_LINE OBJ_LINE "\n(n) index of a field"

// The arguments of the constructor and of set after the handle.
struct Settings {
    int idx = 0;
    Tcl_Obj* weights = nullptr;
    int min = 190, maxDist = 50, numSugg = 100, collect = -1;

    void declare(KolHandle& h) {
        idx = h.get_int("idx", KOL_REQUIRED, 0);
        weights = h.get_obj("weights", KOL_REQUIRED, nullptr);
        min = h.get_int("min", KOL_OPTIONAL, 190);
        maxDist = h.get_int("maxDist", KOL_OPTIONAL, 50);
        numSugg = h.get_int("numSugg", KOL_OPTIONAL, 100);
        collect = h.get_int("collect", KOL_OPTIONAL, -1);
    }
};
#define SETTINGS_LINES                                                                                      \
    "\n(idx) integer uniquely identifying this combination\n(weights) one weight per field\n(min) minimum " \
    "quality\n(maxDist) maximum distance\n(numSugg) maximum number of suggestions\n(collect) collection "   \
    "threshold"

int combination_new(KOL_ARGS) {
    static const HelpOption help("Creates a fixed-form combination." SETTINGS_LINES);
    static const KolOptionTable table = {{"-help", &help}};
    Settings set;
    return kol_command(
        payload, interp, objc, objv, "DastCombination", KOL_TIMER("DastCombination_new"), &table,
        [&](KolHandle& h) {
            h.option("-help", help);
            set.declare(h);
        },
        [&](KolHandle& h) {
            int* w = nullptr;
            const int n = kol_list_to_ints(h.interp, set.weights, &w, &h.arena);
            return h.set_object_result(
                combination_type,
                new DastCombination(set.idx, n, w, set.min, set.maxDist, set.numSugg, set.collect, -1));
        });
}

// A session's combination is refused (lent); the flex handle it lent goes
// with it.
KOL_DELETE_COMMANDS(combination, DastCombination, combination_type)

int combination_set(KOL_ARGS) {
    static const HelpOption help(
        "Replaces the settings and fields of a fixed-form combination." OBJ_LINE SETTINGS_LINES);
    static const KolOptionTable table = {{"-help", &help}};
    Settings set;
    return combination_command(
        payload, interp, objc, objv, "DastCombination::set", KOL_TIMER("DastCombination_set"), table, help,
        [&](KolHandle& h) { set.declare(h); },
        [&](KolHandle& h, DastCombination* c) {
            int* w = nullptr;
            const int n = kol_list_to_ints(h.interp, set.weights, &w, &h.arena);
            if (c->is_flex() || !fits(c, n)) return h.set_int_result(-1);
            return h.set_int_result(c->set(set.idx, n, w, set.min, set.maxDist, set.numSugg, set.collect,
                                           AceReporter::use_default()));
        });
}

int copy(KolHandle& h, DastCombination* c, DastCombination* other) {
    // A fixed-form source gives its field count; a flex form leaves the fields.
    if (!other->is_flex() && !fits(c, other->get_fixed_config()->num_fields())) return h.set_int_result(-1);
    c->copy(*other, AceReporter::use_default());
    return h.set_int_result(0);
}
int combination_copy(KOL_ARGS) {
    static const HelpOption help(
        "Takes kind, name, collection threshold and the settings of that kind from another combination; "
        "the identifier stays." OBJ_LINE "\n(other) the source combination");
    static const KolOptionTable table = {{"-help", &help}};
    DastCombination* other = nullptr;
    return combination_command(
        payload, interp, objc, objv, "DastCombination::copy", KOL_TIMER("DastCombination_copy"), table, help,
        [&](KolHandle& h) {
            other =
                static_cast<DastCombination*>(h.get_object("other", KOL_REQUIRED, combination_type, nullptr));
        },
        [&](KolHandle& h, DastCombination* c) { return copy(h, c, other); });
}

#define VALUE_LINE OBJ_LINE "\n(value) the value"
KOL_COMBINATION(set_collect_thresh, "set_collect_thresh", "Sets the collection threshold." VALUE_LINE,
                i = h.get_int("value", KOL_REQUIRED, 0), h.set_int_result(c->collectionThreshold = i))
KOL_COMBINATION(set_max_distance, "set_max_distance",
                "Sets the maximum distance of the fixed and the flex form." VALUE_LINE,
                i = h.get_int("value", KOL_REQUIRED, 0), h.set_int_result(c->set_max_distance(i)))
KOL_COMBINATION(set_min_quality, "set_min_quality",
                "Sets the minimum quality of the fixed and the flex form." VALUE_LINE,
                i = h.get_int("value", KOL_REQUIRED, 0), h.set_int_result(c->set_min_quality(i)))
KOL_COMBINATION(set_num_suggs, "set_num_suggs",
                "Sets the maximum number of suggestions of the fixed and the flex form." VALUE_LINE,
                i = h.get_int("value", KOL_REQUIRED, 0), h.set_int_result(c->set_num_suggs(i)))
KOL_COMBINATION(set_field_name, "set_field_name", "Names field n." N_LINE "\n(name) the name",
                i = h.get_int("n", KOL_REQUIRED, 0);
                a = h.get_string("name", KOL_REQUIRED, nullptr), h.set_int_result(c->set_field_name(i, a)))

int set_field_weight(KOL_ARGS) {
    static const HelpOption help("Sets the weight (0..255) of field n." N_LINE "\n(value) the weight");
    static const KolOptionTable table = {{"-help", &help}};
    int n = 0, value = 0;
    return combination_command(
        payload, interp, objc, objv, "DastCombination::set_field_weight",
        KOL_TIMER("DastCombination_set_field_weight"), table, help,
        [&](KolHandle& h) {
            n = h.get_int("n", KOL_REQUIRED, 0);
            value = h.get_int("value", KOL_REQUIRED, 0);
        },
        [&](KolHandle& h, DastCombination* c) {
            return h.set_int_result(c->set_field_weight(n, value, AceReporter::use_default()));
        });
}

KOL_COMBINATION(
    set_logic, "set_logic",
    "Sets and parses the logic, as (field_a&(field_b|field_c)&(field_d:field_e)); a logic that does "
    "not parse stays stored." OBJ_LINE "\n(logic) the logic",
    a = h.get_string("logic", KOL_REQUIRED, nullptr),
    h.set_int_result(c->set_logic(a, AceReporter::use_default())))

KOL_COMBINATION(get_collect_thresh, "get_collect_thresh", "Returns the collection threshold." OBJ_LINE, ,
                h.set_int_result(c->collectionThreshold))
const char* field_name(const DastCombination* c, int n) {
    const DareFixedInputField* f = c->is_flex() ? nullptr : c->get_fixed_config()->field(n);
    return f ? f->name : nullptr;
}
int field_weight(const DastCombination* c, int n) {
    const DareFixedInputField* f = c->is_flex() ? nullptr : c->get_fixed_config()->field(n);
    return f ? f->weight : -1;
}
KOL_COMBINATION(get_field_name, "get_field_name", "Returns the name of field n." N_LINE,
                i = h.get_int("n", KOL_REQUIRED, 0), h.set_string_result(field_name(c, i)))
KOL_COMBINATION(get_field_weight, "get_field_weight", "Returns the weight of field n." N_LINE,
                i = h.get_int("n", KOL_REQUIRED, 0), h.set_int_result(field_weight(c, i)))
KOL_COMBINATION(
    get_flex_config, "get_flex_config",
    "Returns the flex-form configuration inside the combination; it goes with the combination." OBJ_LINE, ,
    h.set_object_result(flex_type, c->get_flex_config(), false, c))
KOL_COMBINATION(get_id, "get_id", "Returns the identifier." OBJ_LINE, , h.set_int_result(c->get_id()))
KOL_COMBINATION(get_logic, "get_logic", "Returns the logic string of a fixed-form combination." OBJ_LINE, ,
                h.set_string_result(c->is_flex() ? nullptr : c->get_fixed_config()->get_logic_text()))
KOL_COMBINATION(get_max_distance, "get_max_distance", "Returns the maximum distance." OBJ_LINE, ,
                h.set_int_result(c->get_max_distance()))
KOL_COMBINATION(get_min_quality, "get_min_quality", "Returns the minimum quality." OBJ_LINE, ,
                h.set_int_result(c->get_min_quality()))
KOL_COMBINATION(get_name, "get_name", "Returns the name." OBJ_LINE, , h.set_string_result(c->get_name()))
KOL_COMBINATION(get_num_fields, "get_num_fields", "Returns the number of fields of a fixed form." OBJ_LINE, ,
                h.set_int_result(c->is_flex() ? -1 : c->get_fixed_config()->num_fields()))
KOL_COMBINATION(get_num_suggs, "get_num_suggs", "Returns the maximum number of suggestions." OBJ_LINE, ,
                h.set_int_result(c->get_num_suggs()))
KOL_COMBINATION(get_sum_weights, "get_sum_weights", "Returns the sum of the field weights." OBJ_LINE, ,
                h.set_int_result(sum_weights(c)))

}  // namespace

KOL_COMMAND(kol_combination, combination_new, "DastCombination");
KOL_COMMAND(kol_combination, combination_del, "~DastCombination");
KOL_COMMAND(kol_combination, combination_copy, "DastCombination::copy");
KOL_COMMAND(kol_combination, get_collect_thresh, "DastCombination::get_collect_thresh");
KOL_COMMAND(kol_combination, get_field_name, "DastCombination::get_field_name");
KOL_COMMAND(kol_combination, get_field_weight, "DastCombination::get_field_weight");
KOL_COMMAND(kol_combination, get_flex_config, "DastCombination::get_flex_config");
KOL_COMMAND(kol_combination, get_id, "DastCombination::get_id");
KOL_COMMAND(kol_combination, get_logic, "DastCombination::get_logic");
KOL_COMMAND(kol_combination, get_max_distance, "DastCombination::get_max_distance");
KOL_COMMAND(kol_combination, get_min_quality, "DastCombination::get_min_quality");
KOL_COMMAND(kol_combination, get_name, "DastCombination::get_name");
KOL_COMMAND(kol_combination, get_num_fields, "DastCombination::get_num_fields");
KOL_COMMAND(kol_combination, get_num_suggs, "DastCombination::get_num_suggs");
KOL_COMMAND(kol_combination, get_sum_weights, "DastCombination::get_sum_weights");
KOL_COMMAND(kol_combination, combination_ident, "DastCombination::ident");
KOL_COMMAND(kol_combination, combination_set, "DastCombination::set");
KOL_COMMAND(kol_combination, set_collect_thresh, "DastCombination::set_collect_thresh");
KOL_COMMAND(kol_combination, set_field_name, "DastCombination::set_field_name");
KOL_COMMAND(kol_combination, set_field_weight, "DastCombination::set_field_weight");
KOL_COMMAND(kol_combination, set_logic, "DastCombination::set_logic");
KOL_COMMAND(kol_combination, set_max_distance, "DastCombination::set_max_distance");
KOL_COMMAND(kol_combination, set_min_quality, "DastCombination::set_min_quality");
KOL_COMMAND(kol_combination, set_num_suggs, "DastCombination::set_num_suggs");
KOL_GROUP_COMMANDS_SINGLE_BLANKS(kol_combination, "kol_combination");
