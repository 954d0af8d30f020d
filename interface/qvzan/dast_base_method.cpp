// The type dast.DastBaseMethod: a field method made by its registered name,
// its recall options set, and handed to a field or a detector of a base
// (DastBase.configure_field, configure_meth_detector).
#include "dast/method/dast_magic_constructor.h"
#include "dast/method/dast_method.h"
#include "qvzan/dast_kinds.h"

namespace {

PyObject* method_create(PyObject*, PyObject* args, PyObject* kwargs) {
    const char* name = nullptr;
    return zan_call(
        "DastBaseMethod.create_base_method", "Creates and returns a new DastBaseMethod.", args, kwargs,
        [&](ZanArgs& a) { name = a.get_str("name", "Name of the method to create"); },
        // The registry matches the name upper-cased (ASCII letters only).
        [&](ZanArgs& a) { return zan_owned(a, MagicConstructor<DastBaseMethod>::produce_by_name(name)); });
}

PyObject* method_configure_recall_options(PyObject* self, PyObject* args, PyObject* kwargs) {
    DastBaseMethod* m = nullptr;
    const char* config = nullptr;
    return zan_call(
        "DastBaseMethod.configure_recall_options", "Reconfigures the recall options in the method.", args,
        kwargs,
        [&](ZanArgs& a) {
            m = zan_self<DastBaseMethod>(a, self);
            config = a.get_str("config_string", "Recall options config string for reconfiguration");
        },
        [&](ZanArgs& a) { return a.int_result(m->configure_recall_options(config)); });
}

PyObject* method_delete(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zan_dast_delete("DastBaseMethod.delete", "Destructor of C++ object of type DastBaseMethod", self,
                           args, kwargs);
}

// Registered in this order; the type's table lists them last first.
ZanMethodNode nodes[] = {
    {nullptr, "delete", method_delete, 3, nullptr, "None"},
    {nullptr, "create_base_method", method_create, 35, nullptr, "DastBaseMethod"},
    {nullptr, "configure_recall_options", method_configure_recall_options, 3, nullptr, "int"},
};
const int registered = zan_register_type("DastBaseMethod", nodes);

}  // namespace
