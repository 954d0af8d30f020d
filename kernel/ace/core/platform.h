// The platform layer: the few operating-system services the kernel uses outside
// files and threads.
//
// - VeskFile::get_version: the version of a file. ELF files carry no version
//   resource, so the version is known for this library only: the project
//   version compiled in, "major.minor.patch.tweak". Any other file gives null.
// - vesk_list_directory: the entries of a directory whose names match a
//   pattern, by the POSIX fnmatch rules: case-sensitive; "*" and "?" also
//   match a leading "."; "*.*" needs a "." in the name. "." and ".." are not
//   listed; the names come in strcmp order.
// - VeskMutex: a recursive lock object for scripts; unlocking it from a
//   thread that does not hold it is refused.
// - The process log: time-stamped lines "ERROR[dd/mm/yy HH:MM:SS.mmm][pid:N] "
//   or "INFO [...]" followed by the message, to an optional file writer and
//   (while echo is on, as at load) to standard output.
// - vesk_memory_room: the memory the process may still take, by the least of
//   the machine's memory, its cgroups' limits (both hierarchies) and its
//   resource limits, each less what is held of it; the bound of the requests
//   the kernel refuses before it makes them.
// - vesk_random_bytes: bytes from the kernel's random source (getrandom(2)),
//   for values that must not be guessable (session ids).
// - The signal cell: a named four-byte POSIX shared-memory object through which
//   processes of one user signal each other. Names are "/" followed by 1 to 200
//   characters of [A-Za-z0-9._-]. The cell is created with mode 0600 and set to
//   0; an existing cell is accepted only when it is owned by the effective user
//   and not writable by group or others. The library only reads the value (an
//   untrusted number) and never removes the cell: it outlives its users until
//   vesk_signal_remove (cleanup, tests).
//
// Every operation reports failure by its result and log or reporter lines;
// nothing throws (except std::bad_alloc).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "ace/core/reporter.h"
#include "ace/core/thread.h"

class AceAttach;

class VeskFile {
  public:
    // The version of the file at path as "%d.%d.%d.%d" in a 24-byte block of
    // arena; null for a file that is not this library, a missing file, or a
    // null path or arena.
    static char* get_version(const char* path, AceAttach* arena);
};

// Number of entries of directory whose names match pattern (the pattern may
// name a subdirectory first, "sub/*.txt"). The names are copied into arena and
// *names is set to an array of arena holding them; 0 when nothing matches or
// the directory cannot be read (*names is then not set). A null directory
// means the current one; a null pattern matches every name.
int vesk_list_directory(const char* directory, const char* pattern, char*** names, AceAttach* arena);

// Fills n bytes of buffer from the kernel's random source (getrandom(2),
// retried on interruption and short reads). 0; -1 when the source fails or for
// a null buffer with n > 0.
int vesk_random_bytes(void* buffer, size_t n);

// The machine's physical memory in bytes (sysconf); 0 when unknown. Bounds
// requests that could only be mistakes (a Java heap larger than the machine).
int64_t vesk_physical_memory();

// The bytes of memory this process may still take: the least of the physical
// memory less its resident pages, what the memory limits of its cgroups leave
// (vesk_cgroup_memory_limit) and what RLIMIT_AS and RLIMIT_DATA leave of the
// address space and data it holds (the sanitizers' shadow alone reserves
// terabytes of both), less 64 MB kept for the allocator's own mappings. The
// first two are read again after 50 ms at the most, or when asked (the bytes
// the caller is about to ask for) is more than a sixteenth of what they left;
// the others at each call. -1 when none is known. *source, when given, is set
// to a text naming the bound that gave the value.
int64_t vesk_memory_room(const char** source = nullptr, int64_t asked = 0);

// What the memory limits of this process's cgroup and of the cgroups above it
// leave, the least of them; -1 when none is set or none can be read. With
// used, each limit is less what its cgroup holds beyond its file pages (which
// the kernel reclaims before it ends a process) and less a reserve of a
// thirty-second of the limit, 256 MB at the most, for what the cgroup's other
// processes, the kernel and the allocator take meanwhile (where what the
// cgroup holds can be read); else the limits alone. The
// texts come from read(path, &text), false for a file that cannot be read (the
// process's own files when read is empty): /proc/self/cgroup names the
// cgroup, /proc/self/mountinfo where its hierarchy is mounted (/sys/fs/cgroup
// for the unified one, /sys/fs/cgroup/memory for the memory controller's when
// it cannot be read); memory.max ("max": none) or memory.limit_in_bytes (2^62
// or more: none) hold the limits, memory.current or memory.usage_in_bytes and
// memory.stat what a cgroup holds.
using VeskReadText = std::function<bool(const std::string& path, std::string* text)>;
int64_t vesk_cgroup_memory_limit(bool used, const VeskReadText& read = VeskReadText());

// A recursive lock for scripts that knows its owner: only the thread holding it
// may unlock it, and a caller can ask whether it holds it (so that it does not
// destroy a lock it still holds).
class VeskMutex {
  public:
    VeskMutex() { ace_mutex_init(&lock_); }
    ~VeskMutex() { ace_mutex_destroy(&lock_); }
    VeskMutex(const VeskMutex&) = delete;
    VeskMutex& operator=(const VeskMutex&) = delete;

    // Waits until the calling thread holds the lock (once more when it holds
    // it already). 0.
    int lock() {
        ace_mutex_lock(&lock_);
        owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
        ++depth_;
        return 0;
    }
    // Gives up one hold of the calling thread: 0, or -1 (nothing changed) when
    // the calling thread does not hold the lock.
    int unlock() {
        if (!held_by_caller()) return -1;
        if (--depth_ == 0) owner_.store(std::thread::id(), std::memory_order_relaxed);
        ace_mutex_unlock(&lock_);
        return 0;
    }
    // Whether the calling thread holds the lock.
    bool held_by_caller() const {
        return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }

  private:
    AceLock lock_ = nullptr;                // the critical section
    std::atomic<std::thread::id> owner_{};  // the holding thread; none when free
    int depth_ = 0;                         // holds of the owner (changed only by it)
};

// Process log ------------------------------------------------------------------

// Where log lines go besides standard output.
class VeskStreamWriter {
  public:
    VeskStreamWriter() = default;
    VeskStreamWriter(const VeskStreamWriter&) = delete;
    VeskStreamWriter& operator=(const VeskStreamWriter&) = delete;
    virtual ~VeskStreamWriter() = default;
    // Writes one line (without adding a line feed).
    virtual void write(const char* text) = 0;
};

// A log file opened for appending.
class VeskFileWriter : public VeskStreamWriter {
  public:
    // Opens path for appending; when that fails, warns through the default
    // reporter "Failed to open logFile '%s': (%i) %s" and keeps no file.
    explicit VeskFileWriter(const char* path);
    ~VeskFileWriter() override;
    // Writes and flushes; on failure the file is closed and no longer used.
    void write(const char* text) override;
    bool is_open() const { return file_ != nullptr; }

  private:
    void* file_;  // the open FILE, or null
    char* path_;  // owned copy of the path
};

struct VeskLog;

// The process log (created at load).
VeskLog* vesk_log();
// One line "ERROR" or "INFO " + time stamp + pid + message, at most 4,095
// bytes; a message that does not fit ends in "...". Returns the line's length.
int vesk_log_error(const char* format, ...) ACE_PRINTF(1, 2);
int vesk_log_info(const char* format, ...) ACE_PRINTF(1, 2);
// Sets the echo flag and, when the log has no writer yet, makes a file writer
// for path: 0; -1 when the log already has a writer (it keeps it); -2 when no
// writer can be made (null path).
int vesk_log_open(const char* path, int echo);

// Signal cell ------------------------------------------------------------------

// The value vesk_signal_get gives for a cell that is not open (0xCCCCCCCC).
constexpr int VESK_SIGNAL_NONE = -858993460;

struct VeskSignal {
    int handle = -1;          // the shared-memory descriptor; -1 when not open
    int32_t* view = nullptr;  // the mapped cell; null when not open
};

// Opens the named cell, creating it (value 0) when it does not exist; an
// existing cell keeps its value. A cell that is open is closed first. 0, or -1
// with a log line for a refused name, a refused owner or mode, or a system
// failure.
int vesk_signal_open(VeskSignal* cell, const char* name);
// The cell's value, or VESK_SIGNAL_NONE when it is not open.
int vesk_signal_get(const VeskSignal* cell);
// Unmaps and closes the cell (the object stays).
void vesk_signal_close(VeskSignal* cell);
// Removes the named object (cleanup, tests): 0, or -1 for a refused name or when
// it cannot be removed.
int vesk_signal_remove(const char* name);
// Does nothing on this platform. 0.
int vesk_signal_handler();
