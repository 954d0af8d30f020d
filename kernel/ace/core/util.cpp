// Paths, file times, the managed-file registry and array helpers.
#include "ace/core/util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "ace/core/avl.h"

namespace {

// A backslash separates too, even where the system allows it inside a name: "a\b.txt" has the file
// name "b.txt".
inline bool is_path_separator(char c) {
    return c == '/' || c == '\\';
}

// The last separator of path, or null.
const char* last_separator(const char* path) {
    const char* found = nullptr;
    for (const char* p = path; *p; ++p)
        if (is_path_separator(*p)) found = p;
    return found;
}

// Parts of a millisecond are cut off: 1999999 ns adds 1 ms. Times before 1970 work as well, since
// the nanoseconds count forward from the second: -1 s and 500000000 ns give -500 ms before the
// offset is added.
int64_t to_1601_ms(int64_t seconds, int64_t nanoseconds) {
    return seconds * 1000 + nanoseconds / 1000000 + ACE_MS_1601_TO_UNIX;
}

enum class FileTime { creation, modification, access };

// Opens the file for reading (the times of a file that cannot be read are not
// answered) and asks statx for the time. Only ordinary files are answered: a
// directory, a pipe or a device gives -1, and opening never waits for a
// pipe's writer.
int64_t file_time(const char* path, FileTime which) {
    if (!path || !*path) return -1;
    // O_NOCTTY keeps a terminal's path from becoming the controlling terminal of the process, and
    // O_CLOEXEC keeps the descriptor out of programs started meanwhile.
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return -1;
    struct statx sx;
    unsigned mask = which == FileTime::creation       ? STATX_BTIME
                    : which == FileTime::modification ? STATX_MTIME
                                                      : STATX_ATIME;
    // The empty path with AT_EMPTY_PATH asks about the open descriptor, so the answer belongs to
    // the file that was opened even if the path is replaced in between.
    int rc = ::statx(fd, "", AT_EMPTY_PATH, mask | STATX_TYPE, &sx);
    ::close(fd);
    // A file system may not record the time asked for, creation time above all. statx then leaves
    // its bit out of stx_mask, and the answer is -1 instead of a meaningless date.
    if (rc != 0 || !(sx.stx_mask & mask) || !(sx.stx_mask & STATX_TYPE) || !S_ISREG(sx.stx_mode)) return -1;
    const struct statx_timestamp& t = which == FileTime::creation       ? sx.stx_btime
                                      : which == FileTime::modification ? sx.stx_mtime
                                                                        : sx.stx_atime;
    return to_1601_ms(t.tv_sec, t.tv_nsec);
}

}  // namespace

// ---- file attributes and times ----

int ace_file_exists(const char* path) {
    struct stat st;
    // stat follows symbolic links, so a link to a missing target gives 0, while a directory gives
    // 1. The file need not be readable, unlike for the time functions.
    return path && *path && ::stat(path, &st) == 0 ? 1 : 0;
}

int ace_process_id() {
    return static_cast<int>(::getpid());
}

char* ace_real_path(const char* path, AceAttach* arena) {
    if (!path || !arena) return nullptr;
    // realpath allocates its result with malloc, hence the copy into the arena and the free. It
    // fails, and null is returned, when a part of the path does not exist.
    char* real = ::realpath(path, nullptr);
    if (!real) return nullptr;
    char* out = arena->strdup(real);
    std::free(real);
    return out;
}

int64_t ace_file_creation_time(const char* path) {
    return file_time(path, FileTime::creation);
}
int64_t ace_file_modification_time(const char* path) {
    return file_time(path, FileTime::modification);
}
int64_t ace_file_access_time(const char* path) {
    return file_time(path, FileTime::access);
}

// Uses the same scale as the file times, so the two can be subtracted directly; -1 when the clock
// cannot be read.
int64_t ace_current_time_1601() {
    struct timespec ts;
    if (::clock_gettime(CLOCK_REALTIME, &ts) != 0) return -1;
    return to_1601_ms(ts.tv_sec, ts.tv_nsec);
}

// ---- names and paths ----

const char* ace_file_name_ptr(const char* path) {
    if (!path) return nullptr;
    const char* s = last_separator(path);
    // The result points into path and lives no longer than it. "/a/b" gives "b", and a path ending
    // in a separator gives the empty text.
    return s ? s + 1 : path;
}

char* ace_file_name(const char* path, AceAttach* arena) {
    if (!path || !arena) return nullptr;
    return arena->strdup(ace_file_name_ptr(path));
}

// Cuts at the last dot, then starts after the last separator before that dot: "/a/b.c.txt" gives
// "b.c". Without a dot, the whole file name is copied.
char* ace_file_base(const char* path, AceAttach* arena) {
    if (!path || !arena) return nullptr;
    const char* dot = std::strrchr(path, '.');
    if (!dot) return arena->strdup(ace_file_name_ptr(path));
    const char* start = path;
    for (const char* p = path; p < dot; ++p)
        if (is_path_separator(*p)) start = p + 1;
    return arena->strdup(start, dot - start);
}

// Takes the base and looks for its first dot, which stays in the result: "a.b.c.txt" has the base
// "a.b.c" and gives ".b.c". A base without a dot comes back whole, so "b.txt" gives "b".
char* ace_file_subextension(const char* path, AceAttach* arena) {
    char* base = ace_file_base(path, arena);
    if (!base) return nullptr;
    char* dot = std::strchr(base, '.');
    return dot ? dot : base;  // a tail of the base copy is a copy as well
}

const char* ace_file_extension(const char* path) {
    if (!path) return nullptr;
    const char* dot = std::strrchr(path, '.');
    if (!dot) return path + std::strlen(path);
    // A separator after the dot means the dot belongs to a directory: "a.d/file" has no extension.
    // The answer is then the end of path, an empty text and not null. Otherwise "a.tar.gz" gives
    // "gz".
    for (const char* p = dot + 1; *p; ++p)
        if (is_path_separator(*p)) return path + std::strlen(path);
    return dot + 1;
}

char* ace_file_directory(const char* path, AceAttach* arena) {
    if (!path || !arena) return nullptr;
    const char* s = last_separator(path);
    return arena->strdup(path, s ? s - path : 0);
}

// Splits one arena copy in place: separator and dot are overwritten with terminators, and the
// results point into that single block. Any of the three output pointers may be null.
int get_file_parts(const char* path, char** dirOut, char** nameOut, char** extOut, AceAttach* arena) {
    if (!path || !arena) return -1;
    char* copy = arena->strdup(path);
    char* s = const_cast<char*>(last_separator(copy));
    char* name = copy;
    char* dir = copy + std::strlen(copy);  // the empty text at the end
    if (s) {
        *s = 0;
        dir = copy;
        name = s + 1;
    }
    // Searching from name, after the directory was cut off, keeps a dot in a directory from
    // counting: "/a.b/c" gives "/a.b" and "c".
    char* dot = std::strrchr(name, '.');
    if (dot) {
        *dot = 0;
        // Written when the name has a dot and otherwise left untouched, so a caller that reads it
        // sets it before the call.
        if (extOut) *extOut = dot + 1;
    }
    if (dirOut) *dirOut = dir;
    if (nameOut) *nameOut = name;
    return 0;
}

// The dot is added here, so extension comes without one: "a" and "txt" give "a.txt". An empty or
// null extension still leaves the dot, as in "a.".
char* ace_add_extension(const char* path, const char* extension, AceAttach* arena) {
    if (!path || !arena) return nullptr;
    if (!extension) extension = "";
    size_t a = std::strlen(path), b = std::strlen(extension);
    // Two bytes beyond both lengths hold the dot and the terminator, which the copy of b + 1 bytes
    // brings along.
    char* p = static_cast<char*>(arena->malloc(int64_t(a + b + 2)));
    std::memcpy(p, path, a);
    p[a] = '.';
    std::memcpy(p + a + 1, extension, b + 1);
    return p;
}

char* ace_path_join(const char* directory, const char* name, AceAttach* arena) {
    if (!arena) return nullptr;
    if (!name) name = "";
    if (!directory || !*directory) return arena->strdup(name);
    size_t a = std::strlen(directory), b = std::strlen(name);
    bool hasSeparator = is_path_separator(directory[a - 1]);
    char* p = static_cast<char*>(arena->malloc(int64_t(a + b + 2)));
    std::memcpy(p, directory, a);
    // Advancing a makes the name land behind the new separator. "a" and "a/" joined with "b" both
    // give "a/b"; a separator that starts name is kept, so "a" and "/b" give "a//b".
    if (!hasSeparator) p[a++] = '/';
    std::memcpy(p + a, name, b + 1);
    return p;
}

char* ace_size_text(int64_t bytes, AceAttach* arena) {
    if (!arena) return nullptr;
    if (bytes < 0) return arena->strdup("");
    static const char* const units[] = {"B", "KB", "MB", "GB", "TB"};
    int unit = 0;
    // The shift rounds down at each unit: 1536 gives "1 KB" and 1048575 gives "1023 KB". TB is the
    // last unit, so larger sizes keep growing in it, as in "1024 TB".
    while (bytes >= 1024 && unit < 4) {
        bytes >>= 10;
        ++unit;
    }
    char buf[48];
    std::snprintf(buf, sizeof buf, "%lld %s", (long long)bytes, units[unit]);
    return arena->strdup(buf);
}

struct tm* ace_localtime(time_t t, struct tm* out) {
    if (!out) return nullptr;
    // localtime_r fills the caller's struct, so threads do not share the static buffer of
    // localtime.
    return ::localtime_r(&t, out);
}

struct tm* ace_localtime_attach(time_t t, AceAttach* arena) {
    if (!arena) return nullptr;
    auto* out = static_cast<struct tm*>(arena->calloc(int64_t(sizeof(struct tm))));
    return ace_localtime(t, out);
}

// ---- managed files ----

namespace {

// Access names to run-time paths. Registrations happen during set-up, but a
// lookup moves the tree's current node, so every access takes the lock.
struct ManagedFiles {
    std::mutex lock;
    // False until the first registration attempt; nothing here sets it back. While it is false,
    // access names are treated as paths themselves.
    bool lookupMode = false;
    AVLTree<const char*, const char*> names;  // keys in the tree's key store
    AceAttach paths;                          // the registered paths
};

// Built on first use, after the allocator's process-wide state, so it is
// freed at exit before that state.
ManagedFiles& managed_files() {
    static ManagedFiles files;
    return files;
}

}  // namespace

int ace_add_managed_file(const char* runtime_path, const char* access_name) {
    ManagedFiles& m = managed_files();
    std::lock_guard<std::mutex> guard(m.lock);
    // Set before the arguments are checked, so even a refused registration moves later lookups to
    // the registry.
    m.lookupMode = true;
    if (!runtime_path || !*runtime_path || !access_name || !*access_name) return -1;
    // The name and the path are both copied, so the caller's texts may go away after the call.
    const char** slot = m.names.insert_copy_key(access_name);
    *slot = m.paths.strdup(runtime_path);
    return m.names.count;
}

// The result is either the registered path or, before any registration attempt, the caller's own
// pointer, which then lives as long as the caller keeps it.
const char* ace_get_managed_file(const char* access_name) {
    if (!access_name || !*access_name) return nullptr;
    ManagedFiles& m = managed_files();
    std::unique_lock<std::mutex> guard(m.lock);
    if (m.lookupMode) {
        auto* node = m.names.find_string(access_name);
        return node ? node->value : nullptr;
    }
    // The registry is not needed from here on, and a slow open must not hold up other threads.
    guard.unlock();
    int fd = ::open(access_name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    ::close(fd);
    return access_name;
}

// ---- arrays ----

int ace_bsearch_str(const char* key, const char* const* strings, int lo, int hi) {
    // Searches the ascending range from lo up to but not including hi. A missing key gives the
    // index of the last smaller string: in "b", "d", "f" the key "e" gives 1 and "a" gives lo - 1.
    // The result alone does not tell a match from a miss, and among duplicates it may be any of
    // them.
    if (!key || !strings) return lo - 1;
    int a = lo, b = hi;  // answer in [a - 1, b)
    while (a < b) {
        // Written this way because a + b could overflow an int.
        int mid = a + (b - a) / 2;
        int c = std::strcmp(strings[mid], key);
        if (c == 0) return mid;
        if (c < 0)
            a = mid + 1;
        else
            b = mid;
    }
    return a - 1;
}

int ace_bsearch(const void* key, const void* records, int lo, int hi, int recordSize,
                int (*compare)(const void* key, const void* record)) {
    if (!records || !compare || recordSize <= 0) return lo - 1;
    const char* base = static_cast<const char*>(records);
    int a = lo, b = hi;
    while (a < b) {
        int mid = a + (b - a) / 2;
        // The index is widened before multiplying: record 2500000 of 1000 bytes lies beyond what
        // an int holds.
        int c = compare(key, base + int64_t(mid) * recordSize);
        if (c == 0) return mid;
        // The key is the first argument, so a positive result means the record comes before it,
        // the reverse of the sign test in ace_bsearch_str.
        if (c > 0)
            a = mid + 1;
        else
            b = mid;
    }
    return a - 1;
}

// Works in place by comparing with the last value kept, which is why the input must be sorted: 3 3
// 5 5 7 becomes 3 5 7 and returns 3. The write index never passes the read index, and cells after
// the result keep old values.
int ace_unique_sorted(uint32_t* values, int n) {
    if (!values || n <= 0) return 0;
    int k = 1;
    for (int i = 1; i < n; ++i)
        if (values[i] != values[k - 1]) values[k++] = values[i];
    return k;
}

// Needs room for n1 + n2 values in out, which must not overlap the inputs. A null input counts as
// empty.
int ace_merge_sorted(uint32_t* out, int n1, const uint32_t* a, int n2, const uint32_t* b) {
    if (!out) return 0;
    if (!a || n1 < 0) n1 = 0;
    if (!b || n2 < 0) n2 = 0;
    int i = 0, j = 0, k = 0;
    while (i < n1 && j < n2) {
        if (a[i] < b[j]) {
            out[k++] = a[i++];
        } else if (b[j] < a[i]) {
            out[k++] = b[j++];
        } else {
            // A value at the head of both inputs is written once and consumed from both: 1 3 5 and
            // 3 4 give 1 3 4 5. Repeats within one input are not removed.
            out[k++] = a[i++];
            ++j;
        }
    }
    while (i < n1) out[k++] = a[i++];
    while (j < n2) out[k++] = b[j++];
    return k;
}

namespace {

// The quicksort of ace_qsort over any item type and comparison.
template <class T, class Less>
void fixed_pivot_sort(T* items, int n, const Less& compare) {
    while (n > 6) {
        // The position depends on n alone, so the same input and comparison give the same order on
        // each run, equal items included. For n = 10 it is 7.
        uint32_t at = 1346245787u % uint32_t(n);
        T pivot = items[at];
        // The last item fills the pivot's place, leaving the first n - 1 cells to partition.
        items[at] = items[n - 1];
        int j = 0, k = n - 1;
        // Items before j are less than the pivot; those from k to n - 2 are not. A swap brings an
        // unexamined item to j, so j stays where it is.
        while (j < k) {
            if (compare(items[j], pivot) < 0) {
                ++j;
            } else {
                std::swap(items[j], items[k - 1]);
                --k;
            }
        }
        // Cell j starts the part that is not less, so its item may move to the end and the pivot
        // takes its final place.
        items[n - 1] = items[j];
        items[j] = pivot;
        // Equal items directly behind the pivot are already in place. When the whole range is
        // equal, j is 0 and l reaches n, so one pass finishes it.
        int l = j + 1;
        while (l < n && compare(items[l], pivot) == 0) ++l;
        int left = j, right = n - l;
        // Recursing into the smaller side and looping on the larger bounds the stack depth to
        // about log2 of n.
        if (left < right) {
            fixed_pivot_sort(items, left, compare);
            items += l;
            n = right;
        } else {
            fixed_pivot_sort(items + l, right, compare);
            n = left;
        }
    }
    // Insertion passes equal neighbours: equal items end in reverse order.
    for (int i = 1; i < n; ++i) {
        T x = items[i];
        int m = i;
        while (m > 0 && compare(items[m - 1], x) >= 0) {
            items[m] = items[m - 1];
            --m;
        }
        items[m] = x;
    }
}

template <class Compare>
void middle_pivot_sort(uint32_t* ids, int n, const Compare& compare) {
    while (n > 6) {
        // Partitions as fixed_pivot_sort does, but around the middle item, so a range already in
        // order with distinct ids splits about in half at once.
        int mid = n / 2;
        std::swap(ids[mid], ids[n - 1]);
        uint32_t pivot = ids[n - 1];
        int j = 0, k = n - 1;
        while (j < k) {
            if (compare(ids[j], pivot) < 0) {
                ++j;
            } else {
                std::swap(ids[j], ids[k - 1]);
                --k;
            }
        }
        ids[n - 1] = ids[j];
        ids[j] = pivot;
        int l = j + 1;
        while (l < n && compare(ids[l], pivot) == 0) ++l;
        int left = j, right = n - l;
        if (left < right) {
            middle_pivot_sort(ids, left, compare);
            ids += l;
            n = right;
        } else {
            middle_pivot_sort(ids + l, right, compare);
            n = left;
        }
    }
    for (int i = 1; i < n; ++i) {
        uint32_t x = ids[i];
        int m = i;
        // The strict test stops at an equal id, so this step keeps equal ids in their order. The
        // swaps of the partition above may still reorder them in longer ranges.
        while (m > 0 && compare(ids[m - 1], x) > 0) {
            ids[m] = ids[m - 1];
            --m;
        }
        ids[m] = x;
    }
}

}  // namespace

// The comparison receives the stored pointers themselves, not the addresses of their cells as with
// the C library's qsort. Equal items may change their order, and 0 is returned even for refused
// arguments.
int ace_qsort(void** items, int n, AceQsortCompare compare) {
    if (!items || !compare || n <= 1) return 0;
    fixed_pivot_sort(items, n, [compare](const void* a, const void* b) { return compare(a, b); });
    return 0;
}

int ace_qsort_ctx(void** items, int n, AceQsortCompareCtx compare, void* context) {
    if (!items || !compare || n <= 1) return 0;
    // The context travels in the lambda, so sorts on different threads share no state through this
    // function.
    fixed_pivot_sort(items, n,
                     [compare, context](const void* a, const void* b) { return compare(a, b, context); });
    return 0;
}

int sort_ids_by(uint32_t* ids, int n, int (*compare)(uint32_t a, uint32_t b, void* userData),
                void* userData) {
    if (!ids || !compare || n <= 1) return 0;
    middle_pivot_sort(ids, n,
                      [compare, userData](uint32_t a, uint32_t b) { return compare(a, b, userData); });
    return 0;
}

int ace_compare_first_int(const void* a, const void* b) {
    int32_t x, y;
    memcpy(&x, a, sizeof x);
    memcpy(&y, b, sizeof y);
    // Comparing instead of subtracting avoids overflow: for -2147483648 and 1 the difference does
    // not fit an int, while this gives 0 - 1 = -1.
    return (x > y) - (x < y);
}
