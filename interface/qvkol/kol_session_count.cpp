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
#include "kol_result.h"
#include "kol_session.h"
#include "kol_session_act.h"

extern KolModule kol_session;

int kol_sort_abstr_mode(const char* word) {
    return sort_abstr_type(word);
}

DastResult* kol_session_assess(Tcl_Interp* interp, DastSession* session, Tcl_Obj* queries, Tcl_Obj* modes) {
    DareMultiQuery query(session->num_fields());
    if (kol_fill_multi_query(interp, &query, queries, modes) < 0) return nullptr;
    return session->assess(&query);
}

DastResult* kol_session_cross_count(Tcl_Interp* interp, DastSession* session, Tcl_Obj* queries,
                                    Tcl_Obj* modes, Tcl_Obj* freqSort, Tcl_Obj* reverse, int maxAlt,
                                    int noBlank) {
    const int n = session->num_fields();
    DareMultiQuery query(n);
    if (kol_fill_multi_query(interp, &query, queries, modes) < 0) return nullptr;
    AceAttach arena;
    int* freq = nullptr;
    int* rev = nullptr;
    int k = 0;
    if (freqSort && (k = kol_list_to_ints(interp, freqSort, &freq, &arena)) != n)
        throw KolRefusal{"BAD_COUNT", dast_query_count_message("-freq_sort values", k, n)};
    if (reverse && (k = kol_list_to_ints(interp, reverse, &rev, &arena)) != n)
        throw KolRefusal{"BAD_COUNT", dast_query_count_message("-reverse values", k, n)};
    return session->cross_count(&query, freq, rev, maxAlt, noBlank != 0);
}

namespace {

const char* const teaser_type = "class TeraTeaser * __ptr64";

#define OBJ_LINE "\n(obj) the session"
#define FIELD_LINE OBJ_LINE "\n(field) name of a session field"

// ---------------------------------------------------------------- instant updates

// The record's values, one per field of the session's base: a list of
// another length is refused before the base reads a value.
template <class Apply>
int instant_diff(KOL_ARGS, const char* name, AceTimer* timer, Apply&& apply) {
    static const ReporterOption rep{};
    static const HelpOption help(
        "Applies one record to the instant-update extension of the session's base.\n(obj) the session\n"
        "(field_strings) the record's values, one per base field in field order\n(block_id) the block id "
        "of the record\n(-rep) reporter of the messages");
    static const KolOptionTable table = {{"-help", &help}, {"-rep", &rep}};
    Tcl_Obj* values = nullptr;
    long long block = 1;
    return kol_session_command(
        payload, interp, objc, objv, name, timer, table, help,
        [&](KolHandle& h) {
            values = h.get_obj("field_strings", KOL_REQUIRED, nullptr);
            block = h.get_wide("block_id", KOL_OPTIONAL, 1);
            h.option("-rep", rep);
        },
        [&](KolHandle& h, DastSession* s) {
            DastBaseRecall* base = s->get_base();
            const char** strings = nullptr;
            const int n = h.get_string_list(values, &strings);
            if (!base || n != base->get_num_fields()) return h.set_int_result(-1);
            return h.set_int_result(apply(base, strings, block, rep.get(h)));
        });
}

int apply_instant_diff(KOL_ARGS) {
    return instant_diff(payload, interp, objc, objv, "DastSession::apply_instant_diff",
                        KOL_TIMER("DastSession_apply_instant_diff"),
                        [](DastBaseRecall* base, const char** strings, long long block, AceReporter* rep) {
                            return base->apply_instant_diff(strings, block, rep);
                        });
}

int apply_instant_diff_snapshotted(KOL_ARGS) {
    return instant_diff(payload, interp, objc, objv, "DastSession::apply_instant_diff_snapshotted",
                        KOL_TIMER("DastSession_apply_instant_diff_snapshotted"),
                        [](DastBaseRecall* recall, const char** strings, long long block, AceReporter* rep) {
                            // A joined base writes its updates into its main base.
                            auto* multi = dynamic_cast<DastMultiBase*>(recall);
                            DastBase* base = multi ? multi->get_main() : dynamic_cast<DastBase*>(recall);
                            return base ? base->apply_instant_diff_snapshotted(strings, block, rep) : -1;
                        });
}

KOL_SESSION_ACT(activate_instant_snapshot, "activate_instant_snapshot",
                "Moves the session to the newest instant-update snapshot of its base." OBJ_LINE, ,
                h.set_int_result(s->activate_instant_snapshot()))

// ---------------------------------------------------------------- sort keys, assessment, cache

KOL_SESSION_ACT(add_context_sort_key, "add_context_sort_key",
                "Adds a sort key of the context based on a lower level abstraction." OBJ_LINE
                "\n(sort_field) name of the sort field\n(sort_abstr) MIN (minimum), MAX (maximum) or any "
                "other word (first record) for the records of an abstraction",
                a = h.get_string("sort_field", KOL_REQUIRED, nullptr);
                b = h.get_string("sort_abstr", KOL_OPTIONAL, "MIN"),
                h.set_int_result(s->add_context_sort_key(a, kol_sort_abstr_mode(b))))

KOL_SESSION_ACT(clear_context_sort_key, "clear_context_sort_key",
                "Removes the abstraction sort key based on a lower level abstraction", ,
                h.set_int_result(s->clear_context_sort_key()))

KOL_SESSION_ACT(
    assess, "assess",
    "Assesses the queries by the session's rules." OBJ_LINE
    "\n(field_queries) one query per session field\n(field_modes) one call mode per session field",
    o = h.get_obj("field_queries", KOL_REQUIRED, nullptr);
    o2 = h.get_obj("field_modes", KOL_REQUIRED, nullptr),
    h.set_object_result(kol_result_type, kol_session_assess(h.interp, s, o, o2)))

int cache(KOL_ARGS) {
    static const HelpOption help(
        "Makes a result the session's cached result; the session owns it from then on and its handle is "
        "no longer valid. Without a result the cached result is deleted." OBJ_LINE
        "\n(result) the result to keep");
    static const KolOptionTable table = {{"-help", &help}};
    DastResult* r = nullptr;
    return kol_session_command(
        payload, interp, objc, objv, "DastSession::cache", KOL_TIMER("DastSession_cache"), table, help,
        [&](KolHandle& h) {
            r = static_cast<DastResult*>(h.get_object("result", KOL_OPTIONAL, kol_result_type, nullptr));
        },
        [&](KolHandle& h, DastSession* s) {
            // A result lent by another object is not the script's to give.
            bool owned = false;
            if (r && kol_lookup_object(r, &owned) && !owned) return h.set_int_result(-1);
            // The session's own cached result is kept as it is.
            if (r && r == s->get_cached_result()) return h.set_int_result(0);
            if (r) kol_unregister_object(r);
            s->cache_result(r);
            return h.set_int_result(0);
        });
}

KOL_SESSION_ACT(get_cached_result, "get_cached_result",
                "Returns last computed result.\nThe session gives it up: the caller owns it and frees it "
                "with ~DastResult." OBJ_LINE,
                , h.set_object_result(kol_result_type, s->take_cached_result()))

// ---------------------------------------------------------------- clearing, cloning, configuring

int clear(KOL_ARGS) {
    static const HelpOption help(
        "Clears the query and mode of a field." FIELD_LINE
        "\n(-reeval_volatile) select again the array-operation fields that depended on it");
    static const FlagOption reeval(0);
    static const KolOptionTable table = {{"-help", &help}, {"-reeval_volatile", &reeval}};
    const char* field = nullptr;
    return kol_session_command(
        payload, interp, objc, objv, "DastSession::clear", KOL_TIMER("DastSession_clear"), table, help,
        [&](KolHandle& h) {
            field = h.get_string("field", KOL_REQUIRED, nullptr);
            h.option("-reeval_volatile", reeval);
        },
        [&](KolHandle& h, DastSession* s) { return h.set_int_result(s->clear(field, reeval.get(h) != 0)); });
}

KOL_SESSION_ACT(clear_abstraction, "clear_abstraction",
                "Leaves the abstraction level: the session works on the records again." OBJ_LINE, ,
                h.set_int_result(s->clear_abstraction()))
KOL_SESSION_ACT(clear_all, "clear_all",
                "Clears every field, deletes the cached result and releases the context." OBJ_LINE, ,
                h.set_int_result(s->clear_all()))
KOL_SESSION_ACT(clear_field_force_exact, "clear_field_force_exact",
                "Lets non-exact hits on this field reach quality 255 again." OBJ_LINE
                "\n(field_name) name of a session field",
                a = h.get_string("field_name", KOL_REQUIRED, nullptr),
                h.set_int_result(s->config().clear_field_force_exact(a)))
KOL_SESSION_ACT(clone, "clone",
                "Creates a new DastSession object which is a exact clone of the calling session.", ,
                h.set_object_result(kol_session_type, s->clone(true, AceReporter::use_default())))

int config_session(KOL_ARGS) {
    static const HelpOption help(
        "Applies a session configuration string." OBJ_LINE
        "\n(config_string) keyword and value lines\n(-rep) reporter of the messages");
    static const ReporterOption rep{};
    static const KolOptionTable table = {{"-help", &help}, {"-rep", &rep}};
    const char* text = nullptr;
    return kol_session_command(
        payload, interp, objc, objv, "DastSession::config_session", KOL_TIMER("DastSession_config_session"),
        table, help,
        [&](KolHandle& h) {
            text = h.get_string("config_string", KOL_REQUIRED, nullptr);
            h.option("-rep", rep);
        },
        [&](KolHandle& h, DastSession* s) {
            NullReporter quiet;
            return h.set_int_result(s->config_session(text, rep.get(h) ? rep.get(h) : &quiet));
        });
}

KOL_SESSION_ACT(copy_result, "copy_result",
                "Sets the query and mode of one field on another and copies its hits where the fields "
                "allow it." OBJ_LINE "\n(field_from) the source field\n(field_to) the target field",
                a = h.get_string("field_from", KOL_REQUIRED, nullptr);
                b = h.get_string("field_to", KOL_REQUIRED, nullptr), h.set_int_result(s->copy_result(a, b)))

// ---------------------------------------------------------------- counting

int count(KOL_ARGS) {
    static const HelpOption help(
        "Counts the values of a field among the records of the context." FIELD_LINE
        "\n(query) query string restricting the count (with a mode other than empty)\n(mode) recall mode of "
        "the query\n(-freq_sort) order the values by frequency\n(-reverse) reverse the order\n(-group) "
        "group the values into from-to ranges\n(-disable_blank) no value for records without a string\n"
        "(-collapse_numeric) collapse numeric values\n(-relation) MIN, MAX, SUM or DEDUP: how the related "
        "field's values are combined\n(-related) the related session field\n(-dedup_aliases) nonzero: "
        "count a record once across its local aliases\n(-group_equidistant) nonzero: equidistant groups\n"
        "(-enforce_groups) number of groups to enforce, also the most values when positive\n"
        "(-remove_empty) nonzero: remove empty groups\n(-min_value) lowest quality of a counted record "
        "(negative: the first combination's)\n(-num_cands) most values (negative: the first "
        "combination's)\n(-max_dist) largest quality spread (negative: the first combination's)");
    static const FlagOption freq(0), reverse(0), group(0), blank(0), collapse(0);
    static const TypeOption<const char*> relation("SUM"), related(nullptr);
    static const TypeOption<int> dedup(0), equidistant(0), enforce(-1), removeEmpty(-1), minValue(-1),
        numCands(-1), maxDist(-1);
    static const KolOptionTable table = {{"-help", &help},
                                         {"-freq_sort", &freq},
                                         {"-reverse", &reverse},
                                         {"-group", &group},
                                         {"-disable_blank", &blank},
                                         {"-collapse_numeric", &collapse},
                                         {"-relation", &relation},
                                         {"-related", &related},
                                         {"-dedup_aliases", &dedup},
                                         {"-group_equidistant", &equidistant},
                                         {"-enforce_groups", &enforce},
                                         {"-remove_empty", &removeEmpty},
                                         {"-min_value", &minValue},
                                         {"-num_cands", &numCands},
                                         {"-max_dist", &maxDist}};
    const char *field = nullptr, *query = nullptr, *mode = nullptr;
    return kol_session_command(
        payload, interp, objc, objv, "DastSession::count", KOL_TIMER("DastSession_count"), table, help,
        [&](KolHandle& h) {
            field = h.get_string("field", KOL_REQUIRED, nullptr);
            query = h.get_string("query", KOL_REQUIRED, nullptr);
            mode = h.get_string("mode", KOL_REQUIRED, nullptr);
            // In the order of the command's listing.
            for (const char* n :
                 {"-freq_sort", "-reverse", "-group", "-disable_blank", "-collapse_numeric", "-relation",
                  "-related", "-dedup_aliases", "-group_equidistant", "-enforce_groups", "-remove_empty",
                  "-min_value", "-num_cands", "-max_dist"})
                h.option(n, *table.at(n));
        },
        [&](KolHandle& h, DastSession* s) {
            DastSession::CountArgs args;
            args.query = query;
            args.mode = kol_call_mode(mode, -1);
            args.freqSort = freq.get(h) != 0;
            args.reverse = reverse.get(h) != 0;
            args.group = group.get(h) != 0;
            args.relation = relation.get(h);
            args.relField = related.get(h);
            args.disableBlank = blank.get(h) != 0;
            args.dedupAliases = dedup.get(h);
            args.groupEquidistant = equidistant.get(h);
            args.collapse = collapse.get(h) != 0;
            args.enforceGroups = enforce.get(h);
            args.removeEmpty = removeEmpty.get(h);
            args.minValue = minValue.get(h);
            args.maxAlt = numCands.get(h);
            args.maxDist = maxDist.get(h);
            return h.set_object_result(kol_result_type, s->count(field, args));
        });
}

int cross_count(KOL_ARGS) {
    static const HelpOption help(
        "Does a count over multiple fields.\n(obj) the session\n(-no_blank) leave out values without a "
        "string\n(-freq_sort) per field 1 to sort its values by frequency\n(-reverse) per field 1 to "
        "reverse the frequency order\n(-max_alt) most values per field\n(field_queries) one query per "
        "session field\n(field_modes) one call mode per session field");
    static const FlagOption noBlank(0);
    static const TypeOption<Tcl_Obj*> freq(nullptr), reverse(nullptr);
    static const TypeOption<int> maxAlt(250);
    static const KolOptionTable table = {{"-help", &help},
                                         {"-no_blank", &noBlank},
                                         {"-freq_sort", &freq},
                                         {"-reverse", &reverse},
                                         {"-max_alt", &maxAlt}};
    Tcl_Obj *queries = nullptr, *modes = nullptr;
    return kol_session_command(
        payload, interp, objc, objv, "DastSession::cross_count", KOL_TIMER("DastSession_cross_count"), table,
        help,
        [&](KolHandle& h) {
            h.option("-no_blank", noBlank);
            h.option("-freq_sort", freq);
            h.option("-reverse", reverse);
            h.option("-max_alt", maxAlt);
            queries = h.get_obj("field_queries", KOL_REQUIRED, nullptr);
            modes = h.get_obj("field_modes", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h, DastSession* s) {
            return h.set_object_result(
                kol_result_type, kol_session_cross_count(h.interp, s, queries, modes, freq.get(h),
                                                         reverse.get(h), maxAlt.get(h), noBlank.get(h)));
        });
}

int dedup_context(KOL_ARGS) {
    static const HelpOption help(
        "Deduplicates the strings on a countable field and keeps, of the context, the records with the "
        "first occurrence of each entry.\n(obj) the session\n(-global) make the result global instead of "
        "local\n(-save_field) give the result to this field instead of the deduplicated one\n(field) the "
        "countable session field");
    static const FlagOption global(0);
    static const TypeOption<const char*> save(nullptr);
    static const KolOptionTable table = {{"-help", &help}, {"-global", &global}, {"-save_field", &save}};
    const char* field = nullptr;
    return kol_session_command(
        payload, interp, objc, objv, "DastSession::dedup_context", KOL_TIMER("DastSession_dedup_context"),
        table, help,
        [&](KolHandle& h) {
            h.option("-global", global);
            h.option("-save_field", save);
            field = h.get_string("field", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h, DastSession* s) {
            return h.set_int_result(s->dedup_context(field, global.get(h) != 0, save.get(h)));
        });
}

KOL_SESSION_ACT(deselect, "deselect",
                "Taking all fields in list out of context without changing any query or mode.\n(field_names) "
                "List of fields to be taken out of context",
                o = h.get_obj("fields", KOL_REQUIRED, nullptr), [&] {
                    const char** names = nullptr;
                    const int n = h.get_string_list(o, &names);
                    return h.set_int_result(s->deselect(names, n));
                }())

KOL_SESSION_ACT(evaluate_flexform_alternatives, "evaluate_flexform_alternatives",
                "Executes FlexForm for multiple input queries,\nand merges the received results.\n(cfield) "
                "Name of the control field\n(ifield) Name of the FlexForm input field\n(mode)   Recall mode "
                "for the FlexForm control field",
                a = h.get_string("cfield", KOL_REQUIRED, nullptr);
                b = h.get_string("ifield", KOL_REQUIRED, nullptr);
                c = h.get_string("mode", KOL_REQUIRED, nullptr),
                h.set_int_result(s->evaluate_flexform_alternatives(a, b, c, AceReporter::use_default())))

int fill_teaser(KOL_ARGS) {
    static const HelpOption help(
        "Add the candidate strings from one field to a teaser configuration.\n(obj) the session\n"
        "(-with_alias) add the aliases of the candidates too\n(-min_value) minimum value to add "
        "candidates: groups of this quality or above are added\n(teaser) the teaser\n(field) the "
        "session field");
    static const FlagOption alias(0);
    static const TypeOption<int> minValue(0);
    static const KolOptionTable table = {
        {"-help", &help}, {"-with_alias", &alias}, {"-min_value", &minValue}};
    TeraTeaser* teaser = nullptr;
    const char* field = nullptr;
    return kol_session_command(
        payload, interp, objc, objv, "DastSession::fill_teaser", KOL_TIMER("DastSession_fill_teaser"), table,
        help,
        [&](KolHandle& h) {
            h.option("-with_alias", alias);
            h.option("-min_value", minValue);
            teaser = static_cast<TeraTeaser*>(h.get_object("teaser", KOL_REQUIRED, teaser_type, nullptr));
            field = h.get_string("field", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h, DastSession* s) {
            return h.set_int_result(s->fill_teaser(teaser, field, alias.get(h) != 0, minValue.get(h)));
        });
}

KOL_SESSION_ACT(
    generate_sample, "generate_sample",
    "Produces a result with a sample of candidates on a recently cleared field.\n(field)           "
    "Name of the field to be cleared",
    a = h.get_string("field", KOL_REQUIRED, nullptr),
    h.set_object_result(kol_result_type, s->generate_sample(a)))

// ---------------------------------------------------------------- rows, summaries, totals

int get_row(KOL_ARGS) {
    static const HelpOption help(
        "Returns records of the context, or the listed ones, as suggestions of quality 255.\n(obj) the "
        "session\n(-reverse) from the end, the last record first\n(-sort_field) session fields to sort "
        "by, each with an optional +, - (descending) and < or > (minimum or maximum record of an "
        "abstraction)\n(-from) first position\n(-to) end position (-1: all)\n(-sort_abstr) MIN, MAX or "
        "DEFAULT: the record of an abstraction a sort key uses\n(record_list) empty for the context, or "
        "ids and ranges joined by |, as 1|3|10-20");
    static const FlagOption reverse(0);
    static const TypeOption<const char*> sortField(nullptr), sortAbstr("DEFAULT");
    static const TypeOption<int> from(0), to(-1);
    static const KolOptionTable table = {
        {"-help", &help}, {"-reverse", &reverse}, {"-sort_field", &sortField},
        {"-from", &from}, {"-to", &to},           {"-sort_abstr", &sortAbstr}};
    const char* list = nullptr;
    return kol_session_command(
        payload, interp, objc, objv, "DastSession::get_row", KOL_TIMER("DastSession_get_row"), table, help,
        [&](KolHandle& h) {
            h.option("-reverse", reverse);
            h.option("-sort_field", sortField);
            h.option("-from", from);
            h.option("-to", to);
            h.option("-sort_abstr", sortAbstr);
            list = h.get_string("record_list", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h, DastSession* s) {
            const bool back = reverse.get(h) != 0;
            const char* word = sortAbstr.get(h);
            int mode = kol_sort_abstr_mode(word);
            if (back && word && std::strcmp(word, "DEFAULT") == 0) mode = 8;
            // An empty list selects the records of the context.
            return h.set_object_result(kol_result_type, s->get_row(*list ? list : nullptr, sortField.get(h),
                                                                   from.get(h), to.get(h), back, mode));
        });
}

KOL_SESSION_ACT(get_summary, "get_summary", "Creates a string containing summary." OBJ_LINE, ,
                h.set_string_result(s->get_summary(&h.arena)))

int set_count(KolHandle& h, int64_t n) {
    return h.set_wide_result(n);
}
KOL_SESSION_ACT(get_total_count, "get_total_count",
                "Get the number of occurrences of the entry string, disregarding the context.\n(obj) the "
                "session\n(session_field_name) name of a session field\n(entry_string) the entry, matched "
                "exactly",
                a = h.get_string("session_field_name", KOL_REQUIRED, nullptr);
                b = h.get_string("entry_string", KOL_REQUIRED, nullptr),
                set_count(h, s->get_total_count(a, b)))
KOL_SESSION_ACT(get_total_count_by_idx, "get_total_count_by_idx",
                "Get the number of occurrences of the entry string, disregarding the context.\n(obj) the "
                "session\n(session_field_idx) index of a session field\n(entry_string) the entry, matched "
                "exactly",
                i = h.get_int("session_field_idx", KOL_REQUIRED, 0);
                b = h.get_string("entry_string", KOL_REQUIRED, nullptr),
                set_count(h, s->get_total_count_by_idx(i, b)))

}  // namespace

KOL_COMMAND(kol_session, activate_instant_snapshot, "DastSession::activate_instant_snapshot");
KOL_COMMAND(kol_session, add_context_sort_key, "DastSession::add_context_sort_key");
KOL_COMMAND(kol_session, apply_instant_diff, "DastSession::apply_instant_diff");
KOL_COMMAND(kol_session, apply_instant_diff_snapshotted, "DastSession::apply_instant_diff_snapshotted");
KOL_COMMAND(kol_session, assess, "DastSession::assess");
KOL_COMMAND(kol_session, cache, "DastSession::cache");
KOL_COMMAND(kol_session, clear, "DastSession::clear");
KOL_COMMAND(kol_session, clear_abstraction, "DastSession::clear_abstraction");
KOL_COMMAND(kol_session, clear_all, "DastSession::clear_all");
KOL_COMMAND(kol_session, clear_context_sort_key, "DastSession::clear_context_sort_key");
KOL_COMMAND(kol_session, clear_field_force_exact, "DastSession::clear_field_force_exact");
KOL_COMMAND(kol_session, clone, "DastSession::clone");
KOL_COMMAND(kol_session, config_session, "DastSession::config_session");
KOL_COMMAND(kol_session, copy_result, "DastSession::copy_result");
KOL_COMMAND(kol_session, count, "DastSession::count");
KOL_COMMAND(kol_session, cross_count, "DastSession::cross_count");
KOL_COMMAND(kol_session, dedup_context, "DastSession::dedup_context");
KOL_COMMAND(kol_session, deselect, "DastSession::deselect");
KOL_COMMAND(kol_session, evaluate_flexform_alternatives, "DastSession::evaluate_flexform_alternatives");
KOL_COMMAND(kol_session, fill_teaser, "DastSession::fill_teaser");
KOL_COMMAND(kol_session, generate_sample, "DastSession::generate_sample");
KOL_COMMAND(kol_session, get_cached_result, "DastSession::get_cached_result");
KOL_COMMAND(kol_session, get_row, "DastSession::get_row");
KOL_COMMAND(kol_session, get_summary, "DastSession::get_summary");
KOL_COMMAND(kol_session, get_total_count, "DastSession::get_total_count");
KOL_COMMAND(kol_session, get_total_count_by_idx, "DastSession::get_total_count_by_idx");
