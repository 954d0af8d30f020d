// DastInstantBaseExt: the base-level part of a base's instant-update
// extension in the shared arena.
//
// It hands out the record ids of instant records (a counter continuing the
// stored base's record ids), keeps a journal of where every block of
// difference lines began, and keeps the deleted record ids (an append-only
// array with an AVL tree over it). Process-local limits say what a reader
// sees: the snapshot limits toRecordId / toDeleteId (0xFFFFFFFF: open, the
// live counts apply) and the blend limits fromRecordId / fromDeleteId.
//
// Shared items, in the order they are created and attached:
//   "BCNTR" (16 bytes: record counter, a zero word),
//   "ARRAR" typed "ARRAJ" (journal), "ARRAR" typed "ARRAL" (deleted ids),
//   "ARRAR" typed "ARRAE" (deletion tree nodes), "TREER" (its root).
//
// The arena is an untrusted peer: every count, position and node index read
// from it is checked before use, and a damaged structure reads as absent.
#pragma once

#include <cstdint>

#include "ace/instant/file_map_array.h"
#include "ace/instant/file_map_mem.h"
#include "dast/method/dast_info_list.h"

class AceAttach;

// "ARRAJ": one journal entry (16 bytes).
struct DastInstantBlock {
    int64_t blockId;        // the block's id
    uint32_t recordId;      // record id of the block's first line
    uint32_t deletedCount;  // deleted ids stored when the block began
};
static_assert(sizeof(DastInstantBlock) == 16, "a journal entry is 16 bytes");

class DastInstantBaseExt : public AceSnapshotInterface {
  public:
    // "BCNTR": the record counter.
    struct Control {
        static constexpr const char* SIGNATURE = "BCNTR";
        uint32_t next;
        int32_t signature;
        uint32_t counter;  // the last record id handed out
        uint32_t zero;
    };
    static_assert(sizeof(Control) == 16, "the counter item is 16 bytes");

    // Nothing is written to the arena here.
    DastInstantBaseExt(AceFileMapMem* mem, uint32_t firstRecordId);
    ~DastInstantBaseExt() override;
    DastInstantBaseExt(const DastInstantBaseExt&) = delete;
    DastInstantBaseExt& operator=(const DastInstantBaseExt&) = delete;

    // Creates the items (the counter at firstRecordId - 1). 0 or -1.
    int instant_ext_create();
    // Attaches them in the same order. 0, or -1 with the item messages and a
    // check report naming the part.
    int load();

    // The next record id (compare-and-swap on the counter); 0xFFFFFFFF
    // without counter or when the ids are exhausted.
    uint32_t take_record_id();
    // One past the last record id taken (published or not).
    uint32_t taken_end() const { return sharedData ? ace_shared_load(&sharedData->counter) + 1 : firstRecordId; }
    // The journal index of block_id: the last entry's when it has this block
    // id, else a new entry {block_id, record_id, deleted_count}. -1 when the
    // arena is full.
    int add_block(int64_t block_id, uint32_t record_id, uint32_t deleted_count);
    // Element count of the deleted ids.
    uint32_t num_deleted() const { return delArr.count(); }
    // Whether record_id was deleted (every deletion written, whatever
    // snapshot is applied).
    bool is_deleted(uint32_t record_id);
    // Stores record_id as deleted; its position, or -1 when the arena is full.
    int delete_record(uint32_t record_id);
    // Rolls back what a writer applied after the publication whose first two
    // cells are publishedRecords (the record counter + 1) and
    // publishedDeleted, when it stopped before publishing: the deleted ids it
    // stored are dropped, so are the journal entries of the blocks it began,
    // and the record ids
    // it took are stored as deleted (their field values may be half
    // written; the ids are never handed out again). Only for the writer. The
    // number of record ids rolled back; -1 when the cells do not fit the
    // arena (a damaged memory) or it is full.
    int64_t roll_back(uint32_t publishedRecords, uint32_t publishedDeleted, bool deletionsOnly);
    // Sets the blend limits for a base built up to block_id; fromRecordId.
    uint32_t blend(int64_t block_id);
    // The visible deleted record ids, ascending and each once, united with
    // the instant records written before the blended block; kind 1 or 2.
    DastInfoList get_deleted_records(AceAttach* arena);

    // toRecordId - 1 under a snapshot, else the live counter.
    uint32_t last_record_id() const;
    // The record id of the first entry whose block id is not below block_id;
    // -1 for block 0 or when there is none.
    int64_t first_record_of_block(int64_t block_id);
    // The block id of the last entry whose record id is not above record_id;
    // 0xFFFFFFFF when there is none.
    int64_t block_of_record(uint32_t record_id);
    // The number of journal entries.
    uint32_t num_blocks() const { return blockArr.count(); }
    DastInstantBlock block(uint32_t i) { return blockArr.get(i); }
    uint32_t deleted_at(uint32_t position) { return delArr.get(position); }
    // Nodes of the deletion tree.
    uint32_t num_tree_nodes() const { return delIdTree.num_nodes(); }

    // Snapshot cells: the record counter + 1, then the number of deletions.
    unsigned snapshot_size() override { return 2; }
    int create_snapshot(int** cursor) override;
    int activate_snapshot(int** cursor) override;
    int release_snapshot() override;
    int clean_snapshot(int** cursor) override;

    uint32_t firstRecordId;     // the stored base's number of records
    uint32_t fromRecordId = 0;  // blend limits
    uint32_t fromDeleteId = 0;
    uint32_t toRecordId = ACE_NO_OFFSET;  // snapshot limits; 0xFFFFFFFF open
    uint32_t toDeleteId = ACE_NO_OFFSET;

  private:
    // The order of the tree: the record ids stored at two positions.
    class DelIdCompare : public AceFileMapTreeCompare {
      public:
        explicit DelIdCompare(AceFileMapArray<uint32_t>* array) : array_(array) {}
        int compare(unsigned a, unsigned b) override;
        AceFileMapArray<uint32_t>* array_;
    };
    // The first journal entry whose block id is not below block_id; the
    // journal's count when there is none.
    uint32_t lower_block(int64_t block_id);
    void report(const char* step, const char* member, uint32_t value, const char* tail = "");

    AceFileMapMem* mem_;                         // the arena (not owned)
    Control* sharedData = nullptr;               // the "BCNTR" item
    AceFileMapArray<DastInstantBlock> blockArr;  // the journal
    AceFileMapArray<uint32_t> delArr;            // deleted record ids
    DelIdCompare delCompare;                     // order of delIdTree
    AceFileMapTree delIdTree;                    // positions of delArr by record id
};
