// What the hosts that embed Python in their tests share: the module's entry,
// the interpreter with the module bound as `qvzan` in __main__, a suite
// fixture that holds both, and the text of a pending Python error.
// Python.h comes first in every unit that includes this (the full API).
#pragma once

#include <Python.h>
#include <gtest/gtest.h>

#include <string>

extern "C" PyObject* link_qvzan_init();

// Starts the interpreter and enters the module; binds it as `qvzan` in
// __main__ when it was made. The module, or null.
inline PyObject* embed_qvzan() {
    Py_Initialize();
    PyObject* module = link_qvzan_init();
    if (module) PyObject_SetAttrString(PyImport_AddModule("__main__"), "qvzan", module);
    return module;
}

// A suite whose tests share one interpreter, started with the module entered
// (embed_qvzan) and finalised when the suite ends.
class QvzanSuite : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { module = embed_qvzan(); }
    static void TearDownTestSuite() {
        Py_XDECREF(module);
        Py_FinalizeEx();
    }
    static inline PyObject* module = nullptr;
};

// The pending Python error, taken (cleared): whether there was one, whether it
// is of `kind` (when one is asked for), its type's name and its text.
struct EmbedError {
    bool set = false;
    bool of_kind = false;
    bool has_text = false;  // str() of its value could be taken
    std::string type;
    std::string text;
};

inline EmbedError take_embed_error(PyObject* kind = nullptr) {
    EmbedError e;
    if (!PyErr_Occurred()) return e;
    PyObject *type = nullptr, *value = nullptr, *trace = nullptr;
    PyErr_Fetch(&type, &value, &trace);
    PyErr_NormalizeException(&type, &value, &trace);
    e.set = true;
    e.of_kind = kind && type && PyErr_GivenExceptionMatches(type, kind);
    if (type) e.type = PyUnicode_AsUTF8AndSize(PyType_GetName((PyTypeObject*)type), nullptr);
    if (PyObject* s = value ? PyObject_Str(value) : nullptr) {
        e.has_text = true;
        e.text = PyUnicode_AsUTF8AndSize(s, nullptr);
        Py_DECREF(s);
    }
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(trace);
    return e;
}
