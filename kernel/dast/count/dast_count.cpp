/*
 * Counts how often the values of a field occur among the records of a context, and reuses the same
 * loops to deduplicate or widen that context. A request turns its switches into options, builds a
 * chain of counting workers, then walks the context and feeds the chain (record, value, amount)
 * triples. The finished chain goes to a candidate creator, which writes the result. The options
 * and the arena are shared by these steps, so range limits and labels have to be prepared before
 * the chain is built, and the chain has to outlive the creator.
 */
#include "dast/count/dast_count.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/mem.h"
#include "ace/core/reporter.h"
#include "ace/core/time_analysis.h"
#include "ace/core/tracer.h"
#include "dast/base/dast_base_field.h"
#include "dast/count/dast_count_cands.h"
#include "dast/count/dast_count_worker.h"
#include "dast/method/dast_info_map.h"
#include "dast/method/dast_method.h"
#include "dast/method/dast_options.h"
#include "dast/method/dast_string_storage.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"

namespace {

// Calls f(from, to) for every [from, to) run of record ids the context
// covers inside [1, end): sorted ids one by one, ranges as they are, an
// absent context as [1, end).
template <class F>
void walk_context(const DastInfoList& context, int end, F&& f) {
    // Raising end to at least 1 keeps a negative end from wrapping to a huge unsigned limit. With
    // limit 1 nothing is walked, because record ids start at 1.
    const uint32_t limit = uint32_t(std::max(end, 1));
    if (context.is_absent()) {
        if (limit > 1) f(1u, limit);
        return;
    }
    if (context.count <= 0 || !context.data) return;
    if (context.kind == DastInfoList::IDS) {
        for (int i = 0; i < context.count; ++i) {
            const uint32_t id = context.data[i];
            if (id >= 1 && id < limit) f(id, id + 1);
        }
        return;
    }
    // Other kinds are converted in a local copy, since the context is const. The converted pairs
    // are made with scratch, so f has to run before scratch goes out of scope.
    AceAttach scratch;
    DastInfoList ranges = context;
    if (ranges.kind != DastInfoList::RANGES) {
        ranges.copy_from(context, &scratch);
        if (ranges.to_ranges(&scratch) < 0) return;
    }
    for (int i = 0; i + 1 < ranges.count; i += 2) {
        // Clips the range to [1, limit). With end 100 the pairs [0, 5) and [90, 200) become f(1,
        // 5) and f(90, 100), and a pair starting at 100 or later is dropped.
        const uint32_t from = std::max(ranges.data[i], 1u), to = std::min(ranges.data[i + 1], limit);
        if (from < to) f(from, to);
    }
}

// The values of a row (at most 256).
int row_values(DastBaseField* field, uint32_t row, const uint32_t** out, AceAttach* scratch,
               uint32_t* buffer) {
    const int n =
        field->get_record_infos(row, out, scratch, buffer, COUNT_MAX_RECORD_VALUES, nullptr, nullptr, true);
    // The answer is clamped so that loops over the values stay within the buffer's size even if
    // the call reports more.
    return std::min(n, COUNT_MAX_RECORD_VALUES);
}

// The interval [from, to) of the record's row in an interval field.
uint32_t interval_of(const DastBaseField* field, uint32_t record, uint32_t* from, uint32_t* to) {
    uint32_t row = record;
    *from = record;
    *to = record + 1;
    if (field->infoMap) DastInfoMap::record_to_row_range(field->infoMap, record, &row, from, to);
    // The interval has to end past the record: run_loops advances to this end, and would stand
    // still on an interval that ends at or before the record.
    if (*to <= record) *to = record + 1;
    return row;
}

}  // namespace

// Takes the larger of the two sizes, so a worker sized by it has room for value numbers under
// either one. Without a field the answer is 0, which count_context treats as nothing to count.
int CountRequest::value_count(const DastBaseField* field) {
    if (!field) return 0;
    return std::max(field->numEntries, field->numValues);
}

CountRequest::CountRequest(int record_end, DastBaseField* f, const DastInfoList& ctx, bool utf8, int mode,
                           int group, int disable_blank, int dedup_aliases, int group_equidistant,
                           int collapse_numeric, int enforce_groups, int remove_empty,
                           const char* range_query, int relation, int related_index, DastBaseField* related)
    : recordEnd(record_end), field(f), context(ctx), arena_(new AceAttach) {
    options.arena = arena_;
    options.mode = mode;
    uint32_t flags = 0;
    if (group) flags |= COUNT_GROUP;
    if (disable_blank) flags |= COUNT_DISABLE_BLANK;
    // The relation DEDUP sets the flag by itself because make_chain looks at this flag alone when
    // it decides to add a deduplicating worker.
    if (dedup_aliases || relation == COUNT_DEDUP) flags |= COUNT_DEDUP_RECORDS;
    // The equidistant, collapsing and enforced variants are tested inside the grouping code, which
    // runs only under COUNT_GROUP, so each of them brings that flag along.
    if (group_equidistant) flags |= COUNT_EQUIDISTANT | COUNT_GROUP;
    if (collapse_numeric) flags |= COUNT_COLLAPSE_NUMERIC | COUNT_GROUP;
    if (enforce_groups > 0) flags |= COUNT_ENFORCE_GROUPS | COUNT_GROUP;
    if (remove_empty) flags |= COUNT_REMOVE_EMPTY;
    if (utf8) flags |= COUNT_UTF8;
    options.flags = flags;
    options.relation = relation;
    options.relatedIndex = related ? related_index : -1;
    options.related = related;
    // The query is copied into the request's arena, so the caller's string need not outlive the
    // constructor. In other modes it stays null and count_context prepares no labels.
    options.rangeQuery = mode == DastOptions::ARRAYOP && range_query ? arena_->strdup(range_query) : nullptr;
}

CountRequest::~CountRequest() {
    // The label array, the label strings and the copied range query live in this arena and die
    // with the request.
    delete arena_;
}

// Turns each piece between bars into labels of neighbouring bounds and marks the last label of a
// piece in the mask. "1-5-9|20" gives "1-5", "5-9" and "20-20" with mask 6 (bits 1 and 2), since a
// lone bound serves as both ends. group_ranges reads the mask to decide where the search for the
// next label starts. Labels past COUNT_MAX_LABELS are dropped, which also keeps the shift below
// 64.
void CountRequest::prepare_labels(const char* query) {
    if (field) field->get_limits(&options.parts, query, arena_);
    std::vector<std::string> labels;
    uint64_t mask = 0;
    std::string q = query ? query : "";
    size_t pieceStart = 0;
    for (int piece = 0; piece < COUNT_MAX_LABELS && pieceStart <= q.size(); ++piece) {
        size_t bar = q.find('|', pieceStart);
        const std::string text =
            q.substr(pieceStart, bar == std::string::npos ? std::string::npos : bar - pieceStart);
        std::vector<std::string> parts;
        size_t p = 0;
        // One bound more than COUNT_MAX_LABELS is read, because n bounds make n - 1 labels.
        for (int k = 0; k < COUNT_MAX_LABELS + 1; ++k) {
            size_t dash = text.find('-', p);
            parts.push_back(text.substr(p, dash == std::string::npos ? std::string::npos : dash - p));
            if (dash == std::string::npos) break;
            p = dash + 1;
        }
        if (parts.size() == 1) parts.push_back(parts[0]);
        for (size_t i = 0; i + 1 < parts.size() && labels.size() < size_t(COUNT_MAX_LABELS); ++i) {
            labels.push_back(parts[i] + "-" + parts[i + 1]);
            if (i + 2 == parts.size()) mask |= uint64_t(1) << (labels.size() - 1);
        }
        if (bar == std::string::npos) break;
        pieceStart = bar + 1;
    }
    options.numLabels = int(labels.size());
    options.labels =
        static_cast<const char**>(arena_->malloc(int64_t(labels.size() + 1) * int64_t(sizeof(char*))));
    for (size_t i = 0; i < labels.size(); ++i) options.labels[i] = arena_->strdup(labels[i].c_str());
    options.labelMask = mask;
}

// Goes from the record to its row in the related field, then to the row's first value, and for a
// numeric field on to that value's number. Without entryToBase the record id itself is the value.
// Callers take a negative answer as missing.
int64_t CountRequest::related_value(uint32_t record) {
    DastBaseField* rel = options.related;
    if (!rel) return record;
    uint32_t row = record;
    if (rel->is_interval_mapped()) {
        // Records of one interval share a row, so the value found for the first is reused while
        // the record stays inside [relFrom_, relTo_). The sentinel row marks a cache that was not
        // filled yet.
        if (record >= relFrom_ && record < relTo_ && relRow_ != 0xFFFFFFFFu) return relValue_;
        row = interval_of(rel, record, &relFrom_, &relTo_);
        relRow_ = row;
    } else if (rel->infoMap) {
        row = rel->get_record_info(record);
    }
    int64_t value = record;
    if (rel->entryToBase) {
        AceAttach scratch;
        uint32_t buffer[COUNT_MAX_RECORD_VALUES];
        const uint32_t* vals = nullptr;
        const int n = row_values(rel, row, &vals, &scratch, buffer);
        value = n > 0 ? int64_t(vals[0]) : -1;
        if (rel->fieldType & DastFieldFlags::NUMERIC) {
            // The empty value has no number: the record has no related value.
            if (value <= 0 || !rel->stringStorage)
                value = -1;
            else
                value = rel->stringStorage->get_number(uint32_t(value));
        }
    }
    if (rel->is_interval_mapped()) relValue_ = value;
    return value;
}

// An ordinary field sends its counts record by record, while an interval field gathers the records
// of one interval and sends their amount once. With relation DEDUP the related value takes the
// place of the record number, so the deduplicating worker tells related values apart instead of
// records. What was counted stays in the worker; the return value is 0 either way.
int CountRequest::run_loops(MinimalCountWorker* worker, AceReporter* rep) {
    if (context.is_empty()) return 0;
    const bool interval = field->is_interval_mapped();
    const bool hasRelation = options.related != nullptr;
    const bool dedupRel = hasRelation && options.relation == COUNT_DEDUP;
    auto* full = dynamic_cast<FullCountWorker*>(worker);  // folds the amounts of an interval
    AceAttach scratch;
    uint32_t buffer[COUNT_MAX_RECORD_VALUES];
    int calls = 0;
    auto values_of = [&](uint32_t row, const uint32_t** vals) {
        // Scratch memory is released every 4096 reads so that it does not grow with the context.
        // The release comes before the read, so a caller has to be done with the previous values
        // before it asks again.
        if (++calls % 4096 == 0) scratch.free_all();
        return row_values(field, row, vals, &scratch, buffer);
    };
    if (hasRelation && context.kind == DastInfoList::IDS)
        time_analysis_printf(ACE_TA_WALL, 0, "Context size is %i single records", context.count);
    std::unique_ptr<AceTimeSection> norm;
    if (!hasRelation) norm = std::make_unique<AceTimeSection>("COUNT_NORM");

    if (!interval) {
        walk_context(context, recordEnd, [&](uint32_t from, uint32_t to) {
            for (uint32_t r = from; r < to; ++r) {
                const uint32_t row = field->get_record_info(r);
                const uint32_t* vals = nullptr;
                const int n = values_of(row, &vals);
                if (n <= 0) continue;
                int record = int(r), amount = 1;
                if (dedupRel) {
                    const int64_t rv = related_value(r);
                    record = rv < 0 ? int(r) : int(rv);
                } else if (hasRelation) {
                    const int64_t rv = related_value(r);
                    if (rv < 0) continue;  // no related value: nothing to fold
                    // The related value itself: folding it into 0 would turn
                    // every minimum into 0.
                    amount = int(rv);
                }
                for (int i = 0; i < n; ++i) worker->count(record, int(vals[i]), amount);
            }
        });
        return 0;
    }

    // Interval field: one count per interval (per related value with DEDUP).
    uint32_t curRow = 0xFFFFFFFFu;
    int64_t amount = 0;
    bool anyAmount = false;
    auto flush = [&]() {
        // Nothing is sent before the first interval is open, nor for an interval in which no
        // record had a related value.
        if (curRow == 0xFFFFFFFFu || (hasRelation && !dedupRel && !anyAmount) ||
            (!hasRelation && amount <= 0))
            return;
        const uint32_t* vals = nullptr;
        const int n = values_of(curRow, &vals);
        for (int i = 0; i < n; ++i) worker->count(int(curRow), int(vals[i]), int(amount));
    };
    walk_context(context, recordEnd, [&](uint32_t from, uint32_t to) {
        uint32_t r = from;
        while (r < to) {
            uint32_t ifrom = 0, ito = 0;
            const uint32_t row = interval_of(field, r, &ifrom, &ito);
            // The interval is cut at the end of the context run, so records outside the context
            // add nothing.
            const uint32_t stop = std::min(ito, to);
            if (dedupRel) {
                const uint32_t* vals = nullptr;
                const int n = values_of(row, &vals);
                for (uint32_t k = r; k < stop; ++k) {
                    const int64_t rv = related_value(k);
                    const int record = rv < 0 ? int(row) : int(rv);
                    for (int i = 0; i < n; ++i) worker->count(record, int(vals[i]), 1);
                }
                r = stop;
                continue;
            }
            // Comparing with the open row alone is enough because the context is sorted and the
            // records of an interval are neighbours.
            if (row != curRow) {
                flush();
                curRow = row;
                amount = 0;
                anyAmount = false;
            }
            if (hasRelation) {
                for (uint32_t k = r; k < stop; ++k) {
                    const int64_t rv = related_value(k);
                    if (rv < 0) continue;
                    // The first related value opens the amount and later ones are folded in by the
                    // worker's rule, so under MIN an interval with 7, 3 and 9 sends 3.
                    amount = anyAmount && full ? full->combine(int(amount), int(rv)) : rv;
                    anyAmount = true;
                }
            } else {
                amount += stop - r;
            }
            r = stop;
        }
    });
    // An interval is sent when the next one begins, so the last one is still open here.
    flush();
    return 0;
}

// Builds the chain from the inside out: the plain counter, the deduplicating worker around it,
// then the worker for record ids and the query. Each wrapper is handed the one before it, and the
// caller deletes just the returned front. Null means that init failed.
FullCountWorker* CountRequest::make_chain(TeraResult* primary, TeraResult* result, int v) {
    const bool dense = options.dense != 0;
    const bool hasRelation = options.related != nullptr;
    const bool interval = field->is_interval_mapped();
    time_analysis_log(
        dense ? "Using count worker for dense counting" : "Using count worker for sparse counting", 0,
        ACE_TA_WALL, 0);
    // An interval field sends the size of a whole interval in one call, so its counter has to add
    // amounts; otherwise a call stands for one record.
    CountRule rule = interval ? CountRule::ADD : CountRule::INCREMENT;
    if (hasRelation) {
        switch (options.relation) {
            case COUNT_MAX:
                rule = CountRule::MAX;
                break;
            case COUNT_MIN:
                rule = CountRule::MIN;
                break;
            case COUNT_DEDUP:
                // The related value already went into the record number, so counting distinct ones
                // is plain incrementing.
                rule = CountRule::INCREMENT;
                break;
            default:
                rule = CountRule::SUM;
                break;
        }
    }
    FullCountWorker* plain;
    if (dense)
        plain = new DenseCountWorker(rule, field);
    else
        plain = new SparseCountWorker(rule, field);
    FullCountWorker* front = plain;
    if (options.flags & COUNT_DEDUP_RECORDS) {
        const bool distinct = hasRelation && options.relation == COUNT_DEDUP;
        if (dense)
            front = new DenseDedupCountWorker(front, distinct);
        else
            front = new SparseDedupCountWorker(front, distinct);
    }
    // init runs before the complex counter is put on top, so the value count reaches the workers
    // below it through this front.
    if (front->init(v) < 0) {
        delete front;
        return nullptr;
    }
    const bool hasParts = options.parts.count > 0;
    auto* densePlain = dense ? static_cast<DenseCountWorker*>(plain) : nullptr;
    if (densePlain) {
        if (!hasParts && !primary) {
            AceTimeSection section("ENABLE_COUNT_WORKER");
        } else {
            AceTimeSection section("ENABLE_COUNT_WORKER_PARTS");
            // Switching the whole range off first means that values outside the limits of the
            // range query stay off when the limits are switched on again.
            densePlain->disable_range(0, v);
            for (int i = 0; i < options.parts.count; ++i)
                densePlain->enable_range(int(options.parts.limits[i].lo), int(options.parts.limits[i].hi));
        }
    }
    const bool hasQuery = result && result->query;
    if ((options.flags & COUNT_RECORD_IDS) || hasQuery) {
        if (dense)
            front = new DenseComplexCounter(front, primary, &options, result, hasQuery, densePlain);
        else
            front = new SparseComplexCounter(front, primary, &options, result, hasQuery, nullptr);
    }
    return front;
}

// Returns the candidate creator's answer, or 0 on an early exit. A record number of -1 stands for
// an absent context, that is the whole base, and is kept apart from 0, an empty one.
int CountRequest::count_context(TeraResult* result, AceReporter* rep) {
    if (!field || !result) return 0;
    time_analysis_open("COUNT_CONTEXT", 0, ACE_TA_WALL, 1);
    AceTimeSectionEnd end(1);
    if (options.related && options.relation != COUNT_DEDUP && !options.related->is_numeric()) return 0;
    const int64_t n = context.get_num_records();
    if (n == 0) return 0;
    const int v = value_count(field);
    if (v <= 0) return 0;
    // Few records against many values make a dense array wasteful. With 2,000,000 values the
    // threshold is 2000, so a context of 1500 records is counted sparsely, while an absent context
    // stays dense unless the trace switch forces sparse counting.
    if ((n != -1 && n < v / 1000) || ACE_TRACE("SPARSE_COUNT_WORKER")) options.dense = 0;
    const int limit = ACE_TRACE("MAX_COUNT_ACTIONS");
    if (limit >= 1 && options.dense) {
        // The estimate is two passes over the values plus the records or rows read. With 1000
        // values, 4000 records and a limit of 5000 it is 6000, so counting stops with a warning.
        // Sparse counting is not limited.
        int64_t estimate;
        if (n == -1)
            estimate = 2 * int64_t(v) - 1 + (field->is_interval_mapped() ? field->numRows : recordEnd);
        else
            estimate = 2 * int64_t(v) + n;
        if (estimate > limit) {
            AceReporter::warning(
                rep, "Estimated number of %i count actions crosses limit of %i. Breaking counting.",
                int(estimate), limit);
            return 0;
        }
    }
    const bool dedupRel = options.related && options.relation == COUNT_DEDUP;
    MethodCountWorker* methodWorker =
        field->baseMethod ? field->baseMethod->create_count_worker(result->query_text, options.mode, dedupRel)
                          : nullptr;
    std::unique_ptr<TeraResult> primary;
    // For a context that is absent or above a million records, the query is run over the whole
    // field first. The partial results are merged into one, which make_chain passes on to the
    // complex counter.
    if ((n == -1 || n > 1000000) && (options.dense || result->query) && result->query_text &&
        *result->query_text && options.mode > DastOptions::ARRAYOP && !methodWorker) {
        if (TeraScanGraph* graph = field->full_scan(result->query_text, options.mode, 0, rep)) {
            std::vector<TeraResult*> parts;
            for (int i = 0; i < graph->num_nodes; ++i)
                for (TeraScanGraph::Edge* e = graph->nodes[i].edges; e; e = e->next)
                    if (e->result) parts.push_back(e->result);
            primary.reset(TeraResult::copy_settings("", result));
            // The parts belong to the graph's edges, so they are merged before the graph is
            // deleted.
            primary->merge_by_string(int(parts.size()), parts.data());
            delete graph;
        }
    }
    if (options.rangeQuery && field->is_advanced() &&
        (field->fieldType & (DastFieldFlags::NUMERIC | DastFieldFlags::ORIGINAL)))
        prepare_labels(options.rangeQuery);
    FullCountWorker* front = make_chain(primary.get(), result, v);
    if (!front) {
        delete methodWorker;
        return 0;
    }
    // With relation DEDUP the method's worker has to see the counts as they arrive, so it goes in
    // front before the loops. Clearing the pointer keeps the block after the loops from attaching
    // it a second time.
    if (dedupRel && methodWorker) {
        methodWorker->attach(front);
        front = methodWorker;
        methodWorker = nullptr;
    }
    time_analysis_log("Counting", 0, ACE_TA_WALL, 0);
    run_loops(front, rep);
    // Without that relation the method's worker is attached to the finished counts and works on
    // them in finish(). In both cases it becomes the front, and one delete ends the chain.
    if (methodWorker) {
        methodWorker->attach(front);
        methodWorker->finish();
        front = methodWorker;
    }
    const bool collect = (options.flags & COUNT_COMBINED) && (options.flags & COUNT_VALUE_INFOS);
    int ret;
    {
        // The creator keeps a pointer to the front worker, so its block ends before that worker is
        // deleted.
        CountCandCreator creator(result, field, front, &options, collect);
        ret = creator.make_cands();
    }
    time_analysis_log("Cleaning up", 0, ACE_TA_WALL, 0);
    delete front;
    return ret;
}

int CountRequest::dedup_context(TeraResult* result, AceReporter* rep) {
    time_analysis_open("DEDUPLICATE", 0, ACE_TA_WALL, 1);
    AceTimeSectionEnd end(1);
    const int64_t n = context.get_num_records();
    time_analysis_printf(ACE_TA_WALL, 0, "Deduplicating context of size %i", int(n));
    if (n == -1) {
        AceReporter::warning(rep, "Trying to deduplicate without a context");
        return 0;
    }
    if (n == 0 || !field || !result) return 0;
    if (field->is_interval_mapped())
        throw AceException("Deduplication of context doesn't work on interval fields!\n");
    MarkingCountWorker worker(int(std::min<int64_t>(n, 1 << 30)));
    // At least one value is asked for, so init does not get a size of 0 when the field has no
    // values.
    if (worker.init(std::max(value_count(field), 1)) < 0) return 0;
    run_loops(&worker, rep);
    const std::vector<uint32_t>& kept = worker.kept();
    if (!kept.empty()) {
        // The kept ids belong to the local worker, so they are copied into the result's arena
        // before it goes away.
        auto* ids = static_cast<uint32_t*>(result->arena.malloc(int64_t(kept.size()) * 4));
        std::memcpy(ids, kept.data(), kept.size() * 4);
        result->add(255, TeraCand::create(result->arena.strdup("DEDUP"), int(kept.size()), ids));
    }
    time_analysis_printf(ACE_TA_WALL, 0, "Deduplicated context to %i records", int(kept.size()));
    return 0;
}

int CountRequest::widen_context(TeraResult* out, AceReporter* rep) {
    time_analysis_open("WIDEN", 0, ACE_TA_WALL, 1);
    AceTimeSectionEnd end(1);
    if (context.is_absent() || context.count <= 0 || !field || !out) return 0;
    TeraResult local("WIDEN", 190, 2147483647, 255, nullptr);
    // With the largest possible limit the count of values cannot exceed it, so make_cands skips
    // the frequency filter and no value is lost to widening.
    local.biggest_group = 2147483647;
    // COUNT_VALUE_INFOS together with COUNT_COMBINED makes the creator collect value numbers into
    // one candidate, which the field's widen then reads. The flags and the mode stay changed in
    // the request afterwards.
    options.flags |= COUNT_RECORD_IDS | COUNT_FIRST_RECORD_ONLY | COUNT_VALUE_INFOS | COUNT_COMBINED;
    options.mode = -1;
    count_context(&local, rep);
    if (local.num_cands() <= 0) return 0;
    return field->widen(out, &local, recordEnd, false);
}
