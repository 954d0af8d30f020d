#include "ace/core/avl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "ace/core/reporter.h"
#include "ace/core/test_support.h"

namespace {

// Collects every message written while it is the default reporter.
// Checks the structure below n (parent links, key order, balance fields against
// the real heights) and returns the subtree's height; -1 after a failure.
template <class Node>
int check_subtree(const Node* n, const Node* parent, int& nodes) {
    if (!n) return 0;
    EXPECT_EQ(n->parent, parent);
    if (n->parent != parent) return -1;
    ++nodes;
    int hl = check_subtree(n->left, n, nodes);
    int hr = check_subtree(n->right, n, nodes);
    if (hl < 0 || hr < 0) return -1;
    int expected = hl == hr ? 2 : (hl == hr + 1 ? 1 : (hr == hl + 1 ? 3 : -1));
    EXPECT_EQ(n->balance, expected) << "heights " << hl << "/" << hr;
    if (n->balance != expected) return -1;
    return 1 + std::max(hl, hr);
}

// Full invariant check of a tree against a reference map.
template <class Tree, class Key, class Value>
void expect_matches(Tree& tree, const std::map<Key, Value>& ref) {
    int nodes = 0;
    int height = check_subtree(tree.root, (decltype(tree.root))nullptr, nodes);
    ASSERT_GE(height, 0);
    ASSERT_EQ(nodes, (int)ref.size());
    ASSERT_EQ(tree.count, (int)ref.size());
    if (!ref.empty()) {
        EXPECT_LE(height, 1.44 * std::log2(ref.size() + 1.0) + 1e-9);
    }
    auto it = ref.begin();
    for (auto* n = tree.first(); n; n = tree.next(n), ++it) {
        ASSERT_NE(it, ref.end());
        ASSERT_EQ(n->key, it->first);
        ASSERT_EQ(n->value, it->second);
    }
    ASSERT_EQ(it, ref.end());
}

TEST(AVLTree, AscendingInsertsStayBalanced) {
    AVLMap<int> map;
    std::map<int64_t, int> ref;
    for (int i = 1; i <= 1000; ++i) {
        auto* n = map.insert_or_find(i);
        n->value = -i;
        ref[i] = -i;
    }
    expect_matches(map, ref);
    EXPECT_EQ(map.count, 1000);
}

// Random inserts and erases against std::map, checking every invariant after
// every step.
TEST(AVLTree, RandomInsertsAndErasesMatchStdMap) {
    std::mt19937 rng(12345);
    AVLMap<int> map(-7);
    std::map<int64_t, int> ref;
    for (int step = 0; step < 4000; ++step) {
        int64_t key = (int64_t)(rng() % 600) - 300;
        if (rng() % 3 != 0) {
            int before = map.count;
            auto* n = map.find_or_insert(key);
            EXPECT_EQ(map.current, n);
            if (ref.count(key)) {
                EXPECT_EQ(map.count, before);
                EXPECT_EQ(n->value, ref[key]);
            } else {
                EXPECT_EQ(n->value, -7);  // the default value
            }
            n->value = step;
            ref[key] = step;
        } else {
            int rc = map.erase(key);
            EXPECT_EQ(rc, ref.erase(key) ? 0 : -1);
            EXPECT_EQ(map.current, nullptr);
        }
        ASSERT_NO_FATAL_FAILURE(expect_matches(map, ref)) << "step " << step;
    }
}

// Erasing 1000 keys one by one in random order keeps the balance at every step.
TEST(AVLTree, EraseAllInRandomOrder) {
    std::vector<int64_t> keys(1000);
    for (int i = 0; i < 1000; ++i) keys[i] = i * 3;
    std::mt19937 rng(99);
    std::shuffle(keys.begin(), keys.end(), rng);
    AVLMap<int> map;
    std::map<int64_t, int> ref;
    for (int64_t k : keys) map.insert_or_find(k), ref[k] = 0;
    std::shuffle(keys.begin(), keys.end(), rng);
    for (int64_t k : keys) {
        ASSERT_EQ(map.erase(k), 0);
        ref.erase(k);
        ASSERT_NO_FATAL_FAILURE(expect_matches(map, ref));
    }
    EXPECT_EQ(map.count, 0);
    EXPECT_EQ(map.root, nullptr);
}

TEST(AVLTree, FindAndCurrent) {
    AVLTree<const char*, int> tree;
    tree.absentValue = -1;
    *tree.insert_copy_key("b") = 2;
    *tree.insert_copy_key("a") = 1;
    auto* old = tree.find_string("a");
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(tree.insert_or_find("a"), old);  // existing key: old node, count unchanged
    EXPECT_EQ(tree.count, 2);
    EXPECT_EQ(tree.find("b"), 2);
    EXPECT_EQ(tree.current, tree.find_string("b"));
    EXPECT_EQ(tree.find("zz"), -1);
    EXPECT_EQ(tree.current, nullptr);
    // Byte-wise order: high bytes sort after ASCII.
    *tree.insert_copy_key("\xc3\xa9") = 3;
    std::vector<std::string> order;
    tree.for_each([&](const char* k, int&) { return order.emplace_back(k), 0; });
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "\xc3\xa9"}));
}

TEST(AVLTree, ForEachSumsAndStopsAtNegativeResult) {
    AVLMap<int> map;
    for (int i = 0; i < 10; ++i) map.insert_or_find(i)->value = i;
    EXPECT_EQ(map.for_each([](int64_t, int&) { return 1; }), 10);
    // The callback may change values through its reference.
    map.for_each([](int64_t, int& v) { return v *= 2, 0; });
    EXPECT_EQ(map.find(4), 8);

    AceDefaultCollectReporter capture;
    int calls = 0;
    int rc = map.for_each([&](int64_t, int&) { return ++calls == 3 ? -1 : 1; });
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(calls, 3);
    ASSERT_EQ(capture.messages.size(), 1u);
    EXPECT_NE(capture.messages[0].find("ERROR in rc = rootNode->action(&int_func), error code -1"),
              std::string::npos)
        << capture.messages[0];
    EXPECT_NE(capture.messages[0].find("avl.h:"), std::string::npos);

    AVLMap<int> empty;
    EXPECT_EQ(empty.for_each([](int64_t, int&) { return 5; }), 0);
}

TEST(AVLTree, RemoveVisitsInOrderAndResets) {
    AVLTree<const char*, std::string*> tree;
    for (const char* k : {"m", "c", "x", "a", "e"}) *tree.insert_copy_key(k) = new std::string(k);
    std::string seen;
    int rc = tree.remove([&](const char* k, std::string*& v) {
        seen += *v;
        delete v;
        return 1;
    });
    EXPECT_EQ(rc, 5);
    EXPECT_EQ(seen, "acemx");
    EXPECT_EQ(tree.count, 0);
    EXPECT_EQ(tree.root, nullptr);
    EXPECT_EQ(tree.keyBlocks, nullptr);
    EXPECT_EQ(tree.keyRoom, 0);

    // A negative result stops the callbacks, is returned without a report, and
    // every node is freed all the same (ASan would see a leak).
    for (const char* k : {"a", "b", "c", "d"}) *tree.insert_copy_key(k) = nullptr;
    AceDefaultCollectReporter capture;
    int calls = 0;
    rc = tree.remove([&](const char*, std::string*&) { return ++calls == 2 ? -5 : 0; });
    EXPECT_EQ(rc, -5);
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(capture.messages.empty());
    EXPECT_EQ(tree.count, 0);
    EXPECT_EQ(tree.root, nullptr);
    EXPECT_EQ(tree.keyBlock, nullptr);

    // Can be filled again; the first key starts a new block.
    *tree.insert_copy_key("again") = nullptr;
    EXPECT_EQ(tree.count, 1);
    EXPECT_EQ(tree.keyRoom, 65520 - 6);
    EXPECT_EQ(tree.clear(), 0);
    EXPECT_EQ(tree.root, nullptr);
    tree.insert_or_find("static");
    EXPECT_EQ(tree.count, 1);
}

TEST(AVLTree, KeyStoreBlocks) {
    AVLTree<const char*, int> tree;
    char buffer[16];
    strcpy(buffer, "hello");
    *tree.insert_copy_key(buffer) = 7;
    ASSERT_NE(tree.keyBlock, nullptr);
    EXPECT_EQ(tree.keyRoom, 65520 - 6);
    EXPECT_EQ(tree.keyTotal, 6);
    auto* n = tree.find_string("hello");
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->key, tree.keyBlock + 65520 - 6);  // at the block's end
    EXPECT_NE(n->key, buffer);
    // The same text again copies nothing.
    EXPECT_EQ(tree.insert_copy_key(buffer), &n->value);
    EXPECT_EQ(tree.keyTotal, 6);
    EXPECT_EQ(tree.keyRoom, 65520 - 6);
    // The caller's buffer may change afterwards.
    strcpy(buffer, "world");
    EXPECT_EQ(tree.find("hello"), 7);
    EXPECT_EQ(tree.find("world"), 0);

    // A 70,000-byte key takes a block of 131,040 bytes; the next short key goes
    // into its remaining room.
    std::string big(70000, 'k');
    *tree.insert_copy_key(big.c_str()) = 1;
    EXPECT_EQ(tree.keyRoom, 131040 - 70001);
    EXPECT_EQ(tree.keyRoom, 61039);
    char* bigBlock = tree.keyBlock;
    *tree.insert_copy_key("z") = 2;
    EXPECT_EQ(tree.keyBlock, bigBlock);
    EXPECT_EQ(tree.keyRoom, 61039 - 2);
    EXPECT_EQ(tree.find_string("z")->key, bigBlock + 61037);
    EXPECT_EQ(tree.keyTotal, 6 + 70001 + 2);
    int blocks = 0;
    for (auto* l = tree.keyBlocks; l; l = l->next) ++blocks;
    EXPECT_EQ(blocks, 2);
    EXPECT_EQ(tree.keyBlocks->block, bigBlock);  // newest first

    // Erasing takes the key's bytes off the total.
    EXPECT_EQ(tree.erase("z"), 0);
    EXPECT_EQ(tree.keyTotal, 6 + 70001);
    EXPECT_EQ(tree.erase("z"), -1);
    EXPECT_EQ(tree.count, 2);

    EXPECT_EQ(tree.clear_with_keys(), 0);
    EXPECT_EQ(tree.keyBlocks, nullptr);
    EXPECT_EQ(tree.keyBlock, nullptr);
    EXPECT_EQ(tree.keyRoom, 0);
    EXPECT_EQ(tree.count, 0);
    *tree.insert_copy_key("a") = 1;
    EXPECT_EQ(tree.keyRoom, 65520 - 2);
}

// A block that cannot hold the next key is left behind; a new one is started.
TEST(AVLTree, KeyStoreStartsNewBlockWhenFull) {
    AVLTree<const char*, int> tree;
    std::string k(1000, 'a');
    std::map<std::string, int> ref;
    for (int i = 0; i < 200; ++i) {
        std::string key = k + std::to_string(i);
        *tree.insert_copy_key(key.c_str()) = i;
        ref[key] = i;
    }
    int blocks = 0;
    for (auto* l = tree.keyBlocks; l; l = l->next) ++blocks;
    EXPECT_EQ(blocks, 4);  // 65 keys of 1,002 or 1,003 bytes fit a block
    for (auto& [key, v] : ref) EXPECT_EQ(tree.find(key.c_str()), v);
}

TEST(AVLTree, RemoveNode) {
    AVLMap<int> map;
    EXPECT_EQ(map.remove_node(nullptr, &map.root), -1);
    auto* only = map.insert_or_find(5);
    EXPECT_EQ(map.remove_node(nullptr, &map.root), -1);
    EXPECT_EQ(map.root, only);
    EXPECT_EQ(map.remove_node(only, &map.root), 0);
    EXPECT_EQ(map.root, nullptr);
    EXPECT_EQ(map.count, 1);  // remove_node leaves count alone
    map.count = 0;

    // A node with two subtrees is replaced by its in-order predecessor.
    std::map<int64_t, int> ref;
    for (int i = 1; i <= 31; ++i) map.insert_or_find(i), ref[i] = 0;
    auto* victim = map.root;
    ASSERT_TRUE(victim->left && victim->right);
    int64_t victimKey = victim->key;
    auto* pred = victim->left;
    while (pred->right) pred = pred->right;
    EXPECT_EQ(map.remove_node(victim, &map.root), 0);
    --map.count;
    ref.erase(victimKey);
    EXPECT_EQ(map.root, pred);
    expect_matches(map, ref);
}

TEST(AVLTree, SetAndCustomComparison) {
    AVLSet<int> set;
    for (int k : {5, 1, 9, 1, 5, 3}) set.insert_node(k);
    EXPECT_EQ(set.count, 4);
    EXPECT_EQ(set.current->key, 3);
    EXPECT_EQ(set.contains(9), 1);
    EXPECT_EQ(set.contains(2), 0);
    std::vector<int> keys;
    set.for_each([&](int k, char&) { return keys.push_back(k), 0; });
    EXPECT_EQ(keys, (std::vector<int>{1, 3, 5, 9}));

    // A descending comparison reverses the order.
    AVLTree<int, int> down([](int a, int b) { return b - a; });
    for (int k : {2, 7, 4}) down.insert_or_find(k);
    keys.clear();
    down.for_each([&](int k, int&) { return keys.push_back(k), 0; });
    EXPECT_EQ(keys, (std::vector<int>{7, 4, 2}));
    EXPECT_NE(down.find_string(4), nullptr);

    AVLSet<const char*> words;
    std::string a = "pear", b = "pear";
    words.insert_node(a.c_str());
    words.insert_node(b.c_str());  // equal text, other pointer
    EXPECT_EQ(words.count, 1);
}

}  // namespace
