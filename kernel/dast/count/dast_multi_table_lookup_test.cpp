// The table lookups on a multi-table base (master fields reached through the
// master interval map, relation and slave fields by their own rows) against
// the same queries on the sqlite3 join of the generated files.
#include <functional>
#include <string>
#include <vector>

#include "dast/build/dast_multi_table_test_support.h"

namespace {

class MultiTableLookups : public DastMultiTableTest {
  protected:
    void SetUp() override {
        DastMultiTableTest::SetUp();
        write_tables(generate(60, 30, false, 77), false);
        AceCollectReporter rep;
        ASSERT_EQ(build({"sid"}, &rep), 0) << rep.text();
    }
};

// Field indexes of the base (and column names of j).
enum { J_NAME, J_CITY, J_MID, J_SID, J_STREET, J_ZIP, J_FIELDS };
const char* const kJoinColumns[] = {"name", "city", "mid", "sid", "street", "zip"};

// The columns first .. first + n - 1 of j, comma-separated.
std::string join_columns(int first, int n) {
    std::string s;
    for (int k = first; k < first + n; ++k) s += (s.empty() ? "" : ", ") + std::string(kJoinColumns[k]);
    return s;
}

TEST_F(MultiTableLookups, RowsAndFirstRowEqualSql) {
    AceAttach arena;
    auto odd_deleted = [](uint32_t r) { return r % 2 == 1; };
    struct Case {
        int key_field;
        const char* key;
        int first, n;
    };
    const Case cases[] = {
        {J_CITY, "c2", J_MID, 3},     // a master field: the records of every master in c2
        {J_MID, "m0017", J_SID, 3},   // the master ID
        {J_SID, "s0004", J_NAME, 6},  // the optimized relation field
        {J_ZIP, "z12", J_CITY, 4},    // a slave field
        {J_STREET, "street3", J_STREET, 1}, {J_CITY, "nowhere", J_NAME, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(kJoinColumns[c.key_field]) + " = " + c.key);
        const std::string where =
            std::string(" FROM j WHERE ") + kJoinColumns[c.key_field] + " = '" + c.key + "'";
        const char*** rows = nullptr;
        const uint32_t* ids = nullptr;
        const int n = base_->get_rows_by_value(c.key_field, c.key, c.first, c.n, &rows, &ids, odd_deleted,
                                               &arena, nullptr);
        const std::vector<std::string> want =
            sql("SELECT rid, " + join_columns(c.first, c.n) + where + " AND rid % 2 = 0 ORDER BY rid");
        ASSERT_EQ(n, int(want.size()));
        EXPECT_EQ(n == 0, std::string(c.key) == "nowhere");  // the fixture gives every other key rows
        for (int i = 0; i < n; ++i) {
            std::string got = std::to_string(ids[i]);
            for (int k = 0; k < c.n; ++k) got += std::string("|") + rows[i][k];
            EXPECT_EQ(got, want[size_t(i)]);
        }
        if (n == 0) {
            EXPECT_EQ(rows, nullptr);
            EXPECT_EQ(ids, nullptr);
        }
        // The first row, without and with the predicate.
        for (bool all : {true, false}) {
            const std::vector<std::string> first =
                sql("SELECT " + join_columns(c.first, c.n) + where + (all ? "" : " AND rid % 2 = 0") +
                    " ORDER BY rid LIMIT 1");
            const char** row = base_->get_first_row_by_value(
                c.key_field - c.first, c.key, c.first, c.n,
                all ? std::function<bool(uint32_t)>() : odd_deleted, &arena, nullptr);
            ASSERT_EQ(row != nullptr, !first.empty()) << all;
            if (!row) continue;
            std::string got;
            for (int k = 0; k < c.n; ++k) got += (k ? "|" : "") + std::string(row[k]);
            EXPECT_EQ(got, first[0]) << all;
        }
    }
}

TEST_F(MultiTableLookups, RecordByValuesEqualsSql) {
    AceAttach arena;
    // The values of a few records, looked up by keys of every table.
    for (uint32_t probe : {1u, 17u, uint32_t(base_->get_num_records() - 1)}) {
        int lengths[J_FIELDS] = {};
        const char* values[J_FIELDS] = {};
        ASSERT_EQ(base_->get_record(probe, lengths, values, &arena), 0);
        const std::vector<std::vector<int>> keys = {{J_ZIP},
                                                    {J_CITY, J_ZIP},
                                                    {J_MID, J_SID},
                                                    {J_NAME, J_CITY, J_STREET},
                                                    {J_SID, J_MID, J_ZIP, J_STREET}};
        for (const std::vector<int>& k : keys) {
            std::string cond;
            for (int c : k)
                cond +=
                    (cond.empty() ? "" : " AND ") + std::string(kJoinColumns[c]) + " = '" + values[c] + "'";
            const std::vector<std::string> want = sql("SELECT MIN(rid) FROM j WHERE " + cond);
            ASSERT_EQ(want.size(), 1u);
            EXPECT_EQ(base_->find_record_by_values(0, values, int(k.size()), k.data(), nullptr),
                      std::stoi(want[0]))
                << cond;
        }
        // The slave columns as their own table: column c is field J_SID + c.
        const int slaveKeys[] = {1, 2};
        EXPECT_EQ(base_->find_record_by_values(J_SID, values + J_SID, 2, slaveKeys, nullptr),
                  std::stoi(sql(std::string("SELECT MIN(rid) FROM j WHERE street = '") + values[J_STREET] +
                                "' AND zip = '" + values[J_ZIP] + "'")[0]));
    }
    // No record holds both; a key column outside the fields.
    const char* none[J_FIELDS] = {"", "c1", "m0001", "", "", "z-none"};
    const int two[] = {J_CITY, J_ZIP}, bad[] = {J_FIELDS};
    EXPECT_EQ(base_->find_record_by_values(0, none, 2, two, nullptr), 0);
    EXPECT_EQ(base_->find_record_by_values(0, none, 1, bad, nullptr), -1);
}

}  // namespace
