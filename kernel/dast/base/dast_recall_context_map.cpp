/*
 * Translates context ids through the abstract base's own maps, and gathers the source records
 * behind several ids by mapping each one down, expanding the result and merging everything into
 * one list.
 */
#include "dast/base/dast_recall_context_map.h"

#include <algorithm>
#include <vector>

#include "ace/core/mem.h"
#include "dast/base/dast_base.h"

DastInfoList DastBaseRecallContextMap::map_up(uint32_t id, AceAttach* arena) const {
    return base_ ? base_->map_up(id, 0, arena) : DastInfoList();
}

DastInfoList DastBaseRecallContextMap::map_down(uint32_t id, AceAttach* arena) const {
    return base_ ? base_->map_down(id, 0, arena) : DastInfoList();
}

int DastBaseRecallContextMap::get_entry_ids(int n, const uint32_t* ids, const uint32_t** out,
                                            AceAttach* arena) const {
    *out = nullptr;
    if (n < 0 || (n && !ids) || !arena) return -1;
    std::vector<uint32_t> all;
    for (int i = 0; i < n; ++i) {
        DastInfoList l = map_down(ids[i], arena);
        if (l.is_absent()) return -1;
        const uint32_t* v = nullptr;
        const int k = l.expand_ids(&v, arena);
        if (k < 0) return -1;
        all.insert(all.end(), v, v + k);
    }
    // Sorting puts equal ids side by side, which unique needs: 7, 3, 7 becomes 3, 7.
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    // A result without ids still asks for one element, so the request is never for zero bytes.
    auto* d =
        static_cast<uint32_t*>(arena->malloc(int64_t(sizeof(uint32_t)) * (all.empty() ? 1 : all.size())));
    std::copy(all.begin(), all.end(), d);
    *out = d;
    return int(all.size());
}
