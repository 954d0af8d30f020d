/*
 * Drives TeraSpoolReader over small in-memory lists and checks what reaches the caller, the
 * wrapped reader and the disk. A first full pass counts the entries, a second writes them to the
 * spool file, and later passes are served from that file without asking the wrapped reader. Each
 * pass is read to its end and followed by rewind(), which moves the reader from one stage to the
 * next. The other cases cover a path that is already taken, a pass cut short, an empty input and
 * access by entry number.
 */
#include "tera/list/spool_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

using SpoolEntry = std::tuple<std::string, unsigned, int64_t>;

// The process id keeps parallel runs apart. That matters because the reader refuses a path that
// already exists.
std::string spool_test_path(const char* name) {
    return std::string(::testing::TempDir()) + "spool_" + std::to_string(::getpid()) + "_" + name;
}

// Uses lstat so that a symbolic link counts as existing even when its target does not; stat would
// report a dangling link as absent.
bool spool_exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::vector<SpoolEntry> spool_pass(TeraReader& r) {
    std::vector<SpoolEntry> out;
    char* s = nullptr;
    unsigned info = 0;
    int64_t loc = 0;
    // Only 1 means an entry was delivered.
    int rc;
    while ((rc = r.next(&s, &info, &loc)) == 1) out.emplace_back(s, info, loc);
    // The loop ends on 0 and on a negative result alike, so this tells the regular end from a
    // failure.
    EXPECT_EQ(rc, 0);
    return out;
}

// Counts how often its entries are asked for.
class SpoolCountingReader : public TeraListReader {
  public:
    using TeraListReader::TeraListReader;
    int next(char** s, unsigned* i, int64_t* l) override {
        int rc = TeraListReader::next(s, i, l);
        // The final 0 at the end of the list is not counted, so a full pass adds exactly the
        // number of entries.
        if (rc == 1) calls++;
        return rc;
    }
    int calls = 0;
};

TEST(TeraSpoolReader, LaterPassesReplayTheSpoolWithTheSameEntries) {
    const std::string path = spool_test_path("replay");
    SpoolCountingReader inner(std::vector<std::pair<std::string, unsigned>>{
        {"new york", 0xE9u}, {"", 7u}, {"a\xc3\xa9z", 0xffffffffu}, {"last", 2u}});
    std::vector<SpoolEntry> first, second, third, fourth;
    {
        TeraSpoolReader spool(&inner, path.c_str());
        ASSERT_TRUE(spool.ok());
        first = spool_pass(spool);
        EXPECT_EQ(spool.size(), 4);
        ASSERT_EQ(spool.rewind(), 0);
        second = spool_pass(spool);
        ASSERT_EQ(spool.rewind(), 0);
        EXPECT_TRUE(spool.replaying());
        // The map holds 4-byte info, string, 0 byte per entry.
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        // The strings take 8, 0, 4 and 4 bytes plus their 0 byte, which gives 13 + 5 + 9 + 9 = 36
        // bytes.
        EXPECT_EQ(st.st_size, (4 + 9) + (4 + 1) + (4 + 5) + (4 + 5));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        third = spool_pass(spool);
        ASSERT_EQ(spool.rewind(), 0);
        fourth = spool_pass(spool);
        EXPECT_TRUE(spool_exists(path));
    }
    // Leaving the block destroyed the reader, and the spool file goes with it.
    EXPECT_FALSE(spool_exists(path));
    EXPECT_EQ(inner.calls, 8);  // two passes of four entries
    ASSERT_EQ(first.size(), 4u);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first, third);
    EXPECT_EQ(first, fourth);
    EXPECT_EQ(std::get<0>(third[0]), "new york");
    EXPECT_EQ(std::get<1>(third[0]), 0xE9u);
    EXPECT_EQ(std::get<1>(third[2]), 0xffffffffu);
}

TEST(TeraSpoolReader, AnExistingPathOrLinkIsRefusedAndKept) {
    const std::string path = spool_test_path("taken");
    { std::ofstream(path) << "keep me"; }
    TeraListReader inner(std::vector<std::string>{"a", "b"});
    {
        TeraSpoolReader spool(&inner, path.c_str());
        EXPECT_FALSE(spool.ok());
        EXPECT_EQ(spool.error(), EEXIST);
        char* s = nullptr;
        unsigned info = 0;
        // After a refused path both next() and rewind() answer with a negative value instead of
        // passing the wrapped entries through.
        EXPECT_LT(spool.next(&s, &info, nullptr), 0);
        EXPECT_LT(spool.rewind(), 0);
    }
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Neither the refusal nor the destructor of the refused reader changed the file.
    EXPECT_EQ(text, "keep me");
    std::remove(path.c_str());

    // A dangling symbolic link is not followed.
    const std::string link = spool_test_path("link"), target = spool_test_path("target");
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    {
        TeraSpoolReader spool(&inner, link.c_str());
        EXPECT_FALSE(spool.ok());
    }
    // Creating the file through the link would have made the target appear.
    EXPECT_FALSE(spool_exists(target));
    EXPECT_TRUE(spool_exists(link));
    ::unlink(link.c_str());

    TeraSpoolReader none(&inner, "");
    EXPECT_FALSE(none.ok());
}

TEST(TeraSpoolReader, AnEarlyRewindCountsAgainAndAnEmptyInputKeepsNothing) {
    const std::string path = spool_test_path("early");
    SpoolCountingReader inner(std::vector<std::string>{"one", "two", "three"});
    {
        TeraSpoolReader spool(&inner, path.c_str());
        char* s = nullptr;
        unsigned info = 0;
        // One of three entries is read, so the count is incomplete and the following pass has to
        // count again; storing moves to the pass after it.
        ASSERT_EQ(spool.next(&s, &info, nullptr), 1);  // a pass cut short
        ASSERT_EQ(spool.rewind(), 0);
        std::vector<SpoolEntry> a = spool_pass(spool);  // counted now
        ASSERT_EQ(spool.rewind(), 0);
        std::vector<SpoolEntry> b = spool_pass(spool);  // stored
        ASSERT_EQ(spool.rewind(), 0);
        EXPECT_TRUE(spool.replaying());
        EXPECT_EQ(a, b);
        EXPECT_EQ(spool_pass(spool), a);
    }
    EXPECT_FALSE(spool_exists(path));

    // An empty input keeps nothing and replays nothing.
    TeraListReader empty(std::vector<std::string>{});
    TeraSpoolReader spool(&empty, path.c_str());
    EXPECT_TRUE(spool_pass(spool).empty());
    ASSERT_EQ(spool.rewind(), 0);
    EXPECT_TRUE(spool_pass(spool).empty());
    ASSERT_EQ(spool.rewind(), 0);
    EXPECT_TRUE(spool_pass(spool).empty());
}

TEST(TeraSpoolReader, TheWordSourceReadsStoredEntriesByNumber) {
    const std::string path = spool_test_path("words");
    TeraListReader inner(
        std::vector<std::pair<std::string, unsigned>>{{"alpha", 10u}, {"beta", 20u}, {"gamma", 30u}});
    TeraSpoolReader spool(&inner, path.c_str());
    TeraSpoolWordsReader words(&spool);
    AceAttach arena;
    char* s = nullptr;
    int index = 0;
    ASSERT_EQ(words.open(), 0);
    EXPECT_EQ(words.get(&s, &index, &arena, 0), -1);  // nothing stored yet
    std::vector<int64_t> positions;
    // Three rounds are needed: one counts, one stores, one replays. Only the positions of the last
    // round are kept.
    for (int round = 0; round < 3; round++) {
        ASSERT_EQ(words.rewind(), 0);
        positions.clear();
        for (;;) {
            // The position is taken before each read, so three entries give four positions, the
            // last being the one at the end.
            positions.push_back(words.position());
            if (words.next(&s, &index) < 0) break;
        }
        EXPECT_EQ(positions.size(), 4u);
    }
    EXPECT_TRUE(spool.replaying());
    ASSERT_EQ(words.get(&s, &index, &arena, positions[2]), 1);
    EXPECT_STREQ(s, "gamma");
    EXPECT_EQ(index, 30);
    ASSERT_EQ(words.get(&s, &index, &arena, positions[0]), 1);
    EXPECT_STREQ(s, "alpha");
    // Three entries are numbered 0 to 2, so 3 is just past the last.
    EXPECT_EQ(words.get(&s, &index, &arena, 3), -1);
    // Entry 1 exists; it is the null arena that makes this fail.
    EXPECT_EQ(words.get(&s, &index, nullptr, 1), -1);
}

}  // namespace
