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
#include "kol/row.h"
#include "kol_group_built.h"
#include "kol_session_act.h"

KolModule kol_combination = {0, nullptr, __FILE__, nullptr};

namespace kol_combination_cmds {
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

#define OBJ_LINE "\n(obj) the combination"
#define N_LINE OBJ_LINE "\n(n) index of a field"

#define SETTINGS_LINES                                                                                      \
    "\n(idx) integer uniquely identifying this combination\n(weights) one weight per field\n(min) minimum " \
    "quality\n(maxDist) maximum distance\n(numSugg) maximum number of suggestions\n(collect) collection "   \
    "threshold"
#define VALUE_LINE OBJ_LINE "\n(value) the value"

constexpr auto comb = kol_self<DastCombination>;

const char* field_name(const DastCombination* c, int n) {
    const DareFixedInputField* f = c->is_flex() ? nullptr : c->get_fixed_config()->field(n);
    return f ? f->name : nullptr;
}
int field_weight(const DastCombination* c, int n) {
    const DareFixedInputField* f = c->is_flex() ? nullptr : c->get_fixed_config()->field(n);
    return f ? f->weight : -1;
}

// The arguments of the constructor and of set after the handle.
#define SETTINGS                                                                 \
    kol::num("idx"), kol::tcl("weights"), kol::num("min", 190).optional(),       \
        kol::num("maxDist", 50).optional(), kol::num("numSugg", 100).optional(), \
        kol::num("collect", -1).optional()

const char* const ct = combination_type;
constexpr unsigned hf = KOL_HELP_FIRST;
constexpr KolWord value = kol::num("value"), n = kol::num("n");

// clang-format off
const KolRow rows[] = {
    {"DastCombination", nullptr,
     "Creates a fixed-form combination." SETTINGS_LINES, {SETTINGS},
     [](KolCall& c) -> KolOut {
         int* w = nullptr;
         const int k = kol_list_to_ints(c.h.interp, c.tcl("weights"), &w, &c.h.arena);
         return new DastCombination(c.num("idx"), k, w, c.num("min"), c.num("maxDist"), c.num("numSugg"),
                                    c.num("collect"), -1);
     }, KOL_OWNED, combination_type},
    {"DastCombination::set", ct,
     "Replaces the settings and fields of a fixed-form combination." OBJ_LINE SETTINGS_LINES, {SETTINGS},
     [](KolCall& c) -> KolOut {
         int* w = nullptr;
         const int k = kol_list_to_ints(c.h.interp, c.tcl("weights"), &w, &c.h.arena);
         if (comb(c)->is_flex() || !fits(comb(c), k)) return -1;
         return comb(c)->set(c.num("idx"), k, w, c.num("min"), c.num("maxDist"), c.num("numSugg"),
                             c.num("collect"), AceReporter::use_default());
     }, KOL_INT, nullptr, hf},
    // A fixed-form source gives its field count; a flex form leaves the fields.
    {"DastCombination::copy", ct,
     "Takes kind, name, collection threshold and the settings of that kind from another combination; the "
     "identifier stays." OBJ_LINE "\n(other) the source combination", {kol::obj("other", combination_type)},
     [](KolCall& c) -> KolOut {
         auto* other = c.obj<DastCombination>("other");
         if (!other->is_flex() && !fits(comb(c), other->get_fixed_config()->num_fields())) return -1;
         comb(c)->copy(*other, AceReporter::use_default());
         return 0;
     }, KOL_INT, nullptr, hf},
    {"DastCombination::set_collect_thresh", ct,
     "Sets the collection threshold." VALUE_LINE, {value},
     KOL_DO(comb(c)->collectionThreshold = c.num("value")), KOL_INT, nullptr, hf},
    {"DastCombination::set_max_distance", ct,
     "Sets the maximum distance of the fixed and the flex form." VALUE_LINE, {value},
     KOL_DO(comb(c)->set_max_distance(c.num("value"))), KOL_INT, nullptr, hf},
    {"DastCombination::set_min_quality", ct,
     "Sets the minimum quality of the fixed and the flex form." VALUE_LINE, {value},
     KOL_DO(comb(c)->set_min_quality(c.num("value"))), KOL_INT, nullptr, hf},
    {"DastCombination::set_num_suggs", ct,
     "Sets the maximum number of suggestions of the fixed and the flex form." VALUE_LINE, {value},
     KOL_DO(comb(c)->set_num_suggs(c.num("value"))), KOL_INT, nullptr, hf},
    {"DastCombination::set_field_name", ct,
     "Names field n." N_LINE "\n(name) the name", {n, kol::str("name")},
     KOL_DO(comb(c)->set_field_name(c.num("n"), c.str("name"))), KOL_INT, nullptr, hf},
    {"DastCombination::set_field_weight", ct,
     "Sets the weight (0..255) of field n." N_LINE "\n(value) the weight", {n, value},
     KOL_DO(comb(c)->set_field_weight(c.num("n"), c.num("value"), AceReporter::use_default())), KOL_INT,
     nullptr, hf},
    {"DastCombination::set_logic", ct,
     "Sets and parses the logic, as (field_a&(field_b|field_c)&(field_d:field_e)); a logic that does not "
     "parse stays stored." OBJ_LINE "\n(logic) the logic", {kol::str("logic")},
     KOL_DO(comb(c)->set_logic(c.str("logic"), AceReporter::use_default())), KOL_INT, nullptr, hf},
    {"DastCombination::get_collect_thresh", ct,
     "Returns the collection threshold." OBJ_LINE, {}, KOL_DO(comb(c)->collectionThreshold), KOL_INT, nullptr,
     hf},
    {"DastCombination::get_field_name", ct,
     "Returns the name of field n." N_LINE, {n}, KOL_DO(field_name(comb(c), c.num("n"))), KOL_STRING, nullptr,
     hf},
    {"DastCombination::get_field_weight", ct,
     "Returns the weight of field n." N_LINE, {n}, KOL_DO(field_weight(comb(c), c.num("n"))), KOL_INT,
     nullptr, hf},
    {"DastCombination::get_flex_config", ct,
     "Returns the flex-form configuration inside the combination; it goes with the combination." OBJ_LINE, {},
     KOL_DO(comb(c)->get_flex_config()), KOL_LENT, flex_type, hf},
    {"DastCombination::get_id", ct,
     "Returns the identifier." OBJ_LINE, {}, KOL_DO(comb(c)->get_id()), KOL_INT, nullptr, hf},
    {"DastCombination::get_logic", ct,
     "Returns the logic string of a fixed-form combination." OBJ_LINE, {},
     KOL_DO(comb(c)->is_flex() ? nullptr : comb(c)->get_fixed_config()->get_logic_text()), KOL_STRING,
     nullptr, hf},
    {"DastCombination::get_max_distance", ct,
     "Returns the maximum distance." OBJ_LINE, {}, KOL_DO(comb(c)->get_max_distance()), KOL_INT, nullptr, hf},
    {"DastCombination::get_min_quality", ct,
     "Returns the minimum quality." OBJ_LINE, {}, KOL_DO(comb(c)->get_min_quality()), KOL_INT, nullptr, hf},
    {"DastCombination::get_name", ct,
     "Returns the name." OBJ_LINE, {}, KOL_DO(comb(c)->get_name()), KOL_STRING, nullptr, hf},
    {"DastCombination::get_num_fields", ct,
     "Returns the number of fields of a fixed form." OBJ_LINE, {},
     KOL_DO(comb(c)->is_flex() ? -1 : comb(c)->get_fixed_config()->num_fields()), KOL_INT, nullptr, hf},
    {"DastCombination::get_num_suggs", ct,
     "Returns the maximum number of suggestions." OBJ_LINE, {}, KOL_DO(comb(c)->get_num_suggs()), KOL_INT,
     nullptr, hf},
    {"DastCombination::get_sum_weights", ct,
     "Returns the sum of the field weights." OBJ_LINE, {}, KOL_DO(sum_weights(comb(c))), KOL_INT, nullptr,
     hf},
};
// clang-format on

// A session's combination is refused (lent); the flex handle it lent goes
// with it.
KOL_DELETE_ROWS(kol_combination, combination, DastCombination, combination_type);

}  // namespace

KOL_ROWS(kol_combination, rows);
KOL_GROUP_COMMANDS_SINGLE_BLANKS(kol_combination, "kol_combination");

}  // namespace kol_combination_cmds

// The macros above are this file's own: the files compiled with it in one
// batch define some of the same names.
#undef OBJ_LINE
#undef N_LINE
#undef SETTINGS_LINES
#undef VALUE_LINE
#undef SETTINGS
