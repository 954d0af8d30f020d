// The natives of DastResult that make, copy, destroy and read a result, and
// hand out its parts: suggestions and candidates as views that go stale once
// an edit rebuilt or reordered their arrays, statuses as views that stay
// valid for the life of the result (the status array never moves).
#include <climits>
#include <cstdint>
#include <cstdio>

#include "com_tallimar_rin_DastResult.h"
#include "rin/rin.h"
#include "rin_classes.h"
#include "rin_result_parts.h"

namespace {

constexpr const char* kClass = "DastResult";

// One frame around a reading of the object's result.
template <class R, class F>
R read_native(JNIEnv* env, jobject jobj, const char* method, int check, R failure, F&& body) {
    return rin_part_native<DastResult>(env, jobj, kClass, RIN_RESULT_PATH, method, 1, check, failure,
                                       [&](RinCallFrame& f, RinWrap*, DastResult* r) { return body(f, r); });
}

template <class F>
jint int_native(JNIEnv* env, jobject jobj, const char* method, int check, F&& body) {
    return read_native(env, jobj, method, check, jint(-1),
                       [&](RinCallFrame& f, DastResult* r) { return f.check_int(body(r)); });
}

// A view on a part of the result: owned 0, the result's wrapper its parent.
template <class T, class F>
jobject view_native(JNIEnv* env, jobject jobj, const char* method, int check, const char* path, F&& get) {
    return rin_part_native<DastResult>(env, jobj, kClass, RIN_RESULT_PATH, method, 0, check, jobject(nullptr),
                                       [&](RinCallFrame& f, RinWrap*, DastResult* r) {
                                           T* part = get(r);
                                           return rin_return_view(f, part, path);
                                       });
}

}  // namespace

extern "C" {

JNIEXPORT void JNICALL Java_com_tallimar_rin_DastResult_createInstance(JNIEnv* env, jobject jobj,
                                                                       jint num_fields) {
    RinCallFrame frame(env, kClass, "createInstance");
    rin_guard_void(frame, [&] {
        if (!rin_fields_in_range(frame, num_fields)) {
            return;
        }
        // Minimum quality 0, maximum distance 255, no limit on suggestions.
        rin_attach_new<DastResult>(env, jobj, new DastResult(num_fields, 0, 255, INT32_MAX), RIN_RESULT_PATH);
    });
}

JNIEXPORT void JNICALL Java_com_tallimar_rin_DastResult_copyInstance(JNIEnv* env, jobject jobj,
                                                                     jobject source) {
    rin_copy_instance(env, jobj, source, kClass, RIN_RESULT_PATH);
}

JNIEXPORT void JNICALL Java_com_tallimar_rin_DastResult_destroy(JNIEnv* env, jobject jobj, jboolean force) {
    rin_destroy(env, jobj, force, kClass, RIN_RESULT_PATH);
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastResult_getNumFields(JNIEnv* env, jobject jobj) {
    return int_native(env, jobj, "getNumFields", 0, [](DastResult* r) { return r->get_num_fields(); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastResult_getNumSuggs(JNIEnv* env, jobject jobj) {
    return int_native(env, jobj, "getNumSuggs", 1, [](DastResult* r) { return r->get_num_suggs(); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastResult_getNumAlts(JNIEnv* env, jobject jobj) {
    return int_native(env, jobj, "getNumAlts", 1, [](DastResult* r) { return r->get_num_alts(); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastResult_getNumAltsField(JNIEnv* env, jobject jobj,
                                                                        jint field) {
    return int_native(env, jobj, "getNumAltsField", 1,
                      [&](DastResult* r) { return r->get_num_alts_field(field); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastResult_getCurrField(JNIEnv* env, jobject jobj) {
    return int_native(env, jobj, "getCurrField", 0, [](DastResult* r) { return r->get_curr_field(); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastResult_getCategory(JNIEnv* env, jobject jobj) {
    return int_native(env, jobj, "getCategory", 1, [](DastResult* r) { return r->get_category(); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastResult_getSizeContext(JNIEnv* env, jobject jobj) {
    return int_native(env, jobj, "getSizeContext", 0, [](DastResult* r) { return r->get_size_context(); });
}

JNIEXPORT jboolean JNICALL Java_com_tallimar_rin_DastResult_canUndo(JNIEnv* env, jobject jobj) {
    return read_native(env, jobj, "canUndo", 0, jboolean(JNI_FALSE), [](RinCallFrame&, DastResult* r) {
        return jboolean(r->can_undo() > 0 ? JNI_TRUE : JNI_FALSE);
    });
}

JNIEXPORT jboolean JNICALL Java_com_tallimar_rin_DastResult_canRedo(JNIEnv* env, jobject jobj) {
    return read_native(env, jobj, "canRedo", 0, jboolean(JNI_FALSE), [](RinCallFrame&, DastResult* r) {
        return jboolean(r->can_redo() > 0 ? JNI_TRUE : JNI_FALSE);
    });
}

JNIEXPORT jstring JNICALL Java_com_tallimar_rin_DastResult_getReason(JNIEnv* env, jobject jobj) {
    return read_native(env, jobj, "getReason", 1, jstring(nullptr),
                       [](RinCallFrame& f, DastResult* r) { return f.check_string(r->get_reason()); });
}

JNIEXPORT jstring JNICALL Java_com_tallimar_rin_DastResult_getRule(JNIEnv* env, jobject jobj) {
    // No rule gives null; an empty rule stays "".
    return read_native(env, jobj, "getRule", 0, jstring(nullptr), [](RinCallFrame& f, DastResult* r) {
        return f.check_string(r->has_rule() ? r->get_rule() : nullptr);
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastResult_sumAltHits(JNIEnv* env, jobject jobj, jint field) {
    return int_native(env, jobj, "sumAltHits", 1, [&](DastResult* r) {
        // -1 for a field outside the result, also for a negative field while
        // the focused field is outside; a sum beyond an int is capped.
        int64_t sum = r->sum_alt_hits(field);
        return int(sum > INT32_MAX ? INT32_MAX : sum < INT32_MIN ? INT32_MIN : sum);
    });
}

JNIEXPORT jobject JNICALL Java_com_tallimar_rin_DastResult_getAlt(JNIEnv* env, jobject jobj, jint rank) {
    return view_native<DastCandidate>(env, jobj, "getAlt", 1, RIN_CANDIDATE_PATH,
                                      [&](DastResult* r) { return r->get_alt(rank); });
}

JNIEXPORT jobject JNICALL Java_com_tallimar_rin_DastResult_getAltField(JNIEnv* env, jobject jobj, jint field,
                                                                       jint rank) {
    return view_native<DastCandidate>(env, jobj, "getAltField", 1, RIN_CANDIDATE_PATH,
                                      [&](DastResult* r) { return r->get_alt_field(field, rank); });
}

JNIEXPORT jobject JNICALL Java_com_tallimar_rin_DastResult_getFieldStatus(JNIEnv* env, jobject jobj,
                                                                          jint field) {
    // A status is borrowed, not watched: the status array keeps its place
    // through every edit, so the view stays valid while the result lives in
    // its wrapper.
    RinCallFrame frame(env, kClass, "getFieldStatus", 0, 1);
    return rin_guard(frame, jobject(nullptr), [&] {
        RinWrap* w = frame.self(jobj, RIN_RESULT_PATH);
        DastStatus* status = rin_live_object<DastResult>(w)->get_field_status(field);
        return rin_return_object(frame, status, RIN_STATUS_PATH);
    });
}

JNIEXPORT jobject JNICALL Java_com_tallimar_rin_DastResult_getSugg(JNIEnv* env, jobject jobj, jint rank) {
    // Out of range gives null without an exception.
    return view_native<DastSuggestion>(env, jobj, "getSugg", 0, RIN_SUGGESTION_PATH,
                                       [&](DastResult* r) { return r->get_sugg(rank); });
}

}  // extern "C"
