// The natives of DastSession that drive a session between searches: field
// queries, the selection context and its sort keys, undo and redo, the cached
// result, the session timer and the assessment rules, and the session's
// combinations and free-form fields.
//
// Results handed to Java are owned by their new DastResult objects.
// Combinations and flex-form configurations are lent: their objects keep the
// session's wrapper alive and never delete what they show.
#include <cmath>
#include <cstdint>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "com_tallimar_rin_DastSession.h"
#include "dare/result/dast_result.h"
#include "dare/session/dare_combination.h"
#include "dare/session/dare_flex_config.h"
#include "dare/session/dare_multi_query.h"
#include "dare/session/dare_session.h"
#include "rin/convert.h"
#include "rin/rin.h"
#include "rin_classes.h"
#include "rin_natives.h"
#include "rin_session.h"

namespace {

constexpr const char* kClass = "DastSession";
constexpr const char* kPath = RIN_PACKAGE "DastSession";
constexpr const char* kResult = RIN_PACKAGE "DastResult";
constexpr const char* kCombination = RIN_PACKAGE "DastCombination";
constexpr const char* kFlex = RIN_PACKAGE "DareFlexConfig";

DastSession* session_of(RinCallFrame& frame, jobject jobj) {
    return rin_self_object<DastSession>(frame, jobj, kPath);
}

// One frame around an int native; check 0 lets negative values pass.
template <class F>
jint int_native(JNIEnv* env, jobject jobj, const char* method, int check, F&& body) {
    return rin_self_int<session_of>(env, jobj, kClass, method, check, body);
}

template <class F>
jstring string_native(JNIEnv* env, jobject jobj, const char* method, int check, F&& body) {
    return rin_self_string<session_of>(env, jobj, kClass, method, check, body);
}

// A native answering with a new result that its Java object owns.
template <class F>
jobject result_native(JNIEnv* env, jobject jobj, const char* method, F&& body) {
    RinCallFrame frame(env, kClass, method);
    return rin_guard(frame, jobject(nullptr), [&] {
        DastResult* r = body(frame, session_of(frame, jobj));
        return rin_return_object<DastResult>(frame, r, kResult);
    });
}

// The names of a String[] argument: NPE for a null array and for a null
// element ("fields[2]"), the API error for an empty one, so that nothing is
// changed by a call that cannot name every field.
const char* const* names_of(RinCallFrame& frame, jobjectArray array, const char* name, int* n) {
    frame.require(array, name);
    *n = 0;
    char** names = rin_string_array_to_utf8(frame.env, array, n, &frame.scratch);
    if (!names || *n <= 0) {
        throw RIN_API_ERROR();
    }
    rin_require_elements(frame, names, *n, name);
    return names;
}

// The kernel reporter of an AceReporter argument; the null reporter for
// null, so that its messages are dropped.
AceReporter* reporter_of(RinCallFrame& frame, jobject reporter, NullReporter* quiet) {
    AceReporter* r = rin_reporter_arg(frame, reporter);
    return r ? r : quiet;
}

int clamp_time(int64_t ms) {
    return ms < 0 ? 0 : ms > INT32_MAX ? INT32_MAX : static_cast<int>(ms);
}

DareFlexConfig* flex_of(DastSession* s, int index) {
    return const_cast<DareFlexConfig*>(s->get_flex_config(index));
}

}  // namespace

extern "C" {

// ---- field queries ----

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSession_update(JNIEnv* env, jobject jobj, jstring field,
                                                                jstring query, jobject mode, jboolean force) {
    return int_native(env, jobj, "update", 1, [&](RinCallFrame& f, DastSession* s) {
        const char* name = f.utf8(field, "field");
        const char* text = f.utf8(query, "query");
        return s->update(name, text, rin_required_enum(f, rin_enum_mode, mode, "mode"), force != 0);
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSession_clear(JNIEnv* env, jobject jobj, jstring field,
                                                               jboolean reeval) {
    return int_native(env, jobj, "clear", 1, [&](RinCallFrame& f, DastSession* s) {
        return s->clear(f.utf8(field, "field"), reeval != 0);
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSession_clearAll(JNIEnv* env, jobject jobj) {
    return int_native(env, jobj, "clearAll", 1, [](RinCallFrame&, DastSession* s) { return s->clear_all(); });
}

// ---- the selection context ----

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSession_select(JNIEnv* env, jobject jobj, jstring field) {
    return int_native(env, jobj, "select", 1,
                      [&](RinCallFrame& f, DastSession* s) { return s->select(f.utf8(field, "field")); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSession_multiSelect(JNIEnv* env, jobject jobj,
                                                                     jobjectArray strings,
                                                                     jobjectArray modes) {
    return int_native(env, jobj, "multiSelect", 1, [&](RinCallFrame& f, DastSession* s) {
        const int n = s->num_fields();
        DareMultiQuery q(n);
        if (rin_fill_multi_query(f, &q, n, strings, modes) < 0) {
            throw RIN_API_ERROR();
        }
        return s->multi_select(&q);
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSession_deselect(JNIEnv* env, jobject jobj,
                                                                  jobjectArray fields) {
    return int_native(env, jobj, "deselect", 1, [&](RinCallFrame& f, DastSession* s) {
        int n = 0;
        const char* const* names = names_of(f, fields, "fields", &n);
        return s->deselect(names, n);
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSession_dedup(JNIEnv* env, jobject jobj, jstring field,
                                                               jboolean global) {
    return int_native(env, jobj, "dedup", 1, [&](RinCallFrame& f, DastSession* s) {
        return s->dedup_context(f.utf8(field, "field"), global != 0, nullptr);
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSession_widen(JNIEnv* env, jobject jobj, jstring field) {
    return int_native(env, jobj, "widen", 1, [&](RinCallFrame& f, DastSession* s) {
        return s->widen_context(f.utf8(field, "field"), nullptr);
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSession_clearContext(JNIEnv* env, jobject jobj) {
    return int_native(env, jobj, "clearContext", 1,
                      [](RinCallFrame&, DastSession* s) { return s->clear_context(); });
}

// A name that is no session field is refused.
JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSession_inhibitSelect(JNIEnv* env, jobject jobj,
                                                                       jstring fieldName, jboolean value) {
    return int_native(env, jobj, "inhibitSelect", 1, [&](RinCallFrame& f, DastSession* s) {
        const char* name = f.utf8(fieldName, "fieldName");
        if (!s->config().get_session_field(name)) {
            return -1;
        }
        return s->config().inhibit_select(name, value ? 1 : 0);
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSession_addContextSortKey(JNIEnv* env, jobject jobj,
                                                                           jstring sortField,
                                                                           jobject sort_abstr) {
    return int_native(env, jobj, "addContextSortKey", 1, [&](RinCallFrame& f, DastSession* s) {
        const char* name = f.utf8(sortField, "sortField");
        const char* word = sort_abstr ? rin_enum_name(env, sort_abstr, &f.scratch) : nullptr;
        return s->add_context_sort_key(name, sort_abstr_type(word));
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSession_clearContextSortKey(JNIEnv* env, jobject jobj) {
    return int_native(env, jobj, "clearContextSortKey", 1,
                      [](RinCallFrame&, DastSession* s) { return s->clear_context_sort_key(); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSession_getContextSize(JNIEnv* env, jobject jobj) {
    return int_native(env, jobj, "getContextSize", 0, [](RinCallFrame&, DastSession* s) {
        const int64_t n = s->get_context_size();
        return n > INT32_MAX ? INT32_MAX : static_cast<int>(n);
    });
}

// ---- history and the cached result ----

JNIEXPORT jobject JNICALL Java_com_tallimar_rin_DastSession_undo(JNIEnv* env, jobject jobj,
                                                                 jboolean suggest) {
    return result_native(env, jobj, "undo",
                         [&](RinCallFrame&, DastSession* s) { return s->undo(suggest != 0); });
}

JNIEXPORT jobject JNICALL Java_com_tallimar_rin_DastSession_redo(JNIEnv* env, jobject jobj,
                                                                 jboolean suggest) {
    return result_native(env, jobj, "redo",
                         [&](RinCallFrame&, DastSession* s) { return s->redo(suggest != 0); });
}

JNIEXPORT jobject JNICALL Java_com_tallimar_rin_DastSession_view(JNIEnv* env, jobject jobj, jint fromval,
                                                                 jint toval) {
    return result_native(env, jobj, "view",
                         [&](RinCallFrame&, DastSession* s) { return s->view(fromval, toval); });
}

// The session takes the result over from its Java object, which holds none
// afterwards. Only a result its object owns outright is taken (not one lent
// by another object); views made of it go stale, since the session may
// delete it at any later command.
JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSession_cache(JNIEnv* env, jobject jobj, jobject result) {
    return int_native(env, jobj, "cache", 1, [&](RinCallFrame& f, DastSession* s) {
        RinWrap* rw = f.arg(result, kResult, "result", true);
        f.lock_also(rw);
        DastResult* r = rin_object<DastResult>(rw);
        if (!r) {
            throw RinInvalidObject{};
        }
        if (!rw->owned || rw->parent) {
            throw AceException("DastSession.cache: the result is not owned by its object");
        }
        rw->bump_generation();
        rw->disown();
        s->cache_result(r);
        return 0;
    });
}

// ---- timer and assessment ----

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSession_getRemainingTime(JNIEnv* env, jobject jobj) {
    return int_native(env, jobj, "getRemainingTime", 1,
                      [](RinCallFrame&, DastSession* s) { return clamp_time(s->get_remaining_time()); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSession_getUsableTime(JNIEnv* env, jobject jobj) {
    return int_native(env, jobj, "getUsableTime", 1,
                      [](RinCallFrame&, DastSession* s) { return clamp_time(s->get_usable_time()); });
}

JNIEXPORT jboolean JNICALL Java_com_tallimar_rin_DastSession_isTimerRunning(JNIEnv* env, jobject jobj) {
    RinCallFrame frame(env, kClass, "isTimerRunning");
    return rin_guard(frame, jboolean(JNI_FALSE),
                     [&] { return session_of(frame, jobj)->is_timer_running() ? JNI_TRUE : JNI_FALSE; });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSession_resetTimer(JNIEnv* env, jobject jobj, jint level) {
    return int_native(env, jobj, "resetTimer", 1, [&](RinCallFrame&, DastSession* s) {
        s->reset_timer(level);
        return 0;
    });
}

// A percent that is no finite number is refused; a negative one counts as
// 0, and one above 100 as 100 (the usable time never passes the remaining).
JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSession_limitTime(JNIEnv* env, jobject jobj,
                                                                   jdouble percent) {
    return int_native(env, jobj, "limitTime", 1, [&](RinCallFrame&, DastSession* s) {
        if (!std::isfinite(percent)) {
            throw AceException("DastSession.limitTime: the percent is no finite number");
        }
        s->limit_time(static_cast<int>(percent < 0 ? 0 : percent > 100 ? 100 : percent));
        return 0;
    });
}

// The configuration's run time changes; the running session's timer keeps
// the base it was made with, and later clones take the new one.
JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSession_setRunTime(JNIEnv* env, jobject jobj, jint value) {
    return int_native(env, jobj, "setRunTime", 1, [&](RinCallFrame&, DastSession* s) {
        s->drop_cached_result();
        return s->config().set_run_time(value);
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSession_loadAssessLogic(JNIEnv* env, jobject jobj,
                                                                         jstring rule_file,
                                                                         jobject reporter) {
    return int_native(env, jobj, "loadAssessLogic", 1, [&](RinCallFrame& f, DastSession* s) {
        NullReporter quiet;
        AceReporter* rep = reporter_of(f, reporter, &quiet);
        const char* path = f.utf8(rule_file, "rule_file");
        return s->config().load_assess_logic(path, rep);
    });
}

JNIEXPORT jstring JNICALL Java_com_tallimar_rin_DastSession_getAssessIdField(JNIEnv* env, jobject jobj) {
    return string_native(env, jobj, "getAssessIdField", 0,
                         [](RinCallFrame&, DastSession* s) { return s->config().get_assess_id_field(); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSession_setAssessIdField(JNIEnv* env, jobject jobj,
                                                                          jstring field) {
    return int_native(env, jobj, "setAssessIdField", 1, [&](RinCallFrame& f, DastSession* s) {
        s->config().set_assess_id_field(f.utf8(field, "field"));
        return 0;
    });
}

// ---- combinations ----

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSession_getNumCombi(JNIEnv* env, jobject jobj) {
    return int_native(env, jobj, "getNumCombi", 1,
                      [](RinCallFrame&, DastSession* s) { return s->config().combinations().count(); });
}

JNIEXPORT jobject JNICALL Java_com_tallimar_rin_DastSession_getCombination(JNIEnv* env, jobject jobj,
                                                                           jstring comb) {
    RinCallFrame frame(env, kClass, "getCombination", 0);
    return rin_guard(frame, jobject(nullptr), [&] {
        DastSession* s = session_of(frame, jobj);
        DastCombination* c = s->config().get_combination(frame.utf8(comb, "comb"));
        return rin_return_object(frame, c, kCombination);
    });
}

JNIEXPORT jstring JNICALL Java_com_tallimar_rin_DastSession_getCombinationName(JNIEnv* env, jobject jobj,
                                                                               jint index) {
    return string_native(env, jobj, "getCombinationName", 1, [&](RinCallFrame&, DastSession* s) {
        const DastCombination* c = s->config().get_combination_by_id(index);
        if (!c) {
            throw RIN_API_ERROR();
        }
        return c->get_name();
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSession_switchActiveCombination(JNIEnv* env, jobject jobj,
                                                                                 jstring combiName) {
    return int_native(env, jobj, "switchActiveCombination", 1, [&](RinCallFrame& f, DastSession* s) {
        return s->switch_active_combination(f.utf8(combiName, "combiName"));
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSession_switchCombination(JNIEnv* env, jobject jobj,
                                                                           jint index) {
    return int_native(env, jobj, "switchCombination", 1,
                      [&](RinCallFrame&, DastSession* s) { return s->switch_combination(index); });
}

JNIEXPORT jobject JNICALL Java_com_tallimar_rin_DastSession_createDefaultCombination(JNIEnv* env,
                                                                                     jobject jobj,
                                                                                     jobject reporter) {
    RinCallFrame frame(env, kClass, "createDefaultCombination", 0);
    return rin_guard(frame, jobject(nullptr), [&] {
        NullReporter quiet;
        AceReporter* rep = reporter_of(frame, reporter, &quiet);
        DastSession* s = session_of(frame, jobj);
        DastCombination* c = nullptr;
        if (s->create_default_combination(rep) >= 0) {
            const DareCombinationList& list = s->config().combinations();
            c = list.get_combination_by_id(list.count() - 1);
        }
        return rin_return_object(frame, c, kCombination);
    });
}

// ---- free-form fields ----

// The configuration lies inside its session field, which a new FIELDS
// section of the session's configuration replaces: it is handed out as a view
// of the session, refused as stale once the session's fields were rebuilt.
JNIEXPORT jobject JNICALL Java_com_tallimar_rin_DastSession_getFlexConfig(JNIEnv* env, jobject jobj,
                                                                          jint index) {
    RinCallFrame frame(env, kClass, "getFlexConfig", 0);
    return rin_guard(frame, jobject(nullptr),
                     [&] { return rin_return_view(frame, flex_of(session_of(frame, jobj), index), kFlex); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSession_getNumFlexOutputFields(JNIEnv* env, jobject jobj,
                                                                                jint index) {
    return int_native(env, jobj, "getNumFlexOutputFields", 1, [&](RinCallFrame&, DastSession* s) {
        const DareFlexConfig* flex = s->get_flex_config(index);
        return flex ? flex->get_num_outputs() : 0;
    });
}

JNIEXPORT jstring JNICALL Java_com_tallimar_rin_DastSession_getFlexOutputFieldName(JNIEnv* env, jobject jobj,
                                                                                   jint index, jint output) {
    return string_native(env, jobj, "getFlexOutputFieldName", 1, [&](RinCallFrame&, DastSession* s) {
        const DareFlexConfig* flex = s->get_flex_config(index);
        return flex ? flex->get_output_name(output) : nullptr;
    });
}

// 0 for a field that is no control field and for an entry outside the table.
JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSession_getFlexOutputFieldWeight(JNIEnv* env, jobject jobj,
                                                                                  jint index, jint output) {
    return int_native(env, jobj, "getFlexOutputFieldWeight", 1, [&](RinCallFrame&, DastSession* s) {
        const DareFlexConfig* flex = s->get_flex_config(index);
        return flex && flex->get_output(output) ? flex->get_output_weight(output) : 0;
    });
}

// An unknown output field answers -1 without an exception; a negative
// weight is refused and raises.
JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSession_setFlexFormOutputWeight(JNIEnv* env, jobject jobj,
                                                                                 jstring controlField,
                                                                                 jstring outputField,
                                                                                 jint weight) {
    return int_native(env, jobj, "setFlexFormOutputWeight", 1, [&](RinCallFrame& f, DastSession* s) {
        const char* control = f.utf8(controlField, "controlField");
        DareFlexConfig* flex = flex_of(s, s->get_field_index(control));
        if (!flex) {
            throw RIN_API_ERROR();
        }
        const char* output = f.utf8(outputField, "outputField");
        if (weight < 0) {
            return -1;
        }
        f.check = 0;
        return flex->set_output_weight(output, weight, AceReporter::use_default());
    });
}

JNIEXPORT jintArray JNICALL Java_com_tallimar_rin_DastSession_getFlexformFields(JNIEnv* env, jobject jobj,
                                                                                jstring fieldname) {
    RinCallFrame frame(env, kClass, "getFlexformFields", 1, 0);
    return rin_guard(frame, jintArray(nullptr), [&]() -> jintArray {
        DastSession* s = session_of(frame, jobj);
        const char* name = frame.utf8(fieldname, "fieldname");
        std::vector<int> ids;
        if (s->config().get_flexform_fields(name, &ids) <= 0 || ids.empty()) {
            return nullptr;
        }
        return rin_ints_to_int_array(env, static_cast<int>(ids.size()), ids.data());
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSession_setFreeSearchFields(JNIEnv* env, jobject jobj,
                                                                             jstring field,
                                                                             jobjectArray fields) {
    return int_native(env, jobj, "setFreeSearchFields", 1, [&](RinCallFrame& f, DastSession* s) {
        const char* name = f.utf8(field, "field");
        int n = 0;
        const char* const* names = names_of(f, fields, "fields", &n);
        return s->set_flexform_fields(name, n, names);
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSession_getFreeSearchRescale(JNIEnv* env, jobject jobj,
                                                                              jstring field,
                                                                              jstring freeSearchField) {
    return int_native(env, jobj, "getFreeSearchRescale", 1, [&](RinCallFrame& f, DastSession* s) {
        const char* name = f.utf8(field, "field");
        const char* free = f.utf8(freeSearchField, "freeSearchField");
        return s->config().get_free_search_rescale(name, free);
    });
}

JNIEXPORT jstring JNICALL Java_com_tallimar_rin_DastSession_getFreeSearchShape(JNIEnv* env, jobject jobj,
                                                                               jstring field,
                                                                               jstring freeSearchField) {
    return string_native(env, jobj, "getFreeSearchShape", 1, [&](RinCallFrame& f, DastSession* s) {
        const char* name = f.utf8(field, "field");
        const char* free = f.utf8(freeSearchField, "freeSearchField");
        return s->config().get_free_search_shape(name, free);
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSession_setFreeSearchRescale(JNIEnv* env, jobject jobj,
                                                                              jstring field,
                                                                              jstring freeSearchField,
                                                                              jint value) {
    return int_native(env, jobj, "setFreeSearchRescale", 1, [&](RinCallFrame& f, DastSession* s) {
        const char* name = f.utf8(field, "field");
        const char* free = f.utf8(freeSearchField, "freeSearchField");
        return s->config().set_free_search_rescale(name, free, value);
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSession_setFreeSearchShape(JNIEnv* env, jobject jobj,
                                                                            jstring field,
                                                                            jstring freeSearchField,
                                                                            jstring shape) {
    return int_native(env, jobj, "setFreeSearchShape", 1, [&](RinCallFrame& f, DastSession* s) {
        const char* name = f.utf8(field, "field");
        const char* free = f.utf8(freeSearchField, "freeSearchField");
        const char* word = f.utf8(shape, "shape");
        return s->config().set_free_search_shape(name, free, word);
    });
}

}  // extern "C"
