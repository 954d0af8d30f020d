# Searching a session from Tcl and reading its results: mode words, lists
# that do not fit, results read by parts and with DastResult::list, part
# handles ending with their result, and the session's cached result.
source [file join [file dirname [info script]] test_support.tcl]

set D $::env(QV_SESSION_DATA)
set TR "class DastResult * __ptr64"

# A new session of the template "words" (fields name, reversed, key).
proc session {} {
    DastSessionManager::get_session $::sm [DastSessionManager::create_session $::sm words 0]
}
set dm [DareDataManager]
set sm [DastSessionManager]
DareDataManager::load $dm words.ldb "" $D 0 $sm 0
# A word of the data set and a misspelling of it that finds five records.
set word abbreviate
set typo abreviate

# The status of field i in a list of a whole result.
proc status_of {l i} { lindex $l 1 1 $i }

test modes-1 "mode words as the two mode columns of list report them; the empty mode drops the query" -body {
    set out {}
    foreach m {! exact EXACT # 3 detect3 detect12 - null noop none NOOP} {
        set s [session]
        set st [status_of [DastResult::list [DastSession::search $s [list $word "" ""] [list $m - -]]] 0]
        lappend out [list $m [expr {[lindex $st 1] eq $word}] [lindex $st 4] [lindex $st 5]]
    }
    set out
} -result [list {! 1 ! !} {exact 1 ! !} {EXACT 1 ! !} [list # 1 { } { }] {3 1 - 3} {detect3 1 - 3} \
    {detect12 1 - 1} {- 0 - -} {null 0 - -} {noop 1 { } { }} {none 1 { } { }} {NOOP 1 { } { }}]

test modes-2 "a word that names no mode is refused, naming it, its field and the modes; nothing is searched" -body {
    set s [session]
    set before [DastSession::get_summary $s]
    set out {}
    # Mixed case, a form character followed by more, detect and a non-digit, the empty word.
    foreach m {Exact !! detectx approxx ""} {
        lappend out [list [catch {DastSession::search $s [list $word $word ""] [list ! $m -]} msg] \
            [string match "Unknown call mode \"$m\" for field 1; the modes are noop, none, null, empty, arrayop,*" $msg] \
            [lindex $::errorCode 2]]
    }
    # A command of one named field: no field number.
    lappend out [catch {DastSession::update $s name $word approxx} msg] \
        [string match {Unknown call mode "approxx"; the modes are *fs_complete (small letters or capitals) or one character of -#!>?<0123456789+\*} $msg] \
        [code DastSession::update_result $s name $word Approx] [code DastSession::count $s name $word approxx] \
        [code DastSession::multi_select $s [list $word "" ""] {approxx - -}] \
        [code DastSession::sync_session $s [list $word "" ""] {- - approxx}]
    lappend out [expr {[DastSession::get_summary $s] eq $before}]
} -result {{1 1 BAD_MODE} {1 1 BAD_MODE} {1 1 BAD_MODE} {1 1 BAD_MODE} {1 1 BAD_MODE} 1 1 BAD_MODE BAD_MODE BAD_MODE BAD_MODE 1}

test lists-1 "lists that do not fit fail before the session is called; unknown fields" -body {
    set ::heard {}
    set rep [AceReporter -handler heard]
    set before [AceReporter::use_default]
    AceReporter::set_as_default $rep
    set id [DastSessionManager::create_session $::sm words 0]
    set s [DastSessionManager::get_session $::sm $id]
    set r [DastSession::search $s [list $typo "" ""] {? - -}]
    set ids [lmap k [lsearch -all [lrepeat [DastResult::get_num_suggs $r] x] x] {
        DastSuggestion::get_record_id [DastResult::get_sugg $r $k]}]
    set out [list [run DastSession::search $s [list a b c d] {? ? ? ?}] $::errorCode]
    lappend out [run DastSession::search $s [list a b c] {? ?}] $::errorCode
    lappend out [lindex [run DastSession::search $s "\{" {? - -}] 0]
    lappend out [run DastSession::multi_select $s [list $word "" ""] {? -}] $::errorCode
    lappend out [run DastSession::sync_session $s [list $word "" ""] {? -}] $::errorCode
    # The kernel was not called: the cached result of the search stands.
    set v [DastSession::view $s]
    lappend out [expr {[lmap k [lsearch -all [lrepeat [DastResult::get_num_suggs $v] x] x] {
        DastSuggestion::get_record_id [DastResult::get_sugg $v $k]}] eq $ids}]
    lappend out [run DastSession::select $s nosuch] [string match "*Unrecognized session field: nosuch*" $::heard]
    lappend out [run DastSession::update $s nosuch x ?]
    AceReporter::set_as_default $before
    ~DastResult $r
    ~DastResult $v
    DastSessionManager::destroy_session $::sm $id
    ~AceReporter $rep
    set out
} -result [list {1 {4 queries given for a session of 3 fields}} {KOL DastSession::search BAD_COUNT} \
    {1 {2 modes given for a session of 3 fields}} {KOL DastSession::search BAD_COUNT} 1 \
    {1 {2 modes given for a session of 3 fields}} {KOL DastSession::multi_select BAD_COUNT} \
    {1 {2 modes given for a session of 3 fields}} {KOL DastSession::sync_session BAD_COUNT} 1 {1 -1} 1 {1 -1}]

test read-1 "a misspelt field ranks by quality; the readers of every suggestion equal list" -body {
    set s [session]
    set r [DastSession::search $s [list $typo "" ""] {? - -}]
    set n [DastResult::get_num_suggs $r]
    set parts {}
    for {set k 0} {$k < $n} {incr k} {
        set g [DastResult::get_sugg $r $k]
        lappend parts [list [DastSuggestion::get_record_id $g] [DastSuggestion::get_quality $g] \
            [DastSuggestion::get_record_info $g] [DastSuggestion::get_rep $g] [DastSuggestion::get_qualities $g]]
    }
    set best [lindex [DastSuggestion::get_rep [DastResult::get_sugg $r 0]] 0]
    set l [DastResult::list $r]
    set cands [lindex [DastResult::list [DastSession::update_result $s name $typo ?]] 0]
    set quals [lmap x [lindex $l 2] {lindex $x 1}]
    list [expr {$n > 1}] [expr {$best eq $word}] [expr {$quals eq [lsort -integer -decreasing $quals]}] \
        [expr {[lmap x [lindex $l 2] {lrange $x 0 4}] eq $parts}] [llength $l] [llength [lindex $l 1]] \
        [lsort -unique [lmap x $cands {llength $x}]] [lsort -unique [lmap x [lindex $l 1 1] {llength $x}]] \
        [lsort -unique [lmap x [lindex $l 2] {llength $x}]] [lindex [status_of $l 0] 0] [lindex [status_of $l 0] 1]
} -result [list 1 1 1 1 3 9 5 8 6 name $typo]

test read-2 "statuses, suggestions, candidates and the figures of a result" -body {
    set s [session]
    set r [DastSession::search $s [list $typo "" $word] {? - noop}]
    set st [DastResult::get_field_status $r 0]
    set out [list [DastResult::get_num_fields $r] [DastStatus::get_string $st] [DastStatus::get_mode $st]]
    lappend out [DastStatus::get_status $st] [DastStatus::best_cand $st] [DastStatus::num_records $st]
    # A noop field reads as a blank and keeps its query.
    set st2 [DastResult::get_field_status $r 2]
    lappend out [DastStatus::get_mode $st2] [DastStatus::get_string $st2]
    lappend out [lindex [run DastStatus::get_string [DastResult::get_field_status $r 1]] 0]
    lappend out [lindex [run DastResult::get_field_status $r 3] 0] [lindex [run DastResult::get_field_status $r -1] 0]
    lappend out [lindex [run DastResult::get_sugg $r -1] 0] [lindex [run DastResult::get_sugg $r [DastResult::get_num_suggs $r]] 0]
    set g [DastResult::get_sugg $r 0]
    lappend out [expr {[DastSuggestion::ident $g] == $g}] [DastSuggestion::get_field_rep $g -1] \
        [DastSuggestion::get_field_rep $g 3] [DastSuggestion::get_field_rep $g 0] \
        [lindex [run DastSuggestion::get_field_info $g -1] 0] [lindex [run DastSuggestion::get_field_info $g 3] 0] \
        [DastSuggestion::get_field_info $g 0] [DastSuggestion::get_qualities $g] \
        [run DastSuggestion::get_field_quality $g 0]
    lappend out [DastResult::get_reason $r] [DastResult::get_rule $r] [run DastResult::get_category $r] $::errorCode
    ~DastResult $r
    # Candidates: the result of one field's update.
    set u [DastSession::update_result $s name $typo ?]
    set na [DastResult::get_num_alts $u]
    set c [DastResult::get_alt $u 0]
    lappend out [DastResult::get_curr_field $u] [expr {$na > 1}] [expr {[DastResult::get_alt_field $u 0 0] == $c}]
    lappend out [expr {[DastResult::get_num_alts_field $u 0] == $na}] [DastCandidate::get_rep $c] [DastCandidate::get_status $c]
    set hits 0
    for {set i 0} {$i < $na} {incr i} { incr hits [DastCandidate::get_num_hits [DastResult::get_alt_field $u 0 $i]] }
    lappend out [expr {[DastResult::sum_alt_hits $u 0] == $hits && [DastResult::sum_alt_hits $u -1] == $hits}]
    lappend out [lindex [run DastResult::get_alt_field $u 0 $na] 0] [lindex [run DastResult::get_alt $u $na] 0]
    lappend out [lsort -unique [lmap x [lindex [DastResult::list $u] 0] {lindex $x 3}]]
} -result [list 3 $typo ? 4 236 300 { } $word 1 1 1 1 1 1 {} {} $word 1 1 {} {} {1 -1} ALL_OK {} {1 {}} \
    {KOL DastResult::get_category {enum DastResult::Category} NO_OBJECT} 0 1 1 1 $word 4 1 1 1 3]

test read-3 "a search's result has no focused field" -body {
    set r [DastSession::search [session] [list $typo "" ""] {? - -}]
    set out [list [DastResult::get_curr_field $r] [DastResult::get_num_alts $r] [lindex [run DastResult::get_alt $r 0] 0]]
    lappend out [run DastResult::sum_alt_hits $r -1] [DastResult::get_num_alts_field $r 7]
    ~DastResult $r
    set out
} -result {-1 0 1 {1 -1} 0}

test read-4 "a result of the constructor; list of it; private constructors" -body {
    set r [DastResult 3]
    set out [list [DastResult::get_num_fields $r] [DastResult::get_num_suggs $r] [DastResult::get_curr_field $r] \
        [DastResult::can_undo $r] [DastResult::can_redo $r] [run DastResult::get_size_context $r]]
    set st [DastResult::get_field_status $r 2]
    lappend out [DastStatus::get_status $st] [DastStatus::best_cand $st] [DastStatus::num_records $st] \
        [DastStatus::get_mode $st] [lindex [run DastStatus::get_string $st] 0]
    lappend out [DastResult::list $r] [unknown_handle $r DastResult::get_num_fields $r] [unknown_handle $st DastStatus::get_status $st]
    lappend out [DastResult::get_num_fields [set r [DastResult 259]]]
    ~DastResult $r
    foreach c {DastSuggestion DastStatus DastCandidate} { lappend out [lindex [run $c] 0] [lindex $::errorCode end] }
    set out
} -result [list 3 0 0 1 1 {1 -1} 0 0 0 - 1 \
    [list {} [list -1 [lrepeat 3 {{} {} 0 0 - - 0 1}] 0 1 1 0 {} ALL_OK 0] {}] 1 1 3 1 NO_OBJECT 1 NO_OBJECT 1 NO_OBJECT]

test life-1 "ending a result ends its parts; the cached result stays; view and suggest" -body {
    set s [session]
    set r [DastSession::search $s [list $typo "" ""] {? - -}]
    set n [DastResult::get_num_suggs $r]
    set ids [lmap x [lindex [DastResult::list [DastSession::view $s 0 [expr {$n + 5}]]] 2] {lindex $x 0}]
    set u [DastSession::update_result [session] name $typo ?]
    set parts [list [DastResult::get_sugg $r 0] [DastResult::get_field_status $r 0] [DastResult::get_alt_field $u 0 0]]
    ~DastResult $u
    ~DastResult $r
    set out [list [unknown_handle $r DastResult::get_num_suggs $r] [unknown_handle [lindex $parts 0] DastSuggestion::get_rep [lindex $parts 0]]]
    lappend out [unknown_handle [lindex $parts 1] DastStatus::get_mode [lindex $parts 1]] \
        [unknown_handle [lindex $parts 2] DastCandidate::get_rep [lindex $parts 2]] [unknown_handle $r ~DastResult $r]
    # view 2 5: suggestions 2 to 4, the cache kept.
    set v [DastSession::view $s 2 5]
    lappend out [expr {[lmap x [lindex [DastResult::list $v] 2] {lindex $x 0}] eq [lrange $ids 2 4]}]
    # suggest copies the cache whatever its logic and flag.
    set c [DastSession::suggest $s -delay_transform "(key)"]
    lappend out [expr {[lmap x [lindex [DastResult::list $c] 2] {lindex $x 0}] eq $ids}]
    # view with the defaults hands the cache over; a second view fails.
    set v [DastSession::view $s]
    lappend out [DastResult::get_num_suggs $v] [lindex [run DastSession::view $s] 0] [lindex $::errorCode end]
    set g [DastResult::get_sugg $v 1]
    DastResult::list $v
    lappend out [unknown_handle $g DastSuggestion::get_quality $g] [unknown_handle $v DastResult::list $v]
    lappend out [expr {$n == [llength $ids] && $n > 4}]
} -result [list 1 1 1 1 1 1 1 [llength $ids] 1 NO_OBJECT 1 1 1]

test parts-1 "part destructors forget the handle only; the same indexes record it anew" -body {
    set r [DastSession::update_result [session] name $typo ?]
    set c [DastResult::get_alt_field $r 0 0]
    set r2 [DastSession::search [session] [list $typo "" ""] {? - -}]
    set g [DastResult::get_sugg $r2 0]
    set st [DastResult::get_field_status $r 0]
    ~DastCandidate $c
    ~DastSuggestion $g
    ~DastStatus $st
    set out [list [unknown_handle $c DastCandidate::get_quality $c] [unknown_handle $g ~DastSuggestion $g] [unknown_handle $st DastStatus::ident $st]]
    lappend out [expr {[DastResult::get_alt_field $r 0 0] == $c}] [expr {[DastCandidate::get_quality $c] > 0}]
    lappend out [expr {[DastStatus::get_status [DastResult::get_field_status $r 0]] > 0}] [lindex [run ~DastCandidate $r] 0]
    lappend out [expr {[DastResult::get_num_suggs $r2] == 5}]
    ~DastResult $r
    ~DastResult $r2
    lappend out [unknown_handle $c DastCandidate::get_quality $c]
} -result {1 1 1 1 1 1 1 1 1}

test session-1 "multi_select, select, update and sync_session reach the session; suggest evaluates them" -body {
    set s [session]
    set out [list [DastSession::multi_select $s [list $typo "" ""] {? - -}] [lindex [run DastSession::view $s] 0]]
    set r [DastSession::suggest $s]
    lappend out [DastResult::get_num_suggs $r] [DastSession::select $s name] [run DastSession::widen_context $s -save_field nosuch name]
    ~DastResult $r
    # A second update with the same query and mode leaves the field as it is.
    set key [DastSuggestion::get_field_rep [DastResult::get_sugg [set r [DastSession::search $s [list $typo "" ""] {? - -}]] 0] 2]
    ~DastResult $r
    lappend out [DastSession::update $s key $key !] [DastSession::update $s key $key !] [DastSession::update $s -force key $key !]
    set l [DastResult::list [DastSession::suggest $s]]
    lappend out [llength [lindex $l 2]] [lrange [status_of $l 2] 1 5]
    lappend out [DastSession::sync_session $s [list $word "" ""] {! - -}]
    set l [DastResult::list [DastSession::suggest $s "(name)"]]
    lappend out [lmap x [lindex $l 2] {lindex $x 3 0}]
} -result [list 0 1 5 0 {1 -1} 0 0 0 5 {40 4 5 ! !} 0 abbreviate]

~DastSessionManager $sm
~DareDataManager $dm
set failed $::tcltest::numTests(Failed)
cleanupTests
exit [expr {$failed > 0}]
