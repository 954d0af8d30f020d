// The per-call frame of every Python function and method: describe mode,
// exact type tests, conversions and the kernel error texts.
#include <cxxabi.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/mem.h"
#include "ace/core/reason.h"
#include "ace/core/thread.h"
#include "qvzan/zan.h"

namespace {

// Unregisters a Python thread from the kernel when the thread ends.
struct ZanThreadRegistration {
    // Set by zan_register_thread, so the destructor ends only registrations this thread made; a
    // thread that never registered ends without a kernel call.
    bool registered = false;
    ~ZanThreadRegistration() {
        if (registered) {
            ace_end_threadsafe();
        }
    }
};
// Being thread_local, each thread has its own flag, and the destructor runs as that thread exits.
thread_local ZanThreadRegistration zan_thread;

// The negative code a result check of the running call refused; set only
// while has_failed_code.
thread_local long long failed_code = 0;
thread_local bool has_failed_code = false;

// Gives the pending RuntimeError of a failed call what the kernel said: the
// attributes code (the refused code, or None) and reason (the kernel's last
// lines on this thread, "" when it said nothing), and the reason as a note
// that tracebacks show. Other exceptions (a callback's own) stay as they are.
void attach_reason() {
    PyObject *type = nullptr, *value = nullptr, *trace = nullptr;
    // Fetching clears the error indicator and hands over the three references, so the Python calls
    // below run without a pending exception.
    PyErr_Fetch(&type, &value, &trace);
    if (!type) return;
    // The fetched value may still be a bare string or null; normalizing makes it an exception
    // instance, which the type test and the attributes need.
    PyErr_NormalizeException(&type, &value, &trace);
    if (value && PyObject_IsInstance(value, zan_cache.runtime_error) == 1) {
        const char* text = ace_reason_text();
        PyObject* reason = zan_text(text);
        PyObject* code = has_failed_code ? PyLong_FromLongLong(failed_code) : Py_NewRef(Py_None);
        if (reason) PyObject_SetAttrString(value, "reason", reason);
        if (code) PyObject_SetAttrString(value, "code", code);
        // An empty reason adds no note, though the attribute reason is still set to "". The
        // returned reference is dropped, and a null return is cleared with the other failures.
        if (reason && *text) Py_XDECREF(PyObject_CallMethod(value, "add_note", "O", reason));
        Py_XDECREF(reason);
        Py_XDECREF(code);
        PyErr_Clear();  // a failure to attach leaves the error as it was
    }
    // Takes the three references back, so nothing is released here.
    PyErr_Restore(type, value, trace);
}

}  // namespace

// May be called repeatedly: only the first call on a thread reaches the kernel.
void zan_register_thread() {
    if (!zan_thread.registered) {
        zan_thread.registered = true;
        ace_make_threadsafe();
    }
}

// Text beyond 511 bytes is cut. The null return lets a caller raise and return in one statement.
PyObject* zan_raise_v(PyObject* type, const char* format, va_list ap) {
    char message[512];
    vsnprintf(message, sizeof message, format, ap);
    PyErr_SetString(type, message);
    return nullptr;
}

// Raises the kernel's RuntimeError and, when an exception is already pending, chains it as context
// and cause, so that a callback's error stays visible beneath the kernel error it led to. The
// message is formatted first, before any Python state is touched.
PyObject* zan_raise_runtime_error(const char* format, ...) {
    char message[512];
    va_list ap;
    va_start(ap, format);
    vsnprintf(message, sizeof message, format, ap);
    va_end(ap);
    PyObject *type = nullptr, *value = nullptr, *trace = nullptr;
    PyErr_Fetch(&type, &value, &trace);
    if (!type) {
        PyErr_SetString(zan_cache.runtime_error, message);
        return nullptr;
    }
    PyErr_NormalizeException(&type, &value, &trace);
    // A fetched traceback is kept apart from the value; without this the chained cause would print
    // without its stack.
    if (trace && value) {
        PyException_SetTraceback(value, trace);
    }
    Py_XDECREF(type);
    Py_XDECREF(trace);
    PyObject* error = PyObject_CallFunction(zan_cache.runtime_error, "s", message);
    // The failed construction has left its own error pending, which now stands for the call.
    if (!error) {
        Py_XDECREF(value);
        return nullptr;
    }
    if (value) {
        // SetContext and SetCause each steal a reference, while the fetch gave only one.
        Py_INCREF(value);
        PyException_SetContext(error, value);
        PyException_SetCause(error, value);  // steals value
    }
    PyErr_SetObject(zan_cache.runtime_error, error);
    Py_DECREF(error);
    return nullptr;
}

// Fills the buffer with "object" first, so it holds a usable name even when the lookup or the
// conversion fails. It clears the error indicator at the end, so it has to run before the caller
// raises, as it does when used as an argument of PyErr_Format.
const char* zan_type_name(PyObject* o, char* buffer, int size) {
    snprintf(buffer, size, "%s", "object");
    PyObject* name = PyType_GetName(Py_TYPE(o));
    if (name) {
        const char* text = PyUnicode_AsUTF8AndSize(name, nullptr);
        if (text) {
            snprintf(buffer, size, "%s", text);
        }
        Py_DECREF(name);
    }
    PyErr_Clear();
    return buffer;
}

// A first positional argument that is exactly the one-character str "?" switches the frame to
// describe mode, where the readers write usage lines instead of converting values.
ZanArgs::ZanArgs(const char* name_, PyObject* args_, PyObject* kwargs_)
    : args(args_), kwargs(kwargs_), name(name_), nargs(args_ ? (int)PyTuple_Size(args_) : 0) {
    usage[0] = 0;
    describe_ = false;
    if (nargs > 0) {
        PyObject* first = PyTuple_GetItem(args, 0);
        if (Py_TYPE(first) == zan_cache.str_type) {
            Py_ssize_t n = 0;
            const char* text = PyUnicode_AsUTF8AndSize(first, &n);
            if (text && n == 1 && text[0] == '?') {
                describe_ = true;
            }
            // A str with lone surrogates fails the conversion; it is then just an ordinary
            // argument, and its error must not leak into the call.
            PyErr_Clear();
        }
    }
    if (describe_) {
        // With both null, no reader can pick up an argument. nargs keeps its count, which is why
        // finish() tests describe_ as well.
        args = kwargs = nullptr;
    }
}

// Undoes pin() for each object the frame holds, last one first. The counts go down before the
// reference is dropped, because that drop may free the object and let go of its owner, and the
// walk still needs the chain.
ZanArgs::~ZanArgs() {
    for (int i = pin_count_ - 1; i >= 0; i--) {
        for (PyObject* v = pinned_[i]; v; v = reinterpret_cast<ZanObject*>(v)->owner) {
            reinterpret_cast<ZanObject*>(v)->pins--;
        }
        Py_DECREF(pinned_[i]);
    }
}

// Keeps an object usable until the frame ends: a reference keeps it alive, and the pin counts on
// it and its owners make zan_may_release refuse to drop their kernel objects. All checks come
// before the first change, so a refused pin leaves no count or reference behind.
bool ZanArgs::pin(PyObject* o) {
    if (pin_count_ == (int)(sizeof pinned_ / sizeof pinned_[0])) {
        PyErr_SetString(zan_cache.runtime_error, "Too many objects in one call");
        error_pos = pos;
        return false;
    }
    for (PyObject* v = o; v; v = reinterpret_cast<ZanObject*>(v)->owner) {
        if (zan_held_alone(reinterpret_cast<ZanObject*>(v)->kernel)) {
            char type[128];
            PyErr_Format(zan_cache.runtime_error, "%s object is in use by another thread",
                         zan_type_name(v, type, sizeof type));
            error_pos = pos;
            return false;
        }
    }
    // One reference is enough for the whole chain, as each object holds a reference to its owner.
    Py_INCREF(o);
    pinned_[pin_count_++] = o;
    // Owners are counted too: while a view is in use, releasing the object it was made from must
    // be refused. Pinning view V of owner O raises the count of both by one.
    for (PyObject* v = o; v; v = reinterpret_cast<ZanObject*>(v)->owner) {
        reinterpret_cast<ZanObject*>(v)->pins++;
    }
    return true;
}

// Counts how often this frame's pins reach o, directly or through a view's owner chain. With o
// passed once and a view of it passed once, the answer is 2, which matches what pin() added to
// o->pins.
int64_t ZanArgs::pinned_here(PyObject* o) const {
    int64_t n = 0;
    for (int i = 0; i < pin_count_; i++) {
        for (PyObject* v = pinned_[i]; v; v = reinterpret_cast<ZanObject*>(v)->owner) {
            n += v == o;
        }
    }
    return n;
}

// Turns a Python object into its kernel pointer: exact type, then a kernel object present, then
// live owners, then the pin. A null return without an error means describe mode, an earlier
// failure or no object, so callers tell the cases apart by the frame and not by the pointer.
void* ZanArgs::object_arg(PyObject* o, ZanTypeInfo* info, const char* type_name, int at,
                          bool (*loose)(PyObject* dependant)) {
    if (describe_ || failed() || !o) {
        return nullptr;
    }
    ZanObject* z = reinterpret_cast<ZanObject*>(o);
    // The order matters: z->kernel is read only after the exact type match has shown that the
    // object has the ZanObject layout.
    if (!info || !info->type || Py_TYPE(o) != info->type || !z->kernel) {
        PyErr_Format(zan_cache.value_error, "Invalid %s object", type_name);
        error_pos = at;
        return nullptr;
    }
    // Every link up the owner chain: a view of a view (a combination of a
    // session a manager lent) is stale once any owner above it dropped what
    // the link below relies on.
    if (!zan_owners_live(o, loose)) {
        PyErr_Format(zan_cache.runtime_error, "Stale %s object", type_name);
        error_pos = at;
        return nullptr;
    }
    if (!pin(o)) {
        // pin() recorded the current position; at replaces it, since it differs for self, which is
        // reported at 0.
        error_pos = at;
        return nullptr;
    }
    return z->kernel;
}

// Puts the frame back to its start in describe mode, so that running the same readers again
// collects the usage text. An earlier failure does not get in the way, because the readers test
// describe_ before failed().
void ZanArgs::rewind() {
    args = kwargs = nullptr;
    describe_ = true;
    pos = 0;
    usage[0] = 0;
    usage_len_ = 0;
}

void ZanArgs::add_usage_line(const char* format, ...) {
    // room includes the terminating null. A separator goes before every line but the first and
    // uses up one byte of it.
    int room = (int)sizeof usage - usage_len_;
    if (usage_len_ > 0 && usage_len_ <= 2045) {
        usage[usage_len_++] = '\n';
        usage[usage_len_] = 0;
        room--;
    }
    if (room <= 1) {
        return;
    }
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(usage + usage_len_, room, format, ap);
    va_end(ap);
    if (n > 0) {
        // vsnprintf returns the length the full text would need. With room 10 and a text of 25,
        // only 9 characters were stored, so usage_len_ grows by 9 and still points at the
        // terminating null.
        usage_len_ += n < room ? n : room - 1;
    }
}

// Writes one parameter line. An optional int n at pos 1 with default 5 and no description gives
// "1. n (int, default: 5)"; keyword parameters have no number and are written as "n=". gap keeps
// the description column for a required parameter even when the description is empty.
void ZanArgs::describe(From from, const char* type, const char* pname, const char* description,
                       const char* value, bool gap) {
    bool described = description && *description;
    if (from == KEYWORD) {
        if (described) {
            add_usage_line("   %s= (%s, default: %s)  %s", pname, type, value, description);
        } else {
            add_usage_line("   %s= (%s, default: %s)", pname, type, value);
        }
        return;
    }
    if (from == OPTIONAL && described) {
        add_usage_line("%d. %s (%s, default: %s)  %s", pos, pname, type, value, description);
    } else if (from == OPTIONAL) {
        add_usage_line("%d. %s (%s, default: %s)", pos, pname, type, value);
    } else if (described || gap) {
        add_usage_line("%d. %s (%s)  %s", pos, pname, type, description);
    } else {
        add_usage_line("%d. %s (%s)", pos, pname, type);
    }
}

// Finds the argument for the current parameter and returns a borrowed reference. A required one is
// taken by position only, and its absence raises; the others fall back to the keyword, and null
// then simply means that the default applies.
PyObject* ZanArgs::given(From from, const char* pname, bool* by_keyword) {
    PyObject* o = from != KEYWORD && args && pos < nargs ? PyTuple_GetItem(args, pos) : nullptr;
    if (by_keyword) {
        *by_keyword = !o;
    }
    if (from == REQUIRED) {
        if (!o) {
            type_error(pos, "None not allowed for required argument '%s'", pname);
        }
        // An explicit None is returned as it is; the exact type tests of the typed readers refuse
        // it, while get_object passes it on.
        return o;
    }
    if (!o && kwargs) {
        o = PyDict_GetItemString(kwargs, pname);
    }
    // For optional and keyword parameters None counts as left out. A positional None also ends the
    // search, so a keyword of the same name is not looked at.
    return o == zan_cache.none ? nullptr : o;
}

// Builds messages such as "Expected int for argument 'n' at position 2, got str". A keyword
// argument has no position to name, and a null got leaves out the last part.
void ZanArgs::expected(const char* type, const char* pname, bool by_keyword, PyObject* got) {
    char at[32] = "", got_type[160] = "";
    if (!by_keyword) {
        snprintf(at, sizeof at, " at position %d", pos);
    }
    if (got) {
        char name_of[128];
        snprintf(got_type, sizeof got_type, ", got %s", zan_type_name(got, name_of, sizeof name_of));
    }
    type_error(pos, "Expected %s for %sargument '%s'%s%s", type, by_keyword ? "keyword " : "", pname, at,
               got_type);
}

// empty_is_foreign chooses the error for an object of the right type without a kernel object: set,
// it is a TypeError like any foreign type; unset, object_arg raises its ValueError.
void* ZanArgs::binding(PyObject* o, ZanTypeInfo* info, const char* type, const char* pname, bool by_keyword,
                       bool (*loose)(PyObject* dependant), bool empty_is_foreign) {
    if (!info || !info->type || Py_TYPE(o) != info->type ||
        (empty_is_foreign && !reinterpret_cast<ZanObject*>(o)->kernel)) {
        expected(type, pname, by_keyword, o);
        return nullptr;
    }
    return object_arg(o, info, type, pos, loose);  // empty or stale: refused
}

void ZanArgs::type_error(int position, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    zan_raise_v(zan_cache.type_error, format, ap);
    va_end(ap);
    error_pos = position;
}

// Exactly an int within the signed 32-bit range; out of range raises
// OverflowError (overflow, else the side it passes) and marks the frame
// failed, so the kernel is never called.
bool ZanArgs::read_int(PyObject* o, int* out, const char* overflow_message) {
    int overflow = 0;
    // Beyond 64 bits the call returns -1 and sets overflow to 1 or -1 without raising, so 2**70 is
    // caught by overflow and 2**31 by the comparison. As -1 is also a legal value, it counts as a
    // failure only when an error is pending.
    long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
    const char* message = nullptr;
    if (overflow > 0 || v > INT32_MAX) {
        message = overflow_message ? overflow_message : "signed integer is greater than maximum";
    } else if (overflow < 0 || v < INT32_MIN) {
        message = overflow_message ? overflow_message : "signed integer is less than minimum";
    }
    if (message) {
        PyErr_SetString(PyExc_OverflowError, message);
    } else if (v != -1 || !PyErr_Occurred()) {
        *out = (int)v;
        return true;
    }
    // *out is untouched here, so a caller that passed its default still holds it.
    error_pos = pos;
    return false;
}

// Bytes that are not valid UTF-8 become lone surrogates instead of an error, for example 0xFF
// becomes U+DCFF; zan_text_bytes turns them back into the same bytes.
PyObject* zan_text(const char* text, Py_ssize_t size) {
    return PyUnicode_DecodeUTF8(text, size, "surrogateescape");
}

PyObject* zan_text(const char* text) {
    return zan_text(text, Py_ssize_t(strlen(text)));
}

// Tries the strict conversion first, whose result is stored in the str object and lives as long as
// it. Only when that fails on surrogates, and an arena is given, are the escaped bytes restored
// into a copy that lives in the arena. Without an arena the strict error stays pending.
const char* zan_text_bytes(PyObject* o, Py_ssize_t* size, AceAttach* arena) {
    const char* text = PyUnicode_AsUTF8AndSize(o, size);
    if (text || !arena || !PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) {
        return text;
    }
    PyObject *type = nullptr, *value = nullptr, *trace = nullptr;
    PyErr_Fetch(&type, &value, &trace);
    PyObject* bytes = PyUnicode_AsEncodedString(o, "utf-8", "surrogateescape");
    if (!bytes) {
        // Not escaped bytes: the strict conversion's error stands.
        PyErr_Clear();
        PyErr_Restore(type, value, trace);
        return nullptr;
    }
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(trace);
    char* data = nullptr;
    Py_ssize_t n = 0;
    char* copy = nullptr;
    // The bytes object is released below, so its data has to be copied before it can be returned.
    if (PyBytes_AsStringAndSize(bytes, &data, &n) == 0) {
        copy = arena->strdup(data, n);
        *size = n;
    }
    Py_DECREF(bytes);
    return copy;
}

const char* zan_utf8(ZanArgs& a, PyObject* o) {
    Py_ssize_t n = 0;
    const char* text = zan_text_bytes(o, &n, &a.arena);
    if (!text) {
        a.error_pos = a.pos;
        return nullptr;
    }
    // A C string ends at its first null: "a\0b" has size 3 but strlen 1, and the kernel would see
    // only "a".
    if ((Py_ssize_t)strlen(text) != n) {
        PyErr_SetString(zan_cache.value_error, "embedded null character");
        a.error_pos = a.pos;
        return nullptr;
    }
    return text;
}

// value enters as the default and leaves as the result, so an omitted argument returns the
// default. After a refused argument the return value means nothing, and the frame's failure has to
// be checked. got only decides whether the error names the type received.
const char* ZanArgs::read_str(From from, const char* pname, const char* description, const char* value,
                              bool got) {
    bool by_keyword = false;
    if (describe_) {
        describe(from, "str", pname, description, value ? value : "None");
    } else if (PyObject* o = failed() ? nullptr : given(from, pname, &by_keyword)) {
        if (Py_TYPE(o) != zan_cache.str_type) {
            expected("str", pname, by_keyword, got ? o : nullptr);
        } else {
            value = zan_utf8(*this, o);
        }
    }
    next(from);
    return value;
}

int ZanArgs::read_int_arg(From from, const char* pname, const char* description, int value,
                          const ZanEnumInfo* info, const char* overflow_message) {
    const char* type = info ? info->name : "int";
    bool by_keyword = false;
    if (describe_) {
        char text[16];
        snprintf(text, sizeof text, "%d", value);
        describe(from, type, pname, description, text);
    } else if (PyObject* o = failed() ? nullptr : given(from, pname, &by_keyword)) {
        // The exact test refuses True and False, since bool is a subclass of int. Members of the
        // given enum are accepted besides plain ints.
        if (Py_TYPE(o) == zan_cache.int_type || (info && zan_is_enum(*info, o))) {
            read_int(o, &value, overflow_message);
        } else {
            expected(type, pname, by_keyword, info ? o : nullptr);
        }
    }
    next(from);
    return value;
}

// rules is a set of flags: ZAN_GAP shapes the usage line, ZAN_EMPTY_FOREIGN chooses the error for
// an empty object.
void* ZanArgs::read_binding(From from, ZanTypeInfo* info, const char* type, const char* pname,
                            const char* description, PyObject** object, int rules,
                            bool (*loose)(PyObject* dependant)) {
    bool by_keyword = false;
    void* kernel = nullptr;
    PyObject* o = nullptr;
    if (describe_) {
        describe(from, type, pname, description, "None", rules & ZAN_GAP);
    } else if ((o = failed() ? nullptr : given(from, pname, &by_keyword))) {
        kernel = binding(o, info, type, pname, by_keyword, loose, rules & ZAN_EMPTY_FOREIGN);
    }
    // The caller gets the Python object only together with a usable kernel pointer. The reference
    // is borrowed; the frame's pin keeps the object alive.
    if (object) {
        *object = kernel ? o : nullptr;
    }
    next(from);
    return kernel;
}

// Builds a C array of strings in the frame's arena, so neither the array nor a copied string may
// be used after the frame is gone. An empty list gives a non-null array with count 0, because one
// slot is allocated anyway; a refused list gives null. With allow_none, None items become null
// entries.
const char** ZanArgs::read_str_list(const char* pname, const char* description, int* count, bool allow_none) {
    *count = 0;
    const char** texts = nullptr;
    if (describe_) {
        describe(REQUIRED, "list[str]", pname, description, nullptr);
    } else if (PyObject* o = failed() ? nullptr : given(REQUIRED, pname)) {
        Py_ssize_t n = Py_TYPE(o) == zan_cache.list_type ? PyList_Size(o) : 0;
        if (Py_TYPE(o) != zan_cache.list_type) {
            type_error(pos, "Expected list[str] for argument '%s'", pname);
        } else if (!(texts =
                         static_cast<const char**>(arena.calloc((n > 0 ? n : 1) * sizeof(const char*))))) {
            PyErr_NoMemory();
            error_pos = pos;
        }
        for (Py_ssize_t i = 0; texts && i < n; i++) {
            PyObject* item = PyList_GetItem(o, i);
            if (item == zan_cache.none && allow_none) {
                texts[i] = nullptr;
            } else if (Py_TYPE(item) != zan_cache.str_type) {
                // Clearing texts also ends the loop, so the first bad item is the one reported.
                type_error(pos, "Expected str at index %d of argument '%s'", (int)i, pname);
                texts = nullptr;
            } else if (!(texts[i] = zan_utf8(*this, item))) {
                texts = nullptr;
            }
        }
        *count = texts ? (int)n : 0;
    }
    pos++;
    return texts;
}

// Accepts exactly a bool; f(1) is a TypeError, while f(flag=1) gives true.
bool ZanArgs::get_bool(const char* pname, const char* description) {
    bool value = false, by_keyword = false;
    if (describe_) {
        describe(OPTIONAL, "bool", pname, description, "0");
    } else if (PyObject* o = failed() ? nullptr : given(OPTIONAL, pname, &by_keyword)) {
        // By keyword an int counts as a truth value too.
        if (Py_TYPE(o) == zan_cache.bool_type) {
            value = o == zan_cache.true_;
        } else if (by_keyword && Py_TYPE(o) == zan_cache.int_type) {
            int v = 0;
            // An int outside 32 bits gives false here, with the OverflowError pending and the
            // frame failed.
            value = read_int(o, &v) && v != 0;
        } else {
            expected("bool", pname, by_keyword);
        }
    }
    next(OPTIONAL);
    return value;
}

// Takes the truth value of any object, so a non-empty str or list sets the flag, unlike in
// get_bool. None counts as left out. pos does not move, because a keyword-only parameter uses up
// no position.
bool ZanArgs::get_kw_flag(const char* pname, const char* description, const char* type) {
    if (describe_) {
        describe(KEYWORD, type, pname, description, "False");
        return false;
    }
    PyObject* o = failed() ? nullptr : given(KEYWORD, pname);
    if (!o) {
        return false;
    }
    int truth = PyObject_IsTrue(o);
    if (truth < 0) {  // a failing truth test fails the call
        error_pos = pos;
        return false;
    }
    return truth != 0;
}

// Hands over the argument unchecked, None included, as a borrowed reference; testing its type is
// left to the caller.
PyObject* ZanArgs::get_object(const char* pname, const char* type, const char* description) {
    PyObject* result = nullptr;
    if (describe_) {
        describe(REQUIRED, type, pname, description, nullptr, true);
    } else if (!failed()) {
        result = given(REQUIRED, pname);
    }
    pos++;
    return result;
}

double ZanArgs::get_double(const char* pname, const char* description) {
    double result = 0;
    if (describe_) {
        describe(REQUIRED, "double", pname, description, nullptr);
    } else if (PyObject* o = failed() ? nullptr : given(REQUIRED, pname)) {
        if (Py_TYPE(o) == zan_cache.float_type || Py_TYPE(o) == zan_cache.int_type) {
            result = Py_TYPE(o) == zan_cache.float_type ? PyFloat_AsDouble(o) : PyLong_AsDouble(o);
            // An int too large for a double raises OverflowError. The error indicator is tested
            // because the failure value -1.0 is also a legal argument.
            if (PyErr_Occurred()) {
                error_pos = pos;
            }
        } else {
            expected("number", pname, false);
        }
    }
    pos++;
    return result;
}

// Belongs after the last reader, when pos equals the number of positional parameters: with two
// parameters and three arguments it reports "at most 2 expected, 3 given".
void ZanArgs::finish() {
    if (!describe_ && !failed() && pos < nargs) {
        type_error(pos, "Too many arguments for %s(): at most %d expected, %d given", name, pos, nargs);
    }
}

// With check set, a negative value is an error code: -5 raises, and is remembered so that
// attach_reason can set it as the attribute code. Without check it is returned as a plain int.
PyObject* ZanArgs::long_result(long long value) {
    if (check && value < 0) {
        failed_code = value;
        has_failed_code = true;
        return zan_raise_runtime_error("Function returned error code %lld", value);
    }
    return PyLong_FromLongLong(value);
}

PyObject* ZanArgs::double_result(double value) {
    // No code is recorded for a refused double; its value appears only in the message.
    if (check && value < 0) {
        return zan_raise_runtime_error("Function returned error code %.1f", value);
    }
    return PyFloat_FromDouble(value);
}

// A null from the kernel is an error when results are checked, otherwise a new reference to None.
PyObject* ZanArgs::missing_result(const char* what) {
    if (check) {
        return zan_raise_runtime_error("Function returned no %s", what);
    }
    Py_INCREF(zan_cache.none);
    return zan_cache.none;
}

PyObject* ZanArgs::str_result(const char* text) {
    return text ? zan_text(text) : missing_result("string");
}

// Passes the caller's reference on without taking another.
PyObject* ZanArgs::list_result(PyObject* list) {
    return list ? list : missing_result("list");
}

PyObject* ZanArgs::usage_text() {
    if (usage_len_ == 0) {
        return PyUnicode_FromFormat("%s - No Arguments", name);
    }
    return PyUnicode_FromFormat("%s\n%s", name, usage);
}

PyObject* ZanArgs::usage_error() {
    // An error that is already pending says more than the usage text, so it is kept.
    if (PyErr_Occurred()) {
        return nullptr;
    }
    PyErr_Format(zan_cache.type_error, "Usage: %s\n%s", name, usage_len_ ? usage : "No Arguments");
    return nullptr;
}

namespace {
PyObject* run_call(ZanArgs& a, PyObject* (*run)(ZanArgs&, void*), void* data, ZanCallScope& scope);

// Ends kept and reports the warnings it kept. A callback's error among them
// fails a call that succeeded, as it would have while the call ran; a failed
// call keeps its own error.
PyObject* report_kept_warnings(AceAllocWarningsKept& kept, ZanCallScope& scope, PyObject* result) {
    if (ace_kept_alloc_warnings() == 0) {
        kept.release();
        return result;
    }
    PyObject *type = nullptr, *value = nullptr, *trace = nullptr;
    // The failed call's error is set aside so that the reporters run without a pending exception
    // and cannot replace it.
    if (!result) PyErr_Fetch(&type, &value, &trace);
    try {
        kept.release();
    } catch (...) {
    }
    // run_call has already finished the scope once; this second call picks up errors that
    // callbacks left while the warnings were reported.
    const bool failed = scope.finish();
    if (!result) {
        PyErr_Clear();
        PyErr_Restore(type, value, trace);
        return nullptr;
    }
    if (failed) {
        Py_DECREF(result);
        return nullptr;
    }
    return result;
}
}  // namespace

// Runs one binding call from start to end: run_call turns C++ exceptions into Python errors,
// attach_reason completes the error, and the kept warnings are reported last, when the result is
// already decided.
PyObject* zan_run_guarded(ZanArgs& a, PyObject* (*run)(ZanArgs&, void*), void* data) {
    // The run is the call that Python callbacks of its kernel call serve.
    ZanCallScope scope(&a);
    // The allocator's warnings of the call (and of the calls its callbacks
    // make) reach the reporters once the outermost call has done its work.
    AceAllocWarningsKept kept;
    PyObject* result = nullptr;
    {
        AceReasonScope reasons;  // what the kernel says while the call runs
        // Drops the code of an earlier call on this thread, which would otherwise be attached to
        // this call's error.
        has_failed_code = false;
        result = run_call(a, run, data, scope);
        // Has to happen inside this block, while the scope that collects the kernel's texts is
        // still open.
        if (!result) attach_reason();
    }
    return report_kept_warnings(kept, scope, result);
}

namespace {

// C++ exceptions stop here, since they must not unwind through the interpreter's C frames. The
// scope is finished before anything is raised, so a callback's error is already pending and
// becomes the cause of the RuntimeError.
PyObject* run_call(ZanArgs& a, PyObject* (*run)(ZanArgs&, void*), void* data, ZanCallScope& scope) {
    PyObject* result = nullptr;
    bool thrown = false;
    std::string text = "Unknown error";
    try {
        result = run(a, data);
    } catch (const AceException& e) {
        AceAttach arena;
        const char* t = e.get_text(&arena);
        // Copied into the std::string because the arena ends with this handler.
        text = t ? t : "Unknown error";
        thrown = true;
    } catch (const std::exception& e) {
        // A refused allocation says what it refused (the other hosts keep the
        // text as well).
        text = e.what() && *e.what() ? e.what() : "Unknown error";
        thrown = true;
    } catch (...) {
        thrown = true;
    }
    // A callback's error fails the call (as the cause of a kernel exception).
    bool pending = scope.finish();
    if (thrown) {
        Py_XDECREF(result);
        // The text goes through "%s" so that a percent sign in it is not read as a format.
        return zan_raise_runtime_error("%s", text.c_str());
    }
    // A value must not be returned while an exception is set, so the result is dropped in favour
    // of the callback's error.
    if (result && pending) {
        Py_DECREF(result);
        return nullptr;
    }
    return result;
}

}  // namespace

namespace {

// Destroys an owned kernel object and leaves the object without one.
void drop_kernel(ZanObject* z) {
    // Borrowed kernel objects have no deleter and are only forgotten. Clearing both fields makes a
    // second call do nothing.
    if (z->deleter && z->kernel) {
        z->deleter(z->kernel);
    }
    z->kernel = nullptr;
    z->deleter = nullptr;
}

}  // namespace

void zan_dealloc(PyObject* self) {
    ZanObject* z = reinterpret_cast<ZanObject*>(self);
    {
        // Outside a binding call too: a destructor that waits for a kernel
        // lock lets the interpreter lock go meanwhile.
        ZanLockHeld held;
        drop_kernel(z);
    }
    // The owner is let go only after the kernel object is destroyed, as a view may depend on what
    // its owner holds.
    Py_CLEAR(z->owner);
    // Read before the memory is freed. Instances of a heap type hold a reference to their type,
    // which is given back last.
    PyTypeObject* type = Py_TYPE(self);
    freefunc tp_free = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    tp_free(self);
    Py_DECREF(type);
}

// Pins of the asking frame do not count. A method that releases its own self sees pins 1 and
// pinned_here 1, which is allowed; a second call using the object makes it 2 against 1. Without a
// frame, any pin counts.
bool zan_pinned_elsewhere(PyObject* o, const ZanArgs* frame) {
    return reinterpret_cast<ZanObject*>(o)->pins > (frame ? frame->pinned_here(o) : 0);
}

bool zan_may_release(PyObject* o, const ZanArgs* frame) {
    if (zan_pinned_elsewhere(o, frame)) {
        char type[128];
        PyErr_Format(zan_cache.runtime_error, "Cannot release %s object while a call is using it",
                     zan_type_name(o, type, sizeof type));
        return false;
    }
    return true;
}

// Releases the kernel object ahead of the Python object, unless another call has it pinned. An
// object already empty has nothing to protect and skips that test.
bool zan_delete_kernel(PyObject* self, const ZanArgs* frame) {
    ZanObject* z = reinterpret_cast<ZanObject*>(self);
    if (z->kernel && !zan_may_release(self, frame)) {
        return false;
    }
    drop_kernel(z);
    // Views made earlier keep the old number and so no longer match, even if the object later gets
    // a kernel object again.
    z->generation++;
    return true;
}

namespace {

// The link checks of owner types (see zan_register_link_check), registered
// at load.
struct ZanLinkCheck {
    // Kept as a pointer and compared through its type field at check time, so the Python type may
    // be created after the registration.
    ZanTypeInfo* owner_type;
    bool (*live)(PyObject* owner, PyObject* dependant);
};
std::vector<ZanLinkCheck>& link_checks() {
    // Created on first use, so a registration during static initialisation does not depend on the
    // order in which source files are initialised.
    static std::vector<ZanLinkCheck> checks;
    return checks;
}

// Whether the owner type of a link whose generations disagree still finds
// the dependant valid.
bool link_still_live(PyObject* owner, PyObject* dependant) {
    // The first entry for the owner's exact type decides; an owner type without an entry leaves
    // the link stale.
    for (const ZanLinkCheck& c : link_checks()) {
        if (c.owner_type->type == Py_TYPE(owner)) {
            return c.live(owner, dependant);
        }
    }
    return false;
}

}  // namespace

// The constant result allows the call to serve as the initialiser of a namespace-scope variable.
int zan_register_link_check(ZanTypeInfo& owner_type, bool (*live)(PyObject* owner, PyObject* dependant)) {
    link_checks().push_back({&owner_type, live});
    return 0;
}

// Walks from o to the top of its owner chain and stops at the first broken link. A view made at
// generation 3 is stale once its owner is at 4, unless loose or the owner type's check accepts it.
// An owner without a kernel object is not excused by either. An object without an owner passes at
// once.
bool zan_owners_live(PyObject* o, bool (*loose)(PyObject* dependant)) {
    for (PyObject* v = o; v && reinterpret_cast<ZanObject*>(v)->owner;) {
        ZanObject* view = reinterpret_cast<ZanObject*>(v);
        ZanObject* owner = reinterpret_cast<ZanObject*>(view->owner);
        if (!owner->kernel || (owner->generation != view->generation && !(loose && loose(v)) &&
                               !link_still_live(view->owner, v))) {
            return false;
        }
        v = view->owner;
    }
    return true;
}

// Makes the existing views of an object stale while its own kernel object stays.
void zan_bump_generation(PyObject* self) {
    reinterpret_cast<ZanObject*>(self)->generation++;
}

const char* zan_class_name(const char* mangled, char* buffer, int size) {
    int status = 0;
    char* readable = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    // A name that cannot be demangled is copied as it came; free() then gets null, which it
    // accepts.
    snprintf(buffer, size, "%s", status == 0 && readable ? readable : mangled);
    free(readable);
    return buffer;
}

// No self, or None, gives null without an error. Other failures are reported at position 0.
void* ZanArgs::get_self(PyObject* self, ZanTypeInfo* info, const char* class_name,
                        bool (*loose)(PyObject* dependant)) {
    if (describe_ || failed() || !self || self == zan_cache.none) {
        return nullptr;
    }
    return object_arg(self, info, class_name, 0, loose);
}

// Wraps a kernel pointer in a new Python object. Unless borrowed is set, the deleter passes to
// that object, and on the error paths it is run here, so the caller must not destroy the kernel
// object afterwards.
PyObject* ZanArgs::object_result(ZanTypeInfo* info, const char* class_name, void* kernel,
                                 void (*deleter)(void*), PyObject* owner) {
    if (!kernel) {
        return missing_result("object");
    }
    if (!info || !info->type) {
        if (!borrowed && deleter) {
            deleter(kernel);  // a kernel object nobody can reach is not leaked
        }
        return zan_raise_runtime_error("No ZAN_MODULE registered for type '%s'", class_name);
    }
    PyObject* o = PyType_GenericNew(info->type, nullptr, nullptr);
    if (!o) {
        if (!borrowed && deleter) {
            deleter(kernel);
        }
        return nullptr;
    }
    ZanObject* z = reinterpret_cast<ZanObject*>(o);
    z->kernel = kernel;
    z->deleter = borrowed ? nullptr : deleter;
    if (owner) {
        // The view keeps its owner alive and copies the owner's current generation, against which
        // zan_owners_live later compares.
        Py_INCREF(owner);
        z->owner = owner;
        z->generation = reinterpret_cast<ZanObject*>(owner)->generation;
    }
    return o;
}
