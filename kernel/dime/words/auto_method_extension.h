// DimeAutoMethodExt: the instant-update extension of the automaton method.
//
// Strings of records inserted by instant update that the built automaton does
// not hold go into a TeraAutoInstant under entry ids above the built
// automaton's entry count N (the external id of an instant entry is its entry
// id). hitList lists, per entry id (built or instant), the base ids added to
// it by instant update; the reverse list gives each instant base id its
// entry, so that show and get_entry_infos answer every instant base id.
//
// Shared items, in order: those of the instant automaton, hitList's two array
// roots ("ARRAM", "ARRAL"), the reverse list's root ("ARRAL"). Snapshot
// cells: the instant automaton's, then hitList's.
#pragma once

#include <cstdint>

#include "ace/instant/file_map_array.h"
#include "ace/instant/file_map_mem.h"
#include "ace/instant/inst_multi_info.h"
#include "dime/value/entry_index.h"
#include "dime/value/stored_parts.h"
#include "tera/auto/inst_auto.h"

class AceAttach;
class TeraAuto;
class TeraMap;
class TeraTransform;

class DimeAutoMethodExt : public AceSnapshotInterface, public DimeEntryIndex {
  public:
    // Over mem: the built automaton's entry count, the first instant base id,
    // its map, whether it has a backward automaton and its phonetic
    // transformation (not owned).
    DimeAutoMethodExt(AceFileMapMem* mem, unsigned numEntries, unsigned firstBaseId, const TeraMap* map,
                      bool backward, TeraTransform* phonetic);
    ~DimeAutoMethodExt() override = default;
    DimeAutoMethodExt(const DimeAutoMethodExt&) = delete;
    DimeAutoMethodExt& operator=(const DimeAutoMethodExt&) = delete;

    // Creates the shared items in a new arena. 0, or -1.
    int create() { return open_parts(DimeOpen::CREATE); }
    // Attaches them; -1 with the check report "instAuto.ext_load()",
    // "hitList.load()" or "revList->load()".
    int load() { return open_parts(DimeOpen::LOAD); }
    // Only base ids from base_id on are visible. 0.
    int set_from_limit(unsigned base_id);

    // base_id for entry: appended to the entry's infos and recorded in the
    // reverse list. 0, or -1.
    int add(unsigned entry, unsigned base_id);
    // A new instant entry for text holding base_id: its id is one above the
    // larger of N and the highest id hitList holds. The entry id, or -1.
    int insert(unsigned base_id, const char* text);
    // The string of an instant base id in lat (the built automaton's entry
    // string, or the instant entry's); null when the base id has no entry.
    const char* show(unsigned base_id, const TeraAuto& main, AceAttach* lat);
    // The number of instant entries.
    unsigned num_instant_entries() const;

    unsigned snapshot_size() override;
    int create_snapshot(int** cursor) override;
    int activate_snapshot(int** cursor) override;
    int release_snapshot() override;
    int clean_snapshot(int** cursor) override;

    TeraAutoInstant instAuto;  // entries above numEntries
    AceInstMultiInfo hitList;  // entry id -> base ids added by instant update

  private:
    // Makes (CREATE) or attaches (LOAD) the stored parts, in order.
    int open_parts(DimeOpen how);
};
