// The built-in alias generators: the cases of each generator as tables, the
// telephone code tables against python3-phonenumbers, default option
// strings, concurrent configuration, UTF-8 validity of every alias, and
// creation by name.
#include "dast/alias/dast_alias_builtin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <filesystem>
#include <utility>
#include <vector>

#include "ace/core/test_support.h"
#include "dast/alias/dast_alias_config.h"
#include "dast/base/dast_base.h"
#include "dast/base/dast_base_field.h"
#include "dast/base/dast_test_support.h"
#include "dast/method/dast_options.h"
#include "dast/method/dast_parallel_resource.h"
#include "dime/edit/edit_method.h"
#include "tera/result/scan_graph.h"
#include "tera/text/map_test_support.h"

namespace {

using Aliases = std::vector<std::pair<std::string, int>>;

// The aliases of one string, sorted.
Aliases run(DastAliasGenerator& g, const char* s, int* rc = nullptr) {
    // The texts are copied into strings, so the returned list does not depend on the result or the
    // generator. Sorting makes the comparison independent of the order of the list, and duplicates
    // are kept so that an alias added twice shows up.
    DastAliasResult r;
    const int n = g.generate_aliases(s, &r, AceReporter::null());
    if (rc) *rc = n;
    Aliases out;
    for (const GeneratedAlias* a = r.head; a; a = a->next) out.emplace_back(a->alias, a->penalty);
    std::sort(out.begin(), out.end());
    return out;
}

// Lets the expected tables list aliases in reading order while run returns them sorted.
Aliases sorted(Aliases a) {
    std::sort(a.begin(), a.end());
    return a;
}

// Returns what the command wrote to its standard output. A pipe that cannot be opened gives an
// empty string and the exit status is dropped, so the caller has to judge the output itself.
std::string shell_output(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    pclose(p);
    return out;
}

struct Case {
    const char* input;
    Aliases expected;
};

TEST(BuiltinAliasTest, EmailLocalPart) {
    DastEmailAliasGenerator g;
    const Case cases[] = {
        {"anna.b@example.org", {{"anna.b", 5}}},
        {"   anna@example.org", {{"anna", 5}}},
        {"@example.org", {}},
        {"anna@", {}},
        {"anna@ example.org", {}},
        {"an na@example.org", {}},
        {"anna@ex@ample.org", {}},
        {"no at sign", {}},
        {"", {}},
    };
    // The empty lists cover each reason to refuse: no local part, no domain, a blank on either
    // side of the '@', a second '@' and none at all. Leading blanks are skipped before these
    // checks.
    for (const Case& c : cases) EXPECT_EQ(run(g, c.input), sorted(c.expected)) << c.input;
    EXPECT_EQ(run(g, nullptr), Aliases{});
    ASSERT_EQ(g.configure("-alias_penalty 9", AceReporter::null()), 0);
    // "x@y" shows that the new penalty is used and that the domain needs no dot.
    EXPECT_EQ(run(g, "x@y"), (Aliases{{"x", 9}}));
}

TEST(BuiltinAliasTest, TelephoneCountryAndAreaCodes) {
    DastTelephoneAliasGenerator g;
    const Case cases[] = {
        {"+49301234567", {{"301234567", 5}, {"1234567", 5}}},
        {"004930/1234567", {{"30/1234567", 5}, {"1234567", 5}}},
        {"0301234567", {{"1234567", 5}}},
        {"+33123456789", {{"123456789", 5}}},
        {"030 1234567", {{" 1234567", 5}}},
        {"033051123", {{"123", 5}}},
        {"  089 555", {{" 555", 5}}},
        {"01511234567", {{"234567", 5}}},  // mobile prefix 1511
        {"12345", {}},
        {"+49", {{"", 5}}},
        {"+28123", {}},  // no country code starts with 28
        {"+2145", {}},   // 214 is not a code
        {"+1 555", {{" 555", 5}}},
        {"0029", {}},   // below 30: no area code
        {"00", {}},
    };
    // "+49" yields an empty alias because the remainder after the country code is added even when
    // nothing is left, while strip_area_code finds no digits in it. "12345" starts with neither
    // "+" nor "0", so it is left alone.
    for (const Case& c : cases) EXPECT_EQ(run(g, c.input), sorted(c.expected)) << c.input;
}

TEST(BuiltinAliasTest, CodeTablesMatchPhoneNumberData) {
    // The counts are fixed on purpose: changing a table means changing the numbers here too.
    EXPECT_EQ(dast_num_area_codes_2, 4);
    EXPECT_EQ(dast_num_area_codes_3, 100);
    EXPECT_EQ(dast_num_area_codes_5, 1231);
    ASSERT_GT(dast_num_area_codes_4, 3800);
    EXPECT_EQ(std::vector<int>(dast_area_codes_4, dast_area_codes_4 + 3), (std::vector<int>{1511, 1512, 1514}));
    EXPECT_EQ(dast_area_codes_4[dast_num_area_codes_4 - 1], 9978);
    EXPECT_EQ(dast_area_codes_5[0], 33051);
    EXPECT_EQ(dast_area_codes_5[dast_num_area_codes_5 - 1], 39999);
    for (const int32_t* t : {dast_area_codes_2, dast_area_codes_3, dast_area_codes_4, dast_area_codes_5}) {
        int n = 0;
        while (t[n]) ++n;
        // strip_area_code looks codes up by binary search, which needs ascending order;
        // adjacent_find returning the end shows that no code is listed twice.
        EXPECT_TRUE(std::is_sorted(t, t + n));
        EXPECT_EQ(std::adjacent_find(t, t + n), t + n);
    }

    // Every country code of the package matches at its own length; the
    // rule's set is those and six codes the package leaves out.
    const std::string out = shell_output(
        "/usr/bin/python3 -c 'import phonenumbers\n"
        "for c in sorted(phonenumbers.COUNTRY_CODE_TO_REGION_CODE): print(c)' 2>/dev/null");
    std::set<int> package;
    std::istringstream lines(out);
    for (int c; lines >> c;) package.insert(c);
    // The command hides its error output, so a missing package shows only as an empty set. Without
    // this check the comparison below would fail with a confusing difference.
    ASSERT_GT(package.size(), 200u) << "python3-phonenumbers missing (Debian package)";
    std::set<int> rule;
    for (int c = 1; c <= 999; ++c) {
        // The added "5" lets a code count only when exactly that digit is left over. 49 gives
        // "495", leaving "5", and is counted; 495 gives "4955", leaving "55", and is not; 22 gives
        // "225", which matches as the code 225 and leaves nothing, so 22 is not counted either.
        const std::string s = std::to_string(c) + "5";
        const char* rest = DastTelephoneAliasGenerator::strip_country_code(s.c_str());
        if (rest && rest == s.c_str() + s.size() - 1) rule.insert(c);
    }
    std::set<int> expected = package;
    // These six are accepted by the masks for 38, 87 and 99 in kCountryCodes3.
    expected.insert({388, 875, 876, 877, 879, 991});
    EXPECT_EQ(rule, expected);
}

// With the defaults each later part costs 5 more, and a compound costs as much as its first part:
// in "Hans Karl-Heinz", "Karl" and "Karl-Heinz" both cost 10 and "Heinz" 15. A tab inside the name
// is no separator, so "Karl\tHeinz" is one part and gives nothing.
TEST(BuiltinAliasTest, FirstnamePartsCompoundsAndInitials) {
    DastFirstnameAliasGenerator defaults;
    const Case cases[] = {
        {"Anna-Lena Marie", {{"Anna", 5}, {"Anna-Lena", 5}, {"Lena", 10}, {"Marie", 15}}},
        {"A-B-C", {{"A", 5}, {"B", 10}, {"C", 15}}},
        {"Karl", {}},
        {"Karl-", {{"Karl", 5}}},
        {"Karl Heinz-", {{"Karl", 5}, {"Heinz", 10}}},
        {"Hans Karl-Heinz", {{"Hans", 5}, {"Karl", 10}, {"Karl-Heinz", 10}, {"Heinz", 15}}},
        {"Hans Karl-Heinz ", {{"Hans", 5}, {"Karl", 10}, {"Karl-Heinz", 10}, {"Heinz", 15}}},
        {"Karl\tHeinz", {}},
        {"Karl-Heinz", {{"Karl", 5}, {"Heinz", 10}}},
        {"Jörg-Ümit", {{"Jörg", 5}, {"Ümit", 10}}},
    };
    for (const Case& c : cases) EXPECT_EQ(run(defaults, c.input), sorted(c.expected)) << c.input;

    DastFirstnameAliasGenerator remove;
    ASSERT_EQ(remove.configure("-remove_initials", AceReporter::null()), 0);
    // All three parts are initials, and a word of three parts makes no compound, so nothing is
    // left.
    EXPECT_EQ(run(remove, "A-B-C"), Aliases{});

    DastFirstnameAliasGenerator initials;
    ASSERT_EQ(initials.configure("-generate_initials -remove_initials", AceReporter::null()), 0);
    // Giving both flags shows that generate_initials switches remove_initials off.
    EXPECT_FALSE(initials.remove_initials);
    const Case withInitials[] = {
        {"Karl-Heinz",
         {{"K.", 20}, {"Karl", 5}, {"K.-H.", 15}, {"Karl-H.", 5}, {"K.-Heinz", 10}, {"H.", 25}, {"Heinz", 10}}},
        {"Karl", {{"K.", 15}}},
        {"-Karl", {{"K.", 15}}},
        {"K.-Heinz", {{"K.", 5}, {"K.-H.", 15}, {"H.", 25}, {"Heinz", 10}}},
        {"K.", {}},
        {"Ödön", {{"Ö.", 15}}},
    };
    // "K.-Heinz" keeps "K." as a plain part at 5 and gets no mixed forms, as its first part is
    // already an initial. "-Karl" shows that a leading hyphen is skipped, and "Ödön" that an
    // initial is a whole character of two bytes.
    for (const Case& c : withInitials) EXPECT_EQ(run(initials, c.input), sorted(c.expected)) << c.input;
    int k = -1;
    run(initials, "Anna-Lena Marie", &k);
    // The return value counts the parts before the last one, here "Anna" and "Lena", and not the
    // aliases added.
    EXPECT_EQ(k, 2);
}

TEST(BuiltinAliasTest, LastnameWordsAndSegments) {
    DastLastnameAliasGenerator g;
    // The skip words are built by configure, so even the defaults need this call before aliases
    // are made.
    ASSERT_EQ(g.configure("", AceReporter::null()), 0);
    EXPECT_EQ(DastLastnameAliasGenerator::NUM_BUILTIN_SKIP_WORDS, 171);
    const Case cases[] = {
        {"Cruz y Lopez de la Vega Garcia",
         {{"Cruz", 5},
          {"y", 5},
          {"Lopez", 5},
          {"Cruz y Lopez", 5},
          {"Vega", 5},
          {"Garcia", 5},
          {"Vega Garcia", 5}}},
        {"van der Berg", {{"Berg", 5}}},
        {"VAN DER Berg", {{"Berg", 5}}},
        {"Müller", {}},
        {"Berger-Lindner", {{"Berger", 5}, {"Lindner", 5}}},
        {"Meier/Schulze", {}},
        {"Meier, Hans", {{"Meier,", 5}, {"Hans", 5}}},
        {"  Dr. Hans Meier", {{"Hans", 5}, {"Meier", 5}, {"Hans Meier", 5}}},
    };
    // The first case shows how segments form: "y" is no skip word, so "Cruz y Lopez" stays whole,
    // while "de la" splits it from "Vega Garcia". A name of one word gives no alias, a hyphen
    // separates words, and a slash does not.
    for (const Case& c : cases) EXPECT_EQ(run(g, c.input), sorted(c.expected)) << c.input;
    // A clone gives the original's aliases.
    std::unique_ptr<DastAliasGenerator> copy(g.clone());
    EXPECT_EQ(run(*copy, "van der Berg"), (Aliases{{"Berg", 5}}));
}

class BuiltinAliasFileTest : public AceTempDirTest {};

TEST_F(BuiltinAliasFileTest, LastnameSkipWordFile) {
    write_file(path("skip"), "berg\nDÖRFER\n");
    DastLastnameAliasGenerator g;
    const std::string options = "-alias_penalty 7 -skipwords_file " + path("skip");
    ASSERT_EQ(g.configure(options.c_str(), AceReporter::null()), 0);
    // The named file replaces the built-in list: "van" and "der" now count as words and only
    // "Berg" is skipped.
    EXPECT_EQ(run(g, "van der Berg"), sorted({{"van", 7}, {"der", 7}, {"van der", 7}}));
    // The file has "DÖRFER" and the name has "Dörfer", so skip words match without regard to case
    // beyond ASCII too.
    EXPECT_EQ(run(g, "Alt Dörfer"), (Aliases{{"Alt", 7}}));
    std::unique_ptr<DastAliasGenerator> copy(g.clone());
    EXPECT_EQ(run(*copy, "van der Berg"), run(g, "van der Berg"));
    // A named file that cannot be read fails the configuration.
    AceCollectReporter rep;
    const std::string missing = "-skipwords_file " + path("nosuch");
    EXPECT_EQ(g.configure(missing.c_str(), &rep), -1);
    EXPECT_TRUE(rep.has("Cannot read skip-word file")) << rep.text();
    // Made for a build, such a generator is refused (the build fails).
    const std::string withMissing = "-skipwords_file " + path("nosuch");
    DastAliasGeneratorConfig config("builtin", "LASTNAME", withMissing.c_str(), nullptr, nullptr);
    bool refused = false;
    // create returns null both for a name it does not know and for a generator that refuses its
    // options; the refused flag is what tells the second case apart.
    EXPECT_EQ(DastAliasGenerator::create(&config, AceReporter::null(), &refused), nullptr);
    EXPECT_TRUE(refused);
    // A refused option string keeps the settings.
    DastLastnameAliasGenerator h;
    EXPECT_EQ(h.configure("-colour blue", AceReporter::null()), -1);
    EXPECT_EQ(h.alias_penalty, 5);
}

TEST_F(BuiltinAliasFileTest, StreetAbbreviationsAndAffixSkips) {
    write_file(path("affixes"), "strasse\nweg\n");
    // Each line is one reading of a street name, from three stems and an affix down to one stem
    // and an affix, which limits the names below to at most three stems.
    write_file(path("grammar"), "STEM STEM STEM AFFIX\nSTEM STEM AFFIX\nSTEM AFFIX\n");
    const std::string files = "-affix_file " + path("affixes") + " -grammar_file " + path("grammar");
    // The stems before the last one are abbreviated (10) or left out (20);
    // the name itself is no alias.
    DastStreetAliasGenerator plain;
    ASSERT_EQ(plain.configure(files.c_str(), AceReporter::null()), 0);
    EXPECT_EQ(run(plain, "Karl Theodor Strasse"), sorted({{"K. Theodor Strasse", 10}, {"Theodor Strasse", 20}}));
    EXPECT_EQ(run(plain, "Hauptweg"), Aliases{});
    // The second stem adds a step penalty: abbreviating both costs 10 + 10 and leaving both out
    // costs 20 + 20. With the default flags no alias changes just one of the two stems.
    EXPECT_EQ(run(plain, "Karl Theodor Heuss Strasse"),
              sorted({{"K. T. Heuss Strasse", 20}, {"Heuss Strasse", 40}}));

    // Affix-free texts cut after the last stem, at the path's penalty plus 10.
    DastStreetAliasGenerator affix;
    // The default of -1 for skip_affix_penalty gives no texts without an affix, as the plain
    // generator above shows; 10 turns them on. "Theodor" then costs 20 for the stem left out plus
    // 10 for the affix.
    ASSERT_EQ(affix.configure((files + " -skip_affix_penalty 10").c_str(), AceReporter::null()), 0);
    EXPECT_EQ(run(affix, "Karl Theodor Strasse"),
              sorted({{"K. Theodor Strasse", 10},
                      {"Theodor Strasse", 20},
                      {"Karl Theodor", 10},
                      {"K. Theodor", 20},
                      {"Theodor", 30}}));
    EXPECT_EQ(run(affix, "Hauptweg"), (Aliases{{"Haupt", 10}}));

    // One edge per stem with the two flags.
    DastStreetAliasGenerator single;
    ASSERT_EQ(single.configure((files + " -abbreviate_single -partial_stem_skip").c_str(), nullptr), 0);
    const Aliases each = run(single, "Karl Theodor Heuss Strasse");
    // Only the presence of these three texts is checked, so other aliases and the penalties are
    // left open here.
    for (const char* text : {"K. Theodor Heuss Strasse", "Karl T. Heuss Strasse", "Theodor Heuss Strasse"})
        EXPECT_NE(std::find_if(each.begin(), each.end(), [&](const auto& a) { return a.first == text; }),
                  each.end())
            << text;

    // The legacy names set both penalties; a clone keeps every setting.
    DastStreetAliasGenerator legacy;
    ASSERT_EQ(legacy.configure((files + " -abbrev_penalty 3 -skip_stem_penalty 255").c_str(), nullptr), 0);
    EXPECT_EQ(legacy.abbreviate_penalty, 3);
    EXPECT_EQ(legacy.abbrev_step_penalty, 3);
    EXPECT_EQ(legacy.skip_penalty, 255);
    std::unique_ptr<DastAliasGenerator> copy(legacy.clone());
    // At a skip penalty of 255 the text without its first stem no longer appears, so only the
    // abbreviation remains. Running the copy shows that it carries both the penalties and the
    // parser files.
    EXPECT_EQ(run(*copy, "Karl Theodor Strasse"), (Aliases{{"K. Theodor Strasse", 3}}));
    // Without a configuration there is no parser: no aliases.
    DastStreetAliasGenerator none;
    EXPECT_EQ(run(none, "Karl Theodor Strasse"), Aliases{});
}

TEST_F(BuiltinAliasFileTest, EveryAliasIsValidUtf8) {
    write_file(path("affixes"), "straße\nweg\n");
    write_file(path("grammar"), "STEM STEM AFFIX\nSTEM AFFIX\n");
    const std::string street = "-skip_affix_penalty 5 -affix_file " + path("affixes") + " -grammar_file " +
                               path("grammar");
    struct Gen {
        int index;
        std::string options;
    };
    // The numbers are the indexes of dast_make_builtin_alias_generator. The first-name generator
    // runs twice, because taking initials cuts inside words and is the likelier place to split a
    // character.
    const std::vector<Gen> gens = {{0, "-generate_initials"}, {0, ""}, {1, ""}, {2, ""}, {3, ""}, {4, street}};
    // The names put characters of two and three bytes at the places where the generators cut: at
    // the start of parts, next to hyphens and straight after an area code, as in "0301€", which
    // leaves "1€".
    const char* const names[] = {"Ärger-Ölsen Ürsula", "Ł-Ž Ćma", "Ünal-Ç", "ßöä@üñ.de", "Ø@x", "0049 30/ÄÖ",
                                 "0301€", "+49301€", "Đỗ de la Ñúñez", "Čapek-Šťastný",
                                 "Åke Ölund Straße", "Ōsaka-Ūmi weg", "日本-東京 花子", "€-€ €"};
    std::ofstream out(path("aliases"), std::ios::binary);
    int count = 0;
    for (const Gen& gen : gens) {
        std::unique_ptr<DastAliasGenerator> g(dast_make_builtin_alias_generator(gen.index));
        ASSERT_EQ(g->configure(gen.options.c_str(), AceReporter::null()), 0);
        for (const char* n : names)
            for (const auto& a : run(*g, n)) out << a.first << '\n', ++count;
    }
    // The file must be closed before iconv reads it, or buffered aliases would be absent from the
    // check.
    out.close();
    // Guards against a pass on an almost empty file, which iconv would accept as well.
    EXPECT_GT(count, 40);
    // iconv exits with a status other than 0 when it meets bytes that are not valid UTF-8, so one
    // broken alias fails the test.
    EXPECT_EQ(std::system(("iconv -f UTF-8 -t UTF-8 " + path("aliases") + " > /dev/null").c_str()), 0);
}

TEST(BuiltinAliasTest, DefaultsAndCreationByName) {
    // The two flags are declared in the table too but do not show up in the default string. The
    // mixed spellings of the names in these checks show that case does not matter.
    EXPECT_STREQ(get_alias_generator_defaults("firstname"),
                 "-alias_penalty 5 -step_penalty 5 -initials_penalty 15");
    EXPECT_STREQ(get_alias_generator_defaults("Email"), "-alias_penalty 5");
    EXPECT_STREQ(get_alias_generator_defaults("LASTNAME"), "-alias_penalty 5 -skipwords_file {}");
    EXPECT_STREQ(get_alias_generator_defaults("street"),
                 "-skip_penalty 20 -abbreviate_penalty 10 -skip_step_penalty 20 -skip_affix_penalty -1 "
                 "-abbrev_step_penalty 10 -affix_file {} -grammar_file {} -abbrev_penalty 10 "
                 "-skip_stem_penalty 20");
    AceCollectReporter rep;
    // get_alias_generator_defaults takes no reporter and warns through the default one, so a
    // collecting reporter is put in its place. It is a local object, so the standard reporter has
    // to be set again before the test ends.
    AceReporter::set_as_default(&rep);
    EXPECT_EQ(get_alias_generator_defaults("nosuch"), nullptr);
    AceReporter::set_as_default(AceReporter::standard_reporter());
    EXPECT_TRUE(rep.has("Unrecognized Alias Generator: 'nosuch'"));
    EXPECT_NE(std::find(rep.kinds.begin(), rep.kinds.end(), "wQVRN_0000"), rep.kinds.end());

    // Made by name, configured with the description's options.
    DastAliasGeneratorConfig phone("builtin", "telephone", "-alias_penalty 12", nullptr, nullptr);
    std::unique_ptr<DastAliasGenerator> g(DastAliasGenerator::create(&phone, AceReporter::null()));
    ASSERT_NE(dynamic_cast<DastTelephoneAliasGenerator*>(g.get()), nullptr);
    EXPECT_EQ(run(*g, "0301234567"), (Aliases{{"1234567", 12}}));
    DastAliasGeneratorConfig other("builtin", "EMAIL_", "", nullptr, nullptr);
    // "EMAIL_" shows that the whole name must match and not just its beginning.
    EXPECT_EQ(DastAliasGenerator::create(&other, AceReporter::null()), nullptr);
    DastAliasGeneratorConfig bad("builtin", "email", "-penalty 3", nullptr, nullptr);
    bool refused = false;
    AceReporter::set_as_default(AceReporter::null());
    // The name is known but "-penalty" is not an option of the e-mail generator, so this null
    // comes with refused set.
    EXPECT_EQ(DastAliasGenerator::create(&bad, AceReporter::null(), &refused), nullptr);
    AceReporter::set_as_default(AceReporter::standard_reporter());
    EXPECT_TRUE(refused);
    for (int i = 0; i < 5; ++i) {
        std::unique_ptr<DastAliasGenerator> made(dast_make_builtin_alias_generator(i));
        ASSERT_NE(made, nullptr);
        EXPECT_TRUE(made->is_parallel_safe());
        EXPECT_EQ(made->open_cache("/tmp", "f"), -1);
    }
}

// All generators of a class share one parser, so a thread could read the penalty another thread
// has just parsed. Each thread asks for its own value, 10 to 17, and checks that it gets that one
// back; a lock that did not cover both parsing and reading could show up as a foreign number.
TEST(BuiltinAliasTest, ConcurrentConfigurationKeepsEachPenalty) {
    constexpr int kThreads = 8;
    std::vector<int> got(kThreads, -1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &got] {
            bool kept = true;
            for (int round = 0; round < 300; ++round) {
                DastTelephoneAliasGenerator g;
                const std::string options = "-alias_penalty " + std::to_string(10 + t);
                // The loop only records a mismatch and goes on; the expectations are checked on
                // the main thread after the join.
                if (g.configure(options.c_str(), AceReporter::null()) != 0 || g.alias_penalty != 10 + t)
                    kept = false;
                DastAliasResult r;
                g.generate_aliases("0301234567", &r, nullptr);
                if (!r.head || r.head->penalty != 10 + t) kept = false;
            }
            // Each thread writes only its own element and the main thread reads after the join, so
            // the vector needs no lock. -1 marks a thread that saw a wrong value.
            got[t] = kept ? 10 + t : -1;
        });
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(got[t], 10 + t);
}

// A built base finds a record by the local part of its e-mail address and by
// its subscriber number, on one and on several build threads. The lookups are
// approximate: an alias hit carries its penalty, which an exact lookup (best
// quality only) refuses.
TEST_F(BuiltinAliasFileTest, BuiltBaseFindsRecordsByAliases) {
    // The records get the ids 1 to 3 in line order, which is what the lookups below expect.
    write_file(path("input.txt"),
               "anna.b@example.org\t+49301234567\n"
               "karl@example.com\t0891234\n"
               "zoe@example.net\t033051777\n");
    for (int threads : {1, 3}) {
        DastParallelResource::set_build_worker_threads(threads);
        // Each thread count builds into its own directory, so the second build cannot find files
        // of the first.
        const std::string dir = path(("out" + std::to_string(threads)).c_str());
        std::filesystem::create_directories(dir);
        const char* names[] = {"mail", "phone"};
        DastBasePtr b(new DastBase(names, 2, nullptr, nullptr, dir.c_str(), "utf-8", 0, 0, "1.0", 0, 0));
        for (const char* n : names)
            ASSERT_GE(b->assign(n, "advanced|changing|full|original", 10, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr, nullptr, -1, AceReporter::null(), 0),
                      0);
        for (const char* n : names) {
            auto* edit = new DimeEditMethod;
            ASSERT_EQ(edit->configure_build_options("", qv_ascii_glob_map()), 0);
            ASSERT_GE(b->configure_field(n, edit), 0);
        }
        // The generators are attached before make, since the aliases are added while the base is
        // built.
        b->get_field(0)->set_alias_generator("builtin", "email", "", nullptr, nullptr);
        b->get_field(1)->set_alias_generator("builtin", "TELEPHONE", "-alias_penalty 7", nullptr, nullptr);
        ASSERT_EQ(b->make(path("input.txt").c_str(), "NONE", nullptr, nullptr, nullptr, AceReporter::null()), 0);
        // The worker count is a static setting of the class, so it is put back to 1 before the
        // lookups.
        DastParallelResource::set_build_worker_threads(1);
        ASSERT_EQ(b->make_all_access(AceReporter::null()), 0);
        // The surplus of entries over values is the number of aliases. The three addresses give
        // one each; the first telephone number gives two, without its country code and without its
        // area code as well, and the others one each, which makes four.
        EXPECT_EQ(b->get_field(0)->numEntries, b->get_field(0)->numValues + 3);
        EXPECT_EQ(b->get_field(1)->numEntries, b->get_field(1)->numValues + 4);
        const std::vector<std::tuple<int, const char*, DastVals>> lookups = {
            {0, "anna.b@example.org", {1}}, {0, "anna.b", {1}},    {0, "karl", {2}}, {0, "zoe", {3}},
            {1, "1234567", {1}},            {1, "301234567", {1}}, {1, "1234", {2}}, {1, "777", {3}},
            {0, "nobody", {}},
        };
        for (const auto& [field, text, ids] : lookups) {
            std::unique_ptr<TeraScanGraph> g(
                b->get_field(field)->full_scan_resolve(DastOptions::APPROX, text, nullptr, false, 0, nullptr));
            ASSERT_TRUE(g) << text;
            DastVals got;
            for (const auto& [s, infos] : dast_graph_candidates(g.get())) got.insert(got.end(), infos.begin(), infos.end());
            std::sort(got.begin(), got.end());
            // A record can be reached through more than one candidate, so repeated ids are removed
            // before comparing.
            got.erase(std::unique(got.begin(), got.end()), got.end());
            EXPECT_EQ(got, ids) << threads << " " << text;
        }
    }
}

}  // namespace
