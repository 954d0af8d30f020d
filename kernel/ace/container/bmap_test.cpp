/*
 * Exercises the B-tree map through its public calls and by reading its pages directly. Contents
 * are compared with std::map or with known key sequences, while check_map hands the root to
 * check_pages, which descends the tree and counts the entries again without using count() or
 * find(). A map that answers lookups correctly but breaks the page order, the key bounds or the
 * common leaf depth therefore still fails. The expected split sizes rest on a page capacity of
 * 1000 entries.
 */
#include "ace/container/bmap.h"

#include "ace/container/id_map.h"  // declares BMap ahead; both must agree

#include <gtest/gtest.h>

#include <cfloat>
#include <map>
#include <random>
#include <vector>

namespace {

// Counts entries from the page fields alone (leaf flag, entry count, child
// pointers in the value slots), as a reader outside the map does, and checks
// the order, the key bounds and the leaf depth.
template <class T, class K, class Less>
long long check_pages(const BMapPage<T, K>* page, int depth, int& leafDepth, Less less, const K* low,
                      const K* high) {
    EXPECT_LE(page->numEntries, BMAP_PAGE_ENTRIES);
    if (page->leaf) {
        // leafDepth starts at -1 and is shared by reference through the recursion, so the first
        // leaf reached sets the depth that every later leaf must match.
        if (leafDepth < 0) leafDepth = depth;
        EXPECT_EQ(depth, leafDepth);
    }
    long long sum = 0;
    int outOfOrder = 0;
    for (int i = 0; i < page->numEntries; ++i) {
        const K& k = page->entries[i].key;
        if (i > 0 && !less(page->entries[i - 1].key, k)) ++outOfOrder;
        // The lower bound is inclusive and the upper one exclusive: between neighbouring entries 0
        // and 1000 a child may hold 0 to 999, and 1000 belongs to the next child.
        if (low && less(k, *low)) ++outOfOrder;
        if (high && !less(k, *high)) ++outOfOrder;
        if (page->leaf) {
            ++sum;
        } else {
            const BMapPage<T, K>* child = page->entries[i].child;
            EXPECT_GT(child->numEntries, 0);
            EXPECT_TRUE(!less(child->entries[0].key, k) && !less(k, child->entries[0].key))
                << "an inner entry carries its child's first key";
            // The last child has no right neighbour and inherits the bound of the page above,
            // which is null along the right edge of the tree.
            const K* next = i + 1 < page->numEntries ? &page->entries[i + 1].key : high;
            sum += check_pages(child, depth + 1, leafDepth, less, &k, next);
        }
    }
    EXPECT_EQ(outOfOrder, 0);
    return sum;
}

// The order is checked with the built-in less-than, so this suits maps in ascending numeric order,
// not one with a descending comparison.
template <class T, class K>
long long check_map(BMapOf<T, K>& map) {
    int leafDepth = -1;
    auto less = [](K a, K b) { return a < b; };
    return check_pages(map.root, 0, leafDepth, less, (const K*)nullptr, (const K*)nullptr);
}

TEST(BMap, EmptyMap) {
    BMap<long long> map;
    EXPECT_EQ(map.count(), 0);
    EXPECT_EQ(map.find(0), nullptr);
    EXPECT_EQ(map.for_each([](long long, long long*) { return 1LL; }), 0);
    EXPECT_EQ(map.root->leaf, 1);
}

// Random keys (negative and beyond 32 bits) against std::map.
TEST(BMap, RandomKeysMatchStdMap) {
    BMap<long long> map;
    std::map<long long, long long> ref;
    std::mt19937_64 rng(11);
    for (int i = 0; i < 60000; ++i) {
        // Drawing from only 40000 values makes repeats frequent, so both new and existing keys
        // pass through find_or_insert.
        long long key = (long long)(rng() % 40000) - 20000;
        if (i % 7 == 0) key = (long long)rng();  // anywhere in the 64-bit range
        long long* slot = map.find_or_insert(key);
        // ref.count() is asked first because ref[key] would create a missing entry.
        EXPECT_EQ(*slot, ref.count(key) ? ref[key] : 0);
        *slot += i;
        ref[key] += i;
    }
    EXPECT_EQ(map.count(), (long long)ref.size());
    EXPECT_EQ(check_map(map), (long long)ref.size());
    EXPECT_EQ(map.root->leaf, 0);

    std::vector<std::pair<long long, long long>> visited;
    long long sum = map.for_each([&](long long k, long long* v) {
        visited.emplace_back(k, *v);
        return 1LL;
    });
    EXPECT_EQ(sum, (long long)ref.size());
    std::vector<std::pair<long long, long long>> expected(ref.begin(), ref.end());
    EXPECT_TRUE(visited == expected);

    for (auto& [k, v] : ref) {
        long long* slot = map.find(k);
        ASSERT_NE(slot, nullptr);
        EXPECT_EQ(*slot, v);
    }
    EXPECT_EQ(map.find(20001), nullptr);
}

// A page holds 1000 entries; the next insertion splits it into halves.
TEST(BMap, SplitsAFullPageIntoHalves) {
    BMap<int> map;
    for (int i = 0; i < 1000; ++i) *map.insert(i * 2) = i;
    EXPECT_EQ(map.root->leaf, 1);
    EXPECT_EQ(map.root->numEntries, 1000);
    *map.insert(1001) = -1;  // lands in the upper half
    ASSERT_EQ(map.root->leaf, 0);
    ASSERT_EQ(map.root->numEntries, 2);
    // 1001 belongs at index 501, behind key 1000 at index 500. The split keeps entries 0 to 499 on
    // the left, so the index becomes 501 - 500 = 1 in the right half, which grows from 500 to 501
    // entries.
    EXPECT_EQ(map.root->entries[0].child->numEntries, 500);
    EXPECT_EQ(map.root->entries[1].child->numEntries, 501);
    EXPECT_EQ(map.root->entries[1].key, 1000);
    EXPECT_EQ(map.count(), 1001);
    EXPECT_EQ(*map.find(1001), -1);

    // Keys below every key go to the first child, whose bound follows.
    *map.insert(-5) = 5;
    EXPECT_EQ(map.root->entries[0].key, -5);
    EXPECT_EQ(check_map(map), 1002);

    // Ascending and descending runs deep enough for inner splits.
    BMap<int> up, down;
    // Each ascending split leaves 500 entries behind, so a new leaf appears at insertion 1001 and
    // then every 500. The 1001st leaf comes at insertion 500501 and overflows the root's 1000
    // entries, hence the 510000 keys.
    for (int i = 0; i < 510000; i += 1) *up.insert(i) = i;
    for (int i = 100000; i > 0; --i) *down.insert(i) = i;
    EXPECT_EQ(check_map(up), 510000);
    EXPECT_EQ(check_map(down), 100000);
    EXPECT_EQ(up.root->entries[0].child->leaf, 0);  // three levels
    EXPECT_EQ(*up.find(123456), 123456);
    EXPECT_EQ(*down.find(1), 1);
}

TEST(BMap, ComparisonFunctionOrdersKeys) {
    // Descending order.
    BMap<int> map([](long long a, long long b) { return a > b ? -1 : (a < b ? 1 : 0); });
    // 37 and 3001 share no factor, so the 3000 values of i give 3000 different keys in scattered
    // order.
    for (int i = 0; i < 3000; ++i) *map.find_or_insert(i * 37 % 3001) = i;
    std::vector<long long> keys;
    map.for_each([&](long long k, int*) { return keys.push_back(k), 0LL; });
    ASSERT_EQ(keys.size(), 3000u);
    EXPECT_TRUE(std::is_sorted(keys.rbegin(), keys.rend()));

    // Double keys with a sentinel of the lowest finite value.
    BMapOf<void*, double> byDouble([](double a, double b) { return a < b ? -1 : (a > b ? 1 : 0); });
    byDouble.find_or_insert(-DBL_MAX);
    // 2.5 occurs twice but must yield one entry, so five keys come out, the sentinel included.
    for (double d : {2.5, -1.0, 1e300, 2.5, 0.0}) byDouble.find_or_insert(d);
    std::vector<double> ds;
    byDouble.for_each([&](double k, void**) { return ds.push_back(k), 0LL; });
    EXPECT_EQ(ds, (std::vector<double>{-DBL_MAX, -1.0, 0.0, 2.5, 1e300}));
    EXPECT_NE(byDouble.find(0.0), nullptr);
    EXPECT_EQ(byDouble.find(1.0), nullptr);
}

TEST(BMap, FreeChildrenAndFreeingWalk) {
    BMap<long long*> map;
    std::vector<long long> storage(5000);
    for (int i = 0; i < 5000; ++i) *map.insert(i) = &storage[i];
    map.free_children();
    EXPECT_EQ(map.count(), 0);
    EXPECT_EQ(map.root->leaf, 1);
    EXPECT_EQ(map.find(3), nullptr);
    *map.insert(7) = &storage[7];
    EXPECT_EQ(map.count(), 1);

    // Key 7 is already present, so the refill meets one existing key and still ends at 5000
    // entries.
    for (int i = 0; i < 5000; ++i) *map.insert(i) = &storage[i];
    long long prev = -1;
    long long sum = map.for_each_and_free([&](long long k, long long** v) {
        EXPECT_GT(k, prev);
        prev = k;
        EXPECT_EQ(*v, &storage[k]);
        return k;
    });
    // The callback returns the key, so the sum is 0 + 1 + ... + 4999 = 12497500.
    EXPECT_EQ(sum, 4999LL * 5000 / 2);
    EXPECT_EQ(map.count(), 0);
    *map.insert(1) = nullptr;
    EXPECT_EQ(map.count(), 1);
}

}  // namespace
