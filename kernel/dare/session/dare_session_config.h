// DareSessionConfig: the configuration embedded in every session, parsed
// from a session configuration string: the session fields (FIELDS), the
// combinations (COMBINATIONS), the sort criteria (SORT_ORDER), the
// sequencing mode (RANDOM) and the global settings (RUNTIME, RULE_FILE,
// SCRIPT, ASSESS_ID_FIELD). It offers the queries and settings by field name
// or index that the session commands and the bindings use, and the
// sequencing of a result's suggestions (dare_sequencing.cpp).
//
// Syntax: lines end at LF or CR (runs of line ends count as one); a
// top-level line is a keyword (upper-cased), a TAB and a value; '#' starts a
// skipped top-level line. The sections read their own lines up to their
// closing '}' line. A string that begins with a line end reads nothing.
//
// Messages are warnings through the given reporter (the default reporter
// when none is given); failed steps add the check report of the failing
// call. Parse failures keep what was parsed before.
#pragma once

#include <cstdint>
#include <vector>

#include "ace/core/mem.h"
#include "dare/session/dare_combination.h"
#include "dare/session/dare_session_field.h"
#include "dast/method/dast_info_list.h"

class AceReporter;
class AceWrap;
class DareSessionExternal;
class DareSortHolder;
class DareOvriConfig;
class DastBaseRecall;
class DastResult;
struct DastSuggestion;

class DareSessionConfig {
  public:
    // Sequencing modes (RANDOM).
    enum Sequencing { KEEP_ORDER = 0, ROUND_ROBIN = 1, SHUFFLE = 2, SORT = 3 };
    // Sort criterion codes.
    enum Criterion { LEXICAL = 2, QUALITY = 3, REVERSE = 4 };
    // Property bits of get_field_properties.
    static constexpr int PROP_NO_SELECT = 0x01;
    static constexpr int PROP_NO_SUGGEST = 0x02;
    static constexpr int PROP_HAS_ALIAS = 0x04;
    static constexpr int PROP_BEST_ALIAS_ONLY = 0x08;
    static constexpr int PROP_IS_NUMERIC = 0x40;
    static constexpr int PROP_IS_INTERVAL = 0x80;
    static constexpr int PROP_HAS_PRIMARY_INDEX = 0x100;
    static constexpr int PROP_HAS_PARTIAL_INDEX = 0x200;
    static constexpr int PROP_IS_COUNTABLE = 0x800;
    static constexpr int PROP_LATE_LINK = 0x1000;
    static constexpr int PROP_IS_SORTABLE = 0x4000;
    static constexpr int PROP_IS_HIERARCHY = 0x8000;
    static constexpr int PROP_IS_DEFAULT_ABSTRACTION = 0x10000;
    // The most sort criteria of a SORT_ORDER section and of a sort-order text.
    static constexpr int MAX_SORT_CRITERIA = 256;
    static constexpr int MAX_SORT_ENTRIES = 128;

    // A configuration over base (one reference held; null allowed: no base
    // fields can be named then).
    explicit DareSessionConfig(DastBaseRecall* base);
    DareSessionConfig(const DareSessionConfig&) = delete;
    DareSessionConfig& operator=(const DareSessionConfig&) = delete;
    // Releases the base and the external-object map; deletes the fields and
    // the combinations.
    ~DareSessionConfig();

    // ---- Parsing and set-up ----

    // Parses a configuration string. 0; -1 for a null or empty text, an
    // unknown keyword ("Invalid keyword '%s' in session config string"), a
    // failing keyword, no combination, or a first combination of flex form
    // ("No logic string in session configuration given"). A RUNTIME value
    // that is no integer throws AceException ("wrong value type for global
    // value RUNTIME\n", or "missing value ..." without value).
    int config_session(const char* text, AceReporter* rep);
    // A new combination of that name with the next id.
    DastCombination* add_combination(const char* name);
    // Appends "default" over all session fields with the logic "(a&b&...)",
    // makes the first combination active and, when it is a fixed form, gives
    // every field its position in its logic. The new combination; null when
    // the first combination is a flex form.
    DastCombination* create_default_combination(AceReporter* rep);
    // Appends a session field for the base field index_field. 0; -1 with a
    // check report for an unknown base field or a 129th field.
    int add_session_field(const char* name, const char* index_field);
    // Makes combination id active. -1 for an id outside the combinations
    // (after the first combination became active again when another one
    // was); 0 when id is active already; 1 after the switch.
    int switch_active_combination(int id);

    // ---- Session fields ----

    int num_fields() const { return int(fields_.size()); }
    // Null out of range / for an unknown or null name (first of that name).
    DareSessionField* get_session_field(int index) const;
    DareSessionField* get_session_field(const char* name) const;
    // The array id; -1 for an unknown name.
    int get_field_index(const char* name) const;
    // Null out of range.
    const char* get_field_name(int index) const;
    // "CONTEXT" for the context field of the active combination, else the
    // base field's method name; null for an unknown field.
    const char* get_field_method(const char* name) const;
    const char* get_field_method(int index) const;
    // The call mode's name; the current query ("" when none). Null out of
    // range.
    const char* get_field_mode(int index) const;
    const char* get_field_query(int index) const;
    // Of the field's first evaluation entry: penalty, threshold (-1 for an
    // unknown field), shape name (null).
    int get_field_penalty(const char* name) const;
    int get_field_rescale(const char* name) const;
    const char* get_field_shape(const char* name) const;
    // Sets the threshold (shape) of the first entry and rebuilds its table.
    // 0; -1 for an unknown field, shape name or a table that fails.
    int set_field_rescale(const char* name, int value);
    int set_field_shape(const char* name, const char* shape);
    // The same for every field from values in field order; -1 at the first
    // failure.
    int set_field_rescales(const int* values, int n);
    // The free-search entry of base field index_field within the session
    // field: its threshold or shape name, or set them (table rebuilt; 0).
    // -1 or null for an unknown field; an index field that is no free-search
    // field of it reports "Index field '%s' cannot be found as free search
    // field on session field '%s'".
    int get_free_search_rescale(const char* name, const char* index_field) const;
    const char* get_free_search_shape(const char* name, const char* index_field) const;
    int set_free_search_rescale(const char* name, const char* index_field, int value);
    int set_free_search_shape(const char* name, const char* index_field, const char* shape);
    // The base field ids the field searches into out (cleared first): its
    // own base field first (-1 for a control field), then its free-search
    // fields in order. Their number; -1 for an unknown field.
    int get_flexform_fields(const char* name, std::vector<int>* out) const;
    // The property bits (PROP_*); -1 for an unknown field.
    int get_field_properties(const char* name) const;
    int get_field_properties(int index) const;
    // The base field index of the field; -1 for an unknown or control field.
    int get_related_index(const char* name) const;
    // FORCE_EXACT of the field: set and clear give 0, get 0 or 1; -1 for an
    // unknown field.
    int set_field_force_exact(const char* name);
    int clear_field_force_exact(const char* name);
    int get_field_force_exact(const char* name) const;
    // NO_SELECT / USE_DISPLAY set or cleared. 1; -1 for an unknown field.
    int inhibit_select(const char* name, int flag);
    int use_display(const char* name, int flag);
    // Each field's call-mode character (a blank for noop) and its query
    // (masked unless the trace switch TIME_ANALYSIS_QUERY_STRINGS is set),
    // joined by '.'; in arena.
    const char* get_summary(AceAttach* arena) const;

    // A new empty result for all session fields with the first
    // combination's limits (the caller owns it); null without combination.
    DastResult* create_result() const;
    // Whether the configuration's record list holds id; false without list.
    bool contains_record(uint32_t id) const { return !recordList.is_absent() && recordList.contains(id); }
    // The records the configuration is restricted to; absent for none.
    DastInfoList recordList;

    // ---- Combinations ----

    DareCombinationList& combinations() { return combinations_; }
    DastCombination* get_active_combination() const { return active_; }
    int get_combi_id(const char* name) const { return combinations_.get_combi_id(name); }
    DastCombination* get_combination(const char* name) const { return combinations_.get_combination(name); }
    DastCombination* get_combination_by_id(int id) const { return combinations_.get_combination_by_id(id); }
    DastCombination* get_default_combination() const { return combinations_.get_default_combination(); }
    // The logic text of the active combination; null for a flex form or none.
    const char* get_logic() const;
    // Sets and parses the active combination's logic; -1 without one.
    int set_logic(const char* text, AceReporter* rep);

    // ---- Global settings ----

    // A value above 0 is stored; the stored value.
    int set_run_time(int ms);
    int get_run_time() const { return runTime_; }
    int set_script_function(const char* name);
    int set_assess_id_field(const char* name);
    const char* get_script_function() const { return script_; }
    const char* get_assess_id_field() const { return assessIdField_; }
    const char* get_rule_file() const { return ruleFile_; }
    // Reads the rule file at path as the assessment rules (the combinations
    // and fields named by this configuration; record_min_diff against the
    // ASSESS_ID_FIELD field when that names one). 0; -1 with the check
    // report when the file gives no rules (the previous rules stay then).
    int load_assess_logic(const char* path, AceReporter* rep);
    // The assessment rules; null for none.
    DareOvriConfig* get_assess_rules() const { return assessRules_; }
    // Shares rules (retained; null drops them), releasing the previous ones.
    void set_assess_rules(DareOvriConfig* rules);
    // Releases the old map, retains map (may be null).
    void set_external_objects(DareSessionExternal* map);
    // The object of that name; null without map.
    AceWrap* get_external_ref(const char* name) const;
    // The object of that name when it was loaded as typeName ("TeraEdit",
    // ...); null without map, for an unknown name or an object of another
    // type.
    AceWrap* get_external_ref(const char* name, const char* typeName) const;
    int get_sequencing() const { return sequencing_; }
    void set_sequencing(int mode) { sequencing_ = mode; }
    // The base fields marked as default abstraction (bit = build field id).
    uint64_t defaultAbstractionMask = 0;
    DastBaseRecall* get_base() const { return base_; }

    // ---- Sort order and sequencing (dare_sequencing.cpp) ----

    // Replaces the sort criteria by those of a text "name[:QUALITY|:REVERSE]|...";
    // entries of unknown fields or fields without base field are dropped.
    // Null or "" changes nothing. 0.
    int set_sort_order(const char* text);
    int num_sort_criteria() const { return int(sortFields_.size()); }
    int get_sort_field(int i) const { return sortFields_[size_t(i)]; }
    int get_sort_mode(int i) const { return sortModes_[size_t(i)]; }
    // Gives holder the sequencing mode and, for SORT, the sort functions. 0.
    int prepare_sequencing(DareSortHolder* holder) const;
    // Reorders n suggestions by the holder's mode. 0; -1 for an unknown mode.
    static int sequence_suggestions(const DareSortHolder* holder, DastSuggestion* suggs, int n);

  private:
    int config_global_keyword(const char* keyword, const char* value, AceInput* input, AceReporter* rep);
    int config_fields(AceInput* input, AceReporter* rep);
    int config_sort_order(AceInput* input, AceReporter* rep);
    int configure_sort_criterion(int* field, int* mode, AceInput* input, AceReporter* rep);
    // The null-ended names of the session fields (valid until fields change).
    const char* const* field_names();
    // Every session field takes its position in the active logic.
    void set_logic_positions();
    // The field of a name, with the check report of an unknown one.
    DareSessionField* field_or_report(const char* name) const;
    // The free-search entry of index_field within the field name, reported
    // when missing.
    DareFieldConfig* free_search_entry(const char* name, const char* index_field) const;
    void clear_fields();

    AceAttach arena_;                          // texts
    DastBaseRecall* base_;                     // one reference held
    int numRecords_ = 0;                       // the base's record count at construction
    std::vector<DareSessionField*> fields_;    // owned; index = array id
    std::vector<const char*> names_;           // field names, null-ended
    DareCombinationList combinations_;         // id = index
    DastCombination* active_ = nullptr;        // the active combination
    const char* ruleFile_ = nullptr;           // RULE_FILE (stored only)
    const char* assessIdField_ = nullptr;      // ASSESS_ID_FIELD
    DareOvriConfig* assessRules_ = nullptr;    // one reference held; null for none
    const char* script_ = nullptr;             // SCRIPT
    int sequencing_ = KEEP_ORDER;              // RANDOM
    DareSessionExternal* external_ = nullptr;  // one reference held; null until set
    std::vector<int> sortFields_;              // session field array ids
    std::vector<int> sortModes_;               // Criterion codes
    int runTime_ = 10000;                      // RUNTIME in milliseconds
};
