// Reading a result from Tcl: its figures and texts, handles of its parts
// (suggestions, candidates, statuses) and their readers, the whole result as
// one nested list (DastResult::list, which ends the result), the constructor
// and destructor of a result and the forgetting of part handles.
#include <cstdint>
#include <vector>

#include "dare/result/dast_result.h"

#include "kol/command.h"
#include "kol/convert.h"
#include "kol/kol.h"
#include "kol/row.h"
#include "kol_result.h"

// Each row of the table at the bottom ties a command name to a handle type, its arguments and an
// expression. The expression fetches the object with res, sugg, cand or status and calls a getter
// on it. Parts go out as lent handles pointing into the result, so they depend on the result
// staying alive. The helpers above the table turn parts into Tcl lists; DastResult::list combines
// them, and the suggestion rows reuse rep_list and quality_list. That command reads everything
// first, then takes the result out of the handle registry and deletes it.
extern KolModule kol_session_result;

// Forgets the lent handles of a result whose addresses lie from begin up to, but not including,
// end. A part at begin is dropped and one exactly at end is kept, so the bounds of an array of
// parts can be passed as they are. Handles to parts of the same result outside that range stay
// registered.
void kol_drop_parts(const DastResult* result, const void* begin, const void* end) {
    for (const void* a : kol_lent_objects(result))
        if (a >= begin && a < end) kol_unregister_object(a);
}

namespace kol_result_read_cmds {
namespace {

using kol_rows::cand;
using kol_rows::res;
using kol_rows::sugg;

// The one-character name of a call mode as a status reports it: the
// detect slots read as the empty mode, a noop as a blank.
const char* mode_char(int mode) {
    // Indexed by the mode itself. Slots 6 to 15 are the ten detect slots and all read "-", which
    // puts "+" at 16 and "*" at 17. The bound 18 below is the length of this table, so the two
    // must change together.
    static const char* const chars[] = {"-", "#", "!", ">", "?", "<", "-", "-", "-",
                                        "-", "-", "-", "-", "-", "-", "-", "+", "*"};
    // This has to come before the range check, which would turn -1 into "-". Other negative modes,
    // such as -2, do fall through and read "-".
    if (mode == -1) return " ";
    return mode >= 0 && mode < 18 ? chars[mode] : "-";
}

// The character at the mode's position in the mode prefixes: the detect
// slots give their digit; a blank below, "-" above the known modes.
Tcl_Obj* mode_prefix(int mode) {
    // Has the same 18 positions as the table in mode_char, but the detect slots keep their digit:
    // mode 8 gives "2" here and "-" there. The two also differ below -1, where this function gives
    // a blank for any negative mode.
    static const char prefixes[] = "-#!>?<0123456789+*";
    if (mode < 0) return Tcl_NewStringObj(" ", 1);
    // The pointer aims into the middle of the string, so the length 1 is what limits the text to
    // one character. With -1 as length, mode 16 would give "+*" instead of "+".
    return Tcl_NewStringObj(mode < 18 ? &prefixes[mode] : "-", 1);
}

// The category as an enum handle: its code, recorded under the enum's
// type; recording a code again keeps its entry's owner.
int set_category_result(KolHandle& h, int code) {
    // The number itself serves as the registry key, dressed as a pointer: category 5 becomes the
    // address 5. It points at no object and must not be dereferenced or deleted. Two results with
    // the same category therefore share one entry.
    void* value = reinterpret_cast<void*>(intptr_t(code));
    bool owned = true;
    // The lookup tells whether this code is already recorded and, if so, reports its ownership
    // flag through owned. A new code is recorded as owned and without an owner; a known one is
    // passed on with the flag and owner it already has, so that reading a category twice does not
    // change its entry.
    const bool known = kol_lookup_object(value, &owned) != nullptr;
    return h.set_object_result(kol_category_type, value, !known || owned,
                               known ? kol_lookup_owner(value) : nullptr);
}

// Turns a C string into a new Tcl string, with null read as empty; -1 makes Tcl measure the text
// up to its terminating zero. Tcl copies the bytes, which is why the lists built from these texts
// outlive the result they were read from.
Tcl_Obj* text(const char* s) {
    return Tcl_NewStringObj(s ? s : "", -1);
}

// A candidate's status as list reports it: 3 in context, 2 undetermined,
// 1 otherwise.
int cand_code(int status) {
    // This numbering belongs to the list and differs from DastCandidate::get_status, which passes
    // the stored status through. By that command's help a candidate in context is 4 there, while
    // it is 3 here. Any status other than the two tested, including one added later, comes out as
    // 1.
    return status == DastCandidate::IN_CONTEXT ? 3 : status == DastCandidate::UNDETERMINED ? 2 : 1;
}

// Builds one flat list over all fields, ordered by field and then by rank, with the field index
// leading each entry. With 2, 0 and 1 candidates in three fields it has three entries, starting
// with 0, 0 and 2; a field without candidates leaves no trace.
Tcl_Obj* list_candidates(const DastResult* r) {
    Tcl_Obj* out = Tcl_NewListObj(0, nullptr);
    // Only the get_alt_field call below goes through this non-const pointer; the loop itself
    // changes nothing in the result.
    DastResult* w = const_cast<DastResult*>(r);
    for (int f = 0; f < r->get_num_fields(); ++f)
        for (int i = 0, n = r->get_num_alts_field(f); i < n; ++i) {
            const DastCandidate* c = w->get_alt_field(f, i);
            Tcl_Obj* e[5] = {Tcl_NewIntObj(f), text(c->get_rep()), Tcl_NewIntObj(c->get_quality()),
                             Tcl_NewIntObj(cand_code(c->get_status())), Tcl_NewIntObj(c->get_num_hits())};
            // No interpreter is needed for error messages, since out is a fresh, unshared list and
            // appending to it cannot fail for want of a list form. The new inner list takes its
            // own references to the five elements, so the local array may go out of scope.
            Tcl_ListObjAppendElement(nullptr, out, Tcl_NewListObj(5, e));
        }
    return out;
}

// Builds the header of nine elements, with the statuses nested as the second. Scripts pick the
// elements by position, so the order here must stay the one given in the help of DastResult::list;
// the same holds for the eight elements of each status.
Tcl_Obj* list_header(const DastResult* r) {
    Tcl_Obj* statuses = kol_list(r->get_num_fields(), [&](int f) {
        const DastStatus* s = r->get_field_status(f);
        // The mode is reported twice because mode_char folds the detect slots together: mode 8
        // shows as "-" followed by "2", and mode 2 as "!" followed by "!".
        Tcl_Obj* e[8] = {text(s->get_field_name()),      text(s->get_string()),
                         Tcl_NewIntObj(s->get_status()), Tcl_NewIntObj(s->num_records()),
                         text(mode_char(s->get_mode())), mode_prefix(s->get_mode()),
                         Tcl_NewIntObj(s->best_cand()),  Tcl_NewIntObj(s->get_weight())};
        return Tcl_NewListObj(8, e);
    });
    Tcl_Obj* e[9] = {Tcl_NewIntObj(r->get_size_context()),
                     statuses,
                     Tcl_NewIntObj(r->get_curr_field()),
                     Tcl_NewIntObj(r->can_undo()),
                     Tcl_NewIntObj(r->can_redo()),
                     Tcl_NewIntObj(r->get_category()),
                     text(r->get_rule()),
                     text(r->get_reason()),
                     Tcl_NewIntObj(r->get_max_suggs())};
    return Tcl_NewListObj(9, e);
}

// Gives exactly n strings; a field whose string is null still takes its place as an empty one, so
// position i in the list remains field i.
Tcl_Obj* rep_list(const DastSuggestion* s, int n) {
    return kol_list(n, [&](int i) { return text(s->get_field_rep(i)); });
}

Tcl_Obj* quality_list(const DastSuggestion* s, int n) {
    const uint8_t* q = s->get_qualities();
    // A record may have no quality array. The count is then forced to 0, so the lambda does not
    // run and the null pointer is not read. Otherwise n must not exceed the length of the array;
    // both callers pass the field count of the suggestion's record.
    return kol_list(q ? n : 0, [&](int i) { return Tcl_NewIntObj(q[i]); });
}

// The field infos; empty when no field has one.
Tcl_Obj* info_list(const DastSuggestion* s, int n) {
    // The list is built in full while any notes whether it holds something worth returning. Infos
    // of null, "x" and "" give three elements, empty, x and empty, whereas three empty infos give
    // a list of length 0.
    Tcl_Obj* out = Tcl_NewListObj(0, nullptr);
    bool any = false;
    for (int i = 0; i < n; ++i) {
        const char* info = s->get_field_info(i);
        // An empty text counts as no info, just like null. The element is appended below in either
        // case, so that the positions match the field indexes.
        any = any || (info && *info);
        Tcl_ListObjAppendElement(nullptr, out, text(info));
    }
    if (any) return out;
    // The list was just created and has a reference count of 0, so this decrement frees it
    // together with the texts it holds. Without it the unused list would leak.
    Tcl_DecrRefCount(out);
    return Tcl_NewListObj(0, nullptr);
}

// Builds one entry of six elements per suggestion, in rank order. The last three are lists by
// field, so their length depends on the suggestion's record.
Tcl_Obj* list_suggestions(const DastResult* r) {
    return kol_list(r->get_num_suggs(), [&](int k) {
        const DastSuggestion* s = r->get_sugg(k);
        // Without a record the field count is 0 and the strings, qualities and infos come out as
        // empty lists. The id, the overall quality and the record info are read from the
        // suggestion itself and are reported all the same.
        const int n = s->record ? s->record->get_num_fields() : 0;
        Tcl_Obj* e[6] = {Tcl_NewWideIntObj(s->get_record_id()),
                         Tcl_NewIntObj(s->get_quality()),
                         text(s->get_record_info()),
                         rep_list(s, n),
                         quality_list(s, n),
                         info_list(s, n)};
        return Tcl_NewListObj(6, e);
    });
}

// The counterpart of res, sugg and cand for a field's status: a row passes its KolCall and gets
// the object the command was called on.
constexpr auto status = kol_self<DastStatus>;
// The number of fields of a suggestion's record; 0 without one.
int sugg_fields(const DastSuggestion* s) {
    return s->record ? s->record->get_num_fields() : 0;
}

constexpr unsigned hf = KOL_HELP_FIRST;
// Argument descriptions shared by several rows. The expressions fetch the value by the same text,
// as in c.num("field"), so renaming one here means changing each row that uses it.
constexpr KolWord field = kol::num("field"), rank = kol::num("rank");

// clang-format off
// A class scripts cannot create: the constructor always fails.
#define PRIVATE_ROW(T, type)                                                                                 \
    {#T, nullptr, "Private constructor for " #T " cannot be called", {}, KOL_DO(nullptr), KOL_OWNED, type,   \
     0, #T "_priv"}

// These are macros and not constants because they are pasted onto the help texts by the joining of
// adjacent string literals. The leading line break starts the argument's own line in the help.
#define RESULT_LINE "\n(obj) the result"
#define STATUS_LINE "\n(obj) the status of a field"
#define SUGG_LINE "\n(obj) the suggestion"
#define CAND_LINE "\n(obj) the candidate"

// A row holds the command name, the handle type it works on (nullptr for none), the help, the
// arguments, the expression, the kind of its value, the type of a returned handle and flags.
// KOL_LENT marks pointers into the result, which the script must not own; KOL_OWNED marks a new
// object handed over to it. The constructor row keeps the low eight bits of num_fields, so 300
// gives 44 fields and 256 gives 0.
const KolRow rows[] = {
    // ---------------------------------------------------------------- result
    {"DastResult", nullptr,
     "Creates an empty result for num_fields fields (taken modulo 256), to be filled with "
     "DastResult::merge, add_cands or add_suggs; it belongs to the caller until ~DastResult. Its "
     "statuses, candidates and suggestions hold no memory of their own: everything belongs to the "
     "result, and none of them may be used after the result is deleted.\n(num_fields) number of "
     "fields, normally the session's", {kol::num("num_fields")},
     KOL_DO(new DastResult(c.num("num_fields") & 255, 0, 255, 2147483647)), KOL_OWNED, kol_result_type},
    {"DastResult::get_num_fields", kol_result_type, "Returns the number of fields." RESULT_LINE, {},
     KOL_DO(res(c)->get_num_fields()), KOL_INT, nullptr, hf},
    {"DastResult::get_num_suggs", kol_result_type,
     "Returns the number of suggestions: the records that come from cross-correlating all "
     "fields." RESULT_LINE, {}, KOL_DO(res(c)->get_num_suggs()), KOL_INT, nullptr, hf},
    {"DastResult::get_sugg", kol_result_type,
     "Returns suggestion rank (0 is the first); it belongs to the result." RESULT_LINE
     "\n(rank) index of the suggestion", {rank},
     KOL_DO(res(c)->get_sugg(c.num("rank"))), KOL_LENT, kol_suggestion_type, hf},
    {"DastResult::get_curr_field", kol_result_type,
     "Returns the index of the focused field (the field the candidates stem from, and the next reasonable "
     "input field); -1 when there is none." RESULT_LINE, {},
     KOL_DO(res(c)->get_curr_field()), KOL_INT, nullptr, hf | KOL_UNCHECKED},
    {"DastResult::get_num_alts", kol_result_type,
     "Returns the number of candidates of the focused field." RESULT_LINE, {},
     KOL_DO(res(c)->get_num_alts()), KOL_INT, nullptr, hf},
    {"DastResult::get_num_alts_field", kol_result_type,
     "Returns the number of candidates of a field." RESULT_LINE "\n(field) index of the field", {field},
     KOL_DO(res(c)->get_num_alts_field(c.num("field"))), KOL_INT, nullptr, hf},
    {"DastResult::get_alt", kol_result_type,
     "Returns candidate rank of the focused field; it belongs to the result." RESULT_LINE
     "\n(rank) index of the candidate", {rank},
     KOL_DO(res(c)->get_alt(c.num("rank"))), KOL_LENT, kol_candidate_type, hf},
    {"DastResult::get_alt_field", kol_result_type,
     "Returns candidate rank of a field; it belongs to the result." RESULT_LINE
     "\n(field) index of the field\n(rank) index of the candidate", {field, rank},
     KOL_DO(res(c)->get_alt_field(c.num("field"), c.num("rank"))), KOL_LENT, kol_candidate_type, hf},
    {"DastResult::sum_alt_hits", kol_result_type,
     "Returns the sum of the numbers of hits of a field's candidates; a negative field means the focused "
     "field." RESULT_LINE "\n(field) index of the field", {field},
     KOL_DO(res(c)->sum_alt_hits(c.num("field"))), KOL_WIDE, nullptr, hf},
    {"DastResult::get_field_status", kol_result_type,
     "Returns the status of a field; it belongs to the result." RESULT_LINE "\n(field) index of the field",
     {field}, KOL_DO(res(c)->get_field_status(c.num("field"))), KOL_LENT, kol_status_type, hf},
    {"DastResult::get_category", kol_result_type,
     "Returns the category, how to deal with the result: 1 SAMPLE, 2 SUGGEST, 3 SELECT, 4 CONFIRM, 5 MATCH, "
     "6 EXACT; fails for NONE (0)." RESULT_LINE, {},
     KOL_DO(set_category_result(c.h, res(c)->get_category())), KOL_CODE, nullptr, hf},
    {"DastResult::get_reason", kol_result_type, "Returns the reason for the category." RESULT_LINE, {},
     KOL_DO(res(c)->get_reason()), KOL_STRING, nullptr, hf},
    {"DastResult::get_rule", kol_result_type,
     "Returns the id of the assessment rule the result satisfies; empty when none." RESULT_LINE, {},
     KOL_DO(res(c)->get_rule()), KOL_STRING, nullptr, hf | KOL_UNCHECKED},
    {"DastResult::get_size_context", kol_result_type,
     "Returns the number of records remaining within the selected context." RESULT_LINE, {},
     KOL_DO(res(c)->get_size_context()), KOL_INT, nullptr, hf},
    {"DastResult::can_undo", kol_result_type,
     "Returns 1 when there is a history item that can be undone, else 0." RESULT_LINE, {},
     KOL_DO(res(c)->can_undo()), KOL_INT, nullptr, hf},
    {"DastResult::can_redo", kol_result_type,
     "Returns 1 when there was an undo that can be redone, else 0." RESULT_LINE, {},
     KOL_DO(res(c)->can_redo()), KOL_INT, nullptr, hf},
    {"DastResult::list", kol_result_type,
     "Converts the whole result into one list of three lists and deletes it. Candidates: {field string "
     "quality status hits} (status 3 in context, 2 undetermined, 1 otherwise). Header: {size_context "
     "statuses curr_field can_undo can_redo category rule reason total_suggestions}, each status {name "
     "query status num_records mode mode_prefix best_quality weight}. Suggestions: {record_id quality "
     "record_info strings qualities infos}." RESULT_LINE, {},
     [](KolCall& c) -> KolOut {
         DastResult* r = res(c);
         // Consumed: not a result that is lent or in use.
         c.h.check_destroyable(r, kol_result_type);
         // All three lists must be complete before the delete below, as they are read from the
         // result and its parts. Their order, candidates, header, suggestions, is the order
         // promised in the help.
         Tcl_Obj* e[3] = {list_candidates(r), list_header(r), list_suggestions(r)};
         // The handle goes before the memory does, so the registry holds no entry for a freed
         // address, which a later allocation could receive again.
         kol_unregister_object(r);
         delete r;
         // The array holds Tcl objects with their own copies of texts and numbers, so it can still
         // be used after the result is gone.
         return c.h.set_obj_result(Tcl_NewListObj(3, e));
     }, KOL_CODE, nullptr, hf},

    // ---------------------------------------------------------------- parts
    PRIVATE_ROW(DastSuggestion, kol_suggestion_type),
    PRIVATE_ROW(DastStatus, kol_status_type),
    PRIVATE_ROW(DastCandidate, kol_candidate_type),

    {"DastStatus::best_cand", kol_status_type,
     "Returns the quality of the best candidate on the field." STATUS_LINE, {},
     KOL_DO(status(c)->best_cand()), KOL_INT, nullptr, hf},
    {"DastStatus::get_mode", kol_status_type,
     "Returns the call mode the field was queried in last: \" \" noop, \"-\" empty (and detect0 to detect9), "
     "\"#\" arrayop, \"!\" exact, \">\" complete, \"?\" approx, \"<\" detect, \"+\" fs_detect, \"*\" "
     "fs_complete." STATUS_LINE, {},
     KOL_DO(mode_char(status(c)->get_mode())), KOL_STRING, nullptr, hf},
    {"DastStatus::get_status", kol_status_type,
     "Returns the status of the field: 0 Empty, 1 Red (no good match at all), 2 Grey (cannot determine the "
     "status), 3 Orange (a good match, but not in the context), 4 Green (a good match within the context), 5 "
     "Black (the field defines the context)." STATUS_LINE, {},
     KOL_DO(status(c)->get_status()), KOL_INT, nullptr, hf},
    {"DastStatus::get_string", kol_status_type,
     "Returns the current query string of the field." STATUS_LINE, {},
     KOL_DO(status(c)->get_string()), KOL_STRING, nullptr, hf},
    {"DastStatus::num_records", kol_status_type,
     "Returns an upper estimate of how many different values are to be expected within the context on this "
     "field." STATUS_LINE, {},
     KOL_DO(status(c)->num_records()), KOL_INT, nullptr, hf},

    {"DastSuggestion::get_rep", kol_suggestion_type,
     "Returns the field strings of the record, one per field." SUGG_LINE, {},
     KOL_DO(c.h.set_obj_result(rep_list(sugg(c), sugg_fields(sugg(c))))), KOL_CODE, nullptr, hf},
    {"DastSuggestion::get_field_rep", kol_suggestion_type,
     "Returns the string of a field; empty when unset or outside the fields." SUGG_LINE
     "\n(field) index of the field", {field},
     [](KolCall& c) -> KolOut {
         // The getter may return null, for a field that is unset or outside the record; the script
         // then gets an empty string and no error.
         const char* rep = sugg(c)->get_field_rep(c.num("field"));
         return rep ? rep : "";
     }, KOL_STRING, nullptr, hf},
    {"DastSuggestion::get_quality", kol_suggestion_type,
     "Returns the overall quality of the record, 0 to 255." SUGG_LINE, {},
     KOL_DO(sugg(c)->get_quality()), KOL_INT, nullptr, hf},
    {"DastSuggestion::get_qualities", kol_suggestion_type,
     "Returns the single-field qualities of the record; empty when it has none." SUGG_LINE, {},
     KOL_DO(c.h.set_obj_result(quality_list(sugg(c), sugg_fields(sugg(c))))), KOL_CODE, nullptr, hf},
    {"DastSuggestion::get_field_quality", kol_suggestion_type,
     "Returns the quality of a field; fails when the record has no field qualities or the field is "
     "outside." SUGG_LINE "\n(field) index of the field", {field},
     KOL_DO(sugg(c)->get_field_quality(c.num("field"))), KOL_INT, nullptr, hf},
    {"DastSuggestion::get_record_id", kol_suggestion_type,
     "Returns the internal id of the record, with which DastSession::get_row fetches the whole "
     "record." SUGG_LINE, {},
     KOL_DO(long(sugg(c)->get_record_id())), KOL_LONG, nullptr, hf},
    {"DastSuggestion::get_record_info", kol_suggestion_type,
     "Returns the record meta info; empty when none." SUGG_LINE, {},
     KOL_DO(sugg(c)->get_record_info()), KOL_STRING, nullptr, hf},
    {"DastSuggestion::get_field_info", kol_suggestion_type,
     "Returns the meta info of a field; empty when unset, fails outside the fields." SUGG_LINE
     "\n(field_idx) index of the field", {kol::num("field_idx")},
     KOL_DO(sugg(c)->get_field_info(c.num("field_idx"))), KOL_STRING, nullptr, hf},

    {"DastCandidate::get_num_hits", kol_candidate_type,
     "Returns the number of hits behind the candidate." CAND_LINE, {},
     KOL_DO(cand(c)->get_num_hits()), KOL_INT, nullptr, hf},
    {"DastCandidate::get_quality", kol_candidate_type,
     "Returns the quality of the candidate, 0 to 255." CAND_LINE, {},
     KOL_DO(cand(c)->get_quality()), KOL_INT, nullptr, hf},
    {"DastCandidate::get_rep", kol_candidate_type, "Returns the string of the candidate." CAND_LINE, {},
     KOL_DO(cand(c)->get_rep()), KOL_STRING, nullptr, hf},
    {"DastCandidate::get_status", kol_candidate_type,
     "Returns the status of the candidate: 4 green (present in the current context), 3 yellow (present only "
     "outside the context), 2 grey (undetermined)." CAND_LINE, {},
     KOL_DO(cand(c)->get_status()), KOL_INT, nullptr, hf},
};
// clang-format on

// Dropping the result's handle drops the handles of its parts with it.
KOL_DELETE_ROWS(kol_session_result, result, DastResult, kol_result_type);

// Not rows: a part's destructor only forgets the handle, the part stays in its result.
KOL_VIEW_ROWS(kol_session_result, sugg, DastSuggestion, void, kol_suggestion_type, kol_unregister_object);
KOL_VIEW_ROWS(kol_session_result, status, DastStatus, void, kol_status_type, kol_unregister_object);
KOL_VIEW_ROWS(kol_session_result, cand, DastCandidate, void, kol_candidate_type, kol_unregister_object);

}  // namespace

// Hands the table to the module kol_session_result, which is only declared at the top of this file
// and must be defined in another one.
KOL_ROWS(kol_session_result, rows);

}  // namespace kol_result_read_cmds
