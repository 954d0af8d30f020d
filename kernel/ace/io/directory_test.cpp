/*
 * Checks on a small real directory tree that AceDirectory opens what lies beneath it and refuses
 * paths leading outside, and that AceReadFile reads at positions and in order. The fixture
 * rebuilds the tree for each test and removes it by name. The file read is ten digits long, so the
 * bytes returned show directly which offsets were read.
 */
#include "ace/io/directory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

namespace {

// A directory tree: root/sub/a.txt, a file outside it, a link inside that
// points outside and one that stays inside.
class AceDirectoryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = testing::TempDir() + "ace_dir_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        top = pattern;
        root = top + "/root";
        ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
        ASSERT_EQ(mkdir((root + "/sub").c_str(), 0700), 0);
        std::ofstream(root + "/sub/a.txt") << "0123456789";
        // Lies beside root, so "../outside.txt" names an existing file and is refused for its
        // place, not for being missing.
        std::ofstream(top + "/outside.txt") << "secret";
        ASSERT_EQ(symlink((top + "/outside.txt").c_str(), (root + "/out_link").c_str()), 0);
        // A relative link target is resolved from the link's own directory, here to
        // root/sub/a.txt.
        ASSERT_EQ(symlink("sub/a.txt", (root + "/in_link").c_str()), 0);
    }
    void TearDown() override {
        // rmdir removes only empty directories, so files and links go first, then the directories
        // from the inside out. A test that creates more entries must remove them too.
        for (const char* p : {"/root/in_link", "/root/out_link", "/root/sub/a.txt", "/outside.txt"})
            unlink((top + p).c_str());
        rmdir((root + "/sub").c_str());
        rmdir(root.c_str());
        rmdir(top.c_str());
    }
    std::string top, root;
};

TEST_F(AceDirectoryTest, OpensOnlyFilesBeneathAndReadsThem) {
    AceDirectory dir;
    AceReadFile file;
    EXPECT_EQ(dir.open_beneath("sub/a.txt", &file), -1);  // not open yet
    ASSERT_EQ(dir.open(root.c_str()), 0);
    ASSERT_EQ(dir.open_beneath("sub/a.txt", &file), 0);
    EXPECT_TRUE(file.is_regular());
    EXPECT_EQ(file.size(), 10);
    char buf[16] = {};
    EXPECT_EQ(file.read_at(buf, 4, 3), 4);
    EXPECT_EQ(std::string(buf, 4), "3456");
    EXPECT_EQ(file.read_at(buf, 4, 10), 0);
    file.advise_sequential();
    EXPECT_EQ(file.read(buf, 6), 6);  // read_at does not move the position
    EXPECT_EQ(std::string(buf, 6), "012345");
    // Six of the ten bytes are consumed, so a request for 16 gets the remaining four.
    EXPECT_EQ(file.read(buf, 16), 4);
    EXPECT_EQ(file.read(buf, 16), 0);
    // The file is still open when the loop starts, so the first refusal also shows that
    // open_beneath closes what it was given.
    for (const char* refused : {"../outside.txt", "out_link", "/etc/passwd", "sub/missing.txt"}) {
        EXPECT_EQ(dir.open_beneath(refused, &file), -1) << refused;
        EXPECT_FALSE(file.is_open()) << refused;
    }
    ASSERT_EQ(dir.open_beneath("sub", &file), 0);  // a directory opens, but is no regular file
    EXPECT_FALSE(file.is_regular());
    file.close();
    EXPECT_EQ(file.size(), -1);
    EXPECT_EQ(file.read_at(buf, 1, 0), -1);
    EXPECT_EQ(file.read(buf, 1), -1);
}

TEST_F(AceDirectoryTest, RefusesWhatIsNoDirectory) {
    AceDirectory dir;
    EXPECT_EQ(dir.open((root + "/sub/a.txt").c_str()), ENOTDIR);
    EXPECT_EQ(dir.open((root + "/none").c_str()), ENOENT);
    EXPECT_EQ(dir.open(""), EINVAL);
    EXPECT_EQ(dir.open(nullptr), EINVAL);
    EXPECT_FALSE(dir.is_open());
    AceReadFile file;
    // None of the failed opens left a usable directory behind.
    EXPECT_EQ(dir.open_beneath("sub/a.txt", &file), -1);
}

}  // namespace
