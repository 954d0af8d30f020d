// Build side of the flags method: flag strings parsed into statistics and
// the default domain optimised, by label count and optimisation mode.
//
// Records: ten per label; each takes two to four labels of one cluster of
// ten labels (three values each) and every fourth one label of anywhere.
// Reported: wall time per build, and the domains the optimisation made.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ace/core/reporter.h"
#include "dime/flags/flag_optimizer.h"
#include "dime/flags/flag_stats.h"
#include "dime/flags/flag_string.h"

namespace {

std::vector<std::string> records_for(int labels) {
    std::mt19937 rng(static_cast<unsigned>(labels));
    const int clusters = std::max(1, labels / 10);
    std::vector<std::string> out;
    for (int r = 0; r < 10 * labels; r++) {
        const int cluster = static_cast<int>(rng() % static_cast<unsigned>(clusters));
        std::set<int> chosen;
        const int k = 2 + static_cast<int>(rng() % 3);
        while (static_cast<int>(chosen.size()) < k)
            chosen.insert((cluster * 10 + static_cast<int>(rng() % 10)) % labels);
        if (rng() % 4 == 0) chosen.insert(static_cast<int>(rng() % static_cast<unsigned>(labels)));
        std::string s;
        for (int l : chosen) {
            char part[32];
            std::snprintf(part, sizeof part, "%sL%04d=v%u", s.empty() ? "" : "&", l,
                          static_cast<unsigned>(rng() % 3));
            s += part;
        }
        out.push_back(s);
    }
    return out;
}

const char* const kModes[] = {"NOT_AT_ALL", "BALANCED", "FAVOR_SPEED", "STRONGLY_FAVOR_SPEED"};

void BM_FlagsBuild(benchmark::State& state) {
    const int labels = static_cast<int>(state.range(0));
    const char* mode = kModes[state.range(1)];
    const std::vector<std::string> records = records_for(labels);
    FlagsOptimizationConfig config;
    config.init(mode);
    NullReporter quiet;
    int domains = 0;
    for (auto _ : state) {
        FlagStats stats(nullptr);
        AceBulk bulk;
        unsigned id = 0;
        for (const std::string& r : records) {
            FlagsDecomposeBuild parser(&stats, FlagsParseSetup{}, nullptr);
            parser.decompose(r.c_str(), &quiet);
            stats.add_record(parser.chain, id++, &bulk);
        }
        optimize_default_domain(&stats, &config, &bulk, &quiet);
        domains = static_cast<int>(stats.domains.size());
        benchmark::DoNotOptimize(domains);
    }
    state.SetLabel(mode);
    state.counters["domains"] = domains;
    state.counters["records"] = static_cast<double>(records.size());
}

}  // namespace

BENCHMARK(BM_FlagsBuild)
    ->ArgsProduct({{60, 200, 600}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

BENCHMARK_MAIN();
