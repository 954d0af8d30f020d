// What a session's flex form keeps alive while its evaluation runs: a hold
// on the scan graph of every input field's query. The evaluation entries
// (one per base field searched, with their flex caches) belong to the
// session fields; the evaluation only points into them.
#pragma once

#include <vector>

class TeraScanGraph;

struct DareFlexFieldStore {
    DareFlexFieldStore() = default;
    DareFlexFieldStore(const DareFlexFieldStore&) = delete;
    DareFlexFieldStore& operator=(const DareFlexFieldStore&) = delete;
    ~DareFlexFieldStore();

    std::vector<TeraScanGraph*> graphs;  // one share each, released with the store
};
