// Tests of the bit counting structure: row algebra, numeric selections
// (checked against sqlite3 on random data), per-entry queries, rating, and
// the stored block with its validation.
#include "tera/edit/count.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ace/core/mem.h"
#include "ace/core/test_support.h"
#include "ace/io/file.h"
#include "ace/io/test_stored_form.h"
#include "tera/compare/eval.h"
#include "tera/edit/proc.h"
#include "tera/result/result.h"

namespace {

using Words = std::vector<uint64_t>;

// Entry e lives in word e / 64 at bit e % 64, so entry 99 is bit 35 of word 1. At least one word
// is made even for zero entries, which keeps data() usable. The listed entries must fit those
// words, since they are not checked here.
Words vector_of(int entries, const std::vector<int>& set) {
    Words w(static_cast<size_t>(std::max((entries + 63) / 64, 1)), 0);
    for (int e : set) w[static_cast<size_t>(e / 64)] |= uint64_t(1) << (e % 64);
    return w;
}

// The list comes out in ascending order, so it compares directly with a sorted expectation. A null
// vector reads as empty; tests that care about the difference check for null first.
std::vector<int> entries_of(const uint64_t* v, int entries) {
    std::vector<int> out;
    if (!v) return out;
    for (int e = 0; e < entries; ++e)
        if ((v[e / 64] >> (e % 64)) & 1) out.push_back(e);
    return out;
}

// True when no bit beyond the last entry is set.
bool padding_clear(const uint64_t* v, int entries) {
    // For 100 entries there are two words and the last one uses bits 0 to 35, so shifting it right
    // by 36 must leave nothing. A multiple of 64 has no padding, and zero entries must return
    // before v[words - 1] is read.
    const int words = (entries + 63) / 64;
    if (words == 0 || entries % 64 == 0) return true;
    return (v[words - 1] >> (entries % 64)) == 0;
}

// ---------------------------------------------------------------------------
// Rows and row algebra

TEST(TeraCountRows, SetEnsureOrAndDensity) {
    TeraCount c(100, 4, nullptr);
    // 100 entries round up to (100 + 63) / 64 = 2 words per row.
    EXPECT_EQ(c.num_words(), 2);
    // Rows start absent, which is a null pointer and not a row of zeros.
    EXPECT_EQ(c.row(0), nullptr);
    Words a = vector_of(100, {0, 5, 64, 99});
    a[1] |= uint64_t(1) << 50;  // a padding bit (entry 114): not stored
    // Four rows make 0 to 3 the valid numbers, so both neighbours of that range are refused, as is
    // a null source vector.
    EXPECT_EQ(c.set_row(-1, a.data()), -1);
    EXPECT_EQ(c.set_row(4, a.data()), -1);
    EXPECT_EQ(c.set_row(0, nullptr), -1);
    ASSERT_EQ(c.set_row(0, a.data()), 0);
    // Asking for 128 entries instead of 100 makes the padding visible: entry 114 would appear in
    // the list if set_row had kept it.
    EXPECT_EQ(entries_of(c.row(0), 128), (std::vector<int>{0, 5, 64, 99}));
    EXPECT_EQ(c.densities_of()[0], 4);
    // ensure_row makes a row that exists but holds no entry, a state the later checks keep apart
    // from an absent row.
    ASSERT_EQ(c.ensure_row(2), 0);
    ASSERT_NE(c.row(2), nullptr);
    EXPECT_EQ(entries_of(c.row(2), 100).size(), 0u);
    ASSERT_EQ(c.or_into_row(0, 3), 0);  // creates row 3
    ASSERT_EQ(c.or_into_row(1, 3), 0);  // an absent row adds nothing
    EXPECT_EQ(entries_of(c.row(3), 100), (std::vector<int>{0, 5, 64, 99}));
    EXPECT_EQ(c.or_into_row(0, 7), -1);
    // The expected 4 / 512 counts the four bits given to set_row but not the four that or_into_row
    // put into row 3, so the figure is not a fresh count of the stored bits. The divisor is 4 rows
    // of 2 words of 64 bits, padding and absent rows included.
    EXPECT_DOUBLE_EQ(c.density(), 4.0 / (4 * 2 * 64));
    c.enable_all();
    // The filter is all ones in its padding too, unlike rows and selection results, whose bits
    // past the last entry stay clear.
    EXPECT_EQ(c.filter_of()[0], ~uint64_t(0));
    EXPECT_EQ(c.filter_of()[1], ~uint64_t(0));
    EXPECT_EQ(c.first_entry(c.row(0)), 0);
    // An empty row and a null vector give the same -1, so the result alone does not tell them
    // apart.
    EXPECT_EQ(c.first_entry(c.row(2)), -1);
    EXPECT_EQ(c.first_entry(nullptr), -1);
}

// A list item r names a row and ~r its complement; ~0 is -1, so complements are exactly the
// negative items. The expected sets come from predicates on the entry number, where row 0 holds
// the multiples of 2 and row 1 the multiples of 3.
TEST(TeraCountRows, AndOrWithComplementsAndAbsentRows) {
    const int entries = 100;
    TeraCount c(entries, 5, nullptr);
    std::vector<int> r0, r1;
    for (int e = 0; e < entries; ++e) {
        if (e % 2 == 0) r0.push_back(e);
        if (e % 3 == 0) r1.push_back(e);
    }
    ASSERT_EQ(c.set_row(0, vector_of(entries, r0).data()), 0);
    ASSERT_EQ(c.set_row(1, vector_of(entries, r1).data()), 0);
    // Rows 2 to 4 stay absent.
    AceAttach at;
    // Turns a predicate into the ascending list that entries_of would give for a correct result.
    auto expect = [&](auto pred) {
        std::vector<int> out;
        for (int e = 0; e < entries; ++e)
            if (pred(e)) out.push_back(e);
        return out;
    };
    // One list of row items, the operation to apply to it, and the predicate an entry must meet to
    // be in the result.
    struct Case {
        std::vector<int> list;
        bool isAnd;
        std::function<bool(int)> pred;
    };
    const Case cases[] = {
        {{0, 1}, true, [](int e) { return e % 6 == 0; }},
        {{0, ~1}, true, [](int e) { return e % 2 == 0 && e % 3 != 0; }},
        {{~0, ~1}, true, [](int e) { return e % 2 != 0 && e % 3 != 0; }},
        {{0, ~2}, true, [](int e) { return e % 2 == 0; }},  // complement of an absent row: no change
        {{0, 2}, true, [](int) { return false; }},          // an absent row: all zeros
        {{~2}, true, [](int) { return true; }},
        {{0, 1}, false, [](int e) { return e % 2 == 0 || e % 3 == 0; }},
        {{~0}, false, [](int e) { return e % 2 != 0; }},
        {{2, 3}, false, [](int) { return false; }},
        {{1, ~2}, false, [](int) { return true; }},         // complement of an absent row: all ones
        {{0, 9}, false, [](int e) { return e % 2 == 0; }},  // a row out of range counts as absent
    };
    // The padding check matters most for complements: inverting a row of 100 entries also turns on
    // bits 100 to 127 unless the result is masked.
    for (const Case& k : cases) {
        const uint64_t* v = k.isAnd ? c.and_rows((int)k.list.size(), k.list.data(), &at)
                                    : c.or_rows((int)k.list.size(), k.list.data(), &at);
        // Results with no entry, such as the OR of absent rows 2 and 3, must still be real vectors
        // here.
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(entries_of(v, entries), expect(k.pred)) << (k.isAnd ? "and" : "or") << " " << k.list[0];
        EXPECT_TRUE(padding_clear(v, entries));
    }
    // n <= 0 gives null; a single plain item is the row itself (read-only).
    int one = 1, absent = 3;
    EXPECT_EQ(c.and_rows(0, &one, &at), nullptr);
    EXPECT_EQ(c.or_rows(0, &one, &at), nullptr);
    // The pointers themselves are compared, so no copy may be made. Writing through such a result
    // would change the row.
    EXPECT_EQ(c.or_rows(1, &one, &at), c.row(1));
    // A single absent row gives null, whereas two absent rows gave a vector of zeros above;
    // callers have to handle both.
    EXPECT_EQ(c.or_rows(1, &absent, &at), nullptr);
    // vec_and / vec_or over the words per row.
    Words out(2, 0);
    // The caller supplies the output, which needs num_words() words, two for 100 entries.
    c.vec_and(c.row(0), c.row(1), out.data());
    EXPECT_EQ(entries_of(out.data(), entries), expect([](int e) { return e % 6 == 0; }));
    c.vec_or(c.row(0), c.row(1), out.data());
    EXPECT_EQ(entries_of(out.data(), entries), expect([](int e) { return e % 2 == 0 || e % 3 == 0; }));
}

// ---------------------------------------------------------------------------
// Numeric selections against sqlite3

// Runs a script through the sqlite3 command and returns its output lines.
bool run_sqlite(const std::string& dir, const std::string& script, std::vector<std::string>* lines) {
    const std::string path = dir + "/numeric.sql";
    {
        // The inner scope closes the stream, so the whole script is on disk before sqlite3 opens
        // it.
        std::ofstream out(path);
        out << script;
    }
    // The path stands between single quotes for the shell, so dir must not contain one. The
    // database lives in memory and leaves no file behind.
    const std::string command = "sqlite3 :memory: < '" + path + "'";
    FILE* p = popen(command.c_str(), "r");
    if (!p) return false;
    char buffer[1 << 16];
    std::string text;
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) text.append(buffer, n);
    // The output has to be read to its end first, because pclose closes the pipe and then waits
    // for the command. A non-zero status, such as one for an SQL error, counts as failure.
    if (pclose(p) != 0) return false;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines->push_back(line);
    return true;
}

class TeraCountNumeric : public AceTempDirTest {};

TEST_F(TeraCountNumeric, SelectionsAgreeWithSqlite) {
    // A missing sqlite3 fails the test instead of skipping it, so the comparison cannot drop out
    // unnoticed.
    if (std::system("which sqlite3 > /dev/null 2>&1") != 0)
        GTEST_FAIL() << "sqlite3 is not installed (scripts/bootstrap installs what the tests need)";
    const int entries = 10000;
    // Field a: digits in rows 3..12 (values 0..1023); field b: digits in rows
    // 13..22 with values below 512, so its top digit row is never set.
    const int aId = 3, bId = 13, highest = 9;
    // The generator has a fixed seed and is used without a distribution object, so each run and
    // each standard library sees the same numbers.
    std::mt19937_64 rng(2024);
    std::vector<int64_t> a(entries), b(entries);
    for (int e = 0; e < entries; ++e) {
        a[e] = static_cast<int64_t>(rng() % 1024);
        b[e] = static_cast<int64_t>(rng() % 512);
    }
    TeraCount c(entries, 23, nullptr);
    // Turns the numbers into digit rows: row id + k holds the entries whose binary digit k is 1.
    // An entry with a = 5 (binary 101) goes into rows 3 and 5.
    for (int k = 0; k <= highest; ++k) {
        std::vector<int> da, db;
        for (int e = 0; e < entries; ++e) {
            if ((a[e] >> k) & 1) da.push_back(e);
            if ((b[e] >> k) & 1) db.push_back(e);
        }
        // A digit that no entry has leaves its row absent. This happens for row 22, the top digit
        // of b, and the selections must then read that digit as 0.
        if (!da.empty()) {
            ASSERT_EQ(c.set_row(aId + k, vector_of(entries, da).data()), 0);
        }
        if (!db.empty()) {
            ASSERT_EQ(c.set_row(bId + k, vector_of(entries, db).data()), 0);
        }
    }
    ASSERT_EQ(c.row(bId + highest), nullptr);
    // Reads back 104 spaced entries first, so that wrong digit rows show up here and not as a
    // wrong selection later.
    for (int e = 0; e < entries; e += 97) {
        ASSERT_EQ(c.get_numeric(e, aId, highest), a[e]);
        ASSERT_EQ(c.get_numeric(e, bId, highest), b[e]);
    }
    // An entry out of range reads as 0, the same as a stored 0.
    EXPECT_EQ(c.get_numeric(-1, aId, highest), 0);

    // The values sit around the limits: -1 lies below all numbers, 511 and 512 border b's range,
    // 1023 and 1024 border a's. Those from 1024 up need more than ten digits; comparing just the
    // low ten would mistake 1024 for 0. The last one does not fit 32 bits either.
    std::vector<int64_t> values = {-1, 0, 1, 2, 255, 511, 512, 700, 1023, 1024, 5000, int64_t(1) << 40};
    for (int i = 0; i < 6; ++i) values.push_back(static_cast<int64_t>(rng() % 1024));
    // The order fixes the meaning of op in the comparison loop: 0 to 3 select the matching call
    // there.
    const char* ops[] = {"=", ">=", "<", "<>"};

    std::ostringstream sql;
    sql << "create table t(id integer primary key, a integer, b integer);\nbegin;\n";
    for (int e = 0; e < entries; ++e)
        sql << "insert into t values(" << e << "," << a[e] << "," << b[e] << ");\n";
    sql << "commit;\n";
    int query = 0;
    // Each query prints one line, "number|id,id,...". Over no rows group_concat gives NULL, and
    // coalesce turns it into an empty text. Two fields, 18 values and 4 operators make 144 lines.
    for (const char* field : {"a", "b"})
        for (int64_t v : values)
            for (const char* op : ops)
                sql << "select " << query++
                    << ", coalesce((select group_concat(id, ',') from (select id from t where " << field
                    << " " << op << " " << v << " order by id)), '');\n";
    std::vector<std::string> lines;
    ASSERT_TRUE(run_sqlite(dir_, sql.str(), &lines));
    // The lines are found by query number below, so a missing or extra line would shift the
    // expectations after it.
    ASSERT_EQ(static_cast<int>(lines.size()), query);

    AceAttach at;
    // Counting restarts, and the loops below must nest as the generating ones did: field, value,
    // operator.
    query = 0;
    for (int field = 0; field < 2; ++field) {
        const int id = field == 0 ? aId : bId;
        for (int64_t v : values) {
            for (int op = 0; op < 4; ++op, ++query) {
                const std::string& line = lines[static_cast<size_t>(query)];
                // Drops the query number and the bar, which leaves the ids; for an empty selection
                // nothing remains.
                const std::string list = line.substr(line.find('|') + 1);
                std::vector<int> want;
                std::stringstream s(list);
                std::string item;
                while (std::getline(s, item, ','))
                    if (!item.empty()) want.push_back(std::atoi(item.c_str()));
                // SQLite does not promise the order in which group_concat joins its rows, even
                // over an ordered subquery, so the ids are sorted here.
                std::sort(want.begin(), want.end());
                // The fourth argument of get_numeric_exact picks equal (0) or not equal (1), so
                // the one function serves both "=" and "<>".
                const uint64_t* got = op == 0   ? c.get_numeric_exact(v, id, highest, 0, &at)
                                      : op == 1 ? c.get_numeric_geq(v, id, highest, &at)
                                      : op == 2 ? c.get_numeric_smaller(v, id, highest, &at)
                                                : c.get_numeric_exact(v, id, highest, 1, &at);
                ASSERT_NE(got, nullptr);
                EXPECT_EQ(entries_of(got, entries), want) << "field " << field << " " << ops[op] << " " << v;
                EXPECT_TRUE(padding_clear(got, entries));
            }
        }
        // Runs once per field, after its 72 selections; none of their vectors is used past this
        // point.
        at.free_all();
    }
}

TEST(TeraCountNumericEdges, EmptyStructureAndNoDigits) {
    // Without entries a selection is still a valid (empty) vector.
    TeraCount none(0, 2, nullptr);
    AceAttach at;
    // The vector must have a readable first word even though there is no entry to put in it.
    const uint64_t* v = none.get_numeric_geq(0, 0, 1, &at);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v[0], 0u);
    // No digit row: every number is 0.
    TeraCount c(70, 2, nullptr);
    // Rows 0 and 1 are both absent, so all 70 numbers are 0: "= 0" and "< 1" select everything,
    // while "= 1", ">= 1" and "< 0" select nothing.
    EXPECT_EQ(entries_of(c.get_numeric_exact(0, 0, 1, 0, &at), 70).size(), 70u);
    EXPECT_EQ(entries_of(c.get_numeric_exact(1, 0, 1, 0, &at), 70).size(), 0u);
    EXPECT_EQ(entries_of(c.get_numeric_geq(1, 0, 1, &at), 70).size(), 0u);
    EXPECT_EQ(entries_of(c.get_numeric_smaller(1, 0, 1, &at), 70).size(), 70u);
    EXPECT_EQ(entries_of(c.get_numeric_smaller(0, 0, 1, &at), 70).size(), 0u);
}

// ---------------------------------------------------------------------------
// Per entry

TEST(TeraCountEntries, RowsEntriesBitsAndLabels) {
    const int entries = 200;
    TeraCount c(entries, 70, nullptr);
    // Entry 7 is in rows 0, 2, 31, 33, 64; row 5 holds 40 entries.
    for (int r : {0, 2, 31, 33, 64}) ASSERT_EQ(c.set_row(r, vector_of(entries, {7, 150}).data()), 0);
    std::vector<int> many;
    // Row 5 holds the multiples of 5 from 0 to 195. Entry 5 is therefore in it and entry 7 is not,
    // which the complement ~5 below relies on.
    for (int e = 0; e < 40; ++e) many.push_back(e * 5);
    ASSERT_EQ(c.set_row(5, vector_of(entries, many).data()), 0);
    ASSERT_EQ(c.ensure_row(6), 0);

    int out[8];
    EXPECT_EQ(c.entry_rows(7, 100, nullptr, 0), 5);
    // The last argument is added to each row number written, so rows 0, 2 and 31 come out as 1000,
    // 1002 and 1031. With an output array the maximum also caps the returned count.
    EXPECT_EQ(c.entry_rows(7, 3, out, 1000), 3);
    EXPECT_EQ(std::vector<int>(out, out + 3), (std::vector<int>{1000, 1002, 1031}));
    EXPECT_EQ(c.entry_rows(7, 2, nullptr, 0), 5);  // max ignored without an output
    EXPECT_EQ(c.entry_rows(5, 100, nullptr, 0), 1);
    EXPECT_EQ(c.entry_rows(-1, 100, nullptr, 0), 0);

    AceAttach at;
    int* list = nullptr;
    EXPECT_EQ(c.row_entries(5, &list, &at), 40);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(std::vector<int>(list, list + 40), many);
    // Row 6 exists but is empty. The list pointer must be reset to null, or it would still show
    // the entries of row 5.
    EXPECT_EQ(c.row_entries(6, &list, &at), 0);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(c.row_entries(1, &list, &at), 0);

    // Flags of entry 7 over listed rows, 31 per int.
    AceBulk pool;
    // Starts with a null target each time, so every call opens its own list in the shared pool;
    // the returned count must match the length of that list.
    auto bits = [&](std::vector<int> rows) {
        AceBulk::List* target = nullptr;
        int appended = c.entry_row_bits(7, static_cast<int>(rows.size()), rows.data(), &pool, &target);
        std::vector<unsigned> values;
        if (target) values.assign(target->values, target->values + target->count);
        EXPECT_EQ(appended, static_cast<int>(values.size()));
        return values;
    };
    EXPECT_TRUE(bits({}).empty());
    // Bit i stands for list position i, not for row i. ~33 sits at position 3 and gives 0x8
    // because entry 7 is in row 33, so the complement sign does not invert the flag.
    EXPECT_EQ(bits({0, 1, 2, ~33}), (std::vector<unsigned>{0x1u | 0x4u | 0x8u}));  // complement tests row 33
    std::vector<int> r31, r32, r62;
    for (int i = 0; i < 62; ++i) {
        if (i < 31) r31.push_back(i);
        if (i < 32) r32.push_back(i);
        r62.push_back(i + 3);  // rows 3..64: 31, 33 and 64 hold the entry
    }
    // Bit 31 of an int says that another int follows. With exactly 31 rows nothing follows, so it
    // stays clear.
    EXPECT_EQ(bits(r31), (std::vector<unsigned>{0x5u}));               // one full group: the last
    EXPECT_EQ(bits(r32), (std::vector<unsigned>{0x80000005u, 0x1u}));  // row 31 in the second
    // Position is row minus 3: row 31 is at 28, row 33 at 30 and row 64 at 61, which is bit 61 -
    // 31 = 30 of the second int. Two full groups must not open an empty third.
    EXPECT_EQ(bits(r62), (std::vector<unsigned>{0x80000000u | (1u << 28) | (1u << 30), 1u << 30}));

    // Label changes among the counting rows.
    std::vector<int> rows = {0, 1, 2, 31, ~5, ~6, ~8, 64};
    // The counting rows give labels 1, 1, 2, 2, 3, 1, which form four runs; label 1 counts again
    // when it returns. The absent row behind ~8 differs from and_rows, where the complement of an
    // absent row holds every entry.
    std::vector<int> labels = {1, 1, 1, 2, 2, 3, 3, 1};
    // Counting: 0 (1), 2 (1), 31 (2), ~5 (2), ~6 (3; row 6 exists without entry 7), 64 (1);
    // ~8 never counts (absent row).
    EXPECT_EQ(c.count_labels(7, (int)rows.size(), rows.data(), labels.data()), 4);
    EXPECT_EQ(c.count_labels(8, (int)rows.size(), rows.data(), labels.data()), 2);  // ~5, ~6
    EXPECT_EQ(c.count_labels(7, 0, rows.data(), labels.data()), 0);
}

// ---------------------------------------------------------------------------
// Rating

TEST(TeraCountRecall, MatchesDirectRating) {
    std::mt19937_64 rng(77);
    const int entries = 600, numRows = 8;
    // Entries ordered by their number of rows; fillOffset from the grouping.
    std::vector<std::vector<int>> rowsOf(entries);
    std::vector<int> sizes(entries);
    for (int& s : sizes) s = static_cast<int>(rng() % (numRows + 1));
    // The grouping describes consecutive entries with equal row counts, so the entries must be in
    // ascending order of size before counts is filled.
    std::sort(sizes.begin(), sizes.end());
    std::vector<int> counts(numRows + 1, 0);
    for (int e = 0; e < entries; ++e) {
        std::vector<int> all(numRows);
        for (int r = 0; r < numRows; ++r) all[r] = r;
        std::shuffle(all.begin(), all.end(), rng);
        // The first sizes[e] numbers of a shuffled 0 to 7 are distinct, so no row is drawn twice
        // for an entry.
        rowsOf[e].assign(all.begin(), all.begin() + sizes[e]);
        ++counts[sizes[e]];
    }
    // The 0 marks counts as plain numbers per size. The constructor is expected to turn them into
    // running sums in place and set the mark, so counts[8] becomes 600 and no longer says how many
    // entries have eight rows.
    TeraCountGrouping grouping{numRows, counts.data(), 0};
    TeraCount c(entries, numRows, &grouping);
    EXPECT_EQ(grouping.cumulative, 1);
    EXPECT_EQ(counts[numRows], entries);
    ASSERT_NE(c.fill_offset(), nullptr);
    for (int r = 0; r < numRows; ++r) {
        std::vector<int> members;
        for (int e = 0; e < entries; ++e)
            if (std::count(rowsOf[e].begin(), rowsOf[e].end(), r)) members.push_back(e);
        ASSERT_EQ(c.set_row(r, vector_of(entries, members).data()), 0);
    }
    const std::vector<int> query = {1, 4, 6};  // plus one null vector
    std::vector<const uint64_t*> vectors;
    for (int r : query) vectors.push_back(c.row(r));
    // The null vector adds to n but can match no entry: the rating is done with n = 4 while at
    // most 3 rows are shared.
    vectors.push_back(nullptr);
    const int n = static_cast<int>(vectors.size());
    for (int model : {TeraEval::MAXIMUM, TeraEval::UNION, TeraEval::QUERY}) {
        for (int minValue : {0, 60, 128}) {
            TeraModelFunc f = TeraEval::get_model_func(model);
            std::set<int> want;
            for (int e = 0; e < entries; ++e) {
                int shared = 0;
                for (int r : query)
                    shared += static_cast<int>(std::count(rowsOf[e].begin(), rowsOf[e].end(), r));
                // The expectation uses the same rating function as the code under test, so this
                // checks counting, sizes and the threshold, not the formulas. Entries sharing no
                // row are left out even when the minimum is 0.
                if (shared > 0 && f(n, shared, sizes[e]) >= minValue) want.insert(e);
            }
            TeraResult* result = new TeraResult("q", minValue, 100000, 255, nullptr);
            ASSERT_EQ(c.recall(result, n, vectors.data(), model), entries);
            std::set<int> got;
            for (const TeraCandGroup* g = result->groups; g; g = g->next)
                for (const TeraCand* cand = g->head; cand; cand = cand->next) {
                    const unsigned* ids;
                    int k = cand->get_infos(&ids);
                    // One candidate can stand for several entries. A failed insert shows an entry
                    // that was reported twice.
                    for (int i = 0; i < k; ++i) EXPECT_TRUE(got.insert(static_cast<int>(ids[i])).second);
                }
            EXPECT_EQ(got, want) << "model " << model << " min " << minValue;
            // Guards against a comparison of two empty sets, which would pass without testing
            // anything.
            EXPECT_FALSE(want.empty());
            delete result;
        }
    }
    // No vectors: no candidate. An unknown model fails.
    TeraResult* result = new TeraResult("q", 0, 100, 255, nullptr);
    // recall returns the number of entries it covers, not the number of candidates, so it is 600
    // even when nothing is found.
    EXPECT_EQ(c.recall(result, 0, nullptr, TeraEval::MAXIMUM), entries);
    EXPECT_EQ(result->num_cands(), 0);
    AceCollectReporter rep;
    AceReporter::set_as_default(&rep);
    EXPECT_EQ(c.recall(result, n, vectors.data(), 99), -1);
    // The default reporter goes back right after the call, because rep is a local object and must
    // not stay the default beyond its scope.
    AceReporter::set_as_default(AceReporter::standard_reporter());
    // The expected message is the text of the failing call itself, so rewording that call in
    // recall means changing this string too.
    EXPECT_TRUE(
        rep.has("proc.get_cands(0, maxGroups, fillOffset, ngroups,TeraEval::get_model_func(model), 0, "
                "result, 1)"));
    delete result;
}

// ---------------------------------------------------------------------------
// Stored block

// A small structure with every part present.
std::unique_ptr<TeraCount> make_sample() {
    // 30, 40 and 30 entries with 0, 1 and 2 rows become the offsets 30, 70 and 100. The array is
    // gone when this function returns, so the structure must not keep pointing at it.
    int counts[] = {30, 40, 30};
    TeraCountGrouping g{2, counts, 0};
    auto c = std::make_unique<TeraCount>(100, 6, &g);
    // Only rows 1 and 4 are filled, so the stored form has to keep row numbers and leave the
    // others absent.
    c->set_row(1, vector_of(100, {1, 2, 99}).data());
    c->set_row(4, vector_of(100, {0, 64, 70}).data());
    c->enable_all();
    return c;
}

void expect_same(const TeraCount& a, const TeraCount& b) {
    // The sizes are asserted first because the loops below index both structures with the limits
    // of a. A failed ASSERT leaves just this helper; the calling test goes on.
    ASSERT_EQ(a.num_rows(), b.num_rows());
    ASSERT_EQ(a.max_groups(), b.max_groups());
    ASSERT_EQ(a.num_entries(), b.num_entries());
    ASSERT_EQ(a.num_words(), b.num_words());
    for (int r = 0; r < a.num_rows(); ++r) {
        // An absent row and an empty row count as different, and the check also comes before
        // either pointer is followed.
        ASSERT_EQ(a.row(r) == nullptr, b.row(r) == nullptr) << r;
        if (a.row(r)) {
            EXPECT_EQ(entries_of(a.row(r), a.num_entries()), entries_of(b.row(r), b.num_entries()));
        }
        EXPECT_EQ(a.densities_of()[r], b.densities_of()[r]);
    }
    ASSERT_EQ(a.fill_offset() == nullptr, b.fill_offset() == nullptr);
    if (a.fill_offset()) {
        // There is one offset more than max_groups(), for the sizes 0 to max_groups(), hence the
        // <=.
        for (int k = 0; k <= a.max_groups(); ++k) EXPECT_EQ(a.fill_offset()[k], b.fill_offset()[k]);
    }
    ASSERT_EQ(a.filter_of() == nullptr, b.filter_of() == nullptr);
    if (a.filter_of()) {
        for (int i = 0; i < a.num_words(); ++i) EXPECT_EQ(a.filter_of()[i], b.filter_of()[i]);
    }
}

class TeraCountStore : public AceTempDirTest {};

TEST_F(TeraCountStore, RoundTripStreamMappedAndBuffer) {
    std::unique_ptr<TeraCount> sample = make_sample();
    EXPECT_EQ(sample->fill_offset()[2], 100);

    // Memory buffer: read in place.
    StoredForm form([&](AceFile* f) { EXPECT_EQ(sample->save(f), 100); });
    // int_at counts 4-byte ints from the start of the block, with the magic at 0, the number of
    // rows at 1 and the flags at 6.
    EXPECT_EQ(form.int_at(1), 6);
    // The bare structure below stores 32 alone, so 1, 2, 4 and 8 mark the optional parts, all
    // present in this sample.
    EXPECT_EQ(form.int_at(6), 32 | 1 | 2 | 4 | 8);
    // Reading in place leaves pointers into the bytes of form, so form is declared first and
    // outlives this structure.
    TeraCount fromBuffer;
    ASSERT_EQ(fromBuffer.read(form.file()), 0);
    EXPECT_TRUE(fromBuffer.is_mapped());
    expect_same(*sample, fromBuffer);
    EXPECT_EQ(fromBuffer.set_row(1, vector_of(100, {3}).data()), -1);  // read-only

    // A file, read as a stream and mapped.
    const std::string path = this->path("count.bin");
    {
        AceFile out;
        ASSERT_EQ(out.build(path.c_str()), 0);
        sample->save(&out);
        out.close();
    }
    TeraCount fromStream;
    {
        // The file is gone before fromStream is compared, so a stream read must have copied
        // everything it needs.
        AceFile in;
        ASSERT_EQ(in.prep(path.c_str()), 0);
        ASSERT_EQ(fromStream.read(&in), 0);
    }
    EXPECT_FALSE(fromStream.is_mapped());
    expect_same(*sample, fromStream);
    // Must stay open as long as fromMap uses the mapped rows.
    AceFile mappedFile;
    ASSERT_EQ(mappedFile.map(path.c_str()), 0);
    TeraCount fromMap;
    ASSERT_EQ(fromMap.read(&mappedFile), 0);
    EXPECT_TRUE(fromMap.is_mapped());
    expect_same(*sample, fromMap);
    // A loaded structure answers like the original.
    AceAttach at;
    int both[] = {1, ~4};
    // Rows 1 and 4 share no entry, so removing row 4 leaves row 1 whole.
    EXPECT_EQ(entries_of(fromMap.and_rows(2, both, &at), 100), (std::vector<int>{1, 2, 99}));
    fromMap.release();

    // Without rows, densities, filter and fillOffset: flags 32, and read back
    // without a row pointer array.
    TeraCount empty;
    StoredForm bare([&](AceFile* f) { empty.save(f); });
    // 28 bytes are the seven header ints, the flags being the last of them.
    EXPECT_EQ(bare.bytes_.size(), 28u);
    EXPECT_EQ(bare.int_at(6), 32);
    // Starts with three rows to show that reading replaces what the structure held before.
    TeraCount back(10, 3, nullptr);
    ASSERT_EQ(back.read(bare.file()), 0);
    EXPECT_EQ(back.num_rows(), 0);
    EXPECT_EQ(back.row(0), nullptr);
    EXPECT_EQ(back.filter_of(), nullptr);
    EXPECT_EQ(back.densities_of(), nullptr);
}

// Each case damages one thing in a block that is otherwise good, so a failure points at one check
// of the reader.
TEST_F(TeraCountStore, DamagedBlocksFailCleanly) {
    std::unique_ptr<TeraCount> sample = make_sample();
    StoredForm form([&](AceFile* f) { sample->save(f); });
    const std::vector<unsigned char> good = form.bytes_;
    // Overwrites the 4-byte int at the given index in a copy; good itself stays unchanged for the
    // next case.
    auto patched = [&](size_t index, int32_t value) {
        std::vector<unsigned char> b = good;
        std::memcpy(b.data() + 4 * index, &value, 4);
        return b;
    };
    // b ends with the call, and a successful read may leave pointers into it. After such a read
    // callers may look at the return code but not at the rows.
    auto read_bytes = [&](std::vector<unsigned char> b, TeraCount* into) {
        AceFile f;
        EXPECT_EQ(f.init_read(b.data(), static_cast<int64_t>(b.size())), 0);
        return into->read(&f);
    };
    // The first row record: number at int 7, its words from byte 32.
    EXPECT_EQ(form.int_at(7), 1);
    const int32_t goodFlags = form.int_at(6);
    std::vector<unsigned char> lastOffset = good;  // fillOffset[2] is the last int
    const int32_t tooMany = 101;
    std::memcpy(lastOffset.data() + good.size() - 4, &tooMany, 4);
    std::vector<unsigned char> descending = good;
    const int32_t less = 5;  // fillOffset[1] below fillOffset[0] = 30
    std::memcpy(descending.data() + good.size() - 8, &less, 4);
    std::vector<unsigned char> padding = good;  // a padding bit in the second word of row 1
    // Byte 32 starts the first word, 8 more reach the second, and 7 more its last byte. There 0x80
    // is bit 63, entry 127, well past the last entry 99.
    padding[32 + 8 + 7] = 0x80;
    // Twelve bytes are the three fillOffset ints, so the block ends right after the parts before
    // them.
    std::vector<unsigned char> truncated(good.begin(), good.end() - 12);

    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
    };
    const Case cases[] = {
        {"words not (entries + 63) / 64", patched(4, 5)},
        {"negative rows", patched(1, -2)},
        {"negative entries", patched(3, -1)},
        {"row number out of range", patched(7, 6)},
        {"negative row number", patched(7, -5)},
        {"fillOffset without the current layout", patched(6, goodFlags & ~32)},
        {"unknown flag", patched(6, goodFlags | 16)},
        {"fillOffset beyond the entries", lastOffset},
        {"fillOffset descending", descending},
        {"padding bits set", padding},
        {"truncated", truncated},
    };
    for (const Case& k : cases) {
        TeraCount c(10, 2, nullptr);
        // Gives the structure a row of its own, so the checks below can see that a failed read
        // drops the former content.
        c.ensure_row(1);
        EXPECT_EQ(read_bytes(k.bytes, &c), -1) << k.name;
        EXPECT_EQ(c.num_rows(), 0) << k.name;  // released
        EXPECT_EQ(c.row(1), nullptr) << k.name;
    }
    // Each failed read has to leave at least one message.
    EXPECT_TRUE(defaults_.messages.size() >= std::size(cases));

    // A missing magic leaves the structure as it was.
    TeraCount kept(10, 2, nullptr);
    kept.ensure_row(1);
    // The magic is tested before anything is dropped, unlike the damage above, which is found
    // after the old content is gone.
    EXPECT_EQ(read_bytes(patched(0, 0x12345678), &kept), -1);
    EXPECT_EQ(kept.num_rows(), 2);
    EXPECT_NE(kept.row(1), nullptr);
    EXPECT_TRUE(defaults_.has("get_magic"));

    // The good bytes still read.
    TeraCount ok;
    // Shows that the failures above came from the damage and not from the way the bytes are read.
    EXPECT_EQ(read_bytes(good, &ok), 0);
}

}  // namespace
