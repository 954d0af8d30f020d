// The Tcl transformation and alias generator over the scripting
// interpreter: only procs of the scripts become transformations, by name or
// from a stored form, and they run only on the interpreter's thread.
#include "seam/kol_plugin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/test_support.h"
#include "ace/core/thread.h"
#include "ace/io/file.h"
#include "ace/io/test_stored_form.h"
#include "dast/base/dast_base_stats.h"
#include "dast/base/dast_base_stats_test_support.h"
#include "dast/method/dast_parallel_resource.h"
#include "seam/seam_test_interp.h"

namespace {

Tcl_Interp* plugin_interp() {
    static Tcl_Interp* interp = [] {
        Tcl_Interp* i = seam_test_interp();
        if (!i) return i;
        // The answers of these procs were taken from tclsh8.6 running them alone.
        seam_eval(
            "proc mytrans {opt s} {string toupper \"$opt:$s\"}\n"
            "proc three {s} {list $s [string reverse $s] [string length $s]}\n"
            "proc count {s} {string length $s}\n"
            "proc broken {s} {error \"no way\"}\n");
        return i;
    }();
    return interp;
}

class KolTransformTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_NE(plugin_interp(), nullptr); }
    bool isset(const char* name) { return seam_var(name) != "<unset>"; }
};

TEST_F(KolTransformTest, AProcOfTheScriptsTransformsWithItsWordsThenTheText) {
    EXPECT_EQ(kol_get_method_interp(), plugin_interp());
    std::unique_ptr<TeraTransform> t(TeraTransform::factory("mytrans -x"));
    ASSERT_NE(t, nullptr);
    AceAttach arena;
    EXPECT_STREQ(t->code("abc", &arena), "-X:ABC");  // tclsh8.6: mytrans -x abc
    EXPECT_EQ(t->code(nullptr, &arena), nullptr);
    EXPECT_FALSE(t->is_thread_safe());

    std::unique_ptr<TeraTransform> list(TeraTransform::factory("three"));
    ASSERT_NE(list, nullptr);
    char** texts = nullptr;
    ASSERT_EQ(list->code_list("abc", &texts, &arena), 3);
    EXPECT_STREQ(texts[0], "abc");
    EXPECT_STREQ(texts[1], "cba");
    EXPECT_STREQ(texts[2], "3");
    EXPECT_EQ(texts[3], nullptr);
    EXPECT_EQ(list->code_list(nullptr, &texts, &arena), 0);
    EXPECT_EQ(texts, nullptr);

    // Evaluate passes the first word and the text only.
    std::unique_ptr<TeraTransform> n(TeraTransform::factory("count ignored"));
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->eval("abcd"), 4);
    EXPECT_EQ(list->eval("abc"), 0);             // "abc cba 3" is no integer
    EXPECT_THROW(t->eval("abc"), AceException);  // mytrans abc: a word short
}

TEST_F(KolTransformTest, BuiltInsAndUnknownNamesMakeNoTransformation) {
    seam_eval("unset -nocomplain ::pwned");
    for (const char* name :
         {"exec", "eval", "if 1", "subst", "set ::pwned", "nosuch", "my*", "{mytrans", "{} x"}) {
        std::unique_ptr<TeraTransform> t(TeraTransform::factory(name));
        EXPECT_EQ(t, nullptr) << name;
    }
    EXPECT_FALSE(isset("pwned"));
}

TEST_F(KolTransformTest, AStoredCommandIsCheckedWhenRead) {
    TeraTransform::set_script_loading(1);
    std::unique_ptr<TeraTransform> t(TeraTransform::factory("mytrans -y"));
    ASSERT_NE(t, nullptr);
    StoredForm good([&](AceFile* f) { EXPECT_EQ(t->magic_save(f), 0); });
    std::unique_ptr<TeraTransform> back(TeraTransform::load(good.file()));
    ASSERT_NE(back, nullptr);
    AceAttach arena;
    EXPECT_STREQ(back->code("q", &arena), "-Y:Q");
    std::unique_ptr<TeraTransform> copy(back->clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy->code("r", &arena), "-Y:R");

    // A stored command naming a built-in runs nothing.
    seam_eval("unset -nocomplain ::pwned");
    for (const char* command : {"exec", "set ::pwned"}) {
        StoredForm bad([&](AceFile* f) {
            f->put_magic("KOLX");
            f->put_string(command);
        });
        std::unique_ptr<TeraTransform> refused(TeraTransform::load(bad.file()));
        EXPECT_EQ(refused, nullptr) << command;
        if (refused) refused->code("1", &arena);
    }
    EXPECT_FALSE(isset("pwned"));
    TeraTransform::set_script_loading(0);
}

TEST_F(KolTransformTest, ErrorsThrowAndEveryThreadIsServedOnTheInterpretersThread) {
    std::unique_ptr<TeraTransform> t(TeraTransform::factory("broken"));
    ASSERT_NE(t, nullptr);
    AceAttach arena;
    try {
        t->code("abc", &arena);
        ADD_FAILURE() << "no exception";
    } catch (const AceException& e) {
        EXPECT_STREQ(e.condition, "Error in kol transformation code. ");
        EXPECT_NE(std::string(e.detail).find("no way"), std::string::npos);
    }
    std::unique_ptr<TeraTransform> ok(TeraTransform::factory("mytrans -z"));
    ASSERT_NE(ok, nullptr);
    // Calls of this thread and of another are handed to the interpreter's.
    std::string here, there;
    here = ok->code("abc", &arena);
    std::thread other([&] {
        AceAttach a;
        there = ok->code("abc", &a);
    });
    other.join();
    EXPECT_EQ(here, "-Z:ABC");
    EXPECT_EQ(there, "-Z:ABC");
}

TEST_F(KolTransformTest, ScriptTextsAndFilesRunOnTheInterpretersThread) {
    Tcl_Interp* i = plugin_interp();
    EXPECT_EQ(kol_eval_script(i, "set ::evaluated [string repeat ab 2]"), 0);
    EXPECT_EQ(seam_var("evaluated"), "abab");
    EXPECT_EQ(kol_eval_script(nullptr, "set ::x 1"), -1);
    try {
        kol_eval_script(i, "error {bad text}");
        ADD_FAILURE() << "no exception";
    } catch (const AceException& e) {
        EXPECT_STREQ(e.condition, "Error evaluating command\n");
        EXPECT_NE(std::string(e.detail).find("Error String: 'bad text', Error Info: 'bad text"),
                  std::string::npos)
            << e.detail;
    }
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "kol_plugin_source";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "ok.tcl") << "set ::from_file [file tail [info script]]\n";
    std::ofstream(dir / "bad.tcl") << "error {bad file}\n";
    EXPECT_EQ(kol_source_file(i, "ok.tcl", dir.c_str()), 0);
    EXPECT_EQ(seam_var("from_file"), "ok.tcl");
    EXPECT_EQ(kol_source_file(i, (dir / "ok.tcl").c_str(), nullptr), 0);
    EXPECT_EQ(kol_source_file(nullptr, "ok.tcl", dir.c_str()), -1);
    try {
        kol_source_file(i, "bad.tcl", dir.c_str());
        ADD_FAILURE() << "no exception";
    } catch (const AceException& e) {
        EXPECT_STREQ(e.condition, "Error sourcing tcl file\n");
        EXPECT_NE(std::string(e.detail).find("bad file"), std::string::npos);
    }
    std::filesystem::remove_all(dir);
}

// The interpreter's thread waits in the kernel for threads that call a Tcl
// plug-in: it serves their calls meanwhile, so the wait ends.
TEST_F(KolTransformTest, TheInterpretersThreadServesWhileItWaitsInTheKernel) {
    std::unique_ptr<TeraTransform> t(TeraTransform::factory("mytrans -w"));
    ASSERT_NE(t, nullptr);
    std::vector<std::string> in = {"a", "b", "c", "d", "e", "f", "g", "h"}, out(in.size());
    std::vector<std::string> joined(3);
    seam_tcl([&](Tcl_Interp*) {
        AceParallel<std::string, std::string, int>::map(
            in.data(), out.data(), int64_t(in.size()), nullptr, nullptr,
            [&](std::string& s, std::string& o, int&, int64_t) {
                AceAttach a;
                o = t->code(s.c_str(), &a);
            },
            4, nullptr);
        AceAttach arena;
        AceThreadHandle handles[3] = {};
        for (int i = 0; i < 3; ++i) {
            AceThreadPayload payload = [&, i] {
                AceAttach a;
                joined[size_t(i)] = t->code(std::to_string(i).c_str(), &a);
            };
            ASSERT_EQ(ace_thread_create(&handles[i], payload, 0, &arena), 0);
        }
        ace_thread_join_all(3, handles);
    });
    EXPECT_EQ(out,
              (std::vector<std::string>{"-W:A", "-W:B", "-W:C", "-W:D", "-W:E", "-W:F", "-W:G", "-W:H"}));
    EXPECT_EQ(joined, (std::vector<std::string>{"-W:0", "-W:1", "-W:2"}));
}

// Runs work with the test interpreter on its thread. When it has not
// returned after a minute the interpreter's thread is stuck: the test fails
// and the process ends, since its threads can no longer be joined.
void on_interp_within_a_minute(const std::function<void(Tcl_Interp*)>& work) {
    auto finished = std::make_shared<std::promise<void>>();
    std::future<void> done = finished->get_future();
    std::thread([&work, finished] {
        try {
            seam_tcl(work);
            finished->set_value();
        } catch (...) {
            finished->set_exception(std::current_exception());
        }
    }).detach();
    if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "the interpreter's thread did not serve the calls handed to it within 60 s";
        std::fflush(nullptr);
        std::_Exit(1);
    }
    done.get();
}

// Hands out one line per chunk, each the Tcl transformation of a number,
// made on the worker thread that asks for the chunk; the thread that made
// the provider gets none, so that it goes on to wait for the workers.
class TclChunkProvider : public ChunkProvider {
  public:
    TclChunkProvider(TeraTransform* t, int lines) : t_(t), lines_(lines) {}
    int next(DastStatsChunk* chunk) override {
        chunk->clear();
        if (std::this_thread::get_id() == maker_) return 0;
        const int k = next_.fetch_add(1);
        if (k >= lines_) return 0;
        AceAttach a;
        const std::string line = t_->code(std::to_string(k).c_str(), &a);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            made_.push_back(line);
        }
        chunk->lines[0] = chunk->arena.strdup(line.c_str());
        chunk->numLines = 1;
        chunk->firstLine = k;
        return 1;
    }
    std::vector<std::string> made() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> sorted = made_;
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    }

  private:
    TeraTransform* t_;
    int lines_;
    const std::thread::id maker_ = std::this_thread::get_id();
    std::atomic<int> next_{0};
    std::mutex mutex_;
    std::vector<std::string> made_;
};

// The waits of a base build (its worker threads joined, the reader waiting
// for a chunk to become free, the word statistics' threads) serve the calls
// their threads hand to the interpreter's thread: without that each case
// blocks for ever.
TEST_F(KolTransformTest, BaseBuildWaitsServeTheCallsOfTheirThreads) {
    std::unique_ptr<TeraTransform> t(TeraTransform::factory("mytrans -b"));
    ASSERT_NE(t, nullptr);
    std::vector<std::string> grouped(3);
    std::string waited;
    int64_t counted = -1;
    std::vector<std::string> made;
    const int workersBefore = DastParallelResource::get_build_worker_threads();
    DastParallelResource::set_build_worker_threads(4);
    on_interp_within_a_minute([&](Tcl_Interp*) {
        {
            AceThreadGroup group;
            for (int i = 0; i < 3; ++i)
                group.start([&, i] {
                    AceAttach a;
                    grouped[size_t(i)] = t->code(std::to_string(i).c_str(), &a);
                });
            group.join();
        }
        {
            std::mutex mutex;
            std::condition_variable cv;
            bool ready = false;
            AceThreadGroup group;
            group.start([&] {
                AceAttach a;
                std::string r = t->code("cv", &a);
                std::lock_guard<std::mutex> lock(mutex);
                waited = r;
                ready = true;
                cv.notify_all();
            });
            std::unique_lock<std::mutex> lock(mutex);
            ace_cv_wait_serving(cv, lock, [&] { return ready; });
            lock.unlock();
            group.join();
        }
        StatsFields fields({{"a", 0}});
        DastBaseStats stats(fields.layout(), DastBaseStats::MASK_UNSORTED, nullptr, nullptr, nullptr);
        TclChunkProvider provider(t.get(), 6);
        counted = stats.collect_word_stat(&provider);
        made = provider.made();
    });
    DastParallelResource::set_build_worker_threads(workersBefore);
    EXPECT_EQ(grouped, (std::vector<std::string>{"-B:0", "-B:1", "-B:2"}));
    EXPECT_EQ(waited, "-B:CV");
    EXPECT_EQ(counted, 6);
    EXPECT_EQ(made, (std::vector<std::string>{"-B:0", "-B:1", "-B:2", "-B:3", "-B:4", "-B:5"}));
}

}  // namespace

namespace {

class KolAliasGeneratorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(plugin_interp(), nullptr);
        seam_eval(
            "proc gen {tag h v} {lappend ::generated [list $tag [string is wide $h] $v]}\n"
            "proc conf {args} {set ::conf_args $args; llength $args}\n"
            "proc gen_add {h v} {DastAliasGenResult::add_alias $h [string toupper $v] 3; "
            "DastAliasGenResult::add_alias $h [string reverse $v] 5}\n");
    }
    std::string var(const char* name) { return seam_var(name); }
};

TEST_F(KolAliasGeneratorTest, OnlyProcsRunAndOptionsStayOneWord) {
    EXPECT_EQ(create_scripted_alias_generator("conf", nullptr), nullptr);
    for (const char* bad : {"exec", "eval", "set ::pwned", "nosuch"})
        EXPECT_EQ(create_scripted_alias_generator("conf", bad), nullptr) << bad;

    std::unique_ptr<DastAliasScriptingGenerator> g(create_scripted_alias_generator("conf -a", "gen t1"));
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->init(), 0);
    AceCollectReporter rep;
    seam_eval("unset -nocomplain ::pwned");
    // The options are one word: no script text is made of them.
    EXPECT_EQ(g->configure("x; set ::pwned 1", &rep), 2);
    EXPECT_EQ(var("conf_args"), "-a {x; set ::pwned 1}");
    EXPECT_EQ(g->configure("[set ::pwned 1]", &rep), 2);
    EXPECT_EQ(var("pwned"), "<unset>");
    EXPECT_EQ(g->configure("", &rep), 1);
    EXPECT_EQ(var("conf_args"), "-a");

    // A configuration command naming a built-in runs nothing.
    std::unique_ptr<DastAliasScriptingGenerator> evil(
        create_scripted_alias_generator("set ::pwned", "gen t2"));
    ASSERT_NE(evil, nullptr);
    EXPECT_EQ(evil->configure("1", &rep), -1);
    EXPECT_EQ(var("pwned"), "<unset>");

    // Generation: the words, a result handle, the value.
    seam_eval("unset -nocomplain ::generated");
    DastAliasResult result;
    EXPECT_EQ(g->generate_aliases("Anna", &result, &rep), 0);
    std::unique_ptr<DastAliasGenerator> copy(g->clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->generate_aliases("x; exec true", &result, &rep), 0);
    EXPECT_EQ(var("generated"), "{t1 1 Anna} {t1 1 {x; exec true}}");
    EXPECT_EQ(result.count, 0);

    // A proc adds aliases through the result handle it is given; they move
    // to the end of the caller's list, from any thread.
    std::unique_ptr<DastAliasScriptingGenerator> add(create_scripted_alias_generator(nullptr, "gen_add"));
    ASSERT_NE(add, nullptr);
    DastAliasResult aliases;
    EXPECT_EQ(add->generate_aliases("abc", &aliases, &rep), 0);
    std::thread other([&] { EXPECT_EQ(add->generate_aliases("de", &aliases, &rep), 0); });
    other.join();
    std::vector<std::pair<std::string, int>> got;
    for (const GeneratedAlias* a = aliases.head; a; a = a->next) got.emplace_back(a->alias, a->penalty);
    const std::vector<std::pair<std::string, int>> want = {{"cba", 5}, {"ABC", 3}, {"ed", 5}, {"DE", 3}};
    EXPECT_EQ(got, want);
    EXPECT_EQ(aliases.count, 4);
}

}  // namespace
