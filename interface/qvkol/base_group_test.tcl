# The base group's registration: its names and twins, its cancel, and no
# name shared with another group.
package require tcltest 2
namespace import ::tcltest::*
package require Qvcppt

# Every command of the interpreter, namespaces included, without the
# leading "::".
proc allcmds {{ns ::}} {
    set out [lmap c [info commands ${ns}::*] {string trimleft $c :}]
    foreach child [namespace children $ns] {lappend out {*}[allcmds $child]}
    lsort -unique $out
}

test group-2 "no name in two groups: the groups' cancels together remove each command once (run first)" -body {
    set before [allcmds]
    set cancels [lmap c $before {
        if {[llength [split [string map {:: \x01} $c] \x01]] == 2 && [string match *::cancel $c] && ![string match Kol::*::* $c]} {
            set c
        } else continue
    }]
    set sum 0
    foreach c $cancels {incr sum [$c]}
    expr {$sum == [llength $before] - [llength [allcmds]]}
} -result 1

test group-1 "141 names with twins; twins answer without touching data; cancel and reload" -body {
    # The groups go to the next interpreter once this one cancelled them.
    set k [interp create]
    $k eval {package require Qvcppt}
    $k eval [list proc allcmds {{ns ::}} [info body allcmds]]
    set before [$k eval allcmds]
    set n [$k eval kol_base::cancel]
    set after [$k eval allcmds]
    set gone [lmap c $before {if {$c in $after} continue; set c}]
    set plain [lmap c $gone {if {[string match Kol::* $c]} continue; set c}]
    set r [list $n [llength $gone] [llength $plain]]
    lappend r [llength [lmap c $plain {if {"Kol::$c" in $gone} {set c} else continue}]]
    lappend r [expr {"DastBaseMethod" in $plain || "DastBaseMethod::ident" in $plain}]
    set i [interp create]
    $i eval {package require Qvcppt}
    set failing {}
    foreach c $plain {
        if {[catch {$i eval [list Kol::$c]} m]} {lappend failing $c}
    }
    lappend r $failing [$i eval {Kol::kol_base::cancel}] [llength [$i eval {info commands DastBase}]]
    lappend r [$i eval {kol_base::cancel}] [$i eval {info commands DastBase}] [$i eval {info commands Kol::DastBase}]
    interp delete $i
    interp delete $k
    set r
} -result {282 282 141 141 0 {} {} 1 282 {} {}}

test group-3 "listings keep -help among the options and further handles as one; options may stand between the handles" -body {
    # The first test cancelled the groups here: they live in the next interpreter.
    set i [interp create]
    set r [$i eval {
        package require Qvcppt
        set r [list [string map {\t TAB} [Kol::DastBaseWizard]] [Kol::DastBase::make] [Kol::get_vote_strategy]]
        set a [create_base_method EDIT]
        set b [create_base_method EDIT]
        lappend r [string is wide -strict [get_switch_strategy 2 $a -use_bias $b]]
        # The handles the strategy owns are refused, and fewer handles than num_methods.
        foreach c [list [list get_vote_strategy 1 $b] [list get_vote_strategy 2 [create_base_method EDIT]]] {
            lappend r [catch $c] [lindex $::errorCode 2]
        }
        set r
    }]
    interp delete $i
    set r
} -result {{{String datafile} {Flag -has_header} {Flag -help} {Flag -is_utf} {AceReporter*__ptr64 -reporter default} {String -separator "TAB"} {Integer num_fields} {Obj fieldnames} {Obj fieldflags} {String statsfile} {String tmpdir} } {{DastBase*__ptr64 obj} {String -cache_dir NULL} {String -copyfile NULL} {Flag -help} {String -outfiles NULL} {AceReporter*__ptr64 -report default} {String -sort "NONE"} {String filename} } {{Integer num_methods} {DastBaseMethod*__ptr64 first_method} {String -bias_list NULL} {Flag -help} {String -penalty_list NULL} {String -submode_list NULL} {Obj -transformation_list NULL} {String -weight_list NULL} {DastBaseMethod*__ptr64 method default} } 1 1 OWNED 1 ARGUMENT}

set failed $::tcltest::numTests(Failed)
cleanupTests
exit [expr {$failed > 0}]
