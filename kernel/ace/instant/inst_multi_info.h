// The info lists of an instant-update extension in the shared arena.
//
// AceFileMapMultiInfo keeps, for every position (an id counted from a first
// id), the info values (record ids) added to it, as a chain through one
// mapped array: each entry {info, previous entry of the same position} is
// appended in time order, and a second array holds the newest entry of every
// position. AceInstMultiInfo adds what readers need: ids counted from a first
// id, the snapshot protocol (a reader sees only the counts of its active
// snapshot) and a blend limit that hides infos the rebuilt main base already
// holds. AceInstMultiInfoPair keeps a forward (id to infos) and a reverse
// (info to ids) list side by side.
//
// One writer appends while readers in this and other processes read: an
// entry is complete before the count that covers it is raised, and the head
// of its position is stored last. Every index read from the arena is checked
// against the counts before it is used, and a chain is followed only towards
// older (smaller) entries, so damaged shared data ends a walk instead of
// looping or reading outside the arrays.
//
// The snapshot fields (stateTo, itemsTo, valueLimit, maxInfo) belong to the
// process-local object; they are changed by its owner's snapshot operations,
// not concurrently with its readers.
#pragma once

#include <cstdint>

#include "ace/instant/file_map_array.h"
#include "ace/instant/file_map_mem.h"

class AceAttach;
class AceIdMap;

// "ARRAM": one entry of an info list (8 bytes). All bits set is the default.
struct AceFileMapInfoEntry {
    uint32_t info;  // the info value
    uint32_t prev;  // index of the previous entry of the same position; ACE_NO_OFFSET for the first
};
static_assert(sizeof(AceFileMapInfoEntry) == 8, "an info entry is 8 bytes");

// Chains of info values per position, shared through the arena.
class AceFileMapMultiInfo {
  public:
    // Elements a page of both arrays.
    static constexpr unsigned PAGE_SIZE = 1024;

    explicit AceFileMapMultiInfo(AceFileMapMem* mem);
    virtual ~AceFileMapMultiInfo() = default;
    AceFileMapMultiInfo(const AceFileMapMultiInfo&) = delete;
    AceFileMapMultiInfo& operator=(const AceFileMapMultiInfo&) = delete;

    // Creates the roots of infoList ("ARRAR" typed "ARRAM"), then of
    // startArray ("ARRAL"). 0, or -1 when the arena refuses them.
    int create();
    // Attaches them in the same order; -1 with the check report
    // "infoList.load()" or "startArray.load()".
    int load();
    // Appends {info, previous head} to the chain of position, then makes it
    // the position's head. 0, or -1 when the arena is full or position is
    // 0xFFFFFFFF.
    int add(unsigned position, unsigned info);
    // The entry at index; null at or beyond the infoList count.
    const AceFileMapInfoEntry* entry(unsigned index) { return infoList.address(index); }
    // The newest entry of position; ACE_NO_OFFSET when it has none.
    unsigned head(unsigned position);

    AceFileMapArray<AceFileMapInfoEntry> infoList;  // every entry, in order of addition
    AceFileMapArray<uint32_t> startArray;           // per position: its newest entry

  protected:
    AceFileMapMem* mem_;  // the arena
};

// Info lists with ids from a first id, snapshot limits and a blend limit.
class AceInstMultiInfo : public AceFileMapMultiInfo, public AceSnapshotInterface {
  public:
    AceInstMultiInfo(AceFileMapMem* mem, unsigned firstId);
    ~AceInstMultiInfo() override = default;

    // Adds info to id (position id - firstId). 0, or -1 as add.
    int add_info(unsigned id, unsigned info) { return add(id - firstId, info); }

    // The number of visible infos of id; *head receives the entry where the
    // count starts (the newest visible one) and *flag is set to 1 when entries
    // newer than the snapshot were skipped or the walk stopped at valueLimit
    // (both optional). -1 for the id 0xFFFFFFFF.
    int count_infos(unsigned id, unsigned* head, int* flag);
    // The visible infos of id, oldest first, in an array from scratch (an
    // empty array for none); their number. -1 and a null array for the id
    // 0xFFFFFFFF or a null scratch.
    int get_infos(unsigned id, unsigned** out, AceAttach* scratch, int* flag);
    // The oldest visible infos of id, at most capacity of them, oldest first,
    // into buffer; their number. -1 for the id 0xFFFFFFFF or a null buffer.
    int copy_infos(unsigned id, unsigned* buffer, unsigned capacity);
    // The values of id in the main base's map followed by its visible instant
    // infos. When only the base has values, *out is the base map's own array
    // (not copied). Their number; -1 and null for the id 0xFFFFFFFF or a null
    // scratch.
    int get_infos_with_base(unsigned id, const AceIdMap* base, const unsigned** out, AceAttach* scratch);
    // The oldest visible info of id (at or above valueLimit); 0xFFFFFFFF when
    // there is none.
    unsigned get_first_info(unsigned id);

    // The startArray count of the active snapshot, or the current one when
    // current is asked for or no snapshot is active.
    unsigned num_items(bool current);
    // firstId + num_items(false) - 1, and the same plus one.
    unsigned last_id() { return firstId + num_items(false) - 1; }
    unsigned end_id() { return firstId + num_items(false); }

    // Hides infos below limit (0 hides none); resets maxInfo when the limit
    // changes. Returns limit. The infos of an id are expected in ascending
    // order (record ids grow), so a walk from the newest stops at the first
    // info below the limit.
    unsigned blend(unsigned limit);

    // Snapshot cells: the infoList count, then the startArray count.
    unsigned snapshot_size() override { return 2; }
    int create_snapshot(int** cursor) override;
    int activate_snapshot(int** cursor) override;
    int release_snapshot() override;
    int clean_snapshot(int** cursor) override;

    unsigned firstId;     // the id of position 0
    unsigned maxInfo;     // cached largest visible info; 0xFFFFFFFF when unknown
    unsigned stateTo;     // infoList count of the active snapshot; 0xFFFFFFFF without one
    unsigned itemsTo;     // startArray count of the active snapshot; 0xFFFFFFFF without one
    unsigned valueLimit;  // infos below it are hidden

  private:
    // The newest visible entry of id (skipping entries newer than stateTo);
    // ACE_NO_OFFSET when there is none. Sets *skipped when it skipped any.
    unsigned visible_head(unsigned id, bool* skipped);
    // The entry before index in its chain, checked to be older than index;
    // ACE_NO_OFFSET at the end of the chain or for a damaged link.
    unsigned older(unsigned index, const AceFileMapInfoEntry* e) const {
        return e->prev < index ? e->prev : ACE_NO_OFFSET;
    }
    // Fills buffer[n - 1] down to buffer[0] from the chain starting at head.
    void fill_backwards(unsigned head, unsigned* buffer, unsigned n);
    void report(const char* step);
};

// A forward list (ids to infos) and a reverse list (infos to ids).
class AceInstMultiInfoPair : public AceSnapshotInterface {
  public:
    AceInstMultiInfoPair(AceFileMapMem* mem, unsigned forwardFirstId, unsigned reverseFirstId);
    ~AceInstMultiInfoPair() override = default;
    AceInstMultiInfoPair(const AceInstMultiInfoPair&) = delete;
    AceInstMultiInfoPair& operator=(const AceInstMultiInfoPair&) = delete;

    // forwardInfo, then reverseInfo. 0 or -1.
    virtual int create();
    // The same order; -1 with the check report "forwardInfo.load()" or
    // "reverseInfo.load()".
    virtual int load();
    // forwardInfo gets (id, info), reverseInfo gets (info, id). 0 or -1.
    virtual int add(unsigned id, unsigned info);
    // blendLimit := limit and forwardInfo's valueLimit := limit. Returns limit.
    virtual unsigned blend(unsigned limit);

    unsigned snapshot_size() override;
    int create_snapshot(int** cursor) override;
    int activate_snapshot(int** cursor) override;
    int release_snapshot() override;
    int clean_snapshot(int** cursor) override;

    AceInstMultiInfo forwardInfo;  // ids to infos
    AceInstMultiInfo reverseInfo;  // infos back to ids
    unsigned blendLimit;           // the limit last given to blend
};
