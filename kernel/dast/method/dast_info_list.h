// DastInfoList: the record-id set that flows between field recall, the logic
// expression, the session context and the evaluation.
//
// A small value type (two pointers and two integers) in one of four kinds:
//   0 absent   no list was given: count -1, null pointers. Absent is not
//              empty: is_empty() answers no and get_num_records() -1; most
//              callers read it as "no restriction".
//   1 ids      count record ids, ascending, each once.
//   2 ranges   count values forming count/2 pairs [from, to), sorted,
//              disjoint, half-open.
//   3 offsets  count ascending indexes into the offset table; index i stands
//              for the records [offsets[i], offsets[i+1]). Turned into kind 2
//              (to_ranges) where plain ranges are needed.
// Record id 0 is not a record; the complement starts its ranges at 1.
//
// The arrays are not owned: they lie in a caller's arena (AceAttach) or in
// foreign memory (an id map, a candidate). Every operation that makes a new
// array takes the arena as its last argument and frees nothing. The set
// algebra is done by the sorted-set routines of tera/id_lists.h; results are
// sorted, duplicate-free and half-open. Operations return 0 unless stated;
// -1 when a sorted-set routine refuses its input (reported there).
#pragma once

#include <cstdint>

class AceAttach;
class DastInfoIterator;
struct TeraCand;

struct DastInfoList {
    enum Kind { ABSENT = 0, IDS = 1, RANGES = 2, OFFSETS = 3 };

    // ---- Construction and access ----

    // Kind 3 when offsets is given, else kind 1; nothing is copied.
    void init_list(int n, const uint32_t* values, const uint32_t* table) {
        set(n, values, table, table ? OFFSETS : IDS);
    }
    // Kind 1, or kind 2 when isRanges is set.
    void init_kind(int n, const uint32_t* values, bool isRanges) {
        set(n, values, nullptr, isRanges ? RANGES : IDS);
    }
    // Kind 2.
    void init_ranges(int n, const uint32_t* values) { set(n, values, nullptr, RANGES); }
    // The candidate's infos: kind 1 over all of them, or, when there are at
    // least three and the first is 0 (the range-list marker), kind 2 over the
    // remaining count - 1 values. The infos are not copied.
    void init_from_cand(const TeraCand* cand);
    // Makes the list absent.
    void clear() { set(-1, nullptr, nullptr, ABSENT); }
    // Count, kind and offset table of other, with data duplicated into arena.
    void copy_from(const DastInfoList& other, AceAttach* arena);
    // The data pointer through *out and count; null and -1 for an absent list.
    int get_data(const uint32_t** out) const {
        *out = count < 0 ? nullptr : data;
        return count < 0 ? -1 : count;
    }
    // A new iterator over the list's arrays (which must outlive it; the
    // caller owns it): single for ids, from-to for ranges, expand for
    // offsets, and for an absent list the iterator that lets every id pass.
    DastInfoIterator* create_iterator() const;
    // True for a list of kind 1, 2 or 3 without values; false when absent.
    bool is_empty() const { return kind != ABSENT && count <= 0; }
    bool is_absent() const { return kind == ABSENT; }
    // The number of record ids covered; 0 without values, -1 when absent.
    int64_t get_num_records() const;
    // Whether id is in a list of kind 1 or 2 (binary search); kinds 0 and 3
    // answer no.
    bool contains(uint32_t id) const;
    // Every record id in a new arena array through *out; their number. The
    // value of get_num_records() (0 or -1, *out null) when that is not
    // positive; -1 for more ids than an int counts.
    int expand_ids(const uint32_t** out, AceAttach* arena) const;
    // As expand_ids, but a kind-1 list hands out its own data.
    int get_ids(const uint32_t** out, AceAttach* arena) const;
    // Kind 3 only: becomes kind 2 over the looked-up ranges, touching ranges
    // merged (empty ones dropped), without offset table. Other kinds stay.
    int to_ranges(AceAttach* arena);
    // to_ranges, then delta added to every value (a new array).
    int offset(int64_t delta, AceAttach* arena);

    // ---- Set algebra ----

    // This becomes the ranges of [1, limit) that other does not cover (kind
    // 2). other is read as ranges (kind 3 looked up); ids below the cursor (0,
    // repeats) are skipped, so no inverted range is made. An absent other
    // leaves this list untouched.
    int complement(const DastInfoList& other, uint32_t limit, AceAttach* arena);
    // Whether the two lists share a record id; no allocation. Absent or empty
    // lists share nothing.
    bool intersects(const DastInfoList& other) const;
    // This becomes this ∩ other (absent when either is absent); the offset
    // table is dropped. Ids with anything give ids, else ranges.
    int intersect(const DastInfoList& other, AceAttach* arena);
    // *out becomes the intersection of n lists, started from the smallest
    // (for n > 2 the caller's array is reordered by count). Time section
    // "INFO_LIST_INTERSECT". n <= 0 leaves *out absent.
    static int intersect_all(DastInfoList* out, int n, DastInfoList** lists, AceAttach* arena);
    // This becomes this ∪ other: an absent this takes a copy of other, an
    // absent other leaves this unchanged; a union that meets ids gives ids.
    int collate(const DastInfoList& other, AceAttach* arena);
    // *out becomes the union of n lists (ordered as intersect_all). Time
    // section "INFO_LIST_COLLATE".
    static int collate_all(DastInfoList* out, int n, DastInfoList** lists, AceAttach* arena);

    // Fields, in their stored order.
    const uint32_t* data = nullptr;     // the entries; not owned
    const uint32_t* offsets = nullptr;  // offset table of kind 3; not owned
    int count = -1;                     // values in data; -1 when absent
    int kind = ABSENT;                  // see Kind

  private:
    void set(int n, const uint32_t* values, const uint32_t* table, int k) {
        data = values;
        offsets = table;
        count = n;
        kind = k;
    }
};
