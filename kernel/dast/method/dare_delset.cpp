// Reading and writing deletion-set binary files.
#include "dast/method/dare_delset.h"

#include <climits>

#include "ace/core/exception.h"
#include "ace/core/mem.h"
#include "ace/core/reporter.h"
#include "ace/io/file.h"
#include "dast/method/dast_info_list.h"

namespace {

// Converts between a deletion-set file on disk and the id list a base uses. The reader checks
// size, count and order before it hands ids to the caller's list. The writer refuses ids by the
// same order helper, so what it writes passes the reader's check. Reader and writer also place the
// ids by this one alignment, so changing it changes the file format on both sides at once.
constexpr int kIdAlign = 8;  // the ids start at the next multiple of 8

// The index of the first id that does not follow its predecessor strictly;
// -1 when the ids ascend.
int64_t first_unsorted(const uint32_t* ids, int64_t n) {
    // Starts at the second id, so null ids with n of 0 are never touched; for 3, 12, 9 it returns
    // 2.
    for (int64_t i = 1; i < n; ++i)
        if (ids[i] <= ids[i - 1]) return i;
    return -1;
}

}  // namespace

int dare_read_delset(const char* path, DastInfoList* out, AceAttach* arena, AceReporter* reporter) {
    if (!out) return -1;
    // Cleared ahead of the path and arena checks, so those failures too leave no old list behind.
    out->clear();
    if (!path || !arena) return -1;
    AceReporter* rep = reporter ? reporter : AceReporter::follow_default();
    AceFile file;
    if (file.prep(path) < 0) return -1;
    try {
        const int64_t size = file.get_size();
        if (size < 4) {
            AceReporter::printf(rep, "Deletion set file '%s' is too short (%lld bytes)\n", path,
                                static_cast<long long>(size));
            return -1;
        }
        const uint32_t n = static_cast<uint32_t>(file.get_int());
        // In 64 bits, so that no count can wrap the size it needs.
        const int64_t needed = n == 0 ? 4 : kIdAlign + 4 * static_cast<int64_t>(n);
        // Comes before the allocation, so a false count cannot ask for memory the file does not
        // back; 3 ids need 8 + 12 = 20 bytes.
        if (size < needed) {
            AceReporter::printf(
                rep,
                "Deletion set file '%s' is truncated: %u record ids need %lld bytes, the file "
                "has %lld\n",
                path, n, static_cast<long long>(needed), static_cast<long long>(size));
            return -1;
        }
        // The count is returned as an int, where a larger one could be taken for a failure.
        if (n > static_cast<uint32_t>(INT_MAX)) {
            AceReporter::printf(rep, "Deletion set file '%s' holds too many record ids (%u)\n", path, n);
            return -1;
        }
        uint32_t* ids = static_cast<uint32_t*>(arena->malloc(4 * static_cast<int64_t>(n)));
        if (n > 0) file.copy(4 * static_cast<int64_t>(n), ids, kIdAlign);
        const int64_t bad = first_unsorted(ids, n);
        if (bad >= 0) {
            AceReporter::printf(
                rep, "Deletion set file '%s' is not strictly ascending at entry %lld (%u after %u)\n", path,
                static_cast<long long>(bad), ids[bad], ids[bad - 1]);
            return -1;
        }
        file.close();
        out->init_kind(static_cast<int>(n), ids, false);
        return static_cast<int>(n);
    } catch (const AceException& e) {
        e.print(rep);
        out->clear();
        return -1;
    }
}

int dare_write_delset(const char* path, const uint32_t* ids, int n, AceReporter* reporter) {
    if (!path || n < 0 || (n > 0 && !ids)) return -1;
    // Checked before the file is built, so refused ids leave nothing at path.
    if (first_unsorted(ids, n) >= 0) return -1;
    AceFile file;
    if (file.build(path, reporter) < 0) return -1;
    file.put_int(static_cast<int32_t>(n));
    if (n > 0) file.put_arr(4 * static_cast<int64_t>(n), ids, kIdAlign);
    file.close();
    return 0;
}
