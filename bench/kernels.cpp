// Time per block of 64 entries of the LEVENSHTEIN comparison kernels, plain
// and with transpositions, for a query of 8 tokens against blocks of entry
// length 8 and 12, and of a plain dynamic-programming distance computed for
// the same 64 entries one by one. Prints the speed ratios at the end.
//
//   bench_kernels [--benchmark_filter=...]
//
// The entries are random strings over 26 tokens (the kernels' work does not
// depend on the data); the query rows are built from them as an edit
// dictionary stores its bit modules.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tera/compare/eval.h"
#include "tera/edit/kernels.h"

namespace {

constexpr int QUERY_LEN = 8;
constexpr int NUM_BLOCKS = 512;
constexpr int ALPHABET = 26;

// A range of blocks of one entry length: the entries, and one row per query
// position over all blocks (word block * n + k: the entries holding the
// query token at position k).
struct Range {
    int n = 0;
    std::vector<std::vector<int>> entries;  // [block * 64 + b][k]
    std::vector<int> query;
    std::vector<std::vector<uint64_t>> rows;
    std::vector<const uint64_t*> module;

    explicit Range(int length) : n(length) {
        std::mt19937_64 rng(length);
        for (int i = 0; i < QUERY_LEN; i++) query.push_back(static_cast<int>(rng() % ALPHABET));
        for (int e = 0; e < NUM_BLOCKS * 64; e++) {
            std::vector<int> s(n);
            for (int& t : s) t = static_cast<int>(rng() % ALPHABET);
            entries.push_back(s);
        }
        rows.assign(QUERY_LEN, std::vector<uint64_t>(static_cast<size_t>(NUM_BLOCKS) * n));
        for (int i = 0; i < QUERY_LEN; i++)
            for (int e = 0; e < NUM_BLOCKS * 64; e++)
                for (int k = 0; k < n; k++)
                    if (entries[e][k] == query[i]) rows[i][(e / 64) * n + k] |= uint64_t(1) << (e % 64);
        for (auto& r : rows) module.push_back(r.data());
    }
};

const Range& range(int n) {
    static std::map<int, Range> ranges;
    auto it = ranges.find(n);
    if (it == ranges.end()) it = ranges.emplace(n, Range(n)).first;
    return it->second;
}

void per_block(benchmark::State& state) {
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * NUM_BLOCKS);
    state.counters["time_per_block"] = benchmark::Counter(
        NUM_BLOCKS, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The kernel over every block of the range, as a recall calls it.
void kernel_blocks(benchmark::State& state, int options) {
    EditTableau kernel = nullptr;
    get_edit_tableau(TeraEval::LEVENSHTEIN, options, &kernel);
    const Range& r = range(static_cast<int>(state.range(0)));
    const int maxAdd = std::max(r.n, QUERY_LEN);
    std::vector<uint64_t> help(4 * static_cast<size_t>(maxAdd));
    uint64_t* h = help.data();
    for (auto _ : state) {
        for (int block = 0; block < NUM_BLOCKS; block++) {
            const int res = kernel(block * r.n, r.n, QUERY_LEN, r.module.data(), h, h + maxAdd,
                                   h + 2 * maxAdd, h + 3 * maxAdd);
            benchmark::DoNotOptimize(res);
            benchmark::DoNotOptimize(h[0]);
        }
        benchmark::ClobberMemory();
    }
    per_block(state);
}
BENCHMARK_CAPTURE(kernel_blocks, levenshtein, 0)->Arg(8)->Arg(12);
BENCHMARK_CAPTURE(kernel_blocks, levenshtein_transpose, 2)->Arg(8)->Arg(12);

// The textbook two-row table, once per entry of every block.
void BM_PlainDP(benchmark::State& state) {
    const Range& r = range(static_cast<int>(state.range(0)));
    std::vector<int> row(r.n + 1);
    for (auto _ : state) {
        for (const std::vector<int>& e : r.entries) {
            for (int k = 0; k <= r.n; k++) row[k] = k;
            for (int i = 1; i <= QUERY_LEN; i++) {
                int diagonal = row[0];
                row[0] = i;
                for (int k = 1; k <= r.n; k++) {
                    const int up = row[k];
                    row[k] =
                        std::min({up + 1, row[k - 1] + 1, diagonal + (r.query[i - 1] == e[k - 1] ? 0 : 1)});
                    diagonal = up;
                }
            }
            benchmark::DoNotOptimize(row[r.n]);
        }
    }
    per_block(state);
}
BENCHMARK(BM_PlainDP)->Arg(8)->Arg(12);

// The every-level distance bound over groups of 8 interleaved blocks, as the
// street values' recall runs it: a query of a tokens against entries of n,
// bound K with swaps of neighbours, rows of random bits (one in 32 set, about
// a token's share). Arguments: n, a, K.
void BM_WithinLevels(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0)), a = static_cast<int>(state.range(1));
    const int K = static_cast<int>(state.range(2));
    constexpr int kBlocks = 4096;
    std::mt19937_64 rng(static_cast<uint64_t>(n * 100 + a));
    std::vector<std::vector<uint64_t>> rows(a, std::vector<uint64_t>(static_cast<size_t>(kBlocks) * n));
    for (auto& r : rows)
        for (uint64_t& w : r) w = rng() & rng() & rng() & rng() & rng();
    std::vector<const uint64_t*> module;
    for (auto& r : rows) module.push_back(r.data());
    std::vector<uint64_t> levels(static_cast<size_t>(K + 1) * kBlocks);
    for (auto _ : state) {
        const int written = edit_tableau_blocks_within_levels(-1, TeraEval::LEVENSHTEIN, 2, 0, kBlocks, n, a,
                                                              module.data(), K, levels.data(), kBlocks);
        benchmark::DoNotOptimize(written);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBlocks);
}
BENCHMARK(BM_WithinLevels)->Args({20, 20, 6})->Args({22, 19, 7})->Args({16, 17, 5})->Args({30, 28, 7});

// The counting kernel over `count` blocks side by side (entry length 9, rows
// of 10 words a block, a query of 9 tokens, swaps of neighbours), as the
// filtered dictionaries' re-evaluation calls it for the columns of one
// length: most calls hold fewer blocks than the widest lanes take.
// Arguments: count, path (0 one block after the other, 1 the 4-lane path, 2
// the 8-lane one, which takes the 4 lanes up to 4 blocks).
void BM_BlocksCount(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0)), path = static_cast<int>(state.range(1));
    if (!tera_kernel_path_available(path)) {
        state.SkipWithError("path not available");
        return;
    }
    constexpr int n = 9, a = 9, stride = n + 1, kCalls = 32;
    std::mt19937_64 rng(static_cast<uint64_t>(count));
    std::vector<std::vector<uint64_t>> rows(a,
                                            std::vector<uint64_t>(static_cast<size_t>(kCalls) * 8 * stride));
    for (auto& r : rows)
        for (uint64_t& w : r) w = rng() & rng() & rng() & rng();
    std::vector<const uint64_t*> module;
    for (auto& r : rows) module.push_back(r.data());
    std::vector<char> scratch(edit_tableau_blocks_scratch(n, a));
    std::vector<uint64_t> planes(static_cast<size_t>(8) * 8);
    for (auto _ : state) {
        for (int c = 0; c < kCalls; ++c) {
            const int width =
                edit_tableau_blocks_count(path, TeraEval::LEVENSHTEIN, 2, c * 8 * stride, stride, count, n, a,
                                          module.data(), planes.data(), 8, scratch.data());
            benchmark::DoNotOptimize(width);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kCalls);
}
BENCHMARK(BM_BlocksCount)->ArgsProduct({{1, 2, 3, 4, 5, 8}, {0, 1, 2}});

// Keeps the rates of the runs so that the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            auto it = run.counters.find("items_per_second");
            if (it != run.counters.end()) rates[run.benchmark_name()] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void print_ratio(const char* what, const std::string& kernel, const std::string& plain) const {
        auto a = rates.find(kernel), b = rates.find(plain);
        if (a == rates.end() || b == rates.end() || b->second <= 0) return;
        std::printf("%-40s %8.2fx  (%.3g vs %.3g blocks/s)\n", what, a->second / b->second, a->second,
                    b->second);
    }
    std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf(
        "\nSpeed ratio of the kernels to the plain DP over the same 64 entries (query of %d tokens):\n",
        QUERY_LEN);
    for (const char* n : {"8", "12"}) {
        const std::string plain = std::string("BM_PlainDP/") + n;
        reporter.print_ratio((std::string("levenshtein, width ") + n).c_str(),
                             std::string("kernel_blocks/levenshtein/") + n, plain);
        reporter.print_ratio((std::string("levenshtein_transpose, width ") + n).c_str(),
                             std::string("kernel_blocks/levenshtein_transpose/") + n, plain);
    }
    benchmark::Shutdown();
    return 0;
}
