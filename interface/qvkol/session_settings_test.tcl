# Session settings: per field and session-wide, sessions over a base
# recall, the timer, undo and redo, deletion sets, over the data set the
# fixture step writes.
source [file join [file dirname [info script]] test_support.tcl]

set D $::env(QV_SESSION_DATA)

use_code last
proc loaded {ldb template} {
    set d [DareDataManager]
    set m [DastSessionManager]
    DareDataManager::load $d $ldb "" $::D 0 $m 0
    set s [DastSessionManager::get_session $m [DastSessionManager::create_session $m $template 0]]
    list $d $m $s
}
proc done {d m} {
    ~DastSessionManager $m
    ~DareDataManager $d
}
# The result of a command, or the last word of its error code.
proc value {args} {
    if {[catch {uplevel 1 $args} r]} { return [lindex $::errorCode end] }
    return $r
}
proc weights {s} { lmap f [DastSession::get_field_names $s] {value DastSession::get_field_weight $s $f} }
proc rescales {s} { lmap f [DastSession::get_field_names $s] {DastSession::get_field_rescale $s $f} }
# The record ids and qualities of a result's suggestions; it is consumed.
proc top {r} { lmap x [lindex [DastResult::list $r] 2] {list [lindex $x 0] [lindex $x 1]} }
# The record ids of a result, which is consumed.
proc ids {r} { lmap x [lindex [DastResult::list $r] 2] {lindex $x 0} }

test field-1 "field commands: unknown fields, values out of range, lists of the wrong length" -body {
    lassign [loaded words.ldb words] d m s
    set r {}
    # Every field command refuses an unknown field, touching nothing.
    foreach cmd {
        {set_field_weight nosuch 10} {set_field_rescale nosuch 10} {set_field_shape nosuch filter}
        {set_field_def_value nosuch 10} {set_field_penalty nosuch 10} {set_field_display nosuch best}
        {set_field_force_exact nosuch} {inhibit_select nosuch} {use_display nosuch} {set_query_transform nosuch x}
        {set_result_transform nosuch x} {set_free_search_rescale nosuch NAME 1} {set_free_search_shape nosuch NAME x}
        {reshape_quality nosuch 10} {persist_result nosuch}
    } {
        lappend r [warnings {code DastSession::[lindex $cmd 0] $s {*}[lrange $cmd 1 end]}]
    }
    set w [weights $s]
    lappend r [code DastSession::set_field_weight $s name 256] [code DastSession::set_field_weight $s name -1] \
        [expr {[weights $s] eq $w}] [DastSession::set_field_weight $s name 0] [weights $s]
    lappend r [code DastSession::reshape_quality $s name 256] [code DastSession::set_field_def_value $s name 70000] \
        [DastSession::set_field_def_value $s name 200] [DastSession::reshape_quality $s name 30] \
        [DastSession::reshape_quality $s -empty name 30]
    lappend r [DastSession::set_field_display $s name best] [DastSession::get_field_display $s name] \
        [code DastSession::set_field_display $s name x]
    lappend r [DastSession::set_field_rescales $s {10 20x abc}] [rescales $s] \
        [code DastSession::set_field_rescales $s {1 2}] [rescales $s]
    lappend r [DastSession::inhibit_select $s name] [DastSession::use_display $s name 0] \
        [DastSession::set_query_transform $s name ""] [DastSession::set_field_penalty $s name 3]
    done $d $m
    set r
} -result [list {*}[lrepeat 15 -1] -1 -1 1 0 {0 100 100} -1 -1 1 30 200 0 BEST -1 0 {10 20 0} -1 {10 20 0} 1 1 0 1]

test field-2 "rescale shapes: any case, empty is IDENTITY, an unknown one keeps the shape" -body {
    lassign [loaded words.ldb words] d m s
    set r {}
    foreach shape {filter "" linear} {
        lappend r [warnings {code DastSession::set_field_shape $s name $shape}] [DastSession::get_field_shape $s name]
    }
    DastSession::set_field_shape $s name filter
    set before [top [DastSession::search $s {aardvark "" ""} {approx empty empty}]]
    lappend r [warnings {code DastSession::set_field_shape $s name linear}] [DastSession::get_field_shape $s name] \
        [string match "*Cannot instantiate rescale: Shape 'linear' is unknown*" [lindex $::heard 0]]
    # The refused shape changed nothing: the next search ranks as before.
    lappend r [expr {[top [DastSession::search $s {aardvark "" ""} {approx empty empty}]] eq $before}] [expr {[llength $before] > 0}]
    done $d $m
    set r
} -result {ok FILTER ok IDENTITY -1 IDENTITY -1 FILTER 1 1 1}

test free-search-1 "rescales of a free-search field; unknown names and shapes change nothing" -body {
    lassign [loaded words.ldb words] d m s
    set own [DastSession [DastSessionManager::get_base_recall $m words] 0]
    DastSession::config_session $own [string map {"    " \t} [join {
        "FIELDS\t\{" "    name\t\{" "        BUILD_FIELD\tNAME" "        FS_FIELDS\t\{"
        "            REVERSED\t\{" "            \}" "        \}" "    \}" "\}"
        "COMBINATIONS\t\{" "    all\t\{" "        FIXED_CONFIG\t\{" "            LOGIC\t(name)" "        \}"
        "    \}" "\}" ""
    } \n]]
    set r [list [DastSession::set_free_search_rescale $own name REVERSED 30] \
        [DastSession::get_free_search_rescale $own name REVERSED] \
        [DastSession::set_free_search_shape $own name REVERSED optional] \
        [DastSession::get_free_search_shape $own name REVERSED]]
    lappend r {*}[warnings {
        list [code DastSession::set_free_search_shape $own name REVERSED linear] \
            [code DastSession::set_free_search_rescale $own name KEY 5] \
            [code DastSession::set_free_search_shape $own nosuch REVERSED filter]
    }] [DastSession::get_free_search_shape $own name REVERSED] [DastSession::get_free_search_rescale $own name REVERSED]
    ~DastSession $own
    done $d $m
    set r
} -result {0 30 0 OPTIONAL -1 -1 -1 OPTIONAL 30}

test globals-1 "combination, overrides, result type, run time, sort order, auto flag" -body {
    lassign [loaded words.ldb other] d m s
    DastSession::set_field_weight $s name 7
    set r [list [weights $s] [DastSession::set_globals $s all {} -1 -1 -1] [weights $s]]
    lappend r [DastSession::set_globals $s all {1 2 3 4} 150 -1 -1] [weights $s] [DastSession::get_min_conf $s]
    lappend r [warnings {code DastSession::set_globals $s nosuch {} 10 10 10}] [weights $s] [DastSession::get_min_conf $s]
    lappend r [code DastSession::set_globals $s all {1 2} 10 10 10] [DastSession::get_min_conf $s]
    lappend r [code DastSession::set_min_conf $s -1] [DastSession::get_min_conf $s] [DastSession::set_max_dist $s 30] \
        [DastSession::get_max_dist $s] [DastSession::set_num_suggs $s 12] [DastSession::get_num_suggs $s]
    lappend r [DastSession::switch_active_combination $s all] [DastSession::switch_active_combination $s loose] \
        [code DastSession::switch_combination $s 5] [DastSession::switch_combination $s 1]
    lappend r [DastSession::set_result_type $s -strings -quality] [DastSession::set_result_type $s -strings 2] \
        [DastSession::set_result_type $s] [code DastSession::set_result_type $s -1] \
        [value DastSession::get_result_type $s] [DastSession::set_result_type $s 1]
    lappend r [DastSession::set_run_time $s 0] [DastSession::set_run_time $s 4000] [DastSession::set_run_time $s -5]
    lappend r [code DastSession::set_sort_order $s ""] [DastSession::set_sort_order $s "name:LEXICAL|nosuch:REVERSE"] \
        [DastSession::set_sort_order $s [join [lrepeat 200 name:QUALITY] |]]
    lappend r [DastSession::is_auto $s] [DastSession::set_auto $s 3] [DastSession::is_auto $s] \
        [DastSession::is_auto [set c [DastSession::clone $s]]]
    ~DastSession $c
    lappend r [DastSession::set_script_function $s myrecall] [DastSession::get_script_function $s]
    done $d $m
    set r
} -result {{7 100 100 100} 0 {100 100 100 100} 0 {1 2 3 4} 150 -1 {1 2 3 4} 150 -1 150 -1 190 30 30 12 12\
    0 1 -1 1 3 3 0 -1 -1 1 10000 4000 4000 -1 0 0 0 3 3 3 0 myrecall}

test auto-1 "the auto mark of create_session is the session's own and goes with clones" -body {
    lassign [loaded count.ldb count] d m s
    set a [DastSessionManager::get_session $m [DastSessionManager::create_session $m count 1]]
    set c [DastSession::clone $a]
    set r [list [DastSession::is_auto $s] [DastSession::is_auto $a] [DastSession::is_auto $c]]
    ~DastSession $c
    done $d $m
    set r
} -result {0 1 1}

test flex-weights-1 "weights under a flex-form combination start at -1" -body {
    lassign [loaded words.ldb other] d m s
    DastSession::switch_active_combination $s loose
    set r [list [weights $s] [DastSession::set_field_weight $s key 9] [weights $s]]
    lappend r [DastSession::get_combination_field_weights $s loose]
    done $d $m
    set r
} -result {{-1 -1 -1 -1} 9 {-1 -1 9 -1} {-1 -1 -1 -1}}

test timer-1 "timer levels and limits" -body {
    lassign [loaded words.ldb words] d m s
    # The usable time left, to the nearest 100 ms (the timer runs meanwhile).
    proc usable {s} { expr {([DastSession::get_usable_time $s] + 50) / 100 * 100} }
    set r [list [DastSession::is_timer_running $s]]
    foreach level {0 9 12 -3} {
        DastSession::reset_timer $s $level
        lappend r [usable $s]
    }
    DastSession::reset_timer $s 5
    lappend r [DastSession::is_timer_running $s] [DastSession::limit_time $s 200] \
        [expr {[DastSession::get_remaining_time $s] <= [DastSession::get_usable_time $s]}] [usable $s]
    done $d $m
    set r
} -result {0 1000 10000 10000 1000 1 0 1 6000}

test history-1 "undo and redo without history; plain results" -body {
    lassign [loaded words.ldb words] d m s
    set u [DastSession::undo $s 1]
    set l [DastResult::list $u]
    set r [list [llength [lindex $l 1 1]] [lindex $l 2] [lindex [DastResult::list [DastSession::redo $s 0]] 2]]
    set x [DastSession::result $s]
    lappend r [DastSession::transform_res $s $x] [llength [lindex [DastResult::list $x] 1 1]]
    # A result of another field count is refused.
    set y [DastResult 5]
    lappend r [code DastSession::transform_res $s $y]
    ~DastResult $y
    # Result type bits and combinations are steps of the history.
    DastSession::set_result_type $s 3
    lappend r [DastSession::get_result_type $s]
    DastResult::list [DastSession::undo $s 0]
    lappend r [DastSession::get_result_type $s]
    DastResult::list [DastSession::redo $s 0]
    lappend r [DastSession::get_result_type $s]
    done $d $m
    set r
} -result {3 {} {} 0 3 -1 3 1 3}

test history-2 "undo and redo replay the searches" -body {
    lassign [loaded count.ldb count] d m s
    set a [top [DastSession::search $s {w103 ""} {approx empty}]]
    set b [top [DastSession::search $s {w117 ""} {approx empty}]]
    set r [list [expr {$a ne $b}] [expr {[top [DastSession::undo $s 1]] eq $a}] [expr {[top [DastSession::redo $s 1]] eq $b}]]
    # Without suggestions the results carry the statuses only.
    set u [DastResult::list [DastSession::undo $s 0]]
    lappend r [lindex $u 2] [lindex $u 1 1 0 1]
    done $d $m
    set r
} -result {1 1 1 {} w103}

test delset-1 "deletion sets: records leave the context; a missing or short file changes nothing" -body {
    lassign [loaded count.ldb count] d m s
    set path [makeFile {} gone.del.bin]
    set f [open $path wb]
    puts -nonewline $f [binary format iux4iu* 3 {2 4 6}]
    close $f
    set short [makeFile {} short.del.bin]
    set f [open $short wb]
    puts -nonewline $f [binary format iux4iu* 3 {2 4}]
    close $f
    set size [DastSession::get_context_size $s]
    set r [list [code DastSession::load_delset $s $D/nosuch.del.bin] [code DastSession::load_delset $s $short] \
        [expr {[DastSession::get_context_size $s] == $size}]]
    lappend r [DastSession::load_delset $s $path] [expr {$size - [DastSession::get_context_size $s]}] \
        [ids [DastSession::get_row $s "" -to 8]]
    # A search finds the neighbours of a deleted record, never the record.
    lappend r [lsearch [ids [DastSession::search $s {w104 ""} {approx empty}]] 4]
    done $d $m
    set r
} -result {-1 -1 1 0 3 {1 3 5 7 8 9 10 11} -1}

test recall-1 "a session of the script over a template's base recall" -body {
    lassign [loaded count.ldb count] d m s
    set b [DastSessionManager::get_base_recall $m count]
    set own [DastSession $b 0]
    set r [list [DastSession::get_num_fields $own] \
        [DastSession::config_session $own [read [set f [open $D/count.ses]]][close $f]] \
        [DastSession::get_field_names $own] [DastSession::get_combination_names $own]]
    lappend r [ids [DastSession::get_row $own "" -from 0 -to 3]] [top [DastSession::search $own {w109 ""} {approx empty}]]
    ~DastSession $own
    done $d $m
    set r
} -result {0 0 {word kind} all {1 2 3} {{9 255}}}

set failed $::tcltest::numTests(Failed)
cleanupTests
exit [expr {$failed > 0}]
