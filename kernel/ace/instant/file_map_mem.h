// The shared arena of instant update (AceFileMapMem) and the snapshot protocol
// (AceSnapshotInterface, AceSnapshot, SnapshotSharedItem).
//
// An arena named N is a set of memory-mapped segment files "N#0.qvs",
// "N#1.qvs", ... that every process opening the same base maps for reading
// and writing. It is addressed by 32-bit offsets in units of 4 bytes
// (ACE_NO_OFFSET = none). With a base of B units (a power of two), segment s
// holds B * 2^s units and covers the offsets B * (2^s - 1) up to, not
// including, B * (2^(s+1) - 1). Segment 0 starts with a 56-byte header
// (AceFileMapHeader, magic "MEMAN"); space is handed out without locks by a
// compare-and-swap on the header's `used` counter. Nothing inside the arena
// is a pointer: structures refer to each other by offsets.
//
// Items: every structure other processes must find starts with {next,
// signature}. The process that creates the arena creates all items in one
// fixed order; every other process attaches them in the same order
// (attach_item), then calls close_item_chain.
//
// Safety rules of this implementation:
// - Segment files are created owner-only (mode 0600, O_NOFOLLOW); an existing
//   one is accepted only when it is a regular file owned by the effective user.
// - The header of an existing arena is validated (magic, base size, unit
//   size, counters) before anything else is read; the base size is taken
//   from the header, whatever size the opener passed.
// - Creating an arena is serialised between processes and handles by an
//   exclusive lock on segment 0, held from the constructor of the creating
//   handle until its close_item_chain (or its destructor). A process must
//   therefore call close_item_chain before it opens a second handle on the
//   same arena.
// - Every offset read from the arena is checked before use (get_range,
//   attach_item): a damaged or hostile arena yields null and a warning, never
//   an access outside the mapped segments.
// - Shared cells are read with acquire and written with release ordering
//   (ace_shared_load / ace_shared_store); data is written before the counts
//   that cover it.
// - The per-handle segment table is a fixed table of atomic pointers:
//   get_ptr may run on any number of threads at once, attaching is serialised
//   by a lock of the handle.
//
// Diagnostics are lines beginning "[IU_VERBOSE] " written through the default
// reporter while the trace switch INSTANT_UPDATE_VERBOSE is set.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "ace/core/mem.h"

// The "no offset" value; translates to a null pointer.
constexpr uint32_t ACE_NO_OFFSET = 0xFFFFFFFFu;
// log2 of the unit size in bytes.
constexpr unsigned ACE_FILE_MAP_UNIT_SHIFT = 2;
// Units of the header (56 bytes).
constexpr unsigned ACE_FILE_MAP_HEADER_UNITS = 14;
// Most segments an arena can have (offset + B stays below 2^32).
constexpr int ACE_FILE_MAP_MAX_SEGMENTS = 32;
// Smallest and largest accepted base sizes, as log2 of the units of segment 0.
constexpr unsigned ACE_FILE_MAP_MIN_BASE_LOG2 = 4;
constexpr unsigned ACE_FILE_MAP_MAX_BASE_LOG2 = 30;

// ---- shared cells ----------------------------------------------------------

// Acquire load / release store / compare-and-swap of a 32-bit cell that other
// threads or processes may change. The cell must be 4-byte aligned.
inline uint32_t ace_shared_load(const uint32_t* cell) {
    return std::atomic_ref<uint32_t>(*const_cast<uint32_t*>(cell)).load(std::memory_order_acquire);
}
inline void ace_shared_store(uint32_t* cell, uint32_t value) {
    std::atomic_ref<uint32_t>(*cell).store(value, std::memory_order_release);
}
// Replaces *cell by desired when it holds expected; true on success. On
// failure *expected receives the current value.
inline bool ace_shared_cas(uint32_t* cell, uint32_t* expected, uint32_t desired) {
    return std::atomic_ref<uint32_t>(*cell).compare_exchange_strong(
        *expected, desired, std::memory_order_acq_rel, std::memory_order_acquire);
}
// Raises *cell to at least value by a compare-and-swap loop; returns the value
// the cell held before (unchanged when it was already at least value).
inline uint32_t ace_shared_raise(uint32_t* cell, uint32_t value) {
    uint32_t seen = ace_shared_load(cell);
    while (seen < value && !ace_shared_cas(cell, &seen, value)) {
    }
    return seen;
}

// ---- stored layouts (little-endian, exactly as in the files) ---------------

// The start of every item.
struct AceFileMapItem {
    uint32_t next;      // offset of the next item; equal to the item's own offset for the last
    int32_t signature;  // packed magic of the item kind
};

// The first 56 bytes of segment 0 (offset 0); the start of the item chain.
struct AceFileMapHeader {
    uint32_t next;          // offset of the first item; 0 while there is none
    int32_t magic;          // packed "MEMAN"
    uint32_t layout;        // log2(B) << 24 | unitShift << 16 | 2
    uint32_t used;          // units handed out so far; changed only by compare-and-swap
    uint32_t reserved[10];  // zero
};
static_assert(sizeof(AceFileMapHeader) == 56, "the arena header is 56 bytes");

// "SNAPB": the published snapshots of a base: sign, then two buffers of num
// cells each (buffer k at byte 12 + 4 k num). Publication n is in buffer n & 1.
// The item has 12 + 8 num bytes (attach it with attach_item<SnapshotSharedItem>(
// SnapshotSharedItem::bytes(num))).
struct SnapshotSharedItem {
    static constexpr const char* SIGNATURE = "SNAPB";
    uint32_t next;
    int32_t signature;
    uint32_t sign;  // number of the last published snapshot; 0 before the first

    static unsigned bytes(unsigned num) { return 12u + 8u * num; }
    uint32_t* buffer(unsigned k, unsigned num) { return reinterpret_cast<uint32_t*>(this + 1) + k * num; }
};
static_assert(sizeof(SnapshotSharedItem) == 12, "the snapshot item header is 12 bytes");

// ---- the arena -------------------------------------------------------------

// One mapped segment.
struct AceFileMapSegment {
    int file = -1;         // the open segment file
    uint32_t units = 0;    // units of the segment (B * 2^s)
    void* view = nullptr;  // the mapping, units * 4 bytes
};

class AceFileMapMem {
  public:
    // Opens (or creates) the arena name with a first segment of initialUnits
    // units (rounded down to a power of two, at least 16, at most 2^30; an
    // existing arena keeps the size it was created with). Throws AceException
    // "Couldn't open file handle for shared memory!" (also for a file that is
    // not a regular file of the effective user), "Couldn't create or open the
    // shared memory!" (sizing; a zero size for a new arena), "Couldn't create
    // view of shared memory!", "Couldn't lock the shared memory!" (another
    // handle kept creating for 30 seconds) or "Invalid shared memory header!".
    // Afterwards `existing` tells whether to create the items (0) or attach
    // them (1).
    AceFileMapMem(const char* name, unsigned initialUnits);
    // Unmaps and closes every segment (the files stay) and drops the lock.
    ~AceFileMapMem();
    AceFileMapMem(const AceFileMapMem&) = delete;
    AceFileMapMem& operator=(const AceFileMapMem&) = delete;

    // The address of offset; null for ACE_NO_OFFSET, for an offset that was
    // never handed out (at or above `used`) or beyond the arena's range.
    // Attaches the segments up to the one needed (may throw as the constructor).
    void* get_ptr(unsigned offset) {
        if (offset == ACE_NO_OFFSET) return nullptr;
        uint64_t shifted = static_cast<uint64_t>(offset) + baseUnits_;
        if (shifted > 0xFFFFFFFFull) return nullptr;
        unsigned s = static_cast<unsigned>(31 - __builtin_clz(static_cast<uint32_t>(shifted))) - baseLog2_;
        AceFileMapSegment* segment = segments_[s].load(std::memory_order_acquire);
        if (!segment || offset >= ace_shared_load(&header_->used)) return get_ptr_slow(offset);
        return static_cast<char*>(segment->view) +
               ((shifted - (static_cast<uint64_t>(baseUnits_) << s)) << ACE_FILE_MAP_UNIT_SHIFT);
    }
    // The address of bytes at offset when the whole range was handed out and
    // lies inside one segment; else null. Use it for every offset read from
    // the arena before touching what it names.
    void* get_range(unsigned offset, uint64_t bytes);
    // Reserves bytes (rounded up to units) at an offset aligned to alignBytes
    // (rounded up to units); an area never straddles two segments (it moves
    // to the start of the next one). Returns the offset, or ACE_NO_OFFSET when
    // the arena's offsets are exhausted. Lock-free between threads and
    // processes; never opens a segment.
    unsigned alloc(unsigned bytes, unsigned char alignBytes);
    // Attaches every segment from the first unattached one up to number upTo
    // (0: just the next one). Returns the number of segments attached
    // afterwards. Throws as the constructor.
    unsigned attach_segments(unsigned upTo);

    // Attaches the next item of the chain as a T (T::SIGNATURE names its
    // five-character signature; bytes is the item's size). Null with the
    // warning "Trying to attach an item behind the last item in shared
    // memory.\n" at the end of the chain, "Unexpected shared memory item
    // signature.\n" for another signature, "Invalid shared memory item
    // offset %u.\n" for a link outside the arena.
    template <typename T>
    T* attach_item(unsigned bytes = sizeof(T)) {
        return static_cast<T*>(attach_item_raw(T::SIGNATURE, bytes));
    }
    // Creates the next item of the chain: bytes (4-byte aligned), zeroed, with
    // T's signature, linked from the last item. Null when the arena is full,
    // when this handle attached an existing arena, or after close_item_chain.
    template <typename T>
    T* create_item(unsigned bytes = sizeof(T)) {
        return static_cast<T*>(create_item_raw(T::SIGNATURE, bytes));
    }
    void* attach_item_raw(const char* signature, unsigned bytes);
    void* create_item_raw(const char* signature, unsigned bytes);
    // Ends creating or attaching (once). New arena: marks the last item as
    // last, releases the creation lock, 0. Existing arena: 0 when the item
    // attached last is the arena's last item, else -1.
    int close_item_chain();

    const char* name() const { return name_; }
    unsigned base_units() const { return baseUnits_; }
    unsigned base_log2() const { return baseLog2_; }
    unsigned unit_shift() const { return unitShift_; }
    unsigned last_item() const { return lastItem_; }
    // Units handed out so far.
    unsigned used() const { return ace_shared_load(&header_->used); }
    unsigned num_segments() const { return segmentCount_.load(std::memory_order_acquire); }
    AceFileMapHeader* header() const { return header_; }
    // The file name of segment s ("%s#%u.qvs") in arena.
    char* segment_file_name(unsigned s, AceAttach* arena) const;

    // 1 when the header was found (attach the items), 0 when this handle
    // created the arena (create them).
    unsigned existing;

  private:
    void* get_ptr_slow(unsigned offset);
    AceFileMapSegment* open_segment(unsigned s, unsigned units, bool first);
    void close_segment(AceFileMapSegment* segment);
    void unlock_creation();

    AceAttach arena_;                     // holds the copy of the name
    char* name_;                          // the arena's name
    unsigned baseUnits_;                  // B
    unsigned char baseLog2_;              // log2 of B
    unsigned char unitShift_;             // 2
    unsigned lastItem_;                   // offset of the item last created or attached (0: the header)
    bool chainClosed_;                    // close_item_chain was called
    bool locked_;                         // this handle holds the creation lock on segment 0
    AceFileMapHeader* header_;            // the header in segment 0
    std::mutex attachLock_;               // serialises attaching segments
    std::atomic<unsigned> segmentCount_;  // segments attached
    std::atomic<AceFileMapSegment*>
        segments_[ACE_FILE_MAP_MAX_SEGMENTS];  // by number; null when not attached
};

// ---- snapshots -------------------------------------------------------------

// The snapshot protocol of every instant-update structure. An object made of
// several snapshot-capable members calls its members in one fixed order and
// sums their results (create, activate, clean) or stops at the first negative
// one (release), so that each member meets its own cells at the cursor.
struct AceSnapshotInterface {
    // Number of cells this object writes into a snapshot.
    virtual unsigned snapshot_size() = 0;
    // Writes the current counts at the cursor and advances it; the number of
    // cells written.
    virtual int create_snapshot(int** cursor) = 0;
    // Reads the cells at the cursor (advancing it) and from then on shows only
    // the state they describe; a null cursor does nothing and gives 0. The
    // number of cells read.
    virtual int activate_snapshot(int** cursor) = 0;
    // Shows everything written so far again; 0, or negative on failure.
    virtual int release_snapshot() = 0;
    // Consumes the cells of a snapshot that is given up; the number read.
    virtual int clean_snapshot(int** cursor) = 0;
    virtual ~AceSnapshotInterface() = default;
};

// Cursor helpers: each step advances the cursor past what it reads or writes.
inline int ace_put_int_advance(int** cursor, int value) {
    *(*cursor)++ = value;
    return 1;
}
// A 64-bit value as two cells, low half first.
inline int ace_put_int64_advance(int** cursor, int64_t value) {
    uint64_t v = static_cast<uint64_t>(value);
    *(*cursor)++ = static_cast<int>(static_cast<uint32_t>(v));
    *(*cursor)++ = static_cast<int>(static_cast<uint32_t>(v >> 32));
    return 2;
}
inline int ace_get_int_advance(int** cursor) {
    return *(*cursor)++;
}
inline int64_t ace_get_int64_advance(int** cursor) {
    uint64_t low = static_cast<uint32_t>(*(*cursor)++);
    uint64_t high = static_cast<uint32_t>(*(*cursor)++);
    return static_cast<int64_t>(low | high << 32);
}
// Writes a 64-bit value into the two cells just behind the cursor.
inline void ace_patch_int64_behind(int** cursor, int64_t value) {
    uint64_t v = static_cast<uint64_t>(value);
    (*cursor)[-2] = static_cast<int>(static_cast<uint32_t>(v));
    (*cursor)[-1] = static_cast<int>(static_cast<uint32_t>(v >> 32));
}

// The counts of one published state.
class AceSnapshot {
  public:
    // num cells, zero, not filled (sign 0).
    explicit AceSnapshot(unsigned num);
    // A copy of num cells under publication number sign.
    AceSnapshot(unsigned num, unsigned sign, const int* cells);
    ~AceSnapshot();
    AceSnapshot(const AceSnapshot&) = delete;
    AceSnapshot& operator=(const AceSnapshot&) = delete;

    // Raise / lower the reference count (reported under INSTANT_UPDATE_VERBOSE
    // as "incr ref" / "decr ref"); each returns the new count. The holder that
    // brings it to 0 cleans and deletes the snapshot.
    int incr_ref();
    int decr_ref();
    // The cells in decimal separated by single blanks, in arena.
    char* to_text(AceAttach* arena) const;

    std::atomic<int> ref;  // reference count, 1 when made
    unsigned num;          // number of cells
    unsigned sign;         // publication number of the state held; 0 = not filled
    int* items;            // the cells (owned)
};

// The cell array of a snapshot as a starting cursor.
inline int* ace_snapshot_items(AceSnapshot* snapshot) {
    return snapshot->items;
}

// Publishing and taking the state of a "SNAPB" item. The writer copies the
// cells into buffer (sign + 1) & 1 and only then stores the new sign; a
// reader copies under a sequence check and retries when a publication
// overlapped its copy, so it never returns a torn buffer.

// Creates the item for num cells (sign 0, both buffers zero); null when the
// arena refuses it.
SnapshotSharedItem* ace_snapshot_item_create(AceFileMapMem* mem, unsigned num);
// Publishes num cells; returns the new publication number. One writer at a time.
unsigned ace_snapshot_publish(SnapshotSharedItem* item, unsigned num, const int* cells);
// Copies the last published buffer into out (num cells); returns its number
// (0 when nothing was published yet, out then holds zeros).
unsigned ace_snapshot_read(SnapshotSharedItem* item, unsigned num, int* out);
// A new snapshot object (ref 1) holding the last published state.
AceSnapshot* ace_snapshot_take(SnapshotSharedItem* item, unsigned num);
// 1 when cells equal the last published buffer (nothing appended since), else 0.
int ace_snapshot_is_current(SnapshotSharedItem* item, unsigned num, const int* cells);
