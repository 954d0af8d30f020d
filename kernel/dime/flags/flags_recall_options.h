// DimeFlagsRecallOptions: the recall options of the flags method, the
// settings each call mode takes from them, and their stored block "FLROP".
//
// Call modes: exact answers minimum 255, distance 1 and model MAXIMUM
// whatever the options say; complete takes model SHORT, detect ENTRY;
// detect0 to detect9 take the mode and model of their detect settings
// record, whose set limits (not -1) override the options and whose transpose
// switch decides transpositions. Every other mode takes eval_type,
// approx_model and the three shared limits.
#pragma once

#include "ace/core/mem.h"
#include "dast/method/dast_options.h"
#include "dime/value/options_record.h"

class AceFile;
class AceOptionsParser;
class AceReporter;

class DimeFlagsRecallOptions : public DimeOptionsRecord {
  public:
    // The recall table (own options, then the shared block), made on first
    // use and registered under "FLAGS".
    static AceOptionsParser* parser();

    // Parses options and takes every value over. 0; -1 with a check report
    // ("parser->parse(config_string, rep)", or the model conversion for an
    // unknown approx_model), the options unchanged. A recall_type other than
    // "deprecated" only warns; an unknown eval_type warns and gives
    // LEVENSHTEIN.
    int parse(const char* options, AceReporter* rep);
    // Takes over every member of other. 0.
    int copy(const DimeFlagsRecallOptions& other);

    // The process-wide option set of call mode detect0..detect9 (made on
    // first use at the defaults); null for other modes or a set never given.
    static const DimeFlagsRecallOptions* custom(int call);
    // Parses options into the set of detect mode call. The slot call - 6
    // (0..9); -1 for another mode or options that do not parse (the set
    // keeps what it held, after the parser's report).
    static int set_custom(int call, const char* options, AceReporter* rep);
    // The options a call in mode call starts from: the configured custom set
    // of its detect mode, else these.
    const DimeFlagsRecallOptions& for_mode(int call) const;
    // Whether candidates of call show all flags of an entry.
    bool full(int call) const { return for_mode(call).full_cands; }

    // The effective settings of call mode call (DastOptions::Call): those of
    // for_mode(call), in a detect mode with the edit-detect record's values
    // where it sets them.
    int mode(int call) const;
    int model(int call) const;
    int min(int call) const;
    int max_distance(int call) const;
    int candidates(int call) const;
    bool transpose(int call) const;

    // The stored block: magic "FLROP", min_value, max_dist, num_cands,
    // approx_model, eval_type (ints), no_transpose, full_cands (bytes). 0; -1
    // for another magic ("version = file->get_magic(\"FLROP\")"), a block cut
    // short, or a mode or model outside the known ones (nothing taken over).
    int read(AceFile* file);
    int save(AceFile* file) const;

    // Equal members (the arena aside).
    bool equals(const DimeFlagsRecallOptions& other) const;

    AceAttach lat;                            // the options' own scratch memory
    DimePrimaryRecallOptions primaryOptions;  // min_value, max_dist, num_cands
    bool no_transpose = false;                // no transpose operations
    bool full_cands = false;                  // candidates show all flags of an entry
    int approx_model = 9;                     // TeraEval::UNION
    int eval_type = 1;                        // TeraEval::LEVENSHTEIN

  private:
    int read_block(AceFile* file);
};
