# Map configurations, compiled maps, the default map and the character-set
# queries.
source [file join [file dirname [info script]] test_support.tcl]

use_code full
# A compiled map of a fresh configuration after the given steps; the
# configuration is destroyed.
proc compiled {charset args} {
    set c [TeraMapConfig $charset]
    TeraMapConfig::set_tokens $c
    foreach step $args { TeraMapConfig::[lindex $step 0] $c {*}[lrange $step 1 end] }
    set m [TeraMapConfig::compile $c]
    ~TeraMapConfig $c
    return $m
}

test config-1 "token sets: default, code page, errors" -body {
    set u [TeraMapConfig]
    set p [TeraMapConfig cp1252]
    set q [TeraMapConfig cp1252]
    set r [list [TeraMapConfig::set_tokens $u] [TeraMapConfig::set_tokens $u ""] [TeraMapConfig::set_tokens $u A-Z] \
        [TeraMapConfig::set_tokens $p A-Z] [run TeraMapConfig::set_tokens $q AA] [run TeraMapConfig::set_tokens $q Z-A]]
    foreach c [list $u $p $q] { ~TeraMapConfig $c }
    set r
} -match glob -result {128 128 0 27 {1 {*Error in token set*Double Token: A*}} {1 {*Error in token set*Token Set: Z-A*}}}

test config-2 "add_token: escapes, a known token, the last free token" -body {
    set c [TeraMapConfig cp1252]
    TeraMapConfig::set_tokens $c B
    set r [list [TeraMapConfig::add_token $c {\x41}] [TeraMapConfig::add_token $c B]]
    set m [TeraMapConfig::compile $c]
    lappend r [TeraMap::normalize $m ABA] [TeraMap::tok_len $m ABC]
    ~TeraMap $m
    ~TeraMapConfig $c
    # 249 tokens are all there is: 127 from the set, 122 added one by one.
    set c [TeraMapConfig cp1252]
    lappend r [TeraMapConfig::set_tokens $c {\x01-\x7f}]
    set added 0
    for {set b 0x80} {$b < 0x100} {incr b} {
        if {[catch {TeraMapConfig::add_token $c [format {\x%02x} $b]} m]} break
        incr added
    }
    lappend r $added $m
    ~TeraMapConfig $c
    set r
} -match glob -result {0 0 ABA 2 128 122 {*Cannot set any more tokens. Maximal number of tokens is 250*}}

test config-3 "map_specials: brackets, refused pairs change nothing, first characters only" -body {
    set r {}
    foreach {opts text} {
        {-alt_start (} a(bc)d
        {-alt_start [ -alt_stop )} a[bc)d
        {-alt_start < -alt_stop >} a<bc>d
        {-alt_start <} a<bc>d
        {-wildcard ?} a?c
        {-alt_start ( -wildcard ?!} a?c
    } {
        set c [TeraMapConfig]
        TeraMapConfig::set_tokens $c
        set rc [run TeraMapConfig::map_specials $c {*}$opts]
        set m [TeraMapConfig::compile $c]
        lappend r [list $rc [TeraMap::alt_len $m $text] [run TeraMap::compare $m a?c abc] \
            [TeraMap::normalize $m a!c]]
        ~TeraMap $m
        ~TeraMapConfig $c
    }
    join $r \n
} -result [join {
    {{0 0} 3 {1 -35} a!c}
    {{1 -1} 6 {1 -35} a!c}
    {{0 0} 3 {1 -35} a!c}
    {{1 -1} 6 {1 -35} a!c}
    {{0 0} 3 {1 -35} a!c}
    {{0 0} 3 {0 0} a!c}
} \n]

test config-4 "glob characters: alternatives, -no_glob, empty groups; map_globs" -body {
    set m [compiled utf-8 map_glob_chars]
    set r [list [TeraMap::alt_len $m a\[bc\]d] [TeraMap::alt_len $m -no_glob a\[bc\]d] \
        [run TeraMap::alt_len $m a\[\]d] [run TeraMap::alt_len $m a\[bc] [code TeraMap::alt_len $m a\[\]d] \
        [TeraMap::compare $m a?c abc] [TeraMap::compare $m -no_glob a?c abc] [TeraMap::tok_len $m a|b]]
    ~TeraMap $m
    # The bar is cleared by map_glob_chars; a closing bracket alone maps both.
    set m [compiled utf-8 {map_globs |} map_glob_chars]
    set n [compiled utf-8 {map_globs \]} {map_globs |}]
    lappend r [TeraMap::tok_len $m a|b] [TeraMap::alt_len $n a\[bc\]d] [TeraMap::alt_len $n a|b]
    ~TeraMap $m
    ~TeraMap $n
    set r
} -result {3 4 {1 -1} {1 -1} {KOL TeraMap::alt_len -1} 0 1 2 2 3 3}

test config-5 "complex_mappings: checked before it applies, fixed order" -body {
    set c [TeraMapConfig]
    set r [list [run TeraMapConfig::complex_mappings -map_upper] \
        [lindex [run TeraMapConfig::complex_mappings $c -map_upper x] 0]]
    set m [TeraMapConfig::compile $c]
    lappend r [TeraMap::normalize $m ab]
    ~TeraMap $m
    lappend r [TeraMapConfig::complex_mappings $c -map_accents -map_upper -map_spaces]
    set m [TeraMapConfig::compile $c]
    lappend r [TeraMap::normalize $m "äb-c"]
    ~TeraMap $m
    ~TeraMapConfig $c
    set r
} -match glob -result {{1 {*Unknown parameter '-map_upper'*}} 1 ab 0 {AB C}}

test config-6 "a compiled map outlives its configuration; a fresh one has the ASCII tokens" -body {
    set c [TeraMapConfig cp1252]
    set m [TeraMapConfig::compile $c]
    ~TeraMapConfig $c
    set r [list [TeraMap::normalize $m "a\x7f~"] [llength [TeraMap::get_token_classes $m]] \
        [run TeraMapConfig::ident $m] [run TeraMapConfig::map_upper $c]]
    ~TeraMap $m
    set r
} -match glob -result [list "a\x7f~" 128 {1 {*Invalid type*}} {1 *}]

test config-7 "the mapping steps answer their counts" -body {
    set c [TeraMapConfig]
    TeraMapConfig::set_tokens $c
    set r {}
    foreach s {map_upper map_lower deaccentuate expand_accents expand_compat any_to_latin map_currency \
               map_spaces map_whitespaces expand_umlauts} {
        lappend r [expr {[TeraMapConfig::$s $c] >= 0}]
    }
    lappend r [TeraMapConfig::set_map $c X yz] [run TeraMapConfig::set_map $c X]
    set m [TeraMapConfig::compile $c]
    lappend r [TeraMap::normalize $m "Ayz"]
    ~TeraMap $m
    ~TeraMapConfig $c
    set r
} -match glob -result {1 1 1 1 1 1 1 1 1 1 0 {1 {Too few arguments (2)*}} AXX}

test map-1 "the default map: one handle, folding, separators, compare errors" -body {
    set d [get_debug_map]
    list [expr {$d == [get_debug_map]}] [TeraMap::compare $d müller MULLER] [TeraMap::compare $d äbc ABC] \
        [run TeraMap::compare $d abc abd] [code TeraMap::compare $d abc abd] [TeraMap::compare $d abd abc] \
        [run TeraMap::compare $d ab abc] [TeraMap::compare $d abc ab] \
        [TeraMap::normalize $d a.b] [TeraMap::normalize $d a-b] [TeraMap::normalize $d a/b] \
        [TeraMap::normalize $d "a;b'c"]
} -result {1 0 0 {1 -1} {KOL TeraMap::compare -1} 1 {1 -1} 1 {A B} A-B {A B} {A B C}}

test map-2 "token classes of the default map and of an empty map" -body {
    set d [get_debug_map]
    set t [TeraMap::get_token_classes $d]
    set e [TeraMap]
    set r [list [llength $t] [lindex $t 0] [lindex $t 32] [lindex $t 65] [lindex $t 45] [lindex $t 46] \
        [TeraMap::get_token_classes $e] [TeraMap::normalize $e abc]]
    ~TeraMap $e
    set r
} -result {128 {} { './;} Aa - {} {} {}}

test map-3 "the default map and lent maps cannot be destroyed" -body {
    set d [get_debug_map]
    set r [list [run ~TeraMap $d] [code ~TeraMap $d] [TeraMap::normalize $d ok] [run TeraMap::ident $d]]
    set m [TeraMap]
    lappend r [run ~TeraMap $m] [lindex [run TeraMap::normalize $m x] 0]
} -match glob -result {{1 {Object * is lent and cannot be destroyed}} {KOL ~TeraMap LENT} OK {0 *} {0 {}} 1}

test map-4 "contains, localize" -body {
    set d [get_debug_map]
    list [TeraMap::contains $d "" abc] [TeraMap::contains $d BC abcd] [TeraMap::contains $d bd abcd] \
        [TeraMap::localize $d xy abcd] [TeraMap::localize $d -decompose xy abcd] \
        [TeraMap::localize $d c.d "ab c.d ef"] [TeraMap::localize $d -decompose C-D "ab c-d ef"]
} -result {0 1 0 {-1 -1} {-1 -1 {} {} abcd} {3 6} {3 6 {ab } c-d { ef}}}

test map-5 "teasers, print, tok_len" -body {
    set d [get_debug_map]
    set text abcdefghijklmnopqrst
    set r [list [TeraMap::make_teaser $d -length 10 $text {}] [TeraMap::make_teaser $d $text {}] \
        [TeraMap::make_teaser $d -pre < -post > "the quick fox" {quick}] \
        [TeraMap::make_teaser $d -pre < -post > "the quick fox" "\{"] \
        [TeraMap::print $d] [TeraMap::tok_len $d "a b"] [TeraMap::tok_len $d ä]]
    set lines {}
    proc heard {t {k ""}} { lappend ::lines $t }
    set rep [AceReporter -handler heard]
    lappend r [TeraMap::print $d -report $rep] [string match "NUM_TOKEN\t128*" [lindex $lines 0]]
    ~AceReporter $rep
    set r
} -result {abcdefg... abcdefghijklmnopqrst {the <quick> fox} {the quick fox} 0 3 1 0 1}

test lists-1 "character sets, languages, suggested charsets" -body {
    set c [qv_get_charsets]
    set l [qv_get_languages]
    list [llength $c] [lindex $c 0] [lindex $c end] [llength $l] [lindex $l 0] [lindex $l end] \
        [lmap x {eu l1 "" Thai German de Latin3 xx} {qv_select_charset $x}]
} -result {68 ascii tis-620 54 Afrikaans Western {iso8859-4 iso8859-1 iso8859-1 iso8859-11 iso8859-1 iso8859-1 iso8859-3 iso8859-1}}

test lists-2 "token sets: defaults, bounds, unknown names" -body {
    list [string range [qv_get_tokenset iso8859-1] 0 15] [qv_get_tokenset ascii -start 256] \
        [expr {[qv_get_tokenset ascii -start -1] eq [qv_get_tokenset ascii -start 0]}] \
        [run qv_get_tokenset nosuch] [code qv_get_tokenset nosuch] \
        [string range [qv_get_tokenset ascii -start 120 -no_range] 0 4] [qv_get_tokenset cp1251 -start 192 -no_identity]
} -result [list {$+0-9<->A-Za-z|~} {} 1 {1 {}} {KOL qv_get_tokenset NO_STRING} xyz|~ \
    "\u0410-\u042f\u0430-\u044f"]

# Outside checks against Python's Unicode database and codecs.
# The system interpreter, which has the Debian modules of the checks.
set py /usr/bin/python3
testConstraint python3 [file executable $py]

test outside-1 "accented Latin letters normalise to the base letter's upper case" -constraints python3 -body {
    set pairs [exec $::py -c {
import unicodedata
out = []
for c in range(0xC0, 0x180):
    ch = chr(c)
    d = unicodedata.normalize("NFD", ch)
    if len(d) > 1 and d[0].isascii() and d[0].isalpha() and all(unicodedata.combining(x) for x in d[1:]):
        out.append("%d %s" % (c, d[0].upper()))
print(" ".join(out))
}]
    set d [get_debug_map]
    set bad {}
    foreach {c want} $pairs {
        set got [TeraMap::normalize $d [format %c $c]]
        if {$got ne $want} { lappend bad [format U+%04X $c] $got }
    }
    list [expr {[llength $pairs] / 2}] $bad
} -result {161 {}}

test outside-2 "suggested token sets hold exactly the letters, numbers and symbols" -constraints python3 -body {
    set r {}
    foreach cs {cp1252 iso8859-5} {
        set want [exec $::py -c [string map [list @CS@ $cs] {
import unicodedata
s = ""
for b in range(128, 256):
    try:
        ch = bytes([b]).decode("@CS@")
    except UnicodeDecodeError:
        continue
    cat = unicodedata.category(ch)
    if cat[0] in "LN" or cat in ("Sm", "Sc", "So"):
        s += ch
print(" ".join(str(ord(c)) for c in s))
}]]
        set got {}
        foreach ch [split [qv_get_tokenset $cs -start 128 -no_range] ""] { lappend got [scan $ch %c] }
        lappend r [expr {$got eq $want}] [llength $got]
    }
    set r
} -result {1 94 1 93}

set failed $::tcltest::numTests(Failed)
cleanupTests
exit [expr {$failed > 0}]
