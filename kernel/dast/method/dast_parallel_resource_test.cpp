// The process-wide parallelism settings and the split of a record range.
#include "dast/method/dast_parallel_resource.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Checks the defaults, the clamping, the flex-form override and the split of record ranges. The
// settings live as long as the process, so the fixture resets them before and after each of its
// tests; otherwise a value set in one test would leak into the next, or into other tests of the
// same binary. The split tests use no fixture, as the function depends on its arguments alone.
class ParallelResourceTest : public ::testing::Test {
  protected:
    void SetUp() override { DastParallelResource::reset(); }
    void TearDown() override { DastParallelResource::reset(); }
};

TEST_F(ParallelResourceTest, DefaultsAndClamps) {
    EXPECT_EQ(DastParallelResource::get_build_worker_threads(), 1);
    EXPECT_EQ(DastParallelResource::get_multifield_collect_parts(), 1);
    EXPECT_EQ(DastParallelResource::get_multifield_eval_parts(), 1);
    EXPECT_EQ(DastParallelResource::get_flexform_collect_parts(), 1);
    EXPECT_EQ(DastParallelResource::get_flexform_eval_parts(), 1);
    EXPECT_EQ(DastParallelResource::get_flex_region_parallel(), 0);
    EXPECT_EQ(DastParallelResource::get_single_field_parallel(), 0);

    // The five clamped settings: 0 stores 1, 100 stores 64, -3 stores 1.
    using Setter = int (*)(int);
    using Getter = int (*)();
    // Pairing each setter with its getter also catches a pair wired to different cells, since the
    // getter has to show what its own setter stored.
    struct Clamped {
        Setter set;
        Getter get;
    };
    const Clamped clamped[] = {
        {DastParallelResource::set_build_worker_threads, DastParallelResource::get_build_worker_threads},
        {DastParallelResource::set_multifield_collect_parts,
         DastParallelResource::get_multifield_collect_parts},
        {DastParallelResource::set_multifield_eval_parts, DastParallelResource::get_multifield_eval_parts},
        {DastParallelResource::set_flexform_collect_parts, DastParallelResource::get_flexform_collect_parts},
        {DastParallelResource::set_flexform_eval_parts, DastParallelResource::get_flexform_eval_parts},
    };
    // flex_region_parallel is still 0 here, so the two flex-form getters return their stored
    // counts. With 2 or more in it they would give 1 and the checks for 64 and 7 would fail.
    for (const Clamped& c : clamped) {
        EXPECT_EQ(c.set(0), 1);
        EXPECT_EQ(c.get(), 1);
        EXPECT_EQ(c.set(100), 64);
        EXPECT_EQ(c.get(), 64);
        EXPECT_EQ(c.set(-3), 1);
        EXPECT_EQ(c.set(7), 7);
        EXPECT_EQ(c.get(), 7);
    }

    // The two unclamped settings keep what they are given.
    EXPECT_EQ(DastParallelResource::set_flex_region_parallel(-5), -5);
    EXPECT_EQ(DastParallelResource::get_flex_region_parallel(), -5);
    EXPECT_EQ(DastParallelResource::set_single_field_parallel(1000), 1000);
    EXPECT_EQ(DastParallelResource::get_single_field_parallel(), 1000);
}

TEST_F(ParallelResourceTest, RegionParallelOverridesFlexformParts) {
    DastParallelResource::set_flexform_eval_parts(8);
    DastParallelResource::set_flexform_collect_parts(5);
    // 2 is the smallest value that triggers the override; the switch back to 1 below tests the
    // other side of the limit and shows that 8 and 5 were kept all along.
    DastParallelResource::set_flex_region_parallel(2);
    EXPECT_EQ(DastParallelResource::get_flexform_eval_parts(), 1);
    EXPECT_EQ(DastParallelResource::get_flexform_collect_parts(), 1);
    DastParallelResource::set_flex_region_parallel(1);
    EXPECT_EQ(DastParallelResource::get_flexform_eval_parts(), 8);
    EXPECT_EQ(DastParallelResource::get_flexform_collect_parts(), 5);
}

TEST(SplitRecordRangeTest, BoundsOfParts) {
    struct Case {
        int numRecords, n;
        std::vector<int> bounds;
    };
    // The second part of the 11-record case is 3 .. 7, one longer than the first because of the
    // rounding.
    const Case cases[] = {
        {11, 3, {0, 3, 7, 11}},  // 10 records, one past the last record id
        {11, 1, {0, 11}},
        {1, 4, {0, 0, 0, 0, 1}},  // an empty base
        {0, 2, {0, 0, 0}},
        // The products are taken in 64 bits.
        {2000000000, 3, {0, 666666666, 1333333333, 2000000000}},
    };
    for (const Case& c : cases) {
        // n + 1 places, filled with a value that no valid split yields, so a bound left unwritten
        // shows up in the comparison.
        std::vector<int> bounds(c.n + 1, -7);
        EXPECT_EQ(dast_split_record_range(c.numRecords, c.n, bounds.data()), c.n);
        EXPECT_EQ(bounds, c.bounds) << c.numRecords << " in " << c.n;
    }
    // The refused calls must leave the array alone, which the check of bounds[0] confirms after
    // them.
    int bounds[2] = {-7, -7};
    EXPECT_EQ(dast_split_record_range(11, 0, bounds), -1);
    EXPECT_EQ(dast_split_record_range(-1, 1, bounds), -1);
    EXPECT_EQ(dast_split_record_range(11, 1, nullptr), -1);
    EXPECT_EQ(bounds[0], -7);
}

}  // namespace
