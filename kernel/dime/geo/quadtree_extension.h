// The instant extension of the quadtree method: points added while a base is
// in use, in the shared arena that several processes see at once.
//
// InstQuadIndex is a set of 64-bit quadrant codes: the codes in an array
// ("ARRAH", in insertion order; the item index plus the first id is the
// answer) and a search tree over them (AceFileMapTree, whose rotations copy
// the nodes they move, so readers never follow half-rotated links). The
// extension keeps two of them, the leaf codes of the added points and the
// codes of all their ancestor cells (the root included), the infos of every
// added leaf (AceInstMultiInfo) and optionally an array from added record
// ids to their entries. A search walks the implied quad tree cell by cell,
// best-first by distance, with the quality rule of the static tree.
//
// Readers see what the counts of their active snapshot cover; the writer's
// own lookups ignore the snapshot, so that a code added twice is found.
#pragma once

#include <cstdint>
#include <memory>

#include "ace/instant/file_map_array.h"
#include "ace/instant/file_map_mem.h"
#include "ace/instant/inst_multi_info.h"
#include "dime/value/coord.h"
#include "dime/value/stored_parts.h"

class TeraResult;

class InstQuadIndex : public AceSnapshotInterface, public AceFileMapTreeCompare {
  public:
    InstQuadIndex(AceFileMapMem* mem, unsigned firstId);

    int create() { return open_parts(DimeOpen::CREATE); }
    int load() { return open_parts(DimeOpen::LOAD); }
    // The id of code when a reader with the active snapshot sees it (all
    // items with visibleOnly false); -1 when absent.
    int64_t find(int64_t code, bool visibleOnly = true);
    // Stores code and inserts it into the tree; the new id, or -1.
    int64_t insert(int64_t code);
    // The code of item index i; -1 when there is none.
    int64_t code_at(unsigned i) { return idxStorage.get(i); }
    // Items a reader sees: the snapshot's count, or every stored item.
    unsigned visible();

    unsigned snapshot_size() override { return 1; }
    int create_snapshot(int** cursor) override;
    int activate_snapshot(int** cursor) override;
    int release_snapshot() override;
    int clean_snapshot(int** cursor) override;

    int compare(unsigned a, unsigned b) override;

    unsigned firstId;

  private:
    // Makes (CREATE) or attaches (LOAD) the stored parts, in order.
    int open_parts(DimeOpen how);

    AceFileMapArray<int64_t> idxStorage;
    AceFileMapTree idxTree;
    int64_t numItems = -1;  // items of the active snapshot; -1 without one
};

class DimeQuadTreeMethodExt : public AceSnapshotInterface {
  public:
    // firstEntry: the static leaf count (the ids of added entries follow);
    // depth: the leaf digits; withRev keeps the record -> entry array.
    DimeQuadTreeMethodExt(AceFileMapMem* mem, unsigned firstEntry, unsigned firstRecord, int depth,
                          bool withRev);

    int create();
    int load() { return open_parts(DimeOpen::LOAD); }
    void set_from_limit(unsigned limit) { hitList.blend(limit); }

    // Adds info under leaf code. 0; -1 when the arena refuses or the record
    // lies before the first record id or too far beyond the last.
    int add(unsigned info, int64_t code);
    // Adds the visible entries near target (real coordinates) to result,
    // each with its infos. 0.
    int find(TeraResult* result, DimeCoordRect target, double sigma, int hitCircle, DimeCoord zeroCord,
             DimeCoord unitCord);
    // The entry of a record; -1 when none.
    int64_t entry_of(unsigned info);
    // Leaves a reader sees.
    unsigned leaf_count() { return leafIndex.visible(); }
    // The code of an entry id; -1 when none.
    int64_t code_of(int64_t entry);

    unsigned snapshot_size() override;
    int create_snapshot(int** cursor) override;
    int activate_snapshot(int** cursor) override;
    int release_snapshot() override;
    int clean_snapshot(int** cursor) override;

    unsigned firstRecordId;
    int depth;
    int64_t leafBase;

  private:
    // Makes (CREATE) or attaches (LOAD) the stored parts, in order.
    int open_parts(DimeOpen how);

    InstQuadIndex leafIndex;
    InstQuadIndex nodeIndex;
    AceInstMultiInfo hitList;
    std::unique_ptr<AceFileMapArray<int32_t>> revInfo;
};
