// The query commands of a session: search, suggest, select, multi_select,
// sync_session, update, update_result, view and widen_context, and the
// filling of a multi query from a search's two per-field lists.
//
// Every result these commands return is a new object owned by the script
// (the session keeps its own copy as the cached result); view with its
// default bounds hands the cached result itself over.
#include <string>
#include <vector>

#include "dare/result/dast_result.h"
#include "dare/session/dare_multi_query.h"
#include "dare/session/dare_session.h"
#include "dast/method/call_mode_text.h"
#include "dast/method/dast_options.h"

#include "kol/command.h"
#include "kol/convert.h"
#include "kol/kol.h"
#include "kol/row.h"
#include "kol_result.h"
#include "kol_session_act.h"

extern KolModule kol_session;

namespace kol_session_search_cmds {
namespace {

#define OBJ_LINE "\n(obj) the session"
#define LISTS_LINES                                                                                  \
    "\n(field_queries) a list of query strings, one per session field\n(field_modes) a list of "     \
    "call modes, one per session field: a mode name in lower or upper case (empty, arrayop, exact, " \
    "complete, approx, detect, detect0..detect9, fs_detect, fs_complete, noop) or one of the "       \
    "characters - ! > ? < 0..9 + *; any other word is refused, and the empty mode drops the query"
#define DELAY_LINE                                                                  \
    "\n-delay_transform: result transformations and display functions are left to " \
    "DastSession::transform_res"

DastSession* ses(KolCall& c) {
    return kol_me_session(c);
}

// The session's multi query filled from the call's two list words; false
// when the lists do not fit.
bool fill(KolCall& c, DareMultiQuery* q, const char* queries, const char* modes) {
    return kol_fill_multi_query(c.h.interp, q, c.tcl(queries), c.tcl(modes)) == 0;
}

// multi_select and sync_session: the two lists, then `call` with the
// filled multi query; -1 without calling when the lists do not fit.
template <class Call>
KolOut with_lists(KolCall& c, const char* queries, const char* modes, Call&& call) {
    DareMultiQuery q(ses(c)->num_fields());
    if (!fill(c, &q, queries, modes)) return -1;
    return call(ses(c), &q);
}

const char* const st = kol_session_type;
// Every row changes the session, but for the readers (rd), which are
// counted as running on it all the same: they may call back into Tcl.
constexpr unsigned hf = KOL_HELP_FIRST | KOL_CHANGES_SELF, rd = KOL_HELP_FIRST | KOL_READS_SELF;
constexpr KolWord field = kol::str("field"), query = kol::str("query"), mode = kol::str("mode"),
                  delay = kol::flag("-delay_transform", 0), queries = kol::tcl("field_queries"),
                  modes = kol::tcl("field_modes");

// clang-format off
const KolRow rows[] = {
    {"DastSession::search", st,
     "Searches the session with one query and call mode per field and returns a new result, which belongs to "
     "the caller; the session keeps a copy as its cached result." OBJ_LINE LISTS_LINES DELAY_LINE,
     {delay, queries, modes},
     [](KolCall& c) -> KolOut {
         DareMultiQuery q(ses(c)->num_fields());
         return fill(c, &q, "field_queries", "field_modes") ? ses(c)->search(&q, c.flags() != 0) : nullptr;
     }, KOL_OWNED, kol_result_type, hf},
    {"DastSession::suggest", st,
     "Returns a new result with the suggestions of the current queries: a copy of the cached result when the "
     "session holds one, otherwise the active combination evaluated with logic (its own logic when none), "
     "kept as the cached result." OBJ_LINE "\n(logic) a logic expression over the session fields" DELAY_LINE,
     {delay, kol::str("logic").optional()},
     KOL_DO(ses(c)->suggest(c.str("logic"), c.flags() != 0, 0, -1)), KOL_OWNED, kol_result_type, hf},
    {"DastSession::select", st,
     "Narrows the context to the current hits of the field; later suggestions come from the context only."
     OBJ_LINE "\n(field) name of a session field", {field},
     KOL_DO(ses(c)->select(c.str("field"))), KOL_INT, nullptr, hf},
    {"DastSession::multi_select", st,
     "Sets every field's query and mode, queries the changed fields and narrows the context to the records "
     "the fields with a query have in common; drops the cached result." OBJ_LINE "\n(strings) a list of "
     "query strings, one per session field\n(modes) a list of call modes, one per session field (see "
     "DastSession::search)", {kol::tcl("strings"), kol::tcl("modes")},
     KOL_DO(with_lists(c, "strings", "modes",
                       [](DastSession* s, const DareMultiQuery* q) { return s->multi_select(q); })),
     KOL_INT, nullptr, hf},
    {"DastSession::sync_session", st,
     "Sets every field's query and mode without querying or evaluating; drops the cached result." OBJ_LINE
     LISTS_LINES, {queries, modes},
     KOL_DO(with_lists(c, "field_queries", "field_modes", [](DastSession* s, const DareMultiQuery* q) {
         s->synchronize_fields(q);
         return 0;
     })), KOL_INT, nullptr, hf},
    {"DastSession::update", st,
     "Sets the field's query and mode and queries it when either changed (always with -force); a mode other "
     "than empty makes it the current field, the empty mode clears its query." OBJ_LINE "\n(field) name of a "
     "session field\n(query) the query string\n(mode) a call mode (see DastSession::search)\n"
     "-force: query the field even when nothing changed",
     {kol::flag("-force", 0), field, query, mode},
     KOL_DO(ses(c)->update(c.str("field"), c.str("query"), kol_call_mode(c.str("mode"), -1), c.flags() != 0)),
     KOL_INT, nullptr, hf},
    {"DastSession::update_result", st,
     "Updates the field as DastSession::update does without -force and returns a new result with the field's "
     "candidates and the field statuses." OBJ_LINE "\n(field) name of a session field\n"
     "(query) the query string\n(mode) a call mode (see DastSession::search)", {field, query, mode},
     KOL_DO(ses(c)->update_result(c.str("field"), c.str("query"), kol_call_mode(c.str("mode"), -1))),
     KOL_OWNED, kol_result_type, hf},
    {"DastSession::view", st,
     "Returns a view on the cached result. With fromval at most 0 and toval -1 the cached result itself, "
     "which the session then no longer holds; otherwise a new result with the suggestions from fromval up "
     "to, not including, toval. The returned result belongs to the caller." OBJ_LINE "\n(fromval) index of "
     "the first suggestion\n(toval) index of the first suggestion not included",
     {kol::num("fromval", -1).optional(), kol::num("toval", -1).optional()},
     KOL_DO(ses(c)->view(c.num("fromval"), c.num("toval"))), KOL_OWNED, kol_result_type, hf},
    {"DastSession::widen_context", st,
     "Widens the context to every record that shares a value of the field with a record in context; the "
     "widened records become the hits of the save field (of the field itself without one)." OBJ_LINE
     "\n(field) name of a session field\n-save_field: name of the session field that takes the hits",
     {kol::str("-save_field"), field}, KOL_DO(ses(c)->widen_context(c.str("field"), c.str("-save_field"))),
     KOL_INT, nullptr, hf},
};
// clang-format on

}  // namespace
}  // namespace kol_session_search_cmds

int kol_call_mode(const char* word, int field) {
    int mode = DastOptions::NOOP;
    std::string message;
    if (dast_read_call_mode(word, field, false, &mode, &message) < 0) throw KolRefusal{"BAD_MODE", message};
    return mode;
}

int kol_fill_multi_query(Tcl_Interp*, DareMultiQuery* query, Tcl_Obj* queries, Tcl_Obj* modes) {
    // Queries that cannot be meant are refused with the reason, never
    // searched as something else. The elements are held: copying a query
    // may run a reporter's script that changes the lists.
    const KolListView qv(nullptr, queries);
    if (!qv.ok()) throw KolRefusal{"BAD_LIST", "The field queries are no list"};
    const KolListView mv(nullptr, modes);
    if (!mv.ok()) throw KolRefusal{"BAD_LIST", "The field modes are no list"};
    const int nq = qv.size(), nm = mv.size();
    if (nq != query->count())
        throw KolRefusal{"BAD_COUNT", dast_query_count_message("queries", nq, query->count())};
    if (nm != query->count())
        throw KolRefusal{"BAD_COUNT", dast_query_count_message("modes", nm, query->count())};
    std::vector<int> read(size_t(query->count()));
    for (int i = 0; i < query->count(); ++i) read[size_t(i)] = kol_call_mode(Tcl_GetString(mv[i]), i);
    for (int i = 0; i < query->count(); ++i) {
        const int mode = query->set_mode(i, read[size_t(i)]);
        query->set_query(i, mode == 0 ? nullptr : Tcl_GetString(qv[i]));
    }
    return 0;
}

KOL_ROWS(kol_session, kol_session_search_cmds::rows);

// The macros above are this file's own: the files compiled with it in one
// batch define some of the same names.
#undef OBJ_LINE
#undef LISTS_LINES
#undef DELAY_LINE
