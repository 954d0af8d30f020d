// Full-text benchmark: build throughput, index size and query latency of the
// full-text method, and how often a document is found in the first ten for
// queries of two or three of its words with one word misspelt, beside SQLite
// FTS5 on the same texts.
//
// Two corpora: the texts of the fortunes package (every file of
// /usr/share/games/fortunes split at its "%" lines, one 0-separated file of
// texts, ids "fortunes#offset"), and documents of 5 to 30 seeded words of
// the wamerican list (/usr/share/dict/american-english). Texts are reduced to
// lower-case letters, digits and blanks so that both engines split alike.
//
//   bench_fulltext_recall [docs=100000] [queries=2000] [threads=4]
//
// Figures per corpus: build MB/s on 1 and on `threads` threads, index bytes
// per MB of text, p99 latency (microseconds) of 1-, 3- and 8-word queries
// without and with the words quoted as a phrase, the first-ten rate of the
// misspelt queries (full text approx mode; FTS5 with the words OR-ed, bm25
// order, LIMIT 10) and both engines' queries per second on them.
//
// The last line: fulltext_recall f_mbps1=... f_mbpsN=... f_bytes_per_mb=...
// f_p99_1=... f_p99_3=... f_p99_8=... f_p99_1q=... f_p99_3q=... f_p99_8q=...
// f_top10=... f_qps=... f_fts5_top10=... f_fts5_qps=... and the same with
// w_ for the wamerican corpus.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ace/core/reporter.h"
#include "ace/core/tracer.h"
#include "ace/io/file.h"
#include "dast/method/dast_options.h"
#include "dime/fulltext/fulltext_method.h"
#include "tera/list/reader.h"
#include "tera/result/result.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// Linear congruential generator; the state wraps at 32 bits. The low eight bits are dropped
// because they repeat with short periods, which leaves results from 0 to 16777215.
uint32_t next_random(uint32_t* s) {
    *s = *s * 1664525u + 1013904223u;
    return *s >> 8;
}

// Turns each byte that is no ASCII letter or digit into a blank, keeps one blank of a run and none
// at the ends: "Don't  stop!" becomes "don t stop". A text without letters or digits comes back
// empty.
std::string normalise(const std::string& s) {
    std::string out;
    // The bytes are read as unsigned because isalnum and tolower are undefined for negative values
    // other than EOF.
    for (unsigned char c : s) {
        if (c >= 128 || !std::isalnum(c)) c = ' ';
        c = static_cast<unsigned char>(std::tolower(c));
        if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
        out.push_back(static_cast<char>(c));
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

std::vector<std::string> words_of(const std::string& s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

std::vector<std::string> fortunes() {
    std::vector<std::string> out;
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    // With the error code given, a missing directory yields no entries instead of an exception,
    // and main then reports that there are no texts. Files with an extension, such as the .dat
    // indexes, are skipped.
    for (const auto& e : std::filesystem::recursive_directory_iterator("/usr/share/games/fortunes", ec))
        if (e.is_regular_file() && !e.path().has_extension()) files.push_back(e.path());
    // Directory order is unspecified; sorting keeps the offsets and the seeded choice of texts the
    // same from run to run.
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
        std::ifstream in(f);
        std::string line, text;
        while (std::getline(in, line)) {
            if (line == "%") {
                text = normalise(text);
                if (!text.empty()) out.push_back(text);
                text.clear();
            } else {
                // The line end becomes a blank in normalise, which keeps the last word of a line
                // apart from the first of the next.
                text += line + "\n";
            }
        }
        // The last text of a file may have no "%" line after it.
        text = normalise(text);
        if (!text.empty()) out.push_back(text);
    }
    return out;
}

std::vector<std::string> wamerican(int n) {
    std::vector<std::string> dict;
    std::ifstream in("/usr/share/dict/american-english");
    for (std::string w; std::getline(in, w);) {
        w = normalise(w);
        // Drops single letters and entries that normalise splits, such as "dog's", which becomes
        // "dog s". Words that differ only in case stay as duplicates and are drawn more often.
        if (w.size() >= 2 && w.find(' ') == std::string::npos) dict.push_back(w);
    }
    std::vector<std::string> out;
    if (dict.empty()) return out;
    // The fixed seed makes a smaller corpus the beginning of a larger one.
    uint32_t s = 99;
    for (int d = 0; d < n; d++) {
        const int len = 5 + static_cast<int>(next_random(&s) % 26);
        std::string text;
        for (int k = 0; k < len; k++) {
            if (k) text += ' ';
            text += dict[next_random(&s) % dict.size()];
        }
        out.push_back(text);
    }
    return out;
}

// The zeros stand in the last line for a corpus that was skipped or whose build failed.
struct Figures {
    double mbps1 = 0, mbpsN = 0, bytes_per_mb = 0;
    // Two entries per query length, plain then phrase: 1, 1q, 3, 3q, 8, 8q.
    double p99[6] = {0};
    double top10 = 0, qps = 0, fts_top10 = 0, fts_qps = 0;
};

std::unique_ptr<DimeFulltextMethod> build(const std::string& dir, const std::vector<std::string>& ids,
                                          int threads, double* secs) {
    // The thread count goes through the tracer and not the build options, so it has to be set
    // before make.
    AceTracer::set("NUM_THREADS_FULLTEXT_MAKE", threads);
    auto m = std::make_unique<DimeFulltextMethod>();
    m->configure_build_options(("-skip 30 -file_loc " + dir).c_str(), nullptr);
    m->configure_recall_options("");
    TeraListReader reader(ids);
    const auto t = Clock::now();
    // On failure the result is null and *secs keeps its old value.
    if (m->make(&reader, 0, AceReporter::null(), nullptr) < 0) return nullptr;
    *secs = seconds_since(t);
    return m;
}

double p99_of(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    // For 300 times the index is 297, so two values lie above the one returned. The min keeps the
    // index inside the vector.
    return v[std::min(v.size() - 1, static_cast<size_t>(v.size() * 0.99))];
}

// The first ten records of a recall, best first.
std::vector<unsigned> first_ten(DimeFulltextMethod* m, const std::string& q) {
    std::vector<unsigned> out;
    std::unique_ptr<TeraResult> r(m->scan(DastOptions::APPROX, q.c_str(), nullptr));
    // No result counts as an empty list, and so as a miss for the query.
    if (!r) return out;
    r->high_first();
    // Walks groups, then candidates, then the records of each candidate. The limit is tested at
    // all three levels because one candidate can bring several records.
    for (TeraCandGroup* g = r->groups; g && out.size() < 10; g = g->next)
        for (TeraCand* c = g->head; c && out.size() < 10; c = c->next) {
            const unsigned* v = nullptr;
            const int n = c->get_infos(&v);
            for (int i = 0; i < n && out.size() < 10; i++) out.push_back(v[i]);
        }
    return out;
}

// Replaces one letter and leaves the length as it is. Words under three letters come back
// unchanged, so a query whose chosen word is that short has no error in it.
std::string misspell(const std::string& w, uint32_t* s) {
    std::string t = w;
    if (t.size() < 3) return t;
    // The position runs from 1 to the last letter, so the first letter is never changed.
    const size_t at = 1 + next_random(s) % (t.size() - 1);
    char c = static_cast<char>('a' + next_random(s) % 26);
    // A draw equal to the present letter moves on to the next one, with z going to a, so the word
    // really differs.
    if (c == t[at]) c = c == 'z' ? 'a' : static_cast<char>(c + 1);
    t[at] = c;
    return t;
}

Figures measure(const char* name, const std::vector<std::string>& docs, int queries, int threads) {
    Figures f;
    // mkdtemp writes the name over the X's, so this has to be a writable array and not a pointer
    // to a literal.
    char tmpl[] = "/tmp/qv_bench_fulltext_XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    std::string data;
    std::vector<std::string> ids;
    for (const std::string& d : docs) {
        // The id holds the byte offset of the text, so it is taken before the text is appended.
        // After a first text of five bytes and its zero, the second is "texts#6".
        ids.push_back("texts#" + std::to_string(data.size()));
        data += d;
        data += '\0';
    }
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the builds are given its directory.
    std::ofstream(dir + "/texts", std::ios::binary) << data;
    const double mb = static_cast<double>(data.size()) / 1e6;
    double s1 = 0, sn = 0;
    auto m = build(dir, ids, 1, &s1);
    // The second build only supplies a time; size, latency and recall are all measured on the one
    // built with one thread.
    auto mn = build(dir, ids, threads, &sn);
    if (!m || !mn) {
        std::printf("%s: build failed\n", name);
        return f;
    }
    f.mbps1 = mb / s1;
    f.mbpsN = mb / sn;
    // The index is saved to a file object in scan mode, and the position reached is taken as its
    // size in bytes.
    AceFile counter;
    counter.scan();
    m->save(&counter);
    f.bytes_per_mb = static_cast<double>(counter.get_position()) / mb;
    std::printf(
        "%s: %zu texts, %.1f MB, %u subindexes; build %.2f s (1 thread), %.2f s (%d threads); index %.0f "
        "bytes per text MB\n",
        name, docs.size(), mb, m->get_structure().get_num_subindexes(), s1, sn, threads, f.bytes_per_mb);

    // Latency of 1-, 3- and 8-word queries, plain and as phrases.
    uint32_t s = 4242;
    const int lengths[] = {1, 3, 8};
    for (int li = 0; li < 3; li++)
        for (int phrase = 0; phrase < 2; phrase++) {
            std::vector<double> times;
            for (int q = 0; q < 300; q++) {
                const std::vector<std::string> w = words_of(docs[next_random(&s) % docs.size()]);
                // Texts that are too short are skipped and not replaced, so fewer than 300 times
                // may be kept. The test also keeps the unsigned subtraction below from wrapping.
                if (static_cast<int>(w.size()) < lengths[li]) continue;
                // Ten words and a length of three give eight starts, 0 to 7, so the window stays
                // within the text.
                const size_t at = next_random(&s) % (w.size() - lengths[li] + 1);
                std::string text;
                for (int k = 0; k < lengths[li]; k++) text += (k ? " " : "") + w[at + k];
                // A single word is not quoted, so the 1q figure comes from plain queries on other
                // draws.
                if (phrase && lengths[li] > 1) text = "\"" + text + "\"";
                const auto t = Clock::now();
                std::unique_ptr<TeraResult> r(m->scan(DastOptions::APPROX, text.c_str(), nullptr));
                // The time is taken while the result still exists, so freeing it is not counted.
                times.push_back(seconds_since(t) * 1e6);
            }
            f.p99[li * 2 + phrase] = p99_of(times);
        }

    // Misspelt queries: the document among the first ten?
    struct Q {
        std::string text;
        std::vector<std::string> words;
        unsigned record;
    };
    std::vector<Q> qs;
    // Texts with too few words are drawn again until the full number is reached, so the corpus
    // needs texts of at least two words.
    while (static_cast<int>(qs.size()) < queries) {
        const unsigned d = next_random(&s) % docs.size();
        const std::vector<std::string> w = words_of(docs[d]);
        const int n = 2 + static_cast<int>(next_random(&s) % 2);
        if (static_cast<int>(w.size()) < n) continue;
        const size_t at = next_random(&s) % (w.size() - n + 1);
        // Records count from 1 while docs counts from 0; the FTS5 rows get the same numbers
        // through their rowid.
        Q q{"", {}, d + 1};
        const int typo = static_cast<int>(next_random(&s) % n);
        for (int k = 0; k < n; k++) {
            const std::string word = k == typo ? misspell(w[at + k], &s) : w[at + k];
            q.words.push_back(word);
            q.text += (k ? " " : "") + word;
        }
        qs.push_back(q);
    }
    int hits = 0;
    auto t = Clock::now();
    for (const Q& q : qs) {
        const std::vector<unsigned> top = first_ten(m.get(), q.text);
        hits += std::find(top.begin(), top.end(), q.record) != top.end();
    }
    f.qps = qs.size() / seconds_since(t);
    f.top10 = static_cast<double>(hits) / qs.size();

    // SQLite FTS5 on the same texts.
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    sqlite3_exec(db, "CREATE VIRTUAL TABLE t USING fts5(body, tokenize='unicode61')", nullptr, nullptr,
                 nullptr);
    // One transaction around all inserts avoids a commit per row. Filling the table is not part of
    // the timed section.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t(rowid, body) VALUES(?, ?)", -1, &ins, nullptr);
    for (size_t i = 0; i < docs.size(); i++) {
        sqlite3_bind_int64(ins, 1, static_cast<sqlite3_int64>(i + 1));
        // SQLITE_STATIC makes SQLite read the text in place without a copy; docs stays unchanged
        // until the statement is finalized.
        sqlite3_bind_text(ins, 2, docs[i].c_str(), -1, SQLITE_STATIC);
        sqlite3_step(ins);
        sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_stmt* sel = nullptr;
    // In FTS5 a better match has a lower bm25 value, so ascending order puts the best first.
    sqlite3_prepare_v2(db, "SELECT rowid FROM t WHERE t MATCH ? ORDER BY bm25(t) LIMIT 10", -1, &sel,
                       nullptr);
    int fts_hits = 0;
    t = Clock::now();
    for (const Q& q : qs) {
        std::string match;
        // Builds "cat" OR "dgo" from two words. The quotes keep a word from being read as query
        // syntax, and without OR all words would have to match, the misspelt one too.
        for (const std::string& w : q.words) match += (match.empty() ? "\"" : " OR \"") + w + "\"";
        sqlite3_bind_text(sel, 1, match.c_str(), -1, SQLITE_TRANSIENT);
        // Rowids are unique, so a query adds at most one hit.
        while (sqlite3_step(sel) == SQLITE_ROW)
            if (static_cast<unsigned>(sqlite3_column_int64(sel, 0)) == q.record) fts_hits++;
        sqlite3_reset(sel);
    }
    f.fts_qps = qs.size() / seconds_since(t);
    f.fts_top10 = static_cast<double>(fts_hits) / qs.size();
    sqlite3_finalize(sel);
    sqlite3_close(db);
    // Even entries are the plain queries and odd ones the phrases, hence the order of the
    // arguments.
    std::printf("%s: p99 us 1/3/8 words %.0f/%.0f/%.0f, as phrases %.0f/%.0f/%.0f\n", name, f.p99[0],
                f.p99[2], f.p99[4], f.p99[1], f.p99[3], f.p99[5]);
    std::printf("%s: %d misspelt queries: first ten %.3f at %.0f q/s; FTS5 (OR, bm25) %.3f at %.0f q/s\n",
                name, queries, f.top10, f.qps, f.fts_top10, f.fts_qps);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return f;
}

// Prints one corpus's fields with p before each name and no line end, so that main can put both
// corpora on the last line.
void print_figures(const char* p, const Figures& f) {
    std::printf(
        " %s_mbps1=%.2f %s_mbpsN=%.2f %s_bytes_per_mb=%.0f %s_p99_1=%.0f %s_p99_3=%.0f %s_p99_8=%.0f "
        "%s_p99_1q=%.0f %s_p99_3q=%.0f %s_p99_8q=%.0f %s_top10=%.3f %s_qps=%.0f %s_fts5_top10=%.3f "
        "%s_fts5_qps=%.0f",
        p, f.mbps1, p, f.mbpsN, p, f.bytes_per_mb, p, f.p99[0], p, f.p99[2], p, f.p99[4], p, f.p99[1], p,
        f.p99[3], p, f.p99[5], p, f.top10, p, f.qps, p, f.fts_top10, p, f.fts_qps);
}

}  // namespace

int main(int argc, char** argv) {
    // Sets the number of wamerican documents only; the fortunes corpus is used whole.
    const int docs = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int queries = argc > 2 ? std::atoi(argv[2]) : 2000;
    const int threads = argc > 3 ? std::atoi(argv[3]) : 4;
    const std::vector<std::string> f = fortunes();
    const std::vector<std::string> w = wamerican(docs);
    Figures ff, wf;
    if (f.empty())
        std::printf("fortunes: no texts under /usr/share/games/fortunes (Debian package fortunes)\n");
    else
        ff = measure("fortunes", f, queries, threads);
    if (w.empty())
        std::printf("wamerican: no word list at /usr/share/dict/american-english\n");
    else
        wf = measure("wamerican", w, queries, threads);
    std::printf("fulltext_recall");
    print_figures("f", ff);
    print_figures("w", wf);
    std::printf("\n");
    return 0;
}
