// The scripting interpreter a host that is not Tcl gets, and the Tcl
// engine's operations over it. One interpreter per process: the package's
// command groups live in the first interpreter that loads it. It lives on a
// thread of its own, which runs the engine's operations too.
#include "seam/kol_engine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "ace/core/exception.h"
#include "ace/core/test_support.h"
#include "dare/session/dare_multi_query.h"
#include "dare/session/dare_session.h"
#include "seam/seam_test_interp.h"

namespace {

class KolEngineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        interp_ = seam_test_interp();
        ASSERT_NE(interp_, nullptr);
    }
    std::string eval(const char* script, int* rc = nullptr) { return seam_eval(script, rc); }
    std::string var(const char* name) { return seam_var(name); }
    Tcl_Interp* interp_ = nullptr;
};

TEST_F(KolEngineTest, ScriptingInterpreterHasTheBindingAndLogsThroughTheScriptingReporter) {
    EXPECT_EQ(eval("package present qvkol"), "90.0");
    EXPECT_EQ(eval("llength [info commands ScriptEngine::Tcl]"), "1");

    AceCollectReporter scripting, fallback;
    AceReporter::set_as_default(&fallback);
    set_scripting_reporter(&scripting);
    int rc = 0;
    eval("qv_log {to the scripts' reporter}", &rc);
    EXPECT_EQ(rc, TCL_OK);
    // No argument or two: the wrong-arguments message, nothing printed.
    for (const char* bad : {"qv_log", "qv_log a b"}) {
        EXPECT_EQ(eval(bad, &rc), "wrong # args: should be \"qv_log message\"") << bad;
        EXPECT_EQ(rc, TCL_ERROR);
    }
    EXPECT_EQ(scripting.messages.size(), 1u);
    EXPECT_TRUE(scripting.has("to the scripts' reporter"));
    // Without a scripting reporter the default one prints.
    set_scripting_reporter(nullptr);
    eval("qv_log {to the default}");
    EXPECT_TRUE(fallback.has("to the default"));
    EXPECT_EQ(scripting.messages.size(), 1u);
    AceReporter::clear_default();
}

TEST_F(KolEngineTest, GlobalsAreWrittenAndRefusedAsTheEngineSays) {
    KolEngine e(interp_);
    EXPECT_EQ(e.set_precision(999), 999);
    EXPECT_EQ(var("qv_precision"), "999");
    EXPECT_EQ(e.set_precision(1000), -1);
    EXPECT_EQ(var("qv_precision"), "999");
    EXPECT_EQ(e.set_precision(-5), -5);
    EXPECT_EQ(var("qv_precision"), "-5");

    EXPECT_EQ(e.append_auto_path("a\\b"), 0);
    EXPECT_EQ(eval("lindex $::auto_path end"), "a/b");
    EXPECT_EQ(e.append_auto_path(""), -1);
    EXPECT_EQ(e.append_auto_path(nullptr), -1);
    EXPECT_EQ(eval("lindex $::auto_path end"), "a/b");

    EXPECT_EQ(e.set_data_dir("/d"), 0);
    EXPECT_EQ(e.set_resources_dir(nullptr), -1);
    EXPECT_EQ(e.set_global_variable("g", nullptr), -1);
    EXPECT_EQ(e.set_global_variable("g", "v"), 0);
    EXPECT_EQ(var("qv_data_dir"), "/d");
    EXPECT_EQ(var("g"), "v");
    // A write Tcl refuses (an array named as a scalar) throws.
    eval("array set arr {k v}");
    EXPECT_THROW(e.set_global_variable("arr", "x"), AceException);
    EXPECT_EQ(e.has_garbage_collection(), 0);
    EXPECT_EQ(e.collect_garbage(1), 0);
}

TEST_F(KolEngineTest, SourceJoinsTheDirectoryAndThrowsOnAScriptError) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "kol_engine_source";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "ok.tcl") << "set ::sourced [info script]\n";
    std::ofstream(dir / "bad.tcl") << "error {broken script}\n";
    KolEngine e(interp_);
    EXPECT_EQ(e.source("ok.tcl", dir.c_str()), 0);
    EXPECT_EQ(var("sourced"), (dir / "ok.tcl").string());
    try {
        e.source("bad.tcl", dir.c_str());
        ADD_FAILURE() << "no exception";
    } catch (const AceException& x) {
        EXPECT_STREQ(x.condition, "Error initializing server side scripting. ");
        EXPECT_NE(std::string(x.detail).find("broken script"), std::string::npos);
    }
    // Without an interpreter source does nothing.
    KolEngine none(nullptr);
    EXPECT_EQ(none.source("bad.tcl", dir.c_str()), 0);
    std::filesystem::remove_all(dir);
}

std::thread::id ran_on;
int record_thread(ClientData, Tcl_Interp*, int, Tcl_Obj* const[]) {
    ran_on = std::this_thread::get_id();
    return TCL_OK;
}

// The interpreter lives on a thread of its own, which runs the engine's
// operations whichever thread calls them.
TEST_F(KolEngineTest, TheEnginesOperationsRunOnTheInterpretersThread) {
    std::thread::id tcl_thread;
    seam_tcl([&](Tcl_Interp* i) {
        tcl_thread = std::this_thread::get_id();
        Tcl_CreateObjCommand(i, "record_thread", record_thread, nullptr, nullptr);
    });
    EXPECT_NE(tcl_thread, std::this_thread::get_id());
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "kol_engine_thread";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "t.tcl") << "record_thread\n";
    KolEngine e(interp_);
    for (int round = 0; round < 2; ++round) {
        ran_on = std::thread::id();
        if (round == 0) {
            EXPECT_EQ(e.source("t.tcl", dir.c_str()), 0);
        } else {
            std::thread other([&] { EXPECT_EQ(e.source("t.tcl", dir.c_str()), 0); });
            other.join();
        }
        EXPECT_EQ(ran_on, tcl_thread) << round;
    }
    std::filesystem::remove_all(dir);
}

TEST_F(KolEngineTest, OnlyProcsCountAsUserCode) {
    eval("proc ::myhook {args} {return 0}; namespace eval ::ns {proc p {} {}}");
    for (const char* name : {"myhook", "::myhook", "ns::p"})
        EXPECT_EQ(kol_is_user_proc(interp_, name), 1) << name;
    for (const char* name : {"if", "eval", "exec", "set", "qv_log", "ScriptEngine::Tcl", "nosuch", "my*", "*",
                             "", "myhook extra"})
        EXPECT_EQ(kol_is_user_proc(interp_, name), 0) << name;
    EXPECT_EQ(kol_is_user_proc(nullptr, "myhook"), 0);
    EXPECT_EQ(kol_proc_name_kind(interp_, "myhook"), 1);
    EXPECT_EQ(kol_proc_name_kind(interp_, "exec"), -1);
    EXPECT_EQ(kol_proc_name_kind(interp_, "nosuch"), 0);
}

// Tcl's library procs are procs too, but none of the scripts': those of its
// initialisation, of its auto-load index, of ::tcl and of every package
// required after the package was loaded. One imported keeps its origin.
TEST_F(KolEngineTest, TclsLibraryProcsAreNoUserProcs) {
    int rc = 0;
    eval("auto_load pkg_mkIndex; auto_load tclPkgSetup; auto_load tclPkgUnknown; package require tcltest",
         &rc);
    ASSERT_EQ(rc, TCL_OK);
    for (const char* name : {"unknown", "auto_load", "auto_execok", "auto_import", "::auto_qualify", "pkg_mkIndex",
                             "tclPkgSetup", "tclPkgUnknown", "::tcl::CopyDirectory", "tcltest::makeFile",
                             "::tcltest::removeFile"}) {
        EXPECT_EQ(eval((std::string("llength [info procs ") + name + "]").c_str()), "1") << name;
        EXPECT_EQ(kol_is_user_proc(interp_, name), 0) << name;
    }
    eval("namespace eval ::mine {namespace import ::tcltest::makeFile; proc own {} {}}");
    EXPECT_EQ(kol_is_user_proc(interp_, "::mine::makeFile"), 0);
    EXPECT_EQ(kol_is_user_proc(interp_, "::mine::own"), 1);
    // A hook of such a name runs nothing.
    KolEngine e(interp_);
    DastSession session(nullptr, false);
    DareMultiQuery query(0);
    EXPECT_THROW(e.session_hook(&session, &query, "pkg_mkIndex"), AceException);
}

}  // namespace
