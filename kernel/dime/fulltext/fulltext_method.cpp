// The full-text field method: options, build, stored form and the recall of
// every call mode.
#include "dime/fulltext/fulltext_method.h"

#include <strings.h>

#include <cstring>
#include <memory>

#include "ace/core/exception.h"
#include "ace/core/magic.h"
#include "ace/core/options.h"
#include "ace/core/reporter.h"
#include "ace/io/file.h"
#include "dast/method/dast_detect_settings.h"
#include "dast/method/dast_magic_constructor.h"
#include "dime/value/options_table.h"
#include "tera/compare/eval.h"
#include "tera/list/reader.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"

namespace {

// Constructed during static initialization, this node ties the method class to its base type, so
// that a DimeFulltextMethod can be created through DastBaseMethod.
MagicConstructor<DastBaseMethod>::Node methodNode(dime_new<DimeFulltextMethod, DastBaseMethod>);

// The mode of a name, compared without case; -1 for a name that is none.
int strict_mode(const char* name) {
    // A null name counts as unknown, as does any name that matches no mode in full; there is no
    // fallback to a default mode.
    if (!name) return -1;
    for (int m = 0; m < TeraEval::NUM_MODES; m++) {
        // Modes without a name are skipped, because strcasecmp must not be given null.
        const char* n = TeraEval::get_mode_name(m);
        if (n && strcasecmp(n, name) == 0) return m;
    }
    return -1;
}

}  // namespace

// ---- Options ----

namespace {

using FulltextRow = DimeOptionRow<DimeFulltextRecallOptions>;
// The strings are converted and checked by configure.
const FulltextRow kFulltextRows[] = {
    FulltextRow::flag("norm_tf", "Normalize term frequency by document length",
                      &DimeFulltextRecallOptions::norm_tf),
    FulltextRow::flag("do_decompose", "Try to decompose query words",
                      &DimeFulltextRecallOptions::do_decompose),
    FulltextRow::flag("no_transpose", "Disable transpositions and use pure levenshtein distance",
                      &DimeFulltextRecallOptions::no_transpose),
    FulltextRow::integer("sequence_bonus", 5, "Bonus applied if query words hit in sequence",
                         &DimeFulltextRecallOptions::sequence_bonus),
    FulltextRow::integer("max_prox", 16, "Maximum distance to receive a fraction of the sequence bonus",
                         &DimeFulltextRecallOptions::max_prox),
    FulltextRow::integer("first_word_factor", 5, "Penalty applied if a word is far in a document",
                         &DimeFulltextRecallOptions::first_word_factor),
    FulltextRow::integer("position_factor", 5, "Penalty applied if a word is far within the query",
                         &DimeFulltextRecallOptions::position_factor),
    FulltextRow::integer("teaser_length", 32768, "Maximum length of teaser",
                         &DimeFulltextRecallOptions::teaser_length),
    FulltextRow::integer("orig_weight", 50, "The weight of the literal string recall when using phonetics",
                         &DimeFulltextRecallOptions::orig_weight),
    FulltextRow::string("prefix", "<b>",
                        "Define a string that will be attached to the front of each marked match"),
    FulltextRow::string("postfix", "</b>",
                        "Define a string that will be attached to the end of each marked match"),
    FulltextRow::string("eval_model", "REDUNDANT",
                        "Defines the model to be used for single recall or single scan recall types"),
    FulltextRow::string("eval_mode", "LEVENSHTEIN",
                        "Defines the algorithm to be used for single recall or single scan recall types"),
};

// The stored block behind its head, in file order.
constexpr auto kFulltextStored = dime_stored_layout(
    &DimeFulltextRecallOptions::norm_tf, &DimeFulltextRecallOptions::do_decompose,
    &DimeFulltextRecallOptions::complete, &DimeFulltextRecallOptions::no_transpose,
    &DimeFulltextRecallOptions::sequence_bonus, &DimeFulltextRecallOptions::max_prox,
    &DimeFulltextRecallOptions::first_word_factor, &DimeFulltextRecallOptions::position_factor,
    &DimeFulltextRecallOptions::teaser_length, &DimeFulltextRecallOptions::orig_weight,
    &DimeFulltextRecallOptions::prefix, &DimeFulltextRecallOptions::postfix,
    &DimeFulltextRecallOptions::eval_mode, &DimeFulltextRecallOptions::eval_model);

// The names are also the keys by which configure_build_options fetches the values, so a renamed
// row needs the same change there. Rows with a null default stand for files or transformations
// that are absent unless given.
const DimeHandRow kFulltextBuildRows[] = {
    DimeHandRow::flag("store_text", "Trigger storage of plain text in extra structure"),
    DimeHandRow::flag("enable_suffix", "Trigger build of extra structure to allow suffix recall of single words"),
    DimeHandRow::integer("skip", 30, "Percentage of entries containing a given word to treat is as skip word"),
    DimeHandRow::integer("max_stored", -1, "Maximum size of stored text in KB, will be trimmed automatically"),
    DimeHandRow::integer("add_len", 2, "Limits generation of extra access keys, if additional separators present"),
    DimeHandRow::integer("exact_result", 1, "Defines how the result of an exact query is returned: "),
    DimeHandRow::string("alias_file", nullptr, "File with Alias Definitions"),
    DimeHandRow::string("file_loc", ".", "Directory path to location of fulltext data base"),
    DimeHandRow::string("skip_words", nullptr, "File that holds a list of words that shall be treated as skip words"),
    DimeHandRow::string("no_skip_words", nullptr, "File that holds a list of words that shall *NOT* be treated as skip words\n even if " "they are detected automatically or were listed in skip words file"),
    DimeHandRow::string("skip_words_export", nullptr, "File, Skip words are being exported to this file"),
    DimeHandRow::string("src_transform", nullptr, "Transformation for getting the full text for one ID string"),
    DimeHandRow::string("phonetics", nullptr, "Sub-Index Transformation"),
    DimeHandRow::string("add_sep", "", "List of additional separators"),
    DimeHandRow::string("ignore", nullptr, "File Extensions to Ignore"),
};

// The variable exists for the call in its initializer, which registers both parsers under the
// method name at static initialization. Its value is not read, hence the attribute.
[[maybe_unused]] const bool kRegistered = dime_register_options(
    "FULLTEXT", DimeFulltextRecallOptions::build_parser(), DimeFulltextRecallOptions::recall_parser());

}  // namespace

// The primary options are included here because configure takes them from the same parser through
// primaryOptions.copy_from.
AceOptionsParser* DimeFulltextRecallOptions::recall_parser() {
    return dime_options_parser<kFulltextRows>(DIME_WITH_PRIMARY);
}

// Building has no use for the primary recall options, so only the rows of the build table are
// accepted.
AceOptionsParser* DimeFulltextRecallOptions::build_parser() {
    return dime_options_parser<kFulltextBuildRows>(DIME_NO_PRIMARY);
}

// Works in two phases. Parsing and the lookup of both names come first and may fail; only then are
// members written. This order is what leaves the options unchanged on an error, so new checks
// belong before the fetch.
int DimeFulltextRecallOptions::configure(const char* options, AceReporter* rep) {
    AceOptionsParser* parser = recall_parser();
    DIME_RECALL_OPTIONS_PARSE(parser, options, rep);
    const int model = TeraEval::get_enum_model(parser->get_string_value("eval_model"));
    if (model < 0)
        return ACE_FAILED("evalModel = TeraEval::get_model_enum(parser->get_string_value(\"eval_model\"))",
                          model);
    // The name goes through strict_mode so that a misspelt one is refused. Case does not matter:
    // "levenshtein" selects the same mode as "LEVENSHTEIN".
    const int mode = strict_mode(parser->get_string_value("eval_mode"));
    if (mode < 0)
        return ACE_FAILED("evalAlgorithm = TeraEval::get_mode (parser->get_string_value(\"eval_mode\"))",
                          mode);
    dime_options_fetch(parser, kFulltextRows, this);
    // A distance of 0 or less is raised to 1 rather than refused. It has to happen after the
    // fetch, which sets the member, and it keeps the record loadable: read rejects a stored
    // max_prox below 1.
    if (max_prox < 1) max_prox = 1;
    const char* p = parser->get_string_value("prefix");
    const char* q = parser->get_string_value("postfix");
    // The strings are duplicated into the record's own memory, so they do not depend on the
    // parser. A missing value becomes an empty string, so neither pointer is left null by this
    // step.
    prefix = mem.strdup(p ? p : "", -1);
    postfix = mem.strdup(q ? q : "", -1);
    eval_model = model;
    eval_mode = mode;
    primaryOptions.copy_from(parser);
    return 0;
}

// The table drives the copy of the flag and integer rows; strings, model and mode follow by hand.
// An option added to the table as a string needs its own line here and in configure.
void DimeFulltextRecallOptions::copy(const DimeFulltextRecallOptions& o) {
    primaryOptions = o.primaryOptions;
    dime_options_copy(kFulltextRows, this, o);
    // Duplicating into this record's memory keeps the copy valid after the source is gone.
    prefix = mem.strdup(o.prefix ? o.prefix : "", -1);
    postfix = mem.strdup(o.postfix ? o.postfix : "", -1);
    eval_model = o.eval_model;
    eval_mode = o.eval_mode;
}

DimeFulltextCallSettings DimeFulltextRecallOptions::settings(int call) const {
    // The initializers follow the member order of DimeFulltextCallSettings: model before mode, the
    // reverse of the stored order. The last one inverts the option, so no_transpose = false yields
    // transpose = true.
    DimeFulltextCallSettings s{
        eval_model,   eval_mode, primaryOptions.min_value, primaryOptions.max_dist, primaryOptions.num_cands,
        !no_transpose};
    // Only the ten detect levels are adjusted, and only in the local copy; the configured options
    // stay as they are. The range test relies on DETECT0 to DETECT9 being consecutive.
    if (call >= DastOptions::DETECT0 && call <= DastOptions::DETECT9) DastDetectSettings::apply(call, s);
    return s;
}

int DimeFulltextRecallOptions::read(AceFile* file) {
    // The tag and the primary options come before the block described by kFulltextStored. save
    // writes the same sequence, so a change to the layout affects both directions and the files
    // already stored.
    DIME_OPTIONS_READ_HEAD(file, "FTROP", primaryOptions);
    dime_stored_read(file, kFulltextStored, this, &mem);
    // Values from a file have not passed through configure, so its guarantees are checked again
    // here. A max_prox of 0 is an error at this point, whereas configure would turn it into 1.
    if (max_prox < 1 || !dime_eval_mode_known(eval_mode) || !dime_eval_model_known(eval_model))
        return ACE_FAILED("valid max_prox, eval_mode and eval_model", eval_mode);
    return 0;
}

int DimeFulltextRecallOptions::save(AceFile* file) const {
    DIME_OPTIONS_SAVE_HEAD(file, "FTROP", primaryOptions);
    dime_stored_save(file, kFulltextStored, *this);
    return 0;
}

// ---- Method ----

DimeFulltextMethod::~DimeFulltextMethod() {
    fulltextStruct.clean();
}

int DimeFulltextMethod::clean() {
    return fulltextStruct.clean();
}

// Takes the build options apart and passes them to the structure. Nothing is indexed yet; make
// does that later with the flags and the alias file name kept here.
int DimeFulltextMethod::configure_build_options(const char* options, const TeraMap* map) {
    AceOptionsParser* parser = DimeFulltextRecallOptions::build_parser();
    DIME_BUILD_OPTIONS_PARSE(parser, options, "init(config_string, map)");
    // Reset first so that bits of an earlier configuration do not survive. With both options given
    // the value is 3, the largest that read accepts.
    flags = 0;
    if (parser->get_flag_value("store_text")) flags |= 1;
    if (parser->get_flag_value("enable_suffix")) flags |= 2;
    // Only the name is kept; make creates the reader for it when the index is built.
    alias_file = dime_nonempty_copy(parser->get_string_value("alias_file"), &mem);
    // The arguments are positional, with several neighbouring ones of the same type, so a swapped
    // pair would compile without complaint. Keep the order in step with DimeFulltext::init.
    if (fulltextStruct.init(map, parser->get_string_value("file_loc"),
                            dime_nonempty_copy(parser->get_string_value("phonetics"), &mem),
                            dime_nonempty_copy(parser->get_string_value("skip_words"), &mem),
                            dime_nonempty_copy(parser->get_string_value("no_skip_words"), &mem),
                            dime_nonempty_copy(parser->get_string_value("skip_words_export"), &mem),
                            dime_nonempty_copy(parser->get_string_value("ignore"), &mem),
                            parser->get_int_value("skip"), parser->get_int_value("exact_result"),
                            dime_nonempty_copy(parser->get_string_value("src_transform"), &mem),
                            parser->get_int_value("max_stored"),
                            dime_nonempty_copy(parser->get_string_value("add_sep"), &mem),
                            parser->get_int_value("add_len")) < 0) {
        ACE_FAILED(
            "fulltextStruct.init(map, file_loc, phonetics, skip_words, no_skip_words, skip_words_export, "
            "ignore, skip, exact_result, src_transform, max_stored, add_sep, add_len)",
            -1);
        return ACE_FAILED("init(config_string, map)", -1);
    }
    return 0;
}

// Takes over the framework word, the recall options and the configuration of the structure from a
// method of the same class. The build flags and the alias file name are not carried over.
int DimeFulltextMethod::reconfigure(const DastBaseMethod* other) {
    // The framework passes the base type. The cast gives null for a different method class, and
    // that is reported as a failure before anything is changed.
    const DimeFulltextMethod* config_method = dynamic_cast<const DimeFulltextMethod*>(other);
    if (!config_method)
        return ACE_FAILED("config_method = dynamic_cast<const DimeFulltextMethod*> (method)", 0);
    frameworkWord = config_method->frameworkWord;
    recallOpts.copy(config_method->recallOpts);
    if (fulltextStruct.configure(&config_method->fulltextStruct) < 0)
        return ACE_FAILED("fulltextStruct.configure(&config_method->fulltextStruct)", -1);
    return 0;
}

// The number of documents (idIndex entries minus 1), or -1.
int DimeFulltextMethod::make(TeraReader* reader, int field_type, AceReporter* rep, const char* filename) {
    // Runs the build configured by configure_build_options. Errors reach the caller as a negative
    // result, whether the structure returns one or throws an AceException during the build.
    if (!reader) return ACE_FAILED("reader", 0);
    // Declared outside the try block so that the reader outlives the build and can still select
    // the failure text below. It stays null when no alias file was configured.
    std::unique_ptr<TeraAliasFileReader> aliases;
    if (alias_file) aliases = std::make_unique<TeraAliasFileReader>(alias_file);
    int rc = -1;
    try {
        rc = fulltextStruct.make(reader, static_cast<int>(flags), aliases.get(), rep);
    } catch (const AceException& e) {
        // The exception is printed to the given reporter, or to the default one if there is none,
        // and then treated like a negative return code.
        e.print(rep ? rep : AceReporter::follow_default());
        rc = -1;
    }
    if (rc < 0)
        return ACE_FAILED(aliases ? "fulltextStruct.make(treader, makeOpts, &areader, rep)"
                                  : "fulltextStruct.make(treader, makeOpts, nullptr, rep)",
                          -1);
    // The index holds one entry more than there are documents: 1501 entries report 1500 documents
    // and 1 entry reports 0. A count of 0 has no such extra entry and gives -1.
    return rc > 0 ? rc - 1 : -1;
}

// The number of idIndex entries, or -1.
int DimeFulltextMethod::read(AceFile* file) {
    if (!file) return ACE_FAILED("file", 0);
    try {
        // The fields have no names in the file, so this sequence must stay identical to the one in
        // save: framework word, structure, recall options, flags, alias file name.
        frameworkWord = file->get_int();
        const int num_entry = fulltextStruct.read(file);
        if (num_entry < 0) return ACE_FAILED("num_entry = fulltextStruct.read( file )", -1);
        if (recallOpts.read(file) < 0) return ACE_FAILED("recallOpts.read(file)", -1);
        const int32_t f = file->get_int();
        // Only the bits 1 and 2 are defined. Values 0 to 3 pass; a 4, for example, is refused,
        // which also catches a stream that has got out of step. A new flag needs a wider mask
        // here.
        if (f & ~3) return ACE_FAILED("flags", f);
        flags = static_cast<uint32_t>(f);
        // The string is attached to the method's own memory and so stays available to a later make
        // or save.
        alias_file = file->get_string_attach(&mem);
        // Unlike make, this returns the entry count without subtracting 1.
        return num_entry;
    } catch (const AceException& e) {
        // An exception can strike halfway through loading, so the structure is emptied before the
        // failure is reported.
        fulltextStruct.clean();
        return ACE_FAILED("fulltextMethod.read(file)", -1);
    }
}

// 1, or -1.
int DimeFulltextMethod::save(AceFile* file) {
    if (!file) return ACE_FAILED("file", 0);
    // Writes what read expects, in the same order. Anything added here must be read at the same
    // place there.
    file->put_int(frameworkWord);
    if (fulltextStruct.save(file) < 0) return ACE_FAILED("fulltextStruct.save(file)", -1);
    if (recallOpts.save(file) < 0) return ACE_FAILED("recallOpts.save(file)", -1);
    file->put_int(static_cast<int32_t>(flags));
    file->put_string(alias_file);
    return 1;
}

const char* DimeFulltextMethod::show(unsigned base_id, AceAttach* lat) {
    return fulltextStruct.get_string(base_id, lat);
}

// Hands out a copy of the list held by the structure. The caller's lat provides the memory, so the
// result does not depend on the structure's own storage.
int DimeFulltextMethod::get_entry_infos(unsigned info, unsigned** entries, AceAttach* lat) {
    const unsigned* v = nullptr;
    const int n = fulltextStruct.get_count_items(info, &v);
    // Without a place for the list or memory to put it in, the call serves as a plain count query.
    if (!entries || !lat) return n;
    *entries = nullptr;
    // For zero or a negative count the output stays null and the count is still returned. The size
    // is computed in 64 bits, four bytes per entry, so that a large count does not overflow int.
    if (n > 0) {
        *entries = static_cast<unsigned*>(lat->malloc(static_cast<int64_t>(n) * 4));
        std::memcpy(*entries, v, static_cast<size_t>(n) * 4);
    }
    return n;
}

const char* DimeFulltextMethod::get_entry_string(int entry, AceAttach* lat) {
    return fulltextStruct.get_word(entry, lat);
}

// Creates a result with the limits of the call mode, lets the matching recall function of the
// structure fill it, and passes it to the caller. The mode picks the function; the ranked and
// single-word ones also receive the recall options.
TeraResult* DimeFulltextMethod::scan(int mode, const char* query, AceReporter* rep) {
    if (!query || !*query) return nullptr;
    const DimeFulltextCallSettings s = recallOpts.settings(mode);
    // The unique_ptr frees the result on the unsupported-mode and failure paths; release at the
    // end gives ownership to the caller.
    std::unique_ptr<TeraResult> result(new TeraResult(query, s.min_value, s.num_cands, s.max_dist, nullptr));
    int rc = 0;
    const char* text = nullptr;
    // An exact call treats the query as a document id string, not as words to search for, so it
    // needs no recall options.
    if (mode == DastOptions::EXACT) {
        rc = fulltextStruct.recall_id_string(result.get());
        text = "fulltextStruct.recall_id_string(result)";
    } else if (mode == DastOptions::COMPLETE || mode == DastOptions::APPROX) {
        rc = fulltextStruct.recall(result.get(), mode, &recallOpts);
        text = "fulltextStruct.recall(result, mode, &recallOpts)";
    } else if (mode == DastOptions::DETECT) {
        rc = fulltextStruct.scan_single(result.get(), mode, &recallOpts);
        text = "fulltextStruct.scan_single(result, mode, &recallOpts)";
    } else if (mode >= DastOptions::DETECT0 && mode <= DastOptions::DETECT9) {
        rc = fulltextStruct.recall_single(result.get(), mode, &recallOpts);
        text = "fulltextStruct.recall_single(result, mode, &recallOpts)";
    } else {
        // An unsupported mode gives null without a failure report, like an empty query.
        return nullptr;
    }
    // The text names the call that failed, so the report shows which branch was taken. A code of 0
    // or more counts as success, even if nothing was found.
    if (rc < 0) return dime_failed_ptr<TeraResult>(__FILE__, __LINE__, text);
    return result.release();
}

// Runs the same recall as scan and wraps its result in a graph. The two strings are the texts for
// failure reports of the two steps.
TeraScanGraph* DimeFulltextMethod::lookup(const char* query, int mode, AceReporter* rep) {
    return DIME_RESULT_GRAPH(scan(mode, query, rep), query, "result = scan(mode, query)",
                             "graph = new TeraScanGraph(result, query)");
}
