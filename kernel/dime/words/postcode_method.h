// DimePostCodeMethod: the postcode method, registered as "POSTCODE" with the
// type code "PCODE". Short codes of fixed length live in a TeraAuto, codes
// beginning with "0" also under aliases without their leading zeros. Every
// candidate is rated again by a positional comparison in which each
// character place has its own weight (by default 5-4-3-2-1), and a query that
// lacks one leading zero is also compared with the zero put back, under a
// penalty. Its instant extension is DimePostCodeExt.
//
// Stored payload behind "PCODE": a reserved int, the automaton ("AUTOC"), the
// int 1, the recall options block ("PCROP").
#pragma once

#include <memory>

#include "ace/core/mem.h"
#include "dast/method/dast_method.h"
#include "dast/method/dast_options.h"
#include "dime/value/field_method.h"
#include "dime/value/options_record.h"
#include "dime/words/postcode_extension.h"
#include "tera/auto/auto.h"
#include "tera/compare/word.h"
#include "tera/result/query.h"

class AceOptionsParser;
class TeraResult;

class DimePostCodeRecallOptions : public DimeOptionsRecord {
  public:
    static constexpr int MAX_WEIGHTS = 32;

    DimePostCodeRecallOptions();

    static AceOptionsParser* parser();

    // Parses options and copies every value. 0; -1 with the check report
    // "parser->parse(config_string, rep)" or "set_weights(weight_str)".
    int configure(const char* options, AceReporter* rep);
    void copy(const DimePostCodeRecallOptions& other);
    // Weights from "w1-w2-...": at most 32 parts, a part without digits 0; a
    // negative part, no text or a sum of 0 fail (-1, weights unchanged).
    // Places behind the last part repeat it. The number of weights.
    int set_weights(const char* text);

    // "PCROP", the primary block, three flag bytes, six ints, 32 weights. 0 or -1.
    int read(AceFile* file);
    int save(AceFile* file) const;

    DimePrimaryRecallOptions primaryOptions;  // min_value, max_dist, num_cands
    bool no_glob = false;                     // "[" and "]" are plain characters
    bool no_transpose = false;                // no transpositions
    bool leven_comp = false;                  // stored and copied only
    int auto_max_edit = 3;                    // edit distance of the automaton recall
    int restricted_length = 2;                // restricted length of the automaton recall
    int lead_zero_pen = 20;                   // penalty of the leading-zero correction
    int length_pen = 0;                       // stored and copied only
    int eval_mode = 1;                        // TeraEval::LEVENSHTEIN
    int num_weights = 5;                      // weights given
    int weights[MAX_WEIGHTS];                 // per place
};

// Rates a code by the weighted positional comparison with the query.
class PostCodeQuery : public TeraQuery {
  public:
    PostCodeQuery(const char* query, const TeraMap* map, const DimePostCodeRecallOptions* options,
                  bool completion);
    ~PostCodeQuery() override = default;
    int eval(const char* s) override;

    // The positional comparison of a string with word (0..255).
    int compare(const char* s, const TeraWord& word) const;

  private:
    AceAttach lat;                          // the mapped query and its zero form
    const TeraMap* map;                     // not owned
    const char* mapped = nullptr;           // the mapped query
    std::unique_ptr<TeraWord> word;         // compiled from mapped (when not empty)
    const char* zeroMapped = nullptr;       // "0" + mapped, when shorter than the weights
    std::unique_ptr<TeraWord> zeroWord;     // its word
    bool completion;                        // SHORT model, trailing places count
    const DimePostCodeRecallOptions* opts;  // the method's options (not owned)
};

class DimePostCodeMethod
    : public DimeInstantMethod<DimePostCodeMethod, DimePostCodeExt, DimePostCodeRecallOptions> {
  public:
    static constexpr const char* MAGIC = "PCODE";
    static constexpr const char* NAME = "POSTCODE";

    DimePostCodeMethod() = default;
    ~DimePostCodeMethod() override;

    DIME_INSTANT_OVERRIDES;
    DIME_OPTIONS_METHOD_OVERRIDES;
    const TeraMap* get_tera_map() const override { return autoStruct.get_map(); }

    DIME_ENTRY_OVERRIDES;

    // The first result of call mode mode (before the re-evaluation); null on
    // failure or for a prefix shorter than two characters.
    TeraResult* scan(int mode, const char* query, AceReporter* rep);
    // A new result of the candidates of result (deleted) rated by the mode's
    // query; null on failure.
    TeraResult* reevaluate(TeraResult* result, int mode, const char* query, AceReporter* rep);

    const TeraAuto& get_auto() const { return autoStruct; }
    unsigned main_entries() const { return static_cast<unsigned>(autoStruct.get_num_paths()) + 1; }

  private:
    int recall_options() const;
    TeraScanGraph* detect(int mode, const char* query, AceReporter* rep);

    int reserved = 0;                      // stored and copied only
    TeraAuto autoStruct;                   // codes and aliases
};
