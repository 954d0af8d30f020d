// The natives of DastCombination: a fixed form (weighted session fields joined
// by a logic) or a flex form (a DareFlexConfig), made free-standing by
// createInstance or lent by a session (a borrowed object keeps the session's
// wrapper alive).
//
// Weights and limits are checked before anything is stored: set refuses the
// whole table when one weight lies outside 0..255, and the three limits are
// never stored negative. A session reads one field entry per session field,
// so set and copy never give a session's combination another field count.
#include "com_tallimar_rin_DastCombination.h"

#include <cstdio>
#include <cstring>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "dare/session/dare_combination.h"
#include "dare/session/dare_session.h"
#include "rin/convert.h"
#include "rin/rin.h"
#include "rin_classes.h"
#include "rin_natives.h"

namespace {

constexpr const char* kClass = "DastCombination";
constexpr const char* kPath = RIN_PACKAGE "DastCombination";
constexpr const char* kFlexPath = RIN_PACKAGE "DareFlexConfig";
constexpr const char* kSessionPath = RIN_PACKAGE "DastSession";

DastCombination* combination_of(RinWrap* w) {
    return rin_held_object<DastCombination>(w);
}

// Whether the combination of wrapper w may hold n field entries: any number
// for a free-standing one, the session's field count for one a session lent.
bool fits(RinWrap* w, int n) {
    for (RinWrap* p = w->owned ? nullptr : w->parent; p; p = p->owned ? nullptr : p->parent) {
        if (std::strcmp(p->class_path, kSessionPath) == 0) {
            const DastSession* s = rin_object<DastSession>(p);
            return s && s->num_fields() == n;
        }
    }
    return true;
}

int sum_weights(const DastCombination* c) {
    if (c->is_flex()) {
        return -1;
    }
    const DareFixedConfig* f = c->get_fixed_config();
    int sum = 0;
    for (int i = 0; i < f->num_fields(); i++) {
        sum += f->field(i)->weight;
    }
    return sum;
}

const DareFixedInputField* field_of(const DastCombination* c, int i) {
    return c->is_flex() ? nullptr : c->get_fixed_config()->field(i);
}

template <class F>
jint int_call(JNIEnv* env, jobject jobj, const char* method, int check, F&& body) {
    return rin_int_native(env, kClass, method, check, [&](RinCallFrame& f) {
        RinWrap* w = f.self(jobj, kPath);
        return body(f, w, combination_of(w));
    });
}

template <class F>
jstring string_call(JNIEnv* env, jobject jobj, const char* method, int check, F&& body) {
    return rin_string_native(env, kClass, method, check,
                             [&](RinCallFrame& f) { return body(f, combination_of(f.self(jobj, kPath))); });
}

}  // namespace

extern "C" {

JNIEXPORT void JNICALL Java_com_tallimar_rin_DastCombination_createInstance(JNIEnv* env, jobject jobj) {
    RinCallFrame frame(env, kClass, "createInstance");
    rin_guard_void(frame, [&] { rin_attach_new<DastCombination>(env, jobj, new DastCombination, kPath); });
}

JNIEXPORT void JNICALL Java_com_tallimar_rin_DastCombination_copyInstance(JNIEnv* env, jobject jobj,
                                                                          jobject source) {
    rin_copy_instance(env, jobj, source, kClass, kPath);
}

JNIEXPORT void JNICALL Java_com_tallimar_rin_DastCombination_destroy(JNIEnv* env, jobject jobj,
                                                                     jboolean force) {
    rin_destroy(env, jobj, force, kClass, kPath);
}

// Takes kind, name, collection threshold and the settings of that kind, with
// copies of every text (the copy outlives the source).
JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastCombination_copy(JNIEnv* env, jobject jobj, jobject combi) {
    return int_call(env, jobj, "copy", 1, [&](RinCallFrame& frame, RinWrap* w, DastCombination* c) {
        RinWrap* ow = frame.arg(combi, kPath, "combi", true);
        frame.lock_also(ow);
        const DastCombination* other = combination_of(ow);
        if (!other->is_flex() && !fits(w, other->get_fixed_config()->num_fields())) {
            return -1;
        }
        c->copy(*other, AceReporter::use_default());
        return 0;
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastCombination_set(JNIEnv* env, jobject jobj, jint id,
                                                                 jintArray weights, jint minQuality,
                                                                 jint maxDistance, jint numSuggs,
                                                                 jint collectThresh) {
    return int_call(env, jobj, "set", 1, [&](RinCallFrame& frame, RinWrap* w, DastCombination* c) {
        frame.require(weights, "weights");
        int n = 0;
        const int* values = rin_int_array_copy(env, weights, &n, &frame.scratch);
        if (c->is_flex() || !fits(w, n) || minQuality < 0 || maxDistance < 0 || numSuggs < 0) {
            return -1;
        }
        // Every weight is checked before the table is touched; the first one
        // refused is reported as the kernel reports it.
        for (int i = 0; i < n; i++) {
            if (values[i] < 0 || values[i] > 255) {
                char name[16];
                snprintf(name, sizeof name, "%d", i);
                DareFixedInputField probe;
                probe.name = name;
                probe.set_field_weight(values[i], AceReporter::use_default());
                return -1;
            }
        }
        // The limits given belong to the fixed form: the flex form keeps its own.
        DareFlexConfig* flex = c->get_flex_config();
        const int flexMin = flex->get_min_value(), flexDist = flex->get_max_dist(),
                  flexCands = flex->get_num_cands();
        const int r = c->set(id, n, values, minQuality, maxDistance, numSuggs, collectThresh,
                             AceReporter::use_default());
        flex->set_min_value(flexMin);
        flex->set_max_dist(flexDist);
        flex->set_num_cands(flexCands);
        return r;
    });
}

JNIEXPORT jstring JNICALL Java_com_tallimar_rin_DastCombination_getName(JNIEnv* env, jobject jobj) {
    return string_call(env, jobj, "getName", 1,
                       [](RinCallFrame&, DastCombination* c) { return c->get_name(); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastCombination_getId(JNIEnv* env, jobject jobj) {
    return int_call(env, jobj, "getId", 1,
                    [](RinCallFrame&, RinWrap*, DastCombination* c) { return c->get_id(); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastCombination_getCollectThresh(JNIEnv* env, jobject jobj) {
    return int_call(env, jobj, "getCollectThresh", 0,
                    [](RinCallFrame&, RinWrap*, DastCombination* c) { return c->collectionThreshold; });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastCombination_setCollectThresh(JNIEnv* env, jobject jobj,
                                                                              jint value) {
    return int_call(env, jobj, "setCollectThresh", 0, [value](RinCallFrame&, RinWrap*, DastCombination* c) {
        return c->collectionThreshold = value;
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastCombination_getMinQuality(JNIEnv* env, jobject jobj) {
    return int_call(env, jobj, "getMinQuality", 1,
                    [](RinCallFrame&, RinWrap*, DastCombination* c) { return c->get_min_quality(); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastCombination_setMinQuality(JNIEnv* env, jobject jobj,
                                                                           jint value) {
    return int_call(env, jobj, "setMinQuality", 1, [value](RinCallFrame&, RinWrap*, DastCombination* c) {
        return rin_store_non_negative(value, [c](int v) { return c->set_min_quality(v); });
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastCombination_getMaxDistance(JNIEnv* env, jobject jobj) {
    return int_call(env, jobj, "getMaxDistance", 1,
                    [](RinCallFrame&, RinWrap*, DastCombination* c) { return c->get_max_distance(); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastCombination_setMaxDistance(JNIEnv* env, jobject jobj,
                                                                            jint value) {
    return int_call(env, jobj, "setMaxDistance", 1, [value](RinCallFrame&, RinWrap*, DastCombination* c) {
        return rin_store_non_negative(value, [c](int v) { return c->set_max_distance(v); });
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastCombination_getNumSuggs(JNIEnv* env, jobject jobj) {
    return int_call(env, jobj, "getNumSuggs", 1,
                    [](RinCallFrame&, RinWrap*, DastCombination* c) { return c->get_num_suggs(); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastCombination_setNumSuggs(JNIEnv* env, jobject jobj,
                                                                         jint value) {
    return int_call(env, jobj, "setNumSuggs", 1, [value](RinCallFrame&, RinWrap*, DastCombination* c) {
        return rin_store_non_negative(value, [c](int v) { return c->set_num_suggs(v); });
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastCombination_getNumFields(JNIEnv* env, jobject jobj) {
    return int_call(env, jobj, "getNumFields", 1, [](RinCallFrame&, RinWrap*, DastCombination* c) {
        return c->is_flex() ? -1 : c->get_fixed_config()->num_fields();
    });
}

JNIEXPORT jstring JNICALL Java_com_tallimar_rin_DastCombination_getFieldName(JNIEnv* env, jobject jobj,
                                                                             jint index) {
    return string_call(env, jobj, "getFieldName", 1, [index](RinCallFrame&, DastCombination* c) {
        const DareFixedInputField* f = field_of(c, index);
        return f ? f->name : nullptr;
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastCombination_setFieldName(JNIEnv* env, jobject jobj,
                                                                          jint index, jstring name) {
    return int_call(env, jobj, "setFieldName", 1, [&](RinCallFrame& frame, RinWrap*, DastCombination* c) {
        const char* text = frame.utf8(name, "name");
        return c->set_field_name(index, text);
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastCombination_getFieldWeight(JNIEnv* env, jobject jobj,
                                                                            jint index) {
    return int_call(env, jobj, "getFieldWeight", 1, [index](RinCallFrame&, RinWrap*, DastCombination* c) {
        const DareFixedInputField* f = field_of(c, index);
        return f ? f->weight : -1;
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastCombination_setFieldWeight(JNIEnv* env, jobject jobj,
                                                                            jint index, jint weight) {
    return int_call(env, jobj, "setFieldWeight", 1, [=](RinCallFrame&, RinWrap*, DastCombination* c) {
        return c->set_field_weight(index, weight, AceReporter::use_default());
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastCombination_getSumWeights(JNIEnv* env, jobject jobj) {
    return int_call(env, jobj, "getSumWeights", 1,
                    [](RinCallFrame&, RinWrap*, DastCombination* c) { return sum_weights(c); });
}

JNIEXPORT jstring JNICALL Java_com_tallimar_rin_DastCombination_getLogic(JNIEnv* env, jobject jobj) {
    return string_call(env, jobj, "getLogic", 0, [](RinCallFrame&, DastCombination* c) {
        return c->is_flex() ? nullptr : c->get_fixed_config()->get_logic_text();
    });
}

// A logic that does not parse is refused and leaves the logic in force.
JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastCombination_setLogic(JNIEnv* env, jobject jobj,
                                                                      jstring logic) {
    return int_call(env, jobj, "setLogic", 1, [&](RinCallFrame& frame, RinWrap*, DastCombination* c) {
        const char* text = frame.utf8(logic, "logic");
        return c->set_logic(text, AceReporter::use_default());
    });
}

// The configuration inside the combination, lent: the new object keeps this
// combination's wrapper alive.
JNIEXPORT jobject JNICALL Java_com_tallimar_rin_DastCombination_getFlexConfig(JNIEnv* env, jobject jobj) {
    RinCallFrame frame(env, kClass, "getFlexConfig", 0);
    return rin_guard(frame, jobject(nullptr), [&] {
        DastCombination* c = combination_of(frame.self(jobj, kPath));
        return rin_return_lent(frame, c->get_flex_config(), kFlexPath);
    });
}

}  // extern "C"
