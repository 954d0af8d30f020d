// The flag string parser: one syntax, two roles.
//
// A flag string is a set of flags, for example "colour=red,blue&size=L":
//   - groups are separated by '&' (a group may be empty) and numbered from 0;
//   - a group holds at most one '='; before it stands the label, after it
//     the values; a group without '=' is only values, labelled by the
//     positional label of its position when positional labels are configured;
//   - a label may carry a domain, "dom:label=x"; without a label the values
//     may, "dom:x"; without one the flag is in the default domain "";
//   - values are separated by ',' (alternatives) and may start with '~'
//     (negation);
//   - values of a numeric label are decimal numbers; at recall two of them
//     form a range (an empty lower bound is 0; an empty upper bound or
//     "unlimited" means none);
//   - '\' escapes the next character: an escaped separator does not
//     separate, and the escape characters stay in the texts.
// The build role (FlagsDecomposeBuild) stores every flag in the build's
// FlagStats and yields the record's chain of flags; a numeric value v is
// stored as the bit values "B%02i" of v + 1. The recall role
// (FlagsDecomposeRecall) yields label groups whose values carry the value
// ids of the built method, asked through FlagsValueLookup.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dime/flags/flag_stats.h"

class AceReporter;
class TeraIndex;

// What the method lends a parser; all borrowed.
struct FlagsParseSetup {
    int num_positional = 0;  // positional labels (0: none)
    const char* const* positional_labels = nullptr;
    const TeraIndex* numeric_index = nullptr;  // names of the numeric labels, or null
    int* highest_bits = nullptr;               // per numeric label the highest bit seen at build
};

// Reads a decimal integer after optional blanks and an optional sign,
// stopping at the first non-digit. 0; -1 without digits; -2 when it leaves int.
int flags_read_numeric_value(const char* text, int* value);

class FlagsDecompose {
  public:
    explicit FlagsDecompose(const FlagsParseSetup& setup, int skipEmpty);
    virtual ~FlagsDecompose() = default;
    FlagsDecompose(const FlagsDecompose&) = delete;
    FlagsDecompose& operator=(const FlagsDecompose&) = delete;

    // Parses flagString once. The sum of the store results (build: flags
    // stored; recall: values found); -1 on a syntax error (messages through
    // rep and a check report naming the step).
    int decompose(const char* flagString, AceReporter* rep);

    // Index of label in the numeric label index; -1 when absent or null.
    int numeric_index_of(const char* label) const;
    // Groups of the last decompose (empty groups included).
    int group_count() const { return num_groups; }

  protected:
    virtual int decomposes_numbers() const = 0;
    virtual int store_numeric_value(const char* domain, const char* label, int highest) = 0;
    virtual int store_flag(const char* domain, const char* label, const char* flag, int negated,
                           AceReporter* rep) = 0;
    virtual int open_numeric_range(int numValues, AceReporter* rep) = 0;
    virtual const char* lookup_domain(const char* label) = 0;
    virtual int initialize_label(const char* label, int numericIdx) = 0;
    virtual int finalize_label() = 0;

    int decompose_label(const std::string& group, AceReporter* rep);
    int decompose_values(const char* label, AceReporter* rep);
    int decompose_numeric(const char* domain, const char* label, AceReporter* rep);
    // A syntax message: the text, then "String: \"%s\"".
    int fail(AceReporter* rep, const std::string& message) const;

    int skip_empty;
    FlagsParseSetup setup;
    std::string flag_string;   // the whole string, for messages
    bool empty_value = false;  // the current group has an empty values part
    int num_groups = 0;
    int position = 0;
    int numeric_idx = -1;        // of the current label
    std::string values_text;     // the current group's values part
    std::string current_domain;  // the current group's domain
    std::vector<std::string> value_list;
    int total = 0;  // sum of the store results
};

class FlagsDecomposeBuild : public FlagsDecompose {
  public:
    // domainAssignment: label -> domain (the method's domain file), or null.
    FlagsDecomposeBuild(FlagStats* stats, const FlagsParseSetup& setup,
                        const std::map<std::string, std::string>* domainAssignment);

    // The record's flags, in descending order of (domain, label, value) names;
    // equal flags are kept.
    std::vector<FlagRef> chain;

  protected:
    int decomposes_numbers() const override { return 1; }
    int store_numeric_value(const char* domain, const char* label, int highest) override;
    int store_flag(const char* domain, const char* label, const char* flag, int negated,
                   AceReporter* rep) override;
    int open_numeric_range(int numValues, AceReporter* rep) override;
    const char* lookup_domain(const char* label) override;
    int initialize_label(const char*, int) override { return 0; }
    int finalize_label() override { return 0; }

  private:
    FlagStats* stats;
    const std::map<std::string, std::string>* domain_assignment;
};

// One parsed query value.
struct FlagsValue {
    enum CmpType { NONE = 0, EQUAL = 1, NUMERIC_NOT_EQUAL = 2, GEQ = 3, SMALLER = 4 };
    std::string text;  // the value text
    int number = -1;   // -1 ordinary; numeric n >= 0: n + 1; negative: 0
    std::string key;   // "label=value" (value trimmed) or the value alone
    int id = 0;        // value id (~id when negated); numeric: the id of B00
    int cmpType = NONE;
    const FlagsValue* rangeValue = nullptr;  // on an upper bound: the lower bound
    int active = 1;                          // 0 on the upper bound of a negated range
};

// The values of one query group.
struct FlagsLabelGroup {
    bool has_label = false;
    std::string label;
    std::vector<FlagsValue*> items;                  // in order
    std::vector<std::unique_ptr<FlagsValue>> owned;  // every value of the group, items and lower bounds
    int numeric_idx = -1;
    int highest_bit = 0;
    int count() const { return static_cast<int>(items.size()); }
};

// The method's answers to the recall parser.
class FlagsValueLookup {
  public:
    virtual ~FlagsValueLookup() = default;
    // Number of value ids of key, the first in *firstId; 0 when unknown.
    virtual int lookup_flag_values(const char* key, int* firstId) const = 0;
    // Number of ids of the numeric label's bit value B00, that id in *id.
    virtual int lookup_numeric_base(const char* label, int* id) const = 0;
    // Positional labels, numeric labels and highest bits.
    virtual FlagsParseSetup parse_setup() const = 0;
};

class FlagsDecomposeRecall : public FlagsDecompose {
  public:
    // dropEmpty: groups without values are skipped and dropped; printInvalid:
    // unknown flags are reported.
    FlagsDecomposeRecall(const FlagsValueLookup* method, int dropEmpty, int printInvalid);

    std::vector<std::unique_ptr<FlagsLabelGroup>> groups;
    int num_invalid = 0;  // flags the method does not know

  protected:
    int decomposes_numbers() const override { return 0; }
    int store_numeric_value(const char*, const char*, int) override { return -1; }
    int store_flag(const char* domain, const char* label, const char* flag, int negated,
                   AceReporter* rep) override;
    int open_numeric_range(int numValues, AceReporter* rep) override;
    const char* lookup_domain(const char*) override { return nullptr; }
    int initialize_label(const char* label, int numericIdx) override;
    int finalize_label() override;

  private:
    int invalid(const std::string& key, AceReporter* rep);

    const FlagsValueLookup* method;
    int print_invalid;
    int drop_empty_groups;
    std::unique_ptr<FlagsLabelGroup> group;  // the current group
    int group_invalid = 0;
    int range_state = 0;  // 0 no range, 1 expecting the lower bound, 2 the upper
    FlagsValue* pending = nullptr;
    int range_negated = 0;
};
