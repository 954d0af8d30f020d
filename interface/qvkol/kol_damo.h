// Shared pieces of the data-management group: the type texts of its
// handles, the handlers the group's table registers, and the shapes its
// handlers share.
#pragma once

#include <utility>

#include "kol/command.h"
#include "kol/kol.h"

extern KolModule kol_damo;

// Type texts of the handles of the group (every data input is a DamoInput,
// every difference variant a DamoDiff).
namespace damo_type {
inline constexpr const char* input = "class DamoInput * __ptr64";
inline constexpr const char* extract = "class DamoExtract * __ptr64";
inline constexpr const char* field = "class DamoField * __ptr64";
inline constexpr const char* diff = "class DamoDiff * __ptr64";
inline constexpr const char* distribute = "class DamoDistribute * __ptr64";
inline constexpr const char* statistic = "class DamoStatistic * __ptr64";
inline constexpr const char* storage = "class DamoStorage * __ptr64";
inline constexpr const char* completer = "class DamoTableCompleter * __ptr64";
inline constexpr const char* json = "class DamoJson * __ptr64";
inline constexpr const char* json_lines = "class DamoJsonLines * __ptr64";
inline constexpr const char* xml = "class DamoXml * __ptr64";
inline constexpr const char* odbc = "class DamoODBCConnection * __ptr64";
inline constexpr const char* cache = "class WriteFileCache * __ptr64";
inline constexpr const char* base = "class DastBase * __ptr64";
inline constexpr const char* engine = "class RinEngine * __ptr64";
}  // namespace damo_type

// A method command on a handle of class T: "-help" (when given), the handle
// "obj", then `declare(h)`; `work(h, obj)` does the call and returns the
// setter's code.
template <class T, class Declare, class Work>
int damo_method(KOL_ARGS, const char* name, AceTimer* timer, const KolOptionTable* table,
                const HelpOption* help, const char* type, Declare&& declare, Work&& work) {
    KolFrame f(interp, objc, objv, name, timer, table, payload);
    KolHandle& h = f.h;
    T* obj = nullptr;
    return kol_run(
        h,
        [&] {
            if (help) h.option("-help", *help);
            obj = static_cast<T*>(h.get_object("obj", KOL_REQUIRED, type, nullptr));
            declare(h);
        },
        [&] { return work(h, obj); });
}

// The same with "-help" as the only option.
template <class T, class Declare, class Work>
int help_method(KOL_ARGS, const char* name, AceTimer* timer, const HelpOption* help, const char* type,
                Declare&& declare, Work&& work) {
    const KolOptionTable table = {{"-help", help}};
    return damo_method<T>(payload, interp, objc, objv, name, timer, &table, help, type,
                          std::forward<Declare>(declare), std::forward<Work>(work));
}

// A list of integers as an argument: every element must be an integer, else
// the argument is refused. The count, with the array in the call's arena (null
// for an empty or absent list).
int damo_get_ints(KolHandle& h, const char* name, int kind, int** out);
// The same for an option value already read as a Tcl object.
int damo_obj_ints(KolHandle& h, const char* name, Tcl_Obj* list, int** out);
// For commands whose words carry a password: an error's information keeps
// the command's name but not the words Tcl would quote. Returns code.
int damo_hide_words(Tcl_Interp* interp, int code);
// The words of the ODBC source commands: the options "-secure_pass" and
// "-key_file" (put both in the command's table under these names), then
// dataSource, user, pass and sql.
struct DamoOdbcArgs {
    static const TypeOption<const char*> secure_pass, key_file;
    void declare(KolHandle& h);
    const char *source = nullptr, *user = nullptr, *pass = nullptr, *sql = nullptr;
};
// The first byte of a one-character argument; the NUL byte for "".
inline char damo_char(const char* s) {
    return s ? s[0] : 0;
}

// The handlers of the group's table.
#define DAMO_HANDLER(f) int f(KOL_ARGS)
// Data inputs.
DAMO_HANDLER(damo_csv_input);
DAMO_HANDLER(damo_fixed_input);
DAMO_HANDLER(damo_json_input);
DAMO_HANDLER(damo_json_lines_input);
DAMO_HANDLER(damo_line_input);
DAMO_HANDLER(damo_odbc_input);
DAMO_HANDLER(damo_standard_input);
DAMO_HANDLER(damo_xml_input);
DAMO_HANDLER(damo_input_del);
DAMO_HANDLER(damo_input_eof);
DAMO_HANDLER(damo_input_get_error_num_fields);
DAMO_HANDLER(damo_input_get_field_list);
DAMO_HANDLER(damo_input_get_num_fields);
DAMO_HANDLER(damo_input_is_delete);
DAMO_HANDLER(damo_input_put_line);
DAMO_HANDLER(damo_input_read_header);
DAMO_HANDLER(damo_input_read_header_list);
DAMO_HANDLER(damo_input_read_line);
DAMO_HANDLER(damo_input_read_record);
DAMO_HANDLER(damo_input_read_source_line);
DAMO_HANDLER(damo_input_read_source_record);
DAMO_HANDLER(damo_input_set_error_correction);
DAMO_HANDLER(damo_input_set_num_fields);
// Extraction and output fields.
DAMO_HANDLER(damo_extract_new);
DAMO_HANDLER(damo_extract_del);
DAMO_HANDLER(damo_extract_ident);
DAMO_HANDLER(damo_extract_add_field);
DAMO_HANDLER(damo_extract_csv_file);
DAMO_HANDLER(damo_extract_exec_func);
DAMO_HANDLER(damo_extract_extract);
DAMO_HANDLER(damo_extract_extract_line);
DAMO_HANDLER(damo_extract_fixed_width);
DAMO_HANDLER(damo_extract_json_file);
DAMO_HANDLER(damo_extract_json_lines);
DAMO_HANDLER(damo_extract_odbc_conn);
DAMO_HANDLER(damo_extract_simple_file);
DAMO_HANDLER(damo_extract_xml_file);
DAMO_HANDLER(damo_field_new);
DAMO_HANDLER(damo_field_del);
DAMO_HANDLER(damo_field_ident);
DAMO_HANDLER(damo_field_add_subfield);
DAMO_HANDLER(damo_field_set_concat);
DAMO_HANDLER(damo_field_set_source);
DAMO_HANDLER(damo_field_set_statistic);
DAMO_HANDLER(damo_field_set_transform);
DAMO_HANDLER(damo_field_set_use_cache);
DAMO_HANDLER(damo_field_set_use_control);
// Difference files and table completion.
DAMO_HANDLER(damo_diff_new);
DAMO_HANDLER(damo_diff_del);
DAMO_HANDLER(damo_diff_ident);
DAMO_HANDLER(damo_create_dimension_diff);
DAMO_HANDLER(damo_create_relation_diff);
DAMO_HANDLER(damo_diff_add_cascading_deletions);
DAMO_HANDLER(damo_diff_add_diff);
DAMO_HANDLER(damo_diff_add_file);
DAMO_HANDLER(damo_diff_close_debug_file);
DAMO_HANDLER(damo_diff_init_dimension_diff);
DAMO_HANDLER(damo_diff_init_relation_diff);
DAMO_HANDLER(damo_diff_set_debug_file);
DAMO_HANDLER(damo_diff_set_del_file);
DAMO_HANDLER(damo_diff_set_explicit_del_file);
DAMO_HANDLER(damo_diff_update);
DAMO_HANDLER(damo_completer_new);
DAMO_HANDLER(damo_completer_del);
DAMO_HANDLER(damo_completer_ident);
DAMO_HANDLER(damo_completer_delete_entries);
DAMO_HANDLER(damo_completer_dump_delset);
DAMO_HANDLER(damo_completer_run);
DAMO_HANDLER(damo_completer_set_main_base);
// Distribution, statistics, storage, structured sources, ODBC and output-file caches.
DAMO_HANDLER(damo_distribute_new);
DAMO_HANDLER(damo_distribute_del);
DAMO_HANDLER(damo_distribute_ident);
DAMO_HANDLER(damo_statistic_del);
DAMO_HANDLER(damo_statistic_ident);
DAMO_HANDLER(damo_storage_del);
DAMO_HANDLER(damo_storage_ident);
DAMO_HANDLER(damo_json_new);
DAMO_HANDLER(damo_json_del);
DAMO_HANDLER(damo_json_ident);
DAMO_HANDLER(damo_json_init);
DAMO_HANDLER(damo_json_get_schema);
DAMO_HANDLER(damo_json_lines_new);
DAMO_HANDLER(damo_json_lines_del);
DAMO_HANDLER(damo_json_lines_ident);
DAMO_HANDLER(damo_json_lines_init);
DAMO_HANDLER(damo_json_lines_get_schema);
DAMO_HANDLER(damo_xml_new);
DAMO_HANDLER(damo_xml_del);
DAMO_HANDLER(damo_xml_ident);
DAMO_HANDLER(damo_xml_get_encoding);
DAMO_HANDLER(damo_xml_get_namespaces);
DAMO_HANDLER(damo_xml_get_schema);
DAMO_HANDLER(damo_odbc_new);
DAMO_HANDLER(damo_odbc_del);
DAMO_HANDLER(damo_odbc_ident);
DAMO_HANDLER(damo_odbc_encrypt_odbc_password);
DAMO_HANDLER(damo_odbc_list_data_sources);
DAMO_HANDLER(damo_cache_new);
DAMO_HANDLER(damo_cache_del);
DAMO_HANDLER(damo_cache_ident);
DAMO_HANDLER(damo_cache_close);
DAMO_HANDLER(damo_cache_put_string);
