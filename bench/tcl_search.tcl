# Searches from Tcl on the base of record_search: the misspellings that
# `record_search --dir DIR --keep --queries-out DIR/misspellings.tsv` writes
# are searched (name and country approximate) and their first five
# suggestions read, by parts (get_sugg, get_rep, get_quality,
# get_record_id, then ~DastResult) and at once (DastResult::list); then the
# cost of one command (get_num_suggs) with the timers off and on, and the
# registry's handle count afterwards; and the handles of a result of
# 20,000 suggestions read by parts, dropped with the result.
#
#   TCLLIBPATH=<build>/tcl tclsh8.6 bench/tcl_search.tcl DIR ?ROUNDS? ?CPP_MS?
#
# ROUNDS: passes over the queries (default 3; the best counts); CPP_MS: the
# milliseconds a search record_search printed, to set beside the Tcl figures.
package require Qvcppt

lassign $argv dir rounds cpp_ms
if {$dir eq ""} {
    puts stderr "usage: tcl_search.tcl DIR ?ROUNDS? ?CPP_MS?"
    exit 2
}
if {$rounds eq ""} { set rounds 3 }
set f [open [file join $dir misspellings.tsv]]
fconfigure $f -encoding utf-8
set queries [lmap line [split [string trimright [read $f] \n] \n] {lrange [split $line \t] 0 1}]
close $f

proc drop {text} {}
set quiet [AceReporter -handler drop]
set data [DareDataManager -rep $quiet]
set manager [DastSessionManager]
DareDataManager::load $data subdivisions.ldb "" $dir 1 $manager 0
set s [DastSessionManager::get_session $manager [DastSessionManager::create_session $manager subdivisions 0]]
# The number of handles the registry holds.
proc handles {} {
    set n 0
    foreach e [kol_structures_count] { incr n [lindex $e 1] }
    set n
}
set handles_before [handles]

proc by_parts {s name country} {
    set r [DastSession::search $s [list "" $name "" $country] {empty approx empty approx}]
    set n [expr {min(5, [DastResult::get_num_suggs $r])}]
    set out {}
    for {set k 0} {$k < $n} {incr k} {
        set g [DastResult::get_sugg $r $k]
        lappend out [list [DastSuggestion::get_record_id $g] [DastSuggestion::get_quality $g] [DastSuggestion::get_rep $g]]
    }
    ~DastResult $r
    set out
}
proc by_list {s name country} {
    set r [DastSession::search $s [list "" $name "" $country] {empty approx empty approx}]
    lmap x [lrange [lindex [DastResult::list $r] 2] 0 4] {list [lindex $x 0] [lindex $x 1] [lindex $x 3]}
}

# Searches per second of one pass with reader, the best of the rounds.
proc rate {reader} {
    global s queries rounds
    set best 0
    for {set i 0} {$i < $rounds} {incr i} {
        set t0 [clock microseconds]
        foreach q $queries { $reader $s {*}$q }
        set qps [expr {[llength $queries] * 1e6 / max(1, [clock microseconds] - $t0)}]
        set best [expr {max($best, $qps)}]
    }
    set best
}

# The two readers agree.
set same 1
foreach q [lrange $queries 0 49] { set same [expr {$same && [by_parts $s {*}$q] eq [by_list $s {*}$q]}] }
set parts_qps [rate by_parts]
set list_qps [rate by_list]

# One command: ns per call of get_num_suggs, timers off and on.
proc per_call {r n} {
    set t0 [clock microseconds]
    for {set i 0} {$i < $n} {incr i} { DastResult::get_num_suggs $r }
    expr {([clock microseconds] - $t0) * 1000.0 / $n}
}
set r [DastSession::search $s [list "" Bayren "" ""] {empty approx empty empty}]
set calls 200000
per_call $r 1000
set ns_off [per_call $r $calls]
ace_trace ALL_TIMERS 1
set ns_on [per_call $r $calls]
ace_trace ALL_TIMERS 0
~DastResult $r

# A large result read by parts: its end drops every part handle at once.
set big [DastResult 2]
DastResult::add_suggs $big 20000
set t0 [clock microseconds]
for {set k 0} {$k < 20000} {incr k} { DastResult::get_sugg $big $k }
set t1 [clock microseconds]
~DastResult $big
set t2 [clock microseconds]

set handles_after [handles]
puts [format "tcl_search queries=%d rounds=%d parts_qps=%.0f list_qps=%.0f agree=%d" \
    [llength $queries] $rounds $parts_qps $list_qps $same]
if {$cpp_ms ne ""} {
    puts [format "tcl_search cpp_qps=%.0f parts_vs_cpp=%.2f list_vs_cpp=%.2f" [expr {1000.0 / $cpp_ms}] \
        [expr {$parts_qps * $cpp_ms / 1000.0}] [expr {$list_qps * $cpp_ms / 1000.0}]]
}
puts [format "tcl_search get_num_suggs_ns timers_off=%.0f timers_on=%.0f" $ns_off $ns_on]
puts [format "tcl_search parts_20000 get_sugg_ms=%.1f del_ms=%.1f" [expr {($t1 - $t0) / 1e3}] [expr {($t2 - $t1) / 1e3}]]
puts "tcl_search handles before=$handles_before after=$handles_after"
puts "tcl_search kol_structures_count=[kol_structures_count]"
~DastSessionManager $manager
~DareDataManager $data
~AceReporter $quiet
