# Helpers of the base group's tests (sourced; not a test file itself), over
# the procedures all Tcl tests share.
source [file join [file dirname [info script]] test_support.tcl]
# Runs a command outside the sanitizer preload of the test process.
proc sh {args} {
    exec -ignorestderr env -u LD_PRELOAD {*}$args
}
# A reporter handler: collects the messages.
proc lines {args} {lappend ::lines [lindex $args 0]}
proc checks {args} {lappend ::checks [lindex $args 0]}
proc write {file text} {
    set f [open $file w]
    fconfigure $f -translation lf
    puts -nonewline $f $text
    close $f
}
proc slurp {file} {
    set f [open $file rb]
    set t [read $f]
    close $f
    set t
}
# A seeded source of n records: a word, one of twenty towns, a number (some
# empty), from the word list.
proc source_file {file n seed} {
    expr {srand($seed)}
    set words {}
    set f [open /usr/share/dict/american-english]
    while {[gets $f w] >= 0} {if {[regexp {^[a-z]{3,10}$} $w]} {lappend words $w}}
    close $f
    set towns [lrange $words 100 119]
    set text ""
    for {set i 0} {$i < $n} {incr i} {
        set w [lindex $words [expr {int(rand() * [llength $words])}]]
        set t [lindex $towns [expr {int(rand() * 20)}]]
        set c [expr {rand() < 0.1 ? "" : int(rand() * 500)}]
        append text "$w\t$t\t$c\n"
    }
    write $file $text
}
set FIELDS {name town code}
# A base over the three fields, each BASIC|CHANGING|FULL|INDEXED with an
# EDIT method, built from src into dir.
proc built {dir src args} {
    file mkdir $dir
    set b [DastBase -access_dir $dir -version v1 $::FIELDS]
    foreach f $::FIELDS {
        DastBase::assign $b $f "basic|changing|full|indexed"
        DastBase::configure_field $b $f [create_base_method EDIT]
    }
    list $b [DastBase::make $b {*}$args $src]
}
# A base of the rows of T/words.tsv (name town code) whose town field looks
# up with an edit method and rates with a KOL method set up by kol_options (a
# prune strategy): {base method session-configuration}.
proc kol_town_base {T kol_options} {
    set B [DastBase -access_dir $T/b -version v1 {name town code}]
    foreach f {name town code} { DastBase::assign $B $f "basic|changing|full|indexed" }
    DastBase::configure_field $B name [create_base_method EDIT]
    DastBase::configure_field $B code [create_base_method EDIT]
    set K [create_base_method KOL]
    DastBaseMethod::configure_recall_options $K $kol_options
    DastBase::configure_field $B town [get_prune_strategy 2 [create_base_method EDIT] $K]
    DastBase::make $B $T/words.tsv
    DastBase::make_all_access $B
    set C "FIELDS\t\{\n"
    foreach f {name town code} { append C "\t$f\t\{\n\t\tBUILD_FIELD\t$f\n\t\}\n" }
    append C "\}\nCOMBINATIONS\t\{\n\tall\t\{\n\t\tFIXED_CONFIG\t\{\n\t\t\tLOGIC\t(name&town)\n\t\t\}\n\t\}\n\}\n"
    list $B $K $C
}
