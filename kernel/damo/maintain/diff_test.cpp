// Difference files: the fixtures of the update byte for byte (implicit
// deletion on and off, purge, "<del>" lines, wrong widths, cyclic parts),
// generated data and differences against the same semantics in sqlite3,
// and the targets that stay untouched when an update fails or never runs.
#include "damo/maintain/diff.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/test_support.h"

namespace {

class DiffTest : public AceTempDirTest {
  protected:
    // A diff over id field 0 of 3 fields with one part data -> out and both
    // delete files.
    std::unique_ptr<DamoDiff> one_part(int purge, int implicit, const std::string& data) {
        const int ids[] = {0};
        auto d = std::make_unique<DamoDiff>(ids, 1, 3, purge, implicit);
        write_file(path("data"), data);
        EXPECT_EQ(d->file_io().insert(path("data").c_str(), path("out").c_str()), 0);
        EXPECT_EQ(d->set_del_file(path("del").c_str()), 0);
        EXPECT_EQ(d->set_explicit_del_file(path("xdel").c_str()), 0);
        return d;
    }
    int apply(DamoDiff* d, const std::string& diff) {
        write_file(path("diff"), diff);
        EXPECT_EQ(d->add_diff(path("diff").c_str(), &rep_), 0);
        return d->update(&rep_);
    }
    AceCollectReporter rep_;
};

TEST_F(DiffTest, FixturesByteForByte) {
    struct Case {
        const char* name;
        int purge, implicit;
        const char* data;
        const char* diff;
        const char* out;
        const char* del;
        const char* xdel;
    };
    const Case cases[] = {
        {"implicit", 0, 1, "7\ta\tb\n8\tc\td\n9\te\tf\n", "7\tx\ty\n<del>\t9\t\t\n", "8\tc\td\n7\tx\ty\n",
         "7\n9\n", "9\n"},
        {"no implicit", 0, 0, "7\ta\tb\n8\tc\td\n9\te\tf\n", "7\tx\ty\n<del>\t9\t\t\n",
         "7\ta\tb\n8\tc\td\n7\tx\ty\n", "9\n", "9\n"},
        // 5 with empty other fields deletes; a deletion then an insertion.
        {"implicit deletion", 0, 0, "5\ta\tb\n6\tc\td\n", "5\t\t\n<del>\t6\tq\tq\n6\tn\tm\n", "6\tn\tm\n",
         "5\n6\n", "5\n6\n"},
        // A four-field line without "<del>" is skipped; an empty data line is
        // dropped; the line after it stays.
        {"widths", 0, 0, "1\ta\tb\n\n2\tc\td\n", "3\tx\ty\tz\n2\t\t\n", "1\ta\tb\n", "2\n", "2\n"},
        {"purge", 1, 1, "7\ta\tb\n9\te\tf\n", "7\tx\ty\n<del>\t9\t\t\n", "7\tx\ty\n", "", ""},
        // Insertions of one key accumulate without implicit deletion.
        {"accumulate", 0, 0, "4\ta\tb\n", "4\tb\tc\n4\tc\td\n", "4\ta\tb\n4\tb\tc\n4\tc\td\n", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rep_.clear();
        auto d = one_part(c.purge, c.implicit, c.data);
        ASSERT_EQ(apply(d.get(), c.diff), 0);
        EXPECT_EQ(read_file(path("out")), c.out);
        EXPECT_EQ(read_file(path("del")), c.del);
        EXPECT_EQ(read_file(path("xdel")), c.xdel);
        EXPECT_EQ(d->update(&rep_), -1);  // used up
        EXPECT_THROW(d->add_diff(path("diff").c_str(), &rep_), AceException);
    }
}

TEST_F(DiffTest, MessagesWidthsAndParts) {
    auto d = one_part(0, 0, "1\ta\tb\n\n2\tc\td\n");
    EXPECT_EQ(d->set_del_file(path("other").c_str()), 1);  // the first stays in use
    EXPECT_FALSE(std::filesystem::exists(path("other")));
    ASSERT_EQ(apply(d.get(), "3\tx\ty\tz\n2\t\t\n"), 0);
    EXPECT_TRUE(
        rep_.has("Ignored record 0 in dif file " + path("diff") + ": 4 fields instead of 3 expected\n"));
    EXPECT_TRUE(rep_.has("Added 2 difference lines from file '" + path("diff") + "'\n"));
    EXPECT_TRUE(
        rep_.has("Wrong number of fields found in record 1 when applying diffs (found 1, expected 3)"));
    EXPECT_TRUE(rep_.has("Dropped 1 records of a wrong width when applying diffs\n"));
    EXPECT_TRUE(
        rep_.has("Updated 3 lines from input '" + path("data") + "' to output '" + path("out") + "'\n"));
    EXPECT_TRUE(rep_.has("Processed 1 remaining difference lines\n"));

    // Three parts: the remaining lines go to parts 1, 2, 0, 1.
    const int ids[] = {1};
    DamoDiff three(ids, 1, 2, 0, 1);
    for (int p = 0; p < 3; ++p) {
        const std::string in = path(("in" + std::to_string(p)).c_str());
        write_file(in, "");
        ASSERT_EQ(three.file_io().insert(in.c_str(), path(("part" + std::to_string(p)).c_str()).c_str()), 0);
    }
    write_file(path("diff3"), "a\tk1\nb\tk2\nc\tk3\nd\tk4\n");
    ASSERT_EQ(three.add_diff(path("diff3").c_str(), &rep_), 0);
    ASSERT_EQ(three.update(&rep_), 0);
    EXPECT_EQ(read_file(path("part0")), "c\tk3\n");
    EXPECT_EQ(read_file(path("part1")), "a\tk1\nd\tk4\n");
    EXPECT_EQ(read_file(path("part2")), "b\tk2\n");

    // The 33rd part is refused; id fields must lie below the width, also
    // beyond 64 fields.
    DamoDiff many(ids, 1, 2, 0, 0);
    for (int p = 0; p <= FileIO::MAX_PARTS; ++p) {
        const std::string in = path(("i" + std::to_string(p)).c_str());
        write_file(in, "");
        const std::string out = path(("o" + std::to_string(p)).c_str());
        if (p < FileIO::MAX_PARTS) {
            ASSERT_EQ(many.file_io().insert(in.c_str(), out.c_str()), 0);
            continue;
        }
        try {
            many.file_io().insert(in.c_str(), out.c_str());
            ADD_FAILURE() << "a 33rd part";
        } catch (const AceException& e) {
            EXPECT_STREQ(e.condition, "Maximum number of file parts exceeded in FileIO::insert");
        }
    }
    EXPECT_THROW(DamoDiff(ids, 1, 1, 0, 0), AceException);
    EXPECT_THROW(DamoDiff(ids, 0, INT_MAX, 0, 0), AceException);  // no room for the split's extra parts
    const int wide[] = {0, 70};
    EXPECT_THROW(DamoDiff(wide, 2, 70, 0, 0), AceException);
    EXPECT_NO_THROW(DamoDiff(wide, 2, 71, 0, 0));
}

// Generated data in 4 parts and differences (insertions, "<del>" lines,
// implicit deletions, repeated keys): the surviving and new records and the
// delete files, as sets, equal the same semantics written in SQL.
TEST_F(DiffTest, GeneratedAgainstSqlite) {
    ASSERT_TRUE(qv_tool_runs({"sqlite3", "-version"})) << "sqlite3 is needed (Debian package sqlite3)";
    for (int implicit : {1, 0}) {
        SCOPED_TRACE(implicit);
        std::mt19937 rng(41 + implicit);
        auto key = [&](int n) { return "k" + std::to_string(n); };
        std::ofstream d(path("d.tsv")), f(path("f.tsv"));
        std::vector<std::ofstream> parts;
        for (int p = 0; p < 4; ++p) parts.emplace_back(path(("p" + std::to_string(p)).c_str()));
        for (int i = 0; i < 400; ++i) {
            // Keys repeat within the data: one key may have several records.
            const std::string line =
                key(int(rng() % 300)) + "\tv" + std::to_string(i) + "\tw" + std::to_string(rng() % 5);
            parts[size_t(i % 4)] << line << '\n';
            d << line << '\n';
        }
        for (auto& p : parts) p.close();
        d.close();
        std::string diff;
        for (int seq = 0; seq < 300; ++seq) {
            const std::string k = key(int(rng() % 350));
            const unsigned kind = rng() % 4;
            if (kind == 0) {
                diff += "<del>\t" + k + "\tjunk\t\n";
                f << seq << "\t1\t" << k << "\t\t\n";
            } else if (kind == 1) {
                diff += k + "\t\t\n";
                f << seq << "\t1\t" << k << "\t\t\n";
            } else {
                const std::string rest = "n" + std::to_string(seq) + "\tx";
                diff += k + "\t" + rest + "\n";
                f << seq << "\t0\t" << k << "\t" << rest << "\n";
            }
        }
        f.close();
        const int ids[] = {0};
        DamoDiff dd(ids, 1, 3, 0, implicit);
        for (int p = 0; p < 4; ++p)
            ASSERT_EQ(dd.file_io().insert(path(("p" + std::to_string(p)).c_str()).c_str(),
                                          path(("q" + std::to_string(p)).c_str()).c_str()),
                      0);
        ASSERT_EQ(dd.set_del_file(path("del").c_str()), 0);
        ASSERT_EQ(dd.set_explicit_del_file(path("xdel").c_str()), 0);
        write_file(path("diff"), diff);
        ASSERT_EQ(dd.add_diff(path("diff").c_str(), &rep_), 0);
        ASSERT_EQ(dd.update(&rep_), 0);
        std::vector<std::string> got;
        for (int p = 0; p < 4; ++p)
            for (const std::string& l : qv_lines(read_file(path(("q" + std::to_string(p)).c_str()))))
                got.push_back(l);
        std::sort(got.begin(), got.end());

        std::filesystem::remove(path("db.sqlite"));
        write_file(
            path("load.sql"),
            "CREATE TABLE d(k TEXT, a TEXT, b TEXT);\nCREATE TABLE f(seq INTEGER, del INTEGER, k TEXT, a "
            "TEXT, b TEXT);\n.mode tabs\n.import " +
                path("d.tsv") + " d\n.import " + path("f.tsv") + " f\n");
        ASSERT_EQ(qv_run_tool({"sqlite3", "-bail", path("db.sqlite")}, path("load.sql"), path("load.out")),
                  0);
        auto sql = [&](const std::string& q) {
            int status = 0;
            std::vector<std::string> out =
                qv_run_lines({"sqlite3", "-separator", "\t", path("db.sqlite"), q}, &status);
            EXPECT_EQ(status, 0) << q;
            return out;
        };
        // With implicit deletion the last line of a key decides; without it a
        // deletion drops the data and the insertions before it.
        const std::string lastDel = "(SELECT MAX(seq) FROM f g WHERE g.k = f.k AND g.del = 1)";
        const std::string records =
            implicit
                ? "SELECT k, a, b FROM d WHERE k NOT IN (SELECT k FROM f) UNION ALL SELECT k, a, b FROM f "
                  "WHERE del = 0 AND seq = (SELECT MAX(seq) FROM f g WHERE g.k = f.k)"
                : "SELECT k, a, b FROM d WHERE k NOT IN (SELECT k FROM f WHERE del = 1) UNION ALL SELECT k, "
                  "a, "
                  "b FROM f WHERE del = 0 AND seq > COALESCE(" +
                      lastDel + ", -1)";
        std::vector<std::string> want = sql(records);
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want);
        // Key order: each key once.
        const std::string explicitKeys = implicit ? "SELECT k FROM f WHERE del = 1 AND seq = (SELECT "
                                                    "MAX(seq) FROM f g WHERE g.k = f.k) ORDER BY k"
                                                  : "SELECT DISTINCT k FROM f WHERE del = 1 ORDER BY k";
        EXPECT_EQ(qv_lines(read_file(path("xdel"))), sql(explicitKeys));
        EXPECT_EQ(qv_lines(read_file(path("del"))),
                  sql(implicit ? "SELECT DISTINCT k FROM f ORDER BY k" : explicitKeys));
    }
}

// The targets change only on a successful update: a failed add_diff, an
// object destroyed without update, and outputs that are the input.
TEST_F(DiffTest, TargetsKeptUnlessUpdated) {
    const std::string data = path("data"), out = path("out"), del = path("del"), xdel = path("xdel");
    write_file(data, "1\ta\tb\n");
    write_file(out, "old out\n");
    write_file(del, "old del\n");
    write_file(xdel, "old xdel\n");
    const int ids[] = {0};
    {
        DamoDiff d(ids, 1, 3, 0, 1);
        ASSERT_EQ(d.file_io().insert(data.c_str(), out.c_str()), 0);
        ASSERT_EQ(d.set_del_file(del.c_str()), 0);
        ASSERT_EQ(d.set_explicit_del_file(xdel.c_str()), 0);
        EXPECT_THROW(d.add_diff(path("missing").c_str(), &rep_), AceException);
        EXPECT_THROW(d.add_diff(nullptr, &rep_), AceException);
    }
    EXPECT_EQ(read_file(out), "old out\n");
    EXPECT_EQ(read_file(del), "old del\n");
    EXPECT_EQ(read_file(xdel), "old xdel\n");
    // A missing input touches no output; the update without parts throws.
    {
        DamoDiff d(ids, 1, 3, 0, 1);
        EXPECT_THROW(d.file_io().insert(path("missing").c_str(), out.c_str()), AceException);
        EXPECT_THROW(d.update(&rep_), AceException);
    }
    EXPECT_TRUE(rep_.has("No input/output files configured in DamoDiff::update"));
    EXPECT_EQ(read_file(out), "old out\n");
    // One path twice, through a symlink, or a delete file that is an input.
    std::filesystem::create_symlink(data, path("link"));
    for (const std::string& target : {data, path("link")}) {
        DamoDiff d(ids, 1, 3, 0, 1);
        try {
            d.file_io().insert(data.c_str(), target.c_str());
            ADD_FAILURE() << target;
        } catch (const AceException& e) {
            EXPECT_STREQ(e.condition, "Output file is an input file in FileIO::insert");
        }
        ASSERT_EQ(d.file_io().insert(data.c_str(), out.c_str()), 0);
        EXPECT_THROW(d.set_del_file(target.c_str()), AceException);
        EXPECT_THROW(d.set_explicit_del_file(out.c_str()), AceException);
        EXPECT_THROW(d.file_io().insert(out.c_str(), path("out2").c_str()), AceException);
    }
    EXPECT_EQ(read_file(data), "1\ta\tb\n");
    EXPECT_EQ(read_file(out), "old out\n");
    // The successful update replaces them all.
    DamoDiff d(ids, 1, 3, 0, 1);
    ASSERT_EQ(d.file_io().insert(data.c_str(), out.c_str()), 0);
    ASSERT_EQ(d.set_del_file(del.c_str()), 0);
    write_file(path("diff"), "1\tc\td\n");
    ASSERT_EQ(d.add_diff(path("diff").c_str(), &rep_), 0);
    EXPECT_EQ(read_file(out), "old out\n");
    ASSERT_EQ(d.update(&rep_), 0);
    EXPECT_EQ(read_file(out), "1\tc\td\n");
    EXPECT_EQ(read_file(del), "1\n");
    EXPECT_EQ(read_file(xdel), "old xdel\n");
}

}  // namespace
