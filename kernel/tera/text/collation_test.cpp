/*
 * Checks the string orders in two ways: through the factory, which shares one counted object per
 * name, and on collations built directly, whose settings the test picks itself. Most expectations
 * separate the weak result, where a collation's own rule may find two texts equal, from the full
 * result, where the final byte comparison still orders them. The weight-table tests write small
 * files into a temporary directory and depend on the process-wide resources directory, so the
 * fixture clears it after each of them. The last test compares a full Unicode table with ICU's
 * primary sort keys on random Latin strings.
 */
#include "tera/text/collation.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ace/core/test_support.h"

namespace {

// Reduces a result to -1, 0 or 1, because most comparisons fix only the sign of their result and
// not its size.
int sign(int v) {
    return (v > 0) - (v < 0);
}

// A collation from the factory, released at the end of the scope.
struct Held {
    // Takes one reference, or holds null when the factory refuses the name; release ignores null,
    // so a failed lookup needs no special case in the destructor.
    explicit Held(const char* name) : c(TeraCollation::factory(name)) {}
    ~Held() { TeraCollation::release(c); }
    // Not copyable: two holders of the same pointer would drop two references where the factory
    // had added only one.
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    TeraCollation* c;
};

// The exact count of 3 holds only while nothing else in the process keeps a reference to "ascii".
TEST(TeraCollationTest, FactorySharesByName) {
    Held a(nullptr), b(""), c("ascii");
    ASSERT_NE(a.c, nullptr);
    EXPECT_EQ(a.c, b.c);
    EXPECT_EQ(a.c, c.c);
    EXPECT_EQ(a.c->get_ref_count(), 3);
    EXPECT_STREQ(a.c->get_name(), "ascii");
    EXPECT_NE(dynamic_cast<TeraAscii*>(a.c), nullptr);
}

// Before any test sets a directory: weight tables come from the installed
// Unicode data, so the standard table works out of the box.
TEST(TeraCollationTest, DefaultWeightTablesAreTheInstalledUnicodeData) {
    AceAttach arena;
    // Needs the directory as it stands at process start. The fixture's TearDown further down
    // clears it instead of restoring it, so this test has to run before the TeraCollationFileTest
    // cases.
    const char* dir = TeraCollation::get_resources_dir(&arena);
    ASSERT_NE(dir, nullptr) << "no default collation directory: /usr/share/unicode (package unicode-data)";
    Held all("allkeys.utf-8");
    ASSERT_NE(all.c, nullptr) << "allkeys.txt missing in " << dir << " (package unicode-data)";
    // Plain byte order would give the opposite answer, since 'B' is 0x42 and 'a' is 0x61.
    EXPECT_LT(all.c->compare_weak("apple", "Banana", 0), 0);  // primary before case
    EXPECT_LT(all.c->compare_weak("a", "A", 0), 0);           // tertiary
    EXPECT_LT(all.c->compare_weak("e", "\xc3\xa9", 0), 0);    // e before e acute (secondary)
    EXPECT_LT(all.c->compare_weak("\xc3\xa9", "f", 0), 0);    // e acute before f
    EXPECT_NE(all.c->compare_weak("co-op", "coop", 0), 0);    // the hyphen has a weight of its own
}

TEST(TeraCollationTest, FactoryNames) {
    Held dotted("numeric_en.x");
    auto* n = dynamic_cast<TeraNumericCollation*>(dotted.c);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->decimal, '.');
    EXPECT_EQ(n->thousands, ',');
    // Without a "." the numeric and price names are no collation.
    for (const char* name : {"numeric_en", "numeric_ch", "numeric_de", "multi_price_en", "multi_price_de"})
        EXPECT_EQ(TeraCollation::factory(name), nullptr) << name;
    // The text after the "." does not select the number format: "x" and "utf-8" both work, and the
    // prefix alone sets the separators.
    Held ch("numeric_ch.x"), de("numeric_de.utf-8"), price("multi_price_de.x");
    EXPECT_EQ(dynamic_cast<TeraNumericCollation*>(ch.c)->thousands, '\'');
    EXPECT_EQ(dynamic_cast<TeraNumericCollation*>(de.c)->decimal, ',');
    ASSERT_NE(dynamic_cast<TeraMultiPriceCollation*>(price.c), nullptr);
    EXPECT_EQ(dynamic_cast<TeraMultiPriceCollation*>(price.c)->numeric.decimal, ',');
    Held date("date: dd.mm.yyyy");
    ASSERT_NE(dynamic_cast<TeraDateCollation*>(date.c), nullptr);
    EXPECT_EQ(dynamic_cast<TeraDateCollation*>(date.c)->format, 1);
    EXPECT_EQ(TeraCollation::factory("nodot"), nullptr);
    // A slash or backslash makes the name unusable even with a numeric prefix, which loads no
    // file. These null results need no Held, as there is nothing to release.
    EXPECT_EQ(TeraCollation::factory("numeric_en.a/b"), nullptr);
    EXPECT_EQ(TeraCollation::factory("numeric_en.a\\b"), nullptr);
}

TEST(TeraCollationTest, ByteComparison) {
    EXPECT_EQ(tera_byte_compare("abc", "abd", 1), 'c' - 'd');
    // With a nonzero flag, 1 means "no difference in the bytes both have". Equal texts give it
    // too, and swapping the arguments does not turn it into -1, so this form cannot serve as a
    // sort order or an equality test.
    EXPECT_EQ(tera_byte_compare("ab", "abc", 1), 1);
    EXPECT_EQ(tera_byte_compare("abc", "abc", 1), 1);
    EXPECT_EQ(tera_byte_compare("abc", "abc", 0), 0);
    EXPECT_LT(tera_byte_compare("ab", "abc", 0), 0);
    // Unsigned, 0xE9 is 233 and 'e' is 101, a difference of 132. As a signed char the first byte
    // would be -23 and the sign would flip.
    EXPECT_GT(tera_byte_compare("\xe9", "e", 1), 0);  // unsigned bytes
}

TEST(TeraCollationTest, NumericOrder) {
    TeraNumericCollation en('.', ',');
    struct Case {
        const char *a, *b;
        int weak, full;
    } cases[] = {
        {"1,234.5", "999", 1, 1}, {"12", "12.000", 0, -1},
        {"12.5", "12", 1, 1},     {"12.50", "12.5", 1, 1},
        {"007", "7", 0, -1},      {"", "0", -1, -1},
        {"", "", 0, 0},           {"1,000", "1000", 0, -1},
        {"99.9", "100", -1, -1},  {"12.05", "12.5", -1, -1},
        {"3", "12", -1, -1},      {"12.000", "12.0001", -1, -1},
    };
    // Weak results must mirror when the arguments are swapped. In "007" against "7" the values are
    // equal, so weak is 0, and the full result comes from '0' < '7'. An all-zero fraction adds
    // nothing ("12" and "12.000" are weakly equal), but "12.50" sorts after "12.5".
    for (const Case& c : cases) {
        EXPECT_EQ(sign(en.compare_weak(c.a, c.b, 0)), c.weak) << c.a << " " << c.b;
        EXPECT_EQ(sign(en.compare_weak(c.b, c.a, 0)), -c.weak) << c.b << " " << c.a;
        EXPECT_EQ(sign(en.compare(c.a, c.b, 0)), c.full) << c.a << " " << c.b;
    }
    // Swapped separators: "1.234,5" now reads as 1234.5 and sorts after 999.
    TeraNumericCollation de(',', '.');
    EXPECT_GT(de.compare("1.234,5", "999", 0), 0);
    EXPECT_LT(de.compare("12,5", "12,50", 0), 0);
}

TEST(TeraCollationTest, NumericOrderAgreesWithDecimalArithmetic) {
    // Random non-negative numbers written with thousands separators sort as
    // their values (equal values compare 0 weakly).
    std::mt19937 rng(11);
    TeraNumericCollation en('.', ',');
    // Writes an amount in hundredths: 123456 becomes "1,234.56", 1250 becomes "12.5", and 1200
    // becomes "12", or "12.000" with extraZeros.
    auto write = [&](long long cents, int extraZeros) {
        std::string digits = std::to_string(cents / 100);
        std::string grouped;
        for (size_t i = 0; i < digits.size(); ++i) {
            // A comma goes in where the digits left are a multiple of three: in "1234" at i = 1,
            // with 3 left. The test on i keeps "123" from starting with a comma.
            if (i && (digits.size() - i) % 3 == 0) grouped += ',';
            grouped += digits[i];
        }
        char frac[8];
        // Padding to two digits matters: 5 hundredths must become ".05", not ".5".
        snprintf(frac, sizeof frac, "%02lld", cents % 100);
        std::string f(frac);
        while (!f.empty() && f.back() == '0') f.pop_back();
        // Trailing zeros of a fraction count, so only whole numbers get them.
        if (f.empty() && extraZeros) f = "000";
        return f.empty() ? grouped : grouped + "." + f;
    };
    for (int i = 0; i < 2000; ++i) {
        long long x = static_cast<long long>(rng() % 100000000),
                  y = static_cast<long long>(rng() % 100000000);
        // Random values up to 99,999,999 almost never coincide, so every fifth pair is made equal
        // to exercise the weak result 0. Only a may get the extra zeros, which also pairs "12.000"
        // with "12".
        if (i % 5 == 0) y = x;
        std::string a = write(x, static_cast<int>(rng() % 2)), b = write(y, 0);
        int want = (x > y) - (x < y);
        ASSERT_EQ(sign(en.compare_weak(a.c_str(), b.c_str(), 0)), want) << a << " " << b;
    }
}

TEST(TeraCollationTest, MonthNames) {
    struct Case {
        const char* word;
        int month;
    } cases[] = {{"January", 1},     {"Januar", 1},   {"February", 2},  {"Februar", 2},   {"March", 3},
                 {"M\xc3\xa4rz", 3}, {"April", 4},    {"May", 5},       {"Mai", 5},       {"June", 6},
                 {"Juni", 6},        {"July", 7},     {"Juli", 7},      {"August", 8},    {"September", 9},
                 {"October", 10},    {"Oktober", 10}, {"November", 11}, {"December", 12}, {"Dezember", 12},
                 {"mai", 0},         {"xyz", 0},      {"", 0},          {"Jan", 1},       {"JUL", 7},
                 {"AUG", 8},         {"MAY", 5}};
    // The cases mix English and German words. Lower-case "mai" gives 0 while "JUL" gives 7: case
    // counts for the first letter but not for the later ones.
    for (const Case& c : cases) EXPECT_EQ(TeraDateCollation::month_of(c.word), c.month) << c.word;
}

TEST(TeraCollationTest, DateOrder) {
    TeraDateCollation dotted(1);
    // Here byte order and date order disagree: '3' sorts after '1', but 1999 comes before 2000.
    EXPECT_LT(dotted.compare("31.12.1999", "1.1.2000", 0), 0);
    EXPECT_GT(dotted.compare("2.1.2000", "1.1.2000", 0), 0);
    EXPECT_EQ(dotted.compare_weak("01.02.2000", "1.2.2000", 0), 0);
    EXPECT_NE(dotted.compare("01.02.2000", "1.2.2000", 0), 0);
    // An empty text leaves every field 0, so it sorts before any date with a positive year.
    EXPECT_LT(dotted.compare("", "1.1.2000", 0), 0);
    // Years, months and days compare as differences, held to the int range.
    EXPECT_EQ(dotted.compare_weak("1.1.2003", "1.1.2000", 0), 3);
    // The month decides before the day is looked at: 1 - 3 gives -2, although day 5 is after day
    // 1.
    EXPECT_EQ(dotted.compare_weak("5.1.2000", "1.3.2000", 0), -2);
    EXPECT_EQ(dotted.compare_weak("9.1.2000", "2.1.2000", 0), 7);
    // The first year is beyond the int range, so the result is pinned at INT_MAX; a wrapped
    // difference could turn negative and reverse the order.
    EXPECT_EQ(dotted.compare_weak("1.1.99999999999", "1.1.-5", 0), INT_MAX);
    TeraDateCollation words(3);
    EXPECT_EQ(words.compare_weak("3 Mai 2001", "3 May 2001", 0), 0);
    EXPECT_LT(words.compare_weak("3 mai 2001", "3 Jan 2001", 0), 0);  // month 0
    EXPECT_LT(words.compare("3 April 2001", "3 May 2001", 0), 0);
    TeraDateCollation iso(TeraDateCollation::format_code("yyyy-mm-dd"));
    EXPECT_LT(iso.compare("1999-12-31", "2000-01-01", 0), 0);
    TeraDateCollation american(TeraDateCollation::format_code("month dd yyyy"));
    EXPECT_LT(american.compare("December 31 1999", "January 1 2000", 0), 0);
    TeraDateCollation ordinal(TeraDateCollation::format_code("month ddst yyyy"));
    // The letters after the day number are passed over, so 3 compares with 11 as a number; by
    // bytes '3' would sort after '1'.
    EXPECT_LT(ordinal.compare("May 3rd 2001", "May 11th 2001", 0), 0);
    TeraDateCollation german(TeraDateCollation::format_code("d. month yyyy"));
    EXPECT_LT(german.compare("3. M\xc3\xa4rz 2001", "1. April 2001", 0), 0);
    // A long month word is read whole (only three letters matter).
    std::string longWord = "3 Septemberrrrrrrrrrrrrrrrrrrrrrrrrrrrrrr 2001";
    EXPECT_GT(words.compare_weak(longWord.c_str(), "3 August 2001", 0), 0);
    int y, m, d;
    // parse sets all three outputs, including the day this text lacks, so the variables need no
    // starting values.
    TeraDateCollation::parse("2001-07", 0, &y, &m, &d);
    EXPECT_EQ(y, 2001);
    EXPECT_EQ(m, 7);
    EXPECT_EQ(d, 0);
    EXPECT_EQ(TeraDateCollation::format_code("dd/mm/yyyy"), 2);
    EXPECT_EQ(TeraDateCollation::format_code("dd month yyyy"), 3);
    // An unknown format shares code 0 with the year-first form parsed above, so the code alone
    // does not tell a caller that the format was not recognised.
    EXPECT_EQ(TeraDateCollation::format_code("unknown"), 0);
}

TEST(TeraCollationTest, MultiPriceOrder) {
    TeraMultiPriceCollation price('.', ',');
    // The labels match, so the numbers decide, 5 before 10; byte order would put "a=10" first.
    EXPECT_LT(price.compare("a=5", "a=10", 0), 0);
    // Differing labels settle the result as a byte difference, here -1, and the numbers 5 and 1
    // are not consulted.
    EXPECT_EQ(price.compare("a=5", "b=1", 0), 'a' - 'b');
    EXPECT_LT(price.compare("a=1", "ab", 0), 0);  // a at "=", b not
    EXPECT_GT(price.compare("ab", "a=1", 0), 0);
    // When one label ends first, the weak comparison reports equality; the full one on the next
    // line falls through to strcmp, which puts the shorter text first.
    EXPECT_EQ(price.compare_weak("a", "ab", 0), 0);  // one ended
    EXPECT_LT(price.compare("a", "ab", 0), 0);
    EXPECT_EQ(price.compare_weak("x=1,000", "x=1000.0", 0), 0);
    EXPECT_EQ(price.compare("x=", "x=5", 1), 1);
    EXPECT_LT(price.compare("", "a", 0), 0);
}

class TeraCollationFileTest : public AceTempDirTest {
  protected:
    // The directory is shared by the whole process, so it must not keep pointing at this test's
    // temporary directory. Any Held in a test body has already been released by now.
    void TearDown() override {
        TeraCollation::set_resources_dir(nullptr);
        AceTempDirTest::TearDown();
    }
};

// a, A and a acute share primary weight 0100. A differs only in its tertiary weight, and a acute
// adds a second element with primary 0000, so it differs only from the secondary level on. "ch"
// has a primary of its own, 0250, between c (0240) and d (0300).
const char* kTinyTable =
    "# a small weight table\n"
    "@version 1\n"
    "0061 ; [.0100.0020.0002] # a\n"
    "0041 ; [.0100.0020.0008] # A\n"
    "00E1 ; [.0100.0020.0002][.0000.0024.0002] # a acute\n"
    "0062 ; [.0200.0020.0002] # b\n"
    "0063 ; [.0240.0020.0002] # c\n"
    "0063.0068 ; [.0250.0020.0002] # ch\n"
    "0064 ; [.0300.0020.0002] # d\n"
    "002D ; [*0009.0020.0002] # hyphen\n";

TEST_F(TeraCollationFileTest, WeightTableLevelsAndContractions) {
    write_file(path("tiny.txt"), kTinyTable);
    ASSERT_EQ(TeraCollation::set_resources_dir(dir_.c_str()), 0);
    Held held("tiny.utf-8");
    auto* u = dynamic_cast<TeraUnicodeCollation*>(held.c);
    ASSERT_NE(u, nullptr);
    EXPECT_TRUE(u->is_utf8());
    EXPECT_LT(u->compare_weak("a", "\xc3\xa1", 0), 0);  // secondary
    EXPECT_LT(u->compare_weak("\xc3\xa1", "b", 0), 0);  // primary first
    EXPECT_LT(u->compare_weak("a", "A", 0), 0);         // tertiary
    // The primaries are 0100 against 0100 0200, so the shorter sequence sorts first and the accent
    // is never weighed.
    EXPECT_LT(u->compare_weak("\xc3\xa1", "Ab", 0), 0);
    // "ch" weighs 0250, while in "cz" only c counts (0240), because z has no element. Neither has
    // h, so without the contraction the two would be weakly equal.
    EXPECT_GT(u->compare_weak("ch", "cz", 0), 0);  // the contraction after c
    EXPECT_LT(u->compare_weak("ch", "d", 0), 0);
    EXPECT_EQ(u->compare_weak("ab",
                              "a\xe2\x82\xac"
                              "b",
                              0),
              0);  // no element: ignored
    EXPECT_NE(u->compare("ab",
                         "a\xe2\x82\xac"
                         "b",
                         0),
              0);
    // The flag reaches compare_weak as well: with a nonzero flag, equal texts give 1 instead of 0.
    EXPECT_EQ(u->compare_weak("a", "a", 1), 1);
    EXPECT_EQ(u->compare_weak("", "a", 0), -1);
    EXPECT_EQ(u->compare_weak("a", "", 0), 1);
    EXPECT_EQ(u->compare_weak("a\xff", "a", 0), 0);  // a broken byte has no element
}

TEST_F(TeraCollationFileTest, CodePageWeightTable) {
    write_file(path("tiny.txt"), kTinyTable);
    // Loaded directly, so no resources directory is needed and the full path is accepted.
    TeraUnicodeCollation u;
    ASSERT_EQ(u.load(path("tiny.txt").c_str(), "cp1252"), 0);
    EXPECT_FALSE(u.is_utf8());
    EXPECT_LT(u.compare_weak("a", "\xe1", 0), 0);  // a acute is byte 0xE1 in cp1252
    EXPECT_LT(u.compare_weak("\xe1", "b", 0), 0);
    // A line naming code 0 is skipped: the contraction "a", NUL, "c" matched
    // the text "a" and stepped past its end.
    write_file(path("nul.txt"),
               "0061 ; [.0100.0020.0002]\n0062 ; [.0200.0020.0002]\n"
               "0061.0000.0063 ; [.0500.0020.0002]\n0000 ; [.0600.0020.0002]\n");
    ASSERT_EQ(u.load(path("nul.txt").c_str(), "iso8859-1"), 0);
    // With these weights "a" (0100) sorts before "b" (0200); had the contraction matched, "a"
    // would weigh 0500 and sort after it. The next line checks the same at the end of a longer
    // text.
    EXPECT_LT(u.compare_weak("a", "b", 0), 0);
    EXPECT_LT(u.compare_weak("ba", "bb", 0), 0);
    EXPECT_EQ(u.load(path("tiny.txt").c_str(), "no-such-page"), -1);
    // A null encoding means UTF-8, so this failure comes from the missing file and not from the
    // encoding.
    EXPECT_EQ(u.load(path("missing.txt").c_str(), nullptr), -1);
}

TEST_F(TeraCollationFileTest, TablesOnlyFromTheResourcesDirectory) {
    std::string res = path("res");
    std::filesystem::create_directories(res + "/sub");
    write_file(res + "/tiny.txt", kTinyTable);
    write_file(res + "/sub/deep.txt", kTinyTable);
    write_file(path("outside.txt"), kTinyTable);
    // The link's own name lies inside the directory but its target does not, so only a check on
    // the canonical path can refuse it.
    ASSERT_EQ(symlink(path("outside.txt").c_str(), (res + "/link.txt").c_str()), 0);

    EXPECT_EQ(TeraCollation::factory("tiny.utf-8"), nullptr);  // no directory set yet
    ASSERT_EQ(TeraCollation::set_resources_dir(res.c_str()), 0);
    {
        // Both names are loadable, one of them from a subdirectory, which shows that the refusals
        // below are not caused by the table's content or by "/" as such.
        Held inside("tiny.utf-8"), deep("sub/deep.utf-8");
        EXPECT_NE(inside.c, nullptr);
        EXPECT_NE(deep.c, nullptr);
    }
    EXPECT_EQ(TeraCollation::factory("../outside.utf-8"), nullptr);
    // Goes down into an existing subdirectory before climbing out, so looking only for a leading
    // ".." would not catch it.
    EXPECT_EQ(TeraCollation::factory("sub/../../outside.utf-8"), nullptr);
    EXPECT_EQ(TeraCollation::factory((path("outside") + ".utf-8").c_str()), nullptr);
    EXPECT_EQ(TeraCollation::factory("link.utf-8"), nullptr);
    EXPECT_EQ(TeraCollation::factory("missing.utf-8"), nullptr);
    EXPECT_EQ(TeraCollation::factory("sub\\deep.utf-8"), nullptr);
    EXPECT_EQ(TeraCollation::set_resources_dir(path("nope").c_str()), -1);
}

// Runs a command and returns its output; empty when it fails.
std::string run(const std::string& command) {
    FILE* p = popen(command.c_str(), "r");
    if (!p) return "";
    std::string out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    // A nonzero exit status discards whatever was read, so partial output of a failed command is
    // not mistaken for a result. A command that succeeds without printing looks the same as a
    // failure to the caller.
    if (pclose(p) != 0) return "";
    return out;
}

TEST_F(TeraCollationFileTest, DefaultTableAgreesWithIcuOnLatinStrings) {
    const char* allkeys = "/usr/share/unicode/allkeys.txt";
    if (access(allkeys, R_OK) != 0)
        GTEST_FAIL() << "allkeys.txt (unicode-data) missing (scripts/bootstrap installs what the tests need)";
    if (run("/usr/bin/python3 -c 'import icu' && echo ok") != "ok\n")
        GTEST_FAIL() << "python3-icu missing (scripts/bootstrap installs what the tests need)";
    // The default table joins the code points of a contraction with blanks;
    // the weight-table form joins them with ".".
    {
        // Both streams close at the end of this block, so the converted table is completely
        // written before load reads it.
        std::ifstream in(allkeys);
        std::ofstream out(path("allkeys.txt"));
        std::string line;
        while (std::getline(in, line)) {
            size_t semi = line.find(';');
            // Only data lines are rewritten. Comment and "@" lines are copied as they are, even
            // when they contain a ";".
            if (!line.empty() && line[0] != '#' && line[0] != '@' && semi != std::string::npos) {
                // Trailing blanks are removed before the replacement, or the key would end in ".";
                // "0063 0068 " thus becomes "0063.0068".
                std::string key = line.substr(0, semi);
                while (!key.empty() && key.back() == ' ') key.pop_back();
                std::replace(key.begin(), key.end(), ' ', '.');
                line = key + " " + line.substr(semi);
            }
            out << line << "\n";
        }
    }
    TeraUnicodeCollation u;
    ASSERT_EQ(u.load(path("allkeys.txt").c_str(), "utf-8"), 0);

    const std::vector<std::string> letters = {
        "a",        "b",        "c",        "e",        "n",        "o",        "s",
        "u",        "z",        "A",        "E",        "O",        "\xc3\xa9", "\xc3\xa8",
        "\xc3\xbc", "\xc3\xb6", "\xc3\xb1", "\xc3\xa7", "\xc3\xa5", "\xc3\x89", "\xc3\x96"};
    std::mt19937 rng(5);
    std::vector<std::string> strings;
    for (int i = 0; i < 200; ++i) {
        std::string s;
        // Lengths run from 1 to 6 letters, so no line of strings.txt is empty, and no letter
        // contains a line break; each string therefore yields exactly one key.
        int len = 1 + static_cast<int>(rng() % 6);
        for (int k = 0; k < len; ++k) s += letters[rng() % letters.size()];
        strings.push_back(s);
    }
    {
        std::ofstream out(path("strings.txt"));
        for (const std::string& s : strings) out << s << "\n";
    }
    // At primary strength the sort keys leave out accents and case. Hexadecimal digits of one case
    // keep the byte order of the keys, so the printed lines can be compared as strings.
    std::string script =
        "import sys, icu\n"
        "c = icu.Collator.createInstance(icu.Locale.getRoot())\n"
        "c.setStrength(icu.Collator.PRIMARY)\n"
        "for line in open(sys.argv[1], encoding='utf-8'):\n"
        "    print(c.getSortKey(line.rstrip('\\n')).hex())\n";
    write_file(path("keys.py"), script);
    std::string out = run("/usr/bin/python3 " + path("keys.py") + " " + path("strings.txt"));
    ASSERT_FALSE(out.empty());
    std::vector<std::string> keys;
    std::istringstream lines(out);
    for (std::string k; std::getline(lines, k);) keys.push_back(k);
    // Keys and strings are matched by position, so a lost or extra line would pair strings with
    // the wrong keys.
    ASSERT_EQ(keys.size(), strings.size());
    int compared = 0;
    for (size_t i = 0; i < strings.size(); ++i) {
        for (size_t j = i + 1; j < strings.size(); ++j) {
            // Here the weight table may still order the two strings by accent or case, which the
            // primary keys cannot confirm.
            if (keys[i] == keys[j]) continue;  // equal at the primary level
            int want = keys[i] < keys[j] ? -1 : 1;
            ASSERT_EQ(sign(u.compare_weak(strings[i].c_str(), strings[j].c_str(), 0)), want)
                << strings[i] << " " << strings[j];
            ++compared;
        }
    }
    // 200 strings give 19,900 pairs; requiring more than 10,000 real comparisons keeps the test
    // from passing because nearly all pairs were skipped.
    EXPECT_GT(compared, 10000);
}

}  // namespace
