/*
 * Exercises the shared arena and the snapshot protocol on real segment files, from one handle,
 * from several threads and from forked processes. Most arena tests follow one path: a creating
 * handle lays down items and closes the chain, then a later handle or a child attaches them in the
 * same order and checks what it finds. Other tests change bytes, permissions or file kinds on disk
 * between two handles and expect the next open or attach to refuse them. Child processes report
 * through exit codes, since a failed expectation inside a child would not reach the parent's test
 * result. A creating handle holds the creation lock until it closes the chain or is destroyed, so
 * the tests end its scope or close its chain before the same arena is opened again.
 */
#include "ace/instant/file_map_mem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/magic.h"
#include "ace/core/test_support.h"
#include "ace/core/thread.h"
#include "ace/core/tracer.h"

namespace {

// Two small item kinds of the tests.
struct CounterItem {
    static constexpr const char* SIGNATURE = "BCNTR";
    // The two leading fields must match AceFileMapItem, because the arena links and identifies
    // items through them whatever follows.
    uint32_t next;
    int32_t signature;
    uint32_t value;
};
// Four units long against the three of CounterItem, so the two kinds differ in size as well as in
// signature.
struct FlagItem {
    static constexpr const char* SIGNATURE = "HDLSS";
    uint32_t next;
    int32_t signature;
    uint32_t flag;
    uint32_t extra;
};

// Runs body in a child process and returns its exit code (-1 when it did not exit).
template <typename Body>
int in_child(Body body) {
    // Empties the stdio buffer before the fork; otherwise the child would inherit pending output
    // and could print it a second time.
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        int code = 99;
        try {
            code = body();
        } catch (...) {
            // An exception must not unwind into the parent's test code copied into the child, so
            // it becomes exit code 98, apart from the small codes the bodies return.
            code = 98;
        }
        // _exit skips exit handlers and the destructors of objects inherited from the parent, so
        // the child cannot run the test's own teardown. The locals of body are already destroyed
        // here, including any arena handle it opened.
        _exit(code);
    }
    int status = 0;
    // A child ended by a signal has no exit code and also gives -1, so a crash cannot pass for a
    // result of 0.
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Copies the text into a string before the local arena that get_text was given goes out of scope;
// a null text becomes an empty string.
std::string exception_text(const AceException& e) {
    AceAttach arena;
    const char* text = e.get_text(&arena);
    return text ? text : "";
}

// Fixture that names arenas and their segment files below the base class's path() and can prepare
// an arena or alter its files while no handle is open.
class FileMapMemTest : public AceTempDirTest {
  protected:
    std::string arena_name(const char* name) const { return path(name); }
    // Must build the same name as the arena does, "%s#%u.qvs"; the tests use it to reach a file
    // without going through a handle.
    std::string segment(const char* name, int s) const {
        return path(name) + "#" + std::to_string(s) + ".qvs";
    }
    // Overwrites bytes of a file at a position.
    static void patch(const std::string& file, off_t at, const void* bytes, size_t n) {
        // Opened without O_CREAT, so a wrong name fails the assertion instead of producing a stray
        // file. The ASSERT macros leave only this helper; the calling test goes on.
        int fd = ::open(file.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, bytes, n, at), static_cast<ssize_t>(n));
        ::close(fd);
    }
    // Writes the value in host byte order, which matches the stored layout on a little-endian
    // machine.
    static void patch_u32(const std::string& file, off_t at, uint32_t value) { patch(file, at, &value, 4); }
    // Creates an arena with a counter (7) and a flag item (1, 2) and closes it.
    void make_two_items(const std::string& name, unsigned units = 1024) {
        // The counter takes units 14 to 16 and the flag item units 17 to 20, so `used` ends at 21.
        // The links are header to 14, 14 to 17, and 17 to itself. The tests that damage or
        // miscount items rely on these offsets.
        AceFileMapMem mem(name.c_str(), units);
        ASSERT_EQ(mem.existing, 0u);
        CounterItem* counter = mem.create_item<CounterItem>();
        ASSERT_NE(counter, nullptr);
        counter->value = 7;
        FlagItem* flag = mem.create_item<FlagItem>();
        ASSERT_NE(flag, nullptr);
        flag->flag = 1;
        flag->extra = 2;
        ASSERT_EQ(mem.close_item_chain(), 0);
    }
};

TEST_F(FileMapMemTest, NewArenaPlacesTheFirstItemBehindTheHeader) {
    std::string name = arena_name("fresh");
    {
        AceFileMapMem mem(name.c_str(), 1000);  // rounded down to 512 units
        EXPECT_EQ(mem.existing, 0u);
        EXPECT_EQ(mem.base_units(), 512u);
        EXPECT_EQ(mem.base_log2(), 9u);
        EXPECT_EQ(mem.used(), ACE_FILE_MAP_HEADER_UNITS);
        EXPECT_EQ(mem.header()->magic, ace_str_to_magic("MEMAN"));
        EXPECT_EQ(mem.header()->layout, (9u << 24) | (2u << 16) | 2u);
        CounterItem* item = mem.create_item<CounterItem>();
        ASSERT_NE(item, nullptr);
        // The header fills units 0 to 13, so the first item lands at offset 14, and the header's
        // link is set as soon as the item is created.
        EXPECT_EQ(mem.last_item(), 14u);
        EXPECT_EQ(mem.header()->next, 14u);
        EXPECT_EQ(item->signature, ace_str_to_magic("BCNTR"));
        EXPECT_EQ(mem.get_ptr(14), static_cast<void*>(item));
        EXPECT_EQ(mem.get_ptr(ACE_NO_OFFSET), nullptr);
        EXPECT_EQ(mem.get_ptr(mem.used()), nullptr);  // never handed out
        EXPECT_EQ(mem.close_item_chain(), 0);
        EXPECT_EQ(item->next, 14u);  // the last item names itself
        // The chain is closed: no more items.
        EXPECT_EQ(mem.create_item<CounterItem>(), nullptr);
    }
    // The file: owner-only, segment 0 of 512 units, the header as stored.
    struct stat st;
    // The destructor unmaps but keeps the file, so size, mode and header can be checked here
    // without a handle.
    ASSERT_EQ(stat(segment("fresh", 0).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 512 * 4);
    std::string bytes = read_file(segment("fresh", 0));
    uint32_t words[4];
    std::memcpy(words, bytes.data(), sizeof words);
    EXPECT_EQ(words[0], 14u);
    EXPECT_EQ(static_cast<int32_t>(words[1]), ace_str_to_magic("MEMAN"));
    EXPECT_EQ(words[3], 17u);  // header + one 12-byte item
}

TEST_F(FileMapMemTest, EmptyChainMarksTheHeaderAsLast) {
    std::string name = arena_name("empty");
    {
        AceFileMapMem mem(name.c_str(), 64);
        EXPECT_EQ(mem.close_item_chain(), 0);
        // With no items the header itself is the last element; its own offset is 0, so the
        // self-link that marks the end is also 0.
        EXPECT_EQ(mem.header()->next, 0u);
    }
    AceFileMapMem again(name.c_str(), 64);
    EXPECT_EQ(again.existing, 1u);
    EXPECT_EQ(again.attach_item<CounterItem>(), nullptr);
    EXPECT_TRUE(defaults_.has("Trying to attach an item behind the last item in shared memory.\n"));
    // The failed attach did not move the handle's position: it still stands on the header, which
    // is the last element, hence 0 and not -1.
    EXPECT_EQ(again.close_item_chain(), 0);
}

TEST_F(FileMapMemTest, SecondProcessAttachesTheSameItems) {
    std::string name = arena_name("shared");
    make_two_items(name, 1024);
    // Another process, opening with another size, takes the creator's.
    int code = in_child([&] {
        // Each failing step returns its own code, so the exit status tells which check broke: 1
        // for the size, 2 for the items, 3 for the chain end.
        AceFileMapMem mem(name.c_str(), 64);
        if (mem.existing != 1 || mem.base_units() != 1024) return 1;
        CounterItem* counter = mem.attach_item<CounterItem>();
        FlagItem* flag = mem.attach_item<FlagItem>();
        if (!counter || !flag || counter->value != 7 || flag->flag != 1 || flag->extra != 2) return 2;
        if (mem.close_item_chain() != 0) return 3;
        counter->value = 8;  // the mapping is shared
        return 0;
    });
    EXPECT_EQ(code, 0);
    AceFileMapMem mem(name.c_str(), 1024);
    CounterItem* counter = mem.attach_item<CounterItem>();
    ASSERT_NE(counter, nullptr);
    // The child changed the value through its own mapping and has exited; a fresh handle here must
    // read 8 from the file, not the 7 stored at creation.
    EXPECT_EQ(counter->value, 8u);
}

TEST_F(FileMapMemTest, AttachingTooManyOrInTheWrongOrderFails) {
    std::string name = arena_name("order");
    make_two_items(name);
    {
        AceFileMapMem mem(name.c_str(), 1024);
        ASSERT_NE(mem.attach_item<CounterItem>(), nullptr);
        ASSERT_NE(mem.attach_item<FlagItem>(), nullptr);
        EXPECT_EQ(mem.attach_item<CounterItem>(), nullptr);
        EXPECT_TRUE(defaults_.has("Trying to attach an item behind the last item in shared memory.\n"));
        // The refused third attach leaves the flag item as the one attached last, and that is the
        // end of the chain.
        EXPECT_EQ(mem.close_item_chain(), 0);
    }
    {
        AceFileMapMem mem(name.c_str(), 1024);
        // The header links to the counter, so asking for a flag item first meets the signature
        // "BCNTR" where "HDLSS" is expected.
        EXPECT_EQ(mem.attach_item<FlagItem>(), nullptr);
        EXPECT_TRUE(defaults_.has("Unexpected shared memory item signature.\n"));
    }
    {
        // Attaching fewer items than the arena holds.
        AceFileMapMem mem(name.c_str(), 1024);
        ASSERT_NE(mem.attach_item<CounterItem>(), nullptr);
        // The counter links on to the flag item at 17 instead of to itself, so the chain is
        // reported as not fully attached.
        EXPECT_EQ(mem.close_item_chain(), -1);
        // Nothing is created in an arena that existed.
        EXPECT_EQ(mem.create_item<CounterItem>(), nullptr);
    }
}

TEST_F(FileMapMemTest, AllocationNeverStraddlesTwoSegments) {
    std::string name = arena_name("straddle");
    AceFileMapMem mem(name.c_str(), 16);  // segments of 16, 32, 64, ... units
    ASSERT_EQ(mem.used(), 14u);
    // 3 units from 14 would cross into segment 1 at 16: placed at 16.
    EXPECT_EQ(mem.alloc(12, 4), 16u);
    // Units 14 and 15 are skipped for good: the counter moves from 14 straight to 16 + 3 = 19.
    EXPECT_EQ(mem.used(), 19u);
    EXPECT_EQ(mem.num_segments(), 1u);  // allocation opens nothing
    // Translating the offset is what attaches segment 1; the allocation only moved the counter.
    char* p = static_cast<char*>(mem.get_ptr(16));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(mem.num_segments(), 2u);
    std::memset(p, 0x5a, 12);
    // Units 16..47 are segment 1: its file holds them from its start.
    std::string bytes = read_file(segment("straddle", 1));
    ASSERT_EQ(bytes.size(), 32u * 4);
    EXPECT_EQ(bytes.substr(0, 12), std::string(12, '\x5a'));
    // Alignment in units, then a request larger than the rest of segment 1.
    EXPECT_EQ(mem.alloc(4, 8), 20u);
    // From 21, 40 units would run to 61, past the end of segment 1 at 48, so the area moves there
    // and `used` becomes 88.
    EXPECT_EQ(mem.alloc(160, 4), 48u);  // 40 units: segment 2 (48..111)
    EXPECT_EQ(mem.get_range(48, 160), mem.get_ptr(48));
    // 260 bytes are 65 units, ending at 113, beyond `used` at 88.
    EXPECT_EQ(mem.get_range(48, 64 * 4 + 4), nullptr);  // past what was handed out
    // All 40 units from 20 lie below `used`, but they end at 60 while segment 1 ends at 48. The
    // two mappings need not be adjacent, so no single pointer can cover the range.
    EXPECT_EQ(mem.get_range(20, 4 * 40), nullptr);      // would cross a segment end
}

TEST_F(FileMapMemTest, AllocationFailsWhenOffsetsRunOut) {
    AceFileMapMem mem(arena_name("full").c_str(), 16);
    // 2^30 units each: they land in segments 26 and 27 (no files are made).
    EXPECT_EQ(mem.alloc(0xFFFFFFFFu, 4), (1u << 30) - 16);
    // The first area fills segment 26 exactly, so the second starts where segment 27 begins, at 16
    // * (2^27 - 1) = 2^31 - 16.
    EXPECT_EQ(mem.alloc(0xFFFFFFFFu, 4), (1u << 31) - 16);
    // A third area would end at 2^32 - 16, where offset plus base reaches 2^32, so it is refused.
    EXPECT_EQ(mem.alloc(0xFFFFFFFFu, 4), ACE_NO_OFFSET);
    EXPECT_EQ(mem.num_segments(), 1u);
    // The refused request left `used` alone: a small one still succeeds right behind the second
    // area.
    EXPECT_EQ(mem.alloc(4, 4), (1u << 31) - 16 + (1u << 30));
}

TEST_F(FileMapMemTest, TwoProcessesAllocateDisjointRanges) {
    std::string name = arena_name("race");
    {
        AceFileMapMem mem(name.c_str(), 256);
        // The arena is complete before any fork, so both workers attach to it and neither waits
        // for the creation lock.
        ASSERT_EQ(mem.close_item_chain(), 0);
    }
    constexpr int kWorkers = 2, kAllocs = 1500;
    int fds[kWorkers][2];
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    std::vector<pid_t> pids;
    for (int w = 0; w < kWorkers; w++) {
        ASSERT_EQ(pipe(fds[w]), 0);
        fflush(stdout);
        pid_t pid = fork();
        if (pid == 0) {
            int code = 0;
            try {
                AceFileMapMem mem(name.c_str(), 256);
                char start;
                // Blocks until the parent has forked both workers, so that their allocations
                // overlap in time; each worker consumes one of the two bytes.
                if (read(go[0], &start, 1) != 1) _exit(3);
                for (int i = 0; i < kAllocs && code == 0; i++) {
                    // Sizes run from 4 to 92 bytes, 1 to 23 units. Together the workers take about
                    // 36,000 units, so they also compete across segment ends, up to segment 7,
                    // which starts at 256 * 127 = 32512.
                    unsigned bytes = 4 + 4 * ((i * 7 + w * 3) % 23);
                    unsigned offset = mem.alloc(bytes, (i % 3) ? 4 : 8);
                    char* p = static_cast<char*>(mem.get_ptr(offset));
                    if (!p || mem.get_range(offset, bytes) != p) {
                        code = 1;
                        break;
                    }
                    std::memset(p, 'a' + w, bytes);  // its own mark in every unit
                    uint32_t record[2] = {offset, bytes};
                    if (write(fds[w][1], record, sizeof record) != sizeof record) code = 2;
                }
            } catch (...) {
                code = 4;
            }
            _exit(code);
        }
        ASSERT_GT(pid, 0);
        // The parent must drop its write end before the next fork, or the pipe would stay open in
        // the parent or the other child and the read loop below would not see its end.
        close(fds[w][1]);
        pids.push_back(pid);
    }
    ASSERT_EQ(write(go[1], "xx", 2), 2);
    std::vector<std::pair<uint64_t, uint64_t>> ranges;  // [start, end) in units, worker
    std::vector<int> owner;
    for (int w = 0; w < kWorkers; w++) {
        uint32_t record[2];
        while (read(fds[w][0], record, sizeof record) == sizeof record) {
            // The end is exclusive and rounded up to units: 92 bytes at offset 100 give the range
            // 100 to 123.
            ranges.emplace_back(record[0], record[0] + (record[1] + 3) / 4);
            owner.push_back(w);
        }
        close(fds[w][0]);
    }
    close(go[0]);
    close(go[1]);
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    // A worker that stopped early or lost a record would leave fewer ranges, and the overlap check
    // alone would not notice.
    ASSERT_EQ(ranges.size(), static_cast<size_t>(kWorkers * kAllocs));
    // Indices are sorted instead of the ranges, so that ranges[i] and owner[i] keep describing the
    // same allocation for the last check.
    std::vector<size_t> order(ranges.size());
    for (size_t i = 0; i < order.size(); i++) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return ranges[a] < ranges[b]; });
    // In order of start, comparing neighbours is enough: if each range ends before the next
    // begins, no two ranges overlap.
    for (size_t i = 1; i < order.size(); i++)
        ASSERT_LE(ranges[order[i - 1]].second, ranges[order[i]].first) << "overlapping allocations";
    // Every area still holds its owner's mark.
    AceFileMapMem mem(name.c_str(), 256);
    for (size_t i = 0; i < ranges.size(); i++) {
        const char* p = static_cast<const char*>(mem.get_ptr(static_cast<unsigned>(ranges[i].first)));
        ASSERT_NE(p, nullptr);
        // Looks at the first byte of the area: the other worker's letter there would mean that
        // both had written to the same place.
        ASSERT_EQ(p[0], 'a' + owner[i]);
    }
}

TEST_F(FileMapMemTest, ThreadsAllocateAndTranslateThroughOneHandle) {
    AceFileMapMem mem(arena_name("threads").c_str(), 64);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&, t] {
            AceWorkerScope registered;  // kernel calls from another thread
            for (int i = 0; i < 400; i++) {
                // Four threads make 400 allocations each, of 4 to 8 units, so new segments are
                // needed while other threads are translating offsets.
                unsigned offset = mem.alloc(16 + 4 * (i % 5), 4);
                uint32_t* p = static_cast<uint32_t*>(mem.get_ptr(offset));
                if (!p) {
                    failures++;
                    continue;
                }
                // The value is unique to the thread and step, as i stays below 100000: thread 2 at
                // step 5 writes 200005.
                p[0] = static_cast<uint32_t>(t * 100000 + i);
                if (static_cast<uint32_t*>(mem.get_ptr(offset))[0] != static_cast<uint32_t>(t * 100000 + i))
                    failures++;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    // About 9,600 units reach into segment 7, which starts at 64 * 127 = 8128, so the bound of 4
    // leaves ample room.
    EXPECT_GT(mem.num_segments(), 4u);
}

TEST_F(FileMapMemTest, ConcurrentCreatorsMakeOneArena) {
    std::string name = arena_name("creators");
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    std::vector<pid_t> pids;
    for (int w = 0; w < 2; w++) {
        fflush(stdout);
        pid_t pid = fork();
        if (pid == 0) {
            char c;
            if (read(go[0], &c, 1) != 1) _exit(3);
            int code = 1;
            try {
                // Either child may win. The loser's constructor waits for the lock, so once it
                // returns, the winner's chain is complete and `existing` is 1.
                AceFileMapMem mem(name.c_str(), 128);
                if (mem.existing == 0) {
                    CounterItem* counter = mem.create_item<CounterItem>();
                    usleep(20000);  // let the other process try to open meanwhile
                    FlagItem* flag = mem.create_item<FlagItem>();
                    if (counter && flag) {
                        counter->value = 41;
                        flag->flag = 42;
                        // The values are stored before the chain is closed, because closing
                        // releases the lock and the other process may read them at once.
                        code = mem.close_item_chain() == 0 ? 10 : 1;
                    }
                } else {
                    CounterItem* counter = mem.attach_item<CounterItem>();
                    FlagItem* flag = mem.attach_item<FlagItem>();
                    if (counter && flag && counter->value == 41 && flag->flag == 42 &&
                        mem.close_item_chain() == 0)
                        code = 20;
                }
            } catch (...) {
                code = 2;
            }
            _exit(code);
        }
        ASSERT_GT(pid, 0);
        pids.push_back(pid);
    }
    ASSERT_EQ(write(go[1], "xx", 2), 2);
    std::vector<int> codes;
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        codes.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }
    close(go[0]);
    close(go[1]);
    std::sort(codes.begin(), codes.end());
    // Sorted because either process may be the creator. Two codes of 10 would mean that both had
    // created the arena.
    EXPECT_EQ(codes, (std::vector<int>{10, 20}));
}

TEST_F(FileMapMemTest, SegmentsOthersMayWriteAreRefused) {
    for (mode_t mode : {mode_t(0620), mode_t(0602)}) {
        // The mode goes into the name in decimal, giving "shared400" and "shared386", so each case
        // gets files of its own.
        const std::string base = "shared" + std::to_string(mode);
        std::string name = arena_name(base.c_str());
        make_two_items(name, 512);
        ASSERT_EQ(chmod(segment(base.c_str(), 0).c_str(), mode), 0);
        EXPECT_THROW(AceFileMapMem(name.c_str(), 512), AceException) << std::oct << mode;
        ASSERT_EQ(chmod(segment(base.c_str(), 0).c_str(), 0600), 0);
        // With the mode restored the same file opens as an existing arena, so the refusal neither
        // removed nor reset it.
        AceFileMapMem mem(name.c_str(), 512);
        EXPECT_NE(mem.existing, 0u);
    }
}

TEST_F(FileMapMemTest, DamagedHeadersAreRefused) {
    // One 32-bit word to overwrite in segment 0: byte 0 holds the first link, 4 the magic, 8 the
    // layout and 12 `used`.
    struct Case {
        const char* what;
        off_t at;
        uint32_t value;
    };
    // Each value breaks one rule. The arena has 512 units with `used` at 21, so a first link of
    // 5000 lies outside what was handed out, and a `used` of 3 would fall inside the 14-unit
    // header.
    const Case cases[] = {
        {"bad magic", 4, 0x12345},
        {"base size beyond 2^30 units", 8, (40u << 24) | (2u << 16) | 2u},
        {"base size below 16 units", 8, (2u << 24) | (2u << 16) | 2u},
        {"unit of 8 bytes", 8, (9u << 24) | (3u << 16) | 2u},
        {"used past the offsets", 12, 0xFFFFFFF0u},
        {"used below the header", 12, 3},
        {"first item beyond used", 0, 5000},
    };
    for (const Case& c : cases) {
        std::string name = arena_name("damaged");
        make_two_items(name, 512);
        patch_u32(segment("damaged", 0), c.at, c.value);
        try {
            AceFileMapMem mem(name.c_str(), 512);
            ADD_FAILURE() << c.what << " was accepted";
        } catch (const AceException& e) {
            EXPECT_EQ(exception_text(e),
                      "Invalid shared memory header!: Filename: '" + segment("damaged", 0) + "'")
                << c.what;
        }
        // All cases share one name, so the damaged file has to go; make_two_items would otherwise
        // find an existing arena and fail.
        std::remove(segment("damaged", 0).c_str());
    }
    // The low 16 bits of the layout are not checked.
    std::string name = arena_name("layout");
    make_two_items(name, 512);
    patch_u32(segment("layout", 0), 8, (9u << 24) | (2u << 16) | 7u);
    AceFileMapMem mem(name.c_str(), 512);
    EXPECT_EQ(mem.existing, 1u);
}

TEST_F(FileMapMemTest, DamagedItemLinksAreRefused) {
    std::string name = arena_name("links");
    make_two_items(name, 512);
    // The counter (at 14) links to 2000, far beyond what was handed out.
    patch_u32(segment("links", 0), 14 * 4, 2000);
    {
        AceFileMapMem mem(name.c_str(), 512);
        // The header's link to 14 is intact, so the counter still attaches; its damaged link
        // matters only when the next item is asked for.
        ASSERT_NE(mem.attach_item<CounterItem>(), nullptr);
        EXPECT_EQ(mem.attach_item<FlagItem>(), nullptr);
        EXPECT_TRUE(defaults_.has("Invalid shared memory item offset 2000.\n"));
    }
    // A link pointing back (a cycle) is refused as well.
    patch_u32(segment("links", 0), 14 * 4, 0);
    AceFileMapMem mem(name.c_str(), 512);
    ASSERT_NE(mem.attach_item<CounterItem>(), nullptr);
    EXPECT_EQ(mem.attach_item<FlagItem>(), nullptr);
    EXPECT_TRUE(defaults_.has("Invalid shared memory item offset 0.\n"));
    // The counter links to 0 and not to itself at 14, so it does not count as the last item.
    EXPECT_EQ(mem.close_item_chain(), -1);
}

TEST_F(FileMapMemTest, SegmentFilesOfOthersOrLinksAreRefused) {
    std::string name = arena_name("link");
    std::string target = path("elsewhere");
    write_file(target, "");
    ASSERT_EQ(symlink(target.c_str(), segment("link", 0).c_str()), 0);
    try {
        AceFileMapMem mem(name.c_str(), 64);
        ADD_FAILURE() << "a symbolic link was followed";
    } catch (const AceException& e) {
        // ELOOP is what open reports for a symbolic link under O_NOFOLLOW; the message carries the
        // error number behind the file name.
        EXPECT_EQ(exception_text(e), "Couldn't open file handle for shared memory!: Filename: '" +
                                         segment("link", 0) + "' / Error: " + std::to_string(ELOOP));
    }
    // Had the link been followed, the new arena would have been sized inside the target; it must
    // still be empty.
    EXPECT_EQ(read_file(target), "");
    // A directory where a segment should be.
    ASSERT_EQ(mkdir(segment("dir", 0).c_str(), 0700), 0);
    EXPECT_THROW(AceFileMapMem(arena_name("dir").c_str(), 64), AceException);
}

TEST_F(FileMapMemTest, VerboseReportsUnderTheTraceSwitch) {
    AceTracer::set("INSTANT_UPDATE_VERBOSE", 1);
    {
        AceFileMapMem mem(arena_name("verbose").c_str(), 64);
        mem.create_item<CounterItem>();
        mem.close_item_chain();
        AceSnapshot* snapshot = new AceSnapshot(2);
        EXPECT_EQ(snapshot->incr_ref(), 2);
        EXPECT_EQ(snapshot->decr_ref(), 1);
        // Lowering the count does not delete the object; the holder does that, here with the count
        // still at 1.
        delete snapshot;
        int cells[3] = {5, 0, 7};
        // The object gets its own copy of the cells, which is why a local array will do; its
        // destructor then reports the reference count of 1, the size and the publication number.
        delete new AceSnapshot(3, 4, cells);
    }
    // Switched off before the checks, so that the last part can show that the same kind of object
    // adds no message.
    AceTracer::set("INSTANT_UPDATE_VERBOSE", 0);
    EXPECT_TRUE(defaults_.has("[IU_VERBOSE] Instant file mapped shared memory (" + segment("verbose", 0) +
                              ") virtual start address "));
    EXPECT_TRUE(defaults_.has(" with 64 units"));
    EXPECT_TRUE(defaults_.has("[IU_VERBOSE] Last instant structure at 14"));
    EXPECT_TRUE(defaults_.has("of size 2 and signature 0. Item array has not been initialized."));
    EXPECT_TRUE(defaults_.has(") incr ref 2"));
    EXPECT_TRUE(defaults_.has(") decr ref 1"));
    EXPECT_TRUE(defaults_.has("of size 3 and signature 4: 5 0 7"));
    EXPECT_TRUE(defaults_.has("(ref 1, num 3, sign 4) destructor deletes item array"));
    size_t before = defaults_.messages.size();
    delete new AceSnapshot(1);
    EXPECT_EQ(defaults_.messages.size(), before);  // quiet with the switch off
}

TEST(AceSnapshotCursorTest, CellsAdvanceAndSixtyFourBitValuesGoLowFirst) {
    AceSnapshot snapshot(5);
    EXPECT_EQ(snapshot.ref.load(), 1);
    EXPECT_EQ(snapshot.sign, 0u);
    int* cursor = ace_snapshot_items(&snapshot);
    EXPECT_EQ(ace_put_int_advance(&cursor, -3), 1);
    EXPECT_EQ(ace_put_int64_advance(&cursor, 0x0000000500000007LL), 2);
    EXPECT_EQ(ace_put_int64_advance(&cursor, 0), 2);
    // The two zero cells serve as a placeholder filled in afterwards. -2 becomes 0xFFFFFFFE and
    // 0xFFFFFFFF, read back as the cells -2 and -1, and the cursor does not move.
    ace_patch_int64_behind(&cursor, -2);
    EXPECT_EQ(cursor, snapshot.items + 5);
    EXPECT_EQ(snapshot.items[1], 7);
    EXPECT_EQ(snapshot.items[2], 5);
    EXPECT_EQ(snapshot.items[3], -2);
    EXPECT_EQ(snapshot.items[4], -1);
    cursor = ace_snapshot_items(&snapshot);
    EXPECT_EQ(ace_get_int_advance(&cursor), -3);
    EXPECT_EQ(ace_get_int64_advance(&cursor), 0x0000000500000007LL);
    EXPECT_EQ(ace_get_int64_advance(&cursor), -2);
    AceAttach arena;
    // The text shows the cells as unsigned numbers, so -3 appears as 2^32 - 3 = 4294967293.
    EXPECT_STREQ(snapshot.to_text(&arena), "4294967293 7 5 4294967294 4294967295");
}

TEST_F(FileMapMemTest, PublicationsAlternateBuffers) {
    std::string name = arena_name("snap");
    {
        AceFileMapMem mem(name.c_str(), 256);
        SnapshotSharedItem* item = ace_snapshot_item_create(&mem, 3);
        ASSERT_NE(item, nullptr);
        ASSERT_EQ(mem.used(), 14u + 9u);  // 12 + 8 * 3 bytes
        ASSERT_EQ(mem.close_item_chain(), 0);
        int cells[3] = {0, 0, 0};
        EXPECT_EQ(ace_snapshot_read(item, 3, cells), 0u);  // nothing published yet
        int first[3] = {1, 2, 3}, second[3] = {4, 5, 6};
        EXPECT_EQ(ace_snapshot_publish(item, 3, first), 1u);
        // Publication 1 goes to buffer 1 and publication 2 to buffer 0, so a publication leaves
        // the one before it intact for readers still copying it.
        EXPECT_EQ(item->buffer(1, 3)[0], 1u);
        EXPECT_EQ(ace_snapshot_publish(item, 3, second), 2u);
        EXPECT_EQ(item->buffer(0, 3)[2], 6u);
        EXPECT_EQ(item->buffer(1, 3)[2], 3u);  // the previous publication is kept
        EXPECT_EQ(ace_snapshot_is_current(item, 3, second), 1);
        EXPECT_EQ(ace_snapshot_is_current(item, 3, first), 0);
    }
    // Another process takes the published state.
    int code = in_child([&] {
        AceFileMapMem mem(name.c_str(), 256);
        SnapshotSharedItem* item = mem.attach_item<SnapshotSharedItem>(SnapshotSharedItem::bytes(3));
        if (!item) return 1;
        AceSnapshot* snapshot = ace_snapshot_take(item, 3);
        AceAttach arena;
        int ok = snapshot->sign == 2 && std::strcmp(snapshot->to_text(&arena), "4 5 6") == 0;
        delete snapshot;
        return ok ? 0 : 2;
    });
    EXPECT_EQ(code, 0);
    // Attaching with more cells than the item holds is refused.
    AceFileMapMem mem(name.c_str(), 256);
    // Four cells need 44 bytes, 11 units from offset 14, which would end at 25 while `used` is 23.
    EXPECT_EQ(mem.attach_item<SnapshotSharedItem>(SnapshotSharedItem::bytes(4)), nullptr);
}

TEST_F(FileMapMemTest, ReadersNeverSeeATornSnapshot) {
    AceFileMapMem mem(arena_name("torn").c_str(), 1024);
    constexpr unsigned kCells = 48;
    SnapshotSharedItem* item = ace_snapshot_item_create(&mem, kCells);
    ASSERT_NE(item, nullptr);
    ASSERT_EQ(mem.close_item_chain(), 0);
    std::atomic<bool> done{false};
    std::atomic<int> torn{0}, reads{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; r++)
        readers.emplace_back([&] {
            AceWorkerScope registered;  // kernel calls from another thread
            int cells[kCells];
            while (!done.load(std::memory_order_acquire)) {
                unsigned sign = ace_snapshot_read(item, kCells, cells);
                if (sign == 0) continue;  // nothing published yet: zeros
                for (unsigned i = 0; i < kCells; i++)
                    if (cells[i] != static_cast<int>(sign * 1000 + i)) {
                        torn++;
                        break;
                    }
                reads++;
            }
        });
    int cells[kCells];
    // Publish at least 20,000 times, and on until the readers have copied often.
    for (unsigned n = 1; n <= 20000 || (reads.load() < 5000 && n < 1000000); n++) {
        for (unsigned i = 0; i < kCells; i++) cells[i] = static_cast<int>(n * 1000 + i);
        // This thread is the only writer, so the publication numbers follow the loop counter
        // without gaps.
        ASSERT_EQ(ace_snapshot_publish(item, kCells, cells), n);
    }
    done.store(true, std::memory_order_release);
    for (auto& t : readers) t.join();
    EXPECT_EQ(torn.load(), 0);
    // Without a completed read, the zero count of torn copies would prove nothing.
    EXPECT_GT(reads.load(), 0);
}

}  // namespace
