// Sorted record-id lists: intersection and union.
//
// All comparisons are made on 64-bit sums of value and offset, so offsets
// never wrap. Range inputs of every kind are read through one small reader
// that hands out non-empty [start, end) pairs in order; the range sweeps are
// written once over that reader.
#include "tera/result/id_lists.h"

#include <algorithm>

#include "ace/core/exception.h"
#include "ace/core/mem.h"

namespace {

constexpr uint64_t kTop = 0xFFFFFFFFu;

inline uint32_t saturate(uint64_t v) {
    return v > kTop ? uint32_t(kTop) : uint32_t(v);
}

inline bool list_ok(const uint32_t* v, int n) {
    return n >= 0 && (n == 0 || v != nullptr);
}

// The last (largest) id of a list still fits 32 bits after its offset.
inline bool ids_fit(const uint32_t* v, int n, uint32_t offset) {
    return n == 0 || uint64_t(v[n - 1]) + offset <= kTop;
}

uint32_t* new_array(AceAttach* arena, int64_t count) {
    return static_cast<uint32_t*>(arena->malloc(count * int64_t(sizeof(uint32_t))));
}

// The first index in [i, n) whose shifted value is at least target: a
// galloping search from i, so walking a list by increasing targets costs the
// logarithm of each step.
int gallop(const uint32_t* v, int i, int n, uint64_t offset, uint64_t target) {
    if (i >= n || v[i] + offset >= target) return i;
    int64_t lo = i;  // v[lo] < target
    int64_t step = 1;
    int64_t hi = lo + step;
    while (hi < n && v[hi] + offset < target) {
        lo = hi;
        step <<= 1;
        hi = lo + step;
    }
    if (hi > n) hi = n;
    const uint32_t* p =
        std::partition_point(v + lo + 1, v + hi, [&](uint32_t x) { return x + offset < target; });
    return int(p - v);
}

// Hands out the non-empty ranges of one input in order, each boundary raised
// by the offset and lowered to 0xFFFFFFFF where it does not fit.
struct RangeReader {
    enum Kind { BOUNDS, OFFSETS, IDS };

    static RangeReader bounds(const uint32_t* v, int pairs, uint32_t offset) {
        return RangeReader{BOUNDS, v, pairs, nullptr, offset};
    }
    static RangeReader offsets(const uint32_t* indices, int k, const uint32_t* table, uint32_t offset) {
        return RangeReader{OFFSETS, indices, k, table, offset};
    }
    // Every id as the range [id, id + 1).
    static RangeReader ids(const uint32_t* v, int n, uint32_t offset) {
        return RangeReader{IDS, v, n, nullptr, offset};
    }

    bool next(uint32_t* start, uint32_t* end) {
        while (i < count) {
            uint64_t a, b;
            switch (kind) {
                case BOUNDS:
                    a = uint64_t(v[2 * int64_t(i)]) + offset;
                    b = uint64_t(v[2 * int64_t(i) + 1]) + offset;
                    break;
                case OFFSETS:
                    a = uint64_t(table[v[i]]) + offset;
                    b = uint64_t(table[uint64_t(v[i]) + 1]) + offset;
                    break;
                default:
                    a = uint64_t(v[i]) + offset;
                    b = a + 1;
                    break;
            }
            i++;
            uint32_t s = saturate(a), e = saturate(b);
            if (s < e) {
                *start = s;
                *end = e;
                return true;
            }
        }
        return false;
    }

    Kind kind;
    const uint32_t* v;      // boundaries, indices or ids
    int count;              // pairs, indices or ids
    const uint32_t* table;  // the offset table (OFFSETS)
    uint64_t offset;
    int i = 0;  // next pair, index or id
};

// Writes the intersections of the ranges of a and b as boundaries; returns
// the number written (at most 2 per step, and every step uses up a range).
int intersect_ranges(RangeReader a, RangeReader b, uint32_t* dst) {
    int w = 0;
    uint32_t as = 0, ae = 0, bs = 0, be = 0;
    bool ha = a.next(&as, &ae);
    bool hb = b.next(&bs, &be);
    while (ha && hb) {
        uint32_t s = std::max(as, bs);
        uint32_t e = std::min(ae, be);
        if (s < e) {
            dst[w++] = s;
            dst[w++] = e;
        }
        if (ae < be) {
            ha = a.next(&as, &ae);
        } else if (be < ae) {
            hb = b.next(&bs, &be);
        } else {
            ha = a.next(&as, &ae);
            hb = b.next(&bs, &be);
        }
    }
    return w;
}

// Writes the union of the ranges of a and b (overlapping and touching ranges
// joined) as boundaries; returns the number written.
int unite_ranges(RangeReader a, RangeReader b, uint32_t* dst) {
    int w = 0;
    uint32_t as = 0, ae = 0, bs = 0, be = 0;
    bool ha = a.next(&as, &ae);
    bool hb = b.next(&bs, &be);
    bool open = false;
    uint32_t cs = 0, ce = 0;
    while (ha || hb) {
        uint32_t s, e;
        if (ha && (!hb || as <= bs)) {
            s = as;
            e = ae;
            ha = a.next(&as, &ae);
        } else {
            s = bs;
            e = be;
            hb = b.next(&bs, &be);
        }
        if (open && s <= ce) {
            if (e > ce) ce = e;
        } else {
            if (open) {
                dst[w++] = cs;
                dst[w++] = ce;
            }
            cs = s;
            ce = e;
            open = true;
        }
    }
    if (open) {
        dst[w++] = cs;
        dst[w++] = ce;
    }
    return w;
}

// The pairs of a boundary list cut to [s, e) (s < e), found by binary search
// for the first pair that ends after s; returns the boundaries written.
int clip_into(const uint32_t* v, int pairs, uint64_t offset, uint32_t s, uint32_t e, uint32_t* dst) {
    int lo = 0, hi = pairs;
    while (lo < hi) {
        int mid = lo + (hi - lo) / 2;
        if (saturate(uint64_t(v[2 * int64_t(mid) + 1]) + offset) <= s)
            lo = mid + 1;
        else
            hi = mid;
    }
    int w = 0;
    for (int i = lo; i < pairs; i++) {
        uint32_t ps = saturate(uint64_t(v[2 * int64_t(i)]) + offset);
        uint32_t pe = saturate(uint64_t(v[2 * int64_t(i) + 1]) + offset);
        if (ps >= e) break;
        uint32_t cs = std::max(ps, s), ce = std::min(pe, e);
        if (cs < ce) {
            dst[w++] = cs;
            dst[w++] = ce;
        }
    }
    return w;
}

// Linear merge intersection for short lists (the longer below 20 values).
void intersect_linear(const uint32_t* a, int n, uint64_t oa, const uint32_t* b, int m, uint64_t ob,
                      uint32_t* dst, int* w) {
    int j = 0;
    for (int i = 0; i < n; i++) {
        uint64_t v = a[i] + oa;
        while (j < m && b[j] + ob < v) j++;
        if (j == m) return;
        if (b[j] + ob == v) {
            dst[(*w)++] = uint32_t(v);
            j++;
        }
    }
}

// Divide and conquer: the middle of the shorter list is searched in the
// longer one, which splits both lists into independent halves. Every value
// written uses up one value of each list, so at most min(n, m) are written.
void intersect_rec(const uint32_t* a, int n, uint64_t oa, const uint32_t* b, int m, uint64_t ob,
                   uint32_t* dst, int* w) {
    for (;;) {
        if (n == 0 || m == 0) return;
        if (m < n) {
            std::swap(a, b);
            std::swap(n, m);
            std::swap(oa, ob);
        }
        if (m < 20) {
            intersect_linear(a, n, oa, b, m, ob, dst, w);
            return;
        }
        uint64_t v = a[n == 1 ? 0 : n / 2] + oa;
        int p = int(std::partition_point(b, b + m, [&](uint32_t x) { return x + ob < v; }) - b);
        bool found = p < m && b[p] + ob == v;
        if (n == 1) {
            if (found) dst[(*w)++] = uint32_t(v);
            return;
        }
        int mid = n / 2;
        if (p >= 1) intersect_rec(a, mid, oa, b, p, ob, dst, w);
        if (found) {
            dst[(*w)++] = uint32_t(v);
            p++;
        }
        a += mid + 1;
        n -= mid + 1;
        b += p;
        m -= p;
    }
}

// Appends values in strictly ascending order, never beyond the array.
struct IdWriter {
    void put(uint32_t v) {
        if (w < cap && (w == 0 || v > dst[w - 1])) dst[w++] = v;
    }
    // Every value of [s, e) above the last written.
    void put_range(uint32_t s, uint32_t e) {
        if (w > 0 && s <= dst[w - 1]) s = dst[w - 1] + 1;
        while (s < e && w < cap) dst[w++] = s++;
    }
    uint32_t* dst;
    int64_t cap;
    int64_t w = 0;
};

// hit_list_merge_ranges and hit_list_merge_offsets over their range reader.
int merge_ids_with(const uint32_t* ids, int n, uint32_t idOffset, RangeReader ranges, uint32_t** out,
                   AceAttach* arena, int* asRanges) {
    if (!ids_fit(ids, n, idOffset))
        return ace_check_failed(__FILE__, __LINE__, "ids_fit(ids, n, idOffset)", ids[n - 1], -1);
    // Exact size of the union (for valid inputs): all range values plus the
    // ids outside every range.
    int64_t total = 0;
    int64_t inside = 0;
    {
        RangeReader r = ranges;
        uint32_t s, e;
        int i = 0;
        while (r.next(&s, &e)) {
            total += int64_t(e) - s;
            i = gallop(ids, i, n, idOffset, s);
            int j = gallop(ids, i, n, idOffset, e);
            inside += j - i;
            i = j;
        }
    }
    int64_t size = total + n - inside;
    if (size == 0) return 0;
    if (size > TERA_ID_EXPAND_LIMIT) {
        if (!asRanges) return ace_check_failed(__FILE__, __LINE__, "size <= TERA_ID_EXPAND_LIMIT", size, -1);
        *asRanges = 1;
        uint32_t* dst = new_array(arena, 1 + 2 * (int64_t(n) + ranges.count));
        dst[0] = 0;
        int w = unite_ranges(RangeReader::ids(ids, n, idOffset), ranges, dst + 1);
        *out = dst;
        return w + 1;
    }
    IdWriter wr{new_array(arena, size), size};
    RangeReader r = ranges;
    uint32_t s, e;
    int i = 0;
    while (r.next(&s, &e)) {
        while (i < n && ids[i] + uint64_t(idOffset) < s) wr.put(uint32_t(ids[i++] + idOffset));
        i = gallop(ids, i, n, idOffset, e);
        wr.put_range(s, e);
    }
    while (i < n) wr.put(uint32_t(ids[i++] + idOffset));
    *out = wr.dst;
    return int(wr.w);
}

// Drops the marker of a marked range list.
inline void unmark(const uint32_t** v, int* n, int marked) {
    if (marked && *n > 0) {
        (*v)++;
        (*n)--;
    }
}

}  // namespace

#define TERA_CHECK_OUT()                                                                        \
    do {                                                                                        \
        if (!out || !arena) return ace_check_failed(__FILE__, __LINE__, "out && arena", 0, -1); \
        *out = nullptr;                                                                         \
    } while (0)
#define TERA_CHECK_LIST(v, n) ACE_CHECK(list_ok(v, n), n, -1)
#define TERA_CHECK_IDS(v, n, offset) ACE_CHECK(ids_fit(v, n, offset), v[n - 1], -1)
#define TERA_CHECK_BOUNDS(n) ACE_CHECK((n) % 2 == 0, n, -1)
// A boundary list (v, n), without its marker when marked: v and n then
// stand behind it. The arguments are plain names (the reports quote them).
#define TERA_CHECK_RANGES(v, n, marked) \
    do {                                \
        TERA_CHECK_LIST(v, n);          \
        unmark(&v, &n, marked);         \
        TERA_CHECK_BOUNDS(n);           \
    } while (0)
// An offset-range list: n indices into table, which may be null only when
// there are none.
#define TERA_CHECK_OFFSETS(indices, n, table) \
    do {                                      \
        TERA_CHECK_LIST(indices, n);          \
        ACE_CHECK(n == 0 || table, n, -1);    \
    } while (0)

// ---- Intersections ----

int hit_list_intersect(const uint32_t* a, int n, uint32_t offsetA, const uint32_t* b, int m, uint32_t offsetB,
                       uint32_t** out, AceAttach* arena) {
    TERA_CHECK_OUT();
    TERA_CHECK_LIST(a, n);
    TERA_CHECK_LIST(b, m);
    TERA_CHECK_IDS(a, n, offsetA);
    TERA_CHECK_IDS(b, m, offsetB);
    uint32_t* dst = new_array(arena, std::min(n, m));
    *out = dst;
    int w = 0;
    intersect_rec(a, n, offsetA, b, m, offsetB, dst, &w);
    return w;
}

bool hit_list_meets(const uint32_t* a, int n, uint32_t offsetA, const uint32_t* b, int m, uint32_t offsetB) {
    if (!list_ok(a, n) || !list_ok(b, m) || n == 0 || m == 0) return false;
    uint64_t oa = offsetA, ob = offsetB;
    if (m < n) {
        std::swap(a, b);
        std::swap(n, m);
        std::swap(oa, ob);
    }
    int j = 0;
    for (int i = 0; i < n && j < m; i++) {
        uint64_t v = a[i] + oa;
        j = gallop(b, j, m, ob, v);
        if (j < m && b[j] + ob == v) return true;
    }
    return false;
}

int hit_list_restrict_one(const uint32_t* ids, int n, uint32_t idOffset, uint32_t start, uint32_t end,
                          uint32_t rangeOffset, uint32_t** out, AceAttach* arena) {
    TERA_CHECK_OUT();
    TERA_CHECK_LIST(ids, n);
    TERA_CHECK_IDS(ids, n, idOffset);
    uint64_t s = saturate(uint64_t(start) + rangeOffset);
    uint64_t e = saturate(uint64_t(end) + rangeOffset);
    if (n == 0 || s >= e) return 0;
    uint64_t off = idOffset;
    int w = 0;
    uint32_t* dst;
    if (n > 10) {
        auto below = [&](uint64_t t) {
            return int(std::partition_point(ids, ids + n, [&](uint32_t x) { return x + off < t; }) - ids);
        };
        int lo = below(s);
        int hi = below(e);
        if (hi <= lo) return 0;
        dst = new_array(arena, hi - lo);
        for (int i = lo; i < hi; i++) dst[w++] = uint32_t(ids[i] + off);
    } else {
        uint32_t buffer[10];
        for (int i = 0; i < n; i++) {
            uint64_t v = ids[i] + off;
            if (v >= s && v < e) buffer[w++] = uint32_t(v);
        }
        if (w == 0) return 0;
        dst = new_array(arena, w);
        std::copy(buffer, buffer + w, dst);
    }
    *out = dst;
    return w;
}

namespace {

// The ids inside the ranges of a reader.
int restrict_ids(const uint32_t* ids, int n, uint32_t idOffset, RangeReader ranges, uint32_t** out,
                 AceAttach* arena) {
    uint32_t* dst = new_array(arena, n);
    int w = 0;
    int i = 0;
    uint32_t s, e;
    while (i < n && ranges.next(&s, &e)) {
        i = gallop(ids, i, n, idOffset, s);
        while (i < n && ids[i] + uint64_t(idOffset) < e) dst[w++] = uint32_t(ids[i++] + idOffset);
    }
    if (w) *out = dst;
    return w;
}

}  // namespace

int hit_list_restrict(const uint32_t* ids, int n, uint32_t idOffset, const uint32_t* ranges, int m,
                      uint32_t rangeOffset, int marked, uint32_t** out, AceAttach* arena) {
    TERA_CHECK_OUT();
    TERA_CHECK_LIST(ids, n);
    TERA_CHECK_RANGES(ranges, m, marked);
    TERA_CHECK_IDS(ids, n, idOffset);
    if (n == 0 || m == 0) return 0;
    if (m == 2) return hit_list_restrict_one(ids, n, idOffset, ranges[0], ranges[1], rangeOffset, out, arena);
    return restrict_ids(ids, n, idOffset, RangeReader::bounds(ranges, m / 2, rangeOffset), out, arena);
}

int hit_list_restrict_offsets(const uint32_t* ids, int n, uint32_t idOffset, const uint32_t* indices, int k,
                              const uint32_t* table, uint32_t tableOffset, uint32_t** out, AceAttach* arena) {
    TERA_CHECK_OUT();
    TERA_CHECK_LIST(ids, n);
    TERA_CHECK_OFFSETS(indices, k, table);
    TERA_CHECK_IDS(ids, n, idOffset);
    if (n == 0 || k == 0) return 0;
    if (k == 1)
        return hit_list_restrict_one(ids, n, idOffset, table[indices[0]], table[uint64_t(indices[0]) + 1],
                                     tableOffset, out, arena);
    return restrict_ids(ids, n, idOffset, RangeReader::offsets(indices, k, table, tableOffset), out, arena);
}

int range_list_clip(const uint32_t* ranges, int n, uint32_t offset, uint32_t start, uint32_t end,
                    uint32_t rangeOffset, uint32_t** out, AceAttach* arena) {
    TERA_CHECK_OUT();
    TERA_CHECK_RANGES(ranges, n, 0);
    uint32_t s = saturate(uint64_t(start) + rangeOffset);
    uint32_t e = saturate(uint64_t(end) + rangeOffset);
    if (n == 0 || s >= e) return 0;
    uint32_t* dst = new_array(arena, n);
    int w = clip_into(ranges, n / 2, offset, s, e, dst);
    if (w) *out = dst;
    return w;
}

namespace {

// Writes the marker (when asked) before the w boundaries at dst + marked.
int finish_marked(uint32_t* dst, int w, int marked, uint32_t** out) {
    if (w == 0) return 0;  // an empty result has no marker: (0) alone would read as the id 0
    if (marked) dst[0] = 0;
    *out = dst;
    return w + (marked ? 1 : 0);
}

// Intersection of a boundary list with another reader; a single range on
// either side is clipped by binary search.
int intersect_bounds_with(const uint32_t* a, int pairsA, uint32_t offsetA, RangeReader b, int marked,
                          uint32_t** out, AceAttach* arena) {
    int lead = marked ? 1 : 0;
    uint32_t* dst = new_array(arena, lead + 2 * (int64_t(pairsA) + b.count));
    int w;
    uint32_t s, e;
    if (pairsA == 1) {
        RangeReader one = RangeReader::bounds(a, 1, offsetA);
        if (b.kind == RangeReader::BOUNDS) {
            if (!one.next(&s, &e)) return 0;
            w = clip_into(b.v, b.count, b.offset, s, e, dst + lead);
        } else {
            w = intersect_ranges(one, b, dst + lead);
        }
    } else if (b.count == 1) {
        if (!b.next(&s, &e)) return 0;
        w = clip_into(a, pairsA, offsetA, s, e, dst + lead);
    } else {
        w = intersect_ranges(RangeReader::bounds(a, pairsA, offsetA), b, dst + lead);
    }
    return finish_marked(dst, w, marked, out);
}

}  // namespace

int range_list_intersect(const uint32_t* a, int n, uint32_t offsetA, const uint32_t* b, int m,
                         uint32_t offsetB, int marked, uint32_t** out, AceAttach* arena) {
    TERA_CHECK_OUT();
    TERA_CHECK_RANGES(a, n, marked);
    TERA_CHECK_RANGES(b, m, marked);
    if (n == 0 || m == 0) return 0;
    return intersect_bounds_with(a, n / 2, offsetA, RangeReader::bounds(b, m / 2, offsetB), marked, out,
                                 arena);
}

int range_list_intersect_offsets(const uint32_t* ranges, int n, uint32_t offset, int marked,
                                 const uint32_t* indices, int k, const uint32_t* table, uint32_t tableOffset,
                                 uint32_t** out, AceAttach* arena) {
    TERA_CHECK_OUT();
    TERA_CHECK_RANGES(ranges, n, marked);
    TERA_CHECK_OFFSETS(indices, k, table);
    if (n == 0 || k == 0) return 0;
    return intersect_bounds_with(ranges, n / 2, offset, RangeReader::offsets(indices, k, table, tableOffset),
                                 marked, out, arena);
}

int offset_ranges_intersect(const uint32_t* indicesA, int n, const uint32_t* tableA, uint32_t offsetA,
                            const uint32_t* indicesB, int m, const uint32_t* tableB, uint32_t offsetB,
                            uint32_t** out, AceAttach* arena) {
    TERA_CHECK_OUT();
    TERA_CHECK_OFFSETS(indicesA, n, tableA);
    TERA_CHECK_OFFSETS(indicesB, m, tableB);
    if (n == 0 || m == 0) return 0;
    uint32_t* dst = new_array(arena, 2 * (int64_t(n) + m));
    int w = intersect_ranges(RangeReader::offsets(indicesA, n, tableA, offsetA),
                             RangeReader::offsets(indicesB, m, tableB, offsetB), dst);
    return finish_marked(dst, w, 0, out);
}

// ---- Unions ----

int hit_list_merge(const uint32_t* a, int n, uint32_t offsetA, const uint32_t* b, int m, uint32_t offsetB,
                   uint32_t** out, AceAttach* arena) {
    TERA_CHECK_OUT();
    TERA_CHECK_LIST(a, n);
    TERA_CHECK_LIST(b, m);
    TERA_CHECK_IDS(a, n, offsetA);
    TERA_CHECK_IDS(b, m, offsetB);
    if (n == 0 && m == 0) return 0;
    IdWriter wr{new_array(arena, int64_t(n) + m), int64_t(n) + m};
    uint64_t oa = offsetA, ob = offsetB;
    int i = 0, j = 0;
    while (i < n && j < m) {
        uint64_t va = a[i] + oa, vb = b[j] + ob;
        if (va < vb) {
            wr.put(uint32_t(va));
            i++;
        } else if (vb < va) {
            wr.put(uint32_t(vb));
            j++;
        } else {
            wr.put(uint32_t(va));
            i++;
            j++;
        }
    }
    while (i < n) wr.put(uint32_t(a[i++] + oa));
    while (j < m) wr.put(uint32_t(b[j++] + ob));
    *out = wr.dst;
    return int(wr.w);
}

int hit_list_merge_ranges(const uint32_t* ids, int n, uint32_t idOffset, const uint32_t* ranges, int m,
                          uint32_t rangeOffset, uint32_t** out, AceAttach* arena, int* asRanges) {
    if (asRanges) *asRanges = 0;
    TERA_CHECK_OUT();
    TERA_CHECK_LIST(ids, n);
    TERA_CHECK_RANGES(ranges, m, 0);
    return merge_ids_with(ids, n, idOffset, RangeReader::bounds(ranges, m / 2, rangeOffset), out, arena,
                          asRanges);
}

int hit_list_merge_offsets(const uint32_t* ids, int n, uint32_t idOffset, const uint32_t* indices, int k,
                           const uint32_t* table, uint32_t tableOffset, uint32_t** out, AceAttach* arena,
                           int* asRanges) {
    if (asRanges) *asRanges = 0;
    TERA_CHECK_OUT();
    TERA_CHECK_LIST(ids, n);
    TERA_CHECK_OFFSETS(indices, k, table);
    return merge_ids_with(ids, n, idOffset, RangeReader::offsets(indices, k, table, tableOffset), out, arena,
                          asRanges);
}

namespace {

int unite(RangeReader a, RangeReader b, uint32_t** out, AceAttach* arena) {
    if (a.count == 0 && b.count == 0) return 0;
    uint32_t* dst = new_array(arena, 2 * (int64_t(a.count) + b.count));
    return finish_marked(dst, unite_ranges(a, b, dst), 0, out);
}

}  // namespace

int range_list_union(const uint32_t* a, int n, uint32_t offsetA, const uint32_t* b, int m, uint32_t offsetB,
                     uint32_t** out, AceAttach* arena) {
    TERA_CHECK_OUT();
    TERA_CHECK_RANGES(a, n, 0);
    TERA_CHECK_RANGES(b, m, 0);
    return unite(RangeReader::bounds(a, n / 2, offsetA), RangeReader::bounds(b, m / 2, offsetB), out, arena);
}

int range_list_union_offsets(const uint32_t* ranges, int n, uint32_t offset, const uint32_t* indices, int k,
                             const uint32_t* table, uint32_t tableOffset, uint32_t** out, AceAttach* arena) {
    TERA_CHECK_OUT();
    TERA_CHECK_RANGES(ranges, n, 0);
    TERA_CHECK_OFFSETS(indices, k, table);
    return unite(RangeReader::bounds(ranges, n / 2, offset),
                 RangeReader::offsets(indices, k, table, tableOffset), out, arena);
}

int offset_ranges_union(const uint32_t* indicesA, int n, const uint32_t* tableA, uint32_t offsetA,
                        const uint32_t* indicesB, int m, const uint32_t* tableB, uint32_t offsetB,
                        uint32_t** out, AceAttach* arena) {
    TERA_CHECK_OUT();
    TERA_CHECK_OFFSETS(indicesA, n, tableA);
    TERA_CHECK_OFFSETS(indicesB, m, tableB);
    return unite(RangeReader::offsets(indicesA, n, tableA, offsetA),
                 RangeReader::offsets(indicesB, m, tableB, offsetB), out, arena);
}

// ---- Conversion ----

int offset_ranges_expand(const uint32_t* indices, int k, const uint32_t* table, uint32_t tableOffset,
                         uint32_t** out, AceAttach* arena) {
    TERA_CHECK_OUT();
    TERA_CHECK_OFFSETS(indices, k, table);
    ACE_CHECK(k <= 0x3FFFFFFF, k, -1);
    if (k == 0) return 0;
    uint32_t* dst = new_array(arena, 2 * int64_t(k));
    for (int i = 0; i < k; i++) {
        dst[2 * i] = saturate(uint64_t(table[indices[i]]) + tableOffset);
        dst[2 * i + 1] = saturate(uint64_t(table[uint64_t(indices[i]) + 1]) + tableOffset);
    }
    *out = dst;
    return 2 * k;
}
