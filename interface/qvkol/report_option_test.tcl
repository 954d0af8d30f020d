# The reporter options (-report, -rep, -reporter) of every command read their
# value the same way: a reporter handle gives that reporter, any other word is
# a command prefix called with each message; a number that is no reporter is
# refused as a handle.
source [file join [file dirname [info script]] test_support.tcl]

set D $::env(QV_SESSION_DATA)
# Every message, tagged with the form that delivered it.
proc collect {tag text args} { lappend ::got [list $tag $text] }
proc by_handle {text args} { collect H $text }
set rep [AceReporter -handler by_handle]
lassign [loaded] dm sm
DastSessionManager::create_session $sm "" 0
set map [get_debug_map]

# Each command with its words before and after -report VALUE.
set commands [list \
    [list ace_alloc_show {}] \
    [list kol_structures_show {}] \
    [list TeraMap::print [list $map]] \
    [list DastSessionManager::report [list $sm]] \
]

test report-1 "a handle and a command prefix: the same messages, each from the form given" -body {
    set out {}
    foreach c $commands {
        lassign $c name words
        set ::got {}
        $name {*}$words -report $rep
        set handle $::got
        set ::got {}
        $name {*}$words -report [list collect P]
        set prefix $::got
        lappend out [list $name [expr {[llength $handle] > 0}] [expr {[llength $handle] == [llength $prefix]}] \
            [lsort -unique [lmap m $handle {lindex $m 0}]] [lsort -unique [lmap m $prefix {lindex $m 0}]]]
    }
    set out
} -result [list {ace_alloc_show 1 1 H P} {kol_structures_show 1 1 H P} {TeraMap::print 1 1 H P} \
    {DastSessionManager::report 1 1 H P}]

test report-2 "a number that is no reporter, a handle of another type: refused as handles; an empty value is none" -body {
    set out {}
    foreach c $commands {
        lassign $c name words
        lappend out [code $name {*}$words -report 12345] [code $name {*}$words -report $map]
    }
    set ::got {}
    lappend out [code TeraMap::print $map -report ""] [llength $::got]
} -result {BAD_HANDLE BAD_HANDLE BAD_HANDLE BAD_HANDLE BAD_HANDLE BAD_HANDLE BAD_HANDLE BAD_HANDLE ok 0}

test report-3 "a prefix is a list of words, never a script; a failing prefix fails the command" -body {
    set ::got {}
    set ::ran 0
    TeraMap::print $map -report {collect {set ::ran 1}}
    set r [list $::ran [lindex $::got 0 0]]
    proc broken {args} { error "the prefix broke" }
    lappend r [catch {TeraMap::print $map -report broken} msg] [string match "*the prefix broke*" $msg]
} -result {0 {set ::ran 1} 1 1}

test report-4 "a reporter made from a prefix lives as long as the object that keeps it" -body {
    set ::got {}
    set path [file join [temporaryDirectory] report-4.bin]
    set f [AceFile]
    AceFile::build $f $path -report [list collect F]
    AceFile::put_string $f "some text"
    # The digest line comes when the file closes, after the command.
    ~AceFile $f
    file delete $path
    set r [list [llength $::got] [string match "MD5 hash of file '$path': *" [lindex $::got 0 1]]]
    # A data manager keeps its -rep reporter and tells it what it loads.
    set ::got {}
    set d [DareDataManager -rep [list collect D]]
    set m [DastSessionManager]
    DareDataManager::load $d words.ldb "" $::D 0 $m 0
    lappend r [expr {[llength $::got] > 0}] [lsort -unique [lmap x $::got {lindex $x 0}]]
    ~DastSessionManager $m
    ~DareDataManager $d
    set r
} -result {1 1 1 D}

~AceReporter $rep
~DastSessionManager $sm
~DareDataManager $dm
set failed $::tcltest::numTests(Failed)
cleanupTests
exit [expr {$failed > 0}]
