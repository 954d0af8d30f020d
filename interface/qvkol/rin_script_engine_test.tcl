# The script engine commands over a Java engine (ScriptEngine::Java): the
# process's only virtual machine.
source [file join [file dirname [info script]] test_support.tcl]

set J $::env(QV_JAVA_DIR)
set JAR $::env(QV_RIN_TEST_JAR)

# Options the virtual machine cannot start with, which would end the process
# from inside its creation, are refused after a trial start in a child
# process: a Tcl error, and the process goes on and can still start a machine.
test java-0 "bad virtual machine options give a Tcl error; the tclsh goes on, starts a machine and exits 0" -body {
    set f [file join [temporaryDirectory] qv_bad_jvm_[pid].tcl]
    set c [open $f w]
    puts $c [list set J $J]
    puts $c [list set JAR $JAR]
    puts $c {
        package require Qvcppt
        set out {}
        foreach opts {-Xnosuchoption -XX:+NoSuchFlag -Xss1 -Xms64m -XX:MaxMetaspaceSize=1k} {
            set rc [catch {ScriptEngine::Java $J/libqvcpp.so $JAR -heap_size 32 -user_options $opts} msg]
            lappend out [list $rc [string match "*cannot start with these options*not started*" $msg]]
        }
        set e [ScriptEngine::Java $J/libqvcpp.so $JAR -heap_size 32]
        lappend out [ScriptEngine::collect_garbage $e -force]
        puts "RESULT $out"
        exit 0
    }
    close $c
    set rc [catch {exec [info nameofexecutable] $f 2>/dev/null} out]
    file delete $f
    list $rc [lindex [regexp -inline {RESULT (.*)} $out] 1]
} -result {0 {{1 1} {1 1} {1 1} {1 1} {1 1} 1}}

set e [ScriptEngine::Java $J/libqvcpp.so $JAR -heap_size 32 -user_options -Xcheck:jni]
set t [ScriptEngine::Tcl]

test java-1 "garbage collection is the Java engine's; a forced one runs at once, then the 100th request" -body {
    set first {}
    for {set i 1} {$i < 100} {incr i} { lappend first [ScriptEngine::collect_garbage $e] }
    list [ScriptEngine::has_garbage_collection $e] [ScriptEngine::has_garbage_collection $t] \
        [ScriptEngine::collect_garbage $e -force] \
        [llength [lsearch -all $first 1]] \
        [fails "Invalid type" RinEngine::exec $e yes {}]
} -result {1 0 1 1 1}

test java-2 "counting from a forced collection: 99 zeros, then 1" -body {
    ScriptEngine::collect_garbage $e -force
    set got {}
    for {set i 1} {$i <= 100} {incr i} { lappend got [ScriptEngine::collect_garbage $e] }
    list [llength [lsearch -all $got 0]] [lindex $got end]
} -result {99 1}

test java-3 "source, setters and the Tcl-only operations on a Java engine" -body {
    list [ScriptEngine::source $e RinScript.class] [ScriptEngine::set_precision $e 1000] \
        [ScriptEngine::set_data_dir $e /d] [ScriptEngine::append_auto_path $e /x] \
        [ScriptEngine::set_global_variable $e g v] [ScriptEngine::log_class $e RinScript] \
        [ScriptEngine::unlog_class $e RinScript]
} -result {0 0 0 0 0 0 0}

set failed $::tcltest::numTests(Failed)
cleanupTests
exit [expr {$failed > 0}]
