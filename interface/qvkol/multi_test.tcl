# Multi-word indexes and the decomposition alias finder.
source [file join [file dirname [info script]] test_support.tcl]

customMatch lglob {apply {{e a} { string match [lrange $e 0 end] $a }}}
set dict /usr/share/dict/american-english
testConstraint words [file readable $dict]
set dir [makeDirectory multi_data]
set dm [get_debug_map]

# 200 seeded records of 2 to 4 words, record i with info i.
if {[testConstraint words]} {
    set fh [open $dict]
    set all {}
    while {[gets $fh w] >= 0} { if {[regexp {^[a-z]{5,9}$} $w]} { lappend all $w } }
    close $fh
    expr {srand(11)}
    set records {}
    for {set i 0} {$i < 200} {incr i} {
        set n [expr {2 + int(rand() * 3)}]
        set rec {}
        for {set k 0} {$k < $n} {incr k} { lappend rec [lindex $all [expr {int(rand() * [llength $all])}]] }
        lappend records $rec
    }
    set tera [file join $dir records.tera]
    set fh [open $tera w]
    set i 1
    foreach rec $records { puts $fh [format "%08x\t%s" $i [join $rec " "]]; incr i }
    close $fh
}

test multi-1 "recall of shuffled, misspelt records finds them" -constraints words -body {
    set m [TeraMulti $dm]
    TeraMulti::make $m -info $tera
    set found 0
    set i 1
    foreach rec $records {
        # Shuffle the words and misspell one by one replaced letter.
        set words [lmap w $rec { list [expr {rand()}] $w }]
        set words [lmap p [lsort -index 0 $words] { lindex $p 1 }]
        set k [expr {int(rand() * [llength $words])}]
        set w [lindex $words $k]
        set p [expr {1 + int(rand() * ([string length $w] - 2))}]
        lset words $k [string replace $w $p $p [expr {[string index $w $p] eq "q" ? "z" : "q"}]]
        set r [TeraMulti::recall $m -min_value 100 [join $words " "]]
        foreach c [TeraResult::list $r] {
            if {$i in [lindex $c 2]} { incr found; break }
        }
        incr i
    }
    ~TeraMulti $m
    expr {$found >= 190 ? "ok" : $found}
} -result ok

test multi-2 "separators, single flag, model, result option, write and words" -constraints words -body {
    set a [TeraMulti $dm]
    set b [TeraMulti $dm ""]
    set r [list [TeraMulti::get_sep $a] [TeraMulti::get_sep $b]]
    set f [file join $dir semi.tera]
    set fh [open $f w]
    puts $fh "00000001\tred;apple\n00000002\tgreen;pear"
    close $fh
    TeraMulti::make $b -separator ";" -info $f
    lappend r [TeraMulti::get_sep $b]
    TeraMulti::make $a -info $tera
    set w [lindex $records 5 0]
    set x [TeraMulti::recall $a -options 0x8000 $w]
    set y [TeraMulti::recall $a -single $w]
    set z [TeraMulti::recall $a -result $x [join [lindex $records 5] " "]]
    lappend r [expr {[TeraResult::list $x] eq [TeraResult::list $y]}] [expr {$z != $x}] \
        [TeraResult::num_cands [set e [TeraMulti::recall $a]]] [run TeraMulti::recall $a -model nosuch x]
    ~TeraResult $z
    ~TeraResult $e
    set out [file join $dir out.txt]
    lappend r [TeraMulti::write $a $out -infos] [TeraMulti::write $a -infos $out]
    set fh [open $out]
    lappend r [llength [split [string trim [read $fh]] \n]]
    close $fh
    set u [TeraMulti -use_auto $dm]
    TeraMulti::make $u $f
    lappend r [TeraMulti::words $u [file join $dir none.txt]] [file exists [file join $dir none.txt]]
    # The map view is forgotten by reference, the index keeps working.
    set map [TeraMulti::get_tera_map $a]
    lappend r [run ~TeraMap $map] [del_tera_map_ref $map] [TeraMulti::get_sep $a] [TeraMulti::stat $a]
    foreach o [list $a $b $u] { ~TeraMulti $o }
    set r
} -match lglob -result {{ } {} {;} 1 1 0 {1 {No such model: 'nosuch'}} 0 0 200 0 0 {1 *lent*} 0 { } 0}

test multi-3 "alias finder: a log word written as two words" -body {
    # Letters and digits are the tokens: a blank separates words.
    set c [TeraMapConfig]
    TeraMapConfig::set_tokens $c a-z0-9
    set am [TeraMapConfig::compile $c]
    ~TeraMapConfig $c
    set log [file join $dir log.txt]
    set aliases [file join $dir aliases.txt]
    file delete $aliases
    set fh [open $log w]
    puts $fh "newyork"
    close $fh
    set g [TeraMultiAlias $am $log $aliases]
    set r [list [TeraMultiAlias::initialize $g] [TeraMultiAlias::process_entry $g "new york"] \
        [TeraMultiAlias::dump $g 2] [TeraMultiAlias::dump $g 1]]
    set fh [open $aliases]
    lappend r [read $fh]
    close $fh
    ~TeraMultiAlias $g
    set bad [TeraMultiAlias $am [file join $dir nolog.txt] $aliases]
    lappend r [run TeraMultiAlias::initialize $bad]
    ~TeraMultiAlias $bad
    ~TeraMap $am
    set r
} -match lglob -result [list 1 0 0 1 "new york\t5\tnewyork\n" {1 *File not found*}]

set failed $::tcltest::numTests(Failed)
cleanupTests
exit [expr {$failed > 0}]
