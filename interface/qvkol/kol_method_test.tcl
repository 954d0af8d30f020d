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

# A base whose town field looks up with an edit method and rates with the
# KOL method (a prune strategy): searches run the town proc, and with four
# evaluation parts the parts' threads hand their comparisons to this thread,
# which serves them while it waits for the parts.
source [file join [file dirname [info script]] base_support.tcl]
set T [file join [temporaryDirectory] kol_method_[pid]]
file delete -force $T
file mkdir $T/b
source_file $T/words.tsv 300 7
set ::calls 0
# tclsh8.6 alone: town_cmp - 0 abo abolition gives 209, abo abode 205, abo x 0.
proc town_cmp {mode map q s} {
    incr ::calls
    expr {[string match "$q*" $s] ? 200 + [string length $s] : 0}
}
lassign [kol_town_base $T "-cmp town_cmp"] B K CONFIG

# {calls suggestions} of a search in a fresh session with the given number
# of evaluation parts and, with single set, each field's recall on a thread
# of its own; a suggestion is {name town}.
proc search_parts {parts name town {single 0}} {
    set before [DastParallelResource::get_multifield_eval_parts]
    set singleBefore [DastParallelResource::get_single_field_parallel]
    DastParallelResource::set_multifield_eval_parts $parts
    DastParallelResource::set_single_field_parallel $single
    set s [DastSession $::B 0]
    DastSession::config_session $s $::CONFIG
    set ::calls 0
    set r [DastSession::search $s [list $name $town ""] {> > -}]
    set out {}
    for {set k 0} {$k < [DastResult::get_num_suggs $r]} {incr k} {
        set g [DastResult::get_sugg $r $k]
        lappend out [list [DastSuggestion::get_field_rep $g 0] [DastSuggestion::get_field_rep $g 1]]
    }
    ~DastResult $r
    ~DastSession $s
    DastParallelResource::set_multifield_eval_parts $before
    DastParallelResource::set_single_field_parallel $singleBefore
    list $::calls [lsort $out]
}

test kolmethod-4 "a search rates through the town proc; four evaluation parts or fields recalled on threads of their own give the one-thread result" -body {
    lassign [search_parts 1 ba abo] calls1 one
    lassign [search_parts 4 ba abo] calls4 four
    lassign [search_parts 1 ba abo 1] callsF fields
    set prefixed 1
    foreach c $one { if {![string match abo* [lindex $c 1]]} { set prefixed 0 } }
    list [expr {$calls1 > 0}] [expr {$calls4 == $calls1}] [expr {$callsF == $calls1}] \
        [expr {[llength $one] > 0}] $prefixed [expr {$one eq $four}] [expr {$one eq $fields}] \
        [town_cmp - 0 abo abolition] [town_cmp - 0 abo x]
} -result {1 1 1 1 1 1 1 209 0}

# Compares through town_cmp after a Tcl transformation of the candidate: the
# kernel calls another Tcl plug-in while this one runs.
proc lower {s} { string tolower $s }
proc town_nested {mode map q s} {
    incr ::nested
    set t [TeraTransform::factory lower]
    set r [TeraTransform::code $t $s]
    ~TeraTransform $t
    town_cmp $mode $map $q $r
}

test kolmethod-5 "a compare proc that makes the kernel call another Tcl plug-in returns, also from the parts' threads" -body {
    lassign [search_parts 1 ba abo] calls1 one
    DastBaseMethod::configure_recall_options $K "-cmp town_nested"
    set ::nested 0
    lassign [search_parts 4 ba abo] calls4 four
    DastBaseMethod::configure_recall_options $K "-cmp town_cmp"
    list [expr {$::nested == $calls1}] [expr {$calls4 == $calls1}] [expr {$one eq $four}]
} -result {1 1 1}

~DastBase $B
file delete -force $T

set failed $::tcltest::numTests(Failed)
cleanupTests
exit [expr {$failed > 0}]
