// Frame helpers shared by the natives of the Java binding: the adapters the
// functions made from the rows of natives.list call (held kernel objects,
// reporter, enum and array arguments, timed sections, the persistence natives
// dump, load, factory, fromBuffer and toBuffer of the stored classes), and one
// guarded call frame for the natives written by hand.
#pragma once

#include <jni.h>

#include <cstdio>
#include <memory>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "ace/core/time_analysis.h"
#include "ace/io/wrap.h"
#include "rin/convert.h"
#include "rin/rin.h"
#include "rin_classes.h"
#include "tera/compare/eval.h"

// ---- frames ----

// body(frame) inside a frame of class cls and method (owned and check as the
// frame takes them); failure after an exception was raised into Java.
template <class R, class F>
R rin_native(JNIEnv* env, const char* cls, const char* method, int owned, int check, R failure, F&& body) {
    RinCallFrame frame(env, cls, method, owned, check);
    return rin_guard(frame, failure, [&]() -> R { return body(frame); });
}

// An int native: body(frame)'s value through the frame's negative-value
// check (check 0 lets every value pass); -1 after an exception.
template <class F>
jint rin_int_native(JNIEnv* env, const char* cls, const char* method, int check, F&& body) {
    return rin_native(env, cls, method, 1, check, jint(-1),
                      [&](RinCallFrame& f) { return jint(f.check_int(body(f))); });
}

// A timed section of the wall clock around one native (a row's timed=N):
// opened with the native's exported name and number, closed on every way out.
class RinTimedSection {
  public:
    RinTimedSection(const char* name, int number) {
        time_analysis_printf(ACE_TA_WALL, ACE_TA_OPEN, "%s:%d", name, number);
    }
    ~RinTimedSection() { time_analysis_add("---END---", 0, ACE_TA_WALL, ACE_TA_CLOSE, 1, 0); }
    RinTimedSection(const RinTimedSection&) = delete;
    RinTimedSection& operator=(const RinTimedSection&) = delete;
};

// ---- held objects ----

// The kernel object of a held wrapper; a wrapper that holds none (its object
// was given away) is refused as closed.
template <class K>
K* rin_held_object(RinWrap* w) {
    K* k = rin_object<K>(w);
    if (!k) {
        throw RinInvalidObject{};
    }
    return k;
}

// The kernel object of the native's own Java object of class_path (NPE
// "jobj" for null, refused as closed when its wrapper holds none).
template <class K>
K* rin_self_object(RinCallFrame& frame, jobject jobj, const char* class_path) {
    return rin_held_object<K>(frame.self(jobj, class_path));
}

// ---- arguments ----

// An AceReporter argument: its kernel reporter, or null for null unless
// required (NPE name).
inline AceReporter* rin_reporter_arg(RinCallFrame& frame, jobject reporter, const char* name = "reporter",
                                     bool required = false) {
    return rin_object<AceReporter>(frame.arg(reporter, RIN_PACKAGE "AceReporter", name, required));
}

// An argument taken as Java gives it (a row's converter for an argument its
// kernel call reads itself).
template <class T>
T rin_as_is(RinCallFrame&, T value, const char*) {
    return value;
}

// The same for a required argument: NPE with its name for null.
template <class T>
T rin_required_as_is(RinCallFrame& frame, T value, const char* name) {
    frame.require(value, name);
    return value;
}

// The name() of a required enum constant: NPE with its name for null, the
// argument error when its name cannot be read.
inline const char* rin_required_enum_name(RinCallFrame& frame, jobject constant, const char* name) {
    frame.require(constant, name);
    const char* text = rin_enum_name(frame.env, constant, &frame.scratch);
    if (!text) {
        throw RIN_API_ERROR();
    }
    return text;
}

// The kernel code of a required enum constant (its field as field reads
// it): NPE with its name for null.
inline int rin_required_enum(RinCallFrame& frame, RinEnumField& field, jobject constant, const char* name) {
    frame.require(constant, name);
    return field.get(frame.env, constant);
}

// The default model of the comparison mode named by text: MAXIMUM for a
// name that names none, after its report.
inline int rin_default_model(const char* text) {
    int model = TeraEval::MAXIMUM;
    TeraEval::get_enum_mode(text, &model);
    return model;
}

// The code of a required TeraEval.Algo constant (NPE with its name).
inline int rin_algo_code(RinCallFrame& frame, jobject mode, const char* name) {
    return rin_required_enum(frame, rin_enum_algo, mode, name);
}

// The model code of a required TeraEval.Model constant (NPE with its name).
inline int rin_model_code(RinCallFrame& frame, jobject model, const char* name) {
    return rin_required_enum(frame, rin_enum_model, model, name);
}

// The kernel code of a required DastSession.Mode constant (NPE with its name).
inline int rin_mode_arg(RinCallFrame& frame, jobject mode, const char* name) {
    return rin_required_enum(frame, rin_enum_mode, mode, name);
}

// The name() of an enum constant in scratch, or null for a null one.
inline const char* rin_enum_name_or_null(RinCallFrame& frame, jobject constant, const char*) {
    return constant ? rin_enum_name(frame.env, constant, &frame.scratch) : nullptr;
}

// Refuses a null element of the n texts read from the array argument name:
// NPE "name[i]" for the first one.
inline void rin_require_elements(RinCallFrame& frame, char* const* texts, int n, const char* name) {
    for (int i = 0; i < n; i++) {
        if (!texts[i]) {
            int len = std::snprintf(nullptr, 0, "%s[%d]", name, i);
            auto* label = static_cast<char*>(frame.scratch.malloc(len + 1));
            std::snprintf(label, len + 1, "%s[%d]", name, i);
            throw AceNullpointerException(label);
        }
    }
}

// ---- the persistence natives of the stored classes ----
//
// dump, load, factory, fromBuffer and toBuffer of a stored kernel class K
// held by the Java objects of class_path (class cls). The byte-array forms
// read and write object images with rin_wrap_from_byte_array and
// rin_wrap_to_byte_array.

// dump(filename, reporter): the kernel's code through the negative check.
template <class K>
jint rin_dump_native(JNIEnv* env, jobject jobj, const char* cls, const char* class_path, jstring filename,
                     jobject reporter) {
    return rin_int_native(env, cls, "dump", 1, [&](RinCallFrame& f) {
        K* k = rin_self_object<K>(f, jobj, class_path);
        const char* path = f.utf8(filename, "filename");
        return k->dump(path, rin_reporter_arg(f, reporter));
    });
}

// load(filename, map): mapped or read through a stream. A structure whose
// arrays the views of its results point into marks them stale first
// (rebuilds_views).
template <class K>
jint rin_load_native(JNIEnv* env, jobject jobj, const char* cls, const char* class_path, jstring filename,
                     jboolean map, bool rebuilds_views) {
    return rin_int_native(env, cls, "load", 1, [&](RinCallFrame& f) {
        K* k = rin_self_object<K>(f, jobj, class_path);
        const char* path = f.utf8(filename, "filename");
        RinRebuildScope rebuilding(*f.wrap);
        if (rebuilds_views) {
            f.wrap->bump_generation();
        }
        return k->load(path, map ? ACE_LOAD_MAP : ACE_LOAD_READ, AceReporter::use_default());
    });
}

// factory(filename): a new owned K read from an object file of K's type;
// null ("No object returned") when the file holds none.
template <class K>
jobject rin_factory_native(JNIEnv* env, const char* cls, const char* class_path, jstring filename) {
    return rin_native(env, cls, "factory", 1, 1, jobject(nullptr), [&](RinCallFrame& f) {
        const char* path = f.utf8(filename, "filename");
        AceWrap* w = AceWrap::factory_path(path, K::TYPE_NAME);
        auto* k = dynamic_cast<K*>(w);
        if (w && !k) {
            delete w;
        }
        return rin_return_object(f, k, class_path);
    });
}

// fromBuffer(buffer): a new owned K made by make() and read from the bytes
// (NPE "buffer" for null); null ("No object returned") when
// they hold none. A K no Java object took goes through its own deleter.
template <class K, class Make>
jobject rin_from_buffer_native(JNIEnv* env, const char* cls, const char* class_path, jbyteArray buffer,
                               Make&& make) {
    return rin_native(env, cls, "fromBuffer", 1, 1, jobject(nullptr), [&](RinCallFrame& f) {
        f.require(buffer, "buffer");
        struct Drop {
            void operator()(K* k) const { rin_default_delete<K>(k); }
        };
        std::unique_ptr<K, Drop> k(make());
        if (rin_wrap_from_byte_array(env, k.get(), buffer) < 0) {
            k.reset();
        }
        return rin_return_object(f, k.release(), class_path);
    });
}

// toBuffer(): the bytes dump would write, as a new byte[]; null ("No array
// returned") when the object cannot be saved or would not fit a Java array.
template <class K>
jbyteArray rin_to_buffer_native(JNIEnv* env, jobject jobj, const char* cls, const char* class_path) {
    return rin_native(env, cls, "toBuffer", 1, 1, jbyteArray(nullptr), [&](RinCallFrame& f) {
        jbyteArray array = rin_wrap_to_byte_array(env, rin_self_object<K>(f, jobj, class_path));
        if (!array && !env->ExceptionCheck()) {
            f.throw_result_error("No array returned");
        }
        return array;
    });
}
