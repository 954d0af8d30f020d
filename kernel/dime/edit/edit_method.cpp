// The edit method: configuration, build, stored form, recall, detection,
// compare queries and instant update over an edit dictionary.
#include "dime/edit/edit_method.h"

#include <cstring>
#include <memory>
#include <mutex>

#include "ace/core/exception.h"
#include "ace/core/magic.h"
#include "ace/core/options.h"
#include "ace/core/reporter.h"
#include "ace/core/time_analysis.h"
#include "ace/io/file.h"
#include "dast/method/dast_magic_constructor.h"
#include "dast/method/dast_options.h"
#include "dime/value/options_table.h"
#include "tera/compare/eval.h"
#include "tera/list/reader.h"
#include "tera/result/query.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"
#include "tera/transform/transform.h"

namespace {

// The edit method in both registries, at load.
MagicConstructor<DastBaseMethod>::Node methodNode(dime_new<DimeEditMethod, DastBaseMethod>);
MagicConstructor<DastDetectorInterface>::Node detectorNode(dime_new<DimeEditMethod, DastDetectorInterface>);

}  // namespace

// ---- Instant update ----

// Enabling without an extension prints "Edit method has no instant
// extension.\n" to the default reporter and gives -1; else 0.
int DimeEditMethod::set_instant_enabled(bool value) {
    return dime_switch_instant(value, ext != nullptr, &instantEnabled, "Edit method has no instant extension.\n");
}

// Makes the extension over mem (replacing an earlier one): entry numbers
// from the dictionary's entry count on, base ids from first_base_id on. 0.
int DimeEditMethod::instant_extend(AceFileMapMem* mem, unsigned first_base_id, int field_type) {
    if (!mem) return ACE_FAILED("mem", 0);
    make_extension(mem, editStruct.numEntry, first_base_id, editStruct.get_tera_map(),
                   editStruct.phoneCoding);
    return 0;
}

// Exact lookup of text in the dictionary: base_id is added to the entry
// found, else text becomes (or finds) an instant entry with base_id.
// base_id; -1 without an extension or when the insert fails.
int DimeEditMethod::add_instant_item(unsigned base_id, const char* text, AceReporter* rep) {
    if (!ext) return ACE_FAILED("instExt", 0);
    if (!text || !*text) return static_cast<int>(base_id);
    return ext->enter(editStruct, base_id, text, rep);
}

// ---- Configuration ----

// Copies the recall options of another edit method; -1 for another class.
int DimeEditMethod::reconfigure(const DastBaseMethod* other) {
    const DimeEditMethod* config_method = dynamic_cast<const DimeEditMethod*>(other);
    if (!config_method) return ACE_FAILED("config_method = dynamic_cast<const DimeEditMethod*> (method)", 0);
    recallOpts.copy(config_method->recallOpts);
    return 0;
}

// Build settings from options (secondary off sets index flag bit 0,
// allow_glob build bit 2, compact bit 1; bits are never cleared), then the
// dictionary initialised with map and the phonetics. 0, or -1 (settings
// unchanged).
int DimeEditMethod::configure_build_options(const char* options, const TeraMap* map) {
    AceOptionsParser* parser = DimeEditRecallOptions::build_parser();
    DIME_BUILD_OPTIONS_PARSE(parser, options, "parse_options(config_string)");
    AceAttach strings;
    char* alias = dime_option_copy(parser->get_string_value("alias"), &strings);
    char* phone = dime_option_copy(parser->get_string_value("phonetics"), &strings);
    std::unique_ptr<TeraTransform> trafo;
    if (phone) {
        trafo.reset(TeraTransform::factory(phone));
        if (!trafo) return ACE_FAILED("trafo = TeraTransform::factory(phonetics)", 0);
    }
    if (editStruct.init(map, trafo.get()) < 0) {
        ACE_FAILED("editStruct.init(map, trafo)", -1);
        return ACE_FAILED("init(map)", -1);
    }
    filter = parser->get_int_value("filter");
    refine = parser->get_int_value("refine");
    if (!parser->get_flag_value("secondary")) indexFlags |= 1;
    if (parser->get_flag_value("allow_glob")) buildFlags |= 4;
    if (parser->get_flag_value("compact")) buildFlags |= 2;
    aliasFile = alias ? lat.strdup(alias, -1) : nullptr;
    phonetics = phone ? lat.strdup(phone, -1) : nullptr;
    return 0;
}

namespace {
// The value counts of every edit method are made under one lock: it is taken
// once per evaluation that may bound, and a table is made once per
// dictionary.
std::mutex& value_counts_lock() {
    static std::mutex lock;
    return lock;
}
}  // namespace

const TeraValueCounts* DimeEditMethod::value_counts(int64_t numInfos) {
    std::lock_guard<std::mutex> hold(value_counts_lock());
    if (!valueCountsMade_) {
        valueCountsMade_ = true;
        const TeraFilter* f = editStruct.filterLog ? editStruct.filterEdit : nullptr;
        if (f && f->has_counts() && editStruct.infoHandle && !editStruct.phoneCoding && numInfos > 0) {
            AceTimeSection section("MAKE_VALUE_COUNTS", 0);
            valueCounts_.reset(TeraValueCounts::make(*f, editStruct.lengthSum, editStruct.maxLength,
                                                     *editStruct.infoHandle, numInfos));
        }
    }
    return valueCounts_.get();
}

void DimeEditMethod::drop_value_counts() {
    std::lock_guard<std::mutex> hold(value_counts_lock());
    valueCounts_.reset();
    valueCountsMade_ = false;
}

// ---- Build and storage ----

// Builds the dictionary (with the alias file when one is set; build flag 8
// when field_type holds 8). 0, or -1.
int DimeEditMethod::make(TeraReader* reader, int field_type, AceReporter* rep, const char* filename) {
    if (!reader) return ACE_FAILED("reader", 0);
    std::unique_ptr<TeraAliasFileReader> aliases;
    if (aliasFile) aliases = std::make_unique<TeraAliasFileReader>(aliasFile);
    drop_value_counts();
    const int rc = editStruct.make(reader, nullptr, filter, refine, buildFlags | (field_type & 8), 0, rep,
                                   aliases.get());
    return rc < 0 ? ACE_FAILED("editStruct.make(reader, 0, filter, refine, flags, 0, rep, aliases)", rc) : 0;
}

int DimeEditMethod::clean() {
    drop_value_counts();
    editStruct.clean();
    return 0;
}

int DimeEditMethod::read(AceFile* file) {
    if (!file) return ACE_FAILED("file", 0);
    try {
        drop_value_counts();
        const int rc = editStruct.read(file);
        if (rc < 0) return ACE_FAILED("rc = editStruct.read(file)", rc);
        const int index = file->get_int();
        const int build = file->get_int();
        const int filterLog = file->get_int();
        const int effort = file->get_int();
        char* alias = file->get_string_attach(&lat);
        if (recallOpts.read(file) < 0) return ACE_FAILED("recallOpts.read(file)", -1);
        indexFlags = index;
        buildFlags = build;
        filter = filterLog;
        refine = effort;
        aliasFile = alias;
    } catch (const AceException& e) {
        e.print(AceReporter::follow_default());
        return ACE_FAILED("editMethod.read(file)", -1);
    }
    return 0;
}

int DimeEditMethod::save(AceFile* file) {
    if (!file) return ACE_FAILED("file", 0);
    file->scan_part("Main Structure");
    const int rc = editStruct.save_with_magic(file);
    if (rc < 0) return ACE_FAILED("rc = editStruct.save(file)", rc);
    file->put_int(indexFlags);
    file->put_int(buildFlags);
    file->put_int(filter);
    file->put_int(refine);
    file->put_string(aliasFile);
    if (recallOpts.save(file) < 0) return ACE_FAILED("recallOpts.save(file)", -1);
    return 0;
}

bool DimeEditMethod::thread_safe() const {
    return editStruct.phoneCoding ? editStruct.phoneCoding->is_thread_safe() : true;
}

// ---- Recall ----

int DimeEditMethod::call_options(const DimeEditCallSettings& s) const {
    int options = 0;
    if (recallOpts.no_glob) options |= 1;
    if (s.transpose) options |= 2;
    if (instantEnabled && ext) options |= 8;
    return options;
}

int DimeEditMethod::resolve_all(TeraResult* result) {
    return result->resolve_ext(editStruct.get_info_handle(), &ext->infoHandle);
}

// fs_detect and fs_complete: the detection graph over the split query;
// every other mode: the scan's result wrapped in a graph of two nodes.
// Null on failure (a check report) and for the mode empty.
TeraScanGraph* DimeEditMethod::lookup(const char* query, int mode, AceReporter* rep) {
    if (mode == DastOptions::FS_DETECT || mode == DastOptions::FS_COMPLETE) {
        TeraScanGraph* graph = detect(mode, query, rep);
        if (!graph)
            return static_cast<TeraScanGraph*>(
                ace_check_failed_ptr(__FILE__, __LINE__, "graph = detect(mode, query)", 0, nullptr));
        return graph;
    }
    return DIME_RESULT_GRAPH(scan(mode, query, rep), query, "result = scan(mode, query, rep)",
                             "graph = new TeraScanGraph(result, query)");
}

TeraScanGraph* DimeEditMethod::lookup_for_stored(const char* query, int mode, AceReporter* rep) {
    if (mode == DastOptions::FS_DETECT || mode == DastOptions::FS_COMPLETE || !dictionary_alone(mode))
        return lookup(query, mode, rep);
    return DIME_RESULT_GRAPH(scan(mode, query, rep, TeraEdit::TEXTS_REPLACED), query,
                             "result = scan(mode, query, rep, TeraEdit::TEXTS_REPLACED)",
                             "graph = new TeraScanGraph(result, query)");
}

TeraResult* DimeEditMethod::scan(int mode, const char* query, AceReporter* rep, int extraOptions) {
    const bool instant = instantEnabled && ext;
    if (!query || mode == DastOptions::EMPTY) return nullptr;
    // Instant entries are searched even while the dictionary itself is empty.
    // A dictionary built from no strings holds only spare slots.
    const bool empty = editStruct.get_num_entries() == 0 || editStruct.get_max_length() < 2;
    if (empty && !(instant && ext->instEdit.num_entries() > 0)) return nullptr;
    const DimeEditCallSettings s = recallOpts.settings(mode);
    std::unique_ptr<TeraResult> result(
        recall_dictionary(query, s, s.min_value, s.num_cands, s.max_dist, extraOptions, rep));
    if (!result) return nullptr;
    if (instant) {
        std::unique_ptr<TeraResult> inst(TeraResult::copy_settings(query, result.get()));
        if (result->query) inst->set_query(result->query->retain(), false);
        inst->flags |= TeraResult::FLAG_COMPRESS_MODE;
        if (ext->recall(inst.get(), s.mode, s.model, call_options(s), recallOpts.orig_weight, rep) < 0) {
            ACE_FAILED("instExt->recall(&inst_result, eval_type, eval_model, options, orig_weight, rep)", -1);
            return nullptr;
        }
        result->absorb(inst.get());
        if (resolve_all(result.get()) < 0) {
            ACE_FAILED("result->resolve_ext(editStruct.get_info_handle(), &instExt->infoHandle)", -1);
            return nullptr;
        }
    }
    return result.release();
}

TeraResult* DimeEditMethod::side_recall(int mode, const char* query, int min_value, int num_cands,
                                        AceReporter* rep) {
    if (!query || !dictionary_alone(mode)) return nullptr;
    if (editStruct.get_num_entries() == 0 || editStruct.get_max_length() < 2) return nullptr;
    // The comparison of scan; only the limits differ, and the entries are
    // not resolved to their infos. Only the qualities are read: no texts.
    return recall_dictionary(query, recallOpts.settings(mode), min_value, num_cands, 255,
                             TeraEdit::DONT_RESOLVE | TeraEdit::TEXTS_REPLACED, rep);
}

bool DimeEditMethod::dictionary_alone(int mode) const {
    return mode != DastOptions::EMPTY && !(instantEnabled && ext);
}

bool DimeEditMethod::recall_holds_all_from_min(int mode) const {
    return dictionary_alone(mode) && !editStruct.phoneCoding;
}

TeraResult* DimeEditMethod::recall_dictionary(const char* query, const DimeEditCallSettings& s, int minValue,
                                              int numCands, int maxDist, int extraOptions, AceReporter* rep) {
    std::unique_ptr<TeraResult> result(new TeraResult(query, minValue, numCands, maxDist, nullptr));
    result->flags |= TeraResult::FLAG_COMPRESS_MODE;
    if (editStruct.recall(result.get(), s.mode, s.model, 0, 0, call_options(s) | extraOptions,
                          recallOpts.orig_weight, rep) < 0) {
        ACE_FAILED("editStruct.recall(result, eval_type, eval_model, 0, 0, options, orig_weight, rep)", -1);
        return nullptr;
    }
    return result.release();
}

TeraScanGraph* DimeEditMethod::new_detect_graph(const char* query, const DimeEditCallSettings& s) {
    const uint32_t options = 14 | (editStruct.phoneCoding ? 1 : 0);
    return new TeraScanGraph(options, query, s.min_value, s.num_cands, s.max_dist, -1);
}

TeraScanGraph* DimeEditMethod::detect(int mode, const char* query, AceReporter* rep) {
    if (!query) return nullptr;
    time_analysis_open("EDIT_METHOD_DETECT", 0, ACE_TA_WALL, 1);
    AceTimeSectionEnd section(1);
    const DimeEditCallSettings s = recallOpts.settings(mode);
    const int options = call_options(s);
    const int weight = recallOpts.orig_weight;
    std::unique_ptr<TeraScanGraph> graph(new_detect_graph(query, s));
    TeraSplitter::Result split;
    const unsigned splitOptions = (recallOpts.no_glob ? 1u : 0u) | (s.transpose ? 2u : 0u);
    if (split.from_string(query, splitOptions, editStruct.get_tera_map(), nullptr, nullptr) < 0) {
        ace_check_failed(__FILE__, __LINE__, "split.from_string(query, options, map)", -1, -1);
        return nullptr;
    }
    // A query of one word has nothing to detect.
    if (split.num_splits - 1 < 2) return graph.release();
    if (editStruct.scan(graph.get(), TeraEval::REDUNDANT, options, &split, weight, rep) < 0) {
        ACE_FAILED("editStruct.scan(graph, TeraEval::REDUNDANT, options, &split, orig_weight)", -1);
        return nullptr;
    }
    if (instantEnabled && ext) {
        time_analysis_open("EDIT_METHOD_INST_DETECT", 0, ACE_TA_WALL, 1);
        AceTimeSectionEnd instSection(1);
        std::unique_ptr<TeraScanGraph> inst(new_detect_graph(query, s));
        if (ext->scan(inst.get(), TeraEval::REDUNDANT, options, &split, weight, rep) < 0) {
            ACE_FAILED("instExt->scan(&inst_graph, TeraEval::REDUNDANT, options, &split, orig_weight)", -1);
            return nullptr;
        }
        graph->merge(inst.get());
        graph->clear_resolved();
        if (graph->resolve_ext(editStruct.get_info_handle(), &ext->infoHandle) < 0) {
            ACE_FAILED("graph->resolve_ext(editStruct.get_info_handle(), &instExt->infoHandle)", -1);
            return nullptr;
        }
    }
    return graph.release();
}

TeraQuery* DimeEditMethod::eval(int mode, const char* query, AceReporter* rep) {
    const DimeEditCallSettings s = recallOpts.settings(mode);
    const int weight = recallOpts.orig_weight;
    int options = recallOpts.no_glob ? 1 : 0;
    if (!recallOpts.allow_wildcards && s.transpose) options |= 2;
    if (recallOpts.allow_wildcards && !recallOpts.no_glob && query && std::strchr(query, '*')) {
        if (TeraQuery* wild = editStruct.create_query(query, TeraEval::WILDCARD, 0, 0, weight)) return wild;
    }
    return editStruct.create_query(query, s.mode, s.model, options, weight);
}

// The string of base_id: for an instant base id through the extension's
// reverse list, else the dictionary's string of that id.
const char* DimeEditMethod::show(unsigned base_id, AceAttach* lat) {
    if (!lat) return nullptr;
    if (instantEnabled && ext && base_id >= ext->firstBaseId) return ext->show(base_id, editStruct, lat);
    return editStruct.get_string(base_id, lat);
}
