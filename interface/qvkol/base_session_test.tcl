# Sessions over bases a script builds: a base or a multi-base handle stands
# for the base recall a session and a template take, and a process-wide
# edit-detect slot changes what a mode "3" query finds.
source [file join [file dirname [info script]] base_support.tcl]

set T [file join [temporaryDirectory] base_session_[pid]]
file delete -force $T
file mkdir $T
source_file $T/words.tsv 1000 7
source_file $T/more.tsv 20 8

# One session field per base field and a fixed combination over name and town.
set CONFIG "FIELDS\t\{\n"
foreach f $FIELDS { append CONFIG "\t$f\t\{\n\t\tBUILD_FIELD\t$f\n\t\}\n" }
append CONFIG "\}\nCOMBINATIONS\t\{\n\tall\t\{\n\t\tFIXED_CONFIG\t\{\n\t\t\tLOGIC\t(name&town)\n\t\t\}\n\t\}\n\}\n"

# A searchable base built from src into dir.
proc searchable {dir src} {
    lassign [built $dir $src] b rc
    if {$rc != 0} { error "make gave $rc" }
    DastBase::make_all_access $b
    set b
}
# The first word of the source's line (1 = first).
proc word_of {src line} { lindex [split [lindex [split [slurp $src] \n] [expr {$line - 1}]] \t] 0 }
# Whether an exact search of the word in the session finds it as the name
# of a suggestion.
proc finds {s w} {
    set r [DastSession::search $s [list $w "" ""] {! - -}]
    set hit 0
    for {set k 0} {$k < [DastResult::get_num_suggs $r]} {incr k} {
        if {[DastSuggestion::get_field_rep [DastResult::get_sugg $r $k] 0] eq $w} { set hit 1 }
    }
    ~DastResult $r
    set hit
}
# A fresh configured session over base.
proc session_over {base} {
    set s [DastSession $base 0]
    DastSession::config_session $s $::CONFIG
    set s
}
# The candidate strings of field 0 for a query in the mode, sorted.
proc cands {base query mode} {
    set s [session_over $base]
    DastSession::set_result_type $s 7
    set out {}
    foreach c [lindex [DastResult::list [DastSession::search $s [list $query "" ""] [list $mode - -]]] 0] {
        if {[lindex $c 0] == 0} { lappend out [lindex $c 1] }
    }
    ~DastSession $s
    lsort -unique $out
}

set B [searchable $T/b $T/words.tsv]

test recall-1 "a session and a template take a base's or a multi-base's handle and search it" -body {
    set w [word_of $T/words.tsv 10]
    set s [session_over $B]
    set r [list [finds $s $w]]
    set m [DastSessionManager]
    lappend r [DastSessionManager::configure_template $m $B tb $CONFIG]
    set t [DastSessionManager::get_session $m [DastSessionManager::create_session $m tb 0]]
    lappend r [finds $t $w]
    ~DastSessionManager $m
    # A multi-base: a session finds the records of both halves.
    set i [searchable $T/i $T/more.tsv]
    set mb [DastMultiBase $B $i]
    set ms [session_over $mb]
    lappend r [finds $ms $w] [finds $ms [word_of $T/more.tsv 3]] [finds $s [word_of $T/more.tsv 3]]
    ~DastSession $ms
    ~DastMultiBase $mb
    ~DastBase $i
    # Other handles stay refused.
    set rep [AceReporter]
    lappend r [string match "*Invalid type*" [lindex [run DastSession $rep 0] 1]]
    ~AceReporter $rep
    ~DastSession $s
    set r
} -result {1 1 1 1 1 0 1}

test recall-2 "a session keeps the base its handle named after the script releases it" -body {
    set b [searchable $T/c $T/more.tsv]
    set s [session_over $b]
    ~DastBase $b
    set r [finds $s [word_of $T/more.tsv 5]]
    ~DastSession $s
    set r
} -result 1

test edit-1 "a mode 3 query finds another candidate set once slot 3 searches by Levenshtein distance" -body {
    set w [word_of $T/words.tsv 10]
    set q [string range $w 0 end-1]x
    set before [cands $B $q 3]
    DastResource::set_edit_detect 3 -algorithm levenshtein
    set after [cands $B $q 3]
    list [expr {[llength $before] > 0 && [llength $after] > 0}] [expr {$before ne $after}] [lsearch -exact $after $w]
} -match glob -result {1 1 [0-9]*}

~DastBase $B
file delete -force $T
set failed $::tcltest::numTests(Failed)
cleanupTests
exit [expr {$failed > 0}]
