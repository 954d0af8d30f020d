// The natives of AceReporter: standard-output, Java, null and default reporters.
//
// Every Java reporter holds one reference on its kernel reporter (the kernel
// counts them, ace/core/reporter.h): an owned one the maker's, a borrowed
// one (getDefaultReporter) one of its own. Closing the Java object gives
// its reference back; the kernel deletes the reporter with the last one, so
// the default slot, a message being written and a borrowed Java object all
// keep it alive.
#include "com_tallimar_rin_AceReporter.h"

#include "ace/core/exception.h"
#include "rin/reporter.h"
#include "rin/rin.h"

namespace {

constexpr const char* kClass = "AceReporter";
constexpr const char* kPath = RIN_PACKAGE "AceReporter";

AceReporter* reporter_of(RinWrap* w) {
    return static_cast<RinTypeWrap<AceReporter>*>(w)->object;
}

// The deleter of an owned reporter: its maker's reference goes back.
void release_reporter(AceReporter* r) {
    AceReporter::release(r);
}

// A borrowed reporter: it owns nothing, but holds a reference of its own, so
// the reporter cannot go while the Java object exists.
class HeldReporterWrap : public RinTypeWrap<AceReporter> {
  public:
    explicit HeldReporterWrap(AceReporter* held) : RinTypeWrap<AceReporter>(kPath, held, 0, nullptr, 0, nullptr) {}
    int release(bool force) override {
        AceReporter* held = object;
        int r = RinTypeWrap<AceReporter>::release(force);
        AceReporter::release(held);
        return r;
    }
    void disown() override {
        AceReporter* held = object;
        RinTypeWrap<AceReporter>::disown();
        AceReporter::release(held);
    }
};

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
    rin_guard_void(frame, [&] {
        rin_attach_new<AceReporter>(env, jobj, new AceReporter(stamp ? 1 : 0), kPath, &release_reporter);
    });
}

JNIEXPORT void JNICALL Java_com_tallimar_rin_AceReporter_destroy(JNIEnv* env, jobject jobj, jboolean force) {
    rin_destroy(env, jobj, force, kClass, kPath);
}

JNIEXPORT jobject JNICALL Java_com_tallimar_rin_AceReporter_factory(JNIEnv* env, jclass, jobject target,
                                                                    jboolean stamp) {
    RinCallFrame frame(env, kClass, "factory");
    return rin_guard(frame, jobject(nullptr), [&] {
        AceReporter* r = new RinReporter(env, target, stamp ? 1 : 0);
        return rin_return_object(frame, r, kPath, &release_reporter);
    });
}

JNIEXPORT jobject JNICALL Java_com_tallimar_rin_AceReporter_getDefaultReporter(JNIEnv* env, jclass) {
    RinCallFrame frame(env, kClass, "getDefaultReporter", 0);
    return rin_guard(frame, jobject(nullptr), [&]() -> jobject {
        AceReporter* held = AceReporter::hold_default();
        if (env->ExceptionCheck()) {
            AceReporter::release(held);
            return nullptr;
        }
        return rin_new_java_object_raw(env, kPath, new HeldReporterWrap(held));
    });
}

JNIEXPORT jobject JNICALL Java_com_tallimar_rin_AceReporter_getNullReporter(JNIEnv* env, jclass) {
    RinCallFrame frame(env, kClass, "getNullReporter");
    return rin_guard(frame, jobject(nullptr), [&] {
        AceReporter* r = new NullReporter;
        return rin_return_object(frame, r, kPath, &release_reporter);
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
        // The kernel's default slot holds a reference of its own.
        RinWrap* w = frame.self(jobj, kPath);
        return frame.check_int(AceReporter::set_as_default(reporter_of(w)));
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
