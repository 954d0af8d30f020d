// A host that embeds Python and enters the module through link_qvzan_init
// makes dast objects, and their argument errors raise through the cached
// exception types; the base a Python object held outlives it while a kernel
// holder keeps a reference.
// The host uses the full Python API (PyRun_SimpleString): Python.h comes first.
#include <Python.h>
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <utility>

#include "dast/base/dast_base.h"
#include "qvzan/dast_kinds.h"
#include "qvzan/embed_test_support.h"
#include "qvzan/zan.h"

namespace {

// Takes the pending exception's text and prefixes it when the exception is not of the expected
// kind, so one string comparison checks type and message together. A failing call's error has to
// be taken this way before the next Python call, which must not start with an exception set.
std::string pending_error(PyObject* kind) {
    const EmbedError e = take_embed_error(kind);
    return (e.of_kind ? "" : "(other exception) ") + e.text;
}

// Adds the dast submodule to what QvzanSuite sets up, shared by all tests of the suite. When the
// module or its attribute is missing, dast stays null and each test stops at its own ASSERT_NE
// instead of calling through null.
class DastEmbed : public QvzanSuite {
  protected:
    static void SetUpTestSuite() {
        QvzanSuite::SetUpTestSuite();
        if (module) dast = PyObject_GetAttrString(module, "dast");
    }
    static void TearDownTestSuite() {
        // Released before the base class tears down, in reverse order of the set-up. Py_XDECREF
        // accepts the null left by a failed set-up.
        Py_XDECREF(dast);
        QvzanSuite::TearDownTestSuite();
    }
    // A DastBase made from the list that format builds.
    static PyObject* make_base(const char* format, ...) {
        va_list ap;
        va_start(ap, format);
        // The brackets belong in format: "[ss]" builds one list of two strings, which becomes the
        // constructor's single argument.
        PyObject* list = Py_VaBuildValue(format, ap);
        va_end(ap);
        PyObject* type = PyObject_GetAttrString(dast, "DastBase");
        // Null with a Python error pending when the list, the type lookup or the constructor
        // fails. Otherwise the caller owns the new reference.
        PyObject* base = type && list ? PyObject_CallOneArg(type, list) : nullptr;
        Py_XDECREF(list);
        Py_XDECREF(type);
        return base;
    }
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

    // The null result and the pending error are checked as a pair, since pending_error also clears
    // the way for the next call.
    EXPECT_EQ(PyObject_CallMethod(base, "get_num_fields", "(i)", 1), nullptr);
    EXPECT_EQ(pending_error(PyExc_TypeError),
              "Too many arguments for DastBase.get_num_fields(): at most 0 expected, 1 given");
    // Python's bool is a subclass of int, so True could pass as field 1 of this three-field base.
    // The binding refuses it.
    EXPECT_EQ(PyObject_CallMethod(base, "get_field_type", "(O)", Py_True), nullptr);
    EXPECT_EQ(pending_error(PyExc_TypeError), "Expected int for argument 'field' at position 0");
    EXPECT_EQ(PyObject_CallMethod(base, "print", "(O)", Py_None), nullptr);
    EXPECT_EQ(pending_error(PyExc_TypeError),
              "Expected AceReporter for argument 'report' at position 0, got NoneType");
    // With three fields the valid indexes are 0 to 2, so 3 is the first one outside. The kernel's
    // -1 comes back as an exception, not as a value.
    EXPECT_EQ(PyObject_CallMethod(base, "get_field_type", "(i)", 3), nullptr);
    EXPECT_EQ(pending_error(PyExc_RuntimeError), "Function returned error code -1");
    Py_DECREF(base);

    // Each raise of AssertionError after a call that must fail gets past the except clause, which
    // names another type, and so ends the script. Leaving the with block empties b, which is why
    // the following get_num_fields finds no kernel object.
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
    // PyRun_SimpleString prints an uncaught exception and returns -1, so a failed assert inside
    // the script shows up here.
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
    // One reference belongs to the Python object and this one to the test, which plays the part of
    // a session.
    EXPECT_EQ(kernel->retain(), 2);
    // This drops the only Python reference, so the object is deallocated and its deleter gives up
    // one kernel reference: 2 becomes 1.
    Py_DECREF(base);
    EXPECT_EQ(kernel->refCount.load(), 1);
    EXPECT_EQ(kernel->get_num_fields(), 2);
    EXPECT_STREQ(kernel->get_field_name(1), "b");
    // The last reference goes here, and kernel must not be used afterwards.
    EXPECT_EQ(DastBaseRecall::release(kernel), 0);
}

// Detectors come from the kernel here (their configuration methods come
// later): their file names keep the kernel's rules.
TEST_F(DastEmbed, DetectorLookups) {
    ASSERT_NE(dast, nullptr);
    PyObject* plain = make_base("[ss]", "a", "b");
    PyObject* type = PyObject_GetAttrString(dast, "DastBase");
    // The parentheses make the argument tuple and the brackets the list inside it, so the
    // constructor gets one positional argument.
    PyObject* args = Py_BuildValue("([ss])", "a", "b");
    PyObject* kwargs = Py_BuildValue("{ss}", "access_dir", "acc");
    PyObject* in_dir = PyObject_Call(type, args, kwargs);
    Py_XDECREF(kwargs);
    Py_XDECREF(args);
    Py_XDECREF(type);
    ASSERT_TRUE(plain && in_dir);
    const char* fields[] = {"a"};
    for (PyObject* o : {plain, in_dir}) {
        auto* kernel = static_cast<DastBase*>(reinterpret_cast<ZanObject*>(o)->kernel);
        for (const char* name : {"people", "../up"}) {
            // Assigned in this order, "people" gets index 0 and "../up" index 1 in both bases, the
            // numbers the script relies on.
            ASSERT_EQ(kernel->assign_detector(name, DastBase::REGEXP, nullptr, fields, 1, 0, nullptr, nullptr,
                                              0, nullptr),
                      0);
        }
    }
    PyObject* main = PyImport_AddModule("__main__");
    // The module takes its own reference, so after the two Py_DECREF calls below only __main__
    // holds the bases.
    PyObject_SetAttrString(main, "plain", plain);
    PyObject_SetAttrString(main, "in_dir", in_dir);
    Py_DECREF(plain);
    Py_DECREF(in_dir);
    // Index 1 exists, yet its name "../up" yields no file name; 2 lies past the end and -1 before
    // the start. The final del includes b because the loop variable still refers to in_dir.
    const char* script =
        "assert plain.get_detector_bin_name(0) == 'people.det.bin'\n"
        "assert in_dir.get_detector_bin_name(0) == 'acc/people.det.bin'\n"
        "assert [plain.get_detector_index(n) for n in ('people', '../up')] == [0, 1]\n"
        "for b in (plain, in_dir):\n"
        "    for det in (1, 2, -1):\n"
        "        try:\n"
        "            b.get_detector_bin_name(det)\n"
        "            raise AssertionError(det)\n"
        "        except RuntimeError as e:\n"
        "            assert str(e) == 'Function returned no string', e\n"
        "del plain, in_dir, b\n";
    EXPECT_EQ(PyRun_SimpleString(script), 0);
}

// The argument kinds later methods take objects through: a view is accepted
// until its owner changes, only an owned object can be taken over, and it is
// detached only when the kernel takes it.
TEST_F(DastEmbed, ObjectArgumentsAndIds) {
    ASSERT_NE(dast, nullptr);
    PyObject* owned = make_base("[s]", "a");
    ASSERT_NE(owned, nullptr);
    auto* kernel = static_cast<DastBase*>(reinterpret_cast<ZanObject*>(owned)->kernel);
    PyObject* none = PyTuple_New(0);
    // A frame without arguments, used only to build results: the view here and the ids at the end.
    ZanArgs maker("DastBase.test", none, nullptr);
    PyObject* view = zan_borrowed(maker, kernel, owned);
    ASSERT_NE(view, nullptr);
    // Allocates the object without running its initialiser, so it has the right type but holds no
    // kernel object.
    PyObject* empty = PyType_GenericNew(ZanModule<DastBase>::info->type, nullptr, nullptr);

    // Runs kind on a call with the one positional argument o.
    auto parse = [](PyObject* o, auto kind) {
        PyObject* args = PyTuple_Pack(1, o);
        ZanArgs a("DastBase.test", args, nullptr);
        void* got = kind(a);
        std::string error;
        if (a.failed()) {
            PyObject* kind = PyErr_Occurred();
            // The prefix names the type actually raised. A type outside these three gets none, so
            // the comparison with the expected text fails.
            error = kind == PyExc_TypeError ? "TypeError: " : kind == PyExc_ValueError ? "ValueError: " : "";
            error += kind == PyExc_RuntimeError ? "RuntimeError: " : "";
            error += pending_error(kind);
        }
        // Holds on both paths: success sets no error, and pending_error has taken the one a
        // failure set.
        EXPECT_EQ(PyErr_Occurred(), nullptr);
        Py_DECREF(args);
        return std::make_pair(got, error);
    };
    auto required = [](ZanArgs& a) -> void* {
        return zan_get_binding(a, ZanModule<DastBase>::info, zan_kernel_name<DastBase>(), "base", "A base",
                               ZAN_OBJECT_REQUIRED);
    };
    auto optional = [](ZanArgs& a) -> void* {
        return zan_get_binding(a, ZanModule<DastBase>::info, zan_kernel_name<DastBase>(), "base", "A base",
                               ZAN_OBJECT_OPTIONAL);
    };
    // Only reads the argument and never calls take(), so owned keeps its kernel object through the
    // checks below.
    auto taken = [](ZanArgs& a) -> void* { return zan_get_taken<DastBase>(a, "base", "A base").kernel; };

    EXPECT_EQ(parse(view, required), std::make_pair(static_cast<void*>(kernel), std::string()));
    // Null with an empty error text: an omitted object is told from a failure by the error, not by
    // the pointer.
    EXPECT_EQ(parse(Py_None, optional), std::make_pair(static_cast<void*>(nullptr), std::string()));
    EXPECT_EQ(parse(owned, taken).first, kernel);
    EXPECT_EQ(parse(view, taken).second, "ValueError: Cannot take over a borrowed DastBase object");
    EXPECT_EQ(parse(empty, taken).second, "ValueError: Invalid DastBase object");
    EXPECT_EQ(parse(empty, required).second, "ValueError: Invalid DastBase object");
    EXPECT_EQ(parse(Py_None, required).second,
              "TypeError: Expected DastBase for argument 'base' at position 0, got NoneType");
    // The owner's generation moves on while the view keeps the older one, so the view is refused
    // although the base still exists.
    zan_bump_generation(owned);
    EXPECT_EQ(parse(view, required).second, "RuntimeError: Stale DastBase object");

    // Taken twice in one call: the second take finds the object empty.
    PyObject* args = PyTuple_Pack(2, owned, owned);
    ZanArgs a("DastBase.test", args, nullptr);
    ZanTakenObject<DastBase> first = zan_get_taken<DastBase>(a, "first", "");
    ZanTakenObject<DastBase> second = zan_get_taken<DastBase>(a, "second", "");
    // Both reads succeed because reading detaches nothing; the duplicate shows only at the second
    // take().
    ASSERT_FALSE(a.failed());
    EXPECT_EQ(first.take(a), kernel);
    EXPECT_EQ(reinterpret_cast<ZanObject*>(owned)->kernel, nullptr);
    EXPECT_EQ(second.take(a), nullptr);
    EXPECT_EQ(pending_error(PyExc_ValueError), "Invalid DastBase object");
    Py_DECREF(args);
    EXPECT_EQ(DastBaseRecall::release(kernel), 0);  // the taker's reference

    EXPECT_EQ(zan_unsigned_id(maker, UINT32_MAX), nullptr);
    EXPECT_EQ(pending_error(PyExc_RuntimeError), "Function returned error code LARGE_MAX");
    PyObject* id = zan_unsigned_id(maker, UINT32_MAX - 1);
    // 4294967294 is the largest valid id. It is read as unsigned because it does not fit a signed
    // 32-bit long.
    EXPECT_EQ(PyLong_AsUnsignedLong(id), UINT32_MAX - 1);
    Py_DECREF(id);
    Py_DECREF(empty);
    // The base is already destroyed, but a view owns no reference to it, so only the Python object
    // goes.
    Py_DECREF(view);
    Py_DECREF(owned);
    Py_DECREF(none);
}

}  // namespace
