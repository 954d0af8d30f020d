// DimeInstantValues<T>: the shared part of the instant-update extensions of
// the direct, double and UUID methods, and two helpers of their lookups.
//
// An extension keeps the values added by instant update in a mapped array of
// the shared arena (root "ARRAR" with the element type given), in order of
// arrival, with two optional info lists: hitList (entry to base ids) and
// revList (base id to entries). Shared items are created and attached in
// that order: the array root, hitList's roots, revList's roots.
//
// Snapshot cells: the array's item count, then hitList's and revList's
// cells. Under the trace switch "INSTANT_UPDATE_VERBOSE" every snapshot step
// prints "[IU_VERBOSE] <Step> <label> = %u" with the visible item count (the
// label names the owning extension's member, for example
// "DimeDirectMethodExt::toItemId").
//
// One process writes (appends are published by raising the shared count with
// compare-and-swap); readers see items only up to their snapshot's count.
#pragma once

#include <cstdint>

#include "ace/instant/file_map_array.h"
#include "ace/instant/file_map_mem.h"
#include "ace/instant/inst_multi_info.h"

class AceAttach;
class AceIdMap;
class AceOptionsParser;
class TeraResult;

// Prints "[IU_VERBOSE] <step> <label> = <value>" to the default reporter when
// the trace switch INSTANT_UPDATE_VERBOSE is on.
void dime_instant_verbose(const char* step, const char* label, unsigned value);

// Adds a candidate of text (copied into the result's arena) with the n infos
// (not copied: they must outlive the result) at quality q. 1 taken, 0 refused.
int dime_add_candidate(TeraResult* result, int q, const char* text, unsigned n, const unsigned* infos);
// Adds the candidate "..." without infos at 255: the stand-in for a side with
// more perfect candidates than the result wants.
int dime_add_ellipsis(TeraResult* result);

// The build options of a method with a primary index: parses options with
// parser; without the flag "secondary" bit 1 of *flags is set (never
// cleared) and *infoHandle becomes a new empty map. 0; -1 with the check
// reports "parser->parse(config_string, rep)" and "parse_options(config_string)".
int dime_configure_primary(AceOptionsParser* parser, const char* options, int* flags, AceIdMap** infoHandle);
// The entries answer of a method with one entry per info: entry as a new
// array of one in lat and 1; 0 for a negative entry; -1 without out or lat.
int dime_one_entry(int64_t entry, unsigned** out, AceAttach* lat);

template <class T>
class DimeInstantValues : public AceSnapshotInterface {
  public:
    // Over mem: the element type signature ("ARRAI", ...) and the empty
    // element; hitList counted from hitFirst when withHits, revList counted
    // from revFirst when withRev.
    DimeInstantValues(AceFileMapMem* mem, const char* type, const T& empty, const char* label, bool withHits,
                      unsigned hitFirst, bool withRev, unsigned revFirst)
        : values(mem, type, 1024, empty),
          hitList(withHits ? new AceInstMultiInfo(mem, hitFirst) : nullptr),
          revList(withRev ? new AceInstMultiInfo(mem, revFirst) : nullptr),
          label(label) {}
    ~DimeInstantValues() override {
        delete hitList;
        delete revList;
    }
    DimeInstantValues(const DimeInstantValues&) = delete;
    DimeInstantValues& operator=(const DimeInstantValues&) = delete;

    // Creates the shared items. 0, or -1 after a check report.
    int create();
    // Attaches them; -1 with the check report of the failed step (for the
    // values "<valueName>.load()").
    int load();
    // Hides hitList's infos below base_id. 0.
    int set_from_limit(unsigned base_id) {
        if (hitList) hitList->blend(base_id);
        return 0;
    }

    // Items visible to a reader: the active snapshot's count, else the
    // current count.
    unsigned visible() {
        const unsigned n = values.count();
        return toItemId != ACE_NO_OFFSET && toItemId < n ? toItemId : n;
    }
    // Appends value; its position, or ACE_NO_OFFSET when the arena is full.
    unsigned append(const T& value) { return values.append(value); }
    // Records base_id under entry in hitList and entry under base_id in
    // revList (each when present). 0, or -1.
    int record(unsigned entry, unsigned base_id);
    // The first visible entry revList holds for base_id; -1 without revList
    // or entry.
    int64_t first_entry(unsigned base_id) {
        if (!revList || base_id < revList->firstId) return -1;
        const unsigned e = revList->get_first_info(base_id);
        return e == 0xFFFFFFFFu ? -1 : static_cast<int64_t>(e);
    }

    unsigned snapshot_size() override {
        return 1 + (hitList ? hitList->snapshot_size() : 0) + (revList ? revList->snapshot_size() : 0);
    }
    int create_snapshot(int** cursor) override;
    int activate_snapshot(int** cursor) override;
    int release_snapshot() override;
    int clean_snapshot(int** cursor) override;

    AceFileMapArray<T> values;               // the instant values in order of arrival
    AceInstMultiInfo* hitList;               // entry -> base ids; null when not kept
    AceInstMultiInfo* revList;               // base id -> entries; null when not kept
    unsigned toItemId = ACE_NO_OFFSET;       // items of the active snapshot; none: all
    const char* label;                       // the name printed by the verbose lines
    const char* valueName = "valueStorage";  // the values' name in check reports
};
