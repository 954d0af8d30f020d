// DastAbstractBase: a base whose records are the rows of one abstraction of
// another base, the maximal runs of consecutive records in which every field
// of a mask keeps its value (for example the households of a base of
// persons). Searching it finds groups of records instead of records.
//
// It shares the source base's data: its base part is a copy of the source's
// settings, its fields are DastAbstractBaseField copies of the source's
// fields (every member borrowed but the info map), and its detector slots
// point to the source's detectors. Only the interval information is its own:
// the abstraction's interval array (from the source's get_abstraction), a
// single interval map of direction 2 over it (abstract record u covers the
// source records B[u] .. B[u+1] - 1) and the recall context map that turns
// abstract records into the source records folded under them.
//
// Made by the source base's get_abstract_base, once per mask under the
// cache's lock, and held by that cache until the source is cleaned or
// destroyed; it must not outlive the source. After construction it is only
// read, by any number of threads.
#pragma once

#include <cstdint>
#include <memory>

#include "dast/base/dast_base.h"
#include "dast/base/dast_base_field.h"

class DastBaseRecallContextMap;
class DastInfoMap;
class DastIntervalArray;

// A field of an abstract base: the source field's members (borrowed) with an
// info map of its own.
class DastAbstractBaseField : public DastBaseField {
  public:
    // The copy of source for the abstraction's intervals and interval map:
    //  - a source info map that can be abstracted to the intervals gives its
    //    abstract map, INTERVAL set;
    //  - another single source map gives the interval map relating the
    //    source rows to the abstract records (direction 0), INTERVAL cleared;
    //  - without source map the abstraction's interval map is shared,
    //    INTERVAL cleared.
    // MULTI_VALUED is set in every case. ok() tells whether the map could be
    // made (a source map of another kind cannot be combined).
    DastAbstractBaseField(const DastBaseField& source, const DastIntervalArray& intervals,
                          DastInfoMap* interval_map);
    // Releases its own info map; the source's members are left alone.
    ~DastAbstractBaseField() override;
    bool ok() const { return infoMap != nullptr || !sourceHadMap_; }

    // Without an info map, or through a run map (direction 1), the source
    // field's rows. Otherwise row is an abstract record: *from = row, *to =
    // row + 1, and the entries of its source rows, sorted ascending without
    // repeats (repeats kept under the trace switch
    // "NO_ABSTRACTION_ALIAS_DEDUPE"), in arena.
    int get_record_infos(uint32_t row, const uint32_t** out, AceAttach* arena, uint32_t* buffer, int size,
                         uint32_t* from, uint32_t* to, bool plain) override;
    // Its rows are answered here, not by the stored cell alone.
    const AceIdMap* record_cell_map() const override { return nullptr; }

  private:
    bool sourceHadMap_ = false;
};

class DastAbstractBase : public DastBase {
  public:
    // The abstract base of source for mask, or null with a check report when
    // the mask has no interval array (a bit that no abstraction level or
    // OPTIMIZED field covers) or a field's info map cannot be combined with
    // it. Never a half-made base.
    static DastAbstractBase* make(DastBase* source, uint64_t mask);
    ~DastAbstractBase() override;

    uint64_t get_abstraction_mask() const override { return mask_; }
    int get_num_records() const override { return numRows_; }
    DastBaseRecallContextMap* get_recall_context_map() const override { return contextMap_.get(); }
    // Field i's info map, or the abstraction's interval map for an index
    // outside the fields.
    DastInfoMap* get_info_map(int index) const;
    const DastIntervalArray* get_intervals() const { return intervals_.get(); }
    DastBase* get_source() const { return source_; }

    // Abstract record id -> the source records it covers (map_down) and
    // source record id -> its abstract record (map_up), as lists in arena;
    // an absent list outside the ids.
    DastInfoList map_up(uint32_t id, int arg, AceAttach* arena) override;
    DastInfoList map_down(uint32_t id, int arg, AceAttach* arena) override;
    // The same over every candidate of every edge result of a graph: its
    // record ids replaced by the mapped ones (ranges kept as ranges, the new
    // arrays in the result's arena); a missing string becomes "%%%UNDEF%%%",
    // an empty one "-BLANK-". 0; -1 for a null graph.
    int map_graph_up(TeraScanGraph* graph, int arg) override { return map_graph(graph, true); }
    int map_graph_down(TeraScanGraph* graph, int arg) override { return map_graph(graph, false); }

    // Its own mask gives the base itself; an abstraction of an abstract base
    // is not made (null).
    DastBaseRecall* get_abstract_base(uint64_t pattern) override;

  private:
    DastAbstractBase(DastBase* source, uint64_t mask, DastIntervalArray* intervals, DastInfoMap* map);
    int map_graph(TeraScanGraph* graph, bool up);

    DastBase* source_;
    uint64_t mask_;
    int numRows_ = 0;
    std::unique_ptr<DastIntervalArray> intervals_;
    DastInfoMap* intervalMap_ = nullptr;  // one reference
    std::unique_ptr<DastBaseRecallContextMap> contextMap_;
};
