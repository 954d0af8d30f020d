// The natives of DastSession that make, copy and close sessions and that
// search: search, suggest, count, crossCount, assess, the result makers
// (result, the cached result, updateResult, generateSample, getRow), the
// deferred transformations, teasers and the counting read-outs.
//
// A session made on a DastBase keeps the base's wrapper alive; a clone owns
// its session and keeps nothing. Every result handed to Java is owned by its
// new DastResult object, the cached one included (the session gives it up),
// so each is freed by its own close.
#include "com_tallimar_rin_DastSession.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "dare/result/dast_result.h"
#include "dare/session/dare_multi_query.h"
#include "dare/session/dare_session.h"
#include "dast/method/dast_options.h"
#include "rin/convert.h"
#include "rin/rin.h"
#include "rin_classes.h"
#include "rin_natives.h"
#include "rin_session.h"
#include "tera/result/teaser.h"

namespace {

constexpr const char* kClass = "DastSession";
constexpr const char* kPath = RIN_PACKAGE "DastSession";
constexpr const char* kResult = RIN_PACKAGE "DastResult";

// The frame's session (NPE "jobj" for a null object; a wrapper whose session
// was detached, as the script engine does, is refused as closed).
DastSession* session_of(RinCallFrame& frame, jobject jobj) {
    return rin_self_object<DastSession>(frame, jobj, kPath);
}

jobject result_of(RinCallFrame& frame, DastResult* r) {
    return rin_return_object<DastResult>(frame, r, kResult);
}

// One frame around a native that answers with a new result.
template <class F>
jobject result_native(JNIEnv* env, jobject jobj, const char* method, F&& body) {
    return rin_native(env, kClass, method, 1, 1, jobject(nullptr),
                      [&](RinCallFrame& f) { return result_of(f, body(f, session_of(f, jobj))); });
}

// One frame around an int-valued native with the negative test.
template <class F>
jint int_native(JNIEnv* env, jobject jobj, const char* method, F&& body) {
    return rin_self_int<session_of>(env, jobj, kClass, method, 1, body);
}

// A count of the kernel as a Java int: counts beyond the int range do not
// occur for bases of at most 2^31 records; negative codes stay negative.
int narrow(int64_t v) {
    return v > INT32_MAX ? INT32_MAX : static_cast<int>(v);
}

}  // namespace

int rin_fill_multi_query(RinCallFrame& frame, DareMultiQuery* query, int n, jobjectArray strings,
                         jobjectArray modes) {
    frame.require(strings, "strings");
    frame.require(modes, "modes");
    JNIEnv* env = frame.env;
    if (env->GetArrayLength(strings) != n || env->GetArrayLength(modes) != n) {
        return -1;
    }
    for (int i = 0; i < n; ++i) {
        jobject constant = env->GetObjectArrayElement(modes, i);
        if (env->ExceptionCheck()) {
            env->ExceptionDescribe();
            env->ExceptionClear();
            return -1;
        }
        if (!constant) {
            return -1;
        }
        // Every constant's cEnum is the call mode its name stands for, so the
        // field gives what the name would: no name() call and lookup per field.
        const int mode = rin_enum_mode.get(env, constant);
        env->DeleteLocalRef(constant);
        query->set_mode(i, mode);
        if (mode == DastOptions::EMPTY) {
            continue;  // an empty field reads no query
        }
        auto* s = static_cast<jstring>(env->GetObjectArrayElement(strings, i));
        if (env->ExceptionCheck()) {
            env->ExceptionDescribe();
            env->ExceptionClear();
            return -1;
        }
        if (!s) {
            return -1;
        }
        // The query keeps its own copy: short texts go through the stack.
        char buf[512];
        const char* text;
        try {
            text = rin_jstring_to_utf8(env, s, buf, sizeof buf, &frame.scratch);
        } catch (...) {
            env->DeleteLocalRef(s);
            throw;
        }
        env->DeleteLocalRef(s);
        query->set_query(i, text);
    }
    return 0;
}

jobject rin_new_java_session(JNIEnv* env, DastSession* session, int owned, RinWrap* parent) {
    if (!session || env->ExceptionCheck()) {
        return nullptr;
    }
    auto* w = new RinTypeWrap<DastSession>(kPath, session, owned, parent, 0);
    return rin_new_java_object_raw(env, kPath, w);
}

extern "C" {

JNIEXPORT void JNICALL Java_com_tallimar_rin_DastSession_createInstance(JNIEnv* env, jobject jobj,
                                                                        jobject base) {
    RinCallFrame frame(env, kClass, "createInstance");
    rin_guard_void(frame, [&] {
        RinWrap* bw = frame.arg(base, RIN_PACKAGE "DastBase", "base", true);
        DastBase* b = rin_object<DastBase>(bw);
        if (!jobj || !b) {
            throw AceException("DastSession.createInstance: the base has no native object");
        }
        auto* s = new DastSession(b, false);
        if (env->ExceptionCheck()) {
            delete s;
            return;
        }
        // Owned, and holding the base's wrapper for as long as it lives. The
        // session owns what it changes, so it serialises on a lock of its own:
        // sessions on one base search on their threads side by side.
        auto* w = new RinTypeWrap<DastSession>(kPath, s, 1, bw, 1);
        w->lock = std::make_shared<std::recursive_mutex>();
        rin_set_wrap(env, jobj, w, kPath);
    });
}

JNIEXPORT void JNICALL Java_com_tallimar_rin_DastSession_copyInstance(JNIEnv* env, jobject jobj,
                                                                      jobject source) {
    rin_copy_instance(env, jobj, source, kClass, kPath);
}

JNIEXPORT void JNICALL Java_com_tallimar_rin_DastSession_destroy(JNIEnv* env, jobject jobj, jboolean force) {
    rin_destroy(env, jobj, force, kClass, kPath);
}

JNIEXPORT jobject JNICALL Java_com_tallimar_rin_DastSession_clone(JNIEnv* env, jobject jobj) {
    RinCallFrame frame(env, kClass, "clone");
    return rin_guard(frame, jobject(nullptr), [&] {
        DastSession* s = session_of(frame, jobj);
        DastSession* copy = s->clone(true, AceReporter::use_default());
        return rin_return_object<DastSession>(frame, copy, kPath);
    });
}

JNIEXPORT jobject JNICALL Java_com_tallimar_rin_DastSession_search(JNIEnv* env, jobject jobj,
                                                                   jobjectArray strings, jobjectArray modes,
                                                                   jboolean delay) {
    RinCallFrame frame(env, kClass, "search");
    return rin_guard(frame, jobject(nullptr), [&]() -> jobject {
        DastSession* s = session_of(frame, jobj);
        const int n = s->num_fields();
        DareMultiQuery q(n);
        if (rin_fill_multi_query(frame, &q, n, strings, modes) < 0) {
            return nullptr;  // a query that does not fit the fields: null, no exception
        }
        return result_of(frame, s->search(&q, delay != 0));
    });
}

JNIEXPORT jobject JNICALL Java_com_tallimar_rin_DastSession_suggest(JNIEnv* env, jobject jobj, jboolean delay,
                                                                    jstring logic, jint start, jint end) {
    return result_native(env, jobj, "suggest", [&](RinCallFrame& f, DastSession* s) {
        const char* l = f.utf8(logic, "logic", false);
        return s->suggest(l, delay != 0, start, end);
    });
}

JNIEXPORT jobject JNICALL Java_com_tallimar_rin_DastSession_count(
    JNIEnv* env, jobject jobj, jstring field, jstring query, jobject mode, jboolean freq_sort,
    jboolean reverse, jboolean group, jstring relation, jstring rel_field, jboolean disable_blank,
    jboolean dedup_aliases, jboolean group_equidistant, jboolean collapse, jint enforce_groups,
    jboolean remove_empty, jint min_value, jint max_alt, jint max_dist) {
    return result_native(env, jobj, "count", [&](RinCallFrame& f, DastSession* s) {
        const char* name = f.utf8(field, "field");
        DastSession::CountArgs a;
        a.query = f.utf8(query, "query");
        f.require(mode, "mode");
        a.mode = rin_enum_mode.get(env, mode);
        a.freqSort = freq_sort != 0;
        a.reverse = reverse != 0;
        a.group = group ? 1 : 0;
        a.relation = f.utf8(relation, "relation", false);
        a.relField = f.utf8(rel_field, "rel_field", false);
        a.disableBlank = disable_blank ? 1 : 0;
        a.dedupAliases = dedup_aliases ? 1 : 0;
        a.groupEquidistant = group_equidistant ? 1 : 0;
        a.collapse = collapse ? 1 : 0;
        a.enforceGroups = enforce_groups;
        a.removeEmpty = remove_empty ? 1 : 0;
        a.minValue = min_value;
        a.maxAlt = max_alt;
        a.maxDist = max_dist;
        return s->count(name, a);
    });
}

JNIEXPORT jobject JNICALL Java_com_tallimar_rin_DastSession_crossCount(
    JNIEnv* env, jobject jobj, jobjectArray strings, jobjectArray modes, jbooleanArray freq_sort,
    jbooleanArray reverse, jint max_alt, jboolean no_blank) {
    RinCallFrame frame(env, kClass, "crossCount");
    return rin_guard(frame, jobject(nullptr), [&]() -> jobject {
        DastSession* s = session_of(frame, jobj);
        frame.require(strings, "strings");
        frame.require(modes, "modes");
        const int n = s->num_fields();
        // The kernel reads one flag per field: shorter arrays are refused.
        int nf = 0, nr = 0;
        int* freq = rin_boolean_array_to_ints(env, freq_sort, &nf, &frame.scratch);
        int* rev = rin_boolean_array_to_ints(env, reverse, &nr, &frame.scratch);
        if ((freq_sort && nf < n) || (reverse && nr < n)) {
            frame.throw_runtime_exception(
                "DastSession.crossCount: a flag array has fewer entries than the session has fields");
            return nullptr;
        }
        DareMultiQuery q(n);
        if (rin_fill_multi_query(frame, &q, n, strings, modes) < 0) {
            return nullptr;
        }
        return result_of(frame, s->cross_count(&q, freq, rev, max_alt, no_blank != 0));
    });
}

JNIEXPORT jobject JNICALL Java_com_tallimar_rin_DastSession_assess(JNIEnv* env, jobject jobj,
                                                                   jobjectArray strings, jobjectArray modes) {
    RinCallFrame frame(env, kClass, "assess");
    return rin_guard(frame, jobject(nullptr), [&]() -> jobject {
        DastSession* s = session_of(frame, jobj);
        const int n = s->num_fields();
        DareMultiQuery q(n);
        if (rin_fill_multi_query(frame, &q, n, strings, modes) < 0) {
            return nullptr;
        }
        return result_of(frame, s->assess(&q));
    });
}

JNIEXPORT jobject JNICALL Java_com_tallimar_rin_DastSession_result(JNIEnv* env, jobject jobj) {
    return result_native(env, jobj, "result", [](RinCallFrame&, DastSession* s) { return s->result(); });
}

// The session gives its cached result up; the new Java object owns it.
JNIEXPORT jobject JNICALL Java_com_tallimar_rin_DastSession_getCachedResult(JNIEnv* env, jobject jobj) {
    return result_native(env, jobj, "getCachedResult",
                         [](RinCallFrame&, DastSession* s) { return s->take_cached_result(); });
}

JNIEXPORT jobject JNICALL Java_com_tallimar_rin_DastSession_updateResult(JNIEnv* env, jobject jobj,
                                                                         jstring field, jstring query,
                                                                         jobject mode) {
    return result_native(env, jobj, "updateResult", [&](RinCallFrame& f, DastSession* s) {
        const char* name = f.utf8(field, "field");
        const char* text = f.utf8(query, "query");
        f.require(mode, "mode");
        return s->update_result(name, text, rin_enum_mode.get(env, mode));
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSession_transformRes(JNIEnv* env, jobject jobj,
                                                                      jobject res) {
    return int_native(env, jobj, "transformRes", [&](RinCallFrame& f, DastSession* s) {
        RinWrap* rw = f.arg(res, kResult, "res", true);
        f.lock_also(rw);
        DastResult* r = rin_object<DastResult>(rw);
        if (!r) {
            throw AceException("DastSession.transformRes: the result has no native object");
        }
        s->transform_res(r);
        return 0;
    });
}

JNIEXPORT jobject JNICALL Java_com_tallimar_rin_DastSession_generateSample(JNIEnv* env, jobject jobj,
                                                                           jstring field) {
    return result_native(env, jobj, "generateSample", [&](RinCallFrame& f, DastSession* s) {
        return s->generate_sample(f.utf8(field, "field"));
    });
}

JNIEXPORT jobject JNICALL Java_com_tallimar_rin_DastSession_getRow(JNIEnv* env, jobject jobj,
                                                                   jstring record_list, jboolean reverse,
                                                                   jstring sort_field, jint start, jint end,
                                                                   jobject sort_abstr) {
    return result_native(env, jobj, "getRow", [&](RinCallFrame& f, DastSession* s) {
        const char* list = f.utf8(record_list, "record_list", false);
        const char* sort = f.utf8(sort_field, "sort_field", false);
        const char* word = sort_abstr ? rin_enum_name(env, sort_abstr, &f.scratch) : nullptr;
        // An empty list fetches the records of the context, as a null one.
        return s->get_row(list && *list ? list : nullptr, sort, start, end, reverse != 0,
                          sort_abstr_type(word));
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSession_copyResult(JNIEnv* env, jobject jobj, jstring from,
                                                                    jstring to) {
    return int_native(env, jobj, "copyResult", [&](RinCallFrame& f, DastSession* s) {
        const char* a = f.utf8(from, "fieldFrom");
        const char* b = f.utf8(to, "fieldTo");
        return s->copy_result(a, b);
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSession_persistResult(JNIEnv* env, jobject jobj,
                                                                       jstring field) {
    return int_native(env, jobj, "persistResult", [&](RinCallFrame& f, DastSession* s) {
        return s->persist_result(f.utf8(field, "field"));
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSession_clearCachedResult(JNIEnv* env, jobject jobj) {
    return int_native(env, jobj, "clearCachedResult",
                      [](RinCallFrame&, DastSession* s) { return s->drop_cached_result(); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSession_reshapeQuality(JNIEnv* env, jobject jobj,
                                                                        jstring field, jint qual,
                                                                        jboolean empty) {
    return int_native(env, jobj, "reshapeQuality", [&](RinCallFrame& f, DastSession* s) {
        const char* name = f.utf8(field, "field_name");
        // An unknown field has no rescale table: -1.
        return s->get_field(name) ? s->reshape_quality(name, qual, empty != 0) : -1;
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSession_fillTeaser(JNIEnv* env, jobject jobj, jobject teaser,
                                                                    jstring field, jboolean with_alias,
                                                                    jint min_value) {
    return int_native(env, jobj, "fillTeaser", [&](RinCallFrame& f, DastSession* s) {
        RinWrap* tw = f.arg(teaser, RIN_PACKAGE "DastTeaser", "teaser", true);
        f.lock_also(tw);
        const char* name = f.utf8(field, "field");
        TeraTeaser* t = rin_object<TeraTeaser>(tw);
        if (!t) {
            throw AceException("DastSession.fillTeaser: the teaser has no native object");
        }
        return s->fill_teaser(t, name, with_alias != 0, min_value);
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSession_evaluateFlexformAlternatives(
    JNIEnv* env, jobject jobj, jstring cfield, jstring ifield, jstring mode) {
    return int_native(env, jobj, "evaluateFlexformAlternatives", [&](RinCallFrame& f, DastSession* s) {
        const char* c = f.utf8(cfield, "cfield");
        const char* i = f.utf8(ifield, "ifield");
        const char* m = f.utf8(mode, "mode");
        return s->evaluate_flexform_alternatives(c, i, m, AceReporter::use_default());
    });
}

JNIEXPORT jstring JNICALL Java_com_tallimar_rin_DastSession_getSummary(JNIEnv* env, jobject jobj) {
    RinCallFrame frame(env, kClass, "getSummary");
    return rin_guard(frame, jstring(nullptr), [&] {
        DastSession* s = session_of(frame, jobj);
        return frame.check_string(s->get_summary(&frame.scratch));
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSession_getNumRecords(JNIEnv* env, jobject jobj) {
    return int_native(env, jobj, "getNumRecords",
                      [](RinCallFrame&, DastSession* s) { return s->get_num_records(); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSession_getTotalCount(JNIEnv* env, jobject jobj,
                                                                       jstring field, jstring entry) {
    return int_native(env, jobj, "getTotalCount", [&](RinCallFrame& f, DastSession* s) {
        const char* name = f.utf8(field, "sessionFieldName");
        const char* text = f.utf8(entry, "entryString");
        return narrow(s->get_total_count(name, text));
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSession_getTotalCountByIdx(JNIEnv* env, jobject jobj,
                                                                            jint index, jstring entry) {
    return int_native(env, jobj, "getTotalCountByIdx", [&](RinCallFrame& f, DastSession* s) {
        return narrow(s->get_total_count_by_idx(index, f.utf8(entry, "entryString")));
    });
}

}  // extern "C"
