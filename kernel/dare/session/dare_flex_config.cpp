// Flex-form settings: the configuration block with its field blocks, the
// field accessors and the copy.
#include "dare/session/dare_flex_config.h"

#include <cstdlib>
#include <cstring>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "ace/core/string_list.h"
#include "ace/io/input.h"
#include "dare/session/dare_config_text.h"
#include "dast/base/dast_base.h"
#include "dast/method/dast_options.h"
#include "tera/compare/eval.h"

namespace {

// The position in the array is the stored level, so the order must not change: "mandatory" is kept
// as 1 and get_relevance_level turns 1 back into "MANDATORY". A fourth name would also mean
// changing the fixed size 3 in word_index and the range test there.
const char* const kRelevanceNames[] = {"OPTIONAL", "MANDATORY", "ABSOLUTE"};
const char* const kEvaluationNames[] = {"ON_DEMAND", "PRIMARY", "SECONDARY"};

AceReporter* flex_reporter_or_default(AceReporter* rep) {
    return rep ? rep : AceReporter::follow_default();
}

// Compares with case; lines read with keepCase off arrive upper-cased, so name has to be written
// in capitals.
bool flex_is(const char* keyword, const char* name) {
    return std::strcmp(keyword, name) == 0;
}

// Only the exact text "{}" counts as empty. "{ }" does not, and the caller then goes on to read
// the following lines as the block's contents.
bool flex_empty_block(const char* value) {
    return std::strcmp(value, "{}") == 0;
}

// The position of an upper-cased copy of word among the three names; -1.
int word_index(const char* word, const char* const (&names)[3]) {
    if (!word) return -1;
    // The upper-cased copy lives in a local arena and goes when the function returns, which is
    // enough because just the index leaves it; word itself stays unchanged.
    AceAttach scratch;
    const char* upper = ace_to_upper(scratch.strdup(word));
    for (int i = 0; i < 3; ++i)
        if (std::strcmp(upper, names[i]) == 0) return i;
    return -1;
}

// The first record of that name in fields; null when none.
template <class Field>
Field* find_named(std::vector<Field>& fields, const char* name) {
    if (!name) return nullptr;
    // With two records of one name the first one is found; records without a name are passed over.
    for (Field& f : fields)
        if (f.name && std::strcmp(f.name, name) == 0) return &f;
    return nullptr;
}

}  // namespace

DareFlexConfig::DareFlexConfig(int minValue, int maxDist, int numCands, int contextField)
    : minValue_(minValue), maxDist_(maxDist), numCands_(numCands), contextField_(contextField) {}

const char* DareFlexConfig::get_eval_model_name() const {
    return TeraEval::get_model_name(evalModel_);
}

int DareFlexConfig::set_eval_model(const char* name) {
    if (!name || !*name) return -1;
    int model = TeraEval::get_enum_model(name);
    // The model is stored only after the lookup succeeded, so an unknown name such as "longest"
    // leaves the previous model in force.
    if (model < 0) return -1;
    evalModel_ = model;
    return 0;
}

// Makes a copy that owns its texts. Numbers and flags are assigned; names and default strings are
// duplicated into this object's arena, so the source may be destroyed afterwards.
void DareFlexConfig::copy(const DareFlexConfig& other) {
    if (&other == this) return;
    evalModel_ = other.evalModel_;
    minValue_ = other.minValue_;
    maxDist_ = other.maxDist_;
    numCands_ = other.numCands_;
    flags_ = other.flags_;
    numRegions_ = other.numRegions_;
    pessimism_ = other.pessimism_;
    extraWeight_ = other.extraWeight_;
    // The assignment brings over records whose pointers still lead into the other object's arena;
    // the loop swaps them for own copies. Without it they would dangle once the source is gone.
    inputs_ = other.inputs_;
    for (DareFlexInputField& f : inputs_) {
        f.name = arena_.strdup(f.name);
        f.defaultString = arena_.strdup(f.defaultString);
    }
    outputs_ = other.outputs_;
    for (DareFlexOutputField& f : outputs_) f.name = arena_.strdup(f.name);
    contextField_ = other.contextField_;
    contextDefaultMode_ = other.contextDefaultMode_;
    contextFieldName_ = arena_.strdup(other.contextFieldName_);
    contextDefaultString_ = arena_.strdup(other.contextDefaultString_);
}

// ---- Input fields ----

DareFlexInputField* DareFlexConfig::find_input(const char* name) {
    return find_named(inputs_, name);
}

const char* DareFlexConfig::get_input_name(int i) const {
    const DareFlexInputField* f = get_input(i);
    return f ? f->name : nullptr;
}

const char* DareFlexConfig::get_input_mode(int i) const {
    const DareFlexInputField* f = get_input(i);
    return f ? DastOptions::get_call_mode_name(f->defaultMode) : nullptr;
}

const char* DareFlexConfig::get_input_string(int i) const {
    const DareFlexInputField* f = get_input(i);
    return f ? f->defaultString : nullptr;
}

// Takes the mode as it is, with no range check; a bad index gives -1 without a message, unlike the
// variant by name, which warns.
int DareFlexConfig::set_input_mode_index(int i, int mode) {
    DareFlexInputField* f = input(i);
    if (!f) return -1;
    f->defaultMode = mode;
    return 0;
}

int DareFlexConfig::set_input_string_index(int i, const char* text) {
    DareFlexInputField* f = input(i);
    if (!f) return -1;
    f->defaultString = arena_.strdup(text);
    return 0;
}

// Looks among the configured input fields, not the session fields: a session field missing from
// the FIELDS block is refused with a warning.
int DareFlexConfig::set_input_mode(const char* name, int mode, AceReporter* rep) {
    DareFlexInputField* f = find_input(name);
    if (!f) {
        AceReporter::warning(flex_reporter_or_default(rep),
                             "Fieldname '%s' is not configured as default FlexForm input field. Cannot set a "
                             "default mode for it.",
                             name ? name : "");
        return -1;
    }
    f->defaultMode = mode;
    return 0;
}

int DareFlexConfig::set_input_string(const char* name, const char* text, AceReporter* rep) {
    DareFlexInputField* f = find_input(name);
    if (!f) {
        AceReporter::warning(flex_reporter_or_default(rep),
                             "Fieldname '%s' is not configured as default FlexForm input field. Cannot set a "
                             "default string for it.",
                             name ? name : "");
        return -1;
    }
    f->defaultString = arena_.strdup(text);
    return 0;
}

// Returns the number of input fields, not the number written: with 5 fields and capacity 3, three
// ids are stored and 5 comes back. Null ids just asks for the count.
int DareFlexConfig::get_input_array_ids(int* ids, int capacity) const {
    for (int i = 0; ids && i < get_num_inputs() && i < capacity; ++i) ids[i] = inputs_[size_t(i)].arrayId;
    return get_num_inputs();
}

// Searches by the session field index and takes the first match. Either result pointer may be
// null, and on -1 neither is written.
int DareFlexConfig::get_input_default(int arrayId, const char** string, int* mode) const {
    for (const DareFlexInputField& f : inputs_) {
        if (f.arrayId != arrayId) continue;
        if (string) *string = f.defaultString;
        if (mode) *mode = f.defaultMode;
        return 0;
    }
    return -1;
}

// ---- Output fields ----

int DareFlexConfig::relevance_of(const char* word) {
    return word_index(word, kRelevanceNames);
}

int DareFlexConfig::evaluation_of(const char* word) {
    return word_index(word, kEvaluationNames);
}

DareFlexOutputField* DareFlexConfig::find_output(const char* name) {
    return find_named(outputs_, name);
}

const char* DareFlexConfig::get_output_name(int i) const {
    const DareFlexOutputField* f = get_output(i);
    return f ? f->name : nullptr;
}

int DareFlexConfig::get_output_weight(int i) const {
    const DareFlexOutputField* f = get_output(i);
    return f ? f->weight : -1;
}

int DareFlexConfig::get_output_additive(int i) const {
    const DareFlexOutputField* f = get_output(i);
    return f ? f->additive : -1;
}

const char* DareFlexConfig::get_relevance_level(int i) const {
    const DareFlexOutputField* f = get_output(i);
    return f && f->relevance >= 0 && f->relevance < 3 ? kRelevanceNames[f->relevance] : nullptr;
}

// The weight is stored as given; the limits 0 .. MAX_WEIGHT are applied where a WEIGHT line is
// read, not here.
int DareFlexConfig::set_output_weight_index(int i, int weight) {
    DareFlexOutputField* f = output(i);
    if (!f) return -1;
    return f->weight = weight;
}

// Stores and returns 0 or 1: value 7 gives 1. Since 0 is a valid result, only a negative one means
// failure.
int DareFlexConfig::set_output_additive_index(int i, int value) {
    DareFlexOutputField* f = output(i);
    if (!f) return -1;
    return f->additive = value != 0;
}

// Shared by the configuration block and both relevance setters. An unknown word is reported in
// capitals and leaves the level; the field must not be null, which the callers see to first.
int DareFlexConfig::set_relevance(DareFlexOutputField* f, const char* word, AceReporter* rep) {
    int level = relevance_of(word);
    if (level < 0) {
        AceAttach scratch;
        AceReporter::warning(flex_reporter_or_default(rep),
                             "Unkown relevance level '%s' for FlexForm output field '%s'",
                             word ? ace_to_upper(scratch.strdup(word)) : "", f->name ? f->name : "");
        return -1;
    }
    f->relevance = level;
    return 0;
}

int DareFlexConfig::set_output_relevance_index(int i, const char* word, AceReporter* rep) {
    DareFlexOutputField* f = output(i);
    return f ? set_relevance(f, word, rep) : -1;
}

namespace {

int report_unknown_output(const char* name, const char* what, AceReporter* rep) {
    AceReporter::warning(rep ? rep : AceReporter::follow_default(),
                         "Fieldname '%s' is not configured as FlexForm output field. Cannot set %s for it.",
                         name ? name : "", what);
    return -1;
}

}  // namespace

int DareFlexConfig::set_output_weight(const char* name, int weight, AceReporter* rep) {
    DareFlexOutputField* f = find_output(name);
    if (!f) return report_unknown_output(name, "a weight", rep);
    return f->weight = weight;
}

// Success is 0 here whatever the value, while set_output_additive_index returns the stored 0 or 1.
int DareFlexConfig::set_output_additive(const char* name, int value, AceReporter* rep) {
    DareFlexOutputField* f = find_output(name);
    if (!f) return report_unknown_output(name, "additive hits", rep);
    f->additive = value != 0;
    return 0;
}

int DareFlexConfig::set_output_relevance(const char* name, const char* word, AceReporter* rep) {
    DareFlexOutputField* f = find_output(name);
    if (!f) return report_unknown_output(name, "mandatory level", rep);
    set_relevance(f, word, rep);  // a word that is no level is reported and leaves the level
    return 0;
}

// ---- The configuration block ----

int DareFlexConfig::configure_input_field(DareFlexInputField* f, AceInput* input, AceReporter* rep) {
    return dare_read_config_block(input, "input field", rep, false, false, [&](const DareConfigLine& line) {
        if (flex_is(line.keyword, "DEF_MODE")) {
            // A mode that is not recognised is stored as -1 and does not fail the block.
            f->defaultMode = dare_config_default_mode(line.value);
        } else if (flex_is(line.keyword, "DEF_STRING")) {
            // The braces go here, so "{Berlin}" is kept as "Berlin". In the fixed form's field
            // block they stay.
            f->defaultString = dare_strip_braces(line.value, &arena_);
        } else if (flex_is(line.keyword, "RELEVANCE")) {
            // Accepted for the fixed form's sake; an input field has no level.
        } else {
            // WEIGHT belongs to the output fields: an input field cannot take it.
            AceReporter::warning(
                rep, "Unknown configuration keyword '%s' in default configuration for input field %s\n",
                line.keyword, f->name ? f->name : "");
            return -1;
        }
        return 0;
    });
}

int DareFlexConfig::configure_input(AceInput* input, const char* const* fieldnames, AceReporter* rep) {
    inputs_.clear();  // a second FIELDS block starts afresh
    // keepCase is on because the keywords are field names, and the session lookup compares them
    // with case. The lines inside a field's own block are read by a nested call on the same input,
    // which consumes that block's "}" before this loop goes on.
    return dare_read_config_block(input, "FIELDS", rep, true, false, [&](const DareConfigLine& line) {
        // The limit is tested before the field is added, so the list stops at MAX_INPUTS fields
        // and the next line fails.
        if (get_num_inputs() >= MAX_INPUTS) {
            AceReporter::warning(rep, "Too many FlexForm input fields: at most %d can be configured",
                                 MAX_INPUTS);
            return ace_check_failed(__FILE__, __LINE__, "numInputs < MAX_INPUTS", get_num_inputs(), -1);
        }
        // The reference is valid until the next emplace_back, which may move the records; the
        // nested block is finished by then. A field that fails below stays in the list.
        DareFlexInputField& f = inputs_.emplace_back();
        f.name = arena_.strdup(line.keyword);
        if (fieldnames) {
            f.arrayId = dare_session_field_index(line.keyword, fieldnames);
            if (f.arrayId < 0)
                return ace_check_failed(
                    __FILE__, __LINE__,
                    "input_fields[numInputs].arrayId = get_session_field_index(fieldname, "
                    "fieldnames)",
                    -1, -1);
        }
        // line.value has to be examined before the nested read, which reuses the line buffer. For
        // "{}" nothing more is read.
        if (flex_empty_block(line.value)) return 0;
        return configure_input_field(&f, input, rep);
    });
}

int DareFlexConfig::configure_output_field(DareFlexOutputField* f, AceInput* input, AceReporter* rep) {
    const char* name = f->name ? f->name : "";
    return dare_read_config_block(input, "output field", rep, false, false, [&](const DareConfigLine& line) {
        if (flex_is(line.keyword, "RELEVANCE")) {
            if (set_relevance(f, line.value, rep) < 0)
                return ace_check_failed(__FILE__, __LINE__, "configure_relevance(value, rep)", -1, -1);
        } else if (flex_is(line.keyword, "ADDITIVE")) {
            f->additive = std::atoi(line.value) != 0;
        } else if (flex_is(line.keyword, "WEIGHT")) {
            int weight = std::atoi(line.value);
            // A weight out of range is pulled to the nearer limit and reported but does not fail
            // the block: -5 becomes 0. atoi turns text that is no number into 0, which is within
            // the range.
            f->weight = weight < 0 ? 0 : weight > MAX_WEIGHT ? MAX_WEIGHT : weight;
            if (f->weight != weight)
                AceReporter::warning(rep,
                                     "Weight %d of FlexForm output field '%s' is outside 0 .. %d; using %d",
                                     weight, name, MAX_WEIGHT, f->weight);
        } else if (flex_is(line.keyword, "EVALUATION")) {
            int kind = evaluation_of(line.value);
            if (kind < 0) {
                AceReporter::warning(rep, "Unknown evaluation type '%s' for FlexForm output field '%s'",
                                     line.value, name);
                return ace_check_failed(__FILE__, __LINE__, "configure_evaluation(value, rep)", -1, -1);
            }
            f->evaluation = kind;
        } else {
            AceReporter::warning(
                rep,
                "Invalid keyword '%s' in config string for FlexForm output field configuration on field %s",
                line.keyword, name);
            return -1;
        }
        return 0;
    });
}

int DareFlexConfig::configure_output(AceInput* input, const DastFieldLookup* base, AceReporter* rep) {
    outputs_.clear();  // a second FF_FIELDS block replaces the first
    // Runs like configure_input, but the names are resolved by base rather than by the session
    // field names.
    return dare_read_config_block(input, "FF_FIELDS", rep, true, false, [&](const DareConfigLine& line) {
        if (get_num_outputs() >= MAX_OUTPUTS) {
            AceReporter::warning(rep, "Too many FlexForm output fields: at most %d can be configured",
                                 MAX_OUTPUTS);
            return ace_check_failed(__FILE__, __LINE__, "numOutputs < MAX_OUTPUTS", get_num_outputs(), -1);
        }
        DareFlexOutputField& f = outputs_.emplace_back();
        f.name = arena_.strdup(line.keyword);
        if (base) {
            f.bfid = base->get_field_index(line.keyword);
            if (f.bfid < 0)
                return ace_check_failed(__FILE__, __LINE__, "bfid = base->get_field_index(fieldname)", f.bfid,
                                        -1);
        }
        if (flex_empty_block(line.value)) return 0;
        return configure_output_field(&f, input, rep);
    });
}

int DareFlexConfig::configure_context(AceInput* input, const char* const* fieldnames, AceReporter* rep) {
    return dare_read_config_block(input, "CONTEXT", rep, false, false, [&](const DareConfigLine& line) {
        if (!flex_is(line.keyword, "FIELD"))
            return dare_context_default(line, &arena_, rep, &contextDefaultMode_, &contextDefaultString_);
        // The name is stored before the lookup, so it is set even when the lookup then fails.
        contextFieldName_ = arena_.strdup(line.value);
        // An empty value or "{}" names no field: the index stays as it was and no error is raised.
        if (fieldnames && *line.value && !flex_empty_block(line.value)) {
            contextField_ = dare_session_field_index(line.value, fieldnames);
            if (contextField_ < 0)
                return ace_check_failed(__FILE__, __LINE__,
                                        "contextField = get_session_field_index(value, fieldnames)", -1, -1);
        }
        return 0;
    });
}

int DareFlexConfig::configure_option(const char* keyword, const char* value, AceInput* input,
                                     const DastFieldLookup* base, const char* const* fieldnames,
                                     AceReporter* rep) {
    // Just this one line is passed over, so a comment in this block has to fit on a line; the next
    // line is read as a keyword again.
    if (flex_is(keyword, "COMMENT")) return 0;
    if (flex_is(keyword, "EVAL_MODEL")) {
        if (set_eval_model(value) < 0)
            return ace_check_failed(__FILE__, __LINE__, "set_eval_model(value)", -1, -1);
        return 0;
    }
    // Any value but exactly "0" switches a flag on, "" and "no" included. value must not be null
    // here; the line reader delivers at least "".
    const bool on = std::strcmp(value, "0") != 0;
    if (flex_is(keyword, "USE_DUPLICATES")) {
        set_flag(FLAG_USE_DUPLICATES, on);
        return 0;
    }
    if (flex_is(keyword, "REGION_DETECT")) {
        set_flag(FLAG_REGION_DETECT, on);
        return 0;
    }
    if (flex_is(keyword, "COMPLETION")) {
        set_flag(FLAG_COMPLETION, on);
        return 0;
    }
    if (flex_is(keyword, "EXTRA_WEIGHT")) {
        extraWeight_ = std::atoi(value);
        return 0;
    }
    if (flex_is(keyword, "PESSIMISM")) {
        pessimism_ = std::atoi(value);
        return 0;
    }
    if (flex_is(keyword, "FIELDS")) {
        // "{}" holds the whole block on one line. Reading on would take the following lines of
        // FLEX_CONFIG for field names, so the list is just emptied.
        if (flex_empty_block(value)) {
            inputs_.clear();
            return 0;
        }
        if (configure_input(input, fieldnames, rep) < 0)
            return ace_check_failed(__FILE__, __LINE__, "configure_input(input, fieldnames, rep)", -1, -1);
        return 0;
    }
    if (flex_is(keyword, "FF_FIELDS")) {
        if (flex_empty_block(value)) {
            outputs_.clear();
            return 0;
        }
        if (configure_output(input, base, rep) < 0)
            return ace_check_failed(__FILE__, __LINE__, "configure_output(input, base, rep)", -1, -1);
        return 0;
    }
    if (flex_is(keyword, "CONTEXT")) {
        // Unlike the field lists, an empty CONTEXT resets nothing: settings from an earlier block
        // stay.
        if (flex_empty_block(value)) return 0;
        if (configure_context(input, fieldnames, rep) < 0)
            return ace_check_failed(__FILE__, __LINE__, "configure_context(input, fieldnames, rep)", -1, -1);
        return 0;
    }
    AceReporter::warning(rep, "Invalid keyword '%s' in config string for FlexForm Config", keyword);
    return -1;
}

int DareFlexConfig::configure(AceInput* input, const DastFieldLookup* base, const char* const* fieldnames,
                              AceReporter* rep) {
    if (!input) return -1;
    // Resolved once here, so the nested blocks get the default reporter too when rep is null.
    rep = flex_reporter_or_default(rep);
    // endOk is true at this level alone: the text may end without a closing "}", while the blocks
    // nested in it must be closed. Lines handled before a failure keep their effect.
    return dare_read_config_block(input, "FLEX_CONFIG", rep, false, true, [&](const DareConfigLine& line) {
        if (configure_option(line.keyword, line.value, input, base, fieldnames, rep) < 0)
            return ace_check_failed(__FILE__, __LINE__,
                                    "configure_option(keyword, value, input, base, fieldnames, rep)", -1, -1);
        return 0;
    });
}

// The cast selects the other configure. Passing base on as a DastBase would pick this overload
// again and recurse without end. A null base stays null.
int DareFlexConfig::configure(AceInput* input, const DastBase* base, const char* const* fieldnames,
                              AceReporter* rep) {
    // The base object answers the field lookup.
    return configure(input, static_cast<const DastFieldLookup*>(base), fieldnames, rep);
}
