// The natives of TeraTransform: a text transformation made by the registry
// from its description, applied to strings and turning strings into numbers.
// A description is configuration: it may name a scripted transformation that
// runs user code.
#include "com_tallimar_rin_TeraTransform.h"
#include "rin/rin.h"
#include "rin_classes.h"
#include "tera/transform/transform.h"

namespace {

constexpr const char* PATH = RIN_PACKAGE "TeraTransform";

}  // namespace

extern "C" {

JNIEXPORT jobject JNICALL Java_com_tallimar_rin_TeraTransform_factory(JNIEnv* env, jclass,
                                                                      jstring description) {
    RinCallFrame frame(env, "TeraTransform", "factory");
    return rin_guard(frame, jobject(nullptr), [&] {
        const char* text = frame.utf8(description, "description");
        return rin_return_object(frame, TeraTransform::factory(text, nullptr), PATH);
    });
}

JNIEXPORT jstring JNICALL Java_com_tallimar_rin_TeraTransform_code(JNIEnv* env, jobject jobj, jstring query) {
    RinCallFrame frame(env, "TeraTransform", "code");
    return rin_guard(frame, jstring(nullptr), [&] {
        auto* t = rin_object<TeraTransform>(frame.self(jobj, PATH));
        const char* text = frame.utf8(query, "query");
        return frame.check_string(t->code(text, &frame.scratch));
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_TeraTransform_eval(JNIEnv* env, jobject jobj, jstring query) {
    RinCallFrame frame(env, "TeraTransform", "eval");
    return rin_guard(frame, -1, [&] {
        auto* t = rin_object<TeraTransform>(frame.self(jobj, PATH));
        const char* text = frame.utf8(query, "query");
        return frame.check_int(t->eval(text));
    });
}

JNIEXPORT void JNICALL Java_com_tallimar_rin_TeraTransform_copyInstance(JNIEnv* env, jobject jobj,
                                                                        jobject source) {
    rin_copy_instance(env, jobj, source, "TeraTransform", PATH);
}

JNIEXPORT void JNICALL Java_com_tallimar_rin_TeraTransform_destroy(JNIEnv* env, jobject jobj,
                                                                   jboolean force) {
    rin_destroy(env, jobj, force, "TeraTransform", PATH);
}

}  // extern "C"
