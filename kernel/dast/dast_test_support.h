// Helpers shared by the tests of the base level: the values and the record
// ids of an info list as vectors, and a base owned until the test ends.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ace/mem.h"
#include "dare/dast_info_list.h"
#include "dast/dast_base.h"

using DastVals = std::vector<uint32_t>;

// The list's own values (ids, pairs or table indexes).
inline DastVals dast_values(const DastInfoList& l) {
    return l.count > 0 ? DastVals(l.data, l.data + l.count) : DastVals{};
}

// Every record id the list covers.
inline DastVals dast_records(const DastInfoList& l) {
    AceAttach arena;
    const uint32_t* ids = nullptr;
    int n = l.expand_ids(&ids, &arena);
    return n > 0 ? DastVals(ids, ids + n) : DastVals{};
}

// Releases the base it holds (bases are reference counted).
struct DastBaseDeleter {
    void operator()(DastBase* b) const { DastBaseRecall::release(b); }
};
using DastBasePtr = std::unique_ptr<DastBase, DastBaseDeleter>;
