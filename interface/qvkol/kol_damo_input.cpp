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

#include "kol_damo.h"

namespace {

using damo_type::input;

// The key under which the call keeps the reporter its input is made with.
const FlagOption kept_reporter(0);

AceReporter* reporter_arg(KolHandle& h) {
    auto* r = static_cast<AceReporter*>(
        h.get_object("rep", KOL_OPTIONAL, kol_option_type<AceReporter*>, nullptr));
    h.slot(&kept_reporter).p = r;
    return r;
}

// An input constructor: `declare(h)` reads the arguments, `make()` builds the
// input. The timer carries the command's own name.
template <class Declare, class Make>
int input_constructor(KOL_ARGS, const char* name, AceTimer* timer, const KolOptionTable* table,
                      const HelpOption* help, Declare&& declare, Make&& make) {
    KolFrame f(interp, objc, objv, name, timer, table, payload);
    KolHandle& h = f.h;
    return kol_run(
        h,
        [&] {
            h.option("-help", *help);
            declare(h);
        },
        [&] {
            DamoInput* in = make(h);
            // The input keeps its reporter: it may not go first.
            const KolOptionValue* r = h.find_slot(&kept_reporter);
            if (in && r && r->p) kol_hold_object(r->p, in);
            return h.set_object_result(input, in);
        });
}

#define INPUT_CONSTRUCTOR(name, help_text)                  \
    static const HelpOption help(help_text);                \
    static const KolOptionTable table = {{"-help", &help}}; \
    return input_constructor(payload, interp, objc, objv, name, KOL_TIMER(name), &table, &help

}  // namespace

int damo_csv_input(KOL_ARGS) {
    const char *file = nullptr, *sep = nullptr, *quote = nullptr, *escape = nullptr;
    AceReporter* rep = nullptr;
    INPUT_CONSTRUCTOR("DamoCsvInput",
                      "Construct input object for CSV source reading.\n"
                      "The allowed maximum field size is 1000000 characters."),
        [&](KolHandle& h) {
        file = h.get_string("file", KOL_REQUIRED, nullptr);
        sep = h.get_string("field_sep", KOL_REQUIRED, nullptr);
        quote = h.get_string("text_quote", KOL_REQUIRED, nullptr);
        escape = h.get_string("escape_char", KOL_REQUIRED, nullptr);
        rep = reporter_arg(h);
        },
        [&](KolHandle&) {
        return create_damo_csv_input(file, damo_char(sep), damo_char(quote), damo_char(escape), rep);
        });
}

int damo_fixed_input(KOL_ARGS) {
    const char* file = nullptr;
    int* stops = nullptr;
    int count = 0;
    AceReporter* rep = nullptr;
    INPUT_CONSTRUCTOR("DamoFixedInput", "Construct input object for fixed width files"),
        [&](KolHandle& h) {
        file = h.get_string("dataSource", KOL_REQUIRED, nullptr);
        count = damo_get_ints(h, "tab_stops", KOL_REQUIRED, &stops);
        rep = reporter_arg(h);
        },
        [&](KolHandle&) {
        return create_damo_fixed_input(file, count, stops, rep); });
}

int damo_standard_input(KOL_ARGS) {
    const char *file = nullptr, *sep = nullptr;
    int num = 0;
    AceReporter* rep = nullptr;
    INPUT_CONSTRUCTOR("DamoStandardInput", "Construct standard input object for variable width fields"),
        [&](KolHandle& h) {
        file = h.get_string("dataSource", KOL_REQUIRED, nullptr);
        sep = h.get_string("field_sep", KOL_REQUIRED, nullptr);
        rep = reporter_arg(h);
        num = h.get_int("num_fields", KOL_OPTIONAL, 0);
        },
        [&](KolHandle&) {
        return create_damo_standard_input(file, damo_char(sep), rep, num); });
}

int damo_line_input(KOL_ARGS) {
    const char* sep = nullptr;
    int num = 0;
    AceReporter* rep = nullptr;
    INPUT_CONSTRUCTOR("DamoLineInput", "Construct line input object for instant update"),
        [&](KolHandle& h) {
        sep = h.get_string("field_sep", KOL_REQUIRED, nullptr);
        num = h.get_int("num_fields", KOL_REQUIRED, 0);
        rep = reporter_arg(h);
        },
        [&](KolHandle&) {
        return create_damo_line_input(damo_char(sep), num, rep); });
}

int damo_json_input(KOL_ARGS) {
    const char *file = nullptr, *record = nullptr;
    const char** paths = nullptr;
    int count = 0;
    AceReporter* rep = nullptr;
    INPUT_CONSTRUCTOR("DamoJsonInput", "Construct input object for JSON files"),
        [&](KolHandle& h) {
        file = h.get_string("file", KOL_REQUIRED, nullptr);
        record = h.get_string("jmespath_record", KOL_REQUIRED, nullptr);
        count = h.get_string_list(h.get_obj("jmespath_fields", KOL_REQUIRED, nullptr), &paths);
        rep = reporter_arg(h);
        },
        [&](KolHandle&) {
        return create_damo_json_input(file, record, paths, count, rep); });
}

int damo_json_lines_input(KOL_ARGS) {
    const char* file = nullptr;
    const char** paths = nullptr;
    int count = 0;
    AceReporter* rep = nullptr;
    INPUT_CONSTRUCTOR("DamoJsonLinesInput", "Construct input object for JSON Lines files"),
        [&](KolHandle& h) {
        file = h.get_string("file", KOL_REQUIRED, nullptr);
        count = h.get_string_list(h.get_obj("jmespath_fields", KOL_REQUIRED, nullptr), &paths);
        rep = reporter_arg(h);
        },
        [&](KolHandle&) {
        return create_damo_json_lines_input(file, paths, count, rep); });
}

int damo_xml_input(KOL_ARGS) {
    const char *file = nullptr, *record = nullptr;
    const char **paths = nullptr, **spaces = nullptr;
    int count = 0, numSpaces = 0;
    AceReporter* rep = nullptr;
    INPUT_CONSTRUCTOR("DamoXmlInput", "Construct input object for XML files"),
        [&](KolHandle& h) {
        file = h.get_string("file", KOL_REQUIRED, nullptr);
        record = h.get_string("xpath_record", KOL_REQUIRED, nullptr);
        count = h.get_string_list(h.get_obj("xpath_fields", KOL_REQUIRED, nullptr), &paths);
        numSpaces = h.get_string_list(h.get_obj("xpath_namespaces", KOL_REQUIRED, nullptr), &spaces);
        rep = reporter_arg(h);
        },
        [&](KolHandle&) {
        return create_damo_xml_input(file, record, paths, count, spaces, numSpaces, rep); });
}

int damo_odbc_input(KOL_ARGS) {
    static const HelpOption help("Construct input object for ODBC source reading");
    static const KolOptionTable table = {{"-help", &help},
                                         {"-secure_pass", &DamoOdbcArgs::secure_pass},
                                         {"-key_file", &DamoOdbcArgs::key_file}};
    DamoOdbcArgs a;
    AceReporter* rep = nullptr;
    return damo_hide_words(
        interp, input_constructor(
                    payload, interp, objc, objv, "DamoOdbcInput", KOL_TIMER("DamoOdbcInput"), &table, &help,
                    [&](KolHandle& h) {
                        a.declare(h);
                        rep = reporter_arg(h);
                    },
                    [&](KolHandle& h) {
                        return create_damo_odbc_input(a.source, a.user, a.pass, a.secure_pass.get(h),
                                                      a.key_file.get(h), a.sql, rep);
                    }));
}

// ---------------------------------------------------------------- reading

namespace {

// A command on an input whose int result is a value (negative included).
template <class Get>
int input_value(KOL_ARGS, const char* name, AceTimer* timer, const HelpOption* help, Get&& get) {
    const KolOptionTable table = {{"-help", help}};
    return damo_method<DamoInput>(
        payload, interp, objc, objv, name, timer, &table, help, input, [](KolHandle&) {},
        [&](KolHandle& h, DamoInput* in) {
            h.strict = 0;
            return h.set_int_result(get(in));
        });
}

enum ReadKind { READ_RECORD, READ_SOURCE, READ_HEADER };

// One read; the record number is left in *number. A record that no error
// correction mends fails.
int64_t read_one(DamoInput* in, int kind, int64_t* number) {
    *number = 0;
    const int64_t rc =
        kind == READ_HEADER ? in->read_header(number) : in->read_record(number, kind == READ_SOURCE);
    if (rc == -2) throw AceException("No error correction enabled");
    return rc;
}

// The read commands returning one text: -raw, then the join character.
int read_text(KOL_ARGS, const char* name, AceTimer* timer, const char* help_text, int kind) {
    static const FlagOption raw(0);
    const HelpOption help(help_text);
    const KolOptionTable table = {{"-help", &help}, {"-raw", &raw}};
    const char* join = nullptr;
    return damo_method<DamoInput>(
        payload, interp, objc, objv, name, timer, &table, &help, input,
        [&](KolHandle& h) {
            h.option("-raw", raw);
            join = h.get_string("joinchar", KOL_OPTIONAL, "\t");
        },
        [&](KolHandle& h, DamoInput* in) {
            int64_t number = 0;
            const int64_t rc = read_one(in, kind, &number);
            if (rc < 1 || number < 0) return h.set_string_result("");
            // The NUL separator ends the text after the first field.
            const char sep = damo_char(join);
            if (!sep) return h.set_string_result(in->field(0) ? in->field(0) : "");
            return h.set_string_result(in->join_fields(sep, &h.arena, in->get_num_fields()));
        });
}

// The read commands returning a list: -raw only.
int read_list(KOL_ARGS, const char* name, AceTimer* timer, const char* help_text, int kind) {
    static const FlagOption raw(0);
    const HelpOption help(help_text);
    const KolOptionTable table = {{"-help", &help}, {"-raw", &raw}};
    return damo_method<DamoInput>(
        payload, interp, objc, objv, name, timer, &table, &help, input,
        [&](KolHandle& h) { h.option("-raw", raw); },
        [&](KolHandle& h, DamoInput* in) {
            int64_t number = 0;
            const int64_t rc = read_one(in, kind, &number);
            if (rc < 1 || number < 0) return h.set_string_result("");
            Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
            for (int i = 0; i < in->get_num_fields(); i++) {
                const char* v = in->field(i);
                Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(v ? v : "", -1));
            }
            return h.set_obj_result(list);
        });
}

}  // namespace

int damo_input_del(KOL_ARGS) {
    return kol_destructor<DamoInput>(payload, interp, objc, objv, "~DamoInput", KOL_TIMER("DamoInput_del"),
                                     input, [](DamoInput* in) { delete in; });
}

int damo_input_eof(KOL_ARGS) {
    static const HelpOption help("Returns true (1) if the end-of-file is reached.");
    return input_value(payload, interp, objc, objv, "DamoInput::eof", KOL_TIMER("DamoInput_eof"), &help,
                       [](DamoInput* in) { return in->eof(); });
}

int damo_input_get_num_fields(KOL_ARGS) {
    static const HelpOption help("Returns the expected number of fields in this source.");
    return input_value(payload, interp, objc, objv, "DamoInput::get_num_fields",
                       KOL_TIMER("DamoInput_get_num_fields"), &help,
                       [](DamoInput* in) { return in->get_num_fields(); });
}

int damo_input_get_error_num_fields(KOL_ARGS) {
    static const HelpOption help(
        "Returns the number of fields that were read on error.\nIf -1 is returned, the number of fields was "
        "correct.\nElse is returns the number of fields that were read and corrected.");
    return input_value(payload, interp, objc, objv, "DamoInput::get_error_num_fields",
                       KOL_TIMER("DamoInput_get_error_num_fields"), &help,
                       [](DamoInput* in) { return in->get_error_num_fields(); });
}

int damo_input_put_line(KOL_ARGS) {
    static const HelpOption help(
        "Sets an input line (only implemented in DamoLineInput).\n(line) Input line");
    static const KolOptionTable table = {{"-help", &help}};
    const char* line = nullptr;
    return damo_method<DamoInput>(
        payload, interp, objc, objv, "DamoInput::put_line", KOL_TIMER("DamoInput_put_line"), &table, &help,
        input, [&](KolHandle& h) { line = h.get_string("line", KOL_REQUIRED, nullptr); },
        [&](KolHandle& h, DamoInput* in) {
            h.strict = 0;
            return h.set_int_result(in->put_line(line));
        });
}

int damo_input_is_delete(KOL_ARGS) {
    static const HelpOption help("Returns whether the current record is a deletion");
    static const KolOptionTable table = {{"-help", &help}};
    return damo_method<DamoInput>(
        payload, interp, objc, objv, "DamoInput::is_delete", KOL_TIMER("DamoInput_is_delete"), &table, &help,
        input, [](KolHandle&) {},
        [](KolHandle& h, DamoInput* in) { return h.set_int_result(in->is_delete()); });
}

int damo_input_get_field_list(KOL_ARGS) {
    static const HelpOption help("Returns list of fields for current record.");
    static const KolOptionTable table = {{"-help", &help}};
    return damo_method<DamoInput>(
        payload, interp, objc, objv, "DamoInput::get_field_list", KOL_TIMER("DamoInput_get_field_list"),
        &table, &help, input, [](KolHandle&) {},
        [](KolHandle& h, DamoInput* in) {
            Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
            for (int i = 0; i < in->get_num_fields(); i++) {
                const char* v = in->field(i);
                Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(v ? v : "", -1));
            }
            return h.set_obj_result(list);
        });
}

int damo_input_set_num_fields(KOL_ARGS) {
    static const HelpOption help(
        "Sets the expected number of fields in this source.\nThis should be done before reading the first "
        "line.\n(num_fields) Number of fields in the source");
    static const KolOptionTable table = {{"-help", &help}};
    int n = 0;
    return damo_method<DamoInput>(
        payload, interp, objc, objv, "DamoInput::set_num_fields", KOL_TIMER("DamoInput_set_num_fields"),
        &table, &help, input, [&](KolHandle& h) { n = h.get_int("num_fields", KOL_REQUIRED, 0); },
        [&](KolHandle& h, DamoInput* in) {
            // Readers never index past the field slots: a count outside 0 to
            // the capacity is refused.
            if (n < 0 || n > in->get_capacity()) {
                const std::string text = "Number of fields " + std::to_string(n) + " outside 0 to " +
                                         std::to_string(in->get_capacity());
                return kol_refuse(h, "RANGE", text.c_str());
            }
            in->set_num_fields(n);
            h.strict = 0;
            return h.set_int_result(n);
        });
}

int damo_input_set_error_correction(KOL_ARGS) {
    static const HelpOption help(
        "Activate error correction in case that number of read fields isn't correct.\n"
        "(ignore_line)   Ignore whole line if number of fields isn't corrent\n"
        "(ignore_fields) Ignore additional fields from read line\n"
        "(fill_fields)   Fill missing fields with string\n"
        "(fill_string)   String to fill missing fields with\n");
    static const FlagOption line(0), fields(1), fill(2);
    static const TypeOption<const char*> fill_string("");
    static const KolOptionTable table = {{"-help", &help},
                                         {"-ignore_line", &line},
                                         {"-ignore_fields", &fields},
                                         {"-fill_fields", &fill},
                                         {"-fill_string", &fill_string}};
    return damo_method<DamoInput>(
        payload, interp, objc, objv, "DamoInput::set_error_correction",
        KOL_TIMER("DamoInput_set_error_correction"), &table, &help, input,
        [&](KolHandle& h) {
            h.option("-ignore_line", line);
            h.option("-ignore_fields", fields);
            h.option("-fill_fields", fill);
            h.option("-fill_string", fill_string);
        },
        [&](KolHandle& h, DamoInput* in) {
            const unsigned flags = unsigned(line.get(h) | fields.get(h) | fill.get(h));
            return h.set_int_result(in->set_error_correction(flags, fill_string.get(h), nullptr));
        });
}

int damo_input_read_line(KOL_ARGS) {
    return read_text(
        payload, interp, objc, objv, "DamoInput::read_line", KOL_TIMER("DamoInput_read_line"),
        "Read line from source.\n(raw)      String is in source encoding\n(joinchar) ASCII character "
        "for separating the fields",
        READ_RECORD);
}

int damo_input_read_source_line(KOL_ARGS) {
    return read_text(
        payload, interp, objc, objv, "DamoInput::read_source_line", KOL_TIMER("DamoInput_read_source_line"),
        "Read line from source (as original).\n(raw)      String is in source encoding\n(joinchar) "
        "ASCII character for separating the fields",
        READ_SOURCE);
}

int damo_input_read_header(KOL_ARGS) {
    return read_text(payload, interp, objc, objv, "DamoInput::read_header",
                     KOL_TIMER("DamoInput_read_header"),
                     "Read header from source. Does the same as read_line.\n(raw)      String is in source "
                     "encoding\n(joinchar) ASCII character for separating the fields",
                     READ_HEADER);
}

int damo_input_read_record(KOL_ARGS) {
    return read_list(payload, interp, objc, objv, "DamoInput::read_record",
                     KOL_TIMER("DamoInput_read_record"),
                     "Read record from source.\n(raw)      String is in source encoding", READ_RECORD);
}

int damo_input_read_source_record(KOL_ARGS) {
    return read_list(payload, interp, objc, objv, "DamoInput::read_source_record",
                     KOL_TIMER("DamoInput_read_source_record"),
                     "Read record from source (as original).\n(raw)      String is in source encoding",
                     READ_SOURCE);
}

int damo_input_read_header_list(KOL_ARGS) {
    return read_list(payload, interp, objc, objv, "DamoInput::read_header_list",
                     KOL_TIMER("DamoInput_read_header_list"),
                     "Read header from source and return fields as list.\n(raw) String is in source encoding",
                     READ_HEADER);
}
