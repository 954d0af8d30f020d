// The words method: options, build, stored form, recall, detection, compare
// queries and instant update over a multi-word structure.
#include "dime/words/words_method.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/magic.h"
#include "ace/core/options.h"
#include "ace/core/reporter.h"
#include "ace/core/time_analysis.h"
#include "ace/io/file.h"
#include "dast/method/dast_detect_settings.h"
#include "dast/method/dast_field_flags.h"
#include "dast/method/dast_magic_constructor.h"
#include "dime/value/options_table.h"
#include "tera/auto/auto.h"
#include "tera/compare/eval.h"
#include "tera/edit/edit.h"
#include "tera/list/reader.h"
#include "tera/multi/multi_instant.h"
#include "tera/result/query.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"
#include "tera/text/map.h"
#include "tera/transform/transform.h"

namespace {

// The words method in both registries, at load.
MagicConstructor<DastBaseMethod>::Node wordsMethodNode(dime_new<DimeWordsMethod, DastBaseMethod>);
MagicConstructor<DastDetectorInterface>::Node wordsDetectorNode(
    dime_new<DimeWordsMethod, DastDetectorInterface>);

constexpr int kDetectGraphFlags = 14;
constexpr int kSingleGraphFlags = 30;

}  // namespace

// ---- Recall options ----

namespace {

using WordsRow = DimeOptionRow<DimeWordsRecallOptions>;
// The markers are copied by configure.
const WordsRow kWordsRows[] = {
    WordsRow::flag("reeval", "Ensure all words are hit approximately", &DimeWordsRecallOptions::reeval),
    WordsRow::flag("no_teaser", "Do not generate a teaser", &DimeWordsRecallOptions::no_teaser),
    WordsRow::flag("split_unmapped", "In scan mode, use unmapped characters as separators",
                   &DimeWordsRecallOptions::split_unmapped),
    WordsRow::flag("decompose", "Trigger decomposition of single words", &DimeWordsRecallOptions::decompose),
    WordsRow::flag("no_transpose", "Disables transpositions use pure levenshtein distance instead",
                   &DimeWordsRecallOptions::no_transpose),
    WordsRow::integer("single_minqual", 165, "Minimum quality during single word recall",
                      &DimeWordsRecallOptions::single_minqual),
    WordsRow::integer("single_maxedit", 3, "Maximum edit distance during automaton single word recall",
                      &DimeWordsRecallOptions::single_maxedit),
    WordsRow::integer("orig_weight", 50, "Weight of the literal index as percentage when combining with phonetic hit",
                      &DimeWordsRecallOptions::orig_weight),
    WordsRow::string("complete_markers", nullptr, "Markers for word completion"),
    WordsRow::eval_model("model", "SHORT", "Evaluation model during intersection of single word hits",
                         &DimeWordsRecallOptions::model, "model = TeraEval::get_enum_model(name)"),
    WordsRow::eval_model("det_model", "SHORT",
                         "Evaluation model during intersection of single word hits in detection",
                         &DimeWordsRecallOptions::det_model, "det_model = TeraEval::get_enum_model(name)"),
    WordsRow::eval_mode("eval_mode", "LEVENSHTEIN", "Evaluation mode to be used in single words recall",
                        &DimeWordsRecallOptions::eval_mode),
};

// The stored block behind its head, in file order.
constexpr auto kWordsStored =
    dime_stored_layout(&DimeWordsRecallOptions::reeval, &DimeWordsRecallOptions::no_teaser,
                       &DimeWordsRecallOptions::split_unmapped, &DimeWordsRecallOptions::no_transpose,
                       &DimeWordsRecallOptions::complete_markers, &DimeWordsRecallOptions::single_minqual,
                       &DimeWordsRecallOptions::single_maxedit, &DimeWordsRecallOptions::orig_weight,
                       &DimeWordsRecallOptions::model, &DimeWordsRecallOptions::det_model,
                       &DimeWordsRecallOptions::eval_mode, &DimeWordsRecallOptions::decompose);

// These rows hold no member pointers, unlike most recall rows: configure_build_options fetches
// each value by its name, so a renamed row has to be renamed there too.
const DimeHandRow kWordsBuildRows[] = {
    DimeHandRow::flag("unique", "Build flag, set to true to avoid double occurrences of complete entries\n" "Requires more memory at build time if set.\n" "Note: Skipword frequency will be calculated based on number of unique entries."),
    DimeHandRow::flag("unbound_recall", "Use the boundary free recall in approx mode"),
    DimeHandRow::flag("single_hits", "Allows quick lookup for single word hits"),
    DimeHandRow::flag("use_auto", "Use a TeraAuto instead of TeraEdit as single word index"),
    DimeHandRow::flag("merge_entries", "Create decomposition aliases during index build by merging adjacent entry words"),
    DimeHandRow::integer("add_len", 4, "Minimum length of additional single word keys after splitting using add_sep"),
    DimeHandRow::integer("sort", 80, "Percentage of sortable items to be considered (default 80)\n" "for reducing memory requirement during build put it down to 60"),
    DimeHandRow::integer("skip", 10, "Percentage of entries containing a given word to treat is as skip word"),
    DimeHandRow::integer("filter", 3, "Triggers generation of finer filters with specified granularity\n in the inner edit " "structure"),
    DimeHandRow::integer("refine", 150, "Determines whether filter optimisation is used"),
    DimeHandRow::character("sep", ' ', "Word separator character (e.g. space)"),
    DimeHandRow::string("add", nullptr, "Additional word separator (e.g. hyphen)"),
    DimeHandRow::string("phonetics", nullptr, "Type of phonetics used for extra comparison structure"),
    DimeHandRow::string("single_alias_file", nullptr, "A file that keeps aliases for single words"),
    DimeHandRow::string("skip_export_file", nullptr, "A file in that that used skipwords will be written"),
    DimeHandRow::string("skip_file", nullptr, "File that holds a list of words that shall be treated as skip words"),
};

// Both tables under "WORDS", at load.
[[maybe_unused]] const bool kWordsRegistered = dime_register_options(
    "WORDS", DimeWordsRecallOptions::build_parser(), DimeWordsRecallOptions::recall_parser());

}  // namespace

AceOptionsParser* DimeWordsRecallOptions::recall_parser() {
    return dime_options_parser<kWordsRows>(DIME_WITH_PRIMARY);
}

AceOptionsParser* DimeWordsRecallOptions::build_parser() {
    return dime_options_parser<kWordsBuildRows>(DIME_NO_PRIMARY);
}

// The table rows write the parsed values straight into the members. The row of the markers has no
// member, so their text is taken from the parser afterwards and copied into storage of this
// object. When parsing fails, the markers keep their former value.
int DimeWordsRecallOptions::configure(const char* options, AceReporter* rep) {
    AceOptionsParser* parser = recall_parser();
    if (DIME_RECALL_OPTIONS_CONFIGURE(parser, kWordsRows, &primaryOptions, options, rep) < 0) return -1;
    complete_markers = dime_option_copy(parser->get_string_value("complete_markers"), &lat);
    return 0;
}

// The markers are copied apart from the table and into this object's own storage, so they do not
// depend on the life of the other object.
void DimeWordsRecallOptions::copy(const DimeWordsRecallOptions& other) {
    primaryOptions = other.primaryOptions;
    dime_options_copy(kWordsRows, this, other);
    complete_markers = dime_option_copy(other.complete_markers, &lat);
}

// Starts from the configured values and lets the mode override some of them. scan, detect, eval
// and detect_single_words take their settings from here, so a search and a compare query for the
// same mode start from the same model.
DimeWordsCallSettings DimeWordsRecallOptions::settings(int call) const {
    // Initialised by position: max_dist stands before num_cands here, while the TeraResult and
    // TeraScanGraph constructors get num_cands first.
    DimeWordsCallSettings s{
        model,        eval_mode, primaryOptions.min_value, primaryOptions.max_dist, primaryOptions.num_cands,
        !no_transpose};
    switch (call) {
        // Completion in both forms uses SHORT and DETECT uses LONG, whatever the model option
        // says; FS_DETECT has an option of its own, det_model.
        case DastOptions::COMPLETE:
            s.model = TeraEval::SHORT;
            break;
        case DastOptions::DETECT:
            s.model = TeraEval::LONG;
            break;
        case DastOptions::FS_DETECT:
            s.model = det_model;
            break;
        case DastOptions::FS_COMPLETE:
            s.model = TeraEval::SHORT;
            break;
        default:
            DastDetectSettings::apply(call, s);
            break;
    }
    return s;
}

int DimeWordsRecallOptions::read(AceFile* file) {
    DIME_OPTIONS_READ_HEAD(file, "WOROP", primaryOptions);
    // kWordsStored fixes the order for reading and saving alike; an entry moved or added there
    // shifts what follows it in files already written.
    dime_stored_read(file, kWordsStored, this, &lat);
    // Empty markers become null, so that after a load an empty text and no text mean the same.
    if (complete_markers && !*complete_markers) complete_markers = nullptr;
    // The three numbers come from the file, so they are checked before they can select a model or
    // a mode; a single unknown value makes the read fail with -1.
    if (!dime_eval_model_known(model) || !dime_eval_model_known(det_model) ||
        !dime_eval_mode_known(eval_mode))
        return ace_check_failed(__FILE__, __LINE__, "valid model, det_model and eval_mode", model, -1);
    return 0;
}

int DimeWordsRecallOptions::save(AceFile* file) const {
    DIME_OPTIONS_SAVE_HEAD(file, "WOROP", primaryOptions);
    dime_stored_save(file, kWordsStored, *this);
    return 0;
}

// ---- Instant update ----

void DimeWordsMethod::instant_ext_create() {
    // Does nothing when there is no extension, so instant_extend must have run before.
    if (TeraMultiExt* e = multiStruct.get_extension()) e->ext_create();
}

int DimeWordsMethod::instant_ext_load() {
    TeraMultiExt* e = multiStruct.get_extension();
    // No extension means nothing to load, which counts as success; a caller that expects instant
    // records has to call instant_extend first.
    return e ? e->ext_load() : 0;
}

int DimeWordsMethod::set_instant_enabled(bool value) {
    return multiStruct.set_extension_active(value ? 1 : 0);
}

bool DimeWordsMethod::has_instant_ext() {
    return multiStruct.get_info_handle() != nullptr;
}

int DimeWordsMethod::instant_extend(AceFileMapMem* mem, unsigned first_base_id, int field_type) {
    if (!mem) return ACE_FAILED("mem", 0);
    return multiStruct.create_extension(mem, first_base_id);
}

int DimeWordsMethod::add_instant_item(unsigned base_id, const char* text, AceReporter* rep) {
    return multiStruct.append_record(base_id, text, rep);
}

// ---- Configuration ----

int DimeWordsMethod::reconfigure(const DastBaseMethod* other) {
    const DimeWordsMethod* config_method = dynamic_cast<const DimeWordsMethod*>(other);
    // This also catches a null argument, as the cast of null gives null. Past this point the
    // recall options alone change; the build settings and the index stay as they are.
    if (!config_method)
        return ACE_FAILED("config_method = dynamic_cast <const DimeWordsMethod*> (method)", 0);
    recallOpts.copy(config_method->recallOpts);
    return 0;
}

// Must run before make: init at the end gives the structure its transform and its kind of single
// word index, which make does not pass. The members set here serve the build, are saved with the
// method and come back in read.
int DimeWordsMethod::configure_build_options(const char* options, const TeraMap* map) {
    AceOptionsParser* parser = DimeWordsRecallOptions::build_parser();
    DIME_BUILD_OPTIONS_PARSE(parser, options, "parse_options(config_string)");
    unique = parser->get_flag_value("unique") != 0;
    unbound_recall = parser->get_flag_value("unbound_recall") != 0;
    use_auto = parser->get_flag_value("use_auto") != 0;
    add_len = parser->get_int_value("add_len");
    sort = parser->get_int_value("sort");
    skip = parser->get_int_value("skip");
    refine = parser->get_int_value("refine");
    filter = parser->get_int_value("filter");
    sep = parser->get_char_value("sep");
    // The texts are copied into the method's own storage because make and save need them after
    // this call has ended.
    add = dime_option_copy(parser->get_string_value("add"), &lat);
    single_alias_file = dime_option_copy(parser->get_string_value("single_alias_file"), &lat);
    skip_export_file = dime_option_copy(parser->get_string_value("skip_export_file"), &lat);
    skip_file = dime_option_copy(parser->get_string_value("skip_file"), &lat);
    phonetics = dime_option_copy(parser->get_string_value("phonetics"), &lat);
    // Bit 1 stands for the direct hit lists of single words, which detect_single_words demands,
    // and bit 2 for merged neighbour words. build_options turns both into TeraMulti flags.
    if (parser->get_flag_value("single_hits")) flags |= 1;
    if (parser->get_flag_value("merge_entries")) flags |= 2;
    // Stays null without the phonetics option. The transform is owned here and destroyed on
    // return; an unknown name ends the call before the structure is touched.
    std::unique_ptr<TeraTransform> trafo;
    if (phonetics) {
        trafo.reset(TeraTransform::factory(phonetics));
        if (!trafo) return ACE_FAILED("trafo = TeraTransform::factory(phonetics)", 0);
    }
    if (multiStruct.init(map, sep, trafo.get(), use_auto) < 0)
        return ACE_FAILED("multiStruct.init(map, sepChar, trafo, useAuto)", -1);
    return 0;
}

// ---- Build and storage ----

int DimeWordsMethod::build_options(int field_type) const {
    // The two start values differ in bit 32 alone, which IN_INDEX_STORAGE adds: 322 + 32 = 354.
    // The choices from the build options are then added as further bits.
    int options = (field_type & DastFieldFlags::IN_INDEX_STORAGE) ? 354 : 322;
    if (unique) options |= TeraMulti::UNIQUIFY;
    if (flags & 1) options |= TeraMulti::FAST_SINGLE;
    if (flags & 2) options |= TeraMulti::MERGE_ENTRIES;
    return options;
}

// -1 for a missing or empty file name; else the TeraMulti's build over a
// buffered source spilling into "<file name>.chunk".
int DimeWordsMethod::make(TeraReader* reader, int field_type, AceReporter* rep, const char* filename) {
    if (!filename || !*filename) return -1;
    if (!reader) return ACE_FAILED("reader", 0);
    // The source spills into "<list>.chunk" next to the list.
    const std::filesystem::path list(filename);
    // "data/names.txt" is split into names.txt and data. A bare names.txt has no parent path, and
    // then null is passed on instead of an empty directory.
    const std::string name = list.filename().string();
    const std::string dir = list.has_parent_path() ? list.parent_path().string() : std::string();
    TeraMultiBufferedReader source(reader, name.c_str(), dir.empty() ? nullptr : dir.c_str());
    std::unique_ptr<TeraAliasFileReader> aliases;
    if (single_alias_file) aliases = std::make_unique<TeraAliasFileReader>(single_alias_file);
    // An exception from the build ends here: its text is printed to rep, or to the default
    // reporter when rep is null, and the caller sees a failure as it does for a negative result.
    try {
        if (multiStruct.make(&source, nullptr, sep, filter, refine, build_options(field_type), add, add_len,
                             sort, skip, aliases.get(), skip_file, skip_export_file, rep) < 0)
            return ACE_FAILED("multiStruct.make(source, nullptr, sepChar, filter, refine, options, ...)", -1);
    } catch (const AceException& e) {
        e.print(rep ? rep : AceReporter::follow_default());
        return ACE_FAILED("multiStruct.make(source, nullptr, sepChar, filter, refine, options, ...)", -1);
    }
    return 0;
}

// Leaves the reading of the file to the structure. The alias file is handed over by name, where
// make opens a reader for it; the build settings are the same.
int DimeWordsMethod::make_from_file(const char* filename, int field_type, AceReporter* rep) {
    if (!filename || !*filename) return -1;
    try {
        if (multiStruct.make_from_file(filename, nullptr, sep, filter, refine, build_options(field_type), add,
                                       add_len, sort, skip, single_alias_file, skip_file, skip_export_file,
                                       rep) < 0)
            return ACE_FAILED("multiStruct.make_from_file(filename, nullptr, sepChar, ...)", -1);
    } catch (const AceException& e) {
        e.print(rep ? rep : AceReporter::follow_default());
        return ACE_FAILED("multiStruct.make_from_file(filename, nullptr, sepChar, ...)", -1);
    }
    return 0;
}

int DimeWordsMethod::clean() {
    multiStruct.clean();
    return 0;
}

// Reads in the order in which save writes: structure, flags, recall options, three switches and
// the separator as characters, five numbers, five texts. The values at the end follow each other
// without a mark between them, so a change in one function needs the same change in the other.
int DimeWordsMethod::read(AceFile* file) {
    if (!file) return ACE_FAILED("file", 0);
    try {
        const int rc = multiStruct.read(file);
        if (rc < 0) return ACE_FAILED("rc = multiStruct.read(file)", rc);
        // Held back until the end: after a failed read, flags still has its old value, though
        // other members may already carry values from the file.
        const int storedFlags = file->get_int();
        if (recallOpts.read(file) < 0) return ACE_FAILED("recallOpts.read(file)", -1);
        unique = file->get_char() != 0;
        use_auto = file->get_char() != 0;
        unbound_recall = file->get_char() != 0;
        sep = file->get_char();
        sort = file->get_int();
        skip = file->get_int();
        add_len = file->get_int();
        refine = file->get_int();
        filter = file->get_int();
        char** strings[] = {&add, &single_alias_file, &skip_export_file, &skip_file, &phonetics};
        for (char** s : strings) {
            *s = file->get_string_attach(&lat);
            // make tests single_alias_file by its pointer alone, so an empty name left in place
            // would be taken for a file to open.
            if (*s && !**s) *s = nullptr;
        }
        flags = storedFlags;
    } catch (const AceException& e) {
        e.print(AceReporter::follow_default());
        return ACE_FAILED("wordsMethod.read(file)", -1);
    }
    return 0;
}

int DimeWordsMethod::save(AceFile* file) {
    if (!file) return ACE_FAILED("file", 0);
    file->scan_part("Main Multi Word Structure");
    const int rc = multiStruct.save_with_magic(file);
    file->put_int(flags);
    if (recallOpts.save(file) < 0) return ACE_FAILED("recallOpts.save(file)", -1);
    file->put_char(unique);
    file->put_char(use_auto);
    file->put_char(unbound_recall);
    file->put_char(sep);
    file->put_int(sort);
    file->put_int(skip);
    file->put_int(add_len);
    file->put_int(refine);
    file->put_int(filter);
    for (const char* s : {add, single_alias_file, skip_export_file, skip_file, phonetics})
        file->put_string(s);
    return rc;
}

// The single word index is an automaton or an edit structure, and the automaton is asked first.
// Null means that there is no transform or no index yet. The edit structure hands out a const
// transform, while this function returns a plain pointer, hence the cast.
TeraTransform* DimeWordsMethod::phonetic() const {
    if (const TeraAuto* a = multiStruct.get_auto()) return a->trafo;
    if (const TeraEdit* e = multiStruct.get_edit()) return const_cast<TeraTransform*>(e->get_phone_coding());
    return nullptr;
}

bool DimeWordsMethod::thread_safe() const {
    // The transform alone decides; without one the answer is true.
    const TeraTransform* t = phonetic();
    return t ? t->is_thread_safe() : true;
}

// ---- Recall ----

const char* DimeWordsMethod::markers() const {
    return recallOpts.complete_markers;
}

// Transposition comes from the settings of the call and the other four bits from the recall
// options, so the first alone can depend on the mode.
int DimeWordsMethod::call_options(const DimeWordsCallSettings& s) const {
    int options = s.transpose ? TeraMulti::TRANSPOSE : 0;
    if (recallOpts.reeval) options |= TeraMulti::REEVALUATE;
    if (recallOpts.no_teaser) options |= TeraMulti::NO_TEASER;
    if (recallOpts.split_unmapped) options |= TeraMulti::SPLIT_AT_UNMAPPED;
    if (recallOpts.decompose) options |= TeraMulti::DECOMPOSE;
    return options;
}

TeraResult* DimeWordsMethod::scan(int mode, const char* query, AceReporter* rep) {
    if (!query) return nullptr;
    const DimeWordsRecallOptions& o = recallOpts;
    const DimeWordsCallSettings s = o.settings(mode);
    int options = call_options(s);
    // Exact recall returns before a TeraResult is set up, so min_value, num_cands and max_dist are
    // not passed to it.
    if (mode == DastOptions::EXACT) return multiStruct.exact_recall(query, options, rep);
    std::unique_ptr<TeraResult> result(new TeraResult(query, s.min_value, s.num_cands, s.max_dist, nullptr));
    if (mode == DastOptions::COMPLETE || mode == DastOptions::APPROX || mode == DastOptions::DETECT) {
        if (mode == DastOptions::COMPLETE) options |= TeraMulti::COMPLETE;
        // DETECT drops the new evaluation of the words even if the reeval option asks for it.
        if (mode == DastOptions::DETECT) options &= ~TeraMulti::REEVALUATE;
        if (multiStruct.recall(result.get(), options, s.model, rep, o.single_minqual, o.single_maxedit,
                               o.orig_weight, markers()) < 0)
            return dime_failed_ptr<TeraResult>(
                __FILE__, __LINE__,
                "multiStruct.recall(result, options, eval_model, nullptr, single_min_qual, "
                "single_max_edit, orig_weight, comp_markers)");
        return result.release();
    }
    // The detection levels use the recall of single words and take the evaluation mode from the
    // settings. Of the option bits, TRANSPOSE alone is passed on, so reeval, no_teaser,
    // split_unmapped and decompose do not reach it.
    if (mode >= DastOptions::DETECT0 && mode <= DastOptions::DETECT9) {
        if (multiStruct.single_recall(result.get(), s.transpose ? TeraMulti::TRANSPOSE : 0, s.mode, s.model,
                                      o.single_maxedit, o.orig_weight, rep) < 0)
            return dime_failed_ptr<TeraResult>(__FILE__, __LINE__,
                                          "multiStruct.single_recall(result, options, eval_mode, eval_model, "
                                          "single_max_edit, orig_weight, rep)");
        return result.release();
    }
    // Other modes end here, among them FS_DETECT and FS_COMPLETE, which lookup sends to detect
    // instead.
    return nullptr;
}

TeraScanGraph* DimeWordsMethod::detect(int mode, const char* query, AceReporter* rep) {
    if (!query) return nullptr;
    time_analysis_open("WORDS_METHOD_DETECT", 0, ACE_TA_WALL, 1);
    // Closes the time section on each way out of the function, a failed detection included. The
    // null check stands before it, so nothing is opened for a null query.
    AceTimeSectionEnd section(1);
    const DimeWordsRecallOptions& o = recallOpts;
    const DimeWordsCallSettings s = o.settings(mode);
    std::unique_ptr<TeraScanGraph> graph(
        new TeraScanGraph(kDetectGraphFlags, query, s.min_value, s.num_cands, s.max_dist, -1));
    // Both bits are set whatever no_teaser and no_transpose say, and reeval is left out, so the
    // options differ from those of call_options.
    int options = TeraMulti::NO_TEASER | TeraMulti::TRANSPOSE;
    if (o.split_unmapped) options |= TeraMulti::SPLIT_AT_UNMAPPED;
    if (o.decompose) options |= TeraMulti::DECOMPOSE;
    if (mode == DastOptions::FS_COMPLETE) options |= TeraMulti::COMPLETE;
    if (multiStruct.multi_detect(graph.get(), options, s.model, AceReporter::follow_default(), o.single_minqual,
                                 o.single_maxedit, o.orig_weight, markers()) < 0)
        return dime_failed_ptr<TeraScanGraph>(__FILE__, __LINE__,
                                         "multiStruct.multi_detect(graph, options, det_model, "
                                         "AceReporter::follow_default(), single_min_qual, single_max_edit, "
                                         "orig_weight, comp_markers)");
    return graph.release();
}

// The two FS modes fill a graph directly; the others go through scan, whose TeraResult is then
// wrapped into a graph. Callers thus get the same type for each mode.
TeraScanGraph* DimeWordsMethod::lookup(const char* query, int mode, AceReporter* rep) {
    if (mode == DastOptions::FS_DETECT || mode == DastOptions::FS_COMPLETE) {
        TeraScanGraph* graph = detect(mode, query, rep);
        if (!graph) return dime_failed_ptr<TeraScanGraph>(__FILE__, __LINE__, "graph = detect(mode, query)");
        return graph;
    }
    return DIME_RESULT_GRAPH(scan(mode, query, rep), query, "result = scan(mode, query, rep)",
                             "graph = new TeraScanGraph(result, query)");
}

// Gives a query object that rates texts handed to it, without a search in the index. The caller
// owns it. A null query gives null, and so does a mode that is not handled below.
TeraQuery* DimeWordsMethod::eval(int mode, const char* query, AceReporter* rep) {
    if (!query) return nullptr;
    const DimeWordsCallSettings s = recallOpts.settings(mode);
    const TeraMap* map = multiStruct.get_tera_map();
    TeraQuery* tq = nullptr;
    switch (mode) {
        case DastOptions::EXACT:
            tq = multiStruct.eval(query, map, sep, 2 | TeraMulti::EXACT, s.model);
            if (!tq)
                return dime_failed_ptr<TeraQuery>(
                    __FILE__, __LINE__,
                    "tq = multiStruct.eval(query, map, sepChar, options | TeraMulti::EXACT, eval_model)");
            return tq;
        case DastOptions::COMPLETE:
        case DastOptions::APPROX:
        case DastOptions::DETECT:
            tq = multiStruct.eval(query, map, sep,
                                  mode == DastOptions::COMPLETE ? 2 | TeraMulti::COMPLETE : 2, s.model);
            if (!tq)
                return dime_failed_ptr<TeraQuery>(
                    __FILE__, __LINE__, "tq = multiStruct.eval(query, map, sepChar, options, eval_model)");
            return tq;
        default:
            // The limits are those of scan, and seval gets the same evaluation mode and model as
            // single_recall does there, so that compare queries and searches rate alike.
            if (mode < DastOptions::DETECT0 || mode > DastOptions::DETECT9) return nullptr;
            tq = multiStruct.seval(query, s.transpose ? TeraMulti::TRANSPOSE : 0, s.mode, s.model);
            if (!tq)
                return dime_failed_ptr<TeraQuery>(__FILE__, __LINE__,
                                             "tq = multiStruct.seval(query, options, eval_mode, eval_model)");
            return tq;
    }
}

const char* DimeWordsMethod::show(unsigned base_id, AceAttach* lat) {
    if (!lat) return nullptr;
    return multiStruct.get_info_string(base_id, lat);
}

TeraScanGraph* DimeWordsMethod::detect_single_words(const char* query, int mode, AceReporter* rep) {
    time_analysis_open("SINGLE_WORD_DETECT", 0, ACE_TA_WALL, 1);
    AceTimeSectionEnd section(1);
    // The bit comes from the build option single_hits and is stored with the method, so it depends
    // on how the index was built and not on the recall options.
    if (!(flags & 1)) {
        AceReporter::printf(rep ? rep : AceReporter::follow_default(),
                            "ERROR! Cannot detect single words without direct hit lists");
        return nullptr;
    }
    if (!query) return nullptr;
    const DimeWordsCallSettings s = recallOpts.settings(mode);
    std::unique_ptr<TeraScanGraph> graph(
        new TeraScanGraph(kSingleGraphFlags, query, s.min_value, s.num_cands, s.max_dist, -1));
    int options = TeraMulti::NO_TEASER | TeraMulti::TRANSPOSE;
    if (recallOpts.decompose) options |= TeraMulti::DECOMPOSE;
    if (mode == DastOptions::FS_COMPLETE) options |= TeraMulti::COMPLETE;
    if (multiStruct.single_detect(graph.get(), options, recallOpts.single_maxedit, recallOpts.orig_weight,
                                  markers(), rep) < 0)
        return nullptr;
    return graph.release();
}

// Combines the ratings of the query parts into one rating for an entry. With counts 1 and 2,
// values 510 and 300 and divisor 2, sum1 is 255 + 510 = 765 and sum2 is 255 + 300 = 555; an entry
// of 3 tokens adds 3 * 255 = 765 as its own maximum. The model function makes the rating out of
// these three.
int WordsAmortizedQuery::evaluate(const int* values, unsigned info, int divisor) {
    if (!values || divisor < 1 || !modelFunc || !multi) return 0;
    const int length = multi->get_token_length(info);
    if (length < 0) return 0;
    int64_t sum1 = 0, sum2 = 0;
    for (size_t i = 0; i < wordCounts.size(); ++i) {
        // A part without a hit is left out of both sums, so it does not lower the share reached by
        // the parts that were hit.
        if (values[i] <= 0) continue;
        sum1 += 255 * int64_t{wordCounts[i]};
        // Multiplied before the division, as less is lost that way: 101 * 2 / 2 is 101, while 101
        // / 2 * 2 would be 100.
        sum2 += int64_t{values[i]} * wordCounts[i] / divisor;
    }
    // The sums are kept in 64 bits and cut to the int range here, because they are handed to the
    // model function as int.
    auto fit = [](int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, 0, INT32_MAX)); };
    const int q = modelFunc(fit(sum1), fit(sum2), fit(255 * int64_t{length}));
    // A result above 255 becomes 254 and not 255, so an overshoot does not pass for a full rating;
    // exactly 255 is kept.
    if (q >= 256) return 254;
    return std::max(q, 0);
}

TeraAmortizedQuery* DimeWordsMethod::create_amortized_query(int, TeraScanGraph* graph) {
    // The parts lie between neighbouring nodes, so n nodes give n - 1 parts and fewer than two
    // leave nothing to count.
    if (!graph || graph->num_nodes < 2) return nullptr;
    const TeraMap* map = multiStruct.get_tera_map();
    if (!map) return nullptr;
    const int parts = graph->num_nodes - 1;
    const char* query = graph->query ? graph->query : "";
    const int length = static_cast<int>(std::strlen(query));
    // One scanner walks the query: part i takes the tokens that start before
    // the position of node i + 1.
    TeraMapScanner scanner(map, query, 0);
    std::vector<int> counts(static_cast<size_t>(parts), 0);
    for (int i = 0; i < parts; ++i) {
        const int position = graph->nodes[i + 1].position;
        // A position below 0 or behind the end of the query counts as the end, so that part takes
        // the tokens that are left.
        const int end = position < 0 || position > length ? length : position;
        for (;;) {
            const char* at = scanner.skip_unmapped();
            // The start is tested before next_token takes the token, so a token of the next part
            // stays for the next round. Tokens that start at 0, 3 and 6 with nodes at 0, 3 and 8
            // give the counts 1 and 2.
            if (!at || !*at || at - query >= end || !scanner.next_token()) break;
            ++counts[static_cast<size_t>(i)];
        }
    }
    const TeraModelFunc model = TeraEval::map_model_func(TeraEval::get_model_func(recallOpts.det_model, 0));
    // The query keeps a pointer to this method's structure, so the method has to outlive it.
    return new WordsAmortizedQuery(model, &multiStruct, std::move(counts));
}
