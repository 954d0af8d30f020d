// The parameter and result kinds that the methods of qvzan.dast share, on top
// of the call frame ZanArgs:
//  - binding objects as arguments: required, optional (None: no object) and
//    taken over (the kernel operation becomes the owner of the object);
//  - binding objects as results: owned (the Python object destroys the kernel
//    object), borrowed (a view that names the Python object it depends on in
//    the owner slot, and goes stale when that object drops the kernel object
//    or bumps its generation) and optional (None for no object);
//  - list[str] arguments, required IntEnum arguments;
//  - unsigned ids, wide (64-bit) codes, flags and None results;
//  - the initialiser and delete protocols of the instantiable types.
#pragma once

#include <cstdint>
#include <cstdio>
#include <typeinfo>

#include "qvzan/zan.h"

class DastBase;

// A Python DastBase holds one of the base's references, as every session and
// template made on it does: its deleter gives that reference up
// (DastBaseRecall::release), and the last holder destroys the base.
template <>
void ZanModule<DastBase>::destroy(void* kernel);

// The readable name of kernel class T (for type words and messages where no
// Python type is registered), kept for the process.
template <class T>
const char* zan_kernel_name() {
    static char buffer[128];
    static const char* name = zan_class_name(typeid(T).name(), buffer, sizeof buffer);
    return name;
}

// The name of the Python type registered for a kernel class, or the class's
// own name while none is registered.
const char* zan_type_word(const ZanTypeInfo* info, const char* class_name);

// Parameters -------------------------------------------------------------------

enum ZanObjectForm { ZAN_OBJECT_REQUIRED, ZAN_OBJECT_OPTIONAL, ZAN_OBJECT_TAKEN };

// A binding-object parameter: an object of the type registered in info (an
// exact type match) that holds a kernel object; a borrowed view whose owner
// dropped the part it shows is refused as stale. Required and taken-over
// parameters are positional only; an optional one is positional or keyword,
// and None there gives null. A taken-over parameter takes only an owned
// object: ValueError "Cannot take over a borrowed %s object" for a borrowed
// one. The kernel pointer, or null (also after an error, which is recorded);
// *object (when given) gets the argument accepted.
void* zan_get_binding(ZanArgs& a, const ZanTypeInfo* info, const char* class_name, const char* name,
                      const char* description, ZanObjectForm form, PyObject** object = nullptr);

// A taken-over argument, checked when the arguments are read and detached
// only by take(), right before the kernel operation: a call refused for a
// later argument leaves the object as it was.
struct ZanTaken {
    PyObject* object = nullptr;
    void* kernel = nullptr;
    const char* type_name = nullptr;
    // Empties the Python object and hands its kernel object over; null with
    // ValueError "Invalid %s object" when the object no longer holds it (the
    // same object given for two taken-over parameters), or as zan_may_release
    // while another running call than frame's pins it.
    void* take(const ZanArgs& frame);
};

template <class T>
struct ZanTakenObject : ZanTaken {
    T* take(const ZanArgs& frame) { return static_cast<T*>(ZanTaken::take(frame)); }
};

// The taken-over argument of object (holding kernel), as a taken-over
// parameter (a row's ZK_TAKEN) read it.
template <class T>
ZanTakenObject<T> zan_taken(PyObject* object, void* kernel) {
    ZanTakenObject<T> taken;
    taken.object = object;
    taken.kernel = kernel;
    taken.type_name = zan_type_word(ZanModule<T>::info, zan_kernel_name<T>());
    return taken;
}

template <class T>
ZanTakenObject<T> zan_get_taken(ZanArgs& a, const char* name, const char* description) {
    PyObject* object = nullptr;
    void* kernel = zan_get_binding(a, ZanModule<T>::info, zan_kernel_name<T>(), name, description,
                                   ZAN_OBJECT_TAKEN, &object);
    return zan_taken<T>(object, kernel);
}

// A required IntEnum parameter: a member of the enum or exactly an int, read
// as a 32-bit value.
int zan_get_req_enum(ZanArgs& a, const ZanEnumInfo& info, const char* name, const char* description);

// The object of an instance method of T's type (object check of the call).
template <class T>
T* zan_self(ZanArgs& a, PyObject* self) {
    ZanTypeInfo* info = ZanModule<T>::info;
    return static_cast<T*>(a.get_self(self, info, zan_type_word(info, zan_kernel_name<T>())));
}

// The same as the self check of a type's rows (see zan_register_rows).
template <class T>
void* zan_row_self(ZanArgs& a, PyObject* self, const char*) {
    return zan_self<T>(a, self);
}

// The kernel object self holds when self is an object of T's type; null for
// any other object (the probe for usage texts calls every method on None) and
// for one that holds none. For the steps before a method's own call.
template <class T>
T* zan_held(PyObject* self) {
    const ZanTypeInfo* info = ZanModule<T>::info;
    if (!self || !info || !info->type || Py_TYPE(self) != info->type) {
        return nullptr;
    }
    return static_cast<T*>(reinterpret_cast<ZanObject*>(self)->kernel);
}

// Kernel objects at work: a kernel call runs on them with the interpreter lock
// released, and the methods of their Python objects refuse them meanwhile.
// Made, destroyed and asked with the lock held.
class ZanBusy {
  public:
    explicit ZanBusy(const void* kernel);
    ~ZanBusy();
    ZanBusy(const ZanBusy&) = delete;
    ZanBusy& operator=(const ZanBusy&) = delete;
    // Whether a kernel call marked kernel busy and still runs.
    static bool holds(const void* kernel);
    // Whether that call runs on the calling thread (below a callback of it),
    // or on the thread a kernel worker works for (its callback on the
    // worker): waiting for it to end would never end.
    static bool holds_here(const void* kernel);

  private:
    const void* kernel_;
};

// The object of an instance method of info's type as get_self gives it,
// refused with RuntimeError "%s object is in use" (class_name) while it is
// busy.
void* zan_idle_self(ZanArgs& a, PyObject* self, ZanTypeInfo* info, const char* class_name);

// Results ----------------------------------------------------------------------

template <class T>
PyObject* zan_owned(ZanArgs& a, T* kernel) {
    a.borrowed = false;
    return a.object_result(kernel);
}

// A view of a kernel object that stays with owner (the Python object that
// holds it, kept alive by the view).
template <class T>
PyObject* zan_borrowed(ZanArgs& a, T* kernel, PyObject* owner) {
    a.borrowed = true;
    PyObject* o = a.object_result(kernel, owner);
    a.borrowed = false;
    return o;
}

template <class T>
PyObject* zan_optional_borrowed(ZanArgs& a, T* kernel, PyObject* owner) {
    a.check = false;
    return zan_borrowed(a, kernel, owner);
}

// An unsigned 32-bit id: 0 to 4294967294; 4294967295 (the kernel's "none")
// raises RuntimeError "Function returned error code LARGE_MAX".
PyObject* zan_unsigned_id(ZanArgs& a, uint32_t id);

// A 64-bit code: negative raises RuntimeError "Function returned error code %lld".
inline PyObject* zan_wide_code(ZanArgs& a, int64_t value) {
    return a.long_result(value);
}

// A value the kernel never reports as an error (no check).
PyObject* zan_plain_int(int value);

PyObject* zan_none();

// A list of n texts, text(i) for item i (None for a null one), as the result
// of the call.
template <class Text>
PyObject* zan_text_list(ZanArgs& a, int n, Text&& text) {
    PyObject* list = PyList_New(n < 0 ? 0 : n);
    for (int i = 0; list && i < n; i++) {
        const char* t = text(i);
        PyObject* item = t ? zan_text(t) : zan_none();
        if (!item) {
            Py_CLEAR(list);
            break;
        }
        PyList_SetItem(list, i, item);
    }
    return a.list_result(list);
}

// Field counts ---------------------------------------------------------------

// A field count of a query or result: 0 to 255 (the count is 8 bits wide);
// larger or negative counts are refused with ValueError rather than cut to
// their low 8 bits.
inline bool zan_field_count_ok(int n) {
    constexpr int max_fields = 255;
    if (n >= 0 && n <= max_fields) {
        return true;
    }
    PyErr_Format(zan_cache.value_error, "Number of fields out of range: %d (0 to %d)", n, max_fields);
    return false;
}

// Results: views that outlive edits, methods over int parameters -------------

// A result counts the edits of its arrays (adding, removing, reordering
// suggestions or candidates) in the upper half of its generation; delete and
// take-over count in the lower half. A view of an array slot (a suggestion, a
// candidate) goes stale on either; a view of a record that stays in place (a
// field's status) only when its result lets go of the kernel object.
constexpr uint64_t ZAN_EDIT_STEP = uint64_t(1) << 32;
inline void zan_bump_edits(PyObject* owner) {
    reinterpret_cast<ZanObject*>(owner)->generation += ZAN_EDIT_STEP;
}

// The object of a method of a view that outlives its owner's edits.
template <class T>
T* zan_lasting_self(ZanArgs& a, PyObject* self) {
    ZanTypeInfo* info = ZanModule<T>::info;
    ZanObject* z = reinterpret_cast<ZanObject*>(self);
    if (!a.describing() && self && info && Py_TYPE(self) == info->type && z->owner) {
        ZanObject* owner = reinterpret_cast<ZanObject*>(z->owner);
        if (uint32_t(owner->generation) == uint32_t(z->generation)) {
            z->generation = owner->generation;  // edits since it was taken do not matter
        }
    }
    return zan_self<T>(a, self);
}

// The index of a sequence item: negative from the end; -1 with IndexError
// "%s index out of range" outside 0..count-1.
int zan_sequence_index(const char* type_name, int index, int count);
// The answer of a __getitem__: an index beyond 32 bits (OverflowError from the
// argument reading) lies outside every sequence, so it raises the same
// IndexError as any other index out of range, as Python's own sequences do.
PyObject* zan_sequence_item(const char* type_name, PyObject* item);

// Bases at work (dast_base_work.cpp) -------------------------------------------

// The object of a DastBase method: as for every type, and refused with
// RuntimeError "DastBase object is in use" while a build or load runs on it
// with the interpreter lock released (from another thread, or from a
// callback of that very call).
template <>
DastBase* zan_self<DastBase>(ZanArgs& a, PyObject* self);
