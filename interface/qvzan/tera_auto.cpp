// The type tera.TeraAuto: the automaton over the entries' token paths, built
// from ".tera" files, Python lists and string tables, stored and loaded, and
// searched exactly, by prefix, by edit distance, by scanning a text into a
// graph, by completing a prefix and by splitting a compound query.
#include <cstdlib>
#include <memory>
#include <string>

#include "ace/core/reporter.h"
#include "qvzan/tera_search.h"
#include "qvzan/zan_readers.h"
#include "tera/auto/auto.h"
#include "tera/auto/decompose.h"
#include "tera/compare/eval.h"
#include "tera/list/index.h"
#include "tera/list/reader.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"
#include "tera/result/splitter.h"

namespace {

constexpr const char* NAME = "TeraAuto";
#define BUILD_OPTIONS                                                                                      \
    "Options: REVERSE (reverse lookup), INWORD (infix matching), BIDIRECT (bidirectional), NO_INFO (omit " \
    "metadata), ALLOW_WILD (wildcards), PATH_COMPRESS (optimize size)"

const ZanRow auto_init = {
    "__init__",
    "None",
    "Create a TeraAuto, a directed acyclic graph (DAG) automaton for string lookup.\nSupports exact matching "
    "and approximate matching with up to 3 edit distance errors.",
    {{ZK_MAP, "cfg", "character map configuration"}},
    ZAN_DO(return zan_made(in, new TeraAuto(static_cast<const TeraMap*>(in[0].p), nullptr)))};

PyObject* make(ZanArgs& a, ZanIn& in) {
    TeraAuto* t = in.me<TeraAuto>();
    const char* filename = in[0].s;
    const TeraMap* map = static_cast<const TeraMap*>(in[1].p);
    auto* report = static_cast<AceReporter*>(in[3].p);
    int options = int(in[4].i);
    return ts_file_build(a, in.self_object, NAME, {in[1].o, in[3].o}, filename, int(in[2].i),
                         [&](TeraReader* reader) {
                             // The input's name is the stem of the build's spill files.
                             return t->make(reader, map, 100, options, report, nullptr, filename);
                         });
}

// The builds into a new automaton (with no map of its own: cfg is its map).
PyObject* build_new(ZanArgs& a, TeraReader* reader, PyObject* aliases, const TeraMap* map, int options,
                    AceReporter* report, std::initializer_list<PyObject*> read) {
    return ts_build_new<TeraAuto>(
        a, NAME, aliases, read, [] { return new TeraAuto(nullptr, nullptr); },
        [&](TeraAuto* t, ZanAliasReader* alias) {
            return t->make(reader, map, 100, options, report, alias, nullptr);
        });
}

PyObject* from_list(ZanArgs& a, ZanIn& in) {
    ZanTeraReader reader(*in[0].lines);
    return build_new(a, &reader, in[4].o, static_cast<const TeraMap*>(in[1].p), int(in[3].i),
                     static_cast<AceReporter*>(in[2].p), {in[1].o, in[2].o});
}

PyObject* from_tera_index(ZanArgs& a, ZanIn& in) {
    TeraIndexReader reader(static_cast<const TeraIndex*>(in[0].p));
    return build_new(a, &reader, in[4].o, static_cast<const TeraMap*>(in[1].p), int(in[3].i),
                     static_cast<AceReporter*>(in[2].p), {in[0].o, in[1].o, in[2].o});
}

PyObject* exact(ZanArgs& a, ZanIn& in) {
    TeraAuto* t = in.me<TeraAuto>();
    int options = in[1].i ? TeraAutoRecall::NO_GLOB : 0;
    return ts_search(a, in.self_object, NAME, in[0].s, 255, 1, 255,
                     [&](TeraResult* r) { return t->exact(r, options); });
}

PyObject* interval(ZanArgs& a, ZanIn& in) {
    TeraAuto* t = in.me<TeraAuto>();
    int num_cand = int(in[1].i), options = in[2].i ? TeraAutoRecall::NO_GLOB : 0, strings = in[3].i ? 1 : 0;
    return ts_search(a, in.self_object, NAME, in[0].s, 255, num_cand, 1, [&](TeraResult* r) {
        r->biggest_group = num_cand;  // the limit unclamped: 0 gives none
        return t->interval(r, options, strings);
    });
}

PyObject* recall(ZanArgs& a, ZanIn& in) {
    TeraAuto* t = in.me<TeraAuto>();
    int mode = int(in[1].i), model = int(in[2].i), max_edit = int(in[6].i), penalty = int(in[7].i);
    int options = int(in[8].i);
    return ts_search(
        a, in.self_object, NAME, in[0].s, int(in[3].i), int(in[4].i), int(in[5].i),
        [&](TeraResult* r) { return t->recall(r, mode, model, options, max_edit, penalty, nullptr, 50); });
}

PyObject* scan(ZanArgs& a, ZanIn& in) {
    TeraAuto* t = in.me<TeraAuto>();
    const char* text = in[0].s;
    int options = int(in[9].i);
    ZanKeep keep;
    if (!ts_hold(keep, NAME, false, {in.self_object})) {
        return nullptr;
    }
    TeraScanGraph* g = nullptr;
    {
        ZanReleased unlocked;
        TeraSplitter::Result split;
        split.from_string(text, (unsigned)options, t->get_map(), in[7].s, in[8].s);
        if (split.num_splits >= 2) {
            // The graph keeps its own copy of the text.
            g = new TeraScanGraph(3, text, int(in[1].i), int(in[2].i), int(in[3].i), -1);
            if (t->scan(g, int(in[6].i), options, int(in[4].i), int(in[5].i), &split) < 0) {
                delete g;
                g = nullptr;
            }
        }
    }
    // The results on its edges read the automaton's info lists: the graph
    // holds the automaton and goes stale with it.
    return a.object_result(&zan_type_info("TeraScanGraph"), "TeraScanGraph", g,
                           &ZanModule<TeraScanGraph>::destroy, in.self_object);
}

PyObject* complete(ZanArgs& a, ZanIn& in) {
    int n = in[1].i <= 0 ? 1 : in[1].i > 10000 ? 10000 : int(in[1].i);
    char** out = static_cast<char**>(a.arena.calloc((n + 1) * (int64_t)sizeof(char*)));
    ZanKeep keep;
    if (!out) {
        return PyErr_NoMemory();
    }
    if (!ts_hold(keep, NAME, false, {in.self_object})) {
        return nullptr;
    }
    int count = 0;
    {
        ZanReleased unlocked;
        count = in.me<TeraAuto>()->complete(in[0].s, n, out);
    }
    count = count < 0 ? 0 : count > n ? n : count;
    PyObject* list = PyList_New(count);
    for (int i = 0; i < count; i++) {
        PyObject* item = out[i] ? zan_text(out[i]) : Py_NewRef(zan_cache.none);
        free(out[i]);
        if (list && item) {
            PyList_SetItem(list, i, item);
        } else {
            Py_XDECREF(item);
        }
    }
    return list;
}

// The text of a side candidate in a joined pair.
const char* side_text(const char* s) {
    return !s ? "%%%UNDEF%%%" : !*s ? "-BLANK-" : s;
}

PyObject* decompose(ZanArgs& a, ZanIn& in) {
    TeraAuto* t = in.me<TeraAuto>();
    int model = int(in[1].i), min_left = int(in[5].i), min_right = int(in[6].i), max_edit = int(in[7].i);
    int options = int(in[9].i);
    char joint = in[8].s ? in[8].s[0] : 0;
    // The sides: entries that begin (left) or end (right) the query.
    const TeraDecompose::Recall recall = TeraDecompose::auto_side_recall(
        t, options | TeraAutoRecall::NO_ALIAS, max_edit, !(options & TeraAutoRecall::DONT_RESOLVE));
    // A pair becomes "left<sep>right" without info values.
    TeraDecompose::Combine join = [joint](const TeraCand* left, const TeraCand* right, int quality,
                                          TeraResult* result) {
        if (!left || !right) {
            return 0;
        }
        std::string text = side_text(left->string);
        text += joint;
        text += side_text(right->string);
        return result->add(quality, TeraCand::create_empty(result->arena.strdup(text.c_str())));
    };
    return ts_search(
        a, in.self_object, NAME, in[0].s, int(in[2].i), int(in[3].i), int(in[4].i), [&](TeraResult* r) {
            return TeraDecompose::decompose(r, min_left, min_right, model, t->get_map(), recall, join) ? 0
                                                                                                       : -1;
        });
}

constexpr ZanArg CFG = {ZK_MAP, "cfg", "character map configuration"};
constexpr ZanArg REP = {ZK_OPT_OBJECT, "rep", "optional reporter for progress", "AceReporter"};
constexpr ZanArg BUILD = {ZK_ENUM, "options", "bitmask of AutoBuildOption values", "AutoBuildOption"};
constexpr ZanArg ALIASES = {ZK_KW_ANY, "aliases", "collection of aliases"};
constexpr ZanArg NO_GLOB = {ZK_KW_FLAG, "no_glob", nullptr};
constexpr ZanArg MAX_EDIT = {ZK_INT, "max_edit", "maximum edit distance (0-3)", nullptr, 2};
constexpr ZanArg RECALL_OPTIONS = {ZK_INT, "options", "bitmask of RecallOption values"};

// clang-format off
const ZanRow rows[] = {
    ZAN_DELETE_ROW("TeraAuto"),
    {"factory", "TeraAuto", "Load a pre-built TeraAuto automaton from a binary file.",
     {{ZK_STR, "filename", "path to binary automaton file"}},
     ZAN_DO(return ts_factory<TeraAuto>(a, in[0].s, NAME)), ZAN_STATIC},
    {"get_tera_map", "TeraMap | None", "Get the TeraMap configuration used by this automaton.", {},
     ZAN_DO(return ts_map_result(a, in.self_object, in.me<TeraAuto>()->get_map()))},
    {"dump", "int", "Dump the automaton structure to a file for debugging.", TS_DUMP_ARGS,
     ZAN_DO(return ts_dump_call(a, in, in.me<TeraAuto>(), NAME))},
    {"load", "int", "Load automaton data from a binary file.", TS_LOAD_ARGS,
     ZAN_DO(return ts_load_call(a, in, in.me<TeraAuto>(), nullptr, NAME))},
    {"get_entry", "str | None", "Get the mapped string associated with the given path index.",
     {{ZK_REQ_INT, "idx", "path index"}},
     ZAN_DO(return a.str_result(in.me<TeraAuto>()->get_entry(int(in[0].i), &a.arena))), ZAN_UNCHECKED},
    {"get_string", "str | None",
     "Get the string associated with the given info value.\nRequires that AutoBuildOption.REVERSE is set "
     "when the automaton is created.",
     {{ZK_REQ_INT, "idx", "info value"}},
     ZAN_DO(return a.str_result(in.me<TeraAuto>()->get_string(unsigned(in[0].i), &a.arena))), ZAN_UNCHECKED},
    {"get_capacity", "int", "Get the capacity of the automaton (number of nodes).", {},
     ZAN_DO(return a.int_result(in.me<TeraAuto>()->get_capacity()))},
    {"get_num_paths", "int", "Get the number of paths in the automaton.", {},
     ZAN_DO(return a.int_result(in.me<TeraAuto>()->get_num_paths()))},
    {"print", "int", "Print the automaton structure to a reporter.",
     {{ZK_OPT_OBJECT, "report", "optional reporter for output", "AceReporter"}},
     ZAN_DO(in.me<TeraAuto>()->print_stats(zan_reporter(in[0])); return a.int_result(0))},
    {"make", "int",
     "Build a DAG automaton from a text file.\nEach line becomes an entry in the automaton. The structure "
     "is optimized for fast lookups.\n" BUILD_OPTIONS,
     {{ZK_STR, "filename", "input text file, one entry per line"},
      {ZK_OPT_OBJECT, "cfg", "character map, uses default if null", "TeraMap"},
      {ZK_INT, "base", "base size for internal structures", nullptr, 16},
      {ZK_OPT_OBJECT, "report", "optional reporter for progress", "AceReporter"}, BUILD},
     make},
    {"from_list", "TeraAuto",
     "Create a DAG automaton from a Python list of strings.\nEach string becomes an entry. More convenient "
     "than file-based make() for dynamic data.\n" BUILD_OPTIONS,
     {{ZK_LINES, "lines", "list of strings to build automaton from"}, CFG, REP, BUILD, ALIASES}, from_list,
     ZAN_STATIC},
    {"from_tera_index", "TeraAuto", "",
     {{ZK_OBJECT, "index", "index structure with strings to build automaton from", "TeraIndex"}, CFG, REP,
      BUILD, ALIASES},
     from_tera_index, ZAN_STATIC, "Build an automaton from the strings of a TeraIndex."},
    {"exact", "TeraResult",
     "Perform exact string lookup in the automaton.\nReturns a TeraResult with matching entries (no edit "
     "distance tolerance).",
     {{ZK_STR, "string", "string to find exactly"}, NO_GLOB}, exact},
    {"interval", "TeraResult",
     "Find all entries in a lexical interval (prefix or range matching).\nReturns entries that start with "
     "the given string or fall within a lexical range.",
     {{ZK_STR, "string", "prefix or interval boundary string"},
      {ZK_INT, "maxstrings", "maximum number of results to return", nullptr, 10}, NO_GLOB,
      {ZK_KW_FLAG, "strings", nullptr}},
     interval},
    {"recall", "TeraResult",
     "Find similar entries in the automaton using edit distance calculation.\nSupports up to 3 edit "
     "distance errors for efficient approximate string matching.\nReturns a TeraResult with ranked "
     "candidates.\nOptions: NO_GLOB (disable wildcards), TRANSPOSE (allow character transpositions)",
     {{ZK_STR, "query", "search string to match"}, TS_MODE, TS_MODEL9, TS_MIN_VALUE,
      {ZK_INT, "num_cand", "maximum number of candidates to return", nullptr, 250}, TS_MAX_DIST, MAX_EDIT,
      {ZK_INT, "penalty", "additional penalty for mismatches"},
      {ZK_KW_ENUM, "options", "bitmask of RecallOption values", "RecallOption"}},
     recall},
    {"scan", "TeraScanGraph",
     "Scan text to find all matching entries with approximate matching.\nCreates a scan graph showing all "
     "possible matches within the text.\nUseful for finding multiple overlapping or adjacent matches in "
     "longer text.\nOptions: TRANSPOSE (allow transpositions), SPLIT_AT_UNMAPPED (split at unmapped "
     "characters)",
     {{ZK_STR, "text", "text to scan for matches"}, TS_MIN_VALUE,
      {ZK_INT, "num_cand", "maximum candidates per position", nullptr, 250}, TS_MAX_DIST, MAX_EDIT,
      {ZK_INT, "orig_weight", "weight for original vs normalized comparison (0-100)", nullptr, 100},
      {ZK_ENUM, "model", "scoring model for scan", "EvalModel", 16},
      {ZK_OPT_STR, "add_sep", "additional separator characters"},
      {ZK_OPT_STR, "complete_markers", "characters marking complete words"}, RECALL_OPTIONS},
     scan},
    {"complete", "list[str | None]",
     "Get autocomplete suggestions for a prefix string.\nReturns a list of strings that start with the "
     "given prefix.",
     {{ZK_STR, "string", "prefix to complete"},
      {ZK_INT, "maxstrings", "maximum number of completions to return", nullptr, 10}},
     complete},
    {"decompose", "TeraResult",
     "Decompose the query into two matching entry strings (compound splitting).\nAttempts to split the "
     "query at different positions and find matches for both parts.\nReturns combined results with both "
     "parts joined by the separator.\nOptions: TRANSPOSE (allow transpositions), DONT_RESOLVE (faster, "
     "indices only)",
     {{ZK_STR, "query", "string to decompose"}, {ZK_ENUM, "model", "scoring model for decomposition",
      "EvalModel", 10},
      TS_MIN_VALUE, {ZK_INT, "num_cand", "maximum number of decomposition candidates", nullptr, 250},
      TS_MAX_DIST, {ZK_INT, "min_left", "minimum length of left part", nullptr, 2},
      {ZK_INT, "min_right", "minimum length of right part", nullptr, 3},
      {ZK_INT, "max_edit", "maximum edit distance (0-3) per part", nullptr, 2},
      {ZK_OPT_STR, "sep", "separator to join decomposed parts", ";"}, RECALL_OPTIONS},
     decompose},
};
// clang-format on
const int registered = zan_register_init(NAME, auto_init) + zan_register_rows(NAME, rows);

}  // namespace
