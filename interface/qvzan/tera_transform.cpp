// The type tera.TeraTransform: the kernel's text transformations, made from a
// descriptor through the transform registry and applied to strings.
#include "qvcpp/quorvane.h"
#include "qvzan/zan_rows.h"
#include "tera/transform/transform.h"

namespace {

PyObject* factory(ZanArgs& a, ZanIn& in) {
    // No transformation for the descriptor (or for a part of a chain) is None.
    zan_transform_explicit = true;
    TeraTransform* t = nullptr;
    try {
        t = TeraTransform::factory(in[0].s, in[1].s);
    } catch (...) {
        zan_transform_explicit = false;
        throw;
    }
    zan_transform_explicit = false;
    return a.object_result(&zan_type_info("TeraTransform"), "TeraTransform", t,
                           &ZanModule<TeraTransform>::destroy, nullptr);
}

PyObject* code(ZanArgs& a, ZanIn& in) {
    const char* result = in.me<TeraTransform>()->code(in[0].s, &a.arena);
    // A Python transformation's own error is the one to raise.
    return !result && PyErr_Occurred() ? nullptr : a.str_result(result);
}

PyObject* eval(ZanArgs& a, ZanIn& in) {
    int value = in.me<TeraTransform>()->eval(in[0].s);
    return value < 0 && PyErr_Occurred() ? nullptr : a.int_result(value);
}

constexpr ZanArg STRING = {ZK_STR, "string", "Input string to transform"};

// clang-format off
const ZanRow rows[] = {
    {"factory", "TeraTransform | None", "Returns a TeraTransform object with the given description.",
     {{ZK_STR, "func", "Transform function descriptor"},
      {ZK_OPT_STR, "encoding", "Character encoding (default: utf-8)"}},
     factory, ZAN_STATIC | ZAN_UNCHECKED},
    ZAN_DELETE_ROW("TeraTransform"),
    {"code", "str", "Transforms a string into another string.", {STRING}, code},
    {"eval", "int", "Transforms a string into an integer.\nTransform must produce a number to work properly.",
     {STRING}, eval},
    {"set_resource_path", "int", "Publishes the resources path.", {{ZK_STR, "path",
     "Path to resource directory"}},
     ZAN_DO(return a.int_result(qv_set_resources_path(in[0].s) < 0 ? -1 : 0)), ZAN_CLASS},
};
// clang-format on
const int registered = zan_register_rows("TeraTransform", rows);

}  // namespace
