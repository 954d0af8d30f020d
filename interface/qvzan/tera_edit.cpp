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
#define BUILD_OPTIONS                                                                                       \
    "Options: NO_STRINGS (save memory), COMPACT (variable length entries), ALLOW_ALT (alternative chars), " \
    "REVERSE (reverse lookup)"

PyObject* edit_init(ZanArgs&, ZanIn& in) {
    TeraEdit* e = new TeraEdit();
    // The dictionary copies both.
    e->init(static_cast<const TeraMap*>(in[0].p), static_cast<const TeraTransform*>(in[1].p));
    return zan_made(in, e);
}

PyObject* get_map_config(ZanArgs& a, ZanIn& in) {
    // A map handed out by another object is part of it: never overwritten.
    if (!reinterpret_cast<ZanObject*>(in[0].o)->deleter) {
        PyErr_SetString(zan_cache.value_error, "Cannot copy into a TeraMap that belongs to another object");
        return nullptr;
    }
    return a.int_result(in.me<TeraEdit>()->get_map_config(static_cast<TeraMap*>(in[0].p)));
}

PyObject* make(ZanArgs& a, ZanIn& in) {
    TeraEdit* e = in.me<TeraEdit>();
    const TeraMap* map = static_cast<const TeraMap*>(in[1].p);
    auto* report = static_cast<AceReporter*>(in[6].p);
    int filter = int(in[2].i), refine = int(in[3].i), max = int(in[5].i), options = int(in[7].i);
    return ts_file_build(a, in.self_object, NAME, {in[1].o, in[6].o}, in[0].s, int(in[4].i),
                         [&](TeraReader* reader) {
                             return e->make(reader, map, filter, refine, options, max, report, nullptr);
                         });
}

// The builds into a new dictionary: the reader over the entries, the alias
// reader over aliases (when given) and the dictionary's make, unlocked.
PyObject* build_new(ZanArgs& a, TeraReader* reader, PyObject* aliases, const TeraMap* map, int filter,
                    int refine, int options, int max, AceReporter* report,
                    std::initializer_list<PyObject*> read) {
    return ts_build_new<TeraEdit>(
        a, NAME, aliases, read, [] { return new TeraEdit(); },
        [&](TeraEdit* e, ZanAliasReader* alias) {
            return e->make(reader, map, filter, refine, options, max, report, alias);
        });
}

PyObject* from_list(ZanArgs& a, ZanIn& in) {
    ZanTeraReader reader(*in[0].lines);
    return build_new(a, &reader, in[7].o, static_cast<const TeraMap*>(in[1].p), int(in[2].i), int(in[3].i),
                     int(in[6].i), int(in[4].i), static_cast<AceReporter*>(in[5].p), {in[1].o, in[5].o});
}

PyObject* from_tera_index(ZanArgs& a, ZanIn& in) {
    // Entry i is string i of the table, with the info i.
    TeraIndexReader reader(static_cast<const TeraIndex*>(in[0].p));
    return build_new(a, &reader, in[4].o, static_cast<const TeraMap*>(in[1].p), 3, 1000, int(in[3].i), 0,
                     static_cast<AceReporter*>(in[2].p), {in[0].o, in[1].o, in[2].o});
}

PyObject* recall(ZanArgs& a, ZanIn& in) {
    TeraEdit* e = in.me<TeraEdit>();
    int mode = int(in[1].i), model = int(in[2].i), min_length = int(in[5].i), max_length = int(in[6].i);
    int orig_weight = int(in[8].i), options = int(in[9].i);
    return ts_search(
        a, in.self_object, NAME, in[0].s, int(in[3].i), int(in[4].i), int(in[7].i), [&](TeraResult* r) {
            return e->recall(r, mode, model, min_length, max_length, options, orig_weight, nullptr);
        });
}

constexpr ZanArg FILENAME = {ZK_STR, "filename", "output file path"};
constexpr ZanArg CFG = {ZK_MAP, "cfg", "character map configuration"};
constexpr ZanArg OPT_CFG = {ZK_OPT_OBJECT, "cfg", "character map, uses default if null", "TeraMap"};
constexpr ZanArg FILTER = {ZK_INT, "filter", "filter size (0=no filter)"};
constexpr ZanArg REFINE = {ZK_INT, "refine", "refine threshold"};
constexpr ZanArg REPORTER = {ZK_OPT_OBJECT, "reporter", "optional reporter for progress", "AceReporter"};
constexpr ZanArg BUILD = {ZK_ENUM, "options", "bitmask of EditBuildOption values", "EditBuildOption"};
constexpr ZanArg ALIASES = {ZK_KW_ANY, "aliases", "collection of aliases"};

const ZanRow init = {
    "__init__",
    "None",
    "Create a TeraEdit dictionary for edit-distance based string matching.\nRequires a TeraMap "
    "for character normalization.",
    {CFG, {ZK_OPT_OBJECT, "transform", "optional phonetic transform", "TeraTransform"}},
    edit_init};

// clang-format off
const ZanRow rows[] = {
    ZAN_DELETE_ROW("TeraEdit"),
    {"factory", "TeraEdit", "Load a pre-built TeraEdit dictionary from a binary file.",
     {{ZK_STR, "filename", "path to binary dictionary file"}},
     ZAN_DO(return ts_factory<TeraEdit>(a, in[0].s, NAME)), ZAN_STATIC},
    {"get_entry", "str | None", "Get the dictionary entry string at the specified index.",
     {{ZK_REQ_INT, "idx", "entry index"}},
     ZAN_DO(return a.str_result(in.me<TeraEdit>()->get_entry(int(in[0].i), &a.arena))), ZAN_UNCHECKED},
    {"get_string", "str | None", "Get the string associated with the given info value.",
     {{ZK_REQ_INT, "idx", "info value"}},
     ZAN_DO(return a.str_result(in.me<TeraEdit>()->get_string(unsigned(in[0].i), &a.arena))), ZAN_UNCHECKED},
    {"get_tera_map", "TeraMap | None", "Get the TeraMap configuration used by this dictionary.", {},
     ZAN_DO(return ts_map_result(a, in.self_object, in.me<TeraEdit>()->get_tera_map()))},
    {"get_map_config", "int", "Copy the internal TeraMap configuration to the provided map.",
     {{ZK_MAP, "map", "target map to copy configuration into"}}, get_map_config},
    {"dump", "int", "Dump the dictionary structure to a file for debugging.", TS_DUMP_ARGS,
     ZAN_DO(return ts_dump_call(a, in, in.me<TeraEdit>(), NAME))},
    {"write_filter", "int", "Write the internal filter structure to a file.", {FILENAME},
     ZAN_DO(return a.int_result(in.me<TeraEdit>()->write_filter(in[0].s)))},
    {"write", "int", "Save the dictionary to a binary file for later loading.",
     {FILENAME, {ZK_INT, "mode", "write mode flags"}},
     ZAN_DO(return a.int_result(in.me<TeraEdit>()->write(in[0].s, int(in[1].i))))},
    {"load", "int", "Load dictionary data from a binary file.", TS_LOAD_ARGS,
     ZAN_DO(return ts_load_call(a, in, in.me<TeraEdit>(), AceReporter::use_default(), NAME))},
    {"stats", "int", "Print dictionary statistics (size, entries, structure info).",
     {{ZK_OPT_OBJECT, "rep", "optional reporter for output", "AceReporter"}},
     ZAN_DO(return a.int_result(in.me<TeraEdit>()->stats(zan_reporter(in[0]))))},
    {"get_max_length", "int", "Get the length of the longest entry in the dictionary.", {},
     ZAN_DO(return a.int_result(in.me<TeraEdit>()->get_max_length()))},
    {"get_num_entries", "int", "Get the total number of entries in the dictionary.", {},
     ZAN_DO(return a.int_result(in.me<TeraEdit>()->get_num_entries()))},
    {"print", "int", "Print the dictionary structure to a reporter.",
     {{ZK_OPT_OBJECT, "report", "optional reporter for output", "AceReporter"}},
     ZAN_DO(return a.int_result(in.me<TeraEdit>()->print(zan_reporter(in[0]))))},
    {"make", "int",
     "Build an edit-distance dictionary from a text file.\nEach line becomes a searchable entry. The "
     "dictionary is optimized for fast similarity matching.\n" BUILD_OPTIONS,
     {{ZK_STR, "filename", "input text file, one entry per line"}, OPT_CFG, FILTER, REFINE,
      {ZK_INT, "base", "base size for internal structures", nullptr, 16},
      {ZK_INT, "max", "max entry length (0=unlimited)"}, REPORTER, BUILD},
     make},
    {"from_list", "TeraEdit",
     "Build an edit-distance dictionary from a Python list of strings.\nEach string becomes a searchable "
     "entry. More convenient than file-based make() for dynamic data.\n" BUILD_OPTIONS,
     {{ZK_LINES, "lines", "list of strings to build dictionary from"}, OPT_CFG, FILTER, REFINE,
      {ZK_INT, "max_len", "max entry length (0=unlimited)"}, REPORTER, BUILD, ALIASES},
     from_list, ZAN_STATIC},
    {"from_tera_index", "TeraEdit", "",
     {{ZK_OBJECT, "index", "", "TeraIndex"}, CFG,
      {ZK_OPT_OBJECT, "rep", "optional reporter for progress", "AceReporter"}, BUILD, ALIASES},
     from_tera_index, ZAN_STATIC, "Build an edit dictionary from the strings of a TeraIndex."},
    {"recall", "TeraResult",
     "Find similar entries in the dictionary using edit distance calculation.\nReturns a TeraResult with "
     "ranked candidates based on similarity to the query.\nOptions: NO_GLOB (disable wildcards), TRANSPOSE "
     "(allow transpositions), \n         DONT_RESOLVE (faster, indices only), USE_SEGMENT (word "
     "segmentation)",
     {{ZK_STR, "query", "search string to match against dictionary"}, TS_MODE, TS_MODEL9, TS_MIN_VALUE,
      {ZK_INT, "num_cand", "maximum number of candidates to return", nullptr, 250},
      {ZK_INT, "min_length", "minimum candidate string length (0=no limit)"},
      {ZK_INT, "max_length", "maximum candidate string length (0=no limit)"}, TS_MAX_DIST,
      {ZK_INT, "orig_weight", "weight for original vs normalized comparison (0-100)", nullptr, 50},
      {ZK_KW_ENUM, "options", "bitmask of EditRecallOption values", "EditRecallOption"}},
     recall},
};
// clang-format on
const int registered = zan_register_init(NAME, init) + zan_register_rows(NAME, rows);

}  // namespace
