// The hooked key sort: the keys end sorted and the hook sees every exchange,
// with positions offset by the first position.
#include "tera/auto/sort_keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace {

// A parallel array kept in step through the hook: tags[p] names the original
// index of the key now at position p - first.
struct Follower {
    std::vector<int64_t> tags;
    int64_t first = 0;
    int64_t calls = 0;
    bool inRange = true;
};

void follow(int64_t a, int64_t b, void* context) {
    Follower* f = static_cast<Follower*>(context);
    f->calls++;
    const int64_t n = static_cast<int64_t>(f->tags.size());
    if (a < f->first || b < f->first || a >= n || b >= n || a == b) {
        f->inRange = false;
        return;
    }
    std::swap(f->tags[a], f->tags[b]);
}

// Sorts keys with the hook and checks order and pairing.
void check_sort(std::vector<int64_t> keys, int64_t first, int direction, int depth) {
    const std::vector<int64_t> original = keys;
    Follower f;
    f.first = first;
    f.tags.assign(static_cast<size_t>(first) + keys.size(), -1);
    for (size_t k = 0; k < keys.size(); k++) f.tags[static_cast<size_t>(first) + k] = static_cast<int64_t>(k);
    const int64_t n = static_cast<int64_t>(keys.size());
    if (depth < 0)
        sort_keys_with_hook(keys.data(), n, first, follow, &f, direction);
    else
        sort_keys_with_hook_depth(keys.data(), n, first, follow, &f, direction, depth);
    std::vector<int64_t> expected = original;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(keys, expected);
    EXPECT_TRUE(f.inRange);
    for (int64_t p = 0; p < first; p++) EXPECT_EQ(f.tags[static_cast<size_t>(p)], -1);
    for (size_t k = 0; k < keys.size(); k++)
        ASSERT_EQ(original[static_cast<size_t>(f.tags[static_cast<size_t>(first) + k])], keys[k]) << k;
}

TEST(SortKeysWithHook, BothDirectionsAndTheHeapPathKeepTheFollowerInStep) {
    std::mt19937_64 rng(56);
    for (int64_t n : {2, 3, 13, 100, 5000}) {
        std::vector<int64_t> keys(static_cast<size_t>(n));
        for (int64_t& k : keys) k = static_cast<int64_t>(rng() % 64) - 32;
        for (int direction : {0, 1})
            for (int depth : {-1, 0, 1, 3}) {
                SCOPED_TRACE(testing::Message()
                             << "n " << n << " direction " << direction << " depth " << depth);
                check_sort(keys, 5, direction, depth);
            }
    }
}

TEST(SortKeysWithHook, ExtremeKeysNullHookAndTinyCounts) {
    check_sort({INT64_MAX, INT64_MIN, 0, -1, INT64_MAX, INT64_MIN}, 0, 0, -1);
    std::vector<int64_t> keys = {3, 1, 2};
    sort_keys_with_hook(keys.data(), 3, 0, nullptr, nullptr);
    EXPECT_EQ(keys, (std::vector<int64_t>{1, 2, 3}));
    // Counts of 0 and 1 (and a negative one) call nothing and change nothing.
    Follower f;
    keys = {2, 1};
    for (int64_t n : {0, 1, -4}) sort_keys_with_hook(keys.data(), n, 0, follow, &f);
    sort_keys_with_hook(nullptr, 10, 0, follow, &f);
    EXPECT_EQ(f.calls, 0);
    EXPECT_EQ(keys, (std::vector<int64_t>{2, 1}));
}

}  // namespace
