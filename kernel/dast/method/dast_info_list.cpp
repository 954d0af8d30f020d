// DastInfoList: which sorted-set routine serves each pair of kinds, and the
// kind of each result.
#include "dast/method/dast_info_list.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

#include "ace/core/mem.h"
#include "ace/core/time_analysis.h"
#include "ace/core/util.h"
#include "tera/result/id_lists.h"
#include "tera/result/result.h"

namespace {

// The count is 64-bit so that callers can ask for twice an int count without overflow.
uint32_t* new_array(AceAttach* arena, int64_t n) {
    return static_cast<uint32_t*>(arena->malloc(n * int64_t(sizeof(uint32_t))));
}

// Walks the non-empty ranges of a present list in order; an id d reads as
// [d, d + 1). Bounds are 64-bit so that the id 0xFFFFFFFF has an end.
struct RangeWalk {
    // The first range is loaded at once, so from and to are valid whenever done() is false. The
    // list is held by reference and must not change during the walk.
    explicit RangeWalk(const DastInfoList& l) : list(l) { load(); }

    bool done() const { return i >= list.count; }
    void next() {
        i += list.kind == DastInfoList::RANGES ? 2 : 1;
        load();
    }

    const DastInfoList& list;
    int i = 0;
    uint64_t from = 0, to = 0;

  private:
    // Stops at the first non-empty range at or after i. With offsets {1,4,4,9} and indexes 0, 1, 2
    // the walk gives [1,4), passes over the empty [4,4) and gives [4,9).
    void load() {
        for (; i < list.count; i += list.kind == DastInfoList::RANGES ? 2 : 1) {
            const uint32_t* d = list.data;
            switch (list.kind) {
                case DastInfoList::IDS:
                    from = d[i];
                    to = from + 1;
                    return;
                case DastInfoList::RANGES:
                    // A last value without a partner ends the walk, so d[i + 1] is not read past
                    // the array.
                    if (i + 1 >= list.count) {
                        i = list.count;
                        return;
                    }
                    from = d[i];
                    to = d[i + 1];
                    break;
                default:
                    from = list.offsets[d[i]];
                    // The index is widened before adding 1 so that it cannot wrap to 0. The table
                    // needs one entry beyond the highest index in use.
                    to = list.offsets[uint64_t(d[i]) + 1];
                    break;
            }
            if (from < to) return;
        }
    }
};

// Kind of a merge that came back as a marked range list (too large for ids).
constexpr int MARKED_RANGES = DastInfoList::RANGES + 4;

// The result of a routine: kind k over its n values (negative: failure).
int take(DastInfoList* l, int n, uint32_t* out, int k) {
    // A failure returns before the list is touched, so it keeps its former contents.
    if (n < 0) return -1;
    if (k == MARKED_RANGES) {
        // The first value is the marker and not a bound: the five values m,3,8,12,20 become the
        // four values 3,8,12,20.
        n = n > 0 ? n - 1 : 0;
        out = n > 0 ? out + 1 : nullptr;
        k = DastInfoList::RANGES;
    }
    l->init_list(n, n > 0 ? out : nullptr, nullptr);
    // init_list without a table sets kind IDS, so the real kind has to be written after it. With n
    // = 0 the list is empty but not absent.
    l->kind = k;
    return 0;
}

int count_of(const DastInfoList* l) {
    return l->count < 0 ? 0 : l->count;
}

// a and b are indexes into the list array passed as user, not record ids.
int compare_counts(uint32_t a, uint32_t b, void* user) {
    DastInfoList** lists = static_cast<DastInfoList**>(user);
    int ca = count_of(lists[a]), cb = count_of(lists[b]);
    return ca < cb ? -1 : ca > cb ? 1 : 0;
}

// Orders lists by count, ascending (negative counts as 0), for n > 2.
void order_by_count(int n, DastInfoList** lists) {
    if (n <= 2) return;
    uint32_t small[16];
    uint32_t* order = n <= 16 ? small : new uint32_t[n];
    for (int i = 0; i < n; i++) order[i] = uint32_t(i);
    sort_ids_by(order, n, compare_counts, lists);
    // The permutation goes through a second array, because writing into lists directly would
    // overwrite pointers that are still to be read.
    DastInfoList* tmpSmall[16];
    DastInfoList** tmp = n <= 16 ? tmpSmall : new DastInfoList*[n];
    for (int i = 0; i < n; i++) tmp[i] = lists[order[i]];
    std::memcpy(lists, tmp, sizeof(DastInfoList*) * size_t(n));
    if (order != small) delete[] order;
    if (tmp != tmpSmall) delete[] tmp;
}

using PairOp = int (DastInfoList::*)(const DastInfoList&, AceAttach*);

// Starts from a shallow copy of the first list and applies op with each of the others. The
// operations replace the pointers of *out and do not write through them, so the input arrays stay
// as they were; with n = 1 the result shares its array with the input. On failure *out holds the
// result of the last step that succeeded.
int fold_all(const char* section, PairOp op, DastInfoList* out, int n, DastInfoList** lists,
             AceAttach* arena) {
    time_analysis_open(section, 0, ACE_TA_WALL, 1);
    AceTimeSectionEnd end(1);
    // Cleared before the lists are read, so out must not be one of them.
    out->clear();
    if (n <= 0 || !lists) return 0;
    order_by_count(n, lists);
    *out = *lists[0];
    for (int i = 1; i < n; i++)
        if ((out->*op)(*lists[i], arena) < 0) return -1;
    return 0;
}

}  // namespace

void DastInfoList::init_from_cand(const TeraCand* cand) {
    const unsigned* infos = nullptr;
    int n = cand ? cand->get_infos(&infos) : 0;
    // The count is tested first, so infos is not read when there is no candidate; the result is
    // then an empty id list, not an absent one. Infos 0,5,9 become the single range [5,9).
    if (n >= 3 && infos[0] == 0)
        init_ranges(n - 1, infos + 1);
    else
        init_kind(n, infos, false);
}

void DastInfoList::copy_from(const DastInfoList& other, AceAttach* arena) {
    kind = other.kind;
    count = other.count;
    // Only data is duplicated. The offset table stays shared and must outlive the copy.
    offsets = other.offsets;
    if (other.count > 0 && other.data) {
        uint32_t* d = new_array(arena, other.count);
        std::memcpy(d, other.data, sizeof(uint32_t) * size_t(other.count));
        data = d;
    } else {
        data = nullptr;
    }
}

int64_t DastInfoList::get_num_records() const {
    if (kind == ABSENT) return -1;
    if (count <= 0) return 0;
    if (kind == IDS) return count;
    int64_t sum = 0;
    for (RangeWalk w(*this); !w.done(); w.next()) sum += int64_t(w.to - w.from);
    return sum;
}

// Ranges are searched as one flat sorted array, where an even index is a start and an odd one an
// end. In {10,20,40,50}, id 15 finds index 0 and lies below 20, so it is inside; id 20 finds index
// 1, an end, so it is outside. For touching ranges {10,20,20,30}, upper_bound finds the later 20,
// a start, and the id is rightly inside.
bool DastInfoList::contains(uint32_t id) const {
    if (count <= 0 || !data) return false;
    if (kind == IDS) return std::binary_search(data, data + count, id);
    if (kind != RANGES) return false;
    // The last value not above id.
    const uint32_t* p = std::upper_bound(data, data + count, id);
    if (p == data) return false;
    int64_t at = (p - data) - 1;
    return (at & 1) == 0 && at + 1 < count && id < data[at + 1];
}

int DastInfoList::expand_ids(const uint32_t** out, AceAttach* arena) const {
    *out = nullptr;
    // Counting first gives the exact array size and passes 0 or -1 on with *out null.
    int64_t n = get_num_records();
    if (n <= 0) return int(n);
    if (n > INT_MAX) return -1;
    uint32_t* d = new_array(arena, n);
    int64_t w = 0;
    for (RangeWalk r(*this); !r.done(); r.next())
        for (uint64_t x = r.from; x < r.to; x++) d[w++] = uint32_t(x);
    *out = d;
    return int(w);
}

int DastInfoList::get_ids(const uint32_t** out, AceAttach* arena) const {
    // The array handed out here belongs to the list, so callers must not change it. An empty id
    // list takes the other path and gives 0 with a null pointer.
    if (kind == IDS && count > 0) {
        *out = data;
        return count;
    }
    return expand_ids(out, arena);
}

int DastInfoList::to_ranges(AceAttach* arena) {
    if (kind != OFFSETS) return 0;
    // Each index gives at most one pair, so twice the count is enough.
    uint32_t* d = count > 0 ? new_array(arena, 2 * int64_t(count)) : nullptr;
    int w = 0;
    for (RangeWalk r(*this); !r.done(); r.next()) {
        // Only the last end written needs checking, since the ranges arrive in ascending order:
        // [1,4) followed by [4,9) is stored as 1,9.
        if (w > 0 && d[w - 1] == r.from) {
            d[w - 1] = uint32_t(r.to);
        } else {
            d[w++] = uint32_t(r.from);
            d[w++] = uint32_t(r.to);
        }
    }
    set(w, d, nullptr, RANGES);
    return 0;
}

// The values go into a new array because data may be foreign memory. Sums are cut to 32 bits, so
// delta must keep each value in range; -3 turns {10,20} into {7,17}.
int DastInfoList::offset(int64_t delta, AceAttach* arena) {
    to_ranges(arena);
    if (count <= 0) return 0;
    uint32_t* d = new_array(arena, count);
    for (int i = 0; i < count; i++) d[i] = uint32_t(int64_t(data[i]) + delta);
    data = d;
    return 0;
}

int DastInfoList::complement(const DastInfoList& other, uint32_t limit, AceAttach* arena) {
    if (other.kind == ABSENT) return 0;
    // to_ranges works on this shallow copy, so other keeps its kind and its arrays.
    DastInfoList src = other;
    src.to_ranges(arena);
    int n = count_of(&src);
    // Room for a gap before each entry and one at the end: three ids can leave four ranges, eight
    // values; four range values can leave three ranges, six values.
    uint32_t* d = new_array(arena, src.kind == IDS ? 2 * int64_t(n) + 2 : int64_t(n) + 2);
    int w = 0;
    // The lowest id not yet decided. It is 64-bit because the end of id 0xFFFFFFFF would wrap to 0
    // in 32 bits.
    uint64_t c = 1;
    auto add = [&](uint64_t from, uint64_t to) {
        to = std::min<uint64_t>(to, limit);
        if (from < to) {
            d[w++] = uint32_t(from);
            d[w++] = uint32_t(to);
        }
    };
    // With ids 3,4,7 and limit 10 this writes [1,3), nothing between 3 and 4, then [5,7); the call
    // after the loop adds [8,10).
    for (RangeWalk r(src); !r.done() && c < limit; r.next()) {
        if (r.to <= c) continue;  // below the cursor: id 0, repeats, overlaps
        add(c, r.from);
        c = std::max(c, r.to);
    }
    add(c, limit);
    set(w, w > 0 ? d : nullptr, nullptr, RANGES);
    return 0;
}

bool DastInfoList::intersects(const DastInfoList& other) const {
    if (count <= 0 || other.count <= 0 || kind == ABSENT || other.kind == ABSENT) return false;
    if (kind == IDS && other.kind == IDS) return hit_list_meets(data, count, 0, other.data, other.count, 0);
    RangeWalk a(*this), b(other);
    while (!a.done() && !b.done()) {
        // Both comparisons are strict because ends are exclusive: [10,20) and [20,30) do not meet.
        // After a miss the range that ends first can be dropped, as the other list's later ranges
        // lie further on.
        if (a.from < b.to && b.from < a.to) return true;
        if (a.to < b.to)
            a.next();
        else
            b.next();
    }
    return false;
}

namespace {

// One list of a pair, as the set routines take it.
struct Side {
    // Holds copies of the pointers, so swapping two sides leaves the lists themselves alone.
    explicit Side(const DastInfoList& l) : data(l.data), n(count_of(&l)), offsets(l.offsets), kind(l.kind) {}
    const uint32_t* data;
    int n;
    const uint32_t* offsets;
    int kind;
};

// The routines of a mixed pair take the ids before the ranges and the
// ranges before the offsets, and intersection and union do not depend on
// the order: puts the list of the lower kind first. Returns the pair's key
// for the switches below, a.kind * 4 + b.kind (-1 when a kind is none of
// the three).
int order_pair(Side& a, Side& b) {
    if (a.kind > b.kind) std::swap(a, b);
    // After the swap a has the lower kind, so checking a from below and b from above covers both.
    // Offsets with ids become ids with offsets, key 1 * 4 + 3 = 7.
    return a.kind < DastInfoList::IDS || b.kind > DastInfoList::OFFSETS ? -1 : a.kind * 4 + b.kind;
}

}  // namespace

int DastInfoList::intersect(const DastInfoList& o, AceAttach* arena) {
    if (kind == ABSENT) return 0;
    // An absent operand makes the result absent here, whereas collate() passes over it.
    if (o.kind == ABSENT) {
        clear();
        return 0;
    }
    Side a(*this), b(o);
    const int pair = order_pair(a, b);
    uint32_t* out = nullptr;
    int r = -1, k = IDS;
    switch (pair) {
        case IDS * 4 + IDS:
            r = hit_list_intersect(a.data, a.n, 0, b.data, b.n, 0, &out, arena);
            k = IDS;
            break;
        case IDS * 4 + RANGES:
            r = hit_list_restrict(a.data, a.n, 0, b.data, b.n, 0, 0, &out, arena);
            k = IDS;
            break;
        case IDS * 4 + OFFSETS:
            r = hit_list_restrict_offsets(a.data, a.n, 0, b.data, b.n, b.offsets, 0, &out, arena);
            k = IDS;
            break;
        case RANGES * 4 + RANGES:
            r = range_list_intersect(a.data, a.n, 0, b.data, b.n, 0, 0, &out, arena);
            k = RANGES;
            break;
        case RANGES * 4 + OFFSETS:
            r = range_list_intersect_offsets(a.data, a.n, 0, 0, b.data, b.n, b.offsets, 0, &out, arena);
            k = RANGES;
            break;
        case OFFSETS * 4 + OFFSETS:
            r = offset_ranges_intersect(a.data, a.n, a.offsets, 0, b.data, b.n, b.offsets, 0, &out, arena);
            k = RANGES;
            break;
        default:
            return -1;
    }
    return take(this, r, out, k);
}

int DastInfoList::collate(const DastInfoList& o, AceAttach* arena) {
    if (o.kind == ABSENT) return 0;
    if (kind == ABSENT) {
        copy_from(o, arena);
        return 0;
    }
    Side a(*this), b(o);
    const int pair = order_pair(a, b);
    uint32_t* out = nullptr;
    // Set by the two routines that merge ids with ranges or offsets when the result comes back as
    // a marked range list; the union is then of kind RANGES although one side held ids.
    int big = 0;
    int r = -1, k = IDS;
    switch (pair) {
        case IDS * 4 + IDS:
            r = hit_list_merge(a.data, a.n, 0, b.data, b.n, 0, &out, arena);
            k = IDS;
            break;
        case IDS * 4 + RANGES:
            r = hit_list_merge_ranges(a.data, a.n, 0, b.data, b.n, 0, &out, arena, &big);
            k = big ? MARKED_RANGES : IDS;
            break;
        case IDS * 4 + OFFSETS:
            r = hit_list_merge_offsets(a.data, a.n, 0, b.data, b.n, b.offsets, 0, &out, arena, &big);
            k = big ? MARKED_RANGES : IDS;
            break;
        case RANGES * 4 + RANGES:
            r = range_list_union(a.data, a.n, 0, b.data, b.n, 0, &out, arena);
            k = RANGES;
            break;
        case RANGES * 4 + OFFSETS:
            r = range_list_union_offsets(a.data, a.n, 0, b.data, b.n, b.offsets, 0, &out, arena);
            k = RANGES;
            break;
        case OFFSETS * 4 + OFFSETS:
            r = offset_ranges_union(a.data, a.n, a.offsets, 0, b.data, b.n, b.offsets, 0, &out, arena);
            k = RANGES;
            break;
        default:
            return -1;
    }
    // A refused input gives a negative r, and take() then leaves this list as it was.
    return take(this, r, out, k);
}

// One absent list among the inputs makes the whole result absent, whatever its place in the order.
int DastInfoList::intersect_all(DastInfoList* out, int n, DastInfoList** lists, AceAttach* arena) {
    return fold_all("INFO_LIST_INTERSECT", &DastInfoList::intersect, out, n, lists, arena);
}

// Absent lists are passed over, so the result is absent only when no list is present.
int DastInfoList::collate_all(DastInfoList* out, int n, DastInfoList** lists, AceAttach* arena) {
    return fold_all("INFO_LIST_COLLATE", &DastInfoList::collate, out, n, lists, arena);
}
