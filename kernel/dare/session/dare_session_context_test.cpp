#include "dare/session/dare_session_context.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A list of the ids lo..hi-1 (kind 2, one half-open range) over storage.
DastInfoList range(std::vector<uint32_t>* storage, uint32_t lo, uint32_t hi) {
    *storage = {lo, hi};
    DastInfoList l;
    l.init_ranges(2, storage->data());
    return l;
}

std::vector<uint32_t> ids_of(DareSessionContext& ctx, int n, int limit) {
    AceAttach arena;
    const uint32_t* ids = nullptr;
    const int count = ctx.get_ids(&ids, n, &arena, limit);
    return count > 0 ? std::vector<uint32_t>(ids, ids + count) : std::vector<uint32_t>();
}

TEST(SessionContext, SelectionsNarrowThroughTheLogic) {
    DareLogic logic;
    ASSERT_EQ(logic.set_logic("(a&b)", true, nullptr), 0);
    DareSessionContext ctx;
    ASSERT_EQ(ctx.init(logic, 5001), 0);
    std::vector<uint32_t> s1, s2, s3;
    // Fresh: unrestricted.
    EXPECT_EQ(ctx.get_size(), -1);
    EXPECT_EQ(ctx.has_hits_in_context(range(&s1, 9000, 9001)), 1);
    EXPECT_EQ(ids_of(ctx, 5, 0), (std::vector<uint32_t>{1, 2, 3, 4, 5}));

    const int a = logic.find_id("a"), b = logic.find_id("b");
    EXPECT_GT(ctx.select_field(a, range(&s1, 1, 5001)), 0);
    EXPECT_EQ(ctx.get_size(), 5000);
    // A positive limit below the size gives no ids; no limit gives them all.
    EXPECT_TRUE(ids_of(ctx, 0, 1000).empty());
    EXPECT_EQ(ids_of(ctx, 0, 0).size(), 5000u);
    // Staging needs an unrestricted context.
    EXPECT_EQ(ctx.stage_field_list(b, range(&s2, 1, 10)), -1);

    EXPECT_GT(ctx.select_field(b, range(&s2, 4000, 6000)), 0);
    EXPECT_EQ(ctx.get_size(), 1001);
    EXPECT_EQ(ctx.has_hits_in_context(range(&s3, 1, 3999)), 0);
    EXPECT_EQ(ctx.has_hits_in_context(range(&s3, 3999, 4001)), 1);

    // A base record list narrows every context and survives reset.
    ASSERT_EQ(ctx.set_base_list(range(&s3, 4500, 4600)), 0);
    EXPECT_EQ(ctx.get_size(), 100);
    ctx.reset();
    EXPECT_EQ(ctx.restriction_count(), 1);
    EXPECT_EQ(ctx.get_size(), 100);
    ctx.drop_base_list();
    EXPECT_EQ(ctx.restriction_count(), 0);
    EXPECT_EQ(ctx.get_size(), -1);

    // Staged lists are combined at once; a clone starts unrestricted but
    // keeps the base list.
    EXPECT_EQ(ctx.select_staged(), -1);
    ASSERT_EQ(ctx.stage_field_list(a, range(&s1, 1, 21)), 0);
    ASSERT_EQ(ctx.stage_field_list(b, range(&s2, 11, 40)), 0);
    EXPECT_GT(ctx.select_staged(), 0);
    EXPECT_EQ(ctx.get_size(), 10);
    ctx.set_base_list(range(&s3, 15, 100));
    EXPECT_EQ(ctx.get_size(), 6);
    DareSessionContext copy;
    copy.clone(ctx);
    EXPECT_EQ(copy.restriction_count(), 1);
    EXPECT_EQ(copy.get_size(), 85);
    EXPECT_EQ(ctx.select_field(99, range(&s1, 1, 2)), -1);
}

TEST(SessionTimer, LevelsAndLimits) {
    DareSessionTimer t;
    int64_t now = 0;
    t.set_clock([&now] { return now; });
    t.init("session", 10000);
    struct Level {
        int level;
        int64_t allowed;
    } levels[] = {{0, 1000}, {3, 4000}, {9, 10000}, {12, 10000}, {-1, 1000}};
    for (const Level& l : levels) {
        t.reset(l.level);
        EXPECT_EQ(t.get_remaining_time(), l.allowed) << l.level;
    }
    t.reset(3);
    now += 1000;
    EXPECT_EQ(t.get_remaining_time(), 3000);
    t.limit_time(50);
    EXPECT_EQ(t.get_usable_time(), 1500);  // usable 2500, 1000 of it gone
    now += 5000;
    EXPECT_EQ(t.get_remaining_time(), 0);
    EXPECT_EQ(t.get_usable_time(), 0);
    t.limit_time(300);
    EXPECT_EQ(t.get_usable_time(), 0);
    EXPECT_TRUE(t.is_running());

    DareSessionTimer real;
    real.init(nullptr, 10000);
    real.reset(10);
    EXPECT_GT(real.get_remaining_time(), 9000);
}

}  // namespace
