/*
 * Checks the mapped string tree with a map that folds lower case to upper case, and once without a
 * map. The cases cover one slot shared by several spellings, lookups that still work after pages
 * have split, and plain byte order.
 */
#include "tera/list/string_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tera/text/map.h"

namespace {

// The identity map with lower-case letters mapped to upper case.
struct UpperMap {
    UpperMap() {
        map.copy_construct(nullptr);
        for (int c = 'a'; c <= 'z'; ++c) map.token_map[c] = static_cast<uint32_t>(c - 'a' + 'A');
        map.token_map[static_cast<unsigned char>('~')] = 0;  // unmapped
    }
    TeraMap map;
};

TEST(TeraBigTreeTest, SpellingsWithTheSameTokensAreOneKey) {
    UpperMap upper;
    TeraBigTree<long long> tree(&upper.map, 0);
    long long* first = tree.insert("abc");
    ASSERT_NE(first, nullptr);
    *first = 41;
    long long* second = tree.insert("ABC");
    EXPECT_EQ(*second, 41);
    EXPECT_EQ(tree.count_entries(), 2);  // the empty key and abc
    std::vector<std::string> keys;
    tree.for_each([&](const char* k, long long*) -> long long {
        keys.emplace_back(k);
        return 0;
    });
    // The second insertion found the existing entry, so the spelling "abc" stays and "ABC" is not
    // stored.
    EXPECT_EQ(keys, (std::vector<std::string>{"", "abc"}));
    ASSERT_NE(tree.find("aBc"), nullptr);
    EXPECT_EQ(*tree.find("aBc"), 41);
    EXPECT_EQ(tree.find(nullptr), nullptr);
    EXPECT_EQ(tree.find("abd"), nullptr);
    EXPECT_EQ(tree.remove(""), 0);
    EXPECT_EQ(tree.remove("~~"), 0);  // no tokens at all
    EXPECT_GE(tree.remove("ABC"), 0);
    EXPECT_EQ(tree.find("abc"), nullptr);
}

TEST(TeraBigTreeTest, ManyKeysAcrossPageSplits) {
    UpperMap upper;
    TeraBigTree<long long> tree(&upper.map, 0);
    for (int i = 0; i < 5000; ++i) {
        // 7919 and 5000 have no common factor, so i * 7919 % 5000 takes each value from 0 to 4999
        // once, in scattered order.
        std::string k = "key" + std::to_string(i * 7919 % 5000);
        ++*tree.insert(k.c_str());
    }
    EXPECT_GT(tree.memory, ACE_BIG_PAGE_SIZE);
    for (int i = 0; i < 5000; ++i) {
        std::string k = "KEY" + std::to_string(i);
        long long* v = tree.find(k.c_str());
        ASSERT_NE(v, nullptr) << k;
        ASSERT_EQ(*v, 1);
        // Adds 1 to the slot made by the lower-case spelling, so the value becomes 2 and no entry
        // is added.
        ++*tree.insert(k.c_str());
    }
    // The 5000 keys and the empty key.
    EXPECT_EQ(tree.count_entries(), 5001);
    EXPECT_EQ(*tree.find("key42"), 2);
}

TEST(TeraBigTreeTest, WithoutMapBytesDecide) {
    TeraBigTree<long long> tree(nullptr, 0);
    tree.insert("b");
    tree.insert("B");
    tree.insert("a");
    std::vector<std::string> keys;
    tree.for_each([&](const char* k, long long*) -> long long {
        keys.emplace_back(k);
        return 0;
    });
    // Upper-case letters have smaller byte values than lower-case ones, so "B" comes before "a".
    EXPECT_EQ(keys, (std::vector<std::string>{"", "B", "a", "b"}));
    EXPECT_EQ(tree.insert(nullptr), nullptr);
}

}  // namespace
