# Structured-source inspection (JSON, JSON Lines, XML), the ODBC data-source
# list, inputs and password encryption (against openssl and sqlite3), and the
# output-file cache.
source [file join [file dirname [info script]] test_support.tcl]

set dir [file join [expr {[info exists env(TMPDIR)] ? $env(TMPDIR) : "/tmp"}] qv_damo_source_[pid]]
file mkdir $dir

proc heard {t {k ""}} { lappend ::heard [string trimright $t \n] }

# The JSON structure by the documented rules, listed by python3 from json.load.
set tree_py {
import json, re, sys
def quote(k):
    return k if re.fullmatch(r'[A-Za-z_]*', k) else '"' + k.replace('\\', '\\\\').replace('"', '\\"') + '"'
def scalar(v):
    return v if isinstance(v, str) else json.dumps(v)
def node(name):
    return {'name': name, 'value': None, 'kids': {}}
def add(n, v):
    if isinstance(v, dict):
        for k, x in v.items():
            add(n['kids'].setdefault(quote(k), node(quote(k))), x)
    elif isinstance(v, list):
        star = n['kids'].setdefault('[*]', node('[*]'))
        if star['value'] is None and v and not any(isinstance(x, (dict, list)) for x in v):
            star['value'] = '|'.join(scalar(x) for x in v)
        for x in v:
            if isinstance(x, (dict, list)): add(star, x)
    elif n['value'] is None and scalar(v) != '':
        n['value'] = scalar(v)
def collapse(n, root):
    for k in n['kids'].values(): collapse(k, False)
    if not root and list(n['kids']) == ['[*]']:
        star = n['kids']['[*]']
        if star['value'] is None: n['name'] += '[*]'
        else: n['value'] = star['value']
        n['kids'] = star['kids']
def walk(n, d):
    print('%d.%s.%s' % (d, n['name'].encode().hex(), (n['value'] or '').encode().hex()))
    for k in sorted(n['kids']): walk(n['kids'][k], d + 1)
root = node('docRoot')
add(root, json.load(open(sys.argv[1])))
collapse(root, True)
walk(root, 0)
}
proc python_tree {file} {
    set out {}
    foreach line [split [string trimright [tool python3 -c $::tree_py $file] \n] \n] {
        lassign [split $line .] d n v
        lappend out [list $d [binary decode hex $n] [binary decode hex $v]]
    }
    return $out
}

test damo-source-1 "JSON schemas: the documented example, python3's key tree, an invalid file" -body {
    set j [DamoJson]
    set r [list [DamoJson::get_schema $j] [DamoJson::init $j [wfile a.json {{"a":"x","b 1":["s","t"]}}]] \
               [DamoJson::get_schema $j]]
    set doc [wfile b.json {{"b":{"y":1,"x":"s"},"items":[{"k":"v"},{"m":2,"k":"w"}],"n":42,"e":{},"q\"":"z","t":true,"z":null,"f":[false,1.5]}}]
    DamoJson::init $j $doc
    set mine [DamoJson::get_schema $j]
    lappend r [expr {$mine eq [python_tree $doc]}] [llength $mine] [lsearch -inline -index 1 $mine t] \
        [lsearch -inline -index 1 $mine z] [lsearch -inline -index 1 $mine f] \
        [run DamoJson::init $j [wfile bad.json {{"a":}}]] [run DamoJson::init $j [path none.json]]
    ~DamoJson $j
    set r
} -result [list {{0 docRoot {}}} 0 {{0 docRoot {}} {1 {"b 1"} s|t} {1 a x}} 1 13 {1 t true} {1 z null} \
                 {1 f false|1.5} {1 -1} {1 -1}]

test damo-source-2 "JSON Lines: each schema call reads on; at the end the root alone" -body {
    set f [wfile l.jsonl "{\"a\":\"1\"}\n{\"b\":\"2\"}\n{\"c\":\"3\"}\n"]
    set j [DamoJsonLines]
    set r [list [DamoJsonLines::init $j $f 2] [DamoJsonLines::get_schema $j] [DamoJsonLines::get_schema $j] \
               [DamoJsonLines::get_schema $j] [DamoJsonLines::ident $j]]
    ~DamoJsonLines $j
    lreplace $r end end [expr {[lindex $r end] == $j}]
} -result {0 {{0 docRoot {}} {1 a 1} {1 b 2}} {{0 docRoot {}} {1 c 3}} {{0 docRoot {}}} 1}

test damo-source-3 "XML encoding, namespaces and schema; no entity brings a local file in" -body {
    set secret [wfile secret.txt "TOP-SECRET-TEXT"]
    set f [wfile ns.xml "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>
<!DOCTYPE root \[<!ENTITY leak SYSTEM \"file://$secret\">\]>
<root xmlns=\"urn:d\" xmlns:p=\"urn:p\"><item id=\"7\"><p:name>Ann &leak;</p:name></item><empty/></root>"]
    set x [DamoXml $f]
    set spaces [DamoXml::get_namespaces $x]
    set r [list [DamoXml::get_encoding $x] $spaces [DamoXml::get_encoding [DamoXml [wfile plain.xml "<a/>"]]]]
    set qualified [DamoXml::get_schema $x $spaces]
    set local [DamoXml::get_schema $x {}]
    lappend r [dict get $qualified :docRoot] [dict get $qualified :root] [dict get $qualified :item] \
        [dict get $local item] [dict get $local empty] [dict get $local "__content @id"] \
        [run DamoXml::get_schema $x {p}]
    set everything [concat $r $qualified $local]
    ~DamoXml $x
    lappend r [string first TOP-SECRET $everything]
} -match glob -result [list ISO-8859-1 {{} urn:d p urn:p} {} :root {:empty :item} {@id p:name} {@id name} {} 7 \
    {1 {*XPath namespace list has 1 elements but an even number is required.*}} -1]

test damo-source-4 "the output-file cache: ids, NUL ends, close, a file named again after close starts empty, refusals" -body {
    set a [path one.txt]
    set c [WriteFileCache $a]
    set r {}
    foreach {text file} [list abc "" de "" x [path two.txt] f $a] {
        lappend r [WriteFileCache::put_string $c $text {*}[expr {$file eq "" ? "" : [list $file]}]]
    }
    lappend r [run WriteFileCache::put_string $c lost [path no/dir/x.txt]] [WriteFileCache::put_string $c g]
    lappend r [WriteFileCache::close $c] [WriteFileCache::close $c] [run WriteFileCache::put_string $c h]
    lappend r [WriteFileCache::put_string $c i $a] [WriteFileCache::close $c]
    ~WriteFileCache $c
    lappend r [tool od -An -c $a] [run WriteFileCache [path no/dir/y.txt]]
} -match glob -result [list 0000000000000 0000000000004 0000000000000 0000000000007 \
    {1 {*Unable to open file for writing*}} 0000000000009 2 0 {1 {*No file selected in WriteFileCache*}} \
    0000000000000 1 {   i  \\0*} {1 {*Unable to open file for writing*}}]

# A 2048-bit key pair made by openssl, each half as hex text of its DER form
# (the private one as PKCS#8).
proc make_keys {} {
    tool openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out [path priv.pem] 2>/dev/null
    tool openssl pkcs8 -topk8 -nocrypt -in [path priv.pem] -outform DER -out [path priv.der]
    tool openssl pkey -in [path priv.pem] -pubout -out [path pub.pem]
    tool openssl pkey -in [path priv.pem] -pubout -outform DER -out [path pub.der]
    foreach k {priv pub} {
        set c [open [path $k.der] rb]
        wfile $k.hex [string toupper [binary encode hex [read $c]]]
        close $c
    }
    file attributes [path priv.hex] -permissions 0600
}

test damo-source-5 "passwords: OAEP with SHA-1 that openssl decrypts; too long and keyless refused, never echoed" -body {
    make_keys
    set pw "pw"
    set one [DamoODBCConnection::encrypt_odbc_password -key_file [path pub.hex] $pw]
    set two [DamoODBCConnection::encrypt_odbc_password $pw -key_file [path pub.hex]]
    set c [open [path ct.bin] wb]
    puts -nonewline $c [binary decode hex $one]
    close $c
    set back [tool openssl pkeyutl -decrypt -inkey [path priv.pem] -pkeyopt rsa_padding_mode:oaep \
                  -pkeyopt rsa_oaep_md:sha1 -pkeyopt rsa_mgf1_md:sha1 -in [path ct.bin]]
    set r [list [string length $one] [regexp {^[0-9A-F]+$} $one] [expr {$one ne $two}] $back]
    set secret "Very-Secret-[pid]-Word"
    set long [string repeat s 215]
    lappend r [lindex [run DamoODBCConnection::encrypt_odbc_password -key_file [path pub.hex] $long] 0] \
        [string length [DamoODBCConnection::encrypt_odbc_password -key_file [path pub.hex] [string range $long 1 end]]]
    set failures {}
    foreach form {
        {DamoODBCConnection::encrypt_odbc_password $secret}
        {DamoODBCConnection::encrypt_odbc_password -key_file "" $secret}
        {eval [list DamoODBCConnection::encrypt_odbc_password $secret]}
        {DamoODBCConnection::encrypt_odbc_password -key_file [path none.hex] $secret}
    } {
        lappend failures [list [catch $form msg] $msg $::errorInfo]
    }
    lappend r [string match "*No key file given for the ODBC password*" [lindex $failures 0 1]] \
        [llength [lsearch -all $failures *$secret*]] [lsort -unique [lmap f $failures {lindex $f 0}]]
} -result {512 1 1 pw 1 512 1 0 1}

# ODBC runs in a child process without the leak check: the SQLite driver
# keeps allocations for the life of the process and is unloaded before the
# check could name it (the kernel's own tests check the ODBC code for leaks).
# The other sanitizer checks stay on.
proc odbc_child {script {inis ""}} {
    if {$inis eq ""} { set inis $::dir }
    wfile child.tcl "package require Qvcppt\n$script"
    set asan [expr {[info exists ::env(ASAN_OPTIONS)] ? "$::env(ASAN_OPTIONS):" : ""}]
    set env [list ODBCSYSINI=$inis ODBCINI=[file join $inis odbc.ini] ASAN_OPTIONS=${asan}detect_leaks=0]
    exec env {*}$env tclsh8.6 [path child.tcl]
}

set ::driver /usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so
testConstraint odbc [expr {[file readable $driver] && ![catch {tool sqlite3 -version}]}]

test damo-source-6 "ODBC over SQLite: rows equal sqlite3's, encrypted passwords, sources, no echo" -constraints odbc -body {
    file delete [path t.db]
    tool sqlite3 [path t.db] "CREATE TABLE t(a, b); INSERT INTO t VALUES('x', 1); INSERT INTO t VALUES('y; z', NULL); INSERT INTO t VALUES('tab\there', 3);"
    wfile odbcinst.ini "\[QvSQLite3\]\nDescription=SQLite 3\nDriver=$::driver\n"
    wfile odbc.ini "\[qv_first\]\nDriver=QvSQLite3\nDescription=first source\nDatabase=[path t.db]\n\n\[qv_second\]\nDriver=QvSQLite3\nDescription=second source\nDatabase=[path t.db]\n"
    make_keys
    wfile pw.txt "any-word"
    tool openssl pkeyutl -encrypt -pubin -inkey [path pub.pem] -pkeyopt rsa_padding_mode:oaep \
        -pkeyopt rsa_oaep_md:sha1 -pkeyopt rsa_mgf1_md:sha1 -in [path pw.txt] -out [path pw.bin]
    set c [open [path pw.bin] rb]
    set secure [string toupper [binary encode hex [read $c]]]
    close $c
    set sqlite [tool sqlite3 -separator \t [path t.db] "SELECT a, b FROM t; SELECT count(*), 'n' FROM t"]
    set out [odbc_child [string map [list @KEY@ [path priv.hex] @SECURE@ $secure @PID@ [pid]] {
        set rows {}
        set in [DamoOdbcInput qv_first "" "" "SELECT a, b FROM t; SELECT count(*), 'n' FROM t"]
        set head [DamoInput::read_header $in]
        DamoInput::set_error_correction $in -fill_fields
        while {![DamoInput::eof $in]} {
            set l [DamoInput::read_line $in]
            if {$l ne ""} { lappend rows $l }
        }
        ~DamoInput $in
        set in [DamoOdbcInput qv_first user "" "SELECT b FROM t WHERE a = 'x'" -secure_pass @SECURE@ -key_file @KEY@]
        lappend rows [DamoInput::read_line $in]
        ~DamoInput $in
        set conn [DamoODBCConnection]
        set sources [DamoODBCConnection::listDataSources $conn]
        ~DamoODBCConnection $conn
        set pw "Hidden-@PID@-Word"
        set heard {}
        proc heard {t {k ""}} { lappend ::heard $t }
        set rep [AceReporter -handler heard]
        set failed [list [catch {DamoOdbcInput qv_missing user $pw "SELECT 1" $rep} msg] $msg $::errorInfo $::heard]
        ~AceReporter $rep
        puts [list $head $rows $sources [string first $pw $failed] [lindex $failed 0]]
    }]]
    set odbcinst [tool env ODBCSYSINI=$::dir ODBCINI=[path odbc.ini] odbcinst -q -s]
    # Without any data source defined the list is empty.
    file mkdir [path none]
    set none [odbc_child {
        set conn [DamoODBCConnection]
        puts [DamoODBCConnection::listDataSources $conn]
        ~DamoODBCConnection $conn
    } [path none]]
    lassign $out head rows sources leak failed
    set names [lmap s $sources {lindex $s 0}]
    set listed [lmap l [split [string trim $odbcinst] \n] {string trim $l {[]}}]
    list $head [expr {[lrange $rows 0 end-1] eq [lmap l [split $sqlite \n] {string map [list "tab\there" "tab here"] $l}]}] \
        [lindex $rows end] [expr {$names eq [lreverse $listed]}] $sources $leak $failed $none
} -result [list "a\tb" 1 1 1 {{qv_second QvSQLite3} {qv_first QvSQLite3}} -1 1 {}]

file delete -force $dir
cleanupTests
