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
constexpr const char* BUILD_OPTIONS =
    "Options: REVERSE (reverse lookup), INWORD (infix matching), BIDIRECT (bidirectional), NO_INFO (omit "
    "metadata), ALLOW_WILD (wildcards), PATH_COMPRESS (optimize size)";

void destroy_auto(void* kernel) {
    delete static_cast<TeraAuto*>(kernel);
}

void destroy_graph(void* kernel) {
    delete static_cast<TeraScanGraph*>(kernel);
}

TeraAuto* auto_self(ZanArgs& a, PyObject* self) {
    return static_cast<TeraAuto*>(zt_self(a, self, NAME));
}

int auto_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    const TeraMap* map = nullptr;
    return zt_construct(
        self, NAME,
        "Create a TeraAuto, a directed acyclic graph (DAG) automaton for string lookup.\nSupports exact "
        "matching "
        "and approximate matching with up to 3 edit distance errors.",
        args, kwargs, destroy_auto,
        [&](ZanArgs& a) {
            PyObject* object = nullptr;
            map = tera_get_map(a, "cfg", "character map configuration", &object);
        },
        [&](ZanArgs&) -> void* { return new TeraAuto(map, nullptr); });
}

PyObject* auto_delete(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zt_delete("TeraAuto.delete", "Destructor of C++ object of type TeraAuto", self, args, kwargs);
}

PyObject* auto_factory(PyObject*, PyObject* args, PyObject* kwargs) {
    return ts_factory_method<TeraAuto>(NAME, "TeraAuto.factory",
                                       "Load a pre-built TeraAuto automaton from a binary file.",
                                       "path to binary automaton file", args, kwargs);
}

PyObject* auto_get_tera_map(PyObject* self, PyObject* args, PyObject* kwargs) {
    return ts_map_method<TeraAuto>(NAME, "TeraAuto.get_tera_map",
                                   "Get the TeraMap configuration used by this automaton.", self, args,
                                   kwargs, [](TeraAuto* t) { return t->get_map(); });
}

PyObject* auto_dump(PyObject* self, PyObject* args, PyObject* kwargs) {
    return ts_dump_method<TeraAuto>(
        NAME, "TeraAuto.dump", "Dump the automaton structure to a file for debugging.", self, args, kwargs);
}

PyObject* auto_load(PyObject* self, PyObject* args, PyObject* kwargs) {
    return ts_load_method<TeraAuto>(NAME, "TeraAuto.load", "Load automaton data from a binary file.", nullptr,
                                    self, args, kwargs);
}

PyObject* auto_get_entry(PyObject* self, PyObject* args, PyObject* kwargs) {
    return ts_text_method<TeraAuto>(
        NAME, "TeraAuto.get_entry", "Get the mapped string associated with the given path index.",
        "path index", self, args, kwargs,
        [](TeraAuto* t, int idx, AceAttach* arena) { return t->get_entry(idx, arena); });
}

PyObject* auto_get_string(PyObject* self, PyObject* args, PyObject* kwargs) {
    return ts_text_method<TeraAuto>(
        NAME, "TeraAuto.get_string",
        "Get the string associated with the given info value.\nRequires that AutoBuildOption.REVERSE is set "
        "when "
        "the automaton is created.",
        "info value", self, args, kwargs,
        [](TeraAuto* t, int idx, AceAttach* arena) { return t->get_string((unsigned)idx, arena); });
}

PyObject* auto_get_capacity(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zt_method<TeraAuto>(NAME, "TeraAuto.get_capacity",
                               "Get the capacity of the automaton (number of nodes).", self, args, kwargs,
                               [](ZanArgs& a, TeraAuto* t) { return a.int_result(t->get_capacity()); });
}

PyObject* auto_get_num_paths(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zt_method<TeraAuto>(NAME, "TeraAuto.get_num_paths", "Get the number of paths in the automaton.",
                               self, args, kwargs,
                               [](ZanArgs& a, TeraAuto* t) { return a.int_result(t->get_num_paths()); });
}

PyObject* auto_print(PyObject* self, PyObject* args, PyObject* kwargs) {
    TeraAuto* t = nullptr;
    AceReporter* report = nullptr;
    return zan_call(
        "TeraAuto.print", "Print the automaton structure to a reporter.", args, kwargs,
        [&](ZanArgs& a) {
            t = auto_self(a, self);
            PyObject* object = nullptr;
            report = static_cast<AceReporter*>(
                ts_get_opt(a, "AceReporter", "report", "optional reporter for output", &object));
        },
        [&](ZanArgs& a) {
            t->print_stats(report ? report : AceReporter::null());
            return a.int_result(0);
        });
}

PyObject* auto_make(PyObject* self, PyObject* args, PyObject* kwargs) {
    TeraAuto* t = nullptr;
    const char* filename = nullptr;
    const TeraMap* map = nullptr;
    AceReporter* report = nullptr;
    PyObject *map_object = nullptr, *report_object = nullptr;
    int base = 16, options = 0;
    char doc[512];
    snprintf(
        doc, sizeof doc, "%s%s",
        "Build a DAG automaton from a text file.\nEach line becomes an entry in the automaton. The structure "
        "is optimized for fast lookups.\n",
        BUILD_OPTIONS);
    return zan_call(
        "TeraAuto.make", doc, args, kwargs,
        [&](ZanArgs& a) {
            t = auto_self(a, self);
            filename = a.get_str("filename", "input text file, one entry per line");
            map = ts_get_opt_map(a, "cfg", "character map, uses default if null", &map_object);
            base = a.get_int("base", "base size for internal structures", 16);
            report = static_cast<AceReporter*>(
                ts_get_opt(a, "AceReporter", "report", "optional reporter for progress", &report_object));
            options =
                a.get_enum(tera_enum("AutoBuildOption"), "options", "bitmask of AutoBuildOption values", 0);
        },
        [&](ZanArgs& a) {
            return ts_file_build(a, self, NAME, {map_object, report_object}, filename, base,
                                 [&](TeraReader* reader) {
                                     // The input's name is the stem of the build's spill files.
                                     return t->make(reader, map, 100, options, report, nullptr, filename);
                                 });
        });
}

// The builds into a new automaton (with no map of its own: cfg is its map).
PyObject* build_new(ZanArgs& a, TeraReader* reader, PyObject* aliases, const TeraMap* map, int options,
                    AceReporter* report, std::initializer_list<PyObject*> read) {
    ZanKeep keep;
    if (!ts_hold(keep, NAME, false, read)) {
        return nullptr;
    }
    std::unique_ptr<ZanAliasReader> alias;
    if (!ts_alias_reader(a, aliases, &alias)) {
        return nullptr;
    }
    // A kernel exception of the build leaves nothing behind.
    std::unique_ptr<TeraAuto> t(new TeraAuto(nullptr, nullptr));
    int rc = 0;
    {
        ZanReleased unlocked;
        rc = t->make(reader, map, 100, options, report, alias.get(), nullptr);
    }
    if (rc < 0) {
        t.reset();
    }
    return zt_owned(a, NAME, t.release(), destroy_auto);
}

PyObject* auto_from_list(PyObject*, PyObject* args, PyObject* kwargs) {
    ZanStrList lines;
    const TeraMap* map = nullptr;
    AceReporter* report = nullptr;
    PyObject *map_object = nullptr, *report_object = nullptr, *aliases = nullptr;
    int options = 0;
    char doc[512];
    snprintf(doc, sizeof doc, "%s%s",
             "Create a DAG automaton from a Python list of strings.\nEach string becomes an entry. More "
             "convenient "
             "than file-based make() for dynamic data.\n",
             BUILD_OPTIONS);
    return zan_call(
        "TeraAuto.from_list", doc, args, kwargs,
        [&](ZanArgs& a) {
            lines.get(a, "lines", "list of strings to build automaton from", true);
            map = tera_get_map(a, "cfg", "character map configuration", &map_object);
            report = static_cast<AceReporter*>(
                ts_get_opt(a, "AceReporter", "rep", "optional reporter for progress", &report_object));
            options =
                a.get_enum(tera_enum("AutoBuildOption"), "options", "bitmask of AutoBuildOption values", 0);
            aliases = ts_get_kw_object(a, "aliases", "collection of aliases");
        },
        [&](ZanArgs& a) {
            ZanTeraReader reader(lines);
            return build_new(a, &reader, aliases, map, options, report, {map_object, report_object});
        });
}

PyObject* auto_from_tera_index(PyObject*, PyObject* args, PyObject* kwargs) {
    PyObject *index = nullptr, *map_object = nullptr, *report_object = nullptr, *aliases = nullptr;
    const TeraMap* map = nullptr;
    AceReporter* report = nullptr;
    int options = 0;
    return zan_call(
        "TeraAuto.from_tera_index", "", args, kwargs,
        [&](ZanArgs& a) {
            index = zt_get_object(a, "index", "TeraIndex",
                                  "index structure with strings to build automaton from");
            map = tera_get_map(a, "cfg", "character map configuration", &map_object);
            report = static_cast<AceReporter*>(
                ts_get_opt(a, "AceReporter", "rep", "optional reporter for progress", &report_object));
            options =
                a.get_enum(tera_enum("AutoBuildOption"), "options", "bitmask of AutoBuildOption values", 0);
            aliases = ts_get_kw_object(a, "aliases", "collection of aliases");
        },
        [&](ZanArgs& a) {
            TeraIndexReader reader(
                static_cast<const TeraIndex*>(reinterpret_cast<ZanObject*>(index)->kernel));
            return build_new(a, &reader, aliases, map, options, report, {index, map_object, report_object});
        });
}

// The limits of a search's result.
struct ResultSettings {
    const char* query;
    int min_value, num_cand, max_dist;

    // Reads the three limits of the recall-like methods, in their order and
    // with their defaults (50, 250, 100).
    void read_limits(ZanArgs& a, const char* num_cand_doc) {
        min_value = a.get_int("min_value", "minimum quality score (0-100) to accept", 50);
        num_cand = a.get_int("num_cand", num_cand_doc, 250);
        max_dist = a.get_int("max_dist", "max quality distance from best candidate", 100);
    }
};

PyObject* search_result(ZanArgs& a, PyObject* self, const ResultSettings& s,
                        const std::function<int(TeraResult*)>& search) {
    return ts_search(a, self, NAME, s.query, s.min_value, s.num_cand, s.max_dist, search);
}

PyObject* auto_exact(PyObject* self, PyObject* args, PyObject* kwargs) {
    TeraAuto* t = nullptr;
    ResultSettings s{nullptr, 255, 1, 255};
    bool no_glob = false;
    return zan_call(
        "TeraAuto.exact",
        "Perform exact string lookup in the automaton.\nReturns a TeraResult with matching entries (no edit "
        "distance tolerance).",
        args, kwargs,
        [&](ZanArgs& a) {
            t = auto_self(a, self);
            s.query = a.get_str("string", "string to find exactly");
            no_glob = a.get_kw_flag("no_glob", nullptr);
        },
        [&](ZanArgs& a) {
            return search_result(a, self, s, [&](TeraResult* r) {
                return t->exact(r, no_glob ? TeraAutoRecall::NO_GLOB : 0);
            });
        });
}

PyObject* auto_interval(PyObject* self, PyObject* args, PyObject* kwargs) {
    TeraAuto* t = nullptr;
    ResultSettings s{nullptr, 255, 10, 1};
    bool no_glob = false, strings = false;
    return zan_call(
        "TeraAuto.interval",
        "Find all entries in a lexical interval (prefix or range matching).\nReturns entries that start with "
        "the "
        "given string or fall within a lexical range.",
        args, kwargs,
        [&](ZanArgs& a) {
            t = auto_self(a, self);
            s.query = a.get_str("string", "prefix or interval boundary string");
            s.num_cand = a.get_int("maxstrings", "maximum number of results to return", 10);
            no_glob = a.get_kw_flag("no_glob", nullptr);
            strings = a.get_kw_flag("strings", nullptr);
        },
        [&](ZanArgs& a) {
            return search_result(a, self, s, [&](TeraResult* r) {
                r->biggest_group = s.num_cand;  // the limit unclamped: 0 gives none
                return t->interval(r, no_glob ? TeraAutoRecall::NO_GLOB : 0, strings ? 1 : 0);
            });
        });
}

PyObject* auto_recall(PyObject* self, PyObject* args, PyObject* kwargs) {
    TeraAuto* t = nullptr;
    ResultSettings s{};
    int mode = 1, model = 9, max_edit = 2, penalty = 0, options = 0;
    return zan_call(
        "TeraAuto.recall",
        "Find similar entries in the automaton using edit distance calculation.\nSupports up to 3 edit "
        "distance "
        "errors for efficient approximate string matching.\nReturns a TeraResult with ranked "
        "candidates.\nOptions: "
        "NO_GLOB (disable wildcards), TRANSPOSE (allow character transpositions)",
        args, kwargs,
        [&](ZanArgs& a) {
            t = auto_self(a, self);
            s.query = a.get_str("query", "search string to match");
            mode = a.get_enum(tera_enum("Algorithm"), "mode", "matching algorithm (LEVENSHTEIN, NGRAM, etc.)",
                              1);
            model = a.get_enum(tera_enum("EvalModel"), "model",
                               "scoring model (UNION=best, MEAN=average, MIN=minimum, etc.)", 9);
            s.read_limits(a, "maximum number of candidates to return");
            max_edit = a.get_int("max_edit", "maximum edit distance (0-3)", 2);
            penalty = a.get_int("penalty", "additional penalty for mismatches", 0);
            options =
                ts_get_kw_enum(a, tera_enum("RecallOption"), "options", "bitmask of RecallOption values", 0);
        },
        [&](ZanArgs& a) {
            return search_result(a, self, s, [&](TeraResult* r) {
                return t->recall(r, mode, model, options, max_edit, penalty, nullptr, 50);
            });
        });
}

PyObject* auto_scan(PyObject* self, PyObject* args, PyObject* kwargs) {
    TeraAuto* t = nullptr;
    const char *text = nullptr, *add_sep = nullptr, *markers = nullptr;
    int min_value = 50, num_cand = 250, max_dist = 100, max_edit = 2, orig_weight = 100, model = 16,
        options = 0;
    return zan_call(
        "TeraAuto.scan",
        "Scan text to find all matching entries with approximate matching.\nCreates a scan graph showing all "
        "possible matches within the text.\nUseful for finding multiple overlapping or adjacent matches in "
        "longer "
        "text.\nOptions: TRANSPOSE (allow transpositions), SPLIT_AT_UNMAPPED (split at unmapped characters)",
        args, kwargs,
        [&](ZanArgs& a) {
            t = auto_self(a, self);
            text = a.get_str("text", "text to scan for matches");
            min_value = a.get_int("min_value", "minimum quality score (0-100) to accept", 50);
            num_cand = a.get_int("num_cand", "maximum candidates per position", 250);
            max_dist = a.get_int("max_dist", "max quality distance from best candidate", 100);
            max_edit = a.get_int("max_edit", "maximum edit distance (0-3)", 2);
            orig_weight =
                a.get_int("orig_weight", "weight for original vs normalized comparison (0-100)", 100);
            model = a.get_enum(tera_enum("EvalModel"), "model", "scoring model for scan", 16);
            add_sep = a.get_opt_str("add_sep", "additional separator characters", nullptr);
            markers = a.get_opt_str("complete_markers", "characters marking complete words", nullptr);
            options = a.get_int("options", "bitmask of RecallOption values", 0);
        },
        [&](ZanArgs& a) -> PyObject* {
            ZanKeep keep;
            if (!ts_hold(keep, NAME, false, {self})) {
                return nullptr;
            }
            TeraScanGraph* g = nullptr;
            {
                ZanReleased unlocked;
                TeraSplitter::Result split;
                split.from_string(text, (unsigned)options, t->get_map(), add_sep, markers);
                if (split.num_splits >= 2) {
                    // The graph keeps its own copy of the text.
                    g = new TeraScanGraph(3, text, min_value, num_cand, max_dist, -1);
                    if (t->scan(g, model, options, max_edit, orig_weight, &split) < 0) {
                        delete g;
                        g = nullptr;
                    }
                }
            }
            // The results on its edges read the automaton's info lists: the
            // graph holds the automaton and goes stale with it.
            return a.object_result(&zt_info("TeraScanGraph"), "TeraScanGraph", g, destroy_graph, self);
        });
}

PyObject* auto_complete(PyObject* self, PyObject* args, PyObject* kwargs) {
    TeraAuto* t = nullptr;
    const char* string = nullptr;
    int maxstrings = 10;
    return zan_call(
        "TeraAuto.complete",
        "Get autocomplete suggestions for a prefix string.\nReturns a list of strings that start with the "
        "given "
        "prefix.",
        args, kwargs,
        [&](ZanArgs& a) {
            t = auto_self(a, self);
            string = a.get_str("string", "prefix to complete");
            maxstrings = a.get_int("maxstrings", "maximum number of completions to return", 10);
        },
        [&](ZanArgs& a) -> PyObject* {
            int n = maxstrings <= 0 ? 1 : maxstrings > 10000 ? 10000 : maxstrings;
            char** out = static_cast<char**>(a.arena.calloc((n + 1) * (int64_t)sizeof(char*)));
            ZanKeep keep;
            if (!out) {
                return PyErr_NoMemory();
            }
            if (!ts_hold(keep, NAME, false, {self})) {
                return nullptr;
            }
            int count = 0;
            {
                ZanReleased unlocked;
                count = t->complete(string, n, out);
            }
            count = count < 0 ? 0 : count > n ? n : count;
            PyObject* list = PyList_New(count);
            for (int i = 0; i < count; i++) {
                PyObject* item = nullptr;
                if (out[i]) {
                    item = zan_text(out[i]);
                } else {
                    item = Py_NewRef(zan_cache.none);
                }
                free(out[i]);
                if (list && item) {
                    PyList_SetItem(list, i, item);
                } else {
                    Py_XDECREF(item);
                }
            }
            return list;
        });
}

// The text of a side candidate in a joined pair.
const char* side_text(const char* s) {
    return !s ? "%%%UNDEF%%%" : !*s ? "-BLANK-" : s;
}

PyObject* auto_decompose(PyObject* self, PyObject* args, PyObject* kwargs) {
    TeraAuto* t = nullptr;
    ResultSettings s{};
    const char* sep = ";";
    int model = 10, min_left = 2, min_right = 3, max_edit = 2, options = 0;
    return zan_call(
        "TeraAuto.decompose",
        "Decompose the query into two matching entry strings (compound splitting).\nAttempts to split the "
        "query "
        "at different positions and find matches for both parts.\nReturns combined results with both parts "
        "joined "
        "by the separator.\nOptions: TRANSPOSE (allow transpositions), DONT_RESOLVE (faster, indices only)",
        args, kwargs,
        [&](ZanArgs& a) {
            t = auto_self(a, self);
            s.query = a.get_str("query", "string to decompose");
            model = a.get_enum(tera_enum("EvalModel"), "model", "scoring model for decomposition", 10);
            s.read_limits(a, "maximum number of decomposition candidates");
            min_left = a.get_int("min_left", "minimum length of left part", 2);
            min_right = a.get_int("min_right", "minimum length of right part", 3);
            max_edit = a.get_int("max_edit", "maximum edit distance (0-3) per part", 2);
            sep = a.get_opt_str("sep", "separator to join decomposed parts", ";");
            options = a.get_int("options", "bitmask of RecallOption values", 0);
        },
        [&](ZanArgs& a) {
            char joint = sep ? sep[0] : 0;
            // The sides: entries that begin (left) or end (right) the query.
            TeraDecompose::Recall recall = [&](TeraResult* side, TeraDecompose::Direction direction,
                                               int side_model) {
                int mode = direction == TeraDecompose::LEFT ? TeraEval::EXTEND : TeraEval::CLOSE;
                int rc = t->recall(side, mode, side_model,
                                   options | TeraAutoRecall::NO_ALIAS | TeraAutoRecall::DONT_RESOLVE,
                                   max_edit, 0, nullptr, 50);
                if (rc < 0) {
                    return rc;
                }
                side->dedup_unresolved();
                if (!(options & TeraAutoRecall::DONT_RESOLVE)) {
                    t->resolve(side);
                }
                return 0;
            };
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
            return search_result(a, self, s, [&](TeraResult* r) {
                return TeraDecompose::decompose(r, min_left, min_right, model, t->get_map(), recall, join)
                           ? 0
                           : -1;
            });
        });
}

// Registered in this order; the type's table lists them last first.
ZanMethodNode nodes[] = {
    {nullptr, "delete", auto_delete, 3, nullptr, "None"},
    {nullptr, "factory", auto_factory, 35, nullptr, "TeraAuto"},
    {nullptr, "get_tera_map", auto_get_tera_map, 3, nullptr, "TeraMap | None"},
    {nullptr, "dump", auto_dump, 3, nullptr, "int"},
    {nullptr, "load", auto_load, 3, nullptr, "int"},
    {nullptr, "get_entry", auto_get_entry, 3, nullptr, "str | None"},
    {nullptr, "get_string", auto_get_string, 3, nullptr, "str | None"},
    {nullptr, "get_capacity", auto_get_capacity, 3, nullptr, "int"},
    {nullptr, "get_num_paths", auto_get_num_paths, 3, nullptr, "int"},
    {nullptr, "print", auto_print, 3, nullptr, "int"},
    {nullptr, "make", auto_make, 3, nullptr, "int"},
    {nullptr, "from_list", auto_from_list, 35, nullptr, "TeraAuto"},
    {nullptr, "from_tera_index", auto_from_tera_index, 35,
     "Build an automaton from the strings of a TeraIndex.", "TeraAuto"},
    {nullptr, "exact", auto_exact, 3, nullptr, "TeraResult"},
    {nullptr, "interval", auto_interval, 3, nullptr, "TeraResult"},
    {nullptr, "recall", auto_recall, 3, nullptr, "TeraResult"},
    {nullptr, "scan", auto_scan, 3, nullptr, "TeraScanGraph"},
    {nullptr, "complete", auto_complete, 3, nullptr, "list[str | None]"},
    {nullptr, "decompose", auto_decompose, 3, nullptr, "TeraResult"},
};
const int registered = zan_register_type(NAME, nodes, auto_init);

}  // namespace
