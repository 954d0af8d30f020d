// DastInfoMap and its three kinds.
#include "dast/method/dast_info_map.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "ace/container/bulk.h"
#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "ace/core/time_analysis.h"
#include "ace/io/file.h"

namespace {

using Lists = std::vector<std::vector<uint32_t>>;

constexpr uint32_t kNone = 0xFFFFFFFFu;

// Builds an id map from one list per key (keys 0..lists.size()-1).
int build_map(AceIdMap* map, const Lists& lists) {
    map->clear();
    if (lists.empty()) return 0;
    AceBulk bulk;
    // A key without values keeps its null pointer, so list k still belongs to key k: {{}, {7}}
    // gives a null entry for key 0 and one value for key 1.
    std::vector<AceBulk::List*> ptrs(lists.size(), nullptr);
    for (size_t k = 0; k < lists.size(); k++) {
        if (lists[k].empty()) continue;
        AceBulk::List* l = bulk.alloc(int(lists[k].size()));
        std::memcpy(l->values, lists[k].data(), lists[k].size() * sizeof(uint32_t));
        ptrs[k] = l;
    }
    return map->build(unsigned(lists.size()), ptrs.data());
}

std::vector<uint32_t> values_of(const AceIdMap* map, uint32_t key) {
    AceIdValues v = map->get_values(key);
    return std::vector<uint32_t>(v.values, v.values + v.count);
}

// Every key's values as lists.
Lists lists_of(const AceIdMap* map) {
    Lists l(map->numKeys);
    for (uint32_t k = 0; k < map->numKeys; k++) l[k] = values_of(map, k);
    return l;
}

uint32_t* map_new_array(AceAttach* arena, int64_t n) {
    return static_cast<uint32_t*>(arena->malloc(std::max<int64_t>(n, 1) * 4));
}

// Copies the ids into the arena so that the list can outlive the vector. An empty vector gives
// count 0 with null data, a present but empty list rather than an absent one.
DastInfoList ids_list(const std::vector<uint32_t>& v, AceAttach* arena) {
    uint32_t* d = map_new_array(arena, int64_t(v.size()));
    if (!v.empty()) std::memcpy(d, v.data(), v.size() * 4);
    DastInfoList l;
    l.init_kind(int(v.size()), v.empty() ? nullptr : d, false);
    return l;
}

DastInfoList one_id(uint32_t id, AceAttach* arena) {
    return ids_list({id}, arena);
}

// The list as [from, to) pairs (kind 2): offset ranges looked up, ids joined
// into runs.
DastInfoList as_pairs(DastInfoList l, AceAttach* arena) {
    if (l.kind == DastInfoList::OFFSETS) {
        l.to_ranges(arena);
    } else if (l.kind == DastInfoList::IDS) {
        // Lone ids need two entries apiece, hence 2 * count. Ids are expected in ascending order:
        // {2, 3, 3, 7} opens [2, 3), grows it to [2, 4) at the first 3, skips the second 3 because
        // it lies below the end 4, and opens [7, 8).
        uint32_t* d = map_new_array(arena, 2 * int64_t(std::max(l.count, 0)));
        int w = 0;
        for (int i = 0; i < l.count; i++) {
            uint32_t x = l.data[i];
            if (w > 0 && d[w - 1] == x) {
                d[w - 1] = x + 1;
            } else if (!(w > 0 && x < d[w - 1])) {
                d[w++] = x;
                d[w++] = x + 1;
            }
        }
        l.init_ranges(w, w ? d : nullptr);
    }
    return l;
}

// Appends [f, t) to a pair array, joining it to the last pair when they
// overlap or touch, dropping it when empty.
void put_pair(uint32_t* d, int* w, uint32_t f, uint32_t t) {
    if (f >= t) return;
    // The new pair is compared with the last one alone, so callers must add pairs by ascending
    // start. The max keeps a contained pair from shrinking it: after [1, 6), adding [2, 3) leaves
    // [1, 6), while [6, 8) extends it to [1, 8).
    if (*w > 0 && f <= d[*w - 1]) {
        d[*w - 1] = std::max(d[*w - 1], t);
        return;
    }
    d[(*w)++] = f;
    d[(*w)++] = t;
}

// The list of the output of an array mapping: ids for an id list, pairs
// otherwise.
DastInfoList list_of(int n, const uint32_t* out, bool ranges) {
    DastInfoList l;
    if (n < 0) return l;
    l.init_kind(n, n ? out : nullptr, ranges);
    return l;
}

// Sorted union of several value lists.
void unite_into(std::vector<uint32_t>* acc, const uint32_t* v, unsigned n) {
    // Just appends; the result is neither sorted nor free of repeats until finish_union has run.
    acc->insert(acc->end(), v, v + n);
}
void finish_union(std::vector<uint32_t>* acc) {
    std::sort(acc->begin(), acc->end());
    acc->erase(std::unique(acc->begin(), acc->end()), acc->end());
}

// The values of an id-map entry as a list of ids (pointing into the map).
DastInfoList values_list(AceIdValues v) {
    DastInfoList l;
    l.init_kind(int(v.count), v.values, false);
    return l;
}

// n ids (or [from, to) pairs) passed through a list mapping of a map, handed
// out as [from, to) pairs.
template <class Map>
int array_through(int n, const uint32_t* ids, const uint32_t** out, bool asRanges, AceAttach* arena,
                  Map map) {
    // The output is pairs even when the input was plain ids, so the returned count is of array
    // entries, two per range. The mapped list may be of the offsets kind, and as_pairs turns that
    // into real ranges before the pointer is handed out.
    DastInfoList l;
    l.init_kind(n, ids, asRanges);
    DastInfoList r = as_pairs(map(l, arena), arena);
    *out = r.data;
    return r.count;
}

}  // namespace

// ---- Shared operations ----

DastInfoMap* DastInfoMap::load(AceFile* file) {
    // Declared outside the try block so that the catch can free a half-read map; it is still null
    // if reading the direction or kind throws, and deleting null does nothing.
    DastInfoMap* map = nullptr;
    try {
        uint32_t dir = uint32_t(file->get_int());
        int kind = file->get_int();
        switch (kind) {
            case KIND_SINGLE:
                map = new DastSingleInfoMap(dir, 0);
                break;
            case KIND_INTERVAL:
                map = new DastIntervalInfoMap(dir);
                break;
            case KIND_OFFSET:
                map = new DastOffsetInfoMap(0);
                map->direction = dir;
                break;
            default:
                return nullptr;
        }
        if (map->read(file) < 0) {
            delete map;
            return nullptr;
        }
        return map;
    } catch (const AceException& e) {
        e.print(AceReporter::follow_default());
        delete map;
        return nullptr;
    }
}

int DastInfoMap::store(const DastInfoMap* map, AceFile* file) {
    // The direction goes first and save then writes the kind, the order in which load reads them
    // back.
    file->put_int(int32_t(map->direction));
    map->save(file);
    return 0;
}

int DastInfoMap::release(DastInfoMap* map) {
    if (!map) return 0;
    // fetch_sub returns the count before the decrement, so n is what remains: from 2 the call
    // returns 1 and keeps the map, from 1 it returns 0 and deletes it. acq_rel makes the other
    // holders' writes visible to the thread that deletes.
    int n = map->refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (n <= 0) delete map;
    return n;
}

DastInfoList DastInfoMap::rows_to_records(const DastInfoMap* map, const DastInfoList& list,
                                          AceAttach* arena) {
    if (!map) return DastInfoList();
    // With directions 0 and 2, going up leads from rows to records; with direction 1, going down
    // does, which is why records_to_rows makes the opposite choice. A null map or another
    // direction gives an absent list.
    if (map->direction == 0 || map->direction == 2) return map->up_list(list, arena);
    if (map->direction == 1) return map->down_list(list, arena);
    return DastInfoList();
}

DastInfoList DastInfoMap::records_to_rows(const DastInfoMap* map, const DastInfoList& list,
                                          AceAttach* arena) {
    if (!map) return DastInfoList();
    if (map->direction == 0 || map->direction == 2) return map->down_list(list, arena);
    if (map->direction == 1) return map->up_list(list, arena);
    return DastInfoList();
}

uint32_t DastInfoMap::record_to_row(const DastInfoMap* map, uint32_t record) {
    if (!map) return 0;
    if (map->direction == 0 || map->direction == 2) return map->down(record);
    if (map->direction == 1) return map->up(record);
    return 0;
}

int DastInfoMap::record_to_row_range(const DastInfoMap* map, uint32_t record, uint32_t* row, uint32_t* from,
                                     uint32_t* to) {
    // For a null map or another direction the outputs are left untouched although 0 is returned.
    // With direction 0 or 2 the range is the record alone, [record, record + 1).
    if (!map) return 0;
    if (map->direction == 0 || map->direction == 2) {
        *row = record;
        *from = record;
        *to = record + 1;
    } else if (map->direction == 1) {
        map->row_range_of(record, row, from, to);
    }
    return 0;
}

DastInfoList DastInfoMap::records_of_row(const DastInfoMap* map, uint32_t row, AceAttach* arena) {
    if (!map) return DastInfoList();
    if (map->direction == 0 || map->direction == 2) return map->up_all(row, arena);
    if (map->direction == 1) return map->down_all(row, arena);
    return DastInfoList();
}

DastInfoMap* DastInfoMap::from_intervals(const DastIntervalArray& intervals, const DastInfoMap* fieldMap,
                                         int speedup, uint32_t direction) {
    if (!fieldMap) {
        time_analysis_open("ABSTRACTION_MAP_SINGLE", 0, ACE_TA_WALL, 1);
        AceTimeSectionEnd end(1);
        DastSingleInfoMap* m = new DastSingleInfoMap(direction, speedup);
        m->singleReverse.copy_from(intervals, true);
        // Builds the forward table now for speedup 1, or for speedup 0 with direction 2. Otherwise
        // up() searches the boundaries until get_forward() is called.
        if (speedup == 1 || (speedup == 0 && direction == 2)) m->build_forward();
        return m;
    }
    if (fieldMap->kind() != KIND_SINGLE) return nullptr;
    time_analysis_open("ABSTRACTION_MAP_INTERVAL", 0, ACE_TA_WALL, 1);
    AceTimeSectionEnd end(1);
    const DastIntervalArray& P = *fieldMap->get_intervals();
    const DastIntervalArray& A = intervals;
    DastIntervalInfoMap* m = new DastIntervalInfoMap(direction);
    // Range u is [boundaries[u], boundaries[u + 1]) with u from 1, so it takes three boundaries to
    // hold one range; with fewer, the id maps stay empty.
    if (P.count < 3) return m;
    Lists fwd(P.count), rev(A.count);
    // One merge walk: row r and interval g relate when their ranges overlap.
    uint32_t r = 1, g = 1;
    // With P {0, 1, 4, 7} and A {0, 1, 3, 7}, row 1 [1, 4) meets intervals 1 [1, 3) and 2 [3, 7),
    // and row 2 [4, 7) meets 2. So fwd is 1:{1, 2}, 2:{2} and rev is 1:{1}, 2:{1, 2}. Values are
    // appended in ascending order without repeats, so no finish_union is needed.
    while (r + 1 < P.count && g + 1 < A.count) {
        uint32_t rf = P.boundaries[r], rt = P.boundaries[r + 1];
        uint32_t gf = A.boundaries[g], gt = A.boundaries[g + 1];
        if (rf < gt && gf < rt) {
            fwd[r].push_back(g);
            rev[g].push_back(r);
        }
        if (rt < gt)
            r++;
        else if (gt < rt)
            g++;
        else {
            r++;
            g++;
        }
    }
    build_map(m->intForward, fwd);
    build_map(m->intReverse, rev);
    return m;
}

DastInfoMap* DastInfoMap::compose(DastInfoMap* first, DastInfoMap* second) {
    if (!first && !second) return nullptr;
    if (!first || !second) {
        // The surviving map itself is returned with an extra reference, so releasing the result
        // doesn't take away the argument's own.
        DastInfoMap* m = first ? first : second;
        m->retain();
        return m;
    }
    int k1 = first->kind(), k2 = second->kind();
    if (k1 == KIND_SINGLE && k2 == KIND_SINGLE) {
        const DastIntervalArray& B1 = *first->get_intervals();
        const DastIntervalArray& B2 = *second->get_intervals();
        DastSingleInfoMap* m = new DastSingleInfoMap(1, 0);
        for (uint32_t i = 0; i < B1.count; i++) {
            // First's boundaries are range numbers of second, so they are looked up in B2. B1 {0,
            // 1, 3, 5} over B2 {0, 1, 4, 6, 9, 12} gives {0, 1, 6, 12}: new range 1 joins B2's
            // ranges 1 and 2. Boundaries past B2's table are clamped to its last value.
            uint32_t x = B1.boundaries[i] < B2.count ? B2.boundaries[B1.boundaries[i]] : B2.last();
            m->singleReverse.add(x, false);
        }
        m->build_forward();
        return m;
    }
    if (k1 == KIND_SINGLE && k2 == KIND_INTERVAL) {
        const DastIntervalArray& B1 = *first->get_intervals();
        const AceIdMap* f1 = first->get_forward();
        DastIntervalInfoMap* s = static_cast<DastIntervalInfoMap*>(second);
        DastIntervalInfoMap* m = new DastIntervalInfoMap(0);
        Lists fwd(B1.count > 0 ? B1.count - 1 : 0), rev(s->intReverse->numKeys);
        for (uint32_t u = 1; u < fwd.size(); u++) {
            for (uint32_t x = B1.boundaries[u]; x < B1.boundaries[u + 1]; x++) {
                AceIdValues v = s->intForward->get_values(x);
                unite_into(&fwd[u], v.values, v.count);
            }
            finish_union(&fwd[u]);
        }
        // The reverse is worked out from the two backward lookups, second's first and then
        // first's: from k to the ids x, then from x to the range of first that holds it.
        for (uint32_t k = 1; k < rev.size(); k++) {
            AceIdValues v = s->intReverse->get_values(k);
            for (unsigned i = 0; i < v.count; i++) {
                AceIdValues w = f1 ? f1->get_values(v.values[i]) : AceIdValues{0, nullptr};
                unite_into(&rev[k], w.values, w.count);
            }
            finish_union(&rev[k]);
        }
        build_map(m->intForward, fwd);
        build_map(m->intReverse, rev);
        return m;
    }
    if (k1 == KIND_INTERVAL && k2 == KIND_SINGLE) {
        DastIntervalInfoMap* f = static_cast<DastIntervalInfoMap*>(first);
        const DastIntervalArray& B2 = *second->get_intervals();
        const AceIdMap* f2 = second->get_forward();
        DastIntervalInfoMap* m = new DastIntervalInfoMap(0);
        Lists fwd(f->intForward->numKeys), rev(B2.count > 0 ? B2.last() : 0);
        for (uint32_t k = 1; k < fwd.size(); k++) {
            AceIdValues v = f->intForward->get_values(k);
            for (unsigned i = 0; i < v.count; i++) {
                uint32_t a, b;
                if (!B2.get_range(v.values[i], &a, &b)) continue;
                for (uint32_t x = a; x < b; x++) fwd[k].push_back(x);
            }
            finish_union(&fwd[k]);
        }
        for (uint32_t x = 1; x < rev.size(); x++) {
            AceIdValues w = f2 ? f2->get_values(x) : AceIdValues{0, nullptr};
            for (unsigned i = 0; i < w.count; i++) {
                AceIdValues r = f->intReverse->get_values(w.values[i]);
                unite_into(&rev[x], r.values, r.count);
            }
            finish_union(&rev[x]);
        }
        build_map(m->intForward, fwd);
        build_map(m->intReverse, rev);
        return m;
    }
    if (k1 == KIND_INTERVAL && k2 == KIND_INTERVAL) {
        DastIntervalInfoMap* f = static_cast<DastIntervalInfoMap*>(first);
        DastIntervalInfoMap* s = static_cast<DastIntervalInfoMap*>(second);
        DastIntervalInfoMap* m = new DastIntervalInfoMap(0);
        Lists fwd(f->intForward->numKeys), rev(s->intReverse->numKeys);
        // Chains the two relations: if first has 1:{2, 3} and second has 2:{5}, 3:{5, 6}, key 1
        // collects 5, 5, 6 and ends as {5, 6}.
        for (uint32_t k = 1; k < fwd.size(); k++) {
            AceIdValues v = f->intForward->get_values(k);
            for (unsigned i = 0; i < v.count; i++) {
                AceIdValues w = s->intForward->get_values(v.values[i]);
                unite_into(&fwd[k], w.values, w.count);
            }
            finish_union(&fwd[k]);
        }
        for (uint32_t k = 1; k < rev.size(); k++) {
            AceIdValues v = s->intReverse->get_values(k);
            for (unsigned i = 0; i < v.count; i++) {
                AceIdValues w = f->intReverse->get_values(v.values[i]);
                unite_into(&rev[k], w.values, w.count);
            }
            finish_union(&rev[k]);
        }
        build_map(m->intForward, fwd);
        build_map(m->intReverse, rev);
        return m;
    }
    if (k1 == KIND_SINGLE && k2 == KIND_OFFSET) {
        uint32_t off = uint32_t(static_cast<DastOffsetInfoMap*>(second)->offset);
        const DastIntervalArray& B = *first->get_intervals();
        DastSingleInfoMap* m = new DastSingleInfoMap(first->direction, 0);
        // Direction 2 moves the range numbers, the others move the ids. With B {0, 1, 4} and off
        // 2, direction 2 gives {0, 0, 0, 1, 4}, so [1, 4) becomes range 3; otherwise {2, 3, 6}
        // results and range 1 becomes [3, 6).
        if (first->direction == 2) {
            for (uint32_t i = 0; i < off; i++) m->singleReverse.add(0, true);
            for (uint32_t i = 0; i < B.count; i++) m->singleReverse.add(B.boundaries[i], true);
        } else {
            for (uint32_t i = 0; i < B.count; i++) m->singleReverse.add(B.boundaries[i] + off, false);
        }
        m->build_forward();
        return m;
    }
    if (k1 == KIND_INTERVAL && k2 == KIND_OFFSET) {
        uint32_t off = uint32_t(static_cast<DastOffsetInfoMap*>(second)->offset);
        DastIntervalInfoMap* f = static_cast<DastIntervalInfoMap*>(first);
        DastIntervalInfoMap* m = new DastIntervalInfoMap(first->direction);
        Lists fwd = lists_of(f->intForward);
        for (auto& l : fwd)
            for (uint32_t& v : l) v += off;
        // Forward values and reverse keys must shift together. With off 2, 1:{3} becomes 1:{5},
        // and the reverse entry 3:{1} moves to key 5; the first off keys stay empty.
        Lists rev(size_t(f->intReverse->numKeys) + off);
        for (uint32_t k = 0; k < f->intReverse->numKeys; k++)
            rev[size_t(k) + off] = values_of(f->intReverse, k);
        build_map(m->intForward, fwd);
        build_map(m->intReverse, rev);
        return m;
    }
    return nullptr;
}

// ---- DastSingleInfoMap ----

DastSingleInfoMap::DastSingleInfoMap(uint32_t dir, int sp) : DastInfoMap(dir), speedup(sp) {}

DastSingleInfoMap::~DastSingleInfoMap() {
    delete singleForward.load();
    singleReverse.clear();
}

int DastSingleInfoMap::build_forward() {
    const DastIntervalArray& B = singleReverse;
    auto* fresh = new AceIdMap;
    int rc = 0;
    if (B.count >= 2) {
        // Spells out the range number id by id: B {0, 1, 4, 6} gives ids 1 to 3 the value 1 and
        // ids 4 and 5 the value 2. Sizing by B.last() is enough since that boundary is exclusive.
        Lists lists(B.last());
        for (uint32_t u = 1; u + 1 < B.count; u++)
            for (uint32_t x = B.boundaries[u]; x < B.boundaries[u + 1] && x < lists.size(); x++)
                lists[x].assign(1, u);
        rc = build_map(fresh, lists) < 0 ? -1 : 0;
    }
    // The table is published after build_map has run, and the release half pairs with the acquire
    // loads elsewhere. The old table is deleted at once, so a pointer got earlier from
    // get_forward(), or a list that points into it, is no longer valid.
    delete singleForward.exchange(fresh, std::memory_order_acq_rel);
    return rc;
}

const AceIdMap* DastSingleInfoMap::get_forward() {
    // call_once lets concurrent first callers build a single table; one that read or
    // from_intervals already put in place is kept.
    std::call_once(forwardOnce_, [this] {
        if (!singleForward.load(std::memory_order_acquire)) build_forward();
    });
    return singleForward.load(std::memory_order_acquire);
}

int DastSingleInfoMap::read(AceFile* file) {
    // Fields come in the order save wrote them: flag, optional forward table, boundaries, speedup.
    // The kind was already consumed by load. A forward table that fails to read is dropped before
    // it can replace the current one.
    int hasForward = file->get_int();
    if (hasForward) {
        auto* fresh = new AceIdMap;
        if (fresh->read(file) < 0) {
            delete fresh;
            return ace_check_failed(__FILE__, __LINE__, "singleForward->read(file)", -1, -1);
        }
        delete singleForward.exchange(fresh);
    }
    if (singleReverse.read(file) < 0)
        return ace_check_failed(__FILE__, __LINE__, "singleReverse->read(file)", -1, -1);
    speedup = file->get_int();
    return 0;
}

void DastSingleInfoMap::save(AceFile* file) const {
    file->put_int(KIND_SINGLE);
    const AceIdMap* forward = singleForward.load(std::memory_order_acquire);
    file->put_int(forward ? 1 : 0);
    if (forward) forward->save(file);
    singleReverse.save(file);
    file->put_int(speedup);
}

// The record's row is the range that holds it, and the row's extent is given by the two boundaries
// around it. The kNone test keeps *row + 1 from wrapping to 0 when there is no row.
int DastSingleInfoMap::row_range_of(uint32_t record, uint32_t* row, uint32_t* from, uint32_t* to) const {
    *row = up(record);
    *from = singleReverse.get(*row);
    *to = *row == kNone ? kNone : singleReverse.get(*row + 1);
    return 0;
}

int DastSingleInfoMap::rows_of(uint32_t record, const uint32_t** rows, uint32_t* from, uint32_t* to,
                               AceAttach* arena) const {
    // In direction 1 a record lies in one row, and the range covers that row's whole extent. In
    // the other directions the rows are the ids below the record: with boundaries {0, 1, 4},
    // record 1 gives rows 1, 2 and 3.
    if (direction == 1) {
        uint32_t* r = map_new_array(arena, 1);
        row_range_of(record, r, from, to);
        *rows = r;
        return 1;
    }
    const uint32_t* ids = nullptr;
    int n = down_all(record, arena).expand_ids(&ids, arena);
    *rows = ids;
    *from = record;
    *to = record + 1;
    return n < 0 ? 0 : n;
}

int64_t DastSingleInfoMap::get_num_entries(const DastInfoList& context) const {
    time_analysis_open("SINGLE_MAP_GET_NUM_ENTRIES", 0, ACE_TA_WALL, 1);
    AceTimeSectionEnd end(1);
    const DastIntervalArray& B = singleReverse;
    int64_t n = 0;
    switch (context.kind) {
        case DastInfoList::ABSENT:
            // Index 0 isn't counted as a range and the last boundary is just an end, so {0, 1, 4,
            // 6} counts 4 - 2 = 2 ranges.
            return int64_t(B.count) - 2;
        case DastInfoList::IDS:
            time_analysis_note(ACE_TA_WALL, ACE_TA_VALUE, "Single Context");
            // Counts the ranges touched and relies on ascending ids. With B {0, 1, 4, 6} and ids
            // {1, 2, 5}, 1 counts range 1 and the skip up to e = 4 passes over 2, then 5 counts
            // range 2, for a result of 2.
            for (int i = 0; i < context.count;) {
                uint32_t u = B.find(context.data[i]);
                uint32_t e = B.get(u + 1);
                n++;
                i++;
                while (i < context.count && context.data[i] < e) i++;
            }
            return n;
        case DastInfoList::RANGES: {
            time_analysis_note(ACE_TA_WALL, ACE_TA_VALUE, "Interval Context");
            uint32_t u = 0, e = 0;
            for (int i = 0; i + 1 < context.count; i += 2) {
                uint32_t f = context.data[i], t = context.data[i + 1];
                if (f >= t) continue;
                // u is the last counted range and e its end, carried across pairs so that a range
                // shared by two pairs counts once. With B {0, 1, 4, 6, 9}, [2, 5) counts ranges 1
                // and 2 and leaves e = 6; [5, 8) starts below 6, so it adds just range 3, giving
                // 3.
                if (f >= e) {
                    u = B.find(f);
                    e = B.get(u + 1);
                    n++;
                }
                if (e < t) {
                    uint32_t h = B.find(t - 1);
                    e = B.get(h + 1);
                    n += int64_t(h) - int64_t(u);
                    u = h;
                }
            }
            return n;
        }
        default:
            AceReporter::warning(
                AceReporter::follow_default(),
                "Unexpected type for context list in DastSingleInfoMap::get_num_entries(context).\n");
            return -1;
    }
}

uint32_t DastSingleInfoMap::get_upper_bound() const {
    return singleReverse.count ? singleReverse.count - 1 : 0;
}

uint32_t DastSingleInfoMap::up(uint32_t id) const {
    const AceIdMap* forward = singleForward.load(std::memory_order_acquire);
    if (forward) return forward->get_first(id);
    return singleReverse.find(id);
}

int DastSingleInfoMap::up_array(int n, const uint32_t* ids, const uint32_t** out, bool asRanges,
                                AceAttach* arena) const {
    if (n < 0) return -1;
    uint32_t* d = map_new_array(arena, n);
    int w = 0;
    if (asRanges) {
        for (int i = 0; i + 1 < n; i += 2) {
            // Range ends are exclusive, so the last id is mapped and 1 added back: with B {0, 1,
            // 4, 6}, [2, 5) gives up(2) = 1 and up(4) + 1 = 3, the pair [1, 3). Empty pairs are
            // skipped because their last id would lie before the first.
            if (ids[i] >= ids[i + 1]) continue;
            put_pair(d, &w, up(ids[i]), up(ids[i + 1] - 1) + 1);
        }
    } else {
        for (int i = 0; i < n; i++) {
            uint32_t u = up(ids[i]);
            if (w == 0 || d[w - 1] != u) d[w++] = u;
        }
    }
    *out = d;
    return w;
}

DastInfoList DastSingleInfoMap::up_all(uint32_t id, AceAttach* arena) const {
    if (const AceIdMap* forward = singleForward.load(std::memory_order_acquire)) {
        // Points into the forward table, so the list is valid only while that table exists; the
        // search path below puts its id into the arena.
        return values_list(forward->get_values(id));
    }
    return one_id(singleReverse.find(id), arena);
}

DastInfoList DastSingleInfoMap::up_list(const DastInfoList& list, AceAttach* arena) const {
    time_analysis_open("SINGLE_INFOMAP_UP", 0, ACE_TA_WALL, 1);
    AceTimeSectionEnd end(1);
    if (list.is_absent()) return list;
    DastInfoList l = list;
    l.to_ranges(arena);
    const uint32_t* out = nullptr;
    bool ranges = l.kind == DastInfoList::RANGES;
    int n = up_array(std::max(l.count, 0), l.data, &out, ranges, arena);
    return list_of(n, out, ranges);
}

uint32_t DastSingleInfoMap::down(uint32_t id) const {
    return id >= singleReverse.count ? kNone : singleReverse.boundaries[id];
}

int DastSingleInfoMap::down_array(int n, const uint32_t* ids, const uint32_t** out, bool asRanges,
                                  AceAttach* arena) const {
    return array_through(n, ids, out, asRanges, arena,
                         [this](const DastInfoList& l, AceAttach* a) { return down_list(l, a); });
}

DastInfoList DastSingleInfoMap::down_all(uint32_t id, AceAttach* arena) const {
    DastInfoList l = one_id(id, arena);
    if (id + 1 >= singleReverse.count) {
        l.init_kind(0, nullptr, false);
        return l;
    }
    // The single id becomes an index into the boundary table, so the range isn't expanded; the
    // list depends on this map's boundaries staying in place.
    l.init_list(1, l.data, singleReverse.boundaries);
    return l;
}

DastInfoList DastSingleInfoMap::down_list(const DastInfoList& list, AceAttach* arena) const {
    if (list.is_absent()) return list;
    const DastIntervalArray& B = singleReverse;
    DastInfoList l = list;
    if (l.kind == DastInfoList::IDS) {
        // Ids that have a range index the boundary table directly.
        int n = l.count;
        while (n > 0 && l.data[n - 1] + 1 >= B.count) n--;
        // Index i needs boundary i + 1 as well. Ids ascend, so the ones without a range sit at the
        // end and lowering n removes them.
        l.init_list(n, l.data, B.boundaries);
        return l;
    }
    l.to_ranges(arena);
    uint32_t* d = map_new_array(arena, std::max(l.count, 0));
    int w = 0;
    for (int i = 0; i + 1 < l.count; i += 2) {
        // Later pairs start higher still, so the walk can stop. The break also comes before
        // B.count - 1 is computed, so an empty table can't make it wrap. With B {0, 1, 4, 6},
        // ranges [1, 3) become ids [1, 6).
        if (l.data[i] + 1 >= B.count) break;
        uint32_t t = std::min(l.data[i + 1], B.count - 1);
        put_pair(d, &w, B.boundaries[l.data[i]], B.boundaries[t]);
    }
    l.init_ranges(w, w ? d : nullptr);
    return l;
}

bool DastSingleInfoMap::can_abstract(const DastIntervalArray& intervals) const {
    return singleReverse.can_abstract(intervals);
}

DastInfoMap* DastSingleInfoMap::abstract(const DastIntervalArray& intervals) const {
    DastIntervalArray* a = DastIntervalArray::make_abstract(singleReverse, intervals);
    DastSingleInfoMap* m = new DastSingleInfoMap(direction, speedup);
    m->singleReverse.copy_from(*a, true);
    delete a;
    if (speedup == 1 || (speedup == 0 && direction == 2)) m->build_forward();
    return m;
}

DastInfoMap* DastSingleInfoMap::inverse() {
    // Needs the forward table and so may build it here. For B {0, 1, 4}, intForward holds 1:{1},
    // 2:{1}, 3:{1} and intReverse holds 1:{1, 2, 3}.
    const AceIdMap* fwd = get_forward();
    DastIntervalInfoMap* m = new DastIntervalInfoMap(0);
    build_map(m->intForward, lists_of(fwd));
    const DastIntervalArray& B = singleReverse;
    Lists rev(B.count > 0 ? B.count - 1 : 0);
    for (uint32_t u = 1; u + 1 < B.count; u++)
        for (uint32_t x = B.boundaries[u]; x < B.boundaries[u + 1]; x++) rev[u].push_back(x);
    build_map(m->intReverse, rev);
    return m;
}

// ---- DastIntervalInfoMap ----

DastIntervalInfoMap::DastIntervalInfoMap(uint32_t dir)
    : DastInfoMap(dir), intForward(new AceIdMap), intReverse(new AceIdMap) {}

DastIntervalInfoMap::~DastIntervalInfoMap() {
    delete intForward;
    delete intReverse;
}

int DastIntervalInfoMap::read(AceFile* file) {
    if (intForward->read(file) < 0)
        return ace_check_failed(__FILE__, __LINE__, "intForward->read(file)", -1, -1);
    if (intReverse->read(file) < 0)
        return ace_check_failed(__FILE__, __LINE__, "intReverse->read(file)", -1, -1);
    return 0;
}

void DastIntervalInfoMap::save(AceFile* file) const {
    file->put_int(KIND_INTERVAL);
    intForward->save(file);
    intReverse->save(file);
}

// The extent runs from the first value to the last plus 1, so values {2, 5} give [2, 6), gaps
// included. A row without values gives kNone for both ends.
int DastIntervalInfoMap::row_range_of(uint32_t record, uint32_t* row, uint32_t* from, uint32_t* to) const {
    *row = intReverse->get_first(record);
    AceIdValues v = intForward->get_values(*row);
    *from = v.count ? v.values[0] : kNone;
    *to = v.count ? v.values[v.count - 1] + 1 : kNone;
    return 0;
}

int DastIntervalInfoMap::rows_of(uint32_t record, const uint32_t** rows, uint32_t* from, uint32_t* to,
                                 AceAttach*) const {
    AceIdValues v = intReverse->get_values(record);
    *rows = v.values;
    *from = record;
    *to = record + 1;
    return int(v.count);
}

int DastIntervalInfoMap::up_array(int n, const uint32_t* ids, const uint32_t** out, bool asRanges,
                                  AceAttach* arena) const {
    return array_through(n, ids, out, asRanges, arena,
                         [this](const DastInfoList& l, AceAttach* a) { return up_list(l, a); });
}

DastInfoList DastIntervalInfoMap::up_all(uint32_t id, AceAttach*) const {
    return values_list(intForward->get_values(id));
}

DastInfoList DastIntervalInfoMap::up_list(const DastInfoList& list, AceAttach* arena) const {
    time_analysis_open("INTERVAL_INFOMAP_UP", 0, ACE_TA_WALL, 1);
    AceTimeSectionEnd end(1);
    if (list.is_absent()) return list;
    DastInfoList l = list;
    l.to_ranges(arena);
    uint32_t* d = map_new_array(arena, std::max(l.count, 0));
    int w = 0;
    if (l.kind == DastInfoList::IDS) {
        for (int i = 0; i < l.count; i++) {
            uint32_t u = intForward->get_first(l.data[i]);
            if (w == 0 || d[w - 1] != u) d[w++] = u;
        }
        l.init_kind(w, w ? d : nullptr, false);
        return l;
    }
    // Maps the first and the last id of the pair by their first values: with 1:{1}, 2:{1, 2},
    // 3:{2}, the pair [1, 4) starts at 1 and ends at 2 + 1 = 3, so [1, 3).
    for (int i = 0; i + 1 < l.count; i += 2)
        put_pair(d, &w, intForward->get_first(l.data[i]), intForward->get_first(l.data[i + 1] - 1) + 1);
    l.init_ranges(w, w ? d : nullptr);
    return l;
}

int DastIntervalInfoMap::down_array(int n, const uint32_t* ids, const uint32_t** out, bool asRanges,
                                    AceAttach* arena) const {
    return array_through(n, ids, out, asRanges, arena,
                         [this](const DastInfoList& l, AceAttach* a) { return down_list(l, a); });
}

DastInfoList DastIntervalInfoMap::down_all(uint32_t id, AceAttach*) const {
    return values_list(intReverse->get_values(id));
}

DastInfoList DastIntervalInfoMap::down_list(const DastInfoList& list, AceAttach* arena) const {
    time_analysis_open("INTERVAL_INFOMAP_DOWN", 0, ACE_TA_WALL, 1);
    AceTimeSectionEnd end(1);
    if (list.is_absent()) return list;
    DastInfoList l = list;
    l.to_ranges(arena);
    if (l.kind == DastInfoList::IDS) {
        // Ids may share values and their value lists may interleave, so the values are gathered,
        // then sorted. acc is local, hence the copy into the arena.
        std::vector<uint32_t> acc;
        for (int i = 0; i < l.count; i++) {
            AceIdValues v = intReverse->get_values(l.data[i]);
            unite_into(&acc, v.values, v.count);
        }
        finish_union(&acc);
        return ids_list(acc, arena);
    }
    uint32_t* d = map_new_array(arena, std::max(l.count, 0));
    int w = 0;
    for (int i = 0; i + 1 < l.count; i += 2) {
        // The exclusive end is mapped as a key of its own: with reverse lists 1:{1, 2}, 2:{3, 4},
        // 3:{5}, the pair [1, 3) gives s = 1 and e = 5, ids 1 to 4.
        uint32_t s = intReverse->get_first(l.data[i]);
        uint32_t e = intReverse->get_first(l.data[i + 1]);
        if (e <= s) e = s + 1;  // equal ends give one id
        put_pair(d, &w, s, e);
    }
    l.init_ranges(w, w ? d : nullptr);
    return l;
}

DastInfoMap* DastIntervalInfoMap::inverse() {
    DastIntervalInfoMap* m = new DastIntervalInfoMap(0);
    build_map(m->intForward, lists_of(intReverse));
    build_map(m->intReverse, lists_of(intForward));
    return m;
}

// ---- DastOffsetInfoMap ----

DastOffsetInfoMap::DastOffsetInfoMap(int32_t off) : DastInfoMap(0), offset(off) {}

int DastOffsetInfoMap::read(AceFile* file) {
    offset = file->get_int();
    return 0;
}

void DastOffsetInfoMap::save(AceFile* file) const {
    file->put_int(KIND_OFFSET);
    file->put_int(offset);
}

int DastOffsetInfoMap::row_range_of(uint32_t record, uint32_t* row, uint32_t* from, uint32_t* to) const {
    *row = record - uint32_t(offset);
    *from = record;
    *to = record + 1;
    return 0;
}

int DastOffsetInfoMap::rows_of(uint32_t record, const uint32_t** rows, uint32_t* from, uint32_t* to,
                               AceAttach* arena) const {
    uint32_t* r = map_new_array(arena, 1);
    r[0] = record - uint32_t(offset);
    *rows = r;
    *from = record;
    *to = record + 1;
    return 1;
}

int DastOffsetInfoMap::up_array(int n, const uint32_t* ids, const uint32_t** out, bool,
                                AceAttach* arena) const {
    if (n < 0) return -1;
    uint32_t* d = map_new_array(arena, n);
    // The same shift fits ids and pair ends, so the flag is ignored: offset 5 turns [1, 4) into
    // [6, 9).
    for (int i = 0; i < n; i++) d[i] = ids[i] + uint32_t(offset);
    *out = d;
    return n;
}

DastInfoList DastOffsetInfoMap::up_all(uint32_t id, AceAttach* arena) const {
    return one_id(id + uint32_t(offset), arena);
}

DastInfoList DastOffsetInfoMap::up_list(const DastInfoList& list, AceAttach* arena) const {
    if (list.is_absent()) return list;
    DastInfoList l = list;
    // Offset lists hold indexes into a table, and adding to those would pick other ranges, so they
    // are turned into ranges first.
    l.to_ranges(arena);
    const uint32_t* out = nullptr;
    bool ranges = l.kind == DastInfoList::RANGES;
    int n = up_array(std::max(l.count, 0), l.data, &out, ranges, arena);
    return list_of(n, out, ranges);
}

int DastOffsetInfoMap::down_array(int n, const uint32_t* ids, const uint32_t** out, bool asRanges,
                                  AceAttach* arena) const {
    if (n < 0) return -1;
    int64_t k = offset;
    uint32_t* d = map_new_array(arena, n);
    int w = 0;
    if (asRanges) {
        for (int i = 0; i + 1 < n; i += 2) {
            int64_t f = ids[i], t = ids[i + 1];
            // Ids up to k have no counterpart, as results start at 1. With k = 10, [3, 11) is
            // dropped because its last id is 10, while [5, 14) is clipped to ids 11 to 13 and
            // becomes [1, 4). 64-bit values keep the subtraction from wrapping.
            if (t <= k + 1) continue;
            put_pair(d, &w, uint32_t(f > k ? f - k : 1), uint32_t(t - k));
        }
    } else {
        for (int i = 0; i < n; i++)
            if (int64_t(ids[i]) > k) d[w++] = uint32_t(ids[i] - k);
    }
    *out = d;
    return w;
}

DastInfoList DastOffsetInfoMap::down_all(uint32_t id, AceAttach* arena) const {
    int64_t k = offset;
    // Unlike down_array, which drops an id at or below the offset, this returns id 0 for it.
    return one_id(int64_t(id) > k ? uint32_t(id - k) : 0, arena);
}

DastInfoList DastOffsetInfoMap::down_list(const DastInfoList& list, AceAttach* arena) const {
    if (list.is_absent()) return list;
    DastInfoList l = list;
    l.to_ranges(arena);
    const uint32_t* out = nullptr;
    bool ranges = l.kind == DastInfoList::RANGES;
    int n = down_array(std::max(l.count, 0), l.data, &out, ranges, arena);
    return list_of(n, out, ranges);
}

DastInfoMap* DastOffsetInfoMap::inverse() {
    // Negates in unsigned arithmetic because -offset would overflow for the smallest int32_t.
    return new DastOffsetInfoMap(int32_t(0u - uint32_t(offset)));
}
