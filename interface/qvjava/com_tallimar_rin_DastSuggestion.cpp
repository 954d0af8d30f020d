// The natives of the parts of a result: DastSuggestion (a view on one
// suggestion, read and changed in place; its texts go to the record's own
// arena), DastCandidate (a view on one candidate, or a free-standing one),
// DastStatus (a field's status, a view or free-standing) and DastRecord
// (life cycle only).
#include <climits>
#include <cstdio>

#include "com_tallimar_rin_DastCandidate.h"
#include "com_tallimar_rin_DastRecord.h"
#include "com_tallimar_rin_DastStatus.h"
#include "com_tallimar_rin_DastSuggestion.h"
#include "dast/method/dast_options.h"
#include "rin/convert.h"
#include "rin/rin.h"
#include "rin_classes.h"
#include "rin_result_parts.h"

namespace {

// One frame around a native of an object of class path, with its kernel object.
template <class K, class R, class F>
R part_native(JNIEnv* env, jobject jobj, const char* cls, const char* path, const char* method, R failure,
              F&& body) {
    return rin_part_native<K>(env, jobj, cls, path, method, 1, 1, failure,
                              [&](RinCallFrame& f, RinWrap*, K* k) { return body(f, k); });
}

template <class F>
jint sugg_int(JNIEnv* env, jobject jobj, const char* method, F&& body) {
    return part_native<DastSuggestion>(
        env, jobj, "DastSuggestion", RIN_SUGGESTION_PATH, method, jint(-1),
        [&](RinCallFrame& f, DastSuggestion* s) { return f.check_int(body(f, s)); });
}

template <class F>
jstring sugg_string(JNIEnv* env, jobject jobj, const char* method, F&& body) {
    return part_native<DastSuggestion>(
        env, jobj, "DastSuggestion", RIN_SUGGESTION_PATH, method, jstring(nullptr),
        [&](RinCallFrame& f, DastSuggestion* s) { return f.check_string(body(f, s)); });
}

template <class F>
jint cand_int(JNIEnv* env, jobject jobj, const char* method, F&& body) {
    return part_native<DastCandidate>(
        env, jobj, "DastCandidate", RIN_CANDIDATE_PATH, method, jint(-1),
        [&](RinCallFrame& f, DastCandidate* c) { return f.check_int(body(c)); });
}

template <class F>
jint status_int(JNIEnv* env, jobject jobj, const char* method, int check, F&& body) {
    return part_native<DastStatus>(env, jobj, "DastStatus", RIN_STATUS_PATH, method, jint(-1),
                                   [&](RinCallFrame& f, DastStatus* s) {
                                       f.check = check;
                                       return f.check_int(body(s));
                                   });
}

}  // namespace

extern "C" {

// ---- DastSuggestion ----

JNIEXPORT void JNICALL Java_com_tallimar_rin_DastSuggestion_copyInstance(JNIEnv* env, jobject jobj,
                                                                         jobject source) {
    rin_copy_instance(env, jobj, source, "DastSuggestion", RIN_SUGGESTION_PATH);
}

JNIEXPORT void JNICALL Java_com_tallimar_rin_DastSuggestion_destroy(JNIEnv* env, jobject jobj,
                                                                    jboolean force) {
    rin_destroy(env, jobj, force, "DastSuggestion", RIN_SUGGESTION_PATH);
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSuggestion_getRecordId(JNIEnv* env, jobject jobj) {
    return sugg_int(env, jobj, "getRecordId", [](RinCallFrame&, DastSuggestion* s) {
        uint32_t id = s->get_record_id();
        return id > uint32_t(INT32_MAX) ? -1 : int(id);
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSuggestion_getQuality(JNIEnv* env, jobject jobj) {
    return sugg_int(env, jobj, "getQuality",
                    [](RinCallFrame&, DastSuggestion* s) { return s->get_quality(); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSuggestion_setQuality(JNIEnv* env, jobject jobj, jint qual) {
    // -1 (nothing stored) outside 0..255 and without a record.
    return sugg_int(env, jobj, "setQuality",
                    [&](RinCallFrame&, DastSuggestion* s) { return s->set_quality(qual); });
}

JNIEXPORT jobjectArray JNICALL Java_com_tallimar_rin_DastSuggestion_getRep(JNIEnv* env, jobject jobj) {
    return part_native<DastSuggestion>(
        env, jobj, "DastSuggestion", RIN_SUGGESTION_PATH, "getRep", jobjectArray(nullptr),
        [&](RinCallFrame& f, DastSuggestion* s) {
            jobjectArray array = nullptr;
            if (s->record) {
                int n = s->record->get_num_fields();
                auto* texts =
                    static_cast<const char**>(f.scratch.malloc(int64_t(n > 0 ? n : 1) * sizeof(char*)));
                for (int i = 0; i < n; i++) {
                    texts[i] = s->record->get_field_rep(i);  // "" unset, null without strings
                }
                array = rin_utf8_to_string_array(env, n, texts);
            }
            if (!array && !env->ExceptionCheck()) {
                f.throw_result_error("No array returned");
            }
            return array;
        });
}

JNIEXPORT jstring JNICALL Java_com_tallimar_rin_DastSuggestion_getFieldRep(JNIEnv* env, jobject jobj,
                                                                           jint field) {
    return sugg_string(env, jobj, "getFieldRep",
                       [&](RinCallFrame&, DastSuggestion* s) { return s->get_field_rep(field); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSuggestion_setRep(JNIEnv* env, jobject jobj, jint field,
                                                                   jstring rep) {
    return sugg_int(env, jobj, "setRep", [&](RinCallFrame& f, DastSuggestion* s) {
        const char* text = f.utf8(rep, "rep");
        return s->set_rep(field, text);
    });
}

JNIEXPORT jstring JNICALL Java_com_tallimar_rin_DastSuggestion_getRecordInfo(JNIEnv* env, jobject jobj) {
    return sugg_string(env, jobj, "getRecordInfo", [](RinCallFrame&, DastSuggestion* s) {
        return s->record ? s->record->get_record_info() : nullptr;
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSuggestion_setRecordInfo(JNIEnv* env, jobject jobj,
                                                                          jstring info) {
    return sugg_int(env, jobj, "setRecordInfo", [&](RinCallFrame& f, DastSuggestion* s) {
        const char* text = f.utf8(info, "info");
        return s->set_record_info(text);
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSuggestion_appendRecordInfo(JNIEnv* env, jobject jobj,
                                                                             jstring info) {
    return sugg_int(env, jobj, "appendRecordInfo", [&](RinCallFrame& f, DastSuggestion* s) {
        const char* text = f.utf8(info, "info");
        return s->append_record_info(text);
    });
}

JNIEXPORT jstring JNICALL Java_com_tallimar_rin_DastSuggestion_getFieldInfo(JNIEnv* env, jobject jobj,
                                                                            jint field) {
    return sugg_string(env, jobj, "getFieldInfo",
                       [&](RinCallFrame&, DastSuggestion* s) { return s->get_field_info(field); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSuggestion_setFieldInfo(JNIEnv* env, jobject jobj,
                                                                         jint field, jstring info) {
    return sugg_int(env, jobj, "setFieldInfo", [&](RinCallFrame& f, DastSuggestion* s) {
        const char* text = f.utf8(info, "info");
        return s->set_field_info(field, text);
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSuggestion_getFieldQuality(JNIEnv* env, jobject jobj,
                                                                            jint field) {
    // -1 without a record, without field qualities, or outside the fields.
    return sugg_int(env, jobj, "getFieldQuality",
                    [&](RinCallFrame&, DastSuggestion* s) { return s->get_field_quality(field); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSuggestion_setFieldQuality(JNIEnv* env, jobject jobj,
                                                                            jint field, jint qual) {
    return sugg_int(env, jobj, "setFieldQuality",
                    [&](RinCallFrame&, DastSuggestion* s) { return s->set_field_quality(field, qual); });
}

JNIEXPORT jintArray JNICALL Java_com_tallimar_rin_DastSuggestion_getQualities(JNIEnv* env, jobject jobj) {
    return part_native<DastSuggestion>(
        env, jobj, "DastSuggestion", RIN_SUGGESTION_PATH, "getQualities", jintArray(nullptr),
        [&](RinCallFrame& f, DastSuggestion* s) {
            jintArray array = nullptr;
            const uint8_t* q = s->get_qualities();
            if (q) {
                int n = s->record->get_num_fields();
                auto* values = static_cast<int*>(f.scratch.malloc(int64_t(n > 0 ? n : 1) * sizeof(int)));
                for (int i = 0; i < n; i++) {
                    values[i] = q[i];
                }
                array = rin_ints_to_int_array(env, n, values);
            }
            if (!array && !env->ExceptionCheck()) {
                f.throw_result_error("No array returned");
            }
            return array;
        });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSuggestion_copy(JNIEnv* env, jobject jobj, jobject source) {
    return sugg_int(env, jobj, "copy", [&](RinCallFrame& f, DastSuggestion* s) {
        RinWrap* from = f.arg(source, RIN_SUGGESTION_PATH, "source", true);
        f.lock_also(from);
        // A source without suggestion, or this suggestion itself, is refused.
        if (!rin_object<DastSuggestion>(from)) {
            return -1;
        }
        DastSuggestion* other = rin_live_object<DastSuggestion>(from);
        if (other == s) {
            return -1;
        }
        return s->copy(*other);
    });
}

// ---- DastCandidate ----

JNIEXPORT void JNICALL Java_com_tallimar_rin_DastCandidate_createInstance(JNIEnv* env, jobject jobj) {
    RinCallFrame frame(env, "DastCandidate", "createInstance");
    rin_guard_void(frame, [&] {
        rin_attach_new<DastCandidate>(env, jobj, new RinFreeCandidate, RIN_CANDIDATE_PATH,
                                      &rin_free_candidate_delete);
    });
}

JNIEXPORT void JNICALL Java_com_tallimar_rin_DastCandidate_copyInstance(JNIEnv* env, jobject jobj,
                                                                        jobject source) {
    rin_copy_instance(env, jobj, source, "DastCandidate", RIN_CANDIDATE_PATH);
}

JNIEXPORT void JNICALL Java_com_tallimar_rin_DastCandidate_destroy(JNIEnv* env, jobject jobj,
                                                                   jboolean force) {
    rin_destroy(env, jobj, force, "DastCandidate", RIN_CANDIDATE_PATH);
}

JNIEXPORT jstring JNICALL Java_com_tallimar_rin_DastCandidate_getRep(JNIEnv* env, jobject jobj) {
    return part_native<DastCandidate>(
        env, jobj, "DastCandidate", RIN_CANDIDATE_PATH, "getRep", jstring(nullptr),
        [](RinCallFrame& f, DastCandidate* c) { return f.check_string(c->get_rep()); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastCandidate_getQuality(JNIEnv* env, jobject jobj) {
    return cand_int(env, jobj, "getQuality", [](DastCandidate* c) { return c->get_quality(); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastCandidate_getStatus(JNIEnv* env, jobject jobj) {
    return cand_int(env, jobj, "getStatus", [](DastCandidate* c) { return c->get_status(); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastCandidate_getNumHits(JNIEnv* env, jobject jobj) {
    return cand_int(env, jobj, "getNumHits", [](DastCandidate* c) { return c->get_num_hits(); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastCandidate_setNumHits(JNIEnv* env, jobject jobj, jint n) {
    // A negative count is refused before anything is stored.
    return cand_int(env, jobj, "setNumHits", [&](DastCandidate* c) {
        if (n < 0) {
            return -1;
        }
        c->set_num_hits(n);
        return int(n);
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastCandidate_setStatus(JNIEnv* env, jobject jobj, jint stat) {
    return cand_int(env, jobj, "setStatus", [&](DastCandidate* c) {
        if (stat < 0) {
            return -1;
        }
        c->set_status(stat);
        return int(stat);
    });
}

// ---- DastStatus ----

JNIEXPORT void JNICALL Java_com_tallimar_rin_DastStatus_createInstance(JNIEnv* env, jobject jobj) {
    RinCallFrame frame(env, "DastStatus", "createInstance");
    rin_guard_void(frame, [&] { rin_attach_new<DastStatus>(env, jobj, new DastStatus, RIN_STATUS_PATH); });
}

JNIEXPORT void JNICALL Java_com_tallimar_rin_DastStatus_copyInstance(JNIEnv* env, jobject jobj,
                                                                     jobject source) {
    rin_copy_instance(env, jobj, source, "DastStatus", RIN_STATUS_PATH);
}

JNIEXPORT void JNICALL Java_com_tallimar_rin_DastStatus_destroy(JNIEnv* env, jobject jobj, jboolean force) {
    rin_destroy(env, jobj, force, "DastStatus", RIN_STATUS_PATH);
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastStatus_getStatus(JNIEnv* env, jobject jobj) {
    return status_int(env, jobj, "getStatus", 1, [](DastStatus* s) { return s->get_status(); });
}

JNIEXPORT jstring JNICALL Java_com_tallimar_rin_DastStatus_getString(JNIEnv* env, jobject jobj) {
    return part_native<DastStatus>(
        env, jobj, "DastStatus", RIN_STATUS_PATH, "getString", jstring(nullptr),
        [](RinCallFrame& f, DastStatus* s) { return f.check_string(s->get_string()); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastStatus_numRecords(JNIEnv* env, jobject jobj) {
    return status_int(env, jobj, "numRecords", 1, [](DastStatus* s) { return s->num_records(); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastStatus_bestCandidate(JNIEnv* env, jobject jobj) {
    return status_int(env, jobj, "bestCandidate", 0, [](DastStatus* s) { return s->best_cand(); });
}

JNIEXPORT jobject JNICALL Java_com_tallimar_rin_DastStatus_getMode(JNIEnv* env, jobject jobj) {
    // A mode without a name (none of -1..17) gives null without an exception.
    return part_native<DastStatus>(
        env, jobj, "DastStatus", RIN_STATUS_PATH, "getMode", jobject(nullptr),
        [&](RinCallFrame&, DastStatus* s) {
            const char* name = DastOptions::get_call_mode_name(s->get_mode());
            return name ? rin_enum_value_of(env, RIN_PACKAGE "DastSession$Mode", name) : jobject(nullptr);
        });
}

// ---- DastRecord ----

JNIEXPORT void JNICALL Java_com_tallimar_rin_DastRecord_createInstance(JNIEnv* env, jobject jobj,
                                                                       jint num_fields) {
    RinCallFrame frame(env, "DastRecord", "createInstance");
    rin_guard_void(frame, [&] {
        if (!rin_fields_in_range(frame, num_fields)) {
            return;
        }
        rin_attach_new<DastRecord>(env, jobj, new DastRecord(num_fields), RIN_RECORD_PATH);
    });
}

JNIEXPORT void JNICALL Java_com_tallimar_rin_DastRecord_copyInstance(JNIEnv* env, jobject jobj,
                                                                     jobject source) {
    rin_copy_instance(env, jobj, source, "DastRecord", RIN_RECORD_PATH);
}

JNIEXPORT void JNICALL Java_com_tallimar_rin_DastRecord_destroy(JNIEnv* env, jobject jobj, jboolean force) {
    rin_destroy(env, jobj, force, "DastRecord", RIN_RECORD_PATH);
}

}  // extern "C"
