// The stored form of an object (marker and save) in a Java byte[], and an
// object read back from one: the toBuffer and fromBuffer natives of the
// stored classes.
#pragma once

#include <jni.h>

#include <cstdint>
#include <cstdlib>
#include <new>

#include "ace/core/exception.h"
#include "ace/io/file.h"
#include "ace/io/wrap.h"
#include "rin/rin.h"

// A new byte[] holding what dump would write; null (with check 1 "No array
// returned") when the object cannot be counted or saved. An object too large
// for a Java array is refused, never cut.
inline jbyteArray rin_object_to_bytes(RinCallFrame& frame, AceWrap* object) {
    const int64_t size = object->dump_size();
    if (size < 0) {
        if (frame.check) {
            frame.throw_result_error("No array returned");
        }
        return nullptr;
    }
    if (size > INT32_MAX - 8) {
        throw AceException("Object too large for a Java byte array", "%lld bytes",
                           static_cast<long long>(size));
    }
    struct Block {
        void* p;
        ~Block() { std::free(p); }
    } block{std::malloc(size > 0 ? static_cast<size_t>(size) : 1)};
    if (!block.p) {
        throw std::bad_alloc();
    }
    {
        AceFile file;
        if (file.init_write(block.p, size) < 0 || object->save_with_marker(&file) < 0 ||
            file.get_position() != size) {
            if (frame.check) {
                frame.throw_result_error("No array returned");
            }
            return nullptr;
        }
    }
    JNIEnv* env = frame.env;
    jbyteArray array = env->NewByteArray(static_cast<jsize>(size));
    if (!array) {
        env->ExceptionClear();
        throw std::bad_alloc();
    }
    env->SetByteArrayRegion(array, 0, static_cast<jsize>(size), static_cast<const jbyte*>(block.p));
    return array;
}

// Reads object from the bytes of buffer (NPE "buffer" for null): the
// object's own load_buffer, which copies them and checks every count and
// offset. The load's code.
inline int rin_object_from_bytes(RinCallFrame& frame, AceWrap* object, jbyteArray buffer) {
    frame.require(buffer, "buffer");
    JNIEnv* env = frame.env;
    const jsize n = env->GetArrayLength(buffer);
    jbyte* bytes = env->GetByteArrayElements(buffer, nullptr);
    if (!bytes) {
        env->ExceptionClear();
        throw std::bad_alloc();
    }
    struct Release {
        JNIEnv* env;
        jbyteArray array;
        jbyte* bytes;
        ~Release() { env->ReleaseByteArrayElements(array, bytes, JNI_ABORT); }
    } release{env, buffer, bytes};
    if (n <= 0) {
        return -1;
    }
    return object->load_buffer(bytes, n);
}
