/*
 * Drives a string-keyed paged tree through inserts, lookups, removals, walks and cursors, and
 * inspects its pages to confirm the structure behind the answers. check_page walks the pages
 * recursively and fills a Shape, whose totals check_tree compares with the memory figure the tree
 * keeps itself. keys_of lists the keys so that tests can compare them with a std::set, the sort
 * program or a cursor walk. A new tree already holds the empty key, so expected counts are one
 * above the number of distinct non-empty keys.
 */
#include "ace/container/big_tree.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using Tree = AceBigTree<long long>;
using Page = AceBigSet<long long>;

struct Shape {
    int pages = 0;
    int leafDepth = -1;
    int64_t longKeyBytes = 0;  // length + 1 of the leaf keys over 1,000 characters
};

// Checks the page invariants below page: sorted entries, strings and entries
// apart, keys within their parent's bounds, leaves at one depth.
void check_page(Page* page, const char* low, const char* high, int depth, Shape& shape) {
    ++shape.pages;
    ASSERT_GE(page->free_space(), 0);
    ASSERT_GT(page->numEntries, 0);
    auto* e = page->entries();
    for (int i = 0; i < page->numEntries; ++i) {
        const char* k = e[i].key;
        ASSERT_NE(k, nullptr);
        // Strings fill the data area from its end downwards, so stringTop is the lowest byte in
        // use and a key inside the page cannot start below it. Keys stored elsewhere skip this
        // test.
        if (page->in_page(k)) {
            ASSERT_GE(k, page->stringTop);
        }
        if (i > 0) {
            ASSERT_LT(strcmp(e[i - 1].key, k), 0) << "page order";
        }
        // The lower bound is inclusive because a child's first key may equal the key its parent
        // holds for it. The upper bound is exclusive because that key already belongs to the next
        // child. A null bound, as at the root, means no limit on that side.
        if (low) {
            ASSERT_GE(strcmp(k, low), 0);
        }
        if (high) {
            ASSERT_LT(strcmp(k, high), 0);
        }
        // Only leaf keys count, so a long key repeated in an inner page adds nothing. A key of
        // 1,001 characters adds 1,002 bytes, one of 1,000 adds none.
        if (page->leaf && strlen(k) > 1000) shape.longKeyBytes += (int64_t)strlen(k) + 1;
    }
    if (page->leaf) {
        if (shape.leafDepth < 0) shape.leafDepth = depth;
        ASSERT_EQ(shape.leafDepth, depth) << "leaves at different depths";
        return;
    }
    for (int i = 0; i < page->numEntries; ++i) {
        ASSERT_NE(e[i].child, nullptr);
        const char* next = i + 1 < page->numEntries ? e[i + 1].key : high;
        // A failed ASSERT leaves only the function it stands in, so this wrapper is what stops the
        // outer levels of the recursion too.
        ASSERT_NO_FATAL_FAILURE(check_page(e[i].child, e[i].key, next, depth + 1, shape));
    }
}

// Structure and memory figure of a tree.
Shape check_tree(Tree& tree) {
    Shape shape;
    // This function returns a value, and gtest's ASSERT macros need a void function. After a fatal
    // failure in check_page the checks below therefore still run, on a partly filled shape.
    check_page(tree.root, nullptr, nullptr, 0, shape);
    EXPECT_EQ(tree.memory, (int64_t)shape.pages * ACE_BIG_PAGE_SIZE + shape.longKeyBytes);
    EXPECT_EQ(tree.root->entries()[0].key[0], 0) << "leftmost key is \"\"";
    return shape;
}

std::vector<std::string> keys_of(Tree& tree) {
    std::vector<std::string> keys;
    // for_each adds up what the callback returns; the comma expression stores the key and then
    // yields 0 as its share of the sum.
    tree.for_each([&](const char* k, long long*) { return keys.emplace_back(k), 0LL; });
    return keys;
}

// The empty key exists from the start and survives its own removal: remove("") reports 0 but the
// count stays 1. Removing an absent key from this one-leaf tree gives -1.
TEST(AceBigTree, FreshTree) {
    Tree tree;
    EXPECT_EQ(tree.memory, 16040);
    long long* slot = tree.find("");
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(*slot, 0);
    EXPECT_EQ(tree.count_entries(), 1);
    EXPECT_EQ(tree.find("a"), nullptr);
    EXPECT_EQ(tree.find(nullptr), nullptr);
    EXPECT_EQ(tree.remove(""), 0);
    EXPECT_EQ(tree.remove("a"), -1);
    EXPECT_EQ(tree.count_entries(), 1);
}

TEST(AceBigTree, InsertTwiceGivesSameSlot) {
    Tree tree;
    long long* a = tree.insert("apple");
    EXPECT_EQ(*a, 0);
    *a = 42;
    EXPECT_EQ(tree.insert("apple"), a);
    EXPECT_EQ(*tree.find("apple"), 42);
    EXPECT_EQ(tree.count_entries(), 2);
    *tree.insert("") = 7;  // the empty key is an ordinary slot
    EXPECT_EQ(*tree.find(""), 7);
    EXPECT_EQ(tree.count_entries(), 2);

    Page* root = tree.root;
    // search gives the index of the last entry not above the key. With entries "" and "apple",
    // "aa" sorts before "apple" and gives 0, while "b" gives 1.
    EXPECT_EQ(root->search(""), 0);
    EXPECT_EQ(root->search("apple"), 1);
    EXPECT_EQ(root->search("b"), 1);  // last entry below
    EXPECT_EQ(root->search("aa"), 0);
}

// 100,000 random keys come back in byte order, as LC_ALL=C sort -u gives them.
TEST(AceBigTree, RandomKeysInSortOrder) {
    char dir[] = "/tmp/bigtreeXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/keys.txt";
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);

    std::mt19937 rng(7);
    Tree tree;
    for (int i = 0; i < 100000; ++i) {
        std::string key(1 + rng() % 24, ' ');
        for (char& c : key) {
            // About three of four characters come from a to h, the rest from byte values 1 to 255.
            // Zero is left out because it would end the key, and a newline is replaced below
            // because the file holds one key a line.
            unsigned b = rng() % 4 ? 'a' + rng() % 8 : 1 + rng() % 255;  // many shared prefixes
            c = (char)(b == '\n' ? 'n' : b);
        }
        fprintf(f, "%s\n", key.c_str());
        *tree.insert(key.c_str()) += 1;
    }
    fclose(f);

    // The C locale makes sort compare bytes, the order that strcmp gives in the tree, and -u drops
    // repeated keys as the tree does.
    std::string command = "LC_ALL=C sort -u '" + path + "'";
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::vector<std::string> sorted;
    char* line = nullptr;
    size_t cap = 0;
    ssize_t n;
    while ((n = getline(&line, &cap, p)) > 0) sorted.emplace_back(line, n - 1);
    free(line);
    int status = pclose(p);
    unlink(path.c_str());
    rmdir(dir);
    if (status != 0 && sorted.empty())
        GTEST_FAIL() << "sort is not available (scripts/bootstrap installs what the tests need)";

    std::vector<std::string> keys = keys_of(tree);
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(keys[0], "");
    keys.erase(keys.begin());
    ASSERT_EQ(keys.size(), sorted.size());
    EXPECT_TRUE(keys == sorted);
    EXPECT_EQ(tree.count_entries(), (int)sorted.size() + 1);

    // Each insert added 1 to its slot, so the values sum to the 100,000 inserts although repeated
    // keys share an entry.
    long long total = tree.for_each([](const char*, long long* v) { return *v; });
    EXPECT_EQ(total, 100000);
    Shape shape = check_tree(tree);
    EXPECT_GT(shape.leafDepth, 0);
}

TEST(AceBigTree, ManyKeysOfHundredCharacters) {
    Tree tree;
    std::set<std::string> ref;
    std::mt19937 rng(3);
    for (int i = 0; i < 10000; ++i) {
        std::string key(100, 'x');
        for (int j = 0; j < 8; ++j) key[j * 12] = (char)('A' + rng() % 50);
        *tree.insert(key.c_str()) = i;
        ref.insert(key);
    }
    Shape shape = check_tree(tree);
    EXPECT_GT(shape.pages, 60);  // about 150 keys a leaf
    EXPECT_EQ(tree.memory, (int64_t)shape.pages * 16040);
    for (auto& k : ref) EXPECT_NE(tree.find(k.c_str()), nullptr);
    std::vector<std::string> keys = keys_of(tree);
    keys.erase(keys.begin());
    EXPECT_TRUE(std::equal(keys.begin(), keys.end(), ref.begin(), ref.end()));
}

TEST(AceBigTree, LongKeysGoToThePoolAndCount) {
    Tree tree;
    std::string k5000(5000, 'q');
    *tree.insert(k5000.c_str()) = 5;
    EXPECT_EQ(tree.memory, 16040 + 5001);
    const char* stored = tree.root->entries()[1].key;
    EXPECT_FALSE(tree.root->in_page(stored));
    EXPECT_EQ(stored, k5000 + "");
    tree.insert(k5000.c_str());  // present: no change
    EXPECT_EQ(tree.memory, 16040 + 5001);
    std::string k1000(1000, 'r');  // not longer than 1,000: not counted
    tree.insert(k1000.c_str());
    EXPECT_EQ(tree.memory, 16040 + 5001);
    std::string k999(999, 's');  // length + 1 = 1,000: kept in the page
    tree.insert(k999.c_str());
    EXPECT_TRUE(tree.root->in_page(tree.root->entries()[3].key));

    // Many long keys across splits keep the figure exact.
    for (int i = 0; i < 1100; ++i) {
        std::string k(1001 + i % 50, (char)('a' + i % 26));
        k += std::to_string(i);
        tree.insert(k.c_str());
    }
    // The tree holds 1,100 + 3 + 1 = 1,104 entries; at 16 bytes each they need 17,664 bytes, more
    // than a page of 16,040 even with the strings elsewhere.
    ASSERT_FALSE(tree.root->leaf);  // more than 1,000 entries of 16 bytes
    check_tree(tree);
    int64_t before = tree.memory;
    EXPECT_EQ(tree.remove(k5000.c_str()), 0);  // the root is inner; the leaf keeps entries
    EXPECT_EQ(tree.memory, before - 5001);
    EXPECT_EQ(tree.find(k5000.c_str()), nullptr);
    check_tree(tree);
}

// Removing keys in random order: frees empty pages, keeps every other key.
TEST(AceBigTree, RemoveMatchesStdSet) {
    Tree tree;
    std::vector<std::string> keys;
    // 7919 and 20011 share no factor, so the 20,000 remainders are distinct and come in scattered
    // order.
    for (int i = 0; i < 20000; ++i) keys.push_back("key" + std::to_string(i * 7919 % 20011));
    for (auto& k : keys) tree.insert(k.c_str());
    int64_t full = tree.memory;
    std::mt19937 rng(5);
    std::shuffle(keys.begin(), keys.end(), rng);
    std::set<std::string> ref(keys.begin(), keys.end());
    for (size_t i = 0; i < keys.size(); ++i) {
        int rc = tree.remove(keys[i].c_str());
        EXPECT_GE(rc, 0);
        ref.erase(keys[i]);
        // The second removal finds the key gone. That gives -1 only while the root is a leaf;
        // through an inner root it gives 0, so 0 does not prove that a key was present.
        EXPECT_EQ(tree.remove(keys[i].c_str()), tree.root->leaf ? -1 : 0);
        if (i % 2000 == 0) {
            ASSERT_NO_FATAL_FAILURE(check_tree(tree));
            std::vector<std::string> got = keys_of(tree);
            got.erase(got.begin());
            ASSERT_TRUE(std::equal(got.begin(), got.end(), ref.begin(), ref.end()));
        }
    }
    EXPECT_EQ(tree.count_entries(), 1);
    EXPECT_LT(tree.memory, full);
    Shape shape = check_tree(tree);
    EXPECT_EQ(shape.pages, shape.leafDepth + 1);  // one page a level remains
    // The tree takes keys again.
    for (int i = 0; i < 5000; ++i) tree.insert(("again" + std::to_string(i)).c_str());
    EXPECT_EQ(tree.count_entries(), 5001);
    check_tree(tree);
}

// A leaf whose keys were removed still has their bytes in its string area; new
// keys reuse them instead of splitting a page of one entry.
TEST(AceBigTree, RemovedKeyBytesAreReused) {
    Tree tree;
    std::vector<std::string> keys;
    for (int i = 0; i < 140; ++i) keys.push_back(std::string(90, 'k') + std::to_string(i + 100));
    for (auto& k : keys) tree.insert(k.c_str());
    ASSERT_TRUE(tree.root->leaf);  // 140 * 109 bytes fit one page
    for (auto& k : keys) tree.remove(k.c_str());
    EXPECT_EQ(tree.count_entries(), 1);
    // The strings' bytes stay until the area is packed.
    EXPECT_EQ(tree.root->data + ACE_BIG_DATA_SIZE - tree.root->stringTop, 140 * 94);
    // These keys need another 13,160 string bytes. Beside the 13,160 still held by the removed
    // ones they would overflow a page, so a root that is still a leaf shows that the old bytes
    // were reclaimed.
    for (int i = 0; i < 140; ++i) tree.insert((std::string(90, 'm') + std::to_string(i + 100)).c_str());
    EXPECT_TRUE(tree.root->leaf);
    EXPECT_EQ(tree.memory, 16040);
    for (int i = 0; i < 2000; ++i) tree.insert(("n" + std::to_string(i)).c_str());
    EXPECT_EQ(tree.count_entries(), 2141);
    check_tree(tree);

    // Fifteen keys of 999 characters, all removed: only "" is left and the free
    // space is smaller than another such key needs.
    Tree wide;
    // Each key takes 1,000 bytes with its terminator, just within the limit for staying in the
    // page, so 15 of them take 15,000 bytes.
    for (int i = 0; i < 15; ++i) wide.insert(std::string(999, (char)('a' + i)).c_str());
    for (int i = 0; i < 15; ++i) wide.remove(std::string(999, (char)('a' + i)).c_str());
    ASSERT_LT(wide.root->free_space(), 999 + 17);
    wide.insert(std::string(999, 'z').c_str());
    EXPECT_TRUE(wide.root->leaf);
    EXPECT_EQ(wide.count_entries(), 2);
    check_tree(wide);
}

TEST(AceBigTree, ForEachAndFreeLeavesOnlyTheEmptyKey) {
    Tree tree;
    for (int i = 0; i < 30000; ++i) *tree.insert(("w" + std::to_string(i)).c_str()) = 1;
    std::string big(3000, 'z');
    tree.insert(big.c_str());
    ASSERT_FALSE(tree.root->leaf);
    int busyInside = 0;
    std::string previous;
    bool first = true;
    long long sum = tree.for_each([&](const char* k, long long* v) {
        busyInside = tree.busy;
        // The first key is "", which equals the initial value of previous and would fail the
        // strict comparison.
        if (!first) {
            EXPECT_LT(previous, k + std::string());
        }
        first = false;
        previous = k;
        return *v;
    });
    EXPECT_EQ(sum, 30000);
    EXPECT_EQ(busyInside, 1);
    EXPECT_EQ(tree.busy, 0);

    // Returning 1 counts entries instead of adding values: 30,000 short keys, the long key and the
    // empty key. After the reset below, the tree again holds just the empty key in one page.
    long long visited = tree.root->for_each_and_free([](const char*, long long*) { return 1LL; });
    EXPECT_EQ(visited, 30002);
    tree.root->reset();
    EXPECT_EQ(tree.count_entries(), 1);
    EXPECT_EQ(keys_of(tree), std::vector<std::string>{""});
    EXPECT_EQ(tree.memory, 16040);
    tree.insert("fresh");
    EXPECT_EQ(tree.count_entries(), 2);
}

TEST(AceBigTree, CursorWalksBothWays) {
    Tree tree;
    for (int i = 0; i < 20000; ++i) tree.insert(std::to_string(i * 37 % 20000).c_str());
    std::vector<std::string> expected = keys_of(tree);

    std::vector<std::string> forward;
    // Start value 0 puts the cursor before the first entry and 1 puts it after the last, so the
    // first next or prev lands on an end of the tree.
    Tree::Cursor c(&tree, 0);
    while (c.next()) forward.emplace_back(c.key());
    EXPECT_EQ(forward, expected);
    EXPECT_EQ(c.next(), 0);  // stays ended

    std::vector<std::string> backward;
    Tree::Cursor b(&tree, 1);
    while (b.prev()) backward.emplace_back(b.key());
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(backward, expected);

    // A cursor past the end steps back onto the last entry.
    EXPECT_EQ(c.prev(), 1);
    EXPECT_EQ(c.key(), expected.back());
    *c.value() = 9;
    EXPECT_EQ(*tree.find(expected.back().c_str()), 9);

    Tree empty;
    Tree::Cursor e(&empty, 0);
    EXPECT_EQ(e.next(), 1);
    EXPECT_STREQ(e.key(), "");
    EXPECT_EQ(e.next(), 0);
}

TEST(AceBigTree, OtherValueTypes) {
    AceBigTree<void*> tree;
    int x = 0;
    *tree.insert("p") = &x;
    EXPECT_EQ(*tree.find("p"), &x);
    EXPECT_EQ(*tree.insert("q"), nullptr);
    long long n = tree.root->for_each_back([](const char*, void**) { return 1LL; });
    EXPECT_EQ(n, 3);
}

}  // namespace
