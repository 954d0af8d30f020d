// Multi-word recall benchmark: queries per second (one thread), top-1 and
// top-5 accuracy of TeraMulti::recall on multi-word records made from real
// data (subdivision and country names of iso-codes, zone names of tzdata,
// records of 2 to 5 words), each query with one word misspelt and its words
// shuffled, once over an edit dictionary of the words and once over an
// automaton dictionary (USE_AUTO). Peers in the same run: SQLite FTS5 (exact words only, the words
// OR-ed and ranked by bm25) and PostgreSQL pg_trgm (trigram similarity over
// the whole record, GIN index) on a throwaway cluster in a temporary
// directory reached through a Unix socket, removed at the end.
//
//   bench_multi_recall [queries=2000] [model=UNION] [instant=0]
//
// With instant > 0 both dictionaries are measured again with that many
// records of new words appended through the instant extension.
//
// The last line: multi_recall qps=... top1=... top5=... auto_qps=...
// auto_top1=... auto_top5=... fts5_qps=... fts5_top5=... trgm_qps=...
// trgm_top5=... (qps, top1, top5 of the edit dictionary first).
#include <libpq-fe.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ace/core/reporter.h"
#include "ace/instant/file_map_mem.h"
#include "pg_cluster.h"
#include "tera/compare/eval.h"
#include "tera/list/reader.h"
#include "tera/multi/multi.h"
#include "tera/multi/multi_instant.h"
#include "tera/result/result.h"

namespace {

using Clock = std::chrono::steady_clock;

// Lower case for ASCII letters; ASCII punctuation becomes a blank; other
// bytes (UTF-8) stay. Blanks collapsed.
std::string normalise(const std::string& s) {
    // Works on unsigned char because std::isalnum and std::tolower are undefined for negative
    // values, which UTF-8 bytes would be in a signed char. "Côte d'Ivoire" becomes "côte d
    // ivoire"; capital letters outside ASCII keep their case.
    std::string out;
    for (unsigned char c : s) {
        if (c < 128 && !std::isalnum(c)) c = ' ';
        if (c < 128) c = static_cast<unsigned char>(std::tolower(c));
        if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
        out.push_back(static_cast<char>(c));
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// Splits at blanks; the test j > i skips empty pieces, so leading, trailing and doubled blanks
// yield no word and an empty text yields an empty list.
std::vector<std::string> words_of(const std::string& s) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < s.size()) {
        size_t j = s.find(' ', i);
        if (j == std::string::npos) j = s.size();
        if (j > i) out.push_back(s.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

// The value of a pretty-printed JSON line "key": "value" (escapes left).
bool json_field(const std::string& line, const char* key, std::string* value) {
    // The pattern holds the opening quote of the key, so "name" does not match inside
    // "common_name", and exactly one blank after the colon, so only that layout is recognised.
    // *value is written only on success.
    std::string k = std::string("\"") + key + "\": \"";
    size_t p = line.find(k);
    if (p == std::string::npos) return false;
    size_t s = p + k.size();
    size_t e = line.find('"', s);
    if (e == std::string::npos) return false;
    *value = line.substr(s, e - s);
    return true;
}

// Records of 2 to 5 words, distinct.
std::vector<std::string> load_records(std::string* error) {
    // Filled from the first file and read for the second, so the country block has to run first.
    std::map<std::string, std::string> country;
    std::vector<std::string> raw;
    {
        std::ifstream in("/usr/share/iso-codes/json/iso_3166-1.json");
        if (!in) {
            *error = "iso-codes not installed (/usr/share/iso-codes/json/iso_3166-1.json)";
            return {};
        }
        std::string line, code, value;
        while (std::getline(in, line)) {
            // The code found on an earlier line is kept until the name line of the same object, so
            // this relies on "alpha_2" standing before "name" in the file.
            if (json_field(line, "alpha_2", &value)) code = value;
            if (json_field(line, "name", &value)) {
                country[code] = value;
                raw.push_back(value);
            }
        }
    }
    {
        std::ifstream in("/usr/share/iso-codes/json/iso_3166-2.json");
        std::string line, code, value;
        while (std::getline(in, line)) {
            // "AD-02" gives "AD", the country's key. Appending the country name turns a one-word
            // subdivision such as Canillo into the two-word record "canillo andorra" once
            // normalised.
            if (json_field(line, "code", &value)) code = value.substr(0, value.find('-'));
            if (json_field(line, "name", &value)) raw.push_back(value + " " + country[code]);
        }
    }
    {
        std::ifstream in("/usr/share/zoneinfo/zone1970.tab");
        if (!in) {
            *error = "tzdata not installed (/usr/share/zoneinfo/zone1970.tab)";
            return {};
        }
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#') continue;
            std::vector<std::string> cols;
            size_t i = 0;
            while (i <= line.size()) {
                size_t j = line.find('\t', i);
                if (j == std::string::npos) j = line.size();
                cols.push_back(line.substr(i, j - i));
                i = j + 1;
            }
            if (cols.size() >= 3) {
                std::string z = cols[2];
                std::replace(z.begin(), z.end(), '/', ' ');
                std::replace(z.begin(), z.end(), '_', ' ');
                raw.push_back(z);
            }
        }
    }
    std::set<std::string> seen;
    std::vector<std::string> out;
    for (const std::string& r : raw) {
        std::string n = normalise(r);
        size_t w = words_of(n).size();
        // The word count is tested before the insert, so only accepted texts enter seen, and two
        // names that are equal after normalising count once. The position in the result matters
        // from here on: each engine stores record i under id i + 1.
        if (w < 2 || w > 5 || !seen.insert(n).second) continue;
        out.push_back(n);
    }
    return out;
}

// One edit on an ASCII letter of one word.
std::string misspell(std::string w, std::mt19937& rng) {
    std::vector<size_t> pos;
    for (size_t i = 0; i < w.size(); i++)
        if (std::isalpha(static_cast<unsigned char>(w[i])) && static_cast<unsigned char>(w[i]) < 128)
            pos.push_back(i);
    // At least two letters are required, so deleting one never leaves an empty word; a word such
    // as a number comes back unchanged.
    if (pos.size() < 2) return w;
    size_t i = pos[rng() % pos.size()];
    char letter = static_cast<char>('a' + rng() % 26);
    switch (rng() % 4) {
        case 0:
            w.erase(i, 1);
            break;
        case 1:
            // If the drawn letter is already there, the next one in the alphabet is taken, 'z'
            // wrapping to 'a' ((25 + 1) % 26 = 0), so the substitution always changes the word.
            w[i] = letter == w[i] ? static_cast<char>('a' + (letter - 'a' + 1) % 26) : letter;
            break;
        case 2:
            // A swap needs a different letter to the right. Before a non-letter it could break up
            // a UTF-8 sequence, and in a pair such as "ll" it would change nothing, so in those
            // cases and at the end of the word a letter is inserted instead.
            if (i + 1 < w.size() && std::isalpha(static_cast<unsigned char>(w[i + 1])) && w[i] != w[i + 1])
                std::swap(w[i], w[i + 1]);
            else
                w.insert(i, 1, letter);
            break;
        default:
            w.insert(i, 1, letter);
            break;
    }
    return w;
}

struct Query {
    std::string text;
    unsigned record;  // id of the record (index + 1)
};

// One engine's results. While ok is false the numbers mean nothing, and print_figures shows note
// in their place.
struct Figures {
    bool ok = false;
    double qps = 0, top1 = 0, top5 = 0;
    double instQps = 0;  // with the instant records searched as well; 0: not measured
    std::string note;
};

// Ranks from a list of ids per query.
void score(const std::vector<std::vector<unsigned>>& ranked, const std::vector<Query>& queries, Figures* f) {
    // ranked[q] holds the ids for queries[q], best first. A source at k = 0 raises both counters,
    // at k = 2 only t5, and an empty list is a miss; the break counts a repeated id once.
    int t1 = 0, t5 = 0;
    for (size_t q = 0; q < queries.size(); q++) {
        const auto& r = ranked[q];
        for (size_t k = 0; k < r.size() && k < 5; k++)
            if (r[k] == queries[q].record) {
                if (k == 0) t1++;
                t5++;
                break;
            }
    }
    f->top1 = static_cast<double>(t1) / queries.size();
    f->top5 = static_cast<double>(t5) / queries.size();
}

// Hands out each record under its one-based position instead of the index the base class sets, so
// that ids read from candidates can be compared with Query::record. The array pointer and length
// are taken at construction, so the vector must be complete by then.
class RecordReader : public ArrayWordsReader {
  public:
    explicit RecordReader(std::vector<char*>& p) : ArrayWordsReader(p.data(), static_cast<int>(p.size())) {}
    int get(char** s, int* index, AceAttach* a, int64_t i) override {
        int rc = ArrayWordsReader::get(s, index, a, i);
        if (rc > 0) *index = static_cast<int>(i) + 1;
        return rc;
    }
    int next(char** s, int* index) override {
        int rc = ArrayWordsReader::next(s, index);
        if (rc >= 0) *index = current;
        return rc;
    }
};

// Queries per second of recall over multi with its instant extension on,
// after appending count records of new words (every record's words with a
// "q" appended) to an arena in a temporary directory; 0 on failure.
double instant_qps(TeraMulti& multi, const std::vector<std::string>& records,
                   const std::vector<Query>& queries, int model, int count) {
    char dir[] = "/tmp/bench_multi_instant_XXXXXX";
    if (!mkdtemp(dir)) return 0;
    double qps = 0;
    {
        AceFileMapMem mem((std::string(dir) + "/arena").c_str(), 1u << 22);
        // Appended ids continue after those of the base: with 3000 records, ids 1 to 3000 are
        // taken and first is 3001.
        const unsigned first = static_cast<unsigned>(records.size()) + 1;
        // The steps build on one another and stop at the first failure; qps then stays 0, which
        // Figures takes as not measured.
        if (multi.create_extension(&mem, first) == 0 && multi.get_extension() &&
            multi.get_extension()->ext_create() == 0 && mem.close_item_chain() == 0 &&
            multi.set_extension_active(1) == 0) {
            // For a count above the number of records the modulo starts over, so the same words
            // come again under new ids. "new york" is appended as "newq yorkq".
            for (int k = 0; k < count; k++) {
                std::string line;
                for (const std::string& w : words_of(records[static_cast<size_t>(k) % records.size()]))
                    line += (line.empty() ? "" : " ") + w + "q";
                multi.append_record(first + static_cast<unsigned>(k), line.c_str(), AceReporter::null());
            }
            // Only the recalls are timed, not the appending. Their arguments match those in
            // run_multi so that the rates can be compared, though here the candidates are neither
            // ordered nor read.
            auto t0 = Clock::now();
            for (const Query& q : queries) {
                TeraResult r(q.text.c_str(), 50, 5, 255, nullptr);
                multi.recall(&r, TeraMulti::TRANSPOSE, model, nullptr, -1, 3, 100, nullptr);
            }
            qps = queries.size() / std::chrono::duration<double>(Clock::now() - t0).count();
            // Done inside the block, while mem still exists; the arena object is destroyed before
            // its directory is removed below.
            multi.set_extension_active(0);
        }
    }
    std::filesystem::remove_all(dir);
    return qps;
}

// Builds one dictionary over all records, times one recall per query, scores the ranked ids and,
// if asked, repeats the timing with instant records. A failed init or build returns early with ok
// still false.
Figures run_multi(const std::vector<std::string>& records, const std::vector<Query>& queries, int model,
                  bool use_auto, int instant = 0) {
    Figures f;
    std::vector<char*> ptrs;
    // These are borrowed pointers into the strings of records, which must stay unchanged while the
    // reader and the build use them; the const_cast only fits the reader's char* interface.
    for (const std::string& r : records) ptrs.push_back(const_cast<char*>(r.c_str()));
    RecordReader reader(ptrs);
    TeraMulti multi;
    if (multi.init(nullptr, ' ', nullptr, use_auto) < 0) {
        f.note = "init failed";
        return f;
    }
    auto t0 = Clock::now();
    if (multi.make(&reader, nullptr, ' ', 2, 0, TeraMulti::MAKE_INFO, nullptr, 0, 50, 0, nullptr, nullptr,
                   nullptr, AceReporter::null()) < 0) {
        f.note = "build failed";
        return f;
    }
    double build = std::chrono::duration<double>(Clock::now() - t0).count();
    std::printf("%s: %zu records built in %.2f s (%d words)\n", use_auto ? "auto" : "multi", records.size(),
                build, multi.get_num_words());
    std::vector<std::vector<unsigned>> ranked(queries.size());
    auto t1 = Clock::now();
    for (size_t q = 0; q < queries.size(); q++) {
        TeraResult r(queries[q].text.c_str(), 50, 5, 255, nullptr);
        multi.recall(&r, TeraMulti::TRANSPOSE, model, nullptr, -1, 3, 100, nullptr);
        // score takes the position in the list as the rank, so the groups have to be in descending
        // order before they are walked. Candidates sharing a group get successive ranks in list
        // order.
        r.high_first();
        for (TeraCandGroup* g = r.groups; g; g = g->next)
            for (TeraCand* c = g->head; c; c = c->next) ranked[q].push_back(c->first_info());
    }
    double secs = std::chrono::duration<double>(Clock::now() - t1).count();
    f.qps = queries.size() / secs;
    score(ranked, queries, &f);
    f.ok = true;
    // Runs after the other figures are taken, so the appended records cannot influence qps, top1
    // or top5.
    if (instant > 0) f.instQps = instant_qps(multi, records, queries, model, instant);
    return f;
}

Figures run_fts5(const std::vector<std::string>& records, const std::vector<Query>& queries) {
    Figures f;
    sqlite3* db = nullptr;
    if (sqlite3_open(":memory:", &db) != SQLITE_OK) {
        f.note = "sqlite3_open failed";
        return f;
    }
    char* err = nullptr;
    // BEGIN opens the transaction that COMMIT closes after the loop; otherwise each insert would
    // be a transaction of its own.
    if (sqlite3_exec(db, "CREATE VIRTUAL TABLE f USING fts5(line); BEGIN;", nullptr, nullptr, &err) !=
        SQLITE_OK) {
        f.note = std::string("FTS5 not available: ") + (err ? err : "");
        sqlite3_free(err);
        sqlite3_close(db);
        return f;
    }
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO f(rowid, line) VALUES(?1, ?2)", -1, &ins, nullptr);
    for (size_t i = 0; i < records.size(); i++) {
        sqlite3_bind_int64(ins, 1, static_cast<sqlite3_int64>(i + 1));
        // With SQLITE_STATIC SQLite keeps the pointer without copying the text, which holds
        // because records outlives the statement.
        sqlite3_bind_text(ins, 2, records[i].c_str(), -1, SQLITE_STATIC);
        sqlite3_step(ins);
        sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_stmt* sel = nullptr;
    // rank is by default the bm25 value, which is smaller for better matches, so ascending order
    // puts the best first.
    sqlite3_prepare_v2(db, "SELECT rowid FROM f WHERE f MATCH ?1 ORDER BY rank LIMIT 5", -1, &sel, nullptr);
    std::vector<std::vector<unsigned>> ranked(queries.size());
    auto t0 = Clock::now();
    for (size_t q = 0; q < queries.size(); q++) {
        // The text yrok new becomes "yrok" OR "new", each word quoted: the misspelt word may match
        // nothing while the other still finds the record. Building this string is part of the
        // measured time.
        std::string match;
        for (const std::string& w : words_of(queries[q].text))
            match += (match.empty() ? "\"" : " OR \"") + w + "\"";
        sqlite3_bind_text(sel, 1, match.c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(sel) == SQLITE_ROW)
            ranked[q].push_back(static_cast<unsigned>(sqlite3_column_int64(sel, 0)));
        sqlite3_reset(sel);
    }
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    sqlite3_finalize(sel);
    sqlite3_close(db);
    f.qps = queries.size() / secs;
    score(ranked, queries, &f);
    f.ok = true;
    return f;
}

Figures run_trgm(const std::vector<std::string>& records, const std::vector<Query>& queries) {
    Figures f;
    PgCluster cluster;
    if (!cluster.start(&f.note)) return f;
    PGconn* conn = PQconnectdb(cluster.conninfo().c_str());
    if (PQstatus(conn) != CONNECTION_OK) {
        f.note = std::string("cannot connect: ") + PQerrorMessage(conn);
        PQfinish(conn);
        return f;
    }
    auto exec = [&](const char* sql) {
        PGresult* r = PQexec(conn, sql);
        bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
        if (!ok) f.note = std::string(sql) + ": " + PQerrorMessage(conn);
        PQclear(r);
        return ok;
    };
    if (!exec("CREATE EXTENSION pg_trgm") || !exec("CREATE TABLE r(id int, line text)")) {
        PQfinish(conn);
        return f;
    }
    // The rows are loaded before the index is made, so it is built once rather than updated per
    // row, and ANALYZE gives the planner its statistics. Normalised lines hold no tab, backslash
    // or line end, so they need no COPY escaping.
    if (!pg_copy_rows(conn, "r", long(records.size()),
                      [&](long i) { return std::to_string(i + 1) + "\t" + records[size_t(i)] + "\n"; }) ||
        !exec("CREATE INDEX r_trgm ON r USING gin (line gin_trgm_ops)") || !exec("ANALYZE r")) {
        PQfinish(conn);
        return f;
    }
    // The % operator keeps lines whose similarity reaches pg_trgm's threshold and can use the GIN
    // index; ORDER BY then ranks those, with id settling ties so that the order is repeatable.
    PGresult* prep = PQprepare(
        conn, "q", "SELECT id FROM r WHERE line % $1 ORDER BY similarity(line, $1) DESC, id LIMIT 5", 1,
        nullptr);
    PQclear(prep);
    std::vector<std::vector<unsigned>> ranked(queries.size());
    auto t0 = Clock::now();
    for (size_t q = 0; q < queries.size(); q++) {
        const char* values[1] = {queries[q].text.c_str()};
        PGresult* r = PQexecPrepared(conn, "q", 1, values, nullptr, nullptr, 0);
        for (int i = 0; i < PQntuples(r); i++)
            ranked[q].push_back(static_cast<unsigned>(std::stoul(PQgetvalue(r, i, 0))));
        PQclear(r);
    }
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    PQfinish(conn);
    f.qps = queries.size() / secs;
    score(ranked, queries, &f);
    f.ok = true;
    return f;
}

void print_figures(const char* name, const Figures& f) {
    if (!f.ok) {
        std::printf("%-6s not measured: %s\n", name, f.note.c_str());
        return;
    }
    std::printf("%-6s qps=%10.1f top1=%.4f top5=%.4f\n", name, f.qps, f.top1, f.top5);
    if (f.instQps > 0) std::printf("%-6s with the instant records: qps=%10.1f\n", name, f.instQps);
}

}  // namespace

int main(int argc, char** argv) {
    int numQueries = argc > 1 ? std::atoi(argv[1]) : 2000;
    int model = argc > 2 ? TeraEval::get_enum_model(argv[2]) : TeraEval::UNION;
    if (model < 0) {
        std::fprintf(stderr, "unknown model %s\n", argv[2]);
        return 2;
    }
    std::string error;
    std::vector<std::string> records = load_records(&error);
    if (records.empty()) {
        std::fprintf(stderr, "multi_recall: %s\n", error.c_str());
        return 1;
    }
    // The fixed seed repeats the same queries from run to run as long as the installed data and
    // the standard library stay the same.
    std::mt19937 rng(2026);
    std::vector<Query> queries;
    // Loops on the number of queries made, since a record without a word of at least four bytes is
    // skipped and another one drawn.
    while (static_cast<int>(queries.size()) < numQueries) {
        unsigned i = rng() % records.size();
        std::vector<std::string> w = words_of(records[i]);
        // For "new york city" this holds 1 and 2. The indices refer to the original word order, so
        // the misspelling has to come before the shuffle.
        std::vector<size_t> longWords;
        for (size_t k = 0; k < w.size(); k++)
            if (w[k].size() >= 4) longWords.push_back(k);
        if (longWords.empty()) continue;
        size_t k = longWords[rng() % longWords.size()];
        w[k] = misspell(w[k], rng);
        std::shuffle(w.begin(), w.end(), rng);
        std::string text;
        for (const std::string& x : w) text += (text.empty() ? "" : " ") + x;
        queries.push_back({text, i + 1});
    }
    std::printf(
        "multi_recall: %zu records of 2 to 5 words (iso-codes, tzdata), %zu queries, one word misspelt, "
        "words shuffled, model %s\n",
        records.size(), queries.size(), TeraEval::get_model_name(model));
    const int instant = argc > 3 ? std::atoi(argv[3]) : 0;
    Figures multi = run_multi(records, queries, model, false, instant);
    Figures automaton = run_multi(records, queries, model, true, instant);
    Figures fts5 = run_fts5(records, queries);
    Figures trgm = run_trgm(records, queries);
    print_figures("multi", multi);
    print_figures("auto", automaton);
    print_figures("fts5", fts5);
    print_figures("trgm", trgm);
    if (multi.ok && fts5.ok)
        std::printf("ratios: qps multi/fts5 %.2fx, top5 multi/fts5 %.2fx\n", multi.qps / fts5.qps,
                    fts5.top5 > 0 ? multi.top5 / fts5.top5 : 0.0);
    if (multi.ok && trgm.ok)
        std::printf("ratios: qps multi/trgm %.2fx, top5 multi/trgm %.2fx\n", multi.qps / trgm.qps,
                    trgm.top5 > 0 ? multi.top5 / trgm.top5 : 0.0);
    if (automaton.ok && fts5.ok)
        std::printf("ratios: qps auto/fts5 %.2fx, top5 auto/fts5 %.2fx\n", automaton.qps / fts5.qps,
                    fts5.top5 > 0 ? automaton.top5 / fts5.top5 : 0.0);
    if (automaton.ok && trgm.ok)
        std::printf("ratios: qps auto/trgm %.2fx, top5 auto/trgm %.2fx\n", automaton.qps / trgm.qps,
                    trgm.top5 > 0 ? automaton.top5 / trgm.top5 : 0.0);
    // A failed engine prints n/a under its usual key, so the last line keeps the same keys in
    // every run. Rates get one decimal, shares four.
    auto num = [](const Figures& f, double v, bool rate) {
        char buf[32];
        if (!f.ok) return std::string("n/a");
        if (rate)
            std::snprintf(buf, sizeof buf, "%.1f", v);
        else
            std::snprintf(buf, sizeof buf, "%.4f", v);
        return std::string(buf);
    };
    std::printf(
        "multi_recall qps=%s top1=%s top5=%s auto_qps=%s auto_top1=%s auto_top5=%s fts5_qps=%s fts5_top5=%s "
        "trgm_qps=%s trgm_top5=%s\n",
        num(multi, multi.qps, true).c_str(), num(multi, multi.top1, false).c_str(),
        num(multi, multi.top5, false).c_str(), num(automaton, automaton.qps, true).c_str(),
        num(automaton, automaton.top1, false).c_str(), num(automaton, automaton.top5, false).c_str(),
        num(fts5, fts5.qps, true).c_str(), num(fts5, fts5.top5, false).c_str(),
        num(trgm, trgm.qps, true).c_str(), num(trgm, trgm.top5, false).c_str());
    // The exit status is 2 for an unknown model, 1 without records or when either dictionary
    // failed, and 0 otherwise; a peer that could not be measured does not change it.
    return multi.ok && automaton.ok ? 0 : 1;
}
