// Date recall: 10^6 records of seeded dates from 1900 to 2030, 2000 queries
// with seeded slips (a wrong digit, day and month exchanged, another display
// mode), one thread. Prints queries per second, the 99th percentile time and
// how often the source record's date comes first and within the first five
// candidates (ties counted against it); beside
// it SQLite with an indexed julian day answering BETWEEN over the same window
// (the 66 days of the default options). The last line starts "date_recall".
//
//   bench_date_recall [--records N] [--queries N]
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dast/method/dast_options.h"
#include "dime/date/date_method.h"
#include "tera/list/reader.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Day {
    int y, m, d;
};

double julian(const Day& x) {
    // Days from a fixed origin (proleptic Gregorian), as SQLite's julianday.
    int a = (14 - x.m) / 12, y = x.y + 4800 - a, m = x.m + 12 * a - 3;
    return x.d + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - 32045;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * v.size()))];
}

}  // namespace

int main(int argc, char** argv) {
    int records = 1000000, queries = 2000;
    for (int i = 1; i + 1 < argc; i++) {
        if (!std::strcmp(argv[i], "--records")) records = std::atoi(argv[++i]);
        if (!std::strcmp(argv[i], "--queries")) queries = std::atoi(argv[++i]);
    }
    std::mt19937 rng(20260516);
    std::vector<Day> days(records);
    std::vector<std::pair<std::string, unsigned>> entries;
    entries.reserve(records);
    static const int lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    for (int i = 0; i < records; i++) {
        Day x{1900 + static_cast<int>(rng() % 131), 1 + static_cast<int>(rng() % 12), 1};
        x.d = 1 + static_cast<int>(rng() % lengths[x.m - 1]);
        days[i] = x;
        char buf[32];
        std::snprintf(buf, sizeof buf, "%d.%d.%d", x.d, x.m, x.y);
        entries.emplace_back(buf, static_cast<unsigned>(i + 1));
    }
    DimeDateMethod method;
    method.configure_build_options("-mode OFFICIAL_EUR -no_string_recall", nullptr);
    method.configure_recall_options("-switched -num_cands 200");
    TeraListReader reader(entries);
    const auto b0 = Clock::now();
    method.make(&reader, 0, nullptr, nullptr);
    const double buildSeconds = std::chrono::duration<double>(Clock::now() - b0).count();

    // Queries: the source record's date with a slip.
    std::vector<std::string> texts;
    std::vector<unsigned> sources;
    for (int q = 0; q < queries; q++) {
        const unsigned id = static_cast<unsigned>(rng() % records);
        Day x = days[id];
        char buf[64];
        switch (q % 4) {
            case 0:  // a wrong last digit of the day
                x.d = std::max(1, std::min(28, (x.d / 10) * 10 + static_cast<int>(rng() % 10)));
                std::snprintf(buf, sizeof buf, "%02d.%02d.%d", x.d, x.m, x.y);
                break;
            case 1:  // day and month exchanged
                std::snprintf(buf, sizeof buf, "%02d.%02d.%d", x.m, x.d, x.y);
                break;
            case 2:  // another display mode
                std::snprintf(buf, sizeof buf, "%d-%02d-%02d", x.y, x.m, x.d);
                break;
            default:
                std::snprintf(buf, sizeof buf, "%d.%d.%d", x.d, x.m, x.y);
                break;
        }
        texts.push_back(buf);
        sources.push_back(id + 1);
    }
    std::vector<double> times;
    int first = 0, inFive = 0;
    const auto q0 = Clock::now();
    for (int q = 0; q < queries; q++) {
        const auto t0 = Clock::now();
        TeraScanGraph* g = method.lookup(texts[q].c_str(), DastOptions::APPROX, nullptr);
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        // Rank of the source record's candidate (its date) among the
        // candidates, best quality first; candidates of equal quality count
        // as placed before it.
        int mine = -1;
        std::vector<int> qualities;
        if (g && g->num_nodes > 0)
            for (TeraScanGraph::Edge* e = g->nodes[0].edges; e; e = e->next)
                if (e->result)
                    for (TeraCandGroup* grp = e->result->groups; grp; grp = grp->next)
                        for (TeraCand* c = grp->head; c; c = c->next) {
                            qualities.push_back(grp->quality);
                            const unsigned* v = nullptr;
                            const int n = c->get_infos(&v);
                            for (int k = 0; k < n; k++)
                                if (v[k] == sources[q]) mine = std::max(mine, static_cast<int>(grp->quality));
                        }
        if (mine >= 0) {
            int rank = 0;
            for (int quality : qualities)
                if (quality >= mine) rank++;
            if (rank <= 1) first++;
            if (rank <= 5) inFive++;
        }
        TeraScanGraph::release(g);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - q0).count();

    // SQLite: an indexed julian day, BETWEEN over the same window.
    double sqliteQps = 0;
    sqlite3* db = nullptr;
    if (sqlite3_open(":memory:", &db) == SQLITE_OK) {
        sqlite3_exec(db, "CREATE TABLE d(id INTEGER PRIMARY KEY, jd REAL)", nullptr, nullptr, nullptr);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* ins = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO d(id, jd) VALUES(?1, ?2)", -1, &ins, nullptr);
        for (int i = 0; i < records; i++) {
            sqlite3_bind_int(ins, 1, i + 1);
            sqlite3_bind_double(ins, 2, julian(days[i]));
            sqlite3_step(ins);
            sqlite3_reset(ins);
        }
        sqlite3_finalize(ins);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_exec(db, "CREATE INDEX d_jd ON d(jd)", nullptr, nullptr, nullptr);
        sqlite3_stmt* sel = nullptr;
        sqlite3_prepare_v2(db, "SELECT id FROM d WHERE jd BETWEEN ?1 AND ?2", -1, &sel, nullptr);
        long long rows = 0;
        const auto s0 = Clock::now();
        for (int q = 0; q < queries; q++) {
            const double jd = julian(days[sources[q] - 1]);
            sqlite3_bind_double(sel, 1, jd - 66);
            sqlite3_bind_double(sel, 2, jd + 66);
            while (sqlite3_step(sel) == SQLITE_ROW) rows++;
            sqlite3_reset(sel);
        }
        const double ss = std::chrono::duration<double>(Clock::now() - s0).count();
        sqlite3_finalize(sel);
        sqlite3_close(db);
        sqliteQps = ss > 0 ? queries / ss : 0;
        std::printf("sqlite: %lld rows over %d queries\n", rows, queries);
    }
    const double qps = seconds > 0 ? queries / seconds : 0;
    std::printf("build: %d records, %d distinct dates, %.2f s\n", records, method.get_num_values(),
                buildSeconds);
    std::printf(
        "date_recall records=%d queries=%d qps=%.0f p99_ms=%.3f first=%.1f%% top5=%.1f%% sqlite_qps=%.0f "
        "ratio=%.2f\n",
        records, queries, qps, percentile(times, 0.99), 100.0 * first / queries, 100.0 * inFive / queries,
        sqliteQps, sqliteQps > 0 ? qps / sqliteQps : 0);
    return 0;
}
