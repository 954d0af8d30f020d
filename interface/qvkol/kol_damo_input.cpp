// The data-input commands: the eight input constructors (every input is
// recorded as a DamoInput) and the commands that read any input.
//
// Reading: a record with a wrong number of fields that no error correction
// mends fails every read command with "No error correction enabled" (the
// record is consumed, and the next read goes on after it); the end of the
// source, an empty line and a missing header give the empty text.
//
// Passwords of the ODBC input reach the kernel only: no message of this
// file quotes an argument's value.
#include <cstdint>
#include <string>

#include "ace/core/exception.h"
#include "damo/input/input.h"
#include "damo/source/json_input.h"
#include "damo/source/odbc.h"
#include "damo/source/xml_input.h"

#include "kol/convert.h"
#include "kol/row.h"
#include "kol_damo.h"

namespace kol_damo_input_cmds {
namespace {

using damo_type::input;

// The input keeps the reporter it is made with: the reporter may not go first.
DamoInput* kept(KolCall& c, DamoInput* in) {
    AceReporter* r = c.obj<AceReporter>("rep");
    if (in && r) kol_hold_object(r, in);
    return in;
}

constexpr auto reader = kol_self<DamoInput>;

enum ReadKind { READ_RECORD, READ_SOURCE, READ_HEADER };

// One read; false when it gave no record (the end, an empty line, no
// header). A record that no error correction mends fails.
bool read_one(DamoInput* in, int kind) {
    int64_t number = 0;
    const int64_t rc =
        kind == READ_HEADER ? in->read_header(&number) : in->read_record(&number, kind == READ_SOURCE);
    if (rc == -2) throw AceException("No error correction enabled");
    return rc >= 1 && number >= 0;
}

// The fields of the current record as a list.
int set_fields(KolHandle& h, DamoInput* in) {
    return h.set_obj_result(kol_list(in->get_num_fields(), [&](int i) {
        const char* v = in->field(i);
        return Tcl_NewStringObj(v ? v : "", -1);
    }));
}

// The read commands returning one text: -raw, then the join character.
const char* read_text(KolCall& c, int kind) {
    if (!read_one(reader(c), kind)) return "";
    // The NUL separator ends the text after the first field.
    const char joiner = damo_char(c.str("joinchar"));
    if (!joiner) return reader(c)->field(0) ? reader(c)->field(0) : "";
    return reader(c)->join_fields(joiner, &c.h.arena, reader(c)->get_num_fields());
}

// The read commands returning a list: -raw only.
int read_list(KolCall& c, int kind) {
    return read_one(reader(c), kind) ? set_fields(c.h, reader(c)) : c.h.set_string_result("");
}

constexpr unsigned hf = KOL_HELP_FIRST;
constexpr unsigned unchecked = KOL_HELP_FIRST | KOL_UNCHECKED;
constexpr KolWord file = kol::str("file"), data_source = kol::str("dataSource"), sep = kol::str("field_sep"),
                  rep = kol::obj("rep", kol_option_type<AceReporter*>).optional(), raw = kol::flag("-raw", 0),
                  join = kol::str("joinchar", "\t").optional();

#define RAW_HELP "\n(raw)      String is in source encoding"
#define JOIN_HELP RAW_HELP "\n(joinchar) ASCII character for separating the fields"

// clang-format off
const KolRow rows[] = {
    // ---------------------------------------------------------------- constructors
    {"DamoCsvInput", nullptr,
     "Construct input object for CSV source reading.\nThe allowed maximum field size is 1000000 characters.",
     {file, sep, kol::str("text_quote"), kol::str("escape_char"), rep},
     KOL_DO(kept(c, create_damo_csv_input(c.str("file"), damo_char(c.str("field_sep")),
                                          damo_char(c.str("text_quote")), damo_char(c.str("escape_char")),
                                          c.obj<AceReporter>("rep")))),
     KOL_OWNED, input, KOL_NAME_TIMER},
    {"DamoFixedInput", nullptr, "Construct input object for fixed width files",
     {data_source, kol::ints("tab_stops"), rep},
     KOL_DO(kept(c, create_damo_fixed_input(c.str("dataSource"), c.num("tab_stops"), c.obj<int>("tab_stops"),
                                            c.obj<AceReporter>("rep")))),
     KOL_OWNED, input, KOL_NAME_TIMER},
    {"DamoJsonInput", nullptr, "Construct input object for JSON files",
     {file, kol::str("jmespath_record"), kol::tcl("jmespath_fields"), rep},
     [](KolCall& c) -> KolOut {
         const char** paths = nullptr;
         const int count = c.h.get_string_list(c.tcl("jmespath_fields"), &paths);
         return kept(c, create_damo_json_input(c.str("file"), c.str("jmespath_record"), paths, count,
                                               c.obj<AceReporter>("rep")));
     }, KOL_OWNED, input, KOL_NAME_TIMER},
    {"DamoJsonLinesInput", nullptr, "Construct input object for JSON Lines files",
     {file, kol::tcl("jmespath_fields"), rep},
     [](KolCall& c) -> KolOut {
         const char** paths = nullptr;
         const int count = c.h.get_string_list(c.tcl("jmespath_fields"), &paths);
         return kept(c, create_damo_json_lines_input(c.str("file"), paths, count, c.obj<AceReporter>("rep")));
     }, KOL_OWNED, input, KOL_NAME_TIMER},
    {"DamoLineInput", nullptr, "Construct line input object for instant update",
     {sep, kol::num("num_fields"), rep},
     KOL_DO(kept(c, create_damo_line_input(damo_char(c.str("field_sep")), c.num("num_fields"),
                                           c.obj<AceReporter>("rep")))),
     KOL_OWNED, input, KOL_NAME_TIMER},
    {"DamoOdbcInput", nullptr, "Construct input object for ODBC source reading", {DAMO_ODBC_WORDS, rep},
     KOL_DO(kept(c, create_damo_odbc_input(c.str("dataSource"), c.str("user"), c.str("pass"),
                                           c.str("-secure_pass"), c.str("-key_file"), c.str("sql"),
                                           c.obj<AceReporter>("rep")))),
     KOL_OWNED, input, KOL_NAME_TIMER | KOL_HIDE_WORDS},
    {"DamoStandardInput", nullptr, "Construct standard input object for variable width fields",
     {data_source, sep, rep, kol::num("num_fields").optional()},
     KOL_DO(kept(c, create_damo_standard_input(c.str("dataSource"), damo_char(c.str("field_sep")),
                                               c.obj<AceReporter>("rep"), c.num("num_fields")))),
     KOL_OWNED, input, KOL_NAME_TIMER},
    {"DamoXmlInput", nullptr, "Construct input object for XML files",
     {file, kol::str("xpath_record"), kol::tcl("xpath_fields"), kol::tcl("xpath_namespaces"), rep},
     [](KolCall& c) -> KolOut {
         const char **paths = nullptr, **spaces = nullptr;
         const int count = c.h.get_string_list(c.tcl("xpath_fields"), &paths);
         const int numSpaces = c.h.get_string_list(c.tcl("xpath_namespaces"), &spaces);
         return kept(c, create_damo_xml_input(c.str("file"), c.str("xpath_record"), paths, count, spaces,
                                              numSpaces, c.obj<AceReporter>("rep")));
     }, KOL_OWNED, input, KOL_NAME_TIMER},

    // ---------------------------------------------------------------- reading
    {"DamoInput::eof", input, "Returns true (1) if the end-of-file is reached.", {},
     KOL_DO(reader(c)->eof()), KOL_INT, nullptr, unchecked},
    {"DamoInput::get_error_num_fields", input,
     "Returns the number of fields that were read on error.\nIf -1 is returned, the number of fields was "
     "correct.\nElse is returns the number of fields that were read and corrected.", {},
     KOL_DO(reader(c)->get_error_num_fields()), KOL_INT, nullptr, unchecked},
    {"DamoInput::get_field_list", input, "Returns list of fields for current record.", {},
     KOL_DO(set_fields(c.h, reader(c))), KOL_CODE, nullptr, hf},
    {"DamoInput::get_num_fields", input, "Returns the expected number of fields in this source.", {},
     KOL_DO(reader(c)->get_num_fields()), KOL_INT, nullptr, unchecked},
    {"DamoInput::is_delete", input, "Returns whether the current record is a deletion", {},
     KOL_DO(reader(c)->is_delete()), KOL_INT, nullptr, hf},
    {"DamoInput::put_line", input,
     "Sets an input line (only implemented in DamoLineInput).\n(line) Input line",
     {kol::str("line")}, KOL_DO(reader(c)->put_line(c.str("line"))), KOL_INT, nullptr, unchecked},
    {"DamoInput::read_header", input,
     "Read header from source. Does the same as read_line." JOIN_HELP, {raw, join},
     KOL_DO(read_text(c, READ_HEADER)), KOL_STRING, nullptr, hf},
    {"DamoInput::read_header_list", input,
     "Read header from source and return fields as list.\n(raw) String is in source encoding", {raw},
     KOL_DO(read_list(c, READ_HEADER)), KOL_CODE, nullptr, hf},
    {"DamoInput::read_line", input, "Read line from source." JOIN_HELP, {raw, join},
     KOL_DO(read_text(c, READ_RECORD)), KOL_STRING, nullptr, hf},
    {"DamoInput::read_record", input, "Read record from source." RAW_HELP, {raw},
     KOL_DO(read_list(c, READ_RECORD)), KOL_CODE, nullptr, hf},
    {"DamoInput::read_source_line", input, "Read line from source (as original)." JOIN_HELP, {raw, join},
     KOL_DO(read_text(c, READ_SOURCE)), KOL_STRING, nullptr, hf},
    {"DamoInput::read_source_record", input, "Read record from source (as original)." RAW_HELP, {raw},
     KOL_DO(read_list(c, READ_SOURCE)), KOL_CODE, nullptr, hf},
    {"DamoInput::set_error_correction", input,
     "Activate error correction in case that number of read fields isn't correct.\n"
     "(ignore_line)   Ignore whole line if number of fields isn't corrent\n"
     "(ignore_fields) Ignore additional fields from read line\n"
     "(fill_fields)   Fill missing fields with string\n"
     "(fill_string)   String to fill missing fields with\n",
     {kol::flag("-ignore_line", 0), kol::flag("-ignore_fields", 1), kol::flag("-fill_fields", 2),
      kol::str("-fill_string", "")},
     KOL_DO(reader(c)->set_error_correction(unsigned(c.flags()), c.str("-fill_string"), nullptr)), KOL_INT,
     nullptr, hf},
    {"DamoInput::set_num_fields", input,
     "Sets the expected number of fields in this source.\nThis should be done before reading the first "
     "line.\n(num_fields) Number of fields in the source", {kol::num("num_fields")},
     [](KolCall& c) -> KolOut {
         // Readers never index past the field slots: a count outside 0 to
         // the capacity is refused.
         const int n = c.num("num_fields"), capacity = reader(c)->get_capacity();
         if (n < 0 || n > capacity)
             throw KolRefusal{"RANGE", "Number of fields " + std::to_string(n) + " outside 0 to " +
                                           std::to_string(capacity)};
         reader(c)->set_num_fields(n);
         return n;
     }, KOL_INT, nullptr, unchecked},
};
// clang-format on

// Not a row: a destructor; every input is freed through its base class (inputs have no ident).
int damo_input_del(KOL_ARGS) {
    return kol_destructor<DamoInput>(payload, interp, objc, objv, "~DamoInput", KOL_TIMER("DamoInput_del"),
                                     input, [](DamoInput* in) { delete in; });
}

}  // namespace

KOL_ROWS(kol_damo, rows);
KOL_COMMAND(kol_damo, damo_input_del, "~DamoInput");

}  // namespace kol_damo_input_cmds
