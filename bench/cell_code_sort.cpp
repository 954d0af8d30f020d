// Time to sort cell codes with their info array in step, as the quadtree
// method's make does: the hooked quicksort with swap_info_entries, against
// the peer std::sort over (code, info) pairs followed by unzipping the pairs
// back into the two arrays. Codes are random 64-bit cell codes of a 12-level
// tree, with many repeats (1/8 distinct) or all distinct, and already sorted.
// Prints the speed ratios at the end.
//
//   bench_cell_code_sort [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "dime/special/info_sort.h"

namespace {

constexpr int64_t kCount = 1 << 20;

// 0: distinct random codes, 1: repeats (an eighth distinct), 2: sorted.
std::vector<int64_t> codes(int kind) {
    std::mt19937_64 rng(56 + kind);
    const uint64_t leafBase = ((int64_t(1) << 22) - 1) / 3;  // first code of 11 digits
    const uint64_t spread = kind == 1 ? kCount / 8 : (uint64_t(1) << 40);
    std::vector<int64_t> out(kCount);
    for (int64_t& c : out) c = static_cast<int64_t>(leafBase + rng() % spread);
    if (kind == 2) std::sort(out.begin(), out.end());
    return out;
}

void BM_HookedSort(benchmark::State& state) {
    const std::vector<int64_t> source = codes(static_cast<int>(state.range(0)));
    std::vector<int64_t> keys;
    std::vector<void*> infos(kCount);
    for (auto _ : state) {
        state.PauseTiming();
        keys = source;
        for (int64_t i = 0; i < kCount; i++) infos[i] = reinterpret_cast<void*>(i);
        state.ResumeTiming();
        sort_cell_codes(keys.data(), infos.data(), kCount);
        benchmark::DoNotOptimize(infos.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kCount);
}
BENCHMARK(BM_HookedSort)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_PairSort(benchmark::State& state) {
    const std::vector<int64_t> source = codes(static_cast<int>(state.range(0)));
    std::vector<int64_t> keys(kCount);
    std::vector<void*> infos(kCount);
    std::vector<std::pair<int64_t, void*>> pairs(kCount);
    for (auto _ : state) {
        state.PauseTiming();
        keys = source;
        for (int64_t i = 0; i < kCount; i++) infos[i] = reinterpret_cast<void*>(i);
        state.ResumeTiming();
        for (int64_t i = 0; i < kCount; i++) pairs[i] = {keys[i], infos[i]};
        std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (int64_t i = 0; i < kCount; i++) {
            keys[i] = pairs[i].first;
            infos[i] = pairs[i].second;
        }
        benchmark::DoNotOptimize(infos.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kCount);
}
BENCHMARK(BM_PairSort)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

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
    std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nSpeed of the hooked sort relative to std::sort of pairs (%lld codes):\n",
                static_cast<long long>(kCount));
    const char* names[] = {"distinct", "repeats", "sorted"};
    for (int kind = 0; kind < 3; kind++) {
        auto a = reporter.rates.find("BM_HookedSort/" + std::to_string(kind));
        auto b = reporter.rates.find("BM_PairSort/" + std::to_string(kind));
        if (a == reporter.rates.end() || b == reporter.rates.end() || b->second <= 0) continue;
        std::printf("%-10s %6.2fx  (%.3g vs %.3g codes/s)\n", names[kind], a->second / b->second, a->second,
                    b->second);
    }
    benchmark::Shutdown();
    return 0;
}
