/*
 * Turns one abstraction of a base into a base of its own, in which one record stands for a run of
 * source records. Static initialization registers make_abstract with DastBase; a request then
 * reaches make, which gets the intervals, builds the interval map, constructs the base with its
 * fields and checks each field before handing the base out. That interval map also answers map_up,
 * map_down and the graph mapping, and fields whose source has no map share it. The source is held
 * as a plain pointer that map_up still reads after construction.
 */
#include "dast/derived/dast_abstract_base.h"

#include <algorithm>

#include "ace/core/exception.h"
#include "ace/core/mem.h"
#include "ace/core/time_analysis.h"
#include "ace/core/tracer.h"
#include "dast/base/dast_graph_cands.h"
#include "dast/count/dast_abstraction_sorter.h"
#include "dast/method/dast_info_map.h"
#include "dast/method/dast_interval.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"

namespace {

constexpr const char* kSource = "kernel/dast/dast_abstract_base";

DastBaseRecall* make_abstract(DastBase* source, uint64_t mask) {
    return DastAbstractBase::make(source, mask);
}

// The plain base hands its abstraction requests to this room.
[[maybe_unused]] const bool kInstalled = (DastBase::set_abstract_base_maker(&make_abstract), true);

}  // namespace

// ---------------------------------------------------------------------------
// Fields

DastAbstractBaseField::DastAbstractBaseField(const DastBaseField& source, const DastIntervalArray& intervals,
                                             DastInfoMap* interval_map)
    : DastBaseField(source) {
    // The copy took a reference to the source's map; the field keeps a map
    // of its own instead.
    DastInfoMap* sourceMap = infoMap;
    // Recorded before infoMap is replaced: ok() needs it to tell a failed from_intervals, which
    // leaves infoMap null, from a field that had no map to combine.
    sourceHadMap_ = sourceMap != nullptr;
    if (sourceMap && sourceMap->can_abstract(intervals)) {
        infoMap = sourceMap->abstract(intervals);
        fieldType |= DastFieldFlags::INTERVAL;
    } else if (sourceMap) {
        infoMap = DastInfoMap::from_intervals(intervals, sourceMap, 0, 0);
        fieldType &= ~DastFieldFlags::INTERVAL;
    } else {
        // Each sharing field holds its own reference, which its destructor drops; the base
        // releases its reference separately.
        interval_map->retain();
        infoMap = interval_map;
        fieldType &= ~DastFieldFlags::INTERVAL;
    }
    // Released only now because both branches above read the source map while building the new
    // one.
    if (sourceMap) DastInfoMap::release(sourceMap);
    fieldType |= DastFieldFlags::MULTI_VALUED;
}

// Runs before the base class destructor, so borrowed is already set and infoMap already null when
// that one looks at the members.
DastAbstractBaseField::~DastAbstractBaseField() {
    borrowed = true;
    DastInfoMap::release(infoMap);
    infoMap = nullptr;
}

int DastAbstractBaseField::get_record_infos(uint32_t row, const uint32_t** out, AceAttach* arena,
                                            uint32_t* buffer, int size, uint32_t* from, uint32_t* to,
                                            bool plain) {
    if (!infoMap || infoMap->direction == 1)
        return DastBaseField::get_record_infos(row, out, arena, buffer, size, from, to, plain);
    *out = nullptr;
    if (from && to) {
        *from = row;
        *to = row + 1;
    }
    if (!arena) return -1;
    DastInfoList rows = infoMap->down_all(row, arena);
    const uint32_t* ids = nullptr;
    const int n = rows.is_absent() ? 0 : rows.expand_ids(&ids, arena);
    if (n <= 0) return 0;
    // A single source row needs no merging and may use the caller's buffer. The null range
    // pointers keep *from and *to on the abstract row set above, not on the source row.
    if (n == 1)
        return DastBaseField::get_record_infos(ids[0], out, arena, buffer, size, nullptr, nullptr, plain);
    // The entries of every source row in one array of the arena, starting at
    // twice the number of rows and doubled whenever it would fill up.
    int64_t cap = int64_t(2) * n, used = 0;
    auto* all = static_cast<uint32_t*>(arena->malloc(int64_t(sizeof(uint32_t)) * cap));
    for (int i = 0; i < n; ++i) {
        const uint32_t* e = nullptr;
        const int k = DastBaseField::get_record_infos(ids[i], &e, arena, nullptr, 0, nullptr, nullptr, plain);
        if (k <= 0) continue;
        // The >= keeps one slot free: with two rows cap starts at 4, so a first row of 4 entries
        // already doubles it to 8. A long row may need several doublings, hence the loop.
        while (used + k >= cap) {
            auto* grown = static_cast<uint32_t*>(arena->malloc(int64_t(sizeof(uint32_t)) * cap * 2));
            std::copy(all, all + used, grown);
            all = grown;
            cap *= 2;
        }
        std::copy(e, e + k, all + used);
        used += k;
    }
    // std::unique drops only neighbouring repeats, so the sort must come first: rows with {7, 3}
    // and {3} give {3, 7} and return 2. Under the trace switch the entries stay in source row
    // order.
    if (!ACE_TRACE("NO_ABSTRACTION_ALIAS_DEDUPE")) {
        std::sort(all, all + used);
        used = std::unique(all, all + used) - all;
    }
    *out = all;
    return int(used);
}

// ---------------------------------------------------------------------------
// The base

DastAbstractBase* DastAbstractBase::make(DastBase* source, uint64_t mask) {
    if (!source || !mask) return nullptr;
    // The array belongs to this function until the constructor takes it over, which is why a
    // failed map deletes it here while a failed field only releases the base.
    DastIntervalArray* intervals = source->get_abstraction(mask);
    if (!intervals)
        return static_cast<DastAbstractBase*>(ace_check_failed_ptr(
            kSource, __LINE__, "intervalArray = base->get_abstraction(pattern)", (long long)mask, nullptr));
    DastInfoMap* map =
        DastInfoMap::from_intervals(*intervals, nullptr, ACE_TRACE("BUILD_INTERVAL_SPEEDUP"), 2);
    if (!map) {
        delete intervals;
        return static_cast<DastAbstractBase*>(
            ace_check_failed_ptr(kSource, __LINE__, "intervalMap", 0, nullptr));
    }
    auto* base = new DastAbstractBase(source, mask, intervals, map);
    for (int i = 0; i < base->numFields; ++i) {
        if (base->fieldComp[i] && static_cast<DastAbstractBaseField*>(base->fieldComp[i])->ok()) continue;
        const int failed = i;
        DastBaseRecall::release(base);
        return static_cast<DastAbstractBase*>(ace_check_failed_ptr(
            kSource, __LINE__, "field->infoMap = DastInfoMap::from_intervals(...)", failed, nullptr));
    }
    return base;
}

DastAbstractBase::DastAbstractBase(DastBase* source, uint64_t mask, DastIntervalArray* intervals,
                                   DastInfoMap* map)
    : DastBase(*source), source_(source), mask_(mask), intervals_(intervals), intervalMap_(map) {
    // Ids start at 1, so the bound is one above the last abstract record: runs of 3 and 2 source
    // records give ids 1 and 2 and numRows_ 3.
    numRows_ = int(intervalMap_->get_upper_bound());
    numRecords = numRows_;
    contextMap_ = std::make_unique<DastBaseRecallContextMap>(this);
    for (int i = 0; i < numFields; ++i) {
        DastBaseField* f = source->get_field(i);
        time_analysis_log(f->get_name() ? f->get_name() : "", 1, ACE_TA_WALL, 0);
        fieldComp[i] = new DastAbstractBaseField(*f, *intervals_, intervalMap_);
    }
    numDetectors = source->numDetectors;
    for (int i = 0; i < numDetectors; ++i) detectorArray[i] = source->detectorArray[i];
    detectorFields = source->detectorFields;
}

DastAbstractBase::~DastAbstractBase() {
    contextMap_.reset();
    for (int i = 0; i < numFields; ++i) delete fieldComp[i];
    // With the count at zero the base class destructor has no deleted field to visit. intervals_
    // is freed after this body, so it outlives the fields and the map reference released below.
    numFields = 0;
    // The detectors belong to the source.
    for (int i = 0; i < MAX_DETECTORS; ++i) detectorArray[i] = nullptr;
    numDetectors = 0;
    DastInfoMap::release(intervalMap_);
    intervalMap_ = nullptr;
}

DastInfoMap* DastAbstractBase::get_info_map(int index) const {
    if (index >= 0 && index < numFields) return fieldComp[index]->infoMap;
    return intervalMap_;
}

DastInfoList DastAbstractBase::map_up(uint32_t id, int, AceAttach* arena) {
    // The record count includes the unused id 0, so a source of 800 records reports 801 and
    // accepts ids 1 to 800.
    if (!arena || id == 0 || id >= uint32_t(source_->get_num_records())) return {};
    const uint32_t up = intervalMap_->up(id);
    if (up == 0xFFFFFFFFu) return {};
    auto* one = static_cast<uint32_t*>(arena->malloc(sizeof(uint32_t)));
    *one = up;
    DastInfoList l;
    l.init_kind(1, one, false);
    return l;
}

DastInfoList DastAbstractBase::map_down(uint32_t id, int, AceAttach* arena) {
    if (!arena || id == 0 || id >= uint32_t(numRows_)) return {};
    return intervalMap_->down_all(id, arena);
}

int DastAbstractBase::map_graph(TeraScanGraph* graph, bool up) {
    if (!graph) return -1;
    dast_visit_graph_cands(graph, [&](TeraResult* r, TeraCand* c) {
        DastInfoList l;
        l.init_from_cand(c);
        DastInfoList m = up ? intervalMap_->up_list(l, &r->arena) : intervalMap_->down_list(l, &r->arena);
        // A candidate whose ids have no mapping keeps its old infos; the visit goes on with the
        // next one.
        if (m.is_absent()) return;
        if (m.kind == DastInfoList::OFFSETS && m.to_ranges(&r->arena) < 0) return;
        const int ranges = m.kind == DastInfoList::RANGES && m.count > 0 ? 1 : 0;
        // One extra slot holds the marker: a range from 4 up to but excluding 7 is stored as {0,
        // 4, 7} with n = 3. An empty list is stored with n = 0, though one element is still
        // allocated.
        const int n = m.count + ranges;
        auto* infos = static_cast<unsigned*>(r->arena.malloc(int64_t(sizeof(unsigned)) * (n ? n : 1)));
        if (ranges) infos[0] = 0;  // the range-list marker
        std::copy(m.data, m.data + m.count, infos + ranges);
        c->set_infos(n, infos);
    });
    return 0;
}

DastBaseRecall* DastAbstractBase::get_abstract_base(uint64_t pattern) {
    return pattern != 0 && pattern == mask_ ? this : nullptr;
}
