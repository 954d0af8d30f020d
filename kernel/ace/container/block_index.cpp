/*
 * Translates between sorted 32-bit keys and dense positions, choosing the storage layout by
 * estimated cost. count_key gathers totals, compile turns them into a layout and clears them, and
 * push reuses the same counters as write cursors until finish closes the last run. Lookups tell
 * the layout from which pointers are null and share one binary search, which relies on ascending
 * arrays. That order is enforced by push while building and by check_loaded after a read.
 */
#include "ace/container/block_index.h"

#include <cstring>

#include "ace/core/exception.h"
#include "ace/core/mem.h"
#include "ace/io/bounded_reader.h"
#include "ace/io/file.h"

namespace {

constexpr unsigned NONE = 0xFFFFFFFFu;
// A key at most this much above the one before continues a run.
constexpr unsigned RUN_GAP = 3;

unsigned* alloc_u32(uint64_t n) {
    if (n == 0) return nullptr;
    return static_cast<unsigned*>(AceMem::operator new(static_cast<size_t>(n) * sizeof(unsigned)));
}

void free_u32(unsigned* p) {
    if (p) AceMem::operator delete(p);
}

}  // namespace

// Binary search that ends with lo on the first entry above v. For a = {0, 19}, v = 18: mid 1 holds
// 19, so hi = 1; mid 0 holds 0, so lo = 1; the result is 0. The signed 64-bit result leaves room
// for -1 beside every unsigned index.
int64_t AceBlockIndex::last_at_most(const unsigned* a, unsigned n, unsigned v) {
    // Invariant: a[lo - 1] <= v < a[hi] (with a[-1] = -inf, a[n] = +inf).
    unsigned lo = 0, hi = n;
    while (lo < hi) {
        unsigned mid = lo + (hi - lo) / 2;
        if (a[mid] <= v) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return static_cast<int64_t>(lo) - 1;
}

// numPositions and numBlockOffsets cover closed runs only; compile adds the open one. After keys
// 0, 2, ..., 18, key 1000 is more than 3 away, so the run closes with 18 - 0 + 1 = 19 positions.
int AceBlockIndex::count_key(unsigned key) {
    if (numBlockKeys > 0) {
        // Refusing equal and smaller keys also keeps the unsigned subtraction below from wrapping.
        if (key <= lastKey) return -1;
        if (key - lastKey > RUN_GAP) {
            numPositions += lastKey - runStart + 1;
            numBlockOffsets++;
            runStart = key;
        }
    } else {
        runStart = key;
    }
    lastKey = key;
    numBlockKeys++;
    return 0;
}

unsigned AceBlockIndex::compile() {
    // Mapped arrays are not owned, so this has to come before the frees.
    if (mapped) return NONE;
    free_u32(blockKeys);
    free_u32(blockOffsets);
    blockKeys = nullptr;
    blockOffsets = nullptr;
    keyCapacity = 0;
    runCapacity = 0;
    uint64_t keys = numBlockKeys;
    uint64_t size = 0;
    if (keys > 0) {
        // Costs are in 64 bits, since lastKey + 1 can exceed 32. They add the position space to
        // the array entries. For 100, 101, 103, 104, 900, 901, 903, 904, 905 the runs cover 5 + 6
        // = 11 positions and cost 11 + 2 * 2 = 15, against 18 for the keys and 906 for the
        // identity, so runs are chosen and 11 is returned.
        uint64_t positions = uint64_t(numPositions) + (lastKey - runStart) + 1;
        uint64_t runs = uint64_t(numBlockOffsets) + 1;
        uint64_t identityCost = uint64_t(lastKey) + 1;
        uint64_t runCost = positions + 2 * runs;
        uint64_t keyCost = 2 * keys;
        // The identity wins ties, and the key array wins a tie with runs.
        if (identityCost <= runCost && identityCost <= keyCost) {
            size = identityCost;
        } else if (runCost < keyCost) {
            blockKeys = alloc_u32(runs);
            blockOffsets = alloc_u32(runs + 1);
            runCapacity = static_cast<unsigned>(runs);
            size = positions;
        } else {
            blockKeys = alloc_u32(keys);
            keyCapacity = static_cast<unsigned>(keys);
            size = keys;
        }
    }
    // push starts from these zeros, so the totals must have been used by now.
    numBlockOffsets = 0;
    numPositions = 0;
    numBlockKeys = 0;
    lastKey = 0;
    runStart = 0;
    return static_cast<unsigned>(size);
}

unsigned AceBlockIndex::push(unsigned key) {
    // Without arrays the key is its own position, and numPositions follows the highest key.
    if (!blockKeys) {
        if (key + 1 > numPositions) numPositions = key + 1;
        lastKey = key;
        return key;
    }
    if (numBlockKeys > 0 && key <= lastKey) return NONE;
    if (!blockOffsets) {
        if (numBlockKeys >= keyCapacity) return NONE;
        blockKeys[numBlockKeys] = key;
        lastKey = key;
        return numBlockKeys++;
    }
    // The total of the closed runs is the first position of the new run. With 0..18 closed, key
    // 1000 gets offset 19, and 1005 later gets 19 + 5 = 24. The capacity test comes first, so a
    // refused key changes nothing.
    if (numBlockKeys == 0 || key - lastKey > RUN_GAP) {
        if (numBlockKeys >= runCapacity) return NONE;
        if (numBlockKeys > 0) numPositions += lastKey - runStart + 1;
        blockKeys[numBlockKeys] = key;
        blockOffsets[numBlockKeys] = numPositions;
        numBlockKeys++;
        runStart = key;
    }
    lastKey = key;
    return blockOffsets[numBlockKeys - 1] + (key - runStart);
}

// Call it once, after the last push: it adds the open run to numPositions, and resetting runStart
// would make a second call add a wrong length. The identity needs no closing, since push kept
// numPositions current.
int AceBlockIndex::finish() {
    if (blockOffsets) {
        if (numBlockKeys > 0) numPositions += lastKey - runStart + 1;
        blockOffsets[numBlockKeys] = numPositions;
        numBlockOffsets = numBlockKeys + 1;
    } else if (blockKeys) {
        numPositions = numBlockKeys;
    }
    runStart = 0;
    keyCapacity = 0;
    runCapacity = 0;
    return 0;
}

unsigned AceBlockIndex::get_index(unsigned key) const {
    if (!blockKeys) return key;
    int64_t r = last_at_most(blockKeys, numBlockKeys, key);
    if (r < 0) return NONE;
    if (!blockOffsets) return blockKeys[r] == key ? static_cast<unsigned>(r) : NONE;
    // The closing entry makes blockOffsets[r + 1] valid for the last run too. Their difference is
    // the run's length, so a key past the run's end is rejected while one in an inner gap is
    // accepted.
    unsigned d = key - blockKeys[r];
    return d < blockOffsets[r + 1] - blockOffsets[r] ? blockOffsets[r] + d : NONE;
}

unsigned AceBlockIndex::get_key(unsigned position) const {
    if (!blockKeys) return position;
    if (!blockOffsets) return position < numBlockKeys ? blockKeys[position] : NONE;
    // The closing entry is left out of the search, so r names a real run; the next test rejects
    // positions from numPositions on.
    int64_t r = last_at_most(blockOffsets, numBlockKeys, position);
    if (r < 0 || position >= blockOffsets[r + 1]) return NONE;
    return blockKeys[r] + (position - blockOffsets[r]);
}

unsigned AceBlockIndex::find_nearest(unsigned key, int roundUp) const {
    if (!blockKeys) {
        if (key < numPositions) return key;
        // With no keys, numPositions - 1 wraps to NONE, the answer for rounding down in an empty
        // index.
        return roundUp ? numPositions : numPositions - 1;
    }
    int64_t r = last_at_most(blockKeys, numBlockKeys, key);
    if (!blockOffsets) {
        if (r >= 0 && blockKeys[r] == key) return static_cast<unsigned>(r);
        return roundUp ? static_cast<unsigned>(r + 1) : static_cast<unsigned>(r);
    }
    if (r < 0) return roundUp ? 0 : NONE;
    unsigned d = key - blockKeys[r];
    // end is both one past this run and the first position of the next, so it serves as the
    // rounded-up answer; after the last run it equals numPositions.
    unsigned end = blockOffsets[r + 1];
    if (d < end - blockOffsets[r]) return blockOffsets[r] + d;
    return roundUp ? end : end - 1;
}

int AceBlockIndex::copy(const AceBlockIndex& other) {
    // Releasing first would destroy the source when an index is copied onto itself.
    if (&other == this) return static_cast<int>(numPositions);
    release();
    numBlockOffsets = other.numBlockOffsets;
    numPositions = other.numPositions;
    numBlockKeys = other.numBlockKeys;
    lastKey = other.lastKey;
    runStart = other.runStart;
    keyCapacity = other.keyCapacity;
    runCapacity = other.runCapacity;
    if (other.blockKeys) {
        // The full build capacity is allocated, so a copy taken between compile and finish can
        // still accept pushes. At least one entry is kept because a null blockKeys would mean the
        // identity.
        uint64_t room = numBlockKeys;
        if (keyCapacity > room) room = keyCapacity;
        if (runCapacity > room) room = runCapacity;
        blockKeys = alloc_u32(room == 0 ? 1 : room);
        std::memset(blockKeys, 0, sizeof(unsigned) * (room == 0 ? 1 : room));
        if (numBlockKeys) std::memcpy(blockKeys, other.blockKeys, sizeof(unsigned) * numBlockKeys);
    }
    if (other.blockOffsets) {
        // While building, the offsets of the pushed runs are valid; afterwards
        // the closing entry as well.
        uint64_t valid = numBlockOffsets > 0 ? numBlockOffsets : numBlockKeys;
        uint64_t room = valid;
        if (uint64_t(runCapacity) + 1 > room) room = uint64_t(runCapacity) + 1;
        blockOffsets = alloc_u32(room);
        std::memset(blockOffsets, 0, sizeof(unsigned) * room);
        if (valid) std::memcpy(blockOffsets, other.blockOffsets, sizeof(unsigned) * valid);
    }
    return static_cast<int>(numPositions);
}

void AceBlockIndex::release() {
    if (!mapped) {
        free_u32(blockKeys);
        free_u32(blockOffsets);
    }
    numBlockOffsets = 0;
    blockKeys = nullptr;
    numPositions = 0;
    blockOffsets = nullptr;
    numBlockKeys = 0;
    lastKey = 0;
    runStart = 0;
    keyCapacity = 0;
    runCapacity = 0;
    mapped = 0;
}

int AceBlockIndex::save(AceFile* file) const {
    unsigned keys = blockKeys ? numBlockKeys : 0;
    unsigned offsets = blockKeys && blockOffsets ? numBlockOffsets : 0;
    file->scan_open("Block Index");
    try {
        file->put_int(static_cast<int32_t>(keys));
        file->put_int(static_cast<int32_t>(offsets));
        file->put_int(static_cast<int32_t>(numPositions));
        file->put_int(static_cast<int32_t>(lastKey));
        if (keys > 0) {
            file->scan_part("Block keys");
            file->put_arr(int64_t(keys) * 4, blockKeys, 8);
        }
        if (offsets > 0) {
            file->scan_part("Block offsets");
            file->put_arr(int64_t(offsets) * 4, blockOffsets, 8);
        }
    } catch (...) {
        // Closes the part on failure too, so that open and close stay paired.
        file->scan_close();
        throw;
    }
    file->scan_close();
    return 0;
}

int AceBlockIndex::check_loaded() const {
    for (unsigned k = 1; k < numBlockKeys; k++) {
        if (blockKeys[k] <= blockKeys[k - 1]) return -1;
    }
    if (!blockKeys) return numBlockOffsets == 0 ? 0 : -1;
    if (!blockOffsets) return numPositions == numBlockKeys ? 0 : -1;
    // The count is checked in 64 bits before blockOffsets[numBlockKeys] is read, which keeps that
    // index inside the array.
    if (numBlockOffsets != uint64_t(numBlockKeys) + 1 || blockOffsets[0] != 0) return -1;
    if (blockOffsets[numBlockKeys] != numPositions) return -1;
    for (unsigned r = 0; r < numBlockKeys; r++) {
        // Offsets that do not increase give span 0 instead of a wrapped difference. With keys {0,
        // 5} and offsets {0, 10, 12}, the first run would end at key 9, above the limit 4, and is
        // refused.
        uint64_t span = blockOffsets[r + 1] > blockOffsets[r] ? blockOffsets[r + 1] - blockOffsets[r] : 0;
        if (span == 0) return -1;
        // The run's last key stays below the next run's first key.
        uint64_t last = uint64_t(blockKeys[r]) + span - 1;
        uint64_t limit = r + 1 < numBlockKeys ? uint64_t(blockKeys[r + 1]) - 1 : 0xFFFFFFFFull;
        if (last > limit) return -1;
    }
    return 0;
}

int AceBlockIndex::read(AceFile* file) {
    release();
    try {
        unsigned keys = static_cast<unsigned>(file->get_int());
        unsigned offsets = static_cast<unsigned>(file->get_int());
        numPositions = static_cast<unsigned>(file->get_int());
        lastKey = static_cast<unsigned>(file->get_int());
        // Set before any array is fetched, so that release on a failure path does not free
        // pointers into the file.
        mapped = file->is_mapped() ? 1 : 0;
        AceBoundedReader in(file);
        if (!in.get_array(&blockKeys, keys)) {
            release();
            return ace_check_failed(__FILE__, __LINE__, "blockKeys = file->get_arr(numBlockKeys * 4, 8)",
                                    keys, -1);
        }
        numBlockKeys = keys;
        if (!in.get_array(&blockOffsets, offsets)) {
            release();
            return ace_check_failed(__FILE__, __LINE__,
                                    "blockOffsets = file->get_arr(numBlockOffsets * 4, 8)", offsets, -1);
        }
        numBlockOffsets = offsets;
        // The null tests come first because check_loaded indexes blockKeys as soon as there are
        // two keys.
        if ((keys > 0 && !blockKeys) || (offsets > 0 && !blockOffsets) || check_loaded() < 0) {
            long long value = numBlockKeys;
            release();
            return ace_check_failed(__FILE__, __LINE__, "AceBlockIndex::read: consistent block index", value,
                                    -1);
        }
    } catch (const AceException& e) {
        release();
        return ace_check_failed(__FILE__, __LINE__, e.condition ? e.condition : "AceBlockIndex::read", 0, -1);
    }
    return 0;
}
