// The group of the combinations of a session. Its handlers come later: the
// commands are registered now and fail as not built yet.
#include "kol/kol.h"
#include "kol_not_built.h"

KolModule kol_combination = {0, nullptr, __FILE__, nullptr};

KOL_NOT_BUILT(kol_combination, "DastCombination");
KOL_NOT_BUILT(kol_combination, "~DastCombination");
KOL_NOT_BUILT(kol_combination, "DastCombination::copy");
KOL_NOT_BUILT(kol_combination, "DastCombination::get_collect_thresh");
KOL_NOT_BUILT(kol_combination, "DastCombination::get_field_name");
KOL_NOT_BUILT(kol_combination, "DastCombination::get_field_weight");
KOL_NOT_BUILT(kol_combination, "DastCombination::get_flex_config");
KOL_NOT_BUILT(kol_combination, "DastCombination::get_id");
KOL_NOT_BUILT(kol_combination, "DastCombination::get_logic");
KOL_NOT_BUILT(kol_combination, "DastCombination::get_max_distance");
KOL_NOT_BUILT(kol_combination, "DastCombination::get_min_quality");
KOL_NOT_BUILT(kol_combination, "DastCombination::get_name");
KOL_NOT_BUILT(kol_combination, "DastCombination::get_num_fields");
KOL_NOT_BUILT(kol_combination, "DastCombination::get_num_suggs");
KOL_NOT_BUILT(kol_combination, "DastCombination::get_sum_weights");
KOL_NOT_BUILT(kol_combination, "DastCombination::ident");
KOL_NOT_BUILT(kol_combination, "DastCombination::set");
KOL_NOT_BUILT(kol_combination, "DastCombination::set_collect_thresh");
KOL_NOT_BUILT(kol_combination, "DastCombination::set_field_name");
KOL_NOT_BUILT(kol_combination, "DastCombination::set_field_weight");
KOL_NOT_BUILT(kol_combination, "DastCombination::set_logic");
KOL_NOT_BUILT(kol_combination, "DastCombination::set_max_distance");
KOL_NOT_BUILT(kol_combination, "DastCombination::set_min_quality");
KOL_NOT_BUILT(kol_combination, "DastCombination::set_num_suggs");
KOL_GROUP_COMMANDS(kol_combination, "kol_combination");
