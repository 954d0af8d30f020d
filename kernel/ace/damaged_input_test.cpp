// Damaged shared data and hostile values met by the readers of kernel/ace:
// each case once made a reader crash, loop for billions of steps or allocate
// far beyond what the data could hold.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "ace/bulk.h"
#include "ace/file_map_mem.h"
#include "ace/file_map_trie.h"
#include "ace/id_map.h"
#include "ace/instant_index.h"
#include "ace/magic.h"
#include "ace/test_support.h"

namespace {

// Seconds a call takes.
template <class F>
double seconds_of(F f) {
    auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class DamagedArenaTest : public AceTempDirTest {
  protected:
    void SetUp() override {
        AceTempDirTest::SetUp();
        name_ = path("arena");
        mem_ = std::make_unique<AceFileMapMem>(name_.c_str(), 1024);  // a 4 KB arena
    }
    // The root item of the mapped array of element type `type` (the arena's
    // first segment searched word by word).
    AceFileMapArrayRoot* array_root(const char* type) {
        uint32_t* words = static_cast<uint32_t*>(mem_->get_ptr(0));
        const int32_t sig = ace_str_to_magic("ARRAR"), magic = ace_str_to_magic(type);
        for (unsigned i = 0; i + 10 <= mem_->used(); i++)
            if (static_cast<int32_t>(words[i + 1]) == sig && static_cast<int32_t>(words[i + 3]) == magic)
                return reinterpret_cast<AceFileMapArrayRoot*>(words + i);
        return nullptr;
    }
    template <class T>
    T* item(const char* signature) {
        uint32_t* words = static_cast<uint32_t*>(mem_->get_ptr(0));
        const int32_t sig = ace_str_to_magic(signature);
        for (unsigned i = 0; i + 2 <= mem_->used(); i++)
            if (static_cast<int32_t>(words[i + 1]) == sig) return reinterpret_cast<T*>(words + i);
        return nullptr;
    }
    std::string name_;
    std::unique_ptr<AceFileMapMem> mem_;
};

// A string buffer whose count and end offset claim 2 GB: the entry is read up
// to its real end (its NUL), bounded by the arena, not by the claimed range.
TEST_F(DamagedArenaTest, IndexEntryIsBoundedByTheArena) {
    AceInstantIndex index(mem_.get(), 100);
    ASSERT_EQ(index.create(), 0);
    ASSERT_EQ(mem_->close_item_chain(), 0);
    ASSERT_EQ(index.add("beta"), 100u);
    ASSERT_EQ(index.add("alpha"), 101u);
    AceFileMapArrayRoot* chars = array_root("ARRAC");
    AceFileMapArrayRoot* ends = array_root("ARRAL");
    ASSERT_NE(chars, nullptr);
    ASSERT_NE(ends, nullptr);
    uint32_t* endOffsets = static_cast<uint32_t*>(mem_->get_ptr(ends->pages[0]));
    ASSERT_NE(endOffsets, nullptr);
    ASSERT_EQ(endOffsets[1], 5u);  // "beta" and its NUL
    chars->count = 0x7FFFFFF8u;
    endOffsets[1] = 0x7FFFFFF0u;
    AceAttach scratch;
    const char* text = nullptr;
    EXPECT_LT(seconds_of([&] { text = index.get(100, &scratch); }), 1.0);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "beta");
}

// A trie whose nodes form a parent cycle and whose stored maximal length is
// huge: the walk up finds the cycle instead of running 4 billion steps.
TEST_F(DamagedArenaTest, TrieParentCycleIsRefused) {
    AceFileMapTrie trie(mem_.get());
    ASSERT_EQ(trie.create(), 0);
    ASSERT_EQ(mem_->close_item_chain(), 0);
    unsigned end = trie.insert("abc", 1);
    ASSERT_NE(end, ACE_NO_OFFSET);
    AceAttach scratch;
    ASSERT_STREQ(trie.get_string(end, &scratch), "abc");
    // The node of "a" (first characters have no parent) gets "c" as parent.
    unsigned a = ACE_NO_OFFSET, c = ACE_NO_OFFSET;
    for (unsigned n = 0; n < trie.num_nodes(); n++) {
        if (trie.node(n)->character == 'a') a = n;
        if (trie.node(n)->character == 'c') c = n;
    }
    ASSERT_NE(a, ACE_NO_OFFSET);
    ASSERT_NE(c, ACE_NO_OFFSET);
    trie.node(a)->parent = c;
    AceFileMapTrieRoot* root = item<AceFileMapTrieRoot>("TRIER");
    ASSERT_NE(root, nullptr);
    root->maxLength = 0xFFFFFFFEu;
    char* text = reinterpret_cast<char*>(1);
    EXPECT_LT(seconds_of([&] { text = trie.get_string(end, &scratch); }), 1.0);
    EXPECT_EQ(text, nullptr);
    trie.node(a)->parent = a;  // a node that is its own parent
    EXPECT_EQ(trie.get_string(a, &scratch), nullptr);
}

// A reverse map sized by the largest value: one value of 0xFFFFFFFB once
// allocated and scanned 2^32 cells; now the work follows the values.
TEST(DamagedIdMapTest, ReverseOfAHugeValueFollowsTheValues) {
    AceBulk pool(10000);
    AceBulk::List* lists[3] = {nullptr, nullptr, nullptr};
    pool.append(&lists[0], 7);
    pool.append(&lists[1], 0xFFFFFFFBu);
    pool.append(&lists[2], 0);
    AceIdMap map;
    ASSERT_EQ(map.build(3, lists), 0);
    EXPECT_LT(seconds_of([&] { ASSERT_EQ(map.build_reverse(), 0); }), 1.0);
    EXPECT_EQ(map.reverse_lookup(7), 0u);
    EXPECT_EQ(map.reverse_lookup(0xFFFFFFFBu), 1u);
    EXPECT_EQ(map.reverse_lookup(0), 2u);
    EXPECT_EQ(map.reverse_lookup(8), 0xFFFFFFFFu);
    // A value held by two keys is still refused.
    pool.append(&lists[2], 7);
    AceIdMap twice;
    ASSERT_EQ(twice.build(3, lists), 0);
    EXPECT_EQ(twice.build_reverse(), -1);
}

}  // namespace
