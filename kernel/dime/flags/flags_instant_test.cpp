// The bit index of instant flag combinations: written by one handle, read
// by another process, bounded by snapshots.
#include "dime/flags/flags_instant.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ace/core/test_support.h"

namespace {

// Runs body in a child process; its exit code (-1 when it did not exit).
template <typename Body>
int in_child(Body body) {
    fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        int code = 99;
        try {
            code = body();
        } catch (...) {
            code = 98;
        }
        _exit(code);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

class InstBitIndexTest : public AceTempDirTest {};

// Value ids of a domain: 0, 1 a plain label; 2..5 the digits of a number.
TEST_F(InstBitIndexTest, EntriesRowsAndNumbersAcrossProcesses) {
    const std::string name = path("flags_arena");
    AceFileMapMem mem(name.c_str(), 64);
    InstBitIndex index(&mem, 6);
    ASSERT_EQ(index.create(), 0);
    ASSERT_EQ(mem.close_item_chain(), 0);
    EXPECT_EQ(index.size(), 0u);
    EXPECT_TRUE(index.row(0).empty());
    EXPECT_EQ(InstBitIndex::first_bit(index.and_rows({0})), -1);
    index.release_snapshot();
    // Numbers are held as value + 1 over the digits 2..5.
    for (int e = 0; e < 70; e++) {
        std::vector<int> ids = {e % 2};
        const int held = e % 10 + 1;
        for (int k = 0; k < 4; k++)
            if ((held >> k) & 1) ids.push_back(2 + k);
        if (e == 69) ids.push_back(-3);  // a negative id sets nothing
        ASSERT_EQ(index.add_entry(ids, 2), e);
    }
    int snapshot[1];
    int* cursor = snapshot;
    EXPECT_EQ(index.create_snapshot(&cursor), 1);
    ASSERT_EQ(index.add_entry({0}, 1), 70);

    const int code = in_child([&] {
        AceFileMapMem other(name.c_str(), 64);
        InstBitIndex seen(&other, 6);
        if (seen.load() < 0) return 1;
        seen.release_snapshot();
        if (seen.size() != 71) return 2;
        int* c = snapshot;
        seen.activate_snapshot(&c);
        if (seen.size() != 70) return 3;  // the snapshot hides the later entry
        const std::vector<uint64_t> all = seen.numeric_geq(0, 2, 4);
        for (unsigned e = 0; e < 70; e++)
            if (!((all[e / 64] >> (e % 64)) & 1)) return 4;
        if (all[1] >> 6) return 5;  // bits past the visible entries are clear
        const std::vector<uint64_t> eq = seen.numeric_equal(4, 2, 4);  // held 4: numbers 3, 13, ...
        const std::vector<uint64_t> geq = seen.numeric_geq(8, 2, 4);
        for (unsigned e = 0; e < 70; e++) {
            const unsigned held = e % 10 + 1;
            if (((eq[e / 64] >> (e % 64)) & 1) != (held == 4)) return 6;
            if (((geq[e / 64] >> (e % 64)) & 1) != (held >= 8)) return 7;
            if (seen.test_bit(static_cast<int>(e % 2), e) != 1) return 8;
        }
        if (InstBitIndex::first_bit(seen.numeric_geq(16, 2, 4)) != -1) return 9;  // beyond the digits
        if (InstBitIndex::first_bit(seen.and_rows({1, -1 - 0})) != 1) return 10;
        if (seen.values_of_entry(3, 10) != std::vector<int>({11, 14}))
            return 11;  // value 1, number 3 (digit 2)
        if (seen.length(0) != 2) return 12;
        seen.release_snapshot();
        if (seen.size() != 71 || seen.test_bit(0, 70) != 1) return 13;
        return 0;
    });
    EXPECT_EQ(code, 0);
}

}  // namespace
