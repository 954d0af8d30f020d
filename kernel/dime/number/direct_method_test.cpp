// The direct method: registries, query texts, build warnings and clamping,
// ratings on the scale, the perfect-side stand-in, a comparison with sqlite3,
// the stored block and instant update across processes.
#include "dime/number/direct_method.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "ace/container/id_map.h"
#include "ace/core/magic.h"
#include "ace/core/tracer.h"
#include "ace/instant/file_map_mem.h"
#include "dast/method/dast_field_flags.h"
#include "dime/number/double_method.h"
#include "dime/number/number_method.h"
#include "dime/number/numeric_test_support.h"
#include "dime/number/uuid_method.h"
#include "dime/value/method_test_support.h"
#include "tera/list/reader.h"

namespace {

// A primary direct method built from keys (infos 1, 2, ...).
std::unique_ptr<DimeDirectMethod> direct_built(const std::vector<std::string>& keys, const char* recall = "",
                                               AceReporter* rep = AceReporter::null(), int fieldType = 0) {
    // Failures in here are reported with EXPECT, as the ASSERT macros need a function that returns
    // void. A failed make is therefore logged and the caller still gets the object.
    auto m = std::make_unique<DimeDirectMethod>();
    EXPECT_EQ(m->configure_build_options("", nullptr), 0);
    EXPECT_EQ(m->configure_recall_options(recall), 0);
    TeraListReader reader(keys);
    EXPECT_GE(m->make(&reader, fieldType, rep, nullptr), 0);
    return m;
}

// The names are given in mixed case on purpose: "direct", "Double" and "NUMBER" must all find
// their method. The object made from the stored code must then report the same type name as the
// one made from the name.
TEST(NumericRegistry, EveryMethodByNameAndCode) {
    struct Row {
        const char* name;
        const char* code;
    };
    for (const Row& r :
         {Row{"direct", "DIRCT"}, Row{"Double", "DOUBL"}, Row{"NUMBER", "MNUMB"}, Row{"uuid", "MUUID"}}) {
        std::unique_ptr<DastBaseMethod> byName(MagicConstructor<DastBaseMethod>::produce_by_name(r.name));
        ASSERT_NE(byName, nullptr) << r.name;
        EXPECT_EQ(byName->magic(), ace_str_to_magic(r.code));
        EXPECT_TRUE(byName->has_instant_ext());
        std::unique_ptr<DastBaseMethod> byCode(
            MagicConstructor<DastBaseMethod>::produce(ace_str_to_magic(r.code)));
        ASSERT_NE(byCode, nullptr) << r.code;
        EXPECT_STREQ(byCode->type_name(), byName->type_name());
    }
    // These defaults come from the option tables registered under the method's name, a registry
    // apart from the one that produces the objects.
    EXPECT_STRNE(get_recall_options_defaults("DIRECT"), "");
    EXPECT_STRNE(get_recall_options_defaults("DOUBLE"), "");
    EXPECT_STRNE(get_build_options_defaults("DOUBLE"), "");
    EXPECT_STRNE(get_build_options_defaults("NUMBER"), "");
}

// Checks the parser, the direction table and the ratings apart from any built index, so a failure
// here points at the query class alone.
TEST(DirectQuery, TextsAndDirections) {
    struct Row {
        const char* text;
        int64_t lower, upper;
    };
    // "12;7" tests the raised upper bound. The eleven-digit text stops at 2147483647, the query
    // limit, which lies 1000 above the KEY_LIMIT used for built keys.
    for (const Row& r : {Row{"12;7", 12, 12}, Row{"12,5", 12, 12}, Row{"12.9", 12, 12}, Row{"12 ", -1, -1},
                         Row{"12a", -1, -1}, Row{"", 0, 0}, Row{"-5", 0, 0}, Row{"3;9", 3, 9},
                         Row{"99999999999", 2147483647, 2147483647}}) {
        // Both bounds start at 0, so the -1 pair expected for "12 " and "12a" can come from parse
        // alone.
        int64_t lo = 0, hi = 0;
        DimeDirectQuery::parse(r.text, &lo, &hi);
        EXPECT_EQ(lo, r.lower) << "'" << r.text << "'";
        EXPECT_EQ(hi, r.upper) << "'" << r.text << "'";
    }
    EXPECT_EQ(DimeDirectQuery::direction_of(DastOptions::EXACT), 0);
    EXPECT_EQ(DimeDirectQuery::direction_of(DastOptions::COMPLETE), 3);
    EXPECT_EQ(DimeDirectQuery::direction_of(DastOptions::DETECT), 2);
    // A numbered detect level is not DETECT itself, so it falls to the two-sided direction 1.
    EXPECT_EQ(DimeDirectQuery::direction_of((DastOptions::DETECT0 + 3)), 1);
    DimeDirectRecallOptions o;
    DimeDirectQuery q("20", DastOptions::APPROX, o);
    // With log_max 0 and factor 100 the scale leaves numbers as they are, so 10 and 30 both lie 10
    // away from 20 and rate 255 - 10 = 245. In "30xyz" the leading number counts.
    EXPECT_EQ(q.eval("10"), 245);
    EXPECT_EQ(q.eval("30xyz"), 245);
    EXPECT_EQ(q.eval(""), 0);
    // The digits of "20a" match the string, yet an invalid query has to rate 0 instead of falling
    // back to its first number.
    DimeDirectQuery invalid("20a", DastOptions::APPROX, o);
    EXPECT_EQ(invalid.eval("20"), 0);
    DimeDirectQuery exact("20", DastOptions::EXACT, o);
    EXPECT_EQ(exact.eval("21"), 0);
    EXPECT_EQ(exact.eval("20"), 255);
}

TEST(DirectScale, KindsAndSixtyFourBits) {
    DimeDirectRecallOptions o;
    EXPECT_EQ(o.scale(1234), 1234);
    o.log_max = 256;  // kind 2
    EXPECT_EQ(o.scale(100), 100);
    // In this band the step is 2: 200 >> 1 is 100, its low six bits are 36, and 128 + 36 gives
    // 164.
    EXPECT_EQ(o.scale(200), 128 + ((200 >> 1) & 63));
    // Here the step is 4: 300 >> 2 is 75, its low six bits are 11, and 192 + 11 gives 203. The
    // next check, 600, is past the top and stays at 255.
    EXPECT_EQ(o.scale(300), 192 + ((300 >> 2) & 63));
    EXPECT_EQ(o.scale(600), 255);
    EXPECT_EQ(o.scale(-7), 0);
    o.log_max = 512;  // kind 3: 100 needs f = 2 (32 << 2 = 128 > 100)
    // 64 <= 100 < 128 selects f = 2. The shifted value 50 has the low five bits 18, so the result
    // is 64 | 18 = 82.
    EXPECT_EQ(o.scale(100), (2 << 5) | ((100 >> 1) & 31));
    o.log_max = 524288;  // kind 5 above 2^31 uses f = 29
    // 2^32 >> 28 is 16, whose low three bits are 0, so the expected value is 8 * 29 = 232. The
    // shift is done on 64 bits because 2^32 does not fit an int.
    EXPECT_EQ(o.scale(int64_t(1) << 32), 8 * 29 | (((int64_t(1) << 32) >> 28) & 7));
    // A factor above 100 keeps large keys apart without wrapping.
    o.log_max = 0;
    o.factor = 200;
    // Doubling 1073741874 gives 2147483748, which is 101 more than the largest 32-bit signed int,
    // so a narrower product would show up here.
    EXPECT_EQ(o.scale(1073741874), 2147483748LL);
}

TEST(DirectBuild, WarningsClampingAndRatings) {
    AceCollectReporter rep;
    std::vector<std::string> keys;
    // Seven oversized keys are more than the five warnings that get printed; the rest is covered
    // by the single closing notice checked below.
    for (int i = 0; i < 7; i++) keys.push_back("99999999999");
    keys.push_back("-4");
    keys.push_back("10");
    keys.push_back("17 apples");
    std::unique_ptr<DimeDirectMethod> m = direct_built(keys, "", &rep);
    EXPECT_EQ(rep.count("too large, using '2147482647'\n"), 5);
    EXPECT_EQ(rep.count("Ignoring further warnings about too large keys\n"), 1);
    EXPECT_TRUE(rep.has("'-4' negative, using '0'\n"));
    EXPECT_EQ(m->get_max_key(), DimeDirectMethod::KEY_LIMIT);
    std::map<unsigned, int> big = numeric_lookup(*m, "2147482647", DastOptions::EXACT);
    // All seven oversized records were clamped to one key, and none of their infos may be lost
    // when they share it.
    EXPECT_EQ(big.size(), 7u);
    // 10 away rates 245 (approx), and the text after a key is ignored.
    std::map<unsigned, int> near = numeric_lookup(*m, "20", DastOptions::APPROX);
    // Infos follow the input order: 9 is the key 10, 10 is "17 apples" read as 17 (distance 3, so
    // 252), and 8 is the clamped "-4" (distance 20, so 235).
    EXPECT_EQ(near[9], 245);
    EXPECT_EQ(near[10], 252);
    EXPECT_EQ(near[8], 235);  // the negative key, built as 0
    AceAttach lat;
    EXPECT_STREQ(m->get_entry_string(0, &lat), "");
    // With factor 200 a key 60 below the query rates 255 - 120.
    std::unique_ptr<DimeDirectMethod> large = direct_built({"1073741814"}, "-factor 200 -min_value 0");
    // The scaled distance is 2 * 60 = 120. The option -min_value 0 keeps the low rating 135 from
    // being dropped.
    EXPECT_EQ(numeric_lookup(*large, "1073741874", DastOptions::APPROX)[1], 135);
}

TEST(DirectLookup, PerfectSidesAndSecondary) {
    std::vector<std::string> keys;
    // Info k belongs to key k * 10, so the query 100 has 30 higher keys (110 to 400) against a
    // limit of 5.
    for (int k = 1; k <= 40; k++) keys.push_back(std::to_string(k * 10));
    std::unique_ptr<DimeDirectMethod> m = direct_built(keys, "-num_cands 5");
    // complete: more higher keys than the limit give one "..." at 255.
    NumericGraph g(m->lookup("100", DastOptions::COMPLETE, nullptr));
    std::vector<NumericCand> cands = numeric_cands(g.get());
    int dots = 0;
    for (const NumericCand& c : cands) {
        if (c.text == "...") {
            dots++;
            EXPECT_EQ(c.quality, 255);
            EXPECT_TRUE(c.infos.empty());
        }
    }
    EXPECT_EQ(dots, 1);
    // detect: the keys below are perfect, those above are rated.
    std::unique_ptr<DimeDirectMethod> few = direct_built({"5", "8", "30", "31"});
    std::map<unsigned, int> d = numeric_lookup(*few, "10", DastOptions::DETECT);
    // Infos 1 and 2 are the keys 5 and 8 on the perfect side. The keys 30 and 31 lie 20 and 21
    // above the query and rate 235 and 234.
    EXPECT_EQ(d[1], 255);
    EXPECT_EQ(d[2], 255);
    EXPECT_EQ(d[3], 235);
    EXPECT_EQ(d[4], 234);
    // exact rates only the range itself.
    std::map<unsigned, int> e = numeric_lookup(*few, "8;30", DastOptions::EXACT);
    // Both bounds belong to the range: the keys 8 and 30 are hits, while 5 and 31 lie just
    // outside.
    EXPECT_EQ(e.size(), 2u);
    // An invalid query gives an empty result, not an error.
    NumericGraph invalid(few->lookup("8x", DastOptions::APPROX, nullptr));
    ASSERT_NE(invalid, nullptr);
    EXPECT_TRUE(numeric_cands(invalid.get()).empty());

    DimeDirectMethod secondary;
    ASSERT_EQ(secondary.configure_build_options("-secondary", nullptr), 0);
    TeraListReader reader(std::vector<std::string>{"1", "2"});
    // A secondary method answers make with -2 and must leave no trace of a build: no info map and
    // no key positions.
    EXPECT_EQ(secondary.make(&reader, 0, nullptr, nullptr), -2);
    EXPECT_EQ(secondary.get_info_handle(), nullptr);
    EXPECT_EQ(secondary.get_dense_array().numPositions, 0u);
    EXPECT_EQ(secondary.configure_build_options("-unknown", nullptr), -1);
}

TEST(DirectLookup, ApproxAgreesWithSqlite) {
    // A machine without the sqlite3 program fails this test instead of skipping it, so the
    // comparison cannot silently drop out.
    if (std::system("which sqlite3 > /dev/null 2>&1") != 0) GTEST_FAIL() << "sqlite3 is not installed";
    // The fixed seed gives the same keys on each run, so a mismatch can be repeated. Keys may be
    // drawn twice, which also tests several infos on one key.
    std::mt19937 rng(55);
    std::vector<std::pair<std::string, unsigned>> entries;
    std::string sql = "CREATE TABLE t(k INTEGER, info INTEGER);\nBEGIN;\n";
    for (unsigned i = 1; i <= 2000; i++) {
        const int k = static_cast<int>(rng() % 20000);
        entries.emplace_back(std::to_string(k), i);
        sql += "INSERT INTO t VALUES(" + std::to_string(k) + "," + std::to_string(i) + ");\n";
    }
    sql += "COMMIT;\n";
    auto m = std::make_unique<DimeDirectMethod>();
    ASSERT_EQ(m->configure_build_options("", nullptr), 0);
    TeraListReader reader(entries);
    ASSERT_GT(m->make(&reader, 0, nullptr, nullptr), 0);
    // 0 sits at the lower edge of the keys. 25000 is more than 65 above the largest possible key,
    // 19999, so its expected set is empty.
    const int queries[] = {0, 37, 5000, 12345, 19999, 25000};
    for (int q : queries)
        sql += "SELECT " + std::to_string(q) + ", info FROM t WHERE abs(k - " + std::to_string(q) +
               ") <= 65 ORDER BY info;\n";
    // The process id in the name keeps test processes that run at the same time from overwriting
    // each other's script.
    const std::string script = testing::TempDir() + "direct_sqlite_" + std::to_string(getpid()) + ".sql";
    {
        // The inner block closes the stream, and so flushes it, before sqlite3 opens the script.
        std::ofstream out(script);
        out << sql;
    }
    std::vector<std::string> lines;
    ASSERT_TRUE(numeric_run("sqlite3 -separator ' ' :memory: < '" + script + "'", &lines));
    std::remove(script.c_str());
    std::map<int, std::set<unsigned>> expected;
    for (const std::string& line : lines) {
        int q = 0;
        unsigned info = 0;
        if (std::sscanf(line.c_str(), "%d %u", &q, &info) == 2) expected[q].insert(info);
    }
    for (int q : queries) {
        std::set<unsigned> got;
        for (const auto& [info, quality] : numeric_lookup(*m, std::to_string(q).c_str(), DastOptions::APPROX))
            got.insert(info);
        // The SQL bound of 65 matches a rating of 255 - 65 = 190 or better. For a query without
        // rows, expected[q] creates the empty set to compare with.
        EXPECT_EQ(got, expected[q]) << "query " << q;
    }
}

class DirectStored : public AceTempDirTest {};

TEST_F(DirectStored, RoundTripsAndRefusesTruncations) {
    std::vector<std::string> keys;
    // The keys are distinct but do not arrive in rising order: k = 6 gives 24 and k = 7 gives 21.
    for (int k = 0; k < 300; k++) keys.push_back(std::to_string(k * 3 + (k % 7)));
    std::unique_ptr<DimeDirectMethod> m = direct_built(keys, "-log_max 300 -factor 150 -min_value 100",
                                                       AceReporter::null(), DastFieldFlags::IN_INDEX_STORAGE);
    const std::string file = path("direct.bin");
    ASSERT_EQ(numeric_store(*m, file), 0);
    dime_test_each_read<DimeDirectMethod>(file, [&](DimeDirectMethod* d, [[maybe_unused]] bool mapped) {
        EXPECT_EQ(d->get_recall_options().log_max, 300);
        EXPECT_EQ(d->get_recall_options().factor, 150);
        EXPECT_EQ(d->get_max_key(), m->get_max_key());
        EXPECT_EQ(numeric_lookup(*d, "451", DastOptions::APPROX),
                  numeric_lookup(*m, "451", DastOptions::APPROX));
        AceAttach lat;
        // Info 5 is the fifth key, k = 4, so 4 * 3 + 4 = 16. Going back from a record to its key
        // is why the build used IN_INDEX_STORAGE.
        EXPECT_STREQ(d->show(5, &lat), "16");
        unsigned* entries = nullptr;
        EXPECT_EQ(d->get_entry_infos(5, &entries, &lat), 1);
        EXPECT_STREQ(d->get_entry_string(static_cast<int>(entries[0]), &lat), "16");
    });
    // The factory hands out a new, empty method for each call, so nothing read from one cut file
    // can help the next.
    EXPECT_GT(numeric_read_truncations(file, [] { return new DimeDirectMethod; }), 10);
}

TEST_F(DirectStored, InstantKeysAcrossProcesses) {
    DimeDirectMethod bare;
    // Without an extension there is nothing to switch on, so the call has to fail and leave its
    // message in the default reporter.
    EXPECT_EQ(bare.set_instant_enabled(true), -1);
    EXPECT_TRUE(defaults_.has("Direct method has no instant extension.\n"));
    std::unique_ptr<DimeDirectMethod> m = direct_built({"10", "20", "30"});
    const std::string stored = path("direct.bin");
    ASSERT_EQ(numeric_store(*m, stored), 0);
    const std::string arena = path("instant");
    // The instant ids start at 1000, clear of the built infos 1 to 3. Being static, the constant
    // is also usable in the child's lambda without a capture.
    static constexpr unsigned kFirst = 1000;
    const int type = DastFieldFlags::PRIMARY_ACCESS | DastFieldFlags::IN_INDEX_STORAGE;
    AceFileMapMem mem(arena.c_str(), 1u << 16);
    ASSERT_EQ(dime_test_open_instant(*m, &mem, kFirst, type), "");
    EXPECT_EQ(m->add_instant_item(kFirst, "20", nullptr), static_cast<int>(kFirst));          // a built key
    EXPECT_EQ(m->add_instant_item(kFirst + 1, "77", nullptr), static_cast<int>(kFirst + 1));  // a new key
    EXPECT_EQ(m->add_instant_item(kFirst + 2, "77", nullptr),
              static_cast<int>(kFirst + 2));  // known instant key
    // Three items were added but one value stored: "20" is found among the built keys, and the
    // second "77" reuses the entry of the first.
    EXPECT_EQ(m->get_extension()->values.count(), 1u);
    std::map<unsigned, int> hits = numeric_lookup(*m, "20", DastOptions::EXACT);
    // One key now answers with records from both parts: info 2 from the build and 1000 from the
    // arena.
    EXPECT_EQ(hits[2], 255);
    EXPECT_EQ(hits[kFirst], 255);
    std::map<unsigned, int> seventy = numeric_lookup(*m, "75", DastOptions::APPROX);
    EXPECT_EQ(seventy[kFirst + 1], 253);
    EXPECT_EQ(seventy[kFirst + 2], 253);
    AceAttach lat;
    EXPECT_STREQ(m->show(kFirst + 1, &lat), "77");
    EXPECT_STREQ(m->show(kFirst, &lat), "20");

    // A snapshot hides what comes after it, and prints its steps.
    AceTracer::set("INSTANT_UPDATE_VERBOSE", 1);
    std::vector<int> cells(m->snapshot_size());
    int* cursor = cells.data();
    m->create_snapshot(&cursor);
    // create_snapshot must fill exactly the number of cells that snapshot_size announced, since
    // the caller allocates by that number.
    EXPECT_EQ(cursor - cells.data(), static_cast<long>(cells.size()));
    EXPECT_EQ(m->add_instant_item(kFirst + 3, "500", nullptr), static_cast<int>(kFirst + 3));
    // The cursor goes back to the start because activation reads the very cells that creation
    // wrote.
    cursor = cells.data();
    m->activate_snapshot(&cursor);
    EXPECT_FALSE(numeric_lookup(*m, "500", DastOptions::EXACT).count(kFirst + 3));
    m->release_snapshot();
    EXPECT_TRUE(numeric_lookup(*m, "500", DastOptions::EXACT).count(kFirst + 3));
    cursor = cells.data();
    m->clean_snapshot(&cursor);
    // The tracer setting outlives this test, so it is switched off again before the messages are
    // checked.
    AceTracer::set("INSTANT_UPDATE_VERBOSE", 0);
    // One instant key, 77, existed when the snapshot was made, hence the limit 1. After the
    // release the limit is 4294967295, the largest unsigned value, which hides nothing.
    EXPECT_TRUE(defaults_.has("[IU_VERBOSE] Create DimeDirectMethodExt::toItemId = 1"));
    EXPECT_TRUE(defaults_.has("[IU_VERBOSE] Activate DimeDirectMethodExt::toItemId = 1"));
    EXPECT_TRUE(defaults_.has("[IU_VERBOSE] Release DimeDirectMethodExt::toItemId = 4294967295"));
    EXPECT_TRUE(defaults_.has("[IU_VERBOSE] Clean DimeDirectMethodExt::toItemId = 4294967295"));

    // The child opens the stored file and the arena by path and shares no objects with the parent.
    // Each failing check returns its own number, so the value compared with 0 below names the
    // step.
    const int rc = in_child([stored, arena]() -> int {
        AceFileMapMem shared(arena.c_str(), 1u << 16);
        AceFile input;
        std::unique_ptr<DastBaseMethod> reader = numeric_load(stored, true, &input);
        if (!reader) return 1;
        if (const int step = dime_test_join_instant(*reader, &shared, kFirst, type)) return step;
        std::map<unsigned, int> found = numeric_lookup(*reader, "77", DastOptions::EXACT);
        if (!found.count(kFirst + 1) || !found.count(kFirst + 2)) return 5;
        if (!numeric_lookup(*reader, "20", DastOptions::EXACT).count(kFirst)) return 6;
        AceAttach lat;
        // 500 was added after the snapshot was created, and the child must see it like the earlier
        // items.
        const char* shown = reader->show(kFirst + 3, &lat);
        return shown && std::string(shown) == "500" ? 0 : 7;
    });
    EXPECT_EQ(rc, 0);
}

}  // namespace
