# Automata: build, store, search, scan into graphs and lists, decompose.
source [file join [file dirname [info script]] test_support.tcl]

use_code kol
# 1 when the handle in the command is no longer known.
proc gone {args} {
    expr {[catch {uplevel 1 $args} r] && [string match "*Unknown parameter*" $r]}
}
# Glob matching of the expected value read as a list, so long results may
# span lines.
customMatch lglob {apply {{e a} { string match [lrange $e 0 end] $a }}}
set py /usr/bin/python3
set dict /usr/share/dict/american-english
testConstraint words [file readable $dict]
testConstraint levenshtein [expr {[file executable $py] && ![catch {exec $py -c "import Levenshtein"}]}]
testConstraint look [expr {![catch {exec which look}]}]
set dir [makeDirectory auto_data]

# The identity map of the default token set.
set c [TeraMapConfig]
TeraMapConfig::set_tokens $c
set im [TeraMapConfig::compile $c]
~TeraMapConfig $c

proc write_list {file words} {
    set fh [open $file w]
    set i 1
    foreach w $words { puts $fh [format "%08x\t%s" $i $w]; incr i }
    close $fh
}
# The sorted, distinct lower-case ASCII words, info i for word i (from 1).
if {[testConstraint words]} {
    set fh [open $dict]
    set words {}
    while {[gets $fh w] >= 0} { if {[regexp {^[a-z]+$} $w]} { lappend words $w } }
    close $fh
    set words [lsort -unique $words]
    set wfile [file join $dir words.txt]
    set fh [open $wfile w]
    puts -nonewline $fh [join $words \n]\n
    close $fh
    set tera [file join $dir words.tera]
    write_list $tera $words
    set a [TeraAuto $im]
    set built [TeraAuto::make $a $tera]
}
# {string quality infos} rows of a result; the result is gone.
proc rows {r} { TeraResult::list $r }
proc strings {r} { lsort [lmap c [TeraResult::list $r] { lindex $c 0 }] }

test auto-1 "build: count, never built, missing file, dump and factory" -constraints words -body {
    set e [TeraAuto $im]
    set r [list [expr {$built == [llength $words] + 1}] [TeraAuto::get_num_paths $a] \
        [TeraAuto::get_num_paths $e] [TeraAuto::get_capacity $e] [TeraAuto::get_infos $e dog] \
        [TeraAuto::get_infos $a nosuchwordzz] [TeraAuto::get_infos $a [lindex $words 9]] \
        [code TeraAuto::get_entry $e 0] [code TeraAuto::get_entry $a -1] [code TeraAuto::get_entry $a $built] \
        [expr {[TeraAuto::get_capacity $a] > 0}]]
    set missing [file join $dir missing.tera]
    lappend r [run TeraAuto::make $e $missing]
    set out [file join $dir words.auto]
    TeraAuto::dump $a $out
    set f [TeraAuto::factory $out]
    lappend r [expr {[TeraAuto::get_num_paths $f] == $built}] [TeraAuto::get_infos $f [lindex $words 9]]
    set l [TeraAuto $im]
    lappend r [TeraAuto::load $l -map $out] [expr {[TeraAuto::get_num_paths $l] == $built}]
    foreach x [list $e $f $l] { ~TeraAuto $x }
    lappend r [gone TeraAuto::get_num_paths $e]
} -match lglob -result [list 1 * 0 0 0 0 10 {TeraAuto::get_entry NO_STRING} \
    {TeraAuto::get_entry NO_STRING} {TeraAuto::get_entry NO_STRING} 1 \
    {1 {*File not found*missing.tera*}} 1 10 * 1 1]

# Lines without an info take their line number counted from 0.
test auto-2 "build: decimal info column, eight zeros take the line number, -no_info" -body {
    set f [file join $dir dec.tera]
    set fh [open $f w]
    puts $fh "17\tapple\n00000000\tbanana\ncherry"
    close $fh
    set e [TeraAuto $im]
    TeraAuto::make $e -base 10 $f
    set r [lmap w {apple banana cherry} { TeraAuto::get_infos $e $w }]
    TeraAuto::make $e -no_info $f
    lappend r [TeraAuto::get_infos $e apple]
    ~TeraAuto $e
    set r
} -result {17 1 2 0}

test auto-3 "exact, interval with and without strings, its limit" -constraints words -body {
    set w [lindex $words 100]
    set r [list [rows [TeraAuto::exact $a $w]] [rows [TeraAuto::exact $a ${w}zzq]]]
    set x [TeraAuto::interval $a -strings pre 3]
    lappend r [TeraResult::num_cands $x] [lmap c [rows $x] { string match pre* [lindex $c 0] }]
    lappend r [lsort -unique [lmap c [rows [TeraAuto::interval $a pre 3]] { string match pre* [lindex $c 0] }]]
    # A limit of 0 or below reads as 1.
    lappend r [TeraResult::num_cands [set x [TeraAuto::interval $a pre 0]]]
    ~TeraResult $x
    set r
} -result [list [list [list [lindex $words 100] 255 101]] {} 3 {1 1 1} 0 1]

# Any prefix completes, an entry or not (pre is none, preach is one); a text
# that begins no entry gives nothing.
test auto-4 "complete: the first strings of a prefix, the count limits" -constraints {words look} -body {
    set look [lrange [split [exec env LC_ALL=C look inter $wfile] \n] 0 19]
    list [expr {[TeraAuto::complete $a inter 20] eq $look}] [llength [TeraAuto::complete $a inter 0]] \
        [expr {[TeraAuto::complete $a inter 20000] eq [split [exec env LC_ALL=C look inter $wfile] \n]}] \
        [TeraAuto::complete $a zzqx] \
        [expr {[TeraAuto::complete $a pre] eq [lrange [split [exec env LC_ALL=C look pre $wfile] \n] 0 9]}] \
        [expr {[TeraAuto::complete $a preach 100] eq [split [exec env LC_ALL=C look preach $wfile] \n]}]
} -result {1 1 1 {} 1 1}

test auto-5 "recall within one edit equals the Levenshtein neighbours" -constraints {words levenshtein} -body {
    expr {srand(7)}
    set queries {}
    for {set i 0} {$i < 30} {incr i} {
        set w [lindex $words [expr {int(rand() * [llength $words])}]]
        # One random edit, or none.
        set p [expr {int(rand() * [string length $w])}]
        switch [expr {int(rand() * 4)}] {
            0 { set w [string replace $w $p $p] }
            1 { set w [string replace $w $p $p x] }
            2 { set w [string range $w 0 $p]q[string range $w [expr {$p + 1}] end] }
        }
        if {$w ne ""} { lappend queries $w }
    }
    set qf [file join $dir queries.txt]
    set fh [open $qf w]
    puts -nonewline $fh [join $queries \n]
    close $fh
    set expected [exec $py -c {
import sys, Levenshtein
words = open(sys.argv[1]).read().split()
for q in open(sys.argv[2]).read().split("\n"):
    print(" ".join(sorted(w for w in words if Levenshtein.distance(q, w) <= 1)))
} $wfile $qf]
    set bad {}
    foreach q $queries want [split $expected \n] {
        set got [strings [TeraAuto::recall $a -max_edit 1 -min_value 0 -max_dist 255 -num_cand 100000 $q]]
        if {$got ne $want} { lappend bad $q $got $want }
    }
    set bad
} -result {}

test auto-6 "recall: no query, unknown model and mode, print" -constraints words -body {
    set log {}
    proc note {args} { lappend ::log $args }
    set r [list [code TeraAuto::recall $a] [run TeraAuto::recall $a -model nosuch dog] \
        [llength [strings [TeraAuto::recall $a -mode nosuch dgo]]] \
        [expr {[strings [TeraAuto::recall $a -prefix 3 dgo]] eq [strings [TeraAuto::recall $a dgo]]}] \
        [TeraAuto::print $a -report note] [expr {[llength $log] > 0}] [TeraAuto::print $a]]
} -match lglob -result {{TeraAuto::recall NO_OBJECT} {1 {No such model: 'nosuch'}} * 1 0 1 0}

test auto-7 "scan: the edge walk of each node, positions, empty text" -constraints words -body {
    set g [TeraAuto::scan $a -min_value 50 "dog hosue cat"]
    set low 0
    set n [TeraScanGraph::get_num_nodes $g]
    set r [list $n [llength [TeraScanGraph::graph_char_positions $g]] [TeraScanGraph::get_min_value $g]]
    set walks {}
    for {set i 0} {$i < $n} {incr i} {
        set node [TeraScanGraph::get_node $g $i]
        set count [TeraScanNode::get_num_edges $node]
        set seen 0
        set last 0
        if {$count} {
            set e [TeraScanNode::get_first_edge $node]
            while 1 {
                incr seen
                # -min_value 50 reads as 128 on the edges.
                if {![catch {TeraScanEdge::get_result $e} res]} {
                    foreach grp [TeraResult::qualities $res] { if {[lindex $grp 0] < 128} { incr low } }
                }
                set last [TeraScanEdge::has_next $e]
                if {!$last} break
                set e [TeraScanEdge::get_next $e]
            }
            lappend r [code TeraScanEdge::get_next $e]
        }
        lappend walks [expr {$seen == $count && $last == 0}]
    }
    lappend r $walks $low [code TeraAuto::scan $a ""] [code TeraAuto::scan $a -model nosuch dog]
    ~TeraScanGraph $g
    set r
} -match lglob -result {4 4 128 {TeraScanEdge::get_next NO_OBJECT} {TeraScanEdge::get_next NO_OBJECT}
    {TeraScanEdge::get_next NO_OBJECT} {1 1 1 1} 0 {TeraAuto::scan NO_OBJECT} {TeraAuto::scan NO_MODEL}}

test auto-8 "scan_list: empty text, every word, per node, character positions, long text" -body {
    set e [TeraAuto $im]
    set f [file join $dir three.tera]
    write_list $f {dog house köln straße müller}
    set r [list [TeraAuto::scan_list $e "dog house"]]
    TeraAuto::make $e $f
    lappend r [TeraAuto::scan_list $e ""]
    # Every word is listed, the unknown one as a quality-0 hit.
    lappend r [lsort -unique [lmap h [TeraAuto::scan_list $e -original_edges "dog zzz house"] { lindex $h 4 }]]
    lappend r [lsearch -inline [TeraAuto::scan_list $e -original_edges "dog zzz house"] {1 2 *}]
    set per [TeraAuto::scan_list $e -graph "dog zzz house"]
    lappend r [llength $per] [lmap l $per { lmap h $l { lrange $h 0 3 } }]
    # Positions 6 and 7 count characters, as Python's offsets do.
    set d [TeraAuto [get_debug_map]]
    TeraAuto::make $d $f
    lappend r [lmap h [TeraAuto::scan_list $d "Köln Straße Müller"] { lrange $h 6 7 }]
    ~TeraAuto $d
    lappend r [code TeraAuto::scan_list $e [string repeat "ab " 13334]] [code TeraAuto::scan $e [string repeat "ab " 13334]]
    ~TeraAuto $e
    set r
} -match lglob -result {{} {} {dog house zzz} {1 2 0 {} zzz 0 4 7} 3 {{{0 1 255 dog}} {} {{2 3 255 house}}}
    {{0 4} {5 11} {12 18}} {TeraAuto::scan_list TOO_LONG} {TeraAuto::scan TOO_LONG}}

test auto-9 "a bare graph: settings, query copy, wrong type" -body {
    set g [TeraScanGraph]
    set r [list [TeraScanGraph::get_num_nodes $g] [TeraScanGraph::get_min_value $g] \
        [TeraScanGraph::get_num_cands $g] [TeraScanGraph::get_max_dist $g] \
        [lmap c {does_use_collection has_char_positions has_literal_matches has_original_edges is_artificial_cands} {
            TeraScanGraph::$c $g }] \
        [code TeraScanGraph::get_orig_query $g] [run TeraScanGraph::get_default_origin_id $g] \
        [code TeraScanGraph::get_node $g 0] [code TeraScanGraph::graph_char_positions $g] \
        [code TeraScanNode] [code TeraScanEdge]]
    ~TeraScanGraph $g
    set q [string repeat x 3]y
    set g [TeraScanGraph -min_value 50 -char_positions -allow_collection -query $q]
    unset q
    lappend r [TeraScanGraph::get_min_value $g] [TeraScanGraph::get_orig_query $g] \
        [TeraScanGraph::has_char_positions $g] [TeraScanGraph::does_use_collection $g] \
        [TeraScanGraph::has_original_edges $g] [TeraScanGraph::ident $g]
    ~TeraScanGraph $g
    set g2 [TeraScanGraph -min_value 200]
    lappend r [TeraScanGraph::get_min_value $g2]
    ~TeraScanGraph $g2
    set r
} -match lglob -result {0 128 5000 255 {0 0 0 0 0} {TeraScanGraph::get_orig_query NO_STRING} {1 *-1*}
    {TeraScanGraph::get_node NO_OBJECT} {TeraScanGraph::graph_char_positions NO_OBJECT}
    {TeraScanNode NO_OBJECT} {TeraScanEdge NO_OBJECT} 128 xxxy 1 1 0 * 200}

test auto-10 "views: detach, free by head or graph, forgotten with the graph, borrowed result" -body {
    set e [TeraAuto $im]
    set f [file join $dir views.tera]
    write_list $f {dog house doghouse}
    TeraAuto::make $e $f
    set g [TeraAuto::scan $e "dog house"]
    set node [TeraScanGraph::get_node $g 0]
    set r [list [run TeraScanGraph::ident $node] [code ~TeraAuto $e]]
    set edge [TeraScanNode::get_first_edge $node]
    set res [TeraScanEdge::get_result $edge]
    lappend r [code ~TeraResult $res] [code TeraResult::list $res] [TeraScanEdge::get_query $edge]
    # Forgetting views leaves the graph as it was.
    set before [TeraScanNode::get_num_edges $node]
    ~TeraScanNode $node
    ~TeraScanEdge $edge
    set node [TeraScanGraph::get_node $g 0]
    lappend r [expr {[TeraScanNode::get_num_edges $node] == $before && $before > 0}]
    set head [TeraScanNode::detach_edge_list $node]
    lappend r [TeraScanNode::get_num_edges $node] [code TeraScanNode::detach_edge_list $node] \
        [code TeraScanNode::get_first_edge $node]
    # The head's destructor frees the detached list.
    ~TeraScanEdge $head
    lappend r [gone TeraScanEdge::get_target $head]
    # A list still detached goes with the graph, and so do all views.
    set node1 [TeraScanGraph::get_node $g 1]
    set head1 [TeraScanNode::detach_edge_list $node1]
    set res1 [TeraScanEdge::get_result $head1]
    ~TeraScanGraph $g
    lappend r [gone TeraScanNode::get_num_edges $node1] [gone TeraScanEdge::get_target $head1] \
        [gone TeraResult::num_cands $res1] [gone TeraScanNode::get_num_edges $node]
    ~TeraAuto $e
    set r
} -match lglob -result {{1 *Invalid type*} {~TeraAuto IN_USE} {~TeraResult LENT} {TeraResult::list LENT}
    * 1 0 {TeraScanNode::detach_edge_list NO_OBJECT} {TeraScanNode::get_first_edge NO_OBJECT} 1 1 1 1 1}

test auto-11 "decompose: joined parts, separators, empty query" -body {
    set e [TeraAuto $im]
    set f [file join $dir parts.tera]
    write_list $f {dog house cat}
    TeraAuto::make $e $f
    set r [list [strings [TeraAuto::decompose $e doghouse]] [strings [TeraAuto::decompose $e -sep "+-" doghouse]] \
        [strings [TeraAuto::decompose $e ""]] [code TeraAuto::decompose $e -sep "" doghouse] \
        [run TeraAuto::decompose $e -model_str nosuch doghouse] \
        [strings [TeraAuto::decompose $e -dont_resolve doghouse]]]
    ~TeraAuto $e
    set r
} -result {{{dog;house}} dog+house {} {TeraAuto::decompose BAD_SEP} {1 {No such model: 'nosuch'}} {{dog;house}}}

if {[info exists a]} { ~TeraAuto $a }
~TeraMap $im
set failed $::tcltest::numTests(Failed)
cleanupTests
exit [expr {$failed > 0}]
