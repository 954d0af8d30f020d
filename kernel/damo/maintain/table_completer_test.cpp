// The table completer: the four join types against sqlite3's joins of the
// same generated tables, in tree and full build mode; artificial partners,
// the warning limits, invalid and unknown keys, entry storage; outputs kept
// when a run fails.
#include "damo/maintain/table_completer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ace/container/bulk.h"
#include "ace/core/test_support.h"
#include "ace/core/tracer.h"
#include "damo/maintain/completer_test_support.h"

namespace {

// The joined rows (name, city, mid, kind, sid, street) that each join type
// gives, with the unknown id for the missing side.
const char* const kExpectedJoin[] = {
    // inner
    "SELECT m.name, m.city, m.mid, r.kind, s.sid, s.street FROM r JOIN m ON m.mid = r.mid JOIN s ON s.sid = "
    "r.sid",
    // left_outer
    "SELECT m.name, m.city, m.mid, COALESCE(rs.kind, ''), COALESCE(rs.sid, '<unknown>'), COALESCE(rs.street, "
    "'') "
    "FROM m LEFT JOIN (SELECT r.mid, r.kind, s.sid, s.street FROM r JOIN s ON s.sid = r.sid) rs ON rs.mid = "
    "m.mid",
    // right_outer
    "SELECT COALESCE(rm.name, ''), COALESCE(rm.city, ''), COALESCE(rm.mid, '<unknown>'), COALESCE(rm.kind, "
    "''), "
    "s.sid, s.street FROM s LEFT JOIN (SELECT m.name, m.city, m.mid, r.kind, r.sid FROM r JOIN m ON m.mid = "
    "r.mid) rm ON rm.sid = s.sid",
    // full_outer
    "SELECT COALESCE(m.name, ''), COALESCE(m.city, ''), COALESCE(m.mid, '<unknown>'), COALESCE(r.kind, ''), "
    "COALESCE(s.sid, '<unknown>'), COALESCE(s.street, '') FROM m FULL OUTER JOIN r ON r.mid = m.mid FULL "
    "OUTER "
    "JOIN s ON s.sid = r.sid",
};
const char* const kJoinNames[] = {"inner", "left_outer", "right_outer", "FULL_OUTER"};

TEST_F(DamoCompleterTest, JoinTypesEqualSqlite) {
    // Every relation names an existing master and slave; some of each are
    // named by no relation.
    std::mt19937 rng(5);
    Tables t;
    for (int m = 1; m <= 40; ++m)
        t.master.push_back("n" + std::to_string(rng() % 7) + "\tc" + std::to_string(m % 3) + "\t" +
                           id('m', m));
    for (int s = 1; s <= 30; ++s) t.slave.push_back(id('s', s) + "\tst" + std::to_string(rng() % 9));
    std::set<std::pair<int, int>> pairs;
    while (pairs.size() < 70) pairs.insert({1 + int(rng() % 32), 1 + int(rng() % 24)});
    std::vector<std::string> lines;
    for (auto [m, s] : pairs)
        lines.push_back(id('m', m) + "\tk" + std::to_string(rng() % 3) + "\t" + id('s', s));
    std::shuffle(lines.begin(), lines.end(), rng);
    t.relation = lines;
    write_tables(t);
    load_tables();
    for (int join = 0; join < 4; ++join) {
        for (int tree : {0, 1}) {
            SCOPED_TRACE(std::string(kJoinNames[join]) + (tree ? " tree" : " full build"));
            rep_.clear();
            DamoTableCompleter c(path("m.tsv").c_str(), path("r.tsv").c_str(), path("s.tsv").c_str(), 2, 0, 2,
                                 0, 3, 3, 2, kJoinNames[join], nullptr, 0, nullptr, tree);
            EXPECT_EQ(c.get_join_type(), join);
            ASSERT_EQ(c.run(&rep_), 0) << rep_.text();
            EXPECT_FALSE(rep_.has("does not exist")) << rep_.text();
            load_outputs();
            EXPECT_EQ(completed_join(), sorted(sql(kExpectedJoin[join])));
        }
    }
    EXPECT_TRUE(rep_.has("Starting to process relation file using tree"));
    EXPECT_TRUE(rep_.has("Processed 40 entries from master table file"));
}

TEST_F(DamoCompleterTest, ArtificialPartnersAndWarningLimits) {
    // Seven relations to missing masters; masters with invalid keys; a
    // relation of the unknown id; a key holding "|".
    Tables t;
    t.master = {"a\tb\tm1", "x\ty\t", "x\ty\tbad|key", "x\ty\t", "x\ty\t", "x\ty\t", "x\ty\t", "x\ty\t"};
    t.slave = {"s1\tst1"};
    for (int m = 2; m <= 8; ++m) t.relation.push_back(id('m', m) + "\tk\ts1");
    t.relation.push_back("m1\tk\ts1");
    t.relation.push_back("<unknown>\tk\ts1");
    t.relation.push_back("m1\tk\ts|2");
    write_tables(t);
    DamoTableCompleter c(path("m.tsv").c_str(), path("r.tsv").c_str(), path("s.tsv").c_str(), 2, 0, 2, 0, 3,
                         3, 2, "inner", nullptr, 0, nullptr, 0);
    ASSERT_EQ(c.run(&rep_), 0);
    // Rule B in the relation pass: four warnings, the fifth the notice.
    EXPECT_EQ(rep_.count("does not exist. Generating artificial join partner"), 4);
    EXPECT_TRUE(rep_.has("Potential problem in file '" + path("r.tsv") +
                         "' line 0: master key 'm0002' does not exist."));
    EXPECT_EQ(rep_.count("Slave key 's|2' is not valid"), 0);
    // Rule A in the master pass: five warnings, the sixth the notice.
    EXPECT_EQ(rep_.count("is not valid"), 5);
    EXPECT_TRUE(rep_.has("Skipping line 2. Key string 'bad|key' is not valid"));
    EXPECT_TRUE(rep_.has("A total of 7 lines have been skipped for this table"));
    EXPECT_EQ(rep_.count("No further warnings will be printed for this table"), 2);
    EXPECT_EQ(
        read_file(path("r.tsv.comp")),
        "m0002\tk\ts1\nm0003\tk\ts1\nm0004\tk\ts1\nm0005\tk\ts1\nm0006\tk\ts1\nm0007\tk\ts1\nm0008\tk\ts1\n"
        "m1\tk\ts1\n");
    EXPECT_EQ(read_file(path("m.tsv.comp")),
              "\t\tm0002\n\t\tm0003\n\t\tm0004\n\t\tm0005\n\t\tm0006\n\t\tm0007\n\t\tm0008\na\tb\tm1\n");
    EXPECT_EQ(read_file(path("s.tsv.comp")), "s1\tst1\n");

    // A lower limit from the trace switch: two warnings, the third the notice.
    AceTracer::set("TABLE_COMPLETER_WARN_LIMIT", 2);
    DamoTableCompleter two(path("m.tsv").c_str(), path("r.tsv").c_str(), path("s.tsv").c_str(), 2, 0, 2, 0, 3,
                           3, 2, "inner", nullptr, 0, nullptr, 0);
    rep_.clear();
    const int rc = two.run(&rep_);
    AceTracer::set("TABLE_COMPLETER_WARN_LIMIT", 0);
    ASSERT_EQ(rc, 0);
    EXPECT_TRUE(rep_.has("Warning limit for table completer is 2 warnings per error"));
    EXPECT_EQ(rep_.count("Key string"), 2);
    EXPECT_EQ(rep_.count("does not exist. Generating artificial join partner"), 1);

    // Left outer without a slave table: an unreferenced master gets its
    // placeholder relation; a missing slave file is warned of.
    write_tables({{"a\tb\tm1", "c\td\tm2"}, {"m1\tk"}, {}});
    DamoTableCompleter left(path("m.tsv").c_str(), path("r.tsv").c_str(), nullptr, 2, 0, -1, -1, 3, 2, 0,
                            "left_outer", nullptr, 0, "UNK", 1);
    rep_.clear();
    ASSERT_EQ(left.run(&rep_), 0);
    EXPECT_EQ(read_file(path("r.tsv.comp")), "m1\tk\nm2\t\n");
    EXPECT_EQ(read_file(path("m.tsv.comp")), "a\tb\tm1\nc\td\tm2\n");
    EXPECT_TRUE(rep_.has("Skipping slave (no slave file given)"));
}

TEST_F(DamoCompleterTest, EntryStorageAndRefusals) {
    // 20 values with 6 empty: sparse; one empty: dense.
    AceBlockArena blocks(100000);
    AceAttach overflow;
    std::vector<std::string> v(20);
    for (int i = 0; i < 20; ++i) v[size_t(i)] = i % 3 == 0 && i < 18 ? "" : "v" + std::to_string(i);
    std::vector<const char*> p;
    for (const std::string& s : v) p.push_back(s.c_str());
    TableEntry* sparse = TableEntry::make(&blocks, &overflow, "src", 4, p.data(), 20);
    ASSERT_NE(sparse->index, nullptr);
    p[0] = "v0";
    for (int i = 3; i < 15; i += 3) p[size_t(i)] = "x";  // p[15] stays empty
    TableEntry* dense = TableEntry::make(&blocks, &overflow, "src", 5, p.data(), 20);
    EXPECT_EQ(dense->index, nullptr);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(std::string(sparse->value(i)), v[size_t(i)]);
        EXPECT_STREQ(dense->value(i), p[size_t(i)]);
    }
    EXPECT_EQ(sparse->to_line(4), "\tv1\tv2\t");
    // An entry larger than the arena's chunk is allocated apart.
    const std::string big(300000, 'b');
    const char* one[] = {big.c_str()};
    EXPECT_EQ(TableEntry::make(&blocks, &overflow, "src", 6, one, 1)->value(0), big);

    // No input at all; indexes beyond the widths; an output that cannot be
    // made leaves the others untouched.
    DamoTableCompleter none(path("no-m").c_str(), path("no-r").c_str(), nullptr, 0, 0, -1, -1, 1, 1, 0,
                            "inner", nullptr, 0, nullptr, 0);
    EXPECT_EQ(none.run(&rep_), -1);
    EXPECT_TRUE(rep_.has("Cannot execute table completer run: One or more input files are missing."));
    EXPECT_TRUE(defaults_.has("Master input file '" + path("no-m") + "' does not exist"));
    write_tables({{"a\tm1"}, {"m1\ts1"}, {"s1\tx"}});
    // A missing relation table fails the run even with the others there.
    DamoTableCompleter noRelation(path("m.tsv").c_str(), path("no-r").c_str(), path("s.tsv").c_str(), 1, 0, 1,
                                  0, 2, 2, 2, "inner", nullptr, 0, nullptr, 0);
    rep_.clear();
    EXPECT_EQ(noRelation.run(&rep_), -1);
    EXPECT_TRUE(rep_.has("Cannot execute table completer run: One or more input files are missing."));
    EXPECT_FALSE(std::filesystem::exists(path("m.tsv.comp")));
    DamoTableCompleter wide(path("m.tsv").c_str(), path("r.tsv").c_str(), path("s.tsv").c_str(), 2, 0, 1, 0,
                            2, 2, 2, "inner", nullptr, 0, nullptr, 0);
    EXPECT_EQ(wide.run(&rep_), -1);
    EXPECT_TRUE(rep_.has("Refused table completer configuration: master index outside its table"));
    const int badIds[] = {0, 5};
    DamoTableCompleter ids(path("m.tsv").c_str(), path("r.tsv").c_str(), path("s.tsv").c_str(), 1, 0, 1, 0, 2,
                           2, 2, "inner", badIds, 2, nullptr, 0);
    EXPECT_EQ(ids.run(&rep_), -1);
    write_file(path("m.tsv.comp"), "old master\n");
    write_file(path("r.tsv.comp"), "old relation\n");
    std::filesystem::create_directory(path("s.tsv.comp"));  // cannot be replaced by a file
    DamoTableCompleter blocked(path("m.tsv").c_str(), path("r.tsv").c_str(), path("s.tsv").c_str(), 1, 0, 1,
                               0, 2, 2, 2, "inner", nullptr, 0, nullptr, 0);
    EXPECT_EQ(blocked.run(&rep_), -1);
    EXPECT_EQ(read_file(path("m.tsv.comp")), "old master\n");
    EXPECT_EQ(read_file(path("r.tsv.comp")), "old relation\n");
    std::filesystem::remove(path("s.tsv.comp"));
    DamoTableCompleter fine(path("m.tsv").c_str(), path("r.tsv").c_str(), path("s.tsv").c_str(), 1, 0, 1, 0,
                            2, 2, 2, "inner", nullptr, 0, nullptr, 0);
    ASSERT_EQ(fine.run(&rep_), 0);
    EXPECT_EQ(read_file(path("m.tsv.comp")), "a\tm1\n");
    EXPECT_EQ(read_file(path("s.tsv.comp")), "s1\tx\n");
}

}  // namespace
