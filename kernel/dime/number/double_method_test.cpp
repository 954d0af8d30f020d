// The double method: query texts, distance functions, formatting, the build
// and its refusals, the detect-level table, a comparison with sqlite3, the
// stored block and instant update across processes.
#include "dime/number/double_method.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "ace/core/tracer.h"
#include "ace/instant/file_map_mem.h"
#include "dast/method/dast_field_flags.h"
#include "dime/number/numeric_test_support.h"
#include "dime/value/method_test_support.h"
#include "tera/list/reader.h"

namespace {

// Exercises the double method from query text to shared memory: helpers turn key texts and record
// ids into a built method, lookups come back as a map from record id to quality, and expected
// qualities are worked out by hand from 255 minus distance times factor. A larger random set is
// compared with what sqlite3 selects. The stored and instant tests write a built method to a file,
// load it again, and in the last case let a child process find values its parent added in the
// arena. Options have to be configured before a method is made, and the detect-level records are
// process-wide, so a test that changes one must reset it.
std::unique_ptr<DimeDoubleMethod> double_built(const std::vector<std::pair<std::string, unsigned>>& keys,
                                               const char* recall = "", const char* build = "",
                                               int fieldType = 0) {
    auto m = std::make_unique<DimeDoubleMethod>();
    EXPECT_EQ(m->configure_build_options(build, nullptr), 0);
    EXPECT_EQ(m->configure_recall_options(recall), 0);
    TeraListReader reader(keys);
    EXPECT_GT(m->make(&reader, fieldType, AceReporter::null(), nullptr), 0);
    return m;
}

TEST(DoubleQuery, TextsFunctionsAndFormat) {
    struct Row {
        const char* text;
        bool valid;
        double lower, upper;
    };
    // Bounds may come in either order: "2.5 ; 1.5" gives lower 1.5 and upper 2.5, and a single
    // number serves as both. One bad bound spoils the whole query, as "1;nan" shows.
    for (const Row& r : {Row{"2.5 ; 1.5", true, 1.5, 2.5}, Row{"2.5", true, 2.5, 2.5},
                         Row{" 3;4 ", true, 3, 4}, Row{"abc", false, 0, 0}, Row{"nan", false, 0, 0},
                         Row{"inf", false, 0, 0}, Row{"1;nan", false, 0, 0}, Row{"", false, 0, 0}}) {
        // Starting from -1 proves that parse writes 0 to both bounds on failure instead of leaving
        // them untouched.
        double lo = -1, hi = -1;
        EXPECT_EQ(DoubleQuery::parse(r.text, &lo, &hi), r.valid) << r.text;
        EXPECT_EQ(lo, r.lower) << r.text;
        EXPECT_EQ(hi, r.upper) << r.text;
    }
    // No keys are made here: rating works on a method that only has its build options.
    DimeDoubleMethod m;
    ASSERT_EQ(m.configure_build_options("", nullptr), 0);
    DimeDoubleRecallOptions o;
    DoubleQuery q("10", DastOptions::APPROX, &m, o);
    // LINEAR with the default factor 1.00 * 100 costs 100 points per unit, so 11 against 10 gives
    // 255 - 100 = 155, and at a distance of 2.55 nothing is left.
    EXPECT_EQ(q.rate(11.0), 155);
    EXPECT_EQ(q.rate(12.55), 0);
    EXPECT_EQ(q.rate(10.0), 255);
    EXPECT_EQ(q.eval("9.0 and more"), 155);
    EXPECT_EQ(q.eval("nan"), 0);
    DoubleQuery complete("10", DastOptions::COMPLETE, &m, o);
    EXPECT_EQ(complete.rate(99), 255);
    // COMPLETE forgives only values above the bound; 9 lies one unit below it and pays the usual
    // 100 points.
    EXPECT_EQ(complete.rate(9), 155);
    DoubleQuery exact("10", DastOptions::EXACT, &m, o);
    EXPECT_EQ(exact.rate(10.5), 0);
    DimeDoubleRecallOptions logs;
    ASSERT_EQ(logs.configure("-function DIFF_OF_LOGS", nullptr), 0);
    DoubleQuery atZero("0", DastOptions::APPROX, &m, logs);
    // The logarithm of 0 is not finite, so a zero query has no usable distance to 5 and rates 0.
    EXPECT_EQ(atZero.rate(5), 0);
    DoubleQuery ratio("10", DastOptions::APPROX, &m, logs);
    // Only the ratio counts: ln 20 - ln 10 = 0.693, times 100 is 69.3, and 255 - 69.3 is cut to
    // 185.
    EXPECT_EQ(ratio.rate(20), static_cast<int>(255 - std::log(2.0) * 100));
    DimeDoubleRecallOptions root;
    ASSERT_EQ(root.configure("-function SQRT_OF_DIFF -factor 1000", nullptr), 0);
    // The factor is given in percent, so 1000 means 10: sqrt(14 - 10) * 10 = 20, and 255 - 20 =
    // 235.
    EXPECT_EQ(DoubleQuery("10", DastOptions::APPROX, &m, root).rate(14), 235);
    // Function names are case-sensitive. The lower-case spelling is no error but selects LINEAR,
    // so a typing mistake changes ratings without a failing return code.
    EXPECT_EQ(root.configure("-function sqrt_of_diff", nullptr), 0);
    EXPECT_EQ(root.function, DimeDoubleRecallOptions::LINEAR);

    AceAttach lat;
    EXPECT_STREQ(DimeDoubleMethod::format(3.5, o, &lat), "3.5000");
    EXPECT_STREQ(DimeDoubleMethod::format(2, o, &lat), "2.0000");
    DimeDoubleRecallOptions wide;
    ASSERT_EQ(wide.configure("-min_int_place 100 -num_dec_place 100", nullptr), 0);
    // 100 digits before the point, the point itself and 100 after it make 201 characters, the
    // longest text the place limits allow for 1.0.
    EXPECT_EQ(std::strlen(DimeDoubleMethod::format(1.0, wide, &lat)), 201u);
    EXPECT_EQ(wide.configure("-num_dec_place 101", nullptr), -1);
    EXPECT_EQ(wide.configure("-min_int_place -1", nullptr), -1);
    // The two rejected calls must leave the earlier setting of 100 in place.
    EXPECT_EQ(wide.num_dec_place, 100);
}

TEST(DoubleBuild, KeysRefusalsAndEntries) {
    std::unique_ptr<DimeDoubleMethod> m = double_built({{"3.5", 1}, {"  1.25 ", 2}, {"7", 3}, {"3.5", 4}});
    // Three distinct values plus the sentinel at entry 0. The repeated 3.5 adds no key; its
    // records 1 and 4 share one.
    EXPECT_EQ(m->get_key_count(), 4);
    AceAttach lat;
    EXPECT_STREQ(m->get_entry_string(0, &lat), "");
    EXPECT_STREQ(m->get_entry_string(1, &lat), "1.2500");
    EXPECT_STREQ(m->get_entry_string(3, &lat), "7.0000");
    EXPECT_EQ(m->get_entry_string(4, &lat), nullptr);
    EXPECT_EQ(numeric_lookup(*m, "3.5", DastOptions::EXACT), (std::map<unsigned, int>{{1, 255}, {4, 255}}));
    std::map<unsigned, int> near = numeric_lookup(*m, "3", DastOptions::APPROX);
    // 3.5 is 0.5 from 3, so 255 - 50 = 205. Record 2 at 1.25 would get 255 - 175 = 80 and falls
    // below the minimum value.
    EXPECT_EQ(near[1], 205);
    EXPECT_EQ(near.count(2), 0u);
    // 1.25 lies below the range, but DETECT treats lower values as perfect.
    EXPECT_EQ(numeric_lookup(*m, "1.5 ; 2.5", DastOptions::DETECT)[2], 255);

    struct Refused {
        const char* key;
        const char* build;
        const char* message;
    };
    // The smallest value is itself excluded, and it defaults to 0. A text without a number is
    // first warned about and replaced by 0, which then fails the same test, so "abc" and "nan" end
    // the build as well.
    for (const Refused& r :
         {Refused{"0", "", "Key 0.000000 is smaller than or equal the minimal value 0.000000"},
          Refused{"-2", "", "smaller than or equal"},
          Refused{"abc", "", "'abc' not double, using key 0.000000 \n"},
          Refused{"nan", "", "'nan' not double"}, Refused{"5", "-smallest 5", "smaller"}}) {
        DimeDoubleMethod d;
        ASSERT_EQ(d.configure_build_options(r.build, nullptr), 0);
        AceCollectReporter rep;
        TeraListReader reader(std::vector<std::string>{"1", r.key});
        EXPECT_EQ(d.make(&reader, 0, &rep, nullptr), -1) << r.key;
        EXPECT_TRUE(rep.has(r.message)) << rep.text();
    }
    // Below a negative smallest, a text without a number builds as 0.
    std::unique_ptr<DimeDoubleMethod> low = double_built({{"abc", 1}, {"2", 2}}, "", "-smallest -1");
    EXPECT_EQ(numeric_lookup(*low, "0", DastOptions::EXACT).count(1), 1u);

    DimeDoubleMethod secondary;
    ASSERT_EQ(secondary.configure_build_options("-secondary", nullptr), 0);
    TeraListReader reader(std::vector<std::string>{"1"});
    // A secondary build gets its own code, -2, distinct from the -1 of a refused key, and lookups
    // on that method return null.
    EXPECT_EQ(secondary.make(&reader, 0, nullptr, nullptr), -2);
    EXPECT_EQ(secondary.lookup("1", DastOptions::EXACT, nullptr), nullptr);
}

TEST(DoubleLookup, CompleteStandInAndDetectLevels) {
    std::vector<std::pair<std::string, unsigned>> keys;
    for (unsigned i = 1; i <= 30; i++) keys.emplace_back(std::to_string(i), i);
    std::unique_ptr<DimeDoubleMethod> m = double_built(keys, "-num_cands 4");
    NumericGraph g(m->lookup("10", DastOptions::COMPLETE, nullptr));
    int dots = 0;
    // The keys 10 to 30 are 21 perfect matches for COMPLETE but only 4 candidates are allowed, so
    // a single "..." candidate of quality 255 stands in for the surplus.
    for (const NumericCand& c : numeric_cands(g.get())) dots += c.text == "..." && c.quality == 255;
    EXPECT_EQ(dots, 1);

    // Level 3 of the table replaces the method's options in detect3 only.
    EXPECT_EQ(DimeDoubleRecallOptions::set_custom((DastOptions::DETECT0 + 3), "-factor 1000 -min_value 200",
                                                  nullptr),
              3);
    EXPECT_EQ(DimeDoubleRecallOptions::set_custom(DastOptions::APPROX, "-factor 1000", nullptr), -1);
    // This failed call must leave level 4 at its defaults; the detect4 lookup below depends on
    // that.
    EXPECT_EQ(DimeDoubleRecallOptions::set_custom((DastOptions::DETECT0 + 4), "-nonsense", nullptr), -1);
    std::unique_ptr<DimeDoubleMethod> plain = double_built(keys);
    std::map<unsigned, int> detect3 = numeric_lookup(*plain, "10", (DastOptions::DETECT0 + 3));
    // Factor 1000 percent costs 10 points per unit: 11 rates 245, while 16 rates 255 - 60 = 195
    // and misses the level's min_value of 200.
    EXPECT_EQ(detect3[11], 245);
    EXPECT_EQ(detect3.count(16), 0u);
    // Level 4 keeps the defaults: 11 rates 155, below min_value 190.
    std::map<unsigned, int> detect4 = numeric_lookup(*plain, "10", (DastOptions::DETECT0 + 4));
    // The numbered detect modes rate both sides, unlike plain DETECT: if lower values were
    // perfect, 1 to 9 would be here too.
    EXPECT_EQ(detect4, (std::map<unsigned, int>{{10, 255}}));
    TeraQuery* q = plain->eval((DastOptions::DETECT0 + 3), "10", nullptr);
    EXPECT_EQ(q->eval("12"), 235);
    // The query returned by eval belongs to the caller and has to be released.
    q->release();
    // The empty text restores the defaults, so the process-wide record does not carry these
    // settings into later tests.
    EXPECT_EQ(DimeDoubleRecallOptions::set_custom((DastOptions::DETECT0 + 3), "", nullptr), 3);
}

TEST(DoubleLookup, ApproxAgreesWithSqlite) {
    if (std::system("which sqlite3 > /dev/null 2>&1") != 0) GTEST_FAIL() << "sqlite3 is not installed";
    // The fixed seed makes keys and queries the same on each run.
    std::mt19937 rng(112);
    std::vector<std::pair<std::string, unsigned>> entries;
    std::vector<int> cents;
    std::string sql = "CREATE TABLE t(k REAL, info INTEGER);\nBEGIN;\n";
    char text[32];
    for (unsigned i = 1; i <= 2000; i++) {
        // At least 100 cents, so every key lies above the default smallest value of 0 and the
        // build accepts it.
        const int c = 100 + static_cast<int>(rng() % 40000);
        cents.push_back(c);
        std::snprintf(text, sizeof text, "%d.%02d", c / 100, c % 100);
        entries.emplace_back(text, i);
        sql += std::string("INSERT INTO t VALUES(") + text + "," + std::to_string(i) + ");\n";
    }
    sql += "COMMIT;\n";
    std::unique_ptr<DimeDoubleMethod> m = double_built(entries);
    std::vector<std::string> queries;
    for (int i = 0; i < 6; i++) {
        const int c = cents[rng() % cents.size()];
        // The appended 5 puts the query half a cent above an existing key. Distances to
        // two-decimal keys are then 0.645 or 0.655 but never exactly 0.65, the limit where 255 -
        // 65 meets min_value 190, so rounding cannot make the two sides disagree.
        std::snprintf(text, sizeof text, "%d.%02d5", c / 100, c % 100);
        queries.push_back(text);
        // The query text is selected as a literal so that each output line names the query it
        // belongs to, spelled exactly as in the list.
        sql += "SELECT '" + queries.back() + "', info FROM t WHERE abs(k - " + queries.back() +
               ") < 0.65 ORDER BY info;\n";
    }
    const std::string script = testing::TempDir() + "double_sqlite_" + std::to_string(getpid()) + ".sql";
    {
        // The inner block closes the stream, which flushes the script before sqlite3 reads it.
        std::ofstream out(script);
        out << sql;
    }
    std::vector<std::string> lines;
    ASSERT_TRUE(numeric_run("sqlite3 -separator ' ' :memory: < '" + script + "'", &lines));
    std::remove(script.c_str());
    std::map<std::string, std::set<unsigned>> expected;
    for (const std::string& line : lines) {
        char q[32];
        unsigned info = 0;
        if (std::sscanf(line.c_str(), "%31s %u", q, &info) == 2) expected[q].insert(info);
    }
    for (const std::string& q : queries) {
        std::set<unsigned> got;
        for (const auto& [info, quality] : numeric_lookup(*m, q.c_str(), DastOptions::APPROX))
            got.insert(info);
        EXPECT_FALSE(got.empty());
        EXPECT_EQ(got, expected[q]) << "query " << q;
    }
}

class DoubleStored : public AceTempDirTest {};

TEST_F(DoubleStored, RoundTripsAndRefusesTruncations) {
    std::vector<std::pair<std::string, unsigned>> keys;
    for (unsigned i = 1; i <= 200; i++) keys.emplace_back(std::to_string(i * 0.75), i);
    std::unique_ptr<DimeDoubleMethod> m =
        double_built(keys, "-function SQRT_OF_DIFF -factor 5000 -num_dec_place 2", "-smallest 0.5",
                     DastFieldFlags::IN_INDEX_STORAGE);
    const std::string file = path("double.bin");
    ASSERT_EQ(numeric_store(*m, file), 0);
    for (bool mapped : {false, true}) {
        // Declared before the loaded method so that it is destroyed after it: with mapping, the
        // keys point into this file's memory.
        AceFile in;
        std::unique_ptr<DastBaseMethod> back = numeric_load(file, mapped, &in);
        ASSERT_NE(back, nullptr);
        auto* d = dynamic_cast<DimeDoubleMethod*>(back.get());
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->get_smallest(), 0.5);
        EXPECT_EQ(d->get_recall_options().function, DimeDoubleRecallOptions::SQRT_OF_DIFF);
        EXPECT_EQ(d->get_recall_options().factor, 50.0);
        EXPECT_EQ(numeric_lookup(*d, "30.1", DastOptions::APPROX),
                  numeric_lookup(*m, "30.1", DastOptions::APPROX));
        AceAttach lat;
        // Record 4 holds 4 * 0.75 = 3, shown with the two decimal places that were stored with the
        // options.
        EXPECT_STREQ(d->show(4, &lat), "3.00");
        // Keys must lie inside the mapping when the file is mapped, and in memory of their own
        // otherwise.
        EXPECT_EQ(numeric_in_mapping(in, d->get_keys()), mapped);
    }
    EXPECT_GT(numeric_read_truncations(file, [] { return new DimeDoubleMethod; }), 10);
}

TEST_F(DoubleStored, InstantValuesAcrossProcesses) {
    DimeDoubleMethod bare;
    EXPECT_EQ(bare.set_instant_enabled(true), -1);
    EXPECT_TRUE(defaults_.has("Double method has no instant extension.\n"));
    std::unique_ptr<DimeDoubleMethod> m = double_built({{"1.5", 1}, {"2.5", 2}});
    const std::string stored = path("double.bin");
    ASSERT_EQ(numeric_store(*m, stored), 0);
    const std::string arena = path("instant");
    // Instant records start at base id 100, well above the built records 1 and 2.
    static constexpr unsigned kFirst = 100;
    const int type = DastFieldFlags::PRIMARY_ACCESS | DastFieldFlags::IN_INDEX_STORAGE;
    AceFileMapMem mem(arena.c_str(), 1u << 16);
    ASSERT_EQ(dime_test_open_instant(*m, &mem, kFirst, type), "");
    EXPECT_EQ(m->add_instant_item(kFirst, "4.25", nullptr), static_cast<int>(kFirst));
    EXPECT_EQ(m->add_instant_item(kFirst + 1, "4.25", nullptr), static_cast<int>(kFirst + 1));
    EXPECT_EQ(m->add_instant_item(kFirst + 2, "nan", nullptr), -1);
    EXPECT_EQ(m->add_instant_item(kFirst + 2, "inf", nullptr), -1);
    // Both records carry 4.25 and share one instant value; the refused "nan" and "inf" left
    // nothing behind.
    EXPECT_EQ(m->get_extension()->values.count(), 1u);
    std::map<unsigned, int> found = numeric_lookup(*m, "4", DastOptions::APPROX);
    EXPECT_EQ(found[kFirst], 230);
    EXPECT_EQ(found[kFirst + 1], 230);
    AceAttach lat;
    EXPECT_STREQ(m->show(kFirst + 1, &lat), "4.2500");
    // Sentinel, 1.5 and 2.5 are entries 0 to 2, so the first instant value continues the numbering
    // at entry 3.
    EXPECT_EQ(m->get_num_entries(), 4);
    EXPECT_STREQ(m->get_entry_string(3, &lat), "4.2500");

    AceTracer::set("INSTANT_UPDATE_VERBOSE", 1);
    std::vector<int> cells(m->snapshot_size());
    // The snapshot calls take the cursor by address, so it is set back to the start of the cells
    // before each one.
    int* cursor = cells.data();
    m->create_snapshot(&cursor);
    cursor = cells.data();
    m->activate_snapshot(&cursor);
    m->release_snapshot();
    cursor = cells.data();
    m->clean_snapshot(&cursor);
    AceTracer::set("INSTANT_UPDATE_VERBOSE", 0);
    for (const char* step : {"Create", "Activate"})
        EXPECT_TRUE(
            defaults_.has(std::string("[IU_VERBOSE] ") + step + " DimeDoubleMethodExt::valueLimitTo = 1"));
    // After release the limit is the largest unsigned value, which no longer holds any instant
    // value back.
    EXPECT_TRUE(defaults_.has("[IU_VERBOSE] Release DimeDoubleMethodExt::valueLimitTo = 4294967295"));
    EXPECT_TRUE(defaults_.has("[IU_VERBOSE] Clean DimeDoubleMethodExt::valueLimitTo"));

    const int rc = in_child([stored, arena]() -> int {
        AceFileMapMem shared(arena.c_str(), 1u << 16);
        AceFile input;
        std::unique_ptr<DastBaseMethod> reader = numeric_load(stored, true, &input);
        if (!reader) return 1;
        // The order matters: the arena is attached, then the extension loaded, then the item chain
        // closed and instant lookup enabled. Each stage has its own exit code, so the parent's
        // check tells which one failed.
        if (reader->instant_extend(&shared, kFirst, type) != 0 || reader->instant_ext_load() != 0) return 2;
        if (shared.close_item_chain() != 0 || reader->set_instant_enabled(true) != 0) return 3;
        // 4.25 is not in the stored file, so a hit can only come from the shared arena.
        std::map<unsigned, int> hits = numeric_lookup(*reader, "4.25", DastOptions::EXACT);
        return hits.count(kFirst) && hits.count(kFirst + 1) ? 0 : 4;
    });
    EXPECT_EQ(rc, 0);
}

}  // namespace
