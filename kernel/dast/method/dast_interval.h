// DastIntervalArray: an ascending array of record ids at which rows start.
//
// Row r covers the records boundary r to boundary r + 1 - 1; a finished array
// ends with the record-id bound, so it has count - 1 rows. The array of a
// built field starts with boundary 0, so row 0 is empty. Stored as the block
// "INTER": the magic, an int count, then count 32-bit boundaries at 8-byte
// alignment.
//
// The boundary data is held in one of three ways: a shared block that add()
// and the builders make (kept alive by every array that shares it, so a map
// made over a field's array outlives the field's building state), a copy in
// the arena, or a pointer into a mapped file (mapped set; the array cannot
// grow).
#pragma once

#include <cstdint>
#include <memory>

#include "ace/core/mem.h"

class AceFile;

class DastIntervalArray {
  public:
    DastIntervalArray() = default;
    DastIntervalArray(const DastIntervalArray&) = delete;
    DastIntervalArray& operator=(const DastIntervalArray&) = delete;

    // Appends x (unless forced, not when it equals the last boundary). The
    // first add makes room for 1024 boundaries, a full array doubles. 0; -1
    // when the array is mapped.
    int add(uint32_t x, bool forced);
    // Takes other's boundaries: shares them, or copies them into the arena.
    int copy_from(const DastIntervalArray& other, bool share);
    // Forgets the boundaries (shared blocks live on with their other holders)
    // and frees the arena.
    void clear();

    // The upper id whose range holds x: 0 for x = 0; -1 (all bits set)
    // without data; n - 1 at or beyond the last boundary.
    uint32_t find(uint32_t x) const;
    // The same search over a plain array, without the two special cases.
    static uint32_t interval_search(uint32_t x, const uint32_t* boundaries, uint32_t n);
    uint32_t last() const { return count ? boundaries[count - 1] : 0xFFFFFFFFu; }
    // B[u], or -1 (all bits set) for u >= n or without data.
    uint32_t get(uint32_t u) const { return boundaries && u < count ? boundaries[u] : 0xFFFFFFFFu; }
    // B[u] and B[u+1]; false for u >= n - 1 or without data.
    bool get_range(uint32_t u, uint32_t* from, uint32_t* to) const;
    // Whether every boundary of this array is a boundary of other, so that
    // each of this array's ranges is a union of whole ranges of other. Time
    // section "CAN_ABSTRACT".
    bool can_abstract(const DastIntervalArray& other) const;

    // A new array r over a's boundaries: r[0] = 0, r[j] the index of a's
    // boundary j in b (b.count when missing). Time section "MAKE_ABSTRACT".
    static DastIntervalArray* make_abstract(const DastIntervalArray& a, const DastIntervalArray& b);
    // The union of the boundaries of n arrays (at most 64 merge correctly);
    // one array is shared. Returns the result's count. Time section
    // "MAKE_INTERVAL".
    static int make_interval(DastIntervalArray* result, int n, const DastIntervalArray* const* arrays);

    // The block "INTER". read: the count, or -1 (bad magic, a negative count,
    // boundaries out of order, or too few bytes; the array is then empty).
    int read(AceFile* file);
    int save(AceFile* file) const;

    // Fields, read-only for callers.
    AceAttach arena;  // copies of boundaries
    const uint32_t* boundaries = nullptr;
    uint32_t count = 0;
    uint32_t capacity = 0;
    int mapped = 0;  // the boundaries lie in a mapped file

  private:
    uint32_t* writable();
    std::shared_ptr<uint32_t[]> shared_;  // the block add() and the builders make
};
