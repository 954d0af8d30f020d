// DimeEditMethodExt: the instant-update extension of the edit method.
//
// Strings of records inserted by instant update that the edit dictionary
// does not hold go into a TeraInstEdit whose entry numbers continue the
// dictionary's (the first is the dictionary's entry count). For every entry,
// of the dictionary or of the instant part, infoHandle lists the base ids
// added to it by instant update; the reverse list gives each instant base id
// its entry, so that show answers every instant base id.
//
// Shared items, in order: those of the instant dictionary, infoHandle's two
// array roots ("ARRAM", "ARRAL"), the reverse list's root ("ARRAL"). Snapshot
// cells: the instant dictionary's, then infoHandle's.
#pragma once

#include "ace/instant/file_map_array.h"
#include "ace/instant/file_map_mem.h"
#include "ace/instant/inst_multi_info.h"
#include "dime/value/entry_index.h"
#include "dime/value/stored_parts.h"
#include "tera/edit/inst_edit.h"

class AceAttach;
class AceReporter;
class TeraEdit;
class TeraMap;
class TeraResult;
class TeraScanGraph;
class TeraTransform;

class DimeEditMethodExt : public AceSnapshotInterface, public DimeEntryIndex {
  public:
    // Over mem: the dictionary's entry count, the first instant base id, the
    // dictionary's map and phonetic transformation (not owned).
    DimeEditMethodExt(AceFileMapMem* mem, unsigned numEntries, unsigned firstBaseId, const TeraMap* map,
                      TeraTransform* phonetic);
    ~DimeEditMethodExt() override = default;
    DimeEditMethodExt(const DimeEditMethodExt&) = delete;
    DimeEditMethodExt& operator=(const DimeEditMethodExt&) = delete;

    // Creates the shared items in a new arena. 0, or -1.
    int create() { return open_parts(DimeOpen::CREATE); }
    // Attaches them; -1 with the check report "instEdit.ext_load()",
    // "infoHandle.load()" or "revList->load()".
    int load() { return open_parts(DimeOpen::LOAD); }
    // Only base ids from base_id on are visible in infoHandle. 0.
    int set_from_limit(unsigned base_id);

    // base_id for entry: appended to the entry's infos and recorded in the
    // reverse list. 0, or -1.
    int add(unsigned entry, unsigned base_id);
    // A new instant entry for text (or the instant entry that already holds
    // it), with base_id. The entry number, or -1.
    int insert(unsigned base_id, const char* text);
    // Enters text for base_id: looked up exactly in main (the dictionary the
    // extension continues), base_id is added to the entry found, else text
    // becomes (or finds) an instant entry. base_id; -1 when the lookup or
    // the insert fails.
    int enter(const TeraEdit& main, unsigned base_id, const char* text, AceReporter* rep);
    // The string of an instant base id in lat (the dictionary's entry string,
    // or the instant entry's); null when the base id has no entry.
    const char* show(unsigned base_id, const TeraEdit& main, AceAttach* lat);

    int recall(TeraResult* result, int mode, int model, int options, int orig_weight, AceReporter* rep) {
        return instEdit.recall(result, mode, model, options, orig_weight, rep);
    }
    int scan(TeraScanGraph* graph, int model, int options, const TeraSplitter::Result* split, int orig_weight,
             AceReporter* rep) {
        return instEdit.scan(graph, model, options, split, orig_weight, rep);
    }

    unsigned snapshot_size() override;
    int create_snapshot(int** cursor) override;
    int activate_snapshot(int** cursor) override;
    int release_snapshot() override;
    int clean_snapshot(int** cursor) override;

    TeraInstEdit instEdit;        // entries from numEntries on
    AceInstMultiInfo infoHandle;  // entry -> base ids added by instant update

  private:
    // Makes (CREATE) or attaches (LOAD) the stored parts, in order.
    int open_parts(DimeOpen how);
};
