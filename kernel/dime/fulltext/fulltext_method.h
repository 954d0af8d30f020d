// DimeFulltextMethod: the full-text field method, type code "FULL2", name
// "FULLTEXT". It ties a field of document ids to a DimeFulltext, parses the
// build options into it, builds it, answers the call modes (exact: the ID
// string; complete and approx: ranked multi-word recall; detect: single-word
// scan; detect0..9: single-word recall) and stores it.
//
// Stored payload behind "FULL2": the framework word, the structure, the
// recall options ("FTROP"), the build flags and the alias file name.
//
// Recall options ("FTROP"): min_value, max_dist, num_cands; the bytes
// norm_tf, do_decompose, a completion flag (no option sets it), no_transpose;
// the ints sequence_bonus, max_prox, first_word_factor, position_factor,
// teaser_length, orig_weight; the strings prefix and postfix; eval_mode and
// eval_model. An unknown model or mode name is refused (the lookup here is
// strict, unlike the lenient mode lookup of the quality models).
#pragma once

#include "ace/core/mem.h"
#include "dast/method/dast_method.h"
#include "dast/method/dast_options.h"
#include "dime/fulltext/fulltext.h"
#include "dime/value/field_method.h"
#include "dime/value/options_record.h"

class AceOptionsParser;

// The settings of one call.
struct DimeFulltextCallSettings {
    int model;  // TeraEval::Model
    int mode;   // TeraEval::Mode
    int min_value;
    int max_dist;
    int num_cands;
    bool transpose;
};

class DimeFulltextRecallOptions : public DimeOptionsRecord {
  public:
    static AceOptionsParser* recall_parser();
    static AceOptionsParser* build_parser();

    // Parses options. 0; -1 (check report) leaves the options unchanged.
    int configure(const char* options, AceReporter* rep);
    // Copies everything except the stored completion flag.
    void copy(const DimeFulltextRecallOptions& other);
    // The mode, model, limits and transposition of a call mode (detect0..9
    // take the process-wide detect settings of their level).
    DimeFulltextCallSettings settings(int call) const;

    int read(AceFile* file);
    int save(AceFile* file) const;

    AceAttach mem;  // prefix, postfix
    DimePrimaryRecallOptions primaryOptions;
    bool norm_tf = false;
    bool do_decompose = false;
    bool complete = false;  // stored completion flag
    bool no_transpose = false;
    int sequence_bonus = 5;
    int max_prox = 16;
    int first_word_factor = 5;
    int position_factor = 5;
    int teaser_length = 32768;
    int orig_weight = 50;
    const char* prefix = "<b>";
    const char* postfix = "</b>";
    int eval_model = 16;  // TeraEval::REDUNDANT
    int eval_mode = 1;    // TeraEval::LEVENSHTEIN
};

class DimeFulltextMethod
    : public DimeFieldMethod<DimeFulltextMethod, DastBaseMethod, DimeFulltextRecallOptions> {
  public:
    static constexpr const char* MAGIC = "FULL2";
    static constexpr const char* NAME = "FULLTEXT";

    DimeFulltextMethod() = default;
    ~DimeFulltextMethod() override;

    TeraScanGraph* lookup(const char* query, int mode, AceReporter* rep) override;
    DIME_STORE_OVERRIDES;
    const TeraMap* get_tera_map() const override { return fulltextStruct.get_map(); }
    bool thread_safe() const override { return fulltextStruct.transforms_flag(); }

    DIME_RECONFIGURE_OVERRIDES;
    const char* show(unsigned base_id, AceAttach* lat) override;
    // The single-word entries that occur in document entry info.
    int get_entry_infos(unsigned info, unsigned** entries, AceAttach* lat) override;
    int get_num_entries() override { return fulltextStruct.num_words(); }
    const char* get_entry_string(int entry, AceAttach* lat) override;

    // The recall of one call mode; null for an empty query or an unsupported
    // mode.
    TeraResult* scan(int mode, const char* query, AceReporter* rep);

    const DimeFulltext& get_structure() const { return fulltextStruct; }
    uint32_t get_flags() const { return flags; }

  private:
    AceAttach mem;
    int32_t frameworkWord = 0;  // kept, stored and copied for the framework
    DimeFulltext fulltextStruct;
    uint32_t flags = 0;  // 1 store_text, 2 enable_suffix
    char* alias_file = nullptr;
};
