// The data-management group. Its commands are in kol_damo_*.cpp by area,
// each file registering its own; this table registers the hand-written
// commands of kol_damo_stat.cpp and the group commands, one line per
// command, each also under its "Kol::" twin.
#include <tcl.h>

#include "kol/kol.h"
#include "kol_damo.h"

KolModule kol_damo = {0, nullptr, __FILE__, nullptr};

// Distribution.
KOL_COMMAND(kol_damo, damo_distribute_new, "DamoDistribute");
KOL_COMMAND(kol_damo, damo_distribute_del, "~DamoDistribute");
KOL_COMMAND(kol_damo, damo_distribute_ident, "DamoDistribute::ident");
// Statistics.
KOL_COMMAND(kol_damo, damo_statistic_del, "~DamoStatistic");
KOL_COMMAND(kol_damo, damo_statistic_ident, "DamoStatistic::ident");
// Storage variables.
KOL_COMMAND(kol_damo, damo_storage_del, "~DamoStorage");
KOL_COMMAND(kol_damo, damo_storage_ident, "DamoStorage::ident");
// The group commands.
KOL_GROUP_COMMANDS(kol_damo, "kol_damo");
