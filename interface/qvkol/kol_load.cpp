// The package entry points and the group that identifies the build.
#include "kol/command.h"
#include "kol/kol.h"
#include "kol/row.h"
#include "seam/kol_engine.h"
#include "seam/kol_plugin.h"

#ifndef QV_BUILD_HOST
#define QV_BUILD_HOST "localhost"
#endif

KolModule qvkol = {0, nullptr, __FILE__, nullptr};
extern KolModule kol_session;
extern KolModule kol_session_result;
extern KolModule kol_combination;
extern KolModule kol_flexform;
// The text-level groups; kol_tera is exported as a data symbol.
extern "C" KolModule kol_tera;
extern KolModule kol_edit;
extern KolModule kol_auto;
extern KolModule kol_index;
extern KolModule kol_map;
extern KolModule kol_multi;
extern KolModule kol_word;
extern KolModule kol_result;
extern KolModule kol_base;
// The support groups of trees, heaps, platform services and base-library facilities.
extern KolModule kol_heap;
extern KolModule kol_file;
extern KolModule kol_strings;
extern KolModule kol_vesk;
extern KolModule kol_ace;
extern KolModule kol_damo;
extern KolModule kol_scripting;
extern KolModule kol_java;

namespace kol_load_cmds {
namespace {

// clang-format off
const KolRow rows[] = {
    {"quorvane_build_id", nullptr, nullptr, {}, KOL_DO(QV_BUILD_HOST ":" __DATE__ " " __TIME__), KOL_STRING,
     nullptr, KOL_NAME_TIMER},
    {"quorvane_build_type", nullptr, nullptr, {}, KOL_DO(""), KOL_STRING, nullptr, KOL_NAME_TIMER},
};
// clang-format on

}  // namespace
}  // namespace kol_load_cmds

KOL_ROWS(qvkol, kol_load_cmds::rows);
KOL_GROUP_COMMANDS(qvkol, "qvkol");

// Creates every group that exists nowhere yet in interp, in the fixed
// order of the groups; returns 0 whatever happens.
extern "C" int Qvcppt_components(Tcl_Interp* interp) {
    KolModule* const groups[] = {
        &Kol,         &qvkol,        &kol_tera,    &kol_edit,           &kol_auto, &kol_index,
        &kol_heap,    &kol_file,     &kol_map,     &kol_multi,          &kol_word, &kol_result,
        &kol_strings, &kol_vesk,     &kol_session, &kol_session_result, &kol_base, &kol_combination,
        &kol_ace,     &kol_flexform, &kol_damo,    &kol_scripting,      &kol_java};
    for (KolModule* g : groups) create_kol_commands(g, interp);
    return 0;
}

// Provides `package` (Qvcppt or Qvcpptd) in interp; the entry of the twin
// library libQvcpptd.so calls it, since Tcl loads one file for one package
// name only.
extern "C" int kol_package_init(Tcl_Interp* interp, const char* package);

namespace kol_load_cmds {
namespace {
int init(Tcl_Interp* interp, const char* package) {
    // This module and the kernel each hold their own pointer to the
    // interpreter's stubs table.
    if (!Tcl_InitStubs(interp, "8.6", 0) || kol_init_stubs(interp) != 0) return TCL_ERROR;
    Qvcppt_components(interp);
    // Before any user proc: what the interpreter has now is Tcl's library.
    kol_record_library_procs(interp);
    kol_set_method_interp(interp);
    return Tcl_PkgProvide(interp, package, "90.0");
}
}  // namespace
}  // namespace kol_load_cmds

extern "C" int Qvcppt_Init(Tcl_Interp* interp) {
    return kol_load_cmds::init(interp, "Qvcppt");
}

extern "C" int Qvcpptd_Init(Tcl_Interp* interp) {
    return kol_load_cmds::init(interp, "Qvcpptd");
}

extern "C" int kol_package_init(Tcl_Interp* interp, const char* package) {
    return kol_load_cmds::init(interp, package && *package ? package : "Qvcppt");
}
