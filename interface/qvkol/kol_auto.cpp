// Automata: build, store, inspect and search (TeraAuto).
//
// Ownership of handles: an automaton is owned by its handle; the map of
// get_tera_map is a view lent by it. Results and scan graphs of its searches
// are owned by the script and hold the automaton (their queries compare
// through its map), so ~TeraAuto is refused while they live.
#include <stdlib.h>
#include <string.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ace/core/reporter.h"
#include "ace/io/input.h"
#include "tera/auto/auto.h"
#include "tera/auto/decompose.h"
#include "tera/compare/eval.h"
#include "tera/list/reader.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"
#include "tera/result/splitter.h"

#include "kol/command.h"
#include "kol/convert.h"
#include "kol/kol.h"
#include "kol/reporter.h"
#include "kol_tera_types.h"

KolModule kol_auto = {0, nullptr, __FILE__, nullptr};

namespace {

TeraAuto* new_auto(const TeraMap* map) {
    return new TeraAuto(map, nullptr);
}

int auto_new(KOL_ARGS) {
    static const HelpOption help("This routine produces a handle which can carry a compiled automaton\n");
    static const KolOptionTable table = {{"-help", &help}};
    const TeraMap* cfg = nullptr;
    return kol_command(
        payload, interp, objc, objv, "TeraAuto", KOL_TIMER("TeraAuto_new"), &table,
        [&](KolHandle& h) {
            h.option("-help", help);
            cfg = static_cast<const TeraMap*>(h.get_object("cfg", KOL_REQUIRED, kol_map_type, nullptr));
        },
        [&](KolHandle& h) { return h.set_object_result(kol_auto_type, new_auto(cfg)); });
}

KOL_DELETE_COMMANDS(auto, TeraAuto, kol_auto_type)

int auto_factory(KOL_ARGS) {
    static const HelpOption help("Create a new TeraAuto object by loading it from file\n");
    static const KolOptionTable table = {{"-help", &help}};
    const char* file = nullptr;
    return kol_command(
        payload, interp, objc, objv, "TeraAuto::factory", KOL_TIMER("TeraAuto_factory"), &table,
        [&](KolHandle& h) {
            h.option("-help", help);
            file = h.get_string("filename", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h) {
            return h.set_object_result(kol_auto_type, AceWrap::factory_path(file, TeraAuto::TYPE_NAME));
        });
}

// A method of an automaton: the handle, "-help", then `declare(h)`;
// `work(h, automaton)` does the call.
template <class Declare, class Work>
int auto_method(KOL_ARGS, const char* name, AceTimer* timer, const HelpOption& help,
                const KolOptionTable* table, Declare&& declare, Work&& work) {
    return kol_method<TeraAuto>(payload, interp, objc, objv, name, timer, kol_auto_type, &help, table,
                                declare, work);
}

int auto_load(KOL_ARGS) {
    static const HelpOption help(
        "This routine loads a binary automaton into a prepared structure\nthat was written to file using the "
        "dump method\n");
    static const FlagOption map(0);
    static const KolOptionTable table = {{"-help", &help}, {"-map", &map}};
    const char* file = nullptr;
    return auto_method(
        payload, interp, objc, objv, "TeraAuto::load", KOL_TIMER("TeraAuto_load"), help, &table,
        [&](KolHandle& h) {
            h.option("-map", map);
            file = h.get_string("filename", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h, TeraAuto* a) {
            // A load frees the arrays its results and scan graphs read.
            if (!h.may_rebuild(a, kol_auto_type)) return TCL_ERROR;
            return h.set_wide_result(a->load(file, map.get(h) ? 1 : 0, nullptr));
        });
}

int auto_dump(KOL_ARGS) {
    static const HelpOption help(
        "This routines produces a binary file of the automaton that can only be\nloaded into a system with "
        "same byte ordering\n");
    static const ReporterOption report{};
    static const KolOptionTable table = {{"-help", &help}, {"-report", &report}};
    const char* file = nullptr;
    return auto_method(
        payload, interp, objc, objv, "TeraAuto::dump", KOL_TIMER("TeraAuto_dump"), help, &table,
        [&](KolHandle& h) {
            h.option("-report", report);
            file = h.get_string("filename", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h, TeraAuto* a) { return h.set_wide_result(a->dump(file, report.get(h))); });
}

int auto_memory(KOL_ARGS) {
    static const HelpOption help("Converts a list of mem_points into a hierarchical tcl list.\n");
    static const KolOptionTable table = {{"-help", &help}};
    const char* title = nullptr;
    return auto_method(
        payload, interp, objc, objv, "TeraAuto::memory", KOL_TIMER("TeraAuto_memory"), help, &table,
        [&](KolHandle& h) { title = h.get_string("title", KOL_REQUIRED, nullptr); },
        [&](KolHandle& h, TeraAuto* a) {
            return h.set_obj_result(kol_mem_points_to_list(h.interp, a->memory(title), 0, 0));
        });
}

int auto_get_capacity(KOL_ARGS) {
    static const HelpOption help("Returns the final capacity after generation in percent.");
    static const KolOptionTable table = {{"-help", &help}};
    return auto_method(
        payload, interp, objc, objv, "TeraAuto::get_capacity", KOL_TIMER("TeraAuto_get_capacity"), help,
        &table, [](KolHandle&) {},
        [](KolHandle& h, TeraAuto* a) { return h.set_int_result(a->get_capacity()); });
}

int auto_get_num_paths(KOL_ARGS) {
    static const HelpOption help("Returns the total number of paths in the automaton.");
    static const KolOptionTable table = {{"-help", &help}};
    return auto_method(
        payload, interp, objc, objv, "TeraAuto::get_num_paths", KOL_TIMER("TeraAuto_get_num_paths"), help,
        &table, [](KolHandle&) {},
        [](KolHandle& h, TeraAuto* a) { return h.set_int_result(a->get_num_paths()); });
}

int auto_get_entry(KOL_ARGS) {
    static const HelpOption help("Get the mapped string associated with the given path index.\n");
    static const KolOptionTable table = {{"-help", &help}};
    int ind = 0;
    return auto_method(
        payload, interp, objc, objv, "TeraAuto::get_entry", KOL_TIMER("TeraAuto_get_entry"), help, &table,
        [&](KolHandle& h) { ind = h.get_int("ind", KOL_REQUIRED, 0); },
        [&](KolHandle& h, TeraAuto* a) {
            // A number naming no entry gives no string.
            const char* s = ind >= 0 && ind < a->get_num_paths() ? a->get_entry(ind, &h.arena) : nullptr;
            return h.set_string_result(s);
        });
}

int auto_get_string(KOL_ARGS) {
    static const HelpOption help(
        "This routine extracts the string that corresponds to the given index\nDirectly from the automaton "
        "by "
        "traversing the transitions again\n");
    static const KolOptionTable table = {{"-help", &help}};
    int ind = 0;
    return auto_method(
        payload, interp, objc, objv, "TeraAuto::get_string", KOL_TIMER("TeraAuto_get_string"), help, &table,
        [&](KolHandle& h) { ind = h.get_int("ind", KOL_REQUIRED, 0); },
        [&](KolHandle& h, TeraAuto* a) {
            return h.set_string_result(a->get_string(unsigned(ind), &h.arena));
        });
}

int auto_get_tera_map(KOL_ARGS) {
    static const HelpOption help(
        "Returns TeraMap in use.\nThe returned object should not be destroyed by the user.");
    static const KolOptionTable table = {{"-help", &help}};
    return auto_method(
        payload, interp, objc, objv, "TeraAuto::get_tera_map", KOL_TIMER("TeraAuto_get_tera_map"), help,
        &table, [](KolHandle&) {},
        [](KolHandle& h, TeraAuto* a) {
            return h.set_object_result(kol_map_type, const_cast<TeraMap*>(a->get_map()), false, a);
        });
}

int auto_print(KOL_ARGS) {
    static const HelpOption help("Print Infos about Automaton to stdout.");
    static const ReporterOption report{true};  // listed as String
    static const KolOptionTable table = {{"-help", &help}, {"-report", &report}};
    return auto_method(
        payload, interp, objc, objv, "TeraAuto::print", KOL_TIMER("TeraAuto_print"), help, &table,
        [](KolHandle& h) { h.option("-report", report); },
        [](KolHandle& h, TeraAuto* a) {
            // Without -report the lines go to the default reporter.
            AceReporter* rep = report.get(h);
            a->print_stats(rep ? rep : AceReporter::use_default());
            return h.set_int_result(0);
        });
}

// A private directory for the spill files of one build, removed with
// everything in it when the build ends, also on failure.
struct SpillDir {
    SpillDir() {
        const char* tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qvauto.XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back(0);
        if (mkdtemp(buf.data())) dir = buf.data();
    }
    ~SpillDir() {
        if (dir.empty()) return;
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    // The base name of the spill files; null (no spilling) without a directory.
    const char* base() {
        if (dir.empty()) return nullptr;
        name = dir + "/spill";
        return name.c_str();
    }
    std::string dir, name;
};

int auto_make(KOL_ARGS) {
    static const HelpOption help(
        "This routine takes a file formated for use in TERA lib and compiles\nit into a binary automaton "
        "structure.\n");
    static const ReporterOption report{};
    static const TypeOption<TeraMap*> cfg(nullptr);
    static const TypeOption<int> base(16);
    static const FlagOption reverse(0), inword(1), bidirect(2), noInfo(3);
    static const KolOptionTable table = {
        {"-help", &help},       {"-report", &report}, {"-cfg", &cfg},           {"-base", &base},
        {"-reverse", &reverse}, {"-inword", &inword}, {"-bidirect", &bidirect}, {"-no_info", &noInfo}};
    const char* file = nullptr;
    return auto_method(
        payload, interp, objc, objv, "TeraAuto::make", KOL_TIMER("TeraAuto_make"), help, &table,
        [&](KolHandle& h) {
            h.option("-report", report);
            h.option("-cfg", cfg);
            h.option("-base", base);
            h.option("-reverse", reverse);
            h.option("-inword", inword);
            h.option("-bidirect", bidirect);
            h.option("-no_info", noInfo);
            file = h.get_string("filename", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h, TeraAuto* a) {
            // Replacing the map of an automaton whose map is lent out would
            // change what the view shows under its holders; the map is
            // copied, so that is harmless. A build frees the arrays its
            // results and scan graphs read.
            if (!h.may_rebuild(a, kol_auto_type)) return TCL_ERROR;
            const int flags = reverse.get(h) | inword.get(h) | bidirect.get(h) | noInfo.get(h);
            // A file that cannot be opened throws "File not found".
            AceFileInput input(file, 100000, 1);
            TeraStandardReader reader(&input, base.get(h));
            SpillDir spill;
            return h.set_int_result(
                a->make(&reader, cfg.get(h), 100, flags, report.get(h), nullptr, spill.base()));
        });
}

int auto_get_infos(KOL_ARGS) {
    static const HelpOption help(
        "This routine access the automaton returning a list of infos\nhit by the query\n");
    static const KolOptionTable table = {{"-help", &help}};
    const char* string = nullptr;
    return auto_method(
        payload, interp, objc, objv, "TeraAuto::get_infos", KOL_TIMER("TeraAuto_get_infos"), help, &table,
        [&](KolHandle& h) { string = h.get_string("string", KOL_REQUIRED, nullptr); },
        [&](KolHandle& h, TeraAuto* a) {
            int count = 0;
            const unsigned* infos = nullptr;
            a->get_infos(string, &count, &infos);
            return h.set_obj_result(kol_ints_to_list(infos, count));
        });
}

// ---------------------------------------------------------------- searches

const FlagOption noGlob(0), transpose(1), resolveOff(3), splitUnmapped(4), plain(0);

// The model of a name; an unknown name is refused, naming it. Returns false
// with the error set.
bool model_of(KolHandle& h, const char* name, int def, int* model) {
    if (!name) {
        *model = def;
        return true;
    }
    *model = TeraEval::get_enum_model(name);
    if (*model >= 0 && TeraEval::get_model_func(*model)) return true;
    const std::string text = "No such model: '" + std::string(name) + "'";
    kol_refuse(h, "NO_MODEL", text.c_str());
    return false;
}

// A result of the automaton for the script: it holds the automaton.
int set_result(KolHandle& h, TeraAuto* a, TeraResult* r) {
    const int rc = h.set_object_result(kol_result_type, r);
    if (r) kol_hold_object(a, r);
    return rc;
}

// A search into a new result; a negative return deletes it.
template <class Search>
int search_result(KolHandle& h, TeraAuto* a, TeraResult* r, Search&& search) {
    if (search(r) < 0) {
        delete r;
        r = nullptr;
    }
    return set_result(h, a, r);
}

int auto_exact(KOL_ARGS) {
    static const HelpOption help(
        "This routine accesses the automaton and returns a TeraResult with\nat most 1 candidate that is "
        "exactly "
        "hit by the query\n");
    static const KolOptionTable table = {{"-help", &help}, {"-no_glob", &noGlob}};
    const char* string = nullptr;
    return auto_method(
        payload, interp, objc, objv, "TeraAuto::exact", KOL_TIMER("TeraAuto_exact"), help, &table,
        [&](KolHandle& h) {
            h.option("-no_glob", noGlob);
            string = h.get_string("string", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h, TeraAuto* a) {
            return search_result(h, a, new TeraResult(string, 255, 1, 255, nullptr),
                                 [&](TeraResult* r) { return a->exact(r, noGlob.get(h)); });
        });
}

int auto_interval(KOL_ARGS) {
    static const HelpOption help(
        "This routine returns up to max candidates that have the query string\nas a prefix. The strings "
        "itself "
        "are not returned, just the indeces\n");
    static const KolOptionTable table = {{"-help", &help}, {"-no_glob", &noGlob}, {"-strings", &plain}};
    const char* string = nullptr;
    int maxstrings = 10;
    return auto_method(
        payload, interp, objc, objv, "TeraAuto::interval", KOL_TIMER("TeraAuto_interval"), help, &table,
        [&](KolHandle& h) {
            h.option("-no_glob", noGlob);
            h.option("-strings", plain);
            string = h.get_string("string", KOL_REQUIRED, nullptr);
            maxstrings = h.get_int("maxstrings", KOL_OPTIONAL, 10);
        },
        [&](KolHandle& h, TeraAuto* a) {
            // The group limit is kept within the range of the candidate number.
            const int limit = maxstrings < 1 ? 1 : maxstrings > 1000000 ? 1000000 : maxstrings;
            auto* r = new TeraResult(string, 255, limit, 1, nullptr);
            r->biggest_group = limit;
            return search_result(
                h, a, r, [&](TeraResult* x) { return a->interval(x, noGlob.get(h), plain.get(h) ? 1 : 0); });
        });
}

int auto_complete(KOL_ARGS) {
    static const HelpOption help(
        "This routine also completes the query string, but returns simply\na list of strings directly read "
        "from "
        "the automaton\n");
    static const KolOptionTable table = {{"-help", &help}};
    const char* string = nullptr;
    int maxstrings = 10;
    return auto_method(
        payload, interp, objc, objv, "TeraAuto::complete", KOL_TIMER("TeraAuto_complete"), help, &table,
        [&](KolHandle& h) {
            string = h.get_string("string", KOL_REQUIRED, nullptr);
            maxstrings = h.get_int("maxstrings", KOL_OPTIONAL, 10);
        },
        [&](KolHandle& h, TeraAuto* a) {
            const int n = maxstrings < 1 ? 1 : maxstrings > 10000 ? 10000 : maxstrings;
            std::vector<char*> out(size_t(n) + 1, nullptr);
            int count = a->complete(string, n, out.data());
            count = count < 0 ? 0 : count > n ? n : count;
            Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
            for (int i = 0; i < count; i++) {
                if (!out[i]) continue;
                Tcl_ListObjAppendElement(nullptr, list, kol_new_string(out[i]));
                free(out[i]);
            }
            return h.set_obj_result(list);
        });
}

int auto_recall(KOL_ARGS) {
    static const HelpOption help(
        "This routine accesses the automaton in edit (or fuzzy) mode.\nIt allows for up to max_edit edit "
        "operations (insert, delete,\nsubstitute). You can limit the run time by reducing max_iteration\nor "
        "max_edit of min_value or num_cand. The model is intrinsically\ndefaulted to Jaccard-Coefficient "
        "that is "
        "union\n");
    static const TypeOption<int> prefix(15), minValue(50), numCand(250), maxDist(100), maxEdit(2), penalty(0);
    static const TypeOption<const char*> mode(nullptr), model(nullptr);
    static const ReporterOption report{true};  // listed as String
    static const KolOptionTable table = {
        {"-help", &help},           {"-prefix", &prefix},    {"-no_glob", &noGlob},
        {"-transpose", &transpose}, {"-mode", &mode},        {"-model", &model},
        {"-min_value", &minValue},  {"-num_cand", &numCand}, {"-max_dist", &maxDist},
        {"-max_edit", &maxEdit},    {"-penalty", &penalty},  {"-report", &report}};
    const char* query = nullptr;
    return auto_method(
        payload, interp, objc, objv, "TeraAuto::recall", KOL_TIMER("TeraAuto_recall"), help, &table,
        [&](KolHandle& h) {
            h.option("-prefix", prefix);
            h.option("-no_glob", noGlob);
            h.option("-transpose", transpose);
            h.option("-mode", mode);
            h.option("-model", model);
            h.option("-min_value", minValue);
            h.option("-num_cand", numCand);
            h.option("-max_dist", maxDist);
            h.option("-max_edit", maxEdit);
            h.option("-penalty", penalty);
            h.option("-report", report);
            h.parse_options();
            query = h.get_string("query", KOL_OPTIONAL, nullptr);
        },
        [&](KolHandle& h, TeraAuto* a) {
            int m = 0;
            if (!model_of(h, model.get(h), 9, &m)) return TCL_ERROR;
            // Nothing to recall without a query.
            if (!query) return set_result(h, a, nullptr);
            const int md = mode.get(h) ? int(TeraEval::get_enum_mode(mode.get(h))) : 1;
            // Without -report the kernel's messages are dropped.
            AceReporter* rep = report.get(h);
            return search_result(
                h, a, new TeraResult(query, minValue.get(h), numCand.get(h), maxDist.get(h), nullptr),
                [&](TeraResult* r) {
                    return a->recall(r, md, m, noGlob.get(h) | transpose.get(h), maxEdit.get(h),
                                     penalty.get(h), rep, 50);
                });
        });
}

// Texts beyond what a split can describe are refused.
bool text_fits(KolHandle& h, const char* text) {
    if (strlen(text) <= size_t(TERA_SPLIT_MAX_LENGTH)) return true;
    const std::string msg = "Text of " + std::to_string(strlen(text)) + " bytes is longer than the " +
                            std::to_string(TERA_SPLIT_MAX_LENGTH) + " a scan can split";
    kol_refuse(h, "TOO_LONG", msg.c_str());
    return false;
}

int auto_scan(KOL_ARGS) {
    static const HelpOption help(
        "Scans a text for occurrence of keywords stored in the automaton.\nReturns a scan graph that "
        "contains "
        "the candidates.");
    static const TypeOption<int> minValue(50), numCand(250), maxDist(100), maxEdit(2), origWeight(100);
    static const TypeOption<const char*> model(nullptr), addSep(nullptr), markers(nullptr);
    static const KolOptionTable table = {{"-help", &help},
                                         {"-min_value", &minValue},
                                         {"-num_cand", &numCand},
                                         {"-max_dist", &maxDist},
                                         {"-max_edit", &maxEdit},
                                         {"-model", &model},
                                         {"-add_sep", &addSep},
                                         {"-orig_weight", &origWeight},
                                         {"-complete_markers", &markers},
                                         {"-split_unmapped", &splitUnmapped},
                                         {"-transpose", &transpose}};
    const char* text = nullptr;
    return auto_method(
        payload, interp, objc, objv, "TeraAuto::scan", KOL_TIMER("TeraAuto_scan"), help, &table,
        [&](KolHandle& h) {
            h.option("-min_value", minValue);
            h.option("-num_cand", numCand);
            h.option("-max_dist", maxDist);
            h.option("-max_edit", maxEdit);
            h.option("-model", model);
            h.option("-add_sep", addSep);
            h.option("-orig_weight", origWeight);
            h.option("-complete_markers", markers);
            h.option("-split_unmapped", splitUnmapped);
            h.option("-transpose", transpose);
            text = h.get_string("text", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h, TeraAuto* a) {
            int m = 0;
            if (!model_of(h, model.get(h), 16, &m) || !text_fits(h, text)) return TCL_ERROR;
            const int flags = splitUnmapped.get(h) | transpose.get(h);
            TeraSplitter::Result split;
            split.from_string(text, unsigned(flags), a->get_map(), addSep.get(h), markers.get(h));
            TeraScanGraph* g = nullptr;
            if (split.num_splits >= 2) {
                g = new TeraScanGraph(TeraScanGraph::ORIGINAL_EDGES | TeraScanGraph::CHAR_POSITIONS, text,
                                      minValue.get(h), numCand.get(h), maxDist.get(h), -1);
                if (a->scan(g, m, flags, maxEdit.get(h), origWeight.get(h), &split) < 0) {
                    delete g;
                    g = nullptr;
                }
            }
            const int rc = h.set_object_result(kol_scan_graph_type, g);
            if (g) kol_hold_object(a, g);
            return rc;
        });
}

// For every byte offset of text, the number of characters before it: a lead
// byte of two, three or four bytes begins one character, every other byte
// is a character of its own.
std::vector<int> char_positions(const char* text) {
    const size_t n = strlen(text);
    std::vector<int> pos(n + 1, 0);
    int chars = 0;
    for (size_t i = 0; i < n;) {
        const auto b = static_cast<unsigned char>(text[i]);
        const size_t len = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 1;
        for (size_t k = 0; k < len && i + k <= n; k++) pos[i + k] = chars;
        i += len;
        chars++;
        if (i <= n) pos[i] = chars;
    }
    pos[n] = chars;
    return pos;
}

int auto_scan_list(KOL_ARGS) {
    static const HelpOption help(
        "Scans the given text for words that are included in this automaton index.\nSo it will basicly do "
        "the "
        "same as TeraAuto::scan but return a TCL list as result.\nEach element in the list will be one hit, "
        "which itself is a list with the\nfollowing information:\nPos. 0: Start separator index\nPos. 1: End "
        "separator index\nPos. 2: Hit quality\nPos. 3: Entry string\nPos. 4: Original query string\nPos. 5: "
        "Info "
        "list of the hit or internal automaton index\nPos. 6: Start position in the original query "
        "string\nPos. "
        "7: End position in the original query string");
    static const FlagOption originalEdges(0), graphFlag(0);
    static const TypeOption<int> maxEdit(2), minValue(50);
    static const TypeOption<const char*> model(nullptr), addSep(nullptr);
    static const KolOptionTable table = {{"-help", &help},
                                         {"-transpose", &transpose},
                                         {"-no_resolve", &resolveOff},
                                         {"-original_edges", &originalEdges},
                                         {"-graph", &graphFlag},
                                         {"-max_edit", &maxEdit},
                                         {"-min_value", &minValue},
                                         {"-model", &model},
                                         {"-add_sep", &addSep}};
    const char* text = nullptr;
    return auto_method(
        payload, interp, objc, objv, "TeraAuto::scan_list", KOL_TIMER("TeraAuto_scan_list"), help, &table,
        [&](KolHandle& h) {
            h.option("-transpose", transpose);
            h.option("-no_resolve", resolveOff);
            h.option("-original_edges", originalEdges);
            h.option("-graph", graphFlag);
            h.option("-max_edit", maxEdit);
            h.option("-min_value", minValue);
            h.option("-model", model);
            h.option("-add_sep", addSep);
            text = h.get_string("text", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h, TeraAuto* a) {
            int m = 0;
            if (!model_of(h, model.get(h), 9, &m) || !text_fits(h, text)) return TCL_ERROR;
            const int flags = transpose.get(h) | resolveOff.get(h);
            const bool perNode = graphFlag.get(h) != 0;
            const uint32_t gopts = (originalEdges.get(h) ? uint32_t(TeraScanGraph::ORIGINAL_EDGES) : 0u) |
                                   TeraScanGraph::CHAR_POSITIONS;
            TeraScanGraph graph(gopts, text, minValue.get(h), 2500, 255, -1);
            TeraSplitter::Result split;
            split.set_text(text);
            if (TeraAutoRecall::split_query(&split, flags, addSep.get(h), nullptr, a->get_map()) < 0 &&
                *text) {
                return kol_refuse(h, "SPLIT", "The text cannot be split");
            }
            if (a->scan(&graph, m, flags, maxEdit.get(h), 100, &split) < 0)
                return kol_refuse(h, "SCAN", "The scan of the text failed");
            Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
            if (graph.num_nodes < 2 || split.num_splits < graph.num_nodes) return h.set_obj_result(list);
            const std::vector<int> chars = char_positions(text);
            auto at = [&](int byte) {
                return chars[size_t(byte < 0 ? 0 : byte > split.text_len ? split.text_len : byte)];
            };
            for (int i = 0; i + 1 < graph.num_nodes; i++) {
                Tcl_Obj* target = perNode ? Tcl_NewListObj(0, nullptr) : list;
                const int start = at(split.splits[i].word_start);
                for (const TeraScanGraph::Edge* e = graph.nodes[i].edges; e; e = e->next) {
                    const TeraResult* r = e->result;
                    if (!r) continue;
                    const TeraSplitter::Split& to = split.splits[e->target];
                    const int end = at(to.word_end > 0 ? to.word_end : to.word_start);
                    auto hit = [&](int q, Tcl_Obj* entry, Tcl_Obj* infos) {
                        Tcl_Obj* row[8] = {Tcl_NewIntObj(i),
                                           Tcl_NewIntObj(e->target),
                                           Tcl_NewIntObj(q),
                                           entry,
                                           kol_new_string(r->query_text ? r->query_text : ""),
                                           infos,
                                           Tcl_NewIntObj(start),
                                           Tcl_NewIntObj(end)};
                        Tcl_ListObjAppendElement(nullptr, target, Tcl_NewListObj(8, row));
                    };
                    if (!r->groups) hit(0, Tcl_NewStringObj("", 0), Tcl_NewIntObj(0));
                    for (const TeraCandGroup* g = r->groups; g; g = g->next)
                        for (const TeraCand* c = g->head; c; c = c->next)
                            hit(g->quality, kol_new_string(tera_cand_text(c->string)), kol_cand_infos(c));
                }
                if (perNode) Tcl_ListObjAppendElement(nullptr, list, target);
            }
            return h.set_obj_result(list);
        });
}

// The text of a side of a joined pair.
const char* side_text(const char* s) {
    return !s ? "%%%UNDEF%%%" : !*s ? "-BLANK-" : s;
}

int auto_decompose(KOL_ARGS) {
    static const HelpOption help(
        "Decompose the query in two entry strings\n(transpose)    Edit operation transpose is weighted by "
        "one\n(dont_resolve) Dont add hitlists to candidates\n(model_str)    Evaluation model\n(min_value)   "
        " "
        "Minimal quality the result accepts\n(num_cands)    Maximal number of candidates, integrated over "
        "all "
        "groups\n(max_dist)     Maximal distance between best found and last accepted quality\n(max_edit)    "
        " "
        "Maximal number of edit operations which are taken in account\n               while searching\n(sep) "
        "   "
        "      Separator character for joining the two parts\n(query)        Querystring");
    static const TypeOption<const char*> modelStr("MAXIMUM"), sep(";");
    static const TypeOption<int> minValue(50), numCand(250), maxDist(100), minLeft(2), minRight(3),
        maxEdit(2);
    static const KolOptionTable table = {{"-help", &help},
                                         {"-transpose", &transpose},
                                         {"-dont_resolve", &resolveOff},
                                         {"-model_str", &modelStr},
                                         {"-min_value", &minValue},
                                         {"-num_cand", &numCand},
                                         {"-max_dist", &maxDist},
                                         {"-min_left", &minLeft},
                                         {"-min_right", &minRight},
                                         {"-max_edit", &maxEdit},
                                         {"-sep", &sep}};
    const char* query = nullptr;
    return auto_method(
        payload, interp, objc, objv, "TeraAuto::decompose", KOL_TIMER("TeraAuto_decompose"), help, &table,
        [&](KolHandle& h) {
            h.option("-transpose", transpose);
            h.option("-dont_resolve", resolveOff);
            h.option("-model_str", modelStr);
            h.option("-min_value", minValue);
            h.option("-num_cand", numCand);
            h.option("-max_dist", maxDist);
            h.option("-min_left", minLeft);
            h.option("-min_right", minRight);
            h.option("-max_edit", maxEdit);
            h.option("-sep", sep);
            query = h.get_string("query", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h, TeraAuto* a) {
            int m = 0;
            if (!model_of(h, modelStr.get(h), 10, &m)) return TCL_ERROR;
            // An empty separator would cut every joined string after its left part.
            const char* s = sep.get(h);
            if (!s || !*s) return kol_refuse(h, "BAD_SEP", "The separator of -sep must not be empty");
            const char joint = s[0];
            const int options = transpose.get(h) | resolveOff.get(h);
            const bool dontResolve = resolveOff.get(h) != 0;
            TeraDecompose::Recall recall = [&](TeraResult* side, TeraDecompose::Direction direction,
                                               int sideModel) {
                const int md = direction == TeraDecompose::LEFT ? TeraEval::EXTEND : TeraEval::CLOSE;
                const int rc = a->recall(side, md, sideModel,
                                         options | TeraAutoRecall::NO_ALIAS | TeraAutoRecall::DONT_RESOLVE,
                                         maxEdit.get(h), 0, nullptr, 50);
                if (rc < 0) return rc;
                side->dedup_unresolved();
                if (!dontResolve) a->resolve(side);
                return 0;
            };
            // A pair becomes "left<sep>right" without info values.
            TeraDecompose::Combine join = [joint](const TeraCand* left, const TeraCand* right, int quality,
                                                  TeraResult* result) {
                if (!left || !right) return 0;
                std::string t = side_text(left->string);
                t += joint;
                t += side_text(right->string);
                return result->add(quality, TeraCand::create_empty(result->arena.strdup(t.c_str())));
            };
            return search_result(
                h, a, new TeraResult(query, minValue.get(h), numCand.get(h), maxDist.get(h), nullptr),
                [&](TeraResult* r) {
                    return TeraDecompose::decompose(r, minLeft.get(h), minRight.get(h), m, a->get_map(),
                                                    recall, join)
                               ? 0
                               : -1;
                });
        });
}

}  // namespace

KOL_GROUP_COMMANDS(kol_auto, "kol_auto");
KOL_COMMAND(kol_auto, auto_new, "TeraAuto");
KOL_COMMAND(kol_auto, auto_del, "~TeraAuto");
KOL_COMMAND(kol_auto, auto_complete, "TeraAuto::complete");
KOL_COMMAND(kol_auto, auto_decompose, "TeraAuto::decompose");
KOL_COMMAND(kol_auto, auto_dump, "TeraAuto::dump");
KOL_COMMAND(kol_auto, auto_exact, "TeraAuto::exact");
KOL_COMMAND(kol_auto, auto_factory, "TeraAuto::factory");
KOL_COMMAND(kol_auto, auto_get_capacity, "TeraAuto::get_capacity");
KOL_COMMAND(kol_auto, auto_get_entry, "TeraAuto::get_entry");
KOL_COMMAND(kol_auto, auto_get_infos, "TeraAuto::get_infos");
KOL_COMMAND(kol_auto, auto_get_num_paths, "TeraAuto::get_num_paths");
KOL_COMMAND(kol_auto, auto_get_string, "TeraAuto::get_string");
KOL_COMMAND(kol_auto, auto_get_tera_map, "TeraAuto::get_tera_map");
KOL_COMMAND(kol_auto, auto_ident, "TeraAuto::ident");
KOL_COMMAND(kol_auto, auto_interval, "TeraAuto::interval");
KOL_COMMAND(kol_auto, auto_load, "TeraAuto::load");
KOL_COMMAND(kol_auto, auto_make, "TeraAuto::make");
KOL_COMMAND(kol_auto, auto_memory, "TeraAuto::memory");
KOL_COMMAND(kol_auto, auto_print, "TeraAuto::print");
KOL_COMMAND(kol_auto, auto_recall, "TeraAuto::recall");
KOL_COMMAND(kol_auto, auto_scan, "TeraAuto::scan");
KOL_COMMAND(kol_auto, auto_scan_list, "TeraAuto::scan_list");
