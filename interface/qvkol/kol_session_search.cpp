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
#include "kol/kol.h"
#include "kol_result.h"
#include "kol_session_act.h"

extern KolModule kol_session;

namespace {

#define OBJ_LINE "\n(obj) the session"
#define LISTS_LINES                                                                                  \
    "\n(field_queries) a list of query strings, one per session field\n(field_modes) a list of "     \
    "call modes, one per session field: a mode name in lower or upper case (empty, arrayop, exact, " \
    "complete, approx, detect, detect0..detect9, fs_detect, fs_complete, noop) or one of the "       \
    "characters - ! > ? < 0..9 + *; any other word is refused, and the empty mode drops the query"

int search(KOL_ARGS) {
    static const HelpOption help(
        "Searches the session with one query and call mode per field and returns a new result, which "
        "belongs to the caller; the session keeps a copy as its cached result." OBJ_LINE LISTS_LINES
        "\n-delay_transform: result transformations and display functions are left to "
        "DastSession::transform_res");
    static const FlagOption delay(0);
    static const KolOptionTable table = {{"-help", &help}, {"-delay_transform", &delay}};
    Tcl_Obj *queries = nullptr, *modes = nullptr;
    return kol_session_command(
        payload, interp, objc, objv, "DastSession::search", KOL_TIMER("DastSession_search"), table, help,
        [&](KolHandle& h) {
            h.option("-delay_transform", delay);
            queries = h.get_obj("field_queries", KOL_REQUIRED, nullptr);
            modes = h.get_obj("field_modes", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h, DastSession* s) {
            DareMultiQuery q(s->num_fields());
            DastResult* r = nullptr;
            if (kol_fill_multi_query(interp, &q, queries, modes) == 0) r = s->search(&q, delay.get(h) != 0);
            return kol_set_result_object(h, r);
        });
}

int suggest(KOL_ARGS) {
    static const HelpOption help(
        "Returns a new result with the suggestions of the current queries: a copy of the cached result "
        "when the session holds one, otherwise the active combination evaluated with logic (its own "
        "logic when none), kept as the cached result." OBJ_LINE
        "\n(logic) a logic expression over the session fields\n-delay_transform: result transformations "
        "and display functions are left to DastSession::transform_res");
    static const FlagOption delay(0);
    static const KolOptionTable table = {{"-help", &help}, {"-delay_transform", &delay}};
    const char* logic = nullptr;
    return kol_session_command(
        payload, interp, objc, objv, "DastSession::suggest", KOL_TIMER("DastSession_suggest"), table, help,
        [&](KolHandle& h) {
            h.option("-delay_transform", delay);
            logic = h.get_string("logic", KOL_OPTIONAL, nullptr);
        },
        [&](KolHandle& h, DastSession* s) {
            return kol_set_result_object(h, s->suggest(logic, delay.get(h) != 0, 0, -1));
        });
}

int select(KOL_ARGS) {
    static const HelpOption help(
        "Narrows the context to the current hits of the field; later suggestions come from the context "
        "only." OBJ_LINE "\n(field) name of a session field");
    static const KolOptionTable table = {{"-help", &help}};
    const char* field = nullptr;
    return kol_session_command(
        payload, interp, objc, objv, "DastSession::select", KOL_TIMER("DastSession_select"), table, help,
        [&](KolHandle& h) { field = h.get_string("field", KOL_REQUIRED, nullptr); },
        [&](KolHandle& h, DastSession* s) { return h.set_int_result(s->select(field)); });
}

// multi_select and sync_session: the two lists, then `call` with the
// filled multi query; -1 without calling when the lists do not fit.
template <class Call>
int lists_command(KOL_ARGS, const char* name, AceTimer* timer, const HelpOption& help,
                  const KolOptionTable& table, const char* queriesName, const char* modesName, Call&& call) {
    Tcl_Obj *queries = nullptr, *modes = nullptr;
    return kol_session_command(
        payload, interp, objc, objv, name, timer, table, help,
        [&](KolHandle& h) {
            queries = h.get_obj(queriesName, KOL_REQUIRED, nullptr);
            modes = h.get_obj(modesName, KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h, DastSession* s) {
            DareMultiQuery q(s->num_fields());
            if (kol_fill_multi_query(interp, &q, queries, modes) < 0) return h.set_int_result(-1);
            return h.set_int_result(call(s, &q));
        });
}

int multi_select(KOL_ARGS) {
    static const HelpOption help(
        "Sets every field's query and mode, queries the changed fields and narrows the context to the "
        "records the fields with a query have in common; drops the cached result." OBJ_LINE
        "\n(strings) a list of query strings, one per session field\n(modes) a list of call modes, one "
        "per session field (see DastSession::search)");
    static const KolOptionTable table = {{"-help", &help}};
    return lists_command(payload, interp, objc, objv, "DastSession::multi_select",
                         KOL_TIMER("DastSession_multi_select"), help, table, "strings", "modes",
                         [](DastSession* s, const DareMultiQuery* q) { return s->multi_select(q); });
}

int sync_session(KOL_ARGS) {
    static const HelpOption help(
        "Sets every field's query and mode without querying or evaluating; drops the cached result." OBJ_LINE
            LISTS_LINES);
    static const KolOptionTable table = {{"-help", &help}};
    return lists_command(payload, interp, objc, objv, "DastSession::sync_session",
                         KOL_TIMER("DastSession_sync_session"), help, table, "field_queries", "field_modes",
                         [](DastSession* s, const DareMultiQuery* q) {
                             s->synchronize_fields(q);
                             return 0;
                         });
}

int update(KOL_ARGS) {
    static const HelpOption help(
        "Sets the field's query and mode and queries it when either changed (always with -force); a mode "
        "other than empty makes it the current field, the empty mode clears its query." OBJ_LINE
        "\n(field) name of a session field\n(query) the query string\n(mode) a call mode (see "
        "DastSession::search)\n-force: query the field even when nothing changed");
    static const FlagOption force(0);
    static const KolOptionTable table = {{"-help", &help}, {"-force", &force}};
    const char *field = nullptr, *query = nullptr, *mode = nullptr;
    return kol_session_command(
        payload, interp, objc, objv, "DastSession::update", KOL_TIMER("DastSession_update"), table, help,
        [&](KolHandle& h) {
            h.option("-force", force);
            field = h.get_string("field", KOL_REQUIRED, nullptr);
            query = h.get_string("query", KOL_REQUIRED, nullptr);
            mode = h.get_string("mode", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h, DastSession* s) {
            return h.set_int_result(s->update(field, query, kol_call_mode(mode, -1), force.get(h) != 0));
        });
}

int update_result(KOL_ARGS) {
    static const HelpOption help(
        "Updates the field as DastSession::update does without -force and returns a new result with the "
        "field's candidates and the field statuses." OBJ_LINE
        "\n(field) name of a session field\n(query) the query string\n(mode) a call mode (see "
        "DastSession::search)");
    static const KolOptionTable table = {{"-help", &help}};
    const char *field = nullptr, *query = nullptr, *mode = nullptr;
    return kol_session_command(
        payload, interp, objc, objv, "DastSession::update_result", KOL_TIMER("DastSession_update_result"),
        table, help,
        [&](KolHandle& h) {
            field = h.get_string("field", KOL_REQUIRED, nullptr);
            query = h.get_string("query", KOL_REQUIRED, nullptr);
            mode = h.get_string("mode", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h, DastSession* s) {
            return kol_set_result_object(h, s->update_result(field, query, kol_call_mode(mode, -1)));
        });
}

int view(KOL_ARGS) {
    static const HelpOption help(
        "Returns a view on the cached result. With fromval at most 0 and toval -1 the cached result itself, "
        "which the session then no longer holds; otherwise a new result with the suggestions from fromval "
        "up to, not including, toval. The returned result belongs to the caller." OBJ_LINE
        "\n(fromval) index of the first suggestion\n(toval) index of the first suggestion not included");
    static const KolOptionTable table = {{"-help", &help}};
    int from = -1, to = -1;
    return kol_session_command(
        payload, interp, objc, objv, "DastSession::view", KOL_TIMER("DastSession_view"), table, help,
        [&](KolHandle& h) {
            from = h.get_int("fromval", KOL_OPTIONAL, -1);
            to = h.get_int("toval", KOL_OPTIONAL, -1);
        },
        [&](KolHandle& h, DastSession* s) { return kol_set_result_object(h, s->view(from, to)); });
}

int widen_context(KOL_ARGS) {
    static const HelpOption help(
        "Widens the context to every record that shares a value of the field with a record in context; the "
        "widened records become the hits of the save field (of the field itself without one)." OBJ_LINE
        "\n(field) name of a session field\n-save_field: name of the session field that takes the hits");
    static const TypeOption<const char*> save(nullptr);
    static const KolOptionTable table = {{"-help", &help}, {"-save_field", &save}};
    const char* field = nullptr;
    return kol_session_command(
        payload, interp, objc, objv, "DastSession::widen_context", KOL_TIMER("DastSession_widen_context"),
        table, help,
        [&](KolHandle& h) {
            h.option("-save_field", save);
            field = h.get_string("field", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h, DastSession* s) { return h.set_int_result(s->widen_context(field, save.get(h))); });
}

}  // namespace

int kol_call_mode(const char* word, int field) {
    int mode = DastOptions::NOOP;
    std::string message;
    if (dast_read_call_mode(word, field, false, &mode, &message) < 0) throw KolRefusal{"BAD_MODE", message};
    return mode;
}

int kol_fill_multi_query(Tcl_Interp*, DareMultiQuery* query, Tcl_Obj* queries, Tcl_Obj* modes) {
    int nq = 0, nm = 0;
    Tcl_Obj **qv = nullptr, **mv = nullptr;
    // Queries that cannot be meant are refused with the reason, never
    // searched as something else.
    if (Tcl_ListObjGetElements(nullptr, queries, &nq, &qv) != TCL_OK)
        throw KolRefusal{"BAD_LIST", "The field queries are no list"};
    if (Tcl_ListObjGetElements(nullptr, modes, &nm, &mv) != TCL_OK)
        throw KolRefusal{"BAD_LIST", "The field modes are no list"};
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

KOL_COMMAND(kol_session, search, "DastSession::search");
KOL_COMMAND(kol_session, suggest, "DastSession::suggest");
KOL_COMMAND(kol_session, select, "DastSession::select");
KOL_COMMAND(kol_session, multi_select, "DastSession::multi_select");
KOL_COMMAND(kol_session, sync_session, "DastSession::sync_session");
KOL_COMMAND(kol_session, update, "DastSession::update");
KOL_COMMAND(kol_session, update_result, "DastSession::update_result");
KOL_COMMAND(kol_session, view, "DastSession::view");
KOL_COMMAND(kol_session, widen_context, "DastSession::widen_context");
