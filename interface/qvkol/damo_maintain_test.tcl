# Data maintenance: difference files and their variants, distribution,
# statistics against awk, the variable storage and table completion against
# sqlite3 joins.
source [file join [file dirname [info script]] test_support.tcl]

set dir [file join [expr {[info exists env(TMPDIR)] ? $env(TMPDIR) : "/tmp"}] qv_damo_maintain_[pid]]
file mkdir $dir

proc lines {name} { split [string trimright [rfile $name] \n] \n }
proc heard {t {k ""}} { lappend ::heard [string trimright $t \n] }

test damo-maintain-1 "a diff deletes, replaces and adds; the keys equal cut, sort and comm; used once" -body {
    wfile data.tsv "1\ta\tx\n2\tb\tx\n3\tc\tx\n4\td\tx\n5\te\tx\n"
    wfile diff.tsv "<del>\t2\tb\tx\n3\tC\tx\n6\tf\tx\n"
    set d [DamoDiff {0} 3 0]
    set r [list [DamoDiff::ident $d] [DamoDiff::add_file $d [path data.tsv] [path out.tsv]] \
               [DamoDiff::set_del_file $d [path del.tsv]] [DamoDiff::set_del_file $d [path del2.tsv]] \
               [DamoDiff::add_diff $d [path diff.tsv]] [DamoDiff::update $d]]
    # Before the object goes, the outputs are complete.
    set keys [lsort [lmap l [lines out.tsv] {lindex [split $l \t] 0}]]
    tool sh -c "cut -f1 '[path data.tsv]' | sort > '[path a.keys]'"
    tool sh -c "grep -v '^<del>' '[path diff.tsv]' | cut -f1 | sort > '[path new.keys]'"
    tool sh -c "cut -f2 '[path diff.tsv]' | head -1 > '[path gone.keys]'"
    set kept [tool sh -c "comm -23 '[path a.keys]' '[path gone.keys]' | comm -23 - '[path new.keys]'"]
    set expected [lsort [concat [split $kept \n] [lines new.keys]]]
    lappend r [expr {$keys eq $expected}] [lsearch -inline [lines out.tsv] "3\t*"] [lsort [lines del.tsv]]
    lappend r [run DamoDiff::update $d] [lindex [run DamoDiff::add_diff $d [path diff.tsv]] 0]
    ~DamoDiff $d
    set r
} -match glob -result [list * 0 0 1 0 0 1 "3\tC\tx" {2 3 6} {1 -1} 1]

test damo-maintain-2 "32 file pairs at most; update without pairs; bad id lists are refused" -body {
    set d [DamoDiff {0} 3 0]
    set r [list [run DamoDiff::update $d]]
    for {set i 0} {$i < 33} {incr i} { wfile in$i.tsv "" }
    for {set i 0} {$i < 32} {incr i} { DamoDiff::add_file $d [path in$i.tsv] [path o$i.tsv] }
    lappend r [run DamoDiff::add_file $d [path in32.tsv] [path o32.tsv]]
    ~DamoDiff $d
    lappend r [run DamoDiff {3} 3 0] [lindex [run DamoDiff {0 x} 3 0] 0] [run create_damo_dimension_diff {} 3 0]
} -match glob -result [list {1 {*No input/output files configured in DamoDiff::update*}} \
    {1 {*Maximum number of file parts exceeded in FileIO::insert*}} {1 {*Id field out of range in DamoDiff*}} 1 \
    {1 {*needs at least one id field*}}]

test damo-maintain-3 "a dimension diff writes its cascading deletions once; variants refuse other classes" -body {
    wfile m.tsv "1\ta\n2\tb\n3\tc\n4\td\n5\te\n"
    wfile mdiff.tsv "<del>\t4\td\n<del>\t5\te\n"
    set d [create_damo_dimension_diff {0} 2 0]
    set r [list [DamoDiff::init_dimension_diff $d MASTER 3 {0 2}] [DamoDiff::add_file $d [path m.tsv] [path m.out]] \
               [DamoDiff::add_diff $d [path mdiff.tsv]] [DamoDiff::update $d] \
               [DamoDiff::add_cascading_deletions $d [path casc.tsv]] [lsort [lines casc.tsv]] \
               [DamoDiff::add_cascading_deletions $d [path casc2.tsv]] [file exists [path casc2.tsv]] \
               [lines m.out] [run DamoDiff::set_debug_file $d [path debug.txt]]]
    ~DamoDiff $d
    set plain [DamoDiff {0} 2 0]
    foreach c [list {DamoDiff::set_debug_file $plain x} {DamoDiff::close_debug_file $plain} \
                   {DamoDiff::init_dimension_diff $plain MASTER 3 {0 2}} {DamoDiff::add_cascading_deletions $plain x}] {
        lappend r [run {*}[subst $c]]
    }
    set rel [create_damo_relation_diff {0 2} 3 0]
    lappend r [DamoDiff::set_debug_file $rel [path debug.txt]] [DamoDiff::close_debug_file $rel]
    ~DamoDiff $rel
    ~DamoDiff $plain
    set r
} -result [list 0 0 0 0 2 [list "4\t\t*" "5\t\t*"] 0 0 [list "1\ta" "2\tb" "3\tc"] {1 -1} {1 -1} {1 -1} {1 -1} {1 -1} 0 0]

test damo-maintain-4 "beyond 64 fields no field is taken for an id: a change in field 65 is no deletion" -body {
    set values {}
    for {set i 1} {$i < 70} {incr i} { lappend values v$i }
    wfile wide.tsv "1\t[join $values \t]\n"
    set change [lrepeat 69 ""]
    lset change 64 changed
    wfile wdiff.tsv "1\t[join $change \t]\n"
    set d [DamoDiff {0} 70 0]
    DamoDiff::add_file $d [path wide.tsv] [path wide.out]
    DamoDiff::add_diff $d [path wdiff.tsv]
    DamoDiff::update $d
    ~DamoDiff $d
    set out [split [lindex [lines wide.out] 0] \t]
    list [llength [lines wide.out]] [llength $out] [lindex $out 65] [lindex $out 1]
} -result {1 70 changed {}}

test damo-maintain-5 "distribution merges in order, fails on a wrong width keeping what it wrote; sources counted" -body {
    set heard {}
    set rep [AceReporter -handler heard]
    set a [DamoCsvInput [wfile a.csv "a,1\nb,2\nc,3\n"] , \" ""]
    set b [DamoCsvInput [wfile b.csv "d,4\ne,5\nf,6\ng,7\nh,8\n"] , \" ""]
    set stat [DamoStatistic 2 {letter number}]
    set d [DamoDistribute 2 [path dist.tsv] 2 $a $b]
    set r [list [DamoDistribute::set_statistic $d $stat] [DamoDistribute::process $d $rep] [lines dist.tsv] \
               [lindex [run DamoDistribute::process $d $rep] 0]]
    # The distribution holds its inputs and statistic while it lives.
    set held [list [lindex [run ~DamoInput $a] 0]]
    lappend held [lindex [run ~DamoStatistic $stat] 0]
    ~DamoDistribute $d
    foreach x [list $a $b] { ~DamoInput $x }
    set a [DamoCsvInput [wfile c.csv "a,1\nb,2,3\nc,3\n"] , \" ""]
    set d [DamoDistribute 1 [path bad.tsv] 2 $a]
    lappend r [run DamoDistribute::process $d $rep] [lines bad.tsv]
    ~DamoDistribute $d
    lappend r [run DamoDistribute 2 [path x.tsv] 2 $a] [lindex [run DamoDistribute 1 [path x.tsv] 2 $a $a] 0] \
        [run DamoDistribute 0 [path x.tsv] 2 $a]
    ~DamoInput $a
    # The statistic's counts equal awk's over the distributed file.
    DamoStatistic::add_line $stat "\t9"
    set r2 [list [DamoStatistic::write_file $stat [path stat.txt]] [run DamoStatistic::write_file $stat ""] \
                [run DamoStatistic::write_file $stat [path no/dir/stat.txt]] [run DamoStatistic 2 {one}]]
    wfile all.tsv "[rfile dist.tsv]\t9\n"
    set awk [tool awk -F\t {{n++} $1=="" {e++} END {print n, e+0}} [path all.tsv]]
    set st [rfile stat.txt]
    regexp {NUM_LINES\t(\d+)} $st -> lines
    regexp {letter.NUM_EMPTY\t(\d+)} $st -> empty
    ~DamoStatistic $stat
    ~AceReporter $rep
    list $r $r2 [expr {"$lines $empty" eq $awk}] $awk $held
} -match glob -result [list [list 0 8 [list "a\t1" "b\t2" "c\t3" "d\t4" "e\t5" "f\t6" "g\t7" "h\t8"] 1 \
    {1 {*Wrong number of fields in input source line.*Input: 0, Line: *, Number of fields: 3*}} [list "a\t1"] \
    {1 {*Wrong number of sources for DamoDistribute*Declared 2, given 1*}} 1 {1 {*Declared 0, given 1*}}] \
    {0 {1 -1} {1 -1} {1 {*Number of field names differs*}}} 1 {9 1} {1 1}]

test damo-maintain-6 "table completion with a left outer join equals sqlite3's join; refusals" -body {
    wfile m.tsv "Ann\tUlm\tm1\nBo\tKiel\tm2\nCy\tBonn\tm3\n"
    wfile r.tsv "m1\tk1\ts1\nm1\tk2\ts2\nm2\tk1\ts1\n"
    wfile s.tsv "s1\tMain\ns2\tHigh\ns3\tLow\n"
    set opts [list -master_input [path m.tsv] -relation_input [path r.tsv] -slave_input [path s.tsv] \
                  -master_master_idx 2 -master_relation_idx 0 -slave_relation_idx 2 -slave_slave_idx 0 \
                  -num_master 3 -num_relation 3 -num_slave 2]
    set c [DamoTableCompleter {*}$opts -join_type LEFT_OUTER]
    set heard {}
    set rep [AceReporter -handler heard]
    set r [list [DamoTableCompleter::ident $c] [DamoTableCompleter::run $c -rep $rep]]
    set sql "
CREATE TABLE m(name, city, mid); CREATE TABLE r(mid, kind, sid); CREATE TABLE s(sid, street);
CREATE TABLE mc(name, city, mid); CREATE TABLE rc(mid, kind, sid); CREATE TABLE sc(sid, street);
.mode tabs
.import [path m.tsv] m
.import [path r.tsv] r
.import [path s.tsv] s
.import [path m.tsv.comp] mc
.import [path r.tsv.comp] rc
.import [path s.tsv.comp] sc
"
    wfile load.sql $sql
    tool sqlite3 [path db.sqlite] < [path load.sql]
    set got [tool sqlite3 -separator \t [path db.sqlite] \
                 "SELECT mc.name, mc.mid, rc.kind, sc.sid, sc.street FROM rc JOIN mc ON mc.mid = rc.mid JOIN sc ON sc.sid = rc.sid"]
    set want [tool sqlite3 -separator \t [path db.sqlite] \
                  "SELECT m.name, m.mid, COALESCE(rs.kind, ''), COALESCE(rs.sid, '<unknown>'), COALESCE(rs.street, '') FROM m LEFT JOIN (SELECT r.mid, r.kind, s.sid, s.street FROM r JOIN s ON s.sid = r.sid) rs ON rs.mid = m.mid"]
    lappend r [expr {[lsort [split $got \n]] eq [lsort [split $want \n]]}] [llength [split $got \n]] \
        [expr {[string first "<unknown>" $got] >= 0}]
    set heard {}
    lappend r [run DamoTableCompleter::dump_delset $c [path del.bin] -rep $rep] \
        [expr {"Cannot dump deletion set: No main base specified" in $heard}] \
        [run DamoTableCompleter::delete_entries $c -rep $rep]
    ~DamoTableCompleter $c
    set c [DamoTableCompleter {*}[lreplace $opts 1 1 [path none.tsv]]]
    lappend r [run DamoTableCompleter::run $c -rep $rep]
    ~DamoTableCompleter $c
    ~AceReporter $rep
    lappend r [lindex [run DamoTableCompleter -relation_input [path r.tsv]] 0]
} -match glob -result {* 0 1 4 1 {1 -1} 1 {1 -1} {1 -1} 1}

test damo-maintain-6c "the completer's file options must be given and not empty, its ids be integers; first refusal wins" -body {
    set r {}
    set ok {}
    foreach {words text} {
        {}                                                   "Missing file option -master_input"
        {-relation_input r}                                  "Missing file option -master_input"
        {-master_input m}                                    "Missing file option -relation_input"
        {-master_input m -relation_input {}}                 "Missing file option -relation_input"
        {-master_input {} -relation_input r -relation_ids x} "Missing file option -master_input"
        {-master_input m -relation_input r -relation_ids {1 x}} "Expected a list of integers for -relation_ids"
        {-master_input m -relation_input r -relation_ids "\{"} "Expected a list of integers for -relation_ids"
    } {
        lappend r [list [fails $text DamoTableCompleter {*}$words] [code DamoTableCompleter {*}$words]]
    }
    # Given, the ids reach the completer; an empty list is none.
    foreach ids {{1 2} {}} {
        set c [DamoTableCompleter -relation_ids $ids -master_input m -relation_input r]
        lappend ok [expr {[DamoTableCompleter::ident $c] == $c}]
        ~DamoTableCompleter $c
    }
    list [lsort -unique $r] $ok
} -result {{{1 WRONGARGS}} {1 1}}

# The session data set's base (NAME, REVERSED, KEY 1 .. 300, record ids in
# line order from 1) serves as a main base.

test damo-maintain-6b "with a main base, deletions become a deletion set: count, 4 zero bytes, ascending ids" -body {
    set d [DareDataManager]
    set m [DastSessionManager]
    DareDataManager::load $d words.ldb "" $env(QV_SESSION_DATA) 0 $m 0
    set base [DastSessionManager::get_base $m words]
    wfile mm.tsv ""
    wfile mr.tsv ""
    wfile mdel.tsv "7\n3\n250\n"
    set c [DamoTableCompleter -master_input [path mm.tsv] -relation_input [path mr.tsv] -master_master_idx 2 \
               -master_relation_idx 0 -num_master 3 -num_relation 1]
    set heard {}
    set rep [AceReporter -handler heard]
    set r [list [DamoTableCompleter::set_main_base $c $base] [DamoTableCompleter::set_main_base $c $base] \
               [DamoTableCompleter::delete_entries $c -master_del_file [path mdel.tsv] -rep $rep] \
               [DamoTableCompleter::dump_delset $c [path set.bin] -rep $rep]]
    lappend r [tool od -A d -t d4 [path set.bin]]
    ~DamoTableCompleter $c
    ~AceReporter $rep
    ~DastSessionManager $m
    ~DareDataManager $d
    set r
} -match glob -result {0 0 0 3 {0000000 * 3 * 0 * 3 * 7*0000016 * 250*0000020}}

test damo-maintain-7 "the storage: one instance, its refusals, variables that outlive the handle and the group" -body {
    set r [list [run DamoStorage] [lrange $::errorCode 0 1] [lindex $::errorCode end]]
    set s [DamoStorage::get_instance]
    lappend r [DamoStorage::create_storage $s st] [run DamoStorage::create_storage $s st] \
        [DamoStorage::declare_variable $s st v] [DamoStorage::read_variable $s st v] \
        [DamoStorage::write_variable $s st v hello] [DamoStorage::read_variable $s st v] \
        [run DamoStorage::read_variable $s st nope]
    ~DamoStorage $s
    set s2 [DamoStorage::get_instance]
    lappend r [expr {$s2 == $s}] [DamoStorage::read_variable $s2 st v]
    # With the group cancelled here, a child interpreter gets the commands and sees the variable.
    kol_damo::cancel
    set child [interp create]
    lappend r [$child eval {package require Qvcppt; DamoStorage::read_variable [DamoStorage::get_instance] st v}]
    interp delete $child
    set r
} -match glob -result [list {1 {}} {KOL DamoStorage} NO_OBJECT 0 {1 {*A storage with the name 'st' already exists*}} \
    0 {} 0 hello {1 {*The variable 'nope' is undeclared in storage 'st*}} 1 hello hello]

file delete -force $dir
cleanupTests
