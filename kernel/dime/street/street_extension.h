// DimeStreetMethodExt: the instant-update extension of the street method.
//
// New street names are parsed like built ones; stems the method does not know
// go into an instant stem automaton (infos: stem ids after the main stems),
// the entries' names, stems and affixes are recorded in shared memory, and
// baseIdByStem gives every stem (main or instant) its instant entries.
// Affixes cannot be added. Readers see the automaton, the two string stores
// and baseIdByStem as of their active snapshot; the two per-entry arrays take
// no part in snapshots (an element not yet written reads as -1).
//
// Entry ids below first_base_id, and ids more than MAX_GAP beyond the next
// free id, are refused, so that a stray id can neither write before the
// arrays nor make the name store grow without bound.
#pragma once

#include <cstdint>

#include "ace/instant/file_map_array.h"
#include "ace/instant/file_map_mem.h"
#include "ace/instant/inst_multi_info.h"
#include "ace/instant/instant_index.h"
#include "dime/value/stored_parts.h"
#include "tera/auto/inst_auto.h"

class AceAttach;
class TeraMap;
class TeraScanGraph;
class AceIdMap;

// What add_instant_item found for a new street.
struct DimeStreetRecord {
    const char* street = nullptr;
    const char* stem = nullptr;
    const char* affix = nullptr;
    int stem_id = -1;
    int affix_id = -1;
};

class DimeStreetMethodExt : public AceSnapshotInterface {
  public:
    static constexpr unsigned MAX_GAP = 1u << 20;

    DimeStreetMethodExt(AceFileMapMem* mem, unsigned first_base_id, unsigned num_main_stems,
                        const TeraMap* map);
    ~DimeStreetMethodExt() override = default;
    DimeStreetMethodExt(const DimeStreetMethodExt&) = delete;
    DimeStreetMethodExt& operator=(const DimeStreetMethodExt&) = delete;

    int create() { return open_parts(DimeOpen::CREATE); }
    int load() { return open_parts(DimeOpen::LOAD); }
    int set_from_limit(unsigned) { return 0; }

    // Records an entry (ids in increasing order); a record without stem id
    // and with a stem string gets a new instant stem. 0, or -1 for an id
    // outside the accepted range.
    int add_entry(DimeStreetRecord* record, unsigned entry);
    // alias as an alias of stem both ways with penalty (nothing when equal).
    int add_stem_alias(const char* stem, const char* alias, int penalty);

    int get_affix_id(unsigned entry);
    int get_stem_id(unsigned entry);
    const char* get_string(unsigned entry, AceAttach* arena);
    const char* get_stem_string(unsigned stem, AceAttach* arena);
    int find_stem_id(const char* stem);

    // Instant stem edges into stem_graph (its settings, the query's split
    // taken by the automaton scan). 0 or -1.
    int scan_stems(TeraScanGraph* stem_graph, int max_edit, bool detect, bool complete);
    // Stem ids (main or instant) of stem_graph become entry ids. 0 or -1.
    int resolve_stem_graph(TeraScanGraph* stem_graph, const AceIdMap* main);

    unsigned snapshot_size() override;
    int create_snapshot(int** cursor) override;
    int activate_snapshot(int** cursor) override;
    int release_snapshot() override;
    int clean_snapshot(int** cursor) override;

    TeraAutoInstant stemAuto;
    AceInstantIndex stringStore;
    AceInstantIndex stemStrings;
    AceFileMapArray<uint32_t> affixByBaseId;
    AceInstMultiInfo baseIdByStem;
    AceFileMapArray<uint32_t> stemByBaseId;
    unsigned first_base_id;
    unsigned num_main_stems;

  private:
    // Makes (CREATE) or attaches (LOAD) the stored parts, in order.
    int open_parts(DimeOpen how);
};
