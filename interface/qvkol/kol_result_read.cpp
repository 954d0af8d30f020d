// Reading a result from Tcl: its figures and texts, handles of its parts
// (suggestions, candidates, statuses) and their readers, the whole result as
// one nested list (DastResult::list, which ends the result), the constructor
// and destructor of a result and the forgetting of part handles.
#include <cstdint>
#include <vector>

#include "dare/result/dast_result.h"

#include "kol/command.h"
#include "kol/kol.h"
#include "kol_result.h"

extern KolModule kol_session_result;

int kol_set_result_object(KolHandle& h, DastResult* result) {
    return h.set_object_result(kol_result_type, result);
}

int kol_set_part_object(KolHandle& h, const char* type, void* part, const DastResult* result) {
    return h.set_object_result(type, part, false, result);
}

void kol_drop_parts(const DastResult* result, const void* begin, const void* end) {
    for (const void* a : kol_lent_objects(result))
        if (a >= begin && a < end) kol_unregister_object(a);
}

namespace {

// The one-character name of a call mode as a status reports it: the
// detect slots read as the empty mode, a noop as a blank.
const char* mode_char(int mode) {
    static const char* const chars[] = {"-", "#", "!", ">", "?", "<", "-", "-", "-",
                                        "-", "-", "-", "-", "-", "-", "-", "+", "*"};
    if (mode == -1) return " ";
    return mode >= 0 && mode < 18 ? chars[mode] : "-";
}

// The character at the mode's position in the mode prefixes: the detect
// slots give their digit; a blank below, "-" above the known modes.
Tcl_Obj* mode_prefix(int mode) {
    static const char prefixes[] = "-#!>?<0123456789+*";
    if (mode < 0) return Tcl_NewStringObj(" ", 1);
    return Tcl_NewStringObj(mode < 18 ? &prefixes[mode] : "-", 1);
}

// The category as an enum handle: its code, recorded under the enum's
// type; recording a code again keeps its entry's owner.
int set_category_result(KolHandle& h, int code) {
    void* value = reinterpret_cast<void*>(intptr_t(code));
    bool owned = true;
    const bool known = kol_lookup_object(value, &owned) != nullptr;
    return h.set_object_result(kol_category_type, value, !known || owned,
                               known ? kol_lookup_owner(value) : nullptr);
}

// A command on one object of class T: -help, obj, then the integer
// arguments named argA and argB (when given); `work` sets the result.
template <class T, class Work>
int object_command(KOL_ARGS, const char* name, AceTimer* timer, const char* type, const HelpOption& help,
                   const KolOptionTable& table, const char* argA, const char* argB, Work&& work) {
    int a = 0, b = 0;
    return kol_object_command<T>(
        payload, interp, objc, objv, name, timer, type, help, table,
        [&](KolHandle& h) {
            if (argA) a = h.get_int(argA, KOL_REQUIRED, 0);
            if (argB) b = h.get_int(argB, KOL_REQUIRED, 0);
        },
        [&](KolHandle& h, T* obj) { return work(h, obj, a, b); });
}

// Defines FN, the command "CLS::METHOD" on an object of class T (type text
// TYPE) with the help text, up to two integer arguments (null when absent)
// and the body over h, obj, a and b.
#define KOL_OBJECT_COMMAND(fn, T, type, cls, method, helpText, argA, argB, body)                         \
    int fn(KOL_ARGS) {                                                                                   \
        static const HelpOption help(helpText);                                                          \
        static const KolOptionTable table = {{"-help", &help}};                                          \
        return object_command<T>(                                                                        \
            payload, interp, objc, objv, cls "::" method, KOL_TIMER(cls "_" method), type, help, table,  \
            argA, argB,                                                                                  \
            [&](KolHandle& h, T* obj, [[maybe_unused]] int a, [[maybe_unused]] int b) { return body; }); \
    }
#define RESULT_COMMAND(fn, method, helpText, argA, argB, body) \
    KOL_OBJECT_COMMAND(fn, DastResult, kol_result_type, "DastResult", method, helpText, argA, argB, body)
#define SUGG_COMMAND(fn, method, helpText, argA, body)                                                    \
    KOL_OBJECT_COMMAND(fn, DastSuggestion, kol_suggestion_type, "DastSuggestion", method, helpText, argA, \
                       nullptr, body)
#define STATUS_COMMAND(fn, method, helpText, body)                                                        \
    KOL_OBJECT_COMMAND(fn, DastStatus, kol_status_type, "DastStatus", method, helpText, nullptr, nullptr, \
                       body)
#define CAND_COMMAND(fn, method, helpText, argA, body)                                                 \
    KOL_OBJECT_COMMAND(fn, DastCandidate, kol_candidate_type, "DastCandidate", method, helpText, argA, \
                       nullptr, body)

#define RESULT_LINE "\n(obj) the result"

// ---------------------------------------------------------------- result

int result_new(KOL_ARGS) {
    static const HelpOption help(
        "Creates an empty result for num_fields fields (taken modulo 256), to be filled with "
        "DastResult::merge, add_cands or add_suggs; it belongs to the caller until ~DastResult. Its "
        "statuses, candidates and suggestions hold no memory of their own: everything belongs to the "
        "result, and none of them may be used after the result is deleted.\n(num_fields) number of "
        "fields, normally the session's");
    static const KolOptionTable table = {{"-help", &help}};
    KolFrame f(interp, objc, objv, "DastResult", KOL_TIMER("DastResult_new"), &table, payload);
    KolHandle& h = f.h;
    int n = 0;
    return kol_run(
        h,
        [&] {
            h.option("-help", help);
            n = h.get_int("num_fields", KOL_REQUIRED, 0);
        },
        [&] { return kol_set_result_object(h, new DastResult(n & 255, 0, 255, 2147483647)); });
}

// Dropping the result's handle drops the handles of its parts with it.
int result_del(KOL_ARGS) {
    return kol_destructor<DastResult>(payload, interp, objc, objv, "~DastResult", KOL_TIMER("DastResult_del"),
                                      kol_result_type, [](DastResult* r) { delete r; });
}

KOL_IDENT_COMMAND(result, DastResult, kol_result_type)

RESULT_COMMAND(get_num_fields, "get_num_fields", "Returns the number of fields." RESULT_LINE, nullptr,
               nullptr, h.set_int_result(obj->get_num_fields()))
RESULT_COMMAND(get_num_suggs, "get_num_suggs",
               "Returns the number of suggestions: the records that come from cross-correlating all "
               "fields." RESULT_LINE,
               nullptr, nullptr, h.set_int_result(obj->get_num_suggs()))
RESULT_COMMAND(get_sugg, "get_sugg",
               "Returns suggestion rank (0 is the first); it belongs to the result." RESULT_LINE
               "\n(rank) index of the suggestion",
               "rank", nullptr, kol_set_part_object(h, kol_suggestion_type, obj->get_sugg(a), obj))
RESULT_COMMAND(get_curr_field, "get_curr_field",
               "Returns the index of the focused field (the field the candidates stem from, and the next "
               "reasonable input field); -1 when there is none." RESULT_LINE,
               nullptr, nullptr, (h.strict = 0, h.set_int_result(obj->get_curr_field())))
RESULT_COMMAND(get_num_alts, "get_num_alts",
               "Returns the number of candidates of the focused field." RESULT_LINE, nullptr, nullptr,
               h.set_int_result(obj->get_num_alts()))
RESULT_COMMAND(get_num_alts_field, "get_num_alts_field",
               "Returns the number of candidates of a field." RESULT_LINE "\n(field) index of the field",
               "field", nullptr, h.set_int_result(obj->get_num_alts_field(a)))
RESULT_COMMAND(get_alt, "get_alt",
               "Returns candidate rank of the focused field; it belongs to the result." RESULT_LINE
               "\n(rank) index of the candidate",
               "rank", nullptr, kol_set_part_object(h, kol_candidate_type, obj->get_alt(a), obj))
RESULT_COMMAND(get_alt_field, "get_alt_field",
               "Returns candidate rank of a field; it belongs to the result." RESULT_LINE
               "\n(field) index of the field\n(rank) index of the candidate",
               "field", "rank", kol_set_part_object(h, kol_candidate_type, obj->get_alt_field(a, b), obj))
RESULT_COMMAND(sum_alt_hits, "sum_alt_hits",
               "Returns the sum of the numbers of hits of a field's candidates; a negative field means the "
               "focused field." RESULT_LINE "\n(field) index of the field",
               "field", nullptr, h.set_wide_result(obj->sum_alt_hits(a)))
RESULT_COMMAND(get_field_status, "get_field_status",
               "Returns the status of a field; it belongs to the result." RESULT_LINE
               "\n(field) index of the field",
               "field", nullptr, kol_set_part_object(h, kol_status_type, obj->get_field_status(a), obj))
RESULT_COMMAND(get_category, "get_category",
               "Returns the category, how to deal with the result: 1 SAMPLE, 2 SUGGEST, 3 SELECT, 4 CONFIRM, "
               "5 MATCH, 6 EXACT; fails for NONE (0)." RESULT_LINE,
               nullptr, nullptr, set_category_result(h, obj->get_category()))
RESULT_COMMAND(get_reason, "get_reason", "Returns the reason for the category." RESULT_LINE, nullptr, nullptr,
               h.set_string_result(obj->get_reason()))
RESULT_COMMAND(get_rule, "get_rule",
               "Returns the id of the assessment rule the result satisfies; empty when none." RESULT_LINE,
               nullptr, nullptr, (h.strict = 0, h.set_string_result(obj->get_rule())))
RESULT_COMMAND(get_size_context, "get_size_context",
               "Returns the number of records remaining within the selected context." RESULT_LINE, nullptr,
               nullptr, h.set_int_result(obj->get_size_context()))
RESULT_COMMAND(can_undo, "can_undo",
               "Returns 1 when there is a history item that can be undone, else 0." RESULT_LINE, nullptr,
               nullptr, h.set_int_result(obj->can_undo()))
RESULT_COMMAND(can_redo, "can_redo",
               "Returns 1 when there was an undo that can be redone, else 0." RESULT_LINE, nullptr, nullptr,
               h.set_int_result(obj->can_redo()))

Tcl_Obj* text(const char* s) {
    return Tcl_NewStringObj(s ? s : "", -1);
}

// A candidate's status as list reports it: 3 in context, 2 undetermined,
// 1 otherwise.
int cand_code(int status) {
    return status == DastCandidate::IN_CONTEXT ? 3 : status == DastCandidate::UNDETERMINED ? 2 : 1;
}

Tcl_Obj* list_candidates(const DastResult* r) {
    Tcl_Obj* out = Tcl_NewListObj(0, nullptr);
    DastResult* w = const_cast<DastResult*>(r);
    for (int f = 0; f < r->get_num_fields(); ++f)
        for (int i = 0, n = r->get_num_alts_field(f); i < n; ++i) {
            const DastCandidate* c = w->get_alt_field(f, i);
            Tcl_Obj* e[5] = {Tcl_NewIntObj(f), text(c->get_rep()), Tcl_NewIntObj(c->get_quality()),
                             Tcl_NewIntObj(cand_code(c->get_status())), Tcl_NewIntObj(c->get_num_hits())};
            Tcl_ListObjAppendElement(nullptr, out, Tcl_NewListObj(5, e));
        }
    return out;
}

Tcl_Obj* list_header(const DastResult* r) {
    Tcl_Obj* statuses = Tcl_NewListObj(0, nullptr);
    for (int f = 0; f < r->get_num_fields(); ++f) {
        const DastStatus* s = r->get_field_status(f);
        Tcl_Obj* e[8] = {text(s->get_field_name()),      text(s->get_string()),
                         Tcl_NewIntObj(s->get_status()), Tcl_NewIntObj(s->num_records()),
                         text(mode_char(s->get_mode())), mode_prefix(s->get_mode()),
                         Tcl_NewIntObj(s->best_cand()),  Tcl_NewIntObj(s->get_weight())};
        Tcl_ListObjAppendElement(nullptr, statuses, Tcl_NewListObj(8, e));
    }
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

Tcl_Obj* rep_list(const DastSuggestion* s, int n) {
    Tcl_Obj* out = Tcl_NewListObj(0, nullptr);
    for (int i = 0; i < n; ++i) Tcl_ListObjAppendElement(nullptr, out, text(s->get_field_rep(i)));
    return out;
}

Tcl_Obj* quality_list(const DastSuggestion* s, int n) {
    Tcl_Obj* out = Tcl_NewListObj(0, nullptr);
    if (const uint8_t* q = s->get_qualities())
        for (int i = 0; i < n; ++i) Tcl_ListObjAppendElement(nullptr, out, Tcl_NewIntObj(q[i]));
    return out;
}

// The field infos; empty when no field has one.
Tcl_Obj* info_list(const DastSuggestion* s, int n) {
    Tcl_Obj* out = Tcl_NewListObj(0, nullptr);
    bool any = false;
    for (int i = 0; i < n; ++i) {
        const char* info = s->get_field_info(i);
        any = any || (info && *info);
        Tcl_ListObjAppendElement(nullptr, out, text(info));
    }
    if (any) return out;
    Tcl_DecrRefCount(out);
    return Tcl_NewListObj(0, nullptr);
}

Tcl_Obj* list_suggestions(const DastResult* r) {
    Tcl_Obj* out = Tcl_NewListObj(0, nullptr);
    for (int k = 0; k < r->get_num_suggs(); ++k) {
        const DastSuggestion* s = r->get_sugg(k);
        const int n = s->record ? s->record->get_num_fields() : 0;
        Tcl_Obj* e[6] = {Tcl_NewWideIntObj(s->get_record_id()),
                         Tcl_NewIntObj(s->get_quality()),
                         text(s->get_record_info()),
                         rep_list(s, n),
                         quality_list(s, n),
                         info_list(s, n)};
        Tcl_ListObjAppendElement(nullptr, out, Tcl_NewListObj(6, e));
    }
    return out;
}

int result_list(KOL_ARGS) {
    static const HelpOption help(
        "Converts the whole result into one list of three lists and deletes it. Candidates: {field string "
        "quality status hits} (status 3 in context, 2 undetermined, 1 otherwise). Header: {size_context "
        "statuses curr_field can_undo can_redo category rule reason total_suggestions}, each status {name "
        "query status num_records mode mode_prefix best_quality weight}. Suggestions: {record_id quality "
        "record_info strings qualities infos}." RESULT_LINE);
    static const KolOptionTable table = {{"-help", &help}};
    return object_command<DastResult>(
        payload, interp, objc, objv, "DastResult::list", KOL_TIMER("DastResult_list"), kol_result_type, help,
        table, nullptr, nullptr, [&](KolHandle& h, DastResult* r, int, int) {
            Tcl_Obj* e[3] = {list_candidates(r), list_header(r), list_suggestions(r)};
            kol_unregister_object(r);
            delete r;
            return h.set_obj_result(Tcl_NewListObj(3, e));
        });
}

// ---------------------------------------------------------------- parts

// A part's destructor only forgets the handle: the part stays in its result.
int forget_part(KOL_ARGS, const char* name, AceTimer* timer, const char* type) {
    KolFrame f(interp, objc, objv, name, timer, nullptr, payload);
    KolHandle& h = f.h;
    void* obj = nullptr;
    return kol_run(
        h, [&] { obj = h.get_object("object", KOL_REQUIRED, type, nullptr); },
        [&] {
            kol_unregister_object(obj);
            Tcl_ResetResult(interp);
            return TCL_OK;
        });
}

// A class scripts cannot create: the constructor always fails.
int private_new(KOL_ARGS, const char* name, AceTimer* timer, const char* type, const HelpOption& help,
                const KolOptionTable& table) {
    KolFrame f(interp, objc, objv, name, timer, &table, payload);
    KolHandle& h = f.h;
    return kol_run(
        h, [&] { h.option("-help", help); }, [&] { return h.set_object_result(type, nullptr); });
}

#define PART_COMMANDS(prefix, T, type)                                                                 \
    int prefix##_new(KOL_ARGS) {                                                                       \
        static const HelpOption help("Private constructor for " #T " cannot be called");               \
        static const KolOptionTable table = {{"-help", &help}};                                        \
        return private_new(payload, interp, objc, objv, #T, KOL_TIMER(#T "_priv"), type, help, table); \
    }                                                                                                  \
    int prefix##_del(KOL_ARGS) {                                                                       \
        return forget_part(payload, interp, objc, objv, "~" #T, KOL_TIMER(#T "_del"), type);           \
    }                                                                                                  \
    KOL_IDENT_COMMAND(prefix, T, type)

PART_COMMANDS(sugg, DastSuggestion, kol_suggestion_type)
PART_COMMANDS(status, DastStatus, kol_status_type)
PART_COMMANDS(cand, DastCandidate, kol_candidate_type)

#define STATUS_LINE "\n(obj) the status of a field"
STATUS_COMMAND(status_best_cand, "best_cand",
               "Returns the quality of the best candidate on the field." STATUS_LINE,
               h.set_int_result(obj->best_cand()))
STATUS_COMMAND(status_get_mode, "get_mode",
               "Returns the call mode the field was queried in last: \" \" noop, \"-\" empty (and detect0 to "
               "detect9), \"#\" arrayop, \"!\" exact, \">\" complete, \"?\" approx, \"<\" detect, \"+\" "
               "fs_detect, \"*\" fs_complete." STATUS_LINE,
               h.set_string_result(mode_char(obj->get_mode())))
STATUS_COMMAND(status_get_status, "get_status",
               "Returns the status of the field: 0 Empty, 1 Red (no good match at all), 2 Grey (cannot "
               "determine the status), 3 Orange (a good match, but not in the context), 4 Green (a good "
               "match within the context), 5 Black (the field defines the context)." STATUS_LINE,
               h.set_int_result(obj->get_status()))
STATUS_COMMAND(status_get_string, "get_string", "Returns the current query string of the field." STATUS_LINE,
               h.set_string_result(obj->get_string()))
STATUS_COMMAND(status_num_records, "num_records",
               "Returns an upper estimate of how many different values are to be expected within the context "
               "on this field." STATUS_LINE,
               h.set_int_result(obj->num_records()))

#define SUGG_LINE "\n(obj) the suggestion"
SUGG_COMMAND(sugg_get_rep, "get_rep", "Returns the field strings of the record, one per field." SUGG_LINE,
             nullptr, h.set_obj_result(rep_list(obj, obj->record ? obj->record->get_num_fields() : 0)))
SUGG_COMMAND(sugg_get_field_rep, "get_field_rep",
             "Returns the string of a field; empty when unset or outside the fields." SUGG_LINE
             "\n(field) index of the field",
             "field", h.set_string_result(obj->get_field_rep(a) ? obj->get_field_rep(a) : ""))
SUGG_COMMAND(sugg_get_quality, "get_quality",
             "Returns the overall quality of the record, 0 to 255." SUGG_LINE, nullptr,
             h.set_int_result(obj->get_quality()))
SUGG_COMMAND(sugg_get_qualities, "get_qualities",
             "Returns the single-field qualities of the record; empty when it has none." SUGG_LINE, nullptr,
             h.set_obj_result(quality_list(obj, obj->record ? obj->record->get_num_fields() : 0)))
SUGG_COMMAND(sugg_get_field_quality, "get_field_quality",
             "Returns the quality of a field; fails when the record has no field qualities or the field is "
             "outside." SUGG_LINE "\n(field) index of the field",
             "field", h.set_int_result(obj->get_field_quality(a)))
SUGG_COMMAND(sugg_get_record_id, "get_record_id",
             "Returns the internal id of the record, with which DastSession::get_row fetches the whole "
             "record." SUGG_LINE,
             nullptr, h.set_long_result(long(obj->get_record_id())))
SUGG_COMMAND(sugg_get_record_info, "get_record_info",
             "Returns the record meta info; empty when none." SUGG_LINE, nullptr,
             h.set_string_result(obj->get_record_info()))
SUGG_COMMAND(sugg_get_field_info, "get_field_info",
             "Returns the meta info of a field; empty when unset, fails outside the fields." SUGG_LINE
             "\n(field_idx) index of the field",
             "field_idx", h.set_string_result(obj->get_field_info(a)))

#define CAND_LINE "\n(obj) the candidate"
CAND_COMMAND(cand_get_num_hits, "get_num_hits", "Returns the number of hits behind the candidate." CAND_LINE,
             nullptr, h.set_int_result(obj->get_num_hits()))
CAND_COMMAND(cand_get_quality, "get_quality", "Returns the quality of the candidate, 0 to 255." CAND_LINE,
             nullptr, h.set_int_result(obj->get_quality()))
CAND_COMMAND(cand_get_rep, "get_rep", "Returns the string of the candidate." CAND_LINE, nullptr,
             h.set_string_result(obj->get_rep()))
CAND_COMMAND(cand_get_status, "get_status",
             "Returns the status of the candidate: 4 green (present in the current context), 3 yellow "
             "(present only outside the context), 2 grey (undetermined)." CAND_LINE,
             nullptr, h.set_int_result(obj->get_status()))

}  // namespace

KOL_COMMAND(kol_session_result, result_new, "DastResult");
KOL_COMMAND(kol_session_result, result_del, "~DastResult");
KOL_COMMAND(kol_session_result, result_ident, "DastResult::ident");
KOL_COMMAND(kol_session_result, get_num_fields, "DastResult::get_num_fields");
KOL_COMMAND(kol_session_result, get_num_suggs, "DastResult::get_num_suggs");
KOL_COMMAND(kol_session_result, get_sugg, "DastResult::get_sugg");
KOL_COMMAND(kol_session_result, get_curr_field, "DastResult::get_curr_field");
KOL_COMMAND(kol_session_result, get_num_alts, "DastResult::get_num_alts");
KOL_COMMAND(kol_session_result, get_num_alts_field, "DastResult::get_num_alts_field");
KOL_COMMAND(kol_session_result, get_alt, "DastResult::get_alt");
KOL_COMMAND(kol_session_result, get_alt_field, "DastResult::get_alt_field");
KOL_COMMAND(kol_session_result, sum_alt_hits, "DastResult::sum_alt_hits");
KOL_COMMAND(kol_session_result, get_field_status, "DastResult::get_field_status");
KOL_COMMAND(kol_session_result, get_category, "DastResult::get_category");
KOL_COMMAND(kol_session_result, get_reason, "DastResult::get_reason");
KOL_COMMAND(kol_session_result, get_rule, "DastResult::get_rule");
KOL_COMMAND(kol_session_result, get_size_context, "DastResult::get_size_context");
KOL_COMMAND(kol_session_result, can_undo, "DastResult::can_undo");
KOL_COMMAND(kol_session_result, can_redo, "DastResult::can_redo");
KOL_COMMAND(kol_session_result, result_list, "DastResult::list");
KOL_COMMAND(kol_session_result, sugg_new, "DastSuggestion");
KOL_COMMAND(kol_session_result, sugg_del, "~DastSuggestion");
KOL_COMMAND(kol_session_result, sugg_ident, "DastSuggestion::ident");
KOL_COMMAND(kol_session_result, sugg_get_rep, "DastSuggestion::get_rep");
KOL_COMMAND(kol_session_result, sugg_get_field_rep, "DastSuggestion::get_field_rep");
KOL_COMMAND(kol_session_result, sugg_get_quality, "DastSuggestion::get_quality");
KOL_COMMAND(kol_session_result, sugg_get_qualities, "DastSuggestion::get_qualities");
KOL_COMMAND(kol_session_result, sugg_get_field_quality, "DastSuggestion::get_field_quality");
KOL_COMMAND(kol_session_result, sugg_get_record_id, "DastSuggestion::get_record_id");
KOL_COMMAND(kol_session_result, sugg_get_record_info, "DastSuggestion::get_record_info");
KOL_COMMAND(kol_session_result, sugg_get_field_info, "DastSuggestion::get_field_info");
KOL_COMMAND(kol_session_result, status_new, "DastStatus");
KOL_COMMAND(kol_session_result, status_del, "~DastStatus");
KOL_COMMAND(kol_session_result, status_ident, "DastStatus::ident");
KOL_COMMAND(kol_session_result, status_best_cand, "DastStatus::best_cand");
KOL_COMMAND(kol_session_result, status_get_mode, "DastStatus::get_mode");
KOL_COMMAND(kol_session_result, status_get_status, "DastStatus::get_status");
KOL_COMMAND(kol_session_result, status_get_string, "DastStatus::get_string");
KOL_COMMAND(kol_session_result, status_num_records, "DastStatus::num_records");
KOL_COMMAND(kol_session_result, cand_new, "DastCandidate");
KOL_COMMAND(kol_session_result, cand_del, "~DastCandidate");
KOL_COMMAND(kol_session_result, cand_ident, "DastCandidate::ident");
KOL_COMMAND(kol_session_result, cand_get_num_hits, "DastCandidate::get_num_hits");
KOL_COMMAND(kol_session_result, cand_get_quality, "DastCandidate::get_quality");
KOL_COMMAND(kol_session_result, cand_get_rep, "DastCandidate::get_rep");
KOL_COMMAND(kol_session_result, cand_get_status, "DastCandidate::get_status");
