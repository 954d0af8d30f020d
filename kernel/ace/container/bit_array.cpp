/*
 * Fills, searches, stores and reloads arrays of 64-bit words that hold cells of a fixed width or
 * single bits. init and read release the old data first, so a rejected size or a damaged form
 * leaves an empty array. build parses and sorts texts, sizes the cells with init and writes them
 * with set; find relies on such ascending order. The mapped flag decides whether release frees the
 * words, and save writes the fields in the order in which read takes them.
 */
#include "ace/container/bit_array.h"

#include <cstdlib>
#include <vector>

#include "ace/container/bulk.h"
#include "ace/core/exception.h"
#include "ace/core/mem.h"
#include "ace/io/bounded_reader.h"
#include "ace/io/file.h"

namespace {

// Zeroed words owned by the array (freed with AceMem::operator delete, like
// the copies a stream read hands out).
uint64_t* alloc_words(int64_t words) {
    if (words <= 0) return nullptr;
    void* p = AceMem::operator new(static_cast<size_t>(words) * 8);
    std::memset(p, 0, static_cast<size_t>(words) * 8);
    return static_cast<uint64_t*>(p);
}

// Parses a text of decimal digits only into *out; false for anything else or
// a number above 64 bits.
bool parse_unsigned(const char* text, uint64_t* out) {
    if (!text || !*text) return false;
    uint64_t v = 0;
    for (const char* p = text; *p; p++) {
        if (*p < '0' || *p > '9') return false;
        unsigned digit = static_cast<unsigned>(*p - '0');
        // Tests that v * 10 + digit fits without computing it. With v = 1844674407370955161 a
        // digit 5 passes and gives the largest 64-bit number, while 6 is refused.
        if (v > (UINT64_MAX - digit) / 10) return false;
        v = v * 10 + digit;
    }
    *out = v;
    return true;
}

// Closes a memory-point part also when a write throws.
template <typename F>
int in_part(AceFile* file, const char* title, F body) {
    file->scan_open(title);
    try {
        body();
    } catch (...) {
        file->scan_close();
        throw;
    }
    file->scan_close();
    return 0;
}

}  // namespace

// __builtin_clzll is undefined for 0, hence the separate case. For 5 it counts 61 leading zeros,
// giving 3 bits.
int ace_bit_width(uint64_t v) {
    return v ? 64 - __builtin_clzll(v) : 0;
}

void AceVarBitArray::set_width(int w) {
    width = w;
    // Shifting a 64-bit value by 64 is undefined, so the full mask has its own case. signMask
    // likewise avoids a shift by -1 at width 0; at width 8 it is -128.
    mask = w >= 64 ? ~uint64_t(0) : (uint64_t(1) << w) - 1;
    signMask = w > 0 ? static_cast<int64_t>(~uint64_t(0) << (w - 1)) : 0;
}

void AceVarBitArray::release() {
    if (data && !mapped) AceMem::operator delete(data);
    data = nullptr;
    mapped = 0;
    count = 0;
    words = 0;
    set_width(0);
}

int AceVarBitArray::init(int w, int64_t n) {
    release();
    // The bound on n keeps n * w + 63 within int64_t for widths up to 64.
    if (w < 0 || w > 64 || n < 0 || n > (INT64_MAX - 63) / 64) return -1;
    if (w == 0) {
        w = n > 0 ? 1 : 0;
    } else if (w == 7) {
        w = 8;
    } else if (w == 14 || w == 15) {
        w = 16;
    } else if (w >= 28 && w <= 31) {
        w = 32;
    } else if (w >= 56 && w <= 63) {
        w = 64;
    }
    set_width(w);
    count = n;
    // Rounds up to whole words: 13 cells of 5 bits are 65 bits and take 2 words.
    words = (n * w + 63) / 64;
    data = alloc_words(words);
    return 0;
}

int AceVarBitArray::set(int64_t i, uint64_t value) {
    value &= mask;
    switch (width) {
        case 0:
            return -1;
        case 1: {
            uint64_t bit = uint64_t(1) << (i & 63);
            data[i >> 6] = value ? data[i >> 6] | bit : data[i >> 6] & ~bit;
            return 0;
        }
        case 8:
            reinterpret_cast<uint8_t*>(data)[i] = static_cast<uint8_t>(value);
            return 0;
        case 16: {
            uint16_t v = static_cast<uint16_t>(value);
            std::memcpy(reinterpret_cast<char*>(data) + 2 * i, &v, 2);
            return 0;
        }
        case 32: {
            uint32_t v = static_cast<uint32_t>(value);
            std::memcpy(reinterpret_cast<char*>(data) + 4 * i, &v, 4);
            return 0;
        }
        case 64:
            data[i] = value;
            return 0;
        default: {
            // Cell 12 at width 5 starts at bit 60, so k = 0 and s = 60. Its low 4 bits go to the
            // top of word 0; spill is 4 and the fifth bit goes to bit 0 of word 1. s is at least 1
            // when a cell crosses, so no shift reaches 64.
            uint64_t p = static_cast<uint64_t>(i) * static_cast<unsigned>(width);
            uint64_t k = p >> 6;
            unsigned s = p & 63;
            data[k] = (data[k] & ~(mask << s)) | (value << s);
            if (s + width > 64) {
                unsigned spill = 64 - s;
                data[k + 1] = (data[k + 1] & ~(mask >> spill)) | (value >> spill);
            }
            return 0;
        }
    }
}

// Cells must be sorted ascending. The loop ends at the first cell not below value, so duplicates
// give the lowest index. In cells 0, 3, 3, 9 the value 3 gives 1; the value 5 gives 3, 2 or -1 for
// a positive, negative or zero mode. A value above the last cell gives count in positive mode.
int64_t AceVarBitArray::find(uint64_t value, int mode) const {
    if (width == 0 || !data) return -1;
    int64_t lo = 0, hi = count;
    while (lo < hi) {
        int64_t mid = lo + (hi - lo) / 2;
        if (get(mid) < value) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    if (lo < count && get(lo) == value) return lo;
    if (mode > 0) return lo;
    if (mode < 0) return lo - 1;
    return -1;
}

int AceVarBitArray::fill_ones() {
    if (data) std::memset(data, 0xFF, static_cast<size_t>(words) * 8);
    return 1;
}

int AceVarBitArray::build(AceValueSource* source) {
    // These early returns come before init, so the array keeps its old contents.
    if (!source || source->count() <= 0) return -1;
    AceValueIterator* it = source->iterate();
    if (!it) return -1;
    std::vector<uint64_t> values;
    values.reserve(static_cast<size_t>(source->count()) + 1);
    try {
        const char* text = nullptr;
        uint64_t v;
        while (it->next(&text) > 0) {
            if (parse_unsigned(text, &v)) values.push_back(v);
        }
    } catch (...) {
        delete it;
        throw;
    }
    delete it;
    // The added 0 also keeps the list from being empty, so back() below is valid when no text was
    // a number.
    values.push_back(0);
    std::qsort(values.data(), values.size(), sizeof(uint64_t), ace_uint64_compare);
    int64_t n = static_cast<int64_t>(values.size());
    // After the sort back() is the largest value. The texts 12, abc and 5 give 0, 5, 12, which
    // need 4 bits; if only zeros are present, init turns width 0 into 1.
    if (init(ace_bit_width(values.back()), n) < 0) return -1;
    for (int64_t i = 0; i < n; i++) set(i, values[static_cast<size_t>(i)]);
    return 0;
}

int64_t AceVarBitArray::read(AceFile* file) {
    release();
    try {
        int w = file->get_int();
        if (w < 0) return ace_check_failed(__FILE__, __LINE__, "numBits = file->get_int()", w, -1);
        if (w > 64) return ace_check_failed(__FILE__, __LINE__, "numBits <= 64", w, -1);
        int64_t n = file->get_int64();
        int64_t nw = file->get_int64();
        // Checked before the word count is compared, because n * w + 63 could overflow otherwise.
        if (n < 0 || n > (INT64_MAX - 63) / 64) {
            return ace_check_failed(__FILE__, __LINE__, "numIndices = file->get_int64()", n, -1);
        }
        if (nw != (n * w + 63) / 64) {
            return ace_check_failed(__FILE__, __LINE__, "numWords == (numIndices * numBits + 63) / 64", nw,
                                    -1);
        }
        uint64_t* cells = nullptr;
        if (!AceBoundedReader(file).get_array(&cells, nw)) {
            return ace_check_failed(__FILE__, __LINE__, "data = file->get_arr(numWords * 8, 8)", nw, -1);
        }
        // The stored width is used as it is. Widening it as init does would move the cells away
        // from where they were written.
        set_width(w);
        count = n;
        words = nw;
        data = cells;
        mapped = file->is_mapped() ? 1 : 0;
        if (nw > 0 && !cells && !mapped) {
            // A counting file hands out nothing: keep the array consistent.
            count = 0;
            words = 0;
        }
    } catch (const AceException& e) {
        release();
        return ace_check_failed(__FILE__, __LINE__, e.condition ? e.condition : "AceVarBitArray::read", 0,
                                -1);
    }
    return count;
}

int AceVarBitArray::save(AceFile* file) const {
    return in_part(file, "Variable Bit Array", [&] {
        file->scan_printf("Number of bits: %d", width);
        file->scan_printf("Number of indices: %lld", static_cast<long long>(count));
        file->scan_printf("Array size: %lld", static_cast<long long>(words));
        file->put_int(width);
        file->put_int64(count);
        file->put_int64(words);
        if (words != 0) file->put_arr(words * 8, data, 8);
    });
}

void AceFlagArray::release() {
    if (data && !mapped) AceMem::operator delete(data);
    data = nullptr;
    mapped = 0;
    count = 0;
    words = 0;
}

int64_t AceFlagArray::init(int64_t n) {
    release();
    // Keeps n + 63 from overflowing. For n = 0 the result is 0 words and data stays null.
    if (n < 0 || n > INT64_MAX - 63) return -1;
    count = n;
    words = (n + 63) / 64;
    data = alloc_words(words);
    return words;
}

int64_t AceFlagArray::read(AceFile* file) {
    release();
    try {
        int64_t n = file->get_int64();
        int64_t nw = file->get_int64();
        if (n < 0 || n > INT64_MAX - 63) {
            return ace_check_failed(__FILE__, __LINE__, "numIndices = file->get_int64()", n, -1);
        }
        if (nw != (n + 63) / 64) {
            return ace_check_failed(__FILE__, __LINE__, "numWords == (numIndices + 63) / 64", nw, -1);
        }
        uint64_t* bits = nullptr;
        if (!AceBoundedReader(file).get_array(&bits, nw)) {
            return ace_check_failed(__FILE__, __LINE__, "data = file->get_arr(numWords * 8, 8)", nw, -1);
        }
        count = n;
        words = nw;
        data = bits;
        // Words in a mapped file belong to the mapping, so release must not free them.
        mapped = file->is_mapped() ? 1 : 0;
        if (nw > 0 && !bits && !mapped) {
            count = 0;
            words = 0;
        }
    } catch (const AceException& e) {
        release();
        return ace_check_failed(__FILE__, __LINE__, e.condition ? e.condition : "AceFlagArray::read", 0, -1);
    }
    return count;
}

int AceFlagArray::save(AceFile* file) const {
    return in_part(file, "Simple Flag Array", [&] {
        file->scan_printf("Number of indices: %lld", static_cast<long long>(count));
        file->scan_printf("Array size: %lld", static_cast<long long>(words));
        file->put_int64(count);
        file->put_int64(words);
        if (words != 0) file->put_arr(words * 8, data, 8);
    });
}
