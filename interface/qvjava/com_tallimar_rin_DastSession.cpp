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
#include <optional>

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

constexpr const char* kResult = RIN_PACKAGE "DastResult";

jobject result_of(RinCallFrame& frame, DastResult* r) {
    return rin_return_object<DastResult>(frame, r, kResult);
}

// A count of the kernel as a Java int: counts beyond the int range do not
// occur for bases of at most 2^31 records; negative codes stay negative.
int narrow(int64_t v) {
    return v > INT32_MAX ? INT32_MAX : static_cast<int>(v);
}

// A required DastResult or DastTeaser argument, locked for the call; one
// whose wrapper holds no kernel object is refused with the call's name.
template <class K>
K* object_arg(RinCallFrame& f, jobject obj, const char* path, const char* name, const char* what) {
    RinWrap* w = f.arg(obj, path, name, true);
    f.lock_also(w);
    K* k = rin_object<K>(w);
    if (!k) {
        throw AceException(nullptr, "%s.%s: the %s has no native object", f.class_name, f.method_name, what);
    }
    return k;
}

// suggest copies the cached result when the session holds one, and reports
// on the way (a range past its end): that copy runs alone, as view's does,
// so that a callback of it cannot drop the result it reads. Otherwise it
// evaluates, as a search does, whose callbacks may read the session.
DastResult* suggest_from(RinCallFrame& frame, DastSession* s, const char* logic, bool delay_transform,
                         int from, int end) {
    std::optional<RinRebuildScope> alone;
    if (s->get_cached_result()) alone.emplace(*frame.wrap);
    return s->suggest(logic, delay_transform, from, end);
}

DastResult* result_arg(RinCallFrame& f, jobject res, const char* name) {
    return object_arg<DastResult>(f, res, kResult, name, "result");
}

TeraTeaser* teaser_arg(RinCallFrame& f, jobject teaser, const char* name) {
    return object_arg<TeraTeaser>(f, teaser, RIN_PACKAGE "DastTeaser", name, "teaser");
}

// Element i of array; null for a null one and after an exception, which is
// described and cleared (the query is refused as a whole).
jobject element_of(JNIEnv* env, jobjectArray array, int i) {
    jobject element = env->GetObjectArrayElement(array, i);
    if (env->ExceptionCheck()) {
        env->ExceptionDescribe();
        env->ExceptionClear();
        return nullptr;
    }
    return element;
}

// search, crossCount, assess: run(query) over the query of strings and modes
// as a new result; null, without an exception, for a query that does not fit
// the session's fields.
template <class Run>
jobject session_query(RinCallFrame& frame, DastSession* s, jobjectArray strings, jobjectArray modes,
                      Run&& run) {
    const int n = s->num_fields();
    DareMultiQuery q(n);
    if (rin_fill_multi_query(frame, &q, n, strings, modes) < 0) {
        return nullptr;
    }
    return result_of(frame, run(&q));
}

// The base of a new session, refused when it has no native object. The
// session keeps the base's wrapper alive; it owns what it changes, so it
// serialises on a lock of its own: sessions on one base search on their
// threads side by side.
RinWrap* session_base(RinCallFrame& frame, jobject base, const char* name) {
    RinWrap* w = frame.arg(base, RIN_PACKAGE "DastBase", name, true);
    if (!rin_object<DastBase>(w)) {
        throw AceException("DastSession.createInstance: the base has no native object");
    }
    return w;
}

// crossCount: the kernel reads one flag per field, so shorter flag arrays
// are refused before the query.
jobject cross_count(RinCallFrame& frame, DastSession* s, jobjectArray strings, jobjectArray modes,
                    jbooleanArray freq_sort, jbooleanArray reverse, int max_alt, bool no_blank) {
    frame.require(strings, "strings");
    frame.require(modes, "modes");
    const int n = s->num_fields();
    int nf = 0, nr = 0;
    int* freq = rin_boolean_array_to_ints(frame.env, freq_sort, &nf, &frame.scratch);
    int* rev = rin_boolean_array_to_ints(frame.env, reverse, &nr, &frame.scratch);
    if ((freq_sort && nf < n) || (reverse && nr < n)) {
        frame.throw_runtime_exception(
            "DastSession.crossCount: a flag array has fewer entries than the session has fields");
        return nullptr;
    }
    return session_query(frame, s, strings, modes,
                         [&](DareMultiQuery* q) { return s->cross_count(q, freq, rev, max_alt, no_blank); });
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
        jobject constant = element_of(env, modes, i);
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
        auto* s = static_cast<jstring>(element_of(env, strings, i));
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

#include "rin_rows_DastSession.inc"
