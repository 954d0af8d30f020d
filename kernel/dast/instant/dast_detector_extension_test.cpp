/*
 * Checks the extension through a writer on mem_ and a second instance loaded from reader(). The
 * cases cover a negative first id, which must leave the arena's use unchanged, the round trip from
 * append to collect_base_ids, and a load that meets a wrongly typed second array.
 */
#include "dast/instant/dast_detector_extension.h"

#include <gtest/gtest.h>

#include <vector>

#include "ace/core/mem.h"
#include "dast/instant/dast_instant_test_support.h"

namespace dast_detector_extension_test {

using DetectExtTest = DastArenaTest;

TEST_F(DetectExtTest, NoFirstIdMakesNoArrays) {
    unsigned used = mem_->used();
    DastInstantDetectExt ext(mem_.get(), -1);
    EXPECT_FALSE(ext.has_arrays());
    EXPECT_EQ(ext.instant_ext_create(), 0);
    EXPECT_EQ(ext.load(), 0);
    EXPECT_EQ(mem_->used(), used);
    EXPECT_EQ(ext.append(3, 0), -1);
}

TEST_F(DetectExtTest, InstantIdsKeepTheirFieldPosition) {
    DastInstantDetectExt ext(mem_.get(), 10);
    ASSERT_EQ(ext.instant_ext_create(), 0);
    ASSERT_EQ(mem_->close_item_chain(), 0);
    EXPECT_EQ(ext.append(500, 0), 10);
    EXPECT_EQ(ext.append(800, 1), 11);
    EXPECT_EQ(ext.append(501, 0), 12);
    // Index 1 belongs to id 11, since the arrays are indexed by id - firstId.
    EXPECT_EQ(ext.detectToField->get(1), 1);

    auto mem = reader();
    DastInstantDetectExt other(mem.get(), 10);
    ASSERT_EQ(other.load(), 0);
    AceAttach arena;
    uint32_t* out = nullptr;
    std::vector<uint32_t> ids = {2, 9, 10, 11, 12, 13};  // 13 was never handed out
    EXPECT_EQ(other.first_instant_position(ids.data(), 6), 2);
    // The search starts at position 2, id 10. Ids 10 and 12 have field 0, id 11 has field 1, and
    // id 13 maps to index 3, beyond the three entries.
    ASSERT_EQ(other.collect_base_ids(&out, ids.data(), 6, 0, &arena), 2);
    EXPECT_EQ(out[0], 500u);
    EXPECT_EQ(out[1], 501u);
    ASSERT_EQ(other.collect_base_ids(&out, ids.data(), 6, 1, &arena), 1);
    EXPECT_EQ(out[0], 800u);

    std::vector<uint32_t> stored = {1, 5, 9};
    EXPECT_EQ(other.first_instant_position(stored.data(), 3), -1);
    // No id reaches firstId 10, so the lookup returns before it allocates.
    EXPECT_EQ(other.collect_base_ids(&out, stored.data(), 3, 0, &arena), 0);
    EXPECT_EQ(other.first_instant_position(nullptr, 0), 0);
}

TEST_F(DetectExtTest, AttachChecksTheArrayTypes) {
    AceFileMapArray<uint32_t> a(mem_.get(), "ARRAL", 1024, 0u);
    // The first array has the expected type, so load gets past detectToBase and fails at
    // detectToField, as the reports below confirm.
    AceFileMapArray<uint32_t> b(mem_.get(), "ARRAL", 1024, 0u);  // not "ARRAT"
    ASSERT_EQ(a.create(), 0);
    ASSERT_EQ(b.create(), 0);
    ASSERT_EQ(mem_->close_item_chain(), 0);
    auto mem = reader();
    DastInstantDetectExt other(mem.get(), 0);
    EXPECT_EQ(other.load(), -1);
    EXPECT_TRUE(defaults_.has("Unexpected shared memory array type signature."));
    EXPECT_TRUE(defaults_.has("detectToField->load()"));
}

}  // namespace dast_detector_extension_test
