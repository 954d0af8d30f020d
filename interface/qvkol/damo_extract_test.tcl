# The extraction commands: a data file from a CSV with subfields, a
# transform, a header and deletions; parts; refusals and ownership of
# fields; source encodings (against iconv) and the scripts around a run.
source [file join [file dirname [info script]] test_support.tcl]

set dir [file join [expr {[info exists env(TMPDIR)] ? $env(TMPDIR) : "/tmp"}] qv_damo_extract_[pid]]
file mkdir $dir

proc rfile {p} {
    set c [open $p rb]
    set t [read $c]
    close $c
    return $t
}
proc field {name source} {
    set f [DamoField $name]
    DamoField::set_source $f $source
    return $f
}
# An extraction of the CSV columns 0 .. n-1 as they are.
proc plain {n csv out} {
    set e [DamoExtract $n $out $n]
    for {set i 0} {$i < $n} {incr i} { DamoExtract::add_field $e [field f$i $i] }
    DamoExtract::csv_file $e $csv , 0 0 \" ""
    return $e
}

test damo-extract-1 "subfields, a transform, the header and a deletion give the fixture byte for byte" -body {
    set csv [wfile people.csv "1,  Anna   Lee ,Berg\n<del>,2,Ben,Karl\n3,Carl,\n"]
    set e [DamoExtract 3 [path people.qvdata] 3 -write_header]
    set name [DamoField name]
    foreach i {1 2} { DamoField::add_subfield $name [field part$i $i] }
    DamoField::set_concat $name "+"
    set trimmed [field first 1]
    set r [list [DamoField::set_transform $trimmed TRIM_ALL] [DamoField::set_use_cache $trimmed] \
               [DamoField::set_use_control [DamoField nothing]]]
    foreach f [list [field id 0] $name $trimmed] { lappend r [DamoExtract::add_field $e $f] }
    lappend r [DamoExtract::csv_file $e $csv , 0 0 \" ""] [DamoExtract::extract $e "" "" "" ""]
    ~DamoExtract $e
    lappend r [expr {[rfile [path people.qvdata]] eq
                     "id\tname\tfirst\n1\t  Anna   Lee +Berg\tAnna Lee\n<del>\t2\tBen+Karl\tBen\n3\tCarl+\tCarl\n"}]
} -result {0 1 1 0 0 0 0 0 1}

test damo-extract-2 "four parts yield each of 1,000 lines once" -body {
    set lines {}
    for {set i 0} {$i < 1000} {incr i} { lappend lines "$i,v$i" }
    set csv [wfile many.csv "[join $lines \n]\n"]
    set all {}
    for {set p 0} {$p < 4} {incr p} {
        set e [plain 2 $csv [path part$p.qvdata]]
        DamoExtract::extract $e "" "" "" "" -num_parts 4 -part_index $p
        ~DamoExtract $e
        set got [split [string trimright [rfile [path part$p.qvdata]] \n] \n]
        lappend sizes [expr {[llength $got] > 100}]
        lappend all {*}$got
    }
    list $sizes [llength $all] [expr {[lsort $all] eq [lsort [lmap l $lines {string map {, \t} $l}]]}]
} -result {{1 1 1 1} 1000 1}

test damo-extract-3 "a wrong count, a surplus field, an empty slot and an owned field are refused" -body {
    set csv [wfile bad.csv "a,b\nc,d,e\n"]
    set e [plain 2 $csv [path bad.qvdata]]
    set r [list [run DamoExtract::extract $e "" "" "" ""]]
    lappend r [DamoExtract::extract $e "" "" "" "" -ignore_fields] [rfile [path bad.qvdata]]
    # Ten slots: the eleventh field is refused and stays the script's.
    set ten [DamoExtract 10 [path ten.qvdata] 2]
    DamoExtract::simple_file $ten , 0 $csv
    set f [field f 0]
    lappend r [DamoExtract::add_field $ten $f] [run DamoExtract::add_field $ten $f] [run ~DamoField $f]
    lappend r [run DamoExtract::extract $ten "" "" "" ""]
    for {set i 1} {$i < 10} {incr i} { DamoExtract::add_field $ten [field f$i 0] }
    set extra [field eleventh 0]
    lappend r [run DamoExtract::add_field $ten $extra] [~DamoField $extra]
    # A subfield belongs to its parent, and goes with it.
    set parent [DamoField parent]
    set sub [field sub 0]
    lappend r [DamoField::add_subfield $parent $sub] [run ~DamoField $sub] [~DamoField $parent] [lindex [run kol_type $sub] 0]
    ~DamoExtract $ten
    lappend r [lindex [run kol_type $f] 0]
    ~DamoExtract $e
    set r
} -match glob -result [list \
    {1 {*Record has incorrect format for extraction (incorrect number of fields)*Expected 2 fields but read 3*}} \
    0 "a\tb\nc\td\n" 0 {1 -1} {1 {Object * of type 'class DamoField * __ptr64' is lent and cannot be destroyed}} \
    {1 {*Not every qvdata field is configured*}} {1 -1} {} 0 {1 {*is lent*}} {} 1 1]

test damo-extract-4 "a Latin-1 source converts as its iconv copy; utf-8 and no option convert nothing" -body {
    set latin [wfile latin.csv [encoding convertto iso8859-1 "1,Müller\n2,café\n"]]
    tool iconv -f ISO-8859-1 -t UTF-8 $latin -o [path utf8.csv]
    set e [plain 2 $latin [path latin.qvdata]]
    DamoExtract::extract $e "" "" "" "" -source_encoding iso8859-1
    set converted [rfile [path latin.qvdata]]
    # extract_line converts too: the Latin-1 reading of the UTF-8 bytes of "é".
    set line [DamoExtract::extract_line $e [list "é" x]]
    # A later "utf-8" converts nothing: the bytes stay Latin-1.
    DamoExtract::extract $e "" "" "" "" -source_encoding utf-8
    set kept [rfile [path latin.qvdata]]
    set e2 [plain 2 [path utf8.csv] [path utf8.qvdata]]
    DamoExtract::extract $e2 "" "" "" ""
    set r [list [expr {$converted eq [rfile [path utf8.qvdata]]}] [expr {$kept eq [string map {, \t} [rfile $latin]]}]]
    lappend r $line [run DamoExtract::extract $e "" "" "" "" -source_encoding no-such-code]
    ~DamoExtract $e
    ~DamoExtract $e2
    set r
} -match glob -result [list 1 1 "Ã©\tx" {1 {*unknown encoding 'no-such-code'*}}]

test damo-extract-5 "init script, open and close functions run in the interpreter; exec_func" -body {
    set csv [wfile s.csv "a,b\n"]
    wfile init.tcl {set ::order init}
    set e [plain 2 $csv [path s.qvdata]]
    set r [list [DamoExtract::extract $e init.tcl $::dir {lappend ::order open} {lappend ::order close}] $::order]
    lappend r [DamoExtract::exec_func "set ::x 1"] $::x [DamoExtract::exec_func ""]
    lappend r [run DamoExtract::exec_func "no_such_command_here"]
    lappend r [run DamoExtract::extract $e missing.tcl $::dir "" ""]
    # A failing open function stops the run before anything is read.
    file delete [path s.qvdata]
    lappend r [lindex [run DamoExtract::extract $e "" "" "error stop" ""] 0] [file exists [path s.qvdata]]
    ~DamoExtract $e
    set r
} -match glob -result [list 0 {init open close} 0 1 0 \
    {1 {*Couldn't execute extract open/close function*Function: 'no_such_command_here'*invalid command name*}} \
    {1 {*Error sourcing tcl file*}} 1 0]

file delete -force $dir
cleanupTests
