#include "ace/io/scratch_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string scratch_path(const char* name) {
    return std::string(::testing::TempDir()) + "scratch_" + std::to_string(::getpid()) + "_" + name;
}

bool scratch_exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::string scratch_read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A new owner-only file, sized and mapped shared: what is written through the
// view is in the file; the file goes when the object does.
TEST(AceScratchFile, CreatesMapsAndRemovesItsOwnFile) {
    const std::string path = scratch_path("map");
    {
        AceScratchFile f;
        ASSERT_EQ(f.create(path.c_str()), 0);
        EXPECT_TRUE(f.is_open());
        EXPECT_EQ(f.create(path.c_str()), EINVAL);  // one file per object
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(st.st_size, 0);
        EXPECT_EQ(f.map(0), nullptr);
        char* view = f.map(6);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(f.mapped_size(), 6);
        std::memcpy(view, "abcdef", 6);
        f.unmap();
        EXPECT_EQ(f.view(), nullptr);
        EXPECT_EQ(scratch_read(path), "abcdef");
        // A new mapping of another size keeps the bytes it covers.
        view = f.map(3);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(std::string(view, 3), "abc");
    }
    EXPECT_FALSE(scratch_exists(path));
}

// A path that exists, a file or a symbolic link (dangling or not), is refused
// and left as it was; a file put in the created file's place is not removed.
TEST(AceScratchFile, RefusesExistingPathsAndRemovesOnlyItsOwnFile) {
    const std::string taken = scratch_path("taken");
    { std::ofstream(taken) << "keep me"; }
    const std::string link = scratch_path("link"), target = scratch_path("target");
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    {
        AceScratchFile a, b, c;
        EXPECT_EQ(a.create(taken.c_str()), EEXIST);
        EXPECT_EQ(b.create(link.c_str()), EEXIST);
        EXPECT_EQ(c.create(""), EINVAL);
        EXPECT_EQ(c.create(nullptr), EINVAL);
        EXPECT_FALSE(a.is_open() || b.is_open() || c.is_open());
        EXPECT_EQ(a.map(10), nullptr);
    }
    EXPECT_EQ(scratch_read(taken), "keep me");
    EXPECT_FALSE(scratch_exists(target));
    EXPECT_TRUE(scratch_exists(link));
    EXPECT_EQ(AceScratchFile::create_stream(taken.c_str()), nullptr);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(AceScratchFile::create_stream(link.c_str()), nullptr);
    EXPECT_FALSE(scratch_exists(target));

    const std::string moved = scratch_path("moved");
    {
        AceScratchFile f;
        ASSERT_EQ(f.create(moved.c_str()), 0);
        ASSERT_EQ(::unlink(moved.c_str()), 0);
        { std::ofstream(moved) << "someone else's"; }
    }
    EXPECT_EQ(scratch_read(moved), "someone else's");
    ::unlink(moved.c_str());
    ::unlink(taken.c_str());
    ::unlink(link.c_str());

    // The stream form writes a new owner-only file.
    const std::string stream = scratch_path("stream");
    FILE* out = AceScratchFile::create_stream(stream.c_str());
    ASSERT_NE(out, nullptr);
    std::fputs("line\n", out);
    ASSERT_EQ(std::fclose(out), 0);
    struct stat st {};
    ASSERT_EQ(::stat(stream.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(scratch_read(stream), "line\n");
    ::unlink(stream.c_str());

    // Readable too, the stream reads back what it wrote.
    FILE* both = AceScratchFile::create_stream(stream.c_str(), true);
    ASSERT_NE(both, nullptr);
    std::fputs("back", both);
    std::rewind(both);
    char got[8] = {};
    EXPECT_EQ(std::fread(got, 1, 4, both), 4u);
    EXPECT_STREQ(got, "back");
    std::fclose(both);
    ::unlink(stream.c_str());
}

}  // namespace
