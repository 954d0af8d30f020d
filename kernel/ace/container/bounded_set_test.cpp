/*
 * Checks a string-keyed set of amounts that writes its in-memory tree to sorted text files and
 * merges those files with the live tree when it is read. The fixture gives each test a fresh
 * directory for the files and redirects the default reporter into a string, so both file contents
 * and messages can be compared. Tests drive the set through add and flush, then drain a reader
 * through read_all. The largest one compares the merged result with the system's sort and uniq,
 * and the last covers the escaping of keys on its own.
 */
#include "ace/container/bounded_set.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ace/core/reporter.h"

namespace {

using Pairs = std::vector<std::pair<std::string, unsigned long long>>;

// Copies each key into a std::string, so the pairs outlive the reader, which is deleted on return.
// The pairs keep the order of the reader, so comparing the result also checks sorting.
Pairs read_all(AceBSInterface& set) {
    std::unique_ptr<AceSetReader> reader(set.create_reader());
    Pairs out;
    const char* key;
    unsigned long long amount;
    while (reader->next(&key, &amount)) out.push_back({key, amount});
    EXPECT_EQ(reader->next(&key, &amount), 0);  // stays at the end
    return out;
}

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Collects the messages of the default reporter.
class CollectingReporter : public AceReporter {
  public:
    int write(const char* text) override { return write(text, ""); }
    // The second argument is dropped and each message ends with a line break, which is why
    // expected texts end in one.
    int write(const char* text, const char*) override {
        messages += text;
        messages += "\n";
        return 0;
    }
    std::string messages;
};

class AceBoundedSetTest : public testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the six X in place, so the template has to be a writable string.
        dir_ = testing::TempDir() + "ace_bset_XXXXXX";
        ASSERT_NE(mkdtemp(dir_.data()), nullptr);
        prefix_ = dir_ + "/set";
        // The old default is saved before the collector is installed; TearDown needs it.
        previous_ = AceReporter::use_default();
        AceReporter::set_as_default(&reporter_);
    }
    void TearDown() override {
        // reporter_ dies with the fixture, so the default must stop pointing at it here.
        AceReporter::set_as_default(previous_ == AceReporter::null() ? nullptr : previous_);
        std::filesystem::remove_all(dir_);
    }
    std::string dir_, prefix_;
    CollectingReporter reporter_;
    AceReporter* previous_ = nullptr;
};

TEST_F(AceBoundedSetTest, FlushAndMerge) {
    AceBoundedSet set(prefix_.c_str(), 1000);
    EXPECT_EQ(set.memoryLimit, AceBoundedSet::MIN_MEMORY_LIMIT);  // raised to 1 MiB

    // Only the "" entry with amount 0: nothing is written.
    EXPECT_EQ(set.flush(), 0);
    EXPECT_EQ(set.numFlushes, 0);
    EXPECT_FALSE(std::filesystem::exists(set.spill_path(0)));

    EXPECT_EQ(set.add("a", 3), 0);
    EXPECT_EQ(set.add("b", 1), 0);
    // A null key is accepted but adds nothing: the 7 shows up neither in the file below nor in the
    // "" entry.
    EXPECT_EQ(set.add(nullptr, 7), 0);
    EXPECT_EQ(set.flush(), 0);
    EXPECT_EQ(set.numFlushes, 1);
    EXPECT_EQ(reporter_.messages, "Flushing bounded set to file '" + set.spill_path(0) + "'\n");
    // Each line is amount, tab, key, in key order, so the "" entry comes first.
    EXPECT_EQ(read_text(set.spill_path(0)), "0\t\n3\ta\n1\tb\n");
    struct stat st;
    ASSERT_EQ(stat(set.spill_path(0).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // After the flush the tree is back to a single page.
    EXPECT_EQ(set.memory(), (unsigned long long)ACE_BIG_PAGE_SIZE);
    EXPECT_EQ(set.get_total(), (unsigned long long)ACE_BIG_PAGE_SIZE);

    EXPECT_EQ(set.add("a", 2), 0);
    // "a" is 3 from the file plus 2 from the tree; "b" comes from the file alone.
    EXPECT_EQ(read_all(set), (Pairs{{"", 0}, {"a", 5}, {"b", 1}}));
    EXPECT_EQ(set.distinct_count(), 3u);
    EXPECT_EQ(set.upper_count(), 5u);  // three flushed entries, two live ones
    unsigned long long memory = 0;
    EXPECT_EQ(set.count(&memory), 5u);
    EXPECT_EQ(memory, 2ull * ACE_BIG_PAGE_SIZE);

    // The reader's line slot hands out the same.
    std::unique_ptr<AceSetReader> reader(set.create_reader());
    char* line;
    int64_t amount;
    // The first call yields the "" entry, so "a" is the second line.
    EXPECT_EQ(reader->read_line(&line, &amount), 1);
    EXPECT_EQ(reader->read_line(&line, &amount), 1);
    EXPECT_STREQ(line, "a");
    EXPECT_EQ(amount, 5);
}

TEST_F(AceBoundedSetTest, KeysWithLineBreaksSurviveASpill) {
    AceBoundedSet set(prefix_.c_str(), 0);
    // "back\\n" is a backslash followed by the letter n. It must not come back as a line break,
    // which only works if backslashes are escaped too.
    const std::vector<std::string> keys = {"line\nbreak", "cr\rkey", "back\\slash", "back\\n",
                                           "\n",          "\\",      "plain",       "tab\tkey"};
    for (const std::string& k : keys) set.add(k.c_str(), 2);
    ASSERT_EQ(set.flush(), 0);
    for (const std::string& k : keys) set.add(k.c_str(), 1);
    ASSERT_EQ(set.flush(), 0);
    // This key gets 2 + 1 from the two files and 10 from the tree, so 13; the others stay at 3.
    set.add("line\nbreak", 10);
    std::map<std::string, unsigned long long> expected = {{"", 0}};
    for (const std::string& k : keys) expected[k] = 3;
    expected["line\nbreak"] = 13;
    Pairs got = read_all(set);
    // The map orders raw keys by unsigned bytes, and the merge must do the same. Escaped text
    // sorts differently: raw "\n" (0x0A) precedes "\\" (0x5C), but once escaped their second bytes
    // are 0x6E and 0x5C, which reverses them.
    EXPECT_EQ(got, Pairs(expected.begin(), expected.end()));
    // One line per key in the file.
    std::string text = read_text(set.spill_path(0));
    // Eight keys and the "" entry make nine lines; an unescaped line break would add one.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), long(keys.size() + 1));
}

TEST_F(AceBoundedSetTest, SpillFilesAreSafeAndRemoved) {
    std::string victim = dir_ + "/victim";
    { std::ofstream(victim) << "keep"; }
    {
        // The inner scope ends the set's life before the checks that its files are gone.
        AceBoundedSet set(prefix_.c_str(), 0);
        // A link at the spill path is not followed: the flush fails and keeps the tree.
        ASSERT_EQ(symlink(victim.c_str(), set.spill_path(0).c_str()), 0);
        set.add("x", 4);
        EXPECT_EQ(set.flush(), -1);
        EXPECT_NE(reporter_.messages.find("is not overwritten"), std::string::npos);
        EXPECT_EQ(read_text(victim), "keep");
        EXPECT_EQ(set.numFlushes, 0);
        // The entry must survive the failed flush, since the next successful flush writes it.
        EXPECT_EQ(*set.tree.find("x"), 4u);
        // unlink removes the link itself, not the file it points to.
        unlink(set.spill_path(0).c_str());

        // A leftover file of an earlier run is replaced by a fresh 0600 file.
        { std::ofstream(set.spill_path(0)) << "999\tstale\n"; }
        // With 0644 on the old file, finding 0600 afterwards shows that the mode was not
        // inherited.
        chmod(set.spill_path(0).c_str(), 0644);
        EXPECT_EQ(set.flush(), 0);
        EXPECT_NE(
            reporter_.messages.find("Target file '" + set.spill_path(0) +
                                    "' does already exist and will be overwritten. Did the previous build "
                                    "exit cleanly?"),
            std::string::npos);
        EXPECT_EQ(read_text(set.spill_path(0)), "0\t\n4\tx\n");
        struct stat st;
        ASSERT_EQ(stat(set.spill_path(0).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        set.add("y", 1);
        EXPECT_EQ(set.flush(), 0);
        EXPECT_TRUE(std::filesystem::exists(set.spill_path(1)));
    }
    // Destroying the set deleted its spill files.
    EXPECT_FALSE(std::filesystem::exists(prefix_ + ".0.bset"));
    EXPECT_FALSE(std::filesystem::exists(prefix_ + ".1.bset"));
    EXPECT_EQ(read_text(victim), "keep");

    // A spill file that has vanished is a source that yields nothing.
    AceBoundedSet set(prefix_.c_str(), 0);
    set.add("k", 1);
    ASSERT_EQ(set.flush(), 0);
    // The file goes away between flush and read, so "k" is lost while the live entries still come
    // out.
    unlink(set.spill_path(0).c_str());
    set.add("m", 2);
    EXPECT_EQ(read_all(set), (Pairs{{"", 0}, {"m", 2}}));
}

TEST_F(AceBoundedSetTest, MultiSetReadsAllMembers) {
    // Separate prefixes keep the members' spill files from colliding.
    AceBoundedSet a((prefix_ + "a").c_str(), 0), b((prefix_ + "b").c_str(), 0);
    AceBoundedSet* members[] = {&a, &b};
    // multi holds pointers to a and b; declared after them, it is destroyed first.
    MultiBoundedSet multi(2, members);
    multi.add("k", 1);  // first member only
    EXPECT_EQ(*a.tree.find("k"), 1u);
    EXPECT_EQ(b.tree.find("k"), nullptr);
    b.add("k", 2);
    b.add("z", 5);
    EXPECT_EQ(multi.flush(), 0);
    a.add("a", 1);
    // "k" sums over both members, 1 + 2 = 3, and "a" was added after the flush, so files and live
    // entries are merged together.
    EXPECT_EQ(read_all(multi), (Pairs{{"", 0}, {"a", 1}, {"k", 3}, {"z", 5}}));
    EXPECT_EQ(multi.distinct_count(), 4u);
    EXPECT_EQ(multi.upper_count(), a.upper_count() + b.upper_count());
    EXPECT_EQ(multi.memory(), a.memory() + b.memory());
    unsigned long long total = 0;
    multi.count(&total);
    EXPECT_EQ(total, a.get_total() + b.get_total());
}

TEST_F(AceBoundedSetTest, CountsEqualSortUniqOverAMillionKeys) {
    if (system("command -v sort >/dev/null && command -v uniq >/dev/null") != 0)
        GTEST_FAIL() << "no sort/uniq (scripts/bootstrap installs what the tests need)";
    std::string input = dir_ + "/keys.txt";
    FILE* out = fopen(input.c_str(), "w");
    ASSERT_NE(out, nullptr);
    AceBoundedSet set(prefix_.c_str(), AceBoundedSet::MIN_MEMORY_LIMIT);
    // The fixed seed gives the same keys on every run.
    std::mt19937 rng(11);
    char key[16];
    for (int i = 0; i < 1000000; i++) {
        // Short keys, log-uniform over a million values (about 220,000 distinct
        // ones, the frequent ones repeated often), a few with high bytes.
        unsigned r = rng();
        // r >> 2 lies below 2^30 = 1073741824, so the exponent runs from 0 to just under ln(1e6).
        // For example, r >> 2 = 2^29 gives the square root of a million, about 1000.
        unsigned index = unsigned(std::exp((r >> 2) * (std::log(1e6) / 1073741824.0)));
        // One key in sixteen or so gets the two high bytes, which must sort after ASCII. Two
        // bytes, at most five hex digits and the terminator fit the buffer.
        snprintf(key, sizeof key, "%s%x", (r & 15) == 15 ? "\xC3\xA9" : "", index);
        ASSERT_EQ(set.add(key, 1), 0);
        fprintf(out, "%s\n", key);
    }
    // Closing writes out the buffered lines before sort reads the file.
    fclose(out);
    EXPECT_GE(set.numFlushes, 5);  // the limit forced spills

    Pairs got = read_all(set);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0], std::make_pair(std::string(), 0ull));

    // LC_ALL=C makes sort compare plain bytes, the order expected from the set.
    std::string command = "LC_ALL=C sort '" + input + "' | uniq -c";
    FILE* in = popen(command.c_str(), "r");
    ASSERT_NE(in, nullptr);
    // The set reports a "" entry that no input line holds, so it is put in by hand.
    Pairs expected = {{"", 0}};
    char line[256];
    unsigned long long total = 0;
    while (fgets(line, sizeof line, in)) {
        char* p = line;
        // uniq -c pads the count with blanks. strtoull skips them and leaves p on the space before
        // the key.
        unsigned long long n = strtoull(p, &p, 10);
        if (*p == ' ') p++;
        p[strcspn(p, "\n")] = 0;
        expected.push_back({p, n});
        total += n;
    }
    ASSERT_EQ(pclose(in), 0);
    EXPECT_EQ(total, 1000000u);
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
    EXPECT_EQ(set.distinct_count(), unsigned(expected.size()));
}

TEST(AceBoundedSetCodingTest, EscapeRoundTrips) {
    const char* cases[][2] = {
        {"", ""},          {"plain", "plain"}, {"a\nb", "a\\nb"},
        {"a\rb", "a\\rb"}, {"a\\b", "a\\\\b"}, {"\\n", "\\\\n"},
    };
    // Both strings are reused across cases, so each call has to replace the old contents rather
    // than append.
    std::string escaped, back;
    for (auto& c : cases) {
        ace_bset_escape(c[0], &escaped);
        EXPECT_EQ(escaped, c[1]);
        ace_bset_unescape(escaped.c_str(), &back);
        EXPECT_EQ(back, c[0]);
    }
    ace_bset_unescape("a\\tb\\", &back);  // unknown escapes and a trailing backslash stay
    EXPECT_EQ(back, "a\\tb\\");
}

}  // namespace
