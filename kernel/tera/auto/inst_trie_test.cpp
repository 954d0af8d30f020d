// The instant trie: entries, ids and ranks under snapshot limits, transition
// lists with overflowing running counts, and loading in the wrong order.
#include "tera/auto/inst_trie.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ace/core/mem.h"
#include "ace/core/test_support.h"
#include "ace/instant/file_map_mem.h"

namespace {

// Runs a real trie in a mapped file in a temporary directory and checks it against small hand-made
// cases, a sorted word list and a trie with about 60000 entries. SetUp creates a new trie for each
// test, so it starts with just the empty string under id 0. The tests append strings, then read
// them back through find, ids, ranks and transition tables, with limits set by a snapshot, by
// blend or directly. The last test maps the same file again and loads it through separate handles.
class TeraInstantTrieTest : public AceTempDirTest {
  protected:
    void SetUp() override {
        AceTempDirTest::SetUp();
        mem_ = std::make_unique<AceFileMapMem>(path("trie").c_str(), 1u << 16);
        trie_ = std::make_unique<TeraInstantTrie>(mem_.get());
        ASSERT_EQ(trie_->ext_create(), 0);
        ASSERT_EQ(mem_->close_item_chain(), 0);
    }
    // An unknown string and an entry without visible ids both come back as an empty vector, so a
    // test that must tell them apart has to check find as well.
    std::vector<unsigned> ids(const char* tokens) {
        int count = -1;
        unsigned* v = trie_->get_ids(trie_->find(tokens), &count, &arena_);
        if (!v) return {};
        return std::vector<unsigned>(v, v + count);
    }
    // Takes a snapshot of the live state and activates it.
    void freeze(int* cells) {
        // cells must have room for five ints.
        int* cursor = cells;
        ASSERT_EQ(trie_->create_snapshot(&cursor), 5);
        // create_snapshot has moved the cursor past the cells, so it goes back to the start for
        // reading.
        cursor = cells;
        ASSERT_EQ(trie_->activate_snapshot(&cursor), 5);
    }
    // Declared before trie_ so that it is destroyed after it, as the trie holds handles on this
    // memory.
    std::unique_ptr<AceFileMapMem> mem_;
    std::unique_ptr<TeraInstantTrie> trie_;
    AceAttach arena_;
};

TEST_F(TeraInstantTrieTest, NewTrieHoldsTheEmptyString) {
    EXPECT_EQ(trie_->num_entries(), 1u);
    EXPECT_EQ(trie_->num_nodes(), 1u);
    EXPECT_EQ(trie_->find(""), 0);
    EXPECT_EQ(trie_->find("a"), -1);
    EXPECT_EQ(trie_->find(nullptr), -1);
    EXPECT_EQ(trie_->get_rank(0), 0);
    EXPECT_EQ(ids(""), std::vector<unsigned>{0});
    int token = -1;
    EXPECT_EQ(trie_->first_visible_child(0, &token), 0);
    EXPECT_EQ(token, 0);
    EXPECT_EQ(trie_->first_visible_child(0 + 1, &token), -1);  // beyond the nodes
}

TEST_F(TeraInstantTrieTest, SnapshotHidesAPrefixAppendedLater) {
    const int ab = trie_->append("ab", 1);
    ASSERT_GT(ab, 0);
    int cells[5];
    freeze(cells);
    // append is meant for live limits, so the snapshot is dropped before "a" is added; the cells
    // keep its values.
    trie_->release_snapshot();
    // Appended after the cells were taken.
    const int a = trie_->append("a", 2);
    ASSERT_GT(a, ab);
    int cursor_cells[5];
    std::copy(cells, cells + 5, cursor_cells);
    int* cursor = cursor_cells;
    ASSERT_EQ(trie_->activate_snapshot(&cursor), 5);
    EXPECT_EQ(trie_->find("a"), -1);
    EXPECT_EQ(trie_->find("ab"), ab);
    // With "a" hidden, only the empty string precedes "ab".
    EXPECT_EQ(trie_->get_rank(1), 1);
    EXPECT_EQ(trie_->get_rank(2), -1);
    EXPECT_EQ(trie_->num_entries(), 2u);
    // Node 0 ends the empty string and heads the top level list, so its next sibling is the node
    // of 'a'. That node was created for "ab" and stays visible under the snapshot.
    const int nodeA = trie_->first_visible_child(0, nullptr) >= 0 ? trie_->next_visible(0) : -1;
    ASSERT_GT(nodeA, 0);
    int token = -1;
    EXPECT_GT(trie_->first_visible_child(static_cast<uint32_t>(nodeA), &token), 0);
    EXPECT_EQ(token, 'b');  // the new accepting node is hidden
    EXPECT_STREQ(trie_->get_string(ab, nullptr, &arena_), "ab");
    EXPECT_EQ(trie_->get_string(a, nullptr, &arena_), nullptr);

    ASSERT_EQ(trie_->release_snapshot(), 0);
    EXPECT_EQ(trie_->find("a"), a);
    EXPECT_EQ(trie_->first_visible_child(static_cast<uint32_t>(nodeA), &token), a);
    EXPECT_EQ(token, 0);  // the accepting node comes first
    EXPECT_EQ(trie_->get_rank(2), 1);
    // "ab" moves from 1 to 2, because the empty string and "a" now both come before it.
    EXPECT_EQ(trie_->get_rank(1), 2);
    EXPECT_EQ(trie_->num_entries(), 3u);
    // Activation moved the cursor to the end of the cells, so it is set back before cleaning.
    cursor = cursor_cells;
    EXPECT_EQ(trie_->clean_snapshot(&cursor), 5);
}

TEST_F(TeraInstantTrieTest, IdsOfOneEntryUnderIdLimits) {
    const int node = trie_->append("xy", 5);
    ASSERT_GT(node, 0);
    EXPECT_EQ(trie_->append("xy", 9), node);
    EXPECT_EQ(trie_->append("xy", 9), node);  // a repeat of the newest id links nothing
    EXPECT_EQ(ids("xy"), (std::vector<unsigned>{5, 9}));
    EXPECT_EQ(trie_->get_node_of_id(5), node);
    // 7 lies between the stored ids 5 and 9, so it is inside the id range but belongs to no entry.
    EXPECT_EQ(trie_->get_node_of_id(7), -1);
    // Set directly to test the id limit alone; the node and count limits stay live.
    trie_->idLimitTo = 5;
    EXPECT_EQ(ids("xy"), std::vector<unsigned>{5});
    EXPECT_EQ(trie_->get_rank(9), -1);
    trie_->idLimitTo = ACE_NO_OFFSET;
    trie_->blend(6);
    EXPECT_EQ(ids("xy"), std::vector<unsigned>{9});
    EXPECT_EQ(trie_->get_rank(5), -1);
    // Releasing keeps the lower limit.
    trie_->release_snapshot();
    EXPECT_EQ(ids("xy"), std::vector<unsigned>{9});
}

TEST_F(TeraInstantTrieTest, RanksAndTransitionsFollowByteOrder) {
    // The fixed seed gives the same words on every run.
    std::mt19937 rng(7);
    std::vector<std::string> words;
    for (int i = 0; i < 400; ++i) {
        std::string w;
        // With 400 words of 1 to 6 letters from an alphabet of five, duplicates are certain: they
        // add a second id to an entry, not a second entry.
        const int n = 1 + static_cast<int>(rng() % 6);
        for (int k = 0; k < n; ++k) w += static_cast<char>('a' + rng() % 5);
        words.push_back(w);
    }
    std::vector<std::string> sorted = words;
    sorted.push_back("");
    std::sort(sorted.begin(), sorted.end());
    // Duplicates must go, since a repeated word counts once in the trie's ranks and in
    // num_entries.
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    for (size_t i = 0; i < words.size(); ++i) ASSERT_GE(trie_->append(words[i].c_str(), 10 + i), 0);
    EXPECT_EQ(trie_->num_entries(), sorted.size());
    for (size_t i = 0; i < words.size(); ++i) {
        // The position in the sorted list is the expected rank, with the empty string at 0.
        // Repeated words give the same rank under each of their ids.
        const size_t rank = std::lower_bound(sorted.begin(), sorted.end(), words[i]) - sorted.begin();
        EXPECT_EQ(trie_->get_rank(10 + i), static_cast<int>(rank)) << words[i];
        EXPECT_STREQ(trie_->get_string(trie_->find(words[i].c_str()), nullptr, &arena_), words[i].c_str());
    }
    // The top level: the end transition, then 'a' .. 'e' chained in order,
    // each counting the entries before it.
    TeraAutoTransition table[256] = {};
    unsigned overflowCount = 0;
    uint32_t overflow[TeraInstantTrie::OVERFLOW_CAPACITY];
    TeraAutoTransition* last = trie_->fill_transitions(0, table, &overflowCount, overflow);
    ASSERT_EQ(last, table + 'e');
    EXPECT_EQ(table[0].next, 'a');
    EXPECT_EQ(table[0].hash, 0);
    EXPECT_EQ(table[0].nextState, 0u);
    for (char c = 'a'; c <= 'e'; ++c) {
        // All words starting with a smaller letter, and the empty string, sort before the
        // one-letter string c. For 'a' that leaves the empty string alone, so its count is 1.
        const size_t before =
            std::lower_bound(sorted.begin(), sorted.end(), std::string(1, c)) - sorted.begin();
        EXPECT_EQ(table[static_cast<unsigned char>(c)].hash, before) << c;
        EXPECT_EQ(table[static_cast<unsigned char>(c)].next, c == 'e' ? 0 : c + 1);
    }
    EXPECT_EQ(overflowCount, 0u);
}

TEST_F(TeraInstantTrieTest, RunningCountsFromSixtyThousandOverflow) {
    // 59998 entries below 'a' and the empty string come before 'b'.
    auto key = [](unsigned i) {
        std::string s = "a";
        s += static_cast<char>(1 + i / 40000);
        s += static_cast<char>(1 + (i / 200) % 200);
        s += static_cast<char>(1 + i % 200);
        return s;
    };
    for (unsigned i = 0; i < 59998; ++i) ASSERT_GE(trie_->append(key(i).c_str(), i + 1), 0);
    // The ids 1 to 59998 are taken by the keys; 70000 leaves room for the further key below.
    ASSERT_GE(trie_->append("b", 70000), 0);
    TeraAutoTransition table[256] = {};
    unsigned overflowCount = 0;
    std::vector<uint32_t> overflow(TeraInstantTrie::OVERFLOW_CAPACITY);
    ASSERT_NE(trie_->fill_transitions(0, table, &overflowCount, overflow.data()), nullptr);
    // 59998 keys and the empty string make 59999, the largest running count still stored in the
    // slot itself.
    EXPECT_EQ(table['b'].hash, 59999);
    EXPECT_EQ(overflowCount, 0u);

    // One more key lifts the count before 'b' to 60000, the first value that goes to the overflow
    // table. The slot then holds 60000 + 0, where 0 is the position in that table and not part of
    // the count.
    ASSERT_GE(trie_->append(key(59998).c_str(), 59999), 0);
    ASSERT_NE(trie_->fill_transitions(0, table, &overflowCount, overflow.data()), nullptr);
    EXPECT_EQ(overflowCount, 1u);
    EXPECT_EQ(table['b'].hash, TeraInstantTrie::OVERFLOW_BASE);
    EXPECT_EQ(overflow[0], 60000u);
    // The rank comes from the node counts, so it is the full value without any overflow coding.
    EXPECT_EQ(trie_->get_rank(70000), 60000);

    // A full overflow table fails the fill.
    overflowCount = TeraInstantTrie::OVERFLOW_CAPACITY;
    EXPECT_EQ(trie_->fill_transitions(0, table, &overflowCount, overflow.data()), nullptr);
}

TEST_F(TeraInstantTrieTest, LoadInTheWrongOrderNamesThePart) {
    ASSERT_GE(trie_->append("abc", 1), 0);
    AceFileMapMem other(path("trie").c_str(), 1u << 16);
    ASSERT_EQ(other.existing, 1u);
    // A further array root stands where the node array is expected to be
    // followed by the root item: skip the node array, so that the root item
    // is read as an array root.
    AceFileMapArray<uint32_t> skip(&other, "ARR1X", 1024);
    ASSERT_EQ(skip.load(), 0);
    TeraInstantTrie wrong(&other);
    EXPECT_EQ(wrong.ext_load(), -1);
    EXPECT_TRUE(defaults_.has("Not able to attach shared memory array root.\n") ||
                defaults_.has("Unexpected shared memory array type signature.\n"));
    EXPECT_TRUE(defaults_.has("nodeArray.load()"));

    // A new mapping is needed because the loads on the other one have already advanced through its
    // items.
    AceFileMapMem right(path("trie").c_str(), 1u << 16);
    TeraInstantTrie loaded(&right);
    ASSERT_EQ(loaded.ext_load(), 0);
    EXPECT_EQ(right.close_item_chain(), 0);
    // Nodes are indices and not addresses, so both mappings must give the same number.
    EXPECT_EQ(loaded.find("abc"), trie_->find("abc"));
    EXPECT_EQ(loaded.get_rank(1), 1);
}

}  // namespace
