# Editing results from Tcl: blank entries, combining two results, reducing
# and reordering, the setters of results, candidates and suggestions,
# teasers, and the clean-up of part handles.
source [file join [file dirname [info script]] test_support.tcl]

set D $::env(QV_SESSION_DATA)

set dm [DareDataManager]
set sm [DastSessionManager]
DareDataManager::load $dm words.ldb "" $D 0 $sm 0
set session [DastSessionManager::get_session $sm [DastSessionManager::create_session $sm words 0]]
# A search's result over the data set, with suggestions and candidates.
proc searched {} { DastSession::search $::session {a "" ""} {> - -} }

# A result of n fields with one suggestion per {quality info strings ?id?}:
# a suggestion with an id is a copy of the search's suggestion of that
# rank (so it carries its record id), the others are blank.
proc make {n suggs} {
    set r [DastResult $n]
    if {![llength $suggs]} { return $r }
    DastResult::add_suggs $r [llength $suggs]
    set k 0
    foreach sg $suggs {
        lassign $sg q info reps rank
        set g [DastResult::get_sugg $r $k]
        incr k
        if {$rank ne ""} {
            set src [searched]
            DastSuggestion::copy $g [DastResult::get_sugg $src $rank]
            ~DastResult $src
        }
        DastSuggestion::set_quality $g $q
        DastSuggestion::set_record_info $g $info
        set i 0
        foreach v $reps {
            if {$v ne ""} { DastSuggestion::set_rep $g $i $v }
            incr i
        }
    }
    set r
}
# Candidates {rep hits quality ?status?} appended to field f.
proc cands {r f list} {
    set first [DastResult::add_cands $r $f [llength $list]]
    foreach c $list {
        lassign $c rep hits q st
        set h [DastResult::get_alt_field $r $f $first]
        incr first
        DastResult::set_rep $r $h $rep
        DastCandidate::set_num_hits $h $hits
        DastResult::set_quality $r $h $q
        if {$st ne ""} { DastCandidate::set_status $h $st }
    }
}
# {id quality info} of every suggestion.
proc suggs {r} {
    lmap k [lsearch -all [lrepeat [DastResult::get_num_suggs $r] x] x] {
        set g [DastResult::get_sugg $r $k]
        list [DastSuggestion::get_record_id $g] [DastSuggestion::get_quality $g] [DastSuggestion::get_record_info $g]
    }
}

test combine-1 "merge and concat: record ids, blank suggestions, candidate hits, refusals" -body {
    set out {}
    foreach op {merge concat} {
        # One record on both sides: kept once with the higher quality, obj's on a tie.
        foreach {qa qb} {100 200 200 100 150 150} {
            set a [make 3 [list [list $qa obj {} 0] {90 blank1} {80 blank2}]]
            set b [make 3 [list [list $qb other {} 0] {70 blank3}]]
            DastResult::$op $a $b
            lappend out [list $op $qa $qb [lmap x [suggs $a] {lrange $x 1 2}]]
            ~DastResult $a
        }
        set a [make 3 {}]
        set b [make 3 {}]
        cands $a 0 {{abc 2 200}}
        cands $b 0 {{abc 3 200} {abd 1 100}}
        DastResult::$op $a $b
        lappend out [lmap x [lindex [DastResult::list $a] 0] {lrange $x 1 4}]
        # Field counts differ, or other is obj: -1, other still the script's.
        set a [make 2 {}]
        set b [make 3 {{10 x}}]
        set g [DastResult::get_sugg $b 0]
        lappend out [run DastResult::$op $a $b] [DastResult::get_num_fields $b] [DastSuggestion::get_quality $g]
        lappend out [run DastResult::$op $a $a] [DastResult::get_num_fields $a]
        # After success other and its parts are gone.
        set c [make 2 {{20 y}}]
        set g [DastResult::get_sugg $c 0]
        DastResult::$op $a $c
        lappend out [unknown_handle $c DastResult::get_num_fields $c] [unknown_handle $g DastSuggestion::get_quality $g]
        ~DastResult $b
        lappend out [DastResult::get_num_suggs $a]
        ~DastResult $a
    }
    join $out \n
} -result [join {{merge 100 200 {{200 other} {90 blank1} {80 blank2} {70 blank3}}}
    {merge 200 100 {{200 obj} {90 blank1} {80 blank2} {70 blank3}}}
    {merge 150 150 {{150 obj} {90 blank1} {80 blank2} {70 blank3}}}
    {{abc 200 1 5} {abd 100 1 1}} {1 -1} 3 10 {1 -1} 2 1 1 1
    {concat 100 200 {{100 obj} {90 blank1} {80 blank2} {200 other} {70 blank3}}}
    {concat 200 100 {{200 obj} {90 blank1} {80 blank2} {100 other} {70 blank3}}}
    {concat 150 150 {{150 obj} {90 blank1} {80 blank2} {150 other} {70 blank3}}}
    {{abc 200 1 5} {abd 100 1 1}} {1 -1} 3 10 {1 -1} 2 1 1 1} \n]

test add-1 "blank candidates and suggestions; refused counts and positions" -body {
    set r [DastResult 3]
    set out [list [DastResult::add_cands $r 1 2]]
    set h [DastResult::get_alt_field $r 1 0]
    lappend out [DastResult::add_cands $r 1 3] [unknown_handle $h DastCandidate::get_rep $h]
    lappend out [lmap x [lindex [DastResult::list $r] 0] {lrange $x 1 4}]
    set out2 {}
    foreach {num pos} {1 -1 1 0 1 5 -1 -1 1 2147483647 1 2147483646} {
        set r [make 2 {{200 first} {100 second}}]
        set g [DastResult::get_sugg $r 0]
        set rc [run DastResult::add_suggs $r $num $pos]
        lappend out2 [list $num $pos $rc [lmap x [suggs $r] {lindex $x 2}] [unknown_handle $g DastSuggestion::get_quality $g]]
        ~DastResult $r
    }
    set r [DastResult 1]
    lappend out [run DastResult::add_cands $r 1 1] [run DastResult::add_cands $r 0 -1] [run DastResult::add_focus_cands $r -2]
    lappend out [DastResult::add_focus_cands $r 2]
    ~DastResult $r
    concat [list $out] $out2
} -result [list [list 0 2 1 [lrepeat 5 {{} 0 1 0}] {1 -1} {1 -1} {1 -1} 0] \
    {1 -1 {0 3} {first second {}} 1} {1 0 {0 3} {{} first second} 1} \
    {1 5 {0 6} {first second {} {} {} {}} 1} {-1 -1 {1 -1} {first second} 0} \
    {1 2147483647 {1 -1} {first second} 0} {1 2147483646 {1 -1} {first second} 0}]

test reduce-1 "cut, shuffle bounds, dedup, group and filter" -body {
    set abc {{200 a {a}} {150 b {b}} {200 c {a}}}
    set r [make 1 $abc]
    set g [DastResult::get_sugg $r 2]
    set out [list [DastResult::shuffle_suggs $r 2 2] [run DastResult::shuffle_suggs $r 3 1] \
        [run DastResult::shuffle_suggs $r 0 4] [run DastResult::shuffle_suggs $r -1 2] \
        [DastResult::cut $r 3] [lmap x [suggs $r] {lindex $x 2}]]
    lappend out [DastResult::cut $r 2] [unknown_handle $g DastSuggestion::get_quality $g] [DastResult::cut $r 0] [DastResult::get_num_suggs $r]
    ~DastResult $r
    set r [make 1 $abc]
    lappend out [DastResult::dedup_suggs $r 0] [lmap x [suggs $r] {lindex $x 2}] [run DastResult::dedup_suggs $r 1]
    lappend out [DastResult::filter $r 0 {}] [DastResult::filter $r 0 aa] [DastResult::get_num_suggs $r]
    lappend out [DastResult::filter $r 0 a] [lmap x [suggs $r] {lindex $x 2}]
    ~DastResult $r
    # group: the first of each string stays and takes the others' missing parts.
    set r [make 3 {{200 one {x {} p|q}} {150 two {x y q|r}} {100 three {z}}}]
    lappend out [DastResult::group_suggs $r 0]
    set g [DastResult::get_sugg $r 0]
    lappend out [DastSuggestion::get_rep $g]
    set c [make 3 {{1 blank}}]
    set t [DastResult::get_sugg $c 0]
    DastSuggestion::copy $t $g
    lappend out [DastSuggestion::get_rep $t] [DastSuggestion::get_quality $t] [DastSuggestion::get_record_info $t]
    ~DastResult $c
    ~DastResult $r
    set out
} -result {0 {1 -2} {1 -1} {1 -1} 0 {a b c} 1 1 2 0 2 {a b} {1 -1} 0 0 2 0 b 2 {x y p|q|r} {x y p|q|r} 200 one}

# {rep quality status hits} of field f's candidates, {quality info} of the
# suggestions.
proc cand_rows {r f} {
    lmap i [lsearch -all [lrepeat [DastResult::get_num_alts_field $r $f] x] x] {
        set c [DastResult::get_alt_field $r $f $i]
        list [DastCandidate::get_rep $c] [DastCandidate::get_quality $c] [DastCandidate::get_status $c] \
            [DastCandidate::get_num_hits $c]
    }
}
proc sugg_rows {r} { lmap x [suggs $r] {lrange $x 1 2} }

test resort-1 "resort equals stable sorts of seeded fills with ties, in a made and in a search's result" -body {
    expr {srand(20261216)}
    set out {}
    foreach r [list [DastResult 3] [DastSession::update_result $session name abreviate ?]] {
        set list {}
        for {set i 0} {$i < 40} {incr i} {
            lappend list [list w[expr {int(rand() * 6)}] 1 [expr {int(rand() * 4) * 50}] [expr {2 + int(rand() * 3)}]]
        }
        cands $r 0 $list
        set first [DastResult::add_suggs $r 60]
        for {set k 0} {$k < 60} {incr k} {
            set g [DastResult::get_sugg $r $k]
            DastSuggestion::set_quality $g [expr {int(rand() * 5) * 40}]
            DastSuggestion::set_record_info $g s$k
        }
        # Status and quality higher first, then string ascending; the last key sorts first.
        set want [lsort -integer -decreasing -index 2 [lsort -integer -decreasing -index 1 [lsort -index 0 [cand_rows $r 0]]]]
        set wants [lsort -integer -decreasing -index 0 [sugg_rows $r]]
        lappend out [DastResult::resort $r] [expr {[cand_rows $r 0] eq $want}] [expr {[sugg_rows $r] eq $wants}]
        ~DastResult $r
    }
    set out
} -result {0 1 1 0 1 1}

test shuffle-1 "shuffles of four suggestions are uniform (chi-square over the 24 orders)" -constraints {
    [file executable /usr/bin/python3]
} -body {
    set r [make 1 {{1 a} {1 b} {1 c} {1 d}}]
    set g [lmap k {0 1 2 3} {DastResult::get_sugg $r $k}]
    for {set i 0} {$i < 24000} {incr i} {
        DastResult::shuffle_suggs $r 0 4
        incr count([join [lmap h $g {DastSuggestion::get_record_info $h}] ""])
    }
    ~DastResult $r
    set counts [lmap k [lsort [array names count]] {set count($k)}]
    set p [exec env -u LD_PRELOAD /usr/bin/python3 -c \
        "import sys; from scipy.stats import chisquare; print(chisquare(\[int(x) for x in sys.argv\[1:\]\]).pvalue)" \
        {*}$counts]
    list [llength $counts] [expr {$p > 0.001}]
} -result {24 1}

test list-1 "list codes candidate statuses: 4 as 3, 2 as 2, any other as 1; category and rule in the header" -body {
    set r [DastResult 2]
    cands $r 1 {{a 1 10 3} {b 2 20 4} {c 3 30 2} {d 4 40 0} {e 5 50 7}}
    DastResult::set_category $r 4
    DastResult::set_rule $r R1
    set l [DastResult::list $r]
    list [lindex $l 0] [lrange [lindex $l 1] 5 7]
} -result {{{1 a 10 1 1} {1 b 20 3 2} {1 c 30 2 3} {1 d 40 1 4} {1 e 50 1 5}} {4 R1 ALL_OK}}

test set-1 "setters of results, candidates and suggestions" -body {
    set r [DastResult 3]
    set o [DastResult 3]
    cands $r 0 {{abc 1 10}}
    cands $o 0 {{xyz 1 10}}
    set c [DastResult::get_alt_field $r 0 0]
    set co [DastResult::get_alt_field $o 0 0]
    set out [list [DastResult::set_quality $r $c 300] [DastCandidate::get_quality $c]]
    lappend out [run DastResult::set_rep $r $co mine] [run DastResult::set_quality $r $co 5] [DastCandidate::get_rep $co]
    lappend out [DastResult::set_category $r 9] [DastResult::get_category $r] [DastResult::set_category $r 0]
    lappend out [lindex [run DastResult::get_category $r] 0]
    lappend out [DastResult::set_reason $r why] [DastResult::get_reason $r] [DastResult::set_rule $r R7] \
        [DastResult::get_rule $r] [DastResult::set_size_context $r 12] [DastResult::get_size_context $r]
    lappend out [DastCandidate::set_num_hits $c 7] [DastCandidate::get_num_hits $c] [run DastCandidate::set_num_hits $c -1] \
        [run DastCandidate::get_num_hits $c] [DastCandidate::set_status $c 3]
    DastResult::add_suggs $r 1
    set g [DastResult::get_sugg $r 0]
    lappend out [DastSuggestion::set_quality $g 255] [run DastSuggestion::set_quality $g 256] \
        [run DastSuggestion::set_quality $g -1] [DastSuggestion::get_quality $g]
    lappend out [DastSuggestion::set_field_quality $g 1 77] [DastSuggestion::get_qualities $g] \
        [run DastSuggestion::set_field_quality $g 3 1] [run DastSuggestion::set_field_quality $g 0 256]
    lappend out [DastSuggestion::set_field_info $g 2 note] [DastSuggestion::get_field_info $g 2] \
        [DastSuggestion::get_field_info $g 0] [run DastSuggestion::set_field_info $g 3 x]
    DastSuggestion::set_record_info $g a
    DastSuggestion::append_record_info $g b
    lappend out [DastSuggestion::get_record_info $g]
    DastSuggestion::set_record_info $g ""
    DastSuggestion::append_record_info $g x
    DastSuggestion::append_record_info $g ""
    lappend out [DastSuggestion::get_record_info $g]
    DastSuggestion::set_rep $g 0 first
    DastSuggestion::set_rep $g 0 second
    lappend out [run DastSuggestion::set_rep $g 3 x] [lindex [DastResult::list $r] 2]
    set two [make 2 {{1 two}}]
    set three [make 3 {{1 three}}]
    lappend out [run DastSuggestion::copy [DastResult::get_sugg $two 0] [DastResult::get_sugg $three 0]]
    ~DastResult $two
    ~DastResult $three
    ~DastResult $o
    set out
} -result [list 0 44 {1 -1} {1 -1} xyz 0 9 0 1 0 why 0 R7 0 12 7 7 {1 -1} {1 -1} 3 255 {1 -1} {1 -1} 255 \
    0 {0 77 0} {1 -1} {1 -1} 0 note {} {1 -1} {a b} x {1 -1} {{0 255 x {second {} {}} {0 77 0} {{} {} note}}} {1 -1}]

test teaser-1 "teasers: marks, length, qualities, escaping, destruction" -body {
    set t [DastTeaser]
    set text "[string repeat {filler words & more } 10]the abbreviate marker <here> [string repeat {tail text } 30]"
    set out [list [DastTeaser::add_query_matches $t {abbreviate} abbrev] [DastTeaser::add_strings $t {abbreviate} abbrev]]
    lappend out [DastTeaser::add_query_matches $t -quality 100 {filler} abbrev] [DastTeaser::add_query_matches $t {x} ""]
    set teaser [DastTeaser::generate $t $text]
    lappend out [string match "*<b>abbreviate</b>*" $teaser] [expr {[string length $teaser] <= 150}] \
        [expr {[DastTeaser::generate_teaser $t $text] eq $teaser}] [DastTeaser::generate $t ""]
    lappend out [catch {exec xmllint --noout - << "<p>$teaser</p>"}]
    set long [DastTeaser -max_length 0]
    DastTeaser::add_query_matches $long {abbreviate} abbrev
    set whole [DastTeaser::generate $long $text]
    lappend out [expr {[string length $whole] > 500}] [string match "*&amp; more*" $whole]
    set tags [DastTeaser -pre {[} -post {]}]
    DastTeaser::add_query_matches $tags {abbreviate} abbrev
    lappend out [expr {[string first {[abbreviate] marker <here>} [DastTeaser::generate $tags $text]] >= 0}]
    lappend out [expr {[DastTeaser::ident $t] == $t}]
    foreach x [list $t $long $tags] { ~DastTeaser $x }
    lappend out [unknown_handle $t ~DastTeaser $t]
} -result {1 0 0 0 1 1 1 {} 0 1 1 1 1 1}

test teaser-2 "a teaser keeps its own copy of its map: destroying the map first is harmless" -constraints {
    [info exists ::env(QV_KOLPROBE)]
} -body {
    load $::env(QV_KOLPROBE) Kolprobe
    set m [kol_probe_map]
    set t [DastTeaser -max_length 60 $m]
    set out [list [DastTeaser::add_query_matches $t {abbreviate} abbrev]]
    set text "some text with abbreviate & more [string repeat {words } 20]"
    set first [DastTeaser::generate $t $text]
    ~kol_probe_map $m
    lappend out [string match "*<b>abbreviate</b> &amp;*" $first] [expr {[DastTeaser::generate $t $text] eq $first}]
    lappend out [lindex [run DastTeaser [expr {$t}]] 0] [string match "*Invalid type*" [lindex [run DastTeaser $t] 1]]
    ~DastTeaser $t
    set out
} -result {1 1 1 1 1}

test clean-1 "clean_reference forgets only the part types its flags name" -body {
    set r [DastSession::update_result $session name abreviate ?]
    set c [DastResult::get_alt $r 0]
    set st [DastResult::get_field_status $r 0]
    set s2 [DastSession::search $session {abreviate "" ""} {? - -}]
    set g [DastResult::get_sugg $s2 0]
    set b [DastSessionManager::get_base $sm words]
    set out [list [clean_reference] [expr {[kol_type $c] ne ""}] [clean_reference -cands]]
    lappend out [unknown_handle $c DastCandidate::get_rep $c] [DastSuggestion::get_rep $g] [DastStatus::get_mode $st] \
        [kol_type $b] [kol_type $session]
    set again [DastSession::search $session {abreviate "" ""} {? - -}]
    lappend out [DastResult::get_num_suggs $again]
    lappend out [clean_reference -suggs] [unknown_handle $g DastSuggestion::get_rep $g] [DastStatus::get_mode $st]
    lappend out [clean_reference -all] [unknown_handle $st DastStatus::get_mode $st] [DastResult::get_num_suggs $again]
    foreach x [list $r $s2 $again] { ~DastResult $x }
    set out
} -result {0 1 0 1 {abbreviate etaiverbba 40} ? {class DastBase * __ptr64} {class DastSession * __ptr64} 5 0 1 ? 0 1 5}

test group-1 "the group's commands; cancel deletes all of them" -body {
    set n [expr {[llength [info commands DastResult::*]] > 40}]
    list [kol_session_result::version] [lindex [run kol_session_result::version x] 0] $n \
        [kol_session_result::cancel] [info commands DastResult::*] [info commands kol_session_result::*] \
        [expr {[llength [info commands DastSession::*]] > 0}]
} -result {90.0 1 1 178 {} {} 1}

~DastSessionManager $sm
~DareDataManager $dm
set failed $::tcltest::numTests(Failed)
cleanupTests
exit [expr {$failed > 0}]
