// The table completer against a main base: unchanged masters left out,
// "<UNKNOWN>" fields completed from the base, the relations of changed and
// deleted masters written again, the deletion files and the deletion set
// the run leaves for a session.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ace/core/exception.h"
#include "damo/maintain/completer_test_support.h"
#include "damo/maintain/table_completer.h"
#include "dast/base/dast_base.h"
#include "dast/base/dast_test_support.h"
#include "dast/method/dare_delset.h"
#include "dast/method/dast_info_list.h"

namespace {

class CompleterMainBaseTest : public DamoCompleterTest {
  protected:
    // A main base of completed records name, city, mid, kind, sid, street
    // (record ids in line order from 1).
    void build_base(const std::vector<std::string>& records) {
        write_lines("base.tsv", records);
        const char* names[] = {"name", "city", "mid", "kind", "sid", "street"};
        const char* t = "advanced|changing|full|original";
        const char* types[] = {t, t, t, t, t, t};
        dast_build_tsv_base(&base_, names, types, 6, dir_, path("base.tsv"), int(records.size()));
    }
    std::unique_ptr<DamoTableCompleter> completer() {
        auto c = std::make_unique<DamoTableCompleter>(path("m.tsv").c_str(), path("r.tsv").c_str(),
                                                      path("s.tsv").c_str(), 2, 0, 2, 0, 3, 3, 2, "inner",
                                                      nullptr, 0, nullptr, 0);
        EXPECT_EQ(c->set_main_base(base_.get()), 0);
        return c;
    }
    static std::vector<uint32_t> ids(const std::set<uint32_t>& s) { return {s.begin(), s.end()}; }
    // The deletion set as read back.
    std::vector<uint32_t> read_delset(const std::string& file) {
        DastInfoList list;
        AceAttach arena;
        EXPECT_GE(dare_read_delset(file.c_str(), &list, &arena, &rep_), 0);
        return dast_values(list);
    }

    DastBasePtr base_;
};

const std::vector<std::string> kBase = {
    "n1\tc1\tm1\tka\ts1\tst1", "n1\tc1\tm1\tkb\ts2\tst2", "n1\tc1\tm1\tkc\ts3\tst3",
    "n2\tc2\tm2\tka\ts1\tst1", "n3\tc3\tm3\tkb\ts2\tst2", "n4\tc4\tm4\tkc\ts3\tst3",
};

TEST_F(CompleterMainBaseTest, ChangedAndUnchangedMasters) {
    build_base(kBase);
    // m2 as in the base and named by no relation; m3 with a new city and
    // its name left to the base; a changed relation of m4.
    write_tables({{"n2\tc2\tm2", "<UNKNOWN>\tc9\tm3"}, {"m4\tkz\ts3"}, {}});
    auto c = completer();
    EXPECT_EQ(base_->refCount.load(), 2);
    ASSERT_EQ(c->run(&rep_), 0) << rep_.text();
    EXPECT_EQ(read_file(path("m.tsv.comp")), "n3\tc9\tm3\nn4\tc4\tm4\n");
    EXPECT_EQ(read_file(path("r.tsv.comp")), "m3\tkb\ts2\nm4\tkz\ts3\n");
    EXPECT_EQ(read_file(path("s.tsv.comp")), "s2\tst2\ns3\tst3\n");
    EXPECT_EQ(ids(c->rewritten_set()), (std::vector<uint32_t>{5, 6}));
    EXPECT_TRUE(
        rep_.has("Starting to process a total of 2 relation entries (1 from relation file, 1 from "
                 "incremental updates on sub tables)"));
    EXPECT_FALSE(rep_.has("does not exist"));
    EXPECT_EQ(c->dump_delset(path("set.del.bin").c_str(), &rep_), 2);
    EXPECT_EQ(read_delset(path("set.del.bin")), (std::vector<uint32_t>{5, 6}));
    c.reset();
    EXPECT_EQ(base_->refCount.load(), 1);
}

TEST_F(CompleterMainBaseTest, DeletedMasterRewritesItsRelations) {
    build_base(kBase);
    write_tables({{}, {}, {}});
    write_file(path("mdel"), "m1\n");
    auto c = completer();
    ASSERT_EQ(c->delete_entries(path("mdel").c_str(), nullptr, path("missing-sdel").c_str(), &rep_), 0);
    EXPECT_TRUE(
        rep_.has("Processed 1 lines in deletion file '" + path("mdel") + "' which affected 3 records"));
    EXPECT_EQ(ids(c->master_del_set()), (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(ids(c->rewritten_set()), (std::vector<uint32_t>{1, 2, 3}));
    ASSERT_EQ(c->run(&rep_), 0);
    // The three relations again, now with an artificial master.
    EXPECT_EQ(read_file(path("r.tsv.comp")), "m1\tka\ts1\nm1\tkb\ts2\nm1\tkc\ts3\n");
    EXPECT_EQ(read_file(path("m.tsv.comp")), "\t\tm1\n");
    EXPECT_EQ(read_file(path("s.tsv.comp")), "s1\tst1\ns2\tst2\ns3\tst3\n");
    EXPECT_EQ(rep_.count("master key 'm1' does not exist"), 1);  // made once, then found
    EXPECT_EQ(c->dump_delset(path("d.del.bin").c_str(), &rep_), 3);
    EXPECT_EQ(read_delset(path("d.del.bin")), (std::vector<uint32_t>{1, 2, 3}));
}

TEST_F(CompleterMainBaseTest, DeletionFilesAndDeletionSets) {
    // m9 is held by records 3 and 9; its relation to sA is deleted too.
    build_base({"n1\tc1\tm1\tk\ts1\tst1", "n1\tc1\tm1\tk\ts2\tst2", "n9\tc9\tm9\tk\tsA\tstA",
                "n2\tc2\tm2\tk\ts1\tst1", "n3\tc3\tm3\tk\ts1\tst1", "n4\tc4\tm4\tk\ts1\tst1",
                "n5\tc5\tm5\tk\ts1\tst1", "n6\tc6\tm6\tk\ts1\tst1", "n9\tc9\tm9\tk\tsB\tstB",
                "n7\tc7\tm7\tk\ts2\tst2"});
    write_tables({{}, {}, {}});
    // The relation file: a line with one field too many, the deletion, an
    // empty line and a line after it that is not applied.
    write_file(path("mdel"), "m9\n");
    write_file(path("rdel"), "m1\ts1\tx\nm9\tsA\n\nm7\ts2\n");
    auto c = completer();
    ASSERT_EQ(c->delete_entries(path("mdel").c_str(), path("rdel").c_str(), nullptr, &rep_), 0);
    EXPECT_TRUE(rep_.has("Error in line 0 of deletion file '" + path("rdel") +
                         "'. Expected 2 fields but line contains 3. Skipping line."));
    EXPECT_TRUE(
        rep_.has("Processed 1 lines in deletion file '" + path("rdel") + "' which affected 1 records"));
    EXPECT_TRUE(
        rep_.has("Ignored 1 lines after the first empty line of deletion file '" + path("rdel") + "'"));
    EXPECT_EQ(ids(c->master_del_set()), (std::vector<uint32_t>{3, 9}));
    EXPECT_EQ(ids(c->relation_del_set()), (std::vector<uint32_t>{3}));
    EXPECT_EQ(ids(c->rewritten_set()), (std::vector<uint32_t>{9}));
    ASSERT_EQ(c->dump_delset(path("x.del.bin").c_str(), &rep_), 2);
    const std::string two("\x02\0\0\0\0\0\0\0\x03\0\0\0\x09\0\0\0", 16);
    EXPECT_EQ(read_file(path("x.del.bin")), two);
    EXPECT_EQ(read_delset(path("x.del.bin")), (std::vector<uint32_t>{3, 9}));
    EXPECT_TRUE(rep_.has("Dumping a deletion set with 2 records"));

    // Nothing deleted: the 4-byte file of 0.
    auto empty = completer();
    EXPECT_EQ(empty->dump_delset(path("e.del.bin").c_str(), &rep_), 0);
    EXPECT_EQ(read_file(path("e.del.bin")), std::string(4, '\0'));
    EXPECT_TRUE(read_delset(path("e.del.bin")).empty());
    // A missing relation deletion file throws; no main base refuses.
    EXPECT_THROW(empty->delete_entries(nullptr, path("missing").c_str(), nullptr, &rep_), AceException);
    DamoTableCompleter alone(path("m.tsv").c_str(), path("r.tsv").c_str(), path("s.tsv").c_str(), 2, 0, 2, 0,
                             3, 3, 2, "inner", nullptr, 0, nullptr, 0);
    EXPECT_EQ(alone.delete_entries(path("mdel").c_str(), nullptr, nullptr, &rep_), -1);
    EXPECT_TRUE(rep_.has("Cannot delete entries: No main base specified"));
    EXPECT_EQ(alone.dump_delset(path("n.del.bin").c_str(), &rep_), -1);
    EXPECT_TRUE(rep_.has("Cannot dump deletion set: No main base specified"));
    EXPECT_EQ(empty->dump_delset(path("no-dir/n.del.bin").c_str(), &rep_), -1);
}

}  // namespace
