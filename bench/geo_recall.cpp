// Recall speed and quality of the quadtree method: 10^6 seeded points (one
// in ten repeating an earlier one) on a grid of unit 1, 2000 seeded queries
// on one thread, each asking for 10 candidates at minimum quality 0. Reports
// queries per second, the 99th percentile latency, and how often the 10
// candidates are the 10 nearest points (ties at the tenth distance count as
// either), against a brute-force scan of all points.
//
// Peers on the same points and queries, one thread each:
//  - scipy's cKDTree (k = 10 nearest), run by /usr/bin/python3 (Debian
//    python3-scipy) on a temporary file of the points and queries; the
//    queries are timed inside that process, one call per query, and once
//    more as one batch call;
//  - SQLite's R*Tree: a box of half side 200 around each query (doubled
//    until it holds 10 points, then widened once to hold the circle through
//    its tenth nearest, so the 10 nearest of the box are the 10 nearest),
//    its points ordered by distance.
// A peer that is not available is reported as such; the rest still runs.
//
//   bench_geo_recall [points] [queries]
//
// The last line: "geo_recall qps=... p99_us=... exact10=...% brute_qps=...
// kdtree_qps=... kdtree_p99_us=... kdtree_batch_qps=... rtree_qps=...
// rtree_p99_us=... rtree_exact10=...%".
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#ifdef QV_HAVE_SQLITE
#include <sqlite3.h>
#endif

#include "ace/core/reporter.h"
#include "dast/method/dast_options.h"
#include "dime/geo/geo_grid.h"
#include "dime/geo/quadtree_method.h"
#include "tera/list/reader.h"
#include "tera/result/result.h"

namespace {

double p99_of(std::vector<double> latency) {
    std::sort(latency.begin(), latency.end());
    return latency.empty() ? 0 : latency[static_cast<size_t>(latency.size() * 0.99)];
}

// The k-d tree peer: its queries per second one call at a time, their p99 in
// microseconds and the queries per second of one batch call; an empty text
// when it ran, else why not.
struct KdFigures {
    double qps = 0, p99 = 0, batchQps = 0;
    std::string missing;
};

const char* const kKdScript =
    "import sys, time\n"
    "try:\n"
    "    import numpy as np\n"
    "    from scipy.spatial import cKDTree\n"
    "except ImportError:\n"
    "    print('MISSING'); sys.exit(0)\n"
    "p = np.fromfile(sys.argv[1], dtype=np.int32).reshape(-1, 2).astype(np.float64)\n"
    "q = np.fromfile(sys.argv[2], dtype=np.int32).reshape(-1, 2).astype(np.float64)\n"
    "tree = cKDTree(p)\n"
    "lat = []\n"
    "t0 = time.perf_counter()\n"
    "for row in q:\n"
    "    s = time.perf_counter(); tree.query(row, k=10); lat.append(time.perf_counter() - s)\n"
    "one = time.perf_counter() - t0\n"
    "t0 = time.perf_counter(); tree.query(q, k=10, workers=1); batch = time.perf_counter() - t0\n"
    "lat.sort()\n"
    "print(len(q) / one, lat[int(len(lat) * 0.99)] * 1e6, len(q) / batch)\n";

bool write_file(const std::string& path, const void* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

KdFigures run_kdtree(const std::vector<DimeCoord>& pts, const std::vector<DimeCoord>& queries) {
    KdFigures out;
    const std::string base = "/tmp/bench_geo_recall." + std::to_string(getpid());
    std::vector<int32_t> flat;
    for (const auto& p : pts) flat.insert(flat.end(), {p.x, p.y});
    std::vector<int32_t> flatQ;
    for (const auto& q : queries) flatQ.insert(flatQ.end(), {q.x, q.y});
    if (!write_file(base + ".points", flat.data(), flat.size() * 4) ||
        !write_file(base + ".queries", flatQ.data(), flatQ.size() * 4) ||
        !write_file(base + ".py", kKdScript, std::strlen(kKdScript))) {
        out.missing = "cannot write temporary files";
    } else {
        const std::string cmd =
            "/usr/bin/python3 " + base + ".py " + base + ".points " + base + ".queries 2>&1";
        FILE* pipe = popen(cmd.c_str(), "r");
        if (!pipe) {
            out.missing = "cannot run /usr/bin/python3";
        } else {
            char line[512] = "";
            const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
            const int rc = pclose(pipe);
            if (!got || rc != 0)
                out.missing = "/usr/bin/python3 failed";
            else if (std::strncmp(line, "MISSING", 7) == 0)
                out.missing = "needs python3-scipy for /usr/bin/python3";
            else if (std::sscanf(line, "%lf %lf %lf", &out.qps, &out.p99, &out.batchQps) != 3)
                out.missing = std::string("unexpected output: ") + line;
        }
    }
    for (const char* ext : {".points", ".queries", ".py"}) std::remove((base + ext).c_str());
    return out;
}

// The R*Tree peer: the 10 nearest points found in a box around each query.
struct RtreeFigures {
    double qps = 0, p99 = 0;
    std::vector<std::vector<unsigned>> found;
    std::string missing;
};

RtreeFigures run_rtree(const std::vector<DimeCoord>& pts, const std::vector<DimeCoord>& queries) {
    RtreeFigures out;
#ifndef QV_HAVE_SQLITE
    (void)pts;
    (void)queries;
    out.missing = "built without SQLite (Debian libsqlite3-dev)";
    return out;
#else
    sqlite3* db = nullptr;
    if (sqlite3_open(":memory:", &db) != SQLITE_OK ||
        sqlite3_exec(db, "CREATE VIRTUAL TABLE pts USING rtree(id, x0, x1, y0, y1)", nullptr, nullptr,
                     nullptr) != SQLITE_OK) {
        out.missing = std::string("SQLite without R*Tree: ") + sqlite3_errmsg(db);
        sqlite3_close(db);
        return out;
    }
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO pts VALUES (?, ?, ?, ?, ?)", -1, &ins, nullptr);
    for (size_t i = 0; i < pts.size(); i++) {
        sqlite3_bind_int64(ins, 1, static_cast<sqlite3_int64>(i + 1));
        sqlite3_bind_int(ins, 2, pts[i].x);
        sqlite3_bind_int(ins, 3, pts[i].x);
        sqlite3_bind_int(ins, 4, pts[i].y);
        sqlite3_bind_int(ins, 5, pts[i].y);
        sqlite3_step(ins);
        sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_stmt* sel = nullptr;
    sqlite3_prepare_v2(db, "SELECT id, x0, y0 FROM pts WHERE x1 >= ? AND x0 <= ? AND y1 >= ? AND y0 <= ?", -1,
                       &sel, nullptr);
    std::vector<double> latency;
    out.found.resize(queries.size());
    const auto t0 = std::chrono::steady_clock::now();
    for (size_t q = 0; q < queries.size(); q++) {
        const auto s = std::chrono::steady_clock::now();
        std::vector<std::pair<int64_t, unsigned>> near;
        for (int64_t half = 200;;) {
            near.clear();
            sqlite3_bind_int64(sel, 1, queries[q].x - half);
            sqlite3_bind_int64(sel, 2, queries[q].x + half);
            sqlite3_bind_int64(sel, 3, queries[q].y - half);
            sqlite3_bind_int64(sel, 4, queries[q].y + half);
            while (sqlite3_step(sel) == SQLITE_ROW) {
                const int64_t dx = sqlite3_column_int64(sel, 1) - queries[q].x;
                const int64_t dy = sqlite3_column_int64(sel, 2) - queries[q].y;
                near.push_back({dx * dx + dy * dy, static_cast<unsigned>(sqlite3_column_int64(sel, 0))});
            }
            sqlite3_reset(sel);
            if (near.size() < 10) {
                if (half >= (int64_t{1} << 32)) break;
                half *= 2;
                continue;
            }
            // The circle through the tenth nearest may reach past the box's
            // sides: then one wider box that holds that circle.
            std::nth_element(near.begin(), near.begin() + 9, near.end());
            if (near[9].first <= half * half) break;
            half = static_cast<int64_t>(std::ceil(std::sqrt(static_cast<double>(near[9].first)))) + 1;
        }
        const size_t k = std::min<size_t>(10, near.size());
        std::partial_sort(near.begin(), near.begin() + static_cast<std::ptrdiff_t>(k), near.end());
        for (size_t i = 0; i < k; i++) out.found[q].push_back(near[i].second);
        latency.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - s).count());
    }
    out.qps = static_cast<double>(queries.size()) /
              std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    out.p99 = p99_of(latency);
    sqlite3_finalize(sel);
    sqlite3_close(db);
    return out;
#endif
}

}  // namespace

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
    const KdFigures kd = run_kdtree(pts, queries);
    const RtreeFigures rtree = run_rtree(pts, queries);
    int rtreeExact = 0;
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
        good = 0;
        if (!rtree.missing.empty()) continue;
        for (unsigned id : rtree.found[q])
            if (id >= 1 && id <= static_cast<unsigned>(numPoints) && d2[id - 1] <= tenth) good++;
        if (good >= 10) rtreeExact++;
    }
    brute = std::chrono::duration<double>(std::chrono::steady_clock::now() - c0).count();
    const double p99 = p99_of(latency);
    std::printf("points %d, queries %d, build %.2f s\n", numPoints, numQueries, buildS);
    if (!kd.missing.empty()) std::printf("cKDTree peer not measured: %s\n", kd.missing.c_str());
    if (!rtree.missing.empty()) std::printf("R*Tree peer not measured: %s\n", rtree.missing.c_str());
    std::string peers;
    char buf[256];
    if (kd.missing.empty()) {
        std::snprintf(buf, sizeof buf, " kdtree_qps=%.0f kdtree_p99_us=%.1f kdtree_batch_qps=%.0f", kd.qps,
                      kd.p99, kd.batchQps);
        peers += buf;
    } else {
        peers += " kdtree=missing";
    }
    if (rtree.missing.empty()) {
        std::snprintf(buf, sizeof buf, " rtree_qps=%.0f rtree_p99_us=%.1f rtree_exact10=%.1f%%", rtree.qps,
                      rtree.p99, 100.0 * rtreeExact / numQueries);
        peers += buf;
    } else {
        peers += " rtree=missing";
    }
    std::printf("geo_recall qps=%.0f p99_us=%.1f exact10=%.1f%% brute_qps=%.1f%s\n", numQueries / ours, p99,
                100.0 * exact / numQueries, numQueries / brute, peers.c_str());
    return 0;
}
