/*
 * Exercises the instant string index through a writer in a shared arena and, in one test, a second
 * reader attached to it. The tests cover ids and offsets, the limits a snapshot sets, the tree's
 * insertion states, ranks compared with the system's sort command, and walks over damaged links.
 * The fixture's index starts at id 50, so expected ids are 50 plus the order of insertion, while
 * tree nodes count from 0.
 */
#include "dast/instant/dast_instant_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ace/core/mem.h"
#include "dast/instant/dast_instant_test_support.h"

namespace dast_instant_index_test {

// Gives each test a fresh index with first id 50 and no collation, which means byte order.
class InstantIndexTest : public DastArenaTest {
  protected:
    void SetUp() override {
        DastArenaTest::SetUp();
        index_ = std::make_unique<DastInstantIndex>(mem_.get(), 50, nullptr);
        ASSERT_EQ(index_->create(), 0);
        ASSERT_EQ(mem_->close_item_chain(), 0);
    }
    // The tree yields local ids, so 50 is added before asking the index; the index passed in must
    // therefore use first id 50.
    std::vector<std::string> walk(DastInstantIndex* index) {
        std::vector<std::string> out;
        AceAttach arena;
        for (unsigned id : index->strIndex.sortedTree.walk()) out.push_back(index->get(50 + id, &arena));
        return out;
    }
    // The cursor is a separate pointer because create_snapshot moves it on past the three cells:
    // root, node count, string count.
    std::vector<int> snapshot() {
        std::vector<int> cells(3);
        int* cursor = cells.data();
        EXPECT_EQ(index_->create_snapshot(&cursor), 3);
        return cells;
    }
    // Takes the cells by value, so a test can use the same snapshot again.
    void activate(DastInstantIndex* index, std::vector<int> cells) {
        int* cursor = cells.data();
        EXPECT_EQ(index->activate_snapshot(&cursor), 3);
    }
    std::unique_ptr<DastInstantIndex> index_;
};

TEST_F(InstantIndexTest, IdsOffsetsAndEqualStrings) {
    EXPECT_EQ(index_->add("mill", 0), 50u);
    EXPECT_EQ(index_->strIndex.offs_array().get(0), 0u);
    // "mill" takes four bytes and a terminating zero, so the first string ends at offset 5.
    EXPECT_EQ(index_->strIndex.offs_array().get(1), 5u);
    // An equal text gets an id of its own, yet find() keeps returning the first one.
    EXPECT_EQ(index_->add("mill", 0), 51u);
    EXPECT_EQ(index_->find("mill"), 50);
    EXPECT_EQ(index_->find("mil"), -1);
    EXPECT_EQ(index_->find(nullptr), -1);
    AceAttach arena;
    EXPECT_STREQ(index_->get(51, &arena), "mill");
    EXPECT_EQ(index_->get(49, &arena), nullptr);
    EXPECT_EQ(index_->get(52, &arena), nullptr);
    EXPECT_EQ(index_->num_strings(), 2u);
}

TEST_F(InstantIndexTest, SnapshotHidesLaterStringsFromFindAndWalk) {
    index_->add("b", 0);
    index_->add("a", 0);
    // The cells are {0, 2, 2}: "b" is the root as node 0, with two nodes and two strings.
    std::vector<int> cells = snapshot();
    index_->add("c", 0);
    activate(index_.get(), cells);
    // "c" has local id 2 and hangs at the right of "b", so the limit of 2 hides it from both the
    // lookup and the walk.
    EXPECT_EQ(index_->find("c"), -1);
    EXPECT_EQ(index_->find("a"), 51);
    EXPECT_EQ(walk(index_.get()), (std::vector<std::string>{"a", "b"}));
    AceAttach arena;
    EXPECT_EQ(index_->get(52, &arena), nullptr);
    EXPECT_EQ(index_->release_snapshot(), 0);
    EXPECT_EQ(walk(index_.get()), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(InstantIndexTest, OrderedRunsKeepTheirInsertionState) {
    AceInstantSortTreeRoot* root = index_->strIndex.sortedTree.root_item();
    for (const char* s : {"a", "b", "c", "d"}) index_->add(s, 0);
    // The expected values are those of the State enum: 1 ascending, 0 general, and 2 descending
    // further down.
    EXPECT_EQ(root->state, 1u);
    // "bb" is below the maximum "d", so the insertion descends from the root and ends at the left
    // of "c". That is neither end of the order, which ends the run.
    index_->add("bb", 0);
    EXPECT_EQ(root->state, 0u);

    auto mem = std::make_unique<AceFileMapMem>(path("down").c_str(), kUnits);
    // First id 0 makes local ids and index ids the same, so the walk's ids go straight to get().
    DastInstantIndex down(mem.get(), 0, nullptr);
    ASSERT_EQ(down.create(), 0);
    for (const char* s : {"d", "c", "b", "a"}) down.add(s, 0);
    EXPECT_EQ(down.strIndex.sortedTree.root_item()->state, 2u);
    AceAttach arena;
    std::vector<std::string> order;
    for (unsigned id : down.strIndex.sortedTree.walk()) order.push_back(down.get(id, &arena));
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c", "d"}));
}

// Stored strings rank at position * 2^32; 200 instant strings that all sort
// after stored string 1 and before stored string 2 take sort key 1 and must
// interleave as the C locale's sort orders the whole list.
TEST_F(InstantIndexTest, ManyInstantStringsOnOneKeyRankAsTheCLocaleSorts) {
    std::vector<std::string> stored = {"apple", "melon", "peach"};
    std::vector<std::string> instant;
    // The fixed seed yields the same strings on every run.
    std::mt19937 random(7);
    for (int i = 0; i < 200; ++i) {
        std::string s = "me";
        int n = 1 + random() % 6;
        for (int k = 0; k < n; ++k) s += char('a' + random() % 26);
        // Lifts strings that would not sort after "melon": "mea" becomes "mfa". Everything then
        // lies between "melon" and "peach", as sort key 1 requires.
        if (s <= "melon") s = "mf" + s.substr(2);
        instant.push_back(s);
        index_->add(s.c_str(), 1);
    }
    index_->add("zebra", 2);
    std::vector<std::pair<uint64_t, std::string>> ranked;
    // Stored string i ranks at i * 2^32, so "melon" has 2^32 and the instant strings of key 1
    // follow from 2^32 + 1, still below "peach" at 2 * 2^32.
    for (size_t i = 0; i < stored.size(); ++i) ranked.emplace_back(uint64_t(i) << 32, stored[i]);
    for (size_t i = 0; i < instant.size(); ++i)
        ranked.emplace_back(index_->rank(50 + unsigned(i)), instant[i]);
    // "zebra" was added after 200 strings, hence id 50 + 200.
    ranked.emplace_back(index_->rank(250), "zebra");
    std::sort(ranked.begin(), ranked.end());

    std::string listFile = path("list.txt");
    {
        // The inner block closes the stream, so the list is completely written before sort reads
        // it.
        std::ofstream out(listFile);
        for (auto& s : stored) out << s << "\n";
        for (auto& s : instant) out << s << "\n";
        out << "zebra\n";
    }
    // The C locale compares bytes, which is the index's order without a collation.
    std::string command = "LC_ALL=C sort " + listFile;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<std::string> expected;
    char line[256];
    while (fgets(line, sizeof line, pipe)) {
        std::string s(line);
        if (!s.empty() && s.back() == '\n') s.pop_back();
        expected.push_back(s);
    }
    // A zero status shows that sort succeeded before its output counts as the expected order.
    ASSERT_EQ(pclose(pipe), 0);
    ASSERT_EQ(expected.size(), ranked.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(ranked[i].second, expected[i]) << i;
    EXPECT_EQ(index_->rank(250), (uint64_t(2) << 32) + 1);
}

TEST_F(InstantIndexTest, ReaderAttachesAndDamagedLinksEndTheWalk) {
    for (const char* s : {"m", "c", "x", "a"}) index_->add(s, 0);
    auto mem = reader();
    // The reader is given the writer's first id, since ids are that number plus the local id.
    DastInstantIndex other(mem.get(), 50, nullptr);
    ASSERT_EQ(other.load(), 0);
    ASSERT_EQ(mem->close_item_chain(), 0);
    EXPECT_EQ(other.find("x"), 52);
    EXPECT_EQ(walk(&other), (std::vector<std::string>{"a", "c", "m", "x"}));
    // A child pointing back at its parent would loop: it is not followed.
    AceInstantSortTreeNode* c = index_->strIndex.sortedTree.node_array().address(1);
    // Node 1 is "c", and its left child is "a" as node 3; cutting that link loses just "a" from
    // the walk.
    ASSERT_NE(c, nullptr);
    c->left = 0;
    EXPECT_EQ(walk(&other), (std::vector<std::string>{"c", "m", "x"}));
    c->left = 77;  // beyond the node count
    EXPECT_EQ(walk(&other), (std::vector<std::string>{"c", "m", "x"}));
    // A damaged node count: ranks cover the nodes that exist and nothing is
    // allocated for the others.
    c->left = 3;
    index_->strIndex.sortedTree.node_array().root()->count = 0xFFFFFFF0u;
    EXPECT_EQ(other.rank(53), 1u);  // "a", "c", "m", "x"
    EXPECT_EQ(other.rank(52), 4u);
    // The visible count comes from the strings and their offsets, not from the damaged node array,
    // so it is still 4 and this id is refused.
    EXPECT_EQ(other.rank(50 + 100000), DastInstantSortTree::NO_RANK);
    EXPECT_EQ(other.num_strings(), 4u);
}

}  // namespace dast_instant_index_test
