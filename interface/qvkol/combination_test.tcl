# Combinations: free-standing ones and those of a session, over the data
# set the fixture step writes.
source [file join [file dirname [info script]] test_support.tcl]

set D $::env(QV_SESSION_DATA)

proc fields {c} {
    set r {}
    for {set i 0} {$i < [DastCombination::get_num_fields $c]} {incr i} {
        lappend r [DastCombination::get_field_name $c $i] [DastCombination::get_field_weight $c $i]
    }
    set r
}

test combination-1 "constructor: fields named by index, weights as given, defaults" -body {
    set e [DastCombination 7 {}]
    set c [DastCombination 1 {10 0 300}]
    set r [list [DastCombination::get_num_fields $e] [DastCombination::get_sum_weights $e] [DastCombination::get_id $e]]
    lappend r [fields $c] [DastCombination::get_sum_weights $c] [DastCombination::get_min_quality $c] \
        [DastCombination::get_max_distance $c] [DastCombination::get_num_suggs $c]
    lappend r [code DastCombination::get_collect_thresh $c] [DastCombination::set_collect_thresh $c 50] \
        [DastCombination::get_collect_thresh $c]
    lappend r [code DastCombination::get_name $c] [code DastCombination::get_logic $c]
    foreach n {-1 3} { lappend r [code DastCombination::get_field_name $c $n] [code DastCombination::get_field_weight $c $n] }
    ~DastCombination $e
    ~DastCombination $c
    set r
} -result {0 0 7 {0 10 1 0 2 300} 310 190 50 100 -1 50 50 NO_STRING NO_STRING NO_STRING -1 NO_STRING -1}

test combination-2 "setters: limits in both forms, weights checked, set stops at a bad weight" -body {
    set c [DastCombination 1 {10 20 30} 150 40 12]
    set f [DastCombination::get_flex_config $c]
    set r [list [code DastCombination::set_min_quality $c -5] [code DastCombination::get_min_quality $c] \
        [DastCombination::set_max_distance $c 60] [DareFlexConfig::get_max_dist $f]]
    lappend r [DastCombination::set_field_weight $c 0 40] [DastCombination::get_sum_weights $c]
    lappend r {*}[warnings {list [code DastCombination::set_field_weight $c 1 256] [code DastCombination::set_field_weight $c 5 1]}]
    lappend r [lindex $::heard 0] [DastCombination::get_field_weight $c 1]
    lappend r [DastCombination::set_field_name $c 2 city] [code DastCombination::set_field_name $c 3 x] \
        [DastCombination::get_field_name $c 2]
    lappend r [warnings {code DastCombination::set $c 9 {10 0 300 5}}]
    lappend r [string match "*Cannot apply weight 300 for field 2. Weight is too large*" [lindex $::heard 0]]
    # The identifier and limits are replaced; the fields after the bad one weigh nothing.
    lappend r [DastCombination::get_id $c] [DastCombination::get_min_quality $c] [fields $c]
    lappend r [DastCombination::set $c 3 {1 2}] [fields $c] [DastCombination::get_num_suggs $c]
    ~DastCombination $c
    set r
} -result {-5 -5 60 60 40 90 -1 -1 {Cannot apply weight 256 for field 1. Weight is too large} 20 2 -1 city\
    -1 1 9 190 {0 10 1 0 2 0 3 0} 0 {0 1 1 2} 100}

test combination-3 "logic: parsed, a bad one fails and changes nothing; copy from fixed and flex forms" -body {
    lassign [loaded] d m
    set s [DastSessionManager::get_session $m [DastSessionManager::create_session $m other 0]]
    set c [DastCombination 4 {1 2}]
    set r [list [DastCombination::set_logic $c "(0&1)"] [DastCombination::get_logic $c]]
    lappend r [warnings {code DastCombination::set_logic $c "(0&1))"}] [DastCombination::get_logic $c]
    # A fixed-form source without logic clears it.
    set fixed [DastCombination 5 {7 8 9}]
    lappend r [DastCombination::copy $c $fixed] [fields $c] [code DastCombination::get_logic $c] [DastCombination::get_id $c]
    DastCombination::copy $c [DastSession::get_combination $s all]
    lappend r [DastCombination::get_name $c] [DastCombination::get_logic $c] [DastCombination::get_max_distance $c]
    DastCombination::copy $c [DastSession::get_combination $s loose]
    lappend r [code DastCombination::get_num_fields $c] [code DastCombination::get_field_name $c 0] \
        [code DastCombination::get_sum_weights $c] [code DastCombination::set_logic $c "(a&b)"] \
        [code DastCombination::set $c 1 {}] [DastCombination::get_id $c] [DastCombination::get_name $c]
    ~DastCombination $c
    ~DastCombination $fixed
    ~DastSessionManager $m
    ~DareDataManager $d
    set r
} -result {0 (0&1) -1 (0&1) 0 {0 7 1 8 2 9} NO_STRING 4 all (name&reversed) 40 -1 NO_STRING -1 -1 -1 4 loose}

test combination-4 "a session's combination: lent, keeps the session's field count, dropped with it" -body {
    lassign [loaded] d m
    set s [DastSessionManager::get_session $m [DastSessionManager::create_session $m other 0]]
    set all [DastSession::get_combination $s all]
    set f [DastCombination::get_flex_config $all]
    set r [list [code ~DastCombination $all] [DastCombination::get_num_fields $all] [DastSession::get_num_fields $s]]
    # The session still searches with it.
    lappend r [lindex [DastResult::list [DastSession::search $s {aardvark "" "" ""} {approx empty empty empty}]] 2 0 0]
    # Another field count is refused with nothing changed.
    set two [DastCombination 1 {1 2}]
    lappend r [code DastCombination::set $all 0 {1 2}] [code DastCombination::copy $all $two] \
        [DastCombination::get_num_fields $all] [DastCombination::get_id $all]
    lappend r [DastCombination::set $all 0 {5 6 7 8}] [DastSession::get_combination_field_weights $s all]
    lappend r [DastCombination::set_field_weight $all 0 9] [DastSession::get_combination_field_weights $s all]
    ~DastCombination $two
    ~DastSessionManager $m
    lappend r [unknown_handle $all DastCombination::get_id $all] [unknown_handle $f DareFlexConfig::get_min_value $f]
    ~DareDataManager $d
    set r
} -result {LENT 4 4 2 -1 -1 4 0 0 {5 6 7 8} 9 {9 6 7 8} 1 1}

test combination-5 "the weights of the active combination decide the next search" -body {
    set d [DareDataManager]
    set m [DastSessionManager]
    DareDataManager::load $d count.ldb "" $::D 0 $m 0
    set s [DastSessionManager::get_session $m [DastSessionManager::create_session $m count 0]]
    set c [DastSession::get_active_combination $s]
    set r {}
    # w101 is of kind kb; the ka records are 5, 10, 15 ...
    foreach {word kind} {255 0 0 255} {
        DastCombination::set_field_weight $c 0 $word
        DastCombination::set_field_weight $c 1 $kind
        lappend r [lindex [DastResult::list [DastSession::search $s {w101 ka} {approx approx}]] 2 0 0]
    }
    ~DastSessionManager $m
    ~DareDataManager $d
    set r
} -result {1 5}

test combination-6 "group commands" -body {
    list [regexp {^[A-Z][a-z]{2} [1-9][0-9]? [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}$} [kol_combination::built]] \
        [kol_combination::version] [kol_combination::cancel] [llength [info commands *DastCombination*]]
} -result {1 90.0 54 0}

set failed $::tcltest::numTests(Failed)
cleanupTests
exit [expr {$failed > 0}]
