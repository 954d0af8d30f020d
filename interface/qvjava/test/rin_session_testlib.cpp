// A test-only JNI library: hands Java a session that holds external text
// structures, as sessions made from an ldb list with "ebd" entries do (a Java
// program reaches such sessions only through the script engine). Loaded by
// SessionFixture with System.load; never part of libqvjava.so.
#include <jni.h>

#include <string>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "dare/session/dare_session.h"
#include "dare/session/dare_session_external.h"
#include "rin/rin.h"
#include "rin_classes.h"

extern "C" {

// A session on DIR/words.qvd configured by DIR/de.words.ses, holding the edit
// dictionary DIR/dict.ebd under the identifier "dict", named "words" and
// marked auto, owned by the returned object.
JNIEXPORT jobject JNICALL Java_com_tallimar_rin_SessionFixture_withExternals(JNIEnv* env, jclass,
                                                                             jstring jdir) {
    RinCallFrame frame(env, "SessionFixture", "withExternals");
    return rin_guard(frame, jobject(nullptr), [&]() -> jobject {
        const std::string dir = frame.utf8(jdir, "dir");
        auto* base = new DastBase;
        if (base->load((dir + "/words.qvd").c_str(), 0, AceReporter::use_default()) < 0) {
            DastBaseRecall::release(base);
            throw AceException("cannot load words.qvd");
        }
        auto* s = new DastSession(base, false);
        DastBaseRecall::release(base);  // the session holds it
        auto* external = new DareSessionExternal();
        const int added = external->add("dict", (dir + "/dict.ebd").c_str());
        s->config().set_external_objects(external);
        external->release();  // the configuration holds it
        std::string text;
        if (FILE* f = std::fopen((dir + "/de.words.ses").c_str(), "rb")) {
            char buf[4096];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
            std::fclose(f);
        }
        if (added < 0 || s->config_session(text.c_str(), nullptr) < 0) {
            delete s;
            throw AceException("cannot make the session of the fixture");
        }
        s->set_name("words");
        s->set_auto(1);
        return rin_return_object<DastSession>(frame, s, RIN_PACKAGE "DastSession");
    });
}

}  // extern "C"
