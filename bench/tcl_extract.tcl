# Extraction from Tcl: a generated CSV of 20 columns (an id, two long quoted
# texts with doubled quotes, commas and line breaks, one of 50 cities, short
# words) extracted into a qvdata file of 20 fields through DamoExtract::extract
# three ways: plain, with every source value converted from ISO 8859-1
# (-source_encoding iso8859-1), and with a transform on the city column whose
# values are cached (DamoField::set_use_cache). The kernel's own figure for
# the same shape is bench_damo_extract's extract_rps.
#
#   TCLLIBPATH=build/bench/tcl tclsh8.6 bench/tcl_extract.tcl [--rows N] [--dir DIR]
#
# Prints MB/s and records/s per way (the best of two runs); the last line:
#   tcl_extract rows=... plain_rps=... latin1_rps=... cached_rps=... plain_mbs=...
package require Qvcppt

set rows 1000000
set dir [file join [expr {[info exists env(TMPDIR)] ? $env(TMPDIR) : "/tmp"}] qv_tcl_extract_[pid]]
foreach {k v} $argv {
    switch -- $k {
        --rows { set rows $v }
        --dir { set dir $v }
        default { error "unknown option $k" }
    }
}
file mkdir $dir
set csv [file join $dir bench.csv]
set out [file join $dir bench.qvdata]

# The source, written once: the same layout as the kernel's benchmark.
expr {srand(20)}
set words [list Anna Berg [encoding convertto iso8859-1 Müller] Ulm 12a shop x "" Kiel Stra]
set c [open $csv wb]
fconfigure $c -buffersize 1048576
for {set r 0} {$r < $rows} {incr r} {
    set line $r
    for {set col 1} {$col < 20} {incr col} {
        if {$col == 3 || $col == 11} {
            set len [expr {200 + int(rand() * 1800)}]
            set v ""
            while {[string length $v] < $len} { append v [lindex $words [expr {int(rand() * 10)}]] " " }
            set v "\"[string range $v 0 39]\"\"quoted\"\", with comma\n[string range $v 40 end]\""
        } elseif {$col == 5} {
            set v City[expr {int(rand() * 50)}]
        } else {
            set v [lindex $words [expr {int(rand() * 10)}]]
        }
        append line , $v
    }
    puts $c $line
}
close $c
set mb [expr {[file size $csv] / 1048576.0}]

proc run_extract {how} {
    global csv out
    set e [DamoExtract 20 $out 20 -write_header]
    for {set col 0} {$col < 20} {incr col} {
        set f [DamoField c$col]
        DamoField::set_source $f $col
        if {$how eq "cached" && $col == 5} {
            DamoField::set_transform $f "NORM_PINYIN < TRIM_ALL"
            DamoField::set_use_cache $f
        }
        DamoExtract::add_field $e $f
    }
    DamoExtract::csv_file $e $csv , 0 0 \" ""
    set options [expr {$how eq "latin1" ? {-source_encoding iso8859-1} : {}}]
    set start [clock microseconds]
    DamoExtract::extract $e "" "" "" "" {*}$options
    set sec [expr {([clock microseconds] - $start) / 1e6}]
    ~DamoExtract $e
    return $sec
}

# The best of two runs each, so that a cold page cache or a busy machine
# weighs less.
set figures {}
foreach how {plain latin1 cached} {
    set sec [expr {min([run_extract $how], [run_extract $how])}]
    set rps [expr {$rows / $sec}]
    puts [format "%-7s %8.1f MB/s %10.0f records/s" $how [expr {$mb / $sec}] $rps]
    dict set figures $how [list $rps [expr {$mb / $sec}]]
}
puts [format "tcl_extract rows=%d plain_rps=%.0f latin1_rps=%.0f cached_rps=%.0f plain_mbs=%.1f" $rows \
          [lindex [dict get $figures plain] 0] [lindex [dict get $figures latin1] 0] \
          [lindex [dict get $figures cached] 0] [lindex [dict get $figures plain] 1]]
file delete -force $dir
