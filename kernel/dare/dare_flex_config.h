// DareFlexConfig: the settings of a combination of kind "FlexForm" that read
// free-form input: the evaluation model, the quality limits, the flags and
// the context field.
//
// This holds the scalar settings, the flags and the context field, and reads
// the top-level keywords of a FLEX_CONFIG block; the input and output field
// records (the FIELDS, FF_FIELDS and CONTEXT blocks) are added with the
// flex-form evaluation, since the output fields resolve against a base.
#pragma once

#include "ace/mem.h"

class AceInput;
class AceReporter;
class DastBase;

class DareFlexConfig {
  public:
    // Flag bits.
    static constexpr int FLAG_COMPLETION = 0x1;
    static constexpr int FLAG_USE_DUPLICATES = 0x2;
    static constexpr int FLAG_REGION_DETECT = 0x4;

    // The free-standing configuration: min value 190, max dist 65, num cands
    // 2500, no context field (-1).
    DareFlexConfig() = default;
    // The configuration of a combination with these settings.
    DareFlexConfig(int minValue, int maxDist, int numCands, int contextField);
    DareFlexConfig(const DareFlexConfig&) = delete;
    DareFlexConfig& operator=(const DareFlexConfig&) = delete;

    // Reads the lines of a FLEX_CONFIG block up to its "}" line (or the end
    // of input). 0; -1 after a report for an unknown keyword, an unknown
    // evaluation model or a field block this configuration cannot read yet.
    // What was set before the failing line stays set.
    int configure(AceInput* input, const DastBase* base, const char* const* fieldnames, AceReporter* rep);
    // Takes every setting of other, with copies of its texts.
    void copy(const DareFlexConfig& other);

    int get_min_value() const { return minValue_; }
    int set_min_value(int v) { return minValue_ = v; }
    int get_max_dist() const { return maxDist_; }
    int set_max_dist(int v) { return maxDist_ = v; }
    int get_num_cands() const { return numCands_; }
    int set_num_cands(int v) { return numCands_ = v; }
    int get_num_regions() const { return numRegions_; }
    int set_num_regions(int v) { return numRegions_ = v; }
    int get_pessimism() const { return pessimism_; }
    int set_pessimism(int v) { return pessimism_ = v; }
    int get_extra_char_weight() const { return extraWeight_; }
    int set_extra_weight(int v) { return extraWeight_ = v; }
    int get_eval_model() const { return evalModel_; }
    // The model's name in the evaluation's model table.
    const char* get_eval_model_name() const;
    // The model of name (case ignored). 0; -1 for a null, empty or unknown
    // name (the model unchanged).
    int set_eval_model(const char* name);

    bool do_completion() const { return flags_ & FLAG_COMPLETION; }
    void set_completion(bool on) { set_flag(FLAG_COMPLETION, on); }
    // Duplicates are detected unless FLAG_USE_DUPLICATES is set.
    bool do_dedup() const { return !(flags_ & FLAG_USE_DUPLICATES); }
    void set_dedup(bool on) { set_flag(FLAG_USE_DUPLICATES, !on); }
    bool use_region_detect() const { return flags_ & FLAG_REGION_DETECT; }
    void set_region_detect(bool on) { set_flag(FLAG_REGION_DETECT, on); }
    int get_flags() const { return flags_; }

    int get_context_field() const { return contextField_; }
    void set_context_field(int index) { contextField_ = index; }

  private:
    void set_flag(int bit, bool on) { flags_ = on ? flags_ | bit : flags_ & ~bit; }
    // One keyword line of the block; 0 or -1.
    int configure_option(const char* keyword, const char* value, AceReporter* rep);

    AceAttach arena_;                             // texts
    int evalModel_ = 4;                           // MEAN
    int minValue_ = 190;                          // minimum quality of a candidate
    int maxDist_ = 65;                            // quality distance best to worst candidate
    int numCands_ = 2500;                         // most candidates
    int flags_ = 0;                               // FLAG_ bits
    int numRegions_ = 0;                          // regions kept by region detection (0 means 1)
    int pessimism_ = 5;                           // taken off a quality before it counts as potential
    int extraWeight_ = 5;                         // weight of unmatched query characters
    const char* contextFieldName_ = nullptr;      // in arena_
    int contextField_ = -1;                       // session index of the context field
    int contextDefaultMode_ = 0;                  // call mode for an empty context query
    const char* contextDefaultString_ = nullptr;  // in arena_
};
