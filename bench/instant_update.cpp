// Instant update benchmark: the session benchmark's person records (first
// name, last name, street, postcode; the edit method on every field) built
// into a base whose instant extension lives in a temporary directory. New
// records of the same kind are applied as instant difference text in texts of
// 1,000 lines, and a session searches with typo queries of stored and instant
// records.
//
//   bench_instant_update [--records N] [--instant M] [--queries Q]
//
// Figures: diff_lines_per_s (lines applied per second of wall time, the
// snapshot of each text included), bytes_per_line (shared memory used per
// instant record), activate_us (retrieving the newest snapshot and
// activating it on the base, the mean of 100 rounds) and the strict search's
// p99 latency with 0, 10^4 and 10^5 instant records (p99_0_ms, p99_1e4_ms,
// p99_1e5_ms; --instant M sets the last count).
//
// Last line:
//   instant_update records=... diff_lines_per_s=... bytes_per_line=... activate_us=...
//   p99_0_ms=... p99_1e4_ms=... p99_1e5_ms=...
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ace/core/reporter.h"
#include "dare/manager/dare_instant_diff.h"
#include "dare/result/dast_result.h"
#include "dare/session/dare_multi_query.h"
#include "dare/session/dare_session.h"
#include "dast/base/dast_base.h"
#include "dime/edit/edit_method.h"
#include "person_records.h"
#include "tera/text/map_test_support.h"

namespace {

using Clock = std::chrono::steady_clock;
const char* const kFields[] = {"FIRST", "LAST", "STREET", "POSTCODE"};

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// The p99 of searching the queries (one per record of values picked by
// the seeded draw), in ms.
double search_p99(DastSession& session, const std::vector<std::string>& values, long records, int n) {
    std::mt19937_64 rng(91);
    std::vector<double> ms;
    for (int q = 0; q < n; ++q) {
        const long r = long(rng() % uint64_t(records));
        std::string texts[kPersonFields];
        const char* t[kPersonFields];
        const char* modes[kPersonFields];
        for (int f = 0; f < kPersonFields; ++f) {
            texts[f] = person_typo(values[size_t(r) * kPersonFields + size_t(f)], rng, f == 3);
            t[f] = texts[f].c_str();
            modes[f] = "approx";
        }
        DareMultiQuery query(kPersonFields, t, modes);
        const auto t0 = Clock::now();
        std::unique_ptr<DastResult> result(session.search(&query, false));
        ms.push_back(seconds_since(t0) * 1000.0);
    }
    std::sort(ms.begin(), ms.end());
    return ms.empty() ? 0 : ms[std::min(ms.size() - 1, size_t(double(ms.size()) * 0.99))];
}

}  // namespace

int main(int argc, char** argv) {
    long records = 100000, instant = 100000;
    int numQueries = 500;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--records" && i + 1 < argc)
            records = std::atol(argv[++i]);
        else if (a == "--instant" && i + 1 < argc)
            instant = std::atol(argv[++i]);
        else if (a == "--queries" && i + 1 < argc)
            numQueries = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr, "usage: %s [--records N] [--instant M] [--queries Q]\n", argv[0]);
            return 2;
        }
    }
    if (records < 10 || instant < 10000 || numQueries < 1) return 2;
    std::mt19937_64 rng(20261215);
    std::vector<std::string> values;
    if (!person_records(records + instant, rng, true, &values)) return 1;

    const std::string dir =
        (std::filesystem::temp_directory_path() / ("instant_update." + std::to_string(getpid()))).string();
    std::filesystem::create_directories(dir);
    const std::string data = dir + "/records.tsv";
    {
        std::ofstream out(data);
        for (long r = 0; r < records; ++r)
            for (int f = 0; f < kPersonFields; ++f)
                out << values[size_t(r) * kPersonFields + size_t(f)] << (f + 1 < kPersonFields ? '\t' : '\n');
    }
    AceReporter* rep = AceReporter::null();
    auto* base =
        new DastBase(kFields, kPersonFields, nullptr, data.c_str(), dir.c_str(), "utf-8", 0, 0, "1.0", 0, 0);
    for (const char* f : kFields) {
        if (base->assign(f, "advanced|changing|full|original", 10, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr, nullptr, -1, rep, 0) < 0)
            return 3;
        auto* edit = new DimeEditMethod;
        if (edit->configure_build_options("", qv_ascii_glob_map()) < 0 || base->configure_field(f, edit) < 0)
            return 3;
    }
    if (base->make(data.c_str(), "NONE", nullptr, nullptr, nullptr, rep) < 0 ||
        base->make_all_access(rep) < 0)
        return 4;
    if (base->load_instant_extension((dir + "/people").c_str(), false) < 0) return 5;

    DastSession session(base, true);
    std::string config = "FIELDS\t{\n";
    for (const char* f : kFields) {
        std::string lower = f;
        for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
        config += "\t" + lower + "\t{\n\t\tBUILD_FIELD\t" + f + "\n\t}\n";
    }
    config +=
        "}\nCOMBINATIONS\t{\n\tstrict\t{\n\t\tNUM_ALTS\t10\n\t\tFIXED_CONFIG\t{\n"
        "\t\t\tLOGIC\t(first&last&street&postcode)\n\t\t}\n\t}\n}\n";
    if (session.config_session(config.c_str(), rep) < 0) return 6;
    session.set_num_suggs(10);
    session.init_instant_update(nullptr);

    const double p99_0 = search_p99(session, values, records, numQueries);
    // Instant lines in texts of 1,000, each published as one snapshot.
    double applySeconds = 0;
    long applied = 0;
    double p99_1e4 = 0;
    const int64_t usedBefore = base->get_instant_memory_used();
    for (long from = 0; from < instant; from += 1000) {
        std::string text;
        for (long r = from; r < std::min(instant, from + 1000); ++r) {
            text += std::to_string(1 + r / 1000);
            for (int f = 0; f < kPersonFields; ++f)
                text += "\t" + values[size_t(records + r) * kPersonFields + size_t(f)];
            text += "\n";
        }
        DareDiffResult out;
        const auto t0 = Clock::now();
        if (dare_apply_diff_text(base, text.c_str(), text.size(), &out, rep) != 0) return 7;
        applySeconds += seconds_since(t0);
        applied += out.applied;
        if (applied == 10000) {
            session.init_instant_update(nullptr);
            p99_1e4 = search_p99(session, values, records + applied, numQueries);
        }
    }
    const double bytesPerLine = double(base->get_instant_memory_used() - usedBefore) / double(applied);
    // Retrieving and activating the newest snapshot; every round brings a
    // new one, so every activation takes the cells in.
    double activateSeconds = 0;
    for (int k = 0; k < 100; ++k) {
        const std::string line = "999\tx" + std::to_string(k) + "\ty\tz\t1\n";
        DareDiffResult out;
        dare_apply_diff_text(base, line.c_str(), line.size(), &out, rep);
        const auto t0 = Clock::now();
        AceSnapshot* s = base->retrieve_snapshot();
        base->activate_instant(true, s, 0);
        activateSeconds += seconds_since(t0);
        base->decrement_snapshot_ref(s);
    }
    session.init_instant_update(nullptr);
    const double p99_last = search_p99(session, values, records + applied, numQueries);
    std::printf(
        "instant_update records=%ld diff_lines_per_s=%.0f bytes_per_line=%.1f activate_us=%.1f p99_0_ms=%.3f "
        "p99_1e4_ms=%.3f p99_1e5_ms=%.3f\n",
        records, double(applied) / applySeconds, bytesPerLine, activateSeconds / 100 * 1e6, p99_0, p99_1e4,
        p99_last);
    DastBaseRecall::release(base);
    std::filesystem::remove_all(dir);
    return 0;
}
