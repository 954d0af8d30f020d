// The base group: bases, field methods, strategies, detectors, the base
// wizard, alias-generation results and the process-wide resource settings.
// Every command is registered with its "Kol::" twin by the kol_base_*.cpp
// file that binds it, most of them as rows.
#include "kol_base.h"

KolModule kol_base = {0, nullptr, __FILE__, nullptr};

KOL_GROUP_COMMANDS(kol_base, "kol_base");
