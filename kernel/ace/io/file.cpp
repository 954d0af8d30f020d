#include "ace/io/file.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "ace/core/exception.h"
#include "ace/core/magic.h"
#include "ace/core/progress.h"
#include "ace/core/reason.h"
#include "ace/core/string_list.h"

namespace {

const char* const kShortRead = "Cannot read expected number of bytes from file.";

// A failed read of the stream, with the system's reason.
[[noreturn]] void throw_read_error() {
    char why[256];
    throw AceException(kShortRead, "%s", ace_strerror(errno, why, sizeof why));
}

const char* const kWriteBuffer = "Error writing buffer into file!";
const char* const kWritePadding = "Error writing padding into file!";
const char* const kCloseFailed = "Error closing the file descriptor. The file may be corrupt!";

// Stream writes go in pieces of at most this many bytes.
constexpr int64_t kWritePiece = 0xFFFFFFFFLL;

const unsigned char kZeros[4096] = {0};

// Serialises changes of the process's soft lock limit.
std::mutex& lock_limit_mutex() {
    static std::mutex m;
    return m;
}

// Distinguishes the temporary files of one process.
std::atomic<unsigned> tempCounter{0};

// The files mapped by AceFiles of this process: (device, inode) -> how many
// mappings (ace_count_mapping). Writers that truncate ask it first
// (AceFile::replace_mapped).
// Never destroyed: files in static objects may close after it would be.
struct MappedFiles {
    std::mutex mutex;
    std::map<std::pair<uint64_t, uint64_t>, int> count;
};
MappedFiles& mapped_files() {
    static MappedFiles* files = new MappedFiles;
    return *files;
}
bool is_mapped_here(uint64_t device, uint64_t inode) {
    MappedFiles& m = mapped_files();
    std::lock_guard<std::mutex> guard(m.mutex);
    return m.count.count({device, inode}) != 0;
}

// Locks and unlocks pages through the system calls themselves: sanitizer
// run-times replace the library functions with no-ops.
int lock_pages(const void* address, size_t length) {
    return static_cast<int>(syscall(SYS_mlock, address, length));
}
int unlock_pages(const void* address, size_t length) {
    return static_cast<int>(syscall(SYS_munlock, address, length));
}

// Bytes needed to move pos to the next multiple of align (0 for align <= 1).
inline int64_t padding_for(int64_t pos, int align) {
    if (align <= 1) return 0;
    int64_t r = pos % align;
    return r ? align - r : 0;
}

// Reports a failed close from a destructor: a reporter that throws as well
// leaves no one to tell, and the close ends silently.
template <class Tell>
void tell_quietly(Tell&& tell) noexcept {
    try {
        tell();
    } catch (...) {
    }
}

// Creates a new file beside target, named target.tmpPID.N (another N while
// the name is taken), with creation mode mode: its descriptor and *temp its
// path, or -1 with errno.
int create_beside(const char* target, mode_t mode, std::string* temp) {
    for (int attempt = 0; attempt < 100; attempt++) {
        char suffix[64];
        std::snprintf(suffix, sizeof suffix, ".tmp%ld.%u", static_cast<long>(getpid()),
                      tempCounter.fetch_add(1, std::memory_order_relaxed));
        *temp = std::string(target) + suffix;
        const int fd = ::open(temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

char* copy_text(AceAttach& arena, const char* text) {
    return text ? arena.strdup(text) : nullptr;
}

}  // namespace

void ace_count_mapping(uint64_t device, uint64_t inode, int delta) {
    if (!delta) return;
    MappedFiles& m = mapped_files();
    std::lock_guard<std::mutex> guard(m.mutex);
    auto it = m.count.try_emplace({device, inode}, 0).first;
    if ((it->second += delta) <= 0) m.count.erase(it);
}

int ace_marker_mismatch(int32_t value) {
    uint32_t v = static_cast<uint32_t>(value);
    uint32_t m = static_cast<uint32_t>(ACE_OBJECT_MARKER);
    if (v == m) return 0;
    if ((v >> 24) != 0xFF && (v & 0xFF) == 0xFF) return 4;
    for (int i = 0; i < 4; i++) {
        if (((v >> (8 * i)) & 0xFF) != ((m >> (8 * i)) & 0xFF)) return i + 1;
    }
    return 0;
}

AceFile::AceFile()
    : stream(nullptr),
      mode(0),
      fileHandle(-1),
      workingSetGrown(0),
      size(0),
      data(nullptr),
      position(0),
      reporter(nullptr),
      md5On(0),
      path(nullptr),
      kind_(CLOSED),
      recording_(0),
      streamLength_(-1),
      mappedLength_(0),
      lockLimitAdded_(0),
      mappedDevice_(0),
      mappedInode_(0),
      targetPath_(nullptr),
      tempPath_(nullptr),
      unwindDepth_(0),
      aheadCapacity_(0),
      aheadBegin_(0),
      aheadEnd_(0),
      aheadBlock_(0),
      aheadEof_(false) {
    ace_md5_init(&md5);
    md5Text_[0] = 0;
}

AceFile::~AceFile() {
    close_quietly();
}

void AceFile::close_quietly() noexcept {
    try {
        // A file being written while its owner unwinds is incomplete: keep the
        // previous file.
        if (kind_ == STREAM_WRITE && std::uncaught_exceptions() > unwindDepth_) {
            discard();
        } else {
            close();
        }
    } catch (const AceException& e) {
        tell_quietly([&] { e.print(AceReporter::follow_default()); });
    } catch (...) {
        tell_quietly([] { AceReporter::warning(AceReporter::follow_default(), "%s\n", kCloseFailed); });
    }
}

namespace {
// Keeps, for the reason of a failed host call, which file could not be
// opened and why; nothing is printed (the check report that follows is).
void keep_open_failure(const char* what, const char* filename, int code) {
    char text[256];
    std::string line = std::string("Cannot ") + what + " '" + (filename ? filename : "(null)") +
                       "': " + ace_strerror(code, text, sizeof text);
    ace_reason_keep(line.c_str());
}
}  // namespace

FILE* AceFile::open(const char* path, const char* mode) {
    if (!path || !mode) return nullptr;
    if (std::strchr(mode, 'w')) {
        const int code = replace_mapped(path, true);
        if (code) {
            errno = code;
            return nullptr;
        }
    }
    return std::fopen(path, mode);
}

int AceFile::replace_mapped(const char* path, bool followLinks) {
    struct stat st;
    if (!path || !*path || lstat(path, &st) != 0) return 0;  // nothing there to be mapped
    std::string target = path;
    if (S_ISLNK(st.st_mode)) {
        char* resolved = followLinks ? realpath(path, nullptr) : nullptr;
        if (!resolved) return 0;
        target = resolved;
        std::free(resolved);
        if (stat(target.c_str(), &st) != 0) return 0;
    }
    if (!S_ISREG(st.st_mode) ||
        !is_mapped_here(static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)))
        return 0;
    std::string temp;
    const int fd = create_beside(target.c_str(), 0600, &temp);
    int code = fd < 0 ? errno : 0;
    if (fd >= 0) {
        code = fchmod(fd, st.st_mode & 07777) == 0 ? 0 : errno;
        ::close(fd);
        if (!code && std::rename(temp.c_str(), target.c_str()) != 0) code = errno;
        if (code) ::unlink(temp.c_str());
    }
    if (code) {
        char text[256];
        std::string line = "Cannot write '" + target + "': this process has it mapped, and no new file " +
                           "could be put in its place: " + ace_strerror(code, text, sizeof text);
        ace_reason_keep(line.c_str());
    }
    return code;
}

// ---- Opening ----

int AceFile::prep(const char* filename, AceReporter* rep) {
    close();
    FILE* streamObj = AceFile::open(filename, "rb");
    if (!streamObj) {
        const int code = errno;
        keep_open_failure("open the file", filename, code);
        return ace_check_failed(__FILE__, __LINE__, "streamObj = AceFile::open(filename,\"rb\")", code, -2);
    }
    stream = streamObj;
    kind_ = STREAM_READ;
    mode = ACE_FILE_STREAM | ACE_FILE_READ;
    position = 0;
    reporter = rep;
    path = copy_text(arena, filename);
    struct stat st;
    streamLength_ = (fstat(fileno(stream), &st) == 0 && S_ISREG(st.st_mode)) ? st.st_size : -1;
    // A pipe or a terminal is read without the stream's buffer: the line
    // reading takes what has arrived (see read_ahead), and the other reads go
    // to the same descriptor.
    if (streamLength_ < 0) std::setvbuf(stream, nullptr, _IONBF, 0);
    if (reporter) AceReporter::ptotal(reporter, streamLength_ < 0 ? 0 : streamLength_, "Read file");
    return 0;
}

int AceFile::build(const char* filename, AceReporter* rep) {
    close();
    if (!filename)
        return ace_check_failed(__FILE__, __LINE__, "streamObj = AceFile::open(filename,\"wb\")", 0, -1);
    // The file that will be replaced: a symbolic link is followed so that the
    // link stays and its target gets the new contents.
    const char* target = filename;
    bool direct = false;
    mode_t keepMode = 0;
    struct stat st;
    char* resolved = nullptr;
    if (lstat(filename, &st) == 0) {
        if (S_ISLNK(st.st_mode)) {
            resolved = realpath(filename, nullptr);
            if (resolved) target = resolved;
            if (!resolved || stat(target, &st) != 0) direct = true;  // dangling link: write through it
        }
        if (!direct && !S_ISREG(st.st_mode)) direct = true;  // devices, pipes: write in place
        if (!direct) keepMode = st.st_mode & 07777;
    }
    FILE* streamObj = nullptr;
    if (!direct) {
        std::string temp;
        const int fd = create_beside(target, 0666, &temp);
        // When no file can be made beside the target, the target is
        // written directly.
        if (fd >= 0) {
            if (keepMode) fchmod(fd, keepMode);
            streamObj = fdopen(fd, "wb");
            if (!streamObj) {
                ::close(fd);
                ::unlink(temp.c_str());
            } else {
                tempPath_ = arena.strdup(temp.c_str());
                targetPath_ = arena.strdup(target);
            }
        }
    }
    std::free(resolved);
    if (!streamObj) {
        tempPath_ = nullptr;
        targetPath_ = nullptr;
        streamObj = AceFile::open(filename, "wb");
    }
    if (!streamObj) {
        const int code = errno;
        keep_open_failure("write the file", filename, code);
        return ace_check_failed(__FILE__, __LINE__, "streamObj = AceFile::open(filename,\"wb\")", code, -1);
    }
    stream = streamObj;
    kind_ = STREAM_WRITE;
    mode = ACE_FILE_STREAM | ACE_FILE_WRITE;
    position = 0;
    reporter = rep;
    path = arena.strdup(filename);
    ace_md5_init(&md5);
    md5On = 1;
    md5Text_[0] = 0;
    unwindDepth_ = std::uncaught_exceptions();
    return 0;
}

int AceFile::map(const char* filename, void* baseAddress, const char* mappingName, int lockMode,
                 uint32_t* checksumOut, AceReporter* rep) {
    (void)mappingName;  // named mappings have no counterpart here
    close();
    int fileObj = filename ? ::open(filename, O_RDONLY | O_CLOEXEC) : -1;
    if (fileObj < 0) {
        const int code = errno;
        keep_open_failure("map the file", filename, code);
        errno = code;
        return ace_check_failed(__FILE__, __LINE__,
                                "fileObj = CreateFile(filename, GENERIC_READ, FILE_SHARE_READ, nullptr, "
                                "OPEN_EXISTING, FILE_ATTRIBUTE_READONLY | FILE_FLAG_RANDOM_ACCESS, nullptr)",
                                errno, -2);
    }
    AceReporter* warn = rep ? rep : AceReporter::follow_default();
    AceReporter::info(rep, "Creating file mapping for file '%s'", filename);
    struct stat st;
    int err = 0;
    if (fstat(fileObj, &st) != 0) {
        err = errno;
    } else if (!S_ISREG(st.st_mode) || st.st_size <= 0) {
        err = EINVAL;  // nothing to map: an empty file or not a regular file
    }
    if (err) {
        AceReporter::warning(warn, "Could not create file mapping for file '%s'. Error code: %d\n", filename,
                             err);
        ::close(fileObj);
        return -3;
    }
    int64_t length = st.st_size;
    AceReporter::info(rep, "Mapping file view into memory");
    int flags = MAP_PRIVATE;
#ifdef MAP_FIXED_NOREPLACE
    if (baseAddress) flags |= MAP_FIXED_NOREPLACE;
#endif
    void* view = mmap(baseAddress, static_cast<size_t>(length), PROT_READ, flags, fileObj, 0);
    if (view == MAP_FAILED || (baseAddress && view != baseAddress)) {
        err = view == MAP_FAILED ? errno : EEXIST;
        if (view != MAP_FAILED) munmap(view, static_cast<size_t>(length));
        AceReporter::warning(warn, "Failed to map file '%s' view into memory. Error code: %d\n", filename,
                             err);
        ::close(fileObj);
        return -3;
    }
    unsigned char* bytes = static_cast<unsigned char*>(view);
    bool locked = false;
    int touchStride = lockMode > 0 ? lockMode : 0;
    int64_t added = 0;
    if (lockMode < 0) {
        if (lock_pages(view, static_cast<size_t>(length)) == 0) {
            locked = true;
        } else if (lockMode == ACE_MAP_LOCK_GROW && (errno == ENOMEM || errno == EPERM || errno == EAGAIN)) {
            // Raise the soft lock limit by the file size, up to the hard limit.
            std::lock_guard<std::mutex> guard(lock_limit_mutex());
            long page = sysconf(_SC_PAGESIZE);
            if (page <= 0) page = 4096;
            int64_t rounded = (length + page - 1) / page * page;
            struct rlimit lim;
            if (getrlimit(RLIMIT_MEMLOCK, &lim) != 0) {
                AceReporter::warning(
                    warn,
                    "Increasing the working set size failed. Couldn't read working set size. "
                    "Error code: %d\n",
                    errno);
            } else if (lim.rlim_cur == RLIM_INFINITY || lim.rlim_cur >= lim.rlim_max) {
                AceReporter::warning(warn, "Couldn't increase the working set size to target.\n");
            } else {
                rlim_t old = lim.rlim_cur;
                rlim_t want =
                    (lim.rlim_max == RLIM_INFINITY || old + static_cast<rlim_t>(rounded) < lim.rlim_max)
                        ? old + static_cast<rlim_t>(rounded)
                        : lim.rlim_max;
                lim.rlim_cur = want;
                if (setrlimit(RLIMIT_MEMLOCK, &lim) != 0) {
                    AceReporter::warning(
                        warn, "Couldn't set the increased working set size. Error code: %d\n", errno);
                } else if (getrlimit(RLIMIT_MEMLOCK, &lim) != 0) {
                    AceReporter::warning(
                        warn,
                        "Increasing the working set size failed. Couldn't re-read working set "
                        "size. Error code: %d\n",
                        errno);
                } else if (lim.rlim_cur < want || lock_pages(view, static_cast<size_t>(length)) != 0) {
                    AceReporter::warning(warn, "Couldn't increase the working set size to target.\n");
                    lim.rlim_cur = old;
                    setrlimit(RLIMIT_MEMLOCK, &lim);
                } else {
                    locked = true;
                    added = static_cast<int64_t>(want - old);
                }
            }
            if (!locked) {
                AceReporter::info(rep, "Using touch instead of lock");
                touchStride = 4096;
            }
        } else {
            AceReporter::warning(
                warn,
                "Failed to lock file '%s' (size = %lld) into memory, probably file is too large. "
                "Error code: %d\n",
                filename, static_cast<long long>(length), errno);
            munmap(view, static_cast<size_t>(length));
            ::close(fileObj);
            return -3;
        }
    }
    if (touchStride > 0) {
        // Fault every page in once; the CRC keeps the reads from being dropped.
        uint32_t crc = 0;
        const volatile unsigned char* p = bytes;
        for (int64_t i = 0; i < length; i += touchStride) crc = ace_crc32_update(p[i], crc);
        if (checksumOut) *checksumOut = crc;
    }
    fileHandle = fileObj;
    data = bytes;
    size = length;
    mappedLength_ = length;
    mappedDevice_ = static_cast<uint64_t>(st.st_dev);
    mappedInode_ = static_cast<uint64_t>(st.st_ino);
    ace_count_mapping(mappedDevice_, mappedInode_, 1);
    workingSetGrown = added > 0 ? 1 : 0;
    lockLimitAdded_ = added;
    kind_ = MAPPED;
    mode = ACE_FILE_MAPPED | ACE_FILE_READ | (locked ? ACE_FILE_LOCKED : 0);
    position = 0;
    reporter = rep;
    path = copy_text(arena, filename);
    return 0;
}

int AceFile::init_read(const void* buffer, int64_t n) {
    close();
    if (!buffer) return -1;
    data = static_cast<unsigned char*>(const_cast<void*>(buffer));
    size = n > 0 ? n : static_cast<int64_t>(std::strlen(static_cast<const char*>(buffer)));
    kind_ = BUFFER_READ;
    mode = ACE_FILE_MAPPED | ACE_FILE_MEMORY | ACE_FILE_READ;
    position = 0;
    return 0;
}

int AceFile::init_write(void* buffer, int64_t n) {
    close();
    if (n < 0 || (!buffer && n > 0)) return -1;
    data = static_cast<unsigned char*>(buffer);
    size = n;
    kind_ = BUFFER_WRITE;
    mode = ACE_FILE_MEMORY | ACE_FILE_WRITE;
    position = 0;
    return 0;
}

int AceFile::scan(const char* title) {
    close();
    kind_ = COUNTING;
    position = 0;
    memPoints.clear();
    if (title) {
        recording_ = 1;
        memPoints.add(0, title, 1, ACE_TA_MESSAGE);
    }
    return 0;
}

int AceFile::close() {
    position = 0;
    ahead_.reset();
    aheadCapacity_ = aheadBegin_ = aheadEnd_ = aheadBlock_ = 0;
    aheadEof_ = false;
    Kind kind = kind_;
    int oldMode = mode;
    kind_ = CLOSED;
    mode = 0;
    recording_ = 0;
    if (kind == STREAM_READ || kind == STREAM_WRITE) {
        FILE* s = stream;
        stream = nullptr;
        bool failed = false;
        if (kind == STREAM_WRITE) {
            if (std::fflush(s) != 0) failed = true;
            // A file put in place by rename must be on disk first.
            if (!failed && tempPath_ && fsync(fileno(s)) != 0 && errno != EINVAL) failed = true;
        }
        if (std::fclose(s) != 0) failed = true;
        char* temp = tempPath_;
        char* target = targetPath_;
        tempPath_ = nullptr;
        targetPath_ = nullptr;
        int wasMd5 = md5On;
        md5On = 0;
        if (failed) {
            if (temp) ::unlink(temp);
            throw AceException(kCloseFailed);
        }
        if (temp && std::rename(temp, target) != 0) {
            int err = errno;
            ::unlink(temp);
            char text[256];
            throw AceException(kCloseFailed, "cannot replace '%s': %s", target,
                               ace_strerror(err, text, sizeof text));
        }
        if (wasMd5) {
            unsigned char digest[ACE_MD5_DIGEST_SIZE];
            ace_md5_final(digest, &md5);
            ace_md5_to_hex(digest, md5Text_, 0);
            if (path && *path) AceReporter::printf(reporter, "MD5 hash of file '%s': %s", path, md5Text_);
        }
        path = nullptr;
    } else if (kind == MAPPED) {
        if (mappedLength_ > 0) {
            if (oldMode & ACE_FILE_LOCKED) unlock_pages(data, static_cast<size_t>(mappedLength_));
            munmap(data, static_cast<size_t>(mappedLength_));
            ace_count_mapping(mappedDevice_, mappedInode_, -1);
        }
        if (workingSetGrown) {
            std::lock_guard<std::mutex> guard(lock_limit_mutex());
            struct rlimit lim;
            if (getrlimit(RLIMIT_MEMLOCK, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY) {
                rlim_t down = static_cast<rlim_t>(lockLimitAdded_);
                lim.rlim_cur = lim.rlim_cur > down ? lim.rlim_cur - down : 0;
                setrlimit(RLIMIT_MEMLOCK, &lim);
            }
        }
        workingSetGrown = 0;
        lockLimitAdded_ = 0;
        mappedLength_ = 0;
        path = nullptr;
    }
    if (fileHandle >= 0) {
        ::close(fileHandle);
        fileHandle = -1;
    }
    data = nullptr;
    size = 0;
    streamLength_ = -1;
    path = nullptr;
    arena.free_all();  // path copies, temporary names, lines read without an arena
    return 0;
}

int AceFile::discard() {
    if (kind_ != STREAM_WRITE || !tempPath_) return close();
    FILE* s = stream;
    char* temp = tempPath_;
    stream = nullptr;
    tempPath_ = nullptr;
    targetPath_ = nullptr;
    md5On = 0;
    path = nullptr;
    kind_ = CLOSED;
    mode = 0;
    position = 0;
    std::fclose(s);
    ::unlink(temp);
    arena.free_all();
    return 0;
}

// ---- Reading ----

void AceFile::require_readable(int64_t n) {
    switch (kind_) {
        case MAPPED:
        case BUFFER_READ:
            if (n < 0 || position > size || n > size - position) throw AceException(kShortRead);
            break;
        case STREAM_READ:
            if (n < 0 || (streamLength_ >= 0 && (position > streamLength_ || n > streamLength_ - position))) {
                throw AceException(kShortRead);
            }
            break;
        case COUNTING:
            break;
        default:
            throw AceException(kShortRead, "the file is not open for reading");
    }
}

void AceFile::align_read(int align) {
    int64_t pad = padding_for(position, align);
    if (pad == 0) return;
    require_readable(pad);
    if (kind_ == STREAM_READ) {
        unsigned char skip[4096];
        int64_t left = pad - static_cast<int64_t>(take_read_ahead(nullptr, static_cast<size_t>(pad)));
        while (left > 0) {
            size_t piece = static_cast<size_t>(left < 4096 ? left : 4096);
            if (std::fread(skip, 1, piece, stream) != piece) throw AceException(kShortRead);
            left -= static_cast<int64_t>(piece);
        }
    }
    position += pad;
}

int64_t AceFile::copy(int64_t n, void* dst, int align) {
    if (n < 0) return -1;
    align_read(align);
    require_readable(n);
    if (kind_ == STREAM_READ) {
        auto* to = static_cast<unsigned char*>(dst);
        const size_t k = take_read_ahead(to, static_cast<size_t>(n));
        const size_t rest = static_cast<size_t>(n) - k;
        if (rest > 0 && std::fread(to + k, 1, rest, stream) != rest) throw AceException(kShortRead);
    } else if (kind_ != COUNTING && n > 0) {
        std::memcpy(dst, data + position, static_cast<size_t>(n));
    }
    position += n;
    return n;
}

int AceFile::get_char() {
    unsigned char v = 0;
    copy(1, &v, 1);
    return v;
}

int AceFile::get_short() {
    unsigned char b[2] = {0, 0};
    copy(2, b, 2);
    return b[0] | (b[1] << 8);
}

int32_t AceFile::get_int() {
    unsigned char b[4] = {0, 0, 0, 0};
    copy(4, b, 4);
    return static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                                static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
}

float AceFile::get_float() {
    int32_t bits = get_int();
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

int64_t AceFile::get_int64() {
    unsigned char b[8] = {0};
    copy(8, b, 8);
    uint64_t v = 0;
    for (int i = 7; i >= 0; i--) v = (v << 8) | b[i];
    return static_cast<int64_t>(v);
}

double AceFile::get_double() {
    int64_t bits = get_int64();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

int32_t AceFile::peek_int() {
    const int64_t saved = position;
    // A stream's bytes are first read into the buffer, so that going back
    // to them needs no seek: a pipe cannot seek, and its bytes read past the
    // buffer could not be read again.
    if (kind_ == STREAM_READ && !hold_ahead(static_cast<size_t>(padding_for(position, 4)) + 4))
        throw AceException(kShortRead);
    int32_t v;
    try {
        v = get_int();
    } catch (...) {
        if (kind_ == STREAM_READ) stream_move(saved);  // the read's own error is the one thrown
        position = saved;
        throw;
    }
    if (kind_ == STREAM_READ) go_back(saved);
    position = saved;
    return v;
}

int AceFile::get_magic(const char* name0, const char* name1, const char* name2, const char* name3,
                       const char* name4, const char* name5, const char* name6, const char* name7,
                       const char* name8, const char* name9) {
    const char* names[10] = {name0, name1, name2, name3, name4, name5, name6, name7, name8, name9};
    // A mismatch is a peek: the position stays before any padding as well,
    // so that the next read aligns the same way in every mode.
    const int32_t value = peek_int();
    for (int i = 0; i < 10; i++) {
        if (names[i] && ace_str_to_magic(names[i]) == value) {
            get_int();
            return i;
        }
    }
    return -1;
}

void* AceFile::stream_array(int64_t n, AceAttach* target, int terminated) {
    // n has been bound-checked against the file's length where it is known.
    unsigned char* out = target ? static_cast<unsigned char*>(target->malloc(n))
                                : static_cast<unsigned char*>(AceMem::operator new(static_cast<size_t>(n)));
    const size_t k = take_read_ahead(out, static_cast<size_t>(n));
    const size_t rest = static_cast<size_t>(n) - k;
    if (rest > 0 && std::fread(out + k, 1, rest, stream) != rest) {
        if (!target) AceMem::operator delete(out);
        throw AceException(kShortRead);
    }
    if (terminated && out[n - 1] != 0) {
        if (!target) AceMem::operator delete(out);
        throw AceException("Stored string is not terminated.");
    }
    position += n;
    return out;
}

char* AceFile::get_string_attach(AceAttach* target) {
    int32_t length = get_int();
    if (length <= 0) return nullptr;
    align_read(8);
    require_readable(length);
    if (kind_ == COUNTING) {
        position += length;
        return nullptr;
    }
    if (kind_ == STREAM_READ) return static_cast<char*>(stream_array(length, target, 1));
    char* text = reinterpret_cast<char*>(data + position);
    if (text[length - 1] != 0) throw AceException("Stored string is not terminated.");
    position += length;
    return text;
}

char* AceFile::get_string() {
    return get_string_attach(nullptr);
}

void* AceFile::get_arr_attach(int64_t n, AceAttach* target, int align) {
    if (n < 0) return nullptr;
    align_read(align);
    require_readable(n);
    if (kind_ == COUNTING) {
        position += n;
        return nullptr;
    }
    if (kind_ == STREAM_READ) return stream_array(n, target, 0);
    void* p = data + position;
    position += n;
    return p;
}

void* AceFile::get_arr(int64_t n, int align) {
    return get_arr_attach(n, nullptr, align);
}

namespace {

// Finds where the line at the start of the left bytes at p ends: a LF, a CR
// LF or a lone CR ends it, and is not part of its length. final: no bytes
// follow these. False when the bytes do not tell yet (no line end in them,
// or a CR as their last byte, which a LF may follow). At the end (final and
// no bytes left) the line is empty and nothing is consumed.
bool find_line_end(const unsigned char* p, int64_t left, bool final, int64_t* length, int64_t* consumed) {
    // LF and CR are looked for with memchr, a window at a time, so that a
    // file whose lines all end with a lone CR is not searched to its end for
    // a LF at every line.
    constexpr int64_t kWindow = 4096;
    for (int64_t at = 0; at < left; at += kWindow) {
        const int64_t n = left - at < kWindow ? left - at : kWindow;
        const unsigned char* w = p + at;
        const void* lf = std::memchr(w, '\n', static_cast<size_t>(n));
        const int64_t before = lf ? static_cast<const unsigned char*>(lf) - w : n;
        const void* cr = before ? std::memchr(w, '\r', static_cast<size_t>(before)) : nullptr;
        if (cr) {
            const int64_t len = static_cast<const unsigned char*>(cr) - p;
            if (len + 1 == left && !final) return false;
            *length = len;
            *consumed = len + 1 + (len + 1 < left && p[len + 1] == '\n' ? 1 : 0);
            return true;
        }
        if (lf) {
            *length = at + before;
            *consumed = *length + 1;
            return true;
        }
    }
    if (!final) return false;
    *length = *consumed = left;  // the last line without a line end
    return true;
}

// Copies the len bytes of a line into the arena without its NUL bytes and
// warns of a long line; returns the length kept.
int64_t store_line(const unsigned char* src, int64_t len, char** out, AceAttach* target) {
    char* line = static_cast<char*>(target->malloc(len + 1));
    int64_t k = len;
    if (len && std::memchr(src, 0, static_cast<size_t>(len))) {
        k = 0;
        for (int64_t i = 0; i < len; i++)
            if (src[i]) line[k++] = static_cast<char>(src[i]);
    } else if (len) {
        std::memcpy(line, src, static_cast<size_t>(len));
    }
    line[k] = 0;
    if (out) *out = line;
    if (len > ACE_LONG_LINE_WARNING) {
        AceReporter::warning(AceReporter::follow_default(), "Line of length %lld bytes read from file!\n",
                             static_cast<long long>(len));
    }
    return k;
}

// The first read ahead after a move ends at the next boundary of 4 KiB: the
// stream's own buffer (a file system block, 4 KiB or a multiple) is filled
// by one read from the block's start and holds these bytes, so that a line
// read at a scattered offset costs the one read it cost read byte by byte.
// Each further read doubles, from 4 KiB up to a megabyte.
constexpr size_t kFirstReadAhead = 4096;
constexpr size_t kLastReadAhead = size_t(1) << 20;

}  // namespace

int64_t AceFile::mapped_line(char** out, AceAttach* target) {
    if (position >= size) return -1;
    int64_t len = 0;
    int64_t consumed = 0;
    find_line_end(data + position, size - position, true, &len, &consumed);
    const int64_t k = store_line(data + position, len, out, target);
    position += consumed;
    return k;
}

bool AceFile::read_ahead() {
    if (aheadEof_) return false;
    const size_t unread = aheadEnd_ - aheadBegin_;
    if (aheadBegin_ > 0) {
        if (unread) std::memmove(ahead_.get(), ahead_.get() + aheadBegin_, unread);
        aheadBegin_ = 0;
        aheadEnd_ = unread;
    }
    const auto behind = static_cast<uint64_t>(position) + unread;  // the stream's place
    aheadBlock_ = aheadBlock_ ? std::min(std::max(2 * aheadBlock_, kFirstReadAhead), kLastReadAhead)
                              : kFirstReadAhead - static_cast<size_t>(behind % kFirstReadAhead);
    // A line longer than a block reads as much again as it has, so that its
    // bytes are searched for its end a bounded number of times.
    aheadBlock_ = std::max(aheadBlock_, unread);
    if (aheadCapacity_ - aheadEnd_ < aheadBlock_) {
        // Grows by doubling, so that a long line is not copied once per block.
        const size_t grown = std::max(unread + aheadBlock_, 2 * aheadCapacity_);
        auto bigger = std::make_unique<unsigned char[]>(grown);
        if (unread) std::memcpy(bigger.get(), ahead_.get(), unread);
        ahead_ = std::move(bigger);
        aheadCapacity_ = grown;
    }
    size_t got = 0;
    if (streamLength_ < 0) {
        // Not a regular file: what has arrived, so that a line written to a
        // pipe is answered then, not once a block is full.
        ssize_t r = 0;
        do {
            r = ::read(fileno(stream), ahead_.get() + aheadEnd_, aheadBlock_);
        } while (r < 0 && errno == EINTR);
        if (r < 0) throw_read_error();
        got = static_cast<size_t>(r);
        aheadEof_ = got == 0;
    } else {
        got = std::fread(ahead_.get() + aheadEnd_, 1, aheadBlock_, stream);
        if (got < aheadBlock_) {
            if (std::ferror(stream)) throw_read_error();
            aheadEof_ = true;
        }
    }
    aheadEnd_ += got;
    return got > 0;
}

bool AceFile::hold_ahead(size_t n) {
    while (aheadEnd_ - aheadBegin_ < n)
        if (!read_ahead()) return false;
    return true;
}

size_t AceFile::take_read_ahead(unsigned char* dst, size_t n) {
    const size_t unread = aheadEnd_ - aheadBegin_;
    const size_t k = n < unread ? n : unread;
    if (k && dst) std::memcpy(dst, ahead_.get() + aheadBegin_, k);
    aheadBegin_ += k;
    // Not enough: the stream stands right behind the bytes taken, and the
    // caller reads the rest from it directly, past what the buffer holds.
    if (k < n) aheadBegin_ = aheadEnd_ = aheadBlock_ = 0;
    return k;
}

void AceFile::go_back(int64_t offset) {
    if (!stream_move(offset))
        throw AceException(kShortRead,
                           "cannot go back to where the read started: the stream cannot seek there");
}

bool AceFile::stream_move(int64_t offset) {
    // The buffer holds the bytes from position - aheadBegin_ on, those
    // already taken included: an offset among them moves only the buffer's
    // place, so that no byte is read twice and a stream that cannot seek
    // (a pipe) can still go back to where a peek started.
    const int64_t first = position - static_cast<int64_t>(aheadBegin_);
    if (aheadEnd_ > 0 && offset >= first && offset <= first + static_cast<int64_t>(aheadEnd_)) {
        aheadBegin_ = static_cast<size_t>(offset - first);
    } else {
        if (fseeko(stream, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
        aheadBegin_ = aheadEnd_ = aheadBlock_ = 0;
        aheadEof_ = false;
    }
    position = offset;
    return true;
}

int64_t AceFile::stream_line(char** out, AceAttach* target) {
    for (;;) {
        const unsigned char* start = ahead_.get() + aheadBegin_;
        const auto left = static_cast<int64_t>(aheadEnd_ - aheadBegin_);
        int64_t len = 0;
        int64_t consumed = 0;
        if (!find_line_end(start, left, aheadEof_, &len, &consumed)) {
            read_ahead();
            continue;
        }
        if (consumed == 0) return -1;
        const int64_t k = store_line(start, len, out, target);
        aheadBegin_ += static_cast<size_t>(consumed);
        position += consumed;
        return k;
    }
}

int64_t AceFile::get_line(char** out, AceAttach* target, int64_t offset) {
    if (out) *out = nullptr;
    if (!target) target = &arena;
    if (offset >= 0 && offset != position) {
        if (kind_ == STREAM_READ && !stream_move(offset)) return -1;
        position = offset;
    }
    switch (kind_) {
        case MAPPED:
        case BUFFER_READ:
            return mapped_line(out, target);
        case STREAM_READ:
            return stream_line(out, target);
        default:
            return -1;
    }
}

int64_t AceFile::get_size() {
    switch (kind_) {
        case MAPPED:
        case BUFFER_READ:
        case BUFFER_WRITE:
            return size;
        case STREAM_READ:
            // The length taken when the file was opened: bounds checks ask
            // for it at every count, and seeking to the end each time would
            // drop the stream's read buffer.
            if (streamLength_ >= 0) return streamLength_;
            [[fallthrough]];
        case STREAM_WRITE: {
            off_t here = ftello(stream);
            if (here < 0 || fseeko(stream, 0, SEEK_END) != 0) return -1;
            off_t end = ftello(stream);
            fseeko(stream, here, SEEK_SET);
            return end;
        }
        default:
            return 0;
    }
}

bool AceFile::at_end() {
    switch (kind_) {
        case MAPPED:
        case BUFFER_READ:
        case BUFFER_WRITE:
            return position >= size;
        case STREAM_READ:
            return streamLength_ < 0 || position >= streamLength_;
        default:
            return true;
    }
}

int AceFile::rewind() {
    // A stream read goes back as any move does: on a stream that cannot seek
    // (a pipe) only while the bytes read ahead still hold its start.
    if (kind_ == STREAM_READ)
        return stream_move(0)
                   ? 0
                   : ACE_FAILED("stream_move(0): the stream cannot seek back to its start", position);
    if (stream) std::rewind(stream);
    aheadBegin_ = aheadEnd_ = aheadBlock_ = 0;
    aheadEof_ = false;
    position = 0;
    return 0;
}

// ---- Writing ----

void AceFile::write_bytes(const void* src, int64_t n, bool padding) {
    if (n <= 0) return;
    switch (kind_) {
        case STREAM_WRITE: {
            const unsigned char* p = static_cast<const unsigned char*>(src);
            int64_t written = 0;
            while (written < n) {
                int64_t piece = n - written < kWritePiece ? n - written : kWritePiece;
                size_t done = std::fwrite(p + written, 1, static_cast<size_t>(piece), stream);
                if (md5On) ace_md5_update(&md5, p + written, done);
                written += static_cast<int64_t>(done);
                if (static_cast<int64_t>(done) != piece) {
                    if (padding)
                        throw AceException(kWritePadding, "Only written %d of %d bytes", (int)written,
                                           (int)n);
                    if (written < n && piece == kWritePiece) {
                        throw AceException(kWriteBuffer, "Only written %lldof %lld bytes", (long long)written,
                                           (long long)n);
                    }
                    throw AceException(kWriteBuffer, "Only written %lld of %lld bytes", (long long)written,
                                       (long long)n);
                }
            }
            break;
        }
        case BUFFER_WRITE:
            if (position > size || n > size - position) {
                if (padding) throw AceException(kWritePadding, "Only written %d of %d bytes", 0, (int)n);
                throw AceException(kWriteBuffer, "Only written %lld of %lld bytes", 0LL, (long long)n);
            }
            std::memcpy(data + position, src, static_cast<size_t>(n));
            break;
        case COUNTING:
            break;
        default:
            throw AceException(kWriteBuffer, "the file is not open for writing");
    }
    position += n;
}

int AceFile::put_arr(int64_t n, const void* src, int align) {
    if (n < 0) return 0;
    int64_t pad = padding_for(position, align);
    while (pad > 0) {
        int64_t piece = pad < static_cast<int64_t>(sizeof kZeros) ? pad : static_cast<int64_t>(sizeof kZeros);
        write_bytes(kZeros, piece, true);
        pad -= piece;
    }
    if (n > 0 && !src && kind_ != COUNTING) throw AceException(kWriteBuffer, "no bytes given");
    write_bytes(src, n, false);
    return 0;
}

int AceFile::put_char(int value) {
    unsigned char b = static_cast<unsigned char>(value);
    return put_arr(1, &b, 1);
}

int AceFile::put_short(int value) {
    unsigned char b[2] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8)};
    return put_arr(2, b, 2);
}

int AceFile::put_int(int32_t value) {
    uint32_t v = static_cast<uint32_t>(value);
    unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                          static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    return put_arr(4, b, 4);
}

int AceFile::put_float(float value) {
    int32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return put_int(bits);
}

int AceFile::put_int64(int64_t value) {
    uint64_t v = static_cast<uint64_t>(value);
    unsigned char b[8];
    for (int i = 0; i < 8; i++) b[i] = static_cast<unsigned char>(v >> (8 * i));
    return put_arr(8, b, 8);
}

int AceFile::put_double(double value) {
    int64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return put_int64(bits);
}

int AceFile::put_magic(const char* name) {
    put_int(ace_str_to_magic(name));
    return 0;
}

int AceFile::put_string(const char* text) {
    if (!text) return put_int(0);
    size_t n = std::strlen(text) + 1;
    if (n > static_cast<size_t>(INT32_MAX))
        throw AceException(kWriteBuffer, "string of %zu bytes is too long", n);
    put_int(static_cast<int32_t>(n));
    return put_arr(static_cast<int64_t>(n), text, 8);
}

int AceFile::put_line(const char* text) {
    if (kind_ != STREAM_WRITE) return -1;
    if (!text) text = "";
    size_t n = std::strlen(text);
    if (n && std::fwrite(text, 1, n, stream) != n) throw AceException("Error writing line into file!");
    if (std::fputc('\n', stream) == EOF) throw AceException("Error writing newline into file!");
    if (md5On) {
        ace_md5_update(&md5, text, n);
        ace_md5_update(&md5, "\n", 1);
    }
    position += static_cast<int64_t>(n) + 1;
    return 0;
}

// ---- Memory points ----

int64_t AceFile::add_memory_point(const char* title, int copyTitle, int type) {
    if (recording_) memPoints.add(position, title, copyTitle, type);
    if (reporter) AceReporter::ppset(reporter, position, "");
    return position;
}

int64_t AceFile::scan_open(const char* title, int copyTitle) {
    return add_memory_point(title, copyTitle, ACE_TA_OPEN);
}

int64_t AceFile::scan_part(const char* title, int copyTitle) {
    return add_memory_point(title, copyTitle, ACE_TA_MESSAGE);
}

int64_t AceFile::scan_note(const char* title, int copyTitle) {
    return add_memory_point(title, copyTitle, ACE_TA_VALUE);
}

int64_t AceFile::scan_printf(const char* format, ...) {
    if (!recording_) return 0;
    char text[ACE_MESSAGE_BUFFER];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return add_memory_point(text, 1, ACE_TA_VALUE);
}

int64_t AceFile::scan_close() {
    return add_memory_point("---END---", 0, ACE_TA_CLOSE);
}

AceTimeNode* AceFile::take_memory_points() {
    recording_ = 0;
    return memPoints.take();
}
