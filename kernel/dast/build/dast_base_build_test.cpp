// The base build over TAB-separated files: the phases in every field form,
// sort NONE and FULL, one and several worker threads, the access text lists,
// failures, and the sort and split tools.
#include "dast/build/dast_base_build.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ace/core/reason.h"
#include "ace/core/test_support.h"
#include "ace/core/thread.h"
#include "ace/io/file.h"
#include "dast/alias/dast_alias_generator_test_support.h"
#include "dast/base/dast_base.h"
#include "dast/base/dast_base_field.h"
#include "dast/base/dast_base_stats_test_support.h"
#include "dast/base/dast_test_support.h"
#include "dast/method/dast_interval.h"
#include "dast/method/dast_parallel_resource.h"

namespace {

using Base = DastBasePtr;

struct ThreadGuard {
    explicit ThreadGuard(int n) { DastParallelResource::set_build_worker_threads(n); }
    ~ThreadGuard() { DastParallelResource::set_build_worker_threads(1); }
};

// The fixture's fields: BASIC/CHANGING, ADVANCED/CHANGING, ADVANCED/OPTIMIZED.
const std::vector<std::pair<const char*, const char*>> kForms = {
    {"name", "basic|changing|full|original"},
    {"city", "advanced|changing|full|original"},
    {"zip", "advanced|optimized|full|original"},
};

class BaseBuildTest : public AceTempDirTest {
  protected:
    // A base over the fields (name, storage type), its access lists in dir.
    Base make_base(const std::vector<std::pair<const char*, const char*>>& fields, const std::string& dir,
                   int levels = 0) {
        std::vector<const char*> names;
        for (const auto& f : fields) names.push_back(f.first);
        std::filesystem::create_directories(dir);
        Base b(new DastBase(names.data(), static_cast<int>(names.size()), nullptr, nullptr, dir.c_str(),
                            "utf-8", 0, 0, "1.0", levels, 0));
        for (const auto& f : fields)
            EXPECT_GE(b->assign(f.first, f.second, 10, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr, -1, &rep_, 0),
                      0)
                << f.first;
        return b;
    }

    // n records of the fixture's three fields: names mostly unique, cities
    // with "|" parts, zips in runs (repeating apart as well).
    // spread > 0 numbers the cities up to spread, for a field of many values.
    static std::string records(int n, unsigned seed, int spread = 0) {
        std::mt19937 random(seed);
        const char* cities[] = {"Ulm", "Bonn", "Kiel", "Jena", "Hof", "Gera", "Aue", "ulm"};
        auto city_name = [&] {
            std::string name = cities[random() % 8];
            if (spread > 0) name += std::to_string(random() % static_cast<unsigned>(spread));
            return name;
        };
        std::string text;
        for (int i = 0; i < n; ++i) {
            std::string city = city_name();
            if (random() % 5 == 0) city += std::string("|") + city_name();
            if (random() % 17 == 0) city = "";
            std::string zip = std::to_string(10000 + (i / 3) % 50 + static_cast<int>(random() % 2));
            text += "n" + std::to_string(random() % (n + 1)) + "\t" + city + "\t" + zip + "\n";
        }
        return text;
    }

    static std::vector<std::string> list_strings(const std::string& text) {
        std::vector<std::string> out;
        for (const std::string& line : qv_lines(text)) {
            size_t tab = line.find('\t');
            out.push_back(tab == std::string::npos ? line : line.substr(tab + 1));
        }
        return out;
    }

    AceCollectReporter rep_;
};

TEST_F(BaseBuildTest, FieldFormsWithSortNoneAndFull) {
    const int n = 600;
    const std::string data = path("input.txt");
    write_file(data, records(n, 7));
    for (const char* sort : {"NONE", "FULL"}) {
        SCOPED_TRACE(sort);
        const std::string dir = path(sort);
        Base b = make_base(kForms, dir);
        const std::string copy = dir + "/copy.txt";
        ASSERT_EQ(b->make(data.c_str(), sort, copy.c_str(), nullptr, nullptr, &rep_), 0);
        EXPECT_EQ(b->numRecords, n + 1);
        EXPECT_EQ(b->get_sort(), std::string(sort) == "FULL" ? 100 : 0);
        // The copy exists only on the sorted road.
        const bool sorted = std::string(sort) == "FULL";
        EXPECT_EQ(std::filesystem::exists(copy), sorted);
        if (sorted) {
            EXPECT_TRUE(rep_.has("Wrote 600 records to file '" + copy + "'"));
        }
        const std::string entered = sorted ? copy : data;

        // Every access list line is "%08x\t%s".
        for (const auto& f : kForms) {
            const std::string list = read_file(dir + "/" + f.first + ".tera");
            ASSERT_FALSE(list.empty()) << f.first;
            for (const std::string& line : qv_lines(list)) {
                ASSERT_GE(line.size(), 10u) << line;
                EXPECT_EQ(line[8], '\t') << line;
                EXPECT_EQ(line.find_first_not_of("0123456789abcdef"), 8u) << line;
            }
        }
        // ADVANCED entries: the distinct value parts in byte order.
        const std::string parts = dir + "/city.parts";
        {
            std::string text;
            for (const std::string& line : qv_lines(read_file(data))) {
                std::string city = line.substr(line.find('\t') + 1);
                city = city.substr(0, city.find('\t'));
                for (size_t at = 0;;) {
                    size_t bar = city.find('|', at);
                    std::string part =
                        city.substr(at, bar == std::string::npos ? std::string::npos : bar - at);
                    if (!part.empty()) text += part + "\n";
                    if (bar == std::string::npos) break;
                    at = bar + 1;
                }
            }
            write_file(parts, text);
        }
        std::string distinct = qv_run_pipeline({{"env", "LC_ALL=C", "sort", "-u"}}, parts, dir);
        std::string listed;
        for (const std::string& s : list_strings(read_file(dir + "/city.tera"))) listed += s + "\n";
        EXPECT_EQ(listed, distinct);
        // OPTIMIZED rows: one per run of equal values in entering order.
        std::string runs = qv_run_pipeline({{"cut", "-f3"}, {"uniq"}, {"wc", "-l"}}, entered, dir);
        EXPECT_EQ(b->get_field(2)->numRows - 1, std::stoi(runs));
        // BASIC: one row per record.
        EXPECT_EQ(b->get_field(0)->numRows, n + 1);
        // The base saves.
        EXPECT_EQ(b->dump((dir + "/base.bin").c_str()), 0);
    }
}

TEST_F(BaseBuildTest, SeveralThreadsGiveTheFilesOfOne) {
    struct Case {
        int records;
        int fields;
        int spread = 0;  // cities numbered up to spread
        int longEvery = 0;  // every longEvery-th name longer than the reader's line blocks
    };
    // 60,001 records are seven chunks of the entering, more than its ring
    // holds on eight threads (three workers, six chunks), so the fields'
    // workers, whose work differs, run chunks apart. 40,001 records of
    // about 60,000 city entries (value parts among them) are gathered by
    // the finish in parts of entries on several threads. Lines of 70,000
    // bytes among short ones are kept apart from the entering reader's
    // blocks of lines.
    const std::vector<Case> cases = {{0, 3},     {1, 3},    {10000, 3},        {20000, 3},        {20001, 3},
                                     {60001, 3}, {150, 64}, {40001, 3, 20000}, {12000, 3, 0, 997}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.records) + " records, " + std::to_string(c.fields) +
                     " fields, spread " + std::to_string(c.spread));
        std::vector<std::pair<const char*, const char*>> fields = kForms;
        std::vector<std::string> names;
        std::string text = records(c.records, 11, c.spread);
        if (c.longEvery > 0) {
            std::string lengthened;
            int k = 0;
            for (const std::string& line : qv_lines(text))
                lengthened +=
                    (++k % c.longEvery == 0 ? std::string(70000, 'x') : std::string()) + line + "\n";
            text = lengthened;
        }
        if (c.fields > 3) {
            names.reserve(static_cast<size_t>(c.fields));
            fields.clear();
            for (int i = 0; i < c.fields; ++i) {
                names.push_back("f" + std::to_string(i));
                fields.emplace_back(names.back().c_str(), kForms[static_cast<size_t>(i % 3)].second);
            }
            std::string wide;
            for (const std::string& line : qv_lines(text)) {
                for (int k = 0; k < c.fields / 3 + 1; ++k) wide += (k ? "\t" : "") + line;
                wide += "\n";
            }
            // 3 * 22 = 66 values a line: keep the first 64.
            text.clear();
            for (const std::string& line : qv_lines(wide)) {
                std::vector<std::string> values;
                for (size_t at = 0; values.size() < 64;) {
                    size_t tab = line.find('\t', at);
                    values.push_back(
                        line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
                    if (tab == std::string::npos) break;
                    at = tab + 1;
                }
                for (size_t v = 0; v < values.size(); ++v)
                    text += values[v] + (v + 1 < values.size() ? "\t" : "\n");
            }
        }
        const std::string data = path("input.txt");
        write_file(data, text);
        for (const char* sort : {"NONE", "FULL"}) {
            // 3 and more threads leave helpers for the look-ups of the
            // entering workers (with 3 fields two workers on 3 and 4
            // threads, three on 8).
            const std::vector<int> threadCounts = {1, 3, 4, 8};
            std::vector<std::map<std::string, std::string>> files(threadCounts.size());
            size_t run = 0;
            for (int threads : threadCounts) {
                ThreadGuard guard(threads);
                // The same directory for both runs: the base file holds its name.
                const std::string dir = path("run");
                std::filesystem::remove_all(dir);
                Base b = make_base(fields, dir);
                ASSERT_EQ(b->make(data.c_str(), sort, nullptr, nullptr, nullptr, &rep_), 0) << threads;
                EXPECT_EQ(b->numRecords, c.records + 1);
                ASSERT_EQ(b->dump((dir + "/base.bin").c_str()), 0);
                for (const auto& e : std::filesystem::directory_iterator(dir))
                    files[run][e.path().filename().string()] = read_file(e.path().string());
                ++run;
            }
            EXPECT_EQ(files[0].size(), static_cast<size_t>(c.fields) + 1) << sort;
            for (size_t k = 1; k < files.size(); ++k)
                EXPECT_TRUE(files[0] == files[k]) << sort << ", " << threadCounts[k] << " threads";
        }
    }
}

TEST_F(BaseBuildTest, SeveralFilesAndAbstractionLevels) {
    const std::string text = records(900, 21);
    const size_t cut = text.find('\n', text.size() / 2) + 1;
    write_file(path("a.txt"), text.substr(0, cut));
    write_file(path("b.txt"), text.substr(cut));
    write_file(path("all.txt"), text);
    const std::string a = path("a.txt"), b2 = path("b.txt"), all = path("all.txt");
    const char* files[] = {a.c_str(), b2.c_str()};
    std::string lists[2];
    for (int run = 0; run < 2; ++run) {
        std::filesystem::remove_all(path("run"));
        Base b = make_base(kForms, path("run"), 1);
        const char* level[] = {"zip"};
        ASSERT_EQ(b->add_abstract(0, 0, level, 1), 0);
        if (run == 0)
            ASSERT_EQ(b->make_sorted(files, 2, "all.txt", nullptr, &rep_), 0);
        else
            ASSERT_EQ(b->make(all.c_str(), "NONE", nullptr, "all.txt", nullptr, &rep_), 0);
        EXPECT_EQ(b->numRecords, 901);
        EXPECT_STREQ(b->get_file_names(), "all.txt");
        // The level's boundaries: the zip runs' first records, then the end.
        const DastIntervalArray* l = b->abstractionLevel[0];
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(static_cast<int>(l->count), b->get_field(2)->numRows + 1);
        EXPECT_EQ(l->last(), 901u);
        for (const auto& f : kForms) lists[run] += read_file(path("run") + "/" + f.first + ".tera");
    }
    EXPECT_EQ(lists[0], lists[1]);
    // A missing file fails.
    const std::string none = path("none.txt");
    const char* missing[] = {a.c_str(), none.c_str()};
    Base b = make_base(kForms, path("missing"));
    EXPECT_EQ(b->make_sorted(missing, 2, nullptr, nullptr, &rep_), -1);
}

TEST_F(BaseBuildTest, EmptyFieldGivesTheHint) {
    // With several threads the fields are finished at once: the caller's
    // reporter still gets every message, in the order of one thread.
    const std::string data = path("input.txt");
    write_file(data, "a\t\t\t\nb\t\t\t\n");
    std::vector<std::string> messages[2];
    int run = 0;
    for (int threads : {1, 4}) {
        ThreadGuard guard(threads);
        AceCollectReporter rep;
        std::filesystem::remove_all(path("out"));
        Base b = make_base({{"name", "basic|changing|full|original"},
                            {"note", "advanced|changing|full|original"},
                            {"more", "advanced|changing|full|original"},
                            {"zip", "advanced|optimized|full|original"}},
                           path("out"));
        ASSERT_EQ(b->make(data.c_str(), "NONE", nullptr, nullptr, nullptr, &rep), 0) << threads;
        EXPECT_TRUE(rep.has("No data in field 1: note. Recommended: set Index Generation to NONE"))
            << threads;
        EXPECT_TRUE(rep.has("No data in field 2: more.")) << threads;
        EXPECT_FALSE(rep.has("No data in field 0")) << threads;
        // From the fields' finish on (the statistics' and the entering's
        // progress lines depend on the threads).
        auto from = std::find(rep.messages.begin(), rep.messages.end(), "PROGRESS\t-\t100\tBuilding Arrays");
        EXPECT_NE(from, rep.messages.end()) << threads;
        messages[run++].assign(from, rep.messages.end());
    }
    EXPECT_GT(messages[0].size(), 10u);
    EXPECT_EQ(messages[0], messages[1]);
}

// The fields' finish on several threads shares the build's threads: a
// field's own threaded step takes its part's share, so no more worker
// threads run at once than the build was given (the entering's workers and
// helpers are that many too).
// Four fields on four threads take a thread each; two fields take two each,
// which their own threaded steps (the value index and lookup table of more
// than 65,536 values, the list heads of more than 131,072 records, the
// finish's maps) use beside them.
TEST_F(BaseBuildTest, FinishOnSeveralThreadsStaysWithinTheBuildThreads) {
    for (int numFields : {4, 2}) {
        std::string text;
        std::mt19937 random(5);
        const int records = numFields == 4 ? 40000 : 140000;
        const unsigned spread = numFields == 4 ? 20000 : 200000;
        for (int i = 0; i < records; ++i)
            for (int f = 0; f < numFields; ++f)
                text += "v" + std::to_string(random() % spread) + (f + 1 < numFields ? "\t" : "\n");
        const std::string data = path("input.txt");
        write_file(data, text);
        const int threads = 4;
        ThreadGuard guard(threads);
        std::vector<std::pair<const char*, const char*>> fields = {{"a", "advanced|changing|full|original"},
                                                                   {"b", "advanced|changing|full|original"},
                                                                   {"c", "advanced|changing|full|original"},
                                                                   {"d", "advanced|changing|full|original"}};
        fields.resize(static_cast<size_t>(numFields));
        const std::string dir = path("out");
        std::filesystem::remove_all(dir);
        Base b = make_base(fields, dir);
        const int before = ace_num_threadsafe();
        std::atomic<bool> stop{false};
        std::atomic<int> most{before};
        std::thread sampler([&] {
            while (!stop.load()) {
                const int now = ace_num_threadsafe();
                if (now > most.load()) most.store(now);
                std::this_thread::yield();  // leaves the core to the build's threads on a small machine
            }
        });
        const int rc = b->make(data.c_str(), "NONE", nullptr, nullptr, nullptr, &rep_);
        stop = true;
        sampler.join();
        ASSERT_EQ(rc, 0) << numFields;
        EXPECT_LE(most.load() - before, threads) << numFields;
    }
}

// The threads of parts that run at once go by their weights: every weighted
// part gets one, the rest by largest remainders; a part of weight 0 takes
// none of them.
TEST(BaseBuildThreadShares, FollowTheWeightsWithinTheThreads) {
    struct Case {
        std::vector<int64_t> weights;
        int threads;
        std::vector<int> shares;
    };
    const std::vector<Case> cases = {
        {{5000, 30000, 800000, 10000}, 8, {1, 1, 5, 1}},  // one large field: the others' one each
        {{1, 1, 1, 1}, 8, {2, 2, 2, 2}},
        {{3, 1}, 8, {6, 2}},
        {{1, 1, 1}, 8, {3, 3, 2}},  // equal remainders: the lower index first
        {{7, 0, 1}, 4, {3, 1, 1}},  // weight 0: share 1, outside the count
        {{1, 1, 1, 1, 1}, 4, {1, 1, 1, 1, 1}},
        {{0, 0}, 6, {6, 6}},
        {{9}, 1, {1}},
        {{}, 8, {}},
    };
    for (const Case& c : cases) {
        const std::vector<int> shares = dast_thread_shares(c.weights, c.threads);
        EXPECT_EQ(shares, c.shares) << c.threads << " threads, " << c.weights.size() << " parts";
        int sum = 0, parts = 0;
        for (size_t i = 0; i < shares.size(); ++i)
            if (c.weights[i] > 0) {
                sum += shares[i];
                ++parts;
            }
        if (parts > 0 && parts <= c.threads) {
            EXPECT_EQ(sum, c.threads);
        }
    }
}

// A field whose finish fails (its access text list cannot be closed: the
// list is the full device) gives the caller's reason of one thread also on
// several threads, whichever thread finished which field: every field's
// reports are handed on in finish order up to the first failing field, the
// fields of the calling thread's own part among them.
TEST_F(BaseBuildTest, FailingFinishGivesTheReasonOfOneThread) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    const std::string data = path("input.txt");
    std::string text;
    for (int i = 0; i < 30; ++i) text += "x" + std::to_string(i) + "\ty\tz\tw\tv\tu\n";
    write_file(data, text);
    const std::vector<std::pair<const char*, const char*>> fields = {
        {"f0", "basic|changing|full|original"}, {"f1", "basic|changing|full|original"},
        {"f2", "basic|changing|full|original"}, {"f3", "basic|changing|full|original"},
        {"f4", "basic|changing|full|original"}, {"f5", "basic|changing|full|original"}};
    std::vector<std::string> reasons;
    for (int threads : {1, 4, 4, 4, 6, 6}) {
        ThreadGuard guard(threads);
        const std::string dir = path("out");
        std::filesystem::remove_all(dir);
        Base b = make_base(fields, dir);
        AceAttach names;
        for (int i = 0; i < static_cast<int>(fields.size()); ++i)
            std::filesystem::create_symlink("/dev/full", b->get_field_tera_name(i, &names));
        AceCollectReporter rep;
        AceReasonScope scope;
        EXPECT_EQ(b->make(data.c_str(), "NONE", nullptr, nullptr, nullptr, &rep), -1) << threads;
        // From the failure on (the entering's messages depend on the
        // threads), without the reports' line numbers (the serial and the
        // threaded finish report from lines of their own).
        const std::string text = ace_reason_text();
        const size_t from = text.find("dast_base_stats.cpp");
        ASSERT_NE(from, std::string::npos) << text;
        EXPECT_NE(text.find("fclose(stream)"), std::string::npos) << text;
        reasons.push_back(std::regex_replace(text.substr(from), std::regex(":[0-9]+: "), ": "));
    }
    for (size_t k = 1; k < reasons.size(); ++k) EXPECT_EQ(reasons[k], reasons[0]) << k;
}

// The build's reader of source files gives the lines AceFile::get_line
// gives, again after a rewind: every line end, NUL bytes, a last line without
// its end, and lines across the stream's blocks read ahead.
// With a chunk limit below the full chunk (several threads count), the
// statistics' chunks are full while the input left holds more than a full
// chunk for every thread counting, then of the limit; every line once, in
// order. The lines left are estimated from the files' size and the bytes per
// line so far, or counted for an iterator that knows its lines (its size
// counts records, not kB). The thread count is the chunk's, also above the
// ten threads whose share of a full chunk falls below the smallest limit.
TEST_F(BaseBuildTest, StatisticsChunksAreFullUntilTheInputNearsItsEnd) {
    std::string text;
    for (int i = 0; i < 700000; ++i) text += "v" + std::to_string(100000 + i) + "\n";
    const std::string data = path("input.txt");
    write_file(data, text);
    const char* names[] = {data.c_str()};
    // Says it hands out lines lines (its size counts records).
    class CountedLines : public MultiFileRecordIterator {
      public:
        CountedLines(const char* const* names, int64_t lines)
            : MultiFileRecordIterator(names, 1, nullptr), lines_(lines) {}
        int64_t size() override { return lines_; }
        int64_t num_lines() override { return lines_; }

      private:
        int64_t lines_;
    };
    struct Case {
        const char* name;
        int64_t counted;  // the lines the iterator says it has; 0: it does not know
        int threads, limit;
        std::vector<int> want;  // the first chunks; the rest are of the limit
    };
    const Case cases[] = {
        {"by size, 4 threads", 0, 4, DastStatsChunk::CAPACITY / 4, {25000, 100000, 100000, 100000}},
        {"counted, 4 threads", 700000, 4, DastStatsChunk::CAPACITY / 4, {100000, 100000, 100000}},
        {"by size, 6 threads", 0, 6, 10000, {10000, 100000}},
        {"counted, 5 threads", 700000, 5, 10000, {100000, 100000}},
        // An estimate above the lines there are: the lines are still all handed out.
        {"counted too many, 12 threads", 1300000, 12, 10000, {100000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MultiFileRecordIterator files(names, 1, nullptr);
        CountedLines counted(names, c.counted);
        RecordIterator& iter = c.counted > 0 ? static_cast<RecordIterator&>(counted) : files;
        ASSERT_EQ(iter.rewind(), 1);
        IterChunkProvider provider(&iter, nullptr);
        DastStatsChunk chunk;
        chunk.limit = c.limit;
        chunk.threads = c.threads;
        std::vector<int> sizes;
        int64_t expected = 0;
        for (int got; (got = provider.next(&chunk)) > 0;) {
            sizes.push_back(got);
            EXPECT_EQ(chunk.firstLine, expected);
            EXPECT_EQ(std::string(chunk.lines[0]), "v" + std::to_string(100000 + expected));
            EXPECT_EQ(std::string(chunk.lines[static_cast<size_t>(got) - 1]),
                      "v" + std::to_string(100000 + expected + got - 1));
            expected += got;
        }
        EXPECT_EQ(expected, 700000);
        std::vector<int> want = c.want;
        int64_t full = 0;
        for (int w : want) full += w;
        want.resize(want.size() + static_cast<size_t>((700000 - full) / c.limit), c.limit);
        EXPECT_EQ(sizes, want);
    }
}

// The statistics' chunks report their progress after the provider's lock is
// let go: while a reporter waits (a host's reporter waits for the host's
// lock), another counting thread still takes its chunk. Before, it waited for
// the reporter, and a reporter that waited for a thread needing a chunk never
// returned.
TEST_F(BaseBuildTest, ChunkProgressIsReportedAfterTheProviderLock) {
    std::string text;
    for (int i = 0; i < 100; ++i) text += "v" + std::to_string(i) + "\n";
    const std::string data = path("input.txt");
    write_file(data, text);
    const char* names[] = {data.c_str()};
    // Tells when a thread other than the test's reads a line (under the lock).
    class Lines : public MultiFileRecordIterator {
      public:
        using MultiFileRecordIterator::MultiFileRecordIterator;
        char* next(AceAttach* arena) override {
            if (std::this_thread::get_id() != test) other = true;
            return MultiFileRecordIterator::next(arena);
        }
        const std::thread::id test = std::this_thread::get_id();
        std::atomic<bool> other{false};
    } lines(names, 1, nullptr);
    ASSERT_EQ(lines.rewind(), 1);
    // At its first message, has another thread take a chunk and waits up to
    // ten seconds for it to read.
    class Waiting : public AceReporter {
      public:
        using AceReporter::write;
        int write(const char*) override {
            if (started.exchange(true)) return 0;
            helper = std::thread([this] {
                DastStatsChunk chunk;
                chunk.limit = 10;
                provider->next(&chunk);
            });
            for (int i = 0; i < 1000 && !lines->other; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            reached = lines->other;
            return 0;
        }
        Lines* lines = nullptr;
        IterChunkProvider* provider = nullptr;
        std::atomic<bool> started{false};
        bool reached = false;
        std::thread helper;
    } waiting;
    IterChunkProvider provider(&lines, &waiting);
    waiting.lines = &lines;
    waiting.provider = &provider;
    DastStatsChunk chunk;
    chunk.limit = 10;
    EXPECT_EQ(provider.next(&chunk), 10);
    ASSERT_TRUE(waiting.started);
    waiting.helper.join();
    EXPECT_TRUE(waiting.reached);
}

TEST_F(BaseBuildTest, RecordIteratorGivesTheLinesOfGetLine) {
    // A file is read ahead 4 KiB from its start, then 8 KiB more, doubling up
    // to reads of 1 MiB: the first two reads end at 4 KiB and 12 KiB, and a
    // line of over 1 MiB is longer than the largest read.
    const size_t first = 4096;
    const size_t second = first + 8192;
    const size_t largest = size_t(1) << 20;
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty", ""},
        {"LF", "a\tb\nc\td\n"},
        {"no end", "a\nlast"},
        {"CR LF and lone CR", "a\r\nb\rc\r\r\nd\n\ne\r"},
        {"NUL bytes", std::string("a\0b\n\0\nc", 8)},
        {"CR LF across a read", std::string(first - 1, 'x') + "\r\ny\n"},
        {"CR at a read's end", std::string(second - 1, 'x') + "\rz"},
        {"long lines", std::string(largest + 5, 'q') + "\n" + std::string(second, 'r')},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        const std::string file = path("lines.txt");
        write_file(file, bytes);
        std::vector<std::string> want;
        AceFile plain;
        ASSERT_EQ(plain.prep(file.c_str()), 0);
        AceAttach arena;
        for (char* line = nullptr; plain.get_line(&line, &arena) >= 0;) want.emplace_back(line);
        plain.close();
        const char* names[] = {file.c_str()};
        MultiFileRecordIterator iter(names, 1, &rep_);
        ASSERT_TRUE(iter.opened());
        for (int pass = 0; pass < 2; ++pass) {
            std::vector<std::string> got;
            for (char* line; (line = iter.next(&arena)) != nullptr;) got.emplace_back(line);
            EXPECT_EQ(got, want) << "pass " << pass;
            EXPECT_EQ(iter.sortFiles[0]->get_position(), static_cast<int64_t>(bytes.size()));
            ASSERT_EQ(iter.rewind(), 1);
        }
    }
}

TEST_F(BaseBuildTest, LineWithWrongNumberOfValuesFailsOnAnyThreadCount) {
    const std::string data = path("input.txt");
    for (const char* bad : {"x\ty\tz\tsurplus\n", "x\ty\n"}) {
        write_file(data, records(30, 3) + bad + records(5, 4));
        for (int threads : {1, 4}) {
            ThreadGuard guard(threads);
            for (const char* sort : {"NONE", "FULL"}) {
                Base b = make_base(kForms, path(("o" + std::to_string(threads) + sort).c_str()));
                defaults_.messages.clear();
                rep_.messages.clear();
                EXPECT_EQ(b->make(data.c_str(), sort, nullptr, nullptr, nullptr, &rep_), -1)
                    << threads << sort;
                EXPECT_TRUE(rep_.has("Wrong number of fields in line 30")) << threads << sort;
            }
        }
    }
}

TEST_F(BaseBuildTest, RefusedGeneratorOptionsFailTheBuild) {
    link_test_alias_prototype();
    TestAliasTable::get().reset();
    const std::string data = path("input.txt");
    write_file(data, "Ulm\nBonn\n");
    for (int threads : {1, 3}) {
        ThreadGuard guard(threads);
        Base b = make_base({{"city", "advanced|changing|full|original"}}, path("out"));
        b->get_field(0)->set_alias_generator("scripting", nullptr, "-colour blue", "configure", "test:x");
        rep_.messages.clear();
        EXPECT_EQ(b->make(data.c_str(), "NONE", nullptr, nullptr, nullptr, &rep_), -1);
        EXPECT_TRUE(rep_.has("Unknown option '-colour blue'"));
        EXPECT_TRUE(
            rep_.has("Deactivating parallel execution for compile_stats: Alias generator for field "
                     "'city' cannot be executed in parallel context"));
    }
    // Accepted options build, and generated aliases join the entries.
    TestAliasTable::get().aliases["Ulm"] = {{"Ulma", 3}};
    TestAliasTable::get().parallelSafe = true;
    ThreadGuard guard(3);
    Base b = make_base({{"city", "advanced|changing|full|original"}, {"n", "basic|changing|none|original"}},
                       path("ok"));
    write_file(data, "Ulm\t1\nBonn\t2\n");
    b->get_field(0)->set_alias_generator("scripting", nullptr, "ok", "configure", "test:x");
    rep_.messages.clear();
    ASSERT_EQ(b->make(data.c_str(), "NONE", nullptr, nullptr, nullptr, &rep_), 0);
    EXPECT_FALSE(rep_.has("Deactivating parallel execution"));
    EXPECT_GT(b->get_field(0)->numEntries, b->get_field(0)->numValues);
    TestAliasTable::get().reset();
}

// A parallel-safe scripted generator whose generate commands "throw:..."
// raise an exception for every string.
class ThrowingAliasGenerator : public TestAliasGenerator {
  public:
    DastAliasGenerator* clone() const override { return new ThrowingAliasGenerator; }
    int generate_aliases(const char*, DastAliasResult*, AceReporter*) override {
        throw std::runtime_error("generator failed");
    }
    bool is_parallel_safe() const override { return true; }
    DastAliasScriptingGenerator* create(const char*, const char* generateCmd) override {
        return generateCmd && std::string(generateCmd).rfind("throw:", 0) == 0 ? new ThrowingAliasGenerator
                                                                               : nullptr;
    }
};

TEST_F(BaseBuildTest, WorkerExceptionIsRethrownOnTheCaller) {
    static ThrowingAliasGenerator prototype;
    static DastAliasPrototypeNode node{nullptr, &prototype, 0};
    static bool linked = false;
    if (!linked) dast_link_alias_prototype(&node);
    linked = true;
    const std::string data = path("input.txt");
    write_file(data, records(50, 2));
    for (int threads : {1, 4}) {
        ThreadGuard guard(threads);
        Base b = make_base(kForms, path(("t" + std::to_string(threads)).c_str()));
        for (int i = 1; i < 3; ++i)
            b->get_field(i)->set_alias_generator("scripting", nullptr, "", "configure", "throw:x");
        EXPECT_THROW(b->make(data.c_str(), "NONE", nullptr, nullptr, nullptr, &rep_), std::runtime_error)
            << threads;
    }
}

TEST_F(BaseBuildTest, SortWritesTheRecordsInSortHeadOrder) {
    const std::string data = path("input.txt");
    const std::string text = records(400, 5);
    write_file(data, text);
    Base b = make_base(kForms, path("out"));
    const std::string copy = path("sorted.txt");
    ASSERT_EQ(b->sort(data.c_str(), "FULL", copy.c_str(), &rep_), 0);
    EXPECT_TRUE(rep_.has("Wrote 400 records to file '" + copy + "'"));
    // The same lines, with the zip runs joined.
    EXPECT_EQ(qv_run_pipeline({{"env", "LC_ALL=C", "sort"}}, copy, dir_),
              qv_run_pipeline({{"env", "LC_ALL=C", "sort"}}, data, dir_));
    EXPECT_EQ(qv_run_pipeline({{"cut", "-f3"}, {"uniq"}, {"wc", "-l"}}, copy, dir_),
              qv_run_pipeline({{"cut", "-f3"}, {"sort", "-u"}, {"wc", "-l"}}, copy, dir_));
    // A missing input fails.
    EXPECT_EQ(b->sort(path("none.txt").c_str(), "FULL", copy.c_str(), &rep_), -1);
}

TEST_F(BaseBuildTest, SplitKeepsEachPresortKeyInOneFile) {
    const std::string data = path("input.txt");
    write_file(data, records(3000, 9));
    Base b = make_base(kForms, path("out"));
    ASSERT_EQ(b->split(data.c_str(), data.c_str(), 3, &rep_), 0);
    EXPECT_TRUE(rep_.has("different presort keys used"));
    std::string all;
    std::map<std::string, std::set<int>> filesOfZip;
    for (int k = 0; k < 3; ++k) {
        const std::string name = path(("input.00" + std::to_string(k) + ".split").c_str());
        ASSERT_TRUE(std::filesystem::exists(name)) << name;
        const std::string part = read_file(name);
        EXPECT_FALSE(part.empty()) << name;
        all += part;
        for (const std::string& line : qv_lines(part))
            filesOfZip[line.substr(line.rfind('\t') + 1)].insert(k);
    }
    EXPECT_FALSE(std::filesystem::exists(path("input.003.split")));
    for (const auto& [zip, files] : filesOfZip) EXPECT_EQ(files.size(), 1u) << zip;
    const std::string joined = path("joined.txt");
    write_file(joined, all);
    EXPECT_EQ(qv_run_pipeline({{"env", "LC_ALL=C", "sort"}}, joined, dir_),
              qv_run_pipeline({{"env", "LC_ALL=C", "sort"}}, data, dir_));
}

}  // namespace
