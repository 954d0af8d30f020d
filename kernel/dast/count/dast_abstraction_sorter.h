// Context sorters: which entry of a field stands for a context id when
// records are sorted by that field.
//
// A field's sort key of a record is one of its entry ids (an ADVANCED
// field's entries are numbered in collation order). A record may hold several
// entries, and in an abstracted context one context id stands for a group of
// folded records. The abstraction sorters take the first, the smallest or the
// largest entry over the folded records; the limit sorter takes the first
// entry that a field's value ranges accept. Keys are entry ids (unsigned
// 32-bit, compared as such) or -1 for none.
//
// The recall context map of an abstract base (dast/base) turns context ids
// into the record ids of the source base folded under them (through the
// base's map_down); a plain base has none, and the abstraction sorters then
// find no key.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "dast/base/dast_recall_context_map.h"
#include "dast/method/dast_info_list.h"

class AceAttach;
class AceIdMap;
class DastBaseMethod;
class DastBaseRecall;
class DastInfoMap;

class ContextSorter {
  public:
    ContextSorter() = default;
    ContextSorter(const ContextSorter&) = delete;
    ContextSorter& operator=(const ContextSorter&) = delete;
    virtual ~ContextSorter() = default;

    // The entry id that stands for context id a; -1 for none.
    virtual int64_t key(uint32_t a) = 0;
    // The abstraction type it sorts by (2 First, 4 Min, 8 Max); 0 for a
    // sorter of another kind.
    virtual int abstraction_type() const { return 0; }

    // Only entries e with from <= e < to of one range count (replacing any
    // ranges; none: every entry counts).
    void set_ranges(std::vector<std::pair<uint32_t, uint32_t>> ranges);
    // A fresh abstraction state over map (null: none).
    void set_abstraction(const DastBaseRecallContextMap* map) { abstractionMap = map; }

    DastInfoMap* infoMap = nullptr;                            // the sort field's info map, or null
    AceIdMap* entryMap = nullptr;                              // row to its entry ids, or null
    DastBaseMethod* method = nullptr;                          // the entries of a row without entry map
    const DastInfoList* filter = nullptr;                      // only ids in it are used, when set
    const DastBaseRecallContextMap* abstractionMap = nullptr;  // context ids to folded ids

  protected:
    // The entries of row r in arena (or in the maps): their number (0 for none).
    int entries(uint32_t r, const uint32_t** out, AceAttach* arena) const;
    bool accepted(uint32_t entry) const;
    bool passes(uint32_t id) const { return !filter || filter->is_absent() || filter->contains(id); }
    // The image of context id a through the info map: direction 1 up,
    // direction 0 down, direction 2 (or no map) not applied (c kept).
    uint32_t image(uint32_t a, uint32_t c) const;
    // The folded ids of a through the abstraction map: their number, -1 (with
    // a check report) when the map fails, -2 without abstraction state.
    int folded(uint32_t a, const uint32_t** out, AceAttach* arena) const;
    // Min (take_max false) or Max over the folded records of a.
    int64_t extreme(uint32_t a, bool take_max);

    std::vector<std::pair<uint32_t, uint32_t>> ranges_;  // the range list, sorted by from
};

// The first accepted entry over the folded records.
class FirstAbstractionSorter : public ContextSorter {
  public:
    int64_t key(uint32_t a) override;
    int abstraction_type() const override { return 2; }
};

// The smallest accepted entry over the folded records.
class MinAbstractionSorter : public ContextSorter {
  public:
    int64_t key(uint32_t a) override { return extreme(a, false); }
    int abstraction_type() const override { return 4; }
};

// The largest accepted entry over the folded records.
class MaxAbstractionSorter : public ContextSorter {
  public:
    int64_t key(uint32_t a) override { return extreme(a, true); }
    int abstraction_type() const override { return 8; }
};

// The first accepted entry of the context id itself (through the info map's
// up image); no abstraction state.
class LimitSorter : public ContextSorter {
  public:
    int64_t key(uint32_t a) override;
};

// The sorter of an abstraction type: 2 First, 4 Min, 8 Max; null otherwise.
std::unique_ptr<ContextSorter> dast_make_abstraction_sorter(int abstraction);
