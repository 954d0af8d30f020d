// Loading the Java virtual machine for the script engines, and the leak
// statistics of the scripting objects.
#pragma once

#include <jni.h>

#include <cstdint>

class AceReporter;

// Opens libjvm.so (under an absolute JAVA_HOME: lib/server, then
// jre/lib/server; then the plain name), asks for JNI 1.6, 1.4, then 1.2,
// says which through reporter and creates the machine. A machine that already
// runs in the process (a Java host) is returned attached to the calling
// thread, with result 0; it is never created twice. Before the machine is
// created, a forked child creates one with the same options (its exit and
// abort hooks end the child): the machine ends the process from inside its
// creation for many start-up failures, so options it cannot start with are
// refused (AceException) instead. Returns the result of JNI_CreateJavaVM;
// throws AceException when no machine can be loaded or the trial fails.
int rin_load_jvm(JavaVMInitArgs* args, JavaVM** vm, JNIEnv** env, AceReporter* reporter);

struct RinLeakStats {
    int32_t first;
    int32_t latest;
    int32_t previous;
    int32_t maximum;
    int32_t last;
    int32_t drops;
    int32_t decayed;
    int32_t decayed_at_check;
    int32_t warnings;
};

// With the trace switch "CHECK_SCRIPT_MEMLEAK" on: follows rin_live_owned
// between calls and warns (through reporter, may be null) when the count
// after collections keeps growing. 1 when the counts point to a leak now.
int rin_check_script_leaks(AceReporter* reporter);
const RinLeakStats& rin_leak_stats();
// Starts the statistics again from the current count (as at load).
void rin_reset_leak_stats();
