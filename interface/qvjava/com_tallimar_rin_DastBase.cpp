// The natives of DastBase: a base defined by field names, its fields given
// types, global aliases and the recall options of a standard method, built
// from a data file with its access files, stored, loaded or mapped, and moved
// through a Java byte[].
//
// Changes of structure (field configuration, builds, access files, loads) are
// refused while sessions or templates hold the base: they keep pointers into
// its fields. A load reads into a new base and takes its place only on
// success, so a failed load leaves the base as it was.
#include "com_tallimar_rin_DastBase.h"

#include <cfloat>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "dast/base/dast_base_host.h"
#include "dast/method/dast_magic_constructor.h"
#include "dast/method/dast_method.h"
#include "dast/method/dast_storage_type.h"
#include "rin/alias_reader.h"
#include "rin/convert.h"
#include "rin/rin.h"
#include "rin_classes.h"
#include "rin_natives.h"
#include "tera/text/map.h"

namespace {

constexpr const char* kClass = "DastBase";
constexpr const char* kPath = RIN_PACKAGE "DastBase";
constexpr const char* kMapPath = RIN_PACKAGE "TeraMap";
// The name failed checks of this file give as their source.
constexpr const char* kSource = "rin_base";

DastBase* base_of(RinWrap* w) {
    return rin_object<DastBase>(w);
}

DastBase* self_base(RinCallFrame& frame, jobject jobj) {
    return base_of(frame.self(jobj, kPath));
}

// An int native on the base: body(frame, base) through the negative check.
template <class F>
jint base_int(JNIEnv* env, jobject jobj, const char* method, F&& body) {
    return rin_self_int<self_base>(env, jobj, kClass, method, 1, body);
}

// Deletes a base that no Java object took.
struct BaseDrop {
    void operator()(DastBase* b) const { DastBaseRecall::release(b); }
};
using BaseHolder = std::unique_ptr<DastBase, BaseDrop>;

// A method of a fixed kind from the method registry with its default
// options, then its build options (build_expr names the call in a failed
// check) and its recall options. Null (after the check report) when a step
// fails.
DastBaseMethod* fixed_method(const char* kind, const char* build, const TeraMap* map, const char* build_expr,
                             const char* recall, const char* recall_expr) {
    std::unique_ptr<DastBaseMethod> method(MagicConstructor<DastBaseMethod>::produce_by_name(kind));
    if (!method) {
        ace_check_failed(kSource, __LINE__, "method = MagicConstructor::produce_by_name(kind)", -1, -1);
        return nullptr;
    }
    int rc = method->configure_build_options(build, map);
    if (rc < 0) {
        ace_check_failed(kSource, __LINE__, build_expr, rc, -1);
        return nullptr;
    }
    rc = method->configure_recall_options(recall);
    if (rc < 0) {
        ace_check_failed(kSource, __LINE__, recall_expr, rc, -1);
        return nullptr;
    }
    return method.release();
}

// Appends text to out as the inside of a braced option value that the option
// parser gives back unchanged: braces are escaped with a backslash. False
// (nothing usable) for a text the parser cannot give back exactly or that
// must not reach it: a control character, or a backslash before a brace or
// at the end.
bool append_braced(std::string* out, const char* text) {
    out->push_back('{');
    for (const char* p = text; *p; p++) {
        const auto c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7f) {
            return false;
        }
        if (c == '\\' && (p[1] == 0 || p[1] == '{' || p[1] == '}' || p[1] == '\\')) {
            return false;
        }
        if (c == '{' || c == '}') {
            out->push_back('\\');
        }
        out->push_back(*p);
    }
    out->push_back('}');
    return true;
}

// The five configure natives: frame, field name, the arguments params reads,
// then make builds the method (null: given up) that the field gets.
template <class Params, class Make>
jint configure_native(JNIEnv* env, jobject jobj, const char* method, jstring field_name, Params&& params,
                      Make&& make) {
    return base_int(env, jobj, method, [&](RinCallFrame& frame, DastBase* b) {
        const char* name = frame.utf8(field_name, "field_name");
        params(frame);
        if (dast_base_refuse_shared(b, nullptr, "configure a field") < 0) {
            return -1;
        }
        return dast_base_hand_method(b, name, make());
    });
}

// The memory mode of a DastBase$Memory constant (NPE with name for null).
int memory_mode(RinCallFrame& frame, jobject mode, const char* name) {
    return rin_required_enum(frame, rin_enum_memory, mode, name);
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastBase_assignInternal(JNIEnv* env, jobject jobj,
                                                                     jstring field_name, jstring type,
                                                                     jobjectArray aliases, jstring collation,
                                                                     jobject reporter) {
    return base_int(env, jobj, "assignInternal", [&](RinCallFrame& frame, DastBase* b) {
        const char* name = frame.utf8(field_name, "field_name");
        const char* t = frame.utf8(type, "type");
        const char* coll = frame.utf8(collation, "collation", false);
        AceReporter* rep = rin_reporter_arg(frame, reporter);
        // Read whole before anything changes: a null element refuses the call.
        std::unique_ptr<RinAliasReader> global;
        if (aliases) {
            global = std::make_unique<RinAliasReader>(env, aliases);
        }
        if (dast_base_refuse_shared(b, rep, "assign a field type") < 0) {
            return -1;
        }
        // The field owns the reader from here on, whatever the result.
        const int rc = b->assign_readers(name, t, 1000, coll, global.release(), nullptr, nullptr, nullptr,
                                         nullptr, nullptr, nullptr, -1, rep, 0);
        return rc < 0 ? rc : 0;
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastBase_configureDouble(JNIEnv* env, jobject jobj,
                                                                      jstring field_name) {
    return configure_native(
        env, jobj, "configureDouble", field_name, [](RinCallFrame&) {},
        [] {
            char build[64];
            snprintf(build, sizeof build, "-smallest %e", -DBL_MAX);
            return fixed_method("DOUBLE", build, nullptr, "method->configure_build_options(buf, nullptr)",
                                "-min_value 171", "method->configure_recall_options(\"-min_value 171\")");
        });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastBase_configureIdent(JNIEnv* env, jobject jobj,
                                                                     jstring field_name, jobject map,
                                                                     jint max_edit) {
    const TeraMap* m = nullptr;
    return configure_native(
        env, jobj, "configureIdent", field_name,
        [&](RinCallFrame& frame) { m = rin_object<TeraMap>(frame.arg(map, kMapPath, "map", true)); },
        [&] {
            char recall[64];
            snprintf(recall, sizeof recall, "-min_value 171 -max_edit %d", static_cast<int>(max_edit));
            return fixed_method("AUTO", "", m, "method->configure_build_options(\"\", map)", recall,
                                "method->configure_recall_options(buf)");
        });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastBase_configureInteger(JNIEnv* env, jobject jobj,
                                                                       jstring field_name) {
    return configure_native(
        env, jobj, "configureInteger", field_name, [](RinCallFrame&) {},
        [] {
            return fixed_method("DIRECT", "", nullptr, "method->configure_build_options(\"\", nullptr)",
                                "-min_value 171", "method->configure_recall_options(\"-min_value 171\")");
        });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastBase_configurePhrase(JNIEnv* env, jobject jobj,
                                                                      jstring field_name, jobject map,
                                                                      jstring separators,
                                                                      jstring single_alias_file) {
    const TeraMap* m = nullptr;
    const char* seps = nullptr;
    const char* alias_file = nullptr;
    return configure_native(
        env, jobj, "configurePhrase", field_name,
        [&](RinCallFrame& frame) {
            m = rin_object<TeraMap>(frame.arg(map, kMapPath, "map", true));
            seps = frame.utf8(separators, "separators");
            alias_file = frame.utf8(single_alias_file, "singleAliasFile", false);
        },
        [&]() -> DastBaseMethod* {
            // The caller's texts are values of the option text, each in a
            // braced group it cannot leave; no file option without a file.
            std::string build = "-skip 100 -add ";
            bool ok = append_braced(&build, seps);
            if (ok && alias_file) {
                build += " -single_alias_file ";
                ok = append_braced(&build, alias_file);
            }
            if (!ok) {
                AceReporter::warning(AceReporter::use_default(),
                                     "Separators or alias file name hold a control character or a backslash "
                                     "before a brace\n");
                return nullptr;
            }
            return fixed_method("WORDS", build.c_str(), m, "method->configure_build_options(buf, map)",
                                "-min_value 171", "method->configure_recall_options(\"-min_value 171\")");
        });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastBase_configureTerm(JNIEnv* env, jobject jobj,
                                                                    jstring field_name, jobject map) {
    const TeraMap* m = nullptr;
    return configure_native(
        env, jobj, "configureTerm", field_name,
        [&](RinCallFrame& frame) { m = rin_object<TeraMap>(frame.arg(map, kMapPath, "map", true)); },
        [&] {
            return fixed_method("EDIT", "", m, "method->configure_build_options(\"\", map)", "-min_value 171",
                                "method->configure_recall_options(\"-min_value 171\")");
        });
}

JNIEXPORT void JNICALL Java_com_tallimar_rin_DastBase_copyInstance(JNIEnv* env, jobject jobj,
                                                                   jobject source) {
    rin_copy_instance(env, jobj, source, kClass, kPath);
}

JNIEXPORT void JNICALL Java_com_tallimar_rin_DastBase_createInstance(JNIEnv* env, jobject jobj,
                                                                     jstring version,
                                                                     jobjectArray field_names,
                                                                     jstring access_dir) {
    RinCallFrame frame(env, kClass, "createInstance");
    rin_guard_void(frame, [&] {
        const char* v = frame.utf8(version, "version");
        frame.require(field_names, "field_names");
        const char* dir = frame.utf8(access_dir, "access_dir");
        int n = 0;
        char** names = rin_string_array_to_utf8(env, field_names, &n, &frame.scratch);
        auto* b = new DastBase(names, n, nullptr, nullptr, dir, "utf-8", 0, dast_sort_level("NONE"), v, 0, 0);
        rin_attach_new<DastBase>(env, jobj, b, kPath);
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastBase_deleteAccess(JNIEnv* env, jobject jobj, jint index) {
    return base_int(env, jobj, "deleteAccess", [&](RinCallFrame& frame, DastBase* b) {
        if (index < 0 || index >= b->get_num_fields()) {
            return 0;
        }
        if (dast_base_refuse_shared(b, nullptr, "delete access structures") < 0) {
            return -1;
        }
        return b->delete_access(index);
    });
}

JNIEXPORT void JNICALL Java_com_tallimar_rin_DastBase_destroy(JNIEnv* env, jobject jobj, jboolean force) {
    rin_destroy(env, jobj, force, kClass, kPath);
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastBase_dump(JNIEnv* env, jobject jobj, jstring filename,
                                                           jobject reporter) {
    return rin_dump_native<DastBase>(env, jobj, kClass, kPath, filename, reporter);
}

JNIEXPORT jobject JNICALL Java_com_tallimar_rin_DastBase_fromBuffer(JNIEnv* env, jclass, jbyteArray buffer) {
    return rin_from_buffer_native<DastBase>(
        env, kClass, kPath, buffer, [] { return new DastBase; });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastBase_getMemMode(JNIEnv* env, jclass, jstring mode) {
    RinCallFrame frame(env, kClass, "getMemMode");
    return rin_guard(frame, -1, [&] {
        const char* m = frame.utf8(mode, "mode");
        if (std::strcmp(m, "LOADED") == 0) {
            return 0;
        }
        return std::strcmp(m, "MAPPED") == 0 ? 1 : 2;
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastBase_load(JNIEnv* env, jobject jobj, jstring filename,
                                                           jobject mode) {
    RinCallFrame frame(env, kClass, "load");
    return rin_guard(frame, -1, [&] {
        RinWrap* w = frame.self(jobj, kPath);
        DastBase* b = base_of(w);
        const char* file = frame.utf8(filename, "filename");
        const int code = memory_mode(frame, mode, "mode");
        // A borrowed base belongs to its holder, which would keep the old one.
        if (!w->owned.load() || dast_base_refuse_shared(b, nullptr, "load the base") < 0) {
            return frame.check_int(-1);
        }
        BaseHolder loaded(new DastBase);
        int rc = loaded->load(file, code, AceReporter::use_default());
        if (rc >= 0 && !dast_base_same_layout(b, loaded.get())) {
            rc = ace_check_failed(kSource, __LINE__, "the loaded base has the fields of this one", -1, -1);
        }
        if (rc < 0) {
            return frame.check_int(rc);
        }
        auto* typed = static_cast<RinTypeWrap<DastBase>*>(w);
        typed->object = loaded.release();
        DastBaseRecall::release(b);
        w->bump_generation();
        return frame.check_int(rc);
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastBase_loadAccess(JNIEnv* env, jobject jobj,
                                                                 jstring field_name, jstring filename,
                                                                 jobject mode) {
    return base_int(env, jobj, "loadAccess", [&](RinCallFrame& frame, DastBase* b) {
        const char* name = frame.utf8(field_name, "fieldname");
        const char* file = frame.utf8(filename, "filename");
        const int code = memory_mode(frame, mode, "mode");
        if (dast_base_refuse_shared(b, nullptr, "load an access file") < 0) {
            return -1;
        }
        return b->load_field_access(name, file, code, nullptr);
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastBase_make(JNIEnv* env, jobject jobj, jstring filename,
                                                           jstring sort_type, jobject reporter) {
    return base_int(env, jobj, "make", [&](RinCallFrame& frame, DastBase* b) {
        const char* file = frame.utf8(filename, "filename");
        const char* sort = frame.utf8(sort_type, "sort_type");
        AceReporter* rep = rin_reporter_arg(frame, reporter);
        if (dast_base_refuse_shared(b, rep, "make the base") < 0) {
            return -1;
        }
        return b->make(file, sort, nullptr, nullptr, nullptr, rep);
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastBase_makeAccess(JNIEnv* env, jobject jobj, jint index,
                                                                 jobject reporter) {
    return base_int(env, jobj, "makeAccess", [&](RinCallFrame& frame, DastBase* b) {
        AceReporter* rep = rin_reporter_arg(frame, reporter, "report", true);
        if (dast_base_refuse_shared(b, rep, "make access structures") < 0) {
            return -1;
        }
        return b->make_access(index, rep);
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastBase_makeAllAccess(JNIEnv* env, jobject jobj,
                                                                    jobject reporter) {
    return base_int(env, jobj, "makeAllAccess", [&](RinCallFrame& frame, DastBase* b) {
        AceReporter* rep = rin_reporter_arg(frame, reporter, "report", true);
        if (dast_base_refuse_shared(b, rep, "make access structures") < 0) {
            return -1;
        }
        return b->make_all_access(rep);
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastBase_numRecords(JNIEnv* env, jobject jobj) {
    return base_int(env, jobj, "numRecords", [](RinCallFrame&, DastBase* b) { return b->get_num_records(); });
}

JNIEXPORT jbyteArray JNICALL Java_com_tallimar_rin_DastBase_toBuffer(JNIEnv* env, jobject jobj) {
    return rin_to_buffer_native<DastBase>(env, jobj, kClass, kPath);
}

}  // extern "C"
