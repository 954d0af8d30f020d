/*
 * Runs the operations that rework a whole DastResult on small hand-built results and compares what
 * is left, in order, with the expected ids, qualities and candidates. The helpers build a result
 * from a short table of suggestions, make candidates whose text lives in a given result, and
 * flatten suggestions to vectors so that one comparison checks both content and order. Suggestions
 * belong to the result as a whole, while candidates and statuses belong to one field, and merging
 * or concatenating has to combine all of them. Calls within a test build on what earlier calls
 * left, so their order matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/test_support.h"
#include "dare/result/dast_result.h"

namespace {

// The base class supplies defaults_, where reported messages are looked up, and path(), which
// names the scratch files of the sort test.
class DastResultOpsTest : public AceTempDirTest {};

// One row for make(). strings[f] goes to field f, and a shorter list leaves the later fields
// unset, so {"K"} on two fields gives no value for field 1.
struct Sugg {
    int quality;
    uint32_t id;
    std::vector<const char*> strings;
};

// A result of n fields with the given suggestions appended.
DastResult* make(int n, const std::vector<Sugg>& suggs) {
    // The caller owns the result and has to delete it, unless merge() or concat() takes it over.
    DastResult* r = new DastResult(n, 0, 0, 10);
    int first = r->get_num_suggs();
    // Position -1 appends blank suggestions that already have a record, so the loop can set
    // quality and strings right away.
    r->add_suggs(int(suggs.size()), -1);
    for (size_t i = 0; i < suggs.size(); i++) {
        DastSuggestion* s = r->get_sugg(first + int(i));
        s->set_quality(suggs[i].quality);
        s->recordId = suggs[i].id;
        for (size_t f = 0; f < suggs[i].strings.size(); f++) s->set_rep(int(f), suggs[i].strings[f]);
    }
    return r;
}

std::vector<int> qualities(const DastResult& r) {
    std::vector<int> q;
    for (int i = 0; i < r.get_num_suggs(); i++) q.push_back(r.get_sugg(i)->get_quality());
    return q;
}

// Blank suggestions show as id 0, so the expected vectors also tell where new entries sit.
std::vector<uint32_t> ids(const DastResult& r) {
    std::vector<uint32_t> v;
    for (int i = 0; i < r.get_num_suggs(); i++) v.push_back(r.get_sugg(i)->get_record_id());
    return v;
}

// The text is copied into r's memory, so the candidate is meant for r or for a result that takes
// over that memory.
DastCandidate cand(DastResult& r, const char* rep, int status, int hits, int quality) {
    DastCandidate c;
    c.rep = r.copy_text(rep);
    c.status = status;
    c.hits = hits;
    c.quality = quality;
    return c;
}

TEST_F(DastResultOpsTest, Cut) {
    std::unique_ptr<DastResult> r(make(1, {{200, 1, {}}, {190, 2, {}}, {180, 3, {}}}));
    // cut returns the number of suggestions removed: 0 when the limit 5 is above the count of 3,
    // later 1 when 3 shrink to 2, and 2 when those are cut to 0.
    EXPECT_EQ(r->cut(5), 0);
    EXPECT_EQ(r->get_num_suggs(), 3);
    // A negative length also returns 0 and changes nothing, so only the message tells it from a
    // limit that is too high.
    EXPECT_EQ(r->cut(-1), 0);
    EXPECT_TRUE(
        defaults_.has("DastResult::cut was called with invalid length '-1'. Size must be a "
                      "positive number."));
    EXPECT_EQ(r->cut(2), 1);
    EXPECT_EQ(ids(*r), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(r->get_max_suggs(), 2);
    EXPECT_EQ(r->cut(0), 2);
    EXPECT_EQ(r->get_num_suggs(), 0);
}

TEST_F(DastResultOpsTest, MergeKeepsTheBetterRecordAndEveryBlank) {
    // Record 17 is in both lists, and b's entry at 210 beats the one at 200, which gives 230, 210,
    // 200, 150, 150. Id 0 does not count as a shared record, so both blanks stay. The pointers are
    // raw because a successful merge destroys b.
    DastResult* a = make(1, {{230, 5, {"a5"}}, {200, 17, {"a17"}}, {150, 0, {"blankA"}}});
    DastResult* b = make(1, {{210, 17, {"b17"}}, {200, 9, {"b9"}}, {150, 0, {"blankB"}}});
    EXPECT_EQ(a->merge(b), 0);  // b is destroyed
    EXPECT_EQ(ids(*a), (std::vector<uint32_t>{5, 17, 9, 0, 0}));
    EXPECT_EQ(qualities(*a), (std::vector<int>{230, 210, 200, 150, 150}));
    EXPECT_STREQ(a->get_sugg(1)->get_field_rep(0), "b17");
    EXPECT_STREQ(a->get_sugg(3)->get_field_rep(0), "blankA");  // this result's first on equal
    EXPECT_EQ(a->get_max_suggs(), 5);
    delete a;

    // Equal quality: this result's entry of record 17 stays.
    a = make(1, {{200, 17, {"mine"}}});
    b = make(1, {{200, 17, {"theirs"}}});
    EXPECT_EQ(a->merge(b), 0);
    ASSERT_EQ(a->get_num_suggs(), 1);
    EXPECT_STREQ(a->get_sugg(0)->get_field_rep(0), "mine");
    delete a;

    // Field counts differ: nothing changes and b stays the caller's.
    a = make(1, {{200, 1, {}}});
    b = make(2, {{200, 2, {}}});
    EXPECT_EQ(a->merge(b), -1);
    EXPECT_EQ(a->concat(b), -1);
    EXPECT_EQ(a->get_num_suggs(), 1);
    EXPECT_EQ(b->get_num_suggs(), 1);
    delete a;
    delete b;
}

TEST_F(DastResultOpsTest, MergeCombinesStatusesAndCandidates) {
    DastResult* a = new DastResult(2, 0, 0, 0);
    DastResult* b = new DastResult(2, 0, 0, 0);
    // X differs in quality and status between the two lists, 220 with status 4 and 180 with status
    // 3, and still becomes one candidate with 3 + 4 = 7 hits. Merging compares the text alone,
    // unlike set_cands, which also looks at the quality.
    DastCandidate ca[] = {cand(*a, "X", 4, 3, 220), cand(*a, "Z", 4, 1, 100)};
    DastCandidate cb[] = {cand(*b, "Y", 4, 2, 230), cand(*b, "X", 3, 4, 180)};
    a->set_cands(0, 2, ca, true);
    b->set_cands(0, 2, cb, true);
    a->get_field_status(0)->numRecords = 10;
    b->get_field_status(0)->numRecords = 5;
    // Field 1 has no candidates, so BLACK can reach a only by merging the statuses themselves.
    b->get_field_status(1)->status = DastStatus::BLACK;
    // Without a current field of its own, a takes over b's field 1.
    a->set_curr_field(-1);
    b->set_curr_field(1);
    EXPECT_EQ(a->merge(b), 0);
    ASSERT_EQ(a->get_num_alts_field(0), 3);
    // Merged by quality (Y 230 first), X deduplicated with the hits summed,
    // then resorted by the default order.
    EXPECT_STREQ(a->get_alt_field(0, 0)->get_rep(), "Y");
    EXPECT_STREQ(a->get_alt_field(0, 1)->get_rep(), "X");
    EXPECT_EQ(a->get_alt_field(0, 1)->get_num_hits(), 7);
    EXPECT_STREQ(a->get_alt_field(0, 2)->get_rep(), "Z");
    // Record counts are added, 10 + 5, while the best candidate is the higher of the two, 230 from
    // Y.
    EXPECT_EQ(a->get_field_status(0)->num_records(), 15);
    EXPECT_EQ(a->get_field_status(0)->best_cand(), 230);
    EXPECT_EQ(a->get_field_status(1)->get_status(), DastStatus::BLACK);
    EXPECT_EQ(a->get_curr_field(), 1);
    delete a;
}

TEST_F(DastResultOpsTest, ConcatMakesOneCandidatePerRep) {
    DastResult* a = new DastResult(1, 0, 0, 0);
    DastResult* b = new DastResult(1, 0, 0, 0);
    // W at 250 is better than X at 200, yet X must stay first: concat puts b's candidates behind
    // a's own and only folds equal texts together.
    DastCandidate ca[] = {cand(*a, "X", 4, 3, 200)};
    DastCandidate cb[] = {cand(*b, "W", 4, 1, 250), cand(*b, "X", 4, 4, 200)};
    a->set_cands(0, 1, ca, true);
    b->set_cands(0, 2, cb, true);
    b->add_suggs(2, -1);
    b->get_sugg(0)->recordId = 3;
    b->get_sugg(1)->recordId = 3;  // no deduplication in concat
    EXPECT_EQ(a->concat(b), 0);
    ASSERT_EQ(a->get_num_alts_field(0), 2);
    EXPECT_STREQ(a->get_alt_field(0, 0)->get_rep(), "X");  // no resort
    EXPECT_EQ(a->get_alt_field(0, 0)->get_num_hits(), 7);
    EXPECT_STREQ(a->get_alt_field(0, 1)->get_rep(), "W");  // text of b's adopted arena
    EXPECT_EQ(a->get_num_suggs(), 2);
    delete a;
}

TEST_F(DastResultOpsTest, CopyAndCopySuggestions) {
    std::unique_ptr<DastResult> r(make(2, {{250, 1, {"a", "b"}}, {240, 2, {"c"}}, {230, 3, {}}}));
    r->set_reason("TOO_MANY");
    r->set_rule("r1");
    r->set_category(DastResult::SUGGEST);
    r->set_size_context(42);
    r->set_undo_redo(0, 1);
    r->get_field_status(1)->name = r->copy_text("CITY");
    r->get_field_status(1)->best = 99;
    r->get_sugg(1)->pending = 1;
    DastCandidate c[] = {cand(*r, "Rome", 4, 2, 200)};
    r->set_cands(1, 1, c, true);
    r->set_cand_order(1, 2);

    // The end is exclusive, so 1 to 2 copies just record 2, together with the candidates, statuses
    // and settings of the whole result.
    std::unique_ptr<DastResult> part(DastResult::copy(*r, 1, 2));
    // Changing the source after the copy shows that part has its own texts; a shared one would now
    // read "changed".
    r->get_sugg(1)->set_rep(0, "changed");
    r->set_rep_idx(1, 0, "changed");
    EXPECT_EQ(part->get_num_suggs(), 1);
    EXPECT_EQ(part->get_max_suggs(), 3);  // the source's count
    EXPECT_STREQ(part->get_sugg(0)->get_field_rep(0), "c");
    // Follows from the pending mark on record 2, the one suggestion copied.
    EXPECT_EQ(part->get_transformation_pending(), 1);
    EXPECT_STREQ(part->get_reason(), "TOO_MANY");
    EXPECT_STREQ(part->get_rule(), "r1");
    EXPECT_EQ(part->get_category(), DastResult::SUGGEST);
    EXPECT_EQ(part->get_size_context(), 42);
    EXPECT_EQ(part->can_undo(), 0);
    EXPECT_EQ(part->get_creation_time(), r->get_creation_time());
    EXPECT_STREQ(part->get_field_status(1)->get_field_name(), "CITY");
    EXPECT_EQ(part->get_field_status(1)->best_cand(), 200);  // raised by Rome
    EXPECT_STREQ(part->get_alt_field(1, 0)->get_rep(), "Rome");
    EXPECT_EQ(part->get_cand_order(1), 2);

    // An end of -1 means up to the last suggestion, and limits outside the list are clipped: -4 to
    // 2 copies indexes 0 and 1, 1 to 99 copies 1 and 2. A range with nothing in it returns 0 and
    // not -1.
    const struct {
        int from, to, copied;
        std::vector<uint32_t> ids;
    } ranges[] = {{0, -1, 3, {1, 2, 3}}, {-4, 2, 2, {1, 2}}, {1, 99, 2, {2, 3}},
                  {2, 1, 0, {}},         {5, -1, 0, {}},     {3, 3, 0, {}}};
    for (const auto& row : ranges) {
        DastResult target(2, 0, 0, 0);
        // This blank has id 0 and is in none of the expected lists, so the copy has to replace old
        // suggestions even when the range is empty.
        target.add_suggs(1, -1);
        EXPECT_EQ(target.copy_suggestions(*r, row.from, row.to), row.copied) << row.from << " " << row.to;
        EXPECT_EQ(ids(target), row.ids);
    }
    EXPECT_TRUE(
        defaults_.has("Invalid range while copying suggestions. From value 5 is greater "
                      "than the number of records 3"));
    DastResult other(3, 0, 0, 0);
    EXPECT_EQ(other.copy_suggestions(*r, 0, -1), -1);
    EXPECT_TRUE(defaults_.has("Incompatible number of fields while trying to copy suggestions"));
    // A default reporter that throws on the range's warning: the copy made
    // so far is freed (the sanitizers' leak check sees it).
    struct Throwing : AceReporter {
        int write(const char*) override { throw AceException("reporter failed"); }
        // Forwards to the other overload, so the exception comes whichever one reports the
        // warning.
        int write(const char* text, const char*) override { return write(text); }
    } throwing;
    AceReporter::set_as_default(&throwing);
    EXPECT_THROW(DastResult::copy(*r, 5, -1), AceException);
    // Must happen before throwing goes out of scope, or the default reporter would point to a
    // destroyed object.
    AceReporter::set_as_default(&defaults_);
}

TEST_F(DastResultOpsTest, DedupSuggsKeepsTheFirstBest) {
    std::unique_ptr<DastResult> r(make(
        1, {{200, 1, {"s"}}, {230, 2, {"s"}}, {230, 3, {"s"}}, {100, 4, {"t"}}, {90, 5, {}}, {95, 6, {""}}}));
    // Field 0 splits the entries into s (1, 2, 3), t (4) and empty (5, 6). Records 2 and 3 tie at
    // 230 and the earlier one stays; among the empty ones 95 beats 90.
    EXPECT_EQ(r->dedup_suggs(0), 3);
    EXPECT_EQ(ids(*r), (std::vector<uint32_t>{2, 4, 6}));  // a missing string counts as ""
    EXPECT_EQ(r->get_max_suggs(), 3);
    EXPECT_EQ(r->dedup_suggs(1), -1);
    // A negative field stands for the current one, so with no current field the call has nothing
    // to work on and fails.
    r->set_curr_field(-1);
    EXPECT_EQ(r->dedup_suggs(-1), -1);
}

TEST_F(DastResultOpsTest, GroupSuggsJoinsTheValues) {
    // Fields: 0 grouping key, 1 city.
    std::unique_ptr<DastResult> r(make(2, {{200, 1, {"K", "X"}},
                                           {180, 2, {"L", "A|B"}},
                                           {230, 3, {"K", "Y"}},
                                           {180, 4, {"L", "B|C"}},
                                           {100, 5, {"K", "X|Z"}},
                                           {50, 6, {"L"}}}));
    // For K, record 3 leads with 230, so its Y comes first, record 1 adds X, and record 5 adds
    // only Z because X is already there. Values are split at the bar and compared piece by piece,
    // which is also how A|B and B|C become A|B|C. The return value is the number of groups left.
    EXPECT_EQ(r->group_suggs(0), 2);
    ASSERT_EQ(r->get_num_suggs(), 2);
    EXPECT_EQ(r->get_sugg(0)->get_quality(), 230);
    EXPECT_EQ(r->get_sugg(0)->get_record_id(), 3u);
    EXPECT_STREQ(r->get_sugg(0)->get_field_rep(1), "Y|X|Z");
    EXPECT_STREQ(r->get_sugg(0)->get_field_rep(0), "K");
    EXPECT_EQ(r->get_sugg(1)->get_record_id(), 2u);  // the earlier on equal quality
    EXPECT_STREQ(r->get_sugg(1)->get_field_rep(1), "A|B|C");
    EXPECT_EQ(r->group_suggs(2), -1);

    // The city example: X at 200, then Y at 230, one grouping string.
    std::unique_ptr<DastResult> city(make(2, {{200, 1, {"G", "X"}}, {230, 2, {"G", "Y"}}}));
    // The better record comes second here and must take the lead from the one already seen, and
    // with it the front place in the joined value.
    EXPECT_EQ(city->group_suggs(0), 1);
    EXPECT_EQ(city->get_sugg(0)->get_quality(), 230);
    EXPECT_STREQ(city->get_sugg(0)->get_field_rep(1), "Y|X");

    // An empty string takes the other's unchanged.
    std::unique_ptr<DastResult> empty(make(2, {{230, 1, {"G"}}, {200, 2, {"G", "P|Q"}}}));
    EXPECT_EQ(empty->group_suggs(0), 1);
    EXPECT_STREQ(empty->get_sugg(0)->get_field_rep(1), "P|Q");
}

TEST_F(DastResultOpsTest, FilterAndDedupCands) {
    std::unique_ptr<DastResult> r(make(1, {{200, 1, {"a"}}, {190, 2, {"b"}}, {180, 3, {}}, {170, 4, {"a"}}}));
    // filter removes the suggestions whose field equals the text and returns 0 on success, not a
    // count. The empty text matches record 3, which has no string.
    EXPECT_EQ(r->filter(0, "a"), 0);
    EXPECT_EQ(ids(*r), (std::vector<uint32_t>{2, 3}));
    EXPECT_EQ(r->filter(0, ""), 0);
    EXPECT_EQ(ids(*r), (std::vector<uint32_t>{2}));
    EXPECT_EQ(r->filter(1, "a"), -1);
    EXPECT_EQ(r->filter(0, nullptr), -1);

    DastCandidate c[] = {cand(*r, "b", 3, 1, 200), cand(*r, "a", 4, 1, 100), cand(*r, "b", 4, 1, 150),
                         cand(*r, "a", 4, 1, 100)};
    r->set_cands(0, 4, c, true);
    // Between the two b's, 200 with status 3 and 150 with status 4, the higher status outweighs
    // the higher quality, so 150 remains.
    EXPECT_EQ(r->dedup_cands(-1), 2);
    EXPECT_STREQ(r->get_alt_field(0, 0)->get_rep(), "b");
    EXPECT_EQ(r->get_alt_field(0, 0)->get_quality(), 150);
    EXPECT_STREQ(r->get_alt_field(0, 1)->get_rep(), "a");
    EXPECT_EQ(r->dedup_cands(3), -1);
}

TEST_F(DastResultOpsTest, SetCands) {
    DastResult r(2, 0, 0, 0);
    // Equal text and quality make one candidate. It gets the higher status 4, and a negative hit
    // count is kept instead of added, so the hits are -1 and not 3 - 1 = 2.
    DastCandidate two[] = {cand(r, "X", 3, 3, 200), cand(r, "X", 4, -1, 200)};
    EXPECT_EQ(r.set_cands(0, 2, two, false), 1);
    EXPECT_EQ(r.get_alt_field(0, 0)->get_status(), 4);
    EXPECT_EQ(r.get_alt_field(0, 0)->get_num_hits(), -1);
    EXPECT_EQ(r.get_field_status(0)->get_status(), 4);
    EXPECT_EQ(r.get_field_status(0)->best_cand(), 200);

    // Sorted by the default order; equal rep at another quality stays apart;
    // hits summed; only the first raises the status.
    DastCandidate more[] = {cand(r, "B", 3, 2, 180), cand(r, "A", 3, 5, 200), cand(r, "B", 3, 4, 180),
                            cand(r, "A", 3, 1, 150)};
    // Stored are A at 200, B at 180 with 2 + 4 hits, and A at 150; the return value is the number
    // kept after joining.
    EXPECT_EQ(r.set_cands(1, 4, more, false), 3);
    EXPECT_STREQ(r.get_alt_field(1, 0)->get_rep(), "A");
    EXPECT_STREQ(r.get_alt_field(1, 1)->get_rep(), "B");
    EXPECT_EQ(r.get_alt_field(1, 1)->get_num_hits(), 6);
    EXPECT_EQ(r.get_field_status(1)->get_status(), 3);
    EXPECT_EQ(r.get_field_status(1)->best_cand(), 200);

    // As is: every candidate raises; a negative quality counts 0.
    DastCandidate asIs[] = {cand(r, "...", 0, -2, -1), cand(r, "Z", 5, 1, 10)};
    EXPECT_EQ(r.set_cands(1, 2, asIs, true), 2);
    EXPECT_STREQ(r.get_alt_field(1, 0)->get_rep(), "...");
    EXPECT_EQ(r.get_field_status(1)->get_status(), 5);
    // Z brings only 10, and replacing the list does not lower a best value reached before.
    EXPECT_EQ(r.get_field_status(1)->best_cand(), 200);

    // A count of 0 clears the field, and the array may then be null.
    EXPECT_EQ(r.set_cands(1, 0, nullptr, false), 0);
    EXPECT_EQ(r.get_num_alts_field(1), 0);
    EXPECT_EQ(r.set_cands(2, 1, two, false), -1);
    EXPECT_EQ(r.set_cands(0, -1, two, false), -1);
}

TEST_F(DastResultOpsTest, CandidateOrders) {
    DastResult r(1, 0, 0, 0);
    // Order 0 goes by status, then quality: b1 and c5 (4, 200), a2 (4, 100), a9 (3, 200). Order 1
    // puts more hits first between b1 and c5, and order 2 sorts by text before status. A negative
    // order is the exact reverse: 1 gives c5 b1 a2 a9 and -1 gives a9 a2 b1 c5.
    DastCandidate c[] = {cand(r, "b", 4, 1, 200), cand(r, "a", 3, 9, 200), cand(r, "c", 4, 5, 200),
                         cand(r, "a", 4, 2, 100)};
    const struct {
        int order;
        const char* expected;  // reps and hits in turn
    } table[] = {{0, "b1 c5 a2 a9"},  {4, "b1 c5 a2 a9"},  {1, "c5 b1 a2 a9"}, {2, "a2 a9 b1 c5"},
                 {-1, "a9 a2 b1 c5"}, {-2, "c5 b1 a9 a2"}, {-4, "a9 a2 c5 b1"}};
    for (const auto& row : table) {
        // Stored as is, so every row starts from the same unsorted list and not from the previous
        // row's result.
        r.set_cands(0, 4, c, true);
        r.set_cand_order(0, row.order);
        r.resort();
        std::string got;
        for (int i = 0; i < 4; i++) {
            const DastCandidate* x = r.get_alt_field(0, i);
            if (i) got += ' ';
            got += std::string(x->get_rep()) + std::to_string(x->get_num_hits());
        }
        EXPECT_EQ(got, row.expected) << row.order;
    }
}

TEST_F(DastResultOpsTest, ResortEqualsAStableSortOfCoreutils) {
    std::mt19937 gen(38);
    std::uniform_int_distribution<int> q(0, 40);
    std::vector<Sugg> input;
    // With 41 possible qualities for 1000 entries ties are certain, and ids rise in input order,
    // so an unstable sort shows as ids out of order.
    for (uint32_t i = 1; i <= 1000; i++) input.push_back({200 + q(gen), i, {}});
    std::unique_ptr<DastResult> r(make(1, input));
    std::string in = path("keys.txt"), out = path("sorted.txt");
    {
        // The inner block closes the stream, which writes out the file before sort reads it.
        std::ofstream f(in);
        for (const Sugg& s : input) f << s.quality << '\t' << s.id << '\n';
    }
    // -k1,1nr compares only the first column, as a number and highest first; -s keeps equal keys
    // in input order instead of comparing whole lines.
    std::string cmd = "sort -s -t '\t' -k1,1nr " + in + " > " + out;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << "coreutils sort is needed for this test: " << cmd;
    std::ifstream f(out);
    std::vector<uint32_t> expected;
    int quality;
    uint32_t id;
    while (f >> quality >> id) expected.push_back(id);
    ASSERT_EQ(expected.size(), 1000u) << "sort gave no output";
    EXPECT_EQ(r->resort(), 0);
    EXPECT_EQ(ids(*r), expected);
}

TEST_F(DastResultOpsTest, AddRemoveMoveSwapShuffle) {
    std::unique_ptr<DastResult> r(make(1, {{10, 1, {}}, {20, 2, {}}, {30, 3, {}}}));
    EXPECT_EQ(r->add_suggs(2, 1), 5);  // inserted at 1
    EXPECT_EQ(ids(*r), (std::vector<uint32_t>{1, 0, 0, 2, 3}));
    // Position 7 lies past the 5 entries, so blanks fill 5 and 6 and the requested one lands on 7.
    // The return value is the new total.
    EXPECT_EQ(r->add_suggs(1, 7), 8);  // filled up to 7, then one more
    EXPECT_EQ(r->get_num_suggs(), 8);
    EXPECT_EQ(r->get_max_suggs(), 8);
    EXPECT_EQ(r->get_sugg(7)->record->get_num_fields(), 1);
    EXPECT_EQ(r->cut(5), 3);

    EXPECT_EQ(r->remove_sugg(1), 4);
    EXPECT_EQ(r->remove_sugg(4), -1);
    EXPECT_EQ(ids(*r), (std::vector<uint32_t>{1, 0, 2, 3}));
    // Moving shifts the entries in between: record 1 goes from index 0 to 3 and the other three
    // slide down by one.
    EXPECT_EQ(r->move_sugg(0, 3), 0);
    EXPECT_EQ(ids(*r), (std::vector<uint32_t>{0, 2, 3, 1}));
    EXPECT_EQ(r->move_sugg(3, 1), 0);
    EXPECT_EQ(ids(*r), (std::vector<uint32_t>{0, 1, 2, 3}));
    EXPECT_EQ(r->move_sugg(0, 4), 0);  // outside: unchanged
    EXPECT_EQ(r->swap_suggs(0, 3), 0);
    EXPECT_EQ(ids(*r), (std::vector<uint32_t>{3, 1, 2, 0}));
    EXPECT_EQ(r->swap_suggs(-1, 0), 0);
    EXPECT_EQ(ids(*r), (std::vector<uint32_t>{3, 1, 2, 0}));

    // The end is exclusive, so 2 to 2 is an empty but valid range, while an inverted one, a
    // negative start or an end past the 4 entries fails.
    EXPECT_EQ(r->shuffle_suggs(2, 2), 0);
    EXPECT_EQ(ids(*r), (std::vector<uint32_t>{3, 1, 2, 0}));
    EXPECT_EQ(r->shuffle_suggs(3, 2), -1);
    EXPECT_EQ(r->shuffle_suggs(-1, 2), -1);
    EXPECT_EQ(r->shuffle_suggs(0, 5), -1);
    EXPECT_EQ(r->shuffle_suggs(1, 4), 3);
    std::vector<uint32_t> v = ids(*r);
    EXPECT_EQ(v[0], 3u);
    // The shuffled order is random, so the tail is sorted first; what counts is that index 0
    // stayed put and no entry was lost or doubled.
    std::sort(v.begin() + 1, v.end());
    EXPECT_EQ(v, (std::vector<uint32_t>{3, 0, 1, 2}));

    DastResult c(2, 0, 0, 0);
    c.add_cands(1, 3);
    c.set_rep_idx(1, 2, "last");
    // Returns the number of candidates left, and later ones move down, so "last" goes from index 2
    // to 1.
    EXPECT_EQ(c.remove_cand_idx(1, 0), 2);
    EXPECT_STREQ(c.get_alt_field(1, 1)->get_rep(), "last");
    EXPECT_EQ(c.remove_cand_idx(1, 2), -1);
    EXPECT_EQ(c.remove_cand(0), -1);  // the current field 0 has none
    c.set_curr_field(1);
    EXPECT_EQ(c.remove_cand(0), 1);
    // Success is 0 here, not the number removed as with cut().
    EXPECT_EQ(c.cut_cands(1, 0), 0);
    EXPECT_EQ(c.get_num_alts_field(1), 0);
    c.add_cands(1, 3);
    EXPECT_EQ(c.cut_cands(1, 3), 0);  // not below the count: unchanged
    EXPECT_EQ(c.get_num_alts_field(1), 3);
    EXPECT_EQ(c.cut_cands(1, 1), 0);
    EXPECT_EQ(c.get_num_alts_field(1), 1);
}

}  // namespace
