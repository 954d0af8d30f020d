// DastBaseRecallContextMap: the context map of an abstract base, its context
// ids up and down through the base's abstraction map (the base's map_up and
// map_down). An abstract base and an abstract multi base own one; the
// abstraction sorters and the session context read folded records through
// it.
#pragma once

#include <cstdint>

#include "dast/method/dast_info_list.h"

class AceAttach;
class DastBaseRecall;

class DastBaseRecallContextMap {
  public:
    // base: the abstract base (not owned; it owns this map).
    explicit DastBaseRecallContextMap(DastBaseRecall* base) : base_(base) {}
    DastBaseRecallContextMap(const DastBaseRecallContextMap&) = delete;
    DastBaseRecallContextMap& operator=(const DastBaseRecallContextMap&) = delete;
    virtual ~DastBaseRecallContextMap() = default;

    virtual DastInfoList map_up(uint32_t id, AceAttach* arena) const;
    virtual DastInfoList map_down(uint32_t id, AceAttach* arena) const;
    // The source record ids folded under the n context ids, ascending and
    // each once, in arena: their number; -1 when an id has no mapping.
    int get_entry_ids(int n, const uint32_t* ids, const uint32_t** out, AceAttach* arena) const;

  private:
    DastBaseRecall* base_;
};
