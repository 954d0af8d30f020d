// The data-management group: its table of commands, one line per command
// (each also registered under its "Kol::" twin), and the argument helpers
// its handlers share. The handlers live in kol_damo_*.cpp by area.
#include <tcl.h>

#include "kol/kol.h"
#include "kol_damo.h"

KolModule kol_damo = {0, nullptr, __FILE__, nullptr};

namespace {
// Refuses the argument `name` as no list of integers.
int refuse_ints(KolHandle& h, const char* name) {
    h.error = 1;
    h.error_text = "Expected a list of integers for";
    h.failing_arg = name;
    return 0;
}
}  // namespace

int damo_obj_ints(KolHandle& h, const char* name, Tcl_Obj* list, int** out) {
    *out = nullptr;
    if (h.mode != KOL_PARSE || h.error || !list) return 0;
    int n = 0;
    Tcl_Obj** items = nullptr;
    if (Tcl_ListObjGetElements(nullptr, list, &n, &items) != TCL_OK) return refuse_ints(h, name);
    if (n == 0) return 0;
    int* v = static_cast<int*>(h.arena.malloc(int64_t(n) * int64_t(sizeof(int))));
    for (int i = 0; i < n; i++)
        if (Tcl_GetIntFromObj(nullptr, items[i], &v[i]) != TCL_OK) return refuse_ints(h, name);
    *out = v;
    return n;
}

int damo_hide_words(Tcl_Interp* interp, int code) {
    if (code != TCL_ERROR) return code;
    // The error information so far names the command, never its words.
    // Setting it through the return options marks the error as logged, so
    // Tcl adds no "while executing" line quoting the evaluated words (which
    // hold the values when the command was built as a list).
    Tcl_Obj* options = Tcl_GetReturnOptions(interp, TCL_ERROR);
    Tcl_IncrRefCount(options);
    Tcl_Obj* key = Tcl_NewStringObj("-errorinfo", -1);
    Tcl_IncrRefCount(key);
    Tcl_Obj* info = nullptr;
    Tcl_DictObjGet(nullptr, options, key, &info);
    int length = 0;
    if (info) Tcl_GetStringFromObj(info, &length);
    if (length == 0) Tcl_DictObjPut(nullptr, options, key, Tcl_DuplicateObj(Tcl_GetObjResult(interp)));
    Tcl_Obj* result = Tcl_GetObjResult(interp);
    Tcl_IncrRefCount(result);
    code = Tcl_SetReturnOptions(interp, options);
    Tcl_SetObjResult(interp, result);
    Tcl_DecrRefCount(result);
    Tcl_DecrRefCount(key);
    Tcl_DecrRefCount(options);
    return code;
}

const TypeOption<const char*> DamoOdbcArgs::secure_pass(nullptr);
const TypeOption<const char*> DamoOdbcArgs::key_file(nullptr);

void DamoOdbcArgs::declare(KolHandle& h) {
    h.option("-secure_pass", secure_pass);
    h.option("-key_file", key_file);
    source = h.get_string("dataSource", KOL_REQUIRED, nullptr);
    user = h.get_string("user", KOL_REQUIRED, nullptr);
    pass = h.get_string("pass", KOL_REQUIRED, nullptr);
    sql = h.get_string("sql", KOL_REQUIRED, nullptr);
}

int damo_get_ints(KolHandle& h, const char* name, int kind, int** out) {
    return damo_obj_ints(h, name, h.get_obj(name, kind, nullptr), out);
}

// ---------------------------------------------------------------- the table

// Data inputs: the eight constructors and the commands of every input.
KOL_COMMAND(kol_damo, damo_csv_input, "DamoCsvInput");
KOL_COMMAND(kol_damo, damo_fixed_input, "DamoFixedInput");
KOL_COMMAND(kol_damo, damo_json_input, "DamoJsonInput");
KOL_COMMAND(kol_damo, damo_json_lines_input, "DamoJsonLinesInput");
KOL_COMMAND(kol_damo, damo_line_input, "DamoLineInput");
KOL_COMMAND(kol_damo, damo_odbc_input, "DamoOdbcInput");
KOL_COMMAND(kol_damo, damo_standard_input, "DamoStandardInput");
KOL_COMMAND(kol_damo, damo_xml_input, "DamoXmlInput");
KOL_COMMAND(kol_damo, damo_input_del, "~DamoInput");
KOL_COMMAND(kol_damo, damo_input_eof, "DamoInput::eof");
KOL_COMMAND(kol_damo, damo_input_get_error_num_fields, "DamoInput::get_error_num_fields");
KOL_COMMAND(kol_damo, damo_input_get_field_list, "DamoInput::get_field_list");
KOL_COMMAND(kol_damo, damo_input_get_num_fields, "DamoInput::get_num_fields");
KOL_COMMAND(kol_damo, damo_input_is_delete, "DamoInput::is_delete");
KOL_COMMAND(kol_damo, damo_input_put_line, "DamoInput::put_line");
KOL_COMMAND(kol_damo, damo_input_read_header, "DamoInput::read_header");
KOL_COMMAND(kol_damo, damo_input_read_header_list, "DamoInput::read_header_list");
KOL_COMMAND(kol_damo, damo_input_read_line, "DamoInput::read_line");
KOL_COMMAND(kol_damo, damo_input_read_record, "DamoInput::read_record");
KOL_COMMAND(kol_damo, damo_input_read_source_line, "DamoInput::read_source_line");
KOL_COMMAND(kol_damo, damo_input_read_source_record, "DamoInput::read_source_record");
KOL_COMMAND(kol_damo, damo_input_set_error_correction, "DamoInput::set_error_correction");
KOL_COMMAND(kol_damo, damo_input_set_num_fields, "DamoInput::set_num_fields");
// Difference files.
KOL_COMMAND(kol_damo, damo_diff_new, "DamoDiff");
KOL_COMMAND(kol_damo, damo_diff_del, "~DamoDiff");
KOL_COMMAND(kol_damo, damo_diff_ident, "DamoDiff::ident");
KOL_COMMAND(kol_damo, damo_diff_add_cascading_deletions, "DamoDiff::add_cascading_deletions");
KOL_COMMAND(kol_damo, damo_diff_add_diff, "DamoDiff::add_diff");
KOL_COMMAND(kol_damo, damo_diff_add_file, "DamoDiff::add_file");
KOL_COMMAND(kol_damo, damo_diff_close_debug_file, "DamoDiff::close_debug_file");
KOL_COMMAND(kol_damo, damo_diff_init_dimension_diff, "DamoDiff::init_dimension_diff");
KOL_COMMAND(kol_damo, damo_diff_init_relation_diff, "DamoDiff::init_relation_diff");
KOL_COMMAND(kol_damo, damo_diff_set_debug_file, "DamoDiff::set_debug_file");
KOL_COMMAND(kol_damo, damo_diff_set_del_file, "DamoDiff::set_del_file");
KOL_COMMAND(kol_damo, damo_diff_set_explicit_del_file, "DamoDiff::set_explicit_del_file");
KOL_COMMAND(kol_damo, damo_diff_update, "DamoDiff::update");
KOL_COMMAND(kol_damo, damo_create_dimension_diff, "create_damo_dimension_diff");
KOL_COMMAND(kol_damo, damo_create_relation_diff, "create_damo_relation_diff");
// Distribution.
KOL_COMMAND(kol_damo, damo_distribute_new, "DamoDistribute");
KOL_COMMAND(kol_damo, damo_distribute_del, "~DamoDistribute");
KOL_COMMAND(kol_damo, damo_distribute_ident, "DamoDistribute::ident");
// Extraction.
KOL_COMMAND(kol_damo, damo_extract_new, "DamoExtract");
KOL_COMMAND(kol_damo, damo_extract_del, "~DamoExtract");
KOL_COMMAND(kol_damo, damo_extract_ident, "DamoExtract::ident");
KOL_COMMAND(kol_damo, damo_extract_add_field, "DamoExtract::add_field");
KOL_COMMAND(kol_damo, damo_extract_csv_file, "DamoExtract::csv_file");
KOL_COMMAND(kol_damo, damo_extract_exec_func, "DamoExtract::exec_func");
KOL_COMMAND(kol_damo, damo_extract_extract, "DamoExtract::extract");
KOL_COMMAND(kol_damo, damo_extract_extract_line, "DamoExtract::extract_line");
KOL_COMMAND(kol_damo, damo_extract_fixed_width, "DamoExtract::fixed_width");
KOL_COMMAND(kol_damo, damo_extract_json_file, "DamoExtract::json_file");
KOL_COMMAND(kol_damo, damo_extract_json_lines, "DamoExtract::json_lines");
KOL_COMMAND(kol_damo, damo_extract_odbc_conn, "DamoExtract::odbc_conn");
KOL_COMMAND(kol_damo, damo_extract_simple_file, "DamoExtract::simple_file");
KOL_COMMAND(kol_damo, damo_extract_xml_file, "DamoExtract::xml_file");
// Output fields.
KOL_COMMAND(kol_damo, damo_field_new, "DamoField");
KOL_COMMAND(kol_damo, damo_field_del, "~DamoField");
KOL_COMMAND(kol_damo, damo_field_ident, "DamoField::ident");
KOL_COMMAND(kol_damo, damo_field_add_subfield, "DamoField::add_subfield");
KOL_COMMAND(kol_damo, damo_field_set_concat, "DamoField::set_concat");
KOL_COMMAND(kol_damo, damo_field_set_source, "DamoField::set_source");
KOL_COMMAND(kol_damo, damo_field_set_statistic, "DamoField::set_statistic");
KOL_COMMAND(kol_damo, damo_field_set_transform, "DamoField::set_transform");
KOL_COMMAND(kol_damo, damo_field_set_use_cache, "DamoField::set_use_cache");
KOL_COMMAND(kol_damo, damo_field_set_use_control, "DamoField::set_use_control");
// JSON, JSON Lines and XML structure.
KOL_COMMAND(kol_damo, damo_json_new, "DamoJson");
KOL_COMMAND(kol_damo, damo_json_del, "~DamoJson");
KOL_COMMAND(kol_damo, damo_json_ident, "DamoJson::ident");
KOL_COMMAND(kol_damo, damo_json_init, "DamoJson::init");
KOL_COMMAND(kol_damo, damo_json_get_schema, "DamoJson::get_schema");
KOL_COMMAND(kol_damo, damo_json_lines_new, "DamoJsonLines");
KOL_COMMAND(kol_damo, damo_json_lines_del, "~DamoJsonLines");
KOL_COMMAND(kol_damo, damo_json_lines_ident, "DamoJsonLines::ident");
KOL_COMMAND(kol_damo, damo_json_lines_init, "DamoJsonLines::init");
KOL_COMMAND(kol_damo, damo_json_lines_get_schema, "DamoJsonLines::get_schema");
KOL_COMMAND(kol_damo, damo_xml_new, "DamoXml");
KOL_COMMAND(kol_damo, damo_xml_del, "~DamoXml");
KOL_COMMAND(kol_damo, damo_xml_ident, "DamoXml::ident");
KOL_COMMAND(kol_damo, damo_xml_get_encoding, "DamoXml::get_encoding");
KOL_COMMAND(kol_damo, damo_xml_get_namespaces, "DamoXml::get_namespaces");
KOL_COMMAND(kol_damo, damo_xml_get_schema, "DamoXml::get_schema");
// ODBC connections.
KOL_COMMAND(kol_damo, damo_odbc_new, "DamoODBCConnection");
KOL_COMMAND(kol_damo, damo_odbc_del, "~DamoODBCConnection");
KOL_COMMAND(kol_damo, damo_odbc_ident, "DamoODBCConnection::ident");
KOL_COMMAND(kol_damo, damo_odbc_encrypt_odbc_password, "DamoODBCConnection::encrypt_odbc_password");
KOL_COMMAND(kol_damo, damo_odbc_list_data_sources, "DamoODBCConnection::listDataSources");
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
KOL_COMMAND(kol_damo, damo_completer_delete_entries, "DamoTableCompleter::delete_entries");
KOL_COMMAND(kol_damo, damo_completer_dump_delset, "DamoTableCompleter::dump_delset");
KOL_COMMAND(kol_damo, damo_completer_run, "DamoTableCompleter::run");
KOL_COMMAND(kol_damo, damo_completer_set_main_base, "DamoTableCompleter::set_main_base");
// Output-file caches.
KOL_COMMAND(kol_damo, damo_cache_new, "WriteFileCache");
KOL_COMMAND(kol_damo, damo_cache_del, "~WriteFileCache");
KOL_COMMAND(kol_damo, damo_cache_ident, "WriteFileCache::ident");
KOL_COMMAND(kol_damo, damo_cache_close, "WriteFileCache::close");
KOL_COMMAND(kol_damo, damo_cache_put_string, "WriteFileCache::put_string");
// The group commands.
KOL_GROUP_COMMANDS(kol_damo, "kol_damo");
