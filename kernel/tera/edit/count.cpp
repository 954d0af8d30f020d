// TeraCount: row algebra over bit vectors, numeric selections, per-entry
// queries, rating through the bit-plane counters, and the "COUNT" block.
#include "tera/edit/count.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "ace/core/exception.h"
#include "ace/core/mem.h"
#include "ace/io/bounded_reader.h"
#include "ace/io/file.h"
#include "tera/compare/eval.h"
#include "tera/edit/proc.h"
#include "tera/result/result.h"

namespace {

// Flag bits of the stored block.
constexpr int kHasRows = 1;
constexpr int kHasDensities = 2;
constexpr int kHasFilter = 4;
constexpr int kHasFillOffset = 8;
constexpr int kCurrentLayout = 32;
// Works out to 1 + 2 + 4 + 8 + 32 = 47. The reader refuses a block with a bit outside this mask,
// so a new section needs its flag added here as well.
constexpr int kKnownFlags = kHasRows | kHasDensities | kHasFilter | kHasFillOffset | kCurrentLayout;

template <class T>
T* alloc_zeroed(int64_t count) {
    // A count of 0 still gets one element, so the result is a real pointer. A row of a structure
    // without entries therefore exists and differs from an absent row, which is null.
    const size_t bytes = static_cast<size_t>(std::max<int64_t>(count, 1)) * sizeof(T);
    void* p = AceMem::operator new(bytes);
    std::memset(p, 0, bytes);
    return static_cast<T*>(p);
}

inline void free_block(void* p) {
    if (p) AceMem::operator delete(p);
}

// The largest number that digits 0 to highest_bit can hold.
inline int64_t largest_number(int highest_bit) {
    // A highest_bit of -1 means there are no digit rows, and then 0 is the only number an entry
    // can hold.
    if (highest_bit < 0) return 0;
    // From 62 on the shift below would reach the sign bit and overflow. Digits 0 to 62 hold
    // exactly INT64_MAX, so the cap loses nothing. Below that, highest_bit 3 gives 15.
    if (highest_bit >= 62) return INT64_MAX;
    return (int64_t(1) << (highest_bit + 1)) - 1;
}

// Shifting a 64-bit value by 64 or more is undefined, so high digits are answered without a shift.
// The selections ask only for non-negative values, whose digits from 63 up are 0.
inline bool digit(int64_t val, int k) {
    return k < 63 && ((val >> k) & 1);
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction and storage

TeraCount::TeraCount()
    : numRows(0),
      maxGroups(0),
      numEntries(0),
      numWords(0),
      reserved(0),
      densities(nullptr),
      fillOffset(nullptr),
      rows(nullptr),
      filter(nullptr),
      mapped(0) {}

// Delegating to the default constructor nulls every field first. It also makes the object count as
// constructed, so if an allocation in this body throws, the destructor runs and frees what was
// already obtained.
TeraCount::TeraCount(int entries, int numberOfRows, TeraCountGrouping* grouping) : TeraCount() {
    numEntries = std::max(entries, 0);
    numRows = std::max(numberOfRows, 0);
    // Rounds up to whole words: 130 entries take 3. The sum is formed in 64 bits because adding 63
    // to a count near INT32_MAX would overflow an int.
    numWords = static_cast<int>((static_cast<int64_t>(numEntries) + 63) / 64);
    if (numRows > 0) {
        rows = alloc_zeroed<uint64_t*>(numRows);
        densities = alloc_zeroed<int>(numRows);
    }
    if (numEntries > 0) filter = alloc_zeroed<uint64_t>(numWords);
    if (grouping && grouping->counts && grouping->maxGroups >= 0) {
        if (!grouping->cumulative) {
            // Turns counts per group into running sums: {2, 5, 3} becomes {2, 7, 10}. Marking the
            // grouping afterwards keeps a second structure built from it from summing the sums
            // again.
            for (int k = 1; k <= grouping->maxGroups; ++k) grouping->counts[k] += grouping->counts[k - 1];
            grouping->cumulative = 1;
        }
        maxGroups = grouping->maxGroups;
        fillOffset = alloc_zeroed<int>(maxGroups + 1);
        std::memcpy(fillOffset, grouping->counts, static_cast<size_t>(maxGroups + 1) * sizeof(int));
    }
}

TeraCount::~TeraCount() {
    release();
}

void TeraCount::release() {
    // With mapped set, these arrays point into memory that belongs to the file, so only the row
    // pointer table, which the reader allocates itself, is freed in either case.
    if (!mapped) {
        free_block(densities);
        free_block(filter);
        free_block(fillOffset);
        if (rows)
            for (int r = 0; r < numRows; ++r) free_block(rows[r]);
    }
    free_block(rows);
    // The row loop above needs numRows, so it is cleared only now. Zeroed counts and null pointers
    // make a repeated call harmless, which matters because a failed read releases and the
    // destructor does so again.
    numRows = maxGroups = numEntries = numWords = reserved = mapped = 0;
    densities = fillOffset = nullptr;
    rows = nullptr;
    filter = nullptr;
}

// The order of the header fields and sections is the format: read consumes them in the same
// sequence and relies on the flags to know which sections follow.
int TeraCount::save(AceFile* file) const {
    AceFileScanGuard part(file, "Bit Counting Structure");
    file->put_magic("COUNT");
    file->put_int(numRows);
    file->put_int(maxGroups);
    file->put_int(numEntries);
    file->put_int(numWords);
    file->put_int(reserved);
    int flags = kCurrentLayout;
    if (rows) flags |= kHasRows;
    if (densities) flags |= kHasDensities;
    if (filter) flags |= kHasFilter;
    if (fillOffset) flags |= kHasFillOffset;
    file->put_int(flags);
    const int64_t rowBytes = static_cast<int64_t>(numWords) * 8;
    if (rows) {
        file->scan_part("Bit Arrays");
        for (int r = 0; r < numRows; ++r) {
            // Absent rows cost no space, since the number written before each stored row tells the
            // reader where it belongs. Row numbers start at 0, so the closing -1 cannot be
            // mistaken for one.
            if (!rows[r]) continue;
            file->put_int(r);
            file->put_arr(rowBytes, rows[r], 8);
        }
        file->put_int(-1);
    }
    if (densities) {
        file->scan_part("Densities");
        file->put_arr(static_cast<int64_t>(numRows) * 4, densities, 8);
    }
    if (filter) {
        file->scan_part("Filter");
        file->put_arr(rowBytes, filter, 8);
    }
    if (fillOffset) {
        file->scan_part("Offset of Entries of same Number of Bits");
        file->put_arr(static_cast<int64_t>(maxGroups + 1) * 4, fillOffset, 8);
    }
    return numEntries;
}

int TeraCount::read(AceFile* file) {
    if (!file) return ace_check_failed(__FILE__, __LINE__, "file", 0, -1);
    try {
        int rc = file->get_magic("COUNT");
        if (rc < 0) return ace_check_failed(__FILE__, __LINE__, "file->get_magic(\"COUNT\")", rc, -1);
        // Old contents are dropped only once the magic has matched. From here on each failure path
        // must release, because the fields may describe a half-read structure.
        release();
        const int r = file->get_int();
        const int g = file->get_int();
        const int e = file->get_int();
        const int w = file->get_int();
        const int res = file->get_int();
        const int flags = file->get_int();
        // INT32_MAX is refused for g because maxGroups + 1 is computed as an int elsewhere. The
        // word count is fully determined by the entries, so a stored value that disagrees means a
        // damaged header.
        if (r < 0 || g < 0 || g == INT32_MAX || e < 0 ||
            w != static_cast<int>((static_cast<int64_t>(e) + 63) / 64))
            return ace_check_failed(__FILE__, __LINE__, "valid counting structure header", r, -1);
        if ((flags & ~kKnownFlags) != 0 || ((flags & kHasFillOffset) && !(flags & kCurrentLayout)))
            return ace_check_failed(__FILE__, __LINE__, "valid counting structure flags", flags, -1);
        const bool inPlace = file->is_mapped();
        // The counts and the mapped mark are set before an array is read, because release depends
        // on them to decide which pointers to free and how many rows to visit.
        numRows = r;
        maxGroups = g;
        numEntries = e;
        numWords = w;
        reserved = res;
        mapped = inPlace ? 1 : 0;
        // Selects the unused bits of the last word: 70 entries use bits 0 to 5 of the second word,
        // so bits 6 to 63 are set here. A multiple of 64 has no padding and needs the separate 0,
        // as the shift would otherwise give all ones.
        const uint64_t padMask = (e % 64) ? ~uint64_t(0) << (e % 64) : 0;
        // The row table is sized by the stored row count: a structure with
        // rows stores a density per row, so the count must fit the file at
        // four bytes a row before the table is allocated.
        AceBoundedReader in(file);
        if ((flags & (kHasRows | kHasDensities)) && !in.fits(r, 4)) {
            release();
            return ace_check_failed(__FILE__, __LINE__, "rows inside the file", r, -1);
        }
        bool stored = false;  // an array of one row's words is stored
        if (flags & kHasRows) {
            rows = alloc_zeroed<uint64_t*>(r);
            int previous = -1;
            for (;;) {
                const int row = file->get_int();
                if (row == -1) break;
                // Demanding strictly ascending numbers also rules out duplicates, which would
                // overwrite a row pointer already filled in, and bounds the loop to r rows.
                if (row < 0 || row >= r || row <= previous) {
                    release();
                    return ace_check_failed(__FILE__, __LINE__, "row number in range and ascending", row, -1);
                }
                previous = row;
                if (!in.get_array(&rows[row], w)) {
                    release();
                    return ace_check_failed(__FILE__, __LINE__, "row inside the file", row, -1);
                }
                stored = true;
                // Stray padding bits can't be tolerated: row_entries counts and lists whole words
                // without masking, and or_rows may hand out a stored row as it is, so they would
                // appear as entries that don't exist.
                if (w > 0 && (rows[row][w - 1] & padMask) != 0) {
                    release();
                    return ace_check_failed(__FILE__, __LINE__, "padding bits of a row are zero", row, -1);
                }
            }
        }
        if (flags & kHasDensities) {
            if (!in.get_array(&densities, r)) {
                release();
                return ace_check_failed(__FILE__, __LINE__, "densities inside the file", r, -1);
            }
            // Counts of set bits: never negative.
            for (int k = 0; k < r; ++k) {
                if (densities[k] < 0) {
                    // The offending value is copied before release, which frees or drops the array
                    // it is read from.
                    const int bad = densities[k];
                    release();
                    return ace_check_failed(__FILE__, __LINE__, "densities >= 0", bad, -1);
                }
            }
        }
        if (flags & kHasFilter) {
            if (!in.get_array(&filter, w)) {
                release();
                return ace_check_failed(__FILE__, __LINE__, "filter inside the file", w, -1);
            }
            stored = true;
        }
        // Every selection answers a vector over all entries: the entries must
        // be held by what the block stores, a row or the filter (the writer
        // stores the filter whenever there are entries).
        if (e > 0 && !stored) {
            release();
            return ace_check_failed(__FILE__, __LINE__, "entries held by a stored row or the filter", e, -1);
        }
        if (flags & kHasFillOffset) {
            if (!in.get_array(&fillOffset, static_cast<int64_t>(g) + 1)) {
                release();
                return ace_check_failed(__FILE__, __LINE__, "fillOffset inside the file", g, -1);
            }
            // Starting from 0 makes the first comparison reject negative offsets too. Equal
            // neighbours are fine: with 10 entries {2, 7, 7, 10} passes, while {2, 7, 6, 10} fails
            // at 6.
            int last = 0;
            for (int k = 0; k <= g; ++k) {
                if (fillOffset[k] < last || fillOffset[k] > e) {
                    const int bad = fillOffset[k];
                    release();
                    return ace_check_failed(__FILE__, __LINE__, "fillOffset ascending and within the entries",
                                            bad, -1);
                }
                last = fillOffset[k];
            }
        }
        return 0;
    } catch (const AceException& ex) {
        // Exceptions raised while reading are reported and turned into -1 here, so callers have
        // only the return value to check.
        ex.print(AceReporter::follow_default());
        release();
        return -1;
    } catch (const std::bad_alloc&) {
        release();
        return ace_check_failed(__FILE__, __LINE__, "memory for the counting structure", 0, -1);
    }
}

// ---------------------------------------------------------------------------
// Rows

int TeraCount::ensure_row(int r) {
    if (r < 0 || r >= numRows || !rows || mapped) return -1;
    // A fresh zero row means the same to the selections as an absent one, so allocating it changes
    // no answer.
    if (!rows[r]) rows[r] = alloc_zeroed<uint64_t>(numWords);
    return 0;
}

int TeraCount::set_row(int r, const uint64_t* data) {
    // The data pointer is tested first, so a null argument does not leave a newly allocated row
    // behind.
    if (!data || ensure_row(r) < 0) return -1;
    if (numWords > 0) {
        std::memcpy(rows[r], data, static_cast<size_t>(numWords) * 8);
        // Must come before the count below; otherwise leftover bits in the caller's last word
        // would be added to the density.
        clear_padding(rows[r]);
    }
    if (densities) densities[r] += bits_count(rows[r], numWords);
    return 0;
}

int TeraCount::or_into_row(int from, int to) {
    // The source row is checked before ensure_row, so a bad source number allocates nothing.
    if (from < 0 || from >= numRows || ensure_row(to) < 0) return -1;
    if (rows[from] && from != to) bits_or(rows[to], rows[to], rows[from], numWords);
    return 0;
}

void TeraCount::enable_all() {
    if (mapped || numWords <= 0) return;
    if (!filter) filter = alloc_zeroed<uint64_t>(numWords);
    for (int i = 0; i < numWords; ++i) filter[i] = ~uint64_t(0);
}

// ---------------------------------------------------------------------------
// Selections

uint64_t* TeraCount::raw_vector(AceAttach* at) const {
    return static_cast<uint64_t*>(at->malloc(static_cast<int64_t>(std::max(numWords, 1)) * 8));
}

uint64_t* TeraCount::zero_vector(AceAttach* at) const {
    return static_cast<uint64_t*>(at->calloc(static_cast<int64_t>(std::max(numWords, 1)) * 8));
}

// Needed after any step that starts from all ones or complements a row, since both set bits past
// the last entry. With 70 entries only bits 0 to 5 of the second word survive. Without entries the
// single spare word is zeroed.
void TeraCount::clear_padding(uint64_t* v) const {
    if (numWords <= 0) {
        v[0] = 0;
        return;
    }
    if (numEntries % 64) v[numWords - 1] &= ~(~uint64_t(0) << (numEntries % 64));
}

// Entry 70 is bit 6 of word 1. The entry is not range-checked here, so callers must do that before
// asking.
int TeraCount::bit(int r, int entry) const {
    const uint64_t* v = row(r);
    return v ? static_cast<int>((v[entry >> 6] >> (entry & 63)) & 1) : 0;
}

namespace {
inline void set_all(uint64_t* v, int n, uint64_t word) {
    for (int i = 0; i < n; ++i) v[i] = word;
}
}  // namespace

uint64_t* TeraCount::and_rows(int n, const int* list, AceAttach* at) const {
    if (n <= 0 || !list || !at) return nullptr;
    uint64_t* v = raw_vector(at);
    // All ones is the neutral start for an AND. It is also why the padding has to be cleared at
    // the end.
    set_all(v, std::max(numWords, 1), ~uint64_t(0));
    for (int i = 0; i < n; ++i) {
        const int item = list[i];
        if (item >= 0) {
            const uint64_t* r = row(item);
            if (!r) {
                // A required row that is absent holds no entry, so no later item can bring one
                // back and the walk stops. An absent complemented row would be all ones, which is
                // why the branch below has no else.
                set_all(v, std::max(numWords, 1), 0);
                return v;
            }
            bits_and(v, v, r, numWords);
        } else if (const uint64_t* r = row(~item)) {
            bits_andnot(v, v, r, numWords);
        }
    }
    clear_padding(v);
    return v;
}

const uint64_t* TeraCount::or_rows(int n, const int* list, AceAttach* at) const {
    if (n <= 0 || !list || !at) return nullptr;
    // No copy is made here, so the result lives as long as the row and not as long as the arena,
    // and it must not be written to.
    if (n == 1 && list[0] >= 0) return row(list[0]);
    uint64_t* v = zero_vector(at);
    for (int i = 0; i < n; ++i) {
        const int item = list[i];
        if (item >= 0) {
            if (const uint64_t* r = row(item)) bits_or(v, v, r, numWords);
        } else if (const uint64_t* r = row(~item)) {
            bits_ornot(v, v, r, numWords);
        } else {
            set_all(v, numWords, ~uint64_t(0));  // the complement of an absent row
        }
    }
    clear_padding(v);
    return v;
}

void TeraCount::vec_and(const uint64_t* a, const uint64_t* b, uint64_t* out) const {
    bits_and(out, a, b, numWords);
}

void TeraCount::vec_or(const uint64_t* a, const uint64_t* b, uint64_t* out) const {
    bits_or(out, a, b, numWords);
}

uint64_t* TeraCount::get_numeric_exact(int64_t val, int val_id, int highest_bit, int not_equal,
                                       AceAttach* at) const {
    if (!at) return nullptr;
    if (highest_bit < -1) highest_bit = -1;
    uint64_t* v = raw_vector(at);
    const int n = std::max(numWords, 1);
    // The loop looks only at digits up to highest_bit, so a larger val has to be caught here: with
    // highest_bit 2, the value 9 (binary 1001) would otherwise match entries holding 1.
    if (val < 0 || val > largest_number(highest_bit)) {
        set_all(v, n, not_equal ? ~uint64_t(0) : 0);
        clear_padding(v);
        return v;
    }
    set_all(v, n, ~uint64_t(0));
    for (int k = highest_bit; k >= 0; --k) {
        const uint64_t* r = row(val_id + k);
        // Each digit narrows the set. For val 5 (binary 101) the result is row 2 AND NOT row 1 AND
        // row 0. A missing row means digit 0 for every entry: fatal where val has a 1, no
        // restriction where it has a 0.
        if (digit(val, k)) {
            if (!r) {
                set_all(v, n, 0);
                break;
            }
            bits_and(v, v, r, numWords);
        } else if (r) {
            bits_andnot(v, v, r, numWords);
        }
    }
    // Complementing happens after the digits are combined and turns the padding on, so the
    // clearing has to follow it.
    if (not_equal) bits_not(v, v, n);
    clear_padding(v);
    return v;
}

uint64_t* TeraCount::get_numeric_geq(int64_t val, int val_id, int highest_bit, AceAttach* at) const {
    if (!at) return nullptr;
    if (highest_bit < -1) highest_bit = -1;
    uint64_t* v = raw_vector(at);
    const int n = std::max(numWords, 1);
    if (val > largest_number(highest_bit)) {
        set_all(v, n, 0);
        return v;
    }
    set_all(v, n, ~uint64_t(0));
    if (val > 0) {
        // Runs from the lowest digit up, and the order matters: after step k, v marks entries
        // whose digits 0 to k form a number at least as large as those of val. Where val has a 1
        // the entry needs a 1 and must already qualify; where val has a 0 an entry with a 1 wins
        // outright. For val 5 (101), an entry holding 6 (110) goes 0, 1, 1 and is selected; one
        // holding 4 (100) goes 0, 0, 0.
        for (int k = 0; k <= highest_bit; ++k) {
            const uint64_t* r = row(val_id + k);
            if (digit(val, k)) {
                if (r)
                    bits_and(v, v, r, numWords);
                else
                    set_all(v, n, 0);
            } else if (r) {
                bits_or(v, v, r, numWords);
            }
        }
    }
    clear_padding(v);
    return v;
}

uint64_t* TeraCount::get_numeric_smaller(int64_t val, int val_id, int highest_bit, AceAttach* at) const {
    if (!at) return nullptr;
    if (highest_bit < -1) highest_bit = -1;
    uint64_t* v = raw_vector(at);
    const int n = std::max(numWords, 1);
    if (val > largest_number(highest_bit)) {
        set_all(v, n, ~uint64_t(0));
        clear_padding(v);
        return v;
    }
    set_all(v, n, 0);
    if (val > 0) {
        // The mirror image of get_numeric_geq, starting from none: where val has a 1 an entry with
        // a 0 becomes smaller, and where val has a 0 an entry with a 1 stops being smaller. For
        // val 5 (101), an entry holding 4 (100) goes 1, 1, 1 and is selected. A missing row under
        // a 1 digit makes every entry smaller so far.
        for (int k = 0; k <= highest_bit; ++k) {
            const uint64_t* r = row(val_id + k);
            if (digit(val, k)) {
                if (r)
                    bits_ornot(v, v, r, numWords);
                else
                    set_all(v, n, ~uint64_t(0));
            } else if (r) {
                bits_andnot(v, v, r, numWords);
            }
        }
    }
    clear_padding(v);
    return v;
}

int64_t TeraCount::get_numeric(int entry, int val_id, int highest_bit) const {
    if (entry < 0 || entry >= numEntries) return 0;
    int64_t value = 0;
    // Builds the number from the top digit down, so digits 1, 1, 0 give 1, 3, 6. Digits above 62
    // are ignored to keep the result a non-negative int64_t.
    for (int k = std::min(highest_bit, 62); k >= 0; --k) value = (value << 1) | bit(val_id + k, entry);
    return value;
}

int TeraCount::first_entry(const uint64_t* vector) const {
    return vector ? bits_first(vector, numWords) : -1;
}

// ---------------------------------------------------------------------------
// Per entry

int TeraCount::entry_rows(int entry, int max, int* out, int base) const {
    if (entry < 0 || entry >= numEntries || !rows) return 0;
    int count = 0;
    for (int r = 0; r < numRows; ++r) {
        if (!bit(r, entry)) continue;
        if (out) {
            // Tested before writing, so out receives at most max numbers and the returned count
            // matches what was written.
            if (count >= max) break;
            out[count] = base + r;
        }
        ++count;
    }
    return count;
}

int TeraCount::row_entries(int r, int** out, AceAttach* at) const {
    if (out) *out = nullptr;
    const uint64_t* v = row(r);
    if (!v || !out || !at) return 0;
    const int count = bits_count(v, numWords);
    if (count == 0) return 0;
    // Capacity is settled from the bit count before allocating, so the list is filled in one pass:
    // 40 entries get room for 64 ints.
    int room = 16;
    while (room < count) room *= 2;
    int* list = static_cast<int*>(at->malloc(static_cast<int64_t>(room) * sizeof(int)));
    bits_list(v, numWords, list, count);
    *out = list;
    return count;
}

int TeraCount::entry_row_bits(int entry, int n, const int* list, AceBulk* pool,
                              AceBulk::List** target) const {
    if (n <= 0 || !list || !pool || !target) return 0;
    // An entry out of range is not an error: the same number of ints is appended, with all row
    // flags 0, so the layout depends on n alone.
    const bool inRange = entry >= 0 && entry < numEntries;
    unsigned word = 0;
    int appended = 0;
    for (int i = 0; i < n; ++i) {
        const int r = list[i] >= 0 ? list[i] : ~list[i];
        if (inRange && bit(r, entry)) word |= 1u << (i % 31);
        // A full group is closed here only if more items follow. With n = 31 the single int comes
        // from the append after the loop, unmarked; with n = 32 one marked int is followed by an
        // unmarked one holding the last flag.
        if (i % 31 == 30 && i != n - 1) {
            pool->append(target, word | 0x80000000u);
            ++appended;
            word = 0;
        }
    }
    pool->append(target, word);
    return appended + 1;
}

int TeraCount::count_labels(int entry, int n, const int* list, const int* labels) const {
    if (n <= 0 || !list || !labels || entry < 0 || entry >= numEntries) return 0;
    int changes = 0;
    bool seen = false;
    int last = 0;
    for (int i = 0; i < n; ++i) {
        const int item = list[i];
        bool counts;
        if (item >= 0)
            counts = bit(item, entry) != 0;
        else
            counts = row(~item) != nullptr && !bit(~item, entry);
        if (!counts) continue;
        // The seen flag is needed because a first label of 0 would equal the initial last. Rows
        // that don't count are skipped without ending a run: counting labels 3, 3, 7, 3 give 3,
        // but if the 7 does not count the result is 1.
        if (!seen || labels[i] != last) {
            ++changes;
            last = labels[i];
            seen = true;
        }
    }
    return changes;
}

double TeraCount::density() const {
    if (!densities || numRows <= 0 || numWords <= 0) return 0.0;
    double sum = 0;
    // Summed as a double, so many dense rows cannot overflow an int.
    for (int r = 0; r < numRows; ++r) sum += densities[r];
    // The divisor covers whole words, padding included: 2 rows of 70 entries count as 256 bits, so
    // even full rows stay below 1 there.
    return sum / (static_cast<double>(numRows) * numWords * 64.0);
}

// ---------------------------------------------------------------------------
// Rating

int TeraCount::recall(TeraResult* result, int n, const uint64_t* const* vectors, int model) const {
    int levels = 0;
    while (levels < 31 && (int64_t(1) << levels) <= n) ++levels;
    TeraProc proc(levels, numEntries);
    int rc = 0;
    for (int i = 0; i < n && rc >= 0; ++i) rc = proc.add_vector(vectors ? vectors[i] : nullptr);
    // The vectors are all added first, then flushed, and only then are candidates taken. A
    // negative code at one step skips the remaining ones and ends in the single report below.
    if (rc >= 0) rc = proc.flush();
    if (rc >= 0)
        rc = proc.get_cands(0, maxGroups, fillOffset, n, TeraEval::get_model_func(model), 0, result, 1);
    if (rc < 0)
        return ace_check_failed(__FILE__, __LINE__,
                                "proc.get_cands(0, maxGroups, fillOffset, ngroups,"
                                "TeraEval::get_model_func(model), 0, result, 1)",
                                rc, -1);
    return numEntries;
}
