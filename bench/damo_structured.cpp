// Structured-source benchmark: a generated JSON Lines file read by the JSON
// Lines input with 5 field JMESPaths (compiled once), against python3's json
// module reading the same lines and taking the same 5 members; and the XML
// input reading generated files of 10^3 to 10^6 records (record XPath /a/r,
// three field XPaths), each size in a child process whose peak RSS is taken.
// A size is skipped when the one before it took more than --xml-limit
// seconds (the record XPath is evaluated against the document read so far,
// so the time grows faster than the records).
//
//   bench_damo_structured [--rows N] [--xml-max N] [--xml-limit S] [--dir DIR]
//
// The last line:
//   damo_structured rows=... jsonl_rps=... python_rps=... jsonl_vs_python=...
//   xml_rps_1e3=... xml_rss_kb_1e3=... ... (per size measured)
#include <sys/resource.h>
#include <sys/wait.h>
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

#include "ace/core/reporter.h"
#include "damo/input/input.h"
#include "damo/source/json_input.h"
#include "damo/source/xml_input.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

class QuietReporter : public AceReporter {
  public:
    int write(const char*) override { return 1; }
    int write(const char*, const char*) override { return 1; }
};

void write_jsonl(const std::string& path, long rows) {
    std::mt19937 rng(17);
    std::ofstream out(path, std::ios::binary);
    for (long i = 0; i < rows; i++) {
        out << "{\"id\": " << i << ", \"name\": \"name " << rng() % 100000 << "\", \"city\": \"city "
            << rng() % 5000 << "\", \"tags\": [\"t" << rng() % 50 << "\", \"u" << rng() % 50
            << "\"], \"score\": " << (rng() % 10000) / 100.0
            << ", \"extra\": {\"a\": [1, 2, 3], \"b\": true}}\n";
    }
}

void write_xml(const std::string& path, long rows) {
    std::ofstream out(path, std::ios::binary);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a>\n";
    for (long i = 0; i < rows; i++)
        out << "<r id=\"" << i << "\"><name>name " << i % 977 << "</name><v>p</v><v>q" << i % 13
            << "</v></r>\n";
    out << "</a>\n";
}

// Reads every record; their number.
long drain(DamoInput* in) {
    long n = 0;
    int64_t number = 0;
    for (int64_t r; (r = in->read_record(&number, 0)) != -1;) n += r >= 0;
    return n;
}

// Runs the XML input over a file of rows records in a child process; the
// records per second and the child's peak RSS in KiB (0, 0 on failure).
void xml_child(const std::string& path, double* rps, long* rssKb) {
    int pipeFd[2];
    *rps = 0;
    *rssKb = 0;
    if (pipe(pipeFd) != 0) return;
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipeFd[0]);
        QuietReporter quiet;
        const char* fields[] = {"name", "@id", "v"};
        const auto start = Clock::now();
        std::unique_ptr<DamoInput> in(
            create_damo_xml_input(path.c_str(), "/a/r", fields, 3, nullptr, 0, &quiet));
        const long n = drain(in.get());
        const double r = n / seconds_since(start);
        if (write(pipeFd[1], &r, sizeof r) != sizeof r) _exit(1);
        _exit(0);
    }
    close(pipeFd[1]);
    int status = 0;
    struct rusage usage;
    if (read(pipeFd[0], rps, sizeof *rps) != sizeof *rps) *rps = 0;
    close(pipeFd[0]);
    wait4(pid, &status, 0, &usage);
    *rssKb = usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    long rows = 200000, xmlMax = 1000000;
    double xmlLimit = 60;
    std::string dir = "/tmp/qv_bench_structured";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--rows")) rows = std::atol(argv[i + 1]);
        if (!std::strcmp(argv[i], "--xml-max")) xmlMax = std::atol(argv[i + 1]);
        if (!std::strcmp(argv[i], "--xml-limit")) xmlLimit = std::atof(argv[i + 1]);
        if (!std::strcmp(argv[i], "--dir")) dir = argv[i + 1];
    }
    std::filesystem::create_directories(dir);
    const std::string jsonl = dir + "/records.jsonl";
    write_jsonl(jsonl, rows);
    QuietReporter quiet;

    const char* paths[] = {"id", "name", "city", "tags", "score"};
    auto start = Clock::now();
    std::unique_ptr<DamoInput> in(create_damo_json_lines_input(jsonl.c_str(), paths, 5, &quiet));
    const long n = drain(in.get());
    const double jsonlRps = n / seconds_since(start);
    std::printf("JSON Lines: %ld records, %.0f records/s\n", n, jsonlRps);

    const std::string script = dir + "/peer.py";
    std::ofstream(script) << "import json, sys, time\n"
                             "t = time.time(); n = 0\n"
                             "for line in open(sys.argv[1], encoding='utf-8'):\n"
                             "    d = json.loads(line)\n"
                             "    v = [d.get(k) for k in ('id', 'name', 'city', 'tags', 'score')]\n"
                             "    n += 1\n"
                             "print(n / (time.time() - t))\n";
    double pythonRps = 0;
    if (FILE* p = popen(("python3 " + script + " " + jsonl).c_str(), "r")) {
        if (std::fscanf(p, "%lf", &pythonRps) != 1) pythonRps = 0;
        pclose(p);
    }
    std::printf("python3 json: %.0f records/s\n", pythonRps);

    std::string xmlFigures;
    double previous = 0;
    for (long size = 1000; size <= xmlMax; size *= 10) {
        if (previous > xmlLimit) {
            std::printf("XML %ld records: skipped (the size before took %.1f s)\n", size, previous);
            break;
        }
        const std::string xml = dir + "/records.xml";
        write_xml(xml, size);
        double rps;
        long rss;
        xml_child(xml, &rps, &rss);
        previous = rps > 0 ? size / rps : 1e9;
        std::printf("XML %ld records: %.0f records/s, peak RSS %ld KiB, %.2f s\n", size, rps, rss, previous);
        char figure[128];
        std::snprintf(figure, sizeof figure, " xml_rps_%ld=%.0f xml_rss_kb_%ld=%ld", size, rps, size, rss);
        xmlFigures += figure;
    }
    std::printf("damo_structured rows=%ld jsonl_rps=%.0f python_rps=%.0f jsonl_vs_python=%.2f%s\n", rows,
                jsonlRps, pythonRps, pythonRps > 0 ? jsonlRps / pythonRps : 0.0, xmlFigures.c_str());
    std::filesystem::remove_all(dir);
    return 0;
}
