// DimeOptionRow: one row of a recall-options table {name, kind, default,
// help, &Class::member}. A class lists its plain options once, in the order a
// host shows them, and the same table declares them in the class's parser,
// fills the members from the parser's last parse and copies them from another
// object. A string naming an evaluation mode, an evaluation model or a call
// mode is a row whose member takes the name's code (a model row may refuse an
// unknown name). Options that need another conversion or check (weight
// strings) are rows without a member: the table declares them and the class
// reads them by hand after dime_options_fetch.
//
//     using Row = DimeOptionRow<DimeColorRecallOptions>;
//     const Row kRows[] = {
//         Row::integer("lum_weight", 60, "Luminance weight", &DimeColorRecallOptions::lum_weight),
//         Row::flag("no_glob", "Do not interpret wildcards", &DimeColorRecallOptions::no_glob),
//     };
//     dime_options_declare(&parser, kRows);        // recall_parser()
//     dime_options_fetch(parser, kRows, this);     // configure(text)
//     dime_options_copy(kRows, this, *other);      // configure(other)
//
// DIME_RECALL_OPTIONS_CONFIGURE is the whole configure(text) of a table.
//
// Stored blocks have their own DimeStoredLayout list: their field
// order is a file format and need not follow the table. Their common head
// (the block's magic, then the primary block) is DIME_OPTIONS_READ_HEAD and
// DIME_OPTIONS_SAVE_HEAD.
//
// The parser of a table is made once, by a function-local static (whose
// first construction is guarded), and a method registers its tables under
// its name at load:
//
//     AceOptionsParser* DimeColorRecallOptions::recall_parser() {
//         return dime_options_parser<kRows>(DIME_NO_PRIMARY);
//     }
//     [[maybe_unused]] const bool kRegistered = dime_register_options("COLOR", nullptr, recall_parser());
#pragma once

#include <cstring>
#include <tuple>

#include "ace/core/exception.h"
#include "ace/core/mem.h"
#include "ace/core/options.h"
#include "ace/core/reporter.h"
#include "ace/io/file.h"
#include "dast/method/dast_options.h"
#include "tera/compare/eval.h"

template <class C>
struct DimeOptionRow {
    enum Kind { FLAG, INT, FLOAT, DOUBLE, CHAR, STRING };
    // What a string row with a code member turns its value into.
    enum Code { NO_CODE, EVAL_MODE, EVAL_MODEL, CALL_MODE };

    const char* name;
    Kind kind;
    double number;     // default of an int, float, double or char row
    const char* text;  // default of a string row
    const char* help;
    bool C::*flagMember;
    int C::*intMember;
    float C::*floatMember;
    double C::*doubleMember;
    Code code;           // what codeMember holds
    int C::*codeMember;  // the code of a string row's value
    const char* check;   // a model row's check report for an unknown name; null: not checked

    static constexpr DimeOptionRow flag(const char* name, const char* help, bool C::*member = nullptr) {
        DimeOptionRow r = plain(name, FLAG, 0, nullptr, help);
        r.flagMember = member;
        return r;
    }
    static constexpr DimeOptionRow integer(const char* name, int def, const char* help,
                                           int C::*member = nullptr) {
        DimeOptionRow r = plain(name, INT, double(def), nullptr, help);
        r.intMember = member;
        return r;
    }
    static constexpr DimeOptionRow single(const char* name, float def, const char* help,
                                          float C::*member = nullptr) {
        DimeOptionRow r = plain(name, FLOAT, double(def), nullptr, help);
        r.floatMember = member;
        return r;
    }
    static constexpr DimeOptionRow real(const char* name, double def, const char* help,
                                        double C::*member = nullptr) {
        DimeOptionRow r = plain(name, DOUBLE, def, nullptr, help);
        r.doubleMember = member;
        return r;
    }
    // A character option; its value is read by hand (no member).
    static constexpr DimeOptionRow character(const char* name, char def, const char* help) {
        return plain(name, CHAR, double(def), nullptr, help);
    }
    // A string option; its value is read by hand (no member).
    static constexpr DimeOptionRow string(const char* name, const char* def, const char* help) {
        return plain(name, STRING, 0, def, help);
    }
    // A string option naming an evaluation mode (TeraEval::get_enum_mode, which
    // reports an unknown name and gives its default).
    static constexpr DimeOptionRow eval_mode(const char* name, const char* def, const char* help,
                                             int C::*member) {
        return coded(name, def, help, EVAL_MODE, member, nullptr);
    }
    // A string option naming an evaluation model (TeraEval::get_enum_model).
    // With check, an unknown name fails the configure with that check report
    // and changes nothing; without, it gives -1.
    static constexpr DimeOptionRow eval_model(const char* name, const char* def, const char* help,
                                              int C::*member, const char* check = nullptr) {
        return coded(name, def, help, EVAL_MODEL, member, check);
    }
    // A string option naming a call mode (DastOptions::get_call_mode).
    static constexpr DimeOptionRow call_mode(const char* name, const char* def, const char* help,
                                             int C::*member) {
        return coded(name, def, help, CALL_MODE, member, nullptr);
    }

    // A row without a member.
    static constexpr DimeOptionRow plain(const char* name, Kind kind, double number, const char* text,
                                         const char* help) {
        DimeOptionRow r{};
        r.name = name;
        r.kind = kind;
        r.number = number;
        r.text = text;
        r.help = help;
        return r;
    }
    // A string row with a code member.
    static constexpr DimeOptionRow coded(const char* name, const char* def, const char* help, Code code,
                                         int C::*member, const char* check) {
        DimeOptionRow r = plain(name, STRING, 0, def, help);
        r.code = code;
        r.codeMember = member;
        r.check = check;
        return r;
    }
};

// The rows of a table whose values its class reads by hand after the parse
// (build tables, and recall tables without members).
struct DimeHandRead {};
using DimeHandRow = DimeOptionRow<DimeHandRead>;

// Adds every row to parser, in table order. 0, or -1 when one was refused.
template <class C, int N>
int dime_options_declare(AceOptionsParser* parser, const DimeOptionRow<C> (&rows)[N]) {
    for (const DimeOptionRow<C>& r : rows) {
        int rc = 0;
        switch (r.kind) {
            case DimeOptionRow<C>::FLAG: rc = parser->add_flag(r.name, r.help); break;
            case DimeOptionRow<C>::INT: rc = parser->add_int(r.name, int(r.number), r.help); break;
            case DimeOptionRow<C>::FLOAT:
                rc = parser->add_float(r.name, float(r.number), r.help);
                break;
            case DimeOptionRow<C>::DOUBLE: rc = parser->add_double(r.name, r.number, r.help); break;
            case DimeOptionRow<C>::CHAR: rc = parser->add_char(r.name, char(r.number), r.help); break;
            case DimeOptionRow<C>::STRING: rc = parser->add_string(r.name, r.text, r.help); break;
        }
        if (rc < 0) return -1;
    }
    return 0;
}

// Whether a stored evaluation mode, and a stored evaluation model, are known
// (a stored block is untrusted: its codes are checked on the read).
inline bool dime_eval_mode_known(int mode) {
    return mode >= 0 && mode < TeraEval::NUM_MODES;
}
inline bool dime_eval_model_known(int model) {
    return TeraEval::get_model_func(model) != nullptr;
}

// The code of a string row's value.
template <class C>
int dime_option_code(const DimeOptionRow<C>& row, const char* value) {
    switch (row.code) {
        case DimeOptionRow<C>::EVAL_MODE:
            return TeraEval::get_enum_mode(value);
        case DimeOptionRow<C>::EVAL_MODEL:
            return TeraEval::get_enum_model(value);
        case DimeOptionRow<C>::CALL_MODE:
            return DastOptions::get_call_mode(value);
        case DimeOptionRow<C>::NO_CODE:
            break;
    }
    return -1;
}

// Sets each row's member of *object from the parser's last parse.
template <class C, int N>
void dime_options_fetch(const AceOptionsParser* parser, const DimeOptionRow<C> (&rows)[N], C* object) {
    for (const DimeOptionRow<C>& r : rows) {
        if (r.flagMember) object->*r.flagMember = parser->get_flag_value(r.name) != 0;
        if (r.intMember) object->*r.intMember = parser->get_int_value(r.name);
        if (r.floatMember) object->*r.floatMember = parser->get_float_value(r.name);
        if (r.doubleMember) object->*r.doubleMember = parser->get_double_value(r.name);
        if (r.codeMember) object->*r.codeMember = dime_option_code(r, parser->get_string_value(r.name));
    }
}

// Reports, as at file and line, each checked model row whose name the
// parser's last parse does not know. 0, or -1 when one was reported.
template <class C, int N>
int dime_options_check_models(const AceOptionsParser* parser, const DimeOptionRow<C> (&rows)[N],
                              const char* file, int line) {
    int rc = 0;
    for (const DimeOptionRow<C>& r : rows) {
        if (!r.check) continue;
        const int model = TeraEval::get_enum_model(parser->get_string_value(r.name));
        if (model < 0) rc = ace_check_failed(file, line, r.check, model, -1);
    }
    return rc;
}

// Copies each row's member of from into *to.
template <class C, int N>
void dime_options_copy(const DimeOptionRow<C> (&rows)[N], C* to, const C& from) {
    for (const DimeOptionRow<C>& r : rows) {
        if (r.flagMember) to->*r.flagMember = from.*r.flagMember;
        if (r.intMember) to->*r.intMember = from.*r.intMember;
        if (r.floatMember) to->*r.floatMember = from.*r.floatMember;
        if (r.doubleMember) to->*r.doubleMember = from.*r.doubleMember;
        if (r.codeMember) to->*r.codeMember = from.*r.codeMember;
    }
}

// Whether a recall table ends with the primary block (min_value, max_dist,
// num_cands) that DimePrimaryRecallOptions reads.
constexpr bool DIME_WITH_PRIMARY = true;
constexpr bool DIME_NO_PRIMARY = false;

// The parser of the table Rows: its rows in table order, then the primary
// block when primary is true. Made on first use (the first construction of a
// function-local static is guarded), one per table.
template <const auto& Rows>
AceOptionsParser* dime_options_parser(bool primary) {
    static AceOptionsParser parser;
    static AceOptionsParser* made = [primary] {
        dime_options_declare(&parser, Rows);
        if (primary) DimePrimaryRecallOptions::add_options(&parser);
        return &parser;
    }();
    return made;
}

// A copy of an option string in lat; null when it is absent, empty or "{}".
inline char* dime_option_copy(const char* value, AceAttach* lat) {
    if (!value || !*value || std::strcmp(value, "{}") == 0) return nullptr;
    return lat->strdup(value, -1);
}

// A copy of a non-empty string in lat; null for null or "".
inline char* dime_nonempty_copy(const char* value, AceAttach* lat) {
    return value && *value ? lat->strdup(value, -1) : nullptr;
}

// Registers a method's build and recall tables (either may be null) under
// its name. true, for a registration at load.
inline bool dime_register_options(const char* name, AceOptionsParser* build, AceOptionsParser* recall) {
    if (build) register_build_options(name, build);
    if (recall) register_recall_options(name, recall);
    return true;
}

// Parses a build option string with the method's build table; on a refused
// string the check reports "parser->parse(config_string, rep)" and then step
// (the method's own name for the failed step), and the function returns -1.
#define DIME_BUILD_OPTIONS_PARSE(parser, options, step)                              \
    do {                                                                             \
        if ((parser)->parse(options, AceReporter::follow_default()) < 0) {              \
            ACE_FAILED("parser->parse(config_string, rep)", -1);                     \
            return ACE_FAILED(step, -1);                                             \
        }                                                                            \
    } while (0)

// DimeStoredLayout: the plain fields of a stored options block, in file
// order. A class lists its block once and the same list reads and saves it,
// so the two cannot drift apart. The kind of a field is its member's type: a
// bool is one byte (any byte but 0 reads as true), an int four bytes, a
// char* a stored string kept in the record's arena (null stays null), a const
// char* a stored string whose null reads as "". Fields that are checked or
// converted on the way are read by hand around the list.
//
//     constexpr auto kStored = dime_stored_layout(&C::no_glob, &C::orig_weight, &C::markers);
//     dime_stored_read(file, kStored, this, &lat);   // read(file)
//     dime_stored_save(file, kStored, *this);        // save(file)
template <class C, class... M>
struct DimeStoredLayout {
    std::tuple<M C::*...> members;
};

template <class C, class... M>
constexpr DimeStoredLayout<C, M...> dime_stored_layout(M C::*... members) {
    return {{members...}};
}

inline void dime_stored_get(AceFile* file, bool* value, AceAttach*) {
    *value = file->get_char() != 0;
}
inline void dime_stored_get(AceFile* file, int* value, AceAttach*) {
    *value = file->get_int();
}
inline void dime_stored_get(AceFile* file, char** value, AceAttach* lat) {
    *value = file->get_string_attach(lat);
}
inline void dime_stored_get(AceFile* file, const char** value, AceAttach* lat) {
    const char* s = file->get_string_attach(lat);
    *value = s ? s : "";
}

inline void dime_stored_put(AceFile* file, bool value) {
    file->put_char(value);
}
inline void dime_stored_put(AceFile* file, int value) {
    file->put_int(value);
}
inline void dime_stored_put(AceFile* file, const char* value) {
    file->put_string(value);
}

// Reads the fields in list order into *object; the strings go into lat (a
// list without strings needs none).
template <class C, class... M>
void dime_stored_read(AceFile* file, const DimeStoredLayout<C, M...>& layout, C* object,
                      AceAttach* lat = nullptr) {
    std::apply([&](auto... member) { (dime_stored_get(file, &(object->*member), lat), ...); },
               layout.members);
}

// Writes the fields of object in list order.
template <class C, class... M>
void dime_stored_save(AceFile* file, const DimeStoredLayout<C, M...>& layout, const C& object) {
    std::apply([&](auto... member) { (dime_stored_put(file, object.*member), ...); }, layout.members);
}

// Parses a recall option string with the class's recall table; on a refused
// string the check reports "parser->parse(config_string, rep)" and the
// function returns -1.
#define DIME_RECALL_OPTIONS_PARSE(parser, options, rep)                                                    \
    do {                                                                                                   \
        if ((parser)->parse(options, rep) < 0) return ACE_FAILED("parser->parse(config_string, rep)", -1); \
    } while (0)

// Parses options with parser, checks the model rows of its table rows and
// takes the values of the rows into *object and, with primary, the primary
// block into *primary. A refused string has the check report
// "parser->parse(config_string, rep)"; it and the report of an unknown model
// are made at file:line. 0, or -1 with *object unchanged.
template <class C, int N>
int dime_options_configure(AceOptionsParser* parser, const DimeOptionRow<C> (&rows)[N], C* object,
                           DimePrimaryRecallOptions* primary, const char* options, AceReporter* rep,
                           const char* file, int line) {
    if (parser->parse(options, rep) < 0)
        return ace_check_failed(file, line, "parser->parse(config_string, rep)", -1, -1);
    if (dime_options_check_models(parser, rows, file, line) < 0) return -1;
    dime_options_fetch(parser, rows, object);
    if (primary) primary->copy_from(parser);
    return 0;
}

// dime_options_configure of *this, reporting at the caller's file and line:
//     return DIME_RECALL_OPTIONS_CONFIGURE(recall_parser(), kRows, &primaryOptions, options, rep);
#define DIME_RECALL_OPTIONS_CONFIGURE(parser, rows, primary, options, rep) \
    dime_options_configure(parser, rows, this, primary, options, rep, __FILE__, __LINE__)

// Takes the values of the parser's last parse into *this by the table rows
// after checking its model rows; the function returns -1 after the check
// report of an unknown model, *this unchanged.
#define DIME_RECALL_OPTIONS_TAKE(parser, rows)                                          \
    do {                                                                                \
        if (dime_options_check_models(parser, rows, __FILE__, __LINE__) < 0) return -1; \
        dime_options_fetch(parser, rows, this);                                         \
    } while (0)

// The head of a stored options block in a read(AceFile* file): the block's
// magic (a string literal), then the primary block; on a mismatch the check
// report names the step and the function returns -1.
#define DIME_OPTIONS_READ_HEAD(file, magic, primary)                                      \
    do {                                                                                  \
        if ((file)->get_magic(magic) != 0)                                                \
            return ACE_FAILED("version = file->get_magic(\"" magic "\")", -1);            \
        if ((primary).read(file) < 0) return ACE_FAILED("primaryOptions.read(file)", -1); \
    } while (0)

// The same head written by save(AceFile* file).
#define DIME_OPTIONS_SAVE_HEAD(file, magic, primary)                                      \
    do {                                                                                  \
        (file)->put_magic(magic);                                                         \
        if ((primary).save(file) < 0) return ACE_FAILED("primaryOptions.save(file)", -1); \
    } while (0)
