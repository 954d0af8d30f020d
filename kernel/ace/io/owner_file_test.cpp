/*
 * Runs AceOwnerFile and AceFileLock on real files, directories and symbolic links in the temporary
 * directory of gtest, and checks the results independently through stat and by reading the files
 * back. The names carry the process id, so runs side by side do not meet. There is no fixture: the
 * tests unlink what an earlier run may have left where it would disturb them, and clean up at
 * their end, which a failed ASSERT skips.
 */
#include "ace/io/owner_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// TempDir ends in a slash, so the name follows directly: for process 1234 and "write" the last
// part is owner_1234_write.
std::string owner_path(const char* name) {
    return std::string(::testing::TempDir()) + "owner_" + std::to_string(::getpid()) + "_" + name;
}

// A file that cannot be opened reads as an empty string.
std::string owner_read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The temporary stream closes at the end of the statement, so the text is in the file when the
// function returns. The file gets the usual permissions, not 0600, and old content is replaced.
void owner_write(const std::string& path, const char* text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A new file is owner-only; "w" truncates and "a" appends an existing one; a
// symbolic link is never written through, even to a file of the owner.
TEST(AceOwnerFile, WritesOwnerOnlyAndNeverThroughALink) {
    const std::string path = owner_path("write"), target = owner_path("target"), link = owner_path("link");
    ::unlink(path.c_str());
    FILE* f = AceOwnerFile::open_write(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("abc", f);
    std::fclose(f);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Holds only because the path was unlinked first: the mode is given at creation, and a file
    // left over would have kept its own.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    f = AceOwnerFile::open_write(path.c_str(), "ab");
    ASSERT_NE(f, nullptr);
    std::fputs("de", f);
    std::fclose(f);
    EXPECT_EQ(owner_read(path), "abcde");
    // Nothing is written this time, so the empty content read below comes from the truncation at
    // opening alone.
    f = AceOwnerFile::open_write(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_EQ(owner_read(path), "");

    owner_write(target, "kept");
    ::unlink(link.c_str());
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    // The two modes take different ways: "wb" passes through AceFile::replace_mapped before
    // opening, "ab" goes straight to open. Both must end in ELOOP.
    for (const char* mode : {"wb", "ab"}) {
        // Cleared so that the ELOOP of the first round cannot stand in for the second.
        errno = 0;
        EXPECT_EQ(AceOwnerFile::open_write(link.c_str(), mode), nullptr) << mode;
        EXPECT_EQ(errno, ELOOP) << mode;
    }
    // Neither truncated nor appended to: the target behind the link still has its text.
    EXPECT_EQ(owner_read(target), "kept");
    EXPECT_EQ(AceOwnerFile::open_write(nullptr, "wb"), nullptr);
    EXPECT_EQ(AceOwnerFile::open_write(path.c_str(), ""), nullptr);
    for (const std::string& p : {path, target, link}) ::unlink(p.c_str());
}

// Facts by path (links followed) and by stream.
TEST(AceOwnerFile, FactsOfPathsAndStreams) {
    const std::string dir = owner_path("dir"), file = owner_path("facts");
    ::rmdir(dir.c_str());
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    AceFileFacts facts;
    ASSERT_EQ(AceOwnerFile::facts(dir.c_str(), &facts), 0);
    EXPECT_TRUE(facts.directory);
    EXPECT_FALSE(facts.regular);
    EXPECT_TRUE(facts.owned);
    EXPECT_FALSE(facts.others_write);
    // Set by chmod because the umask would normally take the write bits for group and others away
    // from mkdir.
    ASSERT_EQ(::chmod(dir.c_str(), 0722), 0);
    ASSERT_EQ(AceOwnerFile::facts(dir.c_str(), &facts), 0);
    EXPECT_TRUE(facts.group_write);
    EXPECT_TRUE(facts.others_write);
    owner_write(file, "12345");
    FILE* in = std::fopen(file.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    AceFileFacts streamFacts;
    ASSERT_EQ(AceOwnerFile::facts(in, &streamFacts), 0);
    std::fclose(in);
    EXPECT_TRUE(streamFacts.regular);
    EXPECT_EQ(streamFacts.size, 5);

    // A link: followed by facts and same_file, seen itself by link_facts.
    const std::string link = owner_path("facts_link"), other = owner_path("facts_other");
    ::unlink(link.c_str());
    ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
    // A known mode on the target lets the permissions below show that facts looked at the file and
    // not at the link.
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    ASSERT_EQ(AceOwnerFile::link_facts(link.c_str(), &facts), 0);
    EXPECT_TRUE(facts.link);
    EXPECT_FALSE(facts.regular);
    ASSERT_EQ(AceOwnerFile::facts(link.c_str(), &facts), 0);
    EXPECT_FALSE(facts.link);
    EXPECT_TRUE(facts.regular);
    EXPECT_EQ(facts.permissions, 0640u);
    // The same five bytes as in file, so only the identity of the files can tell them apart, not
    // size or content.
    owner_write(other, "12345");
    EXPECT_TRUE(AceOwnerFile::same_file(file.c_str(), link.c_str()));
    EXPECT_FALSE(AceOwnerFile::same_file(file.c_str(), other.c_str()));
    EXPECT_FALSE(AceOwnerFile::same_file(file.c_str(), owner_path("missing").c_str()));
    EXPECT_FALSE(AceOwnerFile::same_file(nullptr, file.c_str()));
    EXPECT_EQ(AceOwnerFile::link_facts(owner_path("missing").c_str(), &facts), ENOENT);
    ::unlink(link.c_str());
    ::unlink(other.c_str());
    EXPECT_EQ(AceOwnerFile::facts(owner_path("missing").c_str(), &facts), ENOENT);
    // facts is overloaded for paths and streams; a bare nullptr would be ambiguous, so the casts
    // pick the overload.
    EXPECT_EQ(AceOwnerFile::facts(static_cast<const char*>(nullptr), &facts), EINVAL);
    EXPECT_EQ(AceOwnerFile::facts(static_cast<FILE*>(nullptr), &facts), EINVAL);
    ::rmdir(dir.c_str());
    ::unlink(file.c_str());
}

// An existing file is read from its start and, with append, appended to
// through the second stream; a missing file or a link opens nothing.
TEST(AceOwnerFile, OpensExistingFilesForReadingAndAppending) {
    const std::string path = owner_path("existing"), link = owner_path("existing_link");
    owner_write(path, "one\n");
    FILE* in = nullptr;
    FILE* out = nullptr;
    AceFileFacts facts;
    // Append mode, so both streams are opened on one file and share its position.
    ASSERT_EQ(AceOwnerFile::open_existing(path.c_str(), true, &in, &out, &facts), 0);
    ASSERT_NE(in, nullptr);
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(facts.regular);
    // The size at the time of opening: 4 bytes for "one" and its LF, before anything is appended.
    EXPECT_EQ(facts.size, 4);
    char line[16] = {};
    // Reading before any write shows that the read stream starts at the first byte although the
    // other stream appends.
    ASSERT_NE(std::fgets(line, sizeof line, in), nullptr);
    EXPECT_STREQ(line, "one\n");
    // Each stream has its own descriptor, so closing the reader leaves the writer usable.
    std::fclose(in);
    std::fputs("two\n", out);
    std::fclose(out);
    EXPECT_EQ(owner_read(path), "one\ntwo\n");

    // Without append, both the second stream and the facts may be left out.
    ASSERT_EQ(AceOwnerFile::open_existing(path.c_str(), false, &in, nullptr, nullptr), 0);
    ASSERT_NE(in, nullptr);
    std::fclose(in);

    ::unlink(link.c_str());
    ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
    in = out = reinterpret_cast<FILE*>(1);
    // Both pointers hold a made-up value before the call, so finding null afterwards proves that
    // the failure path set them.
    EXPECT_EQ(AceOwnerFile::open_existing(link.c_str(), true, &in, &out, &facts), ELOOP);
    EXPECT_EQ(in, nullptr);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(AceOwnerFile::open_existing(owner_path("none").c_str(), false, &in, nullptr, nullptr), ENOENT);
    // Append without a place for the second stream is refused before path is opened.
    EXPECT_EQ(AceOwnerFile::open_existing(path.c_str(), true, &in, nullptr, nullptr), EINVAL);
    ::unlink(link.c_str());
    ::unlink(path.c_str());
}

// Unique names: two files of one stem differ, each owner-only.
TEST(AceOwnerFile, CreatesUniqueFiles) {
    const std::string stem = owner_path("unique.");
    // Both start from the same stem, so only the six generated characters can make the names
    // differ.
    std::string a = stem, b = stem;
    FILE* fa = AceOwnerFile::create_unique(&a);
    FILE* fb = AceOwnerFile::create_unique(&b);
    ASSERT_NE(fa, nullptr);
    ASSERT_NE(fb, nullptr);
    EXPECT_NE(a, b);
    // The characters are added behind the stem, which itself must come back unchanged.
    EXPECT_EQ(a.size(), stem.size() + 6);
    EXPECT_EQ(a.compare(0, stem.size(), stem), 0);
    std::fputs("x", fa);
    std::fclose(fa);
    std::fclose(fb);
    EXPECT_EQ(owner_read(a), "x");
    struct stat st {};
    ASSERT_EQ(::stat(a.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The directory does not exist, so no file can be made there, and the string must come back
    // without the added characters.
    std::string missing = owner_path("no_dir/") + "x.";
    EXPECT_EQ(AceOwnerFile::create_unique(&missing), nullptr);
    EXPECT_EQ(missing, owner_path("no_dir/") + "x.");
    EXPECT_EQ(AceOwnerFile::create_unique(nullptr), nullptr);
    ::unlink(a.c_str());
    ::unlink(b.c_str());
}

// One holder at a time; a link or a directory is refused as a lock file.
TEST(AceFileLock, ExclusiveOwnerOnlyAndNotThroughALink) {
    const std::string path = owner_path("lock"), link = owner_path("lock_link"), dir = owner_path("lock_dir");
    ::unlink(path.c_str());
    {
        // A flock belongs to the open file, not to the process. Each object opens the path itself,
        // so two of them in one process shut each other out just as two processes would.
        AceFileLock first, second;
        ASSERT_EQ(first.acquire(path.c_str()), 0);
        EXPECT_TRUE(first.held());
        // The second call on the holder returns 0 at once and opens nothing.
        EXPECT_EQ(first.acquire(path.c_str()), 0);
        // The file opens, but the lock is taken: -2, where -1 would mean that it could not be
        // opened.
        EXPECT_EQ(second.acquire(path.c_str()), -2);
        EXPECT_FALSE(second.held());
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        first.release();
        EXPECT_FALSE(first.held());
        // The file stays after release and can be locked again right away. The end of the block
        // then releases this lock through the destructor.
        EXPECT_EQ(second.acquire(path.c_str()), 0);
    }
    ::unlink(link.c_str());
    ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
    AceFileLock lock;
    // Opening refuses the link itself, so the answer is -1 although the target is a regular file
    // of this user.
    EXPECT_EQ(lock.acquire(link.c_str()), -1);
    ::rmdir(dir.c_str());
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    // Therefore -1 and not -2: the check for a regular file is never reached.
    EXPECT_EQ(lock.acquire(dir.c_str()), -1);  // a directory cannot be opened for writing
    EXPECT_EQ(lock.acquire(nullptr), -1);
    ::rmdir(dir.c_str());
    ::unlink(link.c_str());
    ::unlink(path.c_str());
}

}  // namespace
