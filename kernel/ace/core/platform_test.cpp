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
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ace/core/mem.h"
#include "ace/core/reporter.h"
#include "ace/core/test_support.h"

namespace {

class TempDir {
  public:
    TempDir() {
        std::string pattern = testing::TempDir() + "vesk_XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back(0);
        path = mkdtemp(buffer.data()) ? buffer.data() : "";
    }
    ~TempDir() {
        if (!path.empty()) std::filesystem::remove_all(path);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    void touch(const std::string& name) const { std::ofstream(path + "/" + name) << "x"; }
    std::string path;
};

std::string cell_name(const char* what) {
    return "/qv_vesk_" + std::string(what) + "_" + std::to_string(getpid());
}

}  // namespace

TEST(VeskFileTest, VersionOfOurLibraryOnly) {
    Dl_info info;
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&VeskFile::get_version), &info), 0);
    AceAttach arena;
    char* version = VeskFile::get_version(info.dli_fname, &arena);
    ASSERT_NE(version, nullptr);
    char expected[24];
    snprintf(expected, sizeof expected, "%d.%d.%d.%d", QV_VERSION_MAJOR, QV_VERSION_MINOR, QV_VERSION_PATCH,
             QV_VERSION_TWEAK);
    EXPECT_STREQ(version, expected);

    TempDir dir;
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
    if (FILE* pipe = popen(command.c_str(), "r")) {
        std::set<std::string> found;
        char line[256];
        while (fgets(line, sizeof line, pipe)) found.insert(std::string(line, strcspn(line, "\n")));
        pclose(pipe);
        int n = vesk_list_directory(dir.path.c_str(), "*.txt", &names, &arena);
        EXPECT_EQ(std::set<std::string>(names, names + n), found);
    }

    names = nullptr;
    EXPECT_EQ(vesk_list_directory(dir.path.c_str(), "*.none", &names, &arena), 0);
    EXPECT_EQ(names, nullptr);
    EXPECT_EQ(vesk_list_directory((dir.path + "/missing").c_str(), "*", &names, &arena), 0);
    EXPECT_EQ(names, nullptr);
    EXPECT_EQ(vesk_list_directory(dir.path.c_str(), "*", &names, nullptr), 0);
}

TEST(VeskDirectoryTest, GrowsBeyondSixtyFourNames) {
    TempDir dir;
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
    EXPECT_THAT(out, testing::MatchesRegex(
                         "INFO \\[[0-9]{2}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}\\]"
                         "\\[pid:" +
                         pid +
                         "\\] hello 5\n"
                         "ERROR\\[.*\\]\\[pid:" +
                         pid + "\\] bad\n"));
    EXPECT_EQ(length + errorLength, static_cast<int>(out.size()));

    testing::internal::CaptureStdout();
    std::string longText(5000, 'y');
    EXPECT_EQ(vesk_log_info("%s", longText.c_str()), 4095);
    out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(out.size(), 4095u);
    EXPECT_EQ(out.substr(4092), "...");
    EXPECT_EQ(out[4091], 'y');
}

TEST(VeskLogTest, WritersAppendToTheirFile) {
    TempDir dir;
    std::string path = dir.path + "/process.log";
    int rc = vesk_log_open(path.c_str(), 0);
    if (rc == -1) {
        vesk_log_open(path.c_str(), 1);  // echo back on
        GTEST_SKIP() << "the process log already has a writer";
    }
    ASSERT_EQ(rc, 0);
    testing::internal::CaptureStdout();
    vesk_log_error("to the file %d\n", 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");               // echo off
    EXPECT_EQ(vesk_log_open((dir.path + "/other.log").c_str(), 1), -1);  // keeps its writer, echo back on
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    EXPECT_THAT(line, testing::MatchesRegex("ERROR\\[.*\\]\\[pid:[0-9]+\\] to the file 1"));

    // A file that cannot be opened: a warning, and writes go nowhere.
    AceReporter* previous = AceReporter::use_default();
    AceCollectReporter capture;
    AceReporter::set_as_default(&capture);
    {
        VeskFileWriter writer((dir.path + "/no/such/dir.log").c_str());
        EXPECT_FALSE(writer.is_open());
        writer.write("lost");
    }
    AceReporter::set_as_default(previous);
    EXPECT_THAT(capture.text(),
                testing::HasSubstr("Failed to open logFile '" + dir.path + "/no/such/dir.log': (2) "));
}

TEST(VeskMutexTest, LocksRecursively) {
    VeskMutex mutex;
    EXPECT_EQ(mutex.lock(), 0);
    EXPECT_EQ(mutex.lock(), 0);
    // Another thread cannot enter while the lock is held, once or twice.
    std::atomic<int> entered{0};
    std::thread other([&] {
        mutex.lock();
        entered = 1;
        mutex.unlock();
    });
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
    EXPECT_GT(seen.size(), 200u);
    EXPECT_EQ(vesk_random_bytes(nullptr, 4), -1);
    EXPECT_EQ(vesk_random_bytes(nullptr, 0), 0);
}

TEST(VeskSignalTest, RefusesBadNames) {
    VeskSignal cell;
    EXPECT_EQ(vesk_signal_get(&cell), -858993460);
    EXPECT_EQ(vesk_signal_get(nullptr), VESK_SIGNAL_NONE);
    testing::internal::CaptureStdout();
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
    vesk_signal_remove(name.c_str());
    VeskSignal cell;
    ASSERT_EQ(vesk_signal_open(&cell, name.c_str()), 0);
    EXPECT_EQ(vesk_signal_get(&cell), 0);
    struct stat st;
    ASSERT_EQ(fstat(cell.handle, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    *cell.view = 42;  // another process's signal

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        VeskSignal mine;
        int ok = vesk_signal_open(&mine, name.c_str()) == 0 && vesk_signal_get(&mine) == 42;
        *mine.view = 7;
        vesk_signal_close(&mine);
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(vesk_signal_get(&cell), 7);

    // Reopening keeps the value; closing leaves the object in place.
    ASSERT_EQ(vesk_signal_open(&cell, name.c_str()), 0);
    EXPECT_EQ(vesk_signal_get(&cell), 7);
    vesk_signal_close(&cell);
    EXPECT_EQ(vesk_signal_get(&cell), VESK_SIGNAL_NONE);
    EXPECT_EQ(cell.handle, -1);
    int fd = shm_open(name.c_str(), O_RDONLY, 0);
    EXPECT_GE(fd, 0);
    if (fd >= 0) close(fd);
    EXPECT_EQ(vesk_signal_remove(name.c_str()), 0);
    EXPECT_EQ(vesk_signal_remove(name.c_str()), -1);
}

TEST(VeskSignalTest, RefusesCellsWritableByOthersOrOwnedByOthers) {
    std::string name = cell_name("foreign");
    vesk_signal_remove(name.c_str());
    int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 4), 0);
    ASSERT_EQ(fchmod(fd, 0622), 0);
    VeskSignal cell;
    testing::internal::CaptureStdout();
    EXPECT_EQ(vesk_signal_open(&cell, name.c_str()), -1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, testing::HasSubstr("is not owned by this user or is writable by others"));
    EXPECT_EQ(vesk_signal_get(&cell), VESK_SIGNAL_NONE);

    ASSERT_EQ(fchmod(fd, 0600), 0);
    bool foreign = geteuid() == 0 && fchown(fd, 65534, 65534) == 0;
    if (foreign) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(vesk_signal_open(&cell, name.c_str()), -1);
        testing::internal::GetCapturedStdout();
    }
    close(fd);
    vesk_signal_remove(name.c_str());
    if (!foreign) GTEST_SKIP() << "changing the owner needs root";
}
