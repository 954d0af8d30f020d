// What a session's flex form keeps alive while its evaluation runs: the
// evaluation entries of the input fields (one per base field searched) and
// the scan graphs of their queries. The evaluation only points into them.
#pragma once

#include <memory>
#include <vector>

#include "dare/result/dare_field.h"

class TeraScanGraph;

struct DareFlexFieldStore {
    DareFlexFieldStore() = default;
    DareFlexFieldStore(const DareFlexFieldStore&) = delete;
    DareFlexFieldStore& operator=(const DareFlexFieldStore&) = delete;
    ~DareFlexFieldStore();

    std::vector<std::unique_ptr<DareField>> fields;
    std::vector<TeraScanGraph*> graphs;  // released with the store
};
