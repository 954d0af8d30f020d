// The instant extension of the colour method: records added while a base is
// in use get their colours in the shared arena. Every distinct added colour
// is one item (numbered in order of first appearance) with the list of the
// records that have it; a record's latest item is kept per record, and a
// recall keeps a record under an item only while that item is its latest,
// so a record given a new colour is no longer found under the old one.
#pragma once

#include <cstdint>
#include <map>

#include "ace/instant/file_map_array.h"
#include "ace/instant/file_map_mem.h"
#include "ace/instant/inst_multi_info.h"
#include "dime/value/stored_parts.h"

class AceAttach;
class TeraResult;

class DimeColorMethodExt : public AceSnapshotInterface {
  public:
    DimeColorMethodExt(AceFileMapMem* mem, unsigned firstId);

    int create() { return open_parts(DimeOpen::CREATE); }
    // Attaches the shared structures and rebuilds the colour map. 0 or -1.
    int load();
    void set_from_limit(unsigned limit) { baseIdByMethodId.blend(limit); }

    // Records colour for base_id; the base id, or -1 for a base id before
    // the first or too far beyond the last, or a full arena.
    int add(unsigned base_id, uint32_t colour);
    // Adds every visible record whose colour rates at least the result's
    // minimum. 0.
    int recall(TeraResult* result, uint32_t qcolor, double sigma, int hit_radius, int lum_weight, int space);
    // The display text of the record's colour in space; null when none.
    const char* show(unsigned base_id, AceAttach* lat, int space);

    unsigned snapshot_size() override { return baseIdByMethodId.snapshot_size(); }
    int create_snapshot(int** cursor) override { return baseIdByMethodId.create_snapshot(cursor); }
    int activate_snapshot(int** cursor) override { return baseIdByMethodId.activate_snapshot(cursor); }
    int release_snapshot() override;
    int clean_snapshot(int** cursor) override { return baseIdByMethodId.clean_snapshot(cursor); }

    unsigned firstId;

  private:
    // Makes (CREATE) or attaches (LOAD) the stored parts, in order.
    int open_parts(DimeOpen how);

    int32_t item_of(unsigned base_id);

    AceInstMultiInfo baseIdByMethodId;          // item -> base ids
    AceFileMapArray<int32_t> methodIdByBaseId;  // base id - first id -> item
    AceFileMapArray<int32_t> colorArray;        // item -> packed colour (tag 1)
    std::map<uint32_t, int32_t> colourItems;    // packed colour -> item, process-local
};
