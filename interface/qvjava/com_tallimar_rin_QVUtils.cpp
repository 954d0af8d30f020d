// The static natives of AceThreadSafe, QVThread, QVTimeAnalysis and QVUtils:
// thread registration, time analysis, allocation checks, managed files, the
// default thread count, trace switches, logging and deferred deletion.
#include <cstdint>

#include "ace/core/mem.h"
#include "ace/core/reporter.h"
#include "ace/core/thread.h"
#include "ace/core/time_analysis.h"
#include "ace/core/tracer.h"
#include "ace/core/util.h"
#include "com_tallimar_rin_AceThreadSafe.h"
#include "com_tallimar_rin_QVThread.h"
#include "com_tallimar_rin_QVTimeAnalysis.h"
#include "com_tallimar_rin_QVUtils.h"
#include "dare/manager/dare_script_engine.h"
#include "rin/reporter.h"
#include "rin/rin.h"
#include "rin_natives.h"

namespace {

// One frame around an int-valued kernel call with the negative test.
template <class F>
jint int_native(JNIEnv* env, const char* cls, const char* method, F&& body) {
    return rin_int_native(env, cls, method, 1, body);
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_tallimar_rin_AceThreadSafe_makeThreadSafe(JNIEnv* env, jclass) {
    return int_native(env, "AceThreadSafe", "makeThreadSafe", [](RinCallFrame&) { return ace_make_threadsafe(); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_AceThreadSafe_terminateThread(JNIEnv* env, jclass) {
    return int_native(env, "AceThreadSafe", "terminateThread", [](RinCallFrame&) { return ace_end_threadsafe(); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_QVThread_makeThreadSafe(JNIEnv* env, jclass) {
    return int_native(env, "QVThread", "makeThreadSafe", [](RinCallFrame&) { return ace_make_threadsafe(); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_QVThread_makeNormal(JNIEnv* env, jclass) {
    return int_native(env, "QVThread", "makeNormal", [](RinCallFrame&) { return ace_end_threadsafe(); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_QVTimeAnalysis_reset(JNIEnv* env, jclass, jint clock) {
    return int_native(env, "QVTimeAnalysis", "reset", [&](RinCallFrame&) { return time_analysis_reset(clock); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_QVTimeAnalysis_switchState(JNIEnv* env, jclass, jint on, jint clock) {
    return int_native(env, "QVTimeAnalysis", "switchState",
                      [&](RinCallFrame&) { return time_analysis_switch(on, clock); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_QVTimeAnalysis_timeAnalysisNative(JNIEnv* env, jclass, jstring message,
                                                                                jint copy, jint clock, jint type) {
    return int_native(env, "QVTimeAnalysis", "timeAnalysisNative", [&](RinCallFrame& f) {
        const char* text = f.utf8(message, "message");
        // The text lives in the frame's scratch: the entry always copies it.
        return time_analysis_add(text, copy ? copy : 1, clock, static_cast<int16_t>(type), 1, 0);
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_QVTimeAnalysis_use(JNIEnv* env, jclass, jint clock) {
    return int_native(env, "QVTimeAnalysis", "use", [&](RinCallFrame&) { return use_time_analysis(clock); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_QVUtils_aceAllocDebug(JNIEnv* env, jclass, jint n) {
    return int_native(env, "QVUtils", "aceAllocDebug", [&](RinCallFrame&) { return ace_alloc_debug(n); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_QVUtils_aceAllocWarning(JNIEnv* env, jclass, jint limit) {
    return int_native(env, "QVUtils", "aceAllocWarning", [&](RinCallFrame&) {
        ace_alloc_warning(static_cast<long long>(static_cast<uint32_t>(limit)));
        return static_cast<int>(limit);
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_QVUtils_aceArrayMemCheck(JNIEnv* env, jclass, jboolean on) {
    return int_native(env, "QVUtils", "aceArrayMemCheck", [&](RinCallFrame&) {
        set_array_mem_check(on ? 1 : 0);
        return 0;
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_QVUtils_aceTypeMemCheck(JNIEnv* env, jclass, jboolean on) {
    return int_native(env, "QVUtils", "aceTypeMemCheck", [&](RinCallFrame&) {
        set_type_mem_check(on ? 1 : 0);
        return 0;
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_QVUtils_addManagedFile(JNIEnv* env, jclass, jstring path, jstring name) {
    return int_native(env, "QVUtils", "addManagedFile", [&](RinCallFrame& f) {
        const char* p = f.utf8(path, "jpath");
        const char* n = f.utf8(name, "jname");
        return ace_add_managed_file(p, n);
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_QVUtils_deleteCppGarbage(JNIEnv* env, jclass) {
    return int_native(env, "QVUtils", "deleteCppGarbage", [](RinCallFrame&) { return rin_collect_garbage(); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_QVUtils_getDefaultNumThreads(JNIEnv* env, jclass) {
    return int_native(env, "QVUtils", "getDefaultNumThreads",
                      [](RinCallFrame&) { return ace_get_default_num_threads(); });
}

JNIEXPORT jstring JNICALL Java_com_tallimar_rin_QVUtils_getManagedFile(JNIEnv* env, jclass, jstring name) {
    RinCallFrame frame(env, "QVUtils", "getManagedFile");
    return rin_guard(frame, jstring(nullptr), [&] {
        const char* n = frame.utf8(name, "jname");
        return frame.check_string(ace_get_managed_file(n));
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_QVUtils_log(JNIEnv* env, jclass, jstring text) {
    return int_native(env, "QVUtils", "log", [&](RinCallFrame& f) {
        const char* t = f.utf8(text, "str");
        return AceReporter::print(get_scripting_reporter(), t);
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_QVUtils_setDefaultNumThreads(JNIEnv* env, jclass, jint n) {
    return int_native(env, "QVUtils", "setDefaultNumThreads",
                      [&](RinCallFrame&) { return ace_set_default_num_threads(n); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_QVUtils_setTrace(JNIEnv* env, jclass, jstring name, jint value) {
    return int_native(env, "QVUtils", "setTrace", [&](RinCallFrame& f) {
        const char* t = f.utf8(name, "trace");
        return AceTracer::set(t, value);
    });
}

}  // extern "C"
