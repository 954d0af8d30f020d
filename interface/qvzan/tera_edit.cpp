// The type tera.TeraEdit: the edit-distance dictionary, built from ".tera"
// files, Python lists and string tables, stored, loaded, inspected and
// searched by edit distance.
#include <memory>

#include "ace/core/reporter.h"
#include "qvzan/tera_search.h"
#include "qvzan/zan_readers.h"
#include "tera/edit/edit.h"
#include "tera/list/index.h"
#include "tera/list/reader.h"
#include "tera/result/result.h"
#include "tera/transform/transform.h"

namespace {

constexpr const char* NAME = "TeraEdit";
constexpr const char* BUILD_OPTIONS =
    "Options: NO_STRINGS (save memory), COMPACT (variable length entries), ALLOW_ALT (alternative chars), "
    "REVERSE (reverse lookup)";

void destroy_edit(void* kernel) {
    delete static_cast<TeraEdit*>(kernel);
}

TeraEdit* edit_self(ZanArgs& a, PyObject* self) {
    return static_cast<TeraEdit*>(zt_self(a, self, NAME));
}

int edit_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    const TeraMap* map = nullptr;
    const TeraTransform* trafo = nullptr;
    return zt_construct(
        self, NAME,
        "Create a TeraEdit dictionary for edit-distance based string matching.\nRequires a TeraMap for "
        "character "
        "normalization.",
        args, kwargs, destroy_edit,
        [&](ZanArgs& a) {
            PyObject* object = nullptr;
            map = tera_get_map(a, "cfg", "character map configuration", &object);
            trafo = static_cast<const TeraTransform*>(
                ts_get_opt(a, "TeraTransform", "transform", "optional phonetic transform", &object));
        },
        [&](ZanArgs&) -> void* {
            TeraEdit* e = new TeraEdit();
            e->init(map, trafo);  // the dictionary copies both
            return e;
        });
}

PyObject* edit_delete(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zt_delete("TeraEdit.delete", "Destructor of C++ object of type TeraEdit", self, args, kwargs);
}

PyObject* edit_factory(PyObject*, PyObject* args, PyObject* kwargs) {
    return ts_factory_method<TeraEdit>(NAME, "TeraEdit.factory",
                                       "Load a pre-built TeraEdit dictionary from a binary file.",
                                       "path to binary dictionary file", args, kwargs);
}

PyObject* edit_get_entry(PyObject* self, PyObject* args, PyObject* kwargs) {
    return ts_text_method<TeraEdit>(
        NAME, "TeraEdit.get_entry", "Get the dictionary entry string at the specified index.", "entry index",
        self, args, kwargs, [](TeraEdit* e, int idx, AceAttach* arena) { return e->get_entry(idx, arena); });
}

PyObject* edit_get_string(PyObject* self, PyObject* args, PyObject* kwargs) {
    return ts_text_method<TeraEdit>(
        NAME, "TeraEdit.get_string", "Get the string associated with the given info value.", "info value",
        self, args, kwargs,
        [](TeraEdit* e, int idx, AceAttach* arena) { return e->get_string((unsigned)idx, arena); });
}

PyObject* edit_get_tera_map(PyObject* self, PyObject* args, PyObject* kwargs) {
    return ts_map_method<TeraEdit>(NAME, "TeraEdit.get_tera_map",
                                   "Get the TeraMap configuration used by this dictionary.", self, args,
                                   kwargs, [](TeraEdit* e) { return e->get_tera_map(); });
}

PyObject* edit_get_map_config(PyObject* self, PyObject* args, PyObject* kwargs) {
    TeraEdit* e = nullptr;
    const TeraMap* map = nullptr;
    PyObject* object = nullptr;
    return zan_call(
        "TeraEdit.get_map_config", "Copy the internal TeraMap configuration to the provided map.", args,
        kwargs,
        [&](ZanArgs& a) {
            e = edit_self(a, self);
            map = tera_get_map(a, "map", "target map to copy configuration into", &object);
        },
        [&](ZanArgs& a) -> PyObject* {
            // A map handed out by another object is part of it: never overwritten.
            if (!reinterpret_cast<ZanObject*>(object)->deleter) {
                PyErr_SetString(zan_cache.value_error,
                                "Cannot copy into a TeraMap that belongs to another object");
                return nullptr;
            }
            return a.int_result(e->get_map_config(const_cast<TeraMap*>(map)));
        });
}

PyObject* edit_dump(PyObject* self, PyObject* args, PyObject* kwargs) {
    return ts_dump_method<TeraEdit>(
        NAME, "TeraEdit.dump", "Dump the dictionary structure to a file for debugging.", self, args, kwargs);
}

PyObject* edit_write_filter(PyObject* self, PyObject* args, PyObject* kwargs) {
    TeraEdit* e = nullptr;
    const char* filename = nullptr;
    return zan_call(
        "TeraEdit.write_filter", "Write the internal filter structure to a file.", args, kwargs,
        [&](ZanArgs& a) {
            e = edit_self(a, self);
            filename = a.get_str("filename", "output file path");
        },
        [&](ZanArgs& a) { return a.int_result(e->write_filter(filename)); });
}

PyObject* edit_write(PyObject* self, PyObject* args, PyObject* kwargs) {
    TeraEdit* e = nullptr;
    const char* filename = nullptr;
    int mode = 0;
    return zan_call(
        "TeraEdit.write", "Save the dictionary to a binary file for later loading.", args, kwargs,
        [&](ZanArgs& a) {
            e = edit_self(a, self);
            filename = a.get_str("filename", "output file path");
            mode = a.get_int("mode", "write mode flags", 0);
        },
        [&](ZanArgs& a) { return a.int_result(e->write(filename, mode)); });
}

PyObject* edit_load(PyObject* self, PyObject* args, PyObject* kwargs) {
    return ts_load_method<TeraEdit>(NAME, "TeraEdit.load", "Load dictionary data from a binary file.",
                                    AceReporter::use_default(), self, args, kwargs);
}

// stats and print: a report to the reporter given, or to none.
template <int (TeraEdit::*Report)(AceReporter*) const>
PyObject* edit_report(PyObject* self, PyObject* args, PyObject* kwargs, const char* name, const char* doc,
                      const char* parameter) {
    TeraEdit* e = nullptr;
    AceReporter* report = nullptr;
    return zan_call(
        name, doc, args, kwargs,
        [&](ZanArgs& a) {
            e = edit_self(a, self);
            PyObject* object = nullptr;
            report = static_cast<AceReporter*>(
                ts_get_opt(a, "AceReporter", parameter, "optional reporter for output", &object));
        },
        [&](ZanArgs& a) { return a.int_result((e->*Report)(report ? report : AceReporter::null())); });
}

PyObject* edit_stats(PyObject* self, PyObject* args, PyObject* kwargs) {
    return edit_report<&TeraEdit::stats>(self, args, kwargs, "TeraEdit.stats",
                                         "Print dictionary statistics (size, entries, structure info).",
                                         "rep");
}

PyObject* edit_print(PyObject* self, PyObject* args, PyObject* kwargs) {
    return edit_report<&TeraEdit::print>(self, args, kwargs, "TeraEdit.print",
                                         "Print the dictionary structure to a reporter.", "report");
}

PyObject* edit_get_max_length(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zt_method<TeraEdit>(NAME, "TeraEdit.get_max_length",
                               "Get the length of the longest entry in the dictionary.", self, args, kwargs,
                               [](ZanArgs& a, TeraEdit* e) { return a.int_result(e->get_max_length()); });
}

PyObject* edit_get_num_entries(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zt_method<TeraEdit>(NAME, "TeraEdit.get_num_entries",
                               "Get the total number of entries in the dictionary.", self, args, kwargs,
                               [](ZanArgs& a, TeraEdit* e) { return a.int_result(e->get_num_entries()); });
}

PyObject* edit_make(PyObject* self, PyObject* args, PyObject* kwargs) {
    TeraEdit* e = nullptr;
    const char* filename = nullptr;
    const TeraMap* map = nullptr;
    AceReporter* report = nullptr;
    PyObject *map_object = nullptr, *report_object = nullptr;
    int filter = 0, refine = 0, base = 16, max = 0, options = 0;
    char doc[512];
    snprintf(doc, sizeof doc, "%s%s",
             "Build an edit-distance dictionary from a text file.\nEach line becomes a searchable entry. The "
             "dictionary is optimized for fast similarity matching.\n",
             BUILD_OPTIONS);
    return zan_call(
        "TeraEdit.make", doc, args, kwargs,
        [&](ZanArgs& a) {
            e = edit_self(a, self);
            filename = a.get_str("filename", "input text file, one entry per line");
            map = ts_get_opt_map(a, "cfg", "character map, uses default if null", &map_object);
            filter = a.get_int("filter", "filter size (0=no filter)", 0);
            refine = a.get_int("refine", "refine threshold", 0);
            base = a.get_int("base", "base size for internal structures", 16);
            max = a.get_int("max", "max entry length (0=unlimited)", 0);
            report = static_cast<AceReporter*>(
                ts_get_opt(a, "AceReporter", "reporter", "optional reporter for progress", &report_object));
            options =
                a.get_enum(tera_enum("EditBuildOption"), "options", "bitmask of EditBuildOption values", 0);
        },
        [&](ZanArgs& a) {
            return ts_file_build(
                a, self, NAME, {map_object, report_object}, filename, base, [&](TeraReader* reader) {
                    return e->make(reader, map, filter, refine, options, max, report, nullptr);
                });
        });
}

// The builds into a new dictionary: the reader over the entries, the alias
// reader over aliases (when given) and the dictionary's make, unlocked.
PyObject* build_new(ZanArgs& a, TeraReader* reader, PyObject* aliases, const TeraMap* map, int filter,
                    int refine, int options, int max, AceReporter* report,
                    std::initializer_list<PyObject*> read) {
    ZanKeep keep;
    if (!ts_hold(keep, NAME, false, read)) {
        return nullptr;
    }
    std::unique_ptr<ZanAliasReader> alias;
    if (!ts_alias_reader(a, aliases, &alias)) {
        return nullptr;
    }
    // A kernel exception of the build leaves nothing behind.
    std::unique_ptr<TeraEdit> e(new TeraEdit());
    int rc = 0;
    {
        ZanReleased unlocked;
        rc = e->make(reader, map, filter, refine, options, max, report, alias.get());
    }
    if (rc < 0) {
        e.reset();
    }
    return zt_owned(a, NAME, e.release(), destroy_edit);
}

PyObject* edit_from_list(PyObject*, PyObject* args, PyObject* kwargs) {
    ZanStrList lines;
    const TeraMap* map = nullptr;
    AceReporter* report = nullptr;
    PyObject *map_object = nullptr, *report_object = nullptr, *aliases = nullptr;
    int filter = 0, refine = 0, max_len = 0, options = 0;
    char doc[512];
    snprintf(
        doc, sizeof doc, "%s%s",
        "Build an edit-distance dictionary from a Python list of strings.\nEach string becomes a searchable "
        "entry. More convenient than file-based make() for dynamic data.\n",
        BUILD_OPTIONS);
    return zan_call(
        "TeraEdit.from_list", doc, args, kwargs,
        [&](ZanArgs& a) {
            lines.get(a, "lines", "list of strings to build dictionary from", true);
            map = ts_get_opt_map(a, "cfg", "character map, uses default if null", &map_object);
            filter = a.get_int("filter", "filter size (0=no filter)", 0);
            refine = a.get_int("refine", "refine threshold", 0);
            max_len = a.get_int("max_len", "max entry length (0=unlimited)", 0);
            report = static_cast<AceReporter*>(
                ts_get_opt(a, "AceReporter", "reporter", "optional reporter for progress", &report_object));
            options =
                a.get_enum(tera_enum("EditBuildOption"), "options", "bitmask of EditBuildOption values", 0);
            aliases = ts_get_kw_object(a, "aliases", "collection of aliases");
        },
        [&](ZanArgs& a) {
            ZanTeraReader reader(lines);
            return build_new(a, &reader, aliases, map, filter, refine, options, max_len, report,
                             {map_object, report_object});
        });
}

PyObject* edit_from_tera_index(PyObject*, PyObject* args, PyObject* kwargs) {
    PyObject *index = nullptr, *map_object = nullptr, *report_object = nullptr, *aliases = nullptr;
    const TeraMap* map = nullptr;
    AceReporter* report = nullptr;
    int options = 0;
    return zan_call(
        "TeraEdit.from_tera_index", "", args, kwargs,
        [&](ZanArgs& a) {
            index = zt_get_object(a, "index", "TeraIndex", "");
            map = tera_get_map(a, "cfg", "character map configuration", &map_object);
            report = static_cast<AceReporter*>(
                ts_get_opt(a, "AceReporter", "rep", "optional reporter for progress", &report_object));
            options =
                a.get_enum(tera_enum("EditBuildOption"), "options", "bitmask of EditBuildOption values", 0);
            aliases = ts_get_kw_object(a, "aliases", "collection of aliases");
        },
        [&](ZanArgs& a) {
            // Entry i is string i of the table, with the info i.
            TeraIndexReader reader(
                static_cast<const TeraIndex*>(reinterpret_cast<ZanObject*>(index)->kernel));
            return build_new(a, &reader, aliases, map, 3, 1000, options, 0, report,
                             {index, map_object, report_object});
        });
}

PyObject* edit_recall(PyObject* self, PyObject* args, PyObject* kwargs) {
    TeraEdit* e = nullptr;
    const char* query = nullptr;
    int mode = 1, model = 9, min_value = 50, num_cand = 250, min_length = 0, max_length = 0, max_dist = 100,
        orig_weight = 50, options = 0;
    return zan_call(
        "TeraEdit.recall",
        "Find similar entries in the dictionary using edit distance calculation.\nReturns a TeraResult with "
        "ranked "
        "candidates based on similarity to the query.\nOptions: NO_GLOB (disable wildcards), TRANSPOSE "
        "(allow "
        "transpositions), \n         DONT_RESOLVE (faster, indices only), USE_SEGMENT (word segmentation)",
        args, kwargs,
        [&](ZanArgs& a) {
            e = edit_self(a, self);
            query = a.get_str("query", "search string to match against dictionary");
            mode = a.get_enum(tera_enum("Algorithm"), "mode", "matching algorithm (LEVENSHTEIN, NGRAM, etc.)",
                              1);
            model = a.get_enum(tera_enum("EvalModel"), "model",
                               "scoring model (UNION=best, MEAN=average, MIN=minimum, etc.)", 9);
            min_value = a.get_int("min_value", "minimum quality score (0-100) to accept", 50);
            num_cand = a.get_int("num_cand", "maximum number of candidates to return", 250);
            min_length = a.get_int("min_length", "minimum candidate string length (0=no limit)", 0);
            max_length = a.get_int("max_length", "maximum candidate string length (0=no limit)", 0);
            max_dist = a.get_int("max_dist", "max quality distance from best candidate", 100);
            orig_weight =
                a.get_int("orig_weight", "weight for original vs normalized comparison (0-100)", 50);
            options = ts_get_kw_enum(a, tera_enum("EditRecallOption"), "options",
                                     "bitmask of EditRecallOption values", 0);
        },
        [&](ZanArgs& a) {
            return ts_search(a, self, NAME, query, min_value, num_cand, max_dist, [&](TeraResult* r) {
                return e->recall(r, mode, model, min_length, max_length, options, orig_weight, nullptr);
            });
        });
}

// Registered in this order; the type's table lists them last first.
ZanMethodNode nodes[] = {
    {nullptr, "delete", edit_delete, 3, nullptr, "None"},
    {nullptr, "factory", edit_factory, 35, nullptr, "TeraEdit"},
    {nullptr, "get_entry", edit_get_entry, 3, nullptr, "str | None"},
    {nullptr, "get_string", edit_get_string, 3, nullptr, "str | None"},
    {nullptr, "get_tera_map", edit_get_tera_map, 3, nullptr, "TeraMap | None"},
    {nullptr, "get_map_config", edit_get_map_config, 3, nullptr, "int"},
    {nullptr, "dump", edit_dump, 3, nullptr, "int"},
    {nullptr, "write_filter", edit_write_filter, 3, nullptr, "int"},
    {nullptr, "write", edit_write, 3, nullptr, "int"},
    {nullptr, "load", edit_load, 3, nullptr, "int"},
    {nullptr, "stats", edit_stats, 3, nullptr, "int"},
    {nullptr, "get_max_length", edit_get_max_length, 3, nullptr, "int"},
    {nullptr, "get_num_entries", edit_get_num_entries, 3, nullptr, "int"},
    {nullptr, "print", edit_print, 3, nullptr, "int"},
    {nullptr, "make", edit_make, 3, nullptr, "int"},
    {nullptr, "from_list", edit_from_list, 35, nullptr, "TeraEdit"},
    {nullptr, "from_tera_index", edit_from_tera_index, 35,
     "Build an edit dictionary from the strings of a TeraIndex.", "TeraEdit"},
    {nullptr, "recall", edit_recall, 3, nullptr, "TeraResult"},
};
const int registered = zan_register_type(NAME, nodes, edit_init);

}  // namespace
