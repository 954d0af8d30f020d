// Region detection: the settings' bounds, the stretches taken from a quality
// matrix, their trimming and padding.
#include "dare/flex/dare_flex_region.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(FlexRegionSettings, SizePaddingAndRegionCountBounds) {
    struct Case {
        int size, padding, regions;
        int wantSize, wantPadding, wantRegions;
    };
    for (const Case c : {Case{0, 0, 0, 20, 0, 1}, Case{100, 0, 3, 64, 0, 3}, Case{20, 30, 0, 20, 22, 1},
                         Case{20, 2, 2, 20, 2, 2}, Case{64, 5, 1, 64, 0, 1}, Case{-5, -1, -1, 20, 0, 1}}) {
        const DareFlexRegionSettings s = dare_flex_region_settings(c.size, c.padding, c.regions);
        EXPECT_EQ(s.size, c.wantSize) << c.size;
        EXPECT_EQ(s.padding, c.wantPadding) << c.size << " " << c.padding;
        EXPECT_EQ(s.maxRegions, c.wantRegions) << c.regions;
    }
}

// A matrix of n parts over two fields with the given entries.
std::vector<int64_t> matrix(int n, std::initializer_list<std::pair<int, int64_t>> field0,
                            std::initializer_list<std::pair<int, int64_t>> field1 = {}) {
    std::vector<int64_t> q(size_t(n) * 2, 0);
    for (auto [p, v] : field0) q[size_t(p) * 2] = v;
    for (auto [p, v] : field1) q[size_t(p) * 2 + 1] = v;
    return q;
}

TEST(FlexRegionDetect, PaddedRegionAroundTheBestStretch) {
    // Parts 10 and 19 hold the two fields' hits: the best stretch of at
    // most 10 parts covering both is 10..19, widened by 2 to 8..21.
    const std::vector<int64_t> q = matrix(100, {{10, 1000}}, {{19, 900}});
    std::vector<DareFlexRegion> regions;
    ASSERT_EQ(dare_detect_regions(q.data(), 100, 2, dare_flex_region_settings(10, 2, 1), &regions), 1);
    EXPECT_EQ(regions[0].coreFrom, 10);
    EXPECT_EQ(regions[0].coreTo, 20);
    EXPECT_EQ(regions[0].from, 8);
    EXPECT_EQ(regions[0].to, 22);
    EXPECT_EQ(regions[0].quality, 1900);
    EXPECT_EQ(regions[0].fieldMask, 3u);
    // Padding stops at the ends of the query.
    const std::vector<int64_t> edge = matrix(30, {{0, 50}, {2, 50}});
    ASSERT_EQ(dare_detect_regions(edge.data(), 30, 2, dare_flex_region_settings(3, 5, 1), &regions), 1);
    EXPECT_EQ(regions[0].from, 0);
    EXPECT_EQ(regions[0].to, 8);
}

TEST(FlexRegionDetect, StretchesHaveThreePartsAtLeastAndDoNotOverlap) {
    // Two parts of a two-part query never form a stretch.
    const std::vector<int64_t> two = matrix(2, {{0, 10}, {1, 10}});
    std::vector<DareFlexRegion> regions;
    EXPECT_EQ(dare_detect_regions(two.data(), 2, 2, dare_flex_region_settings(20, 0, 5), &regions), 0);
    // Hits at 5 and 40: two separate regions, the better first; one
    // region when only one is asked for; none from an empty matrix.
    const std::vector<int64_t> q = matrix(80, {{5, 500}, {40, 700}});
    ASSERT_EQ(dare_detect_regions(q.data(), 80, 2, dare_flex_region_settings(3, 0, 4), &regions), 2);
    EXPECT_EQ(regions[0].quality, 700);
    EXPECT_EQ(regions[1].quality, 500);
    for (const DareFlexRegion& r : regions) EXPECT_EQ(r.coreTo - r.coreFrom, 3);
    EXPECT_TRUE(regions[0].coreTo <= regions[1].coreFrom || regions[1].coreTo <= regions[0].coreFrom);
    EXPECT_EQ(dare_detect_regions(q.data(), 80, 2, dare_flex_region_settings(3, 0, 0), &regions), 1);
    const std::vector<int64_t> none(160, 0);
    EXPECT_EQ(dare_detect_regions(none.data(), 80, 2, dare_flex_region_settings(3, 0, 4), &regions), 0);
    EXPECT_EQ(dare_detect_regions(nullptr, 5, 2, dare_flex_region_settings(3, 0, 1), &regions), -1);
}

TEST(FlexRegionDetect, OverlappingStretchIsTrimmedAndRatedAgain) {
    // Stretches of 3: 10..12 (1300) is taken first; 11..13 (700) overlaps
    // it at its start, is trimmed to 13..13 and rated again (300), which
    // beats the untouched 14..16 (200). Among equal ratings the shorter and
    // then the earlier stretch comes first.
    const std::vector<int64_t> q = matrix(40, {{10, 900}, {13, 300}}, {{12, 400}, {16, 200}});
    std::vector<DareFlexRegion> regions;
    ASSERT_EQ(dare_detect_regions(q.data(), 40, 2, dare_flex_region_settings(3, 0, 3), &regions), 3);
    EXPECT_EQ(regions[0].coreFrom, 10);
    EXPECT_EQ(regions[0].coreTo, 13);
    EXPECT_EQ(regions[0].quality, 1300);
    EXPECT_EQ(regions[1].coreFrom, 13);
    EXPECT_EQ(regions[1].coreTo, 14);
    EXPECT_EQ(regions[1].quality, 300);
    EXPECT_EQ(regions[1].fieldMask, 1u);
    EXPECT_EQ(regions[2].coreFrom, 14);
    EXPECT_EQ(regions[2].quality, 200);
    // One hit at part 30 rates every stretch over it alike: the shortest
    // (3 parts), the earliest of those, holds no more unmatched parts than
    // it must.
    const std::vector<int64_t> one = matrix(80, {{30, 500}});
    ASSERT_EQ(dare_detect_regions(one.data(), 80, 2, dare_flex_region_settings(20, 0, 1), &regions), 1);
    EXPECT_EQ(regions[0].coreFrom, 28);
    EXPECT_EQ(regions[0].coreTo, 31);
}

}  // namespace
