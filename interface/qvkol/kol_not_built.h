// Commands of a group whose handlers come later. They are registered now,
// so a group's command count and its cancel hold from the start; a call
// fails with "Command '%s' is not built yet" and the error code
// {KOL name NOT_BUILT}, and the twin answers an empty parameter list.
#pragma once

#include <string>

#include "kol/kol.h"

inline int kol_not_built(const char* name, ClientData payload, Tcl_Interp* interp, int, Tcl_Obj* const[]) {
    if (payload == kol_twin_payload) {
        Tcl_ResetResult(interp);
        return TCL_OK;
    }
    const std::string text = "Command '" + std::string(name) + "' is not built yet";
    Tcl_SetObjResult(interp, Tcl_NewStringObj(text.c_str(), -1));
    Tcl_SetErrorCode(interp, "KOL", name, "NOT_BUILT", nullptr);
    return TCL_ERROR;
}

#define KOL_NOT_BUILT(group, name)                                   \
    KOL_COMMAND(                                                     \
        group,                                                       \
        [](ClientData p, Tcl_Interp* i, int c, Tcl_Obj* const v[]) { \
            return kol_not_built(name, p, i, c, v);                  \
        },                                                           \
        name)
