#include "ace/core/platform.h"

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/mem.h"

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

// Random bytes ------------------------------------------------------------------

int64_t vesk_physical_memory() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long size = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || size <= 0) return 0;
    return int64_t(pages) * int64_t(size);
}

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
