// The natives of DastSession that list, add, read and tune session fields:
// names, indexes, methods, modes and queries, weights, rescale thresholds and
// shapes, penalties, default values and the alias display of each field.
// Fields are named in most natives and indexed (0-based) in getFieldName,
// getFieldMode and getFieldQuery; an unknown field changes nothing.
#include <vector>

#include "com_tallimar_rin_DastSession.h"
#include "dare/session/dare_multi_query.h"
#include "dare/session/dare_session.h"
#include "rin/convert.h"
#include "rin/rin.h"
#include "rin_classes.h"
#include "rin_natives.h"

namespace {

constexpr const char* kClass = "DastSession";
constexpr const char* kPath = RIN_PACKAGE "DastSession";

DastSession* session_of(RinCallFrame& frame, jobject jobj) {
    return rin_self_object<DastSession>(frame, jobj, kPath);
}

template <class F>
jint int_native(JNIEnv* env, jobject jobj, const char* method, F&& body) {
    return rin_self_int<session_of>(env, jobj, kClass, method, 1, body);
}

template <class F>
jstring string_native(JNIEnv* env, jobject jobj, const char* method, F&& body) {
    return rin_self_string<session_of>(env, jobj, kClass, method, 1, body);
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSession_addSessionField(JNIEnv* env, jobject jobj,
                                                                         jstring field, jstring index) {
    return int_native(env, jobj, "addSessionField", [&](RinCallFrame& f, DastSession* s) {
        const char* name = f.utf8(field, "fieldName");
        const char* base_field = f.utf8(index, "indexField");
        // A 129th field is refused by the session (-1).
        return s->add_session_field(name, base_field);
    });
}

JNIEXPORT jobjectArray JNICALL Java_com_tallimar_rin_DastSession_getFieldNames(JNIEnv* env, jobject jobj) {
    RinCallFrame frame(env, kClass, "getFieldNames");
    return rin_guard(frame, jobjectArray(nullptr), [&]() -> jobjectArray {
        DastSession* s = session_of(frame, jobj);
        const int n = s->num_fields();
        std::vector<const char*> names(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            names[static_cast<size_t>(i)] = s->config().get_field_name(i);
        }
        jobjectArray out = n > 0 ? rin_utf8_to_string_array(env, n, names.data()) : nullptr;
        if (!out && frame.check) {
            frame.throw_result_error("No array returned");
        }
        return out;
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSession_getNumFields(JNIEnv* env, jobject jobj) {
    RinCallFrame frame(env, kClass, "getNumFields", 1, 0);
    return rin_guard(frame, -1, [&] { return session_of(frame, jobj)->num_fields(); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSession_getNumBuildFields(JNIEnv* env, jobject jobj) {
    return int_native(env, jobj, "getNumBuildFields",
                      [](RinCallFrame&, DastSession* s) { return s->get_num_build_fields(); });
}

JNIEXPORT jstring JNICALL Java_com_tallimar_rin_DastSession_getFieldName(JNIEnv* env, jobject jobj,
                                                                         jint index) {
    return string_native(env, jobj, "getFieldName",
                         [&](RinCallFrame&, DastSession* s) { return s->config().get_field_name(index); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSession_getFieldIndex(JNIEnv* env, jobject jobj,
                                                                       jstring field) {
    return int_native(env, jobj, "getFieldIndex", [&](RinCallFrame& f, DastSession* s) {
        return s->config().get_field_index(f.utf8(field, "fieldName"));
    });
}

JNIEXPORT jstring JNICALL Java_com_tallimar_rin_DastSession_getFieldMethod(JNIEnv* env, jobject jobj,
                                                                           jstring field) {
    return string_native(env, jobj, "getFieldMethod", [&](RinCallFrame& f, DastSession* s) {
        return s->config().get_field_method(f.utf8(field, "fieldName"));
    });
}

JNIEXPORT jobject JNICALL Java_com_tallimar_rin_DastSession_getFieldMode(JNIEnv* env, jobject jobj,
                                                                         jint index) {
    RinCallFrame frame(env, kClass, "getFieldMode", 1, 0);
    return rin_guard(frame, jobject(nullptr), [&]() -> jobject {
        const char* name = session_of(frame, jobj)->config().get_field_mode(index);
        return name ? rin_enum_value_of(env, RIN_PACKAGE "DastSession$Mode", name) : nullptr;
    });
}

JNIEXPORT jstring JNICALL Java_com_tallimar_rin_DastSession_getFieldQuery(JNIEnv* env, jobject jobj,
                                                                          jint index) {
    return string_native(env, jobj, "getFieldQuery",
                         [&](RinCallFrame&, DastSession* s) { return s->config().get_field_query(index); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSession_getFieldNumUnique(JNIEnv* env, jobject jobj,
                                                                           jstring field) {
    return int_native(env, jobj, "getFieldNumUnique", [&](RinCallFrame& f, DastSession* s) {
        return s->get_field_num_unique(f.utf8(field, "fieldName"));
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSession_getFieldPenalty(JNIEnv* env, jobject jobj,
                                                                         jstring field) {
    return int_native(env, jobj, "getFieldPenalty", [&](RinCallFrame& f, DastSession* s) {
        return s->config().get_field_penalty(f.utf8(field, "field"));
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSession_getFieldProperties(JNIEnv* env, jobject jobj,
                                                                            jstring field) {
    return int_native(env, jobj, "getFieldProperties", [&](RinCallFrame& f, DastSession* s) {
        return s->config().get_field_properties(f.utf8(field, "fieldName"));
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSession_getFieldRescale(JNIEnv* env, jobject jobj,
                                                                         jstring field) {
    return int_native(env, jobj, "getFieldRescale", [&](RinCallFrame& f, DastSession* s) {
        return s->config().get_field_rescale(f.utf8(field, "field"));
    });
}

JNIEXPORT jstring JNICALL Java_com_tallimar_rin_DastSession_getFieldShape(JNIEnv* env, jobject jobj,
                                                                          jstring field) {
    return string_native(env, jobj, "getFieldShape", [&](RinCallFrame& f, DastSession* s) {
        return s->config().get_field_shape(f.utf8(field, "field"));
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSession_getFieldWeight(JNIEnv* env, jobject jobj,
                                                                        jstring field) {
    return int_native(env, jobj, "getFieldWeight", [&](RinCallFrame& f, DastSession* s) {
        return s->get_field_weight(f.utf8(field, "fieldName"));
    });
}

JNIEXPORT jobject JNICALL Java_com_tallimar_rin_DastSession_getFieldDisplay(JNIEnv* env, jobject jobj,
                                                                            jstring field) {
    RinCallFrame frame(env, kClass, "getFieldDisplay", 1, 0);
    return rin_guard(frame, jobject(nullptr), [&]() -> jobject {
        DastSession* s = session_of(frame, jobj);
        const char* name = s->get_field_display(frame.utf8(field, "fieldName"));
        return name ? rin_enum_value_of(env, RIN_PACKAGE "DastSession$AliasDisplay", name) : nullptr;
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSession_setFieldDisplay(JNIEnv* env, jobject jobj,
                                                                         jstring field, jobject display) {
    return int_native(env, jobj, "setFieldDisplay", [&](RinCallFrame& f, DastSession* s) {
        const char* name = f.utf8(field, "fieldName");
        const char* mode =
            get_alias_display_name(rin_required_enum(f, rin_enum_alias_display, display, "display"));
        return mode ? s->set_field_display(name, mode) : -1;
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSession_setFieldDefValue(JNIEnv* env, jobject jobj,
                                                                          jstring field, jint value) {
    return int_native(env, jobj, "setFieldDefValue", [&](RinCallFrame& f, DastSession* s) {
        const char* name = f.utf8(field, "field");
        return s->get_field(name) ? s->set_field_def_value(name, value) : -1;
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSession_setFieldPenalty(JNIEnv* env, jobject jobj,
                                                                         jstring field, jint penalty) {
    return int_native(env, jobj, "setFieldPenalty", [&](RinCallFrame& f, DastSession* s) {
        const char* name = f.utf8(field, "field");
        return s->get_field(name) ? s->set_field_penalty(name, penalty) : -1;
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSession_setFieldRescale(JNIEnv* env, jobject jobj,
                                                                         jstring field, jint rescale) {
    return int_native(env, jobj, "setFieldRescale", [&](RinCallFrame& f, DastSession* s) {
        return s->config().set_field_rescale(f.utf8(field, "field"), rescale);
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSession_setFieldShape(JNIEnv* env, jobject jobj,
                                                                       jstring field, jstring shape) {
    return int_native(env, jobj, "setFieldShape", [&](RinCallFrame& f, DastSession* s) {
        const char* name = f.utf8(field, "field");
        const char* text = f.utf8(shape, "shape");
        // A shape that has no table is refused (-1); the field keeps its own.
        return s->set_field_shape(name, text);
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSession_setFieldWeight(JNIEnv* env, jobject jobj,
                                                                        jstring field, jint weight) {
    return int_native(env, jobj, "setFieldWeight", [&](RinCallFrame& f, DastSession* s) {
        const int index = s->config().get_field_index(f.utf8(field, "field"));
        if (index < 0 || static_cast<unsigned>(weight) > 255u || s->set_field_weight(index, weight) < 0) {
            return -1;
        }
        return static_cast<int>(weight);
    });
}

}  // extern "C"
