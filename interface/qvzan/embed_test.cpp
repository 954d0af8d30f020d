// A host that embeds Python creates the module through link_qvzan_init: the
// cache of built-in objects is filled, a second creation returns the first
// module, and the module sees the kernel's timer registry.
#include <Python.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "ace/core/timer.h"

namespace {

using InitFunction = PyObject* (*)();

TEST(QvzanEmbed, LinkInitGivesOneModule) {
    // A timer that exists but never ran: listed once ALL_TIMERS is set.
    ASSERT_NE(AceTimer::get("zan_embed_probe", 0), nullptr);
    Py_Initialize();
    void* handle = dlopen(QVZAN_MODULE_PATH, RTLD_NOW);
    ASSERT_NE(handle, nullptr) << dlerror();
    auto init = reinterpret_cast<InitFunction>(dlsym(handle, "link_qvzan_init"));
    ASSERT_NE(init, nullptr);
    PyObject* first = init();
    ASSERT_NE(first, nullptr);
    PyObject* second = init();
    EXPECT_EQ(first, second);
    EXPECT_STREQ(PyModule_GetName(first), "qvzan");

    PyObject* main = PyImport_AddModule("__main__");
    ASSERT_EQ(PyObject_SetAttrString(main, "qvzan", first), 0);
    const char* script =
        "assert qvzan.ace_trace.__doc__.startswith('qvzan.ace_trace\\n')\n"
        "assert [t for t in qvzan.ace_timers() if t[5] == 'zan_embed_probe'] == []\n"
        "qvzan.ace_trace('ALL_TIMERS')\n"
        "probe = [t for t in qvzan.ace_timers() if t[5] == 'zan_embed_probe']\n"
        "assert len(probe) == 1 and probe[0][0] == '-' and probe[0][1] == 0, probe\n"
        "qvzan.ace_trace('ALL_TIMERS', 0)\n"
        "try:\n"
        "    qvzan.ace_trace('X', True)\n"
        "except TypeError as e:\n"
        "    assert str(e) == \"Expected int for argument 'value' at position 1\"\n";
    EXPECT_EQ(PyRun_SimpleString(script), 0);
    Py_DECREF(second);
    Py_DECREF(first);
    EXPECT_EQ(Py_FinalizeEx(), 0);
}

}  // namespace
