# The kernel-file group: writing, reading by stream and by mapping, the MD5
# line, file times and the path splitter.
source [file join [file dirname [info script]] test_support.tcl]

set TF "class AceFile * __ptr64"
# A directory of its own: the Tcl tests run in parallel in one folder.
set dir [file join [expr {[info exists env(TMPDIR)] ? $env(TMPDIR) : "/tmp"}] qv_file_test_[pid]]
file mkdir $dir

proc heard {t {k ""}} { lappend ::heard [string trimright $t \n] }

# Writes BASE6, -5 and "" into path; returns the handle, closed.
proc write_sample {path} {
    set f [AceFile]
    AceFile::build $f $path
    AceFile::put_magic $f BASE6
    AceFile::put_int $f -5
    AceFile::put_string $f ""
    AceFile::close $f
    return $f
}

test file-1 "written words read back by stream and by mapping" -body {
    set path [file join $::dir sample.bin]
    set f [write_sample $path]
    set r [list [kol_type $f] [expr {[AceFile::ident $f] == $f}] [file size $path]]
    foreach open {prep map} {
        AceFile::$open $f $path
        lappend r [run AceFile::get_magic $f XXXXX] $::errorCode [AceFile::get_magic $f BASE6]
        lappend r [run AceFile::get_int $f] $::errorCode [AceFile::get_string $f]
        # At the end a read fails with the kernel's text.
        lappend r [string match "*Cannot read expected number of bytes from file.*" \
                       [lindex [run AceFile::get_int $f] 1]]
        lappend r [AceFile::rewind $f] [AceFile::get_magic $f BASE6]
    }
    ~AceFile $f
    set r
} -result [list $TF 1 17 \
    {1 -1} {KOL AceFile::get_magic -1} 0 {1 -5} {KOL AceFile::get_int -5} {} 1 0 0 \
    {1 -1} {KOL AceFile::get_magic -1} 0 {1 -5} {KOL AceFile::get_int -5} {} 1 0 0]

test file-2 "a null string is the no-string error; a short file fails with the kernel text" -body {
    set path [file join $::dir null.bin]
    set f [AceFile]
    AceFile::build $f $path
    AceFile::put_int $f 0
    AceFile::close $f
    AceFile::prep $f $path
    set r [list [lindex [run AceFile::get_string $f] 0] [lindex $::errorCode 2]]
    set short [file join $::dir short.bin]
    set c [open $short wb]; puts -nonewline $c "ab"; close $c
    foreach open {prep map} {
        AceFile::$open $f $short
        lappend r [string match "*Cannot read expected number of bytes from file.*" \
                       [lindex [run AceFile::get_int $f] 1]]
    }
    ~AceFile $f
    set r
} -result {1 NO_STRING 1 1}

test file-3 "the MD5 line equals md5sum; the reporter is held while the file is open" -constraints {
    [expr {[auto_execok md5sum] ne ""}]
} -body {
    set ::heard {}
    set rep [AceReporter -handler heard]
    set path [file join $::dir md5.bin]
    set f [AceFile]
    AceFile::build $f $path -report $rep
    AceFile::put_string $f "some text"
    set r [list [lindex [run ~AceReporter $rep] 0] [lindex $::errorCode 2]]
    # Destroying the open file closes it and reports the digest.
    ~AceFile $f
    set sum [lindex [exec md5sum $path] 0]
    lappend r [expr {$::heard eq [list "MD5 hash of file '$path': $sum"]}]
    lappend r [run ~AceReporter $rep]
} -result {1 IN_USE 1 {0 {}}}

test file-4 "opening failures and unusual paths are refused clearly" -body {
    set f [AceFile]
    set missing [file join $::dir missing.bin]
    set r [list [run AceFile::map $f $missing] [run AceFile::prep $f $missing]]
    lappend r [run AceFile::build $f [file join $::dir no such dir x.bin]]
    lappend r [run AceFile::prep $f $::dir] [lindex $::errorCode 2]
    lappend r [lindex [run AceFile::map $f $::dir] 0]
    set link [file join $::dir link.bin]
    file link -symbolic $link [file join $::dir sample.bin]
    lappend r [lindex [run AceFile::build $f $link] 0] [lindex $::errorCode 2] [file type $link]
    # A pipe is refused at once, never waited for.
    set pipe [file join $::dir pipe]
    exec mkfifo $pipe
    lappend r [lindex [run AceFile::prep $f $pipe] 0] [lindex [run AceFile::map $f $pipe] 0] \
        [lindex [run AceFile::build $f $pipe] 0] [lindex $::errorCode 2] [run AceFile::get_access_time $pipe]
    lappend r [lindex [run AceFile::put_magic $f "bad magic name"] 0] [lindex $::errorCode 2]
    # Nothing is open: reads and writes fail with the kernel's text.
    lappend r [lindex [run AceFile::put_int $f 1] 0] [lindex [run AceFile::get_int $f] 0]
    lappend r [lindex [run AceFile::get_int 12345] 0] [lindex [run AceFile::prep $f] 0]
    ~AceFile $f
    set r
} -result [list {1 -2} {1 -2} {1 -1} [list 1 "'$::dir' is not a regular file"] NOT_A_FILE 1 \
    1 LINK link 1 1 1 NOT_A_FILE {1 -1} 1 MAGIC 1 1 1 1]

test file-5 "a mapped file written over by a command that truncates keeps its bytes for the mapping" -body {
    set path [file join $::dir over.bin]
    set f [write_sample $path]
    AceFile::map $f $path
    set c [WriteFileCache $path]
    set r [list [WriteFileCache::put_string $c "new"]]
    ~WriteFileCache $c
    lappend r [file size $path] [AceFile::get_magic $f BASE6] [run AceFile::get_int $f] [AceFile::get_string $f]
    ~AceFile $f
    set r
} -result {0000000000000 4 0 {1 -5} {}}

test time-1 "file times on the 1601 scale; directories and missing files fail" -body {
    set path [file join $::dir sample.bin]
    set m [AceFile::get_modification_time $path]
    set want [expr {[file mtime $path] * 1000 + 11644473600000}]
    set r [list [expr {abs($m - $want) <= 1000}] [expr {[AceFile::get_access_time $path] > 11644473600000}]]
    lappend r [expr {[AceFile::get_current_time] - $m < 600000}]
    foreach q {get_access_time get_creation_time get_modification_time} {
        lappend r [run AceFile::$q $::dir] [run AceFile::$q [file join $::dir missing]] [run AceFile::$q ""]
    }
    # The creation time is known or -1, never something else.
    set c [run AceFile::get_creation_time $path]
    lappend r [expr {[lindex $c 1] == -1 || [lindex $c 1] > 11644473600000}]
} -result [concat 1 1 1 [lrepeat 9 {1 -1}] 1]

test parts-1 "path splitting" -body {
    set r {}
    foreach p {C:\\data\\base.tar.gz base .profile a.b/c dir/ a/b\\c.d "" //x//y.z} {
        lappend r [get_file_parts $p]
    }
    set r
} -result [list {{C:\data} base.tar gz} {{} base {}} {{} {} profile} {a.b c {}} {dir {} {}} \
    {a/b c d} {{} {} {}} {//x/ y z}]

test group-1 "the group has 22 commands" -body {
    list [kol_file::version] [kol_file::cancel] [info commands AceFile::*] [info commands Kol::get_file_parts]
} -result {90.0 44 {} {}}

file delete -force $dir
set failed $::tcltest::numTests(Failed)
cleanupTests
exit [expr {$failed > 0}]
