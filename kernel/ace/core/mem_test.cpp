#include "ace/core/mem.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "ace/core/platform.h"
#include "ace/core/reporter.h"
#include "ace/core/test_support.h"

namespace {

// Collects every message written to it.
class CollectReporter : public AceReporter {
  public:
    int write(const char* text) override {
        out += text;
        return int(std::strlen(text));
    }
    std::string out;
};

std::vector<std::string> class_lines(const std::string& report) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while ((pos = report.find("HEAD\t", pos)) != std::string::npos) {
        size_t end = report.find('\n', pos);
        lines.push_back(report.substr(pos, end - pos));
        pos = end;
    }
    return lines;
}

// Each test that changes pooling runs on a registered thread of its own, so
// the process heap keeps its state for the other tests. Heaps are reused once
// idle and keep their pooling limit, so these tests need a heap that was never
// set up. CTest runs every test in a process of its own; when an earlier test
// of the same process has set up the heap handed out, the test runs again
// alone in a new process of this binary, and fails when even that has none.
template <class F>
void on_own_heap(F f) {
    bool fresh = false;
    std::thread t([&] {
        AceMem::attach();
        fresh = AceMem::get_limit() == -1;
        if (fresh) f();
        AceMem::detach();
    });
    t.join();
    if (fresh) return;
    ASSERT_EQ(std::getenv("QV_MEM_TEST_ALONE"), nullptr) << "a new process handed out a heap set up before";
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        setenv("QV_MEM_TEST_ALONE", "1", 1);
        char* args[] = {const_cast<char*>("/proc/self/exe"), filter.data(), nullptr};
        execv("/proc/self/exe", args);
        _exit(127);
    }
    int status = 0;
    ASSERT_GT(pid, 0);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the test failed in a process of its own";
}
#define ON_OWN_HEAP(...) on_own_heap(__VA_ARGS__)

TEST(AceMemTest, InitLimitsAndClasses) {
    ON_OWN_HEAP([] {
        ace_alloc_init(10);
        EXPECT_EQ(AceMem::get_limit(), 64);
        // Every class serves the smallest class payload >= the request.
        const int expected[][2] = {{0, 0},   {1, 8},   {8, 8},   {9, 16}, {17, 24},
                                   {25, 32}, {33, 48}, {49, 64}, {64, 64}};
        for (auto& e : expected) {
            AceMemBlock* b = AceMem::alloc(e[0]);
            EXPECT_EQ(AceMem::class_payload(b), e[1]) << "size " << e[0];
            AceMem::free(b);
        }
        AceMemBlock* sys = AceMem::alloc(65);
        EXPECT_EQ(sys->chunk, nullptr);
        AceMem::free(sys);
    });
}

TEST(AceMemTest, LimitKeptSwitchedOffAndRestored) {
    ON_OWN_HEAP([] {
        ace_alloc_init(2000);
        ace_alloc_init(500);
        EXPECT_EQ(AceMem::get_limit(), 2000);
        ace_alloc_init(0);
        EXPECT_EQ(AceMem::get_limit(), -2000);
        AceMemBlock* b = AceMem::alloc(10);
        EXPECT_EQ(b->chunk, nullptr) << "pooling off gives system blocks";
        AceMem::free(b);
        ace_alloc_init(5);
        EXPECT_EQ(AceMem::get_limit(), 2000);
        // The classes of the limit 2000, as the statistics list them.
        std::vector<void*> blocks;
        for (int s : {0, 8, 16, 24, 32, 48, 64, 96, 128, 192, 256, 384, 512, 768, 1024, 1536, 2000})
            blocks.push_back(AceMem::operator new(size_t(s)));
        CollectReporter r;
        ace_alloc_show(&r);
        auto lines = class_lines(r.out);
        ASSERT_EQ(lines.size(), 17u) << r.out;
        EXPECT_EQ(lines.front(), "HEAD\tmaximum\tsize:\t2000\tin use:\t1\tmax:\t1");
        EXPECT_EQ(lines.back(), "HEAD\tmarks\tsize:\t0\tin use:\t1\tmax:\t1");
        for (void* p : blocks) AceMem::operator delete(p);
    });
}

TEST(AceMemTest, ReallocAfterPoolingOffKeepsBytesWithinTheNewBlock) {
    ON_OWN_HEAP([] {
        ace_alloc_init(2000);
        auto* p = static_cast<unsigned char*>(AceMem::operator new(2000));
        for (int i = 0; i < 2000; ++i) p[i] = static_cast<unsigned char>(i);
        auto* same = static_cast<unsigned char*>(ace_realloc(p, 1990));
        EXPECT_EQ(same, p) << "a block whose class still fits is kept";
        ace_alloc_init(0);
        // Shrinking must copy only what the new (system) block holds.
        auto* q = static_cast<unsigned char*>(ace_realloc(p, 100));
        ASSERT_NE(q, nullptr);
        for (int i = 0; i < 100; ++i) ASSERT_EQ(q[i], static_cast<unsigned char>(i));
        auto* r = static_cast<unsigned char*>(ace_realloc(q, 5000));
        for (int i = 0; i < 100; ++i) ASSERT_EQ(r[i], static_cast<unsigned char>(i));
        AceMem::operator delete(r);
        ace_alloc_init(1);
    });
}

TEST(AceMemTest, ReallocRefusesChainedBlocks) {
    AceAttach arena;
    arena.malloc(10);
    void* p = arena.malloc(10);  // its link word points at the older block
    EXPECT_EQ(ace_realloc(p, 20), nullptr);
}

TEST(AceMemTest, RemoteFreeReturnsOnlyAfterDrain) {
    std::vector<void*> blocks;
    std::atomic<int> phase{0};
    CollectReporter before, after;
    std::thread owner([&] {
        AceMem::attach();
        ace_alloc_init(2000);
        for (int i = 0; i < 100; ++i) blocks.push_back(AceMem::operator new(40));
        phase = 1;
        while (phase != 2) std::this_thread::yield();
        // The other thread freed them into our remote list: still counted as used.
        ace_alloc_show(&before);
        AceMem::detach();  // drains the remote list
        phase = 3;
    });
    while (phase != 1) std::this_thread::yield();
    std::thread freer([&] {
        AceMem::attach();
        for (void* p : blocks) AceMem::operator delete(p);
        AceMem::detach();
    });
    freer.join();
    phase = 2;
    owner.join();
    auto lines = class_lines(before.out);
    ASSERT_EQ(lines.size(), 1u) << before.out;
    EXPECT_EQ(lines[0], "HEAD\tnormal\tsize:\t48\tin use:\t100\tmax:\t100");
    // After the drain, a reused heap has no block of that class in use.
    std::thread again([&] {
        AceMem::attach();
        ace_alloc_show(&after);
        AceMem::detach();
    });
    again.join();
    EXPECT_TRUE(class_lines(after.out).empty()) << after.out;
}

TEST(AceMemTest, ChunkListsAndClean) {
    ON_OWN_HEAP([] {
        ace_alloc_init(2000);
        // Blocks of 2000 bytes: 31 per chunk with the strict carve rule.
        std::vector<void*> blocks;
        for (int i = 0; i < 40; ++i) blocks.push_back(AceMem::operator new(2000));
        for (void* p : blocks) AceMem::operator delete(p);
        CollectReporter r;
        ace_alloc_show(&r);
        EXPECT_NE(r.out.find("\t0\tblocks out of\t2\ttotal"), std::string::npos) << r.out;
        ace_alloc_clean();
        CollectReporter r2;
        ace_alloc_show(&r2);
        EXPECT_NE(r2.out.find("\t0\tblocks out of\t0\ttotal"), std::string::npos) << r2.out;
    });
}

TEST(AceMemTest, WarningLimitReportsLargeRequests) {
    CollectReporter r;
    AceReporter* old = AceReporter::use_default();
    AceReporter::set_as_default(&r);
    ace_alloc_warning(100);
    void* small = AceMem::operator new(100);
    void* big = AceMem::operator new(101);
    ace_alloc_warning(0);
    AceReporter::set_as_default(old);
    EXPECT_EQ(r.out, "Allocation of 101 bytes crossing limit of 100 bytes!\n");
    AceMem::operator delete(small);
    AceMem::operator delete(big);
}

// A host call's scope keeps the warnings of every allocation made inside it,
// nested scopes included, and the outermost one reports them when it ends; a
// reporter that allocates meanwhile is warned at once, not kept.
TEST(AceMemTest, WarningsKeptByHostCallsAreReportedWhenTheOutermostEnds) {
    struct Allocating : CollectReporter {
        int write(const char* text) override {
            CollectReporter::write(text);
            if (!std::strstr(text, " 150 "))
                AceMem::operator delete(AceMem::operator new(150));  // warned itself
            return 0;
        }
    } r;
    AceReporter* old = AceReporter::use_default();
    AceReporter::set_as_default(&r);
    ace_alloc_warning(100);
    std::vector<void*> blocks;
    int reported = -1;
    {
        AceAllocWarningsKept outer;
        blocks.push_back(AceMem::operator new(101));
        {
            AceAllocWarningsKept nested;
            blocks.push_back(AceMem::operator new(102));
            EXPECT_EQ(nested.release(), 0);  // not the outermost: kept on
            EXPECT_EQ(nested.release(), 0);
        }
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(ace_kept_alloc_warnings(), 2);
        reported = outer.release();
        blocks.push_back(AceMem::operator new(103));  // the scope has ended
    }
    ace_alloc_warning(0);
    AceReporter::set_as_default(old);
    for (void* p : blocks) AceMem::operator delete(p);
    EXPECT_EQ(reported, 2);
    EXPECT_EQ(ace_kept_alloc_warnings(), 0);
    EXPECT_EQ(r.out,
              "Allocation of 101 bytes crossing limit of 100 bytes!\n"
              "Allocation of 150 bytes crossing limit of 100 bytes!\n"
              "Allocation of 102 bytes crossing limit of 100 bytes!\n"
              "Allocation of 150 bytes crossing limit of 100 bytes!\n"
              "Allocation of 103 bytes crossing limit of 100 bytes!\n"
              "Allocation of 150 bytes crossing limit of 100 bytes!\n");
}

// Beyond the kept number the warnings are counted, and one line reports them.
TEST(AceMemTest, WarningsBeyondTheKeptNumberAreCounted) {
    struct Counting : AceReporter {
        int write(const char* text) override {
            n++;
            last = text;
            return 0;
        }
        int n = 0;
        std::string last;
    } r;
    AceReporter* old = AceReporter::use_default();
    AceReporter::set_as_default(&r);
    ace_alloc_warning(100);
    int reported = 0;
    {
        AceAllocWarningsKept call;
        for (int i = 0; i < ACE_ALLOC_WARNINGS_KEPT + 5; i++)
            AceMem::operator delete(AceMem::operator new(200));
        reported = call.release();
    }
    ace_alloc_warning(0);
    AceReporter::set_as_default(old);
    EXPECT_EQ(reported, ACE_ALLOC_WARNINGS_KEPT + 1);
    EXPECT_EQ(r.n, ACE_ALLOC_WARNINGS_KEPT + 1);
    EXPECT_EQ(
        r.last,
        "5 further allocations crossed the warning limit while one call ran; their warnings were not kept\n");
}

TEST(AceAttachTest, ArenaOperations) {
    AceAttach arena;
    void* a = arena.malloc(0);
    void* b = arena.malloc(0);
    EXPECT_NE(a, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(arena.strdup(nullptr), nullptr);
    EXPECT_STREQ(arena.strdup("abc", -1), "abc");
    EXPECT_STREQ(arena.strdup("abcdef", 3), "abc");
    auto* z = static_cast<unsigned char*>(arena.calloc(64));
    for (int i = 0; i < 64; ++i) EXPECT_EQ(z[i], 0);

    const char* texts[] = {"one", nullptr, "three"};
    char** copies = arena.strdup_array(texts, 3, nullptr);
    ASSERT_NE(copies, nullptr);
    EXPECT_STREQ(copies[0], "one");
    EXPECT_STREQ(copies[1], "");
    EXPECT_STREQ(copies[2], "three");
    EXPECT_EQ(arena.strdup_array(texts, -1, nullptr), nullptr);

    int old[] = {1, 2, 3, 4};
    int* out = nullptr;
    int* grown = arena.grow_int_array(&out, old, 6, 4);
    EXPECT_EQ(out, grown);
    EXPECT_EQ(grown[3], 4);
    EXPECT_EQ(grown[5], 0);
    int* shrunk = arena.grow_int_array(nullptr, old, 2, 4);  // copies only what fits
    EXPECT_EQ(shrunk[1], 2);

    arena.free_all();
    EXPECT_TRUE(arena.empty());
    arena.free_all();
    EXPECT_STREQ(arena.strdup("again"), "again");
}

int chain_length(const AceAttach& a) {
    int n = 0;
    for (AceMemBlock* b = a.head(); b; b = b->link) ++n;
    return n;
}

TEST(AceAttachTest, TakeAllAdoptAndFreeBefore) {
    AceAttach a, b;
    b.malloc(1);
    b.malloc(2);
    a.malloc(3);
    a.take_all(b);
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(chain_length(a), 3);

    AceAnchoredAttach x, y;
    x.strdup("x1");
    y.strdup("y1");
    y.strdup("y2");
    x.adopt(y);
    // x: its own block and anchor, then y's two blocks and y's anchor.
    EXPECT_EQ(chain_length(x), 5);
    EXPECT_EQ(chain_length(y), 1) << "the other arena is a fresh anchored arena";
    EXPECT_EQ(x.anchor_block()->link, nullptr);

    AceAttach seq, next;
    seq.malloc(8);
    seq.malloc(8);
    AceMemBlock* mark = seq.anchor();
    seq.malloc(8);
    next.malloc(8);
    seq.free_before(mark, &next);
    EXPECT_TRUE(next.empty());
    EXPECT_EQ(chain_length(seq), 3) << "newest, mark, and the other's block";
    seq.free_before(nullptr, nullptr);
    EXPECT_TRUE(seq.empty());
}

// Under a data limit (what a CI runner or a user's ulimit sets) a request
// beyond what the limit leaves is refused with a text naming the limit, not
// made: the sanitizers' allocator would end the process on the failed
// mapping.
TEST(AceMemTest, RequestsBeyondTheDataLimitAreRefusedWithTheirText) {
    const int status = in_child([] {
        const int64_t room = int64_t(256) << 20;
        if (limit_data_room(room) != 0) return 1;
        const char* source = nullptr;
        const int64_t left = vesk_memory_room(&source);
        if (left > room - (int64_t(64) << 20) || left < room / 2 || std::strcmp(source, "RLIMIT_DATA") != 0)
            return 5;
        if (!ace_fits_memory(1, 1 << 20)) return 6;
        std::vector<char> blocks;
        try {
            ace_check_fits_memory("a test's blocks", 4 * room, 1);
            blocks.resize(size_t(4 * room));
            return 7;  // neither refused nor failed
        } catch (const std::bad_alloc& e) {
            const std::string text = e.what();
            if (text.find("a test's blocks: 1073741824 of 1 bytes exceed the machine's ") != 0) return 8;
            if (text.find("bytes of memory this process may still take (by RLIMIT_DATA)") ==
                std::string::npos)
                return 9;
        }
        return 0;
    });
    EXPECT_EQ(status, 0) << "98: another exception, -2: ended by a signal";
}

}  // namespace

// A huge-page block starts and ends on a 2 MiB boundary whatever the size,
// holds what is written to its last byte, and goes back with the size it was
// asked for; nothing is made of a size of 0 or less or one past the range.
TEST(AceMemTest, HugePageBlocksAreWholeAlignedPages) {
    constexpr uintptr_t kHuge = uintptr_t(1) << 21;
    for (int64_t size :
         {int64_t(1), int64_t(kHuge) - 1, int64_t(kHuge), int64_t(kHuge) + 1, int64_t(5) << 20}) {
        auto* p = static_cast<unsigned char*>(ace_alloc_huge_pages(size));
        ASSERT_NE(p, nullptr) << size;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % kHuge, 0u) << size;
        std::memset(p, 0xab, static_cast<size_t>(size));
        EXPECT_EQ(p[size - 1], 0xab) << size;
        ace_free_huge_pages(p, size);
    }
    EXPECT_EQ(ace_alloc_huge_pages(0), nullptr);
    EXPECT_EQ(ace_alloc_huge_pages(-5), nullptr);
    EXPECT_EQ(ace_alloc_huge_pages(std::numeric_limits<int64_t>::max()), nullptr);
    ace_free_huge_pages(nullptr, 0);
}
