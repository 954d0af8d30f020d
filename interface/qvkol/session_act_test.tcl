# Session commands that act on a session: counting, cross counts, rows,
# assessment, summaries, the cached result, clearing, cloning, configuring
# and instant updates, over the data set the fixture step writes.
source [file join [file dirname [info script]] test_support.tcl]

set D $::env(QV_SESSION_DATA)
testConstraint sqlite3 [expr {[auto_execok sqlite3] ne ""}]

use_code last
# A data manager and a session manager with an ldb list loaded, and a live
# session of the template.
proc loaded {ldb template {instant 0}} {
    set d [DareDataManager]
    set m [DastSessionManager]
    DareDataManager::load $d $ldb "" $::D 0 $m $instant
    set s [DastSessionManager::get_session $m [DastSessionManager::create_session $m $template 0]]
    list $d $m $s
}
proc done {d m} {
    ~DastSessionManager $m
    ~DareDataManager $d
}
# The candidates {string hits} of field f of a result, which is consumed.
proc cands {r f} {
    set out {}
    foreach c [lindex [DastResult::list $r] 0] {
        if {[lindex $c 0] == $f} { lappend out [list [lindex $c 1] [lindex $c 4]] }
    }
    set out
}
# The suggestions {record quality} of a result, which is consumed.
proc suggs {r} {
    set out {}
    foreach s [lindex [DastResult::list $r] 2] { lappend out [list [lindex $s 0] [lindex $s 1]] }
    set out
}
# The query strings of the summary are shown unmasked.
ace_trace TIME_ANALYSIS_QUERY_STRINGS 1

test count-1 "counts of a countable field equal a GROUP BY of the records" -constraints sqlite3 -body {
    lassign [loaded count.ldb count] d m s
    set db [makeFile {} count.db]
    file delete $db
    exec sqlite3 $db "CREATE TABLE t(word TEXT, kind TEXT);" ".mode tabs" ".import $::D/count.tsv t"
    set expected [lsort [split [exec sqlite3 -separator " " $db "SELECT kind, COUNT(*) FROM t GROUP BY kind"] \n]]
    set r [list [expr {[lsort [join [cands [DastSession::count $s kind "" empty] 1]]] eq [lsort [join $expected]]}]]
    # By frequency, highest first; reversed, lowest first.
    lappend r [lindex [cands [DastSession::count $s kind "" empty -freq_sort] 1] 0] \
        [lindex [cands [DastSession::count $s kind "" empty -freq_sort -reverse] 1] 0]
    lappend r [llength [cands [DastSession::count $s word "" empty -enforce_groups 5 -num_cands 100] 0]]
    lappend r [code DastSession::count $s nosuch "" empty] \
        [code DastSession::count $s kind "" empty -related word -relation AVG]
    done $d $m
    set r
} -result {1 {kb 10} {ka 5} 5 NO_OBJECT NO_OBJECT}

test count-2 "cross counts: lists of the wrong length count nothing; the fields keep their queries" -body {
    lassign [loaded count.ldb count] d m s
    set before [DastSession::get_summary $s]
    set r [list [code DastSession::cross_count $s {w101 ""} {exact}] [code DastSession::assess $s {a} {exact empty}] \
        [code DastSession::cross_count $s {x ""} {exact empty} -freq_sort {1}] [expr {[DastSession::get_summary $s] eq $before}]]
    # Field word restricts the count of kind; kind counts over the records of w105.
    set x [DastSession::cross_count $s {w105 ""} {exact approx} -freq_sort {0 1}]
    lappend r [lindex [DastResult::list $x] 0]
    lappend r [DastSession::get_summary $s]
    DastSession::cross_count $s {Q ""} {exact noop}
    lappend r [DastSession::get_summary $s]
    # Without rules the assessment gives the statuses; a missing rule file is refused.
    lappend r [llength [lindex [DastResult::list [DastSession::assess $s {w101 ""} {approx empty}]] 1 1]] \
        [code DastSession::load_assess_logic $s $::D/nosuch.xml]
    done $d $m
    set r
} -result {BAD_COUNT BAD_COUNT BAD_COUNT 1 {{1 ka 255 3 1}} !w105.? {!Q. } 2 -1}

test row-1 "rows of the context: pages, reverse order, empty ranges" -body {
    lassign [loaded count.ldb count] d m s
    set first [suggs [DastSession::get_row $s "" -from 0 -to 10]]
    set last [suggs [DastSession::get_row $s "" -from 0 -to 10 -reverse]]
    set r [list [llength $first] [lsort -unique [lmap x $first {lindex $x 1}]] [lmap x $first {lindex $x 0}]]
    lappend r [lmap x $last {lindex $x 0}]
    lappend r [suggs [DastSession::get_row $s "" -from 5 -to 5]] [suggs [DastSession::get_row $s "" -from 7 -to 3]]
    lappend r [lmap x [suggs [DastSession::get_row $s "3|1|20-22|99|x"]] {lindex $x 0}]
    lappend r [lmap x [suggs [DastSession::get_row $s "" -to 3 -reverse -sort_abstr MIN]] {lindex $x 0}]
    # Sort keys: descending by word; by kind, then descending by word.
    lappend r [lmap x [suggs [DastSession::get_row $s "" -sort_field -word -to 3]] {lindex $x 0}] \
        [lmap x [suggs [DastSession::get_row $s "" -sort_field "kind -word" -to 4]] {lindex $x 0}]
    lappend r [code DastSession::get_row $s "" -sort_field nosuch]
    done $d $m
    set r
} -result {10 255 {1 2 3 4 5 6 7 8 9 10} {25 24 23 22 21 20 19 18 17 16} {} {} {3 1 20 21 22} {25 24 23}\
    {25 24 23} {25 20 15 10} NO_OBJECT}

test cache-1 "the cached result moves: taken once, given to the session, freed with it" -body {
    lassign [loaded count.ldb count] d m s
    set r [list [code DastSession::get_cached_result $s]]
    set x [DastSession::result $s]
    lappend r [DastSession::cache $s $x] [unknown_handle $x DastResult::list $x]
    set y [DastSession::get_cached_result $s]
    lappend r [expr {$y == $x}] [code DastSession::get_cached_result $s] [llength [DastResult::list $y]]
    # Without a result the cache is emptied.
    DastSession::cache $s [DastSession::result $s]
    lappend r [DastSession::cache $s] [code DastSession::get_cached_result $s]
    done $d $m
    set r
} -result {NO_OBJECT 0 1 1 NO_OBJECT 3 0 NO_OBJECT}

test session-1 "lent sessions are not freed by the script; clones are" -body {
    lassign [loaded count.ldb count] d m s
    set r [list [code ~DastSession $s] [DastSession::get_num_fields $s]]
    set c [DastSession::clone $s]
    lappend r [DastSession::get_num_fields $c] [DastSession::get_combination_names $c]
    ~DastSession $c
    lappend r [unknown_handle $c DastSession::get_num_fields $c]
    done $d $m
    set r
} -result {LENT 2 2 all 1}

test session-2 "clearing, configuring, copying a field's result, sort keys" -body {
    lassign [loaded count.ldb count] d m s
    DastSession::cross_count $s {w101 kb} {exact exact}
    set r [list [DastSession::get_summary $s] [DastSession::clear $s word] [DastSession::get_summary $s]]
    lappend r [code DastSession::clear $s nosuch] [DastSession::clear_all $s] [DastSession::get_summary $s]
    lappend r [code DastSession::copy_result $s word word] [code DastSession::copy_result $s word nosuch]
    lappend r [DastSession::clear_field_force_exact $s word] [code DastSession::clear_field_force_exact $s nosuch]
    lappend r [code DastSession::config_session $s "NOSUCH\t1\n"] [DastSession::config_session $s "RUNTIME\t5000\n"]
    lappend r [DastSession::add_context_sort_key $s word] [DastSession::add_context_sort_key $s -word MAX] \
        [DastSession::add_context_sort_key $s kind max]
    lappend r [DastSession::clear_context_sort_key $s] [DastSession::clear_context_sort_key $s]
    lappend r [DastSession::deselect $s {}] [code DastSession::deselect $s {word nosuch}] \
        [DastSession::clear_abstraction $s]
    done $d $m
    set r
} -result {!w101.!kb 0 -.!kb -1 0 -.- -1 -1 0 -1 -1 0 1 1 2 0 0 0 -1 0}

test teaser-1 "filling a teaser with the candidates of a field" -body {
    lassign [loaded count.ldb count] d m s
    DastResult::list [DastSession::search $s {w105 ""} {approx empty}]
    set t [DastTeaser]
    # The default minimum 0 adds every group of the field's recall.
    set r [list [DastSession::fill_teaser $s $t word] [DastSession::fill_teaser $s -min_value 256 $t word] \
        [DastSession::fill_teaser $s $t nosuch] [DastSession::fill_teaser $s $t kind]]
    lappend r [DastTeaser::generate $t "at w106 now"]
    ~DastTeaser $t
    done $d $m
    set r
} -result {0 0 0 0 {at <b>w106</b> now}}

test instant-1 "instant updates: a list of another length applies nothing" -body {
    lassign [loaded count.ldb count 1] d m s
    set n [DastSession::get_num_records $s]
    set r [list [code DastSession::apply_instant_diff $s {w200}] [code DastSession::apply_instant_diff $s {w200 kd x}] \
        [code DastSession::apply_instant_diff_snapshotted $s {}] [expr {[DastSession::get_num_records $s] == $n}]]
    lappend r [DastSession::apply_instant_diff $s {w202 kd} 2] [DastSession::apply_instant_diff_snapshotted $s {w201 kd} 3] \
        [DastSession::activate_instant_snapshot $s]
    # A session made afterwards finds the new record.
    set t [DastSessionManager::get_session $m [DastSessionManager::create_session $m count 0]]
    lappend r [lindex [DastResult::list [DastSession::search $t {w201 ""} {approx empty}]] 2 0 3]
    done $d $m
    set r
} -result {-1 -1 -1 1 0 0 0 {w201 kd}}

set failed $::tcltest::numTests(Failed)
cleanupTests
exit [expr {$failed > 0}]
