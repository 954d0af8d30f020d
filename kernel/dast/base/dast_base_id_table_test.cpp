// The flat base-id table against the tree it replaces in field recall: the
// same elements after the same updates, found and absent ids alike, and the
// same ascending order.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "ace/core/avl.h"
#include "dast/base/dast_base_id_table.h"

namespace {

using Pairs = std::vector<std::pair<uint32_t, DastCacheElement>>;

Pairs table_pairs(const DastBaseIdTable& t) {
    Pairs p;
    t.for_each_sorted([&](uint32_t k, DastCacheElement v) { p.push_back({k, v}); });
    return p;
}

Pairs map_pairs(DastBaseIdMap& m) {
    Pairs p;
    for (auto* n = m.first(); n; n = DastBaseIdMap::next(n)) p.push_back({uint32_t(n->key), n->value});
    return p;
}

// Applies the updates (key, value written; value -1 only looks up) to both and
// compares them, then probes every id of probes.
void check_same(const std::vector<std::pair<uint32_t, int32_t>>& updates,
                const std::vector<uint32_t>& probes) {
    DastBaseIdTable table;
    DastBaseIdMap map(0);
    for (const auto& [key, value] : updates) {
        DastCacheElement& t = table.at(key);
        auto* n = map.insert_or_find(key);
        ASSERT_EQ(t, n->value) << key;
        if (value >= 0) t = n->value = value;
    }
    EXPECT_EQ(table.size(), size_t(map.count));
    EXPECT_EQ(table_pairs(table), map_pairs(map));
    for (uint32_t id : probes) {
        const DastCacheElement* t = table.find(id);
        auto* n = map.find_string(id);
        ASSERT_EQ(t != nullptr, n != nullptr) << id;
        if (t) {
            EXPECT_EQ(*t, n->value) << id;
        }
    }
}

}  // namespace

TEST(DastBaseIdTable, EqualsTheTreeOverIdTables) {
    // One id only, at the first and at the last id.
    check_same({{0, 7}}, {0, 1, 0xFFFFFFFFu});
    check_same({{0xFFFFFFFFu, 0x00FF00FF}, {0xFFFFFFFFu, -1}}, {0, 0xFFFFFFFEu, 0xFFFFFFFFu});
    // Lookups that only insert (new entries 0), repeated keys, both ends.
    check_same({{5, -1}, {5, 3}, {0, -1}, {0xFFFFFFFFu, 9}, {5, -1}}, {0, 4, 5, 6, 0xFFFFFFFFu});
    // Thousands of dense and scattered ids in random order, each touched
    // several times, through several growths of the table; probes of every
    // id, its neighbours and ids never entered.
    std::mt19937 rng(19);
    std::vector<std::pair<uint32_t, int32_t>> updates;
    std::vector<uint32_t> probes{0, 1, 0xFFFFFFFFu};
    for (uint32_t i = 0; i < 3000; ++i) {
        const uint32_t dense = 1000 + i;
        const uint32_t far = uint32_t(rng());
        for (uint32_t id : {dense, far}) {
            updates.push_back({id, int32_t(rng() & 0x7FFFFFFF)});
            probes.push_back(id);
            probes.push_back(id + 1);
        }
    }
    for (size_t i = 0; i < 6000; ++i)
        updates.push_back({updates[rng() % updates.size()].first, i % 3 ? -1 : int32_t(i)});
    std::shuffle(updates.begin(), updates.end(), rng);
    check_same(updates, probes);
}
