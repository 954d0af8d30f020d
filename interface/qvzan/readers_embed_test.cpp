// The readers over Python lists, fed to the kernel's edit dictionary from an
// embedding host: entries and their numbers, empty slots, pinned strings,
// alias objects read by attribute name, the failures that end the aliases,
// and a build that runs with the interpreter lock released.
// The host uses the full Python API (PyRun_SimpleString): Python.h comes first.
#include <Python.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ace/core/reporter.h"
#include "qvzan/zan.h"
#include "qvzan/zan_readers.h"
#include "tera/edit/edit.h"

extern "C" PyObject* link_qvzan_init();

namespace {

// The type name and text of the pending error (cleared), or "" without one.
std::string take_error() {
    if (!PyErr_Occurred()) {
        return "";
    }
    PyObject *type = nullptr, *value = nullptr, *trace = nullptr;
    PyErr_Fetch(&type, &value, &trace);
    PyErr_NormalizeException(&type, &value, &trace);
    std::string text = type ? PyUnicode_AsUTF8AndSize(PyType_GetName((PyTypeObject*)type), nullptr) : "";
    if (PyObject* s = value ? PyObject_Str(value) : nullptr) {
        text += std::string(": ") + PyUnicode_AsUTF8AndSize(s, nullptr);
        Py_DECREF(s);
    }
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(trace);
    return text;
}

class QvzanReaders : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        Py_Initialize();
        module = link_qvzan_init();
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
            "    alias, penalty = 'b', 1\n";
        ASSERT_EQ(PyRun_SimpleString(setup), 0);
    }
    static void TearDownTestSuite() {
        Py_XDECREF(module);
        Py_FinalizeEx();
    }
    // The value of a Python expression (new reference).
    static PyObject* eval(const char* expression) {
        PyObject* o = PyRun_String(expression, Py_eval_input, main, main);
        EXPECT_NE(o, nullptr) << expression << " " << take_error();
        return o;
    }
    static inline PyObject* module = nullptr;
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

}  // namespace
