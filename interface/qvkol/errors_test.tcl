# Errors that say why: every failing command sets an error code ({KOL name
# WRONGARGS}, {KOL name BAD_HANDLE}, {KOL name ERROR} or the command's own),
# and what the kernel reported while the command ran stands in the error
# information, after the command's own message.
source [file join [file dirname [info script]] test_support.tcl]

set D $::env(QV_SESSION_DATA)
# The error code and error information of a failing script, "ok" when it ran.
proc failure {script} {
    if {![catch {uplevel 1 $script} msg opts]} { return ok }
    list $msg [dict get $opts -errorcode] [dict get $opts -errorinfo]
}
proc drop {args} {}
set before [AceReporter::use_default]
set quiet [AceReporter -handler drop]
AceReporter::set_as_default $quiet
set dm [DareDataManager]
set sm [DastSessionManager]
DareDataManager::load $dm words.ldb "" $D 0 $sm 0
set s [DastSessionManager::get_session $sm [DastSessionManager::create_session $sm words 0]]

test errors-1 "usage errors and refused handles get their codes" -body {
    set r {}
    lappend r [lrange [lindex [failure {DareDataManager::load}] 1] 0 2]
    lappend r [lrange [lindex [failure {DastSession::get_num_fields 12345}] 1] 0 2]
    lappend r [lrange [lindex [failure {DastSession::get_num_fields $sm}] 1] 0 2]
} -result {{KOL DareDataManager::load WRONGARGS} {KOL DastSession::get_num_fields BAD_HANDLE} {KOL DastSession::get_num_fields BAD_HANDLE}}

test errors-2 "a missing file: a code, and the kernel's reason names the file" -body {
    set d [DareDataManager]
    set m [DastSessionManager]
    lassign [failure {DareDataManager::load $d nosuch_list.ldb "" $D 0 $m 0}] msg code info
    list [lrange $code 0 1] [string match "*the kernel said:*nosuch_list.ldb*" $info]
} -result {{KOL DareDataManager::load} 1}

test errors-3 "a malformed session text: the kernel's reason names the bad word" -body {
    lassign [failure {DastSession::config_session $s "FIELDS\t\{\n\tname\t\{\n\t\tBUILD_FIELD\tNO_SUCH_FIELD\n\t\}\n\}\n"}] msg code info
    list [lrange $code 0 1] [string match "*the kernel said:*NO_SUCH_FIELD*" $info]
} -result {{KOL DastSession::config_session} 1}

test errors-4 "a newcomer's slips name the word and what there is, each with its code" -body {
    set s [DastSessionManager::get_session $sm [DastSessionManager::create_session $sm words 0]]
    set r {}
    foreach {script pattern} {
        {DastSession::search $s {abbreviate "" ""} {approxx - -}}
        {Unknown call mode "approxx" for field 0; the modes are noop, none, null, empty, arrayop, exact, *}
        {DastSession::search $s {a b c d} {? ? ? ?}}
        {4 queries given for a session of 3 fields}
        {DastSession::search $s {abbreviate "" ""} {? - -} -delay_transfrom}
        {Too many arguments for DastSession::search:*Unknown option "-delay_transfrom"; the options are -delay_transform, -help*}
    } {
        lassign [failure $script] msg code
        lappend r [string match $pattern $msg] [lindex $code 2]
    }
    # An unknown field: the Part's -1, and the reason names the fields there are.
    lassign [failure {DastSession::select $s nosuch}] msg code info
    lappend r $msg [string match "*Unrecognized session field: nosuch\nThe session's fields are name, reversed, key)*" $info]
} -result {1 BAD_MODE 1 BAD_COUNT 1 BAD_OPTION -1 1}

test errors-5 "the default reporter writes each report as one line to standard error" -body {
    # A process of its own, so that its two streams can be told apart.
    set script [string map [list @D@ [list $D]] {
        package require Qvcppt
        set dm [DareDataManager]
        set sm [DastSessionManager]
        DareDataManager::load $dm words.ldb "" @D@ 0 $sm 0
        set s [DastSessionManager::get_session $sm [DastSessionManager::create_session $sm words 0]]
        puts [catch {DastSession::select $s nosuch}]
        puts [catch {DastSession::select $s other}]
    }]
    set err [file join [temporaryDirectory] errors-5.err]
    set out [exec [info nameofexecutable] << $script 2> $err]
    set c [open $err]
    set e [read $c]
    close $c
    file delete $err
    # The warnings carry no line end of their own: each still stands on a line.
    list $out [lsearch -all -inline [split $e \n] {*session field*}] [string index $e end]
} -result [list "1\n1" {{Unrecognized session field: nosuch} {Unrecognized session field: other}} "\n"]

AceReporter::set_as_default $before
set failed $::tcltest::numTests(Failed)
cleanupTests
exit [expr {$failed > 0}]
