// A test-only JNI library: hands alias results to Java the way the Java script
// engine hands them to generators written in Java, for the tests of the alias
// natives. Loaded by AliasGenTest with System.load; never part of
// libqvjava.so.
#include <jni.h>

#include "dast/alias/dast_alias_generator.h"
#include "rin/rin.h"
#include "rin_classes.h"

namespace {

// Keeps the copies of the texts added to the results below for the process.
DastWrapAliasGenerator& owner() {
    static DastWrapAliasGenerator* generator = new DastWrapAliasGenerator("java-test");
    return *generator;
}

}  // namespace

extern "C" {

// AliasGenTest.newResult(): an empty result of its own (owned by the Java object).
JNIEXPORT jobject JNICALL Java_com_tallimar_rin_AliasGenTest_newResult(JNIEnv* env, jclass) {
    const char* path = RIN_PACKAGE "DastAliasGenResult";
    try {
        auto* w = new RinTypeWrap<DastAliasGenResult>(path, new DastAliasGenResult(&owner()), 1, nullptr, 0);
        return rin_new_java_object_raw(env, path, w);
    } catch (...) {
        return nullptr;
    }
}

}  // extern "C"
