// The Java script engine and its plug-ins against the real virtual machine.
// A process holds one machine for its life, so every test here runs in a
// process of its own (one CTest test per gtest filter).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/magic.h"
#include "ace/core/mem.h"
#include "ace/core/reporter.h"
#include "ace/core/test_support.h"
#include "ace/core/tracer.h"
#include "ace/io/file.h"
#include "dare/manager/dare_script_engine.h"
#include "dare/result/dast_result.h"
#include "dare/session/dare_multi_query.h"
#include "dare/session/dare_session.h"
#include "dast/alias/dast_alias_generator.h"
#include "dast/method/dast_magic_constructor.h"
#include "qvcpp/quorvane.h"
#include "rin/convert.h"
#include "rin/rin.h"
#include "rin/rin_engine.h"
#include "rin/rin_plugin.h"
#include "rin/testing/search_native.h"
#include "tera/result/query.h"
#include "tera/text/map.h"
#include "tera/transform/transform.h"

namespace {

std::string env_or_empty(const char* name) {
    const char* v = getenv(name);
    return v ? v : "";
}

// The message of an AceException thrown by f ("" when none is thrown).
template <class F>
std::string thrown(F&& f) {
    try {
        f();
    } catch (const AceException& e) {
        AceAttach a;
        const char* t = e.get_text(&a);
        return t ? t : "?";
    }
    return "";
}

// The expected values of the script's pure methods, printed by the
// standalone virtual machine running the same class.
std::vector<std::string> standalone_values() {
    const std::string cmd = RIN_JAVA_EXE " -cp " RIN_TEST_JAR ":" RIN_JAR " RinScript";
    std::vector<std::string> lines;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return lines;
    char buf[256];
    while (fgets(buf, sizeof buf, p)) {
        std::string l = buf;
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
        lines.push_back(l);
    }
    pclose(p);
    return lines;
}

// RinScript.nativeBorrowed: a result the test keeps, lent to Java.
DastResult* kept_result = nullptr;
jobject JNICALL native_borrowed(JNIEnv* env, jclass) {
    auto* w = new RinTypeWrap<DastResult>(RIN_PACKAGE "DastResult", kept_result, 0, nullptr, 0, nullptr);
    return rin_new_java_object_raw(env, RIN_PACKAGE "DastResult", w);
}

struct Data {
    QuorvaneReporter rep{nullptr, nullptr};
    QuorvaneDataManager data{rep};
    QuorvaneManager manager;
    QuorvaneSession session;
    int loaded = -100;
    Data() {
        const std::string dir = env_or_empty("QV_SESSION_DATA");
        QuorvaneLdbFile ldb;
        if (ldb.read_from_file("words.ldb", nullptr, dir.c_str()) <= 0) return;
        loaded = data.load(&ldb, 1, dir.c_str(), 0, &manager, nullptr);
        if (loaded == 0) manager.get_session(manager.create_session("words", 0), &session);
    }
};

// Saves m into buf and reads the stored form back into back: the read's
// code (-100 when the save or the files fail).
int save_and_read(RinMethod& m, std::vector<char>& buf, RinMethod* back) {
    AceFile out;
    if (out.init_write(buf.data(), static_cast<int64_t>(buf.size())) != 0 || m.save(&out) != 0) return -100;
    AceFile in;
    if (in.init_read(buf.data(), out.get_position()) != 0) return -100;
    return back->read(&in);
}

int java_threads(RinEngine& e) {
    return e.exec("threads", 0, nullptr);
}

TEST(RinEngineOptions, ClassPathHeapAndExtraOptions) {
    AceCollectReporter rep;
    auto o = rin_vm_options("/opt/q\\lib/libqvcpp.so", "a\\b.jar;c/d.jar::e", 0, "a  b", nullptr, &rep);
    ASSERT_EQ(o.size(), 9u);
    EXPECT_EQ(o[0], "-Djava.library.path=/opt/q/lib");
    EXPECT_EQ(o[1], "-Djava.class.path=a/b.jar:c/d.jar:e:/opt/q/lib/rin.jar");
    EXPECT_EQ(o[1].find('"'), std::string::npos);
    EXPECT_EQ(o[2], "-Xmx1m");
    EXPECT_EQ((std::vector<std::string>(o.begin() + 3, o.begin() + 6)),
              (std::vector<std::string>{"-Xrs", "-XX:+AllowUserSignalHandlers", "-XX:+UseSignalChaining"}));
    // Two blanks: three options, the middle one empty.
    EXPECT_EQ((std::vector<std::string>(o.begin() + 6, o.end())), (std::vector<std::string>{"a", "", "b"}));
    auto e = rin_vm_options("lib.so", nullptr, 64, nullptr, "", &rep);
    EXPECT_EQ(e[0], "-Djava.library.path=");
    EXPECT_EQ(e[1], "-Djava.class.path=/rin.jar");
    EXPECT_EQ(e[2], "-Xmx64m");
    EXPECT_EQ(e.back(), "-XX:ErrorFile=/hs_err_pid%p.log");
    // 6 fixed options and 94 extra ones make 100; one more is refused.
    std::string extra = "x";
    for (int i = 1; i < 94; ++i) extra += " x";
    EXPECT_EQ(rin_vm_options("/l/q.so", "", 8, extra.c_str(), nullptr, &rep).size(), 100u);
    EXPECT_NE(thrown([&] {
                  rin_vm_options("/l/q.so", "", 8, (extra + " x").c_str(), nullptr, &rep);
              }).find("Too many Java VM options: 101"),
              std::string::npos);
}

// The field method's stored form, options and registration, and the
// registry's order, without a machine.
TEST(RinPluginsNoMachine, MethodStoredFormAndRegistry) {
    std::unique_ptr<DastBaseMethod> made(MagicConstructor<DastBaseMethod>::produce_by_name("RIN"));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->magic(), ace_str_to_magic("RINME"));
    EXPECT_STREQ(made->type_name(), "RIN");

    // Without a machine the names are stored and no query is made.
    RinMethod m;
    ASSERT_EQ(m.configure_recall_options("-compare cmp -display {} -destroy drop"), 0);
    EXPECT_STREQ(m.options().compare, "cmp");
    EXPECT_EQ(m.options().display, nullptr);
    EXPECT_EQ(m.eval(4, "abc", nullptr), nullptr);
    EXPECT_EQ(m.configure_build_options("-x 1", nullptr), -1);

    // An empty method: flags 0, the magic, four null strings.
    RinMethod empty;
    std::vector<int32_t> words(8, -1);
    AceFile e;
    ASSERT_EQ(e.init_write(words.data(), 32), 0);
    ASSERT_EQ(empty.save(&e), 0);
    EXPECT_EQ(e.get_position(), 24);
    EXPECT_EQ((std::vector<int32_t>(words.begin(), words.begin() + 6)),
              (std::vector<int32_t>{0, ace_str_to_magic("RMROP"), 0, 0, 0, 0}));

    // With a map: saved and read back with its names.
    TeraMap identity(static_cast<const TeraMap*>(nullptr));
    ASSERT_EQ(m.configure_build_options("", &identity), 0);
    EXPECT_EQ(m.flags() & 1, 1);
    std::vector<char> buf(64 * 1024);
    RinMethod back;
    ASSERT_EQ(save_and_read(m, buf, &back), 0);
    EXPECT_EQ(back.flags() & 1, 1);
    EXPECT_NE(back.get_tera_map(), nullptr);
    EXPECT_STREQ(back.options().compare, "cmp");
    EXPECT_STREQ(back.options().destroy, "drop");
    EXPECT_EQ(back.options().create, nullptr);
    // Taking the options of a method with a map takes neither the map nor
    // its flag: what is saved then reads back.
    RinMethod other;
    ASSERT_EQ(other.reconfigure(static_cast<const DastBaseMethod*>(&back)), 0);
    EXPECT_STREQ(other.options().compare, "cmp");
    EXPECT_EQ(other.flags() & 1, 0);
    RinMethod back2;
    EXPECT_EQ(save_and_read(other, buf, &back2), 0);
    // A damaged magic is refused.
    words[1] = ace_str_to_magic("XXXXX");
    AceFile bad;
    ASSERT_EQ(bad.init_read(words.data(), 24), 0);
    EXPECT_EQ(back2.read(&bad), -1);

    // The Java transformation is asked before the Tcl one.
    int rinx = -1, kolx = -1, i = 0;
    for (const TeraTransformNode* n = tera_transform_first(); n; n = n->next, ++i) {
        if (n->prototype->magic() == ace_str_to_magic("RINX")) rinx = i;
        if (n->prototype->magic() == ace_str_to_magic("KOLX")) kolx = i;
    }
    ASSERT_GE(rinx, 0);
    EXPECT_TRUE(kolx < 0 || rinx < kolx);
}

// One engine's whole life: set-up, what fails before a class is sourced,
// sourcing, hooks, exec, garbage collection, transformations and queries.
TEST(RinEngineLife, OneMachine) {
    Data d;
    ASSERT_EQ(d.loaded, 0) << "session data set missing: " << env_or_empty("QV_SESSION_DATA");
    DastSession* session = d.session.get_internal();
    ASSERT_NE(session, nullptr);

    // A stored "RINX" transformation read before any class is bound waits.
    AceAttach arena;
    std::unique_ptr<TeraTransform> early;
    {
        std::unique_ptr<TeraTransform> t(new RinTransform("  upper  "));
        EXPECT_STREQ(static_cast<RinTransform*>(t.get())->spec(), "upper");
        EXPECT_EQ(TeraTransform::factory("upper"), nullptr);  // no class bound: Java claims nothing
        AceFile out;
        const std::string path = std::string(testing::TempDir()) + "/rinx.bin";
        ASSERT_EQ(out.build(path.c_str()), 0);
        ASSERT_EQ(t->magic_save(&out), 0);
        out.close();
        AceFile in;
        ASSERT_EQ(in.prep(path.c_str()), 0);
        TeraTransform::set_script_loading(1);
        early.reset(TeraTransform::load(&in));
        ASSERT_NE(early, nullptr);
        EXPECT_FALSE(static_cast<RinTransform*>(early.get())->bound());
        EXPECT_NE(thrown([&] { early->code("abc", &arena); }).find("No such transformation available"),
                  std::string::npos);
    }

    // Two blanks: an empty option, which the machine does not get.
    const std::string opts = "-Xcheck:jni  -Dqv.test=1";
    std::unique_ptr<RinEngine> e(
        new RinEngine(RIN_JAVA_DIR "/libqvcpp.so", RIN_TEST_JAR, 64, opts.c_str(), nullptr));
    EXPECT_EQ(e->vm_options()[2], "-Xmx64m");
    EXPECT_EQ(e->vm_options()[1], "-Djava.class.path=" RIN_TEST_JAR ":" RIN_JAVA_DIR "/rin.jar");
    EXPECT_EQ(e->vm_options().size(), 9u);
    // A heap the machine cannot start with is refused before it is made.
    EXPECT_EQ(thrown([] { RinEngine small(RIN_JAVA_DIR "/x", RIN_TEST_JAR, 0, nullptr, nullptr); }),
              "Error in Java Ravelstane Scripting: A Java heap of 0 MB is too small: at least 4 MB");
    // One machine per process.
    EXPECT_EQ(thrown([] { RinEngine second(RIN_JAVA_DIR "/x", RIN_TEST_JAR, 8, nullptr, nullptr); }),
              "Error in Java Ravelstane Scripting: C++: Cannot create Java VM (Error = -5)");

    // Hooks before any class: refused without a Java call.
    DareMultiQuery q3(3);
    EXPECT_NE(thrown([&] { e->session_hook(session, &q3, "search"); }).find("source a class first"),
              std::string::npos);
    EXPECT_NE(thrown([&] { e->session_init(session); }).find("rin server-side script is not initialized"),
              std::string::npos);
    EXPECT_EQ(e->set_data_dir(nullptr), -1);
    EXPECT_EQ(e->set_data_dir("/data"), 0);
    EXPECT_EQ(e->set_precision(5), 0);
    EXPECT_EQ(e->has_garbage_collection(), 1);

    // A class file's path and the bare name load the one class.
    EXPECT_EQ(e->source("some/dir/RinScript.class", nullptr), 0);
    {
        JNIEnv* env = e->env();
        jclass c = env->FindClass("RinScript");
        ASSERT_NE(c, nullptr);
        JNINativeMethod nm[2] = {
            {const_cast<char*>("nativeSearch"),
             const_cast<char*>("(L" RIN_PACKAGE "DastSession;[Ljava/lang/String;[L" RIN_PACKAGE
                               "DastSession$Mode;)L" RIN_PACKAGE "DastResult;"),
             reinterpret_cast<void*>(&rin_test_native_search)},
            {const_cast<char*>("nativeBorrowed"), const_cast<char*>("()L" RIN_PACKAGE "DastResult;"),
             reinterpret_cast<void*>(&native_borrowed)}};
        ASSERT_EQ(env->RegisterNatives(c, nm, 2), 0);
        env->DeleteLocalRef(c);
    }
    EXPECT_EQ(e->exec("RinScript.getInits", 0, nullptr), 0);
    EXPECT_EQ(e->source("RinScript", "ignored"), 0);
    EXPECT_NE(thrown([&] { e->source("NoSuchScript.class", nullptr); }).find("Class NoSuchScript not found"),
              std::string::npos);
    EXPECT_EQ(e->source("RinScript", nullptr), 0);
    // The transformation read before was bound by source.
    EXPECT_TRUE(static_cast<RinTransform*>(early.get())->bound());
    EXPECT_STREQ(early->code("abc", &arena), "ABC");

    // session_init calls sessionInit.
    EXPECT_EQ(e->session_init(session), 7);
    EXPECT_EQ(e->exec("getInits", 0, nullptr), 1);

    // The hook's result is the kernel result of its search.
    const char* queries[] = {"aardvark", "", ""};
    const char* modes[] = {"approx", "empty", "empty"};
    DareMultiQuery q(3, queries, modes);
    std::unique_ptr<DastResult> direct(session->search(&q, false));
    ASSERT_NE(direct, nullptr);
    std::unique_ptr<DastResult> hooked(e->session_hook(session, &q, "search"));
    ASSERT_NE(hooked, nullptr);
    ASSERT_GT(direct->get_num_suggs(), 0);
    EXPECT_EQ(hooked->get_num_suggs(), direct->get_num_suggs());
    EXPECT_EQ(hooked->get_sugg(0)->get_record_id(), direct->get_sugg(0)->get_record_id());
    EXPECT_STREQ(hooked->get_sugg(0)->get_field_rep(0), direct->get_sugg(0)->get_field_rep(0));
    std::unique_ptr<DastResult> viaJava(e->session_hook(session, &q, "javaSearch"));
    ASSERT_NE(viaJava, nullptr);
    EXPECT_EQ(viaJava->get_num_suggs(), direct->get_num_suggs());
    EXPECT_EQ(viaJava->get_sugg(0)->get_record_id(), direct->get_sugg(0)->get_record_id());
    EXPECT_EQ(e->session_hook(session, &q, "empty"), nullptr);
    // A result the hook only borrows stays with its owner.
    kept_result = direct.get();
    EXPECT_NE(thrown([&] { e->session_hook(session, &q, "borrowed"); }).find("a result it does not own"),
              std::string::npos);
    EXPECT_EQ(direct->get_num_suggs(), hooked->get_num_suggs());
    EXPECT_EQ(thrown([&] { e->session_hook(session, &q, "missing"); }),
              "Error in Java Ravelstane Scripting: Session Hook: Cannot find special recall java method "
              "'missing'\n");
    EXPECT_NE(thrown([&] { e->session_hook(session, &q, "broken"); }).find("hook broke"), std::string::npos);

    // exec: the two-string int method is found first; booleans give 1.
    const std::vector<std::string> expect = standalone_values();
    ASSERT_EQ(expect.size(), 6u);
    const char* args[] = {"ab", "cde"};
    EXPECT_EQ(std::to_string(e->exec("two", 2, args)), expect[0]);
    EXPECT_EQ(e->exec("yes", 0, nullptr), 1);
    EXPECT_EQ(e->exec("quiet", 1, args), 0);
    EXPECT_EQ(e->exec("OtherScript.value", 0, nullptr), 42);
    EXPECT_EQ(
        thrown([&] { e->exec("x", 2, args); }),
        "Error in Java Ravelstane Scripting: Static method 'x' with 2 string arguments not found in class");
    EXPECT_NE(thrown([&] { e->exec("thrower", 0, nullptr); }).find("Exception thrown by method 'thrower'"),
              std::string::npos);
    EXPECT_NE(thrown([&] { e->exec("", 0, nullptr); }).find("A method name must be given"),
              std::string::npos);

    // Garbage collection: a forced one resets the count; then the 100th
    // request runs System.gc and the 99 before do not.
    EXPECT_EQ(e->collect_garbage(1), 1);
    int ones = 0;
    for (int i = 1; i < 100; ++i) ones += e->collect_garbage(0);
    EXPECT_EQ(ones, 0);
    EXPECT_EQ(e->collect_garbage(0), 1);

    // The collection loop: at least ten rounds, ending after three steady
    // ones; the rounds are reported.
    {
        AceCollectReporter collected;
        AceReporter* was = AceReporter::use_default();
        AceReporter::set_as_default(&collected);
        AceTracer::set("COLLECT_GARBAGE_LOOP", 1);
        EXPECT_EQ(e->collect_garbage(1), 1);
        AceTracer::set("COLLECT_GARBAGE_LOOP", 0);
        AceReporter::set_as_default(was);
        int rounds = 0;
        for (const auto& line : collected.messages)
            if (std::sscanf(line.c_str(), "Called System.GC() %d times", &rounds) == 1) break;
        EXPECT_GE(rounds, 13);
        EXPECT_LE(rounds, 1000);
    }

    // Transformations of the default class.
    std::unique_ptr<TeraTransform> up(TeraTransform::factory("upper"));
    ASSERT_NE(up, nullptr);
    EXPECT_EQ(up->code("abc", &arena), expect[1]);
    std::unique_ptr<TeraTransform> pre(TeraTransform::factory("prefix   p"));
    ASSERT_NE(pre, nullptr);
    EXPECT_EQ(pre->code("x", &arena), expect[2]);
    std::unique_ptr<TeraTransform> len(TeraTransform::factory("length"));
    ASSERT_NE(len, nullptr);
    EXPECT_EQ(len->code("hello", &arena), expect[3]);
    EXPECT_EQ(len->eval("hello"), 5);
    std::unique_ptr<TeraTransform> words(TeraTransform::factory("words"));
    ASSERT_NE(words, nullptr);
    EXPECT_EQ(words->code("a b c", &arena), expect[4]);
    char** list = nullptr;
    EXPECT_EQ(words->code_list("", &list, &arena), 0);
    EXPECT_STREQ(words->code("", &arena), "");
    std::unique_ptr<TeraTransform> none(TeraTransform::factory("nothing"));
    ASSERT_NE(none, nullptr);
    EXPECT_NE(thrown([&] { none->code("a", &arena); }).find("nullptr returned"), std::string::npos);
    // A Java exception in an int method is an error, not a value.
    std::unique_ptr<TeraTransform> failing(TeraTransform::factory("failing"));
    ASSERT_NE(failing, nullptr);
    EXPECT_NE(thrown([&] { failing->eval("a"); }).find("cannot count a"), std::string::npos);
    EXPECT_NE(thrown([&] { failing->code("a", &arena); }).find("Error in rin transformation code"),
              std::string::npos);
    failing.reset();
    // An allowed class that does not exist makes no transformation.
    rin_allow_transform_class("MissingScript");
    EXPECT_EQ(TeraTransform::factory("MissingScript.upper"), nullptr);
    // Platform classes and classes never sourced are refused.
    std::unique_ptr<TeraTransform> other(TeraTransform::factory("OtherScript.lower"));
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(TeraTransform::factory("java/lang/System.getenv"), nullptr);
    EXPECT_EQ(TeraTransform::factory("NoSuch.method"), nullptr);
    // A static method a class inherits from the platform (URLConnection.guessContentTypeFromName)
    // is not the scripts', also when a stored form names it.
    rin_allow_transform_class("HostileScript");
    EXPECT_EQ(TeraTransform::factory("HostileScript.guessContentTypeFromName"), nullptr);
    std::unique_ptr<TeraTransform> own(TeraTransform::factory("HostileScript.own"));
    ASSERT_NE(own, nullptr);
    EXPECT_STREQ(own->code("a", &arena), "own:a");
    {
        AceFile out;
        const std::string path = std::string(testing::TempDir()) + "/rinx_hostile.bin";
        ASSERT_EQ(out.build(path.c_str()), 0);
        out.put_magic("RINX");
        out.put_string("HostileScript.guessContentTypeFromName");
        out.close();
        AceFile in;
        ASSERT_EQ(in.prep(path.c_str()), 0);
        std::unique_ptr<TeraTransform> stored(TeraTransform::load(&in));
        if (stored) {
            EXPECT_NE(thrown([&] { stored->code("a.txt", &arena); }).find("No such transformation available"),
                      std::string::npos);
        }
        std::remove(path.c_str());
    }
    std::unique_ptr<TeraTransform> copy(up->clone());
    EXPECT_STREQ(copy->code("q", &arena), "Q");

    // Field method queries.
    RinMethod m;
    EXPECT_EQ(thrown([&] { m.configure_recall_options("-compare nosuch -display alsonot"); }),
              "The following commands are unknown:: nosuch, alsonot");
    ASSERT_EQ(m.configure_recall_options("-compare high"), 0);
    auto rate = [&](RinMethod& method, int mode, const char* cand) {
        TeraQuery* query = method.eval(mode, "abc", nullptr);
        EXPECT_NE(query, nullptr);
        if (!query) return -100;
        const int r = query->eval(cand);
        query->release();
        return r;
    };
    EXPECT_EQ(rate(m, 4, "x"), 255);
    ASSERT_EQ(m.configure_recall_options("-compare negative"), 0);
    EXPECT_EQ(rate(m, 4, "x"), 0);
    const int calls = e->exec("getCompares", 0, nullptr);
    EXPECT_EQ(rate(m, 9, "x"), 0);  // detect3: no Java method
    EXPECT_EQ(e->exec("getCompares", 0, nullptr), calls);
    EXPECT_EQ(rate(m, 4, "x"), 0);
    EXPECT_EQ(e->exec("getCompares", 0, nullptr), calls + 1);
    ASSERT_EQ(m.configure_recall_options("-compare {}"), 0);
    EXPECT_EQ(m.options().compare, nullptr);
    RinMethod made;
    ASSERT_EQ(made.configure_recall_options(
                  "-create makeQuery -compare compareMade -display showMade -destroy dropMade"),
              0);
    {
        TeraQuery* query = made.eval(4, "abc", nullptr);
        ASSERT_NE(query, nullptr);
        EXPECT_EQ(query->eval("abc"), 255);
        EXPECT_EQ(query->eval("abd"), 3);
        EXPECT_STREQ(query->mark("x", &arena), "[x]");
        query->release();
    }
    // Four foreign threads rate as one thread does, and leave no thread behind.
    RinMethod close;
    ASSERT_EQ(close.configure_recall_options("-compare closeness"), 0);
    const char* cands[] = {"abc", "abcdef", "a", "abcdefghijklmnop", "xyz"};
    std::vector<int> single;
    for (const char* c : cands) single.push_back(rate(close, 4, c));
    EXPECT_EQ(std::to_string(single[1]), expect[5]);
    const int baseline = java_threads(*e);
    std::vector<std::vector<int>> got(4);
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round)
                for (const char* c : cands) got[t].push_back(rate(close, 4, c));
        });
    for (auto& w : workers) w.join();
    for (int t = 0; t < 4; ++t)
        for (size_t i = 0; i < got[t].size(); ++i) ASSERT_EQ(got[t][i], single[i % single.size()]);
    EXPECT_EQ(java_threads(*e), baseline);
    // Transformations from foreign threads too.
    std::vector<std::string> upper_got(4);
    workers.clear();
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&, t] {
            AceAttach a;
            for (int round = 0; round < 20; ++round) upper_got[t] += copy->code("ab", &a);
        });
    for (auto& w : workers) w.join();
    for (const auto& g : upper_got) {
        std::string want;
        for (int round = 0; round < 20; ++round) want += "AB";
        EXPECT_EQ(g, want);
    }
    EXPECT_EQ(java_threads(*e), baseline);

    // Alias generators of the default class.
    // The Java method adds them through the binding's own DastAliasGenResult.
    EXPECT_EQ(create_scripted_alias_generator("", "nosuch"), nullptr);
    std::unique_ptr<DastAliasScriptingGenerator> gen(create_scripted_alias_generator("", "aliases"));
    ASSERT_NE(gen, nullptr);
    std::unique_ptr<DastAliasGenerator> gen2(gen->clone());
    ASSERT_NE(gen2, nullptr);
    for (DastAliasGenerator* g : {static_cast<DastAliasGenerator*>(gen.get()), gen2.get()}) {
        DastAliasResult aliases;
        ASSERT_EQ(g->generate_aliases("ab", &aliases, nullptr), 0);
        ASSERT_EQ(aliases.count, 2);
        std::vector<std::pair<std::string, int>> got;
        for (GeneratedAlias* a = aliases.head; a; a = a->next) got.emplace_back(a->alias, a->penalty);
        EXPECT_EQ(got, (std::vector<std::pair<std::string, int>>{{"AB", 20}, {"abx", 10}}));
    }
    std::unique_ptr<DastAliasScriptingGenerator> refusing(create_scripted_alias_generator("", "refusing"));
    ASSERT_NE(refusing, nullptr);
    DastAliasResult no_aliases;
    EXPECT_EQ(thrown([&] { refusing->generate_aliases("ab", &no_aliases, nullptr); }),
              "Error in java alias generator: Error during execution of alias generation function");
    std::unique_ptr<DastAliasScriptingGenerator> throwing(create_scripted_alias_generator("", "throwing"));
    ASSERT_NE(throwing, nullptr);
    EXPECT_NE(thrown([&] { throwing->generate_aliases("ab", &no_aliases, nullptr); }).find("no aliases"),
              std::string::npos);
    EXPECT_EQ(no_aliases.count, 0);
    gen.reset();
    gen2.reset();
    refusing.reset();
    throwing.reset();

    // A second class replaces the scripting class, not the plug-ins' default.
    EXPECT_EQ(e->source("OtherScript", nullptr), 0);
    EXPECT_EQ(e->exec("value", 0, nullptr), 42);
    std::unique_ptr<TeraTransform> still(TeraTransform::factory("upper"));
    EXPECT_NE(still, nullptr);
    EXPECT_NE(thrown([&] { e->session_hook(session, &q, "search"); }).find("Cannot find special recall"),
              std::string::npos);
    EXPECT_EQ(e->set_default_class("RinScript"), 0);
    // The scripting object is OtherScript's: a hook on it is refused.
    EXPECT_NE(thrown([&] { e->session_hook(session, &q, "search"); }).find("source a class first"),
              std::string::npos);
    EXPECT_EQ(e->clear_default_class(), 0);
    EXPECT_NE(thrown([&] { e->session_hook(session, &q, "search"); }).find("source a class first"),
              std::string::npos);
    EXPECT_EQ(e->log_class("RinScript", ".*", ""), 0);
    EXPECT_EQ(e->unlog_class("RinScript"), 0);

    early.reset();
    up.reset();
    pre.reset();
    len.reset();
    words.reset();
    none.reset();
    other.reset();
    still.reset();
    copy.reset();
    e.reset();
}

// Without JAVA_HOME the engine finds the default JDK by its absolute path.
TEST(RinEngineDefaultJdk, WithoutJavaHome) {
    unsetenv("JAVA_HOME");
    RinEngine e(RIN_JAVA_DIR "/libqvcpp.so", RIN_TEST_JAR, 32, "-Xcheck:jni", nullptr);
    EXPECT_EQ(e.source("RinScript", nullptr), 0);
    EXPECT_EQ(e.exec("yes", 0, nullptr), 1);
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // The test class's native, registered once the class is found.
    return RUN_ALL_TESTS();
}
