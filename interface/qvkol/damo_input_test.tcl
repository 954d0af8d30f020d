# The data-input commands: the group's table, CSV reading as python3's csv
# module reads, error correction, fixed-width, standard and line inputs, and
# the JSON, JSON Lines and XML inputs against python3-jmespath and xmllint.
source [file join [file dirname [info script]] test_support.tcl]

set dir [file join [expr {[info exists env(TMPDIR)] ? $env(TMPDIR) : "/tmp"}] qv_damo_input_[pid]]
file mkdir $dir

proc wfile {name content} {
    set path [file join $::dir $name]
    set c [open $path wb]
    puts -nonewline $c $content
    close $c
    return $path
}
# Every record of an input as a list of field lists (read_record until eof).
proc records {in} {
    set out {}
    while {![DamoInput::eof $in]} {
        set r [DamoInput::read_record $in]
        if {$r ne ""} { lappend out $r }
    }
    return $out
}
# The rows python3 prints: one line per row, each field hex-encoded, joined by ".".
proc python_rows {script args} {
    set out {}
    foreach line [split [string trimright [tool python3 -c $script {*}$args] \n] \n] {
        set row {}
        foreach f [split $line .] { lappend row [encoding convertfrom utf-8 [binary decode hex $f]] }
        lappend out $row
    }
    return $out
}

# The 116 commands of the group, each with its twin.
set names {
    DamoCsvInput DamoFixedInput DamoJsonInput DamoJsonLinesInput DamoLineInput DamoOdbcInput
    DamoStandardInput DamoXmlInput ~DamoInput DamoInput::eof DamoInput::get_error_num_fields
    DamoInput::get_field_list DamoInput::get_num_fields DamoInput::is_delete DamoInput::put_line
    DamoInput::read_header DamoInput::read_header_list DamoInput::read_line DamoInput::read_record
    DamoInput::read_source_line DamoInput::read_source_record DamoInput::set_error_correction
    DamoInput::set_num_fields DamoDiff ~DamoDiff DamoDiff::ident DamoDiff::add_cascading_deletions
    DamoDiff::add_diff DamoDiff::add_file DamoDiff::close_debug_file DamoDiff::init_dimension_diff
    DamoDiff::init_relation_diff DamoDiff::set_debug_file DamoDiff::set_del_file
    DamoDiff::set_explicit_del_file DamoDiff::update create_damo_dimension_diff create_damo_relation_diff
    DamoDistribute ~DamoDistribute DamoDistribute::ident DamoDistribute::process DamoDistribute::set_statistic
    DamoExtract ~DamoExtract DamoExtract::ident DamoExtract::add_field DamoExtract::csv_file
    DamoExtract::exec_func DamoExtract::extract DamoExtract::extract_line DamoExtract::fixed_width
    DamoExtract::json_file DamoExtract::json_lines DamoExtract::odbc_conn DamoExtract::simple_file
    DamoExtract::xml_file DamoField ~DamoField DamoField::ident DamoField::add_subfield DamoField::set_concat
    DamoField::set_source DamoField::set_statistic DamoField::set_transform DamoField::set_use_cache
    DamoField::set_use_control DamoJson ~DamoJson DamoJson::ident DamoJson::init DamoJson::get_schema
    DamoJsonLines ~DamoJsonLines DamoJsonLines::ident DamoJsonLines::init DamoJsonLines::get_schema
    DamoODBCConnection ~DamoODBCConnection DamoODBCConnection::ident DamoODBCConnection::encrypt_odbc_password
    DamoODBCConnection::listDataSources DamoStatistic ~DamoStatistic DamoStatistic::ident
    DamoStatistic::add_line DamoStatistic::write_file DamoStorage ~DamoStorage DamoStorage::ident
    DamoStorage::create_storage DamoStorage::declare_variable DamoStorage::get_instance
    DamoStorage::read_variable DamoStorage::write_variable DamoTableCompleter ~DamoTableCompleter
    DamoTableCompleter::ident DamoTableCompleter::delete_entries DamoTableCompleter::dump_delset
    DamoTableCompleter::run DamoTableCompleter::set_main_base DamoXml ~DamoXml DamoXml::ident
    DamoXml::get_encoding DamoXml::get_namespaces DamoXml::get_schema WriteFileCache ~WriteFileCache
    WriteFileCache::ident WriteFileCache::close WriteFileCache::put_string
    kol_damo::built kol_damo::cancel kol_damo::version
}

test damo-input-1 "every name exists with its twin; none is left unbuilt; no DamoInput constructor" -body {
    set missing {}
    set unbuilt {}
    foreach n $::names {
        foreach c [list $n Kol::$n] { if {[info commands $c] eq ""} { lappend missing $c } }
        if {[string match kol_damo::* $n]} continue
        if {[catch {$n} msg] && [string match "*is not built yet*" $msg]} { lappend unbuilt $n }
    }
    list [llength $::names] [llength [lsort -unique $::names]] $missing $unbuilt \
        [info commands DamoInput] [info commands DamoInput::ident] [kol_damo::version] \
        [Kol::kol_damo::cancel] [llength [info commands DamoInput::*]]
} -result {116 116 {} {} {} {} 90.0 {} 14}

test damo-input-2 "CSV quotes, doubled quotes, an embedded newline and CRLF read as python3's csv" -body {
    set csv [wfile q.csv "id,text,n\r\n1,\"say \"\"hi\"\"\",2\r\n2,\"two\nlines\",3\r\n3,plain,\r\n\"4\",\"a,b\",x\r\n"]
    set in [DamoCsvInput $csv , \" ""]
    set mine [records $in]
    ~DamoInput $in
    set py [python_rows {
import csv, sys
for row in csv.reader(open(sys.argv[1], newline='', encoding='utf-8')):
    print('.'.join(f.encode().hex() for f in row))
} $csv]
    list [expr {$mine eq $py}] [llength $mine] [lindex $mine 1 1] [lindex $mine 2 1]
} -result [list 1 5 {say "hi"} "two\nlines"]

test damo-input-3 "a field too many fails every reader and reading goes on; -ignore_fields cuts it" -body {
    set csv [wfile wide.csv "a,b\nc,d\ne,f,g\nh,i\n"]
    set r {}
    foreach read {read_line read_record} {
        set in [DamoCsvInput $csv , \" ""]
        lappend r [DamoInput::get_error_num_fields $in]
        lappend r [DamoInput::$read $in] [DamoInput::get_error_num_fields $in] [DamoInput::$read $in]
        lappend r [run DamoInput::$read $in] [DamoInput::get_error_num_fields $in]
        lappend r [DamoInput::$read $in] [DamoInput::get_error_num_fields $in]
        ~DamoInput $in
    }
    set in [DamoCsvInput $csv , \" ""]
    DamoInput::set_error_correction $in -ignore_fields
    lappend r [records $in]
    ~DamoInput $in
    set r
} -match glob -result [list 0 "a\tb" -1 "c\td" {1 {*No error correction enabled*}} 3 "h\ti" -1 \
                           0 {a b} -1 {c d} {1 {*No error correction enabled*}} 3 {h i} -1 \
                           {{a b} {c d} {e f} {h i}}]

test damo-input-4 "error correction fills and drops; deletions; the join character; eof after the last read" -body {
    set csv [wfile fill.csv "a,b,c\nd\n<del>,x,y,z\n"]
    set in [DamoCsvInput $csv , \" ""]
    set r [list [DamoInput::get_field_list $in]]
    DamoInput::set_error_correction $in -fill_fields -fill_string "?"
    lappend r [DamoInput::read_line $in |] [DamoInput::read_line $in |] [DamoInput::get_error_num_fields $in]
    lappend r [DamoInput::read_record $in -raw] [DamoInput::is_delete $in] [DamoInput::eof $in]
    lappend r [DamoInput::read_line $in] [DamoInput::eof $in]
    ~DamoInput $in
    # The empty join character ends the text after the first field.
    set in [DamoStandardInput [wfile std.txt "a;b\nc;d\n"] ";"]
    lappend r [DamoInput::read_line $in ""] [DamoInput::get_num_fields $in] [DamoInput::read_header $in]
    ~DamoInput $in
    set r
} -result [list {} a|b|c d|?|? 1 {x y z} 1 0 {} 1 a 2 "c\td"]

test damo-input-5 "fixed-width tab stops; bad stops and field counts are refused" -body {
    set f [wfile fixed.txt "abcdefghij\nabcdef\n"]
    set in [DamoFixedInput $f {3 8}]
    set r [list [DamoInput::read_record $in] [run DamoInput::read_record $in]]
    lappend r [run DamoInput::set_num_fields $in 3] [run DamoInput::set_num_fields $in -1] \
        [DamoInput::set_num_fields $in 2]
    ~DamoInput $in
    lappend r [run DamoFixedInput $f {5 5}] [run DamoFixedInput $f {}] [lindex [run DamoFixedInput $f {3 x}] 0]
    set in [DamoCsvInput $f , \" ""]
    lappend r [run DamoInput::set_num_fields $in 300] [DamoInput::set_num_fields $in 256]
    ~DamoInput $in
    set r
} -match glob -result [list {abc defgh} {1 {*No error correction enabled*}} \
                           {1 {Number of fields 3 outside 0 to 2}} {1 {Number of fields -1 outside 0 to 2}} 2 \
                           {1 {*Tab stops out of order*}} {1 {*zero or negative number of tab stops*}} 1 \
                           {1 {Number of fields 300 outside 0 to 256}} 256]

test damo-input-6 "the line input parses the lines handed to it" -body {
    set in [DamoLineInput ";" 3]
    set r [list [DamoInput::put_line $in "a;b;c"] [DamoInput::get_field_list $in] \
               [DamoInput::put_line $in "a;b"] [DamoInput::get_error_num_fields $in] \
               [DamoInput::put_line $in "<del>;x;y;z"] [DamoInput::is_delete $in] [DamoInput::get_field_list $in] \
               [DamoInput::read_line $in] [DamoInput::eof $in]]
    set csv [DamoCsvInput [wfile one.csv "a,b\n"] , \" ""]
    lappend r [DamoInput::put_line $csv "x,y"] [DamoInput::read_record $csv]
    ~DamoInput $csv
    ~DamoInput $in
    set r
} -result {3 {a b c} 2 2 3 1 {x y z} {} 0 0 {a b}}

test damo-input-7 "JSON and JSON Lines fields equal python3-jmespath's" -body {
    set doc {{"people":[{"name":"Ann","age":31,"tags":["a","b"],"city":{"n":"Ulm"}},{"name":"Bo","age":4,"tags":["c"],"city":{"n":"Kiel"}}]}}
    set jf [wfile p.json $doc]
    set paths {name age tags city.n}
    set in [DamoJsonInput $jf people $paths]
    set mine [records $in]
    ~DamoInput $in
    set lines [wfile p.jsonl "{\"name\":\"Ann\",\"age\":31,\"tags\":\[\"a\",\"b\"\],\"city\":{\"n\":\"Ulm\"}}\n{\"name\":\"Bo\",\"age\":4,\"tags\":\[\"c\"\],\"city\":{\"n\":\"Kiel\"}}\n"]
    set in [DamoJsonLinesInput $lines $paths]
    set mineLines [records $in]
    ~DamoInput $in
    set py [python_rows {
import json, sys, jmespath
def text(v):
    if isinstance(v, list): return '|'.join(text(x) for x in v)
    return v if isinstance(v, str) else json.dumps(v)
for rec in jmespath.search('people', json.load(open(sys.argv[1]))):
    print('.'.join(text(jmespath.search(p, rec)).encode().hex() for p in sys.argv[2:]))
} $jf {*}$paths]
    list [expr {$mine eq $py}] [expr {$mineLines eq $py}] $mine
} -result {1 1 {{Ann 31 a|b Ulm} {Bo 4 c Kiel}}}

test damo-input-8 "XML fields equal xmllint --xpath; an odd namespace list is refused" -body {
    set xf [wfile p.xml {<?xml version="1.0"?><d xmlns:p="urn:p"><p:r id="1"><n>Ann</n></p:r><p:r id="2"><n>Bo</n></p:r></d>}]
    set in [DamoXmlInput $xf //p:r {@id n} {p urn:p}]
    set mine [records $in]
    set header [DamoInput::read_header $in]
    ~DamoInput $in
    set lint {}
    foreach i {1 2} {
        lappend lint [list [tool xmllint --xpath "string(/*/*\[$i\]/@id)" $xf] \
                          [tool xmllint --xpath "string(/*/*\[$i\]/n)" $xf]]
    }
    list [expr {$mine eq $lint}] $mine $header [run DamoXmlInput $xf //p:r {n} {p urn:p x}]
} -match glob -result {1 {{1 Ann} {2 Bo}} {} {1 {*XPath namespace list has 3 elements but an even number is required.*}}}

test damo-input-9 "cancel deletes the group's 232 commands; the other groups stay" -body {
    set n [kol_damo::cancel]
    list $n [info commands DamoCsvInput] [info commands Kol::DamoCsvInput] [info commands kol_damo::*] \
        [expr {[info commands qvkol::version] ne ""}]
} -result {232 {} {} {} 1}

file delete -force $dir
cleanupTests
