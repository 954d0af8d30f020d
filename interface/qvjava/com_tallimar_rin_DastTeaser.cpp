// The natives of DastTeaser: a teaser configuration that marks the words
// matching a query in a text and shortens the text around them. The teaser
// reads the character map of the TeraMap it was made with without owning
// it, so its wrapper keeps the map's wrapper alive for as long as it lives.
#include "com_tallimar_rin_DastTeaser.h"

#include "ace/core/exception.h"
#include "rin/convert.h"
#include "rin/rin.h"
#include "rin_classes.h"
#include "tera/result/teaser.h"
#include "tera/text/map.h"

namespace {

constexpr const char* kClass = "DastTeaser";
constexpr const char* kPath = RIN_PACKAGE "DastTeaser";

}  // namespace

extern "C" {

JNIEXPORT void JNICALL Java_com_tallimar_rin_DastTeaser_createInstance(JNIEnv* env, jobject jobj, jstring pre,
                                                                       jstring post, jint max_length,
                                                                       jobject map) {
    RinCallFrame frame(env, kClass, "createInstance");
    rin_guard_void(frame, [&] {
        RinWrap* mw = frame.arg(map, RIN_PACKAGE "TeraMap", "map", true);
        frame.lock_also(mw);
        const TeraMap* m = rin_object<TeraMap>(mw);
        if (!m) {
            throw AceException("DastTeaser.createInstance: the map has no native object");
        }
        const char* a = frame.utf8(pre, "pre", false);
        const char* b = frame.utf8(post, "post", false);
        auto* t = new TeraTeaser(m, a, b, max_length);
        if (!jobj || env->ExceptionCheck()) {
            delete t;
            return;
        }
        // Owned, and holding the map's wrapper for as long as it lives.
        auto* w = new RinTypeWrap<TeraTeaser>(kPath, t, 1, mw, 1);
        rin_set_wrap(env, jobj, w, kPath);
    });
}

JNIEXPORT void JNICALL Java_com_tallimar_rin_DastTeaser_copyInstance(JNIEnv* env, jobject jobj,
                                                                     jobject source) {
    rin_copy_instance(env, jobj, source, kClass, kPath);
}

JNIEXPORT void JNICALL Java_com_tallimar_rin_DastTeaser_destroy(JNIEnv* env, jobject jobj, jboolean force) {
    rin_destroy(env, jobj, force, kClass, kPath);
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastTeaser_addStrings(JNIEnv* env, jobject jobj,
                                                                   jobjectArray words, jstring query,
                                                                   jint quality) {
    RinCallFrame frame(env, kClass, "addStrings");
    return rin_guard(frame, -1, [&] {
        TeraTeaser* t = rin_object<TeraTeaser>(frame.self(jobj, kPath));
        frame.require(words, "wordList");
        int n = 0;
        char** list = rin_string_array_to_utf8(env, words, &n, &frame.scratch);
        const char* q = frame.utf8(query, "query");
        // Null elements are no strings: they are left out.
        int kept = 0;
        for (int i = 0; i < n; ++i) {
            if (list[i]) {
                list[kept++] = list[i];
            }
        }
        return frame.check_int(t->add_strings(kept, list, q, quality));
    });
}

JNIEXPORT jstring JNICALL Java_com_tallimar_rin_DastTeaser_generateTeaser(JNIEnv* env, jobject jobj,
                                                                          jstring text, jboolean prefix,
                                                                          jboolean suffix) {
    RinCallFrame frame(env, kClass, "generateTeaser");
    return rin_guard(frame, jstring(nullptr), [&] {
        TeraTeaser* t = rin_object<TeraTeaser>(frame.self(jobj, kPath));
        const char* s = frame.utf8(text, "text");
        AceAttach arena;
        return frame.check_string(t->generate_teaser(s, &arena, prefix ? 1 : 0, suffix ? 1 : 0, -1));
    });
}

}  // extern "C"
