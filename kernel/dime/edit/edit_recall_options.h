// DimeEditRecallOptions: the recall options of the edit method, with the
// settings each call mode takes from them, and the edit method's two option
// tables (registered under "EDIT").
//
// Call modes: exact runs WILDCARD / MAXIMUM at 255 and distance 1; complete
// PREFIX / SHORT; detect COVER / LONG; detect0 to detect9 the mode and model
// of the detect settings table, whose set limits override the options and
// whose transpose decides transpositions; fs_detect and fs_complete the
// detection scan (model REDUNDANT); every other mode eval_type / eval_model.
// Transpositions are allowed unless no_transpose (except in detect0..9).
#pragma once

#include "ace/core/mem.h"
#include "dast/method/dast_options.h"
#include "dime/value/options_record.h"

class AceFile;
class AceOptionsParser;
class AceReporter;

// The settings of one call.
struct DimeEditCallSettings {
    int mode;   // TeraEval::Mode
    int model;  // TeraEval::Model
    int min_value;
    int max_dist;
    int num_cands;
    bool transpose;  // transpositions allowed
};

class DimeEditRecallOptions : public DimeOptionsRecord {
  public:
    // The recall table (own options, then the primary block) and the build
    // table, made on first use.
    static AceOptionsParser* recall_parser();
    static AceOptionsParser* build_parser();

    // Parses options with the recall table and copies every value. 0; -1 with
    // the check report "parser->parse(config_string, rep)" (or for an unknown
    // model name), the options unchanged.
    int configure(const char* options, AceReporter* rep);
    // Copies every member of other.
    void copy(const DimeEditRecallOptions& other);
    // The settings of call mode call.
    DimeEditCallSettings settings(int call) const;

    // The stored block: magic "EDROP", the primary block, the four flags as
    // bytes, orig_weight, eval_type, eval_model. 0; -1 for another magic (check
    // report "version = file->get_magic(\"EDROP\")").
    int read(AceFile* file);
    int save(AceFile* file) const;

    AceAttach lat;                            // the record's strings (none yet)
    DimePrimaryRecallOptions primaryOptions;  // min_value, max_dist, num_cands
    bool no_glob = false;                     // wildcards and alternatives are plain characters
    bool no_transpose = false;                // no transpositions
    bool subset_cont = false;                 // stored and copied only
    bool allow_wildcards = false;             // eval makes wildcard queries for "*"
    int orig_weight = 50;                     // weight of the literal recall beside phonetics
    int eval_model = 16;                      // TeraEval::REDUNDANT
    int eval_type = 1;                        // TeraEval::LEVENSHTEIN
};
