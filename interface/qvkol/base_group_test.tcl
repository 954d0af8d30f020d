# The base group's registration: its names and twins, its cancel, and no
# name shared with another group.
package require tcltest 2
namespace import ::tcltest::*
package require Qvcppt

# Every command of the interpreter, namespaces included, without the
# leading "::".
proc allcmds {{ns ::}} {
    set out [lmap c [info commands ${ns}::*] {string trimleft $c :}]
    foreach child [namespace children $ns] {lappend out {*}[allcmds $child]}
    lsort -unique $out
}

test group-2 "no name in two groups: the groups' cancels together remove each command once (run first)" -body {
    set before [allcmds]
    set cancels [lmap c $before {
        if {[llength [split [string map {:: \x01} $c] \x01]] == 2 && [string match *::cancel $c] && ![string match Kol::*::* $c]} {
            set c
        } else continue
    }]
    set sum 0
    foreach c $cancels {incr sum [$c]}
    expr {$sum == [llength $before] - [llength [allcmds]]}
} -result 1

test group-1 "141 names with twins; twins answer without touching data; cancel and reload" -body {
    # The groups go to the next interpreter once this one cancelled them.
    set k [interp create]
    $k eval {package require Qvcppt}
    $k eval [list proc allcmds {{ns ::}} [info body allcmds]]
    set before [$k eval allcmds]
    set n [$k eval kol_base::cancel]
    set after [$k eval allcmds]
    set gone [lmap c $before {if {$c in $after} continue; set c}]
    set plain [lmap c $gone {if {[string match Kol::* $c]} continue; set c}]
    set r [list $n [llength $gone] [llength $plain]]
    lappend r [llength [lmap c $plain {if {"Kol::$c" in $gone} {set c} else continue}]]
    lappend r [expr {"DastBaseMethod" in $plain || "DastBaseMethod::ident" in $plain}]
    set i [interp create]
    $i eval {package require Qvcppt}
    set failing {}
    foreach c $plain {
        if {[catch {$i eval [list Kol::$c]} m]} {lappend failing $c}
    }
    lappend r $failing [$i eval {Kol::kol_base::cancel}] [llength [$i eval {info commands DastBase}]]
    lappend r [$i eval {kol_base::cancel}] [$i eval {info commands DastBase}] [$i eval {info commands Kol::DastBase}]
    interp delete $i
    interp delete $k
    set r
} -result {282 282 141 141 0 {} {} 1 282 {} {}}

set failed $::tcltest::numTests(Failed)
cleanupTests
exit [expr {$failed > 0}]
