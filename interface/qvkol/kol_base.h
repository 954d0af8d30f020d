// The base group's shared pieces: the registry type texts of its classes
// and the hand-over of methods and detectors to their new owners. Each
// kol_base_*.cpp file registers its own rows and commands in kol_base.
#pragma once

#include "kol/command.h"
#include "kol/kol.h"
#include "kol/row.h"

extern KolModule kol_base;

namespace kol_base_types {
inline const char* const base = "class DastBase * __ptr64";
inline const char* const method = "class DastBaseMethod * __ptr64";
inline const char* const detector = "class DastDetectorInterface * __ptr64";
inline const char* const multi = "class DastMultiBase * __ptr64";
inline const char* const wizard = "class DastBaseWizard * __ptr64";
inline const char* const alias_result = "class DastAliasGenResult * __ptr64";
inline const char* const parallel = "class DastParallelResource * __ptr64";
inline const char* const resource = "class DastResource * __ptr64";
inline const char* const reporter = "class AceReporter * __ptr64";
}  // namespace kol_base_types

// Refuses obj when it may not pass to a new owner: an object that a base or
// a strategy already owns throws the refusal "%s is owned by a base" (or
// "... by a strategy") with error code {KOL name OWNED}.
void kol_base_check_take(const void* obj);
// Records obj as lent by owner: its handle stays usable while the owner's
// handle lives and is dropped with it.
void kol_base_take(const void* obj, const char* type, const void* owner);

// The strings of a list in the call's arena; the count, 0 for none or a
// value that is no list (Tcl's message is dropped).
int kol_base_strings(KolHandle& h, Tcl_Obj* list, const char*** out);

class TeraMap;
// Compiles a mapping configuration (a list of {key ?value?} elements) for
// "utf-8" into map. 0; -1 (reported) on failure.
int kol_configure_mapping_options(Tcl_Interp* interp, TeraMap* map, Tcl_Obj* configuration);
