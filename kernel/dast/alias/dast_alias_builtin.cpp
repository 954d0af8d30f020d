// The option tables of the built-in generators, the e-mail, telephone and
// first-name generators, and the short telephone code tables.
#include "dast/alias/dast_alias_builtin.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"

// ---------------------------------------------------------------------------
// Shared option tables

DastAliasOptionTable::DastAliasOptionTable(void (*fill)(AceOptionsParser*)) {
    // The options must be declared before the default string is made, because that string is built
    // from what the parser holds.
    fill(&parser);
    char buffer[1024];
    // On failure hasDefaults stays false, so get_alias_generator_defaults returns null for this
    // table, while configure can still use the parser.
    if (parser.create_defaults_string(buffer, sizeof buffer) < 0)
        ace_check_failed(__FILE__, __LINE__, "parser->create_defaults_string(buffer)", -1, -1);
    else
        defaults = buffer, hasDefaults = true;
}

int DastAliasOptionTable::configure(const char* options, AceReporter* reporter,
                                    const std::function<void(const AceOptionsParser&)>& read) {
    // The lock covers both parse and read. The parsed values live in the shared parser, so another
    // instance parsing between the two steps would replace them before read copies them out.
    std::lock_guard<std::mutex> guard(lock);
    // Null options are parsed as an empty string. A refusal returns before read runs, which is
    // what keeps the caller's settings unchanged.
    if (parser.parse(options ? options : "", reporter) < 0)
        return ace_check_failed(__FILE__, __LINE__, "parser->parse(options, rep)", -1, -1);
    // read runs with the lock held and std::mutex is not recursive, so the callback must not call
    // configure on the same table.
    read(parser);
    return 0;
}

namespace {

void fill_penalty_only(AceOptionsParser* p) {
    p->add_int("alias_penalty", 5, "The alias penalty");
}

// The names declared here must match those that DastFirstnameAliasGenerator::configure reads back.
// The default numbers repeat the member initialisers in the header; if they differ, a generator
// that was never configured behaves unlike one configured with the defaults.
void fill_firstname(AceOptionsParser* p) {
    p->add_flag("generate_initials", "Flag to also create initial aliases");
    p->add_flag("remove_initials",
                "Do not generate aliases for initials: for Karl-H only create the alias Karl but not H");
    p->add_int("alias_penalty", 5, "Penalty to apply to all generated aliases");
    p->add_int("step_penalty", 5, "Penalty increase for each nesting level of the alias generation");
    p->add_int("initials_penalty", 15, "Penalty applied for initial alias");
}

// The table is a function-local static, so it is built on first use and C++ makes that safe when
// several threads get here together. E-mail and telephone use the same fill function but separate
// tables, so configuring one does not wait for the other.
DastAliasOptionTable& email_table() {
    static DastAliasOptionTable table(fill_penalty_only);
    return table;
}
DastAliasOptionTable& telephone_table() {
    static DastAliasOptionTable table(fill_penalty_only);
    return table;
}
DastAliasOptionTable& firstname_table() {
    static DastAliasOptionTable table(fill_firstname);
    return table;
}

}  // namespace

// The indexes must agree with the cases in get_alias_generator_defaults. The object comes from new
// and belongs to the caller.
DastAliasGenerator* dast_make_builtin_alias_generator(int index) {
    switch (index) {
        case 0:
            return new DastFirstnameAliasGenerator;
        case 1:
            return new DastLastnameAliasGenerator;
        case 2:
            return new DastEmailAliasGenerator;
        case 3:
            return new DastTelephoneAliasGenerator;
        case 4:
            return new DastStreetAliasGenerator;
        default:
            return nullptr;
    }
}

// The result points into the defaults string of a shared table, so the caller must not free it.
const char* get_alias_generator_defaults(const char* name) {
    DastAliasOptionTable* table = nullptr;
    switch (builtin_alias_generator_index(name)) {
        case 0:
            table = &firstname_table();
            break;
        case 1:
            table = &dast_lastname_option_table();
            break;
        case 2:
            table = &email_table();
            break;
        case 3:
            table = &telephone_table();
            break;
        case 4:
            table = &dast_street_option_table();
            break;
        default:
            AceReporter::warning(AceReporter::follow_default(), "Unrecognized Alias Generator: '%s'",
                                 name ? name : "");
            return nullptr;
    }
    // Null is also possible for a known name, and then without a warning, when the table could not
    // make its default string.
    return table->hasDefaults ? table->defaults.c_str() : nullptr;
}

// The top bits of the lead byte give the length: for "ö" (C3 B6), C3 >> 5 is 6, so 2. At the NUL
// itself the result is 1, so code that steps through a string must test for the end first.
int dast_utf8_length(const char* s) {
    const unsigned char c = static_cast<unsigned char>(*s);
    const int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    // A sequence cut short ends at the first byte that is no continuation byte. E2 82 followed by
    // the NUL gives 2 instead of the 3 that E2 announces.
    for (int i = 1; i < n; ++i)
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return i;
    return n;
}

// ---------------------------------------------------------------------------
// EMAIL

DastAliasGenerator* DastEmailAliasGenerator::clone() const {
    auto* g = new DastEmailAliasGenerator;
    g->alias_penalty = alias_penalty;
    return g;
}

int DastEmailAliasGenerator::configure(const char* options, AceReporter* reporter) {
    return email_table().configure(options, reporter,
                                   [&](const AceOptionsParser& p) { alias_penalty = p.get_int_value("alias_penalty"); });
}

int DastEmailAliasGenerator::generate_aliases(const char* string, DastAliasResult* result, AceReporter*) {
    if (!string || !result) return 0;
    while (*string == ' ') ++string;
    const char* at = std::strchr(string, '@');
    // The domain is only checked for not being empty, not starting with a blank and holding no
    // second '@', so "x@y" is accepted. An empty local part is refused by at == string.
    if (!at || at == string || at[1] == '\0' || at[1] == ' ' || std::strchr(at + 1, '@')) return 0;
    const size_t local = static_cast<size_t>(at - string);
    if (std::memchr(string, ' ', local)) return 0;
    // The length is passed because the local part ends at the '@' and not at a NUL.
    result->add_alias(attach.strdup(string, static_cast<int64_t>(local)), alias_penalty);
    return 1;
}

// ---------------------------------------------------------------------------
// TELEPHONE

namespace {

// The two-digit country codes.
constexpr int kCountryCodes2[] = {20, 27, 30, 31, 32, 33, 34, 36, 39, 40, 41, 43, 44, 45, 46,
                                  47, 48, 49, 51, 52, 53, 54, 55, 56, 57, 58, 60, 61, 62, 63,
                                  64, 65, 66, 81, 82, 84, 86, 90, 91, 92, 93, 94, 95, 98};

// The allowed third digits of three-digit country codes by their first two
// digits, as bit masks (bit d for digit d).
constexpr int bits(int from, int to) {
    // Sets the bits from..to, both included: bits(7, 9) is 128 + 256 + 512 = 896. It is constexpr
    // so that the table below can be a constant.
    int m = 0;
    for (int d = from; d <= to; ++d) m |= 1 << d;
    return m;
}
struct ThreeDigitPrefix {
    int prefix;
    int thirds;
};
// A prefix must appear once only, since strip_country_code decides at the first entry that
// matches. It must not be in kCountryCodes2 either, because that table is tried first and would
// hide the entry.
constexpr ThreeDigitPrefix kCountryCodes3[] = {
    {21, 1 << 1 | 1 << 2 | 1 << 3 | 1 << 6 | 1 << 8},
    {22, bits(0, 9)},
    {23, bits(0, 9)},
    {24, bits(0, 9)},
    {25, bits(0, 8)},
    {26, bits(0, 9)},
    {29, 1 << 0 | 1 << 1 | bits(7, 9)},
    {35, bits(0, 9)},
    {37, bits(0, 8)},
    {38, bits(0, 3) | bits(5, 9)},
    {42, 1 << 0 | 1 << 1 | 1 << 3},
    {50, bits(0, 9)},
    {59, bits(0, 9)},
    {67, 1 << 0 | bits(2, 9)},
    {68, bits(0, 3) | bits(5, 9)},
    {69, bits(0, 2)},
    {80, 1 << 0 | 1 << 8},
    {85, 1 << 0 | 1 << 2 | 1 << 3 | 1 << 5 | 1 << 6},
    {87, 1 << 0 | bits(5, 9)},
    {88, bits(0, 3) | 1 << 6 | 1 << 8},
    {96, bits(0, 8)},
    {97, bits(0, 7) | 1 << 9},
    {99, bits(1, 6) | 1 << 8},
};

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The table must be ascending, and n must leave out the ending 0, which would break the order that
// binary_search relies on. Callers have reduced value to at most 99999, so the cast loses nothing.
bool in_table(const int32_t* table, int n, long long value) {
    return std::binary_search(table, table + n, static_cast<int32_t>(value));
}

// t without its first k bytes, never beyond its end nor inside a character.
const char* cut(const char* t, size_t k) {
    // The NUL is no continuation byte, so the loop that follows stops at the end of the text at
    // the latest.
    size_t i = std::min(k, std::strlen(t));
    while ((static_cast<unsigned char>(t[i]) & 0xC0) == 0x80) ++i;
    return t + i;
}

}  // namespace

const int32_t dast_area_codes_2[] = {30, 40, 69, 89, 0};
const int32_t dast_area_codes_3[] = {
    152, 159, 160, 162, 163, 170, 171, 172, 173, 174, 175, 176, 177, 178, 179, 201, 202, 203, 208, 209,
    211, 212, 214, 221, 228, 231, 234, 241, 251, 261, 271, 281, 291, 331, 335, 340, 341, 345, 351, 355,
    361, 365, 371, 375, 381, 385, 391, 395, 421, 431, 441, 451, 461, 471, 481, 491, 511, 521, 531, 541,
    551, 561, 571, 581, 591, 611, 621, 631, 641, 651, 661, 671, 681, 711, 721, 731, 741, 751, 761, 771,
    781, 791, 811, 821, 831, 841, 851, 861, 871, 881, 906, 911, 921, 931, 941, 951, 961, 971, 981, 991,
    0};
// These counts bound the binary search and must change with the tables. A count too low hides the
// largest codes, and one too high brings the ending 0 into the range.
const int dast_num_area_codes_2 = 4;
const int dast_num_area_codes_3 = 100;

// Codes are tried by length: 1 and 7 alone, then two digits, then three. For "2125", 21 is no
// two-digit code, bit 2 is set in its mask, and "5" is returned. The remainder may be empty, as
// for "49". Each digit is checked before the next is read, so a short text is not overrun.
const char* DastTelephoneAliasGenerator::strip_country_code(const char* t) {
    if (!t || !is_digit(t[0]) || t[0] == '0') return nullptr;
    if (t[0] == '1' || t[0] == '7') return t + 1;
    if (!is_digit(t[1])) return nullptr;
    const int two = (t[0] - '0') * 10 + (t[1] - '0');
    for (int c : kCountryCodes2)
        if (c == two) return t + 2;
    if (!is_digit(t[2])) return nullptr;
    for (const ThreeDigitPrefix& p : kCountryCodes3)
        if (p.prefix == two) return (p.thirds >> (t[2] - '0')) & 1 ? t + 3 : nullptr;
    return nullptr;
}

const char* DastTelephoneAliasGenerator::strip_area_code(const char* t) {
    if (!t) return nullptr;
    // A slash after the first character is taken as the end of the area code, whatever the digits
    // are, so no table is consulted: "30/1234567" gives "1234567".
    if (*t && std::strchr(t + 1, '/')) return std::strchr(t, '/') + 1;
    // strtoll stops at the first character that is no digit, so "30 1234567" is looked up as 30
    // and the blank stays in the result.
    long long n = std::strtoll(t, nullptr, 10);
    // 30 is the smallest code in the tables. This also drops text without leading digits, which
    // strtoll reads as 0.
    if (n < 30) return nullptr;
    while (n > 99999) n /= 10;
    // n loses digits from the right, so the tests must run from long codes to short ones. 33051123
    // becomes 33051, which is found, leaving "123"; 301234567 shrinks through 30123, 3012 and 301
    // down to 30, leaving "1234567".
    if (in_table(dast_area_codes_5, dast_num_area_codes_5, n)) return cut(t, 5);
    while (n > 9999) n /= 10;
    if (in_table(dast_area_codes_4, dast_num_area_codes_4, n)) return cut(t, 4);
    while (n >= 1000) n /= 10;
    if (in_table(dast_area_codes_3, dast_num_area_codes_3, n)) return cut(t, 3);
    while (n >= 100) n /= 10;
    if (in_table(dast_area_codes_2, dast_num_area_codes_2, n)) return cut(t, 2);
    return nullptr;
}

DastAliasGenerator* DastTelephoneAliasGenerator::clone() const {
    auto* g = new DastTelephoneAliasGenerator;
    g->alias_penalty = alias_penalty;
    return g;
}

int DastTelephoneAliasGenerator::configure(const char* options, AceReporter* reporter) {
    return telephone_table().configure(
        options, reporter, [&](const AceOptionsParser& p) { alias_penalty = p.get_int_value("alias_penalty"); });
}

int DastTelephoneAliasGenerator::generate_aliases(const char* string, DastAliasResult* result, AceReporter*) {
    if (!string || !result) return 0;
    while (*string == ' ') ++string;
    int added = 0;
    auto add = [&](const char* text) {
        result->add_alias(attach.strdup(text), alias_penalty);
        ++added;
    };
    const bool plus = string[0] == '+';
    if (plus || (string[0] == '0' && string[1] == '0')) {
        const char* rest = strip_country_code(string + (plus ? 1 : 2));
        // An unknown country code gives no alias at all. "0029" ends here: 29 needs a third digit
        // and there is none.
        if (!rest) return 0;
        add(rest);
        // Only German numbers go on to the area code. For "+49301234567" rest is "301234567", and
        // the second alias is "1234567" at the same penalty.
        if (std::strncmp(string, "+49", 3) == 0 || std::strncmp(string, "0049", 4) == 0)
            if (const char* local = strip_area_code(rest)) add(local);
    } else if (string[0] == '0' && string[1] != '\0') {
        // A national number gives only the form without its area code; string + 1 skips the trunk
        // "0" that the tables do not contain.
        if (const char* local = strip_area_code(string + 1)) add(local);
    }
    return added;
}

// ---------------------------------------------------------------------------
// FIRSTNAME

DastAliasGenerator* DastFirstnameAliasGenerator::clone() const {
    // A new setting has to be added here as well as in fill_firstname and configure, or clones
    // fall back to its initialiser.
    auto* g = new DastFirstnameAliasGenerator;
    g->alias_penalty = alias_penalty;
    g->step_penalty = step_penalty;
    g->initials_penalty = initials_penalty;
    g->generate_initials = generate_initials;
    g->remove_initials = remove_initials;
    return g;
}

int DastFirstnameAliasGenerator::configure(const char* options, AceReporter* reporter) {
    return firstname_table().configure(options, reporter, [&](const AceOptionsParser& p) {
        generate_initials = p.get_flag_value("generate_initials") != 0;
        // generate_initials wins when both flags are given, so this line must come after the one
        // that sets it.
        remove_initials = !generate_initials && p.get_flag_value("remove_initials") != 0;
        alias_penalty = p.get_int_value("alias_penalty");
        step_penalty = p.get_int_value("step_penalty");
        initials_penalty = p.get_int_value("initials_penalty");
    });
}

namespace {

// One name being cut into parts, words and compounds.
struct FirstnameCutter {
    const DastFirstnameAliasGenerator& g;
    const char* s;
    DastAliasResult* result;
    AceAttach* attach;

    void add(const std::string& text, int penalty) const {
        result->add_alias(attach->strdup(text.c_str(), static_cast<int64_t>(text.size())), penalty);
    }
    std::string text(int a, int b) const { return std::string(s + a, static_cast<size_t>(b - a)); }
    std::string first_char(int a) const { return text(a, a + dast_utf8_length(s + a)); }
    // True for one character, with or without a dot: "K", "K." and the two-byte "Ö". Lengths are
    // in bytes, hence the comparison with n instead of 1.
    bool is_initial(int a, int b) const {
        const int n = dast_utf8_length(s + a);
        return b - a == n || (b - a == n + 1 && s[a + n] == '.');
    }
    // j is the number of parts before this one and raises the penalty: with the defaults, part 0
    // costs 5 and part 1 costs 10. A requested initial adds initials_penalty, so the "H." of
    // "Karl-Heinz" costs 10 + 15 = 25. Empty ranges, as after a trailing hyphen, add nothing.
    void part(int a, int b, int j) const {
        if (b <= a) return;
        const int base = j * g.step_penalty + g.alias_penalty;
        if (is_initial(a, b)) {
            if (!g.remove_initials) add(text(a, b), base);
            return;
        }
        if (g.generate_initials) add(first_char(a) + ".", base + g.initials_penalty);
        add(text(a, b), base);
    }
    // The word w..b of two parts joined by the hyphen at h.
    void compound_initials(int w, int h, int b, int j) const {
        const int lx = dast_utf8_length(s + w);
        const int ly = dast_utf8_length(s + h + 1);
        // A compound such as "K-H" is no longer than its two initials and the hyphen, so there is
        // nothing to shorten.
        if (b - w <= lx + 1 + ly) return;
        const std::string x = first_char(w), y = first_char(h + 1);
        add(x + ".-" + y + ".", j * g.step_penalty + g.initials_penalty);
        // The mixed forms need two parts that are longer than an initial. "Karl-Heinz" gives
        // "Karl-H." at 5 and "K.-Heinz" at 10, while "K.-Heinz" stops at "K.-H.".
        if (h - w > lx + 1 && b - (h + 1) > ly) {
            add(text(w, h + 1 + ly) + ".", j * g.step_penalty + g.alias_penalty);
            add(x + "." + text(h, b), (j + 1) * g.step_penalty + g.alias_penalty);
        }
    }
};

// False for the NUL, so the loops that skip runs end with the string.
bool in_run(char c) {
    return c == ' ' || c == '-';
}

}  // namespace

int DastFirstnameAliasGenerator::generate_aliases(const char* string, DastAliasResult* result, AceReporter*) {
    if (!string || !*string || !result) return 0;
    const FirstnameCutter c{*this, string, result, &attach};
    const int S = step_penalty, A = alias_penalty;
    const int end = static_cast<int>(std::strlen(string));
    int p = 0;
    while (string[p] == ' ' || string[p] == '\t' || string[p] == '-') ++p;
    // q is the start of the current part, w the start of the current blank-separated word, or NONE
    // once that word cannot be a compound of two parts, and k counts the parts before q. In
    // "Anna-Lena Marie" the hyphen sets q to 5 and leaves w at 0; the blank then sees w != q and
    // adds "Anna-Lena".
    int q = p, w = p, k = 0;
    constexpr int NONE = -1;
    while (p < end) {
        if (string[p] == ' ') {
            const int blank = p;
            while (in_run(string[p])) ++p;
            // Trailing blanks leave the last word to the code after the loop, so "Hans Karl-Heinz
            // " gives the same aliases as without the blank.
            if (p >= end) break;
            if (w != NONE && w != q) {
                // The compound costs as much as its first part, hence k - 1.
                c.add(c.text(w, blank), (k - 1) * S + A);
                if (generate_initials) c.compound_initials(w, q - 1, blank, k - 1);
            }
            c.part(q, blank, k);
            ++k;
            q = w = p;
            p += dast_utf8_length(string + p);
        } else if (string[p] == '-') {
            c.part(q, p, k);
            ++k;
            ++p;
            if (in_run(string[p])) {
                while (in_run(string[p])) ++p;
                // A hyphen followed by another hyphen or a blank does not join two parts, so
                // "Karl- Heinz" gives no compound.
                w = NONE;
            }
            // w differs from q when the word already had a hyphen. A third part rules out the
            // compound, so "A-B-C" gives only its parts.
            if (w != q) w = NONE;
            q = p;
            if (p >= end) break;
            p += dast_utf8_length(string + p);
        } else {
            p += dast_utf8_length(string + p);
        }
    }
    if (k > 0) {
        int e = end;
        while (e > 0 && in_run(string[e - 1])) --e;
        if (w != NONE && w != q && q < e) {
            // A compound that starts at offset 0 and is the last word is the name itself, so it is
            // not repeated as an alias.
            if (w > 0) c.add(c.text(w, e), (k - 1) * S + A);
            if (generate_initials) c.compound_initials(w, q - 1, e, k - 1);
        }
        c.part(q, e, k);
    } else if (generate_initials && q < end) {
        const int n = dast_utf8_length(string + q);
        int after = q + n;
        if (string[after] == '.') ++after;
        // A name that is already an initial, such as "K." or "K", gets no alias. "Karl" gets "K."
        // at initials_penalty alone, without alias_penalty.
        const bool initial = string[after] == '\0' || in_run(string[after]);
        if (!initial) c.add(c.first_char(q) + ".", initials_penalty);
    }
    return k;
}
