// The kernel allocator: per-thread heaps with size-class pools, and the
// scratch arena built on it.
#include "ace/core/mem.h"

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ace/core/platform.h"
#include "ace/core/reporter.h"

// A chunk: this header, then ACE_MEM_CHUNK_UNITS units of 4 bytes.
struct AceMemChunk {
    AceMemBlock* freeBlocks;  // freed blocks of this chunk (through their link words)
    AceMemChunk* allChunks;   // next chunk of the heap's chunk list
    AceMemChunk* poolNext;    // next chunk of the pool's list (or the free-chunk list); FULL when full
    AceMemChunk* poolPrev;    // previous chunk of the pool's list
    AceMemPool* pool;         // the pool the chunk serves (or last served)
    int remaining;            // units not yet carved
    int used;                 // blocks currently handed out
    alignas(16) uint32_t data[ACE_MEM_CHUNK_UNITS];
};

struct AceMemPool {
    AceMemChunk* current;  // first chunk that still has room or free blocks
    AceMemPool* next;      // next pool of the heap's pool list
    int units;             // block size in 4-byte units, header included
    int carve;             // units actually carved: units rounded up to keep 8-byte alignment
    AceMemHeap* heap;      // owning heap
    int statCount;         // scratch counter of the statistics report
    char name[24];         // "marks", "normal", "maximum" or "debug%04d"
    int inUse;             // blocks handed out
    int maxInUse;          // highest inUse reached
};

struct AceMemHeap {
    AceMemHeap* next = nullptr;                     // next idle heap of the pool of heaps
    int limit = -1;                                 // pooling limit; -1 never set up; -n switched off
    AceMemPool** classTable = nullptr;              // pool for each request size 0..m
    AceMemPool* pools = nullptr;                    // all pools, newest first
    AceMemChunk* chunks = nullptr;                  // all chunks, newest first
    AceMemChunk* freeChunks = nullptr;              // empty chunks ready for reuse
    int systemMallocs = 0;                          // system blocks allocated
    int systemFrees = 0;                            // system blocks freed by this heap
    uint64_t systemBytes = 0;                       // requested bytes of all system blocks
    int64_t warnLimit = 0;                          // allocation warning limit; 0 = off
    std::atomic<AceMemBlock*> remoteFree{nullptr};  // blocks freed by other threads
    int arrayMemCheck = 0;
    int typeMemCheck = 0;
    int tableSize = 0;  // m + 1 entries in classTable
};

namespace {

AceMemChunk* const FULL = reinterpret_cast<AceMemChunk*>(~uintptr_t(0));

// The process heap serves the first thread that allocates (the thread that
// loads the library) until that thread registers. Every other thread gets a
// heap of its own: from registration, or on its first allocation when it was
// never registered, returned to the pool of heaps when the thread ends. So no
// two threads ever share a heap without a lock.
AceMemHeap process_heap;
std::atomic<bool> process_heap_taken{false};
thread_local AceMemHeap* tls_heap = nullptr;
thread_local bool tls_owns_process_heap = false;

// A thread's own heap after the thread's own release ran (its later
// thread-local destructors may still allocate): one shared heap that never
// pools and is used under a lock.
AceMemHeap late_heap;
std::mutex late_mutex;
thread_local bool tls_released = false;

// The pool of heaps, under the allocator pool mutex (constant-initialised, so
// it outlives the unload-time cleanup below).
std::mutex pool_mutex_;
inline std::mutex& pool_mutex() {
    return pool_mutex_;
}
AceMemHeap* idle_heaps = nullptr;
int heaps_created = 0;
int heaps_idle = 0;

AceMemHeap* adopt_heap();

inline AceMemHeap* my_heap() {
    AceMemHeap* h = tls_heap;
    return __builtin_expect(h != nullptr, 1) ? h : adopt_heap();
}

// Runs a heap operation of the calling thread, under the lock when the thread
// is on the late heap.
template <class F>
inline auto on_my_heap(F f) {
    AceMemHeap* heap = my_heap();
    if (__builtin_expect(heap != &late_heap, 1)) return f(heap);
    std::lock_guard<std::mutex> lock(late_mutex);
    return f(heap);
}

AceMemPool* new_pool(AceMemHeap* heap, int payload, const char* name) {
    auto* p = static_cast<AceMemPool*>(std::calloc(1, sizeof(AceMemPool)));
    if (!p) throw std::bad_alloc();
    p->units = (payload + 19) / 4;
    p->carve = (p->units + 1) & ~1;
    p->heap = heap;
    std::snprintf(p->name, sizeof p->name, "%s", name);
    p->next = heap->pools;
    heap->pools = p;
    return p;
}

void build_table(AceMemHeap* heap, int n) {
    int m = n < 64 ? 64 : n;
    if (m > ACE_MEM_MAX_LIMIT) m = ACE_MEM_MAX_LIMIT;
    auto** table = static_cast<AceMemPool**>(std::calloc(size_t(m) + 1, sizeof(AceMemPool*)));
    if (!table) throw std::bad_alloc();
    heap->classTable = table;
    heap->tableSize = m + 1;
    table[0] = new_pool(heap, 0, "marks");
    table[8] = new_pool(heap, 8, "normal");
    // Classes 16, 24, 32, 48, 64, ...: each twice the size two steps before.
    int a = 16, b = 24;
    while (a < m) {
        table[a] = new_pool(heap, a, "normal");
        int c = a * 2;
        a = b;
        b = c;
    }
    if (!table[m]) table[m] = new_pool(heap, m, "maximum");
    // Each empty entry takes the pool of the next size above it.
    AceMemPool* above = table[m];
    for (int s = m; s >= 1; --s) {
        if (table[s])
            above = table[s];
        else
            table[s] = above;
    }
    heap->limit = m;
}

void unlink_from_pool(AceMemPool* pool, AceMemChunk* c) {
    if (c->poolPrev)
        c->poolPrev->poolNext = c->poolNext;
    else
        pool->current = c->poolNext;
    if (c->poolNext) c->poolNext->poolPrev = c->poolPrev;
    c->poolNext = c->poolPrev = nullptr;
}

AceMemBlock* pool_alloc(AceMemHeap* heap, AceMemPool* pool) {
    for (;;) {
        AceMemChunk* c = pool->current;
        if (!c) {
            c = heap->freeChunks;
            if (c) {
                heap->freeChunks = c->poolNext;
            } else {
                c = static_cast<AceMemChunk*>(std::malloc(sizeof(AceMemChunk)));
                if (!c) throw std::bad_alloc();
                std::memset(c, 0, offsetof(AceMemChunk, data));
                c->allChunks = heap->chunks;
                heap->chunks = c;
                c->remaining = ACE_MEM_CHUNK_UNITS;
            }
            if (c->pool != pool) {
                c->freeBlocks = nullptr;
                c->pool = pool;
                c->remaining = ACE_MEM_CHUNK_UNITS;
                c->used = 0;
            }
            c->poolNext = c->poolPrev = nullptr;
            pool->current = c;
        }
        AceMemBlock* b = c->freeBlocks;
        if (b) {
            c->freeBlocks = b->link;
        } else if (c->remaining > pool->carve) {
            c->remaining -= pool->carve;
            b = reinterpret_cast<AceMemBlock*>(c->data + c->remaining);
            b->chunk = c;
        } else {
            // Full: the next listed chunk becomes current.
            pool->current = c->poolNext;
            if (pool->current) pool->current->poolPrev = nullptr;
            c->poolNext = FULL;
            c->poolPrev = nullptr;
            continue;
        }
        b->link = nullptr;
        c->used++;
        if (++pool->inUse > pool->maxInUse) pool->maxInUse = pool->inUse;
        return b;
    }
}

void local_free(AceMemHeap* heap, AceMemBlock* b) {
    AceMemChunk* c = b->chunk;
    AceMemPool* pool = c->pool;
    b->link = c->freeBlocks;
    c->freeBlocks = b;
    c->used--;
    pool->inUse--;
    if (c->poolNext == FULL) {
        c->poolPrev = nullptr;
        c->poolNext = pool->current;
        if (pool->current) pool->current->poolPrev = c;
        pool->current = c;
    } else if (c->used == 0) {
        unlink_from_pool(pool, c);
        c->poolNext = heap->freeChunks;
        heap->freeChunks = c;
    }
}

void free_on(AceMemHeap* heap, AceMemBlock* b) {
    if (!b->chunk) {
        heap->systemFrees++;
        std::free(b);
        return;
    }
    AceMemHeap* owner = b->chunk->pool->heap;
    if (owner != heap) {
        AceMemBlock* old = owner->remoteFree.load(std::memory_order_relaxed);
        do {
            b->link = old;
        } while (!owner->remoteFree.compare_exchange_weak(old, b, std::memory_order_release,
                                                          std::memory_order_relaxed));
        return;
    }
    local_free(heap, b);
}

void free_chain_on(AceMemHeap* heap, AceMemBlock* b) {
    while (b) {
        AceMemBlock* next = b->link;
        free_on(heap, b);
        b = next;
    }
}

void drain_remote(AceMemHeap* heap) {
    AceMemBlock* list = heap->remoteFree.exchange(nullptr, std::memory_order_acquire);
    free_chain_on(heap, list);
}

// Frees every chunk with no block in use and empties the free-chunk list.
void clean_heap(AceMemHeap* heap) {
    AceMemChunk** link = &heap->chunks;
    while (AceMemChunk* c = *link) {
        if (c->used == 0) {
            if (c->pool && c->poolNext != FULL && (c->poolPrev || c->pool->current == c))
                unlink_from_pool(c->pool, c);
            *link = c->allChunks;
            std::free(c);
        } else {
            link = &c->allChunks;
        }
    }
    heap->freeChunks = nullptr;
}

void destroy_heap(AceMemHeap* heap) {
    for (AceMemChunk* c = heap->chunks; c;) {
        AceMemChunk* n = c->allChunks;
        std::free(c);
        c = n;
    }
    for (AceMemPool* p = heap->pools; p;) {
        AceMemPool* n = p->next;
        std::free(p);
        p = n;
    }
    std::free(heap->classTable);
    delete heap;
}

void report_alloc_warning(int64_t size, int64_t limit) {
    AceReporter::warning(AceReporter::follow_default(),
                         "Allocation of %lld bytes crossing limit of %lld bytes!\n", (long long)size,
                         (long long)limit);
}

// The warnings a host call keeps on its thread (AceAllocWarningsKept). The
// list lives on the C heap: keeping a warning must not allocate through the
// allocator that raised it.
struct KeptWarnings {
    int depth = 0;                                  // scopes open on the thread
    std::vector<std::pair<int64_t, int64_t>> kept;  // {size, limit}, oldest first
    int64_t dropped = 0;                            // warnings beyond ACE_ALLOC_WARNINGS_KEPT
};
thread_local KeptWarnings kept_warnings;

// Keeps the warning when a scope is open; false when it is to be reported now.
bool keep_alloc_warning(int64_t size, int64_t limit) {
    KeptWarnings& k = kept_warnings;
    if (k.depth <= 0) return false;
    try {
        if (k.kept.size() < size_t(ACE_ALLOC_WARNINGS_KEPT))
            k.kept.emplace_back(size, limit);
        else
            k.dropped++;
    } catch (...) {
        k.dropped++;  // no memory for the list: counted, as beyond its size
    }
    return true;
}

AceMemBlock* system_alloc(AceMemHeap* heap, int64_t size) {
    if (size < 0 || uint64_t(size) > std::numeric_limits<size_t>::max() - 64) throw std::bad_alloc();
    if (heap->warnLimit > 0 && size > heap->warnLimit && !keep_alloc_warning(size, heap->warnLimit)) {
        // Allocations happen where nothing may throw (destructors among
        // them): a reporter that fails (a host procedure) loses the warning.
        try {
            report_alloc_warning(size, heap->warnLimit);
        } catch (...) {
        }
    }
    auto* b = static_cast<AceMemBlock*>(std::malloc(size_t(size) + sizeof(AceMemBlock)));
    if (!b) throw std::bad_alloc();
    heap->systemMallocs++;
    heap->systemBytes += uint64_t(size);
    b->link = nullptr;
    b->chunk = nullptr;
    return b;
}

// At unload: wait for every heap to be idle, then free them. A heap whose
// chunks still hold blocks in use is kept whole: objects the host never
// deleted (a session still held at exit) live in them, and their own
// allocations are reached only through them.
struct HeapPoolCleanup {
    ~HeapPoolCleanup() {
        for (int attempt = 0; attempt < 10; ++attempt) {
            {
                std::lock_guard<std::mutex> lock(pool_mutex());
                if (heaps_idle == heaps_created) {
                    AceMemHeap* kept = nullptr;
                    int numKept = 0;
                    while (idle_heaps) {
                        AceMemHeap* h = idle_heaps;
                        idle_heaps = h->next;
                        drain_remote(h);
                        clean_heap(h);
                        if (h->chunks) {
                            h->next = kept;
                            kept = h;
                            ++numKept;
                        } else {
                            destroy_heap(h);
                        }
                    }
                    idle_heaps = kept;
                    heaps_created = heaps_idle = numKept;
                    return;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
} heap_pool_cleanup;

// Returns an unregistered thread's heap to the pool when the thread ends.
struct ThreadHeapRelease {
    ~ThreadHeapRelease() {
        AceMem::detach();
        tls_released = true;
    }
};

AceMemHeap* adopt_heap() {
    if (!tls_released && !process_heap_taken.exchange(true)) {
        tls_owns_process_heap = true;
        tls_heap = &process_heap;
        return tls_heap;
    }
    if (tls_released) {
        tls_heap = &late_heap;
        return tls_heap;
    }
    AceMem::attach();
    static thread_local ThreadHeapRelease release;
    (void)release;
    return tls_heap;
}

}  // namespace

AceMemBlock* AceMem::alloc(int64_t size) {
    return on_my_heap([size](AceMemHeap* heap) {
        if (size >= 0 && size <= heap->limit) return pool_alloc(heap, heap->classTable[size]);
        return system_alloc(heap, size);
    });
}

void AceMem::free(AceMemBlock* block) {
    if (block) on_my_heap([block](AceMemHeap* heap) { free_on(heap, block); });
}

void AceMem::free_chain(AceMemBlock* first) {
    on_my_heap([first](AceMemHeap* heap) { free_chain_on(heap, first); });
}

void* AceMem::operator new(size_t size) {
    if (size > size_t(std::numeric_limits<int64_t>::max())) throw std::bad_alloc();
    return alloc(int64_t(size))->payload();
}

void AceMem::operator delete(void* p) {
    if (p) AceMem::free(AceMemBlock::of(p));
}

namespace {
int init_heap(AceMemHeap* heap, int n) {
    if (n <= 0) {
        heap->limit = heap->limit > 0 ? -heap->limit : -1;
        return 0;
    }
    if (heap->limit > 0) return 0;
    if (heap->classTable) {
        heap->limit = -heap->limit;
        return 0;
    }
    build_table(heap, n);
    return 0;
}
}  // namespace

int AceMem::alloc_init(int n) {
    return on_my_heap([n](AceMemHeap* heap) { return init_heap(heap, n); });
}

int AceMem::get_limit() {
    return my_heap()->limit;
}

int64_t AceMem::class_payload(const AceMemBlock* block) {
    if (!block || !block->chunk) return 0;
    return int64_t(block->chunk->pool->units) * 4 - 16;
}

int AceMem::attach() {
    // A thread that has a heap of its own keeps it: a second heap would
    // replace, and so lose, the first.
    AceMemHeap* own = tls_heap;
    if (own && own != &process_heap && own != &late_heap) return 0;
    AceMemHeap* heap;
    {
        std::lock_guard<std::mutex> lock(pool_mutex());
        heap = idle_heaps;
        if (heap) {
            idle_heaps = heap->next;
            heap->next = nullptr;
            heaps_idle--;
        } else {
            heap = new AceMemHeap();
            heaps_created++;
            int limit = process_heap.limit;
            if (limit > 0) build_table(heap, limit);
        }
    }
    tls_heap = heap;
    return 0;
}

int AceMem::detach() {
    AceMemHeap* heap = tls_heap;
    if (!heap || heap == &process_heap || heap == &late_heap) return 0;
    drain_remote(heap);
    clean_heap(heap);
    {
        std::lock_guard<std::mutex> lock(pool_mutex());
        heap->next = idle_heaps;
        idle_heaps = heap;
        heaps_idle++;
    }
    // The thread goes back to the process heap when it owns it; any other
    // thread gets a heap of its own again at its next allocation.
    tls_heap = tls_owns_process_heap ? &process_heap : nullptr;
    return 0;
}

void* ace_alloc_fill(size_t size, int byte) {
    void* p = AceMem::operator new(size);
    std::memset(p, byte, size);
    return p;
}

void* ace_alloc_into(void** out, size_t size) {
    void* p = AceMem::operator new(size);
    if (out) *out = p;
    return p;
}

void* ace_realloc(void* p, size_t size) {
    if (!p) return AceMem::operator new(size);
    AceMemBlock* b = AceMemBlock::of(p);
    if (b->link) return nullptr;
    if (size > size_t(std::numeric_limits<int64_t>::max()) - 64) return nullptr;
    AceMemHeap* heap = my_heap();
    if (!b->chunk) {
        auto* nb = static_cast<AceMemBlock*>(std::realloc(b, size + sizeof(AceMemBlock)));
        if (!nb) return nullptr;
        return nb->payload();
    }
    int64_t have = AceMem::class_payload(b);
    int64_t want = int64_t(size);
    if (want <= heap->limit) {
        int64_t wantClass = int64_t(heap->classTable[want]->units) * 4 - 16;
        if (have >= wantClass) return p;
    }
    void* q = AceMem::operator new(size);
    // Copy no more than the new block holds.
    std::memcpy(q, p, size_t(have < want ? have : want));
    AceMem::operator delete(p);
    return q;
}

int ace_alloc_init(int n) {
    return AceMem::alloc_init(n);
}

int ace_alloc_clean() {
    on_my_heap([](AceMemHeap* heap) { clean_heap(heap); });
    return 0;
}

long long ace_alloc_warning(long long limit) {
    my_heap()->warnLimit = limit;
    return limit;
}

AceAllocWarningsKept::AceAllocWarningsKept() {
    kept_warnings.depth++;
}

AceAllocWarningsKept::~AceAllocWarningsKept() {
    try {
        release();
    } catch (...) {
    }
}

int AceAllocWarningsKept::release() {
    if (!open_) return 0;
    open_ = false;
    KeptWarnings& k = kept_warnings;
    if (--k.depth > 0) return 0;
    // Taken off the thread first: warnings raised while the reporter runs
    // are reported at once (no scope is open), and a nested call that the
    // reporter makes keeps and reports its own.
    std::vector<std::pair<int64_t, int64_t>> batch;
    batch.swap(k.kept);
    const int64_t dropped = k.dropped;
    k.dropped = 0;
    int n = 0;
    for (const auto& [size, limit] : batch) {
        report_alloc_warning(size, limit);
        n++;
    }
    if (dropped > 0) {
        AceReporter::warning(AceReporter::follow_default(),
                             "%lld further allocations crossed the warning limit while one call ran; their "
                             "warnings were not kept\n",
                             (long long)dropped);
        n++;
    }
    return n;
}

int ace_kept_alloc_warnings() {
    const KeptWarnings& k = kept_warnings;
    return int(k.kept.size()) + (k.dropped > 0 ? 1 : 0);
}

int ace_alloc_debug(int n) {
    AceMemHeap* heap = my_heap();
    if (!heap->classTable || heap->limit <= 0) return 0;
    for (int i = 1; i < n && i < heap->limit - 1; ++i) {
        AceMemPool* cls = heap->classTable[i];
        if (cls != heap->classTable[i + 1]) continue;
        if (cls->units * 4 - 16 == i) continue;
        char name[24];
        std::snprintf(name, sizeof name, "debug%04d", i);
        heap->classTable[i] = new_pool(heap, i, name);
    }
    return 0;
}

int ace_alloc_show(AceReporter* reporter) {
    AceMemHeap* heap = my_heap();
    AceReporter::printf(reporter, "No debug info for malloc ready\n");
    int total = 0, inUse = 0;
    for (AceMemChunk* c = heap->chunks; c; c = c->allChunks) {
        total++;
        if (c->used > 0) inUse++;
        if (c->pool) c->pool->statCount += c->used;
    }
    for (AceMemPool* p = heap->pools; p; p = p->next) {
        if (p->statCount > 0) {
            AceReporter::printf(reporter, "HEAD\t%s\tsize:\t%d\tin use:\t%d\tmax:\t%d\n", p->name,
                                p->units * 4 - 16, p->statCount, p->maxInUse);
            p->statCount = 0;
        }
    }
    AceReporter::printf(reporter, "SYSTEM\t%lld\tbytes\t%d\tmallocs\t%d\tfrees\t(%d resident)\n",
                        (long long)heap->systemBytes, heap->systemMallocs, heap->systemFrees,
                        heap->systemMallocs - heap->systemFrees);
    AceReporter::printf(reporter, "ACEMEM\t%d\tbytes in use\t%d\tblocks out of\t%d\ttotal\n", 0, inUse,
                        total);
    return 0;
}

int ace_alloc_reclaim() {
    std::lock_guard<std::mutex> lock(pool_mutex());
    for (AceMemHeap* h = idle_heaps; h; h = h->next) {
        drain_remote(h);
        clean_heap(h);
    }
    if (heaps_idle == heaps_created) drain_remote(&process_heap);
    return 0;
}

int set_array_mem_check(int v) {
    my_heap()->arrayMemCheck = v;
    return 0;
}
int set_type_mem_check(int v) {
    my_heap()->typeMemCheck = v;
    return 0;
}
int get_array_mem_check() {
    return my_heap()->arrayMemCheck;
}
int get_type_mem_check() {
    return my_heap()->typeMemCheck;
}

// ---- AceAttach ----

void* AceAttach::calloc(int64_t size) {
    void* p = malloc(size);
    std::memset(p, 0, size_t(size));
    return p;
}

char* AceAttach::strdup(const char* text, int64_t length) {
    if (!text) return nullptr;
    size_t n = length < 0 ? std::strlen(text) : size_t(length);
    char* p = static_cast<char*>(malloc(int64_t(n) + 1));
    std::memcpy(p, text, n);
    p[n] = 0;
    return p;
}

char** AceAttach::strdup_array(const char* const* texts, int count, const int* lengths) {
    if (!texts || count < 0) return nullptr;
    int64_t total = 0;
    for (int i = 0; i < count; ++i) {
        int64_t len =
            lengths ? (lengths[i] < 0 ? 0 : lengths[i]) : (texts[i] ? int64_t(std::strlen(texts[i])) : 0);
        total += len + 1;
    }
    char* buf = static_cast<char*>(malloc(total));
    auto** out = static_cast<char**>(malloc(int64_t(sizeof(char*)) * (count > 0 ? count : 1)));
    char* w = buf;
    for (int i = 0; i < count; ++i) {
        int64_t len =
            lengths ? (lengths[i] < 0 ? 0 : lengths[i]) : (texts[i] ? int64_t(std::strlen(texts[i])) : 0);
        if (texts[i] && len) std::memcpy(w, texts[i], size_t(len));
        w[len] = 0;
        out[i] = w;
        w += len + 1;
    }
    return out;
}

int* AceAttach::grow_int_array(int** out, const int* old, int n, int k) {
    if (n < 0) n = 0;
    int* a = static_cast<int*>(malloc(int64_t(n) * int64_t(sizeof(int))));
    int keep = (old && k > 0) ? (k < n ? k : n) : 0;
    if (keep) std::memcpy(a, old, size_t(keep) * sizeof(int));
    std::memset(a + keep, 0, size_t(n - keep) * sizeof(int));
    if (out) *out = a;
    return a;
}

void AceAttach::take_all(AceAttach& other) {
    AceMemBlock* b = other.head_;
    other.head_ = nullptr;
    while (b) {
        AceMemBlock* next = b->link;
        b->link = head_;
        head_ = b;
        b = next;
    }
}

AceMemBlock* AceAttach::anchor() {
    AceMemBlock* b = AceMem::alloc(0);
    b->link = head_;
    head_ = b;
    return b;
}

void AceAttach::free_before(AceMemBlock* mark, AceAttach* other) {
    AceMemBlock* replacement = nullptr;
    if (other) {
        replacement = other->head_;
        other->head_ = nullptr;
    }
    if (mark) {
        AceMem::free_chain(mark->link);
        mark->link = replacement;
    } else {
        AceMem::free_chain(head_);
        head_ = replacement;
    }
}

void AceAnchoredAttach::adopt(AceAnchoredAttach& other) {
    if (&other == this) return;
    anchor_->link = other.head_;
    anchor_ = other.anchor_;
    other.head_ = nullptr;
    other.anchor_ = other.anchor();
}

namespace {
bool fits(int64_t room, int64_t count, int64_t size) {
    return room < 0 || size <= 0 || count <= room / size;
}
int64_t asked_bytes(int64_t count, int64_t size) {
    if (count <= 0 || size <= 0) return 0;
    return count > INT64_MAX / size ? INT64_MAX : count * size;
}
}  // namespace

bool ace_fits_memory(int64_t count, int64_t size) {
    return fits(vesk_memory_room(nullptr, asked_bytes(count, size)), count, size);
}

namespace {
// A refused request: std::bad_alloc, with a text that says why.
class AceRefusedAllocation : public std::bad_alloc {
  public:
    explicit AceRefusedAllocation(std::string text) : text_(std::move(text)) {}
    const char* what() const noexcept override { return text_.c_str(); }

  private:
    std::string text_;
};
}  // namespace

void ace_check_fits_memory(const char* what, int64_t count, int64_t size) {
    const char* source = nullptr;
    const int64_t room = vesk_memory_room(&source, asked_bytes(count, size));
    if (fits(room, count, size)) return;
    char text[384];
    std::snprintf(
        text, sizeof text,
        "%s: %lld of %lld bytes exceed the machine's %lld bytes of memory this process may still take "
        "(by %s)",
        what ? what : "allocation", (long long)count, (long long)size, (long long)room, source);
    throw AceRefusedAllocation(text);
}

namespace {
constexpr int64_t kHugePage = int64_t(1) << 21;
int64_t huge_pages_bytes(int64_t size) {
    return (size + kHugePage - 1) / kHugePage * kHugePage;
}
}  // namespace

void* ace_alloc_huge_pages(int64_t size) {
    if (size <= 0 || size > std::numeric_limits<int64_t>::max() - 2 * kHugePage) return nullptr;
    const int64_t bytes = huge_pages_bytes(size);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // A mapping of its own: pages the heap hands out again may lie on small
    // pages already, and advice does not change pages that exist. One page
    // more is mapped so that the block can start on a boundary; the unaligned
    // head and the tail past the block go back at once.
    void* map = ::mmap(nullptr, static_cast<size_t>(bytes + kHugePage), PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) return nullptr;
    const uintptr_t huge = static_cast<uintptr_t>(kHugePage), length = static_cast<uintptr_t>(bytes);
    const uintptr_t start = reinterpret_cast<uintptr_t>(map), end = start + length + huge;
    const uintptr_t at = (start + huge - 1) & ~(huge - 1);
    if (at > start) ::munmap(map, at - start);
    if (end > at + length) ::munmap(reinterpret_cast<void*>(at + length), end - at - length);
    ::madvise(reinterpret_cast<void*>(at), length, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(at);
#else
    return std::aligned_alloc(static_cast<size_t>(kHugePage), static_cast<size_t>(bytes));
#endif
}

void ace_free_huge_pages(void* p, int64_t size) {
    if (!p) return;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    ::munmap(p, static_cast<size_t>(huge_pages_bytes(size)));
#else
    (void)size;  // the C heap knows the block's size
    std::free(p);
#endif
}

namespace {
#if defined(__linux__)
// Gives the advice to the whole units of unit bytes (a power of two) that lie
// inside the size bytes at p.
void advise_whole_units(const void* p, int64_t size, uintptr_t unit, int advice) {
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + unit - 1) & ~(unit - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + static_cast<uintptr_t>(size)) & ~(unit - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, advice);
}
#endif
}  // namespace

void ace_release_mapped_pages(const void* p, int64_t size) {
#if defined(__linux__) && defined(MADV_DONTNEED)
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (!p || size <= 0 || pageSize <= 0) return;
    advise_whole_units(p, size, uintptr_t(pageSize), MADV_DONTNEED);
#else
    (void)p;
    (void)size;
#endif
}

void ace_advise_huge_pages(void* p, int64_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr uintptr_t kHuge = uintptr_t(1) << 21;
    if (!p || size < static_cast<int64_t>(2 * kHuge)) return;
    advise_whole_units(p, size, kHuge, MADV_HUGEPAGE);
#else
    (void)p;
    (void)size;
#endif
}
