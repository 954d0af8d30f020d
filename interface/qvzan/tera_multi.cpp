// The types tera.TeraMulti and tera.TeraMultiAlias: the multi-word index,
// built from text files and Python lists, stored, loaded and searched with
// the words of a query in any order; and the finder of multi-word aliases in
// a query log.
#include <memory>

#include "ace/core/reporter.h"
#include "qvzan/tera_search.h"
#include "qvzan/zan_readers.h"
#include "tera/list/reader.h"
#include "tera/multi/multi.h"
#include "tera/result/result.h"
#include "tera/transform/transform.h"

namespace {

constexpr const char* NAME = "TeraMulti";
constexpr const char* ALIAS = "TeraMultiAlias";

void destroy_multi(void* kernel) {
    delete static_cast<TeraMulti*>(kernel);
}

void destroy_alias(void* kernel) {
    delete static_cast<TeraMultiAlias*>(kernel);
}

TeraMulti* multi_self(ZanArgs& a, PyObject* self) {
    return static_cast<TeraMulti*>(zt_self(a, self, NAME));
}

// The separator byte: the first byte of the text's UTF-8 form (0 for none).
char first_byte(const char* text) {
    return text ? text[0] : 0;
}

int multi_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    const TeraMap* map = nullptr;
    const char* separator = " ";
    const TeraTransform* trafo = nullptr;
    int use_auto = 0;
    return zt_construct(
        self, NAME,
        "Create a TeraMulti index for multi-word phrase matching.\nStores compressed records of word "
        "sequences and "
        "supports both single and multi-word lookups.\nUses either TeraEdit or TeraAuto internally for "
        "single-word "
        "indexing.",
        args, kwargs, destroy_multi,
        [&](ZanArgs& a) {
            PyObject* object = nullptr;
            map = tera_get_map(a, "config", "character map configuration", &object);
            separator = a.get_opt_str("separator", "word separator character", " ");
            trafo = static_cast<const TeraTransform*>(
                ts_get_opt(a, "TeraTransform", "transform", "optional phonetic transform", &object));
            use_auto = a.get_int("use_auto", "use TeraAuto (1) instead of TeraEdit (0)", 0);
        },
        [&](ZanArgs&) -> void* { return new TeraMulti(map, first_byte(separator), trafo, use_auto != 0); });
}

PyObject* multi_delete(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zt_delete("TeraMulti.delete", "Destructor of C++ object of type TeraMulti", self, args, kwargs);
}

PyObject* multi_factory(PyObject*, PyObject* args, PyObject* kwargs) {
    return ts_factory_method<TeraMulti>(NAME, "TeraMulti.factory",
                                        "Load a pre-built TeraMulti index from a binary file.",
                                        "path to binary index file", args, kwargs);
}

PyObject* multi_get_tera_map(PyObject* self, PyObject* args, PyObject* kwargs) {
    return ts_map_method<TeraMulti>(NAME, "TeraMulti.get_tera_map",
                                    "Get the TeraMap configuration used by this index.", self, args, kwargs,
                                    [](TeraMulti* m) { return m->get_tera_map(); });
}

PyObject* multi_get_sep(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zt_method<TeraMulti>(NAME, "TeraMulti.get_sep",
                                "Get the word separator character used by this index.", self, args, kwargs,
                                [](ZanArgs&, TeraMulti* m) {
                                    char c = m->get_sep();
                                    // A byte above 127 comes back as an escaped byte (zan_text).
                                    return zan_text(&c, c ? 1 : 0);
                                });
}

PyObject* multi_dump(PyObject* self, PyObject* args, PyObject* kwargs) {
    return ts_dump_method<TeraMulti>(NAME, "TeraMulti.dump",
                                     "Dump the index structure to a file for debugging.", self, args, kwargs);
}

PyObject* multi_load(PyObject* self, PyObject* args, PyObject* kwargs) {
    return ts_load_method<TeraMulti>(NAME, "TeraMulti.load", "Load index data from a binary file.",
                                     AceReporter::use_default(), self, args, kwargs);
}

// write and words: ".tera" lines into filename; -1 when it cannot be created.
template <int (TeraMulti::*Write)(const char*, int) const>
PyObject* multi_export(PyObject* self, PyObject* args, PyObject* kwargs, const char* name, const char* doc) {
    TeraMulti* m = nullptr;
    const char* filename = nullptr;
    bool infos = false;
    return zan_call(
        name, doc, args, kwargs,
        [&](ZanArgs& a) {
            m = multi_self(a, self);
            filename = a.get_str("filename", "output file path");
            infos = ts_get_kw_truth(a, "infos");
        },
        [&](ZanArgs& a) { return a.int_result((m->*Write)(filename, infos ? 1 : 0)); });
}

PyObject* multi_write(PyObject* self, PyObject* args, PyObject* kwargs) {
    return multi_export<&TeraMulti::write>(self, args, kwargs, "TeraMulti.write",
                                           "Save the index to a binary file.");
}

PyObject* multi_words(PyObject* self, PyObject* args, PyObject* kwargs) {
    return multi_export<&TeraMulti::words>(self, args, kwargs, "TeraMulti.words",
                                           "Write the single-word dictionary to a Tera file.");
}

PyObject* multi_stat(PyObject* self, PyObject* args, PyObject* kwargs) {
    TeraMulti* m = nullptr;
    AceReporter* report = nullptr;
    return zan_call(
        "TeraMulti.stat", "Print index statistics including record count, word count, and compression info.",
        args, kwargs,
        [&](ZanArgs& a) {
            m = multi_self(a, self);
            PyObject* object = nullptr;
            report = static_cast<AceReporter*>(
                ts_get_opt(a, "AceReporter", "report", "optional reporter for output", &object));
        },
        [&](ZanArgs& a) { return a.int_result(m->stat(report ? report : AceReporter::null())); });
}

PyObject* multi_num_records(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zt_method<TeraMulti>(NAME, "TeraMulti.num_records",
                                "Get the number of multi-word records in the index.", self, args, kwargs,
                                [](ZanArgs&, TeraMulti* m) { return ts_uint_result(m->get_num_records()); });
}

PyObject* multi_get_multiword(PyObject* self, PyObject* args, PyObject* kwargs) {
    return ts_text_method<TeraMulti>(NAME, "TeraMulti.get_multiword",
                                     "Get the multi-word phrase at the specified index.", "record index",
                                     self, args, kwargs, [](TeraMulti* m, int idx, AceAttach* arena) {
                                         return idx < 0 ? nullptr : m->get_string((unsigned)idx, arena);
                                     });
}

PyObject* multi_from_list(PyObject*, PyObject* args, PyObject* kwargs) {
    ZanStrList lines;
    const TeraMap* map = nullptr;
    const char* separators = " ";
    AceReporter* report = nullptr;
    PyObject *map_object = nullptr, *report_object = nullptr, *aliases = nullptr;
    int options = TeraMulti::MAKE_INFO;
    return zan_call(
        "TeraMulti.from_list",
        "Create a TeraMulti index from a Python list of strings.\nEach string is split into words using the "
        "separator. Builds compressed multi-word records.",
        args, kwargs,
        [&](ZanArgs& a) {
            // Every record needs its string: None is refused like any non-str.
            lines.get(a, "lines", "list of multi-word strings to index", false);
            map = tera_get_map(a, "cfg", "character map configuration", &map_object);
            separators = a.get_opt_str("separators", "word separator character", " ");
            report = static_cast<AceReporter*>(
                ts_get_opt(a, "AceReporter", "report", "optional reporter for progress", &report_object));
            aliases = ts_get_kw_object(a, "aliases", "collection of aliases");
            options = ts_get_kw_enum(a, tera_enum("MultiBuildOption"), "options",
                                     "bitmask of MultiBuildOption values", TeraMulti::MAKE_INFO);
        },
        [&](ZanArgs& a) -> PyObject* {
            if (!separators || !*separators) {
                PyErr_SetString(zan_cache.value_error, "At least one separator must be given.");
                return zan_raise_runtime_error("Function returned no object");
            }
            ZanKeep keep;
            if (!ts_hold(keep, NAME, false, {map_object, report_object})) {
                return nullptr;
            }
            std::unique_ptr<ZanAliasReader> alias;
            if (!ts_alias_reader(a, aliases, &alias)) {
                return nullptr;
            }
            // Entry i is line i with the info i.
            ArrayWordsReader reader(const_cast<char**>(lines.data()), lines.size());
            std::unique_ptr<TeraMulti> m(new TeraMulti());
            int rc = 0;
            {
                ZanReleased unlocked;
                rc = m->init(map, separators[0], nullptr, true);
                if (rc >= 0) {
                    rc = m->make(&reader, map, separators[0], 3, 400, options, separators, 4, 60, 5,
                                 alias.get(), nullptr, nullptr, report ? report : AceReporter::null());
                }
            }
            if (rc < 0) {
                m.reset();
            }
            return zt_owned(a, NAME, m.release(), destroy_multi);
        });
}

PyObject* multi_make(PyObject* self, PyObject* args, PyObject* kwargs) {
    TeraMulti* m = nullptr;
    const char *filename = nullptr, *separator = " ", *secondary = nullptr, *single_alias_file = nullptr,
               *skip_file = nullptr, *skip_export_file = nullptr;
    const TeraMap* map = nullptr;
    AceReporter* report = nullptr;
    PyObject *map_object = nullptr, *report_object = nullptr;
    int filter = 4, refine = 500, min_add = 4, intervals = 50, freq_limit = 5, options = TeraMulti::MAKE_INFO;
    return zan_call(
        "TeraMulti.make",
        "Build a TeraMulti index from a text file of multi-word phrases.\nEach line is split into words and "
        "stored "
        "as a compressed record with Huffman encoding.\nSupports single-word and multi-word lookups with "
        "edit "
        "distance matching.\nOptions: UNIQUIFY (unique entries only), MAKE_INFO (metadata), USE_AUTO (use "
        "automaton), REVERSE_INFO (reverse lookup), FAST_SINGLE (optimize single words), MERGE_ENTRIES "
        "(decomposition aliases), HAS_MULTI_SCAN (phrase scanner)",
        args, kwargs,
        [&](ZanArgs& a) {
            m = multi_self(a, self);
            filename = a.get_str("filename", "input text file, one multi-word phrase per line");
            map = ts_get_opt_map(a, "cfg", "character map, uses default if null", &map_object);
            separator = ts_get_kw_str(a, "separator", "word separator character", " ");
            filter = a.get_kw_int("filter", "filter size for single-word index", 4);
            refine = a.get_kw_int("refine", "refine threshold for single-word index", 500);
            secondary = ts_get_kw_str(a, "secondary", "additional separators for splitting", nullptr);
            min_add = a.get_kw_int("min_add", "minimum word length for additional separators", 4);
            intervals = a.get_kw_int("intervals", "interval size for indexing", 50);
            freq_limit = a.get_kw_int("freq_limit", "frequency limit for word filtering", 5);
            single_alias_file =
                ts_get_kw_str(a, "single_alias_file", "alias file for single-word matches", nullptr);
            skip_file = ts_get_kw_str(a, "skip_file", "file with words to skip during indexing", nullptr);
            skip_export_file =
                ts_get_kw_str(a, "skip_export_file", "file to export skipped words to", nullptr);
            report = ts_get_kw_reporter(a, "report", "optional reporter for progress", &report_object);
            options = ts_get_kw_enum(a, tera_enum("MultiBuildOption"), "options",
                                     "bitmask of MultiBuildOption values", TeraMulti::MAKE_INFO);
        },
        [&](ZanArgs& a) -> PyObject* {
            ZanKeep keep;
            if (!ts_hold(keep, NAME, true, {self, map_object, report_object})) {
                return nullptr;
            }
            int rc = 0;
            {
                // The single-word structure may be new, even after a failure.
                ZanChange change(self, ZT_DATA_STEP);
                ZanReleased unlocked;
                const char* aliases = single_alias_file && *single_alias_file ? single_alias_file : nullptr;
                rc = m->make_from_file(filename, map, first_byte(separator), filter, refine, options,
                                       secondary, min_add, intervals, freq_limit, aliases, skip_file,
                                       skip_export_file, report ? report : AceReporter::null());
            }
            return a.int_result(rc);
        });
}

PyObject* multi_recall(PyObject* self, PyObject* args, PyObject* kwargs) {
    TeraMulti* m = nullptr;
    const char* query = nullptr;
    int model = 2, min_value = 150, num_cand = 100, max_dist = 70, options = 0;
    return zan_call(
        "TeraMulti.recall",
        "Search the multi-word index for matching phrases.\nSplits the query into words and finds matching "
        "multi-word records.\nSupports single-word lookups, exact matches, prefix completion, and phrase "
        "detection.\nReturns a TeraResult with ranked multi-word candidates.\nOptions: SINGLE (single-word "
        "only), "
        "EXACT (exact matches only), COMPLETE (prefix completion), PHRASE_DETECT (detect phrases), DECOMPOSE "
        "(compound splitting), NO_TEASER (skip teaser generation)",
        args, kwargs,
        [&](ZanArgs& a) {
            m = multi_self(a, self);
            query = a.get_str("query", "multi-word query string");
            model = a.get_enum(tera_enum("EvalModel"), "model",
                               "scoring model (SHORT=prefer shorter, QUERY=query order, etc.)", 2);
            min_value = a.get_int("min_value", "minimum quality score (0-255) to accept", 150);
            num_cand = a.get_int("num_cand", "maximum number of candidates to return", 100);
            max_dist = a.get_int("max_dist", "max quality distance from best candidate", 70);
            options = a.get_int("options", "bitmask of MultiRecallOption values", 0);
        },
        [&](ZanArgs& a) {
            // Word look-ups at the result's minimum less 15, up to 3 edits.
            return ts_search(a, self, NAME, query, min_value, num_cand, max_dist, [&](TeraResult* r) {
                return m->recall(r, options, model, nullptr, -1, 3, 100, nullptr);
            });
        });
}

ZanMethodNode multi_nodes[] = {
    {nullptr, "delete", multi_delete, 3, nullptr, "None"},
    {nullptr, "factory", multi_factory, 35, nullptr, "TeraMulti"},
    {nullptr, "get_tera_map", multi_get_tera_map, 3, nullptr, "TeraMap | None"},
    {nullptr, "get_sep", multi_get_sep, 3, nullptr, "str"},
    {nullptr, "dump", multi_dump, 3, nullptr, "int"},
    {nullptr, "load", multi_load, 3, nullptr, "int"},
    {nullptr, "write", multi_write, 3, nullptr, "int"},
    {nullptr, "words", multi_words, 3, nullptr, "int"},
    {nullptr, "stat", multi_stat, 3, nullptr, "int"},
    {nullptr, "num_records", multi_num_records, 3, nullptr, "int"},
    {nullptr, "get_multiword", multi_get_multiword, 3, nullptr, "str | None"},
    {nullptr, "from_list", multi_from_list, 35, nullptr, "TeraMulti"},
    {nullptr, "make", multi_make, 3, nullptr, "int"},
    {nullptr, "recall", multi_recall, 3, nullptr, "TeraResult"},
};

// TeraMultiAlias -----------------------------------------------------------------

int alias_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    const TeraMap* map = nullptr;
    const char *log_file = nullptr, *alias_file = nullptr, *add_seps = nullptr;
    int penalty = 5, max_edit = 0, min_qual = 255;
    return zt_construct(
        self, ALIAS,
        "Create a TeraMultiAlias generator for extracting multi-word to single-word aliases.\nAnalyzes query "
        "logs to "
        "find phrases that should be aliased to concatenated forms.\nExample: 'new york' -> 'newyork'",
        args, kwargs, destroy_alias,
        [&](ZanArgs& a) {
            PyObject* object = nullptr;
            map = tera_get_map(a, "map", "character map configuration", &object);
            log_file = a.get_str("log_file", "query log file to analyze");
            alias_file = a.get_str("alias_file", "output alias file path");
            penalty = a.get_int("penalty", "penalty per separator in alias", 5);
            add_seps = a.get_opt_str("add_seps", "additional separator characters", nullptr);
            max_edit = a.get_int("max_edit", "maximum edit distance for alias matching", 0);
            min_qual = a.get_int("min_qual", "minimum quality for alias acceptance", 255);
        },
        [&](ZanArgs&) -> void* {
            return new TeraMultiAlias(map, log_file, alias_file, penalty, add_seps, max_edit, min_qual);
        });
}

PyObject* alias_delete(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zt_delete("TeraMultiAlias.delete", "Destructor of C++ object of type TeraMultiAlias", self, args,
                     kwargs);
}

// A step of the generator, run unlocked with the generator to itself.
template <class Step>
PyObject* alias_step(ZanArgs& a, PyObject* self, Step&& step) {
    ZanKeep keep;
    if (!ts_hold(keep, ALIAS, true, {self})) {
        return nullptr;
    }
    int rc = 0;
    {
        ZanReleased unlocked;
        rc = step();
    }
    return a.int_result(rc);
}

PyObject* alias_initialize(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zt_method<TeraMultiAlias>(
        ALIAS, "TeraMultiAlias.initialize",
        "Initialize the alias generator by building an automaton from the log file.\nMust be called before "
        "process_entry().",
        self, args, kwargs,
        [&](ZanArgs& a, TeraMultiAlias* g) { return alias_step(a, self, [&] { return g->initialize(); }); });
}

PyObject* alias_process_entry(PyObject* self, PyObject* args, PyObject* kwargs) {
    TeraMultiAlias* g = nullptr;
    const char* line = nullptr;
    return zan_call(
        "TeraMultiAlias.process_entry",
        "Process a single log entry to extract potential aliases.\nFinds multi-word queries that match "
        "single-word "
        "entries.",
        args, kwargs,
        [&](ZanArgs& a) {
            g = static_cast<TeraMultiAlias*>(zt_self(a, self, ALIAS));
            line = a.get_str("line", "log entry to process");
        },
        [&](ZanArgs& a) { return alias_step(a, self, [&] { return g->process_entry(line); }); });
}

PyObject* alias_dump(PyObject* self, PyObject* args, PyObject* kwargs) {
    TeraMultiAlias* g = nullptr;
    int min_conf = 0;
    return zan_call(
        "TeraMultiAlias.dump",
        "Write all discovered aliases to the alias file.\nOnly includes aliases with confidence above the "
        "threshold.",
        args, kwargs,
        [&](ZanArgs& a) {
            g = static_cast<TeraMultiAlias*>(zt_self(a, self, ALIAS));
            min_conf = a.get_req_int("min_conf", "minimum confidence threshold for dumping");
        },
        [&](ZanArgs& a) { return alias_step(a, self, [&] { return g->dump(min_conf); }); });
}

ZanMethodNode alias_nodes[] = {
    {nullptr, "delete", alias_delete, 3, nullptr, "None"},
    {nullptr, "initialize", alias_initialize, 3, nullptr, "int"},
    {nullptr, "process_entry", alias_process_entry, 3, nullptr, "int"},
    {nullptr, "dump", alias_dump, 3, nullptr, "int"},
};

const int registered =
    zan_register_type(NAME, multi_nodes, multi_init) + zan_register_type(ALIAS, alias_nodes, alias_init);

}  // namespace
