# The base wizard: frequency and correlation statistics of a data file.
source [file join [file dirname [info script]] base_support.tcl]

set T [file join [temporaryDirectory] base_wizard_[pid]]
file delete -force $T
file mkdir $T

# The statistics file's value of a key.
proc stat {file key} {
    foreach line [split [slurp $file] \n] {
        lassign [split $line \t] k v
        if {$k eq $key} {return $v}
    }
    return ""
}
# Entropy in bits of a list of counts.
proc entropy {counts} {
    set n 0
    foreach c $counts {incr n $c}
    set h 0.0
    foreach c $counts {set p [expr {double($c) / $n}]; set h [expr {$h - $p * log($p) / log(2)}]}
    set h
}

# Seeded data: a letter field with repeats, a field from a few values (some
# empty), and a field that follows the first.
expr {srand(11)}
set text ""
for {set i 0} {$i < 400} {incr i} {
    set a [format %c [expr {97 + int(rand() * 12)}]]
    set b [expr {rand() < 0.2 ? "" : "v[expr {int(rand() * 5)}]"}]
    set c "$a[expr {int(rand() * 2)}]"
    append text "$a\t$b\t$c\n"
}
write $T/data.tsv $text

test wizard-1 "frequency lists and figures against cut, sort and uniq" -body {
    set w [DastBaseWizard $T/data.tsv 3 {fa fb fc} {2 1 2} $T/stats.txt $T]
    set r [list [DastBaseWizard::collect_frequency_stats $w] [DastBaseWizard::dump_frequency_stats $w]]
    foreach f {fa fb fc} k {1 2 3} {
        set want [lsort [split [string trim [sh sh -c "cut -f$k $T/data.tsv | grep -v '^\$' | sort | uniq -c"]] \n]]
        set want [lsort [lmap l $want {regsub -all {\s+} [string trim $l] " "}]]
        set got [lsort [lmap l [split [string trim [slurp $T/$f.freq.txt]] \n] {string map {\t " "} $l}]]
        lappend r [expr {$want eq $got}]
    }
    # Entropy of the values, empty ones included as one value.
    set counts [lmap l [split [string trim [sh sh -c "cut -f2 $T/data.tsv | sort | uniq -c"]] \n] {lindex $l 0}]
    lappend r [expr {abs([stat $T/stats.txt fb.ENTROPY] - [entropy $counts]) < 1e-9}]
    lappend r [DastBaseWizard::collect_correlation_stats $w] [DastBaseWizard::dump_correlation_stats $w]
    # Mutual information of fa and fc: H(fa) + H(fc) - H(fa, fc).
    set h {}
    foreach cols {1 3 1,3} {
        lappend h [entropy [lmap l [split [string trim [sh sh -c "cut -f$cols $T/data.tsv | sort | uniq -c"]] \n] {lindex $l 0}]]
    }
    set mi [expr {[lindex $h 0] + [lindex $h 1] - [lindex $h 2]}]
    set got [stat $T/stats.txt fa.CORREL.fc.MUTUAL_INFORMATION]
    if {$got eq ""} {set got [stat $T/stats.txt fc.CORREL.fa.MUTUAL_INFORMATION]}
    lappend r [expr {$got ne "" && abs($got - $mi) < 1e-9}]
    ~DastBaseWizard $w
    lappend r [lindex [run DastBaseWizard::ident $w] 0]
} -result {400 0 1 1 1 1 400 0 1 1}

test wizard-2 "refusals: bad widths, short lists, missing correlation figures" -body {
    write $T/bad.tsv "a\tb\na\nx\ty\tz\tw\n"
    set ::lines {}
    set rep [AceReporter -handler lines]
    set w [DastBaseWizard -reporter $rep $T/bad.tsv 3 {a b c} {1 1 1} $T/bad.stats $T]
    set r [list [DastBaseWizard::collect_frequency_stats $w] [expr {"No records within the data file.\n" in $::lines}]]
    set ::lines {}
    lappend r [DastBaseWizard::dump_correlation_stats $w] [expr {"ERROR No correlation statistics generated." in $::lines}]
    lappend r [DastBaseWizard::set_frequency_stats $w 0 10 2 1.5] [lindex [run DastBaseWizard::set_frequency_stats $w 3 1 1 1.0] 0]
    ~DastBaseWizard $w
    lappend r [lindex [run DastBaseWizard $T/bad.tsv 3 {a b} {1 1 1} $T/bad.stats $T] 0]
    lappend r [lindex [run DastBaseWizard $T/bad.tsv 3 {a b c} {1 1} $T/bad.stats $T] 0]
    lappend r [run DastBaseWizard $T/bad.tsv 3 {a ../b c} {1 1 0} $T/bad.stats $T]
    ~AceReporter $rep
    set r
} -result {0 1 0 1 1 1 1 1 {1 {Field name '../b' cannot name a file}}}

test wizard-3 "seventeen correlation fields: the seventeenth is skipped" -body {
    set names {}
    set flags {}
    for {set i 0} {$i < 17} {incr i} {lappend names f$i; lappend flags 2}
    write $T/wide.tsv "[join [lrepeat 17 x] \t]\n"
    set ::lines {}
    set rep [AceReporter -handler lines]
    set w [DastBaseWizard -reporter $rep $T/wide.tsv 17 $names $flags $T/wide.stats $T]
    DastBaseWizard::collect_frequency_stats $w
    DastBaseWizard::dump_frequency_stats $w
    set r [DastBaseWizard::collect_correlation_stats $w]
    lappend r [expr {" 1 fields are skipped from correlation statistics!\n" in $::lines}]
    ~DastBaseWizard $w
    ~AceReporter $rep
    set r
} -result {1 1}

file delete -force $T
set failed $::tcltest::numTests(Failed)
cleanupTests
exit [expr {$failed > 0}]
