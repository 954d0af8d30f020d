# Edit dictionaries: build, search, store, load, inspect, write.
source [file join [file dirname [info script]] test_support.tcl]

use_code full
set py /usr/bin/python3
set dict /usr/share/dict/american-english
testConstraint words [file readable $dict]
testConstraint levenshtein [expr {[file executable $py] && ![catch {exec $py -c "import Levenshtein"}]}]
set dir [makeDirectory edit_data]
set dm [get_debug_map]

# A ".tera" list of 2,000 distinct lower-case words, info i for word i.
proc word_list {} {
    set fh [open $::dict]
    set all {}
    while {[gets $fh w] >= 0} { if {[regexp {^[a-z]+$} $w]} { lappend all $w } }
    close $fh
    set all [lsort -unique $all]
    set step [expr {[llength $all] / 2000}]
    set words {}
    for {set i 0} {[llength $words] < 2000} {incr i $step} { lappend words [lindex $all $i] }
    return $words
}
if {[testConstraint words]} {
    set words [word_list]
    set tera [file join $dir words.tera]
    set fh [open $tera w]
    set i 0
    foreach w $words { puts $fh [format "%08x\t%s" $i $w]; incr i }
    close $fh
}
# The key strings of a result's candidates, sorted; the result is gone.
proc keys {r} {
    lsort -unique [lmap c [TeraResult::list $r] { lindex [split [lindex $c 0] |] 0 }]
}
proc built {args} {
    set e [TeraEdit $::dm]
    TeraEdit::make $e {*}$args $::tera
    return $e
}

test edit-1 "build from a list; entries, strings, counts" -constraints words -body {
    set e [TeraEdit $dm]
    # The count is of slots: each length is filled up to a multiple of 64.
    set n [TeraEdit::make $e -reverse $tera]
    set out [file join $dir all.txt]
    set r [list [expr {$n >= 2000 && $n % 64 == 0}] [expr {$n == [TeraEdit::get_num_entries $e]}] \
        [TeraEdit::write $e $out] \
        [TeraEdit::get_string $e 17] [lindex $words 17] [code TeraEdit::get_entry $e -1] \
        [run TeraEdit::get_entry $e x] [code TeraEdit::get_string $e 99999] \
        [expr {[TeraEdit::get_max_length $e] >= 3}]]
    ~TeraEdit $e
    set r
} -match glob -result [list 1 1 2000 [string toupper [lindex $words 17]] [lindex $words 17] {KOL TeraEdit::get_entry NO_STRING} \
    [list 1 "Error in 2. Argument of TeraEdit::get_entry\nUnknown Error \nUsage:\n*"] \
    {KOL TeraEdit::get_string NO_STRING} 1]

test edit-2 "recall holds every entry within one edit (brute force)" -constraints {words levenshtein} -body {
    set e [built -reverse]
    expr {srand(11)}
    set queries {}
    for {set i 0} {$i < 50} {incr i} {
        set w [lindex $words [expr {int(rand() * [llength $words])}]]
        set p [expr {int(rand() * [string length $w])}]
        set q [string replace $w $p $p [string index xyzq [expr {int(rand() * 4)}]]]
        lappend queries $q
    }
    set want [exec $py -c {
import sys, Levenshtein
qs, ws = sys.stdin.read().split("\n\n")
ws = ws.split()
for q in qs.split():
    print(" ".join(sorted(w.upper() for w in ws if Levenshtein.distance(q, w) <= 1)))
} << "[join $queries \n]\n\n[join $words \n]"]
    set missing {}
    foreach q $queries need [split $want \n] {
        set got [keys [TeraEdit::recall $e -model MAXIMUM -min_value 120 -num_cand 100000 -max_dist 255 $q]]
        foreach w $need { if {$w ni [lmap g $got {string toupper $g}]} { lappend missing $q $w } }
    }
    ~TeraEdit $e
    set missing
} -result {}

test edit-3 "dump, factory and load give the same counts and candidates" -constraints words -body {
    set e [built]
    set f [file join $dir e.edit]
    set r [list [TeraEdit::dump $e $f]]
    set want [keys [TeraEdit::recall $e -max_dist 255 -min_value 0 hause]]
    set a [TeraEdit::factory $f]
    set b [TeraEdit $dm]
    set c [TeraEdit $dm]
    lappend r [TeraEdit::load $b $f] [TeraEdit::load $c -map $f]
    foreach x [list $a $b $c] {
        lappend r [TeraEdit::get_num_entries $x] [expr {[keys [TeraEdit::recall $x -max_dist 255 -min_value 0 hause]] eq $want}]
    }
    # A string table is another type.
    lappend r [lrange [code TeraIndex::factory $f] end end]
    foreach x [list $e $a $b $c] { ~TeraEdit $x }
    set r
} -result {0 2560 2560 2560 1 2560 1 2560 1 NO_OBJECT}

test edit-4 "cut copies of a stored dictionary fail to load" -constraints words -body {
    set e [built -reverse]
    set f [file join $dir full.edit]
    TeraEdit::dump $e $f
    ~TeraEdit $e
    set size [file size $f]
    set fh [open $f rb]; set bytes [read $fh]; close $fh
    set r {}
    foreach frac {0.0 0.001 0.01 0.1 0.25 0.5 0.75 0.9 0.99 0.9999} {
        set cut [file join $dir cut.edit]
        set fh [open $cut wb]; puts -nonewline $fh [string range $bytes 0 [expr {int($size * $frac)}]]; close $fh
        set x [TeraEdit $dm]
        lappend r [lindex [run TeraEdit::load $x $cut] 0] [lindex [run TeraEdit::load $x -map $cut] 0] \
            [lindex [code TeraEdit::factory $cut] end]
        ~TeraEdit $x
    }
    lsort -unique $r
} -result {1 NO_OBJECT}

test edit-5 "flags: option words, -options with a flag, no flag outlives its call" -constraints words -body {
    set e [built]
    set r [list [TeraEdit::make_options -compact -reverse] [TeraEdit::make_options] \
        [TeraEdit::recall_options -no_alias -segment] \
        [expr {[keys [TeraEdit::recall $e -options 36 -no_glob -min_value 0 abc]] eq \
               [keys [TeraEdit::recall $e -options 37 -min_value 0 abc]]}]]
    # A word of the list with two letters swapped.
    foreach w $words { if {[string length $w] >= 6} break }
    set q [string index $w 0][string index $w 2][string index $w 1][string range $w 3 end]
    set t [keys [TeraEdit::recall $e -transpose -min_value 0 -max_dist 255 $q]]
    lappend r [expr {[keys [TeraEdit::recall $e $q]] eq [keys [TeraEdit::recall $e -mode levenshtein -model union -min_value 50 -num_cand 250 -max_dist 100 -orig_weight 50 $q]]}] \
        [expr {[string toupper $w] in $t}]
    ~TeraEdit $e
    set r
} -result {10 0 36 1 1 1}

test edit-6 "the signature of recall and of make_options" -body {
    list [Kol::TeraEdit::recall] [Kol::TeraEdit::make_options] [Kol::TeraEdit::make_options ??]
} -match glob -result [list \
    {{TeraEdit*__ptr64 obj} {Flag -help} {String -mode "LEVENSHTEIN"} {String -model "UNION"} {Integer -min_value 50} {Integer -num_cand 250} {Integer -min_length 0} {Integer -max_length 0} {Integer -max_dist 100} {Integer -orig_weight 50} {String -report NULL} {Flag -no_glob} {Flag -transpose} {Flag -no_resolve} {Flag -segment} {Integer -options 0} {String query NULL} } \
    {{Flag -help} {Flag -no_strings} {Flag -compact} {Flag -allow_alt} {Flag -reverse} } \
    "Option      : -help\nfunction to collect all build flags in a single option\nFlag      0 : -no_strings\nFlag      1 : -compact\nFlag      2 : -allow_alt\nFlag      3 : -reverse\n"]

test edit-7 "errors: unknown model, no query, unwritable files, missing files" -constraints words -body {
    set e [built]
    set r [list [run TeraEdit::recall $e -model nosuch abc] [lindex [code TeraEdit::recall $e] end] \
        [run TeraEdit::write $e [file join $dir nodir x.txt]] [TeraEdit::write_filter $e [file join $dir f.txt]] \
        [file exists [file join $dir f.txt]] [lindex [run TeraEdit::make $e [file join $dir missing.tera]] 1]]
    ~TeraEdit $e
    set r
} -match glob -result {{1 {No such model: 'nosuch'}} NO_OBJECT {1 -1} 0 0 {*File not found*}}

test edit-8 "write: lines per info, per entry with the count, per entry with its number" -constraints words -body {
    set e [TeraEdit $dm]
    set f [file join $dir multi.tera]
    set fh [open $f w]
    puts $fh "00000001\tanna"
    puts $fh "00000002\tanna"
    puts $fh "00000003\tbert"
    close $fh
    TeraEdit::make $e $f
    set r {}
    foreach m {0 1 2} {
        set out [file join $dir w$m.txt]
        lappend r [TeraEdit::write $e -mode $m $out] [llength [split [string trim [exec cat $out]] \n]]
    }
    ~TeraEdit $e
    set r
} -result {3 3 2 2 2 2}

test edit-9 "views: the map and the info handle belong to the dictionary" -constraints words -body {
    set e [built -reverse]
    set m [TeraEdit::get_tera_map $e]
    set i [TeraEdit::get_info_handle $e]
    set w [TeraWord house $m]
    set r [list [TeraMap::normalize $m house] [lindex [run ~TeraMap $m] 0] [code ~TeraEdit $e] \
        [run TeraEdit::get_map_config $e $m]]
    ~TeraWord $w
    set own [TeraMap]
    lappend r [TeraEdit::get_map_config $e $own] [TeraMap::normalize $own house]
    ~TeraMap $own
    ~TeraEdit $e
    lappend r [lindex [run TeraMap::normalize $m x] 0] [lindex [run TeraMap::ident $m] 0]
} -match glob -result {HOUSE 1 {KOL ~TeraEdit IN_USE} {1 {Map * is lent or in use and cannot be overwritten}} 0 HOUSE 1 1}

test edit-10 "print goes to a procedure or the default reporter; memory lists the parts" -constraints words -body {
    set e [built]
    set ::lines {}
    proc heard {t {k ""}} { lappend ::lines $t }
    set r [list [TeraEdit::print $e -report heard] [string match "EDIT STRUCTURE*" [lindex $::lines 0]] \
        [TeraEdit::print $e] \
        [llength [TeraEdit::memory $e title]]]
    ~TeraEdit $e
    set r
} -match glob -result {0 1 0 *}

test edit-11 "a recalled result lends its query; unresolved results resolve later" -constraints words -body {
    set e [built -reverse]
    set w [lindex $words 300]
    set r0 [TeraEdit::recall $e $w]
    set q [TeraResult::get_query $r0]
    set out [list [TeraQuery::compare $q $w] [run ~TeraQuery $q] [lindex [run TeraQuery::compare $q $w] 0]]
    set q [TeraResult::get_query $r0]
    # A result that takes the query holds the first result, which holds the
    # dictionary whose map the query compares through.
    set r1 [TeraResult -query $q $w]
    lappend out [code ~TeraEdit $e] [code ~TeraResult $r0] [TeraResult::eval $r1 [set t [TeraInsert]]]
    ~TeraResult $r1
    ~TeraInsert $t
    ~TeraResult $r0
    lappend out [lindex [run TeraQuery::compare $q $w] 0]
    # Entry numbers first, infos after resolve.
    set u [TeraEdit::recall $e -no_resolve $w]
    lappend out [expr {[TeraEdit::resolve $e $u] >= 0}] [lsearch -inline -index 0 [TeraResult::list $u] [string toupper $w]]
    ~TeraEdit $e
    set out
} -result [list 255 {0 {}} 1 {KOL ~TeraEdit IN_USE} {KOL ~TeraResult IN_USE} 0 1 1 [list [string toupper [lindex $words 300]] 255 300]]

test edit-12 "a result resolved by a dictionary holds it: no delete or rebuild while the result lives" -constraints words -body {
    # The result comes from another dictionary, unresolved; after the resolve
    # its texts lie in the strings of the one that resolved it.
    set a [built -reverse]
    set b [built -reverse]
    set w [lindex $words 300]
    set u [TeraEdit::recall $b -no_resolve $w]
    set out [list [expr {[TeraEdit::resolve $a $u] >= 0}] [code ~TeraEdit $a] [code TeraEdit::make $a $tera] \
        [lsearch -inline -index 0 [TeraResult::list $u] [string toupper $w]]]
    lappend out [run ~TeraEdit $a] [run ~TeraEdit $b]
} -result [list 1 {KOL ~TeraEdit IN_USE} {KOL TeraEdit::make IN_USE} \
               [list [string toupper [lindex $words 300]] 255 300] {0 {}} {0 {}}]

set failed $::tcltest::numTests(Failed)
cleanupTests
exit [expr {$failed > 0}]
