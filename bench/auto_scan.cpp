// Covering scans of the automaton dictionary over long texts: the time of one
// scan of a text of T tokens against a few entries of E tokens, for growing T
// and E within the sizes a scan admits.
//
//   bench_auto_scan [--text T] [--entry E] [--word W] [--kind words|same]
//                   [--backward] [--edits K] [--grid SECONDS]
//
// words: the text is random words of W letters (a-z), the entries are three
//        stretches of E letters of the text with the middle letter changed,
//        and three short words.
// same:  the text is words of W letters 'x', the entries are E letters 'x'
//        (every walk's lists hold a node per depth up to its position).
// The blank separates words and is no token, so an entry may span words.
// --backward scans a bidirectional automaton with 0x100 (its backward walk
// is the covering one), else a forward automaton with 0x200.
// --grid runs T and E over 1k, 4k, 16k and 64k (the admitted pairs; a pair
// whose smaller neighbour took more than SECONDS is skipped) for both kinds.
//
// Prints one line per scan: kind, T, E, W, walks (word starts), the scan's
// return, seconds, and the candidates on the graph's edges.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ace/core/reporter.h"
#include "tera/auto/auto.h"
#include "tera/compare/eval.h"
#include "tera/list/reader.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"
#include "tera/text/map.h"

namespace {

double seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Case {
    std::string kind = "words";
    int text = 1024, entry = 1024, word = 6, edits = 2;
    bool backward = false;
};

struct Outcome {
    int rc = 0, walks = 0;
    long long cands = 0;
    double secs = 0;
};

// The text (letters and blanks) and the entries of a case.
void make_input(const Case& c, std::string* text, std::vector<std::string>* entries) {
    std::mt19937 random(11);
    text->clear();
    entries->clear();
    std::string letters;  // the text without blanks
    int made = 0;
    while (made < c.text) {
        if (made) *text += ' ';
        int n = std::min(c.word, c.text - made);
        for (int i = 0; i < n; i++) {
            char ch = c.kind == "same" ? 'x' : static_cast<char>('a' + random() % 26);
            *text += ch;
            letters += ch;
        }
        made += n;
    }
    if (c.kind == "same") {
        entries->push_back(std::string(static_cast<size_t>(c.entry), 'x'));
        return;
    }
    for (int k = 0; k < 3; k++) {
        size_t len = std::min(static_cast<size_t>(c.entry), letters.size());
        size_t at = letters.size() > len ? random() % (letters.size() - len + 1) : 0;
        std::string e = letters.substr(at, len);
        e[e.size() / 2] = e[e.size() / 2] == 'a' ? 'b' : 'a';
        entries->push_back(e);
    }
    for (const char* w : {"station", "main", "street"}) entries->push_back(w);
}

Outcome run(const Case& c) {
    std::string text;
    std::vector<std::string> entries;
    make_input(c, &text, &entries);
    std::sort(entries.begin(), entries.end());
    entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
    TeraAuto dict(TeraMap::get_identity_no_blank(), nullptr);
    TeraListReader reader(entries);
    Outcome o;
    if (dict.make(&reader, nullptr, 0, c.backward ? TeraAuto::BIDIRECT : 0, AceReporter::null(), nullptr,
                  nullptr) < 1) {
        o.rc = -2;
        return o;
    }
    TeraScanGraph g(0, text.c_str(), 0, 100, 255, 0);
    const int options = TeraAutoRecall::DONT_RESOLVE | (c.backward ? 0x100 : 0x200);
    double t0 = seconds();
    o.rc = dict.scan(&g, TeraEval::QUERY, options, c.edits, 100);
    o.secs = seconds() - t0;
    o.walks = g.num_nodes > 0 ? g.num_nodes - 1 : 0;
    for (int i = 0; i < g.num_nodes; i++)
        for (TeraScanGraph::Edge* e = g.nodes[i].edges; e; e = e->next)
            if (e->result) o.cands += e->result->num_cands();
    return o;
}

void print(const Case& c, const Outcome& o) {
    std::printf("%-5s %s T %6d E %6d W %2d walks %6d rc %2d  %10.3f s  cands %lld\n", c.kind.c_str(),
                c.backward ? "back" : "fwd ", c.text, c.entry, c.word, o.walks, o.rc, o.secs, o.cands);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    Case c;
    double grid = 0;
    for (int i = 1; i < argc; i++) {
        auto value = [&]() { return i + 1 < argc ? argv[++i] : ""; };
        if (!std::strcmp(argv[i], "--text"))
            c.text = std::atoi(value());
        else if (!std::strcmp(argv[i], "--entry"))
            c.entry = std::atoi(value());
        else if (!std::strcmp(argv[i], "--word"))
            c.word = std::atoi(value());
        else if (!std::strcmp(argv[i], "--edits"))
            c.edits = std::atoi(value());
        else if (!std::strcmp(argv[i], "--kind"))
            c.kind = value();
        else if (!std::strcmp(argv[i], "--backward"))
            c.backward = true;
        else if (!std::strcmp(argv[i], "--grid"))
            grid = std::atof(value());
        else {
            std::fprintf(stderr, "unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    if (c.text < 1 || c.entry < 1 || c.word < 1) {
        std::fprintf(stderr, "text, entry and word must be positive\n");
        return 2;
    }
    if (grid <= 0) {
        print(c, run(c));
        return 0;
    }
    const int sizes[] = {1024, 4096, 16384, 65536};
    for (const char* kind : {"words", "same"}) {
        c.kind = kind;
        for (int e : sizes) {
            bool slow = false;
            for (int t : sizes) {
                c.text = t;
                c.entry = e;
                if (slow) {
                    std::printf("%-5s %s T %6d E %6d skipped\n", kind, c.backward ? "back" : "fwd ", t, e);
                    continue;
                }
                Outcome o = run(c);
                print(c, o);
                if (o.secs > grid) slow = true;
            }
        }
    }
    return 0;
}
