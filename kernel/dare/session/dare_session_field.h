// DareSessionField as far as its configuration goes: one session field of a
// session configuration, read from its block in the FIELDS section, and
// DareFieldConfig, the configuration half of a field's evaluation entries.
//
// A session field has one evaluation entry per base field it searches: entry
// 0 for its own base field (BUILD_FIELD) and one per free-search field
// (FS_FIELDS). DareFieldConfig holds what the configuration sets of an entry
// (base field, rescale description and table, default value, weight, record
// estimate); the evaluation state of a search builds on it.
//
// Block syntax: every line loses its leading TABs; a line that then begins
// with "}" ends the block; the keyword runs up to the first TAB (compared in
// upper case), the value is the rest ("" without TAB; "{}" counts as empty).
// Messages are warnings through the given reporter (the default reporter
// when none is given); failed steps add the check report of the failing
// call.
#pragma once

#include <cstdint>
#include <vector>

#include "ace/core/mem.h"
#include "dare/session/dare_flex_config.h"
#include "tera/compare/rescale.h"

class AceInput;
class AceReporter;
class DareSessionField;
class DastBaseFieldRecall;
class DastBaseRecall;
class TeraTransform;

// What the configuration sets of one evaluation entry of a session field.
struct DareFieldConfig {
    // An entry for base field id (-1 for a control field's entry 0): shape
    // IDENTITY, penalty 0, threshold 190, keep perfect 0, default value 0,
    // weight 100, the rescale table built.
    DareFieldConfig(int id, DastBaseFieldRecall* field, DareSessionField* owner, int numRecords);
    // A copy of every setting (custom table included) for owner; the table
    // is rebuilt.
    DareFieldConfig(const DareFieldConfig& other, DareSessionField* owner);
    DareFieldConfig(const DareFieldConfig&) = delete;
    DareFieldConfig& operator=(const DareFieldConfig&) = delete;
    ~DareFieldConfig();

    // Builds the rescale table from rescaleConfig anew. 0; -1 with the check
    // report "rescaleShape = TeraRescale::create_rescale(&rescaleConfig)"
    // when no table can be made (the table made before stays).
    int rebuild_shape();
    // Takes a copy of the 256 custom values of other (null clears them).
    void set_custom(const int32_t* values);

    int id;                          // base field index; -1 for a control field's entry
    DastBaseFieldRecall* baseField;  // the base's field, or null
    DareSessionField* owner;         // the session field
    TeraRescaleDescription
        rescaleConfig;  // SHAPE, PENALTY (offset), RESCALE (threshold), KEEP_PERFECT, CUSTOM
    TeraRescale* rescaleShape = nullptr;  // owned; built from rescaleConfig
    short defaultValue = 0;               // DEF_VALUE: 1..255, 0 for none
    int weight = 100;                     // factor of the field's contribution
    int numRecords;                       // records to expect on this field
};

class DareSessionField {
  public:
    // Option flags.
    static constexpr int NO_SELECT = 0x1;
    static constexpr int USE_DISPLAY = 0x8;
    static constexpr int FORCE_EXACT = 0x10;
    static constexpr int DETECT_SINGLE = 0x100;
    static constexpr int CONTROL_CANDS = 0x200;
    // Eval types of REEVAL.
    enum EvalType { ON_DEMAND = 0, PRIMARY_ONLY = 1, SECONDARY_ONLY = 2, CACHED = 3 };
    // Alias display modes of SHOW_ALIAS.
    enum AliasDisplay { ALIAS_UNKNOWN = 0, ALL = 1, FIRST = 2, BEST = 3, NONE = 4, EVERYTHING = 5, HIT = 6 };
    // The most session fields of a configuration.
    static constexpr int MAX_FIELDS = 128;

    // A control field named name at array id arrayId (0..127): no base
    // field, entry 0 with id -1, mode empty, no query. An array id outside
    // 0..127 throws AceException "Field index out of range" (detail
    // "Array-ID: %i").
    DareSessionField(const char* name, int arrayId);
    // The copy a cloned session takes: name, transforms (cloned), flex
    // configuration, eval type, alias display, array id, base field, flags
    // and every entry; no query, mode empty, no logic position.
    DareSessionField(const DareSessionField& other);
    DareSessionField& operator=(const DareSessionField&) = delete;
    ~DareSessionField();

    // Reads the field's block up to its "}" line. 0; -1 after the failed
    // check "config_field(keyword, value, input, base, rep)", or when the
    // input ends first ("Configuration input ends inside the %s block").
    // A field with the option DETECT_SINGLE whose base field cannot look up
    // single words (not BASIC or not INDEXED storage) is refused
    // with a message naming the field and the reason.
    int config_session_field(AceInput* input, const DastBaseRecall* base, AceReporter* rep);
    // Applies one keyword line (see the table in the implementation). 0 or -1.
    int config_field(const char* keyword, const char* value, AceInput* input, const DastBaseRecall* base,
                     AceReporter* rep);
    // Free-search fields by base field name, as an FS_FIELDS block without
    // settings. The number of names; -1 when the field has free-search fields
    // already or a name is no base field (check report).
    int set_fs_fields(const char* const* names, int n, const DastBaseRecall* base);
    // Entry 0's rescale threshold, its table rebuilt. 0 or -1.
    int set_field_rescale(int threshold);
    // 0 unless the field has the option DETECT_SINGLE on a base field that
    // cannot look up single words: then the reason goes to rep and -1.
    int check_single_detection(AceReporter* rep) const;

    // ---- Setters of the session commands ----

    // The base field (index and object) of the field and of entry 0.
    void set_base_field(int id, DastBaseFieldRecall* field);
    // Replace (and delete) the previous transform; the field owns t.
    void set_query_transform(TeraTransform* t);
    void set_sugg_transform(TeraTransform* t);
    void set_eval_type(int type) { evalType_ = type; }
    void set_alias_display(int mode) { aliasDisplay_ = mode; }
    // Sets or clears option flag bits.
    void set_option(int bits, bool on) { optionFlags_ = on ? optionFlags_ | bits : optionFlags_ & ~bits; }
    // The query and its call mode (DastOptions::Call); a copy of text (null
    // for none).
    void set_query(const char* text, int mode);
    // The field's position in the active combination's logic (-1: none) and
    // its logic state.
    void set_logic_id(int id) { logicId_ = id; }
    void set_logic_state(int state) { logicState_ = state; }

    // ---- Accessors ----

    const char* get_name() const { return name_; }
    int get_array_id() const { return arrayId_; }
    // The base field index; -1 for a control field.
    int get_base_id() const { return baseId_; }
    DastBaseFieldRecall* get_base_field() const { return baseField_; }
    int get_eval_type() const { return evalType_; }
    int get_alias_display() const { return aliasDisplay_; }
    int get_option_flags() const { return optionFlags_; }
    bool has_option(int bits) const { return (optionFlags_ & bits) != 0; }
    int get_state_flags() const { return stateFlags_; }
    const char* get_query() const { return query_; }
    int get_mode() const { return mode_; }
    int get_logic_id() const { return logicId_; }
    int get_logic_state() const { return logicState_; }
    int get_record_count() const { return recordCount_; }
    TeraTransform* get_query_transform() const { return queryTransform_; }
    TeraTransform* get_sugg_transform() const { return suggTransform_; }
    DareFlexConfig& flex_config() { return flexConfig_; }
    const DareFlexConfig& flex_config() const { return flexConfig_; }
    // Evaluation entries: 0 the field's own, then the free-search fields.
    int num_dare_fields() const { return int(fields_.size()); }
    DareFieldConfig* get_dare_field(int i) const {
        return i >= 0 && i < num_dare_fields() ? fields_[size_t(i)] : nullptr;
    }
    // The free-search entry of base field id; null when none.
    DareFieldConfig* get_free_search_field(int id) const;

    // The alias display of a name (case ignored): ALL 1 .. HIT 6, else 0.
    static int alias_display_of(const char* name);
    // The eval type of a REEVAL value (compared as written); -1 for others.
    static int eval_type_of(const char* value);

  private:
    // The FS_FIELDS block; one free-search field's sub-block.
    int configure_free_search(AceInput* input, const DastBaseRecall* base, AceReporter* rep);
    int configure_free_search_field(DareFieldConfig* f, const char* bfname, AceInput* input,
                                    AceReporter* rep);
    // Deletes the free-search entries (entry 0 stays).
    void drop_free_search();

    AceAttach arena_;                           // name and query
    const char* name_ = nullptr;                // in arena_
    int arrayId_;                               // position among the session fields
    int baseId_ = -1;                           // base field index; -1 for a control field
    DastBaseFieldRecall* baseField_ = nullptr;  // the base's field, or null
    int recordCount_ = -1;                      // records in the context, -1 unknown
    TeraTransform* queryTransform_ = nullptr;   // owned; QUERY_NORM
    TeraTransform* suggTransform_ = nullptr;    // owned; SUGG_NORM
    DareFlexConfig flexConfig_;                 // the field's own flex-form settings
    int evalType_ = ON_DEMAND;                  // REEVAL
    int aliasDisplay_ = ALL;                    // SHOW_ALIAS
    int optionFlags_ = 0;                       // NO_SELECT .. CONTROL_CANDS
    int stateFlags_ = 0;                        // search state bits
    int reserved_ = 0;                          // carried with copies
    std::vector<DareFieldConfig*> fields_;      // owned; entry 0 always present
    const char* query_ = nullptr;               // in arena_; null for none
    int mode_ = 0;                              // DastOptions::Call; EMPTY
    int logicId_ = -1;                          // position in the active logic
    int logicState_ = 0;                        // 1 for a field without base field
};
