// AceScratchFile: exclusive, owner-only working files and their mappings.
#include "ace/io/scratch_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "ace/io/file.h"

namespace {

// Opens path as a new file of mode 0600 with the access flags given; a path
// that exists, a symbolic link included, fails with EEXIST.
int create_exclusive(const char* path, int access) {
    if (!path || !*path) {
        errno = EINVAL;
        return -1;
    }
    return ::open(path, access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

}  // namespace

AceScratchFile::~AceScratchFile() {
    remove();
}

int AceScratchFile::create(const char* path) {
    if (fd_ >= 0) return EINVAL;
    const int fd = create_exclusive(path, O_RDWR);
    if (fd < 0) return errno;
    fd_ = fd;
    path_ = path;
    struct stat st {};
    if (::fstat(fd_, &st) == 0) {
        dev_ = static_cast<uint64_t>(st.st_dev);
        ino_ = static_cast<uint64_t>(st.st_ino);
    }
    return 0;
}

char* AceScratchFile::map(int64_t bytes) {
    unmap();
    if (fd_ < 0 || bytes <= 0) {
        errno = EINVAL;
        return nullptr;
    }
    if (::ftruncate(fd_, static_cast<off_t>(bytes)) != 0) return nullptr;
    void* m = ::mmap(nullptr, static_cast<size_t>(bytes), PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (m == MAP_FAILED) return nullptr;
    view_ = static_cast<char*>(m);
    mapped_ = bytes;
    ace_count_mapping(dev_, ino_, 1);  // no other writer cuts it short under the mapping
    return view_;
}

void AceScratchFile::unmap() {
    if (view_) {
        ::munmap(view_, static_cast<size_t>(mapped_));
        ace_count_mapping(dev_, ino_, -1);
    }
    view_ = nullptr;
    mapped_ = 0;
}

void AceScratchFile::remove() {
    unmap();
    if (fd_ < 0) return;
    // Someone may have replaced the path since: remove only our own file.
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_dev) == dev_ &&
        static_cast<uint64_t>(st.st_ino) == ino_) {
        ::unlink(path_.c_str());
    }
    ::close(fd_);
    fd_ = -1;
}

FILE* AceScratchFile::create_stream(const char* path, bool readable) {
    const int fd = create_exclusive(path, readable ? O_RDWR : O_WRONLY);
    if (fd < 0) return nullptr;
    FILE* out = ::fdopen(fd, readable ? "wb+" : "wb");
    if (!out) {
        const int code = errno;
        ::close(fd);
        ::unlink(path);
        errno = code;
    }
    return out;
}
