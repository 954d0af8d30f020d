# Procedures the Tcl tests share, with the test framework and the package (a
# child tclsh that runs bare sets ::bare first and gets no package).
# Procedures that read ::D (the session data set) or ::dir (the file's own
# temporary folder) need the file to set them first.
package require tcltest 2
namespace import ::tcltest::*
if {![info exists ::bare]} { package require Qvcppt }

# The return code and result of a command.
proc run {args} {
    set rc [catch {uplevel 1 $args} r]
    list $rc $r
}
# 1 when the command fails with the frame's unknown-handle error for h.
proc unknown_handle {h args} {
    set rc [catch {uplevel 1 $args} r]
    expr {$rc == 1 && [string match "*Unknown parameter '$h'*" $r]}
}
# The code of a failing command ({KOL name code}), or ok.
proc code {args} {
    if {[catch {uplevel 1 $args}]} { return [lindex $::errorCode 2] }
    return ok
}
# The other forms of `code` a test file may compare instead, chosen with
# `use_code form`: full, the whole error code; kol, {name code} of a KOL error
# code (any other whole); last, the last word of the error code, or ok.
proc code_full {args} {
    catch {uplevel 1 $args} r o
    dict get $o -errorcode
}
proc code_kol {args} {
    catch {uplevel 1 $args} r o
    set c [dict get $o -errorcode]
    expr {[lindex $c 0] eq "KOL" ? [list [lindex $c 1] [lindex $c end]] : $c}
}
proc code_last {args} {
    if {[catch {uplevel 1 $args}]} { return [lindex $::errorCode end] }
    return ok
}
proc use_code {form} {
    proc ::code {args} [info body ::code_$form]
}
# 1 when the command fails and its message (result or error info) holds text.
proc fails {text args} {
    set rc [catch {uplevel 1 $args} r]
    expr {$rc == 1 && [string match "*$text*" "$r\n$::errorInfo"]}
}
# Runs script with the default reporter collecting into ::heard.
proc heard {t} { lappend ::heard $t }
proc warnings {script} {
    set ::heard {}
    set old [AceReporter::use_default]
    set rep [AceReporter -handler heard]
    AceReporter::set_as_default $rep
    set rc [catch {uplevel 1 $script} r]
    AceReporter::set_as_default $old
    ~AceReporter $rep
    if {$rc} { return -code $rc $r }
    return $r
}
# A data manager and a session manager with the session data set loaded.
proc loaded {} {
    set d [DareDataManager]
    set m [DastSessionManager]
    DareDataManager::load $d words.ldb "" $::D 0 $m 0
    list $d $m
}
# An outside tool, run without the sanitizer preload of the test.
proc tool {args} {
    exec env -u LD_PRELOAD {*}$args
}
# Files of the test's own folder.
proc path {name} { file join $::dir $name }
proc wfile {name content} {
    set c [open [path $name] wb]
    puts -nonewline $c $content
    close $c
    return [path $name]
}
proc rfile {name} {
    set c [open [path $name] rb]
    set t [read $c]
    close $c
    return $t
}
