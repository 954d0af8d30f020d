#include "ace/container/bulk.h"

#include <climits>
#include <cstring>

#include "ace/core/exception.h"

namespace {

constexpr int64_t MIN_BLOCK_SLOTS = 10000;
constexpr int64_t MAX_DOUBLING_CHUNK = 10000000;

// Free lists are linked through the first 8 bytes of a list, which sit at a
// 4-byte boundary only: the link is copied byte-wise.
inline AceBulk::List* next_free(AceBulk::List* list) {
    AceBulk::List* next;
    std::memcpy(&next, reinterpret_cast<const unsigned char*>(list), sizeof next);
    return next;
}

inline void set_next_free(AceBulk::List* list, AceBulk::List* next) {
    std::memcpy(reinterpret_cast<unsigned char*>(list), &next, sizeof next);
}

}  // namespace

AceBulk::AceBulk(int64_t size)
    : tableTop(0),
      blockUsed(0),
      blockSize(size < MIN_BLOCK_SLOTS ? MIN_BLOCK_SLOTS : size),
      totalSlots(0),
      liveValues(0),
      block(nullptr),
      classOf(nullptr) {
    // 1, 2, 3, then each class twice the class two before it; a list count
    // is a 32-bit signed number, so the capacities stop at its largest value.
    int64_t cap[NUM_CLASSES];
    for (int c = 0; c < NUM_CLASSES; c++) {
        cap[c] = c < 3 ? c + 1 : 2 * cap[c - 2];
        if (cap[c] > INT_MAX) cap[c] = INT_MAX;
        capacity[c] = static_cast<int>(cap[c]);
        freeLists[c] = nullptr;
    }
    classOf = static_cast<int*>(AceMem::operator new(sizeof(int) * (SHARED_LIMIT + 2)));
    int c = 0;
    for (int n = 0; n <= SHARED_LIMIT; n++) {
        while (capacity[c] < n) c++;
        classOf[n] = c;
    }
    classOf[SHARED_LIMIT + 1] = 0;
    tableTop = SHARED_LIMIT;
    block = static_cast<unsigned*>(arena.malloc(blockSize * 4));
    totalSlots = blockSize;
}

AceBulk::~AceBulk() {
    AceMem::operator delete(classOf);
    classOf = nullptr;
    arena.free_all();
}

void AceBulk::extend_table(int n) {
    int c = classOf[tableTop];
    while (capacity[c] < n) c++;
    int top = capacity[c];
    int* table = static_cast<int*>(AceMem::operator new(sizeof(int) * (static_cast<size_t>(top) + 2)));
    std::memcpy(table, classOf, sizeof(int) * (static_cast<size_t>(tableTop) + 1));
    c = classOf[tableTop];
    for (int64_t k = static_cast<int64_t>(tableTop) + 1; k <= top; k++) {
        while (capacity[c] < k) c++;
        table[k] = c;
    }
    table[static_cast<size_t>(top) + 1] = 0;
    AceMem::operator delete(classOf);
    classOf = table;
    tableTop = top;
}

AceBulk::List* AceBulk::carve(int c, int n) {
    int64_t slots = static_cast<int64_t>(capacity[c]) + 1;
    if (n <= SHARED_LIMIT) {
        if (blockUsed + slots > blockSize) {
            // The rest of the old block stays unused; the arena keeps it.
            block = static_cast<unsigned*>(arena.malloc(blockSize * 4));
            blockUsed = 0;
            totalSlots += blockSize;
        }
        List* list = reinterpret_cast<List*>(block + blockUsed);
        blockUsed += static_cast<int>(slots);
        return list;
    }
    totalSlots += slots;
    return static_cast<List*>(arena.malloc(slots * 4));
}

AceBulk::List* AceBulk::alloc(int n) {
    if (n < 0) return nullptr;
    if (n > tableTop) extend_table(n);
    int c = classOf[n];
    List* list = freeLists[c];
    if (list) {
        freeLists[c] = next_free(list);
    } else {
        list = carve(c, n);
    }
    list->count = n;
    liveValues += n;
    return list;
}

AceBulk::List* AceBulk::append(List** slot, unsigned value) {
    List* list = *slot;
    if (!list) {
        list = alloc(1);
        list->values[0] = value;
        *slot = list;
        return list;
    }
    int k = list->count;
    if (k >= INT_MAX) throw AceException("AceBulk::append", "list of %d values is full", k);
    if (classOf[k + 1] == classOf[k]) {
        list->values[k] = value;
        list->count = k + 1;
        liveValues++;
        return list;
    }
    List* grown = alloc(k + 1);
    std::memcpy(grown->values, list->values, sizeof(unsigned) * static_cast<size_t>(k));
    grown->values[k] = value;
    free(&list);
    *slot = grown;
    return grown;
}

int AceBulk::free(List** slot) {
    List* list = *slot;
    if (!list) return 0;
    liveValues -= list->count;
    int c = classOf[list->count];
    set_next_free(list, freeLists[c]);
    freeLists[c] = list;
    *slot = nullptr;
    return 0;
}

int AceBulk::compare_values(const List* a, const List* b) {
    for (int k = 0; k < a->count; k++) {
        if (a->values[k] != b->values[k]) return a->values[k] < b->values[k] ? -1 : 1;
    }
    return 0;
}

int AceBulk::compare(const List* a, const List* b) {
    int ca = a ? a->count : 0;
    int cb = b ? b->count : 0;
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca <= 0) return 0;
    return compare_values(a, b);
}

AceBlockArena::AceBlockArena(int64_t size) : chunkSize(0), remaining(0), chunk(nullptr), initialSize(0) {
    if (size < 0) size = 0;
    chunkSize = (size + 15) & ~int64_t(7);
    initialSize = chunkSize;
}

void* AceBlockArena::alloc_chunk(int64_t n) {
    if (n < 0 || n > chunkSize) return nullptr;
    int64_t need = (n + 7) & ~int64_t(7);
    if (chunkSize < MAX_DOUBLING_CHUNK) chunkSize *= 2;
    // The first word of a chunk links to the previous chunk; a block as large
    // as the chunk gets a chunk 8 bytes larger so that it never overwrites it.
    int64_t size = need + 8 > chunkSize ? need + 8 : chunkSize;
    char* fresh = static_cast<char*>(AceMem::operator new(static_cast<size_t>(size)));
    std::memcpy(fresh, &chunk, sizeof chunk);
    chunk = fresh;
    remaining = size - need;
    return chunk + remaining;
}

int64_t AceBlockArena::clear() {
    if (!chunk) return 0;
    int64_t handed = chunkSize - remaining;
    while (chunk) {
        char* previous;
        std::memcpy(&previous, chunk, sizeof previous);
        AceMem::operator delete(chunk);
        chunk = previous;
        chunkSize /= 2;
        handed += chunkSize;
    }
    // Many chunks of the largest size would halve the size below what the
    // arena started with and leave it unable to serve its usual requests.
    if (chunkSize < initialSize) chunkSize = initialSize;
    remaining = 0;
    return handed;
}

int ace_uint64_compare(const void* a, const void* b) {
    uint64_t x = *static_cast<const uint64_t*>(a);
    uint64_t y = *static_cast<const uint64_t*>(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}
