/*
 * Checks two pools: one of growable 32-bit value lists sorted into size classes, and a bump
 * allocator of aligned blocks. The list tests follow a list as it grows across class boundaries,
 * is freed and is handed out again, using live_values and total_slots to see the bookkeeping. The
 * arena tests fill blocks with patterns and then clear the chain of chunks, so that overlaps or a
 * damaged link between chunks would show. Several expected numbers follow directly from the
 * capacity and rounding formulas.
 */
#include "ace/container/bulk.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

TEST(AceBulkTest, ListGrowingOneValueAtATimeMovesAtClassBoundaries) {
    AceBulk bulk;
    AceBulk::List* list = nullptr;
    std::vector<int> moves;
    for (unsigned v = 0; v < 10; v++) {
        AceBulk::List* before = list;
        bulk.append(&list, 1000 + v);
        // append allocates the larger list before it frees the old one, so a move always changes
        // the address. The first append is skipped because there is no earlier list.
        if (before && before != list) moves.push_back(list->count);
    }
    // A move happens when the count passes a capacity of 1, 2, 3, 4, 6 or 8, hence at one more
    // than each.
    EXPECT_EQ(moves, (std::vector<int>{2, 3, 4, 5, 7, 9}));
    ASSERT_EQ(list->count, 10);
    for (unsigned v = 0; v < 10; v++) EXPECT_EQ(list->values[v], 1000 + v);
    EXPECT_EQ(bulk.live_values(), 10);
}

TEST(AceBulkTest, ClassCapacitiesAndTable) {
    AceBulk bulk;
    std::vector<int> caps;
    for (int c = 0; c < 10; c++) caps.push_back(bulk.class_capacity(c));
    // From the fourth on, each capacity is twice the one two places before: 6 = 2 * 3, 8 = 2 * 4.
    EXPECT_EQ(caps, (std::vector<int>{1, 2, 3, 4, 6, 8, 12, 16, 24, 32}));
    // An empty list still gets room for one value. Count and value together make the 8 bytes that
    // the free-list link needs.
    EXPECT_EQ(bulk.class_of(0), 0);
    EXPECT_EQ(bulk.class_of(1), 0);
    // The capacity below 2048 is 1536, so 1537 is the first count of that class.
    EXPECT_EQ(bulk.class_of(2048), bulk.class_of(1537));
    // Capacities stop at the largest count a list can hold.
    EXPECT_EQ(bulk.class_capacity(AceBulk::NUM_CLASSES - 1), INT32_MAX);
}

TEST(AceBulkTest, LongListGetsItsOwnBlockAndExtendsTheTable) {
    AceBulk bulk;
    EXPECT_EQ(bulk.table_top(), 2048);
    AceBulk::List* list = bulk.alloc(5000);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->count, 5000);
    EXPECT_GE(bulk.table_top(), 5000);
    // The table is extended to the full capacity of the class found, here 6144 for a count of
    // 5000, not just to the count asked for.
    EXPECT_EQ(bulk.class_capacity(bulk.class_of(5000)), bulk.table_top());
    for (unsigned k = 0; k < 5000; k++) list->values[k] = k * 7;
    // Growing past the extended table moves the list and keeps its values.
    for (unsigned k = 5000; k < 7000; k++) bulk.append(&list, k * 7);
    // The move comes at count 6145. The spare 0 entry behind the table's top differs from the
    // current class, so append calls alloc, which extends the table to 8192.
    ASSERT_EQ(list->count, 7000);
    for (unsigned k = 0; k < 7000; k++) ASSERT_EQ(list->values[k], k * 7);
    EXPECT_GE(bulk.table_top(), 7000);
    EXPECT_EQ(bulk.live_values(), 7000);
}

TEST(AceBulkTest, FreedListsAreReusedByClass) {
    AceBulk bulk;
    AceBulk::List* none = nullptr;
    EXPECT_EQ(bulk.free(&none), 0);
    EXPECT_EQ(bulk.live_values(), 0);

    AceBulk::List* a = bulk.alloc(5);  // class of capacity 6
    AceBulk::List* kept = a;
    EXPECT_EQ(bulk.free(&a), 0);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(bulk.live_values(), 0);
    // Counts 5 and 6 share a class, and its free list returns the list freed last.
    AceBulk::List* b = bulk.alloc(6);
    EXPECT_EQ(b, kept);
    EXPECT_EQ(b->count, 6);
    // A different class does not take it.
    AceBulk::List* c = bulk.alloc(3);
    EXPECT_NE(c, kept);
    EXPECT_EQ(bulk.live_values(), 9);
    EXPECT_EQ(bulk.alloc(-1), nullptr);
}

TEST(AceBulkTest, ManySmallListsShareBlocks) {
    AceBulk bulk(10000);
    std::vector<AceBulk::List*> lists(20000, nullptr);
    // The capacities 1, 2 and 3 are separate classes, so each round moves every list and leaves
    // the smaller one on its free list.
    for (unsigned round = 0; round < 3; round++) {
        for (unsigned k = 0; k < lists.size(); k++) bulk.append(&lists[k], k + round);
    }
    for (unsigned k = 0; k < lists.size(); k++) {
        ASSERT_EQ(lists[k]->count, 3);
        ASSERT_EQ(lists[k]->values[0], k);
        ASSERT_EQ(lists[k]->values[2], k + 2);
    }
    for (auto& l : lists) bulk.free(&l);
    // Lists of the freed class come back without new slots.
    int64_t slots = bulk.total_slots();
    for (auto& l : lists) l = bulk.alloc(3);
    // The 20,000 lists of capacity 3 just freed cover exactly these requests.
    EXPECT_EQ(bulk.total_slots(), slots);
    EXPECT_EQ(bulk.live_values(), 3 * 20000);
    for (auto& l : lists) bulk.free(&l);
    EXPECT_EQ(bulk.live_values(), 0);
}

// alloc sets only the count; the values are undefined until filled here.
AceBulk::List* make(AceBulk& bulk, std::vector<unsigned> v) {
    AceBulk::List* list = bulk.alloc(static_cast<int>(v.size()));
    for (size_t k = 0; k < v.size(); k++) list->values[k] = v[k];
    return list;
}

TEST(AceBulkTest, CompareOrdersByCountThenUnsignedValues) {
    AceBulk bulk;
    AceBulk::List* a = make(bulk, {5, 1});
    // 0x80000000 would be negative as a signed number and sort before 1.
    AceBulk::List* b = make(bulk, {5, 0x80000000u});
    AceBulk::List* c = make(bulk, {1, 2, 3});
    AceBulk::List* d = make(bulk, {5, 1});
    EXPECT_EQ(AceBulk::compare_values(a, b), -1);
    EXPECT_EQ(AceBulk::compare_values(b, a), 1);
    EXPECT_EQ(AceBulk::compare_values(a, d), 0);
    // The longer list is greater although its first value, 1, is below 5.
    EXPECT_EQ(AceBulk::compare(c, a), 1);
    EXPECT_EQ(AceBulk::compare(a, c), -1);
    EXPECT_EQ(AceBulk::compare(a, b), -1);
    EXPECT_EQ(AceBulk::compare(a, d), 0);
    EXPECT_EQ(AceBulk::compare(nullptr, a), -1);
}

TEST(AceBlockArenaTest, BlocksAreAlignedAndDistinct) {
    AceBlockArena arena(100);
    // The size is (100 + 15) rounded down to a multiple of 8.
    EXPECT_EQ(arena.chunk_size(), 112);
    // A zero-byte block is the address at the chunk's end: not null, but nothing may be written
    // there.
    void* zero = arena.alloc(0);
    EXPECT_NE(zero, nullptr);
    std::vector<char*> blocks;
    for (int k = 1; k < 200; k++) {
        char* p = static_cast<char*>(arena.alloc(k % 50 + 1));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
        // Each block gets its own fill byte, so an overlap would change an earlier block.
        std::memset(p, k & 0xFF, static_cast<size_t>(k % 50 + 1));
        blocks.push_back(p);
    }
    for (size_t k = 0; k < blocks.size(); k++) {
        // blocks[0] was made with k = 1, so the index is shifted by one to recover size and fill.
        int n = static_cast<int>(k + 1);
        for (int j = 0; j < n % 50 + 1; j++) ASSERT_EQ(blocks[k][j], static_cast<char>(n & 0xFF));
    }
    EXPECT_GT(arena.clear(), 0);
}

TEST(AceBlockArenaTest, RequestLargerThanTheChunkIsRefused) {
    AceBlockArena arena(64);
    int64_t size = arena.chunk_size();
    // The size is checked before the chunk size is doubled, so a refusal leaves the arena as it
    // was.
    EXPECT_EQ(arena.alloc(size + 1), nullptr);
    EXPECT_EQ(arena.alloc(-8), nullptr);
    EXPECT_EQ(arena.chunk_size(), size);  // nothing changed
    EXPECT_NE(arena.alloc(size), nullptr);
}

TEST(AceBlockArenaTest, BlockAsLargeAsTheChunkKeepsTheLinkWord) {
    // Beyond 10,000,000 bytes chunks stop doubling: a block of the whole chunk
    // size must not overwrite the chunk's link to the previous chunk.
    AceBlockArena arena(16000000);
    int64_t size = arena.chunk_size();
    ASSERT_GE(size, 10000000);
    char* small = static_cast<char*>(arena.alloc(64));
    ASSERT_NE(small, nullptr);
    for (int round = 0; round < 2; round++) {
        // The rest of the current chunk is too small, so each round starts a new chunk, made 8
        // bytes larger to hold the link.
        char* big = static_cast<char*>(arena.alloc(size));
        ASSERT_NE(big, nullptr);
        std::memset(big, 0xAB, static_cast<size_t>(size));
    }
    std::memset(small, 1, 64);
    EXPECT_GT(arena.clear(), 0);  // walks the chain: ASan reports a broken link
}

TEST(AceBlockArenaTest, ClearedArenaServesItsUsualRequests) {
    AceBlockArena arena(6000000);
    int64_t initial = arena.chunk_size();
    // The chunk size goes from 6,000,008 to 12,000,016 and then stays. Clearing three chunks
    // halves it to 1,500,002, so without the reset to the initial size the last request would be
    // refused.
    for (int k = 0; k < 3; k++) ASSERT_NE(arena.alloc(arena.chunk_size()), nullptr);
    arena.clear();
    EXPECT_GE(arena.chunk_size(), initial);
    EXPECT_NE(arena.alloc(initial), nullptr);
}

TEST(AceBulkTest, Uint64CompareSortsUnsigned) {
    // Values from 2^63 up would sort first if compared as signed, and a difference cut to int
    // could lose its sign.
    std::vector<uint64_t> v{5, UINT64_MAX, 0, 1ull << 63, 7};
    std::qsort(v.data(), v.size(), sizeof(uint64_t), ace_uint64_compare);
    EXPECT_EQ(v, (std::vector<uint64_t>{0, 5, 7, 1ull << 63, UINT64_MAX}));
}

}  // namespace
