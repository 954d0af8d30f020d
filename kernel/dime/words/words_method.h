// DimeWordsMethod: the words method, registered as "WORDS" with the type code
// "WORDS". It indexes phrases of several words (company names, free text
// lines) in a multi-word structure (TeraMulti) over a single-word edit
// dictionary or automaton: query words are recalled approximately, in any
// order, and the records holding them are combined under an evaluation model.
// It also detects phrases and single words in free text. Its instant
// extension lives inside the TeraMulti.
//
// Stored payload behind "WORDS": the multi-word structure ("MULTI"), flags,
// the recall options block ("WOROP"), four bytes (unique, use_auto,
// unbound_recall, sep), five ints (sort, skip, add_len, refine, filter) and
// five strings (add, single_alias_file, skip_export_file, skip_file,
// phonetics).
#pragma once

#include <utility>
#include <vector>

#include "ace/core/mem.h"
#include "dast/method/dast_method.h"
#include "dast/method/dast_options.h"
#include "dime/value/field_method.h"
#include "dime/value/options_record.h"
#include "tera/compare/eval.h"
#include "tera/multi/multi.h"
#include "tera/result/query.h"

class AceOptionsParser;

// The settings of one call of the words method.
struct DimeWordsCallSettings {
    int model;  // TeraEval::Model
    int mode;   // TeraEval::Mode of single-word recall (detect0..9)
    int min_value;
    int max_dist;
    int num_cands;
    bool transpose;
};

class DimeWordsRecallOptions : public DimeOptionsRecord {
  public:
    static AceOptionsParser* recall_parser();
    static AceOptionsParser* build_parser();

    // Parses options and copies every value. 0; -1 (check report), unchanged.
    int configure(const char* options, AceReporter* rep);
    void copy(const DimeWordsRecallOptions& other);
    // The model, mode and limits of call mode call.
    DimeWordsCallSettings settings(int call) const;

    int read(AceFile* file);
    int save(AceFile* file) const;

    AceAttach lat;                            // complete_markers
    DimePrimaryRecallOptions primaryOptions;  // min_value, max_dist, num_cands
    bool reeval = false;                      // every word must be hit approximately
    bool no_teaser = false;                   // no teaser
    bool split_unmapped = false;              // scan: unmapped characters separate words
    bool decompose = false;                   // decomposition of single words
    bool no_transpose = false;                // pure Levenshtein
    int single_minqual = 165;                 // least quality of single-word recall
    int single_maxedit = 3;                   // most edits of automaton single-word recall
    int orig_weight = 50;                     // weight of the literal index beside phonetics
    char* complete_markers = nullptr;         // word-completion markers (in lat)
    int model = 2;                            // TeraEval::SHORT
    int det_model = 2;                        // TeraEval::SHORT
    int eval_mode = 1;                        // TeraEval::LEVENSHTEIN
};

// A free-form query over a words field: every query part weighs as many
// tokens as it holds. A record's quality is the model function of (255 x the
// tokens of the parts that hit, the sum of their values x tokens / divisor,
// 255 x the record's token length); 256 and more become 254.
class WordsAmortizedQuery : public TeraAmortizedQuery {
  public:
    // multi must outlive the query.
    WordsAmortizedQuery(TeraModelFunc model, const TeraMulti* multi, std::vector<int> word_counts)
        : modelFunc(model), multi(multi), wordCounts(std::move(word_counts)) {}
    // 0 for a null value list, a divisor below 1, or a record of unknown length.
    int evaluate(const int* values, unsigned info, int divisor) override;
    void prefetch(unsigned info, int step) const override {
        if (multi) multi->prefetch_token_length(info, step);
    }
    const std::vector<int>& get_word_counts() const { return wordCounts; }

  private:
    TeraModelFunc modelFunc;      // the weighted form of the detection model
    const TeraMulti* multi;       // records and their token lengths (not owned)
    std::vector<int> wordCounts;  // tokens of every query part
};

class DimeWordsMethod : public DimeFieldMethod<DimeWordsMethod, DastBaseMethod, DimeWordsRecallOptions> {
  public:
    static constexpr const char* MAGIC = "WORDS";
    static constexpr const char* NAME = "WORDS";

    DimeWordsMethod() = default;
    ~DimeWordsMethod() override = default;

    // ---- Instant update (the TeraMulti's extension) ----
    unsigned snapshot_size() override { return multiStruct.snapshot_size(); }
    int create_snapshot(int** cursor) override { return multiStruct.create_snapshot(cursor); }
    int activate_snapshot(int** cursor) override { return multiStruct.activate_snapshot(cursor); }
    int release_snapshot() override { return multiStruct.release_snapshot(); }
    int clean_snapshot(int** cursor) override { return multiStruct.clean_snapshot(cursor); }
    void instant_ext_create() override;
    int instant_ext_load() override;
    DIME_INSTANT_OVERRIDES;
    int set_from_limit(unsigned id) override { return 0; }
    bool has_instant_ext() override;

    // ---- Method ----
    DIME_OPTIONS_METHOD_OVERRIDES;
    int make_from_file(const char* filename, int field_type, AceReporter* rep) override;
    const TeraMap* get_tera_map() const override { return multiStruct.get_tera_map(); }
    bool thread_safe() const override;

    // Without single_hits: "ERROR! Cannot detect single words without direct
    // hit lists" to rep and null.
    TeraScanGraph* detect_single_words(const char* query, int mode, AceReporter* rep) override;
    // The parts of a free-form query graph (its nodes minus one) with their
    // token counts, rated under det_model; null for a graph without parts.
    TeraAmortizedQuery* create_amortized_query(int unused, TeraScanGraph* graph) override;

    // The recall of the whole query; null for other modes or on failure.
    TeraResult* scan(int mode, const char* query, AceReporter* rep);
    // The detection graph (fs_detect, fs_complete); null on failure.
    TeraScanGraph* detect(int mode, const char* query, AceReporter* rep);

    const TeraMulti& get_multi() const { return multiStruct; }
    int get_flags() const { return flags; }
    char get_sep() const { return sep; }
    const char* get_add() const { return add; }
    bool get_unique() const { return unique; }
    bool get_use_auto() const { return use_auto; }
    // The build options passed to the TeraMulti for field_type.
    int build_options(int field_type) const;

  private:
    // The recall option bits of a call (without the mode's own bits).
    int call_options(const DimeWordsCallSettings& s) const;
    const char* markers() const;
    TeraTransform* phonetic() const;

    AceAttach lat;                      // the method's strings
    TeraMulti multiStruct;              // records, words and the instant extension
    int flags = 0;                      // bit 0 single_hits, bit 1 merge_entries
    bool unique = false;                // equal records become one
    bool use_auto = false;              // single-word automaton instead of edit dictionary
    bool unbound_recall = false;        // stored only
    char sep = ' ';                     // word separator
    int sort = 80;                      // percentage of sortable items considered
    int skip = 10;                      // skip-word percentage
    int add_len = 4;                    // least length of additional keys
    int refine = 150;                   // filter optimisation effort
    int filter = 3;                     // filter granularity
    char* add = nullptr;                // additional separators
    char* single_alias_file = nullptr;  // aliases of single words
    char* skip_export_file = nullptr;   // skip words used are written here
    char* skip_file = nullptr;          // skip words given
    char* phonetics = nullptr;          // phonetic transformation name
};
