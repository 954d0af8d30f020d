#include "ace/core/platform.h"

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/mem.h"
#include "ace/core/string_list.h"

#ifndef QV_VERSION_MAJOR
#define QV_VERSION_MAJOR 0
#endif
#ifndef QV_VERSION_MINOR
#define QV_VERSION_MINOR 0
#endif
#ifndef QV_VERSION_PATCH
#define QV_VERSION_PATCH 0
#endif
#ifndef QV_VERSION_TWEAK
#define QV_VERSION_TWEAK 0
#endif

// File versions ------------------------------------------------------------------

char* VeskFile::get_version(const char* path, AceAttach* arena) {
    if (!path || !arena) return nullptr;
    Dl_info info;
    if (!dladdr(reinterpret_cast<void*>(&VeskFile::get_version), &info) || !info.dli_fname) return nullptr;
    struct stat ours, theirs;
    if (stat(info.dli_fname, &ours) != 0 || stat(path, &theirs) != 0) return nullptr;
    if (ours.st_dev != theirs.st_dev || ours.st_ino != theirs.st_ino) return nullptr;
    char* text = static_cast<char*>(arena->malloc(24));
    snprintf(text, 24, "%d.%d.%d.%d", QV_VERSION_MAJOR, QV_VERSION_MINOR, QV_VERSION_PATCH, QV_VERSION_TWEAK);
    return text;
}

// Memory limits ------------------------------------------------------------------

int64_t vesk_physical_memory() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long size = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || size <= 0) return 0;
    return int64_t(pages) * int64_t(size);
}

namespace {
// A value of 2^62 bytes or more is no limit: the memory controller of the
// first cgroup hierarchy shows an unset limit as the largest page multiple of
// a 64-bit number, and no machine holds 4 EiB.
constexpr int64_t kNoLimit = int64_t(1) << 62;

bool read_text(const std::string& path, std::string* text) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    text->clear();
    char buffer[4096];
    // The mount table of a container can be long; a megabyte is plenty.
    while (text->size() < (size_t(1) << 20)) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            close(fd);
            return got == 0;
        }
        text->append(buffer, size_t(got));
    }
    close(fd);
    return true;
}

// A limit file's value in bytes: -1 for "max", a value of kNoLimit or more,
// or a text that is not a number.
int64_t limit_value(const std::string& text) {
    size_t end = text.size();
    while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == ' ')) --end;
    if (end == 0) return -1;
    int64_t value = 0;
    for (size_t i = 0; i < end; ++i) {
        if (text[i] < '0' || text[i] > '9' || value > kNoLimit / 10) return -1;
        value = value * 10 + (text[i] - '0');
    }
    if (value >= kNoLimit) return -1;
    return value;
}

// The mount table writes a space, tab, newline or backslash in a path as \ooo.
std::string unescape_mount_path(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '3' &&
            text[i + 2] >= '0' && text[i + 2] <= '7' && text[i + 3] >= '0' && text[i + 3] <= '7') {
            out.push_back(char((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

struct CgroupMount {
    std::string root;   // the cgroup the mount shows at its mount point
    std::string point;  // where it is mounted
};

// The mounts of the unified hierarchy (unified) or of the memory controller's
// hierarchy in the mount table text.
std::vector<CgroupMount> cgroup_mounts(const std::string& mountinfo, bool unified) {
    std::vector<CgroupMount> mounts;
    for (const std::string& line : ace_split_text(mountinfo, '\n')) {
        // id parent major:minor root point options [optional fields] - type source super-options
        const std::vector<std::string> fields = ace_split_text(line, ' ');
        size_t dash = 6;
        while (dash < fields.size() && fields[dash] != "-") ++dash;
        if (dash + 1 >= fields.size()) continue;
        const std::string& type = fields[dash + 1];
        bool wanted = unified ? type == "cgroup2" : false;
        if (!unified && type == "cgroup" && dash + 3 < fields.size())
            for (const std::string& option : ace_split_text(fields[dash + 3], ','))
                wanted = wanted || option == "memory";
        if (wanted) mounts.push_back({unescape_mount_path(fields[3]), unescape_mount_path(fields[4])});
    }
    return mounts;
}

// The value of the line "name value" of a memory.stat text; -1 when it has
// none.
int64_t stat_value(const std::string& stat, const char* name) {
    for (const std::string& line : ace_split_text(stat, '\n')) {
        const size_t space = line.find(' ');
        if (space != std::string::npos && line.compare(0, space, name) == 0)
            return limit_value(line.substr(space + 1));
    }
    return -1;
}

// What the limits of the cgroup at path (as /proc/self/cgroup names it) and
// of the cgroups above it within its mount leave, the least of them; -1 for
// none. With used, a cgroup's limit is less what the cgroup holds beyond its
// file pages (which the kernel reclaims before it ends a process) and less a
// reserve.
int64_t hierarchy_room(const VeskReadText& read, const std::vector<CgroupMount>& mounts,
                       const std::string& path, bool unified, bool used) {
    for (const CgroupMount& mount : mounts) {
        // The path is relative to the hierarchy's root; a mount shows the
        // cgroup of its root at its mount point (a container's own cgroup,
        // say). A cgroup outside what the mount shows has no files here.
        std::string below;
        if (mount.root == "/")
            below = path == "/" ? "" : path;
        else if (path == mount.root)
            below = "";
        else if (path.compare(0, mount.root.size() + 1, mount.root + "/") == 0)
            below = path.substr(mount.root.size());
        else
            continue;
        std::string top = mount.point;
        while (top.size() > 1 && top.back() == '/') top.pop_back();
        std::string dir = top + below;
        int64_t least = -1;
        for (;;) {
            std::string text;
            int64_t room = -1;
            if (read(dir + (unified ? "/memory.max" : "/memory.limit_in_bytes"), &text))
                room = limit_value(text);
            if (room >= 0 && used &&
                read(dir + (unified ? "/memory.current" : "/memory.usage_in_bytes"), &text)) {
                int64_t held = limit_value(text);
                std::string stat;
                if (held >= 0 && read(dir + "/memory.stat", &stat)) {
                    // The first hierarchy counts a cgroup's children in the
                    // lines starting with total_.
                    for (const char* name : {"active_file", "inactive_file"}) {
                        const int64_t file =
                            stat_value(stat, unified ? name : (std::string("total_") + name).c_str());
                        if (file > 0) held -= file;
                    }
                }
                // A reserve of a thirty-second of the limit (256 MB at the
                // most) is kept for what is taken between two reads: the
                // cgroup's other processes and threads, the kernel, the
                // allocator's own blocks. A process whose requests reach into
                // it is killed before long.
                const int64_t reserve = std::min<int64_t>(room / 32, int64_t(256) << 20);
                room = std::max<int64_t>(0, room - std::max<int64_t>(0, held) - reserve);
            }
            if (room >= 0 && (least < 0 || room < least)) least = room;
            if (dir.size() <= top.size()) break;
            dir.resize(dir.rfind('/'));
            if (dir.size() < top.size()) break;
            // In the first hierarchy a parent without use_hierarchy does not
            // count its children against its own limit.
            if (!unified && read(dir + "/memory.use_hierarchy", &text) && text.compare(0, 1, "0") == 0) break;
        }
        return least;
    }
    return -1;
}

// The bytes of the process's resident pages (/proc/self/statm); -1 when
// unknown.
int64_t resident_bytes() {
    std::string statm;
    if (!read_text("/proc/self/statm", &statm)) return -1;
    const char* space = std::strchr(statm.c_str(), ' ');
    const long page = sysconf(_SC_PAGESIZE);
    if (!space || page <= 0) return -1;
    return int64_t(std::atoll(space + 1)) * page;
}
}  // namespace

int64_t vesk_cgroup_memory_limit(bool used, const VeskReadText& given) {
    const VeskReadText read = given ? given : VeskReadText(read_text);
    std::string cgroups, mountinfo;
    if (!read("/proc/self/cgroup", &cgroups)) return -1;
    std::vector<CgroupMount> unifiedMounts, memoryMounts;
    if (read("/proc/self/mountinfo", &mountinfo)) {
        unifiedMounts = cgroup_mounts(mountinfo, true);
        memoryMounts = cgroup_mounts(mountinfo, false);
    } else {
        unifiedMounts = {{"/", "/sys/fs/cgroup"}};
        memoryMounts = {{"/", "/sys/fs/cgroup/memory"}};
    }
    int64_t least = -1;
    for (const std::string& line : ace_split_text(cgroups, '\n')) {
        // hierarchy-id:controllers:path; the unified hierarchy's line is "0::path".
        const size_t first = line.find(':');
        const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string id = line.substr(0, first),
                          controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        if (path.empty() || path[0] != '/') continue;
        int64_t value = -1;
        if (id == "0" && controllers.empty()) {
            value = hierarchy_room(read, unifiedMounts, path, true, used);
        } else {
            bool memory = false;
            for (const std::string& name : ace_split_text(controllers, ','))
                memory = memory || name == "memory";
            if (memory) value = hierarchy_room(read, memoryMounts, path, false, used);
        }
        if (value >= 0 && (least < 0 || value < least)) least = value;
    }
    return least;
}

namespace {
// The kB value of the line of a /proc/self/status text starting with name;
// -1 when it has none.
int64_t status_bytes(const std::string& status, const char* name) {
    const size_t at = status.find(std::string("\n") + name);
    if (at == std::string::npos) return -1;
    const long long kb = std::atoll(status.c_str() + at + 1 + std::strlen(name));
    return kb >= 0 ? int64_t(kb) * 1024 : -1;
}

// What the physical memory and the cgroups' limits leave, read again after
// 50 ms at the most: the files take some ten microseconds, and a build may
// ask once per entry. Within 50 ms a build grows by some tens of megabytes:
// a request of more than a sixteenth of the room last read (one near the
// end of the room) reads it again.
struct Room {
    int64_t bytes;
    const char* source;
};
Room machine_room(int64_t asked) {
    static std::mutex mutex;
    static Room room{-1, nullptr};
    static std::chrono::steady_clock::time_point readAt;
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> hold(mutex);
    if (!room.source || now - readAt > std::chrono::milliseconds(50) ||
        (room.bytes >= 0 && asked > room.bytes / 16)) {
        room = {-1, "the machine's physical memory"};
        const int64_t physical = vesk_physical_memory();
        const int64_t resident = std::max<int64_t>(0, resident_bytes());
        if (physical > 0) room.bytes = std::max<int64_t>(0, physical - resident);
        // The cgroup's own count of what its processes hold (this one
        // included), not this process's: the others of a test run take from
        // the same limit. But a process that holds less than half the limit
        // is not the one the kernel ends when the cgroup fills (it ends the
        // largest), so it may always take up to half: otherwise parallel
        // siblings that fill the cgroup would have its smallest requests
        // refused.
        int64_t cgroup = vesk_cgroup_memory_limit(true);
        if (cgroup >= 0) cgroup = std::max(cgroup, vesk_cgroup_memory_limit(false) / 2 - resident);
        if (cgroup >= 0 && (room.bytes < 0 || cgroup < room.bytes))
            room = {cgroup, "the memory limits of its cgroups"};
        readAt = now;
    }
    return room;
}
}  // namespace

int64_t vesk_memory_room(const char** source, int64_t asked) {
    Room room = machine_room(asked);
    // An address-space or data limit fails the mapping that passes it (which
    // the sanitizers' allocator answers by ending the process). What the
    // process holds of either counts whole, resident or not, and 64 MB are
    // kept for the allocator's own mappings (the sanitizers' bookkeeping and
    // quarantine of freed blocks take tens of megabytes meanwhile).
    struct rlimit as, data;
    const bool limitsAs = getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY;
    const bool limitsData = getrlimit(RLIMIT_DATA, &data) == 0 && data.rlim_cur != RLIM_INFINITY;
    if (limitsAs || limitsData) {
        std::string status;
        if (!read_text("/proc/self/status", &status)) status.clear();
        struct Bound {
            bool set;
            rlim_t limit;
            const char* line;
            const char* what;
        };
        for (const Bound& bound : {Bound{limitsAs, as.rlim_cur, "VmSize:", "RLIMIT_AS"},
                                   Bound{limitsData, data.rlim_cur, "VmData:", "RLIMIT_DATA"}}) {
            if (!bound.set) continue;
            const int64_t value = bound.limit >= rlim_t(kNoLimit) ? kNoLimit : int64_t(bound.limit);
            const int64_t held = std::max<int64_t>(0, status_bytes(status, bound.line));
            const int64_t left = std::max<int64_t>(0, value - held - (int64_t(64) << 20));
            if (room.bytes < 0 || left < room.bytes) room = {left, bound.what};
        }
    }
    if (source) *source = room.source;
    return room.bytes;
}

// Random bytes ------------------------------------------------------------------

int vesk_random_bytes(void* buffer, size_t n) {
    if (n == 0) return 0;
    if (!buffer) return -1;
    auto* at = static_cast<unsigned char*>(buffer);
    while (n > 0) {
        const ssize_t got = getrandom(at, n, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        at += got;
        n -= size_t(got);
    }
    return 0;
}

// Directory listing ----------------------------------------------------------------

int vesk_list_directory(const char* directory, const char* pattern, char*** names, AceAttach* arena) {
    if (!arena) return 0;
    std::string dir = directory && *directory ? directory : ".";
    std::string match = pattern ? pattern : "*";
    size_t slash = match.rfind('/');
    if (slash != std::string::npos) {
        // A pattern that names a subdirectory first: list that directory.
        if (match[0] == '/')
            dir = match.substr(0, slash ? slash : 1);
        else
            dir.append("/").append(match, 0, slash);
        match = match.substr(slash + 1);
    }
    DIR* handle = opendir(dir.c_str());
    if (!handle) return 0;
    std::vector<std::string> found;
    while (dirent* entry = readdir(handle)) {
        const char* name = entry->d_name;
        if (!strcmp(name, ".") || !strcmp(name, "..")) continue;
        if (fnmatch(match.c_str(), name, 0) == 0) found.emplace_back(name);
    }
    closedir(handle);
    if (found.empty()) return 0;
    std::sort(found.begin(), found.end());
    // The array starts with room for 64 names and doubles as needed.
    size_t room = 64;
    while (room < found.size()) room *= 2;
    char** array = static_cast<char**>(arena->calloc(static_cast<int64_t>(room * sizeof(char*))));
    for (size_t i = 0; i < found.size(); i++) array[i] = arena->strdup(found[i].c_str());
    *names = array;
    return static_cast<int>(found.size());
}

// Process log ------------------------------------------------------------------

struct VeskLog {
    std::mutex mutex;                    // one line at a time
    int echo = 1;                        // lines are printed to standard output
    VeskStreamWriter* writer = nullptr;  // optional writer (owned)
    VeskLog() = default;
    VeskLog(const VeskLog&) = delete;
    VeskLog& operator=(const VeskLog&) = delete;
    ~VeskLog() { delete writer; }
};

namespace {
VeskLog processLog;
constexpr int LOG_BUFFER = 4096;

ACE_PRINTF(2, 0) int log_line(const char* level, const char* format, va_list args) {
    VeskLog* log = vesk_log();
    std::lock_guard<std::mutex> lock(log->mutex);
    char buffer[LOG_BUFFER];
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    tm local;
    time_t seconds = now.tv_sec;
    localtime_r(&seconds, &local);
    int pos = snprintf(buffer, sizeof buffer, "%s", level);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-y2k"
    pos += static_cast<int>(strftime(buffer + pos, sizeof buffer - pos, "[%d/%m/%y %H:%M:%S", &local));
#pragma GCC diagnostic pop
    pos += snprintf(buffer + pos, sizeof buffer - pos, ".%03d][pid:%d] ",
                    static_cast<int>(now.tv_nsec / 1000000), static_cast<int>(getpid()));
    int room = LOG_BUFFER - pos;
    int rc = vsnprintf(buffer + pos, room, format, args);
    int length;
    if (rc < 0 || rc >= room) {
        memcpy(buffer + LOG_BUFFER - 4, "...", 4);
        length = LOG_BUFFER - 1;
    } else {
        length = pos + rc;
    }
    if (log->writer) log->writer->write(buffer);
    if (log->echo) {
        fputs(buffer, stdout);
        fflush(stdout);
    }
    return length;
}
}  // namespace

VeskLog* vesk_log() {
    return &processLog;
}

int vesk_log_error(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int length = log_line("ERROR", format, args);
    va_end(args);
    return length;
}

int vesk_log_info(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int length = log_line("INFO ", format, args);
    va_end(args);
    return length;
}

int vesk_log_open(const char* path, int echo) {
    VeskLog* log = vesk_log();
    std::lock_guard<std::mutex> lock(log->mutex);
    log->echo = echo;
    if (log->writer) return -1;
    if (!path) return -2;
    log->writer = new VeskFileWriter(path);
    return 0;
}

VeskFileWriter::VeskFileWriter(const char* path) : file_(nullptr), path_(nullptr) {
    if (!path) return;
    size_t length = strlen(path);
    path_ = new char[length + 1];
    memcpy(path_, path, length + 1);
    FILE* file = fopen(path_, "ae");
    if (!file) {
        int code = errno;
        char text[256];
        AceReporter::warning(AceReporter::follow_default(), "Failed to open logFile '%s': (%i) %s", path_, code,
                             ace_strerror(code, text, sizeof text));
        return;
    }
    file_ = file;
}

VeskFileWriter::~VeskFileWriter() {
    if (file_) fclose(static_cast<FILE*>(file_));
    delete[] path_;
}

void VeskFileWriter::write(const char* text) {
    if (!file_ || !text) return;
    FILE* file = static_cast<FILE*>(file_);
    if (fputs(text, file) < 0 || fflush(file) != 0) {
        fclose(file);
        file_ = nullptr;
    }
}

// Signal cell ------------------------------------------------------------------

namespace {

bool valid_signal_name(const char* name) {
    if (!name || name[0] != '/') return false;
    size_t length = strlen(name + 1);
    if (length < 1 || length > 200) return false;
    if (!strcmp(name, "/.") || !strcmp(name, "/..")) return false;
    for (const char* p = name + 1; *p; p++) {
        char c = *p;
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// Opens an existing cell of ours: owned by the effective user, a regular
// object, not writable by group or others. The descriptor, or -1 (errno set,
// or 0 for a refused cell).
int open_existing(const char* name) {
    int fd = shm_open(name, O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int code = errno;
        close(fd);
        errno = code;
        return -1;
    }
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH))) {
        close(fd);
        errno = 0;
        return -1;
    }
    // A creator that has not sized the cell yet: size it (both sizes agree).
    if (st.st_size < 4 && ftruncate(fd, 4) != 0) {
        int code = errno;
        close(fd);
        errno = code;
        return -1;
    }
    return fd;
}

}  // namespace

int vesk_signal_open(VeskSignal* cell, const char* name) {
    if (!cell) return -1;
    vesk_signal_close(cell);
    if (!valid_signal_name(name)) {
        vesk_log_error("Creating shared memory failed: Invalid name '%s'.\n", name ? name : "(null)");
        return -1;
    }
    int fd = -1;
    bool created = false;
    for (int attempt = 0; attempt < 3 && fd < 0; attempt++) {
        fd = shm_open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            created = true;
            if (fchmod(fd, 0600) != 0 || ftruncate(fd, 4) != 0) {
                int code = errno;
                close(fd);
                shm_unlink(name);
                vesk_log_error("Creating shared memory failed: Unable to create a file. Error code: %lld\n",
                               static_cast<long long>(code));
                return -1;
            }
            break;
        }
        if (errno != EEXIST) break;
        fd = open_existing(name);
        if (fd < 0 && errno == 0) {
            vesk_log_error(
                "Creating shared memory failed: '%s' is not owned by this user or is writable by others.\n",
                name);
            return -1;
        }
        if (fd < 0 && errno != ENOENT) break;  // ENOENT: removed meanwhile, try again
    }
    if (fd < 0) {
        vesk_log_error("Creating shared memory failed: Unable to create a file. Error code: %lld\n",
                       static_cast<long long>(errno));
        return -1;
    }
    void* view = mmap(nullptr, 4, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) {
        int code = errno;
        close(fd);
        vesk_log_error("Creating shared memory failed: Unable to create a view. Error code: %lld\n",
                       static_cast<long long>(code));
        return -1;
    }
    cell->handle = fd;
    cell->view = static_cast<int32_t*>(view);
    if (created) std::atomic_ref<int32_t>(*cell->view).store(0, std::memory_order_relaxed);
    return 0;
}

int vesk_signal_get(const VeskSignal* cell) {
    if (!cell || !cell->view) return VESK_SIGNAL_NONE;
    return std::atomic_ref<int32_t>(*cell->view).load(std::memory_order_relaxed);
}

void vesk_signal_close(VeskSignal* cell) {
    if (!cell) return;
    if (cell->view) munmap(cell->view, 4);
    if (cell->handle >= 0) close(cell->handle);
    cell->view = nullptr;
    cell->handle = -1;
}

int vesk_signal_remove(const char* name) {
    if (!valid_signal_name(name)) return -1;
    return shm_unlink(name) == 0 ? 0 : -1;
}

int vesk_signal_handler() {
    return 0;
}
