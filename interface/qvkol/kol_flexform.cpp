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
#include "kol_group_built.h"
#include "kol_result.h"

KolModule kol_flexform = {0, nullptr, __FILE__, nullptr};

namespace {

const char* const flex_type = "class DareFlexConfig * __ptr64";

template <class Declare, class Work>
int flex_command(KOL_ARGS, const char* name, AceTimer* timer, const KolOptionTable& table,
                 const HelpOption& help, Declare&& declare, Work&& work) {
    DareFlexConfig* f = nullptr;
    return kol_command(
        payload, interp, objc, objv, name, timer, &table,
        [&](KolHandle& h) {
            h.option("-help", help);
            f = static_cast<DareFlexConfig*>(h.get_object("obj", KOL_REQUIRED, flex_type, nullptr));
            declare(h);
        },
        [&](KolHandle& h) { return work(h, f); });
}

// "DareFlexConfig::METHOD obj ...": DECLARE reads the arguments after obj
// into the locals a, b (texts) and i, j (integers); BODY runs over h, f and
// those and returns the setter's code.
#define KOL_FLEX(fn, method, helpText, declareBody, body)                                                \
    int fn(KOL_ARGS) {                                                                                   \
        static const HelpOption help(helpText);                                                          \
        static const KolOptionTable table = {{"-help", &help}};                                          \
        [[maybe_unused]] const char *a = nullptr, *b = nullptr;                                          \
        [[maybe_unused]] int i = 0, j = 0;                                                               \
        return flex_command(                                                                             \
            payload, interp, objc, objv, "DareFlexConfig::" method, KOL_TIMER("DareFlexConfig_" method), \
            table, help, [&]([[maybe_unused]] KolHandle& h) { declareBody; },                            \
            [&](KolHandle& h, DareFlexConfig* f) { return body; });                                      \
    }

#define OBJ_LINE "\n(obj) the flex-form configuration"
#define VALUE_LINE OBJ_LINE "\n(value) the value"
#define INDEX_LINE OBJ_LINE "\n(index) index of the entry"
#define GET_VALUE i = h.get_int("value", KOL_REQUIRED, 0)
#define GET_INDEX i = h.get_int("index", KOL_REQUIRED, 0)

// ---------------------------------------------------------------- object

int flex_new(KOL_ARGS) {
    static const HelpOption help("Creates a flex-form configuration without input or output fields.");
    static const KolOptionTable table = {{"-help", &help}};
    return kol_command(
        payload, interp, objc, objv, "DareFlexConfig", KOL_TIMER("DareFlexConfig_new"), &table,
        [&](KolHandle& h) { h.option("-help", help); },
        [&](KolHandle& h) { return h.set_object_result(flex_type, new DareFlexConfig); });
}

// A configuration lent by a session or a combination is refused.
KOL_DELETE_COMMANDS(flex, DareFlexConfig, flex_type)

// ---------------------------------------------------------------- switches

KOL_FLEX(do_completion, "do_completion", "1 when free search runs in completion mode." OBJ_LINE, ,
         h.set_int_result(f->do_completion() ? 1 : 0))
KOL_FLEX(set_completion, "set_completion", "Switches the completion mode; returns the flag word." VALUE_LINE,
         GET_VALUE, (f->set_completion(i != 0), h.set_int_result(f->get_flags())))
KOL_FLEX(do_dedup, "do_dedup", "1 when duplicates are removed." OBJ_LINE, ,
         h.set_int_result(f->do_dedup() ? 1 : 0))
KOL_FLEX(set_dedup, "set_dedup", "Switches the removal of duplicates; returns the flag word." VALUE_LINE,
         GET_VALUE, (f->set_dedup(i != 0), h.set_int_result(f->get_flags())))
KOL_FLEX(use_region_detect, "use_region_detect", "4 when region detection is on, else 0." OBJ_LINE, ,
         h.set_int_result(f->get_flags() & DareFlexConfig::FLAG_REGION_DETECT))
KOL_FLEX(set_region_detect, "set_region_detect",
         "Switches region detection; returns the flag word." VALUE_LINE, GET_VALUE,
         (f->set_region_detect(i != 0), h.set_int_result(f->get_flags())))

// ---------------------------------------------------------------- model and numbers

KOL_FLEX(get_eval_model_name, "get_eval_model_name", "Returns the name of the evaluation model." OBJ_LINE, ,
         h.set_string_result(f->get_eval_model_name()))
KOL_FLEX(set_eval_model, "set_eval_model",
         "Sets the evaluation model by name (any case); an unknown name keeps the model." OBJ_LINE
         "\n(model) the model name",
         a = h.get_string("model", KOL_REQUIRED, nullptr), h.set_int_result(f->set_eval_model(a)))

// A setting's getter and setter; the setter stores the value unchanged and
// returns it.
#define NUMBER(get, getName, set, setName, what)                                           \
    KOL_FLEX(get, getName, "Returns the " what "." OBJ_LINE, , h.set_int_result(f->get())) \
    KOL_FLEX(set, setName, "Sets the " what "." VALUE_LINE, GET_VALUE, h.set_int_result(f->set(i)))
NUMBER(get_min_value, "get_min_value", set_min_value, "set_min_value", "minimum quality")
NUMBER(get_max_dist, "get_max_dist", set_max_dist, "set_max_dist", "maximum distance")
NUMBER(get_num_cands, "get_num_cands", set_num_cands, "set_num_cands", "maximum number of candidates")
NUMBER(get_num_regions, "get_num_regions", set_num_regions, "set_num_regions",
       "number of regions of region detection")
NUMBER(get_pessimism, "get_pessimism", set_pessimism, "set_pessimism", "pessimism value")
NUMBER(get_extra_char_weight, "get_extra_char_weight", set_extra_weight, "set_extra_weight",
       "extra weight of unmatched characters")

// ---------------------------------------------------------------- input fields

KOL_FLEX(get_num_inputs, "get_num_inputs", "Returns the number of default input fields." OBJ_LINE, ,
         h.set_int_result(f->get_num_inputs()))
KOL_FLEX(get_input_name, "get_input_name", "Returns the session field name of an input field." INDEX_LINE,
         GET_INDEX, h.set_string_result(f->get_input_name(i)))
KOL_FLEX(get_input_mode, "get_input_mode", "Returns the default mode of an input field." INDEX_LINE,
         GET_INDEX, h.set_string_result(f->get_input_mode(i)))
KOL_FLEX(get_input_string, "get_input_string", "Returns the default string of an input field." INDEX_LINE,
         GET_INDEX, h.set_string_result(f->get_input_string(i)))
KOL_FLEX(set_input_mode, "set_input_mode",
         "Sets the default mode of the input field of that name." OBJ_LINE
         "\n(fieldname) the session field name\n(mode) the call mode",
         a = h.get_string("fieldname", KOL_REQUIRED, nullptr);
         b = h.get_string("mode", KOL_REQUIRED, nullptr),
         h.set_int_result(f->set_input_mode(a, kol_call_mode(b, -1), AceReporter::use_default())))
KOL_FLEX(set_input_mode_index, "set_input_mode_index",
         "Sets the default mode of an input field." INDEX_LINE "\n(mode) the call mode", GET_INDEX;
         b = h.get_string("mode", KOL_REQUIRED, nullptr),
         h.set_int_result(f->set_input_mode_index(i, kol_call_mode(b, -1))))
KOL_FLEX(set_input_string, "set_input_string",
         "Sets the default string of the input field of that name." OBJ_LINE
         "\n(fieldname) the session field name\n(value) the string",
         a = h.get_string("fieldname", KOL_REQUIRED, nullptr);
         b = h.get_string("value", KOL_REQUIRED, nullptr),
         h.set_int_result(f->set_input_string(a, b, AceReporter::use_default())))
KOL_FLEX(set_input_string_index, "set_input_string_index",
         "Sets the default string of an input field." INDEX_LINE "\n(value) the string", GET_INDEX;
         b = h.get_string("value", KOL_REQUIRED, nullptr), h.set_int_result(f->set_input_string_index(i, b)))

// ---------------------------------------------------------------- output fields

#define NAME_LINE OBJ_LINE "\n(fieldname) the base field name"
KOL_FLEX(get_num_outputs, "get_num_outputs", "Returns the number of output fields." OBJ_LINE, ,
         h.set_int_result(f->get_num_outputs()))
KOL_FLEX(get_output_name, "get_output_name", "Returns the base field name of an output field." INDEX_LINE,
         GET_INDEX, h.set_string_result(f->get_output_name(i)))
KOL_FLEX(get_output_weight, "get_output_weight", "Returns the weight of an output field." INDEX_LINE,
         GET_INDEX, h.set_int_result(f->get_output_weight(i)))
KOL_FLEX(set_output_weight, "set_output_weight",
         "Sets the weight of the output field of that name; returns it." NAME_LINE "\n(weight) the weight",
         a = h.get_string("fieldname", KOL_REQUIRED, nullptr);
         j = h.get_int("weight", KOL_REQUIRED, 0),
         h.set_int_result(f->set_output_weight(a, j, AceReporter::use_default())))
KOL_FLEX(set_output_weight_index, "set_output_weight_index",
         "Sets the weight of an output field; returns it." INDEX_LINE "\n(weight) the weight", GET_INDEX;
         j = h.get_int("weight", KOL_REQUIRED, 0), h.set_int_result(f->set_output_weight_index(i, j)))
KOL_FLEX(get_output_additive, "get_output_additive",
         "1 when an output field accepts additive hits, else 0." INDEX_LINE, GET_INDEX,
         h.set_int_result(f->get_output_additive(i)))
KOL_FLEX(set_output_additive, "set_output_additive",
         "Switches additive hits of the output field of that name." NAME_LINE "\n(value) nonzero on",
         a = h.get_string("fieldname", KOL_REQUIRED, nullptr);
         j = h.get_int("value", KOL_REQUIRED, 0),
         h.set_int_result(f->set_output_additive(a, j, AceReporter::use_default())))
KOL_FLEX(set_output_additive_index, "set_output_additive_index",
         "Switches additive hits of an output field; returns the flag." INDEX_LINE "\n(value) nonzero on",
         GET_INDEX;
         j = h.get_int("value", KOL_REQUIRED, 0), h.set_int_result(f->set_output_additive_index(i, j)))
KOL_FLEX(get_relevance_level, "get_relevance_level",
         "Returns the relevance level of an output field: OPTIONAL, MANDATORY or ABSOLUTE." INDEX_LINE,
         GET_INDEX, h.set_string_result(f->get_relevance_level(i)))

// A word that is no level is reported by the configuration and fails here,
// the level unchanged.
int set_relevance(KolHandle& h, DareFlexConfig* f, const char* name, const char* word) {
    const int r = f->set_output_relevance(name, word, AceReporter::use_default());
    return h.set_int_result(r < 0 || DareFlexConfig::relevance_of(word) < 0 ? -1 : r);
}
KOL_FLEX(set_output_relevance, "set_output_relevance",
         "Sets the relevance level (OPTIONAL, MANDATORY or ABSOLUTE, any case) of the output field of that "
         "name." NAME_LINE "\n(relevance) the level",
         a = h.get_string("fieldname", KOL_REQUIRED, nullptr);
         b = h.get_string("relevance", KOL_REQUIRED, nullptr), set_relevance(h, f, a, b))
KOL_FLEX(set_output_relevance_index, "set_output_relevance_index",
         "Sets the relevance level (OPTIONAL, MANDATORY or ABSOLUTE, any case) of an output field." INDEX_LINE
         "\n(relevance) the level",
         GET_INDEX;
         b = h.get_string("relevance", KOL_REQUIRED, nullptr),
         h.set_int_result(f->set_output_relevance_index(i, b, AceReporter::use_default())))

}  // namespace

KOL_COMMAND(kol_flexform, flex_new, "DareFlexConfig");
KOL_COMMAND(kol_flexform, flex_del, "~DareFlexConfig");
KOL_COMMAND(kol_flexform, do_completion, "DareFlexConfig::do_completion");
KOL_COMMAND(kol_flexform, do_dedup, "DareFlexConfig::do_dedup");
KOL_COMMAND(kol_flexform, get_eval_model_name, "DareFlexConfig::get_eval_model_name");
KOL_COMMAND(kol_flexform, get_extra_char_weight, "DareFlexConfig::get_extra_char_weight");
KOL_COMMAND(kol_flexform, get_input_mode, "DareFlexConfig::get_input_mode");
KOL_COMMAND(kol_flexform, get_input_name, "DareFlexConfig::get_input_name");
KOL_COMMAND(kol_flexform, get_input_string, "DareFlexConfig::get_input_string");
KOL_COMMAND(kol_flexform, get_max_dist, "DareFlexConfig::get_max_dist");
KOL_COMMAND(kol_flexform, get_min_value, "DareFlexConfig::get_min_value");
KOL_COMMAND(kol_flexform, get_num_cands, "DareFlexConfig::get_num_cands");
KOL_COMMAND(kol_flexform, get_num_inputs, "DareFlexConfig::get_num_inputs");
KOL_COMMAND(kol_flexform, get_num_outputs, "DareFlexConfig::get_num_outputs");
KOL_COMMAND(kol_flexform, get_num_regions, "DareFlexConfig::get_num_regions");
KOL_COMMAND(kol_flexform, get_output_additive, "DareFlexConfig::get_output_additive");
KOL_COMMAND(kol_flexform, get_output_name, "DareFlexConfig::get_output_name");
KOL_COMMAND(kol_flexform, get_output_weight, "DareFlexConfig::get_output_weight");
KOL_COMMAND(kol_flexform, get_pessimism, "DareFlexConfig::get_pessimism");
KOL_COMMAND(kol_flexform, get_relevance_level, "DareFlexConfig::get_relevance_level");
KOL_COMMAND(kol_flexform, flex_ident, "DareFlexConfig::ident");
KOL_COMMAND(kol_flexform, set_completion, "DareFlexConfig::set_completion");
KOL_COMMAND(kol_flexform, set_dedup, "DareFlexConfig::set_dedup");
KOL_COMMAND(kol_flexform, set_eval_model, "DareFlexConfig::set_eval_model");
KOL_COMMAND(kol_flexform, set_extra_weight, "DareFlexConfig::set_extra_weight");
KOL_COMMAND(kol_flexform, set_input_mode, "DareFlexConfig::set_input_mode");
KOL_COMMAND(kol_flexform, set_input_mode_index, "DareFlexConfig::set_input_mode_index");
KOL_COMMAND(kol_flexform, set_input_string, "DareFlexConfig::set_input_string");
KOL_COMMAND(kol_flexform, set_input_string_index, "DareFlexConfig::set_input_string_index");
KOL_COMMAND(kol_flexform, set_max_dist, "DareFlexConfig::set_max_dist");
KOL_COMMAND(kol_flexform, set_min_value, "DareFlexConfig::set_min_value");
KOL_COMMAND(kol_flexform, set_num_cands, "DareFlexConfig::set_num_cands");
KOL_COMMAND(kol_flexform, set_num_regions, "DareFlexConfig::set_num_regions");
KOL_COMMAND(kol_flexform, set_output_additive, "DareFlexConfig::set_output_additive");
KOL_COMMAND(kol_flexform, set_output_additive_index, "DareFlexConfig::set_output_additive_index");
KOL_COMMAND(kol_flexform, set_output_relevance, "DareFlexConfig::set_output_relevance");
KOL_COMMAND(kol_flexform, set_output_relevance_index, "DareFlexConfig::set_output_relevance_index");
KOL_COMMAND(kol_flexform, set_output_weight, "DareFlexConfig::set_output_weight");
KOL_COMMAND(kol_flexform, set_output_weight_index, "DareFlexConfig::set_output_weight_index");
KOL_COMMAND(kol_flexform, set_pessimism, "DareFlexConfig::set_pessimism");
KOL_COMMAND(kol_flexform, set_region_detect, "DareFlexConfig::set_region_detect");
KOL_COMMAND(kol_flexform, use_region_detect, "DareFlexConfig::use_region_detect");
KOL_GROUP_COMMANDS_SINGLE_BLANKS(kol_flexform, "kol_flexform");
