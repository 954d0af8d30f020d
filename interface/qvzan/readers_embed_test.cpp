// Python called back from kernel code, from an embedding host: the readers
// over Python lists fed to the kernel's edit dictionary (entries and their
// numbers, empty slots, pinned strings, alias objects read by attribute name,
// the failures that end the aliases, a build with the interpreter lock
// released), field methods taken over by a prune strategy, errors of callbacks on kernel threads failing the
// running call, and the lock order of Python reporters. The host uses the full Python API
// (PyRun_SimpleString): Python.h comes first.
#include <Python.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "ace/core/reporter.h"
#include "dime/edit/edit_method.h"
#include "qvzan/embed_test_support.h"
#include "qvzan/zan.h"
#include "qvzan/zan_readers.h"
#include "tera/edit/edit.h"
#include "tera/text/map.h"


namespace {

// The type name and text of the pending error (cleared), or "" without one.
std::string take_error() {
    const EmbedError e = take_embed_error();
    return e.has_text ? e.type + ": " + e.text : e.type;
}

class QvzanReaders : public QvzanSuite {
  protected:
    static void SetUpTestSuite() {
        QvzanSuite::SetUpTestSuite();
        main = PyModule_GetDict(PyImport_AddModule("__main__"));
        const char* setup =
            "class A:\n"
            "    def __init__(self, to, alias, penalty=None):\n"
            "        self.to, self.alias = to, alias\n"
            "        if penalty is not None: self.penalty = penalty\n"
            "class S(str): pass\n"
            "reads = []\n"
            "class Counted:\n"
            "    @property\n"
            "    def to(self):\n"
            "        reads.append(1)\n"
            "        return 'a'\n"
            "    alias, penalty = 'b', 1\n"
            "import sys\n"
            "class Sink:\n"
            "    def __init__(self): self.messages = []\n"
            "    def print_msg(self, text):\n"
            "        self.messages.append(text)\n"
            "        if text.startswith('raise'): raise KeyError(text)\n"
            "unraisable = []\n"
            "sys.unraisablehook = lambda u: unraisable.append(u.exc_value)\n";
        ASSERT_EQ(PyRun_SimpleString(setup), 0);
    }
    // The value of a Python expression (new reference).
    static PyObject* eval(const char* expression) {
        PyObject* o = PyRun_String(expression, Py_eval_input, main, main);
        EXPECT_NE(o, nullptr) << expression << " " << take_error();
        return o;
    }
    static inline PyObject* main = nullptr;
};

struct Entry {
    std::string text;
    unsigned info;
    int64_t location;
};

std::vector<Entry> read_all(TeraReader& reader) {
    std::vector<Entry> out;
    char* s = nullptr;
    unsigned info = 0;
    int64_t location = -1;
    while (reader.next(&s, &info, &location) == 1) {
        out.push_back({s, info, location});
    }
    return out;
}

TEST_F(QvzanReaders, EntriesNumberedInListOrderAndAgainAfterRewind) {
    const char* entries[] = {"alpha", "beta", nullptr, "gamma"};
    ZanTeraReader reader(entries, 4);
    EXPECT_EQ(reader.size(), 4);
    for (int pass = 0; pass < 2; pass++) {
        std::vector<Entry> got = read_all(reader);
        ASSERT_EQ(got.size(), 3u) << pass;
        // The empty slot yields nothing but keeps its number.
        EXPECT_EQ(got[0].text + got[1].text + got[2].text, "alphabetagamma");
        EXPECT_EQ(got[0].info * 100 + got[1].info * 10 + got[2].info, 124u);
        EXPECT_EQ(got[0].location * 100 + got[1].location * 10 + got[2].location, 13);
        EXPECT_EQ(reader.rewind(), 0);
    }
    ZanTeraReader empty(nullptr, 0);
    EXPECT_EQ(empty.size(), 0);
    EXPECT_TRUE(read_all(empty).empty());
}

// A list parameter pins its strings: emptying the list afterwards (as another
// thread could while the kernel runs unlocked) leaves the texts valid.
TEST_F(QvzanReaders, StrListPinsItsTexts) {
    PyObject* list = eval("[''.join(['dyn', str(i)]) for i in range(3)] + [None]");
    PyObject* args = Py_BuildValue("(O)", list);
    ZanArgs a("Test.lines", args, nullptr);
    ZanStrList lines;
    lines.get(a, "lines", "Entries", true);
    ASSERT_FALSE(a.failed()) << take_error();
    ASSERT_EQ(PyList_SetSlice(list, 0, PyList_Size(list), nullptr), 0);
    Py_DECREF(args);
    Py_DECREF(list);
    ZanTeraReader reader(lines);
    std::vector<Entry> got = read_all(reader);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2].text, "dyn2");

    // The refusals name the argument and the index.
    const char* cases[][2] = {
        {"('a',)", "TypeError: Expected list[str] for argument 'lines'"},
        {"['a', 1]", "TypeError: Expected str at index 1 of argument 'lines'"},
        {"['a', None]", "TypeError: Expected str at index 1 of argument 'lines'"},
        {"['a\\0b']", "ValueError: Embedded null character at index 0 of argument 'lines'"},
    };
    for (auto& c : cases) {
        PyObject* value = eval(c[0]);
        PyObject* one = Py_BuildValue("(N)", value);
        ZanArgs b("Test.lines", one, nullptr);
        ZanStrList strict;
        strict.get(b, "lines", "Entries", false);
        EXPECT_TRUE(b.failed()) << c[0];
        EXPECT_EQ(take_error(), c[1]);
        Py_DECREF(one);
    }
}

TEST_F(QvzanReaders, AliasObjectsByAttributeName) {
    struct Case {
        const char* source;
        int withPenalty;  // whether the pass asks for penalties
        int delivered;    // aliases delivered before the end
        const char* error;
    } cases[] = {
        {"[A('a', 'x', 3), A('b', 'y', -2)]", 1, 2, ""},
        // No "penalty": delivered to a pass without penalties, ends the other.
        {"[A('a', 'x'), A('b', 'y')]", 0, 2, ""},
        {"[A('a', 'x'), A('b', 'y')]", 1, 0, "AttributeError"},
        // Wrong exact types end the aliases without an error.
        {"[A('a', 'x', 1), A('b', 'y', True)]", 1, 1, ""},
        {"[A(S('a'), 'x', 1)]", 1, 0, ""},
        {"[A('a', 'x', 2**40)]", 1, 0, "OverflowError: Penalty of alias 0 does not fit 32 bits"},
        {"[A('a', 'x', 1), 5]", 0, 1, "AttributeError"},
        {"[]", 1, 0, ""},
    };
    for (const Case& c : cases) {
        PyObject* source = eval(c.source);
        ZanAliasReader reader(source);
        Py_DECREF(source);
        char* to = nullptr;
        char* alias = nullptr;
        int penalty = 99;
        int64_t location = -1;
        int n = 0;
        while (reader.next_alias(&to, &alias, c.withPenalty ? &penalty : nullptr, &location) == 1) {
            EXPECT_EQ(location, n) << c.source;
            n++;
        }
        EXPECT_EQ(n, c.delivered) << c.source;
        EXPECT_EQ(take_error().substr(0, strlen(c.error)), c.error) << c.source;
        if (c.withPenalty && n == 2) {
            EXPECT_EQ(std::string(to) + alias, "by");
            EXPECT_EQ(penalty, -2);
        }
    }
    // A source that is no list: no aliases, and the error for the caller.
    PyObject* tuple = eval("('x',)");
    ZanAliasReader none(tuple);
    Py_DECREF(tuple);
    EXPECT_EQ(take_error(), "TypeError: Expected list of alias objects, got tuple");
    char* to = nullptr;
    char* alias = nullptr;
    EXPECT_EQ(none.next_alias(&to, &alias, nullptr, nullptr), 0);
}

// While an error is pending the reader runs no Python code: a failed alias
// ends the build's reading of aliases, and its rewind does not restart it.
TEST_F(QvzanReaders, NoPythonAfterAFailure) {
    PyObject* source = eval("[Counted(), A('a', 'x'), Counted()]");
    ZanAliasReader reader(source);
    Py_DECREF(source);
    char* to = nullptr;
    char* alias = nullptr;
    int penalty = 0;
    EXPECT_EQ(reader.next_alias(&to, &alias, &penalty, nullptr), 1);
    EXPECT_EQ(reader.next_alias(&to, &alias, &penalty, nullptr), 0);  // no penalty
    reader.rewind();
    EXPECT_EQ(reader.next_alias(&to, &alias, &penalty, nullptr), 0);
    EXPECT_EQ(take_error().substr(0, 14), "AttributeError");
    PyObject* reads = eval("len(reads)");
    EXPECT_EQ(PyLong_AsLong(reads), 1);
    Py_DECREF(reads);
}

// The edit dictionary built from Python lists with the interpreter lock
// released: entries keep their list numbers, aliases join them, and a failed
// alias pass leaves its error pending on the calling thread.
TEST_F(QvzanReaders, EditDictionaryFromPythonListsUnlocked) {
    const char* entries[] = {"berlin", nullptr, "bremen", "bonn"};
    struct Case {
        const char* aliases;
        bool hasAliases;
        const char* error;
    } cases[] = {
        {"[A('berlin', 'berolina', 5), A('bonn', 'bonna', 7)]", true, ""},
        {"[A('berlin', 'berolina')]", false, "AttributeError"},
        {"[A('berlin', 'berolina', True)]", false, ""},
        {"[A('berlin', 'berolina', 2**40)]", false, "OverflowError"},
    };
    for (const Case& c : cases) {
        ZanTeraReader reader(entries, 4);
        PyObject* source = eval(c.aliases);
        ZanAliasReader aliases(source);
        Py_DECREF(source);
        TeraEdit edit;
        PyThreadState* saved = PyEval_SaveThread();  // as a build from Python does
        int n = edit.make(&reader, nullptr, 0, 0, TeraEdit::REVERSE, 0, AceReporter::null(), &aliases);
        PyEval_RestoreThread(saved);
        EXPECT_GT(n, 0) << c.aliases;
        EXPECT_EQ((edit.flags & TeraEdit::HAS_ALIASES) != 0, c.hasAliases) << c.aliases;
        EXPECT_EQ(take_error().substr(0, strlen(c.error)), c.error) << c.aliases;
        AceAttach arena;
        const char* expected[] = {"berlin", nullptr, "bremen", "bonn"};
        for (unsigned info = 1; info <= 4; info++) {
            const char* got = edit.get_string(info, &arena);
            EXPECT_STREQ(got, expected[info - 1]) << info;
        }
    }
}

// A fresh Python reporter: its object in __main__ as "rep" and its kernel reporter.
AceReporter* make_reporter() {
    EXPECT_EQ(
        PyRun_SimpleString("sink = Sink()\nrep = qvzan.AceReporter.factory(sink)\nunraisable.clear()\n"), 0);
    PyObject* rep = PyDict_GetItemString(PyModule_GetDict(PyImport_AddModule("__main__")), "rep");
    return static_cast<AceReporter*>(reinterpret_cast<ZanObject*>(rep)->kernel);
}

// Runs work as the kernel call of a binding call, with the lock released.
PyObject* run_unlocked(const std::function<void()>& work) {
    PyObject* args = PyTuple_New(0);
    ZanArgs a("Test.run", args, nullptr);
    PyObject* result = zan_run_guarded(
        a,
        [](ZanArgs&, void* data) -> PyObject* {
            ZanReleased unlocked;
            (*static_cast<const std::function<void()>*>(data))();
            Py_RETURN_NONE;
        },
        const_cast<std::function<void()>*>(&work));
    Py_DECREF(args);
    return result;
}

std::string python_value(const char* expression) {
    PyObject* main = PyModule_GetDict(PyImport_AddModule("__main__"));
    PyObject* o = PyRun_String(expression, Py_eval_input, main, main);
    PyObject* s = o ? PyObject_Repr(o) : nullptr;
    std::string text = s ? PyUnicode_AsUTF8AndSize(s, nullptr) : take_error();
    Py_XDECREF(s);
    Py_XDECREF(o);
    return text;
}

// A callback that raises on a kernel worker fails the binding call running
// with the lock released: the first error is raised by that call, and no
// callback of the call runs Python afterwards, on any thread.
TEST_F(QvzanReaders, WorkerErrorsFailTheRunningCall) {
    ASSERT_EQ(PyObject_SetAttrString(PyImport_AddModule("__main__"), "qvzan", module), 0);
    AceReporter* r = make_reporter();
    PyObject* result = run_unlocked([r] {
        for (const char* text : {"w1", "raise first", "raise second", "after"}) {
            std::thread([r, text] { AceReporter::print(r, text); }).join();
        }
        AceReporter::print(r, "own thread");
    });
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(take_error(), "KeyError: 'raise first'");
    EXPECT_EQ(python_value("sink.messages[1:]"), "['w1', 'raise first']");
    EXPECT_EQ(python_value("len(unraisable)"), "0");

    // The next call starts afresh; the reporter's own thread raises as well.
    result = run_unlocked([r] {
        std::thread([r] { AceReporter::print(r, "w2"); }).join();
        AceReporter::print(r, "raise own");
        std::thread([r] { AceReporter::print(r, "after own"); }).join();
    });
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(take_error(), "KeyError: 'raise own'");
    EXPECT_EQ(python_value("sink.messages[1:]"), "['w1', 'raise first', 'w2', 'raise own']");
    ASSERT_EQ(PyRun_SimpleString("del rep, sink\n"), 0);
}

// Lock order: a worker inside a Python reporter holds the reporter's lock and
// waits for the interpreter lock, while a thread holding the interpreter lock
// reports to the same reporter. The reporting thread lets the interpreter
// lock go while it waits, so both finish; the other order would deadlock.
TEST_F(QvzanReaders, ReporterLockBeforeInterpreterLock) {
    ASSERT_EQ(PyObject_SetAttrString(PyImport_AddModule("__main__"), "qvzan", module), 0);
    AceReporter* r = make_reporter();
    PyObject* rep = PyDict_GetItemString(PyModule_GetDict(PyImport_AddModule("__main__")), "rep");
    PyThreadState* saved = PyEval_SaveThread();
    auto done = std::async(std::launch::async, [r, rep] {
        PyGILState_STATE state = PyGILState_Ensure();
        std::thread worker([r] { AceReporter::print(r, "from worker"); });
        // Holding the interpreter lock in C code: the worker now waits for it
        // inside the reporter.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        PyObject* ok = PyObject_CallMethod(rep, "print", "s", "from main");
        Py_XDECREF(ok);
        Py_BEGIN_ALLOW_THREADS worker.join();
        Py_END_ALLOW_THREADS PyGILState_Release(state);
        return ok != nullptr;
    });
    if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "deadlock between the reporter's lock and the interpreter lock";
        std::fflush(nullptr);
        std::_Exit(1);
    }
    EXPECT_TRUE(done.get());
    PyEval_RestoreThread(saved);
    EXPECT_EQ(python_value("sorted(sink.messages[1:])"), "['from main', 'from worker']");
    ASSERT_EQ(PyRun_SimpleString("del rep, sink\n"), 0);
}

// A prune strategy takes over two owned field methods: their Python objects
// are empty afterwards and the strategy alone destroys the methods. The same
// object twice, a borrowed or an empty one, or an unknown transformation is
// refused before anything is taken.
TEST_F(QvzanReaders, PruneStrategyTakesOverItsMethods) {
    PyObject* main_module = PyImport_AddModule("__main__");
    ASSERT_EQ(PyObject_SetAttrString(main_module, "qvzan", module), 0);
    PyObject* args = PyTuple_New(0);
    ZanArgs a("Test.methods", args, nullptr);
    ZanTypeInfo& info = zan_type_info("DastBaseMethod");
    const char* names[] = {"m1", "m2", "m3", "m4"};
    for (const char* name : names) {
        PyObject* m =
            a.object_result(&info, "DastBaseMethod", static_cast<DastBaseMethod*>(new DimeEditMethod),
                            &ZanModule<DastBaseMethod>::destroy, nullptr);
        ASSERT_EQ(PyObject_SetAttrString(main_module, name, m), 0);
        Py_DECREF(m);
    }
    DimeEditMethod viewed;
    a.borrowed = true;
    PyObject* view =
        a.object_result(&info, "DastBaseMethod", static_cast<DastBaseMethod*>(&viewed), nullptr, nullptr);
    ASSERT_EQ(PyObject_SetAttrString(main_module, "view", view), 0);
    Py_DECREF(view);
    Py_DECREF(args);
    const char* check =
        "R = qvzan.dast.DastResource\n"
        "def refused(*a, **k):\n"
        "    try:\n"
        "        R.get_prune_strategy(*a, **k)\n"
        "    except ValueError as e:\n"
        "        return str(e)\n"
        "assert refused(m3, m3) == 'filter and evaluation must be two different methods'\n"
        "assert refused(view, m3) == 'Cannot take over a borrowed DastBaseMethod object'\n"
        "assert refused(m3, m4, filter_transform='nosuch') == \"Invalid transform 'nosuch' given!\"\n"
        "s = R.get_prune_strategy(m1, m2, 1)\n"
        "assert type(s) is qvzan.dast.DastBaseMethod\n"
        "assert refused(m1, m3) == 'Invalid DastBaseMethod object'\n"
        "t = R.get_prune_strategy(m3, m4, filter_transform='STEM_EN')\n"
        "del m1, m2, s, t, m3, m4, view\n";
    EXPECT_EQ(PyRun_SimpleString(check), 0);
}

// The detectors have no Python type: each factory builds its detector (the
// geo detector over a map from Python), destroys it and raises; the leak
// checker sees nothing left behind.
TEST_F(QvzanReaders, DetectorFactoriesLeaveNothingBehind) {
    PyObject* main_module = PyImport_AddModule("__main__");
    ASSERT_EQ(PyObject_SetAttrString(main_module, "qvzan", module), 0);
    PyObject* args = PyTuple_New(0);
    ZanArgs a("Test.map", args, nullptr);
    TeraMap map;
    a.borrowed = true;
    PyObject* o = a.object_result(&zan_type_info("TeraMap"), "TeraMap", &map, nullptr, nullptr);
    ASSERT_EQ(PyObject_SetAttrString(main_module, "tmap", o), 0);
    Py_DECREF(o);
    Py_DECREF(args);
    const char* check =
        "R = qvzan.dast.DastResource\n"
        "for make in (lambda: R.get_geo_detector(tmap, 'locations.txt'),\n"
        "             lambda: R.get_regex_detector(['[0-9]+', '(x)'], [1, 2], [None, 'lower'])):\n"
        "    try:\n"
        "        make()\n"
        "        raise AssertionError('no error')\n"
        "    except RuntimeError as e:\n"
        "        assert str(e) == \"No ZAN_MODULE registered for type 'DastDetectorInterface'\", e\n"
        "del tmap\n";
    EXPECT_EQ(PyRun_SimpleString(check), 0);
}

}  // namespace
