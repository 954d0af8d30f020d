// The date transformation: tokens against python3's datetime and dateutil
// through a year with both clock changes, the dates file and its phrases in
// the method's recall, and the stored transformation.
#include "dime/special/date_transform.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "ace/core/exception.h"
#include "dast/method/dast_field_flags.h"
#include "dast/method/dast_options.h"
#include "dime/date/date_method.h"
#include "dime/number/numeric_test_support.h"
#include "tera/list/reader.h"

namespace {

// Local time of Berlin for the test's life.
class BerlinTime : public AceTempDirTest {
  protected:
    void SetUp() override {
        AceTempDirTest::SetUp();
        // The value is copied because setenv may invalidate the pointer from getenv. hadTz_
        // separates an unset variable from an empty one, so that TearDown can restore either
        // state.
        const char* tz = std::getenv("TZ");
        saved_ = tz ? tz : "";
        hadTz_ = tz != nullptr;
        setenv("TZ", "Europe/Berlin", 1);
        // Makes the C library take over the changed variable; localtime_r need not notice it
        // otherwise.
        tzset();
    }
    void TearDown() override {
        // The reference time is set through a static call and would outlive the test, so it is put
        // back to 0 for the tests that follow.
        DimeDateTransform::set_reference_time(0);
        if (hadTz_)
            setenv("TZ", saved_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
        AceTempDirTest::TearDown();
    }
    std::string saved_;
    bool hadTz_ = false;
};

// Formats the local calendar day, not the UTC one. A token time that slips past midnight because
// of a clock change therefore shows up as a wrong date.
std::string day_of(time_t t) {
    struct tm f;
    localtime_r(&t, &f);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &f);
    return buf;
}

// The order must match the list out in the Python script below, because whole output lines are
// compared.
const char* const kTokens[] = {"<FRI>",     "<WED>",    "<WEEK-1>",  "<DAY+1>",     "<DAY-3>",
                               "<MONTH+1>", "<YEAR+1>", "<NEXT=31>", "<NEXT=12-24>"};

TEST_F(BerlinTime, TokensMatchPython) {
    // Prints one line per day: the reference date, then the nine expected dates. Python counts
    // Monday as 0, so w(4) is Friday and w(2) Wednesday. The modulo gives 0 on the day itself, so
    // <FRI> on a Friday is that same day; from Wednesday 2020-05-20 it is (4 - 2) % 7 = 2 days on.
    // nxt also accepts its starting day.
    const char* script =
        "import datetime as d\n"
        "from dateutil.relativedelta import relativedelta as r\n"
        "def nxt(x, day, mon=None):\n"
        "    while not (x.day == day and (mon is None or x.month == mon)): x += d.timedelta(days=1)\n"
        "    return x\n"
        "x = d.date(2019, 12, 20)\n"
        "while x <= d.date(2021, 1, 10):\n"
        "    w = lambda t: x + d.timedelta(days=(t - x.weekday()) % 7)\n"
        "    out = [w(4), w(2), x - d.timedelta(days=7), x + d.timedelta(days=1), x - d.timedelta(days=3),\n"
        "           x + r(months=1), x + r(years=1), nxt(x, 31), nxt(x, 24, 12)]\n"
        "    print(x.isoformat(), ' '.join(o.isoformat() for o in out))\n"
        "    x += d.timedelta(days=1)\n";
    const std::string file = path("tokens.py");
    write_file(file, script);
    std::vector<std::string> lines;
    ASSERT_TRUE(numeric_run("python3 " + file, &lines)) << "python3 with dateutil is needed";
    // The script covers 12 + 366 + 10 = 388 days; the check stops a script that ended early from
    // passing with few lines.
    ASSERT_GT(lines.size(), 380u);
    for (const std::string& line : lines) {
        // The ISO date at the start of the line takes ten characters and serves as the reference
        // for all tokens of that line.
        const std::string ref = line.substr(0, 10);
        ASSERT_EQ(DimeDate::set_ref_date(ref.c_str(), nullptr), 0);
        ASSERT_GT(DimeDate::ref_time(), 0) << ref;
        std::string mine = ref;
        for (const char* token : kTokens) {
            time_t t = 0;
            ASSERT_EQ(DimeDateTransform::parse_token(token, &t), 1) << token << " " << ref;
            mine += " " + day_of(t);
        }
        // mine is built in the script's own format, so one comparison covers all nine tokens and a
        // failure shows both rows.
        ASSERT_EQ(mine, line);
    }
    // From 31 January 2020 one month on is 29 February.
    DimeDate::set_ref_date("2020-01-31", nullptr);
    time_t t = 0;
    ASSERT_EQ(DimeDateTransform::parse_token("<MONTH+1>", &t), 1);
    EXPECT_EQ(day_of(t), "2020-02-29");
    // A plain date without brackets is accepted too, and is not moved by the reference date.
    ASSERT_EQ(DimeDateTransform::parse_token("2020-12-24", &t), 1);
    EXPECT_EQ(day_of(t), "2020-12-24");
    // Covers a count that is no number, a month and a day out of range, a missing value, an
    // unknown unit, an unclosed bracket and dates with too few or too many parts.
    for (const char* bad :
         {"<DAY+x>", "<NEXT=13-1>", "<NEXT>", "<HOUR+1>", "<DAY+1", "2020-12", "1-2-3-4", "<NEXT=32>"})
        EXPECT_EQ(DimeDateTransform::parse_token(bad, &t), -1) << bad;
    // A two-digit year sets no reference time.
    DimeDate::set_ref_date("20-01-31", nullptr);
    EXPECT_LE(DimeDate::ref_time(), 0);
}

TEST_F(BerlinTime, PhrasesInRecallAndStorage) {
    const std::string dates = path("dates.txt");
    // Each line holds phrases separated by |, then a tab and the date; a semicolon separates the
    // two ends of a range. The second line has no tab and must be passed over without ending the
    // reading.
    write_file(dates,
               "next friday|friday\t<FRI>\n"
               "no tab on this line\n"
               "christmas\t2020-12-24;2020-12-26\n"
               "tomorrow\t<DAY+1>\n");
    const std::string options = "-dates_file " + dates;
    auto m = std::make_unique<DimeDateMethod>();
    ASSERT_EQ(m->configure_build_options(options.c_str(), nullptr), 0);
    TeraListReader reader(std::vector<std::pair<std::string, unsigned>>{
        {"2020-05-22", 1}, {"2020-05-21", 2}, {"2020-12-25", 3}, {"2020-12-28", 4}, {"2020-05-18", 5}});
    ASSERT_EQ(m->make(&reader, DastFieldFlags::IN_INDEX_STORAGE, AceReporter::null(), nullptr), 5);
    ASSERT_NE(m->get_transform(), nullptr);
    // Three lines have a tab. The two phrases of the first line count once.
    EXPECT_EQ(m->get_transform()->numTrafoStrings, 3u);
    DimeDate::set_ref_date("2020-05-20", nullptr);  // a Wednesday
    std::map<unsigned, int> found = numeric_lookup(*m, "next friday", DastOptions::APPROX);
    // From that Wednesday <FRI> is 22 May, which is entry 1. Entry 2 lies one day earlier and
    // loses one point under the default linear model.
    EXPECT_EQ(found[1], 255);
    EXPECT_EQ(found[2], 254);
    found = numeric_lookup(*m, "christmas", DastOptions::APPROX);
    // 25 December lies inside the range and is perfect; 28 December is two days past its end,
    // hence 253.
    EXPECT_EQ(found[3], 255);
    EXPECT_EQ(found[4], 253);
    found = numeric_lookup(*m, "tomorow", DastOptions::APPROX);  // misspelt
    // <DAY+1> is 21 May, entry 2. Only a hit is required, as the misspelling may cost quality.
    EXPECT_GT(found[2], 0);
    // A phrase inside free text.
    NumericGraph g(m->lookup("see you next friday then", DastOptions::FS_DETECT, AceReporter::null()));
    ASSERT_NE(g, nullptr);
    // Several candidates can name the same entry, so the best quality of each is kept.
    std::map<unsigned, int> inText;
    for (const NumericCand& c : numeric_cands(g.get()))
        for (unsigned i : c.infos) inText[i] = std::max(inText[i], c.quality);
    EXPECT_EQ(inText[1], 255);
    const std::string stored = path("date.bin");
    ASSERT_EQ(numeric_store(*m, stored), 0);
    // Declared before back, so the file object is destroyed after the method loaded through it.
    AceFile in;
    std::unique_ptr<DastBaseMethod> back = numeric_load(stored, true, &in);
    ASSERT_NE(back, nullptr);
    // Compares with the method in memory, under the same reference date, so the phrases must
    // survive storing and loading with the same ratings.
    EXPECT_EQ(numeric_lookup(*back, "christmas", DastOptions::APPROX),
              numeric_lookup(*m, "christmas", DastOptions::APPROX));
    EXPECT_EQ(numeric_lookup(*back, "next friday", DastOptions::APPROX),
              numeric_lookup(*m, "next friday", DastOptions::APPROX));
    // A dates file that cannot be opened throws out of the build.
    auto missing = std::make_unique<DimeDateMethod>();
    // Setting the option succeeds even though the path does not exist; the failure is expected
    // only when make reads the file.
    ASSERT_EQ(missing->configure_build_options("-dates_file /nonexistent/dates.txt", nullptr), 0);
    TeraListReader again(std::vector<std::string>{"2020-05-22"});
    EXPECT_THROW(missing->make(&again, 0, AceReporter::null(), nullptr), AceException);
}

// Needs neither the Berlin zone nor a dates file, since all dates here are absolute.
TEST(DateDetect, DatesInFreeText) {
    auto m = std::make_unique<DimeDateMethod>();
    ASSERT_EQ(m->configure_build_options("-mode OFFICIAL_EUR", nullptr), 0);
    TeraListReader reader(
        std::vector<std::pair<std::string, unsigned>>{{"12.05.2020", 1}, {"14.05.2020", 2}});
    ASSERT_EQ(m->make(&reader, 0, AceReporter::null(), nullptr), 2);
    NumericGraph g(
        m->lookup("meeting on 12.05.2020 in the morning", DastOptions::FS_DETECT, AceReporter::null()));
    ASSERT_NE(g, nullptr);
    std::map<unsigned, int> found;
    for (const NumericCand& c : numeric_cands(g.get()))
        for (unsigned i : c.infos) found[i] = std::max(found[i], c.quality);
    // The date in the text equals entry 1; entry 2 is two days later and therefore gets 253.
    EXPECT_EQ(found[1], 255);
    EXPECT_EQ(found[2], 253);
    // A spelled month must lead to the same entry as the numeric form it was stored in.
    EXPECT_EQ(numeric_lookup(*m, "12 May 2020", DastOptions::APPROX)[1], 255);
    // Month names inside the text (the patterns know the month list).
    for (const char* text : {"born 12 May 2020 in town", "born on may 14 2020, a tuesday"}) {
        NumericGraph named(m->lookup(text, DastOptions::FS_DETECT, AceReporter::null()));
        ASSERT_NE(named, nullptr);
        std::map<unsigned, int> hits;
        for (const NumericCand& c : numeric_cands(named.get()))
            for (unsigned i : c.infos) hits[i] = std::max(hits[i], c.quality);
        // Each text names one of the two entries exactly and is two days from the other, so 253 is
        // the lower limit for both in either case.
        EXPECT_GE(hits[1], 253) << text;
        EXPECT_GE(hits[2], 253) << text;
    }
}

}  // namespace
