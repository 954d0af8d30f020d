# Releasing a session's context and widening a field's flex form, over the
# data set the fixture step writes.
source [file join [file dirname [info script]] test_support.tcl]

set D $::env(QV_SESSION_DATA)

# A live session of a template of the ldb list, its managers and a
# reporter that collects the check reports.
proc loaded {ldb template} {
    set d [DareDataManager]
    set m [DastSessionManager]
    DareDataManager::load $d $ldb "" $::D 0 $m 0
    list $d $m [DastSessionManager::get_session $m [DastSessionManager::create_session $m $template 0]]
}
proc done {d m} {
    ~DastSessionManager $m
    ~DareDataManager $d
}

test context-1 "clear_context gives 2 after a selection, then 0; the context is whole again" -body {
    lassign [loaded count.ldb count] d m s
    set all [DastSession::get_context_size $s]
    set r [list [DastSession::clear_context $s]]
    ~DastResult [DastSession::search $s {"" ka} {empty exact}]
    lappend r [DastSession::select $s kind] [expr {[DastSession::get_context_size $s] < $all}]
    lappend r [DastSession::clear_context $s] [expr {[DastSession::get_context_size $s] == $all}] \
        [DastSession::clear_context $s]
    # The release is one step: undo narrows the context again.
    ~DastResult [DastSession::undo $s 0]
    lappend r [expr {[DastSession::get_context_size $s] < $all}] [lindex [run DastSession::clear_context] 0]
    done $d $m
    set r
} -result {0 0 1 2 1 0 1 1}

test flexform-1 "set_flexform_fields: refusals keep the fields as they were; a second call fails" -body {
    lassign [loaded words.ldb words] d m s
    set ::heard {}
    set rep [AceReporter -handler heard]
    set before [AceReporter::use_default]
    AceReporter::set_as_default $rep
    set start [DastSession::get_flexform_fields $s name]
    set r {}
    # {field names} -> the error code's last word; each leaves the field as it was.
    foreach {field names} [list nosuch KEY name {} name {KEY NOSUCH} name "\{KEY" name {KEY KEY_X}] {
        set ::heard {}
        lappend r [list [lindex [run DastSession::set_flexform_fields $s $field $names] 0] \
            [expr {[DastSession::get_flexform_fields $s name] eq $start}] [llength $::heard]]
    }
    lappend r [DastSession::set_flexform_fields $s name {KEY REVERSED}] [DastSession::get_flexform_fields $s name]
    lappend r [lindex [run DastSession::set_flexform_fields $s name KEY] 0] [DastSession::get_flexform_fields $s name]
    # A clone searches the same base fields.
    set c [DastSession::clone $s]
    lappend r [DastSession::get_flexform_fields $c name]
    ~DastSession $c
    AceReporter::set_as_default $before
    ~AceReporter $rep
    done $d $m
    list $start $r
} -result {0 {{1 1 1} {1 1 0} {1 1 1} {1 1 0} {1 1 1} 2 {0 2 1} 1 {0 2 1} {0 2 1}}}

set failed $::tcltest::numTests(Failed)
cleanupTests
exit [expr {$failed > 0}]
