// The one scripting interpreter of a seam test process: the package's
// command groups are those of the first interpreter that loads the package,
// the plug-in interpreter that of the most recent one; this is the only one. The interpreter lives on a thread of
// its own; the test calls Tcl through its own stubs table, bound there, and
// runs its Tcl code on that thread (seam_tcl).
#pragma once

#include <tcl.h>

#include <functional>
#include <string>

#include "seam/kol_engine.h"
#include "seam/kol_plugin.h"

inline Tcl_Interp* seam_test_interp() {
    static Tcl_Interp* interp = [] {
        Tcl_Interp* i = kol_create_scripting_interp();
        bool stubs = false;
        kol_interp_call(i, [&] { stubs = Tcl_InitStubs(i, "8.6", 0) != nullptr; });
        return stubs ? i : nullptr;
    }();
    return interp;
}

// Runs work with the test interpreter on its thread.
inline void seam_tcl(const std::function<void(Tcl_Interp*)>& work) {
    Tcl_Interp* i = seam_test_interp();
    kol_interp_call(i, [&] { work(i); });
}

// Evaluates script at global level on the interpreter's thread; the result
// text (rc set when given).
inline std::string seam_eval(const char* script, int* rc = nullptr) {
    std::string result;
    seam_tcl([&](Tcl_Interp* i) {
        const int code = Tcl_EvalEx(i, script, -1, TCL_EVAL_GLOBAL);
        if (rc) *rc = code;
        result = Tcl_GetStringResult(i);
    });
    return result;
}

// A global variable's value, "<unset>" when it has none.
inline std::string seam_var(const char* name) {
    std::string value = "<unset>";
    seam_tcl([&](Tcl_Interp* i) {
        if (const char* v = Tcl_GetVar2(i, name, nullptr, TCL_GLOBAL_ONLY)) value = v;
    });
    return value;
}
