// Date values: parsing, the free-form query reading, writing and the
// reference date.
#include "dime/date/date_value.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/mem.h"
#include "ace/core/reporter.h"
#include "ace/io/input.h"
#include "dime/special/date_transform.h"
#include "dime/value/blanks.h"
#include "tera/compare/eval.h"
#include "tera/edit/edit.h"
#include "tera/list/reader.h"
#include "tera/result/result.h"
#include "tera/text/map.h"
#include "tera/text/map_config.h"

namespace {

// Indexed by DimeDate::Mode, so the order must follow the enum: mode_by_name returns the index of
// the matching entry and mode_name reads it back.
const char* const kModeNames[DimeDate::NUM_MODES] = {
    "SIMPLE",         "SHORT_EUR",     "SHORT_US",    "LONG_EUR",   "LONG_US",    "OFFICIAL_EUR",
    "OFFICIAL_US",    "SIMPLE_0",      "SHORT_EUR_0", "SHORT_US_0", "LONG_EUR_0", "LONG_US_0",
    "OFFICIAL_EUR_0", "OFFICIAL_US_0", "SHORT_DE",    "LONG_DE"};

// Days before each month in a leap year, indexed by the month number itself, so entry 0 is a
// filler. February takes 29 places in every year, which puts 1 March at 60 whether or not the year
// is a leap year.
const int kOffsets[14] = {0, 0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366};

// The filler at index 0 lets a month number index the table directly. format_time handles a month
// outside 1 to 12 before it reaches any of these tables.
const char* const kEnglishShort[13] = {"---", "JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                       "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
const char* const kEnglishLong[13] = {"---",     "January",  "February", "March",  "April",
                                      "May",     "June",     "July",     "August", "September",
                                      "October", "November", "December"};
const char* const kGermanShort[13] = {"---", "JAN", "FEB", "MAR", "APR", "MAI", "JUN",
                                      "JUL", "AUG", "SEP", "OKT", "NOV", "DEZ"};
const char* const kGermanLong[13] = {"---",  "Januar", "Februar",   "Marz",    "April",    "Mai",     "Juni",
                                     "Juli", "August", "September", "Oktober", "November", "Dezember"};

const char* suffix_of(int day) {
    switch ((day < 0 ? -day : day) % 10) {
        case 1:
            return "st";
        case 2:
            return "nd";
        case 3:
            return "rd";
        default:
            return "th";
    }
}

struct MonthName {
    const char* name;
    int month;
};
// Spellings accepted without a recall, English and German mixed. The match is case-sensitive and
// only listed forms count: "Juni" is here but "JUNI" is not, so the latter needs the month index.
const MonthName kExactNames[] = {
    {"JAN", 1},     {"Jan", 1},      {"Januar", 1},    {"January", 1}, {"FEB", 2},   {"Feb", 2},
    {"Februar", 2}, {"February", 2}, {"MAR", 3},       {"Mar", 3},     {"March", 3}, {"Maerz", 3},
    {"APR", 4},     {"Apr", 4},      {"April", 4},     {"MAY", 5},     {"May", 5},   {"Mai", 5},
    {"MAI", 5},     {"JUN", 6},      {"Jun", 6},       {"June", 6},    {"Juni", 6},  {"JUL", 7},
    {"Jul", 7},     {"July", 7},     {"Juli", 7},      {"AUG", 8},     {"Aug", 8},   {"August", 8},
    {"SEP", 9},     {"Sep", 9},      {"September", 9}, {"OCT", 10},    {"OKT", 10},  {"Oct", 10},
    {"Okt", 10},    {"October", 10}, {"Oktober", 10},  {"NOV", 11},    {"Nov", 11},  {"November", 11},
    {"DEC", 12},    {"Dec", 12},     {"December", 12}, {"DEZ", 12},    {"Dez", 12},  {"Dezember", 12}};

// Source text of the month index. The number before the tab is the month, which best_month and
// approx_times read back as a candidate's first info. The names are in capitals, in line with the
// upper-case map in build_month_finder.
const char kMonthList[] =
    "1\tJANUAR\n1\tJANUARY\n1\tJAN\n2\tFEBRUAR\n2\tFEBRUARY\n2\tFEB\n3\tMARCH\n3\tMAR\n3\tMARZ\n"
    "4\tAPRIL\n4\tAPR\n5\tMAY\n5\tMAI\n6\tJUNE\n6\tJUN\n6\tJUNI\n7\tJULY\n7\tJUL\n7\tJULI\n"
    "8\tAUGUST\n8\tAUG\n9\tSEPTEMBER\n9\tSEP\n10\tOCTOBER\n10\tOCT\n10\tOKTOBER\n10\tOKT\n"
    "11\tNOVEMBER\n11\tNOV\n12\tDECEMBER\n12\tDEC\n12\tDEZEMBER\n12\tDEZ\n";

// The family of a display mode: its numeric layout without the "_0" form.
int base_mode(int mode) {
    // Relies on the "_0" modes standing in the same order as the plain ones: OFFICIAL_EUR_0 (12)
    // less SIMPLE_0 (7) gives OFFICIAL_EUR (5). SHORT_DE and LONG_DE lie above that range and come
    // back unchanged, as does an invalid mode.
    return mode >= DimeDate::SIMPLE_0 && mode <= DimeDate::OFFICIAL_US_0 ? mode - DimeDate::SIMPLE_0 : mode;
}

// The leading base-10 number of text as strtol reads it, clamped to int.
long leading_number(const char* text) {
    errno = 0;
    // Text without a leading number yields 0, which is why the callers treat 0 as "no number
    // here".
    const long v = std::strtol(text, nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return v;
}

// The month of the best candidate of a month recall (its first info), or 0.
int best_month(const TeraResult& result) {
    int month = 0;
    for (const TeraCandGroup* g = result.groups; g; g = g->next)
        for (const TeraCand* c = g->head; c; c = c->next) {
            // Each later candidate with an info from 1 to 12 replaces the one before, so the last
            // such candidate in list order decides. Infos outside that range are passed over.
            const unsigned info = c->first_info();
            if (info >= 1 && info <= 12) month = static_cast<int>(info);
        }
    return month;
}

// The attribute makes the compiler check the arguments against the format string at every call.
std::string printed(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string printed(const char* format, ...) {
    char buf[DimeDate::TEXT_SIZE];
    va_list ap;
    va_start(ap, format);
    // vsnprintf cuts the text at TEXT_SIZE - 1 characters and still terminates it, so an overlong
    // result comes back shortened rather than as an error.
    const int n = std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    return n < 0 ? std::string() : std::string(buf);
}

}  // namespace

int DimeDate::mode_by_name(const char* name) {
    if (name)
        for (int m = 0; m < NUM_MODES; m++)
            if (std::strcmp(name, kModeNames[m]) == 0) return m;
    // A null name ends here as well. Callers cannot tell an unknown name from a real "SIMPLE".
    return SIMPLE;
}

const char* DimeDate::mode_name(int mode) {
    return mode >= 0 && mode < NUM_MODES ? kModeNames[mode] : kModeNames[0];
}

int DimeDate::month_offset(int month) {
    // A month outside 1 to 13 gives 0, the same as January, so the result does not show that the
    // month was invalid.
    return month >= 1 && month <= 13 ? kOffsets[month] : 0;
}

int DimeDate::full_year(int year) {
    // Negative years fall under this rule too: -5 becomes 1995, while -5000 becomes -3000, which
    // make_time then refuses. At the limits, 29 gives 2029, 30 gives 1930, 99 gives 1999 and 100
    // stays 100.
    if (year < 30) return year < INT_MIN + 2000 ? INT_MIN : year + 2000;
    if (year < 100) return year + 1900;
    return year;
}

int32_t DimeDate::make_time(int day, int month, int year) {
    const int y = full_year(year);
    // Must come before the multiplication: with at most 9999 the largest value is 9999 * 366 + 365
    // = 3659999, far below the flag at bit 28 and free of overflow.
    if (y < MIN_YEAR || y > MAX_YEAR) return 0;
    // The day is checked against 31 only, not against the length of the month. A day past the end
    // of a month runs on into the next one.
    if (month > 12 || day >= 32) return 0;
    // Tested before kOffsets is indexed, so a negative month never reaches the table. The day is
    // dropped here, whatever it was.
    if (month <= 0) return y * 366 | YEAR_ONLY;
    if (day <= 0) return (y * 366 + kOffsets[month]) | MONTH_ONLY;
    // 17 May 2020 gives 2020 * 366 + 121 + 16 = 739457.
    return y * 366 + kOffsets[month] + day - 1;
}

bool DimeDate::split_time(int32_t value, int* day, int* month, int* year) {
    // The mask clears only the two flag bits and keeps the sign, so a negative value is still
    // refused below. On refusal the three outputs are left untouched.
    const int32_t v = value & FLAG_MASK;
    if (v <= 0) return false;
    *year = v / 366;
    if (value & YEAR_ONLY) {
        *month = *day = 0;
        return true;
    }
    // Inverse of make_time: 739457 leaves 137 after the year 2020. The search stops at month 5,
    // since 121 <= 137 < 152, and the day is 137 - 121 + 1 = 17.
    const int d = v % 366;
    int m = 1;
    while (m < 12 && kOffsets[m + 1] <= d) m++;
    *month = m;
    *day = (value & MONTH_ONLY) ? 0 : d - kOffsets[m] + 1;
    return true;
}

// Tries the readings from the most general to the most specific: a short text as a year, then
// year-month-day in every mode, then the layout of the mode with three fields, then its month and
// year form. The numeric forms set the month themselves. In the forms with a name it keeps the
// caller's -1, which triggers the name lookup at the end.
int32_t DimeDate::read_time(const char* text, int mode, const TeraEdit* monthFinder, int* day, int* month,
                            int* year, AceReporter* rep) {
    if (!text) return 0;
    // Up to four characters are taken as a year alone, in every mode. A text with no number or a
    // zero returns with the outputs untouched, and approx_times relies on that to see that nothing
    // was read.
    if (std::strlen(text) <= 4) {
        const long y = leading_number(text);
        if (y == 0) return 0;
        *day = *month = 0;
        *year = static_cast<int>(y);
        return make_time(0, 0, *year);
    }
    // Work on copies that start from the caller's defaults, so a field that a scan does not reach
    // keeps its default.
    int d = *day, m = *month, y = *year;
    char name[32] = "";
    // Tried before the layout of the mode, so "2020-05-17" reads the same in all sixteen modes. On
    // a partial match, n tells how many fields were filled, and the SIMPLE family reuses that
    // count below.
    int n = std::sscanf(text, "%d-%d-%d", &y, &m, &d);
    if (n == 3) {
        *day = d, *month = m, *year = y;
        return make_time(d, m, y);
    }
    const int family = base_mode(mode);
    // The German modes and invalid modes read only the numeric forms. "2020-05" passes with n ==
    // 2; "17 MAI 2020" matches one field and is refused, with all three outputs set to -1.
    if (mode == SHORT_DE || mode == LONG_DE || mode < 0 || mode >= NUM_MODES) {
        if (n != 2) {
            *day = *month = *year = -1;
            return 0;
        }
        *month = m, *year = y;
        // The day is the caller's default. The callers in this file pass 0 or -1, and both give a
        // month-only value.
        return make_time(*day, m, y);
    }
    int three = 0;
    // Step 2's fields stand for SIMPLE; the other formats start afresh.
    if (family != SIMPLE) m = *month;
    // The widths of 31 in the scans below leave room for the terminator in the 32-byte buffers. A
    // longer word makes the following number fail to match instead of overrunning the buffer.
    switch (family) {
        case SIMPLE:
            three = n;
            break;
        case SHORT_EUR:
            three = std::sscanf(text, "%d %31s %d", &d, name, &y);
            break;
        case SHORT_US:
            three = std::sscanf(text, "%31s %d %d", name, &d, &y);
            break;
        case LONG_EUR:
            three = std::sscanf(text, "%d. %31s %d", &d, name, &y);
            break;
        case LONG_US: {
            char suffix[32] = "";
            // "May 17th 2020" fills four fields with "th" as the suffix, whose spelling is not
            // checked. In "May 17 2020" the suffix scan skips the blank and takes "2020", so only
            // three fields are filled.
            three = std::sscanf(text, "%31s %d%31s %d", name, &d, suffix, &y);
            if (three == 4) {
                three = 3;
            } else if (three == 3) {
                // Without a suffix the year has landed in the suffix buffer and is read from
                // there. If that is no number, as in "May 17th", the text counts as incomplete.
                three = std::sscanf(suffix, "%d", &y) == 1 ? 3 : 2;
            }
            break;
        }
        case OFFICIAL_EUR:
            three = std::sscanf(text, "%d.%d.%d", &d, &m, &y);
            break;
        case OFFICIAL_US:
            three = std::sscanf(text, "%d/%d/%d", &m, &d, &y);
            break;
        default:
            break;
    }
    // No full date, so try month and year. The scan above may already have stored fields in the
    // wrong places: "5.2020" leaves 5 in d and 2020 in m. The new scan overwrites m and y.
    if (three != 3) {
        int two = 0;
        switch (family) {
            case SIMPLE:
                two = n;
                break;
            case OFFICIAL_EUR:
                two = std::sscanf(text, "%d.%d", &m, &y);
                break;
            case OFFICIAL_US:
                two = std::sscanf(text, "%d/%d", &m, &y);
                break;
            default:
                m = *month;
                two = std::sscanf(text, "%31s %d", name, &y);
                break;
        }
        // Clears whatever the failed three-field scan put into the day, so that make_time returns
        // a month-only value.
        d = 0;
        if (two != 2) {
            *day = *month = *year = -1;
            return 0;
        }
    }
    // Only a caller's initial -1 that no scan has replaced leads here, which is why callers must
    // pass *month as -1. The exact table is tried first, and the recall runs only when it fails.
    if (m == -1) {
        m = month_by_name(name);
        if (m < 0 && monthFinder) {
            TeraResult result(name, 190, 1, 0, nullptr);
            result.biggest_group = 10;
            if (monthFinder->recall(&result, TeraEval::SEQ, TeraEval::MEAN, 0, 0,
                                    TeraEdit::TRANSPOSE | TeraEdit::NO_GLOB, 100, rep) >= 0)
                m = best_month(result);
        }
        // An unknown month makes the day meaningless too, so both are cleared and the text still
        // counts as its year: "17 xyz 2020" without a month index gives 2020 as a year-only value.
        // A failed recall ends the same way.
        if (m <= 0) m = d = 0;
    }
    *day = d, *month = m, *year = y;
    return make_time(d, m, y);
}

int DimeDate::month_by_name(const char* name) {
    if (!name) return -1;
    for (const MonthName& e : kExactNames)
        if (std::strcmp(name, e.name) == 0) return e.month;
    // -1 rather than 0 for an unknown name; read_time starts the recall only on a negative result.
    return -1;
}

const char* DimeDate::month_list() {
    return kMonthList;
}

// Has to run before read_time or approx_times can recognize names outside the exact table; both
// accept a null finder and then do without the recall.
int DimeDate::build_month_finder(TeraEdit* monthFinder, AceReporter* rep) {
    try {
        TeraMapConfig config("iso8859-1");
        config.set_tokens(nullptr);
        config.map_upper();
        std::unique_ptr<TeraMap> map(config.compile());
        if (!map) return ACE_FAILED_IN("dime_date", "map = config.compile()", 0);
        // A writable copy of the list, terminating null included, since sizeof counts it.
        std::vector<char> text(kMonthList, kMonthList + sizeof kMonthList);
        AceInput input(text.data(), 1);
        TeraStandardReader reader(&input, 10);
        const int rc = monthFinder->make(&reader, map.get(), 0, 0, 0, 0, rep, nullptr);
        if (rc < 0)
            return ACE_FAILED_IN("dime_date", "monthFinder.make(&reader, map, 0, 0, 0, 0, rep, 0)", rc);
        // An exception from any step above is printed and turned into an error return, so callers
        // have only the result to check.
        return rc;
    } catch (const AceException& e) {
        e.print(AceReporter::follow_default());
        return ACE_FAILED_IN("dime_date", "monthFinder.make(&reader, map, 0, 0, 0, 0, rep, 0)", -1);
    }
}

std::string DimeDate::format_time(int day, int month, int year, int mode) {
    // An invalid mode is replaced here, before the switches, so their default branches serve valid
    // modes only.
    if (mode < 0 || mode >= NUM_MODES) mode = SIMPLE;
    // A year-only value looks the same in every mode.
    if (month <= 0 || month > 12) return printed("%d", year);
    if (day <= 0) {
        switch (mode) {
            case SIMPLE:
                return printed("%d-%d", year, month);
            case SIMPLE_0:
                return printed("%d-%02d", year, month);
            case SHORT_EUR:
            case SHORT_US:
            case SHORT_EUR_0:
            case SHORT_US_0:
                return printed("%s %d", kEnglishShort[month], year);
            case LONG_EUR:
            case LONG_US:
            case LONG_EUR_0:
            case LONG_US_0:
                return printed("%s %d", kEnglishLong[month], year);
            case OFFICIAL_EUR:
                return printed("%d.%d", month, year);
            case OFFICIAL_US:
                return printed("%d/%d", month, year);
            case OFFICIAL_EUR_0:
                return printed("%02d.%d", month, year);
            case OFFICIAL_US_0:
                return printed("%02d/%d", month, year);
            default:
                // The German modes have no month-only form and give an empty text.
                return std::string();
        }
    }
    // The "_0" modes pad day and month to two digits but not the year. The mode was checked above,
    // so the default branch can only be LONG_DE.
    switch (mode) {
        case SIMPLE:
            return printed("%d-%d-%d", year, month, day);
        case SHORT_EUR:
            return printed("%d %s %d", day, kEnglishShort[month], year);
        case SHORT_US:
            return printed("%s %d %d", kEnglishShort[month], day, year);
        case LONG_EUR:
            return printed("%d. %s %d", day, kEnglishLong[month], year);
        case LONG_US:
            return printed("%s %d%s %d", kEnglishLong[month], day, suffix_of(day), year);
        case OFFICIAL_EUR:
            return printed("%d.%d.%d", day, month, year);
        case OFFICIAL_US:
            return printed("%d/%d/%d", month, day, year);
        case SIMPLE_0:
            return printed("%d-%02d-%02d", year, month, day);
        case SHORT_EUR_0:
            return printed("%02d %s %d", day, kEnglishShort[month], year);
        case SHORT_US_0:
            return printed("%s %02d %d", kEnglishShort[month], day, year);
        case LONG_EUR_0:
            return printed("%02d. %s %d", day, kEnglishLong[month], year);
        case LONG_US_0:
            return printed("%s %02d%s %d", kEnglishLong[month], day, suffix_of(day), year);
        case OFFICIAL_EUR_0:
            return printed("%02d.%02d.%d", day, month, year);
        case OFFICIAL_US_0:
            return printed("%02d/%02d/%d", month, day, year);
        case SHORT_DE:
            return printed("%d %s %d", day, kGermanShort[month], year);
        default:
            return printed("%d. %s %d", day, kGermanLong[month], year);
    }
}

std::string DimeDate::write_time(int32_t value, int mode) {
    int day = 0, month = 0, year = 0;
    // Besides 0 this also catches negative values. For flagged values split_time returns a zero
    // day or month, and format_time picks the shorter form from that.
    if (!split_time(value, &day, &month, &year)) return "---";
    return format_time(day, month, year, mode);
}

std::string DimeDate::normalize_time(const char* text, int mode, const TeraEdit* monthFinder,
                                     AceReporter* rep) {
    if (!text || !*text) return write_time(0, mode);
    int day = 0, month = -1, year = 0;
    // A text that cannot be read gives 0 and is therefore written as "---", just like an empty
    // one.
    return write_time(read_time(text, mode, monthFinder, &day, &month, &year, rep), mode);
}

const char* DimeDate::make_alt_query(const char* text, int mode, const TeraEdit* monthFinder, AceAttach* lat,
                                     AceReporter* rep) {
    // Texts this short are read as a bare year, so there is no day and month to exchange.
    if (!text || !lat || std::strlen(text) <= 4) return nullptr;
    int day = 0, month = -1, year = 0;
    if (read_time(text, mode, monthFinder, &day, &month, &year, rep) == 0) return nullptr;
    char* alt = static_cast<char*>(lat->malloc(12));
    // The year is written as read, before the century rule: "17.05.20" becomes "05.17.0020", and
    // reading it again yields 20 and so 2020.
    const int n = std::snprintf(alt, 12, "%02d.%02d.%04d", month, day, year);
    // Years are already bounded by the check on read_time, but a negative day or month passes as
    // "not known" and can be long: "-12345.5.2020" would need 14 characters. Such a query has no
    // exchanged form.
    if (n < 0 || n >= 12) {
        ACE_FAILED_IN("dime_date", "snprintf(alt_query, 12, \"%02d.%02d.%04d\", mon, day, year)", n);
        return nullptr;
    }
    return alt;
}

// ---- Free-form reading ----

namespace {

// The number at p (0 when none), clamped to int.
int number_at(const char* p) {
    return static_cast<int>(leading_number(p));
}

// Splits s at blanks into at most max words.
std::vector<std::string> words_of(const std::string& s, size_t max) {
    // Words beyond max are dropped, so a caller asking for three cannot tell a text of three words
    // from a longer one.
    std::vector<std::string> out;
    size_t i = 0;
    while (i < s.size() && out.size() < max) {
        while (i < s.size() && s[i] == ' ') i++;
        if (i >= s.size()) break;
        size_t j = i;
        while (j < s.size() && s[j] != ' ') j++;
        out.push_back(s.substr(i, j - i));
        i = j;
    }
    return out;
}

// The text with leading and trailing blanks removed and inner runs collapsed.
std::string squeezed(const char* text) {
    return dime_collapse_blanks(text, [](char c) { return c == ' ' || c == '\t'; });
}

// The readings of (day, month, year) by the last step of the free-form reading.
void readings(int day, int month, int year, int32_t dates[2]) {
    // Narrower than make_time: a year from 100 to 1899 gives no date in the free-form reading.
    const bool yearOk = year < 100 || year >= 1900;
    // The cast turns a negative day into a huge number, so one comparison checks both ends of the
    // range.
    dates[0] = (month <= 12 && static_cast<unsigned>(day) <= 31 && yearOk)
                   ? DimeDate::make_time(day, month, year)
                   : 0;
    // The day has to serve as a month and the month as a day. 5 April also reads as 4 May, whereas
    // 17 May has no second reading because 17 is above 12.
    dates[1] = (static_cast<unsigned>(day) > 12 || month >= 32 || !yearOk)
                   ? 0
                   : DimeDate::make_time(month, day, year);
}

// Locates name in text: its start and end; false when it does not occur.
// An exact occurrence is taken first, else the longest run of letters (the
// misspelt name the recall matched).
bool locate_name(const std::string& text, const char* name, size_t* start, size_t* end) {
    // The names of the index are in capitals, so a query that kept its lower case misses here and
    // is found by the run of letters instead.
    const size_t at = text.find(name);
    if (at != std::string::npos) {
        *start = at;
        *end = at + std::strlen(name);
        return true;
    }
    size_t best = 0, bestLen = 0;
    for (size_t i = 0; i < text.size();) {
        // isalpha is undefined for negative values, hence the cast for characters above 127.
        if (!std::isalpha(static_cast<unsigned char>(text[i]))) {
            i++;
            continue;
        }
        size_t j = i;
        while (j < text.size() && std::isalpha(static_cast<unsigned char>(text[j]))) j++;
        // The strict comparison keeps the first of several equally long runs.
        if (j - i > bestLen) best = i, bestLen = j - i;
        i = j;
    }
    if (bestLen == 0) return false;
    *start = best;
    *end = best + bestLen;
    return true;
}

}  // namespace

// Gives the strict reading of the mode the first chance and falls back to guessing only when that
// read no year. The fallback looks for a month name in the whole text; with one, the digits around
// it supply day and year, without one, the position of up to three words decides. A result of 1
// means the text was understood, yet both dates can still be 0 when the fields are out of range.
int DimeDate::approx_times(const char* text, int mode, const TeraEdit* monthFinder, const TeraMap* prepareMap,
                           int32_t dates[2], AceReporter* rep) {
    dates[0] = dates[1] = 0;
    if (!text || !*text) return -1;
    // The year starts at -1 so that a year of 0 or more afterwards shows that read_time recognized
    // the text.
    int day = -1, month = -1, year = -1;
    const int32_t v = read_time(text, mode, monthFinder, &day, &month, &year, rep);
    if (std::strlen(text) <= 4 && leading_number(text) == 0) return 0;
    if (year >= 0) {
        dates[0] = v;
        // Day and month are passed in exchanged order; make_time returns 0 when the day is no
        // valid month, as for 2020-05-17.
        dates[1] = make_time(month, day, year);
        return 1;
    }
    AceAttach scratch;
    const char* mappedText = prepareMap ? prepareMap->normalize(text, 1, &scratch) : text;
    const std::string mapped = squeezed(mappedText ? mappedText : "");
    if (mapped.empty()) return 0;
    int cands = 0;
    std::string bestName;
    int bestMonth = 0;
    // Without a usable index the text is read as numbers only.
    if (monthFinder && monthFinder->get_num_entries() > 0) {
        TeraResult result(mapped.c_str(), 170, 2, 50, nullptr);
        result.biggest_group = 10;
        if (monthFinder->recall(&result, TeraEval::COVER, TeraEval::LONG, 0, 0,
                                TeraEdit::TRANSPOSE | TeraEdit::NO_GLOB, 100, rep) < 0)
            return ACE_FAILED_IN("dime_date",
                                 "monthFinder.recall(&month_result, TeraEval::COVER, TeraEval::LONG, 0, 0, "
                                 "TeraEval::TRANSPOSE | TeraEval::NO_GLOB, 100, rep)",
                                 -1);
        for (const TeraCandGroup* g = result.groups; g; g = g->next)
            for (const TeraCand* c = g->head; c; c = c->next) {
                cands++;
                const unsigned info = c->first_info();
                const char* name = c->string ? c->string : "";
                // Several names can match one query, such as JUN and JUNI; the longest one wins,
                // and among equal lengths the first.
                if (info >= 1 && info <= 12 && std::strlen(name) > bestName.size()) {
                    bestName = name;
                    bestMonth = static_cast<int>(info);
                }
            }
    }
    if (bestMonth == 0) {
        const std::vector<std::string> w = words_of(mapped, 3);
        if (w.size() == 1) {
            if (w[0].size() == 4) {
                year = number_at(w[0].c_str());
                if (year == 0) return 0;
                day = month = 0;
            } else if (w[0].size() == 8) {
                // Eight characters are read as day, month, year: "17052020" is 17 May 2020.
                // "20200517" gives day 20 and month 20, so readings returns no date for it.
                if (std::sscanf(w[0].c_str(), "%2d%2d%4d", &day, &month, &year) != 3) return 0;
            } else {
                return 0;
            }
        } else if (w.size() == 2) {
            month = number_at(w[0].c_str());
            year = number_at(w[1].c_str());
            if (month == 0 || year == 0) return 0;
            // Two numbers are month and year, taken as the first of the month rather than as
            // month-only: "4 2020" reads as 1 April, with 4 January as the exchanged date.
            day = 1;
        } else if (w.size() == 3) {
            day = number_at(w[0].c_str());
            month = number_at(w[1].c_str());
            year = number_at(w[2].c_str());
            if (day == 0 || month == 0 || year == 0) return 0;
            // A first number above 1900 must be the year: "2020 4 5" arrives as day 2020 and year
            // 5 and becomes 5 April 2020.
            if (day > 1900) std::swap(day, year);
        } else {
            return 0;
        }
    } else {
        month = bestMonth;
        size_t start = 0, end = 0;
        if (!locate_name(mapped, bestName.c_str(), &start, &end)) return 0;
        // A digit anywhere before the name decides that the day precedes it; otherwise both day
        // and year are looked for after it.
        bool digitsBefore = false;
        for (size_t i = 0; i < start; i++)
            if (std::isdigit(static_cast<unsigned char>(mapped[i]))) digitsBefore = true;
        size_t after = end;
        while (after < mapped.size() && !std::isdigit(static_cast<unsigned char>(mapped[after]))) after++;
        // Without a number after the name there is no year, hence no date.
        if (after >= mapped.size()) return 0;
        if (digitsBefore) {
            // Reads from the very start of the text, so other words in front of the day give 0 and
            // the query is refused.
            day = number_at(mapped.c_str());
            if (day < 1 || day > 31) return 0;
            year = number_at(mapped.c_str() + after);
        } else {
            const std::vector<std::string> w = words_of(mapped.substr(after), 2);
            if (w.size() == 2) {
                day = number_at(w[0].c_str());
                if (day < 1 || day > 31) return 0;
                year = number_at(w[1].c_str());
            } else if (w.size() == 1 && w[0].size() >= 5) {
                // Day and year written together: the last four characters are the year and the
                // rest is the day, so "172020" splits into 17 and 2020. The range of the day is
                // left to readings.
                const std::string head = w[0].substr(0, w[0].size() - 4);
                day = number_at(head.c_str());
                year = number_at(w[0].c_str() + w[0].size() - 4);
            } else if (w.size() == 1) {
                // A name and a year only, which becomes a month-only value.
                day = 0;
                year = number_at(w[0].c_str());
            } else {
                return 0;
            }
        }
        if (year == 0) return 0;
    }
    (void)cands;
    readings(day, month, year, dates);
    return 1;
}

// ---- Reference date ----

int DimeDate::set_ref_date(const char* text, AceReporter* rep) {
    int day = 0, month = -1, year = 0;
    // A null or empty text leaves the fields at their defaults, and an unreadable one sets them to
    // -1. Both lie far before 1970, so mktime yields a time of 0 or less, which counts as "none
    // set".
    read_time(text ? text : "", SIMPLE, nullptr, &day, &month, &year, rep);
    struct tm t = {};
    t.tm_mday = day;
    t.tm_mon = month - 1;
    t.tm_year = year - 1900;
    // Lets mktime work out whether daylight saving time applies on that day, so that the result is
    // local midnight.
    t.tm_isdst = -1;
    const time_t when = std::mktime(&t);
    DimeDateTransform::set_reference_time(static_cast<int64_t>(when));
    return 0;
}

int64_t DimeDate::ref_time() {
    // The time is held by DimeDateTransform, not here, so a change made there directly shows up in
    // this result too.
    return DimeDateTransform::reference_time();
}

time_t DimeDate::now() {
    return DimeDateTransform::reference_now();
}
