// AceBoundedReader: the one way the readers of stored blocks take counts,
// lengths and arrays from a file.
//
// Every count, length and offset a reader takes from a file is checked
// against what is left of the file before it sizes an allocation, an array or
// a loop, so that a damaged block is refused instead of making the reader
// allocate or work beyond what the file could hold. The reader is a thin view
// over an AceFile: it owns nothing and reads at the file's own position, so
// plain AceFile reads and checked reads can be mixed freely.
//
// A file of unknown size (a counting file, or a stream whose length cannot be
// known) has unbounded room: its checks pass and its reads fail at its end
// with AceException instead.
#pragma once

#include <cstdint>

#include "ace/io/file.h"

class AceBoundedReader {
  public:
    explicit AceBoundedReader(AceFile* file) : file_(file) {}

    AceFile* file() const { return file_; }
    int64_t position() const { return file_->get_position(); }
    bool is_mapped() const { return file_->is_mapped(); }

    // Bytes behind the read position; INT64_MAX when the size is unknown.
    int64_t remaining() const { return remaining_at(1); }
    // Bytes behind the next multiple of align (a power of two; 0 or 1: the
    // position itself), which is where an aligned array starts; 0 when that
    // lies past the end. INT64_MAX when the size is unknown.
    int64_t remaining_at(int align) const {
        int64_t size = file_->get_size();
        if (size <= 0) return INT64_MAX;
        int64_t start = file_->get_position();
        if (align > 1) start = (start + align - 1) & ~int64_t(align - 1);
        return start >= size ? 0 : size - start;
    }

    // True when count items of size bytes each fit into left bytes; false for
    // a negative count, size or room. Never overflows.
    static bool fits(int64_t count, int64_t size, int64_t left) {
        if (count < 0 || size < 0 || left < 0) return false;
        if (count == 0 || size == 0) return true;
        return count <= left / size;
    }
    // True when count items of size bytes fit behind the read position.
    bool fits(int64_t count, int64_t size) const { return fits(count, size, remaining()); }
    // True when count items of size bytes fit behind the next multiple of align.
    bool fits_at(int64_t count, int64_t size, int align) const {
        return fits(count, size, remaining_at(align));
    }

    // Checked reads of numbers: false, and nothing read, when fewer bytes than
    // the number's (aligned) width are left.
    bool get_int(int32_t* out) {
        if (!fits_at(1, 4, 4)) return false;
        *out = file_->get_int();
        return true;
    }
    bool get_int64(int64_t* out) {
        if (!fits_at(1, 8, 8)) return false;
        *out = file_->get_int64();
        return true;
    }

    // A checked array of count items of T at the next multiple of align: into
    // the mapped bytes when the file is mapped or a buffer, else a new array
    // (AceMem::operator delete), as AceFile::get_arr hands it out. True with
    // *out null for count 0 (nothing read); false, with *out null and nothing
    // read, when count is negative or the items do not fit. A counting file
    // hands out null for a positive count too.
    template <class T>
    bool get_array(T** out, int64_t count, int align = 8) {
        *out = nullptr;
        if (!fits_at(count, static_cast<int64_t>(sizeof(T)), align)) return false;
        if (count == 0) return true;
        *out = static_cast<T*>(file_->get_arr(count * static_cast<int64_t>(sizeof(T)), align));
        return true;
    }
    // The same for count raw bytes.
    bool get_bytes(void** out, int64_t count, int align = 8) {
        *out = nullptr;
        if (!fits_at(count, 1, align)) return false;
        if (count == 0) return true;
        *out = file_->get_arr(count, align);
        return true;
    }

  private:
    AceFile* file_;  // the file read from, not owned
};
