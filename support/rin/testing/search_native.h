// RinScript.nativeSearch for the tests of the Java engine: the kernel search
// of the hook's session, handed to Java as an owned result.
#pragma once

#include <jni.h>

#include "ace/core/mem.h"
#include "dare/result/dast_result.h"
#include "dare/session/dare_multi_query.h"
#include "dare/session/dare_session.h"
#include "rin/convert.h"
#include "rin/rin.h"

inline jobject JNICALL rin_test_native_search(JNIEnv* env, jclass, jobject session, jobjectArray queries,
                                              jobjectArray modes) {
    RinWrap* w = rin_get_wrap(env, session, RIN_PACKAGE "DastSession");
    auto* s = static_cast<DastSession*>(w->raw_object());
    // Holds the query texts until the function returns, so they outlive the search that reads q.
    AceAttach arena;
    int n = 0;
    char** texts = rin_string_array_to_utf8(env, queries, &n, &arena);
    DareMultiQuery q(n);
    // The count comes from queries alone, so modes needs at least as many elements. A null mode is
    // passed on as -1.
    for (int i = 0; i < n; ++i) {
        q.set_query(i, texts[i]);
        jobject m = env->GetObjectArrayElement(modes, i);
        q.set_mode(i, rin_enum_mode.get(env, m));
        // Freed on each pass so that a long query list doesn't pile up local references.
        env->DeleteLocalRef(m);
    }
    DastResult* r = s->search(&q, false);
    // s is reached through w, so this reference is given up only after the search.
    w->unreference(false);
    if (!r) return nullptr;
    auto* rw = new RinTypeWrap<DastResult>(RIN_PACKAGE "DastResult", r, 1, nullptr, 1);
    return rin_new_java_object_raw(env, RIN_PACKAGE "DastResult", rw);
}
