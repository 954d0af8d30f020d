// Helpers shared by the natives of the text structures TeraEdit and
// TeraMulti: kernel objects of held wrappers, object images in byte[], the
// persistence natives and recall results.
#pragma once

#include <jni.h>

#include <climits>
#include <cstdint>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "ace/io/file.h"
#include "ace/io/wrap.h"
#include "rin/rin.h"
#include "rin_classes.h"

#define QV_TEXT_REPORTER_PATH RIN_PACKAGE "AceReporter"
#define QV_TEXT_MAP_PATH RIN_PACKAGE "TeraMap"
#define QV_TEXT_RESULT_PATH RIN_PACKAGE "TeraResult"
#define QV_TEXT_INDEX_PATH RIN_PACKAGE "TeraIndex"

// The kernel object of a held wrapper; a wrapper without its object (its
// Java object closed under it) is refused like a closed one. Null stays null.
template <class K>
K* tera_kernel_of(RinWrap* wrap) {
    if (!wrap) {
        return nullptr;
    }
    K* object = rin_object<K>(wrap);
    if (!object) {
        throw RinInvalidObject{};
    }
    return object;
}

// A reporter argument: its kernel reporter, or null for none.
inline AceReporter* tera_reporter(RinCallFrame& frame, jobject reporter) {
    return tera_kernel_of<AceReporter>(frame.arg(reporter, QV_TEXT_REPORTER_PATH, "reporter", false));
}

// The object image (marker, then the object's block) as a new byte[]; an
// image above the largest Java array is refused.
inline jbyteArray tera_to_bytes(RinCallFrame& frame, AceWrap* object) {
    const int64_t n = object->dump_size();
    if (n < 0) {
        frame.throw_result_error("No array returned");
        return nullptr;
    }
    if (n > INT32_MAX) {
        throw AceException("Object too large for a Java byte array", "%lld bytes", static_cast<long long>(n));
    }
    void* bytes = frame.scratch.malloc(n > 0 ? n : 1);
    if (!bytes) {
        throw std::bad_alloc();
    }
    AceFile file;
    file.init_write(bytes, n);
    const int rc = object->save_with_marker(&file);
    file.close();
    if (rc < 0) {
        frame.throw_result_error("No array returned");
        return nullptr;
    }
    jbyteArray array = frame.env->NewByteArray(static_cast<jsize>(n));
    if (!array) {
        return nullptr;
    }
    frame.env->SetByteArrayRegion(array, 0, static_cast<jsize>(n), static_cast<const jbyte*>(bytes));
    return array;
}

// Reads an object image of a Java byte[] into object (which copies the bytes):
// the kernel's code (negative on failure).
inline int tera_from_bytes(RinCallFrame& frame, jbyteArray buffer, AceWrap* object) {
    frame.require(buffer, "buffer");
    JNIEnv* env = frame.env;
    const jsize n = env->GetArrayLength(buffer);
    jbyte* bytes = env->GetByteArrayElements(buffer, nullptr);
    if (!bytes) {
        return -1;
    }
    int rc = -1;
    try {
        rc = object->load_buffer(bytes, n);
    } catch (...) {
        env->ReleaseByteArrayElements(buffer, bytes, JNI_ABORT);
        throw;
    }
    env->ReleaseByteArrayElements(buffer, bytes, JNI_ABORT);
    return rc;
}

// A kernel result handed to Java, owned, keeping the structure that made it
// alive: the result's query may read the structure's map.
template <class R>
jobject tera_return_result(RinCallFrame& frame, R* result) {
    if (!result) {
        frame.throw_result_error("No object returned");
        return nullptr;
    }
    if (frame.env->ExceptionCheck()) {
        delete result;
        return nullptr;
    }
    auto* w = new RinTypeWrap<R>(QV_TEXT_RESULT_PATH, result, 1, frame.wrap, 1);
    return rin_new_java_object_raw(frame.env, QV_TEXT_RESULT_PATH, w);
}
