// TeraSpoolReader: entries of an inner reader kept in a mapped spool file.
#include "tera/list/spool_reader.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

TeraSpoolReader::TeraSpoolReader(TeraReader* inner, const char* path) : inner_(inner), path_(path ? path : "") {
    if (!inner_ || path_.empty()) {
        error_ = EINVAL;
        return;
    }
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        error_ = errno;
        return;
    }
    struct stat st {};
    if (::fstat(fd_, &st) == 0) {
        dev_ = static_cast<uint64_t>(st.st_dev);
        ino_ = static_cast<uint64_t>(st.st_ino);
    }
}

TeraSpoolReader::~TeraSpoolReader() {
    unmap();
    if (fd_ < 0) {
        return;
    }
    // Someone may have replaced the path since: remove only our own file.
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_dev) == dev_ &&
        static_cast<uint64_t>(st.st_ino) == ino_) {
        ::unlink(path_.c_str());
    }
    ::close(fd_);
}

void TeraSpoolReader::unmap() {
    if (map_) {
        ::munmap(map_, static_cast<size_t>(mapped_));
    }
    map_ = nullptr;
    mapped_ = 0;
}

bool TeraSpoolReader::store(const char* string, unsigned info, int64_t location) {
    const size_t n = std::strlen(string);
    if (entries_ == 0) {
        delta_ = location;
    } else if (location - entries_ != delta_) {
        return false;
    }
    if (offset_ < 0 || static_cast<int64_t>(n) + 5 > mapped_ - offset_) {
        return false;
    }
    char* p = map_ + offset_;
    for (int i = 0; i < 4; i++) {
        p[i] = static_cast<char>((info >> (8 * i)) & 0xff);
    }
    std::memcpy(p + 4, string, n + 1);
    offset_ += static_cast<int64_t>(n) + 5;
    return true;
}

int TeraSpoolReader::next(char** string, unsigned* info, int64_t* location) {
    if (fd_ < 0) {
        return -1;
    }
    if (state_ == REPLAY) {
        if (offset_ >= mapped_) {
            return 0;
        }
        const char* p = map_ + offset_;
        const int64_t left = mapped_ - offset_;
        const void* end = left > 4 ? std::memchr(p + 4, 0, static_cast<size_t>(left - 4)) : nullptr;
        if (!end) {
            return -1;
        }
        unsigned value = 0;
        for (int i = 0; i < 4; i++) {
            value |= static_cast<unsigned>(static_cast<unsigned char>(p[i])) << (8 * i);
        }
        current_.assign(p + 4, static_cast<const char*>(end));
        offset_ += static_cast<int64_t>(current_.size()) + 5;
        *string = current_.data();
        *info = value;
        if (location) {
            *location = entries_ + delta_;
        }
        entries_++;
        return 1;
    }
    char* s = nullptr;
    unsigned value = 0;
    int64_t where = 0;
    const int r = inner_->next(&s, &value, &where);
    if (r == 0) {
        ended_ = true;
        return 0;
    }
    if (r < 0) {
        return r;
    }
    const char* text = s ? s : "";
    if (state_ == COUNT) {
        bytes_ += static_cast<int64_t>(std::strlen(text)) + 5;
    } else if (state_ == STORE && !store(text, value, where)) {
        // The inner reader changed its mind: read it on every pass.
        state_ = PASS_THROUGH;
        unmap();
    }
    entries_++;
    current_.assign(text);
    *string = current_.data();
    *info = value;
    if (location) {
        *location = where;
    }
    return 1;
}

int TeraSpoolReader::rewind() {
    if (fd_ < 0) {
        return -1;
    }
    const bool complete = ended_;
    const int64_t counted = entries_;
    ended_ = false;
    entries_ = 0;
    switch (state_) {
        case COUNT:
            if (complete) {
                total_ = counted;
                state_ = PASS_THROUGH;
                if (bytes_ == 0) {
                    state_ = REPLAY;  // nothing to keep
                    offset_ = 0;
                    return 0;
                }
                if (::ftruncate(fd_, static_cast<off_t>(bytes_)) == 0) {
                    void* m = ::mmap(nullptr, static_cast<size_t>(bytes_), PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
                    if (m != MAP_FAILED) {
                        map_ = static_cast<char*>(m);
                        mapped_ = bytes_;
                        offset_ = 0;
                        state_ = STORE;
                    }
                }
            } else {
                bytes_ = 0;  // count again from the start
            }
            break;
        case STORE:
            if (complete && counted == total_ && offset_ == mapped_) {
                state_ = REPLAY;
                offset_ = 0;
                return 0;
            }
            state_ = PASS_THROUGH;
            unmap();
            break;
        case REPLAY:
            offset_ = 0;
            return 0;
        case PASS_THROUGH:
            break;
    }
    return inner_->rewind();
}

int64_t TeraSpoolReader::size() {
    return total_ >= 0 ? total_ : inner_ ? inner_->size() : TERA_READER_UNKNOWN_SIZE;
}
