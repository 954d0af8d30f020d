/*
 * Unit tests for a result that groups candidates by quality, refuses or drops the weak ones and
 * turns rated strings into candidates. The tests feed it through add or the eval calls, then read
 * back the group list together with min_value and best_rejected, which move as better candidates
 * push out worse groups. Where the list is reshaped, consistent() recounts the groups, so a stale
 * counter shows up even if the qualities look right. The BIGGEST_GROUP switch and the alias
 * overlap live outside any one result, so the tests that change them put 0 back.
 */
#include "tera/result/result.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "ace/container/big_tree.h"
#include "ace/core/avl.h"
#include "ace/core/tracer.h"
#include "tera/result/query.h"
#include "tera/result/result_test_support.h"

namespace {

// Adds one unresolved candidate per quality given.
void add_all(TeraResult& r, std::initializer_list<int> qs, int first_id = 1) {
    // Ids count up from first_id, so a test that adds in several steps passes a start past the ids
    // it has used. make_id_cand puts the id in the count of a candidate without an info array,
    // which is what marks it as unresolved.
    int id = first_id;
    for (int q : qs) r.add(q, make_id_cand(nullptr, id++));
}

// Sorted lists (as they mostly come) and unsorted ones give the same
// ascending unique ids.
TEST(TeraSortUnique, SortedAndUnsortedListsGiveAscendingUniqueIds) {
    // The last case needs an unsigned comparison: read as signed, 4294967295 would be -1 and sort
    // before 0.
    const std::vector<std::pair<std::vector<unsigned>, std::vector<unsigned>>> cases{
        {{}, {}},
        {{7}, {7}},
        {{1, 2, 5, 9}, {1, 2, 5, 9}},
        {{1, 1, 2, 2, 2, 9}, {1, 2, 9}},
        {{9, 5, 2, 1}, {1, 2, 5, 9}},
        {{3, 1, 3, 2, 1}, {1, 2, 3}},
        {{0, 4294967295u, 0}, {0, 4294967295u}},
    };
    for (const auto& [in, want] : cases) {
        std::vector<unsigned> v = in;
        // The list is sorted in place and the return value is the number of unique ids, so what
        // lies beyond the first n elements is not compared. For {3, 1, 3, 2, 1} n is 3.
        const int n = tera_sort_unique(v.data(), int(v.size()));
        EXPECT_EQ(std::vector<unsigned>(v.begin(), v.begin() + n), want);
    }
    // A null list counts as empty even when the length says 3.
    EXPECT_EQ(tera_sort_unique(nullptr, 3), 0);
}

TEST(TeraResult, ConstructorLimits) {
    struct Case {
        int min, num, dist;
        int want_min, want_rejected, want_num, want_dist;
    };
    // best_rejected starts one below the limited minimum but not below 0: 300 becomes 255 and
    // gives 254, 100 gives 99, while -5 and 0 both give 0.
    const Case cases[] = {
        {300, 10, 5, 255, 254, 10, 5},      // min above 255
        {-5, 10, 5, -5, 0, 10, 5},          // negative min stays
        {100, 0, -1, 100, 99, 1, 255},      // num cands 0 as 1, negative distance as 255
        {0, 5000000, 0, 0, 0, 1000000, 0},  // num cands capped
    };
    for (const Case& c : cases) {
        TeraResult r("q", c.min, c.num, c.dist, nullptr);
        EXPECT_EQ(r.min_value, c.want_min) << c.min;
        EXPECT_EQ(r.best_rejected, c.want_rejected) << c.min;
        EXPECT_EQ(r.num_cands_wanted, c.want_num) << c.num;
        EXPECT_EQ(r.max_dist, c.want_dist) << c.dist;
        // This default holds only while the BIGGEST_GROUP switch is off, which is why
        // BiggestGroupTest resets it after each of its tests.
        EXPECT_EQ(r.biggest_group, 10000);
        EXPECT_EQ(r.info_mode, 1);
        EXPECT_STREQ(r.query_text, "q");
    }
}

TEST(TeraResult, MinAbove255AcceptsOnly255AndNegativeMinAcceptsAll) {
    // The minimum of 300 is limited to 255, so the top quality stays reachable; without the limit
    // nothing could be accepted.
    TeraResult strict("q", 300, 10, 255, nullptr);
    EXPECT_FALSE(strict.accept_quality(254));
    EXPECT_EQ(strict.best_rejected, 254);
    EXPECT_TRUE(strict.accept_quality(255));
    EXPECT_EQ(strict.add(254, make_id_cand(nullptr, 1)), 0);
    EXPECT_EQ(strict.add(255, make_id_cand(nullptr, 2)), 1);
    EXPECT_EQ(strict.num_cands(), 1);

    // The minimum stays at -5, yet best_rejected starts at 0 and a candidate of quality 0 is still
    // taken. The lower bound for adding is therefore 0 here, not the minimum.
    TeraResult open("q", -5, 10, 255, nullptr);
    EXPECT_EQ(open.best_rejected, 0);
    EXPECT_EQ(open.add(0, make_id_cand(nullptr, 1)), 1);
    EXPECT_EQ(open.add(255, make_id_cand(nullptr, 2)), 1);
    // Qualities below 0 have no group, whatever the minimum.
    EXPECT_EQ(open.add(-1, make_id_cand(nullptr, 3)), 0);
    EXPECT_EQ(qualities(open), (std::vector<int>{0, 255}));
    EXPECT_TRUE(consistent(open));

    // The settings copied from a minimum at the lower end of int.
    TeraResult lowest("q", INT32_MIN, 10, 255, nullptr);
    // INT32_MIN minus one does not fit in an int, so this checks the floor of 0 at the point where
    // a plain "minimum - 1" would overflow. The copy belongs to the caller, hence the unique_ptr.
    std::unique_ptr<TeraResult> copied(TeraResult::copy_settings("q", &lowest));
    EXPECT_EQ(copied->best_rejected, 0);
}

TEST(TeraResult, MaxDistanceRaisesMinimumAndFreesGroups) {
    // The room for 100 candidates is far from used up, so the distance of 20 alone moves the
    // minimum: best quality 200 gives 200 - 20 = 180.
    TeraResult r("q", 0, 100, 20, nullptr);
    add_all(r, {200});
    EXPECT_EQ(r.min_value, 180);
    // The new best moves the minimum to 250 - 20 = 230. The 200 group now lies below it and is
    // dropped, and its quality becomes best_rejected.
    add_all(r, {250}, 2);
    EXPECT_EQ(r.min_value, 230);
    EXPECT_EQ(r.best_rejected, 200);
    EXPECT_EQ(qualities(r), (std::vector<int>{250}));
    // 229 is one below the minimum. Refusing it lifts best_rejected from 200 to 229, so the field
    // covers refused candidates as well as dropped groups.
    EXPECT_EQ(r.add(229, make_id_cand(nullptr, 3)), 0);
    EXPECT_EQ(r.best_rejected, 229);
    EXPECT_EQ(r.add(240, make_id_cand(nullptr, 4)), 1);
    EXPECT_EQ(qualities(r), (std::vector<int>{240, 250}));
    EXPECT_TRUE(consistent(r));
}

TEST(TeraResult, NumberOfCandidatesDropsWorstGroup) {
    // Two candidates are wanted and the distance of 255 rules nothing out, so groups leave only
    // because better ones fill the quota.
    TeraResult r("q", 0, 2, 255, nullptr);
    add_all(r, {100, 150});
    EXPECT_EQ(qualities(r), (std::vector<int>{100, 150}));
    EXPECT_EQ(r.num_cands(), 2);
    // The 150 group now holds two candidates and meets the quota alone, so the 100 group goes. The
    // minimum rises to 150, the worst quality still kept, not just to 101.
    add_all(r, {150}, 3);
    EXPECT_EQ(qualities(r), (std::vector<int>{150}));
    EXPECT_EQ(r.min_value, 150);
    EXPECT_EQ(r.best_rejected, 100);
    EXPECT_EQ(r.num_cands(), 2);
    // Groups are never split: a third 150 stays.
    add_all(r, {150}, 4);
    EXPECT_EQ(r.num_cands(), 3);
    // A better candidate makes the 150 group superfluous only once the better
    // groups hold num_cands.
    add_all(r, {200}, 5);
    // Above the 150 group there is one candidate, fewer than the two wanted, so its three
    // candidates stay although the total is now four.
    EXPECT_EQ(qualities(r), (std::vector<int>{150, 200}));
    // 200 and 210 together supply the two wanted, so the whole 150 group goes and the minimum
    // becomes 200.
    add_all(r, {210}, 6);
    EXPECT_EQ(qualities(r), (std::vector<int>{200, 210}));
    EXPECT_EQ(r.min_value, 200);
    EXPECT_TRUE(consistent(r));
}

// Sets the switch before the test body builds its result, because the limit shows up in
// biggest_group right after construction. Resetting it to 0 gives later tests the default limit
// again.
class BiggestGroupTest : public ::testing::Test {
  protected:
    void SetUp() override { AceTracer::set("BIGGEST_GROUP", 2); }
    void TearDown() override { AceTracer::set("BIGGEST_GROUP", 0); }
};

TEST_F(BiggestGroupTest, OverLargeWorstGroupStopsItsQuality) {
    // With 1000 candidates wanted and a distance of 255, neither of those limits can raise the
    // minimum, which leaves the group size as the cause.
    TeraResult r("q", 0, 1000, 255, nullptr);
    EXPECT_EQ(r.biggest_group, 2);
    // Two candidates at 100 reach the limit of 2 without passing it, so the minimum does not move
    // yet.
    add_all(r, {100, 100, 200});
    EXPECT_EQ(r.min_value, 0);
    // The third candidate at 100 passes the limit. It is still kept, but the minimum goes to 101,
    // so the next one of that quality is refused and the total stays at four.
    add_all(r, {100}, 4);
    EXPECT_EQ(r.min_value, 101);
    EXPECT_EQ(r.best_rejected, 100);
    EXPECT_EQ(r.groups->count, 3);  // the group stays whole
    EXPECT_EQ(r.add(100, make_id_cand(nullptr, 5)), 0);
    EXPECT_EQ(r.num_cands(), 4);
}

TEST_F(BiggestGroupTest, CompressModeKeepsTheMinimum) {
    TeraResult r("q", 0, 1000, 255, nullptr);
    // Four candidates in one group are twice the limit, yet with this flag the minimum stays at 0
    // and none is refused.
    r.flags |= TeraResult::FLAG_COMPRESS_MODE;
    add_all(r, {100, 100, 100, 100});
    EXPECT_EQ(r.min_value, 0);
    EXPECT_EQ(r.groups->count, 4);
}

TEST(TeraResult, BiggestGroupDefaultWithoutSwitch) {
    TeraResult r("q", 0, 1, 255, nullptr);
    EXPECT_EQ(r.biggest_group, TeraResult::DEFAULT_BIGGEST_GROUP);
}

TEST(TeraResult, ForceExactSplitsThePerfectGroup) {
    TeraResult r("abc", 0, 10, 255, nullptr);
    AceAttach arena;
    r.add(100, make_cand(arena, "abd", {3}));
    r.add(255, make_cand(arena, "abc", {1}));
    r.add(255, make_cand(arena, "ABC", {2}));
    // The 255 group is split by comparing strings with the query text: "abc" equals it and stays,
    // "ABC" differs in case and moves to a group at 254. The group at 100 is left alone.
    EXPECT_EQ(r.force_exact(), 1);
    // contents() lists groups in ascending order here. A count of -1 means the single info is
    // stored in the candidate itself.
    std::vector<CandView> want = {{100, "abd", {3}, -1}, {254, "ABC", {2}, -1}, {255, "abc", {1}, -1}};
    EXPECT_EQ(contents(r), want);
    EXPECT_EQ(r.best_rejected, 0);
    // The call raises the number of wanted candidates by 100, from 10 to 110.
    EXPECT_EQ(r.num_cands_wanted, 110);
    EXPECT_EQ(r.num_cands(), 3);
    EXPECT_TRUE(consistent(r));
}

TEST(TeraResult, ForceExactReadsMissingAndEmptyStrings) {
    // The minimum is limited to 255 and the distance is 0, so a 254 group would normally fall
    // outside both. force_exact has to lower the minimum to 254 for the split group to fit.
    TeraResult r("-BLANK-", 300, 10, 0, nullptr);
    AceAttach arena;
    r.add(255, make_cand(arena, "", {1}));
    r.add(255, make_cand(arena, nullptr, {2}));
    // Strings are compared as the text level reads them: the empty one reads as "-BLANK-", equals
    // the query and stays at 255, while the missing one reads as "%%%UNDEF%%%" and moves.
    EXPECT_EQ(r.force_exact(), 1);
    EXPECT_EQ(r.min_value, 254);
    EXPECT_EQ(qualities(r), (std::vector<int>{254, 255}));
    EXPECT_EQ(contents(r)[1].string, "-BLANK-");
    EXPECT_TRUE(consistent(r));
    // Without a 255 group nothing moves.
    TeraResult none("x", 0, 10, 255, nullptr);
    none.add(200, make_cand(arena, "x", {1}));
    EXPECT_EQ(none.force_exact(), 0);
    EXPECT_EQ(qualities(none), (std::vector<int>{200}));
}

TEST(TeraResult, SetQueryOwnsOneReference) {
    // Each query sets its flag when it is deleted. The flags are declared outside the inner block
    // because the last one is written when the result is destroyed at the end of that block.
    bool first_deleted = false, second_deleted = false, third_deleted = false;
    {
        TeraResult r("q", 0, 1, 255, nullptr);
        EXPECT_EQ(r.set_query(new TableQuery({}, &first_deleted), false), 0);
        // Without permission to replace, a second query is turned down with -1. The result takes
        // over the offered reference even then, so the caller must not use or release that query
        // afterwards.
        EXPECT_EQ(r.set_query(new TableQuery({}, &second_deleted), false), -1);
        EXPECT_TRUE(second_deleted);  // the offered query was released
        EXPECT_FALSE(first_deleted);
        // With true the new query takes the place of the old one, whose reference is released at
        // once.
        EXPECT_EQ(r.set_query(new TableQuery({}, &third_deleted), true), 0);
        EXPECT_TRUE(first_deleted);
        EXPECT_FALSE(third_deleted);
    }
    EXPECT_TRUE(third_deleted);
}

TEST(TeraResult, FindCandByKeyString) {
    TeraResult r("q", 0, 10, 255, nullptr);
    AceAttach arena;
    r.add(100, make_cand(arena, "meier|maier", {1}));
    r.add(200, make_cand(arena, "huber", {2}));
    r.add(200, make_cand(arena, nullptr, {3}));
    // The key of a candidate is the part of its string before the bar, so "meier" finds
    // "meier|maier".
    EXPECT_EQ(r.find_cand("meier", 0)->first_info(), 1u);
    // The search text is cut at the bar as well, and the second argument is an inclusive lower
    // bound on quality: 100 still finds the candidate at 100, while 200 does not.
    EXPECT_EQ(r.find_cand("meier|other", 100)->first_info(), 1u);
    EXPECT_EQ(r.find_cand("meier", 200), nullptr);
    EXPECT_EQ(r.find_cand("huber", 0)->first_info(), 2u);
    // A missing string and the text "%%%UNDEF%%%" are the same key, so both searches reach the
    // candidate made without a string.
    EXPECT_EQ(r.find_cand(nullptr, 0)->first_info(), 3u);
    EXPECT_EQ(r.find_cand("%%%UNDEF%%%", 200)->first_info(), 3u);
    EXPECT_EQ(r.find_cand("nobody", 0), nullptr);
}

TEST(TeraResult, OrderAndCounts) {
    TeraResult r("q", 0, 100, 255, nullptr);
    add_all(r, {100, 200, 150, 200});
    EXPECT_EQ(qualities(r), (std::vector<int>{100, 150, 200}));
    EXPECT_EQ(r.best_quality(), 200);
    EXPECT_EQ(r.num_cands(), 4);
    // Only the list order turns round. best_group and worst_group go by quality and not by
    // position, and the counters must still match afterwards.
    r.high_first();
    EXPECT_EQ(qualities(r), (std::vector<int>{200, 150, 100}));
    EXPECT_EQ(r.best_group()->quality, 200);
    EXPECT_EQ(r.worst_group()->quality, 100);
    EXPECT_EQ(r.num_cands(), 4);
    EXPECT_TRUE(consistent(r));
    // Adding brings the list back into ascending order.
    add_all(r, {120}, 10);
    EXPECT_EQ(qualities(r), (std::vector<int>{100, 120, 150, 200}));
    EXPECT_TRUE(consistent(r));
    r.low_first();
    EXPECT_EQ(r.num_groups(), 4);
    // The chain now belongs to the caller, and the result is left empty with its counters at 0.
    // The groups have to be destroyed by hand.
    TeraCandGroup* g = r.detach_groups();
    EXPECT_EQ(r.groups, nullptr);
    EXPECT_EQ(r.num_cands(), 0);
    EXPECT_EQ(r.best_quality(), 0);
    while (g) {
        // The link must be read before the group is destroyed, since it is part of the group.
        TeraCandGroup* next = g->next;
        TeraCandGroup::destroy(g);
        g = next;
    }
}

TEST(TeraResult, BestQualityWithInfos) {
    TeraResult r("q", 0, 100, 255, nullptr);
    AceAttach arena;
    r.add(150, make_cand(arena, "a", {1, 2}));
    r.add(220, TeraCand::create_empty("b"));
    EXPECT_EQ(r.best_quality(), 220);
    // The group at 220 has the better quality but its one candidate holds no infos, so the search
    // passes over it to 150.
    EXPECT_EQ(r.best_quality_with_infos(), 150);
    // Repeated with the list reversed, because the answer must not depend on which end the best
    // group is at.
    r.high_first();
    EXPECT_EQ(r.best_quality_with_infos(), 150);
}

TEST(TeraResult, UnresolvedBestAndCollectionFlag) {
    TeraResult r("q", 0, 100, 255, nullptr);
    r.add(180, TeraCand::create_unresolved("x"));
    r.add(120, TeraCand::create_unresolved("y"));
    // The lower 120 came in later, so this shows the highest unresolved quality is kept and not
    // the latest.
    EXPECT_EQ(r.unresolved_best, 180);
    EXPECT_FALSE(r.flags & TeraResult::FLAG_COLLECTIONS);
    unsigned ids[] = {1, 2};
    // A candidate with two infos sets the collection flag, which the unresolved ones before it
    // left clear.
    r.add(100, TeraCand::create("c", 2, ids));
    EXPECT_TRUE(r.flags & TeraResult::FLAG_COLLECTIONS);
}

TEST(TeraResult, CopySettingsWidenAndRaiseMin) {
    TeraResult r("q", 120, 7, 30, nullptr);
    r.flags = 0x30011;
    r.info_mode = 2;
    TeraResult* c = TeraResult::copy_settings("other", &r);
    EXPECT_EQ(c->min_value, 120);
    EXPECT_EQ(c->best_rejected, 119);
    EXPECT_EQ(c->num_cands_wanted, 7);
    EXPECT_EQ(c->max_dist, 30);
    EXPECT_EQ(c->info_mode, 2);
    // Of 0x30011 the copy keeps 0x30000 and loses the bits 0x11, so flags are not carried over as
    // a whole.
    EXPECT_EQ(c->flags, 0x30000u);
    EXPECT_STREQ(c->query_text, "other");
    EXPECT_EQ(c->query, nullptr);
    delete c;

    // The minimum drops from 120 to 100, the 3 is added to the 7 wanted, and the distance grows to
    // 255 - 100 = 155. best_rejected was 119 and has to fall below the new minimum.
    r.widen(100, 3);
    EXPECT_EQ(r.min_value, 100);
    EXPECT_LT(r.best_rejected, 100);
    EXPECT_EQ(r.num_cands_wanted, 10);
    EXPECT_EQ(r.max_dist, 155);

    add_all(r, {110, 130, 160});
    // Raising the minimum drops the groups at 110 and 130 in one go, and best_rejected takes the
    // better of the two.
    r.raise_min(140);
    EXPECT_EQ(r.min_value, 140);
    EXPECT_EQ(qualities(r), (std::vector<int>{160}));
    EXPECT_EQ(r.best_rejected, 130);
    r.raise_min(100);  // never lowers
    EXPECT_EQ(r.min_value, 140);
}

TEST(TeraResult, EvalAddRatesWithTheQuery) {
    TeraResult r("q", 100, 10, 255, new TableQuery({{"good", 200}, {"bad", 50}, {"rated", 180}}));
    EXPECT_EQ(r.eval_add("good", 7, nullptr), 200);
    // 0 is returned for a refused candidate, not its rating of 50.
    EXPECT_EQ(r.eval_add("bad", 8, nullptr), 0);
    EXPECT_EQ(r.best_rejected, 99);  // 50 is below the best refused so far
    // The third argument, when given, is what the query rates, while the first is what gets
    // stored. "shown" is not in the table and would rate 0 by itself.
    EXPECT_EQ(r.eval_add("shown", 9, "rated"), 180);
    std::vector<CandView> want = {{180, "shown", {9}, -1}, {200, "good", {7}, -1}};
    EXPECT_EQ(contents(r), want);

    TeraResult plain("q", 0, 10, 255, nullptr);
    // Without a query a string rates 255. A null string passed here is stored so that it reads
    // "-BLANK-", unlike a candidate built directly with a null string, which reads "%%%UNDEF%%%".
    EXPECT_EQ(plain.eval_add(nullptr, 3, nullptr), 255);
    EXPECT_EQ(contents(plain)[0].string, "-BLANK-");
    // In info mode 2 one info stands for a pair of it and its successor, so 10 is stored as 10 and
    // 11.
    plain.info_mode = 2;
    plain.eval_add("pair", 10, nullptr);
    EXPECT_EQ(infos_of(plain.find_cand("pair", 255)), (std::vector<unsigned>{10, 11}));
}

TEST(TeraResult, EvalByNameAppendsToKnownStrings) {
    TeraResult r("q", 0, 10, 255, nullptr);
    TeraQualityCache cache(ace_avl_strcmp, -1);
    std::vector<unsigned> want;
    // The same string comes back forty times with new infos. They must collect in one candidate in
    // the order of the calls, so the result ends with two candidates, not 41.
    for (unsigned i = 1; i <= 40; ++i) {
        EXPECT_EQ(r.eval_by_name("abc", i, &cache, nullptr), 255);
        want.push_back(i);
    }
    EXPECT_EQ(r.eval_by_name("xyz", 99, &cache, nullptr), 255);
    EXPECT_EQ(infos_of(r.find_cand("abc", 255)), want);
    EXPECT_EQ(infos_of(r.find_cand("xyz", 255)), (std::vector<unsigned>{99}));
    EXPECT_EQ(r.num_cands(), 2);

    // A refused string is cached at 0 and gains no candidate later.
    TeraResult strict("q", 200, 10, 255, new TableQuery({{"low", 100}}));
    TeraQualityCache c2(ace_avl_strcmp, -1);
    EXPECT_EQ(strict.eval_by_name("low", 1, &c2, nullptr), 0);
    EXPECT_EQ(strict.eval_by_name("low", 2, &c2, nullptr), 0);
    EXPECT_EQ(strict.groups, nullptr);
}

TEST(TeraResult, EvalByNameGrowsPairsAndForeignArrays) {
    TeraResult r("q", 0, 10, 255, nullptr);
    r.info_mode = 2;
    TeraQualityCache cache(ace_avl_strcmp, -1);
    // Each call adds a pair, 10 * i and its successor, so i = 0 gives 0 and 1, and i = 4 gives 40
    // and 41.
    for (unsigned i = 0; i < 5; ++i) r.eval_by_name("s", 10 * i, &cache, nullptr);
    EXPECT_EQ(infos_of(r.find_cand("s", 255)), (std::vector<unsigned>{0, 1, 10, 11, 20, 21, 30, 31, 40, 41}));

    // A candidate whose array the result did not make is copied before it grows.
    TeraResult f("q", 0, 10, 255, nullptr);
    TeraQualityCache c2(ace_avl_strcmp, -1);
    // This array is on the stack and has room for exactly three infos. Growing it in place would
    // write past its end, so the fourth info needs a new array.
    unsigned fixed[3] = {1, 2, 3};
    TeraCand* c = new TeraCand();
    TeraCand::init_list(c, 3, fixed, "t");
    f.add(255, c);
    *c2.insert_copy_key("t") = 255;
    // The cache entry made by hand at 255 matches the quality of the candidate, which makes "t" a
    // known string: the call appends to that candidate instead of adding a second one.
    f.eval_by_name("t", 4, &c2, nullptr);
    EXPECT_EQ(infos_of(f.find_cand("t", 255)), (std::vector<unsigned>{1, 2, 3, 4}));
    EXPECT_EQ(fixed[0], 1u);
    EXPECT_NE(f.find_cand("t", 255)->infos, fixed);
}

TEST(TeraResult, EvalSplit) {
    TeraResult r("q", 0, 10, 255, nullptr);
    TeraQualityCache cache(ace_avl_strcmp, -1);
    // The return value counts pieces and not distinct strings: "a;b;a" gives 3. Both pieces "a" go
    // to one candidate, which then holds info 5 twice.
    EXPECT_EQ(r.eval_split("a;b;a", 5, &cache, ';'), 3);
    EXPECT_EQ(r.eval_split("c", 6, &cache, ';'), 1);
    // Separator 0 turns splitting off, so "d;e" stays one string.
    EXPECT_EQ(r.eval_split("d;e", 7, &cache, 0), 1);
    EXPECT_EQ(infos_of(r.find_cand("a", 0)), (std::vector<unsigned>{5, 5}));
    EXPECT_NE(r.find_cand("c", 0), nullptr);
    EXPECT_NE(r.find_cand("d;e", 0), nullptr);
    EXPECT_EQ(r.num_cands(), 4);
}

TEST(TeraResult, EvalTree) {
    AceBigTree<long long> tree;
    *tree.insert("alpha") = 1;
    *tree.insert("beta") = 2;
    TeraResult r("q", 0, 10, 255, new TableQuery({{"alpha", 200}, {"beta", 100}}));
    // Returns the sum of the qualities, 200 + 100. The value stored in the tree under each string
    // becomes the info of its candidate.
    EXPECT_EQ(r.eval(&tree), 300);
    EXPECT_EQ(r.find_cand("beta", 100)->first_info(), 2u);
}

TEST(TeraResult, CandidateKinds) {
    AceAttach arena;
    unsigned three[] = {4, 5, 6};
    TeraCand* list = TeraCand::create("l", 3, three);
    EXPECT_EQ(list->flags, 0x3u);
    EXPECT_EQ(infos_of(list), (std::vector<unsigned>{4, 5, 6}));
    // Only the first of the three infos is taken, and it is stored inline with count -1.
    TeraCand* one = TeraCand::create("o", 1, three);
    EXPECT_EQ(one->count, -1);
    EXPECT_EQ(infos_of(one), (std::vector<unsigned>{4}));
    TeraCand* unresolved = TeraCand::create_unresolved("u");
    EXPECT_TRUE(unresolved->has_no_usable_info());
    // 0xFFFFFFFF is the answer when there is no info to give. The placeholder below differs, as it
    // really holds that value as its third info.
    EXPECT_EQ(unresolved->first_info(), 0xFFFFFFFFu);
    TeraCand* placeholder = TeraCand::create_placeholder("p");
    EXPECT_EQ(infos_of(placeholder), (std::vector<unsigned>{0, 1, 0xFFFFFFFFu}));
    TeraCand* empty = TeraCand::create_empty("e");
    EXPECT_EQ(infos_of(empty), (std::vector<unsigned>{}));
    EXPECT_EQ(empty->first_info(), 0xFFFFFFFFu);
    TeraCand* id = make_id_cand(nullptr, 42);
    EXPECT_TRUE(id->is_unresolved());
    EXPECT_EQ(infos_of(id), (std::vector<unsigned>{}));  // an entry id is not an info

    list->info_offset = 100;
    // first_id adds the offset to the first info, 100 + 4. The stored infos stay as they are.
    EXPECT_EQ(list->first_id(), 104u);
    TeraCand copy;
    TeraCand::init_copy(&copy, list);
    EXPECT_EQ(infos_of(&copy), infos_of(list));
    EXPECT_EQ(copy.info_offset, 100);
    // The infos are replaced but the string is kept, so the copy still reads "l" while holding the
    // info of "o".
    copy.copy_infos(one, nullptr);
    EXPECT_EQ(infos_of(&copy), (std::vector<unsigned>{4}));
    EXPECT_STREQ(copy.string, "l");
    copy.set_single(9);
    EXPECT_EQ(copy.first_info(), 9u);
    // None of these was added to a result, so the test has to delete them. The copy is a local
    // object and must stay out of this list.
    for (TeraCand* c : {list, one, unresolved, placeholder, empty, id}) delete c;
}

TEST(TeraResult, ExpandAndRemoveEmpty) {
    TeraResult r("q", 0, 100, 255, nullptr);
    AceAttach arena;
    r.add(200, make_cand(arena, "a", {1, 2}));
    r.add(200, make_cand(arena, "b", {3}));
    r.add(100, TeraCand::create_empty("e"));
    r.flags |= TeraResult::FLAG_RESOLVED;
    // Expanding turns infos back into unresolved candidates, so the resolved flag, set by hand
    // above, must be cleared. The strings are lost, and the last column of the expected list holds
    // the entry ids.
    r.expand();
    EXPECT_FALSE(r.flags & TeraResult::FLAG_RESOLVED);
    // b was pushed last, so it leads its group; each info becomes an entry id.
    // The candidate without infos holds no info to expand and stays.
    std::vector<CandView> want = {{100, "e", {}, 0},
                                  {200, "%%%UNDEF%%%", {}, 3},
                                  {200, "%%%UNDEF%%%", {}, 1},
                                  {200, "%%%UNDEF%%%", {}, 2}};
    EXPECT_EQ(contents(r), want);
    EXPECT_TRUE(consistent(r));

    TeraResult e("q", 0, 100, 255, nullptr);
    e.add(100, TeraCand::create_empty("x"));
    e.add(150, TeraCand::create_empty("y"));
    e.add(150, make_cand(arena, "z", {5}));
    // The group at 100 loses its one candidate and must vanish with it, while the group at 150
    // loses "y" and keeps "z".
    e.remove_empty();
    EXPECT_EQ(qualities(e), (std::vector<int>{150}));
    EXPECT_EQ(e.num_cands(), 1);
    EXPECT_TRUE(consistent(e));
}

TEST(TeraResult, InfoOffsetAndCountInfos) {
    TeraResult r("q", 0, 100, 255, nullptr);
    AceAttach arena;
    r.add(200, make_cand(arena, "a", {1, 2, 3}));
    r.add(100, make_cand(arena, "b", {7}));
    // Infos are counted, not candidates: three from "a" and one from "b".
    EXPECT_EQ(r.count_infos(), 4);
    r.set_info_offset(10);
    // The offset reaches candidates already in the result: 1 + 10 = 11.
    EXPECT_EQ(r.find_cand("a", 0)->first_id(), 11u);
    TeraResult other("o", 0, 1, 255, nullptr);
    other.flags = 0x48;
    r.copy_flags(&other);
    EXPECT_EQ(r.flags, 0x48u);
}

TEST(TeraResult, SortInts) {
    // The fixed seed makes a failure repeatable. Values from -3 to 3 give many duplicates, and
    // lengths 8 and 9 cannot avoid them.
    std::mt19937 rng(7);
    for (int n = 0; n <= 9; ++n) {
        for (int round = 0; round < 50; ++round) {
            std::vector<int32_t> v(n);
            // The cast comes before the subtraction, since rng() is unsigned and 0 - 3 would wrap
            // to a huge value.
            for (auto& x : v) x = (int32_t)(rng() % 7) - 3;
            // The first round of each length fills the list with the lowest int, covering equal
            // elements at the end of the range.
            if (round == 0)
                for (auto& x : v) x = INT32_MIN;
            std::vector<int32_t> want = v;
            std::sort(want.begin(), want.end());
            sort_ints(v.data(), n);
            EXPECT_EQ(v, want) << n;
        }
    }
}

TEST(TeraResult, AliasOverlap) {
    EXPECT_EQ(get_alias_overlap(), 0);
    // 101 and -1 are refused with -1, while 40 is taken with 0.
    EXPECT_EQ(set_alias_overlap(101), -1);
    EXPECT_EQ(set_alias_overlap(-1), -1);
    EXPECT_EQ(set_alias_overlap(40), 0);
    EXPECT_EQ(get_alias_overlap(), 40);
    // The setting outlasts the test, and the first check above relies on 0 when the test is run
    // again in the same process.
    EXPECT_EQ(set_alias_overlap(0), 0);
}

TEST(TeraResult, CandTextConventions) {
    int n;
    // A missing string and an empty one get different texts, so they remain apart in output and in
    // key searches.
    EXPECT_STREQ(tera_cand_text(nullptr), "%%%UNDEF%%%");
    EXPECT_STREQ(tera_cand_text(""), "-BLANK-");
    EXPECT_STREQ(tera_cand_text("x"), "x");
    // The key can end at the bar in the middle of the string, so its length comes back in n and
    // the pointer must not be read as a terminated string. Here n is 5.
    const char* k = tera_cand_key("meier|maier", &n);
    EXPECT_EQ(std::string(k, n), "meier");
    // Nothing stands before the bar, so the key counts as empty and reads "-BLANK-", whatever
    // follows the bar.
    k = tera_cand_key("|abc", &n);
    EXPECT_EQ(std::string(k, n), "-BLANK-");
    k = tera_cand_key(nullptr, &n);
    EXPECT_EQ(std::string(k, n), "%%%UNDEF%%%");
}

}  // namespace
