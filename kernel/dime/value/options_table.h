// DimeOptionRow: one row of a recall-options table {name, kind, default,
// help, &Class::member}. A class lists its plain options once, in the order a
// host shows them, and the same table declares them in the class's parser,
// fills the members from the parser's last parse and copies them from another
// object. Options that need a conversion or a check (model names, weight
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
// Stored blocks keep their own hand-written read and save: their field order
// is a file format and need not follow the table. Their common head (the
// block's magic, then the primary block) is DIME_OPTIONS_READ_HEAD and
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

#include "ace/core/exception.h"
#include "ace/core/mem.h"
#include "ace/core/options.h"
#include "ace/core/reporter.h"
#include "ace/io/file.h"
#include "dast/method/dast_options.h"

template <class C>
struct DimeOptionRow {
    enum Kind { FLAG, INT, FLOAT, DOUBLE, CHAR, STRING };

    const char* name;
    Kind kind;
    double number;     // default of an int, float, double or char row
    const char* text;  // default of a string row
    const char* help;
    bool C::*flagMember;
    int C::*intMember;
    float C::*floatMember;
    double C::*doubleMember;

    static constexpr DimeOptionRow flag(const char* name, const char* help, bool C::*member = nullptr) {
        return {name, FLAG, 0, nullptr, help, member, nullptr, nullptr, nullptr};
    }
    static constexpr DimeOptionRow integer(const char* name, int def, const char* help,
                                           int C::*member = nullptr) {
        return {name, INT, double(def), nullptr, help, nullptr, member, nullptr, nullptr};
    }
    static constexpr DimeOptionRow single(const char* name, float def, const char* help,
                                          float C::*member = nullptr) {
        return {name, FLOAT, double(def), nullptr, help, nullptr, nullptr, member, nullptr};
    }
    static constexpr DimeOptionRow real(const char* name, double def, const char* help,
                                        double C::*member = nullptr) {
        return {name, DOUBLE, def, nullptr, help, nullptr, nullptr, nullptr, member};
    }
    // A character option; its value is read by hand (no member).
    static constexpr DimeOptionRow character(const char* name, char def, const char* help) {
        return {name, CHAR, double(def), nullptr, help, nullptr, nullptr, nullptr, nullptr};
    }
    // A string option; its value is read by hand (no member).
    static constexpr DimeOptionRow string(const char* name, const char* def, const char* help) {
        return {name, STRING, 0, def, help, nullptr, nullptr, nullptr, nullptr};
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

// Sets each row's member of *object from the parser's last parse.
template <class C, int N>
void dime_options_fetch(const AceOptionsParser* parser, const DimeOptionRow<C> (&rows)[N], C* object) {
    for (const DimeOptionRow<C>& r : rows) {
        if (r.flagMember) object->*r.flagMember = parser->get_flag_value(r.name) != 0;
        if (r.intMember) object->*r.intMember = parser->get_int_value(r.name);
        if (r.floatMember) object->*r.floatMember = parser->get_float_value(r.name);
        if (r.doubleMember) object->*r.doubleMember = parser->get_double_value(r.name);
    }
}

// Copies each row's member of from into *to.
template <class C, int N>
void dime_options_copy(const DimeOptionRow<C> (&rows)[N], C* to, const C& from) {
    for (const DimeOptionRow<C>& r : rows) {
        if (r.flagMember) to->*r.flagMember = from.*r.flagMember;
        if (r.intMember) to->*r.intMember = from.*r.intMember;
        if (r.floatMember) to->*r.floatMember = from.*r.floatMember;
        if (r.doubleMember) to->*r.doubleMember = from.*r.doubleMember;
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
        if ((parser)->parse(options, AceReporter::use_default()) < 0) {              \
            ACE_FAILED("parser->parse(config_string, rep)", -1);                     \
            return ACE_FAILED(step, -1);                                             \
        }                                                                            \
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
