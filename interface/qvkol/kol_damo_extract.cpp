// The extraction commands (DamoExtract, DamoField) and TclDecode, the
// transformation that converts source values from a Tcl encoding to UTF-8.
//
// Ownership: a field given to an extraction or to a parent field belongs to
// it from then on. Its handle stays, lent by the new owner: ~DamoField
// refuses it, a second add is refused by the kernel, and the handle goes
// when the owner goes.
//
// Scripts: the init script, the open and close functions and the texts of
// exec_func are code from the operator and run in the calling interpreter.
#include <cstring>
#include <string>

#include "ace/core/exception.h"
#include "ace/core/magic.h"
#include "ace/core/reporter.h"
#include "ace/core/util.h"
#include "damo/extract/extract.h"
#include "damo/extract/field.h"
#include "damo/input/statistic.h"
#include "rin/rin_engine.h"
#include "tera/transform/transform.h"

#include "kol_damo.h"

// ---------------------------------------------------------------- TclDecode

// Converts texts from a Tcl encoding into UTF-8 with the tables of the Tcl
// library. It is never registered with the transformation factory and has no
// data of its own to store (its magic alone is written).
class TclDecode : public TeraTransform, public AceAttach {
  public:
    TclDecode(Tcl_Interp* interp, const char* name) : interp(interp), name(strdup(name ? name : "")) {
        encoding = Tcl_GetEncoding(nullptr, this->name);
    }
    ~TclDecode() override {
        if (encoding) Tcl_FreeEncoding(encoding);
    }
    char* code(const char* text, AceAttach* arena) override {
        if (!text) return nullptr;
        Tcl_DString out;
        Tcl_DStringInit(&out);
        Tcl_ExternalToUtfDString(encoding, text, -1, &out);
        char* copy = arena->strdup(Tcl_DStringValue(&out), Tcl_DStringLength(&out));
        Tcl_DStringFree(&out);
        return copy;
    }
    int magic() const override { return ace_str_to_magic("TDCOD"); }
    TeraTransform* create(const char* description, const char*) const override {
        Tcl_Encoding e = description ? Tcl_GetEncoding(nullptr, description) : nullptr;
        if (!e) return nullptr;
        Tcl_FreeEncoding(e);
        return new TclDecode(interp, description);
    }
    TeraTransform* clone() const override { return new TclDecode(interp, name); }

  private:
    Tcl_Interp* interp;  // not owned
    char* name;          // in the object's own arena
    Tcl_Encoding encoding = nullptr;
};

namespace {

using damo_type::extract;
using damo_type::field;

// Switches progress lines off while a script runs.
struct QuietProgress {
    QuietProgress() : previous(AceReporter::is_progress()) { AceReporter::set_progress(0); }
    ~QuietProgress() { AceReporter::set_progress(previous); }
    int previous;
};

// Runs an extraction's open or close function. With a Java engine the text
// is first tried as a static method and its string arguments (the words of
// the text as a Tcl list); when Java cannot run it, the whole text is
// evaluated as a Tcl script at global level. Fails only when neither ran,
// with both messages.
void exec_extract_function(Tcl_Interp* interp, const char* func, RinEngine* engine) {
    QuietProgress quiet;
    std::string java;
    if (engine) {
        int count = 0;
        const char** words = nullptr;
        if (Tcl_SplitList(interp, func, &count, &words) == TCL_OK && count > 0) {
            struct Free {
                const char** w;
                ~Free() { Tcl_Free(reinterpret_cast<char*>(w)); }
            } release{words};
            try {
                engine->exec(words[0], count - 1, words + 1);
                return;
            } catch (const AceException& e) {
                AceAttach arena;
                const char* text = e.get_text(&arena);
                java = text ? text : "";
            }
        } else if (words) {
            Tcl_Free(reinterpret_cast<char*>(words));
        }
    }
    if (Tcl_EvalEx(interp, func, -1, TCL_EVAL_GLOBAL) == TCL_OK) return;
    const std::string tcl = Tcl_GetStringResult(interp);
    const std::string message =
        java.empty() ? tcl : "Java VM message:\n" + java + "TCL Interp. message:\n" + tcl;
    throw AceException("Couldn't execute extract open/close function", "Function: '%s' Internal Error: %s",
                       func, message.c_str());
}

// Sources the init script dir/init in the interpreter.
void source_init(Tcl_Interp* interp, const char* dir, const char* init) {
    QuietProgress quiet;
    AceAttach arena;
    const char* path = ace_path_join(dir, init, &arena);
    if (Tcl_EvalFile(interp, path) == TCL_OK) return;
    const std::string result = Tcl_GetStringResult(interp);
    const char* info = Tcl_GetVar2(interp, "::errorInfo", nullptr, TCL_GLOBAL_ONLY);
    throw AceException("Error sourcing tcl file\n", "Error String: '%s', Error Info: '%s'", result.c_str(),
                       info ? info : "");
}

// Hands field over to owner: its handle stays, lent by the owner.
void lend_field(DamoField* f, const void* owner) {
    kol_register_object(field, f, false, owner);
}

template <class Declare, class Work>
int extract_method(KOL_ARGS, const char* name, AceTimer* timer, const HelpOption* help, Declare&& declare,
                   Work&& work) {
    const KolOptionTable table = {{"-help", help}};
    return damo_method<DamoExtract>(payload, interp, objc, objv, name, timer, &table, help, extract,
                                    std::forward<Declare>(declare), std::forward<Work>(work));
}

template <class Declare, class Work>
int field_method(KOL_ARGS, const char* name, AceTimer* timer, const HelpOption* help, Declare&& declare,
                 Work&& work) {
    const KolOptionTable table = {{"-help", help}};
    return damo_method<DamoField>(payload, interp, objc, objv, name, timer, &table, help, field,
                                  std::forward<Declare>(declare), std::forward<Work>(work));
}

}  // namespace

// ---------------------------------------------------------------- DamoExtract

int damo_extract_new(KOL_ARGS) {
    static const HelpOption help("Construct extraction object, then use add_field for each field");
    static const FlagOption header(0);
    static const KolOptionTable table = {{"-help", &help}, {"-write_header", &header}};
    int num = 0, sources = 0, timing = 0;
    const char* file = nullptr;
    return kol_command(
        payload, interp, objc, objv, "DamoExtract", KOL_TIMER("DamoExtract_new"), &table,
        [&](KolHandle& h) {
            h.option("-help", help);
            h.option("-write_header", header);
            num = h.get_int("num_qvdata_fields", KOL_REQUIRED, 0);
            file = h.get_string("qvdata_file", KOL_REQUIRED, nullptr);
            sources = h.get_int("num_source_fields", KOL_REQUIRED, 0);
            timing = h.get_int("timing", KOL_OPTIONAL, 0);
        },
        [&](KolHandle& h) {
            return h.set_object_result(extract, new DamoExtract(num, header.get(h), file, sources, timing));
        });
}

// Dropping the extraction's handle drops the handles of its fields.
int damo_extract_del(KOL_ARGS) {
    return kol_destructor<DamoExtract>(payload, interp, objc, objv, "~DamoExtract",
                                       KOL_TIMER("DamoExtract_del"), extract,
                                       [](DamoExtract* e) { delete e; });
}

KOL_IDENT_COMMAND(damo_extract, DamoExtract, extract)

int damo_extract_add_field(KOL_ARGS) {
    static const HelpOption help("Add field to extraction object");
    DamoField* f = nullptr;
    return extract_method(
        payload, interp, objc, objv, "DamoExtract::add_field", KOL_TIMER("DamoExtract_add_field"), &help,
        [&](KolHandle& h) {
            f = static_cast<DamoField*>(h.get_object("field", KOL_REQUIRED, field, nullptr));
        },
        [&](KolHandle& h, DamoExtract* e) {
            // Refused (-1) when every slot is filled or the field has an owner.
            const int rc = e->add_field(f);
            if (rc == 0) lend_field(f, e);
            return h.set_int_result(rc);
        });
}

int damo_extract_simple_file(KOL_ARGS) {
    static const HelpOption help("Configure data source as simple file");
    const char *sep = nullptr, *file = nullptr;
    int header = 0;
    return extract_method(
        payload, interp, objc, objv, "DamoExtract::simple_file", KOL_TIMER("DamoExtract_simple_file"), &help,
        [&](KolHandle& h) {
            sep = h.get_string("source_sep", KOL_REQUIRED, nullptr);
            header = h.get_int("source_header", KOL_REQUIRED, 0);
            file = h.get_string("source_file", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h, DamoExtract* e) {
            return h.set_int_result(e->simple_file(damo_char(sep), header, file));
        });
}

int damo_extract_csv_file(KOL_ARGS) {
    static const HelpOption help("Configure data source as simple file");
    const char *file = nullptr, *sep = nullptr, *quote = nullptr, *escape = nullptr;
    int header = 0, num = 0;
    return extract_method(
        payload, interp, objc, objv, "DamoExtract::csv_file", KOL_TIMER("DamoExtract_csv_file"), &help,
        [&](KolHandle& h) {
            file = h.get_string("source_file", KOL_REQUIRED, nullptr);
            sep = h.get_string("source_sep", KOL_REQUIRED, nullptr);
            header = h.get_int("source_header", KOL_REQUIRED, 0);
            num = h.get_int("sfields_num", KOL_REQUIRED, 0);
            quote = h.get_string("text_quote", KOL_REQUIRED, nullptr);
            escape = h.get_string("escape_char", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h, DamoExtract* e) {
            return h.set_int_result(
                e->csv_file(file, damo_char(sep), header, num, damo_char(quote), damo_char(escape)));
        });
}

int damo_extract_fixed_width(KOL_ARGS) {
    static const HelpOption help("Configure data source as fixed width");
    int* stops = nullptr;
    int count = 0, header = 0;
    const char* file = nullptr;
    return extract_method(
        payload, interp, objc, objv, "DamoExtract::fixed_width", KOL_TIMER("DamoExtract_fixed_width"), &help,
        [&](KolHandle& h) {
            count = damo_get_ints(h, "tab_stops", KOL_REQUIRED, &stops);
            header = h.get_int("sheader", KOL_REQUIRED, 0);
            file = h.get_string("sfile", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h, DamoExtract* e) {
            if (count < 1) throw AceException("Empty tab stops array received in config_fixed_width");
            return h.set_int_result(e->fixed_width(file, header, stops, count));
        });
}

int damo_extract_json_file(KOL_ARGS) {
    static const HelpOption help("Configure data source as JSON file");
    const char *file = nullptr, *record = nullptr;
    const char** paths = nullptr;
    int count = 0;
    return extract_method(
        payload, interp, objc, objv, "DamoExtract::json_file", KOL_TIMER("DamoExtract_json_file"), &help,
        [&](KolHandle& h) {
            file = h.get_string("source_file", KOL_REQUIRED, nullptr);
            record = h.get_string("jmespath_record", KOL_REQUIRED, nullptr);
            count = h.get_string_list(h.get_obj("jmespath_fields", KOL_REQUIRED, nullptr), &paths);
        },
        [&](KolHandle& h, DamoExtract* e) {
            return h.set_int_result(e->json_file(file, record, paths, count));
        });
}

int damo_extract_json_lines(KOL_ARGS) {
    static const HelpOption help("Configure data source as JSON file");
    const char* file = nullptr;
    const char** paths = nullptr;
    int count = 0, header = 0;
    return extract_method(
        payload, interp, objc, objv, "DamoExtract::json_lines", KOL_TIMER("DamoExtract_json_lines"), &help,
        [&](KolHandle& h) {
            file = h.get_string("source_file", KOL_REQUIRED, nullptr);
            header = h.get_int("source_header", KOL_REQUIRED, 0);
            count = h.get_string_list(h.get_obj("jmespath_fields", KOL_REQUIRED, nullptr), &paths);
        },
        [&](KolHandle& h, DamoExtract* e) {
            return h.set_int_result(e->json_lines(file, header, paths, count));
        });
}

int damo_extract_xml_file(KOL_ARGS) {
    static const HelpOption help("Configure data source as XML file");
    const char *file = nullptr, *record = nullptr;
    const char **paths = nullptr, **spaces = nullptr;
    int count = 0, numSpaces = 0;
    return extract_method(
        payload, interp, objc, objv, "DamoExtract::xml_file", KOL_TIMER("DamoExtract_xml_file"), &help,
        [&](KolHandle& h) {
            file = h.get_string("source_file", KOL_REQUIRED, nullptr);
            record = h.get_string("xpath_record", KOL_REQUIRED, nullptr);
            count = h.get_string_list(h.get_obj("xpath_fields", KOL_REQUIRED, nullptr), &paths);
            numSpaces = h.get_string_list(h.get_obj("xpath_namespaces", KOL_REQUIRED, nullptr), &spaces);
        },
        [&](KolHandle& h, DamoExtract* e) {
            return h.set_int_result(e->xml_file(record, paths, count, spaces, numSpaces, file));
        });
}

int damo_extract_odbc_conn(KOL_ARGS) {
    static const HelpOption help("Configure data source as ODBC Connection");
    static const KolOptionTable table = {{"-help", &help},
                                         {"-secure_pass", &DamoOdbcArgs::secure_pass},
                                         {"-key_file", &DamoOdbcArgs::key_file}};
    DamoOdbcArgs a;
    return damo_hide_words(
        interp, damo_method<DamoExtract>(
                    payload, interp, objc, objv, "DamoExtract::odbc_conn", KOL_TIMER("DamoExtract_odbc_conn"),
                    &table, &help, extract, [&](KolHandle& h) { a.declare(h); },
                    [&](KolHandle& h, DamoExtract* e) {
                        return h.set_int_result(e->odbc_conn(a.source, a.user, a.pass, a.secure_pass.get(h),
                                                             a.key_file.get(h), a.sql));
                    }));
}

int damo_extract_exec_func(KOL_ARGS) {
    static const HelpOption help("Execute a TCL or Java open/close function.");
    static const TypeOption<RinEngine*> engine(nullptr);
    static const KolOptionTable table = {{"-help", &help}, {"-rin_engine", &engine}};
    const char* func = nullptr;
    return kol_command(
        payload, interp, objc, objv, "DamoExtract::exec_func", KOL_TIMER("DamoExtract_exec_func"), &table,
        [&](KolHandle& h) {
            h.option("-help", help);
            h.option("-rin_engine", engine);
            func = h.get_string("func", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h) {
            exec_extract_function(h.interp, func, engine.get(h));
            return h.set_int_result(0);
        });
}

int damo_extract_extract(KOL_ARGS) {
    static const HelpOption help("Run the extraction");
    static const FlagOption ignore_line(0), ignore_fields(1), fill_fields(2), no_output(0);
    static const TypeOption<const char*> fill(nullptr), source_encoding(nullptr), index_encoding(nullptr);
    static const TypeOption<DamoStatistic*> statistic(nullptr), out_statistic(nullptr);
    static const TypeOption<RinEngine*> engine(nullptr);
    static const TypeOption<int> part_index(0), num_parts(1);
    static const KolOptionTable table = {
        {"-help", &help},
        {"-ignore_line", &ignore_line},
        {"-ignore_fields", &ignore_fields},
        {"-fill_fields", &fill_fields},
        {"-no_output", &no_output},
        {"-fill_string", &fill},
        {"-source_encoding", &source_encoding},
        {"-index_encoding", &index_encoding},
        {"-statistic", &statistic},
        {"-out_statistic", &out_statistic},
        {"-rin_engine", &engine},
        {"-part_index", &part_index},
        {"-num_parts", &num_parts},
    };
    const char *init = nullptr, *dir = nullptr, *open = nullptr, *close = nullptr;
    AceReporter* rep = nullptr;
    return damo_method<DamoExtract>(
        payload, interp, objc, objv, "DamoExtract::extract", KOL_TIMER("DamoExtract_extract"), &table, &help,
        extract,
        [&](KolHandle& h) {
            h.option("-ignore_line", ignore_line);
            h.option("-ignore_fields", ignore_fields);
            h.option("-fill_fields", fill_fields);
            h.option("-no_output", no_output);
            h.option("-fill_string", fill);
            h.option("-source_encoding", source_encoding);
            h.option("-index_encoding", index_encoding);
            h.option("-statistic", statistic);
            h.option("-out_statistic", out_statistic);
            h.option("-rin_engine", engine);
            h.option("-part_index", part_index);
            h.option("-num_parts", num_parts);
            init = h.get_string("init", KOL_REQUIRED, nullptr);
            dir = h.get_string("dir", KOL_REQUIRED, nullptr);
            open = h.get_string("open", KOL_REQUIRED, nullptr);
            close = h.get_string("close", KOL_REQUIRED, nullptr);
            rep = static_cast<AceReporter*>(
                h.get_object("rep", KOL_OPTIONAL, kol_option_type<AceReporter*>, nullptr));
        },
        [&](KolHandle& h, DamoExtract* e) {
            if (init && *init) source_init(h.interp, dir, init);
            // The source conversion of this call: none for UTF-8 (or no
            // option), so UTF-8 data is never converted twice; an encoding
            // Tcl does not know fails before anything is read.
            const char* enc = source_encoding.get(h);
            if (!enc || std::strcmp(enc, "utf-8") == 0) {
                e->set_decoder(nullptr);
            } else {
                Tcl_Encoding known = Tcl_GetEncoding(nullptr, enc);
                if (!known) throw AceException("Unknown source encoding", "unknown encoding '%s'", enc);
                Tcl_FreeEncoding(known);
                e->set_decoder(new TclDecode(h.interp, enc));
            }
            if (open && *open) exec_extract_function(h.interp, open, engine.get(h));
            const unsigned flags = unsigned(ignore_line.get(h) | ignore_fields.get(h) | fill_fields.get(h));
            const int rc = e->extract(flags, fill.get(h), no_output.get(h) ? 1 : 0, rep, statistic.get(h),
                                      out_statistic.get(h), part_index.get(h), num_parts.get(h));
            if (close && *close) exec_extract_function(h.interp, close, engine.get(h));
            return h.set_int_result(rc);
        });
}

int damo_extract_extract_line(KOL_ARGS) {
    const char** values = nullptr;
    int count = 0;
    return damo_method<DamoExtract>(
        payload, interp, objc, objv, "DamoExtract::extract_line", KOL_TIMER("DamoExtract_extract_line"),
        nullptr, nullptr, extract,
        [&](KolHandle& h) { count = h.get_string_list(h.get_obj("fields", KOL_REQUIRED, nullptr), &values); },
        [&](KolHandle& h, DamoExtract* e) {
            return h.set_string_result(e->extract_line(const_cast<char* const*>(values), count, &h.arena));
        });
}

// ---------------------------------------------------------------- DamoField

int damo_field_new(KOL_ARGS) {
    static const HelpOption help("Object for tranforming field source, must be configured before use");
    static const KolOptionTable table = {{"-help", &help}};
    const char* name = nullptr;
    return kol_command(
        payload, interp, objc, objv, "DamoField", KOL_TIMER("DamoField_new"), &table,
        [&](KolHandle& h) {
            h.option("-help", help);
            name = h.get_string("name", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h) { return h.set_object_result(field, new DamoField(name)); });
}

// A field handed to an owner is lent: the frame refuses to destroy it.
int damo_field_del(KOL_ARGS) {
    return kol_destructor<DamoField>(payload, interp, objc, objv, "~DamoField", KOL_TIMER("DamoField_del"),
                                     field, [](DamoField* f) { delete f; });
}

KOL_IDENT_COMMAND(damo_field, DamoField, field)

int damo_field_add_subfield(KOL_ARGS) {
    static const HelpOption help("Insert next source field as subfield");
    DamoField* sub = nullptr;
    return field_method(
        payload, interp, objc, objv, "DamoField::add_subfield", KOL_TIMER("DamoField_add_subfield"), &help,
        [&](KolHandle& h) {
            sub = static_cast<DamoField*>(h.get_object("source", KOL_REQUIRED, field, nullptr));
        },
        [&](KolHandle& h, DamoField* f) {
            const int rc = f->add_subfield(sub);
            if (rc == 0) lend_field(sub, f);
            return h.set_int_result(rc);
        });
}

int damo_field_set_source(KOL_ARGS) {
    static const HelpOption help("Set the source field index");
    int source = 0;
    return field_method(
        payload, interp, objc, objv, "DamoField::set_source", KOL_TIMER("DamoField_set_source"), &help,
        [&](KolHandle& h) { source = h.get_int("source", KOL_REQUIRED, 0); },
        [&](KolHandle& h, DamoField* f) { return h.set_int_result(f->set_source(source)); });
}

int damo_field_set_concat(KOL_ARGS) {
    static const HelpOption help("Set the subfield separator string");
    const char* sep = nullptr;
    return field_method(
        payload, interp, objc, objv, "DamoField::set_concat", KOL_TIMER("DamoField_set_concat"), &help,
        [&](KolHandle& h) { sep = h.get_string("sep", KOL_REQUIRED, nullptr); },
        [&](KolHandle& h, DamoField* f) { return h.set_int_result(f->set_concat(sep)); });
}

namespace {
// set_transform and set_statistic: a description that names no
// transformation leaves the field without one.
template <class Set>
int field_transform(KOL_ARGS, const char* name, AceTimer* timer, const HelpOption* help, Set&& set) {
    const char* desc = nullptr;
    return field_method(
        payload, interp, objc, objv, name, timer, help,
        [&](KolHandle& h) { desc = h.get_string("norm_str", KOL_REQUIRED, nullptr); },
        [&](KolHandle& h, DamoField* f) {
            return h.set_int_result(set(f, TeraTransform::factory(desc, nullptr)));
        });
}
}  // namespace

int damo_field_set_transform(KOL_ARGS) {
    static const HelpOption help("Configures field normalisation to be applied after concatinating sources");
    return field_transform(payload, interp, objc, objv, "DamoField::set_transform",
                           KOL_TIMER("DamoField_set_transform"), &help,
                           [](DamoField* f, TeraTransform* t) { return f->set_transform(t); });
}

int damo_field_set_statistic(KOL_ARGS) {
    static const HelpOption help("Configures statistic 'do function' for this field");
    return field_transform(payload, interp, objc, objv, "DamoField::set_statistic",
                           KOL_TIMER("DamoField_set_statistic"), &help,
                           [](DamoField* f, TeraTransform* t) { return f->set_statistic(t); });
}

int damo_field_set_use_cache(KOL_ARGS) {
    static const HelpOption help("Trigger using cache for this field");
    return field_method(
        payload, interp, objc, objv, "DamoField::set_use_cache", KOL_TIMER("DamoField_set_use_cache"), &help,
        [](KolHandle&) {}, [](KolHandle& h, DamoField* f) { return h.set_int_result(f->set_use_cache()); });
}

int damo_field_set_use_control(KOL_ARGS) {
    static const HelpOption help("Trigger using the control function for this field");
    return field_method(
        payload, interp, objc, objv, "DamoField::set_use_control", KOL_TIMER("DamoField_set_use_control"),
        &help, [](KolHandle&) {},
        [](KolHandle& h, DamoField* f) { return h.set_int_result(f->set_use_control()); });
}
