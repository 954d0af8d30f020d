// Block pools for bulk data that is built once and thrown away as a whole.
//
// AceBulk holds many growable lists of 32-bit values (AceBulk::List), the
// input of every index build. Lists are carved from large shared value blocks
// and grow by moving to the next size class; freed lists are kept per class
// and handed out again, so millions of small lists cost no heap call each.
// Blocks are released only with the whole pool.
//
// AceBlockArena is a bump allocator of 8-byte-aligned blocks carved from the
// end of doubling chunks; it never frees single blocks.
#pragma once

#include <cstdint>

#include "ace/core/mem.h"

class AceBulk {
  public:
    // A 32-bit count followed by that many 32-bit values. A null list pointer
    // means an empty list. A list lives inside its pool's value blocks.
    struct List {
        int count;
        unsigned values[];
    };

    // blockSize: 32-bit slots per shared value block (at least 10,000).
    explicit AceBulk(int64_t blockSize = 0);
    ~AceBulk();
    AceBulk(const AceBulk&) = delete;
    AceBulk& operator=(const AceBulk&) = delete;

    // A list with room for the size class of n and its count set to n; the
    // caller fills the n values. Null for a negative n. Throws std::bad_alloc
    // when memory runs out.
    List* alloc(int n);
    // Appends value to the list stored at *list (a null list becomes a new list
    // of one value). The list moves to a larger class when its count crosses a
    // class boundary; *list is updated and the list returned.
    List* append(List** list, unsigned value);
    // Returns *list to its class's free list and nulls *list; a null list is
    // ignored. Returns 0.
    int free(List** list);

    // Lists of equal count, value by value as unsigned numbers: -1, 0, 1.
    static int compare_values(const List* a, const List* b);
    // By count first (the shorter first), then value by value. A null list
    // orders as an empty one.
    static int compare(const List* a, const List* b);

    // Capacity of a size class (0..63).
    int class_capacity(int c) const { return capacity[c]; }
    // The size class that holds a count; -1 when the count is negative or
    // beyond the class table (the table grows with the first alloc of such a count).
    int class_of(int n) const { return n >= 0 && n <= tableTop ? classOf[n] : -1; }
    // Largest count covered by the class table.
    int table_top() const { return tableTop; }
    // Sum of the counts of all lists in use.
    int64_t live_values() const { return liveValues; }
    // 32-bit slots allocated in all value blocks.
    int64_t total_slots() const { return totalSlots; }

    static constexpr int NUM_CLASSES = 64;
    // Counts up to this limit share the pool's value blocks; larger lists get
    // a block of their own.
    static constexpr int SHARED_LIMIT = 2048;

  private:
    // Makes the class table cover n (n > tableTop).
    void extend_table(int n);
    // capacity + 1 slots (count and values) for a list of class c.
    List* carve(int c, int n);

    AceAttach arena;               // owns the value blocks
    int tableTop;                  // largest count that the class table covers
    int blockUsed;                 // 32-bit slots used in the current value block
    int64_t blockSize;             // slots per value block
    int64_t totalSlots;            // slots allocated in all blocks
    int64_t liveValues;            // sum of the counts of all lists in use
    unsigned* block;               // the current value block
    int* classOf;                  // tableTop + 2 entries: the class of each count, then 0
    int capacity[NUM_CLASSES];     // capacity of each size class
    List* freeLists[NUM_CLASSES];  // freed lists of each class, linked through their first 8 bytes
};

class AceBlockArena {
  public:
    explicit AceBlockArena(int64_t initialSize);
    ~AceBlockArena() { clear(); }
    AceBlockArena(const AceBlockArena&) = delete;
    AceBlockArena& operator=(const AceBlockArena&) = delete;

    // n bytes rounded up to a multiple of 8, 8-byte aligned; null (and nothing
    // changed) when the rounded n is larger than the current chunk size or negative.
    // Throws std::bad_alloc when memory runs out.
    void* alloc(int64_t n) {
        if (n >= 0 && n < remaining) {
            int64_t need = (n + 7) & ~int64_t(7);
            if (remaining - need > 7) {  // the block never reaches the link word
                remaining -= need;
                return chunk + remaining;
            }
        }
        return alloc_chunk(n);
    }
    // Frees every chunk; returns about the number of bytes that were handed out
    // (the chunk sizes summed from the current size halved per chunk).
    int64_t clear();

    int64_t chunk_size() const { return chunkSize; }

  private:
    void* alloc_chunk(int64_t n);

    int64_t chunkSize;    // size of the next chunk (before doubling)
    int64_t remaining;    // free bytes in the current chunk, link word included
    char* chunk;          // current chunk (its first word links to the previous); null when none
    int64_t initialSize;  // chunk size at construction; clear never goes below it
};

// Comparison callback of unsigned 64-bit values for qsort: -1, 0, 1.
int ace_uint64_compare(const void* a, const void* b);
