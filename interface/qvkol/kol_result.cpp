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
#include "kol/row.h"
#include "kol_tera_types.h"

KolModule kol_result = {0, nullptr, __FILE__, nullptr};

namespace kol_result_cmds {
namespace {

// A string table with a 64-bit value per string, ordered by string; it
// always holds the empty string with 0.
struct TeraInsert : AceBigTree<long long> {};

constexpr auto res = kol_self<TeraResult>;
constexpr auto query = kol_self<TeraQuery>;
constexpr auto insert = kol_self<TeraInsert>;

// clang-format off
const KolRow rows[] = {
    // ---------------------------------------------------------------- TeraResult
    {"TeraResult", nullptr,
     "This routine creates an empty result structure\nfor collecting candidates",
     {kol::obj("-old", kol_tera_result_type), kol::num("-min", 50), kol::num("-cands", 10), kol::num("-dist", 255),
      kol::obj("-query", kol_query_type), kol::str("string").optional()},
     [](KolCall& c) -> KolOut {
         // The result takes a reference of its own, so the script's handle
         // and the result each give up one.
         auto* q = c.obj<TeraQuery>("-query");
         if (q) q->retain();
         auto* r = new TeraResult(c.str("string"), c.num("-min"), c.num("-cands"), c.num("-dist"), q);
         const int rc = c.h.set_object_result(kol_tera_result_type, r);
         kol_hold_with_owner(q, r);
         return rc;
     }},
    {"TeraResult::add", kol_tera_result_type,
     "This routine adds a candidate to a prepared TeraResult structure",
     {kol::num("value"), kol::num("info"), kol::str("string").optional()},
     [](KolCall& c) -> KolOut {
         TeraResult* r = res(c);
         const char* string = c.str("string");
         auto* k = new TeraCand();
         TeraCand::init_single(k, unsigned(c.num("info")), string ? r->arena.strdup(string) : nullptr);
         // The kernel brings a best-first result back into its order.
         return r->add(c.num("value"), k);
     }, KOL_INT},
    {"TeraResult::eval", kol_tera_result_type,
     "If result matches, insert candidate into the BigTree.", {kol::obj("set", kol_insert_type)},
     KOL_DO(res(c)->eval(c.obj<TeraInsert>("set"))), KOL_WIDE},
    {"TeraResult::get_query", kol_tera_result_type,
     "Returns the query string as a TeraQuery.", {},
     [](KolCall& c) -> KolOut {
         // A query the script already owns keeps its handle; otherwise the
         // handle is a view lent by the result.
         TeraResult* r = res(c);
         bool owned = false;
         if (r->query && kol_lookup_object(r->query, &owned) && owned) {
             Tcl_SetObjResult(c.h.interp, Tcl_NewWideIntObj(Tcl_WideInt(intptr_t(r->query))));
             return TCL_OK;
         }
         return c.h.set_object_result(kol_query_type, r->query, false, r);
     }},
    {"TeraResult::get_string", kol_tera_result_type,
     "Returns the query string stored\nin the structure when created.", {}, KOL_DO(res(c)->query_text),
     KOL_STRING},
    {"TeraResult::list", kol_tera_result_type,
     "This routine returns a list of the results.\nAttention: the TeraResult object is destroyed once this "
     "method is called!", {kol::flag("-limit", 0)},
     [](KolCall& c) -> KolOut {
         TeraResult* r = res(c);
         if (!c.h.may_destroy(r, kol_tera_result_type)) return TCL_ERROR;
         r->high_first();
         Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
         for (const TeraCandGroup* g = r->groups; g; g = g->next) {
             // -limit: stop at the first group too big for the wanted number.
             if (c.flags() && int64_t(g->count) * 2 > r->num_cands_wanted) break;
             for (const TeraCand* k = g->head; k; k = k->next) {
                 Tcl_Obj* row[3] = {kol_new_string(tera_cand_text(k->string)), Tcl_NewIntObj(g->quality),
                                    kol_cand_infos(k)};
                 Tcl_ListObjAppendElement(nullptr, list, Tcl_NewListObj(3, row));
             }
         }
         kol_unregister_object(r);
         delete r;
         return c.h.set_obj_result(list);
     }},
    {"TeraResult::merge_unresolved", kol_tera_result_type,
     "This routine merges two unresolved results into a new one,\nremoving duplicates,taking the best of "
     "multiple hits.\nAttention: it calls high_first for both single results",
     {kol::obj("first", kol_tera_result_type), kol::obj("second", kol_tera_result_type)},
     [](KolCall& c) -> KolOut {
         // The merge lets go of the target's query, which may go with it:
         // the view of it that the target lent goes too.
         TeraResult* r = res(c);
         const TeraQuery* before = r->query;
         TeraResult::merge_unresolved(r, c.obj<TeraResult>("first"), c.obj<TeraResult>("second"));
         if (before && before != r->query && kol_lookup_owner(before) == r) kol_unregister_object(before);
         return 0;
     }, KOL_INT},
    {"TeraResult::num_cands", kol_tera_result_type,
     "Returns the number of all candidates.", {}, KOL_DO(res(c)->num_cands()), KOL_INT},
    {"TeraResult::print", kol_tera_result_type,
     "Prints a result structure.", {}, KOL_DO(res(c)->print_text(nullptr)), KOL_INT},
    {"TeraResult::qualities", kol_tera_result_type,
     "Returns a list of candidate groups with\nadditional info about the quality,\nlike the number of "
     "candidates.", {},
     [](KolCall& c) -> KolOut {
         res(c)->high_first();
         Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
         for (const TeraCandGroup* g = res(c)->groups; g; g = g->next) {
             Tcl_Obj* pair[2] = {Tcl_NewIntObj(g->quality), Tcl_NewIntObj(g->count)};
             Tcl_ListObjAppendElement(nullptr, list, Tcl_NewListObj(2, pair));
         }
         return c.h.set_obj_result(list);
     }},

    // ---------------------------------------------------------------- TeraQuery
    {"TeraQuery", nullptr,
     "Private constructor for TeraQuery cannot be called", {}, KOL_DO(nullptr), KOL_OWNED, kol_query_type, 0,
     "TeraQuery_priv"},
    {"TeraQuery::compare", kol_query_type,
     "Compare the string against the query and return quality.", {kol::str("string")},
     KOL_DO(query(c)->eval(c.str("string"))), KOL_INT},
    {"TeraQuery::display", kol_query_type,
     "Apply marking function to the string.", {kol::str("string")},
     KOL_DO(query(c)->mark(c.str("string"), &c.h.arena)), KOL_STRING},
    {"TeraQuery::edit_distance", nullptr,
     "Factory for a TeraQuery object that can compare using different edit distance algorithm variations",
     {kol::flag("-transpose", 1), kol::flag("-no_glob", 0), kol::str("-mode"), kol::str("-model"),
      kol::obj("-map", kol_map_type), kol::str("query")},
     [](KolCall& c) -> KolOut {
         // Without -model the maximum model; an unknown name gives raw values.
         auto* m = c.obj<TeraMap>("-map");
         auto* q = new TeraStandardQuery(c.str("query"), int(TeraEval::get_enum_mode(c.str("-mode"))),
                                         TeraEval::get_enum_model(c.str("-model")),
                                         m ? m : TeraMap::get_identity(), c.flags());
         const int rc = c.h.set_object_result(kol_query_type, q);
         // The query compares through the map: it may not go first.
         kol_hold_with_owner(m, q);
         return rc;
     }},

    // ---------------------------------------------------------------- TeraInsert
    {"TeraInsert", nullptr, nullptr, {}, KOL_DO(new TeraInsert()), KOL_OWNED, kol_insert_type},
    {"TeraInsert::ins", kol_insert_type, nullptr, {kol::str("string"), kol::num("info")},
     [](KolCall& c) -> KolOut {
         long long* slot = insert(c)->insert(c.str("string"));
         if (!slot) return -1;
         *slot = c.num("info");
         return 0;
     }, KOL_INT},
    {"TeraInsert::del", kol_insert_type, nullptr, {kol::str("string")},
     KOL_DO(insert(c)->remove(c.str("string"))), KOL_INT},

    // ---------------------------------------------------------------- alias overlap
    {"get_alias_overlap", nullptr,
     "Get the minumum overlap percentage of query and candidate to trigger an alias.", {},
     KOL_DO(get_alias_overlap()), KOL_INT, nullptr, KOL_NAME_TIMER},
    {"set_alias_overlap", nullptr,
     "Set the minimum overlap percentage of query and candidate to trigger an alias.\nThis is useful for "
     "preventing unexpected aliasing in COMPLETE recall.", {kol::num("percentage")},
     KOL_DO(set_alias_overlap(c.num("percentage"))), KOL_INT, nullptr, KOL_NAME_TIMER},
};
// clang-format on

// A lent result (another object's) is refused by the frame.
KOL_DELETE_ROWS(kol_result, result, TeraResult, kol_tera_result_type);

// Not a row: a view only forgets its handle; an owned query gives up the script's
// reference (the query lives on while a result still holds one).
int query_del(KOL_ARGS) {
    return kol_object_command<TeraQuery>(payload, interp, objc, objv, "~TeraQuery",
                                         KOL_TIMER("TeraQuery_del"), kol_query_type,
                                         [](KolHandle& h, TeraQuery* q) {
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

KOL_DELETE_ROWS(kol_result, insert, TeraInsert, kol_insert_type);

}  // namespace

KOL_GROUP_COMMANDS(kol_result, "kol_result");
KOL_ROWS(kol_result, rows);
KOL_COMMAND(kol_result, query_del, "~TeraQuery");
KOL_COMMAND(kol_result, query_ident, "TeraQuery::ident");

}  // namespace kol_result_cmds
