#include "rin/reporter.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/reporter_host.h"
#include "rin/convert.h"

namespace {

struct PendingRefs {
    std::mutex lock;
    std::vector<jobject> refs;
};

PendingRefs& pending() {
    static auto* p = new PendingRefs;
    return *p;
}

std::atomic<int> reporter_ids{0};

// The messages of Java reporters go to print without the kernel's write lock
// of the reporter. print runs Java code, which may call a native that waits
// for the lock of an object; another thread that holds that lock and reports
// to the same reporter would wait for the write lock meanwhile, each thread
// for the lock the other holds. print is its target's to make safe for
// several threads, as any Java method called from them. Other reporters go
// to the hook installed before, if any, or to the kernel. Installed with the
// first Java reporter: processes that make none keep their delivery as it is.
AceDeliverHook previous_hook = nullptr;

int deliver_java(AceReporter* reporter, const char* text, const char* kind, int* written) {
    if (auto* r = dynamic_cast<RinReporter*>(reporter)) {
        *written = kind && *kind ? r->write(text, kind) : r->write(text);
        return 1;
    }
    return previous_hook ? previous_hook(reporter, text, kind, written) : 0;
}

}  // namespace

JNIEnv* rin_thread_env(JavaVM* vm, bool* attached) {
    *attached = false;
    void* env = nullptr;
    jint r = vm->GetEnv(&env, JNI_VERSION_1_6);
    if (r == JNI_OK) {
        return static_cast<JNIEnv*>(env);
    }
    if (r == JNI_EDETACHED && vm->AttachCurrentThread(&env, nullptr) == JNI_OK) {
        *attached = true;
        return static_cast<JNIEnv*>(env);
    }
    return nullptr;
}

RinReporter::RinReporter(JNIEnv* env, jobject target, int time_stamps) : AceReporter(time_stamps) {
    static const int hooked = (previous_hook = ace_set_deliver_hook(deliver_java), 0);
    (void)hooked;
    env->GetJavaVM(&vm_);
    if (!target) {
        return;
    }
    jclass cls = env->GetObjectClass(target);
    jmethodID print = env->GetMethodID(cls, "print", "(Ljava/lang/String;)V");
    env->DeleteLocalRef(cls);
    if (!print) {
        env->ExceptionClear();
        throw AceException("Reporter target has no method print(String)");
    }
    target_ = env->NewGlobalRef(target);
    print_ = print;
    // An id, not an address: the first line goes to logs.
    char line[100];
    snprintf(line, sizeof line, "Initializing RinReporter, id: %d", reporter_ids.fetch_add(1) + 1);
    AceReporter::deliver(this, line);
}

// The kernel deletes a reporter only once nothing holds it (the default slot
// holds a reference) and clears the default itself when one is deleted
// directly.
RinReporter::~RinReporter() {
    if (!target_) {
        return;
    }
    void* env = nullptr;
    if (vm_ && vm_->GetEnv(&env, JNI_VERSION_1_6) == JNI_OK) {
        static_cast<JNIEnv*>(env)->DeleteGlobalRef(target_);
        return;
    }
    PendingRefs& p = pending();
    std::lock_guard<std::mutex> hold(p.lock);
    p.refs.push_back(target_);
}

int RinReporter::write(const char* text) {
    if (!target_ || !print_ || !text) {
        return 0;
    }
    bool attached;
    JNIEnv* env = rin_thread_env(vm_, &attached);
    if (!env) {
        return 0;
    }
    // A Java error already pending on this thread stays the caller's; it is
    // set aside while print runs.
    jthrowable before = env->ExceptionOccurred();
    if (before) {
        env->ExceptionClear();
    }
    if (env->PushLocalFrame(128) == 0) {
        jstring s = nullptr;
        try {
            s = rin_utf8_to_jstring(env, text);
        } catch (...) {
            s = nullptr;
        }
        if (s) {
            env->CallVoidMethod(target_, print_, s);
            if (env->ExceptionCheck()) {
                // What print throws must not spoil the next JNI call.
                env->ExceptionDescribe();
                env->ExceptionClear();
            }
        }
        env->PopLocalFrame(nullptr);
    } else {
        env->ExceptionClear();
    }
    if (before) {
        env->Throw(before);
        env->DeleteLocalRef(before);
    }
    if (attached) {
        vm_->DetachCurrentThread();
    }
    return 0;
}

int RinReporter::write(const char* text, const char* kind) {
    return write(text);
}

void rin_delete_global_ref(JNIEnv* env, jobject ref) {
    if (!ref) {
        return;
    }
    if (env) {
        env->DeleteGlobalRef(ref);
        return;
    }
    AceReporter::print(AceReporter::use_default(),
                       "Global reference is existing, but Java environment is not. Cannot remove reference.");
}

int rin_clean_global_refs(JNIEnv* env) {
    std::vector<jobject> refs;
    {
        PendingRefs& p = pending();
        std::lock_guard<std::mutex> hold(p.lock);
        refs.swap(p.refs);
    }
    for (jobject r : refs) {
        env->DeleteGlobalRef(r);
    }
    return static_cast<int>(refs.size());
}
