// The built-in alias generators, selected by name through
// DastAliasGenerator::create:
//
//   EMAIL      the local part of an address ("anna.b@example.org" -> "anna.b")
//   TELEPHONE  the number without its country code and, for German numbers,
//              also without the area code ("+49301234567" -> "301234567",
//              "1234567")
//   FIRSTNAME  the parts of a given name, its compounds and, on request, its
//              initials ("Anna-Lena Marie" -> "Anna", "Anna-Lena", "Lena",
//              "Marie")
//   LASTNAME   the words of a family name and its segments between skip words
//              ("van der Berg" -> "Berg")
//   STREET     abbreviations and omissions along the readings of the street
//              parser ("Karl Theodor Strasse" -> "K. T. Strasse", ...)
//
// Each class has one option table shared by its instances; configure parses
// the option string and reads the settings out of the table under the
// table's lock, since build workers configure generators concurrently. A
// refused option string leaves the settings as they were and gives -1.
// Every alias is a piece of the string (or built from whole UTF-8 characters
// of it), so valid UTF-8 gives valid UTF-8.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "ace/core/mem.h"
#include "ace/core/options.h"
#include "dast/alias/dast_alias_generator.h"

class TeraAuto;
class TeraStreetParser;
class TeraStreetParserConfig;

// The option table of one generator class, shared by its instances, and its
// default option string.
struct DastAliasOptionTable {
    // Fills the table and makes the default string (a failure is reported
    // with a check report and leaves no default string).
    explicit DastAliasOptionTable(void (*fill)(AceOptionsParser*));
    // Parses options and hands the table to read, under the table's lock. 0;
    // -1 (check report "parser->parse(options, rep)") when refused.
    int configure(const char* options, AceReporter* reporter,
                  const std::function<void(const AceOptionsParser&)>& read);

    std::mutex lock;
    AceOptionsParser parser;
    std::string defaults;
    bool hasDefaults = false;
};
DastAliasOptionTable& dast_lastname_option_table();
DastAliasOptionTable& dast_street_option_table();

// The bytes of the UTF-8 character at s (1 for a stray byte, never past a NUL).
int dast_utf8_length(const char* s);

// The generator of built-in index 0 .. 4 with its defaults; null otherwise.
DastAliasGenerator* dast_make_builtin_alias_generator(int index);

// The default option string of a built-in generator (any case of its name);
// null with the warning "Unrecognized Alias Generator: '%s'" otherwise.
const char* get_alias_generator_defaults(const char* name);

class DastEmailAliasGenerator : public DastAliasGenericGenerator {
  public:
    DastAliasGenerator* clone() const override;
    // 1 when the local part was added, else 0.
    int generate_aliases(const char* string, DastAliasResult* result, AceReporter* reporter) override;
    int configure(const char* options, AceReporter* reporter) override;

    int alias_penalty = 5;
};

class DastTelephoneAliasGenerator : public DastAliasGenericGenerator {
  public:
    DastAliasGenerator* clone() const override;
    // The number of aliases added.
    int generate_aliases(const char* string, DastAliasResult* result, AceReporter* reporter) override;
    int configure(const char* options, AceReporter* reporter) override;

    // The text after the country code of an international number (the text
    // behind "+" or "00"); null when no code matches.
    static const char* strip_country_code(const char* text);
    // The text after the German area code of t (trunk "0" removed); null
    // when none matches.
    static const char* strip_area_code(const char* t);

    int alias_penalty = 5;
};

class DastFirstnameAliasGenerator : public DastAliasGenericGenerator {
  public:
    DastAliasGenerator* clone() const override;
    // The number of parts seen before the last one.
    int generate_aliases(const char* string, DastAliasResult* result, AceReporter* reporter) override;
    int configure(const char* options, AceReporter* reporter) override;

    int alias_penalty = 5;
    int step_penalty = 5;
    int initials_penalty = 15;
    bool generate_initials = false;
    bool remove_initials = false;
};

class DastLastnameAliasGenerator : public DastAliasGenericGenerator {
  public:
    DastLastnameAliasGenerator();
    ~DastLastnameAliasGenerator() override;
    // A generator with the same penalty and skip-word source, its skip words
    // built again from that source.
    DastAliasGenerator* clone() const override;
    // Always 0.
    int generate_aliases(const char* string, DastAliasResult* result, AceReporter* reporter) override;
    // Also builds the skip words, from skipwords_file or the built-in list;
    // -1 when the named file cannot be read.
    int configure(const char* options, AceReporter* reporter) override;

    // Whether word (a copy of one word) is a skip word.
    bool is_skip_word(const char* word) const;
    // Builds the skip-word automaton from the file, or from the built-in list
    // for null: 0 or -1.
    int build_skip_words(const char* file, AceReporter* reporter);

    int alias_penalty = 5;
    char* skipwords_file = nullptr;  // in fileArena; null: the built-in list
    AceAttach fileArena;
    std::unique_ptr<TeraAuto> skipWords;  // null until configured

    static const char* const BUILTIN_SKIP_WORDS[];
    static const int NUM_BUILTIN_SKIP_WORDS;
};

class DastStreetAliasGenerator : public DastAliasGenericGenerator {
  public:
    DastStreetAliasGenerator();
    ~DastStreetAliasGenerator() override;
    // The same settings and a copy of the parser configuration (no parser).
    DastAliasGenerator* clone() const override;
    // The number of distinct texts added.
    int generate_aliases(const char* string, DastAliasResult* result, AceReporter* reporter) override;
    int configure(const char* options, AceReporter* reporter) override;

    int abbreviate_penalty = 10;
    int skip_penalty = 20;
    int skip_step_penalty = 20;
    int skip_affix_penalty = -1;
    int abbrev_step_penalty = 10;
    bool partial_stem_skip = false;
    bool abbreviate_single = false;
    bool prune_any = false;
    std::unique_ptr<TeraStreetParserConfig> parserConfig;  // null until configured
    std::unique_ptr<TeraStreetParser> parser;              // made on first use
    bool parserFailed = false;                             // the first make failed
};

// The German area-code tables, each ascending and ending with 0.
extern const int32_t dast_area_codes_2[];
extern const int32_t dast_area_codes_3[];
extern const int32_t dast_area_codes_4[];
extern const int32_t dast_area_codes_5[];
// Their entry counts (the ending 0 left out).
extern const int dast_num_area_codes_2;
extern const int dast_num_area_codes_3;
extern const int dast_num_area_codes_4;
extern const int dast_num_area_codes_5;
