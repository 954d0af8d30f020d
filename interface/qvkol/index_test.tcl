# String tables: built from files and lists, stored, loaded and read.
source [file join [file dirname [info script]] test_support.tcl]

use_code full
set dir [makeDirectory index_data]
proc heard {t {k ""}} {}
set rep [AceReporter -handler heard]

# The lines of a table, id 0 on.
proc lines {t} {
    set l {}
    for {set i 0} {$i < [TeraIndex::get_size $t]} {incr i} { lappend l [TeraIndex::get_line $t $i] }
    return $l
}

test index-1 "a new table; lists with and without compression; the reporter before the list" -body {
    set t [TeraIndex]
    set r [list [TeraIndex::get_size $t] [code TeraIndex::get_line $t 0] [TeraIndex::list_make $t $rep {a b c}] \
        [TeraIndex::get_size $t] [TeraIndex::get_line $t 1] [code TeraIndex::get_line $t 3] \
        [code TeraIndex::get_line $t -1] [lindex [run TeraIndex::list_make $t {a b}] 1]]
    set z [TeraIndex]
    set words {alpha beta gamma "" delta alpha}
    lappend r [TeraIndex::list_make $z -comp $rep $words] [expr {[lines $z] eq [list {*}$words]}]
    ~TeraIndex $z
    ~TeraIndex $t
    set r
} -match glob -result {0 {KOL TeraIndex::get_line NO_STRING} 0 3 b {KOL TeraIndex::get_line NO_STRING} {KOL TeraIndex::get_line NO_STRING} {Error in 2. Argument of TeraIndex::list_make*Unknown parameter*} 0 1}

test index-2 "files: LF and CRLF lines equal sed's, a missing file is -2" -body {
    set r {}
    foreach {name eol} {lf "\n" crlf "\r\n"} {
        set f [file join $::dir $name.txt]
        set fh [open $f wb]
        puts -nonewline $fh [join {one "" "two words" ünïcode last} $eol]$eol
        close $fh
        set t [TeraIndex]
        TeraIndex::make $t $f
        set ok 1
        for {set i 0} {$i < [TeraIndex::get_size $t]} {incr i} {
            set want [string trimright [exec sed -n "[expr {$i + 1}]p" $f] \r]
            if {[encoding convertfrom utf-8 [encoding convertto utf-8 [TeraIndex::get_line $t $i]]] ne [encoding convertfrom utf-8 $want]} { set ok 0 }
        }
        lappend r [TeraIndex::get_size $t] $ok
        ~TeraIndex $t
    }
    set t [TeraIndex]
    lappend r [run TeraIndex::make $t [file join $::dir missing.txt]] [code TeraIndex::make $t [file join $::dir missing.txt]]
    ~TeraIndex $t
    set r
} -result {5 1 5 1 {1 -2} {KOL TeraIndex::make -2}}

test index-3 "dump, factory and load give the same lines; another type is refused" -body {
    set t [TeraIndex]
    TeraIndex::list_make $t -comp $rep {x yy zzz}
    set f [file join $::dir t.idx]
    set r [expr {[TeraIndex::dump $t $f] >= 0}]
    set u [TeraIndex::factory $f]
    set v [TeraIndex]
    lappend r [lines $u] [TeraIndex::load $v -map $f] [lines $v]
    set bad [file join $::dir bad.idx]
    set fh [open $bad wb]; puts -nonewline $fh "not an object file"; close $fh
    set w [TeraIndex]
    lappend r [code TeraIndex::factory $bad] [lindex [run TeraIndex::load $w $bad] 0]
    foreach x [list $t $u $v $w] { ~TeraIndex $x }
    set r
} -match glob -result {1 {x yy zzz} * {x yy zzz} {KOL TeraIndex::factory {class TeraIndex * __ptr64} NO_OBJECT} 1}

~AceReporter $rep
set failed $::tcltest::numTests(Failed)
cleanupTests
exit [expr {$failed > 0}]
