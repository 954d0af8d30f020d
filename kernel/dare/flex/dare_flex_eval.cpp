// DareFlexEval: see dare_flex_eval.h.
#include "dare/flex/dare_flex_eval.h"

#include <algorithm>
#include <cstring>
#include <future>
#include <memory>

#include "ace/core/exception.h"
#include "ace/core/mem.h"
#include "ace/core/reporter.h"
#include "ace/core/thread.h"
#include "ace/core/time_analysis.h"
#include "ace/core/tracer.h"
#include "dare/flex/dare_flex_cands.h"
#include "dare/flex/dare_flex_creator.h"
#include "dare/flex/dare_flex_heap.h"
#include "dare/result/dare_field.h"
#include "dast/base/dast_base.h"
#include "dast/base/dast_base_field.h"
#include "dast/method/dast_parallel_resource.h"
#include "dast/method/dast_quality_cache.h"
#include "tera/result/query.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"

// A null state is accepted here; evaluate() then returns -1 before using it. collection_ stores
// the inverse of createStrings and goes unchanged into the candidate input.
DareFlexEval::DareFlexEval(DareFlexState* state, DastBaseRecall* base, const DastInfoList* context,
                           bool createStrings)
    : state_(state ? state->retain() : nullptr),
      base_(base),
      context_(context),
      collection_(!createStrings) {}

DareFlexEval::~DareFlexEval() {
    if (state_) state_->release();
}

// The farthest end of an input, not the sum of their lengths, so inputs may overlap or leave gaps.
// Inputs at firstPart 0 with 3 parts and at firstPart 2 with 4 parts give max(3, 6) = 6; without
// inputs the number is 0.
int DareFlexEval::num_parts() const {
    int n = 0;
    for (const DareFlexInput& in : inputs_) n = std::max(n, in.firstPart + in.num_parts());
    return n;
}

int DareFlexEval::collect_parts() const {
    int n = DastParallelResource::get_flexform_collect_parts();
    if (get_trace_flag("NO_FLEX_COLLECT_PARALLELISATION")) n = 1;
    // With fewer records than parts some parts would cover no record at all. A base of 3 records
    // with 8 parts configured is therefore collected in one part.
    if (base_ && base_->get_num_records() < n) n = 1;
    return std::clamp(n, 1, DARE_FLEX_MAX_PARTS);
}

int DareFlexEval::eval_parts() const {
    // The setting alone decides, so a query evaluated without regions gets 1 here as well. At 1
    // the regions already run as tasks, yet each of them may still split its reevaluation.
    if (DastParallelResource::get_flex_region_parallel() >= 2) return 1;
    return std::clamp(DastParallelResource::get_flexform_eval_parts(), 1, DARE_FLEX_MAX_PARTS);
}

int DareFlexEval::evaluate(TeraResult* result, const DareFlexRegion* region, AceReporter* rep) {
    DareFlexDynCaches caches;
    // On failure the caches are dropped unmerged, so the scan graphs and flex caches of the linked
    // fields learn nothing from a failed evaluation.
    if (evaluate(result, region, &caches, rep) < 0) return -1;
    return merge_caches(&caches);
}

namespace {

// The edge of graph from node to target with tag; null when none.
TeraScanGraph::Edge* edge_of(TeraScanGraph* graph, int node, int target, int tag) {
    // The edges of a node form a linked list. The tag is compared besides the target because
    // several fields can have an edge between the same two nodes.
    for (TeraScanGraph::Edge* e = graph->nodes[node].edges; e; e = e->next)
        if (e->target == target && e->tag == tag) return e;
    return nullptr;
}

}  // namespace

int dare_flex_merge_reeval_graph(TeraScanGraph* target, TeraScanGraph* found, DareField* field) {
    if (!target || !found || !field || !field->baseField || field->id < 0) return 0;
    int merged = 0;
    // Both graphs are indexed by the same node positions, so the walk ends with the shorter one.
    for (int i = 0; i < found->num_nodes && i < target->num_nodes; ++i)
        for (TeraScanGraph::Edge* e = found->nodes[i].edges; e; e = e->next) {
            // Edges without candidates add nothing. An edge must also lead forward and end inside
            // target, since its node numbers are used there unchanged.
            if (!e->result || e->result->num_cands() == 0 || e->target <= i || e->target >= target->num_nodes)
                continue;
            // The candidates hold base ids: resolved to records as the
            // scan's own edges were (the flex cache learns the entries by
            // the merge of the dynamic cache).
            TeraResult* r = e->detach_result();
            // r goes in by address, so everything below has to use r as it stands after the call.
            // When it can't be resolved, the edge is skipped and the others still go on.
            if (field->baseField->resolve_result(&r, nullptr, i, e->target, 0) < 0) {
                delete r;
                continue;
            }
            TeraScanGraph::Edge* into = edge_of(target, i, e->target, field->id);
            // A new edge takes its text from r, so it is made before r is handed to the edge
            // below.
            if (!into) into = target->new_edge(i, e->target, r->query_text, field->id, 0, 0);
            if (!into) {
                delete r;
                continue;
            }
            if (into->result)
                into->merge_result(r);
            else
                into->replace_result(r);
            ++merged;
        }
    return merged;
}

// The caches are indexed as outputs_ and, within an output, as its linked fields, so neither list
// may change between the evaluation and this call. The scan graphs are modified without a lock,
// which is why evaluations running side by side must be joined first.
int DareFlexEval::merge_caches(DareFlexDynCaches* caches) {
    if (!caches) return 0;
    for (size_t o = 0; o < caches->byOutput.size() && o < outputs_.size(); ++o) {
        const DareFlexOutput& out = outputs_[o];
        for (size_t k = 0; k < caches->byOutput[o].size() && k < out.linked.size(); ++k) {
            DastDynFlexCache* d = caches->byOutput[o][k];
            DareField* f = out.linked[k];
            if (!d || !f) continue;
            // The matches found on demand join the scan graph of the input
            // the field belongs to, where the field's alternatives are read.
            for (const DareFlexInput& in : inputs_)
                if (std::find(in.fields.begin(), in.fields.end(), f) != in.fields.end()) {
                    // The digest holds what was read from the graphs as they were, so it is
                    // dropped as soon as an edge was merged. When nothing was merged it stays
                    // valid for the next region.
                    if (dare_flex_merge_reeval_graph(in.graph, d->get_graph(), f) > 0 && digest_)
                        digest_->clear();
                    // The first input that lists the field receives the matches; later inputs are
                    // not looked at.
                    break;
                }
            // This runs for a linked field even when no input lists it. It follows the graph
            // merge, which has by then moved the usable results out of the graph of d.
            f->merge_back(d);
        }
    }
    caches->clear();
    return 0;
}

namespace {

// The amortized queries of the inputs whose own base field is searched
// with amortized hits (owned by the caller, or by the digest when given:
// the regions of a query read the same graphs, so an input's query is made
// once); the state's amortized extra is the sum of weight x 255 over the
// inputs that have one.
std::vector<TeraAmortizedQuery*> make_amortized(std::vector<DareFlexInput>& inputs, DareFlexState* state,
                                                DareFlexGraphDigest* digest,
                                                std::vector<std::unique_ptr<TeraAmortizedQuery>>* owned) {
    // One entry for each input, at the input's index; null stands for an input without an
    // amortized query. The pointers are borrowed from owned or from the digest, which must outlive
    // their use.
    std::vector<TeraAmortizedQuery*> queries(inputs.size(), nullptr);
    owned->clear();
    owned->resize(inputs.size());
    // The sum starts anew on every call, before the early return, so a cloned state can't carry
    // over the amount of the state it was made from.
    state->amortizedExtra = 0;
    if (!state->amortizedMask) return queries;
    // A digest that is new or sized for another number of inputs is set up here. amortizedMade is
    // kept apart from the queries so that a null answer also counts as made and isn't asked for
    // again by the next region.
    if (digest && digest->amortizedMade.size() != inputs.size()) {
        digest->amortized.clear();
        digest->amortized.resize(inputs.size());
        digest->amortizedMade.assign(inputs.size(), 0);
    }
    for (size_t j = 0; j < inputs.size(); ++j) {
        DareFlexInput& in = inputs[j];
        // A graph needs two nodes to hold one query part. fields[0] is the input's own base field,
        // the one that is looked at here.
        if (!in.graph || in.graph->num_nodes < 2 || in.fields.empty() || !in.fields[0]) continue;
        const int bfid = in.fields[0]->id;
        // The id is checked for its range before it serves as a shift count into the mask.
        if (bfid < 0 || bfid >= DARE_FLEX_MAX_PARTS || !(state->amortizedMask & (uint64_t(1) << bfid)))
            continue;
        auto* field = dynamic_cast<DastBaseField*>(in.fields[0]->baseField);
        if (!field) continue;
        std::unique_ptr<TeraAmortizedQuery>& q = digest ? digest->amortized[j] : (*owned)[j];
        if (!digest || !digest->amortizedMade[j]) {
            q.reset(field->get_amortized_query(in.mode, in.graph));
            if (digest) digest->amortizedMade[j] = 1;
        }
        queries[j] = q.get();
        // weights[0] belongs to fields[0]. Two such inputs with weights 4 and 10 give (4 + 10) *
        // 255 = 3570, an upper bound that the collection adds to the potential of intervals with
        // pending parts.
        if (queries[j]) state->amortizedExtra += (in.weights.empty() ? 0 : in.weights[0]) * 255;
    }
    return queries;
}

}  // namespace

int DareFlexEval::evaluate(TeraResult* result, const DareFlexRegion* region, DareFlexDynCaches* caches,
                           AceReporter* rep) {
    // The output fields are not checked, but without state, base or result there is nothing to
    // evaluate, and the call fails before a time section is opened.
    if (!state_ || !base_ || !result) return -1;
    time_analysis_open("FLEXFORM_EVALUATE", 0, ACE_TA_WALL, 1);
    AceTimeSectionEnd end(1);
    const int parts = num_parts();
    // Parts are kept as bits of 64-bit masks, hence the limit. It applies to the whole query only
    // without a region; with one, the size of the region is checked below.
    if (!region && parts > MAX_PARTS) {
        AceReporter::printf(rep,
                            "ERROR! Query is too long. Can only handle %d query words. To search for hits in "
                            "longer queries use FlexForm with FED\n",
                            MAX_PARTS);
        return -1;
    }
    // In a region every per-part number counts from the region's first
    // part, and the query length holds the region's parts only: the region
    // runs on a clone of the state over its own parts.
    DareFlexState* state = state_;
    // States are reference counted, so the clone is given back by release() rather than deleted.
    // The heaps hold references of their own to it.
    struct Release {
        void operator()(DareFlexState* s) const { s->release(); }
    };
    std::unique_ptr<DareFlexState, Release> clone;
    if (region) {
        // The region is half open: from 60 to 124 covers 64 parts and is still accepted, while an
        // empty or reversed one fails.
        if (region->from < 0 || region->to <= region->from || region->to - region->from > MAX_PARTS)
            return -1;
        clone.reset(state_->clone());
        state = clone.get();
        // The part count is changed on the clone alone. state_ stays as it is for the other
        // regions, which may be running at the same moment in other tasks.
        state->set_num_parts(region->to - region->from);
        AceAttach texts;
        for (const DareFlexInput& input : inputs_) {
            if (!input.graph) continue;
            // Part i lies between nodes i and i + 1, so the last node starts no part.
            for (int i = 0; i + 1 < input.graph->num_nodes; ++i) {
                // p counts from the start of the query, the state from the start of the region.
                // With firstPart 64 and a region from 70 to 100, node 10 is part 74 of the query
                // and part 4 of the clone.
                const int p = input.firstPart + i;
                if (p < region->from || p >= region->to) continue;
                const char* t = input.graph->get_substring(i, i + 1, &texts);
                state->set_part_text(p - region->from, t, t ? int(std::strlen(t)) : 0);
            }
        }
    }
    // Record bounds of the collection parts, computed in 64 bits.
    const int n = collect_parts();
    const int64_t records = base_->get_num_records();
    std::vector<uint32_t> offsets;
    // These are n + 1 bounds, where the end of one part is the start of the next, so no record is
    // missed or collected twice. 10 records in 3 parts give 0, 3, 6, 10.
    for (int k = 0; k <= n; ++k) offsets.push_back(uint32_t(int64_t(k) * records / n));
    std::vector<std::unique_ptr<DareFlexHeap>> heaps;
    std::vector<DareFlexHeap*> raw;
    const uint64_t mode = DareFlexIteratorCreator::interval_mode(base_);
    // Each collection part has a heap of its own that starts at the part's first record; raw only
    // borrows the pointers for the creator and the collection.
    for (int k = 0; k < n; ++k) {
        heaps.push_back(std::make_unique<DareFlexHeap>(state, offsets[size_t(k)], mode));
        raw.push_back(heaps.back().get());
    }
    DareFlexCreateInput in;
    in.state = state;
    in.inputs = &inputs_;
    in.outputs = &outputs_;
    in.base = base_;
    in.context = context_;
    if (region) {
        in.regionFrom = region->from;
        in.regionTo = region->to;
        in.digest = digest_;
    }
    AceAttach arena;
    DareFlexIteratorCreator creator(in, raw.data(), n, offsets.data(), &arena, rep);
    if (creator.create_iterators() < 0)
        return ace_check_failed(
            __FILE__, __LINE__,
            "create_iterators(iterator_heaps, num_collect_parts, part_offsets, flex_data, rep, "
            "&lat)",
            -1, -1);
    // Owns the queries made without a digest. It has to live until the reevaluation below is done
    // with them.
    std::vector<std::unique_ptr<TeraAmortizedQuery>> ownedAmortized;
    const std::vector<TeraAmortizedQuery*> amortized =
        make_amortized(inputs_, state, region ? digest_ : nullptr, &ownedAmortized);
    // The collected intervals hold the state's parts only (a region's few):
    // every reader walks the assignments up to the state's parts, and a
    // record sized for the most parts was copied whole for every record.
    const int intervalParts = std::clamp(state->numParts, 1, DARE_FLEX_MAX_PARTS);
    std::vector<std::unique_ptr<DareFlexIntervalHeap>> intervals;
    for (int k = 0; k < n; ++k) intervals.push_back(std::make_unique<DareFlexIntervalHeap>(intervalParts));
    if (n == 1) {
        // A single part is collected in the calling thread, without a task or a merge.
        if (raw[0]->collect_intervals(intervals[0].get()) < 0)
            return ace_check_failed(__FILE__, __LINE__, "iterator_heaps[0]->collect_intervals(interval_heap)",
                                    -1, -1);
    } else {
        std::vector<std::future<int>> rc;
        const AceLentHolds lent;  // the parts work under this thread's shared holds
        for (int k = 0; k < n; ++k)
            rc.push_back(std::async(std::launch::async, [&, k] {
                AceLentWorkerScope scope(lent);
                return raw[size_t(k)]->collect_intervals(intervals[size_t(k)].get());
            }));
        ace_wait_futures_serving(rc);  // calls handed to this thread are served meanwhile
        int failed = 0;
        // All futures are read even after one has failed, so that the outcome of each task is
        // taken before the function returns.
        for (int k = 0; k < n; ++k)
            if (rc[size_t(k)].get() < 0) failed = 1;
        ace_alloc_reclaim();
        if (failed) return ace_check_failed(__FILE__, __LINE__, "collect_rc[part].get()", -1, -1);
        // The merge goes in part order, so within a quality the intervals of earlier records stay
        // ahead of later ones. The records themselves move to the first heap, and the others are
        // left empty.
        for (int k = 1; k < n; ++k) intervals[0]->merge(intervals[size_t(k)].get());
    }
    DareFlexCandInput cin;
    cin.state = state;
    cin.outputs = &outputs_;
    cin.inputs = &inputs_;
    cin.base = base_;
    cin.result = result;
    cin.collection = collection_;
    // The clone numbers its parts from 0, so the candidates need the region's first part to find
    // their place in the query.
    if (region) cin.partOffset = region->from;
    DareFlexIntervalHeap* heap = intervals[0].get();
    std::unique_ptr<DareFlexIntervalHeap> rated;
    if (dare_flex_needs_reeval(*state, region)) {
        std::vector<TeraAmortizedQuery*> queries = amortized;
        DareFlexReevalInput rin;
        rin.state = state;
        rin.inputs = &inputs_;
        rin.outputs = &outputs_;
        rin.region = region;
        rin.amortized = &queries;
        // The parts of the whole query, not those of the region, which the state and the region
        // already tell.
        rin.queryParts = parts;
        DareFlexDynCaches local;
        // Without caches from the caller the finds go into local and last only until this function
        // returns.
        DareFlexDynCaches* dyn = caches ? caches : &local;
        if (dare_flex_reevaluate(rin, heap, eval_parts(), &rated, dyn, nullptr, rep) < 0)
            return ace_check_failed(
                __FILE__, __LINE__,
                "evaluate_intervals(flex_data, interval_heap, flex_data->currentRegion, rep)", -1, -1);
        // The candidates are made while the matches found on demand are still in these caches;
        // they are not merged into the linked fields until later, by merge_caches().
        cin.dynCaches = &dyn->byOutput;
        if (dare_create_flex_cands(cin, rated.get(), rep) < 0)
            return ace_check_failed(__FILE__, __LINE__, "create_flex_cands(flex_data, final_heaps, rep)", -1,
                                    -1);
        return 0;
    }
    if (dare_create_flex_cands(cin, heap, rep) < 0)
        return ace_check_failed(__FILE__, __LINE__, "create_flex_cands(flex_data, interval_heap, rep)", -1,
                                -1);
    return 0;
}

int DareFlexEval::quals_matrix(std::vector<int64_t>* quals, AceReporter* rep) const {
    const int parts = num_parts();
    const int fields = state_ ? state_->numBaseFields : 0;
    // Stored row by row: the entry of a part and a field is at part * fields + field. With 8
    // fields, part 12 and field 3 are at 99. Without a state there are no columns and the matrix
    // is empty.
    quals->assign(size_t(std::max(parts, 0)) * size_t(std::max(fields, 0)), 0);
    for (const DareFlexInput& in : inputs_) {
        TeraScanGraph* g = in.graph;
        if (!g) continue;
        for (int node = 0; node < g->num_nodes; ++node)
            for (TeraScanGraph::Edge* e = g->nodes[node].edges; e; e = e->next) {
                if (!e->result) continue;
                const int idx = in.field_index(e->tag);
                // A field unknown to the input has no weight to rate the edge with, so the whole
                // matrix fails instead of leaving the edge out.
                if (idx < 0) {
                    AceReporter::printf(rep, "ERROR! Cannot assign output field for base field ID %d\n",
                                        e->tag);
                    return ace_check_failed(__FILE__, __LINE__, "idx = get_field_idx(bfid, rep)", idx, -1);
                }
                // The field is searched by the input but has no column in the matrix, so the edge
                // is skipped without an error.
                if (e->tag < 0 || e->tag >= fields) continue;
                const int64_t q = e->result->best_quality_with_infos();
                // Squaring favours one good match over several weak ones: a quality of 200 with
                // weight 3 gives 120000, a quality of 100 only 30000.
                const int64_t v = q * q * in.weights[size_t(idx)];
                // An edge rates all parts it spans. From node 2 to node 5 with firstPart 10 it
                // reaches the rows 12, 13 and 14.
                for (int p = node; p < e->target; ++p) {
                    const int part = in.firstPart + p;
                    if (part < 0 || part >= parts) continue;
                    int64_t& cell = (*quals)[size_t(part) * size_t(fields) + size_t(e->tag)];
                    cell = std::max(cell, v);
                }
            }
    }
    return 0;
}

int DareFlexEval::evaluate_region(TeraResult* result, int configRegions, AceReporter* rep) {
    time_analysis_open("EVALUATE_REGION_DETECT", 0, ACE_TA_WALL, 1);
    AceTimeSectionEnd end(1);
    const int parts = num_parts();
    if (parts <= MAX_PARTS) {
        time_analysis_printf(ACE_TA_WALL, 0,
                             "Query is short enough to handle it without region detection. Has only %d parts",
                             parts);
        return evaluate(result, nullptr, rep);
    }
    std::vector<int64_t> quals;
    if (quals_matrix(&quals, rep) < 0)
        return ace_check_failed(__FILE__, __LINE__, "inputFields[i].calculate_quals_matrix(quals, rep)", -1,
                                -1);
    std::vector<DareFlexRegion> regions;
    const int numRegions = dare_detect_regions(quals.data(), parts, state_->numBaseFields,
                                               dare_flex_region_settings_traced(configRegions), &regions);
    if (numRegions < 0)
        return ace_check_failed(__FILE__, __LINE__, "numRegions = flexEval->detect_region(&regionList, rep)",
                                numRegions, -1);
    // No region is a success, with result left as it was passed in.
    if (numRegions == 0) return 0;
    time_analysis_printf(ACE_TA_WALL, 0, "Found %d regions that will now be evaluated", numRegions);
    if (regions.size() > 1 && DastParallelResource::get_flex_region_parallel() != 0) {
        // Every region in a task of its own, each on its own state clone and
        // result (the first on the call's); joined in order, the later
        // results merged into the first.
        std::vector<std::unique_ptr<TeraResult>> results(regions.size());
        // The entry of region 0 stays null because that region writes straight into result. The
        // copies share its settings but start as results of their own.
        for (size_t i = 1; i < regions.size(); ++i) {
            results[i].reset(TeraResult::copy_settings(result->query_text, result));
            if (!results[i])
                return ace_check_failed(__FILE__, __LINE__, "flexEval->evaluate(&fdata, rep)", -1, -1);
        }
        // The regions read the linked fields' flex caches side by side: what
        // each found on demand is merged back after the join.
        std::vector<DareFlexDynCaches> caches(regions.size());
        // digest_ is null on this path, so the tasks share no digest and each region reads the
        // graphs for itself.
        std::vector<std::future<int>> rc;
        const AceLentHolds lent;  // the regions work under this thread's shared holds
        for (size_t i = 0; i < regions.size(); ++i)
            rc.push_back(std::async(std::launch::async, [&, i] {
                AceLentWorkerScope scope(lent);
                return evaluate(i == 0 ? result : results[i].get(), &regions[i], &caches[i], rep);
            }));
        ace_wait_futures_serving(rc);  // calls handed to this thread are served meanwhile
        int failed = 0;
        for (size_t i = 0; i < regions.size(); ++i)
            if (rc[i].get() < 0) failed = 1;
        ace_alloc_reclaim();
        // After a failure no later region is absorbed and no cache is merged, but result may
        // already hold what the first region wrote.
        if (failed) return ace_check_failed(__FILE__, __LINE__, "collect_rc[i].get()", -1, -1);
        for (size_t i = 0; i < regions.size(); ++i) {
            if (i) result->absorb(results[i].get());
            merge_caches(&caches[i]);
        }
        return 0;
    }
    // The regions read the same graphs: what the creator reads from them
    // whole is read once (again after a merge changes them).
    DareFlexGraphDigest digest;
    // digest is a local, so digest_ must not keep its address after any of the returns below.
    // Being declared after digest, unset is destroyed first and clears the pointer while digest
    // still exists.
    struct Unset {
        DareFlexGraphDigest*& d;
        ~Unset() { d = nullptr; }
    } unset{digest_};
    digest_ = &digest;
    for (size_t i = 0; i < regions.size(); ++i) {
        const DareFlexRegion& r = regions[i];
        if (i == 0) {
            time_analysis_printf(ACE_TA_WALL, 0, "Evaluate first region from %d to %d", r.from, r.to);
            // This overload merges the caches at once, so the next region already sees what this
            // one found on demand. The tasks above can't do that and merge after the join.
            if (evaluate(result, &r, rep) < 0)
                return ace_check_failed(__FILE__, __LINE__, "flexEval->evaluate(&flex_data, rep)", -1, -1);
            continue;
        }
        time_analysis_printf(ACE_TA_WALL, 0, "Evaluate region from %d to %d", r.from, r.to);
        std::unique_ptr<TeraResult> one(TeraResult::copy_settings(result->query_text, result));
        // A failing region ends the loop; the regions absorbed before it stay in result.
        if (!one || evaluate(one.get(), &r, rep) < 0)
            return ace_check_failed(__FILE__, __LINE__, "flexEval->evaluate(&fdata, rep)", -1, -1);
        result->absorb(one.get());
    }
    return 0;
}
