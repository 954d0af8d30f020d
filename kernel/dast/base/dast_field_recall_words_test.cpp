// Field recall over a few thousand dictionary words with the edit method:
// approximate recall of misspellings gives candidates whose record ids are
// those that sqlite3 finds for the same values of the same TAB file, in an
// ADVANCED and a BASIC field; and concurrent recalls on one field give what
// one thread gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ace/container/bulk.h"
#include "ace/container/id_map.h"
#include "ace/core/mem.h"
#include "ace/core/test_support.h"
#include "ace/core/thread.h"
#include "dast/base/dast_base_field.h"
#include "dast/base/dast_test_support.h"
#include "dast/method/dast_options.h"
#include "dast/method/dast_string_storage.h"
#include "dime/edit/edit_method.h"
#include "tera/list/index.h"
#include "tera/list/reader.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"
#include "tera/text/map_config.h"
#include "tera/text/map_test_support.h"

// Test files are compiled in batches: this file's names stay in its own namespace.
namespace dast_field_recall_words_test {

namespace {

using Ids = std::vector<uint32_t>;

// Gives key k the values of lists[k]. An empty inner list leaves its head null, so such a key has
// no values. The bulk that holds the lists ends with this call, and the caller owns the returned
// map.
AceIdMap* id_map(const std::vector<Ids>& lists) {
    AceBulk bulk;
    std::vector<AceBulk::List*> ls(lists.size(), nullptr);
    for (size_t k = 0; k < lists.size(); ++k)
        for (uint32_t v : lists[k]) bulk.append(&ls[k], v);
    auto* m = new AceIdMap;
    EXPECT_EQ(m->build(unsigned(ls.size()), ls.data()), 0);
    return m;
}

// Entries are taken by value and moved into the reader, so SetUp can hand over its vector, clear
// it and fill it again for the other field. A failed build is recorded as a test failure, but the
// method is still returned.
DimeEditMethod* edit_method(std::vector<std::pair<std::string, unsigned>> entries) {
    auto* m = new DimeEditMethod;
    EXPECT_EQ(m->configure_build_options("", qv_ascii_glob_map()), 0);
    TeraListReader reader(std::move(entries));
    EXPECT_EQ(m->make(&reader, 0, AceReporter::null(), nullptr), 0);
    return m;
}

// SetUp turns one list of values into a TAB file and two fields. The ADVANCED field stores each
// distinct value once and reaches its records through id maps; the BASIC field stores one entry
// per record. sqlite_ids() reads the same TAB file, so both sides of the comparison start from the
// same records.
class FieldRecallWords : public AceTempDirTest {
  protected:
    void SetUp() override {
        AceTempDirTest::SetUp();
        const std::vector<std::string> dict = qv_plain_dictionary();
        // A fatal assertion in SetUp makes gtest skip the test body, so no test runs on half-built
        // fields.
        ASSERT_FALSE(dict.empty()) << "missing word list (Debian package wamerican)";
        const std::set<std::string> known(dict.begin(), dict.end());

        std::ifstream pairs_in(qv_data_path("misspellings/codespell-2000.tsv"));
        ASSERT_TRUE(pairs_in) << "missing data file misspellings/codespell-2000.tsv";
        std::set<std::string> words;
        // The 300 limit counts accepted pairs, not lines read.
        for (std::string line; std::getline(pairs_in, line) && queries.size() < 300;) {
            std::istringstream fields(line);
            std::string wrong, right;
            std::getline(fields, wrong, '\t');
            std::getline(fields, right, '\t');
            // A pair counts only if the misspelling is a plain word missing from the dictionary
            // and its correction is a dictionary word. A query can therefore never equal a stored
            // value, and its correction is sure to be stored.
            if (!qv_plain_word(wrong) || !known.count(right) || known.count(wrong)) continue;
            queries.push_back(wrong);
            corrections.push_back(right);
            // Several misspellings may share a correction. The set keeps it once, while queries
            // and corrections stay parallel with one element per pair.
            words.insert(right);
        }
        // Steps of 29 spread the filler over the whole dictionary. Words already in the set do not
        // raise its size, so the loop ends at 3000 distinct words or at the end of the dictionary.
        for (size_t i = 0; i < dict.size() && words.size() < 3000; i += 29) words.insert(dict[i]);
        values.assign(words.begin(), words.end());  // base id i + 1, in byte order

        // Records: every value once, every third value again further on.
        for (size_t i = 0; i < values.size(); ++i) recordValue.push_back(uint32_t(i + 1));
        // With 3000 values this adds 1000 records: record 3001 repeats value id 1, record 3002
        // value id 4. Value id 1 then belongs to records 1 and 3001, which tests values with more
        // than one record.
        for (size_t i = 0; i < values.size(); i += 3) recordValue.push_back(uint32_t(i + 1));
        const uint32_t R = uint32_t(recordValue.size());
        std::ofstream tab(path("records.tsv"));
        for (uint32_t r = 0; r < R; ++r) tab << r + 1 << '\t' << values[recordValue[r] - 1] << '\n';
        // Closing flushes the file, which sqlite3 reads later as a separate process.
        tab.close();

        // Ids start at 1, so slot 0 stays empty in both directions. Each record has exactly one
        // value, and the record lists come out ascending because r rises.
        std::vector<Ids> rowsOf(values.size() + 1), valuesOf(R + 1);
        for (uint32_t r = 0; r < R; ++r) {
            rowsOf[recordValue[r]].push_back(r + 1);
            valuesOf[r + 1].push_back(recordValue[r]);
        }

        advanced = std::make_unique<DastBaseField>();
        advanced->set_name("word");
        advanced->fieldType = DastFieldFlags::ADVANCED_FEATURES | DastStorageType::FULL |
                              DastStorageType::ORIGINAL | DastFieldFlags::HAS_VALUES;
        // The counts include id 0, hence the + 1 here and for the values.
        advanced->numRows = int(R + 1);
        advanced->numValues = advanced->numEntries = int(values.size() + 1);
        std::vector<std::pair<std::string, unsigned>> entries;
        auto* index = new TeraIndex;
        index->set_line(0, "", 0);
        for (size_t i = 0; i < values.size(); ++i) {
            entries.emplace_back(values[i], unsigned(i + 1));
            index->set_line(unsigned(i + 1), values[i].c_str(), 0);
        }
        advanced->set_method(edit_method(entries));
        advanced->set_string_storage(new DastStringStorage(index));
        advanced->baseToEntry = id_map(rowsOf);
        advanced->entryToBase = id_map(valuesOf);

        basic = std::make_unique<DastBaseField>();
        basic->set_name("word_basic");
        basic->fieldType = DastFieldFlags::BASIC_FEATURES | DastStorageType::FULL |
                           DastStorageType::ORIGINAL | DastFieldFlags::HAS_VALUES;
        // Every record is its own entry here, so the three counts are equal and no id maps are
        // set. A repeated value is entered once per record, under different ids.
        basic->numRows = basic->numValues = basic->numEntries = int(R + 1);
        entries.clear();
        auto* rowIndex = new TeraIndex;
        rowIndex->set_line(0, "", 0);
        for (uint32_t r = 1; r <= R; ++r) {
            entries.emplace_back(values[recordValue[r - 1] - 1], r);
            rowIndex->set_line(r, values[recordValue[r - 1] - 1].c_str(), 0);
        }
        basic->set_method(edit_method(entries));
        basic->set_string_storage(new DastStringStorage(rowIndex));
    }

    // value -> record ids, as sqlite3 finds them in the TAB file.
    std::map<std::string, Ids> sqlite_ids() {
        std::ofstream script(path("query.sql"));
        // The table exists before the import, so sqlite3 takes the first line of the file as data
        // and not as column names.
        script << ".mode tabs\nCREATE TABLE t(id INTEGER, value TEXT);\n.import '" << path("records.tsv")
               << "' t\n.output '" << path("ids.tsv") << "'\n"
               << "SELECT value, group_concat(id, ',') FROM t GROUP BY value;\n";
        script.close();
        std::string command = "sqlite3 -batch :memory: < '" + path("query.sql") + "' 2>&1";
        std::map<std::string, Ids> out;
        if (std::system(command.c_str()) != 0) {
            ADD_FAILURE() << "sqlite3 failed or is missing (Debian package sqlite3)";
            return out;
        }
        std::ifstream in(path("ids.tsv"));
        for (std::string line; std::getline(in, line);) {
            size_t tab = line.find('\t');
            Ids& ids = out[line.substr(0, tab)];
            std::istringstream list(line.substr(tab + 1));
            for (std::string id; std::getline(list, id, ',');) ids.push_back(uint32_t(std::stoul(id)));
            // group_concat promises no order, and the test compares whole vectors.
            std::sort(ids.begin(), ids.end());
        }
        return out;
    }

    // queries[i] is the misspelling of corrections[i]; values is sorted and free of duplicates.
    std::vector<std::string> queries, corrections, values;
    std::vector<uint32_t> recordValue;  // base id of record r + 1
    std::unique_ptr<DastBaseField> advanced, basic;
};

TEST_F(FieldRecallWords, ApproxRecallAgreesWithSqlite) {
    ASSERT_GE(queries.size(), 200u);
    const std::map<std::string, Ids> expected = sqlite_ids();
    // One group per distinct value shows that the import lost or merged nothing before the fields
    // are judged by it.
    ASSERT_EQ(expected.size(), values.size());
    for (DastBaseField* f : {advanced.get(), basic.get()}) {
        SCOPED_TRACE(f->get_name());
        size_t found = 0, cands = 0;
        for (size_t q = 0; q < queries.size(); ++q) {
            std::unique_ptr<TeraScanGraph> g(
                f->full_scan_resolve(DastOptions::APPROX, queries[q].c_str(), nullptr, false, 0, nullptr));
            ASSERT_TRUE(g) << queries[q];
            auto got = dast_graph_candidates(g.get());
            // A BASIC field gives one candidate per record; join them by value.
            std::map<std::string, Ids> byValue;
            for (auto& [s, ids] : got) byValue[s].insert(byValue[s].end(), ids.begin(), ids.end());
            for (auto& [s, ids] : byValue) {
                std::sort(ids.begin(), ids.end());
                auto it = expected.find(s);
                ASSERT_NE(it, expected.end()) << queries[q] << " gave an unknown value " << s;
                // Whole id lists are compared, so a missing, foreign or repeated record id fails.
                EXPECT_EQ(ids, it->second) << queries[q] << " -> " << s;
                ++cands;
            }
            // Adds 1 when the known correction is among the candidates, otherwise 0.
            found += byValue.count(corrections[q]);
        }
        // More than 70 percent in whole numbers: of 300 queries at least 211 must find their
        // correction.
        EXPECT_GT(found * 10, queries.size() * 7) << "corrections found: " << found;
        // Every correction found is itself a candidate, so this asks for at least one other value
        // as well.
        EXPECT_GT(cands, found);
    }
}

TEST_F(FieldRecallWords, ConcurrentRecallsAgree) {
    const size_t n = std::min<size_t>(queries.size(), 60);
    for (DastBaseField* f : {advanced.get(), basic.get()}) {
        SCOPED_TRACE(f->get_name());
        // Filled by this thread before the workers start, and only read by them.
        std::vector<std::vector<std::pair<std::string, Ids>>> single(n);
        for (size_t q = 0; q < n; ++q) {
            std::unique_ptr<TeraScanGraph> g(
                f->full_scan_resolve(DastOptions::APPROX, queries[q].c_str(), nullptr, false, 0, nullptr));
            ASSERT_TRUE(g);
            single[q] = dast_graph_candidates(g.get());
        }
        constexpr int THREADS = 4;
        // One slot per thread, so the counts need no lock.
        std::vector<int> mismatches(THREADS, 0);
        std::vector<std::thread> threads;
        for (int t = 0; t < THREADS; ++t) {
            threads.emplace_back([&, t] {
                AceWorkerScope worker;
                for (size_t k = 0; k < n; ++k) {
                    // Each thread visits all n queries once but starts 7 further on than the one
                    // before: with n = 60, thread 3 begins at query 21. Different queries thus
                    // overlap in time on the same field.
                    size_t q = (k + size_t(t) * 7) % n;
                    TeraScanGraph* g = f->full_scan_resolve(DastOptions::APPROX, queries[q].c_str(), nullptr,
                                                            false, 0, nullptr);
                    // A null graph counts as a mismatch. The lists are compared unsorted, so the
                    // order of candidates must agree too.
                    if (!g || dast_graph_candidates(g) != single[q]) ++mismatches[size_t(t)];
                    delete g;
                }
            });
        }
        for (std::thread& th : threads) th.join();
        ace_alloc_reclaim();
        for (int t = 0; t < THREADS; ++t) EXPECT_EQ(mismatches[size_t(t)], 0) << "thread " << t;
    }
}

}  // namespace

}  // namespace dast_field_recall_words_test
