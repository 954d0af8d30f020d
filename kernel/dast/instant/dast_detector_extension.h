// DastInstantDetectExt: the instant-update extension of a detector.
//
// A detector numbers its entries with detector ids; every instant string a
// field hands to a detector gets the next id from the first id on. The
// extension keeps, in the shared arena, the field base id (detectToBase,
// "ARRAL") and the position of the field among the detector's field ranges
// (detectToField, "ARRAT", one byte) behind every instant detector id, so
// that detected instant ids turn back into base ids of the right field. It
// takes no snapshot cells: the fields' own limits decide what is visible.
//
// A first id of -1 makes no arrays: such a detector takes no instant entries
// and neither creates nor attaches anything.
//
// The arena is an untrusted peer: an id beyond either array's count, or
// whose field byte is missing, gives no base id.
#pragma once

#include <cstdint>
#include <memory>

#include "ace/instant/file_map_array.h"
#include "ace/instant/file_map_mem.h"

class AceAttach;

class DastInstantDetectExt : public AceSnapshotInterface {
  public:
    DastInstantDetectExt(AceFileMapMem* mem, int firstId);
    ~DastInstantDetectExt() override;
    DastInstantDetectExt(const DastInstantDetectExt&) = delete;
    DastInstantDetectExt& operator=(const DastInstantDetectExt&) = delete;

    // "ARRAR" typed "ARRAL", then typed "ARRAT"; nothing without arrays.
    // 0 or -1.
    int instant_ext_create();
    // The same order; -1 with the check report "detectToBase->load()" or
    // "detectToField->load()".
    int load();
    // The new detector id for a base id of the field range at
    // field_position; -1 without arrays or for a full arena.
    int append(uint32_t base_id, unsigned field_position);
    // Over ascending ids: the position of the first instant id; 0 for an
    // empty array; -1 when every id is a stored one.
    int first_instant_position(const uint32_t* ids, int n) const;
    // The base ids of the instant ids among ascending ids whose field is
    // field_position, into a new arena array *out; their number.
    int collect_base_ids(uint32_t** out, const uint32_t* ids, int n, unsigned field_position,
                         AceAttach* arena);

    unsigned snapshot_size() override { return 0; }
    int create_snapshot(int** cursor) override { return 0; }
    int activate_snapshot(int** cursor) override { return 0; }
    int release_snapshot() override { return 0; }
    int clean_snapshot(int** cursor) override { return 0; }

    bool has_arrays() const { return detectToBase != nullptr; }
    uint32_t count() const { return detectToBase ? detectToBase->count() : 0; }

    int firstId;  // the first instant detector id; -1: no instant entries
    std::unique_ptr<AceFileMapArray<uint32_t>> detectToBase;  // id - firstId -> base id
    std::unique_ptr<AceFileMapArray<uint8_t>> detectToField;  // id - firstId -> field position
};
