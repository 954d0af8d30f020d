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
