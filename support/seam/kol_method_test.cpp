// The Tcl field method over the scripting interpreter: procs named by the
// recall options compare, prepare, clean up and mark; only procs of the
// scripts are taken; every evaluation runs on the interpreter's thread,
// whichever thread compares.
#include "seam/kol_method.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "ace/core/test_support.h"
#include "ace/io/file.h"
#include "ace/io/test_stored_form.h"
#include "dast/method/dast_magic_constructor.h"
#include "dast/method/dast_options.h"
#include "kol/kol.h"
#include "seam/seam_test_interp.h"
#include "tera/edit/edit.h"

namespace {

// Builds methods from option texts, stored forms or hand-filled options, makes queries from them
// and checks what the named Tcl procs answer. The procs are defined once, in an interpreter shared
// by the tests; some leave traces in global Tcl variables or in seen_threads, which the tests read
// back. The fixture must have that interpreter before a test body runs, since proc names are
// checked against it. seen_mutex guards seen_threads, which is filled on the interpreter's thread
// but cleared and read on the test's.
std::mutex seen_mutex;
std::set<std::thread::id> seen_threads;  // the threads the procs ran on

// "seen_thread": records the thread a proc runs on.
int seen_thread(ClientData, Tcl_Interp*, int, Tcl_Obj* const[]) {
    std::lock_guard<std::mutex> lock(seen_mutex);
    seen_threads.insert(std::this_thread::get_id());
    return TCL_OK;
}

Tcl_Interp* method_interp() {
    // Initialised on the first call only, so the procs are defined once per process. A null
    // interpreter is kept as well, and the fixture's assertion then stops each test before its
    // body.
    static Tcl_Interp* interp = [] {
        Tcl_Interp* i = seam_test_interp();
        if (!i) return i;
        // Goes through seam_tcl because the interpreter may be used on its own thread only, which
        // is not the thread the tests run on.
        seam_tcl(
            [](Tcl_Interp* t) { Tcl_CreateObjCommand(t, "seen_thread", seen_thread, nullptr, nullptr); });
        // The answers of these procs were taken from tclsh8.6 running them
        // alone: c300 300, cneg -4, cword x; cmp_eq on the prepared "ANNA":
        // anna 200, Anna 200, bob 21, "" 0, 41 x 31; mark_br "-<bob>ANNA".
        seam_eval(
            "proc c300 {mode map q s} {return 300}\n"
            "proc cneg {mode map q s} {return -4}\n"
            "proc cword {mode map q s} {return x}\n"
            "proc prep_up {mode map q} {string toupper $q}\n"
            "proc cmp_eq {mode map q s} {\n"
            "    seen_thread\n"
            "    if {[string toupper $s] eq $q} {return 200}\n"
            "    expr {[string length $s] * 7 % 256}\n"
            "}\n"
            "proc mark_br {mode map q s} {return \"$mode<$s>$q\"}\n"
            "proc del_log {q} {lappend ::deleted $q}\n"
            "proc cmp_args {mode map q s} {set ::args_seen [list $mode [string is wide -strict $map] $q $s]; "
            "return 7}\n"
            "proc prep_fail {mode map q} {error {no prep}}\n"
            "proc cmp_fail {mode map q s} {error {no cmp}}\n"
            "proc up {s} {string toupper $s}\n"
            // Makes the kernel call another Tcl plug-in while it compares.
            "proc cmp_nested {mode map q s} {\n"
            "    seen_thread\n"
            "    set t [TeraTransform::factory up]\n"
            "    set r [TeraTransform::code $t $s]\n"
            "    ~TeraTransform $t\n"
            "    expr {$r eq $q ? 255 : [string length $r]}\n"
            "}\n");
        return i;
    }();
    return interp;
}

// Makes a method ready for queries: the empty build text with a null map gives it the identity
// map, then the option text names its procs. A name that is no proc throws out of here, so callers
// pass names defined above. The lower-case name finds the same method as "KOL" does in
// unknown_text.
std::unique_ptr<DastBaseMethod> kol(const char* options) {
    std::unique_ptr<DastBaseMethod> m(MagicConstructor<DastBaseMethod>::produce_by_name("kol"));
    EXPECT_NE(m, nullptr);
    EXPECT_EQ(m->configure_build_options("", nullptr), 0);
    EXPECT_EQ(m->configure_recall_options(options), 0) << options;
    return m;
}

// Joins the exception's condition and detail with a space so that one comparison covers both. The
// marker text stands for names that were accepted.
std::string unknown_text(const char* options) {
    std::unique_ptr<DastBaseMethod> m(MagicConstructor<DastBaseMethod>::produce_by_name("KOL"));
    try {
        m->configure_recall_options(options);
    } catch (const AceException& e) {
        return std::string(e.condition) + " " + e.detail;
    }
    return "<no exception>";
}

class KolMethodTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_NE(method_interp(), nullptr); }
};

// The procs answer 300, -4 and "x": the first is cut to 255, the second raised to 0, and the third
// counts as 0 because it is no integer.
TEST_F(KolMethodTest, TheComparisonIsClampedAndAWordIsZero) {
    const struct {
        const char* options;
        int quality;
    } cases[] = {{"-cmp c300", 255}, {"-cmp cneg", 0}, {"-cmp cword", 0}};
    for (const auto& c : cases) {
        auto m = kol(c.options);
        std::unique_ptr<TeraQuery> q(m->eval(0, "q", nullptr));
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(q->eval("s"), c.quality) << c.options;
    }
}

TEST_F(KolMethodTest, PrepareCompareMarkAndCleanUp) {
    // del_log appends to this variable, so a value left from an earlier run would make the final
    // comparison with a single "ANNA" fail.
    seam_eval("unset -nocomplain ::deleted");
    auto m = kol("-prep prep_up -cmp cmp_eq -mark mark_br -del del_log");
    {
        std::unique_ptr<TeraQuery> q(m->eval(0, "anna", nullptr));
        // Long enough to make cmp_eq wrap: 41 * 7 = 287, and 287 % 256 = 31. The other strings
        // stay below that: "bob" gives 3 * 7 = 21 and the empty string 0, while both spellings of
        // anna equal the prepared "ANNA" in upper case and give 200.
        const std::string longer(41, 'x');
        const struct {
            const char* s;
            int quality;
        } cases[] = {{"anna", 200}, {"Anna", 200}, {"bob", 21}, {"", 0}, {longer.c_str(), 31}};
        for (const auto& c : cases) EXPECT_EQ(q->eval(c.s), c.quality) << c.s;
        AceAttach arena;
        EXPECT_STREQ(q->mark("bob", &arena), "-<bob>ANNA");
        // No clean-up while the query lives: "del" runs in its destructor, at the end of this
        // block, which is why the block is there.
        EXPECT_EQ(seam_var("deleted"), "<unset>");
    }
    // The clean-up proc gets the prepared query.
    EXPECT_EQ(seam_var("deleted"), "ANNA");

    // The words: the mode's character, the map handle, the query, the string.
    auto a = kol("-cmp cmp_args");
    // Each expected text is the list cmp_args stores: mode character, 1 when the map handle is a
    // wide integer, query, string. Mode 99 shows as "{ }" because its character is a space, which
    // a Tcl list has to brace. DETECT0 - 1 is the last mode before the detect modes, so the
    // method's own "cmp" still runs.
    for (const auto& [mode, text] :
         std::vector<std::pair<int, std::string>>{{0, "- 1 qq ss"},
                                                  {17, "* 1 qq ss"},
                                                  {DastOptions::DETECT0 - 1, "< 1 qq ss"},
                                                  {99, "{ } 1 qq ss"}}) {
        std::unique_ptr<TeraQuery> q(a->eval(mode, "qq", nullptr));
        EXPECT_EQ(q->eval("ss"), 7);
        EXPECT_EQ(seam_var("args_seen"), text) << mode;
    }
    // The map handle is one the binding's commands take.
    bool owned = true;
    // The queries above are gone, yet the map is still known under its address, since it belongs
    // to the method and not to a query. owned starts out true so that the false checked next must
    // have come from the lookup: scripts borrow the map and may not free it.
    EXPECT_STREQ(kol_lookup_object(a->get_tera_map(), &owned), "class TeraMap * __ptr64");
    EXPECT_FALSE(owned);
}

TEST_F(KolMethodTest, EmptyOrBracedNamesLeaveAProcUnset) {
    auto m = kol("-cmp {} -mark {}");
    std::unique_ptr<TeraQuery> q(m->eval(0, "q", nullptr));
    EXPECT_EQ(q->eval("s"), 0);
    const char* s = "text";
    AceAttach arena;
    EXPECT_EQ(q->mark(s, &arena), s);                 // the very string, not a copy
    auto n = kol("-cmp c300 -mark {{}} -prep {{}}");  // the value "{}" itself
    std::unique_ptr<TeraQuery> r(n->eval(0, "q", nullptr));
    EXPECT_EQ(r->eval("s"), 255);
    EXPECT_EQ(r->mark(s, &arena), s);
}

TEST_F(KolMethodTest, NamesThatAreNoProcsAreListedInTheOrderPrepCmpDelMark) {
    // The options are given in the reverse of the reported order, so the list cannot simply follow
    // the text.
    EXPECT_EQ(unknown_text("-mark m1 -del d1 -cmp c1 -prep p1"),
              "The following commands are unknown: p1, c1, d1, m1");
    // Built-ins and other commands are no procs of the scripts.
    EXPECT_EQ(unknown_text("-cmp exec -mark c300 -del set"), "The following commands are unknown: exec, set");
    EXPECT_EQ(unknown_text("-cmp c300 -prep prep_up"), "<no exception>");
    // A stored form cannot bring a built-in back: the query refuses it.
    auto m = kol("-cmp c300");
    // Filled directly, without configure_recall_options and its check, so that only the KolQuery
    // constructor is left to refuse the name.
    KolMethodRecallOptions evil;
    evil.cmp = "exec";
    EXPECT_THROW(KolQuery(m->get_tera_map(), "q", 0, &evil), AceException);
}

TEST_F(KolMethodTest, ADetectModeHasNoProcsAndRatesZero) {
    auto m = kol("-cmp c300 -mark mark_br");
    // The mode falls among the detect modes, so the query gets the empty options instead of the
    // method's. The 0 below shows this: c300 would have given 255.
    std::unique_ptr<TeraQuery> q(m->eval(DastOptions::DETECT0 + 3, "q", nullptr));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->eval("s"), 0);
    const char* s = "s";
    AceAttach arena;
    EXPECT_EQ(q->mark(s, &arena), s);
}

TEST_F(KolMethodTest, ProcErrorsThrowTheirConditions) {
    // "prep" runs while the query is constructed, so its error comes out of the method's eval and
    // no query results. A "cmp" error appears only once a string is rated.
    auto p = kol("-prep prep_fail -cmp c300");
    try {
        std::unique_ptr<TeraQuery> q(p->eval(0, "q", nullptr));
        ADD_FAILURE() << "no exception";
    } catch (const AceException& e) {
        EXPECT_STREQ(e.condition, "Error running kol method preparation. ");
        EXPECT_STREQ(e.detail, "Error String: 'no prep'");
    }
    auto c = kol("-cmp cmp_fail");
    // Made outside the try block: construction has to succeed here, and only the rating may throw.
    std::unique_ptr<TeraQuery> q(c->eval(0, "q", nullptr));
    try {
        q->eval("s");
        ADD_FAILURE() << "no exception";
    } catch (const AceException& e) {
        EXPECT_STREQ(e.condition, "Error running kol compare method. ");
        EXPECT_STREQ(e.detail, "Error String from proc cmp_fail: 'no cmp'");
    }
}

TEST_F(KolMethodTest, OptionsMapAndStoredFormRoundTrip) {
    auto m = kol("-prep prep_up -cmp cmp_eq -mark mark_br -del del_log");
    EXPECT_EQ(m->configure_build_options("x", nullptr), -1);
    EXPECT_EQ(m->configure_build_options(nullptr, nullptr), -1);
    EXPECT_EQ(m->configure_build_options("", nullptr), 0);
    EXPECT_EQ(m->thread_safe(), false);
    // The failed call must leave the earlier names in place: the form saved next is expected to
    // hold all four.
    EXPECT_EQ(m->configure_recall_options("-bogus 1"), -1);

    StoredForm form([&](AceFile* f) { EXPECT_EQ(m->save(f), 0); });
    std::unique_ptr<DastBaseMethod> back(create_kol_method());
    ASSERT_EQ(back->read(form.file()), 0);
    const auto& o = static_cast<KolMethod*>(back.get())->options();
    EXPECT_STREQ(o.prep, "prep_up");
    EXPECT_STREQ(o.cmp, "cmp_eq");
    EXPECT_STREQ(o.del, "del_log");
    EXPECT_STREQ(o.mark, "mark_br");
    std::unique_ptr<TeraQuery> q(back->eval(0, "anna", nullptr));
    // 3 * 7 = 21, so the names that were read back also run.
    EXPECT_EQ(q->eval("bob"), 21);

    std::unique_ptr<DastBaseMethod> copy(create_kol_method());
    EXPECT_EQ(copy->reconfigure(back.get()), 0);
    EXPECT_STREQ(static_cast<KolMethod*>(copy.get())->options().cmp, "cmp_eq");
    std::unique_ptr<DastBaseMethod> other(MagicConstructor<DastBaseMethod>::produce_by_name("EDIT"));
    ASSERT_NE(other, nullptr);
    // Only another KolMethod can be copied from; a method of a different class is refused.
    EXPECT_EQ(copy->reconfigure(other.get()), -1);
    EXPECT_EQ(copy->clean(), 0);
    EXPECT_EQ(static_cast<KolMethod*>(copy.get())->options().cmp, nullptr);
}

TEST_F(KolMethodTest, StoredStructuresComeBackWithTheirTypeNames) {
    // Writes by hand the layout that read expects: the kept int, the map, the magic, four names,
    // the count, then a name and an object for each structure. A change to the stored layout has
    // to be made here too.
    auto write = [](AceFile* f, int count) {
        f->put_int(5);
        TeraMap map;
        map.save(f);
        f->put_magic("KMROP");
        // The form's order is cmp, prep, mark, del, unlike the order in which unknown names are
        // reported, so index 0 is "cmp".
        for (int i = 0; i < 4; ++i) f->put_string(i == 0 ? "c300" : nullptr);
        f->put_int(count);
        for (int i = 0; i < count; ++i) {
            f->put_string(i == 0 ? "first" : "second");
            std::unique_ptr<AceWrap> edit(TeraEdit::create_empty());
            edit->save_with_marker(f);
        }
    };
    StoredForm form([&](AceFile* f) { write(f, 2); });
    std::unique_ptr<DastBaseMethod> m(create_kol_method());
    ASSERT_EQ(m->read(form.file()), 0);
    const auto& o = static_cast<KolMethod*>(m.get())->options();
    ASSERT_EQ(o.storedCount, 2);
    EXPECT_STREQ(o.storedNames[1], "second");
    EXPECT_STREQ(o.storedTypes[0], TeraEdit::TYPE_NAME);
    EXPECT_STREQ(o.cmp, "c300");
    EXPECT_EQ(o.prep, nullptr);
    // Saved again, the form reads back the same.
    StoredForm again([&](AceFile* f) { EXPECT_EQ(m->save(f), 0); });
    std::unique_ptr<DastBaseMethod> back(create_kol_method());
    ASSERT_EQ(back->read(again.file()), 0);
    EXPECT_EQ(static_cast<KolMethod*>(back.get())->options().storedCount, 2);
    // A structure no loader takes fails the read.
    {
        StoredForm one([&](AceFile* f) {
            f->put_int(0);
            TeraMap map;
            map.save(f);
            f->put_magic("KMROP");
            // Four unset names leave the proc check nothing to refuse, so the failure has to come
            // from the structure.
            for (int i = 0; i < 4; ++i) f->put_string(nullptr);
            f->put_int(1);
            f->put_string("bad");
            f->put_int(12345);
            f->put_int(0);
        });
        std::unique_ptr<DastBaseMethod> bad(create_kol_method());
        EXPECT_EQ(bad->read(one.file()), -1);
    }
}

TEST_F(KolMethodTest, AStoredCountAboveSixteenFailsRead) {
    // One above MAX_STORED and one below zero. The three stored arrays have 16 slots each, so a
    // larger count must be refused before it is used as an index bound.
    for (int count : {17, -1}) {
        StoredForm form([&](AceFile* f) {
            f->put_int(0);
            TeraMap map;
            map.save(f);
            f->put_magic("KMROP");
            for (int i = 0; i < 4; ++i) f->put_string(i == 0 ? "c300" : nullptr);
            f->put_int(count);
        });
        std::unique_ptr<DastBaseMethod> m(create_kol_method());
        EXPECT_EQ(m->read(form.file()), -1) << count;
    }
}

// A stored method naming procs of Tcl's library runs nothing. With -del
// pkg_mkIndex, say, the clean-up would source every *.tcl file of the
// directory the query names and write a pkgIndex.tcl there: the read refuses
// such names with a message, and a name that has become a library proc
// after the read is refused at the call.
TEST_F(KolMethodTest, StoredNamesOfTclsLibraryRunNothing) {
    namespace fs = std::filesystem;
    // The process id keeps test runs going on at the same time out of each other's directory.
    const fs::path dir = fs::temp_directory_path() / ("kol_hostile_" + std::to_string(getpid()));
    fs::create_directories(dir);
    // A trace: sourcing this file would define ::hostile_ran, which the end of the test looks for.
    std::ofstream(dir / "a.tcl") << "proc ::hostile_ran {} {}\n";
    // As after any use of the auto-loader, the library procs are there.
    seam_eval("auto_load pkg_mkIndex; auto_load tclPkgSetup");
    // The library proc must really exist here. Otherwise its name could be refused just for being
    // undefined, and the test would not show that library procs are told apart from those of the
    // scripts.
    ASSERT_EQ(seam_eval("llength [info procs ::pkg_mkIndex]"), "1");
    auto stored = [](const char* del) {
        return [del](AceFile* f) {
            f->put_int(0);
            TeraMap map;
            map.save(f);
            f->put_magic("KMROP");
            const char* names[4] = {"c300", nullptr, nullptr, del};  // cmp, prep, mark, del
            for (const char* n : names) f->put_string(n);
            f->put_int(0);
        };
    };
    // Covers a library proc with and without its namespace prefix, a helper, the auto-loader's own
    // procs and a built-in command.
    for (const char* name : {"pkg_mkIndex", "::pkg_mkIndex", "tclPkgSetup", "auto_load", "unknown", "exec"}) {
        StoredForm form(stored(name));
        AceCollectReporter rep;
        AceReporter::set_as_default(&rep);
        std::unique_ptr<DastBaseMethod> m(create_kol_method());
        EXPECT_EQ(m->read(form.file()), -1) << name;
        // The default reporter points at a local of this loop body, so it is reset before that
        // local ends.
        AceReporter::clear_default();
        EXPECT_TRUE(rep.has("no procs of the scripts: " + std::string(name))) << name;
        // Options holding such a name, however they came, make no query.
        KolMethodRecallOptions options;
        // A valid "cmp", so the refusal can only concern "del" and the detail is exactly that one
        // name.
        options.cmp = "c300";
        options.del = name;
        TeraMap map;
        try {
            // The directory is passed as the query because "del" would receive it as its argument.
            // Without "prep", the query reaches "del" as given.
            KolQuery q(&map, dir.c_str(), 0, &options);
            ADD_FAILURE() << name << ": a query was made";
        } catch (const AceException& e) {
            EXPECT_STREQ(e.condition, "The following commands are unknown:") << name;
            EXPECT_EQ(std::string(e.detail), name);
        }
    }
    // A name no command has when the form is read may be defined later; a
    // library proc by then is refused at the call.
    const char* late = "tcl_wordBreakAfter";
    // The name must still be undefined at this point: once it is a library proc, the read itself
    // would refuse it.
    ASSERT_EQ(seam_eval("llength [info procs ::tcl_wordBreakAfter]"), "0");
    StoredForm form(stored(late));
    std::unique_ptr<DastBaseMethod> m(create_kol_method());
    // Reading accepts a name that no command has yet, whereas setting options refuses it. The
    // check made with each query therefore cannot be dropped.
    ASSERT_EQ(m->read(form.file()), 0);
    seam_eval("auto_load tcl_wordBreakAfter");
    ASSERT_EQ(seam_eval("llength [info procs ::tcl_wordBreakAfter]"), "1");
    EXPECT_THROW(m->eval(0, dir.c_str(), nullptr), AceException);
    // Neither trace may exist: no index file written, and a.tcl never sourced.
    EXPECT_FALSE(fs::exists(dir / "pkgIndex.tcl"));
    EXPECT_EQ(seam_eval("llength [info procs ::hostile_ran]"), "0");
    fs::remove_all(dir);
}

TEST_F(KolMethodTest, FourThreadsGetTheSingleThreadResultsAllEvaluatedOnTheInterpretersThread) {
    std::thread::id tcl_thread;
    seam_tcl([&](Tcl_Interp*) { tcl_thread = std::this_thread::get_id(); });
    // If both were the same thread, the comparison of thread ids below would prove nothing.
    ASSERT_NE(tcl_thread, std::this_thread::get_id());
    // cmp_nested calls back into the kernel from inside a comparison. That inner call starts on
    // the interpreter's own thread, where kol_interp_call runs it directly; queueing it there
    // would leave the thread waiting for itself.
    for (const char* options : {"-prep prep_up -cmp cmp_eq", "-prep prep_up -cmp cmp_nested"}) {
        auto m = kol(options);
        std::unique_ptr<TeraQuery> q(m->eval(0, "anna", nullptr));
        std::vector<std::string> strings;
        // Every fifth string is "anna", the others are i letters long, so mixed-up answers would
        // show. With cmp_eq, 39 letters give 273 % 256 = 17; with cmp_nested they give 39, and
        // "anna" gives 255.
        for (int i = 0; i < 40; ++i) strings.push_back(i % 5 == 0 ? "anna" : std::string(size_t(i), 'b'));
        std::vector<int> single;
        for (const auto& s : strings) single.push_back(q->eval(s.c_str()));
        {
            // The block drops the lock before the threads start. Held on, it would stall
            // seen_thread on the interpreter's thread, and the joins would never return. Clearing
            // leaves out the single-thread run, so the set describes the four threads' calls
            // alone.
            std::lock_guard<std::mutex> lock(seen_mutex);
            seen_threads.clear();
        }
        // Sized before the threads start, and each thread appends to its own element only, so the
        // results need no lock.
        std::vector<std::vector<int>> results(4);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                for (const auto& s : strings) results[size_t(t)].push_back(q->eval(s.c_str()));
            });
        for (auto& t : threads) t.join();
        for (const auto& r : results) EXPECT_EQ(r, single) << options;
        std::lock_guard<std::mutex> lock(seen_mutex);
        // Equality with a one-element set shows both that the procs ran and that none ran on a
        // comparing thread.
        EXPECT_EQ(seen_threads, std::set<std::thread::id>{tcl_thread}) << options;
    }
}

}  // namespace
