// Scanning texts for stored words from Tcl (TeraAuto::scan_list) next to the
// direct kernel scan it makes: an automaton of 100,000 words, texts of 1, 8
// and 30 KB drawn from those words with every fifth word misspelt.
//
//   bench_tcl_scan_list [--words PATH] [--rounds N]
//
// Prints hits per second for both ways (the best of N rounds, 3 by default)
// and the Tcl side's share of the direct speed. The Tcl side loads the
// package from this build tree (tcl/Qvcppt) into a fresh interpreter and
// times the calls with Tcl's own `time`; its hits are the list's length.
#include <tcl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ace/io/input.h"
#include "tera/auto/auto.h"
#include "tera/list/reader.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"
#include "tera/result/splitter.h"
#include "tera/text/map.h"
#include "tera/text/map_scripts.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Distinct words of the list (letters only), lower-cased, up to n; the
// shorter words of a large list come first, so the list is cut after sorting.
std::vector<std::string> read_words(const char* list, size_t n) {
    std::ifstream in(list);
    std::vector<std::string> all;
    for (std::string w; std::getline(in, w);) {
        bool letters = w.size() >= 2;
        for (char& c : w) {
            letters = letters && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
            c = char(c | 0x20);
        }
        if (letters) all.push_back(w);
    }
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    if (all.size() > n) {
        std::shuffle(all.begin(), all.end(), std::mt19937(7));
        all.resize(n);
    }
    return all;
}

// A text of about bytes bytes of the words, every fifth misspelt by one
// replaced letter.
std::string make_text(const std::vector<std::string>& words, size_t bytes, unsigned seed) {
    std::mt19937 rng(seed);
    std::string text;
    for (int k = 0; text.size() < bytes; k++) {
        std::string w = words[rng() % words.size()];
        if (k % 5 == 4) w[rng() % w.size()] = char('a' + rng() % 26);
        if (!text.empty()) text += ' ';
        text += w;
    }
    return text;
}

// The hits the direct scan finds: every candidate of every edge.
int direct_scan(const TeraAuto& a, const std::string& text) {
    TeraScanGraph graph(TeraScanGraph::CHAR_POSITIONS, text.c_str(), 50, 2500, 255, -1);
    TeraSplitter::Result split;
    split.set_text(text.c_str());
    TeraAutoRecall::split_query(&split, 0, nullptr, nullptr, a.get_map());
    a.scan(&graph, 9, 0, 2, 100, &split);
    int hits = 0;
    for (int i = 0; i < graph.num_nodes; i++)
        for (const TeraScanGraph::Edge* e = graph.nodes[i].edges; e; e = e->next)
            if (e->result) hits += e->result->num_cands();
    return hits;
}

}  // namespace

int main(int argc, char** argv) {
    const char* list = "/usr/share/dict/american-english-huge";
    int rounds = 3;
    for (int i = 1; i < argc; i++) {
        if (!std::strcmp(argv[i], "--words") && i + 1 < argc)
            list = argv[++i];
        else if (!std::strcmp(argv[i], "--rounds") && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
    }
    const std::vector<std::string> words = read_words(list, 100000);
    if (words.size() < 1000) {
        std::fprintf(stderr, "%s holds too few words\n", list);
        return 1;
    }
    const std::string tera = "/tmp/bench_tcl_scan_list_" + std::to_string(getpid()) + ".tera";
    {
        FILE* f = std::fopen(tera.c_str(), "w");
        for (size_t i = 0; i < words.size(); i++) std::fprintf(f, "%08zx\t%s\n", i + 1, words[i].c_str());
        std::fclose(f);
    }
    const TeraMap* map = get_debug_map();
    TeraAuto a(map, nullptr);
    {
        AceFileInput input(tera.c_str(), 100000, 1);
        TeraStandardReader reader(&input, 16);
        a.make(&reader, nullptr, 100, 0, nullptr, nullptr, nullptr);
    }
    Tcl_Interp* interp = Tcl_CreateInterp();
    const std::string load = "lappend auto_path {" QV_TCL_PKG_DIR
                             "}; package require Qvcppt; set a [TeraAuto [get_debug_map]];"
                             " TeraAuto::make $a {" +
                             tera + "}";
    if (Tcl_Init(interp) != TCL_OK || Tcl_Eval(interp, load.c_str()) != TCL_OK) {
        std::fprintf(stderr, "Tcl: %s\n", Tcl_GetStringResult(interp));
        return 1;
    }
    std::printf("%zu words\n%-7s %8s %8s %14s %14s %7s\n", words.size(), "text", "hits", "Tcl hits",
                "direct hits/s", "Tcl hits/s", "share");
    for (size_t kb : {1, 8, 30}) {
        const std::string text = make_text(words, kb * 1000, unsigned(kb));
        Tcl_SetVar(interp, "text", text.c_str(), 0);
        double direct = 1e30, tcl = 1e30;
        int hits = 0, tcl_hits = 0;
        for (int r = 0; r < rounds; r++) {
            auto t0 = std::chrono::steady_clock::now();
            hits = direct_scan(a, text);
            direct = std::min(direct, seconds_since(t0));
            if (Tcl_Eval(
                    interp,
                    "set t [time {set l [TeraAuto::scan_list $a $text]}]; list [llength $l] [lindex $t 0]") !=
                TCL_OK) {
                std::fprintf(stderr, "Tcl: %s\n", Tcl_GetStringResult(interp));
                return 1;
            }
            int n = 0;
            double us = 0;
            std::sscanf(Tcl_GetStringResult(interp), "%d %lf", &n, &us);
            tcl_hits = n;
            tcl = std::min(tcl, us / 1e6);
        }
        std::printf("%4zu KB %8d %8d %14.0f %14.0f %6.0f%%\n", kb, hits, tcl_hits, hits / direct,
                    tcl_hits / tcl, 100.0 * (tcl_hits / tcl) / (hits / direct));
    }
    Tcl_DeleteInterp(interp);
    std::remove(tera.c_str());
    const std::time_t now = std::time(nullptr);
    char stamp[64];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S UTC", std::gmtime(&now));
    std::printf("measured %s\n", stamp);
    return 0;
}
