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
    return tera_kernel<TeraIndex>(frame.self(jobj, kPath));
}

AceReporter* reporter_arg(RinCallFrame& frame, jobject reporter) {
    return rin_object<AceReporter>(frame.arg(reporter, RIN_PACKAGE "AceReporter", "reporter", false));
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
    RinCallFrame frame(env, kClass, "dump");
    return rin_guard(frame, -1, [&] {
        TeraIndex* t = self_index(frame, jobj);
        const char* path = frame.utf8(filename, "filename");
        return frame.check_int(t->dump(path, reporter_arg(frame, reporter)));
    });
}

JNIEXPORT jobject JNICALL Java_com_tallimar_rin_TeraIndex_factory(JNIEnv* env, jclass, jstring filename) {
    RinCallFrame frame(env, kClass, "factory");
    return rin_guard(frame, jobject(nullptr), [&] {
        const char* path = frame.utf8(filename, "filename");
        AceWrap* w = AceWrap::factory_path(path, TeraIndex::TYPE_NAME);
        auto* t = dynamic_cast<TeraIndex*>(w);
        if (w && !t) {
            delete w;
        }
        return rin_return_object(frame, t, kPath);
    });
}

JNIEXPORT jobject JNICALL Java_com_tallimar_rin_TeraIndex_fromBuffer(JNIEnv* env, jclass, jbyteArray buffer) {
    RinCallFrame frame(env, kClass, "fromBuffer");
    return rin_guard(frame, jobject(nullptr), [&] {
        frame.require(buffer, "buffer");
        auto* t = new TeraIndex();
        int rc;
        try {
            rc = tera_from_byte_array(frame, t, buffer);
        } catch (...) {
            delete t;
            throw;
        }
        if (rc < 0) {
            delete t;
            t = nullptr;
        }
        return rin_return_object(frame, t, kPath);
    });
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
    RinCallFrame frame(env, kClass, "getSize");
    return rin_guard(frame, -1,
                     [&] { return frame.check_int(static_cast<int>(self_index(frame, jobj)->count)); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_TeraIndex_listMake(JNIEnv* env, jobject jobj,
                                                                jobjectArray strings, jboolean compress,
                                                                jobject reporter) {
    RinCallFrame frame(env, kClass, "listMake");
    return rin_guard(frame, -1, [&] {
        TeraIndex* t = self_index(frame, jobj);
        frame.require(strings, "strings");
        AceReporter* rep = reporter_arg(frame, reporter);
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
    RinCallFrame frame(env, kClass, "load");
    return rin_guard(frame, -1, [&] {
        TeraIndex* t = self_index(frame, jobj);
        const char* path = frame.utf8(filename, "filename");
        return frame.check_int(t->load(path, map ? 1 : 0, AceReporter::use_default()));
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_TeraIndex_make(JNIEnv* env, jobject jobj, jstring filename,
                                                            jboolean compress, jobject reporter) {
    RinCallFrame frame(env, kClass, "make");
    return rin_guard(frame, -1, [&] {
        TeraIndex* t = self_index(frame, jobj);
        const char* path = frame.utf8(filename, "filename");
        return frame.check_int(t->make(path, compress, reporter_arg(frame, reporter)));
    });
}

JNIEXPORT jbyteArray JNICALL Java_com_tallimar_rin_TeraIndex_toBuffer(JNIEnv* env, jobject jobj) {
    RinCallFrame frame(env, kClass, "toBuffer");
    return rin_guard(frame, jbyteArray(nullptr),
                     [&] { return tera_to_byte_array(frame, self_index(frame, jobj)); });
}

}  // extern "C"
