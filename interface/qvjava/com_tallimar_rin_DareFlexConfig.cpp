// The natives of DareFlexConfig: the settings of a free-form evaluation, made
// free-standing by createInstance or lent by a combination or a session field
// (those borrowed objects keep their owner's wrapper alive).
//
// Every setting and field entry is checked before it is written: a negative
// number, an index outside its table, a mode text that names no call mode and
// a word that names no relevance level are refused with -1 (raised as
// "Negative value returned" unless the native runs with its check off) and
// leave the configuration as it was.
#include "com_tallimar_rin_DareFlexConfig.h"

#include <cstring>
#include <string>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "dare/session/dare_flex_config.h"
#include "dare/session/dare_session.h"
#include "dast/method/call_mode_text.h"
#include "dast/method/dast_options.h"
#include "rin/convert.h"
#include "rin/rin.h"
#include "rin_classes.h"
#include "rin_natives.h"

namespace {

constexpr const char* kClass = "DareFlexConfig";
constexpr const char* kPath = RIN_PACKAGE "DareFlexConfig";
constexpr const char* kSessionPath = RIN_PACKAGE "DastSession";

// A configuration lent by a session lies inside a session field, which a
// new FIELDS section of the session's configuration deletes: it is used only
// while one of the session's fields still holds it.
bool held_by_session(RinWrap* w, const DareFlexConfig* f) {
    if (w->owned || !w->parent || std::strcmp(w->parent->class_path, kSessionPath) != 0) {
        return true;
    }
    const DastSession* s = rin_object<DastSession>(w->parent);
    for (int i = 0; s && i < s->num_fields(); i++) {
        if (s->get_flex_config(i) == f) {
            return true;
        }
    }
    return false;
}

DareFlexConfig* config_of(RinCallFrame& frame, jobject jobj) {
    RinWrap* w = frame.self(jobj, kPath);
    DareFlexConfig* f = rin_object<DareFlexConfig>(w);
    if (!f) {
        throw RinInvalidObject{};
    }
    if (!held_by_session(w, f)) {
        throw RinStaleView{};
    }
    return f;
}

// An int native: body gets the configuration and returns the kernel's value,
// which the frame's check turns into "Negative value returned".
template <class F>
jint int_call(JNIEnv* env, jobject jobj, const char* method, int check, F&& body) {
    return rin_self_int<config_of>(env, jobj, kClass, method, check, body);
}

template <class F>
jstring string_call(JNIEnv* env, jobject jobj, const char* method, F&& body) {
    return rin_self_string<config_of>(env, jobj, kClass, method, 1, body);
}

template <class F>
jboolean bool_call(JNIEnv* env, jobject jobj, const char* method, F&& body) {
    return rin_bool_native(env, kClass, method, [&](RinCallFrame& f) { return body(config_of(f, jobj)); });
}

// The call mode of a text, through ok whether it names one ("noop" and
// "none" name the mode -1 itself); a text that names none is reported with
// the modes there are, which the failed call keeps as its reason.
int call_mode(const char* text, bool* ok) {
    int mode = DastOptions::NOOP;
    std::string message;
    *ok = dast_read_call_mode(text, -1, false, &mode, &message) == 0;
    if (!*ok) AceReporter::printf(AceReporter::use_default(), "%s\n", message.c_str());
    return mode;
}

}  // namespace

extern "C" {

// ---- life cycle ----

JNIEXPORT void JNICALL Java_com_tallimar_rin_DareFlexConfig_createInstance(JNIEnv* env, jobject jobj) {
    RinCallFrame frame(env, kClass, "createInstance");
    rin_guard_void(frame, [&] { rin_attach_new<DareFlexConfig>(env, jobj, new DareFlexConfig, kPath); });
}

JNIEXPORT void JNICALL Java_com_tallimar_rin_DareFlexConfig_copyInstance(JNIEnv* env, jobject jobj,
                                                                         jobject source) {
    rin_copy_instance(env, jobj, source, kClass, kPath);
}

JNIEXPORT void JNICALL Java_com_tallimar_rin_DareFlexConfig_destroy(JNIEnv* env, jobject jobj,
                                                                    jboolean force) {
    rin_destroy(env, jobj, force, kClass, kPath);
}

// ---- model, limits and switches ----

JNIEXPORT jstring JNICALL Java_com_tallimar_rin_DareFlexConfig_getEvalModel(JNIEnv* env, jobject jobj) {
    return string_call(env, jobj, "getEvalModel",
                       [](RinCallFrame&, DareFlexConfig* f) { return f->get_eval_model_name(); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DareFlexConfig_setEvalModel(JNIEnv* env, jobject jobj,
                                                                         jobject model) {
    return int_call(env, jobj, "setEvalModel", 1, [&](RinCallFrame& frame, DareFlexConfig* f) {
        return f->set_eval_model(rin_required_enum_name(frame, model, "model"));
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DareFlexConfig_getMinValue(JNIEnv* env, jobject jobj) {
    return int_call(env, jobj, "getMinValue", 1,
                    [](RinCallFrame&, DareFlexConfig* f) { return f->get_min_value(); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DareFlexConfig_setMinValue(JNIEnv* env, jobject jobj,
                                                                        jint value) {
    return int_call(env, jobj, "setMinValue", 1, [value](RinCallFrame&, DareFlexConfig* f) {
        return rin_store_non_negative(value, [f](int v) { return f->set_min_value(v); });
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DareFlexConfig_getMaxDistance(JNIEnv* env, jobject jobj) {
    return int_call(env, jobj, "getMaxDistance", 1,
                    [](RinCallFrame&, DareFlexConfig* f) { return f->get_max_dist(); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DareFlexConfig_setMaxDistance(JNIEnv* env, jobject jobj,
                                                                           jint value) {
    return int_call(env, jobj, "setMaxDistance", 1, [value](RinCallFrame&, DareFlexConfig* f) {
        return rin_store_non_negative(value, [f](int v) { return f->set_max_dist(v); });
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DareFlexConfig_getNumSuggestions(JNIEnv* env, jobject jobj) {
    return int_call(env, jobj, "getNumSuggestions", 1,
                    [](RinCallFrame&, DareFlexConfig* f) { return f->get_num_cands(); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DareFlexConfig_setNumSuggestions(JNIEnv* env, jobject jobj,
                                                                              jint value) {
    return int_call(env, jobj, "setNumSuggestions", 1, [value](RinCallFrame&, DareFlexConfig* f) {
        return rin_store_non_negative(value, [f](int v) { return f->set_num_cands(v); });
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DareFlexConfig_getNumRegions(JNIEnv* env, jobject jobj) {
    return int_call(env, jobj, "getNumRegions", 1,
                    [](RinCallFrame&, DareFlexConfig* f) { return f->get_num_regions(); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DareFlexConfig_setNumRegions(JNIEnv* env, jobject jobj,
                                                                          jint value) {
    return int_call(env, jobj, "setNumRegions", 1, [value](RinCallFrame&, DareFlexConfig* f) {
        return rin_store_non_negative(value, [f](int v) { return f->set_num_regions(v); });
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DareFlexConfig_getPessimism(JNIEnv* env, jobject jobj) {
    return int_call(env, jobj, "getPessimism", 1,
                    [](RinCallFrame&, DareFlexConfig* f) { return f->get_pessimism(); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DareFlexConfig_setPessimism(JNIEnv* env, jobject jobj,
                                                                         jint value) {
    return int_call(env, jobj, "setPessimism", 1, [value](RinCallFrame&, DareFlexConfig* f) {
        return rin_store_non_negative(value, [f](int v) { return f->set_pessimism(v); });
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DareFlexConfig_getExtraWeight(JNIEnv* env, jobject jobj) {
    return int_call(env, jobj, "getExtraWeight", 1,
                    [](RinCallFrame&, DareFlexConfig* f) { return f->get_extra_char_weight(); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DareFlexConfig_setExtraWeight(JNIEnv* env, jobject jobj,
                                                                           jint value) {
    return int_call(env, jobj, "setExtraWeight", 1, [value](RinCallFrame&, DareFlexConfig* f) {
        return rin_store_non_negative(value, [f](int v) { return f->set_extra_weight(v); });
    });
}

JNIEXPORT jboolean JNICALL Java_com_tallimar_rin_DareFlexConfig_doCompletion(JNIEnv* env, jobject jobj) {
    return bool_call(env, jobj, "doCompletion", [](DareFlexConfig* f) { return f->do_completion(); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DareFlexConfig_setCompletion(JNIEnv* env, jobject jobj,
                                                                          jboolean on) {
    return int_call(env, jobj, "setCompletion", 1, [on](RinCallFrame&, DareFlexConfig* f) {
        f->set_completion(on != 0);
        return f->get_flags();
    });
}

JNIEXPORT jboolean JNICALL Java_com_tallimar_rin_DareFlexConfig_doDedup(JNIEnv* env, jobject jobj) {
    return bool_call(env, jobj, "doDedup", [](DareFlexConfig* f) { return f->do_dedup(); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DareFlexConfig_setDedup(JNIEnv* env, jobject jobj, jboolean on) {
    return int_call(env, jobj, "setDedup", 1, [on](RinCallFrame&, DareFlexConfig* f) {
        f->set_dedup(on != 0);
        return f->get_flags();
    });
}

JNIEXPORT jboolean JNICALL Java_com_tallimar_rin_DareFlexConfig_useRegionDetect(JNIEnv* env, jobject jobj) {
    return bool_call(env, jobj, "useRegionDetect", [](DareFlexConfig* f) { return f->use_region_detect(); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DareFlexConfig_setRegionDetect(JNIEnv* env, jobject jobj,
                                                                            jboolean on) {
    return int_call(env, jobj, "setRegionDetect", 1, [on](RinCallFrame&, DareFlexConfig* f) {
        f->set_region_detect(on != 0);
        return f->get_flags();
    });
}

// ---- input fields ----

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DareFlexConfig_getNumInputs(JNIEnv* env, jobject jobj) {
    return int_call(env, jobj, "getNumInputs", 1,
                    [](RinCallFrame&, DareFlexConfig* f) { return f->get_num_inputs(); });
}

JNIEXPORT jstring JNICALL Java_com_tallimar_rin_DareFlexConfig_getInputName(JNIEnv* env, jobject jobj,
                                                                            jint index) {
    return string_call(env, jobj, "getInputName",
                       [index](RinCallFrame&, DareFlexConfig* f) { return f->get_input_name(index); });
}

JNIEXPORT jstring JNICALL Java_com_tallimar_rin_DareFlexConfig_getDefaultMode(JNIEnv* env, jobject jobj,
                                                                              jint index) {
    return string_call(env, jobj, "getDefaultMode",
                       [index](RinCallFrame&, DareFlexConfig* f) { return f->get_input_mode(index); });
}

JNIEXPORT jstring JNICALL Java_com_tallimar_rin_DareFlexConfig_getDefaultString(JNIEnv* env, jobject jobj,
                                                                                jint index) {
    return string_call(env, jobj, "getDefaultString",
                       [index](RinCallFrame&, DareFlexConfig* f) { return f->get_input_string(index); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DareFlexConfig_setDefaultMode(JNIEnv* env, jobject jobj,
                                                                           jint index, jstring mode) {
    return int_call(env, jobj, "setDefaultMode", 1, [&](RinCallFrame& frame, DareFlexConfig* f) {
        const char* text = frame.utf8(mode, "mode");
        bool ok = false;
        const int m = call_mode(text, &ok);
        return ok && f->get_input(index) ? f->set_input_mode_index(index, m) : -1;
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DareFlexConfig_setDefaultString(JNIEnv* env, jobject jobj,
                                                                             jint index, jstring value) {
    return int_call(env, jobj, "setDefaultString", 1, [&](RinCallFrame& frame, DareFlexConfig* f) {
        const char* text = frame.utf8(value, "value");
        return f->set_input_string_index(index, text);
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DareFlexConfig_setDefaultInputMode(JNIEnv* env, jobject jobj,
                                                                                jstring inputName,
                                                                                jstring mode) {
    return int_call(env, jobj, "setDefaultInputMode", 1, [&](RinCallFrame& frame, DareFlexConfig* f) {
        const char* text = frame.utf8(mode, "mode");
        const char* name = frame.utf8(inputName, "inputName");
        bool ok = false;
        const int m = call_mode(text, &ok);
        return ok ? f->set_input_mode(name, m, AceReporter::use_default()) : -1;
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DareFlexConfig_setDefaultInputString(JNIEnv* env, jobject jobj,
                                                                                  jstring inputName,
                                                                                  jstring value) {
    return int_call(env, jobj, "setDefaultInputString", 1, [&](RinCallFrame& frame, DareFlexConfig* f) {
        const char* text = frame.utf8(value, "value");
        const char* name = frame.utf8(inputName, "inputName");
        return f->set_input_string(name, text, AceReporter::use_default());
    });
}

// ---- output fields ----

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DareFlexConfig_getNumFlexOutputFields(JNIEnv* env,
                                                                                   jobject jobj) {
    return int_call(env, jobj, "getNumFlexOutputFields", 1,
                    [](RinCallFrame&, DareFlexConfig* f) { return f->get_num_outputs(); });
}

JNIEXPORT jstring JNICALL Java_com_tallimar_rin_DareFlexConfig_getFlexOutputFieldName(JNIEnv* env,
                                                                                      jobject jobj,
                                                                                      jint index) {
    return string_call(env, jobj, "getFlexOutputFieldName",
                       [index](RinCallFrame&, DareFlexConfig* f) { return f->get_output_name(index); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DareFlexConfig_getFlexOutputFieldWeight(JNIEnv* env,
                                                                                     jobject jobj,
                                                                                     jint index) {
    return int_call(env, jobj, "getFlexOutputFieldWeight", 1,
                    [index](RinCallFrame&, DareFlexConfig* f) { return f->get_output_weight(index); });
}

JNIEXPORT jboolean JNICALL Java_com_tallimar_rin_DareFlexConfig_getFlexOutputAdditive(JNIEnv* env,
                                                                                      jobject jobj,
                                                                                      jint index) {
    return bool_call(env, jobj, "getFlexOutputAdditive",
                     [index](DareFlexConfig* f) { return f->get_output_additive(index) > 0; });
}

JNIEXPORT jstring JNICALL Java_com_tallimar_rin_DareFlexConfig_getFlexOutputRelevance(JNIEnv* env,
                                                                                      jobject jobj,
                                                                                      jint index) {
    return string_call(env, jobj, "getFlexOutputRelevance",
                       [index](RinCallFrame&, DareFlexConfig* f) { return f->get_relevance_level(index); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DareFlexConfig_setFlexOutputFieldWeight(JNIEnv* env,
                                                                                     jobject jobj, jint index,
                                                                                     jint weight) {
    return int_call(env, jobj, "setFlexOutputFieldWeight", 1, [=](RinCallFrame&, DareFlexConfig* f) {
        return rin_store_non_negative(weight, [=](int w) { return f->set_output_weight_index(index, w); });
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DareFlexConfig_setFlexOutputAdditive(JNIEnv* env, jobject jobj,
                                                                                  jint index,
                                                                                  jboolean additive) {
    return int_call(env, jobj, "setFlexOutputAdditive", 1, [=](RinCallFrame&, DareFlexConfig* f) {
        return f->set_output_additive_index(index, additive ? 1 : 0);
    });
}

// A word that names no level answers -1 without an exception; an index
// outside the table raises.
JNIEXPORT jint JNICALL Java_com_tallimar_rin_DareFlexConfig_setFlexOutputRelevance(JNIEnv* env, jobject jobj,
                                                                                   jint index,
                                                                                   jstring relevance) {
    return int_call(env, jobj, "setFlexOutputRelevance", 1, [&](RinCallFrame& frame, DareFlexConfig* f) {
        const char* word = frame.utf8(relevance, "relevance");
        if (!f->get_output(index)) {
            return -1;
        }
        frame.check = 0;
        return f->set_output_relevance_index(index, word, AceReporter::use_default());
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DareFlexConfig_setFlexFormOutputWeight(JNIEnv* env, jobject jobj,
                                                                                    jstring outputName,
                                                                                    jint weight) {
    return int_call(env, jobj, "setFlexFormOutputWeight", 1, [&](RinCallFrame& frame, DareFlexConfig* f) {
        const char* name = frame.utf8(outputName, "outputName");
        return rin_store_non_negative(
            weight, [&](int w) { return f->set_output_weight(name, w, AceReporter::use_default()); });
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DareFlexConfig_setFlexFormOutputAdditive(JNIEnv* env,
                                                                                      jobject jobj,
                                                                                      jstring outputName,
                                                                                      jboolean additive) {
    return int_call(env, jobj, "setFlexFormOutputAdditive", 1, [&](RinCallFrame& frame, DareFlexConfig* f) {
        const char* name = frame.utf8(outputName, "outputName");
        return f->set_output_additive(name, additive ? 1 : 0, AceReporter::use_default());
    });
}

// A word that names no level fails (the kernel reports it and keeps the level).
JNIEXPORT jint JNICALL Java_com_tallimar_rin_DareFlexConfig_setFlexFormOutputRelevance(JNIEnv* env,
                                                                                       jobject jobj,
                                                                                       jstring outputName,
                                                                                       jstring relevance) {
    return int_call(env, jobj, "setFlexFormOutputRelevance", 1, [&](RinCallFrame& frame, DareFlexConfig* f) {
        const char* word = frame.utf8(relevance, "relevance");
        const char* name = frame.utf8(outputName, "outputName");
        const int r = f->set_output_relevance(name, word, AceReporter::use_default());
        return r < 0 || DareFlexConfig::relevance_of(word) < 0 ? -1 : r;
    });
}

}  // extern "C"
