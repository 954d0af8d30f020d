// The spine of the Python module qvzan: the binding object layout, the static
// registration records of functions, methods, types, IntEnums and record
// classes, the cache of built-in objects and the per-call frame ZanArgs with
// its argument parser.
//
// Built against the limited API of Python 3.11 into qvzan.abi3.so, which links
// libqvcpp.so; the kernel library itself never needs libpython.
#pragma once

#ifndef Py_LIMITED_API
#define Py_LIMITED_API 0x030B0000
#endif
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <structmember.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <typeinfo>

#include "ace/core/mem.h"
#include "ace/core/reporter.h"

// Cache of built-in objects, filled once per process before anything else.
struct ZanCache {
    PyObject* none = nullptr;
    PyObject* true_ = nullptr;
    PyTypeObject* bool_type = nullptr;
    PyTypeObject* float_type = nullptr;
    PyTypeObject* list_type = nullptr;
    PyTypeObject* int_type = nullptr;
    PyTypeObject* str_type = nullptr;
    PyObject* attribute_error = nullptr;
    PyObject* runtime_error = nullptr;
    PyObject* type_error = nullptr;
    PyObject* value_error = nullptr;
};
extern ZanCache zan_cache;
// Fills the cache when it is still empty; -1 with a Python error set.
int zan_fill_cache();

// One Python-visible function or method, pushed at the head of its list at
// library load. The four fields after next have the order of a PyMethodDef.
// The parameters and the doc come from the usage text the function answers
// "?" with; the result type is the one thing the usage texts do not say.
struct ZanMethodNode {
    ZanMethodNode* next;
    const char* name;
    PyCFunctionWithKeywords function;
    int flags;  // 3 positional and keyword; 19 class method; 35 static method
    // What the call does, in one line, for the doc of a call whose usage text
    // has no such line (the usage text itself stays as it is); null: none.
    const char* doc;
    // The Python type of the result as the stubs write it ("int", "str |
    // None", "TeraMap"; "Self": the object itself), listed in the module's
    // _result_types for gen_stubs.py.
    const char* result;
};

// The static record of a module or a type.
// Records are reached through accessor functions (function-local statics), so
// registrations from any source file find them constructed.
struct ZanTypeInfo {
    PyModuleDef module_def{};
    PyObject* created = nullptr;
    ZanMethodNode* methods = nullptr;
    int count = 0;
    PyType_Spec spec{};
    PyType_Slot slots[8]{};
    PyTypeObject* type = nullptr;
    const char* type_name = nullptr;  // plain name of a type ("TeraMap")
    const char* doc = nullptr;        // its one-line description
    initproc init = nullptr;          // constructor handler; null: not instantiable
    char full_name[160]{};            // "tera.TeraMap", kept for the process

    // A module record.
    ZanTypeInfo(const char* name, const char* doc);
    // A type record.
    ZanTypeInfo(const char* name, initproc init);
    void add(ZanMethodNode* node);
};
// The record of the binding type of that name ("TeraMap"), made on first use;
// the wrappers of a type register their methods on it.
ZanTypeInfo& zan_type_info(const char* name);
// The record of the top module qvzan.
ZanTypeInfo& zan_module_qvzan();
// The placeholder constructor of types whose constructor comes later: answers
// "?" and leaves the object without kernel object.
int zan_init_pending(PyObject* self, PyObject* args, PyObject* kwargs);
// The usage text of a constructor asked with "?" (a new reference, or null):
// printed on sys.stdout, or kept while the module reads the constructors'
// usage texts for the types' signatures. Takes the reference.
void zan_show_usage(PyObject* text);
// Start of every constructor: a second __init__ raises TypeError
// "%s already initialised"; -1 then, else 0.
int zan_init_begin(PyObject* self, const char* name);

// Registers a table of methods on the record of a module or type at load (in
// table order; the type's table lists them last first) and the type's
// initialiser (null: leaves it as it is). Returns 0, for a namespace-scope
// constant: `const int registered = zan_register_type("TeraMap", nodes, init);`
template <size_t N>
int zan_register_type(ZanTypeInfo& info, ZanMethodNode (&nodes)[N], initproc init = nullptr) {
    if (init) {
        info.init = init;
    }
    for (ZanMethodNode& n : nodes) {
        info.add(&n);
    }
    return 0;
}
template <size_t N>
int zan_register_type(const char* type, ZanMethodNode (&nodes)[N], initproc init = nullptr) {
    return zan_register_type(zan_type_info(type), nodes, init);
}

// A new method table (count + 1 entries, the last all null), last-registered
// first, with each entry's doc filled by the help probe: the text signature
// read from the usage text ("name($self, a, /, b=0)\n--\n\n"), which
// inspect.signature and help() show, then the usage text, which stays the
// __doc__. Never freed.
PyMethodDef* zan_build_method_table(ZanTypeInfo& info);
// The text signature of a usage text, parameters in parentheses: required
// ones positional only (a Python keyword as name gets a trailing "_"),
// optional ones with their default, keyword ones after "*" (one named by a
// Python keyword is reached through **kwargs); first ("$self", "$module",
// "$type" or null) leads the list. gen_stubs.py reads the usage texts by the
// same rules, so the stubs and the signatures agree.
void zan_text_signature(char* out, int size, const char* usage, const char* first);
// Creates the type of info in module and adds it under its name; its doc is
// the text signature of the constructor's usage text (for a type made from
// Python), the one-line description and that usage text. -1111 on failure.
int zan_create_type(ZanTypeInfo& info, PyObject* module);

// Binding object: one layout for every binding type.
//  - kernel: the wrapped kernel object (null: none held);
//  - deleter: destroys it (null: borrowed);
//  - owner: a strong reference to the Python object a view or dependant
//    relies on, keeping that object (and its kernel object) alive;
//  - generation: bumped by delete and by operations that drop or replace
//    parts, so that views taken earlier can tell they are stale;
//  - pins: how many running calls use the object (as their own object, an
//    object argument, or an owner up the chain of one); see ZanArgs::pin.
struct ZanObject {
    PyObject_HEAD void* kernel;
    void (*deleter)(void*);
    PyObject* owner;
    uint64_t generation;
    int64_t pins;
};
void zan_dealloc(PyObject* self);
class ZanArgs;
// Whether a running call other than frame (null: none) pins o.
bool zan_pinned_elsewhere(PyObject* o, const ZanArgs* frame);
// Whether o may let go of its kernel object: false with RuntimeError "Cannot
// release %s object while a call is using it" while a running call other than
// frame (null: none) pins it. Deletes and take-overs ask first.
bool zan_may_release(PyObject* o, const ZanArgs* frame);
// Destroys an owned kernel object once (the handler of every type's delete),
// clears the object and bumps its generation; a second call does nothing.
// Refused (false, as zan_may_release) while another running call pins it.
bool zan_delete_kernel(PyObject* self, const ZanArgs* frame = nullptr);
// Whether every owner up the chain from o still holds its kernel object and,
// at each link, has the generation the dependant below it was made with (a
// link whose dependant loose names is not compared by generation).
bool zan_owners_live(PyObject* o, bool (*loose)(PyObject* dependant) = nullptr);
// Marks views taken from self so far as stale (for operations that drop or
// replace parts of the kernel object).
void zan_bump_generation(PyObject* self);
// Bumps the generation of an object when the scope that changes it ends, on
// every path (a kernel exception included): a change that stops half way has
// dropped parts all the same.
// step: how far (a searchable structure's loads and builds count in the
// upper half, see tera_views.h).
class ZanChange {
  public:
    explicit ZanChange(PyObject* o, uint64_t step = 1) : object_(o), step_(step) {}
    ~ZanChange() { reinterpret_cast<ZanObject*>(object_)->generation += step_; }
    ZanChange(const ZanChange&) = delete;
    ZanChange& operator=(const ZanChange&) = delete;

  private:
    PyObject* object_;
    uint64_t step_;
};

// Registration of a kernel class: the record of the type its objects become
// in Python (set by the type's wrappers at load), and its deleter.
template <class T>
struct ZanModule {
    static inline ZanTypeInfo* info = nullptr;
    static void destroy(void* kernel) { delete static_cast<T*>(kernel); }
};
// The readable name of a kernel class, from its type information.
const char* zan_class_name(const char* mangled, char* buffer, int size);

// The IntEnums ----------------------------------------------------------------

struct ZanEnumMember {
    const char* name;  // null ends a member list
    int64_t value;
    const char* doc;  // empty: none
};
struct ZanEnumInfo {
    const char* name;
    const char* doc;
    const ZanEnumMember* members;  // in class order
    PyObject* created = nullptr;
};
// Makes the IntEnum of info with module_name as __module__; 0 or -1.
int zan_make_int_enum(ZanEnumInfo& info, const char* module_name);
// Whether o is a member of the created enum of info.
bool zan_is_enum(const ZanEnumInfo& info, PyObject* o);

// Record classes --------------------------------------------------------------

enum ZanKind { ZAN_KIND_OBJECT = 0, ZAN_KIND_INT = 1, ZAN_KIND_STR = 4 };
struct ZanClassMember {
    const char* name;
    int kind;
    const char* doc;
    const char* type;  // the stubs' type of an object member ("list[int]"); null: by kind
};
struct ZanClass {
    const char* name;
    const char* doc;
    const ZanClassMember* members;  // terminated by a null name
    int count = 0;
    PyObject* created = nullptr;
    PyMemberDef* defs = nullptr;
    // Creates the class in module; 0 or -1 with a Python error set.
    int create_type(PyObject* module);
};
// One value of a record: an int, a text (null: None) or a new reference.
struct ZanValue {
    int kind;
    long long number;
    const char* text;
    PyObject* object;
    ZanValue(long long v) : kind(ZAN_KIND_INT), number(v), text(nullptr), object(nullptr) {}
    ZanValue(int v) : ZanValue((long long)v) {}
    ZanValue(const char* t) : kind(ZAN_KIND_STR), number(0), text(t), object(nullptr) {}
    ZanValue(PyObject* o) : kind(ZAN_KIND_OBJECT), number(0), text(nullptr), object(o) {}
};
// A new record object of cls from count values in member order, or null.
PyObject* zan_make_record(ZanClass& cls, const ZanValue* values, int count);

// The submodules' tables (zan_types.cpp).
int zan_fill_tera_module(PyObject* module);
int zan_fill_dast_module(PyObject* module);
int zan_fill_top_types(PyObject* module);
extern ZanEnumInfo* const zan_tera_enums[];
extern ZanEnumInfo* const zan_dast_enums[];
extern ZanClass* const zan_tera_records[];
// The entry of that name in a null-terminated table of enums or record
// classes; null when there is none.
template <class T>
T* zan_find(T* const* table, const char* name) {
    for (int i = 0; table[i]; i++) {
        if (strcmp(table[i]->name, name) == 0) {
            return table[i];
        }
    }
    return nullptr;
}
// The IntEnum of that name in qvzan.tera or qvzan.dast ("EvalModel",
// "CallMode"); for an unknown name an empty enum named "int".
const ZanEnumInfo& zan_enum(const char* name);

// The call frame ----------------------------------------------------------------

// Raises RuntimeError with the formatted message (cut to 511 characters); a
// Python error already set becomes its cause. Returns null.
PyObject* zan_raise_runtime_error(const char* format, ...) ACE_PRINTF(1, 2);
// Sets an error of type with the formatted message (cut to 511 characters).
// Returns null.
PyObject* zan_raise_v(PyObject* type, const char* format, va_list ap) ACE_PRINTF(2, 0);
// The UTF-8 text of the str o for the parameter at a's position: null with
// ValueError "embedded null character" for a text with a NUL (the kernel
// reads C texts), or with the conversion's error; either records the error.
const char* zan_utf8(ZanArgs& a, PyObject* o);
// Kernel text as a str: UTF-8, and every byte that is not part of valid UTF-8
// kept as a lone surrogate (the "surrogateescape" handler), so that text of a
// file read in another encoding comes back readable instead of raising
// UnicodeDecodeError. Arguments take such a str back as the same bytes.
PyObject* zan_text(const char* text);
PyObject* zan_text(const char* text, Py_ssize_t size);
// A new list of the n numbers of values; null with the error set.
template <class T>
PyObject* zan_number_list(const T* values, Py_ssize_t n) {
    PyObject* list = PyList_New(n);
    for (Py_ssize_t i = 0; list && i < n; i++) {
        PyObject* v = std::is_signed_v<T>
                          ? PyLong_FromLongLong(static_cast<long long>(values[i]))
                          : PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(values[i]));
        if (!v) {
            Py_CLEAR(list);
            break;
        }
        PyList_SetItem(list, i, v);
    }
    return list;
}
// The UTF-8 bytes of the str o and their count in *size: the str's own UTF-8,
// or, for a str that holds escaped bytes (see zan_text), a copy in arena with
// those bytes restored. Null with the conversion's error for other lone
// surrogates (and for escaped bytes without an arena).
const char* zan_text_bytes(PyObject* o, Py_ssize_t* size, AceAttach* arena);
// The name of o's type (for the messages that name the type given).
const char* zan_type_name(PyObject* o, char* buffer, int size);

class ZanArgs {
  public:
    ZanArgs(const char* name, PyObject* args, PyObject* kwargs);
    // Unpins the objects the call pinned.
    ~ZanArgs();
    ZanArgs(const ZanArgs&) = delete;
    ZanArgs& operator=(const ZanArgs&) = delete;

    bool describing() const { return describe_; }
    bool failed() const { return error_pos >= 0; }
    // Switches to describe mode for the usage lines of an error report.
    void rewind();

    void add_usage_line(const char* format, ...) ACE_PRINTF(2, 3);

    // Where the argument of a parameter comes from: a required one by
    // position alone; an optional one by position, else by keyword; a
    // keyword one by keyword alone.
    enum From { REQUIRED, OPTIONAL, KEYWORD };
    // Rules of read_binding: ZAN_GAP keeps the two spaces of an empty
    // description in the usage line; ZAN_EMPTY_FOREIGN refuses an object that
    // holds no kernel object as a wrong type (TypeError) instead of ValueError
    // "Invalid %s object".
    enum : int { ZAN_GAP = 1, ZAN_EMPTY_FOREIGN = 2 };
    // The usage line of a parameter (pos stays): "0. name (type)", "1. name
    // (type, default: value)", "   name= (type, default: value)", each with
    // its description after two spaces when it has one (or always, with gap).
    void describe(From from, const char* type, const char* name, const char* description, const char* value,
                  bool gap = false);
    // Run mode: the argument given for the parameter name (borrowed). A
    // missing required one raises TypeError "None not allowed for required
    // argument '%s'" (None itself is given); for the others None and absence
    // give null. *by_keyword: it was looked for among the keywords.
    PyObject* given(From from, const char* name, bool* by_keyword = nullptr);
    // Past a parameter just read: positional ones move pos on.
    void next(From from) { pos += from != KEYWORD; }
    // TypeError "Expected %s for argument '%s' at position %d" (pos) or
    // "Expected %s for keyword argument '%s'", with ", got %s" naming the type
    // of got when given.
    void expected(const char* type, const char* name, bool by_keyword, PyObject* got = nullptr);
    // The kernel object of the binding object o given for the parameter
    // name: another type raises expected(type, ..., o), then the checks of
    // object_arg.
    void* binding(PyObject* o, ZanTypeInfo* info, const char* type, const char* name, bool by_keyword,
                  bool (*loose)(PyObject* dependant) = nullptr, bool empty_is_foreign = false);

    // Parameter kinds. Each writes its usage line in describe mode, skips its
    // value after an error (positional kinds still advance pos), else reads it.
    // A str: exactly a str (got: type errors name the type given); value is
    // the default of an optional or keyword one.
    const char* read_str(From from, const char* name, const char* description, const char* value, bool got);
    // An int: exactly an int within 32 bits; with info, a member of that
    // IntEnum too (shown as the enum; type errors then name the type given).
    // overflow_message (null: the side passed) is the OverflowError text
    // beyond 32 bits.
    int read_int_arg(From from, const char* name, const char* description, int value,
                     const ZanEnumInfo* info = nullptr, const char* overflow_message = nullptr);
    int read_enum(From from, const ZanEnumInfo& info, const char* name, const char* description, int value,
                  const char* overflow_message = nullptr) {
        return read_int_arg(from, name, description, value, &info, overflow_message);
    }
    // A binding object of info's type, shown as type: its kernel object, the
    // argument in *object (when given and accepted); null when none was
    // given or it was refused. rules: ZAN_GAP, ZAN_EMPTY_FOREIGN.
    void* read_binding(From from, ZanTypeInfo* info, const char* type, const char* name,
                       const char* description, PyObject** object = nullptr, int rules = 0,
                       bool (*loose)(PyObject* dependant) = nullptr);
    const char* get_str(const char* name, const char* description) {
        return read_str(REQUIRED, name, description, nullptr, false);
    }
    const char* get_opt_str(const char* name, const char* description, const char* value) {
        return read_str(OPTIONAL, name, description, value, false);
    }
    // Session context: an optional str read from the keywords alone (None:
    // value).
    const char* get_kw_str(const char* name, const char* description, const char* value) {
        return read_str(KEYWORD, name, description, value, false);
    }
    int get_req_int(const char* name, const char* description) {
        return read_int_arg(REQUIRED, name, description, 0);
    }
    int get_int(const char* name, const char* description, int value) {
        return read_int_arg(OPTIONAL, name, description, value);
    }
    int get_kw_int(const char* name, const char* description, int value) {
        return read_int_arg(KEYWORD, name, description, value);
    }
    int get_enum(const ZanEnumInfo& info, const char* name, const char* description, int value) {
        return read_enum(OPTIONAL, info, name, description, value);
    }
    // A required list[str]: exactly a list whose items are exactly str (or,
    // with allow_none, None: a null entry). Their UTF-8 texts in the call's
    // arena and their count in *count; null after an error.
    const char** read_str_list(const char* name, const char* description, int* count, bool allow_none);
    // An optional bool: by position exactly a bool, by keyword a bool or int.
    bool get_bool(const char* name, const char* description);
    // A keyword-only truth value (a failing truth test fails the call), shown
    // as type.
    bool get_kw_flag(const char* name, const char* description, const char* type = "bool");
    double get_double(const char* name, const char* description);
    // A required positional object of any type (borrowed reference); type is
    // the type its usage line shows.
    PyObject* get_object(const char* name, const char* type, const char* description);

    // After the last parameter: the surplus-argument test of run mode.
    void finish();
    // Result conversions (check decides whether failure values raise).
    PyObject* int_result(int value) { return long_result(value); }
    PyObject* long_result(long long value);
    PyObject* double_result(double value);
    PyObject* str_result(const char* text);
    PyObject* list_result(PyObject* list);
    // A missing result (what: "string", "list", "object"): RuntimeError
    // "Function returned no %s" when checked, else None.
    PyObject* missing_result(const char* what);
    // Self test of an instance method of info's type: the kernel object, or
    // null with ValueError "Invalid %s object" (deleted, none, another type)
    // or RuntimeError "Stale %s object" (a view whose owner dropped or
    // replaced the part it shows; loose as in zan_owners_live); either sets
    // error_pos 0.
    void* get_self(PyObject* self, ZanTypeInfo* info, const char* class_name,
                   bool (*loose)(PyObject* dependant) = nullptr);
    // An object argument: the kernel object of o, an object of info's type,
    // read for the parameter at position at (the checks of get_self, with the
    // error recorded at at); the object is pinned for the rest of the call.
    // Every parameter kind that takes a binding object comes here, so none
    // reaches a deleted, stale or foreign object.
    void* object_arg(PyObject* o, ZanTypeInfo* info, const char* type_name, int at,
                     bool (*loose)(PyObject* dependant) = nullptr);
    // Pins o and every owner up its chain until the frame ends (with a
    // reference to o): while pinned, a delete or take-over of any of them from
    // a callback or another thread is refused. False (with RuntimeError, the
    // frame failed) when the call already pins too many objects, or with
    // RuntimeError "%s object is in use by another thread" when one of them
    // is being built or loaded meanwhile (zan_held_alone): its parts may be
    // gone.
    bool pin(PyObject* o);
    // How often this frame pins o (directly or as an owner).
    int64_t pinned_here(PyObject* o) const;
    // The objects the frame pinned (each without its owners).
    int pinned_count() const { return pin_count_; }
    PyObject* pinned(int i) const { return pinned_[i]; }
    // Wraps a kernel object: owned (with deleter) unless the frame is
    // borrowed; owner, when given, is kept alive by the new object and the
    // view remembers the owner's generation. Without a registered type the
    // owned object is destroyed and RuntimeError raised.
    PyObject* object_result(ZanTypeInfo* info, const char* class_name, void* kernel, void (*deleter)(void*),
                            PyObject* owner);
    template <class T>
    PyObject* object_result(T* kernel, PyObject* owner = nullptr) {
        char name[128];
        return object_result(ZanModule<T>::info, zan_class_name(typeid(T).name(), name, sizeof name), kernel,
                             &ZanModule<T>::destroy, owner);
    }
    // The return of describe mode: "name\nusage" or "name - No Arguments".
    PyObject* usage_text();
    // Raises the error of a failed parse ("Usage: ..." unless one is set).
    PyObject* usage_error();

    AceAttach arena;
    PyObject* args;
    PyObject* kwargs;
    const char* name;
    int nargs;
    int pos = 0;
    bool borrowed = false;
    bool check = true;
    // TypeError with the formatted message, for the parameter at position.
    void type_error(int position, const char* format, ...) ACE_PRINTF(3, 4);
    int error_pos = -1;
    char usage[2048];

  private:
    bool read_int(PyObject* o, int* out, const char* overflow_message = nullptr);
    bool describe_;
    int usage_len_ = 0;
    PyObject* pinned_[16];  // the objects this call pinned (strong references)
    int pin_count_ = 0;
};

// Python transformations: set while TeraTransform.factory runs for Python code,
// the one path that resolves a callable's name fully; the registration of the
// transformation with the kernel (once per process).
extern thread_local bool zan_transform_explicit;
void zan_register_transform();

// Registers the calling thread with the kernel on its first call.
void zan_register_thread();

// Runs one call: parse fills the parameters (run again in describe mode for
// the usage lines), run calls the kernel and converts the result. Kernel
// exceptions become RuntimeError.
PyObject* zan_run_guarded(ZanArgs& a, PyObject* (*run)(ZanArgs&, void*), void* data);

// The usage text of a call in describe mode ("?"): its first line doc (null:
// none), then the line of each parameter parse reads.
template <class Parse>
void zan_describe(ZanArgs& a, const char* doc, Parse&& parse) {
    if (doc) {
        a.add_usage_line("%s", doc);
    }
    parse(a);
}

// Reads the parameters with parse (with strict, surplus positional arguments
// are refused); when one is refused, reads them again for the usage text of
// the TypeError it raises, and answers false.
template <class Parse>
bool zan_parse(ZanArgs& a, const char* doc, Parse&& parse, bool strict = true) {
    parse(a);
    if (strict) {
        a.finish();
    }
    if (!a.failed()) {
        return true;
    }
    a.rewind();
    zan_describe(a, doc, parse);
    a.usage_error();
    return false;
}

// The end of a constructor asked with "?": the usage text is shown, then
// TypeError "help requested"; -1.
int zan_init_help(ZanArgs& a);

// A call that is not a row: "?" answers the usage text, parse reads the
// parameters, run makes the kernel call under the guard.
template <class Parse, class Run>
PyObject* zan_call(const char* name, const char* doc, PyObject* args, PyObject* kwargs, Parse&& parse,
                   Run&& run) {
    zan_register_thread();
    ZanArgs a(name, args, kwargs);
    if (a.describing()) {
        zan_describe(a, doc, parse);
        return a.usage_text();
    }
    if (!zan_parse(a, doc, parse)) {
        return nullptr;
    }
    return zan_run_guarded(
        a, [](ZanArgs& f, void* d) -> PyObject* { return (*static_cast<Run*>(d))(f); }, &run);
}

// Kernel calls with the interpreter lock released, and Python called back
// from kernel threads (zan_callbacks.cpp) ------------------------------------
//
// A binding call's run (zan_run_guarded) is a ZanCallScope. Python callbacks
// made by kernel code (reporters, transformations, readers) hold a
// ZanCallback, which takes the interpreter lock and finds the call they
// serve: the frame they were made for, else the call running on their own
// thread, else the one call whose lock is released (or the one call running).
// An exception a callback raises fails that call: on the call's own thread it
// stays pending; on another thread the first one is kept and raised when the
// run ends. After a callback raised, no callback of that call runs Python
// again. With no call to serve, the exception stays pending on a thread with
// a Python state of its own (host code that called the kernel) and goes to
// sys.unraisablehook on a kernel worker.
// Every structure here is guarded by the interpreter lock.

class ZanCallScope {
  public:
    explicit ZanCallScope(const ZanArgs* frame);
    ~ZanCallScope();
    ZanCallScope(const ZanCallScope&) = delete;
    ZanCallScope& operator=(const ZanCallScope&) = delete;
    // Ends the run: the first error of a callback on another thread replaces
    // any pending one (which followed from it). Whether an error is pending.
    bool finish();

    const ZanArgs* frame;
    uint64_t serial;           // tells a running call from a later one at the same address
    PyThreadState* thread;     // the calling thread
    bool released = false;     // its kernel call runs with the lock released
    bool failed = false;       // a callback raised: Python is not called again
    PyObject* type = nullptr;  // the first error raised on another thread
    PyObject* value = nullptr;
    PyObject* trace = nullptr;
    ZanCallScope* outer;  // the call this one runs within on the same thread
};

// Releases the interpreter lock around the kernel call of the running binding
// call (made in its run, with the lock held); takes it back at the end. The
// caller keeps every Python object the kernel reads pinned meanwhile.
class ZanReleased {
  public:
    ZanReleased();
    ~ZanReleased();
    ZanReleased(const ZanReleased&) = delete;
    ZanReleased& operator=(const ZanReleased&) = delete;

  private:
    ZanCallScope* call_;
    PyThreadState* saved_;
    int depth_;
};

// One Python callback from kernel code, on any thread: holds the interpreter
// lock for its life. frame: the call it serves when known; context: named by
// sys.unraisablehook (borrowed; outlives the callback).
class ZanCallback {
  public:
    explicit ZanCallback(const ZanArgs* frame, PyObject* context);
    // An error raised since the callback began goes to the call it serves.
    ~ZanCallback();
    ZanCallback(const ZanCallback&) = delete;
    ZanCallback& operator=(const ZanCallback&) = delete;
    // Whether Python may run: no error pending and no earlier callback of the
    // call failed.
    bool may_call() const { return !blocked_ && !PyErr_Occurred(); }

  private:
    PyGILState_STATE state_;
    PyObject* context_;
    uint64_t serial_ = 0;  // the call served (0: none)
    bool own_ = false;     // on the served call's thread (no call: on a Python thread)
    bool blocked_ = false;
    bool pending_ = false;  // an error was pending when it began
};

// Whether the calling thread holds the interpreter lock for a binding call or
// a callback (as far as the binding knows: host code outside both is not seen).
bool zan_holds_lock();

// The kernel locks under which Python callbacks run let the interpreter lock
// go while a thread that holds it waits for them (ace_set_host_lock), so that
// the holder's callbacks can take it and finish. Meanwhile the objects of the
// waiting thread's innermost call are marked busy (ZanBusy), as for a call
// that releases the lock from the start: other threads' calls on them are
// refused, and deletes are refused as the call pins them. Installed at load.
void zan_install_host_lock();
// Tells the binding that the calling thread holds the interpreter lock for
// the scope's life outside a binding call or callback (the kernel destructor
// of an object Python lets go), so that a kernel wait there may let it go.
class ZanLockHeld {
  public:
    ZanLockHeld();
    ~ZanLockHeld();
    ZanLockHeld(const ZanLockHeld&) = delete;
    ZanLockHeld& operator=(const ZanLockHeld&) = delete;
};

// Searchable structures: kernel objects used with the lock released ----------
//
// A kernel call made with the interpreter lock released reads the kernel
// objects of its binding objects while other Python threads run. ZanKeep
// holds them (and every owner up their chains) for the call: shared use by
// searches, exclusive use by builds and loads that change the object. A held
// object is pinned as the frame pins it: a delete meanwhile is refused. Made
// and destroyed with the lock held.
class ZanKeep {
  public:
    ZanKeep() = default;
    ~ZanKeep();
    ZanKeep(const ZanKeep&) = delete;
    ZanKeep& operator=(const ZanKeep&) = delete;
    // Holds o (a binding object holding its kernel object) and its owners.
    // False with RuntimeError "%s object is in use by another thread" when
    // the use conflicts with a call running on another thread (a build
    // while anything runs, anything while a build runs).
    bool hold(PyObject* o, bool exclusive, const char* type_name);

  private:
    struct Held {
        PyObject* object;
        void* kernel;
        bool exclusive;
    };
    Held held_[8]{};
    int count_ = 0;
};

// Whether a running call holds the kernel object alone (a build or load made
// with the interpreter lock released).
bool zan_held_alone(const void* kernel);

// Session managers: per-link checks of an owner type. Where a dependant's
// generation no longer agrees with its owner's (the owner dropped a part it
// had lent), live(owner, dependant) still finds the dependant valid when the
// part it shows is one the owner kept; zan_owners_live asks it before giving
// up on the link. Returns 0, for a namespace-scope registration at load.
int zan_register_link_check(ZanTypeInfo& owner_type, bool (*live)(PyObject* owner, PyObject* dependant));
