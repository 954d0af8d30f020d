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

// The separator byte: the first byte of the text's UTF-8 form (0 for none).
char first_byte(const char* text) {
    return text ? text[0] : 0;
}

const ZanRow multi_init = {
    "__init__",
    "None",
    "Create a TeraMulti index for multi-word phrase matching.\nStores compressed records of word sequences "
    "and "
    "supports both single and multi-word lookups.\nUses either TeraEdit or TeraAuto internally for "
    "single-word "
    "indexing.",
    {{ZK_MAP, "config", "character map configuration"},
     {ZK_OPT_STR, "separator", "word separator character", " "},
     {ZK_OPT_OBJECT, "transform", "optional phonetic transform", "TeraTransform"},
     {ZK_INT, "use_auto", "use TeraAuto (1) instead of TeraEdit (0)"}},
    ZAN_DO(return zan_made(in, new TeraMulti(static_cast<const TeraMap*>(in[0].p), first_byte(in[1].s),
                                             static_cast<const TeraTransform*>(in[2].p), in[3].i != 0)))};

PyObject* get_sep(ZanArgs&, ZanIn& in) {
    char c = in.me<TeraMulti>()->get_sep();
    // A byte above 127 comes back as an escaped byte (zan_text).
    return zan_text(&c, c ? 1 : 0);
}

PyObject* from_list(ZanArgs& a, ZanIn& in) {
    const ZanStrList& lines = *in[0].lines;
    const TeraMap* map = static_cast<const TeraMap*>(in[1].p);
    const char* separators = in[2].s;
    AceReporter* report = zan_reporter(in[3]);
    int options = int(in[5].i);
    if (!separators || !*separators) {
        PyErr_SetString(zan_cache.value_error, "At least one separator must be given.");
        return zan_raise_runtime_error("Function returned no object");
    }
    // Entry i is line i with the info i.
    ArrayWordsReader reader(const_cast<char**>(lines.data()), lines.size());
    return ts_build_new<TeraMulti>(
        a, NAME, in[4].o, {in[1].o, in[3].o}, [] { return new TeraMulti(); },
        [&](TeraMulti* m, ZanAliasReader* alias) {
            int rc = m->init(map, separators[0], nullptr, true);
            return rc < 0 ? rc
                          : m->make(&reader, map, separators[0], 3, 400, options, separators, 4, 60, 5, alias,
                                    nullptr, nullptr, report);
        });
}

PyObject* make(ZanArgs& a, ZanIn& in) {
    ZanKeep keep;
    if (!ts_hold(keep, NAME, true, {in.self_object, in[1].o, in[12].o})) {
        return nullptr;
    }
    int rc = 0;
    {
        // The single-word structure may be new, even after a failure.
        ZanChange change(in.self_object, ZT_DATA_STEP);
        ZanReleased unlocked;
        const char* single_alias_file = in[9].s;
        const char* aliases = single_alias_file && *single_alias_file ? single_alias_file : nullptr;
        rc = in.me<TeraMulti>()->make_from_file(
            in[0].s, static_cast<const TeraMap*>(in[1].p), first_byte(in[2].s), int(in[3].i), int(in[4].i),
            int(in[13].i), in[5].s, int(in[6].i), int(in[7].i), int(in[8].i), aliases, in[10].s, in[11].s,
            zan_reporter(in[12]));
    }
    return a.int_result(rc);
}

PyObject* recall(ZanArgs& a, ZanIn& in) {
    TeraMulti* m = in.me<TeraMulti>();
    int model = int(in[1].i), options = int(in[5].i);
    // Word look-ups at the result's minimum less 15, up to 3 edits.
    return ts_search(
        a, in.self_object, NAME, in[0].s, int(in[2].i), int(in[3].i), int(in[4].i),
        [&](TeraResult* r) { return m->recall(r, options, model, nullptr, -1, 3, 100, nullptr); });
}

constexpr ZanArg OPTIONS = {ZK_KW_ENUM, "options", "bitmask of MultiBuildOption values", "MultiBuildOption",
                            TeraMulti::MAKE_INFO};
#define QV_KW_INT(name, description, value) \
    { ZK_KW_INT, name, description, nullptr, value }
#define QV_KW_STR(name, description) \
    { ZK_KW_STR, name, description }

// clang-format off
const ZanRow multi_rows[] = {
    ZAN_DELETE_ROW("TeraMulti"),
    {"factory", "TeraMulti", "Load a pre-built TeraMulti index from a binary file.",
     {{ZK_STR, "filename", "path to binary index file"}}, ZAN_DO(return ts_factory<TeraMulti>(a, in[0].s,
      NAME)),
     ZAN_STATIC},
    {"get_tera_map", "TeraMap | None", "Get the TeraMap configuration used by this index.", {},
     ZAN_DO(return ts_map_result(a, in.self_object, in.me<TeraMulti>()->get_tera_map()))},
    {"get_sep", "str", "Get the word separator character used by this index.", {}, get_sep},
    {"dump", "int", "Dump the index structure to a file for debugging.", TS_DUMP_ARGS,
     ZAN_DO(return ts_dump_call(a, in, in.me<TeraMulti>(), NAME))},
    {"load", "int", "Load index data from a binary file.", TS_LOAD_ARGS,
     ZAN_DO(return ts_load_call(a, in, in.me<TeraMulti>(), AceReporter::use_default(), NAME))},
    // write and words: ".tera" lines into filename; -1 when it cannot be created.
    {"write", "int", "Save the index to a binary file.",
     {{ZK_STR, "filename", "output file path"}, {ZK_KW_TRUTH, "infos"}},
     ZAN_DO(return a.int_result(in.me<TeraMulti>()->write(in[0].s, in[1].i ? 1 : 0)))},
    {"words", "int", "Write the single-word dictionary to a Tera file.",
     {{ZK_STR, "filename", "output file path"}, {ZK_KW_TRUTH, "infos"}},
     ZAN_DO(return a.int_result(in.me<TeraMulti>()->words(in[0].s, in[1].i ? 1 : 0)))},
    {"stat", "int", "Print index statistics including record count, word count, and compression info.",
     {{ZK_OPT_OBJECT, "report", "optional reporter for output", "AceReporter"}},
     ZAN_DO(return a.int_result(in.me<TeraMulti>()->stat(zan_reporter(in[0]))))},
    {"num_records", "int", "Get the number of multi-word records in the index.", {},
     ZAN_DO(return ts_uint_result(in.me<TeraMulti>()->get_num_records()))},
    {"get_multiword", "str | None", "Get the multi-word phrase at the specified index.",
     {{ZK_REQ_INT, "idx", "record index"}},
     ZAN_DO(int idx = int(in[0].i);
            return a.str_result(idx < 0 ? nullptr : in.me<TeraMulti>()->get_string(unsigned(idx), &a.arena))),
     ZAN_UNCHECKED},
    // Every record needs its string: None is refused like any non-str.
    {"from_list", "TeraMulti",
     "Create a TeraMulti index from a Python list of strings.\nEach string is split into words using the "
     "separator. Builds compressed multi-word records.",
     {{ZK_STR_ITEMS, "lines", "list of multi-word strings to index"},
      {ZK_MAP, "cfg", "character map configuration"},
      {ZK_OPT_STR, "separators", "word separator character", " "},
      {ZK_OPT_OBJECT, "report", "optional reporter for progress", "AceReporter"},
      {ZK_KW_ANY, "aliases", "collection of aliases"}, OPTIONS},
     from_list, ZAN_STATIC},
    {"make", "int",
     "Build a TeraMulti index from a text file of multi-word phrases.\nEach line is split into words and "
     "stored as a compressed record with Huffman encoding.\nSupports single-word and multi-word lookups with "
     "edit distance matching.\nOptions: UNIQUIFY (unique entries only), MAKE_INFO (metadata), USE_AUTO (use "
     "automaton), REVERSE_INFO (reverse lookup), FAST_SINGLE (optimize single words), MERGE_ENTRIES "
     "(decomposition aliases), HAS_MULTI_SCAN (phrase scanner)",
     {{ZK_STR, "filename", "input text file, one multi-word phrase per line"},
      {ZK_OPT_OBJECT, "cfg", "character map, uses default if null", "TeraMap"},
      {ZK_KW_STR, "separator", "word separator character", " "},
      QV_KW_INT("filter", "filter size for single-word index", 4),
      QV_KW_INT("refine", "refine threshold for single-word index", 500),
      QV_KW_STR("secondary", "additional separators for splitting"),
      QV_KW_INT("min_add", "minimum word length for additional separators", 4),
      QV_KW_INT("intervals", "interval size for indexing", 50),
      QV_KW_INT("freq_limit", "frequency limit for word filtering", 5),
      QV_KW_STR("single_alias_file", "alias file for single-word matches"),
      QV_KW_STR("skip_file", "file with words to skip during indexing"),
      QV_KW_STR("skip_export_file", "file to export skipped words to"),
      {ZK_KW_REPORTER, "report", "optional reporter for progress"}, OPTIONS},
     make},
    {"recall", "TeraResult",
     "Search the multi-word index for matching phrases.\nSplits the query into words and finds matching "
     "multi-word records.\nSupports single-word lookups, exact matches, prefix completion, and phrase "
     "detection.\nReturns a TeraResult with ranked multi-word candidates.\nOptions: SINGLE (single-word "
     "only), EXACT (exact matches only), COMPLETE (prefix completion), PHRASE_DETECT (detect phrases), "
     "DECOMPOSE (compound splitting), NO_TEASER (skip teaser generation)",
     {{ZK_STR, "query", "multi-word query string"},
      {ZK_ENUM, "model", "scoring model (SHORT=prefer shorter, QUERY=query order, etc.)", "EvalModel", 2},
      {ZK_INT, "min_value", "minimum quality score (0-255) to accept", nullptr, 150},
      {ZK_INT, "num_cand", "maximum number of candidates to return", nullptr, 100},
      {ZK_INT, "max_dist", "max quality distance from best candidate", nullptr, 70},
      {ZK_INT, "options", "bitmask of MultiRecallOption values"}},
     recall},
};
// clang-format on

// TeraMultiAlias -----------------------------------------------------------------

const ZanRow alias_init = {
    "__init__",
    "None",
    "Create a TeraMultiAlias generator for extracting multi-word to single-word aliases.\nAnalyzes query "
    "logs to "
    "find phrases that should be aliased to concatenated forms.\nExample: 'new york' -> 'newyork'",
    {{ZK_MAP, "map", "character map configuration"},
     {ZK_STR, "log_file", "query log file to analyze"},
     {ZK_STR, "alias_file", "output alias file path"},
     {ZK_INT, "penalty", "penalty per separator in alias", nullptr, 5},
     {ZK_OPT_STR, "add_seps", "additional separator characters"},
     {ZK_INT, "max_edit", "maximum edit distance for alias matching"},
     {ZK_INT, "min_qual", "minimum quality for alias acceptance", nullptr, 255}},
    ZAN_DO(return zan_made(in, new TeraMultiAlias(static_cast<const TeraMap*>(in[0].p), in[1].s, in[2].s,
                                                  int(in[3].i), in[4].s, int(in[5].i), int(in[6].i))))};

// A step of the generator, run unlocked with the generator to itself.
PyObject* alias_step(ZanArgs& a, ZanIn& in, int step) {
    ZanKeep keep;
    if (!ts_hold(keep, ALIAS, true, {in.self_object})) {
        return nullptr;
    }
    TeraMultiAlias* g = in.me<TeraMultiAlias>();
    int rc = 0;
    {
        ZanReleased unlocked;
        rc = step == 0 ? g->initialize() : step == 1 ? g->process_entry(in[0].s) : g->dump(int(in[0].i));
    }
    return a.int_result(rc);
}

// clang-format off
const ZanRow alias_rows[] = {
    ZAN_DELETE_ROW("TeraMultiAlias"),
    {"initialize", "int",
     "Initialize the alias generator by building an automaton from the log file.\nMust be called before "
     "process_entry().",
     {}, ZAN_DO(return alias_step(a, in, 0))},
    {"process_entry", "int",
     "Process a single log entry to extract potential aliases.\nFinds multi-word queries that match "
     "single-word entries.",
     {{ZK_STR, "line", "log entry to process"}}, ZAN_DO(return alias_step(a, in, 1))},
    {"dump", "int",
     "Write all discovered aliases to the alias file.\nOnly includes aliases with confidence above the "
     "threshold.",
     {{ZK_REQ_INT, "min_conf", "minimum confidence threshold for dumping"}}, ZAN_DO(return alias_step(a, in,
      2))},
};
// clang-format on

const int registered = zan_register_init(NAME, multi_init) + zan_register_rows(NAME, multi_rows) +
                       zan_register_init(ALIAS, alias_init) + zan_register_rows(ALIAS, alias_rows);

}  // namespace
