// The option table and the option-string parser.
#include "ace/core/options.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "ace/core/string_list.h"

namespace {

// Covers line breaks as well as spaces and tabs, so an option string may span several lines. The
// terminating zero is not a blank, which is what lets the scanning loops stop at the end of the
// text.
inline bool is_blank(char ch) {
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r';
}

// "-name text" into buffer; returns what was written (not what would have been).
int format_into(char* buffer, int size, const char* name, const char* text) {
    if (!buffer || size <= 0) return 0;
    int n = std::snprintf(buffer, size_t(size), "-%s %s", name, text);
    if (n < 0) {
        buffer[0] = 0;
        return 0;
    }
    // snprintf returns the length the whole text would have had. A cut is reported as size - 1:
    // "-n 5" into 4 bytes leaves "-n " and returns 3. build_defaults() takes that result as the
    // sign to retry with a larger buffer.
    return n < size ? n : size - 1;
}

// Reads a value for an option that needs one; -1 is reported.
int read_value(AceOptionsParser::StringParser* parser, char** value) {
    if (!parser) return -1;
    if (parser->get_value(value) < 0)
        return ace_check_failed(__FILE__, __LINE__, "string_parser->get_value(&value)", -1, -1);
    return 0;
}

}  // namespace

// ---- the option kinds ----

class AceOptionsParser::FlagConfigOption : public ConfigOption {
  public:
    FlagConfigOption(const char* name, const char* help) : ConfigOption("Flag", name, help), value(0) {}
    void reset() override { value = 0; }
    // Leaves the parser where it is, so a word after a flag is not consumed. In "-flag 1" the next
    // get_option() call meets "1" instead of "-" and the parse fails.
    int parse_option(StringParser*, AceReporter*) override {
        value = 1;
        return 0;
    }
    // The result 0 makes build_defaults() skip the flag, including the separating blank.
    int write_default(char* buffer, int size) override {
        if (buffer && size > 0) buffer[0] = 0;
        return 0;
    }
    int value;
};

// Reads a decimal int through a wider type, so the range can be checked before narrowing. The
// value and the verdict are separate: trailing text fails the parse, yet the number in front of it
// is already stored.
class AceOptionsParser::IntConfigOption : public ConfigOption {
  public:
    IntConfigOption(const char* name, int d, const char* help)
        : ConfigOption("Integer", name, help), value(d), defaultValue(d) {}
    void reset() override { value = defaultValue; }
    int parse_option(StringParser* parser, AceReporter* reporter) override {
        char* text = nullptr;
        if (read_value(parser, &text) < 0) return -1;
        // strtoll sets errno on overflow but does not clear it on success, so a stale ERANGE would
        // make a good number look out of range.
        errno = 0;
        char* end = nullptr;
        long long v = std::strtoll(text, &end, 10);
        bool converted = end != text;
        bool inRange = errno != ERANGE && v >= INT_MIN && v <= INT_MAX;
        // A number outside the 32-bit range is refused, not wrapped.
        if (converted && inRange) value = int(v);
        // With "2x" the value becomes 2, then end points at "x" and the option is refused. With
        // "abc" or an empty group end equals text, and the old value stays.
        if (!converted || !inRange || *end) {
            AceReporter::warning(reporter, "Invalid value '%s' for integer option '%s'", text, name);
            return -1;
        }
        return 0;
    }
    int write_default(char* buffer, int size) override {
        // The longest text is "-2147483648", 11 characters and the zero.
        char number[16];
        std::snprintf(number, sizeof number, "%d", defaultValue);
        return format_into(buffer, size, name, number);
    }
    int value;
    int defaultValue;
};

// Float and Double options: a number in C notation; a value that does not
// convert, or overflows to infinity, is refused and the old value kept.
template <class T>
class RealConfigOption : public AceOptionsParser::ConfigOption {
  public:
    RealConfigOption(const char* type, const char* what, const char* name, T d, const char* help)
        : ConfigOption(type, name, help), value(d), defaultValue(d), what_(what) {}
    void reset() override { value = defaultValue; }
    int parse_option(AceOptionsParser::StringParser* parser, AceReporter* reporter) override {
        char* text = nullptr;
        if (read_value(parser, &text) < 0) return -1;
        // Cleared for the same reason as for integers: the test below must see an ERANGE from this
        // conversion, not from an earlier call.
        errno = 0;
        char* end = nullptr;
        T v = convert(text, &end);
        // ERANGE alone is not enough to refuse, because underflow may set it too while giving a
        // usable tiny or zero result. "1e999" gives both ERANGE and infinity and is refused; a
        // literal "inf" converts without ERANGE and is accepted.
        bool converted = end != text && !(errno == ERANGE && std::isinf(v));
        if (converted) value = v;
        // As with integers, trailing text is an error after the number has been stored: "1.5x"
        // leaves 1.5 and returns -1.
        if (!converted || *end) {
            AceReporter::warning(reporter, "Invalid value '%s' for %s option '%s'", text, what_, name);
            return -1;
        }
        return 0;
    }
    int write_default(char* buffer, int size) override {
        // "%.3f" of a huge double has over 300 digits.
        char number[400];
        std::snprintf(number, sizeof number, "%.3f", double(defaultValue));
        return format_into(buffer, size, name, number);
    }
    T value;
    T defaultValue;

  private:
    static float convert(const char* text, char** end, float*) { return std::strtof(text, end); }
    static double convert(const char* text, char** end, double*) { return std::strtod(text, end); }
    // The null T* merely selects the overload and is not dereferenced. Using strtof for float
    // matters for the overflow test: "1e39" is infinite as a float but not as a double.
    static T convert(const char* text, char** end) { return convert(text, end, static_cast<T*>(nullptr)); }
    const char* what_;  // "floating point" or "double floating point"
};

// A class of its own, distinct from the double kind, because the typed getters recognise an
// option's kind by dynamic_cast.
class AceOptionsParser::FloatConfigOption : public RealConfigOption<float> {
  public:
    FloatConfigOption(const char* name, float d, const char* help)
        : RealConfigOption("Float", "floating point", name, d, help) {}
};

class AceOptionsParser::DoubleConfigOption : public RealConfigOption<double> {
  public:
    DoubleConfigOption(const char* name, double d, const char* help)
        : RealConfigOption("Double", "double floating point", name, d, help) {}
};

class AceOptionsParser::CharConfigOption : public ConfigOption {
  public:
    // The default is shown inside braces so that a blank character can be read back: get_value()
    // skips blanks in front of a bare word but keeps them inside a group. A default of 'x' is
    // shown as "{x}".
    CharConfigOption(const char* name, char d, const char* help)
        : ConfigOption("Character", name, help), value(d), defaultValue(d), defaultText{'{', d, '}', 0} {}
    void reset() override { value = defaultValue; }
    int parse_option(StringParser* parser, AceReporter* reporter) override {
        char* text = nullptr;
        if (read_value(parser, &text) < 0) return -1;
        // An empty value ("{}") sets the character to zero.
        value = text[0];
        // The first byte has been stored by now, so "ab" leaves 'a' and fails. The test counts
        // bytes, so a character encoded in several bytes is refused as well.
        if (text[0] && text[1]) {
            AceReporter::warning(reporter, "Invalid value '%s' for single character option '%s'", text, name);
            return -1;
        }
        return 0;
    }
    int write_default(char* buffer, int size) override {
        return format_into(buffer, size, name, defaultText);
    }
    char value;
    char defaultValue;
    char defaultText[4];
};

// The value points either at the caller's default text, which must outlive the parser object, or
// at a copy in valuesArena. The record itself owns neither.
class AceOptionsParser::StringConfigOption : public ConfigOption {
  public:
    StringConfigOption(AceAttach* values, const char* name, const char* d, const char* help,
                       const char* display)
        : ConfigOption("String", name, help),
          valuesArena(values),
          value(d),
          defaultValue(d),
          defaultDisplay(display) {}
    void reset() override { value = defaultValue; }
    int parse_option(StringParser* parser, AceReporter*) override {
        char* text = nullptr;
        if (read_value(parser, &text) < 0) return -1;
        // The copy is needed because text lies in the arena of the StringParser, a local of
        // parse() that is gone when parse() returns. The copy lasts until the next parse() empties
        // valuesArena.
        value = valuesArena->strdup(text);
        return 0;
    }
    int write_default(char* buffer, int size) override {
        return format_into(buffer, size, name, defaultDisplay);
    }
    AceAttach* valuesArena;
    const char* value;
    const char* defaultValue;
    const char* defaultDisplay;
};

// ---- StringParser ----

AceOptionsParser::StringParser::StringParser(const char* t) : text(t ? t : ""), position(0) {}

char AceOptionsParser::StringParser::skip_blanks() {
    while (is_blank(text[position])) ++position;
    return text[position];
}

// Moves past the name and the blanks behind it, so a following get_value() starts at the value. A
// lone "-" gives length 0, the same result as the end of the text, and parse() stops there with
// success.
int AceOptionsParser::StringParser::get_option(char** nameOut) {
    char ch = skip_blanks();
    if (!ch) return 0;
    if (ch != '-') return -1;
    int start = ++position;
    while (text[position] && !is_blank(text[position])) ++position;
    int length = position - start;
    char* name = arena.strdup(text + start, length);
    ace_to_lower(name);
    if (nameOut) *nameOut = name;
    skip_blanks();
    return length;
}

// A value is taken whatever it starts with, so "-n -5" reads "-5" as the value and not as an
// option. Braces are special just at the start of the value; a word such as a{b is read up to the
// next blank.
int AceOptionsParser::StringParser::get_value(char** valueOut) {
    char ch = skip_blanks();
    if (!ch) return -1;
    if (ch != '{') {
        int start = position;
        while (text[position] && !is_blank(text[position])) ++position;
        int length = position - start;
        if (valueOut) *valueOut = arena.strdup(text + start, length);
        return length;
    }
    int start = position + 1;
    int depth = 1;
    bool escaped = false;
    int i = start;
    // Finds the brace that closes the group, leaving its index in i. In {a{b}c} depth goes 1, 2,
    // 1, 0, so the inner pair belongs to the value. On an unclosed group position has not moved.
    for (;; ++i) {
        char c = text[i];
        if (!c) return -1;  // unclosed group
        // Toggling makes a pair of backslashes cancel out: after two of them a brace counts again,
        // after one or three it does not. Any other character ends the run.
        if (c == '\\') {
            escaped = !escaped;
            continue;
        }
        if (!escaped) {
            if (c == '{') ++depth;
            if (c == '}' && --depth == 0) break;
        }
        escaped = false;
    }
    // Between the outer braces, "\{" and "\}" stand for single braces.
    char* value = static_cast<char*>(arena.malloc(int64_t(i - start) + 1));
    int n = 0;
    for (int k = start; k < i; ++k) {
        // Drops a backslash directly before a brace and keeps the others, so {a\}b} gives a}b. The
        // bound k + 1 < i keeps the closing brace out of the test, so a backslash just before it
        // stays in the value. The result is no longer than the group, which is what the block was
        // sized for.
        if (text[k] == '\\' && k + 1 < i && (text[k + 1] == '{' || text[k + 1] == '}')) continue;
        value[n++] = text[k];
    }
    value[n] = 0;
    // Continues right behind the closing brace without asking for a blank. In "{x}y" the next
    // get_option() therefore meets "y" and fails, after the value x has been stored.
    position = i + 1;
    if (valueOut) *valueOut = value;
    return n;
}

// ---- AceOptionsParser ----

AceOptionsParser::AceOptionsParser() : configOptions(nullptr), count(0), defaultsString(nullptr) {}

// Builds a table one entry larger for each option. The former table stays in the arena until that
// is freed, so adding costs quadratic time and space, which suits short tables filled once.
int AceOptionsParser::add(ConfigOption* option) {
    auto** table = static_cast<ConfigOption**>(arena.malloc(int64_t(sizeof(ConfigOption*)) * (count + 1)));
    for (int i = 0; i < count; ++i) table[i] = configOptions[i];
    table[count++] = option;
    configOptions = table;
    return 0;
}

namespace {

// Copies of name (lower-cased) and help in arena; false for a null name.
bool copy_name_help(AceAttach& arena, const char* name, const char* help, const char** lower,
                    const char** helpCopy) {
    // Tested before anything is allocated, so a refused option leaves the table as it was. A null
    // help text becomes an empty one, since get_help() measures and copies it.
    if (!name) return false;
    *lower = ace_to_lower(arena.strdup(name));
    *helpCopy = arena.strdup(help ? help : "");
    return true;
}

}  // namespace

int AceOptionsParser::add_flag(const char* name, const char* help) {
    const char *lower, *helpCopy;
    if (!copy_name_help(arena, name, help, &lower, &helpCopy)) return -1;
    // Placement new constructs the record in arena memory. It must not be deleted: the arena
    // releases the bytes, and the protected base destructor stops a delete through ConfigOption*.
    return add(new (arena.malloc(sizeof(FlagConfigOption))) FlagConfigOption(lower, helpCopy));
}

int AceOptionsParser::add_int(const char* name, int defaultValue, const char* help) {
    const char *lower, *helpCopy;
    if (!copy_name_help(arena, name, help, &lower, &helpCopy)) return -1;
    return add(new (arena.malloc(sizeof(IntConfigOption))) IntConfigOption(lower, defaultValue, helpCopy));
}

int AceOptionsParser::add_float(const char* name, float defaultValue, const char* help) {
    const char *lower, *helpCopy;
    if (!copy_name_help(arena, name, help, &lower, &helpCopy)) return -1;
    return add(new (arena.malloc(sizeof(FloatConfigOption)))
                   FloatConfigOption(lower, defaultValue, helpCopy));
}

int AceOptionsParser::add_double(const char* name, double defaultValue, const char* help) {
    const char *lower, *helpCopy;
    if (!copy_name_help(arena, name, help, &lower, &helpCopy)) return -1;
    return add(new (arena.malloc(sizeof(DoubleConfigOption)))
                   DoubleConfigOption(lower, defaultValue, helpCopy));
}

int AceOptionsParser::add_char(const char* name, char defaultValue, const char* help) {
    const char *lower, *helpCopy;
    if (!copy_name_help(arena, name, help, &lower, &helpCopy)) return -1;
    return add(new (arena.malloc(sizeof(CharConfigOption))) CharConfigOption(lower, defaultValue, helpCopy));
}

int AceOptionsParser::add_string(const char* name, const char* defaultValue, const char* help,
                                 const char* defaultDisplay) {
    const char *lower, *helpCopy;
    if (!copy_name_help(arena, name, help, &lower, &helpCopy)) return -1;
    // "{}" is the notation get_value() reads as an empty value. With nothing there, "-s" followed
    // by "-m 2" would take "-m" as its value.
    if (!defaultDisplay) defaultDisplay = (defaultValue && *defaultValue) ? defaultValue : "{}";
    return add(new (arena.malloc(sizeof(StringConfigOption)))
                   StringConfigOption(&valuesArena, lower, defaultValue, helpCopy, defaultDisplay));
}

// Compares without regard to case, so getters accept "SEP" for "sep". With duplicate names the
// first entry wins, the same one parse() sets.
AceOptionsParser::ConfigOption* AceOptionsParser::find(const char* name) const {
    if (!name) return nullptr;
    for (int i = 0; i < count; ++i)
        if (ace_strcmp_nocase(configOptions[i]->name, name) == 0) return configOptions[i];
    return nullptr;
}

int AceOptionsParser::parse(const char* optionString, AceReporter* reporter) {
    // Freeing comes together with the reset below: string options may still point into
    // valuesArena, and reset() moves them back to their defaults. Texts obtained earlier from
    // get_string_value() may be invalid from here on. Both steps also run for a null or empty
    // option string.
    valuesArena.free_all();
    for (int i = 0; i < count; ++i) configOptions[i]->reset();
    if (!optionString || !*optionString) return 0;
    StringParser parser(optionString);
    char* option = nullptr;
    int rc = parser.get_option(&option);
    if (rc < 0) return ace_check_failed(__FILE__, __LINE__, "rc = string_parser.get_option(&option)", rc, -1);
    while (rc > 0) {
        ConfigOption* found = nullptr;
        int i = 0;
        // A plain strcmp is enough, because the table names and the name from get_option() are
        // both lower-cased.
        for (; i < count; ++i)
            if (std::strcmp(configOptions[i]->name, option) == 0) {
                found = configOptions[i];
                break;
            }
        if (!found) {
            AceReporter::warning(reporter, "Unrecognized option '%s'", option);
            return ace_check_failed(__FILE__, __LINE__, "parse_option(option, &string_parser, rep)", -1, -1);
        }
        int prc = found->parse_option(&parser, reporter);
        // A failure stops the parse at this option, so later ones keep their defaults. Two check
        // reports follow, the inner step first; a missing value has already produced one in
        // read_value().
        if (prc < 0) {
            ace_check_failed(__FILE__, __LINE__, "configOptions[i]->parse_option(string_parser, rep)", prc,
                             -1);
            return ace_check_failed(__FILE__, __LINE__, "parse_option(option, &string_parser, rep)", prc, -1);
        }
        rc = parser.get_option(&option);
        if (rc < 0)
            return ace_check_failed(__FILE__, __LINE__, "rc = string_parser.get_option(&option)", rc, -1);
    }
    return 0;
}

int AceOptionsParser::get_flag_value(const char* name) const {
    // find() may return null, and dynamic_cast of null is null, so an unknown name and an option
    // of another kind end in the same fallback. The other getters work alike.
    auto* o = dynamic_cast<FlagConfigOption*>(find(name));
    return o ? o->value : 0;
}

char AceOptionsParser::get_char_value(const char* name) const {
    auto* o = dynamic_cast<CharConfigOption*>(find(name));
    return o ? o->value : 0;
}

int AceOptionsParser::get_int_value(const char* name) const {
    auto* o = dynamic_cast<IntConfigOption*>(find(name));
    // A stored -1 looks the same as this fallback; callers that must tell them apart need another
    // check.
    return o ? o->value : -1;
}

float AceOptionsParser::get_float_value(const char* name) const {
    auto* o = dynamic_cast<FloatConfigOption*>(find(name));
    return o ? o->value : 0.0f;
}

double AceOptionsParser::get_double_value(const char* name) const {
    auto* o = dynamic_cast<DoubleConfigOption*>(find(name));
    return o ? o->value : 0.0;
}

const char* AceOptionsParser::get_string_value(const char* name) const {
    auto* o = dynamic_cast<StringConfigOption*>(find(name));
    return o ? o->value : nullptr;
}

char* AceOptionsParser::build_defaults(AceAttach* into) const {
    AceStringList list;
    AceAttach scratch;
    for (int i = 0; i < count; ++i) {
        // A piece that fills the buffer may have been cut: try a larger one.
        int size = 1024;
        char* piece = static_cast<char*>(scratch.malloc(size));
        int n = configOptions[i]->write_default(piece, size);
        // A result of size - 1 can mean an exact fit or a cut, so both are retried. A piece of
        // 3006 characters first returns 1023, then fits in 4096 bytes. The limit stops the growth
        // at 64 MiB, where a longer piece stays cut.
        while (n >= size - 1 && size < (1 << 26)) {
            size *= 4;
            piece = static_cast<char*>(scratch.malloc(size));
            n = configOptions[i]->write_default(piece, size);
        }
        if (n <= 0) continue;
        // Tied to the pieces already in the list, not to i, so a skipped flag leaves no leading or
        // double blank.
        if (list.length() > 0) list.append(" ", 1);
        list.append(piece, n);
    }
    return list.copy_to(into);
}

// Builds the text anew on each call, so it includes options added after get_defaults_string()
// filled its cache.
int AceOptionsParser::create_defaults_string(char* buffer, int size) {
    if (!buffer || size <= 0) return -1;
    AceAttach scratch;
    char* text = build_defaults(&scratch);
    size_t n = std::strlen(text);
    int rc = 0;
    // One byte is kept for the zero: a 12-byte buffer takes 11 characters of the text.
    if (n > size_t(size - 1)) {
        n = size_t(size - 1);
        rc = -1;
    }
    std::memcpy(buffer, text, n);
    buffer[n] = 0;
    return rc;
}

const char* AceOptionsParser::get_defaults_string() {
    if (defaultsString) return defaultsString;
    if (count == 0) return nullptr;
    defaultsString = build_defaults(&arena);
    return defaultsString;
}

int AceOptionsParser::get_help(char*** linesOut, AceAttach* out) const {
    if (!out) return 0;
    size_t typeWidth = 0, nameWidth = 0;
    for (int i = 0; i < count; ++i) {
        size_t t = std::strlen(configOptions[i]->typeName), n = std::strlen(configOptions[i]->name);
        if (t > typeWidth) typeWidth = t;
        if (n > nameWidth) nameWidth = n;
    }
    // With "Character" (9) and "max_dist" (8) as the longest texts the widths become 10 and 9, so
    // at least one blank follows each type and name.
    ++typeWidth;  // the column of the "-"
    ++nameWidth;  // the column of the help text, counted from the name
    auto** lines = static_cast<char**>(out->malloc(int64_t(sizeof(char*)) * (count > 0 ? count : 1)));
    for (int i = 0; i < count; ++i) {
        const ConfigOption* o = configOptions[i];
        size_t t = std::strlen(o->typeName), n = std::strlen(o->name), h = std::strlen(o->help);
        // Type column, the "-", name column, help text and the terminating zero. The h + 1 bytes
        // copied last bring that zero along.
        char* line = static_cast<char*>(out->malloc(int64_t(typeWidth + 1 + nameWidth + h + 1)));
        char* w = line;
        std::memcpy(w, o->typeName, t);
        std::memset(w + t, ' ', typeWidth - t);
        w += typeWidth;
        *w++ = '-';
        std::memcpy(w, o->name, n);
        std::memset(w + n, ' ', nameWidth - n);
        w += nameWidth;
        std::memcpy(w, o->help, h + 1);
        lines[i] = line;
    }
    if (linesOut) *linesOut = lines;
    return count;
}
