// RinReporter: a reporter that hands every message to the method print of a
// Java object, from whichever thread reports.
#pragma once

#include <jni.h>

#include "ace/core/reporter.h"

class RinReporter : public AceReporter {
  public:
    // target may be null (a reporter that prints nothing). Throws AceException
    // when target has no method print(String). Sends "Initializing
    // RinReporter, id: N" as its first message.
    RinReporter(JNIEnv* env, jobject target, int time_stamps);
    ~RinReporter() override;

    int write(const char* text) override;
    int write(const char* text, const char* kind) override;

  private:
    JavaVM* vm_ = nullptr;
    jobject target_ = nullptr;  // global reference
    jmethodID print_ = nullptr;
};

// The calling thread's environment in vm, attaching the thread when the
// machine does not know it yet (*attached says so, for the detach
// afterwards); null when it cannot be had.
JNIEnv* rin_thread_env(JavaVM* vm, bool* attached);

// Deletes a global reference through env; without one (a thread the virtual
// machine does not know) says so on the default reporter and keeps it.
void rin_delete_global_ref(JNIEnv* env, jobject ref);

// Global references of reporters destroyed on threads without a Java
// environment, waiting for cleanGlobalRef; returns how many were deleted.
int rin_clean_global_refs(JNIEnv* env);

// The reporter of QVUtils.log is the scripting reporter the script engines
// set (get_scripting_reporter, dare/manager/dare_script_engine.h).
