// The automaton method: options, build, stored form, lookups in every call
// mode, compare queries and instant update over one TeraAuto.
#include "dime/words/auto_method.h"

#include <cstring>
#include <memory>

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
#include "tera/compare/eval.h"
#include "tera/list/reader.h"
#include "tera/result/query.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"
#include "tera/transform/transform.h"

namespace {

// The automaton method in both registries, at load.
MagicConstructor<DastBaseMethod>::Node methodNode(dime_new<DimeAutoMethod, DastBaseMethod>);
MagicConstructor<DastDetectorInterface>::Node detectorNode(dime_new<DimeAutoMethod, DastDetectorInterface>);

// A string argument of the automaton's searches: null for none or "".
const char* or_null(const char* s) {
    // The null test comes first, so s is read only when it points somewhere. Null and "" both give
    // null, while ";" passes through as the same pointer without a copy.
    return s && *s ? s : nullptr;
}

}  // namespace

// ---- Recall options ----

namespace {

using AutoRow = DimeOptionRow<DimeAutoRecallOptions>;
// The marker and separator strings are copied by configure.
const AutoRow kAutoRows[] = {
    AutoRow::flag("no_glob", "Do not interpret wildcards or local alternatives",
                  &DimeAutoRecallOptions::no_glob),
    AutoRow::flag("no_transpose", "Do not use transpose operations", &DimeAutoRecallOptions::no_transpose),
    AutoRow::flag("split_unmapped", "In scan mode, use unmapped characters as separators",
                  &DimeAutoRecallOptions::split_unmapped),
    AutoRow::integer("orig_weight", 50, "The weight of the literal string recall when using phonetics",
                     &DimeAutoRecallOptions::orig_weight),
    AutoRow::integer("max_edit", 2,
                     "Maximum number of edit operations to allow, should be between 1 and 3 inclusive",
                     &DimeAutoRecallOptions::max_edit),
    AutoRow::string("complete_markers", "",
                    "If one of these characters is at the end of a query word try to complete this word"),
    AutoRow::string("add_seps", "", "Separators within a string that make parts standalone access keys"),
    AutoRow::eval_mode("eval_type", "LEVENSHTEIN", "Algorithm used for recall",
                       &DimeAutoRecallOptions::eval_type),
    AutoRow::eval_model("eval_model", "REDUNDANT", "Evaluation model used for recall",
                        &DimeAutoRecallOptions::eval_model, "eval_model = TeraEval::get_enum_model(name)"),
};

// The stored block behind its head, in file order.
constexpr auto kAutoStored = dime_stored_layout(
    &DimeAutoRecallOptions::no_glob, &DimeAutoRecallOptions::no_transpose,
    &DimeAutoRecallOptions::split_unmapped, &DimeAutoRecallOptions::complete_markers,
    &DimeAutoRecallOptions::add_seps, &DimeAutoRecallOptions::orig_weight, &DimeAutoRecallOptions::max_edit,
    &DimeAutoRecallOptions::eval_model, &DimeAutoRecallOptions::eval_type);

// Unlike most of kAutoRows, these rows carry no member pointer: configure_build_options fetches
// the values by name. A row added or renamed here has no effect until the matching get_flag_value
// or get_string_value call there is changed too.
const DimeHandRow kAutoBuildRows[] = {
    DimeHandRow::flag("fast", "Compiles speed optimised version of structure"),
    DimeHandRow::flag("allow_wild", "Automaton may contain wild card characters (*?)"),
    DimeHandRow::flag("path_compress", "Optimize automaton using path compression"),
    DimeHandRow::string("alias", "", "File that has aliases with weights"),
    DimeHandRow::string("phonetics", "", "Phonetic transformation of index"),
};

// Both tables under "AUTO", at load.
[[maybe_unused]] const bool kRegistered = dime_register_options("AUTO", DimeAutoRecallOptions::build_parser(),
                                                                DimeAutoRecallOptions::recall_parser());

}  // namespace

// The primary options (min_value, num_cands, max_dist) are parsed together with the rows of
// kAutoRows, so one option string sets both groups. configure then moves the primary ones into
// primaryOptions.
AceOptionsParser* DimeAutoRecallOptions::recall_parser() {
    return dime_options_parser<kAutoRows>(DIME_WITH_PRIMARY);
}

AceOptionsParser* DimeAutoRecallOptions::build_parser() {
    return dime_options_parser<kAutoBuildRows>(DIME_NO_PRIMARY);
}

int DimeAutoRecallOptions::configure(const char* options, AceReporter* rep) {
    AceOptionsParser* parser = recall_parser();
    if (parser->parse(options, rep) < 0)
        return ace_check_failed(__FILE__, __LINE__, "parser->parse(string, rep)", -1, -1);
    // Takes the values of the rows that name a member. The two string rows name none, so they are
    // copied by hand below; a new string row needs its own line here, in copy and in kAutoStored.
    DIME_RECALL_OPTIONS_TAKE(parser, kAutoRows);
    complete_markers = dime_nonempty_copy(parser->get_string_value("complete_markers"), &lat);
    add_seps = dime_nonempty_copy(parser->get_string_value("add_seps"), &lat);
    primaryOptions.copy_from(parser);
    return 0;
}

void DimeAutoRecallOptions::copy(const DimeAutoRecallOptions& other) {
    primaryOptions = other.primaryOptions;
    dime_options_copy(kAutoRows, this, other);
    // Sharing the pointer would tie this object to other's arena, and the string would dangle once
    // other is destroyed. Hence a second copy in this object's lat.
    complete_markers = dime_nonempty_copy(other.complete_markers, &lat);
    add_seps = dime_nonempty_copy(other.add_seps, &lat);
}

// Only APPROX follows the configured eval_type and eval_model; with the defaults 1 and 16 that
// gives LEVENSHTEIN and REDUNDANT. EXACT, COMPLETE and DETECT have fixed pairs whatever the
// options say. lookup and eval both ask here, so a compare query is built with the mode and model
// that the recall used.
void DimeAutoRecallOptions::mode_and_model(int call, int* mode, int* model) const {
    switch (call) {
        case DastOptions::EXACT:
            *mode = TeraEval::EXACT;
            *model = TeraEval::MAXIMUM;
            return;
        case DastOptions::COMPLETE:
            *mode = TeraEval::PREFIX;
            *model = TeraEval::SHORT;
            return;
        case DastOptions::APPROX:
            *mode = eval_type;
            *model = eval_model;
            return;
        // lookup hands just the model of this pair to recall_s, which takes no mode. COVER
        // therefore matters to eval, which builds its compare query from both values.
        case DastOptions::DETECT:
            *mode = TeraEval::COVER;
            *model = TeraEval::REDUNDANT;
            return;
        default:
            *mode = TeraEval::LEVENSHTEIN;
            *model = TeraEval::MAXIMUM;
            // LEVENSHTEIN and MAXIMUM are already set when the settings of DETECT0 to DETECT9 are
            // fetched, so both outputs hold a value in any case. The min, dist, cands and
            // transpose values end in locals: lookup takes its limits from primaryOptions and its
            // transposition bit from no_transpose.
            if (call >= DastOptions::DETECT0 && call <= DastOptions::DETECT9) {
                int min = -1, dist = -1, cands = -1, transpose = 0;
                DastDetectSettings::get(call, mode, model, &min, &dist, &cands, &transpose, nullptr);
            }
            return;
    }
}

int DimeAutoRecallOptions::read(AceFile* file) {
    DIME_OPTIONS_READ_HEAD(file, "AUROP", primaryOptions);
    // save walks the same kAutoStored list, which keeps both directions in step. Reordering that
    // list changes the file format, and blocks written before would be read into the wrong
    // members.
    dime_stored_read(file, kAutoStored, this, &lat);
    // The two numbers are later passed to the recall as enum values, so unknown ones are refused
    // here. The members have been overwritten by then: after a failed read the object no longer
    // holds its former options.
    if (!dime_eval_mode_known(eval_type) || !dime_eval_model_known(eval_model))
        return ace_check_failed(__FILE__, __LINE__, "valid eval_type and eval_model", eval_type, -1);
    return 0;
}

int DimeAutoRecallOptions::save(AceFile* file) const {
    DIME_OPTIONS_SAVE_HEAD(file, "AUROP", primaryOptions);
    dime_stored_save(file, kAutoStored, *this);
    return 0;
}

// ---- Instant update ----

DimeAutoMethod::~DimeAutoMethod() {
    // ext belongs to a base class and would outlive autoStruct, since members of this class are
    // destroyed before its bases. The extension was made with autoStruct's map and transformation,
    // so it is dropped here while both still exist.
    clean();
}

// Enabling without an extension prints "Auto method has no instant
// extension.\n" to the default reporter and gives -1; else 0.
int DimeAutoMethod::set_instant_enabled(bool value) {
    return dime_switch_instant(value, ext != nullptr, &instantEnabled, "Auto method has no instant extension.\n");
}

// Makes the extension over mem (replacing an earlier one). 0.
int DimeAutoMethod::instant_extend(AceFileMapMem* mem, unsigned first_base_id, int field_type) {
    if (!mem) return ACE_FAILED("mem", 0);
    // The entry count, the map, the presence of a backward automaton and the transformation are
    // read at this moment. The automaton therefore has to be made or read before it is extended.
    make_extension(mem, built_entries(), first_base_id, autoStruct.get_map(),
                   autoStruct.get_back() != nullptr, autoStruct.trafo);
    return 0;
}

// A string held by the built automaton gives base_id to its entry; any
// other becomes a new instant entry. base_id; -1 without an extension or
// when the insert fails.
int DimeAutoMethod::add_instant_item(unsigned base_id, const char* text, AceReporter* rep) {
    if (!ext) return ACE_FAILED("instExt", 0);
    if (!text) return ACE_FAILED("text", 0);
    // The arguments follow the order used in lookup: minimum value 255, one candidate, distance
    // limit 255. One candidate is enough, as the question is just whether the built automaton
    // holds this string.
    TeraResult found(text, 255, 1, 255, nullptr);
    // An automaton without paths is not searched; found then stays without a candidate and the
    // text becomes a new entry. The options value 13 contains 8, the DONT_RESOLVE bit, so a hit
    // comes back as an entry id and not as the base ids behind it.
    if (autoStruct.mainAuto.has_paths() &&
        autoStruct.recall(&found, TeraEval::EXACT, TeraEval::QUERY, 13, 0, 0, rep, 100) < 0)
        return ACE_FAILED("autoStruct.recall(&result, EXACT, QUERY, 13, 0, 0, rep, 100)", -1);
    const TeraCandGroup* best = found.best_group();
    const TeraCand* c = best ? best->head : nullptr;
    // An unresolved candidate carries its entry id in count, and base_id joins the hit list of
    // that entry. The instant automaton is not searched: a string that was added to it before gets
    // a further entry of its own.
    if (c && c->is_unresolved() && c->count > 0) {
        if (ext->add(static_cast<unsigned>(c->count), base_id) < 0) return -1;
    } else if (ext->insert(base_id, text) < 0) {
        return -1;
    }
    return static_cast<int>(base_id);
}

// ---- Configuration ----

int DimeAutoMethod::reconfigure(const DastBaseMethod* other) {
    const DimeAutoMethod* config_method = dynamic_cast<const DimeAutoMethod*>(other);
    // The cast gives null for a method of another class and also when other itself is null, so
    // both end here with nothing changed.
    if (!config_method) return ACE_FAILED("config_method = dynamic_cast<const DimeAutoMethod*> (method)", 0);
    // Just the reserved word and the recall options are taken over. Build flags, alias file and
    // phonetics describe how this automaton was built and stay as they are.
    reserved = config_method->reserved;
    recallOpts.copy(config_method->recallOpts);
    return 0;
}

// Build flags ORed in (fast 4, allow_wild 16, path_compress 32), alias and
// phonetics replaced when given, then the automaton initialised with map
// and the stored phonetics. 0, or -1.
int DimeAutoMethod::configure_build_options(const char* options, const TeraMap* map) {
    AceOptionsParser* parser = DimeAutoRecallOptions::build_parser();
    DIME_BUILD_OPTIONS_PARSE(parser, options, "parse_options(config_string)");
    // Flags are added and not cleared: a call with "fast" followed by one with "allow_wild" leaves
    // 4 | 16 = 20. Calling again without a flag does not switch it off.
    if (parser->get_flag_value("fast")) buildFlags |= TeraAuto::BIDIRECT;
    if (parser->get_flag_value("allow_wild")) buildFlags |= TeraAuto::ALLOW_WILD;
    if (parser->get_flag_value("path_compress")) buildFlags |= TeraAuto::PATH_COMPRESS;
    // An option that is missing or empty gives null and keeps the name from an earlier call.
    if (char* alias = dime_nonempty_copy(parser->get_string_value("alias"), &lat)) aliasFile = alias;
    if (char* phone = dime_nonempty_copy(parser->get_string_value("phonetics"), &lat)) phonetics = phone;
    std::unique_ptr<TeraTransform> trafo;
    // Tests the member and not the option just parsed, so a phonetics name kept from an earlier
    // call is used again for this init.
    if (phonetics) {
        trafo.reset(TeraTransform::factory(phonetics));
        if (!trafo) return ACE_FAILED("trafo = TeraTransform::factory(phonetics)", 0);
    }
    // The unique_ptr deletes trafo on each return below, so ownership stays in this function and
    // init has to take what it needs during the call.
    if (autoStruct.init(map, trafo.get()) < 0) {
        ACE_FAILED("autoStruct.init(map, trafo)", -1);
        return ACE_FAILED("init(map)", -1);
    }
    return 0;
}

// ---- Build and storage ----

// Builds the automaton (capacity 99, the build flags, REVERSE when
// field_type holds 8, the alias file). make's result.
int DimeAutoMethod::make(TeraReader* reader, int field_type, AceReporter* rep, const char* filename) {
    if (!reader) return ACE_FAILED("reader", 0);
    std::unique_ptr<TeraAliasFileReader> aliases;
    if (aliasFile) aliases = std::make_unique<TeraAliasFileReader>(aliasFile);
    // REVERSE goes into a local value and not into buildFlags, so save does not store it with the
    // flags. It depends on the field, not on the configured options.
    const int options =
        buildFlags | ((field_type & DastFieldFlags::IN_INDEX_STORAGE) ? TeraAuto::REVERSE : 0);
    try {
        const int rc = autoStruct.make(reader, nullptr, 99, options, rep, aliases.get(), filename);
        if (rc < 0) return ACE_FAILED("rc = autoStruct.make(reader, nullptr, 99, options, rep, aliases)", rc);
        return rc;
    } catch (const AceException& e) {
        // The exception ends here: the caller sees -1 like any other failure, and the message goes
        // to rep or, without one, to the default reporter.
        e.print(rep ? rep : AceReporter::follow_default());
        return ACE_FAILED("autoStruct.make(reader, nullptr, 99, options, rep, aliases)", -1);
    }
}

int DimeAutoMethod::clean() {
    // The extension goes first because its entry ids continue those of the built automaton, which
    // mean nothing once that is cleared. Options, flags and names are left alone.
    drop_extension();
    autoStruct.mainAuto.clear();
    autoStruct.phoneAuto.clear();
    return 0;
}

int DimeAutoMethod::read(AceFile* file) {
    if (!file) return ACE_FAILED("file", 0);
    try {
        // The order must match save: reserved word, automaton, flags, alias name, recall options.
        // The plain values wait in locals until the last block has been read.
        const int word = file->get_int();
        if (autoStruct.read(file) < 0) return ACE_FAILED("autoStruct.read(file)", -1);
        const int flags = file->get_int();
        char* alias = file->get_string_attach(&lat);
        if (recallOpts.read(file) < 0) return ACE_FAILED("recallOpts.read(file)", -1);
        // Reached only when all parts were read. After an earlier failure these three members keep
        // their former values, while autoStruct and recallOpts may already hold stored data.
        reserved = word;
        buildFlags = flags;
        // An empty stored name becomes null, which make takes as "no alias file"; with "" it would
        // try to set up a reader for a file without a name.
        aliasFile = alias && *alias ? alias : nullptr;
    } catch (const AceException& e) {
        e.print(AceReporter::follow_default());
        return ACE_FAILED("autoMethod.read(file)", -1);
    }
    return 0;
}

int DimeAutoMethod::save(AceFile* file) {
    if (!file) return ACE_FAILED("file", 0);
    file->put_int(reserved);
    file->scan_part("Main Automaton Structure");
    const int rc = autoStruct.save_with_magic(file);
    if (rc < 0) return ACE_FAILED("rc = autoStruct.save(file)", rc);
    file->put_int(buildFlags);
    file->put_string(aliasFile);
    if (recallOpts.save(file) < 0) return ACE_FAILED("rc = recallOpts.save(file)", -1);
    return 0;
}

bool DimeAutoMethod::thread_safe() const {
    // Without a transformation the answer is true; with one, the transformation decides for the
    // whole method.
    return autoStruct.trafo ? autoStruct.trafo->is_thread_safe() : true;
}

// ---- Lookups ----

int DimeAutoMethod::call_options(int mode) const {
    int options = 0;
    if (recallOpts.no_glob) options |= TeraAutoRecall::NO_GLOB;
    // The option is negative and the bit positive: with default options the TRANSPOSE bit is set,
    // and no_transpose leaves it out.
    if (!recallOpts.no_transpose) options |= TeraAutoRecall::TRANSPOSE;
    if (recallOpts.split_unmapped) options |= TeraAutoRecall::SPLIT_AT_UNMAPPED;
    // With instant update on, hits of the built automaton must stay entry ids, because the base
    // ids added later are found in the extension's hitList. lookup and detect resolve them through
    // resolve_ext after the merge.
    if (instant_on()) options |= TeraAutoRecall::DONT_RESOLVE;
    if (buildFlags & TeraAuto::ALLOW_WILD) options |= WILD_BUILT;
    // Example: an FS_COMPLETE call on a build with allow_wild and instant update on adds 8 + 0x800
    // + 0x1000 = 0x1808 to the bits from the recall options.
    if (mode == DastOptions::FS_COMPLETE) options |= SCAN_COMPLETE;
    return options;
}

TeraScanGraph* DimeAutoMethod::new_detect_graph(const char* query) const {
    // detect makes both its graphs here, so the built and the instant part are scanned under the
    // same limits and graph options and can be merged.
    const DimePrimaryRecallOptions& p = recallOpts.primaryOptions;
    uint32_t options =
        TeraScanGraph::CHAR_POSITIONS | TeraScanGraph::ALLOW_COLLECTIONS | TeraScanGraph::ADD_LITERAL_MATCH;
    if (autoStruct.get_phonetic()) options |= TeraScanGraph::ORIGINAL_EDGES;
    return new TeraScanGraph(options, query, p.min_value, p.num_cands, p.max_dist, -1);
}

TeraScanGraph* DimeAutoMethod::detect(int mode, const char* query, AceReporter* rep) {
    time_analysis_open("AUTO_METHOD_DETECT", 0, ACE_TA_WALL, 1);
    AceTimeSectionEnd section(1);
    const DimeAutoRecallOptions& o = recallOpts;
    const int options = call_options(mode);
    lastOptions = options;
    // Stays -1 unless the instant part is reached below, so a value left by an earlier lookup
    // cannot be mistaken for this one's.
    lastInstOptions = -1;
    std::unique_ptr<TeraScanGraph> graph(new_detect_graph(query));
    // The model is fixed to REDUNDANT, so eval_type and eval_model have no influence on this scan.
    // add_seps and complete_markers do, and go in as null when not set.
    if (autoStruct.scan(graph.get(), TeraEval::REDUNDANT, options, o.max_edit, o.orig_weight,
                        or_null(o.add_seps), or_null(o.complete_markers)) < 0)
        return dime_failed_ptr<TeraScanGraph>(__FILE__, __LINE__,
                                         "autoStruct.scan(graph,TeraEval::REDUNDANT,options,max_edit, "
                                         "orig_weight, add_seps, comp_markers)");
    if (instant_on()) {
        time_analysis_open("AUTO_METHOD_INST_DETECT", 0, ACE_TA_WALL, 1);
        AceTimeSectionEnd instSection(1);
        // The instant automaton stores entry ids as its own infos, so resolving there yields entry
        // ids. The built part left unresolved yields entry ids as well, and the two kinds fit
        // together in one graph.
        const int instOptions = options & ~TeraAutoRecall::DONT_RESOLVE;
        lastInstOptions = instOptions;
        std::unique_ptr<TeraScanGraph> inst(new_detect_graph(query));
        if (ext->instAuto.scan(inst.get(), TeraEval::REDUNDANT, instOptions, o.max_edit, o.orig_weight,
                               or_null(o.add_seps), or_null(o.complete_markers)) < 0)
            return dime_failed_ptr<TeraScanGraph>(__FILE__, __LINE__,
                                             "instExt->instAuto.scan(&inst_graph, TeraEval::REDUNDANT, "
                                             "inst_options, max_edit, orig_weight, add_seps, comp_markers)");
        // The order matters. The merged graph holds entry ids from both parts, some marked as
        // resolved by the instant scan. Clearing that mark makes resolve_ext treat them alike and
        // turn entries into base ids, using the built infos and hitList together.
        graph->merge(inst.get());
        graph->clear_resolved();
        if (graph->resolve_ext(autoStruct.get_info_handle(), &ext->hitList) < 0)
            return dime_failed_ptr<TeraScanGraph>(
                __FILE__, __LINE__, "graph->resolve_ext(autoStruct.get_info_handle(), &instExt->hitList)");
    }
    // Ownership passes to the caller. On the failure returns above, the unique_ptr deletes the
    // graph instead.
    return graph.release();
}

TeraScanGraph* DimeAutoMethod::lookup(const char* query, int mode, AceReporter* rep) {
    if (!query) return nullptr;
    // The two free-form modes build a graph directly by scanning. The modes below collect
    // candidates in a TeraResult first and turn that into a graph at the end.
    if (mode == DastOptions::FS_DETECT || mode == DastOptions::FS_COMPLETE) return detect(mode, query, rep);
    const DimeAutoRecallOptions& o = recallOpts;
    const DimePrimaryRecallOptions& p = o.primaryOptions;
    const int options = call_options(mode);
    const int instOptions = options & ~TeraAutoRecall::DONT_RESOLVE;
    lastOptions = options;
    lastInstOptions = instant_on() ? instOptions : -1;
    int evalMode = 0, evalModel = 0;
    o.mode_and_model(mode, &evalMode, &evalModel);
    std::unique_ptr<TeraResult> result, inst;
    // Three searches follow: exact for EXACT, recall_s for DETECT and recall for the rest. In
    // each, the instant part runs with the same limits into its own result, and inst stays null
    // when instant update is off.
    if (mode == DastOptions::EXACT) {
        // Of the primary options just num_cands counts here; min_value and max_dist are replaced
        // by 255, so configured limits do not touch an exact lookup.
        result.reset(new TeraResult(query, 255, p.num_cands, 255, nullptr));
        if (autoStruct.exact(result.get(), options) < 0)
            return dime_failed_ptr<TeraScanGraph>(__FILE__, __LINE__, "autoStruct.exact(result, options)");
        if (instant_on()) {
            time_analysis_open("AMS_INST_EXACT", 0, ACE_TA_WALL, 1);
            AceTimeSectionEnd instSection(1);
            inst.reset(new TeraResult(query, 255, p.num_cands, 255, nullptr));
            if (ext->instAuto.exact(inst.get(), instOptions) < 0)
                return dime_failed_ptr<TeraScanGraph>(__FILE__, __LINE__,
                                                 "instExt->instAuto.exact(&inst_result, inst_options)");
        }
        result->best_rejected = 0;
    } else if (mode == DastOptions::DETECT) {
        result.reset(new TeraResult(query, p.min_value, p.num_cands, p.max_dist, nullptr));
        result->flags |= TeraResult::FLAG_COMPRESS_MODE;
        // Separators and completion markers are passed in this branch and in detect. They have no
        // effect on EXACT, COMPLETE, APPROX or the DETECT0 to DETECT9 calls.
        if (autoStruct.recall_s(result.get(), evalModel, options, o.max_edit, o.orig_weight,
                                or_null(o.add_seps), or_null(o.complete_markers)) < 0)
            return dime_failed_ptr<TeraScanGraph>(
                __FILE__, __LINE__,
                "autoStruct.recall_s(result,eval_model,options,max_edit,orig_weight,add_seps,comp_markers)");
        if (instant_on()) {
            inst.reset(new TeraResult(query, p.min_value, p.num_cands, p.max_dist, nullptr));
            inst->flags |= TeraResult::FLAG_COMPRESS_MODE;
            if (ext->instAuto.recall_s(inst.get(), evalModel, instOptions, o.max_edit, o.orig_weight,
                                       or_null(o.add_seps), or_null(o.complete_markers)) < 0)
                return dime_failed_ptr<TeraScanGraph>(
                    __FILE__, __LINE__,
                    "instExt->instAuto.recall_s(&inst_result, eval_model, "
                    "inst_options, max_edit, orig_weight, add_seps, comp_markers)");
        }
    } else {
        result.reset(new TeraResult(query, p.min_value, p.num_cands, p.max_dist, nullptr));
        result->flags |= TeraResult::FLAG_COMPRESS_MODE;
        // COMPLETE, APPROX and the numbered detect calls differ here just by the pair from
        // mode_and_model. For COMPLETE that is PREFIX with SHORT.
        if (autoStruct.recall(result.get(), evalMode, evalModel, options, o.max_edit, 0, rep, o.orig_weight) <
            0)
            return dime_failed_ptr<TeraScanGraph>(
                __FILE__, __LINE__,
                "autoStruct.recall(result, eval_mode, eval_model, options, max_edit, 0, rep, orig_weight)");
        if (instant_on()) {
            inst.reset(new TeraResult(query, p.min_value, p.num_cands, p.max_dist, nullptr));
            inst->flags |= TeraResult::FLAG_COMPRESS_MODE;
            if (ext->instAuto.recall(inst.get(), evalMode, evalModel, instOptions, o.max_edit, 0, rep,
                                     o.orig_weight) < 0)
                return dime_failed_ptr<TeraScanGraph>(
                    __FILE__, __LINE__,
                    "instExt->instAuto.recall(inst_result, eval_mode, eval_model, "
                    "inst_options, max_edit, 0, rep, orig_weight)");
        }
    }
    if (inst) {
        // The instant result counts as resolved, yet its ids are entry ids. Dropping the flag
        // before absorb puts it on a par with the unresolved built result, so that resolve_ext
        // converts the entries of both into base ids.
        inst->flags &= ~TeraResult::FLAG_RESOLVED;
        result->absorb(inst.get());
        inst.reset();
        if (result->resolve_ext(autoStruct.get_info_handle(), &ext->hitList) < 0)
            return dime_failed_ptr<TeraScanGraph>(
                __FILE__, __LINE__, "result->resolve_ext(autoStruct.get_info_handle(), &instExt->hitList)");
    }
    TeraScanGraph* graph = TeraScanGraph::from_result(result.get(), query, -1);
    if (!graph)
        return dime_failed_ptr<TeraScanGraph>(__FILE__, __LINE__, "graph = new TeraScanGraph(result, query)");
    // Released only once the graph exists: if from_result gives null, the return above still lets
    // the unique_ptr delete the result.
    result.release();
    return graph;
}

TeraQuery* DimeAutoMethod::eval(int mode, const char* query, AceReporter* rep) {
    if (!query) return nullptr;
    // Bit 1 stands for no_glob and bit 2 for allowed transpositions. Default options give 2;
    // no_glob and no_transpose together give 1.
    int options = recallOpts.no_glob ? 1 : 0;
    if (!recallOpts.no_transpose) options |= 2;
    int evalMode = 0, evalModel = 0;
    recallOpts.mode_and_model(mode, &evalMode, &evalModel);
    // The word list query covers the free-form modes and takes the model alone. The standard query
    // for the other modes needs the evaluation mode too.
    if (mode == DastOptions::FS_DETECT || mode == DastOptions::FS_COMPLETE)
        return new TeraWordListQuery(autoStruct.get_map(), evalModel, query, options);
    return new TeraStandardQuery(query, evalMode, evalModel, autoStruct.get_map(), options);
}

// ---- Entries ----

const char* DimeAutoMethod::show(unsigned base_id, AceAttach* lat) {
    if (!lat) return nullptr;
    // Base ids from firstBaseId on belong to the extension, which needs autoStruct as well, since
    // such an id may hang on an entry of the built automaton. With instant update off, every id
    // goes to autoStruct.
    if (instant_on() && base_id >= ext->firstBaseId) return ext->show(base_id, autoStruct, lat);
    return autoStruct.get_string(base_id, lat);
}

int DimeAutoMethod::get_entry_infos(unsigned info, unsigned** entries, AceAttach* lat) {
    if (!entries || !lat) return -1;
    *entries = nullptr;
    // The comparison and instant_on() are tested together before the choice, so ext is not touched
    // while instant update is off.
    const int entry =
        instant_on() && info >= ext->firstBaseId ? ext->entry_of(info) : autoStruct.get_entry_of_info(info);
    // *entries is already null at this point, so a caller that ignores the -1 finds no stale
    // pointer. On success the array holds one entry, lives in the caller's lat, and the count 1 is
    // returned.
    if (entry < 0) return -1;
    *entries = static_cast<unsigned*>(lat->malloc(sizeof(unsigned)));
    if (!*entries) return -1;
    **entries = static_cast<unsigned>(entry);
    return 1;
}

int DimeAutoMethod::get_num_entries() {
    const unsigned n = built_entries();
    // Entry 0 is counted: 3 paths make 4 built entries, and 2 instant ones bring the result to 6.
    return static_cast<int>(instant_on() ? n + ext->num_instant_entries() : n);
}

bool DimeAutoMethod::has_entry_infos() {
    // The reverse info of autoStruct covers the built part alone, so the answer turns false while
    // instant update is on.
    return autoStruct.has_reverse_info() && !instant_on();
}

const char* DimeAutoMethod::get_entry_string(int entry, AceAttach* lat) {
    if (!lat || entry < 0) return nullptr;
    // Entry 0 stands for the empty string and is answered without asking either automaton.
    if (entry == 0) return "";
    // With 3 paths built_entries() is 4: entries 1 to 3 come from the built automaton, 4 and above
    // from the instant one, which is asked by entry id.
    if (instant_on() && static_cast<unsigned>(entry) >= built_entries())
        return ext->instAuto.get_string(entry, lat);
    return autoStruct.get_entry(entry, lat);
}
