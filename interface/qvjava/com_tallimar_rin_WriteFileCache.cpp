// The natives of WriteFileCache: output files kept open by name, to which
// texts are appended with a terminating zero byte; each text's start offset
// comes back as thirteen digits. The appending is the kernel's put_string,
// as in the Tcl host.
//
// Every text is flushed at once, so that a full disk fails the very call
// whose text was lost ("Unable to write file '%s'", no offset) instead of a
// later one. After close, a file named again starts empty, as in the kernel.
#include "com_tallimar_rin_WriteFileCache.h"

#include <memory>
#include <string>

#include "ace/core/exception.h"
#include "damo/extract/write_file_cache.h"
#include "rin/rin.h"
#include "rin_classes.h"

namespace {

constexpr const char* kClass = "WriteFileCache";
constexpr const char* kPath = RIN_PACKAGE "WriteFileCache";

[[noreturn]] void write_failed(const char* name) {
    throw AceException(nullptr, "Unable to write file '%s'", name);
}

}  // namespace

extern "C" {

JNIEXPORT void JNICALL Java_com_tallimar_rin_WriteFileCache_createInstance(JNIEnv* env, jobject jobj,
                                                                           jstring filename) {
    RinCallFrame frame(env, kClass, "createInstance");
    rin_guard_void(frame, [&] {
        const char* name = frame.utf8(filename, "filename", false);
        rin_attach_new<WriteFileCache>(env, jobj, new WriteFileCache(name), kPath);
    });
}

JNIEXPORT jstring JNICALL Java_com_tallimar_rin_WriteFileCache_putString(JNIEnv* env, jobject jobj,
                                                                         jstring filename, jstring text) {
    RinCallFrame frame(env, kClass, "putString");
    return rin_guard(frame, jstring(nullptr), [&] {
        auto* cache = rin_object<WriteFileCache>(frame.self(jobj, kPath));
        const char* name = frame.utf8(filename, "filename");
        const char* t = frame.utf8(text, "text");
        // Opening is its own step: its failure keeps the kernel's text.
        cache->select_file(name);
        const char* offset = nullptr;
        try {
            offset = cache->put_string(t);
        } catch (const AceException&) {
            write_failed(name);
        }
        if (cache->flush() < 0) {
            write_failed(name);
        }
        return frame.check_string(offset);
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_WriteFileCache_close(JNIEnv* env, jobject jobj) {
    RinCallFrame frame(env, kClass, "close");
    return rin_guard(frame, -1, [&] {
        auto* w = static_cast<RinTypeWrap<WriteFileCache>*>(frame.self(jobj, kPath));
        std::string failed;
        const int n = w->object->close(&failed);
        if (!failed.empty()) {
            write_failed(failed.c_str());
        }
        return frame.check_int(n);
    });
}

JNIEXPORT void JNICALL Java_com_tallimar_rin_WriteFileCache_copyInstance(JNIEnv* env, jobject jobj,
                                                                         jobject source) {
    rin_copy_instance(env, jobj, source, kClass, kPath);
}

JNIEXPORT void JNICALL Java_com_tallimar_rin_WriteFileCache_destroy(JNIEnv* env, jobject jobj,
                                                                    jboolean force) {
    rin_destroy(env, jobj, force, kClass, kPath);
}

}  // extern "C"
