// AceOptionsParser: a table of typed options (name, default, help) that parses
// option strings such as "-max_dist 2 -phonetic -sep {, }".
//
// A flag takes no value; every other option takes the next word or a braced
// group ("{...}", nested braces kept, "\{" and "\}" for single braces). Names
// match after lower-casing; an option named twice takes the later value;
// every parse starts again from the defaults.
#pragma once

#include "ace/core/mem.h"

class AceReporter;

class AceOptionsParser {
  public:
    // Reads options and values from an option string.
    class StringParser {
      public:
        explicit StringParser(const char* text);
        StringParser(const StringParser&) = delete;
        StringParser& operator=(const StringParser&) = delete;

        // Skips blanks; 0 at the end (no option), -1 when the next character
        // is not "-"; else the name behind the "-" (lower-cased, in the
        // parser's arena) with the blanks after it skipped, and its length
        // (0 for a lone "-").
        int get_option(char** nameOut);
        // -1 at the end or for an unclosed braced group; else the value (a
        // braced group without its outer braces, or the next word) in the
        // parser's arena, and its length.
        int get_value(char** valueOut);
        // Skips blanks; returns the next character (0 at the end).
        char skip_blanks();

        const char* text;  // the option string
        int position;      // read position in text
        AceAttach arena;   // names and values read
    };

    // One option of the table. Records live in the parser's arena, which
    // frees them without running destructors (they own nothing).
    class ConfigOption {
      public:
        ConfigOption(const char* typeName, const char* name, const char* help)
            : typeName(typeName), name(name), help(help) {}
        ConfigOption(const ConfigOption&) = delete;
        ConfigOption& operator=(const ConfigOption&) = delete;

        // Sets the value back to the default.
        virtual void reset() = 0;
        // Reads the option's value (if any) from the parser; 0 or -1 (reported).
        virtual int parse_option(StringParser* stringParser, AceReporter* reporter) = 0;
        // "-name default" into buffer (at most size - 1 characters and a zero);
        // returns the number of characters written (0 for a flag).
        virtual int write_default(char* buffer, int size = 1024) = 0;

        const char* typeName;  // "Flag", "Integer", "Float", "Double", "Character", "String"
        const char* name;      // lower-cased copy
        const char* help;      // copy

      protected:
        ~ConfigOption() = default;
    };

    class FlagConfigOption;
    class IntConfigOption;
    class FloatConfigOption;
    class DoubleConfigOption;
    class CharConfigOption;
    class StringConfigOption;

    AceOptionsParser();
    ~AceOptionsParser() = default;
    AceOptionsParser(const AceOptionsParser&) = delete;
    AceOptionsParser& operator=(const AceOptionsParser&) = delete;

    // Each copies name and help, lower-cases the name and appends the option;
    // 0, or -1 for a null name.
    int add_flag(const char* name, const char* help);
    int add_int(const char* name, int defaultValue, const char* help);
    int add_float(const char* name, float defaultValue, const char* help);
    int add_double(const char* name, double defaultValue, const char* help);
    int add_char(const char* name, char defaultValue, const char* help);
    // The default and the display are kept as given (not copied); without a
    // display the default shows itself when it is a non-empty text, else "{}".
    int add_string(const char* name, const char* defaultValue, const char* help,
                   const char* defaultDisplay = nullptr);

    // Resets every option, then reads optionString; 0 on success, -1 on
    // failure (reported through reporter and as a check report). Options read
    // before a failure keep their values.
    int parse(const char* optionString, AceReporter* reporter);

    // Current value of the first option of that name (lower-cased). No such
    // option, or one of another kind: 0 (flag, char, float, double), -1 (int),
    // null (string).
    int get_flag_value(const char* name) const;
    char get_char_value(const char* name) const;
    int get_int_value(const char* name) const;
    float get_float_value(const char* name) const;
    double get_double_value(const char* name) const;
    const char* get_string_value(const char* name) const;

    // Every option's default as an option string ("-n 5 -s {}"; flags add
    // nothing) into buffer of size bytes; 0, or -1 when it had to be cut
    // (buffer then holds what fits, terminated).
    int create_defaults_string(char* buffer, int size = 1024);
    // The same text, built once into the arena at its full length and cached
    // (later additions are not shown); null when there are no options.
    const char* get_defaults_string();
    // One help line per option, in table order, as new texts of arena
    // (*linesOut gets the array, also in arena); returns the number of lines.
    int get_help(char*** linesOut, AceAttach* arena) const;

    int get_count() const { return count; }
    ConfigOption* get_option(int i) const { return i >= 0 && i < count ? configOptions[i] : nullptr; }

  private:
    int add(ConfigOption* option);
    ConfigOption* find(const char* name) const;
    // The defaults text in a new block of into.
    char* build_defaults(AceAttach* into) const;

    AceAttach arena;               // option records, names, help, table, defaults text
    AceAttach valuesArena;         // string values of the last parse
    ConfigOption** configOptions;  // the options in the order they were added
    int count;                     // number of options
    char* defaultsString;          // cached defaults text; null until asked for
};
