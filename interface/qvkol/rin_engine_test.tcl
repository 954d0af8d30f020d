# The Java engine commands over one RinEngine: its virtual machine is the
# process's only one. Sourcing, exec, hooks, the values scripts read, call
# logging and the rhythm of the garbage collection.
source [file join [file dirname [info script]] test_support.tcl]

set D $::env(QV_SESSION_DATA)
set J $::env(QV_JAVA_DIR)
set JAR $::env(QV_RIN_TEST_JAR)

lassign [loaded] dm sm
proc session {} {
    DastSessionManager::get_session $::sm [DastSessionManager::create_session $::sm words 0]
}

set e [RinEngine $J/libqvcpp.so $JAR -user_options -Xcheck:jni]

test rin-1 "one machine per process; a heap too small is refused; the handle is no ScriptEngine handle" -body {
    list [fails "Cannot create Java VM (Error = -5)" RinEngine $J/libqvcpp.so $JAR] \
        [fails "A Java heap of 0 MB is too small" RinEngine $J/libqvcpp.so $JAR -heap_size 0] \
        [fails "Cannot create Java VM (Error = -5)" ScriptEngine::Java $J/libqvcpp.so $JAR] \
        [fails "Invalid type" ScriptEngine::has_garbage_collection $e] \
        [expr {[RinEngine::ident $e] eq $e}] [rvjava_path] [RinEngine::set_encoding $e anything]
} -result [list 1 1 1 1 1 $::env(JAVA_HOME) 1]

test rin-2 "source and exec: int, boolean and void methods, a class-qualified one, missing ones" -body {
    list [RinEngine::source $e some/where/RinScript.class] \
        [RinEngine::exec $e RinScript.two {a bcd}] [RinEngine::exec $e two {abc de}] \
        [RinEngine::exec $e yes {}] [RinEngine::exec $e quiet {x}] [RinEngine::exec $e OtherScript.value {}] \
        [fails "Static method 'x' with 2 string arguments not found in class" RinEngine::exec $e x {a b}] \
        [fails "Exception thrown by method 'thrower'" RinEngine::exec $e thrower {}] \
        [fails "Class NoSuch not found" RinEngine::source $e NoSuch]
} -result {0 13 32 1 0 42 1 1 1}

test rin-2b "an extraction's function runs as a static method, else as Tcl; neither gives both messages" -body {
    RinEngine::source $e RinScript
    set ::ran 0
    list [DamoExtract::exec_func "quiet x" -rin_engine $e] $::ran \
        [DamoExtract::exec_func "set ::ran 1" -rin_engine $e] $::ran \
        [fails "Java VM message:\n*Static method 'error' with 1 string arguments not found in classTCL Interp. message:\nboom" \
            DamoExtract::exec_func "error boom" -rin_engine $e] \
        [fails "Internal Error: boom" DamoExtract::exec_func "error boom"]
} -result {0 0 0 1 1 1}

test rin-3 "session_init and hooks: the default hook name, short lists call no Java, a result without a kernel result" -body {
    RinEngine::source $e RinScript
    set s [session]
    list [RinEngine::session_init $e $s] [RinEngine::exec $e getInits {}] \
        [fails "2 queries given for a session of 3 fields" RinEngine::session_hook $e $s {a b} {approx approx}] \
        [RinEngine::exec $e getHooks {}] \
        [fails "no object of type" RinEngine::session_hook $e $s {a b c} {approx empty empty}] \
        [RinEngine::exec $e getHooks {}] \
        [fails "no object of type" RinEngine::session_hook $e $s {a b c} {approx empty empty} empty] \
        [RinEngine::exec $e getHooks {}] \
        [fails "Cannot find special recall java method 'nosuch'" \
            RinEngine::session_hook $e $s {a b c} {approx empty empty} nosuch]
} -result {7 1 1 0 1 3001 1 3002 1}

test rin-3b "a hook searching through the Java natives: its result passes to the caller" -body {
    set s [session]
    set r [RinEngine::session_hook $e $s {aardvark {} {}} {approx empty empty} javaSearch]
    set d [DastSession::search $s {aardvark {} {}} {approx empty empty}]
    list [expr {[DastResult::get_num_suggs $r] == [DastResult::get_num_suggs $d]}] \
        [expr {[DastResult::get_num_suggs $r] > 0}] [~DastResult $r] [~DastResult $d]
} -result {1 1 {} {}}

test rin-4 "setters, default class, call logging, extract mappings" -body {
    set m [TeraMap]
    list [RinEngine::set_data_dir $e /data] [RinEngine::set_resources_dir $e /res] \
        [RinEngine::set_precision $e 5] [RinEngine::set_global_variable $e g v] \
        [RinEngine::log_class $e RinScript -include_regex .*] [RinEngine::unlog_class $e RinScript] \
        [RinEngine::add_extract_mapping $e names $m] [RinEngine::exec $e hasMapping {names}] \
        [fails "code -1 returned" RinEngine::add_extract_mapping $e "" $m] \
        [RinEngine::set_default_class $e OtherScript] [RinEngine::exec $e value {}] \
        [RinEngine::clear_default_class $e] \
        [fails "No class or invalid class" RinEngine::exec $e value {}] \
        [RinEngine::set_default_class $e RinScript]
} -result {0 0 0 0 0 0 0 1 1 0 42 0 1 0}

test rin-5 "garbage collection: 0 until the 100th request, then 1" -body {
    # The engine's own operations count as requests: find the next 1, then
    # exactly 99 zeros come before the following one.
    set n 0
    while {[RinEngine::collect_garbage $e] == 0 && $n < 200} { incr n }
    set zeros 0
    while {[RinEngine::collect_garbage $e] == 0 && $zeros < 200} { incr zeros }
    list [expr {$n < 100}] $zeros
} -result {1 99}

test rin-6 "the destructor ends the engine and its handle" -body {
    list [~RinEngine $e] [fails "" RinEngine::exec $e yes {}]
} -result {{} 1}

set failed $::tcltest::numTests(Failed)
cleanupTests
exit [expr {$failed > 0}]
