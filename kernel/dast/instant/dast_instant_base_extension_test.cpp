#include "dast/instant/dast_instant_base_extension.h"

#include <gtest/gtest.h>

#include <vector>

#include "ace/core/mem.h"
#include "dast/instant/dast_instant_test_support.h"

namespace dast_instant_base_extension_test {

class BaseExtTest : public DastArenaTest {
  protected:
    void SetUp() override {
        DastArenaTest::SetUp();
        ext_ = std::make_unique<DastInstantBaseExt>(mem_.get(), 100);
        ASSERT_EQ(ext_->instant_ext_create(), 0);
        ASSERT_EQ(mem_->close_item_chain(), 0);
    }
    std::vector<int> snapshot(DastInstantBaseExt* ext) {
        std::vector<int> cells(2);
        int* cursor = cells.data();
        EXPECT_EQ(ext->create_snapshot(&cursor), 2);
        return cells;
    }
    void activate(DastInstantBaseExt* ext, std::vector<int> cells) {
        int* cursor = cells.data();
        EXPECT_EQ(ext->activate_snapshot(&cursor), 2);
    }
    static std::vector<uint32_t> ids(const DastInfoList& list) {
        AceAttach arena;
        const uint32_t* out = nullptr;
        int n = list.expand_ids(&out, &arena);
        return n > 0 ? std::vector<uint32_t>(out, out + n) : std::vector<uint32_t>();
    }
    std::unique_ptr<DastInstantBaseExt> ext_;
};

TEST_F(BaseExtTest, RecordIdsContinueTheStoredBaseAndTheFirstSnapshotIsEmpty) {
    EXPECT_EQ(snapshot(ext_.get()), (std::vector<int>{100, 0}));
    EXPECT_EQ(ext_->last_record_id(), 99u);
    EXPECT_EQ(ext_->take_record_id(), 100u);
    EXPECT_EQ(ext_->take_record_id(), 101u);
    EXPECT_EQ(snapshot(ext_.get()), (std::vector<int>{102, 0}));
    activate(ext_.get(), {101, 0});
    EXPECT_EQ(ext_->last_record_id(), 100u);
    EXPECT_EQ(ext_->release_snapshot(), 0);
    EXPECT_EQ(ext_->last_record_id(), 101u);
}

TEST_F(BaseExtTest, JournalHoldsOneEntryPerBlock) {
    EXPECT_EQ(ext_->first_record_of_block(0), -1);
    EXPECT_EQ(ext_->add_block(7, 100, 0), 0);
    EXPECT_EQ(ext_->add_block(7, 101, 0), 0);
    EXPECT_EQ(ext_->add_block(9, 102, 3), 1);
    EXPECT_EQ(ext_->num_blocks(), 2u);
    EXPECT_EQ(ext_->block(1).recordId, 102u);
    EXPECT_EQ(ext_->block(1).deletedCount, 3u);
    EXPECT_EQ(ext_->first_record_of_block(0), -1);
    EXPECT_EQ(ext_->first_record_of_block(8), 102);
    EXPECT_EQ(ext_->first_record_of_block(10), -1);
    EXPECT_EQ(ext_->block_of_record(99), 0xFFFFFFFFll);
    EXPECT_EQ(ext_->block_of_record(101), 7);
    EXPECT_EQ(ext_->block_of_record(500), 9);
}

TEST_F(BaseExtTest, DoubleDeletionIsStoredTwiceAndListedOnce) {
    EXPECT_FALSE(ext_->is_deleted(5));
    EXPECT_EQ(ext_->delete_record(5), 0);
    EXPECT_TRUE(ext_->is_deleted(5));
    EXPECT_EQ(ext_->delete_record(3), 1);
    EXPECT_EQ(ext_->delete_record(5), 2);
    EXPECT_EQ(ext_->num_deleted(), 3u);
    EXPECT_EQ(ext_->num_tree_nodes(), 2u);
    AceAttach arena;
    EXPECT_EQ(ids(ext_->get_deleted_records(&arena)), (std::vector<uint32_t>{3, 5}));
    // Many deletions in both orders keep the tree searchable.
    for (uint32_t r = 1000; r < 1300; ++r) ext_->delete_record(r % 2 ? 3000 - r : r);
    for (uint32_t r = 1000; r < 1300; ++r) EXPECT_TRUE(ext_->is_deleted(r % 2 ? 3000 - r : r)) << r;
    EXPECT_FALSE(ext_->is_deleted(4));
}

// A damaged arena whose deletion count and stored size claim millions of
// ids in an array of one root's pages: the list is read from what the
// array's blocks can name, not allocated for the claimed count.
TEST_F(BaseExtTest, DamagedDeletionCountIsCutAtTheArraysPages) {
    ext_->delete_record(5);
    ext_->delete_record(3);
    // The chain: the control item, the journal's root, the deletions' root.
    auto* item = static_cast<AceFileMapItem*>(mem_->get_ptr(mem_->header()->next));
    for (int k = 0; k < 2; k++) item = static_cast<AceFileMapItem*>(mem_->get_ptr(item->next));
    auto* root = reinterpret_cast<AceFileMapArrayRoot*>(item);
    root->count = 0x1000000;
    mem_->header()->used = 0x1000100;
    AceAttach arena;
    AceDefaultCollectReporter warnings;
    ace_alloc_warning(1 << 20);
    const std::vector<uint32_t> listed = ids(ext_->get_deleted_records(&arena));
    ace_alloc_warning(0);
    EXPECT_FALSE(warnings.has("Allocation of")) << warnings.text();
    EXPECT_EQ(listed, (std::vector<uint32_t>{3, 5, 0xFFFFFFFFu}));  // unwritten ids read as none
}

TEST_F(BaseExtTest, BlendDecidesTheFirstVisibleRecordAndDeletion) {
    ext_->add_block(10, ext_->take_record_id(), 0);  // record 100
    ext_->take_record_id();                          // record 101
    ext_->delete_record(7);
    ext_->add_block(20, ext_->take_record_id(), 1);  // record 102
    ext_->delete_record(8);
    activate(ext_.get(), snapshot(ext_.get()));
    EXPECT_EQ(ext_->blend(0), 100u);
    AceAttach arena;
    EXPECT_EQ(ids(ext_->get_deleted_records(&arena)), (std::vector<uint32_t>{7, 8}));
    // A base rebuilt up to block 20: deletions since then and the records
    // written before it count as deleted.
    EXPECT_EQ(ext_->blend(20), 102u);
    EXPECT_EQ(ids(ext_->get_deleted_records(&arena)), (std::vector<uint32_t>{8, 100, 101}));
    // A block above the last one hides every instant record and deletion.
    EXPECT_EQ(ext_->blend(30), 103u);
    EXPECT_EQ(ext_->fromRecordId, ext_->toRecordId);
    EXPECT_EQ(ids(ext_->get_deleted_records(&arena)), (std::vector<uint32_t>{100, 101, 102}));
}

TEST_F(BaseExtTest, ReaderSeesTheWritersStateUpToItsSnapshot) {
    ext_->take_record_id();
    ext_->delete_record(4);
    std::vector<int> published = snapshot(ext_.get());
    ext_->take_record_id();
    ext_->delete_record(6);
    auto mem = reader();
    DastInstantBaseExt other(mem.get(), 100);
    ASSERT_EQ(other.load(), 0);
    ASSERT_EQ(mem->close_item_chain(), 0);
    EXPECT_EQ(other.last_record_id(), 101u);
    activate(&other, published);
    EXPECT_EQ(other.last_record_id(), 100u);
    AceAttach arena;
    EXPECT_EQ(ids(other.get_deleted_records(&arena)), (std::vector<uint32_t>{4}));
    EXPECT_TRUE(other.is_deleted(6));  // lookups see every deletion
}

// A writer that stopped after its last publication: its deletions and
// journal entries are undone and the record ids it took are deleted.
TEST_F(BaseExtTest, RollBackUndoesWhatNoPublicationCovers) {
    EXPECT_EQ(ext_->add_block(1, 100, 0), 0);
    EXPECT_EQ(ext_->take_record_id(), 100u);
    EXPECT_EQ(ext_->take_record_id(), 101u);
    EXPECT_EQ(ext_->delete_record(5), 0);
    const std::vector<int> published = snapshot(ext_.get());
    EXPECT_EQ(published, (std::vector<int>{102, 1}));
    // Unpublished: a new block whose line replaced record 100, and a second
    // block begun after a deletion.
    EXPECT_EQ(ext_->add_block(2, 102, 1), 1);
    EXPECT_EQ(ext_->take_record_id(), 102u);
    EXPECT_EQ(ext_->delete_record(100), 1);
    EXPECT_EQ(ext_->add_block(3, 103, 2), 2);
    EXPECT_EQ(ext_->take_record_id(), 103u);

    // Cells the memory cannot hold are refused.
    EXPECT_EQ(ext_->roll_back(105, 1, false), -1);
    EXPECT_EQ(ext_->roll_back(102, 7, false), -1);
    EXPECT_EQ(ext_->roll_back(50, 1, false), -1);

    EXPECT_EQ(ext_->roll_back(102, 1, false), 2);
    EXPECT_EQ(ext_->num_blocks(), 1u);
    EXPECT_FALSE(ext_->is_deleted(100));
    EXPECT_TRUE(ext_->is_deleted(102));
    EXPECT_TRUE(ext_->is_deleted(103));
    AceAttach arena;
    EXPECT_EQ(ids(ext_->get_deleted_records(&arena)), (std::vector<uint32_t>{5, 102, 103}));
    EXPECT_EQ(snapshot(ext_.get()), (std::vector<int>{104, 3}));
    // The writer goes on: new ids, deletions and blocks.
    EXPECT_EQ(ext_->take_record_id(), 104u);
    EXPECT_EQ(ext_->add_block(2, 104, 3), 1);
    EXPECT_EQ(ext_->delete_record(100), 3);
    EXPECT_TRUE(ext_->is_deleted(100));
    EXPECT_EQ(ids(ext_->get_deleted_records(&arena)), (std::vector<uint32_t>{5, 100, 102, 103}));
    EXPECT_EQ(ext_->first_record_of_block(2), 104);
    // Nothing unpublished: nothing to roll back.
    const std::vector<int> now = snapshot(ext_.get());
    EXPECT_EQ(ext_->roll_back(uint32_t(now[0]), uint32_t(now[1]), false), 0);
    EXPECT_EQ(snapshot(ext_.get()), now);
}

TEST_F(BaseExtTest, AttachingAnotherKindOfItemFails) {
    auto mem = reader();
    // The arena begins with "BCNTR": an index's first item is not there.
    AceFileMapArray<uint32_t> wrong(mem.get(), "ARRAL", 1024, 0u);
    EXPECT_LT(wrong.load(), 0);
    EXPECT_TRUE(defaults_.has("Unexpected shared memory item signature."));
}

}  // namespace dast_instant_base_extension_test
