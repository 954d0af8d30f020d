// The field build over real statistics: BASIC and ADVANCED fields in the
// CHANGING and OPTIMIZED modes, alias parts, partial indexing, the empty
// value, global, anti and generated aliases with their cache.
#include "dast/build/dast_field_build.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ace/container/bit_array.h"
#include "ace/container/bounded_set.h"
#include "ace/container/id_map.h"
#include "ace/core/test_support.h"
#include "ace/core/tracer.h"
#include "ace/io/input.h"
#include "dast/alias/dast_alias_generator_test_support.h"
#include "dast/base/dast_base_field.h"
#include "dast/base/dast_base_stats_test_support.h"
#include "dast/method/dast_info_map.h"
#include "dast/method/dast_storage_type.h"
#include "dast/method/dast_string_storage.h"
#include "tera/list/index.h"
#include "tera/list/reader.h"

namespace {

using Rows = std::vector<unsigned>;

class FieldBuildTest : public AceTempDirTest {
  protected:
    // A field of the storage-type string, named name.
    static std::unique_ptr<DastBaseField> make_field(const char* name, const char* storageType) {
        auto field = std::make_unique<DastBaseField>();
        field->set_name(name);
        int type = dast_parse_field_type(storageType, nullptr);
        EXPECT_GE(type, 0) << storageType;
        field->fieldType = static_cast<uint32_t>(type);
        return field;
    }

    // Builds field from the column (one value per record) the way a base
    // build drives it; the field's access text list lands in list_. The
    // first failing step's result, else 0.
    int build(DastBaseField* field, const std::vector<std::string>& column, const char* cacheDir = nullptr) {
        std::string text;
        for (const std::string& v : column) text += v + "\n";
        const std::string data = path("data.txt");
        write_file(data, text);
        DastBaseStatsLayout layout{{field->name}, {static_cast<int>(field->fieldType)}};
        DastBaseStats stats(layout, DastBaseStats::MASK_UNSORTED, data.c_str(), nullptr, nullptr);
        AceFileInput input(data.c_str(), 0, 0);
        ReaderChunkProvider provider(&input);
        const int64_t numRecords = stats.collect_word_stat(&provider) + 1;
        EXPECT_EQ(numRecords, static_cast<int64_t>(column.size()) + 1);

        DastBaseEntryStats entry(1);
        entry.set_field(0, std::make_unique<DastBaseEntryStats::Field>());
        DastBaseEntryStats::Field* f = entry.field(0);
        int rc =
            DastFieldBuild::begin_make(field, f, &stats.fields[0], numRecords, data.c_str(), cacheDir, &rep_);
        if (rc < 0) return rc;
        FieldWriter writer;
        const std::string listPath = field->get_tera_name(dir_.c_str());
        if (writer.open(static_cast<int>(field->fieldType), listPath.c_str()) < 0) return -10;
        if (DastFieldBuild::needs_global_aliases(field, f) &&
            DastFieldBuild::make_global_aliases(field, f) < 0)
            return -11;
        for (size_t i = 0; i < column.size(); ++i) {
            std::string v = column[i];
            if (DastFieldBuild::enter(field, f, v.data(), static_cast<uint32_t>(i + 1), &writer) < 0)
                return -12;
        }
        for (const std::string& s : frequent_)
            if (DastFieldBuild::mark_frequent(field, f, s.c_str(), false, &rep_) < 0) return -13;
        DastFieldBuild::write_entries(field, &writer);
        rc = DastFieldBuild::finish(field, 0, f, numRecords, &writer, &rep_);
        entry.release_field(0);
        list_ = read_file(listPath);
        return rc;
    }

    static Rows values_of(const AceIdMap* map, unsigned key) {
        Rows out;
        if (!map) return out;
        AceIdValues v = map->get_values(key);
        return Rows(v.values, v.values + v.count);
    }
    // The entry of an ADVANCED field's stored string.
    static unsigned entry(DastBaseField* field, const char* s) {
        int e = -1;
        EXPECT_GE(field->get_entry_of_string(s, &e, nullptr), 0) << s;
        return static_cast<unsigned>(e);
    }
    // The rows of a stored string of an ADVANCED field.
    static Rows rows(DastBaseField* field, const char* s) {
        return values_of(field->baseToEntry, entry(field, s));
    }

    AceCollectReporter rep_;
    std::string list_;                   // the access text list of the last build
    std::vector<std::string> frequent_;  // strings marked frequent in the last build
};

// A column of n values in runs of 1 to 4 equal values, with "|" parts and
// empty values, over a small vocabulary so that values repeat apart as well.
std::vector<std::string> generated_column(int n, unsigned seed) {
    std::mt19937 random(seed);
    const char* words[] = {"Ulm", "Bonn", "Kiel", "Jena", "Hof",     "Gera",
                           "Aue", "Ahr",  "ulm",  "Zell", "Ulm-Nord"};
    std::vector<std::string> column;
    while (static_cast<int>(column.size()) < n) {
        std::string v;
        int pick = static_cast<int>(random() % 20);
        if (pick > 0) {
            v = words[random() % 11];
            if (pick > 15) v += std::string("|") + words[random() % 11];
            if (pick == 19) v += "|";
        }
        for (int r = static_cast<int>(random() % 4); r >= 0 && static_cast<int>(column.size()) < n; --r)
            column.push_back(v);
    }
    return column;
}

TEST_F(FieldBuildTest, BasicAliasPartsFollowTheRows) {
    auto field = make_field("city", "basic|changing|full|original");
    ASSERT_EQ(build(field.get(), {"Ulm|Ulmen|U", "Bonn", "Kiel|K"}), 0);
    EXPECT_EQ(field->numRows, 4);
    EXPECT_EQ(field->numValues, 4);
    EXPECT_EQ(field->numEntries, 7);
    EXPECT_TRUE(field->fieldType & DastFieldFlags::MULTI_VALUED);
    EXPECT_TRUE(field->has_values());
    ASSERT_NE(field->compAliasArray, nullptr);
    ASSERT_EQ(field->compAliasArray->count, 3);
    EXPECT_EQ(field->compAliasArray->get(0), 1u);
    EXPECT_EQ(field->compAliasArray->get(1), 1u);
    EXPECT_EQ(field->compAliasArray->get(2), 3u);
    ASSERT_NE(field->aliasBits, nullptr);
    EXPECT_EQ(field->aliasBits->get(1), 1);
    EXPECT_EQ(field->aliasBits->get(2), 0);
    EXPECT_EQ(field->aliasBits->get(3), 1);
    AceAttach lat;
    EXPECT_STREQ(field->stringStorage->get(1, &lat), "Ulm");
    EXPECT_STREQ(field->stringStorage->get(4, &lat), "Ulmen");
    EXPECT_STREQ(field->stringStorage->get(5, &lat), "U");
    EXPECT_STREQ(field->stringStorage->get(6, &lat), "K");
    EXPECT_EQ(list_,
              "00000001\tUlm\n00000002\tBonn\n00000003\tKiel\n00000004\tUlmen\n00000005\tU\n00000006\tK\n");
    EXPECT_EQ(field->infoMap, nullptr);
}

TEST_F(FieldBuildTest, OptimizedRunsBecomeRowsAndForceStartsOne) {
    auto field = make_field("city", "basic|optimized|full|original");
    ASSERT_EQ(build(field.get(), {"a", "a", "a", "b", "b", "a"}), 0);
    EXPECT_EQ(field->numRows, 4);  // row 0, then a, b, a
    EXPECT_EQ(list_, "00000001\ta\n00000002\tb\n00000003\ta\n");
    ASSERT_NE(field->infoMap, nullptr);
    for (uint32_t record : {1u, 3u}) EXPECT_EQ(DastInfoMap::record_to_row(field->infoMap, record), 1u);
    EXPECT_EQ(DastInfoMap::record_to_row(field->infoMap, 4), 2u);
    EXPECT_EQ(DastInfoMap::record_to_row(field->infoMap, 6), 3u);

    // Entered by hand: the same value joins the row unless forced.
    auto direct = make_field("x", "basic|optimized|full|original");
    DastBaseStats::Field stats;
    DastBaseEntryStats::Field f;
    ASSERT_EQ(DastFieldBuild::begin_make(direct.get(), &f, &stats, 4, nullptr, nullptr, &rep_), 0);
    FieldWriter writer;
    writer.open(0, nullptr);
    char a1[] = "a", a2[] = "a", a3[] = "a";
    EXPECT_EQ(DastFieldBuild::enter(direct.get(), &f, a1, 1, &writer), 1);
    EXPECT_EQ(DastFieldBuild::enter(direct.get(), &f, a2, 2, &writer), 0);
    EXPECT_EQ(DastFieldBuild::enter(direct.get(), &f, a3, 3, &writer, true), 1);
    ASSERT_EQ(DastFieldBuild::terminate(direct.get(), &f, 4, &writer, &rep_), 0);
    EXPECT_EQ(direct->numRows, 3);
}

TEST_F(FieldBuildTest, OptimizedRowCountIsUniqOfTheColumn) {
    const std::vector<std::string> column = generated_column(3000, 7);
    std::string text;
    for (const std::string& v : column) text += v + "\n";
    write_file(path("column.txt"), text);
    std::string uniq = qv_run_pipeline({{"uniq"}, {"wc", "-l"}}, path("column.txt"), dir_);
    ASSERT_FALSE(uniq.empty());
    const int runs = std::stoi(uniq);
    for (const char* type : {"basic|optimized|full|original", "advanced|optimized|full|original"}) {
        auto field = make_field("city", type);
        ASSERT_EQ(build(field.get(), column), 0) << type;
        EXPECT_EQ(field->numRows - 1, runs) << type;
    }
}

TEST_F(FieldBuildTest, AdvancedEntriesAreTheSortedDistinctValueParts) {
    const std::vector<std::string> column = generated_column(2000, 11);
    std::string text;
    for (const std::string& v : column) text += v + "\n";
    write_file(path("column.txt"), text);
    std::vector<std::string> expected =
        qv_lines(qv_run_pipeline({{"tr", "|", "\\n"}, {"sort", "-u"}}, path("column.txt"), dir_));
    ASSERT_FALSE(expected.empty());
    if (expected.front().empty()) expected.erase(expected.begin());

    for (const char* type : {"advanced|changing|full|original", "advanced|optimized|full|original"}) {
        auto field = make_field("city", type);
        ASSERT_EQ(build(field.get(), column), 0) << type;
        std::vector<std::string> strings, lines = qv_lines(list_);
        for (size_t i = 0; i < lines.size(); ++i) {
            char want[32];
            std::snprintf(want, sizeof want, "%08zx\t", i + 1);
            ASSERT_EQ(lines[i].compare(0, 9, want), 0) << lines[i];
            strings.push_back(lines[i].substr(9));
        }
        EXPECT_EQ(strings, expected) << type;
        EXPECT_EQ(field->numValues, static_cast<int>(expected.size()) + 1) << type;
        EXPECT_TRUE(field->fieldType & DastFieldFlags::MULTI_VALUED);

        // Every record's parts lead to its row and back.
        for (size_t r = 0; r < column.size(); ++r) {
            uint32_t row = field->infoMap ? DastInfoMap::record_to_row(field->infoMap, uint32_t(r + 1))
                                          : uint32_t(r + 1);
            Rows entries = values_of(field->entryToBase, row);
            std::string v = column[r];
            size_t start = 0;
            for (;;) {
                size_t bar = v.find('|', start);
                std::string part =
                    v.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
                unsigned e = part.empty() ? 0u : entry(field.get(), part.c_str());
                EXPECT_NE(std::find(entries.begin(), entries.end(), e), entries.end())
                    << type << " record " << r + 1;
                if (e != 0) {
                    Rows back = rows(field.get(), part.c_str());
                    EXPECT_NE(std::find(back.begin(), back.end(), row), back.end()) << part;
                }
                if (bar == std::string::npos) break;
                start = bar + 1;
            }
        }
        EXPECT_EQ(values_of(field->baseToEntry, 0), Rows{0});  // the empty value is marked
    }
}

// Every value's rows are its records in order, each once (a value twice in
// a record counts once), for a column of many records per value (the lists
// counted first and made at their size) and one of few (grown row by row);
// a value held by more records than the partial frequency, one marked
// frequent and the empty value keep the marked list.
TEST_F(FieldBuildTest, EntryRowsAreTheRecordsOfEachValue) {
    for (int n : {3000, 24}) {
        std::vector<std::string> column = generated_column(n, 5);
        column[1] = "Kiel|Kiel";
        std::map<std::string, Rows> expected;
        std::map<std::string, unsigned> parts;  // the statistics' count: every part
        for (size_t r = 0; r < column.size(); ++r) {
            std::string v = column[r] + "|";
            for (size_t start = 0, bar; (bar = v.find('|', start)) != std::string::npos; start = bar + 1) {
                const std::string part = v.substr(start, bar - start);
                ++parts[part];
                Rows& list = expected[part];
                if (!part.empty() && (list.empty() || list.back() != r + 1))
                    list.push_back(static_cast<unsigned>(r + 1));
            }
        }
        const unsigned partial = static_cast<unsigned>(n / 10);
        auto field = make_field("city", "advanced|changing|partial|original");
        ASSERT_EQ(field->set_partial_freq(static_cast<int>(partial)), static_cast<int>(partial));
        frequent_ = {"Ahr"};
        expected["Ahr"];  // a value the column may not hold: marked all the same
        ASSERT_EQ(build(field.get(), column), 0) << n;
        for (const auto& [value, list] : expected) {
            if (value.empty()) continue;
            const bool marked = value == "Ahr" || parts[value] > partial;
            EXPECT_EQ(rows(field.get(), value.c_str()), marked ? Rows{0} : list) << n << " " << value;
        }
        EXPECT_EQ(values_of(field->baseToEntry, 0), Rows{0}) << n;
    }
    frequent_.clear();
}

TEST_F(FieldBuildTest, PartialFrequencyAndEmptyValueMarkTheirLists) {
    const std::vector<std::string> column = {"x", "x", "", "x", "y", "y", "z"};
    auto field = make_field("tag", "advanced|changing|partial|original");
    ASSERT_EQ(field->set_partial_freq(2), 2);
    ASSERT_EQ(build(field.get(), column), 0);
    EXPECT_EQ(rows(field.get(), "x"), Rows{0});  // 3 records: out of the index
    EXPECT_EQ(rows(field.get(), "y"), (Rows{5, 6}));
    EXPECT_EQ(rows(field.get(), "z"), Rows{7});
    EXPECT_EQ(values_of(field->baseToEntry, 0), Rows{0});
    const uint32_t* got = nullptr;
    AceAttach lat;
    EXPECT_EQ(field->get_rows_of_string("y", &got, &lat, nullptr), 2);

    // The empty value is indexed when asked for; a string marked frequent
    // leaves the index.
    auto indexed = make_field("tag", "advanced|changing|full|original");
    indexed->fieldType |= DastFieldFlags::INDEX_EMPTY;
    frequent_ = {"y"};
    ASSERT_EQ(build(indexed.get(), column), 0);
    EXPECT_EQ(values_of(indexed->baseToEntry, 0), Rows{3});
    EXPECT_EQ(rows(indexed.get(), "x"), (Rows{1, 2, 4}));
    EXPECT_EQ(rows(indexed.get(), "y"), Rows{0});
    frequent_ = {"nowhere"};
    EXPECT_EQ(build(make_field("tag", "advanced|changing|full|original").get(), column), -13);
}

// The total count of a value comes from its record list; a marked list is a
// placeholder that counts no record, whether it stands for the empty value
// of a field that does not index it or for a value marked frequent.
TEST_F(FieldBuildTest, TotalCountOfMarkedListsIsZero) {
    const std::vector<std::string> column = {"x", "", "x", "", "y", "", "x"};
    struct Case {
        bool indexEmpty;
        const char* value;
        int64_t count;
    };
    const Case cases[] = {
        {false, "", 0}, {false, "x", 3}, {false, "y", 0}, {false, "w", 0},
        {true, "", 3},  {true, "x", 3},  {true, "y", 0},
    };
    for (bool indexEmpty : {false, true}) {
        auto field = make_field("tag", "advanced|changing|full|original");
        if (indexEmpty) field->fieldType |= DastFieldFlags::INDEX_EMPTY;
        frequent_ = {"y"};
        ASSERT_EQ(build(field.get(), column), 0);
        for (const Case& c : cases) {
            if (c.indexEmpty == indexEmpty) {
                EXPECT_EQ(field->get_total_count(c.value, &rep_), c.count)
                    << "'" << c.value << "' index empty " << indexEmpty;
            }
        }
    }
    frequent_.clear();
}

TEST_F(FieldBuildTest, GlobalAndAntiAliasWeights) {
    auto field = make_field("city", "advanced|changing|full|original");
    field->set_global_alias(new TeraAliasListReader(
        {{"Muenchen", "Munich", -20}, {"Koeln", "Cologne", 15}, {"Koeln", "Koeln", 9}}));
    field->set_anti_alias(new TeraAliasListReader({{"Koeln", "Muenchen", 30}}));
    ASSERT_EQ(build(field.get(), {"Muenchen", "Koeln", "Muenchen"}), 0);
    // The alias strings became entries.
    EXPECT_NE(list_.find("\tCologne\n"), std::string::npos);
    EXPECT_NE(list_.find("\tMunich\n"), std::string::npos);
    const unsigned muenchen = entry(field.get(), "Muenchen"), koeln = entry(field.get(), "Koeln");
    const unsigned munich = entry(field.get(), "Munich"), cologne = entry(field.get(), "Cologne");
    EXPECT_EQ(values_of(field->aliasMap, muenchen), (Rows{munich, 20}));
    EXPECT_EQ(values_of(field->aliasMap, koeln), (Rows{cologne, 15, muenchen, static_cast<unsigned>(-30)}));
    EXPECT_EQ(values_of(field->reverseAliasMap, munich), (Rows{muenchen, 20}));
    EXPECT_EQ(values_of(field->reverseAliasMap, muenchen), (Rows{koeln, static_cast<unsigned>(-30)}));
    EXPECT_EQ(values_of(field->reverseAliasMap, koeln), Rows{});  // Koeln to itself is not recorded
}

class GeneratedAliasTest : public FieldBuildTest {
  protected:
    void SetUp() override {
        FieldBuildTest::SetUp();
        link_test_alias_prototype();
        TestAliasTable::get().reset();
    }
    void TearDown() override {
        TestAliasTable::get().reset();
        FieldBuildTest::TearDown();
    }
    std::unique_ptr<DastBaseField> mail_field(const char* options = "") {
        auto field = make_field("mail", "advanced|changing|full|original");
        field->set_alias_generator("scripting", nullptr, options, "configure", "test:mail");
        return field;
    }
    const std::vector<std::string> column_ = {"ann@a", "ann@b", "bob@c", "ann@a"};
};

TEST_F(GeneratedAliasTest, OnePenaltyFromTwoSourcesIsOneAliasEntry) {
    TestAliasTable::get().aliases = {
        {"ann@a", {{"ann", 5}}}, {"ann@b", {{"ann", 5}}}, {"bob@c", {{"bob", 5}}}};
    auto field = mail_field();
    ASSERT_EQ(build(field.get(), column_), 0);
    // "", ann, ann@a, ann@b, bob, bob@c, then the artificial entries 6 (ann) and 7 (bob).
    EXPECT_EQ(field->numValues, 6);
    EXPECT_EQ(field->numEntries, 8);
    const unsigned ann = entry(field.get(), "ann");
    EXPECT_EQ(values_of(field->aliasMap, ann), (Rows{6, 5}));
    EXPECT_EQ(values_of(field->artificialAlias, entry(field.get(), "ann@a")), Rows{6});
    EXPECT_EQ(values_of(field->artificialAlias, entry(field.get(), "ann@b")), Rows{6});
    EXPECT_EQ(values_of(field->baseToEntry, 6), (Rows{1, 2, 4}));
    EXPECT_EQ(values_of(field->baseToEntry, 7), Rows{3});
    EXPECT_TRUE(field->is_artificial_entry(7));
    EXPECT_EQ(TestAliasTable::get().calls, 3);  // each distinct value once
}

TEST_F(GeneratedAliasTest, TwoPenaltiesAreTwoAliasEntries) {
    TestAliasTable::get().aliases = {{"ann@a", {{"ann", 5}}}, {"ann@b", {{"ann", 10}}}};
    auto field = mail_field();
    ASSERT_EQ(build(field.get(), column_), 0);
    // "", ann, ann@a, ann@b, bob@c; artificial 5 (ann, 5) and 6 (ann, 10).
    EXPECT_EQ(field->numEntries, 7);
    EXPECT_EQ(values_of(field->aliasMap, entry(field.get(), "ann")), (Rows{5, 5, 6, 10}));
    EXPECT_EQ(values_of(field->baseToEntry, 5), (Rows{1, 4}));
    EXPECT_EQ(values_of(field->baseToEntry, 6), Rows{2});
}

TEST_F(GeneratedAliasTest, CacheIsWrittenThenReadWithoutTheGenerator) {
    TestAliasTable::get().aliases = {{"ann@a", {{"ann", 5}}}, {"bob@c", {{"bob", 5}, {"b", 9}}}};
    const std::string cacheDir = path("cache");
    std::filesystem::create_directory(cacheDir);
    {
        AceTraceScope write("ALIAS_GEN_WRITE_CACHE", 1);
        auto first = mail_field();
        ASSERT_EQ(build(first.get(), column_, cacheDir.c_str()), 0);
        EXPECT_EQ(TestAliasTable::get().calls, 3);
    }
    const std::string cache = cacheDir + "/mail.alias.cache";
    EXPECT_EQ(qv_lines(read_file(cache)),
              (std::vector<std::string>{"ann@a\tann\t5", "ann@b", "bob@c\tb\t9\tbob\t5"}));

    TestAliasTable::get().calls = 0;
    auto second = mail_field();
    ASSERT_EQ(build(second.get(), column_, cacheDir.c_str()), 0);
    EXPECT_EQ(TestAliasTable::get().calls, 0);
    EXPECT_EQ(second->numEntries, 6 + 1 + 3);  // "", ann, ann@a, ann@b, b, bob, bob@c; three aliases

    // Without the cache the generator runs again.
    AceTraceScope disabled("ALIAS_GEN_CACHE_DISABLED", 1);
    auto third = mail_field();
    ASSERT_EQ(build(third.get(), column_, cacheDir.c_str()), 0);
    EXPECT_EQ(TestAliasTable::get().calls, 3);
}

TEST_F(GeneratedAliasTest, RefusedOptionsFailTheBuildWithTheParsersMessage) {
    auto field = mail_field("-colour blue");
    EXPECT_EQ(build(field.get(), column_), -1);
    EXPECT_TRUE(rep_.has("Unknown option '-colour blue'"));
}

TEST_F(FieldBuildTest, EmptyFieldGetsTheNoDataHint) {
    auto field = make_field("empty", "basic|changing|full|original");
    ASSERT_EQ(build(field.get(), {"", ""}), 0);
    EXPECT_TRUE(rep_.has("No data in field 0: empty. Recommended: set Index Generation to NONE"));
    EXPECT_FALSE(field->has_values());

    rep_.messages.clear();
    auto filled = make_field("filled", "basic|changing|full|original");
    ASSERT_EQ(build(filled.get(), {"", "x"}), 0);
    EXPECT_FALSE(rep_.has("No data in field"));
}

TEST_F(FieldBuildTest, NearlyUniqueAdvancedValuesGetTheBasicHint) {
    std::vector<std::string> column;
    for (int i = 0; i < 12; ++i) column.push_back("v" + std::to_string(i));
    const char* hint = "[CONFOPT] Field id: Due to the number of unique strings it could be more efficient";
    ASSERT_EQ(build(make_field("id", "advanced|changing|full|original").get(), column), 0);
    EXPECT_TRUE(rep_.has(hint));
    rep_.messages.clear();
    ASSERT_EQ(build(make_field("id", "advanced|optimized|full|original").get(), column), 0);
    EXPECT_FALSE(rep_.has(hint));
    column.resize(9);  // ten entries with the empty value: no hint
    ASSERT_EQ(build(make_field("id", "advanced|changing|full|original").get(), column), 0);
    EXPECT_FALSE(rep_.has(hint));
}

// Fields of one base built each on a thread of its own give what one thread
// gives: every step touches only its own field's state.
TEST_F(FieldBuildTest, FieldsBuiltOnThreadsMatchOneThread) {
    const char* types[] = {"basic|changing|full|original", "advanced|changing|full|original",
                           "advanced|optimized|full|original", "basic|optimized|full|original"};
    const int numFields = 4, numRecords = 1500;
    std::vector<std::vector<std::string>> columns;
    for (int i = 0; i < numFields; ++i) columns.push_back(generated_column(numRecords, 100 + i));
    std::string text;
    for (int r = 0; r < numRecords; ++r)
        for (int i = 0; i < numFields; ++i) text += columns[i][r] + (i + 1 < numFields ? "\t" : "\n");
    const std::string data = path("base.txt");
    write_file(data, text);

    auto run = [&](bool threaded, const std::string& dir) {
        std::filesystem::create_directory(dir);
        std::vector<std::unique_ptr<DastBaseField>> fields;
        DastBaseStatsLayout layout;
        for (int i = 0; i < numFields; ++i) {
            fields.push_back(make_field(("f" + std::to_string(i)).c_str(), types[i]));
            layout.fieldNames.push_back(fields.back()->name);
            layout.fieldTypes.push_back(static_cast<int>(fields.back()->fieldType));
        }
        DastBaseStats stats(layout, DastBaseStats::MASK_UNSORTED, data.c_str(), nullptr, nullptr);
        AceFileInput input(data.c_str(), 0, 0);
        ReaderChunkProvider provider(&input);
        const int64_t count = stats.collect_word_stat(&provider) + 1;
        DastBaseEntryStats entry(numFields);
        std::vector<int> results(numFields, -1);
        auto one = [&](int i) {
            entry.set_field(i, std::make_unique<DastBaseEntryStats::Field>());
            DastBaseField* field = fields[i].get();
            DastBaseEntryStats::Field* f = entry.field(i);
            FieldWriter writer;
            if (DastFieldBuild::begin_make(field, f, &stats.fields[i], count, data.c_str(), nullptr,
                                           nullptr) < 0 ||
                writer.open(static_cast<int>(field->fieldType), field->get_tera_name(dir.c_str()).c_str()) <
                    0)
                return;
            for (int r = 0; r < numRecords; ++r) {
                std::string v = columns[i][r];
                if (DastFieldBuild::enter(field, f, v.data(), static_cast<uint32_t>(r + 1), &writer) < 0)
                    return;
            }
            DastFieldBuild::write_entries(field, &writer);
            results[i] = DastFieldBuild::finish(field, i, f, count, &writer, nullptr);
            entry.release_field(i);
        };
        if (threaded) {
            std::vector<std::thread> threads;
            for (int i = 0; i < numFields; ++i) threads.emplace_back(one, i);
            for (std::thread& t : threads) t.join();
        } else {
            for (int i = 0; i < numFields; ++i) one(i);
        }
        std::vector<std::string> out;
        for (int i = 0; i < numFields; ++i) {
            EXPECT_EQ(results[i], 0) << types[i];
            out.push_back(std::to_string(fields[i]->numRows) + " " + std::to_string(fields[i]->numEntries) +
                          "\n" + read_file(fields[i]->get_tera_name(dir.c_str())));
        }
        return out;
    };
    const std::vector<std::string> single = run(false, path("one")), threaded = run(true, path("four"));
    for (int i = 0; i < numFields; ++i) EXPECT_EQ(single[i], threaded[i]) << types[i];
}

// A large string table's access list is laid out in blocks of entries on
// several threads: the same bytes and line count as on one thread, with
// more blocks than threads (2 and 3 threads), fewer (8) and one thread.
TEST_F(FieldBuildTest, AccessListLaidOutOnThreadsIsTheListOfOne) {
    std::mt19937 random(3);
    std::vector<std::string> column;
    // 100,000 distinct values of uneven length (three blocks and a part).
    for (int i = 0; i < 100000; ++i)
        column.push_back("v" + std::to_string(i) +
                         std::string(random() % 40, 'a' + static_cast<char>(i % 26)));
    auto field = make_field("street", "advanced|changing|full|original");
    ASSERT_EQ(build(field.get(), column), 0);
    ASSERT_GT(field->stringStorage->count, 3 * (1 << 15));
    const std::string single = list_;
    EXPECT_EQ(std::count(single.begin(), single.end(), '\n'), 100000);
    for (int threads : {1, 2, 3, 8}) {
        const std::string listPath = path(("list" + std::to_string(threads) + ".tera").c_str());
        FieldWriter writer;
        ASSERT_EQ(writer.open(static_cast<int>(field->fieldType), listPath.c_str()), 0);
        EXPECT_EQ(DastFieldBuild::write_entries(field.get(), &writer, threads), 0);
        EXPECT_EQ(writer.written, 100000) << threads;
        EXPECT_EQ(writer.close(), 0);
        EXPECT_TRUE(read_file(listPath) == single) << threads << " threads";
    }
}

TEST_F(FieldBuildTest, NumericStorages) {
    auto advanced = make_field("n", "advanced|changing|full|numeric");
    ASSERT_EQ(build(advanced.get(), {"10", "3", "3"}), 0);
    EXPECT_EQ(advanced->stringStorage->kind, DastStringStorage::NUMBERS);
    EXPECT_EQ(list_, "00000001\t3\n00000002\t10\n");
    EXPECT_EQ(rows(advanced.get(), "3"), (Rows{2, 3}));

    // A collation orders the entries of a string storage.
    auto collated = make_field("n", "advanced|changing|full|original");
    collated->set_collation("numeric_en.utf-8");
    ASSERT_EQ(build(collated.get(), {"10", "9", "100", "9"}), 0);
    EXPECT_EQ(list_, "00000001\t9\n00000002\t10\n00000003\t100\n");
    EXPECT_EQ(rows(collated.get(), "9"), (Rows{2, 4}));

    auto basic = make_field("n", "basic|changing|full|numeric");
    ASSERT_EQ(build(basic.get(), {"10", "", "7|70"}), 0);
    EXPECT_EQ(basic->stringStorage->get_number(1), 10);
    EXPECT_EQ(basic->stringStorage->get_number(3), 7);
    EXPECT_EQ(basic->stringStorage->get_number(4), 70);  // the alias entry numRows + 0
    EXPECT_EQ(list_, "00000001\t10\n00000003\t7\n00000004\t70\n");
}

}  // namespace
