// DastExtensionInterface: the instant-update operations through which a base
// drives its own extension, its fields, their methods and its detectors.
//
// A base that takes instant updates extends every part of itself with
// structures in one shared arena (AceFileMapMem). The base visits its parts in
// one fixed order in every step (itself, each field with its extension and
// then its method, each detector):
//   1. instant_extend   make the extension objects over the arena;
//   2. instant_ext_create in a new arena, or instant_ext_load in an existing
//      one: create, or attach in exactly the same order, the shared items;
//   3. set_instant_enabled(true), only after instant_extend;
//   4. set_from_limit, to show only instant entries from an id on;
//   5. the snapshot operations, each part moving the cursor by exactly
//      snapshot_size() cells in create, activate and clean.
//
// The bodies here are those of a part without instant updates: no cells,
// nothing to create or load, enabling accepted, no extension of its own.
#pragma once

#include "ace/instant/file_map_mem.h"

class DastExtensionInterface : public AceSnapshotInterface {
  public:
    ~DastExtensionInterface() override = default;

    // ---- Snapshots (no cells by default) ----
    unsigned snapshot_size() override { return 0; }
    int create_snapshot(int** cursor) override { return 0; }
    int activate_snapshot(int** cursor) override { return 0; }
    int release_snapshot() override { return 0; }
    int clean_snapshot(int** cursor) override { return 0; }

    // ---- Extension ----

    // Creates the object's shared items in a new arena.
    virtual void instant_ext_create() {}
    // Attaches them in an existing arena. 0, or -1.
    virtual int instant_ext_load() { return 0; }
    // Switches instant updates on or off. 0; -1 when enabling an object that
    // has no extension.
    virtual int set_instant_enabled(bool value) { return 0; }
    // Shows only instant entries from id on. 0.
    virtual int set_from_limit(unsigned id) { return 0; }
    // True when the object keeps instant entries in an extension of its own.
    virtual bool has_instant_ext() { return false; }
    // Makes the object's extension objects over mem, with the first id of its
    // instant entries and its field flags. 0, or -1.
    virtual int instant_extend(AceFileMapMem* mem, unsigned first_base_id, int field_type) { return 0; }
};
