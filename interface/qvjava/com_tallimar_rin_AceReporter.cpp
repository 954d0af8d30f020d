// The natives of AceReporter: standard-output, Java, null and default reporters.
#include "com_tallimar_rin_AceReporter.h"

#include <mutex>

#include "ace/core/exception.h"
#include "rin/reporter.h"
#include "rin/rin.h"

namespace {

constexpr const char* kClass = "AceReporter";
constexpr const char* kPath = RIN_PACKAGE "AceReporter";

// The wrapper of the reporter that is the process default holds one more
// reference while it is, so destroying its Java object cannot free it.
std::mutex default_lock;
RinWrap* default_wrap = nullptr;

AceReporter* reporter_of(RinWrap* w) {
    return static_cast<RinTypeWrap<AceReporter>*>(w)->object;
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_tallimar_rin_AceReporter_cleanGlobalRef(JNIEnv* env, jclass) {
    RinCallFrame frame(env, kClass, "cleanGlobalRef");
    return rin_guard(frame, -1, [&] { return frame.check_int(rin_clean_global_refs(env)); });
}

JNIEXPORT void JNICALL Java_com_tallimar_rin_AceReporter_copyInstance(JNIEnv* env, jobject jobj, jobject source) {
    rin_copy_instance(env, jobj, source, kClass, kPath);
}

JNIEXPORT void JNICALL Java_com_tallimar_rin_AceReporter_createInstance(JNIEnv* env, jobject jobj, jboolean stamp) {
    RinCallFrame frame(env, kClass, "createInstance");
    rin_guard_void(frame, [&] { rin_attach_new<AceReporter>(env, jobj, new AceReporter(stamp ? 1 : 0), kPath); });
}

JNIEXPORT void JNICALL Java_com_tallimar_rin_AceReporter_destroy(JNIEnv* env, jobject jobj, jboolean force) {
    rin_destroy(env, jobj, force, kClass, kPath);
}

JNIEXPORT jobject JNICALL Java_com_tallimar_rin_AceReporter_factory(JNIEnv* env, jclass, jobject target,
                                                                    jboolean stamp) {
    RinCallFrame frame(env, kClass, "factory");
    return rin_guard(frame, jobject(nullptr), [&] {
        AceReporter* r = new RinReporter(env, target, stamp ? 1 : 0);
        return rin_return_object(frame, r, kPath);
    });
}

JNIEXPORT jobject JNICALL Java_com_tallimar_rin_AceReporter_getDefaultReporter(JNIEnv* env, jclass) {
    RinCallFrame frame(env, kClass, "getDefaultReporter", 0);
    return rin_guard(frame, jobject(nullptr), [&] { return rin_return_object(frame, AceReporter::use_default(), kPath); });
}

JNIEXPORT jobject JNICALL Java_com_tallimar_rin_AceReporter_getNullReporter(JNIEnv* env, jclass) {
    RinCallFrame frame(env, kClass, "getNullReporter");
    return rin_guard(frame, jobject(nullptr), [&] {
        AceReporter* r = new NullReporter;
        return rin_return_object(frame, r, kPath);
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_AceReporter_getNumConfOptLimit(JNIEnv* env, jclass) {
    RinCallFrame frame(env, kClass, "getNumConfOptLimit", 1, 0);
    return rin_guard(frame, -1, [&] { return frame.check_int(AceReporter::get_num_conf_opt_limit()); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_AceReporter_print(JNIEnv* env, jobject jobj, jstring string) {
    RinCallFrame frame(env, kClass, "print");
    return rin_guard(frame, -1, [&] {
        RinWrap* w = frame.self(jobj, kPath);
        const char* text = frame.utf8(string, "string");
        return frame.check_int(AceReporter::print(reporter_of(w), text));
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_AceReporter_setAsDefault(JNIEnv* env, jobject jobj) {
    RinCallFrame frame(env, kClass, "setAsDefault");
    return rin_guard(frame, -1, [&] {
        RinWrap* w = frame.self(jobj, kPath);
        RinWrap* old;
        {
            std::lock_guard<std::mutex> hold(default_lock);
            if (w == default_wrap) {
                return 0;
            }
            w->reference();
            old = default_wrap;
            default_wrap = w;
            AceReporter::set_as_default(reporter_of(w));
        }
        if (old) {
            old->unreference(false);
        }
        return frame.check_int(0);
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_AceReporter_setNumConfOptLimit(JNIEnv* env, jclass, jint limit) {
    RinCallFrame frame(env, kClass, "setNumConfOptLimit", 1, 0);
    return rin_guard(frame, -1, [&] { return frame.check_int(AceReporter::set_num_conf_opt_limit(limit)); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_AceReporter_setProgress(JNIEnv* env, jclass, jboolean on) {
    RinCallFrame frame(env, kClass, "setProgress");
    return rin_guard(frame, -1, [&] { return frame.check_int(AceReporter::set_progress(on ? 1 : 0)); });
}

}  // extern "C"
