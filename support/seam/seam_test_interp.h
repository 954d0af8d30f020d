// The one scripting interpreter of a seam test process: the package's
// command groups and the plug-in interpreter are those of the first
// interpreter that loads the package. The test calls Tcl through its own
// stubs table, bound here.
#pragma once

#include <tcl.h>

#include "seam/kol_engine.h"

inline Tcl_Interp* seam_test_interp() {
    static Tcl_Interp* interp = [] {
        Tcl_Interp* i = kol_create_scripting_interp();
        return Tcl_InitStubs(i, "8.6", 0) ? i : nullptr;
    }();
    return interp;
}
