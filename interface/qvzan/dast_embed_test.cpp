// A host that embeds Python and enters the module through link_qvzan_init
// makes dast objects, and their argument errors raise through the cached
// exception types; the base a Python object held outlives it while a kernel
// holder keeps a reference.
// The host uses the full Python API (PyRun_SimpleString): Python.h comes first.
#include <Python.h>
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

#include "dast/base/dast_base.h"
#include "qvzan/zan.h"

extern "C" PyObject* link_qvzan_init();

namespace {

std::string pending_error(PyObject* kind) {
    PyObject *type = nullptr, *value = nullptr, *trace = nullptr;
    PyErr_Fetch(&type, &value, &trace);
    std::string text = type && PyErr_GivenExceptionMatches(type, kind) ? "" : "(other exception) ";
    if (PyObject* s = value ? PyObject_Str(value) : nullptr) {
        text += PyUnicode_AsUTF8AndSize(s, nullptr);
        Py_DECREF(s);
    }
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(trace);
    return text;
}

class DastEmbed : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        Py_Initialize();
        module = link_qvzan_init();
        if (module) {
            dast = PyObject_GetAttrString(module, "dast");
            PyObject_SetAttrString(PyImport_AddModule("__main__"), "qvzan", module);
        }
    }
    static void TearDownTestSuite() {
        Py_XDECREF(dast);
        Py_XDECREF(module);
        Py_FinalizeEx();
    }
    // A DastBase made from the list that format builds.
    static PyObject* make_base(const char* format, ...) {
        va_list ap;
        va_start(ap, format);
        PyObject* list = Py_VaBuildValue(format, ap);
        va_end(ap);
        PyObject* type = PyObject_GetAttrString(dast, "DastBase");
        PyObject* base = type && list ? PyObject_CallOneArg(type, list) : nullptr;
        Py_XDECREF(list);
        Py_XDECREF(type);
        return base;
    }
    static inline PyObject* module = nullptr;
    static inline PyObject* dast = nullptr;
};

TEST_F(DastEmbed, BaseAndTypeErrorsFromTheHost) {
    ASSERT_NE(module, nullptr);
    ASSERT_NE(dast, nullptr);
    PyObject* base = make_base("[sss]", "a", "b", "c");
    ASSERT_NE(base, nullptr);
    PyObject* n = PyObject_CallMethod(base, "get_num_fields", nullptr);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(PyLong_AsLong(n), 3);
    Py_DECREF(n);

    EXPECT_EQ(PyObject_CallMethod(base, "get_num_fields", "(i)", 1), nullptr);
    EXPECT_EQ(pending_error(PyExc_TypeError),
              "Too many arguments for DastBase.get_num_fields(): at most 0 expected, 1 given");
    EXPECT_EQ(PyObject_CallMethod(base, "get_field_type", "(O)", Py_True), nullptr);
    EXPECT_EQ(pending_error(PyExc_TypeError), "Expected int for argument 'field' at position 0");
    EXPECT_EQ(PyObject_CallMethod(base, "print", "(O)", Py_None), nullptr);
    EXPECT_EQ(pending_error(PyExc_TypeError),
              "Expected AceReporter for argument 'report' at position 0, got NoneType");
    EXPECT_EQ(PyObject_CallMethod(base, "get_field_type", "(i)", 3), nullptr);
    EXPECT_EQ(pending_error(PyExc_RuntimeError), "Function returned error code -1");
    Py_DECREF(base);

    const char* script =
        "b = qvzan.dast.DastBase(['x', None])\n"
        "try:\n"
        "    b.set_base_name(name='x')\n"
        "    raise AssertionError('no TypeError')\n"
        "except TypeError as e:\n"
        "    assert str(e) == \"None not allowed for required argument 'name'\", e\n"
        "assert qvzan.field_type(0, 0, 0, 0) == 'ADVANCED|CHANGING|NONE|INDEXED'\n"
        "with b:\n"
        "    assert b.get_field_name(0) == 'x'\n"
        "try:\n"
        "    b.get_num_fields()\n"
        "    raise AssertionError('no ValueError')\n"
        "except ValueError as e:\n"
        "    assert str(e) == 'Invalid DastBase object', e\n"
        "del b\n";
    EXPECT_EQ(PyRun_SimpleString(script), 0);
    EXPECT_EQ(PyErr_Occurred(), nullptr);
}

// The Python object gives up its reference: a base a session still holds
// stays alive until that holder lets go too.
TEST_F(DastEmbed, BaseOutlivesItsPythonObject) {
    ASSERT_NE(dast, nullptr);
    PyObject* base = make_base("[ss]", "a", "b");
    ASSERT_NE(base, nullptr);
    auto* kernel = static_cast<DastBase*>(reinterpret_cast<ZanObject*>(base)->kernel);
    ASSERT_NE(kernel, nullptr);
    EXPECT_EQ(kernel->retain(), 2);
    Py_DECREF(base);
    EXPECT_EQ(kernel->refCount.load(), 1);
    EXPECT_EQ(kernel->get_num_fields(), 2);
    EXPECT_STREQ(kernel->get_field_name(1), "b");
    EXPECT_EQ(DastBaseRecall::release(kernel), 0);
}

}  // namespace
