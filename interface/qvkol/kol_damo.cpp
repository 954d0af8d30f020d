// The data-management group: the rows of its commands are in
// kol_damo_*.cpp by area; this table registers the commands that are no
// rows (destructors, idents and the constructors that read their words
// themselves), one line per command, each also under its "Kol::" twin.
#include <tcl.h>

#include "kol/kol.h"
#include "kol_damo.h"

KolModule kol_damo = {0, nullptr, __FILE__, nullptr};

// Data inputs.
KOL_COMMAND(kol_damo, damo_input_del, "~DamoInput");
// Difference files.
KOL_COMMAND(kol_damo, damo_diff_del, "~DamoDiff");
KOL_COMMAND(kol_damo, damo_diff_ident, "DamoDiff::ident");
// Distribution.
KOL_COMMAND(kol_damo, damo_distribute_new, "DamoDistribute");
KOL_COMMAND(kol_damo, damo_distribute_del, "~DamoDistribute");
KOL_COMMAND(kol_damo, damo_distribute_ident, "DamoDistribute::ident");
// Extraction.
KOL_COMMAND(kol_damo, damo_extract_del, "~DamoExtract");
KOL_COMMAND(kol_damo, damo_extract_ident, "DamoExtract::ident");
// Output fields.
KOL_COMMAND(kol_damo, damo_field_del, "~DamoField");
KOL_COMMAND(kol_damo, damo_field_ident, "DamoField::ident");
// JSON, JSON Lines and XML structure.
KOL_COMMAND(kol_damo, damo_json_del, "~DamoJson");
KOL_COMMAND(kol_damo, damo_json_ident, "DamoJson::ident");
KOL_COMMAND(kol_damo, damo_json_lines_del, "~DamoJsonLines");
KOL_COMMAND(kol_damo, damo_json_lines_ident, "DamoJsonLines::ident");
KOL_COMMAND(kol_damo, damo_xml_del, "~DamoXml");
KOL_COMMAND(kol_damo, damo_xml_ident, "DamoXml::ident");
// ODBC connections.
KOL_COMMAND(kol_damo, damo_odbc_del, "~DamoODBCConnection");
KOL_COMMAND(kol_damo, damo_odbc_ident, "DamoODBCConnection::ident");
// Statistics.
KOL_COMMAND(kol_damo, damo_statistic_del, "~DamoStatistic");
KOL_COMMAND(kol_damo, damo_statistic_ident, "DamoStatistic::ident");
// Storage variables.
KOL_COMMAND(kol_damo, damo_storage_del, "~DamoStorage");
KOL_COMMAND(kol_damo, damo_storage_ident, "DamoStorage::ident");
// Table completion.
KOL_COMMAND(kol_damo, damo_completer_new, "DamoTableCompleter");
KOL_COMMAND(kol_damo, damo_completer_del, "~DamoTableCompleter");
KOL_COMMAND(kol_damo, damo_completer_ident, "DamoTableCompleter::ident");
// Output-file caches.
KOL_COMMAND(kol_damo, damo_cache_del, "~WriteFileCache");
KOL_COMMAND(kol_damo, damo_cache_ident, "WriteFileCache::ident");
// The group commands.
KOL_GROUP_COMMANDS(kol_damo, "kol_damo");
