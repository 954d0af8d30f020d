// DimeNumberRecallOptions: the recall options of the number method, their
// option table (registered under "NUMBER") and their stored block, and the
// effective options of one call mode.
//
// Call modes (the call-mode constructor): exact runs EXACT / MAXIMUM with
// wildcards allowed and without transpositions; complete FACTOR / QUERY
// without filling the query (no_normalization); detect ENTRY in the
// configured mode; detect0 to detect9 the mode, model and transpose switch
// of the detect settings table, whose set limits override the options; every
// other mode (also one outside the list) keeps the configured options.
#pragma once

#include "ace/core/mem.h"
#include "dast/method/dast_options.h"
#include "dime/value/options_record.h"

class AceFile;
class AceOptionsParser;
class AceReporter;

class DimeNumberRecallOptions : public DimeOptionsRecord {
  public:
    static constexpr const char* MAGIC = "NUROP";

    DimeNumberRecallOptions() = default;
    // The effective options of call mode call: a copy of source's settings,
    // changed as the call mode asks. Never fails; source is not changed.
    DimeNumberRecallOptions(int call, const DimeNumberRecallOptions& source);

    // The recall table (own options, then the primary block), made on first
    // use.
    static AceOptionsParser* recall_parser();

    // Parses options with the recall table and copies every value; the empty
    // text restores the defaults. 0; -1 with the check report
    // "parser->parse(config_string, rep)" (or for an unknown model name), the
    // options unchanged. An unknown eval_type is reported by the mode lookup
    // and gives LEVENSHTEIN.
    int configure(const char* options, AceReporter* rep);
    // Copies every setting of other (not its memory).
    void configure(const DimeNumberRecallOptions* other);

    // The stored block: magic "NUROP", the primary block (min_value, max_dist,
    // num_cands), do_transpose, no_normalization, allow_wildcards as bytes,
    // eval_type, eval_model. 0; -1 after a check report for another magic
    // ("version = file->get_magic(\"NUROP\")"), a block cut short, or an
    // unknown mode or model (the options unchanged).
    int read(AceFile* file);
    int save(AceFile* file) const;

    AceAttach lat;                            // memory of the options (none yet)
    DimePrimaryRecallOptions primaryOptions;  // min_value, max_dist, num_cands
    bool do_transpose = false;                // transpositions allowed
    bool no_normalization = false;            // queries are not filled with the fill character
    bool allow_wildcards = false;             // "*" in a query makes a wildcard query
    int eval_model = 10;                      // TeraEval::MAXIMUM
    int eval_type = 10;                       // TeraEval::SEQ
};
