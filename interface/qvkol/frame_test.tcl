# The call frame, the handle registry and the error conversion, through the
# probe commands of the test extension.
source [file join [file dirname [info script]] test_support.tcl]
load $::env(QV_KOLPROBE) Kolprobe

set listing "Option      : -help\nProbe of the frame.\nArgument  1 :  string name\nOptional  2 :  integer n, default=5\n"
set T "class KolProbe * __ptr64"

test frame-1 "arguments, defaults and the argument errors" -body {
    list [run kol_probe_args a] [run kol_probe_args a 9] [run kol_probe_args] [run kol_probe_args a 1 x y] \
        [run kol_probe_args a b]
} -result [list {0 {a 5}} {0 {a 9}} \
    [list 1 "Too few arguments (0) for kol_probe_args!\nMissing string for name\nUsage:\n$listing"] \
    [list 1 "Too many arguments for kol_probe_args: last 2 arguments cannot be assigned\nUsage:\n$listing"] \
    [list 1 "Too many arguments for kol_probe_args: last 1 arguments cannot be assigned\nUsage:\n$listing"]]

test frame-2 "twins: signature, usage with ??, and -help" -body {
    list [run Kol::kol_probe_args] [run Kol::kol_probe_args ?? ignored] [run kol_probe_args -help] \
        [run kol_probe_args ??] [run Kol::KolProbe::value] [run Kol::qvkol::built]
} -result [list {0 {{Flag -help} {String name} {Integer n 5} }} [list 0 $listing] \
    [list 0 "Probe of the frame.\nArgument  1 :  string name\nOptional  2 :  integer n, default=5\n"] \
    {0 {?? 5}} {0 {{KolProbe*__ptr64 obj} }} {0 {}}]

test frame-3 "options: flags, values, missing value, defaults again on the next call" -body {
    list [run kol_probe_opts w -quiet] [run kol_probe_opts w -width 3 -quiet] [run kol_probe_opts w] \
        [run kol_probe_opts w -width] [run kol_probe_opts -width] [run kol_probe_opts w -width -4]
} -result {{0 {w 8 7}} {0 {w 8 3}} {0 {w 0 7}} {0 {w 0 7}} {0 {-width 0 7}} {0 {w 0 -4}}}

test frame-4 "a re-entrant call keeps the outer call's options" -body {
    run kol_probe_opts outer -width 3 -again {kol_probe_opts inner}
} -result {0 {outer 0 3}}

test handle-1 "handles: valid, null, forged, words, another type" -body {
    set p [KolProbe 4]
    set o [KolOther]
    set r [list [run KolProbe::value $p] [run KolProbe::value 0] [run KolProbe::value 12345] \
               [run KolProbe::value abc] [run KolProbe::value $o]]
    ~KolProbe $p
    set r
} -result [list {0 4} \
    [list 1 "Error in 1. Argument of KolProbe::value\nPointer of type '$T' is nullptr. obj\nUsage:\nArgument  1 :  $T obj\n"] \
    [list 1 "Error in 1. Argument of KolProbe::value\nUnknown parameter '12345'. Expected pointer of type '$T' obj\nUsage:\nArgument  1 :  $T obj\n"] \
    [list 1 "Error in 1. Argument of KolProbe::value\nUnknown parameter 'abc'. Expected pointer of type '$T' obj\nUsage:\nArgument  1 :  $T obj\n"] \
    [list 1 "Error in 1. Argument of KolProbe::value\nInvalid type: 'class KolOther * __ptr64' instead of '$T' for obj\nUsage:\nArgument  1 :  $T obj\n"]]

test handle-3 "an object option that fails its check is an argument error" -body {
    set p [KolProbe 2]
    set r [list [run kol_probe_opts w -peer $p] [lindex [run kol_probe_opts w -peer 99] 0] \
               [string match "Error in 3. Argument of kol_probe_opts\nUnknown parameter '99'. Expected pointer of type '$T' -peer\nUsage:\nArgument  1 :  string word\n*Option      :  $T -peer, without default structure\n" \
                   [lindex [run kol_probe_opts w -peer 99] 1]]]
    ~KolProbe $p
    set r
} -result {{0 {w 0 7}} 1 1}

test handle-2 "destroyed and lent handles" -body {
    set p [KolProbe 1]
    set c [KolProbe::lend $p]
    set r [list [catch {~KolProbe $c} m] [expr {$m eq "Object $c of type '$::T' is lent and cannot be destroyed"}] \
               $::errorCode]
    # The lent handle has the probe's type, and dies with its owner.
    lappend r [run ~KolProbe $p] [lindex [run KolProbe::value $p] 0] [lindex [run KolProbe::value $c] 0]
    lappend r [string match "*Unknown parameter '$c'*" [lindex [run ~KolProbe $c] 1]]
} -result {1 1 {KOL ~KolProbe LENT} {0 {}} 1 1 1}

test handle-4 "a destructor drops the handle before it frees: an object made at the freed address keeps its own" -body {
    set p [KolProbe 3]
    set r [list [run kol_probe_del_reuse $p] [run KolProbe::value $p] [run ~KolProbe $p]]
} -result {{0 {}} {0 103} {0 {}}}

test error-1 "kernel exceptions become Tcl errors with a fixed wording" -body {
    set r [list [catch {kol_probe_throw c d} m] $m $::errorCode \
               [string match "*\n    invoked from within\n\"kol_probe_throw\"\n    (KOL_FRAME C++Function)*" $::errorInfo]]
    lappend r [run kol_probe_throw c] [list [catch {kol_probe_throw *} m] $m $::errorCode]
    lappend r [list [catch {kol_probe_throw bad_alloc} m] [string match "Bad Alloc Exception in kolled function 'kol_probe_throw', *" $m]]
} -result [list 1 "Internal Exception in kolled function 'kol_probe_throw', c: d\n\n" {KOL kol_probe_throw c} 1 \
    [list 1 "Internal Exception in kolled function 'kol_probe_throw', c\n\n"] \
    [list 1 "Internal Exception in kolled function 'kol_probe_throw', No Condition\n\n" {KOL kol_probe_throw}] {1 1}]

test error-2 "negative codes: strict fails, non-strict returns the code" -body {
    set r [list [catch {kol_probe_code -3} m] $m $::errorCode \
               [string match "-3: Error in kolled function 'kol_probe_code', code -3 returned*" $::errorInfo]]
    lappend r [run kol_probe_code_lax -3] [run kol_probe_code 2]
} -result {1 -3 {KOL kol_probe_code -3} 1 {0 -3} {0 2}}

set unbalanced "a \{b"
set f [file join [temporaryDirectory] kol_split_probe]
test convert-1 "lists and words: nothing is ever evaluated" -setup {
    file delete $f
} -body {
    list [kol_probe_strings {a {b c} d}] [kol_probe_strings {}] [kol_probe_split "x \[exec touch $f\]"] \
        [file exists $f] [kol_probe_split $::unbalanced] [kol_probe_split {p {q r} "s t"}]
} -result [list {3 a {b c} d} 0 [list 4 x {[exec} touch "$f\]"] 0 -1 {3 p {q r} {s t}}]

test convert-2 "a procedure gets its texts as words; its failure is the command's error" -setup {
    proc echo {t} { return "<$t>" }
    proc fails {t} { error "refused $t" }
} -body {
    list [kol_probe_eval echo {$x [y]}] [catch {kol_probe_eval fails z} m] $m $::errorCode
} -result [list {<$x [y]>} 1 "Internal Exception in kolled function 'kol_probe_eval', refused z\n\n" \
    {KOL kol_probe_eval {refused z}}]

proc heard {t} {
    lappend ::heard $t
    if {$t eq "again"} { kol_probe_say $::rep inner }
}
proc event {t k} { lappend ::heard [list $t $k] }

test report-1 "worker messages arrive in order before the next one of the loading thread" -body {
    set ::heard {}
    set ::rep [AceReporter -handler heard]
    kol_probe_say $::rep main -workers 2
    # A handler that writes a message itself gets it once, at once.
    kol_probe_say $::rep again
    # Without an event handler the kind is dropped.
    kol_probe_say $::rep warned -kind wQVRN_0000
    ~AceReporter $::rep
    set ::heard
} -result {{main 0} {main 1} main again inner warned}

# Its command waits for worker threads that report to the reporter the
# handler runs for.
proc nest {t} {
    lappend ::heard $t
    if {$t eq "outer"} { kol_probe_say $::rep inner -workers 1 }
}
test report-4 "a handler's command whose workers report to the same reporter ends; their message comes first" -body {
    set ::heard {}
    set ::rep [AceReporter -handler nest]
    kol_probe_say $::rep outer
    ~AceReporter $::rep
    set ::heard
} -result {outer {inner 0} inner}

test report-2 "event handler, time stamps, and a reporter without a handler" -body {
    set ::heard {}
    set r1 [AceReporter -event_handler event -add_time_stamps]
    set r2 [AceReporter -handler heard -add_time_stamps]
    kol_probe_say $r1 plain
    kol_probe_say $r1 warned -kind wQVRN_0000
    kol_probe_say $r2 stamped
    ~AceReporter $r1
    ~AceReporter $r2
    list [lindex $::heard 0] [regexp {^INFO \[[0-9/]+ [0-9:.]+\] stamped$} [lindex $::heard 1]] [llength $::heard]
} -result {{warned wQVRN_0000} 1 2}

test report-3 "a failing handler is the command's error" -setup {
    proc refuse {t} { error "no $t" }
} -body {
    set r [AceReporter -handler refuse]
    list [catch {kol_probe_say $r x} m] $m [~AceReporter $r]
} -result [list 1 "Internal Exception in kolled function 'kol_probe_say', no x\n\n" {}]

test convert-3 "memory points: a part holds its contents and, last, its end" -body {
    list [kol_probe_points 0] [lrange [lindex [kol_probe_points 0 1] 0] 4 5] [lindex [kol_probe_points 3] 0 0]
} -result {{{0 A {{4 x {} {}} {-1 n {} {}} {10 ---END--- {} {}}} A} {12 after {} {}}} {0 0} 3}

test frame-5 "a generic handler called without its function lists its arguments" -body {
    list [run kol_probe_template 3] [run Kol::kol_probe_template]
} -result [list [list 0 "Template type kol_probe_template call as kol_probe_template has the following arguments:\nArgument  0 :  integer value\n"] \
    {0 {{Integer value} }}]

proc total {} {
    set n 0
    foreach e [kol_structures_count] { incr n [lindex $e 1] }
    return $n
}
proc leak {t {k ""}} { lappend ::leak $t }

test leak-1 "the leak check warns once per new maximum and lists the changes" -body {
    set ::leak {}
    set r [list [kol_probe_leak -report leak] [expr {[total] < 25}]]
    ace_trace CHECK_SCRIPT_MEMLEAK 1
    set ps {}
    while {[total] < 25} { lappend ps [KolProbe 1] }
    set probes [llength $ps]
    lappend r [kol_probe_leak -report leak] [lrange $::leak 0 1] [expr {"$T\t$probes" in $::leak}]
    set ::leak {}
    lappend r [kol_probe_leak -report leak] $::leak
    lappend ps [KolProbe 2] [KolProbe 3]
    lappend r [kol_probe_leak -report leak] $::leak
    foreach p $ps { ~KolProbe $p }
    ace_trace CHECK_SCRIPT_MEMLEAK 0
    set r
} -result [list 0 1 1 [list "Potential Leak: Gained 5 scripting objects since last maximum" \
    "         Object Type\tchange"] 1 0 {} 1 [list "Potential Leak: Gained 2 scripting objects since last maximum" \
    "         Object Type\tchange" "class KolProbe * __ptr64\t2"]]

set failed $::tcltest::numTests(Failed)
cleanupTests
exit [expr {$failed > 0}]
