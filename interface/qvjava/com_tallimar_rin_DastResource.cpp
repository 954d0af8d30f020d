// The static natives of DastResource and DastParallelResource: the
// process-wide settings of evaluation, detection, custom recall options and
// parallelism that no single base or session owns. They act at once on every
// base and session of the process that reads them afterwards.
#include <cstdio>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "ace/core/tracer.h"
#include "com_tallimar_rin_DastParallelResource.h"
#include "com_tallimar_rin_DastResource.h"
#include "dare/result/dare_field.h"
#include "dare/result/dare_logic.h"
#include "dast/method/dast_detect_settings.h"
#include "dast/method/dast_options.h"
#include "dast/method/dast_parallel_resource.h"
#include "dime/date/date_recall_options.h"
#include "dime/date/date_value.h"
#include "dime/flags/flags_recall_options.h"
#include "dime/number/double_method.h"
#include "dime/regex/premise_method.h"
#include "dime/special/geo_detect_settings.h"
#include "dime/strategy/prune_strategy.h"
#include "dime/strategy/switch_recall_options.h"
#include "dime/strategy/vote_strategy.h"
#include "rin/convert.h"
#include "rin/rin.h"
#include "rin_classes.h"
#include "rin_natives.h"
#include "tera/compare/eval.h"
#include "tera/result/result.h"

namespace {

constexpr const char* RESOURCE = "DastResource";
constexpr const char* PARALLEL = "DastParallelResource";

// One frame around an int-valued call; a negative value raises "Negative
// value returned" unless the setting allows it.
template <class F>
jint int_native(JNIEnv* env, const char* cls, const char* method, F&& body) {
    return rin_int_native(env, cls, method, 1, body);
}

// The custom recall options of one method kind in detect slot mode - 6: the
// parser takes the options only when all of them parse (the slot keeps its
// record otherwise, after the parser's report). The slot, or -1.
using CustomSetter = int (*)(int mode, const char* options);

jint custom_native(JNIEnv* env, const char* method, jobject mode, jstring configuration, CustomSetter set) {
    RinCallFrame frame(env, RESOURCE, method);
    return rin_guard(frame, -1, [&] {
        const int call = rin_required_enum(frame, rin_enum_mode, mode, "mode");
        const char* options = frame.utf8(configuration, "configuration");
        if (call < DastOptions::DETECT0 || call > DastOptions::DETECT9) {
            return frame.check_int(-1);
        }
        return frame.check_int(set(call, options) < 0 ? -1 : call - DastOptions::DETECT0);
    });
}

int date_custom(int mode, const char* options) {
    return DimeDateRecallOptions::set_custom(mode, options, AceReporter::use_default());
}
int double_custom(int mode, const char* options) {
    return DimeDoubleRecallOptions::set_custom(mode, options, AceReporter::use_default());
}
int flags_custom(int mode, const char* options) {
    return DimeFlagsRecallOptions::set_custom(mode, options, AceReporter::use_default());
}

const char* switch_text(int on) { return on ? "TRUE" : "FALSE"; }

jint parallel_get(JNIEnv* env, const char* method, int (*get)()) {
    return int_native(env, PARALLEL, method, [&](RinCallFrame&) { return get(); });
}

// A switch (refuse_negative) takes no negative value; a part count is clamped.
jint parallel_set(JNIEnv* env, const char* method, int (*set)(int), jint n, bool refuse_negative) {
    return int_native(env, PARALLEL, method,
                      [&](RinCallFrame&) { return refuse_negative && n < 0 ? -1 : set(n); });
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------- evaluation

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastResource_getAliasOverlap(JNIEnv* env, jclass) {
    return int_native(env, RESOURCE, "getAliasOverlap", [](RinCallFrame&) { return get_alias_overlap(); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastResource_setAliasOverlap(JNIEnv* env, jclass, jint overlap) {
    return int_native(env, RESOURCE, "setAliasOverlap", [&](RinCallFrame&) {
        return overlap < 0 || overlap > 100 ? -1 : set_alias_overlap(overlap);
    });
}

JNIEXPORT jobject JNICALL Java_com_tallimar_rin_DastResource_getBiasBaseModel(JNIEnv* env, jclass) {
    RinCallFrame frame(env, RESOURCE, "getBiasBaseModel");
    return rin_guard(frame, static_cast<jobject>(nullptr), [&] {
        const char* name = TeraEval::get_model_name(TeraEval::get_bias_base_model());
        return rin_enum_value_of(env, RIN_PACKAGE "TeraEval$Model", name);
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastResource_setBiasBaseModel(JNIEnv* env, jclass, jobject model) {
    return int_native(env, RESOURCE, "setBiasBaseModel", [&](RinCallFrame& f) {
        return TeraEval::set_bias_base_model(rin_required_enum_name(f, model, "model"));
    });
}

JNIEXPORT jstring JNICALL Java_com_tallimar_rin_DastResource_getVarModel(JNIEnv* env, jclass) {
    RinCallFrame frame(env, RESOURCE, "getVarModel");
    return rin_guard(frame, static_cast<jstring>(nullptr),
                     [&] { return frame.check_string(TeraEval::get_var_model()); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastResource_setVarModel(JNIEnv* env, jclass, jobject model) {
    return int_native(env, RESOURCE, "setVarModel", [&](RinCallFrame& f) {
        return TeraEval::set_var_model(rin_required_enum_name(f, model, "model"));
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastResource_defaultModel(JNIEnv* env, jclass, jobject algorithm) {
    return int_native(env, RESOURCE, "defaultModel", [&](RinCallFrame& f) {
        int model = TeraEval::MAXIMUM;  // what an unknown name leaves, after its report
        TeraEval::get_enum_mode(rin_required_enum_name(f, algorithm, "algorithm"), &model);
        return model;
    });
}

// Length biases run from -100 to 255: a stored negative bias is a value, not
// a failure, so only a negative length raises.
JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastResource_getLengthBias(JNIEnv* env, jclass, jint length) {
    RinCallFrame frame(env, RESOURCE, "getLengthBias");
    return rin_guard(frame, -1, [&] {
        return length < 0 ? frame.check_int(-1) : TeraEval::get_length_bias(length);
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastResource_setLengthBias(JNIEnv* env, jclass, jint bias, jint from,
                                                                       jint to) {
    RinCallFrame frame(env, RESOURCE, "setLengthBias");
    return rin_guard(frame, -1, [&] {
        // Refused before anything is stored, so -1 as a bias stays legal.
        if (bias < -100 || bias > 255) {
            return frame.check_int(-1);
        }
        return TeraEval::set_length_bias(from, to, bias);
    });
}

// A weight outside 0 to 100 leaves the weight in force, which is the answer.
JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastResource_setLogicPlusWeight(JNIEnv* env, jclass, jint weight) {
    return int_native(env, RESOURCE, "setLogicPlusWeight",
                      [&](RinCallFrame&) { return DareLogic::set_plus_weight(weight); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastResource_setFieldPessimism(JNIEnv* env, jclass, jint index,
                                                                           jint pessimism) {
    return int_native(env, RESOURCE, "setFieldPessimism",
                      [&](RinCallFrame&) { return DareField::set_field_pessimism(index, pessimism); });
}

// A negative size is refused before it is stored: results would read it as
// their biggest group.
JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastResource_setDefaultBiggestGroup(JNIEnv* env, jclass, jint size) {
    return int_native(env, RESOURCE, "setDefaultBiggestGroup", [&](RinCallFrame&) {
        if (size < 0) {
            return -1;
        }
        AceTracer::set("BIGGEST_GROUP", size);
        return static_cast<int>(size);
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastResource_setRefDate(JNIEnv* env, jclass, jstring date) {
    return int_native(env, RESOURCE, "setRefDate", [&](RinCallFrame& f) {
        const char* text = f.utf8(date, "date");
        AceReporter* rep = AceReporter::use_default();
        DimeDate::set_ref_date(text, rep);
        // A text that gives no date leaves none: queries use the current time.
        if (*text && DimeDate::ref_time() <= 0) {
            AceReporter::warning(rep, "Cannot read reference date '%s': queries use the current time", text);
        }
        return 0;
    });
}

// ---------------------------------------------------------------- detect slots

JNIEXPORT jobjectArray JNICALL Java_com_tallimar_rin_DastResource_setEditDetect(JNIEnv* env, jclass, jint n,
                                                                               jobject mode, jobject model,
                                                                               jint minValue, jint maxDist,
                                                                               jint numCands, jint phonetics,
                                                                               jint transpose) {
    RinCallFrame frame(env, RESOURCE, "setEditDetect");
    return rin_guard(frame, static_cast<jobjectArray>(nullptr), [&]() -> jobjectArray {
        // Null constants leave the slot's mode and model as they are.
        const char* mode_name = rin_enum_name(env, mode, &frame.scratch);
        const char* model_name = rin_enum_name(env, model, &frame.scratch);
        if (n < 0 || n > 9) {
            frame.throw_result_error("No array returned");
            return nullptr;
        }
        if (mode_name && *mode_name) {
            DastDetectSettings::set_algorithm(n, mode_name, nullptr);
        }
        if (model_name && *model_name) {
            DastDetectSettings::set_algorithm(n, nullptr, model_name);
        }
        // A refused value (256 or more) leaves its place as it was.
        if (minValue != -1) DastDetectSettings::set_min(n, minValue);
        if (maxDist != -1) DastDetectSettings::set_dist(n, maxDist);
        if (numCands != -1) DastDetectSettings::set_cands(n, numCands);
        if (phonetics != -1) DastDetectSettings::set_phonetics(n, phonetics);
        if (transpose != -1) DastDetectSettings::set_transpose(n, transpose);
        const auto slot = DastDetectSettings::record(n);
        char numbers[3][16];
        snprintf(numbers[0], sizeof numbers[0], "%d", slot->min_value);
        snprintf(numbers[1], sizeof numbers[1], "%d", slot->max_dist);
        snprintf(numbers[2], sizeof numbers[2], "%d", slot->num_cands);
        // The two switches come out in the reverse order of their parameters.
        const char* texts[7] = {TeraEval::get_mode_name(slot->mode),
                                TeraEval::get_model_name(slot->model),
                                numbers[0],
                                numbers[1],
                                numbers[2],
                                switch_text(slot->transpose),
                                switch_text(slot->phonetics)};
        jclass string_class = env->FindClass("java/lang/String");
        if (!string_class) {
            return nullptr;
        }
        jobjectArray out = env->NewObjectArray(7, string_class, nullptr);
        env->DeleteLocalRef(string_class);
        for (int i = 0; out && i < 7; i++) {
            jstring s = rin_utf8_to_jstring(env, texts[i]);
            env->SetObjectArrayElement(out, i, s);
            if (s) {
                env->DeleteLocalRef(s);
            }
        }
        return out;
    });
}

JNIEXPORT jintArray JNICALL Java_com_tallimar_rin_DastResource_setGeoDetect(JNIEnv* env, jclass, jint n,
                                                                           jint halfDist, jint hitCircle) {
    RinCallFrame frame(env, RESOURCE, "setGeoDetect");
    return rin_guard(frame, static_cast<jintArray>(nullptr), [&]() -> jintArray {
        if (n < 0 || n > 9) {
            frame.throw_result_error("No array returned");
            return nullptr;
        }
        if (halfDist != -1) set_geo_detect_half_dist(n, halfDist);
        if (hitCircle != -1) set_geo_detect_hit_circle(n, hitCircle);
        const int values[2] = {get_geo_detect_half_dist(n), get_geo_detect_hit_circle(n)};
        return rin_ints_to_int_array(env, 2, values);
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastResource_setGeoDetectHalfDist(JNIEnv* env, jclass, jint n,
                                                                              jint halfDist) {
    return int_native(env, RESOURCE, "setGeoDetectHalfDist",
                      [&](RinCallFrame&) { return set_geo_detect_half_dist(n, halfDist); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastResource_setGeoDetectHitCircle(JNIEnv* env, jclass, jint n,
                                                                               jint hitCircle) {
    return int_native(env, RESOURCE, "setGeoDetectHitCircle",
                      [&](RinCallFrame&) { return set_geo_detect_hit_circle(n, hitCircle); });
}

// ---------------------------------------------------------------- custom recall options

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastResource_setCustomDate(JNIEnv* env, jclass, jobject mode,
                                                                       jstring configuration) {
    return custom_native(env, "setCustomDate", mode, configuration, date_custom);
}
JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastResource_setCustomDouble(JNIEnv* env, jclass, jobject mode,
                                                                         jstring configuration) {
    return custom_native(env, "setCustomDouble", mode, configuration, double_custom);
}
JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastResource_setCustomFlags(JNIEnv* env, jclass, jobject mode,
                                                                        jstring configuration) {
    return custom_native(env, "setCustomFlags", mode, configuration, flags_custom);
}
JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastResource_setCustomPremise(JNIEnv* env, jclass, jobject mode,
                                                                          jstring configuration) {
    return custom_native(env, "setCustomPremise", mode, configuration, set_premise_custom);
}
JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastResource_setCustomPrune(JNIEnv* env, jclass, jobject mode,
                                                                        jstring configuration) {
    return custom_native(env, "setCustomPrune", mode, configuration, set_prune_custom);
}
JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastResource_setCustomSwitch(JNIEnv* env, jclass, jobject mode,
                                                                         jstring configuration) {
    return custom_native(env, "setCustomSwitch", mode, configuration, set_switch_custom);
}
JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastResource_setCustomVote(JNIEnv* env, jclass, jobject mode,
                                                                       jstring configuration) {
    return custom_native(env, "setCustomVote", mode, configuration, set_vote_custom);
}

// ---------------------------------------------------------------- parallelism

// The part counts are clamped to 1 to 64 by the kernel: the stored value is
// the answer. The two switches take any value of 0 or more; a negative one is
// refused before it is stored, so their getters never answer a failure.

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastParallelResource_getNumBuildWorker(JNIEnv* env, jclass) {
    return parallel_get(env, "getNumBuildWorker", DastParallelResource::get_build_worker_threads);
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastParallelResource_setNumBuildWorker(JNIEnv* env, jclass, jint n) {
    return parallel_set(env, "setNumBuildWorker", DastParallelResource::set_build_worker_threads, n, false);
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastParallelResource_getMultifieldCollectParts(JNIEnv* env, jclass) {
    return parallel_get(env, "getMultifieldCollectParts", DastParallelResource::get_multifield_collect_parts);
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastParallelResource_setMultifieldCollectParts(JNIEnv* env, jclass, jint n) {
    return parallel_set(env, "setMultifieldCollectParts", DastParallelResource::set_multifield_collect_parts, n, false);
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastParallelResource_getMultifieldEvalParts(JNIEnv* env, jclass) {
    return parallel_get(env, "getMultifieldEvalParts", DastParallelResource::get_multifield_eval_parts);
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastParallelResource_setMultifieldEvalParts(JNIEnv* env, jclass, jint n) {
    return parallel_set(env, "setMultifieldEvalParts", DastParallelResource::set_multifield_eval_parts, n, false);
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastParallelResource_getFlexFormCollectParts(JNIEnv* env, jclass) {
    return parallel_get(env, "getFlexFormCollectParts", DastParallelResource::get_flexform_collect_parts);
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastParallelResource_setFlexFormCollectParts(JNIEnv* env, jclass, jint n) {
    return parallel_set(env, "setFlexFormCollectParts", DastParallelResource::set_flexform_collect_parts, n, false);
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastParallelResource_getFlexFormEvalParts(JNIEnv* env, jclass) {
    return parallel_get(env, "getFlexFormEvalParts", DastParallelResource::get_flexform_eval_parts);
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastParallelResource_setFlexFormEvalParts(JNIEnv* env, jclass, jint n) {
    return parallel_set(env, "setFlexFormEvalParts", DastParallelResource::set_flexform_eval_parts, n, false);
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastParallelResource_getFlexRegionParallel(JNIEnv* env, jclass) {
    return parallel_get(env, "getFlexRegionParallel", DastParallelResource::get_flex_region_parallel);
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastParallelResource_setFlexRegionParallel(JNIEnv* env, jclass, jint n) {
    return parallel_set(env, "setFlexRegionParallel", DastParallelResource::set_flex_region_parallel, n, true);
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastParallelResource_getSingleFieldParallel(JNIEnv* env, jclass) {
    return parallel_get(env, "getSingleFieldParallel", DastParallelResource::get_single_field_parallel);
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastParallelResource_setSingleFieldParallel(JNIEnv* env, jclass, jint n) {
    return parallel_set(env, "setSingleFieldParallel", DastParallelResource::set_single_field_parallel, n, true);
}


JNIEXPORT void JNICALL Java_com_tallimar_rin_DastParallelResource_copyInstance(JNIEnv* env, jobject jobj,
                                                                              jobject source) {
    rin_copy_instance(env, jobj, source, PARALLEL, RIN_PACKAGE "DastParallelResource");
}

JNIEXPORT void JNICALL Java_com_tallimar_rin_DastParallelResource_destroy(JNIEnv* env, jobject jobj,
                                                                         jboolean force) {
    rin_destroy(env, jobj, force, PARALLEL, RIN_PACKAGE "DastParallelResource");
}

}  // extern "C"
