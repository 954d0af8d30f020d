# Record search from Tcl: the base of ISO 3166-2 subdivisions that
# `record_search --dir DIR --keep` builds and saves is loaded from its ldb
# list and searched through the package's commands alone: the ranked
# suggestions of a few misspelt queries, then the accuracy over the
# misspellings record_search drew (DIR/misspellings.tsv, lines "name TAB
# country TAB code", or the file given second).
#
#   tclsh8.6 record_search.tcl DIR ?QUERIES?
#
# The package is found through TCLLIBPATH (<build>/tcl).
package require Qvcppt

if {[llength $argv] < 1 || [llength $argv] > 2} {
    puts stderr "usage: record_search.tcl DIR ?QUERIES?"
    exit 2
}
fconfigure stdout -encoding utf-8
set dir [lindex $argv 0]
set queries [expr {[llength $argv] > 1 ? [lindex $argv 1] : [file join $dir misspellings.tsv]}]

# The load's progress lines are dropped; errors go to the default reporter.
proc drop {text} {}
set quiet [AceReporter -handler drop]
set data [DareDataManager -rep $quiet]
set manager [DastSessionManager]
set t0 [clock microseconds]
if {[catch {DareDataManager::load $data subdivisions.ldb "" $dir 1 $manager 0} msg]} {
    puts stderr "record_search.tcl: loading $dir/subdivisions.ldb failed: $msg"
    exit 1
}
set load_s [expr {([clock microseconds] - $t0) / 1e6}]
set session [DastSessionManager::get_session $manager [DastSessionManager::create_session $manager subdivisions 0]]

# The first n suggestions of a search of name and (when given) country, both
# approximate, each as {quality code name type country}.
proc search {name country n} {
    set modes [list empty approx empty [expr {$country eq "" ? "empty" : "approx"}]]
    set r [DastSession::search $::session [list "" $name "" $country] $modes]
    # list reads the whole result at once and frees it.
    lmap s [lrange [lindex [DastResult::list $r] 2] 0 [expr {$n - 1}]] {
        linsert [lindex $s 3] 0 [lindex $s 1]
    }
}

proc show {name country n} {
    puts "$name[expr {$country eq "" ? "" : " in $country"}]"
    set hits [search $name $country $n]
    if {![llength $hits]} { puts "   (no suggestion)" }
    set rank 0
    foreach h $hits {
        lassign $h q code nm type land
        puts [format "  %d. %3d  %-8s %-28s %-16s %s" [incr rank] $q $code $nm $type $land]
    }
}

puts [format "session '%s': %d fields, loaded in %.2f s\n" subdivisions [DastSession::get_num_fields $session] $load_s]
puts "     qual  code     name                         type             country"
show Bayren "" 3
show Thuringen "" 3
show Kalifornia "United Stats" 3

if {[catch {open $queries} f]} {
    puts stderr "record_search.tcl: no queries: $f (run record_search with --queries-out $queries)"
    exit 1
}
fconfigure $f -encoding utf-8
set lines [split [string trimright [read $f] \n] \n]
close $f
set first 0
set five 0
set t0 [clock microseconds]
foreach line $lines {
    lassign [split $line \t] name country code
    set k [lsearch -exact [lmap h [search $name $country 5] {lindex $h 1}] $code]
    if {$k == 0} { incr first }
    if {$k >= 0} { incr five }
}
set n [llength $lines]
set ms [expr {($n ? ([clock microseconds] - $t0) / 1e3 / $n : 0)}]
puts "\n$n seeded misspellings of names (one deletion, substitution or neighbour swap), country right:"
puts [format "  record first %.1f%%, in the first five %.1f%% (%.2f ms a search)" \
    [expr {$n ? 100.0 * $first / $n : 0}] [expr {$n ? 100.0 * $five / $n : 0}] $ms]

~DastSessionManager $manager
~DareDataManager $data
~AceReporter $quiet
