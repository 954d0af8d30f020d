// Bounds for the readers of stored blocks: what is left of a file and whether
// a count of items fits into it, computed without overflow.
//
// Every count, length and offset a reader takes from a file is checked with
// these before it sizes an allocation or a loop, so that a damaged block is
// refused instead of making the reader allocate or work beyond what the file
// could hold.
#pragma once

#include <cstdint>

#include "ace/file.h"

// Bytes behind the file's read position; INT64_MAX when the size is unknown
// (a stream of unknown length: its reads fail at its end instead).
inline int64_t ace_bytes_left(AceFile* file) {
    int64_t size = file->get_size();
    if (size <= 0) return INT64_MAX;
    int64_t left = size - file->get_position();
    return left < 0 ? 0 : left;
}

// True when count items of size bytes each fit into left bytes; false for a
// negative count or size. Never overflows.
inline bool ace_fits(int64_t count, int64_t size, int64_t left) {
    if (count < 0 || size < 0 || left < 0) return false;
    if (count == 0 || size == 0) return true;
    return count <= left / size;
}

// True when count items of size bytes fit into what is left of the file.
inline bool ace_fits(AceFile* file, int64_t count, int64_t size) {
    return ace_fits(count, size, ace_bytes_left(file));
}
