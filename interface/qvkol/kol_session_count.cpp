// The session commands that act on a session's state: instant updates,
// context sort keys, assessment, the cached result, clearing, cloning and
// configuring, copying a field's result, counting and cross counting,
// deduplication and deselection, flex-form alternatives, teasers, samples,
// rows and summaries.
//
// Ownership: results, clones and counts are new objects handed to the
// caller (owned handles). The cached result moves: `cache` takes it from
// the script (its handle is dropped), `get_cached_result` gives it to the
// script (an owned handle, freed with ~DastResult).
#include <cstring>
#include <memory>

#include "ace/core/reporter.h"
#include "dare/session/dare_multi_query.h"
#include "dare/session/dare_session.h"
#include "dare/session/dare_session_config.h"
#include "dast/base/dast_base.h"
#include "dast/method/dast_options.h"
#include "dast/multi/dast_multi_base.h"
#include "tera/result/teaser.h"

#include "dast/method/call_mode_text.h"
#include "kol/command.h"
#include "kol/convert.h"
#include "kol/kol.h"
#include "kol/row.h"
#include "kol_result.h"
#include "kol_session_act.h"

// Adds to the kol_session group the commands that act on a session's state, from instant updates
// and counting to cloning and fetching rows. Each table row joins a command's name, help and
// argument words to a callable, which reads those words from the KolCall, calls the DastSession
// and returns a value of the kind the row states. Short bodies stand in the table, longer ones in
// the functions before it. Unfit query or mode lists leave as a thrown KolRefusal before the
// session works on them, while instant_diff and cache answer -1. The cached result is shared
// state, so who frees a result depends on the order of cache and get_cached_result calls.
extern KolModule kol_session;

namespace kol_session_count_cmds {
namespace {

// The rule engine's result over the two lists; null when a list has another
// length than the session's fields.
DastResult* kol_session_assess(Tcl_Interp* interp, DastSession* session, Tcl_Obj* queries, Tcl_Obj* modes) {
    // The query takes its size from the session because kol_fill_multi_query compares both lists
    // with that count. With 3 fields, a list of 2 queries or of 4 modes ends in a KolRefusal of
    // BAD_COUNT and an unreadable mode in one of BAD_MODE, so assess runs only on a complete set.
    // Where a field's mode is set as 0, its query becomes null whatever text the list held.
    DareMultiQuery query(session->num_fields());
    if (kol_fill_multi_query(interp, &query, queries, modes) < 0) return nullptr;
    // The query is a local, so the pointer given to assess is good only until this function
    // returns. The result goes to the script, since the row declares it KOL_OWNED.
    return session->assess(&query);
}

// The cross count over the two lists and the optional per-field flag lists;
// null when a list has another length than the session's fields.
DastResult* kol_session_cross_count(Tcl_Interp* interp, DastSession* session, Tcl_Obj* queries,
                                    Tcl_Obj* modes, Tcl_Obj* freqSort, Tcl_Obj* reverse, int maxAlt,
                                    int noBlank) {
    // This is the one length that all four lists must have: kol_fill_multi_query checks the
    // queries and modes, the two tests further down check the flag lists. The queries and modes
    // are read first, so a bad mode is reported before a bad flag list.
    const int n = session->num_fields();
    DareMultiQuery query(n);
    if (kol_fill_multi_query(interp, &query, queries, modes) < 0) return nullptr;
    // Both flag lists are converted with this arena, and it has to outlive the cross_count call
    // that reads the arrays. Moving it into one of the if statements would end it too early.
    AceAttach arena;
    int* freq = nullptr;
    int* rev = nullptr;
    int k = 0;
    // A null list is skipped and freq stays null, which cross_count receives as it is. Otherwise
    // the count is kept in k for the message: with 4 fields and the values 1 0 1, k is 3 and n is
    // 4, and the call is refused. The array is passed on without a length, so this test is what
    // ties its size to the number of fields.
    if (freqSort && (k = kol_list_to_ints(interp, freqSort, &freq, &arena)) != n)
        throw KolRefusal{"BAD_COUNT", dast_query_count_message("-freq_sort values", k, n)};
    // k is reused here because a wrong count of the first list has already thrown. This list
    // follows the same rule and may be given without the other.
    if (reverse && (k = kol_list_to_ints(interp, reverse, &rev, &arena)) != n)
        throw KolRefusal{"BAD_COUNT", dast_query_count_message("-reverse values", k, n)};
    return session->cross_count(&query, freq, rev, maxAlt, noBlank != 0);
}

const char* const teaser_type = "class TeraTeaser * __ptr64";

// These macros are string literals that the preprocessor pastes into the help texts, so each line
// fragment starts with its own line break. FIELD_LINE, TOTAL_LINE and INSTANT_HELP already contain
// the text about the session; a row that uses one of them must not add OBJ_LINE again.
#define OBJ_LINE "\n(obj) the session"
#define FIELD_LINE OBJ_LINE "\n(field) name of a session field"
#define TOTAL_LINE \
    "Get the number of occurrences of the entry string, disregarding the context.\n(obj) the session"
#define ENTRY_LINE "\n(entry_string) the entry, matched exactly"
#define INSTANT_HELP                                                                                      \
    "Applies one record to the instant-update extension of the session's base.\n(obj) the session\n"      \
    "(field_strings) the record's values, one per base field in field order\n(block_id) the block id of " \
    "the record\n(-rep) reporter of the messages"

DastSession* ses(KolCall& c) {
    return kol_me_session(c);
}

// The record's values, one per field of the session's base: a list of
// another length is refused before the base reads a value.
template <class Apply>
int instant_diff(KolCall& c, Apply&& apply) {
    // The expected number of values comes from the session's base, not from the session, whose own
    // field count may differ.
    DastBaseRecall* base = ses(c)->get_base();
    const char** strings = nullptr;
    const int n = c.h.get_string_list(c.tcl("field_strings"), &strings);
    // Neither apply function is told how many strings it gets, so the count has to match here. For
    // a base of 5 fields a list of 4 values returns -1 and nothing is applied; a session without a
    // base gives the same -1. The null test must stay first, as the second half calls the base.
    if (!base || n != base->get_num_fields()) return -1;
    // The block id falls back to the 1 declared with the block_id word. The reporter can be null
    // when the call has no -rep; unlike config_session, this path puts no silent reporter in its
    // place.
    return apply(base, strings, c.wide("block_id"), c.rep("-rep"));
}

// Moves a result from the script to the session. All refusals come before the handle is dropped,
// so a call that returns -1 leaves the script's handle and the session's cached result as they
// were. Without a result word r is null, each check is passed over, and the null goes to
// cache_result, which is how the command empties the cache.
int cache(KolCall& c) {
    auto* r = c.obj<DastResult>("result");
    // A result lent by another object is not the script's to give.
    bool owned = false;
    // The refusal needs both a successful lookup and a cleared owned flag: an object the lookup
    // does not find goes on to the next checks.
    if (r && kol_lookup_object(r, &owned) && !owned) return -1;
    // The session's own cached result is kept as it is.
    if (r && r == ses(c)->get_cached_result()) return 0;
    // Nor one a running command reads (this is one of its callbacks).
    if (r) c.h.check_destroyable(r, kol_result_type);
    // The handle goes before the session takes the object, so that at no point do a script handle
    // and the session both own it. With the handle left in place, the script could still free a
    // result the session holds.
    if (r) kol_unregister_object(r);
    ses(c)->cache_result(r);
    return 0;
}

// Translates the words of the count row into CountArgs. The defaults live in the row, not here: a
// call without options arrives with the relation SUM and with -1 for -enforce_groups,
// -remove_empty, -min_value, -num_cands and -max_dist, and those numbers are passed on unchanged
// for DastSession::count to interpret.
DastResult* count(KolCall& c) {
    DastSession::CountArgs args;
    args.query = c.str("query");
    // An unreadable mode throws BAD_MODE here, before anything is counted. The -1 stands where
    // kol_fill_multi_query passes the index of a field, as this mode does not come from a
    // per-field list.
    args.mode = kol_call_mode(c.str("mode"), -1);
    args.freqSort = c.num("-freq_sort") != 0;
    args.reverse = c.num("-reverse") != 0;
    args.group = c.num("-group") != 0;
    args.relation = c.str("-relation");
    args.relField = c.str("-related");
    args.disableBlank = c.num("-disable_blank") != 0;
    // The values without a comparison to 0 keep their number instead of being reduced to true or
    // false. For -enforce_groups this matters: 10 asks for ten groups, and -1 differs from 0.
    args.dedupAliases = c.num("-dedup_aliases");
    args.groupEquidistant = c.num("-group_equidistant");
    args.collapse = c.num("-collapse_numeric") != 0;
    args.enforceGroups = c.num("-enforce_groups");
    args.removeEmpty = c.num("-remove_empty");
    args.minValue = c.num("-min_value");
    args.maxAlt = c.num("-num_cands");
    args.maxDist = c.num("-max_dist");
    return ses(c)->count(c.str("field"), args);
}

// Turns the sort words into the numeric mode of DastSession::get_row. The mode depends on two
// words together, -reverse and -sort_abstr, so it is settled before the call.
DastResult* get_row(KolCall& c) {
    const bool back = c.num("-reverse") != 0;
    const char* word = c.str("-sort_abstr");
    int mode = sort_abstr_type(word);
    // Only the pair of -reverse and DEFAULT is replaced by 8; -reverse with MIN keeps what
    // sort_abstr_type returned. Since DEFAULT is also the row's default, leaving -sort_abstr out
    // has the same effect as writing it. The comparison is case-sensitive, and word is tested
    // first because strcmp may not be given null.
    if (back && word && std::strcmp(word, "DEFAULT") == 0) mode = 8;
    // An empty list selects the records of the context.
    const char* list = c.str("record_list");
    // An empty record_list is turned into null, while a text such as 1|3|10-20 is passed on
    // unread. The positions are not checked here either: the default end of -1 reaches the session
    // as it is.
    return ses(c)->get_row(*list ? list : nullptr, c.str("-sort_field"), c.num("-from"), c.num("-to"), back,
                           mode);
}

const char* const st = kol_session_type;
// Every row changes the session, but for the readers (rd), which are
// counted as running on it all the same: they may call back into Tcl.
constexpr unsigned hf = KOL_HELP_FIRST | KOL_CHANGES_SELF, rd = KOL_HELP_FIRST | KOL_READS_SELF;
// Words used by several rows. The text in each is also the key by which the callables fetch the
// value, as in c.tcl("field_strings") in instant_diff, so a renamed word must be changed in both
// places.
constexpr KolWord field = kol::str("field"), field_strings = kol::tcl("field_strings"),
                  block_id = kol::wide("block_id", 1).optional(), rep = kol::report("-rep"),
                  entry = kol::str("entry_string");

// clang-format off
const KolRow rows[] = {
    // ---------------------------------------------------------------- instant updates
    {"DastSession::apply_instant_diff", st, INSTANT_HELP, {field_strings, block_id, rep},
     KOL_DO(instant_diff(c, [](DastBaseRecall* base, const char** strings, long long block, AceReporter* r) {
         return base->apply_instant_diff(strings, block, r);
     })), KOL_INT, nullptr, hf},
    {"DastSession::apply_instant_diff_snapshotted", st, INSTANT_HELP, {field_strings, block_id, rep},
     KOL_DO(instant_diff(c, [](DastBaseRecall* recall, const char** strings, long long block,
                               AceReporter* r) {
         // A joined base writes its updates into its main base.
         auto* multi = dynamic_cast<DastMultiBase*>(recall);
         // A joined base is replaced by its main base, and a plain one is used itself. If the base
         // is of neither type, or the joined one has no main base, the pointer is null and the
         // next line answers -1 without applying the record.
         DastBase* base = multi ? multi->get_main() : dynamic_cast<DastBase*>(recall);
         return base ? base->apply_instant_diff_snapshotted(strings, block, r) : -1;
     })), KOL_INT, nullptr, hf},
    KOL_SESSION_CALL(activate_instant_snapshot,
     "Moves the session to the newest instant-update snapshot of its base." OBJ_LINE, KOL_INT),
    // ---------------------------------------------------------------- sort keys, assessment, cache
    {"DastSession::add_context_sort_key", st,
     "Adds a sort key of the context based on a lower level abstraction." OBJ_LINE "\n(sort_field) name of "
     "the sort field\n(sort_abstr) MIN (minimum), MAX (maximum) or any other word (first record) for the "
     "records of an abstraction", {kol::str("sort_field"), kol::str("sort_abstr", "MIN").optional()},
     KOL_DO(ses(c)->add_context_sort_key(c.str("sort_field"), sort_abstr_type(c.str("sort_abstr")))),
     KOL_INT, nullptr, hf},
    KOL_SESSION_CALL(clear_context_sort_key,
     "Removes the abstraction sort key based on a lower level abstraction", KOL_INT),
    {"DastSession::assess", st,
     "Assesses the queries by the session's rules." OBJ_LINE "\n(field_queries) one query per session "
     "field\n(field_modes) one call mode per session field",
     {kol::tcl("field_queries"), kol::tcl("field_modes")},
     KOL_DO(kol_session_assess(c.h.interp, ses(c), c.tcl("field_queries"), c.tcl("field_modes"))), KOL_OWNED,
     kol_result_type, hf},
    {"DastSession::cache", st,
     "Makes a result the session's cached result; the session owns it from then on and its handle is no "
     "longer valid. Without a result the cached result is deleted." OBJ_LINE "\n(result) the result to keep",
     {kol::obj("result", kol_result_type).optional()}, KOL_DO(cache(c)), KOL_INT, nullptr, hf},
    {"DastSession::get_cached_result", st,
     "Returns last computed result.\nThe session gives it up: the caller owns it and frees it with "
     "~DastResult." OBJ_LINE, {}, KOL_DO(ses(c)->take_cached_result()), KOL_OWNED, kol_result_type, hf},
    // ---------------------------------------------------------------- clearing, cloning, configuring
    {"DastSession::clear", st,
     "Clears the query and mode of a field." FIELD_LINE "\n(-reeval_volatile) select again the "
     "array-operation fields that depended on it", {field, kol::flag("-reeval_volatile", 0)},
     KOL_DO(ses(c)->clear(c.str("field"), c.flags() != 0)), KOL_INT, nullptr, hf},
    KOL_SESSION_CALL(clear_abstraction,
     "Leaves the abstraction level: the session works on the records again." OBJ_LINE, KOL_INT),
    KOL_SESSION_CALL(clear_all,
     "Clears every field, deletes the cached result and releases the context." OBJ_LINE, KOL_INT),
    {"DastSession::clear_field_force_exact", st,
     "Lets non-exact hits on this field reach quality 255 again." OBJ_LINE "\n(field_name) name of a session "
     "field", {kol::str("field_name")}, KOL_DO(ses(c)->config().clear_field_force_exact(c.str("field_name"))),
     KOL_INT, nullptr, hf},
    {"DastSession::clone", st,
     "Creates a new DastSession object which is a exact clone of the calling session.", {},
     KOL_DO(ses(c)->clone(true, AceReporter::use_default())), KOL_OWNED, kol_session_type, rd},
    {"DastSession::config_session", st,
     "Applies a session configuration string." OBJ_LINE "\n(config_string) keyword and value lines\n"
     "(-rep) reporter of the messages", {kol::str("config_string"), rep},
     KOL_DO(kol_quiet_unless_given(c, [&](AceReporter* r) {
         // r is never null here: without -rep it points to a NullReporter on the stack of
         // kol_quiet_unless_given. That object ends with the call, so the pointer must not be kept
         // beyond it.
         return ses(c)->config_session(c.str("config_string"), r);
     })), KOL_INT, nullptr, hf},
    {"DastSession::copy_result", st,
     "Sets the query and mode of one field on another and copies its hits where the fields allow it." OBJ_LINE
     "\n(field_from) the source field\n(field_to) the target field",
     {kol::str("field_from"), kol::str("field_to")},
     KOL_DO(ses(c)->copy_result(c.str("field_from"), c.str("field_to"))), KOL_INT, nullptr, hf},
    // ---------------------------------------------------------------- counting
    {"DastSession::count", st,
     "Counts the values of a field among the records of the context." FIELD_LINE "\n(query) query string "
     "restricting the count (with a mode other than empty)\n(mode) recall mode of the query\n"
     "(-freq_sort) order the values by frequency\n(-reverse) reverse the order\n"
     "(-group) group the values into from-to ranges\n(-disable_blank) no value for records without a "
     "string\n(-collapse_numeric) collapse numeric values\n(-relation) MIN, MAX, SUM or DEDUP: how the "
     "related field's values are combined\n(-related) the related session field\n"
     "(-dedup_aliases) nonzero: count a record once across its local aliases\n"
     "(-group_equidistant) nonzero: equidistant groups\n(-enforce_groups) number of groups to enforce, also "
     "the most values when positive\n(-remove_empty) nonzero: remove empty groups\n"
     "(-min_value) lowest quality of a counted record (negative: the first combination's)\n"
     "(-num_cands) most values (negative: the first combination's)\n"
     "(-max_dist) largest quality spread (negative: the first combination's)",
     {field, kol::str("query"), kol::str("mode"), kol::flag("-freq_sort", 0), kol::flag("-reverse", 0),
      kol::flag("-group", 0), kol::flag("-disable_blank", 0), kol::flag("-collapse_numeric", 0),
      kol::str("-relation", "SUM"), kol::str("-related"), kol::num("-dedup_aliases"),
      kol::num("-group_equidistant"), kol::num("-enforce_groups", -1), kol::num("-remove_empty", -1),
      kol::num("-min_value", -1), kol::num("-num_cands", -1), kol::num("-max_dist", -1)},
     KOL_DO(count(c)), KOL_OWNED, kol_result_type, hf},
    {"DastSession::cross_count", st,
     "Does a count over multiple fields.\n(obj) the session\n(-no_blank) leave out values without a string\n"
     "(-freq_sort) per field 1 to sort its values by frequency\n(-reverse) per field 1 to reverse the "
     "frequency order\n(-max_alt) most values per field\n(field_queries) one query per session field\n"
     "(field_modes) one call mode per session field",
     {kol::flag("-no_blank", 0), kol::tcl("-freq_sort"), kol::tcl("-reverse"), kol::num("-max_alt", 250),
      kol::tcl("field_queries"), kol::tcl("field_modes")},
     KOL_DO(kol_session_cross_count(c.h.interp, ses(c), c.tcl("field_queries"), c.tcl("field_modes"),
                                    c.tcl("-freq_sort"), c.tcl("-reverse"), c.num("-max_alt"), c.flags())),
     KOL_OWNED, kol_result_type, hf},
    {"DastSession::dedup_context", st,
     "Deduplicates the strings on a countable field and keeps, of the context, the records with the first "
     "occurrence of each entry.\n(obj) the session\n(-global) make the result global instead of local\n"
     "(-save_field) give the result to this field instead of the deduplicated one\n"
     "(field) the countable session field", {kol::flag("-global", 0), kol::str("-save_field"), field},
     KOL_DO(ses(c)->dedup_context(c.str("field"), c.flags() != 0, c.str("-save_field"))), KOL_INT, nullptr,
     hf},
    {"DastSession::deselect", st,
     "Taking all fields in list out of context without changing any query or mode.\n"
     "(field_names) List of fields to be taken out of context", {kol::tcl("fields")},
     [](KolCall& c) -> KolOut {
         // This row has its own lambda because the list must be unpacked into an array and a count
         // before the call. Unlike the per-field lists, it names fields and may have any length,
         // so n is passed along instead of being compared with num_fields.
         const char** names = nullptr;
         const int n = c.h.get_string_list(c.tcl("fields"), &names);
         return ses(c)->deselect(names, n);
     }, KOL_INT, nullptr, hf},
    {"DastSession::evaluate_flexform_alternatives", st,
     "Executes FlexForm for multiple input queries,\nand merges the received results.\n"
     "(cfield) Name of the control field\n(ifield) Name of the FlexForm input field\n"
     "(mode)   Recall mode for the FlexForm control field",
     {kol::str("cfield"), kol::str("ifield"), kol::str("mode")},
     KOL_DO(ses(c)->evaluate_flexform_alternatives(c.str("cfield"), c.str("ifield"), c.str("mode"),
                                                   AceReporter::use_default())), KOL_INT, nullptr, hf},
    {"DastSession::fill_teaser", st,
     "Add the candidate strings from one field to a teaser configuration.\n(obj) the session\n"
     "(-with_alias) add the aliases of the candidates too\n(-min_value) minimum value to add candidates: "
     "groups of this quality or above are added\n(teaser) the teaser\n(field) the session field",
     {kol::flag("-with_alias", 0), kol::num("-min_value"), kol::obj("teaser", teaser_type), field},
     KOL_DO(ses(c)->fill_teaser(c.obj<TeraTeaser>("teaser"), c.str("field"), c.flags() != 0,
                                c.num("-min_value"))), KOL_INT, nullptr, hf},
    {"DastSession::generate_sample", st,
     "Produces a result with a sample of candidates on a recently cleared field.\n"
     "(field)           Name of the field to be cleared", {field},
     KOL_DO(ses(c)->generate_sample(c.str("field"))), KOL_OWNED,
     kol_result_type, hf},
    // ---------------------------------------------------------------- rows, summaries, totals
    {"DastSession::get_row", st,
     "Returns records of the context, or the listed ones, as suggestions of quality 255.\n"
     "(obj) the session\n(-reverse) from the end, the last record first\n"
     "(-sort_field) session fields to sort by, each with an optional +, - (descending) and < or > (minimum "
     "or maximum record of an abstraction)\n(-from) first position\n(-to) end position (-1: all)\n"
     "(-sort_abstr) MIN, MAX or DEFAULT: the record of an abstraction a sort key uses\n"
     "(record_list) empty for the context, or ids and ranges joined by |, as 1|3|10-20",
     {kol::flag("-reverse", 0), kol::str("-sort_field"), kol::num("-from"), kol::num("-to", -1),
      kol::str("-sort_abstr", "DEFAULT"), kol::str("record_list")},
     KOL_DO(get_row(c)), KOL_OWNED, kol_result_type, rd},
    {"DastSession::get_summary", st,
     "Creates a string containing summary." OBJ_LINE, {}, KOL_DO(ses(c)->get_summary(&c.h.arena)), KOL_STRING,
     nullptr, rd},
    {"DastSession::get_total_count", st,
     TOTAL_LINE "\n(session_field_name) name of a session field" ENTRY_LINE,
     {kol::str("session_field_name"), entry},
     KOL_DO(ses(c)->get_total_count(c.str("session_field_name"), c.str("entry_string"))), KOL_WIDE, nullptr,
     rd},
    {"DastSession::get_total_count_by_idx", st,
     TOTAL_LINE "\n(session_field_idx) index of a session field" ENTRY_LINE,
     {kol::num("session_field_idx"), entry},
     KOL_DO(ses(c)->get_total_count_by_idx(c.num("session_field_idx"), c.str("entry_string"))), KOL_WIDE,
     nullptr, rd},
};
// clang-format on

}  // namespace

// Attaches the table to the kol_session group, to which other files add their rows in the same
// way. It stands inside this namespace so that the plain name rows means the table above.
KOL_ROWS(kol_session, rows);

}  // namespace kol_session_count_cmds

// The macros above are this file's own: the files compiled with it in one
// batch define some of the same names.
#undef OBJ_LINE
#undef FIELD_LINE
#undef TOTAL_LINE
#undef ENTRY_LINE
#undef INSTANT_HELP
