# Loading the package: groups, their own commands, several interpreters.
package require tcltest 2
namespace import ::tcltest::*

# Each interpreter loads the package itself; the groups go to the first.
proc fresh {} {
    set i [interp create]
    $i eval {package require Qvcppt}
    return $i
}

test load-1 "the package and its group answer" -body {
    set a [fresh]
    list [$a eval {package present Qvcppt}] [$a eval qvkol::version] [$a eval Kol::qvkol::version] \
        [$a eval Kol::version] [$a eval {package require qvkol}]
} -result {90.0 90.0 {} 90.0 90.0} -cleanup {interp delete $a}

test load-2 "build id is host, colon, build time; build type is empty" -body {
    set a [fresh]
    set id [$a eval quorvane_build_id]
    set built [$a eval qvkol::built]
    list [regexp {^[^:]+:(.*)$} $id -> tail] [expr {$tail eq $built}] \
        [regexp {^[A-Z][a-z]{2} [ 1-3][0-9] [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}$} $built] \
        [$a eval quorvane_build_type]
} -result {1 1 1 {}} -cleanup {interp delete $a}

test load-3 "a second interpreter gets nothing; after the first is deleted, a new one gets all" -body {
    set a [fresh]
    set b [fresh]
    set r [list [llength [$a eval {info commands qvkol::*}]] [llength [$b eval {info commands qvkol::*}]]]
    interp delete $a
    set c [fresh]
    lappend r [$c eval qvkol::version]
    interp delete $c
    interp delete $b
    set r
} -result {3 0 90.0}

test load-4 "cancel deletes the group's ten commands once; the twin deletes nothing" -body {
    set a [fresh]
    set r [list [$a eval Kol::qvkol::cancel] [$a eval qvkol::cancel] [$a eval {info commands quorvane_*}]]
    interp delete $a
    # The cancelled group goes to the next interpreter that loads the package.
    set b [fresh]
    lappend r [$b eval qvkol::cancel] [$b eval {info commands qvkol::*}]
} -result {{} 10 {} 10 {}} -cleanup {interp delete $b}

test load-5 "a surplus word is an argument error" -body {
    set a [fresh]
    list [$a eval {catch {qvkol::version x} m; set m}]
} -result [list "Too many arguments for qvkol::version: last 1 arguments cannot be assigned\nUsage:\n"] \
  -cleanup {interp delete $a}

test load-6 "Qvcpptd loads beside Qvcppt, in either order, and shares its commands and objects" -body {
    set a [fresh]
    set r [list [$a eval {package require Qvcpptd}] [$a eval {package present Qvcppt}] \
        [$a eval {lsort [package names]}] ]
    set r [list [lindex $r 0] [lindex $r 1] [expr {"Qvcpptd" in [lindex $r 2]}]]
    # Qvcpptd first, then Qvcppt, in a process of its own: one set of commands,
    # a handle made before the second load still works after it.
    set script {
        puts [package require Qvcpptd]
        set t [TeraMap]
        puts [package require Qvcppt]
        puts [list [TeraMap::ident $t] [llength [info commands qvkol::*]]]
        ~TeraMap $t
    }
    lassign [split [string trim [exec [info nameofexecutable] << $script]] \n] first second third
    lappend r $first $second [expr {[lindex $third 1] > 0}]
} -result {90.0 90.0 1 90.0 90.0 1} -cleanup {interp delete $a}

set failed $::tcltest::numTests(Failed)
cleanupTests
exit [expr {$failed > 0}]
