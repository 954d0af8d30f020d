// The natives of TeraIndex: string tables built from a text file or a
// String[], saved to and read from object files and byte arrays.
#include "com_tallimar_rin_TeraIndex.h"

#include "ace/core/reporter.h"
#include "rin/convert.h"
#include "rin/rin.h"
#include "rin_classes.h"
#include "tera/list/index.h"
#include "tera_natives.h"

namespace {

constexpr const char* kClass = "TeraIndex";
constexpr const char* kPath = RIN_PACKAGE "TeraIndex";

TeraIndex* self_index(RinCallFrame& frame, jobject jobj) {
    return rin_self_object<TeraIndex>(frame, jobj, kPath);
}

// One frame around an int-valued call on the table with the negative test.
template <class F>
jint index_int(JNIEnv* env, jobject jobj, const char* method, F&& body) {
    return rin_self_int<self_index>(env, jobj, kClass, method, 1, body);
}

}  // namespace

extern "C" {

JNIEXPORT void JNICALL Java_com_tallimar_rin_TeraIndex_createInstance(JNIEnv* env, jobject jobj) {
    RinCallFrame frame(env, kClass, "createInstance");
    rin_guard_void(frame, [&] { rin_attach_new<TeraIndex>(env, jobj, new TeraIndex(), kPath); });
}

JNIEXPORT void JNICALL Java_com_tallimar_rin_TeraIndex_copyInstance(JNIEnv* env, jobject jobj,
                                                                    jobject source) {
    rin_copy_instance(env, jobj, source, kClass, kPath);
}

JNIEXPORT void JNICALL Java_com_tallimar_rin_TeraIndex_destroy(JNIEnv* env, jobject jobj, jboolean force) {
    rin_destroy(env, jobj, force, kClass, kPath);
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_TeraIndex_dump(JNIEnv* env, jobject jobj, jstring filename,
                                                            jobject reporter) {
    return rin_dump_native<TeraIndex>(env, jobj, kClass, kPath, filename, reporter);
}

JNIEXPORT jobject JNICALL Java_com_tallimar_rin_TeraIndex_factory(JNIEnv* env, jclass, jstring filename) {
    return rin_factory_native<TeraIndex>(env, kClass, kPath, filename);
}

JNIEXPORT jobject JNICALL Java_com_tallimar_rin_TeraIndex_fromBuffer(JNIEnv* env, jclass, jbyteArray buffer) {
    return rin_from_buffer_native<TeraIndex>(
        env, kClass, kPath, buffer, [] { return new TeraIndex(); });
}

JNIEXPORT jstring JNICALL Java_com_tallimar_rin_TeraIndex_getLine(JNIEnv* env, jobject jobj, jint index) {
    RinCallFrame frame(env, kClass, "getLine");
    return rin_guard(frame, jstring(nullptr), [&] {
        TeraIndex* t = self_index(frame, jobj);
        const char* line = index < 0 ? nullptr : t->get_line(static_cast<unsigned>(index), &frame.scratch);
        return frame.check_string(line);
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_TeraIndex_getSize(JNIEnv* env, jobject jobj) {
    return index_int(env, jobj, "getSize",
                     [](RinCallFrame&, TeraIndex* t) { return static_cast<int>(t->count); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_TeraIndex_listMake(JNIEnv* env, jobject jobj,
                                                                jobjectArray strings, jboolean compress,
                                                                jobject reporter) {
    RinCallFrame frame(env, kClass, "listMake");
    return rin_guard(frame, -1, [&] {
        TeraIndex* t = self_index(frame, jobj);
        frame.require(strings, "strings");
        AceReporter* rep = rin_reporter_arg(frame, reporter);
        int count = 0;
        char** texts = rin_string_array_to_utf8(env, strings, &count, &frame.scratch);
        if (env->ExceptionCheck()) {
            return -1;
        }
        return frame.check_int(t->list_make(count, texts, compress, 0, rep));
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_TeraIndex_load(JNIEnv* env, jobject jobj, jstring filename,
                                                            jboolean map) {
    return rin_load_native<TeraIndex>(env, jobj, kClass, kPath, filename, map, false);
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_TeraIndex_make(JNIEnv* env, jobject jobj, jstring filename,
                                                            jboolean compress, jobject reporter) {
    return index_int(env, jobj, "make", [&](RinCallFrame& f, TeraIndex* t) {
        const char* path = f.utf8(filename, "filename");
        return t->make(path, compress, rin_reporter_arg(f, reporter));
    });
}

JNIEXPORT jbyteArray JNICALL Java_com_tallimar_rin_TeraIndex_toBuffer(JNIEnv* env, jobject jobj) {
    return rin_to_buffer_native<TeraIndex>(env, jobj, kClass, kPath);
}

}  // extern "C"
