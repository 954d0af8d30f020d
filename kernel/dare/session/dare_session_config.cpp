// The session configuration: parsing, session fields, combinations and the
// settings by field name or index.
#include "dare/session/dare_session_config.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "ace/core/string_list.h"
#include "ace/core/tracer.h"
#include "ace/io/input.h"
#include "dare/result/dare_field.h"
#include "dare/result/dast_result.h"
#include "dare/rules/dare_ovri_config.h"
#include "dare/session/dare_config_text.h"
#include "dare/session/dare_session_external.h"
#include "dast/base/dast_base.h"
#include "dast/base/dast_base_field.h"
#include "dast/method/dast_options.h"
#include "dast/multi/dast_multi_base.h"
#include "tera/text/utf8.h"

namespace {

AceReporter* config_reporter_or_default(AceReporter* rep) {
    return rep ? rep : AceReporter::follow_default();
}

// RUNTIME is the one global value that is checked; the exception keeps its
// text without owning it, so the texts are static.
[[noreturn]] void throw_runtime_error(bool missing) {
    throw AceException(missing ? "missing value for global value RUNTIME\n"
                               : "wrong value type for global value RUNTIME\n");
}

// The call-mode characters by mode (EMPTY first).
constexpr const char kModeChars[] = "-#!>?<0123456789+*";

}  // namespace

// The base may be null. If there is one, the configuration holds its own reference until the
// destructor releases it, and takes the record count over once, here.
DareSessionConfig::DareSessionConfig(DastBaseRecall* base) : base_(base) {
    if (base_) {
        base_->retain();
        numRecords_ = base_->get_num_records();
    }
    // names_ ends with a null entry even while there are no fields, so code that walks the list up
    // to the terminator needs no special case.
    names_.push_back(nullptr);
}

// The base, the external map and the rules are shared by reference count, so they are released
// here. The session fields belong to this object alone and are deleted.
DareSessionConfig::~DareSessionConfig() {
    DastBaseRecall::release(base_);
    clear_fields();
    if (external_) external_->release();
    DareOvriConfig::release(assessRules_);
    combinations_.clear();
}

// Parses the rules with callbacks that turn combination and field names into the ids of this
// configuration, so fields and combinations must be set up first. The old rules are released after
// the new ones have parsed; a failed load leaves them in force.
int DareSessionConfig::load_assess_logic(const char* path, AceReporter* rep) {
    int dedup = -1;
    // dedup stays -1 without an assess id field, and also becomes -1 if the name matches no
    // session field.
    if (assessIdField_ && *assessIdField_) dedup = get_field_index(assessIdField_);
    DareOvriConfig* rules = DareOvriConfig::parse_config(
        path, [this](const char* name) { return get_combi_id(name); },
        [this](const char* name) { return get_field_index(name); }, dedup, rep);
    if (!rules)
        return ace_check_failed(__FILE__, __LINE__,
                                "assessConfig = DareOvriConfig::parse_config(rule_file, get_combi_id, "
                                "get_field_index, dedup_field, rep)",
                                0, -1);
    DareOvriConfig::release(assessRules_);
    // The reference that parse_config returned is taken over as it is, without the retain() that
    // set_assess_rules needs for an object its caller keeps.
    assessRules_ = rules;
    return 0;
}

// Retains before releasing, so that setting the object already held cannot drop its last reference
// in between. Null removes the rules.
void DareSessionConfig::set_assess_rules(DareOvriConfig* rules) {
    if (rules) rules->retain();
    DareOvriConfig::release(assessRules_);
    assessRules_ = rules;
}

// Deletes the fields, so pointers obtained earlier from get_session_field() become invalid. The
// name list is cut back to its terminator in the same step and does not keep entries of deleted
// fields.
void DareSessionConfig::clear_fields() {
    for (DareSessionField* f : fields_) delete f;
    fields_.clear();
    names_.assign(1, nullptr);
}

// Rebuilds the list on each call: two fields give three entries, the last one null. The returned
// pointer lasts until the next call or clear_fields(), since both change the same vector.
const char* const* DareSessionConfig::field_names() {
    names_.clear();
    for (DareSessionField* f : fields_) names_.push_back(f->get_name());
    names_.push_back(nullptr);
    return names_.data();
}

// ---- Parsing ----

int DareSessionConfig::config_session(const char* text, AceReporter* rep) {
    // Null or empty text fails before anything in the configuration is changed.
    if (!text || !*text) return -1;
    rep = config_reporter_or_default(rep);
    // Text that begins with a line break skips the parsing, and the combinations already present
    // are activated below.
    if (text[0] != '\n' && text[0] != '\r') {
        // The input gets a writable pointer into this copy, so the caller's text stays untouched
        // and the copy must outlive the input.
        std::string copy(text);
        AceBufferInput input(copy.data(), 1);
        char* line = nullptr;
        // An empty line ends the loop just as the end of the input does. Section keywords read
        // their own lines from the same input inside the call below, so the loop goes on after the
        // section.
        while (input.get_line(&line, nullptr) >= 0 && line && *line) {
            if (line[0] == '#') continue;
            char* tab = std::strchr(line, '\t');
            // The keyword runs up to the first tab, or over the whole line if there is none. For
            // example, "runtime", a tab and "500" give the keyword RUNTIME and the value "500".
            std::string keyword(line, tab ? size_t(tab - line) : std::strlen(line));
            // The cast is needed because toupper() is undefined for negative char values, which
            // bytes above 127 can be.
            for (char& c : keyword) c = char(std::toupper(static_cast<unsigned char>(c)));
            // The value is taken before the sections read on (they reuse the line buffer).
            std::string value = tab ? std::string(tab + 1) : std::string();
            // A line without a tab passes null, a line with nothing after the tab passes an empty
            // string; RUNTIME treats the two differently. Settings from earlier lines stay in
            // place when a later line fails.
            if (config_global_keyword(keyword.c_str(), tab ? value.c_str() : nullptr, &input, rep) < 0)
                return ace_check_failed(__FILE__, __LINE__,
                                        "config_global_keyword(keyword, value, &input, rep)", -1, -1);
        }
    }
    active_ = get_default_combination();
    if (!active_)
        return ace_check_failed(__FILE__, __LINE__, "activeCombination = get_default_combination()", 0, -1);
    // A flex combination has no fixed configuration to take a logic from, so the session is
    // refused here, although active_ already points to it.
    if (active_->is_flex()) {
        AceReporter::warning(rep, "No logic string in session configuration given");
        return -1;
    }
    // This has to wait until the whole text is read, as it matches the final field list against
    // the logic of the active combination.
    set_logic_positions();
    return 0;
}

// Handles one keyword, which the caller has already put in upper case. Simple settings use the
// value on the line, while SORT_ORDER, FIELDS and COMBINATIONS read their section from the input.
// An unknown keyword is an error and ends the parsing.
int DareSessionConfig::config_global_keyword(const char* keyword, const char* value, AceInput* input,
                                             AceReporter* rep) {
    auto is = [keyword](const char* name) { return std::strcmp(keyword, name) == 0; };
    if (is("RUNTIME")) {
        // A missing value throws instead of returning -1, whereas an empty one is accepted and
        // sets the run time to 0.
        if (!value) throw_runtime_error(true);
        if (!*value) {
            runTime_ = 0;
            return 0;
        }
        char* end = nullptr;
        // strtol() does not reset errno on success, so an old ERANGE would otherwise reject a good
        // number. The INT32 limits are needed as well where long has 64 bits. "500" followed by a
        // space is accepted, "500ms" throws.
        errno = 0;
        long v = std::strtol(value, &end, 10);
        if (end == value || errno == ERANGE || v > INT32_MAX || v < INT32_MIN ||
            (*end && !std::isspace(static_cast<unsigned char>(*end))))
            throw_runtime_error(false);
        runTime_ = int(v);
    } else if (is("RULE_FILE")) {
        // The text is copied into arena_ because the value belongs to a local string of
        // config_session's loop and is gone after the current line.
        ruleFile_ = arena_.strdup(value ? value : "");
    } else if (is("RANDOM")) {
        value = value ? value : "";
        // The comparison is exact and the value has not been put in upper case, so "shuffle", like
        // a missing or unknown value, gives KEEP_ORDER without a warning.
        sequencing_ = !std::strcmp(value, "ROUND_ROBIN") ? ROUND_ROBIN
                      : !std::strcmp(value, "SHUFFLE")   ? SHUFFLE
                      : !std::strcmp(value, "SORT")      ? SORT
                                                         : KEEP_ORDER;
    } else if (is("SCRIPT")) {
        set_script_function(value ? value : "");
    } else if (is("ASSESS_ID_FIELD")) {
        set_assess_id_field(value ? value : "");
    } else if (is("SORT_ORDER")) {
        if (config_sort_order(input, rep) < 0)
            return ace_check_failed(__FILE__, __LINE__, "config_sort_order(input, rep)", -1, -1);
    } else if (is("FIELDS")) {
        return config_fields(input, rep);
    } else if (is("COMBINATIONS")) {
        // The section is given the names of the fields configured so far, so FIELDS has to come
        // before COMBINATIONS in the text. The cast gives null if there is no base or if it offers
        // no field lookup.
        return combinations_.configure_section(input, dynamic_cast<const DastFieldLookup*>(base_),
                                               num_fields(), field_names(), rep);
    } else {
        AceReporter::warning(rep, "Invalid keyword '%s' in session config string", keyword);
        return -1;
    }
    return 0;
}

// Replaces the current fields by those of the section. The old ones are deleted before reading
// starts, so a failure does not bring them back.
int DareSessionConfig::config_fields(AceInput* input, AceReporter* rep) {
    clear_fields();
    int rc = dare_read_config_block(input, "FIELDS", rep, true, false, [&](const DareConfigLine& line) {
        // Checked before the field is created, so field positions stay below MAX_FIELDS.
        if (num_fields() >= DareSessionField::MAX_FIELDS) {
            AceReporter::warning(rep, "Too many session fields: at most %d are possible",
                                 DareSessionField::MAX_FIELDS);
            return -1;
        }
        // num_fields() is read before the field is appended and therefore gives the new field its
        // own position as array id.
        auto* field = new DareSessionField(line.keyword, num_fields());
        // Appended before it is configured, so that fields_ owns it and clear_fields() can delete
        // it even if its configuration fails.
        fields_.push_back(field);
        if (field->config_session_field(input, base_, rep) < 0)
            return ace_check_failed(__FILE__, __LINE__,
                                    "fieldArr[numSesFields]->config_session_field(input, origBase, rep)", -1,
                                    -1);
        return 0;
    });
    if (rc < 0) return -1;
    // The combinations are told of the fields after the whole section is read, when count and
    // names are final.
    return combinations_.init_fields(num_fields(), field_names());
}

int DareSessionConfig::config_sort_order(AceInput* input, AceReporter* rep) {
    // A second SORT_ORDER section is refused rather than appended to the criteria already present.
    if (!sortFields_.empty()) {
        AceReporter::warning(rep, "Cannot configure sort order: There are already sort fields configured");
        return -1;
    }
    return dare_read_config_block(input, "SORT_ORDER", rep, true, false, [&](const DareConfigLine&) {
        if (num_sort_criteria() >= MAX_SORT_CRITERIA) {
            AceReporter::warning(rep, "Cannot configure sort order: more than %d sort criteria",
                                 MAX_SORT_CRITERIA);
            return -1;
        }
        // Each entry starts afresh, so one without a CRITERION line sorts LEXICAL whatever the
        // entry before it used.
        int field = -1, mode = LEXICAL;
        if (configure_sort_criterion(&field, &mode, input, rep) < 0)
            return ace_check_failed(__FILE__, __LINE__,
                                    "configure_sort_criterion(&sort_fields[numSortFields], "
                                    "&sort_modes[numSortFields], input, rep)",
                                    -1, -1);
        // sortFields_ and sortModes_ are parallel lists: the same index describes one criterion.
        // Both are extended after the entry has parsed completely, which keeps them the same
        // length.
        sortFields_.push_back(field);
        sortModes_.push_back(mode);
        return 0;
    });
}

// Reads the inner block of one sort entry from the input that config_sort_order is working
// through. FIELD_NAME is looked up among the session fields, so FIELDS must come before SORT_ORDER
// in the text.
int DareSessionConfig::configure_sort_criterion(int* field, int* mode, AceInput* input, AceReporter* rep) {
    return dare_read_config_block(input, "SORT_ORDER", rep, false, false, [&](const DareConfigLine& line) {
        if (std::strcmp(line.keyword, "FIELD_NAME") == 0) {
            DareSessionField* ses_field = get_session_field(line.value);
            if (!ses_field)
                return ace_check_failed(__FILE__, __LINE__, "ses_field = get_session_field(value)", 0, -1);
            int sfid = ses_field->get_array_id();
            if (sfid < 0)
                return ace_check_failed(__FILE__, __LINE__, "sfid = ses_field->get_array_id()", sfid, -1);
            *field = sfid;
        } else if (std::strcmp(line.keyword, "CRITERION") == 0) {
            if (!std::strcmp(line.value, "LEXICAL"))
                *mode = LEXICAL;
            else if (!std::strcmp(line.value, "QUALITY"))
                *mode = QUALITY;
            else if (!std::strcmp(line.value, "REVERSE"))
                *mode = REVERSE;
            else {
                AceReporter::warning(rep, "Unknown sort criterion: '%s'", line.value);
                return -1;
            }
        } else {
            AceReporter::warning(rep, "Unrecognized keyword in session configuration of sort order: %s",
                                 line.keyword);
            return -1;
        }
        return 0;
    });
}

// ---- Set-up ----

DastCombination* DareSessionConfig::add_combination(const char* name) {
    return combinations_.add_combination(name);
}

// Gives each session field its id in the logic of the active combination, or -1 if the logic does
// not name it or there is no fixed logic. The ids are relative to that one logic, so the methods
// that switch active_ call this afterwards.
void DareSessionConfig::set_logic_positions() {
    const DareLogic* logic =
        active_ && !active_->is_flex() ? &active_->get_fixed_config()->get_logic() : nullptr;
    for (DareSessionField* f : fields_) {
        f->set_logic_id(logic ? logic->find_id(f->get_name()) : -1);
        // This applies with or without a logic. Fields that have a base field keep the state they
        // had.
        if (f->get_base_id() < 0) f->set_logic_state(1);
    }
}

DastCombination* DareSessionConfig::create_default_combination(AceReporter* rep) {
    DastCombination* combination = combinations_.create_default_combination(num_fields(), field_names(), rep);
    // The active combination is read back from the list, not from the returned pointer, so it
    // follows the same default rule as config_session.
    active_ = get_default_combination();
    if (!combination) return nullptr;
    set_logic_positions();
    return combination;
}

// Adds a field by code instead of from a FIELDS section and ties it to one base field. Unlike
// config_fields it does not call init_fields(); the new name reaches the combinations with a later
// call that passes field_names(), such as create_default_combination().
int DareSessionConfig::add_session_field(const char* name, const char* index_field) {
    // A missing base gives -1 too, so the check below also protects the use of base_ further down.
    int bfid = base_ ? base_->get_field_index(index_field) : -1;
    if (bfid < 0)
        return ace_check_failed(__FILE__, __LINE__, "bfid = origBase->get_field_index(index_field)", bfid,
                                -1);
    if (num_fields() >= DareSessionField::MAX_FIELDS) return -1;
    auto* field = new DareSessionField(name, num_fields());
    field->set_base_field(bfid, base_->get_field_recall(bfid));
    fields_.push_back(field);
    // Called for its effect on names_, which would otherwise lack the new field.
    field_names();
    return 0;
}

// Returns 1 after a switch, 0 if the combination was already active and -1 if the id is unknown.
// The logic positions are worked out again just when active_ really changes.
int DareSessionConfig::switch_active_combination(int id) {
    DastCombination* target = get_combination_by_id(id);
    if (!target) {
        // An id outside the list falls back to the first combination.
        DastCombination* first = get_default_combination();
        if (active_ != first) {
            active_ = first;
            set_logic_positions();
        }
        return -1;
    }
    if (target == active_) return 0;
    active_ = target;
    set_logic_positions();
    return 1;
}

// ---- Session fields ----

DareSessionField* DareSessionConfig::get_session_field(int index) const {
    return index >= 0 && index < num_fields() ? fields_[size_t(index)] : nullptr;
}

// Compares names exactly, including case. Adding a field does not check for duplicates, and of two
// fields with the same name the first is found.
DareSessionField* DareSessionConfig::get_session_field(const char* name) const {
    if (!name) return nullptr;
    for (DareSessionField* f : fields_)
        if (std::strcmp(f->get_name(), name) == 0) return f;
    return nullptr;
}

// The lookup for the settings by name: an unknown name is reported here, so callers just return
// their error value. get_session_field() stays silent for cases where a miss is normal.
DareSessionField* DareSessionConfig::field_or_report(const char* name) const {
    DareSessionField* field = get_session_field(name);
    if (!field) ace_check_failed(__FILE__, __LINE__, "field = get_session_field(field_name)", 0, -1);
    return field;
}

int DareSessionConfig::get_field_index(const char* name) const {
    DareSessionField* f = get_session_field(name);
    return f ? f->get_array_id() : -1;
}

const char* DareSessionConfig::get_field_name(int index) const {
    DareSessionField* f = get_session_field(index);
    return f ? f->get_name() : nullptr;
}

const char* DareSessionConfig::get_field_method(int index) const {
    DareSessionField* f = get_session_field(index);
    if (!f) {
        ace_check_failed(__FILE__, __LINE__, "field = get_session_field(field_index)", index, -1);
        return nullptr;
    }
    // The context field of the active fixed combination is shown as CONTEXT, ahead of the type of
    // its base field. The answer for one index can therefore change with the active combination.
    if (active_ && !active_->is_flex() && active_->get_fixed_config()->get_context_field() == index)
        return "CONTEXT";
    // A field without a base field gives null without a report, unlike an unknown index above.
    return f->get_base_field() ? f->get_base_field()->get_type_name() : nullptr;
}

const char* DareSessionConfig::get_field_method(const char* name) const {
    DareSessionField* f = field_or_report(name);
    return f ? get_field_method(f->get_array_id()) : nullptr;
}

const char* DareSessionConfig::get_field_mode(int index) const {
    DareSessionField* f = get_session_field(index);
    return f ? DastOptions::get_call_mode_name(f->get_mode()) : nullptr;
}

const char* DareSessionConfig::get_field_query(int index) const {
    DareSessionField* f = get_session_field(index);
    if (!f) return nullptr;
    // Null is kept for an unknown index, so a field without a query gives an empty string.
    return f->get_query() ? f->get_query() : "";
}

int DareSessionConfig::get_field_penalty(const char* name) const {
    DareSessionField* f = field_or_report(name);
    // Penalty, rescale and shape are read from the first entry of the session field; values of
    // further entries do not show here.
    return f ? f->get_dare_field(0)->rescaleConfig.offset : -1;
}

int DareSessionConfig::get_field_rescale(const char* name) const {
    DareSessionField* f = field_or_report(name);
    return f ? f->get_dare_field(0)->rescaleConfig.threshold : -1;
}

const char* DareSessionConfig::get_field_shape(const char* name) const {
    DareSessionField* f = field_or_report(name);
    return f ? TeraRescale::shape_name(f->get_dare_field(0)->rescaleConfig.shape) : nullptr;
}

int DareSessionConfig::set_field_rescale(const char* name, int value) {
    DareSessionField* f = field_or_report(name);
    if (!f || f->set_field_rescale(value) < 0) return -1;
    return 0;
}

// Values are assigned by position: three values on five fields set fields 0 to 2, and surplus
// values are ignored. The first failure stops the loop, but the fields before it keep their new
// values.
int DareSessionConfig::set_field_rescales(const int* values, int n) {
    if (!values) return -1;
    for (int i = 0; i < n && i < num_fields(); ++i)
        if (fields_[size_t(i)]->set_field_rescale(values[i]) < 0) return -1;
    return 0;
}

int DareSessionConfig::set_field_shape(const char* name, const char* shape) {
    DareSessionField* f = field_or_report(name);
    if (!f) return -1;
    DareFieldConfig* entry = f->get_dare_field(0);
    const int type = dare_shape_type(shape);
    if (!entry || type < 0) return -1;
    // Starts from the current settings and replaces the shape alone, so threshold and offset are
    // carried over. The change goes through dare_change_rescale(), which gets both rescaleConfig
    // and rescaleShape.
    DareRescaleChange next = dare_rescale_of(entry->rescaleConfig);
    next.shape = type;
    return dare_change_rescale(entry->rescaleConfig, entry->rescaleShape, next);
}

// Collects the properties as PROP_ bits in stages: first those of the session field, then those of
// the base field type, then what the base holds for it. If a stage has nothing to go on, the bits
// found so far are returned.
int DareSessionConfig::get_field_properties(int index) const {
    DareSessionField* f = get_session_field(index);
    if (!f) return ace_check_failed(__FILE__, __LINE__, "field = get_session_field(field_index)", index, -1);
    int bits = 0;
    if (f->has_option(DareSessionField::NO_SELECT)) bits |= PROP_NO_SELECT;
    if (f->get_alias_display() == DareSessionField::NONE) bits |= PROP_NO_SUGGEST;
    if (f->get_alias_display() == DareSessionField::BEST) bits |= PROP_BEST_ALIAS_ONLY;
    int id = f->get_base_id();
    if (id < 0 || !base_) return bits;
    int type = base_->get_field_type(id);
    if (type < 0) return bits;
    // Each test translates one bit of the type into its PROP_ bit. A type of 0x206, for example,
    // sets PROP_IS_NUMERIC, PROP_IS_INTERVAL and PROP_HAS_PRIMARY_INDEX.
    if (type & 0x20000) bits |= PROP_HAS_ALIAS;
    if (type & 0x2) bits |= PROP_IS_NUMERIC;
    if (type & 0x200) bits |= PROP_IS_INTERVAL;
    if (type & 0x4) bits |= PROP_HAS_PRIMARY_INDEX;
    if (type & 0x10) bits |= PROP_HAS_PARTIAL_INDEX;
    if (type & 0x40000) bits |= PROP_LATE_LINK;
    // Countable: the field keeps record values; sortable: it keeps sort keys.
    if (DastBaseFieldRecall* bf = base_->get_field_recall(id)) {
        if (bf->has_record_values()) bits |= PROP_IS_COUNTABLE;
        if (bf->is_orderable()) bits |= PROP_IS_SORTABLE;
    }
    // A multi base has the main base's layout.
    const auto* multi = dynamic_cast<const DastMultiBase*>(base_);
    const auto* base = multi ? multi->get_main() : dynamic_cast<const DastBase*>(base_);
    // The id is checked against the field count of this base before it is used as an index. A
    // negative entry means that the field has no hierarchy.
    if (base && base->fieldAbstraction && id < base->get_num_fields() && base->fieldAbstraction[id] >= 0)
        bits |= PROP_IS_HIERARCHY;
    // The shift binds tighter than the &, so this tests bit number id: id 3 tests the bit of value
    // 8. Shifting by 64 or more would be undefined, hence the limit.
    if (id < 64 && (defaultAbstractionMask >> id & 1)) bits |= PROP_IS_DEFAULT_ABSTRACTION;
    return bits;
}

int DareSessionConfig::get_field_properties(const char* name) const {
    DareSessionField* f = field_or_report(name);
    return f ? get_field_properties(f->get_array_id()) : -1;
}

int DareSessionConfig::get_related_index(const char* name) const {
    DareSessionField* f = field_or_report(name);
    // A known field without a base field also gives -1, but just an unknown name is reported.
    return f && f->get_base_id() >= 0 ? f->get_base_id() : -1;
}

int DareSessionConfig::set_field_force_exact(const char* name) {
    DareSessionField* f = field_or_report(name);
    if (!f) return -1;
    f->set_option(DareSessionField::FORCE_EXACT, true);
    return 0;
}

int DareSessionConfig::clear_field_force_exact(const char* name) {
    DareSessionField* f = field_or_report(name);
    if (!f) return -1;
    f->set_option(DareSessionField::FORCE_EXACT, false);
    return 0;
}

int DareSessionConfig::get_field_force_exact(const char* name) const {
    DareSessionField* f = field_or_report(name);
    // Three results: 1 if set, 0 if not set, -1 for an unknown name.
    return f ? int(f->has_option(DareSessionField::FORCE_EXACT)) : -1;
}

int DareSessionConfig::inhibit_select(const char* name, int flag) {
    DareSessionField* f = field_or_report(name);
    if (!f) return -1;
    f->set_option(DareSessionField::NO_SELECT, flag != 0);
    // Success is 1 here and in use_display, but 0 in the force-exact setters, so callers should
    // test for a negative result.
    return 1;
}

int DareSessionConfig::use_display(const char* name, int flag) {
    DareSessionField* f = field_or_report(name);
    if (!f) return -1;
    f->set_option(DareSessionField::USE_DISPLAY, flag != 0);
    return 1;
}

// Writes one part per field, joined by dots: the character of the call mode, then the query if
// there is one. Modes 0 and 1 with the queries "ab" and "cd" give "-ab.#cd" when shown plainly.
// The result is stored in the caller's arena.
const char* DareSessionConfig::get_summary(AceAttach* arena) const {
    // Queries carry personal data: reports show them masked unless asked.
    bool plain = ACE_TRACE("TIME_ANALYSIS_QUERY_STRINGS") != 0;
    // Holds the masked queries while the summary is built; their text is copied into the string
    // before this arena goes away.
    AceAttach lat;
    std::string summary;
    for (size_t i = 0; i < fields_.size(); ++i) {
        const DareSessionField* f = fields_[i];
        if (i > 0) summary += '.';
        int mode = f->get_mode();
        // sizeof counts the terminating zero as well, hence the -1: the 18 characters cover modes
        // 0 to 17, and other modes give a space.
        summary += mode >= 0 && mode < int(sizeof kModeChars) - 1 ? kModeChars[mode] : ' ';
        if (const char* query = f->get_query()) summary += plain ? query : mask_query_string(query, &lat);
    }
    return arena->strdup(summary.c_str());
}

// ---- Combinations and global settings ----

const char* DareSessionConfig::get_logic() const {
    return active_ && !active_->is_flex() ? active_->get_fixed_config()->get_logic_text() : nullptr;
}

int DareSessionConfig::set_logic(const char* text, AceReporter* rep) {
    return active_ ? active_->set_logic(text, rep) : -1;
}

int DareSessionConfig::set_run_time(int ms) {
    // Zero or a negative value changes nothing, so such a call just reads the current run time.
    // The RUNTIME keyword, in contrast, can set 0.
    if (ms > 0) runTime_ = ms;
    return runTime_;
}

int DareSessionConfig::set_script_function(const char* name) {
    script_ = arena_.strdup(name ? name : "");
    return 0;
}

int DareSessionConfig::set_assess_id_field(const char* name) {
    // The name is not checked against the fields here; load_assess_logic looks it up, so it must
    // be set before the rules are loaded.
    assessIdField_ = arena_.strdup(name ? name : "");
    return 0;
}

void DareSessionConfig::set_external_objects(DareSessionExternal* map) {
    // Retained before the old map is released, so passing the map already held is harmless. Null
    // removes the map.
    if (map) map->retain();
    if (external_) external_->release();
    external_ = map;
}

AceWrap* DareSessionConfig::get_external_ref(const char* name) const {
    // By name alone: every loaded object carries its loader's type name, so a
    // lookup without one would never find it.
    return external_ ? external_->get_any(name) : nullptr;
}

AceWrap* DareSessionConfig::get_external_ref(const char* name, const char* typeName) const {
    return external_ ? external_->get(name, typeName) : nullptr;
}

// ---- Free-search entries, flex forms and results ----

DareFieldConfig* DareSessionConfig::free_search_entry(const char* name, const char* index_field) const {
    // Takes two steps: the session field by name, then its free-search entry by the id of the
    // index field in the base. An unknown session field is reported by field_or_report().
    DareSessionField* f = field_or_report(name);
    if (!f) return nullptr;
    // A missing base, a null index field and an unknown one all become -1 and end in the same
    // warning as a field without such an entry.
    int id = base_ && index_field ? base_->get_field_index(index_field) : -1;
    DareFieldConfig* entry = id >= 0 ? f->get_free_search_field(id) : nullptr;
    if (!entry)
        AceReporter::warning(AceReporter::follow_default(),
                             "Index field '%s' cannot be found as free search field on session field '%s'",
                             index_field ? index_field : "", name);
    return entry;
}

int DareSessionConfig::get_free_search_rescale(const char* name, const char* index_field) const {
    DareFieldConfig* entry = free_search_entry(name, index_field);
    return entry ? entry->rescaleConfig.threshold : -1;
}

const char* DareSessionConfig::get_free_search_shape(const char* name, const char* index_field) const {
    DareFieldConfig* entry = free_search_entry(name, index_field);
    return entry ? TeraRescale::shape_name(entry->rescaleConfig.shape) : nullptr;
}

int DareSessionConfig::set_free_search_rescale(const char* name, const char* index_field, int value) {
    DareFieldConfig* entry = free_search_entry(name, index_field);
    if (!entry) return -1;
    // Copies the current settings first, so that offset and shape survive the new threshold.
    DareRescaleChange next = dare_rescale_of(entry->rescaleConfig);
    next.threshold = value;
    return dare_change_rescale(entry->rescaleConfig, entry->rescaleShape, next);
}

int DareSessionConfig::set_free_search_shape(const char* name, const char* index_field, const char* shape) {
    DareFieldConfig* entry = free_search_entry(name, index_field);
    if (!entry) return -1;
    const int type = dare_shape_type(shape);
    // An unknown shape name is refused before the entry is touched.
    if (type < 0) return -1;
    DareRescaleChange next = dare_rescale_of(entry->rescaleConfig);
    next.shape = type;
    return dare_change_rescale(entry->rescaleConfig, entry->rescaleShape, next);
}

// Fills the list with the ids of all entries of the session field, in their order, and returns
// their number. On failure the caller's list keeps its old content.
int DareSessionConfig::get_flexform_fields(const char* name, std::vector<int>* out) const {
    DareSessionField* f = field_or_report(name);
    if (!f || !out) return -1;
    out->clear();
    for (int i = 0; i < f->num_dare_fields(); ++i) out->push_back(f->get_dare_field(i)->id);
    return int(out->size());
}

DastResult* DareSessionConfig::create_result() const {
    // The limits of the result come from the default combination, even if another one is active.
    // Without a combination there are no limits to use and the result is null.
    const DastCombination* first = get_default_combination();
    if (!first) return nullptr;
    return new DastResult(num_fields(), first->get_min_quality(), first->get_max_distance(),
                          first->get_num_suggs());
}
