// How far one distance bound per street stem (a value's text before its last
// blank, the whole value when it has none) would cut the street values the
// recall has to bound, for a base kept by bench_session_search --keep.
//
//   bench_street_stems DIR [QUERIES [FLOOR ...]] [--check]
//
// DIR holds records.tsv (the street is the third column) and queries.txt (the
// street query is the fifth). For the first QUERIES queries with a street (20
// by default) and every floor (215, 207 and 203 by default: the first look,
// a typical second look and the levels' floor), it prints:
//
//   values, stems      the distinct values whose length can reach the floor
//                      and the distinct stems they have
//   stems passed       the stems p with min over j of dist(p, q[0..j)) <= K,
//                      K the largest bound of their values' lengths
//   their values       the values of reachable length of those stems
//   values passed      of those, the values v = p + s with
//                      min over j of dist(p, q[0..j)) + max(0, ||s| - (n - j)| - 1) <= K(|v|)
//   trie nodes         the nodes a walk over a trie of the stems computes a
//                      distance row for, pruned where no row below can reach
//   within             (--check) the values within K(|v|) of the query; every
//                      one must pass both bounds (each one that does not is
//                      printed, and the exit status is 1)
//
// dist is the edit distance with a swap of neighbours counting one edit (the
// edit method's default), K(L) the largest distance at which the quality
// model of the benchmark's fields (REDUNDANT) still reaches the floor. Both
// bounds hold for that distance: the cheapest alignment of v with q,
// restricted to p, aligns p with some prefix q[0..j) at no more cost (a swap
// across the split becomes an insertion of the same cost), and the rest
// aligns s with q[j..n) at no less than the length difference, one less when
// a swap crossed the split. Characters are lower-cased to stand for tokens.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tera/compare/eval.h"

namespace {

// The benchmark's fields' quality model, the library's own.
const TeraModelFunc quality = TeraEval::get_model_func(TeraEval::REDUNDANT);

// The largest distance at which a value of length L still reaches floor
// against a query of q tokens; -1 when none does.
int reach(int q, int L, int floor) {
    int m = 1;
    while (m <= std::min(q, L) && quality(q, m, L) < floor) ++m;
    return m <= std::min(q, L) ? std::max(q, L) - m : -1;
}

// One row of the distance of a stem's first i tokens (the last of them ch,
// the one before prev) against every prefix of q, from the two rows above.
void next_row(const std::string& q, char ch, char prev, int i, const std::vector<int>& above2,
              const std::vector<int>& above, std::vector<int>* row) {
    const int n = (int)q.size();
    (*row)[0] = i;
    for (int j = 1; j <= n; ++j) {
        int v = std::min({above[j] + 1, (*row)[j - 1] + 1, above[j - 1] + (ch != q[j - 1])});
        if (i > 1 && j > 1 && ch == q[j - 2] && prev == q[j - 1]) v = std::min(v, above2[j - 2] + 1);
        (*row)[j] = v;
    }
}

int row_min(const std::vector<int>& row) {
    return *std::min_element(row.begin(), row.end());
}

// The last row of p against every prefix of q; false when every row's
// minimum passed cap before the end (no later row can come back under it).
bool stem_row(const std::string& p, const std::string& q, int cap, std::vector<int>* last) {
    const int n = (int)q.size();
    std::vector<int> a(n + 1), b(n + 1), c(n + 1, 1 << 20);
    for (int j = 0; j <= n; ++j) a[j] = j;
    int before = 0;
    for (int i = 1; i <= (int)p.size(); ++i) {
        next_row(q, p[i - 1], i > 1 ? p[i - 2] : 0, i, c, a, &b);
        const int now = row_min(b);
        if (std::min(now, before + 1) > cap) return false;
        before = now;
        std::swap(c, a);
        std::swap(a, b);
    }
    *last = a;
    return true;
}

int distance(const std::string& v, const std::string& q) {
    std::vector<int> last;
    stem_row(v, q, 1 << 20, &last);
    return last.back();
}

struct Node {
    std::map<char, int> kids;
    int minLen = 1 << 20, maxLen = 0;  // of the values below
    bool stem = false;
    std::vector<int> lens;  // of the values of the stem ending here
};

struct Walk {
    const std::vector<Node>* nodes;
    const std::string* q;
    const int* K;
    long rows = 0;
    void visit(int id, char ch, char prev, int depth, const std::vector<int>& above2,
               const std::vector<int>& above) {
        const Node& nd = (*nodes)[id];
        std::vector<int> row(q->size() + 1);
        next_row(*q, ch, prev, depth, above2, above, &row);
        ++rows;
        int most = -1;
        for (int L = nd.minLen; L <= nd.maxLen && L < 256; ++L) most = std::max(most, K[L]);
        if (std::min(row_min(row), row_min(above) + 1) > most) return;
        for (const auto& [c, kid] : nd.kids) visit(kid, c, ch, depth + 1, above, row);
    }
};

std::string lower(std::string s) {
    for (char& c : s) c = (char)std::tolower((unsigned char)c);
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<const char*> args;
    bool check = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--check") == 0)
            check = true;
        else
            args.push_back(argv[i]);
    }
    if (args.empty()) {
        std::fprintf(stderr, "usage: bench_street_stems DIR [QUERIES [FLOOR ...]] [--check]\n");
        return 2;
    }
    const std::string dir = args[0];
    const int wanted = args.size() > 1 ? std::atoi(args[1]) : 20;
    std::vector<int> floors;
    for (size_t i = 2; i < args.size(); ++i) floors.push_back(std::atoi(args[i]));
    if (floors.empty()) floors = {215, 207, 203};

    std::unordered_set<std::string> values;
    {
        std::ifstream f(dir + "/records.tsv");
        std::string line;
        while (std::getline(f, line)) {
            std::stringstream ss(line);
            std::string first, last, street;
            std::getline(ss, first, '\t');
            std::getline(ss, last, '\t');
            std::getline(ss, street, '\t');
            if (!street.empty()) values.insert(lower(street));
        }
    }
    std::unordered_map<std::string, int> stemOf;
    std::vector<std::string> stems;
    std::vector<std::vector<int>> lens;  // the value lengths of each stem
    std::vector<Node> nodes(1);
    for (const std::string& v : values) {
        const size_t blank = v.rfind(' ');
        const std::string p = blank == std::string::npos ? v : v.substr(0, blank);
        auto it = stemOf.find(p);
        int id = 0;
        if (it == stemOf.end()) {
            id = (int)stems.size();
            stemOf.emplace(p, id);
            stems.push_back(p);
            lens.emplace_back();
        } else {
            id = it->second;
        }
        const int L = (int)v.size();
        lens[id].push_back(L);
        int at = 0;
        for (char c : p) {
            nodes[at].minLen = std::min(nodes[at].minLen, L);
            nodes[at].maxLen = std::max(nodes[at].maxLen, L);
            auto kid = nodes[at].kids.find(c);
            if (kid == nodes[at].kids.end()) {
                const int next = (int)nodes.size();
                nodes[at].kids.emplace(c, next);
                nodes.emplace_back();
                at = next;
            } else {
                at = kid->second;
            }
        }
        nodes[at].minLen = std::min(nodes[at].minLen, L);
        nodes[at].maxLen = std::max(nodes[at].maxLen, L);
        nodes[at].stem = true;
    }
    std::printf("%zu distinct values, %zu stems, %zu trie nodes\n", values.size(), stems.size(),
                nodes.size());

    std::vector<std::string> queries;
    {
        std::ifstream f(dir + "/queries.txt");
        std::string line;
        while ((int)queries.size() < wanted && std::getline(f, line)) {
            std::vector<std::string> fields;
            std::stringstream ss(line);
            std::string x;
            while (std::getline(ss, x, '\t')) fields.push_back(x);
            if (fields.size() > 4 && !fields[4].empty()) queries.push_back(lower(fields[4]));
        }
    }
    std::printf("query\tfloor\tvalues\tstems\tstems_passed\ttheir_values\tvalues_passed\ttrie_nodes%s\n",
                check ? "\twithin" : "");
    const size_t nf = floors.size();
    std::vector<double> sums(nf * 7, 0.0);
    long dropped = 0;
    for (const std::string& q : queries) {
        const int n = (int)q.size();
        for (size_t fi = 0; fi < nf; ++fi) {
            int K[256];
            for (int L = 0; L < 256; ++L) K[L] = reach(n, L, floors[fi]);
            long inReach = 0, stemsIn = 0, passed = 0, theirs = 0, valuesPassed = 0, within = 0;
            std::vector<int> last;
            for (size_t s = 0; s < stems.size(); ++s) {
                int most = -1;
                for (int L : lens[s])
                    if (L < 256 && K[L] >= 0) {
                        ++inReach;
                        most = std::max(most, K[L]);
                    }
                if (most < 0) continue;
                ++stemsIn;
                if (!stem_row(stems[s], q, most, &last) || row_min(last) > most) continue;
                ++passed;
                const int pl = (int)stems[s].size();
                for (int L : lens[s]) {
                    if (L >= 256 || K[L] < 0) continue;
                    ++theirs;
                    int bound = 1 << 20;
                    for (int j = 0; j <= n; ++j)
                        bound = std::min(bound, last[j] + std::max(0, std::abs(L - pl - (n - j)) - 1));
                    valuesPassed += bound <= K[L];
                }
            }
            if (check)
                for (const std::string& v : values) {
                    const int L = (int)v.size();
                    if (L >= 256 || K[L] < 0 || distance(v, q) > K[L]) continue;
                    ++within;
                    // Both bounds of its stem must let it through.
                    const size_t blank = v.rfind(' ');
                    const std::string p = blank == std::string::npos ? v : v.substr(0, blank);
                    std::vector<int> row;
                    stem_row(p, q, 1 << 20, &row);
                    int bound = 1 << 20;
                    for (int j = 0; j <= n; ++j)
                        bound =
                            std::min(bound, row[j] + std::max(0, std::abs(L - (int)p.size() - (n - j)) - 1));
                    if (row_min(row) > K[L] || bound > K[L]) {
                        ++dropped;
                        std::printf("dropped within reach: '%s' for '%s'\n", v.c_str(), q.c_str());
                    }
                }
            Walk walk{&nodes, &q, K};
            std::vector<int> top(n + 1), none(n + 1, 1 << 20);
            for (int j = 0; j <= n; ++j) top[j] = j;
            for (const auto& [c, kid] : nodes[0].kids) walk.visit(kid, c, 0, 1, none, top);
            std::printf("%s\t%d\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld", q.c_str(), floors[fi], inReach, stemsIn,
                        passed, theirs, valuesPassed, walk.rows);
            if (check) std::printf("\t%ld", within);
            std::printf("\n");
            std::fflush(stdout);
            const double row[7] = {(double)inReach,      (double)stemsIn,   (double)passed, (double)theirs,
                                   (double)valuesPassed, (double)walk.rows, (double)within};
            for (int k = 0; k < 7; ++k) sums[fi * 7 + (size_t)k] += row[k];
        }
    }
    const double nq = queries.empty() ? 1.0 : (double)queries.size();
    for (size_t fi = 0; fi < nf; ++fi) {
        const double* m = &sums[fi * 7];
        std::printf("mean at %d\t%.0f\t%.0f\t%.0f\t%.0f\t%.0f\t%.0f", floors[fi], m[0] / nq, m[1] / nq,
                    m[2] / nq, m[3] / nq, m[4] / nq, m[5] / nq);
        if (check) std::printf("\t%.0f", m[6] / nq);
        std::printf("\n");
    }
    if (check) std::printf("values within reach that a bound dropped: %ld\n", dropped);
    return dropped > 0 ? 1 : 0;
}
