# The Tcl field method "KOL" in the interpreter that loaded the package: the
# method by name, its recall options, and the procs they may name (procs of
# this script only).
package require tcltest 2
namespace import ::tcltest::*
package require Qvcppt

# {code message} of the command.
proc outcome {args} {
    set rc [catch {uplevel 1 $args} r]
    list $rc $r
}

proc c300 {mode map q s} { return 300 }
proc prep_up {mode map q} { string toupper $q }
proc mark_br {mode map q s} { return "<$s>" }
proc del_q {q} {}

test kolmethod-1 "the method by name and by any case; no build options; its recall options listed" -body {
    set m [create_base_method kol]
    set r [list [string is wide -strict $m] \
        [DastBaseMethod::configure_build_options $m "" {}] \
        [lindex [outcome DastBaseMethod::configure_build_options $m -x {}] 0]]
    lappend r [llength [get_recall_options_help_strings KOL]]
} -result {1 0 1 4}

test kolmethod-2 "names that are no procs of the script are refused, listed prep, cmp, del, mark" -body {
    set m [create_base_method KOL]
    lassign [outcome DastBaseMethod::configure_recall_options $m "-mark m1 -del d1 -cmp exec -prep p1"] rc msg
    list $rc [string match "*The following commands are unknown:*p1, exec, d1, m1*" $msg]
} -result {1 1}

test kolmethod-3 "procs of the script, and empty or braced names, are taken" -body {
    set m [create_base_method KOL]
    list [DastBaseMethod::configure_recall_options $m "-prep prep_up -cmp c300 -del del_q -mark mark_br"] \
        [DastBaseMethod::configure_recall_options $m "-cmp {} -prep {{}} -mark {} -del {}"] \
        [lindex [outcome DastBaseMethod::configure_recall_options $m "-cmp c300 -bogus 1"] 0]
} -result {0 0 1}

set failed $::tcltest::numTests(Failed)
cleanupTests
exit [expr {$failed > 0}]
