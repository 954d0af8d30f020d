# Record search from Tcl: the base of ISO 3166-2 subdivisions that
# `record_search --dir DIR --keep` builds and saves is loaded from its ldb
# list and searched through the package's commands alone: the ranked
# suggestions of a few misspelt queries, then the accuracy over the
# misspellings record_search drew (DIR/misspellings.tsv, lines "name TAB
# country TAB code", or the file given last) and over the typed queries of
# data/places/typed-queries.tsv, searched as record_search searches them.
#
# With --build the script builds that base itself first, with the base
# group's commands: the records of iso-codes' JSON (iso_3166-2.json joined
# with the country names of iso_3166-1.json), the four fields and their
# methods over record_search's character map (given as a mapping
# configuration: the name and the country by the edit and the words method
# under the vote strategy, the others by the edit method), then the base file, its access files, the session
# template and the ldb list in DIR. The fields get no aliases, as
# `record_search --no-aliases` builds them.
#
#   tclsh8.6 record_search.tcl ?--build? DIR ?QUERIES?
#
# The package is found through TCLLIBPATH (<build>/tcl); iso-codes' JSON
# directory is /usr/share/iso-codes/json unless QV_ISO_DIR names another.
package require Qvcppt

set build [expr {[lindex $argv 0] eq "--build"}]
set args [lrange $argv $build end]
if {[llength $args] < 1 || [llength $args] > 2} {
    puts stderr "usage: record_search.tcl ?--build? DIR ?QUERIES?"
    exit 2
}
fconfigure stdout -encoding utf-8
set dir [lindex $args 0]
set queries [expr {[llength $args] > 1 ? [lindex $args 1] : [file join $dir misspellings.tsv]}]

# The load's progress lines are dropped; errors go to the default reporter.
proc drop {text} {}
set quiet [AceReporter -handler drop]

# ---- The build (--build) ----

set FIELDS {CODE NAME TYPE COUNTRY}

# A text fit for a TAB-separated line: TABs and line ends become blanks.
proc clean {text} { string map {\t " " \n " " \r " "} $text }

proc read_json {path} {
    if {[catch {open $path} f]} { error "cannot open $path (Debian package iso-codes)" }
    fconfigure $f -encoding utf-8
    set text [read $f]
    close $f
    if {[catch {json::json2dict $text} doc]} { error "$path: $doc" }
    set doc
}

# The string member key of an object; "" when it is missing.
proc member {object key} {
    if {![dict exists $object $key]} { return "" }
    clean [dict get $object $key]
}

# The records {code name type country} of iso-codes' subdivisions, in the
# file's order; those without code or name are left out.
proc read_records {iso} {
    package require json
    set countries [read_json [file join $iso iso_3166-1.json]]
    set subdivisions [read_json [file join $iso iso_3166-2.json]]
    set names [dict create]
    foreach c [expr {[dict exists $countries 3166-1] ? [dict get $countries 3166-1] : {}}] {
        dict set names [member $c alpha_2] [member $c name]
    }
    if {![dict exists $subdivisions 3166-2]} { error "no \"3166-2\" list in $iso/iso_3166-2.json" }
    set records {}
    foreach s [dict get $subdivisions 3166-2] {
        set code [member $s code]
        set name [member $s name]
        set land [lindex [split $code -] 0]
        set country [if {[dict exists $names $land]} { dict get $names $land }]
        if {$code ne "" && $name ne ""} { lappend records [list $code $name [member $s type] $country] }
    }
    if {![llength $records]} { error "no subdivisions read" }
    set records
}

proc write_text {path text} {
    set f [open $path w]
    fconfigure $f -encoding utf-8 -translation lf
    puts -nonewline $f $text
    close $f
}

# Letters compared without case and accents, digits, blanks ('-' and '/'
# read as blanks): "Thüringen" and "THURINGEN" spell the same tokens.
set MAP {{-tokens "A-Z0-9 "} {-complex_flags "-map_upper -map_spaces -map_whitespaces -map_accents"}}

# The session template: one session field per base field and one fixed
# combination over all of them.
proc session_config {} {
    set s "FIELDS\t\{\n"
    foreach f $::FIELDS { append s "\t[string tolower $f]\t\{\n\t\tBUILD_FIELD\t$f\n\t\}\n" }
    append s "\}\nCOMBINATIONS\t\{\n\tall\t\{\n\t\tFIXED_CONFIG\t\{\n"
    append s "\t\t\tLOGIC\t([join [string tolower $::FIELDS] &])\n\t\t\}\n\t\}\n\}\n"
}

# A command of the build that answers a code: a negative one stops it.
proc must {what args} {
    set rc [uplevel 1 $args]
    if {$rc < 0} { error "$what failed ($rc)" }
}

# The edit method over the map: misspelt values.
proc edit_method {} {
    set m [create_base_method EDIT]
    must "the edit method" DastBaseMethod::configure_build_options $m "" $::MAP
    set m
}

# The method of a field, as record_search configures it: a name field (NAME,
# COUNTRY) by the edit method and by the words method (words in another
# order, one word of several) under the vote strategy, which rates a record
# by the better of the two; the other fields by the edit method.
proc field_method {field} {
    if {$field ni {NAME COUNTRY}} { return [edit_method] }
    set words [create_base_method WORDS]
    must "the words method" DastBaseMethod::configure_build_options $words "-skip 100 -add {-/,()\[\]'}" $::MAP
    must "the words method's recall" DastBaseMethod::configure_recall_options $words "-min_value 171"
    get_vote_strategy 2 [edit_method] $words
}

# Builds the base of the records in dir and saves it as the ldb list
# dir/subdivisions.ldb names it (the file names record_search gives them).
proc build_base {dir records} {
    set source [file join $dir subdivisions.tsv]
    set text ""
    foreach r $records { append text [join $r \t] \n }
    write_text $source $text
    set b [DastBase -filename $source -access_dir $dir -version 1.0 $::FIELDS]
    # The base goes at the end, built or not.
    try {
        set ldb "main_qvd\tsubdivisions.qvd\nmain_qvfs"
        foreach f $::FIELDS {
            must "assigning field $f" \
                DastBase::assign -report $::quiet -partial_freq 10 $b $f "advanced|changing|full|original"
            must "configuring field $f" DastBase::configure_field $b $f [field_method $f]
            DastBase::set_latelink_field $b $f 1
            append ldb "\tsubdivisions.$f.tera.acc"
        }
        must "the base build" DastBase::make -report $::quiet $b $source
        must "the access build" DastBase::make_all_access -report $::quiet $b
        must "saving the base" DastBase::dump $b [file join $dir subdivisions.qvd]
        set i 0
        foreach f $::FIELDS {
            set acc [file join $dir subdivisions.$f.tera.acc]
            must "saving $acc" DastBase::dump_access $b $i $acc
            incr i
        }
    } finally {
        ~DastBase $b
    }
    write_text [file join $dir iso.subdivisions.ses] [session_config]
    write_text [file join $dir subdivisions.ldb] "$ldb\nses\tiso.subdivisions.ses\n"
}

if {$build} {
    set iso /usr/share/iso-codes/json
    if {[info exists env(QV_ISO_DIR)]} { set iso $env(QV_ISO_DIR) }
    set t0 [clock microseconds]
    if {[catch {
        file mkdir $dir
        set records [read_records $iso]
        build_base $dir $records
    } msg]} {
        puts stderr "record_search.tcl: building the base in $dir failed: $msg"
        exit 1
    }
    puts [format "%d subdivisions of iso-codes (code, name, type, country): built in Tcl and saved in %.2f s" \
        [llength $records] [expr {([clock microseconds] - $t0) / 1e6}]]
}

# ---- Load and search ----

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

# Searches each line (query fields TAB expected code, the code last) with the
# command prefix finder and prints how often the expected record came first
# and in the first five, and the time a search took.
proc report_ranks {lines finder title unit} {
    set first 0
    set five 0
    set t0 [clock microseconds]
    foreach line $lines {
        set fields [split $line \t]
        set code [lindex $fields end]
        set k [lsearch -exact [lmap h [{*}$finder {*}[lrange $fields 0 end-1] 5] {lindex $h 1}] $code]
        if {$k == 0} { incr first }
        if {$k >= 0} { incr five }
    }
    set n [llength $lines]
    set ms [expr {($n ? ([clock microseconds] - $t0) / 1e3 / $n : 0)}]
    puts "\n$n $title:"
    puts [format "  record first %.1f%%, in the first five %.1f%% (%.2f ms a %s)" \
        [expr {$n ? 100.0 * $first / $n : 0}] [expr {$n ? 100.0 * $five / $n : 0}] $ms $unit]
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
report_ranks $lines search "seeded misspellings of names (one deletion, substitution or neighbour swap), country right" search

# The first n suggestions for a line as people type it, as record_search
# searches it: the whole line as a name, and when it holds a comma also
# "name, country" and "country, name" (split at the last comma); each record
# once at its best quality, best first (ties in the order of the tries).
proc typed_search {line n} {
    set tries [list [list [string trim $line] ""]]
    set comma [string last , $line]
    if {$comma >= 0} {
        set head [string trim [string range $line 0 [expr {$comma - 1}]]]
        set tail [string trim [string range $line [expr {$comma + 1}] end]]
        if {$head ne "" && $tail ne ""} { lappend tries [list $head $tail] [list $tail $head] }
    }
    set best [dict create]
    set order {}
    foreach t $tries {
        foreach h [search {*}$t $n] {
            set code [lindex $h 1]
            if {![dict exists $best $code]} {
                lappend order $code
                dict set best $code $h
            } elseif {[lindex $h 0] > [lindex [dict get $best $code] 0]} {
                dict set best $code $h
            }
        }
    }
    # lsort is stable: equal qualities keep the order of the tries.
    set hits [lsort -integer -decreasing -index 0 [lmap c $order { dict get $best $c }]]
    lrange $hits 0 [expr {$n - 1}]
}

# The typed queries beside the sources (lines "query TAB expected code"),
# searched as people type them.
set typed [file join [file dirname [info script]] .. data places typed-queries.tsv]
if {[catch {open $typed} f]} {
    puts stderr "record_search.tcl: no typed queries: $f"
    exit 1
}
fconfigure $f -encoding utf-8
set lines [lsearch -all -inline -not -regexp [split [read $f] \n] {^(#|$)}]
close $f
report_ranks $lines typed_search "typed queries (reordered, partial, other-language, country-qualified)" query

~DastSessionManager $manager
~DareDataManager $data
~AceReporter $quiet
