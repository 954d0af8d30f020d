// Session search benchmark: a base of person records (first name, last name,
// street, postcode) made from a fixed seed and built with the edit method on
// every field, saved and loaded again (mapped), searched through a session with queries made from random
// records with seeded typos; beside it a plain scan of every record by the
// same comparison over the first queries.
//
//   bench_session_search [--records N] [--queries Q] [--scan S] [--street-min Q] [--keep DIR] [--reuse]
//                        [--trace I|all] [--plus-weight P] [--tolerant-min Q] [--tolerant-dist D]
//                        [--pg-queries N] [--results FILE] [--street-max-dist D] [--postcode-method]
//                        [--street-method] [--no-house-numbers] [--flex-queries N]
//                        [--flex-peer-queries N] [--region-peer-queries N] [--region-peer-threshold T]
//                        [--flex-detail FILE] [--flex-one-part] [--flex-passes free|long|both]
//                        [--flex-setting "KEY VALUE"] [--flex-output FIELD "KEY VALUE"] [--flex-whole-values]
//                        [--flex-street-words] [--flex-street-scan] [--flex-words-options TEXT]
//                        [--flex-show Q] [--threads T] [--trace-switch NAME] [--build-phases]
//   bench_session_search --growth [--growth-sizes N,N,...] [other options]
//
// --threads T builds the base on T worker threads (1 by default); the
// searches always run on one thread. build_s is the whole build (the base and
// the fields' access files), make_s and access_s its two parts, build_cpu_s
// the process's CPU time over it (on a loaded machine the wall time also
// counts the waits for a core). --build-phases prints a "phase" line to
// standard error as each of the build's progress sections ends: its depth,
// the seconds since the build began and in the section, the process's CPU
// seconds in the section, and the resident and peak resident MB at its start
// and at its end. A section that a build thread other than the calling one
// reports itself says "thread=K"; sections that a step keeps and hands on
// later from the calling thread (the fields made at once) show little time.
//
// --growth runs the benchmark once per record count (100,000, 1M, 4M and 10M,
// or --growth-sizes), each in a child process of its own, with the other
// options passed on and the scan, the peer and the free-form passes left out
// unless given (--scan, --pg-queries, --flex-queries). It prints one line
// per size (growth records=... build_s=... peak_mb=... p50_ms=... p99_ms=...
// cpu_p50_ms=... cpu_p99_ms=... qps=... top5=... and the same of the tolerant
// pass) and the ratio per 10x records between neighbouring sizes and from the
// first to the last (growth_per_10x from=... to=... build_s=... p50_ms=...
// qps=...: (v2 / v1) ^ (1 / log10(n2 / n1))). A 10M run takes about 4 GB.
//
// Every field is recalled from its method's default threshold (the edit
// method's 190); --street-min Q recalls the street field from Q instead.
// Street values are long and differ from their neighbours mostly in the
// house number, so at 190 a typo in the street word can also recall up to
// about 8,000 values of other streets (at 190 to 211); they only ever fill
// the weakest suggestions. So the street field keeps only the values within
// 40 of its best one (the edit method's recall option max_dist,
// --street-max-dist D; the method's default 255 keeps all), and the method
// evaluates its entries from near the best value on instead of from 190. A
// field that did not recall a record still rates the record's own value:
// the strict pass's suggestions are the same as with every value kept.
//
// --keep DIR keeps the records, the base and its access files in DIR, and
// the queries with the strict pass's first records (queries.txt) and its
// figures (figures.txt) for bench/session_search.py; with
// --reuse a base saved there by an earlier run of the same record count and
// street threshold is loaded instead of built again (build_s is then 0).
//
// --results FILE writes every suggestion of both passes (pass, query,
// rank, record, quality) and every query's wall and CPU time (lines "Ls" and
// "Lt"), to compare the results and the slow queries of two builds.
//
// --trace I prints the time analysis of query I in both passes (the time
// since the entry before, then the entry). --trace-switch NAME sets the
// kernel's trace switch NAME to 1 (NAME=V: to V) for the whole run (EVALUATE_DISABLE_PRUNING
// runs the evaluation without the collector's shortcuts, to compare).
//
// Records: first names from the proper names of miscfiles
// (/usr/share/dict/propernames, or its .gz), last names the capitalised words
// of wamerican, streets a wamerican word with a street suffix and a house
// number, postcodes five digits. Queries: per field empty (10%), or one (60%)
// or two (40%) edits (substitution, insertion, deletion or transposition of
// neighbours); every query keeps at least one field.
//
// The session has two combinations. "strict" is the and form over every
// field, (first&last&street&postcode), at the combination's default minimum
// quality of 190: a record's quality is the weighted average of its fields'
// values (a field that did not recall the record rates the record's own
// value), so one field typed badly pulls a record with typos elsewhere below
// 190. "tolerant" is the plus form of the logic, ((first:last:street:postcode)),
// at plus weight 0 (--plus-weight), where the blend of average and maximum is
// the same weighted average, from quality 150 (--tolerant-min, MIN_CONF)
// within 50 of the best (--tolerant-dist, MAX_DIST). The strict pass searches
// with the strict combination alone (qps, p50_ms, p99_ms, top1, top5, empty:
// the share of queries without a suggestion). The tolerant pass is the way
// recommended for matching: the combinations in order, strict first and,
// when it leaves no suggestion, tolerant on the same field queries, whose
// recall is kept (tolerant_*). Per pass the per-query CPU time is given
// too (cpu_p99_ms, tolerant_cpu_p99_ms): on a shared machine the wall time
// also counts the waits for a core.
//
// The scan rates every record with each field's query object (the one the
// session's evaluation uses), rescales through the field's table, weighs and
// combines by the strict logic (the sum of the weighted field values of the
// non-empty fields over the total weight), and takes the best record.
//
// The same queries then run through the exported C++ classes (qvcpp/quorvane.h)
// on the saved base, its access files and the session configuration loaded
// from an ldb list, on a session of the session manager (its default, strict
// combination): cpp_qps is their rate, and cpp_agree_top1 the share of
// queries whose first suggestion has the same field strings as the direct
// session's. peak_mb is taken before that load.
//
// The peer: PostgreSQL with pg_trgm on a throwaway cluster (a temporary
// directory reached through a Unix socket, removed at the end) holds the
// same records, one column and one GIN trigram index per field; a query is
// an OR of `%` over its non-empty fields ranked by the sum of their
// similarities (five rows), at similarity thresholds 0.3 (pgtrgm_*) and 0.5
// (pgtrgm05_*), each query timed by the client over the socket. At 1M
// records it answers a few queries per second, so it answers the first 500
// queries only (--pg-queries, pgtrgm_queries); its human-readable line sets
// the tolerant session's top5 over the same queries beside it. Without the
// server (or the client library) its figures are n/a.
//
// The line before the last: session_search_scale records=... threads=...
// make_s=... access_s=... build_cpu_s=... build_krps=... cpu_p50_ms=... tolerant_cpu_p50_ms=...
// Last line:
//   session_search qps=... p50_ms=... p99_ms=... top1=... top5=... empty=... scan_qps=...
//   scan_p50_ms=... scan_p99_ms=... agree_top1=... build_s=... peak_mb=...
//   cpp_qps=... cpp_agree_top1=... tolerant_top1=... tolerant_top5=... tolerant_empty=...
//   tolerant_p50_ms=... tolerant_p99_ms=... tolerant_qps=... cpu_p99_ms=... tolerant_cpu_p99_ms=...
//   pgtrgm_top1=... pgtrgm_top5=...
//   pgtrgm_qps=... pgtrgm_p99_ms=... pgtrgm05_top1=... pgtrgm05_top5=... pgtrgm05_qps=...
//   pgtrgm05_p99_ms=... pgtrgm_queries=...
//   flex_qps=... flex_p99_ms=... flex_top5=... flex4_qps=... flex4_p99_ms=...
//   region_qps=... region_top5=... region4_qps=...
//   flex_pgtrgm_top5=... flex_pgtrgm_qps=... flex_fts5_top5=... flex_fts5_qps=...
//   region_pgtrgm_top5=... region_fts5_top5=...
//   and with --postcode-method: pcode_qps=... pcode_top1=...
//   and with --street-method: street_qps=... street_top1=... street_top5=...
//   street_method_p99_ms=... street_method_top5=...
//
// The free-form passes (the first 500 queries, --flex-queries N) run on a
// second session of the same base whose field "any" (on the first name)
// searches the last name, street and postcode freely: each query's words
// shuffled into one text through the flex combination "free" (flex_*), and
// the same text inside 200 words of wamerican through "long", which detects
// regions and evaluates the best three (region_*), each with 1 and 4 collection parts (flex4_*,
// region4_*). top5 is the share whose source record is among the first
// five. The aim is a free-form p99 within three times the strict p99.
// --flex-passes runs one of the two only, --flex-one-part leaves out the
// passes over 4 parts, --flex-detail FILE writes every free-form suggestion
// for bench/flex_misses.py, and --flex-setting and --flex-output add lines to
// the free-form combinations' FLEX_CONFIG block and to an output field's
// block. --flex-whole-values shuffles a query's values instead of their
// words (a street's words stay together). --flex-show Q prints free-form
// text Q's time analysis and suggestions (each field's text).
//
// --flex-street-words is the recommended free-form configuration for
// values of several words: the base gets a fifth field, STREET_WORDS, the
// street values once more under the words method (single hits, the basic
// feature set, the strings in the method's index), and the free-form
// field "any" is built on it with DETECT_SINGLE: the street is found word
// by word wherever its words stand in the text, its hits amortized over
// the words and each record rated by its whole street value, while the
// first and last names and the postcode are found by the scan of the text
// as before; STREET itself is then neither searched freely nor an output
// field. --flex-street-scan keeps it as both too (the whole street values
// found by the scan as well); --flex-words-options TEXT sets the words
// field's recall options (its build takes them; a kept base built with other
// options is used as it is). The fixed-form passes do not read the fifth
// field.
//
// The free-form peers answer the same texts over the same records, each
// record's values joined by blanks into one text: PostgreSQL pg_trgm on a
// throwaway cluster (one column, a GIN trigram index, `line % $1` ordered by
// similarity, the text bound as a parameter, threshold 0.3, a query stopped
// after 10 s counting as a miss) and SQLite FTS5 in memory (the OR of the
// text's words, each a quoted string bound as a parameter, ordered by bm25),
// over the first --flex-peer-queries N free-form texts (200) and the first
// --region-peer-queries N long texts (20, pg_trgm from
// --region-peer-threshold T, 0.3): flex_pgtrgm_*, flex_fts5_*, region_*.
//
// --postcode-method builds the postcode field with the postcode method
// instead of the edit method and times its approximate field lookups alone
// (pcode_qps: lookups of the queries' postcode texts per second; pcode_top1:
// the share whose best candidates hold the query's record).
//
// --street-method builds the street field with the street method (an affix
// file of the street suffixes and their abbreviations, the abbreviations as
// aliases of the full suffixes, a grammar of a stem with or without a
// suffix) and keeps house numbers out of the street values, as the method
// expects a street name alone. street_qps, street_top1 and street_top5 are
// the street field's own lookups of the queries' street texts (the query's
// record among the best candidates, or among the best five records);
// street_method_p99_ms and street_method_top5 are the strict session pass of
// that run. --no-house-numbers makes the same records without the street
// method, so that an edit-method run on the same records and queries stands
// beside it; the street_* figures are then those of the edit method.
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "ace/core/reporter.h"
#include "ace/core/time_analysis.h"
#include "ace/core/tracer.h"
#include "person_records.h"

#include "dare/result/dare_logic.h"
#include "dare/result/dast_result.h"
#include "dare/session/dare_combination.h"
#include "dare/session/dare_flex_config.h"
#include "dare/session/dare_multi_query.h"
#include "dare/session/dare_session.h"
#include "dast/base/dast_base.h"
#include "dast/base/dast_base_field.h"
#include "dast/method/dast_options.h"
#include "dast/method/dast_parallel_resource.h"
#include "dime/edit/edit_method.h"
#include "dime/street/street_method.h"
#include "dime/words/postcode_method.h"
#include "dime/words/words_method.h"
#include "qvcpp/quorvane.h"
#include "tera/result/query.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"
#include "tera/text/map_config.h"
#include "tera/text/map_test_support.h"

#ifdef QV_HAVE_SQLITE
#include <sqlite3.h>
#endif
#ifdef QV_HAVE_LIBPQ
#include <libpq-fe.h>

#include "pg_cluster.h"
#endif

namespace {

using Clock = std::chrono::steady_clock;

const char* const kFields[] = {"FIRST", "LAST", "STREET", "POSTCODE"};
// The base fields: kFields and, with --flex-street-words, the street values
// once more in a field of the words method (kStreetWords).
const char* const kBaseFields[] = {"FIRST", "LAST", "STREET", "POSTCODE", "STREET_WORDS"};
constexpr int kStreetWords = 4;
// The session fields, and the peer's columns.
const char* const kColumns[] = {"first", "last", "street", "postcode"};
// The session's combinations: every field required, and the tolerant form.
const char* const kStrict = "strict";
const char* const kTolerant = "tolerant";
constexpr int kNumFields = 4;

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// The calling thread's CPU time: on a machine shared with other work the
// wall time of a query also counts the time it waited for a core.
double thread_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

// The process's CPU time (every thread's, user and system) in seconds.
double process_cpu_s() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double peak_mb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024.0;
}

// The resident and the peak resident memory of the process in MB, from
// /proc/self/status (VmRSS, VmHWM); -1 where the system does not say.
void resident_mb(double* rss, double* hwm) {
    *rss = *hwm = -1;
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) *rss = std::atof(line.c_str() + 6) / 1024.0;
        if (line.rfind("VmHWM:", 0) == 0) *hwm = std::atof(line.c_str() + 6) / 1024.0;
    }
}

// --build-phases: the build's progress sections, each printed to standard
// error when it closes ("phase" lines: nesting depth, seconds since the
// build started and in the section, the process's CPU seconds in the
// section (every thread's: against the wall seconds it shows how many cores
// the section kept busy), resident and peak resident MB at its start and at
// its end), so the section in which the peak grows shows. Other
// messages are dropped, as the null reporter drops them.
//
// The build's threads report at once: every thread keeps its own stack of
// open sections, so a section closes the one its own thread opened last. A
// section of another thread than the one that made the reporter is nested
// below the sections that thread had open when the other thread opened its
// outermost section, and its line says "thread=K" (K numbers the other
// threads from 1 in the order of their first section). Messages that a
// build step keeps and hands on later from the calling thread arrive there
// together, so their sections show little time.
class PhaseReporter : public AceReporter {
  public:
    PhaseReporter() : start_(Clock::now()), owner_(std::this_thread::get_id()) {}
    int write(const char* text) override {
        if (!text || std::strncmp(text, "PROGRESS\t", 9) != 0 || !text[9] || text[10] != '\t') return 0;
        const char sign = text[9];
        if (sign != '-' && sign != '<' && sign != '>') return 0;
        const char* title = std::strchr(text + 11, '\t');
        title = title ? title + 1 : "";
        std::string name(title);
        while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
        Open now{name, Clock::now(), process_cpu_s(), 0, 0};
        resident_mb(&now.rss, &now.hwm);
        std::lock_guard<std::mutex> lock(mutex_);
        Stack& stack = stack_of(std::this_thread::get_id());
        if (sign != '>') {
            if (stack.thread && stack.open.empty()) stack.base = owner_depth();
            stack.open.push_back(now);
        } else if (!stack.open.empty()) {
            close(stack, now);
        }
        return 0;
    }
    int write(const char* text, const char*) override { return write(text); }

  private:
    struct Open {
        std::string title;
        Clock::time_point at;
        double cpu;  // the process's CPU seconds
        double rss, hwm;
    };
    struct Stack {
        int thread = 0;   // 0: the reporter's own thread
        size_t base = 0;  // the depth it is nested below (set when it opens its outermost section)
        std::vector<Open> open;
    };
    // The calling thread's stack; made on its first section.
    Stack& stack_of(std::thread::id id) {
        auto it = stacks_.find(id);
        if (it != stacks_.end()) return it->second;
        Stack s;
        if (id != owner_) s.thread = ++numThreads_;
        return stacks_.emplace(id, std::move(s)).first->second;
    }
    size_t owner_depth() const {
        auto own = stacks_.find(owner_);
        return own == stacks_.end() ? 0 : own->second.open.size();
    }
    void close(Stack& stack, const Open& now) {
        const Open& o = stack.open.back();
        char thread[32] = "";
        if (stack.thread) std::snprintf(thread, sizeof thread, " thread=%d", stack.thread);
        std::fprintf(
            stderr, "phase depth=%zu%s at_s=%.2f s=%.2f cpu_s=%.2f rss_mb=%.0f..%.0f hwm_mb=%.0f..%.0f %s\n",
            stack.base + stack.open.size(), thread, std::chrono::duration<double>(now.at - start_).count(),
            std::chrono::duration<double>(now.at - o.at).count(), now.cpu - o.cpu, o.rss, now.rss, o.hwm,
            now.hwm, o.title.c_str());
        stack.open.pop_back();
    }
    Clock::time_point start_;
    std::thread::id owner_;
    std::mutex mutex_;  // guards the stacks and the output
    std::map<std::thread::id, Stack> stacks_;
    int numThreads_ = 0;
};

struct Query {
    uint32_t record;                 // the source record id
    size_t number = 0;               // the query's number among all drawn (kept by --query-numbers)
    std::vector<std::string> texts;  // one per field; "" for empty

    // The field texts and call modes a search takes ("empty" for an empty text).
    void fill(const char** fieldTexts, const char** modes) const {
        for (int f = 0; f < kNumFields; ++f) {
            fieldTexts[f] = texts[size_t(f)].c_str();
            modes[f] = texts[size_t(f)].empty() ? "empty" : "approx";
        }
    }
};

// Tells a profiler listening on its control fifos ("perf record --control
// fifo:CTL,ACK -D -1") to start or stop sampling, so that a profile holds the
// searches alone and not the drawing of the records or the base's loading.
void profiler_control(const std::string& fifos, const char* command) {
    if (fifos.empty()) return;
    const size_t comma = fifos.find(',');
    const std::string ctlPath = fifos.substr(0, comma);
    FILE* ctl = std::fopen(ctlPath.c_str(), "w");
    if (!ctl) {
        std::fprintf(stderr, "--profiler-control: cannot open %s: %s\n", ctlPath.c_str(), std::strerror(errno));
        return;
    }
    std::fprintf(ctl, "%s\n", command);
    std::fclose(ctl);
    if (comma == std::string::npos) return;
    const std::string ackPath = fifos.substr(comma + 1);
    if (FILE* ack = std::fopen(ackPath.c_str(), "r")) {
        char line[16];
        if (!std::fgets(line, sizeof line, ack)) line[0] = 0;
        std::fclose(ack);
    } else {
        std::fprintf(stderr, "--profiler-control: cannot open %s: %s\n", ackPath.c_str(), std::strerror(errno));
    }
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t i = size_t(p * double(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

// The figures of one pass over the queries.
struct SearchFigures {
    std::vector<double> latencies;        // ms per query
    std::vector<double> cpu;              // the thread's CPU ms per query
    int top1 = 0, top5 = 0, empty = 0;    // queries with the source first, among five, without suggestion
    double seconds = 0;                   // the whole pass
    std::vector<uint32_t> top;            // per query the first suggestion's record, 0 for none
    std::vector<std::string> topStrings;  // per query the first suggestion's field strings
    std::vector<char> found5;             // per query whether the source is among the first five

    double share(int n) const { return latencies.empty() ? 0 : double(n) / double(latencies.size()); }
    double qps() const { return seconds > 0 ? double(latencies.size()) / seconds : 0; }
};

void print_figures(const char* name, const SearchFigures& f) {
    std::printf(
        "%s: %.1f queries/s, p50 %.2f ms, p99 %.2f ms (CPU time p50 %.2f ms, p99 %.2f ms), top1 %.4f, top5 "
        "%.4f, "
        "empty %.4f\n",
        name, f.qps(), percentile(f.latencies, 0.5), percentile(f.latencies, 0.99), percentile(f.cpu, 0.5),
        percentile(f.cpu, 0.99), f.share(f.top1), f.share(f.top5), f.share(f.empty));
}

// Prints the time analysis gathered since it was switched on, and switches
// it off.
constexpr int kTraceAll = -2;  // --trace all: the time analysis of every query

void print_trace() {
    AceTimeNode* list = get_time_analysis(0);
    int64_t last = list ? list->value : 0;
    // Each entry indented by the sections open around it, so that a section's
    // time is the sum of the times down to its end.
    int depth = 0;
    for (AceTimeNode* n = list; n; n = n->next()) {
        if (n->type == ACE_TA_CLOSE && depth > 0) --depth;
        std::printf("%8lld us  %*s%s\n", (long long)(n->value - last), 2 * depth, "",
                    n->message ? n->message : "");
        if (n->type == ACE_TA_OPEN) ++depth;
        last = n->value;
    }
    time_analysis_free(list);
    time_analysis_switch(0, 0);
}

// One search of the recommended way for matching: the strict combination
// first; when it leaves no suggestion, the tolerant one on the same field
// queries (their recall is kept, only the evaluation runs again).
DastResult* search(DastSession& session, const DareMultiQuery& query, bool tolerant) {
    if (!tolerant) return session.search(&query, false);
    session.switch_active_combination(kStrict);
    DastResult* r = session.search(&query, false);
    if (r && r->get_num_suggs() > 0) return r;
    delete r;
    session.switch_active_combination(kTolerant);
    r = session.search(&query, false);
    session.switch_active_combination(kStrict);
    return r;
}

SearchFigures run_searches(DastSession& session, const std::vector<Query>& queries, bool tolerant, int trace,
                           FILE* results) {
    SearchFigures f;
    f.top.assign(queries.size(), 0);
    f.topStrings.resize(queries.size());
    f.found5.assign(queries.size(), 0);
    const auto s0 = Clock::now();
    for (size_t q = 0; q < queries.size(); ++q) {
        const char* texts[kNumFields];
        const char* modes[kNumFields];
        queries[q].fill(texts, modes);
        const bool traced = int(q) == trace || trace == kTraceAll;
        if (traced) time_analysis_switch(1, 0);
        const auto t = Clock::now();
        const double c = thread_cpu_ms();
        DareMultiQuery mq(kNumFields, texts, modes);
        DastResult* r = search(session, mq, tolerant);
        f.latencies.push_back(seconds_since(t) * 1000.0);
        f.cpu.push_back(thread_cpu_ms() - c);
        if (traced) {
            std::printf("time analysis of query %zu (%s):\n", queries[q].number,
                        tolerant ? "tolerant" : "strict");
            print_trace();
        }
        if (results)
            std::fprintf(results, "L%c %zu %.3f %.3f\n", tolerant ? 't' : 's', queries[q].number,
                         f.latencies.back(), f.cpu.back());
        if (results && r)
            for (int k = 0; k < r->get_num_suggs(); ++k)
                std::fprintf(results, "%c %zu %d %u %d\n", tolerant ? 't' : 's', queries[q].number, k,
                             r->get_sugg(k)->get_record_id(), r->get_sugg(k)->get_quality());
        if (!r || r->get_num_suggs() == 0) {
            ++f.empty;
            delete r;
            continue;
        }
        for (int k = 0; k < std::min(5, r->get_num_suggs()); ++k)
            if (r->get_sugg(k)->get_record_id() == queries[q].record) {
                if (k == 0) ++f.top1;
                ++f.top5;
                f.found5[q] = 1;
                break;
            }
        f.top[q] = r->get_sugg(0)->get_record_id();
        for (int fi = 0; fi < kNumFields; ++fi) {
            const char* v = r->get_sugg(0)->get_field_rep(fi);
            f.topStrings[q] += std::string(v ? v : "") + "\t";
        }
        delete r;
    }
    f.seconds = seconds_since(s0);
    // The slowest queries, for --trace.
    std::vector<size_t> order(f.latencies.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return f.latencies[a] > f.latencies[b]; });
    std::printf("slowest queries (%s):", tolerant ? "tolerant" : "strict");
    for (size_t i = 0; i < std::min<size_t>(5, order.size()); ++i)
        std::printf(" %zu (%.1f ms)", order[i], f.latencies[order[i]]);
    std::printf("\n");
    return f;
}

// The pg_trgm figures at one similarity threshold.
struct TrgmFigures {
    double threshold = 0;
    int top1 = 0, top5 = 0, count = 0;
    double seconds = 0;
    std::vector<double> latencies;
};

// The peer: the same records in PostgreSQL, a GIN trigram index per field,
// each query an OR of `%` over its non-empty fields ranked by the sum of their
// similarities, at each threshold over the first numQueries queries. The
// figures, or none with the reason in *note.
std::vector<TrgmFigures> run_pgtrgm(const std::vector<std::string>& values, long records,
                                    const std::vector<Query>& queries, size_t numQueries,
                                    const std::vector<double>& thresholds, std::string* note) {
    std::vector<TrgmFigures> out;
    if (numQueries == 0) {
        *note = "--pg-queries 0";
        return out;
    }
#ifndef QV_HAVE_LIBPQ
    (void)values;
    (void)records;
    (void)queries;
    (void)numQueries;
    (void)thresholds;
    *note = "built without the PostgreSQL client library (Debian libpq-dev)";
    return out;
#else
    PgCluster cluster;
    if (!cluster.start(note, "-c maintenance_work_mem=512MB -c shared_buffers=512MB")) return out;
    PGconn* conn = PQconnectdb(cluster.conninfo().c_str());
    auto fail = [&](const std::string& what) {
        *note = what + ": " + PQerrorMessage(conn);
        PQfinish(conn);
        out.clear();
        return out;
    };
    if (PQstatus(conn) != CONNECTION_OK) return fail("cannot connect");
    auto exec = [&](const std::string& sql) {
        PGresult* r = PQexec(conn, sql.c_str());
        const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
        PQclear(r);
        return ok;
    };
    const auto l0 = Clock::now();
    if (!exec("CREATE EXTENSION pg_trgm") ||
        !exec("CREATE TABLE r(id int, first text, last text, street text, postcode text)"))
        return fail("cannot create the table");
    if (!pg_copy_rows(conn, "r", records, [&](long i) {
            std::string row = std::to_string(i + 1);
            for (int f = 0; f < kNumFields; ++f) row += "\t" + values[size_t(i) * kNumFields + size_t(f)];
            return row + "\n";
        }))
        return fail("COPY");
    for (const char* f : kColumns)
        if (!exec(std::string("CREATE INDEX ON r USING gin (") + f + " gin_trgm_ops)"))
            return fail(std::string("cannot index ") + f);
    if (!exec("ANALYZE r")) return fail("ANALYZE");
    std::printf("pg_trgm: %ld records loaded and indexed in %.1f s\n", records, seconds_since(l0));
    numQueries = std::min(numQueries, queries.size());
    for (double threshold : thresholds) {
        TrgmFigures t;
        t.threshold = threshold;
        if (!exec("SET pg_trgm.similarity_threshold = " + std::to_string(threshold)))
            return fail("SET pg_trgm.similarity_threshold");
        const auto t0 = Clock::now();
        for (size_t q = 0; q < numQueries; ++q) {
            std::string where, rank;
            for (int f = 0; f < kNumFields; ++f) {
                const std::string& text = queries[q].texts[size_t(f)];
                if (text.empty()) continue;
                char* literal = PQescapeLiteral(conn, text.data(), text.size());
                if (!literal) return fail("PQescapeLiteral");
                where += std::string(where.empty() ? "" : " OR ") + kColumns[f] + " % " + literal;
                rank += std::string(rank.empty() ? "" : " + ") + "similarity(" + kColumns[f] + ", " +
                        literal + ")";
                PQfreemem(literal);
            }
            const std::string sql =
                "SELECT id FROM r WHERE " + where + " ORDER BY " + rank + " DESC, id LIMIT 5";
            const auto s = Clock::now();
            PGresult* r = PQexec(conn, sql.c_str());
            t.latencies.push_back(seconds_since(s) * 1000.0);
            if (PQresultStatus(r) != PGRES_TUPLES_OK) {
                PQclear(r);
                return fail("query");
            }
            for (int i = 0; i < PQntuples(r); ++i)
                if (uint32_t(std::strtoul(PQgetvalue(r, i, 0), nullptr, 10)) == queries[q].record) {
                    if (i == 0) ++t.top1;
                    ++t.top5;
                    break;
                }
            PQclear(r);
        }
        t.seconds = seconds_since(t0);
        t.count = int(numQueries);
        out.push_back(t);
    }
    PQfinish(conn);
    return out;
#endif
}

// The street method's files in dir: the suffixes and their abbreviations,
// the abbreviations as aliases of the full suffixes, a grammar of a stem of
// one word with or without a suffix. The build options naming them.
std::string street_files(const std::string& dir) {
    static const char* const kAbbrev[] = {"St", "Ave", "Rd", "Ln", "Dr", "Wy", "Ct", "Pl"};
    std::ofstream affixes(dir + "/street.affixes"), aliases(dir + "/street.affix_aliases");
    for (int i = 0; i < 8; ++i) {
        affixes << kPersonSuffixes[i] << '\n' << kAbbrev[i] << '\n';
        aliases << kPersonSuffixes[i] << '\t' << kAbbrev[i] << '\n';
    }
    std::ofstream(dir + "/street.grammar") << "STEM AFFIX\nSTEM\n";
    return "-affix_file " + dir + "/street.affixes -grammar_file " + dir +
           "/street.grammar -affix_alias_file " + dir + "/street.affix_aliases";
}

// One field's approximate lookups of the queries' texts alone.
struct LookupFigures {
    double qps = 0;
    double top1 = 0;  // share whose best candidates hold the query's record
    double top5 = 0;  // share whose query record is among the best five records
};

LookupFigures field_lookups(DastSession& session, const std::vector<Query>& queries, int field,
                            AceReporter* rep) {
    auto* base = session.get_field(field)->get_base_field();
    int looked = 0, first = 0, five = 0;
    const auto p0 = Clock::now();
    for (const Query& q : queries) {
        const std::string& text = q.texts[size_t(field)];
        if (text.empty()) continue;
        ++looked;
        std::unique_ptr<TeraScanGraph> g(
            base->full_scan_resolve(DastOptions::APPROX, text.c_str(), nullptr, false, 0, rep));
        // The best quality of every record over the edges; the query's
        // record's rank is the number of records rated above it.
        std::unordered_map<unsigned, int> best;
        for (int n = 0; g && n < g->num_nodes; ++n)
            for (const TeraScanGraph::Edge* e = g->nodes[n].edges; e; e = e->next)
                for (const TeraCandGroup* grp = e->result ? e->result->groups : nullptr; grp; grp = grp->next)
                    for (const TeraCand* c = grp->head; c; c = c->next) {
                        const unsigned* v = nullptr;
                        const int k = c->get_infos(&v);
                        for (int i = 0; i < k; ++i) {
                            auto [it, added] = best.emplace(v[i], grp->quality);
                            if (!added) it->second = std::max(it->second, int(grp->quality));
                        }
                    }
        const auto mine = best.find(q.record);
        if (mine == best.end()) continue;
        const int own = mine->second;
        const long above =
            std::count_if(best.begin(), best.end(), [&](const auto& p) { return p.second > own; });
        first += above == 0;
        five += above < 5;
    }
    const double seconds = seconds_since(p0);
    LookupFigures out;
    out.qps = seconds > 0 ? looked / seconds : 0;
    out.top1 = looked > 0 ? double(first) / looked : 0;
    out.top5 = looked > 0 ? double(five) / looked : 0;
    return out;
}

// ---- --growth: the same benchmark at several record counts ----

// The key=value pairs of a line ("name k=v k=v ...").
std::map<std::string, std::string> line_keys(const std::string& line) {
    std::map<std::string, std::string> out;
    size_t at = 0;
    while (at < line.size()) {
        const size_t blank = line.find(' ', at);
        const std::string word = line.substr(at, blank == std::string::npos ? std::string::npos : blank - at);
        const size_t eq = word.find('=');
        if (eq != std::string::npos) out[word.substr(0, eq)] = word.substr(eq + 1);
        if (blank == std::string::npos) break;
        at = blank + 1;
    }
    return out;
}

// Runs this program once per record count, each in a process of its own (so
// that its peak memory is its own and a size's memory is given back before
// the next), with the other arguments passed on and the scan, the peer and
// the free-form passes left out unless asked for. Prints the child's output,
// then one line per size and the ratio per 10x records between neighbouring
// sizes and from the first to the last: (v2 / v1) ^ (1 / log10(n2 / n1)).
int run_growth(const std::vector<long>& sizes, const std::vector<std::string>& passOn) {
    std::string common;
    bool scan = false, pg = false, flex = false;
    for (const std::string& a : passOn) {
        scan |= a == "--scan";
        pg |= a == "--pg-queries";
        flex |= a == "--flex-queries";
        common += " '" + a + "'";
    }
    if (!scan) common += " --scan 0";
    if (!pg) common += " --pg-queries 0";
    if (!flex) common += " --flex-queries 0";
    const char* const kKeys[] = {
        "build_s",      "make_s",          "access_s",        "build_krps",          "peak_mb",
        "p50_ms",       "p99_ms",          "cpu_p50_ms",      "cpu_p99_ms",          "qps",
        "top5",         "tolerant_p50_ms", "tolerant_p99_ms", "tolerant_cpu_p50_ms", "tolerant_cpu_p99_ms",
        "tolerant_qps", "tolerant_top5"};
    // This program's own path (popen's shell would read /proc/self/exe as its own).
    std::error_code ec;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    if (ec || self.empty() || self.find('\'') != std::string::npos) return 8;
    std::vector<std::map<std::string, std::string>> rows;
    for (long n : sizes) {
        const std::string command = "'" + self + "' --records " + std::to_string(n) + common;
        std::printf("growth: %s\n", command.c_str());
        std::fflush(stdout);
        FILE* p = popen(command.c_str(), "r");
        if (!p) return 8;
        std::map<std::string, std::string> row;
        char buf[8192];
        while (std::fgets(buf, sizeof buf, p)) {
            std::string line = buf;
            std::fputs(buf, stdout);
            while (!line.empty() && line.back() == '\n') line.pop_back();
            if (line.rfind("session_search ", 0) == 0 || line.rfind("session_search_scale ", 0) == 0)
                for (const auto& [k, v] : line_keys(line)) row[k] = v;
        }
        std::fflush(stdout);
        if (pclose(p) != 0 || row.empty()) {
            std::fprintf(stderr, "growth: the run at %ld records failed\n", n);
            return 8;
        }
        row["records"] = std::to_string(n);
        rows.push_back(row);
    }
    for (const auto& row : rows) {
        std::printf("growth records=%s", row.at("records").c_str());
        for (const char* k : kKeys) std::printf(" %s=%s", k, row.count(k) ? row.at(k).c_str() : "n/a");
        std::printf("\n");
    }
    auto ratio = [&](const std::map<std::string, std::string>& a,
                     const std::map<std::string, std::string>& b) {
        const double n1 = std::atof(a.at("records").c_str()), n2 = std::atof(b.at("records").c_str());
        std::printf("growth_per_10x from=%s to=%s", a.at("records").c_str(), b.at("records").c_str());
        for (const char* k : kKeys) {
            if (std::strstr(k, "top5")) continue;
            const double v1 = a.count(k) ? std::atof(a.at(k).c_str()) : 0;
            const double v2 = b.count(k) ? std::atof(b.at(k).c_str()) : 0;
            if (v1 > 0 && v2 > 0 && n2 > n1)
                std::printf(" %s=%.2f", k, std::pow(v2 / v1, 1.0 / std::log10(n2 / n1)));
            else
                std::printf(" %s=n/a", k);
        }
        std::printf("\n");
    };
    for (size_t i = 1; i < rows.size(); ++i) ratio(rows[i - 1], rows[i]);
    if (rows.size() > 2) ratio(rows.front(), rows.back());
    return 0;
}

}  // namespace

// --flex-show Q: the free-form text Q's time analysis and suggestions.
int gFlexShow = -1;

// One pass of free-form searches: each text goes to the flex session's free
// field alone ("any", the last of its fields) with the given combination.
// top5 counts the texts whose source record is among the first five.
SearchFigures run_flex(DastSession& session, const std::vector<std::string>& texts,
                       const std::vector<uint32_t>& sources, const char* combination, int parts,
                       FILE* detail = nullptr) {
    SearchFigures f;
    f.found5.assign(texts.size(), 0);
    DastParallelResource::set_flexform_collect_parts(parts);
    session.switch_active_combination(combination);
    const int n = session.num_fields();
    const auto s0 = Clock::now();
    for (size_t q = 0; q < texts.size(); ++q) {
        std::vector<const char*> fieldTexts(size_t(n), ""), modes(size_t(n), "empty");
        fieldTexts[size_t(n - 1)] = texts[q].c_str();
        modes[size_t(n - 1)] = "approx";
        DareMultiQuery mq(n, fieldTexts.data(), modes.data());
        if (int(q) == gFlexShow) time_analysis_switch(1, 0);
        const auto t = Clock::now();
        const double c = thread_cpu_ms();
        DastResult* r = session.search(&mq, false);
        f.latencies.push_back(seconds_since(t) * 1000.0);
        f.cpu.push_back(thread_cpu_ms() - c);
        if (int(q) == gFlexShow) {
            std::printf("time analysis of text %zu (%s, source %u): %s\n", q, combination, sources[q],
                        texts[q].c_str());
            print_trace();
            for (int k = 0; r && k < r->get_num_suggs(); ++k) {
                const DastSuggestion* g = r->get_sugg(k);
                std::printf("  %d: record %u quality %d:", k, g->get_record_id(), g->get_quality());
                for (int i = 0; i < n; ++i)
                    std::printf(" |%s(%d)", g->get_field_rep(i) ? g->get_field_rep(i) : "",
                                g->get_field_quality(i));
                std::printf("\n");
            }
        }
        if (!r || r->get_num_suggs() == 0) ++f.empty;
        for (int k = 0; r && k < std::min(5, r->get_num_suggs()); ++k)
            if (r->get_sugg(k)->get_record_id() == sources[q]) {
                if (k == 0) ++f.top1;
                ++f.top5;
                f.found5[q] = 1;
                break;
            }
        // --flex-detail: per text its source and every suggestion (record,
        // quality), for bench/flex_misses.py to split the misses by cause.
        if (detail) {
            std::fprintf(detail, "Q %s %zu %u %.3f %.3f\t%s\n", combination, q, sources[q],
                         f.latencies.back(), f.cpu.back(), texts[q].c_str());
            for (int k = 0; r && k < r->get_num_suggs(); ++k)
                std::fprintf(detail, "S %s %zu %d %u %d\n", combination, q, k,
                             r->get_sugg(k)->get_record_id(), r->get_sugg(k)->get_quality());
        }
        delete r;
    }
    f.seconds = seconds_since(s0);
    DastParallelResource::set_flexform_collect_parts(1);
    return f;
}

namespace {

// The figures of one free-form peer over one set of texts.
struct PeerFigures {
    bool ok = false;
    std::string note;  // why there are none
    int top1 = 0, top5 = 0, count = 0;
    int timeouts = 0;  // queries stopped by the statement timeout (misses)
    double seconds = 0;
    std::vector<double> latencies;  // ms per query, timed by the client

    double share(int n) const { return count > 0 ? double(n) / double(count) : 0; }
    double qps() const { return seconds > 0 ? double(count) / seconds : 0; }
};

// The words of a text, split at blanks.
std::vector<std::string> text_words(const std::string& text) {
    std::vector<std::string> out;
    for (size_t at = 0; at < text.size();) {
        const size_t blank = text.find(' ', at);
        const size_t end = blank == std::string::npos ? text.size() : blank;
        if (end > at) out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// A record's values joined by blanks: the one text both peers search.
std::string record_line(const std::vector<std::string>& values, long r) {
    std::string line;
    for (int f = 0; f < kNumFields; ++f) {
        const std::string& v = values[size_t(r) * kNumFields + size_t(f)];
        if (!v.empty()) line += (line.empty() ? "" : " ") + v;
    }
    return line;
}

// Counts the source among the first five ids of one answer.
void count_answer(const std::vector<uint32_t>& ids, uint32_t source, PeerFigures* f) {
    for (size_t i = 0; i < ids.size() && i < 5; ++i)
        if (ids[i] == source) {
            if (i == 0) ++f->top1;
            ++f->top5;
            break;
        }
}

#ifdef QV_HAVE_SQLITE
// SQLite FTS5 over each record's values joined, in memory; a query is the OR
// of its words (each a quoted FTS5 string, bound as a parameter) ranked by
// bm25, five rows. One figure per text set, the first n texts of each.
std::vector<PeerFigures> fts5_peer(const std::vector<std::string>& values, long records,
                                   const std::vector<const std::vector<std::string>*>& textSets,
                                   const std::vector<size_t>& counts, const std::vector<uint32_t>& sources) {
    std::vector<PeerFigures> out(textSets.size());
    auto fail = [&](const std::string& why) {
        for (PeerFigures& f : out) f = PeerFigures{}, f.note = why;
        return out;
    };
    sqlite3* db = nullptr;
    if (sqlite3_open(":memory:", &db) != SQLITE_OK) {
        sqlite3_close(db);
        return fail("sqlite3_open failed");
    }
    struct Close {
        sqlite3* db;
        ~Close() { sqlite3_close(db); }
    } closer{db};
    char* err = nullptr;
    if (sqlite3_exec(db, "CREATE VIRTUAL TABLE f USING fts5(line); BEGIN;", nullptr, nullptr, &err) !=
        SQLITE_OK) {
        const std::string why = std::string("FTS5 not available: ") + (err ? err : "");
        sqlite3_free(err);
        return fail(why);
    }
    const auto l0 = Clock::now();
    sqlite3_stmt* ins = nullptr;
    if (sqlite3_prepare_v2(db, "INSERT INTO f(rowid, line) VALUES(?1, ?2)", -1, &ins, nullptr) != SQLITE_OK)
        return fail("cannot prepare the insert");
    for (long r = 0; r < records; ++r) {
        const std::string line = record_line(values, r);
        sqlite3_bind_int64(ins, 1, sqlite3_int64(r + 1));
        sqlite3_bind_text(ins, 2, line.c_str(), int(line.size()), SQLITE_TRANSIENT);
        const int rc = sqlite3_step(ins);
        sqlite3_reset(ins);
        if (rc != SQLITE_DONE) {
            sqlite3_finalize(ins);
            return fail("insert failed");
        }
    }
    sqlite3_finalize(ins);
    if (sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr) != SQLITE_OK) return fail("COMMIT failed");
    std::printf("FTS5: %ld records loaded and indexed in %.1f s\n", records, seconds_since(l0));
    sqlite3_stmt* sel = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT rowid FROM f WHERE f MATCH ?1 ORDER BY bm25(f) LIMIT 5", -1, &sel,
                           nullptr) != SQLITE_OK)
        return fail("cannot prepare the search");
    for (size_t s = 0; s < textSets.size(); ++s) {
        PeerFigures& f = out[s];
        const size_t n = std::min(counts[s], textSets[s]->size());
        const auto t0 = Clock::now();
        for (size_t q = 0; q < n; ++q) {
            // Every word a string of its own: a quote inside is doubled, so
            // no query text reads as FTS5 syntax.
            std::string match;
            for (const std::string& w : text_words((*textSets[s])[q])) {
                std::string quoted = "\"";
                for (char c : w) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
                match += (match.empty() ? "" : " OR ") + quoted + "\"";
            }
            std::vector<uint32_t> ids;
            const auto t = Clock::now();
            if (!match.empty()) {
                sqlite3_bind_text(sel, 1, match.c_str(), int(match.size()), SQLITE_TRANSIENT);
                while (sqlite3_step(sel) == SQLITE_ROW) ids.push_back(uint32_t(sqlite3_column_int64(sel, 0)));
                sqlite3_reset(sel);
            }
            f.latencies.push_back(seconds_since(t) * 1000.0);
            count_answer(ids, sources[q], &f);
        }
        f.seconds = seconds_since(t0);
        f.count = int(n);
        f.ok = true;
    }
    sqlite3_finalize(sel);
    return out;
}
#endif

#ifdef QV_HAVE_LIBPQ
// PostgreSQL pg_trgm on a throwaway cluster over one column of each record's
// values joined, a GIN trigram index; a query is `line % $1` ranked by
// similarity(line, $1), five rows, the text bound as the statement's
// parameter. Text set s runs at similarity threshold thresholds[s]; a query
// running longer than timeoutMs is stopped by the server and counts as a
// miss (0: no limit).
std::vector<PeerFigures> pgtrgm_line_peer(const std::vector<std::string>& values, long records,
                                          const std::vector<const std::vector<std::string>*>& textSets,
                                          const std::vector<size_t>& counts,
                                          const std::vector<double>& thresholds,
                                          const std::vector<uint32_t>& sources, int timeoutMs) {
    std::vector<PeerFigures> out(textSets.size());
    std::string note;
    auto fail = [&](const std::string& why) {
        for (PeerFigures& f : out) f = PeerFigures{}, f.note = why;
        return out;
    };
    PgCluster cluster;
    if (!cluster.start(&note, "-c maintenance_work_mem=512MB -c shared_buffers=512MB")) return fail(note);
    PGconn* conn = PQconnectdb(cluster.conninfo().c_str());
    struct Finish {
        PGconn* c;
        ~Finish() { PQfinish(c); }
    } finisher{conn};
    if (PQstatus(conn) != CONNECTION_OK) return fail(std::string("cannot connect: ") + PQerrorMessage(conn));
    auto exec = [&](const std::string& sql) {
        PGresult* r = PQexec(conn, sql.c_str());
        const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
        if (!ok) note = sql + ": " + PQerrorMessage(conn);
        PQclear(r);
        return ok;
    };
    const auto l0 = Clock::now();
    if (!exec("CREATE EXTENSION pg_trgm") || !exec("CREATE TABLE r(id int, line text)")) return fail(note);
    if (!pg_copy_rows(conn, "r", records,
                      [&](long r) { return std::to_string(r + 1) + "\t" + record_line(values, r) + "\n"; }))
        return fail(std::string("COPY: ") + PQerrorMessage(conn));
    if (!exec("CREATE INDEX ON r USING gin (line gin_trgm_ops)") || !exec("ANALYZE r")) return fail(note);
    std::printf("pg_trgm (one column): %ld records loaded and indexed in %.1f s\n", records,
                seconds_since(l0));
    PGresult* prep = PQprepare(
        conn, "q", "SELECT id FROM r WHERE line % $1 ORDER BY similarity(line, $1) DESC, id LIMIT 5", 1,
        nullptr);
    const bool prepOk = PQresultStatus(prep) == PGRES_COMMAND_OK;
    PQclear(prep);
    if (!prepOk) return fail(std::string("PREPARE: ") + PQerrorMessage(conn));
    for (size_t s = 0; s < textSets.size(); ++s) {
        PeerFigures& f = out[s];
        char set[80];
        std::snprintf(set, sizeof set, "SET pg_trgm.similarity_threshold = %.3f", thresholds[s]);
        if (!exec(set) || !exec("SET statement_timeout = " + std::to_string(timeoutMs))) return fail(note);
        const size_t n = std::min(counts[s], textSets[s]->size());
        const auto t0 = Clock::now();
        for (size_t q = 0; q < n; ++q) {
            const char* params[1] = {(*textSets[s])[q].c_str()};
            const auto t = Clock::now();
            PGresult* r = PQexecPrepared(conn, "q", 1, params, nullptr, nullptr, 0);
            f.latencies.push_back(seconds_since(t) * 1000.0);
            if (PQresultStatus(r) != PGRES_TUPLES_OK) {
                const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
                const bool cancelled = state && std::strcmp(state, "57014") == 0;
                PQclear(r);
                if (!cancelled) return fail(std::string("query: ") + PQerrorMessage(conn));
                ++f.timeouts;
                continue;
            }
            std::vector<uint32_t> ids;
            for (int i = 0; i < PQntuples(r); ++i)
                ids.push_back(uint32_t(std::strtoul(PQgetvalue(r, i, 0), nullptr, 10)));
            PQclear(r);
            count_answer(ids, sources[q], &f);
        }
        f.seconds = seconds_since(t0);
        f.count = int(n);
        f.ok = true;
    }
    return out;
}
#endif

// The free-form peers over the free-form and the long texts: their lines
// beside the session's and the last line's keys (n/a where a peer is
// missing). The long texts of a few hundred words share only a small part of
// their trigrams with any record, so pg_trgm searches them from a lower
// threshold (regionThreshold) and over fewer of them (regionCount).
std::string flex_peers(const std::vector<std::string>& values, long records,
                       const std::vector<std::string>& freeTexts, const std::vector<std::string>& longTexts,
                       const std::vector<uint32_t>& sources, size_t freeCount, size_t regionCount,
                       double regionThreshold, const SearchFigures& flex1, const SearchFigures& region1) {
    const std::vector<const std::vector<std::string>*> sets = {&freeTexts, &longTexts};
    std::vector<PeerFigures> trgm(2), fts(2);
    // No texts to answer (--flex-queries 0, as in --growth): the peers' tables are not loaded.
    if (freeCount == 0 || (freeTexts.empty() && longTexts.empty()))
        trgm[0].note = trgm[1].note = fts[0].note = fts[1].note =
            freeCount == 0 ? "--flex-peer-queries 0" : "--flex-queries 0";
    else {
#ifdef QV_HAVE_LIBPQ
        trgm = pgtrgm_line_peer(values, records, sets, {freeCount, regionCount}, {0.3, regionThreshold},
                                sources, 10000);
#else
        trgm[0].note = trgm[1].note = "built without the PostgreSQL client library (Debian libpq-dev)";
#endif
#ifdef QV_HAVE_SQLITE
        fts = fts5_peer(values, records, sets, {freeCount, regionCount}, sources);
#else
        fts[0].note = fts[1].note = "built without SQLite (Debian libsqlite3-dev)";
#endif
    }
    // The session's share over the same first texts, to set beside a peer.
    auto session_top5 = [](const SearchFigures& s, int n) {
        int k = 0;
        for (int q = 0; q < n && size_t(q) < s.found5.size(); ++q) k += s.found5[size_t(q)];
        return n > 0 ? double(k) / n : 0.0;
    };
    const char* const setNames[] = {"free form", "inside 200 words"};
    const char* const peerNames[] = {"pg_trgm (one column)", "FTS5"};
    for (int s = 0; s < 2; ++s)
        for (int p = 0; p < 2; ++p) {
            const PeerFigures& f = p == 0 ? trgm[size_t(s)] : fts[size_t(s)];
            if (!f.ok) {
                std::printf("%s, %s: not measured: %s\n", peerNames[p], setNames[s], f.note.c_str());
                continue;
            }
            std::printf(
                "%s, %s: %.2f queries/s, p50 %.1f ms, p99 %.1f ms, top1 %.4f, top5 %.4f over the first %d "
                "texts, %d stopped after 10 s (session over them: top5 %.4f)\n",
                peerNames[p], setNames[s], f.qps(), percentile(f.latencies, 0.5),
                percentile(f.latencies, 0.99), f.share(f.top1), f.share(f.top5), f.count, f.timeouts,
                session_top5(s == 0 ? flex1 : region1, f.count));
        }
    auto key = [](const char* name, const PeerFigures& f, bool qps) {
        char buf[96];
        if (!f.ok)
            std::snprintf(buf, sizeof buf, " %s=n/a", name);
        else
            std::snprintf(buf, sizeof buf, qps ? " %s=%.2f" : " %s=%.4f", name,
                          qps ? f.qps() : f.share(f.top5));
        return std::string(buf);
    };
    return key("flex_pgtrgm_top5", trgm[0], false) + key("flex_pgtrgm_qps", trgm[0], true) +
           key("flex_fts5_top5", fts[0], false) + key("flex_fts5_qps", fts[0], true) +
           key("region_pgtrgm_top5", trgm[1], false) + key("region_fts5_top5", fts[1], false);
}

}  // namespace

// "KEY VALUE" as a configuration line: the first blank becomes a TAB.
std::string tab_line(std::string s) {
    const size_t blank = s.find(' ');
    if (blank != std::string::npos) s[blank] = '\t';
    return s;
}

int main(int argc, char** argv) {
    long records = 1000000;
    int numQueries = 2000, numScan = 100;
    std::string keep, resultsFile;
    int trace = -1;  // a query whose time analysis is printed (kTraceAll: every query's)
    bool reuse = false;
    bool pcodeMethod = false;   // the postcode field on the postcode method
    bool streetMethod = false;  // the street field on the street method
    bool houseNumbers = true;   // street values end in a house number
    int streetMin = -1;         // the street field's recall threshold; -1: the edit method's default
    int streetMaxDist = 40;     // the street field's distance below its best candidate (255: none)
    int plusWeight = 0, tolerantMin = 150, tolerantDist = 50;  // the tolerant combination
    size_t pgQueries = 500;                                    // queries the peer answers
    size_t flexQueries = 500;                                  // queries of the free-form passes
    size_t flexPeerQueries = 200;                              // free-form texts the free-form peers answer
    size_t regionPeerQueries = 20;                             // long texts the free-form peers answer
    double regionPeerThreshold = 0.3;  // pg_trgm's similarity threshold for the long texts
    bool flexFourParts = true;         // the free-form passes with 4 collection parts too
    std::string flexDetailFile;        // every free-form suggestion, for bench/flex_misses.py
    // Lines added to the free-form combinations' FLEX_CONFIG block
    // (--flex-setting "KEY VALUE") and to an output field's block
    // (--flex-output FIELD "KEY VALUE"), to try settings without a rebuild.
    std::vector<std::string> flexSettingLines;
    std::vector<std::pair<std::string, std::string>> flexOutputLines;
    bool flexWholeValues = false;     // --flex-whole-values: shuffle the values, not their words
    bool flexStreetWords = false;     // --flex-street-words: the free form finds street words one by one
    bool flexStreetScan = false;      // --flex-street-scan: ... and its whole values by the scan too
    std::string flexWordsOptions;     // --flex-words-options TEXT: the words field's recall options
    std::string flexPasses = "both";  // --flex-passes free|long|both: which free-form passes run
    int threads = 1;                  // the build's worker threads
    bool buildPhases = false;         // --build-phases: each build section's time and memory
    std::string queryNumbers;         // --query-numbers FILE: only these of the drawn queries
    bool tolerantOnly = false;        // --tolerant-only: the tolerant pass alone, then the end
    std::string profilerFifos;        // --profiler-control CTL[,ACK]: sampling on for the tolerant pass
    // --growth [--growth-sizes N,N,...]: one run per record count (100k, 1M,
    // 4M and 10M by default), the other arguments passed on.
    {
        bool growth = false;
        std::string alone;  // an option that names one run's files
        std::vector<long> sizes = {100000, 1000000, 4000000, 10000000};
        std::vector<std::string> passOn;
        for (int i = 1; i < argc; ++i) {
            const std::string a = argv[i];
            if (a == "--growth")
                growth = true;
            else if (a == "--growth-sizes" && i + 1 < argc) {
                sizes.clear();
                for (const char* at = argv[++i]; *at;) {
                    char* end = nullptr;
                    const long n = std::strtol(at, &end, 10);
                    if (end == at || n < 10) return 2;
                    sizes.push_back(n);
                    at = *end == ',' ? end + 1 : end;
                }
            } else if (a == "--records" && i + 1 < argc)
                ++i;
            else if (a == "--keep" || a == "--reuse" || a == "--results" || a == "--trace")
                alone = a;
            else
                passOn.push_back(a);
        }
        if (growth && !alone.empty()) {
            std::fprintf(stderr, "%s does not go with --growth\n", alone.c_str());
            return 2;
        }
        if (growth) return sizes.empty() ? 2 : run_growth(sizes, passOn);
    }
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--records" && i + 1 < argc)
            records = std::atol(argv[++i]);
        else if (a == "--queries" && i + 1 < argc)
            numQueries = std::atoi(argv[++i]);
        else if (a == "--scan" && i + 1 < argc)
            numScan = std::atoi(argv[++i]);
        else if (a == "--keep" && i + 1 < argc)
            keep = argv[++i];
        else if (a == "--street-min" && i + 1 < argc)
            streetMin = std::atoi(argv[++i]);
        else if (a == "--plus-weight" && i + 1 < argc)
            plusWeight = std::atoi(argv[++i]);
        else if (a == "--tolerant-min" && i + 1 < argc)
            tolerantMin = std::atoi(argv[++i]);
        else if (a == "--tolerant-dist" && i + 1 < argc)
            tolerantDist = std::atoi(argv[++i]);
        else if (a == "--pg-queries" && i + 1 < argc)
            pgQueries = size_t(std::atol(argv[++i]));
        else if (a == "--street-max-dist" && i + 1 < argc)
            streetMaxDist = std::atoi(argv[++i]);
        else if (a == "--results" && i + 1 < argc)
            resultsFile = argv[++i];
        else if (a == "--flex-queries" && i + 1 < argc)
            flexQueries = size_t(std::atol(argv[++i]));
        else if (a == "--flex-peer-queries" && i + 1 < argc)
            flexPeerQueries = size_t(std::atol(argv[++i]));
        else if (a == "--region-peer-queries" && i + 1 < argc)
            regionPeerQueries = size_t(std::atol(argv[++i]));
        else if (a == "--region-peer-threshold" && i + 1 < argc)
            regionPeerThreshold = std::atof(argv[++i]);
        else if (a == "--flex-detail" && i + 1 < argc)
            flexDetailFile = argv[++i];
        else if (a == "--flex-passes" && i + 1 < argc)
            flexPasses = argv[++i];
        else if (a == "--flex-setting" && i + 1 < argc)
            flexSettingLines.push_back(tab_line(argv[++i]));
        else if (a == "--flex-output" && i + 2 < argc) {
            const std::string field = argv[++i];
            flexOutputLines.emplace_back(field, tab_line(argv[++i]));
        } else if (a == "--flex-whole-values")
            flexWholeValues = true;
        else if (a == "--flex-street-words")
            flexStreetWords = true;
        else if (a == "--flex-street-scan")
            flexStreetWords = flexStreetScan = true;
        else if (a == "--flex-words-options" && i + 1 < argc)
            flexWordsOptions = argv[++i];
        else if (a == "--flex-show" && i + 1 < argc)
            gFlexShow = std::atoi(argv[++i]);
        else if (a == "--flex-one-part")
            flexFourParts = false;
        else if (a == "--threads" && i + 1 < argc)
            threads = std::atoi(argv[++i]);
        else if (a == "--reuse")
            reuse = true;
        else if (a == "--build-phases")
            buildPhases = true;
        else if (a == "--query-numbers" && i + 1 < argc)
            queryNumbers = argv[++i];
        else if (a == "--tolerant-only")
            tolerantOnly = true;
        else if (a == "--profiler-control" && i + 1 < argc)
            profilerFifos = argv[++i];
        else if (a == "--postcode-method")
            pcodeMethod = true;
        else if (a == "--street-method")
            streetMethod = true, houseNumbers = false;
        else if (a == "--no-house-numbers")
            houseNumbers = false;
        else if (a == "--trace" && i + 1 < argc) {
            ++i;
            trace = std::strcmp(argv[i], "all") == 0 ? kTraceAll : std::atoi(argv[i]);
        } else if (a == "--trace-switch" && i + 1 < argc) {
            // NAME or NAME=VALUE (a record id for FLEXFORM_VERBOSE).
            std::string name = argv[++i];
            int v = 1;
            if (const size_t eq = name.find('='); eq != std::string::npos) {
                v = std::atoi(name.c_str() + eq + 1);
                name.resize(eq);
            }
            AceTracer::set(name.c_str(), v);
        } else {
            std::fprintf(
                stderr,
                "usage: %s [--records N] [--queries Q] [--scan S] [--street-min Q] [--keep DIR] [--reuse] "
                "[--trace I] [--plus-weight P] [--tolerant-min Q] [--tolerant-dist D] [--pg-queries N] "
                "[--results FILE] [--street-max-dist D] [--postcode-method] [--street-method] "
                "[--no-house-numbers] [--flex-queries N] [--flex-peer-queries N] [--region-peer-queries N] "
                "[--region-peer-threshold T] [--flex-detail FILE] [--flex-one-part] [--flex-passes "
                "free|long|both] [--flex-setting \"KEY VALUE\"] [--flex-output FIELD \"KEY VALUE\"] "
                "[--flex-whole-values] [--flex-street-words] [--flex-street-scan] "
                "[--flex-words-options TEXT] [--flex-show Q] [--threads T] [--trace-switch NAME] "
                "[--build-phases] [--query-numbers FILE] [--tolerant-only] [--profiler-control CTL[,ACK]] "
                "[--growth [--growth-sizes N,...]]\n",
                argv[0]);
            return 2;
        }
    }
    if (records < 10 || numQueries < 1 || streetMin < -1 || streetMin > 255 || streetMaxDist < 0 ||
        streetMaxDist > 255 || DastParallelResource::set_build_worker_threads(threads) < 0)
        return 2;

    // ---- Records ----
    std::mt19937_64 rng(20261215);
    std::vector<std::string> values;
    if (!person_records(records, rng, houseNumbers, &values)) return 1;
    auto value = [&](long r, int f) -> std::string& { return values[size_t(r) * kNumFields + size_t(f)]; };
    const std::string dir =
        keep.empty()
            ? (std::filesystem::temp_directory_path() / ("session_search." + std::to_string(getpid())))
                  .string()
            : keep;
    std::filesystem::create_directories(dir);
    const std::string data = dir + "/records.tsv";
    const std::string baseFile = dir + "/base.bin";
    const std::string countFile = dir + "/records.count";
    const int numBaseFields = flexStreetWords ? kStreetWords + 1 : kNumFields;
    std::vector<std::string> accessFiles;
    for (int f = 0; f < numBaseFields; ++f) accessFiles.push_back(dir + "/" + kBaseFields[f] + ".acc");
    PhaseReporter phases;
    AceReporter* rep = AceReporter::null();
    bool reused = false;
    if (reuse && !keep.empty()) {
        std::ifstream in(countFile);
        long kept = 0;
        int keptMin = -1, keptPcode = -1, keptStreet = -1, keptDist = -1, keptWords = 0;
        reused = (in >> kept >> keptMin >> keptPcode >> keptStreet >> keptDist) && kept == records &&
                 keptMin == streetMin && keptPcode == int(pcodeMethod) &&
                 keptStreet == int(streetMethod) + 2 * int(houseNumbers) && keptDist == streetMaxDist &&
                 std::filesystem::exists(baseFile);
        // A count file from before --flex-street-words ends here: no words field.
        if (!(in >> keptWords)) keptWords = 0;
        reused = reused && keptWords == int(flexStreetWords);
    }
    double buildSeconds = 0, makeSeconds = 0, buildCpuSeconds = 0;
    if (!reused) {
        {
            std::ofstream out(data);
            for (long r = 0; r < records; ++r) {
                out << value(r, 0) << '\t' << value(r, 1) << '\t' << value(r, 2) << '\t' << value(r, 3);
                if (flexStreetWords) out << '\t' << value(r, 2);
                out << '\n';
            }
        }

        // ---- Build ----
        auto* built = new DastBase(kBaseFields, numBaseFields, nullptr, data.c_str(), dir.c_str(), "utf-8", 0,
                                   0, "1.0", 0, 0);
        for (int fi = 0; fi < numBaseFields; ++fi) {
            const char* f = kBaseFields[fi];
            // The words method finds single words in its own string storage
            // (a field of the basic feature set).
            const char* storage =
                fi == kStreetWords ? "basic|changing|full|indexed" : "advanced|changing|full|original";
            if (built->assign(f, storage, 10, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, -1, AceReporter::standard_reporter(), 0) < 0)
                return 3;
            if (fi == kStreetWords) {
                auto* words = new DimeWordsMethod;
                if (words->configure_build_options("-single_hits", qv_ascii_glob_map()) < 0) return 3;
                if (!flexWordsOptions.empty() &&
                    words->configure_recall_options(flexWordsOptions.c_str()) < 0)
                    return 3;
                if (built->configure_field(f, words) < 0) return 3;
                continue;
            }
            if (pcodeMethod && std::strcmp(f, "POSTCODE") == 0) {
                auto* pcode = new DimePostCodeMethod;
                if (pcode->configure_build_options("", qv_ascii_glob_map()) < 0) return 3;
                if (built->configure_field(f, pcode) < 0) return 3;
                continue;
            }
            if (streetMethod && std::strcmp(f, "STREET") == 0) {
                auto* street = new DimeStreetMethod;
                if (street->configure_build_options(street_files(dir).c_str(), nullptr) < 0) return 3;
                if (streetMin >= 0 &&
                    street->configure_recall_options(("-min_value " + std::to_string(streetMin)).c_str()) < 0)
                    return 3;
                if (built->configure_field(f, street) < 0) return 3;
                continue;
            }
            auto* edit = new DimeEditMethod;
            if (edit->configure_build_options("", qv_ascii_glob_map()) < 0) return 3;
            if (std::strcmp(f, "STREET") == 0) {
                std::string options = "-max_dist " + std::to_string(streetMaxDist);
                if (streetMin >= 0) options += " -min_value " + std::to_string(streetMin);
                if (edit->configure_recall_options(options.c_str()) < 0) return 3;
            }
            if (built->configure_field(f, edit) < 0) return 3;
        }
        AceReporter* buildRep = rep;
        if (buildPhases) {
            buildRep = &phases;
            AceReporter::set_progress(1);
        }
        const auto t0 = Clock::now();
        const double cpu0 = process_cpu_s();
        if (built->make(data.c_str(), "NONE", nullptr, nullptr, nullptr, buildRep) < 0) return 4;
        makeSeconds = seconds_since(t0);
        if (built->make_all_access(buildRep) < 0) return 4;
        buildSeconds = seconds_since(t0);
        AceReporter::set_progress(0);
        buildCpuSeconds = process_cpu_s() - cpu0;
        std::printf("built %ld records in %.2f s (base %.2f s, access %.2f s; CPU %.2f s) on %d thread(s)\n",
                    records, buildSeconds, makeSeconds, buildSeconds - makeSeconds, buildCpuSeconds, threads);

        // ---- Saved, to be loaded again (mapped) as a serving process does ----
        if (built->dump(baseFile.c_str(), rep) < 0) return 6;
        for (int f = 0; f < numBaseFields; ++f)
            if (built->dump_access(f, accessFiles[size_t(f)].c_str(), rep) < 0) return 6;
        DastBaseRecall::release(built);
        std::ofstream(countFile) << records << ' ' << streetMin << ' ' << int(pcodeMethod) << ' '
                                 << int(streetMethod) + 2 * int(houseNumbers) << ' ' << streetMaxDist << ' '
                                 << int(flexStreetWords) << '\n';
    }
    const auto l0 = Clock::now();
    auto* base = new DastBase;
    if (base->load(baseFile.c_str(), 1, rep) < 0) return 7;
    for (int f = 0; f < numBaseFields; ++f)
        if (base->load_field_access(kBaseFields[f], accessFiles[size_t(f)].c_str(), 1, rep) < 0) return 7;
    std::printf("loaded (mapped) in %.2f s\n", seconds_since(l0));

    // ---- Session ----
    DastSession session(base, false);
    std::string config = "FIELDS\t{\n";
    for (const char* f : kFields) {
        std::string lower = f;
        for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
        config += "\t" + lower + "\t{\n\t\tBUILD_FIELD\t" + f + "\n\t}\n";
    }
    config += "}\nCOMBINATIONS\t{\n\t" + std::string(kStrict) +
              "\t{\n\t\tNUM_ALTS\t10\n\t\tFIXED_CONFIG\t{\n"
              "\t\t\tLOGIC\t(first&last&street&postcode)\n\t\t}\n\t}\n\t" +
              kTolerant + "\t{\n\t\tNUM_ALTS\t10\n\t\tMIN_CONF\t" + std::to_string(tolerantMin) +
              "\n\t\tMAX_DIST\t" + std::to_string(tolerantDist) +
              "\n\t\tFIXED_CONFIG\t{\n\t\t\tLOGIC\t((first:last:street:postcode))\n\t\t}\n\t}\n}\n";
    // The plus form's blend of average and maximum is a process-wide setting
    // read when a logic is parsed.
    DareLogic::set_plus_weight(plusWeight);
    if (session.config_session(config.c_str(), AceReporter::standard_reporter()) < 0) return 5;
    session.set_num_suggs(10);
    // The ldb list that the exported classes load: the same base and access
    // files (linked under their late-link names) and the configuration as a
    // session template.
    {
        std::ofstream ses(dir + "/bench.people.ses");
        ses << config;
        std::ofstream ldb(dir + "/people.ldb");
        ldb << "main_qvd\tbase.bin\nmain_qvfs";
        for (int f = 0; f < numBaseFields; ++f) {
            const std::string link = std::string("people.") + kBaseFields[f] + ".tera.acc";
            std::error_code ec;
            std::filesystem::remove(dir + "/" + link, ec);
            std::filesystem::create_hard_link(accessFiles[size_t(f)], dir + "/" + link, ec);
            if (ec) std::filesystem::copy_file(accessFiles[size_t(f)], dir + "/" + link, ec);
            if (ec) return 5;
            ldb << "\t" << link;
        }
        ldb << "\nses\tbench.people.ses\n";
    }
    // The free-form session: the same fields and "any", a field on the first
    // name that searches the other three freely; "free" is a flex form over
    // it, "long" the same with region detection.
    DastSession flexSession(base, false);
    {
        std::string flex = "FIELDS\t{\n";
        std::string outputs;
        for (int fi = 0; fi < numBaseFields; ++fi) {
            const char* f = kBaseFields[fi];
            std::string lower = f;
            for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
            if (fi < kNumFields) flex += "\t" + lower + "\t{\n\t\tBUILD_FIELD\t" + f + "\n\t}\n";
            if (flexStreetWords && !flexStreetScan && fi == 2) continue;
            outputs += std::string("\t\t\t\t") + f + "\t{\n\t\t\t\t\tEVALUATION\tPRIMARY\n";
            for (const auto& [field, line] : flexOutputLines)
                if (field == f) outputs += "\t\t\t\t\t" + line + "\n";
            outputs += "\t\t\t\t}\n";
        }
        std::string settings;
        for (const std::string& line : flexSettingLines) settings += "\t\t\t" + line + "\n";
        // With the street words "any" is built on them and finds them word by
        // word (their hits amortized over the words), the whole values of
        // every other field by the scan of the text.
        if (flexStreetWords)
            flex += std::string("\tany\t{\n\t\tBUILD_FIELD\t") + kBaseFields[kStreetWords] +
                    "\n\t\tDETECT_SINGLE\t1\n\t\tFS_FIELDS\t{\n";
        else
            flex += "\tany\t{\n\t\tBUILD_FIELD\tFIRST\n\t\tFS_FIELDS\t{\n";
        for (int f = flexStreetWords ? 0 : 1; f < kNumFields; ++f)
            if (!flexStreetWords || flexStreetScan || f != 2)
                flex += std::string("\t\t\t") + kFields[f] + "\t{\n\t\t\t}\n";
        flex += "\t\t}\n\t}\n}\nCOMBINATIONS\t{\n\t" + std::string(kStrict) +
                "\t{\n\t\tFIXED_CONFIG\t{\n\t\t\tLOGIC\t(first&last&street&postcode)\n\t\t}\n\t}\n";
        for (const char* c : {"free", "long"})
            flex += std::string("\t") + c +
                    "\t{\n\t\tMIN_CONF\t100\n\t\tMAX_DIST\t255\n\t\tFLEX_CONFIG\t{\n" +
                    (std::strcmp(c, "long") == 0 ? "\t\t\tREGION_DETECT\t1\n" : "") + settings +
                    "\t\t\tFIELDS\t{\n\t\t\t\tany\t{}\n\t\t\t}\n\t\t\tFF_FIELDS\t{\n" + outputs +
                    "\t\t\t}\n\t\t}\n\t}\n";
        flex += "}\n";
        if (flexSession.config_session(flex.c_str(), AceReporter::standard_reporter()) < 0) return 5;
        flexSession.set_num_suggs(10);
        // A long text is evaluated over its three most promising regions.
        if (DastCombination* c = flexSession.config().get_combination("long"))
            c->get_flex_config()->set_num_regions(3);
    }
    DastBaseRecall::release(base);  // the sessions hold their own references

    // ---- Queries ----
    std::vector<Query> queries;
    std::mt19937_64 qrng(77);
    for (int q = 0; q < numQueries; ++q) {
        Query query;
        query.record = uint32_t(1 + qrng() % uint64_t(records));
        bool any = false;
        for (int f = 0; f < kNumFields; ++f) {
            std::string t = value(long(query.record) - 1, f);
            if (qrng() % 10 == 0)
                t.clear();
            else
                t = person_typo(t, qrng, f == 3);
            any |= !t.empty();
            query.texts.push_back(t);
        }
        if (!any) query.texts[1] = person_typo(value(long(query.record) - 1, 1), qrng, false);
        query.number = size_t(q);
        queries.push_back(query);
    }
    // A profile of some queries (say those about the median time) runs only
    // them, drawn as before so that each keeps its text and number.
    if (!queryNumbers.empty()) {
        std::ifstream in(queryNumbers);
        if (!in) {
            std::fprintf(stderr, "--query-numbers: cannot read %s: %s\n", queryNumbers.c_str(), std::strerror(errno));
            return 2;
        }
        std::vector<char> keepQuery(queries.size(), 0);
        for (long n = 0; in >> n;)
            if (n >= 0 && size_t(n) < queries.size()) keepQuery[size_t(n)] = 1;
        std::vector<Query> kept;
        for (const Query& query : queries)
            if (keepQuery[query.number]) kept.push_back(query);
        if (kept.empty()) {
            std::fprintf(stderr, "%s names none of the %zu queries\n", queryNumbers.c_str(), queries.size());
            return 2;
        }
        queries.swap(kept);
    }

    // ---- The postcode and street fields alone ----
    const std::vector<Query> noQueries;
    const LookupFigures pcode = field_lookups(session, tolerantOnly ? noQueries : queries, 3, rep);
    std::printf("postcode field on the %s method: %.1f lookups/s, query's record best in %.4f\n",
                pcodeMethod ? "postcode" : "edit", pcode.qps, pcode.top1);
    const LookupFigures street = field_lookups(session, tolerantOnly ? noQueries : queries, 2, rep);

    std::printf(
        "street field on the %s method: %.1f lookups/s, query's record best in %.4f, in the best five in "
        "%.4f\n",
        streetMethod ? "street" : "edit", street.qps, street.top1, street.top5);

    // ---- Session searches: the strict combination, then the tolerant way ----
    FILE* results = resultsFile.empty() ? nullptr : std::fopen(resultsFile.c_str(), "w");
    if (!resultsFile.empty() && !results) {
        std::fprintf(stderr, "cannot write %s\n", resultsFile.c_str());
        return 2;
    }
    const SearchFigures strict =
        run_searches(session, tolerantOnly ? noQueries : queries, false, trace, results);
    profiler_control(profilerFifos, "enable");  // the tolerant pass, behind the same warm-up as always
    const SearchFigures tolerant = run_searches(session, queries, true, trace, results);
    profiler_control(profilerFifos, "disable");
    if (results) std::fclose(results);
    const double qps = strict.qps();
    print_figures("session (strict)", strict);
    print_figures("session (tolerant)", tolerant);
    if (tolerantOnly) return 0;  // a profile's run: nothing else, kept files untouched
    // ---- Free form: each query's words shuffled into one text, and the
    // same text inside 200 dictionary words (regions on), with 1 and 4
    // collection parts. A query names some of the four fields: a record
    // passes the flex form's filter when it hits any of the free field's
    // fields. ----
    std::vector<std::string> freeTexts, longTexts;
    std::vector<uint32_t> sources;
    {
        std::mt19937_64 frng(60);
        const std::vector<std::string> dict = person_read_list("/usr/share/dict/american-english");
        for (size_t q = 0; q < std::min(flexQueries, queries.size()); ++q) {
            std::vector<std::string> words;
            for (const std::string& t : queries[q].texts)
                if (flexWholeValues && !t.empty())
                    words.push_back(t);  // a value's words stay together
                else
                    for (size_t at = 0; at < t.size();) {
                        const size_t blank = t.find(' ', at);
                        const std::string w =
                            t.substr(at, blank == std::string::npos ? std::string::npos : blank - at);
                        if (!w.empty()) words.push_back(w);
                        if (blank == std::string::npos) break;
                        at = blank + 1;
                    }
            std::shuffle(words.begin(), words.end(), frng);
            std::string text;
            for (const std::string& w : words) text += (text.empty() ? "" : " ") + w;
            std::string inside;
            const size_t at = dict.empty() ? 0 : size_t(frng() % 200);
            for (size_t w = 0; w < 200 && !dict.empty(); ++w) {
                if (w == at) inside += text + " ";
                inside += dict[size_t(frng() % dict.size())] + " ";
            }
            freeTexts.push_back(text);
            longTexts.push_back(dict.empty() ? text : inside);
            sources.push_back(queries[q].record);
        }
    }
    AceTracer::set("FF_OR_FILTERS", 1);
    AceTracer::set("REGION_PADDING", 2);
    FILE* flexDetail = flexDetailFile.empty() ? nullptr : std::fopen(flexDetailFile.c_str(), "w");
    if (!flexDetailFile.empty() && !flexDetail) {
        std::fprintf(stderr, "cannot write %s\n", flexDetailFile.c_str());
        return 2;
    }
    const bool freePass = flexPasses != "long", longPass = flexPasses != "free";
    const SearchFigures flex1 =
        freePass ? run_flex(flexSession, freeTexts, sources, "free", 1, flexDetail) : SearchFigures{};
    const SearchFigures flex4 =
        freePass && flexFourParts ? run_flex(flexSession, freeTexts, sources, "free", 4) : SearchFigures{};
    const SearchFigures region1 =
        longPass ? run_flex(flexSession, longTexts, sources, "long", 1, flexDetail) : SearchFigures{};
    const SearchFigures region4 =
        longPass && flexFourParts ? run_flex(flexSession, longTexts, sources, "long", 4) : SearchFigures{};
    if (flexDetail) std::fclose(flexDetail);
    AceTracer::set("FF_OR_FILTERS", 0);
    AceTracer::set("REGION_PADDING", 0);
    print_figures("free form (1 part)", flex1);
    print_figures("free form (4 parts)", flex4);
    print_figures("inside 200 words (1 part)", region1);
    print_figures("inside 200 words (4 parts)", region4);
    std::printf("free-form p99 %.2f ms is %.2f times the strict p99 %.2f ms (aim: at most 3)\n",
                percentile(flex1.latencies, 0.99),
                percentile(strict.latencies, 0.99) > 0
                    ? percentile(flex1.latencies, 0.99) / percentile(strict.latencies, 0.99)
                    : 0.0,
                percentile(strict.latencies, 0.99));
    char flexBuf[320];
    std::snprintf(flexBuf, sizeof flexBuf,
                  " flex_qps=%.1f flex_p99_ms=%.2f flex_top5=%.4f flex4_qps=%.1f flex4_p99_ms=%.2f "
                  "region_qps=%.2f region_top5=%.4f region4_qps=%.2f",
                  flex1.qps(), percentile(flex1.latencies, 0.99), flex1.share(flex1.top5), flex4.qps(),
                  percentile(flex4.latencies, 0.99), region1.qps(), region1.share(region1.top5),
                  region4.qps());
    const std::string flexKeys =
        flexBuf + flex_peers(values, records, freeTexts, longTexts, sources, flexPeerQueries,
                             regionPeerQueries, regionPeerThreshold, flex1, region1);

    const std::vector<uint32_t>& sessionTop = strict.top;
    if (!keep.empty()) {
        // The queries with the strict pass's first record, and its figures,
        // for bench/session_search.py to search the same base from Python.
        std::ofstream out(dir + "/queries.txt", std::ios::binary);
        for (size_t q = 0; q < queries.size(); ++q) {
            out << queries[q].record << '\t' << strict.top[q];
            for (const std::string& t : queries[q].texts) out << '\t' << t;
            out << '\n';
        }
        std::ofstream figures(dir + "/figures.txt", std::ios::binary);
        figures << "cpp_qps=" << qps << " cpp_p50_ms=" << percentile(strict.latencies, 0.5)
                << " cpp_p99_ms=" << percentile(strict.latencies, 0.99)
                << " cpp_top1=" << strict.share(strict.top1) << "\n";
    }
    const std::vector<std::string>& sessionTopStrings = strict.topStrings;

    // ---- Plain scan by the same comparison ----
    std::vector<double> scanLatencies;
    int agree = 0;
    const int scanCount = std::min<int>(numScan, int(queries.size()));
    const auto c0 = Clock::now();
    for (int q = 0; q < scanCount; ++q) {
        const auto t = Clock::now();
        TeraQuery* fq[kNumFields] = {};
        const DareField* df[kNumFields] = {};
        int64_t totalWeight = 0;
        for (int f = 0; f < kNumFields; ++f) {
            const std::string& text = queries[size_t(q)].texts[size_t(f)];
            if (text.empty()) continue;
            DareSessionFieldQuery* field = session.get_field(f);
            fq[f] = field->get_base_field()->eval(text.c_str(), DastOptions::APPROX, false, rep);
            df[f] = field->get_dare_field();
            totalWeight += df[f]->weight;
        }
        // Scores of every record; the best record and the score of the
        // session's first suggestion.
        auto score = [&](long r) {
            int64_t v = 0;
            for (int f = 0; f < kNumFields; ++f) {
                if (!fq[f]) continue;
                int quality = fq[f]->eval(value(r, f).c_str());
                if (quality < 0) quality = 0;
                v += int64_t(df[f]->rescale_quality(quality)) * df[f]->weight;
            }
            return totalWeight > 0 ? v / totalWeight : 0;
        };
        int64_t best = -1;
        for (long r = 0; r < records; ++r) best = std::max(best, score(r));
        scanLatencies.push_back(seconds_since(t) * 1000.0);
        if (sessionTop[size_t(q)] && score(long(sessionTop[size_t(q)]) - 1) == best) ++agree;
        for (TeraQuery* x : fq)
            if (x) x->release();
    }
    const double scanSeconds = seconds_since(c0);
    const double scanQps = scanCount > 0 ? double(scanCount) / scanSeconds : 0;
    std::printf(
        "scan: %.2f queries/s, p50 %.1f ms, p99 %.1f ms, best record is the session's first in %d of %d\n",
        scanQps, percentile(scanLatencies, 0.5), percentile(scanLatencies, 0.99), agree, scanCount);

    const double peakMb = peak_mb();

    // ---- The same queries through the exported C++ classes ----
    double cppQps = 0;
    int cppAgree = 0;
    {
        QuorvaneReporter quiet([](const char*) { return 0; }, nullptr);
        QuorvaneLdbFile ldb;
        QuorvaneDataManager dataManager(quiet);
        QuorvaneManager manager;
        QuorvaneSession cpp;
        if (ldb.read_from_file("people.ldb", nullptr, dir.c_str()) <= 0 ||
            dataManager.load(&ldb, 1, dir.c_str(), 0, &manager, nullptr) != 0 ||
            manager.get_session(manager.create_session("", 0), &cpp) != 0) {
            std::fprintf(stderr, "cannot load %s/people.ldb through the exported classes\n", dir.c_str());
            return 6;
        }
        cpp.set_globals(nullptr, nullptr, -1, -1, 10);
        QuorvaneSessionResult result;
        const auto p0 = Clock::now();
        for (size_t q = 0; q < queries.size(); ++q) {
            const char* texts[kNumFields];
            const char* modes[kNumFields];
            queries[q].fill(texts, modes);
            if (cpp.search(&result, kNumFields, texts, modes, 0) < 0) continue;
            // No suggestion on both sides agrees too.
            QuorvaneSuggestion first(&result);
            std::string strings;
            for (int f = 0; first.get_quality() >= 0 && f < kNumFields; ++f)
                strings += std::string(first[f] ? first[f] : "") + "\t";
            cppAgree += strings == sessionTopStrings[q];
        }
        cppQps = double(queries.size()) / seconds_since(p0);
    }
    std::printf(
        "exported classes: %.1f queries/s (%.2f of the direct session's), first suggestion the same in "
        "%d of %zu\n",
        cppQps, cppQps / qps, cppAgree, queries.size());

    // ---- The peer: pg_trgm on the same records and queries ----
    std::string pgNote;
    const std::vector<TrgmFigures> trgm =
        run_pgtrgm(values, records, queries, pgQueries, {0.3, 0.5}, &pgNote);
    std::string pgKeys;
    if (trgm.empty()) {
        std::printf("pg_trgm not measured: %s\n", pgNote.c_str());
        for (const char* prefix : {"pgtrgm", "pgtrgm05"})
            for (const char* key : {"top1", "top5", "qps", "p99_ms"})
                pgKeys += std::string(" ") + prefix + "_" + key + "=n/a";
    } else {
        // The tolerant session over the same first queries, to set beside them.
        int subsetTop5 = 0;
        for (size_t q = 0; q < size_t(trgm[0].count); ++q) subsetTop5 += tolerant.found5[q];
        for (const TrgmFigures& t : trgm) {
            const double n = double(t.count);
            std::printf(
                "pg_trgm at %.1f: %.2f queries/s, p50 %.1f ms, p99 %.1f ms, top1 %.4f, top5 %.4f over the "
                "first %d queries (tolerant session over them: top5 %.4f)\n",
                t.threshold, n / t.seconds, percentile(t.latencies, 0.5), percentile(t.latencies, 0.99),
                t.top1 / n, t.top5 / n, t.count, subsetTop5 / n);
            const char* p = t.threshold < 0.4 ? "pgtrgm" : "pgtrgm05";
            char buf[200];
            std::snprintf(buf, sizeof buf, " %s_top1=%.4f %s_top5=%.4f %s_qps=%.2f %s_p99_ms=%.1f", p,
                          t.top1 / n, p, t.top5 / n, p, n / t.seconds, p, percentile(t.latencies, 0.99));
            pgKeys += buf;
        }
        pgKeys += " pgtrgm_queries=" + std::to_string(trgm[0].count);
    }

    std::string pcodeKeys;
    if (pcodeMethod) {
        char buf[96];
        std::snprintf(buf, sizeof buf, " pcode_qps=%.1f pcode_top1=%.4f", pcode.qps, pcode.top1);
        pcodeKeys = buf;
    }
    if (streetMethod || !houseNumbers) {
        char buf[200];
        std::snprintf(buf, sizeof buf,
                      " street_qps=%.1f street_top1=%.4f street_top5=%.4f street_method_p99_ms=%.2f "
                      "street_method_top5=%.4f",
                      street.qps, street.top1, street.top5, percentile(strict.latencies, 0.99),
                      strict.share(strict.top5));
        pcodeKeys += buf;
    }
    // The figures --growth sets side by side that the last line leaves out.
    std::printf(
        "session_search_scale records=%ld threads=%d make_s=%.2f access_s=%.2f build_cpu_s=%.2f "
        "build_krps=%.1f cpu_p50_ms=%.2f tolerant_cpu_p50_ms=%.2f\n",
        records, threads, makeSeconds, buildSeconds - makeSeconds, buildCpuSeconds,
        buildSeconds > 0 ? double(records) / buildSeconds / 1000.0 : 0.0, percentile(strict.cpu, 0.5),
        percentile(tolerant.cpu, 0.5));
    std::printf(
        "session_search qps=%.1f p50_ms=%.2f p99_ms=%.2f top1=%.4f top5=%.4f empty=%.4f scan_qps=%.3f "
        "scan_p50_ms=%.1f scan_p99_ms=%.1f agree_top1=%.4f build_s=%.2f peak_mb=%.1f cpp_qps=%.1f "
        "cpp_agree_top1=%.4f tolerant_top1=%.4f tolerant_top5=%.4f tolerant_empty=%.4f tolerant_p50_ms=%.2f "
        "tolerant_p99_ms=%.2f tolerant_qps=%.1f cpu_p99_ms=%.2f tolerant_cpu_p99_ms=%.2f%s%s%s\n",
        qps, percentile(strict.latencies, 0.5), percentile(strict.latencies, 0.99), strict.share(strict.top1),
        strict.share(strict.top5), strict.share(strict.empty), scanQps, percentile(scanLatencies, 0.5),
        percentile(scanLatencies, 0.99), scanCount > 0 ? double(agree) / double(scanCount) : 0.0,
        buildSeconds, peakMb, cppQps, double(cppAgree) / double(queries.size()),
        tolerant.share(tolerant.top1), tolerant.share(tolerant.top5), tolerant.share(tolerant.empty),
        percentile(tolerant.latencies, 0.5), percentile(tolerant.latencies, 0.99), tolerant.qps(),
        percentile(strict.cpu, 0.99), percentile(tolerant.cpu, 0.99), pgKeys.c_str(), pcodeKeys.c_str(),
        flexKeys.c_str());
    if (keep.empty()) std::filesystem::remove_all(dir);
    return 0;
}
