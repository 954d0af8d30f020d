/*
 * Exercises the info lists on a small arena file in a temporary directory, from empty lists and
 * argument checks through limits, snapshots and page growth to damaged links and a second process.
 * The fixture opens a fresh arena for each test, and a test creates the roots of its lists before
 * it adds to them. Many checks read a whole chain through one helper and compare it with a literal
 * list, so that order and visibility are tested together. Where a second arena object opens the
 * same file, it attaches the items in the order in which they were created.
 */
#include "ace/instant/inst_multi_info.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <vector>

#include "ace/container/bulk.h"
#include "ace/container/id_map.h"
#include "ace/core/mem.h"
#include "ace/core/test_support.h"
#include "ace/core/tracer.h"

// Test files are compiled in batches: this file's names stay in its own namespace.
namespace inst_multi_info_test {

namespace {

constexpr unsigned kUnits = 16384;  // 64 KiB first segment

// The infos are copied into a vector because the scratch memory belongs to a local object. A
// failed call gives {0xDEAD} and not an empty vector, so an error cannot pass for an id without
// infos.
std::vector<unsigned> infos(AceInstMultiInfo& m, unsigned id, int* flag = nullptr) {
    AceAttach scratch;
    unsigned* out = nullptr;
    int n = m.get_infos(id, &out, &scratch, flag);
    if (n < 0) return {0xDEAD};
    return std::vector<unsigned>(out, out + n);
}

class InstMultiInfoTest : public AceTempDirTest {
  protected:
    void SetUp() override {
        AceTempDirTest::SetUp();
        name_ = path("infos");
        mem_ = std::make_unique<AceFileMapMem>(name_.c_str(), kUnits);
        // The arena must be new here; opening the same file a second time reports 1, as later
        // tests check.
        ASSERT_EQ(mem_->existing, 0u);
    }
    std::string name_;
    std::unique_ptr<AceFileMapMem> mem_;
};

TEST_F(InstMultiInfoTest, IdWithoutInfos) {
    AceInstMultiInfo m(mem_.get(), 100);
    ASSERT_EQ(m.create(), 0);
    ASSERT_EQ(mem_->close_item_chain(), 0);
    // Start values that differ from the expected results show that the call writes both outputs.
    unsigned head = 7;
    int flag = 7;
    EXPECT_EQ(m.count_infos(100, &head, &flag), 0);
    EXPECT_EQ(head, ACE_NO_OFFSET);
    EXPECT_EQ(flag, 0);
    AceAttach scratch;
    unsigned* out = nullptr;
    EXPECT_EQ(m.get_infos(123, &out, &scratch, nullptr), 0);
    EXPECT_NE(out, nullptr);  // an empty array
    EXPECT_EQ(m.get_first_info(123), ACE_NO_OFFSET);
    unsigned buffer[4];
    EXPECT_EQ(m.copy_infos(123, buffer, 4), 0);
    // The id 0xFFFFFFFF and missing arguments.
    EXPECT_EQ(m.count_infos(ACE_NO_OFFSET, nullptr, nullptr), -1);
    // out still holds the empty array from above, so the null checked next proves that the failing
    // call cleared it.
    EXPECT_EQ(m.get_infos(ACE_NO_OFFSET, &out, &scratch, nullptr), -1);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(m.get_infos(100, &out, nullptr, nullptr), -1);
    EXPECT_EQ(m.copy_infos(ACE_NO_OFFSET, buffer, 4), -1);
    EXPECT_EQ(m.copy_infos(100, nullptr, 4), -1);
    EXPECT_EQ(m.get_first_info(ACE_NO_OFFSET), ACE_NO_OFFSET);
    // 100 + 0xFFFFFFFF wraps to 99, and subtracting firstId wraps it back to the refused position.
    EXPECT_EQ(m.add_info(100 + ACE_NO_OFFSET, 1), -1);  // position 0xFFFFFFFF
    EXPECT_EQ(m.num_items(true), 0u);
    // With no positions yet, the end is firstId itself.
    EXPECT_EQ(m.end_id(), 100u);
}

TEST_F(InstMultiInfoTest, InfosOldestFirstAndValueLimit) {
    AceInstMultiInfo m(mem_.get(), 100);
    ASSERT_EQ(m.create(), 0);
    for (unsigned info : {50u, 120u, 150u}) {
        ASSERT_EQ(m.add_info(105, info), 0);
        // Id 105 gets the entries 0, 2 and 4 and id 101 the entries 1, 3 and 5, so a walk that
        // ignored prev would mix the two lists.
        ASSERT_EQ(m.add_info(101, info + 1), 0);  // interleaved chain of another id
    }
    EXPECT_EQ(infos(m, 105), (std::vector<unsigned>{50, 120, 150}));
    EXPECT_EQ(infos(m, 101), (std::vector<unsigned>{51, 121, 151}));
    EXPECT_EQ(infos(m, 103), std::vector<unsigned>{});
    // The highest position used is 105 - 100 = 5, which makes six cells although only positions 1
    // and 5 have infos.
    EXPECT_EQ(m.num_items(false), 6u);
    EXPECT_EQ(m.last_id(), 105u);

    EXPECT_EQ(m.blend(100), 100u);
    int flag = 0;
    EXPECT_EQ(infos(m, 105, &flag), (std::vector<unsigned>{120, 150}));
    EXPECT_EQ(flag, 1);  // stopped at the limit
    EXPECT_EQ(m.get_first_info(105), 120u);
    unsigned buffer[3] = {0, 0, 0};
    // Two infos are visible but only one fits, so the newer 150 is the one left out.
    EXPECT_EQ(m.copy_infos(105, buffer, 1), 1);
    EXPECT_EQ(buffer[0], 120u);  // the oldest visible one

    // Lifting the limit brings 50 back: blend hides entries and does not remove them.
    m.blend(0);
    EXPECT_EQ(m.get_first_info(105), 50u);
    EXPECT_EQ(m.copy_infos(105, buffer, 2), 2);
    EXPECT_EQ(buffer[0], 50u);
    EXPECT_EQ(buffer[1], 120u);
    EXPECT_EQ(m.copy_infos(105, buffer, 3), 3);
    EXPECT_EQ(buffer[2], 150u);
}

TEST_F(InstMultiInfoTest, EntriesAfterTheSnapshotStayHidden) {
    AceInstMultiInfo m(mem_.get(), 0);
    ASSERT_EQ(m.create(), 0);
    ASSERT_EQ(m.add_info(1, 10), 0);
    ASSERT_EQ(m.add_info(1, 11), 0);
    ASSERT_EQ(m.add_info(2, 20), 0);
    int cells[2] = {-1, -1};
    int* cursor = cells;
    ASSERT_EQ(m.create_snapshot(&cursor), 2);
    EXPECT_EQ(cursor, cells + 2);
    // Three entries were added, and the highest position is 2, so both counts are 3 even though
    // position 0 was never used.
    EXPECT_EQ(cells[0], 3);
    EXPECT_EQ(cells[1], 3);

    ASSERT_EQ(m.add_info(1, 12), 0);  // newer entry of an old id
    ASSERT_EQ(m.add_info(7, 70), 0);  // a new id
    // The cells still hold the counts from before the last two adds. Those became entries 3 and 4,
    // which are not below a stateTo of 3.
    cursor = cells;
    ASSERT_EQ(m.activate_snapshot(&cursor), 2);
    EXPECT_EQ(m.stateTo, 3u);
    EXPECT_EQ(m.itemsTo, 3u);
    int flag = 0;
    EXPECT_EQ(infos(m, 1, &flag), (std::vector<unsigned>{10, 11}));
    EXPECT_EQ(flag, 1);  // skipped the newer entry
    EXPECT_EQ(infos(m, 7), std::vector<unsigned>{});
    EXPECT_EQ(m.get_first_info(7), ACE_NO_OFFSET);
    EXPECT_EQ(m.num_items(false), 3u);
    // Position 7 raised the live count to 8, while the snapshot's count stays at 3.
    EXPECT_EQ(m.num_items(true), 8u);
    EXPECT_EQ(m.last_id(), 2u);

    EXPECT_EQ(m.release_snapshot(), 0);
    EXPECT_EQ(infos(m, 1), (std::vector<unsigned>{10, 11, 12}));
    EXPECT_EQ(infos(m, 7), std::vector<unsigned>{70});
    EXPECT_EQ(m.last_id(), 7u);

    // A null cursor activates nothing; clean consumes two cells.
    EXPECT_EQ(m.activate_snapshot(nullptr), 0);
    EXPECT_EQ(m.stateTo, ACE_NO_OFFSET);
    cursor = cells;
    EXPECT_EQ(m.clean_snapshot(&cursor), 2);
    EXPECT_EQ(cursor, cells + 2);
    // Creating needs somewhere to put the counts, so here a null cursor is an error.
    EXPECT_EQ(m.create_snapshot(nullptr), -1);
}

TEST_F(InstMultiInfoTest, ManyEntriesAcrossPagesAndBlocks) {
    AceInstMultiInfo m(mem_.get(), 0);
    ASSERT_EQ(m.create(), 0);
    // 6000 entries (six pages, so the info list needs an offset block) over
    // positions up to 5999 (pages of the start array created out of order).
    for (unsigned i = 0; i < 3000; ++i) ASSERT_EQ(m.add_info(5999 - i, i), 0);
    // The first loop used positions 5999 down to 3000, so position 7 starts empty. Its chain takes
    // the entries 3000 to 5999 and therefore crosses page borders.
    for (unsigned i = 0; i < 3000; ++i) ASSERT_EQ(m.add_info(7, 10000 + i), 0);
    EXPECT_EQ(m.infoList.count(), 6000u);
    EXPECT_EQ(infos(m, 5999), std::vector<unsigned>{0});
    // Position 3000 was the last one filled by the first loop, with i = 2999.
    EXPECT_EQ(infos(m, 3000), std::vector<unsigned>{2999});
    std::vector<unsigned> seven = infos(m, 7);
    ASSERT_EQ(seven.size(), 3000u);
    for (unsigned i = 0; i < 3000; ++i) ASSERT_EQ(seven[i], 10000 + i);
}

TEST_F(InstMultiInfoTest, DamagedChainEndsTheWalk) {
    AceInstMultiInfo m(mem_.get(), 0);
    ASSERT_EQ(m.create(), 0);
    for (unsigned info : {1u, 2u, 3u}) ASSERT_EQ(m.add_info(4, info), 0);
    // A link that points forward (a cycle in damaged shared data) ends the chain.
    const_cast<AceFileMapInfoEntry*>(m.entry(1))->prev = 2;
    // Entry 2 (info 3) leads to entry 1 (info 2), whose link to 2 is not older than itself. The
    // walk ends there, so entry 0 (info 1) is lost but the loop is avoided.
    EXPECT_EQ(infos(m, 4), (std::vector<unsigned>{2, 3}));
    // A head beyond the count reads as no infos.
    *m.startArray.address(4) = 1000;
    // Only three entries exist, so entry(1000) is null and visible_head gives up before anything
    // is counted.
    EXPECT_EQ(m.count_infos(4, nullptr, nullptr), 0);
    EXPECT_EQ(m.entry(1000), nullptr);
}

TEST_F(InstMultiInfoTest, BaseValuesFirst) {
    AceBulk bulk;
    // The base has four ids: 1 holds 5 and 6, 2 holds 8, and 0 and 3 hold nothing.
    std::vector<AceBulk::List*> lists(4, nullptr);
    bulk.append(&lists[1], 5);
    bulk.append(&lists[1], 6);
    bulk.append(&lists[2], 8);
    AceIdMap base;
    ASSERT_EQ(base.build(lists.size(), lists.data()), 0);

    AceInstMultiInfo m(mem_.get(), 0);
    ASSERT_EQ(m.create(), 0);
    ASSERT_EQ(m.add_info(2, 9), 0);
    ASSERT_EQ(m.add_info(3, 30), 0);
    AceAttach scratch;
    const unsigned* out = nullptr;
    // Only the base: its own array.
    ASSERT_EQ(m.get_infos_with_base(1, &base, &out, &scratch), 2);
    // Equal pointers, not just equal values, prove that nothing was copied.
    EXPECT_EQ(out, base.get_values(1).values);
    // Both: base values, then instant infos.
    ASSERT_EQ(m.get_infos_with_base(2, &base, &out, &scratch), 2);
    EXPECT_EQ(out[0], 8u);
    EXPECT_EQ(out[1], 9u);
    // The base has no values for id 3, so the result holds the instant info alone.
    ASSERT_EQ(m.get_infos_with_base(3, &base, &out, &scratch), 1);
    EXPECT_EQ(out[0], 30u);
    EXPECT_EQ(m.get_infos_with_base(0, &base, &out, &scratch), 0);
    EXPECT_EQ(m.get_infos_with_base(3, nullptr, &out, &scratch), 1);
    // out was set by the call before, so the null below shows that it was reset.
    EXPECT_EQ(m.get_infos_with_base(ACE_NO_OFFSET, &base, &out, &scratch), -1);
    EXPECT_EQ(out, nullptr);
}

TEST_F(InstMultiInfoTest, PairSnapshotAndBlend) {
    // The two lists count from different first ids: id 600 is position 100 in reverseInfo, and id
    // 10 is position 0 in forwardInfo.
    AceInstMultiInfoPair pair(mem_.get(), 10, 500);
    ASSERT_EQ(pair.create(), 0);
    ASSERT_EQ(pair.add(10, 600), 0);
    ASSERT_EQ(pair.add(11, 600), 0);
    EXPECT_EQ(infos(pair.forwardInfo, 10), std::vector<unsigned>{600});
    EXPECT_EQ(infos(pair.reverseInfo, 600), (std::vector<unsigned>{10, 11}));
    EXPECT_EQ(pair.snapshot_size(), 4u);
    int cells[4];
    int* cursor = cells;
    ASSERT_EQ(pair.create_snapshot(&cursor), 4);
    // This becomes entry 2 in both lists, just past the two entries that the snapshot covers in
    // each.
    ASSERT_EQ(pair.add(12, 600), 0);
    cursor = cells;
    ASSERT_EQ(pair.activate_snapshot(&cursor), 4);
    EXPECT_EQ(infos(pair.reverseInfo, 600), (std::vector<unsigned>{10, 11}));
    EXPECT_EQ(infos(pair.forwardInfo, 12), std::vector<unsigned>{});
    EXPECT_EQ(pair.release_snapshot(), 0);
    EXPECT_EQ(infos(pair.reverseInfo, 600), (std::vector<unsigned>{10, 11, 12}));
    // Cleaning steps over two cells for each list, so it needs the cursor back at the first of the
    // four.
    cursor = cells;
    EXPECT_EQ(pair.clean_snapshot(&cursor), 4);

    EXPECT_EQ(pair.blend(700), 700u);
    EXPECT_EQ(pair.blendLimit, 700u);
    EXPECT_EQ(pair.forwardInfo.valueLimit, 700u);
    // The reverse infos are ids such as 10 and 11, which a limit of 700 would hide altogether.
    EXPECT_EQ(pair.reverseInfo.valueLimit, 0u);
    // The only info of id 10 is 600, below the limit.
    EXPECT_EQ(infos(pair.forwardInfo, 10), std::vector<unsigned>{});
}

TEST_F(InstMultiInfoTest, VerboseLines) {
    AceInstMultiInfo m(mem_.get(), 0);
    ASSERT_EQ(m.create(), 0);
    ASSERT_EQ(m.add_info(0, 4), 0);
    // The switch is not part of m, so the test has to turn it off again itself.
    AceTracer::set("INSTANT_UPDATE_VERBOSE", 1);
    int cells[2];
    int* cursor = cells;
    m.create_snapshot(&cursor);
    cursor = cells;
    m.activate_snapshot(&cursor);
    m.blend(3);
    m.release_snapshot();
    AceTracer::set("INSTANT_UPDATE_VERBOSE", 0);
    // 4294967295 is ACE_NO_OFFSET printed as unsigned. The release line shows it because the
    // fields are reset before they are reported.
    for (const char* line : {"[IU_VERBOSE] Create AceInstMultiInfo::stateTo = 1",
                             "[IU_VERBOSE] Create AceInstMultiInfo::itemsTo = 1",
                             "[IU_VERBOSE] Activate AceInstMultiInfo::itemsTo = 1",
                             "[IU_VERBOSE] Blend AceInstMultiInfo::valueLimit = 3",
                             "[IU_VERBOSE] Blend AceInstMultiInfo::maxInfo = 4294967295",
                             "[IU_VERBOSE] Release AceInstMultiInfo::stateTo = 4294967295"})
        EXPECT_TRUE(defaults_.has(line)) << line;
    // Releasing again must add no message now that the switch is off.
    size_t before = defaults_.messages.size();
    m.release_snapshot();
    EXPECT_EQ(defaults_.messages.size(), before);  // silent without the switch
}

TEST_F(InstMultiInfoTest, StoredArraysInOrder) {
    AceInstMultiInfo m(mem_.get(), 0);
    ASSERT_EQ(m.create(), 0);
    ASSERT_EQ(mem_->close_item_chain(), 0);
    ASSERT_EQ(m.add_info(2, 40), 0);
    ASSERT_EQ(m.add_info(2, 41), 0);
    // A second arena object on the same file reads the stored arrays directly, without going
    // through AceInstMultiInfo.
    AceFileMapMem other(name_.c_str(), kUnits);
    // Type names, page size and order have to match what AceFileMapMultiInfo uses, or the load
    // would not find the same arrays.
    AceFileMapArray<AceFileMapInfoEntry> list(&other, "ARRAM", 1024);
    AceFileMapArray<uint32_t> starts(&other, "ARRAL", 1024);
    ASSERT_EQ(list.load(), 0);
    ASSERT_EQ(starts.load(), 0);
    EXPECT_EQ(other.close_item_chain(), 0);
    EXPECT_EQ(list.get(0).info, 40u);
    EXPECT_EQ(list.get(0).prev, ACE_NO_OFFSET);
    EXPECT_EQ(list.get(1).info, 41u);
    // Info 41 links back to entry 0, and the head of position 2 is entry 1, the newer of the two.
    EXPECT_EQ(list.get(1).prev, 0u);
    EXPECT_EQ(starts.count(), 3u);
    EXPECT_EQ(starts.get(2), 1u);
    EXPECT_EQ(starts.get(0), ACE_NO_OFFSET);
}

TEST_F(InstMultiInfoTest, LoadFailureIsReported) {
    // The item chain is closed with no array in it, so the pair below has nothing to attach.
    ASSERT_EQ(mem_->close_item_chain(), 0);
    AceFileMapMem other(name_.c_str(), kUnits);
    ASSERT_EQ(other.existing, 1u);
    AceInstMultiInfoPair pair(&other, 0, 0);
    EXPECT_EQ(pair.load(), -1);
    // The failure is reported at two levels, by the list for its array and by the pair for its
    // list.
    EXPECT_TRUE(defaults_.has("infoList.load()"));
    EXPECT_TRUE(defaults_.has("forwardInfo.load()"));
}

TEST_F(InstMultiInfoTest, SecondProcessSeesThePublishedState) {
    // This item is created before the arrays, so the child has to attach it before it loads its
    // reader.
    SnapshotSharedItem* snap = ace_snapshot_item_create(mem_.get(), 2);
    ASSERT_NE(snap, nullptr);
    AceInstMultiInfo m(mem_.get(), 1000);
    ASSERT_EQ(m.create(), 0);
    ASSERT_EQ(mem_->close_item_chain(), 0);
    ASSERT_EQ(m.add_info(1000, 1), 0);
    ASSERT_EQ(m.add_info(1001, 2), 0);
    int cells[2];
    int* cursor = cells;
    ASSERT_EQ(m.create_snapshot(&cursor), 2);
    ASSERT_EQ(ace_snapshot_publish(snap, 2, cells), 1u);
    ASSERT_EQ(m.add_info(1000, 3), 0);  // after the publication

    std::string name = name_;
    // The child tells the parent what went wrong through its return value: each failed step has
    // its own number, and 0 means that all of them passed.
    int rc = in_child([name]() -> int {
        AceFileMapMem mem(name.c_str(), kUnits);
        if (mem.existing != 1) return 1;
        SnapshotSharedItem* item = mem.attach_item<SnapshotSharedItem>(SnapshotSharedItem::bytes(2));
        AceInstMultiInfo reader(&mem, 1000);
        if (!item || reader.load() != 0 || mem.close_item_chain() != 0) return 2;
        AceSnapshot* taken = ace_snapshot_take(item, 2);
        int* at = ace_snapshot_items(taken);
        if (reader.activate_snapshot(&at) != 2) return 3;
        // Info 3 is already in the arena as entry 2, but the published count is 2, so it must not
        // show until the snapshot is released.
        if (infos(reader, 1000) != std::vector<unsigned>{1}) return 4;
        if (infos(reader, 1001) != std::vector<unsigned>{2}) return 5;
        reader.release_snapshot();
        if (infos(reader, 1000) != (std::vector<unsigned>{1, 3})) return 6;
        // Activating moved the cursor past the cells, so it is fetched anew for the cleaning.
        at = ace_snapshot_items(taken);
        if (reader.clean_snapshot(&at) != 2) return 7;
        delete taken;
        // The reader's view is the writer's: it may append too.
        return reader.add_info(1002, 9) == 0 ? 0 : 8;
    });
    EXPECT_EQ(rc, 0);
    // The parent has no snapshot active, so it sees the child's entry through its own mapping
    // without loading again.
    EXPECT_EQ(infos(m, 1002), std::vector<unsigned>{9});
}

}  // namespace

}  // namespace inst_multi_info_test
