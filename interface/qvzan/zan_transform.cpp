// ZanTransform: a kernel text transformation whose work a Python callable
// does. Its code text is the dotted name of the callable, optionally followed
// by words passed to it before the text; the stored form ("ZANX") keeps only
// that code.
//
// Code named by data never picks what runs: only a TeraTransform.factory call
// from Python resolves a name fully (import, the running frame, builtins,
// __main__) and records the callable it found. Every other path (a stored
// "ZANX" block, a descriptor of a configuration) accepts recorded names only.
#include <string>
#include <vector>

#include "ace/core/magic.h"
#include "ace/core/mem.h"
#include "ace/io/file.h"
#include "qvzan/zan.h"
#include "tera/transform/transform.h"

thread_local bool zan_transform_explicit = false;

namespace {

// Names resolved for Python code, and their callables (strong references).
PyObject* recorded = nullptr;

// The str of the pending Python error (left pending) as a std::string.
std::string pending_text() {
    std::string text = "Unknown Python error";
    if (!PyErr_Occurred()) {
        return text;
    }
    PyObject *type = nullptr, *value = nullptr, *trace = nullptr;
    PyErr_Fetch(&type, &value, &trace);
    if (PyObject* s = value ? PyObject_Str(value) : nullptr) {
        if (const char* u = PyUnicode_AsUTF8AndSize(s, nullptr)) {
            text = u;
        }
        Py_DECREF(s);
    }
    PyErr_Clear();
    PyErr_Restore(type, value, trace);
    return text;
}

// Raises RuntimeError or ValueError with the text, chained to a pending error.
void raise(PyObject* kind, const std::string& text) {
    if (kind == zan_cache.runtime_error) {
        zan_raise_runtime_error("%s", text.c_str());
    } else {
        PyErr_SetString(kind, text.c_str());
    }
}

// Attribute attr of the object found under key in dict (borrowed), or null.
PyObject* attribute_in(PyObject* dict, const std::string& key, const std::string& attr) {
    PyObject* holder = dict ? PyDict_GetItemString(dict, key.c_str()) : nullptr;
    if (!holder) {
        return nullptr;
    }
    if (attr.empty()) {
        Py_INCREF(holder);
        return holder;
    }
    PyObject* found = PyObject_GetAttrString(holder, attr.c_str());
    if (!found) {
        PyErr_Clear();
    }
    return found;
}

// The full resolution of a Python call: import, frame globals, builtins, __main__.
PyObject* resolve_fully(const std::string& name) {
    size_t dot = name.rfind('.');
    std::string holder = dot == std::string::npos ? name : name.substr(0, dot);
    std::string attr = dot == std::string::npos ? "" : name.substr(dot + 1);
    PyObject* found = nullptr;
    if (!attr.empty()) {
        if (PyObject* module = PyImport_ImportModule(holder.c_str())) {
            found = PyObject_GetAttrString(module, attr.c_str());
            Py_DECREF(module);
        }
        PyErr_Clear();
    }
    if (!found) {
        found = attribute_in(PyEval_GetGlobals(), holder, attr);
    }
    if (!found && !attr.empty()) {
        found = attribute_in(PyEval_GetBuiltins(), holder, attr);
    }
    if (!found && attr.empty()) {
        PyObject* main = PyImport_AddModule("__main__");  // borrowed
        found = main ? attribute_in(PyModule_GetDict(main), holder, "") : nullptr;
    }
    PyErr_Clear();
    return found;
}

class ZanTransform : public TeraTransform {
  public:
    ~ZanTransform() override {
        if (callable_ && Py_IsInitialized()) {
            PyGILState_STATE state = PyGILState_Ensure();
            Py_CLEAR(callable_);
            PyGILState_Release(state);
        }
    }

    char* code(const char* text, AceAttach* arena) override {
        if (!text) {
            return nullptr;
        }
        ZanCallback callback(nullptr, callable_);
        char* copy = nullptr;
        if (PyObject* result = callback.may_call() ? call(text) : nullptr) {
            PyObject* str =
                Py_TYPE(result) == zan_cache.str_type ? (Py_INCREF(result), result) : PyObject_Str(result);
            if (!str) {
                raise(zan_cache.runtime_error,
                      "Zan transformation returned non-string result. " + pending_text());
            } else if (const char* u = PyUnicode_AsUTF8AndSize(str, nullptr)) {
                copy = arena->strdup(u);
            }
            Py_XDECREF(str);
            Py_DECREF(result);
        }
        return copy;
    }

    int eval(const char* text) override {
        if (!text) {
            return 0;
        }
        ZanCallback callback(nullptr, callable_);
        if (!callback.may_call()) {
            return -1;
        }
        int value = -1;
        PyObject* result = call(text);
        if (result && Py_TYPE(result) == zan_cache.int_type) {
            int overflow = 0;
            long v = PyLong_AsLongAndOverflow(result, &overflow);
            if (overflow || v < 0 || v > 255) {
                raise(zan_cache.value_error,
                      overflow ? "Eval result out of byte range (0-255): overflow"
                               : "Eval result out of byte range (0-255): " + std::to_string(v));
            } else {
                value = (int)v;
            }
        } else if (!PyErr_Occurred() || result) {
            raise(zan_cache.value_error, "Expected integer result for eval, got: " + pending_text());
        }
        Py_XDECREF(result);
        return value;
    }

    int read(AceFile* file) override {
        AceAttach arena;
        const char* text = file->get_string_attach(&arena);
        PyGILState_STATE state = PyGILState_Ensure();
        int rc = text && parse(text) == 0 && resolve(false) == 0 ? 0 : -1;
        PyGILState_Release(state);
        return rc;
    }

    int write(AceFile* file) override {
        file->put_string(code_.c_str());
        return 0;
    }

    int magic() const override { return ace_str_to_magic("ZANX"); }

    TeraTransform* create(const char* text, const char* encoding) const override {
        if (!Py_IsInitialized()) {
            return nullptr;
        }
        PyGILState_STATE state = PyGILState_Ensure();
        ZanTransform* t = nullptr;
        if (encoding && strcmp(encoding, "utf-8") != 0) {
            PyErr_Format(zan_cache.value_error,
                         "Unsupported encoding '%s' for zan transformation code. Only 'utf-8' is supported.",
                         encoding);
        } else {
            t = new ZanTransform();
            if (text && (t->parse(text) < 0 || t->resolve(zan_transform_explicit) < 0)) {
                delete t;
                t = nullptr;
            }
        }
        PyGILState_Release(state);
        return t;
    }

    TeraTransform* clone() const override {
        ZanTransform* t = new ZanTransform();
        t->code_ = code_;
        t->name_ = name_;
        t->words_ = words_;
        PyGILState_STATE state = PyGILState_Ensure();
        Py_XINCREF(callable_);
        t->callable_ = callable_;
        PyGILState_Release(state);
        return t;
    }

  private:
    // Splits the trimmed code into the callable's name and the extra words.
    int parse(const char* text) {
        std::vector<std::string> words;
        std::string word;
        for (const char* p = text;; p++) {
            if (*p && !isspace((unsigned char)*p)) {
                word += *p;
            } else {
                if (!word.empty()) {
                    words.push_back(word);
                }
                word.clear();
                if (!*p) {
                    break;
                }
            }
        }
        if (words.empty()) {
            return -1;
        }
        code_.clear();
        for (const std::string& w : words) {
            code_ += (code_.empty() ? "" : " ") + w;
        }
        name_ = words[0];
        words_.assign(words.begin() + 1, words.end());
        return 0;
    }

    // Finds the callable: fully for a Python request (and records it), else
    // among the recorded names only.
    int resolve(bool explicit_request) {
        Py_CLEAR(callable_);
        if (explicit_request) {
            callable_ = resolve_fully(name_);
            if (callable_ && !PyCallable_Check(callable_)) {
                Py_CLEAR(callable_);
            }
            if (callable_ && (recorded || (recorded = PyDict_New()))) {
                if (PyDict_SetItemString(recorded, name_.c_str(), callable_) < 0) {
                    PyErr_Clear();
                }
            }
        } else if (PyObject* found = recorded ? PyDict_GetItemString(recorded, name_.c_str()) : nullptr) {
            Py_INCREF(found);
            callable_ = found;
        }
        return callable_ ? 0 : -1;
    }

    // The callable's result for the extra words and text (new reference), or
    // null with an error set. Called only while the callback may run Python:
    // after a callback raised, the kernel call that goes on calls Python no
    // more (ZanCallback).
    PyObject* call(const char* text) {
        if (!callable_) {
            return nullptr;
        }
        PyObject* args = PyTuple_New((Py_ssize_t)words_.size() + 1);
        for (size_t i = 0; args && i <= words_.size(); i++) {
            const char* w = i < words_.size() ? words_[i].c_str() : text;
            PyObject* s = zan_text(w);
            if (!s) {
                Py_CLEAR(args);
                break;
            }
            PyTuple_SetItem(args, (Py_ssize_t)i, s);
        }
        if (!args) {
            raise(zan_cache.runtime_error, "Error in zan transformation code. " + pending_text());
            return nullptr;
        }
        PyObject* result = PyObject_CallObject(callable_, args);
        Py_DECREF(args);
        if (!result) {
            raise(zan_cache.runtime_error,
                  "Transforming '" + std::string(text) + "' with '" + name_ + "'. Error: " + pending_text());
        }
        return result;
    }

    std::string code_;                // the whole code, words joined by one blank
    std::string name_;                // the callable's name
    std::vector<std::string> words_;  // the words passed before the text
    PyObject* callable_ = nullptr;    // strong reference, or null
};

ZanTransform prototype;
TeraTransformNode node;

}  // namespace

void zan_register_transform() {
    register_tera_transform(&node, &prototype, 1);
}
