// TeraProc: bit-sliced counters, one small unsigned counter per entry, and the
// free functions on plain bit vectors.
//
// A bit vector is an array of 64-bit words over numbered items: item e is bit
// e % 64 (least significant first) of word e / 64; a vector over n items has
// (n + 63) / 64 words, and the bits beyond the last item are padding.
//
// The counter of entry e is the sum over k of 2^k times bit e of plane k, so
// one word operation updates 64 counters. Planes are allocated when first
// needed; an absent plane counts as all zeros. A counter must stay below
// 2^levels (callers size levels from the largest possible count); a carry
// that would leave the top plane is dropped.
//
// Two ways of filling a counter, never mixed on one counter:
//   streaming  add_vector for every input vector (batched by 8 into one pass
//              of a carry-save network, carries above level 2 propagated
//              lazily), then flush;
//   columns    fill or reset first (value -1 suffices), then count_column,
//              count_column_diff or add_column per column (a column is word
//              index i of every plane: the counters of entries 64i..64i+63).
// The reading operations (select_at_least, top_level, find_max, get_cands)
// work after either, a streaming counter once it is flushed.
//
// Kernel convention: a comparison kernel returns r for one block and fills
// its help arrays; r >= 0 means count_column(col, r, help[0]), r < 0 means
// count_column_diff(col, -r, help[0], help[1], 0).
//
// Allocation failures are reported as failed checks from "tera_proc" and give
// -1. A counter belongs to one thread at a time.
#pragma once

#include <cstdint>

#include "tera/compare/eval.h"

class TeraResult;

// ---- Bit vectors (n is a number of 64-bit words; out may be an input) ----

// out = a AND b.
void bits_and(uint64_t* out, const uint64_t* a, const uint64_t* b, int n);
// out = a AND NOT b.
void bits_andnot(uint64_t* out, const uint64_t* a, const uint64_t* b, int n);
// out = a OR b.
void bits_or(uint64_t* out, const uint64_t* a, const uint64_t* b, int n);
// out = a OR NOT b.
void bits_ornot(uint64_t* out, const uint64_t* a, const uint64_t* b, int n);
// out = NOT a.
void bits_not(uint64_t* out, const uint64_t* a, int n);
// The number of set bits.
int bits_count(const uint64_t* a, int n);
// The index (word * 64 + bit) of the lowest set bit; -1 when none is set.
int bits_first(const uint64_t* a, int n);
// The same, searching from a random word (tera_random below n) to the end,
// then from word 0 to just before it; -1 when none is set.
int bits_first_from(const uint64_t* a, int n);
// Counts, for every entry of words words, the n row vectors with its bit set
// (n up to kRowsMaxRows), and keeps per word i the greatest count among the
// entries of mask in top[i] and, when cand is given, those entries in cand[i]
// (top[i] = 0 when no entry of mask in the word is in a row; cand[i] is then
// meaningless). Returns the greatest top[i], or -1 for n outside 0 ..
// kRowsMaxRows. One pass over the rows with the counters in registers; the
// greatest count and its entries are those that a TeraProc of the rows and
// find_max over mask find.
constexpr int kRowsMaxRows = 255;
int bits_rows_max(const uint64_t* const* rows, int n, const uint64_t* mask, int words, uint64_t* cand,
                  unsigned char* top);
// Writes the indices of the set bits in ascending order into out, at most max
// of them; returns how many were written.
int bits_list(const uint64_t* a, int n, int* out, int max);
// 1 when all n words are zero, else 0.
int bits_is_zero(const uint64_t* a, int n);
// dst = src AND plane, and those bits leave src; returns their number.
int bits_split(uint64_t* dst, uint64_t* src, const uint64_t* plane, int n);
// copy = plane, complement = NOT plane; returns the plane's bit count.
int bits_copy_complement(uint64_t* copy, uint64_t* complement, const uint64_t* plane, int n);

// ---- Counters ----

class TeraProc {
  public:
    // An empty counter without planes; use init_block, or the other constructor.
    TeraProc();
    // levels below 3 become 3; words = (numEntries + 63) / 64 (also allocLen).
    // No plane is allocated yet.
    TeraProc(int levels, int numEntries);
    ~TeraProc();  // release()
    TeraProc(const TeraProc&) = delete;
    TeraProc& operator=(const TeraProc&) = delete;

    // Makes this a one-block counter: 64 entries, one word, levels planes
    // (below 3: 3), all allocated and zero. For the column operations only.
    // 0, or -1 when memory fails.
    int init_block(int levels);
    // Frees every plane, pending carry and pool vector; the counter is empty.
    void release();

    // Allocates every absent plane and, for value >= 0, sets every counter of
    // the words in use to value (value -1 only allocates). 0, or -1 when a
    // plane cannot be allocated.
    int fill(int value);
    // Sets the words in use back to allocLen, then does what fill does.
    int reset(int value);
    // Words in use become min(current, (n + 63) / 64); returns the words in use.
    int set_num_entries(int n);

    // Adds 1 to the counter of every entry whose bit is set in v (the caller's
    // vector, kept until the next add_vector or flush consumes it; null counts
    // as added but changes nothing). 0, or -1 when no carry vector could be
    // taken (the vector is then not added).
    int add_vector(const uint64_t* v);
    // Adds the buffered vectors and resolves all pending carries: afterwards the
    // planes alone hold the counters, and planes 0 to 2 exist. 0, or -1 when
    // memory fails.
    int flush();

    // Column col (0 <= col < words in use) of every plane = the number of the
    // n words in which the entry's bit is set.
    void count_column(int col, int n, const uint64_t* words);
    // Column col = max(0, S + #plus - #minus) per entry, over n plus and n minus
    // words; S = 0 for start 0, start for start > 0, the column's current
    // counter for start < 0.
    void count_column_diff(int col, int n, const uint64_t* plus, const uint64_t* minus, int start);
    // Columns col .. col + count - 1 = counts given as bit planes: digit k of
    // column col + j is planes[k * count + j] for k below width, 0 above (the
    // form of edit_tableau_blocks_count). Columns outside the counter are
    // skipped.
    void set_columns(int col, int count, const uint64_t* planes, int width);
    // Column col = other's column col + c (c >= 0). Returns nonzero when some
    // entry overflowed the top plane.
    int add_column(int col, const TeraProc& other, int c);

    // mask[i] = the entries of word firstWord + i whose counter >= value, for i
    // from 0 to numWords - 1 (pass mask + firstWord to fill a whole-length
    // vector in place). A value of 0 or less selects every entry, padding
    // included. 0; -1 when value exceeds 2^levels - 1 (mask unchanged).
    int select_at_least(uint64_t* mask, int value, int firstWord, int numWords) const;
    // The same for word 0 of a one-block counter, into *out.
    int select_at_least_block(uint64_t* out, int value) const;

    // The highest plane, from levels - 1 down to 1, with a bit set in the words
    // in use; 0 when none of them has.
    int top_level() const;
    // An entry with the greatest counter (within mask when one is given, over
    // the words in use); writes that counter to *value. With random the entry
    // is found by bits_first_from, else it is the lowest such entry. -1 when
    // the candidates all have counter 0 (or there are none).
    int find_max(int* value, const uint64_t* mask, int random) const;

    // Turns the counters into candidates of result, best first. Counter entry
    // i stands for dictionary entry offset + i; entries are ordered by
    // ascending length, len_sum[L] (L = 0..max_len) being the number of
    // dictionary entries of length at most L. f(query length, counter, entry
    // length) gives the quality (with biseq both lengths are doubled). With the
    // QUERY model's quality function the entry length is ignored and equal
    // counters are offered in descending entry order, otherwise in ascending
    // entry order, each at the quality of its own length. An entry is never
    // reported at counter 0. With group, the accepted entries of one counter
    // value become one candidate holding their ids (in result's arena).
    // 0; -1 for a null model function or result, or when memory fails.
    int get_cands(int offset, int max_len, const int* len_sum, int query_len, TeraModelFunc f, int biseq,
                  TeraResult* result, int group);

    // ---- State ----

    int num_words() const { return numWords; }
    int num_levels() const { return levels; }
    int num_entries() const { return numEntries; }
    int num_vectors() const { return numVectors; }
    int alloc_len() const { return allocLen; }
    // Plane k (0 <= k < levels); null when absent or k is out of range.
    const uint64_t* plane(int k) const { return k >= 0 && k < levels ? countArray[k] : nullptr; }
    uint64_t* plane(int k) { return k >= 0 && k < levels ? countArray[k] : nullptr; }
    // The counter of one entry (planes only: after flush or column writes).
    int value(int entry) const;

  private:
    // A spare vector of allocLen words: the pool's last entry, else a new one
    // (zeroed). Null when memory fails.
    uint64_t* next_counter();
    // Returns a vector to the pool (or frees it when the pool is full).
    void give_back(uint64_t* v);
    // Frees a vector of this counter (not the inline words of a block).
    void free_vector(uint64_t* v);
    // Allocates planes 0 to 2 when absent; -1 when memory fails (none is kept).
    int ensure_low_planes();
    // Carries the weight-8 vector c upward from level 3, lazily (add_vector).
    void carry_lazy(uint64_t* c);
    // Carries c (may be null) through every level from 3, resolving pending
    // carries (flush).
    void carry_resolve(uint64_t* c);
    // Column col of planes 0 to 2 = d0, d1, d2; the planes above are cleared.
    void write_column(int col, uint64_t d0, uint64_t d1, uint64_t d2);

    int numVectors;             // calls of add_vector, null vectors included
    int numEntries;             // entries counted (64 for the one-block form)
    int numWords;               // words in use
    int allocLen;               // words allocated per plane
    int levels;                 // number of planes, at least 3 (0 when empty)
    int buffered;               // input vectors waiting in buffer (0 to 8)
    int poolCount;              // free vectors in pool
    uint64_t** countArray;      // levels planes; null entries are absent planes
    uint64_t** pending;         // levels parked carries (levels 3 and up); null for a block
    uint64_t** pool;            // up to levels spare vectors; null for a block
    const uint64_t* buffer[8];  // borrowed input vectors waiting to be added
    uint64_t blockWords[16];    // the planes of a one-block counter of up to 16 levels
};
