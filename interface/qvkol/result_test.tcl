# Results, queries, insertion tables and the alias overlap.
source [file join [file dirname [info script]] test_support.tcl]

use_code full

test result-1 "a default result: its limits, no string and no query" -body {
    set r [TeraResult]
    set out [list [code TeraResult::get_string $r] [lrange [code TeraResult::get_query $r] end end] \
        [TeraResult::add $r 40 1] [TeraResult::add $r 49 1] [TeraResult::add $r 50 2 x]]
    # At most ten candidates; the distance 255 keeps a low group beside 255.
    for {set i 0} {$i < 12} {incr i} { TeraResult::add $r 255 $i s$i }
    set s [TeraResult abc]
    lappend out [TeraResult::num_cands $r] [TeraResult::get_string $s]
    ~TeraResult $r
    ~TeraResult $s
    set out
} -match glob -result {{KOL TeraResult::get_string NO_STRING} NO_OBJECT 0 0 1 * abc}

test result-2 "add and list: the list destroys the result" -body {
    set r [TeraResult]
    set out [list [TeraResult::add $r 40 1] [TeraResult::add $r 60 7 abc] [TeraResult::list $r] \
        [lindex [run TeraResult::num_cands $r] 0]]
    set r [TeraResult -cands 10]
    for {set i 0} {$i < 6} {incr i} { TeraResult::add $r 200 $i }
    for {set i 0} {$i < 3} {incr i} { TeraResult::add $r 100 $i "" }
    lappend out [TeraResult::list $r -limit] [lindex [run ~TeraResult $r] 0]
} -result {0 1 {{abc 60 7}} 1 {} 1}

test result-3 "qualities best first; adding after that still works" -body {
    set r [TeraResult -min 0]
    foreach q {60 200 120 200} { TeraResult::add $r $q $q s$q }
    set out [list [TeraResult::qualities $r] [TeraResult::add $r 150 1 t] [TeraResult::qualities $r]]
    lappend out [lmap c [TeraResult::list $r] {lindex $c 1}]
} -result {{{200 2} {120 1} {60 1}} 1 {{200 2} {150 1} {120 1} {60 1}} {200 200 150 120 60}}

test result-4 "eval of an insertion table without a query" -body {
    set t [TeraInsert]
    set out [list [TeraInsert::ins $t a 1] [TeraInsert::ins $t b 5] [TeraInsert::ins $t b 2] \
        [TeraInsert::del $t ""] [run TeraInsert::del $t zz]]
    set r [TeraResult]
    lappend out [TeraResult::eval $r $t] [lsort [TeraResult::list $r]]
    ~TeraInsert $t
    set out
} -result {0 0 0 0 {1 -1} 765 {{-BLANK- 255 0} {a 255 1} {b 255 2}}}

test result-5 "merging unresolved results: the sources best first, the target without query" -body {
    set a [TeraResult -min 10]
    set b [TeraResult -min 20]
    TeraResult::add $a 100 1
    TeraResult::add $b 150 1
    TeraResult::add $b 90 2
    set t [TeraResult]
    set out [list [TeraResult::merge_unresolved $t $a $b] [TeraResult::get_string $t] \
        [lindex [TeraResult::qualities $b] 0]]
    foreach x [list $a $b $t] { ~TeraResult $x }
    set out
} -result {0 {} {150 1}}

test result-6 "a merge lets go of the target's query: the view of it the target lent goes too" -body {
    set dir [file join [temporaryDirectory] qv_result_[pid]]
    file mkdir $dir
    set words [file join $dir w.tera]
    set f [open $words w]
    puts $f "00000001\talpha"
    close $f
    set config [TeraMapConfig]
    TeraMapConfig::set_tokens $config
    set a [TeraAuto [TeraMapConfig::compile $config]]
    TeraAuto::make $a $words
    set r [TeraAuto::exact $a alpha]
    set v [TeraResult::get_query $r]
    set e [TeraResult]
    set out [list [kol_type $v] [TeraResult::merge_unresolved $r $e $e] [unknown_handle $v TeraQuery::compare $v x]]
    foreach x [list $r $e] { ~TeraResult $x }
    ~TeraAuto $a
    file delete -force $dir
    set out
} -result {{class TeraQuery * __ptr64} 0 1}

test query-1 "queries: no constructor; edit distance; views of a result's query" -body {
    set q [TeraQuery::edit_distance -map [get_debug_map] hello]
    set out [list [lrange [code TeraQuery] end end] [TeraQuery::compare $q hello] \
        [expr {[TeraQuery::compare $q helo] < 255}] [TeraQuery::display $q hello]]
    # The result takes a reference of its own; the query goes only after it.
    set r [TeraResult -query $q hello]
    lappend out [expr {[TeraResult::get_query $r] == $q}] [lindex [run ~TeraQuery $q] 0]
    ~TeraResult $r
    lappend out [run ~TeraQuery $q] [lindex [run TeraQuery::compare $q x] 0]
} -match glob -result {NO_OBJECT 255 1 * 1 1 {0 {}} 1}

test alias-1 "the alias overlap is kept on a refused value" -body {
    list [set_alias_overlap 40] [run set_alias_overlap 101] [get_alias_overlap] [set_alias_overlap 100] \
        [get_alias_overlap] [set_alias_overlap 0]
} -result {0 {1 -1} 40 0 100 0}

set failed $::tcltest::numTests(Failed)
cleanupTests
exit [expr {$failed > 0}]
