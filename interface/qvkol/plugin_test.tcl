# Tcl plug-ins of the interpreter that loaded the package: transformations
# made of procs of this script, nested plug-in calls, and names that are no
# proc of the script.
package require tcltest 2
namespace import ::tcltest::*
package require Qvcppt

# 1 when the command fails.
proc fails {args} { expr {[catch {uplevel 1 $args}] == 1} }

proc up {s} { string toupper $s }
# Calls another Tcl transformation while it transforms: the kernel calls a
# Tcl plug-in from inside one, on the same thread.
proc outer {s} {
    set t [TeraTransform::factory up]
    set r [TeraTransform::code $t "<$s>"]
    ~TeraTransform $t
    set r
}
proc len {s} { string length $s }

test plugin-1 "a proc becomes a transformation; a nested plug-in call returns" -body {
    set t [TeraTransform::factory up]
    set o [TeraTransform::factory "outer"]
    set n [TeraTransform::factory "len extra"]
    set r [list [TeraTransform::code $t abc] [TeraTransform::code $o abc] [TeraTransform::eval $n abcd]]
    ~TeraTransform $t
    ~TeraTransform $o
    ~TeraTransform $n
    set r
} -result {ABC <ABC> 4}

test plugin-2 "built-ins and unknown names make no transformation and run nothing" -body {
    unset -nocomplain ::pwned
    set out {}
    foreach name {exec eval "if 1" subst "set ::pwned" nosuch "up*"} {
        lappend out [fails TeraTransform::factory $name]
    }
    list $out [info exists ::pwned]
} -result {{1 1 1 1 1 1 1} 0}

test plugin-3 "a second interpreter that loads the package neither takes the plug-ins nor leaves them dangling" -body {
    interp create child
    child eval {package require Qvcppt; proc up {s} {return child}}
    set t [TeraTransform::factory up]
    set before [TeraTransform::code $t abc]
    interp delete child
    set r [list $before [TeraTransform::code $t abc]]
    ~TeraTransform $t
    set r
} -result {ABC ABC}

set failed $::tcltest::numTests(Failed)
cleanupTests
exit [expr {$failed > 0}]
