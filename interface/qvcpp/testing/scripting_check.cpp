// QuorvaneScripting with a Tcl engine and, in another process, a Java engine:
// Tcl is shut down once per process and a Java machine is made once, so each
// test runs in a process of its own (one CTest test per gtest filter).
#include <gtest/gtest.h>

#include <jni.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/mem.h"
#include "ace/core/reporter.h"
#include "dare/manager/dare_script_engine.h"
#include "dare/result/dast_result.h"
#include "dare/session/dare_multi_query.h"
#include "dare/session/dare_session.h"
#include "qvcpp/quorvane.h"
#include "rin/convert.h"
#include "rin/rin.h"
#include "rin/rin_engine.h"
#include "rin/testing/search_native.h"

namespace fs = std::filesystem;

namespace {

// The session data set copied into a directory of the test, with a script
// and an ldb list that names it under "sss".
std::string data_with_script(const std::string& name, const std::string& script, const std::string& text) {
    const char* src = getenv("QV_SESSION_DATA");
    const fs::path dir = fs::path(testing::TempDir()) / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    if (!src) return dir.string();
    for (const auto& e : fs::directory_iterator(src))
        if (e.is_regular_file()) fs::copy_file(e.path(), dir / e.path().filename());
    if (!text.empty()) std::ofstream(dir / script) << text;
    std::ofstream(dir / "scripted.ldb")
        << "main_qvd\twords.qvd\nses\tde.words.ses\tother.ses\nebd\tdict.ebd\nsss\t" << script << "\n";
    return dir.string();
}

struct Loaded {
    QuorvaneReporter rep{nullptr, nullptr};
    QuorvaneDataManager data{rep};
    QuorvaneManager manager;
    QuorvaneSession session;
    int rc = -100;
    Loaded(const std::string& dir, QuorvaneScripting* scripting) {
        QuorvaneLdbFile ldb;
        if (ldb.read_from_file("scripted.ldb", nullptr, dir.c_str()) <= 0) return;
        rc = data.load(&ldb, 1, dir.c_str(), 0, &manager, scripting);
        if (rc == 0) manager.get_session(manager.create_session("words", 0), &session);
    }
};

const char* queries[] = {"aardvark", "", ""};
const char* modes[] = {"approx", "empty", "empty"};

// The records of a direct search, for comparing a hook's result with.
int direct_suggestions(QuorvaneSession& s) {
    QuorvaneSessionResult r;
    if (s.search(&r, 3, queries, modes, 0) != 1 || !r.get_internal()) return -1;
    return r.get_internal()->get_num_suggs();
}

std::vector<std::string> logged;
int on_message(const char* text) {
    logged.push_back(text);
    return 0;
}

TEST(QuorvaneScriptingTcl, EngineChoiceLoadAndHooks) {
    QuorvaneScripting s;
    const char* mixed[] = {"a.tcl", "b.jar"};
    const char* caps[] = {"X.TCL"};
    // The Tcl engine needs the interpreter of init.
    EXPECT_EQ(s.init_engine(caps, 1, "/x/y/z/libqvcpp.so", "/d", nullptr, 0, 64, nullptr, nullptr, nullptr),
              -1);
    ASSERT_EQ(s.init(nullptr, nullptr), 0);
    AceReporter* first = get_scripting_reporter();
    EXPECT_NE(first, AceReporter::use_default());
    // A second init replaces (and frees) the reporter; the interpreter stays.
    ASSERT_EQ(s.init(on_message, nullptr), 0);
    EXPECT_NE(get_scripting_reporter(), AceReporter::use_default());
    EXPECT_EQ(s.get_type(), 0);
    EXPECT_EQ(s.set_precision(5), -1);
    EXPECT_EQ(s.init_engine(mixed, 2, "/x/y/z/libqvcpp.so", "/d", nullptr, 0, 64, nullptr, nullptr, nullptr),
              -1);
    EXPECT_EQ(s.get_type(), 0);
    // Capitals count for neither kind: a Tcl engine.
    ASSERT_EQ(s.init_engine(caps, 1, "/x/y/z/libqvcpp.so", "/d", nullptr, 0, 64, nullptr, nullptr, nullptr),
              0);
    EXPECT_EQ(s.get_type(), 1);
    EXPECT_STREQ(s.get_resources_dir(), "/x/resources");
    EXPECT_EQ(s.set_precision(5), 5);
    // A library path without a separator: the resources directory alone.
    ASSERT_EQ(s.init_engine(nullptr, 0, "libqvcpp.so", "/d", nullptr, 0, 64, nullptr, nullptr, nullptr), 0);
    EXPECT_STREQ(s.get_resources_dir(), "resources");
    EXPECT_EQ(s.close_engine(), 0);
    EXPECT_EQ(s.get_type(), 0);

    // A Tcl script loaded by load answers the hooks.
    const std::string dir =
        data_with_script("tcl", "hooks.tcl",
                         "proc session_search {s queries modes} { DastSession::search $s $queries $modes }\n"
                         "proc no_result {s queries modes} { return 0 }\n"
                         "qv_log \"hooks loaded from $qv_data_dir\"\n");
    const char* scripts[] = {"hooks.tcl"};
    ASSERT_EQ(s.init_engine(scripts, 1, "/x/y/z/libqvcpp.so", dir.c_str(), nullptr, 0, 64, nullptr, nullptr,
                            nullptr),
              0);
    Loaded l(dir, &s);
    ASSERT_EQ(l.rc, 0);
    ASSERT_NE(l.session.get_internal(), nullptr);
    // The script logged through the object's reporter, with the data directory it was told.
    EXPECT_EQ(std::count(logged.begin(), logged.end(), "hooks loaded from " + dir), 1)
        << ::testing::PrintToString(logged);
    QuorvaneSessionResult r;
    ASSERT_EQ(s.session_hook(&l.session, 3, queries, modes, &r, "session_search"), 0);
    ASSERT_NE(r.get_internal(), nullptr);
    EXPECT_EQ(r.get_internal()->get_num_suggs(), direct_suggestions(l.session));
    EXPECT_GT(r.get_internal()->get_num_suggs(), 0);
    DastResult* old = r.get_internal();
    EXPECT_EQ(s.session_hook(&l.session, 3, queries, modes, &r, "no_result"), -1);
    EXPECT_EQ(r.get_internal(), old);
    QuorvaneSession empty;
    EXPECT_EQ(s.session_hook(&empty, 3, queries, modes, &r, "session_search"), -1);
    // Moved: the new object owns the engine.
    QuorvaneScripting moved(std::move(s));
    EXPECT_EQ(s.get_type(), 0);
    EXPECT_EQ(moved.get_type(), 1);
    moved.close_engine();
    EXPECT_EQ(moved.get_type(), 0);
    moved.terminate();
    EXPECT_EQ(get_scripting_reporter(), AceReporter::use_default());
}

TEST(QuorvaneScriptingJava, LoadAndHooks) {
    QuorvaneScripting s;
    ASSERT_EQ(s.init(nullptr, nullptr), 0);
    const std::string dir =
        data_with_script("java", "RinScript.class", "placeholder: the class comes from the class path\n");
    const char* scripts[] = {"RinScript.class"};
    // The library's directory holds rin.jar and the natives.
    ASSERT_EQ(s.init_engine(scripts, 1, RIN_JAVA_DIR "/libqvcpp.so", dir.c_str(), nullptr, 0, 64,
                            "-Xcheck:jni", RIN_TEST_JAR, nullptr),
              0);
    EXPECT_EQ(s.get_type(), 2);
    auto* e = dynamic_cast<RinEngine*>(s.get_internal());
    ASSERT_NE(e, nullptr);
    Loaded l(dir, &s);
    ASSERT_EQ(l.rc, 0);
    ASSERT_NE(l.session.get_internal(), nullptr);
    // load sourced the class and told it about the template.
    EXPECT_GE(e->exec("getInits", 0, nullptr), 1);
    JNIEnv* env = e->env();
    jclass c = env->FindClass("RinScript");
    ASSERT_NE(c, nullptr);
    JNINativeMethod nm = {const_cast<char*>("nativeSearch"),
                          const_cast<char*>("(L" RIN_PACKAGE "DastSession;[Ljava/lang/String;[L" RIN_PACKAGE
                                            "DastSession$Mode;)L" RIN_PACKAGE "DastResult;"),
                          reinterpret_cast<void*>(&rin_test_native_search)};
    ASSERT_EQ(env->RegisterNatives(c, &nm, 1), 0);
    env->DeleteLocalRef(c);
    QuorvaneSessionResult r;
    ASSERT_EQ(s.session_hook(&l.session, 3, queries, modes, &r, "javaSearch"), 0);
    ASSERT_NE(r.get_internal(), nullptr);
    EXPECT_EQ(r.get_internal()->get_num_suggs(), direct_suggestions(l.session));
    ASSERT_EQ(s.session_hook(&l.session, 3, queries, modes, &r, "search"), 0);
    ASSERT_NE(r.get_internal(), nullptr);
    EXPECT_EQ(r.get_internal()->get_num_suggs(), direct_suggestions(l.session));
    DastResult* old = r.get_internal();
    EXPECT_EQ(s.session_hook(&l.session, 3, queries, modes, &r, "empty"), -1);
    EXPECT_EQ(r.get_internal(), old);
    EXPECT_EQ(s.set_precision(7), 0);
    s.close_engine();
    EXPECT_EQ(s.get_type(), 0);
    s.terminate();
}

}  // namespace
