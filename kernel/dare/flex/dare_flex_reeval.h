// The reevaluation of collected intervals. The collection rates intervals
// optimistically where it cannot know better: a query part that a frequent
// or secondary field stands for carries a potential, an amortized hit (a
// field searched word by word) counts at its best while it is pending, and a
// field marked as hit before collection started spares its mandatory
// penalty. The reevaluation takes the collected intervals best first and
// rates their records for real from the flex caches of the linked fields
// (their cached matches and the queries they run on demand), the amortized
// queries and the mandatory penalties; what it finds on demand goes to one
// dynamic cache per linked field, merged back into the field afterwards.
//
// In a region every record of every interval is rated: a field the record
// misses inside the region takes the best cached match of the record's
// values that reaches into the region.
//
//   DareFlexDynCaches caches;
//   DareFlexReevalInput in{state, &inputs, &outputs, region, &amortized, parts};
//   std::unique_ptr<DareFlexIntervalHeap> rated;
//   dare_flex_reevaluate(in, collected, 2, &rated, &caches, rep);
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dare/flex/dare_flex_heap.h"
#include "dare/flex/dare_flex_region.h"
#include "dare/flex/dare_flex_state.h"

class AceReporter;
class DastDynFlexCache;
class TeraAmortizedQuery;

// Per output field and linked DareField the dynamic cache of one
// evaluation (null where the field is not reevaluated). Owns the caches.
struct DareFlexDynCaches {
    std::vector<std::vector<DastDynFlexCache*>> byOutput;
    DareFlexDynCaches() = default;
    DareFlexDynCaches(const DareFlexDynCaches&) = delete;
    DareFlexDynCaches& operator=(const DareFlexDynCaches&) = delete;
    ~DareFlexDynCaches() { clear(); }
    void clear();
    bool empty() const { return byOutput.empty(); }
};

struct DareFlexReevalInput {
    DareFlexState* state = nullptr;
    const std::vector<DareFlexInput>* inputs = nullptr;
    const std::vector<DareFlexOutput>* outputs = nullptr;
    const DareFlexRegion* region = nullptr;  // null: the whole query
    // Per input field its amortized query (null where none was built).
    const std::vector<TeraAmortizedQuery*>* amortized = nullptr;
    int queryParts = 0;  // query parts of the whole query (the dynamic caches' positions)
};

// Whether the collected intervals need a reevaluation: always in a region,
// otherwise when fields are marked as hit or searched with amortized hits.
bool dare_flex_needs_reeval(const DareFlexState& state, const DareFlexRegion* region);

// The fields reevaluated: the amortized and always-hit fields, in a region
// also every output field whose linked fields have a flex cache.
uint64_t dare_flex_reeval_mask(const DareFlexReevalInput& in);

// Reevaluates the intervals of collected in parts tasks (1 runs on the
// calling thread) into *rated (a heap with one assignment per query part of
// the state). caches gets the dynamic caches of every reevaluated field
// (those of the tasks merged into the first); *reevaluated (may be null) the
// number of intervals rated record by record. 0 or -1.
int dare_flex_reevaluate(const DareFlexReevalInput& in, DareFlexIntervalHeap* collected, int parts,
                         std::unique_ptr<DareFlexIntervalHeap>* rated, DareFlexDynCaches* caches,
                         int64_t* reevaluated, AceReporter* rep);
