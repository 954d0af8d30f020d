// A stand-in virtual machine library for the loader's tests: it knows only
// JNI 1.2 and records the version it was created with.
#include <jni.h>

extern "C" {

JNIEXPORT jint fake_jvm_seen_version = 0;

JNIEXPORT jint JNICALL JNI_GetDefaultJavaVMInitArgs(void* args) {
    return static_cast<JavaVMInitArgs*>(args)->version == JNI_VERSION_1_2 ? JNI_OK : JNI_EVERSION;
}

JNIEXPORT jint JNICALL JNI_CreateJavaVM(JavaVM** vm, void** env, void* args) {
    fake_jvm_seen_version = static_cast<JavaVMInitArgs*>(args)->version;
    *vm = nullptr;
    *env = nullptr;
    return JNI_OK;
}
}
