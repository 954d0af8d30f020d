// AceOwnerFile: files that belong to the user running the library (side
// files, reports, caches, locks), opened so that nobody else can redirect or
// read them: created owner-only (mode 0600) and never opened through a
// symbolic link in the last part of the path. AceFileFacts answers whether an
// existing file or directory may be trusted.
//
//   FILE* out = AceOwnerFile::open_write(path, "wb");   // truncates
//   FILE* log = AceOwnerFile::open_write(path, "ab");   // appends
//
//   AceFileLock lock;
//   if (lock.acquire(path) == 0) { ... }                 // released at the end
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// What stat tells of a file or directory.
struct AceFileFacts {
    bool link = false;          // a symbolic link (link_facts only)
    bool directory = false;     // a directory
    bool regular = false;       // a regular file
    bool owned = false;         // owned by the effective user
    bool group_write = false;   // writable by its group
    bool others_write = false;  // writable by others
    int64_t size = 0;           // size in bytes
    unsigned permissions = 0;   // the permission bits (mode & 07777)
    uint64_t device = 0;        // device and inode: two facts with equal ones
    uint64_t inode = 0;         //   are of the same file
};

class AceOwnerFile {
  public:
    // The facts of path, following symbolic links. 0; else the errno of the
    // failure (ENOENT for a missing path, EINVAL for a null or empty path).
    static int facts(const char* path, AceFileFacts* out);
    // The facts of path itself, a symbolic link not followed; as facts.
    static int link_facts(const char* path, AceFileFacts* out);
    // Whether a and b both exist and name the same file (links followed).
    static bool same_file(const char* a, const char* b);
    // The facts of the file open under stream. 0; else the errno (EINVAL for a
    // null stream).
    static int facts(FILE* stream, AceFileFacts* out);

    // Opens path for writing as a C stream: created with mode 0600 when it is
    // missing, never through a symbolic link. A mode starting with 'a' appends
    // to an existing file, any other ("w", "wb") truncates it; the mode is
    // handed to the stream as given. Null with errno set when the file cannot
    // be opened (ELOOP for a link).
    static FILE* open_write(const char* path, const char* mode);

    // Creates a new owner-only file whose name is *path followed by six
    // characters that make it unique, and opens it for writing ("w"); *path
    // is set to the name made. Null with errno set (and *path unchanged) when
    // no file can be made. The caller closes the stream and removes or
    // renames the file.
    static FILE* create_unique(std::string* path);

    // Opens the existing file path, never through a symbolic link, as a binary
    // read stream at its start (*in) and, with append set, a second stream
    // appending to the same file (*out, else null); *facts, when given,
    // receives the open file's facts. 0; else the errno of the failure (ENOENT
    // for a missing file, ELOOP for a link), and nothing is open.
    static int open_existing(const char* path, bool append, FILE** in, FILE** out, AceFileFacts* facts);
};

// An advisory lock held on a lock file for as long as the object holds it.
// The lock file is created owner-only when missing, never opened through a
// symbolic link, and is trusted only when it is a regular file of the
// effective user. The lock is exclusive and never waited for.
class AceFileLock {
  public:
    AceFileLock() = default;
    // Releases the lock (see release).
    ~AceFileLock() { release(); }
    AceFileLock(const AceFileLock&) = delete;
    AceFileLock& operator=(const AceFileLock&) = delete;

    // Takes the lock on path. 0 (also when held here already); -1 when the
    // lock file cannot be opened or created (errno tells why); -2 when it is
    // not a regular file of the effective user or another holder has the lock.
    int acquire(const char* path);
    // True while the lock is held.
    bool held() const { return fd_ >= 0; }
    // Gives the lock up and closes the lock file (which stays). Nothing when
    // not held.
    void release();

  private:
    int fd_ = -1;  // the open lock file holding the lock; -1 when not held
};
