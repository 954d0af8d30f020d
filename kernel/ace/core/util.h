// Small shared helpers: paths and file names, file times, sizes as text, local
// time, the managed-file registry, and array helpers (binary search, removal of
// repeats, merging of sorted ids, and the two deterministic quicksorts).
//
// Texts are returned as copies in the caller's arena unless stated otherwise
// (null for a null arena or path). When splitting paths both "/" and "\" count
// as separators; joined paths use "/".
#pragma once

#include <cstdint>
#include <ctime>

#include "ace/core/mem.h"

// Milliseconds from 1 January 1601 (UTC) to the Unix epoch.
constexpr int64_t ACE_MS_1601_TO_UNIX = 11644473600000LL;

// ---- file attributes and times (the AceFile statics of the same names use these) ----

// 1 when the path's attributes can be read (it exists), else 0.
int ace_file_exists(const char* path);
// Times of a file in milliseconds since 1601 (UTC); -1 for a null or empty
// path, a file that cannot be opened for reading, or a failed query. The
// creation time is -1 as well where the file system does not record it.
int64_t ace_file_creation_time(const char* path);
int64_t ace_file_modification_time(const char* path);
int64_t ace_file_access_time(const char* path);
// The current system time in the same unit; -1 on failure.
int64_t ace_current_time_1601();
// The id of the calling process (for log lines and file names).
int ace_process_id();
// The absolute form of path with every symbolic link, "." and ".." resolved,
// copied into arena; null for a null path or arena and when it cannot be
// resolved (a missing file included).
char* ace_real_path(const char* path, AceAttach* arena);

// ---- names and paths ----

// Pointer behind the last separator of path (the whole path without one); null for null.
const char* ace_file_name_ptr(const char* path);
// Copy of the same.
char* ace_file_name(const char* path, AceAttach* arena);
// The text between the last separator before the path's last "." and that
// "."; without a ".", the text after the last separator ("dir.v2/file" gives
// "dir": the cut is at the path's last ".").
char* ace_file_base(const char* path, AceAttach* arena);
// From ace_file_base: the part from its first "." on when it has one
// ("x.main.bin" gives ".main"), else all of it.
char* ace_file_subextension(const char* path, AceAttach* arena);
// Pointer behind the path's last "." when no separator follows it, else to
// the terminating zero; null for null.
const char* ace_file_extension(const char* path);
// Copy of the text before the last separator; "" when there is none.
char* ace_file_directory(const char* path, AceAttach* arena);
// Splits one copy of path: *dirOut the text before the last separator ("" without
// one), *nameOut the text after it, *extOut the text after the name's last "."
// (cut from the name; *extOut is left alone when the name has no "."). Each
// output is optional. 0, or -1 for a null path or arena.
int get_file_parts(const char* path, char** dirOut, char** nameOut, char** extOut, AceAttach* arena);
// path "." extension.
char* ace_add_extension(const char* path, const char* extension, AceAttach* arena);
// directory "/" name; just name when directory is null or empty, and no second
// "/" when directory already ends with a separator.
char* ace_path_join(const char* directory, const char* name, AceAttach* arena);
// "%lld %s" with the size divided by 1024 while at least 1024 (at most four
// times) and the unit B, KB, MB, GB or TB; "" for a negative size.
char* ace_size_text(int64_t bytes, AceAttach* arena);
// The broken-down local time of t into out / into a new record of arena;
// null on failure.
struct tm* ace_localtime(time_t t, struct tm* out);
struct tm* ace_localtime_attach(time_t t, AceAttach* arena);

// ---- managed files ----

// Registers runtime_path under access_name and switches the registry to lookup
// mode (also when the arguments are refused). -1 for a null or empty
// argument, else the number of names registered.
int ace_add_managed_file(const char* runtime_path, const char* access_name);
// Null for a null or empty name. Before any registration: the name itself when
// such a file can be opened for reading, else null. Afterwards: the path
// registered under the name, else null.
const char* ace_get_managed_file(const char* access_name);

// ---- arrays ----

// Binary search between lo (included) and hi (excluded) of a byte-ordered
// array: the position of an equal text, else of the last smaller one (lo - 1
// when there is none).
int ace_bsearch_str(const char* key, const char* const* strings, int lo, int hi);
// The same over records of recordSize bytes; compare(key, record) is negative,
// 0 or positive as key is smaller, equal or larger.
int ace_bsearch(const void* key, const void* records, int lo, int hi, int recordSize,
                int (*compare)(const void* key, const void* record));
// Removes repeats from a sorted array in place; the new count (0 for n <= 0).
int ace_unique_sorted(uint32_t* values, int n);
// Merges two ascending arrays into out (room for n1 + n2); equal heads are
// written once. Returns the number written.
int ace_merge_sorted(uint32_t* out, int n1, const uint32_t* a, int n2, const uint32_t* b);

// Orders two items by the signed 32-bit integer each begins with: -1, 0 or 1
// as a's is smaller, equal or larger. Compared, not subtracted, so that any
// two values order right (a difference would wrap for values 2^31 apart).
int ace_compare_first_int(const void* a, const void* b);

using AceQsortCompare = int (*)(const void* a, const void* b);
using AceQsortCompareCtx = int (*)(const void* a, const void* b, void* context);
// Sorts an array of pointers in place. Deterministic: the pivot is
// items[1346245787 mod n]; up to 6 items are sorted by insertion, which puts
// equal items in the reverse of their input order. Returns 0.
int ace_qsort(void** items, int n, AceQsortCompare compare);
int ace_qsort_ctx(void** items, int n, AceQsortCompareCtx compare, void* context);
// Sorts 32-bit values in place: up to 6 by (stable) insertion, more by
// quicksort around the middle element (moved to the last place), values equal
// to the pivot that follow it skipped. Returns 0.
int sort_ids_by(uint32_t* ids, int n, int (*compare)(uint32_t a, uint32_t b, void* userData), void* userData);
