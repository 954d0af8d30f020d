// The group of flex-form configurations: free-standing ones made by the
// script, and those a session field or a combination lends
// (DastSession::get_flex_config, DastCombination::get_flex_config), read
// and changed in place so that the owner's next flex-form evaluation uses
// the change.
//
// Ownership: a lent configuration is refused by the destructor command and
// goes with its owner. Entries addressed by index are checked against
// their array: outside it an int command fails with -1, a text command
// with the no-string error.
#include "ace/core/reporter.h"
#include "dare/session/dare_flex_config.h"
#include "dast/method/dast_options.h"

#include "kol/command.h"
#include "kol/kol.h"
#include "kol/row.h"
#include "kol_group_built.h"
#include "kol_result.h"

// Exposes DareFlexConfig to Tcl as a table of rows, each joining a command name, help text,
// argument words, the call to run and the kind of its result. A call finds its configuration
// through flex(c), reads its arguments by word name and goes straight to the matching method; only
// setting the relevance by field name passes through a helper that settles the result. Nothing is
// kept between calls here, so all state lives in the configuration itself. The module object has
// external linkage because Qvcppt_components takes its address from another source file to create
// the commands, so it must stay outside the namespaces below.
KolModule kol_flexform = {0, nullptr, __FILE__, nullptr};

namespace kol_flexform_cmds {
namespace {

// This is data, not a type the compiler checks, so a misspelling would still build. The
// constructor row, the method rows (through ft) and the delete rows all use this one constant,
// which keeps the type given to a new handle and the type the methods ask for the same text.
const char* const flex_type = "class DareFlexConfig * __ptr64";

// Gives the configuration a command was called on, as a pointer whose methods the rows call
// directly; set_relevance takes that pointer rather than the call.
constexpr auto flex = kol_self<DareFlexConfig>;

// The help lines are macros because only literals join at compile time; a const char* constant
// could not stand next to the summary text in a row. The leading newline ends the summary, so each
// argument gets a line of its own.
#define OBJ_LINE "\n(obj) the flex-form configuration"
// The same line serves two kinds of setter. The switches turn the number into a bool first, so 5
// and 1 both switch on, and answer with the whole flag word; the NUMBER setters pass the number on
// as it is.
#define VALUE_LINE OBJ_LINE "\n(value) the value"
// Joined to a summary it reads, for example, "Returns the weight of an output field.", then the
// obj line, then the index line. Input and output rows share it, but the index counts within the
// list the command names, so the same index means different entries in get_input_name and
// get_output_name.
#define INDEX_LINE OBJ_LINE "\n(index) index of the entry"
// For output fields only. The input rows that take a name write their own line, since there the
// name is that of a session field.
#define NAME_LINE OBJ_LINE "\n(fieldname) the base field name"

// A word that is no level is reported by the configuration and fails here,
// the level unchanged.
int set_relevance(DareFlexConfig* f, const char* name, const char* word) {
    // The setter runs before the word is tested below, so that the configuration gets to report a
    // bad word to the default reporter.
    const int r = f->set_output_relevance(name, word, AceReporter::use_default());
    // Any negative r becomes -1, so -3 also gives -1. The second test makes a word that is no
    // level fail even when r is not negative; otherwise r is returned unchanged.
    return r < 0 || DareFlexConfig::relevance_of(word) < 0 ? -1 : r;
}

// Short name for the rows' object-type column. The constructor row has nullptr there, as it needs
// no existing object, and names flex_type as its result type instead.
const char* const ft = flex_type;
// Passed by every row of the table except the constructor. It is the last column, after the result
// type, so rows that return no object must fill that column with nullptr.
constexpr unsigned hf = KOL_HELP_FIRST;
// The text in quotes is the key the row bodies look up, so renaming a word means changing each
// c.num or c.str that reads it. The kind must fit as well: value is a number here, which is why
// the input string setters declare their own text word "value".
constexpr KolWord value = kol::num("value"), index = kol::num("index"), fieldname = kol::str("fieldname");

// A setting's getter and setter; the setter stores the value unchanged and
// returns it.
// clang-format off
#define NUMBER(get, set, what)                                                                        \
    {"DareFlexConfig::" #get, ft, "Returns the " what "." OBJ_LINE, {}, KOL_DO(flex(c)->get()), KOL_INT, \
     nullptr, hf},                                                                                      \
    {"DareFlexConfig::" #set, ft, "Sets the " what "." VALUE_LINE, {value},                             \
     KOL_DO(flex(c)->set(c.num("value"))), KOL_INT, nullptr, hf}
// clang-format on

// clang-format off
const KolRow rows[] = {
    {"DareFlexConfig", nullptr,
     "Creates a flex-form configuration without input or output fields.", {}, KOL_DO(new DareFlexConfig),
     KOL_OWNED, flex_type},
    // ---------------------------------------------------------------- switches
    {"DareFlexConfig::do_completion", ft,
     "1 when free search runs in completion mode." OBJ_LINE, {}, KOL_DO(flex(c)->do_completion() ? 1 : 0),
     KOL_INT, nullptr, hf},
    {"DareFlexConfig::set_completion", ft,
     "Switches the completion mode; returns the flag word." VALUE_LINE, {value},
     KOL_DO((flex(c)->set_completion(c.num("value") != 0), flex(c)->get_flags())), KOL_INT, nullptr, hf},
    {"DareFlexConfig::do_dedup", ft,
     "1 when duplicates are removed." OBJ_LINE, {}, KOL_DO(flex(c)->do_dedup() ? 1 : 0), KOL_INT, nullptr,
     hf},
    {"DareFlexConfig::set_dedup", ft,
     "Switches the removal of duplicates; returns the flag word." VALUE_LINE, {value},
     KOL_DO((flex(c)->set_dedup(c.num("value") != 0), flex(c)->get_flags())), KOL_INT, nullptr, hf},
    {"DareFlexConfig::use_region_detect", ft,
     "4 when region detection is on, else 0." OBJ_LINE, {},
     KOL_DO(flex(c)->get_flags() & DareFlexConfig::FLAG_REGION_DETECT), KOL_INT, nullptr, hf},
    {"DareFlexConfig::set_region_detect", ft,
     "Switches region detection; returns the flag word." VALUE_LINE, {value},
     KOL_DO((flex(c)->set_region_detect(c.num("value") != 0), flex(c)->get_flags())), KOL_INT, nullptr, hf},
    // ---------------------------------------------------------------- model and numbers
    {"DareFlexConfig::get_eval_model_name", ft,
     "Returns the name of the evaluation model." OBJ_LINE, {}, KOL_DO(flex(c)->get_eval_model_name()),
     KOL_STRING, nullptr, hf},
    {"DareFlexConfig::set_eval_model", ft,
     "Sets the evaluation model by name (any case); an unknown name keeps the model." OBJ_LINE
     "\n(model) the model name", {kol::str("model")}, KOL_DO(flex(c)->set_eval_model(c.str("model"))),
     KOL_INT, nullptr, hf},
    NUMBER(get_min_value, set_min_value, "minimum quality"),
    NUMBER(get_max_dist, set_max_dist, "maximum distance"),
    NUMBER(get_num_cands, set_num_cands, "maximum number of candidates"),
    NUMBER(get_num_regions, set_num_regions, "number of regions of region detection"),
    NUMBER(get_pessimism, set_pessimism, "pessimism value"),
    NUMBER(get_extra_char_weight, set_extra_weight, "extra weight of unmatched characters"),
    // ---------------------------------------------------------------- input fields
    {"DareFlexConfig::get_num_inputs", ft,
     "Returns the number of default input fields." OBJ_LINE, {}, KOL_DO(flex(c)->get_num_inputs()), KOL_INT,
     nullptr, hf},
    {"DareFlexConfig::get_input_name", ft,
     "Returns the session field name of an input field." INDEX_LINE, {index},
     KOL_DO(flex(c)->get_input_name(c.num("index"))), KOL_STRING, nullptr, hf},
    {"DareFlexConfig::get_input_mode", ft,
     "Returns the default mode of an input field." INDEX_LINE, {index},
     KOL_DO(flex(c)->get_input_mode(c.num("index"))), KOL_STRING, nullptr, hf},
    {"DareFlexConfig::get_input_string", ft,
     "Returns the default string of an input field." INDEX_LINE, {index},
     KOL_DO(flex(c)->get_input_string(c.num("index"))), KOL_STRING, nullptr, hf},
    {"DareFlexConfig::set_input_mode", ft,
     "Sets the default mode of the input field of that name." OBJ_LINE
     "\n(fieldname) the session field name\n(mode) the call mode", {fieldname, kol::str("mode")},
     KOL_DO(flex(c)->set_input_mode(c.str("fieldname"), kol_call_mode(c.str("mode"), -1),
                                    AceReporter::use_default())),
     KOL_INT, nullptr, hf},
    {"DareFlexConfig::set_input_mode_index", ft,
     "Sets the default mode of an input field." INDEX_LINE "\n(mode) the call mode",
     {index, kol::str("mode")},
     KOL_DO(flex(c)->set_input_mode_index(c.num("index"), kol_call_mode(c.str("mode"), -1))), KOL_INT,
     nullptr, hf},
    {"DareFlexConfig::set_input_string", ft,
     "Sets the default string of the input field of that name." OBJ_LINE
     "\n(fieldname) the session field name\n(value) the string", {fieldname, kol::str("value")},
     KOL_DO(flex(c)->set_input_string(c.str("fieldname"), c.str("value"), AceReporter::use_default())),
     KOL_INT, nullptr, hf},
    {"DareFlexConfig::set_input_string_index", ft,
     "Sets the default string of an input field." INDEX_LINE "\n(value) the string",
     {index, kol::str("value")}, KOL_DO(flex(c)->set_input_string_index(c.num("index"), c.str("value"))),
     KOL_INT, nullptr, hf},
    // ---------------------------------------------------------------- output fields
    {"DareFlexConfig::get_num_outputs", ft,
     "Returns the number of output fields." OBJ_LINE, {}, KOL_DO(flex(c)->get_num_outputs()), KOL_INT,
     nullptr, hf},
    {"DareFlexConfig::get_output_name", ft,
     "Returns the base field name of an output field." INDEX_LINE, {index},
     KOL_DO(flex(c)->get_output_name(c.num("index"))), KOL_STRING, nullptr, hf},
    {"DareFlexConfig::get_output_weight", ft,
     "Returns the weight of an output field." INDEX_LINE, {index},
     KOL_DO(flex(c)->get_output_weight(c.num("index"))), KOL_INT, nullptr, hf},
    {"DareFlexConfig::set_output_weight", ft,
     "Sets the weight of the output field of that name; returns it." NAME_LINE "\n(weight) the weight",
     {fieldname, kol::num("weight")},
     KOL_DO(flex(c)->set_output_weight(c.str("fieldname"), c.num("weight"), AceReporter::use_default())),
     KOL_INT, nullptr, hf},
    {"DareFlexConfig::set_output_weight_index", ft,
     "Sets the weight of an output field; returns it." INDEX_LINE "\n(weight) the weight",
     {index, kol::num("weight")}, KOL_DO(flex(c)->set_output_weight_index(c.num("index"), c.num("weight"))),
     KOL_INT, nullptr, hf},
    {"DareFlexConfig::get_output_additive", ft,
     "1 when an output field accepts additive hits, else 0." INDEX_LINE, {index},
     KOL_DO(flex(c)->get_output_additive(c.num("index"))), KOL_INT, nullptr, hf},
    {"DareFlexConfig::set_output_additive", ft,
     "Switches additive hits of the output field of that name." NAME_LINE "\n(value) nonzero on",
     {fieldname, value},
     KOL_DO(flex(c)->set_output_additive(c.str("fieldname"), c.num("value"), AceReporter::use_default())),
     KOL_INT, nullptr, hf},
    {"DareFlexConfig::set_output_additive_index", ft,
     "Switches additive hits of an output field; returns the flag." INDEX_LINE "\n(value) nonzero on",
     {index, value}, KOL_DO(flex(c)->set_output_additive_index(c.num("index"), c.num("value"))), KOL_INT,
     nullptr, hf},
    {"DareFlexConfig::get_relevance_level", ft,
     "Returns the relevance level of an output field: OPTIONAL, MANDATORY or ABSOLUTE." INDEX_LINE, {index},
     KOL_DO(flex(c)->get_relevance_level(c.num("index"))), KOL_STRING, nullptr, hf},
    {"DareFlexConfig::set_output_relevance", ft,
     "Sets the relevance level (OPTIONAL, MANDATORY or ABSOLUTE, any case) of the output field of that "
     "name." NAME_LINE "\n(relevance) the level", {fieldname, kol::str("relevance")},
     KOL_DO(set_relevance(flex(c), c.str("fieldname"), c.str("relevance"))), KOL_INT, nullptr, hf},
    {"DareFlexConfig::set_output_relevance_index", ft,
     "Sets the relevance level (OPTIONAL, MANDATORY or ABSOLUTE, any case) of an output field." INDEX_LINE
     "\n(relevance) the level", {index, kol::str("relevance")}, KOL_DO(
         flex(c)->set_output_relevance_index(c.num("index"), c.str("relevance"), AceReporter::use_default())),
     KOL_INT, nullptr, hf},
};
// clang-format on

// A configuration lent by a session or a combination is refused.
KOL_DELETE_ROWS(kol_flexform, flex, DareFlexConfig, flex_type);

}  // namespace

// Files compiled in one batch share a single unnamed namespace, and the other groups also call
// their table rows; the named namespace around this one keeps the tables apart.
KOL_ROWS(kol_flexform, rows);
// The build text comes from the date and time at which this file is compiled. It is held in a
// static string inside the macro's lambda, made once, because the pointer handed on must outlive
// the lambda's call.
KOL_GROUP_COMMANDS_SINGLE_BLANKS(kol_flexform, "kol_flexform");

}  // namespace kol_flexform_cmds

// The macros above are this file's own: the files compiled with it in one
// batch define some of the same names.
#undef OBJ_LINE
#undef VALUE_LINE
#undef INDEX_LINE
#undef NAME_LINE
#undef NUMBER
