// Base statistics: counting, threads, merging, the line rule, spill names,
// presort keys, aliases and the field writer.
#include "dast/base/dast_base_stats.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "ace/container/bounded_set.h"
#include "ace/core/build_threads.h"
#include "ace/core/exception.h"
#include "ace/core/test_support.h"
#include "ace/io/input.h"
#include "dast/base/dast_base_stats_test_support.h"
#include "dast/method/dast_parallel_resource.h"
#include "tera/list/index.h"
#include "tera/list/reader.h"

namespace {

constexpr int BASIC_FULL = 65924;         // basic|changing|full|original
constexpr int ADVANCED_SORTED = 66373;    // advanced|optimized|full|original
constexpr int ADVANCED_CHANGING = 65860;  // advanced|changing|full|original
constexpr int BASIC_NONE = 384;           // basic|changing|none|original

// Everything the statistics hold, in a comparable form.
struct Snapshot {
    int64_t numRecords = 0;
    std::vector<std::tuple<int64_t, int64_t, int64_t, int64_t>> counts;  // values, aliases, multi, largest
    std::vector<std::vector<std::pair<std::string, long long>>> frequencies;
    std::vector<std::vector<std::pair<std::string, unsigned long long>>> sets;
    bool operator==(const Snapshot& o) const {
        return numRecords == o.numRecords && counts == o.counts && frequencies == o.frequencies &&
               sets == o.sets;
    }
};

// The distinct keys of a value set with their amounts (the set's empty key
// only when some part was empty).
std::vector<std::pair<std::string, unsigned long long>> set_contents(AceBSInterface* set) {
    std::vector<std::pair<std::string, unsigned long long>> out;
    if (!set) return out;
    std::unique_ptr<AceSetReader> reader(set->create_reader());
    const char* key = nullptr;
    unsigned long long amount = 0;
    while (reader->next(&key, &amount) == 1)
        if (*key || amount) out.emplace_back(key, amount);
    return out;
}

Snapshot snapshot(const DastBaseStats& stats) {
    Snapshot s;
    s.numRecords = stats.numRecords;
    for (int i = 0; i < stats.numFields; ++i) {
        const DastBaseStats::Field& f = stats.fields[i];
        s.counts.emplace_back(f.numValues, f.numAliases, f.numMultiValued, f.largestNumber);
        std::vector<std::pair<std::string, long long>> freq;
        if (f.valueFrequencies)
            f.valueFrequencies->for_each([&freq](const char* key, long long* count) {
                if (*key || *count) freq.emplace_back(key, *count);
                return 0LL;
            });
        s.frequencies.push_back(freq);
        s.sets.push_back(set_contents(f.value_set()));
    }
    return s;
}

// "count value" lines of uniq -c.
std::vector<std::pair<std::string, long long>> parse_uniq_c(const std::string& text) {
    std::vector<std::pair<std::string, long long>> out;
    for (const std::string& line : qv_lines(text)) {
        size_t p = line.find_first_not_of(' ');
        size_t space = line.find(' ', p);
        EXPECT_NE(space, std::string::npos) << line;
        if (space == std::string::npos) continue;
        out.emplace_back(line.substr(space + 1), std::stoll(line.substr(p, space - p)));
    }
    return out;
}

class BaseStatsTest : public AceTempDirTest {
  protected:
    void SetUp() override {
        AceTempDirTest::SetUp();
        DastParallelResource::reset();
        fileNames_ = path("data.txt");
    }
    void TearDown() override {
        DastParallelResource::reset();
        AceTempDirTest::TearDown();
    }

    // Collects the statistics of file path on the given number of threads;
    // memoryLimit > 0 replaces the value sets' common limit.
    std::unique_ptr<DastBaseStats> collect(const StatsFields& fields, int mask, const std::string& file,
                                           int threads, int64_t memoryLimit = 0) {
        DastParallelResource::set_build_worker_threads(threads);
        auto stats =
            std::make_unique<DastBaseStats>(fields.layout(), mask, fileNames_.c_str(), nullptr, nullptr);
        if (memoryLimit > 0) stats->memoryLimit = memoryLimit;
        AceFileInput input(file.c_str(), 0, 0);
        ReaderChunkProvider provider(&input);
        stats->collect_word_stat(&provider);
        return stats;
    }

    // The detail of the exception a collection raises ("" for none).
    std::string collect_failure(const StatsFields& fields, const std::string& file, int threads) {
        try {
            collect(fields, DastBaseStats::MASK_UNSORTED, file, threads);
        } catch (const AceException& e) {
            return e.detail ? e.detail : "";
        }
        return "";
    }

    std::string fileNames_;  // names the spill files
};

// A generated input of n records: an id, a skewed sort field with empty and
// two-part values, up to four tags of a large vocabulary, and free text.
std::string generate(int n) {
    std::mt19937 random(12345);
    std::string text;
    text.reserve(static_cast<size_t>(n) * 40);
    for (int r = 0; r < n; ++r) {
        int pick = static_cast<int>(random() % 100);
        text += (pick < 3 ? "x" : "") + std::to_string(r + 1);
        text += '\t';
        int city = static_cast<int>((random() % 60) * (random() % 60) / 60);
        if (pick < 5) {
            // empty value
        } else if (pick < 12) {
            text += "city" + std::to_string(city) + "|city" + std::to_string((city + 7) % 60);
        } else {
            text += "city" + std::to_string(city);
        }
        text += '\t';
        int tags = 1 + static_cast<int>(random() % 4);
        for (int t = 0; t < tags; ++t) {
            if (t) text += '|';
            if (random() % 50 == 0)
                text += std::to_string(random() % 100000) + "kg";
            else
                text += "t" + std::to_string(random() % 3000);
        }
        text += '\t';
        text += "note " + std::to_string(random() % 1000);
        text += '\n';
    }
    return text;
}

const StatsFields& generated_fields() {
    static const StatsFields fields{
        {"id", BASIC_FULL}, {"city", ADVANCED_SORTED}, {"tags", ADVANCED_CHANGING}, {"note", BASIC_NONE}};
    return fields;
}

// Four workers that spill their sets report through one reporter, which sees
// their messages one at a time.
TEST_F(BaseStatsTest, WorkersReportOneAtATime) {
    std::string data = path("data.txt");
    write_file(data, generate(205000));
    AceOverlapReporter rep(true);
    collect(generated_fields(), DastBaseStats::MASK_SORT_HEAD, data, 4, 1);
    EXPECT_GE(rep.calls, 3) << "the spills report";
    EXPECT_EQ(rep.overlaps, 0);
}

TEST_F(BaseStatsTest, ThreadsGiveIdenticalStatisticsAgreeingWithCoreutils) {
    // Three chunks of up to 100000 lines, so that workers take some of them.
    const int n = 205000;
    std::string data = path("data.txt");
    write_file(data, generate(n));

    std::unique_ptr<DastBaseStats> one = collect(generated_fields(), DastBaseStats::MASK_SORT_HEAD, data, 1);
    std::unique_ptr<DastBaseStats> four = collect(generated_fields(), DastBaseStats::MASK_SORT_HEAD, data, 4);
    EXPECT_EQ(one->numRecords, n);
    Snapshot a = snapshot(*one), b = snapshot(*four);
    EXPECT_TRUE(a == b) << "1 and 4 threads differ";

    // Under a memory bound of a byte the largest set spills after every
    // chunk; the union still reads the same counts.
    std::unique_ptr<DastBaseStats> bounded =
        collect(generated_fields(), DastBaseStats::MASK_SORT_HEAD, data, 4, 1);
    int flushes = 0;
    for (int i = 0; i < bounded->numFields; ++i)
        for (const auto& set : bounded->fields[i].sets) flushes += set->numFlushes;
    EXPECT_GE(flushes, 3);
    EXPECT_TRUE(snapshot(*bounded) == a) << "spilled sets differ";

    // Which members the fields got under mask 67.
    EXPECT_FALSE(one->fields[0].valueFrequencies || one->fields[0].value_set());
    EXPECT_TRUE(one->fields[1].valueFrequencies && one->fields[1].value_set());
    EXPECT_TRUE(!one->fields[2].valueFrequencies && one->fields[2].value_set());
    // "x" ids count 0.
    std::string largest = qv_run_pipeline({{"cut", "-f1"}, {"sort", "-n"}, {"tail", "-n", "1"}}, data, dir_);
    EXPECT_EQ(std::get<3>(a.counts[0]), std::stoll(largest));

    // The distinct parts of the tags agree with cut | tr | sort -u, and their
    // record counts with uniq -c.
    std::string tagsDistinct =
        qv_run_pipeline({{"cut", "-f3"}, {"tr", "|", "\\n"}, {"sort", "-u"}}, data, dir_);
    std::vector<std::string> distinct;
    for (const auto& kv : a.sets[2]) distinct.push_back(kv.first);
    EXPECT_EQ(distinct, qv_lines(tagsDistinct));
    std::string tagsCounted =
        qv_run_pipeline({{"cut", "-f3"}, {"tr", "|", "\\n"}, {"sort"}, {"uniq", "-c"}}, data, dir_);
    std::vector<std::pair<std::string, long long>> counted;
    for (const auto& kv : a.sets[2]) counted.emplace_back(kv.first, static_cast<long long>(kv.second));
    EXPECT_EQ(counted, parse_uniq_c(tagsCounted));

    // The frequencies of the sort field (whole values, the empty one too)
    // agree with sort | uniq -c.
    std::string cityCounted = qv_run_pipeline({{"cut", "-f2"}, {"sort"}, {"uniq", "-c"}}, data, dir_);
    EXPECT_EQ(a.frequencies[1], parse_uniq_c(cityCounted));

    // Value, alias and multi-valued counts agree with the parts tr makes.
    std::string tagParts = qv_run_pipeline({{"cut", "-f3"}, {"tr", "|", "\\n"}, {"wc", "-l"}}, data, dir_);
    std::string tagLines = qv_run_pipeline({{"cut", "-f3"}, {"grep", "-c", "|"}}, data, dir_);
    EXPECT_EQ(std::get<0>(a.counts[2]), std::stoll(tagParts));
    EXPECT_EQ(std::get<1>(a.counts[2]), std::stoll(tagParts) - n);
    EXPECT_EQ(std::get<2>(a.counts[2]), std::stoll(tagLines));
}

// The value index holds every distinct value part once, in byte order, the
// empty one at id 0: the same table from one set or from the threads'
// sets merged on one or several threads (a field of more than 65,536
// values is merged in key ranges), and from spilled sets, which a merging
// reader reads. The threads' sets hold the values one set holds (the
// statistics test above), so the table of the threads' sets is checked
// against their merging reader; one set needs no large input.
TEST_F(BaseStatsTest, ValueIndexIsTheSameOnAnyThreadsAndFromSpills) {
    const std::string data = path("data.txt"), small = path("small.txt");
    const std::string text = generate(205000);
    write_file(data, text);
    size_t cut = 0;
    for (int k = 0; k < 3000; ++k) cut = text.find('\n', cut) + 1;
    write_file(small, text.substr(0, cut));
    const StatsFields fields{{"id", ADVANCED_CHANGING},
                             {"city", ADVANCED_SORTED},
                             {"tags", ADVANCED_CHANGING},
                             {"note", BASIC_NONE}};
    std::unique_ptr<DastBaseStats> one = collect(fields, DastBaseStats::MASK_UNSORTED, small, 1);
    std::unique_ptr<DastBaseStats> four = collect(fields, DastBaseStats::MASK_UNSORTED, data, 4);
    std::unique_ptr<DastBaseStats> spilled = collect(fields, DastBaseStats::MASK_UNSORTED, data, 4, 1);
    ASSERT_EQ(one->fields[0].sets.size(), 1u);
    ASSERT_GT(four->fields[0].sets.size(), 1u);
    int flushes = 0;
    for (const auto& set : spilled->fields[0].sets) flushes += set->numFlushes;
    ASSERT_GT(flushes, 0);
    // Each group's runs build the same table; its first statistics' sets
    // give the values expected.
    using Runs = std::vector<std::pair<DastBaseStats*, int>>;
    const Runs groups[] = {{{one.get(), 1}, {one.get(), 4}},
                           {{four.get(), 1}, {four.get(), 3}, {four.get(), 8}, {spilled.get(), 4}}};
    for (const Runs& runs : groups) {
        for (int i = 0; i < 3; ++i) {
            std::vector<std::string> expected{""};
            for (const auto& kv : set_contents(runs[0].first->fields[i].value_set()))
                if (!kv.first.empty()) expected.push_back(kv.first);
            if (i == 0 && runs[0].first == four.get()) {
                ASSERT_GT(expected.size(), 200000u);
            }
            std::string first;
            for (const auto& [stats, threads] : runs) {
                AceBuildThreads scope(threads);
                DastBaseStats::Field& f = stats->fields[i];
                f.valueIndex.reset();
                ASSERT_EQ(f.build_value_index(), 0);
                ASSERT_TRUE(f.valueIndex);
                std::vector<std::string> got;
                f.valueIndex->for_each([&got](const char* s, unsigned) { got.push_back(s); });
                EXPECT_EQ(got, expected) << "field " << i << ", " << threads << " threads";
                std::string bytes(f.valueIndex->buffer, static_cast<size_t>(f.valueIndex->length));
                bytes.append(reinterpret_cast<const char*>(f.valueIndex->offsets),
                             f.valueIndex->capacity * sizeof(uint32_t));
                if (first.empty())
                    first = bytes;
                else
                    EXPECT_TRUE(bytes == first) << "field " << i << ", " << threads << " threads";
            }
        }
    }
}

TEST_F(BaseStatsTest, CountsOfOneRecord) {
    StatsFields fields{{"code", ADVANCED_SORTED}, {"size", ADVANCED_CHANGING}};
    DastBaseStats stats(fields.layout(), DastBaseStats::MASK_SORT_HEAD, fileNames_.c_str(), nullptr, nullptr);
    char line1[] = "a|b|c\t12abc";
    stats.count_line(line1, 0);
    const DastBaseStats::Field& code = stats.fields[0];
    EXPECT_EQ(code.numValues, 3);
    EXPECT_EQ(code.numAliases, 2);
    EXPECT_EQ(code.numMultiValued, 1);
    EXPECT_EQ(code.largestNumber, 0);  // no digits count 0
    EXPECT_EQ(stats.fields[1].largestNumber, 12);

    char line2[] = "\t-5|007|x9";
    stats.count_line(line2, 1);
    EXPECT_EQ(code.numValues, 4);  // the empty value is one part
    EXPECT_EQ(code.numMultiValued, 1);
    EXPECT_EQ(*code.valueFrequencies->find(""), 1);
    EXPECT_EQ(*code.valueFrequencies->find("a|b|c"), 1);
    EXPECT_EQ(stats.fields[1].largestNumber, 12);  // -5 counts 0, 007 counts 7
    EXPECT_EQ(stats.numRecords, 2);

    std::vector<std::pair<std::string, unsigned long long>> parts = {{"", 1}, {"a", 1}, {"b", 1}, {"c", 1}};
    EXPECT_EQ(set_contents(code.value_set()), parts);

    char shortLine[] = "only";
    char longLine[] = "a\tb\tc";
    for (char* bad : {shortLine, longLine}) {
        try {
            stats.count_line(bad, 41);
            ADD_FAILURE() << "accepted " << bad;
        } catch (const AceException& e) {
            EXPECT_STREQ(e.detail, "Wrong number of fields in line 41");
        }
    }
    EXPECT_EQ(stats.numRecords, 2);
}

TEST_F(BaseStatsTest, ShortAndLongLinesFailAtTheCallerWithTheSameLine) {
    StatsFields fields{{"a", ADVANCED_CHANGING}, {"b", BASIC_FULL}, {"c", BASIC_NONE}};
    std::string good = "x\ty\tz\n";
    std::string shortFile = path("short.txt"), longFile = path("long.txt");
    std::string text;
    for (int i = 0; i < 20; ++i) text += i == 7 ? "x\ty\n" : good;
    write_file(shortFile, text);
    text.clear();
    for (int i = 0; i < 20; ++i) text += i == 7 ? "x\ty\tz\tsurplus\n" : good;
    write_file(longFile, text);
    for (int threads : {1, 4}) {
        EXPECT_EQ(collect_failure(fields, shortFile, threads), "Wrong number of fields in line 7") << threads;
        EXPECT_EQ(collect_failure(fields, longFile, threads), "Wrong number of fields in line 7") << threads;
    }

    // Bad lines in later chunks (which workers take): the lowest line is
    // reported whatever the number of threads.
    std::string big;
    big.reserve(210000 * 6);
    for (int i = 0; i < 210000; ++i) {
        if (i == 150000)
            big += "x\ty\n";
        else if (i == 205000)
            big += "x\ty\tz\tw\n";
        else
            big += good;
    }
    std::string bigFile = path("big.txt");
    write_file(bigFile, big);
    for (int threads : {1, 4})
        EXPECT_EQ(collect_failure(fields, bigFile, threads), "Wrong number of fields in line 150000")
            << threads;

    // The process lives on and collects again.
    std::string fine = path("fine.txt");
    write_file(fine, good + good);
    EXPECT_EQ(collect(fields, DastBaseStats::MASK_UNSORTED, fine, 4)->numRecords, 2);
}

TEST_F(BaseStatsTest, SpillNamesOfTheMainObjectAndThreadCopies) {
    std::string data = path("data.txt");
    write_file(data, generate(1000));
    std::unique_ptr<DastBaseStats> stats = collect(generated_fields(), DastBaseStats::MASK_UNSORTED, data, 4);
    // Under mask 66 the sort field has no frequencies but a value set.
    EXPECT_FALSE(stats->fields[1].valueFrequencies);
    const auto& sets = stats->fields[2].sets;
    ASSERT_EQ(sets.size(), 4u);
    EXPECT_STREQ(sets[0]->name, (fileNames_ + ".tags.aliases.thread_0").c_str());
    EXPECT_STREQ(sets[1]->name, (fileNames_ + ".tags.aliases.thread_1").c_str());
    EXPECT_STREQ(sets[2]->name, (fileNames_ + ".tags.aliases.thread_2").c_str());
    EXPECT_STREQ(sets[3]->name, (fileNames_ + ".tags.aliases").c_str());
    // The union reads every part once.
    EXPECT_EQ(
        set_contents(stats->fields[2].value_set()).size(),
        qv_lines(qv_run_pipeline({{"cut", "-f3"}, {"tr", "|", "\\n"}, {"sort", "-u"}}, data, dir_)).size());

    // A value set that spills writes its files under the checked names.
    DastBaseStats one(generated_fields().layout(), DastBaseStats::MASK_UNSORTED, fileNames_.c_str(), nullptr,
                      nullptr);
    one.fields[2].value_set()->add("t1", 1);
    ASSERT_EQ(one.fields[2].value_set()->flush(), 0);
    EXPECT_TRUE(std::filesystem::exists(fileNames_ + ".tags.aliases.0.bset"));
}

TEST_F(BaseStatsTest, RefusedNamesAndSelections) {
    // Names that would leave the directory of the spill files or are no
    // single path component.
    for (const char* bad : {"a/b", "..", ".", "a\\b", "tab\tname", ""}) {
        StatsFields fields{{bad, ADVANCED_CHANGING}};
        EXPECT_THROW(DastBaseStats(fields.layout(), DastBaseStats::MASK_UNSORTED, fileNames_.c_str(), nullptr,
                                   nullptr),
                     AceException)
            << bad;
    }
    StatsFields unnamed{{nullptr, ADVANCED_CHANGING}};
    EXPECT_THROW(
        DastBaseStats(unnamed.layout(), DastBaseStats::MASK_UNSORTED, fileNames_.c_str(), nullptr, nullptr),
        AceException);
    StatsFields advanced{{"a", ADVANCED_CHANGING}};
    EXPECT_THROW(DastBaseStats(advanced.layout(), DastBaseStats::MASK_UNSORTED, nullptr, nullptr, nullptr),
                 AceException);
    // A field without a value set needs no file name.
    StatsFields basic{{"a/b", BASIC_FULL}};
    EXPECT_NO_THROW(
        DastBaseStats(basic.layout(), DastBaseStats::MASK_UNSORTED, fileNames_.c_str(), nullptr, nullptr));

    // The sort head selection needs a sort field.
    try {
        DastBaseStats stats(advanced.layout(), DastBaseStats::MASK_SORT_HEAD, fileNames_.c_str(), nullptr,
                            nullptr);
        ADD_FAILURE() << "no sort field accepted";
    } catch (const AceException& e) {
        EXPECT_STREQ(e.condition, "Error: No sort field specified!");
    }
    EXPECT_NO_THROW(
        DastBaseStats(advanced.layout(), DastBaseStats::MASK_UNSORTED, fileNames_.c_str(), nullptr, nullptr));
}

TEST_F(BaseStatsTest, PresortKey) {
    StatsFields fields{{"zip", ADVANCED_SORTED}, {"city", ADVANCED_SORTED}, {"name", BASIC_FULL}};
    std::string text;
    // 30 records: zip 10115 in 12 (a third or more), city "Ulm" in 5, "Bonn"
    // in 3, the rest of the values rare.
    for (int i = 0; i < 30; ++i) {
        std::string zip = i < 12 ? "10115" : "z" + std::to_string(i);
        std::string city = i < 5 ? "Ulm" : i < 8 ? "Bonn" : "c" + std::to_string(i);
        text += zip + "\t" + city + "\tn\n";
    }
    std::string file = path("presort.txt");
    write_file(file, text);
    std::unique_ptr<DastBaseStats> stats = collect(fields, DastBaseStats::MASK_PRESORT, file, 1);
    int64_t ulm = stats->presort_key("10115\tUlm\tn");
    EXPECT_NE(ulm, -1);
    EXPECT_EQ(stats->presort_key("z20\tUlm\tother"), ulm);
    int64_t bonn = stats->presort_key("10115\tBonn\tn");
    EXPECT_NE(bonn, -1);
    EXPECT_NE(bonn, ulm);
    EXPECT_EQ(stats->presort_key("10115\tc9\tn"), -1);  // too frequent or too rare
    EXPECT_EQ(stats->presort_key("\t\tn"), -1);
    EXPECT_EQ(stats->presort_key("unknown\tUlm"), ulm);  // missing values count as absent
}

TEST_F(BaseStatsTest, AddAliasesGrowsTheValueSet) {
    StatsFields fields{{"name", ADVANCED_CHANGING}};
    DastBaseStats stats(fields.layout(), DastBaseStats::MASK_UNSORTED, fileNames_.c_str(), nullptr, nullptr);
    char a[] = "anna";
    char b[] = "bob";
    stats.count_line(a, 0);
    stats.count_line(b, 1);
    DastBaseStats::Field& f = stats.fields[0];
    EXPECT_EQ(f.add_aliases(nullptr), 0);

    TeraAliasListReader reader({{"anna", "ann", 0}, {"robert", "bob", 0}, {"", "99x", 0}, {"ann", "ann", 0}});
    EXPECT_EQ(f.add_aliases(&reader), 3);  // ann, robert, 99x
    EXPECT_FALSE(f.valueIndex);            // no longer covers the set
    EXPECT_EQ(f.largestNumber, 99);
    std::vector<std::pair<std::string, unsigned long long>> expected = {
        {"99x", 1}, {"ann", 1}, {"anna", 1}, {"bob", 1}, {"robert", 1}};
    EXPECT_EQ(set_contents(f.value_set()), expected);

    // Nothing new: the index is kept.
    TeraAliasListReader known({{"anna", "bob", 0}});
    EXPECT_EQ(f.add_aliases(&known), 0);
    ASSERT_TRUE(f.valueIndex);
    EXPECT_GE(f.valueIndex->find_sorted("robert", 0, 0), 0);
}

TEST_F(BaseStatsTest, FieldWriter) {
    std::string list = path("name.tera");
    {
        FieldWriter writer;
        ASSERT_EQ(writer.open(BASIC_FULL, list.c_str()), 0);
        EXPECT_EQ(writer.value_changed("|"), 0);  // the start value
        EXPECT_EQ(writer.value_changed("Ulm"), 1);
        EXPECT_EQ(writer.value_changed("Ulm"), 0);
        EXPECT_EQ(writer.value_changed("Bonn"), 1);
        EXPECT_EQ(writer.write("Ulm", 0x1a), 1);
        EXPECT_EQ(writer.write("", 2), 0);
        EXPECT_EQ(writer.write("Bonn", 0xfffffffe), 1);
        EXPECT_EQ(writer.close(), 0);
        EXPECT_EQ(writer.close(), 0);
    }
    EXPECT_EQ(read_file(list), "0000001a\tUlm\nfffffffe\tBonn\n");

    FieldWriter empty;
    ASSERT_EQ(empty.open(BASIC_FULL, path("empty.tera").c_str()), 0);
    EXPECT_EQ(empty.close(), 1);  // open and nothing written

    FieldWriter none;
    ASSERT_EQ(none.open(BASIC_NONE, path("none.tera").c_str()), 0);
    EXPECT_EQ(none.write("Ulm", 1), 0);
    EXPECT_EQ(none.close(), 0);
    EXPECT_FALSE(std::filesystem::exists(path("none.tera")));

    FieldWriter refused;
    EXPECT_EQ(refused.open(BASIC_FULL, path("missing/dir.tera").c_str()), -1);
}

TEST(BaseEntryStatsTest, HoldsAndReleasesFieldStates) {
    struct Probe : DastBaseEntryStats::Field {
        explicit Probe(int* alive) : alive(alive) { ++*alive; }
        ~Probe() override { --*alive; }
        int* alive;
    };
    int alive = 0;
    {
        DastBaseEntryStats entry(3);
        for (int i = 0; i < 3; ++i) entry.set_field(i, std::make_unique<Probe>(&alive));
        entry.set_field(3, std::make_unique<Probe>(&alive));  // out of range: dropped
        EXPECT_EQ(alive, 3);
        entry.release_field(1);
        EXPECT_EQ(alive, 2);
        EXPECT_EQ(entry.field(1), nullptr);
        EXPECT_NE(entry.field(2), nullptr);
        EXPECT_EQ(entry.field(-1), nullptr);
    }
    EXPECT_EQ(alive, 0);
}

}  // namespace
