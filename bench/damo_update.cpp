// Base-data maintenance benchmark: a difference file applied to data parts,
// and the table completer over generated tables in tree and full build mode.
//
//   bench_damo_update [--lines N] [--diffs D] [--masters M] [--relations R]
//                     [--dir DIR] [--keep]
//
// The update reads D difference lines (updates of existing keys, new keys,
// "<del>" lines and implicit deletions) and applies them to N data lines in
// 4 parts. The completer reads M masters, R relations and M / 2 slaves
// (inner join). Each step runs in a child process, so that its peak
// resident memory is its own. The last line:
//   damo_update lines=... diffs=... update_s=... update_peak_mb=...
//   masters=... relations=... tree_s=... tree_peak_mb=... full_s=...
//   full_peak_mb=...
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "damo/maintain/diff.h"
#include "damo/maintain/table_completer.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Step {
    double seconds = -1;
    double peakMb = -1;
};

// Runs work in a child process: its wall time and peak resident memory.
Step in_child(const std::function<int()>& work) {
    std::fflush(stdout);
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) _exit(work() == 0 ? 0 : 1);
    int status = 0;
    struct rusage usage {};
    if (pid < 0 || wait4(pid, &status, 0, &usage) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    Step s;
    s.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    s.peakMb = double(usage.ru_maxrss) / 1024.0;
    return s;
}

std::string key(unsigned n) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "k%09u", n);
    return buffer;
}

}  // namespace

int main(int argc, char** argv) {
    long long lines = 10000000, diffs = 1000000, masters = 1000000, relations = 5000000;
    std::string dir = "/tmp/bench_damo_update";
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() { return i + 1 < argc ? argv[++i] : "0"; };
        if (a == "--lines")
            lines = std::atoll(next());
        else if (a == "--diffs")
            diffs = std::atoll(next());
        else if (a == "--masters")
            masters = std::atoll(next());
        else if (a == "--relations")
            relations = std::atoll(next());
        else if (a == "--dir")
            dir = next();
        else if (a == "--keep")
            keep = true;
    }
    std::filesystem::create_directories(dir);
    AceReporter::set_as_default(AceReporter::null());
    NullReporter quiet;

    // Data parts and the difference file.
    std::mt19937 rng(3);
    {
        std::vector<std::ofstream> parts;
        for (int p = 0; p < 4; ++p) parts.emplace_back(dir + "/part" + std::to_string(p));
        for (long long i = 0; i < lines; ++i)
            parts[size_t(i % 4)] << key(unsigned(i)) << "\tvalue" << (rng() % 1000) << "\tcity"
                                 << (rng() % 100) << '\n';
        std::ofstream diff(dir + "/diff");
        for (long long i = 0; i < diffs; ++i) {
            const unsigned k = unsigned(rng() % unsigned(lines + lines / 10));
            switch (rng() % 4) {
                case 0:
                    diff << "<del>\t" << key(k) << "\t\t\n";
                    break;
                case 1:
                    diff << key(k) << "\t\t\n";
                    break;
                default:
                    diff << key(k) << "\tnew" << i << "\tcity" << (rng() % 100) << '\n';
            }
        }
    }
    const Step update = in_child([&]() {
        try {
            const int ids[] = {0};
            DamoDiff d(ids, 1, 3, 0, 1);
            for (int p = 0; p < 4; ++p) {
                const std::string in = dir + "/part" + std::to_string(p);
                d.file_io().insert(in.c_str(), (in + ".out").c_str());
            }
            d.set_del_file((dir + "/del").c_str());
            d.add_diff((dir + "/diff").c_str(), &quiet);
            return d.update(&quiet);
        } catch (const AceException&) {
            return 1;
        }
    });
    std::printf("update: %lld lines, %lld differences: %.2f s, peak %.0f MB\n", lines, diffs, update.seconds,
                update.peakMb);

    // The tables: every master named by 5 relations on average.
    {
        std::ofstream m(dir + "/m.tsv"), r(dir + "/r.tsv"), s(dir + "/s.tsv");
        for (long long i = 0; i < masters; ++i)
            m << "name" << (rng() % 5000) << "\tcity" << (rng() % 300) << "\t" << key(unsigned(i)) << '\n';
        const long long slaves = masters / 2 > 0 ? masters / 2 : 1;
        for (long long i = 0; i < slaves; ++i)
            s << "s" << key(unsigned(i)) << "\tstreet" << (rng() % 9000) << '\n';
        for (long long i = 0; i < relations; ++i)
            r << key(unsigned(rng() % unsigned(masters))) << "\tk" << i << "\ts"
              << key(unsigned(rng() % unsigned(slaves))) << '\n';
    }
    auto complete = [&](int tree) {
        return in_child([&, tree]() {
            try {
                DamoTableCompleter c((dir + "/m.tsv").c_str(), (dir + "/r.tsv").c_str(),
                                     (dir + "/s.tsv").c_str(), 2, 0, 2, 0, 3, 3, 2, "inner", nullptr, 0,
                                     nullptr, tree);
                return c.run(&quiet);
            } catch (const AceException&) {
                return 1;
            }
        });
    };
    const Step tree = complete(1), full = complete(0);
    std::printf(
        "completer: %lld masters, %lld relations: tree %.2f s, peak %.0f MB; full build %.2f s, peak %.0f "
        "MB\n",
        masters, relations, tree.seconds, tree.peakMb, full.seconds, full.peakMb);
    std::printf(
        "damo_update lines=%lld diffs=%lld update_s=%.2f update_peak_mb=%.0f masters=%lld relations=%lld "
        "tree_s=%.2f tree_peak_mb=%.0f full_s=%.2f full_peak_mb=%.0f\n",
        lines, diffs, update.seconds, update.peakMb, masters, relations, tree.seconds, tree.peakMb,
        full.seconds, full.peakMb);
    if (!keep) std::filesystem::remove_all(dir);
    return 0;
}
