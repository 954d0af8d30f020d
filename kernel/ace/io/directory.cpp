// AceDirectory and AceReadFile: files opened only beneath a directory.
#include "ace/io/directory.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

int64_t AceReadFile::size() const {
    struct stat st {};
    return fd_ >= 0 && ::fstat(fd_, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

bool AceReadFile::is_regular() const {
    struct stat st {};
    return fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
}

int64_t AceReadFile::read_at(void* buffer, int64_t n, int64_t pos) const {
    // Negative counts are refused before the cast, which would turn -1 into an enormous size_t.
    if (fd_ < 0 || n < 0 || pos < 0) return -1;
    return static_cast<int64_t>(::pread(fd_, buffer, static_cast<size_t>(n), static_cast<off_t>(pos)));
}

int64_t AceReadFile::read(void* buffer, int64_t n) {
    if (fd_ < 0 || n < 0) return -1;
    return static_cast<int64_t>(::read(fd_, buffer, static_cast<size_t>(n)));
}

void AceReadFile::advise_sequential() {
    // Offset 0 with length 0 covers the file from its start to its end, whatever its size.
    if (fd_ >= 0) ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
}

void AceReadFile::close() {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
}

int AceDirectory::open(const char* path) {
    // Closing comes before the checks, so a failed open leaves no directory open.
    close();
    if (!path || !*path) return EINVAL;
    const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    fd_ = fd;
    path_ = path;
    return 0;
}

void AceDirectory::close() {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
    path_.clear();
}

int AceDirectory::open_beneath(const char* rel, AceReadFile* file) const {
    if (!file) return -1;
    // A refused open thus leaves *file closed, and the final test of fd_ cannot see an older
    // descriptor.
    file->close();
    if (fd_ < 0 || !rel) return -1;
    struct open_how how;
    // openat2 rejects a nonzero mode when no file is created, so fields not set below must be
    // zero.
    std::memset(&how, 0, sizeof how);
    how.flags = O_RDONLY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH;
    const long fd = ::syscall(SYS_openat2, fd_, rel, &how, sizeof how);
    if (fd >= 0) {
        file->fd_ = static_cast<int>(fd);
        return 0;
    }
    // ENOSYS means a kernel without openat2, and EPERM can come from a sandbox's system call
    // filter. Other errors, such as EXDEV for a path leading outside, are final.
    if (errno != ENOSYS && errno != EPERM) return -1;
    char* real_base = ::realpath(path_.c_str(), nullptr);
    char* real = ::realpath((path_ + "/" + rel).c_str(), nullptr);
    if (real_base && real) {
        std::string prefix(real_base);
        // The slash keeps siblings out: /a/root/ is no prefix of /a/root2/x. A base of "/" already
        // ends in one.
        if (prefix.empty() || prefix.back() != '/') prefix += '/';
        if (std::strncmp(real, prefix.c_str(), prefix.size()) == 0)
            file->fd_ = ::open(real, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    }
    std::free(real_base);
    std::free(real);
    return file->fd_ >= 0 ? 0 : -1;
}
