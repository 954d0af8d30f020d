// Sorted record-id lists: intersection and union in three representations.
//
// A set of unsigned 32-bit values (record ids) is held as
//   - an id list: n values in strictly ascending order;
//   - a range list: 2k boundaries s0 < e0 <= s1 < e1 <= ... standing for the
//     half-open ranges [s_i, e_i), each non-empty. Where id lists and range
//     lists share one kind of array (candidate infos), a range list is marked
//     by a leading 0: an array of at least three values whose first is 0. The
//     operations that take a `marked` flag skip that element on input and,
//     where they produce a non-empty range list, write it again as the first
//     output element (it counts in the returned length);
//   - offset ranges: ascending indices into an offset table; index x stands
//     for the range [table[x], table[x + 1]) (an empty range stands for
//     nothing).
//
// Every input comes with an offset added to each of its values (for offset
// ranges: to the table values) before comparing and writing; most callers pass
// 0. The value space is 32 bits: an id that does not fit after its offset is
// refused (-1, reported); a range boundary that does not fit is lowered to
// 0xFFFFFFFF, so the all-records range [1, 0xFFFFFFFF) keeps meaning "every
// record from 1 on" under any offset.
//
// Results go into one new array from the caller's arena, returned through
// *out with the number of values written; the array may be longer than the
// result. A result of no values comes with a null *out (hit_list_intersect
// always hands out its array), and a marked result of no ranges is empty, not
// a lone marker (which would read as the id 0). Nothing is freed.
// Bad arguments (negative counts, null lists with values, an odd number of
// range boundaries, a null out or arena) give -1 with a check report.
//
// Range lists are never expanded into ids except by the two merges that are
// asked to, and those refuse what would not fit in memory (see below).
#pragma once

#include <cstdint>

class AceAttach;

// Most ids hit_list_merge_ranges and hit_list_merge_offsets write as an id
// list; a larger union is written as ranges or refused.
constexpr int64_t TERA_ID_EXPAND_LIMIT = int64_t(1) << 26;

// ---- Intersections ----

// The ids in both lists. The array has min(n, m) entries and is handed out
// also when it stays empty. Divide and conquer with binary search when the
// longer list has 20 or more ids, a linear merge below.
int hit_list_intersect(const uint32_t* a, int n, uint32_t offsetA, const uint32_t* b, int m, uint32_t offsetB,
                       uint32_t** out, AceAttach* arena);
// True as soon as one id lies in both lists (false for bad arguments).
bool hit_list_meets(const uint32_t* a, int n, uint32_t offsetA, const uint32_t* b, int m, uint32_t offsetB);
// The ids inside any range of a range list of m elements (with marked: the
// first element is the marker and is skipped). A single range goes to
// hit_list_restrict_one.
int hit_list_restrict(const uint32_t* ids, int n, uint32_t idOffset, const uint32_t* ranges, int m,
                      uint32_t rangeOffset, int marked, uint32_t** out, AceAttach* arena);
// The ids inside [start, end) (both raised by rangeOffset): ids at start are
// kept, ids at end are not. Binary search above 10 ids, a scan up to 10.
int hit_list_restrict_one(const uint32_t* ids, int n, uint32_t idOffset, uint32_t start, uint32_t end,
                          uint32_t rangeOffset, uint32_t** out, AceAttach* arena);
// The ids inside the ranges of k offset-table indices.
int hit_list_restrict_offsets(const uint32_t* ids, int n, uint32_t idOffset, const uint32_t* indices, int k,
                              const uint32_t* table, uint32_t tableOffset, uint32_t** out, AceAttach* arena);
// The range list of the values in both range lists (with marked: both inputs
// and the output carry the marker). Either side with a single range goes to
// range_list_clip.
int range_list_intersect(const uint32_t* a, int n, uint32_t offsetA, const uint32_t* b, int m,
                         uint32_t offsetB, int marked, uint32_t** out, AceAttach* arena);
// The range list of a range list cut to [start, end) (both raised by
// rangeOffset), found by binary search of both ends.
int range_list_clip(const uint32_t* ranges, int n, uint32_t offset, uint32_t start, uint32_t end,
                    uint32_t rangeOffset, uint32_t** out, AceAttach* arena);
// The range list of the values in a range list (marked as in
// range_list_intersect) and in k offset ranges. One index goes to
// range_list_clip.
int range_list_intersect_offsets(const uint32_t* ranges, int n, uint32_t offset, int marked,
                                 const uint32_t* indices, int k, const uint32_t* table, uint32_t tableOffset,
                                 uint32_t** out, AceAttach* arena);
// The range list of the values in both sets of offset ranges.
int offset_ranges_intersect(const uint32_t* indicesA, int n, const uint32_t* tableA, uint32_t offsetA,
                            const uint32_t* indicesB, int m, const uint32_t* tableB, uint32_t offsetB,
                            uint32_t** out, AceAttach* arena);

// ---- Unions (every value once) ----

// The id list of the ids in either list.
int hit_list_merge(const uint32_t* a, int n, uint32_t offsetA, const uint32_t* b, int m, uint32_t offsetB,
                   uint32_t** out, AceAttach* arena);
// The id list of the ids and of every value of the m/2 ranges, the array
// sized for exactly that union. A union of more than TERA_ID_EXPAND_LIMIT
// values is not expanded: with asRanges given it is written as a marked range
// list (0, then the ranges, consecutive ids joined; the id 0xFFFFFFFF, which
// no range can hold, is left out) and *asRanges is set to 1;
// without it the call is refused (-1, reported). *asRanges is 0 otherwise.
int hit_list_merge_ranges(const uint32_t* ids, int n, uint32_t idOffset, const uint32_t* ranges, int m,
                          uint32_t rangeOffset, uint32_t** out, AceAttach* arena, int* asRanges = nullptr);
// The same with k offset ranges.
int hit_list_merge_offsets(const uint32_t* ids, int n, uint32_t idOffset, const uint32_t* indices, int k,
                           const uint32_t* table, uint32_t tableOffset, uint32_t** out, AceAttach* arena,
                           int* asRanges = nullptr);
// The range list of the values in either range list; overlapping and
// touching ranges become one.
int range_list_union(const uint32_t* a, int n, uint32_t offsetA, const uint32_t* b, int m, uint32_t offsetB,
                     uint32_t** out, AceAttach* arena);
// The same for a range list and k offset ranges.
int range_list_union_offsets(const uint32_t* ranges, int n, uint32_t offset, const uint32_t* indices, int k,
                             const uint32_t* table, uint32_t tableOffset, uint32_t** out, AceAttach* arena);
// The same for two sets of offset ranges.
int offset_ranges_union(const uint32_t* indicesA, int n, const uint32_t* tableA, uint32_t offsetA,
                        const uint32_t* indicesB, int m, const uint32_t* tableB, uint32_t offsetB,
                        uint32_t** out, AceAttach* arena);

// ---- Conversion ----

// The 2k boundaries table[x] + offset, table[x + 1] + offset of every index x,
// in order (adjacent and empty pairs are left as they are). Returns 2k.
int offset_ranges_expand(const uint32_t* indices, int k, const uint32_t* table, uint32_t tableOffset,
                         uint32_t** out, AceAttach* arena);
