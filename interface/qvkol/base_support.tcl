# Helpers of the base group's tests (sourced; not a test file itself).
proc run {args} {
    set rc [catch {uplevel 1 $args} r]
    list $rc $r
}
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
