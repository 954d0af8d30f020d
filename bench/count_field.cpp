// Counting benchmark: the records of the base-build benchmark
// (bench/gen_base_records.py, fixed seed) built into a base whose name,
// city and year fields keep their values per record, and loaded into SQLite
// (rowid = record id, a table of the context ids). Each case counts a field
// with count_field (or cross_count_fields) and beside it runs the SQL that
// gives the same answer; both answers are compared (a mismatch is reported
// and fails the run):
//   whole     count_field over the whole base         GROUP BY city
//   ctxN      a context of N sorted random ids          ... WHERE rowid IN ctx GROUP BY city
//   equi      equidistant grouping of the year field  GROUP BY year (summed)
//   cross3    a 3-field cross count with queries       3 x GROUP BY under the other two WHEREs
//
//   bench_count_field [--records N] [--data FILE] [--repeat R]
//
// Per case: the best of R runs for both sides and their ratio (SQLite's time
// / ours: above 1 is faster than SQLite). The last line:
//   count_field records=... whole=... ctx100=... ctx10000=... ctx1000000=... equi=... cross3=...
// with the ratios (contexts larger than the base are left out).
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "ace/core/reporter.h"
#include "base_records.h"
#include "dast/base/dast_base.h"
#include "dast/method/dast_info_list.h"
#include "dast/method/dast_options.h"
#include "tera/result/result.h"

namespace {

using Clock = std::chrono::steady_clock;
using Counts = std::map<std::string, long long>;

const char* const kNames[] = {"first", "last", "street", "house", "postcode", "city", "email", "year"};
const char* const kTypes[] = {"advanced|changing|none|original", "advanced|changing|none|original",
                              "basic|changing|none|original",    "basic|changing|none|original",
                              "advanced|changing|none|original", "advanced|changing|none|original",
                              "basic|changing|none|original",    "advanced|changing|none|numeric"};
enum { FIRST = 0, LAST = 1, CITY = 5, YEAR = 7, NUM_FIELDS = 8 };

double best_of(int repeat, const std::function<void()>& f) {
    double best = 1e30;
    for (int i = 0; i < repeat; ++i) {
        auto t0 = Clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return best;
}

Counts cands(const TeraResult& r) {
    Counts out;
    for (TeraCandGroup* g = r.groups; g; g = g->next)
        for (TeraCand* c = g->head; c; c = c->next) out[c->string ? c->string : ""] += c->first_info();
    return out;
}

Counts sql_counts(sqlite3* db, const std::string& sql) {
    Counts out;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
        std::exit(1);
    }
    while (sqlite3_step(st) == SQLITE_ROW) {
        const unsigned char* k = sqlite3_column_text(st, 0);
        out[k ? reinterpret_cast<const char*>(k) : ""] += sqlite3_column_int64(st, 1);
    }
    sqlite3_finalize(st);
    return out;
}

void exec(sqlite3* db, const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        std::fprintf(stderr, "sqlite: %s\n", err ? err : "?");
        std::exit(1);
    }
}

// Loads the TAB file into t (rowid = line number).
void load_sqlite(sqlite3* db, const std::string& path) {
    exec(db, "CREATE TABLE t(first, last, street, house, postcode, city, email, year INTEGER)");
    exec(db, "BEGIN");
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO t(rowid, first, last, street, house, postcode, city, email, year) "
                       "VALUES(?,?,?,?,?,?,?,?,?)",
                       -1, &st, nullptr);
    FILE* in = std::fopen(path.c_str(), "r");
    char* line = nullptr;
    size_t cap = 0;
    long long row = 0;
    for (ssize_t n; (n = getline(&line, &cap, in)) > 0;) {
        if (line[n - 1] == '\n') line[--n] = 0;
        sqlite3_bind_int64(st, 1, ++row);
        char* p = line;
        for (int i = 0; i < NUM_FIELDS; ++i) {
            char* tab = std::strchr(p, '\t');
            if (tab) *tab = 0;
            if (i == YEAR && *p)
                sqlite3_bind_int64(st, i + 2, std::atoll(p));
            else if (i == YEAR)
                sqlite3_bind_null(st, i + 2);
            else
                sqlite3_bind_text(st, i + 2, p, -1, SQLITE_TRANSIENT);
            p = tab ? tab + 1 : p + std::strlen(p);
        }
        sqlite3_step(st);
        sqlite3_reset(st);
    }
    std::free(line);
    std::fclose(in);
    sqlite3_finalize(st);
    exec(db, "COMMIT");
}

struct Ratio {
    std::string name;
    double ratio;
};

}  // namespace

int main(int argc, char** argv) {
    long records = 1000000;
    int repeat = 3;
    std::string data;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--records") && i + 1 < argc)
            records = std::atol(argv[++i]);
        else if (!std::strcmp(argv[i], "--data") && i + 1 < argc)
            data = argv[++i];
        else if (!std::strcmp(argv[i], "--repeat") && i + 1 < argc)
            repeat = std::max(1, std::atoi(argv[++i]));
        else {
            std::fprintf(stderr, "usage: bench_count_field [--records N] [--data FILE] [--repeat R]\n");
            return 2;
        }
    }
    char tmpl[] = "/tmp/bench_count_field_XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string work = tmpl;
    if (data.empty()) {
        data = work + "/records.txt";
        if (!bench_generate_records(records, data)) return 1;
    }

    auto t0 = Clock::now();
    auto* base = new DastBase(kNames, NUM_FIELDS, nullptr, nullptr, work.c_str(), "utf-8", 0, 0, "1.0", 0, 0);
    AceReporter* quiet = AceReporter::null();
    for (int i = 0; i < NUM_FIELDS; ++i)
        if (base->assign(kNames[i], kTypes[i], 10, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr, -1, quiet, 0) != i)
            return 1;
    if (base->make(data.c_str(), "NONE", nullptr, nullptr, nullptr, quiet) != 0) {
        std::fprintf(stderr, "base build failed\n");
        return 1;
    }
    const int n = base->get_num_records() - 1;
    std::printf("records %d: base built in %.1f s\n", n,
                std::chrono::duration<double>(Clock::now() - t0).count());
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    t0 = Clock::now();
    load_sqlite(db, data);
    std::printf("sqlite loaded in %.1f s\n", std::chrono::duration<double>(Clock::now() - t0).count());

    std::vector<Ratio> ratios;
    bool mismatch = false;
    auto report = [&](const std::string& name, double ours, double theirs, bool same) {
        std::printf("%-12s ours %9.4f s  sqlite %9.4f s  ratio %6.2f%s\n", name.c_str(), ours, theirs,
                    theirs / ours, same ? "" : "  MISMATCH");
        mismatch |= !same;
        ratios.push_back({name, theirs / ours});
    };
    auto count = [&](int field, const DastInfoList& ctx, int equidistant, int groups) {
        TeraResult r("", 0, groups > 0 ? groups : 1000000, 255, nullptr);
        r.biggest_group = 2147483647;
        base->count_field(field, &r, ctx, DastOptions::EXACT, 0, 0, 0, equidistant, 0,
                          groups > 0 ? groups : 0, 0, nullptr, 0, -1, quiet);
        return cands(r);
    };

    // Whole base.
    {
        Counts ours, theirs;
        double a = best_of(repeat, [&] { ours = count(CITY, DastInfoList(), 0, 0); });
        double b =
            best_of(repeat, [&] { theirs = sql_counts(db, "SELECT city, COUNT(*) FROM t GROUP BY city"); });
        report("whole", a, b, ours == theirs);
    }
    // Contexts of random ids.
    std::mt19937 rng(53);
    for (long size : {100L, 10000L, 1000000L}) {
        if (size > n) continue;
        std::vector<uint32_t> ids;
        if (size == n) {
            for (uint32_t r = 1; r <= uint32_t(n); ++r) ids.push_back(r);
        } else {
            std::vector<uint32_t> all(static_cast<size_t>(n));
            for (uint32_t r = 0; r < uint32_t(n); ++r) all[r] = r + 1;
            std::shuffle(all.begin(), all.end(), rng);
            ids.assign(all.begin(), all.begin() + size);
            std::sort(ids.begin(), ids.end());
        }
        exec(db, "DROP TABLE IF EXISTS ctx; CREATE TABLE ctx(id INTEGER PRIMARY KEY)");
        exec(db, "BEGIN");
        for (uint32_t id : ids) exec(db, "INSERT INTO ctx VALUES(" + std::to_string(id) + ")");
        exec(db, "COMMIT");
        DastInfoList ctx;
        ctx.init_kind(int(ids.size()), ids.data(), false);
        Counts ours, theirs;
        double a = best_of(repeat, [&] { ours = count(CITY, ctx, 0, 0); });
        double b = best_of(repeat, [&] {
            theirs = sql_counts(
                db, "SELECT city, COUNT(*) FROM t WHERE rowid IN (SELECT id FROM ctx) GROUP BY city");
        });
        report("ctx" + std::to_string(size), a, b, ours == theirs);
    }
    // Equidistant grouping of the year field: the groups' counts add up to
    // the records with a year, as SQL's count per year does.
    {
        Counts ours, theirs;
        double a = best_of(repeat, [&] { ours = count(YEAR, DastInfoList(), 1, 10); });
        double b = best_of(repeat, [&] {
            theirs = sql_counts(db, "SELECT year, COUNT(*) FROM t WHERE year IS NOT NULL GROUP BY year");
        });
        long long sa = 0, sb = 0;
        for (auto& [k, v] : ours) sa += v;
        for (auto& [k, v] : theirs) sb += v;
        std::printf("equidistant groups: %zu\n", ours.size());
        report("equi", a, b, sa == sb && ours.size() >= 3);
    }
    // A 3-field cross count.
    {
        // Queries: the most frequent first names, last names and cities. A
        // query value is a limit that takes every value it begins (a GLOB
        // of the value and '*' in SQL); a "-" would make a range of it.
        auto top = [&](const char* col) {
            Counts c = sql_counts(db, std::string("SELECT ") + col + ", COUNT(*) FROM t WHERE " + col +
                                          " NOT LIKE '%-%' GROUP BY 1 ORDER BY 2 DESC LIMIT 3");
            std::string q, in;
            for (auto& [k, v] : c) {
                q += (q.empty() ? "" : "|") + k;
                in += std::string(in.empty() ? "(" : " OR ") + col + " GLOB '" + k + "*'";
            }
            return std::pair{q, in + ")"};
        };
        auto [qf, inf] = top("first");
        auto [ql, inl] = top("last");
        auto [qc, inc] = top("city");
        const int fields[] = {FIRST, LAST, CITY};
        const char* queries[] = {qf.c_str(), ql.c_str(), qc.c_str()};
        const int orders[] = {1, 1, 1};
        std::vector<Counts> ours(3), theirs(3);
        double a = best_of(repeat, [&] {
            TeraResult r0("", 0, 1000000, 255, nullptr), r1("", 0, 1000000, 255, nullptr),
                r2("", 0, 1000000, 255, nullptr);
            TeraResult* results[] = {&r0, &r1, &r2};
            base->cross_count_fields(3, fields, queries, results, DastInfoList(), orders, 0);
            ours = {cands(r0), cands(r1), cands(r2)};
        });
        double b = best_of(repeat, [&] {
            theirs[0] =
                sql_counts(db, "SELECT first, COUNT(*) FROM t WHERE " + inl + " AND " + inc + " GROUP BY 1");
            theirs[1] =
                sql_counts(db, "SELECT last, COUNT(*) FROM t WHERE " + inf + " AND " + inc + " GROUP BY 1");
            theirs[2] =
                sql_counts(db, "SELECT city, COUNT(*) FROM t WHERE " + inf + " AND " + inl + " GROUP BY 1");
        });
        for (int i = 0; i < 3; ++i)
            if (ours[size_t(i)] != theirs[size_t(i)]) {
                // The first value the two answers disagree on.
                for (auto& [k, v] : theirs[size_t(i)])
                    if (ours[size_t(i)][k] != v) {
                        std::printf("cross3 field %d: '%s' ours %lld sqlite %lld (queries %s / %s / %s)\n", i,
                                    k.c_str(), ours[size_t(i)][k], v, qf.c_str(), ql.c_str(), qc.c_str());
                        break;
                    }
                std::printf("cross3 field %d: %zu values ours, %zu sqlite\n", i, ours[size_t(i)].size(),
                            theirs[size_t(i)].size());
            }
        report("cross3", a, b, ours == theirs);
    }

    std::printf("count_field records=%d", n);
    for (const Ratio& r : ratios) std::printf(" %s=%.2f", r.name.c_str(), r.ratio);
    std::printf("\n");
    sqlite3_close(db);
    DastBaseRecall::release(base);
    std::filesystem::remove_all(work);
    return mismatch ? 1 : 0;
}
