// A base end to end: a few thousand TAB-separated records are built into a
// base with an edit field of each feature set, a premise field, a category
// field and a field without index, plus an INDEX detector over the two edit
// fields; every access structure is made and everything is saved. A new
// process of this test binary then maps the base, loads the access files and
// finds record ids by exact lookup, by approximate lookup of misspelt values
// and through the detector; the ids are compared with what sqlite3 selects
// from the same TAB file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ace/core/mem.h"
#include "ace/core/test_support.h"
#include "dast/base/dast_base.h"
#include "dast/base/dast_base_field.h"
#include "dast/base/dast_detector.h"
#include "dast/base/dast_test_support.h"
#include "dast/method/dast_method.h"
#include "dast/method/dast_options.h"
#include "dime/edit/edit_method.h"
#include "dime/regex/premise_method.h"
#include "dime/regex/regexp_method.h"
#include "tera/result/query.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"
#include "tera/text/map_config.h"
#include "tera/text/map_test_support.h"

namespace {

// Set in the new process: the directory the first process built the base in.
constexpr const char* kDirVariable = "QV_END_TO_END_DIR";

constexpr int kRecords = 4000;

DimeEditMethod* edit_method() {
    auto* m = new DimeEditMethod;
    EXPECT_EQ(m->configure_build_options("", qv_ascii_glob_map()), 0);
    return m;
}

using Base = DastBasePtr;

// The fields of the records, in column order, and their forms.
struct FieldForm {
    const char* name;
    const char* type;
};
const FieldForm kFields[] = {
    {"name", "advanced|changing|full|original"},  // edit, entries
    {"city", "basic|changing|full|original"},     // edit, one row per record
    {"house", "basic|changing|full|original"},    // premise
    {"kind", "basic|changing|full|original"},     // category
    {"note", "basic|changing|none|original"},     // no index
};
constexpr int kNumFields = int(sizeof kFields / sizeof kFields[0]);
// The fields whose record ids are compared with sqlite3.
const char* const kLookupFields[] = {"name", "city"};

// The files of the build directory.
struct Files {
    explicit Files(const std::string& dir) : dir(dir) {}
    std::string at(const std::string& name) const { return dir + "/" + name; }
    std::string records() const { return at("records.tsv"); }
    std::string base() const { return at("people.base"); }
    std::string access(const char* field) const { return at(std::string(field) + ".acc"); }
    std::string detector() const { return at("who.det.bin"); }
    std::string samples() const { return at("samples.tsv"); }    // field, value
    std::string expected() const { return at("expected.tsv"); }  // field, value, record id
    std::string misspelt() const { return at("misspelt.tsv"); }  // query, correction
    std::string dir;
};

std::vector<std::vector<std::string>> read_table(const std::string& path) {
    std::vector<std::vector<std::string>> rows;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> cols;
        std::istringstream s(line);
        for (std::string col; std::getline(s, col, '\t');) cols.push_back(col);
        rows.push_back(cols);
    }
    return rows;
}

using Ids = std::vector<uint32_t>;
using Expected = std::map<std::pair<std::string, std::string>, Ids>;  // (field, value) -> record ids

// The infos of every candidate whose key is text, sorted and unique.
Ids infos_of(TeraScanGraph* g, const std::string& text) {
    Ids ids;
    for (auto& [s, infos] : dast_graph_candidates(g))
        if (s == text) ids.insert(ids.end(), infos.begin(), infos.end());
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

class BaseEndToEnd : public AceTempDirTest {
  protected:
    // Writes the records and the sampled values; the misspellings whose
    // corrections are names of some records.
    void write_records(const Files& files) {
        const std::vector<std::string> dict = qv_plain_dictionary();
        ASSERT_GT(dict.size(), 20000u) << "missing word list (Debian package wamerican)";
        const std::set<std::string> known(dict.begin(), dict.end());

        std::ifstream pairs_in(qv_data_path("misspellings/codespell-2000.tsv"));
        ASSERT_TRUE(pairs_in) << "missing data file misspellings/codespell-2000.tsv";
        std::vector<std::pair<std::string, std::string>> misspelt;
        std::set<std::string> names;
        for (std::string line; std::getline(pairs_in, line) && misspelt.size() < 60;) {
            std::istringstream fields(line);
            std::string wrong, right;
            std::getline(fields, wrong, '\t');
            std::getline(fields, right, '\t');
            if (!qv_plain_word(wrong) || !known.count(right) || known.count(wrong) || names.count(right))
                continue;
            misspelt.emplace_back(wrong, right);
            names.insert(right);
        }
        ASSERT_EQ(misspelt.size(), 60u);
        for (size_t i = 0; i < dict.size() && names.size() < 1500; i += 37) names.insert(dict[i]);
        std::vector<std::string> cities;
        for (size_t i = 11; i < dict.size() && cities.size() < 200; i += 211) cities.push_back(dict[i]);
        const std::vector<std::string> namePool(names.begin(), names.end());
        const char* const kinds[] = {"shop", "home", "office", "farm", "depot"};
        const char* const extensions[] = {"", "", "", "a", "b", "-4"};

        // Every name at least once; later records repeat names and cities.
        std::mt19937 random(20251215);
        std::ofstream tab(files.records());
        for (int r = 0; r < kRecords; ++r) {
            const std::string& name =
                r < int(namePool.size()) ? namePool[size_t(r)] : namePool[random() % namePool.size()];
            const std::string& city = cities[random() % cities.size()];
            std::string house = std::to_string(1 + random() % 60) + extensions[random() % 6];
            tab << name << '\t' << city << '\t' << house << '\t' << kinds[random() % 5] << '\t' << "n"
                << random() % 100000 << '\n';
        }
        tab.close();

        // Samples: every correction, more names and cities, and values that
        // no record holds.
        std::set<std::pair<std::string, std::string>> sampled;
        for (const auto& [wrong, right] : misspelt) sampled.emplace("name", right);
        for (size_t i = 0; i < namePool.size(); i += 25) sampled.emplace("name", namePool[i]);
        for (size_t i = 0; i < cities.size(); i += 4) sampled.emplace("city", cities[i]);
        for (const char* absent : {"zzyzxq", "qqqq"}) {
            sampled.emplace("name", absent);
            sampled.emplace("city", absent);
        }
        std::ofstream samples(files.samples());
        for (const auto& [field, value] : sampled) samples << field << '\t' << value << '\n';
        samples.close();
        std::ofstream queries(files.misspelt());
        for (const auto& [wrong, right] : misspelt) queries << wrong << '\t' << right << '\n';
    }

    // The record ids sqlite3 selects for every sample from the TAB file: one
    // table of the records (rowid = line number = record id), one of the
    // samples, joined on the sample's field (no value enters the SQL text).
    void select_with_sqlite(const Files& files) {
        const std::string script = files.at("select.sql");
        std::ofstream sql(script);
        sql << ".mode tabs\n"
            << "CREATE TABLE r(name TEXT, city TEXT, house TEXT, kind TEXT, note TEXT);\n"
            << ".import '" << files.records() << "' r\n"
            << "CREATE TABLE s(field TEXT, value TEXT);\n"
            << ".import '" << files.samples() << "' s\n"
            << ".output '" << files.expected() << "'\n"
            << "SELECT s.field, s.value, r.rowid FROM s JOIN r ON r.name = s.value WHERE s.field = 'name'\n"
            << "UNION ALL\n"
            << "SELECT s.field, s.value, r.rowid FROM s JOIN r ON r.city = s.value WHERE s.field = 'city'\n"
            << "ORDER BY 1, 2, 3;\n"
            << "SELECT count(*) FROM r;\n";
        sql.close();
        const int status =
            qv_run_tool({"sqlite3", "-batch", "-bail", ":memory:"}, script, files.at("sqlite.out"));
        ASSERT_EQ(status, 0) << "sqlite3 failed or is missing (Debian package sqlite3)";
        const auto rows = read_table(files.expected());
        ASSERT_FALSE(rows.empty());
        ASSERT_EQ(rows.back().size(), 1u);
        EXPECT_EQ(rows.back()[0], std::to_string(kRecords));  // every line imported
    }

    // Builds the base, makes every access structure and saves everything.
    void build_and_save(const Files& files) {
        std::vector<const char*> names;
        for (const FieldForm& f : kFields) names.push_back(f.name);
        Base b(new DastBase(names.data(), kNumFields, nullptr, nullptr, files.dir.c_str(), "utf-8", 0, 0,
                            "1.0", 0, 0));
        AceCollectReporter rep;
        for (int i = 0; i < kNumFields; ++i)
            ASSERT_EQ(b->assign(kFields[i].name, kFields[i].type, 10, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr, nullptr, -1, &rep, 0),
                      i);
        ASSERT_EQ(b->configure_field("name", edit_method()), 0);
        ASSERT_EQ(b->configure_field("city", edit_method()), 1);
        auto* premise = new DimePremiseMethod;
        ASSERT_EQ(premise->configure_build_options("", nullptr), 0);
        ASSERT_EQ(b->configure_field("house", premise), 2);
        ASSERT_EQ(b->configure_field("kind", new DimeCategoryMethod), 3);
        ASSERT_EQ(b->assign_detector("who", DastBase::INDEX, nullptr, kLookupFields, 2, 0, nullptr, nullptr,
                                     0, nullptr),
                  0);
        ASSERT_EQ(b->configure_detector(0, edit_method()), 0);

        ASSERT_EQ(b->make(files.records().c_str(), "NONE", nullptr, nullptr, nullptr, &rep), 0) << rep.text();
        ASSERT_EQ(b->get_num_records(), kRecords + 1);

        // The progress sections tell which field a message belongs to.
        rep.clear();
        AceReporter::set_progress(1);
        const int rc = b->make_all_access(&rep);
        AceReporter::set_progress(0);
        ASSERT_EQ(rc, 0) << rep.text();
        std::map<std::string, int> noPrimary;  // field -> messages in its section
        std::string section;
        for (const std::string& m : rep.messages) {
            if (m.rfind("PROGRESS\t<\t", 0) == 0) {
                section = m.substr(m.rfind('\t') + 1);
                while (!section.empty() && section.back() == '\n') section.pop_back();
            } else if (m.rfind("PROGRESS\t>", 0) == 0) {
                section.clear();
            } else if (m.find("No Primary access for method.") != std::string::npos) {
                noPrimary[section]++;
            }
        }
        EXPECT_EQ(noPrimary["kind"], 1) << rep.text();
        EXPECT_EQ(noPrimary["house"], 1) << rep.text();
        EXPECT_EQ(noPrimary.size(), 2u) << rep.text();
        // The loop went on: the secondary fields keep their flag, the later
        // fields and the detector are made.
        for (int f = 0; f < 4; ++f) EXPECT_NE(b->get_field_type(f) & DastFieldFlags::PRIMARY_ACCESS, 0) << f;
        ASSERT_NE(b->get_detector(0)->get_method(), nullptr);

        ASSERT_EQ(b->dump(files.base().c_str()), 0);
        for (int f = 0; f < kNumFields; ++f)
            EXPECT_EQ(b->dump_access(f, files.access(kFields[f].name).c_str(), &rep), 0) << f;
        EXPECT_FALSE(std::filesystem::exists(files.access("note")));
        AceAttach arena;
        const char* bin = b->get_detector_bin_name(0, &arena);
        ASSERT_NE(bin, nullptr);
        EXPECT_EQ(std::string(bin), files.detector());
        ASSERT_EQ(b->dump_detector(0, bin, &rep), 0);
    }

    // The new process: maps the base, loads the access files and compares.
    void load_and_compare(const Files& files) {
        Expected expected;
        for (const auto& row : read_table(files.samples())) expected[{row.at(0), row.at(1)}];
        for (const auto& row : read_table(files.expected()))
            if (row.size() == 3) expected[{row[0], row[1]}].push_back(uint32_t(std::stoul(row[2])));
        ASSERT_GT(expected.size(), 100u);

        Base b(new DastBase);
        ASSERT_EQ(b->load(files.base().c_str(), 1), 0);
        ASSERT_EQ(b->get_num_records(), kRecords + 1);
        for (int f = 0; f < 4; ++f)
            ASSERT_EQ(
                b->load_field_access(kFields[f].name, files.access(kFields[f].name).c_str(), 1, nullptr), 0)
                << kFields[f].name;
        ASSERT_EQ(b->load_detector_access("who", files.detector().c_str(), 1, nullptr), 0);
        // The field without index has no access file to load.
        const std::string noteFile = files.access("note");
        EXPECT_EQ(b->load_field_access("note", noteFile.c_str(), 1, nullptr), -1);
        EXPECT_TRUE(defaults_.has("Cannot load access file '" + noteFile +
                                  "': 'note' is not recognized as an index field"))
            << defaults_.text();

        // Exact lookups: every sample's record ids, also for values no
        // record holds.
        int present = 0;
        for (const auto& [key, ids] : expected) {
            DastBaseField* field = b->get_field(b->get_field_index(key.first.c_str()));
            ASSERT_NE(field, nullptr);
            AceAttach arena;
            DastInfoList list = field->get_record_infos(key.second.c_str(), &arena, nullptr);
            ASSERT_FALSE(list.is_absent()) << key.first << " " << key.second;
            Ids got = dast_records(list);
            std::sort(got.begin(), got.end());
            EXPECT_EQ(got, ids) << key.first << " " << key.second;
            present += !ids.empty();
        }
        EXPECT_GT(present, 100);

        // Approximate lookups: a misspelt name finds its correction with the
        // correction's records.
        const auto misspelt = read_table(files.misspelt());
        DastBaseField* names = b->get_field(0);
        int found = 0;
        for (const auto& row : misspelt) {
            std::unique_ptr<TeraScanGraph> g(
                names->full_scan_resolve(DastOptions::APPROX, row.at(0).c_str(), nullptr, false, 0, nullptr));
            ASSERT_TRUE(g) << row[0];
            const Ids ids = infos_of(g.get(), row.at(1));
            if (ids.empty()) continue;
            ++found;
            EXPECT_EQ(ids, expected[std::make_pair(std::string("name"), row[1])])
                << row[0] << " -> " << row[1];
        }
        EXPECT_GT(found * 10, int(misspelt.size()) * 7) << "corrections found: " << found;

        // The detector finds each city among the city field's strings; the
        // city entry's infos are the rows, here the record ids.
        DastDetector* d = b->get_detector(0);
        ASSERT_NE(d, nullptr);
        ASSERT_EQ(d->get_num_entries(), 2);
        int detected = 0;
        for (const auto& [key, ids] : expected) {
            if (key.first != "city" || ids.empty()) continue;
            std::unique_ptr<TeraScanGraph> g(d->detect(key.second.c_str(), DastOptions::EXACT, nullptr));
            ASSERT_TRUE(g) << key.second;
            const Ids infos = infos_of(g.get(), key.second);
            AceAttach arena;
            unsigned* rows = nullptr;
            const int n = d->split_infos(&rows, 1, int(infos.size()), infos.data(), &arena);
            EXPECT_EQ(Ids(rows, rows + std::max(n, 0)), ids) << key.second;
            ++detected;
        }
        EXPECT_GT(detected, 20);

        // The secondary methods came back from their access files.
        std::unique_ptr<TeraQuery> house(b->get_method(2)->eval(DastOptions::APPROX, "12a", nullptr));
        ASSERT_TRUE(house);
        EXPECT_EQ(house->eval("12"), 235);
        std::unique_ptr<TeraQuery> kind(b->get_method(3)->eval(DastOptions::EXACT, "sh?p", nullptr));
        ASSERT_TRUE(kind);
        EXPECT_EQ(kind->eval("shop"), 255);
        EXPECT_EQ(kind->eval("home"), 0);
    }
};

TEST_F(BaseEndToEnd, BuiltSavedAndFoundByNewProcess) {
    if (const char* dir = std::getenv(kDirVariable)) {
        load_and_compare(Files(dir));
        return;
    }
    const Files files(dir_);
    ASSERT_NO_FATAL_FAILURE(write_records(files));
    ASSERT_NO_FATAL_FAILURE(select_with_sqlite(files));
    ASSERT_NO_FATAL_FAILURE(build_and_save(files));

    // This test again in a new process of this binary, on the saved files.
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    setenv(kDirVariable, dir_.c_str(), 1);
    const std::string log = files.at("child.log");
    const int status = qv_run_tool({"/proc/self/exe", filter}, "", log);
    unsetenv(kDirVariable);
    EXPECT_EQ(status, 0) << read_file(log);
}

}  // namespace
