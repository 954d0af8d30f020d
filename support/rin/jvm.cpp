#include "rin/jvm.h"

#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "ace/core/tracer.h"
#include "rin/rin.h"
#include "rin/rin_engine.h"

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

// The virtual machine ends the process from inside JNI_CreateJavaVM for many
// start-up failures (a heap it cannot reserve, heap sizes that contradict
// each other, metaspace or stack settings it cannot use), and a machine that
// failed once cannot be made again in the process. So the options are tried
// first in a forked child, which creates a machine with them and ends at
// once; its exit and abort hooks end the child, never the caller.
void probe_exit(jint code) {
    _exit(code == 0 ? 3 : 3 + (code & 0x3f));
}
void probe_abort() {
    _exit(2);
}

constexpr int PROBE_SECONDS = 120;

// 0 when a machine starts in the child with args; else the child's exit
// status (1: JNI_CreateJavaVM returned an error; 2: the machine aborted; 3
// and above: it exited), or -1 when the child was killed by a signal, -2 when
// it did not end in PROBE_SECONDS, -3 when no child could be made or waited
// for. A child the host reaped itself counts as 0.
int probe_in_child(CreateVm create, JavaVMInitArgs* args) {
    std::vector<JavaVMOption> opts(args->options, args->options + args->nOptions);
    opts.push_back({const_cast<char*>("exit"), reinterpret_cast<void*>(&probe_exit)});
    opts.push_back({const_cast<char*>("abort"), reinterpret_cast<void*>(&probe_abort)});
    JavaVMInitArgs probe = *args;
    probe.options = opts.data();
    probe.nOptions = static_cast<jint>(opts.size());
    const pid_t pid = fork();
    if (pid < 0) {
        return -3;
    }
    if (pid == 0) {
        JavaVM* vm = nullptr;
        void* env = nullptr;
        _exit(create(&vm, &env, &probe) == JNI_OK ? 0 : 1);
    }
    int status = 0;
    for (int waited = 0;; ++waited) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            break;
        }
        if (r < 0 && errno == ECHILD) {
            return 0;  // reaped by the host (SIGCHLD ignored): the outcome is unknown, the start goes on
        }
        if (r < 0 && errno != EINTR) {
            return -3;
        }
        if (waited >= PROBE_SECONDS * 20) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -2;
        }
        const timespec pause{0, 50 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    return -1;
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
    const int probed = probe_in_child(create, args);
    if (probed != 0) {
        char text[200];
        if (probed == -2) {
            snprintf(text, sizeof text,
                     "The Java virtual machine did not start within %d s in a trial process: not started",
                     PROBE_SECONDS);
        } else if (probed == -3) {
            snprintf(text, sizeof text,
                     "No trial process for the Java virtual machine could be made: not started");
        } else {
            snprintf(text, sizeof text,
                     "The Java virtual machine cannot start with these options (a trial start failed with "
                     "status %d): not started",
                     probed);
        }
        throw AceException(RIN_SCRIPTING_ERROR, "%s", text);
    }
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
