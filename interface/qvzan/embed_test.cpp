// A host that embeds Python creates the module through link_qvzan_init: the
// cache of built-in objects is filled, a second creation returns the first
// module, the module sees the kernel's timer registry, and wrapped kernel
// objects follow the binding's lifetime rules.
// The host uses the full Python API (PyRun_SimpleString): Python.h comes first.
#include <Python.h>
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "ace/core/magic.h"
#include "ace/core/reporter.h"
#include "ace/core/timer.h"
#include "ace/io/file.h"
#include "qvzan/embed_test_support.h"
#include "qvzan/zan.h"
#include "tera/text/map_scripts.h"
#include "tera/transform/transform.h"


namespace {

int probes_destroyed = 0;
struct Probe {
    ~Probe() { probes_destroyed++; }
};
struct Unregistered {
    ~Unregistered() { probes_destroyed++; }
};

std::string pending_error() {
    return take_embed_error().text;
}

class QvzanEmbed : public QvzanSuite {
  protected:
    static void SetUpTestSuite() {
        // A timer that exists but never ran: listed once ALL_TIMERS is set.
        ASSERT_NE(AceTimer::get("zan_embed_probe", 0), nullptr);
        QvzanSuite::SetUpTestSuite();
    }
};

TEST_F(QvzanEmbed, LinkInitGivesOneModule) {
    ASSERT_NE(module, nullptr);
    EXPECT_NE(zan_cache.str_type, nullptr);
    PyObject* second = link_qvzan_init();
    EXPECT_EQ(module, second);
    Py_XDECREF(second);
    EXPECT_STREQ(PyModule_GetName(module), "qvzan");

    PyObject* main = PyImport_AddModule("__main__");
    ASSERT_EQ(PyObject_SetAttrString(main, "qvzan", module), 0);
    const char* script =
        "assert qvzan.ace_trace.__doc__.startswith('qvzan.ace_trace\\n')\n"
        "assert [t for t in qvzan.ace_timers() if t[5] == 'zan_embed_probe'] == []\n"
        "qvzan.ace_trace('ALL_TIMERS')\n"
        "probe = [t for t in qvzan.ace_timers() if t[5] == 'zan_embed_probe']\n"
        "assert len(probe) == 1 and probe[0][0] == '-' and probe[0][1] == 0, probe\n"
        "qvzan.ace_trace('ALL_TIMERS', 0)\n"
        "import sys\n"
        "assert sys.modules['qvzan.tera'] is qvzan.tera\n";
    EXPECT_EQ(PyRun_SimpleString(script), 0);
}

TEST_F(QvzanEmbed, WrappedObjectsOwnViewAndGoStale) {
    ASSERT_NE(module, nullptr);
    ZanTypeInfo& info = zan_type_info("TeraMap");
    ZanModule<Probe>::info = &info;
    probes_destroyed = 0;
    PyObject* args = PyTuple_New(0);
    ZanArgs a("TeraMap.test", args, nullptr);

    PyObject* owned = a.object_result(new Probe);
    ASSERT_NE(owned, nullptr);
    EXPECT_EQ(Py_TYPE(owned), info.type);
    a.borrowed = true;
    PyObject* view = a.object_result(new Probe, owned);  // borrowed: the test frees it
    void* view_kernel = reinterpret_cast<ZanObject*>(view)->kernel;
    a.borrowed = false;
    EXPECT_NE(a.get_self(view, &info, "TeraMap"), nullptr);

    // The owner dropped parts: the view is stale.
    zan_bump_generation(owned);
    EXPECT_EQ(a.get_self(view, &info, "TeraMap"), nullptr);
    EXPECT_EQ(pending_error(), "Stale TeraMap object");
    a.error_pos = -1;

    // The frame pinned the view and so its owner: a delete from elsewhere is
    // refused; the frame's own delete destroys once; a deleted object is
    // invalid.
    EXPECT_FALSE(zan_delete_kernel(owned));
    EXPECT_EQ(pending_error(), "Cannot release TeraMap object while a call is using it");
    EXPECT_EQ(probes_destroyed, 0);
    EXPECT_TRUE(zan_delete_kernel(owned, &a));
    EXPECT_TRUE(zan_delete_kernel(owned, &a));
    EXPECT_EQ(probes_destroyed, 1);
    EXPECT_EQ(a.get_self(owned, &info, "TeraMap"), nullptr);
    EXPECT_EQ(pending_error(), "Invalid TeraMap object");
    a.error_pos = -1;
    Py_DECREF(view);  // the view had no deleter: its kernel object stays
    EXPECT_EQ(probes_destroyed, 1);
    delete static_cast<Probe*>(view_kernel);
    Py_DECREF(owned);

    // A class without a registered type: the owned kernel object is destroyed.
    probes_destroyed = 0;
    EXPECT_EQ(a.object_result(new Unregistered), nullptr);
    EXPECT_EQ(probes_destroyed, 1);
    EXPECT_NE(pending_error().find("No ZAN_MODULE registered for type '"), std::string::npos);
    Py_DECREF(args);
}

TEST_F(QvzanEmbed, SecondInitIsRefused) {
    ASSERT_NE(module, nullptr);
    ZanTypeInfo& info = zan_type_info("TeraMapConfig");
    PyObject* config = PyObject_CallNoArgs(reinterpret_cast<PyObject*>(info.type));  // a UTF-8 configuration
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(PyObject_CallMethod(config, "__init__", nullptr), nullptr);
    EXPECT_EQ(pending_error(), "TeraMapConfig already initialised");
    Py_DECREF(config);
}

TEST_F(QvzanEmbed, RecordsFromKernelValues) {
    ASSERT_NE(module, nullptr);
    ZanClass* words = nullptr;
    ZanClass* sequence = nullptr;
    for (int i = 0; zan_tera_records[i]; i++) {
        std::string name = zan_tera_records[i]->name;
        words = name == "WordsResult" ? zan_tera_records[i] : words;
        sequence = name == "SequenceResult" ? zan_tera_records[i] : sequence;
    }
    ASSERT_TRUE(words && sequence);
    ZanValue values[] = {ZanValue(7), ZanValue(1), ZanValue(Py_BuildValue("[ii]", 3, 4))};
    PyObject* record = zan_make_record(*words, values, 3);
    ASSERT_NE(record, nullptr);
    PyObject* repr = PyObject_Repr(record);
    EXPECT_STREQ(PyUnicode_AsUTF8AndSize(repr, nullptr),
                 "WordsResult(opt_value=7, opt_index=1, values=[3, 4])");
    Py_DECREF(repr);
    Py_DECREF(record);

    // A null text becomes None; a wrong count or kind gives no record.
    ZanValue edit[] = {ZanValue(5), ZanValue(static_cast<const char*>(nullptr))};
    record = zan_make_record(*sequence, edit, 2);
    ASSERT_NE(record, nullptr);
    repr = PyObject_Repr(record);
    EXPECT_STREQ(PyUnicode_AsUTF8AndSize(repr, nullptr), "SequenceResult(match=5, edit=None)");
    Py_DECREF(repr);
    Py_DECREF(record);
    EXPECT_EQ(zan_make_record(*sequence, edit, 1), nullptr);
    EXPECT_EQ(pending_error(), "SequenceResult: got 1 values (expected 2 members)");
    ZanValue swapped[] = {ZanValue("x"), ZanValue(5)};
    EXPECT_EQ(zan_make_record(*sequence, swapped, 2), nullptr);
}

}  // namespace

// Kernel worker threads report on their own thread: a Python reporter takes the
// interpreter lock for each message, and an exception raised there (no Python
// call in progress on that thread) goes to sys.unraisablehook.
TEST_F(QvzanEmbed, ReporterCalledFromWorkerThread) {
    PyObject* main = PyImport_AddModule("__main__");
    ASSERT_EQ(PyObject_SetAttrString(main, "qvzan", module), 0);
    const char* setup =
        "import sys\n"
        "class Sink:\n"
        "    def __init__(self): self.messages = []\n"
        "    def print_msg(self, text):\n"
        "        self.messages.append(text)\n"
        "        if text == 'raise': raise KeyError(text)\n"
        "sink = Sink()\n"
        "unraisable = []\n"
        "sys.unraisablehook = lambda u: unraisable.append(u.exc_value)\n"
        "keep = qvzan.AceReporter.use_default()\n"
        "rep = qvzan.AceReporter.factory(sink)\n"
        "rep.set_as_default()\n";
    ASSERT_EQ(PyRun_SimpleString(setup), 0);
    PyThreadState* saved = PyEval_SaveThread();  // as a long kernel call does
    std::thread worker([] {
        for (int i = 0; i < 3; i++) {
            AceReporter::info(AceReporter::use_default(), "worker %d", i);
        }
        AceReporter::info(AceReporter::use_default(), "raise");
        AceReporter::info(AceReporter::use_default(), "after");
    });
    worker.join();
    PyEval_RestoreThread(saved);
    const char* check =
        "assert sink.messages[1:] == ['worker 0', 'worker 1', 'worker 2', 'raise', 'after'], sink.messages\n"
        "assert len(unraisable) == 1 and isinstance(unraisable[0], KeyError)\n"
        "sys.unraisablehook = sys.__unraisablehook__\n"
        "keep.set_as_default()\n"
        "del rep, keep, sink, unraisable\n";
    EXPECT_EQ(PyRun_SimpleString(check), 0);
}

// A stored Python transformation finds its callable again only among the names
// that Python code resolved through TeraTransform.factory: a block naming any
// other callable fails and imports nothing.
TEST_F(QvzanEmbed, StoredPythonTransformsLoadRecordedNamesOnly) {
    PyObject* main = PyImport_AddModule("__main__");
    ASSERT_EQ(PyObject_SetAttrString(main, "qvzan", module), 0);
    ASSERT_EQ(PyRun_SimpleString("def zan_upper(text):\n    return text.upper()\n"
                                 "made = qvzan.tera.TeraTransform.factory('zan_upper')\n"
                                 "assert made.code('ab') == 'AB'\n"),
              0);
    int before = TeraTransform::set_script_loading(1);
    AceAttach arena;
    {
        std::unique_ptr<TeraTransform> made(TeraTransform::factory("zan_upper"));
        ASSERT_NE(made, nullptr);
        char buffer[256] = {};
        AceFile out;
        ASSERT_EQ(out.init_write(buffer, sizeof buffer), 0);
        ASSERT_EQ(made->magic_save(&out), 0);
        AceFile in;
        ASSERT_EQ(in.init_read(buffer, sizeof buffer), 0);
        std::unique_ptr<TeraTransform> loaded(TeraTransform::load(&in));
        ASSERT_NE(loaded, nullptr);
        EXPECT_STREQ(loaded->code("xy", &arena), "XY");
    }
    for (const char* code : {"os.system echo", "zan_unused_module.f", "builtins.exec"}) {
        char buffer[256] = {};
        AceFile out;
        ASSERT_EQ(out.init_write(buffer, sizeof buffer), 0);
        out.put_int(ace_str_to_magic("ZANX"));
        out.put_string(code);
        AceFile in;
        ASSERT_EQ(in.init_read(buffer, sizeof buffer), 0);
        EXPECT_EQ(TeraTransform::load(&in), nullptr) << code;
        EXPECT_EQ(TeraTransform::factory(code), nullptr) << code;
    }
    TeraTransform::set_script_loading(before);
    EXPECT_EQ(PyErr_Occurred(), nullptr);
    EXPECT_EQ(PyRun_SimpleString("import sys\nassert 'zan_unused_module' not in sys.modules\ndel made\n"), 0);
}

// Character maps and word comparison: a word built on a map that another
// object handed out (a view) goes stale when that object is deleted, though
// the view itself is never deleted.
TEST_F(QvzanEmbed, WordOnMapViewGoesStaleWithTheViewsOwner) {
    ZanTypeInfo& map_info = zan_type_info("TeraMap");
    ZanModule<Probe>::info = &map_info;
    PyObject* args = PyTuple_New(0);
    ZanArgs a("TeraMap.test", args, nullptr);
    PyObject* owner = a.object_result(new Probe);  // stands in for the object that owns the map
    ASSERT_NE(owner, nullptr);
    a.borrowed = true;
    PyObject* view =
        a.object_result(&map_info, "TeraMap", const_cast<TeraMap*>(get_debug_map()), nullptr, owner);
    ASSERT_NE(view, nullptr);
    PyObject* main = PyImport_AddModule("__main__");
    ASSERT_EQ(PyObject_SetAttrString(main, "qvzan", module), 0);
    ASSERT_EQ(PyObject_SetAttrString(main, "view", view), 0);
    ASSERT_EQ(PyRun_SimpleString("word = qvzan.tera.TeraWord('abc', view)\n"
                                 "assert word.leven('abd', qvzan.tera.EvalModel.UNKNOWN) == 1\n"),
              0);
    zan_delete_kernel(owner);
    EXPECT_EQ(PyRun_SimpleString("try:\n"
                                 "    word.leven('abd')\n"
                                 "    raise AssertionError('no error')\n"
                                 "except RuntimeError as e:\n"
                                 "    assert str(e) == 'Stale TeraWord object', e\n"
                                 "try:\n"
                                 "    qvzan.tera.TeraWord('abc', view)\n"
                                 "    raise AssertionError('no error')\n"
                                 "except RuntimeError as e:\n"
                                 "    assert str(e) == 'Stale TeraMap object', e\n"
                                 "del word, view\n"),
              0);
    Py_DECREF(view);
    Py_DECREF(owner);
    Py_DECREF(args);
}
