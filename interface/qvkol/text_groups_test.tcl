# The eight text-level groups: their own commands, their counts, cancelling
# and creation in one interpreter at a time.
package require tcltest 2
namespace import ::tcltest::*

proc fresh {} {
    set i [interp create]
    $i eval {package require Qvcppt}
    # The number of commands in every namespace.
    $i eval {
        proc all_commands {{ns ::}} {
            set n [llength [info commands ${ns}::*]]
            foreach c [namespace children $ns] { incr n [all_commands $c] }
            return $n
        }
    }
    return $i
}
proc run {i args} {
    set rc [catch {$i eval $args} r]
    list $rc $r
}

# Group, entries (plain commands and twins), and one command of the group
# with its twin.
set groups {
    kol_tera   178 TeraTransform::factory
    kol_map     82 TeraMapConfig
    kol_auto    50 TeraAuto::recall
    kol_edit    52 TeraEdit::recall
    kol_multi   46 TeraMulti::recall
    kol_word    48 TeraWord::leven
    kol_index   26 TeraIndex::make
    kol_result  56 TeraResult::list
}
set stamp {^[A-Z][a-z]{2} [ 1-3][0-9] [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}$}

test groups-1 "each group: version, its twin, built, and cancel with its count" -body {
    set r {}
    foreach {g n cmd} $groups {
        set a [fresh]
        set before [$a eval all_commands]
        set row [list $g [$a eval ${g}::version] [$a eval Kol::${g}::version] [$a eval Kol::${g}::version ??] \
            [regexp $stamp [$a eval ${g}::built]] [llength [$a eval [list info commands $cmd]]] \
            [llength [$a eval [list info commands Kol::$cmd]]]]
        lappend row [$a eval ${g}::cancel] [expr {$before - [$a eval all_commands]}] \
            [$a eval [list info commands $cmd]] [$a eval [list info commands Kol::$cmd]] \
            [$a eval [list info commands ${g}::*]]
        interp delete $a
        lappend r $row
    }
    join $r \n
} -result [join [lmap {g n cmd} $groups {list $g 90.0 {} {} 1 1 1 $n $n {} {} {}}] \n]

test groups-2 "a group command refuses arguments and cancels nothing then" -body {
    set a [fresh]
    list [run $a kol_map::cancel x] [run $a kol_map::version ??] [llength [$a eval info commands TeraMap::*]]
} -result [list \
    [list 1 "Too many arguments for kol_map::cancel: last 1 arguments cannot be assigned\nUsage:\n"] \
    [list 1 "Too many arguments for kol_map::version: last 1 arguments cannot be assigned\nUsage:\n"] 12] \
  -cleanup {interp delete $a}

test groups-3 "cancel leaves the other groups; a second interpreter gets a group only after cancel" -body {
    set a [fresh]
    set b [fresh]
    set r [list [$b eval {info commands TeraMapConfig}] [$a eval kol_map::cancel] \
        [$a eval {info commands TeraMapConfig}] [$a eval {info commands Kol::TeraMapConfig}] \
        [$a eval kol_edit::version]]
    set c [fresh]
    lappend r [$c eval {info commands TeraMapConfig}] [$b eval {info commands TeraMapConfig}]
    interp delete $c
    interp delete $b
    set r
} -result {{} 82 {} {} 90.0 TeraMapConfig {}} -cleanup {interp delete $a}

test groups-4 "a command still to come says so; its twin answers an empty list" -body {
    set a [fresh]
    # The first of these that is still to come.
    set c ""
    foreach name {DastCombination::copy DareFlexConfig::do_completion DastCombination::get_field_name} {
        if {[$a eval [list catch $name m o]] && [lindex [$a eval {dict get $o -errorcode}] end] eq "NOT_BUILT"} {
            set c $name
            break
        }
    }
    if {$c eq ""} { return ok }
    set r [list [run $a $c 1] [run $a Kol::$c] [$a eval [list catch $c m o]; $a eval {dict get $o -errorcode}]]
    expr {$r eq [list [list 1 "Command '$c' is not built yet"] {0 {}} [list KOL $c NOT_BUILT]] ? "ok" : $r}
} -result ok \
  -cleanup {interp delete $a}

set failed $::tcltest::numTests(Failed)
cleanupTests
exit [expr {$failed > 0}]
