// The data-management group. Its commands are in kol_damo_*.cpp by area,
// each file registering its own; here stand the group and its group
// commands.
#include <tcl.h>

#include "kol/kol.h"
#include "kol_damo.h"

KolModule kol_damo = {0, nullptr, __FILE__, nullptr};

KOL_GROUP_COMMANDS(kol_damo, "kol_damo");
