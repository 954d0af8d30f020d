// Shapes shared by the command handlers: the handler's arguments, a
// command's own timer, the frame with that timer, and the standard
// destructor and ident commands.
#pragma once

#include "kol/kol.h"

// The arguments of every handler.
#define KOL_ARGS ClientData payload, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]

// The command's own timer, fetched once.
#define KOL_TIMER(name)                              \
    []() {                                           \
        static AceTimer* t = AceTimer::get(name, 0); \
        return t;                                    \
    }()

// A frame whose command runs under its own timer.
struct KolFrame {
    KolFrame(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[], const char* name, AceTimer* timer,
             const KolOptionTable* options, void* payload)
        : h(interp, objc, objv, name, options, payload) {
        h.timer = timer;
    }
    KolHandle h;
};

// A command "NAME object" on the object of one handle of `type`, the shape
// of the destructors: `work(h, obj)` does the call.
template <class T, class Work>
int kol_object_command(KOL_ARGS, const char* name, AceTimer* timer, const char* type, Work&& work) {
    KolFrame f(interp, objc, objv, name, timer, nullptr, payload);
    KolHandle& h = f.h;
    T* obj = nullptr;
    return kol_run(
        h, [&] { obj = static_cast<T*>(h.get_object("object", KOL_REQUIRED, type, nullptr)); },
        [&] { return work(h, obj); });
}

// The `refuse` of a checked destructor that never refuses.
inline bool kol_never_refuse(KolHandle&, const void*) {
    return false;
}

// A destructor command whose `refuse(h, obj)` may refuse: it then sets the
// error and returns true, and the handle stays. Else the handle is dropped,
// and then `free(obj)` frees the object. The registry is keyed by address,
// so the handle goes first: once the object is freed its address may be
// another object's already (made by another thread, or while this one is
// torn down), and dropping it then would drop that object's handle.
template <class T, class Refuse, class Free>
int kol_checked_destructor(KOL_ARGS, const char* name, AceTimer* timer, const char* type, Refuse&& refuse,
                           Free&& free) {
    return kol_object_command<T>(payload, interp, objc, objv, name, timer, type, [&](KolHandle& h, T* obj) {
        if (!h.may_destroy(obj, type)) return TCL_ERROR;
        Tcl_ResetResult(interp);
        if (refuse(h, obj)) return TCL_ERROR;
        kol_unregister_object(obj);
        free(obj);
        Tcl_ResetResult(interp);
        return TCL_OK;
    });
}

// A destructor command "~TYPE object": refuses lent handles, drops the
// handle and whatever it lent, then frees the object.
template <class T, class Free>
int kol_destructor(KOL_ARGS, const char* name, AceTimer* timer, const char* type, Free&& free) {
    return kol_checked_destructor<T>(payload, interp, objc, objv, name, timer, type, kol_never_refuse, free);
}

// Sets a refusal as the command's error with the code {KOL name what}.
inline int kol_refuse(KolHandle& h, const char* what, const char* text) {
    Tcl_SetObjResult(h.interp, Tcl_NewStringObj(text, -1));
    Tcl_SetErrorCode(h.interp, "KOL", h.name, what, nullptr);
    return TCL_ERROR;
}

// "TYPE::ident ident": checks the handle and returns it.
int kol_ident(KOL_ARGS, const char* name, AceTimer* timer, const char* type);

// Defines `prefix_ident`, the command "T::ident" under the timer "T_ident";
// type is T's type text.
#define KOL_IDENT_COMMAND(prefix, T, type)                                                         \
    int prefix##_ident(KOL_ARGS) {                                                                 \
        return kol_ident(payload, interp, objc, objv, #T "::ident", KOL_TIMER(#T "_ident"), type); \
    }

// Defines `prefix_del` ("~NAME" under the timer "NAME_del"), which may be
// refused by `refuse` and frees the object of class T with the free
// function given last (see kol_checked_destructor), and `prefix_ident`, and
// registers both (and their twins) in the group.
#define KOL_CHECKED_ROWS(group, prefix, NAME, T, type, refuse, ...)                                       \
    int prefix##_del(KOL_ARGS) {                                                                          \
        return kol_checked_destructor<T>(payload, interp, objc, objv, "~" #NAME, KOL_TIMER(#NAME "_del"), \
                                         type, refuse, __VA_ARGS__);                                      \
    }                                                                                                     \
    KOL_IDENT_COMMAND(prefix, NAME, type)                                                                 \
    KOL_COMMAND(group, prefix##_del, "~" #NAME);                                                          \
    KOL_COMMAND(group, prefix##_ident, #NAME "::ident")

// KOL_CHECKED_ROWS for a destructor that never refuses.
#define KOL_FREE_ROWS(group, prefix, NAME, T, type, ...) \
    KOL_CHECKED_ROWS(group, prefix, NAME, T, type, kol_never_refuse, __VA_ARGS__)

// A view's destructor command "~TYPE object": a view belongs to what lent
// it, so nothing is refused and nothing is freed here; `forget(obj)` drops
// the handle (or frees what the handle alone owns).
template <class T, class Forget>
int kol_view_destructor(KOL_ARGS, const char* name, AceTimer* timer, const char* type, Forget&& forget) {
    return kol_object_command<T>(payload, interp, objc, objv, name, timer, type, [&](KolHandle&, T* obj) {
        forget(obj);
        Tcl_ResetResult(interp);
        return TCL_OK;
    });
}

// KOL_FREE_ROWS for a view: its destructor command calls the function given
// last through kol_view_destructor.
#define KOL_VIEW_ROWS(group, prefix, NAME, T, type, ...)                                                     \
    int prefix##_del(KOL_ARGS) {                                                                             \
        return kol_view_destructor<T>(payload, interp, objc, objv, "~" #NAME, KOL_TIMER(#NAME "_del"), type, \
                                      __VA_ARGS__);                                                          \
    }                                                                                                        \
    KOL_IDENT_COMMAND(prefix, NAME, type)                                                                    \
    KOL_COMMAND(group, prefix##_del, "~" #NAME);                                                             \
    KOL_COMMAND(group, prefix##_ident, #NAME "::ident")

// KOL_FREE_ROWS for a type whose destructor command frees the object with
// plain delete.
#define KOL_DELETE_ROWS(group, prefix, T, type) \
    KOL_FREE_ROWS(group, prefix, T, T, type, [](T* x) { delete x; })

// A whole command: `declare(h)` declares its options and arguments,
// `work(h)` does the call and returns the setter's code.
template <class Declare, class Work>
int kol_command(KOL_ARGS, const char* name, AceTimer* timer, const KolOptionTable* options, Declare&& declare,
                Work&& work) {
    KolFrame f(interp, objc, objv, name, timer, options, payload);
    KolHandle& h = f.h;
    return kol_run(
        h, [&] { declare(h); }, [&] { return work(h); });
}
