// The type tera.TeraTransform: the kernel's text transformations, made from a
// descriptor through the transform registry and applied to strings.
#include "qvcpp/quorvane.h"
#include "qvzan/zan.h"
#include "tera/transform/transform.h"

namespace {

ZanTypeInfo& transform_info() {
    return zan_type_info("TeraTransform");
}

TeraTransform* transform_self(ZanArgs& a, PyObject* self) {
    return static_cast<TeraTransform*>(a.get_self(self, &transform_info(), "TeraTransform"));
}

void destroy_transform(void* kernel) {
    delete static_cast<TeraTransform*>(kernel);
}

PyObject* transform_factory(PyObject*, PyObject* args, PyObject* kwargs) {
    const char* func = nullptr;
    const char* encoding = nullptr;
    return zan_call(
        "TeraTransform.factory", "Returns a TeraTransform object with the given description.", args, kwargs,
        [&](ZanArgs& a) {
            func = a.get_str("func", "Transform function descriptor");
            encoding = a.get_opt_str("encoding", "Character encoding (default: utf-8)", nullptr);
        },
        [&](ZanArgs& a) {
            // No transformation for the descriptor (or for a part of a chain) is None.
            a.check = false;
            zan_transform_explicit = true;
            TeraTransform* t = nullptr;
            try {
                t = TeraTransform::factory(func, encoding);
            } catch (...) {
                zan_transform_explicit = false;
                throw;
            }
            zan_transform_explicit = false;
            return a.object_result(&transform_info(), "TeraTransform", t, destroy_transform, nullptr);
        });
}

PyObject* transform_delete(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zan_call(
        "TeraTransform.delete", "Destructor of C++ object of type TeraTransform", args, kwargs,
        [](ZanArgs&) {},
        [&](ZanArgs& a) -> PyObject* {
            if (!zan_delete_kernel(self, &a)) {
                return nullptr;
            }
            Py_RETURN_NONE;
        });
}

PyObject* transform_code(PyObject* self, PyObject* args, PyObject* kwargs) {
    TeraTransform* t = nullptr;
    const char* string = nullptr;
    return zan_call(
        "TeraTransform.code", "Transforms a string into another string.", args, kwargs,
        [&](ZanArgs& a) {
            t = transform_self(a, self);
            string = a.get_str("string", "Input string to transform");
        },
        [&](ZanArgs& a) -> PyObject* {
            const char* result = t->code(string, &a.arena);
            // A Python transformation's own error is the one to raise.
            return !result && PyErr_Occurred() ? nullptr : a.str_result(result);
        });
}

PyObject* transform_eval(PyObject* self, PyObject* args, PyObject* kwargs) {
    TeraTransform* t = nullptr;
    const char* string = nullptr;
    return zan_call(
        "TeraTransform.eval",
        "Transforms a string into an integer.\nTransform must produce a number to work properly.", args,
        kwargs,
        [&](ZanArgs& a) {
            t = transform_self(a, self);
            string = a.get_str("string", "Input string to transform");
        },
        [&](ZanArgs& a) -> PyObject* {
            int value = t->eval(string);
            return value < 0 && PyErr_Occurred() ? nullptr : a.int_result(value);
        });
}

PyObject* transform_set_resource_path(PyObject*, PyObject* args, PyObject* kwargs) {
    const char* path = nullptr;
    return zan_call(
        "TeraTransform.set_resource_path", "Publishes the resources path.", args, kwargs,
        [&](ZanArgs& a) { path = a.get_str("path", "Path to resource directory"); },
        [&](ZanArgs& a) { return a.int_result(qv_set_resources_path(path) < 0 ? -1 : 0); });
}

// Registered in this order; the type's table lists them last first.
ZanMethodNode nodes[] = {
    {nullptr, "factory", transform_factory, 35, nullptr, "TeraTransform | None"},
    {nullptr, "delete", transform_delete, 3, nullptr, "None"},
    {nullptr, "code", transform_code, 3, nullptr, "str"},
    {nullptr, "eval", transform_eval, 3, nullptr, "int"},
    {nullptr, "set_resource_path", transform_set_resource_path, 19, nullptr, "int"},
};
const int registered = zan_register_type(transform_info(), nodes);

}  // namespace
