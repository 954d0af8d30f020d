// Recall speed and quality of the quadtree method: 10^6 seeded points (one
// in ten repeating an earlier one) on a grid of unit 1, 2000 seeded queries
// on one thread, each asking for 10 candidates at minimum quality 0. Reports
// queries per second, the 99th percentile latency, and how often the 10
// candidates are the 10 nearest points (ties at the tenth distance count as
// either), against a brute-force scan of all points. The peers named for
// this figure (a k-d tree, an R*-tree) are not measured here.
//
//   bench_geo_recall [points] [queries]
//
// The last line: "geo_recall qps=... p99_us=... exact10=...% brute_qps=...".
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "ace/core/reporter.h"
#include "dast/method/dast_options.h"
#include "dime/geo/geo_grid.h"
#include "dime/geo/quadtree_method.h"
#include "tera/list/reader.h"
#include "tera/result/result.h"

int main(int argc, char** argv) {
    const int numPoints = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const int numQueries = argc > 2 ? std::atoi(argv[2]) : 2000;
    const int side = 100000;
    std::mt19937 rng(42);
    std::vector<std::pair<std::string, unsigned>> values;
    std::vector<DimeCoord> pts;
    values.reserve(numPoints);
    pts.reserve(numPoints);
    for (int i = 0; i < numPoints; i++) {
        DimeCoord p{static_cast<int>(rng() % side), static_cast<int>(rng() % side)};
        if (i % 10 == 9) p = pts[rng() % pts.size()];
        pts.push_back(p);
        values.push_back({std::to_string(p.x) + "," + std::to_string(p.y), static_cast<unsigned>(i + 1)});
    }
    DimeQuadTreeMethod m;
    m.configure_build_options("-xunit 1 -yunit 1", nullptr);
    TeraListReader reader(values);
    const auto b0 = std::chrono::steady_clock::now();
    if (m.make(&reader, 0, AceReporter::null(), nullptr) < 0) return 1;
    const double buildS = std::chrono::duration<double>(std::chrono::steady_clock::now() - b0).count();
    m.configure_recall_options("-min_value 0 -num_cands 10 -max_dist 255 -half_approx 300");
    std::vector<DimeCoord> queries;
    for (int q = 0; q < numQueries; q++)
        queries.push_back({static_cast<int>(rng() % side), static_cast<int>(rng() % side)});

    std::vector<double> latency;
    int exact = 0;
    double brute = 0;
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::vector<unsigned>> found(numQueries);
    for (int q = 0; q < numQueries; q++) {
        const std::string text = std::to_string(queries[q].x) + "," + std::to_string(queries[q].y);
        const auto s = std::chrono::steady_clock::now();
        TeraResult* r = m.scan(text.c_str(), DastOptions::APPROX);
        latency.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - s).count());
        if (!r) continue;
        for (TeraCandGroup* g = r->groups; g; g = g->next)
            for (TeraCand* c = g->head; c; c = c->next) {
                const unsigned* v = nullptr;
                const int n = c->get_infos(&v);
                for (int k = 0; k < n; k++) found[q].push_back(v[k]);
            }
        delete r;
    }
    const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Brute force: the squared distances of all points; the tenth smallest.
    const auto c0 = std::chrono::steady_clock::now();
    std::vector<int64_t> d2(numPoints);
    for (int q = 0; q < numQueries; q++) {
        for (int i = 0; i < numPoints; i++) {
            const int64_t dx = pts[i].x - queries[q].x, dy = pts[i].y - queries[q].y;
            d2[i] = dx * dx + dy * dy;
        }
        std::vector<int64_t> sorted = d2;
        std::nth_element(sorted.begin(), sorted.begin() + 9, sorted.end());
        const int64_t tenth = sorted[9];
        int good = 0;
        for (unsigned id : found[q])
            if (id >= 1 && id <= static_cast<unsigned>(numPoints) && d2[id - 1] <= tenth) good++;
        if (good >= 10) exact++;
    }
    brute = std::chrono::duration<double>(std::chrono::steady_clock::now() - c0).count();
    std::sort(latency.begin(), latency.end());
    const double p99 = latency.empty() ? 0 : latency[static_cast<size_t>(latency.size() * 0.99)];
    std::printf("points %d, queries %d, build %.2f s\n", numPoints, numQueries, buildS);
    std::printf("geo_recall qps=%.0f p99_us=%.1f exact10=%.1f%% brute_qps=%.1f\n", numQueries / ours, p99,
                100.0 * exact / numQueries, numQueries / brute);
    return 0;
}
