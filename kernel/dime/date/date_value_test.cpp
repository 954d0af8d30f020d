// Date values: the value model against the calendar, the texts of the
// display modes, the free-form reading and the day-and-month exchange.
#include "dime/date/date_value.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "ace/core/mem.h"
#include "dime/number/numeric_test_support.h"
#include "tera/edit/edit.h"

namespace {

// Supplies the defaults that read_time expects from its callers, above all the month of -1 that
// enables the lookup by name.
int32_t read_in(const char* text, int mode, const TeraEdit* finder = nullptr) {
    int day = 0, month = -1, year = 0;
    return DimeDate::read_time(text, mode, finder, &day, &month, &year, nullptr);
}

// Only year, month and day are filled in, so the format must not ask for the weekday or the day of
// the year.
std::string strftime_of(int y, int m, int d, const char* format) {
    struct tm t = {};
    t.tm_year = y - 1900;
    t.tm_mon = m - 1;
    t.tm_mday = d;
    char buf[64];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::strftime(buf, sizeof buf, format, &t);
#pragma GCC diagnostic pop
    return buf;
}

// Gregorian rule: 1900 is no leap year, 2000 is. It only decides which days exist; the expected
// values do not depend on it.
bool leap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// Every day of 1900 to 2099: the value counts days within the year as a
// leap year does, and three modes write what strftime writes.
TEST(DateValue, EveryDayOfTwoCenturies) {
    // February has 29 days here for every year, because the value model lays out each year as a
    // leap year.
    static const int lengths[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    for (int y = 1900; y <= 2099; y++)
        for (int m = 1; m <= 12; m++) {
            const int last = m == 2 && !leap(y) ? 28 : lengths[m - 1];
            for (int d = 1; d <= last; d++) {
                const std::string iso = strftime_of(y, m, d, "%Y-%m-%d");
                // Built from the lengths independently of the offset table in the code under test:
                // 1 March gives 0 + 31 + 29 = 60 in 2021 just as in 2020.
                int doy = d - 1;
                for (int k = 1; k < m; k++) doy += lengths[k - 1];
                ASSERT_EQ(read_in(iso.c_str(), DimeDate::SIMPLE_0), y * 366 + doy) << iso;
                const int32_t v = DimeDate::make_time(d, m, y);
                ASSERT_EQ(DimeDate::write_time(v, DimeDate::SIMPLE_0), iso);
                ASSERT_EQ(DimeDate::write_time(v, DimeDate::OFFICIAL_EUR_0),
                          strftime_of(y, m, d, "%d.%m.%Y"));
                ASSERT_EQ(DimeDate::write_time(v, DimeDate::OFFICIAL_US_0), strftime_of(y, m, d, "%m/%d/%Y"));
                // Round trips through a numeric layout and through one with an English name and a
                // suffix on the day.
                ASSERT_EQ(
                    read_in(DimeDate::write_time(v, DimeDate::OFFICIAL_EUR).c_str(), DimeDate::OFFICIAL_EUR),
                    v);
                ASSERT_EQ(read_in(DimeDate::write_time(v, DimeDate::LONG_US).c_str(), DimeDate::LONG_US), v);
            }
        }
}

// The same against python3's datetime: year * 366 + days since 1 January of
// the leap year 2000.
TEST(DateValue, DaysAgreeWithPython) {
    std::vector<std::string> lines;
    // Needs python3 on the machine that runs the test. Each output line is an ISO date of ten
    // characters, a blank and the expected value.
    ASSERT_TRUE(numeric_run(
        "python3 -c 'import datetime as d\n"
        "x = d.date(1900, 1, 1)\n"
        "while x.year < 2100:\n"
        "    print(x.isoformat(), x.year * 366 + (d.date(2000, x.month, x.day) - d.date(2000, 1, 1)).days)\n"
        "    x += d.timedelta(days=1)\n'",
        &lines));
    // 200 years of 365 days are 73000, plus 49 leap days from 1904 to 2096. The count catches a
    // script that stopped early, which the loop below would not notice.
    ASSERT_EQ(lines.size(), 73049u);
    for (const std::string& line : lines) {
        const std::string text = line.substr(0, 10);
        ASSERT_EQ(std::to_string(read_in(text.c_str(), DimeDate::SIMPLE_0)), line.substr(11)) << text;
    }
}

TEST(DateValue, ModelEdges) {
    // 121 days before May in a leap year and 16 before the 17th, 739457 in all.
    const int32_t may17 = 2020 * 366 + 121 + 16;
    // Year-month-day is accepted whatever the display mode, the German modes included.
    for (int mode = 0; mode < DimeDate::NUM_MODES; mode++)
        EXPECT_EQ(read_in("2020-05-17", mode), may17) << mode;
    const int32_t may = read_in("2020-05", DimeDate::SIMPLE);
    EXPECT_EQ(may, (2020 * 366 + 121) | DimeDate::MONTH_ONLY);
    EXPECT_EQ(DimeDate::write_time(may, DimeDate::SIMPLE), "2020-5");
    EXPECT_EQ(DimeDate::write_time(may, DimeDate::SIMPLE_0), "2020-05");
    EXPECT_EQ(DimeDate::write_time(may, DimeDate::SHORT_EUR), "MAY 2020");
    EXPECT_EQ(DimeDate::write_time(may, DimeDate::OFFICIAL_EUR_0), "05.2020");
    // The German modes have no text for a month-only value.
    EXPECT_EQ(DimeDate::write_time(may, DimeDate::SHORT_DE), "");
    EXPECT_EQ(read_in("2020", 0), 2020 * 366 | DimeDate::YEAR_ONLY);
    // Both sides of the century rule: 99 and 30 belong to the 1900s, 25 to the 2000s.
    EXPECT_EQ(read_in("99", 0), 1999 * 366 | DimeDate::YEAR_ONLY);
    EXPECT_EQ(read_in("25", 0), 2025 * 366 | DimeDate::YEAR_ONLY);
    EXPECT_EQ(read_in("30", 0), 1930 * 366 | DimeDate::YEAR_ONLY);
    EXPECT_EQ(read_in("0", 0), 0);
    EXPECT_EQ(DimeDate::write_time(0, 0), "---");
    EXPECT_EQ(read_in("17.5.2020", DimeDate::OFFICIAL_EUR), may17);
    EXPECT_EQ(read_in("5.2020", DimeDate::OFFICIAL_EUR), may);
    EXPECT_EQ(read_in("5/17/2020", DimeDate::OFFICIAL_US), may17);
    // Month 13 and day 32 are the first values past the accepted ranges.
    EXPECT_EQ(read_in("13.13.2020", DimeDate::OFFICIAL_EUR), 0);
    EXPECT_EQ(read_in("32.1.2020", DimeDate::OFFICIAL_EUR), 0);
    // A day written as 0 means "not known" and gives the same value as the text without a day.
    EXPECT_EQ(read_in("0.5.2020", DimeDate::OFFICIAL_EUR), may);
    // SHORT_DE can be written but not read back: its reading takes only the numeric forms.
    EXPECT_EQ(read_in("17 MAI 2020", DimeDate::SHORT_DE), 0);
    EXPECT_EQ(read_in("17 May 2020", DimeDate::SHORT_EUR), may17);
    EXPECT_EQ(read_in("May 17th 2020", DimeDate::LONG_US), may17);
    // Without the suffix the year is picked up by a different path in read_time than in the line
    // before.
    EXPECT_EQ(read_in("May 17 2020", DimeDate::LONG_US), may17);
    EXPECT_EQ(DimeDate::write_time(DimeDate::make_time(3, 5, 2020), DimeDate::LONG_US), "May 3rd 2020");
    EXPECT_EQ(DimeDate::month_by_name("Juni"), 6);
    TeraEdit finder;
    ASSERT_GT(DimeDate::build_month_finder(&finder, nullptr), 0);
    // "JUNI" is missing from the exact names, so this passes only through the recall; "Juni" below
    // is found without it.
    EXPECT_EQ(read_in("17 JUNI 2020", DimeDate::SHORT_EUR, &finder), DimeDate::make_time(17, 6, 2020));
    EXPECT_EQ(read_in("17 Juni 2020", DimeDate::SHORT_EUR, &finder), DimeDate::make_time(17, 6, 2020));
    EXPECT_EQ(DimeDate::mode_by_name("NOPE"), DimeDate::SIMPLE);
    // 31 February is 2 March.
    EXPECT_EQ(DimeDate::make_time(31, 2, 2021), DimeDate::make_time(2, 3, 2021));
}

// Years outside 1..9999 give no date; nothing reaches the flag bits or
// goes negative, and long texts are read without overrun.
TEST(DateValue, BoundedYearsAndTexts) {
    EXPECT_EQ(DimeDate::make_time(1, 1, 10000), 0);
    EXPECT_EQ(DimeDate::make_time(1, 1, 800000), 0);
    EXPECT_EQ(DimeDate::make_time(1, 1, -5000), 0);
    EXPECT_EQ(DimeDate::make_time(1, 1, 2147483647), 0);
    EXPECT_EQ(DimeDate::make_time(1, 1, -2147483647 - 1), 0);
    EXPECT_GT(DimeDate::make_time(1, 1, -5), 0);  // 1995
    // The limit also holds for a year that comes from a text, not only for direct calls of
    // make_time.
    EXPECT_EQ(read_in("99999-1-1", 0), 0);
    // Far more letters than the 31 that a scan accepts, tried in every mode; the result only has
    // to be non-negative.
    const std::string longName = "17 " + std::string(5000, 'x') + " 2020";
    for (int mode = 0; mode < DimeDate::NUM_MODES; mode++) EXPECT_GE(read_in(longName.c_str(), mode), 0);
    AceAttach lat;
    EXPECT_EQ(DimeDate::make_alt_query("17.05.2020", DimeDate::OFFICIAL_EUR, nullptr, &lat, nullptr),
              std::string("05.17.2020"));
    // The year is above 9999, so read_time already gives 0 and no text is built.
    EXPECT_EQ(DimeDate::make_alt_query("1.1.123456", DimeDate::OFFICIAL_EUR, nullptr, &lat, nullptr),
              nullptr);
    EXPECT_EQ(DimeDate::make_alt_query("2020", DimeDate::OFFICIAL_EUR, nullptr, &lat, nullptr), nullptr);
}

// Runs in SIMPLE mode, so all but the year-month-day text fail the strict reading and exercise the
// fallback. No prepare map is passed, which leaves the queries in their own case and makes the
// name search use the run of letters for "May", "Mai" and "Dezember".
TEST(DateValue, FreeFormReadings) {
    TeraEdit finder;
    ASSERT_GT(DimeDate::build_month_finder(&finder, nullptr), 0);
    struct Case {
        const char* text;
        int32_t first, second;
    } cases[] = {
        {"5 4 2020", DimeDate::make_time(5, 4, 2020), DimeDate::make_time(4, 5, 2020)},
        {"2020 4 5", DimeDate::make_time(5, 4, 2020), DimeDate::make_time(4, 5, 2020)},
        {"4 2020", DimeDate::make_time(1, 4, 2020), DimeDate::make_time(4, 1, 2020)},
        {"17 5 2020", DimeDate::make_time(17, 5, 2020), 0},
        {"20200517", 0, 0},
        {"2020-05-17", DimeDate::make_time(17, 5, 2020), DimeDate::make_time(5, 17, 2020)},
        // A month name: the day before it from the start of the text, or day
        // and year after it.
        {"17 May 2020", DimeDate::make_time(17, 5, 2020), 0},
        {"Mai 17 2020", DimeDate::make_time(17, 5, 2020), 0},
        {"Mai 172020", DimeDate::make_time(17, 5, 2020), 0},
        {"Dezember 2020", DimeDate::make_time(0, 12, 2020), DimeDate::make_time(12, 0, 2020)},
    };
    for (const Case& c : cases) {
        // Start from a value that no reading produces, so a date left unwritten would fail the
        // comparison.
        int32_t dates[2] = {-1, -1};
        // The result is 1 for every case, even for "20200517", where both dates are 0: its fields
        // were read but are out of range.
        EXPECT_EQ(DimeDate::approx_times(c.text, DimeDate::SIMPLE, &finder, nullptr, dates, nullptr), 1)
            << c.text;
        EXPECT_EQ(dates[0], c.first) << c.text;
        EXPECT_EQ(dates[1], c.second) << c.text;
    }
    int32_t dates[2];
    // An empty text is an error (-1), whereas a text holding just a zero is valid input without a
    // date (0).
    EXPECT_EQ(DimeDate::approx_times("", 0, &finder, nullptr, dates, nullptr), -1);
    EXPECT_EQ(DimeDate::approx_times("0", 0, &finder, nullptr, dates, nullptr), 0);
}

}  // namespace
