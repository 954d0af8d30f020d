// The type tera.TeraTransform: the kernel's text transformations, made from a
// descriptor through the transform registry and applied to strings.
#include "qvcpp/quorvane.h"
#include "qvzan/zan_rows.h"
#include "tera/transform/transform.h"

namespace tera_transform_py {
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

#include "tera_transform_rows.inc"

}  // namespace
}  // namespace tera_transform_py
