// The date method: registries, qualities by distance, wildcards, the
// exchanged reading, ranges, compare queries, the stored block (stream and
// mapped, truncations) and instant update seen from a second process.
#include "dime/date/date_method.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "ace/container/id_map.h"
#include "ace/core/exception.h"
#include "ace/core/magic.h"
#include "ace/instant/file_map_mem.h"
#include "ace/io/test_damage.h"
#include "dast/method/dast_field_flags.h"
#include "dast/method/dast_options.h"
#include "dime/number/numeric_test_support.h"
#include "dime/value/method_test_support.h"
#include "tera/list/reader.h"

namespace {

// A date method built in mode from texts (base ids 1, 2, ...).
std::unique_ptr<DimeDateMethod> date_built(const std::vector<std::string>& texts, const char* build = "",
                                           const char* recall = "", int fieldType = 0) {
    // Build options, recall options and make run in this order, as make reads the configuration.
    // The checks are EXPECT because ASSERT needs a function returning void. After a failed step
    // the method is still returned, so a caller's later failures may only follow from the first
    // one.
    auto m = std::make_unique<DimeDateMethod>();
    EXPECT_EQ(m->configure_build_options(build, nullptr), 0);
    EXPECT_EQ(m->configure_recall_options(recall), 0);
    std::vector<std::pair<std::string, unsigned>> entries;
    // The base id is the position plus 1, so texts[0] is id 1. All expectations on found[n] and
    // show(n) below count this way.
    for (size_t i = 0; i < texts.size(); i++) entries.emplace_back(texts[i], static_cast<unsigned>(i + 1));
    TeraListReader reader(entries);
    // Only a negative result is a failure. Texts that are no date do not make the build fail, as
    // EmptyAndMisconfigured shows with a list holding none.
    EXPECT_GE(m->make(&reader, fieldType, AceReporter::null(), nullptr), 0);
    return m;
}

std::string iso(int y, int m, int d) {
    // The zero padding keeps year, month and day at offsets 0, 5 and 8, and the stored-block test
    // cuts its queries at these offsets.
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
    return buf;
}

TEST(DateRegistry, MethodAndDetector) {
    std::unique_ptr<DastBaseMethod> byName(MagicConstructor<DastBaseMethod>::produce_by_name("DATE"));
    ASSERT_NE(byName, nullptr);
    EXPECT_EQ(byName->magic(), ace_str_to_magic("DATEM"));
    std::unique_ptr<DastDetectorInterface> detector(
        MagicConstructor<DastDetectorInterface>::produce(ace_str_to_magic("DATEM")));
    EXPECT_NE(detector, nullptr);
    EXPECT_STRNE(get_recall_options_defaults("DATE"), "");
    EXPECT_STRNE(get_build_options_defaults("DATE"), "");
}

TEST(DateQuality, FormulasAndBounds) {
    DimeDateRecallOptions o;
    // The linear model gives 255 minus the distance. Distance 65 gives 190, the lowest quality
    // kept by default, and 66 would give 189, so 66 is the first distance that is dropped.
    EXPECT_EQ(dime_date_max_distance(o), 66);
    struct Row {
        int model;
        int d, q;
    } rows[] = {{DimeDateRecallOptions::LINEAR, 10, 245}, {DimeDateRecallOptions::LINEAR, 65, 190},
                {DimeDateRecallOptions::LOG, 1, 254},     {DimeDateRecallOptions::LOG, 7, 251},
                {DimeDateRecallOptions::LOG, 100, 247},   {DimeDateRecallOptions::SQUARED, 8, 191},
                {DimeDateRecallOptions::SQUARED, 9, 174}};
    // The minimum is 0 here, so the bare formula shows: LINEAR 255 - 10 = 245, SQUARED 255 - 8 * 8
    // = 191 and 255 - 9 * 9 = 174. LOG loses only 8 over 100 days.
    for (const Row& r : rows) EXPECT_EQ(dime_date_distance_quality(r.d, 0, r.model, 1.0f), r.q) << r.d;
    // The second argument is the minimum quality. 255 - 66 = 189 lies below 190, and a quality
    // under the minimum becomes 0 instead of being returned.
    EXPECT_EQ(dime_date_distance_quality(66, 190, DimeDateRecallOptions::LINEAR, 1.0f), 0);
    // With a factor this small no deviation is allowed at all: one day already gives 0, although
    // 255 minus factor times distance would stay near 255. Equal dates keep 255.
    EXPECT_EQ(dime_date_distance_quality(1, 0, DimeDateRecallOptions::LINEAR, 0.0005f), 0);
    EXPECT_EQ(dime_date_distance_quality(0, 0, DimeDateRecallOptions::LINEAR, 0.0005f), 255);
    // In a year without 29 February a distance across February is one more
    // than the calendar's days (2021-02-20 to 2021-03-05: 13 days).
    EXPECT_EQ(DimeDate::make_time(5, 3, 2021) - DimeDate::make_time(20, 2, 2021), 13 + 1);
    // 2020 has a 29 February, so values and calendar agree: 9 days up to the 29th and 5 more make
    // 14, the same difference as in 2021.
    EXPECT_EQ(DimeDate::make_time(5, 3, 2020) - DimeDate::make_time(20, 2, 2020), 14);
}

TEST(DateRecall, DefaultsByDistance) {
    // The distances to 2020-05-17 are 7, 64, 65, 66 and 0 days for ids 1 to 5, which puts ids 3
    // and 4 on either side of the default bound.
    auto m = date_built({"2020-05-10", "2020-07-20", "2020-07-21", "2020-07-22", "2020-05-17"});
    // Indexing the map inserts 0 for an id that was not found. Absence must therefore be tested
    // with count, and before that id is ever indexed.
    std::map<unsigned, int> found = numeric_lookup(*m, "2020-05-17", DastOptions::APPROX);
    EXPECT_EQ(found[5], 255);
    EXPECT_EQ(found[1], 248);
    EXPECT_EQ(found[2], 191);
    EXPECT_EQ(found[3], 190);
    EXPECT_FALSE(found.count(4));
    // 2020-08-25 is 100 days away (14 + 30 + 31 + 25). LINEAR would drop it, but LOG still gives
    // 247, so the distance bound has to depend on the model.
    auto log = date_built({"2020-05-18", "2020-05-24", "2020-08-25"}, "", "-dist LOG");
    found = numeric_lookup(*log, "2020-05-17", DastOptions::APPROX);
    EXPECT_EQ(found[1], 254);
    EXPECT_EQ(found[2], 251);
    EXPECT_EQ(found[3], 247);
    // Eight days give 255 - 64 = 191 and are kept. Nine days give 174, below the default minimum
    // of 190, and are dropped.
    auto sq = date_built({"2020-05-25", "2020-05-26"}, "", "-dist SQUARED");
    found = numeric_lookup(*sq, "2020-05-17", DastOptions::APPROX);
    EXPECT_EQ(found[1], 191);
    EXPECT_FALSE(found.count(2));
    // A range: inside at 255, outside by the distance to the nearer bound.
    found = numeric_lookup(*m, "2020-07-21;2020-05-17", DastOptions::APPROX);
    EXPECT_EQ(found[2], 255);
    EXPECT_EQ(found[3], 255);
    EXPECT_EQ(found[4], 254);
    EXPECT_EQ(found[1], 248);
    // A query that is no date finds nothing.
    EXPECT_TRUE(numeric_lookup(*m, "no date here", DastOptions::APPROX).empty());
}

class DateWildcards : public AceTempDirTest {};

// Exact wildcard queries find exactly the stored dates python3 lists.
TEST_F(DateWildcards, MatchAPythonFilter) {
    std::vector<std::string> texts;
    std::string table;
    // The fixed seed yields the same dates in every run, so a failure can be repeated.
    std::mt19937 rng(66);
    // The first 3000 dates are random. The last 31, i = 3000 to 3030, become 1 to 31 May 2020, so
    // queries on that month are sure to have hits. Random days stop at 28, which keeps them valid
    // in every month.
    for (int i = 0; i < 3031; i++) {
        int y = 1900 + static_cast<int>(rng() % 131), mo = 1 + static_cast<int>(rng() % 12),
            d = 1 + static_cast<int>(rng() % 28);
        if (i >= 3000) y = 2020, mo = 5, d = i - 2999;  // every day of May 2020
        char buf[32];
        std::snprintf(buf, sizeof buf, "%02d.%02d.%d", d, mo, y);
        texts.push_back(buf);
        // The table carries the same id, i + 1, that date_built assigns, so the script's output
        // can be compared with the lookup directly.
        table += std::to_string(i + 1) + " " + buf + "\n";
    }
    auto m = date_built(texts, "-mode OFFICIAL_EUR");
    const char* const queries[] = {"??.05.2020", "1?.??.2020", "15.05.19??", "?0.05.????"};
    write_file(path("dates.txt"), table);
    write_file(path("filter.py"),
               "import re, sys\n"
               "rows = [l.split() for l in open(sys.argv[1])]\n"
               "for q in sys.argv[2:]:\n"
               "    d, m, y = q.split('.')\n"
               "    if y == '?\?\?\?': y = '(19(3[1-9]|[4-9][0-9])|20([0-2][0-9]|30))'\n"
               "    pat = re.compile('^' + '\\\\.'.join(p.replace('?', '[0-9]') for p in (d, m, y)) + '$')\n"
               "    print(' '.join(i for i, t in rows if pat.match(t)))\n");
    std::string command = "python3 " + path("filter.py") + " " + path("dates.txt");
    // The single quotes keep the shell from expanding the question marks as file name patterns.
    for (const char* q : queries) command += std::string(" '") + q + "'";
    std::vector<std::string> lines;
    ASSERT_TRUE(numeric_run(command, &lines)) << "python3 is needed";
    // The script prints one line per query, an empty one when nothing matches, so line k belongs
    // to query k.
    ASSERT_EQ(lines.size(), 4u);
    for (size_t k = 0; k < 4; k++) {
        std::set<unsigned> expected;
        std::istringstream ids(lines[k]);
        for (unsigned id; ids >> id;) expected.insert(id);
        std::set<unsigned> got;
        for (const auto& [id, q] : numeric_lookup(*m, queries[k], DastOptions::EXACT)) {
            EXPECT_EQ(q, 255);
            got.insert(id);
        }
        EXPECT_EQ(got, expected) << queries[k];
        // Two empty sets would also be equal. This check makes sure that the comparison has tested
        // something.
        EXPECT_FALSE(expected.empty()) << queries[k];
    }
    // Two-digit wildcard years follow the century rule.
    EXPECT_EQ(numeric_lookup(*m, "15.05.2?", DastOptions::EXACT).size(),
              numeric_lookup(*m, "15.05.202?", DastOptions::EXACT).size());
}

TEST(DateRecall, ExchangedReading) {
    // 3 November and 11 March lie too far apart to meet by distance.
    auto m = date_built({"3.11.2020", "11.3.2020", "12.3.2020"}, "-mode OFFICIAL_EUR", "-switched");
    std::map<unsigned, int> found = numeric_lookup(*m, "03.11.2020", DastOptions::APPROX);
    EXPECT_EQ(found[1], 255);
    // With day and month exchanged, 03.11. reads as 11 March, which is id 2 at distance 0. The
    // switch penalty of 20 makes it 235, and id 3, one day further, gets 254 - 20 = 234.
    EXPECT_EQ(found[2], 255 - 20);
    EXPECT_EQ(found[3], 254 - 20);
    auto plain = date_built({"3.11.2020", "11.3.2020"}, "-mode OFFICIAL_EUR");
    EXPECT_FALSE(numeric_lookup(*plain, "03.11.2020", DastOptions::APPROX).count(2));
    // A day above 12 has no exchanged reading.
    EXPECT_EQ(numeric_lookup(*m, "13.11.2020", DastOptions::APPROX).count(2), 0u);
}

TEST(DateQueries, DirectionsAndRanges) {
    // eval_id needs the map from base id to entry, which is built only with IN_INDEX_STORAGE.
    // Without it eval_id gives -2, as noReverse shows, while an id unknown to an existing map
    // gives -1.
    auto m = date_built({"2020-05-17", "2021-01-01", "2019-01-01"}, "", "", DastFieldFlags::IN_INDEX_STORAGE);
    auto noReverse = date_built({"2020-05-17"});
    std::unique_ptr<TeraQuery> byKey(noReverse->eval(DastOptions::APPROX, "2020-05-17", nullptr));
    EXPECT_EQ(byKey->eval_id(1), -2);
    // COMPLETE is open towards later dates: those get 255, and earlier ones lose one per day.
    // 2020-05-07 is 10 days early and gets 245, while 2019-01-01 is too far off and gets 0.
    std::unique_ptr<TeraQuery> later(m->eval(DastOptions::COMPLETE, "2020-05-17", nullptr));
    EXPECT_EQ(later->eval("2021-01-01"), 255);
    EXPECT_EQ(later->eval("2020-05-07"), 245);
    EXPECT_EQ(later->eval("2019-01-01"), 0);
    EXPECT_EQ(later->eval_id(2), 255);
    EXPECT_EQ(later->eval_id(77), -1);
    // The leading "-" turns the direction round: earlier dates now get 255, and 2020-05-27, 10
    // days late, gets 245.
    std::unique_ptr<TeraQuery> earlier(m->eval(DastOptions::APPROX, "-2020-05-17", nullptr));
    EXPECT_EQ(earlier->eval("2019-01-01"), 255);
    EXPECT_EQ(earlier->eval("2020-05-27"), 245);
    // The bounds are again given later first. 2020-06-11 lies 10 days after the upper bound, 1
    // June, hence 245.
    std::unique_ptr<TeraQuery> range(m->eval(DastOptions::APPROX, "2020-06-01;2020-05-01", nullptr));
    EXPECT_EQ(range->eval("2020-05-17"), 255);
    EXPECT_EQ(range->eval("2020-06-11"), 245);
    EXPECT_EQ(range->eval_id(1), 255);
    // In exact evaluation a query and a text that are both no date count as equal, while a real
    // date does not match such a query.
    std::unique_ptr<TeraQuery> exact(m->eval(DastOptions::EXACT, "nothing", nullptr));
    EXPECT_EQ(exact->eval("no date either"), 255);
    EXPECT_EQ(exact->eval("2020-05-17"), 0);
}

class DateStored : public AceTempDirTest {};

TEST_F(DateStored, RoundTripsAndRefusesTruncations) {
    std::vector<std::string> texts;
    std::mt19937 rng(7);
    for (int i = 0; i < 600; i++)
        texts.push_back(iso(1990 + static_cast<int>(rng() % 40), 1 + static_cast<int>(rng() % 12),
                            1 + static_cast<int>(rng() % 28)));
    // This text becomes id 601, which has no entry and is shown as null. The next one, id 602,
    // repeats the date of id 1 and must share its entry.
    texts.push_back("not a date");
    texts.push_back(texts[0]);
    // The options differ from the defaults on purpose: if the block lost the display mode, the
    // penalty or the minimum, the comparisons below would differ.
    auto m =
        date_built(texts, "-mode SIMPLE_0", "-switched -min_value 150", DastFieldFlags::IN_INDEX_STORAGE);
    const std::string file = path("date.bin");
    ASSERT_EQ(numeric_store(*m, file), 0);
    std::vector<std::string> queries;
    for (int i = 0; i < 200; i++) {
        std::string q = texts[rng() % 600];
        const int slip = static_cast<int>(rng() % 3);
        // A third of the queries stay as stored, a third get a random last digit, which may give
        // another day or none, and a third are rearranged, such as 2020-05-17 to 17.05.2020.
        if (slip == 1) q[q.size() - 1] = static_cast<char>('0' + rng() % 10);
        if (slip == 2) q = q.substr(8, 2) + "." + q.substr(5, 2) + "." + q.substr(0, 4);
        queries.push_back(q);
    }
    for (bool mapped : {false, true}) {
        // The file is declared before the method and so destroyed after it. When mapped, the
        // method's values point into this file and must not outlive it.
        AceFile in;
        std::unique_ptr<DastBaseMethod> back = numeric_load(file, mapped, &in);
        ASSERT_NE(back, nullptr);
        auto* d = dynamic_cast<DimeDateMethod*>(back.get());
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->get_num_values(), m->get_num_values());
        EXPECT_EQ(d->is_mapped(), mapped);
        if (mapped) {
            EXPECT_TRUE(numeric_in_mapping(in, d->get_values()));
        }
        AceAttach lat;
        for (unsigned id = 1; id <= texts.size(); id++) {
            const char* a = m->show(id, &lat);
            const char* b = d->show(id, &lat);
            // A null text cannot be made into a std::string, so it is replaced by a marker. An id
            // without a date must then be without one in both methods.
            EXPECT_EQ(a ? std::string(a) : "(none)", b ? std::string(b) : "(none)") << id;
        }
        EXPECT_EQ(d->show(601, &lat), nullptr);
        EXPECT_STREQ(d->show(602, &lat), m->show(1, &lat));
        // The range runs one past each end on purpose. EXPECT_STREQ takes two null pointers as
        // equal, so invalid entries must give the same answer in both methods.
        for (int e = -1; e <= m->get_num_values(); e++)
            EXPECT_STREQ(d->get_entry_string(e, &lat), m->get_entry_string(e, &lat));
        for (const std::string& q : queries)
            for (int mode : {DastOptions::APPROX, DastOptions::EXACT})
                EXPECT_EQ(numeric_lookup(*d, q.c_str(), mode), numeric_lookup(*m, q.c_str(), mode)) << q;
    }
    EXPECT_GT(numeric_read_truncations(file, [] { return new DimeDateMethod; }), 10);
}

TEST_F(DateStored, EmptyAndMisconfigured) {
    auto m = date_built({"nothing", "at all"}, "-no_string_recall");
    EXPECT_EQ(m->get_num_values(), 0);
    AceAttach lat;
    EXPECT_EQ(m->show(1, &lat), nullptr);
    const std::string file = path("empty.bin");
    // With no values the block leaves out the id map and the value array, so reading has to skip
    // both by the stored count.
    ASSERT_EQ(numeric_store(*m, file), 0);
    AceFile in;
    EXPECT_NE(numeric_load(file, false, &in), nullptr);
    // The flag is taken anew by every configuration.
    EXPECT_EQ(m->get_build_flags(), DimeDateMethod::NO_STRING_RECALL);
    EXPECT_EQ(m->configure_build_options("", nullptr), 0);
    EXPECT_EQ(m->get_build_flags(), 0);
    // An unknown option name, a negative penalty and an excessive edit distance are refused. An
    // unknown -dist value is not: it leaves LINEAR, and -smth accepts its value in lower case.
    EXPECT_EQ(m->configure_recall_options("-unknown 1"), -1);
    EXPECT_EQ(m->configure_recall_options("-switch_penalty -5"), -1);
    EXPECT_EQ(m->configure_recall_options("-edit_distance 1000"), -1);
    EXPECT_EQ(m->configure_recall_options("-dist CUBIC -smth time"), 0);
    EXPECT_EQ(m->get_recall_options().dist, DimeDateRecallOptions::LINEAR);
    EXPECT_EQ(m->get_recall_options().smth, DimeDateRecallOptions::TIME);
}

TEST_F(DateStored, InstantDatesAcrossProcesses) {
    // A method without an extension must refuse instant mode and report it, not fail at the first
    // added item.
    DimeDateMethod bare;
    EXPECT_EQ(bare.set_instant_enabled(true), -1);
    EXPECT_TRUE(defaults_.has("Date method has no instant extension.\n"));
    auto m = date_built({"2020-05-17", "2020-06-01"}, "", "", DastFieldFlags::IN_INDEX_STORAGE);
    const std::string stored = path("date.bin");
    ASSERT_EQ(numeric_store(*m, stored), 0);
    const std::string arena = path("instant");
    // Static storage lets the child's lambda use the constant without a capture, even where map
    // indexing binds a reference to it. The value lies far above the stored ids 1 and 2.
    static constexpr unsigned kFirst = 1000;
    const int type = DastFieldFlags::PRIMARY_ACCESS | DastFieldFlags::IN_INDEX_STORAGE;
    AceFileMapMem mem(arena.c_str(), 1u << 16);
    ASSERT_EQ(dime_test_open_instant(*m, &mem, kFirst, type), "");
    const int before = m->get_num_entries();
    EXPECT_EQ(m->add_instant_item(kFirst, "2021-03-04", nullptr), static_cast<int>(kFirst));
    // The second text has the date of the first, so both ids share one new entry: the entry count
    // grows by one, yet a lookup returns both ids.
    EXPECT_EQ(m->add_instant_item(kFirst + 1, "2021-03-04", nullptr), static_cast<int>(kFirst + 1));
    EXPECT_EQ(m->get_num_entries(), before + 1);
    std::map<unsigned, int> hits = numeric_lookup(*m, "2021-03-04", DastOptions::EXACT);
    EXPECT_EQ(hits[kFirst], 255);
    EXPECT_EQ(hits[kFirst + 1], 255);
    std::vector<int> cells(m->snapshot_size());
    int* cursor = cells.data();
    // The snapshot is taken after ids 1000 and 1001 and before 1002, so 1002 is the item a reader
    // must not see. The cells must hold snapshot_size() integers, as the call writes through the
    // cursor.
    m->create_snapshot(&cursor);
    EXPECT_EQ(m->add_instant_item(kFirst + 2, "2022-01-01", nullptr), static_cast<int>(kFirst + 2));
    // The child works on copies of the cells and paths. Each failing check returns its own number,
    // so the exit code names the step that went wrong.
    const int rc = in_child([stored, arena, cells]() mutable -> int {
        AceFileMapMem shared(arena.c_str(), 1u << 16);
        AceFile input;
        std::unique_ptr<DastBaseMethod> reader = numeric_load(stored, true, &input);
        if (!reader) return 1;
        if (const int step = dime_test_join_instant(*reader, &shared, kFirst, type)) return step;
        std::map<unsigned, int> found = numeric_lookup(*reader, "2021-03-05", DastOptions::APPROX);
        if (found[kFirst] != 254 || found[kFirst + 1] != 254) return 5;
        int* at = cells.data();
        reader->activate_snapshot(&at);
        if (numeric_lookup(*reader, "2022-01-01", DastOptions::EXACT).count(kFirst + 2)) return 6;
        // The added texts are found misspelt through the instant automaton.
        if (reader->configure_recall_options("-smth STRING") != 0) return 10;
        std::map<unsigned, int> misspelt = numeric_lookup(*reader, "2021-03-40", DastOptions::APPROX);
        if (!misspelt.count(kFirst) || !misspelt.count(kFirst + 1)) return 11;
        if (reader->configure_recall_options("") != 0) return 12;
        AceAttach lat;
        if (reader->show(kFirst + 2, &lat) != nullptr) return 7;
        // Releasing the snapshot makes the reader see everything in the arena again, so id 1002,
        // hidden until now in lookup and show, must appear.
        reader->release_snapshot();
        if (!numeric_lookup(*reader, "2022-01-01", DastOptions::EXACT).count(kFirst + 2)) return 8;
        const char* shown = reader->show(kFirst + 1, &lat);
        // The text is written anew from the stored value in the default display mode, without
        // leading zeros, so it differs from the added 2021-03-04.
        return shown && std::string(shown) == "2021-3-4" ? 0 : 9;
    });
    EXPECT_EQ(rc, 0);
    // Without string recall the dates are still recorded.
    auto plain = date_built({"2020-05-17"}, "-no_string_recall");
    AceFileMapMem other(path("plain").c_str(), 1u << 16);
    ASSERT_EQ(dime_test_open_instant(*plain, &other, 10, DastFieldFlags::PRIMARY_ACCESS), "");
    EXPECT_EQ(plain->get_extension()->instantAuto, nullptr);
    EXPECT_EQ(plain->add_instant_item(10, "2020-05-18", nullptr), 10);
    // The lookup goes from the entry to its base ids and needs no reverse map, so it succeeds
    // where show, below, cannot.
    EXPECT_EQ(numeric_lookup(*plain, "2020-05-18", DastOptions::EXACT)[10], 255);
    AceAttach lat;
    EXPECT_EQ(plain->show(10, &lat), nullptr);  // no base id -> entry map without IN_INDEX_STORAGE
}

}  // namespace

namespace {

// Damaged "DATE1" and "DAROP" blocks are refused or read into sound objects.
TEST(DateDamage, BlocksRefuseDamage) {
    auto m = date_built({"2020-05-17", "2020-05-18", "1999-12-31", "2020-05", "17.5.2020"}, "", "-switched",
                        DastFieldFlags::IN_INDEX_STORAGE);
    ace_expect_damage_refused("DATE1", ace_stored_bytes([&](AceFile* f) { m->save(f); }), [](AceFile* file) {
        DimeDateMethod back;
        const int rc = back.read(file);
        // A negative result counts as refused. Otherwise the object must stand real use, so ids
        // beyond the five stored ones, a distance search and a wildcard search are tried on it.
        if (rc < 0) return rc;
        AceAttach lat;
        for (unsigned id = 0; id < 8; id++) back.show(id, &lat);
        // The caller owns the graph a lookup returns and has to release it.
        TeraScanGraph::release(back.lookup("2020-05-17", DastOptions::APPROX, nullptr));
        TeraScanGraph::release(back.lookup("??.05.2020", DastOptions::EXACT, nullptr));
        return rc;
    });
    ace_expect_damage_refused("DAROP", ace_stored_bytes([&](AceFile* f) { m->get_recall_options().save(f); }),
                              [](AceFile* file) {
                                  DimeDateRecallOptions o;
                                  return o.read(file);
                              });
}

}  // namespace

namespace {

// A configured detect-mode set replaces the method's options in its mode
// only; an unset one changes nothing.
TEST(DateCustom, DetectModeSets) {
    auto m = date_built({"2020-05-17", "2020-05-27"});
    EXPECT_EQ(DimeDateRecallOptions::set_custom(DastOptions::APPROX, "", nullptr), -1);
    EXPECT_EQ(numeric_lookup(*m, "2020-05-17", DastOptions::DETECT0 + 3)[2], 245);
    // The set is registered with the class, not with m, and so applies to other methods too. The
    // return value 3 is the offset from DETECT0, whereas APPROX, no detect mode, was refused
    // above.
    EXPECT_EQ(DimeDateRecallOptions::set_custom(DastOptions::DETECT0 + 3, "-scale_factor 2", nullptr), 3);
    EXPECT_EQ(DimeDateRecallOptions::set_custom(DastOptions::DETECT0 + 3, "-bogus", nullptr), -1);
    // The refused "-bogus" has left the earlier set in force: 10 days at factor 2 give 255 - 20 =
    // 235. The neighbouring mode and APPROX stay at 245.
    EXPECT_EQ(numeric_lookup(*m, "2020-05-17", DastOptions::DETECT0 + 3)[2], 235);
    EXPECT_EQ(numeric_lookup(*m, "2020-05-17", DastOptions::DETECT0 + 4)[2], 245);
    EXPECT_EQ(numeric_lookup(*m, "2020-05-17", DastOptions::APPROX)[2], 245);
    // reconfigure takes another date method's options and refuses others.
    auto other = date_built({"2020-05-17"}, "", "-scale_factor 3");
    // The argument is passed as the base type, so reconfigure has to find out itself whether it is
    // a date method. DIRECT, below, is refused.
    EXPECT_EQ(m->reconfigure(static_cast<const DastBaseMethod*>(other.get())), 0);
    EXPECT_EQ(m->get_recall_options().scale_factor, 3.0f);
    std::unique_ptr<DastBaseMethod> direct(MagicConstructor<DastBaseMethod>::produce_by_name("DIRECT"));
    EXPECT_EQ(m->reconfigure(direct.get()), -1);
}

}  // namespace

namespace {

// Misspelt texts through the string automaton, alone and beside the dates.
TEST(DateStrings, StringSearchModes) {
    const std::vector<std::string> texts = {"2020-05-17", "2021-07-03", "1999-12-31"};
    auto strings = date_built(texts, "", "-smth STRING");
    // The swapped digits make day 71, which is no date, so a hit can only come from the similarity
    // of the texts.
    std::map<unsigned, int> found = numeric_lookup(*strings, "2020-05-71", DastOptions::APPROX);
    EXPECT_GT(found[1], 0);
    EXPECT_FALSE(found.count(3));
    auto both = date_built(texts, "", "-smth STRING_TIME");
    found = numeric_lookup(*both, "2020-05-18", DastOptions::APPROX);
    // The date lies one day away, so in the combined mode the distance quality of 254 is what the
    // result shows.
    EXPECT_EQ(found[1], 254);
    found = numeric_lookup(*both, "2020-05-17", DastOptions::EXACT);
    EXPECT_EQ(found[1], 255);
    // The exchanged text, lowered by the switch penalty.
    auto switched = date_built({"03.05.2020", "05.03.2020"}, "-mode OFFICIAL_EUR", "-smth STRING -switched");
    found = numeric_lookup(*switched, "03.05.2020", DastOptions::APPROX);
    EXPECT_EQ(found[1], 255);
    EXPECT_EQ(found[2], 255 - 20);
    // Without the automaton there is nothing to search texts in, so STRING recall yields an empty
    // result and not an error.
    auto none = date_built(texts, "-no_string_recall", "-smth STRING");
    EXPECT_TRUE(numeric_lookup(*none, "2020-05-71", DastOptions::APPROX).empty());
}

}  // namespace
