# A seeded random caller of the package's commands (run by
# random_call_test.tcl in a child tclsh; not a test file itself).
#
#   tclsh8.6 random_calls.tcl SEED CALLS SECONDS DATA_DIR WORK_DIR
#
# DATA_DIR (the session data set) is copied into WORK_DIR first: calls may
# write over any file they are given.
#
# Builds small objects of the bound classes, then makes up to CALLS calls
# (stopping after SECONDS) of commands chosen from the package's own command
# table (the "Kol::" twins name every command), with arguments drawn by the
# command's signature: live handles of the right type, released handles,
# handles of other types, forged numbers, empty and huge strings, huge
# numbers, lists, and the names of callback procs that destroy random live
# objects. Every call must return or raise; the last line printed is
# "done CALLS_MADE ok CALLS_RETURNED live HANDLES types TYPES". With QV_RANDOM_TRACE set, every call is printed first;
# with QV_RANDOM_NESTED set, callbacks make random calls too (see chaos).
lassign $argv seed calls seconds data dir
package require Qvcppt
cd $dir
# A copy of the data set: the calls may write over any file they are given.
set D [file join $dir data]
file copy $data $D
expr {srand($seed)}
set trace [info exists ::env(QV_RANDOM_TRACE)]

# A trace line on standard error; results may hold bytes the channel refuses.
proc say {text} { catch { puts stderr $text } }
proc pick {list} { lindex $list [expr {int(rand() * [llength $list])}] }
proc chance {p} { expr {rand() < $p} }

# ---------------------------------------------------------------- handles

# type text (blanks and "class " dropped, as signatures write it) -> handles
array set live {}
set released {}
set alltypes {}
proc norm {type} { string map {"class " "" " " ""} $type }
proc note {value} {
    if {![string is wide -strict $value] || $value == 0} return
    if {[catch {kol_type $value} type]} return
    set t [norm $type]
    if {![info exists ::live($t)]} { set ::live($t) {}; lappend ::alltypes $t }
    if {$value ni $::live($t)} { lappend ::live($t) $value }
}
# Moves handles the registry no longer knows to the released ones.
proc sweep {} {
    foreach t $::alltypes {
        set keep {}
        foreach v $::live($t) {
            if {[catch {kol_type $v}]} { lappend ::released $v } else { lappend keep $v }
        }
        set ::live($t) $keep
    }
    set ::released [lrange $::released end-200 end]
}
proc any_live {} {
    set all {}
    foreach t $::alltypes { lappend all {*}$::live($t) }
    return $all
}

# ---------------------------------------------------------------- callbacks

# Destroys a random live object (the destructor named by its type); every
# outcome is fine, only the process must live. With QV_RANDOM_NESTED set, a
# callback makes a random call of any command instead half the time (two
# deep at most), so that a callback re-enters the objects its command uses.
set nested [info exists ::env(QV_RANDOM_NESTED)]
set depth 0
proc chaos {args} {
    if {$::nested && $::depth < 2 && [info exists ::commands] && [chance 0.5]} {
        incr ::depth
        set name [pick $::commands]
        set words [words_for $name]
        set rc [catch {uplevel #0 [list $name {*}$words]} r]
        if {$::trace} { say "  nested $name [string range $words 0 200] -> $rc [string range $r 0 80]" }
        if {!$rc && [string length $r] < 64} { catch { foreach v $r { note $v } } }
        incr ::depth -1
        return 0
    }
    set all [any_live]
    if {[llength $all] == 0} { return 0 }
    set h [pick $all]
    if {[catch {kol_type $h} type]} { return 0 }
    set cls [lindex [split [norm $type] *] 0]
    set rc [catch {~$cls $h} r]
    if {$::trace} { say "  chaos ~$cls $h -> $rc [string range $r 0 80]" }
    return 0
}
proc chaos_cmp {mode map q s} { chaos; return 100 }
proc chaos_prep {mode map q} { chaos; return $q }
proc chaos_text {s} { chaos; return $s }
proc chaos_hook {s q m} { chaos; return 0 }
proc quiet {args} {}
set callbacks {chaos chaos_cmp chaos_prep chaos_text chaos_hook quiet}

# ---------------------------------------------------------------- values

set huge [string repeat x 100000]
set files [list [file join $D words.ldb] [file join $D words.qvd] [file join $D de.words.ses] \
               [file join $D dict.ebd] [file join $D count.ldb] [file join $dir out.bin] [file join $dir w.tera] \
               [file join $dir nosuch] $dir ""]
set numbers {0 1 -1 2 3 7 64 255 256 -2147483648 2147483647 9223372036854775807 -9223372036854775808
             1e308 -0.5 nan inf 18446744073709551616}
set strings [list "" a abc "a b c" words default {! - -} {> > -} "\{" \\ [string repeat ab 300] \
                 $huge "\u00e9\u00e8" "\x00" TRIM_ALL FIRST_WORD "STEM_EN<FIRST_WORD" utf-8 EDIT KOL \
                 "basic|changing|full|indexed" "A-Z0-9" {*} {%s%s%n}]

proc any_value {} {
    switch [expr {int(rand() * 9)}] {
        0 { pick $::numbers }
        1 { pick $::strings }
        2 { pick $::files }
        3 { pick $::callbacks }
        4 { if {[llength $::released]} { pick $::released } else { pick $::numbers } }
        5 { expr {wide(rand() * 0x7fffffffffff) & ~7} }
        6 { set all [any_live]; if {[llength $all]} { pick $all } else { 0 } }
        7 { list [pick $::strings] [pick $::strings] [pick $::strings] }
        default { pick $::callbacks }
    }
}
# A value for a parameter of the signature's kind: mostly a fitting one.
proc value_for {kind} {
    if {[chance 0.2]} { return [any_value] }
    switch -glob -- $kind {
        Integer - Huge { pick $::numbers }
        Double { pick $::numbers }
        String {
            if {[chance 0.3]} { return [pick $::files] }
            if {[chance 0.3]} { return [pick $::callbacks] }
            pick $::strings
        }
        Obj { if {[chance 0.5]} { list [pick $::strings] [pick $::strings] [pick $::strings] } else { pick $::strings } }
        *\** {
            if {[chance 0.75] && [info exists ::live($kind)] && [llength $::live($kind)]} {
                return [pick $::live($kind)]
            }
            any_value
        }
        default { any_value }
    }
}

# ---------------------------------------------------------------- commands

# Never called: they start a Java machine or an ODBC driver, read standard
# input, make named shared memory or process-wide signal handlers, delete the
# package's commands, or only measure time.
set deny {ScriptEngine::Java RinEngine* rvjava_path Damo*Odbc* DamoODBC* DamoExtract::odbc_conn
          DamoStandardInput signal_* vesk_signal_handler *::cancel *measure_speed
          ace_set_default_num_threads}
proc allowed {name} {
    foreach p $::deny { if {[string match $p $name]} { return 0 } }
    return 1
}
proc twins {ns} {
    set out {}
    foreach c [info commands ${ns}::*] { lappend out $c }
    foreach child [namespace children $ns] { lappend out {*}[twins $child] }
    return $out
}
set commands {}
foreach twin [twins ::Kol] {
    set name [string range $twin 7 end]
    if {[allowed $name] && [llength [info commands ::$name]]} { lappend commands $name }
}
set commands [lsort $commands]
# name -> its signature: a list of {Kind name ?default?}
proc signature {name} {
    if {![info exists ::sig($name)]} {
        if {[catch {Kol::$name} s] || [catch {llength $s}]} { set s {} }
        set ::sig($name) $s
    }
    return $::sig($name)
}
proc words_for {name} {
    set w {}
    foreach p [signature $name] {
        lassign $p kind pname
        if {[string match -* $pname]} {
            if {$pname eq "-help" || ![chance 0.3]} continue
            lappend w $pname
            if {$kind ne "Flag"} { lappend w [value_for $kind] }
        } elseif {[llength $p] == 2 || [chance 0.7]} {
            lappend w [value_for $kind]
        } else {
            break
        }
    }
    # Now and then one word too many or too few.
    if {[chance 0.05]} { lappend w [any_value] }
    if {[chance 0.05] && [llength $w]} { set w [lrange $w 0 end-1] }
    return $w
}

# ---------------------------------------------------------------- objects

proc try {args} {
    if {$::trace} { say "setup: [string range $args 0 200]" }
    set rc [catch {uplevel #0 $args} r]
    if {$::trace} { say "  -> $rc [string range $r 0 80]" }
    if {$rc} { return "" }
    note $r
    return $r
}
set dm [try DareDataManager]
set sm [try DastSessionManager]
try DareDataManager::load $dm words.ldb "" $D 0 $sm 0
for {set i 0} {$i < 2} {incr i} {
    set s [try DastSessionManager::get_session $sm [try DastSessionManager::create_session $sm words 0]]
    try DastSession::search $s {abbreviate "" ""} {! - -}
}
set c [try TeraMapConfig]
try TeraMapConfig::set_tokens $c
set im [try TeraMapConfig::compile $c]
set f [open [file join $dir w.tera] w]
foreach w {alpha beta gamma delta epsilon zeta eta theta} { puts $f [format "%08x\t%s" [incr n] $w] }
close $f
set a [try TeraAuto $im]
try TeraAuto::make $a [file join $dir w.tera]
try TeraAuto::exact $a alpha
set e [try TeraEdit [try get_debug_map]]
try TeraEdit::make $e [file join $dir w.tera]
try TeraTransform::factory chaos_text
try TeraTransform::factory TRIM_ALL
try AceReporter -handler chaos
try AceReporter -handler quiet
try ScriptEngine::Tcl
try create_base_method KOL
try create_base_method EDIT
try DamoField f0
try DamoExtract 2 [file join $dir out.qvdata] 2
try AceFile
try HandleHeap
try StringStats
try VeskMutex
try AceStringTrie
try DastCombination
# Every constructor of a bound class, a few times with drawn arguments.
foreach name $commands {
    if {[string first :: $name] < 0 && ![string match ~* $name] && [string match {[A-Z]*} $name]} {
        for {set i 0} {$i < 2} {incr i} { try $name {*}[words_for $name] }
    }
}
sweep

# ---------------------------------------------------------------- calls

set start [clock milliseconds]
set made 0
set ok 0
for {set k 0} {$k < $calls && [clock milliseconds] - $start < $seconds * 1000} {incr k} {
    set name [pick $commands]
    set words [words_for $name]
    if {$trace} { say "$k: $name [string range $words 0 300]" }
    incr made
    set rc [catch {uplevel #0 [list $name {*}$words]} r]
    if {$trace} { say "  -> $rc [string range $r 0 80]" }
    if {!$rc} {
        incr ok
        if {[string length $r] < 64} { catch { foreach v $r { note $v } } }
    }
    if {$k % 50 == 0} { sweep }
}
# Silence whatever reporter the calls left as default, then end cleanly.
catch {AceReporter::set_as_default [AceReporter -handler quiet]}
sweep
puts "\ndone $made ok $ok live [llength [any_live]] types [llength $alltypes]"
