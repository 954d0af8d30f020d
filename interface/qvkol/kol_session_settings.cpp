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
#include "kol/row.h"
#include "kol_session_act.h"

// Turns Tcl commands on a search session into calls on that session or on its config object. Each
// command is one row of a constant table: the row declares the words of the call, and its body
// fetches them by name from the KolCall, passes them on and gives back a number or a new result
// object. The helpers ahead of the table do the work that does not fit into one expression, namely
// reading lists, looking up field names and comparing counts and ranges before the session is
// called. Nothing is stored here between calls, so whatever a command sets lives in the session.
extern KolModule kol_session;

namespace kol_session_settings_cmds {
namespace {

// The help pieces are string literals that the compiler joins with their neighbours, so they must
// stay macros and cannot become constants. Each starts with a line break, which lets it follow the
// summary sentence directly.
#define OBJ_LINE "\n(obj) the session"
// Already contains the line for the session, so a row uses either this one or OBJ_LINE, never
// both.
#define FIELD_LINE OBJ_LINE "\n(field) name of a session field"
// Differs from FIELD_LINE only in the word it documents. A row has to use the variant that matches
// its own word, since the body looks the word up under exactly that name.
#define FIELD_NAME_LINE OBJ_LINE "\n(field_name) name of a session field"

// The one way from a call to its session in this table. The callers use the pointer without
// testing it, so they rely on kol_me_session to deliver a session.
DastSession* ses(KolCall& c) {
    return kol_me_session(c);
}

// The list's elements read with the C text-to-long conversion (leading
// digits, 0 for none); a value that is no list counts as empty.
std::vector<int> leading_ints(KolHandle& h, Tcl_Obj* list) {
    // Stays null when the list cannot be read. The loop below then makes no pass, because the
    // count is not above zero, and the pointer is never followed.
    const char** texts = nullptr;
    const int n = h.get_string_list(list, &texts);
    std::vector<int> out;
    // For example the elements 12, 7x and abc give 12, 7 and 0. An element that is no number
    // therefore still takes its place, and the count that callers compare with the number of
    // fields stays the length of the list.
    for (int k = 0; k < n; ++k) out.push_back(int(std::strtol(texts[k], nullptr, 10)));
    // A list conversion that failed may have left its error message in the interpreter. Since such
    // a value counts as empty here, the message is cleared so that it does not show up as the
    // result of the command.
    Tcl_ResetResult(h.interp);
    return out;
}

// -1 with the session's check report for a field it does not have.
bool known(const DastSession* s, const char* field) {
    // The null test comes first, so a missing name is reported like an unknown one and never
    // reaches the lookup. Index 0 is a valid field; only a negative index means that there is
    // none.
    if (field && s->config().get_field_index(field) >= 0) return true;
    // Only reports. The refusal itself is the false below, which the callers turn into -1.
    ace_check_failed(__FILE__, __LINE__, "field = get_session_field(field_name)", -1, -1);
    return false;
}

// The call of a setting on a field the session knows, -1 for another
// word.
template <class Set>
int on_known(KolCall& c, const char* word, Set&& set) {
    // The word is "field" in some rows and "field_name" in others, so the caller passes the name
    // that its row declares.
    const char* field = c.str(word);
    // The setter runs only for a field that was found, and its return value is passed on
    // unchanged. A -1 can thus come from the lookup or from the setter; the check report is what
    // marks an unknown field.
    return known(ses(c), field) ? set(ses(c), field) : -1;
}

// Returns the weight itself on success, not the session's return value. As accepted weights lie in
// 0..255, a negative result always means a refusal: 255 gives 255, while 256 and -1 both give -1.
int set_field_weight(DastSession* s, const char* field, int weight) {
    // The session takes an index here, not a name, so the name is resolved first. An unknown field
    // is reported even if the weight is out of range as well; a bad weight alone gives -1 without
    // a report.
    const int index = known(s, field) ? s->config().get_field_index(field) : -1;
    // Compared as unsigned: a negative weight is refused like one above 255.
    if (index < 0 || unsigned(weight) > 255u) return -1;
    // Any negative code of the session is folded into -1, which keeps one failure value for the
    // command.
    return s->set_field_weight(index, weight) < 0 ? -1 : weight;
}

// Sets all thresholds in one call or none. The list has to hold exactly one value per session
// field, in the order of the fields.
int set_field_rescales(KolCall& c) {
    const std::vector<int> values = leading_ints(c.h, c.tcl("field_rescales"));
    // With three fields, a list of two values ends here with -1 and no threshold is changed. A
    // value that is no list has length 0 and ends here too, unless the session has no fields.
    if (int(values.size()) != ses(c)->num_fields()) return -1;
    // Reached with an empty list only when the session has no fields. There is nothing to set
    // then, and the data pointer of an empty vector, which may be null, is not handed on.
    if (values.empty()) return 0;
    return ses(c)->config().set_field_rescales(values.data(), int(values.size()));
}

// The transformation of the call's name (none for an empty or unknown name,
// which removes the field's); the field takes it, an unknown field frees it.
template <class Set>
int transform(KolCall& c, Set&& set) {
    // The field is looked up before the transformation is built. For an unknown field the factory
    // is not called at all, so no object exists that would have to be freed.
    return on_known(c, "field_name", [&](DastSession* s, const char* field) {
        const char* name = c.str("transform");
        // The null test guards the look at the first character. Nothing here keeps or deletes the
        // new object: it goes straight to the setter, which has to take it over in every case.
        // Descriptions are read as UTF-8 whatever the field is.
        return set(s, field, name && *name ? TeraTransform::factory(name, "utf-8") : nullptr);
    });
}

// Unlike the rescale thresholds, the weights may be left empty, and this has a meaning of its own:
// the weight overrides are removed. The three limits are passed on as they are, so a negative one
// reaches the session as the sign to use the combination's value.
int set_globals(KolCall& c) {
    const std::vector<int> weights = leading_ints(c.h, c.tcl("field_weights"));
    // Two weights for a session of three fields are refused here, before the session is called, so
    // the active combination is not switched either.
    if (!weights.empty() && int(weights.size()) != ses(c)->num_fields()) return -1;
    // A null pointer together with length 0 is how the session is told to drop its weight
    // overrides. The vector lives until the end of this function, so its data is valid throughout
    // the call.
    return ses(c)->set_globals(c.str("combination"), weights.empty() ? nullptr : weights.data(),
                               int(weights.size()), c.num("min_value"), c.num("max_dist"),
                               c.num("num_suggs"));
}

int abstraction(KolCall& c) {
    // The word is optional, and a null list stands for a word that was left out. It is not given
    // to the list reader; the count is 0 instead.
    Tcl_Obj* list = c.tcl("fieldnames");
    const char** names = nullptr;
    const int n = list ? c.h.get_string_list(list, &names) : 0;
    // The names are passed only when there is at least one. No word and an empty list therefore
    // reach the session in the same way, with a null pointer, and select the overall abstraction.
    return ses(c)->set_abstraction(n > 0 ? names : nullptr, n);
}

// The object type that every row of this table works on, kept short because each row repeats it.
const char* const st = kol_session_type;
// Every row changes the session, but for the readers (rd), which are
// counted as running on it all the same: they may call back into Tcl.
constexpr unsigned hf = KOL_HELP_FIRST | KOL_CHANGES_SELF, rd = KOL_HELP_FIRST | KOL_READS_SELF;
// Words shared by several rows. The words value and on carry the same name, so a body reads either
// with c.num("value"); they differ in that on may be left out and then reads as 1, which is what
// makes a field switch without a value turn the flag on. The display row declares its own value
// word, because it takes a mode name and not a number.
constexpr KolWord field = kol::str("field"), field_name = kol::str("field_name"), value = kol::num("value"),
                  on = kol::num("value", 1).optional(), shape = kol::str("shape"),
                  free_field = kol::str("free_search_field"), rescale = kol::num("rescale"),
                  suggest = kol::num("suggest");

// clang-format off
#define TRANSFORM(kind)                                                                       \
    {"DastSession::set_" #kind "_transform", st,                                              \
     "Sets the " #kind " transformation of a field (empty or unknown: none)." FIELD_NAME_LINE \
     "\n(transform) the transformation name", {field_name, kol::str("transform")},            \
     KOL_DO(transform(c, [](DastSession* s, const char* f, TeraTransform* t) {                \
         return s->set_##kind##_transform(f, t);                                              \
     })), KOL_INT, nullptr, hf}

// A switch of a field's flag: nonzero on, 0 off; on without a value.
#define FIELD_SWITCH(method, help)                                                                      \
    {"DastSession::" #method, st, help FIELD_NAME_LINE "\n(value) nonzero on, 0 off", {field_name, on}, \
     KOL_DO(on_known(c, "field_name", [&](DastSession* s, const char* f) {                              \
         return s->config().method(f, c.num("value"));                                                  \
     })), KOL_INT, nullptr, hf}

// The override setters store the value (negative: the combination's value
// applies again) and return it.
#define OVERRIDE(method, what)                                                                           \
    {"DastSession::" #method, st,                                                                        \
     "Sets the session's " what " (negative: the active combination's)." OBJ_LINE "\n(value) the value", \
     {value}, KOL_DO((ses(c)->method(c.num("value")), c.num("value"))), KOL_INT, nullptr, hf}

// A row holds the command name, the object type, the help, the words, the body, the kind of
// result, the type of a returned object and the flags. A name used in a body must match a word of
// the same row. Where the body has the form of two expressions joined by a comma, the session's
// call comes first and the second one is the command's result. Rows of kind KOL_OWNED hand a
// result object to the caller and therefore name its type; the others here return a number.
const KolRow rows[] = {
    // ---------------------------------------------------------------- field settings
    {"DastSession::set_field_weight", st,
     "Sets the session's weight of a field (0..255), which overrides the active combination's weight."
     FIELD_LINE "\n(weight) the weight", {field, kol::num("weight")},
     KOL_DO(set_field_weight(ses(c), c.str("field"), c.num("weight"))), KOL_INT, nullptr, hf},
    {"DastSession::set_field_rescale", st,
     "Sets the rescale threshold of a field and rebuilds its rescale shape." FIELD_LINE "\n(rescale) the "
     "threshold", {field, rescale},
     KOL_DO(ses(c)->config().set_field_rescale(c.str("field"), c.num("rescale"))), KOL_INT, nullptr, hf},
    {"DastSession::set_field_rescales", st,
     "Sets the rescale thresholds of all fields." OBJ_LINE "\n(field_rescales) one threshold per session "
     "field", {kol::tcl("field_rescales")},
     KOL_DO(set_field_rescales(c)), KOL_INT, nullptr, hf},
    {"DastSession::set_field_shape", st,
     "Sets the rescale shape of a field: IDENTITY, MANDATORY, OPTIONAL, FILTER, NOT, CUSTOM or RESCALE "
     "(empty: IDENTITY); an unknown shape keeps the previous one." FIELD_LINE "\n(shape) the shape name",
     {field, shape},
     KOL_DO(ses(c)->set_field_shape(c.str("field"), c.str("shape"))), KOL_INT, nullptr, hf},
    {"DastSession::set_field_def_value", st,
     "Sets the default quality (0..255) of a field, used when the query is non-empty but the record's entry "
     "is empty." FIELD_LINE "\n(value) the quality", {field, value},
     KOL_DO(on_known(c, "field", [&](DastSession* s, const char* f) {
         // The lambda captures the call by reference, which holds because on_known runs it before
         // returning and does not keep it.
         return s->set_field_def_value(f, c.num("value"));
     })), KOL_INT, nullptr, hf},
    {"DastSession::set_field_penalty", st,
     "Sets the penalty of a field used when suggestions are generated." FIELD_LINE "\n(penalty) the penalty",
     {field, kol::num("penalty")},
     KOL_DO(on_known(c, "field", [&](DastSession* s, const char* f) {
         return s->set_field_penalty(f, c.num("penalty"));
     })), KOL_INT, nullptr, hf},
    {"DastSession::set_field_display", st,
     "Sets the alias display of a field: ALL, FIRST, BEST, NONE, EVERYTHING or HIT." FIELD_NAME_LINE
     "\n(value) the display mode", {field_name, kol::str("value")},
     KOL_DO(get_alias_display_mode(c.str("value")) == 0 ? -1
                                                        : ses(c)->set_field_display(c.str("field_name"),
                                                                                    c.str("value"))),
     KOL_INT, nullptr, hf},
    {"DastSession::set_field_force_exact", st,
     "Keeps non-exact hits on this field from quality 255." FIELD_NAME_LINE, {field_name},
     KOL_DO(ses(c)->set_field_force_exact(c.str("field_name"))), KOL_INT, nullptr, hf},
    FIELD_SWITCH(inhibit_select,
     "Switches the field's inhibit-select flag: its status cannot become selected."),
    FIELD_SWITCH(use_display,
     "Switches the field's use-display flag: records apply the display function of a query."),
    TRANSFORM(query),
    TRANSFORM(result),
    {"DastSession::set_free_search_rescale", st,
     "Sets the rescale threshold of a field of a session field's free search." FIELD_LINE
     "\n(free_search_field) the field of the free search\n(rescale) the threshold",
     {field, free_field, rescale},
     KOL_DO(ses(c)->config().set_free_search_rescale(c.str("field"), c.str("free_search_field"),
                                                     c.num("rescale"))), KOL_INT, nullptr, hf},
    {"DastSession::set_free_search_shape", st,
     "Sets the rescale shape of a field of a session field's free search; an unknown shape keeps the "
     "previous one." FIELD_LINE "\n(free_search_field) the field of the free search\n(shape) the shape name",
     {field, free_field, shape},
     KOL_DO(ses(c)->config().set_free_search_shape(c.str("field"), c.str("free_search_field"),
                                                   c.str("shape"))), KOL_INT, nullptr, hf},
    {"DastSession::reshape_quality", st,
     "Maps a quality (0..255) through the rescale shape of a field.\n(obj) the session\n"
     "(-empty) the entry was empty: the field's default quality is mapped when it is above 0\n"
     "(field) name of a session field\n(qual) the quality", {kol::flag("-empty", 0), field, kol::num("qual")},
     KOL_DO(on_known(c, "field", [&](DastSession* s, const char* f) {
         // The only flag of this row is -empty, so any nonzero flag value means that it was given.
         return s->reshape_quality(f, c.num("qual"), c.flags() != 0);
     })), KOL_INT, nullptr, hf},
    // ---------------------------------------------------------------- session-wide settings
    {"DastSession::set_globals", st,
     "Makes a combination active and sets the session's overrides of its weights and limits (negative: the "
     "combination's)." OBJ_LINE "\n(combination) name of a combination\n(field_weights) one weight per "
     "session field, or empty to remove the weight overrides\n(min_value) minimum value\n"
     "(max_dist) maximum distance\n(num_suggs) maximum number of suggestions",
     {kol::str("combination"), kol::tcl("field_weights"), kol::num("min_value"), kol::num("max_dist"),
      kol::num("num_suggs")}, KOL_DO(set_globals(c)), KOL_INT, nullptr, hf},
    OVERRIDE(set_min_conf, "minimum value"),
    OVERRIDE(set_max_dist, "maximum distance"),
    OVERRIDE(set_num_suggs, "maximum number of suggestions"),
    {"DastSession::switch_active_combination", st,
     "Makes the named combination active: 1 after a switch, 0 when it was active." OBJ_LINE "\n(name) name "
     "of a combination", {kol::str("name")},
     KOL_DO(ses(c)->switch_active_combination(c.str("name"))), KOL_INT, nullptr, hf},
    {"DastSession::switch_combination", st,
     "Makes the combination of a number active: 1 after a switch, 0 when it was active." OBJ_LINE "\n(id) "
     "number of a combination", {kol::num("id")}, KOL_DO(ses(c)->switch_combination(c.num("id"))),
     KOL_INT, nullptr, hf},
    {"DastSession::set_logic", st,
     "Sets the logic of the active combination, as (field_a&(field_b|field_c))." OBJ_LINE "\n(logic_string) "
     "the logic", {kol::str("logic_string")},
     KOL_DO(ses(c)->set_logic(c.str("logic_string"), AceReporter::use_default())), KOL_INT, nullptr, hf},
    {"DastSession::set_result_type", st,
     "Sets the result type: STRINGS (1), QUALITIES (2) and CANDIDATES (4).\n(obj) the session\n"
     "(-strings) adds 1\n(-quality) adds 2\n(type) the bits",
     {kol::flag("-strings", 0), kol::flag("-quality", 1), kol::num("type").optional()},
     [](KolCall& c) -> KolOut {
         // The number given with a flag word is the position of its bit, so -strings contributes 1
         // and -quality 2. They are joined by a bitwise or, not a sum: type 4 with -strings gives
         // 5, and type 1 with -strings stays 1.
         const int bits = c.num("type") | c.flags();
         ses(c)->set_result_type(bits);
         // Returns the joined bits, so the caller sees what the flags and the number came to.
         return bits;
     }, KOL_INT, nullptr, hf},
    {"DastSession::set_run_time", st,
     "Sets the run-time limit in ms (0 or below keeps it); returns the limit in force." OBJ_LINE "\n(value) "
     "milliseconds", {value}, KOL_DO(ses(c)->set_run_time(c.num("value"))), KOL_INT, nullptr, hf},
    {"DastSession::set_sort_order", st,
     "Sets the sort order of the evaluation, as fieldname:LEXICAL|other_fieldname:REVERSE (at most 128 "
     "entries are read)." OBJ_LINE "\n(order) the sort order", {kol::str("order")},
     KOL_DO(*c.str("order") ? ses(c)->set_sort_order(c.str("order")) : -1), KOL_INT, nullptr, hf},
    {"DastSession::set_abstraction", st,
     "Searches the abstraction of the named interval fields from now on (none: the overall abstraction)."
     OBJ_LINE "\n(fieldnames) session field names", {kol::tcl("fieldnames").optional()},
     KOL_DO(abstraction(c)), KOL_INT, nullptr, hf},
    {"DastSession::set_abstraction_level", st,
     "Searches the abstraction of fields joined by &, as field1&field2 (none: the overall abstraction)."
     OBJ_LINE "\n(name) the field names", {kol::str("name").optional()},
     KOL_DO(ses(c)->set_abstraction_level(c.str("name") ? c.str("name") : "")), KOL_INT, nullptr, hf},
    {"DastSession::set_script_function", st,
     "Sets the name of the function used for script recall." OBJ_LINE "\n(function) its name",
     {kol::str("function")}, KOL_DO(ses(c)->config().set_script_function(c.str("function"))), KOL_INT,
     nullptr, hf},
    {"DastSession::load_assess_logic", st,
     "Reads the XML rule file of the assessment.\n(obj) the session\n(-rep) reporter of the messages\n"
     "(rule_file) path of the rule file", {kol::report("-rep"), kol::str("rule_file")},
     KOL_DO(kol_quiet_unless_given(c, [&](AceReporter* r) {
         // The reporter is chosen by kol_quiet_unless_given from the -rep word, whereas set_logic
         // and load_delset pass the default reporter directly.
         return ses(c)->config().load_assess_logic(c.str("rule_file"), r);
     })), KOL_INT, nullptr, hf},
    {"DastSession::load_delset", st,
     "Loads a binary deletion set: the context keeps only records not in it. Fails for a missing or "
     "malformed file, the context unchanged." OBJ_LINE "\n(filename) path of a .del.bin file",
     {kol::str("filename")},
     KOL_DO(ses(c)->load_delset(c.str("filename"), AceReporter::use_default())), KOL_INT, nullptr, hf},
    {"DastSession::set_auto", st,
     "Sets the session's auto flag." OBJ_LINE "\n(value) the flag", {value},
     KOL_DO((ses(c)->set_auto(c.num("value")), c.num("value"))), KOL_INT, nullptr, hf},
    {"DastSession::is_auto", st,
     "Returns the session's auto flag." OBJ_LINE, {}, KOL_DO(ses(c)->get_auto()), KOL_INT, nullptr, rd},
    // ---------------------------------------------------------------- timer, history, results
    {"DastSession::is_timer_running", st,
     "Returns 1 while the session timer runs." OBJ_LINE, {}, KOL_DO(ses(c)->is_timer_running() ? 1 : 0),
     KOL_INT, nullptr, rd},
    {"DastSession::reset_timer", st,
     "Restarts the session timer with a usable time of (level + 1) tenths of its full time." OBJ_LINE
     "\n(precision_level) 0 to 9", {kol::num("precision_level")},
     KOL_DO((ses(c)->reset_timer(c.num("precision_level")), 0)), KOL_INT, nullptr, hf},
    {"DastSession::limit_time", st,
     "Limits the running timer to the elapsed time plus a percentage of the usable time still remaining."
     OBJ_LINE "\n(percent) the percentage", {kol::real("percent")},
     [](KolCall& c) -> KolOut {
         // Bounded before the conversion: the limit never exceeds the usable time.
         const double p = c.real("percent") < 0 ? 0 : c.real("percent") > 100 ? 100 : c.real("percent");
         // The conversion cuts off the fraction: 33.9 becomes 33, while -5 has become 0 and 150
         // has become 100 before it.
         ses(c)->limit_time(int(p));
         return 0;
     }, KOL_INT, nullptr, hf},
    {"DastSession::undo", st,
     "Undoes the last step; with suggest the result holds the suggestions of the restored state, else the "
     "statuses." OBJ_LINE "\n(suggest) nonzero for suggestions", {suggest},
     KOL_DO(ses(c)->undo(c.num("suggest") != 0)), KOL_OWNED, kol_result_type, hf},
    {"DastSession::redo", st,
     "Redoes the last undone step; with suggest the result holds the suggestions, else the statuses." OBJ_LINE
     "\n(suggest) nonzero for suggestions", {suggest},
     KOL_DO(ses(c)->redo(c.num("suggest") != 0)), KOL_OWNED, kol_result_type, hf},
    {"DastSession::result", st,
     "Returns a new result without suggestions with the field statuses." OBJ_LINE, {},
     KOL_DO(ses(c)->result()), KOL_OWNED, kol_result_type, rd},
    // A result of another field count would be read past its fields.
    {"DastSession::transform_res", st,
     "Applies the session's result transformations to a result made with -delay_transform." OBJ_LINE
     "\n(result) the result", {kol::obj("result", kol_result_type)},
     KOL_DO(c.obj<DastResult>("result")->get_num_fields() != ses(c)->num_fields()
                ? -1
                : ses(c)->transform_res(c.obj<DastResult>("result"))), KOL_INT, nullptr, hf},
    {"DastSession::persist_result", st,
     "Makes the volatile result of a field persistent." FIELD_LINE, {field},
     KOL_DO(ses(c)->persist_result(c.str("field"))), KOL_INT, nullptr, hf},
};
// clang-format on

}  // namespace

// Attaches the table to the group record declared at the top. It has to stand inside this
// namespace, where rows is visible. The named namespace is also what keeps rows and the helpers
// apart from equal names of other files compiled in the same batch, which an unnamed one alone
// would not do.
KOL_ROWS(kol_session, rows);

}  // namespace kol_session_settings_cmds

// The macros above are this file's own: the files compiled with it in one
// batch define some of the same names.
#undef OBJ_LINE
#undef FIELD_LINE
#undef FIELD_NAME_LINE
#undef TRANSFORM
#undef FIELD_SWITCH
#undef OVERRIDE
