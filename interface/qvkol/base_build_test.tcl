# The base group's build road: methods and detectors, field configuration,
# builds from TAB-separated sources, output, loads, inspection and release.
source [file join [file dirname [info script]] base_support.tcl]
testConstraint recordSearch [expr {[info exists ::env(QV_RECORD_SEARCH)] &&
                                   [file executable $::env(QV_RECORD_SEARCH)] &&
                                   [file exists /usr/share/iso-codes/json/iso_3166-2.json]}]
testConstraint sessionData [expr {[info exists ::env(QV_SESSION_DATA)] &&
                                  [file exists $::env(QV_SESSION_DATA)/words.ldb]}]

set T [file join [temporaryDirectory] base_build_[pid]]
file delete -force $T
file mkdir $T

source_file $T/words.tsv 1000 7

test method-1 "methods by name; strategies' refusals; detectors" -body {
    set r [list [string is wide [create_base_method edit]] [string is wide [create_base_method EDIT]]]
    lappend r [lindex [run create_base_method GEO] 0] [expr {[get_recall_options_defaults GEO] ne ""}]
    lappend r [get_recall_options_defaults GEOMETRIC] [get_build_options_help_strings prune]
    lappend r [lindex [run get_recall_options_help_strings nosuch] 0]
    # A refused strategy freed its method: the handle is gone.
    set m [create_base_method EDIT]
    foreach args [list [list 0 $m] [list 1 $m] [list 1 -transformation_list [list ""] [create_base_method EDIT]]] \
        want [list "No transform given!" "Unknown parameter '$m'" "Empty transform given!"] {
        lassign [run get_support_strategy {*}$args] rc msg
        lappend r $rc [string match "*$want*" $msg]
    }
    set a [create_base_method EDIT]
    lappend r [lindex [run get_switch_strategy 3 $a [create_base_method EDIT]] 1]
    lappend r [lindex [run get_vote_strategy 0 $a] 0]
    lappend r [lindex [run get_regex_detector 2 {a b} {1 2 3} {x y}] 0] [lindex $::errorCode end]
    lappend r [string is wide [get_regex_detector 2 {a b} {1 abc} {{} {}}]]
    lappend r [llength [get_available_modes]] [lindex [get_available_modes] 0]
} -result [list 1 1 1 1 {} {} 1 1 1 1 1 1 1 \
    {num_methods 3 needs as many method handles, 2 given} 1 1 NO_OBJECT 1 19 noop]

test method-2 "strategies own their methods: a second hand-over fails" -body {
    set a [create_base_method EDIT]
    set b [create_base_method EDIT]
    set s [get_switch_strategy 2 $a $b [create_base_method EDIT]]
    set r [list [string is wide $s] [run get_vote_strategy 1 $a] [list 1 "$a is owned by a strategy"]]
    set c [create_base_method EDIT]
    lappend r [run get_prune_strategy 2 $c $c] [list 1 "$c is given twice"]
    set p [create_base_method EDIT]
    lappend r [lindex [run get_prune_strategy -filter_transform nosuch 2 $p [create_base_method EDIT]] 0]
    # The refused prune strategy freed both methods.
    lappend r [lindex [run DastBaseMethod::configure_recall_options $p ""] 0]
    lassign $r ok v1 w1 v2 w2 p1 p2
    list $ok [expr {$v1 eq $w1}] [expr {$v2 eq $w2}] $p1 $p2
} -result {1 1 1 1 1}

test regexp-1 "detect_regexp against pcregrep -o" -body {
    set text "ab12 cd345 e6 77x"
    set r {}
    foreach {re group} {{[0-9]+} 0 {[a-z]([0-9])} 1 {([a-z]+)[0-9]} 1 {x} 0 {q} 0} {
        set opt [expr {$group ? "-o1" : "-o"}]
        if {[catch {sh pcregrep $opt $re << $text} found]} {set found ""}
        set want [split [string trim $found] \n]
        lappend r [expr {[detect_regexp $re $text] eq [join $want |]}]
    }
    # Empty matches end; two groups give nothing; a bad expression nothing.
    lappend r [detect_regexp {x*} abc] [detect_regexp {(a)(b)} ab] [detect_regexp {(} ab]
    lappend r [detect_regexp {(a+)+b} [string repeat a 40]]
} -result {1 1 1 1 1 {} {} {} {}}

test assign-1 "type strings and their words; unknown fields" -body {
    set b [DastBase {f0 f1 f2 f3 f4 f5}]
    set ::lines {}
    set rep [AceReporter -handler lines]
    set r {}
    # A fifth part stays joined to the fourth, so it is refused (the kernel's
    # type-string rule).
    foreach {f type} {
        f0 "basic|changing|full|indexed" f1 "ADVANCED|CHANGING|PARTIAL|INDEXED" f2 "basic|changing|none|indexed"
        f3 "basic|changing|full|indexed|extra" f4 "basic|optimized|partial|original"
    } {
        lappend r [lindex [run DastBase::assign $b $f $type] 0] [DastBase::get_field_type $b [DastBase::get_field_index $b $f]]
    }
    lappend r [run DastBase::assign -report $rep $b f5 "basic|changing|full"]
    lappend r [lindex [run DastBase::assign -report $rep $b f5 "basic|changing|full|"] 0]
    lappend r [lindex [run DastBase::assign $b nosuch "basic|changing|full|indexed"] 1]
    lappend r [string match "*incomplete storage type, must have 4 values*" [lindex $::lines 0]]
    lappend r [string match "*unknown option for string storage setting!*" [lindex $::lines 1]]
    lappend r [DastBase::get_field_type $b -1] [lindex [run DastBase::get_field_type $b 6] 0]
    DastBase::set_latelink_field $b f0 1
    lappend r [DastBase::get_latelink_field $b f0] [format 0x%x [DastBase::get_field_type $b 0]]
    lappend r [lindex [run DastBase::set_latelink_field $b nosuch 1] 0]
    ~AceReporter $rep
    ~DastBase $b
    set r
} -result [list 0 65676 0 65860 0 384 1 0 0 66437 \
    {1 -1} 1 -1 1 1 32 1 1 0x5008c 1]

test assign-2 "detectors: list lengths, hand-over and ownership" -body {
    set b [DastBase {a b c}]
    set r [list [DastBase::assign_detector $b d1 2 "" {a b} 3 {} {} 0 {}]]
    lappend r [lindex [run DastBase::assign_detector $b d2 1 "" {a b} 3 {x} {} 0 {}] 0]
    lappend r [lindex [run DastBase::assign_detector $b d2 1 "" {a b} x {} {} 0 {}] 0]
    lappend r [lindex [run DastBase::assign_detector $b d2 1 "" {a nosuch} 0 {} {} 0 {}] 0]
    lappend r [DastBase::assign_detector $b d2 1 "" {a c} 0 {p q} {s t} 0 {1 0}]
    lappend r [DastBase::get_detector_index $b d2] [lindex [run DastBase::get_detector_index $b d3] 0]
    set d [get_regex_detector 1 {{[0-9]+}} {0} {{}}]
    lappend r [lindex [run DastBase::configure_detector $b 2 $d] 0] [DastBase::configure_detector $b 0 $d]
    lappend r [run DastBase::configure_detector $b 1 $d]
    set m [create_base_method EDIT]
    lappend r [DastBase::configure_field $b c $m] [lindex [run DastBase::configure_field $b b $m] 1]
    lappend r [lindex [run DastBase::configure_meth_detector $b 1 $m] 1]
    ~DastBase $b
    # The base's end drops the handles of what it owned.
    lappend r [lindex [run DastBase::configure_field [DastBase {c}] c $m] 0]
    string map [list $d D $m M] $r
} -result {0 1 1 1 0 1 1 1 0 {1 {D is owned by a base}} 2 {M is owned by a base} {M is owned by a base} 1}

test build-1 "make: text lists hold each column's distinct non-empty values" -body {
    lassign [built $T/b1 $T/words.tsv] b rc
    set r [list $rc [DastBase::get_num_records $b] [DastBase::get_num_fields $b]]
    foreach f $FIELDS k {1 2 3} {
        set want [sh sh -c "cut -f$k $T/words.tsv | grep -v '^\$' | LC_ALL=C sort -u"]
        set got [sh sh -c "cut -f2 $T/b1/$f.tera | grep -v '^\$' | LC_ALL=C sort -u"]
        lappend r [expr {$want eq $got}]
    }
    lappend r [DastBase::get_field_tera_name $b 0]
    lappend r [DastBase::make_all_access $b] [DastBase::get_version_string $b] [DastBase::get_encoding $b]
    ~DastBase $b
    set r
} -result [list 0 1001 3 1 1 1 $T/b1/name.tera 0 v1 utf-8]

test build-2 "bad sources and sorts" -body {
    write $T/bad.tsv "a\tb\tc\nd\te\tf\tg\n"
    set r [lindex [run built $T/b2 $T/bad.tsv] 0]
    # A sorted road needs an OPTIMIZED field.
    set b [DastBase $FIELDS]
    DastBase::assign $b town "basic|optimized|full|indexed"
    lappend r [lindex [run DastBase::sort $b -sort FULL $T/words.tsv] 0]
    lappend r [DastBase::sort $b -sort FULL -copyfile $T/sorted.tsv $T/words.tsv]
    lappend r [expr {[sh sh -c "LC_ALL=C sort $T/sorted.tsv"] eq [sh sh -c "LC_ALL=C sort $T/words.tsv"]}]
    lappend r [DastBase::split $b 3 $T/words.tsv $T/part.tsv]
    set parts [lsort [glob $T/part.*.split]]
    lappend r [llength $parts]
    lappend r [expr {[sh sh -c "cat $parts | LC_ALL=C sort"] eq [sh sh -c "LC_ALL=C sort $T/words.tsv"]}]
    lappend r [lindex [run DastBase::make_sorted $b {}] 0]
    ~DastBase $b
    set r
} -result {1 1 0 1 0 3 1 1}

test build-3 "write, load into a base without names, compare; record dump" -body {
    lassign [built $T/b3 $T/words.tsv] b rc
    DastBase::make_all_access $b
    set r [list [DastBase::dump $b $T/b3.base]]
    foreach f $FIELDS i {0 1 2} {lappend r [DastBase::dump_access $b $i $T/b3.$f.acc]}
    lappend r [DastBase::dump_access $b 7 $T/none.acc] [file exists $T/none.acc]
    set ::lines {}
    set rep [AceReporter -handler lines]
    DastBase::print $b $rep
    set printed $::lines
    foreach map {0 1} {
        set c [DastBase]
        lappend r [DastBase::load -map $map $c $T/b3.base]
        foreach f $FIELDS {lappend r [DastBase::load_field_access -map $map $c $f $T/b3.$f.acc]}
        set same [expr {[DastBase::get_num_fields $c] == 3 && [DastBase::get_num_records $c] == 1001}]
        foreach i {0 1 2} {
            if {[DastBase::get_field_type $c $i] != [DastBase::get_field_type $b $i]} {set same 0}
            if {[DastBase::get_field_name $c $i] ne [DastBase::get_field_name $b $i]} {set same 0}
        }
        foreach id {1 500 1000} {if {[DastBase::get_record $c $id] ne [DastBase::get_record $b $id]} {set same 0}}
        set ::lines {}
        DastBase::print $c $rep
        lappend r $same [expr {[lrange $::lines 1 end] eq [lrange $printed 1 end]}]
        lappend r [lindex [run DastBase::load_field_access $c nosuch $T/b3.name.acc] 0]
        __rv_base_dump $c $T/dump$map.tsv
        lappend r [expr {[sh sh -c "tail -n +2 $T/dump$map.tsv"] eq [string trimright [slurp $T/words.tsv] \n]}]
        ~DastBase $c
    }
    lappend r [lindex [run DastBase::load -map 4 [set c [DastBase]] $T/b3.base] 0]
    lappend r [run DastBase::get_record $b 1001] [llength [lindex [DastBase::get_record $b 1] 0]]
    lappend r [run __rv_base_dump $b $T/nosuch/x.tsv] [file exists $T/nosuch]
    ~DastBase $c
    ~AceReporter $rep
    ~DastBase $b
    set r
} -result {0 0 0 0 0 0 0 0 0 0 1 1 1 1 0 0 0 0 1 1 1 1 1 {1 {Record id outside the base's records}} 2 {1 -1} 0}

test delset-1 "compile_delset: the ids of a join over the source; refusals" -body {
    lassign [built $T/b4 $T/words.tsv] b rc
    DastBase::make_all_access $b
    # Lines naming records (name, town), one named twice, one matching nothing,
    # and two of the wrong width.
    set src [split [string trimright [slurp $T/words.tsv] \n] \n]
    set text ""
    foreach k {5 77 5 600 999} {append text [join [lrange [split [lindex $src $k] \t] 0 1] \t]\n}
    append text "nosuch\tnowhere\nonly-one\na\tb\tc\n"
    write $T/del.txt $text
    set ::lines {}
    set rep [AceReporter -handler lines]
    # A line naming no record is a plain miss: no failed check reaches the
    # default reporter.
    set ::checks {}
    set old [AceReporter::use_default]
    set quiet [AceReporter -handler checks]
    AceReporter::set_as_default $quiet
    set r [DastBase::compile_delset -report $rep $b $T/del.txt {name} {town}]
    AceReporter::set_as_default $old
    ~AceReporter $quiet
    lappend r [llength [lsearch -all -glob $::checks "*ERROR in*"]]
    binary scan [slurp $T/del.txt.bin] iu* got
    set want [sh sqlite3 :memory: "create table src(name, town, code)" "create table del(name, town)" \
        ".mode tabs" ".import $T/words.tsv src" ".import $T/del.txt del" \
        "select distinct s.rowid from src s join del d on s.name = d.name and s.town = d.town order by 1"]
    lappend r [expr {[join [lrange $got 2 end] \n] eq $want && [lindex $got 0] == [llength $want] && [lindex $got 1] == 0}]
    lappend r [llength [lsearch -all -glob $::lines "Skipping line*"]] [lsearch -inline -glob $::lines "Skipping line 7*"]
    write $T/none.txt "nosuch\tnowhere\n"
    DastBase::compile_delset $b $T/none.txt {name} {town}
    lappend r [file size $T/none.txt.bin]
    set ::lines {}
    foreach {ids sec} {{} {town} {nosuch} {} {name} {nosuch}} {
        lappend r [lindex [run DastBase::compile_delset -report $rep $b $T/del.txt $ids $sec] 1]
    }
    lappend r {*}$::lines
    ~AceReporter $rep
    ~DastBase $b
    set r
} -result {0 0 1 2 {Skipping line 7 in deletion set. Expected 2 fields but found 1} 4 -1 -2 -3 {Cannot compile deletion set without ID fields} {Cannot compile deletion set: Primary ID field 'nosuch' does not exist} {Cannot compile deletion set: Secondary ID field 'nosuch' does not exist}}

test release-1 "releases: twice fails; a joined base lives until the multi-base ends" -body {
    set a [DastBase {x y}]
    set i [DastBase {x y}]
    set m [DastMultiBase $a $i]
    set r [list [DastMultiBase::get_base_recall $m] [DastBase::get_base_recall $a]]
    ~DastBase $a
    lappend r [lindex [run ~DastBase $a] 0] [DastMultiBase::ident $m]
    ~DastMultiBase $m
    ~DastBase $i
    lappend r [lindex [run DastMultiBase [DastBase {x}] [DastBase {y}]] 0]
    string map [list $m M $a A] $r
} -result {M A 1 M 1}

test inspect-1 "settings read back" -body {
    set b [DastBase -sort full -presort 3 -session cfg {a b}]
    set r [list [DastBase::get_sort $b] [DastBase::get_preSort $b] [DastBase::get_session_config $b]]
    DastBase::set_session $b ""
    lappend r [lindex [run DastBase::get_session_config $b] 0] [DastBase::has_implicit_delete $b]
    DastBase::set_implicit_delete $b 0
    lappend r [DastBase::has_implicit_delete $b]
    DastBase::set_to_block_id $b 5000000000
    lappend r [DastBase::get_to_block_id $b]
    set many {}
    for {set k 0} {$k < 65} {incr k} {lappend many 0}
    lappend r [lindex [run DastBase::set_index_fields $b $many {}] 0] [DastBase::set_index_fields $b {} {}]
    lappend r [lindex [run DastBase::set_index_fields $b {} {1}] 0]
    lappend r [DastBase::compare_collation $b 0 a a] [lindex [run DastBase::compare_collation $b 2 a b] 0]
    lappend r [lindex [run DastBase::get_version_string $b] 0] [lindex [run DastBase::get_field_tera_name $b 0] 0]
    foreach m {exact EXACT ! Exact !! noop # null - detect5 detect5x} {lappend r [lindex [run DastOptions::get_call_mode $m] end]}
    ~DastBase $b
    set r
} -result {100 3 cfg 1 1 0 5000000000 1 0 1 0 1 1 0 2 2 2 -1 -1 -1 -1 0 0 11 11}

test method-3 "method options and mapping configurations" -body {
    set m [create_base_method EDIT]
    set r [list [DastBaseMethod::configure_recall_options $m ""]]
    lappend r [lindex [run DastBaseMethod::configure_recall_options $m "-nosuch 1"] 0]
    lappend r [DastBaseMethod::configure_build_options $m "" {}]
    # A value that is no list counts as no elements.
    lappend r [DastBaseMethod::configure_build_options $m "" "\{"]
    foreach bad {{{-tokens}} {{-tokens a b}}} {
        lappend r [lindex [run DastBaseMethod::configure_build_options $m "" $bad] 0]
    }
    # An unknown key only warns; the others still apply.
    lappend r [DastBaseMethod::configure_build_options $m "" {{-nosuch x} {-map_glob_chars}}]
    set d [get_build_options_defaults edit]
    lappend r [expr {$d eq [get_build_options_defaults EDIT] && $d ne ""}]
    lappend r [expr {[llength [get_recall_options_help_strings edit]] > 0}]
    lappend r [lindex [run get_alias_generator_defaults nosuch] 0] [expr {[get_alias_generator_defaults email] ne ""}]
} -result {0 1 0 0 1 1 0 1 1 1 1}

test assign-3 "partial thresholds, collations, abstractions, index-empty" -body {
    set b [DastBase -num_abstracts 2 -num_hierarchies 2 {a b c d}]
    set r [list [DastBase::assign -partial_freq 5 $b a "ADVANCED|CHANGING|PARTIAL|INDEXED"]]
    lappend r [DastBase::get_field_type $b 0]
    lappend r [DastBase::assign -do_index_empty 1 -collation de -abstraction 5 $b b "basic|changing|full|indexed"]
    lappend r [format 0x%x [DastBase::get_field_type $b 1]]
    lappend r [DastBase::assign -alias_generator_name EMAIL $b c "basic|changing|full|indexed"]
    lappend r [DastBase::add_abstract $b 0 0 {a b}] [DastBase::add_abstract $b 2 0 {a}] [DastBase::add_abstract $b 1 0 {}]
    lappend r [DastBase::add_abstract $b 1 0 {{} {}}] [lindex [run DastBase::add_abstract $b 0 0 {a nosuch}] 0]
    ~DastBase $b
    set r
} -result {0 65876 0 0x1048c 0 0 0 0 0 1}

test instant-1 "instant extension: twice switches on again; a segment others may write is refused" -body {
    lassign [built $T/b5 $T/words.tsv] b rc
    DastBase::make_all_access $b
    set r [list [DastBase::load_instant_extension $b $T/inst] [DastBase::load_instant_extension $b $T/inst]]
    lappend r [DastBase::apply_instant_diff_snapshotted $b {new town 7}] [DastBase::get_num_records $b]
    lappend r [lindex [run DastBase::apply_instant_diff_snapshotted $b {new town}] 0]
    ~DastBase $b
    file attributes $T/inst#0.qvs -permissions 0666
    lassign [built $T/b6 $T/words.tsv] c rc
    lappend r [lindex [run DastBase::load_instant_extension $c $T/inst] 1]
    lappend r [lindex [run DastBase::apply_instant_diff_snapshotted $c {new town 7}] 0]
    ~DastBase $c
    set r
} -result {0 0 0 1002 1 -1 1}

test load-1 "the files the C++ record search example keeps load into a base without names" -constraints recordSearch -body {
    # The base of the test run's shared record_search run, else one of its own.
    if {[info exists ::env(QV_RECORD_SEARCH_SAVED)]} {
        set rs [file join $::env(QV_RECORD_SEARCH_SAVED) base]
    } else {
        set rs $T/rs
        exec $::env(QV_RECORD_SEARCH) --dir $rs --keep < /dev/null > $T/rs.out 2>@1
    }
    set r {}
    foreach map {0 1} {
        set c [DastBase]
        lappend r [DastBase::load -map $map $c $rs/subdivisions.qvd]
        set n [DastBase::get_num_fields $c]
        set loaded 0
        for {set i 0} {$i < $n} {incr i} {
            set f [DastBase::get_field_name $c $i]
            if {[file exists $rs/subdivisions.$f.tera.acc]} {
                incr loaded [expr {[DastBase::load_field_access -map $map $c $f $rs/subdivisions.$f.tera.acc] == 0}]
            }
        }
        lappend r [expr {$n > 0}] [expr {$loaded > 0}] [expr {[DastBase::get_num_records $c] > 5000}]
        set ::lines {}
        set rep [AceReporter -handler lines]
        AceReporter::set_as_default $rep
        lappend r [run DastBase::load_field_access $c nosuch $rs/subdivisions.qvd] [lindex $::lines 0]
        ~AceReporter $rep
        ~DastBase $c
    }
    string map [list $rs/ T/rs/ $T/ T/] $r
} -result [list 0 1 1 1 {1 -1} {Cannot load access file 'T/rs/subdivisions.qvd': 'nosuch' is not recognized as an index field} \
    0 1 1 1 {1 -1} {Cannot load access file 'T/rs/subdivisions.qvd': 'nosuch' is not recognized as an index field}]

test lent-1 "a base lent by a session template is not released" -constraints sessionData -body {
    set d [DareDataManager]
    set m [DastSessionManager]
    DareDataManager::load $d words.ldb "" $::env(QV_SESSION_DATA) 0 $m 0
    set base [DastSessionManager::get_base $m words]
    set r [list [lindex [run ~DastBase $base] 0] [lindex $::errorCode end] [DastBase::get_num_fields $base]]
    lappend r [string is wide [DastSessionManager::create_session $m "" 0]]
    # The manager's sessions still search the base.
    set s [DastSessionManager::get_session $m [DastSessionManager::create_session $m words 0]]
    set found [DastSession::search $s {abbreviate "" ""} {! - -}]
    lappend r [expr {[DastResult::get_num_suggs $found] > 0}]
    ~DastResult $found
    ~DastSessionManager $m
    ~DareDataManager $d
    set r
} -result {1 LENT 3 1 1}

test md5-1 "getMD5hash equals upper-cased md5sum for the empty text, abc and 50 seeded UTF-8 texts" -body {
    expr {srand(3)}
    set texts [list "" abc]
    for {set i 0} {$i < 50} {incr i} {
        set t ""
        for {set k [expr {int(rand() * 40)}]} {$k > 0} {incr k -1} {
            append t [format %c [lindex {97 98 122 32 233 252 8364 19990 128512} [expr {int(rand() * 9)}]]]
        }
        lappend texts $t
    }
    set f [open $T/md5.txt w]
    fconfigure $f -encoding utf-8 -translation lf
    foreach t $texts {puts $f $t}
    close $f
    set sums [sh sh -c "while IFS= read -r l; do printf '%s' \"\$l\" | md5sum; done < $T/md5.txt"]
    set bad 0
    foreach t $texts line [split $sums \n] {
        if {[getMD5hash $t] ne [string toupper [lindex $line 0]]} {incr bad}
    }
    list [llength $texts] $bad [regexp {^[0-9A-F]{32}$} [getMD5hash abc]]
} -result {52 0 1}

if {![info exists ::env(KEEP)]} {file delete -force $T}
set failed $::tcltest::numTests(Failed)
cleanupTests
exit [expr {$failed > 0}]
