// Compact arrays stored in object files and usable straight from a mapped view.
//
// AceVarBitArray: unsigned integers of one fixed bit width, packed from bit 0
// of word 0 upwards (a cell of an odd width may span two words). Widths just
// below a byte-aligned size are widened so that cells are read with one
// aligned load. AceFlagArray: a plain array of bits.
//
// Both are written as named parts of an object file and read back either into
// memory or pointing into the mapped file (then never freed).
#pragma once

#include <cstdint>
#include <cstring>

#include "ace/core/prefetch.h"

class AceFile;

// One entry iterator of an AceValueSource.
class AceValueIterator {
  public:
    // Hands out the next entry as a zero-terminated text in *text; returns a
    // value above 0 while there are entries, 0 or less at the end.
    virtual int next(const char** text) = 0;
    virtual ~AceValueIterator() = default;
};

// A source of text values, implemented by the layers that own the values
// (the value reader of a base field, for instance).
class AceValueSource {
  public:
    virtual ~AceValueSource() = default;
    // Number of entries (0 or less means none).
    virtual int count() = 0;
    // A new iterator over the entries; the caller deletes it. Null for none.
    virtual AceValueIterator* iterate() = 0;
};

class AceVarBitArray {
  public:
    AceVarBitArray() {}
    AceVarBitArray(int width, int64_t count) { init(width, count); }
    ~AceVarBitArray() { release(); }
    AceVarBitArray(const AceVarBitArray&) = delete;
    AceVarBitArray& operator=(const AceVarBitArray&) = delete;

    // Frees old data (unless mapped), chooses the cell width from w (0 gives 1
    // for a non-empty array; 7 gives 8, 14..15 give 16, 28..31 give 32, 56..63
    // give 64) and allocates zeroed words. 0, or -1 (array left empty) for a
    // width outside 0..64 or a negative or too large count.
    int init(int w, int64_t count);

    // Cell i (0 for width 0). The caller keeps i below count.
    uint64_t get(int64_t i) const {
        switch (width) {
            case 0:
                return 0;
            case 1:
                return (data[i >> 6] >> (i & 63)) & 1;
            case 8:
                return reinterpret_cast<const uint8_t*>(data)[i];
            case 16: {
                uint16_t v;
                std::memcpy(&v, reinterpret_cast<const char*>(data) + 2 * i, 2);
                return v;
            }
            case 32: {
                uint32_t v;
                std::memcpy(&v, reinterpret_cast<const char*>(data) + 4 * i, 4);
                return v;
            }
            case 64:
                return data[i];
            default: {
                uint64_t p = static_cast<uint64_t>(i) * static_cast<unsigned>(width);
                uint64_t k = p >> 6;
                unsigned s = p & 63;
                uint64_t v = data[k] >> s;
                if (s + width > 64) v |= data[k + 1] << (64 - s);
                return v & mask;
            }
        }
    }
    // Asks the processor to fetch the word holding cell i, for a get(i) soon
    // after. The caller keeps i below count.
    void prefetch(int64_t i) const {
        if (width > 0 && data) ace_prefetch(data + ((static_cast<uint64_t>(i) * unsigned(width)) >> 6));
    }
    // Stores the low width bits of value into cell i (the bits of a value that
    // does not fit are dropped, never spilled into the neighbours). 0, or -1
    // for width 0. The caller keeps i below count.
    int set(int64_t i, uint64_t value);

    // Binary search over cells sorted ascending: the index of a cell equal to
    // value; otherwise the position of the first greater cell (mode > 0), that
    // position minus 1 (mode < 0) or -1 (mode 0). -1 for width 0 or no data.
    int64_t find(uint64_t value, int mode) const;
    // Sets every bit of the data; returns 1.
    int fill_ones();

    // Reads the source's texts as decimal unsigned numbers (texts that are not
    // numbers are skipped), adds a 0, sorts ascending and stores them with the
    // width of the largest. 0, or -1 when the source reports no entries.
    int build(AceValueSource* source);

    // Stored form: width (int), count and words (int64), the words of data
    // (alignment 8). read returns the count, or -1 for a damaged form (width
    // outside 0..64, a word count other than ceil(count * width / 64), data
    // past the end of the file). save returns 0.
    int64_t read(AceFile* file);
    int save(AceFile* file) const;

    // Frees the data unless mapped and empties the array.
    void release();

    int width = 0;             // bits per cell
    int64_t count = 0;         // number of cells
    int64_t words = 0;         // 64-bit words of data: ceil(count * width / 64)
    uint64_t mask = 0;         // the low width bits set
    int64_t signMask = 0;      // -(2 to the power width - 1), for signed readers
    uint64_t* data = nullptr;  // the cells; null when there are none
    int mapped = 0;            // nonzero when data points into a mapped file

  private:
    void set_width(int w);
};

class AceFlagArray {
  public:
    AceFlagArray() {}
    ~AceFlagArray() { release(); }
    AceFlagArray(const AceFlagArray&) = delete;
    AceFlagArray& operator=(const AceFlagArray&) = delete;

    // Frees the old words (unless mapped) and allocates ceil(n / 64) zeroed
    // words; returns their number (-1 for a negative n).
    int64_t init(int64_t n);
    // Bit i (the caller keeps i below count).
    int get(int64_t i) const { return (data[i >> 6] >> (i & 63)) & 1; }
    void set(int64_t i, int on) {
        uint64_t bit = uint64_t(1) << (i & 63);
        data[i >> 6] = on ? data[i >> 6] | bit : data[i >> 6] & ~bit;
    }

    // Stored form: count and words (int64), then the words (alignment 8).
    // read returns the count, or -1 for a damaged form; save returns 0.
    int64_t read(AceFile* file);
    int save(AceFile* file) const;
    void release();

    int64_t count = 0;         // number of bits
    int64_t words = 0;         // ceil(count / 64)
    uint64_t* data = nullptr;  // bit i is bit i % 64 of word i / 64
    int mapped = 0;            // nonzero when data points into a mapped file
};

// Number of bits needed for v (0 for 0).
int ace_bit_width(uint64_t v);
