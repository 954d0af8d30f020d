// AceOwnerFile and AceFileLock: owner-only files opened without following a
// final symbolic link.
#include "ace/io/owner_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "ace/io/file.h"

namespace {

// Sets every field of AceFileFacts, so a struct used before keeps nothing from an earlier file.
void fill_facts(const struct stat& st, AceFileFacts* out) {
    out->directory = S_ISDIR(st.st_mode);
    out->regular = S_ISREG(st.st_mode);
    out->owned = st.st_uid == ::geteuid();
    out->group_write = (st.st_mode & S_IWGRP) != 0;
    out->others_write = (st.st_mode & S_IWOTH) != 0;
    out->size = static_cast<int64_t>(st.st_size);
    out->link = S_ISLNK(st.st_mode);
    out->permissions = static_cast<unsigned>(st.st_mode & 07777);
    out->device = static_cast<uint64_t>(st.st_dev);
    out->inode = static_cast<uint64_t>(st.st_ino);
}

}  // namespace

int AceOwnerFile::facts(const char* path, AceFileFacts* out) {
    if (!path || !*path || !out) return EINVAL;
    struct stat st {};
    if (::stat(path, &st) != 0) return errno;
    fill_facts(st, out);
    return 0;
}

int AceOwnerFile::link_facts(const char* path, AceFileFacts* out) {
    if (!path || !*path || !out) return EINVAL;
    struct stat st {};
    if (::lstat(path, &st) != 0) return errno;
    fill_facts(st, out);
    return 0;
}

// Inode numbers are unique only within one device, so both must match. If either path has no facts
// the answer is false, and two missing files do not count as the same.
bool AceOwnerFile::same_file(const char* a, const char* b) {
    AceFileFacts fa, fb;
    return facts(a, &fa) == 0 && facts(b, &fb) == 0 && fa.device == fb.device && fa.inode == fb.inode;
}

// The size is the one the system knows: bytes still waiting in the stream's own buffer are not
// counted.
int AceOwnerFile::facts(FILE* stream, AceFileFacts* out) {
    if (!stream || !out) return EINVAL;
    struct stat st {};
    if (::fstat(::fileno(stream), &st) != 0) return errno;
    fill_facts(st, out);
    return 0;
}

FILE* AceOwnerFile::open_write(const char* path, const char* mode) {
    if (!path || !mode || !*mode) {
        errno = EINVAL;
        return nullptr;
    }
    const bool append = mode[0] == 'a';
    // Truncating a file under a mapping takes its pages away, and touching them then raises
    // SIGBUS. Appending shrinks nothing and skips this step.
    if (!append) {
        // A file this process has mapped gets a new one in its place instead.
        const int code = AceFile::replace_mapped(path, false);
        if (code) {
            errno = code;
            return nullptr;
        }
    }
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    // The 0600 applies only when the call creates the file; an existing one keeps its permissions.
    const int fd = ::open(path, flags, 0600);
    if (fd < 0) return nullptr;
    FILE* f = ::fdopen(fd, mode);
    if (!f) {
        // close can change errno, so the reason for the failure is kept across it.
        const int code = errno;
        ::close(fd);
        errno = code;
    }
    return f;
}

FILE* AceOwnerFile::create_unique(std::string* path) {
    if (!path) {
        errno = EINVAL;
        return nullptr;
    }
    // mkostemp writes the unique characters into this copy, so *path stays as it was when a step
    // fails.
    std::string name = *path + "XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return nullptr;
    FILE* f = ::fdopen(fd, "w");
    if (!f) {
        // The file already exists at this point, so it is removed as well as closed.
        const int code = errno;
        ::close(fd);
        ::unlink(name.c_str());
        errno = code;
        return nullptr;
    }
    *path = std::move(name);
    return f;
}

int AceOwnerFile::open_existing(const char* path, bool append, FILE** in, FILE** out, AceFileFacts* facts) {
    // Refused before the outputs are touched; from the next line on, a failure leaves them null.
    if (!in || (append && !out)) return EINVAL;
    *in = nullptr;
    if (out) *out = nullptr;
    if (!path || !*path) return EINVAL;
    // Appending also needs read access, because the read stream works on a duplicate of this
    // descriptor.
    const int fd = ::open(path, (append ? O_RDWR | O_APPEND : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat st {};
    // Taken from the descriptor rather than the path, so they describe the file really opened even
    // if the path is renamed meanwhile.
    if (facts) {
        if (::fstat(fd, &st) != 0) {
            const int code = errno;
            ::close(fd);
            return code;
        }
        fill_facts(st, facts);
    }
    // The read stream gets a descriptor of its own when the append stream
    // keeps the first; both share one file position, so reading starts at 0.
    const int readFd = append ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : fd;
    if (readFd < 0) {
        const int code = errno;
        ::close(fd);
        return code;
    }
    // Once this succeeds the writer owns fd, so the later failure paths close the writer and not
    // fd.
    FILE* writer = append ? ::fdopen(fd, "ab") : nullptr;
    if (append && !writer) {
        const int code = errno;
        ::close(fd);
        ::close(readFd);
        return code;
    }
    FILE* reader = ::fdopen(readFd, "rb");
    if (!reader) {
        const int code = errno;
        ::close(readFd);
        if (writer) std::fclose(writer);
        return code;
    }
    // Opening the append stream may have moved the shared position to the end. The seek also turns
    // away what cannot be positioned, such as a pipe.
    if (std::fseek(reader, 0, SEEK_SET) != 0) {
        const int code = errno;
        std::fclose(reader);
        if (writer) std::fclose(writer);
        return code;
    }
    *in = reader;
    if (out) *out = writer;
    return 0;
}

int AceFileLock::acquire(const char* path) {
    // A held lock answers 0 without looking at path, even if that names another file.
    if (fd_ >= 0) return 0;
    if (!path || !*path) {
        errno = EINVAL;
        return -1;
    }
    const int fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return -1;
    struct stat st {};
    // The checks run on the open descriptor, and flock comes last, so a file that is refused is
    // never locked. LOCK_NB makes a lock held elsewhere fail at once instead of waiting.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -2;
    }
    fd_ = fd;
    return 0;
}

// Closing the descriptor gives up the flock. A child forked while the lock is held shares it until
// the child closes its copy or calls exec.
void AceFileLock::release() {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
}
