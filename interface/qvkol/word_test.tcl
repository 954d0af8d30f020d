# Compiled words and word lists, and the map comparisons.
source [file join [file dirname [info script]] test_support.tcl]

use_code full
set py /usr/bin/python3
testConstraint levenshtein [expr {[file executable $py] && ![catch {exec $py -c "import Levenshtein"}]}]

# The default tokens, no globs: every ASCII character is its own token.
set c [TeraMapConfig]
set plain [TeraMapConfig::compile $c]
~TeraMapConfig $c
set dm [get_debug_map]

test word-1 "twins, help and the type check" -body {
    set w [TeraWord abc $dm]
    set ws [TeraWords -map $dm {abc}]
    set r [list [Kol::TeraWord::leven] [string match "*\nArgument  2 :  class TeraMap * __ptr64 map\n" [Kol::TeraWord ??]] \
        [run TeraWord::leven $w -help] [run TeraWord::ident $ws] [run TeraWords::ident $w]]
    ~TeraWord $w
    ~TeraWords $ws
    set r
} -match glob -result [list \
    {{TeraWord*__ptr64 obj} {Flag -help} {String -model NULL} {Flag -no_glob} {Flag -transpose} {Flag -delete_prefix} {Flag -delete_suffix} {Flag -insert_prefix} {Flag -insert_suffix} {String string} } \
    1 {0 {This function compares the compiled word*}} {1 *Invalid type*} {1 *Invalid type*}]

test word-2 "models: the default is the maximum model, an unknown one gives the raw value" -body {
    set w [TeraWord hello $dm]
    set r [list [expr {[TeraWord::leven $w helo] == [TeraWord::leven $w -model MAXIMUM helo]}] \
        [expr {[TeraWord::leven $w helo] == [TeraWord::leven $w -model maximum helo]}] \
        [TeraWord::leven $w -model nosuch helo] [TeraWord::leven $w -model nosuch hxllo] \
        [lindex [TeraWord::sequence $w helo] 0] [TeraWord::subset $w -model nosuch ell] \
        [run TeraWord::leven $w -insert_prefix -delete_suffix helo] \
        [run TeraWord::localize $w -insert_prefix -delete_suffix helo] \
        [code TeraWord::localize $w -insert_prefix -delete_suffix helo]]
    ~TeraWord $w
    set r
} -result {1 1 1 1 4 3 {1 -1} {1 {}} {KOL TeraWord::localize NO_OBJECT}}

test word-3 "localize and subword_mark: the list shapes" -body {
    set w [TeraWord abc $dm]
    set r {}
    foreach opts {{} -edit {-edit -decompose} -decompose} {
        lappend r [llength [TeraWord::localize $w {*}$opts "xx abd yy"]]
    }
    lappend r [TeraWord::localize $w -edit -decompose -delete_prefix -delete_suffix "xx abc yy"] \
        [lindex [TeraWord::localize $w -edit -decompose "xx abc yy"] 9] [lindex [TeraWord::subword_mark $w abc] 4] \
        [llength [TeraWord::subword_mark $w -decompose abc]]
    set e [TeraWord "" $dm]
    lappend r [run TeraWord::subword_mark $e abc]
    ~TeraWord $e
    ~TeraWord $w
    set r
} -match glob -result {7 8 11 7 {255 3 0 0 3 3 6 === {xx } abc { yy}} {xx abc yy} {} 8 {1 {Internal Exception in kolled function 'TeraWord::subword_mark',  TeraWord::wordMatch does not word with empty token string*}}}

test word-4 "word lists: a long phrase, unknown models, empty lists" -body {
    set words {}
    for {set i 0} {$i < 200} {incr i} { lappend words w$i }
    set ws [TeraWords -map $dm {w1 w2 w3}]
    set p [TeraWords::phrase $ws $words]
    set r [list [llength $p] [lindex $p 1] [lindex $p 150] [run TeraWords::phrase $ws -model nosuch w1] \
        [run TeraMap::mcmp $dm -model nosuch "a b" "a b"] [TeraMap::cmp $dm "" abc] [TeraMap::cmp $dm abc abd]]
    set e [TeraWords -map $dm {}]
    lappend r [TeraWords::leven $e abc] [run TeraWords abc]
    ~TeraWords $e
    ~TeraWords $ws
    set r
} -match glob -result {200 {w1 0 255} {w150 -1 0} {1 -1} {1 -1} 0 * {-1 {}} {1 {*no map specified!*}}}

test word-5 "a word's map cannot be destroyed while the word lives" -body {
    set c [TeraMapConfig]
    TeraMapConfig::set_tokens $c
    TeraMapConfig::map_upper $c
    set m [TeraMapConfig::compile $c]
    ~TeraMapConfig $c
    set w [TeraWord abc $m]
    set ws [TeraWords -map $m {abc}]
    set r [list [run ~TeraMap $m] [code ~TeraMap $m] [TeraWord::leven $w -model nosuch ABD]]
    ~TeraWord $w
    lappend r [lindex [run ~TeraMap $m] 0]
    ~TeraWords $ws
    lappend r [run ~TeraMap $m]
} -match glob -result {{1 {Object * is in use and cannot be destroyed}} {KOL ~TeraMap IN_USE} 1 1 {0 {}}}

test word-7 "flag bits as the usage texts show them; the speed figure" -body {
    set r {}
    foreach {cmd flag} {TeraWord::sequence -prefix TeraWord::sequence -suffix TeraWord::localize -last
                        TeraWord::localize -incl_unmap TeraWord::localize -edit TeraWords::leven -delete_suffix} {
        regexp "Flag +(\\d+) : $flag\n" [Kol::$cmd ??] -> bit
        lappend r $flag $bit
    }
    lappend r [expr {[TeraWord::measure_speed] >= 0}]
} -result {-prefix 13 -suffix 12 -last 5 -incl_unmap 9 -edit 10 -delete_suffix 15 1}

test word-6 "raw values against an independent Levenshtein and LCS" -constraints levenshtein -body {
    # Seeded pairs over a small alphabet, patterns of 1 to 127 characters
    # (a compiled word keeps at most 127 positions).
    expr {srand(7)}
    set pairs {}
    for {set i 0} {$i < 2000} {incr i} {
        set n [expr {1 + int(rand() * ($i % 4 == 0 ? 127 : 60))}]
        set m [expr {max(0, $n + int(rand() * 9) - 4)}]
        set a ""; set b ""
        for {set k 0} {$k < $n} {incr k} { append a [string index abcde [expr {int(rand() * 5)}]] }
        for {set k 0} {$k < $m} {incr k} { append b [string index abcde [expr {int(rand() * 5)}]] }
        lappend pairs $a $b
    }
    set want [exec $py -c {
import sys, Levenshtein
w = sys.stdin.read().split("\n")
out = []
for a, b in zip(w[0::2], w[1::2]):
    d = Levenshtein.distance(a, b)
    lcs = round(Levenshtein.ratio(a, b) * (len(a) + len(b)) / 2) if a or b else 0
    out.append("%d %d" % (d, lcs))
print(" ".join(out))
} << [join $pairs \n]]
    set bad {}
    set i 0
    foreach {a b} $pairs {d l} $want {
        set w [TeraWord $a $plain]
        set got [TeraWord::leven $w -model nosuch $b]
        ~TeraWord $w
        if {$got != $d} { lappend bad [list leven $a $b $got $d] }
        if {[string length $a] <= 64} {
            set ws [TeraWords -map $plain [list $a]]
            set wl [lindex [TeraWords::leven $ws -model nosuch $b] 1 0]
            set ll [lindex [TeraWords::lcs $ws -model nosuch $b] 1 0]
            ~TeraWords $ws
            if {$wl != $got} { lappend bad [list words-leven $a $b $wl $got] }
            if {$ll != $l} { lappend bad [list lcs $a $b $ll $l] }
        }
        if {[llength $bad] > 5} break
    }
    set bad
} -result {}

~TeraMap $plain

set failed $::tcltest::numTests(Failed)
cleanupTests
exit [expr {$failed > 0}]
