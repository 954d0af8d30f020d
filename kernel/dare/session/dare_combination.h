// DastCombination: a named way of combining the session fields into
// whole-record suggestions, either a fixed form (DareFixedConfig: weighted
// input fields joined by a logic expression) or a flex form (DareFlexConfig:
// free-form input). DareCombinationList: the combinations of a session
// configuration, read from its COMBINATIONS section.
//
// Configuration blocks are read line by line (dare_config_text.h). All
// messages are warnings through the given reporter (the default reporter
// when none is given); failed steps add the check report of the failing
// call. Input that ends inside a block fails the block.
//
// Session field names are passed as a null-ended array (at most the first
// 128 are looked at).
#pragma once

#include <vector>

#include "ace/core/mem.h"
#include "dare/result/dare_logic.h"
#include "dare/session/dare_flex_config.h"

class AceInput;
class AceReporter;
class DastBase;
class DastFieldLookup;

// One input field of a fixed form.
struct DareFixedInputField {
    const char* name = nullptr;           // session field name, or the index in decimal until named
    int defaultMode = 0;                  // DastOptions::Call used when the query is empty
    const char* defaultString = nullptr;  // query used when the query is empty; none by default
    int weight = 100;                     // 0 .. 255

    // Stores weight when it lies in 0 .. 255 and returns it; otherwise the
    // warning "Cannot apply weight %i for field %s. Weight is negative" (or
    // "... is too large") and -1, the weight unchanged.
    int set_field_weight(int value, AceReporter* rep);
};

class DareFixedConfig {
  public:
    DareFixedConfig() = default;
    DareFixedConfig(const DareFixedConfig&) = delete;
    DareFixedConfig& operator=(const DareFixedConfig&) = delete;

    // Reads a FIXED_CONFIG block up to its "}" line: COMMENT, LOGIC, FIELDS,
    // CONTEXT. 0, or -1 after a report.
    int configure(AceInput* input, const char* const* fieldnames, AceReporter* rep);
    // Takes every setting of other; the logic text is parsed again.
    void copy(const DareFixedConfig& other, AceReporter* rep);

    // Appends n input fields with weight 100, default mode 0 and no default
    // string, then names the first n input fields after names (null names
    // keep theirs). 0; -1 for a negative n.
    int init_fields(int n, const char* const* names);
    // Replaces the input fields by n fields named "0" .. n-1 with weight 100.
    void reset_fields(int n);
    // Keeps a copy of text and parses it (not permissive); the parser's
    // result. A null text clears the logic. A refused text leaves text and
    // tree as they were, so the logic shown is always the one in force.
    int set_logic(const char* text, AceReporter* rep);

    int num_fields() const { return int(inputFields_.size()); }
    // Input field i; null out of range.
    DareFixedInputField* field(int i) {
        return i >= 0 && i < num_fields() ? &inputFields_[size_t(i)] : nullptr;
    }
    const DareFixedInputField* field(int i) const {
        return i >= 0 && i < num_fields() ? &inputFields_[size_t(i)] : nullptr;
    }
    // Names input field i with a copy of name. i, or -1 out of range.
    int set_field_name(int i, const char* name);

    // Lookups by input field name: the index, the weight and the default mode
    // (-1 when absent), the default string (null when absent or unset).
    int get_field_index(const char* name) const;
    int get_field_weight(const char* name) const;
    int get_default_mode(const char* name) const;
    const char* get_default_string(const char* name) const;

    const char* get_logic_text() const { return logicText_; }
    const DareLogic& get_logic() const { return logic_; }
    int get_context_field() const { return contextField_; }
    void set_context_field(int index) { contextField_ = index; }
    int get_context_default_mode() const { return contextDefaultMode_; }
    const char* get_context_default_string() const { return contextDefaultString_; }

    int minQuality = 190;      // whole-record minimum score of suggestions
    int maxDistance = 50;      // whole-record maximum distance to the best suggestion
    int numSuggestions = 100;  // most suggestions

  private:
    int configure_option(const char* keyword, const char* value, AceInput* input,
                         const char* const* fieldnames, AceReporter* rep);
    // The FIELDS block; the block of one input field; the CONTEXT block.
    int configure_input(AceInput* input, AceReporter* rep);
    int configure_field(DareFixedInputField* f, AceInput* input, AceReporter* rep);
    int configure_context(AceInput* input, const char* const* fieldnames, AceReporter* rep);
    const char* decimal_name(int i);

    AceAttach arena_;                               // names and texts
    std::vector<DareFixedInputField> inputFields_;  // one per session field once init_fields ran
    const char* logicText_ = nullptr;               // in arena_; null for none
    DareLogic logic_;                               // parsed from logicText_
    int contextField_ = -1;                         // session index of the context field, -1 for none
    int contextDefaultMode_ = 0;                    // call mode when the context field's mode is empty
    const char* contextDefaultString_ = nullptr;    // query when the context field's mode is empty
};

class DastCombination {
  public:
    enum Kind { FIXED_FORM = 0, FLEX_FORM = 1 };

    // What the session configuration starts from: a fixed form without input
    // fields, minimum quality 190, maximum distance 50, 100 suggestions, no
    // logic, no context field, id -1, collection threshold -1; the flex
    // configuration with its own defaults.
    DastCombination() = default;
    // A fixed form with n input fields named "0" .. n-1 and the given
    // weights, stored as given (no range check); the flex configuration
    // takes the same minimum
    // quality, maximum distance and number of suggestions.
    DastCombination(int id, int n, const int* weights, int minQuality, int maxDistance, int numSuggs,
                    int collectionThreshold, int contextField);
    DastCombination(const DastCombination&) = delete;
    DastCombination& operator=(const DastCombination&) = delete;

    // Reads the combination's block up to its "}" line: COMMENT, MIN_CONF,
    // MAX_DIST, NUM_ALTS, FIXED_CONFIG, FLEX_CONFIG (the last of the two
    // decides the kind). 0, or -1 after a report.
    int configure(AceInput* input, const DastFieldLookup* base, const char* const* fieldnames,
                  AceReporter* rep);
    // The input fields of a fixed form (DareFixedConfig::init_fields).
    int init_fields(int n, const char* const* names) { return fixedConfig_.init_fields(n, names); }
    // Takes kind, collection threshold and name of other, and the
    // configuration of its kind.
    void copy(const DastCombination& other, AceReporter* rep);

    DareFixedConfig* get_fixed_config() { return &fixedConfig_; }
    const DareFixedConfig* get_fixed_config() const { return &fixedConfig_; }
    DareFlexConfig* get_flex_config() { return &flexConfig_; }
    const DareFlexConfig* get_flex_config() const { return &flexConfig_; }
    int get_kind() const { return kind_; }
    bool is_flex() const { return kind_ == FLEX_FORM; }
    // "FlexForm" or "FixedForm".
    const char* get_type_name() const { return is_flex() ? "FlexForm" : "FixedForm"; }

    // From the configuration of the combination's kind.
    int get_min_quality() const;
    int get_max_distance() const;
    int get_num_suggs() const;
    // Set in both configurations; return the value.
    int set_min_quality(int v);
    int set_max_distance(int v);
    int set_num_suggs(int v);

    // -1 for a flex form. Otherwise sets id, limits and collection threshold
    // and replaces the input fields by n fields named "0" .. n-1 whose
    // weights are set one by one; a refused weight is reported and gives -1,
    // the fields set so far kept, the refused one and the later ones with
    // weight 0. 0.
    int set(int id, int n, const int* weights, int minQuality, int maxDistance, int numSuggs,
            int collectionThreshold, AceReporter* rep = nullptr);
    // Names input field i. i; -1 for a flex form or i out of range.
    int set_field_name(int i, const char* name);
    // The weight, or -1 for a flex form, i out of range or a refused weight
    // (reported).
    int set_field_weight(int i, int weight, AceReporter* rep = nullptr);
    // The logic parser's result; -1 for a flex form. A logic that does not
    // parse changes neither the logic string nor the tree.
    int set_logic(const char* text, AceReporter* rep = nullptr);

    // Lookups by input field name (-1 or null when absent).
    int get_field_index(const char* name) const { return fixedConfig_.get_field_index(name); }
    int get_field_weight(const char* name) const { return fixedConfig_.get_field_weight(name); }
    int get_default_mode(const char* name) const { return fixedConfig_.get_default_mode(name); }
    const char* get_default_string(const char* name) const { return fixedConfig_.get_default_string(name); }

    const char* get_name() const { return name_; }
    void set_name(const char* name) { name_ = arena_.strdup(name); }
    int get_id() const { return id_; }
    void set_id(int id) { id_ = id; }

    // Whole-record minimum score for collection: carried and exposed; no
    // evaluation reads it.
    int collectionThreshold = -1;

    // A copy of value without a leading "{" and then its last character.
    static char* strip_braces(const char* value, AceAttach* arena);

  private:
    int configure_option(const char* keyword, const char* value, AceInput* input, const DastFieldLookup* base,
                         const char* const* fieldnames, AceReporter* rep);

    AceAttach arena_;              // the name
    DareFixedConfig fixedConfig_;  // the fixed-form configuration
    DareFlexConfig flexConfig_;    // the flex-form configuration
    int kind_ = FIXED_FORM;
    const char* name_ = nullptr;  // in arena_
    int id_ = -1;                 // index in the session's list; -1 until given
};

// The combinations of a session configuration; a combination's id is its
// index, the first is the default combination.
class DareCombinationList {
  public:
    DareCombinationList() = default;
    DareCombinationList(const DareCombinationList&) = delete;
    DareCombinationList& operator=(const DareCombinationList&) = delete;
    ~DareCombinationList();

    // A new combination of that name, appended with the next id.
    DastCombination* add_combination(const char* name);
    // The combination of that name, or null.
    DastCombination* get_combination(const char* name) const;
    // The combination of an id; null outside 0 .. count-1.
    DastCombination* get_combination_by_id(int id) const;
    // The id of the combination of that name; -1 when absent.
    int get_combi_id(const char* name) const;
    // The first combination; null when there is none.
    DastCombination* get_default_combination() const { return get_combination_by_id(0); }
    int count() const { return int(list_.size()); }

    // Reads a COMBINATIONS section up to its "}" line: each line names a
    // combination (the text before the first TAB); a line whose rest is
    // exactly "{}" makes none; otherwise the combination of that name is
    // taken, or added and given the n session fields, and configured from
    // the following lines. 0, or -1 after a report.
    int configure_section(AceInput* input, const DastFieldLookup* base, int n, const char* const* fieldnames,
                          AceReporter* rep);
    // Gives every combination n more input fields named after the session
    // fields (after a new FIELDS section). 0, or -1.
    int init_fields(int n, const char* const* fieldnames);
    // Appends a combination "default" over all n session fields whose logic
    // is "(" the names joined with "&" ")". The new combination; null when
    // the first combination is a flex form.
    DastCombination* create_default_combination(int n, const char* const* fieldnames, AceReporter* rep);
    // Deletes every combination.
    void clear();

  private:
    std::vector<DastCombination*> list_;  // owned; index = id
};
