# The script engine commands over a Tcl engine of this interpreter: the
# engine's globals, the legacy encoding check, session hooks with what they
# may run and return, and the handle's end.
source [file join [file dirname [info script]] test_support.tcl]

set D $::env(QV_SESSION_DATA)

lassign [loaded] dm sm
# A new session of the template "words" (three fields).
proc session {} {
    DastSessionManager::get_session $::sm [DastSessionManager::create_session $::sm words 0]
}
set e [ScriptEngine::Tcl]

test engine-1 "the private constructor, the encoding check, precision, auto_path and garbage collection" -body {
    list [fails "no object of type" ScriptEngine] \
        [ScriptEngine::set_encoding $e utf-8] [fails "code -1 returned" ScriptEngine::set_encoding $e UTF-8] \
        [ScriptEngine::set_precision $e 5] $::qv_precision \
        [fails "code -1 returned" ScriptEngine::set_precision $e 1000] $::qv_precision \
        [ScriptEngine::append_auto_path $e {x\y}] [lindex $::auto_path end] \
        [fails "code -1 returned" ScriptEngine::append_auto_path $e ""] \
        [ScriptEngine::set_global_variable $e g v] $::g \
        [ScriptEngine::has_garbage_collection $e] [ScriptEngine::collect_garbage $e -force] \
        [ScriptEngine::collect_garbage $e] [ScriptEngine::log_class $e C] [ScriptEngine::unlog_class $e C]
} -result {1 0 1 5 5 1 5 0 x/y 1 0 v 0 0 0 0 0}

test engine-2 "the Java engine needs its library path; a session handle is no engine" -body {
    list [fails "" ScriptEngine::Java] \
        [fails "Invalid type" ScriptEngine::has_garbage_collection [session]]
} -result {1 1}

# The default hook: searches with what it is given and records its call.
proc session_search {s queries modes} {
    lappend ::seen [list [expr {$s == $::s}] [llength $queries] [llength $modes] [lindex $queries 0]]
    DastSession::search $s $queries $modes
}
proc outer {s queries modes} {
    set r [ScriptEngine::session_hook $::e $s $queries $modes]
    lappend ::seen inner-done
    set r
}
proc number {args} { return 12345 }
proc word {args} { return abc }
proc failing {args} { error "hook broke" }
# Hands back a recorded handle that is no result.
proc itself {s args} { return $s }

test hook-1 "the hook gets the session and two lists of three; its result passes to the caller" -body {
    set ::s [session]
    set ::seen {}
    set r [ScriptEngine::session_hook $e $::s {abbreviate "" ""} {! - -}]
    list $::seen [expr {[DastResult::ident $r] == $r}] [DastResult::get_num_suggs $r] [~DastResult $r]
} -match glob -result {{{1 3 3 abbreviate}} 1 * {}}

test hook-2 "a hook calling a hook on the same session; both results come back" -body {
    set ::s [session]
    set ::seen {}
    set r [ScriptEngine::session_hook $e $::s {abbreviate "" ""} {! - -} outer]
    list $::seen [expr {[DastResult::ident $r] == $r}] [~DastResult $r]
} -result {{{1 3 3 abbreviate} inner-done} 1 {}}

test hook-3 "failing hooks: an unrecorded integer, a word, a session handle, an error; the registry stays" -body {
    set s [session]
    set before [kol_structures_count]
    set out {}
    foreach h {number word itself failing} {
        lappend out [fails "Error running Tcl session hook." ScriptEngine::session_hook $e $s {a b c} {! ! !} $h]
    }
    lappend out [fails "hook broke" ScriptEngine::session_hook $e $s {a b c} {! ! !} failing]
    lappend out [expr {[kol_structures_count] eq $before}]
} -result {1 1 1 1 1 1}

test hook-4 "only procs of the scripts run: built-ins and unknown names are refused, nothing evaluated" -body {
    set s [session]
    unset -nocomplain ::pwned
    set out {}
    foreach h {if eval exec set nosuch session_* ""} {
        lappend out [fails "is not a proc of the scripts" \
                         ScriptEngine::session_hook $e $s {{set ::pwned 1} {} {}} {! - -} $h]
    }
    list $out [info exists ::pwned]
} -result {{1 1 1 1 1 1 1} 0}

test hook-5 "lists that do not fit the session's fields run no hook" -body {
    set s [session]
    set ::seen {}
    list [fails "2 queries given for a session of 3 fields" ScriptEngine::session_hook $e $s {a b} {! !}] \
        [fails "Unknown call mode \"approxx\" for field 0*" ScriptEngine::session_hook $e $s {a b c} {approxx - -}] \
        $::seen
} -result {1 1 {}}

test engine-3 "after ~ScriptEngine the handle is refused" -body {
    set e2 [ScriptEngine::Tcl]
    list [~ScriptEngine $e2] [unknown_handle $e2 ScriptEngine::set_precision $e2 1]
} -result {{} 1}

~DareDataManager $dm
set failed $::tcltest::numTests(Failed)
cleanupTests
exit [expr {$failed > 0}]
