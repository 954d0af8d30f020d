// DimeEditMethod: the edit method, registered as "EDIT" with the type code
// "MEDIT". It indexes a field's strings in an edit dictionary (TeraEdit) and
// recalls the candidates whose distance to the query is small under the
// evaluation mode and model of the call mode (DimeEditRecallOptions). Its
// instant-update extension (DimeEditMethodExt) holds the strings and base ids
// added by instant update.
//
// Stored payload behind "MEDIT": the dictionary ("EDITC"), index flags, build
// flags, filter, refine (ints), the alias file name (string), the recall
// options block ("EDROP").
#pragma once

#include "ace/core/mem.h"
#include "dast/method/dast_method.h"
#include "dime/edit/edit_method_extension.h"
#include "dime/edit/edit_recall_options.h"
#include "dime/value/field_method.h"
#include "tera/edit/edit.h"
#include "tera/result/splitter.h"

class TeraResult;

class DimeEditMethod : public DimeFieldMethod<DimeEditMethod, DastExtensionForwardMethod<DimeEditMethodExt>> {
  public:
    static constexpr const char* MAGIC = "MEDIT";
    static constexpr const char* NAME = "EDIT";

    DimeEditMethod() = default;
    ~DimeEditMethod() override = default;

    // ---- Instant update ----

    // Enabling without an extension prints "Edit method has no instant
    // extension.\n" to the default reporter and gives -1; else 0.
    int set_instant_enabled(bool value) override;
    // Makes the extension over mem (replacing an earlier one): entry numbers
    // from the dictionary's entry count on, base ids from first_base_id on. 0.
    int instant_extend(AceFileMapMem* mem, unsigned first_base_id, int field_type) override;
    // Exact lookup of text in the dictionary: base_id is added to the entry
    // found, else text becomes (or finds) an instant entry with base_id.
    // base_id; -1 without an extension or when the insert fails.
    int add_instant_item(unsigned base_id, const char* text, AceReporter* rep) override;

    // ---- Method ----

    // fs_detect and fs_complete: the detection graph over the split query;
    // every other mode: the scan's result wrapped in a graph of two nodes.
    // Null on failure (a check report) and for the mode empty.
    TeraScanGraph* lookup(const char* query, int mode, AceReporter* rep) override;
    // Builds the dictionary (with the alias file when one is set; build flag 8
    // when field_type holds 8). 0, or -1.
    int make(TeraReader* reader, int field_type, AceReporter* rep, const char* filename) override;
    int clean() override;
    const TeraMap* get_tera_map() const override { return editStruct.get_tera_map(); }
    int read(AceFile* file) override;
    int save(AceFile* file) override;
    bool thread_safe() const override;

    using DastBaseMethod::reconfigure;
    // Copies the recall options of another edit method; -1 for another class.
    int reconfigure(const DastBaseMethod* other) override;
    int configure_recall_options(const char* options) override;
    // Build settings from options (secondary off sets index flag bit 0,
    // allow_glob build bit 2, compact bit 1; bits are never cleared), then the
    // dictionary initialised with map and the phonetics. 0, or -1 (settings
    // unchanged).
    int configure_build_options(const char* options, const TeraMap* map) override;
    TeraQuery* eval(int mode, const char* query, AceReporter* rep) override;
    // The string of base_id: for an instant base id through the extension's
    // reverse list, else the dictionary's string of that id.
    const char* show(unsigned base_id, AceAttach* lat) override;

    // The recall of the whole query in call mode mode: a new result, null for
    // an empty dictionary, the mode empty, a null query or a failed recall.
    TeraResult* scan(int mode, const char* query, AceReporter* rep);
    // The detection graph of query (fs_detect, fs_complete); null on failure.
    TeraScanGraph* detect(int mode, const char* query, AceReporter* rep);

    const TeraEdit& get_edit() const { return editStruct; }
    const DimeEditRecallOptions& get_recall_options() const { return recallOpts; }
    int get_index_flags() const { return indexFlags; }
    int get_build_flags() const { return buildFlags; }
    int get_filter() const { return filter; }
    int get_refine() const { return refine; }
    const char* get_alias_file() const { return aliasFile; }
    const char* get_phonetics() const { return phonetics; }

  private:
    // The recall option bits of a call: 1 no_glob, 2 transpositions, 8 when
    // instant updates are enabled.
    int call_options(const DimeEditCallSettings& s) const;
    // Resolves the entries of result (dictionary and instant) to base ids.
    int resolve_all(TeraResult* result);
    // A graph over split with the call's settings; null when it cannot be made.
    TeraScanGraph* new_detect_graph(const char* query, const DimeEditCallSettings& s);

    TeraEdit editStruct;               // the dictionary, its map and phonetic transformation
    int indexFlags = 0;                // bit 0: an index is built (secondary off)
    DimeEditRecallOptions recallOpts;  // recall options
    int filter = 3;                    // log2 of the dictionary's filter size; 0 none
    int buildFlags = 0;                // 2 compact, 4 allow_glob (8 added at build)
    int refine = 1000;                 // filter optimisation effort
    char* aliasFile = nullptr;         // global alias file (in lat); null for none
    char* phonetics = nullptr;         // phonetic transformation name (in lat); null for none
    AceAttach lat;                     // the two strings
};
