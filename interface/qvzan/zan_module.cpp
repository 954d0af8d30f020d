// Module creation: the cache of built-in objects, the method tables with their
// usage-text docs, the binding types, and the entry points PyInit_qvzan and
// link_qvzan_init.
#include <cstdio>
#include <cstring>

#include "ace/core/string_list.h"
#include "qvzan/zan.h"

ZanCache zan_cache;

int zan_fill_cache() {
    if (zan_cache.str_type) {
        return 0;
    }
    zan_cache.none = Py_None;
    zan_cache.true_ = Py_True;
    PyObject* values[5] = {Py_True, PyFloat_FromDouble(0.0), PyList_New(0), PyLong_FromLong(0),
                           PyUnicode_FromString("")};
    PyTypeObject** types[5] = {&zan_cache.bool_type, &zan_cache.float_type, &zan_cache.list_type,
                               &zan_cache.int_type, &zan_cache.str_type};
    for (int i = 0; i < 5; i++) {
        if (!values[i]) {
            return -1;
        }
        *types[i] = Py_TYPE(values[i]);
        if (i > 0) {
            Py_DECREF(values[i]);
        }
    }
    PyObject* builtins = PyImport_ImportModule("builtins");
    if (!builtins) {
        zan_cache.str_type = nullptr;
        return -1;
    }
    zan_cache.attribute_error = PyObject_GetAttrString(builtins, "AttributeError");
    zan_cache.runtime_error = PyObject_GetAttrString(builtins, "RuntimeError");
    zan_cache.type_error = PyObject_GetAttrString(builtins, "TypeError");
    zan_cache.value_error = PyObject_GetAttrString(builtins, "ValueError");
    Py_DECREF(builtins);
    if (PyErr_Occurred()) {
        zan_cache.str_type = nullptr;
        return -1;
    }
    return 0;
}

ZanTypeInfo::ZanTypeInfo(const char* name, const char* doc) {
    module_def = {PyModuleDef_HEAD_INIT, name, doc, -1, nullptr, nullptr, nullptr, nullptr, nullptr};
}

ZanTypeInfo::ZanTypeInfo(const char* name, initproc init_) : type_name(name), init(init_) {}

void ZanTypeInfo::add(ZanMethodNode* node) {
    node->next = methods;
    methods = node;
    count++;
}

ZanTypeInfo& zan_module_qvzan() {
    static ZanTypeInfo info("qvzan", "Global qvzan bindings");
    return info;
}

PyMethodDef* zan_build_method_table(ZanTypeInfo& info) {
    PyMethodDef* table = new PyMethodDef[info.count + 1]();
    int i = 0;
    for (ZanMethodNode* n = info.methods; n && i < info.count; n = n->next, i++) {
        table[i].ml_name = n->name;
        table[i].ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(n->function));
        table[i].ml_flags = n->flags;
        table[i].ml_doc = n->doc;
    }
    PyObject* probe = Py_BuildValue("(s)", "?");
    for (int k = 0; probe && k < i; k++) {
        if (table[k].ml_doc) {
            continue;
        }
        PyCFunctionWithKeywords f =
            reinterpret_cast<PyCFunctionWithKeywords>(reinterpret_cast<void (*)()>(table[k].ml_meth));
        PyObject* r = f(zan_cache.none, probe, nullptr);
        if (r && Py_TYPE(r) == zan_cache.str_type) {
            if (const char* text = PyUnicode_AsUTF8AndSize(r, nullptr)) {
                table[k].ml_doc = strdup(text);  // kept for the process
            }
        }
        Py_XDECREF(r);
        PyErr_Clear();
    }
    Py_XDECREF(probe);
    return table;
}

int zan_create_type(ZanTypeInfo& info, PyObject* module) {
    const char* module_name = PyModule_GetName(module);
    if (!module_name) {
        return -1111;
    }
    {
        AceAttach arena;
        const char* full = ace_set_extension(module_name, info.type_name, &arena);
        snprintf(info.full_name, sizeof info.full_name, "%s", full ? full : module_name);
    }
    int s = 0;
    info.slots[s++] = {Py_tp_methods, zan_build_method_table(info)};
    if (info.init) {
        info.slots[s++] = {Py_tp_new, reinterpret_cast<void*>(PyType_GenericNew)};
        info.slots[s++] = {Py_tp_init, reinterpret_cast<void*>(info.init)};
    }
    info.slots[s++] = {Py_tp_dealloc, reinterpret_cast<void*>(zan_dealloc)};
    info.slots[s] = {0, nullptr};
    info.spec.name = info.full_name;
    info.spec.basicsize = (int)sizeof(ZanObject);
    info.spec.itemsize = 0;
    info.spec.flags = info.init ? Py_TPFLAGS_DEFAULT : Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION;
    info.spec.slots = info.slots;
    PyObject* type = PyType_FromModuleAndSpec(module, &info.spec, nullptr);
    if (!type) {
        return -1111;
    }
    // Results: the sequence methods of a table (__len__, __getitem__) are set
    // again on the type, which fills its slots, so len(o), o[i] and iteration
    // reach them.
    for (ZanMethodNode* n = info.methods; n; n = n->next) {
        if (strcmp(n->name, "__len__") == 0 || strcmp(n->name, "__getitem__") == 0) {
            PyObject* method = PyObject_GetAttrString(type, n->name);
            int set = method ? PyObject_SetAttrString(type, n->name, method) : -1;
            Py_XDECREF(method);
            if (set < 0) {
                Py_DECREF(type);
                return -1111;
            }
        }
    }
    info.created = type;
    info.type = reinterpret_cast<PyTypeObject*>(type);
    if (PyModule_AddObjectRef(module, info.type_name, type) < 0) {
        PyErr_Clear();
    }
    return 0;
}

int zan_init_begin(PyObject* self, const char* name) {
    ZanObject* z = reinterpret_cast<ZanObject*>(self);
    if (z->kernel) {
        PyErr_Format(zan_cache.type_error, "%s already initialised", name);
        return -1;
    }
    return 0;
}

int zan_init_pending(PyObject* self, PyObject* args, PyObject* kwargs) {
    char name[128];
    zan_type_name(self, name, sizeof name);
    ZanArgs a(name, args, kwargs);
    if (a.describing()) {
        PyObject* text = a.usage_text();
        if (text) {
            PySys_FormatStdout("%U\n", text);
            Py_DECREF(text);
        }
        PyErr_SetString(zan_cache.type_error, "help requested");
        return -1;
    }
    return zan_init_begin(self, name);
}

namespace {

PyObject* zan_module = nullptr;            // the module of the first creation
PyInterpreterState* zan_interp = nullptr;  // the interpreter it was made in

// Adds sub to top as attribute and to sys.modules as "<top>.<name>".
void zan_attach_submodule(PyObject* top, PyObject* sub, const char* name) {
    if (PyModule_AddObjectRef(top, name, sub) < 0) {
        PyErr_Clear();
    }
    const char* top_name = PyModule_GetName(top);
    PyObject* modules = PyImport_GetModuleDict();
    if (top_name && modules) {
        char key[256];
        snprintf(key, sizeof key, "%s.%s", top_name, name);
        if (PyDict_SetItemString(modules, key, sub) < 0) {
            PyErr_Clear();
        }
    }
    PyErr_Clear();
}

ZanTypeInfo& zan_module_tera() {
    static ZanTypeInfo info("tera", "Submodule tera");
    return info;
}

ZanTypeInfo& zan_module_dast() {
    static ZanTypeInfo info("dast", "Submodule dast");
    return info;
}

int zan_fill_module(PyObject* module) {
    ZanTypeInfo* subs[2] = {&zan_module_tera(), &zan_module_dast()};
    int (*fills[2])(PyObject*) = {zan_fill_tera_module, zan_fill_dast_module};
    for (int i = 0; i < 2; i++) {
        subs[i]->module_def.m_methods = zan_build_method_table(*subs[i]);
        PyObject* sub = PyModule_Create2(&subs[i]->module_def, 3);
        if (!sub) {
            return -1111;
        }
        subs[i]->created = sub;
        if (fills[i](sub) < 0) {
            return -1111;
        }
        zan_attach_submodule(module, sub, subs[i]->module_def.m_name);
        Py_DECREF(sub);  // the top module and sys.modules hold it
    }
    if (zan_fill_top_types(module) < 0) {
        return -1111;
    }
    return 0;
}

}  // namespace

// Creates the module once per process; a later creation in the same
// interpreter returns the first module, another interpreter gets ImportError.
PyObject* zan_create_module() {
    if (zan_fill_cache() < 0) {
        return nullptr;
    }
    PyInterpreterState* interp = PyInterpreterState_Get();
    if (zan_module) {
        if (interp != zan_interp) {
            PyErr_SetString(PyExc_ImportError, "qvzan can be created in one interpreter only");
            return nullptr;
        }
        Py_INCREF(zan_module);
        return zan_module;
    }
    ZanTypeInfo& top = zan_module_qvzan();
    top.module_def.m_methods = zan_build_method_table(top);
    PyObject* module = PyModule_Create2(&top.module_def, 3);
    if (!module) {
        return nullptr;
    }
    top.created = module;
    if (zan_fill_module(module) < 0) {
        if (!PyErr_Occurred()) {
            PyErr_SetString(PyExc_ImportError, "qvzan: module creation failed");
        }
        Py_DECREF(module);
        return nullptr;
    }
    zan_module = module;
    zan_interp = interp;
    zan_register_transform();
    Py_INCREF(zan_module);  // the process keeps the first module
    return module;
}

extern "C" {
PyMODINIT_FUNC PyInit_qvzan() {
    return zan_create_module();
}
__attribute__((visibility("default"))) PyObject* link_qvzan_init() {
    return zan_create_module();
}
}
