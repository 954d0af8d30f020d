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

#include "kol/row.h"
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

namespace kol_damo_extract_cmds {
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

// After adding field f to owner: a field taken (0) is the owner's, its
// handle stays, lent by the owner. Refused (-1) when every slot is filled
// or the field has an owner.
int added(int rc, DamoField* f, const void* owner) {
    if (rc == 0) kol_register_object(field, f, false, owner);
    return rc;
}

constexpr auto ex = kol_self<DamoExtract>;
constexpr auto fld = kol_self<DamoField>;

// The run of an extraction: the init script, the source conversion, the
// open function, the extraction and the close function.
int run_extract(KolCall& c) {
    Tcl_Interp* interp = c.h.interp;
    DamoExtract* e = ex(c);
    const char *init = c.str("init"), *open = c.str("open"), *close = c.str("close");
    RinEngine* engine = c.obj<RinEngine>("-rin_engine");
    if (init && *init) source_init(interp, c.str("dir"), init);
    // The source conversion of this call: none for UTF-8 (or no option), so
    // UTF-8 data is never converted twice; an encoding Tcl does not know
    // fails before anything is read.
    const char* enc = c.str("-source_encoding");
    if (!enc || std::strcmp(enc, "utf-8") == 0) {
        e->set_decoder(nullptr);
    } else {
        Tcl_Encoding known = Tcl_GetEncoding(nullptr, enc);
        if (!known) throw AceException("Unknown source encoding", "unknown encoding '%s'", enc);
        Tcl_FreeEncoding(known);
        e->set_decoder(new TclDecode(interp, enc));
    }
    if (open && *open) exec_extract_function(interp, open, engine);
    // -no_output shares the first bit with -ignore_line: each is read on its own.
    const unsigned flags = unsigned(c.num("-ignore_line") | c.num("-ignore_fields") | c.num("-fill_fields"));
    const int rc =
        e->extract(flags, c.str("-fill_string"), c.num("-no_output") ? 1 : 0, c.obj<AceReporter>("rep"),
                   c.obj<DamoStatistic>("-statistic"), c.obj<DamoStatistic>("-out_statistic"),
                   c.num("-part_index"), c.num("-num_parts"));
    if (close && *close) exec_extract_function(interp, close, engine);
    return rc;
}

// The extraction's and the fields' rows change them (a field is lent to its
// extraction, which reads it while it extracts).
constexpr unsigned hf = KOL_HELP_FIRST | KOL_CHANGES_SELF;
constexpr KolWord source_file = kol::str("source_file"), source_sep = kol::str("source_sep"),
                  source_header = kol::num("source_header"), norm = kol::str("norm_str");

// clang-format off
const KolRow rows[] = {
    // ---------------------------------------------------------------- DamoExtract
    {"DamoExtract", nullptr, "Construct extraction object, then use add_field for each field",
     {kol::flag("-write_header", 0), kol::num("num_qvdata_fields"), kol::str("qvdata_file"),
      kol::num("num_source_fields"), kol::num("timing").optional()},
     KOL_DO(new DamoExtract(c.num("num_qvdata_fields"), c.flags(), c.str("qvdata_file"),
                            c.num("num_source_fields"), c.num("timing"))),
     KOL_OWNED, extract},
    {"DamoExtract::add_field", extract, "Add field to extraction object", {kol::obj("field", field)},
     KOL_DO(added(ex(c)->add_field(c.obj<DamoField>("field")), c.obj<DamoField>("field"), c.self)), KOL_INT,
     nullptr, hf},
    {"DamoExtract::csv_file", extract, "Configure data source as simple file",
     {source_file, source_sep, source_header, kol::num("sfields_num"), kol::str("text_quote"),
      kol::str("escape_char")},
     KOL_DO(ex(c)->csv_file(c.str("source_file"), damo_char(c.str("source_sep")), c.num("source_header"),
                            c.num("sfields_num"), damo_char(c.str("text_quote")),
                            damo_char(c.str("escape_char")))),
     KOL_INT, nullptr, hf},
    {"DamoExtract::exec_func", nullptr, "Execute a TCL or Java open/close function.",
     {kol::obj("-rin_engine", damo_type::engine), kol::str("func")},
     KOL_DO0(exec_extract_function(c.h.interp, c.str("func"), c.obj<RinEngine>("-rin_engine"))), KOL_INT},
    {"DamoExtract::extract", extract, "Run the extraction",
     {kol::flag("-ignore_line", 0), kol::flag("-ignore_fields", 1), kol::flag("-fill_fields", 2),
      kol::flag("-no_output", 0), kol::str("-fill_string"), kol::str("-source_encoding"),
      kol::str("-index_encoding"), kol::obj("-statistic", damo_type::statistic),
      kol::obj("-out_statistic", damo_type::statistic),
      kol::obj("-rin_engine", damo_type::engine), kol::num("-part_index", 0), kol::num("-num_parts", 1),
      kol::str("init"), kol::str("dir"), kol::str("open"), kol::str("close"),
      kol::obj("rep", kol_option_type<AceReporter*>).optional()},
     KOL_DO(run_extract(c)), KOL_INT, nullptr, hf},
    {"DamoExtract::extract_line", extract, nullptr, {kol::tcl("fields")},
     [](KolCall& c) -> KolOut {
         const char** values = nullptr;
         const int count = c.h.get_string_list(c.tcl("fields"), &values);
         return ex(c)->extract_line(const_cast<char* const*>(values), count, &c.h.arena);
     }, KOL_STRING, nullptr, KOL_CHANGES_SELF},
    {"DamoExtract::fixed_width", extract, "Configure data source as fixed width",
     {kol::ints("tab_stops"), kol::num("sheader"), kol::str("sfile")},
     [](KolCall& c) -> KolOut {
         const int count = c.num("tab_stops");
         if (count < 1) throw AceException("Empty tab stops array received in config_fixed_width");
         return ex(c)->fixed_width(c.str("sfile"), c.num("sheader"), c.obj<int>("tab_stops"), count);
     }, KOL_INT, nullptr, hf},
    {"DamoExtract::json_file", extract, "Configure data source as JSON file",
     {source_file, kol::str("jmespath_record"), kol::tcl("jmespath_fields")},
     [](KolCall& c) -> KolOut {
         const char** paths = nullptr;
         const int count = c.h.get_string_list(c.tcl("jmespath_fields"), &paths);
         return ex(c)->json_file(c.str("source_file"), c.str("jmespath_record"), paths, count);
     }, KOL_INT, nullptr, hf},
    {"DamoExtract::json_lines", extract, "Configure data source as JSON file",
     {source_file, source_header, kol::tcl("jmespath_fields")},
     [](KolCall& c) -> KolOut {
         const char** paths = nullptr;
         const int count = c.h.get_string_list(c.tcl("jmespath_fields"), &paths);
         return ex(c)->json_lines(c.str("source_file"), c.num("source_header"), paths, count);
     }, KOL_INT, nullptr, hf},
    {"DamoExtract::odbc_conn", extract, "Configure data source as ODBC Connection", {DAMO_ODBC_WORDS},
     KOL_DO(ex(c)->odbc_conn(c.str("dataSource"), c.str("user"), c.str("pass"), c.str("-secure_pass"),
                             c.str("-key_file"), c.str("sql"))),
     KOL_INT, nullptr, hf | KOL_HIDE_WORDS},
    {"DamoExtract::simple_file", extract, "Configure data source as simple file",
     {source_sep, source_header, source_file},
     KOL_DO(ex(c)->simple_file(damo_char(c.str("source_sep")), c.num("source_header"), c.str("source_file"))),
     KOL_INT, nullptr, hf},
    {"DamoExtract::xml_file", extract, "Configure data source as XML file",
     {source_file, kol::str("xpath_record"), kol::tcl("xpath_fields"), kol::tcl("xpath_namespaces")},
     [](KolCall& c) -> KolOut {
         const char **paths = nullptr, **spaces = nullptr;
         const int count = c.h.get_string_list(c.tcl("xpath_fields"), &paths);
         const int numSpaces = c.h.get_string_list(c.tcl("xpath_namespaces"), &spaces);
         return ex(c)->xml_file(c.str("xpath_record"), paths, count, spaces, numSpaces, c.str("source_file"));
     }, KOL_INT, nullptr, hf},

    // ---------------------------------------------------------------- DamoField
    {"DamoField", nullptr, "Object for tranforming field source, must be configured before use",
     {kol::str("name")}, KOL_DO(new DamoField(c.str("name"))), KOL_OWNED, field},
    {"DamoField::add_subfield", field, "Insert next source field as subfield", {kol::obj("source", field)},
     KOL_DO(added(fld(c)->add_subfield(c.obj<DamoField>("source")), c.obj<DamoField>("source"), c.self)),
     KOL_INT, nullptr, hf},
    {"DamoField::set_concat", field, "Set the subfield separator string", {kol::str("sep")},
     KOL_DO(fld(c)->set_concat(c.str("sep"))), KOL_INT, nullptr, hf},
    {"DamoField::set_source", field, "Set the source field index", {kol::num("source")},
     KOL_DO(fld(c)->set_source(c.num("source"))), KOL_INT, nullptr, hf},
    // set_transform and set_statistic: a description that names no
    // transformation leaves the field without one.
    {"DamoField::set_statistic", field, "Configures statistic 'do function' for this field", {norm},
     KOL_DO(fld(c)->set_statistic(TeraTransform::factory(c.str("norm_str"), nullptr))), KOL_INT, nullptr, hf},
    {"DamoField::set_transform", field,
     "Configures field normalisation to be applied after concatinating sources", {norm},
     KOL_DO(fld(c)->set_transform(TeraTransform::factory(c.str("norm_str"), nullptr))), KOL_INT, nullptr, hf},
    {"DamoField::set_use_cache", field, "Trigger using cache for this field", {},
     KOL_DO(fld(c)->set_use_cache()), KOL_INT, nullptr, hf},
    {"DamoField::set_use_control", field, "Trigger using the control function for this field", {},
     KOL_DO(fld(c)->set_use_control()), KOL_INT, nullptr, hf},
};
// clang-format on

// Dropping the extraction's handle drops the handles of its fields.
DAMO_DELETE_COMMANDS(damo_extract, DamoExtract, extract);
// A field handed to an owner is lent: the frame refuses to destroy it.
DAMO_DELETE_COMMANDS(damo_field, DamoField, field);

}  // namespace

KOL_ROWS(kol_damo, rows);

}  // namespace kol_damo_extract_cmds
