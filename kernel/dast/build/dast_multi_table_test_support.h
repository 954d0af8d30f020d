// A multi-table base over generated files, with the same tables loaded into
// sqlite3 to compare with: a master table (name, city, master ID), a
// relation table (master ID, with three columns also a kind, then the slave
// ID) and a slave table (slave ID, street, zip). The joined table j of the
// database numbers the rows that the base must hold as rid, in the base's
// order: by master ID, then by the optimized relation column, ties in file
// order. Relation lines of an unknown master ("m9999") are in the relation
// file but not in j; the slave ID "s0003" has two lines, of which the later
// counts.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ace/core/test_support.h"
#include "dast/base/dast_base.h"
#include "dast/base/dast_test_support.h"

class DastMultiTableTest : public AceTempDirTest {
  protected:
    // The generated tables (lines without line ends).
    struct Tables {
        std::vector<std::string> master, relation, slave;
    };

    void SetUp() override {
        AceTempDirTest::SetUp();
        ASSERT_TRUE(qv_tool_runs({"sqlite3", "-version"})) << "sqlite3 is needed (Debian package sqlite3)";
    }

    // Tables of masters masters with 1 to 5 relation lines each (slave IDs
    // drawn from slaves IDs, repeats within a master included), with three
    // relation columns a kind of two letters between master and slave ID.
    static Tables generate(int masters, int slaves, bool kind, unsigned seed) {
        std::mt19937 rng(seed);
        Tables t;
        auto id = [](char c, int n) {
            std::string digits = std::to_string(n);
            return std::string(1, c) + std::string(4 - digits.size(), '0') + digits;
        };
        for (int m = 1; m <= masters; ++m)
            t.master.push_back("n" + std::to_string(rng() % 9) + "\tc" + std::to_string(rng() % 4) + "\t" +
                               id('m', m));
        auto relation_line = [&](const std::string& mid) {
            std::string line = mid;
            if (kind) line += std::string("\tk") + char('a' + rng() % 3);
            return line + "\t" + id('s', 1 + int(rng() % unsigned(slaves)));
        };
        // The lines of the masters in a shuffled order, with lines of a
        // master the master table lacks among them.
        std::vector<std::string> lines;
        for (int m = 1; m <= masters; ++m)
            for (int k = 0, n = 1 + int(rng() % 5); k < n; ++k) lines.push_back(relation_line(id('m', m)));
        for (int k = 0; k < 4; ++k) lines.push_back(relation_line("m9999"));
        std::shuffle(lines.begin(), lines.end(), rng);
        t.relation = lines;
        for (int s = slaves; s >= 1; --s)
            t.slave.push_back(id('s', s) + "\tstreet" + std::to_string(rng() % 7) + "\tz" +
                              std::to_string(10 + rng() % 5));
        // A later line of a slave ID replaces the earlier one.
        t.slave.push_back(id('s', 3) + "\tstreet-late\tz99");
        return t;
    }

    void write_lines(const std::string& name, const std::vector<std::string>& lines) {
        std::ofstream out(path(name.c_str()));
        for (const std::string& l : lines) out << l << '\n';
    }

    // Writes the tables and loads them into the database, the joined table
    // j included.
    void write_tables(const Tables& t, bool kind) {
        write_lines("master.tsv", t.master);
        write_lines("relation.tsv", t.relation);
        write_lines("slave.tsv", t.slave);
        kind_ = kind;
        std::filesystem::remove(path("db.sqlite"));
        std::ofstream sql(path("load.sql"));
        sql << "CREATE TABLE m(name TEXT, city TEXT, mid TEXT);\n"
            << "CREATE TABLE r(mid TEXT, " << (kind ? "kind TEXT, " : "") << "sid TEXT);\n"
            << "CREATE TABLE s(sid TEXT, street TEXT, zip TEXT);\n"
            << ".mode tabs\n"
            << ".import " << path("master.tsv") << " m\n"
            << ".import " << path("relation.tsv") << " r\n"
            << ".import " << path("slave.tsv") << " s\n"
            << "CREATE TABLE j AS SELECT ROW_NUMBER() OVER (ORDER BY m.mid, " << (kind ? "r.kind" : "r.sid")
            << ", r.rowid) AS rid, m.name, m.city, m.mid, " << (kind ? "r.kind, " : "")
            << "r.sid, s.street, s.zip FROM r JOIN m ON m.mid = r.mid JOIN (SELECT * FROM s WHERE rowid IN "
               "(SELECT MAX(rowid) FROM s GROUP BY sid)) s ON s.sid = r.sid;\n";
        sql.close();
        ASSERT_EQ(qv_run_tool({"sqlite3", "-bail", path("db.sqlite")}, path("load.sql"), path("load.out")),
                  0);
    }

    // The output lines of a query on the database, columns joined by "|".
    std::vector<std::string> sql(const std::string& query) {
        int status = 0;
        std::vector<std::string> lines =
            qv_run_lines({"sqlite3", "-separator", "|", path("db.sqlite"), query}, &status);
        EXPECT_EQ(status, 0) << query;
        return lines;
    }

    // The field names of the base: the master fields, the relation columns
    // after the master ID, the slave columns after the slave ID.
    std::vector<std::string> names() const {
        if (kind_) return {"name", "city", "mid", "kind", "sid", "street", "zip"};
        return {"name", "city", "mid", "sid", "street", "zip"};
    }
    int slave_offset() const { return kind_ ? 4 : 3; }

    // A new base over the fields (every one ADVANCED with a full index and
    // its strings, the fields in optimized OPTIMIZED) and the multi-table
    // build's result; rep collects its messages.
    int build(const std::vector<std::string>& optimized, AceCollectReporter* rep, bool with_slave = true,
              const char* cache_dir = nullptr) {
        const std::vector<std::string> n = names();
        std::vector<const char*> ns;
        for (const std::string& s : n) ns.push_back(s.c_str());
        base_.reset(new DastBase(ns.data(), int(ns.size()), nullptr, nullptr, dir_.c_str(), "utf-8", 0, 0,
                                 "1.0", 0, 0));
        for (size_t i = 0; i < n.size(); ++i) {
            bool opt = false;
            for (const std::string& o : optimized) opt = opt || o == n[i];
            const char* type = opt ? "advanced|optimized|full|original" : "advanced|changing|full|original";
            EXPECT_EQ(base_->assign(ns[i], type, 10, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, -1, rep, 0),
                      int(i))
                << rep->text();
        }
        const int R = kind_ ? 3 : 2;
        return base_->make_multi_table("mid", 3, path("relation.tsv").c_str(), R,
                                       with_slave ? "sid" : nullptr,
                                       with_slave ? path("slave.tsv").c_str() : nullptr, slave_offset(),
                                       path("master.tsv").c_str(), "NONE", nullptr, cache_dir, rep);
    }

    // Every record of the base as its values joined by "|".
    std::vector<std::string> records() {
        std::vector<std::string> out;
        AceAttach arena;
        const int n = base_->get_num_fields();
        for (int r = 1; r < base_->get_num_records(); ++r) {
            std::vector<int> lengths(size_t(n), 0);
            std::vector<const char*> values(size_t(n), nullptr);
            EXPECT_EQ(base_->get_record(uint32_t(r), lengths.data(), values.data(), &arena), 0);
            std::string line;
            for (int i = 0; i < n; ++i)
                line += (i ? "|" : "") + std::string(values[size_t(i)] ? values[size_t(i)] : "");
            out.push_back(line);
        }
        return out;
    }

    // The columns of j in the base's field order.
    std::string columns() const {
        return kind_ ? "name, city, mid, kind, sid, street, zip" : "name, city, mid, sid, street, zip";
    }

    DastBasePtr base_;
    bool kind_ = false;
};
