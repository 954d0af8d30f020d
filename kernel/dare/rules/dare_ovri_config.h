// DareOvriConfig: the rules of an assessment rule file.
//
// A rule file is XML in one of two forms: the current one, root
// "RVConfiguration" with qvversion "90.0", a "filters" section of named
// filters and a "rules" section; the older one, root "rules", whose rules
// name a combination, thresholds and field conditions. Rules can only hand
// on to rules that follow them in the file.
//
// The file is read with network access off and without loading or
// substituting entities; a document whose DOCTYPE declares entities is
// refused as unparsable, so no text from outside the file enters a rule.
//
//   DareOvriConfig* c = DareOvriConfig::parse_config(path, combiId, fieldIndex, -1, rep);
//   ... DareOvriEngine engine(&ops, c); ...
//   DareOvriConfig::release(c);
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dare/rules/dare_ovri_rule.h"

class AceReporter;

class DareOvriConfig {
  public:
    // A combination name's id / a session field name's index; -1 unknown.
    using NameIndex = std::function<int(const char*)>;
    // The version of the current form.
    static constexpr const char* VERSION = "90.0";

    DareOvriConfig() = default;
    DareOvriConfig(const DareOvriConfig&) = delete;
    DareOvriConfig& operator=(const DareOvriConfig&) = delete;

    // Reads the rule file at path. dedupField is -1 or the session field of
    // ASSESS_ID_FIELD (record_min_diff then compares against the first
    // suggestion that differs in it). A new configuration (reference count
    // 1); null when the file cannot be read or parsed (the older form also
    // without rules), with the messages on rep.
    static DareOvriConfig* parse_config(const char* path, const NameIndex& combiId,
                                        const NameIndex& fieldIndex, int dedupField, AceReporter* rep);
    // The same over a document in memory; name stands for the file in
    // messages.
    static DareOvriConfig* parse_buffer(const char* data, size_t size, const char* name,
                                        const NameIndex& combiId, const NameIndex& fieldIndex, int dedupField,
                                        AceReporter* rep);

    // An empty configuration (reference count 1) that rules are added to.
    static DareOvriConfig* create() { return new DareOvriConfig; }
    // Appends a rule (after those of the file); its links stay as given.
    const DareOvriRule* add_rule(std::unique_ptr<DareOvriRule> rule) {
        rules_.push_back(std::move(rule));
        return rules_.back().get();
    }

    void retain() { ++refCount_; }
    // Lowers the count and deletes c at 0 (null ignored).
    static void release(DareOvriConfig* c);

    int num_rules() const { return int(rules_.size()); }
    // Rule i in document order; null outside.
    const DareOvriRule* get_rule(int i) const {
        return i >= 0 && i < num_rules() ? rules_[size_t(i)].get() : nullptr;
    }
    // The first rule; null without rules.
    const DareOvriRule* first_rule() const { return get_rule(0); }
    // Whether the file was read in the current form.
    bool is_current_form() const { return current_; }

  private:
    ~DareOvriConfig() = default;
    friend struct DareOvriParser;

    std::atomic<int> refCount_{1};
    std::vector<std::unique_ptr<DareOvriRule>> rules_;  // document order
    bool current_ = false;
};
