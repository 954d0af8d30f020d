// TeraInstEdit: the instant-update companion of the edit dictionary.
//
// Entries added while a TeraEdit is in use live in the shared arena of an
// AceFileMapMem, so that one writer process appends while readers in other
// processes search. Nothing is prebuilt: the token strings are kept once each
// in a shared string index (strIndex, with its search tree for exact lookup),
// their string numbers in one append-only list per token length (lenIndex),
// and the info values of each entry in a list per entry id (hitList). A
// recall compiles the 64-entry blocks of the lengths that can still reach the
// minimum quality at query time and runs the same comparison kernels,
// bit-plane counters and re-evaluation blocks as the edit dictionary.
//
// Entry ids continue the main dictionary: the entry of string number i has
// the id firstId + i. With a phonetic transformation a nested TeraInstEdit
// (phoneEdit, first id 0) holds the phonetic forms, each carrying the literal
// entry id as info.
//
// Shared items, in the order create makes them and load attaches them: the
// items of strIndex, of lenIndex, of hitList (each as its "ARRAM" and "ARRAL"
// roots), then those of phoneEdit. A creating and a loading process must
// construct the same structure (with or without phoneEdit) at the same place
// of the arena's chain.
//
// Snapshot cells, in order: numItems, maxLength, lenIndex's two, hitList's
// two, then phoneEdit's. Without an active snapshot (both limits -1) a reader
// sees everything appended so far; with one, it sees exactly the entries the
// snapshot counts: a length-list cell naming a string beyond numItems is
// skipped.
//
// No lock is taken: one writer thread inserts, any number of threads read.
// The snapshot limits are plain members: activate, release and clean must not
// run at the same time as searches on the same object.
#pragma once

#include <cstdint>

#include "ace/instant/file_map_array.h"
#include "ace/instant/file_map_mem.h"
#include "ace/instant/inst_multi_info.h"
#include "tera/compare/eval.h"
#include "tera/result/splitter.h"
#include "tera/text/map.h"

class AceReporter;
class TeraResult;
class TeraScanGraph;
class TeraTransform;

class TeraInstEdit : public AceSnapshotInterface {
  public:
    // Copies map (null: the identity of the 256 byte values), sets up the
    // handles of the shared parts on mapMem, both limits -1, and a phonetic
    // companion when phonetic is given (not owned; it must outlive this
    // object). Nothing is created or attached in the arena yet.
    TeraInstEdit(AceFileMapMem* mapMem, const TeraMap* map, int firstId, TeraTransform* phonetic);
    // Deletes phoneEdit; the arena is not touched.
    ~TeraInstEdit() override;
    TeraInstEdit(const TeraInstEdit&) = delete;
    TeraInstEdit& operator=(const TeraInstEdit&) = delete;

    // Appends the shared items (order above); in the arena's creating process.
    // 0, or -1 when the arena refuses an item.
    int ext_create();
    // Attaches them in the same order. 0, or -1 after a check report naming
    // the failed part ("strIndex.load()", "lenIndex.load()", "hitList.load()",
    // "phoneEdit->ext_load()").
    int ext_load();

    // Adds (info, text) on the writer side: the mapped text is stored when
    // new, and info is appended to the entry's info list (also when the text
    // was already there). The entry id; -1 for a null text, a text that maps
    // to nothing, or a full arena.
    int insert_entry(unsigned info, const char* text);

    // Recall of the result's query string (see TeraEdit::recall for mode and
    // model; options: 0x1 literal mapping, TRANSPOSE 0x2, DONT_RESOLVE 0x8).
    // Candidates are added to result; unless DONT_RESOLVE they carry the
    // entries' infos. An empty structure or query adds nothing. 0, or -1 (a
    // check report).
    int recall(TeraResult* result, int mode, int model, int options, int orig_weight, AceReporter* rep);
    // The word-span scan of a split query into graph (see TeraEdit::scan). 0,
    // or -1 (a check report).
    int scan(TeraScanGraph* graph, int model, int options, const TeraSplitter::Result* split, int orig_weight,
             AceReporter* rep);
    // Replaces every candidate's entry id by the entry's infos (visible in the
    // snapshot) and marks the result resolved. 0; -1 when an id cannot be
    // resolved (the result is then left unresolved).
    int resolve(TeraResult* result);
    // The same for every edge result of graph; sets the graph's resolved bit.
    int resolve(TeraScanGraph* graph);
    // The unmapped text of entry_id in arena; null for an id outside the
    // visible entries.
    const char* get_string(int entry_id, AceAttach* arena);

    // The entries visible: numItems under a snapshot, else the live count.
    unsigned num_entries() const;
    // One more than the greatest visible token length (0 when empty).
    unsigned num_lengths();
    unsigned first_id() const { return firstId; }
    const TeraMap* get_tera_map() const { return &mapConfig; }
    TeraInstEdit* get_phone_edit() const { return phoneEdit; }

    // ---- Snapshot protocol ----
    unsigned snapshot_size() override;
    int create_snapshot(int** cursor) override;
    int activate_snapshot(int** cursor) override;
    int release_snapshot() override;
    int clean_snapshot(int** cursor) override;

  private:
    int exact_lookup(TeraResult* result, const char* tokenstr, int options);
    int query_scan(TeraResult* result, const char* tokenstr, int options);
    int full_eval(TeraResult* result, const char* tokenstr, int query_len, int mode, int model, int options,
                  int orig_weight, AceReporter* rep);
    int full_scan(TeraScanGraph* graph, const TeraSplitter::Result* split, TeraModelFunc model, int options);
    int add_phonetics(TeraResult* result, TeraResult* own, int mode, int model, int options, int orig_weight,
                      AceReporter* rep);
    // The visible string numbers of the list of token length L, oldest first,
    // in arena; their number.
    int length_list(unsigned L, unsigned** out, AceAttach* arena);
    // The candidate for string number index: the unmapped text, the entry id.
    void add_entry(TeraResult* result, int quality, unsigned index);
    void verbose(const char* step, const char* member, unsigned value);

    TeraMap mapConfig;          // every entry and query is mapped through it
    AceFileMapIndex strIndex;   // mapped token strings, insertion order, once each
    AceInstMultiInfo lenIndex;  // token length -> string numbers
    AceInstMultiInfo hitList;   // entry id -> infos
    unsigned firstId;           // the entry id of string number 0
    unsigned numItems;          // strings visible; 0xFFFFFFFF without snapshot
    unsigned maxLength;         // length lists visible; 0xFFFFFFFF without snapshot
    TeraTransform* phonetic;    // phonetic transformation (not owned); null for none
    TeraInstEdit* phoneEdit;    // phonetic forms (owned); null without transformation
};
