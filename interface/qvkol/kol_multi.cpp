// Multi-word indexes and the decomposition alias finder (TeraMulti,
// TeraMultiAlias).
//
// Ownership of handles: both are owned by their handle. The map of
// TeraMulti::get_tera_map is a view lent by the index. Results of a recall
// are the script's and hold the index (their queries rate through its map).
#include <memory>
#include <string>

#include "ace/core/reporter.h"
#include "tera/compare/eval.h"
#include "tera/multi/multi.h"
#include "tera/result/result.h"
#include "tera/text/map.h"
#include "tera/transform/transform.h"

#include "kol/command.h"
#include "kol/convert.h"
#include "kol/kol.h"
#include "kol/reporter.h"
#include "kol_tera_types.h"

KolModule kol_multi = {0, nullptr, __FILE__, nullptr};

namespace {

const char* const multi_type = "class TeraMulti * __ptr64";
const char* const alias_type = "class TeraMultiAlias * __ptr64";

int multi_new(KOL_ARGS) {
    static const HelpOption help("Create a multi word structure using a separator");
    static const FlagOption useAuto(0);
    static const KolOptionTable table = {{"-help", &help}, {"-use_auto", &useAuto}};
    const TeraMap* cfg = nullptr;
    const char* sep = " ";
    const TeraTransform* trafo = nullptr;
    return kol_command(
        payload, interp, objc, objv, "TeraMulti", KOL_TIMER("TeraMulti_new"), &table,
        [&](KolHandle& h) {
            h.option("-help", help);
            h.option("-use_auto", useAuto);
            cfg = static_cast<const TeraMap*>(h.get_object("config", KOL_REQUIRED, kol_map_type, nullptr));
            sep = h.get_string("separator", KOL_OPTIONAL, " ");
            trafo = static_cast<const TeraTransform*>(
                h.get_object("transform", KOL_OPTIONAL, kol_transform_type, nullptr));
        },
        [&](KolHandle& h) {
            auto* m = new TeraMulti(cfg, sep ? sep[0] : 0, trafo, useAuto.get(h) != 0);
            return h.set_object_result(multi_type, m);
        });
}

KOL_DELETE_COMMANDS(multi, TeraMulti, multi_type)

// A build or load replaces the single-word structure and its map: the view
// of the old map is forgotten.
void forget_map_view(const TeraMulti* m) {
    const TeraMap* old = m->get_tera_map();
    if (old && kol_lookup_owner(old) == m) kol_unregister_object(old);
}

int multi_factory(KOL_ARGS) {
    static const HelpOption help("Create a new TeraMulti object by loading it from file\n");
    static const KolOptionTable table = {{"-help", &help}};
    const char* file = nullptr;
    return kol_command(
        payload, interp, objc, objv, "TeraMulti::factory", KOL_TIMER("TeraMulti_factory"), &table,
        [&](KolHandle& h) {
            h.option("-help", help);
            file = h.get_string("filename", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h) {
            return h.set_object_result(multi_type, AceWrap::factory_path(file, TeraMulti::TYPE_NAME));
        });
}

template <class Declare, class Work>
int multi_method(KOL_ARGS, const char* name, AceTimer* timer, const HelpOption& help,
                 const KolOptionTable* table, Declare&& declare, Work&& work) {
    return kol_method<TeraMulti>(payload, interp, objc, objv, name, timer, multi_type, &help, table, declare,
                                 work);
}

const char* const dump_help =
    "Dumps a compiled structure onto disk for later use with load.\nWrites the current state of a binary "
    "edit "
    "distance object can to file.\nWarning:\nThis binary is only valid for systems with same endianess!\nThe "
    "configuration must be equivalent before dumping and when loading.";

int multi_load(KOL_ARGS) {
    static const HelpOption help(
        "Loads a binary compiled structure into memory.\nA previous state of a binary edit distance object "
        "can be "
        "restored from file.\nWarning:\nThis binary is only valid for systems with same endianess!\nThe "
        "configuration must be equivalent before dumping and when loading.");
    static const FlagOption map(0);
    static const KolOptionTable table = {{"-help", &help}, {"-map", &map}};
    const char* file = nullptr;
    return multi_method(
        payload, interp, objc, objv, "TeraMulti::load", KOL_TIMER("TeraMulti_load"), help, &table,
        [&](KolHandle& h) {
            h.option("-map", map);
            file = h.get_string("filename", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h, TeraMulti* m) {
            if (!h.may_rebuild(m, multi_type)) return TCL_ERROR;
            forget_map_view(m);
            return h.set_wide_result(m->load(file, map.get(h) ? 1 : 0, AceReporter::use_default()));
        });
}

int multi_dump(KOL_ARGS) {
    static const HelpOption help(dump_help);
    static const ReporterOption report{};
    static const KolOptionTable table = {{"-help", &help}, {"-report", &report}};
    const char* file = nullptr;
    return multi_method(
        payload, interp, objc, objv, "TeraMulti::dump", KOL_TIMER("TeraMulti_dump"), help, &table,
        [&](KolHandle& h) {
            h.option("-report", report);
            file = h.get_string("filename", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h, TeraMulti* m) { return h.set_wide_result(m->dump(file, report.get(h))); });
}

int multi_memory(KOL_ARGS) {
    static const HelpOption help("Converts a list of mem_points into a hierarchical tcl list.\n");
    static const KolOptionTable table = {{"-help", &help}};
    const char* title = nullptr;
    return multi_method(
        payload, interp, objc, objv, "TeraMulti::memory", KOL_TIMER("TeraMulti_memory"), help, &table,
        [&](KolHandle& h) { title = h.get_string("title", KOL_REQUIRED, nullptr); },
        [&](KolHandle& h, TeraMulti* m) {
            return h.set_obj_result(kol_mem_points_to_list(h.interp, m->memory(title), 0, 0));
        });
}

int multi_words(KOL_ARGS) {
    static const HelpOption help(
        "Reconstructs ordered information,\nor reconstructs information by the line(simple words)");
    static const FlagOption infos(0);
    static const KolOptionTable table = {{"-help", &help}, {"-infos", &infos}};
    const char* file = nullptr;
    return multi_method(
        payload, interp, objc, objv, "TeraMulti::words", KOL_TIMER("TeraMulti_words"), help, &table,
        [&](KolHandle& h) {
            h.option("-infos", infos);
            file = h.get_string("filename", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h, TeraMulti* m) { return h.set_int_result(m->words(file, infos.get(h) ? 1 : 0)); });
}

int multi_write(KOL_ARGS) {
    static const HelpOption help(
        "Reconstructs ordered information,  or reconstructs information by the line");
    static const FlagOption infos(0);
    static const KolOptionTable table = {{"-help", &help}, {"-infos", &infos}};
    const char* file = nullptr;
    return multi_method(
        payload, interp, objc, objv, "TeraMulti::write", KOL_TIMER("TeraMulti_write"), help, &table,
        [&](KolHandle& h) {
            file = h.get_string("filename", KOL_REQUIRED, nullptr);
            h.option("-infos", infos);
        },
        [&](KolHandle& h, TeraMulti* m) { return h.set_int_result(m->write(file, infos.get(h) ? 1 : 0)); });
}

int multi_get_sep(KOL_ARGS) {
    static const HelpOption help("Gets the primary splitting of strings.");
    static const KolOptionTable table = {{"-help", &help}};
    return multi_method(
        payload, interp, objc, objv, "TeraMulti::get_sep", KOL_TIMER("TeraMulti_get_sep"), help, &table,
        [](KolHandle&) {},
        [](KolHandle& h, TeraMulti* m) {
            const char sep[2] = {m->get_sep(), 0};
            return h.set_string_result(sep);
        });
}

int multi_get_tera_map(KOL_ARGS) {
    static const HelpOption help(
        "Gets the TeraMap in use.\nThe returned object should not be destroyed by the user.");
    static const KolOptionTable table = {{"-help", &help}};
    return multi_method(
        payload, interp, objc, objv, "TeraMulti::get_tera_map", KOL_TIMER("TeraMulti_get_tera_map"), help,
        &table, [](KolHandle&) {},
        [](KolHandle& h, TeraMulti* m) {
            return h.set_object_result(kol_map_type, const_cast<TeraMap*>(m->get_tera_map()), false, m);
        });
}

int multi_stat(KOL_ARGS) {
    static const HelpOption help("Writes various stats to stdout.");
    static const ReporterOption report{true};  // listed as String
    static const KolOptionTable table = {{"-help", &help}, {"-report", &report}};
    return multi_method(
        payload, interp, objc, objv, "TeraMulti::stat", KOL_TIMER("TeraMulti_stat"), help, &table,
        [](KolHandle& h) { h.option("-report", report); },
        [](KolHandle& h, TeraMulti* m) {
            // Without -report the lines go to the default reporter.
            AceReporter* rep = report.get(h);
            return h.set_int_result(m->stat(rep ? rep : AceReporter::use_default()));
        });
}

int multi_make(KOL_ARGS) {
    static const HelpOption help(
        "Compile this structure. Some parameters are set for you.\nAdditional parameters are the length of "
        "the "
        "smallest word separated\nby the separator from the constructor that shall produce an\nadditional "
        "access "
        "key to the entry (min_add), a number in percent\nspecifying the portion of words that shall "
        "contribute "
        "to the\nsorting parameter (intervals), and another percentage\nthat indicates the minimum "
        "occurrence "
        "rate of a word in\norder to count as a skip word (freq_limit).  The report\nparameter triggers the "
        "generation of an info structure within the\nTeraMulti structure equivalent to the other "
        "retrieval\nstructures. Other flags will be added over time.  The other\nparameters filter and fine "
        "will "
        "simply be handed through to the\ninternal TeraEdit structure, as the corresponding parameters.\nPer "
        "default the third element of a result contains not the info (record Id),\nso TeraMulti behaves "
        "different from TeraAuto and TeraEdit.\nUse -info to put the recordID in the result structure as "
        "third "
        "element.");
    static const FlagOption unique(0), info(1), fastSingle(7);
    static const TypeOption<const char*> separator(" "), secondary(nullptr), aliasFile(nullptr),
        skipFile(nullptr), skipExport(nullptr);
    static const TypeOption<TeraMap*> cfg(nullptr);
    static const TypeOption<int> filter(4), refine(500), minAdd(4), intervals(50), freqLimit(5);
    static const ReporterOption report{};
    static const KolOptionTable table = {{"-help", &help},
                                         {"-unique", &unique},
                                         {"-info", &info},
                                         {"-fast_single", &fastSingle},
                                         {"-separator", &separator},
                                         {"-secondary", &secondary},
                                         {"-single_alias_file", &aliasFile},
                                         {"-cfg", &cfg},
                                         {"-filter", &filter},
                                         {"-refine", &refine},
                                         {"-min_add", &minAdd},
                                         {"-intervals", &intervals},
                                         {"-freq_limit", &freqLimit},
                                         {"-report", &report},
                                         {"-skip_file", &skipFile},
                                         {"-skip_export_file", &skipExport}};
    const char* file = nullptr;
    return multi_method(
        payload, interp, objc, objv, "TeraMulti::make", KOL_TIMER("TeraMulti_make"), help, &table,
        [&](KolHandle& h) {
            h.option("-unique", unique);
            h.option("-info", info);
            h.option("-fast_single", fastSingle);
            h.option("-separator", separator);
            h.option("-secondary", secondary);
            h.option("-single_alias_file", aliasFile);
            h.option("-cfg", cfg);
            h.option("-filter", filter);
            h.option("-refine", refine);
            h.option("-min_add", minAdd);
            h.option("-intervals", intervals);
            h.option("-freq_limit", freqLimit);
            h.option("-report", report);
            h.option("-skip_file", skipFile);
            h.option("-skip_export_file", skipExport);
            file = h.get_string("filename", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h, TeraMulti* m) {
            // Rebuilding replaces the map that lent views and held results use.
            if (!h.may_rebuild(m, multi_type)) return TCL_ERROR;
            forget_map_view(m);
            const char* sep = separator.get(h);
            return h.set_int_result(
                m->make_from_file(file, cfg.get(h), sep ? sep[0] : 0, filter.get(h), refine.get(h),
                                  unique.get(h) | info.get(h) | fastSingle.get(h), secondary.get(h),
                                  minAdd.get(h), intervals.get(h), freqLimit.get(h), aliasFile.get(h),
                                  skipFile.get(h), skipExport.get(h), report.get(h)));
        });
}

int multi_recall(KOL_ARGS) {
    static const HelpOption help(
        "The main recall method.\nThe info stored with the single word candidate is the length of the "
        "interval\nlist that will be used in queries without the single option.\nPer default the third "
        "element "
        "of a result contains not the info (record Id),\nso TeraMulti behaves different from TeraAuto and "
        "TeraEdit. Use TeraMulti::make -info\nto store the record ID in TeraMulti.\nIf you want to use "
        "-phonetics use the constructor with a TeraTransform argument\nto create the TeraMulti object.");
    static const TypeOption<const char*> model(nullptr);
    static const TypeOption<int> minValue(150), numCand(100), maxDist(70), options(0);
    static const TypeOption<TeraResult*> result(nullptr);
    static const FlagOption noGlob(0), transpose(1), reeval(20), noTeaser(21), exact(16), single(15),
        complete(17);
    static const KolOptionTable table = {
        {"-help", &help},          {"-model", &model},         {"-min_value", &minValue},
        {"-num_cand", &numCand},   {"-max_dist", &maxDist},    {"-result", &result},
        {"-no_glob", &noGlob},     {"-transpose", &transpose}, {"-reeval", &reeval},
        {"-no_teaser", &noTeaser}, {"-exact", &exact},         {"-single", &single},
        {"-complete", &complete},  {"-options", &options}};
    const char* query = nullptr;
    return multi_method(
        payload, interp, objc, objv, "TeraMulti::recall", KOL_TIMER("TeraMulti_recall"), help, &table,
        [&](KolHandle& h) {
            h.option("-model", model);
            h.option("-min_value", minValue);
            h.option("-num_cand", numCand);
            h.option("-max_dist", maxDist);
            h.option("-result", result);
            h.option("-no_glob", noGlob);
            h.option("-transpose", transpose);
            h.option("-reeval", reeval);
            h.option("-no_teaser", noTeaser);
            h.option("-exact", exact);
            h.option("-single", single);
            h.option("-complete", complete);
            h.option("-options", options);
            h.parse_options();
            query = h.get_string("query", KOL_OPTIONAL, nullptr);
        },
        [&](KolHandle& h, TeraMulti* m) {
            // An unknown model is refused before the kernel runs.
            int md = 2;
            if (const char* name = model.get(h)) {
                md = TeraEval::get_enum_model(name);
                if (md < 0 || !TeraEval::get_model_func(md)) {
                    const std::string text = "No such model: '" + std::string(name) + "'";
                    return kol_refuse(h, "NO_MODEL", text.c_str());
                }
            }
            const int flags = options.get(h) | noGlob.get(h) | transpose.get(h) | reeval.get(h) |
                              noTeaser.get(h) | exact.get(h) | single.get(h) | complete.get(h);
            auto* r = new TeraResult(query, minValue.get(h), numCand.get(h), maxDist.get(h), nullptr);
            if (m->recall(r, flags, md, nullptr, -1, 3, 100, nullptr) < 0) {
                delete r;
                r = nullptr;
            }
            const int rc = h.set_object_result(kol_result_type, r);
            if (r) kol_hold_object(m, r);
            return rc;
        });
}

// ---------------------------------------------------------------- TeraMultiAlias

int alias_new(KOL_ARGS) {
    static const HelpOption help(
        "Creates decomposition aliases from multiple single words\nto a multiword made of these single "
        "words.\nThe contents of the log file will be scanned against the database and\nif a multiword spans "
        "over multiple words, it will create an alias\n(add_seps)   Addition separators for word split in "
        "log "
        "file.\n             Space will always be separator\n(max_edit)   Maximum edit distance allowed for "
        "a "
        "word match. Default is exact only.\n(min_qual)   Minimum quality for an approximate hit if edit "
        "distance is not zero\n(penalty)    Alias penalty per split created by this alias.\n(map)        The "
        "TeraMap to use for the scan automaton\n(log_file)   The log file that contains the "
        "multiwords\n(alias_file) Output file. New aliases will be appended to this file");
    static const TypeOption<const char*> addSeps(nullptr);
    static const TypeOption<int> maxEdit(0), minQual(255), penalty(5);
    static const KolOptionTable table = {{"-help", &help},
                                         {"-add_seps", &addSeps},
                                         {"-max_edit", &maxEdit},
                                         {"-min_qual", &minQual},
                                         {"-penalty", &penalty}};
    const TeraMap* map = nullptr;
    const char *log = nullptr, *aliases = nullptr;
    return kol_command(
        payload, interp, objc, objv, "TeraMultiAlias", KOL_TIMER("TeraMultiAlias_new"), &table,
        [&](KolHandle& h) {
            h.option("-help", help);
            h.option("-add_seps", addSeps);
            h.option("-max_edit", maxEdit);
            h.option("-min_qual", minQual);
            h.option("-penalty", penalty);
            map = static_cast<const TeraMap*>(h.get_object("map", KOL_REQUIRED, kol_map_type, nullptr));
            log = h.get_string("log_file", KOL_REQUIRED, nullptr);
            aliases = h.get_string("alias_file", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h) {
            auto* a = new TeraMultiAlias(map, log, aliases, penalty.get(h), addSeps.get(h), maxEdit.get(h),
                                         minQual.get(h));
            return h.set_object_result(alias_type, a);
        });
}

KOL_DELETE_COMMANDS(alias, TeraMultiAlias, alias_type)

template <class Declare, class Work>
int alias_method(KOL_ARGS, const char* name, AceTimer* timer, const HelpOption& help,
                 const KolOptionTable* table, Declare&& declare, Work&& work) {
    return kol_method<TeraMultiAlias>(payload, interp, objc, objv, name, timer, alias_type, &help, table,
                                      declare, work);
}

int alias_initialize(KOL_ARGS) {
    static const HelpOption help(
        "Initalizes the decomposition alias generator. Builds the internal automaton.");
    static const KolOptionTable table = {{"-help", &help}};
    return alias_method(
        payload, interp, objc, objv, "TeraMultiAlias::initialize", KOL_TIMER("TeraMultiAlias_initialize"),
        help, &table, [](KolHandle&) {},
        [](KolHandle& h, TeraMultiAlias* a) { return h.set_int_result(a->initialize()); });
}

int alias_process_entry(KOL_ARGS) {
    static const HelpOption help("Processes a single entry");
    static const KolOptionTable table = {{"-help", &help}};
    const char* line = nullptr;
    return alias_method(
        payload, interp, objc, objv, "TeraMultiAlias::process_entry",
        KOL_TIMER("TeraMultiAlias_process_entry"), help, &table,
        [&](KolHandle& h) { line = h.get_string("line", KOL_REQUIRED, nullptr); },
        [&](KolHandle& h, TeraMultiAlias* a) { return h.set_int_result(a->process_entry(line)); });
}

int alias_dump(KOL_ARGS) {
    static const HelpOption help("Dump all new aliases that have appeared at least min_conf times");
    static const KolOptionTable table = {{"-help", &help}};
    int minConf = 0;
    return alias_method(
        payload, interp, objc, objv, "TeraMultiAlias::dump", KOL_TIMER("TeraMultiAlias_dump"), help, &table,
        [&](KolHandle& h) { minConf = h.get_int("min_conf", KOL_REQUIRED, 0); },
        [&](KolHandle& h, TeraMultiAlias* a) { return h.set_int_result(a->dump(minConf)); });
}

}  // namespace

KOL_GROUP_COMMANDS(kol_multi, "kol_multi");
KOL_COMMAND(kol_multi, multi_new, "TeraMulti");
KOL_COMMAND(kol_multi, multi_del, "~TeraMulti");
KOL_COMMAND(kol_multi, multi_dump, "TeraMulti::dump");
KOL_COMMAND(kol_multi, multi_factory, "TeraMulti::factory");
KOL_COMMAND(kol_multi, multi_get_sep, "TeraMulti::get_sep");
KOL_COMMAND(kol_multi, multi_get_tera_map, "TeraMulti::get_tera_map");
KOL_COMMAND(kol_multi, multi_ident, "TeraMulti::ident");
KOL_COMMAND(kol_multi, multi_load, "TeraMulti::load");
KOL_COMMAND(kol_multi, multi_make, "TeraMulti::make");
KOL_COMMAND(kol_multi, multi_memory, "TeraMulti::memory");
KOL_COMMAND(kol_multi, multi_recall, "TeraMulti::recall");
KOL_COMMAND(kol_multi, multi_stat, "TeraMulti::stat");
KOL_COMMAND(kol_multi, multi_words, "TeraMulti::words");
KOL_COMMAND(kol_multi, multi_write, "TeraMulti::write");
KOL_COMMAND(kol_multi, alias_new, "TeraMultiAlias");
KOL_COMMAND(kol_multi, alias_del, "~TeraMultiAlias");
KOL_COMMAND(kol_multi, alias_dump, "TeraMultiAlias::dump");
KOL_COMMAND(kol_multi, alias_ident, "TeraMultiAlias::ident");
KOL_COMMAND(kol_multi, alias_initialize, "TeraMultiAlias::initialize");
KOL_COMMAND(kol_multi, alias_process_entry, "TeraMultiAlias::process_entry");
