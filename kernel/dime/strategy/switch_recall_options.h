// DimeSwitchRecallOptions: the recall options of the switch strategy
// (registered under "SWITCH"), the ten process-wide records of the call modes
// detect0 to detect9 and the resource command that fills them.
//
// Stored block: magic "SWROP", best_pattern_only and localize_pattern as
// bytes, sub mode, pattern mode, pattern model as ints, then the primary
// block (min_value, max_dist, num_cands).
#pragma once

#include "dast/method/dast_options.h"

class AceFile;
class AceOptionsParser;
class AceReporter;

class DimeSwitchRecallOptions {
  public:
    // The recall table, made on first use.
    static AceOptionsParser* recall_parser();

    // Parses options (every option back to its default first). 0; -1 with the
    // check report "parser->parse(config_string, rep)", the record unchanged.
    int configure(const char* options, AceReporter* rep);
    void copy(const DimeSwitchRecallOptions& other) { *this = other; }

    int read(AceFile* file);
    int save(AceFile* file) const;

    bool best_pattern_only = false;           // only the best pattern selects sub-methods
    bool localize_pattern = false;            // the sub-methods get only the matched part of the query
    int pattern_mode = 1;                     // TeraEval::LEVENSHTEIN
    int pattern_model = 16;                   // TeraEval::REDUNDANT
    DimePrimaryRecallOptions primaryOptions;  // limits of the pattern recall
    int sub_mode = DastOptions::APPROX;       // call mode of the sub-methods in mode detect
};

// The process-wide record of call mode mode (detect0 to detect9); null for
// every other mode.
DimeSwitchRecallOptions* dime_switch_detect_options(int mode);
// Parses options into the record of mode. 0; -1 for a mode outside detect0
// to detect9 or a refused option string.
int set_switch_custom(int mode, const char* options);
