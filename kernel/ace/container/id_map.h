// AceIdMap: a compact, read-mostly map from a 32-bit key to a list of 32-bit
// values, stored under the magic "IDMAP" and loadable from a mapped view.
//
// Built once from bulk lists, it picks the smallest of four array layouts by
// counting 32-bit cells:
//   dense offsets   offsets (one per key + 1), values
//   dense primary   primary (one cell per key: none, the single value, or a
//                   reference to a side list), side offsets, side values
//   sparse offsets  sparseKeys (the keys with values), offsets, values
//   sparse primary  sparseKeys, primary, side offsets, side values
// A map of many keys sharing a few lists numbers the distinct lists and keeps
// one list number per key (one byte when fewer than 255 lists, else two).
// When the values number more than 2^32 - 1, offsets are relative to the
// 64-bit bases of sections of list numbers. An optional reverse map gives the
// key of a value.
//
// get_values is on the hot path of every search: a handful of array reads, at
// most one binary search, no allocation; a single value is answered in place.
// A built or loaded map is read-only and may be queried from many threads.
// Everything read from a file is validated at load, so lookups trust it.
#pragma once

#include <cstdint>

#include "ace/container/bulk.h"
#include "ace/core/prefetch.h"

class AceFile;
class AceReporter;
class AceVarBitArray;
class AceBlockIndex;
template <typename V>
class BMap;

// The values of one key: count and a pointer to them (null when count is 0).
struct AceIdValues {
    unsigned count;
    const unsigned* values;
};

class AceIdMap {
  public:
    AceIdMap() {}
    ~AceIdMap() { clear(); }
    AceIdMap(const AceIdMap&) = delete;
    AceIdMap& operator=(const AceIdMap&) = delete;

    // Builds from one list per key 0..n-1 (null or count 0: no values).
    // n = 0 returns 0 and null lists -1, both leaving the map untouched.
    // Reports the end as progress position 100 on rep when given. 0, or -1
    // after clearing the map.
    int build(unsigned n, AceBulk::List** lists, AceReporter* rep = nullptr);
    // Builds the sparse offsets layout from the (key, list) pairs of a map.
    // -1 for a null or empty map or a key of 2^32 or more.
    int build_from_map(BMap<AceBulk::List*>* map);
    // Builds the reverse map from value to key. 0; -1 when a value is held by
    // two keys or maxValue is 0xFFFFFFFF (the map itself stays usable).
    int build_reverse();

    // The values of key; (0, null) for a key outside the map or without values.
    AceIdValues get_values(unsigned key) const {
        if (key >= numKeys) return {0, nullptr};
        if (tinyDedup) {
            unsigned char b = tinyDedup[key];
            if (b == 0xFF) return {0, nullptr};
            key = b;
        } else if (dedup) {
            unsigned short s = dedup[key];
            if (s == 0xFFFF) return {0, nullptr};
            key = s;
        }
        if (sparseKeys && !find_sparse(&key)) return {0, nullptr};
        if (primary) {
            unsigned v = primary[key];
            if (v == 0xFFFFFFFFu) return {0, nullptr};
            if (v < sideThreshold) return {1, primary + key};
            key = 0xFFFFFFFEu - v;
        }
        return list_values(key);
    }
    // get_values in two steps, for lookups gathered ahead: first_cell reads
    // the key's own cell (its list number in a map of shared lists, else its
    // primary cell or offset; nothing for sparse keys), and values_from the
    // rest from it, values_from(key, first_cell(key)) being get_values(key).
    // Loads of first cells issued one after the other overlap their misses;
    // the second step mostly reads the shared lists' smaller arrays.
    unsigned first_cell(unsigned key) const {
        if (key >= numKeys) return 0;
        if (tinyDedup) return tinyDedup[key];
        if (dedup) return dedup[key];
        if (sparseKeys) return 0;
        return primary ? primary[key] : offsets[key];
    }
    AceIdValues values_from(unsigned key, unsigned cell) const {
        if (key >= numKeys) return {0, nullptr};
        const bool own = !tinyDedup && !dedup && !sparseKeys;  // cell is the primary cell of key
        if (tinyDedup || dedup) {
            if (cell == (tinyDedup ? 0xFFu : 0xFFFFu)) return {0, nullptr};
            key = cell;
        }
        if (sparseKeys && !find_sparse(&key)) return {0, nullptr};
        if (primary) {
            unsigned v = own ? cell : primary[key];
            if (v == 0xFFFFFFFFu) return {0, nullptr};
            if (v < sideThreshold) return {1, primary + key};
            key = 0xFFFFFFFEu - v;
        }
        return list_values(key);
    }
    // Asks the processor to fetch the cell that get_values(key) reads first,
    // for a lookup soon after (the cells of a large map lie far apart).
    void prefetch(unsigned key) const {
        if (key >= numKeys) return;
        if (tinyDedup)
            ace_prefetch(tinyDedup + key);
        else if (dedup)
            ace_prefetch(dedup + key);
        else if (sparseKeys)
            return;
        else if (primary)
            ace_prefetch(primary + key);
        else
            ace_prefetch(offsets + key);
    }
    // The second step of the same: once the cell of prefetch(key) has
    // come in, asks for the offsets of key's list when the cell points to
    // one (a map without dedup or sparse keys; the others fetch nothing).
    void prefetch_list(unsigned key) const {
        if (key >= numKeys || !primary || tinyDedup || dedup || sparseKeys) return;
        const unsigned v = primary[key];
        if (v != 0xFFFFFFFFu && v >= sideThreshold) ace_prefetch(offsets + (0xFFFFFFFEu - v));
    }
    // The same lookup: the count, the values through *out.
    unsigned get(unsigned key, const unsigned** out) const {
        AceIdValues v = get_values(key);
        *out = v.values;
        return v.count;
    }
    // Copies the values of key into buffer; their count, or -1 (nothing
    // copied) when capacity is smaller.
    int copy_values(unsigned key, unsigned* buffer, unsigned capacity) const;
    // The first value of key, or 0xFFFFFFFF.
    unsigned get_first(unsigned key) const {
        AceIdValues v = get_values(key);
        return v.count ? v.values[0] : 0xFFFFFFFFu;
    }
    // The key at a position of the layout; -1 for a position outside it.
    unsigned key_at(unsigned position) const;
    // The key that holds value, or 0xFFFFFFFF.
    unsigned reverse_lookup(unsigned value) const;
    // Asks the processor to fetch the cell that reverse_lookup(value) reads
    // (without a block index; with one the lookup walks it first).
    void prefetch_reverse(unsigned value) const;

    // A map read from a mapped file keeps its per-key array (the cell that
    // get_values and first_cell read at the key itself: tinyDedup, dedup,
    // or else primary or offsets) in a copy of its own on huge pages when
    // that array takes at least minBytes: lookups at scattered keys of a
    // large map then miss the address translation caches far less often.
    // The values read are the same. With releaseSource (the file is a
    // private mapping never written: AceFile::is_unlocked_mapping), the whole
    // pages the array held in the mapping are given back to the system, so
    // that the copy does not add to the process's memory. True when the array
    // was copied (or was already); false for a map not mapped, a smaller
    // array, sparse keys or no memory (the map is unchanged then).
    bool copy_key_cells(int64_t minBytes, bool releaseSource);

    // Six lines of the map's counts. 0.
    int print_stats(AceReporter* rep) const;
    // Frees the arrays (unless mapped), deletes the reverse map, zeroes every field.
    void clear();

    // Stored form: "IDMAP", flags, counts, the flagged arrays, then the reverse
    // map and its block index. 0, or -1 for a missing magic or a damaged form
    // (read leaves the map empty then).
    int read(AceFile* file);
    int save(AceFile* file) const;

    // Maps whose values number more than 2^bits - 1 use sections (32 unless
    // changed; tests lower it to exercise sections on small maps). Returns the
    // previous setting; bits outside 1..32 are refused with -1.
    static int set_section_bits(int bits);

    // Flags of the stored form.
    static constexpr int FLAG_SPARSE = 1;
    static constexpr int FLAG_PRIMARY = 2;
    static constexpr int FLAG_OFFSETS = 4;
    static constexpr int FLAG_DEDUP = 8;
    static constexpr int FLAG_TINY_DEDUP = 16;

    // Fields, in their documented order; read-only for callers.
    unsigned numKeys = 0;                   // keys are 0..numKeys-1
    unsigned arraySize = 0;                 // positions of the layout arrays
    unsigned maxValue = 0;                  // largest value stored
    int64_t totalValues = 0;                // u32 cells in values
    unsigned numSideKeys = 0;               // side lists (primary layouts)
    unsigned sideThreshold = 0;             // 0xFFFFFFFF - numSideKeys
    unsigned short* dedup = nullptr;        // per key its list number (0xFFFF: none)
    unsigned char* tinyDedup = nullptr;     // the same in one byte (0xFF: none)
    unsigned* sparseKeys = nullptr;         // ascending keys with values (arraySize entries)
    unsigned* primary = nullptr;            // per position: none, single value, or side reference
    unsigned* offsets = nullptr;            // start of each list, relative to its section; + closing entry
    uint64_t* sections = nullptr;           // base of each section; null without sections
    unsigned numSections = 0;               // entries of sections
    unsigned sectionShift = 0;              // a list number's section is the number >> sectionShift
    unsigned* values = nullptr;             // all stored values, list after list
    AceVarBitArray* reverseInfo = nullptr;  // optional reverse map (value or its position -> key)
    AceBlockIndex* blockIndex = nullptr;    // optional: value -> position of reverseInfo
    unsigned mapped = 0;                    // nonzero when the arrays point into a mapped file

  private:
    void* keyCells_ = nullptr;  // the copy of copy_key_cells (freed by clear even when mapped)
    int64_t keyCellsBytes_ = 0;
    struct Source;
    // Replaces key by its index among the sparse keys; false when the map
    // does not hold it.
    bool find_sparse(unsigned* key) const {
        unsigned lo = 0, hi = arraySize;
        while (lo < hi) {
            const unsigned mid = (lo + hi) / 2;
            const unsigned k = sparseKeys[mid];
            if (k == *key) {
                *key = mid;
                return true;
            }
            if (k < *key)
                lo = mid + 1;
            else
                hi = mid;
        }
        return false;
    }
    // The values of list number key of the offsets (and sections).
    AceIdValues list_values(unsigned key) const {
        uint64_t start = offsets[key];
        uint64_t end = offsets[key + 1];
        if (sections) {
            start += sections[key >> sectionShift];
            end += sections[(key + 1) >> sectionShift];
        }
        if (end == start) return {0, nullptr};
        return {static_cast<unsigned>(end - start), values + start};
    }
    // The sparse offsets layout from the pairs of a map, visited twice in
    // ascending key order; 0 or -1.
    int build_sparse_map(BMap<AceBulk::List*>* map);
    // Lays out the lists of src in the chosen layout; 0 or -1.
    int lay_out(const Source& src, int sparse, int withPrimary);
    // Checks a map read from a file; 0 or -1.
    int check_loaded() const;
    // Sets sectionShift/numSections for lists list numbers whose values number
    // total; 0, or -1 when they cannot be sectioned.
    int plan_sections(uint64_t lists, uint64_t total);
};
