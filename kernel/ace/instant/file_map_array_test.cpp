/*
 * Exercises the mapped arrays, and the string table, search tree and sorted tree built on them,
 * against real arena files in a temporary directory. A test typically builds its structures
 * through one AceFileMapMem handle, then checks them there, through a second handle, from a forked
 * process or from reader threads. Loading has to follow the order of creation, because a handle
 * walks the item chain one item after the other. The damage tests overwrite single words of an
 * arena and expect default elements, empty strings or refused writes, so stored word positions and
 * warning texts are pinned down here too.
 */
#include "ace/instant/file_map_array.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ace/core/magic.h"
#include "ace/core/test_support.h"
#include "ace/core/thread.h"

namespace {

// Sixteen bytes wide, so the array copies it with memcpy instead of taking its atomic load and
// store path.
struct Node16 {
    uint32_t a, b, c, d;
};
// Eight bytes with matching alignment on a 64-bit platform, which selects the atomic element path
// for a struct type.
struct Wide8 {
    int64_t value;
};
// Twenty bytes is no power of two, so element addresses depend on the multiplication by the
// element size; the copy goes through memcpy.
struct Node20 {
    uint32_t v[5];
};

class FileMapArrayTest : public AceTempDirTest {
  protected:
    // A new arena of 4 KiB segment 0 (each handle of a test opens its own name).
    std::unique_ptr<AceFileMapMem> open(const char* name, unsigned units = 1024) {
        return std::make_unique<AceFileMapMem>(path(name).c_str(), units);
    }
    // Path of the file behind segment s of the named arena, for tests that patch stored words
    // directly.
    std::string segment(const char* name, int s) const {
        return path(name) + "#" + std::to_string(s) + ".qvs";
    }
};

TEST_F(FileMapArrayTest, FreshArrayReadsDefaultsAndCountsTheHighestIndex) {
    auto mem = open("counts", 4096);
    AceFileMapArray<int32_t> array(mem.get(), "ARRAL", 1024, -1);
    ASSERT_EQ(array.create(), 0);
    EXPECT_EQ(array.root()->signature, ace_str_to_magic("ARRAR"));
    EXPECT_EQ(array.root()->type, ace_str_to_magic("ARRAL"));
    EXPECT_EQ(array.count(), 0u);
    // With a count of 0 each index fails the count check before a page is looked up, even
    // 0xFFFFFFFF.
    for (unsigned i : {0u, 1u, 1023u, 1024u, 100000u, 0xFFFFFFFFu}) EXPECT_EQ(array.get(i), -1) << i;
    unsigned used = mem->used();
    ASSERT_EQ(array.set(10, 77), 0);
    // used() counts 4-byte units, so 1024 elements of 4 bytes add 1024. Page 0 has its offset in
    // the root, so no offset block adds to the figure.
    EXPECT_EQ(mem->used(), used + 1024u);  // one page of 1024 4-byte elements
    EXPECT_EQ(array.count(), 11u);
    // These indexes are now below count but were not written; they read -1 because the page began
    // as a copy of the default page.
    for (unsigned i = 0; i < 10; i++) EXPECT_EQ(array.get(i), -1);
    EXPECT_EQ(array.get(10), 77);
    EXPECT_EQ(array.get(11), -1);
    ASSERT_EQ(array.set(3, 5), 0);
    EXPECT_EQ(array.count(), 11u);  // never lowered
    EXPECT_EQ(array.append(9), 11u);
    EXPECT_EQ(array.get(11), 9);
    // The last index is refused because the count would have to become i + 1, which wraps to 0.
    EXPECT_EQ(array.set(0xFFFFFFFFu, 1), -1);
}

TEST_F(FileMapArrayTest, OffsetBlocksDoubleAndLinkFromTheRoot) {
    auto mem = open("blocks");
    AceFileMapArray<uint32_t> array(mem.get(), "ARRAL", 4, 0);  // pages of 4 elements
    ASSERT_EQ(array.create(), 0);
    // Element 12 is in page 12 >> 2 = 3. block_of gives floor(log2(3 + 4)) - 2 = 0 and entry_of
    // gives 3 + 4 - 4 = 3, the last offset the root can hold.
    ASSERT_EQ(array.set(3 * 4, 1), 0);  // page 3: still in the root
    EXPECT_EQ(array.root()->nextBlock, 0u);
    EXPECT_NE(array.root()->pages[3], 0u);
    // Page 4 gives log2(8) - 2 = 1, so it takes entry 4 + 4 - 8 = 0 of block 1, and the write has
    // to create and link that block first.
    ASSERT_EQ(array.set(4 * 4, 2), 0);  // page 4: block 1, 8 page offsets
    ASSERT_NE(array.root()->nextBlock, 0u);
    // The range covers the 8-byte header and 8 page offsets of 4 bytes, 40 bytes in all.
    auto* block1 = static_cast<AceFileMapOffsetBlock*>(mem->get_range(array.root()->nextBlock, 8 + 4 * 8));
    ASSERT_NE(block1, nullptr);
    EXPECT_EQ(block1->signature, ace_str_to_magic("OFBLK"));
    EXPECT_NE(block1->pages()[0], 0u);
    EXPECT_EQ(block1->nextBlock, 0u);
    // Two blocks are attached, counting the root as block 0: 4 * 2^2 - 4 = 12 pages. With block 2
    // the same formula gives 28.
    EXPECT_EQ(array.attach_pages(), 12u);
    // Element 49 is in page 12, and 12 + 4 = 16 makes it entry 0 of block 2.
    ASSERT_EQ(array.set(12 * 4 + 1, 3), 0);  // page 12: block 2, 16 page offsets
    ASSERT_NE(block1->nextBlock, 0u);
    auto* block2 = static_cast<AceFileMapOffsetBlock*>(mem->get_range(block1->nextBlock, 8 + 4 * 16));
    ASSERT_NE(block2, nullptr);
    EXPECT_EQ(block2->signature, ace_str_to_magic("OFBLK"));
    EXPECT_NE(block2->pages()[0], 0u);
    EXPECT_EQ(array.attach_pages(), 28u);
    EXPECT_EQ(array.get(12), 1u);
    EXPECT_EQ(array.get(16), 2u);
    EXPECT_EQ(array.get(49), 3u);
    // Page 7 has an entry in block 1, but its offset is still 0, so the read falls back to the
    // default although 30 is below the count of 50.
    EXPECT_EQ(array.get(30), 0u);  // page 7 was never made
    // Far pages: many blocks, still found again.
    for (unsigned i = 0; i < 3000; i += 37) ASSERT_EQ(array.set(i, i + 1), 0);
    // A step of 37 elements is more than 9 pages, so most pages stay missing. The last index,
    // 2997, is in page 749, which is in block 7.
    for (unsigned i = 0; i < 3000; i += 37) ASSERT_EQ(array.get(i), i + 1);
}

TEST_F(FileMapArrayTest, SecondHandleLoadsInCreationOrder) {
    std::string name = path("load");
    {
        AceFileMapMem mem(name.c_str(), 1024);
        AceFileMapArray<uint32_t> ints(&mem, "ARRAL", 16, 0xFFFFFFFFu);
        AceFileMapArray<char> bytes(&mem, "ARRAC", 64, 0);
        ASSERT_EQ(ints.create(), 0);
        ASSERT_EQ(bytes.create(), 0);
        ASSERT_EQ(mem.close_item_chain(), 0);
        // Writing after the chain is closed works because pages and offset blocks are not items of
        // the chain.
        for (unsigned i = 0; i < 100; i++) ASSERT_EQ(ints.set(i * 3, i), 0);
        // The length of 4 includes the terminating zero, which lets the reader use strcmp on what
        // it copies back.
        ASSERT_EQ(bytes.append("abc", 4), 0u);
    }
    // Another process sees the same elements.
    fflush(stdout);
    // The child reports through its exit code, one number per step, because a failed gtest
    // expectation there would not reach the parent. _exit also skips the exit handlers and stdio
    // buffers inherited from the parent.
    pid_t pid = fork();
    if (pid == 0) {
        AceFileMapMem mem(name.c_str(), 1024);
        AceFileMapArray<uint32_t> ints(&mem, "ARRAL", 16, 0xFFFFFFFFu);
        AceFileMapArray<char> bytes(&mem, "ARRAC", 64, 0);
        if (ints.load() != 0 || bytes.load() != 0) _exit(1);
        // The highest index written is 297, so the count is 298. Indexes 298 and 299 check the
        // default past the count, the other gaps check the default inside existing pages.
        for (unsigned i = 0; i < 300; i++)
            if (ints.get(i) != (i % 3 ? 0xFFFFFFFFu : i / 3)) _exit(2);
        char text[8] = {0};
        // Eight bytes are asked for but 4 are stored, so the result shows that the copy stops at
        // count.
        if (bytes.read_range(0, 8, text) != 4 || std::strcmp(text, "abc") != 0) _exit(3);
        _exit(mem.close_item_chain() == 0 ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    AceFileMapMem mem(name.c_str(), 1024);
    // The failed load still consumes the first item. That is why the next handle, of the same
    // type, finds the second root, and the one after it finds nothing.
    AceFileMapArray<char> wrongType(&mem, "ARRAC", 64, 0);
    EXPECT_EQ(wrongType.load(), -1);  // the first root is typed "ARRAL"
    EXPECT_TRUE(defaults_.has("Unexpected shared memory array type signature.\n"));
    AceFileMapArray<char> bytes(&mem, "ARRAC", 64, 0);
    EXPECT_EQ(bytes.load(), 0);
    AceFileMapArray<char> oneTooMany(&mem, "ARRAC", 64, 0);
    EXPECT_EQ(oneTooMany.load(), -1);
    EXPECT_TRUE(defaults_.has("Not able to attach shared memory array root.\n"));
}

// Runs one element type through set, get and read_range. Writing every third element from 5 to 38
// leaves gaps in pages that exist, and pages of 8 elements push page 4 into offset block 1, so
// both the root and a block are used. A failed ASSERT leaves this helper but not the test that
// called it.
template <typename T>
void check_element_type(AceFileMapMem* mem, const char* type, const T& def, T (*make)(unsigned)) {
    AceFileMapArray<T> array(mem, type, 8, def);
    ASSERT_EQ(array.create(), 0);
    for (unsigned i = 5; i < 40; i += 3) ASSERT_EQ(array.set(i, make(i)), 0);
    EXPECT_EQ(array.count(), 39u);
    // Larger than the 39 stored elements, so that a read past count would show in the returned
    // number.
    std::vector<T> all(50);
    EXPECT_EQ(array.read_range(0, 50, all.data()), 39u);
    for (unsigned i = 0; i < 39; i++) {
        T expect = (i >= 5 && (i - 5) % 3 == 0) ? make(i) : def;
        // Bytes are compared because the struct types have no equality operator; none of the types
        // used here has padding that could differ.
        EXPECT_EQ(std::memcmp(&all[i], &expect, sizeof(T)), 0) << type << " " << i;
        T got = array.get(i);
        EXPECT_EQ(std::memcmp(&got, &expect, sizeof(T)), 0) << type << " " << i;
    }
    EXPECT_EQ(array.read_range(39, 5, all.data()), 0u);
    // Pages keep the element's alignment.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(array.address(5)) % alignof(T), 0u);
    // Index 39 is in page 4, which exists, yet it equals count, so the default element answers.
    T beyond = array.get(39);
    EXPECT_EQ(std::memcmp(&beyond, &def, sizeof(T)), 0);
}

TEST_F(FileMapArrayTest, ElementTypesOfEveryWidth) {
    auto mem = open("types");
    check_element_type<char>(mem.get(), "ARRAC", 'z',
                             [](unsigned i) { return static_cast<char>('a' + i % 26); });
    check_element_type<int32_t>(mem.get(), "ARRAL", -1,
                                [](unsigned i) { return static_cast<int32_t>(i * 11); });
    check_element_type<double>(mem.get(), "ARRAD", 0.0, [](unsigned i) { return i * 0.5; });
    // Shifting by 40 puts the value above the low 32 bits, so an element cut to half its width
    // would not compare equal.
    check_element_type<Wide8>(mem.get(), "ARRAM", Wide8{-1},
                              [](unsigned i) { return Wide8{int64_t(i) << 40}; });
    check_element_type<Node16>(mem.get(), "ARRAE", Node16{0xFFFFFFFFu, 0, 0xFFFFFFFFu, 0xFFFFFFFFu},
                               [](unsigned i) {
                                   return Node16{i, 1, i + 1, i + 2};
                               });
    check_element_type<Node20>(mem.get(), "ARR1X", Node20{{9, 9, 9, 9, 9}}, [](unsigned i) {
        return Node20{{i, i, i, i, i}};
    });
}

// With pages of 16 bytes, the third word occupies bytes 12 to 17 and is the first to be split
// between two pages. The running string gives the expected start of each append, since append
// returns the old count.
TEST_F(FileMapArrayTest, ByteAppendCrossesPagesAndReturnsTheStart) {
    auto mem = open("bytes");
    AceFileMapArray<char> bytes(mem.get(), "ARRAC", 16, 0);
    ASSERT_EQ(bytes.create(), 0);
    std::string all;
    for (int i = 0; i < 20; i++) {
        std::string word = "word" + std::to_string(i * i);
        unsigned start = bytes.append(word.c_str(), static_cast<unsigned>(word.size() + 1));
        ASSERT_EQ(start, all.size());
        all += word;
        all += '\0';
        ASSERT_EQ(bytes.count(), all.size());
    }
    std::string back(all.size(), 'x');
    // The requested length is far larger than the buffer; the copy fits because read_range stops
    // at count, which the loop has just checked against the size of the expected text.
    ASSERT_EQ(bytes.read_range(0, 100000, back.data()), all.size());
    EXPECT_EQ(back, all);
    // An append of no elements is a success that returns the current count, with the null pointer
    // left unused.
    EXPECT_EQ(bytes.append(nullptr, 0), all.size());
}

TEST_F(FileMapArrayTest, ReadersWhileTheWriterGrows) {
    // Segment 0 is 1 KiB here while the elements need 80000 bytes, so the arena has to grow under
    // the readers.
    auto mem = open("grow", 256);
    AceFileMapArray<uint32_t> array(mem.get(), "ARRAL", 16, 0xFFFFFFFFu);
    ASSERT_EQ(array.create(), 0);
    ASSERT_EQ(mem->close_item_chain(), 0);
    constexpr unsigned kTotal = 20000;
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0}, started{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; r++)
        readers.emplace_back([&, r] {
            AceWorkerScope registered;  // kernel calls from another thread
            // The writer waits until this reaches 3, so that the readers are already running when
            // the array starts to grow.
            started++;
            unsigned probe = r;
            std::vector<uint32_t> buffer(64);
            while (!done.load(std::memory_order_acquire)) {
                // The count is read first. An element is stored before the count that covers it is
                // raised, so any index below this snapshot must hold its final value, i * 3 + 1,
                // and reading a default there is an error.
                unsigned c = array.count();
                for (int k = 0; k < 50 && c > 0; k++) {
                    probe = probe * 1103515245u + 12345u;
                    unsigned i = probe % c;
                    if (array.get(i) != i * 3 + 1) wrong++;
                }
                // Reads the newest elements, whose pages were made last. The writer may raise the
                // count in the meantime, so the checks below work from the start index and the
                // returned number, not from c elements.
                unsigned got = array.read_range(c > 64 ? c - 64 : 0, 64, buffer.data());
                for (unsigned k = 0; k < got; k++)
                    if (buffer[k] != ((c > 64 ? c - 64 : 0) + k) * 3 + 1) wrong++;
                // This index is past the snapshot but may have been written since. The default and
                // the final value are both right; anything else would be a torn or misplaced read.
                uint32_t later = array.get(c + 40);
                if (later != 0xFFFFFFFFu && later != (c + 40) * 3 + 1) wrong++;
            }
        });
    while (started.load() < 3) std::this_thread::yield();
    for (unsigned i = 0; i < kTotal; i++) ASSERT_EQ(array.append(i * 3 + 1), i);
    done.store(true, std::memory_order_release);
    // Joining first makes the count of wrong reads final before it is checked.
    for (auto& t : readers) t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(array.count(), kTotal);
}

TEST_F(FileMapArrayTest, DamagedArraysReadAsDefaults) {
    std::string name = path("damaged");
    unsigned rootOffset;
    {
        AceFileMapMem mem(name.c_str(), 1024);
        AceFileMapArray<uint32_t> array(&mem, "ARRAL", 4, 7);
        ASSERT_EQ(array.create(), 0);
        ASSERT_EQ(mem.close_item_chain(), 0);
        ASSERT_EQ(array.set(0, 1), 0);
        ASSERT_EQ(array.set(20, 2), 0);  // page 5, in block 1
        // Pages and offset blocks are not items, so the last item is still the array root,
        // although sets came after its creation.
        rootOffset = mem.last_item();
    }
    // Overwrites one 4-byte word of segment 0 through the file. Offsets are in units of 4 bytes,
    // so the byte position is the unit offset times 4.
    auto patch = [&](unsigned unitOffset, uint32_t value) {
        int fd = ::open(segment("damaged", 0).c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, &value, 4, unitOffset * 4), 4);
        ::close(fd);
    };
    // A count far beyond the pages, a page offset past the arena, a block
    // whose signature is wrong.
    patch(rootOffset + 2, 0xFFFFFFF0u);
    // Word 6 of the root is pages[0], after next, signature, count, type, nextBlock and reserved;
    // word 2, patched above, is count.
    patch(rootOffset + 6, 900000);
    {
        AceFileMapMem mem(name.c_str(), 1024);
        AceFileMapArray<uint32_t> array(&mem, "ARRAL", 4, 7);
        ASSERT_EQ(array.load(), 0);
        // Loading does not reject the count. Reads stay bounded because an index below it still
        // needs an existing page.
        EXPECT_EQ(array.count(), 0xFFFFFFF0u);
        EXPECT_EQ(array.get(0), 7u);  // page 0 is refused
        EXPECT_TRUE(defaults_.has("Damaged shared memory page offset 900000.\n"));
        // Page 5 is found through block 1, so the damage to page 0 does not affect it.
        EXPECT_EQ(array.get(20), 2u);
        EXPECT_EQ(array.get(0xFFFFFF00u), 7u);
        uint32_t buffer[8];
        // The range ends at 0xFFFFFFE8, below the damaged count, so the full 8 elements are
        // delivered, as defaults for pages that do not exist.
        EXPECT_EQ(array.read_range(0xFFFFFFE0u, 8, buffer), 8u);
        EXPECT_EQ(buffer[7], 7u);
    }
    AceFileMapMem probe(name.c_str(), 1024);
    unsigned block1 = static_cast<AceFileMapArrayRoot*>(probe.get_ptr(rootOffset))->nextBlock;
    // Word 1 of an offset block is its signature.
    patch(block1 + 1, 0x1234);
    {
        AceFileMapMem mem(name.c_str(), 1024);
        AceFileMapArray<uint32_t> array(&mem, "ARRAL", 4, 7);
        ASSERT_EQ(array.load(), 0);
        // The chain ends at the root, which leaves its own 4 pages addressable.
        EXPECT_EQ(array.attach_pages(), 4u);
        EXPECT_TRUE(defaults_.has("Damaged shared memory offset block " + std::to_string(block1) + ".\n"));
        EXPECT_EQ(array.get(20), 7u);
        // Element 40 is in page 10, which belongs to block 1. Linking a new block there would cut
        // off the pages that the old one still names.
        EXPECT_EQ(array.set(40, 1), -1);  // never relinks past a damaged link
        EXPECT_EQ(array.set(1, 5), -1);   // nor writes into a refused page
    }
}

TEST_F(FileMapArrayTest, BlockLinksBackIntoTheChainAreDamage) {
    std::string name = path("loop");
    unsigned rootOffset;
    {
        AceFileMapMem mem(name.c_str(), 1024);
        AceFileMapArray<uint32_t> array(&mem, "ARRAL", 1, 7);
        ASSERT_EQ(array.create(), 0);
        ASSERT_EQ(mem.close_item_chain(), 0);
        // With one element a page, page 30 gives floor(log2(34)) - 2 = 3, so blocks 1, 2 and 3 get
        // linked on the way.
        ASSERT_EQ(array.set(30, 3), 0);  // page 30: blocks 1 to 3
        ASSERT_EQ(array.set(5, 2), 0);   // page 5: block 1
        rootOffset = mem.last_item();
    }
    // This handle stays open for the whole test, because link1 and link2 point into its mapping
    // and the cases change the links through them.
    AceFileMapMem probe(name.c_str(), 1024);
    const unsigned block1 = static_cast<AceFileMapArrayRoot*>(probe.get_ptr(rootOffset))->nextBlock;
    auto* link1 = static_cast<AceFileMapOffsetBlock*>(probe.get_ptr(block1));
    const unsigned block2 = link1->nextBlock;
    auto* link2 = static_cast<AceFileMapOffsetBlock*>(probe.get_ptr(block2));
    // Block 1 linked to itself (each later block would be read there, larger
    // each time), block 2 linked back to block 1: the chain ends at the link.
    struct Case {
        // The block whose nextBlock is changed, the offset put there, and the number of pages that
        // must remain addressable: 12 when the chain ends after block 1, 28 when it ends after
        // block 2.
        AceFileMapOffsetBlock* cell;
        unsigned link, pages;
    } cases[] = {{link1, block1, 12}, {link2, block1, 28}, {link2, block2, 28}};
    for (const Case& c : cases) {
        const unsigned kept = c.cell->nextBlock;
        c.cell->nextBlock = c.link;
        // The first two cases expect the same warning text, so a message left from one could hide
        // its absence in the next.
        defaults_.messages.clear();
        {
            AceFileMapMem mem(name.c_str(), 1024);
            AceFileMapArray<uint32_t> array(&mem, "ARRAL", 1, 7);
            ASSERT_EQ(array.load(), 0);
            EXPECT_EQ(array.attach_pages(), c.pages) << c.link;
            EXPECT_TRUE(
                defaults_.has("Damaged shared memory offset block " + std::to_string(c.link) + ".\n"));
            EXPECT_EQ(array.get(5), 2u);
            EXPECT_EQ(array.get(30), 7u);  // page 30 is in block 3
        }
        // Restores the link, so that each case starts from a sound chain with a single fault.
        c.cell->nextBlock = kept;
    }
}

TEST_F(FileMapArrayTest, AppendRefusesACountPastTheLinkedBlocks) {
    std::string name = path("count");
    unsigned rootOffset;
    {
        AceFileMapMem mem(name.c_str(), 1024);
        AceFileMapArray<uint32_t> array(&mem, "ARRAL", 1, 7);
        ASSERT_EQ(array.create(), 0);
        ASSERT_EQ(mem.close_item_chain(), 0);
        ASSERT_EQ(array.set(0, 1), 0);
        ASSERT_EQ(array.set(300, 2), 0);  // a sparse far page: blocks 1 to 6 linked
        rootOffset = mem.last_item();
    }
    // Reopens the arena, appends one element and reports the index and the units the append used.
    // A count of 0 leaves the stored count alone; any other value is written over it first. The
    // fresh handle matters, since it has not yet followed the chain past the root.
    auto reopen_and_append = [&](uint32_t count, unsigned* grown) {
        if (count) {
            int fd = ::open(segment("count", 0).c_str(), O_WRONLY);
            EXPECT_GE(fd, 0);
            EXPECT_EQ(pwrite(fd, &count, 4, (rootOffset + 2) * 4), 4);
            ::close(fd);
        }
        AceFileMapMem mem(name.c_str(), 1024);
        AceFileMapArray<uint32_t> array(&mem, "ARRAL", 1, 7);
        EXPECT_EQ(array.load(), 0);
        // Taken after load, so the difference covers the append alone.
        const unsigned used = mem.used();
        const unsigned at = array.append(9);
        *grown = mem.used() - used;
        return at;
    };
    unsigned grown = 0;
    // A sound count whose last page lies behind blocks not yet attached.
    EXPECT_EQ(reopen_and_append(0, &grown), 301u);
    // Page 301 is in block 6, which was already linked; the append had to attach the chain but
    // create no block.
    EXPECT_EQ(grown, 1u);  // one page of one element
    // Counts whose last element no linked block can address (block 6 ends
    // at page 507; no block addresses page 2^32 - 4): the append would have
    // made blocks up to page 2^32 - 16.
    for (uint32_t damaged : {509u, 0xFFFFFFF0u, 0xFFFFFFFDu}) {
        // For 509 the last element would be in page 508, the first page of block 7, which is not
        // linked yet. For 0xFFFFFFFD it would be page 0xFFFFFFFC, where page + 4 wraps to 0 and no
        // block can be computed.
        defaults_.messages.clear();
        // (Stops here when the refusal is missing, before the far count.)
        ASSERT_EQ(reopen_and_append(damaged, &grown), ACE_NO_OFFSET) << damaged;
        EXPECT_EQ(grown, 0u) << damaged;
        EXPECT_TRUE(defaults_.has("Damaged shared memory array count " + std::to_string(damaged) + ".\n"));
    }
    // The last element in block 6: the append links block 7 for its page.
    EXPECT_EQ(reopen_and_append(508, &grown), 508u);
    // The count is 509 again, which was refused above; now block 7 is linked, so the same count is
    // sound and just one page is added.
    EXPECT_EQ(reopen_and_append(0, &grown), 509u);
    EXPECT_EQ(grown, 1u);
}

// ---- search tree and string table ---------------------------------------------

// Checks the order and the AVL heights of a subtree; returns its height.
int check_subtree(AceFileMapTree& tree, AceFileMapIndex& index, unsigned n, const char* low, const char* high,
                  int* count, AceAttach* scratch) {
    // A missing child has height 0, as in the stored heights.
    if (n == ACE_NO_OFFSET) return 0;
    AceFileMapTreeNode node;
    // Failure is a large negative height. The callers up the recursion test for a negative result,
    // so it reaches the root.
    if (!tree.node(n, &node)) return -1000;
    const char* text = index.get(node.entry, scratch);
    // The bounds are strict, and null means open on that side, so an equal string in a second node
    // fails as well as a misplaced one.
    if ((low && std::strcmp(low, text) >= 0) || (high && std::strcmp(text, high) >= 0)) return -1000;
    int hl = check_subtree(tree, index, node.left, low, text, count, scratch);
    int hr = check_subtree(tree, index, node.right, text, high, count, scratch);
    if (hl < 0 || hr < 0 || std::abs(hl - hr) > 1) return -1000;
    int h = 1 + std::max(hl, hr);
    // The stored height steers the balancing, so it must match the height measured from the
    // children.
    if (static_cast<int>(node.height) != h) return -1000;
    ++*count;
    return h;
}

TEST_F(FileMapArrayTest, IndexCreatesItsItemsInOrderAndFindsStrings) {
    std::string name = path("index");
    std::vector<std::string> words;
    {
        AceFileMapMem mem(name.c_str(), 4096);
        AceFileMapIndex index(&mem, 32, 64);
        ASSERT_EQ(index.create(), 0);
        ASSERT_EQ(mem.close_item_chain(), 0);
        // Creation stores end offset 0, the start of the first string, so the offset array holds
        // one more element than there are strings.
        EXPECT_EQ(index.offs_array().count(), 1u);
        EXPECT_EQ(index.search_tree().root(), ACE_NO_OFFSET);
        EXPECT_EQ(index.find("none"), ACE_NO_OFFSET);
        EXPECT_EQ(index.find(nullptr), ACE_NO_OFFSET);
        unsigned seed = 7;
        for (int i = 0; i < 600; i++) {
            seed = seed * 1103515245u + 12345u;
            words.push_back("w" + std::to_string(seed % 100000) + std::string(seed % 5, 'x'));
            // The lookup has to come before add, because add returns a new number for a repeated
            // string too and so does not tell the two cases apart.
            unsigned before = index.find(words.back().c_str());
            unsigned got = index.add(words.back().c_str());
            ASSERT_EQ(got, static_cast<unsigned>(i));
            if (before != ACE_NO_OFFSET) words.back() = "";  // a repeat: the first stays the one found
        }
        EXPECT_EQ(index.count(), 600u);
        AceAttach scratch;
        int nodes = 0;
        int h = check_subtree(index.search_tree(), index, index.search_tree().root(), nullptr, nullptr,
                              &nodes, &scratch);
        EXPECT_GT(h, 0);
        // The height of an AVL tree is at most about 1.44 * log2(n + 2). For 600 entries the limit
        // here is 1.45 * 9.23, cut to 13; repeats have no node, so the tree is smaller still.
        EXPECT_LE(h, static_cast<int>(1.45 * std::log2(600.0 + 2)));
    }
    // The items, as another process meets them.
    AceFileMapMem raw(name.c_str(), 4096);
    // All three roots have the signature "ARRAR"; what tells them apart is the element type, in
    // the order string bytes, end offsets, tree nodes.
    for (const char* type : {"ARRAC", "ARRAL", "ARRAE"}) {
        AceFileMapArrayRoot* root = raw.attach_item<AceFileMapArrayRoot>();
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->type, ace_str_to_magic(type));
    }
    AceFileMapTreeRoot* treeRoot = raw.attach_item<AceFileMapTreeRoot>();
    ASSERT_NE(treeRoot, nullptr);
    AceFileMapIndexShare* share = raw.attach_item<AceFileMapIndexShare>();
    ASSERT_NE(share, nullptr);
    EXPECT_EQ(share->count, 600u);
    EXPECT_EQ(raw.close_item_chain(), 0);

    AceFileMapMem mem(name.c_str(), 4096);
    AceFileMapIndex index(&mem, 32, 64);
    ASSERT_EQ(index.load(), 0);
    AceAttach scratch;
    for (unsigned i = 0; i < words.size(); i++) {
        // An empty word marks a repeat, for which find would answer with the earlier number.
        if (words[i].empty()) continue;
        EXPECT_EQ(index.find(words[i].c_str()), i);
        EXPECT_EQ(std::string(index.get(i, &scratch)), words[i]);
        EXPECT_EQ(std::string(index.get_copy(i, &scratch)), words[i]);
    }
    EXPECT_STREQ(index.get(600, &scratch), "");
    EXPECT_STREQ(index.get_copy(600, &scratch), "");
}

TEST_F(FileMapArrayTest, StringsAcrossAPageAreCopies) {
    auto mem = open("pages");
    AceFileMapIndex index(mem.get(), 16, 64);
    ASSERT_EQ(index.create(), 0);
    ASSERT_EQ(index.add("0123456789"), 0u);  // bytes 0..10
    ASSERT_EQ(index.add("abcdefgh"), 1u);    // bytes 11..19: crosses byte 16
    ASSERT_EQ(index.add("xy"), 2u);          // bytes 20..22
    AceAttach scratch;
    const char* inside = index.get(0, &scratch);
    // The string lies inside page 0, so get returns its address in the arena and makes no copy.
    EXPECT_EQ(inside, index.str_buffer().address(0));
    const char* across = index.get(1, &scratch);
    EXPECT_STREQ(across, "abcdefgh");
    EXPECT_NE(across, index.str_buffer().address(11));
    // Bytes 20 to 22 are within the second page, 16 to 31, so this string is again returned in
    // place.
    EXPECT_EQ(index.get(2, &scratch), index.str_buffer().address(20));
    char* copy = index.get_copy(0, &scratch);
    EXPECT_STREQ(copy, "0123456789");
    EXPECT_NE(copy, inside);
    EXPECT_EQ(index.find("abcdefgh"), 1u);
    // A prefix does not match, because the comparison includes the terminating zero.
    EXPECT_EQ(index.find("abcdefg"), ACE_NO_OFFSET);
    // A duplicate is stored and counted but found as the first.
    EXPECT_EQ(index.add("xy"), 3u);
    // The tree keeps the node of the first equal string, so the repeat is reachable by number but
    // not by find.
    EXPECT_EQ(index.find("xy"), 2u);
    EXPECT_EQ(index.add(nullptr), ACE_NO_OFFSET);
}

// A writer that stopped inside add (its process killed) leaves bytes behind
// the last counted string, or a whole string not yet counted: the next add
// must not read those bytes as the start of its own string, and settle
// counts only a string stored whole.
TEST_F(FileMapArrayTest, AnAddCutShortIsOverwrittenOrSettled) {
    auto mem = open("cut");
    AceFileMapIndex index(mem.get(), 16, 64);
    ASSERT_EQ(index.create(), 0);
    ASSERT_EQ(index.add("first"), 0u);
    AceAttach scratch;
    // Bytes only (no end offset): overwritten by the next add.
    ASSERT_NE(index.str_buffer().append("junk", 5), ACE_NO_OFFSET);
    // Without an end offset for entry 1 there is no whole string to count.
    EXPECT_FALSE(index.settle());
    EXPECT_EQ(index.count(), 1u);
    // "first" ends at byte 6, while the byte count is already 11. The new string has to start at
    // 6, the stored end offset; started at 11, string 1 would read as "junk".
    ASSERT_EQ(index.add("second"), 1u);
    EXPECT_STREQ(index.get(1, &scratch), "second");
    EXPECT_EQ(index.find("second"), 1u);
    // Bytes and end offset, count not raised: settle counts the string.
    const unsigned at = index.str_buffer().append("third", 6);
    ASSERT_NE(at, ACE_NO_OFFSET);
    // Entry 3 is the end of string 2, since entry i + 1 ends string i.
    ASSERT_EQ(index.offs_array().set(3, at + 6), 0);
    EXPECT_TRUE(index.settle());
    EXPECT_EQ(index.count(), 3u);
    // The string is checked by number and not with find, because no tree node was inserted for it.
    EXPECT_STREQ(index.get(2, &scratch), "third");
    EXPECT_FALSE(index.settle());
    ASSERT_EQ(index.add("fourth"), 3u);
    EXPECT_STREQ(index.get(3, &scratch), "fourth");
    EXPECT_STREQ(index.get(0, &scratch), "first");
}

TEST_F(FileMapArrayTest, FindersNeverMissAStringWhileTheWriterRotates) {
    auto mem = open("rotate", 4096);
    AceFileMapIndex index(mem.get(), 256, 64);
    ASSERT_EQ(index.create(), 0);
    ASSERT_EQ(mem->close_item_chain(), 0);
    // Ascending keys rotate at almost every insertion.
    auto key = [](unsigned i) {
        // Seven digits with leading zeros make byte order equal to numeric order, so the keys
        // really are ascending.
        char text[16];
        snprintf(text, sizeof text, "k%07u", i);
        return std::string(text);
    };
    constexpr unsigned kFirst = 200, kTotal = 4000;
    // These strings exist before the finders start, so the count they divide by is not 0.
    for (unsigned i = 0; i < kFirst; i++) ASSERT_EQ(index.add(key(i).c_str()), i);
    std::atomic<bool> done{false};
    std::atomic<int> missed{0}, started{0};
    std::vector<std::thread> finders;
    for (int r = 0; r < 2; r++)
        finders.emplace_back([&, r] {
            AceWorkerScope registered;  // kernel calls from another thread
            started++;
            unsigned i = r;
            while (!done.load(std::memory_order_acquire)) {
                // add raises the count after the tree node is in place, so every number below this
                // snapshot must be found, even while nodes are being moved.
                unsigned known = index.count();
                i = (i * 7 + 3) % known;
                // The keys are distinct, so the number found must be exactly i.
                if (index.find(key(i).c_str()) != i) missed++;
            }
        });
    while (started.load() < 2) std::this_thread::yield();
    for (unsigned i = kFirst; i < kTotal; i++) ASSERT_EQ(index.add(key(i).c_str()), i);
    done.store(true, std::memory_order_release);
    for (auto& t : finders) t.join();
    EXPECT_EQ(missed.load(), 0);
    AceAttach scratch;
    int nodes = 0;
    EXPECT_GT(check_subtree(index.search_tree(), index, index.search_tree().root(), nullptr, nullptr, &nodes,
                            &scratch),
              0);
    // Counts the nodes reachable from the root: one for each key, since no key repeats.
    EXPECT_EQ(nodes, static_cast<int>(kTotal));
}

TEST_F(FileMapArrayTest, DamagedTreesAndStringsAreRefused) {
    auto mem = open("badtree");
    AceFileMapIndex index(mem.get(), 64, 64);
    ASSERT_EQ(index.create(), 0);
    for (const char* w : {"m", "d", "t", "a"}) ASSERT_NE(index.add(w), ACE_NO_OFFSET);
    AceFileMapTree& tree = index.search_tree();
    // The insertions m, d, t, a need no rotation: "m" is the root, "d" its left child and "t" its
    // right child.
    AceFileMapTreeNode* root = tree.tree_array().address(tree.root());
    ASSERT_NE(root, nullptr);
    AceFileMapTreeNode* d = tree.tree_array().address(root->left);
    ASSERT_NE(d, nullptr);
    // A cycle: "d" links back to the root on both sides.
    d->left = d->right = tree.root();
    // The walk goes left from "m" to "d" and back to "m" without end; the depth limit stops it.
    // "e" does the same through the right link.
    EXPECT_EQ(index.find("0"), ACE_NO_OFFSET);
    EXPECT_EQ(index.find("e"), ACE_NO_OFFSET);
    EXPECT_EQ(index.add("0"), ACE_NO_OFFSET);
    // The count is raised as the last step of add, so a failed tree insertion leaves it unchanged.
    EXPECT_EQ(index.count(), 4u);
    // A link to a node that does not exist.
    d->left = 100000;
    EXPECT_EQ(index.find("0"), ACE_NO_OFFSET);
    EXPECT_EQ(index.add("0"), ACE_NO_OFFSET);
    // The path to "t" goes right from the root and does not touch the damaged node.
    EXPECT_EQ(index.find("t"), 2u);  // the sound part still answers
    // End offsets past the bytes, or a string without its zero.
    AceAttach scratch;
    // Entry 1 is the end of "m", now far past the bytes stored.
    ASSERT_EQ(index.offs_array().set(1, 5000), 0);
    EXPECT_STREQ(index.get(0, &scratch), "");
    ASSERT_EQ(index.offs_array().set(1, 2), 0);  // "m" again
    EXPECT_STREQ(index.get(0, &scratch), "m");
    // String 1 now spans bytes 2 to 4, and its last byte is "t" instead of a zero.
    ASSERT_EQ(index.offs_array().set(2, 5), 0);  // "d\0t": no zero at the end
    EXPECT_STREQ(index.get(1, &scratch), "");
    ASSERT_EQ(index.offs_array().set(2, 0), 0);  // ends before it starts
    EXPECT_STREQ(index.get(1, &scratch), "");
}

TEST_F(FileMapArrayTest, SortTreeCreatesAndLoadsItsItems) {
    std::string name = path("sorted");
    {
        AceFileMapMem mem(name.c_str(), 1024);
        AceInstantSortTree tree(&mem);
        ASSERT_EQ(tree.create(), 0);
        EXPECT_EQ(tree.root_item()->root, ACE_NO_OFFSET);
        EXPECT_EQ(tree.root_item()->state, 0u);
        // Appending to the node array does not touch the root item, which is why minNode is still
        // none after loading.
        ASSERT_EQ(tree.node_array().append(AceInstantSortTreeNode{4, 1, ACE_NO_OFFSET, ACE_NO_OFFSET}), 0u);
        ASSERT_EQ(mem.close_item_chain(), 0);
    }
    AceFileMapMem mem(name.c_str(), 1024);
    AceInstantSortTree tree(&mem);
    ASSERT_EQ(tree.load(), 0);
    EXPECT_EQ(tree.node_array().get(0).entry, 4u);
    EXPECT_EQ(tree.root_item()->minNode, ACE_NO_OFFSET);
    // The same handle has already attached both items, so a second tree finds nothing left in the
    // chain and fails at its first step, the node array.
    AceInstantSortTree again(&mem);
    EXPECT_EQ(again.load(), -1);
    EXPECT_TRUE(defaults_.has("nodeArray.load()"));
}

}  // namespace
