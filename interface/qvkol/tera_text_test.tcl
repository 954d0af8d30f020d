# Corrections, rescale shapes, string models and the text utilities.
source [file join [file dirname [info script]] test_support.tcl]

customMatch lglob {apply {{e a} { string match [lrange $e 0 end] $a }}}
use_code kol
set py /usr/bin/python3
testConstraint python [file executable $py]
testConstraint levenshtein [expr {[file executable $py] && ![catch {exec $py -c "import Levenshtein"}]}]
testConstraint base64 [expr {![catch {exec which base64}]}]
set dir [makeDirectory text_data]

proc table {shape args} {
    set s [TeraRescale::create_shape {*}$args $shape]
    set t [lmap q {0 10 11 189 190 191 254 255} { TeraRescale::rescale $s $q }]
    lappend t [TeraRescale::check_monotonicity $s]
    TeraRescale::destroy $s
    return $t
}

test rescale-1 "the shapes on a table of qualities" -body {
    set custom [join [lrepeat 256 300] ";"]
    set r {}
    foreach {shape opts want} [list \
        IDENTITY {} {0 10 11 189 190 191 254 255 1} \
        identity {-penalty 10} {0 0 1 179 180 181 244 245 1} \
        IDENTITY {-penalty 10 -keep_perfect} {0 0 1 179 180 181 244 255 1} \
        "" {} {0 10 11 189 190 191 254 255 1} \
        MANDATORY {} {0 0 0 0 190 191 254 255 1} \
        FILTER {} {-1000000 -1000000 -1000000 -1000000 190 191 254 255 1} \
        NOT {} {255 255 255 255 -1000000 -1000000 -1000000 -1000000 0} \
        RESCALE {} {0 0 0 0 0 3 251 255 1} \
        CUSTOM [list -penalty 5 -custom $custom] {250 250 250 250 250 250 250 250 1}] {
        set got [table $shape {*}$opts]
        if {$got ne $want} { lappend r $shape $opts $got }
    }
    set short [join [lrepeat 255 1] ";"]
    set s [TeraRescale::create_shape MANDATORY]
    lappend r [code TeraRescale::create_shape bogus] [code TeraRescale::create_shape -custom $short CUSTOM] \
        [code TeraRescale::create_shape -threshold 256 MANDATORY] [code TeraRescale::rescale $s 256] \
        [code TeraRescale::rescale $s -1]
    TeraRescale::destroy $s
    set r
} -match lglob -result {{TeraRescale::create_shape NO_OBJECT} {TeraRescale::create_shape NO_OBJECT}
    {TeraRescale::create_shape NO_OBJECT} {TeraRescale::rescale BAD_QUALITY} {TeraRescale::rescale BAD_QUALITY}}

test models-1 "string statistics, a model of one string, corrections" -body {
    set st [StringStats]
    set r [lmap s {"" abc abcd} { StringStats::insert $st $s }]
    ~StringStats $st
    set st [StringStats]
    StringStats::insert $st ab
    set comp [StringStats::make $st]
    ~StringStats $st
    lappend r [lsort -unique [lmap i {1 2 3 4 5 6 7 8 9 10} { StringComp::random $comp }]]
    ~StringComp $comp
    set empty [StringComp]
    lappend r [code StringComp::random $empty]
    ~StringComp $empty
    # A fresh structure writes its header only; without a map it cannot learn.
    set c [TeraCorrect]
    set f [file join $dir correct.txt]
    lappend r [TeraCorrect::write $c $f] [run TeraCorrect::enter $c abc abd 1] [run TeraCorrect::improve $c abc abd UNION]
    set fh [open $f]
    lappend r [llength [split [string trim [read $fh]] \n]] [regexp -all {\m0\M} [read [set fh2 [open $f]]]]
    close $fh
    close $fh2
    ~TeraCorrect $c
    set mc [TeraMapConfig]
    TeraMapConfig::set_tokens $mc
    set dm [TeraMapConfig::compile $mc]
    ~TeraMapConfig $mc
    set c [TeraCorrect -map $dm]
    lappend r [TeraCorrect::enter $c meier maier 3] [expr {[TeraCorrect::improve $c meier maier UNION] >= 0}] \
        [TeraCorrect::improve $c "" maier UNION] [code TeraCorrect::improve $c meier maier nosuch] [code ~TeraMap $dm]
    ~TeraCorrect $c
    ~TeraMap $dm
    set r
} -match lglob -result {4 4 8 ab {StringComp::random NO_STRING} 0 {1 {*no map specified!*}} {1 {*no map specified!*}}
    2 2 0 1 0 {TeraCorrect::improve NO_MODEL} {~TeraMap IN_USE}}

test lists-1 "random files repeat with their seed; lengths and tokens" -body {
    set a [file join $dir r1.tera]
    set b [file join $dir r2.tera]
    set n [tera_random_file -seed 1 $a 500]
    tera_random_file -seed 1 $b 500
    # awk sees only lengths 4 to 23 and characters of the default tokens.
    set bad [exec env -u LD_PRELOAD LC_ALL=C awk -F "\t" {
        length($2) < 4 || length($2) > 23 || $2 !~ /^[A-Z0-9 !-.]+$/ { bad++ }
        END { print bad + 0, NR }
    } $a]
    list [expr {$n > 0}] [exec env -u LD_PRELOAD cmp $a $b] $bad [code tera_random_file -min_length 0 $a 1] \
        [code tera_random_file -min_length 9 -max_length 8 $a 1] [code tera_random_file -max_length 256 $a 1]
} -result {1 {} {0 500} {tera_random_file BAD_RANGE} {tera_random_file BAD_RANGE} {tera_random_file BAD_RANGE}}

test lists-2 "entries, splits, ranges, magics, unique" -constraints python -body {
    set r [list [tera_entry 255 abc] [tera_entry -1 x] [tera_entry 5 ""] [tera_entry 5 [string repeat a 4000]] \
        [tera_split "0000002a\tfoo"] [tera_split foo] [tera_split "101\tx" 2] \
        [tera_string_range abcdef 2 4] [tera_string_range abcdef 4 2] [tera_string_range abc 1 10] \
        [tera_string_range abc -5 0] [tera_string_range abc 9 12] \
        [magic_string [magic_number BASE6]] [code magic_string 2] [code tera_eval 21 1 1 1] \
        [qv_unique {}] [qv_unique {5 5 5}] [qv_unique {2 1 2 1}] [code qv_unique {1 x}]]
    expr {srand(3)}
    set ints [lmap i [lrepeat 300 0] { expr {int(rand() * 40)} }]
    set want [exec env -u LD_PRELOAD $py -c {
import sys, collections
c = collections.Counter(int(x) for x in sys.argv[1:])
top = max(c.values())
print(" ".join("{" + " ".join(str(v) for v in sorted(k for k in c if c[k] == n)) + "}" for n in range(1, top + 1)))
} {*}$ints]
    lappend r [expr {[qv_unique $ints] eq [lmap g $want { lrange $g 0 end }]}]
} -result [list "000000ff\tabc" "ffffffff\tx" {} {} {foo 42} {foo 0} {x 5} cde {} bc abc {} BASE6 \
    {magic_string NO_STRING} {tera_eval NO_MODEL} {} {{} {} 5} {{} {1 2}} {TCL VALUE NUMBER} 1]

test lists-3 "base64 as the outside tool writes it" -constraints base64 -body {
    expr {srand(5)}
    set texts {}
    for {set i 0} {$i < 200} {incr i} {
        lappend texts [join [lmap k [lrepeat [expr {1 + int(rand() * 20)}] 0] {
            format %c [expr {33 + int(rand() * 90)}] }] ""]
    }
    set tf [file join $dir texts.txt]
    set fh [open $tf w]
    puts -nonewline $fh [join $texts \n]\n
    close $fh
    # One outside call for all: each line encoded on its own.
    set want [split [exec env -u LD_PRELOAD sh -c {while IFS= read -r l; do printf %s "$l" | base64 -w0; echo; done} < $tf] \n]
    set bad {}
    foreach s $texts w $want {
        if {[base64_encode $s] ne $w || [base64_decode $w] ne $s} { lappend bad $s }
    }
    list $bad [base64_encode abc] [base64_encode ab] [code base64_decode "ab=c"] [code base64_decode "a"]
} -result {{} YWJj YWI= {base64_decode BAD_BASE64} {base64_decode BAD_BASE64}}

test align-1 "qv_edit scores against the Levenshtein distance and replays the pair" -constraints levenshtein -body {
    expr {srand(9)}
    set pairs {}
    for {set i 0} {$i < 500} {incr i} {
        set p {}
        foreach side {0 1} {
            lappend p [join [lmap k [lrepeat [expr {int(rand() * 9)}] 0] { format %c [expr {97 + int(rand() * 4)}] }] ""]
        }
        lappend pairs $p
    }
    set pf [file join $dir pairs.txt]
    set fh [open $pf w]
    foreach p $pairs { puts $fh [join $p ,] }
    close $fh
    set dist [exec env -u LD_PRELOAD $py -c {
import sys, Levenshtein
for l in open(sys.argv[1]).read().split("\n")[:-1]:
    a, b = l.split(",")
    print(Levenshtein.distance(a, b))
} $pf]
    set bad {}
    foreach p $pairs d [split $dist \n] {
        lassign $p a b
        lassign [qv_edit $a $b] start end score align
        set n [expr {max([string length $a], [string length $b])}]
        # Replay: "=" and "o" step both, "+" the pattern only, "x" the text only.
        set ra ""
        set rb ""
        set i 0
        set j 0
        foreach op [split $align ""] {
            switch -- $op {
                = - o { append ra [string index $a $i]; append rb [string index $b $j]; incr i; incr j }
                + { append ra [string index $a $i]; incr i }
                x { append rb [string index $b $j]; incr j }
            }
        }
        if {$score != $n - $d || $ra ne $a || $rb ne $b} { lappend bad $p $score $d $align }
    }
    list [lrange $bad 0 7] [lindex [qv_edit "a\[b" abc] 2] [lindex [qv_edit kitten sitting] 2]
} -result {{} -1 4}

test extract-1 "extraction writes no blank line and opens its input first" -body {
    set in [file join $dir in.txt]
    set out [file join $dir out.tera]
    set fh [open $in w]
    puts $fh "hello world\n\nsecond line here"
    close $fh
    set n [tera_extract $in $out]
    set fh [open $out]
    set text [read $fh]
    close $fh
    set fh [open $out w]
    puts -nonewline $fh keep
    close $fh
    set r [list $n [regexp {\n\n} $text] [expr {[string length $text] > 0}] \
        [code tera_extract [file join $dir missing.txt] $out]]
    set fh [open $out]
    lappend r [read $fh]
    close $fh
    lappend r [code tgrep abc [file join $dir missing.txt]]
} -result {4 0 1 {tera_extract -1} keep {tgrep -1}}

set failed $::tcltest::numTests(Failed)
cleanupTests
exit [expr {$failed > 0}]
