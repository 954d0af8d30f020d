/*
 * Keeps sorted boundary arrays and answers which range an id falls in, compares or merges the
 * boundaries of several arrays, and stores them as a checked block. Readers go through the const
 * boundaries pointer, whichever storage lies behind it, while growth goes through the shared block
 * alone. Appending does not check order, yet the binary search and the merging walks rely on
 * ascending values, so callers must append in order; loading does check it.
 */
#include "dast/method/dast_interval.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/time_analysis.h"
#include "ace/io/bounded_reader.h"
#include "ace/io/file.h"

uint32_t* DastIntervalArray::writable() {
    // Null while the boundaries lie in the arena or a mapped file, so add() must move them into a
    // shared block before it writes.
    return shared_.get();
}

int DastIntervalArray::add(uint32_t x, bool forced) {
    if (mapped) return -1;
    if (!forced && count > 0 && boundaries[count - 1] == x) return 0;
    // Data not held in this array's own shared block is copied to a new one first, even when
    // nothing needs to grow.
    if (!shared_ || boundaries != shared_.get() || count >= capacity) {
        uint32_t cap = capacity == 0 ? 1024 : (count >= capacity ? 2 * capacity : capacity);
        std::shared_ptr<uint32_t[]> grown(new uint32_t[cap]);
        if (count) std::memcpy(grown.get(), boundaries, sizeof(uint32_t) * count);
        shared_ = std::move(grown);
        boundaries = shared_.get();
        capacity = cap;
    }
    writable()[count++] = x;
    return 0;
}

int DastIntervalArray::copy_from(const DastIntervalArray& other, bool share) {
    if (&other == this) return 0;
    clear();
    count = other.count;
    // Capacity equals count, not the source's capacity, so the next add() on a sharing array
    // reallocates instead of writing into the block the source may still be filling.
    capacity = other.count;
    mapped = 0;
    if (share) {
        shared_ = other.shared_;
        boundaries = other.boundaries;
        return 0;
    }
    if (count) {
        uint32_t* d = static_cast<uint32_t*>(arena.malloc(int64_t(count) * 4));
        std::memcpy(d, other.boundaries, sizeof(uint32_t) * count);
        boundaries = d;
    }
    return 0;
}

void DastIntervalArray::clear() {
    shared_.reset();
    boundaries = nullptr;
    count = capacity = 0;
    mapped = 0;
    arena.free_all();
}

uint32_t DastIntervalArray::interval_search(uint32_t x, const uint32_t* b, uint32_t n) {
    uint32_t lo = 0, hi = n;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        if (x < b[mid])
            hi = mid;
        else if (x == b[mid])
            return mid;
        else
            lo = mid + 1;
    }
    // Here lo is the first index whose boundary exceeds x, so the range starts one before it. For
    // b = {0, 1, 4, 9} and x = 5, lo ends at 3 and the result is 2. An x below b[0] wraps to
    // 0xFFFFFFFF.
    return lo - 1;
}

uint32_t DastIntervalArray::find(uint32_t x) const {
    if (x == 0) return 0;
    if (!boundaries || count == 0) return 0xFFFFFFFFu;
    return interval_search(x, boundaries, count);
}

bool DastIntervalArray::get_range(uint32_t u, uint32_t* from, uint32_t* to) const {
    // The zero test must precede count - 1, which would wrap for an empty array.
    if (!boundaries || count == 0 || u >= count - 1) return false;
    *from = boundaries[u];
    *to = boundaries[u + 1];
    return true;
}

bool DastIntervalArray::can_abstract(const DastIntervalArray& other) const {
    time_analysis_open("CAN_ABSTRACT", 0, ACE_TA_WALL, 1);
    AceTimeSectionEnd end(1);
    if (other.count < count) return false;
    uint32_t j = 0;
    for (uint32_t i = 0; i < count; i++) {
        while (j < other.count && other.boundaries[j] < boundaries[i]) j++;
        if (j < other.count) {
            if (other.boundaries[j] > boundaries[i]) return false;
            // A match uses up its partner, so a boundary repeated here must be repeated in other
            // too.
            j++;
        }
    }
    // The last match must also be other's last boundary: {0, 5} against {0, 3, 5, 9} stops at j =
    // 3 and gives false.
    return j >= other.count;
}

DastIntervalArray* DastIntervalArray::make_abstract(const DastIntervalArray& a, const DastIntervalArray& b) {
    time_analysis_open("MAKE_ABSTRACT", 0, ACE_TA_WALL, 1);
    AceTimeSectionEnd end(1);
    DastIntervalArray* r = new DastIntervalArray;
    if (a.count == 0) return r;
    std::shared_ptr<uint32_t[]> d(new uint32_t[a.count]);
    d[0] = 0;
    uint32_t i = 1;
    for (uint32_t j = 1; j < a.count; j++) {
        while (i < b.count && b.boundaries[i] != a.boundaries[j]) i++;
        // i stays on the match, so equal boundaries of a get the same index. With a = {0, 4, 9}
        // and b = {0, 2, 4, 7, 9} the result is {0, 2, 4}. The caller owns the returned array.
        d[j] = i;
    }
    r->shared_ = std::move(d);
    r->boundaries = r->shared_.get();
    r->count = r->capacity = a.count;
    return r;
}

int DastIntervalArray::make_interval(DastIntervalArray* result, int n,
                                     const DastIntervalArray* const* arrays) {
    time_analysis_open("MAKE_INTERVAL", 0, ACE_TA_WALL, 1);
    AceTimeSectionEnd end(1);
    if (!result || n <= 0 || !arrays) return -1;
    if (n == 1) {
        result->copy_from(*arrays[0], true);
        // copy_from() resets the flag; restoring it keeps add() refusing on mapped data.
        result->mapped = arrays[0]->mapped;
        return int(result->count);
    }
    uint64_t total = 0;
    for (int i = 0; i < n; i++) total += arrays[i]->count;
    // The result must not be one of several inputs, since this empties it before the merge.
    result->clear();
    uint32_t* d = static_cast<uint32_t*>(result->arena.malloc(int64_t(total) * 4 + 4));
    std::vector<uint32_t> cursor(size_t(n), 0);
    uint32_t w = 0;
    bool ended = false;
    for (int i = 0; i < n; i++) ended = ended || arrays[i]->count == 0;
    while (!ended) {
        uint32_t best = arrays[0]->boundaries[cursor[0]];
        for (int i = 1; i < n; i++) best = std::min(best, arrays[i]->boundaries[cursor[size_t(i)]]);
        d[w++] = best;
        for (int i = 0; i < n; i++) {
            if (arrays[i]->boundaries[cursor[size_t(i)]] != best) continue;
            // Every array standing at the smallest value advances, so a shared boundary is written
            // once: {0, 3, 9} and {0, 5, 9} give {0, 3, 5, 9}. The merge stops when one array runs
            // out, so the inputs must end on the same boundary to be merged whole.
            if (++cursor[size_t(i)] >= arrays[i]->count) ended = true;
        }
    }
    result->boundaries = d;
    result->count = result->capacity = w;
    return int(w);
}

int DastIntervalArray::read(AceFile* file) {
    clear();
    if (file->get_magic("INTER") != 0)
        return ace_check_failed(__FILE__, __LINE__, "file->get_magic(\"INTER\")", -1, -1);
    int32_t n = file->get_int();
    if (n < 0) return ace_check_failed(__FILE__, __LINE__, "count >= 0", n, -1);
    // Checked before any memory is requested for the count the file claims.
    if (!AceBoundedReader(file).fits(n, 4))
        return ace_check_failed(__FILE__, __LINE__, "reader.fits(count, 4)", n, -1);
    const uint32_t* b = nullptr;
    if (n > 0) {
        if (file->is_mapped()) {
            b = static_cast<const uint32_t*>(file->get_arr(int64_t(n) * 4, 8));
            mapped = 1;
        } else {
            b = static_cast<const uint32_t*>(file->get_arr_attach(int64_t(n) * 4, &arena, 8));
        }
        if (!b) return ace_check_failed(__FILE__, __LINE__, "file->get_arr(count)", n, -1);
        for (int32_t i = 1; i < n; i++) {
            // Equal neighbours pass, which allows empty ranges.
            if (b[i] < b[i - 1]) {
                clear();
                return ace_check_failed(__FILE__, __LINE__, "boundaries ascending", i, -1);
            }
        }
    }
    boundaries = b;
    count = capacity = uint32_t(n);
    return n;
}

int DastIntervalArray::save(AceFile* file) const {
    // A level of the memory report (the marks are ignored by real files).
    file->scan_open("Interval list");
    file->scan_printf("Number of Intervals: %d", int(count) - 1);
    file->put_magic("INTER");
    file->put_int(int32_t(count));
    file->put_arr(int64_t(count) * 4, boundaries, 8);
    file->scan_close();
    return int(count);
}
