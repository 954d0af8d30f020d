// AceInstantIndex: ids for the strings an instant update adds to a structure.
//
// The structure's main part holds the ids below firstId; every string added
// while the base is in use gets the next id after them (string n of the
// index has the id firstId + n). The strings live in an AceFileMapIndex in
// the shared arena, so that every process finds a string's id and an id's
// string. The index takes part in the snapshot protocol with one cell, the
// number of strings visible in the active snapshot.
#pragma once

#include "ace/instant/file_map_array.h"
#include "ace/instant/file_map_mem.h"

class AceAttach;

class AceInstantIndex : public AceSnapshotInterface {
  public:
    // Bytes a page of the string buffer; elements a page of the offsets and nodes.
    static constexpr unsigned STRING_PAGE_SIZE = 16384;
    static constexpr unsigned PAGE_SIZE = 1024;

    AceInstantIndex(AceFileMapMem* mem, unsigned firstId);
    ~AceInstantIndex() override = default;
    AceInstantIndex(const AceInstantIndex&) = delete;
    AceInstantIndex& operator=(const AceInstantIndex&) = delete;

    // The index's items ("ARRAR" typed "ARRAC", "ARRAL", "ARRAE", then
    // "TREER" and "IDXSH"): create in the arena's creating process, load in
    // the others. 0 or -1.
    int create() { return index.create(); }
    int load() { return index.load(); }

    // Adds text; its id (firstId + its number). ACE_NO_OFFSET for a null text
    // or a full arena.
    unsigned add(const char* text);
    // The id of text when the index holds it at a number visible in the
    // active snapshot; -1 otherwise (also for a null text).
    int find(const char* text);
    bool contains(const char* text) { return find(text) >= 0; }
    // The string of id when it is visible (in place, or a copy in scratch;
    // "" for a number beyond the index's count without snapshot); null for
    // an id below firstId or beyond the active snapshot.
    const char* get(unsigned id, AceAttach* scratch);
    // The number of strings visible: the snapshot's, or all of them.
    unsigned num_entries();

    // One cell: the number of strings.
    unsigned snapshot_size() override { return 1; }
    int create_snapshot(int** cursor) override;
    int activate_snapshot(int** cursor) override;
    int release_snapshot() override;
    int clean_snapshot(int** cursor) override;

    AceFileMapIndex index;  // the strings, their end offsets and their search tree
    unsigned firstId;       // the id of string 0
    unsigned toBaseId;      // strings visible in the active snapshot; 0xFFFFFFFF without one
};
