// The natives of TeraEval (names and numbers of the comparison modes and the
// quality models) and TeraStandardQuery (a query string compiled under a mode,
// a model and a character map, rating strings one at a time).
#include "com_tallimar_rin_TeraEval.h"
#include "ace/core/exception.h"
#include "com_tallimar_rin_TeraStandardQuery.h"
#include "rin/convert.h"
#include "rin/rin.h"
#include "rin_classes.h"
#include "rin_natives.h"
#include "tera/compare/eval.h"
#include "tera/result/query.h"
#include "tera/text/map.h"

namespace {

constexpr const char* EVAL_PATH = RIN_PACKAGE "TeraEval";
constexpr const char* QUERY_PATH = RIN_PACKAGE "TeraStandardQuery";
constexpr const char* MAP_PATH = RIN_PACKAGE "TeraMap";

// The letters checkReason compares with, position 8 being the terminating 0.
constexpr char REASON_LETTERS[] = "pPsSvtwa";

// A query is reference-counted: its Java wrapper is one holder and lets go
// of it through release, so a query someone else also holds stays alive.
void release_query(TeraStandardQuery* query) {
    query->release();
}

}  // namespace

extern "C" {

// ---- TeraEval ----

JNIEXPORT void JNICALL Java_com_tallimar_rin_TeraEval_copyInstance(JNIEnv* env, jobject jobj,
                                                                   jobject source) {
    rin_copy_instance(env, jobj, source, "TeraEval", EVAL_PATH);
}

JNIEXPORT void JNICALL Java_com_tallimar_rin_TeraEval_destroy(JNIEnv* env, jobject jobj, jboolean force) {
    rin_destroy(env, jobj, force, "TeraEval", EVAL_PATH);
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_TeraEval_getEnumMode(JNIEnv* env, jclass, jstring name) {
    RinCallFrame frame(env, "TeraEval", "getEnumMode");
    return rin_guard(frame, -1, [&] {
        const char* text = frame.utf8(name, "str_algo");
        return frame.check_int(TeraEval::get_enum_mode(text));
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_TeraEval_getDefaultModel(JNIEnv* env, jclass, jstring name) {
    RinCallFrame frame(env, "TeraEval", "getDefaultModel");
    return rin_guard(frame, -1, [&] {
        const char* text = frame.utf8(name, "str_algo");
        int model = TeraEval::MAXIMUM;
        TeraEval::get_enum_mode(text, &model);
        return frame.check_int(model);
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_TeraEval_getEnumModel(JNIEnv* env, jclass, jstring name) {
    // -1 (no such model) is an answer, not a failure.
    RinCallFrame frame(env, "TeraEval", "getEnumModel", 1, 0);
    return rin_guard(frame, -1, [&] {
        const char* text = frame.utf8(name, "str_model");
        return frame.check_int(TeraEval::get_enum_model(text));
    });
}

JNIEXPORT jstring JNICALL Java_com_tallimar_rin_TeraEval_getModeName(JNIEnv* env, jclass, jint mode) {
    RinCallFrame frame(env, "TeraEval", "getModeName");
    // The kernel answers null outside the table.
    return rin_guard(frame, jstring(nullptr),
                     [&] { return frame.check_string(TeraEval::get_mode_name(mode)); });
}

JNIEXPORT jstring JNICALL Java_com_tallimar_rin_TeraEval_getModelName(JNIEnv* env, jclass, jint model) {
    RinCallFrame frame(env, "TeraEval", "getModelName");
    return rin_guard(frame, jstring(nullptr),
                     [&] { return frame.check_string(TeraEval::get_model_name(model)); });
}

JNIEXPORT jboolean JNICALL Java_com_tallimar_rin_TeraEval_checkReason(JNIEnv* env, jclass, jint pos,
                                                                      jchar c) {
    RinCallFrame frame(env, "TeraEval", "checkReason");
    const unsigned p = static_cast<unsigned>(pos);
    const char expected = p < sizeof REASON_LETTERS ? REASON_LETTERS[p] : 0;
    return static_cast<unsigned char>(c & 0xff) == static_cast<unsigned char>(expected) ? JNI_TRUE
                                                                                        : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_com_tallimar_rin_TeraEval_checkFlags(JNIEnv*, jclass) {
    return JNI_TRUE;
}

// ---- TeraStandardQuery ----

JNIEXPORT void JNICALL Java_com_tallimar_rin_TeraStandardQuery_createInstance(JNIEnv* env, jobject jobj,
                                                                              jstring query, jobject mode,
                                                                              jobject model, jobject map,
                                                                              jint options) {
    RinCallFrame frame(env, "TeraStandardQuery", "createInstance");
    rin_guard_void(frame, [&] {
        const char* text = frame.utf8(query, "query");
        const int mode_code = rin_required_enum(frame, rin_enum_algo, mode, "mode");
        const int model_code = rin_required_enum(frame, rin_enum_model, model, "model");
        RinWrap* map_wrap = frame.arg(map, MAP_PATH, "map", false);
        const TeraMap* kernel_map = rin_object<TeraMap>(map_wrap);
        if (!kernel_map) {
            throw AceException("no map specified!");
        }
        // Codes outside the tables have no comparison routine or model.
        if (!TeraEval::get_mode_name(mode_code) || !TeraEval::get_model_name(model_code)) {
            frame.throw_result_error("mode or model outside the tables");
            return;
        }
        auto* q = new TeraStandardQuery(text, mode_code, model_code, kernel_map, options);
        if (!jobj || env->ExceptionCheck()) {
            release_query(q);
            return;
        }
        // The query reads the map on every comparison: the map's wrapper is
        // kept alive as its parent.
        auto* w = new RinTypeWrap<TeraStandardQuery>(QUERY_PATH, q, 1, map_wrap, 1, &release_query);
        rin_set_wrap(env, jobj, w, QUERY_PATH);
    });
}

JNIEXPORT void JNICALL Java_com_tallimar_rin_TeraStandardQuery_copyInstance(JNIEnv* env, jobject jobj,
                                                                            jobject source) {
    rin_copy_instance(env, jobj, source, "TeraStandardQuery", QUERY_PATH);
}

JNIEXPORT void JNICALL Java_com_tallimar_rin_TeraStandardQuery_destroy(JNIEnv* env, jobject jobj,
                                                                       jboolean force) {
    rin_destroy(env, jobj, force, "TeraStandardQuery", QUERY_PATH);
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_TeraStandardQuery_compare(JNIEnv* env, jobject jobj,
                                                                       jstring reference) {
    RinCallFrame frame(env, "TeraStandardQuery", "compare");
    return rin_guard(frame, -1, [&] {
        auto* q = rin_object<TeraStandardQuery>(frame.self(jobj, QUERY_PATH));
        const char* text = frame.utf8(reference, "reference");
        return frame.check_int(q->eval(text));
    });
}

JNIEXPORT jstring JNICALL Java_com_tallimar_rin_TeraStandardQuery_display(JNIEnv* env, jobject jobj,
                                                                          jstring reference) {
    RinCallFrame frame(env, "TeraStandardQuery", "display");
    return rin_guard(frame, jstring(nullptr), [&] {
        auto* q = rin_object<TeraStandardQuery>(frame.self(jobj, QUERY_PATH));
        const char* text = frame.utf8(reference, "reference");
        return frame.check_string(q->mark(text, &frame.scratch));
    });
}

}  // extern "C"
