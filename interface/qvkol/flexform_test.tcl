# Flex-form configurations: free-standing ones and those of a session
# field or a combination, over the data set the fixture step writes.
source [file join [file dirname [info script]] test_support.tcl]

set D $::env(QV_SESSION_DATA)

# A session of the script over the words base with a fixed combination and
# a flex combination of two input and two output fields.
# (Each line's leading blanks are the block's tabs.)
set CONFIG [string map {"    " \t} [join {
    "FIELDS\t\{"
    "    name\t\{" "        BUILD_FIELD\tNAME" "    \}"
    "    reversed\t\{" "        BUILD_FIELD\tREVERSED" "    \}"
    "    key\t\{" "        BUILD_FIELD\tKEY" "    \}"
    "\}"
    "COMBINATIONS\t\{"
    "    all\t\{" "        FIXED_CONFIG\t\{" "            LOGIC\t(name&reversed&key)" "        \}" "    \}"
    "    flex\t\{"
    "        FLEX_CONFIG\t\{"
    "            FIELDS\t\{" "                name\t\{\}" "                key\t\{\}" "            \}"
    "            FF_FIELDS\t\{" "                NAME\t\{\}" "                REVERSED\t\{\}" "            \}"
    "        \}"
    "    \}"
    "\}" ""
} \n]]
proc flex_session {m} {
    set s [DastSession [DastSessionManager::get_base_recall $m words] 0]
    DastSession::config_session $s $::CONFIG
    set s
}

test flex-1 "a new configuration: defaults and the flag word" -body {
    set f [DareFlexConfig]
    set r {}
    foreach c {do_completion do_dedup use_region_detect get_eval_model_name get_min_value get_max_dist get_num_cands
        get_num_regions get_pessimism get_extra_char_weight get_num_inputs get_num_outputs} {
        lappend r [DareFlexConfig::$c $f]
    }
    lappend r [DareFlexConfig::set_completion $f 1] [DareFlexConfig::set_region_detect $f 1] \
        [DareFlexConfig::set_dedup $f 0] [DareFlexConfig::do_dedup $f] [DareFlexConfig::use_region_detect $f]
    # Any nonzero value switches on: deduplication clears the bit of kept duplicates.
    lappend r [DareFlexConfig::set_dedup $f 5] [DareFlexConfig::do_dedup $f] [DareFlexConfig::set_completion $f 0]
    ~DareFlexConfig $f
    lappend r [unknown_handle $f ~DareFlexConfig $f] [unknown_handle $f DareFlexConfig::get_min_value $f]
} -result {0 1 0 MEAN 190 65 2500 0 5 5 0 0 1 5 7 0 4 5 1 4 1 1}

test flex-2 "evaluation model by name in any case; an unknown or empty name keeps it" -body {
    set f [DareFlexConfig]
    set r {}
    foreach name {mean MEAN dice "" nosuch} {
        lappend r [code DareFlexConfig::set_eval_model $f $name] [DareFlexConfig::get_eval_model_name $f]
    }
    ~DareFlexConfig $f
    set r
} -result {ok MEAN ok MEAN ok MEAN -1 MEAN -1 MEAN}

test flex-3 "numeric settings are stored unchanged; a negative one fails on set and get" -body {
    set f [DareFlexConfig]
    set r {}
    foreach {set get} {set_min_value get_min_value set_max_dist get_max_dist set_num_cands get_num_cands
        set_num_regions get_num_regions set_pessimism get_pessimism set_extra_weight get_extra_char_weight} {
        lappend r [DareFlexConfig::$set $f 300] [DareFlexConfig::$get $f]
        lappend r [code DareFlexConfig::$set $f -7] [code DareFlexConfig::$get $f]
    }
    ~DareFlexConfig $f
    set r
} -result [lrepeat 6 300 300 -7 -7]

test flex-4 "without entries: by-name setters warn and fail, index commands fail cleanly" -body {
    set f [DareFlexConfig]
    set r [warnings {
        list [code DareFlexConfig::set_input_mode $f name exact] [code DareFlexConfig::set_input_string $f name x] \
            [code DareFlexConfig::set_output_weight $f NAME 5] [code DareFlexConfig::set_output_additive $f NAME 1] \
            [code DareFlexConfig::set_output_relevance $f NAME optional]
    }]
    lappend r [llength $::heard] [string match "*Fieldname 'NAME' is not configured as FlexForm output field.\
        Cannot set mandatory level for it.*" [lindex $::heard 4]]
    foreach c {get_input_name get_input_mode get_input_string get_output_name get_output_weight get_output_additive
        get_relevance_level} {
        lappend r [code DareFlexConfig::$c $f 0]
    }
    foreach {c v} {set_input_mode_index exact set_input_string_index x set_output_relevance_index x} {
        lappend r [code DareFlexConfig::$c $f 0 $v]
    }
    lappend r [code DareFlexConfig::set_output_weight_index $f 0 1] [code DareFlexConfig::set_output_additive_index $f 0 1]
    ~DareFlexConfig $f
    set r
} -result {-1 -1 -1 -1 -1 5 1 NO_STRING NO_STRING NO_STRING NO_STRING -1 -1 NO_STRING -1 -1 -1 -1 -1}

test flex-5 "a combination's inputs and outputs: modes, strings, weights, additive flags, levels" -body {
    lassign [loaded] d m
    set s [flex_session $m]
    set f [DastCombination::get_flex_config [DastSession::get_combination $s flex]]
    set r [list [DareFlexConfig::get_num_inputs $f] [DareFlexConfig::get_input_name $f 1] \
        [DareFlexConfig::get_num_outputs $f] [DareFlexConfig::get_output_name $f 1]]
    foreach mode {exact EXACT ! noop} {
        DareFlexConfig::set_input_mode $f key $mode
        lappend r [DareFlexConfig::get_input_mode $f 1]
    }
    # An unknown mode word is refused, and the mode stays.
    set before [DareFlexConfig::get_input_mode $f 0]
    lappend r [code DareFlexConfig::set_input_mode_index $f 0 bogus] \
        [expr {[DareFlexConfig::get_input_mode $f 0] eq $before}] [code DareFlexConfig::set_input_mode $f key Exact]
    set text "first"
    DareFlexConfig::set_input_string $f name $text
    append text " changed"
    lappend r [DareFlexConfig::get_input_string $f 0] [DareFlexConfig::set_input_string_index $f 1 other] \
        [DareFlexConfig::get_input_string $f 1]
    lappend r [DareFlexConfig::set_output_relevance $f NAME mandatory] [DareFlexConfig::get_relevance_level $f 0]
    lappend r {*}[warnings {
        list [code DareFlexConfig::set_output_relevance $f NAME filter] \
            [code DareFlexConfig::set_output_relevance_index $f 0 filter] [DareFlexConfig::get_relevance_level $f 0]
    }] [llength $::heard] [string match "*Unkown relevance level 'FILTER' for FlexForm output field 'NAME'*" \
        [lindex $::heard 0]]
    lappend r [DareFlexConfig::set_output_additive $f REVERSED 7] [DareFlexConfig::get_output_additive $f 1] \
        [DareFlexConfig::set_output_additive_index $f 0 7] [DareFlexConfig::get_output_additive $f 0]
    lappend r [DareFlexConfig::set_output_weight $f REVERSED 80] [code DareFlexConfig::set_output_weight_index $f 0 -5] \
        [code DareFlexConfig::get_output_weight $f 0] [DareFlexConfig::get_output_weight $f 1]
    # Names are compared exactly; indexes outside the arrays fail cleanly.
    lappend r [warnings {code DareFlexConfig::set_output_weight $f name 5}]
    foreach i {-1 2} {
        lappend r [code DareFlexConfig::get_input_name $f $i] [code DareFlexConfig::get_output_weight $f $i] \
            [code DareFlexConfig::set_input_mode_index $f $i exact]
    }
    ~DastSession $s
    ~DastSessionManager $m
    ~DareDataManager $d
    set r
} -result {2 key 2 REVERSED exact exact exact noop BAD_MODE 1 BAD_MODE first 0 other 0 MANDATORY -1 -1 MANDATORY 2 1 0 1 1 1\
    80 -5 -5 80 -1 NO_STRING -1 -1 NO_STRING -1 -1}

test flex-6 "lent configurations: refused by the destructor, dropped with their owner" -body {
    lassign [loaded] d m
    set s [DastSessionManager::get_session $m [DastSessionManager::create_session $m other 0]]
    set field [DastSession::get_flex_config $s 3]
    set own [DastCombination 1 {10 20}]
    set cf [DastCombination::get_flex_config $own]
    set r [list [code ~DareFlexConfig $field] [code ~DareFlexConfig $cf] [expr {[DastCombination::get_flex_config $own] == $cf}]]
    # The field's configuration still answers, and the session searches.
    lappend r [DareFlexConfig::get_num_outputs $field] [DastSession::get_num_fields $s] \
        [lindex [DastResult::list [DastSession::search $s {aardvark "" "" ""} {approx empty empty empty}]] 2 0 0]
    ~DastCombination $own
    lappend r [unknown_handle $cf DareFlexConfig::get_min_value $cf]
    ~DastSessionManager $m
    lappend r [unknown_handle $field DareFlexConfig::get_min_value $field]
    ~DareDataManager $d
    set r
} -result {LENT LENT 1 2 4 2 1 1}

test flex-8 "a change of a combination's configuration acts on the next flex-form search" -body {
    set d [DareDataManager]
    set m [DastSessionManager]
    DareDataManager::load $d count.ldb "" $::D 0 $m 0
    # Field any searches WORD and, freely, KIND; the flex form free reads it.
    set s [DastSession [DastSessionManager::get_base_recall $m count] 0]
    DastSession::config_session $s [string map {"    " \t} [join {
        "FIELDS\t\{" "    word\t\{" "        BUILD_FIELD\tWORD" "    \}" "    kind\t\{" "        BUILD_FIELD\tKIND" "    \}"
        "    any\t\{" "        BUILD_FIELD\tWORD" "        FS_FIELDS\t\{" "            KIND\t\{" "            \}" "        \}"
        "    \}" "\}"
        "COMBINATIONS\t\{" "    all\t\{" "        FIXED_CONFIG\t\{" "            LOGIC\t(word&kind)" "        \}" "    \}"
        "    free\t\{" "        MIN_CONF\t120" "        MAX_DIST\t255" "        FLEX_CONFIG\t\{"
        "            FIELDS\t\{" "                any\t\{\}" "            \}"
        "            FF_FIELDS\t\{" "                WORD\t\{" "                    EVALUATION\tPRIMARY" "                \}"
        "                KIND\t\{" "                    EVALUATION\tPRIMARY" "                \}" "            \}"
        "        \}" "    \}" "\}" ""
    } \n]]
    DastSession::switch_active_combination $s free
    set f [DastCombination::get_flex_config [DastSession::get_combination $s free]]
    proc records {s text} {
        lmap x [lindex [DastResult::list [DastSession::search $s [list "" "" $text] {empty empty approx}]] 2] {lindex $x 0}
    }
    set r [list [lindex [records $s "w105 ka"] 0]]
    DareFlexConfig::set_min_value $f 256
    lappend r [records $s "w105 kc"]
    DareFlexConfig::set_min_value $f 120
    DareFlexConfig::set_num_cands $f 1
    lappend r [records $s "w105 ka"]
    # A weight above the scale reads back as stored and ranks as 255.
    lappend r [DareFlexConfig::set_output_weight_index $f 0 100000] [DareFlexConfig::get_output_weight $f 0] \
        [records $s "w105 ka"]
    ~DastSession $s
    ~DastSessionManager $m
    ~DareDataManager $d
    set r
} -result {5 {} 5 100000 100000 5}

test flex-7 "group commands" -body {
    set built [kol_flexform::built]
    list [regexp {^[A-Z][a-z]{2} [1-9][0-9]? [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}$} $built] [kol_flexform::version] \
        [kol_flexform::cancel] [llength [info commands DareFlexConfig*]] [llength [info commands Kol::DareFlexConfig*]]
} -result {1 90.0 90 0 0}

set failed $::tcltest::numTests(Failed)
cleanupTests
exit [expr {$failed > 0}]
