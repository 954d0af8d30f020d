// Spelling recall over a large word list: the edit dictionary (TeraEdit)
// against a plain bit-parallel scan of every word and against the spelling
// library of the system (GNU aspell, through its C library), on the 2000
// misspellings of the benchmark query set.
//
//   bench_edit_recall [--words PATH] [--queries PATH] [--model NAME] [--min Q]
//                     [--cands N] [--sweep] [--no-scan] [--no-aspell] [--check]
//
// Figures, each method measured in a child process of its own so that the
// peak resident memory (getrusage ru_maxrss) is that method's alone:
//   - the edit dictionary: build time and peak memory from the word list
//     (/usr/share/dict/american-english-insane by default), queries per
//     second of one thread, peak memory after the recalls, top-1 and top-5
//     accuracy (the correction among the first 1 and 5 candidates), with
//     LEVENSHTEIN and TRANSPOSE under the given model, minimum quality and
//     number of candidates (--sweep first prints the figures of several);
//   - the scan: the same for a Levenshtein distance (a swap of neighbours
//     counting as one edit, at most 3) of the query against every word of
//     the list: Myers/Hyyro bit-vector per word with the query's masks
//     computed once, words grouped by length, lengths visited nearest first
//     and skipped once farther than the distance of the fifth best word, a
//     word dropped once the diagonal of its last cell exceeds that bound; an
//     AVX2 path of eight words per register, two registers in step, when the
//     processor has it (checked against the portable path: same ranking);
//   - aspell: aspell_speller_suggest with the en_US dictionary.
// Queries per second are those of the fastest of three passes. Words and
// suggestions are compared after the same mapping (letters and digits, upper
// case, accents removed). --check only tests the scan's distances against
// the textbook table. The last line is one line of key=value figures.
//
// The query set is $QV_SHARED_DIR/data/misspellings/codespell-2000.tsv
// (QV_SHARED_DIR defaults to the shared folder beside the sources).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QV_HAVE_AVX2_PATH 1
#endif

#ifdef QV_HAVE_ASPELL
#include <aspell.h>
#endif

#include "ace/exception.h"
#include "ace/input.h"
#include "ace/mem.h"
#include "ace/reporter.h"
#include "tera/edit.h"
#include "tera/eval.h"
#include "tera/map.h"
#include "tera/map_config.h"
#include "tera/reader.h"
#include "tera/result.h"

namespace {

// ---------------------------------------------------------------------------
// Settings, data and figures

struct Settings {
    std::string words = "/usr/share/dict/american-english-insane";
    std::string queries;
    // LEVENSHTEIN quality under MAXIMUM is 255 * (longer - distance) / longer,
    // so 180 admits two edits from 7 tokens on and three from 11 on.
    int model = TeraEval::MAXIMUM;
    int minValue = 180;
    int numCands = 20;
    bool sweep = false;
    bool scan = true;
    bool aspell = true;
    bool check = false;
};

struct Query {
    std::string wrong, right;
    std::string wrongTokens, rightTokens;  // through the common map
    int distance = 0;                      // as the query set gives it
};

// What one method measured; written by a child process into a pipe.
struct Figures {
    int ok = 0;                            // 1 when the method ran
    double setupSeconds = 0;               // build (or load) time
    double setupMb = 0;                    // peak memory after the build
    double qps = 0;                        // queries per second, one thread
    double peakMb = 0;                     // peak memory after the queries
    int top1 = 0, top5 = 0;                // corrections found first / among the first five
    int found = 0;                         // corrections found among all candidates returned
    int top5ByDistance[4] = {0, 0, 0, 0};  // top-5 hits by distance 1, 2, 3, 4+
    double candidates = 0;                 // mean number of candidates per query
    int entries = 0;                       // entries of the dictionary (slots or words)
    int tieTop1 = -1, tieTop5 = -1;        // edit: with ties in a quality broken as the scan does
};

double now_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double peak_mb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

// Queries per second of the fastest of three passes over n queries (the
// machine may be shared; the fastest pass is the least disturbed one).
template <class Pass>
double best_rate(size_t n, Pass pass) {
    double best = 0;
    for (int i = 0; i < 3; i++) {
        double t0 = now_seconds();
        pass();
        double elapsed = now_seconds() - t0;
        if (elapsed > 0) best = std::max(best, static_cast<double>(n) / elapsed);
    }
    return best;
}

// Letters and digits, upper-cased, accents removed: the one map of every method.
std::unique_ptr<TeraMap> make_map() {
    TeraMapConfig config(nullptr);
    config.set_tokens("A-Z0-9");
    config.map_upper();
    config.deaccentuate();
    return std::unique_ptr<TeraMap>(config.compile());
}

std::string tokens_of(const TeraMap& map, const char* text) {
    AceAttach arena;
    const char* t = map.map_string(text, 1, &arena);
    return t ? std::string(t) : std::string();
}

bool load_queries(const std::string& path, const TeraMap& map, std::vector<Query>* out) {
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        Query q;
        std::string d;
        if (!std::getline(fields, q.wrong, '\t') || !std::getline(fields, q.right, '\t')) continue;
        if (std::getline(fields, d, '\t')) q.distance = std::atoi(d.c_str());
        q.wrongTokens = tokens_of(map, q.wrong.c_str());
        q.rightTokens = tokens_of(map, q.right.c_str());
        if (q.wrongTokens.empty() || q.rightTokens.empty()) continue;
        out->push_back(std::move(q));
    }
    return !out->empty();
}

// Scores one query's ranked candidate token strings.
void score(const Query& q, const std::vector<std::string>& ranked, Figures* f) {
    for (size_t i = 0; i < ranked.size(); i++) {
        if (ranked[i] != q.rightTokens) continue;
        f->found++;
        if (i < 1) f->top1++;
        if (i < 5) {
            f->top5++;
            f->top5ByDistance[std::clamp(q.distance, 1, 4) - 1]++;
        }
        break;
    }
    f->candidates += static_cast<double>(ranked.size());
}

// Runs work in a child process and hands back its figures; in this process
// when fork fails. A child that dies yields figures with ok 0.
template <class Work>
Figures run_isolated(const char* what, Work work) {
    int fds[2];
    if (pipe(fds) != 0) return work();
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return work();
    }
    if (pid == 0) {
        close(fds[0]);
        Figures f = work();
        std::fflush(stdout);
        ssize_t n = write(fds[1], &f, sizeof f);
        _exit(n == static_cast<ssize_t>(sizeof f) ? 0 : 1);
    }
    close(fds[1]);
    Figures f;
    size_t got = 0;
    while (got < sizeof f) {
        ssize_t n = read(fds[0], reinterpret_cast<char*>(&f) + got, sizeof f - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (got != sizeof f || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s: the measuring process failed (status %d)\n", what, status);
        return Figures();
    }
    return f;
}

// ---------------------------------------------------------------------------
// The edit dictionary

struct EditRun {
    int model;
    int minValue;
    int numCands;
};

// The candidates of one recall as token strings, best first.
// One recall; the candidates' texts, best first, go to ranked when it is
// given (the timed passes only walk them, as a caller reading them would).
int edit_query(const TeraEdit& edit, const Query& q, const EditRun& run, std::vector<std::string>* ranked,
               size_t* walked, std::vector<int>* qualities = nullptr) {
    if (ranked) ranked->clear();
    if (qualities) qualities->clear();
    TeraResult* result = new TeraResult(q.wrong.c_str(), run.minValue, run.numCands, 255, nullptr);
    int rc = edit.recall(result, TeraEval::LEVENSHTEIN, run.model, 0, 0, TeraEdit::TRANSPOSE, 100,
                         AceReporter::null());
    if (rc >= 0) {
        result->high_first();
        for (TeraCandGroup* g = result->groups; g; g = g->next)
            for (TeraCand* c = g->head; c; c = c->next) {
                int length = 0;
                const char* key = c->string ? tera_cand_key(c->string, &length) : nullptr;
                if (!key) continue;
                *walked += static_cast<size_t>(length);
                if (ranked) ranked->emplace_back(key, static_cast<size_t>(length));
                if (qualities) qualities->push_back(g->quality);
            }
    }
    delete result;
    return rc;
}

Figures edit_recall_figures(const std::vector<Query>& queries, const EditRun& run, const TeraEdit& edit,
                            const TeraMap& map) {
    Figures f;
    int failures = 0;
    size_t walked = 0;
    f.qps = best_rate(queries.size(), [&] {
        failures = 0;
        for (const Query& q : queries)
            if (edit_query(edit, q, run, nullptr, &walked) < 0) failures++;
    });
    // Accuracy from one more pass that keeps the lists.
    // Also: the candidates of one quality reordered as the scan breaks its
    // ties (first token as the query's, then the longer word), a step a
    // caller could add.
    std::vector<std::string> ranked;
    std::vector<int> qualities;
    Figures tied;
    for (const Query& q : queries) {
        edit_query(edit, q, run, &ranked, &walked, &qualities);
        for (std::string& r : ranked) r = tokens_of(map, r.c_str());
        score(q, ranked, &f);
        std::vector<size_t> order(ranked.size());
        for (size_t i = 0; i < order.size(); i++) order[i] = i;
        auto key = [&](size_t i) {
            const std::string& r = ranked[i];
            return std::make_tuple(-qualities[i], !r.empty() && r[0] == q.wrongTokens[0] ? 0 : 1,
                                   -static_cast<int>(r.size()));
        };
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return key(a) < key(b); });
        std::vector<std::string> reordered;
        for (size_t i : order) reordered.push_back(ranked[i]);
        score(q, reordered, &tied);
    }
    f.tieTop1 = tied.top1;
    f.tieTop5 = tied.top5;
    f.candidates /= static_cast<double>(queries.size());
    if (failures) std::fprintf(stderr, "edit: %d recalls failed\n", failures);
    f.ok = 1;
    return f;
}

Figures edit_figures(const Settings& s, const std::vector<Query>& queries, const TeraMap& map) {
    Figures f;
    double t0 = now_seconds();
    TeraEdit edit;
    int built = -1;
    try {
        AceFileInput input;
        if (!input.open(s.words.c_str(), 0, 1)) {
            std::fprintf(stderr, "edit: no words in %s\n", s.words.c_str());
            return f;
        }
        TeraStandardReader reader(&input, 16);
        built = edit.make(&reader, &map, 0, 0, 0, 0, AceReporter::null(), nullptr);
    } catch (const AceException& e) {
        AceAttach arena;
        const char* text = e.get_text(&arena);
        std::fprintf(stderr, "edit: %s\n", text ? text : "the build failed");
        return f;
    }
    if (built < 0) {
        std::fprintf(stderr, "edit: the build failed\n");
        return f;
    }
    double buildSeconds = now_seconds() - t0;
    double buildMb = peak_mb();
    if (s.sweep) {
        // Every model at a few minimum qualities: one line each, to choose the settings.
        const int models[] = {TeraEval::UNION, TeraEval::MAXIMUM, TeraEval::MEAN,
                              TeraEval::GEO,   TeraEval::PRODUCT, TeraEval::QUERY};
        for (int m : models)
            for (int mv : {130, 150, 170, 180, 190}) {
                EditRun run{m, mv, s.numCands};
                Figures g = edit_recall_figures(queries, run, edit, map);
                std::printf("sweep model=%-8s min=%3d qps=%8.1f top1=%.4f top5=%.4f found=%.4f cands=%.1f\n",
                            TeraEval::get_model_name(m), mv, g.qps,
                            static_cast<double>(g.top1) / static_cast<double>(queries.size()),
                            static_cast<double>(g.top5) / static_cast<double>(queries.size()),
                            static_cast<double>(g.found) / static_cast<double>(queries.size()), g.candidates);
                std::fflush(stdout);
            }
    }
    f = edit_recall_figures(queries, EditRun{s.model, s.minValue, s.numCands}, edit, map);
    f.setupSeconds = buildSeconds;
    f.setupMb = buildMb;
    f.peakMb = peak_mb();
    f.entries = static_cast<int>(edit.numEntry);
    return f;
}

// ---------------------------------------------------------------------------
// The reference scan: every word of the list compared with the query

constexpr int TOP = 5;    // candidates a scan keeps
constexpr int MAX_K = 3;  // largest distance a scan admits
constexpr int LANES = 8;  // words of a block, stored position by position
constexpr int STEP = 2;   // blocks compared in step by the AVX2 path

// The distinct token strings of the list, grouped by length. Each group is
// cut into blocks of eight words stored position-major: byte (b * L + j) * 8
// + l is token j of word l of block b; a padded lane holds token 0, which no
// query token equals.
struct ScanList {
    struct Group {
        int length = 0;
        int count = 0;                // words of the group
        std::vector<uint8_t> tokens;  // blocks of LANES words
        std::vector<int> ids;         // the word of each lane (count entries)
    };
    std::vector<Group> groups;        // index = length
    std::vector<std::string> texts;   // token string of every word id
    std::vector<uint8_t> firstToken;  // first token of every word id
};

bool load_scan_list(const std::string& path, const TeraMap& map, ScanList* list) {
    std::ifstream in(path);
    if (!in) return false;
    std::unordered_map<std::string, int> seen;
    std::vector<std::vector<int>> byLength;
    std::string line;
    AceAttach arena;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        const char* t = map.map_string(line.c_str(), 1, &arena);
        std::string tokens = t ? t : "";
        arena.free_all();
        if (tokens.empty() || !seen.emplace(tokens, static_cast<int>(list->texts.size())).second) continue;
        size_t L = tokens.size();
        if (byLength.size() <= L) byLength.resize(L + 1);
        byLength[L].push_back(static_cast<int>(list->texts.size()));
        list->firstToken.push_back(static_cast<uint8_t>(tokens[0]));
        list->texts.push_back(std::move(tokens));
    }
    list->groups.resize(byLength.size());
    for (size_t L = 0; L < byLength.size(); L++) {
        ScanList::Group& g = list->groups[L];
        g.length = static_cast<int>(L);
        g.count = static_cast<int>(byLength[L].size());
        g.ids = byLength[L];
        size_t blocks = (byLength[L].size() + LANES - 1) / LANES;
        g.tokens.assign(blocks * L * LANES, 0);
        for (size_t i = 0; i < byLength[L].size(); i++) {
            const std::string& w = list->texts[static_cast<size_t>(byLength[L][i])];
            size_t b = i / LANES, l = i % LANES;
            for (size_t j = 0; j < L; j++) g.tokens[(b * L + j) * LANES + l] = static_cast<uint8_t>(w[j]);
        }
    }
    return !list->texts.empty();
}

// Restricted Damerau-Levenshtein distance (adjacent swaps cost one), the
// textbook table; the check of the bit-vector code and the path of queries
// over 64 tokens.
int plain_distance(const uint8_t* a, int m, const uint8_t* b, int n) {
    std::vector<int> d(static_cast<size_t>((m + 1) * (n + 1)));
    auto at = [&](int i, int j) -> int& { return d[static_cast<size_t>(i * (n + 1) + j)]; };
    for (int i = 0; i <= m; i++) at(i, 0) = i;
    for (int j = 0; j <= n; j++) at(0, j) = j;
    for (int i = 1; i <= m; i++)
        for (int j = 1; j <= n; j++) {
            int best = at(i - 1, j - 1) + (a[i - 1] == b[j - 1] ? 0 : 1);
            best = std::min(best, at(i - 1, j) + 1);
            best = std::min(best, at(i, j - 1) + 1);
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                best = std::min(best, at(i - 2, j - 2) + 1);
            at(i, j) = best;
        }
    return at(m, n);
}

// The query's match masks: bit i of peq[t] is set when query token i is t.
struct Pattern {
    int length = 0;
    uint64_t peq[256];
    uint32_t peq32[256];
    std::string tokens;
};

void make_pattern(const std::string& tokens, Pattern* p) {
    p->tokens = tokens;
    p->length = static_cast<int>(tokens.size());
    std::memset(p->peq, 0, sizeof p->peq);
    std::memset(p->peq32, 0, sizeof p->peq32);
    for (int i = 0; i < p->length && i < 64; i++) {
        uint8_t t = static_cast<uint8_t>(tokens[static_cast<size_t>(i)]);
        p->peq[t] |= uint64_t(1) << i;
        if (i < 32) p->peq32[t] |= uint32_t(1) << i;
    }
    p->peq[0] = 0;  // token 0 pads the blocks
    p->peq32[0] = 0;
}

// Distances of the eight words of one block (query of 1 to 64 tokens); a lane
// whose distance surely exceeds k may come back as any value above k.
//
// Besides the last row's value (score) the code follows the diagonal that
// ends in the final cell: values never fall along a diagonal, also with the
// swap of neighbours, so once that diagonal's cell exceeds k the word is out.
// The cell of column j + 1 is the one of column j plus a horizontal and a
// vertical difference, read from the bit of its row.
void block_distances_portable(const Pattern& p, const uint8_t* block, int L, int k, int* out) {
    const int m = p.length;
    const int c = L - m;  // the final cell's diagonal: column minus row
    const uint64_t top = uint64_t(1) << (m - 1);
    for (int l = 0; l < LANES; l++) {
        uint64_t pv = ~uint64_t(0), mv = 0, d0prev = 0, eqprev = 0;
        int score = m;
        int diagonal = c < 0 ? -c : c;
        for (int j = 0; j < L; j++) {
            const uint64_t eq = p.peq[block[j * LANES + l]];
            const uint64_t tr = ((~d0prev & eq) << 1) & eqprev;
            const uint64_t d0 = (((eq & pv) + pv) ^ pv) | eq | mv | tr;
            uint64_t ph = mv | ~(d0 | pv);
            uint64_t mh = pv & d0;
            score += (ph & top) ? 1 : 0;
            score -= (mh & top) ? 1 : 0;
            const int row = j + 1 - c;  // the diagonal's row in column j + 1
            if (row >= 1 && row <= m) {
                const int b = row - 1;
                diagonal += static_cast<int>((ph >> b) & 1) - static_cast<int>((mh >> b) & 1) +
                            static_cast<int>((pv >> b) & 1) - static_cast<int>((mv >> b) & 1);
                if (diagonal > k) {
                    score = k + 1;
                    break;
                }
            }
            if (score - (L - j - 1) > k) break;  // the remaining columns lower it by at most one each
            ph = (ph << 1) | 1;
            mh <<= 1;
            pv = mh | ~(d0 | ph);
            mv = ph & d0;
            d0prev = d0;
            eqprev = eq;
        }
        out[l] = score;
    }
}

#ifdef QV_HAVE_AVX2_PATH
// Bit `at` of every lane, as 0 or 1.
__attribute__((target("avx2"))) inline __m256i lane_bit(__m256i x, __m128i at) {
    return _mm256_and_si256(_mm256_srl_epi32(x, at), _mm256_set1_epi32(1));
}

// The same for a query of 1 to 32 tokens, eight words in the lanes of one
// 256-bit register, N blocks in step (the steps of one word depend on each
// other; independent blocks keep the processor busy meanwhile). The blocks
// stop when every lane of every block is out. out receives N * LANES values.
template <int N>
__attribute__((target("avx2"))) void block_distances_avx2(const Pattern& p, const uint8_t* const* blocks,
                                                          int L, int k, int* out) {
    const int m = p.length;
    const int c = L - m;
    const __m256i ones = _mm256_set1_epi32(-1);
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i limit = _mm256_set1_epi32(k);
    const __m128i shiftTop = _mm_cvtsi32_si128(m - 1);
    __m256i pv[N], mv[N], d0prev[N], eqprev[N], score[N], diagonal[N];
    for (int b = 0; b < N; b++) {
        pv[b] = ones;
        mv[b] = d0prev[b] = eqprev[b] = _mm256_setzero_si256();
        score[b] = _mm256_set1_epi32(m);
        diagonal[b] = _mm256_set1_epi32(c < 0 ? -c : c);
    }
    const int* table = reinterpret_cast<const int*>(p.peq32);
    for (int j = 0; j < L; j++) {
        const int row = j + 1 - c;  // the diagonal's row in column j + 1
        const bool onDiagonal = row >= 1 && row <= m;
        const __m128i at = _mm_cvtsi32_si128(onDiagonal ? row - 1 : 0);
        const __m256i bound = _mm256_set1_epi32(k + (L - j - 1));
        __m256i allOut = ones;
        for (int b = 0; b < N; b++) {
            __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(blocks[b] + j * LANES));
            __m256i eq = _mm256_i32gather_epi32(table, _mm256_cvtepu8_epi32(bytes), 4);
            __m256i tr =
                _mm256_and_si256(_mm256_slli_epi32(_mm256_andnot_si256(d0prev[b], eq), 1), eqprev[b]);
            __m256i sum = _mm256_add_epi32(_mm256_and_si256(eq, pv[b]), pv[b]);
            __m256i d0 = _mm256_or_si256(_mm256_or_si256(_mm256_xor_si256(sum, pv[b]), eq),
                                         _mm256_or_si256(mv[b], tr));
            __m256i ph = _mm256_or_si256(mv[b], _mm256_xor_si256(_mm256_or_si256(d0, pv[b]), ones));
            __m256i mh = _mm256_and_si256(pv[b], d0);
            score[b] =
                _mm256_sub_epi32(_mm256_add_epi32(score[b], lane_bit(ph, shiftTop)), lane_bit(mh, shiftTop));
            __m256i out256 = _mm256_cmpgt_epi32(score[b], bound);
            if (onDiagonal) {
                diagonal[b] = _mm256_add_epi32(
                    diagonal[b], _mm256_sub_epi32(_mm256_add_epi32(lane_bit(ph, at), lane_bit(pv[b], at)),
                                                  _mm256_add_epi32(lane_bit(mh, at), lane_bit(mv[b], at))));
                out256 = _mm256_or_si256(out256, _mm256_cmpgt_epi32(diagonal[b], limit));
            }
            allOut = _mm256_and_si256(allOut, out256);
            ph = _mm256_or_si256(_mm256_slli_epi32(ph, 1), one);
            mh = _mm256_slli_epi32(mh, 1);
            pv[b] = _mm256_or_si256(mh, _mm256_xor_si256(_mm256_or_si256(d0, ph), ones));
            mv[b] = _mm256_and_si256(ph, d0);
            d0prev[b] = d0;
            eqprev[b] = eq;
        }
        if (_mm256_movemask_epi8(allOut) == -1) {
            for (int b = 0; b < N; b++) score[b] = _mm256_max_epi32(score[b], _mm256_set1_epi32(k + 1));
            break;
        }
    }
    // A lane whose diagonal went past k while others ran on keeps an exact
    // score, which is above k as well.
    for (int b = 0; b < N; b++) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + b * LANES), score[b]);
}
#endif

bool use_avx2() {
#ifdef QV_HAVE_AVX2_PATH
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
#else
    return false;
#endif
}

struct ScanHit {
    int distance;
    int tie1;  // 1 when the first token differs from the query's
    int tie2;  // minus the word's length: longer words first
    int id;
    bool operator<(const ScanHit& o) const {
        if (distance != o.distance) return distance < o.distance;
        if (tie1 != o.tie1) return tie1 < o.tie1;
        if (tie2 != o.tie2) return tie2 < o.tie2;
        return id < o.id;
    }
};

// The TOP best words within MAX_K of the query, ranked by distance, then a
// matching first token, then the longer word (a misspelling more often
// drops a letter than adds one), then list order.
// Lengths are visited nearest first, and the bound shrinks to the distance
// of the worst word kept once TOP are kept.
void scan_query(const ScanList& list, const std::string& tokens, bool avx2, std::vector<ScanHit>* hits) {
    hits->clear();
    Pattern p;
    make_pattern(tokens, &p);
    const int m = p.length;
    if (m == 0) return;
    const uint8_t first = static_cast<uint8_t>(tokens[0]);
    int k = MAX_K;
    int dist[STEP * LANES];
    auto offer = [&](int d, int id, int L) {
        if (d > k) return;
        ScanHit h{d, list.firstToken[static_cast<size_t>(id)] != first ? 1 : 0, -L, id};
        if (static_cast<int>(hits->size()) == TOP && !(h < hits->back())) return;
        hits->insert(std::upper_bound(hits->begin(), hits->end(), h), h);
        if (static_cast<int>(hits->size()) > TOP) hits->pop_back();
        if (static_cast<int>(hits->size()) == TOP) k = hits->back().distance;
    };
    for (int delta = 0; delta <= k; delta++) {
        for (int sign = 0; sign < (delta ? 2 : 1); sign++) {
            const int L = sign ? m + delta : m - delta;
            if (L < 1 || L >= static_cast<int>(list.groups.size()) || delta > k) continue;
            const ScanList::Group& g = list.groups[static_cast<size_t>(L)];
            const int blocks = (g.count + LANES - 1) / LANES;
            for (int b = 0; b < blocks;) {
                const uint8_t* block[STEP];
                for (int i = 0; i < STEP; i++)
                    block[i] = g.tokens.data() + static_cast<size_t>(b + i) * L * LANES;
                int done = 1;
                if (m > 64) {
                    for (int l = 0; l < LANES && b * LANES + l < g.count; l++) {
                        const std::string& w =
                            list.texts[static_cast<size_t>(g.ids[static_cast<size_t>(b * LANES + l)])];
                        dist[l] = plain_distance(reinterpret_cast<const uint8_t*>(tokens.data()), m,
                                                 reinterpret_cast<const uint8_t*>(w.data()), L);
                    }
                } else if (avx2 && m <= 32) {
#ifdef QV_HAVE_AVX2_PATH
                    if (b + STEP <= blocks) {
                        block_distances_avx2<STEP>(p, block, L, k, dist);
                        done = STEP;
                    } else {
                        block_distances_avx2<1>(p, block, L, k, dist);
                    }
#endif
                } else {
                    block_distances_portable(p, block[0], L, k, dist);
                }
                const int first = b * LANES;
                const int lanes = std::min(done * LANES, g.count - first);
                for (int l = 0; l < lanes; l++)
                    if (dist[l] <= k) offer(dist[l], g.ids[static_cast<size_t>(first + l)], L);
                b += done;
            }
        }
    }
}

// The bit-vector paths against the plain table on random words and on the
// query set's pairs; false (with a message) on the first difference.
bool check_scan(const std::vector<Query>& queries) {
    std::mt19937 random(7);
    auto word = [&](int n, int alphabet) {
        std::string w;
        for (int i = 0; i < n; i++) w += static_cast<char>(1 + random() % static_cast<unsigned>(alphabet));
        return w;
    };
    std::vector<std::pair<std::string, std::string>> pairs;
    for (int i = 0; i < 3000; i++)
        pairs.emplace_back(word(1 + random() % 40, 2 + i % 5), word(1 + random() % 40, 2 + i % 5));
    for (const Query& q : queries) pairs.emplace_back(q.wrongTokens, q.rightTokens);
    for (const auto& [a, b] : pairs) {
        if (a.size() > 64) continue;
        Pattern p;
        make_pattern(a, &p);
        const int L = static_cast<int>(b.size());
        std::vector<uint8_t> block(static_cast<size_t>(L) * LANES, 0);
        for (int j = 0; j < L; j++)
            for (int l = 0; l < LANES; l++)
                block[static_cast<size_t>(j * LANES + l)] = static_cast<uint8_t>(b[static_cast<size_t>(j)]);
        const int want = plain_distance(reinterpret_cast<const uint8_t*>(a.data()), p.length,
                                        reinterpret_cast<const uint8_t*>(b.data()), L);
        // Exact without a bound; with a bound k exact up to k and above k beyond.
        for (int k : {1000, 0, 1, 2, 3}) {
            auto agrees = [&](int got) { return want <= k ? got == want : got > k; };
            int got[LANES];
            block_distances_portable(p, block.data(), L, k, got);
            bool same = agrees(got[0]);
#ifdef QV_HAVE_AVX2_PATH
            if (use_avx2() && p.length <= 32) {
                const uint8_t* blocks[2] = {block.data(), block.data()};
                block_distances_avx2<1>(p, blocks, L, k, got);
                same = same && agrees(got[0]) && agrees(got[LANES - 1]);
                int two[2 * LANES];
                block_distances_avx2<2>(p, blocks, L, k, two);
                same = same && agrees(two[0]) && agrees(two[2 * LANES - 1]);
            }
#endif
            if (!same) {
                std::fprintf(stderr,
                             "scan check: distance %d expected, %d computed (lengths %d, %d, bound %d)\n",
                             want, got[0], p.length, L, k);
                return false;
            }
        }
    }
    return true;
}

Figures scan_figures(const Settings& s, const std::vector<Query>& queries, const TeraMap& map) {
    Figures f;
    double t0 = now_seconds();
    ScanList list;
    if (!load_scan_list(s.words, map, &list)) {
        std::fprintf(stderr, "scan: cannot read %s\n", s.words.c_str());
        return f;
    }
    f.setupSeconds = now_seconds() - t0;
    f.setupMb = peak_mb();
    f.entries = static_cast<int>(list.texts.size());
    const bool avx2 = use_avx2();
    std::vector<ScanHit> hits;
    std::vector<std::vector<ScanHit>> all(queries.size());
    f.qps = best_rate(queries.size(), [&] {
        for (size_t i = 0; i < queries.size(); i++) {
            scan_query(list, queries[i].wrongTokens, avx2, &hits);
            all[i] = hits;
        }
    });
    f.peakMb = peak_mb();
    std::vector<std::string> ranked;
    for (size_t i = 0; i < queries.size(); i++) {
        ranked.clear();
        for (const ScanHit& h : all[i]) ranked.push_back(list.texts[static_cast<size_t>(h.id)]);
        score(queries[i], ranked, &f);
    }
    f.candidates /= static_cast<double>(queries.size());
    if (avx2) {
        // The portable path must rank alike.
        int differ = 0;
        std::vector<ScanHit> other;
        for (size_t i = 0; i < queries.size(); i++) {
            scan_query(list, queries[i].wrongTokens, false, &other);
            if (other.size() != all[i].size()) {
                differ++;
                continue;
            }
            for (size_t j = 0; j < other.size(); j++)
                if (other[j].id != all[i][j].id || other[j].distance != all[i][j].distance) {
                    differ++;
                    break;
                }
        }
        std::printf("scan: AVX2 path used (%s); portable path ranks %s\n",
                    "8 words in step, queries up to 32 tokens", differ ? "DIFFERENTLY" : "alike");
        if (differ) std::printf("scan: %d queries ranked differently by the two paths\n", differ);
    } else {
        std::printf("scan: portable path\n");
    }
    f.ok = 1;
    return f;
}

// ---------------------------------------------------------------------------
// aspell

#ifdef QV_HAVE_ASPELL
Figures aspell_figures(const std::vector<Query>& queries, const TeraMap& map) {
    Figures f;
    double t0 = now_seconds();
    AspellConfig* config = new_aspell_config();
    aspell_config_replace(config, "lang", "en_US");
    aspell_config_replace(config, "encoding", "utf-8");
    AspellCanHaveError* possible = new_aspell_speller(config);
    delete_aspell_config(config);
    if (aspell_error_number(possible) != 0) {
        std::fprintf(stderr, "aspell: %s\n", aspell_error_message(possible));
        delete_aspell_can_have_error(possible);
        return f;
    }
    AspellSpeller* speller = to_aspell_speller(possible);
    f.setupSeconds = now_seconds() - t0;
    f.setupMb = peak_mb();
    std::vector<std::vector<std::string>> all(queries.size());
    f.qps = best_rate(queries.size(), [&] {
        for (size_t i = 0; i < queries.size(); i++) {
            all[i].clear();
            const AspellWordList* suggestions = aspell_speller_suggest(speller, queries[i].wrong.c_str(), -1);
            AspellStringEnumeration* e = aspell_word_list_elements(suggestions);
            for (const char* w; (w = aspell_string_enumeration_next(e)) != nullptr;) all[i].emplace_back(w);
            delete_aspell_string_enumeration(e);
        }
    });
    f.peakMb = peak_mb();
    delete_aspell_speller(speller);
    std::vector<std::string> ranked;
    for (size_t i = 0; i < queries.size(); i++) {
        ranked.clear();
        for (const std::string& w : all[i]) ranked.push_back(tokens_of(map, w.c_str()));
        score(queries[i], ranked, &f);
    }
    f.candidates /= static_cast<double>(queries.size());
    f.ok = 1;
    return f;
}
#endif

// ---------------------------------------------------------------------------
// Printing

double fraction(int n, size_t total) {
    return total ? static_cast<double>(n) / static_cast<double>(total) : 0;
}

void print_figures(const char* name, const Figures& f, size_t n) {
    if (!f.ok) {
        std::printf("%-8s not measured\n", name);
        return;
    }
    std::printf(
        "%-8s setup %7.2f s %8.1f MB | %9.1f q/s peak %8.1f MB | top1 %.4f top5 %.4f found %.4f"
        " | top5 by distance 1:%d 2:%d 3:%d 4+:%d | %.1f cands/query",
        name, f.setupSeconds, f.setupMb, f.qps, f.peakMb, fraction(f.top1, n), fraction(f.top5, n),
        fraction(f.found, n), f.top5ByDistance[0], f.top5ByDistance[1], f.top5ByDistance[2],
        f.top5ByDistance[3], f.candidates);
    if (f.entries) std::printf(" | %d entries", f.entries);
    std::printf("\n");
    if (f.tieTop1 >= 0)
        std::printf(
            "%-8s candidates of equal quality reordered as the scan breaks ties: top1 %.4f top5 %.4f\n", "",
            fraction(f.tieTop1, n), fraction(f.tieTop5, n));
}

void print_ratio(const char* what, double a, double b) {
    if (b > 0)
        std::printf("  %-40s %9.2fx  (%.4g vs %.4g)\n", what, a / b, a, b);
    else
        std::printf("  %-40s        n/a\n", what);
}

int usage() {
    std::fprintf(
        stderr,
        "usage: bench_edit_recall [--words PATH] [--queries PATH] [--model NAME] [--min Q] [--cands N]\n"
        "                         [--sweep] [--no-scan] [--no-aspell] [--check]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    ace_alloc_init(2000);
    Settings s;
    const char* shared = std::getenv("QV_SHARED_DIR");
    s.queries =
        std::string(shared ? shared : QV_DEFAULT_SHARED_DIR) + "/data/misspellings/codespell-2000.tsv";
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (a == "--words" && (v = value()))
            s.words = v;
        else if (a == "--queries" && (v = value()))
            s.queries = v;
        else if (a == "--model" && (v = value())) {
            s.model = TeraEval::get_enum_model(v);
            if (s.model < 0) {
                std::fprintf(stderr, "unknown model '%s'\n", v);
                return 2;
            }
        } else if (a == "--min" && (v = value()))
            s.minValue = std::atoi(v);
        else if (a == "--cands" && (v = value()))
            s.numCands = std::max(1, std::atoi(v));
        else if (a == "--sweep")
            s.sweep = true;
        else if (a == "--no-scan")
            s.scan = false;
        else if (a == "--no-aspell")
            s.aspell = false;
        else if (a == "--check")
            s.check = true;
        else
            return usage();
    }

    std::unique_ptr<TeraMap> map = make_map();
    std::vector<Query> queries;
    if (!load_queries(s.queries, *map, &queries)) {
        std::fprintf(stderr, "cannot read the misspellings from %s (set QV_SHARED_DIR)\n", s.queries.c_str());
        return 1;
    }
    const size_t n = queries.size();
    std::printf("%zu misspellings from %s\nword list %s\n", n, s.queries.c_str(), s.words.c_str());
    std::printf("edit dictionary: LEVENSHTEIN with TRANSPOSE, model %s, minimum quality %d, %d candidates\n",
                TeraEval::get_model_name(s.model), s.minValue, s.numCands);
    std::fflush(stdout);

    if (!check_scan(queries)) return 1;
    if (s.check) {
        std::printf("scan check passed\n");
        return 0;
    }

    Figures edit = run_isolated("edit", [&] { return edit_figures(s, queries, *map); });
    Figures scan, peer;
    if (s.scan) scan = run_isolated("scan", [&] { return scan_figures(s, queries, *map); });
#ifdef QV_HAVE_ASPELL
    if (s.aspell) peer = run_isolated("aspell", [&] { return aspell_figures(queries, *map); });
#else
    std::printf("aspell: not found when the benchmark was configured; no peer figures\n");
#endif

    std::printf("\n");
    print_figures("edit", edit, n);
    print_figures("scan", scan, n);
    print_figures("aspell", peer, n);
    std::printf("\nRatios (edit dictionary to reference):\n");
    print_ratio("queries per second, edit / scan", edit.qps, scan.qps);
    print_ratio("queries per second, edit / aspell", edit.qps, peer.qps);
    print_ratio("top-1 accuracy, edit / scan", fraction(edit.top1, n), fraction(scan.top1, n));
    print_ratio("top-5 accuracy, edit / scan", fraction(edit.top5, n), fraction(scan.top5, n));
    print_ratio("top-1 accuracy, edit / aspell", fraction(edit.top1, n), fraction(peer.top1, n));
    print_ratio("top-5 accuracy, edit / aspell", fraction(edit.top5, n), fraction(peer.top5, n));
    print_ratio("peak memory, edit / scan", edit.peakMb, scan.peakMb);
    print_ratio("peak memory, edit / aspell", edit.peakMb, peer.peakMb);
    print_ratio("setup time, edit build / scan load", edit.setupSeconds, scan.setupSeconds);

    std::printf(
        "edit_recall qps=%.1f scan_qps=%.1f aspell_qps=%.1f top1=%.4f top5=%.4f scan_top1=%.4f "
        "scan_top5=%.4f aspell_top1=%.4f aspell_top5=%.4f build_s=%.2f peak_mb=%.1f\n",
        edit.qps, scan.qps, peer.qps, fraction(edit.top1, n), fraction(edit.top5, n), fraction(scan.top1, n),
        fraction(scan.top5, n), fraction(peer.top1, n), fraction(peer.top5, n), edit.setupSeconds,
        edit.peakMb);
    return edit.ok ? 0 : 1;
}
