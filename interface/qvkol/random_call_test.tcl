# A seeded random caller of the whole package (random_calls.tcl), each seed
# in a child tclsh: every call must return or raise, the child must end
# normally and, under the sanitizers, without a report. The seeds are fixed;
# QV_RANDOM_SEED (a list of seeds) runs others, QV_RANDOM_CALLS sets the
# number of calls per seed.
package require tcltest 2
namespace import ::tcltest::*

set D $::env(QV_SESSION_DATA)
set here [file dirname [file normalize [info script]]]
# 9, 42, 50, 55, 70, 572, 623, 326, 1292, 1468, 1800 and 2642 once found
# faults: output quadratic in a text's length, a result left behind by a
# throwing reporter, requests beyond the machine's memory, a mapped file
# truncated by a writer under its reader, a reporter's error leaving a
# destructor, a query view outliving its query, a file's destructor ending in
# terminate, the memory of objects still held at exit freed under them, a
# merge over a line input that never ended, a list argument freed by a
# reporter's script while it was read, a count below the smallest int, and a
# base left behind by a throwing reporter.
set seeds [expr {[info exists ::env(QV_RANDOM_SEED)] ? $::env(QV_RANDOM_SEED) : {1 5 6 27 9 42 50 55 70 572 623 326 1292 1468 1800 2642}}]
# Seeds run with callbacks that make random calls too (QV_RANDOM_NESTED):
# 8129 once found a multi-word recall's result left behind when the recall
# threw, 11665 a reporter's procedure whose build waited for workers that
# waited to report to that reporter, 12466 a reporter's procedure (reached
# through the allocation warnings) that changed the map configuration a step
# was inserting into.
set nestedSeeds [expr {[info exists ::env(QV_RANDOM_SEED)] ? {} : {8129 11665 12466}}]
set calls [expr {[info exists ::env(QV_RANDOM_CALLS)] ? $::env(QV_RANDOM_CALLS) : 3000}]
# Each seed stops making calls after this many seconds.
set seconds 20

set runs {}
foreach seed $seeds { lappend runs $seed {} }
foreach seed $nestedSeeds { lappend runs $seed nested }
foreach {seed mode} $runs {
    test random-$seed$mode "seed $seed $mode: $calls random calls return or raise, the process lives" -body {
        # The calls get a directory inside one of the seed's own: a path they
        # take as a file-name prefix leaves its files beside the directory,
        # and those go with the outer one.
        set top [file join [temporaryDirectory] qv_random_[pid]_$seed]
        set dir [file join $top w]
        file delete -force $top
        file mkdir $dir
        set nestedBefore [info exists ::env(QV_RANDOM_NESTED)]
        if {$mode eq "nested"} { set ::env(QV_RANDOM_NESTED) 1 }
        set rc [catch {exec [info nameofexecutable] [file join $here random_calls.tcl] $seed $calls $seconds \
                           $D $dir </dev/null 2>@1} out opts]
        if {$mode eq "nested" && !$nestedBefore} { unset ::env(QV_RANDOM_NESTED) }
        file delete -force $top
        set last [lindex [split [string trim $out] \n] end]
        if {$rc || ![string match "done *" $last] || [string match "*Sanitizer*" $out]} {
            return [list FAILED [expr {$rc ? [dict get $opts -errorcode] : ""}] [string range $out end-4000 end]]
        }
        lindex $last 0
    } -result done
}

set failed $::tcltest::numTests(Failed)
cleanupTests
exit [expr {$failed > 0}]
