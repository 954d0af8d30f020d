# Tcl plug-ins of the interpreter that loaded the package: transformations
# made of procs of this script, nested plug-in calls, names that are no proc
# of the script, and calls of other threads served by this thread's event
# loop.
package require tcltest 2
namespace import ::tcltest::*
package require Qvcppt

# 1 when the command fails.
proc fails {args} { expr {[catch {uplevel 1 $args}] == 1} }

proc up {s} { string toupper $s }
# Calls another Tcl transformation while it transforms: the kernel calls a
# Tcl plug-in from inside one, on the same thread.
proc outer {s} {
    set t [TeraTransform::factory up]
    set r [TeraTransform::code $t "<$s>"]
    ~TeraTransform $t
    set r
}
proc len {s} { string length $s }

test plugin-1 "a proc becomes a transformation; a nested plug-in call returns" -body {
    set t [TeraTransform::factory up]
    set o [TeraTransform::factory "outer"]
    set n [TeraTransform::factory "len extra"]
    set r [list [TeraTransform::code $t abc] [TeraTransform::code $o abc] [TeraTransform::eval $n abcd]]
    ~TeraTransform $t
    ~TeraTransform $o
    ~TeraTransform $n
    set r
} -result {ABC <ABC> 4}

test plugin-2 "built-ins and unknown names make no transformation and run nothing" -body {
    unset -nocomplain ::pwned
    set out {}
    foreach name {exec eval "if 1" subst "set ::pwned" nosuch "up*"} {
        lappend out [fails TeraTransform::factory $name]
    }
    list $out [info exists ::pwned]
} -result {{1 1 1 1 1 1 1} 0}

# The interpreter that initialised the package most recently evaluates the
# plug-ins, though the commands stay in the first; once it is deleted, the
# most recent living one (this one) takes over again.
test plugin-3 "a second interpreter that loads the package takes the plug-ins over, and gives them back when deleted" -body {
    interp create child
    child eval {package require Qvcppt; proc up {s} {return child}}
    set t [TeraTransform::factory up]
    set r [list [TeraTransform::code $t abc] [llength [child eval {info commands TeraTransform::*}]]]
    interp delete child
    lappend r [TeraTransform::code $t abc]
    ~TeraTransform $t
    set r
} -result {child 0 ABC}

# Kernel threads that this thread does not wait for hand their plug-in calls
# to it: its event loop runs them, in vwait and in update. A minute's timer
# ends a wait that nothing serves.
load $::env(QV_KOLPROBE) Kolprobe
proc counted_up {s} { incr ::served; string toupper $s }
proc poll_background {} {
    if {[kol_probe_background_done]} { set ::state done } else { after 5 poll_background }
}

test plugin-4 "a transformation on kernel threads is served while this thread waits in vwait" -body {
    set ::served 0
    set ::state waiting
    kol_probe_background counted_up 8 4
    set timeout [after 60000 {set ::state timeout}]
    after 5 poll_background
    vwait ::state
    after cancel $timeout
    set r [list $::state $::served]
    if {$::state eq "done"} { lappend r [kol_probe_background_result] }
    set r
} -result {done 8 {T0 T1 T2 T3 T4 T5 T6 T7}}

test plugin-5 "and while it runs update" -body {
    set ::served 0
    kol_probe_background counted_up 5 3
    set deadline [expr {[clock milliseconds] + 60000}]
    while {![kol_probe_background_done] && [clock milliseconds] < $deadline} {
        update
        after 2
    }
    set r [list [kol_probe_background_done] $::served]
    if {[kol_probe_background_done]} { lappend r [kol_probe_background_result] }
    set r
} -result {1 5 {T0 T1 T2 T3 T4}}

set failed $::tcltest::numTests(Failed)
cleanupTests
exit [expr {$failed > 0}]
