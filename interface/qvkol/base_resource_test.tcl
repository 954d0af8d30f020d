# The base group's process-wide settings: parallelism, evaluation defaults
# and the detect slots. Each file runs in its own process, so the settings
# changed here reach no other test file.
source [file join [file dirname [info script]] base_support.tcl]

set P DastParallelResource

test parallel-1 "part counts clamp to 1..64; flex region parallelism masks the flex getters" -body {
    set r {}
    foreach what {build_worker_threads multifield_collect_parts multifield_eval_parts flexform_collect_parts
                  flexform_eval_parts} {
        lappend r [${P}::set_$what 0] [${P}::set_$what 100] [${P}::get_$what]
    }
    ${P}::set_flexform_collect_parts 3
    ${P}::set_flex_region_parallel 2
    lappend r [${P}::get_flexform_eval_parts] [${P}::get_flexform_collect_parts] [${P}::set_flexform_eval_parts 8]
    ${P}::set_flex_region_parallel 1
    lappend r [${P}::get_flexform_eval_parts] [${P}::get_flexform_collect_parts]
    lappend r [run ${P}::set_flex_region_parallel -1] [run ${P}::get_flex_region_parallel]
    ${P}::set_flex_region_parallel 0
    lappend r [${P}::set_single_field_parallel 5] [${P}::get_single_field_parallel]
    lappend r [lindex [run $P] 0] [lindex [run DastResource] 0] [lindex [run ${P}::ident 5] 0]
} -result {1 64 64 1 64 64 1 64 64 1 64 64 1 64 64 1 1 8 8 3 {1 -1} {1 -1} 5 5 1 1 1}

test eval-1 "plus weight, length bias, compound models, pessimism" -body {
    set r [list [DastResource::set_logic_plus_weight 150] [DastResource::set_logic_plus_weight -1]]
    lappend r [DastResource::set_length_bias 50 3] [DastResource::get_length_bias 3] [DastResource::get_length_bias 4]
    lappend r [DastResource::set_length_bias 50 3 6]
    foreach l {3 4 5 6} {lappend r [DastResource::get_length_bias $l]}
    DastResource::set_length_bias 7 255
    lappend r [DastResource::set_length_bias 50 300] [DastResource::get_length_bias 1000]
    lappend r [run DastResource::set_length_bias 256 1] [run DastResource::set_length_bias -20 7]
    lappend r [lindex [run DastResource::get_length_bias 7] 1] [lindex [run DastResource::get_length_bias -1] 0]
    lappend r [lindex [run DastResource::set_bias_base_model bias] 0] [DastResource::set_bias_base_model union]
    lappend r [DastResource::get_bias_base_model]
    lappend r [lindex [run DastResource::set_var_model var] 0] [lindex [run DastResource::set_var_model nosuch] 0]
    lappend r [DastResource::get_var_model]
    lappend r [DastResource::default_model prefix] [DastResource::default_model nosuch]
    lappend r [lindex [run DastResource::set_field_pessimism 0 101] 0] [lindex [run DastResource::set_field_pessimism 64 5] 0]
    lappend r [DastResource::set_field_pessimism 3 20] [DastResource::set_ref_date ""] [DastResource::set_ref_date 2020-02-29]
} -result {80 80 50 50 40 50 50 50 50 0 50 7 {1 -1} {1 -20} -20 1 1 0 UNION 1 1 UNION SHORT MAXIMUM 1 1 0 0 0}

test eval-2 "biggest group: set after the check only; twins and help touch nothing" -body {
    set r [list [DastResource::set_default_biggest_group 7] [get_trace_flag BIGGEST_GROUP]]
    catch {DastResource::set_default_biggest_group -help}
    catch {DastResource::set_default_biggest_group x}
    lappend r [Kol::DastResource::set_default_biggest_group] [get_trace_flag BIGGEST_GROUP]
    lappend r [run DastResource::set_default_biggest_group -3] [run get_trace_flag BIGGEST_GROUP]
    DastResource::set_default_biggest_group 0
    set r
} -result {7 7 {{Flag -help} {Integer value} } 7 {1 -3} {1 -3}}

test detect-1 "edit detect slots" -body {
    set r [list [DastResource::set_edit_detect 3]]
    lappend r [lrange [DastResource::set_edit_detect 0 -algorithm prefix] 0 1]
    lappend r [lrange [DastResource::set_edit_detect 0 -algorithm prefix -model maximum] 0 1]
    lappend r [DastResource::set_edit_detect 1 -min_value 40 -max_dist 30] [DastResource::set_edit_detect 1 -min_value -1]
    lappend r [DastResource::set_edit_detect 1 -max_dist 300 -phonetics 5] [DastResource::set_edit_detect 2 -phonetics -7 -transpose 0]
    lappend r [lindex [run set_edit_detect_algorithm 2 prefix nosuch] 0] [lrange [DastResource::set_edit_detect 2] 0 1]
    foreach cmd {{DastResource::set_edit_detect 10} {set_edit_detect_min 10 5} {set_edit_detect_dist 10 5}
                 {set_edit_detect_cands 10 5} {set_edit_detect_algorithm 10 exact} {set_edit_detect_option_phonetics 10 0}
                 {set_edit_detect_option_transpose 10 0} {DastResource::set_geo_detect 10}
                 {DastResource::set_geo_detect_half_dist 10 1} {DastResource::set_geo_detect_hit_circle 10 1}} {
        lappend r [lindex [run {*}$cmd] 0]
    }
    lappend r [DastResource::set_geo_detect 4] [DastResource::set_geo_detect 4 35] [DastResource::set_geo_detect 4 -1 -2]
} -result {{EXTEND LONG -1 -1 -1 1 1} {PREFIX SHORT} {PREFIX MAXIMUM} {BLOCK PARTIAL 40 30 -1 1 1}\
    {BLOCK PARTIAL -1 30 -1 1 1} {BLOCK PARTIAL -1 30 -1 1 1} {MID PARTIAL -1 -1 -1 0 1} 1 {MID PARTIAL}\
    1 1 1 1 1 1 1 1 1 1 {20 0} {35 0} {35 -2}}

test detect-2 "custom detect recall options through the generic handler" -body {
    set ::lines {}
    set rep [AceReporter -handler lines]
    AceReporter::set_as_default $rep
    set r [list [DastResource::set_switch_custom detect3 ""] [DastResource::set_switch_custom 3 "-best_pattern_only"]]
    foreach m {detect approx} {lappend r [run DastResource::set_switch_custom $m ""]}
    lappend r [DastResource::set_switch_custom 3 "-nosuch 1"] [string match "*Unrecognized option 'nosuch'*" $::lines]
    lappend r [DastResource::set_vote_custom detect9 ""] [DastResource::set_date_custom detect0 ""]
    lappend r [DastResource::set_prune_custom 5 ""] [DastResource::set_double_custom 6 ""]
    lappend r [DastResource::set_flags_custom detect4 "-full_cands -num_cands 7"] \
        [DastResource::set_flags_custom 4 "-approx_model nosuch"] [run DastResource::set_flags_custom exact ""]
    lappend r [lindex [run DastResource::set_prune_custom -help x] 0]
    lappend r [string match "Template type DetectResourceOptsSetter call as DetectResourceOptsSetter*" \
        [DetectResourceOptsSetter 3 x]]
    lappend r [Kol::DastResource::set_vote_custom] [string match "*mode*configuration*" [Kol::DastResource::set_vote_custom ??]]
    ~AceReporter $rep
    set r
} -result {3 3 {1 -1} {1 -1} 3 1 9 0 5 6 4 4 {1 -1} 1 1 {{String mode} {String configuration} } 1}

set failed $::tcltest::numTests(Failed)
cleanupTests
exit [expr {$failed > 0}]
