// The sort head: descriptors from the value frequencies, records in head
// order, and failures.
#include "dast/base/dast_sort_head.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ace/core/test_support.h"
#include "ace/core/tracer.h"
#include "ace/io/input.h"
#include "dast/base/dast_base_stats_test_support.h"
#include "dast/method/dast_parallel_resource.h"
#include "dast/method/dast_storage_type.h"

namespace {

constexpr int SORT_FIELD = 66373;   // advanced|optimized|full|original
constexpr int PLAIN_FIELD = 65924;  // basic|changing|full|original

class SortHeadTest : public AceTempDirTest {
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

    // Statistics of file under the sort-head selection, on threads threads.
    std::unique_ptr<DastBaseStats> collect(const StatsFields& fields, const std::string& file,
                                           int threads = 1, const int* hierarchy = nullptr) {
        DastParallelResource::set_build_worker_threads(threads);
        auto stats = std::make_unique<DastBaseStats>(fields.layout(), DastBaseStats::MASK_SORT_HEAD,
                                                     fileNames_.c_str(), hierarchy, &rep_);
        AceFileInput input(file.c_str(), 0, 0);
        ReaderChunkProvider provider(&input);
        stats->collect_word_stat(&provider);
        return stats;
    }

    // The message that announces the descriptors ("" for none).
    std::string preparing() const {
        for (const std::string& m : rep_.messages)
            if (m.rfind("Preparing to sort", 0) == 0) return m;
        return "";
    }

    std::string fileNames_;
    AceCollectReporter rep_;
};

// A file with one sort field holding value v_k k times for each given k, and
// a second plain field.
std::string frequencies_file(const std::vector<int>& freqs) {
    std::string text;
    for (size_t v = 0; v < freqs.size(); ++v)
        for (int k = 0; k < freqs[v]; ++k)
            text += "v" + std::to_string(freqs[v]) + "\tr" + std::to_string(k) + "\n";
    return text;
}

// The descriptor a value maps to after create_sort_head (null: none).
TeraSortDescriptor* descriptor_of(const DastBaseStats& stats, int field, const char* value) {
    AceBigTree<void*>* tree = stats.fields[field].valueDescriptors.get();
    if (!tree) return nullptr;
    void** d = tree->find(value);
    return d ? static_cast<TeraSortDescriptor*>(*d) : nullptr;
}

TEST_F(SortHeadTest, RareValuesBelowLevel100) {
    StatsFields fields{{"city", SORT_FIELD}, {"name", PLAIN_FIELD}};
    std::string file = path("freq.txt");
    write_file(file, frequencies_file({1, 2, 4, 5, 6}));
    std::unique_ptr<DastBaseStats> stats = collect(fields, file);
    std::unique_ptr<TeraSort> head(stats->create_sort_head(DAST_SORT_PARTIAL));
    ASSERT_TRUE(head);
    // The walk takes 6 and 5 and stops at 4; the threshold 5 keeps only 6,
    // while the message counts both and the terminator.
    EXPECT_EQ(preparing(), "Preparing to sort 11 elements by the 3 most frequent descriptors\n");
    EXPECT_FALSE(stats->fields[0].valueFrequencies);
    EXPECT_NE(descriptor_of(*stats, 0, "v6"), nullptr);
    for (const char* rare : {"v1", "v2", "v4", "v5"})
        EXPECT_EQ(descriptor_of(*stats, 0, rare), nullptr) << rare;
    ASSERT_EQ(head->num_descriptors(), 2);
    EXPECT_STREQ(head->descriptor(0)->string, "v6");
    EXPECT_EQ(head->descriptor(0)->priority, 3);  // half the frequency, no hierarchy
    EXPECT_STREQ(head->descriptor(1)->string, "<TERM>");
}

TEST_F(SortHeadTest, EveryValueAtLevel100AndTheDescriptorLimit) {
    StatsFields fields{{"city", SORT_FIELD}, {"name", PLAIN_FIELD}};
    std::string file = path("freq.txt");
    write_file(file, frequencies_file({1, 2, 4, 5, 6}));
    std::unique_ptr<DastBaseStats> stats = collect(fields, file);
    std::unique_ptr<TeraSort> head(stats->create_sort_head(DAST_SORT_FULL));
    ASSERT_TRUE(head);
    // Threshold 0: every value with records is a descriptor.
    EXPECT_EQ(preparing(), "Preparing to sort 18 elements by the 6 most frequent descriptors\n");
    EXPECT_EQ(head->num_descriptors(), 6);
    for (const char* v : {"v1", "v2", "v4", "v5", "v6"}) EXPECT_NE(descriptor_of(*stats, 0, v), nullptr) << v;

    // Below level 100 the limit keeps the most frequent values: of 5, 6, 7, 8
    // with a limit of 2 the walk takes 8 and 7 and ends at the limit, with the
    // threshold 6 + 1, so that only 8 stays.
    std::string four = path("four.txt");
    write_file(four, frequencies_file({5, 6, 7, 8}));
    rep_.messages.clear();
    AceTracer::set("MAX_SORT_DESCRIPTORS", 2);
    std::unique_ptr<DastBaseStats> limited = collect(fields, four);
    std::unique_ptr<TeraSort> small(limited->create_sort_head(DAST_SORT_PARTIAL));
    AceTracer::set("MAX_SORT_DESCRIPTORS", 0);
    ASSERT_TRUE(small);
    EXPECT_EQ(preparing(), "Preparing to sort 15 elements by the 3 most frequent descriptors\n");
    EXPECT_EQ(small->num_descriptors(), 2);
    EXPECT_NE(descriptor_of(*limited, 0, "v8"), nullptr);
    EXPECT_EQ(descriptor_of(*limited, 0, "v7"), nullptr);
}

TEST_F(SortHeadTest, HierarchyRaisesPriorities) {
    StatsFields fields{{"region", SORT_FIELD}, {"city", SORT_FIELD}};
    std::string text;
    for (int i = 0; i < 12; ++i) text += "r" + std::to_string(i % 2) + "\tc" + std::to_string(i % 3) + "\n";
    std::string file = path("h.txt");
    write_file(file, text);
    const int hierarchy[2] = {1, 0};
    std::unique_ptr<DastBaseStats> stats = collect(fields, file, 1, hierarchy);
    std::unique_ptr<TeraSort> head(stats->create_sort_head(DAST_SORT_FULL));
    ASSERT_TRUE(head);
    // Region values: 1 * 12 * 3 + 6 / 2; city values: 4 / 2.
    EXPECT_EQ(descriptor_of(*stats, 0, "r0")->priority, 39);
    EXPECT_EQ(descriptor_of(*stats, 1, "c2")->priority, 2);
}

// The first field of the records in head order, one line each, and the
// record count.
std::pair<std::string, int> head_order(TeraSort* head, const std::string& data) {
    std::string text;
    int n = 0;
    for (TeraSortNode* node = head->top()->next; node; node = node->next) {
        size_t at = static_cast<size_t>(node->value);
        text += data.substr(at, data.find('\t', at) - at) + "\n";
        ++n;
    }
    return {text, n};
}

TEST_F(SortHeadTest, RecordsInHeadOrderHoldEachValueInOneRun) {
    // One sort field without empty values, 30 values of skewed frequencies
    // (some rare), records shuffled.
    std::mt19937 random(7);
    std::string data;
    const int n = 5000;
    for (int i = 0; i < n; ++i) {
        int v = static_cast<int>((random() % 30) * (random() % 30) / 30);
        data += "city" + std::to_string(v) + "\t" + std::to_string(random() % 100000) + "\n";
    }
    std::string file = path("data.txt");
    write_file(file, data);
    StatsFields fields{{"city", SORT_FIELD}, {"zip", PLAIN_FIELD}};
    for (int threads : {1, 4}) {
        std::unique_ptr<DastBaseStats> stats = collect(fields, file, threads);
        AceFileInput input(file.c_str(), 0, 0);
        std::unique_ptr<TeraSort> head(stats->sort(&input, DAST_SORT_FULL));
        ASSERT_TRUE(head) << threads;
        EXPECT_FALSE(stats->fields[0].valueDescriptors);  // destroyed after building the records
        auto [text, count] = head_order(head.get(), data);
        EXPECT_EQ(count, n);
        std::string ordered = path("ordered.txt");
        write_file(ordered, text);
        // Runs counted by uniq equal the distinct values counted by sort -u.
        std::string runs = qv_run_pipeline({{"uniq"}, {"wc", "-l"}}, ordered, dir_);
        std::string distinct = qv_run_pipeline({{"sort", "-u"}, {"wc", "-l"}}, ordered, dir_);
        EXPECT_EQ(std::stoi(runs), std::stoi(distinct)) << threads;
        // Every record is there once: the sorted offsets are the line starts.
        std::vector<int64_t> offsets, starts;
        for (TeraSortNode* node = head->top()->next; node; node = node->next) offsets.push_back(node->value);
        std::sort(offsets.begin(), offsets.end());
        for (size_t at = 0; at < data.size(); at = data.find('\n', at) + 1)
            starts.push_back(static_cast<int64_t>(at));
        EXPECT_EQ(offsets, starts);
    }
}

TEST_F(SortHeadTest, FailuresReturnNull) {
    StatsFields fields{{"city", SORT_FIELD}, {"name", PLAIN_FIELD}};
    std::string counted = path("counted.txt");
    write_file(counted, frequencies_file({5, 6}));

    // The sort meets a value more often than counted (v6 seven times in the
    // 11 records read): the sorter refuses, and the head is not handed out.
    std::string more = path("more.txt");
    std::string sevenTimes;
    for (int k = 0; k < 7; ++k) sevenTimes += "v6\tx\n";
    write_file(more, sevenTimes + frequencies_file({5}));
    std::unique_ptr<DastBaseStats> stats = collect(fields, counted);
    AceFileInput moreInput(more.c_str(), 0, 0);
    EXPECT_EQ(stats->sort(&moreInput, DAST_SORT_FULL), nullptr);
    EXPECT_TRUE(rep_.has("ERROR: Cannot sort this structure, because Descriptor"));

    // A line with the wrong number of values fails the building of records.
    for (const char* bad : {"v5\n", "v5\tx\ty\n"}) {
        std::string broken = path("broken.txt");
        write_file(broken, "v5\tx\n" + std::string(bad) + frequencies_file({5, 6}));
        stats = collect(fields, counted);
        AceFileInput brokenInput(broken.c_str(), 0, 0);
        AceTracer::set("VERBOSE_ERRORS", 1);
        rep_.messages.clear();
        EXPECT_EQ(stats->sort(&brokenInput, DAST_SORT_FULL), nullptr) << bad;
        AceTracer::set("VERBOSE_ERRORS", 0);
        EXPECT_TRUE(
            rep_.has("ERROR:Line 1 has incorrect format for data build (incorrect number of fields)"));
    }

    // A record none of whose values is a descriptor is still built: below
    // level 100 the value of frequency 1 is none.
    std::string rare = path("rare.txt");
    write_file(rare, frequencies_file({1, 6}));
    stats = collect(fields, rare);
    AceFileInput input(rare.c_str(), 0, 0);
    std::unique_ptr<TeraSort> head(stats->sort(&input, DAST_SORT_PARTIAL));
    ASSERT_TRUE(head);
    int records = 0;
    for (TeraSortNode* node = head->top()->next; node; node = node->next) ++records;
    EXPECT_EQ(records, 7);
}

}  // namespace
