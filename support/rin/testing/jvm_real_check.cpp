// The loader and the Java reporter against the real virtual machine: one
// machine per process, so these run in a process of their own.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "ace/core/reporter.h"
#include "rin/jvm.h"
#include "rin/reporter.h"

namespace {

struct Recorder : AceReporter {
    std::vector<std::string> lines;
    int write(const char* text) override {
        lines.emplace_back(text);
        return 0;
    }
    int write(const char* text, const char*) override { return write(text); }
};

TEST(RinRealJvm, LoadsOnceAndReportsFromForeignThreads) {
    JavaVMInitArgs args{};
    JavaVMOption opt{const_cast<char*>("-Xrs"), nullptr};
    args.options = &opt;
    args.nOptions = 1;
    JavaVM* vm = nullptr;
    JNIEnv* env = nullptr;
    Recorder r;
    ASSERT_EQ(rin_load_jvm(&args, &vm, &env, &r), 0);
    ASSERT_EQ(r.lines, std::vector<std::string>{"Using JNI_VERSION_1_6 for Java Ravelstane Scripting"});
    ASSERT_NE(env, nullptr);

    // A second load finds the running machine and attaches to it.
    JavaVM* again = nullptr;
    JNIEnv* env2 = nullptr;
    EXPECT_EQ(rin_load_jvm(&args, &again, &env2, &r), 0);
    EXPECT_EQ(again, vm);
    EXPECT_EQ(r.lines.size(), 1u);

    // A PrintWriter over a StringWriter is a target with print(String).
    jclass sw_class = env->FindClass("java/io/StringWriter");
    jobject sw = env->NewObject(sw_class, env->GetMethodID(sw_class, "<init>", "()V"));
    jclass pw_class = env->FindClass("java/io/PrintWriter");
    jobject pw = env->NewObject(pw_class, env->GetMethodID(pw_class, "<init>", "(Ljava/io/Writer;)V"), sw);
    {
        RinReporter reporter(env, pw, 0);
        // A worker the machine has never seen: attached for the message.
        std::thread worker([&] { AceReporter::print(&reporter, "|from a worker 😀"); });
        worker.join();
    }
    jstring text = static_cast<jstring>(
        env->CallObjectMethod(sw, env->GetMethodID(sw_class, "toString", "()Ljava/lang/String;")));
    const char* chars = env->GetStringUTFChars(text, nullptr);
    std::string got = chars;
    env->ReleaseStringUTFChars(text, chars);
    EXPECT_EQ(got.rfind("Initializing RinReporter, id: ", 0), 0u) << got;
    EXPECT_NE(got.find("|from a worker"), std::string::npos) << got;
    EXPECT_FALSE(env->ExceptionCheck());
}

}  // namespace
