/*
 * Tests a ranked candidate result end to end: how results are merged, deduplicated, compressed and
 * summarized into id lists, and how phonetic hits are blended into literal ones. Most tests build
 * small results with add, run one operation, then compare a flat view of the candidates, lowest
 * quality first, and often check the result's internal bookkeeping as well. The randomized tests
 * work out the expected answer separately with standard containers, or with a second run that uses
 * no bounds. The phonetic and filter tests also depend on tracer settings that are shared by the
 * whole process, so they set them before the call and put them back to 0.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <set>

#include "ace/core/tracer.h"
#include "tera/compare/eval.h"
#include "tera/result/query.h"
#include "tera/result/result.h"
#include "tera/result/result_test_support.h"

namespace {

// Flattens the summary into pairs of id and quality. The quality array may be null, which is a
// valid outcome when the summary has no quality per id; such ids get -1, so a test can tell that
// from a real quality of 0.
std::vector<std::pair<unsigned, int>> summary(TeraResult& r) {
    const unsigned* ids;
    const uint8_t* q;
    int n = r.generate_summary_cand(&ids, &q);
    std::vector<std::pair<unsigned, int>> out;
    for (int i = 0; i < n; ++i) out.push_back({ids[i], q ? q[i] : -1});
    return out;
}

TEST(TeraResultMerge, MergeByStringKeepsEachKeyAtItsBest) {
    // The constructor takes the query text, the minimum quality, the number of candidates wanted,
    // the greatest distance below the best quality, and the query. With 0, 10 and 255 nothing in
    // this test is cut off.
    TeraResult a("q", 0, 10, 255, new TableQuery({{"x", 11}}));
    TeraResult b("q", 0, 10, 255, new TableQuery({{"x", 22}}));
    a.add(200, make_cand(a.arena, "meier", {1, 2}));
    a.add(150, make_cand(a.arena, "huber", {3}));
    b.add(180, make_cand(b.arena, "meier", {1, 2}));
    b.add(190, make_cand(b.arena, "meier", {4}));  // other infos: another key
    b.add(100, make_cand(b.arena, "huber", {3}));
    TeraResult target("q", 0, 10, 255, nullptr);
    TeraResult* sources[] = {&a, &b};
    ASSERT_EQ(target.merge_by_string(2, sources), 0);
    // The view reads quality, string, infos and a count. The count is the number of infos when
    // there are several and -1 for one; for an unresolved candidate it is the entry id. Here
    // "huber" keeps 150 over 100, "meier" with {1, 2} keeps 200 over 180, and "meier" with {4}
    // stands alone at 190.
    std::vector<CandView> want = {
        {150, "huber", {3}, -1}, {190, "meier", {4}, -1}, {200, "meier", {1, 2}, 2}};
    EXPECT_EQ(contents(target), want);
    EXPECT_TRUE(consistent(target));
    // The merge consumes its sources: their groups are gone afterwards, so a caller can't read
    // candidates from them any more.
    EXPECT_EQ(a.groups, nullptr);
    EXPECT_EQ(b.groups, nullptr);
    // The query rates as the best of the sources' queries.
    ASSERT_NE(target.query, nullptr);
    EXPECT_EQ(target.query->eval("x"), 22);
}

TEST(TeraResultMerge, MergeByStringPassesFlags) {
    TeraResult a("q", 0, 10, 255, nullptr);
    a.flags |= TeraResult::FLAG_ARTIFICIAL | TeraResult::FLAG_PASSED | TeraResult::FLAG_PHONETIC_TEXT;
    TeraResult target("q", 0, 10, 255, nullptr);
    TeraResult* sources[] = {&a};
    ASSERT_EQ(target.merge_by_string(1, sources), 0);
    // Comparing the masked value with the whole mask demands all three bits at once, and ignores
    // other flags the target may carry.
    EXPECT_EQ(target.flags & 0x20014u, 0x20014u);
}

TEST(TeraResultMerge, MergeByStringRefusesResolvedWithUnresolved) {
    TeraResult resolved("q", 0, 10, 255, nullptr);
    resolved.flags |= TeraResult::FLAG_RESOLVED;
    resolved.add(200, make_cand(resolved.arena, "a", {10}));
    TeraResult unresolved("q", 0, 10, 255, nullptr);
    unresolved.add(200, make_id_cand("b", 4));
    TeraResult target("q", 0, 10, 255, nullptr);
    // The order matters for the checks below: the resolved source comes first, so it is already in
    // the target when the conflict with the second one is found. A return of -1 therefore doesn't
    // mean that the target is unchanged.
    TeraResult* sources[] = {&resolved, &unresolved};
    EXPECT_EQ(target.merge_by_string(2, sources), -1);
    // The resolved source was merged before the refusal; the other is left.
    EXPECT_EQ(contents(target).size(), 1u);
    EXPECT_NE(unresolved.groups, nullptr);

    // An unresolved source without candidates is no conflict.
    TeraResult empty("q", 0, 10, 255, nullptr);
    TeraResult resolved2("q", 0, 10, 255, nullptr);
    resolved2.flags |= TeraResult::FLAG_RESOLVED;
    TeraResult target2("q", 0, 10, 255, nullptr);
    TeraResult* sources2[] = {&resolved2, &empty};
    EXPECT_EQ(target2.merge_by_string(2, sources2), 0);
}

TEST(TeraResultMerge, DedupUnresolvedKeepsBestQuality) {
    TeraResult r("q", 0, 100, 255, nullptr);
    r.add(240, make_id_cand("seven", 7));
    r.add(250, make_id_cand("seven", 7));
    r.add(240, make_id_cand("eight", 8));
    r.add(240, make_id_cand("eight again", 8));
    r.dedup_unresolved();
    // Entry 7 is kept at 250 rather than 240. Entry 8 was added twice at 240, and on that tie the
    // candidate added first, "eight", survives.
    std::vector<CandView> want = {{240, "eight", {}, 8}, {250, "seven", {}, 7}};
    EXPECT_EQ(contents(r), want);
    EXPECT_TRUE(consistent(r));
}

TEST(TeraResultMerge, DedupMerge) {
    TeraResult r("q", 0, 100, 255, nullptr);
    TeraResult o("q", 0, 100, 255, nullptr);
    r.add(200, make_cand(r.arena, "a", {1}));
    r.add(150, make_cand(r.arena, "b", {2}));
    o.add(220, make_cand(o.arena, "a", {1}));
    o.add(100, make_cand(o.arena, "b", {2}));
    o.add(100, make_cand(o.arena, "c", {3}));
    r.dedup_merge(&o);
    // Both sides can win: "a" takes 220 from the other result, "b" keeps its own 150 over 100, and
    // "c" exists only in the other result and is added at 100.
    std::vector<CandView> want = {{100, "c", {3}, -1}, {150, "b", {2}, -1}, {220, "a", {1}, -1}};
    EXPECT_EQ(contents(r), want);
    EXPECT_TRUE(consistent(r));
    // As with merge_by_string, the other result is emptied by the merge.
    EXPECT_EQ(o.groups, nullptr);
}

TEST(TeraResultMerge, CandidateKeyOrder) {
    AceAttach arena;
    TeraCand* two = make_cand(arena, "z", {1, 2});
    TeraCand* one = make_cand(arena, "a", {5});
    TeraCand* none = TeraCand::create_unresolved("a");
    TeraCand* id5 = make_id_cand("a", 5);
    TeraCand* same = make_cand(arena, "z|matched", {1, 2});
    // The number of infos outranks the string: "z" with two infos sorts before "a" with one.
    EXPECT_LT(TeraCand::compare(two, one), 0);  // more infos first
    EXPECT_LT(TeraCand::compare(one, none), 0);
    EXPECT_EQ(TeraCand::compare(two, same), 0);  // the key string ends at "|"
    TeraCand* id6 = make_id_cand("a", 6);
    // Only inequality is checked: two entry ids under the same string are different keys, but
    // which of them comes first is left open here.
    EXPECT_NE(TeraCand::compare(id5, id6), 0);
    // The offset belongs to the key. With the same string and infos, offset 0 sorts before offset
    // 1, so the two no longer count as duplicates.
    same->info_offset = 1;
    EXPECT_LT(TeraCand::compare(two, same), 0);
    // These candidates were never added to a result, so the test has to delete them itself.
    for (TeraCand* c : {two, one, none, id5, id6, same}) delete c;
}

// Pins the return codes of merge_group: 0 means refused, 1 the first group of an empty result, 2 a
// new group below all others, 3 a new group above at least one existing group, and 4 joined to a
// group of equal quality. The group passed in always stays with the caller, who destroys it after
// each call whatever the code.
TEST(TeraResultMerge, MergeGroupCodes) {
    TeraResult r("q", 0, 100, 255, nullptr);
    r.add(100, make_id_cand("a", 1));
    r.add(150, make_id_cand("b", 2));
    auto group = [](int q, int n) {
        TeraCandGroup* g = TeraCandGroup::create(q);
        for (int i = 0; i < n; ++i) g->push(make_id_cand("g", 10 + i));
        return g;
    };
    TeraCandGroup* g = group(150, 2);
    EXPECT_EQ(r.merge_group(g), 4);
    // The candidates were moved, not copied: the group at 150 grows from 1 to 3 and the passed
    // group is left empty.
    EXPECT_EQ(g->count, 0);
    EXPECT_EQ(qualities(r), (std::vector<int>{100, 150}));
    EXPECT_EQ(r.groups->next->count, 3);
    EXPECT_TRUE(consistent(r));
    TeraCandGroup::destroy(g);

    struct Case {
        // The result holds 100 and 150 at this point. 50 goes in front of both and gives 2; 120
        // lands between them and 200 behind them, and both give 3.
        int q, code;
    } cases[] = {{50, 2}, {120, 3}, {200, 3}};
    for (const Case& c : cases) {
        TeraCandGroup* h = group(c.q, 1);
        EXPECT_EQ(r.merge_group(h), c.code) << c.q;
        EXPECT_TRUE(consistent(r)) << c.q;
        TeraCandGroup::destroy(h);
    }
    EXPECT_EQ(qualities(r), (std::vector<int>{50, 100, 120, 150, 200}));

    TeraResult empty("q", 0, 100, 20, nullptr);
    TeraCandGroup* h = group(90, 1);
    EXPECT_EQ(empty.merge_group(h), 1);
    TeraCandGroup::destroy(h);
    // The distance of 20 pulls the minimum up behind the best quality: 90 - 20 = 70.
    EXPECT_EQ(empty.min_value, 70);
    h = group(60, 1);
    EXPECT_EQ(empty.merge_group(h), 0);  // below the minimum
    // A refused group keeps its candidates, unlike an accepted one, and its quality is remembered
    // in best_rejected.
    EXPECT_EQ(h->count, 1);
    EXPECT_EQ(empty.best_rejected, 60);
    TeraCandGroup::destroy(h);
    // A new best group raises the minimum and frees the groups below it.
    h = group(150, 1);
    EXPECT_EQ(empty.merge_group(h), 3);
    // 150 - 20 = 130, so the group at 90 falls below the minimum. The code is still 3, because
    // that group was there when the new one was placed.
    EXPECT_EQ(empty.min_value, 130);
    EXPECT_EQ(qualities(empty), (std::vector<int>{150}));
    TeraCandGroup::destroy(h);
}

TEST(TeraResultMerge, AbsorbIntoEmptyAndFilled) {
    TeraResult target("q", 0, 100, 255, nullptr);
    std::string text;
    {
        // This result lives in an inner scope on purpose: it is destroyed before the target's
        // string is read, so the check after the block would fail if absorb had not taken over the
        // string's storage.
        TeraResult other("q", 120, 5, 30, nullptr);
        other.flags |= TeraResult::FLAG_ARTIFICIAL;
        char* s = other.arena.strdup("kept string");
        other.add(150, make_cand(other.arena, s, {1}));
        other.high_first();
        target.absorb(&other);
        EXPECT_EQ(other.groups, nullptr);
        // Only the candidates and their storage leave the absorbed result; its query text can
        // still be read.
        EXPECT_STREQ(other.query_text, "q");
    }
    // The strings of the absorbed result live on in the target's arena.
    EXPECT_EQ(contents(target)[0].string, "kept string");
    // The empty target takes over the other's minimum of 120 and its wish for 5 candidates, in
    // place of its own 0 and 100.
    EXPECT_EQ(target.min_value, 120);
    EXPECT_EQ(target.num_cands_wanted, 5);
    EXPECT_TRUE(target.flags & TeraResult::FLAG_ARTIFICIAL);
    // The artificial flag travels with the candidates, but the high-first flag does not, although
    // high_first was called on the source.
    EXPECT_FALSE(target.flags & TeraResult::FLAG_HIGH_FIRST);

    TeraResult more("q", 0, 100, 255, nullptr);
    more.add(160, make_cand(more.arena, "b", {2}));
    more.add(100, make_cand(more.arena, "c", {3}));  // below the target's minimum
    target.absorb(&more);
    EXPECT_EQ(qualities(target), (std::vector<int>{150, 160}));
    EXPECT_TRUE(consistent(target));
}

TEST(TeraResultMerge, MergeEqualStrings) {
    TeraResult r("q", 0, 100, 255, nullptr);
    r.add(200, make_cand(r.arena, "x", {5, 9}));
    r.add(200, make_cand(r.arena, "y", {4}));
    r.add(200, make_cand(r.arena, "x", {1, 5}));
    r.add(200, make_id_cand("x", 77));  // an entry id is left alone
    r.add(100, make_cand(r.arena, "z", {3}));
    // Groups are linked from the lowest quality up, so the one after the head is the group at 200.
    TeraCandGroup* g = r.groups->next;
    // The return value matches the candidates left in the group: four went in and the two "x"
    // candidates with infos became one.
    EXPECT_EQ(g->merge_equal_strings(&r), 3);
    std::vector<CandView> want = {
        {100, "z", {3}, -1}, {200, "x", {}, 77}, {200, "x", {1, 5, 5, 9}, 4}, {200, "y", {4}, -1}};
    EXPECT_EQ(contents(r), want);
    EXPECT_TRUE(consistent(r));
}

TEST(TeraResultMerge, MergeUnresolved) {
    TeraResult a("qa", 0, 5, 255, nullptr);
    TeraResult b("qb", 0, 7, 255, nullptr);
    a.add(200, make_id_cand("one", 1));
    a.add(150, make_id_cand(nullptr, 2));
    b.add(200, make_id_cand("one again", 1));
    b.add(180, make_id_cand("", 2));
    b.add(110, make_id_cand("three", 3));
    // The limits are set after the adds, so b still holds its candidate at 110 although its
    // minimum is now 150. This lets the test see how the merge itself treats that candidate.
    a.min_value = 120;
    a.max_dist = 10;
    b.min_value = 150;
    b.max_dist = 40;
    TeraResult target("t", 0, 1, 0, nullptr);
    TeraResult::merge_unresolved(&target, &a, &b);
    EXPECT_EQ(target.max_dist, 40);
    // The wanted numbers are added, 5 + 7 = 12, while the distance is the larger of 10 and 40. The
    // target's own 1 and 0 are replaced.
    EXPECT_EQ(target.num_cands_wanted, 12);
    EXPECT_STREQ(target.query_text, "");
    // Each id once, at its best quality, its string copied as the text level
    // reads it.
    std::vector<CandView> want = {{180, "-BLANK-", {}, 2}, {200, "one", {}, 1}};
    EXPECT_EQ(contents(target), want);
    // The minimum started at 120 and rose to 200 - 40 with the first
    // candidate; id 3 at 110 was refused.
    EXPECT_EQ(target.min_value, 160);
    EXPECT_EQ(target.unresolved_best, 110);
    EXPECT_NE(a.groups, nullptr);  // sources are copied, not consumed
}

TEST(TeraResultMerge, CollapseByQuality) {
    TeraResult r("q", 0, 100, 255, nullptr);
    TeraResult o("q", 0, 100, 255, nullptr);
    r.add(200, make_cand(r.arena, "a", {5, 9}));
    r.add(150, make_cand(r.arena, "s", {1}));
    o.add(200, make_cand(o.arena, nullptr, {2, 5}));
    r.collapse_by_quality(&o);
    ASSERT_EQ(qualities(r), (std::vector<int>{150, 200}));
    // This result's candidates are collected first: a gives the string.
    std::vector<CandView> want = {{150, "s", {1}, -1}, {200, "a", {2, 5, 9}, 3}};
    EXPECT_EQ(contents(r), want);

    // A refused quality ends the walk: the qualities below it are dropped
    // without being offered.
    TeraResult small("q", 0, 100, 10, nullptr);
    small.add(100, make_cand(small.arena, "low", {1}));
    small.add(100, make_cand(small.arena, "low2", {2}));
    // 95 lies within the distance of 10 below 100, so add accepts it and the result really holds a
    // lower group for the collapse to drop.
    small.add(95, make_cand(small.arena, "lower", {4}));
    TeraResult top("q", 0, 100, 255, nullptr);
    top.add(250, make_cand(top.arena, "best", {3}));
    // The walk starts at the best quality: 250 raises the minimum to 240, so the merged quality
    // 100 is refused and recorded as best_rejected.
    small.collapse_by_quality(&top);
    EXPECT_EQ(qualities(small), (std::vector<int>{250}));
    EXPECT_EQ(small.best_rejected, 100);
}

class CompressTest : public ::testing::Test {
  protected:
    // A group of n candidates at quality q with ids from first (resolved: one
    // info each; unresolved: entry ids).
    static void fill(TeraResult& r, int q, int n, unsigned first, bool resolved) {
        for (int i = 0; i < n; ++i) {
            // The factor visits each remainder once as long as it shares no divisor with n, which
            // holds for the sizes used here. The ids are thus exactly first to first + n - 1, but
            // arrive out of order, so that compress has something to sort.
            unsigned id = first + (unsigned)((i * 7919) % n);  // shuffled, with no repeats
            r.add(q, resolved ? make_cand(r.arena, "c", {id, id + 100000}) : make_id_cand("c", (int)id));
        }
    }
};

TEST_F(CompressTest, OverLargeGroupBecomesOneCollection) {
    TeraResult r("q", 0, 100000, 255, nullptr);
    r.flags |= TeraResult::FLAG_COMPRESS_MODE | TeraResult::FLAG_RESOLVED;
    // Each of the 12000 candidates brings two infos, id and id + 100000. The two ranges don't
    // overlap, so the collection must hold 24000 different ids.
    fill(r, 100, 12000, 1, true);
    r.add(100, TeraCand::create_unresolved("waiting"));
    fill(r, 200, 50, 50000, true);
    ASSERT_EQ(r.compress(), 0);
    EXPECT_TRUE(r.flags & TeraResult::FLAG_COMPRESSED);
    EXPECT_TRUE(r.flags & TeraResult::FLAG_COLLECTIONS);
    ASSERT_EQ(qualities(r), (std::vector<int>{100, 200}));
    TeraCandGroup* g = r.groups;
    // The candidate without usable infos can't go into the collection. It stays behind it as a
    // second candidate instead of being lost.
    EXPECT_EQ(g->count, 2);
    EXPECT_STREQ(g->head->string, "<COLLECTION num=24000 />");
    EXPECT_EQ(g->head->flags, 0x3u);
    std::vector<unsigned> ids = infos_of(g->head);
    ASSERT_EQ(ids.size(), 24000u);
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    EXPECT_EQ(ids.front(), 1u);
    EXPECT_TRUE(g->head->next->has_no_usable_info());
    // The better group of 50 stays: neither its count nor its above reach 10000.
    EXPECT_EQ(g->next->count, 50);
    EXPECT_TRUE(consistent(r));
}

TEST_F(CompressTest, GroupBehindTenThousandBetterCandidates) {
    // FLAG_RESOLVED is not set in this test, so the collections are built from the entry ids of
    // the candidates.
    TeraResult r("q", 0, 100000, 255, nullptr);
    r.flags |= TeraResult::FLAG_COMPRESS_MODE;
    // This group reaches the limit of 10000 by its own count. The group of 50 at 100 is small, but
    // has 10000 better candidates above it, and that is enough to have it compressed too.
    fill(r, 200, 10000, 1, false);
    fill(r, 100, 50, 20000, false);
    ASSERT_EQ(r.compress(), 0);
    std::vector<CandView> all = contents(r);
    ASSERT_EQ(all.size(), 2u);  // both groups compressed, unresolved: entry ids
    EXPECT_EQ(all[0].string, "<COLLECTION num=50 />");
    EXPECT_EQ(all[0].infos.front(), 20000u);
    EXPECT_EQ(all[1].string, "<COLLECTION num=10000 />");
    EXPECT_EQ(r.num_cands(), 2);
    EXPECT_TRUE(consistent(r));
}

TEST_F(CompressTest, OnlyInCompressMode) {
    TeraResult r("q", 0, 100000, 255, nullptr);
    r.flags |= TeraResult::FLAG_COMPRESS_MODE;
    fill(r, 100, 20, 1, false);
    ASSERT_EQ(r.compress(), 0);
    EXPECT_EQ(r.groups->count, 20);  // below the limit
    // The flag is set even though no group was changed: it records that compress ran in compress
    // mode, not that a collection was made.
    EXPECT_TRUE(r.flags & TeraResult::FLAG_COMPRESSED);
    r.flags &= ~(TeraResult::FLAG_COMPRESS_MODE | TeraResult::FLAG_COMPRESSED);
    // Even with biggest_group far below the 20 candidates present, compress must do nothing
    // without the mode flag, and must still return 0.
    r.biggest_group = 5;
    ASSERT_EQ(r.compress(), 0);
    EXPECT_EQ(r.groups->count, 20);
    EXPECT_FALSE(r.flags & TeraResult::FLAG_COMPRESSED);
}

TEST(TeraResultMerge, SummaryOfPlainInfos) {
    TeraResult r("q", 0, 100, 255, nullptr);
    r.add(200, make_cand(r.arena, "a", {3, 5}));
    r.add(220, make_cand(r.arena, "b", {5, 9}));
    r.add(100, make_cand(r.arena, "c", {0, 4}));  // 0 is never written
    r.add(100, TeraCand::create_unresolved("d"));
    // The ids are ascending and each appears once at its best quality: 5 occurs at 200 and at 220
    // and is listed with 220. The candidate without infos adds nothing.
    std::vector<std::pair<unsigned, int>> want = {{3, 200}, {4, 100}, {5, 220}, {9, 220}};
    EXPECT_EQ(summary(r), want);
    EXPECT_EQ(r.quality_of(5), 220);
    EXPECT_EQ(r.quality_of(4), 100);
    EXPECT_EQ(r.quality_of(6), 0);
    TeraCand* s = r.summary_cand();
    EXPECT_STREQ(s->string, "q");
    EXPECT_EQ(infos_of(s), (std::vector<unsigned>{3, 4, 5, 9}));
    // The same pointer comes back on the second call, so the summary belongs to the result and the
    // test must not delete it.
    EXPECT_EQ(r.summary_cand(), s);  // cached
}

TEST(TeraResultMerge, SummaryModesAndSingleCandidate) {
    TeraResult one("q", 0, 100, 255, nullptr);
    TeraCand* c = make_cand(one.arena, "a", {7, 2});
    c->info_offset = 10;
    one.add(180, c);
    // With one candidate the infos keep their own order and only the offset is applied: 7 + 10 =
    // 17, then 2 + 10 = 12. Code that reads a summary can't rely on ascending ids.
    std::vector<std::pair<unsigned, int>> want = {{17, 180}, {12, 180}};
    EXPECT_EQ(summary(one), want);
    EXPECT_EQ(one.quality_of(12), 180);  // found in an unsorted summary

    TeraResult ranges("q", 0, 100, 255, nullptr);
    ranges.add(200, make_cand(ranges.arena, "r", {0, 1, 0xFFFFFFFFu}));
    EXPECT_TRUE(summary(ranges).empty());  // a single range list

    TeraResult pairs("q", 0, 100, 255, nullptr);
    // In this mode the infos are pairs of a first and a last value.
    pairs.info_mode = 2;
    pairs.add(200, make_cand(pairs.arena, "a", {1, 5, 10, 12}));
    pairs.add(210, make_cand(pairs.arena, "b", {3, 7, 12, 15, 20}));  // odd last value: no end
    // The ranges 1-5 and 3-7 join to 1-7, and 10-12 and 12-15 join to 10-15; the final 20 has no
    // partner and is dropped. The joined ranges have no quality, so summary reports -1 and
    // quality_of gives 0.
    std::vector<std::pair<unsigned, int>> bounds = {{1, -1}, {7, -1}, {10, -1}, {15, -1}};
    EXPECT_EQ(summary(pairs), bounds);
    EXPECT_EQ(pairs.quality_of(1), 0);

    TeraResult raw("q", 0, 100, 255, nullptr);
    // In this mode the infos are strung together as they are, from the lowest quality up, without
    // sorting or removing repeats.
    raw.info_mode = 0;
    raw.add(200, make_cand(raw.arena, "a", {9, 1}));
    raw.add(100, make_cand(raw.arena, "b", {1}));
    std::vector<std::pair<unsigned, int>> all = {{1, 100}, {9, 200}, {1, 200}};
    EXPECT_EQ(summary(raw), all);
    // Id 1 is listed at 100 first and at 200 later, so quality_of has to look for the best entry
    // rather than stop at the first.
    EXPECT_EQ(raw.quality_of(1), 200);
}

TEST(TeraResultMerge, SummaryFlagsAndEmpty) {
    TeraResult r("q", 0, 100, 255, nullptr);
    EXPECT_TRUE(summary(r).empty());
    // Drops the summary made while the result was empty, so that the next one is built from the
    // candidates added below.
    r.clear_summary();
    unsigned ids[] = {1, 2};
    r.add(100, TeraCand::create("c", 2, ids));
    r.add(100, make_cand(r.arena, "d", {3}));
    EXPECT_EQ(summary(r).size(), 3u);
    EXPECT_EQ(r.summary_flags, 0x3);
}

TEST(TeraResultMerge, SummaryAgainstSets) {
    // The fixed seed gives the same cases in each run, so a failing round can be repeated.
    std::mt19937 rng(11);
    for (int round = 0; round < 20; ++round) {
        TeraResult r("q", 0, 1000, 255, nullptr);
        std::map<unsigned, int> want;
        // At least two candidates are used, because a single one keeps its own order and would not
        // match the sorted expectation.
        int n = 2 + (int)(rng() % 8);
        for (int i = 0; i < n; ++i) {
            int q = 100 + (int)(rng() % 100);
            std::set<unsigned> s;
            int m = 1 + (int)(rng() % 6);
            while ((int)s.size() < m) s.insert(rng() % 40);
            // A new map entry starts at 0 and all qualities are at least 100, so the first sight
            // of an id sets its quality and later ones can only raise it. Id 0 is skipped, as the
            // summary never writes it.
            for (unsigned v : s)
                if (v != 0 && want[v] < q) want[v] = q;
            r.add(q, make_cand(r.arena, "x", std::vector<unsigned>(s.begin(), s.end())));
        }
        std::vector<std::pair<unsigned, int>> expected;
        for (auto& e : want) expected.push_back(e);
        EXPECT_EQ(summary(r), expected) << round;
    }
}

class InfoMergerTest : public ::testing::Test {
  protected:
    // The limit is shared by the whole process. Resetting it here rather than in the test body
    // also covers a test that ends early on a failed ASSERT.
    void TearDown() override { AceTracer::set("MAX_FILTER_LIST", 0); }
};

TEST_F(InfoMergerTest, UnionOfSortedLists) {
    unsigned a[] = {0, 3, 5, 9};
    unsigned b[] = {1, 5, 6};
    unsigned c[] = {2, 4};
    TeraInfoMerger m;
    m.add_list(a, 4, 0);
    m.add_list(b, 3, 0);
    m.add_list(c, 2, 10);
    // The total counts what was put in, 4 + 3 + 2, before the repeated 5 and the id 0 are dropped.
    // The union has only 7 ids.
    EXPECT_EQ(m.total, 9);
    AceAttach arena;
    unsigned* out;
    int n = m.max_filter_list(&out, &arena);
    // The list {2, 4} was added with offset 10 and appears as 12 and 14.
    EXPECT_EQ(std::vector<unsigned>(out, out + n), (std::vector<unsigned>{1, 3, 5, 6, 9, 12, 14}));
    m.clear();
    EXPECT_EQ(m.total, 0);
    // An empty merger returns 0 and sets the output pointer to null, so the stale pointer from the
    // call before can't be read by mistake.
    EXPECT_EQ(m.max_filter_list(&out, &arena), 0);
    EXPECT_EQ(out, nullptr);
}

TEST_F(InfoMergerTest, ManyListsGrowTheHeap) {
    std::vector<std::vector<unsigned>> lists(2500);
    TeraInfoMerger m;
    std::set<unsigned> want;
    for (size_t i = 0; i < lists.size(); ++i) {
        // Each list is ascending, since 3i + 7 is greater than i + 1. Many values repeat across
        // the lists: 7, for example, comes from list 0 and from list 6.
        lists[i] = {(unsigned)i + 1, (unsigned)(i * 3 + 7)};
        want.insert(lists[i].begin(), lists[i].end());
        m.add_list(lists[i].data(), 2, 0);
    }
    AceAttach arena;
    unsigned* out;
    int n = m.max_filter_list(&out, &arena);
    EXPECT_EQ(std::vector<unsigned>(out, out + n), std::vector<unsigned>(want.begin(), want.end()));
}

// Close ids are merged through a bit per id, thin ones and unsorted lists
// through the heap: every way gives the heap's list (ascending, unique, no
// id 0 and none beyond 32 bits, offsets applied).
TEST_F(InfoMergerTest, DenseSparseAndUnsortedListsGiveTheHeapsUnion) {
    std::mt19937 rng(17);
    for (int round = 0; round < 40; ++round) {
        // Every fourth round draws ids from the full 32-bit range; the others stay below 3000,
        // where lists overlap heavily.
        const bool sparse = round % 4 == 3;
        std::vector<std::vector<unsigned>> lists(1 + rng() % 30);
        std::vector<int> offsets;
        // 64-bit values keep an id plus its offset from wrapping, so sums below 1 or beyond 32
        // bits can be told apart and left out.
        std::set<int64_t> want;
        TeraInfoMerger m;
        for (auto& l : lists) {
            std::set<unsigned> ids;
            const unsigned n = 1 + rng() % 50;
            for (unsigned i = 0; i < n; ++i) ids.insert(sparse ? rng() : unsigned(rng() % 3000));
            l.assign(ids.begin(), ids.end());
            // Every fifth round shifts each list by its own offset from -100 to 99. Rounds 15 and
            // 35 are sparse as well, so the two conditions are also met together.
            const int offset = round % 5 == 0 ? int(rng() % 200) - 100 : 0;
            offsets.push_back(offset);
            for (unsigned v : l)
                if (int64_t(v) + offset > 0 && int64_t(v) + offset <= 0xFFFFFFFFLL)
                    want.insert(int64_t(v) + offset);
        }
        for (size_t i = 0; i < lists.size(); ++i)
            m.add_list(lists[i].data(), int(lists[i].size()), offsets[i]);
        AceAttach arena;
        unsigned* out = nullptr;
        const int n = m.max_filter_list(&out, &arena);
        ASSERT_GE(n, 0) << round;
        EXPECT_EQ(std::vector<int64_t>(out, out + n), std::vector<int64_t>(want.begin(), want.end()))
            << round;
    }
    // Ids beyond 32 bits are left out; an unsorted list is read as the heap
    // reads it (an id below the last one written is dropped).
    unsigned high[] = {4294967290u, 4294967295u};
    unsigned low[] = {3, 7};
    unsigned unsorted[] = {5, 2, 9};
    TeraInfoMerger m;
    // 4294967290 + 2 still fits into 32 bits and is kept, while 4294967295 + 2 does not. It has to
    // be left out rather than wrap round to 1.
    m.add_list(high, 2, 2);
    m.add_list(low, 2, 0);
    AceAttach arena;
    unsigned* out = nullptr;
    int n = m.max_filter_list(&out, &arena);
    EXPECT_EQ(std::vector<unsigned>(out, out + n), (std::vector<unsigned>{3, 7, 4294967292u}));
    TeraInfoMerger u;
    u.add_list(unsorted, 3, 0);
    n = u.max_filter_list(&out, &arena);
    EXPECT_EQ(std::vector<unsigned>(out, out + n), (std::vector<unsigned>{5, 9}));
}

TEST_F(InfoMergerTest, TooManyIdsGiveTheAllFilter) {
    std::vector<unsigned> ids(150);
    for (unsigned i = 0; i < 150; ++i) ids[i] = i + 1;
    AceAttach arena;
    unsigned* out;
    {
        AceTracer::set("MAX_FILTER_LIST", 100);
        TeraInfoMerger m;
        m.add_list(ids.data(), 100, 0);
        m.add_list(ids.data() + 100, 50, 0);
        // 100 + 50 ids exceed the limit of 100, and the answer is the single id 0. An ordinary
        // union never writes 0, so this list can't be confused with a real one.
        ASSERT_EQ(m.max_filter_list(&out, &arena), 1);
        EXPECT_EQ(out[0], 0u);
    }
    {
        AceTracer::set("MAX_FILTER_LIST", 200);
        TeraInfoMerger m;
        m.add_list(ids.data(), 150, 0);
        EXPECT_EQ(m.max_filter_list(&out, &arena), 150);
    }
    {
        AceTracer::set("MAX_FILTER_LIST", 0);
        TeraInfoMerger m;
        m.add_list(ids.data(), 5, 0);
        // The overflow mark alone forces the same answer, though there are only 5 ids and no limit
        // is set.
        m.overflow = 1;
        ASSERT_EQ(m.max_filter_list(&out, &arena), 1);
        EXPECT_EQ(out[0], 0u);
    }
}

TEST(TeraResultMerge, AddPhoneticReratesAndAddsPurePhoneticIds) {
    AceTracer::set("MAX_PHONETIC_DIFF", 30);
    // The table lets the query rate the text "mayer" at 150, which is the literal half of id 3, an
    // id that only the phonetic result has.
    TeraResult literal("meier", 100, 100, 255, new TableQuery({{"mayer", 150}}));
    literal.flags |= TeraResult::FLAG_PHONETIC_TEXT;
    literal.add(240, make_id_cand("meier", 1));
    literal.add(200, make_id_cand("maier", 2));
    TeraResult phonetic("MR", 0, 100, 255, nullptr);
    phonetic.add(250, make_id_cand("MR", 2));
    phonetic.add(220, make_id_cand("MR", 3));
    phonetic.add(10, make_id_cand("MR", 4));
    auto source = [](unsigned id, AceAttach* arena) -> const char* {
        return id == 3 ? arena->strdup("mayer") : nullptr;
    };
    // The 2 matches the phonetic ids that found a place: 2 re-rates a literal candidate and 3 is
    // added. Id 1 has no phonetic partner, and id 4 is refused.
    EXPECT_EQ(literal.add_phonetic(&phonetic, 50, source), 2);
    // The blend takes the literal quality, the phonetic quality and the weight. A phonetic quality
    // of -1 stands for a candidate without a phonetic hit, and a literal 0 for an id without a
    // text.
    int q1 = TeraEval::max_phonetic_diff(240, -1, 50);
    int q2 = TeraEval::max_phonetic_diff(200, 250, 50);
    int q3 = TeraEval::max_phonetic_diff(150, 220, 50);
    int q4 = TeraEval::max_phonetic_diff(0, 10, 50);
    ASSERT_LT(q4, 100);
    EXPECT_EQ(literal.unresolved_best, q4);
    std::map<int, int> got;
    std::string joined;
    for (const CandView& v : contents(literal)) {
        // For unresolved candidates the view's count is the entry id, so the map is keyed by id.
        got[v.count] = v.quality;
        if (v.count == 3) joined = v.string;
    }
    EXPECT_EQ(got, (std::map<int, int>{{1, q1}, {2, q2}, {3, q3}}));
    // With FLAG_PHONETIC_TEXT set, "|meier" follows the fetched text; the next test leaves the
    // flag out and gets "mayer" alone. The candidate key ends at "|", so the addition doesn't
    // change which candidates count as equal.
    EXPECT_EQ(joined, "mayer|meier");
    EXPECT_TRUE(consistent(literal));
    AceTracer::set("MAX_PHONETIC_DIFF", 0);
}

TEST(TeraResultMerge, AddPhoneticTakesTheCallersRatingsAndAsksForTakenTextsOnly) {
    AceTracer::set("MAX_PHONETIC_DIFF", 30);
    TeraResult literal("meier", 100, 100, 255, new TableQuery({{"mayer", 150}, {"meyer", 90}}));
    literal.add(240, make_id_cand("meier", 1));
    // An id offered more than once keeps its best phonetic quality, also
    // when its offers are not neighbours (id 3 at 180 and at 220).
    TeraResult phonetic("MR", 0, 100, 255, nullptr);
    phonetic.add(180, make_id_cand("MR", 3));
    phonetic.add(250, make_id_cand("MR", 1));
    phonetic.add(220, make_id_cand("MR", 3));
    phonetic.add(200, make_id_cand("MR", 5));
    phonetic.add(100, make_id_cand("MR", 4));
    std::map<unsigned, int> asked;
    auto source = [&asked](unsigned id, AceAttach* arena) -> const char* {
        ++asked[id];
        return id == 3 ? arena->strdup("mayer") : id == 5 ? arena->strdup("meyer") : nullptr;
    };
    // Id 3 is rated by the caller (as the query rates its text), id 5 is left
    // to the query, id 4 rated so low that it is not taken.
    auto rate = [](unsigned id) { return id == 3 ? 150 : id == 4 ? 0 : -1; };
    EXPECT_EQ(literal.add_phonetic(&phonetic, 50, source, rate), 3);
    std::map<int, int> got;
    std::map<int, std::string> text;
    for (const CandView& v : contents(literal)) {
        got[v.count] = v.quality;
        text[v.count] = v.string;
    }
    const int q5 = TeraEval::max_phonetic_diff(90, 200, 50);
    // Makes sure that id 5 belongs in the expected map: its text rates only 90, below the minimum
    // of 100, and it is the blend with the phonetic 200 that has to reach it.
    ASSERT_GE(q5, 100);
    EXPECT_EQ(got, (std::map<int, int>{{1, TeraEval::max_phonetic_diff(240, 250, 50)},
                                       {3, TeraEval::max_phonetic_diff(150, 220, 50)},
                                       {5, q5}}));
    EXPECT_EQ(text[3], "mayer");
    EXPECT_EQ(text[5], "meyer");
    // Each text is fetched once, even for id 3 with its two offers. Id 1 already has a literal
    // candidate and id 4 is not taken, so neither is asked for.
    EXPECT_EQ(asked, (std::map<unsigned, int>{{3, 1}, {5, 1}}));
    EXPECT_EQ(literal.unresolved_best, TeraEval::max_phonetic_diff(0, 100, 50));
    EXPECT_TRUE(consistent(literal));
    AceTracer::set("MAX_PHONETIC_DIFF", 0);
}

TEST(TeraResultMerge, AddPhoneticIdsFindEveryLiteralIdAmongThePhoneticOnes) {
    // A literal candidate meets the phonetic id of its own entry wherever
    // that id lies among the phonetic ones (first, last, middle, between,
    // outside), for odd and even counts: it takes the id's phonetic quality
    // and uses it up; the others keep their literal quality alone.
    AceTracer::set("MAX_PHONETIC_DIFF", 30);
    for (int n = 1; n <= 9; ++n) {
        SCOPED_TRACE(testing::Message() << n << " phonetic ids");
        std::vector<TeraResult::PhoneticId> ids;
        for (int i = 1; i <= n; ++i) ids.push_back(TeraResult::PhoneticId{10 * i, 200 + i, false});
        const int middle = 10 * ((n + 1) / 2);
        // For n = 4 the phonetic ids are 10 to 40 and this set is 5, 10, 20, 25, 35, 40 and 45:
        // hits at both ends and in the middle, and misses before, between and after them. For
        // small n some of the values coincide, and the set keeps them once.
        std::set<int> literal = {5, 10, 10 * n, 10 * n + 5, middle, middle + 5, 10 * n - 5};
        TeraResult r("q", 200, 100, 255, new TableQuery({}));
        for (int id : literal) r.add(240, make_id_cand("x", id));
        // Purely phonetic ids rate 0, which blends below the minimum: none
        // of them is taken.
        r.add_phonetic_ids(ids.data(), n, 50, TeraStringSource(), [](unsigned) { return 0; });
        std::map<int, int> want, got;
        for (int id : literal) {
            // Repeats the rule that built the ids: with n = 4, id 20 has the phonetic quality 202,
            // while 25 and 45 have no partner and get -1.
            const int phonetic = id % 10 == 0 && id <= 10 * n ? 200 + id / 10 : -1;
            want[id] = TeraEval::max_phonetic_diff(240, phonetic, 50);
        }
        for (const CandView& v : contents(r)) got[v.count] = v.quality;
        EXPECT_EQ(got, want);
        for (const TeraResult::PhoneticId& z : ids)
            EXPECT_EQ(z.used, literal.count(static_cast<int>(z.id)) > 0) << z.id;
    }
    AceTracer::set("MAX_PHONETIC_DIFF", 0);
}

TEST(TeraResultMerge, AddPhoneticIdsRateARefusedIdJustAboveTheBestRejected) {
    // Id 1 is rated in the first pass (its bound is unknown) and blends to
    // 130, below the minimum; id 2 is refused by its exact bound, whose
    // blend (150) lies just above that: it is rated afterwards and raises
    // unresolved_best to its blend, as a blend that rates every id does.
    AceTracer::set("MAX_PHONETIC_DIFF", 40);
    for (bool bounded : {false, true}) {
        SCOPED_TRACE(bounded ? "bounded" : "unbounded");
        TeraResult r("q", 200, 10, 255, new TableQuery({}));
        std::vector<TeraResult::PhoneticId> ids = {{1, 150, false}, {2, 150, false}};
        // Only id 2 gets a bound, equal to the rating that the callback will return for it. In the
        // other round the field keeps its default.
        if (bounded) ids[1].most = 150;
        std::set<unsigned> asked;
        r.add_phonetic_ids(ids.data(), 2, 50, TeraStringSource(), [&asked](unsigned id) {
            asked.insert(id);
            return id == 1 ? 100 : 150;
        });
        // The figure fits a gap held to 40 at equal weights: the rating 100 counts as 110 against
        // the phonetic 150, and halfway between them is 130.
        ASSERT_EQ(TeraEval::max_phonetic_diff(100, 150, 50), 130);
        EXPECT_EQ(r.unresolved_best, TeraEval::max_phonetic_diff(150, 150, 50));
        EXPECT_EQ(r.num_cands(), 0);
        EXPECT_EQ(asked, (std::set<unsigned>{1, 2}));
    }
    AceTracer::set("MAX_PHONETIC_DIFF", 0);
}

TEST(TeraResultMerge, AddPhoneticIdsTakeAnIdWhoseBoundMeetsTheRisenMinimum) {
    // The limit of 2 raises the minimum to 170 when id 1 comes (the
    // literal candidates blend to 180 and 160, and 160 leaves); id 2's
    // exact bound blends to 170 too: it is rated and taken at the risen
    // minimum, as a blend that rates every id takes it, while id 3's bound
    // (165) lies below it: refused, it is rated only for unresolved_best.
    AceTracer::set("MAX_PHONETIC_DIFF", 40);
    for (bool bounded : {false, true}) {
        SCOPED_TRACE(bounded ? "bounded" : "unbounded");
        TeraResult r("q", 100, 2, 255, new TableQuery({}));
        r.add(200, make_id_cand("a", 100));
        r.add(180, make_id_cand("b", 101));
        std::vector<TeraResult::PhoneticId> ids = {{1, 170, false}, {2, 170, false}, {3, 165, false}};
        if (bounded) {
            ids[1].most = 170;
            ids[2].most = 165;
        }
        std::set<unsigned> asked;
        r.add_phonetic_ids(ids.data(), 3, 50, TeraStringSource(), [&asked](unsigned id) {
            asked.insert(id);
            return id == 3 ? 165 : 170;
        });
        ASSERT_EQ(TeraEval::max_phonetic_diff(200, -1, 50), 180);
        ASSERT_EQ(TeraEval::max_phonetic_diff(180, -1, 50), 160);
        std::vector<std::pair<int, int>> got;  // (quality, entry id)
        for (const CandView& c : contents(r)) got.emplace_back(c.quality, c.count);
        // Three candidates remain although two are wanted. Ids 1 and 2 tie at 170, and leaving out
        // that quality would keep only one candidate. Id 2 was taken later and stands before id 1.
        EXPECT_EQ(got, (std::vector<std::pair<int, int>>{{170, 2}, {170, 1}, {180, 100}}));
        EXPECT_EQ(r.min_value, 170);
        EXPECT_EQ(r.unresolved_best, 165);
        EXPECT_EQ(asked, (std::set<unsigned>{1, 2, 3}));
    }
    AceTracer::set("MAX_PHONETIC_DIFF", 0);
}

TEST(TeraResultMerge, AddPhoneticIdsBoundsKeepTheBlendOfEveryRating) {
    // Ids refused by their bound are rated only while they may raise
    // unresolved_best: the candidates, their order, the minimum and
    // unresolved_best stay those of the blend that rates every id, with the
    // bounds exact, loose or absent, while the result's limit raises its
    // minimum during the blend.
    AceTracer::set("MAX_PHONETIC_DIFF", 40);
    // Spreads the ratings between 20 and 219 in a fixed but irregular way; id 1, for example, gets
    // 48 + 20 = 68.
    auto rating = [](unsigned id) { return static_cast<int>((id * 37u + 11u) % 200u) + 20; };
    struct Case {
        int cands;  // the result's candidate limit
        int slack;  // added to each exact rating for the bound (-1: no bound)
    };
    // With a limit of 3 the minimum rises during the blend. With 50 the limit is never reached, as
    // at most 42 candidates can come together.
    for (const Case& k : {Case{3, 0}, Case{3, 9}, Case{50, 0}, Case{50, 30}, Case{3, -1}}) {
        SCOPED_TRACE(testing::Message() << "cands " << k.cands << " slack " << k.slack);
        auto blend = [&](bool bounded, std::set<unsigned>* asked) {
            auto r = std::make_unique<TeraResult>("q", 120, k.cands, 255, new TableQuery({}));
            r->add(200, make_id_cand("a", 2));
            r->add(150, make_id_cand("b", 9));
            std::vector<TeraResult::PhoneticId> ids;
            for (unsigned id = 1; id <= 40; ++id) {
                TeraResult::PhoneticId z{id, static_cast<int>((id * 53u) % 256u), false};
                // A bound must not lie below the real rating, or an id could be refused wrongly;
                // the slack is therefore only ever added. The largest sum here is 219 + 30 = 249,
                // which fits into the byte.
                if (bounded && k.slack >= 0)
                    z.most = static_cast<uint8_t>(std::min(rating(id) + k.slack, 255));
                ids.push_back(z);
            }
            auto rate = [&](unsigned id) {
                asked->insert(id);
                return rating(id);
            };
            r->add_phonetic_ids(ids.data(), static_cast<int>(ids.size()), 50, TeraStringSource(), rate);
            return r;
        };
        std::set<unsigned> all, some;
        // The run without bounds is the reference. Both runs start from freshly built results and
        // ids, because the blend changes them.
        auto want = blend(false, &all);
        auto got = blend(true, &some);
        EXPECT_EQ(contents(*got), contents(*want));
        EXPECT_EQ(got->min_value, want->min_value);
        EXPECT_EQ(got->unresolved_best, want->unresolved_best);
        EXPECT_TRUE(consistent(*got));
        // With exact bounds at least one rating must have been saved. Without this check the test
        // would also pass if the bounds were ignored. Loose bounds make no such promise.
        if (k.slack == 0) {
            EXPECT_LT(some.size(), all.size());
        }
    }
    AceTracer::set("MAX_PHONETIC_DIFF", 0);
}

}  // namespace
