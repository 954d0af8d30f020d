// DareFlexEval: one flex-form evaluation of one query over a base. It holds
// the evaluation state, the input field records (each with the scan graph of
// its query) and the output field records, and runs the collection: the
// records are split into collection parts, each part's iterators walk its
// records and collect intervals, the parts' intervals are merged and become
// the candidates of a result. A query of more than 64 parts is evaluated
// region by region (dare_flex_region.h).
//
//   DareFlexEval eval(state, base, nullptr, true);   // state retained
//   eval.inputs().push_back(input);                  // graphs stay alive
//   eval.outputs().push_back(output);                // and state->add_output
//   eval.evaluate(&result, nullptr, rep);
//
// Collected intervals are final unless fields are marked as hit before the
// collection (potentials), searched with amortized hits, or the evaluation
// runs over a region: then they are reevaluated (dare_flex_reeval.h) and
// what the reevaluation finds on demand is merged back into the linked
// fields' flex caches (merge_caches).
#pragma once

#include <cstdint>
#include <vector>

#include "dare/flex/dare_flex_creator.h"
#include "dare/flex/dare_flex_reeval.h"
#include "dare/flex/dare_flex_region.h"
#include "dare/flex/dare_flex_state.h"

class AceReporter;
class DareField;
class DastBaseRecall;
class TeraResult;
class TeraScanGraph;
struct DastInfoList;

// Merges the graph of what a reevaluation found on demand for field (the
// "REEVAL_GRAPH" of its dynamic cache, at the positions of field's input)
// into target, the input's scan graph: every edge's candidates resolved
// through field's base field and merged by string into the edge of the same
// nodes tagged with field's base field (made when absent). found keeps its
// nodes, without results. The number of edges merged.
int dare_flex_merge_reeval_graph(TeraScanGraph* target, TeraScanGraph* found, DareField* field);

class DareFlexEval {
  public:
    // The most query parts one evaluation takes.
    static constexpr int MAX_PARTS = 64;

    // Holds one reference of state (released at the end); base and context
    // (null: every record) are not owned; with create_strings false every
    // quality group becomes one candidate.
    DareFlexEval(DareFlexState* state, DastBaseRecall* base, const DastInfoList* context, bool createStrings);
    ~DareFlexEval();
    DareFlexEval(const DareFlexEval&) = delete;
    DareFlexEval& operator=(const DareFlexEval&) = delete;

    std::vector<DareFlexInput>& inputs() { return inputs_; }
    std::vector<DareFlexOutput>& outputs() { return outputs_; }
    DareFlexState* state() const { return state_; }
    // The number of query parts of the inputs together.
    int num_parts() const;

    // The collection parts: the flexform collect parts of the parallel
    // resource, 1 under the trace switch "NO_FLEX_COLLECT_PARALLELISATION" or
    // for a base of fewer records than parts.
    int collect_parts() const;

    // The reevaluation parts: the flexform eval parts of the parallel
    // resource, 1 while regions run in parallel (flex_region_parallel 2 or
    // more).
    int eval_parts() const;

    // Evaluates the query (region null) or one region of it into result and
    // merges the reevaluation's caches back into the linked fields. A query
    // of more than 64 parts without region reports "ERROR! Query is too
    // long. ..." and fails. 0 or -1.
    int evaluate(TeraResult* result, const DareFlexRegion* region, AceReporter* rep);
    // The same, leaving the reevaluation's caches in *caches (for
    // evaluations running side by side, merged after they are joined).
    int evaluate(TeraResult* result, const DareFlexRegion* region, DareFlexDynCaches* caches,
                 AceReporter* rep);
    // Merges the dynamic caches of an evaluation into the flex caches of the
    // linked fields of every output field, and their graphs into the scan
    // graphs of the inputs those fields belong to; caches is left empty. 0.
    int merge_caches(DareFlexDynCaches* caches);

    // The quality matrix of region detection: one row per query part, one
    // column per base field; entry the largest q * q * w of an edge over the
    // part (q the best quality of a candidate with infos, w the input's
    // weight of the edge's field). 0, or -1 for an edge whose field the input
    // does not search ("ERROR! Cannot assign output field for base field ID
    // %d").
    int quals_matrix(std::vector<int64_t>* quals, AceReporter* rep) const;

    // Evaluates a query of at most 64 parts at once; a longer one region by
    // region (the regions' results merged into result, in region order).
    // With the parallel resource's flex_region_parallel not 0 several
    // regions run as tasks of their own. 0 or -1.
    int evaluate_region(TeraResult* result, int configRegions, AceReporter* rep);

  private:
    DareFlexState* state_;
    DastBaseRecall* base_;
    const DastInfoList* context_;
    bool collection_;
    std::vector<DareFlexInput> inputs_;
    std::vector<DareFlexOutput> outputs_;
    // While evaluate_region runs its regions one after the other: what the
    // creator reads from the whole graphs, shared by the regions and
    // cleared when merge_caches changes a graph.
    DareFlexGraphDigest* digest_ = nullptr;
};
