// The natives of DastWrapAliasGenerator and DastAliasGenResult: an alias
// generator used by its registered name, and the Java face of a result list
// to which aliases are added.
#include <memory>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "com_tallimar_rin_DastAliasGenResult.h"
#include "com_tallimar_rin_DastWrapAliasGenerator.h"
#include "dast/alias/dast_alias_generator.h"
#include "rin/rin.h"
#include "rin_classes.h"

namespace {

constexpr const char* kGenClass = "DastWrapAliasGenerator";
constexpr const char* kGenPath = RIN_PACKAGE "DastWrapAliasGenerator";
constexpr const char* kResultClass = "DastAliasGenResult";
constexpr const char* kResultPath = RIN_PACKAGE "DastAliasGenResult";

}  // namespace

extern "C" {

JNIEXPORT void JNICALL Java_com_tallimar_rin_DastWrapAliasGenerator_createInstance(JNIEnv* env, jobject jobj,
                                                                                   jstring name) {
    RinCallFrame frame(env, kGenClass, "createInstance");
    rin_guard_void(frame, [&] {
        const char* n = frame.utf8(name, "func");
        rin_attach_new<DastWrapAliasGenerator>(env, jobj, new DastWrapAliasGenerator(n), kGenPath);
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastWrapAliasGenerator_init(JNIEnv* env, jobject jobj) {
    RinCallFrame frame(env, kGenClass, "init");
    return rin_guard(frame, -1, [&] {
        auto* g = rin_object<DastWrapAliasGenerator>(frame.self(jobj, kGenPath));
        return frame.check_int(g->init());
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastWrapAliasGenerator_generateAliases(JNIEnv* env, jobject jobj,
                                                                                    jstring text,
                                                                                    jobject result) {
    RinCallFrame frame(env, kGenClass, "generateAliases");
    return rin_guard(frame, -1, [&] {
        auto* g = rin_object<DastWrapAliasGenerator>(frame.self(jobj, kGenPath));
        const char* s = frame.utf8(text, "str");
        RinWrap* rw = frame.arg(result, kResultPath, "jresult", true);
        frame.lock_also(rw);
        auto* r = rin_object<DastAliasGenResult>(rw);
        // Nothing to forward to before a successful init.
        if (!g->wrapped) {
            throw AceException("No alias generator", "'%s' was not initialized", g->name);
        }
        return frame.check_int(g->generate_aliases(s, r, AceReporter::use_default()));
    });
}

JNIEXPORT void JNICALL Java_com_tallimar_rin_DastWrapAliasGenerator_copyInstance(JNIEnv* env, jobject jobj,
                                                                                 jobject source) {
    rin_copy_instance(env, jobj, source, kGenClass, kGenPath);
}

JNIEXPORT void JNICALL Java_com_tallimar_rin_DastWrapAliasGenerator_destroy(JNIEnv* env, jobject jobj,
                                                                            jboolean force) {
    rin_destroy(env, jobj, force, kGenClass, kGenPath);
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastAliasGenResult_addAlias(JNIEnv* env, jobject jobj,
                                                                         jstring alias, jint penalty) {
    RinCallFrame frame(env, kResultClass, "addAlias");
    return rin_guard(frame, -1, [&] {
        auto* r = rin_object<DastAliasGenResult>(frame.self(jobj, kResultPath));
        const char* a = frame.utf8(alias, "jalias");
        // The text lives in the frame's scratch: a result without a
        // generator to copy it into would keep a dangling pointer.
        if (!r->owner) {
            throw AceException("Alias result has no generator to keep its texts");
        }
        return frame.check_int(r->add_alias(a, penalty));
    });
}

JNIEXPORT void JNICALL Java_com_tallimar_rin_DastAliasGenResult_copyInstance(JNIEnv* env, jobject jobj,
                                                                             jobject source) {
    rin_copy_instance(env, jobj, source, kResultClass, kResultPath);
}

JNIEXPORT void JNICALL Java_com_tallimar_rin_DastAliasGenResult_destroy(JNIEnv* env, jobject jobj,
                                                                        jboolean force) {
    rin_destroy(env, jobj, force, kResultClass, kResultPath);
}

}  // extern "C"
