// Deletion-set binary files (".del.bin"): the record ids of a base that a
// deletion set removes, as the base reads them for the ldb entry
// "delete_bin".
//
// Layout (little-endian, raw: no object-file marker):
//   offset 0   4 bytes   N, the number of record ids (unsigned)
//   offset 4   4 bytes   zero padding, present only when N > 0
//   offset 8   4 x N     the record ids (unsigned 32-bit), strictly ascending
//
// An empty set is the 4-byte file holding 0. Every writer of the format uses
// dare_write_delset, so that the reader and all writers agree.
#pragma once

#include <cstdint>

class AceAttach;
class AceReporter;
struct DastInfoList;

// Reads the deletion set at path into *out: a list of kind 1 over the ids,
// copied into arena (an empty list for N = 0). Returns N. -1 with *out absent
// (and a message through reporter, the default one when null) when the file
// cannot be opened or read, is shorter than its count needs (4 bytes for
// N = 0, else 8 + 4 N), holds more ids than a list counts, or its ids are not
// strictly ascending.
int dare_read_delset(const char* path, DastInfoList* out, AceAttach* arena, AceReporter* reporter = nullptr);

// Writes the n ids (strictly ascending) as a deletion-set file at path. The
// file is written beside path and renamed over it when complete; its close
// reports "MD5 hash of file '%s': %s" through reporter. 0; -1 for a negative
// n, null ids with n > 0, ids that are not strictly ascending, or a file that
// cannot be created. Throws AceException when the file cannot be written.
int dare_write_delset(const char* path, const uint32_t* ids, int n, AceReporter* reporter = nullptr);
