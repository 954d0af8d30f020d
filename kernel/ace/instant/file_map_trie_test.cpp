/*
 * Exercises the trie on an arena in a temporary directory: inserts, lookups, versioned counts,
 * damaged links, and a second process that loads the same arena. The fixture creates a new arena
 * and trie for each test. Several tests also look at the node, record and id entries themselves;
 * their indexes follow from the order of appends, so changing that order can fail a test even
 * though lookups still work.
 */
#include "ace/instant/file_map_trie.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "ace/core/mem.h"
#include "ace/core/test_support.h"

namespace {

constexpr unsigned kUnits = 16384;

class FileMapTrieTest : public AceTempDirTest {
  protected:
    void SetUp() override {
        AceTempDirTest::SetUp();
        name_ = path("trie");
        mem_ = std::make_unique<AceFileMapMem>(name_.c_str(), kUnits);
        trie_ = std::make_unique<AceFileMapTrie>(mem_.get());
        ASSERT_EQ(trie_->create(), 0);
        ASSERT_EQ(mem_->close_item_chain(), 0);
    }
    // get_string allocates in scratch, which ends with this call, so the text is copied into a
    // std::string. A refused node shows as "(null)".
    std::string str(unsigned node) {
        AceAttach scratch;
        char* s = trie_->get_string(node, &scratch);
        return s ? s : "(null)";
    }
    // find also returns an inner node for a mere prefix; the is_end test turns that into
    // ACE_NO_OFFSET, so only a stored text yields a node.
    unsigned end_of(const char* text) {
        const char* rest = nullptr;
        unsigned n = trie_->find(text, &rest);
        return trie_->is_end(n) ? n : ACE_NO_OFFSET;
    }
    std::string name_;
    std::unique_ptr<AceFileMapMem> mem_;
    std::unique_ptr<AceFileMapTrie> trie_;
};

TEST_F(FileMapTrieTest, NewTrieHoldsTheEmptyString) {
    const char* rest = nullptr;
    EXPECT_EQ(trie_->find("", &rest), 0u);
    EXPECT_EQ(*rest, 0);
    EXPECT_TRUE(trie_->is_end(0));
    EXPECT_EQ(trie_->get_id(0), 0);
    EXPECT_EQ(trie_->num_strings(), 1u);
    EXPECT_EQ(trie_->root_node(), 0u);
    EXPECT_EQ(trie_->last_id(), 0u);
    EXPECT_EQ(trie_->get_count(0), 1u);
    EXPECT_EQ(str(0), "");
    EXPECT_EQ(trie_->get_id_entry(0).node, 0u);
    EXPECT_EQ(trie_->get_id_entry(0).prevId, ACE_NO_OFFSET);
    EXPECT_EQ(trie_->insert("", 0), ACE_NO_OFFSET);
    // The empty text under another id: node 0 takes it, the chain keeps 0.
    EXPECT_EQ(trie_->insert("", 7), 0u);
    EXPECT_EQ(trie_->get_id(0), 7);
    EXPECT_EQ(trie_->get_id_entry(7).prevId, 0u);
    // The second id reuses node 0, so no string is added.
    EXPECT_EQ(trie_->num_strings(), 1u);
}

TEST_F(FileMapTrieTest, SameTextUnderTwoIds) {
    unsigned end = trie_->insert("ab", 5);
    ASSERT_NE(end, ACE_NO_OFFSET);
    EXPECT_EQ(trie_->insert("ab", 9), end);
    EXPECT_EQ(trie_->get_id(end), 9);
    EXPECT_EQ(trie_->get_id_entry(9).node, end);
    // The chain runs from the newest id to the oldest: the end node holds 9, entry 9 leads to 5,
    // and entry 5 ends it.
    EXPECT_EQ(trie_->get_id_entry(9).prevId, 5u);
    EXPECT_EQ(trie_->get_id_entry(5).node, end);
    EXPECT_EQ(trie_->get_id_entry(5).prevId, ACE_NO_OFFSET);
    EXPECT_EQ(trie_->num_strings(), 2u);
    EXPECT_EQ(trie_->last_id(), 9u);
    EXPECT_EQ(trie_->max_length(), 2u);
    EXPECT_EQ(str(end), "ab");
    EXPECT_EQ(end_of("ab"), end);
}

TEST_F(FileMapTrieTest, SiblingsInCharacterOrder) {
    unsigned b = trie_->insert("b", 1);
    // The walk for a stops at b, so a is linked between node 0 and b although it was inserted
    // later.
    unsigned a = trie_->insert("a", 2);
    EXPECT_EQ(trie_->last_node(), trie_->node(a)->parent);  // the first node of the new branch
    unsigned c = trie_->insert("\xC3", 3);                  // above every ASCII character (unsigned order)
    ASSERT_NE(b, ACE_NO_OFFSET);
    ASSERT_NE(a, ACE_NO_OFFSET);
    ASSERT_NE(c, ACE_NO_OFFSET);
    // Node 0 (the empty string) heads the first characters: "", a, b, \xC3.
    std::string order;
    // Starts past node 0, whose character 0 would otherwise put a null byte into order.
    unsigned n = ace_shared_load(&trie_->node(0)->sibling);
    for (; n != ACE_NO_OFFSET; n = ace_shared_load(&trie_->node(n)->sibling))
        order += static_cast<char>(trie_->node(n)->character);
    EXPECT_EQ(order, "ab\xC3");
    EXPECT_EQ(trie_->get_id(end_of("a")), 2);
    EXPECT_EQ(trie_->get_id(end_of("\xC3")), 3);
}

TEST_F(FileMapTrieTest, FindStopsAtTheDeepestMatch) {
    unsigned end = trie_->insert("ab", 4);
    unsigned bNode = trie_->node(end)->parent;
    unsigned aNode = trie_->node(bNode)->parent;
    const char* rest = nullptr;
    const char* text = "abc";
    // Below b the list holds only the end node, so c has no match and the search stays at b with
    // one character left.
    EXPECT_EQ(trie_->find(text, &rest), bNode);
    EXPECT_EQ(rest, text + 2);
    EXPECT_EQ(trie_->find("a", &rest), aNode);  // a prefix: not an end node
    EXPECT_EQ(*rest, 0);
    EXPECT_FALSE(trie_->is_end(aNode));
    EXPECT_EQ(trie_->get_id(aNode), -1);
    text = "xyz";
    EXPECT_EQ(trie_->find(text, &rest), ACE_NO_OFFSET);
    EXPECT_EQ(rest, text);
    EXPECT_EQ(trie_->find(nullptr, &rest), ACE_NO_OFFSET);
    EXPECT_EQ(rest, nullptr);
    EXPECT_EQ(trie_->find("ab", nullptr), end);
    EXPECT_EQ(str(aNode), "a");
    EXPECT_EQ(str(ACE_NO_OFFSET), "(null)");
    EXPECT_EQ(str(trie_->num_nodes()), "(null)");
    EXPECT_EQ(trie_->get_id(ACE_NO_OFFSET), -1);
    EXPECT_EQ(trie_->insert(nullptr, 3), ACE_NO_OFFSET);
}

TEST_F(FileMapTrieTest, CountsAreVersioned) {
    unsigned ab = trie_->insert("ab", 1);
    unsigned bNode = trie_->node(ab)->parent;
    unsigned aNode = trie_->node(bNode)->parent;
    EXPECT_EQ(trie_->get_count(aNode), 1u);
    // Records so far: 0 for the empty string, then 1, 2 and 3 for the end node, b and a, so this
    // is 4.
    unsigned recordsBefore = trie_->num_records();
    unsigned abc = trie_->insert("abc", 2);  // a new branch below "ab"
    unsigned abd = trie_->insert("ad", 3);   // a new branch below "a"
    unsigned ab2 = trie_->insert("ab", 4);   // stored already: no count changes
    EXPECT_EQ(ab2, ab);
    EXPECT_NE(abc, ACE_NO_OFFSET);
    EXPECT_NE(abd, ACE_NO_OFFSET);
    // The records of a go from 3 (count 1) over 6 (count 2, from "abc") to 10 (count 3, from
    // "ad"). b gains only record 7, as "ad" leaves its path at a.
    EXPECT_EQ(trie_->get_count(aNode), 3u);
    EXPECT_EQ(trie_->get_count(bNode), 2u);
    // A reader whose snapshot ends before the new records sees the old counts.
    EXPECT_EQ(trie_->get_count(aNode, recordsBefore), 1u);
    EXPECT_EQ(trie_->get_count(bNode, recordsBefore), 1u);
    EXPECT_EQ(trie_->last_record(), trie_->num_records() - 1);
    // "ab" stays an end node after "abc" was added below it.
    EXPECT_EQ(end_of("ab"), ab);
    EXPECT_EQ(str(abc), "abc");
    EXPECT_EQ(trie_->num_strings(), 4u);
}

TEST_F(FileMapTrieTest, EndNodeAddedToAnInnerNode) {
    unsigned abc = trie_->insert("abc", 1);
    // The text ends at b, whose list starts with c and has no end node, so insert adds one in
    // front of c and raises the counts of a and b from 1 to 2.
    unsigned ab = trie_->insert("ab", 2);  // "ab" was only a prefix
    ASSERT_NE(ab, ACE_NO_OFFSET);
    EXPECT_NE(ab, abc);
    EXPECT_TRUE(trie_->is_end(ab));
    EXPECT_EQ(end_of("ab"), ab);
    EXPECT_EQ(end_of("abc"), abc);
    EXPECT_EQ(str(ab), "ab");
    EXPECT_EQ(trie_->get_count(trie_->node(ab)->parent), 2u);
}

TEST_F(FileMapTrieTest, DamagedLinksEndTheWalks) {
    unsigned end = trie_->insert("abc", 1);
    trie_->insert("abd", 2);
    unsigned cNode = trie_->node(end)->parent;
    // A parent cycle: get_string gives up after maxLength steps.
    ace_shared_store(&trie_->node(cNode)->parent, cNode);
    // The climb starts at cNode and its first step returns there, to the marked node, so it ends
    // before the length limit of 3 is reached.
    EXPECT_EQ(str(end), "(null)");
    // A parent beyond the node array.
    ace_shared_store(&trie_->node(cNode)->parent, 100000);
    EXPECT_EQ(str(end), "(null)");
    // A sibling cycle of characters below the searched one: find ends.
    unsigned dEnd = end_of("abd");
    unsigned dNode = trie_->node(dEnd)->parent;
    ace_shared_store(&trie_->node(dNode)->sibling, cNode);
    ace_shared_store(&trie_->node(cNode)->sibling, dNode);
    const char* rest = nullptr;
    // The list now runs c, d, c, d without end; the search for e gives up after MAX_SIBLINGS steps
    // and returns the node of b.
    EXPECT_NE(trie_->find("abe", &rest), ACE_NO_OFFSET);
    EXPECT_STREQ(rest, "e");
    EXPECT_EQ(trie_->insert("abe", 3), ACE_NO_OFFSET);  // the writer refuses to go on
}

TEST_F(FileMapTrieTest, ManyStringsInTwoProcesses) {
    std::mt19937 rng(7);
    std::map<std::string, unsigned> strings;
    for (unsigned id = 1; strings.size() < 1500; ++id) {
        std::string s;
        for (int k = 1 + rng() % 8; k > 0; --k) s += static_cast<char>('a' + rng() % 6);
        // id advances on repeated strings too, but only the first occurrence is inserted, so each
        // text has one id and the ids can have gaps.
        if (strings.emplace(s, id).second) {
            ASSERT_NE(trie_->insert(s.c_str(), id), ACE_NO_OFFSET) << s;
        }
    }
    ASSERT_GT(trie_->num_nodes(), 2048u);  // several pages of nodes
    // Each failed check has its own number, and the child adds 10 and 11, so the result tells
    // which one failed.
    auto check = [](AceFileMapTrie& t, const std::map<std::string, unsigned>& all) -> int {
        AceAttach scratch;
        for (const auto& [s, id] : all) {
            const char* rest = nullptr;
            unsigned n = t.find(s.c_str(), &rest);
            if (!t.is_end(n) || t.get_id(n) != static_cast<int>(id) || *rest) return 1;
            char* back = t.get_string(n, &scratch);
            if (!back || s != back) return 2;
            if (t.get_id_entry(id).node != n) return 3;
        }
        // One more than the map holds, for the empty string.
        if (t.num_strings() != all.size() + 1) return 4;
        return 0;
    };
    EXPECT_EQ(check(*trie_, strings), 0);
    std::string name = name_;
    int rc = in_child([&]() -> int {
        AceFileMapMem mem(name.c_str(), kUnits);
        AceFileMapTrie reader(&mem);
        if (mem.existing != 1 || reader.load() != 0 || mem.close_item_chain() != 0) return 10;
        int r = check(reader, strings);
        if (r) return r;
        const char* rest = nullptr;
        // The strings use only the letters a to f, so not even the first z can match.
        return reader.find("zz", &rest) == ACE_NO_OFFSET ? 0 : 11;
    });
    EXPECT_EQ(rc, 0);
}

// Attaches the items one by one without AceFileMapTrie, in the order create made them, so a change
// of the stored layout shows up here even if create and load change together.
TEST_F(FileMapTrieTest, StoredItemsInOrder) {
    trie_->insert("ab", 3);
    AceFileMapMem other(name_.c_str(), kUnits);
    AceFileMapArray<AceFileMapTrieNode> nodes(&other, "ARR1X", 1024);
    ASSERT_EQ(nodes.load(), 0);
    AceFileMapTrieRoot* root = other.attach_item<AceFileMapTrieRoot>();
    ASSERT_NE(root, nullptr);
    AceFileMapArray<AceFileMapTrieId> ids(&other, "ARRAY", 1024);
    AceFileMapArray<AceFileMapTrieRecord> records(&other, "ARRAZ", 1024);
    ASSERT_EQ(ids.load(), 0);
    ASSERT_EQ(records.load(), 0);
    EXPECT_EQ(other.close_item_chain(), 0);
    EXPECT_EQ(root->rootNode, 0u);
    EXPECT_EQ(root->numStrings, 2u);
    EXPECT_EQ(root->maxLength, 2u);
    EXPECT_EQ(root->lastId, 3u);
    // The branch "ab" is made from its end: end node 1, "b" 2, "a" 3 (its first node).
    EXPECT_EQ(root->lastNode, 3u);
    EXPECT_EQ(nodes.count(), 4u);
    EXPECT_EQ(nodes.get(3).character, 'a');
    EXPECT_EQ(nodes.get(3).parent, ACE_NO_OFFSET);
    EXPECT_EQ(nodes.get(0).sibling, 3u);
    EXPECT_EQ(ids.get(3).node, 1u);
    EXPECT_EQ(records.get(0).count, 1u);
}

TEST_F(FileMapTrieTest, LoadFailureIsReported) {
    AceFileMapMem other(name_.c_str(), kUnits);
    AceFileMapTrie reader(&other);
    ASSERT_EQ(reader.load(), 0);
    AceFileMapTrie more(&other);
    // A second trie on the same arena object fails at its first step, nodeArray.load(), and the
    // report has to name that step.
    EXPECT_EQ(more.load(), -1);
    EXPECT_TRUE(defaults_.has("nodeArray.load()"));
}

}  // namespace
