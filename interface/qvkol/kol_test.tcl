# The base group: reporters, timers, trace switches, time analysis, the
# allocator, the handle registry and the build.
source [file join [file dirname [info script]] test_support.tcl]

set TR "class AceReporter * __ptr64"
set TT "class AceTimer * __ptr64"

proc heard {t {k ""}} { lappend ::heard [string trimright $t \n] }
# The number of handles recorded with the type.
proc count_of {type} {
    foreach e [kol_structures_count] { if {[lindex $e 0] eq $type} { return [lindex $e 1] } }
    return 0
}

test group-1 "a twin describes its command, it does not run it" -body {
    list [Kol::Kol::cancel] [Kol::ace_time] [Kol::AceReporter]
} -result [list {} {{Flag -help} {String name} {Obj script} {Flag -reset} } \
    {{Flag -help} {Flag -add_time_stamps} {String -handler NULL} {String -event_handler NULL} }]

test reporter-1 "reporters: made, set as default, destroyed; built-in ones are refused" -body {
    set r [AceReporter -handler heard]
    set before [AceReporter::use_default]
    set r2 [AceReporter::factory -handler heard]
    set res [list [kol_type $r] [expr {[AceReporter::ident $r] == $r}] [AceReporter::set_as_default $r]]
    lappend res [expr {[AceReporter::use_default] == $r}]
    # Destroying the default reporter restores the built-in one first.
    ~AceReporter $r
    set builtin [AceReporter::use_default]
    lappend res [expr {$builtin != $r}] [lindex [run kol_type $r] 0] $::errorCode
    lappend res [lindex [run ~AceReporter $builtin] 0] $::errorCode [expr {$builtin == $before}]
    ~AceReporter $r2
    set res
} -result [list $TR 1 0 1 1 1 {KOL kol_type NO_STRING} 1 {KOL ~AceReporter LENT} 1]

test reporter-2 "progress switch, a strict negative value" -body {
    set r [list [AceReporter::is_progress] [AceReporter::set_progress 0] [AceReporter::is_progress]]
    lappend r [run AceReporter::set_progress -2] $::errorCode
    AceReporter::set_progress 1
    set r
} -result {1 0 0 {1 -2} {KOL AceReporter::set_progress -2}}

test timer-1 "timers: one per name, runs counted, report lines" -body {
    set n [count_of $TT]
    set t [AceTimer::get kt.one]
    set r [list [expr {[AceTimer::get kt.one] == $t}] [expr {[count_of $TT] - $n}] [kol_type $t]]
    lappend r [AceTimer::report $t] [AceTimer::start $t] [AceTimer::start $t] [AceTimer::stop $t]
    lappend r [regexp {^ - +1 +[0-9.]+ [0-9]+ [0-9]+ named  $} [AceTimer::report $t named]]
    set long [string repeat L 300]
    lappend r [string match "* $long  " [AceTimer::report $t $long]]
    lappend r [AceTimer::reset $t] [AceTimer::get_sec $t] [AceTimer::time kt.one] [AceTimer::time kt.never]
    lappend r [lindex [run AceTimer::get [string repeat x 481]] 0] $::errorCode
} -result [list 1 1 $TT {} 0 0 0 1 1 0 0.0 0.0 0.0 1 [list KOL AceTimer::get $TT NO_OBJECT]]

test timer-2 "ace_time: results, errors, -reset in whole microseconds; names add up" -body {
    set r [list [ace_time kt.script {expr {6 * 7}}] [run ace_time kt.script {error oops {} {MY CODE}}] $::errorCode]
    lappend r [string match "*oops*ace_time kt.script*" $::errorInfo]
    ace_time kt.script {after 20}
    lappend r [expr {[AceTimer::get_sec [AceTimer::get kt.script]] >= 0.02}]
    set us [ace_time kt.reset {after 5} -reset]
    lappend r [expr {[string is integer $us] && $us >= 5000}] [AceTimer::get_sec [AceTimer::get kt.reset]]
    lappend r [run ace_time kt.reset {error again} -reset] [AceTimer::get_sec [AceTimer::get kt.reset]]
    lappend r [expr {[ace_time kt.reset {} -reset] >= 0}]
    lappend r [run ace_time [string repeat n 481] {set x 1}] $::errorCode
} -result {42 {1 oops} {MY CODE} 1 1 1 0.0 {1 again} 0.0 1 {1 {}} {KOL ace_time NO_OBJECT}}

test timer-3 "ace_timer sets the timer switches; ace_timers lists started timers" -body {
    set r [list [ace_timer {kt.a kt.b}] [get_trace_flag TIMER_kt.a] [get_trace_flag kt.b]]
    lappend r [ace_timer kt.a -off] [get_trace_flag TIMER_kt.a]
    # A switch name longer than the tracer takes is refused, nothing set.
    lappend r [lindex [run ace_timer [string repeat y 300]] 0] $::errorCode
    set e [lsearch -inline -index 5 [ace_timers] kt.script]
    lappend r [lrange $e 0 1] [lsearch -index 5 [ace_timers] kt.never]
    AceTimer::calibrate 10
    lappend r [lsearch -index 5 [ace_timers] kt.script] [expr {[AceTimer::measure_speed] > 0}] [AceTimer::clear]
} -result {0 1 1 0 0 1 {KOL ace_timer -1} {- 3} -1 -1 1 0}

test trace-1 "trace switches: set, read, listed" -body {
    set r [list [ace_trace "KT_A KT_B" 3] [get_trace_flag KT_A] [get_trace_flag KT_B] [get_trace_flag KT_NOBODY]]
    lappend r [ace_trace KT_C] [get_trace_flag KT_C] [lsearch -inline -index 0 [ace_traces] KT_A]
    # A refused character sets nothing and still answers 0.
    lappend r [ace_trace {KT_$D} 5] [lsearch -index 0 [ace_traces] KT_NOBODY] [make_trace_threadsafe]
} -result {0 3 3 0 0 1 {KT_A 3} 0 -1 0}

test analysis-1 "time analysis: levels, labels, offsets and the second clock" -body {
    time_analysis_reset
    time_analysis_switch 1
    time_analysis_open A
    time_analysis_message B
    time_analysis_close
    time_analysis_message lead
    time_analysis_open C
    time_analysis_close
    time_analysis_switch 0
    set l [get_time_analysis]
    set start [lindex $l 0]
    set a [lindex $l 1]
    set kids [lindex $a 2]
    set r [list [lrange $start 0 1] [lrange $a 1 1] [lindex $a 3] [llength $kids] \
               [lindex $kids 0 1] [lindex $kids 1 1] [lindex $l 3 3] [lindex $l end 1] [get_time_analysis]]
    time_analysis_switch 1 -inproc
    time_analysis_message X -inproc
    lappend r [use_time_analysis] [use_time_analysis -inproc]
    time_analysis_switch 0 -inproc
    set l [get_time_analysis -inproc -offset 1000 -with_auxilary]
    lappend r [llength [lindex $l 0]] [expr {[lindex $l 1 0] >= 1000}] [lindex $l 1 1]
} -result {{-1 START} A A 2 B ---END--- lead STOP {} 0 1 6 1 X}

test analysis-2 "restricted mode drops the closes only" -body {
    time_analysis_reset
    time_analysis_switch 1
    set r [time_analysis_set_restricted 1]
    time_analysis_open A
    time_analysis_close
    time_analysis_set_restricted 0
    time_analysis_switch 0
    set l [get_time_analysis]
    lappend r [lindex $l 1 1] [lsearch -all -inline -index 1 [lindex $l 1 2] ---END---]
} -result {1 A {}}

test alloc-1 "allocator switches and statistics" -body {
    set ::heard {}
    set r [list [ace_alloc_warning] [ace_alloc_warning 0] [ace_alloc_init 0] [ace_alloc_init] [ace_alloc_clean]]
    lappend r [ace_alloc_debug 16] [set_array_mem_check 1] [get_array_mem_check] [set_type_mem_check 0] \
        [get_type_mem_check] [ace_alloc_show -report heard] [lindex $::heard 0]
    # Without -report the lines are dropped: the command still succeeds.
    lappend r [ace_alloc_show] [set_array_mem_check 0]
} -result {2048 0 0 0 0 0 0 1 0 0 0 {No debug info for malloc ready} 0 0}

test registry-1 "registry: type, counts and listing; unknown handles" -body {
    set t [AceTimer::get kt.registry]
    set ::heard {}
    set n [kol_structures_show -report heard]
    set r [list [expr {$n == [llength $::heard]}] [expr {"$t->$TT" in $::heard}]]
    lappend r [run kol_type 0] $::errorCode [lindex [run kol_type 12345] 0]
    lappend r [kol_encoding] [kol_encoding x -final] [kol_get_encoding] [expr {[qv_is_debug] in {0 1}}]
    lappend r [lindex [run kol_type] 0] [string match "Gets the type*" [lindex [run kol_type -help] 1]]
} -result {1 1 {1 {}} {KOL kol_type NO_STRING} 1 0 0 utf-8 1 1 1}

test checks-1 "allocator lines in order, unstarted timers under ALL_TIMERS, counts, debug build" -body {
    set ::heard {}
    ace_alloc_show -report heard
    set kinds {}
    foreach l $::heard { lappend kinds [lindex [split $l \t] 0] }
    # Pool lines, if any, come between the lead line and the two totals.
    set r [list [lindex $::heard 0] [lrange $kinds end-1 end] \
               [expr {[lsort -unique [lrange $kinds 1 end-2]] in {{} HEAD}}] [expr {[llength $kinds] >= 3}]]
    AceTimer::get kt.unstarted
    lappend r [lsearch -index 5 [ace_timers] kt.unstarted]
    ace_trace ALL_TIMERS 1
    lappend r [expr {[lsearch -index 5 [ace_timers] kt.unstarted] >= 0}]
    ace_trace ALL_TIMERS 0
    set t [AceTimer::get kt.keep]
    ace_time kt.keep {after 5}
    set before [AceTimer::get_sec $t]
    lappend r [run ace_time kt.keep {error x}] [expr {[AceTimer::get_sec $t] >= $before && $before > 0}]
    set n [count_of $TR]
    set rep [AceReporter]
    lappend r [expr {[count_of $TR] - $n}]
    ~AceReporter $rep
    # The build type decides the flag: CMake passes what it expects.
    lappend r [expr {[count_of $TR] - $n}] [expr {[qv_is_debug] == $::env(QV_EXPECT_DEBUG)}]
} -result [list {No debug info for malloc ready} {SYSTEM ACEMEM} 1 1 -1 1 {1 x} 1 1 0 1]

# Last: cancelling the group removes its commands.
test group-2 "cancel deletes the 102 commands once" -body {
    list [Kol::cancel] [info commands ace_time] [info commands Kol::ace_time] [info commands Kol::cancel]
} -result {102 {} {} {}}

set failed $::tcltest::numTests(Failed)
cleanupTests
exit [expr {$failed > 0}]
