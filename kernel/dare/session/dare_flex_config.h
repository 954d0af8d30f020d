// DareFlexConfig: the settings of a combination of kind "FlexForm" that read
// free-form input: the input fields (session fields whose queries are read),
// the output fields (base fields that query parts may be assigned to), the
// context, the evaluation model, the quality limits and the flags.
//
// A configuration is filled from a FLEX_CONFIG block, changed afterwards
// through its accessors, copied with its combination and read by the
// flex-form evaluation. Every text it holds lives in its own arena, so a
// copy outlives the configuration it was copied from.
//
// Messages are warnings through the given reporter (the default reporter
// when none is given); failed steps add the check report of the failing
// call.
#pragma once

#include <vector>

#include "ace/core/mem.h"
#include "dast/method/dast_field_lookup.h"

class AceInput;
class AceReporter;
class DastBase;

// One input session field of a flex form.
struct DareFlexInputField {
    const char* name = nullptr;           // session field name
    int arrayId = -1;                     // session field index; -1 until resolved
    int defaultMode = 0;                  // DastOptions::Call used when the field's mode is empty
    const char* defaultString = nullptr;  // query used when the field's mode is empty; none by default
};

// One base field that query parts may be assigned to.
struct DareFlexOutputField {
    enum OutputRelevance { OPTIONAL = 0, MANDATORY = 1, ABSOLUTE = 2 };
    enum OutputEvaluation { ON_DEMAND = 0, PRIMARY = 1, SECONDARY = 2 };

    const char* name = nullptr;  // base field name
    int bfid = -1;               // base field index; -1 until resolved
    int relevance = OPTIONAL;    // OutputRelevance
    int evaluation = ON_DEMAND;  // OutputEvaluation
    unsigned char additive = 0;  // 1: several query parts may be assigned at once
    int weight = 100;            // field weight in the quality arithmetic
};

class DareFlexConfig {
  public:
    // Flag bits.
    static constexpr int FLAG_COMPLETION = 0x1;
    static constexpr int FLAG_USE_DUPLICATES = 0x2;
    static constexpr int FLAG_REGION_DETECT = 0x4;
    // The most input and output fields. 64 is also the width of the
    // evaluation's field masks.
    static constexpr int MAX_INPUTS = 128;
    static constexpr int MAX_OUTPUTS = 64;
    // Output weights of a configuration block are clamped to 0 .. MAX_WEIGHT:
    // the evaluation packs weight times quality into 16 bits.
    static constexpr int MAX_WEIGHT = 255;

    // The free-standing configuration: min value 190, max dist 65, num cands
    // 2500, no context field (-1).
    DareFlexConfig() = default;
    // The configuration of a combination with these settings.
    DareFlexConfig(int minValue, int maxDist, int numCands, int contextField);
    DareFlexConfig(const DareFlexConfig&) = delete;
    DareFlexConfig& operator=(const DareFlexConfig&) = delete;

    // Reads the lines of a FLEX_CONFIG block up to its "}" line (or the end
    // of input): the top-level keywords and the nested FIELDS (input
    // fields), FF_FIELDS (output fields) and CONTEXT blocks. base resolves
    // output field names (null: names are kept with base field index -1);
    // fieldnames is the null-ended array of session field names (null: input
    // names are kept with session index -1 and the context name is kept
    // without changing the context field). A FIELDS or FF_FIELDS block
    // replaces the fields of an earlier one. 0; -1 after a report. What was
    // set before the failing line stays set.
    int configure(AceInput* input, const DastFieldLookup* base, const char* const* fieldnames,
                  AceReporter* rep);
    // The form a combination calls with its base, which resolves the output
    // names (null: they are kept unresolved).
    int configure(AceInput* input, const DastBase* base, const char* const* fieldnames, AceReporter* rep);
    // Takes every setting and both field arrays of other, with copies of
    // every text.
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
    // The context field name as configured; null when none was given.
    const char* get_context_field_name() const { return contextFieldName_; }
    int get_context_default_mode() const { return contextDefaultMode_; }
    const char* get_context_default_string() const { return contextDefaultString_; }

    // ---- Input fields. An index outside 0 .. count-1 gives -1 (or null).

    int get_num_inputs() const { return int(inputs_.size()); }
    // Input field i; null out of range.
    const DareFlexInputField* get_input(int i) const {
        return i >= 0 && i < get_num_inputs() ? &inputs_[size_t(i)] : nullptr;
    }
    const char* get_input_name(int i) const;
    // The default mode's name ("noop" for -1).
    const char* get_input_mode(int i) const;
    const char* get_input_string(int i) const;
    // Sets the default mode (DastOptions::Call) or a copy of the default
    // string of input field i. 0; -1 out of range.
    int set_input_mode_index(int i, int mode);
    int set_input_string_index(int i, const char* text);
    // The same on the first input field of that name; an unknown name is
    // reported ("Fieldname '%s' is not configured as default FlexForm input
    // field. Cannot set a default mode for it." or "... a default string
    // ...") and gives -1.
    int set_input_mode(const char* name, int mode, AceReporter* rep = nullptr);
    int set_input_string(const char* name, const char* text, AceReporter* rep = nullptr);
    // Writes the session index of every input field, in order, into ids (at
    // most capacity of them); the number of input fields.
    int get_input_array_ids(int* ids, int capacity) const;
    // The default string and mode of the input field of session index
    // arrayId (either output may be null). 0; -1 when no input field has
    // that index.
    int get_input_default(int arrayId, const char** string, int* mode) const;

    // ---- Output fields. An index outside 0 .. count-1 gives -1 (or null).

    int get_num_outputs() const { return int(outputs_.size()); }
    // Output field i; null out of range.
    const DareFlexOutputField* get_output(int i) const {
        return i >= 0 && i < get_num_outputs() ? &outputs_[size_t(i)] : nullptr;
    }
    const char* get_output_name(int i) const;
    int get_output_weight(int i) const;
    int get_output_additive(int i) const;
    // "OPTIONAL", "MANDATORY" or "ABSOLUTE"; null out of range.
    const char* get_relevance_level(int i) const;
    // The weight as given; -1 out of range.
    int set_output_weight_index(int i, int weight);
    // The additive flag (1 when value is not 0); -1 out of range.
    int set_output_additive_index(int i, int value);
    // The level named by word (case ignored). 0; -1 out of range, or for a
    // word that is no level (reported "Unkown relevance level '%s' for
    // FlexForm output field '%s'", the level unchanged).
    int set_output_relevance_index(int i, const char* word, AceReporter* rep = nullptr);
    // The same on the first output field of that name; an unknown name is
    // reported ("Fieldname '%s' is not configured as FlexForm output field.
    // Cannot set ... for it.") and gives -1. set_output_weight gives the
    // weight, set_output_additive 0; set_output_relevance gives 0 also for a
    // word that is no level (reported, the level unchanged).
    int set_output_weight(const char* name, int weight, AceReporter* rep = nullptr);
    int set_output_additive(const char* name, int value, AceReporter* rep = nullptr);
    int set_output_relevance(const char* name, const char* word, AceReporter* rep = nullptr);

    // The level of a relevance word (upper-cased first), or -1.
    static int relevance_of(const char* word);
    // The kind of an evaluation word (upper-cased first), or -1.
    static int evaluation_of(const char* word);

  private:
    void set_flag(int bit, bool on) { flags_ = on ? flags_ | bit : flags_ & ~bit; }
    // One keyword line of the block; 0 or -1.
    int configure_option(const char* keyword, const char* value, AceInput* input, const DastFieldLookup* base,
                         const char* const* fieldnames, AceReporter* rep);
    // The nested blocks: the input fields, one input field, the output
    // fields, one output field, the context.
    int configure_input(AceInput* input, const char* const* fieldnames, AceReporter* rep);
    int configure_input_field(DareFlexInputField* f, AceInput* input, AceReporter* rep);
    int configure_output(AceInput* input, const DastFieldLookup* base, AceReporter* rep);
    int configure_output_field(DareFlexOutputField* f, AceInput* input, AceReporter* rep);
    int configure_context(AceInput* input, const char* const* fieldnames, AceReporter* rep);
    // The first input (output) field of that name; null when none.
    DareFlexInputField* find_input(const char* name);
    DareFlexOutputField* find_output(const char* name);
    DareFlexInputField* input(int i) { return const_cast<DareFlexInputField*>(get_input(i)); }
    DareFlexOutputField* output(int i) { return const_cast<DareFlexOutputField*>(get_output(i)); }
    // Sets the level of f from word; 0, or -1 after the report.
    static int set_relevance(DareFlexOutputField* f, const char* word, AceReporter* rep);

    AceAttach arena_;                             // every text below and in the field records
    int evalModel_ = 4;                           // MEAN
    int minValue_ = 190;                          // minimum quality of a candidate
    int maxDist_ = 65;                            // quality distance best to worst candidate
    int numCands_ = 2500;                         // most candidates
    int flags_ = 0;                               // FLAG_ bits
    int numRegions_ = 0;                          // regions kept by region detection (0 means 1)
    int pessimism_ = 5;                           // taken off a quality before it counts as potential
    int extraWeight_ = 5;                         // weight of unmatched query characters
    std::vector<DareFlexOutputField> outputs_;    // at most MAX_OUTPUTS
    std::vector<DareFlexInputField> inputs_;      // at most MAX_INPUTS
    const char* contextFieldName_ = nullptr;      // in arena_
    int contextField_ = -1;                       // session index of the context field
    int contextDefaultMode_ = 0;                  // call mode for an empty context query
    const char* contextDefaultString_ = nullptr;  // in arena_
};
