// The base queries over a generated TAB file, checked against what sqlite3
// computes from the same file (GROUP BY, COUNT(DISTINCT), MIN(rowid)), what
// python3's struct module reads from a deletion-set file and what
// `LC_ALL=C sort -s` makes of a column. The tools are required: a test
// whose tool is missing fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/mem.h"
#include "ace/core/test_support.h"
#include "ace/core/tracer.h"
#include "dast/base/dast_base.h"
#include "dast/base/dast_base_field.h"
#include "dast/base/dast_test_support.h"
#include "dast/count/dast_count.h"
#include "dast/method/dast_interval.h"
#include "dast/method/dast_options.h"
#include "tera/result/result.h"

namespace {

// Record ids run from 1 to kRecords, matching sqlite's rowids for the same file, so the exclusive
// upper bound seen in the tests is 3001.
constexpr int kRecords = 3000;

// Field indexes of the generated base.
enum { CITY, AMOUNT, TAG, RUN, NAME, NUM_FIELDS };
// Indexed by the enum above. The enum, these names, kTypes, the columns written to the TAB file
// and the SQL table must all keep the same order, since tests address one column by enum on one
// side and by name on the other.
const char* const kNames[] = {"city", "amount", "tag", "run", "name"};
// Full index: the fields keep the rows of every value (exact lookups).
const char* const kTypes[] = {"advanced|changing|full|original", "advanced|changing|none|numeric",
                              "advanced|changing|full|original", "advanced|optimized|none|original",
                              "advanced|changing|none|original"};

using Counts = std::map<std::string, long long>;

// Every candidate of a result as string -> its first info.
Counts cand_counts(const TeraResult& r) {
    // The map sorts by string, so a comparison with SQL does not depend on the order of groups or
    // candidates. A null string becomes "", the key that SQL output gives for an empty column.
    // Should a string occur twice, the later candidate overwrites the earlier.
    Counts out;
    for (TeraCandGroup* g = r.groups; g; g = g->next)
        for (TeraCand* c = g->head; c; c = c->next) out[c->string ? c->string : ""] = c->first_info();
    return out;
}

// Fixture that loads one generated file into two engines: sqlite3 (db.sqlite) and the base under
// test (base_). A test asks both the same question and compares the answers, through count() and
// sql_counts() for value maps or sql_ids() for record ids. The data, the database and the base are
// made anew in the temporary directory for each test, so a test may change its base without
// affecting another.
class BaseQueries : public AceTempDirTest {
  protected:
    void SetUp() override {
        AceTempDirTest::SetUp();
        // A fatal failure here leaves SetUp before any file is written, and gtest then does not
        // run the test body.
        ASSERT_EQ(std::system("command -v sqlite3 >/dev/null && command -v python3 >/dev/null"), 0)
            << "sqlite3 and python3 are needed (Debian packages sqlite3, python3)";
        write_records();
        build();
    }

    // Writes the rows and loads them into sqlite3; build() reads the same file afterwards, so it
    // has to run second. The fixed seed and plain modulo arithmetic on mt19937 give the same rows
    // on each run and platform, which the standard distributions would not promise.
    void write_records() {
        std::mt19937 rng(53);
        std::ofstream out(path("records.tsv"));
        std::string run = "r000";
        for (int i = 1; i <= kRecords; ++i) {
            // A new run starts at records 1, 38, 75 and so on up to 2998, which makes 82 runs, the
            // last with only three records. The name carries the start: record 38 opens "r1038".
            // The initial "r000" is replaced at i = 1 and never written.
            if (i % 37 == 1) run = "r" + std::to_string(1000 + i);
            const int c = int(rng() % 40);
            // Gives c01 to c39 plus the empty string for 0, so 40 distinct values; 7 becomes
            // "c07", and "c00" never occurs.
            const std::string city = c == 0 ? "" : "c" + std::to_string(c / 10) + std::to_string(c % 10);
            // 0 to 49 are written as numbers and 50 to 59 become empty, so about one record in six
            // has no amount.
            const int a = int(rng() % 60);
            const std::string amount = a >= 50 ? "" : std::to_string(a);        // some missing, some 0
            const std::string tag = std::string("t") + char('a' + rng() % 12);  // no tag prefixes another
            std::string name;
            // One to four characters from a set that mixes case and punctuation, where byte order
            // (A B _ a b z ~) differs from the order of many locales. Names this short repeat
            // often, which gives the sort test its ties.
            for (int k = 0, len = 1 + int(rng() % 4); k < len; ++k) name += "aAbB_z~"[rng() % 7];
            out << city << '\t' << amount << '\t' << tag << '\t' << run << '\t' << name << '\n';
        }
        // sqlite3 reads the file while this stream is still in scope, so the buffered rows have to
        // be flushed first.
        out.close();
        // The table is created before the import, so the first line is loaded as data and not
        // taken as column names. All columns are TEXT: a missing amount is '' and not NULL, and
        // the queries must cast amounts before comparing them as numbers.
        const std::string sql =
            "CREATE TABLE t(city TEXT, amount TEXT, tag TEXT, run TEXT, name TEXT);\n"
            ".mode tabs\n.import " +
            path("records.tsv") + " t\n";
        // The temporary stream is destroyed at the end of this statement, so the script is
        // complete on disk before sqlite3 reads it.
        std::ofstream(path("load.sql")) << sql;
        ASSERT_EQ(std::system(("sqlite3 " + path("db.sqlite") + " < " + path("load.sql")).c_str()), 0);
    }

    void build() {
        dast_build_tsv_base(&base_, kNames, kTypes, NUM_FIELDS, dir_, path("records.tsv"), kRecords);
    }

    // Two-column query output as a map.
    Counts sql_counts(const std::string& query) {
        // The query is placed between double quotes on a shell command line, so it may use single
        // quotes but no double quotes, dollar signs or backticks.
        Counts out;
        for (const std::string& l :
             dast_run_lines("sqlite3 -separator '\t' " + path("db.sqlite") + " \"" + query + "\"")) {
            // A line for the empty value starts with the tab, so "\t75" gives the key "" with 75,
            // the same key that cand_counts() uses.
            const size_t tab = l.find('\t');
            out[l.substr(0, tab)] = std::atoll(l.substr(tab + 1).c_str());
        }
        return out;
    }
    // Keeps the order of the query output. A caller that compares the ids with a sorted list needs
    // an ORDER BY in the query.
    std::vector<uint32_t> sql_ids(const std::string& query) {
        std::vector<uint32_t> ids;
        for (const std::string& l : dast_run_lines("sqlite3 " + path("db.sqlite") + " \"" + query + "\""))
            ids.push_back(uint32_t(std::atoll(l.c_str())));
        return ids;
    }

    // Runs count_field into a fresh result and returns only the value map. The return code and the
    // reporter's text are dropped, so tests of warnings call the base directly. With a relation,
    // the number per value is the sum, minimum, maximum or distinct count over the related field
    // instead of the number of records.
    Counts count(int field, const DastInfoList& ctx, int mode = DastOptions::EXACT,
                 const char* range = nullptr, int relation = 0, int related = -1) {
        TeraResult r("", 0, 1000000, 255, nullptr);
        AceCollectReporter rep;
        base_->count_field(field, &r, ctx, mode, 0, 0, 0, 0, 0, 0, 0, range, relation, related, &rep);
        return cand_counts(r);
    }

    // A sorted sample of record ids and its SQL list.
    std::vector<uint32_t> sample_ids(int every) {
        // Ascending ids from 3 in steps of `every`: 7 gives 3, 10, 17 up to 2999, which is 429
        // ids.
        std::vector<uint32_t> ids;
        for (uint32_t r = 3; r <= kRecords; r += uint32_t(every)) ids.push_back(r);
        return ids;
    }
    // {3, 10, 17} becomes "3,10,17", ready for an IN list.
    static std::string sql_list(const std::vector<uint32_t>& ids) {
        std::string s;
        for (uint32_t id : ids) s += (s.empty() ? "" : ",") + std::to_string(id);
        return s;
    }

    DastBasePtr base_;
};

TEST_F(BaseQueries, CountFieldEqualsGroupBy) {
    // Whole base, on a plain and on an interval field.
    EXPECT_EQ(count(CITY, DastInfoList()), sql_counts("SELECT city, COUNT(*) FROM t GROUP BY city"));
    EXPECT_EQ(count(RUN, DastInfoList()), sql_counts("SELECT run, COUNT(*) FROM t GROUP BY run"));
    // A context of ids, and the same as ranges.
    const std::vector<uint32_t> ids = sample_ids(7);
    // The 429 sampled ids are spread over all runs, so the interval field is counted with about
    // five records from each run instead of whole intervals.
    DastInfoList ctx;
    ctx.init_kind(int(ids.size()), ids.data(), false);
    const std::string where = " WHERE rowid IN (" + sql_list(ids) + ")";
    EXPECT_EQ(count(CITY, ctx), sql_counts("SELECT city, COUNT(*) FROM t" + where + " GROUP BY city"));
    EXPECT_EQ(count(RUN, ctx), sql_counts("SELECT run, COUNT(*) FROM t" + where + " GROUP BY run"));
    // Pairs of start and exclusive end: [10, 400) and [1000, 1500), together 890 records.
    // init_ranges takes the number of bounds, 4, not the number of pairs. Most of the bounds fall
    // inside a run, so runs are cut at the edges of the context.
    const uint32_t ranges[] = {10, 400, 1000, 1500};
    DastInfoList rctx;
    rctx.init_ranges(4, ranges);
    const std::string rwhere = " WHERE (rowid >= 10 AND rowid < 400) OR (rowid >= 1000 AND rowid < 1500)";
    EXPECT_EQ(count(RUN, rctx), sql_counts("SELECT run, COUNT(*) FROM t" + rwhere + " GROUP BY run"));
    EXPECT_EQ(count(CITY, rctx), sql_counts("SELECT city, COUNT(*) FROM t" + rwhere + " GROUP BY city"));
    // An arrayop range of a numeric field.
    EXPECT_EQ(count(AMOUNT, DastInfoList(), DastOptions::ARRAYOP, "10-20"),
              sql_counts("SELECT amount, COUNT(*) FROM t WHERE amount <> '' AND CAST(amount AS INTEGER) "
                         "BETWEEN 10 AND 20 GROUP BY amount"));
}

TEST_F(BaseQueries, RelationsEqualSql) {
    // A missing related amount is ignored, as SQL ignores NULL; 0 is a value.
    const std::string from = " FROM t WHERE amount <> '' GROUP BY city";
    // The WHERE clause removes missing amounts before grouping, but the empty city stays a group
    // of its own on both sides.
    EXPECT_EQ(count(CITY, DastInfoList(), DastOptions::EXACT, nullptr, COUNT_SUM, AMOUNT),
              sql_counts("SELECT city, SUM(CAST(amount AS INTEGER))" + from));
    EXPECT_EQ(count(CITY, DastInfoList(), DastOptions::EXACT, nullptr, COUNT_MIN, AMOUNT),
              sql_counts("SELECT city, MIN(CAST(amount AS INTEGER))" + from));
    // Without the cast, SQL would compare text and rank '9' above '49'.
    EXPECT_EQ(count(CITY, DastInfoList(), DastOptions::EXACT, nullptr, COUNT_MAX, AMOUNT),
              sql_counts("SELECT city, MAX(CAST(amount AS INTEGER))" + from));
    // The same over an interval field.
    EXPECT_EQ(count(RUN, DastInfoList(), DastOptions::EXACT, nullptr, COUNT_MIN, AMOUNT),
              sql_counts("SELECT run, MIN(CAST(amount AS INTEGER)) FROM t WHERE amount <> '' GROUP BY run"));
    EXPECT_EQ(count(RUN, DastInfoList(), DastOptions::EXACT, nullptr, COUNT_SUM, AMOUNT),
              sql_counts("SELECT run, SUM(CAST(amount AS INTEGER)) FROM t WHERE amount <> '' GROUP BY run"));
    // DEDUP on unsorted related values is COUNT(DISTINCT).
    EXPECT_EQ(count(CITY, DastInfoList(), DastOptions::EXACT, nullptr, COUNT_DEDUP, TAG),
              sql_counts("SELECT city, COUNT(DISTINCT tag) FROM t GROUP BY city"));
    // A full run has 37 records but there are only 12 tags, so at least 25 of them repeat a tag. A
    // plain record count could not pass for the distinct count here.
    EXPECT_EQ(count(RUN, DastInfoList(), DastOptions::EXACT, nullptr, COUNT_DEDUP, TAG),
              sql_counts("SELECT run, COUNT(DISTINCT tag) FROM t GROUP BY run"));
    // A MIN relation over a related field that is not numeric counts nothing.
    EXPECT_TRUE(count(CITY, DastInfoList(), DastOptions::EXACT, nullptr, COUNT_MIN, TAG).empty());
}

// Each field is counted under the filter of the other field but not under its own: cities are not
// limited to the three in the city query, and tags are not limited to the three in the tag query.
TEST_F(BaseQueries, CrossCountEqualsGroupByUnderTheOthersWhere) {
    const int fields[] = {CITY, TAG};
    const char* const queries[] = {"c03|c07|c11", "tb|tc|tf"};
    TeraResult a("", 0, 1000000, 255, nullptr), b("", 0, 1000000, 255, nullptr);
    TeraResult* results[] = {&a, &b};
    const int orders[] = {1, 0};
    // Two passes, one without a context and one over the range [1, 1500). The bounds array is
    // static, so it outlives the lambda that returns the list.
    for (const DastInfoList& ctx : {DastInfoList(), [] {
                                        static const uint32_t r[] = {1, 1500};
                                        DastInfoList l;
                                        l.init_ranges(2, r);
                                        return l;
                                    }()}) {
        // Both passes share the two results, so the minimum is raised to 256 and then put back to
        // 0 before each count. The checks below demand exact equality, so candidates from the
        // first pass must not remain in the second.
        for (TeraResult* r : results) r->raise_min(256), r->min_value = 0;
        ASSERT_EQ(base_->cross_count_fields(2, fields, queries, results, ctx, orders, 0), 0);
        // The range starts at 1, the lowest rowid, so only its upper end needs a condition.
        const std::string in = ctx.is_absent() ? "" : " AND rowid < 1500";
        EXPECT_EQ(cand_counts(a), sql_counts("SELECT city, COUNT(*) FROM t WHERE tag IN ('tb','tc','tf')" +
                                             in + " GROUP BY city"));
        EXPECT_EQ(cand_counts(b), sql_counts("SELECT tag, COUNT(*) FROM t WHERE city IN ('c03','c07','c11')" +
                                             in + " GROUP BY tag"));
    }
}

TEST_F(BaseQueries, DedupContextKeepsTheFirstRecordPerValue) {
    const std::vector<uint32_t> ids = sample_ids(3);
    DastInfoList ctx;
    ctx.init_kind(int(ids.size()), ids.data(), false);
    TeraResult r("", 0, 1000000, 255, nullptr);
    AceCollectReporter rep;
    // The outcome is a single candidate named "DEDUP" whose infos are the kept record ids, not one
    // candidate per city. At most 40 of the 1000 sampled ids can remain, one per distinct city,
    // with the empty city counting as a value.
    ASSERT_EQ(base_->dedup_field(CITY, &r, ctx, &rep), 0);
    ASSERT_NE(r.best_group(), nullptr);
    TeraCand* c = r.best_group()->head;
    EXPECT_STREQ(c->string, "DEDUP");
    const unsigned* infos = nullptr;
    const int n = c->get_infos(&infos);
    std::vector<uint32_t> kept(infos, infos + n);
    // The ids are compared as vectors, so the infos must also be in ascending order.
    std::vector<uint32_t> expected =
        sql_ids("SELECT MIN(rowid) FROM t WHERE rowid IN (" + sql_list(ids) + ") GROUP BY city ORDER BY 1");
    EXPECT_EQ(kept, expected);

    // No context warns; an interval field throws.
    TeraResult none("", 0, 10, 255, nullptr);
    // A missing context is reported as a warning only: the return code is still 0 and the result
    // stays empty.
    EXPECT_EQ(base_->dedup_field(CITY, &none, DastInfoList(), &rep), 0);
    EXPECT_NE(rep.text().find("Trying to deduplicate without a context"), std::string::npos);
    EXPECT_EQ(none.num_cands(), 0);
    try {
        base_->dedup_field(RUN, &none, ctx, &rep);
        // Reached only if dedup_field returns normally; without it a missing exception would go
        // unnoticed.
        ADD_FAILURE() << "no exception";
    } catch (const AceException& e) {
        EXPECT_STREQ(e.condition, "Deduplication of context doesn't work on interval fields!\n");
    }
}

TEST_F(BaseQueries, WidenTakesEveryRecordOfTheContextsValues) {
    // Records with a city (the empty value has no rows of its own: it would
    // widen to every record).
    const std::vector<uint32_t> ids = sql_ids("SELECT rowid FROM t WHERE city <> '' AND rowid > 40 LIMIT 3");
    DastInfoList ctx;
    ctx.init_kind(3, ids.data(), false);
    TeraResult out("", 0, 1000000, 255, nullptr);
    AceCollectReporter rep;
    base_->widen_field(CITY, &out, ctx, 0, &rep);
    // Gathers the records of all candidates into one list, whatever number of cities the three
    // context records have.
    std::vector<uint32_t> got;
    for (TeraCandGroup* g = out.groups; g; g = g->next)
        for (TeraCand* c = g->head; c; c = c->next) {
            DastInfoList l;
            l.init_from_cand(c);
            for (uint32_t id : dast_records(l)) got.push_back(id);
        }
    // Sorting removes any dependence on candidate order. Duplicates are kept on purpose of the
    // comparison: a record delivered twice would make the lists differ.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, sql_ids("SELECT rowid FROM t WHERE city IN (SELECT city FROM t WHERE rowid IN (" +
                           sql_list(ids) + ")) ORDER BY rowid"));
    TeraResult none("", 0, 10, 255, nullptr);
    EXPECT_EQ(base_->widen_field(CITY, &none, DastInfoList(), 0, &rep), 0);
    EXPECT_EQ(none.num_cands(), 0);
}

TEST_F(BaseQueries, CountingChoiceAndLimits) {
    DastBaseField* city = base_->get_field(CITY);
    // Sparse below a thousandth of the value count: the value count of the
    // city field is small, so a request over a pretend field of 20,000
    // values is made by raising the count.
    const int saved = city->numEntries;
    // A thousandth of 20,000 is 20, so the 10 ids of the first case fall below it and are counted
    // sparsely, while the 30 ids of the second are counted densely.
    city->numEntries = 20000;
    for (auto [n, dense] : {std::pair{10, 0}, std::pair{30, 1}}) {
        std::vector<uint32_t> ids;
        for (int i = 0; i < n; ++i) ids.push_back(uint32_t(1 + i * 10));
        DastInfoList ctx;
        ctx.init_kind(n, ids.data(), false);
        // The request is built directly, not through count_field, because the chosen mode has to
        // be read from its options. It is read after count_context has run.
        CountRequest req(base_->get_num_records(), city, ctx, true, DastOptions::EXACT, 0, 0, 0, 0, 0, 0, 0,
                         nullptr, 0, -1, nullptr);
        TeraResult r("", 0, 1000000, 255, nullptr);
        EXPECT_GT(req.count_context(&r, nullptr), 0);
        EXPECT_EQ(req.options.dense, dense) << n;
    }
    city->numEntries = saved;

    // The work estimate of a dense count: 2 * 60 + 5 = 125 over a limit of
    // 100 warns and makes no candidate.
    city->numEntries = 60;
    const uint32_t five[] = {1, 2, 3, 4, 5};
    DastInfoList ctx;
    ctx.init_kind(5, five, false);
    // The limit is set through a static call and not on this base, so it has to be put back to 0
    // below. The check in between is an EXPECT, which carries on after a failure and so still
    // reaches the reset.
    AceTracer::set("MAX_COUNT_ACTIONS", 100);
    AceCollectReporter rep;
    TeraResult r("", 0, 1000000, 255, nullptr);
    EXPECT_EQ(
        base_->count_field(CITY, &r, ctx, DastOptions::EXACT, 0, 0, 0, 0, 0, 0, 0, nullptr, 0, -1, &rep), 0);
    AceTracer::set("MAX_COUNT_ACTIONS", 0);
    city->numEntries = saved;
    EXPECT_NE(
        rep.text().find("Estimated number of 125 count actions crosses limit of 100. Breaking counting."),
        std::string::npos)
        << rep.text();
    EXPECT_EQ(r.num_cands(), 0);
}

TEST_F(BaseQueries, RecordValuesAndRange) {
    AceAttach arena;
    const char* s = nullptr;
    EXPECT_EQ(base_->get_record_value(RUN, 1, &s, &arena), 0);
    EXPECT_STREQ(s, "r1001");
    // Ids outside 1 .. N - 1 are refused.
    for (uint32_t bad : {0u, uint32_t(kRecords + 1), 0xFFFFFFFFu}) {
        // 3001 is the first id past the end, while 3000 is accepted further down, so the bound is
        // tested from both sides.
        EXPECT_EQ(base_->get_record_value(RUN, bad, &s, &arena), -1);
        int lengths[NUM_FIELDS] = {};
        const char* values[NUM_FIELDS] = {};
        EXPECT_EQ(base_->get_record(bad, lengths, values, &arena), -1);
    }
    int lengths[NUM_FIELDS] = {};
    const char* values[NUM_FIELDS] = {};
    ASSERT_EQ(base_->get_record(kRecords, lengths, values, &arena), 0);
    std::vector<std::string> row = dast_run_lines(
        "sqlite3 -separator '|' " + path("db.sqlite") +
        " \"SELECT city, amount, tag, run, name FROM t WHERE rowid = " + std::to_string(kRecords) + "\"");
    // Fatal, because row[0] is read below.
    ASSERT_EQ(row.size(), 1u);
    std::string joined;
    // A value may be null and is then written as empty text, which is how sqlite3 prints an empty
    // column.
    for (int i = 0; i < NUM_FIELDS; ++i) joined += (i ? "|" : "") + std::string(values[i] ? values[i] : "");
    EXPECT_EQ(joined, row[0]);
}

TEST_F(BaseQueries, TableLookupsEqualSql) {
    AceAttach arena;
    auto even_only = [](uint32_t r) { return r % 2 == 1; };  // odd records count as deleted
    for (const char* city : {"c05", "c17", "c39", "nowhere"}) {
        const char*** rows = nullptr;
        const uint32_t* ids = nullptr;
        // Asks for two columns starting at TAG, so rows[i][0] is the tag, rows[i][1] the run, and
        // ids[i] the record they come from.
        const int n = base_->get_rows_by_value(CITY, city, TAG, 2, &rows, &ids, even_only, &arena, nullptr);
        const std::string where = std::string("city = '") + city + "' AND rowid % 2 = 0";
        const std::vector<std::string> want =
            dast_run_lines("sqlite3 -separator '|' " + path("db.sqlite") +
                           " \"SELECT rowid, tag, run FROM t WHERE " + where + " ORDER BY rowid\"");
        // Fatal, because the loop below uses n to index `want`.
        ASSERT_EQ(n, int(want.size())) << city;
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(std::to_string(ids[i]) + "|" + rows[i][0] + "|" + rows[i][1], want[size_t(i)]);
        if (n == 0) {
            EXPECT_EQ(rows, nullptr);
        }
        // The first row of the same records, with and without the predicate.
        const std::vector<std::string> first = dast_run_lines(
            "sqlite3 -separator '|' " + path("db.sqlite") + " \"SELECT tag, run, name FROM t WHERE city = '" +
            city + "' ORDER BY rowid LIMIT 1\"");
        // The key field is given relative to the first column wanted: CITY - TAG is 0 - 2 = -2,
        // two columns before TAG. The three columns returned are tag, run and name.
        const char** row = base_->get_first_row_by_value(CITY - TAG, city, TAG, 3, nullptr, &arena, nullptr);
        ASSERT_EQ(row != nullptr, !first.empty()) << city;
        if (row) {
            EXPECT_EQ(std::string(row[0]) + "|" + row[1] + "|" + row[2], first[0]);
        }
        // With the predicate, the first row must be the first of the rows found above. If n is 0
        // there must be no row, even where an odd record has the city.
        row = base_->get_first_row_by_value(CITY - TAG, city, TAG, 1, even_only, &arena, nullptr);
        ASSERT_EQ(row != nullptr, n > 0);
        if (row) {
            EXPECT_STREQ(row[0], rows[0][0]);
        }
    }
    // A record by the values of two and three key columns (the third by its
    // string), as the smallest matching rowid.
    for (uint32_t probe : {7u, 1234u, 2999u}) {
        int lengths[NUM_FIELDS] = {};
        const char* values[NUM_FIELDS] = {};
        ASSERT_EQ(base_->get_record(probe, lengths, values, &arena), 0);
        // Null has to become "" before the values are joined into SQL text, since a std::string
        // cannot be extended with a null pointer.
        for (auto& v : values)
            if (!v) v = "";
        const int two[] = {CITY, TAG}, three[] = {CITY, TAG, NAME}, one[] = {TAG};
        const std::string cond = std::string("city = '") + values[CITY] + "' AND tag = '" + values[TAG] + "'";
        // MIN yields one output line even without a match, so index 0 exists. The conditions below
        // are taken from an existing record, so at least that record matches.
        auto sql_min = [&](const std::string& c) {
            return uint32_t(std::atoll(dast_run_lines("sqlite3 " + path("db.sqlite") +
                                                      " \"SELECT MIN(rowid) FROM t WHERE " + c + "\"")[0]
                                           .c_str()));
        };
        // The key list holds field indexes, and `values` is indexed by field, not by position in
        // that list. The answer may be an earlier record than the probe if it has the same values.
        EXPECT_EQ(base_->find_record_by_values(0, values, 2, two, nullptr), int(sql_min(cond)));
        EXPECT_EQ(base_->find_record_by_values(0, values, 3, three, nullptr),
                  int(sql_min(cond + " AND name = '" + values[NAME] + "'")));
        EXPECT_EQ(base_->find_record_by_values(0, values, 1, one, nullptr),
                  int(sql_min(std::string("tag = '") + values[TAG] + "'")));
    }
    // The tag "ta" is a valid one but the city is not, so this checks that both columns have to
    // match. No match gives 0, which cannot be a record id, while a field index out of range or
    // null values give -1.
    const char* none[NUM_FIELDS] = {"nowhere", "", "ta", "", ""};
    const int two[] = {CITY, TAG}, bad[] = {NUM_FIELDS};
    EXPECT_EQ(base_->find_record_by_values(0, none, 2, two, nullptr), 0);
    EXPECT_EQ(base_->find_record_by_values(0, none, 1, bad, nullptr), -1);
    EXPECT_EQ(base_->find_record_by_values(0, nullptr, 1, two, nullptr), -1);
}

TEST_F(BaseQueries, SortRecordsAsByteSort) {
    std::vector<uint32_t> ids = sample_ids(5);
    // The input runs downward from 2998 to 3, so records with equal names must come out with
    // descending ids. A sort that broke ties by ascending id would fail.
    std::reverse(ids.begin(), ids.end());
    // The records as "name TAB id" in the input order, sorted stably by bytes.
    {
        // The enclosing block closes the file before the sort command reads it.
        std::ofstream out(path("sort.tsv"));
        AceAttach arena;
        for (uint32_t id : ids) {
            const char* s = nullptr;
            base_->get_record_value(NAME, id, &s, &arena);
            out << s << '\t' << id << '\n';
        }
    }
    // -k1,1 limits the key to the name, and -s keeps equal names in input order; without -s, sort
    // would break ties by comparing whole lines, ids included.
    std::vector<uint32_t> expected;
    for (const std::string& l : dast_run_lines("LC_ALL=C sort -s -t '\t' -k1,1 " + path("sort.tsv")))
        expected.push_back(uint32_t(std::atoll(l.substr(l.find('\t') + 1).c_str())));
    const int fields[] = {-2, NAME};
    int modes[] = {0, 0};
    // sort_records works in place, so each call gets a copy and `ids` stays as the reference
    // order.
    std::vector<uint32_t> sorted = ids;
    ASSERT_EQ(base_->sort_records(2, fields, modes, sorted.data(), int(sorted.size()), nullptr, nullptr), 0);
    EXPECT_EQ(sorted, expected);

    // Mode 1: descending (records of one name keep their input order).
    expected.clear();
    for (const std::string& l : dast_run_lines("LC_ALL=C sort -s -r -t '\t' -k1,1 " + path("sort.tsv")))
        expected.push_back(uint32_t(std::atoll(l.substr(l.find('\t') + 1).c_str())));
    // Modes run parallel to `fields`, so entry 1 belongs to NAME.
    modes[1] = 1;
    sorted = ids;
    ASSERT_EQ(base_->sort_records(2, fields, modes, sorted.data(), int(sorted.size()), nullptr, nullptr), 0);
    EXPECT_EQ(sorted, expected);

    // Failures leave the ids untouched.
    const int bad[] = {NUM_FIELDS};
    sorted = ids;
    // Neither an unknown field nor an empty field list may touch the array; one comparison after
    // both calls covers the two.
    EXPECT_EQ(base_->sort_records(1, bad, modes, sorted.data(), int(sorted.size()), nullptr, nullptr), -1);
    EXPECT_EQ(base_->sort_records(0, fields, modes, sorted.data(), int(sorted.size()), nullptr, nullptr), -1);
    EXPECT_EQ(sorted, ids);
}

TEST_F(BaseQueries, AbstractionOfAnOptimizedField) {
    // Fields are passed as a bit mask, one bit per field index: RUN is 3, so the mask is 8. The
    // caller owns the returned array, hence the unique_ptr.
    std::unique_ptr<DastIntervalArray> a(base_->get_abstraction(uint64_t(1) << RUN));
    ASSERT_NE(a, nullptr);
    // One interval per run of 37 records, ending with the record-id bound.
    EXPECT_EQ(a->count, 2u + (kRecords + 36) / 37);
    EXPECT_EQ(a->get(1), 1u);
    EXPECT_EQ(a->get(2), 38u);
    EXPECT_EQ(a->last(), uint32_t(kRecords + 1));
    // A field that is not OPTIMIZED and no level covers it: none.
    EXPECT_EQ(base_->get_abstraction((uint64_t(1) << RUN) | (uint64_t(1) << CITY)), nullptr);
}

TEST_F(BaseQueries, CompileDelset) {
    // city and tag pairs: one named twice, one line short of a field, one
    // that matches nothing, and one with an empty primary value (the empty
    // value is not indexed, so its exact lookup finds no record).
    {
        std::ofstream out(path("x.del"));
        out << "c03\ttb\n"
               "c07\ttf\n"
               "c11\n"
               "c03\ttb\n"
               "nowhere\ttb\n"
               "\ttc\n";
    }
    // The columns of the text file are the primary fields followed by the secondary ones, here
    // city and then tag.
    const char* primary[] = {"city"};
    const char* secondary[] = {"tag"};
    AceCollectReporter rep;
    // A short line is reported and skipped, and the call still returns 0.
    ASSERT_EQ(base_->compile_delset(path("x.del").c_str(), 1, primary, 1, secondary, &rep), 0) << rep.text();
    EXPECT_NE(rep.text().find("Skipping line 3 in deletion set. Expected 2 fields but found 1"),
              std::string::npos)
        << rep.text();
    std::vector<uint32_t> expected = sql_ids(
        "SELECT rowid FROM t WHERE (city = 'c03' AND tag = 'tb') OR (city = 'c07' AND tag = 'tf') "
        "ORDER BY rowid");
    // Two empty lists would compare equal and prove nothing, so the pairs must match at least one
    // record.
    ASSERT_FALSE(expected.empty());
    // The file starts with a little-endian 32-bit count, and the ids follow from byte 8 as 32-bit
    // values; the script skips bytes 4 to 7. With two ids it reads bytes 8 to 15. The pair named
    // twice must add its records only once.
    std::vector<uint32_t> decoded;
    for (const std::string& l :
         dast_run_lines("python3 -c \"import struct,sys; d=open(sys.argv[1],'rb').read(); "
                        "n=struct.unpack('<I', d[:4])[0]; "
                        "[print(x) for x in struct.unpack('<%dI' % n, d[8:8+4*n])]\" " +
                        path("x.del.bin")))
        decoded.push_back(uint32_t(std::atoll(l.c_str())));
    EXPECT_EQ(decoded, expected);
    AceAttach arena;
    // Reads the same file back through the base, so writer and reader are checked separately
    // against SQL.
    EXPECT_EQ(dast_records(base_->read_delset(path("x.del.bin").c_str(), &arena)), expected);

    // An empty set is the 4-byte file holding 0.
    std::ofstream(path("empty.del")) << "nowhere\ttb\n";
    ASSERT_EQ(base_->compile_delset(path("empty.del").c_str(), 1, primary, 1, secondary, &rep), 0);
    std::ifstream bin(path("empty.del.bin"), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(bin)), std::istreambuf_iterator<char>());
    // An empty set has nothing after the count, not even the bytes up to offset 8 that a filled
    // set has.
    EXPECT_EQ(bytes, std::string(4, '\0'));

    // The three refusals.
    struct Case {
        int np;
        const char* p;
        int ns;
        const char* s;
        int rc;
        const char* message;
    };
    const Case cases[] = {
        {0, "city", 0, nullptr, -1, "Cannot compile deletion set without ID fields"},
        {1, "town", 0, nullptr, -2, "Cannot compile deletion set: Primary ID field 'town' does not exist"},
        {1, "city", 1, "label", -3, "Cannot compile deletion set: Secondary ID field 'label' does not exist"},
    };
    for (const Case& c : cases) {
        // Otherwise a message from an earlier case could satisfy the search.
        rep.clear();
        // none.del is never written, and a missing text file throws, as checked at the end.
        // Getting a return code here therefore shows that the fields are checked before the text
        // file is needed.
        EXPECT_EQ(base_->compile_delset(path("none.del").c_str(), c.np, &c.p, c.ns, &c.s, &rep), c.rc);
        EXPECT_NE(rep.text().find(c.message), std::string::npos) << rep.text();
        EXPECT_FALSE(std::ifstream(path("none.del.bin")).good());
    }
    // A directory where the file should be: it cannot be created.
    ASSERT_EQ(std::system(("mkdir " + path("dir.del.bin")).c_str()), 0);
    // The line is valid and matches records, so the failure comes from the output file alone. Its
    // code, -1, is the same as for a call without ID fields.
    std::ofstream(path("dir.del")) << "c03\ttb\n";
    EXPECT_EQ(base_->compile_delset(path("dir.del").c_str(), 1, primary, 1, secondary, &rep), -1);
    // A missing text file throws.
    EXPECT_THROW(base_->compile_delset(path("missing.del").c_str(), 1, primary, 1, secondary, &rep),
                 AceException);
}

}  // namespace
