// The prune strategy: recall options, the mixed compare query, build with
// the transformed text list, stored form, recall and detection re-rated on
// the original strings, and instant update.
#include "dime/strategy/prune_strategy.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/magic.h"
#include "ace/core/options.h"
#include "ace/core/reporter.h"
#include "ace/core/string_list.h"
#include "ace/core/time_analysis.h"
#include "ace/core/tracer.h"
#include "ace/instant/file_map_array.h"
#include "ace/instant/instant_index.h"
#include "ace/io/file.h"
#include "dast/method/dast_magic_constructor.h"
#include "dime/strategy/side_file.h"
#include "dime/value/options_table.h"
#include "tera/list/index.h"
#include "tera/list/reader.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"
#include "tera/transform/transform.h"

namespace {

// Holds a graph until it is handed out: an exception of a rating releases it.
struct GraphRelease {
    void operator()(TeraScanGraph* g) const { TeraScanGraph::release(g); }
};
using GraphHold = std::unique_ptr<TeraScanGraph, GraphRelease>;

// The class is entered in two registries, one per base type, so that a type code can produce it as
// a method or as a detector.
MagicConstructor<DastBaseMethod>::Node methodNode(dime_new<DimePruneStrategy, DastBaseMethod>);
MagicConstructor<DastDetectorInterface>::Node detectorNode(
    dime_new<DimePruneStrategy, DastDetectorInterface>);

// Gives a failed check the null return type of its caller. File and line are parameters because
// this is a function: taken here, they would name this place instead of the check that failed.
template <class T>
T* prune_failed_ptr(const char* file, int line, const char* text) {
    return static_cast<T*>(ace_check_failed_ptr(file, line, text, 0, nullptr));
}

// The initializer is there for its side effect, the registration at program start. Nothing reads
// the constant, hence the attribute.
[[maybe_unused]] const bool kRegistered =
    dime_register_options("PRUNE", nullptr, DimePruneRecallOptions::recall_parser());

}  // namespace

// ---- Recall options ----

namespace {

using PruneRow = DimeOptionRow<DimePruneRecallOptions>;
// The weight is checked by configure.
const PruneRow kPruneRows[] = {
    PruneRow::integer("weight", 100, "Weight of the evaluation method in percent (0-100)"),
    PruneRow::call_mode("sub_mode", "approx", "Recall mode for use on the sub-method in DETECT-mode",
                        &DimePruneRecallOptions::sub_mode),
};

}  // namespace

AceOptionsParser* DimePruneRecallOptions::recall_parser() {
    return dime_options_parser<kPruneRows>(DIME_WITH_PRIMARY);
}

// Parses into the shared parser first and takes the values over afterwards. A weight out of range
// returns before a member of this record is written, so the previous settings stay in force.
int DimePruneRecallOptions::configure(const char* options, AceReporter* rep) {
    AceOptionsParser* parser = recall_parser();
    DIME_RECALL_OPTIONS_PARSE(parser, options, rep);
    const int w = parser->get_int_value("weight");
    // The mix stays within 0..255 only for percentages.
    if (w < 0 || w > 100)
        return ace_check_failed(__FILE__, __LINE__, "parser->parse(config_string, rep)", w, -1);
    // The weight row of the table is bound to no member, unlike sub_mode, so the checked value is
    // stored by hand and the table fetch does the rest.
    weight = w;
    dime_options_fetch(parser, kPruneRows, this);
    primaryOptions.copy_from(parser);
    return 0;
}

// The order is tag, primary options, weight, sub mode. read() takes the same order, so a new field
// has to be added to both at the same place.
int DimePruneRecallOptions::save(AceFile* file) const {
    file->put_magic("PSROP");
    if (primaryOptions.save(file) < 0) return -1;
    file->put_int(weight);
    file->put_int(sub_mode);
    return 0;
}

int DimePruneRecallOptions::read(AceFile* file) {
    DIME_OPTIONS_READ_HEAD(file, "PSROP", primaryOptions);
    const int w = file->get_int();
    // A stored value has not passed configure, so the range is checked again. A weight of 130 with
    // ratings 200 and 0 would mix to (-30 * 200) / 100 = -60.
    if (w < 0 || w > 100) return ACE_FAILED("weight <= 100", w);
    weight = w;
    sub_mode = file->get_int();
    return 0;
}

// The ten records are static and thus shared by all prune strategies of the process. The mode is
// turned into an index by its distance from DETECT0, so DETECT0 + 3 gives records[3]. A mode
// outside the range gives null, which options_of uses to fall back to the strategy's own options.
DimePruneRecallOptions* dime_prune_detect_options(int mode) {
    static DimePruneRecallOptions records[10];
    if (mode < DastOptions::DETECT0 || mode > DastOptions::DETECT9) return nullptr;
    return &records[mode - DastOptions::DETECT0];
}

// Returns the index of the changed record, 0 to 9, or -1 when the mode has no record or the
// options are refused. The change takes effect for each strategy that is later asked with this
// mode.
int set_prune_custom(int mode, const char* options) {
    DimePruneRecallOptions* record = dime_prune_detect_options(mode);
    if (!record) return -1;
    return record->configure(options, AceReporter::follow_default()) < 0 ? -1 : mode - DastOptions::DETECT0;
}

// ---- PruneQuery ----

PruneQuery::PruneQuery(TeraQuery* f, TeraQuery* e, TeraTransform* t, int w)
    : filterQuery(f), evaluationQuery(e), transform(t), weight(w) {}

// Both partial queries belong to this object. The transformation does not: the strategy deletes it
// in free_parts, so a query must be gone before its strategy is cleaned or destroyed.
PruneQuery::~PruneQuery() {
    if (filterQuery) filterQuery->release();
    if (evaluationQuery) evaluationQuery->release();
}

// Mixes the two ratings by percentage, with integer division. Weight 70 with a filter rating of
// 200 and an evaluation rating of 100 gives (30 * 200 + 70 * 100) / 100 = 130. A missing partial
// query counts as 0.
int PruneQuery::eval(const char* s) {
    // With this trace switch on, the filter rating is returned unmixed, whatever the weight is.
    // The filter query must then be rated even at weight 100.
    const bool filterOnly = ACE_TRACE("PRUNE_USE_FILTER_ONLY") != 0;
    int fq = 0;
    // A side whose share is 0 is not rated at all, which saves the cost of a comparison: the
    // filter at weight 100, the evaluation at weight 0.
    if ((weight < 100 || filterOnly) && filterQuery) {
        AceAttach tmp;
        fq = dime_rate_alternative(filterQuery, transform, s, &tmp);
    }
    if (filterOnly) return fq;
    const int eq = weight >= 1 && evaluationQuery ? evaluationQuery->eval(s) : 0;
    return ((100 - weight) * fq + weight * eq) / 100;
}

// Marking is left to the filter query. Without one the string comes back unmarked, as the same
// pointer and not a copy in the arena.
const char* PruneQuery::mark(const char* s, AceAttach* arena) {
    return filterQuery ? filterQuery->mark(s, arena) : s;
}

// ---- Instant original strings ----

DimePruneInstantStrings::DimePruneInstantStrings(AceFileMapMem* mem, unsigned first)
    : firstBaseId(first),
      strings(std::make_unique<AceInstantIndex>(mem, 0)),
      idOfBase(std::make_unique<AceFileMapArray<uint32_t>>(mem, "ARRAI", 1024, 0u)) {}

DimePruneInstantStrings::~DimePruneInstantStrings() = default;

int DimePruneInstantStrings::create() {
    if (strings->create() < 0) return ACE_FAILED("instExt->create()", -1);
    if (idOfBase->create() < 0) return ACE_FAILED("idOfBase->create()", -1);
    return 0;
}

int DimePruneInstantStrings::load() {
    if (strings->load() < 0) return ACE_FAILED("instExt->load()", -1);
    if (idOfBase->load() < 0) return ACE_FAILED("idOfBase->load()", -1);
    return 0;
}

// Stores the text in the string index, which hands out its own ids, and notes that id under the
// base id. The id is kept plus one so that 0 can mean "no string". With first base id 1000, base
// id 1003 and string id 0, cell 3 receives 1.
int DimePruneInstantStrings::set(unsigned base_id, const char* text) {
    // The difference below is unsigned, so a base id under the first one would wrap to a huge cell
    // number. A null text is refused, while an empty one is passed on.
    if (base_id < firstBaseId || !text) return -1;
    const unsigned id = strings->add(text);
    if (id == ACE_NO_OFFSET) return -1;
    return idOfBase->set(base_id - firstBaseId, id + 1);
}

const char* DimePruneInstantStrings::get(unsigned base_id, AceAttach* scratch) {
    if (base_id < firstBaseId) return nullptr;
    // Undoes the shift of set(): a cell of 1 leads to string 0, and a cell of 0 means that no text
    // was recorded for this base id.
    const uint32_t id = idOfBase->get(base_id - firstBaseId);
    return id ? strings->get(id - 1, scratch) : nullptr;
}

unsigned DimePruneInstantStrings::snapshot_size() {
    return strings->snapshot_size();
}
int DimePruneInstantStrings::create_snapshot(int** cursor) {
    return strings->create_snapshot(cursor);
}
int DimePruneInstantStrings::activate_snapshot(int** cursor) {
    return strings->activate_snapshot(cursor);
}
int DimePruneInstantStrings::release_snapshot() {
    return strings->release_snapshot();
}
int DimePruneInstantStrings::clean_snapshot(int** cursor) {
    return strings->clean_snapshot(cursor);
}

// ---- Construction ----

DimePruneStrategy::DimePruneStrategy(DastBaseMethod* filter, DastBaseMethod* evaluation, bool store,
                                     const char* transform)
    : filterMethod(filter), evaluationMethod(evaluation) {
    // A null or empty name means no transformation. A given one forces the originals to be kept
    // even if store is false, because candidates found by transformed text are rated on their
    // original strings.
    if (transform && *transform) {
        filterTransform = TeraTransform::factory(transform, nullptr);
        if (!filterTransform) {
            const std::string name = transform;
            // A constructor that throws gets no destructor call, so the parts are freed by hand.
            // The two methods passed in are deleted here as well, so the caller must not delete
            // them after the exception.
            free_parts();
            throw AceException(nullptr, "Invalid transform '%s' given!", name.c_str());
        }
        flags |= FLAG_TRANSFORM | FLAG_ORIGINALS;
    } else if (store) {
        flags |= FLAG_ORIGINALS;
    }
    // The list starts out empty. make() fills it from the reader, while read() replaces it by the
    // stored one.
    if (flags & FLAG_ORIGINALS) origStrings = new TeraIndex;
}

DimePruneStrategy::~DimePruneStrategy() {
    free_parts();
}

// Each pointer is set to null after its delete, so the function can run repeatedly, as it does
// when clean() is followed by the destructor. Flags and recall options are left alone.
void DimePruneStrategy::free_parts() {
    delete filterMethod;
    filterMethod = nullptr;
    delete evaluationMethod;
    evaluationMethod = nullptr;
    delete origStrings;
    origStrings = nullptr;
    delete filterTransform;
    filterTransform = nullptr;
    instExt.reset();
    instantEnabled = false;
}

int DimePruneStrategy::clean() {
    free_parts();
    return 0;
}

int DimePruneStrategy::configure_recall_options(const char* options) {
    return recallOpts.configure(options, AceReporter::follow_default());
}

// A null source or one of another type is no error: there is nothing to take over, and the result
// is 0. The sub-methods come first, so if one of them fails, the options and flags of this
// strategy are still the old ones.
int DimePruneStrategy::reconfigure(const DastBaseMethod* other) {
    if (!other || other->magic() != magic()) return 0;
    const DimePruneStrategy* src = dynamic_cast<const DimePruneStrategy*>(other);
    if (!src) return ACE_FAILED("src = dynamic_cast<const DimePruneStrategy*> (method)", 0);
    if (filterMethod && src->filterMethod && filterMethod->reconfigure(src->filterMethod) < 0)
        return ACE_FAILED("filterMethod->reconfigure(src->filterMethod)", -1);
    if (evaluationMethod && src->evaluationMethod && evaluationMethod->reconfigure(src->evaluationMethod) < 0)
        return ACE_FAILED("evaluationMethod->reconfigure(src->evaluationMethod)", -1);
    recallOpts = src->recallOpts;
    // The flags describe parts this strategy holds; only those it has stay.
    flags = src->flags & ((filterTransform ? FLAG_TRANSFORM : 0) | (origStrings ? FLAG_ORIGINALS : 0));
    return 0;
}

// The numbered detect modes use the shared records; other modes use the options configured on this
// strategy.
const DimePruneRecallOptions& DimePruneStrategy::options_of(int mode) const {
    const DimePruneRecallOptions* record = dime_prune_detect_options(mode);
    return record ? *record : recallOpts;
}

// EXACT, COMPLETE and DETECT reach the sub-methods unchanged. Any other mode is replaced by the
// configured sub_mode, which for a numbered detect mode comes from its shared record.
int DimePruneStrategy::sub_mode_of(int mode) const {
    if (mode == DastOptions::EXACT || mode == DastOptions::COMPLETE || mode == DastOptions::DETECT)
        return mode;
    return options_of(mode).sub_mode;
}

// The text list of the build, the queries, the spans in detection and the instant items are all
// coded here. Both sides of a filter comparison have to be coded alike, so a change here calls for
// a rebuild of existing filter indexes.
const char* DimePruneStrategy::filter_text(const char* s, AceAttach* arena) const {
    return dime_first_alternative(filterTransform, s, arena);
}

// The text may live in the given arena, so a caller that needs it longer than the arena has to
// copy it. Null means that no originals are kept or none is found for this id.
const char* DimePruneStrategy::original(unsigned g, AceAttach* arena) {
    if (!origStrings) return nullptr;
    // While instant update is enabled, ids from the first instant base id upwards are looked up in
    // the instant strings alone, with no fallback to the built list.
    if (instantEnabled && instExt && g >= instExt->get_first_base_id()) return instExt->get(g, arena);
    return origStrings->get_line(g, arena);
}

// ---- Build ----

int DimePruneStrategy::make(TeraReader* reader, int field_type, AceReporter* rep, const char* filename) {
    if (!reader) return ACE_FAILED("reader", 0);
    if (!filename) return ACE_FAILED("filename", 0);
    // The filter method is the only one built here. The evaluation method is not touched, and its
    // absence does not stop the build.
    if (!filterMethod) return ACE_FAILED("filterMethod", 0);
    // rep may be null, but the message about an unopened file still needs a reporter to go to.
    AceReporter* out = rep ? rep : AceReporter::follow_default();
    AceReporter::ptotal(rep, 100, "");
    AceReporter::psect(rep, 30, "Storing and transforming strings");
    // Without a transformation the filter method is built straight from the input file. With one,
    // the name is switched to the side file that the loop below fills.
    std::string filterFile = filename;
    if (origStrings) {
        AceReporter::ptotal(rep, -10000, "");
        FILE* f = nullptr;
        if (filterTransform) {
            AceAttach tmp;
            const char* name = ace_set_extension(filename, "trans.tera", &tmp);
            filterFile = name ? name : filename;
            f = dime_open_side_file(filterFile.c_str());
            if (!f) {
                // The filter method must not be made from a stale file.
                AceReporter::printf(out, "Can't open %s\n", filterFile.c_str());
                return -1;
            }
        }
        // The side file is a plain FILE pointer that no object closes, so the exception path and
        // each early return have to close it themselves.
        try {
            reader->rewind();
            char* s = nullptr;
            unsigned info = 0;
            int rc;
            int64_t line = 0;
            while ((rc = reader->next(&s, &info, nullptr)) > 0) {
                // The original is filed under the record's info value, the same number by which
                // original() looks up the infos of a candidate. A null string is stored as an
                // empty one.
                if (origStrings->set_line(info, s ? s : "", 0) < 0) {
                    if (f) std::fclose(f);
                    return ACE_FAILED("origStrings->update(info, string)", info);
                }
                if (f) {
                    AceAttach tmp;
                    const char* t = filter_text(s, &tmp);
                    // A record whose transformed text is empty gets no entry in the side file, so
                    // the filter method cannot find it. Its original is stored all the same.
                    if (t && *t) tera_write_entry(f, info, t);
                }
                // A negative answer of the reporter ends the build as a failure.
                if (AceReporter::ppset(rep, ++line, nullptr) < 0) {
                    if (f) std::fclose(f);
                    return ACE_FAILED("rep->ppset(line_num)", -1);
                }
            }
            // The loop ends both at the end of the input, with 0, and on a read error, with a
            // negative value; this check tells them apart.
            if (rc < 0) {
                if (f) std::fclose(f);
                return ACE_FAILED("reader->next(&string, &info)", rc);
            }
        } catch (...) {
            if (f) std::fclose(f);
            throw;
        }
        // The file must be closed before the filter method reads it by name, or entries still in
        // the output buffer would be missing from the index.
        if (f) std::fclose(f);
    }
    AceReporter::pstop(rep, "Storing and transforming strings");
    AceReporter::psect(rep, 100, "Building filter method");
    const int rc = filterMethod->make_from_file(filterFile.c_str(), field_type, rep);
    AceReporter::pstop(rep, "Building filter method");
    return rc;
}

// ---- Stored form ----

int DimePruneStrategy::save(AceFile* file) {
    if (!file) return ACE_FAILED("file", 0);
    // Both methods must exist, since read() expects a type code and a stored form for each of them
    // in this order.
    if (!filterMethod || !evaluationMethod) return ACE_FAILED("filterMethod && evaluationMethod", 0);
    file->put_int(flags);
    if (recallOpts.save(file) < 0) return ACE_FAILED("recallOpts.save(file)", -1);
    file->scan_part("Internal Filter Method");
    file->put_int(filterMethod->magic());
    if (filterMethod->save(file) < 0) return ACE_FAILED("filterMethod->save(file)", -1);
    file->scan_part("Evaluation Method");
    file->put_int(evaluationMethod->magic());
    if (evaluationMethod->save(file) < 0) return ACE_FAILED("evaluationMethod->save(file)", -1);
    // The flags written at the start tell read() which optional parts follow. The decision
    // therefore hangs on the flag, and a set flag without its part is a failure rather than a
    // silent gap.
    if (flags & FLAG_ORIGINALS) {
        file->scan_part("Original Strings");
        if (!origStrings || origStrings->save_with_magic(file) < 0)
            return ACE_FAILED("origStrings->save(file)", -1);
    }
    if (flags & FLAG_TRANSFORM) {
        file->scan_part("Transformation");
        if (!filterTransform || filterTransform->magic_save(file) < 0)
            return ACE_FAILED("filterTransform->magic_save(file)", -1);
    }
    return 0;
}

int DimePruneStrategy::read(AceFile* file) {
    if (!file) return ACE_FAILED("file", 0);
    // The parts are assigned to plain pointers below, so any held from earlier use are freed
    // first.
    clean();
    return dime_guarded_read(this, "pruneStrategy.read(file)", [&]() -> int {
        flags = file->get_int();
        // An unknown bit could announce a part that this reader would not expect, so it is refused
        // before anything else is read.
        if (flags & ~(FLAG_TRANSFORM | FLAG_ORIGINALS)) return ACE_FAILED("flags", flags);
        if (recallOpts.read(file) < 0) return ACE_FAILED("recallOpts.read(file)", -1);
        const int filterMagic = file->get_int();
        // The new object goes into the member before its content is read. If a later step fails,
        // the strategy still owns it and frees it in free_parts.
        filterMethod = MagicConstructor<DastBaseMethod>::produce(filterMagic);
        if (!filterMethod)
            return ACE_FAILED("filterMethod = MagicConstructor<DastBaseMethod>::produce(filter_magic)",
                              filterMagic);
        if (filterMethod->read(file) < 0) return ACE_FAILED("filterMethod->read(file)", -1);
        const int evaluationMagic = file->get_int();
        evaluationMethod = MagicConstructor<DastBaseMethod>::produce(evaluationMagic);
        if (!evaluationMethod)
            return ACE_FAILED(
                "evaluationMethod = MagicConstructor<DastBaseMethod>::produce(evaluation_magic)",
                evaluationMagic);
        if (evaluationMethod->read(file) < 0) return ACE_FAILED("evaluationMethod->read(file)", -1);
        if (flags & FLAG_ORIGINALS) {
            origStrings = static_cast<TeraIndex*>(TeraIndex::create(file));
            if (!origStrings) return ACE_FAILED("origStrings->read(file)", -1);
        }
        if (flags & FLAG_TRANSFORM) {
            filterTransform = TeraTransform::load(file);
            if (!filterTransform) return ACE_FAILED("filterTransform = TeraTransform::magic_read(file)", -1);
        }
        return 0;
    });
}

// ---- Queries and display ----

TeraQuery* DimePruneStrategy::eval(int mode, const char* query, AceReporter* rep) {
    const DimePruneRecallOptions& o = options_of(mode);
    const int sub = sub_mode_of(mode);
    AceAttach tmp;
    TeraQuery* f = filterMethod ? filterMethod->eval(sub, filter_text(query, &tmp), rep) : nullptr;
    TeraQuery* e = evaluationMethod ? evaluationMethod->eval(sub, query, rep) : nullptr;
    return new PruneQuery(f, e, filterTransform, o.weight);
}

// Without stored originals the filter method shows the record itself. Otherwise the text is copied
// into the caller's arena, because the local one ends with this call; with a null arena the result
// is then null.
const char* DimePruneStrategy::show(unsigned base_id, AceAttach* arena) {
    if (!origStrings) return filterMethod ? filterMethod->show(base_id, arena) : nullptr;
    AceAttach tmp;
    const char* s = original(base_id, &tmp);
    return s && arena ? arena->strdup(s, -1) : nullptr;
}

const TeraMap* DimePruneStrategy::get_tera_map() const {
    return filterMethod ? filterMethod->get_tera_map() : nullptr;
}

// The queries use the transformation and both methods, so one of them that is not thread safe, or
// a missing method, makes the answer false.
bool DimePruneStrategy::thread_safe() const {
    if (filterTransform && !filterTransform->is_thread_safe()) return false;
    return filterMethod && evaluationMethod && filterMethod->thread_safe() && evaluationMethod->thread_safe();
}

// The entry functions describe the filter method's index. With a transformation that index was
// built from transformed texts, not from the originals.
int DimePruneStrategy::get_entry_infos(unsigned info, unsigned** entries, AceAttach* lat) {
    return filterMethod ? filterMethod->get_entry_infos(info, entries, lat) : -1;
}
int DimePruneStrategy::get_num_entries() {
    return filterMethod ? filterMethod->get_num_entries() : -1;
}
bool DimePruneStrategy::has_entry_infos() {
    return filterMethod && filterMethod->has_entry_infos();
}
const char* DimePruneStrategy::get_entry_string(int entry, AceAttach* lat) {
    return filterMethod ? filterMethod->get_entry_string(entry, lat) : nullptr;
}

// ---- Recall ----

TeraResult* DimePruneStrategy::evaluate_result(const char* query, int mode, const DimePruneRecallOptions& o,
                                               TeraResult* F, bool literal, AceReporter* rep) {
    time_analysis_open("PRUNE_EVALUATE_RESULT", 0, ACE_TA_WALL, 1);
    AceTimeSectionEnd section(1);
    const DimePrimaryRecallOptions& p = o.primaryOptions;
    // Held until it is handed out, so that an exception of a rating frees it.
    std::unique_ptr<TeraResult> R(new TeraResult(query, p.min_value, p.num_cands, p.max_dist, nullptr));
    // The new result may refer to texts of the filter result, which the callers drop right after
    // this call. Taking over its arena keeps those texts alive.
    R->adopt_arena(F);
    TeraQuery* q = eval(mode, query, rep);
    if (!q) return prune_failed_ptr<TeraResult>(__FILE__, __LINE__, "final_query = eval(mode, query, rep)");
    if (R->set_query(q, true) < 0)
        return prune_failed_ptr<TeraResult>(__FILE__, __LINE__, "final_result->add_query(final_query, 1)");
    if (F->flags & TeraResult::FLAG_ARTIFICIAL) R->flags |= TeraResult::FLAG_ARTIFICIAL;
    time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "%s", "Evaluation of candidates");
    // The limits below depend on what was accepted so far, so the order of the walk matters: the
    // filter's best candidates are rated first.
    F->high_first();
    // best starts at the minimum and rises with each accepted rating. With min_value 100 and
    // max_dist 20, ratings of 180, 165 and 150 in this order keep the first two, since 180 - 150 =
    // 30 exceeds the distance.
    int best = p.min_value, added = 0, evaluations = 0;
    // In literal mode, used for graph edges, each candidate text carries the span it was found
    // for: "Berlin" found for "berln" becomes "Berlin|berln".
    const std::string suffix = std::string("|") + (query ? query : "");
    auto passes = [&](int h) {
        return h >= p.min_value && added < p.num_cands && best - h <= p.max_dist && R->accept_quality(h);
    };
    auto add = [&](int h, const char* s, int count, const unsigned* infos) {
        const char* text = literal ? R->arena.strdup((std::string(s) + suffix).c_str(), -1) : s;
        R->add(h, TeraCand::create(text, count, const_cast<unsigned*>(infos)));
        added++;
        best = std::max(best, h);
    };
    for (const TeraCandGroup* g = F->best_group(); g; g = g->next)
        for (const TeraCand* c = g->head; c; c = c->next) {
            const unsigned* infos = nullptr;
            const int count = c->get_infos(&infos);
            // Different originals can share one transformed text, so a filter candidate may stand
            // for several strings. It is split up here: each id is rated on its own original and
            // becomes a candidate of its own.
            if (filterTransform) {
                for (int x = 0; x < count; x++) {
                    // Equal ids that stand side by side are rated once; ids 4, 4, 7 lead to two
                    // ratings.
                    if (x > 0 && infos[x] == infos[x - 1]) continue;
                    AceAttach tmp;
                    const char* s = original(infos[x], &tmp);
                    if (!s) continue;
                    const int h = q->eval(s);
                    evaluations++;
                    if (passes(h)) {
                        unsigned id = infos[x];
                        // The text is copied into the result's arena because tmp ends with this
                        // round of the loop.
                        add(h, R->arena.strdup(s, -1), 1, &id);
                    }
                }
                continue;
            }
            const char* s = nullptr;
            int h = 0;
            std::string kept;
            if (origStrings) {
                // Without a transformation the candidate stays whole and takes the rating of its
                // best original. The start value -1 lets a rating of 0 win over nothing, and a
                // value still below 0 after the loop shows that no original was found. At 255, the
                // top rating, the search stops.
                int bestH = -1;
                for (int x = 0; x < count && bestH < 255; x++) {
                    AceAttach tmp;
                    const char* o2 = original(infos[x], &tmp);
                    if (!o2) continue;
                    const int r = q->eval(o2);
                    evaluations++;
                    if (r > bestH) {
                        bestH = r;
                        // A copy is needed, since the arena behind o2 ends with this round while
                        // the best text is used after the loop.
                        kept = o2;
                    }
                }
                if (bestH < 0) continue;
                h = bestH;
                s = R->arena.strdup(kept.c_str(), -1);
            } else {
                s = dime_cand_text(c->string);
                // Just the part before the bar is rated, so "Berlin|berln" is compared as
                // "Berlin". A text that begins with a bar is rated whole.
                const char* bar = std::strchr(s, '|');
                if (bar && bar > s)
                    h = q->eval(std::string(s, bar).c_str());
                else
                    h = q->eval(s);
                evaluations++;
            }
            if (passes(h)) add(h, s, count, infos);
        }
    time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "Evaluations: %i", evaluations);
    time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "Filtered candidates: %i", R->num_cands());
    return R.release();
}

// Replaces the result on each edge by one rated with the mixed query against that edge's own text.
// On a failure the edges done so far keep their new results; both callers then drop the whole
// graph.
int DimePruneStrategy::evaluate_graph(TeraScanGraph* graph, int mode, AceReporter* rep) {
    if (!graph) return ACE_FAILED("graph", 0);
    const int last = graph->num_nodes - 1;
    for (int j = 0; j < graph->num_nodes; j++)
        for (TeraScanGraph::Edge* e = graph->nodes[j].edges; e; e = e->next) {
            if (!e->result) continue;
            // Only the end of the input can be an unfinished word, so in FS_COMPLETE mode just the
            // edges into the last node are rated as COMPLETE. With four nodes, edge 1 to 3 is
            // COMPLETE and edge 0 to 1 is APPROX.
            const int evalMode = mode == DastOptions::FS_COMPLETE && e->target == last ? DastOptions::COMPLETE
                                                                                       : DastOptions::APPROX;
            const char* text = e->result->query_text ? e->result->query_text : "";
            TeraResult* r = evaluate_result(text, evalMode, recallOpts, e->result, true, rep);
            if (!r)
                return ACE_FAILED(
                    "final_result = evaluate_result(result->get_string(), eval_mode, opts, result, true, "
                    "rep)",
                    -1);
            if (e->replace_result(r) < 0) return ACE_FAILED("edge->replace_result(final_result)", -1);
        }
    return 0;
}

// Detects on the transformed query, then moves the results to a second graph built over the words
// of the original query. This needs a mapping from transformed nodes to literal nodes, since the
// two texts can split differently. The moved results are finally rated on the original strings by
// evaluate_graph.
TeraScanGraph* DimePruneStrategy::detect_transformed(const char* query, int mode, AceReporter* rep) {
    AceAttach tmp;
    const char* tq = filter_text(query, &tmp);
    GraphHold transformed(filterMethod->lookup(tq, mode, rep));
    if (!transformed)
        return prune_failed_ptr<TeraScanGraph>(
            __FILE__, __LINE__,
            "transformedGraph = filterMethod->lookup(transformedQuery, recallMode, aceRep)");
    GraphHold literal(dime_word_graph(query, TeraScanGraph::CHAR_POSITIONS, 128, 5000, 255, -1));
    if (!literal)
        return prune_failed_ptr<TeraScanGraph>(__FILE__, __LINE__, "literalGraph->init(&split_res)");
    // Align the transformed graph's nodes with the literal words.
    const int tn = transformed->num_nodes, ln = literal->num_nodes;
    // The value -1 marks a node without a counterpart. The first and last nodes need no search, as
    // both graphs span the same query.
    std::vector<int> align(std::max(tn, 0), -1);
    if (tn > 0) {
        align[0] = 0;
        align[tn - 1] = ln - 1;
    }
    int lastAligned = 0;
    // For each inner node the transformed word that starts there is compared with transformed
    // spans of the literal graph, shorter spans first for each start. For a query "A B C" that
    // transformation leaves as it is, node 1 carries "B", which matches the literal span 1 to 2,
    // so align[1] becomes 1.
    for (int i = 1; i + 1 < tn; i++) {
        AceAttach t1;
        const char* t = transformed->get_substring(i, i + 1, &t1);
        if (!t) continue;
        bool found = false;
        // The search starts behind the last match, so aligned positions keep rising and a repeated
        // word is not matched to the same place twice.
        for (int j = lastAligned + 1; j + 1 < ln && !found; j++)
            for (int k = j + 1; k < ln && !found; k++) {
                AceAttach t2;
                const char* span = literal->get_substring(j, k, &t2);
                // Spans may end in a blank, so both sides are trimmed before the comparison. The
                // copy also leaves the arena free for the transformed text.
                std::string lit = span ? span : "";
                while (!lit.empty() && lit.back() == ' ') lit.pop_back();
                const char* coded = filter_text(lit.c_str(), &t2);
                std::string ct = coded ? coded : "";
                std::string tt = t;
                while (!tt.empty() && tt.back() == ' ') tt.pop_back();
                if (ct == tt) {
                    align[i] = j;
                    lastAligned = j;
                    found = true;
                }
            }
    }
    for (int i = 0; i < tn; i++)
        for (TeraScanGraph::Edge* e = transformed->nodes[i].edges; e; e = e->next) {
            if (!e->result || e->result->num_cands() == 0) continue;
            const int from = align[i], to = align[e->target];
            // An edge with an unaligned end has no place in the literal graph, and one whose ends
            // meet or cross covers no text. Both are dropped with their results.
            if (from < 0 || to < 0 || from >= to) continue;
            AceAttach t3;
            std::string lit =
                literal->get_substring(from, to, &t3) ? literal->get_substring(from, to, &t3) : "";
            while (!lit.empty() && lit.back() == ' ') lit.pop_back();
            // The result is taken off its old edge first, so that releasing the transformed graph
            // does not free it too. Until it has a new edge it belongs to this function, hence the
            // delete when none can be made.
            TeraResult* r = e->detach_result();
            // An edge that already covers this span is reused before a new one is made.
            TeraScanGraph::Edge* le = literal->find_edge(from, to, -1, 0, 0);
            if (!le) le = literal->new_edge(from, to, lit.c_str(), -1, 0, 0);
            if (!le) {
                delete r;
                continue;
            }
            // evaluate_graph rates against query_text, so it has to be the original span here;
            // otherwise originals would be compared with transformed text.
            r->query_text = r->arena.strdup(lit.c_str(), -1);
            le->replace_result(r);
        }
    // The moved results may still point into the transformed graph's memory. The literal graph
    // must take that over before the reset below releases the graph.
    literal->mem.adopt(transformed->mem);
    transformed.reset();
    if (evaluate_graph(literal.get(), mode, rep) < 0)
        return prune_failed_ptr<TeraScanGraph>(
            __FILE__, __LINE__, "pruneStrategy->evaluate_graph(literalGraph, recallMode, aceRep)");
    return literal.release();
}

// There are three paths. Detection with a transformation goes through detect_transformed,
// detection without one rates the filter's graph in place, and any other mode takes the filter's
// single result and rates its candidates into a new one. The returned graph is handed over to the
// caller.
TeraScanGraph* DimePruneStrategy::lookup(const char* query, int mode, AceReporter* rep) {
    if (!filterMethod) return prune_failed_ptr<TeraScanGraph>(__FILE__, __LINE__, "filterMethod");
    if (mode == DastOptions::FS_DETECT || mode == DastOptions::FS_COMPLETE) {
        if (filterTransform) return detect_transformed(query, mode, rep);
        GraphHold graph(filterMethod->lookup(query, mode, rep));
        if (!graph)
            return prune_failed_ptr<TeraScanGraph>(__FILE__, __LINE__,
                                                   "graph = filterMethod->lookup(query, mode, rep)");
        if (evaluate_graph(graph.get(), mode, rep) < 0)
            return prune_failed_ptr<TeraScanGraph>(__FILE__, __LINE__, "evaluate_graph(graph, mode, rep)");
        return graph.release();
    }
    time_analysis_open("PRUNE_RECALL", 0, ACE_TA_WALL, 1);
    AceTimeSectionEnd section(1);
    time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "%s", "Recall on filter method");
    const DimePruneRecallOptions& o = options_of(mode);
    AceAttach tmp;
    // The filter method sees the transformed query and the sub mode, while the rating further down
    // works with the original query and the caller's mode.
    GraphHold graph(filterMethod->lookup(filter_text(query, &tmp), sub_mode_of(mode), rep));
    if (!graph)
        return prune_failed_ptr<TeraScanGraph>(__FILE__, __LINE__,
                                               "graph = filterMethod->lookup(q, sub_mode, rep)");
    // A plain recall carries its candidates on the first edge of node 0. If there is none, the
    // empty result below stands in, so that the caller gets a graph without candidates instead of
    // a failure.
    TeraResult* filterResult =
        graph->num_nodes > 0 && graph->nodes[0].edges ? graph->nodes[0].edges->result : nullptr;
    TeraResult empty(query, 0, 1, 255, nullptr);
    TeraResult* final = evaluate_result(query, mode, o, filterResult ? filterResult : &empty, false, rep);
    // The filter's graph can go now, because evaluate_result took over the arena of its result.
    graph.reset();
    if (!final)
        return prune_failed_ptr<TeraScanGraph>(
            __FILE__, __LINE__,
            "final_result = evaluate_result(query, mode, opts, filter_result, false, rep)");
    TeraScanGraph* out = TeraScanGraph::from_result(final, query, -1);
    // If no graph could be made, the result has no owner yet and is deleted here.
    if (!out) delete final;
    return out;
}

// ---- Instant update ----

bool DimePruneStrategy::has_instant_ext() {
    // Instant update concerns the filter method and the stored originals. The evaluation method
    // holds no searchable records of its own here and is not asked in this or the following
    // functions.
    return filterMethod && filterMethod->has_instant_ext();
}

int DimePruneStrategy::instant_extend(AceFileMapMem* mem, unsigned first_base_id, int field_type) {
    if (!filterMethod || !mem) return ACE_FAILED("filterMethod && mem", 0);
    if (filterMethod->instant_extend(mem, first_base_id, field_type) < 0)
        return ACE_FAILED("filterMethod->instant_extend(mem, first_base_id, options)", -1);
    // This sets up the object over the shared memory without filling it; instant_ext_create or
    // instant_ext_load has to follow. Strategies without originals need no such store.
    if (origStrings) instExt = std::make_unique<DimePruneInstantStrings>(mem, first_base_id);
    return 0;
}

void DimePruneStrategy::instant_ext_create() {
    if (filterMethod) filterMethod->instant_ext_create();
    if (instExt) instExt->create();
}

int DimePruneStrategy::instant_ext_load() {
    if (!filterMethod || filterMethod->instant_ext_load() < 0)
        return ACE_FAILED("filterMethod->instant_ext_load()", -1);
    if (instExt && instExt->load() < 0) return ACE_FAILED("instExt->load()", -1);
    return 0;
}

int DimePruneStrategy::set_instant_enabled(bool value) {
    if (!filterMethod || filterMethod->set_instant_enabled(value) < 0)
        return ACE_FAILED("filterMethod->set_instant_enabled(inst_ext_enabled)", -1);
    // The switch is set after the filter method has accepted the value, so that original() and the
    // filter agree on whether instant records are visible.
    instantEnabled = value;
    return 0;
}

int DimePruneStrategy::set_from_limit(unsigned base_id) {
    return filterMethod ? filterMethod->set_from_limit(base_id) : 0;
}

int DimePruneStrategy::add_instant_item(unsigned base_id, const char* text, AceReporter* rep) {
    if (!filterMethod) return ACE_FAILED("filterMethod", 0);
    // Without an instant string store the filter method takes the text as given, and its return
    // value is passed on.
    if (!instExt) return filterMethod->add_instant_item(base_id, text, rep);
    AceAttach tmp;
    // The filter gets the transformed text and the store below gets the original. If the filter
    // refuses the item, nothing is stored, so no original remains for a record that cannot be
    // found.
    if (filterMethod->add_instant_item(base_id, filter_text(text, &tmp), rep) < 0) return -1;
    // Kept by base id, so that several values of one record and skipped
    // empty values never shift the strings of later records.
    if (instExt->set(base_id, text ? text : "") < 0) return ACE_FAILED("instExt->add(text)", base_id);
    return static_cast<int>(base_id);
}

// The base class walks the size, create, activate and clean steps, but the release is forwarded
// here: first to the filter method, then to the instant strings if there are any.
int DimePruneStrategy::release_snapshot() {
    if (!filterMethod || filterMethod->release_snapshot() < 0)
        return ACE_FAILED("filterMethod->release_snapshot()", -1);
    if (instExt && instExt->release_snapshot() < 0) return ACE_FAILED("instExt->release_snapshot()", -1);
    return 0;
}
