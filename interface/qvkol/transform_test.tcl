# Transformations by description, and character-transition statistics.
source [file join [file dirname [info script]] test_support.tcl]

use_code full
set dict /usr/share/dict/american-english
testConstraint words [file readable $dict]
testConstraint stemwords [expr {[auto_execok stemwords] ne ""}]
set dir [makeDirectory transform_data]
set dm [get_debug_map]

# n lower-case words of the word list, spread over it.
proc some_words {n} {
    set fh [open $::dict]
    set all {}
    while {[gets $fh w] >= 0} { if {[regexp {^[a-z]+$} $w]} { lappend all $w } }
    close $fh
    set step [expr {[llength $all] / $n}]
    set words {}
    for {set i 0} {[llength $words] < $n} {incr i $step} { lappend words [lindex $all $i] }
    return $words
}

test transform-1 "descriptions: empty, unknown parts, chains; eval of a standard transformation" -body {
    set f [TeraTransform::factory FIRST_WORD]
    set s [TeraTransform::factory STEM_EN]
    set c [TeraTransform::factory "STEM_EN<FIRST_WORD"]
    set r [list [lrange [code TeraTransform::factory ""] end end] [lrange [code TeraTransform::factory "STEM_EN<nosuch"] end end] \
        [lrange [code TeraTransform::factory nosuch] end end] [lrange [code TeraTransform] end end] \
        [TeraTransform::code $f "running dogs"] [TeraTransform::code $c "running dogs"] \
        [TeraTransform::code $s [TeraTransform::code $f "running dogs"]] \
        [run TeraTransform::eval $f abc] [code TeraTransform::eval $f abc] [TeraTransform::set_resource_path /nowhere] \
        [TeraTransform::code $s running]]
    foreach x [list $f $s $c] { ~TeraTransform $x }
    lappend r [lindex [run TeraTransform::code $f x] 0]
} -result {NO_OBJECT NO_OBJECT NO_OBJECT NO_OBJECT running run run {1 -1} {KOL TeraTransform::eval -1} 0 run 1}

test transform-2 "English stems equal an independent stemmer's" -constraints {words stemwords} -body {
    set words [some_words 1000]
    set want [split [exec stemwords -l english << [join $words \n]] \n]
    set s [TeraTransform::factory STEM_EN]
    set bad {}
    foreach w $words x $want {
        set got [TeraTransform::code $s $w]
        if {$got ne $x} { lappend bad $w $got $x }
    }
    ~TeraTransform $s
    list [llength $want] $bad
} -result {1000 {}}

test transition-1 "fresh statistics rate 0; a stored copy rates the same; a mapped copy is read-only" -constraints words -body {
    set t [TeraTransition $dm]
    set r [list [TeraTransition::eval $t hello] [TeraTransition::stat $t hello]]
    set f [file join $dir words.tera]
    set fh [open $f w]
    set i 0
    foreach w [some_words 500] { puts $fh [format "%08x\t%s" [incr i] $w] }
    close $fh
    lappend r [TeraTransition::make $t $f]
    set out [file join $dir t.trans]
    lappend r [TeraTransition::dump $t $out]
    set u [TeraTransition $dm]
    set v [TeraTransition $dm]
    lappend r [TeraTransition::load $u $out] [TeraTransition::load $v -map $out]
    set same 1
    foreach s {hello xqzzy abandon qqq ""} {
        if {[TeraTransition::eval $t $s] != [TeraTransition::eval $u $s] || [TeraTransition::eval $t $s] != [TeraTransition::eval $v $s]} { set same 0 }
    }
    lappend r $same [expr {[TeraTransition::eval $t hello] > 0}] \
        [run TeraTransition::stat $v abc] [TeraTransition::stat $u abc] \
        [lindex [run TeraTransition::make $t [file join $dir missing.tera]] 1] \
        [lrange [code TeraEdit::factory $out] end end]
    foreach x [list $t $u $v] { ~TeraTransition $x }
    set r
} -match glob -result {0 0 0 0 0 0 1 1 {1 -1} 0 {*File not found*} NO_OBJECT}

test transition-2 "triples; an empty store loads back; a damaged file fails" -body {
    set t [TeraTransition -triple $dm]
    set out [file join $dir empty.trans]
    set r [list [TeraTransition::dump $t $out]]
    set u [TeraTransition -triple $dm]
    lappend r [TeraTransition::load $u $out] [TeraTransition::eval $u abc]
    set fh [open $out rb]; set bytes [read $fh]; close $fh
    set bad [file join $dir bad.trans]
    foreach cut [list 8 40 [expr {[string length $bytes] - 5}]] {
        set fh [open $bad wb]; puts -nonewline $fh [string range $bytes 0 $cut]; close $fh
        lappend r [lindex [run TeraTransition::load $u $bad] 0]
    }
    foreach x [list $t $u] { ~TeraTransition $x }
    set r
} -result {0 0 0 1 1 1}

set failed $::tcltest::numTests(Failed)
cleanupTests
exit [expr {$failed > 0}]
