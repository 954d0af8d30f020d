/*
 * Checks the text trie from exact lookup through node splitting, signed child order and
 * subsequence scores to the stored ATRIE form and very deep chains. Where many keys are involved,
 * a std::map serves as the reference: keys are collected there first, so duplicates collapse, and
 * the trie is then filled from it and compared with it. Tests that need real files share a fixture
 * with a temporary directory, while damaged input is built in memory. State builds up within a
 * test, so expected sizes, scores and flags depend on the insertions made before them.
 */
#include "ace/container/trie.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "ace/core/time_analysis.h"
#include "ace/io/file.h"

namespace {

TEST(AceStringTrieTest, BranchNodesAndFirstValueWins) {
    AceStringTrie trie;
    EXPECT_EQ(trie.find("x"), nullptr);  // empty trie
    EXPECT_EQ(trie.sort(), 0);
    EXPECT_EQ(trie.insert("abc", "1"), 0);
    EXPECT_EQ(trie.insert("abd", "2"), 0);
    // Inserting abd splits the label abc into a branch ab with the children c and d. Only the
    // nodes where abc and abd end are counted, not the branch, so the size is 2.
    EXPECT_EQ(trie.get_size(), 2);
    EXPECT_EQ(trie.find("ab"), nullptr);  // a branch without value
    EXPECT_EQ(trie.find("a"), nullptr);
    EXPECT_EQ(trie.find("abcd"), nullptr);
    EXPECT_STREQ(trie.find("abc"), "1");
    EXPECT_EQ(trie.insert("ab", "3"), 0);
    EXPECT_STREQ(trie.find("ab"), "3");
    EXPECT_EQ(trie.get_size(), 2);  // ab ended at an existing node

    EXPECT_EQ(trie.insert("abc", "other"), -1);
    EXPECT_STREQ(trie.find("abc"), "1");

    // A key that ends inside a label splits it and is counted.
    EXPECT_EQ(trie.insert("abcdef", "4"), 0);
    // abcdef hung a node labelled def below abc; abcd now cuts it into d and ef. The node for abcd
    // is new, so the size goes from 3 to 4, and abcdef must keep its value on the lower part.
    EXPECT_EQ(trie.insert("abcd", "5"), 0);
    EXPECT_EQ(trie.get_size(), 4);
    EXPECT_STREQ(trie.find("abcdef"), "4");
    EXPECT_STREQ(trie.find("abcd"), "5");
    EXPECT_EQ(trie.find("abcde"), nullptr);

    // The empty key is the root's value.
    EXPECT_EQ(trie.insert("", "root"), 0);
    EXPECT_STREQ(trie.find(""), "root");
    EXPECT_EQ(trie.insert(nullptr, "x"), -1);
    EXPECT_EQ(trie.find(nullptr), nullptr);
}

TEST(AceStringTrieTest, ManyChildrenAndSortedLookups) {
    AceStringTrie trie;
    // 200 children of the root (index made at capacity 16) and 255 below "n",
    // every byte value from 1 to 255, high bytes included.
    std::map<std::string, std::string> keys;
    // The first bytes run from 1 + 55 = 56 to 200 + 55 = 255. That range leaves out '#' (35), so
    // the small node below stays separate, but it includes 'n' (110, at b = 55).
    for (int b = 1; b <= 200; b++)
        keys[std::string(1, char(b + 55)) + "k" + std::to_string(b)] = std::to_string(b);
    // These keys share the root child for 'n' with "nk55" from the loop above, so they add no
    // child to the root. "nk" gets a value of its own and is also the prefix of "nk55".
    for (int b = 1; b <= 255; b++) keys["n" + std::string(1, char(b))] = "n" + std::to_string(b);
    // A small node (no index) with bytes from 0x80: found by binary search once sorted.
    for (const char* k : {"#\x90", "#z", "#a", "#\xC3x", "#0"}) keys[k] = std::string("v") + k;
    for (auto& [k, v] : keys) ASSERT_EQ(trie.insert(k.c_str(), v.c_str()), 0) << k;
    for (auto& [k, v] : keys) ASSERT_STREQ(trie.find(k.c_str()), v.c_str()) << k;
    EXPECT_EQ(trie.root->childCount, 201);  // 200 first bytes, and "#"
    EXPECT_NE(trie.root->index, nullptr);

    EXPECT_EQ(trie.sort(), 1);
    EXPECT_EQ(trie.sorted, 1);
    for (auto& [k, v] : keys) ASSERT_STREQ(trie.find(k.c_str()), v.c_str()) << k;
    // Both misses fall between existing children, 0x91 between 0x90 and 0xC3 and b between a and
    // z, so the search has to end without a hit inside the range.
    EXPECT_EQ(trie.find("#\x91"), nullptr);
    EXPECT_EQ(trie.find("#b"), nullptr);
    // Signed order: bytes from 0x80 come before plain ASCII.
    AceTrieNode* s = nullptr;
    // The child is looked up by its first label byte because its position depends on the sort.
    // Labels are not terminated, so only single bytes are compared here.
    for (int i = 0; i < trie.root->childCount; i++)
        if (trie.root->children[i]->label[0] == '#') s = trie.root->children[i];
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->index, nullptr);
    std::string order;
    for (int i = 0; i < s->childCount; i++) order += s->children[i]->label[0];
    // The literal is split after \xC3 because a hex escape takes in every hex digit that follows,
    // and 0 and a would become part of it.
    EXPECT_EQ(order,
              "\x90\xC3"
              "0az");

    // A later insertion clears the flag and is still found.
    EXPECT_EQ(trie.insert("#\x85", "late"), 0);
    // As signed bytes 0x85 is -123 and 0x90 is -112, so the new child belongs in front of the
    // sorted ones. Lookups must work for old and new children while the flag is 0.
    EXPECT_EQ(trie.sorted, 0);
    EXPECT_STREQ(trie.find("#\x85"), "late");
    EXPECT_STREQ(trie.find("#0"), "v#0");
}

TEST(AceStringTrieTest, SequenceQueries) {
    AceStringTrie trie;
    trie.insert("ab", "AB");
    AceAttach arena;
    int qlen = -1;
    // The text has 5 bytes, so the reported length is 2 x 5 - 1 = 9. a and b match with y between
    // them, so neither earns the extra point for following a match.
    AceTrieMatch* m = trie.sequence("xaybz", 0, &arena, &qlen);
    EXPECT_EQ(qlen, 9);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->key, "ab");
    EXPECT_STREQ(static_cast<const char*>(m->value), "AB");
    EXPECT_EQ(m->matchLength, 2);  // two isolated matches
    EXPECT_EQ(m->entryLength, 3);
    EXPECT_EQ(m->next, nullptr);
    EXPECT_EQ(trie.sequence("xaybz", 1, &arena, nullptr), nullptr);  // the first byte must match

    // Consecutive matches score 2 x length - 1; several keys, newest match first.
    trie.insert("abc", "ABC");
    trie.insert("b", "B");
    m = trie.sequence("abc", 0, &arena, &qlen);
    std::map<std::string, std::pair<int, int>> found;
    std::vector<std::string> order;
    for (; m; m = m->next) {
        found[m->key] = {m->matchLength, m->entryLength};
        order.push_back(m->key);
    }
    EXPECT_EQ(found["abc"], std::make_pair(5, 5));
    EXPECT_EQ(found["ab"], std::make_pair(3, 3));
    EXPECT_EQ(found["b"], std::make_pair(1, 1));  // "a" skipped, then b
    // Reversed, the list gives the order of discovery: ab, then the longer abc, then b, which
    // needs the a of the query skipped.
    EXPECT_EQ(order, (std::vector<std::string>{"b", "abc", "ab"}));
    // With two leading bytes required, b drops out because it does not start with a. ab and abc
    // remain, and the newer abc heads the list.
    EXPECT_EQ(trie.sequence("abc", 2, &arena, nullptr)->key, std::string("abc"));
    // A negative count asks for no leading bytes, the smallest int as well.
    m = trie.sequence("abc", std::numeric_limits<int>::min(), &arena, nullptr);
    int count = 0;
    for (; m; m = m->next) ++count;
    EXPECT_EQ(count, 3);

    // An empty query: length 0 and only the root's own value.
    EXPECT_EQ(trie.sequence("", 0, &arena, &qlen), nullptr);
    EXPECT_EQ(qlen, 0);
    trie.insert("", "ROOT");
    m = trie.sequence("", 0, &arena, &qlen);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->key, "");
    EXPECT_EQ(m->next, nullptr);
}

class AceStringTrieFileTest : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = testing::TempDir() + "ace_trie_XXXXXX";
        // mkdtemp replaces the X characters in place, so it needs the string's own writable
        // buffer, and dir_ then holds the real name.
        ASSERT_NE(mkdtemp(dir_.data()), nullptr);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string dir_;
};

TEST_F(AceStringTrieFileTest, DumpAndLoadRoundTrip) {
    AceStringTrie trie;
    // x has an empty text, which is still a value and must be stored and counted, unlike a null
    // one. The empty key puts a value on the root.
    std::map<std::string, std::string> keys = {{"abc", "1"}, {"abd", "2"}, {"x", ""}, {"", "root"}};
    std::mt19937 rng(5);
    // The fixed seed repeats the same keys on each run. A number drawn twice overwrites its map
    // entry, so keys.size() is the number of distinct pairs the trie receives.
    for (int i = 0; i < 300; i++) keys["k" + std::to_string(rng() % 100000)] = std::to_string(i);
    for (auto& [k, v] : keys) trie.insert(k.c_str(), v.c_str());
    trie.sort();
    std::string path = dir_ + "/trie.bin";
    ASSERT_EQ(trie.dump(path.c_str()), 0);
    EXPECT_EQ(trie.dump_size(), int64_t(std::filesystem::file_size(path)));

    // The stored pair count equals the pairs written.
    AceFile raw;
    ASSERT_EQ(raw.map(path.c_str()), 0);
    int32_t pairs;
    // The pair count comes after the magic and the sorted flag, which puts it at byte 12.
    std::memcpy(&pairs, raw.data + 12, 4);
    EXPECT_EQ(pairs, int32_t(keys.size()));
    raw.close();

    for (int mode : {ACE_LOAD_READ, ACE_LOAD_MAP}) {
        AceStringTrie back;
        ASSERT_EQ(back.load(path.c_str(), mode), 0) << mode;
        EXPECT_EQ(back.sorted, 1);
        for (auto& [k, v] : keys) EXPECT_STREQ(back.find(k.c_str()), v.c_str()) << k;
        EXPECT_EQ(back.find("ab"), nullptr);
        EXPECT_EQ(back.count_values(), int(keys.size()));
    }
    // Through the type loaders.
    AceWrap* made = AceWrap::factory_path(path.c_str(), AceStringTrie::TYPE_NAME);
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(static_cast<AceStringTrie*>(made)->find("abd"), "2");
    // The object from the factory belongs to the caller; deleting it through AceWrap works because
    // the destructor is virtual.
    delete made;
    EXPECT_EQ(AceWrap::factory_path(path.c_str(), "TeraIndex"), nullptr);

    // The memory points name the trie's part.
    AceTimeNode* points = trie.memory("trie");
    ASSERT_NE(points, nullptr);
    bool sawTrie = false;
    for (AceTimeNode* n = points; n; n = n->next())
        if (n->message && std::strcmp(n->message, "Trie") == 0) sawTrie = true;
    EXPECT_TRUE(sawTrie);
    time_analysis_free(points);

    // An empty trie stores no pairs and loads empty.
    AceStringTrie empty, emptyBack;
    std::string emptyPath = dir_ + "/empty.bin";
    ASSERT_EQ(empty.dump(emptyPath.c_str()), 0);
    ASSERT_EQ(emptyBack.load(emptyPath.c_str(), ACE_LOAD_READ), 0);
    EXPECT_EQ(emptyBack.root, nullptr);
}

TEST_F(AceStringTrieFileTest, ReadStopsOnMissingKeyOrValue) {
    // Runs body twice: the scanning file only measures the size, then the second run fills a
    // buffer of exactly that many bytes. A body must therefore emit the same data each time.
    auto write = [](const std::function<void(AceFile&)>& body) {
        AceFile count;
        count.scan();
        body(count);
        std::vector<unsigned char> bytes(size_t(count.get_position()));
        AceFile out;
        out.init_write(bytes.data(), int64_t(bytes.size()));
        body(out);
        return bytes;
    };
    struct Case {
        const char* name;
        std::function<void(AceFile&)> body;
        int expected;
    };
    std::vector<Case> cases = {
        {"null key",
         [](AceFile& f) {
             f.put_magic("ATRIE");
             f.put_int(0);
             f.put_int(2);
             f.put_string("a");
             f.put_string("1");
             f.put_string(nullptr);
             f.put_string("2");
         },
         -1},
        {"null value",
         [](AceFile& f) {
             f.put_magic("ATRIE");
             f.put_int(0);
             f.put_int(1);
             f.put_string("a");
             f.put_string(nullptr);
         },
         -1},
        {"negative pair count",
         [](AceFile& f) {
             f.put_magic("ATRIE");
             f.put_int(0);
             f.put_int(-3);
         },
         -1},
        {"wrong magic",
         [](AceFile& f) {
             f.put_magic("THUFF");
             f.put_int(0);
             f.put_int(0);
         },
         -1},
        {"duplicate key: first value wins",
         [](AceFile& f) {
             f.put_magic("ATRIE");
             f.put_int(1);
             f.put_int(2);
             f.put_string("a");
             f.put_string("first");
             f.put_string("a");
             f.put_string("second");
         },
         0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> bytes = write(c.body);
        AceFile in;
        in.init_read(bytes.data(), int64_t(bytes.size()));
        AceStringTrie trie;
        EXPECT_EQ(trie.read(&in), c.expected);
        if (c.expected == 0) {
            EXPECT_STREQ(trie.find("a"), "first");
        }
        // A failed read does not undo its work: the first pair was inserted before the null key
        // was met.
        if (std::strcmp(c.name, "null key") == 0) {
            EXPECT_STREQ(trie.find("a"), "1");  // pairs before the damage are kept
        }
    }
}

TEST(AceStringTrieTest, DeepTrieIsFreedWithoutRecursion) {
    // Keys a, aa, aaa, ...: a chain of single-byte nodes.
    AceStringTrie trie;
    std::string key;
    for (int i = 0; i < 3000; i++) {
        key += 'a';
        // Each key extends the last by one byte, so each call adds one node below the previous
        // one. insert_key stores no value, which is why only the final insert shows up in
        // count_values.
        trie.insert_key(key.c_str());
    }
    EXPECT_EQ(trie.get_size(), 3000);
    trie.insert(key.c_str(), "deep");
    EXPECT_STREQ(trie.find(key.c_str()), "deep");
    EXPECT_EQ(trie.count_values(), 1);
}

}  // namespace
