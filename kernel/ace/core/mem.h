// The kernel allocator (AceMem) and the scratch arena (AceAttach).
//
// Every block handed out by AceMem starts with a 16-byte header {link, chunk};
// callers get the address just behind it. Small requests (up to the pooling
// limit of the calling thread's heap) come from size-class pools carved out of
// 64,000-byte chunks; larger ones come from the C heap. Each registered thread
// has a heap of its own; a block freed by a thread that does not own it is
// pushed onto its owner's lock-free remote-free list and released there later.
//
// AceAttach chains blocks so that a call's temporaries are freed in one step.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

class AceReporter;
struct AceMemChunk;
struct AceMemPool;
struct AceMemHeap;

// Header in front of every block.
struct AceMemBlock {
    AceMemBlock* link;   // next block of the arena chain or of a free list
    AceMemChunk* chunk;  // owning chunk; null for a block of the C heap
    void* payload() { return this + 1; }
    static AceMemBlock* of(void* payload) { return static_cast<AceMemBlock*>(payload) - 1; }
};
static_assert(sizeof(AceMemBlock) == 16, "block header must be 16 bytes");

// Payload of the blocks of one chunk: 16,000 units of 4 bytes.
constexpr int ACE_MEM_CHUNK_UNITS = 16000;
// The largest pooling limit accepted; larger limits are clamped so that a chunk
// always holds many blocks of the largest class.
constexpr int ACE_MEM_MAX_LIMIT = 32768;

class AceMem {
  public:
    // Class-level allocation: derived classes (hit lists) and direct callers get
    // a block with a null link word. Never returns null (throws std::bad_alloc).
    static void* operator new(size_t size);
    static void operator delete(void* p);  // null is ignored

    // Block-level operations on the calling thread's heap.
    static AceMemBlock* alloc(int64_t size);  // throws std::bad_alloc
    static void free(AceMemBlock* block);
    static void free_chain(AceMemBlock* first);

    // n > 0 sets pooling up (or back on); n <= 0 switches it off. Returns 0.
    static int alloc_init(int n);

    // Gives the calling thread a heap of its own / returns it to the pool.
    // Called only by thread registration.
    static int attach();
    static int detach();

    // Pooling limit of the calling thread's heap (-1 never set up, -n switched off).
    static int get_limit();
    // Payload the block can hold without reallocation (its class payload, or
    // the requested size of a system block as far as known: 0 when unknown).
    static int64_t class_payload(const AceMemBlock* block);
};

void* ace_alloc_fill(size_t size, int byte);
void* ace_alloc_into(void** out, size_t size);
// Resizes a block of AceMem::operator new; null for a chained block or when the
// C heap fails (the old block is then left alone).
void* ace_realloc(void* p, size_t size);
int ace_alloc_init(int n);
int ace_alloc_clean();
long long ace_alloc_warning(long long limit);
// Host calls keep the allocator's warnings of their thread while they run
// and report them once the outermost one has done its work. A warning is
// raised from inside an allocation, where the caller's structures may be
// half changed, and a host's reporter runs script code that may call back
// into them. Without a scope open on the thread a warning is reported at once.
// Up to ACE_ALLOC_WARNINGS_KEPT warnings are kept per outermost call; the rest
// are counted and reported as one line after them.
constexpr int ACE_ALLOC_WARNINGS_KEPT = 65536;
class AceAllocWarningsKept {
  public:
    AceAllocWarningsKept();
    // Ends the scope (release when not yet called); a reporter's failure
    // loses the warning, as it does at an allocation.
    ~AceAllocWarningsKept();
    // Ends the scope; when it was the outermost open on the thread, reports
    // the kept warnings through the default reporter, oldest first, and
    // returns how many were reported. A reporter's failure passes on; the
    // warnings not yet reported are then dropped. Once only; later calls
    // return 0.
    int release();
    AceAllocWarningsKept(const AceAllocWarningsKept&) = delete;
    AceAllocWarningsKept& operator=(const AceAllocWarningsKept&) = delete;

  private:
    bool open_ = true;
};
// The number of warnings the calling thread keeps (the extra line included).
int ace_kept_alloc_warnings();
int ace_alloc_debug(int n);
int ace_alloc_show(AceReporter* reporter);
int ace_alloc_reclaim();
int set_array_mem_check(int v);
int set_type_mem_check(int v);
int get_array_mem_check();
int get_type_mem_check();
// Asks the system to back the whole 2 MiB pages inside the size bytes at p
// with huge pages (a buffer still to be written, read later at scattered
// places). Only a hint: nothing for buffers under 4 MiB, a null p, or where
// the system has no such advice.
void ace_advise_huge_pages(void* p, int64_t size);
// A block of at least size bytes that starts on a 2 MiB boundary and ends on
// one, on fresh pages of a mapping of its own, every 2 MiB of it advised for
// huge pages (a copy of an array read at random places: one page walk per
// 2 MiB instead of one per 4 KiB); null for a size of 0 or less or when no
// memory is left. Freed by ace_free_huge_pages with the same size (a null p
// is nothing to free).
void* ace_alloc_huge_pages(int64_t size);
void ace_free_huge_pages(void* p, int64_t size);
// Gives the whole pages inside the size bytes at p back to the system. Only
// for a private mapping of a file that was never written: such a page is read
// from the file again when touched (anywhere else its bytes would be lost).
void ace_release_mapped_pages(const void* p, int64_t size);

// Whether count items of size bytes fit the memory this process may still
// take (vesk_memory_room: what the machine's memory, its cgroups' limits and
// its resource limits leave of what it holds; yes when none is known). A
// request beyond it could only fail: a host's number can be any int, the
// sanitizers' allocator ends the process on such a request instead of failing
// it, and past a cgroup's limit the kernel ends the process; so it is refused
// before it is made. The count is of what is asked for now: what the process
// holds already (the tree a build is filling, say) is in what it holds and is
// not to be counted again.
bool ace_fits_memory(int64_t count, int64_t size);
// ace_fits_memory, or std::bad_alloc (what a failed allocation throws) whose
// text names what was asked, its size, the memory this process may still
// take and the bound that set it.
void ace_check_fits_memory(const char* what, int64_t count, int64_t size);

// Scratch arena: a chain of AceMem blocks, newest first, freed in one step.
class AceAttach {
  public:
    AceAttach() : head_(nullptr) {}
    ~AceAttach() { free_all(); }
    AceAttach(const AceAttach&) = delete;
    AceAttach& operator=(const AceAttach&) = delete;

    // size bytes (0 gives a valid, distinct, empty block). Never null.
    void* malloc(int64_t size) {
        AceMemBlock* b = AceMem::alloc(size);
        b->link = head_;
        head_ = b;
        return b->payload();
    }
    void* calloc(int64_t size);
    // Copy of the first length bytes (negative: up to the NUL) plus a NUL;
    // null for a null text.
    char* strdup(const char* text, int64_t length = -1);
    // count copies in one block and the pointer array in another; null for a
    // negative count or null texts. A null entry copies as the empty text.
    char** strdup_array(const char* const* texts, int count, const int* lengths);
    // New array of n ints whose first min(k, n) come from old, the rest zero.
    int* grow_int_array(int** out, const int* old, int n, int k);
    // Frees every block of the chain; the arena can be used again.
    void free_all() {
        if (head_) {
            AceMem::free_chain(head_);
            head_ = nullptr;
        }
    }
    // Moves every block of other to the head of this arena (their order reverses).
    void take_all(AceAttach& other);
    // Chains an empty block at the head and returns the block itself.
    AceMemBlock* anchor();
    // With a mark (a block of anchor()): frees the blocks older than the mark and
    // hangs other's chain behind it (other is emptied); with a null mark frees the
    // whole chain and takes other's chain in its place.
    void free_before(AceMemBlock* mark, AceAttach* other);

    AceMemBlock* head() const { return head_; }
    bool empty() const { return head_ == nullptr; }

  protected:
    AceMemBlock* head_;  // newest block of the chain; null when empty
};

// An arena whose oldest block is an empty anchor, so that another anchored
// arena can be spliced behind it in constant time.
class AceAnchoredAttach : public AceAttach {
  public:
    AceAnchoredAttach() { anchor_ = anchor(); }
    // Takes over every block of other; other becomes a fresh anchored arena.
    void adopt(AceAnchoredAttach& other);
    // Frees everything and anchors again.
    void reset() {
        free_all();
        anchor_ = anchor();
    }
    AceMemBlock* anchor_block() const { return anchor_; }

  private:
    AceMemBlock* anchor_;  // the oldest block of the chain
};
