#include "dare/session/dare_session_context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "dast/count/dast_abstraction_sorter.h"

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

// Households of three: abstract record u folds the records 3u-2 .. 3u.
class HouseholdMap : public DastBaseRecallContextMap {
  public:
    HouseholdMap() : DastBaseRecallContextMap(nullptr) {}
    DastInfoList map_up(uint32_t id, AceAttach* arena) const override { return ids(arena, {(id + 2) / 3}); }
    DastInfoList map_down(uint32_t id, AceAttach* arena) const override {
        return ids(arena, {3 * id - 2, 3 * id - 1, 3 * id});
    }

  private:
    static DastInfoList ids(AceAttach* arena, std::vector<uint32_t> v) {
        auto* d = static_cast<uint32_t*>(arena->malloc(int64_t(v.size() * sizeof(uint32_t))));
        std::copy(v.begin(), v.end(), d);
        DastInfoList l;
        l.init_kind(int(v.size()), d, false);
        return l;
    }
};

std::vector<uint32_t> list_ids(const DastInfoList& l) {
    AceAttach arena;
    const uint32_t* ids = nullptr;
    const int n = l.expand_ids(&ids, &arena);
    return n > 0 ? std::vector<uint32_t>(ids, ids + n) : std::vector<uint32_t>();
}

// Sorters move a context between a base and its abstraction: up to the
// abstract records, down to the folded records; the lists of the fields
// selected before are moved too, so a later selection still narrows.
TEST(SessionContext, SortersMoveTheContextBetweenAbstractions) {
    HouseholdMap households;
    FirstAbstractionSorter sorter;
    sorter.set_abstraction(&households);
    DareLogic logic;
    ASSERT_EQ(logic.set_logic("(a&b)", true, nullptr), 0);
    const int a = logic.find_id("a"), b = logic.find_id("b");
    std::vector<uint32_t> s1, s2, s3;

    DareSessionContext ctx;
    ASSERT_EQ(ctx.init(logic, 31), 0);
    // Unrestricted: nothing to move.
    EXPECT_EQ(ctx.apply_sorters(&sorter, &sorter), 0);
    EXPECT_EQ(ctx.get_size(), -1);
    EXPECT_EQ(ctx.sorted_list(), nullptr);

    ctx.select_field(a, range(&s1, 8, 9));
    ctx.select_field(b, range(&s2, 1, 31));
    ASSERT_EQ(ctx.get_size(), 1);
    const int restrictions = ctx.restriction_count();
    EXPECT_EQ(ctx.apply_sorters(nullptr, nullptr), 0);
    EXPECT_EQ(ids_of(ctx, 0, 0), (std::vector<uint32_t>{8}));

    // Up: record 8 lies in household 3; the sorted list is the list before.
    ASSERT_EQ(ctx.apply_sorters(nullptr, &sorter), 0);
    ctx.set_record_limit(11);
    EXPECT_EQ(ids_of(ctx, 0, 0), (std::vector<uint32_t>{3}));
    EXPECT_EQ(ctx.slot(0).kind, DastInfoList::RANGES);
    ASSERT_NE(ctx.sorted_list(), nullptr);
    EXPECT_EQ(list_ids(*ctx.sorted_list()), (std::vector<uint32_t>{8}));
    EXPECT_EQ(list_ids(ctx.slot(b)).size(), 10u);
    EXPECT_EQ(ctx.restriction_count(), restrictions);
    // A further selection meets the moved selection of a.
    ctx.select_field(b, range(&s2, 5, 6));
    EXPECT_EQ(ctx.get_size(), 0);
    ctx.select_field(b, range(&s2, 2, 4));
    EXPECT_EQ(ids_of(ctx, 0, 0), (std::vector<uint32_t>{3}));

    // Down again: the records folded under household 3.
    ASSERT_EQ(ctx.apply_sorters(&sorter, nullptr), 0);
    EXPECT_EQ(ids_of(ctx, 0, 0), (std::vector<uint32_t>{7, 8, 9}));
    EXPECT_EQ(list_ids(*ctx.sorted_list()), (std::vector<uint32_t>{7, 8, 9}));
    ctx.reset();
    EXPECT_EQ(ctx.sorted_list(), nullptr);

    // A base record list is rebuilt from its copy as given, every time.
    DareSessionContext based;
    ASSERT_EQ(based.init(logic, 31), 0);
    ASSERT_EQ(based.set_base_list(range(&s3, 4, 10)), 0);
    based.select_field(a, range(&s1, 8, 9));
    ASSERT_EQ(based.apply_sorters(nullptr, &sorter), 0);
    EXPECT_EQ(list_ids(*based.base_list()), (std::vector<uint32_t>{2, 3}));
    EXPECT_EQ(ids_of(based, 0, 0), (std::vector<uint32_t>{3}));
    ASSERT_EQ(based.apply_sorters(&sorter, nullptr), 0);
    EXPECT_EQ(list_ids(*based.base_list()), (std::vector<uint32_t>{4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(ids_of(based, 0, 0), (std::vector<uint32_t>{7, 8, 9}));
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
