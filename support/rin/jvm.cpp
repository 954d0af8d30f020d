#include "rin/jvm.h"

#include <dlfcn.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "ace/core/tracer.h"
#include "rin/rin.h"

namespace {

using GetDefaultArgs = jint (*)(void*);
using CreateVm = jint (*)(JavaVM**, void**, void*);
using GetCreatedVms = jint (*)(JavaVM**, jsize, jsize*);

// A machine the process already runs: attached and returned.
bool attach_existing(GetCreatedVms created, JavaVM** vm, JNIEnv** env) {
    JavaVM* found = nullptr;
    jsize n = 0;
    if (!created || created(&found, 1, &n) != JNI_OK || n < 1 || !found) {
        return false;
    }
    void* e = nullptr;
    if (found->AttachCurrentThread(&e, nullptr) != JNI_OK) {
        return false;
    }
    *vm = found;
    *env = static_cast<JNIEnv*>(e);
    return true;
}

RinLeakStats stats_from(int32_t c) {
    return RinLeakStats{c, c, c, c, c, 0, 100 * c, 100 * c, 0};
}

RinLeakStats& stats() {
    static RinLeakStats s = stats_from(rin_live_owned.load());
    return s;
}

}  // namespace

int rin_load_jvm(JavaVMInitArgs* args, JavaVM** vm, JNIEnv** env, AceReporter* reporter) {
    if (attach_existing(reinterpret_cast<GetCreatedVms>(dlsym(RTLD_DEFAULT, "JNI_GetCreatedJavaVMs")), vm, env)) {
        return 0;
    }
    void* lib = nullptr;
    const char* home = getenv("JAVA_HOME");
    // A relative JAVA_HOME would load code from wherever the process runs.
    if (home && home[0] == '/') {
        for (const char* sub : {"/lib/server/libjvm.so", "/jre/lib/server/libjvm.so"}) {
            std::string path = std::string(home) + sub;
            if ((lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) != nullptr) {
                break;
            }
        }
    }
    if (!lib) {
        lib = dlopen("libjvm.so", RTLD_NOW | RTLD_LOCAL);
    }
    if (!lib) {
        throw AceException(
            "Java library 'libjvm.so' not available. Java Ravelstane Scripting not possible. Make sure that "
            "libjvm.so can be found in <JAVA_HOME>/lib/server.");
    }
    auto get_args = reinterpret_cast<GetDefaultArgs>(dlsym(lib, "JNI_GetDefaultJavaVMInitArgs"));
    auto create = reinterpret_cast<CreateVm>(dlsym(lib, "JNI_CreateJavaVM"));
    if (!get_args || !create) {
        dlclose(lib);
        throw AceException("Needed Java Environment functions not available. Java Ravelstane Scripting not possible");
    }
    if (attach_existing(reinterpret_cast<GetCreatedVms>(dlsym(lib, "JNI_GetCreatedJavaVMs")), vm, env)) {
        return 0;  // the library stays loaded with its machine
    }
    static const struct {
        jint version;
        const char* text;
    } versions[] = {{0x00010006, "Using JNI_VERSION_1_6 for Java Ravelstane Scripting"},
                    {0x00010004, "Using JNI_VERSION_1_4 for Java Ravelstane Scripting"},
                    {0x00010002, "Using JNI_VERSION_1_2 for Java Ravelstane Scripting"}};
    const char* taken = nullptr;
    for (const auto& v : versions) {
        args->version = v.version;
        if (get_args(args) == 0) {
            taken = v.text;
            args->version = v.version;
            break;
        }
    }
    if (!taken) {
        dlclose(lib);
        throw AceException("QuorvaneJavaScripting constructor. No compatible Java Virtual Machine found");
    }
    AceReporter::print(reporter, taken);
    return create(vm, reinterpret_cast<void**>(env), args);
}

int rin_check_script_leaks(AceReporter* reporter) {
    if (!ACE_TRACE("CHECK_SCRIPT_MEMLEAK")) {
        return 0;
    }
    RinLeakStats& s = stats();
    int32_t c = rin_live_owned.load();
    auto decay = [&] { s.decayed = c + static_cast<int32_t>(static_cast<int64_t>(s.decayed) * 99 / 100); };
    auto leak = [&] { return s.drops > 1 && s.previous < s.latest && s.decayed_at_check < s.decayed ? 1 : 0; };
    if (c >= s.last) {
        if (s.drops == 0) {
            s.previous = s.latest;
            s.latest = c;
            s.maximum = std::max(s.maximum, c);
            s.last = c;
            decay();
            return 0;
        }
        s.last = c;
        decay();
        return leak();
    }
    if (s.drops == 0) {
        s = stats_from(c);
        s.drops = 1;
    } else {
        s.previous = s.latest;
        s.latest = c;
        s.maximum = std::max(s.maximum, c);
        if (s.drops < INT32_MAX) {
            s.drops++;
        }
    }
    s.last = c;
    decay();
    int result = leak();
    if (result) {
        int limit = ACE_TRACE("MAX_RIN_LEAK_WARNINGS");
        if (!ACE_TRACE("RIN_NO_LEAK_WARNING") && (limit == 0 || s.warnings < limit)) {
            AceReporter::warning(reporter,
                                 "Potential Leak: Gained %d scripting objects since beginning and %d since last "
                                 "(assumed) garbage collection.",
                                 s.latest - s.first, s.latest - s.previous);
            AceReporter::warning(reporter, "Average value of scripting objects increased to %d scripting objects",
                                 s.decayed / 100);
            if (c == s.maximum) {
                AceReporter::warning(reporter, "Potential Leak: New maximum of %d scripting objects reached",
                                     s.maximum);
            }
            s.warnings++;
        }
        s.decayed_at_check = s.decayed;
    }
    return result;
}

const RinLeakStats& rin_leak_stats() {
    return stats();
}

void rin_reset_leak_stats() {
    stats() = stats_from(rin_live_owned.load());
}
