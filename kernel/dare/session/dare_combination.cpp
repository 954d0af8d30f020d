// Combinations: fixed-form configuration, the combination and the list of a
// session configuration.
#include "dare/session/dare_combination.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "ace/io/input.h"
#include "dare/session/dare_config_text.h"

namespace {

// Lets callers pass a null reporter, as the default arguments of DastCombination::set and
// set_logic do; warnings then go to the default reporter.
AceReporter* reporter_or_default(AceReporter* rep) {
    return rep ? rep : AceReporter::follow_default();
}

bool is(const char* keyword, const char* name) {
    return std::strcmp(keyword, name) == 0;
}

// A COMMENT value: a braced comment runs to the line that ends with "}".
int skip_comment(const char* value, AceInput* input) {
    // A value that doesn't open with "{" is complete on its own line and gives 0 without reading
    // further. With "{" the comment's remaining lines must be consumed here, or the block reader
    // would take them for keywords.
    return value[0] == '{' ? dare_skip_braced_block(value, input) : 0;
}

// Whether a block value stands for an empty block.
bool empty_block(const char* value) {
    // The match is exact. An empty block has no lines of its own, so callers must test for it
    // before starting a block read, which would otherwise take the lines that follow as its
    // content.
    return std::strcmp(value, "{}") == 0;
}

}  // namespace

// ---- Input fields ----

int DareFixedInputField::set_field_weight(int value, AceReporter* rep) {
    // Both ends are included: 0 and 255 are stored, while -1 is refused as negative and 256 as too
    // large. Since no valid weight is negative, the return value serves as result and error signal
    // at once.
    if (value < 0 || value > 255) {
        AceReporter::warning(reporter_or_default(rep), "Cannot apply weight %i for field %s. Weight is %s",
                             value, name ? name : "", value < 0 ? "negative" : "too large");
        return -1;
    }
    return weight = value;
}

// ---- Fixed form ----

const char* DareFixedConfig::decimal_name(int i) {
    // 16 bytes hold any 32-bit int with sign and terminator (12 at most). The text must be copied
    // into the arena because this buffer ends with the call while the field keeps the pointer.
    char text[16];
    std::snprintf(text, sizeof text, "%d", i);
    return arena_.strdup(text);
}

int DareFixedConfig::init_fields(int n, const char* const* names) {
    if (n < 0) return -1;
    // Taken before the loop, since num_fields() grows with each push_back. Numbering goes on from
    // the fields already present: with three of them, two new ones start out as "3" and "4".
    int first = num_fields();
    for (int i = 0; i < n; ++i) {
        DareFixedInputField f;
        f.name = decimal_name(first + i);
        inputFields_.push_back(f);
    }
    if (names)
        for (int i = 0; i < n; ++i)
            if (names[i]) inputFields_[size_t(i)].name = arena_.strdup(names[i]);
    return 0;
}

// Clearing first makes the numbering restart at "0". A negative n is treated as 0, so init_fields
// can't fail here and its result needs no check. Pointers obtained earlier from field() are
// invalid afterwards.
void DareFixedConfig::reset_fields(int n) {
    inputFields_.clear();
    init_fields(n > 0 ? n : 0, nullptr);
}

// The name is the key for get_field_index and for the entries of a FIELDS block, so renaming a
// field changes what those find. Uniqueness isn't checked; with equal names the lookups return the
// lowest index.
int DareFixedConfig::set_field_name(int i, const char* name) {
    DareFixedInputField* f = field(i);
    if (!f) return -1;
    f->name = arena_.strdup(name);
    return i;
}

int DareFixedConfig::set_logic(const char* text, AceReporter* rep) {
    if (!text) {
        // Text and tree are cleared together, so that get_logic_text() and get_logic() keep
        // describing the same expression.
        logicText_ = nullptr;
        logic_.copy(DareLogic());
        return 0;
    }
    // Parsed aside first: a refused logic leaves text and tree as they were.
    DareLogic parsed;
    if (parsed.set_logic(text, false, reporter_or_default(rep)) < 0) return -1;
    logicText_ = arena_.strdup(text);
    logic_.copy(parsed);
    return 0;
}

int DareFixedConfig::get_field_index(const char* name) const {
    // A null name gives -1, as an unknown one does. The lookups below rely on this: field(-1) is
    // null, so they return their "absent" value without a check of their own.
    if (!name) return -1;
    for (int i = 0; i < num_fields(); ++i)
        if (inputFields_[size_t(i)].name && std::strcmp(inputFields_[size_t(i)].name, name) == 0) return i;
    return -1;
}

int DareFixedConfig::get_field_weight(const char* name) const {
    const DareFixedInputField* f = field(get_field_index(name));
    return f ? f->weight : -1;
}

int DareFixedConfig::get_default_mode(const char* name) const {
    const DareFixedInputField* f = field(get_field_index(name));
    return f ? f->defaultMode : -1;
}

const char* DareFixedConfig::get_default_string(const char* name) const {
    const DareFixedInputField* f = field(get_field_index(name));
    return f ? f->defaultString : nullptr;
}

void DareFixedConfig::copy(const DareFixedConfig& other, AceReporter* rep) {
    if (&other == this) return;
    // The assignment copies the structs with their pointers, which still refer to text in the
    // other object's arena. The loop then replaces each with a copy in this arena, so that the
    // fields don't depend on the other object's lifetime.
    inputFields_ = other.inputFields_;
    for (DareFixedInputField& f : inputFields_) {
        f.name = arena_.strdup(f.name);
        f.defaultString = arena_.strdup(f.defaultString);
    }
    minQuality = other.minQuality;
    maxDistance = other.maxDistance;
    numSuggestions = other.numSuggestions;
    contextField_ = other.contextField_;
    contextDefaultMode_ = other.contextDefaultMode_;
    contextDefaultString_ = arena_.strdup(other.contextDefaultString_);
    // Going through set_logic rebuilds the tree from the text and keeps both in step; a null text
    // clears any logic held here before.
    set_logic(other.logicText_, rep);
}

int DareFixedConfig::configure_field(DareFixedInputField* f, AceInput* input, AceReporter* rep) {
    // Each line is applied to the field at once. When a later line fails, the settings read before
    // it stay in place.
    return dare_read_config_block(input, "input field", rep, false, false, [&](const DareConfigLine& line) {
        if (is(line.keyword, "WEIGHT")) {
            // atoi gives 0 for text that doesn't begin with a number, and 0 is a valid weight, so
            // only a number outside 0 .. 255 fails here.
            if (f->set_field_weight(std::atoi(line.value), rep) < 0)
                return ace_check_failed(__FILE__, __LINE__, "set_field_weight(weight, rep)", -1, -1);
        } else if (is(line.keyword, "DEF_MODE")) {
            f->defaultMode = dare_config_default_mode(line.value);
        } else if (is(line.keyword, "DEF_STRING")) {
            f->defaultString = arena_.strdup(line.value);
        } else {
            AceReporter::warning(
                rep, "Unknown configuration keyword '%s' in default configuration for input field %s\n",
                line.keyword, f->name ? f->name : "");
            return -1;
        }
        return 0;
    });
}

int DareFixedConfig::configure_input(AceInput* input, AceReporter* rep) {
    return dare_read_config_block(input, "FIELDS", rep, true, false, [&](const DareConfigLine& line) {
        // The fields must already exist and bear their names, so init_fields has to run before a
        // FIELDS block is read. This block only adjusts fields and never adds one; an unknown name
        // fails it.
        int idx = get_field_index(line.keyword);
        if (idx < 0) return ace_check_failed(__FILE__, __LINE__, "idx = get_field_index(fieldname)", idx, -1);
        if (empty_block(line.value)) return 0;
        // The pointer into the vector holds during the nested read because configure_field changes
        // only that field and never resizes the vector.
        return configure_field(&inputFields_[size_t(idx)], input, rep);
    });
}

int DareFixedConfig::configure_context(AceInput* input, const char* const* fieldnames, AceReporter* rep) {
    return dare_read_config_block(input, "CONTEXT", rep, false, false, [&](const DareConfigLine& line) {
        // FIELD chooses the context field; every other keyword is handed on as one of the context
        // defaults, the mode or the string.
        if (!is(line.keyword, "FIELD"))
            return dare_context_default(line, &arena_, rep, &contextDefaultMode_, &contextDefaultString_);
        // The name is looked up among the session field names, not the input fields, so the stored
        // index counts session fields.
        contextField_ = dare_session_field_index(line.value, fieldnames);
        if (contextField_ < 0)
            return ace_check_failed(__FILE__, __LINE__,
                                    "contextField = get_session_field_index(value, fieldnames)", -1, -1);
        return 0;
    });
}

int DareFixedConfig::configure_option(const char* keyword, const char* value, AceInput* input,
                                      const char* const* fieldnames, AceReporter* rep) {
    if (is(keyword, "COMMENT")) return skip_comment(value, input);
    // set_logic passes on the parser's result, which need not be 0 on success; here it is reduced
    // to the 0 or -1 that the option handlers return.
    if (is(keyword, "LOGIC")) return set_logic(value, rep) < 0 ? -1 : 0;
    if (is(keyword, "FIELDS")) {
        if (empty_block(value)) return 0;
        if (configure_input(input, rep) < 0)
            return ace_check_failed(__FILE__, __LINE__, "configure_input(input, rep)", -1, -1);
        return 0;
    }
    if (is(keyword, "CONTEXT")) {
        if (empty_block(value)) return 0;
        if (configure_context(input, fieldnames, rep) < 0)
            return ace_check_failed(__FILE__, __LINE__, "configure_context(input, fieldnames, rep)", -1, -1);
        return 0;
    }
    AceReporter::warning(rep, "Invalid keyword '%s' in config string for FixedForm", keyword);
    return -1;
}

int DareFixedConfig::configure(AceInput* input, const char* const* fieldnames, AceReporter* rep) {
    if (!input) return -1;
    // Settled once here, so that the nested block readers and their warnings all receive a usable
    // reporter.
    rep = reporter_or_default(rep);
    return dare_read_config_block(input, "FIXED_CONFIG", rep, false, false, [&](const DareConfigLine& line) {
        if (configure_option(line.keyword, line.value, input, fieldnames, rep) < 0)
            return ace_check_failed(__FILE__, __LINE__,
                                    "configure_option(keyword, value, input, fieldnames, rep)", -1, -1);
        return 0;
    });
}

// ---- Combination ----

DastCombination::DastCombination(int id, int n, const int* weights, int minQuality, int maxDistance,
                                 int numSuggs, int collectionThreshold, int contextField)
    : flexConfig_(minQuality, maxDistance, numSuggs, contextField) {
    set(id, n, nullptr, minQuality, maxDistance, numSuggs, collectionThreshold, nullptr);
    // The constructor takes its weights as given, without the range check of set.
    for (int i = 0; weights && i < n; ++i) fixedConfig_.field(i)->weight = weights[i];
    fixedConfig_.set_context_field(contextField);
}

char* DastCombination::strip_braces(const char* value, AceAttach* arena) {
    return dare_strip_braces(value, arena);
}

// The limits exist in both configurations, and the getters read the one of the current kind. If
// the two differ, switching the kind changes the answer.
int DastCombination::get_min_quality() const {
    return is_flex() ? flexConfig_.get_min_value() : fixedConfig_.minQuality;
}

int DastCombination::get_max_distance() const {
    return is_flex() ? flexConfig_.get_max_dist() : fixedConfig_.maxDistance;
}

int DastCombination::get_num_suggs() const {
    return is_flex() ? flexConfig_.get_num_cands() : fixedConfig_.numSuggestions;
}

// Written to both configurations so that the value holds whichever kind applies later. A MIN_CONF
// line may therefore come before the FIXED_CONFIG or FLEX_CONFIG line that settles the kind.
int DastCombination::set_min_quality(int v) {
    flexConfig_.set_min_value(v);
    return fixedConfig_.minQuality = v;
}

int DastCombination::set_max_distance(int v) {
    flexConfig_.set_max_dist(v);
    return fixedConfig_.maxDistance = v;
}

int DastCombination::set_num_suggs(int v) {
    flexConfig_.set_num_cands(v);
    return fixedConfig_.numSuggestions = v;
}

int DastCombination::set(int id, int n, const int* weights, int minQuality, int maxDistance, int numSuggs,
                         int collectionThreshold, AceReporter* rep) {
    // Tested before anything is written, so a flex form is left entirely unchanged.
    if (is_flex()) return -1;
    id_ = id;
    set_min_quality(minQuality);
    set_max_distance(maxDistance);
    set_num_suggs(numSuggs);
    this->collectionThreshold = collectionThreshold;
    fixedConfig_.reset_fields(n);
    if (weights)
        for (int i = 0; i < n; ++i)
            if (set_field_weight(i, weights[i], rep) < 0) {
                // The refused field and the ones after it weigh nothing.
                for (int k = i; k < n; ++k) fixedConfig_.field(k)->weight = 0;
                return ace_check_failed(__FILE__, __LINE__, "set_field_weight(i, weights[i])", -1, -1);
            }
    return 0;
}

int DastCombination::set_field_name(int i, const char* name) {
    return is_flex() ? -1 : fixedConfig_.set_field_name(i, name);
}

int DastCombination::set_field_weight(int i, int weight, AceReporter* rep) {
    DareFixedInputField* f = is_flex() ? nullptr : fixedConfig_.field(i);
    if (!f) return -1;
    if (f->set_field_weight(weight, rep) < 0)
        return ace_check_failed(__FILE__, __LINE__, "inputFields[i].set_field_weight(value)", -1, -1);
    return weight;
}

int DastCombination::set_logic(const char* text, AceReporter* rep) {
    return is_flex() ? -1 : fixedConfig_.set_logic(text, rep);
}

void DastCombination::copy(const DastCombination& other, AceReporter* rep) {
    if (&other == this) return;
    // The kind must be taken first, because is_flex() below decides by it which configuration to
    // copy. The other configuration keeps what it held, and so does the id, which is this object's
    // place in its own list.
    kind_ = other.kind_;
    collectionThreshold = other.collectionThreshold;
    name_ = arena_.strdup(other.name_);
    if (is_flex())
        flexConfig_.copy(other.flexConfig_);
    else
        fixedConfig_.copy(other.fixedConfig_, rep);
}

int DastCombination::configure_option(const char* keyword, const char* value, AceInput* input,
                                      const DastFieldLookup* base, const char* const* fieldnames,
                                      AceReporter* rep) {
    if (is(keyword, "COMMENT")) return skip_comment(value, input);
    if (is(keyword, "MIN_CONF")) {
        set_min_quality(std::atoi(value));
        return 0;
    }
    if (is(keyword, "MAX_DIST")) {
        set_max_distance(std::atoi(value));
        return 0;
    }
    if (is(keyword, "NUM_ALTS")) {
        set_num_suggs(std::atoi(value));
        return 0;
    }
    if (is(keyword, "FIXED_CONFIG")) {
        // Set before the block is looked at, so even an empty "{}" selects the kind, and a block
        // that fails has already switched it.
        kind_ = FIXED_FORM;
        if (!empty_block(value) && fixedConfig_.configure(input, fieldnames, rep) < 0)
            return ace_check_failed(__FILE__, __LINE__, "fixedConfig.configure(input, fieldnames, rep)", -1,
                                    -1);
        return 0;
    }
    if (is(keyword, "FLEX_CONFIG")) {
        // Selects the flex form in the same way. A FIXED_CONFIG read earlier keeps its settings
        // but is no longer the one the limit getters consult.
        kind_ = FLEX_FORM;
        if (!empty_block(value) && flexConfig_.configure(input, base, fieldnames, rep) < 0)
            return ace_check_failed(__FILE__, __LINE__, "flexConfig.configure(input, base, fieldnames, rep)",
                                    -1, -1);
        return 0;
    }
    AceReporter::warning(rep, "Invalid keyword '%s' in config string for multi field combination (%s)",
                         keyword, name_ ? name_ : "");
    return -1;
}

int DastCombination::configure(AceInput* input, const DastFieldLookup* base, const char* const* fieldnames,
                               AceReporter* rep) {
    if (!input) return -1;
    rep = reporter_or_default(rep);
    return dare_read_config_block(input, "combination", rep, false, false, [&](const DareConfigLine& line) {
        if (configure_option(line.keyword, line.value, input, base, fieldnames, rep) < 0)
            return ace_check_failed(__FILE__, __LINE__,
                                    "configure_option(keyword, value, input, base, fieldnames, rep)", -1, -1);
        return 0;
    });
}

// ---- The list of a session configuration ----

DareCombinationList::~DareCombinationList() {
    // The list holds plain owning pointers, so they have to be deleted explicitly; this is also
    // why the class can't be copied.
    clear();
}

void DareCombinationList::clear() {
    // Pointers handed out by add_combination or the lookups are invalid after this.
    for (DastCombination* c : list_) delete c;
    list_.clear();
}

DastCombination* DareCombinationList::add_combination(const char* name) {
    auto* c = new DastCombination();
    c->set_name(name);
    // The id is taken before push_back, when count() still equals the index the new entry will
    // get. Lookup by id depends on ids and indexes agreeing. The name isn't checked for
    // duplicates.
    c->set_id(count());
    list_.push_back(c);
    return c;
}

int DareCombinationList::get_combi_id(const char* name) const {
    if (!name) return -1;
    // The first match wins, so a later combination with the same name can be reached only by its
    // id.
    for (int i = 0; i < count(); ++i)
        if (list_[size_t(i)]->get_name() && std::strcmp(list_[size_t(i)]->get_name(), name) == 0) return i;
    return -1;
}

DastCombination* DareCombinationList::get_combination(const char* name) const {
    // An unknown name becomes id -1, which the range check of get_combination_by_id turns into
    // null.
    return get_combination_by_id(get_combi_id(name));
}

DastCombination* DareCombinationList::get_combination_by_id(int id) const {
    return id >= 0 && id < count() ? list_[size_t(id)] : nullptr;
}

int DareCombinationList::init_fields(int n, const char* const* fieldnames) {
    // Stops at the first failure. A negative n is refused by the first combination before any
    // fields are added; an empty list gives 0.
    for (DastCombination* c : list_)
        if (c->init_fields(n, fieldnames) < 0) return -1;
    return 0;
}

int DareCombinationList::configure_section(AceInput* input, const DastFieldLookup* base, int n,
                                           const char* const* fieldnames, AceReporter* rep) {
    if (!input) return -1;
    rep = reporter_or_default(rep);
    return dare_read_config_block(input, "COMBINATIONS", rep, true, false, [&](const DareConfigLine& line) {
        // Comes before the lookup, so "{}" neither adds a combination nor changes an existing one
        // of that name.
        if (empty_block(line.value)) return 0;
        DastCombination* combination = get_combination(line.keyword);
        if (!combination) {
            // Fields are created only for a new combination, and before its block is read, since a
            // FIELDS block looks them up by name. A name that occurs again keeps its fields and
            // earlier settings, and the new block is applied on top. If configure then fails, the
            // added combination stays in the list.
            combination = add_combination(line.keyword);
            if (combination->init_fields(n, fieldnames) < 0)
                return ace_check_failed(__FILE__, __LINE__,
                                        "combination->init_fields(numSesFields, fieldnames)", -1, -1);
        }
        if (combination->configure(input, base, fieldnames, rep) < 0)
            return ace_check_failed(__FILE__, __LINE__,
                                    "combination->configure(input, origBase, fieldnames, rep)", -1, -1);
        return 0;
    });
}

DastCombination* DareCombinationList::create_default_combination(int n, const char* const* fieldnames,
                                                                 AceReporter* rep) {
    DastCombination* combination = add_combination("default");
    combination->init_fields(n, fieldnames);
    // For the fields "name" and "city" this builds "(name&city)". A null entry adds an empty name
    // but still its "&"; with n 0 or null fieldnames the text is "()".
    std::string logic = "(";
    for (int i = 0; i < n && fieldnames; ++i) {
        if (i > 0) logic += '&';
        logic += fieldnames[i] ? fieldnames[i] : "";
    }
    logic += ')';
    combination->set_logic(logic.c_str(), rep);
    // The test looks at the first combination, which is the new one only if the list was empty
    // before. On a null return the new combination has still been appended and stays owned by the
    // list.
    return list_.front()->is_flex() ? nullptr : combination;
}
