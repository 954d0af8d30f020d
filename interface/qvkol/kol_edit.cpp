// The edit-dictionary group: build, store, load, inspect and search edit
// dictionaries (TeraEdit).
//
// Ownership of handles: dictionaries are owned by their handle. The map of
// get_tera_map and the info handle of get_info_handle are views lent by the
// dictionary: their destructor commands refuse them, and they are dropped
// with the dictionary. A word or query that compares through such a map
// holds the dictionary, so ~TeraEdit is refused while it lives.
#include <memory>
#include <string>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "ace/io/input.h"
#include "tera/compare/eval.h"
#include "tera/edit/edit.h"
#include "tera/list/reader.h"
#include "tera/result/result.h"
#include "tera/text/map.h"
#include "tera/transform/transform.h"

#include "kol/command.h"
#include "kol/convert.h"
#include "kol/kol.h"
#include "kol/reporter.h"
#include "kol_tera_types.h"

KolModule kol_edit = {0, nullptr, __FILE__, nullptr};

namespace {

const char* const id_map_type = "class AceIdMap * __ptr64";

int edit_new(KOL_ARGS) {
    static const HelpOption help("Creates an empty edit structure.");
    static const KolOptionTable table = {{"-help", &help}};
    const TeraMap* cfg = nullptr;
    const TeraTransform* trafo = nullptr;
    return kol_command(
        payload, interp, objc, objv, "TeraEdit", KOL_TIMER("TeraEdit_new"), &table,
        [&](KolHandle& h) {
            h.option("-help", help);
            cfg = static_cast<const TeraMap*>(h.get_object("cfg", KOL_REQUIRED, kol_map_type, nullptr));
            trafo = static_cast<const TeraTransform*>(
                h.get_object("transform", KOL_OPTIONAL, kol_transform_type, nullptr));
        },
        [&](KolHandle& h) {
            // A dictionary whose map (or transformation) could not be copied
            // is no dictionary.
            auto* e = new TeraEdit();
            if (e->init(cfg, trafo) < 0) {
                delete e;
                e = nullptr;
            }
            return h.set_object_result(kol_edit_type, e);
        });
}

// Dropping the handle drops the views the dictionary lent.
KOL_DELETE_COMMANDS(edit, TeraEdit, kol_edit_type)

int edit_factory(KOL_ARGS) {
    static const HelpOption help("Create a new TeraEdit object by loading it from file\n");
    static const KolOptionTable table = {{"-help", &help}};
    const char* file = nullptr;
    return kol_command(
        payload, interp, objc, objv, "TeraEdit::factory", KOL_TIMER("TeraEdit_factory"), &table,
        [&](KolHandle& h) {
            h.option("-help", help);
            file = h.get_string("filename", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h) {
            return h.set_object_result(kol_edit_type, AceWrap::factory_path(file, TeraEdit::TYPE_NAME));
        });
}

// A method of a dictionary: the handle, "-help" (unless null), then
// `declare(h)`; `work(h, dictionary)` does the call.
template <class Declare, class Work>
int edit_method(KOL_ARGS, const char* name, AceTimer* timer, const HelpOption* help,
                const KolOptionTable* table, Declare&& declare, Work&& work) {
    return kol_method<TeraEdit>(payload, interp, objc, objv, name, timer, kol_edit_type, help, table, declare,
                                work);
}

// A load or build frees the info map that get_info_handle lent: its handle
// is forgotten.
void forget_info_handle(const TeraEdit* e) {
    const AceIdMap* old = e->get_info_handle();
    if (old && kol_lookup_owner(old) == e) kol_unregister_object(old);
}

int edit_load(KOL_ARGS) {
    static const HelpOption help(
        "Loads a structure from disk which was dumped before with dump.\nWarning:\n- The system from which "
        "the "
        "binary is loaded must have the same endianess\nas the sytem which executed dump!");
    static const FlagOption map(0);
    static const KolOptionTable table = {{"-help", &help}, {"-map", &map}};
    const char* file = nullptr;
    return edit_method(
        payload, interp, objc, objv, "TeraEdit::load", KOL_TIMER("TeraEdit_load"), &help, &table,
        [&](KolHandle& h) {
            h.option("-map", map);
            file = h.get_string("filename", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h, TeraEdit* e) {
            // A load frees the arrays its results read.
            if (!h.may_rebuild(e, kol_edit_type)) return TCL_ERROR;
            forget_info_handle(e);
            return h.set_wide_result(e->load(file, map.get(h) ? 1 : 0, AceReporter::use_default()));
        });
}

int edit_dump(KOL_ARGS) {
    static const HelpOption help(
        "Dumps a compiled structure onto disk for later use with load.\nWrites the current state of a binary "
        "edit distance object can to file.\nWarning:\n- This binary is only valid for systems with same "
        "endianess!\n- The configuration must be equivalent before dumping and when loading.");
    static const ReporterOption report{};
    static const KolOptionTable table = {{"-help", &help}, {"-report", &report}};
    const char* file = nullptr;
    return edit_method(
        payload, interp, objc, objv, "TeraEdit::dump", KOL_TIMER("TeraEdit_dump"), &help, &table,
        [&](KolHandle& h) {
            h.option("-report", report);
            file = h.get_string("filename", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h, TeraEdit* e) { return h.set_wide_result(e->dump(file, report.get(h))); });
}

// The build flags, bits 0 to 3.
const FlagOption noStrings(0), compact(1), allowAlt(2), reverse(3);

void declare_build_flags(KolHandle& h) {
    h.option("-no_strings", noStrings);
    h.option("-compact", compact);
    h.option("-allow_alt", allowAlt);
    h.option("-reverse", reverse);
}

int build_flags(const KolHandle& h) {
    return noStrings.get(h) | compact.get(h) | allowAlt.get(h) | reverse.get(h);
}

int edit_make(KOL_ARGS) {
    static const HelpOption help("Builds a TeraEdit structure using input from a file.\n");
    static const TypeOption<int> filter(0), refine(0), base(16), max(0);
    static const TypeOption<TeraMap*> cfg(nullptr);
    static const ReporterOption reporter{};
    static const KolOptionTable table = {{"-help", &help},         {"-filter", &filter},
                                         {"-refine", &refine},     {"-base", &base},
                                         {"-max", &max},           {"-cfg", &cfg},
                                         {"-reporter", &reporter}, {"-no_strings", &noStrings},
                                         {"-compact", &compact},   {"-allow_alt", &allowAlt},
                                         {"-reverse", &reverse}};
    const char* file = nullptr;
    return edit_method(
        payload, interp, objc, objv, "TeraEdit::make", KOL_TIMER("TeraEdit_make"), &help, &table,
        [&](KolHandle& h) {
            h.option("-filter", filter);
            h.option("-refine", refine);
            h.option("-base", base);
            h.option("-max", max);
            h.option("-cfg", cfg);
            h.option("-reporter", reporter);
            declare_build_flags(h);
            file = h.get_string("filename", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h, TeraEdit* e) {
            // A build frees the arrays its results read.
            if (!h.may_rebuild(e, kol_edit_type)) return TCL_ERROR;
            forget_info_handle(e);
            // A file that cannot be opened throws "File not found".
            AceFileInput input(file, 100000, 1);
            TeraStandardReader reader(&input, base.get(h));
            return h.set_int_result(e->make(&reader, cfg.get(h), filter.get(h), refine.get(h), build_flags(h),
                                            max.get(h), reporter.get(h), nullptr));
        });
}

int edit_make_options(KOL_ARGS) {
    static const HelpOption help("function to collect all build flags in a single option");
    static const KolOptionTable table = {{"-help", &help},
                                         {"-no_strings", &noStrings},
                                         {"-compact", &compact},
                                         {"-allow_alt", &allowAlt},
                                         {"-reverse", &reverse}};
    return kol_command(
        payload, interp, objc, objv, "TeraEdit::make_options", KOL_TIMER("TeraEdit_make_options"), &table,
        [](KolHandle& h) {
            h.option("-help", help);
            declare_build_flags(h);
        },
        [](KolHandle& h) { return h.set_int_result(build_flags(h)); });
}

// The recall flags.
const FlagOption noGlob(0), transpose(1), noAlias(2), noResolve(3), segment(5);

int edit_recall(KOL_ARGS) {
    static const HelpOption help(
        "The actual query routine.\nThe recall method is the richest recall method and used for most "
        "purposes.");
    static const TypeOption<const char*> mode("LEVENSHTEIN"), model("UNION");
    static const ReporterOption report{true};  // listed as String
    static const TypeOption<int> minValue(50), numCand(250), minLength(0), maxLength(0), maxDist(100),
        origWeight(50), options(0);
    static const KolOptionTable table = {{"-help", &help},
                                         {"-mode", &mode},
                                         {"-model", &model},
                                         {"-min_value", &minValue},
                                         {"-num_cand", &numCand},
                                         {"-min_length", &minLength},
                                         {"-max_length", &maxLength},
                                         {"-max_dist", &maxDist},
                                         {"-orig_weight", &origWeight},
                                         {"-report", &report},
                                         {"-no_glob", &noGlob},
                                         {"-transpose", &transpose},
                                         {"-no_resolve", &noResolve},
                                         {"-segment", &segment},
                                         {"-options", &options}};
    const char* query = nullptr;
    return edit_method(
        payload, interp, objc, objv, "TeraEdit::recall", KOL_TIMER("TeraEdit_recall"), &help, &table,
        [&](KolHandle& h) {
            h.option("-mode", mode);
            h.option("-model", model);
            h.option("-min_value", minValue);
            h.option("-num_cand", numCand);
            h.option("-min_length", minLength);
            h.option("-max_length", maxLength);
            h.option("-max_dist", maxDist);
            h.option("-orig_weight", origWeight);
            h.option("-report", report);
            h.option("-no_glob", noGlob);
            h.option("-transpose", transpose);
            h.option("-no_resolve", noResolve);
            h.option("-segment", segment);
            h.option("-options", options);
            h.parse_options();
            query = h.get_string("query", KOL_OPTIONAL, nullptr);
        },
        [&](KolHandle& h, TeraEdit* e) {
            // An unknown model is refused before the kernel runs; an unknown
            // mode warns and means levenshtein.
            const int m = TeraEval::get_enum_model(model.get(h));
            if (m < 0) {
                const std::string text = "No such model: '" + std::string(model.get(h)) + "'";
                return kol_refuse(h, "NO_MODEL", text.c_str());
            }
            // Nothing to recall without a query.
            if (!query) return h.set_object_result(kol_result_type, nullptr);
            const int md = int(TeraEval::get_enum_mode(mode.get(h)));
            const int flags =
                options.get(h) | segment.get(h) | noResolve.get(h) | transpose.get(h) | noGlob.get(h);
            // Without -report the recall's messages are dropped.
            AceReporter* rep = report.get(h);
            auto* r = new TeraResult(query, minValue.get(h), numCand.get(h), maxDist.get(h), nullptr);
            if (e->recall(r, md, m, minLength.get(h), maxLength.get(h), flags, origWeight.get(h), rep) < 0) {
                delete r;
                r = nullptr;
            }
            const int rc = h.set_object_result(kol_result_type, r);
            // The result's query compares through the dictionary's map.
            if (r) kol_hold_object(e, r);
            return rc;
        });
}

int edit_recall_options(KOL_ARGS) {
    static const KolOptionTable table = {{"-no_glob", &noGlob},
                                         {"-transpose", &transpose},
                                         {"-no_resolve", &noResolve},
                                         {"-no_alias", &noAlias},
                                         {"-segment", &segment}};
    return kol_command(
        payload, interp, objc, objv, "TeraEdit::recall_options", KOL_TIMER("TeraEdit_recall_options"), &table,
        [](KolHandle& h) {
            h.option("-no_glob", noGlob);
            h.option("-transpose", transpose);
            h.option("-no_resolve", noResolve);
            h.option("-no_alias", noAlias);
            h.option("-segment", segment);
        },
        [](KolHandle& h) {
            return h.set_int_result(noGlob.get(h) | transpose.get(h) | noResolve.get(h) | noAlias.get(h) |
                                    segment.get(h));
        });
}

int edit_resolve(KOL_ARGS) {
    static const HelpOption help("Resolve this result.");
    static const KolOptionTable table = {{"-help", &help}};
    TeraResult* r = nullptr;
    return edit_method(
        payload, interp, objc, objv, "TeraEdit::resolve", KOL_TIMER("TeraEdit_resolve"), &help, &table,
        [&](KolHandle& h) {
            r = static_cast<TeraResult*>(h.get_object("result", KOL_REQUIRED, kol_result_type, nullptr));
        },
        [&](KolHandle& h, TeraEdit* e) { return h.set_int_result(e->resolve(r)); });
}

int edit_get_entry(KOL_ARGS) {
    static const HelpOption help(
        "Gets the string associated with an index entry.\nNote that the STRING flag must have been set "
        "(explicitly or implicitly)\nin the build options to use this call.\nIf there is a preCode structure "
        "then the REVERSE flag is also needed.");
    static const KolOptionTable table = {{"-help", &help}};
    int entry = 0;
    return edit_method(
        payload, interp, objc, objv, "TeraEdit::get_entry", KOL_TIMER("TeraEdit_get_entry"), &help, &table,
        [&](KolHandle& h) { entry = h.get_int("entry", KOL_REQUIRED, 0); },
        [&](KolHandle& h, TeraEdit* e) { return h.set_string_result(e->get_entry(entry, &h.arena)); });
}

int edit_get_string(KOL_ARGS) {
    static const HelpOption help(
        "This routine extracts the string that corresponds to the given index\ndirectly from the automaton "
        "by "
        "traversing the transitions again.");
    static const KolOptionTable table = {{"-help", &help}};
    int idx = 0;
    return edit_method(
        payload, interp, objc, objv, "TeraEdit::get_string", KOL_TIMER("TeraEdit_get_string"), &help, &table,
        [&](KolHandle& h) { idx = h.get_int("idx", KOL_REQUIRED, 0); },
        [&](KolHandle& h, TeraEdit* e) {
            return h.set_string_result(e->get_string(unsigned(idx), &h.arena));
        });
}

int edit_get_num_entries(KOL_ARGS) {
    static const HelpOption help("Gets the number of entries.");
    static const KolOptionTable table = {{"-help", &help}};
    return edit_method(
        payload, interp, objc, objv, "TeraEdit::get_num_entries", KOL_TIMER("TeraEdit_get_num_entries"),
        &help, &table, [](KolHandle&) {},
        [](KolHandle& h, TeraEdit* e) { return h.set_int_result(e->get_num_entries()); });
}

int edit_get_max_length(KOL_ARGS) {
    static const HelpOption help("Gets the length of the longest entry.");
    static const KolOptionTable table = {{"-help", &help}};
    return edit_method(
        payload, interp, objc, objv, "TeraEdit::get_max_length", KOL_TIMER("TeraEdit_get_max_length"), &help,
        &table, [](KolHandle&) {},
        [](KolHandle& h, TeraEdit* e) { return h.set_int_result(e->get_max_length()); });
}

int edit_get_tera_map(KOL_ARGS) {
    static const HelpOption help(
        "Gets the TeraMap in use.\nThe returned object should not be destroyed by the user.");
    static const KolOptionTable table = {{"-help", &help}};
    return edit_method(
        payload, interp, objc, objv, "TeraEdit::get_tera_map", KOL_TIMER("TeraEdit_get_tera_map"), &help,
        &table, [](KolHandle&) {},
        [](KolHandle& h, TeraEdit* e) {
            return h.set_object_result(kol_map_type, const_cast<TeraMap*>(e->get_tera_map()), false, e);
        });
}

int edit_get_map_config(KOL_ARGS) {
    static const HelpOption help("Get the map_config.");
    static const KolOptionTable table = {{"-help", &help}};
    TeraMap* map = nullptr;
    return edit_method(
        payload, interp, objc, objv, "TeraEdit::get_map_config", KOL_TIMER("TeraEdit_get_map_config"), &help,
        &table,
        [&](KolHandle& h) {
            map = static_cast<TeraMap*>(h.get_object("map", KOL_REQUIRED, kol_map_type, nullptr));
        },
        [&](KolHandle& h, TeraEdit* e) {
            // Copying replaces the map's tables: never into a shared or lent
            // map, nor into one that a comparison uses.
            if (!h.may_destroy(map, kol_map_type)) {
                const std::string text =
                    "Map " + std::to_string(intptr_t(map)) + " is lent or in use and cannot be overwritten";
                Tcl_SetObjResult(h.interp, Tcl_NewStringObj(text.c_str(), -1));
                return TCL_ERROR;
            }
            return h.set_int_result(e->get_map_config(map));
        });
}

int edit_get_info_handle(KOL_ARGS) {
    static const HelpOption help("Gets multiple infos.");
    static const KolOptionTable table = {{"-help", &help}};
    return edit_method(
        payload, interp, objc, objv, "TeraEdit::get_info_handle", KOL_TIMER("TeraEdit_get_info_handle"),
        &help, &table, [](KolHandle&) {},
        [](KolHandle& h, TeraEdit* e) {
            return h.set_object_result(id_map_type, e->get_info_handle(), false, e);
        });
}

int edit_print(KOL_ARGS) {
    static const HelpOption help("Print out some stats to stdout.");
    static const ReporterOption report{true};  // listed as String
    static const KolOptionTable table = {{"-help", &help}, {"-report", &report}};
    return edit_method(
        payload, interp, objc, objv, "TeraEdit::print", KOL_TIMER("TeraEdit_print"), &help, &table,
        [](KolHandle& h) { h.option("-report", report); },
        [](KolHandle& h, TeraEdit* e) {
            // Without -report the lines go to the default reporter.
            AceReporter* rep = report.get(h);
            return h.set_int_result(e->print(rep ? rep : AceReporter::use_default()));
        });
}

int edit_stats(KOL_ARGS) {
    static const HelpOption help(
        "This routine tests a compiled TeraEdit by running\nthrough all strings in it by querying it\nand "
        "searching for the correct string in theresult and returning some quality measure\n");
    static const KolOptionTable table = {{"-help", &help}};
    return edit_method(
        payload, interp, objc, objv, "TeraEdit::stats", KOL_TIMER("TeraEdit_stats"), &help, &table,
        [](KolHandle&) {},
        [](KolHandle& h, TeraEdit* e) { return h.set_int_result(e->stats(AceReporter::use_default())); });
}

int edit_memory(KOL_ARGS) {
    static const HelpOption help("Converts a list of mem_points into a hierarchical tcl list.\n");
    static const KolOptionTable table = {{"-help", &help}};
    const char* title = nullptr;
    return edit_method(
        payload, interp, objc, objv, "TeraEdit::memory", KOL_TIMER("TeraEdit_memory"), &help, &table,
        [&](KolHandle& h) { title = h.get_string("title", KOL_REQUIRED, nullptr); },
        [&](KolHandle& h, TeraEdit* e) {
            // A failed measurement gives the empty list.
            return h.set_obj_result(kol_mem_points_to_list(h.interp, e->memory(title), 0, 0));
        });
}

int edit_write(KOL_ARGS) {
    static const TypeOption<int> mode(0);
    static const KolOptionTable table = {{"-mode", &mode}};
    const char* file = nullptr;
    return edit_method(
        payload, interp, objc, objv, "TeraEdit::write", KOL_TIMER("TeraEdit_write"), nullptr, &table,
        [&](KolHandle& h) {
            h.option("-mode", mode);
            file = h.get_string("filename", KOL_REQUIRED, nullptr);
        },
        // A file that cannot be created gives -1.
        [&](KolHandle& h, TeraEdit* e) { return h.set_int_result(e->write(file, mode.get(h))); });
}

int edit_write_filter(KOL_ARGS) {
    static const HelpOption help("");
    static const KolOptionTable table = {{"-help", &help}};
    const char* file = nullptr;
    return edit_method(
        payload, interp, objc, objv, "TeraEdit::write_filter", KOL_TIMER("TeraEdit_write_filter"), &help,
        &table, [&](KolHandle& h) { file = h.get_string("filename", KOL_REQUIRED, nullptr); },
        [&](KolHandle& h, TeraEdit* e) { return h.set_int_result(e->write_filter(file)); });
}

}  // namespace

KOL_GROUP_COMMANDS(kol_edit, "kol_edit");
KOL_COMMAND(kol_edit, edit_new, "TeraEdit");
KOL_COMMAND(kol_edit, edit_del, "~TeraEdit");
KOL_COMMAND(kol_edit, edit_dump, "TeraEdit::dump");
KOL_COMMAND(kol_edit, edit_factory, "TeraEdit::factory");
KOL_COMMAND(kol_edit, edit_get_entry, "TeraEdit::get_entry");
KOL_COMMAND(kol_edit, edit_get_info_handle, "TeraEdit::get_info_handle");
KOL_COMMAND(kol_edit, edit_get_map_config, "TeraEdit::get_map_config");
KOL_COMMAND(kol_edit, edit_get_max_length, "TeraEdit::get_max_length");
KOL_COMMAND(kol_edit, edit_get_num_entries, "TeraEdit::get_num_entries");
KOL_COMMAND(kol_edit, edit_get_string, "TeraEdit::get_string");
KOL_COMMAND(kol_edit, edit_get_tera_map, "TeraEdit::get_tera_map");
KOL_COMMAND(kol_edit, edit_ident, "TeraEdit::ident");
KOL_COMMAND(kol_edit, edit_load, "TeraEdit::load");
KOL_COMMAND(kol_edit, edit_make, "TeraEdit::make");
KOL_COMMAND(kol_edit, edit_make_options, "TeraEdit::make_options");
KOL_COMMAND(kol_edit, edit_memory, "TeraEdit::memory");
KOL_COMMAND(kol_edit, edit_print, "TeraEdit::print");
KOL_COMMAND(kol_edit, edit_recall, "TeraEdit::recall");
KOL_COMMAND(kol_edit, edit_recall_options, "TeraEdit::recall_options");
KOL_COMMAND(kol_edit, edit_resolve, "TeraEdit::resolve");
KOL_COMMAND(kol_edit, edit_stats, "TeraEdit::stats");
KOL_COMMAND(kol_edit, edit_write, "TeraEdit::write");
KOL_COMMAND(kol_edit, edit_write_filter, "TeraEdit::write_filter");
