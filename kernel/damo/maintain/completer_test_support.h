// The fixture of the table completer tests: tables written as files and
// loaded into sqlite3 (m: name, city, mid; r: mid, kind, sid; s: sid,
// street), the ".comp" outputs loaded beside them (mc, rc, sc) and joined.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ace/core/test_support.h"

class DamoCompleterTest : public AceTempDirTest {
  protected:
    struct Tables {
        std::vector<std::string> master, relation, slave;
    };

    void SetUp() override {
        AceTempDirTest::SetUp();
        ASSERT_TRUE(qv_tool_runs({"sqlite3", "-version"})) << "sqlite3 is needed (Debian package sqlite3)";
    }

    // "m0007" and the like.
    static std::string id(char c, int n) {
        const std::string digits = std::to_string(n);
        return std::string(1, c) + std::string(digits.size() < 4 ? 4 - digits.size() : 0, '0') + digits;
    }
    static std::vector<std::string> sorted(std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    }
    void write_lines(const std::string& name, const std::vector<std::string>& lines) {
        std::ofstream out(path(name.c_str()));
        for (const std::string& l : lines) out << l << '\n';
    }
    // The tables as m.tsv, r.tsv and s.tsv.
    void write_tables(const Tables& t) {
        write_lines("m.tsv", t.master);
        write_lines("r.tsv", t.relation);
        write_lines("s.tsv", t.slave);
    }
    void run_sql(const std::string& script) {
        write_file(path("load.sql"), script);
        ASSERT_EQ(qv_run_tool({"sqlite3", "-bail", path("db.sqlite")}, path("load.sql"), path("load.out")), 0)
            << read_file(path("load.out"));
    }
    // A table of the given columns filled from a file.
    static std::string import(const std::string& table, const std::string& columns, const std::string& file) {
        return "DROP TABLE IF EXISTS " + table + ";\nCREATE TABLE " + table + "(" + columns +
               ");\n.mode tabs\n.import " + file + " " + table + "\n";
    }
    void load_tables() {
        std::filesystem::remove(path("db.sqlite"));
        run_sql(import("m", "name TEXT, city TEXT, mid TEXT", path("m.tsv")) +
                import("r", "mid TEXT, kind TEXT, sid TEXT", path("r.tsv")) +
                import("s", "sid TEXT, street TEXT", path("s.tsv")));
    }
    void load_outputs() {
        run_sql(import("mc", "name TEXT, city TEXT, mid TEXT", path("m.tsv.comp")) +
                import("rc", "mid TEXT, kind TEXT, sid TEXT", path("r.tsv.comp")) +
                import("sc", "sid TEXT, street TEXT", path("s.tsv.comp")));
    }
    // The output lines of a query, columns joined by TAB.
    std::vector<std::string> sql(const std::string& query) {
        int status = 0;
        std::vector<std::string> lines =
            qv_run_lines({"sqlite3", "-separator", "\t", path("db.sqlite"), query}, &status);
        EXPECT_EQ(status, 0) << query;
        return lines;
    }
    // The completed tables joined, sorted; every relation has exactly one
    // master and one slave, and every master and slave is used.
    std::vector<std::string> completed_join() {
        EXPECT_EQ(sql("SELECT COUNT(*) FROM (SELECT mid FROM mc GROUP BY mid HAVING COUNT(*) > 1)"),
                  std::vector<std::string>{"0"});
        EXPECT_EQ(sql("SELECT COUNT(*) FROM (SELECT sid FROM sc GROUP BY sid HAVING COUNT(*) > 1)"),
                  std::vector<std::string>{"0"});
        EXPECT_EQ(sql("SELECT COUNT(*) FROM mc WHERE mid NOT IN (SELECT mid FROM rc)"),
                  std::vector<std::string>{"0"});
        EXPECT_EQ(sql("SELECT COUNT(*) FROM sc WHERE sid NOT IN (SELECT sid FROM rc)"),
                  std::vector<std::string>{"0"});
        std::vector<std::string> rows =
            sql("SELECT mc.name, mc.city, mc.mid, rc.kind, sc.sid, sc.street FROM rc JOIN mc ON mc.mid = "
                "rc.mid JOIN sc "
                "ON sc.sid = rc.sid");
        EXPECT_EQ(sql("SELECT COUNT(*) FROM rc"), std::vector<std::string>{std::to_string(rows.size())});
        return sorted(rows);
    }

    AceCollectReporter rep_;
};
