/*
 * Checks the parts a DastResult is made of: its default values, the candidates and statuses of its
 * fields, and the records and suggestions that carry strings, infos and qualities. Values go in
 * through a setter and come back through a getter, and source texts are often changed afterwards
 * to prove that a copy was made. Much of the checking is on the error side, where a bad index
 * gives -1 or a null pointer and the object must stay as it was.
 */
#include "dare/result/dast_result.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <string>

#include "ace/core/test_support.h"

namespace {

// Collects reports in messages while a test runs, so that their wording can be checked. TearDown
// must put the standard reporter back, because messages is destroyed with the fixture and the
// default would otherwise point to a dead object.
class DastResultTest : public ::testing::Test {
  protected:
    void SetUp() override { AceReporter::set_as_default(&messages); }
    void TearDown() override { AceReporter::set_as_default(AceReporter::standard_reporter()); }
    AceCollectReporter messages;
};

TEST_F(DastResultTest, NewResultDefaults) {
    // The arguments are the field count, minimum quality, maximum distance and number wanted, as
    // the getters below show.
    DastResult r(3, 120, 30, 20);
    EXPECT_STREQ(r.get_reason(), "ALL_OK");
    EXPECT_EQ(r.get_category(), DastResult::NONE);
    EXPECT_EQ(r.get_size_context(), -1);
    EXPECT_EQ(r.can_undo(), 1);
    EXPECT_EQ(r.can_redo(), 1);
    EXPECT_EQ(r.get_curr_field(), 0);
    EXPECT_STREQ(r.get_rule(), "");
    EXPECT_EQ(r.get_num_fields(), 3);
    EXPECT_EQ(r.get_min_quality(), 120);
    EXPECT_EQ(r.get_max_distance(), 30);
    EXPECT_EQ(r.get_num_wanted(), 20);
    EXPECT_EQ(r.get_num_suggs(), 0);
    EXPECT_EQ(r.get_max_suggs(), 0);
    EXPECT_EQ(r.get_num_alts(), 0);
    for (int f = 0; f < 3; f++) {
        const DastStatus* s = r.get_field_status(f);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->get_field_name(), nullptr);
        EXPECT_EQ(s->get_status(), 0);
        EXPECT_EQ(s->get_string(), nullptr);
        EXPECT_EQ(s->num_records(), 0);
        EXPECT_EQ(s->get_mode(), 0);
        EXPECT_EQ(s->best_cand(), 0);
        EXPECT_EQ(s->get_weight(), 1);
    }
    EXPECT_EQ(r.get_field_status(3), nullptr);
    EXPECT_EQ(r.get_field_status(-1), nullptr);
    // The field count is a byte.
    EXPECT_EQ(DastResult(300, 0, 0, 0).get_num_fields(), 255);
    EXPECT_EQ(DastResult(-2, 0, 0, 0).get_num_fields(), 0);
}

TEST_F(DastResultTest, CategoryCodes) {
    // Case does not matter, but the whole name must match, so "CONFIRMx" gives 0. Unknown, empty
    // and null names share the code 0 with "none", so the code alone cannot tell them apart.
    const struct {
        const char* name;
        int code;
    } table[] = {{"exact", 6},   {"Match", 5},  {"confirm", 4},  {"SELECT", 3},
                 {"suggest", 2}, {"sample", 1}, {"none", 0},     {"unknown", 0},
                 {"", 0},        {nullptr, 0},  {"CONFIRMx", 0}, {"a-very-long-category-name", 0}};
    for (const auto& row : table)
        EXPECT_EQ(DastResult::get_category_code(row.name), row.code) << (row.name ? row.name : "null");
}

TEST_F(DastResultTest, TextsAreCopiedIntoTheResult) {
    DastResult r(1, 0, 0, 0);
    std::string reason = "TOO_MANY", rule = "rule_7";
    r.set_reason(reason.c_str());
    r.set_rule(rule.c_str());
    // The new text is as long as the old one and reuses its buffer, so a result that had kept only
    // the pointer would now show the x's.
    reason.assign("xxxxxxxx");
    rule.assign("yyyyyy");
    EXPECT_STREQ(r.get_reason(), "TOO_MANY");
    EXPECT_STREQ(r.get_rule(), "rule_7");
    r.set_category(17);  // any int is stored
    EXPECT_EQ(r.get_category(), 17);
}

TEST_F(DastResultTest, CandidateAccessorsAndIndexErrors) {
    DastResult r(2, 0, 0, 0);
    // add_cands returns the index of the first new candidate, 0 and then 3, whereas add_suggs
    // returns the new total.
    EXPECT_EQ(r.add_cands(1, 3), 0);
    EXPECT_EQ(r.add_cands(1, 2), 3);
    EXPECT_EQ(r.add_cands(2, 1), -1);
    EXPECT_EQ(r.add_cands(-1, 1), -1);
    // More blank candidates than the machine's memory holds: the allocation
    // failure, without the allocation, and the field as it was.
    EXPECT_THROW(r.add_cands(1, INT32_MAX), std::bad_alloc);
    EXPECT_EQ(r.get_num_alts_field(1), 5);
    EXPECT_EQ(r.get_num_alts(), 0);  // current field 0
    const DastCandidate* blank = r.get_alt_field(1, 4);
    ASSERT_NE(blank, nullptr);
    EXPECT_STREQ(blank->get_rep(), "");
    EXPECT_EQ(blank->get_status(), 0);
    EXPECT_EQ(blank->get_num_hits(), 0);
    EXPECT_EQ(blank->get_quality(), 0);
    EXPECT_EQ(r.get_alt_field(1, 5), nullptr);
    EXPECT_EQ(r.get_alt(0), nullptr);

    std::string text = "Berlin";
    EXPECT_EQ(r.set_rep_idx(1, 0, text.c_str()), 0);
    text.assign("xxxxxx");
    EXPECT_STREQ(r.get_alt_field(1, 0)->get_rep(), "Berlin");
    EXPECT_EQ(r.set_quality_idx(1, 0, 300), 0);
    // A candidate keeps only the low byte, so 300 becomes 44, while a record refuses a quality
    // above 255.
    EXPECT_EQ(r.get_alt_field(1, 0)->get_quality(), 300 & 255);

    EXPECT_EQ(r.set_quality_idx(1, 9, 10), -1);
    EXPECT_TRUE(
        messages.has("Cannot set quality for candidate '9' on field '1'. Wrong field index "
                     "or no such candidate"));
    EXPECT_EQ(r.set_rep_idx(4, 0, "x"), -1);
    EXPECT_TRUE(
        messages.has("Cannot set rep string for candidate '0' on field '4'. Wrong field "
                     "index or no such candidate"));

    // Cursor forms find the candidate in the result; foreign ones are refused.
    DastCandidate* c = r.get_alt_field(1, 2);
    EXPECT_EQ(r.set_quality(c, 77), 0);
    EXPECT_EQ(r.set_rep(c, "Bonn"), 0);
    EXPECT_EQ(r.get_alt_field(1, 2)->get_quality(), 77);
    EXPECT_STREQ(r.get_alt_field(1, 2)->get_rep(), "Bonn");
    DastCandidate foreign;
    EXPECT_EQ(r.set_quality(&foreign, 1), -1);
    EXPECT_EQ(r.set_rep(nullptr, "x"), -1);

    r.get_alt_field(1, 0)->set_num_hits(4);
    r.get_alt_field(1, 1)->set_num_hits(-1);
    r.get_alt_field(1, 2)->set_num_hits(10);
    // 4 - 1 + 10 = 13: a negative count is added as it is, and the two blank candidates add 0.
    EXPECT_EQ(r.sum_alt_hits(1), 13);
    EXPECT_EQ(r.sum_alt_hits(-1), 0);  // the current field 0 has none
    r.set_curr_field(1);
    // A negative field means the current one, here 1. Once the current field is -1 too, the sum
    // fails with -1, while get_num_alts still gives 0.
    EXPECT_EQ(r.sum_alt_hits(-5), 13);
    EXPECT_EQ(r.get_num_alts(), 5);
    EXPECT_EQ(r.add_focus_cands(1), 5);
    r.set_curr_field(-1);
    EXPECT_EQ(r.sum_alt_hits(-1), -1);
    EXPECT_EQ(r.sum_alt_hits(2), -1);
    EXPECT_EQ(r.get_num_alts(), 0);
    EXPECT_EQ(r.add_focus_cands(1), -1);
}

TEST_F(DastResultTest, SetStatusesResizesTheFields) {
    DastResult r(3, 0, 0, 0);
    r.add_cands(2, 2);
    DastStatus table[2];
    // The name is copied into the result's own memory, so it lives as long as the result that
    // returns it.
    table[0].name = r.copy_text("NAME");
    table[1].status = DastStatus::GREEN;
    table[1].weight = 5;
    // The table sets the field count, so going from 3 to 2 drops field 2 with its two candidates,
    // and asking for their number then gives 0. A count of 256 is refused, where the constructor
    // would clamp it.
    EXPECT_EQ(r.set_statuses(2, table), 0);
    EXPECT_EQ(r.get_num_fields(), 2);
    EXPECT_STREQ(r.get_field_status(0)->get_field_name(), "NAME");
    EXPECT_EQ(r.get_field_status(1)->get_status(), 4);
    EXPECT_EQ(r.get_field_status(1)->get_weight(), 5);
    EXPECT_EQ(r.get_field_status(2), nullptr);
    EXPECT_EQ(r.get_num_alts_field(2), 0);
    EXPECT_EQ(r.set_statuses(256, table), -1);
    EXPECT_EQ(r.set_statuses(1, nullptr), -1);
}

TEST_F(DastResultTest, RecordStringsInfosAndQualities) {
    const char* strings[] = {"Anna", nullptr, "Hamburg"};
    DastRecord copied(strings, 3, false);
    // Lengths include the closing zero: 4 + 1 for Anna and 7 + 1 for Hamburg. The null entry adds
    // nothing.
    EXPECT_EQ(copied.get_total_length(), 5 + 8);
    EXPECT_STREQ(copied.get_field_rep(0), "Anna");
    EXPECT_NE(copied.get_field_rep(0), strings[0]);
    EXPECT_STREQ(copied.get_field_rep(1), "");  // unset entry
    EXPECT_EQ(copied.get_field_rep(3), nullptr);
    EXPECT_EQ(copied.get_field_rep(-1), nullptr);

    EXPECT_EQ(copied.set_rep(1, "Meier"), 0);
    EXPECT_EQ(copied.get_total_length(), 5 + 6 + 8);
    // Replacing a string takes its old length off: 19 - 5 + 4 = 18.
    EXPECT_EQ(copied.set_rep(0, "Ann"), 0);
    EXPECT_EQ(copied.get_total_length(), 4 + 6 + 8);
    EXPECT_EQ(copied.set_rep(3, "x"), -1);

    // Adopting: the array itself and the owner's blocks pass to the record.
    AceAttach owner;
    // The array comes from owner just like the strings, since the record uses it in place and
    // takes over owner's blocks.
    const char** array = static_cast<const char**>(owner.malloc(2 * sizeof(char*)));
    array[0] = owner.strdup("x");
    array[1] = owner.strdup("yz");
    DastRecord adopted(array, 2, true, &owner);
    EXPECT_TRUE(owner.empty());
    EXPECT_EQ(adopted.get_field_rep(1), array[1]);
    EXPECT_EQ(adopted.get_total_length(), 2 + 3);

    DastRecord r(3);
    // Without a strings array even a valid field gives null, unlike the unset entry above, which
    // reads as "".
    EXPECT_EQ(r.get_field_rep(0), nullptr);  // no strings array
    EXPECT_STREQ(r.get_field_info(0), "");
    EXPECT_EQ(r.get_field_info(3), nullptr);
    EXPECT_EQ(r.get_field_quality(0), -1);
    // A refused value must not create the array as a side effect. While it is unmade, reading a
    // field quality gives -1; once the first valid value has made it, fields not yet set read 0.
    EXPECT_EQ(r.set_field_quality(0, 256), -1);
    EXPECT_EQ(r.get_qualities(), nullptr);  // still unmade
    EXPECT_EQ(r.set_field_quality(3, 10), -1);
    EXPECT_EQ(r.set_field_quality(0, -1), -1);
    EXPECT_EQ(r.get_qualities(), nullptr);
    EXPECT_EQ(r.set_field_quality(1, 200), 0);
    ASSERT_NE(r.get_qualities(), nullptr);
    EXPECT_EQ(r.get_field_quality(1), 200);
    EXPECT_EQ(r.get_field_quality(0), 0);
    EXPECT_EQ(r.get_field_quality(3), -1);  // outside the fields
    EXPECT_EQ(r.get_field_quality(-1), -1);

    EXPECT_EQ(r.set_quality(256), -1);
    EXPECT_EQ(r.set_quality(-3), -1);
    // Success returns the stored value, so callers have to test for -1 and not for 0 as with
    // set_field_quality.
    EXPECT_EQ(r.set_quality(231), 231);
    EXPECT_EQ(r.get_quality(), 231);

    EXPECT_EQ(r.set_field_info(2, "id=5"), 0);
    EXPECT_STREQ(r.get_field_info(2), "id=5");
    EXPECT_STREQ(r.get_field_info(0), "");
    EXPECT_EQ(r.set_field_info(3, "x"), -1);

    EXPECT_STREQ(r.get_record_info(), "");
    r.append_record_info("");
    r.append_record_info(nullptr);
    EXPECT_STREQ(r.get_record_info(), "");
    // The separating blank goes in only when there is text on both sides.
    r.append_record_info("b");
    EXPECT_STREQ(r.get_record_info(), "b");
    r.set_record_info("a");
    r.append_record_info("b");
    EXPECT_STREQ(r.get_record_info(), "a b");
    r.set_record_info("");  // an empty info is no info: no blank before the text
    r.append_record_info("x");
    EXPECT_STREQ(r.get_record_info(), "x");
    r.set_record_info("a");
    r.append_record_info("b");

    // The clone belongs to the caller. The source is changed right after, so a shared array would
    // show below as quality 3 or "changed".
    DastRecord* c = r.clone();
    r.set_rep(0, "changed");
    r.set_field_quality(1, 3);
    EXPECT_STREQ(c->get_record_info(), "a b");
    EXPECT_EQ(c->get_quality(), 231);
    EXPECT_EQ(c->get_field_quality(1), 200);
    EXPECT_STREQ(c->get_field_info(2), "id=5");
    EXPECT_EQ(c->get_field_rep(0), nullptr);
    EXPECT_EQ(c->get_num_fields(), 3);
    delete c;
}

TEST_F(DastResultTest, BlankSuggestionsAndEntryCopy) {
    DastResult r(2, 0, 0, 0);
    EXPECT_EQ(r.add_suggs(2, -1), 2);
    DastSuggestion* s = r.get_sugg(0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->get_field_rep(0), nullptr);
    EXPECT_STREQ(s->get_field_info(0), "");
    EXPECT_EQ(s->get_quality(), 0);
    EXPECT_EQ(s->get_record_id(), 0u);
    EXPECT_EQ(r.get_sugg(2), nullptr);
    EXPECT_EQ(r.get_sugg(-1), nullptr);

    s->set_rep(0, "Anna");
    s->set_quality(210);
    s->recordId = 17;
    s->pending = 1;
    DastSuggestion* t = r.get_sugg(1);
    // copy duplicates the strings and also takes the quality, record id and pending mark, so t can
    // change without touching s.
    EXPECT_EQ(t->copy(*s), 0);
    EXPECT_STREQ(t->get_field_rep(0), "Anna");
    EXPECT_NE(t->get_field_rep(0), s->get_field_rep(0));
    EXPECT_EQ(t->get_quality(), 210);
    EXPECT_EQ(t->get_record_id(), 17u);
    EXPECT_EQ(t->pending, 1);

    DastSuggestion none;
    EXPECT_EQ(t->copy(none), -1);
    DastRecord three(3);
    DastSuggestion other;
    // The record may live on the stack because a suggestion does not delete its record; for the
    // same reason the one that copy makes for none is deleted by hand below.
    other.record = &three;
    EXPECT_EQ(t->copy(other), -1);   // another field count
    EXPECT_EQ(none.copy(other), 0);  // an entry without a record takes any
    EXPECT_EQ(none.record->get_num_fields(), 3);
    delete none.record;
    none.record = nullptr;
    EXPECT_EQ(none.set_quality(3), -1);  // no record
}

TEST_F(DastResultTest, SetSuggsTakesTheEntriesOnce) {
    DastResult r(1, 0, 0, 0);
    DastSuggestion entries[2];
    // The records pass to the result with set_suggs, so the test does not delete them.
    entries[0].record = new DastRecord(1);
    entries[0].recordId = 4;
    entries[1].record = new DastRecord(1);
    EXPECT_EQ(r.set_suggs(2, entries), 2);
    EXPECT_EQ(r.get_num_suggs(), 2);
    EXPECT_EQ(r.get_max_suggs(), 2);
    EXPECT_EQ(r.get_sugg(0)->get_record_id(), 4u);
    DastSuggestion more[1];
    // A result that already has suggestions refuses another set and keeps its own two.
    EXPECT_EQ(r.set_suggs(1, more), -1);
    EXPECT_EQ(r.get_num_suggs(), 2);
}

}  // namespace
