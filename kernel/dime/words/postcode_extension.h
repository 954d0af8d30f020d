// DimePostCodeExt: the instant-update extension of the postcode method.
//
// Codes of records inserted while the base is in use go into an instant
// automaton in the base's shared arena, under automaton ids handed out by a
// shared counter. autoToBase and baseToAuto link automaton ids and base ids;
// the alias marker of an automaton id tells a code (0) from a leading-zero
// alias (1), so that a code and the same string as an alias hold two ids.
//
// Shared items, in order: the instant automaton's, autoToBase's and
// baseToAuto's roots, the marker array's root ("ARRAR" typed "ARRAT") and the
// id counter ("AIDCN", 12 bytes). Every item read back from the arena is
// bounds-checked by the arena; the counter and the markers are checked
// against each other before use. Snapshot cells: the instant automaton's,
// autoToBase's, baseToAuto's.
#pragma once

#include <cstdint>

#include "ace/instant/file_map_array.h"
#include "ace/instant/file_map_mem.h"
#include "ace/instant/inst_multi_info.h"
#include "dime/value/stored_parts.h"
#include "tera/auto/inst_auto.h"

class AceAttach;
class TeraMap;
class TeraResult;
class TeraScanGraph;

// "AIDCN": the last automaton id handed out (12 bytes).
struct AutoIdCountShare {
    static constexpr const char* SIGNATURE = "AIDCN";
    uint32_t next;
    int32_t signature;
    uint32_t count;
};
static_assert(sizeof(AutoIdCountShare) == 12, "the id counter item is 12 bytes");

class DimePostCodeExt : public AceSnapshotInterface {
  public:
    // Marker kinds.
    enum { CODE = 0, ALIAS = 1, UNSET = 255 };

    // Over mem (not owned): the main automaton's entry count, the first
    // instant base id, the method's map (not owned), whether the main
    // automaton has a backward part. Nothing is made in the arena yet.
    DimePostCodeExt(AceFileMapMem* mem, unsigned mainEntries, unsigned firstInstantId, const TeraMap* map,
                    bool backward);
    ~DimePostCodeExt() override = default;
    DimePostCodeExt(const DimePostCodeExt&) = delete;
    DimePostCodeExt& operator=(const DimePostCodeExt&) = delete;

    // Creates the shared items in a new arena. 0, or -1.
    int create();
    // Attaches them in the same order. 0, or -1 (check report).
    int load();
    // Base ids below base_id are hidden; the instant automaton shows all. 0.
    int set_from_limit(unsigned base_id);

    // Enters a record's code (and, for a mapped code of three or more
    // characters beginning with "0", the code without it as an alias). 0, or
    // -1 (also for a base id below the first instant id).
    int insert(unsigned base_id, const char* code);
    // Enters one string under a kind: an id of that kind takes the record,
    // else a new id. 0, or -1 (three ids for one string are refused).
    int insert_postcode(unsigned base_id, const char* text, int kind);

    // A new resolved result with the base ids of the instant result's
    // automaton ids (aliases shown as "0" + code + "|" + string); null for
    // a null result.
    TeraResult* resolve(TeraResult* inst);
    // Every edge result of graph resolved. 0, or -1.
    int resolve(TeraScanGraph* graph);
    // Moves the candidates of resolved (deleted afterwards) into main. 0; -1
    // without main.
    static int instant_resolve(TeraResult* main, TeraResult* resolved);

    // The first automaton id of a base id; -1 for none.
    int first_auto_id(unsigned base_id);
    // The string of an instant entry number (main count and up), in arena.
    const char* entry_string(int number, AceAttach* arena);
    // The alias marker of an automaton id (UNSET for none).
    int marker(unsigned auto_id);
    // The automaton ids handed out so far (0 without the counter).
    unsigned num_ids() const;

    unsigned snapshot_size() override;
    int create_snapshot(int** cursor) override;
    int activate_snapshot(int** cursor) override;
    int release_snapshot() override;
    int clean_snapshot(int** cursor) override;

  private:
    // Makes (CREATE) or attaches (LOAD) the stored parts, in order.
    int open_parts(DimeOpen how);

    // Runs one snapshot step on the three parts in order; the sum of their
    // cells, or the first negative answer.
    int each_part(int** cursor, int (AceSnapshotInterface::*step)(int**));

  public:
    AceFileMapMem* mapMem;                    // the base's arena (not owned)
    TeraAutoInstant instAuto;                 // codes and aliases since the build
    AceInstMultiInfo autoToBase;              // automaton id -> base ids
    AceInstMultiInfo baseToAuto;              // base id -> automaton ids
    AceFileMapArray<uint8_t> aliasIndicator;  // automaton id -> kind; 255 unset
    AutoIdCountShare* sharedAutoId;           // the id counter; null before create or load
    const TeraMap* map;                       // the method's map (not owned)
    unsigned mainEntries;                     // entries of the main automaton at creation
    unsigned firstInstantId;                  // base ids from here on belong to the extension
};
