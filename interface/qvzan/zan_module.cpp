// Module creation: the cache of built-in objects, the method tables with their
// usage-text docs, the binding types, and the entry points PyInit_qvzan and
// link_qvzan_init.
#include <cstdio>
#include <cstring>
#include <string>

#include "ace/core/string_list.h"
#include "qvzan/zan.h"
#include "qvzan/zan_rows.h"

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

namespace {

// Kept while the module reads the constructors' usage texts (see
// zan_show_usage); null otherwise.
thread_local PyObject** usage_sink = nullptr;

const char* const python_keywords[] = {
    "False", "None",     "True",  "and",    "as",   "assert", "async",  "await",    "break",
    "class", "continue", "def",   "del",    "elif", "else",   "except", "finally",  "for",
    "from",  "global",   "if",    "import", "in",   "is",     "lambda", "nonlocal", "not",
    "or",    "pass",     "raise", "return", "try",  "while",  "with",   "yield"};

bool is_python_keyword(const std::string& word) {
    for (const char* k : python_keywords) {
        if (word == k) {
            return true;
        }
    }
    return false;
}

bool is_word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The end of a default shown in a usage line: the first ")" after at that
// ends the line or precedes the two spaces of a description; npos if none.
size_t default_end(const std::string& line, size_t at) {
    for (size_t j = line.find(')', at); j != std::string::npos; j = line.find(')', j + 1)) {
        if (j + 1 == line.size() || line.compare(j + 1, 2, "  ") == 0) {
            return j;
        }
    }
    return std::string::npos;
}

// One parameter line of a usage text ("0. name (type)", "1. name (type,
// default: v)  text", "   name= (type, default: v)  text").
struct UsageParam {
    std::string name, type, value;
    bool keyword = false, optional = false;
};

bool parse_usage_line(const std::string& line, UsageParam& p) {
    size_t i = 0;
    if (line.compare(0, 3, "   ") == 0) {
        i = 3;
        size_t start = i;
        while (i < line.size() && is_word_char(line[i])) i++;
        if (i == start || line.compare(i, 3, "= (") != 0) return false;
        p.name = line.substr(start, i - start);
        i += 3;
        size_t comma = line.find(',', i);
        if (comma == std::string::npos || comma == i || line.compare(comma, 11, ", default: ") != 0)
            return false;
        p.type = line.substr(i, comma - i);
        size_t end = default_end(line, comma + 11);
        if (end == std::string::npos) return false;
        p.value = line.substr(comma + 11, end - comma - 11);
        p.keyword = p.optional = true;
        return true;
    }
    while (i < line.size() && line[i] >= '0' && line[i] <= '9') i++;
    if (i == 0 || line.compare(i, 2, ". ") != 0) return false;
    i += 2;
    size_t start = i;
    while (i < line.size() && is_word_char(line[i])) i++;
    if (i == start || line.compare(i, 2, " (") != 0) return false;
    p.name = line.substr(start, i - start);
    i += 2;
    size_t stop = line.find_first_of(",)", i);
    if (stop == std::string::npos || stop == i) return false;
    p.type = line.substr(i, stop - i);
    if (line[stop] == ')') {
        return stop + 1 == line.size() || line.compare(stop + 1, 2, "  ") == 0;
    }
    if (line.compare(stop, 11, ", default: ") != 0) return false;
    size_t end = default_end(line, stop + 11);
    if (end == std::string::npos) return false;
    p.value = line.substr(stop + 11, end - stop - 11);
    p.optional = true;
    return true;
}

// The Python literal of a default as a usage line shows it: None, a bool, a
// number, a quoted str; None for anything else (None stands for "not given"
// in every optional parameter).
std::string default_literal(const UsageParam& p) {
    const std::string& v = p.value;
    if (v == "None") return v;
    if (p.type == "bool") return v == "1" || v == "True" ? "True" : "False";
    if (p.type == "str") {
        std::string out = "'";
        for (unsigned char c : v) {
            if (c == '\\' || c == '\'') {
                out += '\\';
                out += char(c);
            } else if (c < 0x20 || c == 0x7f) {
                char hex[8];
                snprintf(hex, sizeof hex, "\\x%02x", c);
                out += hex;
            } else {
                out += char(c);
            }
        }
        return out + "'";
    }
    size_t i = v.size() > 1 && v[0] == '-' ? 1 : 0;
    bool number = i < v.size();
    for (size_t k = i; k < v.size(); k++) {
        number = number && ((v[k] >= '0' && v[k] <= '9') || v[k] == '.');
    }
    return number ? v : "None";
}

}  // namespace

void zan_show_usage(PyObject* text) {
    if (!text) {
        return;
    }
    if (usage_sink) {
        Py_XDECREF(*usage_sink);
        *usage_sink = text;
        return;
    }
    PySys_FormatStdout("%U\n", text);
    Py_DECREF(text);
}

int zan_init_help(ZanArgs& a) {
    zan_show_usage(a.usage_text());
    PyErr_SetString(zan_cache.type_error, "help requested");
    return -1;
}

void zan_text_signature(char* out, int size, const char* usage, const char* first) {
    std::string required, optional, keywords;
    bool by_kwargs = false;
    const char* line = strchr(usage, '\n');  // the first line names the call
    while (line) {
        const char* next = strchr(line + 1, '\n');
        std::string text = next ? std::string(line + 1, next) : std::string(line + 1);
        line = next;
        UsageParam p;
        if (!parse_usage_line(text, p)) {
            continue;
        }
        if (!p.optional) {
            required += (required.empty() ? "" : ", ") + p.name + (is_python_keyword(p.name) ? "_" : "");
        } else if (p.keyword && is_python_keyword(p.name)) {
            by_kwargs = true;
        } else {
            std::string& list = p.keyword ? keywords : optional;
            list += (list.empty() ? "" : ", ") + p.name + "=" + default_literal(p);
        }
    }
    std::string params = first ? first : "";
    auto add = [&params](const std::string& part) { params += (params.empty() ? "" : ", ") + part; };
    if (!required.empty()) add(required);
    if (!params.empty()) add("/");
    if (!optional.empty()) add(optional);
    if (!keywords.empty()) add("*, " + keywords);
    if (by_kwargs) add("**kwargs");
    snprintf(out, size, "(%s)", params.c_str());
}

namespace {

bool has_method(const ZanTypeInfo& info, const char* name) {
    for (ZanMethodNode* n = info.methods; n; n = n->next) {
        if (strcmp(n->name, name) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

PyMethodDef* zan_build_method_table(ZanTypeInfo& info) {
    if (info.type_name && has_method(info, "delete") && !has_method(info, "__enter__")) {
        zan_add_with_rows(info);
    }
    PyMethodDef* table = new PyMethodDef[info.count + 1]();
    int i = 0;
    for (ZanMethodNode* n = info.methods; n && i < info.count; n = n->next, i++) {
        table[i].ml_name = n->name;
        table[i].ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(n->function));
        table[i].ml_flags = n->flags;
    }
    PyObject* probe = Py_BuildValue("(s)", "?");
    ZanMethodNode* n = info.methods;
    for (int k = 0; probe && k < i; k++, n = n->next) {
        PyCFunctionWithKeywords f =
            reinterpret_cast<PyCFunctionWithKeywords>(reinterpret_cast<void (*)()>(table[k].ml_meth));
        PyObject* r = f(zan_cache.none, probe, nullptr);
        if (r && Py_TYPE(r) == zan_cache.str_type) {
            if (const char* text = PyUnicode_AsUTF8AndSize(r, nullptr)) {
                // The instance's, class's or module's slot leads the parameters.
                const char* first = !info.type_name                   ? "$module"
                                    : table[k].ml_flags & METH_CLASS  ? "$type"
                                    : table[k].ml_flags & METH_STATIC ? nullptr
                                                                      : "$self";
                char signature[2048];
                zan_text_signature(signature, sizeof signature, text, first);
                std::string doc = std::string(table[k].ml_name) + signature + "\n--\n\n" + text;
                // A usage text without a line on what the call does gets the
                // row's, after the name line.
                const char* second = strchr(text, '\n');
                UsageParam p;
                if (n->doc &&
                    (!second || parse_usage_line(std::string(second + 1, strcspn(second + 1, "\n")), p))) {
                    size_t at = doc.size() - strlen(text) + (second ? size_t(second - text) : strlen(text));
                    doc.insert(at, std::string("\n") + n->doc);
                }
                table[k].ml_doc = strdup(doc.c_str());  // kept for the process
            }
        }
        Py_XDECREF(r);
        PyErr_Clear();
    }
    Py_XDECREF(probe);
    return table;
}

namespace {

// The doc of a type (kept for the process): for a type made from Python, the
// text signature of its constructor's usage text, its description and that
// usage text; else its description. The constructor answers "?" with its
// usage text, read here on an object that holds nothing.
const char* zan_type_doc(ZanTypeInfo& info) {
    std::string doc = info.doc ? info.doc : "";
    if (info.init && info.init != zan_init_pending) {
        static ZanObject empty;  // never initialised: the describe mode only reads it
        Py_SET_REFCNT(reinterpret_cast<PyObject*>(&empty), 1);
        Py_SET_TYPE(reinterpret_cast<PyObject*>(&empty), zan_cache.str_type);
        PyObject* usage = nullptr;
        PyObject* probe = Py_BuildValue("(s)", "?");
        usage_sink = &usage;
        if (probe) {
            info.init(reinterpret_cast<PyObject*>(&empty), probe, nullptr);
        }
        usage_sink = nullptr;
        Py_XDECREF(probe);
        PyErr_Clear();
        const char* text = usage ? PyUnicode_AsUTF8AndSize(usage, nullptr) : nullptr;
        if (text) {
            char signature[2048];
            zan_text_signature(signature, sizeof signature, text, nullptr);
            doc = std::string(info.type_name) + signature + "\n--\n\n" + doc + "\n\n" + text;
        }
        Py_XDECREF(usage);
        PyErr_Clear();
    }
    return doc.empty() ? nullptr : strdup(doc.c_str());
}

// Adds the result types of info's functions or methods to the dict
// _result_types of module ("Type.method" for a type's, the plain name for a
// module's), which gen_stubs.py reads. 0 or -1.
int zan_add_result_types(ZanTypeInfo& info, PyObject* module) {
    PyObject* table = PyObject_GetAttrString(module, "_result_types");
    if (!table) {
        PyErr_Clear();
        table = PyDict_New();
        if (!table || PyModule_AddObjectRef(module, "_result_types", table) < 0) {
            Py_XDECREF(table);
            return -1;
        }
    }
    int rc = 0;
    for (ZanMethodNode* n = info.methods; n && rc == 0; n = n->next) {
        std::string key = info.type_name ? std::string(info.type_name) + "." + n->name : std::string(n->name);
        PyObject* value = PyUnicode_FromString(n->result ? n->result : "Any");
        rc = value ? PyDict_SetItemString(table, key.c_str(), value) : -1;
        Py_XDECREF(value);
    }
    Py_DECREF(table);
    return rc;
}

}  // namespace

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
    if (const char* doc = zan_type_doc(info)) {
        info.slots[s++] = {Py_tp_doc, const_cast<char*>(doc)};
    }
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
    if (zan_add_result_types(info, module) < 0) {
        return -1111;
    }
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
    return a.describing() ? zan_init_help(a) : zan_init_begin(self, name);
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

// The module of info with its functions and their result types (new
// reference), or null; info keeps it as created.
PyObject* zan_new_module(ZanTypeInfo& info) {
    info.module_def.m_methods = zan_build_method_table(info);
    PyObject* module = PyModule_Create2(&info.module_def, 3);
    if (module && zan_add_result_types(info, module) < 0) {
        Py_CLEAR(module);
    }
    info.created = module;
    return module;
}

int zan_fill_module(PyObject* module) {
    ZanTypeInfo* subs[2] = {&zan_module_tera(), &zan_module_dast()};
    int (*fills[2])(PyObject*) = {zan_fill_tera_module, zan_fill_dast_module};
    for (int i = 0; i < 2; i++) {
        PyObject* sub = zan_new_module(*subs[i]);
        if (!sub || fills[i](sub) < 0) {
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
    PyObject* module = zan_new_module(zan_module_qvzan());
    if (!module) {
        return nullptr;
    }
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
    zan_install_host_lock();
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
