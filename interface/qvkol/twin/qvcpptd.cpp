// libQvcpptd.so: the package Qvcpptd as a file of its own.
//
// Tcl's load takes one file for one package name only: once libQvcppt.so is
// loaded as Qvcppt, loading it again as Qvcpptd is refused ("file ... is
// already loaded for package ..."). This file carries the Qvcpptd entry and
// hands the interpreter to libQvcppt.so, which it links, so both names share
// one library, one kernel and one set of commands.
struct Tcl_Interp;

extern "C" int kol_package_init(Tcl_Interp* interp, const char* package);

extern "C" __attribute__((visibility("default"))) int Qvcpptd_Init(Tcl_Interp* interp) {
    return kol_package_init(interp, "Qvcpptd");
}
