/*
 * Keeps a shared arena in memory-mapped segment files, each twice the size of the one before,
 * addressed by unit offsets instead of pointers. The handle that finds the first file empty
 * becomes the creator: it writes the header, links items behind it and holds the file lock until
 * close_item_chain or destruction. Other handles take the sizes from the header and attach the
 * items in the order of their creation. Raising the header's used count hands out space. The
 * snapshot functions publish and copy integer arrays inside such an item without a lock.
 */
#include "ace/instant/file_map_mem.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "ace/core/exception.h"
#include "ace/core/magic.h"
#include "ace/core/reporter.h"
#include "ace/core/string_list.h"
#include "ace/core/tracer.h"

namespace {

const char* const kOpenFailed = "Couldn't open file handle for shared memory!";
const char* const kMapFailed = "Couldn't create or open the shared memory!";
const char* const kViewFailed = "Couldn't create view of shared memory!";
const char* const kBadHeader = "Invalid shared memory header!";
const char* const kLockFailed = "Couldn't lock the shared memory!";

// How long a handle waits for another one to finish creating the arena.
constexpr int kLockWaitMs = 30000;

int mem_verbose() {
    return ACE_TRACE("INSTANT_UPDATE_VERBOSE");
}

int32_t meman_magic() {
    static const int32_t magic = ace_str_to_magic("MEMAN");
    return magic;
}

// Position of the highest set bit, so 9096 gives 13. v must not be 0, for which __builtin_clzll is
// undefined; callers pass a positive count or add the base size first.
unsigned mem_floor_log2(uint64_t v) {
    return 63u - static_cast<unsigned>(__builtin_clzll(v));
}

// Opens a segment file owner-only and checks that it is a regular file of the
// effective user that no one else may write. Throws on failure.
int open_owned(const char* path) {
    // O_NOFOLLOW makes the open fail if the last path component is a symbolic link.
    int fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) throw AceException(kOpenFailed, "Filename: '%s' / Error: %i", path, errno);
    struct stat st;
    if (fstat(fd, &st) != 0) {
        // close may change errno, so the value is kept for the message.
        int e = errno;
        ::close(fd);
        throw AceException(kOpenFailed, "Filename: '%s' / Error: %i", path, e);
    }
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH))) {
        ::close(fd);
        throw AceException(kOpenFailed, "Filename: '%s' / Error: %i", path, EACCES);
    }
    return fd;
}

// Grows the file to at least bytes (never shrinks it). 0 or an errno.
int ensure_size(int fd, uint64_t bytes) {
    struct stat st;
    if (fstat(fd, &st) != 0) return errno;
    if (static_cast<uint64_t>(st.st_size) >= bytes) return 0;
    // Handles may race here for the same segment, but they derive the same size from the base and
    // the segment number, so a second ftruncate changes nothing.
    if (ftruncate(fd, static_cast<off_t>(bytes)) != 0) return errno;
    return 0;
}

// Takes the exclusive creation lock, waiting a while for another creator.
int lock_exclusive(int fd) {
    // Each retry sleeps at least 1 ms, so 30000 retries mean 30 seconds or somewhat more. An flock
    // lock belongs to the open file description, so two handles within one process exclude each
    // other too.
    for (int waited = 0;; waited++) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
        if (errno != EWOULDBLOCK && errno != EINTR) return errno;
        if (waited >= kLockWaitMs) return EWOULDBLOCK;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool all_zero(const void* p, size_t n) {
    const unsigned char* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; i++)
        if (b[i]) return false;
    return true;
}

}  // namespace

// ---- AceFileMapMem ---------------------------------------------------------

AceFileMapMem::AceFileMapMem(const char* name, unsigned initialUnits)
    : existing(1),
      name_(nullptr),
      baseUnits_(0),
      baseLog2_(0xFF),
      unitShift_(ACE_FILE_MAP_UNIT_SHIFT),
      lastItem_(0),
      chainClosed_(false),
      locked_(false),
      header_(nullptr),
      segmentCount_(0) {
    for (auto& s : segments_) s.store(nullptr, std::memory_order_relaxed);
    if (!name || !*name) throw AceException(kOpenFailed, "Filename: '%s' / Error: %i", "", EINVAL);
    name_ = arena_.strdup(name);
    // The size is rounded down to a power of two and clamped, for example 5000 to 4096 if the
    // limits allow it. With 0 the base stays unset, and the handle can attach to an arena but not
    // create one.
    if (initialUnits > 0) {
        unsigned log = mem_floor_log2(initialUnits);
        if (log < ACE_FILE_MAP_MIN_BASE_LOG2) log = ACE_FILE_MAP_MIN_BASE_LOG2;
        if (log > ACE_FILE_MAP_MAX_BASE_LOG2) log = ACE_FILE_MAP_MAX_BASE_LOG2;
        baseLog2_ = static_cast<unsigned char>(log);
        baseUnits_ = 1u << log;
    }
    AceFileMapSegment* first = nullptr;
    try {
        // This call sets existing, and for an existing arena it replaces the base size chosen
        // above.
        first = open_segment(0, baseUnits_, true);
    } catch (...) {
        arena_.free_all();
        throw;
    }
    segments_[0].store(first, std::memory_order_release);
    segmentCount_.store(1, std::memory_order_release);
    header_ = static_cast<AceFileMapHeader*>(first->view);
    if (!existing) {
        // A new arena: the header is its own first allocation (14 units at 0).
        header_->magic = meman_magic();
        // The top byte holds the log2 of the base and the next one the unit shift; open_segment
        // reads both back. A base of 4096 units puts 12, or 0x0C, in the top byte.
        header_->layout =
            static_cast<uint32_t>(baseLog2_) << 24 | static_cast<uint32_t>(unitShift_) << 16 | 2u;
        // used starts at 0 so that the allocation below gets offset 0, where header_ already
        // points. lastItem_ is 0 as well, so the header is the first link of the item chain.
        ace_shared_store(&header_->used, 0);
        alloc(sizeof(AceFileMapHeader), 8);
    }
}

// The files stay on disk, so the arena outlives the handle, but pointers into its mappings become
// invalid. The lock is given up first, while the descriptor of segment 0 is still open.
AceFileMapMem::~AceFileMapMem() {
    unlock_creation();
    for (int s = 0; s < ACE_FILE_MAP_MAX_SEGMENTS; s++) {
        AceFileMapSegment* segment = segments_[s].load(std::memory_order_acquire);
        if (segment) close_segment(segment);
        segments_[s].store(nullptr, std::memory_order_relaxed);
    }
}

// Builds the name, '#', the decimal segment number and ".qvs". The intermediate strings die with
// scratch; the result lives in the given arena.
char* AceFileMapMem::segment_file_name(unsigned s, AceAttach* arena) const {
    AceAttach scratch;
    char* joined = ace_concat_sep(name_, ace_itoa(s, 10, &scratch), '#', &scratch);
    return ace_concat(joined, ".qvs", arena);
}

// Opens, sizes and maps segment s. With first set it also decides under the creation lock whether
// the arena is new, and if so returns with the lock still held. Later segments take no lock. The
// error paths close the descriptor, which drops the lock too, hence the resets of locked_.
AceFileMapSegment* AceFileMapMem::open_segment(unsigned s, unsigned units, bool first) {
    AceAttach scratch;
    const char* path = segment_file_name(s, &scratch);
    int fd = open_owned(path);
    if (first) {
        // Serialise creation: only the holder of the lock may find the file
        // empty and initialise it.
        int e = lock_exclusive(fd);
        if (e) {
            ::close(fd);
            throw AceException(kLockFailed, "Filename: '%s' / Error: %i", path, e);
        }
        locked_ = true;
        AceFileMapHeader stored;
        // A short file leaves the rest of this buffer at zero, so an empty file counts as new
        // below. So does one whose creator ended before writing the header.
        std::memset(&stored, 0, sizeof stored);
        ssize_t got = pread(fd, &stored, sizeof stored, 0);
        if (got < 0) {
            int err = errno;
            ::close(fd);
            locked_ = false;
            throw AceException(kOpenFailed, "Filename: '%s' / Error: %i", path, err);
        }
        if (all_zero(&stored, sizeof stored)) {
            existing = 0;
            if (baseLog2_ == 0xFF) {
                ::close(fd);
                locked_ = false;
                throw AceException(kMapFailed, "Name: '%s' / Error: %i", path, EINVAL);
            }
        } else {
            // An existing arena: its header decides the size of every segment.
            unsigned log = stored.layout >> 24;
            unsigned shift = (stored.layout >> 16) & 0xFFu;
            // log comes from the file and can be as high as 255, so large values are kept out of
            // the shift, which would be undefined from 64 on.
            uint64_t base = log <= 31 ? 1ull << log : 0;
            // used plus the base must fit in 32 bits, because offsets are turned into segment
            // numbers by adding the base. next must be 0 or lie behind the header and inside the
            // used area.
            bool sound =
                stored.magic == meman_magic() && log >= ACE_FILE_MAP_MIN_BASE_LOG2 &&
                log <= ACE_FILE_MAP_MAX_BASE_LOG2 && shift == ACE_FILE_MAP_UNIT_SHIFT &&
                stored.used >= ACE_FILE_MAP_HEADER_UNITS && stored.used + base <= 0xFFFFFFFFull &&
                (stored.next == 0 || (stored.next >= ACE_FILE_MAP_HEADER_UNITS && stored.next < stored.used));
            if (!sound) {
                ::close(fd);
                locked_ = false;
                throw AceException(kBadHeader, "Filename: '%s'", path);
            }
            existing = 1;
            baseLog2_ = static_cast<unsigned char>(log);
            baseUnits_ = 1u << log;
            // The stored size wins over the caller's: with another base, the same offset would
            // fall into a different segment than it did for the creator.
            units = baseUnits_;
            // Attachers need no lock: the creator held it until its chain was closed.
            flock(fd, LOCK_UN);
            locked_ = false;
        }
    }
    uint64_t bytes = static_cast<uint64_t>(units) << ACE_FILE_MAP_UNIT_SHIFT;
    int e = ensure_size(fd, bytes);
    if (!e && first && !existing) {
        // Reserve the header's page, so that a full disk shows up here and not
        // as a fault on first touch.
        int r = posix_fallocate(fd, 0, static_cast<off_t>(bytes < 4096 ? bytes : 4096));
        // posix_fallocate returns its error instead of setting errno. The two codes let through
        // can come from file systems that do not support reserving space.
        if (r != 0 && r != EOPNOTSUPP && r != EINVAL) e = r;
    }
    if (e) {
        ::close(fd);
        locked_ = false;
        throw AceException(kMapFailed, "Name: '%s' / Error: %i", path, e);
    }
    void* view = mmap(nullptr, static_cast<size_t>(bytes), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) {
        int err = errno;
        ::close(fd);
        locked_ = false;
        throw AceException(kViewFailed, "Name: '%s' / Error: %i", path, err);
    }
    AceFileMapSegment* segment = new AceFileMapSegment;
    // The mapping would survive closing the descriptor, but the creation lock would not, so the
    // file stays open as long as the segment.
    segment->file = fd;
    segment->units = units;
    segment->view = view;
    if (mem_verbose())
        AceReporter::printf(
            AceReporter::follow_default(),
            "[IU_VERBOSE] Instant file mapped shared memory (%s) virtual start address %p with %u units",
            path, view, units);
    return segment;
}

void AceFileMapMem::close_segment(AceFileMapSegment* segment) {
    if (segment->view) munmap(segment->view, static_cast<size_t>(segment->units) << ACE_FILE_MAP_UNIT_SHIFT);
    if (segment->file >= 0) ::close(segment->file);
    delete segment;
}

// Does nothing when the lock is not held, so close_item_chain and the destructor can both call it.
void AceFileMapMem::unlock_creation() {
    if (!locked_) return;
    AceFileMapSegment* first = segments_[0].load(std::memory_order_acquire);
    if (first && first->file >= 0) flock(first->file, LOCK_UN);
    locked_ = false;
}

// Maps the segments up to number upTo, or one more than now if upTo is 0, and returns the
// resulting count. The mutex keeps two threads from mapping the same segment twice. If
// open_segment throws, the segments mapped before it remain in use.
unsigned AceFileMapMem::attach_segments(unsigned upTo) {
    std::lock_guard<std::mutex> guard(attachLock_);
    unsigned n = segmentCount_.load(std::memory_order_acquire);
    unsigned target = upTo == 0 ? n : upTo;
    unsigned last = 31u - baseLog2_;  // B * 2^s must stay below 2^32
    if (target > last) target = last;
    // Segments are opened without gaps, and each pointer is stored before the count that includes
    // it, so a reader of the count finds the pointers set.
    for (unsigned s = n; s <= target; s++) {
        AceFileMapSegment* segment = open_segment(s, baseUnits_ << s, false);
        segments_[s].store(segment, std::memory_order_release);
        segmentCount_.store(s + 1, std::memory_order_release);
    }
    return segmentCount_.load(std::memory_order_acquire);
}

// Segment s covers the offsets from B * (2^s - 1) up to B * (2^(s+1) - 1), so adding the base B
// makes the highest bit name the segment. With B = 4096, offset 5000 becomes 9096: bit 13 less 12
// gives segment 1, and 9096 - 8192 = 904 is the unit within it. Mapping a segment on demand can
// throw.
void* AceFileMapMem::get_ptr_slow(unsigned offset) {
    if (offset >= ace_shared_load(&header_->used)) return nullptr;
    uint64_t shifted = static_cast<uint64_t>(offset) + baseUnits_;
    unsigned s = mem_floor_log2(shifted) - baseLog2_;
    if (!segments_[s].load(std::memory_order_acquire)) attach_segments(s);
    AceFileMapSegment* segment = segments_[s].load(std::memory_order_acquire);
    if (!segment) return nullptr;
    return static_cast<char*>(segment->view) +
           ((shifted - (static_cast<uint64_t>(baseUnits_) << s)) << ACE_FILE_MAP_UNIT_SHIFT);
}

// Like get_ptr, but first checks that the whole range has been handed out and lies within one
// segment. Use it for offsets read from shared memory.
void* AceFileMapMem::get_range(unsigned offset, uint64_t bytes) {
    if (offset == ACE_NO_OFFSET || !header_) return nullptr;
    uint64_t units = (bytes + (1u << ACE_FILE_MAP_UNIT_SHIFT) - 1) >> ACE_FILE_MAP_UNIT_SHIFT;
    uint64_t end = static_cast<uint64_t>(offset) + units;
    uint64_t used = ace_shared_load(&header_->used);
    if (offset >= used || end > used) return nullptr;
    uint64_t shifted = static_cast<uint64_t>(offset) + baseUnits_;
    if (shifted > 0xFFFFFFFFull) return nullptr;
    unsigned s = mem_floor_log2(shifted) - baseLog2_;
    // Neighbouring segments are separate mappings, so a range that crosses this end has no
    // contiguous address.
    uint64_t segmentEnd = (static_cast<uint64_t>(baseUnits_) << (s + 1)) - baseUnits_;
    if (end > segmentEnd) return nullptr;
    return get_ptr(offset);
}

// Reserves units without a lock and returns their offset, or ACE_NO_OFFSET when the 32-bit offset
// space is used up. Nothing is mapped or cleared here, and there is no way to give units back.
unsigned AceFileMapMem::alloc(unsigned bytes, unsigned char alignBytes) {
    constexpr unsigned unit = 1u << ACE_FILE_MAP_UNIT_SHIFT;
    uint64_t n = (static_cast<uint64_t>(bytes) + unit - 1) >> ACE_FILE_MAP_UNIT_SHIFT;
    uint64_t a = (static_cast<uint64_t>(alignBytes) + unit - 1) >> ACE_FILE_MAP_UNIT_SHIFT;
    if (a == 0) a = 1;
    const uint64_t base = baseUnits_;
    uint32_t seen = ace_shared_load(&header_->used);
    for (;;) {
        // Size and alignment are counted in units, and the start is rounded up to a multiple of a.
        uint64_t start = (seen + a - 1) / a * a;
        uint64_t end;
        for (;;) {
            end = start + n;
            // Keeping end plus base within 32 bits bounds the segment number and ends this loop
            // for requests that fit nowhere.
            if (end + base > 0xFFFFFFFFull) return ACE_NO_OFFSET;
            unsigned s = mem_floor_log2(start + base) - baseLog2_;
            uint64_t segmentEnd = (base << (s + 1)) - base;
            // With base 4096, used 4090 and 10 units wanted, the end 4100 passes the segment end
            // 4096. The area then starts at 4096 in segment 1 and ends at 4106, and units 4090 to
            // 4095 stay unused.
            if (end <= segmentEnd) break;
            // The area would cross into the next segment: start it there.
            start = (segmentEnd + a - 1) / a * a;
        }
        // Another handle may have raised used meanwhile. The exchange then fails, and the
        // placement is worked out again from seen, which must hold the current value by then.
        if (ace_shared_cas(&header_->used, &seen, static_cast<uint32_t>(end)))
            return static_cast<unsigned>(start);
    }
}

// Follows the link of the current item and returns the next one, or null with a warning. Calls
// must repeat the creator's order and sizes, since the signature is the sole check on the item's
// type.
void* AceFileMapMem::attach_item_raw(const char* signature, unsigned bytes) {
    AceReporter* reporter = AceReporter::follow_default();
    AceFileMapItem* last = static_cast<AceFileMapItem*>(get_range(lastItem_, sizeof(AceFileMapItem)));
    if (!last) {
        AceReporter::warning(reporter, "Invalid shared memory item offset %u.\n", lastItem_);
        return nullptr;
    }
    uint32_t next = ace_shared_load(&last->next);
    // An item that links to itself marks the closed end of the chain, as written by
    // close_item_chain.
    if (next == lastItem_) {
        AceReporter::warning(reporter, "%s",
                             "Trying to attach an item behind the last item in shared memory.\n");
        return nullptr;
    }
    // Items are allocated one after the other, so a sound link points forward
    // and the whole item was handed out.
    void* item = next > lastItem_
                     ? get_range(next, bytes < sizeof(AceFileMapItem) ? sizeof(AceFileMapItem) : bytes)
                     : nullptr;
    if (!item) {
        AceReporter::warning(reporter, "Invalid shared memory item offset %u.\n", next);
        return nullptr;
    }
    // The position moves before the signature test, so after a mismatch the next call continues
    // behind the rejected item.
    lastItem_ = next;
    if (static_cast<AceFileMapItem*>(item)->signature != ace_str_to_magic(signature)) {
        AceReporter::warning(reporter, "%s", "Unexpected shared memory item signature.\n");
        return nullptr;
    }
    return item;
}

// Appends a zeroed item to the chain and returns it for the caller to fill in. Attaching handles
// wait for the creation lock, so the contents should be complete before close_item_chain releases
// it.
void* AceFileMapMem::create_item_raw(const char* signature, unsigned bytes) {
    if (existing || chainClosed_) {
        AceReporter::warning(
            AceReporter::follow_default(), "%s",
            "Shared memory items are created only in a new arena before its chain is closed.\n");
        return nullptr;
    }
    int32_t magic = ace_str_to_magic(signature);
    // A negative code means an unusable signature; testing it before alloc avoids spending units
    // that cannot be returned.
    if (magic < 0) return nullptr;
    if (bytes < sizeof(AceFileMapItem)) bytes = sizeof(AceFileMapItem);
    AceFileMapItem* previous = static_cast<AceFileMapItem*>(get_ptr(lastItem_));
    unsigned offset = alloc(bytes, 4);
    if (offset == ACE_NO_OFFSET || !previous) return nullptr;
    AceFileMapItem* item = static_cast<AceFileMapItem*>(get_ptr(offset));
    if (!item) return nullptr;
    std::memset(item, 0, bytes);
    item->signature = magic;
    // The link is stored last, after the item is cleared and signed, so following it does not lead
    // to a half-made header.
    ace_shared_store(&previous->next, offset);
    lastItem_ = offset;
    return item;
}

// The creator ends the chain here and lets waiting handles in. An attached handle merely checks
// that it has reached the end: the result is -1 if items remain or the end mark is missing,
// otherwise 0.
int AceFileMapMem::close_item_chain() {
    if (mem_verbose())
        AceReporter::printf(AceReporter::follow_default(), "[IU_VERBOSE] Last instant structure at %u",
                            lastItem_);
    AceFileMapItem* last = static_cast<AceFileMapItem*>(get_range(lastItem_, sizeof(AceFileMapItem)));
    int rc = 0;
    if (!last) {
        rc = -1;
    } else if (!existing) {
        // The last item points to itself. With no items at all this is the header, whose link is
        // then 0, its own offset.
        ace_shared_store(&last->next, lastItem_);
    } else if (ace_shared_load(&last->next) != lastItem_) {
        rc = -1;
    }
    chainClosed_ = true;
    unlock_creation();
    return rc;
}

// ---- snapshots -------------------------------------------------------------

namespace {

// Cells are printed as unsigned numbers separated by blanks, so 3 and -1 give "3 4294967295". No
// cells give an empty string.
char* cells_text(unsigned num, const int* cells, AceAttach* arena) {
    AceStringList text;
    for (unsigned i = 0; i < num; i++) text.printf(i ? " %u" : "%u", static_cast<unsigned>(cells[i]));
    const char* all = text.get();
    return arena->strdup(all ? all : "");
}

}  // namespace

// The reference count starts at 1 for the creator. At least one cell is allocated, even for n = 0.
AceSnapshot::AceSnapshot(unsigned n) : ref(1), num(n), sign(0), items(new int[n ? n : 1]()) {
    if (mem_verbose())
        AceReporter::printf(
            AceReporter::follow_default(),
            "[IU_VERBOSE] Snapshot %p constructed with item array %p of size %u and signature 0. "
            "Item array has not been initialized.",
            static_cast<void*>(this), static_cast<void*>(items), num);
}

AceSnapshot::AceSnapshot(unsigned n, unsigned s, const int* cells)
    : ref(1), num(n), sign(s), items(new int[n ? n : 1]()) {
    // The snapshot owns a copy, so the caller may free cells afterwards. With a null pointer the
    // cells keep their initial zeros.
    if (cells && n) std::memcpy(items, cells, sizeof(int) * n);
    if (mem_verbose()) {
        AceAttach scratch;
        AceReporter::printf(
            AceReporter::follow_default(),
            "[IU_VERBOSE] Snapshot %p constructed with item array %p of size %u and signature %u: %s",
            static_cast<void*>(this), static_cast<void*>(items), num, sign, cells_text(num, items, &scratch));
    }
}

AceSnapshot::~AceSnapshot() {
    if (mem_verbose())
        AceReporter::printf(
            AceReporter::follow_default(),
            "[IU_VERBOSE] Snapshot %p (ref %d, num %u, sign %u) destructor deletes item array",
            static_cast<void*>(this), ref.load(), num, sign);
    delete[] items;
}

int AceSnapshot::incr_ref() {
    int r = ref.fetch_add(1, std::memory_order_acq_rel) + 1;
    if (mem_verbose())
        AceReporter::printf(AceReporter::follow_default(), "[IU_VERBOSE] Snapshot %p (sign %u) incr ref %d",
                            static_cast<void*>(this), sign, r);
    return r;
}

// Returns the new count and deletes nothing, so the caller has to act on 0. The acquire-release
// order makes the other holders' earlier writes visible to whoever drops the last reference.
int AceSnapshot::decr_ref() {
    int r = ref.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (mem_verbose())
        AceReporter::printf(AceReporter::follow_default(), "[IU_VERBOSE] Snapshot %p (sign %u) decr ref %d",
                            static_cast<void*>(this), sign, r);
    return r;
}

char* AceSnapshot::to_text(AceAttach* arena) const {
    return arena ? cells_text(num, items, arena) : nullptr;
}

SnapshotSharedItem* ace_snapshot_item_create(AceFileMapMem* mem, unsigned num) {
    // The limit keeps 12 + 8 * num within 32 bits: two buffers of 4-byte cells plus 12 bytes. The
    // largest num accepted is 536870910.
    if (!mem || num > (0xFFFFFFFFu - 12u) / 8u) return nullptr;
    return mem->create_item<SnapshotSharedItem>(SnapshotSharedItem::bytes(num));
}

// Writes the cells into the buffer that is not current and then switches to it by storing the new
// sign, which it returns. Calls for one item must not overlap, because the sign is read and stored
// in separate steps. num must be the item's own size, since it enters into the buffer's position.
unsigned ace_snapshot_publish(SnapshotSharedItem* item, unsigned num, const int* cells) {
    unsigned n = ace_shared_load(&item->sign) + 1;
    // After 0xFFFFFFFF, which used buffer 1, the sum wraps to 0. Taking 2 selects buffer 0 just as
    // 0 would have.
    if (n == 0) n = 2;  // 0 means "nothing published"; keep the buffers alternating
    // Orders the previous publication's sign before the cells written now, so
    // that a reader who sees any of them also sees that sign has moved.
    std::atomic_thread_fence(std::memory_order_release);
    uint32_t* buffer = item->buffer(n & 1u, num);
    for (unsigned i = 0; i < num; i++)
        std::atomic_ref<uint32_t>(buffer[i]).store(static_cast<uint32_t>(cells[i]),
                                                   std::memory_order_relaxed);
    // This store makes the cells current; until then readers take the other buffer.
    ace_shared_store(&item->sign, n);
    return n;
}

// Copies the current cells to out and returns their sign, or 0 with the item's initial zeros if
// nothing was published. It repeats the copy as long as publications keep changing the sign.
unsigned ace_snapshot_read(SnapshotSharedItem* item, unsigned num, int* out) {
    for (int attempt = 0;; attempt++) {
        unsigned before = ace_shared_load(&item->sign);
        uint32_t* buffer = item->buffer(before & 1u, num);
        for (unsigned i = 0; i < num; i++)
            out[i] = static_cast<int>(std::atomic_ref<uint32_t>(buffer[i]).load(std::memory_order_relaxed));
        // A reader that starts at sign 5 copies buffer 1, which publication 6 leaves alone but 7
        // overwrites. If it picks up a cell of 7, this fence and the one in ace_snapshot_publish
        // ensure that it sees a sign of at least 6 and retries.
        std::atomic_thread_fence(std::memory_order_acquire);
        unsigned after = std::atomic_ref<uint32_t>(item->sign).load(std::memory_order_relaxed);
        // Unchanged: no publication overlapped the copy, so the buffer is whole.
        if (after == before) return before;
        // From the 17th failed attempt on, the thread gives up its time slice before trying again.
        if (attempt >= 16) std::this_thread::yield();
    }
}

// Returns a private copy with a reference count of 1, which belongs to the caller. Later
// publications do not change it.
AceSnapshot* ace_snapshot_take(SnapshotSharedItem* item, unsigned num) {
    int* cells = new int[num ? num : 1];
    unsigned sign = ace_snapshot_read(item, num, cells);
    AceSnapshot* snapshot = new AceSnapshot(num, sign, cells);
    delete[] cells;
    return snapshot;
}

// Compares the cells and not the signs, so republishing equal values still counts as current. The
// answer describes the moment of the copy and may be outdated on return.
int ace_snapshot_is_current(SnapshotSharedItem* item, unsigned num, const int* cells) {
    int* published = new int[num ? num : 1];
    ace_snapshot_read(item, num, published);
    // With num = 0 there is nothing to differ, and cells is not touched.
    int same = num == 0 || std::memcmp(published, cells, sizeof(int) * num) == 0;
    delete[] published;
    return same;
}
