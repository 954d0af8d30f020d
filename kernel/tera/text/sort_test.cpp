/*
 * Checks the sorter through a fixture that runs the calls from alloc to link_records over records
 * written as lists of descriptor numbers, which leaves a test to sort and compare. Small cases fix
 * exact orders and refusals, and a random one checks properties of the result instead of one
 * expected order. The id quicksort and the list helpers are called directly.
 */
#include "tera/text/sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ace/core/test_support.h"
#include "ace/core/tracer.h"

namespace {

// Builds a sorter over records given as lists of descriptor numbers; the
// frequencies are counted from the records unless given.
struct SortFixture {
    explicit SortFixture(const std::vector<std::vector<int>>& records, int numDescriptors,
                         std::vector<int64_t> frequencies = {})
        : sorter(static_cast<int>(records.size()), nullptr, 100) {
        // Frequencies passed in are kept as they are, which lets a test declare too few or too
        // many occurrences.
        if (frequencies.empty()) {
            frequencies.assign(numDescriptors, 0);
            for (const auto& r : records) {
                // The set counts a descriptor named twice in one record once, as add_occurrence
                // does.
                std::set<int> distinct(r.begin(), r.end());
                for (int d : distinct) ++frequencies[d];
            }
        }
        int64_t positions = 0;
        for (int64_t f : frequencies) positions += f;
        EXPECT_EQ(sorter.alloc(positions, numDescriptors, static_cast<int>(records.size())), 0);
        for (int d = 0; d < numDescriptors; ++d)
            descriptors.push_back(sorter.add_descriptor(frequencies[d], nullptr, 0));
        for (size_t i = 0; i < records.size(); ++i) {
            // The record's index is its value, so order() yields record numbers.
            EXPECT_EQ(sorter.start_record(static_cast<int64_t>(i)), 0);
            for (int d : records[i]) results.push_back(sorter.add_occurrence(descriptors[d]));
            sorter.drop_empty_record();
        }
        sorter.link_records();
    }
    std::vector<int64_t> order() {
        std::vector<int64_t> out;
        // Starts behind the head, whose value -1 belongs to no record.
        for (TeraSortNode* n = sorter.top()->next; n; n = n->next) out.push_back(n->value);
        return out;
    }
    TeraSort sorter;
    std::vector<TeraSortDescriptor*> descriptors;
    std::vector<int> results;
};

// With percentage 100 and base 0 a key is frequency + count: 6 for A, 4 for B and C. A's split
// takes both occurrences of C, whose key falls to 2, so B comes next.
TEST(TeraSortTest, RecordsSharingDescriptorsLieTogether) {
    // A (0) in records 0, 2, 4; B (1) in 1, 3; C (2) in 2, 4; record 5 holds none.
    SortFixture f({{0}, {1}, {0, 2}, {1}, {0, 2}, {}}, 3);
    ASSERT_EQ(f.sorter.sort(nullptr), 0);
    // A splits first (its records to the front, C refining them: C's part
    // holds record 4 before record 2 after the in-place moves), then B moves
    // its records in front; the empty record stays behind all.
    EXPECT_EQ(f.order(), (std::vector<int64_t>{3, 1, 2, 4, 0, 5}));
}

// A has count 4 in a group of 4 and is used up without moving a node. B then moves record 1 and
// after it record 3 directly behind the head, which puts 3 before 1.
TEST(TeraSortTest, DescriptorOfEveryRecordDoesNotSplit) {
    // A (0) in every record, B (1) in records 1 and 3.
    SortFixture f({{0}, {0, 1}, {0}, {0, 1}}, 2);
    ASSERT_EQ(f.sorter.sort(nullptr), 0);
    EXPECT_EQ(f.order(), (std::vector<int64_t>{3, 1, 0, 2}));
}

// Descriptor 0 has frequency 1 and is full when record 0 names it again. The result is still 1 and
// not -1, because the repeat is noticed before the room check.
TEST(TeraSortTest, DescriptorNamedTwiceCountsOnce) {
    SortFixture f({{0, 0, 1}, {1, 1}}, 2);
    EXPECT_EQ(f.results, (std::vector<int>{0, 1, 0, 0, 1}));
    EXPECT_EQ(f.descriptors[0]->count, 1);
    EXPECT_EQ(f.descriptors[1]->count, 2);
    EXPECT_EQ(f.sorter.sort(nullptr), 0);
}

TEST(TeraSortTest, OverfullDescriptorIsRefusedWithoutDamage) {
    // The last descriptor declares one occurrence but three records hold it:
    // storing them would run past the slot array.
    AceCollectReporter rep;
    // Record 2 has its only occurrence refused, so drop_empty_record moves it to the end area.
    SortFixture f({{0, 1}, {0, 1}, {1}}, 2, {2, 1});
    EXPECT_EQ(f.results, (std::vector<int>{0, 0, 0, -1, -1}));
    EXPECT_EQ(f.sorter.sort(&rep), -2);
    EXPECT_TRUE(rep.has(
        "ERROR: Cannot sort this structure, because Descriptor 1\n was added 3 times instead 1 times\n"));
}

TEST(TeraSortTest, UnderfullDescriptorReportedUnderTraceSwitch) {
    AceCollectReporter rep;
    // Descriptor 0 declares 3 occurrences and gets 2, which sort compares only while the switch is
    // on.
    SortFixture f({{0, 1}, {0}}, 2, {3, 1});
    AceTracer::set("CHECK_MULTI_DUPS", 1);
    int rc = f.sorter.sort(&rep);
    // Switched off before the checks, so that it does not stay on for other tests.
    AceTracer::set("CHECK_MULTI_DUPS", 0);
    EXPECT_EQ(rc, -1);
    EXPECT_TRUE(rep.has("Descriptor 0\n was added 2 times instead 3 times"));
}

TEST(TeraSortTest, RefusesMoreDescriptorsOrRecordsThanAllocated) {
    TeraSort sorter(1, nullptr, 100);
    ASSERT_EQ(sorter.alloc(2, 1, 1), 0);
    EXPECT_NE(sorter.add_descriptor(2, "a", 0), nullptr);
    EXPECT_EQ(sorter.add_descriptor(1, "b", 0), nullptr);  // no descriptor room
    EXPECT_EQ(sorter.start_record(0), 0);
    EXPECT_EQ(sorter.start_record(1), -1);  // no node room
}

TEST(TeraSortTest, RandomRecordsGiveAPermutationWithTheTopGroupTogether) {
    std::mt19937 rng(7);
    const int n = 2000, numDescriptors = 60;
    std::vector<std::vector<int>> records(n);
    for (auto& r : records) {
        int k = static_cast<int>(rng() % 6);
        for (int i = 0; i < k; ++i) {
            int d = static_cast<int>(rng() % numDescriptors);
            if (d < 5) d = static_cast<int>(rng() % numDescriptors);  // thin out the low ones
            r.push_back(d);
        }
    }
    // Gives descriptor 0 at least 900 records, so that it splits first; later splits must then
    // keep those records together.
    for (int i = 0; i < 900; ++i) records[i * 2].push_back(0);  // descriptor 0 is the most frequent
    SortFixture f(records, numDescriptors);
    ASSERT_EQ(f.sorter.sort(nullptr), 0);
    std::vector<int64_t> order = f.order();
    ASSERT_EQ(order.size(), static_cast<size_t>(n));
    std::vector<int64_t> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    for (int i = 0; i < n; ++i) ASSERT_EQ(sorted[i], i);
    // The records of the first split form one run.
    std::vector<int> positions;
    for (int i = 0; i < n; ++i) {
        const auto& r = records[order[i]];
        if (std::find(r.begin(), r.end(), 0) != r.end()) positions.push_back(i);
    }
    ASSERT_FALSE(positions.empty());
    // The positions ascend, so a span equal to their number means no gaps: 3, 4, 5 gives 5 - 3 + 1
    // = 3. The run may lie behind other records, since later splits go in front of it.
    EXPECT_EQ(positions.back() - positions.front() + 1, static_cast<int>(positions.size()));
    // Records without descriptors come last.
    for (int i = 0; i < n; ++i)
        if (records[order[i]].empty()) {
            for (int j = i; j < n; ++j) EXPECT_TRUE(records[order[j]].empty());
            break;
        }
}

// The ids index the key vector behind userData. Keys run from 0 to 9 here, so the difference
// cannot overflow.
int compare_by_key(unsigned a, unsigned b, void* userData) {
    const std::vector<int>& keys = *static_cast<std::vector<int>*>(userData);
    return keys[a] - keys[b];
}

TEST(TeraSortTest, SortIdsAlternating) {
    std::mt19937 rng(3);
    // Sizes up to 6 use insertion alone; 7 is the first to be partitioned. For 0, data() may be
    // null, which returns 0 as well.
    for (int n : {0, 1, 5, 6, 7, 50, 1000}) {
        for (int flag = 0; flag < 2; ++flag) {
            std::vector<int> keys(n);
            // Ten key values leave many equal elements in the larger arrays, which exercises both
            // settings of the flag.
            for (int& k : keys) k = static_cast<int>(rng() % 10);
            std::vector<unsigned> ids(n);
            for (int i = 0; i < n; ++i) ids[i] = static_cast<unsigned>(i);
            ASSERT_EQ(sort_ids_alternating(ids.data(), n, compare_by_key, &keys, flag), 0);
            // The order check below would accept an id that was lost and another that was doubled,
            // so the ids must also still be 0 to n - 1.
            std::vector<unsigned> seen = ids;
            std::sort(seen.begin(), seen.end());
            for (int i = 0; i < n; ++i) ASSERT_EQ(seen[i], static_cast<unsigned>(i));
            for (int i = 1; i < n; ++i) ASSERT_LE(keys[ids[i - 1]], keys[ids[i]]) << n;
        }
    }
}

TEST(TeraSortTest, ListHelpers) {
    TeraSortNode a, b, c;
    tera_list_node_init(&a, 1, 10);
    tera_list_node_init(&b, 2, 20);
    tera_list_node_init(&c, 3, 30);
    tera_list_link(&a, &b);
    tera_list_link(&b, &c);
    // Unlinking c ends the list at b; c then goes between a and b, giving a, c, b.
    tera_list_move_after(&c, &a, 1);
    EXPECT_EQ(a.next, &c);
    EXPECT_EQ(c.next, &b);
    EXPECT_EQ(b.prev, &c);
    EXPECT_EQ(b.next, nullptr);
    EXPECT_EQ(c.firstPosition, 30);
}

}  // namespace
