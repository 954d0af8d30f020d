// The natives of DastSession that configure a session: the configuration
// text (given or read from a file), the globals and limits, logic, sort
// order, transformations, script function, abstraction, the names a session
// carries, its external text structures and the two name lookups.
//
// Settings that are refused change nothing: setGlobals checks its length and
// every weight before it sets anything, setResultType refuses a negative type
// before storing it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "com_tallimar_rin_DastSession.h"
#include "dare/session/dare_multi_query.h"
#include "dare/session/dare_session.h"
#include "dast/method/dast_options.h"
#include "rin/convert.h"
#include "rin/rin.h"
#include "rin_classes.h"
#include "rin_natives.h"
#include "tera/auto/auto.h"
#include "tera/edit/edit.h"
#include "tera/list/index.h"
#include "tera/multi/multi.h"
#include "tera/transform/transform.h"

namespace {

constexpr const char* kClass = "DastSession";
constexpr const char* kPath = RIN_PACKAGE "DastSession";

// The largest configuration file configure reads.
constexpr long long kMaxConfigFile = 64LL << 20;

DastSession* session_of(RinCallFrame& frame, jobject jobj) {
    return rin_self_object<DastSession>(frame, jobj, kPath);
}

template <class F>
jint int_native(JNIEnv* env, jobject jobj, const char* method, F&& body) {
    return rin_self_int<session_of>(env, jobj, kClass, method, 1, body);
}

template <class F>
jstring string_native(JNIEnv* env, jobject jobj, const char* method, int check, F&& body) {
    return rin_self_string<session_of>(env, jobj, kClass, method, check, body);
}

// The limit setters: a negative value drops the session's own value, so the
// getter answers with the active combination's again; that is no failure,
// and -1 comes back without an exception.
template <class F>
jint limit_setter(JNIEnv* env, jobject jobj, const char* method, jint value, F&& set) {
    RinCallFrame frame(env, kClass, method);
    return rin_guard(frame, -1, [&] {
        DastSession* s = session_of(frame, jobj);
        set(s, value < 0 ? -1 : value);
        return value < 0 ? -1 : value;
    });
}

// Reads a regular file of at most kMaxConfigFile bytes into the frame's
// scratch, zero-terminated; null when it cannot be read whole. It is opened
// without blocking, so a pipe or a device is refused instead of waited on.
const char* read_config_file(RinCallFrame& frame, const char* path) {
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxConfigFile) {
        close(fd);
        return nullptr;
    }
    const size_t size = static_cast<size_t>(st.st_size);
    auto* text = static_cast<char*>(frame.scratch.malloc(static_cast<int64_t>(size) + 1));
    size_t got = 0;
    while (got < size) {
        const ssize_t n = read(fd, text + got, size - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            close(fd);
            return nullptr;
        }
        if (n == 0) {
            break;  // a file that shrank meanwhile is read as it is now
        }
        got += static_cast<size_t>(n);
    }
    close(fd);
    text[got] = '\0';  // by the count read
    return text;
}

// A transformation for a field: "" removes the field's one; a description
// that no transformation takes is refused (-1) and the field keeps its own.
template <class Set>
jint transform_native(JNIEnv* env, jobject jobj, const char* method, jstring field, jstring transform,
                      Set&& set) {
    return int_native(env, jobj, method, [&](RinCallFrame& f, DastSession* s) {
        const char* name = f.utf8(field, "fieldName");
        const char* spec = f.utf8(transform, "transform");
        std::unique_ptr<TeraTransform> t;
        if (*spec) {
            t.reset(TeraTransform::factory(spec));
            if (!t) {
                AceReporter::warning(AceReporter::use_default(), "Unknown transformation: %s\n", spec);
                return -1;
            }
        }
        return set(s, name, t.release());  // an unknown field deletes the transformation
    });
}

// The external text structure registered under the identifier, when it is of
// class K: an entry of another class is never handed out as K.
template <class K>
jobject external_native(JNIEnv* env, jobject jobj, const char* method, jstring identifier, const char* type,
                        const char* path) {
    RinCallFrame frame(env, kClass, method);
    return rin_guard(frame, jobject(nullptr), [&] {
        DastSession* s = session_of(frame, jobj);
        const char* id = frame.utf8(identifier, "identifier");
        frame.owned = 0;  // the session's external map keeps the object
        AceWrap* w = s->config().get_external_ref(id, type);
        K* object = w ? dynamic_cast<K*>(w) : nullptr;
        return rin_return_object<K>(frame, object, path);
    });
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSession_configure(JNIEnv* env, jobject jobj, jstring file) {
    return int_native(env, jobj, "configure", [&](RinCallFrame& f, DastSession* s) {
        const char* path = f.utf8(file, "ses_file");
        const char* text = read_config_file(f, path);
        return text ? s->config_session(text, nullptr) : -1;
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSession_configSession(JNIEnv* env, jobject jobj,
                                                                       jstring config, jobject reporter) {
    return int_native(env, jobj, "configSession", [&](RinCallFrame& f, DastSession* s) {
        RinWrap* rw = f.arg(reporter, RIN_PACKAGE "AceReporter", "reporter", false);
        AceReporter* rep = rin_object<AceReporter>(rw);
        const char* text = f.utf8(config, "config");
        const int rc = s->config_session(text, rep);
        return rc < 0 ? rc : 0;
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSession_setGlobals(JNIEnv* env, jobject jobj, jint minConf,
                                                                    jint maxDist, jint numSuggs,
                                                                    jint resultType, jintArray weights) {
    return int_native(env, jobj, "setGlobals", [&](RinCallFrame& f, DastSession* s) {
        f.require(weights, "weights");
        int n = 0;
        const int* w = rin_int_array_copy(env, weights, &n, &f.scratch);
        if (!w) {
            throw RIN_API_ERROR();
        }
        // Everything is checked before anything changes.
        if (n != s->num_fields()) {
            return -1;
        }
        for (int i = 0; i < n; ++i) {
            if (w[i] < 0 || w[i] > 255) {
                return -1;
            }
        }
        if (minConf >= 0) s->set_min_conf(minConf);
        if (maxDist >= 0) s->set_max_dist(maxDist);
        if (numSuggs >= 0) s->set_num_suggs(numSuggs);
        if (resultType >= 0) s->set_result_type(resultType);
        for (int i = 0; i < n; ++i) {
            s->set_field_weight(i, w[i]);
        }
        return 0;
    });
}

JNIEXPORT jstring JNICALL Java_com_tallimar_rin_DastSession_getLogic(JNIEnv* env, jobject jobj) {
    return string_native(env, jobj, "getLogic", 1,
                         [](RinCallFrame&, DastSession* s) { return s->config().get_logic(); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSession_setLogic(JNIEnv* env, jobject jobj, jstring logic) {
    return int_native(env, jobj, "setLogic", [&](RinCallFrame& f, DastSession* s) {
        return s->set_logic(f.utf8(logic, "logic"), AceReporter::use_default());
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSession_getMinConf(JNIEnv* env, jobject jobj) {
    return int_native(env, jobj, "getMinConf",
                      [](RinCallFrame&, DastSession* s) { return s->get_min_conf(); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSession_setMinConf(JNIEnv* env, jobject jobj, jint value) {
    return limit_setter(env, jobj, "setMinConf", value, [](DastSession* s, int v) { s->set_min_conf(v); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSession_getMaxDist(JNIEnv* env, jobject jobj) {
    return int_native(env, jobj, "getMaxDist",
                      [](RinCallFrame&, DastSession* s) { return s->get_max_dist(); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSession_setMaxDist(JNIEnv* env, jobject jobj, jint value) {
    return limit_setter(env, jobj, "setMaxDist", value, [](DastSession* s, int v) { s->set_max_dist(v); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSession_getNumSuggs(JNIEnv* env, jobject jobj) {
    return int_native(env, jobj, "getNumSuggs",
                      [](RinCallFrame&, DastSession* s) { return s->get_num_suggs(); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSession_setNumSuggs(JNIEnv* env, jobject jobj, jint value) {
    return limit_setter(env, jobj, "setNumSuggs", value, [](DastSession* s, int v) { s->set_num_suggs(v); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSession_getResultType(JNIEnv* env, jobject jobj) {
    RinCallFrame frame(env, kClass, "getResultType", 1, 0);
    return rin_guard(frame, -1, [&] { return session_of(frame, jobj)->get_result_type(); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSession_setResultType(JNIEnv* env, jobject jobj, jint type) {
    return int_native(env, jobj, "setResultType", [&](RinCallFrame&, DastSession* s) {
        if (type < 0) {
            return -1;  // refused before anything is stored
        }
        s->set_result_type(type);
        return static_cast<int>(type);
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSession_setSortOrder(JNIEnv* env, jobject jobj,
                                                                      jstring order) {
    return int_native(env, jobj, "setSortOrder", [&](RinCallFrame& f, DastSession* s) {
        const char* text = f.utf8(order, "order");
        if (!*text) {
            return -1;
        }
        s->drop_cached_result();
        return s->set_sort_order(text);
    });
}

// Transformation descriptions are configuration, not end-user input: a
// description may select a scripted transformation that runs user code.
JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSession_setQueryTransform(JNIEnv* env, jobject jobj,
                                                                           jstring field, jstring transform) {
    return transform_native(
        env, jobj, "setQueryTransform", field, transform,
        [](DastSession* s, const char* f, TeraTransform* t) { return s->set_query_transform(f, t); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSession_setResultTransform(JNIEnv* env, jobject jobj,
                                                                            jstring field,
                                                                            jstring transform) {
    return transform_native(
        env, jobj, "setResultTransform", field, transform,
        [](DastSession* s, const char* f, TeraTransform* t) { return s->set_result_transform(f, t); });
}

JNIEXPORT jstring JNICALL Java_com_tallimar_rin_DastSession_getScriptFunction(JNIEnv* env, jobject jobj) {
    return string_native(env, jobj, "getScriptFunction", 1, [](RinCallFrame&, DastSession* s) {
        const char* name = s->config().get_script_function();
        return name && *name ? name : nullptr;
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSession_setScriptFunction(JNIEnv* env, jobject jobj,
                                                                           jstring function) {
    return int_native(env, jobj, "setScriptFunction", [&](RinCallFrame& f, DastSession* s) {
        return s->config().set_script_function(f.utf8(function, "function"));
    });
}

JNIEXPORT jstring JNICALL Java_com_tallimar_rin_DastSession_getRuleFile(JNIEnv* env, jobject jobj) {
    return string_native(env, jobj, "getRuleFile", 0, [](RinCallFrame&, DastSession* s) {
        const char* file = s->config().get_rule_file();
        return file && *file ? file : nullptr;
    });
}

JNIEXPORT jstring JNICALL Java_com_tallimar_rin_DastSession_getSessionName(JNIEnv* env, jobject jobj) {
    return string_native(env, jobj, "getSessionName", 1,
                         [](RinCallFrame&, DastSession* s) { return s->get_name(); });
}

JNIEXPORT jstring JNICALL Java_com_tallimar_rin_DastSession_getEncoding(JNIEnv* env, jobject jobj) {
    return string_native(env, jobj, "getEncoding", 1,
                         [](RinCallFrame&, DastSession* s) { return s->get_encoding(); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSession_getAliasDisplay(JNIEnv* env, jclass, jstring mode) {
    RinCallFrame frame(env, kClass, "getAliasDisplay");
    return rin_guard(frame, -1,
                     [&] { return frame.check_int(get_alias_display_mode(frame.utf8(mode, "mode"))); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSession_useDisplay(JNIEnv* env, jobject jobj, jstring field,
                                                                    jint flag) {
    return int_native(env, jobj, "useDisplay", [&](RinCallFrame& f, DastSession* s) {
        return s->config().use_display(f.utf8(field, "fieldName"), flag);
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSession_getCallMode(JNIEnv* env, jclass, jstring mode) {
    RinCallFrame frame(env, kClass, "getCallMode", 1, 0);
    return rin_guard(frame, -1, [&] { return DastOptions::get_call_mode(frame.utf8(mode, "mode")); });
}

JNIEXPORT jboolean JNICALL Java_com_tallimar_rin_DastSession_isAuto(JNIEnv* env, jobject jobj) {
    RinCallFrame frame(env, kClass, "isAuto", 1, 0);
    return rin_guard(frame, jboolean(JNI_FALSE), [&] {
        return jboolean(session_of(frame, jobj)->get_auto() > 0 ? JNI_TRUE : JNI_FALSE);
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSession_clearAbstraction(JNIEnv* env, jobject jobj) {
    return int_native(env, jobj, "clearAbstraction",
                      [](RinCallFrame&, DastSession* s) { return s->clear_abstraction(); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSession_setAbstraction(JNIEnv* env, jobject jobj,
                                                                        jobjectArray fields) {
    return int_native(env, jobj, "setAbstraction", [&](RinCallFrame& f, DastSession* s) {
        int n = 0;
        char** names = rin_string_array_to_utf8(env, fields, &n, &f.scratch);
        // The kernel counts the names in 8 bits: more than 255 are refused.
        if (n > 255) {
            return -1;
        }
        rin_require_elements(f, names, n, "fields");
        return s->set_abstraction(names, n);
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSession_setAbstractionLevel(JNIEnv* env, jobject jobj,
                                                                             jstring level) {
    return int_native(env, jobj, "setAbstractionLevel", [&](RinCallFrame& f, DastSession* s) {
        const char* text = f.utf8(level, "level", false);
        return s->set_abstraction_level(text ? text : "");
    });
}

JNIEXPORT jobject JNICALL Java_com_tallimar_rin_DastSession_getExternalAutoRef(JNIEnv* env, jobject jobj,
                                                                               jstring identifier) {
    return external_native<TeraAuto>(env, jobj, "getExternalAutoRef", identifier, "TeraAuto",
                                     RIN_PACKAGE "TeraAuto");
}

JNIEXPORT jobject JNICALL Java_com_tallimar_rin_DastSession_getExternalEditRef(JNIEnv* env, jobject jobj,
                                                                               jstring identifier) {
    return external_native<TeraEdit>(env, jobj, "getExternalEditRef", identifier, "TeraEdit",
                                     RIN_PACKAGE "TeraEdit");
}

JNIEXPORT jobject JNICALL Java_com_tallimar_rin_DastSession_getExternalIndexRef(JNIEnv* env, jobject jobj,
                                                                                jstring identifier) {
    return external_native<TeraIndex>(env, jobj, "getExternalIndexRef", identifier, "TeraIndex",
                                      RIN_PACKAGE "TeraIndex");
}

JNIEXPORT jobject JNICALL Java_com_tallimar_rin_DastSession_getExternalMultiRef(JNIEnv* env, jobject jobj,
                                                                                jstring identifier) {
    return external_native<TeraMulti>(env, jobj, "getExternalMultiRef", identifier, "TeraMulti",
                                      RIN_PACKAGE "TeraMulti");
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSession_getBuildIndex(JNIEnv* env, jobject jobj,
                                                                       jstring field) {
    return int_native(env, jobj, "getBuildIndex", [&](RinCallFrame& f, DastSession* s) {
        return s->get_build_index(f.utf8(field, "fieldName"));
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastSession_getRelatedIndex(JNIEnv* env, jobject jobj,
                                                                         jstring field) {
    return int_native(env, jobj, "getRelatedIndex", [&](RinCallFrame& f, DastSession* s) {
        return s->config().get_related_index(f.utf8(field, "fieldName"));
    });
}

}  // extern "C"
