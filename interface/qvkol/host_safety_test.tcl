# No script can crash its host: objects in use stay alive (a destructor
# called from a callback of a command that uses the object is refused with
# {KOL name BUSY}), lent handles stay their owner's, a deleted interpreter
# frees the package for the next, and requests that could only be mistakes
# are refused. Every case runs in a child tclsh, so that a crash is a failed
# test and not a dead runner.
source [file join [file dirname [info script]] test_support.tcl]

set D $::env(QV_SESSION_DATA)
set dir [file join [temporaryDirectory] qv_host_safety_[pid]]
file delete -force $dir
file mkdir $dir
set support [file join [file dirname [info script]] test_support.tcl]
set base_support [file join [file dirname [info script]] base_support.tcl]

# {rc errorCode-word-2} of a command: the outcome a callback records.
set outcome {
    proc outcome {args} {
        set rc [catch {uplevel 1 $args} msg]
        list $rc [expr {$rc ? [lindex $::errorCode 2] : ""}]
    }
}
# Runs script in a child tclsh with the package, the shared procedures, ::D
# and ::dir (bare: without the package); what the child gave to `result`, or
# {CRASH errorCode output} when the child does not end normally with code 0
# after a result.
proc in_child {script {bare 0}} {
    set prologue [list [list source $::support] [list source $::base_support] [list set D $::D] \
                      [list set dir $::dir] {proc result {r} { puts "\nRESULT $r" }} $::outcome]
    if {$bare} { set prologue [linsert $prologue 0 "set bare 1"] }
    set f [wfile child[incr ::nchild].tcl [join [concat $prologue [list $script]] \n]]
    set rc [catch {exec [info nameofexecutable] $f </dev/null 2>@1} out opts]
    set at [string last "\nRESULT " $out]
    if {$rc || $at < 0} {
        return [list CRASH [expr {$rc ? [dict get $opts -errorcode] : ""}] $out]
    }
    string trim [string range $out [expr {$at + 8}] end]
}
test lent-1 "a hook handed a lent session cannot make it its own: ~DastSession is refused in and after the hook, the manager frees it once" -body {
    in_child {
        lassign [loaded] dm sm
        set e [ScriptEngine::Tcl]
        set s [DastSessionManager::get_session $sm [DastSessionManager::create_session $sm words 0]]
        proc good {s q m} { DastSession::search $s $q $m }
        proc bad {s q m} { lappend ::in [outcome ~DastSession $s]; return 0 }
        set r [ScriptEngine::session_hook $e $s {abbreviate "" ""} {! - -} good]
        ~DastResult $r
        set ::in {}
        catch {ScriptEngine::session_hook $e $s {abbreviate "" ""} {! - -} bad}
        result [list $::in [outcome ~DastSession $s] [~DastSessionManager $sm] [~DareDataManager $dm]]
    }
} -result {{{1 LENT}} {1 LENT} {} {}}

test busy-1 "the compare and prep procs of a KOL field method cannot destroy the session being searched" -body {
    in_child {
        set T [file join $dir kol]
        file mkdir $T/b
        source_file $T/words.tsv 200 7
        proc town_cmp {mode map q s} {
            lappend ::in [outcome ~DastSession $::s]
            expr {[string match "$q*" $s] ? 200 + [string length $s] : 0}
        }
        proc town_prep {mode map q} { lappend ::in [outcome ~DastSession $::s]; return $q }
        lassign [kol_town_base $T "-cmp town_cmp -prep town_prep"] B K C
        set ::s [DastSession $B 0]
        DastSession::config_session $::s $C
        set ::in {}
        set r [DastSession::search $::s [list ba abo ""] {> > -}]
        result [list [expr {[llength $::in] > 0}] [lsort -unique $::in] [~DastResult $r] [~DastSession $::s] \
                  [~DastBase $B]]
    }
} -result {1 {{1 BUSY}} {} {} {}}

test busy-2 "a Tcl transformation cannot destroy itself inside TeraTransform::code" -body {
    in_child {
        proc killer {s} { lappend ::in [outcome ~TeraTransform $::t]; string toupper $s }
        set ::t [TeraTransform::factory killer]
        set ::in {}
        result [list [TeraTransform::code $::t abc] $::in [~TeraTransform $::t]]
    }
} -result {ABC {{1 BUSY}} {}}

test busy-3 "a reporter handler cannot destroy the default reporter while a load reports through it (the data manager made with it keeps it)" -body {
    in_child {
        proc kill_default {text} { lappend ::in [outcome ~AceReporter [AceReporter::use_default]] }
        set old [AceReporter::use_default]
        set rep [AceReporter -handler kill_default]
        AceReporter::set_as_default $rep
        set ::in {}
        lassign [loaded] dm sm
        AceReporter::set_as_default $old
        # The data manager keeps the reporter it was made with: it goes first.
        set held [outcome ~AceReporter $rep]
        result [list [expr {[llength $::in] > 0}] [lsort -unique $::in] $held \
                  [~DastSessionManager $sm] [~DareDataManager $dm] [~AceReporter $rep]]
    }
} -result {1 {{1 IN_USE}} {1 IN_USE} {} {} {}}

test busy-4 "a field transform proc and the open proc of DamoExtract::extract cannot destroy the extraction" -body {
    in_child {
        set csv [wfile s.csv "a,b\nc,d\n"]
        proc up {s} { lappend ::in [outcome ~DamoExtract $::e]; string toupper $s }
        set ::e [DamoExtract 2 [path s.qvdata] 2]
        foreach i {0 1} {
            set f [DamoField f$i]
            DamoField::set_source $f $i
            if {$i == 0} { DamoField::set_transform $f up }
            DamoExtract::add_field $::e $f
        }
        DamoExtract::csv_file $::e $csv , 0 0 \" ""
        set ::in {}
        set rc [DamoExtract::extract $::e "" "" {lappend ::in [outcome ~DamoExtract $::e]} ""]
        result [list $rc [lsort -unique $::in] [expr {[llength $::in] >= 2}] [~DamoExtract $::e]]
    }
} -result {0 {{1 BUSY}} 1 {}}

test busy-5 "the -report procs of DastSessionManager::report and TeraEdit::print cannot destroy their object" -body {
    in_child {
        lassign [loaded] dm sm
        proc kill_m {args} { lappend ::in [outcome ~DastSessionManager $::sm] }
        set ::sm $sm
        set ::in {}
        DastSessionManager::report $sm -report kill_m
        set r [list [lsort -unique $::in]]
        set words [wfile w.tera "0 alpha\n1 beta\n2 gamma\n"]
        set ::ed [TeraEdit [get_debug_map]]
        TeraEdit::make $::ed $words
        proc kill_e {args} { lappend ::in [outcome ~TeraEdit $::ed] }
        set ::in {}
        TeraEdit::print $::ed -report kill_e
        lappend r [lsort -unique $::in] [~TeraEdit $::ed] [~DastSessionManager $sm] [~DareDataManager $dm]
        result $r
    }
} -result {{{1 BUSY}} {{1 BUSY}} {} {} {}}

test busy-6 "the refusal's message, and an owner whose lent handle is in use is refused too" -body {
    in_child {
        lassign [loaded] dm sm
        set s [DastSessionManager::get_session $sm [DastSessionManager::create_session $sm words 0]]
        proc kill_owner {s q m} {
            catch {~DastSessionManager $::sm} ::msg
            set ::code $::errorCode
            return 0
        }
        set ::sm $sm
        set e [ScriptEngine::Tcl]
        catch {ScriptEngine::session_hook $e $s {a "" ""} {! - -} kill_owner}
        result [list [string match "Object * of type 'class DastSessionManager * __ptr64' is busy in a running command and cannot be destroyed from inside it" $::msg] $::code [~DastSessionManager $sm] [~DareDataManager $dm]]
    }
} -result {1 {KOL ~DastSessionManager BUSY} {} {}}

test change-1 "the callbacks of a session's search cannot change the session under it; they may read it" -body {
    # The compare and prep procs of a KOL field method and a field's query
    # and result transformations run inside DastSession::search. Each inner
    # call below freed or rebuilt the fields, transformations or results the
    # search was reading; each is refused now, and the search goes on.
    in_child {
        set T [file join $dir change]
        file mkdir $T/b
        source_file $T/words.tsv 200 7
        set ::inner {
            {DastSession::search $::s [list ba abo ""] {> > -}}
            {DastSession::config_session $::s $::C}
            {DastSession::clear_all $::s}
            {DastSession::update $::s town xyz >}
            {DastSession::multi_select $::s [list ba abo ""] {> > -}}
            {DastSession::suggest $::s}
            {DastSession::copy_result $::s name town}
            {DastSession::set_query_transform $::s name ""}
            {DastSession::set_result_transform $::s name ""}
        }
        # Runs every inner call once, from the callback `kind`, with the
        # first run of that callback in a search; then reads the session.
        proc once {kind} {
            if {$kind ne $::kind || [incr ::runs] > 1} return
            foreach i $::inner { lappend ::in [outcome uplevel #0 $i] }
            lappend ::in [outcome DastSession::get_num_fields $::s]
        }
        proc town_cmp {mode map q s} { once cmp; expr {[string match "$q*" $s] ? 200 + [string length $s] : 0} }
        proc town_prep {mode map q} { once prep; return $q }
        proc tq {x} { once query; return $x }
        proc tr {x} { once result; return $x }
        lassign [kol_town_base $T "-cmp town_cmp -prep town_prep"] B K ::C
        set ::s [DastSession $B 0]
        DastSession::config_session $::s $::C
        set out {}
        foreach ::kind {cmp prep query result} {
            DastSession::set_query_transform $::s name tq
            DastSession::set_result_transform $::s name tr
            DastSession::clear_all $::s
            set ::in {}
            set ::runs 0
            set r [DastSession::search $::s [list ba abo ""] {> > -}]
            lappend out [list $::kind [lsort -unique $::in] [llength [lindex [DastResult::list $r] 1]]]
        }
        result [list $out [~DastSession $::s] [~DastBase $B]]
    }
} -result {{{cmp {{0 {}} {1 BUSY}} 9} {prep {{0 {}} {1 BUSY}} 9} {query {{0 {}} {1 BUSY}} 9} {result {{0 {}} {1 BUSY}} 9}} {} {}}

test change-2 "a field's transform proc cannot replace that transformation or reconfigure the extraction it runs in" -body {
    # DamoField::set_transform from the field's own transform proc freed
    # the running transformation.
    in_child {
        set csv [wfile c.csv "a,b\nc,d\n"]
        proc up {s} {
            foreach c {{DamoField::set_transform $::f up} {DamoField::set_source $::f 1}
                       {DamoExtract::csv_file $::e $::csv , 0 0 \" ""}} {
                lappend ::in [outcome uplevel #0 $c]
            }
            string toupper $s
        }
        set ::csv $csv
        set ::e [DamoExtract 2 [path c.qvdata] 2]
        set ::f [DamoField f0]
        DamoField::set_source $::f 0
        DamoField::set_transform $::f up
        DamoExtract::add_field $::e $::f
        set g [DamoField f1]
        DamoField::set_source $g 1
        DamoExtract::add_field $::e $g
        DamoExtract::csv_file $::e $csv , 0 0 \" ""
        set ::in {}
        set rc [DamoExtract::extract $::e "" "" "" ""]
        result [list $rc [lsort -unique $::in] [rfile c.qvdata] [~DamoExtract $::e]]
    }
} -result "0 {{1 BUSY}} {A\tb\nC\td\n} {}"

test change-3 "a result transformation cannot consume, merge away, change or hand over the result DastSession::transform_res reads" -body {
    # Each of these freed the result or its arrays under the transformation.
    in_child {
        set T [file join $dir change3]
        file mkdir $T/b
        source_file $T/words.tsv 200 7
        proc town_cmp {mode map q s} { expr {[string match "$q*" $s] ? 200 : 0} }
        proc tr {x} {
            if {[incr ::runs] == 1} {
                foreach c {{DastResult::list $::r} {DastResult::concat $::o $::r} {DastResult::merge $::o $::r}
                           {DastResult::concat $::r $::o} {DastSession::cache $::x $::r} {~DastResult $::r}} {
                    lappend ::in [outcome uplevel #0 $c]
                }
            }
            return $x
        }
        lassign [kol_town_base $T "-cmp town_cmp"] B K C
        set s [DastSession $B 0]
        set ::x [DastSession $B 0]
        DastSession::config_session $s $C
        DastSession::config_session $::x $C
        DastSession::set_result_transform $s name tr
        set ::r [DastSession::search -delay_transform $s {a ab ""} {> > -}]
        set ::o [DastSession::search $::x {a ab ""} {> > -}]
        set ::in {}
        set ::runs 0
        set rc [DastSession::transform_res $s $::r]
        set n [llength [lindex [DastResult::list $::r] end]]
        result [list $rc $::in [expr {$::runs > 0 && $n > 0}] [~DastResult $::o] [~DastSession $s] \
                    [~DastSession $::x] [~DastBase $B]]
    }
} -result {0 {{1 BUSY} {1 BUSY} {1 BUSY} {1 BUSY} {1 BUSY} {1 BUSY}} 1 {} {} {} {}}

test busy-7 "a callback of a managed session's search cannot make the manager destroy that session" -body {
    # DastSessionManager::destroy_session freed the session under its search.
    in_child {
        set d [DareDataManager]
        set ::m [DastSessionManager]
        DareDataManager::load $d count.ldb "" $D 0 $::m 0
        set ::id [DastSessionManager::create_session $::m count 0]
        set s [DastSessionManager::get_session $::m $::id]
        proc tq {x} { lappend ::in [outcome DastSessionManager::destroy_session $::m $::id]; return $x }
        TeraTransform::factory tq
        DastSession::set_query_transform $s word tq
        set ::in {}
        DastResult::list [DastSession::search $s {w105 ""} {approx empty}]
        result [list [lsort -unique $::in] [DastSessionManager::destroy_session $::m $::id] [~DastSessionManager $::m] \
                    [~DareDataManager $d]]
    }
} -result {{{1 BUSY}} 0 {} {}}

test busy-8 "a callback of a template's search cannot make its manager free that template" -body {
    # clean_all_templates, and add_template or configure_template replacing
    # it, freed the template under its search.
    in_child {
        set T [file join $dir busy8]
        file mkdir $T/b
        source_file $T/words.tsv 200 7
        proc town_cmp {mode map q s} { expr {[string match "$q*" $s] ? 200 : 0} }
        lassign [kol_town_base $T "-cmp town_cmp"] ::B K ::C
        set ::m [DastSessionManager]
        set s [DastSession $::B 0]
        DastSession::config_session $s $::C
        DastSessionManager::add_template $::m t $s
        proc tq {x} {
            if {[incr ::runs] == 1} {
                foreach c {{DastSessionManager::clean_all_templates $::m}
                           {DastSessionManager::add_template -force $::m t [DastSession $::B 0]}
                           {DastSessionManager::configure_template -force $::m $::B t $::C}} {
                    lappend ::in [outcome uplevel #0 $c]
                }
            }
            return $x
        }
        TeraTransform::factory tq
        DastSession::set_query_transform $s name tq
        set ::in {}
        set ::runs 0
        DastResult::list [DastSession::search $s {a ab ""} {> > -}]
        result [list $::in [DastSessionManager::clean_all_templates $::m] [~DastSessionManager $::m] [~DastBase $::B]]
    }
} -result {{{1 BUSY} {1 BUSY} {1 BUSY}} 0 {} {}}

test instant-2 "a callback of a search on an instant base cannot take the base's instant lock for itself: refused, where it waited for ever" -body {
    # The search holds the base's lock shared; applying lines, activating a
    # snapshot and making an instant session take it exclusively. A second
    # search from the callback still runs.
    in_child {
        set d [DareDataManager]
        set m [DastSessionManager]
        DareDataManager::load $d count.ldb "" $D 0 $m 1
        set s [DastSessionManager::get_session $m [DastSessionManager::create_session $m count 0]]
        set ::x [DastSessionManager::get_session $m [DastSessionManager::create_session $m count 0]]
        set ::b [DastSessionManager::get_base $m count]
        set ::m $m
        proc tq {q} {
            if {[incr ::runs] > 1} { return $q }
            foreach c {
                {DastBase::apply_instant_diff_snapshotted $::b {w300 kd}}
                {DastSession::apply_instant_diff $::x {w301 kd} 2}
                {DastSession::activate_instant_snapshot $::x}
                {DastSessionManager::create_session $::m count 0}
                {DastSession $::b 1}
            } {
                set rc [catch {uplevel #0 $c} msg]
                lappend ::in [list $rc [string match "*a search on this thread holds the base, which this call must hold alone*" $msg]]
            }
            lappend ::in [llength [lindex [DastResult::list [DastSession::search $::x {w105 ""} {approx empty}]] end]]
            return $q
        }
        TeraTransform::factory tq
        DastSession::set_query_transform $s word tq
        set ::runs 0
        set ::in {}
        DastResult::list [DastSession::search $s {w105 ""} {approx empty}]
        # Once the search is over, the same calls go through.
        lappend ::in [DastBase::apply_instant_diff_snapshotted $::b {w300 kd}] \
            [expr {[DastSessionManager::create_session $m count 0] > 0}]
        result [list $::in [~DastSessionManager $m] [~DareDataManager $d]]
    }
} -result {{{1 1} {1 1} {1 1} {1 1} {1 1} 1 0 1} {} {}}

test instant-3 "a callback on a worker of a search's evaluation in parts cannot take the base's instant lock for itself either" -body {
    # The KOL comparisons of four evaluation parts are handed from the
    # parts' threads to this one, which holds the search's lock: refused as
    # on the search's thread; a second search from the callback still runs.
    in_child {
        set T [file join $dir instant3]
        file mkdir $T/b
        source_file $T/words.tsv 300 7
        proc town_cmp {mode map q s} {
            if {[incr ::runs] == 1} {
                set rc [catch {DastBase::apply_instant_diff_snapshotted $::B {w300 kd 1} 2} msg]
                lappend ::in [list $rc [string match "*a search on this thread holds the base, which this call must hold alone*" $msg]]
                lappend ::in [llength [lindex [DastResult::list [DastSession::search $::x {ba abo ""} {> > -}]] end]]
            }
            expr {[string match "$q*" $s] ? 200 + [string length $s] : 0}
        }
        lassign [kol_town_base $T "-cmp town_cmp"] ::B K C
        DastBase::load_instant_extension $::B [file join $T inst]
        set s [DastSession $::B 1]
        set ::x [DastSession $::B 1]
        DastSession::config_session $s $C
        DastSession::config_session $::x $C
        DastParallelResource::set_multifield_eval_parts 4
        set ::runs 0
        set ::in {}
        set n [llength [lindex [DastResult::list [DastSession::search $s {ba abo ""} {> > -}]] end]]
        result [list $::in [expr {$n > 0}]]
    }
} -result {{{1 1} 2} 1}

test reload-1 "a load or build over a structure whose results, scan graphs or lent views live is refused; they stay readable" -body {
    in_child {
        set dm [get_debug_map]
        set words {house mouse horse harbour}
        set list [wfile reload.tera [join [lmap w $words {format "%08x\t%s" [incr i] $w}] \n]\n]
        proc refused {args} {
            set rc [catch {uplevel 1 $args} msg]
            list $rc [lindex $::errorCode 2] [string match "Object * of type '*' is in use and cannot be reloaded" $msg]
        }
        set out {}
        # An automaton with a result and a scan graph.
        set a [TeraAuto $dm]
        TeraAuto::make $a $list
        TeraAuto::dump $a [path reload.auto]
        set r [TeraAuto::recall $a house]
        set g [TeraAuto::scan $a "house mouse"]
        lappend out [refused TeraAuto::load $a [path reload.auto]] [refused TeraAuto::make $a $list] \
            [expr {[TeraResult::num_cands $r] > 0}]
        ~TeraResult $r
        lappend out [refused TeraAuto::load $a [path reload.auto]]
        if {$g ne "0"} { ~TeraScanGraph $g }
        lappend out [expr {[TeraAuto::load $a [path reload.auto]] > 0}] [TeraAuto::make $a $list]
        # A dictionary with a result; its lent info map is forgotten by a load.
        set e [TeraEdit $dm]
        TeraEdit::make $e $list
        TeraEdit::dump $e [path reload.edit]
        set r [TeraEdit::recall $e house]
        lappend out [refused TeraEdit::load $e [path reload.edit]] [refused TeraEdit::make $e $list] \
            [expr {[TeraResult::num_cands $r] > 0}]
        ~TeraResult $r
        set info [TeraEdit::get_info_handle $e]
        lappend out [expr {[TeraEdit::load $e [path reload.edit]] > 0}] \
            [expr {$info eq "0" || [catch {AceIdMap::ident $info}]}]
        # A multi-word index with a result.
        set m [TeraMulti $dm]
        TeraMulti::make $m -info $list
        set r [TeraMulti::recall $m house]
        lappend out [refused TeraMulti::make $m -info $list]
        ~TeraResult $r
        lappend out [TeraMulti::make $m -info $list]
        # A reporter called while TeraIndex::make reports cannot reload the index.
        set t [TeraIndex]
        TeraIndex::make $t $list
        TeraIndex::dump $t [path reload.index]
        proc reload {text} { lappend ::in [outcome TeraIndex::load $::t [path reload.index]] }
        set ::in {}
        set rep [AceReporter -handler reload]
        catch {TeraIndex::make $t -report $rep $list}
        ~AceReporter $rep
        lappend out [lsort -unique $::in]
        ~TeraIndex $t
        ~TeraMulti $m
        ~TeraEdit $e
        ~TeraAuto $a
        result $out
    }
} -match glob -result {{1 IN_USE 1} {1 IN_USE 1} 1 {1 IN_USE 1} 1 [0-9]* {1 IN_USE 1} {1 IN_USE 1} 1 1 1 {1 IN_USE 1} 0 {{1 BUSY}}}

test reload-2 "a base a session holds cannot be loaded or rebuilt under it; the session searches on" -body {
    in_child {
        source_file $dir/words.tsv 300 7
        set C "FIELDS\t\{\n"
        foreach f $FIELDS { append C "\t$f\t\{\n\t\tBUILD_FIELD\t$f\n\t\}\n" }
        append C "\}\nCOMBINATIONS\t\{\n\tall\t\{\n\t\tFIXED_CONFIG\t\{\n\t\t\tLOGIC\t(name&town)\n\t\t\}\n\t\}\n\}\n"
        lassign [built $dir/b $dir/words.tsv] b rc
        DastBase::make_all_access $b
        DastBase::dump $b $dir/b.qvd
        set s [DastSession $b 0]
        DastSession::config_session $s $C
        set w [lindex [split [lindex [split [slurp $dir/words.tsv] \n] 3] \t] 0]
        set out {}
        foreach cmd [list [list DastBase::load $b $dir/b.qvd] [list DastBase::make $b $dir/words.tsv] \
                         [list DastBase::make_all_access $b]] {
            set rc [catch {warnings $cmd} r]
            lappend out [list $rc $r [string match "*Cannot * the base is held by 1 session(s) or template(s)*" $::heard]]
        }
        set r [DastSession::search $s [list $w "" ""] {! - -}]
        lappend out [DastSuggestion::get_field_rep [DastResult::get_sugg $r 0] 0]
        ~DastResult $r
        ~DastSession $s
        lappend out [DastBase::load $b $dir/b.qvd]
        result [list [lrange $out 0 2] [expr {[lindex $out 3] eq $w}] [expr {[lindex $out 4] >= 0}]]
    }
} -result {{{1 -1 1} {1 -1 1} {1 -1 1}} 1 1}

test interp-1 "with a Tcl engine alive in a deleted interpreter, the package works in the next one" -body {
    in_child {
        set a [interp create]
        $a eval {package require Qvcppt; set e [ScriptEngine::Tcl]}
        interp delete $a
        set b [interp create]
        $b eval {package require Qvcppt}
        result [list [llength [$b eval {info commands DastSession::*}]] [$b eval {AceTimer::calibrate 10}]]
    } 1
} -match glob -result {[1-9]* 0}

test java-1 "Java heap sizes the machine cannot have, or none, are refused with a message; the process goes on" -body {
    in_child {
        set out {}
        foreach heap {2147483647 0 -1} {
            set rc [catch {ScriptEngine::Java [file join $dir libnone.so] -heap_size $heap} msg]
            lappend out [list $rc [expr {[string length $msg] > 0}] \
                             [string match "*heap of $heap MB is*" $msg]]
        }
        result $out
    }
} -result {{1 1 1} {1 1 1} {1 1 1}}

test file-1 "TeraAuto::dump over the name of a mapped automaton: its readers keep the old contents" -body {
    in_child {
        set c [TeraMapConfig]
        TeraMapConfig::set_tokens $c
        set im [TeraMapConfig::compile $c]
        proc automaton {im words} {
            set f [wfile list.tera [join [lmap w $words {format "%08x\t%s" [incr i] $w}] \n]\n]
            set a [TeraAuto $im]
            TeraAuto::make $a $f
            return $a
        }
        # 500 words of letters: an automaton of several pages.
        set old {}
        for {set i 0} {$i < 500} {incr i} { lappend old w[string map {0 a 1 b 2 c 3 d 4 e 5 f 6 g 7 h 8 i 9 j} [format %04d $i]] }
        set a [automaton $im $old]
        TeraAuto::dump $a [path words.auto]
        set l [TeraAuto $im]
        TeraAuto::load $l -map [path words.auto]
        set before [lmap w $old {TeraAuto::get_infos $l $w}]
        set b [automaton $im {other words}]
        TeraAuto::dump $b [path words.auto]
        set after [lmap w $old {TeraAuto::get_infos $l $w}]
        set fresh [TeraAuto::factory [path words.auto]]
        result [list [expr {$before eq $after}] [TeraAuto::get_num_paths $fresh] \
                  [lsort [glob -tails -directory $dir words.auto*]]]
    }
} -result {1 3 words.auto}

test bounds-1 "counts whose output or time pass the documented bounds are refused with a message" -body {
    in_child {
        set words [wfile mix.txt "alpha\nbeta\n"]
        set out {}
        foreach cmd [list [list tera_random_file [path r.tera] 2147483647] \
                         [list tera_mix_files $words $words [path m.txt] 2147483647] \
                         [list AceTimer::calibrate 2147483647]] {
            set rc [catch $cmd msg]
            lappend out [list $rc [regexp {Requested output too large|Too many calibration rounds} $msg]]
        }
        lappend out [file exists [path r.tera]] [file exists [path m.txt]] \
            [tera_random_file [path r.tera] 3] [tera_mix_files $words $words [path m.txt] 3]
        result $out
    }
} -match glob -result {{1 1} {1 1} {1 1} 0 0 * 0}

test random-1 "faults the random caller found stay mended: each call returns or raises" -body {
    in_child {
        lassign [loaded] dm sm
        set s [DastSessionManager::get_session $sm [DastSessionManager::create_session $sm words 0]]
        DastSession::search $s {abbreviate "" ""} {! - -}
        set c [TeraMapConfig]
        TeraMapConfig::set_tokens $c
        set im [TeraMapConfig::compile $c]
        set m [TeraMulti $im]
        set out {}
        foreach cmd [list \
            [list DastBase -num_abstracts 2147483647 {a b}] \
            [list DastSession::get_row $s -reverse -to -2147483648] \
            [list DastSession::get_row $s -reverse -from -2147483648] \
            [list TeraMulti::load $m [path nosuch]] \
            [list TeraMulti::dump $m [path multi.bin]]] {
            lappend out [catch $cmd]
        }
        # A warning of the allocator through a reporter whose procedure fails.
        set old [AceReporter::use_default]
        set bad [AceReporter -handler no_such_proc_here]
        AceReporter::set_as_default $bad
        ace_alloc_warning 2
        catch {~DastSession [DastSessionManager::get_session $sm [DastSessionManager::create_session $sm words 0]]}
        ace_alloc_warning 0
        AceReporter::set_as_default $old
        # get_time_analysis reads the names the sections of get_row gave it.
        time_analysis_switch 1
        catch {DastSession::get_row $s}
        catch {get_time_analysis}
        time_analysis_switch 0
        result [list [lindex $out 0] alive]
    }
} -result {1 alive}

test exit-1 "a session still held at exit keeps the recall that worker threads made: no leak report at exit" -body {
    # With pooling on, the fields' graphs of a multi_select live in the heaps
    # of its worker threads; the unload freed those heaps under the session.
    in_child {
        lassign [loaded] dm sm
        set s [DastSessionManager::get_session $sm [DastSessionManager::create_session $sm words 0]]
        ace_alloc_init 2
        DastParallelResource::set_single_field_parallel 1
        result [DastSession::multi_select $s {KOL abc STEM_EN<FIRST_WORD} {> > -}]
    }
} -result 0

test list-1 "a reporter's script that gives a list argument another representation while the command reads it" -body {
    # The allocator's warnings reach the default reporter from inside the
    # command: the script frees the list's element array and its element.
    in_child {
        proc shimmer {args} {
            if {[info exists ::busy]} return
            set ::busy 1
            catch {expr {$::L + 0}}
            for {set i 0} {$i < 2000} {incr i} { lappend ::junk [string repeat " * __ptr" 3] }
            unset ::busy
        }
        set ::L [list 7]
        set old [AceReporter::use_default]
        AceReporter::set_as_default [AceReporter -handler shimmer]
        ace_alloc_warning 1
        set rc [catch {DamoStatistic 1 $::L} s]
        ace_alloc_warning 0
        AceReporter::set_as_default $old
        result $rc
    }
} -result 0

test busy-9 "the allocator's warnings reach a reporter's script once a map configuration's step is done, when a change of the configuration is safe" -body {
    # The step inserts into the configuration's code-point tree, allocating
    # as it goes: a change run from inside it (as these warnings were once
    # reported) would rebalance the tree under the insert.
    in_child {
        set ::c [TeraMapConfig]
        TeraMapConfig::set_tokens $::c
        proc meddle {args} {
            if {[info exists ::busy]} return
            set ::busy 1
            lappend ::in [outcome TeraMapConfig::expand_compat $::c]
            unset ::busy
        }
        set ::in {}
        set old [AceReporter::use_default]
        AceReporter::set_as_default [AceReporter -handler meddle]
        ace_alloc_warning 3
        set n [TeraMapConfig::any_to_latin $::c]
        ace_alloc_warning 0
        AceReporter::set_as_default $old
        result [list [expr {$n > 0}] [lsort -unique $::in] [expr {[TeraMapConfig::expand_compat $::c] > 0}]]
    }
} -result {1 {{0 {}}} 1}

test busy-10 "a reporter's script cannot close, reopen or read a file under the call on it that reported" -body {
    # map reports to the default reporter while it maps, close gives the MD5
    # line to the reporter of build; a nested call on the same file went on
    # over the outer one before, leaving a stream or a mapping behind it.
    in_child {
        set ::f [AceFile]
        AceFile::build $::f $dir/busy10.bin
        AceFile::put_string $::f [string repeat x 50]
        AceFile::close $::f
        proc meddle {args} {
            if {[info exists ::busy]} return
            set ::busy 1
            foreach call {{AceFile::close $::f} {AceFile::prep $::f $::dir/busy10.bin} {AceFile::get_int $::f}} {
                lappend ::in [outcome {*}[subst $call]]
            }
            unset ::busy
        }
        set ::in {}
        set old [AceReporter::use_default]
        AceReporter::set_as_default [AceReporter -handler meddle]
        AceFile::map $::f $dir/busy10.bin
        AceReporter::set_as_default $old
        set read [string length [AceFile::get_string $::f]]
        AceFile::build -report meddle $::f $dir/busy10b.bin
        AceFile::put_string $::f abc
        AceFile::close $::f
        AceFile::map $::f $dir/busy10b.bin
        result [list [lsort -unique $::in] $read [AceFile::get_string $::f] [AceFile::close $::f]]
    }
} -result {{{1 BUSY}} 50 abc 0}

test busy-12 "a map view a reporter's script takes from a multi-word index while it builds is forgotten when the build ends" -body {
    # While it builds, the index's map is the build's own copy, gone when the
    # build ends: the view taken meanwhile read it afterwards.
    in_child {
        set words [wfile busy12.tera "00000001\tnew york\n00000002\tsan diego\n"]
        set ::m [TeraMulti [get_debug_map]]
        proc take_map {args} {
            if {![info exists ::view]} { set ::view [TeraMulti::get_tera_map $::m] }
        }
        TeraMulti::make $::m -report take_map $words
        set r [list [info exists ::view] [outcome TeraMap::compare $::view abc abd]]
        lappend r [TeraMap::compare [TeraMulti::get_tera_map $::m] abc abc] [~TeraMulti $::m]
        result $r
    }
} -result {1 {1 BAD_HANDLE} 0 {}}

test busy-11 "a reporter's script cannot forget a lent handle the call that reported reads, and so destroy its owner under it" -body {
    # Forgetting the handle unlinked it from its owner, and the owner's
    # destructor no longer saw it in use: the edit (and the session's
    # external edit, with its session, its manager and then the data
    # manager that shares it) was freed under print.
    in_child {
        set words [wfile busy11.tera "0 alpha\n1 beta\n2 gamma\n"]
        set ::ed [TeraEdit [get_debug_map]]
        TeraEdit::make $::ed $words
        set ::map [TeraEdit::get_tera_map $::ed]
        proc forget_map {args} {
            if {[incr ::calls] > 1} return
            lappend ::in [outcome del_tera_map_ref $::map] [outcome ~TeraEdit $::ed]
        }
        set ::in {}
        TeraMap::print $::map -report forget_map
        set r [list $::in [del_tera_map_ref $::map] [~TeraEdit $::ed]]
        lassign [loaded] ::dm ::sm
        set ::id [DastSessionManager::create_session $::sm "" 0]
        set ::e [DastSession::get_external_edit_ref [DastSessionManager::get_session $::sm $::id] dict]
        proc forget_ext {args} {
            if {[incr ::ext_calls] > 1} return
            foreach call {{del_external_edit_ref $::e} {DastSessionManager::destroy_session $::sm $::id}
                          {~DastSessionManager $::sm} {~DareDataManager $::dm}} {
                lappend ::in [outcome {*}[subst $call]]
            }
        }
        set ::in {}
        TeraEdit::print $::e -report forget_ext
        lappend r $::in [del_external_edit_ref $::e] [~DastSessionManager $::sm]
        result $r
    }
} -result {{{1 BUSY} {1 BUSY}} 0 {} {{1 BUSY} {1 BUSY} {1 BUSY} {0 {}}} 0 {}}

file delete -force $dir
set failed $::tcltest::numTests(Failed)
cleanupTests
exit [expr {$failed > 0}]
