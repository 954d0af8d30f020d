// The natives of TeraMap: a character and token mapping made empty, read from
// a byte[] or compiled elsewhere, through which strings are measured,
// compared, normalised, localised and made into teasers.
#include "com_tallimar_rin_TeraMap.h"

#include <cstdio>
#include <memory>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "rin/convert.h"
#include "rin/rin.h"
#include "rin_classes.h"
#include "rin_natives.h"
#include "tera/compare/eval.h"
#include "tera/text/map.h"

namespace {

constexpr const char* kClass = "TeraMap";
constexpr const char* kPath = RIN_PACKAGE "TeraMap";
constexpr const char* kReporterPath = RIN_PACKAGE "AceReporter";

const TeraMap* map_of(RinWrap* w) {
    return rin_object<TeraMap>(w);
}

// One frame around an int-valued call on the map; check 0 passes every
// value unchanged.
template <class F>
jint map_int(JNIEnv* env, jobject jobj, const char* method, int check, F&& body) {
    return rin_int_native(env, kClass, method, check,
                          [&](RinCallFrame& f) { return body(f, map_of(f.self(jobj, kPath))); });
}

}  // namespace

extern "C" {

JNIEXPORT void JNICALL Java_com_tallimar_rin_TeraMap_createInstance(JNIEnv* env, jobject jobj) {
    RinCallFrame frame(env, kClass, "createInstance");
    rin_guard_void(frame, [&] { rin_attach_new<TeraMap>(env, jobj, new TeraMap, kPath); });
}

JNIEXPORT void JNICALL Java_com_tallimar_rin_TeraMap_copyInstance(JNIEnv* env, jobject jobj, jobject source) {
    rin_copy_instance(env, jobj, source, kClass, kPath);
}

JNIEXPORT void JNICALL Java_com_tallimar_rin_TeraMap_destroy(JNIEnv* env, jobject jobj, jboolean force) {
    rin_destroy(env, jobj, force, kClass, kPath);
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_TeraMap_altLen(JNIEnv* env, jobject jobj, jstring string,
                                                            jboolean noglob) {
    return map_int(env, jobj, "altLen", 1, [&](RinCallFrame& f, const TeraMap* m) {
        return m->alt_len(f.utf8(string, "string"), noglob ? 1 : 0);
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_TeraMap_tokLen(JNIEnv* env, jobject jobj, jstring word,
                                                            jboolean noglob) {
    return map_int(env, jobj, "tokLen", 1, [&](RinCallFrame& f, const TeraMap* m) {
        return m->tok_len(f.utf8(word, "word"), noglob ? 1 : 0);
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_TeraMap_compare(JNIEnv* env, jobject jobj, jstring s1,
                                                             jstring s2, jboolean noglob) {
    // An ordering: negative values are results.
    return map_int(env, jobj, "compare", 0, [&](RinCallFrame& f, const TeraMap* m) {
        const char* a = f.utf8(s1, "s1");
        const char* b = f.utf8(s2, "s2");
        return m->compare(a, b, noglob ? 1 : 0);
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_TeraMap_contains(JNIEnv* env, jobject jobj, jstring part,
                                                              jstring whole, jboolean noglob) {
    return map_int(env, jobj, "contains", 1, [&](RinCallFrame& f, const TeraMap* m) {
        const char* p = f.utf8(part, "part");
        const char* w = f.utf8(whole, "whole");
        return m->contains(w, p, noglob ? 1 : 0);
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_TeraMap_cmp(JNIEnv* env, jobject jobj, jstring s1, jstring s2,
                                                         jint options, jstring model) {
    return map_int(env, jobj, "cmp", 1, [&](RinCallFrame& f, const TeraMap* m) {
        const char* name = f.utf8(model, "model");
        const char* a = f.utf8(s1, "s1");
        const char* b = f.utf8(s2, "s2");
        return TeraMap::cmp(a, b, m, TeraEval::get_enum_model(name), options);
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_TeraMap_mcmp(JNIEnv* env, jobject jobj, jstring input,
                                                          jstring compare, jint options, jstring model) {
    return map_int(env, jobj, "mcmp", 1, [&](RinCallFrame& f, const TeraMap* m) {
        const char* q = f.utf8(input, "input");
        const char* t = f.utf8(compare, "compare");
        const char* name = f.utf8(model, "model");
        // A name that names no model has nothing to rate with: refused.
        const int number = TeraEval::get_enum_model(name);
        if (number < 0) {
            return -1;
        }
        return TeraMap::mcmp(q, t, m, number, options);
    });
}

JNIEXPORT jstring JNICALL Java_com_tallimar_rin_TeraMap_normalize(JNIEnv* env, jobject jobj, jstring string,
                                                                  jboolean noglob) {
    RinCallFrame frame(env, kClass, "normalize");
    return rin_guard(frame, jstring(nullptr), [&] {
        const TeraMap* m = map_of(frame.self(jobj, kPath));
        const char* s = frame.utf8(string, "string");
        return frame.check_string(m->normalize(s, noglob ? 1 : 0, &frame.scratch));
    });
}

JNIEXPORT jobjectArray JNICALL Java_com_tallimar_rin_TeraMap_localize(JNIEnv* env, jobject jobj,
                                                                      jstring string, jstring text) {
    RinCallFrame frame(env, kClass, "localize");
    return rin_guard(frame, jobjectArray(nullptr), [&]() -> jobjectArray {
        const TeraMap* m = map_of(frame.self(jobj, kPath));
        const char* s = frame.utf8(string, "string");
        const char* t = frame.utf8(text, "text");
        int from = -1, to = -1;
        m->find_token_range(t, s, &from, &to);
        char *before = nullptr, *inside = nullptr, *after = nullptr;
        m->localize(t, from, to, &frame.scratch, 0, &before, &inside, &after);
        const char* parts[3] = {before ? before : "", inside ? inside : "", after ? after : ""};
        jobjectArray result = rin_utf8_to_string_array(env, 3, parts);
        if (!result && frame.check) {
            frame.throw_result_error("No array returned");
        }
        return result;
    });
}

JNIEXPORT jstring JNICALL Java_com_tallimar_rin_TeraMap_makeTeaser(JNIEnv* env, jobject jobj, jstring text,
                                                                   jobjectArray words, jstring pre,
                                                                   jstring post, jint length, jint fragment) {
    RinCallFrame frame(env, kClass, "makeTeaser");
    return rin_guard(frame, jstring(nullptr), [&] {
        const TeraMap* m = map_of(frame.self(jobj, kPath));
        const char* t = frame.utf8(text, "text");
        frame.require(words, "words");
        int count = 0;
        char** list = rin_string_array_to_utf8(env, words, &count, &frame.scratch);
        rin_require_elements(frame, list, count, "words");
        const char* before = frame.utf8(pre, "pre");
        const char* after = frame.utf8(post, "post");
        return frame.check_string(
            TeraMap::make_teaser(t, count, list, m, before, after, length, fragment, &frame.scratch));
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_TeraMap_print(JNIEnv* env, jobject jobj, jobject reporter) {
    return map_int(env, jobj, "print", 1, [&](RinCallFrame& f, const TeraMap* m) {
        AceReporter* rep = rin_object<AceReporter>(f.arg(reporter, kReporterPath, "reporter", false));
        // No reporter: nothing is written (the kernel would use the default one).
        return m->print(rep ? rep : AceReporter::null());
    });
}

JNIEXPORT jbyteArray JNICALL Java_com_tallimar_rin_TeraMap_toBuffer(JNIEnv* env, jobject jobj) {
    return rin_to_buffer_native<TeraMap>(env, jobj, kClass, kPath);
}

JNIEXPORT jobject JNICALL Java_com_tallimar_rin_TeraMap_fromBuffer(JNIEnv* env, jclass, jbyteArray buffer) {
    return rin_from_buffer_native<TeraMap>(
        env, kClass, kPath, buffer, [] { return new TeraMap; });
}

}  // extern "C"
