// Deletion-set binary files.
#include "dast/method/dare_delset.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ace/core/mem.h"
#include "ace/core/test_support.h"
#include "ace/io/file.h"
#include "dast/method/dast_info_list.h"

namespace {

// Tests the deletion-set reader and writer against files made independently by Python's struct
// module, so an error shared by the C++ reader and writer cannot hide itself. Valid sets are read
// back and then written again for a byte comparison. Damaged files are derived from one good file
// or from badly ordered ids, and must give a message and an absent list. The last test covers the
// writer's refusals.
constexpr const char* kPython = "/usr/bin/python3";

// Writes a deletion set with python's struct module: N, then for N > 0 the
// padding and the ids, each little-endian unsigned 32-bit. 0 on success; the
// test fails naming the missing interpreter otherwise.
int python_delset(const std::string& path, const std::vector<uint32_t>& ids) {
    static const char* const script =
        "import struct, sys\n"
        "ids = [int(v) for v in sys.argv[2:]]\n"
        "data = struct.pack('<I', len(ids))\n"
        "if ids:\n"
        "    data += struct.pack('<I', 0) + struct.pack('<%dI' % len(ids), *ids)\n"
        "open(sys.argv[1], 'wb').write(data)\n";
    // With -c, Python sees path as sys.argv[1] and the ids from sys.argv[2] on, which is where the
    // script looks for them.
    std::vector<std::string> args = {kPython, "-c", script, path};
    for (uint32_t id : ids) args.push_back(std::to_string(id));
    std::vector<char*> argv;
    // Pointers are taken only after the last push_back to args: growth of that vector could move
    // the strings and leave earlier pointers dangling.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (access(kPython, X_OK) != 0) {
        ADD_FAILURE() << "needs " << kPython << " (python3) to write deletion-set fixtures";
        return -1;
    }
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        execv(kPython, argv.data());
        // Reached only when execv fails. _exit ends the child without running the exit handlers
        // copied from the test process, and the parent sees 127 as a failure.
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ADD_FAILURE() << "running " << kPython << " failed";
        return -1;
    }
    return 0;
}

// A list of another kind gives an empty vector, the same as an empty id list, so callers check the
// kind separately.
std::vector<uint32_t> ids_of(const DastInfoList& list) {
    std::vector<uint32_t> out;
    if (list.kind == DastInfoList::IDS)
        for (int i = 0; i < list.count; ++i) out.push_back(list.data[i]);
    return out;
}

using DareDelsetTest = AceTempDirTest;

TEST_F(DareDelsetTest, ReadsWhatPythonWrites) {
    // The empty set has no padding, and 4294967295 is the largest 32-bit id, which a signed
    // comparison would place before 65536 and refuse.
    const std::vector<std::vector<uint32_t>> sets = {{}, {5}, {1, 2, 3}, {7, 100, 65536, 4294967295u}};
    for (size_t k = 0; k < sets.size(); ++k) {
        const std::string p = path(("set" + std::to_string(k) + ".del.bin").c_str());
        ASSERT_EQ(python_delset(p, sets[k]), 0);
        AceAttach arena;
        DastInfoList list;
        ASSERT_EQ(dare_read_delset(p.c_str(), &list, &arena), static_cast<int>(sets[k].size())) << k;
        EXPECT_EQ(list.kind, DastInfoList::IDS);
        EXPECT_EQ(list.count, static_cast<int>(sets[k].size()));
        EXPECT_EQ(ids_of(list), sets[k]);
        // Our writer makes the same bytes.
        const std::string ours = path(("ours" + std::to_string(k) + ".del.bin").c_str());
        AceCollectReporter rep;
        ASSERT_EQ(dare_write_delset(ours.c_str(), sets[k].data(), static_cast<int>(sets[k].size()), &rep), 0);
        // Equal bytes also prove the padding is zero, which reading the ids back would not show.
        EXPECT_EQ(read_file(ours), read_file(p)) << k;
        EXPECT_TRUE(rep.has("MD5 hash of file '" + ours + "': "));
    }
    EXPECT_EQ(read_file(path("set0.del.bin")).size(), 4u);
    // The reader was called without a reporter, so any complaint about a good file would have
    // landed among the default messages.
    EXPECT_TRUE(defaults_.messages.empty());
}

TEST_F(DareDelsetTest, DamagedFilesGiveNoList) {
    const std::string good = path("good.del.bin");
    ASSERT_EQ(python_delset(good, {3, 9, 12}), 0);
    const std::string bytes = read_file(good);
    // 4 bytes of count, 4 of padding and 3 x 4 of ids; the cases below cut and splice at these
    // offsets.
    ASSERT_EQ(bytes.size(), 20u);
    const std::string unsorted = path("unsorted.del.bin");
    ASSERT_EQ(python_delset(unsorted, {3, 12, 9}), 0);
    const std::string repeated = path("repeated.del.bin");
    ASSERT_EQ(python_delset(repeated, {3, 9, 9}), 0);
    // In the huge case a 32-bit size would be 4 x 4294967295 + 8, which wraps to 4, and the
    // 20-byte file would seem long enough. Its string takes an explicit length of 8 because the
    // zero bytes would otherwise end it early.
    struct Case {
        const char* name;
        std::string content;  // written unless empty and name is a python file
        const char* message;
    } cases[] = {
        {"truncated", bytes.substr(0, 19), "is truncated: 3 record ids need 20 bytes, the file has 19"},
        {"no_padding", bytes.substr(0, 4) + bytes.substr(8), "is truncated"},
        {"short", bytes.substr(0, 3), "is too short"},
        {"empty", "", "is too short"},
        // A count whose bytes would wrap a 32-bit size.
        {"huge", std::string("\xff\xff\xff\xff\0\0\0\0", 8) + bytes.substr(8), "is truncated"},
        {"unsorted", "", "is not strictly ascending at entry 2 (9 after 12)"},
        {"repeated", "", "is not strictly ascending at entry 2 (9 after 9)"},
    };
    for (const Case& c : cases) {
        const std::string p = path((std::string(c.name) + ".del.bin").c_str());
        // The unsorted and repeated files already exist under these names, so they are left as
        // Python wrote them; the empty case is written although its content is empty.
        if (!c.content.empty() || std::string(c.name) == "empty") write_file(p, c.content);
        AceAttach arena;
        DastInfoList list;
        // Starts with a list that is not absent, so the check below proves that the reader cleared
        // it. The pointer serves just as a non-null value.
        list.init_kind(1, reinterpret_cast<const uint32_t*>(&list), false);
        AceCollectReporter rep;
        EXPECT_EQ(dare_read_delset(p.c_str(), &list, &arena, &rep), -1) << c.name;
        EXPECT_TRUE(list.is_absent()) << c.name;
        EXPECT_TRUE(rep.has(c.message)) << c.name << ": " << (rep.messages.empty() ? "" : rep.messages[0]);
    }
    // A missing file: the open reports its failed check, and there is no list.
    AceAttach arena;
    DastInfoList list;
    EXPECT_EQ(dare_read_delset(path("absent.del.bin").c_str(), &list, &arena), -1);
    EXPECT_TRUE(list.is_absent());
    EXPECT_FALSE(defaults_.messages.empty());
    // Trailing bytes after the ids are tolerated.
    const std::string longer = path("longer.del.bin");
    write_file(longer, bytes + "xyz");
    // The size check sets a lower bound only, so 23 bytes pass where 20 are needed.
    EXPECT_EQ(dare_read_delset(longer.c_str(), &list, &arena), 3);
    EXPECT_EQ(ids_of(list), (std::vector<uint32_t>{3, 9, 12}));
}

TEST_F(DareDelsetTest, WriterRefusesWhatTheReaderWouldRefuse) {
    const uint32_t unsorted[] = {4, 4};
    EXPECT_EQ(dare_write_delset(path("a.del.bin").c_str(), unsorted, 2), -1);
    EXPECT_EQ(dare_write_delset(path("b.del.bin").c_str(), nullptr, 1), -1);
    EXPECT_EQ(dare_write_delset(path("c.del.bin").c_str(), unsorted, -1), -1);
    // One id on its own counts as ascending, so here the null path alone causes the refusal; the
    // call into the missing directory relies on the same.
    EXPECT_EQ(dare_write_delset(nullptr, unsorted, 1), -1);
    EXPECT_FALSE(AceFile::exists(path("a.del.bin").c_str()));
    // Into a directory that does not exist: the file cannot be created.
    EXPECT_EQ(dare_write_delset(path("none/d.del.bin").c_str(), unsorted, 1), -1);
}

}  // namespace
