// Bound operations as rows: one row per Python method says its name, the
// stubs' result type, the first line of its usage text, its parameters with
// their kinds and the kernel call; the frame (zan_rows.cpp) does the rest
// for every row alike: the self check (deleted, foreign or stale objects are
// refused, and self is pinned for the call), the parameters in describe and
// run mode, the surplus-argument test, the kernel call under the guard that
// turns kernel exceptions into RuntimeError with the kernel's reason.
//
// The rows are written in a text table beside each source (NAME.rows, its
// form in gen_rows.py), which the build turns into the ZanRow arrays of
// NAME_rows.inc. A kind is a plain function reading one parameter into its
// slot (and writing its usage line in describe mode), so a new kind is one
// function and a row is data: no template is made per row.
#pragma once

#include "qvzan/zan.h"

class ZanStrList;
class ZanIntList;
struct ZanArg;

// The most parameters a row has.
constexpr int ZAN_MAX_ARGS = 20;

// One parameter's value as its kind read it.
struct ZanSlot {
    long long i = 0;              // int, bool, enum kinds; the count of a list
    double d = 0;                 // double kinds
    const char* s = nullptr;      // str kinds
    void* p = nullptr;            // object kinds: the kernel object (null: None)
    PyObject* o = nullptr;        // object kinds: the Python object (borrowed)
    const char** list = nullptr;  // list[str] kinds
    ZanStrList* lines = nullptr;  // ZK_LINES, ZK_STR_ITEMS (owned by the call's ZanIn)
    ZanIntList* ints = nullptr;   // ZK_INT_LIST (owned by the call's ZanIn)
};

// The values of one call: self and its kernel object, the parameters in row
// order.
struct ZanIn {
    ZanIn() = default;
    ~ZanIn();
    ZanIn(const ZanIn&) = delete;
    ZanIn& operator=(const ZanIn&) = delete;

    template <class T>
    T* me() const {
        return static_cast<T*>(self);
    }
    ZanSlot& operator[](int i) { return v[i]; }

    PyObject* self_object = nullptr;
    void* self = nullptr;
    ZanSlot v[ZAN_MAX_ARGS];
};

// A kind reads the parameter arg at a's position into slot.
using ZanArgKind = void (*)(ZanArgs& a, const ZanArg& arg, ZanSlot& slot);

struct ZanArg {
    ZanArgKind kind;  // null ends the parameters
    const char* name;
    const char* description = nullptr;
    // The binding type or IntEnum the parameter names ("TeraMap",
    // "EvalModel"), or the default of an optional str (null: None).
    const char* what = nullptr;
    long long value = 0;  // the default of an optional int, bool or enum
};

// Row flags.
enum : int {
    ZAN_STATIC = 1,     // a static method: no self
    ZAN_UNCHECKED = 2,  // failure values come back as they are (ZanArgs::check off)
    ZAN_ANY_SELF = 4,   // self is passed unchecked (delete works on any object)
    ZAN_LENT = 8,       // objects returned are views owned by nobody (ZanArgs::borrowed)
    ZAN_CLASS = 16,     // a class method: the type comes as self, unchecked
    // A __getitem__: an index beyond 32 bits (OverflowError from reading it)
    // is the IndexError of any index out of range (zan_sequence_item).
    ZAN_ITEM = 128,
    // Constructors (zan_register_init):
    ZAN_STRICT = 32,      // surplus positional arguments are refused
    ZAN_INIT_FIRST = 64,  // a second __init__ is refused even before "?" is looked at
};

struct ZanRow {
    const char* name;    // the Python name
    const char* result;  // the stubs' type of the result ("int", "str | None", "TeraMap")
    const char* doc;     // the first line of the usage text
    ZanArg args[ZAN_MAX_ARGS];
    PyObject* (*call)(ZanArgs& a, ZanIn& in);
    int flags = 0;
    // The one-line doc of a call whose usage text has none (ZanMethodNode).
    const char* note = nullptr;
};

// The kernel call of a row, as a lambda of the frame and the values.
#define ZAN_DO(...) [](ZanArgs& a [[maybe_unused]], ZanIn& in [[maybe_unused]]) -> PyObject* { __VA_ARGS__; }
// The delete row of every type: destroys an owned kernel object once.
#define ZAN_DELETE_ROW(type) \
    { "delete", "None", "Destructor of C++ object of type " type, {}, zan_delete_call, ZAN_ANY_SELF }
PyObject* zan_delete_call(ZanArgs& a, ZanIn& in);
// The context-manager pair of the types of qvzan.dast: `with T(...) as o:`
// gives the object itself and deletes it on exit (exceptions are not
// suppressed).
#define ZAN_ENTER_ROW(result) \
    { "__enter__", result, "Returns the object itself for a with block.", {}, zan_enter_call, ZAN_ANY_SELF }
#define ZAN_EXIT_ROW                                                                                      \
    {                                                                                                     \
        "__exit__", "None", "Deletes the object at the end of a with block.",                             \
            {{ZK_ANY, "exc_type", "Type of the exception raised in the block, or None", "Python object"}, \
             {ZK_ANY, "exc_value", "The exception, or None", "Python object"},                            \
             {ZK_ANY, "traceback", "Its traceback, or None", "Python object"}},                           \
            zan_delete_call, ZAN_ANY_SELF                                                                 \
    }
#define ZAN_WITH_ROWS ZAN_ENTER_ROW("SELF"), ZAN_EXIT_ROW
PyObject* zan_enter_call(ZanArgs& a, ZanIn& in);
// Gives a type whose objects own a kernel object (a type with a delete
// method) the with pair when it has none (at module creation).
void zan_add_with_rows(ZanTypeInfo& info);

// The reporter of an optional reporter parameter, the null reporter for None.
class AceReporter;
AceReporter* zan_reporter(const ZanSlot& slot);

// How self is checked for a type's rows: the kernel object or null with the
// frame failed (zt_self by default).
using ZanSelfCheck = void* (*)(ZanArgs& a, PyObject* self, const char* type_name);
// A check of an object of the row's type ahead of the frame, before "?" is
// answered and the parameters are read, once no running call uses the object
// (else RuntimeError as zan_may_release): null refuses the call (with the
// error set). For deletes that must not reach an object at work.
using ZanBefore = PyObject* (*)(PyObject* self);

// Registers count rows as the methods of type (in row order) and the type's
// initialiser (null: leaves it); before (when given) runs ahead of each.
// Returns 0, for a namespace-scope constant.
int zan_register_rows(const char* type, const ZanRow* rows, int count, initproc init = nullptr,
                      ZanSelfCheck self = nullptr, ZanBefore before = nullptr);
template <int N>
int zan_register_rows(const char* type, const ZanRow (&rows)[N], initproc init = nullptr,
                      ZanSelfCheck self = nullptr, ZanBefore before = nullptr) {
    return zan_register_rows(type, rows, N, init, self, before);
}
// Registers row as the constructor of type (flags ZAN_STRICT,
// ZAN_INIT_FIRST): "?" shows its usage text and raises
// TypeError "help requested", a second __init__ raises TypeError "%s already
// initialised", its call stores the new kernel object (zan_made). Returns 0.
int zan_register_init(const char* type, const ZanRow& row);
// The end of a constructor: kernel stored in self as owned (owner, when
// given, is kept alive by it, and the object goes stale when the owner drops
// it); new None, or null with RuntimeError "Function returned no object" for
// no kernel object (unless its maker raised).
PyObject* zan_init_store(PyObject* self, void* kernel, void (*deleter)(void*), PyObject* owner = nullptr);
template <class T>
PyObject* zan_made(ZanIn& in, T* kernel, PyObject* owner = nullptr) {
    return zan_init_store(in.self_object, kernel, &ZanModule<T>::destroy, owner);
}
// Registers rows as the functions of a module (no self); prefix leads their
// names in messages ("qvzan").
int zan_register_module_rows(ZanTypeInfo& module, const char* prefix, const ZanRow* rows, int count);
template <int N>
int zan_register_module_rows(ZanTypeInfo& module, const char* prefix, const ZanRow (&rows)[N]) {
    return zan_register_module_rows(module, prefix, rows, N);
}

// The kinds -------------------------------------------------------------------
// Each calls the frame's reader of that kind, so messages and usage lines are
// those of the hand-written methods.
void ZK_STR(ZanArgs&, const ZanArg&, ZanSlot&);      // required str
void ZK_OPT_STR(ZanArgs&, const ZanArg&, ZanSlot&);  // optional str, default what
void ZK_KW_STR(ZanArgs&, const ZanArg&, ZanSlot&);   // keyword-only str, default what
void ZK_CTX_STR(ZanArgs&, const ZanArg&, ZanSlot&);  // the same as the sessions read it (ZanArgs::get_kw_str)
void ZK_REQ_INT(ZanArgs&, const ZanArg&, ZanSlot&);  // required int
void ZK_INT(ZanArgs&, const ZanArg&, ZanSlot&);      // optional int, default value
void ZK_KW_INT(ZanArgs&, const ZanArg&, ZanSlot&);   // keyword-only int
void ZK_BOOL(ZanArgs&, const ZanArg&, ZanSlot&);     // optional bool
void ZK_KW_FLAG(ZanArgs&, const ZanArg&, ZanSlot&);  // keyword-only truth value
void ZK_KW_TRUTH(ZanArgs&, const ZanArg&, ZanSlot&);     // keyword-only truth value shown as "Python object"
void ZK_DOUBLE(ZanArgs&, const ZanArg&, ZanSlot&);       // required number
void ZK_ENUM(ZanArgs&, const ZanArg&, ZanSlot&);         // optional member of the IntEnum what
void ZK_KW_ENUM(ZanArgs&, const ZanArg&, ZanSlot&);      // keyword-only member of the IntEnum what
void ZK_REQ_ENUM(ZanArgs&, const ZanArg&, ZanSlot&);     // required member of the IntEnum what
void ZK_DAST_ENUM(ZanArgs&, const ZanArg&, ZanSlot&);    // the same as qvzan.dast reads it (zan_get_req_enum)
void ZK_MAP(ZanArgs&, const ZanArg&, ZanSlot&);          // required TeraMap
void ZK_OBJECT(ZanArgs&, const ZanArg&, ZanSlot&);       // required object of the type what
void ZK_OPT_OBJECT(ZanArgs&, const ZanArg&, ZanSlot&);   // optional object of the type what (None: none)
void ZK_KW_REPORTER(ZanArgs&, const ZanArg&, ZanSlot&);  // keyword-only AceReporter
void ZK_REPORT(ZanArgs&, const ZanArg&, ZanSlot&);       // optional "report": the default reporter
void ZK_ANY(ZanArgs&, const ZanArg&, ZanSlot&);          // required object of any type, shown as what
void ZK_KW_ANY(ZanArgs&, const ZanArg&, ZanSlot&);       // keyword-only object of any type
void ZK_STR_LIST(ZanArgs&, const ZanArg&, ZanSlot&);     // list[str], every item a str
void ZK_LINES(ZanArgs&, const ZanArg&, ZanSlot&);        // list[str | None], in slot.lines
void ZK_STR_ITEMS(ZanArgs&, const ZanArg&, ZanSlot&);    // list[str], in slot.lines
void ZK_INT_LIST(ZanArgs&, const ZanArg&, ZanSlot&);     // list[int], in slot.ints
void ZK_DAST_STRS(ZanArgs&, const ZanArg&,
                  ZanSlot&);  // list[str | None] as qvzan.dast reads it (None: a null entry)
// A required binding object of qvzan.dast (see zan_get_binding).
void ZK_BINDING(ZanArgs&, const ZanArg&, ZanSlot&);
void ZK_TAKEN(ZanArgs&, const ZanArg&, ZanSlot&);  // taken over by the call (ZanTaken)
