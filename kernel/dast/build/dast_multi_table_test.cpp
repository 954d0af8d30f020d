// The multi-table build over generated master, relation and slave files: its
// records against the sqlite3 join of the same files, the failures of bad
// input, the debug tables and the state every exit leaves.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>

#include "ace/core/tracer.h"
#include "dast/base/dast_base_field.h"
#include "dast/build/dast_multi_table_test_support.h"
#include "dast/method/dast_field_flags.h"
#include "dast/method/dast_parallel_resource.h"

namespace {

using MultiTable = DastMultiTableTest;

// Restores the build worker count a test changes.
struct WorkerCount {
    explicit WorkerCount(int n) : previous(DastParallelResource::get_build_worker_threads()) {
        DastParallelResource::set_build_worker_threads(n);
    }
    ~WorkerCount() { DastParallelResource::set_build_worker_threads(previous); }
    int previous;
};

TEST_F(MultiTable, RecordsEqualSqlJoin) {
    // One and three build workers give the same base.
    for (int threads : {1, 3}) {
        WorkerCount workers(threads);
        write_tables(generate(40, 25, false, 57), false);
        AceCollectReporter rep;
        ASSERT_EQ(build({"sid"}, &rep), 0) << rep.text();
        const std::vector<std::string> want = sql("SELECT " + columns() + " FROM j ORDER BY rid");
        ASSERT_GT(want.size(), 40u);
        EXPECT_EQ(records(), want) << threads;
        EXPECT_FALSE(sql("SELECT rid FROM j WHERE street = 'street-late'").empty());  // the later slave line
        // The unknown master's lines are left out; every master field shares
        // the master interval map, the others do not.
        EXPECT_EQ(sql("SELECT COUNT(*) FROM r WHERE mid = 'm9999'"), std::vector<std::string>{"4"});
        EXPECT_EQ(base_->masterIntervalFields, 7u);
        EXPECT_NE(base_->masterInterval, nullptr);
        for (int i = 0; i < base_->get_num_fields(); ++i)
            EXPECT_EQ((base_->get_field(i)->fieldType & DastFieldFlags::FOREIGN_INFO_MAP) != 0, i < 3) << i;
        EXPECT_EQ(base_->get_num_fields(), 6);
        EXPECT_EQ(DastParallelResource::get_build_worker_threads(), threads);
        EXPECT_FALSE(rep.has("ERROR")) << rep.text();
    }
}

TEST_F(MultiTable, StoredBaseKeepsTheJoin) {
    write_tables(generate(20, 12, false, 8), false);
    AceCollectReporter rep;
    ASSERT_EQ(build({"sid"}, &rep), 0) << rep.text();
    const std::string file = path("multi.bin");
    ASSERT_EQ(base_->dump(file.c_str()), 0);
    for (int mode : {0, 1}) {
        base_.reset(new DastBase);
        ASSERT_EQ(base_->load(file.c_str(), mode), 0) << mode << defaults_.text();
        EXPECT_EQ(base_->masterIntervalFields, 7u);
        EXPECT_EQ(records(), sql("SELECT " + columns() + " FROM j ORDER BY rid")) << mode;
    }
}

TEST_F(MultiTable, SecondOptimizedRelationFieldIsReset) {
    // Three relation columns, kind and sid both OPTIMIZED: kind orders the
    // masters' lines (ties in file order), sid is built CHANGING.
    write_tables(generate(30, 20, true, 11), true);
    AceCollectReporter rep;
    ASSERT_EQ(build({"kind", "sid"}, &rep), 0) << rep.text();
    EXPECT_TRUE(
        rep.has("Relation table field 'sid' is configured as OPTIMIZED. Only a single field on the "
                "relation table may be optimized. Resetting field to CHANGING"))
        << rep.text();
    EXPECT_EQ(rep.count("is configured as OPTIMIZED"), 1);
    EXPECT_EQ(base_->get_field(4)->fieldType & DastFieldFlags::INTERVAL, 0u);
    EXPECT_NE(base_->get_field(3)->fieldType & DastFieldFlags::INTERVAL, 0u);
    EXPECT_EQ(records(), sql("SELECT " + columns() + " FROM j ORDER BY rid"));
}

TEST_F(MultiTable, OptimizedSlaveFieldIsReset) {
    write_tables(generate(10, 8, false, 5), false);
    AceCollectReporter rep;
    ASSERT_EQ(build({"sid", "zip"}, &rep), 0) << rep.text();
    EXPECT_TRUE(
        rep.has("Slave table field 'zip' is configured as OPTIMIZED. Only fields on master table may be "
                "optimized. Resetting field to CHANGING"))
        << rep.text();
    EXPECT_EQ(records(), sql("SELECT " + columns() + " FROM j ORDER BY rid"));
}

TEST_F(MultiTable, WithoutSlaveTable) {
    Tables t = generate(12, 9, false, 3);
    write_tables(t, false);
    AceCollectReporter rep;
    // Only the master and relation fields.
    const char* names5[] = {"name", "city", "mid", "sid"};
    base_.reset(new DastBase(names5, 4, nullptr, nullptr, dir_.c_str(), "utf-8", 0, 0, "1.0", 0, 0));
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(
            base_->assign(
                names5[i], i == 3 ? "advanced|optimized|full|original" : "advanced|changing|full|original",
                10, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, -1, &rep, 0),
            i);
    ASSERT_EQ(base_->make_multi_table("mid", 3, path("relation.tsv").c_str(), 2, nullptr, nullptr, 0,
                                      path("master.tsv").c_str(), "NONE", nullptr, nullptr, &rep),
              0)
        << rep.text();
    EXPECT_EQ(records(), sql("SELECT name, city, mid, sid FROM j ORDER BY rid"));
}

// Input faults: each fails the build with its message, and every exit leaves
// all fields in view and the worker count as it was.
TEST_F(MultiTable, BadInputFailsTheBuild) {
    struct Case {
        const char* what;
        std::string message;
        void (*spoil)(Tables*);
    };
    const Case cases[] = {
        {"a master without relation lines", "ERROR: No bucket found for master ID 'm0007'",
         [](Tables* t) {
             std::erase_if(t->relation, [](const std::string& l) { return l.rfind("m0007\t", 0) == 0; });
         }},
        {"a master table out of ID order", "the master table must be ordered by its ID",
         [](Tables* t) { std::swap(t->master[2], t->master[5]); }},
        {"a master ID given twice", "holds 12 IDs for 13 master records",
         [](Tables* t) { t->master.push_back(t->master[3]); }},
        {"a relation line with another number of columns", "Wrong number of fields in line",
         [](Tables* t) {
             *std::find_if(t->relation.begin(), t->relation.end(),
                           [](const std::string& l) { return l.rfind("m9999", 0) != 0; }) += "\textra";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tables t = generate(12, 9, false, 21);
        c.spoil(&t);
        write_tables(t, false);
        AceTracer::set("MULTI_TABLE_SINGLE_THREAD_RELATION", 1);
        AceTracer::set("MULTI_TABLE_SINGLE_THREAD_SLAVE", 1);
        WorkerCount workers(3);
        AceCollectReporter rep;
        defaults_.clear();
        EXPECT_EQ(build({"sid"}, &rep), -1);
        EXPECT_TRUE(rep.has(c.message) || defaults_.has(c.message)) << rep.text() << defaults_.text();
        EXPECT_EQ(base_->get_num_fields(), 6);
        EXPECT_EQ(DastParallelResource::get_build_worker_threads(), 3);
        AceTracer::set("MULTI_TABLE_SINGLE_THREAD_RELATION", 0);
        AceTracer::set("MULTI_TABLE_SINGLE_THREAD_SLAVE", 0);
    }
}

TEST_F(MultiTable, MissingSlaveRowNamesTheRecord) {
    Tables t = generate(12, 9, false, 21);
    write_tables(t, false);
    // The slave ID of the base's record 5 loses its line: record 5 is the
    // first without one when no earlier record shares the ID.
    const std::vector<std::string> sids = sql("SELECT sid FROM j ORDER BY rid");
    std::string sid;
    size_t first = 0;
    for (size_t i = 0; i < sids.size() && sid.empty(); ++i)
        if (std::count(sids.begin(), sids.begin() + long(i), sids[i]) == 0 && i >= 4) {
            sid = sids[i];
            first = i + 1;
        }
    ASSERT_FALSE(sid.empty());
    std::erase_if(t.slave, [&](const std::string& l) { return l.rfind(sid + "\t", 0) == 0; });
    write_tables(t, false);
    AceCollectReporter rep;
    EXPECT_EQ(build({"sid"}, &rep), -1);
    EXPECT_TRUE(
        rep.has("No file offset into slave input file found for record " + std::to_string(first) + "."))
        << rep.text();
}

TEST_F(MultiTable, BadLayoutIsRefused) {
    write_tables(generate(6, 4, false, 9), false);
    struct Case {
        const char* master_id;
        int M, R, offset;
        const char* slave_id;
    };
    const Case cases[] = {
        {"city", 3, 2, 3, "sid"},       // the master ID is not the last master field
        {"mid", 3, 2, 4, "sid"},        // the slave offset is not the last relation field
        {"mid", 3, 2, 3, "zip"},        // the slave ID is not the field at the offset
        {"mid", 3, 5, 3, "sid"},        // more relation columns than fields
        {"mid", 0, 2, 3, "sid"},        // no master field
        {"mid", 3, 1, 3, "sid"},        // no relation field
        {"mid", INT_MAX, 2, 3, "sid"},  // counts whose sum is beyond an int
        {"mid", 3, INT_MAX, 3, "sid"}, {nullptr, 3, 2, 3, "sid"},
    };
    for (const Case& c : cases) {
        AceCollectReporter rep;
        build({}, &rep);
        base_->clean();
        EXPECT_EQ(base_->make_multi_table(c.master_id, c.M, path("relation.tsv").c_str(), c.R, c.slave_id,
                                          path("slave.tsv").c_str(), c.offset, path("master.tsv").c_str(),
                                          "NONE", nullptr, nullptr, &rep),
                  -1)
            << c.M << " " << c.R << " " << c.offset;
        EXPECT_EQ(base_->get_num_fields(), 6);
    }
    // A missing relation file, a missing slave file (without a reporter).
    for (const char* relation : {"none.tsv", "relation.tsv"}) {
        AceCollectReporter rep;
        build({}, &rep);
        base_->clean();
        const std::string slave = path(std::strcmp(relation, "none.tsv") ? "none.tsv" : "slave.tsv");
        EXPECT_EQ(base_->make_multi_table("mid", 3, path(relation).c_str(), 2, "sid", slave.c_str(), 3,
                                          path("master.tsv").c_str(), "NONE", nullptr, nullptr,
                                          std::strcmp(relation, "none.tsv") ? nullptr : &rep),
                  -1)
            << relation;
    }
}

TEST_F(MultiTable, DebugTablesGoToTheCacheDirectoryForTheOwnerOnly) {
    write_tables(generate(8, 6, false, 13), false);
    const std::string cache = path("cache");
    std::filesystem::create_directory(cache);
    AceTracer::set("MUTLI_TABLE_DEBUG_TABLES", 1);
    AceCollectReporter rep;
    ASSERT_EQ(build({"sid"}, &rep, true, cache.c_str()), 0) << rep.text();
    // The master table as read, the relation and slave lines in record order.
    EXPECT_EQ(read_file(cache + "/tables.master.debug.txt"), read_file(path("master.tsv")));
    std::string relation, slave;
    for (const std::string& l : sql("SELECT mid, sid FROM j ORDER BY rid")) {
        relation += l.substr(0, l.find('|')) + "\t" + l.substr(l.find('|') + 1) + "\n";
        slave += sql("SELECT sid, street, zip FROM s WHERE sid = '" + l.substr(l.find('|') + 1) +
                     "' ORDER BY rowid DESC LIMIT 1")[0] +
                 "\n";
    }
    std::replace(slave.begin(), slave.end(), '|', '\t');
    EXPECT_EQ(read_file(cache + "/tables.relation.debug.txt"), relation);
    EXPECT_EQ(read_file(cache + "/tables.slave.debug.txt"), slave);
    for (const char* name :
         {"tables.master.debug.txt", "tables.relation.debug.txt", "tables.slave.debug.txt"}) {
        struct stat st {};
        ASSERT_EQ(stat((cache + "/" + name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
        EXPECT_FALSE(std::filesystem::exists(name)) << "written into the working directory: " << name;
    }
    // An existing table is never overwritten (the build goes on); without a
    // cache directory the tables go to the access directory.
    write_file(cache + "/tables.master.debug.txt", "keep\n");
    std::filesystem::remove(cache + "/tables.relation.debug.txt");
    AceCollectReporter again;
    ASSERT_EQ(build({"sid"}, &again, true, cache.c_str()), 0) << again.text();
    EXPECT_EQ(read_file(cache + "/tables.master.debug.txt"), "keep\n");
    EXPECT_TRUE(again.has("Debug table '" + cache + "/tables.master.debug.txt' not written")) << again.text();
    EXPECT_EQ(read_file(cache + "/tables.relation.debug.txt"), relation);
    AceCollectReporter plain;
    ASSERT_EQ(build({"sid"}, &plain), 0) << plain.text();
    EXPECT_EQ(read_file(path("tables.relation.debug.txt")), relation);
    AceTracer::set("MUTLI_TABLE_DEBUG_TABLES", 0);
}

}  // namespace
