// The C++ side of the Java session search benchmark (bench/SessionSearch.java):
// the same steps as the Java program, done directly on the kernel classes, so
// the two rates compare the binding alone. The base that
// `bench_session_search --keep DIR` left in DIR is mapped, sessions are
// configured with its session text and ten suggestions, the queries run
// through DastSession::search on one thread (WARM passes on one session, then
// ROUNDS timed passes on a fresh one), and each query reads what the Java
// program reads: the number of suggestions and the first one's record.
//
//   bench_session_search_peer DIR [--rounds R] [--warm W]
//
// Prints one line: cpp_qps=... cpp_p50_ms=... cpp_p99_ms=... cpp_agree_top1=... rounds=R
// (cpp_agree_top1: the share of queries whose first record is the one the
// strict pass of bench_session_search found).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ace/core/reporter.h"
#include "dare/result/dast_result.h"
#include "dare/session/dare_multi_query.h"
#include "dare/session/dare_session.h"
#include "dast/base/dast_base.h"

namespace {

using Clock = std::chrono::steady_clock;

const char* const kFields[] = {"FIRST", "LAST", "STREET", "POSTCODE"};
constexpr int kNumFields = 4;

struct Query {
    unsigned record = 0, cppTop = 0;
    std::vector<std::string> texts;
};

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t i = size_t(p * double(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

// Searches every query once; each latency (ms) into lat and first record into
// tops when given.
void run(DastSession& session, const std::vector<Query>& queries, std::vector<double>* lat,
         std::vector<unsigned>* tops) {
    for (const Query& query : queries) {
        const auto t = Clock::now();
        const char* texts[kNumFields];
        const char* modes[kNumFields];
        for (int f = 0; f < kNumFields; ++f) {
            texts[f] = query.texts[size_t(f)].c_str();
            modes[f] = query.texts[size_t(f)].empty() ? "EMPTY" : "APPROX";
        }
        DareMultiQuery mq(kNumFields, texts, modes);
        DastResult* r = session.search(&mq, false);
        unsigned top = 0;
        if (r) {
            if (r->get_num_suggs() > 0) top = r->get_sugg(0)->get_record_id();
            delete r;
        }
        if (lat) {
            lat->push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
            tops->push_back(top);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DIR [--rounds R] [--warm W]\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    int rounds = 5, warm = 10;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rounds" && i + 1 < argc)
            rounds = std::atoi(argv[++i]);
        else if (a == "--warm" && i + 1 < argc)
            warm = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr, "usage: %s DIR [--rounds R] [--warm W]\n", argv[0]);
            return 2;
        }
    }
    if (rounds < 1 || warm < 0) return 2;

    std::vector<Query> queries;
    {
        std::ifstream in(dir + "/queries.txt", std::ios::binary);
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty()) continue;
            std::vector<std::string> p;
            size_t at = 0;
            for (;;) {
                const size_t tab = line.find('\t', at);
                p.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
                if (tab == std::string::npos) break;
                at = tab + 1;
            }
            if (p.size() < 2) continue;
            Query q;
            q.record = unsigned(std::strtoul(p[0].c_str(), nullptr, 10));
            q.cppTop = unsigned(std::strtoul(p[1].c_str(), nullptr, 10));
            for (int f = 0; f < kNumFields; ++f)
                q.texts.push_back(size_t(2 + f) < p.size() ? p[size_t(2 + f)] : "");
            queries.push_back(q);
        }
    }
    std::ifstream sesIn(dir + "/bench.people.ses", std::ios::binary);
    std::stringstream ses;
    ses << sesIn.rdbuf();
    const std::string config = ses.str();
    if (queries.empty() || config.empty()) {
        std::fprintf(stderr, "no queries.txt or bench.people.ses in %s\n", dir.c_str());
        return 1;
    }

    AceReporter* rep = AceReporter::null();
    auto* base = new DastBase;
    if (base->load((dir + "/base.bin").c_str(), 1, rep) < 0) return 3;
    for (const char* f : kFields)
        if (base->load_field_access(f, (dir + "/" + f + ".acc").c_str(), 1, rep) < 0) return 3;

    auto open = [&](DastSession& s) {
        if (s.config_session(config.c_str(), rep) < 0) return false;
        s.set_num_suggs(10);
        return true;
    };
    // The passes run on a thread of their own, as the virtual machine runs
    // the Java program's main method: its allocations come from a thread's
    // arena of the allocator, not the process's main one.
    std::vector<double> lat;
    std::vector<unsigned> tops;
    double seconds = 0;
    int rc = 0;
    std::thread searcher([&] {
        {
            DastSession warmSession(base, false);
            if (!open(warmSession)) {
                rc = 4;
                return;
            }
            for (int w = 0; w < warm; ++w) run(warmSession, queries, nullptr, nullptr);
        }
        DastSession session(base, false);
        if (!open(session)) {
            rc = 4;
            return;
        }
        const auto t0 = Clock::now();
        for (int r = 0; r < rounds; ++r) run(session, queries, &lat, &tops);
        seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    });
    searcher.join();
    if (rc) return rc;
    size_t agree = 0;
    for (size_t i = 0; i < tops.size(); ++i) agree += tops[i] == queries[i % queries.size()].cppTop;
    std::printf("cpp_qps=%.1f cpp_p50_ms=%.3f cpp_p99_ms=%.3f cpp_agree_top1=%.4f rounds=%d\n",
                double(lat.size()) / seconds, percentile(lat, 0.5), percentile(lat, 0.99),
                double(agree) / double(std::max<size_t>(tops.size(), 1)), rounds);
    return 0;
}
