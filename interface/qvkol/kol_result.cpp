// The result group: recall results (TeraResult), the queries they carry
// (TeraQuery), string tables to rate against a query (TeraInsert) and the
// alias-overlap setting.
//
// Ownership of handles: results made here or by a recall are owned; the
// result of another object (a scan-graph edge) is lent, so ~TeraResult and
// TeraResult::list refuse it. A query from TeraResult::get_query is a view
// lent by its result: ~TeraQuery only forgets it. A query made by
// TeraQuery::edit_distance is owned: ~TeraQuery gives up the script's
// reference. A result given a query by -query takes a reference of its own
// and holds the query, which then cannot be given up before the result.
#include <cstdint>

#include "ace/container/big_tree.h"
#include "tera/compare/eval.h"
#include "tera/result/query.h"
#include "tera/result/result.h"
#include "tera/text/map.h"

#include "kol/command.h"
#include "kol/convert.h"
#include "kol/kol.h"
#include "kol_tera_types.h"

KolModule kol_result = {0, nullptr, __FILE__, nullptr};

namespace {

// A string table with a 64-bit value per string, ordered by string; it
// always holds the empty string with 0.
struct TeraInsert : AceBigTree<long long> {};

TeraResult* get_result(KolHandle& h, const char* name = "obj") {
    return static_cast<TeraResult*>(h.get_object(name, KOL_REQUIRED, kol_result_type, nullptr));
}

// ---------------------------------------------------------------- TeraResult

int result_new(KOL_ARGS) {
    static const HelpOption help("This routine creates an empty result structure\nfor collecting candidates");
    static const TypeOption<TeraResult*> old(nullptr);
    static const TypeOption<int> min(50), cands(10), dist(255);
    static const TypeOption<TeraQuery*> query(nullptr);
    static const KolOptionTable table = {{"-help", &help},   {"-old", &old},   {"-min", &min},
                                         {"-cands", &cands}, {"-dist", &dist}, {"-query", &query}};
    const char* string = nullptr;
    return kol_command(
        payload, interp, objc, objv, "TeraResult", KOL_TIMER("TeraResult_new"), &table,
        [&](KolHandle& h) {
            h.option("-help", help);
            h.option("-old", old);
            h.option("-min", min);
            h.option("-cands", cands);
            h.option("-dist", dist);
            h.option("-query", query);
            string = h.get_string("string", KOL_OPTIONAL, nullptr);
        },
        [&](KolHandle& h) {
            // The result takes a reference of its own, so the script's
            // handle and the result each give up one.
            TeraQuery* q = query.get(h);
            if (q) q->retain();
            auto* r = new TeraResult(string, min.get(h), cands.get(h), dist.get(h), q);
            const int rc = h.set_object_result(kol_result_type, r);
            kol_hold_with_owner(q, r);
            return rc;
        });
}

// A lent result (another object's) is refused by the frame.
KOL_DELETE_COMMANDS(result, TeraResult, kol_result_type)

// A method of a result: `declare` reads the arguments after obj, `work(h,
// result)` does the call.
template <class Declare, class Work>
int result_method(KOL_ARGS, const char* name, AceTimer* timer, const HelpOption& help,
                  const KolOptionTable* table, Declare&& declare, Work&& work) {
    TeraResult* r = nullptr;
    return kol_command(
        payload, interp, objc, objv, name, timer, table,
        [&](KolHandle& h) {
            r = get_result(h);
            h.option("-help", help);
            declare(h);
        },
        [&](KolHandle& h) { return work(h, r); });
}

int result_add(KOL_ARGS) {
    static const HelpOption help("This routine adds a candidate to a prepared TeraResult structure");
    static const KolOptionTable table = {{"-help", &help}};
    int value = 0, info = 0;
    const char* string = nullptr;
    return result_method(
        payload, interp, objc, objv, "TeraResult::add", KOL_TIMER("TeraResult_add"), help, &table,
        [&](KolHandle& h) {
            value = h.get_int("value", KOL_REQUIRED, 0);
            info = h.get_int("info", KOL_REQUIRED, 0);
            string = h.get_string("string", KOL_OPTIONAL, nullptr);
        },
        [&](KolHandle& h, TeraResult* r) {
            auto* c = new TeraCand();
            TeraCand::init_single(c, unsigned(info), string ? r->arena.strdup(string) : nullptr);
            // The kernel brings a best-first result back into its order.
            return h.set_int_result(r->add(value, c));
        });
}

int result_eval(KOL_ARGS) {
    static const HelpOption help("If result matches, insert candidate into the BigTree.");
    static const KolOptionTable table = {{"-help", &help}};
    TeraInsert* set = nullptr;
    return result_method(
        payload, interp, objc, objv, "TeraResult::eval", KOL_TIMER("TeraResult_eval"), help, &table,
        [&](KolHandle& h) {
            set = static_cast<TeraInsert*>(h.get_object("set", KOL_REQUIRED, kol_insert_type, nullptr));
        },
        [&](KolHandle& h, TeraResult* r) { return h.set_wide_result(r->eval(set)); });
}

int result_get_query(KOL_ARGS) {
    static const HelpOption help("Returns the query string as a TeraQuery.");
    static const KolOptionTable table = {{"-help", &help}};
    return result_method(
        payload, interp, objc, objv, "TeraResult::get_query", KOL_TIMER("TeraResult_get_query"), help, &table,
        [](KolHandle&) {},
        [](KolHandle& h, TeraResult* r) {
            // A query the script already owns keeps its handle; otherwise
            // the handle is a view lent by the result.
            bool owned = false;
            if (r->query && kol_lookup_object(r->query, &owned) && owned) {
                Tcl_SetObjResult(h.interp, Tcl_NewWideIntObj(Tcl_WideInt(intptr_t(r->query))));
                return TCL_OK;
            }
            return h.set_object_result(kol_query_type, r->query, false, r);
        });
}

int result_get_string(KOL_ARGS) {
    static const HelpOption help("Returns the query string stored\nin the structure when created.");
    static const KolOptionTable table = {{"-help", &help}};
    return result_method(
        payload, interp, objc, objv, "TeraResult::get_string", KOL_TIMER("TeraResult_get_string"), help,
        &table, [](KolHandle&) {},
        [](KolHandle& h, TeraResult* r) { return h.set_string_result(r->query_text); });
}

int result_list(KOL_ARGS) {
    static const HelpOption help(
        "This routine returns a list of the results.\nAttention: the TeraResult object is destroyed once "
        "this "
        "method is called!");
    static const FlagOption limit(0);
    static const KolOptionTable table = {{"-help", &help}, {"-limit", &limit}};
    return result_method(
        payload, interp, objc, objv, "TeraResult::list", KOL_TIMER("TeraResult_list"), help, &table,
        [](KolHandle& h) { h.option("-limit", limit); },
        [](KolHandle& h, TeraResult* r) {
            if (!h.may_destroy(r, kol_result_type)) return TCL_ERROR;
            r->high_first();
            Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
            for (const TeraCandGroup* g = r->groups; g; g = g->next) {
                // -limit: stop at the first group too big for the wanted number.
                if (limit.get(h) && int64_t(g->count) * 2 > r->num_cands_wanted) break;
                for (const TeraCand* c = g->head; c; c = c->next) {
                    Tcl_Obj* row[3] = {kol_new_string(tera_cand_text(c->string)), Tcl_NewIntObj(g->quality),
                                       kol_cand_infos(c)};
                    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewListObj(3, row));
                }
            }
            kol_unregister_object(r);
            delete r;
            return h.set_obj_result(list);
        });
}

int result_merge_unresolved(KOL_ARGS) {
    static const HelpOption help(
        "This routine merges two unresolved results into a new one,\nremoving duplicates,taking the best of "
        "multiple hits.\nAttention: it calls high_first for both single results");
    static const KolOptionTable table = {{"-help", &help}};
    TeraResult *a = nullptr, *b = nullptr;
    return result_method(
        payload, interp, objc, objv, "TeraResult::merge_unresolved", KOL_TIMER("TeraResult_merge_unresolved"),
        help, &table,
        [&](KolHandle& h) {
            a = get_result(h, "first");
            b = get_result(h, "second");
        },
        [&](KolHandle& h, TeraResult* r) {
            TeraResult::merge_unresolved(r, a, b);
            return h.set_int_result(0);
        });
}

int result_num_cands(KOL_ARGS) {
    static const HelpOption help("Returns the number of all candidates.");
    static const KolOptionTable table = {{"-help", &help}};
    return result_method(
        payload, interp, objc, objv, "TeraResult::num_cands", KOL_TIMER("TeraResult_num_cands"), help, &table,
        [](KolHandle&) {}, [](KolHandle& h, TeraResult* r) { return h.set_int_result(r->num_cands()); });
}

int result_print(KOL_ARGS) {
    static const HelpOption help("Prints a result structure.");
    static const KolOptionTable table = {{"-help", &help}};
    return result_method(
        payload, interp, objc, objv, "TeraResult::print", KOL_TIMER("TeraResult_print"), help, &table,
        [](KolHandle&) {},
        [](KolHandle& h, TeraResult* r) { return h.set_int_result(r->print_text(nullptr)); });
}

int result_qualities(KOL_ARGS) {
    static const HelpOption help(
        "Returns a list of candidate groups with\nadditional info about the quality,\nlike the number of "
        "candidates.");
    static const KolOptionTable table = {{"-help", &help}};
    return result_method(
        payload, interp, objc, objv, "TeraResult::qualities", KOL_TIMER("TeraResult_qualities"), help, &table,
        [](KolHandle&) {},
        [](KolHandle& h, TeraResult* r) {
            r->high_first();
            Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
            for (const TeraCandGroup* g = r->groups; g; g = g->next) {
                Tcl_Obj* pair[2] = {Tcl_NewIntObj(g->quality), Tcl_NewIntObj(g->count)};
                Tcl_ListObjAppendElement(nullptr, list, Tcl_NewListObj(2, pair));
            }
            return h.set_obj_result(list);
        });
}

// ---------------------------------------------------------------- TeraQuery

int query_new(KOL_ARGS) {
    static const HelpOption help("Private constructor for TeraQuery cannot be called");
    static const KolOptionTable table = {{"-help", &help}};
    return kol_command(
        payload, interp, objc, objv, "TeraQuery", KOL_TIMER("TeraQuery_priv"), &table,
        [](KolHandle& h) { h.option("-help", help); },
        [](KolHandle& h) { return h.set_object_result(kol_query_type, nullptr); });
}

// A view only forgets its handle; an owned query gives up the script's
// reference (the query lives on while a result still holds one).
int query_del(KOL_ARGS) {
    TeraQuery* q = nullptr;
    return kol_command(
        payload, interp, objc, objv, "~TeraQuery", KOL_TIMER("TeraQuery_del"), nullptr,
        [&](KolHandle& h) {
            q = static_cast<TeraQuery*>(h.get_object("object", KOL_REQUIRED, kol_query_type, nullptr));
        },
        [&](KolHandle& h) {
            bool owned = false;
            kol_lookup_object(q, &owned);
            // A result that holds the query makes the frame refuse.
            if (owned && !h.may_destroy(q, kol_query_type)) return TCL_ERROR;
            kol_unregister_object(q);
            if (owned) q->release();
            Tcl_ResetResult(h.interp);
            return TCL_OK;
        });
}

KOL_IDENT_COMMAND(query, TeraQuery, kol_query_type)

template <class Declare, class Work>
int query_method(KOL_ARGS, const char* name, AceTimer* timer, const HelpOption& help,
                 const KolOptionTable* table, Declare&& declare, Work&& work) {
    TeraQuery* q = nullptr;
    return kol_command(
        payload, interp, objc, objv, name, timer, table,
        [&](KolHandle& h) {
            q = static_cast<TeraQuery*>(h.get_object("obj", KOL_REQUIRED, kol_query_type, nullptr));
            h.option("-help", help);
            declare(h);
        },
        [&](KolHandle& h) { return work(h, q); });
}

int query_compare(KOL_ARGS) {
    static const HelpOption help("Compare the string against the query and return quality.");
    static const KolOptionTable table = {{"-help", &help}};
    const char* s = nullptr;
    return query_method(
        payload, interp, objc, objv, "TeraQuery::compare", KOL_TIMER("TeraQuery_compare"), help, &table,
        [&](KolHandle& h) { s = h.get_string("string", KOL_REQUIRED, nullptr); },
        [&](KolHandle& h, TeraQuery* q) { return h.set_int_result(q->eval(s)); });
}

int query_display(KOL_ARGS) {
    static const HelpOption help("Apply marking function to the string.");
    static const KolOptionTable table = {{"-help", &help}};
    const char* s = nullptr;
    return query_method(
        payload, interp, objc, objv, "TeraQuery::display", KOL_TIMER("TeraQuery_display"), help, &table,
        [&](KolHandle& h) { s = h.get_string("string", KOL_REQUIRED, nullptr); },
        [&](KolHandle& h, TeraQuery* q) { return h.set_string_result(q->mark(s, &h.arena)); });
}

int query_edit_distance(KOL_ARGS) {
    static const HelpOption help(
        "Factory for a TeraQuery object that can compare using different edit distance algorithm variations");
    static const FlagOption transpose(1), noGlob(0);
    static const TypeOption<const char*> mode(nullptr), model(nullptr);
    static const TypeOption<TeraMap*> map(nullptr);
    static const KolOptionTable table = {{"-help", &help}, {"-transpose", &transpose}, {"-no_glob", &noGlob},
                                         {"-mode", &mode}, {"-model", &model},         {"-map", &map}};
    const char* text = nullptr;
    return kol_command(
        payload, interp, objc, objv, "TeraQuery::edit_distance", KOL_TIMER("TeraQuery_edit_distance"), &table,
        [&](KolHandle& h) {
            h.option("-help", help);
            h.option("-transpose", transpose);
            h.option("-no_glob", noGlob);
            h.option("-mode", mode);
            h.option("-model", model);
            h.option("-map", map);
            text = h.get_string("query", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h) {
            // Without -model the maximum model; an unknown name gives raw values.
            TeraMap* m = map.get(h);
            auto* q = new TeraStandardQuery(
                text, int(TeraEval::get_enum_mode(mode.get(h))), TeraEval::get_enum_model(model.get(h)),
                m ? m : TeraMap::get_identity(), transpose.get(h) | noGlob.get(h));
            const int rc = h.set_object_result(kol_query_type, q);
            // The query compares through the map: it may not go first.
            kol_hold_with_owner(m, q);
            return rc;
        });
}

// ---------------------------------------------------------------- TeraInsert

int insert_new(KOL_ARGS) {
    return kol_command(
        payload, interp, objc, objv, "TeraInsert", KOL_TIMER("TeraInsert_new"), nullptr, [](KolHandle&) {},
        [](KolHandle& h) { return h.set_object_result(kol_insert_type, new TeraInsert()); });
}

int insert_destroy(KOL_ARGS) {
    return kol_destructor<TeraInsert>(payload, interp, objc, objv, "~TeraInsert", KOL_TIMER("TeraInsert_del"),
                                      kol_insert_type, [](TeraInsert* t) { delete t; });
}

KOL_IDENT_COMMAND(insert, TeraInsert, kol_insert_type)

int insert_ins(KOL_ARGS) {
    TeraInsert* t = nullptr;
    const char* s = nullptr;
    int info = 0;
    return kol_command(
        payload, interp, objc, objv, "TeraInsert::ins", KOL_TIMER("TeraInsert_ins"), nullptr,
        [&](KolHandle& h) {
            t = static_cast<TeraInsert*>(h.get_object("obj", KOL_REQUIRED, kol_insert_type, nullptr));
            s = h.get_string("string", KOL_REQUIRED, nullptr);
            info = h.get_int("info", KOL_REQUIRED, 0);
        },
        [&](KolHandle& h) {
            long long* slot = t->insert(s);
            if (!slot) return h.set_int_result(-1);
            *slot = info;
            return h.set_int_result(0);
        });
}

int insert_del(KOL_ARGS) {
    TeraInsert* t = nullptr;
    const char* s = nullptr;
    return kol_command(
        payload, interp, objc, objv, "TeraInsert::del", KOL_TIMER("TeraInsert_del"), nullptr,
        [&](KolHandle& h) {
            t = static_cast<TeraInsert*>(h.get_object("obj", KOL_REQUIRED, kol_insert_type, nullptr));
            s = h.get_string("string", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h) { return h.set_int_result(t->remove(s)); });
}

// ---------------------------------------------------------------- alias overlap

int alias_get(KOL_ARGS) {
    static const HelpOption help(
        "Get the minumum overlap percentage of query and candidate to trigger an alias.");
    static const KolOptionTable table = {{"-help", &help}};
    return kol_command(
        payload, interp, objc, objv, "get_alias_overlap", KOL_TIMER("get_alias_overlap"), &table,
        [](KolHandle& h) { h.option("-help", help); },
        [](KolHandle& h) { return h.set_int_result(get_alias_overlap()); });
}

int alias_set(KOL_ARGS) {
    static const HelpOption help(
        "Set the minimum overlap percentage of query and candidate to trigger an alias.\nThis is useful for "
        "preventing unexpected aliasing in COMPLETE recall.");
    static const KolOptionTable table = {{"-help", &help}};
    int value = 0;
    return kol_command(
        payload, interp, objc, objv, "set_alias_overlap", KOL_TIMER("set_alias_overlap"), &table,
        [&](KolHandle& h) {
            h.option("-help", help);
            value = h.get_int("percentage", KOL_REQUIRED, 0);
        },
        [&](KolHandle& h) { return h.set_int_result(set_alias_overlap(value)); });
}

}  // namespace

KOL_GROUP_COMMANDS(kol_result, "kol_result");
KOL_COMMAND(kol_result, result_new, "TeraResult");
KOL_COMMAND(kol_result, result_del, "~TeraResult");
KOL_COMMAND(kol_result, result_add, "TeraResult::add");
KOL_COMMAND(kol_result, result_eval, "TeraResult::eval");
KOL_COMMAND(kol_result, result_get_query, "TeraResult::get_query");
KOL_COMMAND(kol_result, result_get_string, "TeraResult::get_string");
KOL_COMMAND(kol_result, result_ident, "TeraResult::ident");
KOL_COMMAND(kol_result, result_list, "TeraResult::list");
KOL_COMMAND(kol_result, result_merge_unresolved, "TeraResult::merge_unresolved");
KOL_COMMAND(kol_result, result_num_cands, "TeraResult::num_cands");
KOL_COMMAND(kol_result, result_print, "TeraResult::print");
KOL_COMMAND(kol_result, result_qualities, "TeraResult::qualities");
KOL_COMMAND(kol_result, query_new, "TeraQuery");
KOL_COMMAND(kol_result, query_del, "~TeraQuery");
KOL_COMMAND(kol_result, query_compare, "TeraQuery::compare");
KOL_COMMAND(kol_result, query_display, "TeraQuery::display");
KOL_COMMAND(kol_result, query_edit_distance, "TeraQuery::edit_distance");
KOL_COMMAND(kol_result, query_ident, "TeraQuery::ident");
KOL_COMMAND(kol_result, insert_new, "TeraInsert");
KOL_COMMAND(kol_result, insert_destroy, "~TeraInsert");
KOL_COMMAND(kol_result, insert_del, "TeraInsert::del");
KOL_COMMAND(kol_result, insert_ident, "TeraInsert::ident");
KOL_COMMAND(kol_result, insert_ins, "TeraInsert::ins");
KOL_COMMAND(kol_result, alias_get, "get_alias_overlap");
KOL_COMMAND(kol_result, alias_set, "set_alias_overlap");
