/*
 * Exercises the platform layer against the real system: temporary directories, captured stdout,
 * threads, a forked child and named shared memory. The cgroup cases are the exception; they hand
 * the limit function a reader that serves file texts from a map, so no particular machine setup is
 * needed. The process log, its echo to stdout and the default reporter are process-wide, so a test
 * that changes the echo or the reporter puts it back before it ends. Shared memory names outlive a
 * process, so the tests that create them remove them both before and after use.
 */
#include "ace/core/platform.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ace/core/mem.h"
#include "ace/core/reporter.h"
#include "ace/core/test_support.h"

namespace {

// Owns one fresh directory for the length of a test and deletes it with its contents. Copying is
// disabled because two copies would both remove the same tree.
class TempDir {
  public:
    TempDir() {
        std::string pattern = testing::TempDir() + "vesk_XXXXXX";
        // mkdtemp replaces the six X in place, so it needs a writable, NUL-terminated buffer
        // rather than the string's own constant text.
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back(0);
        // An empty path records that no directory could be made; the destructor then has nothing
        // to remove.
        path = mkdtemp(buffer.data()) ? buffer.data() : "";
    }
    ~TempDir() {
        if (!path.empty()) std::filesystem::remove_all(path);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    // The temporary stream closes at the end of the statement, so the file is complete when touch
    // returns. The name may contain a subdirectory, but that must exist already: the stream does
    // not create it.
    void touch(const std::string& name) const { std::ofstream(path + "/" + name) << "x"; }
    std::string path;
};

// The pid keeps test runs that overlap from sharing a cell. For "shared" in process 1234 the
// result is "/qv_vesk_shared_1234"; the leading slash is required, since vesk_signal_open refuses
// a name without one.
std::string cell_name(const char* what) {
    return "/qv_vesk_" + std::string(what) + "_" + std::to_string(getpid());
}

}  // namespace

TEST(VeskFileTest, VersionOfOurLibraryOnly) {
    Dl_info info;
    // dladdr finds the loaded object that contains the function, which gives the test the path of
    // a file that does carry our version, wherever the build put it. It returns 0 on failure,
    // unlike most calls here.
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&VeskFile::get_version), &info), 0);
    AceAttach arena;
    char* version = VeskFile::get_version(info.dli_fname, &arena);
    ASSERT_NE(version, nullptr);
    char expected[24];
    snprintf(expected, sizeof expected, "%d.%d.%d.%d", QV_VERSION_MAJOR, QV_VERSION_MINOR, QV_VERSION_PATCH,
             QV_VERSION_TWEAK);
    EXPECT_STREQ(version, expected);

    TempDir dir;
    // The file holds a single "x", so a library-like name alone must not be enough to get a
    // version.
    dir.touch("plain.dll");
    EXPECT_EQ(VeskFile::get_version((dir.path + "/plain.dll").c_str(), &arena), nullptr);
    EXPECT_EQ(VeskFile::get_version((dir.path + "/missing").c_str(), &arena), nullptr);
    EXPECT_EQ(VeskFile::get_version(nullptr, &arena), nullptr);
    EXPECT_EQ(VeskFile::get_version(info.dli_fname, nullptr), nullptr);
}

TEST(VeskDirectoryTest, ListsMatchingNamesLikeFind) {
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    for (const char* name : {"a.txt", "b.txt", "c.log", ".hidden.txt", "noext"}) dir.touch(name);
    std::filesystem::create_directory(dir.path + "/sub");
    dir.touch("sub/d.txt");
    AceAttach arena;
    char** names = nullptr;

    struct Case {
        const char* pattern;
        std::vector<std::string> expected;
    };
    // The results are compared as vectors, so the order counts too: byte order, with ".hidden.txt"
    // ahead of "a.txt". "*.*" demands a real dot and so leaves out "noext" and "sub", "*" includes
    // dotfiles and directories, and a pattern with a directory part returns bare names such as
    // "d.txt".
    for (const Case& c :
         std::vector<Case>{{"*.txt", {".hidden.txt", "a.txt", "b.txt"}},
                           {"?.log", {"c.log"}},
                           {"*.*", {".hidden.txt", "a.txt", "b.txt", "c.log"}},
                           {"sub/*.txt", {"d.txt"}},
                           {"*", {".hidden.txt", "a.txt", "b.txt", "c.log", "noext", "sub"}}}) {
        SCOPED_TRACE(c.pattern);
        int n = vesk_list_directory(dir.path.c_str(), c.pattern, &names, &arena);
        ASSERT_EQ(n, static_cast<int>(c.expected.size()));
        EXPECT_EQ(std::vector<std::string>(names, names + n), c.expected);
    }

    // The same set as find(1) gives.
    std::string command = "find '" + dir.path + "' -mindepth 1 -maxdepth 1 -name '*.txt' -printf '%f\\n'";
    // find lists in no fixed order, hence the sets. Its depth options leave out the directory
    // itself and whatever lies inside "sub".
    if (FILE* pipe = popen(command.c_str(), "r")) {
        std::set<std::string> found;
        char line[256];
        while (fgets(line, sizeof line, pipe)) found.insert(std::string(line, strcspn(line, "\n")));
        pclose(pipe);
        int n = vesk_list_directory(dir.path.c_str(), "*.txt", &names, &arena);
        EXPECT_EQ(std::set<std::string>(names, names + n), found);
    }

    // Cleared so that the null checks below do not see the array of the previous listing.
    names = nullptr;
    EXPECT_EQ(vesk_list_directory(dir.path.c_str(), "*.none", &names, &arena), 0);
    EXPECT_EQ(names, nullptr);
    EXPECT_EQ(vesk_list_directory((dir.path + "/missing").c_str(), "*", &names, &arena), 0);
    EXPECT_EQ(names, nullptr);
    // Without an arena there is nowhere to put the names, so the count is 0 although the directory
    // has entries. The return value does not tell this apart from a pattern without matches.
    EXPECT_EQ(vesk_list_directory(dir.path.c_str(), "*", &names, nullptr), 0);
}

TEST(VeskDirectoryTest, GrowsBeyondSixtyFourNames) {
    TempDir dir;
    // Starting at 1000 gives all the numbers four digits, so text order equals numeric order and
    // names[i] can be checked by index, from f1000 to f1149.
    for (int i = 0; i < 150; i++) dir.touch("f" + std::to_string(1000 + i));
    AceAttach arena;
    char** names = nullptr;
    ASSERT_EQ(vesk_list_directory(dir.path.c_str(), "f*", &names, &arena), 150);
    for (int i = 0; i < 150; i++) EXPECT_EQ(names[i], "f" + std::to_string(1000 + i));
}

TEST(VeskLogTest, LinesAreStampedAndCut) {
    testing::internal::CaptureStdout();
    int length = vesk_log_info("hello %d\n", 5);
    int errorLength = vesk_log_error("%s", "bad\n");
    std::string out = testing::internal::GetCapturedStdout();
    std::string pid = std::to_string(getpid());
    // The regex must match the whole output, so it also proves that nothing else is written. "INFO
    // " is padded to the width of "ERROR", and the line feeds come from the callers' texts.
    EXPECT_THAT(out, testing::MatchesRegex(
                         "INFO \\[[0-9]{2}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}\\]"
                         "\\[pid:" +
                         pid +
                         "\\] hello 5\n"
                         "ERROR\\[.*\\]\\[pid:" +
                         pid + "\\] bad\n"));
    // The returned lengths count the stamp as well as the message.
    EXPECT_EQ(length + errorLength, static_cast<int>(out.size()));

    testing::internal::CaptureStdout();
    std::string longText(5000, 'y');
    // The limit of 4095 characters covers the stamp and the text together. The last three, from
    // index 4092, become dots, so index 4091 holds the last character kept from the text.
    EXPECT_EQ(vesk_log_info("%s", longText.c_str()), 4095);
    out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(out.size(), 4095u);
    EXPECT_EQ(out.substr(4092), "...");
    EXPECT_EQ(out[4091], 'y');
}

TEST(VeskLogTest, WritersAppendToTheirFile) {
    TempDir dir;
    std::string path = dir.path + "/process.log";
    // The second argument is the echo to stdout, 0 for off. A process log takes one writer: a
    // later open returns -1 but still applies its echo flag, which is why the skip branch below
    // calls it again with 1.
    int rc = vesk_log_open(path.c_str(), 0);
    if (rc == -1) {
        vesk_log_open(path.c_str(), 1);  // echo back on
        GTEST_SKIP() << "the process log already has a writer";
    }
    ASSERT_EQ(rc, 0);
    testing::internal::CaptureStdout();
    vesk_log_error("to the file %d\n", 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");               // echo off
    // This call also restores the echo; with it left off, a later test that captures log lines
    // from stdout would see nothing.
    EXPECT_EQ(vesk_log_open((dir.path + "/other.log").c_str(), 1), -1);  // keeps its writer, echo back on
    // The file is read while the writer still has it open, so a line must have reached the file by
    // the time the log call returns.
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    EXPECT_THAT(line, testing::MatchesRegex("ERROR\\[.*\\]\\[pid:[0-9]+\\] to the file 1"));

    // A file that cannot be opened: a warning, and writes go nowhere.
    AceReporter* previous = AceReporter::use_default();
    AceCollectReporter capture;
    AceReporter::set_as_default(&capture);
    {
        // The inner scope destroys the writer while the collecting reporter is still the default,
        // so whatever it reports on the way out is captured as well.
        VeskFileWriter writer((dir.path + "/no/such/dir.log").c_str());
        EXPECT_FALSE(writer.is_open());
        writer.write("lost");
    }
    // The collector is a local object, so the default must stop pointing to it before the test
    // returns. The checks in between are EXPECTs, which do not return early and skip this line.
    AceReporter::set_as_default(previous);
    // Error 2 is ENOENT: the parent directory does not exist.
    EXPECT_THAT(capture.text(),
                testing::HasSubstr("Failed to open logFile '" + dir.path + "/no/such/dir.log': (2) "));
}

TEST(VeskMutexTest, LocksRecursively) {
    VeskMutex mutex;
    EXPECT_EQ(mutex.lock(), 0);
    EXPECT_EQ(mutex.lock(), 0);
    // Another thread cannot enter while the lock is held, once or twice.
    std::atomic<int> entered{0};
    // This thread blocks in lock() until both holds are released, and sets the flag only while it
    // holds the mutex itself.
    std::thread other([&] {
        mutex.lock();
        entered = 1;
        mutex.unlock();
    });
    // The pause gives the thread time to reach lock(). A slow start cannot make a correct mutex
    // fail here, as the flag stays 0 for as long as the main thread holds the lock.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(entered.load(), 0);
    EXPECT_EQ(mutex.unlock(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(entered.load(), 0) << "still held once";
    EXPECT_EQ(mutex.unlock(), 0);
    other.join();
    EXPECT_EQ(entered.load(), 1);
    EXPECT_EQ(vesk_signal_handler(), 0);
}

TEST(VeskMutexTest, RefusesUnlockByAThreadThatDoesNotHoldIt) {
    VeskMutex mutex;
    EXPECT_EQ(mutex.unlock(), -1) << "nobody holds it";
    EXPECT_EQ(mutex.lock(), 0);
    EXPECT_TRUE(mutex.held_by_caller());
    // Both start at the opposite of the expected result, so a thread that did not assign them
    // would fail the test. Plain variables are enough because they are read after join().
    int foreign = 0;
    bool foreignHolds = true;
    std::thread other([&] {
        foreign = mutex.unlock();
        foreignHolds = mutex.held_by_caller();
    });
    other.join();
    EXPECT_EQ(foreign, -1);
    EXPECT_FALSE(foreignHolds);
    // The owner's hold is intact: it unlocks once, then holds nothing.
    EXPECT_EQ(mutex.unlock(), 0);
    EXPECT_FALSE(mutex.held_by_caller());
    EXPECT_EQ(mutex.unlock(), -1);
}

TEST(VeskRandomTest, FillsLargeBuffersAndRefusesNull) {
    // 64 KiB take more than one getrandom call for some kernels; the bytes are
    // not all one value and two fills differ.
    std::vector<unsigned char> a(65536, 0), b(65536, 0);
    ASSERT_EQ(vesk_random_bytes(a.data(), a.size()), 0);
    ASSERT_EQ(vesk_random_bytes(b.data(), b.size()), 0);
    EXPECT_NE(a, b);
    std::set<unsigned char> seen(a.begin(), a.end());
    // In 65536 random bytes each of the 256 values is expected about 256 times, so 200 or fewer
    // distinct values means that part of the buffer was not filled.
    EXPECT_GT(seen.size(), 200u);
    EXPECT_EQ(vesk_random_bytes(nullptr, 4), -1);
    // A null buffer is an error only when there are bytes to write.
    EXPECT_EQ(vesk_random_bytes(nullptr, 0), 0);
}

// The cgroup memory limit over given file texts: a path missing from the map
// cannot be read.
TEST(VeskMemoryTest, CgroupLimitFromTheFilesOfEachHierarchy) {
    using Files = std::map<std::string, std::string>;
    // In a mountinfo line the fourth field is the part of the filesystem that is mounted and the
    // fifth is the mount point. Optional fields such as "shared:4" may follow, up to the lone "-",
    // and the filesystem type comes after it.
    const std::string unifiedMount = "30 23 0:26 / /sys/fs/cgroup rw,nosuid shared:4 - cgroup2 cgroup2 rw\n";
    const std::string hybridMounts =
        "32 23 0:29 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
        "35 32 0:32 / /sys/fs/cgroup/cpuset rw,relatime - cgroup cgroup rw,cpuset\n"
        "36 32 0:33 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
        "42 32 0:39 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";
    // Each line reads id, controllers and cgroup path. The line "0::" belongs to the unified
    // hierarchy, while the memory controller here sits in the first one under /ci/job7.
    const std::string hybridCgroups = "9:name=systemd:/\n4:memory:/ci/job7\n3:cpuset:/\n0::/\n";
    // This is 2^63 - 4096, the highest multiple of a 4096-byte page that an int64_t holds. It must
    // count as no limit: a case in which it is the only binding value expects -1.
    const int64_t unset = 9223372036854771712;  // an unset limit of the first hierarchy
    struct Case {
        const char* what;
        Files files;
        // -1 stands for no limit found, whereas 0 is a real answer: the cgroup already holds more
        // than it may.
        int64_t limit;
        // Example: with a limit of 6000000000, use of 5000000000 and 2000000000 of file pages,
        // 3000000000 is held and 3000000000 is left. The reserve of 6000000000 / 32 = 187500000
        // then gives 2812500000. For 64000000000 a thirty-second would be 2000000000, so the cap
        // of 268435456 applies. Without a usage file the plain limit is returned, with no reserve
        // taken off.
        bool used = false;  // the limits less what the cgroups hold
    } cases[] = {
        {"unified: the parent's limit binds a child of none",
         {{"/proc/self/cgroup", "0::/user.slice/run-4.scope\n"},
          {"/proc/self/mountinfo", unifiedMount},
          {"/sys/fs/cgroup/user.slice/run-4.scope/memory.max", "max\n"},
          {"/sys/fs/cgroup/user.slice/memory.max", "6442450944\n"}},
         6442450944},
        {"unified: the least of the cgroup and its parents",
         {{"/proc/self/cgroup", "0::/a/b/c\n"},
          {"/proc/self/mountinfo", unifiedMount},
          {"/sys/fs/cgroup/a/b/c/memory.max", "300000000\n"},
          {"/sys/fs/cgroup/a/b/memory.max", "max\n"},
          {"/sys/fs/cgroup/a/memory.max", "900000000\n"}},
         300000000},
        {"unified: every limit max",
         {{"/proc/self/cgroup", "0::/a\n"},
          {"/proc/self/mountinfo", unifiedMount},
          {"/sys/fs/cgroup/a/memory.max", "max\n"}},
         -1},
        {"first hierarchy: the memory controller's line and mount",
         {{"/proc/self/cgroup", hybridCgroups},
          {"/proc/self/mountinfo", hybridMounts},
          {"/sys/fs/cgroup/memory/ci/job7/memory.limit_in_bytes", std::to_string(unset) + "\n"},
          {"/sys/fs/cgroup/memory/ci/memory.limit_in_bytes", "7516192768\n"},
          {"/sys/fs/cgroup/memory/memory.limit_in_bytes", std::to_string(unset) + "\n"},
          {"/sys/fs/cgroup/cpuset/ci/job7/memory.limit_in_bytes", "1000\n"}},
         7516192768},
        {"first hierarchy: a parent without use_hierarchy does not bind",
         {{"/proc/self/cgroup", hybridCgroups},
          {"/proc/self/mountinfo", hybridMounts},
          {"/sys/fs/cgroup/memory/ci/job7/memory.limit_in_bytes", std::to_string(unset) + "\n"},
          {"/sys/fs/cgroup/memory/ci/memory.use_hierarchy", "0\n"},
          {"/sys/fs/cgroup/memory/ci/memory.limit_in_bytes", "7516192768\n"}},
         -1},
        {"both hierarchies: the least",
         {{"/proc/self/cgroup", "4:memory:/m\n0::/u\n"},
          {"/proc/self/mountinfo", hybridMounts},
          {"/sys/fs/cgroup/memory/m/memory.limit_in_bytes", "8000\n"},
          {"/sys/fs/cgroup/unified/u/memory.max", "4000\n"}},
         4000},
        {"a container: the mount shows its own cgroup at the mount point",
         {{"/proc/self/cgroup", "0::/system.slice/box-1f.scope\n"},
          {"/proc/self/mountinfo",
           "70 60 0:26 /system.slice/box-1f.scope /sys/fs/cgroup ro,nosuid - cgroup2 cgroup2 rw\n"},
          {"/sys/fs/cgroup/memory.max", "2147483648\n"}},
         2147483648},
        {"a cgroup outside what the mount shows has no files there",
         {{"/proc/self/cgroup", "0::/other\n"},
          {"/proc/self/mountinfo", "70 60 0:26 /box /sys/fs/cgroup ro - cgroup2 cgroup2 rw\n"},
          {"/sys/fs/cgroup/memory.max", "2147483648\n"}},
         -1},
        {"a mount point with an escaped space, optional fields",
         {{"/proc/self/cgroup", "0::/j\n"},
          {"/proc/self/mountinfo", "30 23 0:26 / /mnt/cg\\040two rw shared:4 master:1 - cgroup2 none rw\n"},
          {"/mnt/cg two/j/memory.max", "123456789\n"}},
         123456789},
        {"no mount table: the usual mount points",
         {{"/proc/self/cgroup", "4:memory:/m\n0::/u\n"},
          {"/sys/fs/cgroup/memory/m/memory.limit_in_bytes", "5000\n"},
          {"/sys/fs/cgroup/u/memory.max", "6000\n"}},
         5000},
        {"no cgroup file", {{"/sys/fs/cgroup/memory.max", "5000\n"}}, -1},
        {"limit files that cannot be read or are not numbers",
         {{"/proc/self/cgroup", "4:memory:/m\n0::/u\n"},
          {"/proc/self/mountinfo", hybridMounts},
          {"/sys/fs/cgroup/memory/m/memory.limit_in_bytes", "-1\n"},
          {"/sys/fs/cgroup/unified/u/memory.max", "12x\n"}},
         -1},
        {"a limit of more digits than 64 bits hold",
         {{"/proc/self/cgroup", "0::/a\n"},
          {"/proc/self/mountinfo", unifiedMount},
          {"/sys/fs/cgroup/a/memory.max", "99999999999999999999999\n"}},
         -1},
        {"lines that are not cgroup lines", {{"/proc/self/cgroup", "garbage\n4:memory\n\n"}}, -1},
        // Less what the cgroups hold beyond their file pages, and a reserve
        // of a thirty-second of the limit, 256 MB at the most.
        {"unified: the limit less the cgroup's use",
         {{"/proc/self/cgroup", "0::/a\n"},
          {"/proc/self/mountinfo", unifiedMount},
          {"/sys/fs/cgroup/a/memory.max", "6000000000\n"},
          {"/sys/fs/cgroup/a/memory.current", "5000000000\n"},
          {"/sys/fs/cgroup/a/memory.stat",
           "anon 2000000000\nactive_file 1000000000\ninactive_file 1000000000\n"}},
         3000000000 - 187500000,
         true},
        {"first hierarchy: the parent's use with its children's file pages",
         {{"/proc/self/cgroup", hybridCgroups},
          {"/proc/self/mountinfo", hybridMounts},
          {"/sys/fs/cgroup/memory/ci/job7/memory.limit_in_bytes", std::to_string(unset) + "\n"},
          {"/sys/fs/cgroup/memory/ci/job7/memory.usage_in_bytes", "2000000000\n"},
          {"/sys/fs/cgroup/memory/ci/memory.limit_in_bytes", "7000000000\n"},
          {"/sys/fs/cgroup/memory/ci/memory.usage_in_bytes", "3000000000\n"},
          {"/sys/fs/cgroup/memory/ci/memory.stat",
           "inactive_file 0\nhierarchical_memory_limit 7000000000\ntotal_inactive_file 500000000\n"}},
         4500000000 - 218750000,
         true},
        {"no usage file: the limit",
         {{"/proc/self/cgroup", "0::/a\n"},
          {"/proc/self/mountinfo", unifiedMount},
          {"/sys/fs/cgroup/a/memory.max", "6000000000\n"}},
         6000000000,
         true},
        {"the cgroup holds more than its limit: nothing is left",
         {{"/proc/self/cgroup", "0::/a\n"},
          {"/proc/self/mountinfo", unifiedMount},
          {"/sys/fs/cgroup/a/memory.max", "6000000000\n"},
          {"/sys/fs/cgroup/a/memory.current", "9000000000\n"}},
         0,
         true},
        {"a large limit keeps 256 MB",
         {{"/proc/self/cgroup", "0::/a\n"},
          {"/proc/self/mountinfo", unifiedMount},
          {"/sys/fs/cgroup/a/memory.max", "64000000000\n"},
          {"/sys/fs/cgroup/a/memory.current", "1000000000\n"}},
         63000000000 - 268435456,
         true},
    };
    for (const Case& c : cases) {
        const Files& files = c.files;
        const int64_t limit =
            vesk_cgroup_memory_limit(c.used, [&](const std::string& path, std::string* text) {
                // Paths must match exactly, so the expected limits also check how paths are built:
                // "\040" in a mount point has to become a space, and a cgroup equal to the mount's
                // root has to map to the mount point itself.
                auto it = files.find(path);
                if (it == files.end()) return false;
                *text = it->second;
                return true;
            });
        EXPECT_EQ(limit, c.limit) << c.what;
    }
}

TEST(VeskMemoryTest, RoomIsWithinEachBound) {
    const char* source = nullptr;
    const int64_t room = vesk_memory_room(&source);
    ASSERT_NE(source, nullptr);
    EXPECT_GT(room, 0);
    EXPECT_LT(room, vesk_physical_memory()) << "the process holds some of it";
    // Unlike the table above, this asks about the machine the test runs on. A negative result
    // means that no cgroup limit applies, so there is nothing to compare.
    const int64_t cgroup = vesk_cgroup_memory_limit(false);
    if (cgroup >= 0) {
        EXPECT_LE(room, cgroup);
    }
}

TEST(VeskSignalTest, RefusesBadNames) {
    VeskSignal cell;
    // Written as a literal so that a change of the value that callers see for an unopened cell
    // fails here.
    EXPECT_EQ(vesk_signal_get(&cell), -858993460);
    EXPECT_EQ(vesk_signal_get(nullptr), VESK_SIGNAL_NONE);
    testing::internal::CaptureStdout();
    // Refused are an empty name, a missing or lone slash, a second slash, the names "." and "..",
    // a space, a semicolon and a name of 201 characters after the slash. After each refusal the
    // cell must still read as not open.
    for (std::string name :
         {std::string(""), std::string("noslash"), std::string("/"), std::string("/a/b"), std::string("/."),
          std::string("/.."), std::string("/sp ace"), std::string("/a;b"), "/" + std::string(201, 'n')}) {
        EXPECT_EQ(vesk_signal_open(&cell, name.c_str()), -1) << name;
        EXPECT_EQ(vesk_signal_get(&cell), VESK_SIGNAL_NONE);
    }
    EXPECT_EQ(vesk_signal_open(&cell, nullptr), -1);
    EXPECT_EQ(vesk_signal_open(nullptr, "/fine"), -1);
    EXPECT_EQ(vesk_signal_remove("/a/b"), -1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, testing::HasSubstr("Creating shared memory failed: Invalid name 'noslash'."));
    vesk_signal_close(&cell);  // closing a cell that is not open is harmless
}

TEST(VeskSignalTest, TwoProcessesShareTheCellAndTheSecondDoesNotResetIt) {
    std::string name = cell_name("shared");
    // Clears what an interrupted run with the same pid may have left, since an old value would
    // break the check for 0 below. The result is ignored because usually there is nothing to
    // remove.
    vesk_signal_remove(name.c_str());
    VeskSignal cell;
    ASSERT_EQ(vesk_signal_open(&cell, name.c_str()), 0);
    EXPECT_EQ(vesk_signal_get(&cell), 0);
    struct stat st;
    ASSERT_EQ(fstat(cell.handle, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    *cell.view = 42;  // another process's signal

    // The child opens the cell by name instead of using the mapping it inherits, so this covers
    // the path an unrelated process would take.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        VeskSignal mine;
        int ok = vesk_signal_open(&mine, name.c_str()) == 0 && vesk_signal_get(&mine) == 42;
        *mine.view = 7;
        vesk_signal_close(&mine);
        // The child reports through its exit status, as a failed expectation in it would not reach
        // the parent. _exit skips the exit handlers and the flushing of stdio buffers copied by
        // fork, which could otherwise print output twice.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    // Waiting for the child orders its write of 7 before the read below.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(vesk_signal_get(&cell), 7);

    // Reopening keeps the value; closing leaves the object in place.
    ASSERT_EQ(vesk_signal_open(&cell, name.c_str()), 0);
    EXPECT_EQ(vesk_signal_get(&cell), 7);
    vesk_signal_close(&cell);
    EXPECT_EQ(vesk_signal_get(&cell), VESK_SIGNAL_NONE);
    EXPECT_EQ(cell.handle, -1);
    // Without O_CREAT this succeeds only if the object still exists, which shows that closing the
    // cell did not remove it.
    int fd = shm_open(name.c_str(), O_RDONLY, 0);
    EXPECT_GE(fd, 0);
    if (fd >= 0) close(fd);
    EXPECT_EQ(vesk_signal_remove(name.c_str()), 0);
    EXPECT_EQ(vesk_signal_remove(name.c_str()), -1);
}

TEST(VeskSignalTest, RefusesCellsWritableByOthersOrOwnedByOthers) {
    std::string name = cell_name("foreign");
    vesk_signal_remove(name.c_str());
    // O_EXCL makes sure that the test creates the object itself and so controls its owner and
    // mode.
    int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 4), 0);
    // The mode is set by fchmod because shm_open applies the umask: with the common 022, a
    // requested 0622 would end up as 0600 and there would be nothing to refuse.
    ASSERT_EQ(fchmod(fd, 0622), 0);
    VeskSignal cell;
    testing::internal::CaptureStdout();
    EXPECT_EQ(vesk_signal_open(&cell, name.c_str()), -1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, testing::HasSubstr("is not owned by this user or is writable by others"));
    EXPECT_EQ(vesk_signal_get(&cell), VESK_SIGNAL_NONE);

    // With the mode acceptable again, a foreign owner is the one thing left to refuse.
    ASSERT_EQ(fchmod(fd, 0600), 0);
    // The owner is changed only when running as root; the && keeps other users from trying. If it
    // fails, the owner check is left out.
    bool foreign = geteuid() == 0 && fchown(fd, 65534, 65534) == 0;
    if (foreign) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(vesk_signal_open(&cell, name.c_str()), -1);
        // Ends the capture and drops the text; a capture left running would swallow later output
        // and break the next one.
        testing::internal::GetCapturedStdout();
    }
    close(fd);
    vesk_signal_remove(name.c_str());
    // The skip returns from the test, so it comes last, after the mode checks and the cleanup.
    if (!foreign) GTEST_SKIP() << "changing the owner needs root";
}
