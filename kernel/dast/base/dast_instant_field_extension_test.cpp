// The instant field extension over hand-built fields: intervals, BASIC and
// ADVANCED base ids, the empty value, alias pairs, blending, snapshots seen
// by a second handle, and recall of an instant value through the edit method.
#include "dast/base/dast_instant_field_extension.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ace/container/bulk.h"
#include "ace/container/id_map.h"
#include "ace/core/mem.h"
#include "ace/core/test_support.h"
#include "ace/instant/file_map_mem.h"
#include "dast/alias/dast_alias_config.h"
#include "dast/base/dast_base_field.h"
#include "dast/base/dast_field_recall.h"
#include "dast/base/dast_test_support.h"
#include "dast/instant/dast_instant_test_support.h"
#include "dast/method/dast_field_flags.h"
#include "dast/method/dast_hit_list.h"
#include "dast/method/dast_info_map.h"
#include "dast/method/dast_interval.h"
#include "dast/method/dast_options.h"
#include "dast/method/dast_storage_type.h"
#include "dast/method/dast_string_storage.h"
#include "dime/edit/edit_method.h"
#include "tera/list/index.h"
#include "tera/list/reader.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"
#include "tera/text/map_test_support.h"

namespace dast_instant_field_extension_test {

using Flags = DastFieldFlags;
using Vals = std::vector<uint32_t>;

// The position in the vector becomes the line number in the index, and the tests treat that number
// as the base id. Reordering a list therefore changes the expected ids.
DastStringStorage* strings(const std::vector<std::string>& lines) {
    auto* index = new TeraIndex;
    for (size_t i = 0; i < lines.size(); ++i) index->set_line(unsigned(i), lines[i].c_str(), 0);
    return new DastStringStorage(index);
}

// A field of 10 records (rows 0..9) whose stored strings are "", "apple",
// "melon" (base ids 0..2).
std::unique_ptr<DastBaseField> make_field(uint32_t flags) {
    auto f = std::make_unique<DastBaseField>();
    f->set_name("fruit");
    f->fieldType = flags | DastStorageType::ORIGINAL;
    // Ten rows make 10 the first free record, which is the number extend() passes on.
    // HitListsWalkInstantIntervals overrides this with 3 and shows that instant entry numbers
    // follow numRows rather than the first record.
    f->numRows = 10;
    // Three stored values take base ids 0 to 2, so the first new instant string gets 3 in the
    // tests below.
    f->numValues = f->numEntries = 3;
    f->set_string_storage(strings({"", "apple", "melon"}));
    return f;
}

// Tests run an extension in an arena that the fixture holds. The static helpers turn the
// count-plus-pointer results into vectors that can be compared. Tests of a second handle map the
// same arena again by name_ and load what the first handle created.
class FieldExtTest : public DastArenaTest {
  protected:
    // The field's extension created in the arena (first record 10).
    DastInstantFieldExt* extend(DastBaseField* f, bool aliases = false) {
        // The generator has to be in place before the extension is built, because the alias test
        // expects a non-null aliasSet straight afterwards.
        if (aliases)
            f->aliasGenerator = new DastAliasGeneratorConfig("builtin", "none", "", nullptr, nullptr);
        // The order matters: the field is first tied to the arena, then its items are created, and
        // closing the chain comes last. A second handle does the same with instant_ext_load() in
        // place of the create call.
        EXPECT_EQ(f->instant_extend(mem_.get(), 10, 0), 0);
        f->instant_ext_create();
        EXPECT_EQ(mem_->close_item_chain(), 0);
        return f->get_instant_ext();
    }
    // The ids are copied out before the local arena goes away. A negative result and a count of
    // zero both give an empty vector, so comparing with Vals() does not tell a failure from an
    // entry without ids.
    static Vals base_ids(DastInstantFieldExt* e, uint32_t entry) {
        AceAttach arena;
        const uint32_t* out = nullptr;
        int n = e->get_base_ids(entry, &out, &arena, nullptr, 0, false);
        return n > 0 ? Vals(out, out + n) : Vals();
    }
    static Vals entries(DastInstantFieldExt* e, uint32_t base_id) {
        AceAttach arena;
        const uint32_t* out = nullptr;
        int n = e->get_entries(base_id, &out, &arena);
        return n > 0 ? Vals(out, out + n) : Vals();
    }
    // The callee gets the address of the cursor and reports how many cells it handled. That count
    // must equal snapshot_size(), as several parts may write one after another into the same
    // cells.
    static std::vector<int> snapshot(AceSnapshotInterface* s) {
        std::vector<int> cells(s->snapshot_size());
        int* cursor = cells.data();
        EXPECT_EQ(s->create_snapshot(&cursor), int(cells.size()));
        return cells;
    }
    // The cells are taken by value, so the caller's snapshot stays as it was and can be activated
    // again.
    static void activate(AceSnapshotInterface* s, std::vector<int> cells) {
        int* cursor = cells.data();
        EXPECT_EQ(s->activate_snapshot(&cursor), int(cells.size()));
    }
};

// Records 10 and 11 share entry 10, which covers 10 up to but not including 12. Record 12 opens
// entry 11, covering 12 up to 13. All the ends checked here are exclusive, and insert() answers 1
// when it opens an entry and 0 when it only lengthens the last one.
TEST_F(FieldExtTest, EqualConsecutiveValuesShareOneInterval) {
    auto f = make_field(Flags::BASIC_FEATURES | Flags::INTERVAL | Flags::SORTED);
    DastInstantFieldExt* e = extend(f.get());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->insert(10, "kiwi", nullptr), 1);
    EXPECT_EQ(e->insert(11, "kiwi", nullptr), 0);
    EXPECT_EQ(e->insert(12, "pear", nullptr), 1);
    EXPECT_EQ(e->entry_of_record(10), 10u);
    EXPECT_EQ(e->entry_of_record(11), 10u);
    EXPECT_EQ(e->entry_of_record(12), 11u);
    EXPECT_EQ(e->interval_start(10), 10u);
    EXPECT_EQ(e->interval_end(10), 12u);
    EXPECT_EQ(e->interval_end(11), 13u);
    EXPECT_EQ(e->entry_end(), 12u);
    EXPECT_EQ(e->record_end(), 13u);
    AceAttach arena;
    EXPECT_EQ(e->get_entry_string(11, &arena), "pear");
    // A null value is refused with -1. An empty string is a real value, which the ADVANCED test
    // further down inserts with result 1.
    EXPECT_EQ(e->insert(13, nullptr, nullptr), -1);
}

// With ids 0 to 2 stored, "x|y" takes 3 and 4 and the later "x" takes 5, which makes 6 base ids in
// all. No lookup of equal strings happens here, unlike in the ADVANCED test that follows.
TEST_F(FieldExtTest, BasicValuesTakeOneNewBaseIdPerItem) {
    auto f = make_field(Flags::BASIC_FEATURES);
    DastInstantFieldExt* e = extend(f.get());
    EXPECT_EQ(e->insert(10, "x|y", nullptr), 1);
    EXPECT_EQ(e->insert(11, "x", nullptr), 1);
    EXPECT_EQ(base_ids(e, 10), (Vals{3, 4}));
    EXPECT_EQ(base_ids(e, 11), (Vals{5}));  // equal items get new base ids too
    EXPECT_EQ(e->entry_of_base_id(4), 10u);
    EXPECT_EQ(e->get_num_base_ids(), 6u);
    AceAttach arena;
    EXPECT_EQ(e->get_entry_string(10, &arena), "x|y");
}

// "x" and "y" become 3 and 4. In "apple|y" the first item finds the stored id 1 and the second the
// instant id 4, so nothing is added and the total stays at 5.
TEST_F(FieldExtTest, AdvancedValuesReuseKnownBaseIds) {
    auto f = make_field(Flags::ADVANCED_FEATURES);
    DastInstantFieldExt* e = extend(f.get());
    EXPECT_EQ(e->insert(10, "x|y", nullptr), 1);
    EXPECT_EQ(base_ids(e, 10), (Vals{3, 4}));
    EXPECT_EQ(e->insert(11, "apple|y", nullptr), 1);
    EXPECT_EQ(base_ids(e, 11), (Vals{1, 4}));
    // The reverse direction must follow each reuse: id 4 lists both entries, while the stored id 1
    // lists just the instant entry 11.
    EXPECT_EQ(entries(e, 4), (Vals{10, 11}));
    EXPECT_EQ(entries(e, 1), (Vals{11}));
    EXPECT_EQ(e->find_string("y"), 4);
    int entry = -1;
    EXPECT_EQ(f->get_entry_of_string("y", &entry, nullptr), 4);
    EXPECT_EQ(e->get_num_base_ids(), 5u);
    // Sort keys: the nearest stored string not above ("melon" is position 2).
    EXPECT_EQ(e->sort_key(3), 2u);
    // "x" and "y" both sort after "melon", so their nearest stored string is the same and the key
    // alone cannot order them. The rank has to put melon before x and x before y.
    EXPECT_LT(e->sort_rank(2), e->sort_rank(3));
    EXPECT_LT(e->sort_rank(3), e->sort_rank(4));
}

TEST_F(FieldExtTest, EmptyAdvancedValueIsBaseIdZeroIndexedOnlyOnRequest) {
    for (bool indexEmpty : {false, true}) {
        SCOPED_TRACE(indexEmpty);
        auto f = make_field(Flags::ADVANCED_FEATURES | (indexEmpty ? Flags::INDEX_EMPTY : 0));
        // Each pass needs an arena of its own, since the previous one already holds a closed item
        // chain. The field of the previous pass is gone by the time its arena is replaced here.
        mem_ = std::make_unique<AceFileMapMem>(path(indexEmpty ? "e1" : "e0").c_str(), kUnits);
        DastInstantFieldExt* e = extend(f.get());
        EXPECT_EQ(e->insert(10, "", nullptr), 1);
        EXPECT_EQ(base_ids(e, 10), (Vals{0}));
        EXPECT_EQ(entries(e, 0), indexEmpty ? (Vals{10}) : Vals());
        // The empty string alone does not count as a value, even when it is indexed. The first
        // real string turns the answer to true.
        EXPECT_FALSE(e->has_values());
        EXPECT_EQ(e->insert(11, "kiwi", nullptr), 1);
        EXPECT_TRUE(e->has_values());
    }
}

// A pair is identified by its alias string together with its kind. "bob" of kind 1 on records 10
// and 11 gives one pair id, and "bob" of kind 2 gives another.
TEST_F(FieldExtTest, AliasPairsAreReusedForTheirKindOnly) {
    auto f = make_field(Flags::ADVANCED_FEATURES);
    DastInstantFieldExt* e = extend(f.get(), true);
    ASSERT_NE(e->aliasSet, nullptr);
    ASSERT_EQ(e->insert(10, "robert", nullptr), 1);  // base id 3
    ASSERT_EQ(e->add_alias(10, "bob", 1, nullptr), 0);
    int bob = e->find_string("bob");
    ASSERT_GE(bob, 0);
    std::vector<std::pair<uint32_t, int>> pairs;
    ASSERT_EQ(e->get_alias_infos(uint32_t(bob), &pairs), 1);
    uint32_t first = pairs[0].first;
    ASSERT_EQ(e->insert(11, "roberta", nullptr), 1);
    ASSERT_EQ(e->add_alias(11, "bob", 1, nullptr), 0);
    ASSERT_EQ(e->add_alias(11, "bob", 2, nullptr), 0);
    // The answer has one element for each add_alias() call, three by now, and the vector is
    // refilled rather than extended. In each element, first is the pair id and second the kind.
    ASSERT_EQ(e->get_alias_infos(uint32_t(bob), &pairs), 3);
    EXPECT_EQ(pairs[1].first, first);
    EXPECT_EQ(pairs[1].second, 1);
    EXPECT_NE(pairs[2].first, first);
    EXPECT_EQ(pairs[2].second, 2);
    // A pair id can be passed to get_entries() like a base id, and it lists the entries of both
    // records that share the pair.
    EXPECT_EQ(entries(e, first), (Vals{10, 11}));
    // A second handle rebuilds the pair map from the arena.
    auto mem = std::make_unique<AceFileMapMem>(name_.c_str(), kUnits);
    auto g = make_field(Flags::ADVANCED_FEATURES);
    g->aliasGenerator = new DastAliasGeneratorConfig("builtin", "none", "", nullptr, nullptr);
    ASSERT_EQ(g->instant_extend(mem.get(), 10, 0), 0);
    ASSERT_EQ(g->instant_ext_load(), 0);
    EXPECT_EQ(g->get_instant_ext()->aliasSet->find("bob", 1), int64_t(first));
    // Knowing the string is not enough: kind 3 was not added for "bob", so the lookup gives -1.
    EXPECT_EQ(g->get_instant_ext()->aliasSet->find("bob", 3), -1);
}

TEST_F(FieldExtTest, BlendAndSnapshotLimitWhatAReaderSees) {
    auto f = make_field(Flags::ADVANCED_FEATURES);
    DastInstantFieldExt* e = extend(f.get());
    e->insert(10, "kiwi", nullptr);
    // Taken while only record 10 exists, so the cells fix a record end of 11. The two later
    // inserts go into the same arena but lie beyond this state.
    std::vector<int> cells = snapshot(e);
    e->insert(11, "kiwi", nullptr);
    e->insert(12, "plum", nullptr);

    auto mem = std::make_unique<AceFileMapMem>(name_.c_str(), kUnits);
    auto g = make_field(Flags::ADVANCED_FEATURES);
    ASSERT_EQ(g->instant_extend(mem.get(), 10, 0), 0);
    ASSERT_EQ(g->instant_ext_load(), 0);
    ASSERT_EQ(mem->close_item_chain(), 0);
    DastInstantFieldExt* r = g->get_instant_ext();
    // Without an active snapshot the second handle sees the live state, including the rows written
    // after the cells were taken.
    EXPECT_EQ(entries(r, 3), (Vals{10, 11}));
    activate(r, cells);
    EXPECT_EQ(entries(r, 3), (Vals{10}));
    EXPECT_EQ(r->find_string("plum"), -1);
    EXPECT_EQ(r->record_end(), 11u);
    // Releasing brings back the live view without a new load, so "plum" is found again as id 4.
    // The blend check below relies on this, because record 11 was hidden by the snapshot.
    EXPECT_EQ(r->release_snapshot(), 0);
    EXPECT_EQ(r->find_string("plum"), 4);
    // Rows below the blended record are hidden.
    r->instant_ext_blend(11);
    EXPECT_EQ(entries(r, 3), (Vals{11}));
}

// The buffer form gives what the arena form gives, cut at the capacity.
TEST_F(FieldExtTest, EntriesIntoABufferStopAtItsCapacity) {
    auto f = make_field(Flags::ADVANCED_FEATURES);
    DastInstantFieldExt* e = extend(f.get());
    for (uint32_t r = 10; r < 13; ++r) e->insert(r, "kiwi", nullptr);
    // The sevens are markers: the last one must survive a call that has room for four but only
    // three rows to write.
    uint32_t buffer[4] = {7, 7, 7, 7};
    const uint32_t* out = nullptr;
    EXPECT_EQ(e->get_entries_into(3, buffer, 4, &out), 3);
    EXPECT_EQ(out, buffer);
    EXPECT_EQ(Vals(buffer, buffer + 4), (Vals{10, 11, 12, 7}));
    // The result is the number of rows written, not the number there are. A full buffer may
    // therefore be a cut list, and count_entries() gives the true total of 3.
    EXPECT_EQ(e->get_entries_into(3, buffer, 2), 2);
    EXPECT_EQ(e->count_entries(3), 3);
    EXPECT_EQ(e->get_entries_into(3, buffer, 0), 0);
    EXPECT_EQ(e->get_entries_into(3, nullptr, 4), 0);
    EXPECT_EQ(e->get_entries_into(99, buffer, 4), 0);  // a base id without rows
    // Blending applies to the buffer form as well: records 10 and 11 drop out and only 12 is left.
    e->instant_ext_blend(12);
    EXPECT_EQ(e->get_entries_into(3, buffer, 4), 1);
    EXPECT_EQ(buffer[0], 12u);
}

// The answer is -1 and not 0, so a caller can tell a field that keeps no such lists from a base id
// that merely has no rows.
TEST_F(FieldExtTest, BasicFieldsKeepNoEntriesOfBaseIds) {
    auto f = make_field(Flags::BASIC_FEATURES);
    DastInstantFieldExt* e = extend(f.get());
    e->insert(10, "kiwi", nullptr);
    uint32_t buffer[2];
    EXPECT_EQ(e->get_entries_into(3, buffer, 2), -1);
    EXPECT_EQ(e->count_entries(3), -1);
}

TEST_F(FieldExtTest, AttachingWithOtherPartsFails) {
    auto f = make_field(Flags::BASIC_FEATURES);
    extend(f.get());
    auto mem = std::make_unique<AceFileMapMem>(name_.c_str(), kUnits);
    auto g = make_field(Flags::ADVANCED_FEATURES);  // expects "ARRAM" where "ARRAL" lies
    // Tying the field to the arena succeeds in spite of the mismatch. The item types are compared
    // only on loading, which is why the failure is expected there.
    ASSERT_EQ(g->instant_extend(mem.get(), 10, 0), 0);
    EXPECT_EQ(g->instant_ext_load(), -1);
    EXPECT_TRUE(defaults_.has("Unexpected shared memory array type signature."));
    EXPECT_TRUE(defaults_.has("baseToEntry->load()"));
}

// extend() is left out on purpose, so both inserting and enabling must fail with -1.
TEST_F(FieldExtTest, FieldWithoutExtensionRefusesInstantValues) {
    auto f = make_field(Flags::ADVANCED_FEATURES);
    EXPECT_EQ(f->insert_instant(10, "kiwi", nullptr), -1);
    EXPECT_TRUE(defaults_.has("The field is not extended for Instant Update usage."));
    EXPECT_EQ(f->set_instant_enabled(true), -1);
}

TEST_F(FieldExtTest, ArrayopLimitsCollectInstantStringsInRange) {
    auto f = make_field(Flags::ADVANCED_FEATURES);
    DastInstantFieldExt* e = extend(f.get());
    for (const char* v : {"kiwi", "lime", "limes", "mango", "", "-BLANK-"}) e->insert(10, v, nullptr);
    AceAttach arena;
    DastFieldLimits limits;
    auto collect = [&](const char* from, const char* to) {
        DastFieldLimit limit;
        limit.text = "x";
        limit.from = from;
        limit.to = to;
        // Starting from empty limits keeps one call's results out of the next. The variable lives
        // outside the lambda so that the last result can still be inspected.
        limits = DastFieldLimits();
        int n = e->collect_index_range(&limits, limit, &arena);
        std::vector<std::string> found;
        for (int i = 0; i < limits.count; ++i) found.push_back(e->get_string_of(limits.limits[i].lo, &arena));
        EXPECT_EQ(n, int(found.size()));
        return found;
    };
    // The upper bound also takes in strings that begin with it: "lime" admits "limes", and in the
    // next check "m" admits "mango".
    EXPECT_EQ(collect("kiwi", "lime"), (std::vector<std::string>{"kiwi", "lime", "limes"}));
    EXPECT_EQ(collect("l", "m"), (std::vector<std::string>{"lime", "limes", "mango"}));
    // Each limit is half open and holds a single base id.
    EXPECT_EQ(limits.limits[0].hi, limits.limits[0].lo + 1);
    EXPECT_GE(limits.capacity, 3);
    // The empty and the blank value were both inserted, yet they are left out even when the range
    // names exactly them.
    EXPECT_TRUE(collect("-BLANK-", "-BLANK-").empty());
    EXPECT_TRUE(collect("", "").empty());

    // The field's arrayop limits: its own limit of each part, then one limit
    // for each instant entry in that part's range, counted in the answer.
    DastFieldLimits fieldLimits;
    const int n = f->get_limits(&fieldLimits, "kiwi-lime|mango", &arena);
    // Two parts give two limits of their own at positions 0 and 1. Then come kiwi, lime and limes
    // for the first part and mango for the second, six in all. The loop below starts at 2 to skip
    // the field's own.
    ASSERT_EQ(n, 2 + 3 + 1);
    ASSERT_EQ(fieldLimits.count, n);
    std::vector<std::string> instant;
    for (int i = 2; i < n; ++i) instant.push_back(e->get_string_of(fieldLimits.limits[i].lo, &arena));
    EXPECT_EQ(instant, (std::vector<std::string>{"kiwi", "lime", "limes", "mango"}));
}

// Hit lists of an interval field reach the instant rows beyond the info
// map's stored intervals through the extension.
TEST_F(FieldExtTest, HitListsWalkInstantIntervals) {
    auto f = make_field(Flags::BASIC_FEATURES | Flags::INTERVAL | Flags::SORTED);
    DastIntervalArray a;
    // Four bounds make three stored intervals: entry 0 covers 1 to 4, entry 1 covers 4 to 7 and
    // entry 2 covers 7 to 10, each without its end. Instant entries therefore start at 3 although
    // instant records start at 10.
    for (uint32_t x : {1u, 4u, 7u, 10u}) a.add(x, true);
    f->set_info_map(DastInfoMap::from_intervals(a, nullptr, 0, 1));
    f->numRows = int(f->infoMap->get_upper_bound());
    ASSERT_EQ(f->numRows, 3);
    DastInstantFieldExt* e = extend(f.get());
    e->insert(10, "kiwi", nullptr);
    e->insert(11, "kiwi", nullptr);
    e->insert(12, "pear", nullptr);
    auto walk = [&](std::vector<unsigned> infos) {
        TeraCand cand;
        TeraCand::init_list(&cand, int(infos.size()), infos.data(), "x");
        std::unique_ptr<HitList> l(f->make_hit_list(&cand, 0, 200, 10, 1, 3, -1, 0, false, true));
        std::vector<std::pair<uint32_t, int>> events;
        uint64_t mask = 0;
        // The guard ends the loop after 100 steps, so a list that does not reach NONE fails the
        // comparison instead of hanging the test.
        for (int guard = 0; l && l->from != HitList::NONE && guard < 100; guard++) {
            // The position is read first because next() moves the list on to its following event.
            uint32_t at = l->from;
            events.push_back({at, l->next(&mask)});
        }
        return events;
    };
    using Events = std::vector<std::pair<uint32_t, int>>;
    // Entry 1 is stored and entry 4 is the instant "pear" at record 12. Each gives +10 where it
    // starts and -10 at its exclusive end.
    EXPECT_EQ(walk({1, 4}), (Events{{4, 10}, {7, -10}, {12, 10}, {13, -10}}));
    EXPECT_EQ(walk({3}), (Events{{10, 10}, {12, -10}}));
}

// A misspelt query recalls an instant value of an edit-method field; under
// a snapshot from before the insertion it is not there.
TEST_F(FieldExtTest, MisspeltQueryRecallsAnInstantValue) {
    auto f = make_field(Flags::ADVANCED_FEATURES | DastStorageType::FULL);
    auto* m = new DimeEditMethod;
    ASSERT_EQ(m->configure_build_options("", qv_ascii_glob_map()), 0);
    std::vector<std::pair<std::string, unsigned>> list = {{"apple", 1}, {"melon", 2}};
    TeraListReader reader(list);
    ASSERT_EQ(m->make(&reader, 0, AceReporter::null(), nullptr), 0);
    f->set_method(m);
    f->baseToEntry = dast_id_map({{}, {1, 2}, {3}});  // apple: records 1, 2; melon: 3
    // This is the inverse of the map above, and the two must agree: entries 1 and 2 hold apple,
    // entry 3 holds melon. Index 0 is empty in both.
    f->entryToBase = dast_id_map({{}, {1}, {1}, {2}});
    DastInstantFieldExt* e = extend(f.get());
    ASSERT_NE(e, nullptr);
    // The snapshot is taken from the field itself, not its extension, and before the insertion, so
    // it can later hide the new value.
    std::vector<int> before = snapshot(f.get());
    ASSERT_EQ(f->insert_instant(10, "stuttgart", nullptr), 1);
    // Inserting alone does not make the value count. The field reports values only once instant
    // use has been switched on.
    EXPECT_FALSE(f->has_values());
    ASSERT_EQ(f->set_instant_enabled(true), 0);
    EXPECT_TRUE(f->has_values());
    auto recall = [&]() {
        std::unique_ptr<TeraScanGraph> g(
            f->full_scan_resolve(DastOptions::APPROX, "stutgart", nullptr, false, 0, nullptr));
        std::vector<std::pair<std::string, DastVals>> c;
        // A null graph and a graph without candidates both come back as an empty list.
        if (g) c = dast_graph_candidates(g.get());
        return c;
    };
    auto found = recall();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].first, "stuttgart");
    EXPECT_EQ(found[0].second, (DastVals{10}));
    int entry = -1;
    EXPECT_EQ(f->get_entry_of_string("stuttgart", &entry, nullptr), 3);
    EXPECT_EQ(f->get_num_entries(DastInfoList()), 3);  // base ids 1, 2 and the instant 3
    // The handle that wrote the value goes back to the earlier state itself. The recall must then
    // find nothing, and find the value again after the release.
    activate(f.get(), before);
    EXPECT_TRUE(recall().empty());
    EXPECT_EQ(f->release_snapshot(), 0);
    EXPECT_EQ(recall().size(), 1u);
}

}  // namespace dast_instant_field_extension_test
