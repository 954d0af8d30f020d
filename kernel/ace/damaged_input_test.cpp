// Damaged shared data and hostile values met by the readers of kernel/ace:
// each case once made a reader crash, loop for billions of steps or allocate
// far beyond what the data could hold.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "ace/container/bit_array.h"
#include "ace/container/block_index.h"
#include "ace/container/bulk.h"
#include "ace/container/huffman.h"
#include "ace/container/id_map.h"
#include "ace/container/trie.h"
#include "ace/core/magic.h"
#include "ace/core/test_support.h"
#include "ace/instant/file_map_mem.h"
#include "ace/instant/file_map_trie.h"
#include "ace/instant/instant_index.h"
#include "ace/io/test_damage.h"
#include "ace/io/test_stored_form.h"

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

// Every stored type of kernel/ace, damaged by cuts, bit flips and length
// edits: refused, or read into an object whose every lookup stays inside it.
TEST(DamagedStoredFormTest, IdMaps) {
    for (int reverse = 0; reverse < 2; reverse++) {
        AceBulk pool(10000);
        std::vector<AceBulk::List*> lists(40, nullptr);
        for (unsigned k = 0; k < lists.size(); k++) {
            if (k % 7 == 3) continue;  // keys without values
            for (unsigned v = 0; v <= (reverse ? 0 : k % 4); v++) pool.append(&lists[k], 3 * k + 11 * v);
        }
        AceIdMap map;
        ASSERT_EQ(map.build(static_cast<unsigned>(lists.size()), lists.data()), 0);
        if (reverse) {
            ASSERT_EQ(map.build_reverse(), 0);
        }
        ace_expect_damage_refused("id map", ace_stored_bytes([&](AceFile* f) { map.save(f); }),
                                  [](AceFile* file) {
                                      AceIdMap back;
                                      int rc = back.read(file);
                                      if (rc < 0) return rc;
                                      volatile unsigned sum = 0;
                                      for (unsigned k = 0; k < back.numKeys + 2; k++) {
                                          AceIdValues v = back.get_values(k);
                                          for (unsigned i = 0; i < v.count; i++) sum = sum + v.values[i];
                                          sum = sum + back.reverse_lookup(k);
                                      }
                                      return rc;
                                  });
    }
}

TEST(DamagedStoredFormTest, HuffmanTrees) {
    HuffmanTree tree;
    HuffmanStat stat;
    int64_t a = 1, b = 1;
    for (uint32_t i = 0; i < 12; i++) {  // Fibonacci weights: a root table and a sub-table
        stat.add(0x1000u + 7u * i, a);
        int64_t c = a + b;
        a = b;
        b = c;
    }
    ASSERT_GE(tree.make(&stat), 0);
    ace_expect_damage_refused("Huffman tree", ace_stored_bytes([&](AceFile* f) { tree.save(f); }),
                              [](AceFile* file) {
                                  HuffmanTree back;
                                  int rc = back.read(file);
                                  if (rc < 0) return rc;
                                  const unsigned char bytes[] = {0xA5, 0x3C, 0xFF, 0x00, 0x81};
                                  for (int64_t n = 0; n <= 5; n++) back.decode_bytes(bytes, n);
                                  AceCollectReporter rep;
                                  back.print_codes(&rep);
                                  return rc;
                              },
                              {21, 300, 300, 4, true});  // a nested reader: its caller catches short reads
}

TEST(DamagedStoredFormTest, Tries) {
    AceStringTrie trie;
    for (const char* k : {"alpha", "alpine", "beta", "bet", "gamma", "g"}) ASSERT_EQ(trie.insert(k, k), 0);
    ace_expect_damage_refused(
        "trie", ace_stored_bytes([&](AceFile* f) { trie.save_with_magic(f); }),
        [](AceFile* file) {
            AceStringTrie back;
            int rc = back.read(file);
            if (rc < 0) return rc;
            for (const char* k : {"alpha", "al", "bet", "zz", ""}) back.find(k);
            back.for_each_value([](const char* key, void* value) {
                return static_cast<int>(strlen(key) + strlen(static_cast<char*>(value))) < 0;
            });
            return rc;
        },
        {21, 300, 300, 4, true});
}

TEST(DamagedStoredFormTest, BitArrays) {
    for (int width : {1, 5, 8, 13, 32, 64}) {
        AceVarBitArray array(width, 50);
        for (int64_t i = 0; i < 50; i++) array.set(i, static_cast<uint64_t>(i * 2654435761u));
        ace_expect_damage_refused("bit array", ace_stored_bytes([&](AceFile* f) { array.save(f); }),
                                  [](AceFile* file) {
                                      AceVarBitArray back;
                                      int64_t rc = back.read(file);
                                      if (rc < 0) return -1;
                                      volatile uint64_t sum = 0;
                                      for (int64_t i = 0; i < back.count; i++) sum = sum + back.get(i);
                                      return 0;
                                  });
    }
    AceFlagArray flags;
    flags.init(130);
    for (int64_t i = 0; i < 130; i += 3) flags.set(i, 1);
    ace_expect_damage_refused("flag array", ace_stored_bytes([&](AceFile* f) { flags.save(f); }),
                              [](AceFile* file) {
                                  AceFlagArray back;
                                  int64_t rc = back.read(file);
                                  if (rc < 0) return -1;
                                  volatile int sum = 0;
                                  for (int64_t i = 0; i < back.count; i++) sum = sum + back.get(i);
                                  return 0;
                              });
}

TEST(DamagedStoredFormTest, BlockIndexes) {
    std::vector<std::vector<unsigned>> forms = {
        {0, 2, 4, 6, 8, 1000, 1001, 1002, 1003},  // runs
        {5, 900, 40000, 7000000},                 // a key array
    };
    for (const std::vector<unsigned>& keys : forms) {
        AceBlockIndex index;
        for (unsigned k : keys) ASSERT_EQ(index.count_key(k), 0);
        index.compile();
        for (unsigned k : keys) index.push(k);
        index.finish();
        ASSERT_FALSE(index.is_identity());
        ace_expect_damage_refused(
            "block index", ace_stored_bytes([&](AceFile* f) { index.save(f); }), [](AceFile* file) {
                AceBlockIndex back;
                int rc = back.read(file);
                if (rc < 0) return rc;
                volatile unsigned sum = 0;
                for (unsigned k : {0u, 3u, 1001u, 40000u, 7000000u, 0xFFFFFFFFu})
                    sum = sum + back.get_index(k) + back.find_nearest(k, 0) + back.find_nearest(k, 1);
                for (unsigned p = 0; p < back.numPositions && p < 5000; p++) sum = sum + back.get_key(p);
                return rc;
            });
    }
}

}  // namespace
