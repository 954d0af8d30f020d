// Shared shapes of the class commands of the interface groups: the frame of a
// call with its name, timer and options, the destructor form "~TYPE object"
// and the check form "TYPE::ident ident".
#pragma once

#include <cstdint>

#include "kol/kol.h"

namespace kol_class {

// The frame of one call with its timer set.
struct Frame {
    Frame(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[], const char* name, AceTimer* timer,
          const KolOptionTable* options, void* payload)
        : h(interp, objc, objv, name, options, payload) {
        h.timer = timer;
    }
    KolHandle h;
};

// "~TYPE object": refuses lent handles; `release` may refuse too (it then
// sets the error and returns false) or frees the object, after which the
// handle is dropped.
template <class T, class Release>
int destructor(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[], void* payload, const char* name,
               AceTimer* timer, const char* type, Release&& release) {
    Frame f(interp, objc, objv, name, timer, nullptr, payload);
    KolHandle& h = f.h;
    T* obj = nullptr;
    return kol_run(
        h, [&] { obj = static_cast<T*>(h.get_object("object", KOL_REQUIRED, type, nullptr)); },
        [&] {
            if (!h.may_destroy(obj, type)) return TCL_ERROR;
            Tcl_ResetResult(interp);
            if (!release(h, obj)) return TCL_ERROR;
            kol_unregister_object(obj);
            Tcl_ResetResult(interp);
            return TCL_OK;
        });
}

// "TYPE::ident ident": checks the handle and returns it.
inline int ident(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[], void* payload, const char* name,
                 AceTimer* timer, const char* type) {
    Frame f(interp, objc, objv, name, timer, nullptr, payload);
    KolHandle& h = f.h;
    void* obj = nullptr;
    return kol_run(
        h, [&] { obj = h.get_object("ident", KOL_REQUIRED, type, nullptr); },
        [&] {
            Tcl_SetObjResult(interp, Tcl_NewWideIntObj(Tcl_WideInt(intptr_t(obj))));
            return TCL_OK;
        });
}

// Sets a refusal as the command's error with the code {KOL name what}.
inline int refuse(KolHandle& h, const char* what, const char* text) {
    Tcl_SetObjResult(h.interp, Tcl_NewStringObj(text, -1));
    Tcl_SetErrorCode(h.interp, "KOL", h.name, what, nullptr);
    return TCL_ERROR;
}

}  // namespace kol_class

// A timer made once per process under its name.
#define KOL_CLASS_TIMER(name)                        \
    []() {                                           \
        static AceTimer* t = AceTimer::get(name, 0); \
        return t;                                    \
    }()
#define KOL_CLASS_ARGS ClientData payload, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]
