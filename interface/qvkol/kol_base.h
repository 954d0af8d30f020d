// The base group's shared pieces: the registry type texts of its classes,
// the hand-over of methods and detectors to their new owners, and the
// handlers that kol_base.cpp registers.
#pragma once

#include "kol/command.h"
#include "kol/kol.h"

class DastBase;

extern KolModule kol_base;

namespace kol_base_types {
inline const char* const base = "class DastBase * __ptr64";
inline const char* const method = "class DastBaseMethod * __ptr64";
inline const char* const detector = "class DastDetectorInterface * __ptr64";
inline const char* const multi = "class DastMultiBase * __ptr64";
inline const char* const wizard = "class DastBaseWizard * __ptr64";
inline const char* const alias_result = "class DastAliasGenResult * __ptr64";
inline const char* const parallel = "class DastParallelResource * __ptr64";
inline const char* const resource = "class DastResource * __ptr64";
inline const char* const reporter = "class AceReporter * __ptr64";
}  // namespace kol_base_types

// Whether obj (recorded under type) may pass to a new owner: an object that
// a base or a strategy already owns is refused with "%s is owned by a base"
// (or "... by a strategy"), error code {KOL name OWNED}.
bool kol_base_may_take(KolHandle& h, const void* obj);
// Records obj as lent by owner: its handle stays usable while the owner's
// handle lives and is dropped with it.
void kol_base_take(const void* obj, const char* type, const void* owner);

// A command on a base: `declare` reads the arguments after obj (and the
// options), `work(base)` does the call and sets the result.
template <class Declare, class Work>
int kol_base_method(KolHandle& h, const HelpOption* help, Declare&& declare, Work&& work) {
    DastBase* b = nullptr;
    return kol_run(
        h,
        [&] {
            // Options may also stand before obj.
            h.parse_options();
            if (help) h.option("-help", *help);
            b = static_cast<DastBase*>(h.get_object("obj", KOL_REQUIRED, kol_base_types::base, nullptr));
            declare();
        },
        [&] { return work(b); });
}

// Handlers (one per command unless stated).
#define KOL_BASE_HANDLER(n) int n(KOL_ARGS)
// Construction, configuration, build and load.
KOL_BASE_HANDLER(kb_base_new);
KOL_BASE_HANDLER(kb_assign);
KOL_BASE_HANDLER(kb_assign_detector);
KOL_BASE_HANDLER(kb_add_abstract);
KOL_BASE_HANDLER(kb_configure_field);
KOL_BASE_HANDLER(kb_configure_detector);
KOL_BASE_HANDLER(kb_configure_meth_detector);
KOL_BASE_HANDLER(kb_method_build_options);
KOL_BASE_HANDLER(kb_method_recall_options);
KOL_BASE_HANDLER(kb_make);
KOL_BASE_HANDLER(kb_make_sorted);
KOL_BASE_HANDLER(kb_make_multi_table);
KOL_BASE_HANDLER(kb_sort);
KOL_BASE_HANDLER(kb_split);
KOL_BASE_HANDLER(kb_make_access);
KOL_BASE_HANDLER(kb_make_all_access);
KOL_BASE_HANDLER(kb_make_detector);
KOL_BASE_HANDLER(kb_load);
KOL_BASE_HANDLER(kb_load_detector);
KOL_BASE_HANDLER(kb_load_detector_access);
KOL_BASE_HANDLER(kb_load_field_access);
KOL_BASE_HANDLER(kb_load_instant_extension);
// Methods, strategies, detectors and option tables.
KOL_BASE_HANDLER(kb_create_base_method);
KOL_BASE_HANDLER(kb_prune_strategy);
KOL_BASE_HANDLER(kb_support_strategy);
KOL_BASE_HANDLER(kb_switch_strategy);
KOL_BASE_HANDLER(kb_vote_strategy);
KOL_BASE_HANDLER(kb_geo_detector);
KOL_BASE_HANDLER(kb_regex_detector);
KOL_BASE_HANDLER(kb_detect_regexp);
KOL_BASE_HANDLER(kb_available_modes);
KOL_BASE_HANDLER(kb_build_defaults);
KOL_BASE_HANDLER(kb_build_help);
KOL_BASE_HANDLER(kb_recall_defaults);
KOL_BASE_HANDLER(kb_recall_help);
KOL_BASE_HANDLER(kb_alias_defaults);
// Output, lookup, deletion sets, inspection and settings.
KOL_BASE_HANDLER(kb_dump);
KOL_BASE_HANDLER(kb_dump_access);
KOL_BASE_HANDLER(kb_dump_detector);
KOL_BASE_HANDLER(kb_get_base_recall);
KOL_BASE_HANDLER(kb_detector_bin_name);
KOL_BASE_HANDLER(kb_detector_index);
KOL_BASE_HANDLER(kb_encoding);
KOL_BASE_HANDLER(kb_field_index);
KOL_BASE_HANDLER(kb_field_name);
KOL_BASE_HANDLER(kb_compare_collation);
KOL_BASE_HANDLER(kb_compile_delset);
KOL_BASE_HANDLER(kb_apply_instant_diff);
KOL_BASE_HANDLER(kb_call_mode);
KOL_BASE_HANDLER(kb_field_tera_name);
KOL_BASE_HANDLER(kb_field_type);
KOL_BASE_HANDLER(kb_get_latelink);
KOL_BASE_HANDLER(kb_num_fields);
KOL_BASE_HANDLER(kb_num_records);
KOL_BASE_HANDLER(kb_presort);
KOL_BASE_HANDLER(kb_get_record);
KOL_BASE_HANDLER(kb_session_config);
KOL_BASE_HANDLER(kb_get_sort);
KOL_BASE_HANDLER(kb_get_to_block_id);
KOL_BASE_HANDLER(kb_version_string);
KOL_BASE_HANDLER(kb_has_implicit_delete);
KOL_BASE_HANDLER(kb_base_ident);
KOL_BASE_HANDLER(kb_memory);
KOL_BASE_HANDLER(kb_print);
KOL_BASE_HANDLER(kb_set_base_name);
KOL_BASE_HANDLER(kb_set_implicit_delete);
KOL_BASE_HANDLER(kb_set_index_fields);
KOL_BASE_HANDLER(kb_set_latelink);
KOL_BASE_HANDLER(kb_set_session);
KOL_BASE_HANDLER(kb_set_to_block_id);
// Releases, alias-generation results, multi-bases, dumps and digests.
KOL_BASE_HANDLER(kb_alias_result_new);
KOL_BASE_HANDLER(kb_alias_result_del);
KOL_BASE_HANDLER(kb_alias_result_add);
KOL_BASE_HANDLER(kb_alias_result_ident);
KOL_BASE_HANDLER(kb_base_del);
KOL_BASE_HANDLER(kb_multi_new);
KOL_BASE_HANDLER(kb_multi_del);
KOL_BASE_HANDLER(kb_multi_ident);
KOL_BASE_HANDLER(kb_multi_recall);
KOL_BASE_HANDLER(kb_base_dump);
KOL_BASE_HANDLER(kb_md5);
// Process-wide settings and detect slots.
KOL_BASE_HANDLER(kb_parallel_new);
KOL_BASE_HANDLER(kb_parallel_del);
KOL_BASE_HANDLER(kb_parallel_ident);
KOL_BASE_HANDLER(kb_resource_new);
KOL_BASE_HANDLER(kb_resource_del);
KOL_BASE_HANDLER(kb_resource_ident);
KOL_BASE_HANDLER(kb_get_build_workers);
KOL_BASE_HANDLER(kb_get_flex_region);
KOL_BASE_HANDLER(kb_get_flex_collect);
KOL_BASE_HANDLER(kb_get_flex_eval);
KOL_BASE_HANDLER(kb_get_multi_collect);
KOL_BASE_HANDLER(kb_get_multi_eval);
KOL_BASE_HANDLER(kb_get_single_parallel);
KOL_BASE_HANDLER(kb_set_build_workers);
KOL_BASE_HANDLER(kb_set_flex_region);
KOL_BASE_HANDLER(kb_set_flex_collect);
KOL_BASE_HANDLER(kb_set_flex_eval);
KOL_BASE_HANDLER(kb_set_multi_collect);
KOL_BASE_HANDLER(kb_set_multi_eval);
KOL_BASE_HANDLER(kb_set_single_parallel);
KOL_BASE_HANDLER(kb_default_model);
KOL_BASE_HANDLER(kb_get_bias_model);
KOL_BASE_HANDLER(kb_set_bias_model);
KOL_BASE_HANDLER(kb_get_var_model);
KOL_BASE_HANDLER(kb_set_var_model);
KOL_BASE_HANDLER(kb_get_length_bias);
KOL_BASE_HANDLER(kb_set_length_bias);
KOL_BASE_HANDLER(kb_set_plus_weight);
KOL_BASE_HANDLER(kb_set_pessimism);
KOL_BASE_HANDLER(kb_set_biggest_group);
KOL_BASE_HANDLER(kb_set_ref_date);
KOL_BASE_HANDLER(kb_set_edit_detect);
KOL_BASE_HANDLER(kb_set_geo_detect);
KOL_BASE_HANDLER(kb_set_geo_half_dist);
KOL_BASE_HANDLER(kb_set_geo_hit_circle);
KOL_BASE_HANDLER(kb_edit_algorithm);
KOL_BASE_HANDLER(kb_edit_cands);
KOL_BASE_HANDLER(kb_edit_dist);
KOL_BASE_HANDLER(kb_edit_min);
KOL_BASE_HANDLER(kb_edit_phonetics);
KOL_BASE_HANDLER(kb_edit_transpose);
// The generic detect-slot handler; clientData is a KolDetectSetter or 0.
KOL_BASE_HANDLER(kb_detect_opts_setter);
using KolDetectSetter = int (*)(int mode, const char* configuration);
extern KolDetectSetter const kb_switch_setter;
extern KolDetectSetter const kb_vote_setter;
extern KolDetectSetter const kb_prune_setter;
extern KolDetectSetter const kb_date_setter;
extern KolDetectSetter const kb_double_setter;
extern KolDetectSetter const kb_flags_setter;
extern KolDetectSetter const kb_premise_setter;
// Wizard.
KOL_BASE_HANDLER(kb_wizard_new);
KOL_BASE_HANDLER(kb_wizard_del);
KOL_BASE_HANDLER(kb_wizard_ident);
KOL_BASE_HANDLER(kb_wizard_collect_freq);
KOL_BASE_HANDLER(kb_wizard_dump_freq);
KOL_BASE_HANDLER(kb_wizard_collect_corr);
KOL_BASE_HANDLER(kb_wizard_dump_corr);
KOL_BASE_HANDLER(kb_wizard_set_freq);
#undef KOL_BASE_HANDLER

class TeraMap;
// Compiles a mapping configuration (a list of {key ?value?} elements) for
// "utf-8" into map. 0; -1 (reported) on failure.
int kol_configure_mapping_options(Tcl_Interp* interp, TeraMap* map, Tcl_Obj* configuration);

// A whole command on a base: the frame, -help, obj, then `declare(h)`;
// `work(h, base)` does the call and returns the setter's code.
template <class Declare, class Work>
int kol_base_command(KOL_ARGS, const char* name, AceTimer* timer, const KolOptionTable* table,
                     const HelpOption* help, Declare&& declare, Work&& work) {
    KolFrame f(interp, objc, objv, name, timer, table, payload);
    KolHandle& h = f.h;
    return kol_base_method(
        h, help, [&] { declare(h); }, [&](DastBase* b) { return work(h, b); });
}
