// Base build benchmark: a base of 8 fields in a mix of field forms built from
// TAB-separated records (bench/gen_base_records.py, fixed seed) with sort NONE
// and FULL on 1 and on all processors' worker threads, each configuration in a
// child process of its own; beside it the same file loaded into SQLite (one
// transaction, one index per FULL field). After the last build (FULL on all
// threads) and its save, make_all_access makes every FULL field's edit method
// and the INDEX detector over the two name fields from the access text lists
// of that build, in the same child: its peak memory is measured from a reset
// peak (the base stays resident and is counted).
//
//   bench_base_build [--records N] [--threads T] [--data FILE] [--keep]
//
// Per configuration: records per second, peak memory (the child's maximum
// resident size), the seconds of each phase and of the save. The last line:
//   base_build records=... sort=... thr1_rps=... thrN_rps=... thr1_peak_mb=...
//   thrN_peak_mb=... threads=... sqlite_rps=... sqlite_peak_mb=... access_s=...
//   access_peak_mb=...
// (sort= the mode of the figures shown: FULL; access_s the seconds of
// make_all_access, access_peak_mb the maximum resident size while it runs).
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "ace/core/reporter.h"
#include "base_records.h"
#include "dast/base/dast_base.h"
#include "dast/method/dast_parallel_resource.h"
#include "dime/edit/edit_method.h"
#include "tera/text/map_config.h"

namespace {

using Clock = std::chrono::steady_clock;

// The fields and their forms: 6 FULL (indexed) fields, 2 without index.
const std::vector<std::pair<const char*, const char*>> kFields = {
    {"first", "advanced|changing|full|original"},     {"last", "advanced|changing|full|original"},
    {"street", "advanced|changing|full|original"},    {"house", "basic|changing|none|original"},
    {"postcode", "advanced|optimized|full|original"}, {"city", "advanced|optimized|full|original"},
    {"email", "basic|changing|full|original"},        {"year", "basic|changing|none|numeric"},
};

// The INDEX detector's fields.
const char* const kDetectorFields[] = {"first", "last"};

// Letters and digits, upper-cased, accents removed: the map of every method.
const TeraMap* edit_map() {
    static TeraMap* map = [] {
        TeraMapConfig config(nullptr);
        config.set_tokens("A-Z0-9");
        config.map_upper();
        config.deaccentuate();
        return config.compile();
    }();
    return map;
}

DimeEditMethod* edit_method() {
    auto* m = new DimeEditMethod;
    if (m->configure_build_options("", edit_map()) != 0) {
        delete m;
        return nullptr;
    }
    return m;
}

// The phases timed from the build's progress sections.
const char* const kPhases[] = {"Building Statistics", "Building Sort Head", "Loading source file again",
                               "Entering Records", "Finish Base"};

// Times the top-level progress sections of a build.
class PhaseReporter : public AceReporter {
  public:
    int write(const char* text) override { return write(text, nullptr); }
    int write(const char* text, const char*) override {
        if (std::strncmp(text, "PROGRESS\t", 9) != 0) return 0;
        const char sign = text[9];
        const char* title = std::strrchr(text, '\t');
        if (!title) return 0;
        std::string t(title + 1);
        while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
        for (const char* p : kPhases) {
            if (t != p) continue;
            if (sign == '-') open[t] = Clock::now();
            if (sign == '>' && open.count(t))
                seconds[t] += std::chrono::duration<double>(Clock::now() - open[t]).count();
        }
        return 1;
    }
    std::map<std::string, Clock::time_point> open;
    std::map<std::string, double> seconds;
};

struct Result {
    bool ok = false;
    double buildSeconds = 0, saveSeconds = 0;
    double accessSeconds = 0, accessPeakMb = 0;  // make_all_access after the build
    double phases[5] = {};
    double peakMb = 0;
};

// The peak resident size of this process in MB (VmHWM); 0 when unknown.
double peak_resident_mb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

// Starts the peak resident size anew from the current size; false when the
// kernel does not offer it.
bool reset_peak_resident() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.close();
    return !clear.fail();
}

// Builds and saves the base in this process, with access its access
// structures after that; writes the figures to fd.
int child_build(const std::string& data, const std::string& dir, const char* sort, int threads, bool access,
                int fd) {
    DastParallelResource::set_build_worker_threads(threads);
    std::vector<const char*> names;
    for (const auto& f : kFields) names.push_back(f.first);
    std::filesystem::create_directories(dir);
    auto* base = new DastBase(names.data(), static_cast<int>(names.size()), nullptr, nullptr, dir.c_str(),
                              "utf-8", 0, 0, "1.0", 0, 0);
    PhaseReporter rep;
    for (const auto& f : kFields)
        if (base->assign(f.first, f.second, 10, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, -1, AceReporter::standard_reporter(), 0) < 0)
            return 2;
    // Every FULL field is searched through an edit method; a detector over
    // the name fields.
    for (const auto& f : kFields)
        if (std::strstr(f.second, "|full|")) {
            DimeEditMethod* m = edit_method();
            if (!m || base->configure_field(f.first, m) < 0) return 2;
        }
    if (base->assign_detector("names", DastBase::INDEX, nullptr, kDetectorFields, 2, 0, nullptr, nullptr, 0,
                              nullptr) < 0)
        return 2;
    DimeEditMethod* dm = edit_method();
    if (!dm || base->configure_detector(0, dm) < 0) return 2;
    AceReporter::set_progress(1);
    auto t0 = Clock::now();
    if (base->make(data.c_str(), sort, nullptr, nullptr, nullptr, &rep) < 0) return 3;
    auto t1 = Clock::now();
    AceReporter::set_progress(0);
    if (base->dump((dir + "/base.bin").c_str()) < 0) return 4;
    auto t2 = Clock::now();
    Result r;
    r.ok = true;
    r.buildSeconds = std::chrono::duration<double>(t1 - t0).count();
    r.saveSeconds = std::chrono::duration<double>(t2 - t1).count();
    for (int i = 0; i < 5; ++i) r.phases[i] = rep.seconds[kPhases[i]];
    if (access) {
        // The build's own peak first, then the peak of make_all_access alone.
        struct rusage usage {};
        getrusage(RUSAGE_SELF, &usage);
        r.peakMb = usage.ru_maxrss / 1024.0;
        if (!reset_peak_resident())
            std::fprintf(stderr, "peak memory cannot be reset: access peak includes the build\n");
        auto t3 = Clock::now();
        if (base->make_all_access(AceReporter::null()) < 0) return 6;
        r.accessSeconds = std::chrono::duration<double>(Clock::now() - t3).count();
        r.accessPeakMb = peak_resident_mb();
    }
    if (write(fd, &r, sizeof r) != static_cast<ssize_t>(sizeof r)) return 5;
    DastBaseRecall::release(base);
    return 0;
}

// Loads the file into SQLite: one table, one transaction, one index per FULL field.
int child_sqlite(const std::string& data, const std::string& dir, int fd) {
    std::filesystem::create_directories(dir);
    const std::string db_path = dir + "/records.db";
    std::filesystem::remove(db_path);
    sqlite3* db = nullptr;
    if (sqlite3_open(db_path.c_str(), &db) != SQLITE_OK) return 2;
    auto t0 = Clock::now();
    std::string create = "CREATE TABLE r(";
    for (size_t i = 0; i < kFields.size(); ++i)
        create += std::string(i ? ", " : "") + kFields[i].first + " TEXT";
    create += ");";
    if (sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return 3;
    sqlite3_exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; BEGIN;", nullptr, nullptr, nullptr);
    for (const auto& f : kFields)
        if (std::strstr(f.second, "|full|")) {
            std::string index = std::string("CREATE INDEX i_") + f.first + " ON r(" + f.first + ");";
            if (sqlite3_exec(db, index.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return 4;
        }
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO r VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)", -1, &ins, nullptr);
    std::ifstream in(data, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        size_t at = 0;
        for (int i = 0; i < 8; ++i) {
            size_t tab = line.find('\t', at);
            size_t end = tab == std::string::npos ? line.size() : tab;
            sqlite3_bind_text(ins, i + 1, line.data() + at, static_cast<int>(end - at), SQLITE_STATIC);
            at = end + 1;
        }
        sqlite3_step(ins);
        sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    if (sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr) != SQLITE_OK) return 5;
    sqlite3_close(db);
    Result r;
    r.ok = true;
    r.buildSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
    if (write(fd, &r, sizeof r) != static_cast<ssize_t>(sizeof r)) return 6;
    return 0;
}

// Runs body in a child process; its figures and peak resident size.
template <class Body>
Result in_child(Body body) {
    Result r;
    int fds[2];
    if (pipe(fds) != 0) return r;
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        _exit(body(fds[1]));
    }
    close(fds[1]);
    Result got;
    ssize_t n = read(fds[0], &got, sizeof got);
    close(fds[0]);
    int status = 0;
    struct rusage usage {};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return r;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || n != static_cast<ssize_t>(sizeof got)) {
        std::fprintf(stderr, "child failed (status %d)\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        return r;
    }
    if (got.peakMb == 0) got.peakMb = usage.ru_maxrss / 1024.0;  // unless the child measured it
    return got;
}

}  // namespace

int main(int argc, char** argv) {
    long records = 1000000;
    int threads = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
    std::string data;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--records" && i + 1 < argc)
            records = std::atol(argv[++i]);
        else if (a == "--threads" && i + 1 < argc)
            threads = std::atoi(argv[++i]);
        else if (a == "--data" && i + 1 < argc)
            data = argv[++i];
        else if (a == "--keep")
            keep = true;
        else {
            std::fprintf(stderr, "usage: %s [--records N] [--threads T] [--data FILE] [--keep]\n", argv[0]);
            return 2;
        }
    }
    if (threads < 2) threads = 2;
    char tmpl[] = "/tmp/bench_base_build_XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string work = tmpl;
    if (data.empty()) {
        data = work + "/records.txt";
        if (!bench_generate_records(records, data)) return 1;
    }
    std::printf("records %ld, %s (%.1f MB), threads 1 and %d\n", records, data.c_str(),
                std::filesystem::file_size(data) / 1048576.0, threads);
    std::printf("%-5s %7s %10s %8s %8s %8s %8s %8s %8s %8s %8s\n", "sort", "threads", "rec/s", "peak_MB",
                "build_s", "stats_s", "head_s", "load_s", "enter_s", "finish_s", "save_s");
    std::map<std::string, Result> results;
    for (const char* sort : {"NONE", "FULL"})
        for (int t : {1, threads}) {
            const std::string dir = work + "/" + sort + std::to_string(t);
            const bool access = std::strcmp(sort, "FULL") == 0 && t == threads;
            Result r = in_child([&](int fd) { return child_build(data, dir, sort, t, access, fd); });
            std::filesystem::remove_all(dir);
            results[std::string(sort) + (t == 1 ? "1" : "N")] = r;
            if (!r.ok) {
                std::printf("%-5s %7d failed\n", sort, t);
                continue;
            }
            std::printf("%-5s %7d %10.0f %8.1f %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f\n", sort, t,
                        records / r.buildSeconds, r.peakMb, r.buildSeconds, r.phases[0], r.phases[1],
                        r.phases[2], r.phases[3], r.phases[4], r.saveSeconds);
        }
    Result sq = in_child([&](int fd) { return child_sqlite(data, work + "/sqlite", fd); });
    const double sqliteRps = sq.ok ? records / sq.buildSeconds : 0;
    if (sq.ok)
        std::printf("sqlite  load %.2f s, %.0f rec/s, peak %.1f MB\n", sq.buildSeconds, sqliteRps, sq.peakMb);
    for (const char* sort : {"NONE", "FULL"}) {
        const Result& a = results[std::string(sort) + "1"];
        const Result& b = results[std::string(sort) + "N"];
        if (a.ok && b.ok && sq.ok)
            std::printf("ratio %s: thrN/thr1 %.2f, thr1/sqlite %.2f, thrN/sqlite %.2f\n", sort,
                        a.buildSeconds / b.buildSeconds, sq.buildSeconds / a.buildSeconds,
                        sq.buildSeconds / b.buildSeconds);
    }
    const Result& a = results["FULL1"];
    const Result& b = results["FULLN"];
    if (b.ok)
        std::printf("access  make_all_access after FULL on %d threads: %.2f s, peak %.1f MB\n", threads,
                    b.accessSeconds, b.accessPeakMb);
    if (!keep) std::filesystem::remove_all(work);
    std::printf(
        "base_build records=%ld sort=FULL thr1_rps=%.0f thrN_rps=%.0f thr1_peak_mb=%.1f thrN_peak_mb=%.1f "
        "threads=%d sqlite_rps=%.0f sqlite_peak_mb=%.1f access_s=%.2f access_peak_mb=%.1f\n",
        records, a.ok ? records / a.buildSeconds : 0.0, b.ok ? records / b.buildSeconds : 0.0, a.peakMb,
        b.peakMb, threads, sqliteRps, sq.peakMb, b.accessSeconds, b.accessPeakMb);
    return a.ok && b.ok && sq.ok ? 0 : 1;
}
