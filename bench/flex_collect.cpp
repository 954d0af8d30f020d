// Time of the flex-form collection over one million records: 6 query parts,
// 36 candidates of single record ids (each on 1% of the records, two parts
// sharing a field) and 6 candidates of record ranges, collected in one part
// and in four parts (one after the other, as the parts would run on their
// threads), into interval heaps with room for the query's parts. Prints
// records per second.
//
//   bench_flex_collect [--benchmark_filter=...]
//
// The engine has no peer to compare with; the figure tracks its own speed.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "dare/flex/dare_flex_heap.h"
#include "dast/method/dast_info_iterator.h"
#include "tera/compare/eval.h"

namespace {

constexpr uint32_t kRecords = 1000000;
constexpr int kParts = 6;

struct Data {
    std::vector<std::vector<uint32_t>> ids;     // per single candidate
    std::vector<std::vector<uint32_t>> ranges;  // per range candidate
    Data() {
        std::mt19937 rng(59);
        for (int c = 0; c < 36; ++c) {
            std::vector<uint32_t> v;
            for (uint32_t r = 1; r < kRecords; r += 1 + rng() % 200) v.push_back(r);
            ids.push_back(std::move(v));
        }
        for (int c = 0; c < 6; ++c) {
            std::vector<uint32_t> v;
            for (uint32_t r = 1 + rng() % 1000; r + 1 < kRecords; r += 1 + rng() % 5000) {
                const uint32_t e = std::min(kRecords, r + 1 + uint32_t(rng() % 3000));
                v.push_back(r);
                v.push_back(e);
                r = e;
            }
            ranges.push_back(std::move(v));
        }
    }
};

const Data& data() {
    static const Data d;
    return d;
}

void collect(benchmark::State& st, int numParts) {
    int64_t intervals_ = 0;
    const Data& d = data();
    for (auto _ : st) {
        auto* state = new DareFlexState(1, 150, 0, TeraEval::MEAN, 64, int(kRecords));
        state->set_num_parts(kParts);
        for (int p = 0; p < kParts; ++p) state->set_part_text(p, "word", 4);
        int64_t stored = 0;
        for (int k = 0; k < numParts; ++k) {
            const uint32_t from = uint32_t(int64_t(k) * kRecords / numParts);
            const uint32_t to = uint32_t(int64_t(k + 1) * kRecords / numParts);
            DareFlexHeap heap(state, from, uint64_t(0x3F) << 40);
            static const uint32_t all[2] = {0, DastInfoIterator::kEnd};
            DastInfoFromToIterator whole(all, 2);
            heap.add_filter(whole.restrict(from, nullptr, to));
            for (size_t c = 0; c < d.ids.size(); ++c) {
                auto* info = new DastInfoSingleIterator(d.ids[c].data(), int(d.ids[c].size()));
                DastInfoIterator* part = info->restrict(from, nullptr, 0);
                delete info;
                if (!part) continue;
                heap.push(dare_flex_make_iterator(part, 100 * int(100 + c), 25500, int(100 + c),
                                                  int(c % kParts), 1, int(c / 2), false));
            }
            for (size_t c = 0; c < d.ranges.size(); ++c) {
                auto* info = new DastInfoFromToIterator(d.ranges[c].data(), int(d.ranges[c].size()));
                DastInfoIterator* part = info->restrict(from, nullptr, 0);
                delete info;
                if (!part) continue;
                heap.push(
                    dare_flex_make_iterator(part, 100 * 180, 25500, 180, int(c), 1, 40 + int(c), false));
            }
            DareFlexIntervalHeap out(kParts);
            heap.collect_intervals(&out);
            stored += out.size();
        }
        benchmark::DoNotOptimize(stored);
        intervals_ += stored;
        state->release();
    }
    st.SetItemsProcessed(int64_t(st.iterations()) * kRecords);
    st.counters["intervals"] = double(intervals_) / double(st.iterations());
}

void BM_FlexCollectOnePart(benchmark::State& st) {
    collect(st, 1);
}
void BM_FlexCollectFourParts(benchmark::State& st) {
    collect(st, 4);
}
BENCHMARK(BM_FlexCollectOnePart)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlexCollectFourParts)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
