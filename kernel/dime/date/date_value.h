// Date values and their texts: the value model every part of the date
// method compares, the parser of entry and query texts, the free-form query
// parser with its second reading (day and month exchanged), the writer of
// the sixteen display modes and the process-wide reference date.
//
// A date value is a signed 32-bit integer: year * 366 + month offset + day - 1
// (the offsets of a leap year, so every year spans 366 values and the
// difference of two values counts days). Bit 28 marks a date known only to
// the month (day 0), bit 29 one known only to the year (month 0); 0 is no
// date. Years pass the century rule (below 30: + 2000, 30 to 99: + 1900) and
// must then lie in 1..9999, so no value reaches the flag bits or goes
// negative.
//
// Every function is reentrant; texts are read with width-limited
// conversions, so a long query never overruns a buffer.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

class AceAttach;
class AceReporter;
class TeraEdit;
class TeraMap;

struct DimeDate {
    static constexpr int32_t MONTH_ONLY = 0x10000000;                       // the day is not known
    static constexpr int32_t YEAR_ONLY = 0x20000000;                        // the month is not known
    static constexpr int32_t FLAG_MASK = static_cast<int32_t>(0xCFFFFFFF);  // clears both flags
    static constexpr int MIN_YEAR = 1;  // years accepted after the century rule
    static constexpr int MAX_YEAR = 9999;
    static constexpr int TEXT_SIZE = 128;  // longest written text + 1

    enum Mode {
        SIMPLE = 0,
        SHORT_EUR = 1,
        SHORT_US = 2,
        LONG_EUR = 3,
        LONG_US = 4,
        OFFICIAL_EUR = 5,
        OFFICIAL_US = 6,
        SIMPLE_0 = 7,
        SHORT_EUR_0 = 8,
        SHORT_US_0 = 9,
        LONG_EUR_0 = 10,
        LONG_US_0 = 11,
        OFFICIAL_EUR_0 = 12,
        OFFICIAL_US_0 = 13,
        SHORT_DE = 14,
        LONG_DE = 15,
        NUM_MODES = 16
    };

    // The display mode of name (exact); SIMPLE for a name outside the table.
    static int mode_by_name(const char* name);
    // The name of a display mode ("SIMPLE" for one outside the table).
    static const char* mode_name(int mode);
    // The offset of month 1..12 in a year (13: the end mark 366).
    static int month_offset(int month);

    // The year after the century rule.
    static int full_year(int year);
    // The value of (day, month, year) by the rules above; 0 for no date.
    static int32_t make_time(int day, int month, int year);
    // Splits value into its fields (day 0 for a month-only value, month 0
    // for a year-only one). False for 0.
    static bool split_time(int32_t value, int* day, int* month, int* year);

    // Reads text in display mode mode. Callers set *month to -1 and *day and
    // *year to their defaults; on return they hold the fields as read (the
    // year before the century rule; all -1 when no format matched). A month
    // name that is not one of the exact names is recalled in monthFinder
    // when given. The value, 0 when the text is no date; never negative.
    static int32_t read_time(const char* text, int mode, const TeraEdit* monthFinder, int* day, int* month,
                             int* year, AceReporter* rep);
    // The free-form reading of a query: dates[0] the reading, dates[1] the
    // reading with day and month exchanged (0 when there is none). 1 when
    // dates were found, 0 for no date, -1 for an empty text or a failed
    // month recall (reported).
    static int approx_times(const char* text, int mode, const TeraEdit* monthFinder,
                            const TeraMap* prepareMap, int32_t dates[2], AceReporter* rep);

    // The text of value in mode ("---" for 0).
    static std::string write_time(int32_t value, int mode);
    // The text of the fields in mode: month 0 the year, day 0 the month-only
    // form, else the full date.
    static std::string format_time(int day, int month, int year, int mode);
    // "---" for an empty text; otherwise the text read and written again.
    static std::string normalize_time(const char* text, int mode, const TeraEdit* monthFinder,
                                      AceReporter* rep);
    // The query with day and month exchanged, "%02d.%02d.%04d" (month, day,
    // year as read) in lat; null for a text of at most 4 characters, a text
    // that is no date, or a year that does not fit the 12-byte buffer.
    static const char* make_alt_query(const char* text, int mode, const TeraEdit* monthFinder, AceAttach* lat,
                                      AceReporter* rep);
    // 1..12 for an exact month name (case-sensitive), -1 otherwise.
    static int month_by_name(const char* name);

    // The month list of the month index: "number TAB name" lines.
    static const char* month_list();
    // Builds the month index from the month list. Its entry count, -1.
    static int build_month_finder(TeraEdit* monthFinder, AceReporter* rep);

    // Sets the process-wide reference time from a year-month-day text
    // (local midnight; a text that gives no calendar time unsets it). 0.
    static int set_ref_date(const char* text, AceReporter* rep);
    // The reference time; 0 or less: none set.
    static int64_t ref_time();
    // The reference time, or the current time when none is set.
    static time_t now();
};
