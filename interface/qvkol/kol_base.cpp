// The base group: bases, field methods, strategies, detectors, the base
// wizard, alias-generation results and the process-wide resource settings.
// Every command is registered here with its "Kol::" twin; the handlers live
// in the kol_base_*.cpp files. The custom detect-slot setters share one
// handler, which receives the setter of its method kind as clientData.
#include "kol_base.h"


KolModule kol_base = {0, nullptr, __FILE__, nullptr};

// NAME and its twin with HANDLER; the plain registration carries PAYLOAD.
#define KOL_BASE_WITH(handler, name, payload) KOL_BASE_WITH_ID(__COUNTER__, handler, name, payload)
#define KOL_BASE_WITH_ID(id, handler, name, payload)                                                        \
    static KolCommandEntry KOL_CAT(kol_base_entry_, id)[2];                                                 \
    [[maybe_unused]] static KolCommandEntry* KOL_CAT(kol_base_reg_, id) =                                   \
        (register_kol_command(&KOL_CAT(kol_base_entry_, id)[0], &kol_base, handler, name, __LINE__,         \
                              payload),                                                                     \
         register_kol_command(&KOL_CAT(kol_base_entry_, id)[1], &kol_base, handler, "Kol::" name, __LINE__, \
                              kol_twin_payload))
#define KB(handler, name) KOL_COMMAND(kol_base, handler, name)
#define KB_SETTER(setter, name) KOL_BASE_WITH(kb_detect_opts_setter, name, reinterpret_cast<void*>(setter))

// Destructors.
KB(kb_alias_result_del, "~DastAliasGenResult");
KB(kb_base_del, "~DastBase");
KB(kb_wizard_del, "~DastBaseWizard");
KB(kb_multi_del, "~DastMultiBase");
KB(kb_parallel_del, "~DastParallelResource");
KB(kb_resource_del, "~DastResource");

// Alias-generation results.
KB(kb_alias_result_new, "DastAliasGenResult");
KB(kb_alias_result_add, "DastAliasGenResult::add_alias");
KB(kb_alias_result_ident, "DastAliasGenResult::ident");

// Method options.
KB(kb_method_build_options, "DastBaseMethod::configure_build_options");
KB(kb_method_recall_options, "DastBaseMethod::configure_recall_options");

// Wizard.
KB(kb_wizard_new, "DastBaseWizard");
KB(kb_wizard_collect_corr, "DastBaseWizard::collect_correlation_stats");
KB(kb_wizard_collect_freq, "DastBaseWizard::collect_frequency_stats");
KB(kb_wizard_dump_corr, "DastBaseWizard::dump_correlation_stats");
KB(kb_wizard_dump_freq, "DastBaseWizard::dump_frequency_stats");
KB(kb_wizard_ident, "DastBaseWizard::ident");
KB(kb_wizard_set_freq, "DastBaseWizard::set_frequency_stats");

// Base configuration.
KB(kb_add_abstract, "DastBase::add_abstract");
KB(kb_assign, "DastBase::assign");
KB(kb_assign_detector, "DastBase::assign_detector");
KB(kb_configure_detector, "DastBase::configure_detector");
KB(kb_configure_field, "DastBase::configure_field");
KB(kb_configure_meth_detector, "DastBase::configure_meth_detector");

// Base output, lookup and deletion sets.
KB(kb_apply_instant_diff, "DastBase::apply_instant_diff_snapshotted");
KB(kb_compare_collation, "DastBase::compare_collation");
KB(kb_compile_delset, "DastBase::compile_delset");
KB(kb_dump, "DastBase::dump");
KB(kb_dump_access, "DastBase::dump_access");
KB(kb_dump_detector, "DastBase::dump_detector");
KB(kb_get_base_recall, "DastBase::get_base_recall");
KB(kb_detector_bin_name, "DastBase::get_detector_bin_name");
KB(kb_detector_index, "DastBase::get_detector_index");
KB(kb_encoding, "DastBase::get_encoding");
KB(kb_field_index, "DastBase::get_field_index");
KB(kb_field_name, "DastBase::get_field_name");

// Base construction, build and load.
KB(kb_base_new, "DastBase");
KB(kb_load, "DastBase::load");
KB(kb_load_detector, "DastBase::load_detector");
KB(kb_load_detector_access, "DastBase::load_detector_access");
KB(kb_load_field_access, "DastBase::load_field_access");
KB(kb_load_instant_extension, "DastBase::load_instant_extension");
KB(kb_make, "DastBase::make");
KB(kb_make_access, "DastBase::make_access");
KB(kb_make_all_access, "DastBase::make_all_access");
KB(kb_make_detector, "DastBase::make_detector");
KB(kb_make_multi_table, "DastBase::make_multi_table");
KB(kb_make_sorted, "DastBase::make_sorted");
KB(kb_sort, "DastBase::sort");
KB(kb_split, "DastBase::split");

// Base inspection and settings.
KB(kb_field_tera_name, "DastBase::get_field_tera_name");
KB(kb_field_type, "DastBase::get_field_type");
KB(kb_get_latelink, "DastBase::get_latelink_field");
KB(kb_num_fields, "DastBase::get_num_fields");
KB(kb_num_records, "DastBase::get_num_records");
KB(kb_presort, "DastBase::get_preSort");
KB(kb_get_record, "DastBase::get_record");
KB(kb_session_config, "DastBase::get_session_config");
KB(kb_get_sort, "DastBase::get_sort");
KB(kb_get_to_block_id, "DastBase::get_to_block_id");
KB(kb_version_string, "DastBase::get_version_string");
KB(kb_has_implicit_delete, "DastBase::has_implicit_delete");
KB(kb_base_ident, "DastBase::ident");
KB(kb_memory, "DastBase::memory");
KB(kb_print, "DastBase::print");
KB(kb_set_base_name, "DastBase::set_base_name");
KB(kb_set_implicit_delete, "DastBase::set_implicit_delete");
KB(kb_set_index_fields, "DastBase::set_index_fields");
KB(kb_set_latelink, "DastBase::set_latelink_field");
KB(kb_set_session, "DastBase::set_session");
KB(kb_set_to_block_id, "DastBase::set_to_block_id");

// Call modes.
KB(kb_call_mode, "DastOptions::get_call_mode");

// Multi-bases.
KB(kb_multi_new, "DastMultiBase");
KB(kb_multi_recall, "DastMultiBase::get_base_recall");
KB(kb_multi_ident, "DastMultiBase::ident");

// Parallel settings.
KB(kb_parallel_new, "DastParallelResource");
KB(kb_parallel_ident, "DastParallelResource::ident");
KB(kb_get_build_workers, "DastParallelResource::get_build_worker_threads");
KB(kb_get_flex_region, "DastParallelResource::get_flex_region_parallel");
KB(kb_get_flex_collect, "DastParallelResource::get_flexform_collect_parts");
KB(kb_get_flex_eval, "DastParallelResource::get_flexform_eval_parts");
KB(kb_get_multi_collect, "DastParallelResource::get_multifield_collect_parts");
KB(kb_get_multi_eval, "DastParallelResource::get_multifield_eval_parts");
KB(kb_get_single_parallel, "DastParallelResource::get_single_field_parallel");
KB(kb_set_build_workers, "DastParallelResource::set_build_worker_threads");
KB(kb_set_flex_region, "DastParallelResource::set_flex_region_parallel");
KB(kb_set_flex_collect, "DastParallelResource::set_flexform_collect_parts");
KB(kb_set_flex_eval, "DastParallelResource::set_flexform_eval_parts");
KB(kb_set_multi_collect, "DastParallelResource::set_multifield_collect_parts");
KB(kb_set_multi_eval, "DastParallelResource::set_multifield_eval_parts");
KB(kb_set_single_parallel, "DastParallelResource::set_single_field_parallel");

// Evaluation settings.
KB(kb_resource_new, "DastResource");
KB(kb_resource_ident, "DastResource::ident");
KB(kb_default_model, "DastResource::default_model");
KB(kb_get_bias_model, "DastResource::get_bias_base_model");
KB(kb_get_length_bias, "DastResource::get_length_bias");
KB(kb_get_var_model, "DastResource::get_var_model");
KB(kb_set_bias_model, "DastResource::set_bias_base_model");
KB(kb_set_biggest_group, "DastResource::set_default_biggest_group");
KB(kb_set_pessimism, "DastResource::set_field_pessimism");
KB(kb_set_length_bias, "DastResource::set_length_bias");
KB(kb_set_plus_weight, "DastResource::set_logic_plus_weight");
KB(kb_set_ref_date, "DastResource::set_ref_date");
KB(kb_set_var_model, "DastResource::set_var_model");

// Detect slots.
KB(kb_set_edit_detect, "DastResource::set_edit_detect");
KB(kb_set_geo_detect, "DastResource::set_geo_detect");
KB(kb_set_geo_half_dist, "DastResource::set_geo_detect_half_dist");
KB(kb_set_geo_hit_circle, "DastResource::set_geo_detect_hit_circle");
KB_SETTER(kb_date_setter, "DastResource::set_date_custom");
KB_SETTER(kb_double_setter, "DastResource::set_double_custom");
KB_SETTER(kb_flags_setter, "DastResource::set_flags_custom");
KB_SETTER(kb_premise_setter, "DastResource::set_premise_custom");
KB_SETTER(kb_prune_setter, "DastResource::set_prune_custom");
KB_SETTER(kb_switch_setter, "DastResource::set_switch_custom");
KB_SETTER(kb_vote_setter, "DastResource::set_vote_custom");
KB(kb_detect_opts_setter, "DetectResourceOptsSetter");
KB(kb_edit_algorithm, "set_edit_detect_algorithm");
KB(kb_edit_cands, "set_edit_detect_cands");
KB(kb_edit_dist, "set_edit_detect_dist");
KB(kb_edit_min, "set_edit_detect_min");
KB(kb_edit_phonetics, "set_edit_detect_option_phonetics");
KB(kb_edit_transpose, "set_edit_detect_option_transpose");

// Method, strategy and detector constructors and option tables.
KB(kb_create_base_method, "create_base_method");
KB(kb_detect_regexp, "detect_regexp");
KB(kb_alias_defaults, "get_alias_generator_defaults");
KB(kb_available_modes, "get_available_modes");
KB(kb_build_defaults, "get_build_options_defaults");
KB(kb_build_help, "get_build_options_help_strings");
KB(kb_geo_detector, "get_geo_detector");
KB(kb_prune_strategy, "get_prune_strategy");
KB(kb_recall_defaults, "get_recall_options_defaults");
KB(kb_recall_help, "get_recall_options_help_strings");
KB(kb_regex_detector, "get_regex_detector");
KB(kb_support_strategy, "get_support_strategy");
KB(kb_switch_strategy, "get_switch_strategy");
KB(kb_vote_strategy, "get_vote_strategy");

// Record dumps and digests.
KB(kb_base_dump, "__rv_base_dump");
KB(kb_md5, "getMD5hash");

KOL_GROUP_COMMANDS(kol_base, "kol_base");
