// The loader and the Java reporter against the real virtual machine: one
// machine per process, so these run in a process of their own.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/mem.h"
#include "ace/core/reporter.h"
#include "ace/core/string_list.h"
#include "rin/convert.h"
#include "rin/jvm.h"
#include "rin/reporter.h"
#include "rin/testing/recorder.h"

namespace {

// Arrays, enum constants and exception texts on the running machine.
void test_conversions(JNIEnv* env) {
    AceAttach arena;
    // The starting -5 can't be mistaken for a result, so the 0 checked below shows that a null
    // array still writes the count.
    int count = -5;
    EXPECT_EQ(rin_string_array_to_utf8(env, nullptr, &count, &arena), nullptr);
    EXPECT_EQ(count, 0);
    // The null must come back as a null element, not as an empty string. The third text is
    // U+1F600: four bytes in UTF-8 but a surrogate pair in Java, which JNI's own modified UTF-8
    // would spell in six bytes, so it checks that real UTF-8 goes both ways.
    const char* texts[] = {"a", nullptr, "\xF0\x9F\x98\x80"};
    jobjectArray arr = rin_utf8_to_string_array(env, 3, texts);
    ASSERT_NE(arr, nullptr);
    char** back = rin_string_array_to_utf8(env, arr, &count, &arena);
    ASSERT_EQ(count, 3);
    EXPECT_STREQ(back[0], "a");
    EXPECT_EQ(back[1], nullptr);
    EXPECT_STREQ(back[2], texts[2]);
    // A count of zero gives null rather than an empty array, even with a valid texts pointer.
    EXPECT_EQ(rin_utf8_to_string_array(env, 0, texts), nullptr);
    int values[] = {3, -1, 7};
    jintArray ints = rin_ints_to_int_array(env, 3, values);
    int* copy = rin_int_array_copy(env, ints, &count, &arena);
    EXPECT_EQ(std::vector<int>(copy, copy + count), (std::vector<int>{3, -1, 7}));

    // Every call-mode constant: found by its lower-case name, named back, coded.
    jobject fs = rin_enum_value_of(env, "com/tallimar/rin/DastSession$Mode", "fs_complete");
    ASSERT_NE(fs, nullptr);
    EXPECT_STREQ(rin_enum_name(env, fs, &arena), "FS_COMPLETE");
    EXPECT_EQ(rin_enum_mode.get(env, fs), 17);
    // A null constant maps to -1 and an unknown name below to null; neither may leave a Java
    // exception pending, as most JNI calls are not allowed while one is.
    EXPECT_EQ(rin_enum_mode.get(env, nullptr), -1);
    EXPECT_EQ(rin_enum_value_of(env, "com/tallimar/rin/DastSession$Mode", "no such mode"), nullptr);
    EXPECT_FALSE(env->ExceptionCheck());
    // The class doesn't exist, so the failed lookup has to arrive as a C++ exception with the Java
    // one already cleared.
    RinEnumField missing{"com/tallimar/rin/NoSuchEnum", "cEnum", nullptr};
    EXPECT_THROW(missing.get(env, fs), AceException);
    EXPECT_FALSE(env->ExceptionCheck());

    AceStringList list;
    // With nothing pending the call returns 0 and adds no text, which the exact comparison after
    // the second call relies on.
    EXPECT_EQ(rin_exception_text(env, &list), 0);
    env->ThrowNew(env->FindClass("java/lang/IllegalStateException"), "boom");
    EXPECT_EQ(rin_exception_text(env, &list), 1);
    EXPECT_STREQ(list.get(), "java.lang.IllegalStateException: boom\n");
    EXPECT_FALSE(env->ExceptionCheck());
    AceStringList trace;
    // Without a message the first line is the bare class name, with no colon. Only the start is
    // compared, since the stack frames follow it.
    env->ThrowNew(env->FindClass("java/lang/RuntimeException"), nullptr);
    EXPECT_EQ(rin_exception_trace(env, &trace), 1);
    EXPECT_EQ(std::string(trace.get()).rfind("java.lang.RuntimeException\nStack trace:\n", 0), 0u) << trace.get();
}

TEST(RinRealJvm, LoadsOnceAndReportsFromForeignThreads) {
    JavaVMInitArgs args{};
    JavaVMOption opts[2] = {{const_cast<char*>("-Xrs"), nullptr},
                            {const_cast<char*>("-Djava.class.path=" RIN_JAR), nullptr}};
    args.options = opts;
    args.nOptions = 2;
    JavaVM* vm = nullptr;
    JNIEnv* env = nullptr;
    RinRecorder r;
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
        // The inner scope ends the reporter before its text is read. The worker captures it by
        // reference, so the join has to come first.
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
    // Only the ASCII part is searched for: GetStringUTFChars returns modified UTF-8, where the
    // emoji's bytes differ from those in the source.
    EXPECT_NE(got.find("|from a worker"), std::string::npos) << got;
    EXPECT_FALSE(env->ExceptionCheck());
    // Runs here because it needs the machine this test started, and with no exception pending.
    test_conversions(env);
}

}  // namespace
