// The group of flex-form configurations. Its handlers come later: the
// commands are registered now and fail as not built yet.
#include "kol/kol.h"
#include "kol_not_built.h"

KolModule kol_flexform = {0, nullptr, __FILE__, nullptr};

KOL_NOT_BUILT(kol_flexform, "DareFlexConfig");
KOL_NOT_BUILT(kol_flexform, "~DareFlexConfig");
KOL_NOT_BUILT(kol_flexform, "DareFlexConfig::do_completion");
KOL_NOT_BUILT(kol_flexform, "DareFlexConfig::do_dedup");
KOL_NOT_BUILT(kol_flexform, "DareFlexConfig::get_eval_model_name");
KOL_NOT_BUILT(kol_flexform, "DareFlexConfig::get_extra_char_weight");
KOL_NOT_BUILT(kol_flexform, "DareFlexConfig::get_input_mode");
KOL_NOT_BUILT(kol_flexform, "DareFlexConfig::get_input_name");
KOL_NOT_BUILT(kol_flexform, "DareFlexConfig::get_input_string");
KOL_NOT_BUILT(kol_flexform, "DareFlexConfig::get_max_dist");
KOL_NOT_BUILT(kol_flexform, "DareFlexConfig::get_min_value");
KOL_NOT_BUILT(kol_flexform, "DareFlexConfig::get_num_cands");
KOL_NOT_BUILT(kol_flexform, "DareFlexConfig::get_num_inputs");
KOL_NOT_BUILT(kol_flexform, "DareFlexConfig::get_num_outputs");
KOL_NOT_BUILT(kol_flexform, "DareFlexConfig::get_num_regions");
KOL_NOT_BUILT(kol_flexform, "DareFlexConfig::get_output_additive");
KOL_NOT_BUILT(kol_flexform, "DareFlexConfig::get_output_name");
KOL_NOT_BUILT(kol_flexform, "DareFlexConfig::get_output_weight");
KOL_NOT_BUILT(kol_flexform, "DareFlexConfig::get_pessimism");
KOL_NOT_BUILT(kol_flexform, "DareFlexConfig::get_relevance_level");
KOL_NOT_BUILT(kol_flexform, "DareFlexConfig::ident");
KOL_NOT_BUILT(kol_flexform, "DareFlexConfig::set_completion");
KOL_NOT_BUILT(kol_flexform, "DareFlexConfig::set_dedup");
KOL_NOT_BUILT(kol_flexform, "DareFlexConfig::set_eval_model");
KOL_NOT_BUILT(kol_flexform, "DareFlexConfig::set_extra_weight");
KOL_NOT_BUILT(kol_flexform, "DareFlexConfig::set_input_mode");
KOL_NOT_BUILT(kol_flexform, "DareFlexConfig::set_input_mode_index");
KOL_NOT_BUILT(kol_flexform, "DareFlexConfig::set_input_string");
KOL_NOT_BUILT(kol_flexform, "DareFlexConfig::set_input_string_index");
KOL_NOT_BUILT(kol_flexform, "DareFlexConfig::set_max_dist");
KOL_NOT_BUILT(kol_flexform, "DareFlexConfig::set_min_value");
KOL_NOT_BUILT(kol_flexform, "DareFlexConfig::set_num_cands");
KOL_NOT_BUILT(kol_flexform, "DareFlexConfig::set_num_regions");
KOL_NOT_BUILT(kol_flexform, "DareFlexConfig::set_output_additive");
KOL_NOT_BUILT(kol_flexform, "DareFlexConfig::set_output_additive_index");
KOL_NOT_BUILT(kol_flexform, "DareFlexConfig::set_output_relevance");
KOL_NOT_BUILT(kol_flexform, "DareFlexConfig::set_output_relevance_index");
KOL_NOT_BUILT(kol_flexform, "DareFlexConfig::set_output_weight");
KOL_NOT_BUILT(kol_flexform, "DareFlexConfig::set_output_weight_index");
KOL_NOT_BUILT(kol_flexform, "DareFlexConfig::set_pessimism");
KOL_NOT_BUILT(kol_flexform, "DareFlexConfig::set_region_detect");
KOL_NOT_BUILT(kol_flexform, "DareFlexConfig::use_region_detect");
KOL_GROUP_COMMANDS(kol_flexform, "kol_flexform");
