// The list parameter kinds and the readers over Python lists (zan_readers.h).
#include "qvzan/zan_readers.h"

#include <cstring>

namespace {

// Marks the parameter just parsed (a's position is past it) as refused.
void refuse(ZanArgs& a, PyObject* kind, const char* format, const char* name, Py_ssize_t index = -1) {
    // The two cases need formats of different shape: without an index the format takes just the
    // name, with one it takes the index as an int and then the name.
    if (index < 0) {
        PyErr_Format(kind, format, name);
    } else {
        PyErr_Format(kind, format, (int)index, name);
    }
    a.error_pos = a.pos - 1;
}

// The list given for a list[type] parameter (its usage line in describe
// mode); null when none was read, or with TypeError "Expected list[type] for
// argument '%s'" for anything but a list.
PyObject* list_arg(ZanArgs& a, const char* name, const char* type, const char* description) {
    PyObject* list = a.get_object(name, type, description);
    if (!list || a.failed()) {
        return nullptr;
    }
    // The type is compared exactly, so an instance of a list subclass is refused as well.
    if (Py_TYPE(list) != zan_cache.list_type) {
        a.type_error(a.pos - 1, "Expected %s for argument '%s'", type, name);
        return nullptr;
    }
    return list;
}

}  // namespace

ZanStrList::~ZanStrList() {
    Py_XDECREF(pinned_);
}

void ZanStrList::get(ZanArgs& a, const char* name, const char* description, bool allowNone) {
    PyObject* list = list_arg(a, name, "list[str]", description);
    if (!list) {
        return;
    }
    // A repeated call drops the former tuple and the pointers into its items together; neither is
    // of use without the other.
    Py_CLEAR(pinned_);
    texts_.clear();
    pinned_ = PyList_AsTuple(list);
    if (!pinned_) {
        a.error_pos = a.pos - 1;
        return;
    }
    Py_ssize_t n = PyTuple_Size(pinned_);
    texts_.reserve((size_t)n);
    for (Py_ssize_t i = 0; i < n; i++) {
        // The item is borrowed: the tuple holds the reference that keeps it alive after this
        // method returns.
        PyObject* item = PyTuple_GetItem(pinned_, i);
        if (item == zan_cache.none && allowNone) {
            // The null keeps the slot, so later texts stay at their list index: ["a", None, "b"]
            // gives three entries with null at index 1.
            texts_.push_back(nullptr);
            continue;
        }
        if (Py_TYPE(item) != zan_cache.str_type) {
            refuse(a, zan_cache.type_error, "Expected str at index %d of argument '%s'", name, i);
            return;
        }
        Py_ssize_t length = 0;
        const char* text = zan_text_bytes(item, &length, &a.arena);
        if (!text) {
            a.error_pos = a.pos - 1;
            return;
        }
        // strlen stops at the first null byte, so a str of "a", a null and "b" has length 3 but
        // strlen 1; passed on as a C string it would be cut to "a".
        if ((Py_ssize_t)strlen(text) != length) {
            refuse(a, zan_cache.value_error, "Embedded null character at index %d of argument '%s'", name, i);
            return;
        }
        texts_.push_back(text);
    }
}

void ZanIntList::get(ZanArgs& a, const char* name, const char* description) {
    PyObject* list = list_arg(a, name, "list[int]", description);
    if (!list) {
        return;
    }
    values_.clear();
    Py_ssize_t n = PyList_Size(list);
    for (Py_ssize_t i = 0; i < n; i++) {
        PyObject* item = PyList_GetItem(list, i);
        // The exact comparison also refuses True and False, whose type bool is a subclass of int.
        if (Py_TYPE(item) != zan_cache.int_type) {
            refuse(a, zan_cache.type_error, "Expected int at index %d of argument '%s'", name, i);
            return;
        }
        int overflow = 0;
        long long v = PyLong_AsLongLongAndOverflow(item, &overflow);
        // Beyond 64 bits v is -1, which would pass the range test, so overflow must be tested too.
        // 2147483648 fits v and is caught by the range test alone.
        if (overflow || v > INT32_MAX || v < INT32_MIN) {
            refuse(a, PyExc_OverflowError, "Value at index %d of argument '%s' does not fit 32 bits", name,
                   i);
            return;
        }
        values_.push_back((int)v);
    }
}

// Skips null slots, then reports the entry and steps past it. For {"a", null, "b"} the calls give
// info 1 with location 0, then info 3 with location 2, then 0. string and info must not be null;
// location may be.
int ZanTeraReader::next(char** string, unsigned* info, int64_t* location) {
    while (position_ < count_ && !entries_[position_]) {
        position_++;  // an empty slot keeps its number
    }
    if (position_ >= count_) {
        return 0;
    }
    *string = const_cast<char*>(entries_[position_]);
    *info = (unsigned)position_ + 1;
    if (location) {
        *location = position_;
    }
    position_++;
    return 1;
}

int ZanTeraReader::rewind() {
    position_ = 0;
    return 0;
}

ZanAliasReader::ZanAliasReader(PyObject* source, const ZanArgs* frame) : frame_(frame) {
    if (Py_TYPE(source) != zan_cache.list_type) {
        char type[128];
        PyErr_Format(zan_cache.type_error, "Expected list of alias objects, got %s",
                     zan_type_name(source, type, sizeof type));
        // source_ stays null and count_ stays -1, so next_alias returns 0 at its first test and
        // the destructor finds nothing to release.
        return;
    }
    Py_INCREF(source);
    source_ = source;
    count_ = PyList_Size(source);
}

ZanAliasReader::~ZanAliasReader() {
    // Once the interpreter has ended, the lock can no longer be taken nor a reference given back,
    // so the objects are left alone.
    if (!Py_IsInitialized()) {
        return;
    }
    PyGILState_STATE state = PyGILState_Ensure();
    for (PyObject* o : kept_) {
        Py_DECREF(o);
    }
    Py_XDECREF(source_);
    PyGILState_Release(state);
}

int ZanAliasReader::rewind() {
    position_ = 0;
    return 0;
}

const char* ZanAliasReader::text_attribute(PyObject* item, const char* name) {
    PyObject* value = PyObject_GetAttrString(item, name);
    if (!value) {
        return nullptr;
    }
    // Stored before the type test, so the destructor releases the value whether or not it is a
    // str. The returned text points into this object.
    kept_.push_back(value);
    if (Py_TYPE(value) != zan_cache.str_type) {
        return nullptr;
    }
    Py_ssize_t length = 0;
    const char* text = PyUnicode_AsUTF8AndSize(value, &length);
    if (text && (Py_ssize_t)strlen(text) != length) {
        PyErr_Format(zan_cache.value_error, "Embedded null character in attribute '%s' of alias %lld", name,
                     (long long)position_);
        return nullptr;
    }
    return text;
}

int ZanAliasReader::next_alias(char** to, char** alias, int* penalty, int64_t* location) {
    if (!source_ || position_ >= count_ || !Py_IsInitialized()) {
        return 0;
    }
    // Builds may run with the interpreter lock released: every Python call
    // here takes it (nested when the reading thread holds it already).
    ZanCallback callback(frame_, source_);
    int rc = 0;
    // After a failure no Python code runs again in this build.
    bool live = callback.may_call() && position_ < (int64_t)PyList_Size(source_);
    // PyList_GetItem would set IndexError for a position past the end, hence the fresh size test
    // before it. The item it returns is borrowed.
    PyObject* item = live ? PyList_GetItem(source_, (Py_ssize_t)position_) : nullptr;
    if (item) {
        Py_INCREF(item);  // attribute getters may run code that changes the list
        const char* target = text_attribute(item, "to");
        const char* text = target ? text_attribute(item, "alias") : nullptr;
        int value = 0;
        bool ok = text != nullptr;
        // Without a penalty pointer the attribute is not read, so the items may then lack it.
        if (ok && penalty) {
            PyObject* p = PyObject_GetAttrString(item, "penalty");
            ok = p && Py_TYPE(p) == zan_cache.int_type;  // a bool is no int here
            if (ok) {
                int overflow = 0;
                long long v = PyLong_AsLongLongAndOverflow(p, &overflow);
                ok = !overflow && v >= INT32_MIN && v <= INT32_MAX;
                if (!ok) {
                    PyErr_Format(PyExc_OverflowError, "Penalty of alias %lld does not fit 32 bits",
                                 (long long)position_);
                }
                value = (int)v;
            }
            Py_XDECREF(p);
        }
        // target and text stay valid after this, because kept_ holds the str objects they point
        // into.
        Py_DECREF(item);
        if (ok) {
            *to = const_cast<char*>(target);
            *alias = const_cast<char*>(text);
            if (penalty) {
                *penalty = value;
            }
            if (location) {
                *location = position_;
            }
            // The position moves on only after a complete alias; a refused item leaves it and the
            // outputs unchanged.
            position_++;
            rc = 1;
        }
    } else if (!PyErr_Occurred()) {
        // Jumping to count_ makes the end last: further calls return 0 at the first test until
        // rewind.
        position_ = count_;  // the list became shorter: the end
    }
    return rc;
}
