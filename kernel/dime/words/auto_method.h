// DimeAutoMethod: the automaton method, registered as "AUTO" with the type
// code "MAUTO". It indexes a field's values in one TeraAuto (forward, optional
// backward and phonetic automata) and answers every call mode: exact lookup
// (wildcards unless no_glob), completion, approximate recall, detection inside
// a longer text and the scan of a free-form query into a graph. Its instant
// extension (DimeAutoMethodExt) keeps the values added while the base is in
// use; every lookup merges both parts while instant update is on.
//
// Stored payload behind "MAUTO": a reserved int, the automaton ("AUTOC"), the
// build flags (int), the alias file name (string), the recall options block
// ("AUROP"). The phonetics name is carried by the automaton block.
#pragma once

#include "ace/core/mem.h"
#include "dast/method/dast_method.h"
#include "dast/method/dast_options.h"
#include "dime/value/field_method.h"
#include "dime/value/options_record.h"
#include "dime/words/auto_method_extension.h"
#include "tera/auto/auto.h"

class AceOptionsParser;
class TeraResult;

// The recall options of the automaton method and its two option tables
// (registered under "AUTO").
class DimeAutoRecallOptions : public DimeOptionsRecord {
  public:
    static AceOptionsParser* recall_parser();
    static AceOptionsParser* build_parser();

    // Parses options and copies every value. 0; -1 with the check report
    // "parser->parse(string, rep)" (or for an unknown model), unchanged.
    int configure(const char* options, AceReporter* rep);
    // Copies every member of other (strings into this object's arena).
    void copy(const DimeAutoRecallOptions& other);
    // The TeraEval mode and model of call mode call.
    void mode_and_model(int call, int* mode, int* model) const;

    // The stored block: "AUROP", the primary block, three flag bytes,
    // complete_markers, add_seps, orig_weight, max_edit, eval_model,
    // eval_type. 0, or -1 (check report).
    int read(AceFile* file);
    int save(AceFile* file) const;

    AceAttach lat;                            // the two strings
    DimePrimaryRecallOptions primaryOptions;  // min_value, max_dist, num_cands
    bool no_glob = false;                     // wildcards and alternatives are plain characters
    bool no_transpose = false;                // no transpositions
    bool split_unmapped = false;              // scan: unmapped characters separate words
    char* complete_markers = nullptr;         // word-completion markers (in lat); null for none
    char* add_seps = nullptr;                 // separators making parts access keys (in lat)
    int orig_weight = 50;                     // weight of the literal recall beside phonetics
    int max_edit = 2;                         // most edit operations
    int eval_model = 16;                      // TeraEval::REDUNDANT
    int eval_type = 1;                        // TeraEval::LEVENSHTEIN
};

class DimeAutoMethod : public DimeInstantMethod<DimeAutoMethod, DimeAutoMethodExt, DimeAutoRecallOptions> {
  public:
    static constexpr const char* MAGIC = "MAUTO";
    static constexpr const char* NAME = "AUTO";
    // The completion bit that the scan of fs_complete adds.
    static constexpr int SCAN_COMPLETE = 0x1000;
    // The wildcards-built-in bit.
    static constexpr int WILD_BUILT = 0x800;

    DimeAutoMethod() = default;
    ~DimeAutoMethod() override;

    // ---- Instant update ----

    DIME_INSTANT_OVERRIDES;

    // ---- Method ----

    DIME_OPTIONS_METHOD_OVERRIDES;
    const TeraMap* get_tera_map() const override { return autoStruct.get_map(); }
    bool thread_safe() const override;

    DIME_ENTRY_OVERRIDES;

    const TeraAuto& get_auto() const { return autoStruct; }
    int get_build_flags() const { return buildFlags; }
    const char* get_alias_file() const { return aliasFile; }
    const char* get_phonetics() const { return phonetics; }
    // The entry count of the built automaton (entry 0 included).
    unsigned built_entries() const { return static_cast<unsigned>(autoStruct.get_num_paths()) + 1; }
    // The recall option bits of a lookup on the built automaton; the instant
    // automaton gets the same without 8.
    int call_options(int mode) const;
    // Test hook: the option bits of the last lookup on the built and the
    // instant automaton (-1 when the part was not searched).
    int lastOptions = -1, lastInstOptions = -1;

  private:
    TeraScanGraph* detect(int mode, const char* query, AceReporter* rep);
    TeraScanGraph* new_detect_graph(const char* query) const;

    int reserved = 0;                  // stored and copied only
    TeraAuto autoStruct;               // the automaton, its map and phonetics
    int buildFlags = 0;                // AutoBuildOption bits
    char* aliasFile = nullptr;         // alias file (in lat); null for none
    char* phonetics = nullptr;         // phonetic transformation name (in lat); null for none
    AceAttach lat;                     // the two names
};
