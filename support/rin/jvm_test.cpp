/*
 * Checks how a virtual machine is loaded, when the leak statistics warn, and how wrappers are
 * counted, queued and deleted, with a fake libjvm.so in place of a real machine. The tests share
 * process-wide state: JAVA_HOME, the loaded libraries, rin_live_owned, the garbage queue and the
 * wrapper registry. So the failing load must precede the successful one, and the counting tests
 * set, restore or empty what they measure first.
 */
#include "rin/jvm.h"
#include "rin/testing/recorder.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/mem.h"
#include "ace/core/reporter.h"
#include "ace/core/tracer.h"
#include "rin/rin.h"

namespace {

// The text lies in the arena a; the returned string copies it before a is destroyed. An empty
// result means that nothing was thrown.
std::string thrown_text(JavaVMInitArgs* args) {
    JavaVM* vm;
    JNIEnv* env;
    RinRecorder r;
    try {
        rin_load_jvm(args, &vm, &env, &r);
    } catch (const AceException& e) {
        AceAttach a;
        return e.get_text(&a);
    }
    return "";
}

// Runs first: once the stand-in is loaded, its name is known to the process.
TEST(RinLoadJvm, NoLibraryOrRelativeHome) {
    JavaVMInitArgs args{};
    const char* text =
        "Java library 'libjvm.so' not available. Java Ravelstane Scripting not possible. Make sure that libjvm.so "
        "can be found in <JAVA_HOME>/lib/server.";
    unsetenv("JAVA_HOME");
    EXPECT_EQ(thrown_text(&args), text);
    // A relative home is not looked at, even when it holds a library.
    std::string rel = std::string(RIN_FAKE_JDK).substr(1);
    setenv("JAVA_HOME", rel.c_str(), 1);
    // From the root directory the path without its leading slash would reach the library, so the
    // failure shows that the relative home was rejected, not that the file was missing.
    ASSERT_EQ(chdir("/"), 0);
    EXPECT_EQ(thrown_text(&args), text);
    unsetenv("JAVA_HOME");
}

TEST(RinLoadJvm, FakeMachineOfJni12) {
    setenv("JAVA_HOME", RIN_FAKE_JDK, 1);
    JavaVMInitArgs args{};
    JavaVM* vm;
    JNIEnv* env;
    RinRecorder r;
    EXPECT_EQ(rin_load_jvm(&args, &vm, &env, &r), 0);
    ASSERT_EQ(r.lines.size(), 1u);
    EXPECT_EQ(r.lines[0], "Using JNI_VERSION_1_2 for Java Ravelstane Scripting");
    // RTLD_NOLOAD gives a handle only when the library is loaded already. What the forked trial
    // child wrote stayed in the child, so the version read here was set in this process.
    void* lib = dlopen(RIN_FAKE_JDK "/lib/server/libjvm.so", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(lib, nullptr);
    EXPECT_EQ(*static_cast<jint*>(dlsym(lib, "fake_jvm_seen_version")), 0x00010002);
    dlclose(lib);
}

// The counts 10, 12, 5 (first drop), 20, 8 (second drop).
TEST(RinLeakCheck, WarnsOnGrowthBetweenDrops) {
    int32_t saved = rin_live_owned.load();
    RinRecorder r;
    rin_live_owned = 10;
    EXPECT_EQ(rin_check_script_leaks(&r), 0);  // switch off: nothing changes
    rin_live_owned = 0;
    rin_reset_leak_stats();
    AceTracer::set("CHECK_SCRIPT_MEMLEAK", 1);
    int results[5];
    int i = 0;
    // The first drop restarts the statistics from 5, with decayed at 500; the 20 makes it 20 + 495
    // = 515, the 8 makes it 8 + 509 = 517. Only the second drop can warn: 5 < 8 and 500 < 517. The
    // 20 never enters maximum, which after the first drop is updated at drops alone, so 8 is a new
    // maximum.
    for (int c : {10, 12, 5, 20, 8}) {
        rin_live_owned = c;
        results[i++] = rin_check_script_leaks(&r);
    }
    AceTracer::set("CHECK_SCRIPT_MEMLEAK", 0);
    rin_live_owned = saved;
    EXPECT_EQ(std::vector<int>(results, results + 5), (std::vector<int>{0, 0, 0, 0, 1}));
    const RinLeakStats& s = rin_leak_stats();
    EXPECT_EQ(s.previous, 5);
    EXPECT_EQ(s.latest, 8);
    EXPECT_EQ(s.decayed, 517);
    EXPECT_EQ(s.decayed_at_check, 517);
    ASSERT_EQ(r.lines.size(), 3u);
    EXPECT_EQ(r.lines[0],
              "Potential Leak: Gained 3 scripting objects since beginning and 3 since last (assumed) garbage "
              "collection.");
    EXPECT_EQ(r.lines[1], "Average value of scripting objects increased to 5 scripting objects");
    EXPECT_EQ(r.lines[2], "Potential Leak: New maximum of 8 scripting objects reached");
}

// ---- wrappers, without a virtual machine ----

struct Counted {
    static int alive;
    Counted() { alive++; }
    ~Counted() { alive--; }
};
int Counted::alive = 0;

RinTypeWrap<Counted>* owned_wrap() {
    return new RinTypeWrap<Counted>(RIN_PACKAGE "TeraMap", new Counted, 1, nullptr, 1);
}

TEST(RinWrap, DeferredDeletionAndOwnedCount) {
    // Empties the queue, so that the 3 collected below are this test's own.
    rin_collect_garbage();
    int32_t start = rin_live_owned.load();
    for (int i = 0; i < 3; i++) {
        owned_wrap()->unreference(false);
    }
    EXPECT_EQ(Counted::alive, 3);
    // The owned count falls when a deletion is queued, while the objects live on until collection.
    EXPECT_EQ(rin_live_owned.load(), start);
    EXPECT_EQ(rin_collect_garbage(), 3);
    EXPECT_EQ(Counted::alive, 0);
    // The 100th queued deletion goes with the next owned wrapper made.
    for (int i = 0; i < 100; i++) {
        owned_wrap()->unreference(false);
    }
    RinWrap* next = owned_wrap();
    EXPECT_EQ(Counted::alive, 1);
    EXPECT_EQ(rin_garbage_count(), 0);
    next->unreference(true);
    EXPECT_EQ(Counted::alive, 0);
    EXPECT_EQ(rin_live_owned.load(), start);
}

TEST(RinWrap, BorrowedKeepsParentAndRegistryForgets) {
    auto* parent = owned_wrap();
    // A view owns nothing and takes a reference on its parent, which now has two.
    auto* view = new RinTypeWrap<Counted>(RIN_PACKAGE "TeraCand", nullptr, 0, parent, 0);
    auto ref = [](RinWrap* w) { return static_cast<jlong>(reinterpret_cast<intptr_t>(w)); };
    EXPECT_EQ(rin_find_wrap(ref(parent), RIN_PACKAGE "TeraMap"), parent);
    EXPECT_EQ(rin_find_wrap(ref(parent), RIN_PACKAGE "TeraCand"), nullptr);  // foreign class
    EXPECT_EQ(view->lock, parent->lock);                                      // views share the owner's lock
    parent->unreference(true);                                                // the view still holds it
    EXPECT_EQ(Counted::alive, 1);
    view->unreference(true);  // force passes on to the parent's last reference
    EXPECT_EQ(Counted::alive, 0);
    // The old address is merely looked up among the live wrappers, not read through.
    EXPECT_EQ(rin_find_wrap(ref(parent), RIN_PACKAGE "TeraMap"), nullptr);
    EXPECT_EQ(rin_collect_garbage(), 0);
}

}  // namespace
