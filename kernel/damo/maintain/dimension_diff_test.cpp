// Dimension and relation diffs: cascading-deletion patterns of master and
// slave tables, wildcard deletions expanded into the keys a relation diff
// inserted and the main base's records, the debug file, and the positions
// of the master and slave ids.
#include "damo/maintain/dimension_diff.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ace/core/test_support.h"
#include "dast/base/dast_base.h"
#include "dast/base/dast_test_support.h"

namespace {

class DimensionDiffTest : public AceTempDirTest {
  protected:
    // Reads diff text into d.
    void add(DamoDiff* d, const std::string& name, const std::string& text) {
        write_file(path(name.c_str()), text);
        ASSERT_EQ(d->add_diff(path(name.c_str()).c_str(), &rep_), 0);
    }
    AceCollectReporter rep_;
};

TEST_F(DimensionDiffTest, CascadingPatterns) {
    const int own[] = {0}, relation[] = {0, 2};
    struct Case {
        const char* table;
        const char* want;
    };
    for (const Case& c : {Case{"master", "5\t\t*\n4\t\t*\n"}, Case{"sLaVe", "*\t\t5\n*\t\t4\n"}}) {
        SCOPED_TRACE(c.table);
        DamoDimensionDiff d(own, 1, 2, 0, 0);
        ASSERT_EQ(d.init_dimension_diff(c.table, 3, relation, 2), 0);
        add(&d, "dim", "<del>\t4\tx\n6\ty\n5\t\n");
        EXPECT_EQ(d.add_cascading_deletions(path("casc").c_str()), 2);
        EXPECT_EQ(read_file(path("casc")), c.want);
        // The list is cleared: nothing more, no file.
        std::filesystem::remove(path("casc"));
        EXPECT_EQ(d.add_cascading_deletions(path("casc").c_str()), 0);
        EXPECT_FALSE(std::filesystem::exists(path("casc")));
    }
    // Only the classes named answer; relation ids beyond the record.
    DamoDiff plain(own, 1, 2, 0, 0);
    EXPECT_EQ(plain.init_dimension_diff("master", 3, relation, 2), -1);
    EXPECT_EQ(plain.add_cascading_deletions(path("casc").c_str()), -1);
    EXPECT_EQ(plain.init_relation_diff(nullptr, 2, 2, 1, 0), -1);
    EXPECT_EQ(plain.set_debug_file(path("dbg").c_str()), -1);
    DamoDimensionDiff d(own, 1, 2, 0, 0);
    EXPECT_EQ(d.init_dimension_diff("master", 2, relation, 2), -1);
    EXPECT_EQ(d.init_relation_diff(nullptr, 2, 2, 1, 0), -1);
}

// A relation diff over the relation table (mid, kind, sid; keys mid and
// sid) of a main base whose records are name, mid, kind, sid, street.
TEST_F(DimensionDiffTest, RelationDiffAgainstMainBase) {
    const std::string completed = path("completed.tsv");
    write_file(completed, "n1\tm4\ta\ts1\tst1\nn1\tm4\tb\ts2\tst2\nn2\tm5\ta\ts1\tst1\n");
    const char* names[] = {"name", "mid", "kind", "sid", "street"};
    const char* t = "advanced|changing|full|original";
    const char* types[] = {t, t, t, t, t};
    DastBasePtr base;
    dast_build_tsv_base(&base, names, types, 5, dir_, completed, 3);
    const int ids[] = {0, 2};
    for (bool debug : {true, false}) {
        SCOPED_TRACE(debug);
        rep_.clear();
        write_file(path("relation.tsv"), "m4\ta\ts1\nm4\tb\ts2\nm5\ta\ts1\n");
        DamoRelationDiff r(ids, 2, 3, 0, 0);
        ASSERT_EQ(r.init_relation_diff(base.get(), 2, 3, 1, 0), 0);
        EXPECT_EQ(base->refCount.load(), 2);
        EXPECT_EQ(r.init_relation_diff(base.get(), 2, 3, 1, 0), -1);
        if (debug) {
            ASSERT_EQ(r.set_debug_file(path("debug").c_str()), 0);
        }
        ASSERT_EQ(r.file_io().insert(path("relation.tsv").c_str(), path("relation.out").c_str()), 0);
        ASSERT_EQ(r.set_del_file(path("del").c_str()), 0);
        // Its own lines first (an insertion for master 4, one removed again
        // for master 5), then the cascading deletion of master 4; both "*"
        // removes nothing.
        add(&r, "own", "m4\tc\ts9\nm6\tc\ts1\nm5\tc\ts7\n<del>\tm5\t\ts7\n");
        add(&r, "casc", "m4\t\t*\n*\t\t*\n");
        ASSERT_EQ(r.update(&rep_), 0);
        EXPECT_EQ(read_file(path("relation.out")), "m5\ta\ts1\nm6\tc\ts1\n");
        EXPECT_EQ(read_file(path("del")), "m4\ts1\nm4\ts2\nm4\ts9\nm5\ts7\n");
        if (debug) {
            EXPECT_EQ(read_file(path("debug")), "m4\tc\ts9\nm4\ta\ts1\nm4\tb\ts2\n");
        } else {
            // Once for the removed key, once for the base query.
            EXPECT_EQ(
                rep_.count("Trying to write debug info for relation dif but no debug file is configured"), 2);
        }
        std::filesystem::remove(path("debug"));
    }
    EXPECT_EQ(base->refCount.load(), 1);
}

TEST_F(DimensionDiffTest, PositionsAndUninitialisedWildcards) {
    // The slave id counted back from the last field: index 1 of 3 fields is
    // field 1.
    const int ids[] = {0, 2};
    DamoRelationDiff r(ids, 2, 3, 0, 0);
    EXPECT_EQ(r.init_relation_diff(nullptr, 2, 3, 4, 0), -1);  // master position 3
    EXPECT_EQ(r.init_relation_diff(nullptr, 2, 3, 0, 0), -1);  // master position -1
    EXPECT_EQ(r.init_relation_diff(nullptr, 2, 3, 1, 3), -1);  // slave position -1
    EXPECT_EQ(r.init_relation_diff(nullptr, 2, 2, 1, 0), -1);  // not the record width
    ASSERT_EQ(r.init_relation_diff(nullptr, 2, 3, 1, 1), 0);
    write_file(path("rel"), "");
    ASSERT_EQ(r.file_io().insert(path("rel").c_str(), path("rel.out").c_str()), 0);
    ASSERT_EQ(r.set_del_file(path("del").c_str()), 0);
    add(&r, "own", "m1\tk1\ts1\nm2\tk2\ts2\n");
    add(&r, "slave", "<del>\t*\tk1\t*\n");
    ASSERT_EQ(r.update(&rep_), 0);
    EXPECT_EQ(read_file(path("rel.out")), "m2\tk2\ts2\n");
    EXPECT_EQ(read_file(path("del")), "m1\ts1\n");

    // Without init a "*" is an ordinary value of the key.
    DamoRelationDiff plain(ids, 2, 3, 0, 0);
    write_file(path("rel2"), "m4\tx\t*\nm4\tx\ts1\n");
    ASSERT_EQ(plain.file_io().insert(path("rel2").c_str(), path("rel2.out").c_str()), 0);
    ASSERT_EQ(plain.set_del_file(path("del2").c_str()), 0);
    add(&plain, "star", "<del>\tm4\t\t*\n");
    ASSERT_EQ(plain.update(&rep_), 0);
    EXPECT_EQ(read_file(path("rel2.out")), "m4\tx\ts1\n");
    EXPECT_EQ(read_file(path("del2")), "m4\t*\n");
}

}  // namespace
