// Data input and extraction benchmark: a generated file of 20 columns with
// long quoted fields (quotes doubled, commas and line breaks inside quotes)
// is read by the CSV reader, and its plain forms by the separated-lines and
// fixed-width readers; then a TAB file of 20 columns is extracted into a
// qvdata file of 20 output fields, without a transform, with a costly
// transform on one column, and with the same transform cached.
//
//   bench_damo_extract [--rows N] [--dir DIR] [--keep]
//
// Per reader: MB/s, records/s and system allocations (malloc calls) per
// record once reading is steady (after the first 1,000 records); the peer is
// python3's csv module reading the same CSV file. Per extraction: records/s.
// The last line:
//   damo_extract rows=... csv_mbs=... std_mbs=... fixed_mbs=... csv_allocs=...
//   std_allocs=... fixed_allocs=... python_csv_mbs=... csv_vs_python=...
//   extract_rps=... costly_rps=... cached_rps=...
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ace/core/magic.h"
#include "ace/core/reporter.h"
#include "damo/extract/extract.h"
#include "damo/extract/field.h"
#include "damo/input/input.h"
#include "tera/transform/transform.h"

// Counts the calls of the system allocator of the whole process (the
// library's allocations included) by standing in for malloc.
extern "C" void* __libc_malloc(size_t size);
static unsigned long long g_mallocs = 0;
extern "C" void* malloc(size_t size) {
    g_mallocs++;
    return __libc_malloc(size);
}

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kColumns = 20;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A transform that costs about as much as a scripted one: many rounds of
// mixing over the text, the result a short code.
class CostlyTransform : public TeraTransform {
  public:
    char* code(const char* text, AceAttach* arena) override {
        if (!text) return nullptr;
        uint64_t h = 1469598103934665603ull;
        for (int round = 0; round < 2000; round++)
            for (const char* p = text; *p; p++)
                h = (h ^ static_cast<unsigned char>(*p)) * 1099511628211ull + round;
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(h));
        return arena->strdup(buffer);
    }
    int magic() const override { return ace_str_to_magic("BCOST"); }
    TeraTransform* create(const char*, const char*) const override { return nullptr; }
    TeraTransform* clone() const override { return new CostlyTransform; }
};

struct Files {
    std::string csv, tsv, fixed;
    int64_t csvBytes = 0, tsvBytes = 0, fixedBytes = 0;
};

// The generated files: column 0 an id, columns 3 and 11 long quoted texts,
// column 5 one of 50 cities (the cached transform's column), the rest short
// words.
Files generate(const std::string& dir, int rows) {
    std::mt19937 random(20);
    const char* words[] = {"Anna",
                           "Berg",
                           "M\xC3\xBCller",
                           "Stra\xC3\x9F"
                           "e",
                           "Ulm",
                           "12a",
                           "shop",
                           "x",
                           "",
                           "Kiel"};
    Files f{dir + "/bench.csv", dir + "/bench.tsv", dir + "/bench.fixed"};
    std::ofstream csv(f.csv, std::ios::binary), tsv(f.tsv, std::ios::binary),
        fixed(f.fixed, std::ios::binary);
    std::string c, t, x;
    for (int r = 0; r < rows; r++) {
        c.clear();
        t.clear();
        x.clear();
        for (int col = 0; col < kColumns; col++) {
            std::string v;
            if (col == 0) {
                v = std::to_string(r);
            } else if (col == 3 || col == 11) {
                const int len = 200 + static_cast<int>(random() % 1800);
                while (static_cast<int>(v.size()) < len) v += words[random() % 10], v += ' ';
            } else if (col == 5) {
                v = "City";
                v += std::to_string(random() % 50);
            } else {
                v = words[random() % 10];
            }
            std::string quoted = v;
            if (col == 3 || col == 11) {
                // Cut at a blank, so that no character is split.
                const size_t at = v.find(' ', 40);
                quoted.assign(1, '"');
                quoted.append(v, 0, at).append("\"\"quoted\"\", with comma\n").append(v, at).push_back('"');
            }
            if (col) c += ',', t += '\t';
            c += quoted;
            t += v;
            std::string cell = v.substr(0, 11);
            cell.resize(12, ' ');
            x += cell;
        }
        csv << c << "\n";
        tsv << t << "\n";
        fixed << x << "\n";
    }
    csv.close();
    tsv.close();
    fixed.close();
    f.csvBytes = static_cast<int64_t>(std::filesystem::file_size(f.csv));
    f.tsvBytes = static_cast<int64_t>(std::filesystem::file_size(f.tsv));
    f.fixedBytes = static_cast<int64_t>(std::filesystem::file_size(f.fixed));
    return f;
}

struct ReadFigures {
    double mbs = 0, rps = 0, allocsPerRecord = 0;
    long long records = 0;
};

ReadFigures read_all(DamoInput* input, int64_t bytes) {
    ReadFigures fig;
    int64_t number = 0;
    unsigned long long steadyMallocs = 0;
    long long steadyRecords = 0;
    const auto start = Clock::now();
    for (int64_t r; (r = input->read_record(&number, 0)) != -1;) {
        if (r < 0) continue;
        fig.records++;
        if (fig.records == 1000) steadyMallocs = g_mallocs;
        if (fig.records > 1000) steadyRecords++;
    }
    const double sec = seconds_since(start);
    fig.mbs = bytes / 1e6 / sec;
    fig.rps = fig.records / sec;
    fig.allocsPerRecord = steadyRecords ? double(g_mallocs - steadyMallocs) / double(steadyRecords) : 0;
    return fig;
}

// Records per second of an extraction of the TAB file into 20 fields; with
// costly, column 5 goes through the costly transform (cached when asked).
double extract_rps(const Files& f, const std::string& out, int rows, bool costly, bool cached) {
    NullReporter quiet;
    DamoExtract e(kColumns, 1, out.c_str(), kColumns, 0);
    for (int col = 0; col < kColumns; col++) {
        std::string name = "c";
        name += std::to_string(col);
        auto* field = new DamoField(name.c_str());
        field->set_source(col);
        if (costly && col == 5) {
            field->set_transform(new CostlyTransform);
            if (cached) field->set_use_cache();
        }
        e.add_field(field);
    }
    e.simple_file('\t', 0, f.tsv.c_str());
    const auto start = Clock::now();
    if (e.extract(0, nullptr, 0, &quiet, nullptr, nullptr, 0, 1) != 0) return 0;
    return rows / seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
    int rows = 100000;
    std::string dir;
    bool keep = false;
    for (int i = 1; i < argc; i++) {
        if (!std::strcmp(argv[i], "--rows") && i + 1 < argc)
            rows = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--dir") && i + 1 < argc)
            dir = argv[++i];
        else if (!std::strcmp(argv[i], "--keep"))
            keep = true;
    }
    if (dir.empty()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "qv_damo_bench_XXXXXX").string();
        if (!mkdtemp(pattern.data())) return 1;
        dir = pattern;
    }
    AceReporter::set_as_default(AceReporter::null());
    const Files f = generate(dir, rows);
    std::printf("rows %d: CSV %.1f MB, TAB %.1f MB, fixed %.1f MB\n", rows, f.csvBytes / 1e6,
                f.tsvBytes / 1e6, f.fixedBytes / 1e6);
    NullReporter quiet;
    std::unique_ptr<DamoInput> csv(create_damo_csv_input(f.csv.c_str(), ',', '"', 0, &quiet));
    const ReadFigures c = read_all(csv.get(), f.csvBytes);
    std::unique_ptr<DamoInput> std_input(create_damo_standard_input(f.tsv.c_str(), '\t', &quiet, 0));
    const ReadFigures s = read_all(std_input.get(), f.tsvBytes);
    std::vector<int> stops;
    for (int col = 1; col <= kColumns; col++) stops.push_back(12 * col);
    std::unique_ptr<DamoInput> fixed(
        create_damo_fixed_input(f.fixed.c_str(), kColumns, stops.data(), &quiet));
    const ReadFigures x = read_all(fixed.get(), f.fixedBytes);
    for (const auto& [name, fig] :
         {std::pair<const char*, ReadFigures>{"csv", c}, {"separated", s}, {"fixed", x}})
        std::printf("%-10s %8.1f MB/s %10.0f records/s %6.3f mallocs/record (%lld records)\n", name, fig.mbs,
                    fig.rps, fig.allocsPerRecord, fig.records);

    // The peer: python3's csv module over the same file.
    double pythonMbs = 0;
    {
        const std::string cmd =
            "python3 -c \"import csv,sys,time\nt=time.perf_counter()\nn=0\nfor r in "
            "csv.reader(open(sys.argv[1],newline='',encoding='utf-8')): n+=1\nprint(time.perf_"
            "counter()-t)\" '" +
            f.csv + "'";
        FILE* p = popen(cmd.c_str(), "r");
        double sec = 0;
        if (p && std::fscanf(p, "%lf", &sec) == 1 && sec > 0) pythonMbs = f.csvBytes / 1e6 / sec;
        if (p) pclose(p);
    }
    std::printf("python3 csv %8.1f MB/s (CSV reader %.2fx)\n", pythonMbs,
                pythonMbs > 0 ? c.mbs / pythonMbs : 0);

    const std::string out = dir + "/bench.qvdata";
    const double plain = extract_rps(f, out, rows, false, false);
    const double costly = extract_rps(f, out, rows, true, false);
    const double cached = extract_rps(f, out, rows, true, true);
    std::printf(
        "extraction of 20 fields: %.0f records/s; costly transform %.0f records/s; cached %.0f records/s "
        "(%.1fx)\n",
        plain, costly, cached, costly > 0 ? cached / costly : 0);
    std::printf(
        "damo_extract rows=%d csv_mbs=%.1f std_mbs=%.1f fixed_mbs=%.1f csv_allocs=%.3f std_allocs=%.3f "
        "fixed_allocs=%.3f python_csv_mbs=%.1f csv_vs_python=%.2f extract_rps=%.0f costly_rps=%.0f "
        "cached_rps=%.0f\n",
        rows, c.mbs, s.mbs, x.mbs, c.allocsPerRecord, s.allocsPerRecord, x.allocsPerRecord, pythonMbs,
        pythonMbs > 0 ? c.mbs / pythonMbs : 0, plain, costly, cached);
    if (!keep) std::filesystem::remove_all(dir);
    return 0;
}
