# The session-level commands: data manager, session manager and external
# objects over the data set the fixture step writes (QV_SESSION_DATA).
source [file join [file dirname [info script]] test_support.tcl]

set D $::env(QV_SESSION_DATA)
set TS "class DastSession * __ptr64"

# A data manager and a session manager with the data set loaded.
proc loaded {} {
    set d [DareDataManager]
    set m [DastSessionManager]
    set rc [DareDataManager::load $d words.ldb "" $::D 0 $m 0]
    list $d $m $rc
}
proc lines {args} {lappend ::lines {*}$args}

test data-1 "load the data set; templates sorted; unreadable lists and stale handles" -body {
    lassign [loaded] d m rc
    set r [list $rc [DastSessionManager::get_template_names $m] [expr {[DareDataManager::ident $d] == $d}]]
    lappend r [run DareDataManager::load $d nosuch.ldb $D $D 0 $m 0]
    # A list found under the build path when the run path has none; its
    # entries are still taken relative to the run path.
    lappend r [run DareDataManager::load $d words.ldb $D /nonexistent 0 $m 0] $::errorCode
    ~DareDataManager $d
    lappend r [unknown_handle $d DareDataManager::ident $d] [unknown_handle $d ~DareDataManager $d]
    lappend r [unknown_handle 77 DareDataManager::load 77 words.ldb "" $D 0 $m 0]
    ~DastSessionManager $m
    set r
} -result {0 {other words} 1 {1 {}} {1 -18} {KOL DareDataManager::load -18} 1 1 1}

test manager-1 "create, get, find and destroy sessions" -body {
    lassign [loaded] d m
    set id [DastSessionManager::create_session $m "" 0]
    set s [DastSessionManager::get_session $m $id]
    set r [list [string is wide $s] [expr {[DastSessionManager::create_session $m new 0] != $id}]]
    lappend r [run DastSessionManager::create_session $m nosuch 0] $::errorCode
    lappend r [DastSessionManager::destroy_session $m $id] [unknown_handle $s DastSessionManager::add_template $m x $s]
    lappend r [lindex [run DastSessionManager::destroy_session $m $id] 0] $::errorCode
    lappend r [lindex [run DastSessionManager::get_session $m $id] 0]
    ~DastSessionManager $m
    ~DareDataManager $d
    set e [DastSessionManager]
    lappend r [lindex [run DastSessionManager::create_session $e "" 0] 0] $::errorCode
    lappend r [run DastSessionManager::get_template_names $e] $::errorCode
    ~DastSessionManager $e
    set r
} -result {1 1 {1 -2} {KOL DastSessionManager::create_session -2} 0 1 1 {KOL DastSessionManager::destroy_session -1} 1\
    1 {KOL DastSessionManager::create_session -1} {1 {}} {KOL DastSessionManager::get_template_names NO_OBJECT}}

test manager-2 "templates: configure, names with dots, refused and replacing adds; lent handles" -body {
    lassign [loaded] d m
    # A base and its recall interface share one address: the handle has
    # the type of the last lookup.
    set base [DastSessionManager::get_base $m words]
    set b [DastSessionManager::get_base_recall $m words]
    set cfg [read [set f [open $D/other.ses]]][close $f]
    set r [list [DastSessionManager::configure_template $m $b w.alt $cfg]]
    lappend r [lindex [run DastSessionManager::configure_template $m $b w.alt $cfg] 0]
    lappend r [DastSessionManager::get_template_names $m]
    set id [DastSessionManager::create_session $m w.ALT 0]
    set s [DastSessionManager::get_session $m $id]
    # A live session belongs to the manager: it cannot become a template.
    lappend r [lindex [run DastSessionManager::add_template $m y $s] 0]
    lappend r [string match "*No session configuration given*" [lindex [run DastSessionManager::configure_template $m $b z ""] 1]]
    # Replacing "words" drops the handles its template lent.
    lappend r [DastSessionManager::configure_template $m $b words $cfg -force]
    lappend r [unknown_handle $b DastSessionManager::configure_template $m $b q $cfg] [unknown_handle $base ~DareDataManager $base]
    set b2 [DastSessionManager::get_base_recall $m other]
    lappend r [DastSessionManager::clean_all_templates $m] [unknown_handle $b2 DastSessionManager::configure_template $m $b2 q $cfg]
    # A new load replaces the templates; the live session stays until the manager goes.
    lappend r [DareDataManager::load $d words.ldb "" $D 0 $m 0] [expr {[DastSessionManager::get_session $m $id] == $s}]
    ~DastSessionManager $m
    lappend r [unknown_handle $s DastSessionManager::ident $s]
    ~DareDataManager $d
    set r
} -result {3 1 {other w.alt words} 1 1 3 1 1 0 1 0 1 1}

test manager-3 "the report goes line by line to the -report command" -body {
    lassign [loaded] d m
    set ::lines {}
    DastSessionManager::create_session $m "" 0
    set r [DastSessionManager::report $m -report lines]
    set l $::lines
    ~DastSessionManager $m
    ~DareDataManager $d
    list $r [lrange $l 0 4] [llength [lsearch -all $l TEMPLATE*]] [llength [lsearch -all $l SESSION*]]
} -result [list 0 [list "#SessionManager:\n" "TIMEOUT\t0\tseconds\n" "NUM_SESSIONS\t1\n" "TOTAL_SESSIONS\t1\n" \
    "NUM_TEMPLATES\t2\n"] 2 1]

test external-1 "external objects: add, hand to the templates, destroy" -body {
    lassign [loaded] d m
    set x [DastExternalObject]
    set r [list [expr {[DastExternalObject::ident $x] == $x}] [run DastExternalObject::add $x dict $D/nosuch.ebd]]
    lappend r [DastSessionManager::set_external_objects $m $x]
    ~DastExternalObject $x
    # The templates keep the map: sessions are still made from them.
    lappend r [string is wide [DastSessionManager::create_session $m "" 0]] [unknown_handle $x DastExternalObject::ident $x]
    ~DastSessionManager $m
    ~DareDataManager $d
    set r
} -result {1 {1 -1} 0 1 1}

test getter-1 "field getters by name and index; strict and non-strict failures" -body {
    lassign [loaded] d m
    set s [DastSessionManager::get_session $m [DastSessionManager::create_session $m "" 0]]
    set names [DastSession::get_field_names $s]
    set r [list $names [DastSession::get_num_fields $s]]
    set back {}
    foreach f $names {lappend back [DastSession::get_field_name $s [DastSession::get_field_index $s $f]]}
    lappend r [expr {$back eq $names}] [DastSession::get_field_index $s reversed]
    lappend r [run DastSession::get_field_rescale $s nosuch] [run DastSession::get_field_penalty $s nosuch] $::errorCode
    lappend r [lindex [run DastSession::get_field_name $s 3] 0] $::errorCode
    lappend r [DastSession::get_field_query $s 0] [DastSession::get_build_index $s KEY] \
        [DastSession::get_related_index $s reversed] [DastSession::get_field_force_exact $s name]
    lappend r [DastSession::get_num_records $s] [DastSession::get_num_build_fields $s] [DastSession::get_logic $s]
    ~DastSessionManager $m
    ~DareDataManager $d
    set r
} -result [list {name reversed key} 3 1 1 {0 -1} {1 -1} {KOL DastSession::get_field_penalty -1} 1 \
    {KOL DastSession::get_field_name NO_STRING} {} 2 1 0 301 3 (name&reversed)]

test getter-2 "a live session outlives the data manager; twins describe the getters" -body {
    lassign [loaded] d m
    set id [DastSessionManager::create_session $m "" 0]
    ~DareDataManager $d
    set s [DastSessionManager::get_session $m $id]
    # The base counts a record 0 beside the 300 records of the data set.
    set r [list [DastSession::get_num_records $s] [DastSession::get_context_size $s]]
    lappend r [Kol::DastSession::get_field_name] [unknown_handle 12345 DastSession::get_num_records 12345]
    ~DastSessionManager $m
    lappend r [unknown_handle $s DastSession::get_num_records $s]
} -result [list 301 300 "{Flag -help} {DastSession*__ptr64 obj} {Integer field} " 1 1]

test getter-3 "combinations, flex forms and properties of a session" -body {
    lassign [loaded] d m
    set s [DastSessionManager::get_session $m [DastSessionManager::create_session $m other 0]]
    set r [list [DastSession::get_combination_names $s] [DastSession::get_num_combi $s]]
    lappend r [DastSession::get_combination_field_weights $s all] [DastSession::get_combination_field_weights $s loose]
    lappend r [lindex [run DastSession::get_combination_field_weights $s nosuch] 0] $::errorCode
    foreach c {all nosuch} {
        lappend r [DastSession::get_combination_max_dist $s $c] [DastSession::get_combination_min_conf $s $c] \
            [DastSession::get_combination_num_suggs $s $c] [lindex [run DastSession::get_combination_type $s $c] 1]
    }
    lappend r [lindex $::errorCode end]
    lappend r [DastSession::get_combination_type $s loose] [kol_type [DastSession::get_active_combination $s]]
    lappend r [lindex [run DastSession::get_combination $s nosuch] 0] $::errorCode
    lappend r [DastSession::get_field_properties $s free] [DastSession::get_flexform_fields $s free] \
        [DastSession::get_flexform_fields $s name] [lindex [run DastSession::get_flexform_fields $s nosuch] 0]
    lappend r [kol_type [DastSession::get_flex_config $s 3]] [lindex [run DastSession::get_flex_config $s 0] 0]
    lappend r [DastSession::get_result_type $s] [expr {[DastSession::ident $s] == $s}] [DastSession::get_name $s]
    ~DastSessionManager $m
    ~DareDataManager $d
    set r
} -result [list {all loose} 2 {100 100 100 100} {-1 -1 -1 -1} 1 {KOL DastSession::get_combination_field_weights NO_OBJECT} \
    40 190 100 FixedForm -1 -1 -1 {} NO_STRING FlexForm "class DastCombination * __ptr64" \
    1 {KOL DastSession::get_combination {class DastCombination * __ptr64} NO_OBJECT} 8 -1 0 1 \
    "class DareFlexConfig * __ptr64" 1 1 1 other]

test external-2 "external objects of a session: typed, lent, forgotten, dropped with the session" -body {
    lassign [loaded] d m
    set id [DastSessionManager::create_session $m "" 0]
    set s [DastSessionManager::get_session $m $id]
    set r [list [lindex [run DastSession::get_external_auto_ref $s dict] 0] $::errorCode]
    set e [DastSession::get_external_edit_ref $s dict]
    lappend r [expr {[DastSession::get_external_edit_ref $s dict] == $e}] [kol_type $e]
    lappend r [lindex [run DastSession::get_external_index_ref $s nosuch] 0]
    lappend r [del_external_edit_ref $e] [unknown_handle $e del_external_edit_ref $e]
    # A handle that owns its object is no reference: forgetting it is refused.
    set own [TeraIndex]
    set said [run del_external_index_ref $own]
    lappend r [lindex $said 0] [lindex $::errorCode 2] [kol_type $own] \
        [string match "Object $own is no session's reference but owned by its handle: ~TeraIndex frees it" \
             [lindex $said 1]]
    ~TeraIndex $own
    # Handles the session lent go with it; the session itself is the manager's.
    set e [DastSession::get_external_edit_ref $s dict]
    set c [DastSession::get_active_combination $s]
    set f [DastSession::get_combination $s all]
    lappend r [catch {~DastSession $s} msg] $::errorCode
    lappend r [DastSessionManager::destroy_session $m $id]
    lappend r [unknown_handle $e del_external_edit_ref $e] [lindex [run kol_type $c] 0] [lindex [run kol_type $f] 0]
    # The manager's end drops what its live sessions lent.
    set s [DastSessionManager::get_session $m [DastSessionManager::create_session $m "" 0]]
    set c [DastSession::get_active_combination $s]
    ~DastSessionManager $m
    lappend r [lindex [run kol_type $c] 0]
    ~DareDataManager $d
    set r
} -result [list 1 [list KOL DastSession::get_external_auto_ref "class TeraAuto * __ptr64" NO_OBJECT] 1 \
    "class TeraEdit * __ptr64" 1 0 1 \
    1 OWNED "class TeraIndex * __ptr64" 1 1 {KOL ~DastSession LENT} 0 1 1 1 1]

test data-2 "a data manager keeps its -rep reporter alive; the option is a checked handle" -body {
    set rep [AceReporter]
    set d [DareDataManager -rep $rep]
    set r [list [catch {~AceReporter $rep} m] $::errorCode [string match "*is in use and cannot be destroyed" $m]]
    ~DareDataManager $d
    lappend r [~AceReporter $rep] [Kol::DareDataManager]
    lappend r [string match "*Unknown parameter '5'. Expected pointer of type 'class AceReporter * __ptr64' -rep*" \
        [lindex [run DareDataManager -rep 5] 1]]
} -result {1 {KOL ~AceReporter IN_USE} 1 {} {{Flag -help} {AceReporter*__ptr64 -rep default} } 1}

test session-1 "a session of the script: its own destructor; once a template it is the manager's" -body {
    lassign [loaded] d m
    set b [DastSessionManager::get_base_recall $m words]
    set s [DastSession $b 0]
    set r [list [DastSession::get_num_fields $s] [DastSession::get_field_names $s] [DastSession::get_num_combi $s] \
               [lindex [run DastSession::get_active_combination $s] 0] [lindex [run DastSession::get_name $s] 0]]
    lappend r [~DastSession $s] [unknown_handle $s ~DastSession $s]
    set t [DastSession $b 0]
    lappend r [DastSessionManager::add_template $m x $t] [lindex [run ~DastSession $t] 0] $::errorCode \
        [DastSession::get_name $t]
    # A session keeps its base: it outlives the manager that handed the base out.
    set s [DastSession $b 0]
    ~DastSessionManager $m
    ~DareDataManager $d
    lappend r [unknown_handle $b DastSession $b 0] [DastSession::get_num_records $s] [~DastSession $s]
} -result {0 {} 0 1 1 {} 1 3 1 {KOL ~DastSession LENT} x 1 301 {}}

test groups-1 "the flags method's custom setter runs through the generic handler; a group command's twin describes nothing" -body {
    list [run DastResource::set_flags_custom detect2 ""] [run Kol::kol_flexform::version]
} -result {{0 2} {0 {}}}

# Last: cancelling the groups removes their commands from this interpreter.
test groups-2 "the four groups hold 636 commands; cancelling one leaves the others" -body {
    set r [list [kol_session::cancel] [kol_session_result::version] [info commands DastSessionManager*]]
    lappend r [expr {[kol_session_result::cancel] + [kol_combination::cancel] + [kol_flexform::cancel]}]
} -result {314 90.0 {} 322}

set failed $::tcltest::numTests(Failed)
cleanupTests
exit [expr {$failed > 0}]
