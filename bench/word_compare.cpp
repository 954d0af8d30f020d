// Words compared per second: the bit-parallel TeraWord matchers against a
// plain dynamic-programming Levenshtein distance, on the misspelling pairs of
// the benchmark query set (misspelling, correction), and on long patterns
// (64 to 127 tokens, kept in pairs of words) made by joining consecutive
// misspellings and their corrections. Prints the speed ratios at the end.
//
//   bench_word_compare [--benchmark_filter=...]
//
// The data file is data/misspellings/codespell-2000.tsv of the project.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tera/compare/word.h"
#include "tera/compare/word_test_reference.h"
#include "tera/text/map.h"

namespace {

using O = WordOption;

// Vectors of one kind run in parallel: index i of wrong, right, words and mapped is one pair, and
// so is index i of longWrong, longRight and longWords. Anything added to one must be added to its
// partners.
struct Data {
    std::vector<std::string> wrong, right;          // the pairs
    std::vector<std::unique_ptr<TeraWord>> words;   // the misspellings compiled once
    std::vector<std::unique_ptr<TeraWord>> mapped;  // the same through the identity map
    std::vector<std::string> longWrong, longRight;  // joined pairs of 64 to 127 tokens
    std::vector<std::unique_ptr<TeraWord>> longWords;
};

// Set at the end of load(). The benchmarks dereference it without a check, so load() has to run
// before them.
Data* data = nullptr;

// Returns false when the file cannot be opened or gives no pair. The pairs live in a static
// object, so data stays valid until the program ends; a second call would append to the same
// vectors.
bool load(const char* path) {
    std::ifstream in(path);
    if (!in) return false;
    static Data d;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string a, b;
        // A line needs two tab-separated fields to count; further columns are ignored.
        if (!std::getline(fields, a, '\t') || !std::getline(fields, b, '\t')) continue;
        d.wrong.push_back(a);
        d.right.push_back(b);
        d.words.push_back(std::make_unique<TeraWord>(a.c_str()));
        d.mapped.push_back(std::make_unique<TeraWord>(a.c_str(), TeraMap::get_identity()));
    }
    // Long pairs: consecutive misspellings joined by blanks until the pattern
    // has at least 64 tokens.
    for (size_t i = 0; i < d.wrong.size();) {
        std::string a, b;
        // The length is tested before a word is added, so joining stops at the first length of 64
        // or more: 60 letters, a blank and a 9-letter word end at 70. Both sides take the same
        // pairs, but only the misspelt side decides when to stop.
        while (i < d.wrong.size() && a.size() < 64) {
            if (!a.empty()) a += ' ', b += ' ';
            a += d.wrong[i];
            b += d.right[i];
            i++;
        }
        // Drops the leftover at the end of the file that stayed under 64, and a join that a very
        // long word pushed past 127. The index has already moved past the joined words, so
        // skipping here still advances the loop.
        if (a.size() < 64 || a.size() > 127) continue;
        d.longWrong.push_back(a);
        d.longRight.push_back(b);
        d.longWords.push_back(std::make_unique<TeraWord>(a.c_str()));
    }
    data = &d;
    return !d.wrong.empty();
}

// The textbook two-row table, with its row buffer kept between calls.
int plain_levenshtein(const std::string& a, const std::string& b, std::vector<int>& row) {
    const size_t n = b.size();
    // The caller keeps the buffer, so after the longest text has been seen no call allocates, and
    // the timing shows the table work alone.
    row.resize(n + 1);
    // Row zero: turning an empty string into the first j letters of b takes j insertions.
    for (size_t j = 0; j <= n; j++) row[j] = static_cast<int>(j);
    for (size_t i = 1; i <= a.size(); i++) {
        // One buffer serves as both rows. While column j is computed, row[j] still holds the row
        // above, row[j - 1] already the current one, and diagonal the value above and to the left,
        // saved before it was overwritten.
        int diagonal = row[0];
        row[0] = static_cast<int>(i);
        const char c = a[i - 1];
        for (size_t j = 1; j <= n; j++) {
            const int up = row[j];
            // Takes the cheapest of replacing or matching, deleting and inserting. For "ab"
            // against "b" the row goes from 0 1 to 1 1 and then to 2 1, so the distance is 1. A
            // swap of neighbours has no case of its own and costs two edits.
            int best = diagonal + (c == b[j - 1] ? 0 : 1);
            if (up + 1 < best) best = up + 1;
            if (row[j - 1] + 1 < best) best = row[j - 1] + 1;
            row[j] = best;
            diagonal = up;
        }
    }
    return row[n];
}

// --- Pairs: each misspelling against its correction ---

void BM_PairsPlainDP(benchmark::State& state) {
    std::vector<int> row;
    const size_t n = data->wrong.size();
    for (auto _ : state) {
        long sum = 0;
        for (size_t i = 0; i < n; i++) sum += plain_levenshtein(data->wrong[i], data->right[i], row);
        // Keeps the sum observable, otherwise the compiler could remove the comparisons being
        // timed.
        benchmark::DoNotOptimize(sum);
    }
    // One item is one comparison. This yields the items_per_second counter from which
    // RatioReporter takes its rates, so a benchmark without this call would get no ratio.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}
// The registered name is the function's name, and main() looks the rate up by that text. Renaming
// the function without changing the string there makes the ratio line vanish without an error.
BENCHMARK(BM_PairsPlainDP);

void BM_PairsWordLeven(benchmark::State& state) {
    const size_t n = data->wrong.size();
    for (auto _ : state) {
        long sum = 0;
        // Runs over the same pairs in the same order as the plain table, with patterns compiled in
        // load(), so the ratio of the two compares matching alone.
        for (size_t i = 0; i < n; i++)
            sum += data->words[i]->leven_tokens(data->right[i].c_str(), nullptr, 0);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}
BENCHMARK(BM_PairsWordLeven);

// The text mapped through a map on every comparison.
void BM_PairsWordLevenThroughMap(benchmark::State& state) {
    const size_t n = data->wrong.size();
    for (auto _ : state) {
        long sum = 0;
        for (size_t i = 0; i < n; i++) sum += data->mapped[i]->leven(data->right[i].c_str(), nullptr, 0);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}
BENCHMARK(BM_PairsWordLevenThroughMap);

// The pattern compiled anew for every pair.
void BM_PairsWordCompileAndLeven(benchmark::State& state) {
    const size_t n = data->wrong.size();
    for (auto _ : state) {
        long sum = 0;
        for (size_t i = 0; i < n; i++) {
            // Built and destroyed inside the timed loop on purpose: the cost of compiling the
            // pattern is part of what this benchmark measures.
            TeraWord w(data->wrong[i].c_str());
            sum += w.leven_tokens(data->right[i].c_str(), nullptr, 0);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}
BENCHMARK(BM_PairsWordCompileAndLeven);

// --- Long patterns: joined misspellings against joined corrections ---

void BM_LongPairsPlainDP(benchmark::State& state) {
    std::vector<int> row;
    const size_t n = data->longWrong.size();
    for (auto _ : state) {
        long sum = 0;
        for (size_t i = 0; i < n; i++) sum += plain_levenshtein(data->longWrong[i], data->longRight[i], row);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}
BENCHMARK(BM_LongPairsPlainDP);

void BM_LongPairsWordLeven(benchmark::State& state) {
    // The option bits come from the registered argument, which also becomes part of the
    // benchmark's name: Arg(0) is reported as BM_LongPairsWordLeven/0.
    const int options = static_cast<int>(state.range(0));
    const size_t n = data->longWrong.size();
    for (auto _ : state) {
        long sum = 0;
        for (size_t i = 0; i < n; i++)
            sum += data->longWords[i]->leven_tokens(data->longRight[i].c_str(), nullptr, options);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}
BENCHMARK(BM_LongPairsWordLeven)
    ->Arg(0)
    ->Arg(O::TRANSPOSE)
    ->Arg(O::DELETE_SUFFIX)
    ->Arg(O::INSERT_SUFFIX | O::DELETE_SUFFIX);

// The matcher comes in as a member pointer so that the captures below share one loop; each
// comparison therefore includes a call through that pointer.
void long_matcher(benchmark::State& state, int (TeraWord::*matcher)(const char*, TeraModelFunc, int) const) {
    const size_t n = data->longWrong.size();
    for (auto _ : state) {
        long sum = 0;
        for (size_t i = 0; i < n; i++)
            sum += (data->longWords[i].get()->*matcher)(data->longRight[i].c_str(), nullptr, 0);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}
BENCHMARK_CAPTURE(long_matcher, lcs, &TeraWord::lcs_tokens);
BENCHMARK_CAPTURE(long_matcher, subset, &TeraWord::subset_tokens);
BENCHMARK_CAPTURE(long_matcher, scan, &TeraWord::scan_tokens);

// --- One query against every correction: the search case ---

constexpr size_t QUERIES = 20;

// The first QUERIES misspellings are taken by index, so the data file must hold at least that many
// pairs.
void BM_ListPlainDP(benchmark::State& state) {
    std::vector<int> row;
    const size_t n = data->right.size();
    for (auto _ : state) {
        long sum = 0;
        for (size_t q = 0; q < QUERIES; q++)
            for (size_t i = 0; i < n; i++) sum += plain_levenshtein(data->wrong[q], data->right[i], row);
        benchmark::DoNotOptimize(sum);
    }
    // With 2,000 corrections one iteration counts 2,000 * 20 = 40,000 items, which keeps the rate
    // in comparisons per second like that of the pair benchmarks.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n * QUERIES));
}
BENCHMARK(BM_ListPlainDP);

void BM_ListWordLeven(benchmark::State& state) {
    const size_t n = data->right.size();
    for (auto _ : state) {
        long sum = 0;
        for (size_t q = 0; q < QUERIES; q++) {
            // The pattern is looked up once per query and then reused for the whole list, as in a
            // search where one query meets many texts.
            const TeraWord& w = *data->words[q];
            for (size_t i = 0; i < n; i++) sum += w.leven_tokens(data->right[i].c_str(), nullptr, 0);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n * QUERIES));
}
BENCHMARK(BM_ListWordLeven);

// --- Every option set of the Levenshtein family and the other matchers ---

const char* const kLevenNames[] = {"LEVENSHTEIN", "CLOSE",  "EXTEND", "COVER", "SUFFIX",
                                   "BACK",        "PREFIX", "FACTOR", "FRONT"};

void BM_ListWordLevenOptions(benchmark::State& state) {
    // The first argument indexes both kLevenOptions and kLevenNames, so the two must keep the same
    // order or the labels name the wrong options. The second argument switches TRANSPOSE on.
    const int options = kLevenOptions[state.range(0)] | (state.range(1) ? O::TRANSPOSE : 0);
    const size_t n = data->right.size();
    for (auto _ : state) {
        long sum = 0;
        for (size_t q = 0; q < QUERIES; q++) {
            const TeraWord& w = *data->words[q];
            for (size_t i = 0; i < n; i++) sum += w.leven_tokens(data->right[i].c_str(), nullptr, options);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n * QUERIES));
    state.SetLabel(std::string(kLevenNames[state.range(0)]) + (state.range(1) ? "+TRANSPOSE" : ""));
}
// The dense range includes its upper end, so 0 to 8 covers the nine names, and with the two swap
// settings this makes 18 runs. Arguments 3 and 1 are labelled COVER+TRANSPOSE. A new option set
// needs the upper end raised.
BENCHMARK(BM_ListWordLevenOptions)->ArgsProduct({benchmark::CreateDenseRange(0, 8, 1), {0, 1}});

using Matcher = int (TeraWord::*)(const char*, TeraModelFunc, int) const;

// The list loop again, for matchers given as member pointers and run with no options; the name
// after the slash in the report is the second argument of each capture.
void list_matcher(benchmark::State& state, Matcher matcher) {
    const size_t n = data->right.size();
    for (auto _ : state) {
        long sum = 0;
        for (size_t q = 0; q < QUERIES; q++) {
            const TeraWord& w = *data->words[q];
            for (size_t i = 0; i < n; i++) sum += (w.*matcher)(data->right[i].c_str(), nullptr, 0);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n * QUERIES));
}
BENCHMARK_CAPTURE(list_matcher, lcs, &TeraWord::lcs_tokens);
BENCHMARK_CAPTURE(list_matcher, count, &TeraWord::count_tokens);
BENCHMARK_CAPTURE(list_matcher, bipos, &TeraWord::bipos_tokens);
BENCHMARK_CAPTURE(list_matcher, biseq, &TeraWord::biseq_tokens);
BENCHMARK_CAPTURE(list_matcher, bigrams, &TeraWord::bigrams_tokens);
BENCHMARK_CAPTURE(list_matcher, subset, &TeraWord::subset_tokens);
BENCHMARK_CAPTURE(list_matcher, superset, &TeraWord::superset_tokens);
BENCHMARK_CAPTURE(list_matcher, subword, &TeraWord::subword_tokens);
BENCHMARK_CAPTURE(list_matcher, scan, &TeraWord::scan_tokens);

// Keeps the rates of the runs so that the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    // Stores the rates under the full benchmark name, arguments included, then hands the runs on
    // to the console reporter, without which the usual table would not be printed. A later run of
    // the same name replaces the earlier rate.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            auto it = run.counters.find("items_per_second");
            if (it != run.counters.end()) rates[run.benchmark_name()] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // Prints nothing when either rate is missing, as happens when --benchmark_filter leaves a
    // benchmark out. Rates of 5e7 and 1e7 give 5.00x, so a value above 1 means the first benchmark
    // is faster.
    void print_ratio(const char* what, const char* word, const char* plain) const {
        auto a = rates.find(word), b = rates.find(plain);
        if (a == rates.end() || b == rates.end() || b->second <= 0) return;
        std::printf("%-48s %8.2fx  (%.3g vs %.3g words/s)\n", what, a->second / b->second, a->second,
                    b->second);
    }
    std::map<std::string, double> rates;
};

// Words per second of python3-levenshtein (the C extension of the Debian
// package) on the same pairs file, measured by /usr/bin/python3; 0 when the
// module is missing.
double python_levenshtein_rate(const std::string& path) {
    // The script repeats whole passes over the pairs until a second has gone by and divides by the
    // time really taken, so a pass that runs over the second does not distort the rate. Reading
    // the file and splitting the lines happen before the clock starts.
    std::string cmd =
        "/usr/bin/python3 -c \"import sys,time\n"
        "try:\n import Levenshtein as L\nexcept Exception:\n print(0); sys.exit()\n"
        "pairs=[l.rstrip('\\n').split('\\t')[:2] for l in open(sys.argv[1], encoding='utf-8') if '\\t' in "
        "l]\n"
        "pairs=[p for p in pairs if len(p)==2]\n"
        "n=0; t=time.perf_counter()\n"
        "while time.perf_counter()-t<1.0:\n"
        " for a,b in pairs: L.distance(a,b)\n"
        " n+=len(pairs)\n"
        "print(n/(time.perf_counter()-t))\" '" +
        path + "' 2>/dev/null";
    FILE* f = popen(cmd.c_str(), "r");
    if (!f) return 0;
    double rate = 0;
    // Output that is not a number, such as none at all when Python cannot start, counts as 0, the
    // same answer as a missing module.
    if (std::fscanf(f, "%lf", &rate) != 1) rate = 0;
    pclose(f);
    return rate;
}

}  // namespace

int main(int argc, char** argv) {
    std::string path = std::string(QV_DATA_DIR) + "/misspellings/codespell-2000.tsv";
    // Has to come before the benchmarks run, since they read the pairs through data.
    if (!load(path.c_str())) {
        std::fprintf(stderr, "cannot read the word pairs from %s\n", path.c_str());
        return 1;
    }
    // Initialize takes the flags it knows out of argv, so whatever is left over is reported as
    // unrecognized and ends the program.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    // Fills the reporter's rates; the ratios below can be printed only after this returns.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nSpeed ratio of TeraWord::leven to the plain DP distance (%zu pairs):\n",
                data->wrong.size());
    reporter.print_ratio("pairs, pattern compiled once", "BM_PairsWordLeven", "BM_PairsPlainDP");
    reporter.print_ratio("pairs, text mapped through the identity map", "BM_PairsWordLevenThroughMap",
                         "BM_PairsPlainDP");
    reporter.print_ratio("pairs, pattern compiled per pair", "BM_PairsWordCompileAndLeven",
                         "BM_PairsPlainDP");
    reporter.print_ratio("one query against the word list", "BM_ListWordLeven", "BM_ListPlainDP");
    // Started after the benchmarks have finished, so the Python process does not compete with them
    // for the processor.
    double peer = python_levenshtein_rate(path);
    auto own = reporter.rates.find("BM_PairsWordLeven");
    if (peer > 0 && own != reporter.rates.end())
        std::printf("%-48s %8.2fx  (%.3g vs %.3g words/s)\n", "pairs, against python3-levenshtein",
                    own->second / peer, own->second, peer);
    else
        std::printf("python3-levenshtein not available: no peer ratio\n");
    std::printf("\nLong patterns (%zu joined pairs of 64 to 127 tokens):\n", data->longWrong.size());
    // The suffix /0 selects the run without options, the one that computes the same distance as
    // the plain table.
    reporter.print_ratio("long pairs, pattern compiled once", "BM_LongPairsWordLeven/0",
                         "BM_LongPairsPlainDP");
    benchmark::Shutdown();
    return 0;
}
