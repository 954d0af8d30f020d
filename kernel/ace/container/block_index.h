// AceBlockIndex: an ascending set of 32-bit keys mapped onto dense positions
// 0..n-1 and back.
//
// The index picks the smallest of three forms, told apart by its arrays alone:
//   identity   no arrays: position = key
//   key array  blockKeys only: position = index of the key in blockKeys
//   runs       blockKeys (first key of each run) and blockOffsets (first
//              position of each run, plus a closing entry holding numPositions)
// A run is a stretch of keys each at most 3 above the one before; its
// positions cover every key from its first to its last, gaps included.
//
// Building takes two passes over the same ascending keys: count_key for each,
// compile, then push for each (returning its position) and finish.
// A built or loaded index is read-only and may be queried from many threads.
#pragma once

#include <cstdint>

class AceFile;

class AceBlockIndex {
  public:
    AceBlockIndex() {}
    ~AceBlockIndex() { release(); }
    AceBlockIndex(const AceBlockIndex&) = delete;
    AceBlockIndex& operator=(const AceBlockIndex&) = delete;

    // First pass: counts one key; keys must come strictly ascending (-1
    // otherwise, nothing changed). 0.
    int count_key(unsigned key);
    // Ends the first pass, frees old arrays, chooses the form and allocates.
    // Returns the size of the position space (0 for no keys), or -1 when the
    // arrays are mapped.
    unsigned compile();
    // Second pass over the same keys: the key's position; -1 when the keys
    // are not ascending or more keys come than were counted.
    unsigned push(unsigned key);
    // Closes the last run and clears the build fields. 0.
    int finish();

    // The position of a key; -1 for a key outside the set (a key in a gap
    // inside a run has a position).
    unsigned get_index(unsigned key) const;
    // The key at a position; -1 for a position outside the set.
    unsigned get_key(unsigned position) const;
    // Like get_index, but a missing key gives the position of the next key
    // (roundUp set) or of the previous one (roundUp 0). Below every key: 0
    // (roundUp) or -1; above every key: numPositions (roundUp) or its last position.
    unsigned find_nearest(unsigned key, int roundUp) const;

    // Deep copy of other's counts and arrays (owned, not mapped); returns numPositions.
    int copy(const AceBlockIndex& other);
    // Frees the arrays unless mapped and zeroes every field.
    void release();

    // Stored form (part "Block Index"): numBlockKeys, numBlockOffsets,
    // numPositions, lastKey, then the arrays. 0, or -1 for a damaged form
    // (read leaves the index empty then).
    int save(AceFile* file) const;
    int read(AceFile* file);

    bool is_identity() const { return blockKeys == nullptr; }
    bool is_key_array() const { return blockKeys != nullptr && blockOffsets == nullptr; }
    bool is_runs() const { return blockOffsets != nullptr; }

    // Fields, in their documented order; read-only for callers.
    unsigned numBlockOffsets = 0;      // runs + 1 in the run form, else 0; counting: runs closed
    unsigned* blockKeys = nullptr;     // keys, or first key of each run; null for identity
    unsigned numPositions = 0;         // size of the position space; counting: positions of closed runs
    unsigned* blockOffsets = nullptr;  // first position of each run + closing entry; run form only
    unsigned numBlockKeys = 0;         // entries of blockKeys; counting: keys counted
    unsigned lastKey = 0;              // last key counted or pushed
    unsigned runStart = 0;             // first key of the open run (build only)
    unsigned keyCapacity = 0;          // room in blockKeys, key-array form (build only)
    unsigned runCapacity = 0;          // room for runs, run form (build only)
    unsigned mapped = 0;               // nonzero when the arrays point into a mapped file

  private:
    // Index of the last entry of a[0..n) that is <= v; -1 when none.
    static int64_t last_at_most(const unsigned* a, unsigned n, unsigned v);
    // Validates a read index; 0 or -1.
    int check_loaded() const;
};
