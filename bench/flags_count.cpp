// The flags method at scale: seeded flag strings of eight labels (seven of 2
// to 200 values, one numeric 0..1000) built under each optimisation mode,
// recalled, and counted (all values and the cross count) over contexts of
// growing size, beside sqlite3 GROUP BY queries on the same (record, label,
// value) rows.
//
//   bench_flags_count [--records N]
//
// Reported per mode: build seconds, peak resident memory, domains; recall
// queries per second; count and cross-count milliseconds per context size
// and the sqlite3 times of the same queries (sqlite3 run as a process, so
// its times include the start of the process, a few milliseconds). The last
// line starts with "flags_count".
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ace/core/reporter.h"
#include "dast/count/dast_count_worker.h"
#include "dast/method/dast_options.h"
#include "dime/flags/flags_count.h"
#include "dime/flags/flags_method.h"
#include "tera/list/reader.h"
#include "tera/result/scan_graph.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// The system keeps ru_maxrss as a high-water mark in kilobytes on Linux, hence the division by
// 1024. It never falls, so the figure of a later mode also covers the builds before it.
double peak_mb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;
}

const int kValues[] = {2, 5, 10, 20, 50, 100, 200};

struct Data {
    // Flag string and record id; the id is also the index into rows.
    std::vector<std::pair<std::string, unsigned>> records;
    std::vector<std::vector<std::pair<int, int>>> rows;  // per record (label, value); label 7 = n
};

// The seed is fixed, so the same n gives the same records. Flag strings and rows are filled from
// the same draws, which is what makes the engine's counts and the SQL counts comparable.
Data make_data(int n) {
    Data d;
    std::mt19937 rng(70);
    d.records.reserve(static_cast<size_t>(n));
    d.rows.resize(static_cast<size_t>(n));
    for (int r = 0; r < n; r++) {
        std::string s;
        for (int l = 0; l < 7; l++) {
            // One label in five is left out of a record on average. The value is drawn only for
            // labels that stay, so changing this line shifts all later draws.
            if (rng() % 5 == 0) continue;
            const int v = static_cast<int>(rng() % static_cast<unsigned>(kValues[l]));
            s += (s.empty() ? "" : "&") + std::string("l") + std::to_string(l) + "=v" + std::to_string(v);
            d.rows[static_cast<size_t>(r)].emplace_back(l, v);
        }
        // The numeric label is added to each record, so no flag string is empty even when the
        // seven others are left out.
        const int num = static_cast<int>(rng() % 1001);
        s += (s.empty() ? "" : "&") + std::string("n=") + std::to_string(num);
        d.rows[static_cast<size_t>(r)].emplace_back(7, num);
        d.records.emplace_back(s, static_cast<unsigned>(r));
    }
    return d;
}

// The statement is put in double quotes for the shell, so sql may use only single quotes. A failed
// command gives -1, which is printed as the time.
double sqlite_ms(const std::string& db, const std::string& sql) {
    const std::string cmd = "sqlite3 " + db + " \"" + sql + "\" > /dev/null";
    const auto t = Clock::now();
    if (std::system(cmd.c_str()) != 0) return -1;
    return 1000.0 * seconds_since(t);
}

}  // namespace

int main(int argc, char** argv) {
    int n = 1000000;
    for (int i = 1; i + 1 < argc; i++)
        if (std::strcmp(argv[i], "--records") == 0) n = std::atoi(argv[i + 1]);
    const Data data = make_data(n);
    // The process id keeps the files of two runs at the same time apart.
    const std::string numFile = "/tmp/bench_flags_numeric_" + std::to_string(getpid());
    std::ofstream(numFile) << "n\n";
    NullReporter quiet;

    // Only the BALANCED build is kept for recall and counting. The others are freed at the end of
    // their round, before the next build starts.
    std::unique_ptr<DimeFlagsMethod> kept;
    for (const char* mode : {"NOT_AT_ALL", "BALANCED", "STRONGLY_FAVOR_SPEED"}) {
        auto m = std::make_unique<DimeFlagsMethod>();
        m->configure_build_options(("-numeric_labels " + numFile + " -optimization " + mode).c_str(),
                                   nullptr);
        m->configure_recall_options("-min_value 0 -num_cands 1000");
        TeraListReader reader(data.records);
        // The clock starts after the options and the reader are set up, so only make is timed.
        const auto t = Clock::now();
        const int rc = m->make(&reader, 0, &quiet, nullptr);
        std::printf("build %-22s rc %d  %.2f s  peak %.0f MB  domains %d\n", mode, rc, seconds_since(t),
                    peak_mb(), m->num_domains());
        if (std::strcmp(mode, "BALANCED") == 0) kept = std::move(m);
    }
    std::remove(numFile.c_str());
    DimeFlagsMethod& m = *kept;

    const char* queries[] = {"l0=v1&l3=v7", "l6=v13,v14&l2=v3", "n=3,700&l1=v2", "l4=v9&l5=v77&l6=v1"};
    int done = 0;
    auto t = Clock::now();
    // The time is checked after each query, so the loop overruns three seconds slightly; the rate
    // below divides by the time really passed.
    while (seconds_since(t) < 3.0) {
        TeraScanGraph::release(m.lookup(queries[done % 4], DastOptions::APPROX, nullptr));
        done++;
    }
    const double qps = done / seconds_since(t);
    std::printf("recall %.1f queries/s\n", qps);

    // The rows for sqlite3.
    const std::string db = "/tmp/bench_flags_" + std::to_string(getpid()) + ".db";
    const std::string csv = db + ".csv";
    {
        // The block closes the stream, so the rows are written out before sqlite3 imports them.
        std::ofstream out(csv);
        for (size_t r = 0; r < data.rows.size(); r++)
            for (const auto& [l, v] : data.rows[r]) out << r << ",l" << l << ",v" << v << "\n";
    }
    // Each quoted argument is a command of its own, run in order. The index on id serves the inner
    // select of the cross count and is made after the import.
    const std::string load =
        "sqlite3 " + db +
        " \"create table f(id integer, label text, value text);\" \".mode csv\" \".import " + csv +
        " f\" \"create index fi on f(id);\"";
    const bool haveSqlite = std::system(load.c_str()) == 0;

    // With fewer than 1000 records the loop below does not run and these zeros go into the last
    // line.
    double lastCount = 0, lastCross = 0, lastSql = 0;
    for (int size = 1000; size <= n; size *= 10) {
        // Takes over the worker and deletes it after timing. The selection is filled before the
        // clock starts, so only attach and finish are measured.
        auto run = [&](MethodCountWorker* w) {
            auto* sel = new DenseCountWorker(CountRule::ADD, nullptr);
            sel->init(m.num_combinations());
            // Records are taken at even steps: with n 1000000 and size 1000 the step is 1000,
            // giving ids 0, 1000, 2000 and so on. If n is no multiple of size, the context comes
            // out larger than size.
            const int step = std::max(1, n / size);
            for (int e = 0; e < n; e += step) sel->count(0, e, 1);
            const auto s = Clock::now();
            w->attach(sel);
            w->finish();
            const double ms = 1000.0 * seconds_since(s);
            delete w;
            return ms;
        };
        const double count = run(m.create_count_worker("", DastOptions::EMPTY, false));
        const double cross = run(m.create_count_worker("l0&l1=v1", DastOptions::DETECT0, false));
        double sqlCount = -1, sqlCross = -1;
        if (haveSqlite) {
            // The same step as in run, so both engines count over the same records.
            const std::string ctx = "id % " + std::to_string(std::max(1, n / size)) + " = 0";
            sqlCount = sqlite_ms(
                db, "select label, value, count(*) from f where " + ctx + " group by label, value;");
            // Counts the values of l0 in the context records that also have l1=v1, as the cross
            // worker is asked to.
            sqlCross =
                sqlite_ms(db, "select value, count(*) from f where " + ctx +
                                  " and label = 'l0' and exists (select 1 from f g where g.id = f.id and "
                                  "g.label = 'l1' and g.value = 'v1') group by value;");
        }
        std::printf("context %8d  count %.1f ms  cross %.1f ms  sqlite3 count %.1f ms  cross %.1f ms\n", size,
                    count, cross, sqlCount, sqlCross);
        lastCount = count;
        lastCross = cross;
        lastSql = sqlCount;
    }
    std::remove(db.c_str());
    std::remove(csv.c_str());
    std::printf("flags_count records %d recall_qps %.1f count_ms %.1f cross_ms %.1f sqlite3_count_ms %.1f\n",
                n, qps, lastCount, lastCross, lastSql);
    return 0;
}
