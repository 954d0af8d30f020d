#include "ace/io/file.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/magic.h"
#include "ace/core/reason.h"
#include "ace/core/string_list.h"
#include "ace/core/test_support.h"
#include "ace/io/owner_file.h"
#include "ace/io/scratch_file.h"

namespace {

using CollectReporter = AceCollectReporter;

class FileTest : public AceTempDirTest {
  protected:
    // Names in the directory (to see that no temporary file is left).
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (auto& e : std::filesystem::directory_iterator(dir_))
            names.push_back(e.path().filename().string());
        return names;
    }
};

// The three ways of reading one stored file.
enum class Way { Stream, Mapping, Buffer };
const Way kWays[] = {Way::Stream, Way::Mapping, Way::Buffer};

// Opens file on the stored bytes at p in the given way; bytes keeps the buffer.
int open_way(AceFile& file, Way way, const std::string& p, std::string& bytes) {
    switch (way) {
        case Way::Stream:
            return file.prep(p.c_str());
        case Way::Mapping:
            return file.map(p.c_str());
        case Way::Buffer: {
            std::ifstream in(p, std::ios::binary);
            std::stringstream s;
            s << in.rdbuf();
            bytes = s.str();
            return file.init_read(bytes.data(), static_cast<int64_t>(bytes.size()));
        }
    }
    return -1;
}

// Runs check(file, way) on the stored bytes at p opened in each of the three
// ways (an empty file is not mapped: it cannot be).
template <class Check>
void in_every_way(const std::string& p, Check&& check) {
    for (Way way : kWays) {
        if (way == Way::Mapping && std::filesystem::file_size(p) == 0) continue;
        SCOPED_TRACE(static_cast<int>(way));
        AceFile file;
        std::string bytes;
        ASSERT_EQ(open_way(file, way, p, bytes), 0);
        check(file, way);
    }
}

TEST_F(FileTest, TypedValuesSitAtNaturalAlignmentWithZeroPadding) {
    const std::string p = path("typed.bin");
    const int64_t arr[3] = {1, -2, INT64_MAX};
    {
        AceFile file;
        ASSERT_EQ(file.build(p.c_str()), 0);
        EXPECT_EQ(file.mode, ACE_FILE_STREAM | ACE_FILE_WRITE);
        for (int i = 0; i < 5; i++) file.put_char(0x41 + i);  // 0..4
        file.put_int(-123456789);                             // pads 5..7, at 8
        file.put_char(0xFE);                                  // 12
        file.put_short(0xBEEF);                               // 14
        file.put_char(7);                                     // 16
        file.put_float(1.5f);                                 // 20
        file.put_char(8);                                     // 24
        file.put_int64(-5);                                   // 32
        file.put_char(9);                                     // 40
        file.put_double(-2.25);                               // 48
        file.put_magic("TIDX");                               // 56
        file.put_string(nullptr);                             // 60: int 0
        file.put_string("");                                  // 64: int 1, pad to 72, NUL
        file.put_string("hello");                             // 76: int 6, pad to 80, 6 bytes
        file.put_char(1);                                     // 86
        file.put_arr(sizeof arr, arr, 16);                    // 96
        EXPECT_EQ(file.position, 120);
        file.close();
    }
    const std::string bytes = read_file(p);
    ASSERT_EQ(bytes.size(), 120u);
    auto at = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    // Every skipped byte is zero.
    for (size_t i : {5, 6, 7, 13, 17, 18, 19, 25, 31, 41, 47, 68, 71, 72, 73, 75, 87, 95})
        EXPECT_EQ(at(i), 0) << i;
    EXPECT_EQ(at(64), 1);  // L of the empty string
    EXPECT_EQ(at(86), 1);
    EXPECT_EQ(at(8), 0xEB);  // -123456789 little-endian: EB 32 A4 F8
    EXPECT_EQ(at(11), 0xF8);
    EXPECT_EQ(at(14), 0xEF);
    EXPECT_EQ(at(15), 0xBE);
    EXPECT_EQ(std::memcmp(bytes.data() + 80, "hello", 6), 0);

    in_every_way(p, [&](AceFile& file, Way way) {
        EXPECT_EQ(file.is_mapped(), way != Way::Stream);
        for (int i = 0; i < 5; i++) EXPECT_EQ(file.get_char(), 0x41 + i);
        EXPECT_EQ(file.get_int(), -123456789);
        EXPECT_EQ(file.get_char(), 0xFE);  // unsigned
        EXPECT_EQ(file.get_short(), 0xBEEF);
        EXPECT_EQ(file.get_char(), 7);
        EXPECT_EQ(file.get_float(), 1.5f);
        EXPECT_EQ(file.get_char(), 8);
        EXPECT_EQ(file.get_int64(), -5);
        EXPECT_EQ(file.get_char(), 9);
        EXPECT_EQ(file.get_double(), -2.25);
        EXPECT_EQ(file.peek_int(), ace_str_to_magic("TIDX"));
        EXPECT_EQ(file.get_magic("TIDX"), 0);
        EXPECT_EQ(file.get_string(), nullptr);
        AceAttach arena;
        char* empty = file.get_string_attach(&arena);
        ASSERT_NE(empty, nullptr);
        EXPECT_STREQ(empty, "");
        char* hello = file.get_string_attach(&arena);
        ASSERT_NE(hello, nullptr);
        EXPECT_STREQ(hello, "hello");
        EXPECT_EQ(file.get_char(), 1);
        EXPECT_FALSE(file.at_end());
        int64_t* back = static_cast<int64_t*>(file.get_arr_attach(sizeof arr, &arena, 16));
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(std::memcmp(back, arr, sizeof arr), 0);
        if (way == Way::Mapping) {
            // Pointers into the view, at their alignment from the start of the file.
            EXPECT_EQ(reinterpret_cast<unsigned char*>(hello), file.data + 80);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(back) % 16, 0u);
        }
        EXPECT_TRUE(file.at_end());
        EXPECT_EQ(file.get_size(), 120);
    });
}

TEST_F(FileTest, ReadingPastTheEndThrowsInEveryWay) {
    const std::string p = path("short.bin");
    write_file(p, std::string("\x01\x00\x00\x00\x02\x00\x00\x00\x03\x00\x00\x00", 12));
    in_every_way(p, [](AceFile& file, Way) {
        EXPECT_EQ(file.get_int(), 1);
        EXPECT_EQ(file.get_int(), 2);
        // 8 bytes at 4 before the end.
        try {
            file.get_int64();
            ADD_FAILURE() << "no exception";
        } catch (const AceException& e) {
            EXPECT_STREQ(e.condition, "Cannot read expected number of bytes from file.");
        }
    });
    // Arrays, strings and the marker of an empty buffer are bound-checked too.
    in_every_way(p, [](AceFile& file, Way) { EXPECT_THROW(file.get_arr(13, 1), AceException); });
    AceFile empty;
    ASSERT_EQ(empty.init_read("", 0), 0);
    EXPECT_THROW(empty.get_int(), AceException);
}

TEST_F(FileTest, StoredStringsAreChecked) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    const std::string pad4("\0\0\0\0", 4);
    const Case cases[] = {
        {"length past the end", std::string("\x10\x00\x00\x00", 4) + pad4 + "abc"},
        {"no terminating NUL", std::string("\x04\x00\x00\x00", 4) + pad4 + "abcd"},
        {"huge length", std::string("\xff\xff\xff\x7f", 4) + pad4},
    };
    for (const Case& c : cases) {
        const std::string p = path("strings.bin");
        write_file(p, c.bytes);
        SCOPED_TRACE(c.name);
        in_every_way(p, [](AceFile& file, Way) {
            AceAttach arena;
            EXPECT_THROW(file.get_string_attach(&arena), AceException);
        });
    }
}

TEST_F(FileTest, GetMagicUndoesAMismatch) {
    const std::string p = path("magic.bin");
    {
        AceFile file;
        ASSERT_EQ(file.build(p.c_str()), 0);
        file.put_char(1);
        file.put_magic("B");
        file.put_char(2);
        file.put_magic("C");
        file.close();
    }
    in_every_way(p, [](AceFile& file, Way) {
        EXPECT_EQ(file.get_char(), 1);
        EXPECT_EQ(file.get_magic("A", "B"), 1);
        EXPECT_EQ(file.get_char(), 2);
        EXPECT_EQ(file.get_magic("A", "B"), -1);
        EXPECT_EQ(file.position, 9);  // back before the padding
        EXPECT_EQ(file.get_magic(nullptr, "X", "C"), 2);
        EXPECT_TRUE(file.at_end());
    });
}

TEST(FileMarkerTest, MismatchNamesTheDifferingByte) {
    struct Case {
        uint32_t value;
        int result;
    };
    const Case cases[] = {
        {0xFF08005Au, 0},  // the marker
        {0x5A0008FFu, 4},  // FF 08 00 5A: the other byte order
        {0xFF08005Bu, 1},  // major version
        {0xFF08015Au, 2},  // minor version
        {0xFF09005Au, 3},  // binary format
        {0xFE08005Au, 4},  // byte order byte
        {0x00000000u, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ace_marker_mismatch(static_cast<int32_t>(c.value)), c.result) << c.value;
    EXPECT_EQ(ACE_OBJECT_MARKER, static_cast<int32_t>(0xFF08005A));
}

TEST_F(FileTest, ReportedMd5EqualsMd5sum) {
    if (std::system("command -v md5sum >/dev/null 2>&1") != 0)
        GTEST_FAIL() << "md5sum not present (scripts/bootstrap installs what the tests need)";
    auto md5sum = [](const std::string& p) {
        FILE* pipe = popen(("md5sum '" + p + "'").c_str(), "r");
        char out[64] = {0};
        if (!pipe || !fgets(out, sizeof out, pipe)) return std::string();
        pclose(pipe);
        return std::string(out, 32);
    };
    const std::string p = path("digest.bin");
    CollectReporter rep;
    {
        AceFile file;
        ASSERT_EQ(file.build(p.c_str(), &rep), 0);
        file.put_char(3);
        file.put_string("padding counts");  // zero padding enters the digest
        file.put_int64(77);
        file.put_line("a line");
        file.close();
        EXPECT_EQ(std::string(file.last_md5()), md5sum(p));
    }
    ASSERT_EQ(rep.messages.size(), 1u);
    EXPECT_EQ(rep.messages[0], "MD5 hash of file '" + p + "': " + md5sum(p));

    // A file of zero bytes reports the digest of the empty input.
    const std::string e = path("empty.bin");
    AceFile file;
    ASSERT_EQ(file.build(e.c_str()), 0);
    file.close();
    EXPECT_STREQ(file.last_md5(), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(read_file(e).size(), 0u);
}

TEST_F(FileTest, MemoryBufferWritesAreBoundChecked) {
    unsigned char buffer[12];
    std::memset(buffer, 0xAA, sizeof buffer);
    AceFile file;
    ASSERT_EQ(file.init_write(buffer, 10), 0);
    EXPECT_EQ(file.mode, ACE_FILE_MEMORY | ACE_FILE_WRITE);
    file.put_char(1);
    file.put_int(0x01020304);
    EXPECT_EQ(buffer[1], 0);  // padding zeroed
    EXPECT_EQ(buffer[4], 4);
    try {
        file.put_int64(1);  // padding fits (8), the value would end at 16
        ADD_FAILURE() << "no exception";
    } catch (const AceException& e) {
        EXPECT_STREQ(e.condition, "Error writing buffer into file!");
    }
    EXPECT_EQ(buffer[10], 0xAA);  // nothing written behind the buffer
    EXPECT_EQ(buffer[11], 0xAA);
    EXPECT_THROW(file.put_arr(1, "x", 16), AceException);  // the padding does not fit
}

TEST_F(FileTest, OpeningFailures) {
    AceFile file;
    EXPECT_EQ(file.prep(path("missing").c_str()), -2);
    EXPECT_EQ(file.map(path("missing").c_str()), -2);
    EXPECT_EQ(file.build(path("no/such/dir/file").c_str()), -1);
    EXPECT_EQ(file.init_read(nullptr, 5), -1);
    const std::string e = path("empty");
    write_file(e, "");
    CollectReporter rep;
    EXPECT_EQ(file.map(e.c_str(), nullptr, nullptr, 0, nullptr, &rep), -3);
    EXPECT_TRUE(rep.has("Could not create file mapping for file '" + e + "'. Error code: "));
    EXPECT_EQ(file.mode, 0);
}

TEST_F(FileTest, MapLockModes) {
    const std::string p = path("pages.bin");
    std::string bytes(3 * 4096 + 100, 0);
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<char>(i * 7 + 3);
    write_file(p, bytes);
    // The touch checksum folds the bytes at 0, s, 2s, ... into a raw CRC-32.
    uint32_t expected = 0;
    for (size_t i = 0; i < bytes.size(); i += 4096)
        expected = ace_crc32_update(static_cast<unsigned char>(bytes[i]), expected);

    AceFile file;
    uint32_t crc = 0xDEADBEEF;
    ASSERT_EQ(file.map(p.c_str(), nullptr, nullptr, ACE_MAP_TOUCH, &crc), 0);
    EXPECT_EQ(crc, expected);
    EXPECT_EQ(file.mode, ACE_FILE_MAPPED | ACE_FILE_READ);
    EXPECT_EQ(file.get_size(), static_cast<int64_t>(bytes.size()));

    for (int lockMode : {ACE_MAP_LOCK_GROW, ACE_MAP_LOCK}) {
        SCOPED_TRACE(lockMode);
        crc = 0;
        int rc = file.map(p.c_str(), nullptr, nullptr, lockMode, &crc);
        if (lockMode == ACE_MAP_LOCK && rc == -3) continue;  // locking refused by this machine
        ASSERT_EQ(rc, 0);
        // Locked (49), or for -1 touched instead when locking is refused.
        if (file.mode == (ACE_FILE_MAPPED | ACE_FILE_READ)) {
            EXPECT_EQ(lockMode, ACE_MAP_LOCK_GROW);
            EXPECT_EQ(crc, expected);
        } else {
            EXPECT_EQ(file.mode, ACE_FILE_LOCKED | ACE_FILE_MAPPED | ACE_FILE_READ);
        }
        EXPECT_EQ(file.get_char(), 3);
        file.close();
        EXPECT_EQ(file.workingSetGrown, 0);
    }
}

// Without the right to lock beyond the limit: lock mode -1 raises the soft lock
// limit (and lowers it again at close), else falls back to touching; a direct
// lock fails with -3. Runs in a child process, which changes its own limits.
TEST_F(FileTest, LockModeFallsBackWhenTheLockLimitRefuses) {
    const std::string p = path("locked.bin");
    std::string bytes(3 * 4096 + 100, 'z');
    write_file(p, bytes);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct caps[2] = {};
        if (syscall(SYS_capget, &header, caps) != 0) _exit(10);
        caps[CAP_IPC_LOCK / 32].effective &= ~(1u << (CAP_IPC_LOCK % 32));
        caps[CAP_IPC_LOCK / 32].permitted &= ~(1u << (CAP_IPC_LOCK % 32));
        if (syscall(SYS_capset, &header, caps) != 0) _exit(11);
        struct rlimit lim = {0, 64 * 1024};
        if (setrlimit(RLIMIT_MEMLOCK, &lim) != 0) _exit(12);
        CollectReporter rep;
        AceFile file;
        uint32_t crc = 0;
        if (file.map(p.c_str(), nullptr, nullptr, ACE_MAP_LOCK_GROW, &crc, &rep) != 0) _exit(1);
        if (file.mode != (ACE_FILE_LOCKED | ACE_FILE_MAPPED | ACE_FILE_READ) || file.workingSetGrown != 1)
            _exit(2);
        getrlimit(RLIMIT_MEMLOCK, &lim);
        if (lim.rlim_cur != 4 * 4096) _exit(3);
        file.close();
        getrlimit(RLIMIT_MEMLOCK, &lim);
        if (lim.rlim_cur != 0) _exit(4);
        lim.rlim_max = 0;
        setrlimit(RLIMIT_MEMLOCK, &lim);
        if (file.map(p.c_str(), nullptr, nullptr, ACE_MAP_LOCK_GROW, &crc, &rep) != 0) _exit(5);
        if (file.mode != (ACE_FILE_MAPPED | ACE_FILE_READ) ||
            crc !=
                ace_crc32_update('z', ace_crc32_update('z', ace_crc32_update('z', ace_crc32_update('z', 0)))))
            _exit(6);
        if (!rep.has("Couldn't increase the working set size to target.\n") ||
            !rep.has("Using touch instead of lock"))
            _exit(7);
        if (file.map(p.c_str(), nullptr, nullptr, ACE_MAP_LOCK, nullptr, &rep) != -3) _exit(8);
        if (!rep.has("Failed to lock file '" + p + "' (size = 12388) into memory")) _exit(9);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) >= 10) GTEST_SKIP() << "cannot drop the lock capability here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(FileTest, SavingOverAMappedFileKeepsTheMappingValid) {
    // Readers of a mapped file go on reading the old contents while a save
    // replaces the name: the save writes a new file and renames it over the
    // old, never truncating the mapped one under them.
    const std::string p = path("mapped.bin");
    write_file(p, std::string(3 * 4096, 'a'));
    AceFile reader;
    ASSERT_EQ(reader.map(p.c_str()), 0);
    const char* old = static_cast<const char*>(reader.get_arr(3 * 4096, 1));
    {
        AceFile writer;
        ASSERT_EQ(writer.build(p.c_str()), 0);
        writer.put_int(7);
        writer.close();
    }
    EXPECT_EQ(read_file(p), std::string("\x07\x00\x00\x00", 4));
    EXPECT_EQ(std::string(old, 3 * 4096), std::string(3 * 4096, 'a'));  // no SIGBUS, the old bytes
    EXPECT_EQ(entries(), std::vector<std::string>{"mapped.bin"});
}

TEST_F(FileTest, TruncatingWritersReplaceAMappedFile) {
    // A writer that truncates a file this process has mapped would leave the
    // mapping's pages past the new end faulting (SIGBUS) under their reader:
    // it gets a new file in the old one's place instead, with its mode.
    struct Writer {
        const char* what;
        FILE* (*open)(const char* path);
    };
    const Writer writers[] = {
        {"open wb", [](const char* p) { return AceFile::open(p, "wb"); }},
        {"open w+", [](const char* p) { return AceFile::open(p, "w+"); }},
        {"owner wb", [](const char* p) { return AceOwnerFile::open_write(p, "wb"); }},
    };
    const std::string p = path("mapped.bin");
    const std::string bytes(3 * 4096, 'a');
    for (const Writer& w : writers) {
        SCOPED_TRACE(w.what);
        write_file(p, bytes);
        chmod(p.c_str(), 0640);
        AceFile reader;
        ASSERT_EQ(reader.map(p.c_str()), 0);
        const char* old = static_cast<const char*>(reader.get_arr(3 * 4096, 1));
        FILE* f = w.open(p.c_str());
        ASSERT_NE(f, nullptr);
        std::fputs("new", f);
        std::fclose(f);
        EXPECT_EQ(read_file(p), "new");
        EXPECT_EQ(std::string(old, bytes.size()), bytes);
        struct stat st;
        ASSERT_EQ(stat(p.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u);
        EXPECT_EQ(entries(), std::vector<std::string>{"mapped.bin"});
    }

    // Through a link the target is replaced and the link kept; the owner's
    // writer still refuses the link and leaves the mapped file alone.
    write_file(p, bytes);
    const std::string link = path("link.bin");
    ASSERT_EQ(symlink(p.c_str(), link.c_str()), 0);
    AceFile reader;
    ASSERT_EQ(reader.map(p.c_str()), 0);
    const char* old = static_cast<const char*>(reader.get_arr(3 * 4096, 1));
    EXPECT_EQ(AceOwnerFile::open_write(link.c_str(), "wb"), nullptr);
    FILE* f = AceFile::open(link.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(read_file(p), "");
    EXPECT_EQ(std::string(old, bytes.size()), bytes);

    // Once the mapping is closed, a file is truncated in place as before
    // (another link to it sees the new bytes), and appending never replaces.
    reader.close();
    write_file(p, bytes);
    const std::string hard = path("hard.bin");
    ASSERT_EQ(::link(p.c_str(), hard.c_str()), 0);
    f = AceFile::open(p.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("x", f);
    std::fclose(f);
    EXPECT_EQ(read_file(hard), "x");
    ASSERT_EQ(reader.map(p.c_str()), 0);
    f = AceFile::open(p.c_str(), "ab");
    ASSERT_NE(f, nullptr);
    std::fputs("y", f);
    std::fclose(f);
    EXPECT_EQ(read_file(hard), "xy");

    // A mapped scratch file (a build's spool) is kept the same way.
    const std::string spool = path("spool.tmp");
    AceScratchFile scratch;
    ASSERT_EQ(scratch.create(spool.c_str()), 0);
    char* view = scratch.map(4096);
    ASSERT_NE(view, nullptr);
    std::memset(view, 'z', 4096);
    f = AceFile::open(spool.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("n", f);
    std::fclose(f);
    EXPECT_EQ(read_file(spool), "n");
    EXPECT_EQ(std::string(view, 4096), std::string(4096, 'z'));
}

TEST_F(FileTest, FailedSaveLeavesThePreviousFile) {
    const std::string p = path("object.bin");
    write_file(p, "previous");
    chmod(p.c_str(), 0640);
    {
        AceFile file;
        ASSERT_EQ(file.build(p.c_str()), 0);
        file.put_string("partial");
        EXPECT_EQ(read_file(p), "previous");  // written beside it
        file.discard();
    }
    EXPECT_EQ(read_file(p), "previous");
    try {
        AceFile file;
        ASSERT_EQ(file.build(p.c_str()), 0);
        file.put_string("partial");
        throw std::runtime_error("save failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(read_file(p), "previous");
    EXPECT_EQ(entries(), std::vector<std::string>{"object.bin"});
    {
        AceFile file;
        ASSERT_EQ(file.build(p.c_str()), 0);
        file.put_int(1);
    }  // the destructor completes a file on the normal path
    EXPECT_EQ(read_file(p), std::string("\x01\x00\x00\x00", 4));
    struct stat st;
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);  // the replaced file's mode is kept
    EXPECT_EQ(entries(), std::vector<std::string>{"object.bin"});

    // Through a symbolic link the target is replaced and the link stays.
    const std::string link = path("link.bin");
    ASSERT_EQ(symlink(p.c_str(), link.c_str()), 0);
    AceFile file;
    ASSERT_EQ(file.build(link.c_str()), 0);
    file.put_int(2);
    file.close();
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(read_file(p), std::string("\x02\x00\x00\x00", 4));
}

TEST_F(FileTest, CloseFailureThrowsButTheDestructorDoesNot) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "/dev/full not present";
    {
        AceFile file;
        ASSERT_EQ(file.build("/dev/full"), 0);
        file.put_int(1);
        try {
            file.close();
            ADD_FAILURE() << "no exception";
        } catch (const AceException& e) {
            EXPECT_STREQ(e.condition, "Error closing the file descriptor. The file may be corrupt!");
        }
        EXPECT_EQ(file.mode, 0);
    }
    {
        AceFile file;
        ASSERT_EQ(file.build("/dev/full"), 0);
        file.put_int(1);
    }  // reported through the default reporter, never terminating
    EXPECT_TRUE(defaults_.has("Error closing the file descriptor. The file may be corrupt!"));

    // The file's reporter throws on the MD5 line, and the default reporter
    // on the report of that failure: the destructor still ends.
    struct Throwing : AceReporter {
        int write(const char*) override { throw AceException("reporter failed"); }
        int write(const char* text, const char*) override { return write(text); }
    } throwing;
    const std::string p = path("md5.bin");
    AceReporter::set_as_default(&throwing);
    {
        AceFile file;
        if (file.build(p.c_str(), &throwing) == 0) file.put_int(1);
    }
    AceReporter::set_as_default(&defaults_);
    EXPECT_EQ(read_file(p), std::string("\x01\x00\x00\x00", 4));
}

TEST_F(FileTest, CountingFileRecordsMemoryPoints) {
    AceFile file;
    ASSERT_EQ(file.scan("Object"), 0);
    EXPECT_EQ(file.mode, 0);
    file.put_int(ACE_OBJECT_MARKER);
    EXPECT_EQ(file.scan_open("Trie"), 4);
    file.put_string("abc");
    std::string title = "Block Index";
    file.scan_part(title.c_str(), 1);
    title = "changed";
    file.scan_printf("%d entries", 3);
    EXPECT_EQ(file.scan_close(), 12);
    AceTimeNode* list = file.take_memory_points();
    struct Entry {
        std::string message;
        int type;
        int64_t value;
    };
    std::vector<Entry> got;
    for (AceTimeNode* e = list; e; e = e->next()) got.push_back({e->message, e->type, e->value});
    time_analysis_free(list);
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0].message, "Object");
    EXPECT_EQ(got[0].type, ACE_TA_MESSAGE);
    EXPECT_EQ(got[0].value, 0);
    EXPECT_EQ(got[1].message, "Trie");
    EXPECT_EQ(got[1].type, ACE_TA_OPEN);
    EXPECT_EQ(got[2].message, "Block Index");
    EXPECT_EQ(got[2].value, 12);
    EXPECT_EQ(got[3].message, "3 entries");
    EXPECT_EQ(got[3].type, ACE_TA_VALUE);
    EXPECT_EQ(got[4].message, "---END---");
    EXPECT_EQ(got[4].type, ACE_TA_CLOSE);
    EXPECT_EQ(file.take_memory_points(), nullptr);
    // Without a title nothing is recorded, and reads only count.
    ASSERT_EQ(file.scan(), 0);
    EXPECT_EQ(file.scan_printf("%s", "x"), 0);
    file.scan_open("A");
    EXPECT_EQ(file.get_int(), 0);
    EXPECT_EQ(file.get_string(), nullptr);
    EXPECT_EQ(file.position, 8);
    EXPECT_EQ(file.take_memory_points(), nullptr);
}

// The line rules in every way of reading; a stream reads ahead 4 KiB after
// opening, then 8 KiB more, so the long cases put a line end on the edges of
// those reads.
TEST_F(FileTest, TextLinesAreTheSameFromStreamMappingAndBuffer) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> lines;
        int warnings = 0;  // long line warnings
    };
    const std::string x4095(4095, 'x');
    const std::string x12287(12287, 'x');
    const std::string longLine(static_cast<size_t>(ACE_LONG_LINE_WARNING) + 1, 'q');
    const std::string longest(static_cast<size_t>(ACE_LONG_LINE_WARNING), 'r');
    const Case cases[] = {
        {"LF", "a\nbb\n\nccc\n", {"a", "bb", "", "ccc"}},
        {"CRLF, last line without end", "a\r\nbb\r\n\r\nccc", {"a", "bb", "", "ccc"}},
        {"CR", "a\rbb\r\rccc\r", {"a", "bb", "", "ccc"}},
        {"mixed", "\n\r\nx\r\ny\rz", {"", "", "x", "y", "z"}},
        {"NUL removed", std::string("a\0b\nc\r\0\0\r\n", 11), {"ab", "c", "", ""}},
        {"empty", "", {}},
        {"CR LF across the first read", x4095 + "\r\ny\n", {x4095, "y"}},
        {"lone CR ending the first read", x4095 + "\rz", {x4095, "z"}},
        {"CR ending the second read", x12287 + "\r\nw", {x12287, "w"}},
        {"LF opening the second read", std::string(4096, 'x') + "\n", {std::string(4096, 'x')}},
        {"long line", longLine + "\r\n" + longest + "\n", {longLine, longest}, 1},
    };
    for (const Case& c : cases) {
        const std::string p = path("lines.txt");
        write_file(p, c.text);
        SCOPED_TRACE(c.name);
        in_every_way(p, [&](AceFile& file, Way) {
            defaults_.messages.clear();
            AceAttach arena;
            std::vector<std::string> got;
            char* line;
            int64_t n;
            while ((n = file.get_line(&line, &arena)) >= 0) {
                EXPECT_EQ(n, static_cast<int64_t>(std::strlen(line)));
                got.emplace_back(line);
            }
            EXPECT_EQ(got, c.lines);
            EXPECT_EQ(file.get_position(), static_cast<int64_t>(c.text.size()));
            EXPECT_EQ(file.get_line(&line, &arena), -1);
            int warnings = 0;
            for (const std::string& m : defaults_.messages)
                warnings += m.find("Line of length " + std::to_string(longLine.size())) != std::string::npos;
            EXPECT_EQ(warnings, c.warnings);
            // An offset moves first.
            if (!c.lines.empty()) {
                EXPECT_EQ(file.get_line(&line, &arena, 0), static_cast<int64_t>(c.lines[0].size()));
                EXPECT_EQ(std::string(line), c.lines[0]);
            }
        });
    }
}

// What a stream's line reading has read ahead is not lost to the reads that
// follow: binary reads, offsets inside and outside the bytes read ahead, and
// a rewind all start at the position.
TEST_F(FileTest, StreamReadsAfterLinesStartAtThePosition) {
    std::string text = "abc\ncde\n";
    text += std::string("\x2A\0\0\0", 4) + "ef\n";
    for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i) + "\n";
    const std::string p = path("mixed.txt");
    write_file(p, text);
    const auto at = [&](const std::string& s) { return static_cast<int64_t>(text.find(s)); };
    AceFile file;
    ASSERT_EQ(file.prep(p.c_str()), 0);
    AceAttach arena;
    char* line = nullptr;
    ASSERT_EQ(file.get_line(&line, &arena), 3);
    ASSERT_EQ(file.get_line(&line, &arena), 3);
    EXPECT_STREQ(line, "cde");
    EXPECT_EQ(file.get_int(), 42);
    ASSERT_EQ(file.get_line(&line, &arena), 2);
    EXPECT_STREQ(line, "ef");
    const int64_t near = at("line 5\n");
    const int64_t far = at("line 2999\n");
    for (int64_t offset : {near, at("cde"), far, near, int64_t(0), far}) {
        ASSERT_GE(file.get_line(&line, &arena, offset), 0) << offset;
        const size_t end = text.find('\n', static_cast<size_t>(offset));
        EXPECT_EQ(std::string(line),
                  text.substr(static_cast<size_t>(offset), end - static_cast<size_t>(offset)));
        EXPECT_EQ(file.get_position(), static_cast<int64_t>(end + 1));
    }
    EXPECT_EQ(file.get_line(&line, &arena), -1);
    ASSERT_EQ(file.get_line(&line, &arena, near), 6);
    // A string read after lines gets the bytes at the position.
    char* rest = static_cast<char*>(file.get_arr(5, 1));
    EXPECT_EQ(std::string(rest, 5), "line ");
    AceMem::operator delete(rest);
    EXPECT_EQ(file.rewind(), 0);
    ASSERT_EQ(file.get_line(&line, &arena), 3);
    EXPECT_STREQ(line, "abc");
}

// Makes the named pipe p and a writer that sends text through it once a
// reader has opened it.
std::jthread pipe_writer(const std::string& p, const std::string& text) {
    EXPECT_EQ(mkfifo(p.c_str(), 0600), 0);
    return std::jthread([p, text] {
        std::ofstream out(p, std::ios::binary);
        out << text;
    });
}

// A pipe cannot seek: binary reads and peeks after lines take the bytes
// the line reading read ahead, and a peek goes back among them.
TEST_F(FileTest, PipeMixesLinesAndBinaryReads) {
    const std::string p = path("pipe");
    // Integers and magics are read at multiples of 4.
    const auto magic = static_cast<uint32_t>(ace_str_to_magic("TIDX"));
    std::string text = "hea\n" + std::string("\x2A\0\0\0", 4);
    for (int shift = 0; shift < 32; shift += 8) text += static_cast<char>((magic >> shift) & 0xFF);
    text += "tail\nmore\n";
    text += std::string(20000, 'z') + "\nend";
    std::jthread writer = pipe_writer(p, text);
    AceFile file;
    ASSERT_EQ(file.prep(p.c_str()), 0);
    AceAttach arena;
    char* line = nullptr;
    ASSERT_EQ(file.get_line(&line, &arena), 3);
    EXPECT_EQ(file.peek_int(), 42);
    EXPECT_EQ(file.get_int(), 42);
    EXPECT_EQ(file.get_magic("XXXX"), -1);  // goes back
    EXPECT_EQ(file.get_magic("XXXX", "TIDX"), 1);
    ASSERT_EQ(file.get_line(&line, &arena), 4);
    EXPECT_STREQ(line, "tail");
    // More than the bytes read ahead: the rest comes from the pipe.
    char* rest = static_cast<char*>(file.get_arr(5 + 20001, 1));
    EXPECT_EQ(std::string(rest, 5), "more\n");
    EXPECT_EQ(rest[5 + 19999], 'z');
    AceMem::operator delete(rest);
    ASSERT_EQ(file.get_line(&line, &arena), 3);
    EXPECT_STREQ(line, "end");
    EXPECT_EQ(file.get_line(&line, &arena), -1);
}

// A pipe rewinds while the bytes read ahead still hold its start, and says
// it cannot once they no longer do, instead of reading on from the middle.
TEST_F(FileTest, PipeRewindsOnlyWhileItHoldsItsStart) {
    const std::string p = path("pipe4");
    std::string text = "one\ntwo\n";
    for (int i = 0; i < 3000; ++i) text += std::string(999, 'z') + "\n";
    std::jthread writer = pipe_writer(p, text);
    AceFile file;
    ASSERT_EQ(file.prep(p.c_str()), 0);
    AceAttach arena;
    char* line = nullptr;
    ASSERT_EQ(file.get_line(&line, &arena), 3);
    EXPECT_EQ(file.rewind(), 0);
    ASSERT_EQ(file.get_line(&line, &arena), 3);
    EXPECT_STREQ(line, "one");
    ASSERT_EQ(file.get_line(&line, &arena), 3);
    EXPECT_STREQ(line, "two");
    while (file.get_line(&line, &arena) == 999) arena.free_all();
    EXPECT_EQ(file.rewind(), -1);
}

// A peek on a pipe that needs more than the bytes read ahead reads them
// from the pipe into the buffer first and goes back among them; at the
// pipe's end it throws and leaves the bytes left for the next read.
TEST_F(FileTest, PipePeekPastTheReadAheadReadsOn) {
    // The first read ahead takes 4096 bytes: the line, then 3 bytes of the
    // padding before the integer.
    const std::string line4092 = std::string(4092, 'x') + "\n";
    const auto magic = static_cast<uint32_t>(ace_str_to_magic("TIDX"));
    std::string magicBytes;
    for (int shift = 0; shift < 32; shift += 8) magicBytes += static_cast<char>((magic >> shift) & 0xFF);
    AceAttach arena;
    char* line = nullptr;
    {
        const std::string p = path("pipe2");
        std::jthread writer = pipe_writer(
            p, line4092 + std::string(3, '\0') + std::string("\x2A\0\0\0", 4) + magicBytes + "ok");
        AceFile file;
        ASSERT_EQ(file.prep(p.c_str()), 0);
        ASSERT_EQ(file.get_line(&line, &arena), 4092);
        EXPECT_EQ(file.peek_int(), 42);
        EXPECT_EQ(file.get_position(), 4093);
        EXPECT_EQ(file.get_int(), 42);
        EXPECT_EQ(file.get_magic("XXXX"), -1);
        EXPECT_EQ(file.get_magic("XXXX", "TIDX"), 1);
        ASSERT_EQ(file.get_line(&line, &arena), 2);
        EXPECT_STREQ(line, "ok");
    }
    {
        const std::string p = path("pipe5");
        std::jthread writer = pipe_writer(p, line4092 + std::string(3, '\0') + "ab");
        AceFile file;
        ASSERT_EQ(file.prep(p.c_str()), 0);
        ASSERT_EQ(file.get_line(&line, &arena), 4092);
        EXPECT_THROW(file.peek_int(), AceException);
        EXPECT_THROW(file.get_magic("TIDX"), AceException);
        EXPECT_EQ(file.get_position(), 4093);
        ASSERT_EQ(file.get_line(&line, &arena), 2);
        EXPECT_STREQ(line, "ab");
    }
}

// A line written to a pipe is read when it arrives, not once a block of
// lines is full: the writer sends the rest only after the reader has the
// first line (or after a few seconds, which fails the test).
TEST_F(FileTest, PipeLineIsReadWhenItArrives) {
    const std::string p = path("pipe3");
    ASSERT_EQ(mkfifo(p.c_str(), 0600), 0);
    std::atomic<bool> gotFirst{false};
    std::atomic<bool> waitedOut{false};
    std::jthread writer([&] {
        std::ofstream out(p, std::ios::binary);
        out << "first\n" << std::flush;
        for (int i = 0; i < 500 && !gotFirst; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        waitedOut = !gotFirst;
        out << "second\n";
    });
    AceFile file;
    ASSERT_EQ(file.prep(p.c_str()), 0);
    AceAttach arena;
    char* line = nullptr;
    ASSERT_EQ(file.get_line(&line, &arena), 5);
    gotFirst = true;
    EXPECT_FALSE(waitedOut);
    ASSERT_EQ(file.get_line(&line, &arena), 6);
    EXPECT_STREQ(line, "second");
    EXPECT_EQ(file.get_line(&line, &arena), -1);
}

TEST_F(FileTest, PutLineOnlyOnStreams) {
    unsigned char buffer[16];
    AceFile file;
    ASSERT_EQ(file.init_write(buffer, sizeof buffer), 0);
    EXPECT_EQ(file.put_line("x"), -1);
    const std::string p = path("out.txt");
    ASSERT_EQ(file.build(p.c_str()), 0);
    file.put_line("first");
    file.put_line("");
    EXPECT_EQ(file.position, 7);
    file.close();
    EXPECT_EQ(read_file(p), "first\n\n");
}

}  // namespace
