// TeraCount: a matrix of bits, stored under "COUNT".
//
// A set of rows, each a bit vector over the same entries. It answers which
// entries have a combination of rows (intersections, unions, complements),
// which entries hold a number stored one binary digit per row (equal to, at
// least, below a value), and which entries share the most rows with a query
// (recall: rated by a quality model through the bit-plane counters). For
// recall the entries are numbered by ascending number of set rows, and
// fillOffset[k] is the number of entries with at most k rows set.
//
// Rows are allocated (zero-filled) when first set; an absent row counts as
// all zeros. Padding bits beyond the last entry are zero in every row, and
// every selection clears them in its result. Selections take their result
// from the caller's scratch arena and never fail.
//
// A list item r >= 0 names row r; an item r < 0 names the complement of row
// ~r (= -r - 1).
//
// Stored form ("COUNT"): magic, int rows, int maxGroups, int entries, int
// words, int reserved (0), int flags (bit 0 rows follow, bit 1 densities, bit
// 2 filter, bit 3 fillOffset, bit 5 always set by the writer); then with bit
// 0 for every existing row ascending its number (int) and words 64-bit words
// (8-aligned), ended by the int -1; then densities (rows ints), the filter
// (words words) and fillOffset (maxGroups + 1 ints), each 8-aligned. A read
// from a mapping or memory buffer points into it (the structure is then
// read-only: the row writers refuse with -1).
#pragma once

#include <cstdint>

#include "ace/container/bulk.h"

class AceAttach;
class AceFile;
class TeraResult;

// Entries per number of set rows, for the counting structure's constructor.
struct TeraCountGrouping {
    int maxGroups;   // the largest number of rows an entry can have
    int* counts;     // maxGroups + 1 counts: entries with exactly k rows (or at most k)
    int cumulative;  // 1 when counts already hold running sums (set by the constructor)
};

class TeraCount {
  public:
    // An empty structure (no rows, no entries); read fills it.
    TeraCount();
    // numRows > 0: row pointers and densities (zeroed); numEntries > 0: a zeroed
    // filter. With a grouping its counts become running sums in place (unless
    // already cumulative; the grouping is then marked cumulative) and a copy of
    // them is kept as fillOffset. Negative sizes count as 0.
    TeraCount(int numEntries, int numRows, TeraCountGrouping* grouping);
    ~TeraCount();  // release()
    TeraCount(const TeraCount&) = delete;
    TeraCount& operator=(const TeraCount&) = delete;

    // Frees what the structure owns (rows, densities, filter and fillOffset
    // unless mapped; always the row pointer array) and zeroes every field.
    void release();
    // Writes the "COUNT" block; returns the number of entries.
    int save(AceFile* file) const;
    // Reads a "COUNT" block, checking every count and offset. 0, or -1 with a
    // check report: a missing magic leaves the structure unchanged, any later
    // failure leaves it released.
    int read(AceFile* file);

    // ---- Rows ----

    // Allocates the row if absent, copies words-per-row words from data and
    // adds their set bits to the row's density. 0; -1 for a row outside 0 to
    // rows - 1, a null data or a read-only structure.
    int set_row(int row, const uint64_t* data);
    // Allocates a zero-filled row if absent. 0; -1 as set_row.
    int ensure_row(int row);
    // Ensures row to and ORs row from into it when from exists. 0; -1 for rows
    // out of range or a read-only structure.
    int or_into_row(int from, int to);
    // Sets every filter word to all ones (allocating the filter if needed).
    void enable_all();

    // ---- Selections (results from at) ----

    // The AND of the listed rows or complements: a missing row as a plain item
    // gives all zeros, as a complement it changes nothing. Null for n <= 0.
    uint64_t* and_rows(int n, const int* list, AceAttach* at) const;
    // The OR of the listed rows or complements (missing rows count as zeros).
    // A single plain item returns the row itself, read-only (null when the
    // row is absent). Null for n <= 0.
    const uint64_t* or_rows(int n, const int* list, AceAttach* at) const;
    // out = a AND b / a OR b over the words per row.
    void vec_and(const uint64_t* a, const uint64_t* b, uint64_t* out) const;
    void vec_or(const uint64_t* a, const uint64_t* b, uint64_t* out) const;

    // Rows val_id to val_id + highest_bit hold the binary digits of a number
    // per entry (row val_id + k holds digit k; a missing row is all zeros).
    // The entries whose number equals val (complemented with not_equal); a
    // val outside 0 to 2^(highest_bit + 1) - 1 selects none (all with
    // not_equal).
    uint64_t* get_numeric_exact(int64_t val, int val_id, int highest_bit, int not_equal, AceAttach* at) const;
    // The entries whose number is at least val (a val above the largest
    // number: none; val 0 or less: all).
    uint64_t* get_numeric_geq(int64_t val, int val_id, int highest_bit, AceAttach* at) const;
    // The entries whose number is below val (a val above the largest number:
    // all; val 0 or less: none).
    uint64_t* get_numeric_smaller(int64_t val, int val_id, int highest_bit, AceAttach* at) const;
    // The number held by an entry (0 for an entry out of range).
    int64_t get_numeric(int entry, int val_id, int highest_bit) const;
    // The index of the vector's lowest set bit; -1 when empty or null.
    int first_entry(const uint64_t* vector) const;

    // ---- Per entry ----

    // The number of rows that hold the entry, stopping at max; with out, also
    // writes base + row number for each (max is ignored without out).
    int entry_rows(int entry, int max, int* out, int base) const;
    // The ascending entries of a row in an array of at (16 ints first,
    // doubling when full), stored in *out (null when the row is empty or
    // absent); returns their number.
    int row_entries(int row, int** out, AceAttach* at) const;
    // Appends to *target (a list of pool) the flags telling whether each of
    // the n listed rows holds the entry (a complement item tests row ~r
    // itself), 31 flags per int (flag i in bit i % 31); every full group of 31
    // is appended with bit 31 set, the last group without it; n = 0 appends
    // nothing. Returns the number of ints appended.
    int entry_row_bits(int entry, int n, const int* list, AceBulk* pool, AceBulk::List** target) const;
    // Walks the n listed rows with their labels: a row counts when it holds
    // the entry (a complement when its existing row does not; an absent row
    // never counts). Returns the number of label changes among the counting
    // rows (a run of equal labels counts once).
    int count_labels(int entry, int n, const int* list, const int* labels) const;
    // The sum of the densities over rows * words per row * 64 (0 without rows).
    double density() const;

    // ---- Rating ----

    // Counts for every entry in how many of the n vectors (null ones empty)
    // its bit is set, and adds, per counter value, the accepted entries as one
    // candidate to result through the model's quality function, seeing (n,
    // shared, rows of the entry). The number of entries, or -1 (check report)
    // when the counting fails (an unknown model included).
    int recall(TeraResult* result, int n, const uint64_t* const* vectors, int model) const;

    // ---- State ----

    int num_rows() const { return numRows; }
    int max_groups() const { return maxGroups; }
    int num_entries() const { return numEntries; }
    int num_words() const { return numWords; }
    // Row r (read-only); null when absent or out of range.
    const uint64_t* row(int r) const { return r >= 0 && r < numRows && rows ? rows[r] : nullptr; }
    const int* densities_of() const { return densities; }
    const int* fill_offset() const { return fillOffset; }
    const uint64_t* filter_of() const { return filter; }
    bool is_mapped() const { return mapped != 0; }

  private:
    // A zeroed / uninitialised vector of words per row from at (one word at
    // least, so that a result is never null for a structure without entries).
    uint64_t* zero_vector(AceAttach* at) const;
    uint64_t* raw_vector(AceAttach* at) const;
    // Clears the padding bits of the last word.
    void clear_padding(uint64_t* v) const;
    // Bit entry of row r (0 when absent).
    int bit(int r, int entry) const;

    int numRows;       // number of rows
    int maxGroups;     // the largest number of rows of an entry
    int numEntries;    // bits per row
    int numWords;      // words per row: (entries + 63) / 64
    int reserved;      // always 0; stored with the block
    int* densities;    // set bits per row; null without rows
    int* fillOffset;   // maxGroups + 1 running counts; null without a grouping
    uint64_t** rows;   // numRows row pointers (null entries: absent rows)
    uint64_t* filter;  // words per row words; null without entries
    int mapped;        // 1 when the arrays lie in a mapping (not freed)
};
