// A bound operation in one row: the command's name, the handle it is a
// method of, its -help text, its words (arguments and options, in the order
// they are listed), the kernel call, the kind of its result and the frame's
// flags. One runner (row.cpp) turns every row into its command and twin:
// the handle check, the pins of the call's objects, the conversion of every
// word, the call, the result check and the conversion of the kernel's
// errors, with the kernel's reason, are written there once.
//
//   const KolRow rows[] = {
//       {"TeraAuto::get_capacity", kol_auto_type, "Returns the final capacity after generation in percent.",
//        {}, KOL_DO(me(c)->get_capacity()), KOL_INT},
//   };
//   KOL_ROWS(kol_auto, rows);
//
// The call gets the frame as `c`: c.self (the handle's object), the words
// by name (c.str("filename"), c.num("-base"), c.obj<TeraMap>("cfg"), ...)
// and c.flags() (the OR of the row's flag options).
#pragma once

#include <cstddef>
#include <vector>

#include "kol/kol.h"

enum KolWordKind : unsigned char {
    KOL_W_STR,     // string; default `text`
    KOL_W_INT,     // int; default `i`
    KOL_W_WIDE,    // long long; default `i`
    KOL_W_REAL,    // double; default `d`
    KOL_W_TCL,     // the Tcl value itself
    KOL_W_OBJECT,  // a kernel object recorded as `text` (checked and pinned)
    KOL_W_FLAG,    // option only: 1 << i when given
    KOL_W_REPORT,  // option only: a reporter (handle or command prefix); i: listed as String
    KOL_W_SELF,    // the "obj" handle, where it stands among the words (else it comes first)
    KOL_W_HELP,    // the "-help" option, where it stands among the options (else next to the handle)
    // argument only: the further handles of `text` up to the last word; .p their array, .i their number
    KOL_W_OBJECTS,
    // a list of integers (kol_obj_ints); its count in .i (c.num), the array in .p (c.obj<int>)
    KOL_W_INTS,
};

// One word of a command: an option when the name starts with '-', else a
// positional argument (required unless made optional()).
struct KolWord {
    const char* name;
    KolWordKind kind;
    int req = KOL_REQUIRED;
    long long i = 0;
    const char* text = nullptr;
    double d = 0;
    // KOL_W_OBJECT argument: a handle recorded as another type that this
    // turns into `text` is taken too (null: the exact type only).
    KolHandle::ObjectConvert convert = nullptr;
    // A text option that must be given, and not empty: refused with this
    // text as a wrong word before the call (null: it may be left out).
    const char* missing = nullptr;

    constexpr KolWord optional() const {
        KolWord w = *this;
        w.req = KOL_OPTIONAL;
        return w;
    }
    constexpr KolWord needed(const char* refusal) const {
        KolWord w = *this;
        w.missing = refusal;
        return w;
    }
    bool is_option() const { return name[0] == '-'; }
};

namespace kol {
constexpr KolWord str(const char* name, const char* def = nullptr) {
    return {name, KOL_W_STR, KOL_REQUIRED, 0, def};
}
constexpr KolWord num(const char* name, int def = 0) {
    return {name, KOL_W_INT, KOL_REQUIRED, def};
}
constexpr KolWord wide(const char* name, long long def = 0) {
    return {name, KOL_W_WIDE, KOL_REQUIRED, def};
}
constexpr KolWord real(const char* name, double def = 0) {
    return {name, KOL_W_REAL, KOL_REQUIRED, 0, nullptr, def};
}
constexpr KolWord tcl(const char* name) {
    return {name, KOL_W_TCL};
}
constexpr KolWord obj(const char* name, const char* type) {
    return {name, KOL_W_OBJECT, KOL_REQUIRED, 0, type};
}
constexpr KolWord flag(const char* name, int bit) {
    return {name, KOL_W_FLAG, KOL_REQUIRED, bit};
}
constexpr KolWord report(const char* name, bool as_string = false) {
    return {name, KOL_W_REPORT, KOL_REQUIRED, as_string ? 1 : 0};
}
// The handle of a method that lists -help and some options before it.
constexpr KolWord self() {
    return {"obj", KOL_W_SELF};
}
// The row's "-help", listed where it stands among the options.
constexpr KolWord help() {
    return {"-help", KOL_W_HELP};
}
// Any number of further handles of `type` (listed as one optional handle).
constexpr KolWord objects(const char* name, const char* type) {
    return {name, KOL_W_OBJECTS, KOL_OPTIONAL, 0, type};
}
// A list of integers.
constexpr KolWord ints(const char* name) {
    return {name, KOL_W_INTS};
}
// An object argument that also takes the handles `convert` turns into `type`.
constexpr KolWord obj_as(const char* name, const char* type, KolHandle::ObjectConvert convert) {
    return {name, KOL_W_OBJECT, KOL_REQUIRED, 0, type, 0, convert};
}
}  // namespace kol

// What the call returns and how it becomes the command's result.
enum KolResultKind : unsigned char {
    KOL_CODE,    // the call set the result itself: its value is the Tcl code
    KOL_INT,     // an int; a negative one fails ("code %d returned")
    KOL_LONG,    // a long; -1 fails
    KOL_WIDE,    // a long long; a negative one fails
    KOL_STRING,  // a text; null fails ("no string returned")
    KOL_OWNED,   // a new object of `type`, owned by its handle; null fails
    KOL_LENT,    // an object of `type` lent by the call's handle; null fails
};

// Frame flags.
enum : unsigned {
    KOL_REBUILD = 1,     // the call frees what dependants read: refused while the handle is held or busy
    KOL_HOLDS_SELF = 2,  // an owned result keeps a pointer to the handle's object: holds it
    KOL_NAME_TIMER = 4,  // the timer is named as the command (a free command)
    KOL_HELP_FIRST = 8,  // -help is listed before the handle
    KOL_UNCHECKED = 16,  // the result check is off: a negative number or null comes back as it is
    // options may also stand before the handle and the first argument
    KOL_OPTIONS_FIRST = 32,
    // the words may carry a password: an error's information names the command, never its words
    KOL_HIDE_WORDS = 64,
    // the call changes the handle's object, and may call back into Tcl while
    // it does: it runs on the handle's object and its object arguments, and
    // is refused while another such call runs on its handle's object (from
    // one of that call's callbacks, which reads what this one would change)
    KOL_CHANGES_SELF = 128,
    // the call only reads the handle's object but may call back into Tcl: it
    // runs on its objects as KOL_CHANGES_SELF does, and is never refused
    KOL_READS_SELF = 256,
};

struct KolRow;

// The frame of one call of a row.
struct KolCall {
    KolHandle& h;
    const KolRow& row;
    void* self;               // the "obj" handle's object (null for a plain command)
    const KolOptionValue* v;  // one value per word of the row

    template <class T>
    T* me() const {
        return static_cast<T*>(self);
    }
    const char* str(const char* name) const { return at(name).s; }
    int num(const char* name) const { return int(at(name).i); }
    long long wide(const char* name) const { return at(name).i; }
    double real(const char* name) const { return at(name).d; }
    Tcl_Obj* tcl(const char* name) const { return at(name).o; }
    template <class T>
    T* obj(const char* name) const {
        return static_cast<T*>(at(name).p);
    }
    // The reporter given, null when none.
    AceReporter* rep(const char* name) const { return static_cast<AceReporter*>(at(name).p); }
    // The reporter given, or the default reporter when none was.
    AceReporter* rep_or_default(const char* name) const;
    // The OR of every flag option of the row given in this call.
    int flags() const;
    const KolOptionValue& at(const char* name) const;
};

// The handle's object of a call as T: the accessor a group names once for
// its rows, `constexpr auto aut = kol_self<TeraAuto>;`, then `aut(c)`.
template <class T>
T* kol_self(KolCall& c) {
    return c.me<T>();
}

// The value of a call: an int or long long for the number kinds, a pointer
// for the text and object kinds.
struct KolOut {
    long long i = 0;
    const void* p = nullptr;
    KolOut(int v) : i(v) {}
    KolOut(long v) : i(v) {}
    KolOut(long long v) : i(v) {}
    KolOut(unsigned v) : i(v) {}
    KolOut(unsigned long v) : i((long long)v) {}
    KolOut(std::nullptr_t) {}
    template <class T>
    KolOut(T* ptr) : p(ptr) {}
};

struct KolRowState;

struct KolRow {
    const char* name;            // the command
    const char* self;            // type text of the "obj" handle; null for a plain command
    const char* help;            // the "-help" text; null for none
    std::vector<KolWord> words;  // in listing order (a method's handle and -help come first)
    KolOut (*call)(KolCall& c);
    KolResultKind result = KOL_CODE;
    const char* type = nullptr;  // the type text of an object result
    unsigned flags = 0;
    const char* timer = nullptr;  // the timer's name; default from the name: "A::b" A_b, "A" A_new
};

// A call body of one expression: `c` is the KolCall.
#define KOL_DO(...) [](KolCall& c) -> KolOut { return __VA_ARGS__; }
// A call body of one statement (a setter, a print); the call answers 0.
#define KOL_DO0(...)           \
    [](KolCall& c) -> KolOut { \
        __VA_ARGS__;           \
        return 0;              \
    }

// Registers every row of the array with its twin in the group.
int kol_register_rows(KolModule* group, const KolRow* rows, size_t count);
#define KOL_ROWS(group, rows)                                           \
    [[maybe_unused]] static const int KOL_CAT(kol_rows_, __COUNTER__) = \
        kol_register_rows(&group, rows, sizeof(rows) / sizeof(rows[0]))

// The integers of a list value given for the word `name`: their number, with
// the array in the call's arena (null for an empty or absent list); 0 in the
// describing modes. In parse mode an element that is no integer refuses the
// word: "Expected a list of integers for" it.
int kol_obj_ints(KolHandle& h, const char* name, Tcl_Obj* list, int** out);
