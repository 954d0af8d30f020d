// The cost of a Tcl command call through the binding's call frame next to
// the direct kernel call it makes: TeraMap::tok_len on the default map and
// TeraEdit::recall on an edit dictionary of 1,000 words, 100,000 calls each.
//
//   bench_tcl_calls [--calls N] [--words PATH]
//
// Prints microseconds per call for both ways (each the best of three rounds,
// the rounds of both ways taken in turn) and their difference. The Tcl side
// loads the package from this build tree (tcl/Qvcppt) into a fresh
// interpreter and times the calls with Tcl's own `time`.
#include <tcl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "ace/io/input.h"
#include "tera/compare/eval.h"
#include "tera/edit/edit.h"
#include "tera/list/reader.h"
#include "tera/result/result.h"
#include "tera/text/map.h"
#include "tera/text/map_scripts.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Every k-th lower-case word of the list, n in all, as a ".tera" file.
std::string write_words(const char* list, int n) {
    std::ifstream in(list);
    std::vector<std::string> all;
    for (std::string w; std::getline(in, w);) {
        bool lower = !w.empty();
        for (char c : w) lower = lower && c >= 'a' && c <= 'z';
        if (lower) all.push_back(w);
    }
    if ((int)all.size() < n) {
        std::fprintf(stderr, "%s holds fewer than %d lower-case words\n", list, n);
        std::exit(1);
    }
    const std::string path = "/tmp/bench_tcl_calls_" + std::to_string(getpid()) + ".tera";
    FILE* f = std::fopen(path.c_str(), "w");
    const size_t step = all.size() / n;
    for (int i = 0; i < n; i++) std::fprintf(f, "%08x\t%s\n", i, all[i * step].c_str());
    std::fclose(f);
    return path;
}

// Microseconds per iteration of `time {script} calls`.
double tcl_us(Tcl_Interp* interp, const std::string& script, int calls) {
    const std::string timed = "lindex [time {" + script + "} " + std::to_string(calls) + "] 0";
    if (Tcl_Eval(interp, timed.c_str()) != TCL_OK) {
        std::fprintf(stderr, "Tcl: %s\n", Tcl_GetStringResult(interp));
        std::exit(1);
    }
    return std::atof(Tcl_GetStringResult(interp));
}

}  // namespace

int main(int argc, char** argv) {
    int calls = 100000;
    const char* list = "/usr/share/dict/american-english";
    for (int i = 1; i < argc; i++) {
        if (!std::strcmp(argv[i], "--calls") && i + 1 < argc)
            calls = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--words") && i + 1 < argc)
            list = argv[++i];
    }
    const std::string tera = write_words(list, 1000);
    const char* word = "hello world";
    const char* query = "hause";

    const TeraMap* map = get_debug_map();
    TeraEdit edit;
    edit.init(map, nullptr);
    {
        AceFileInput input(tera.c_str(), 100000, 1);
        TeraStandardReader reader(&input, 16);
        edit.make(&reader, nullptr, 0, 0, 0, 0, nullptr, nullptr);
    }
    const int mode = int(TeraEval::get_enum_mode("LEVENSHTEIN"));
    const int model = TeraEval::get_enum_model("UNION");

    Tcl_Interp* interp = Tcl_CreateInterp();
    const std::string load = "lappend auto_path {" QV_TCL_PKG_DIR
                             "}; package require Qvcppt; set m [get_debug_map];"
                             " set e [TeraEdit $m]; TeraEdit::make $e {" +
                             tera + "}";
    if (Tcl_Init(interp) != TCL_OK || Tcl_Eval(interp, load.c_str()) != TCL_OK) {
        std::fprintf(stderr, "Tcl: %s\n", Tcl_GetStringResult(interp));
        return 1;
    }

    volatile int sink = 0;
    double direct_tok = 1e30, direct_recall = 1e30, tcl_tok = 1e30, tcl_recall = 1e30;
    for (int round = 0; round < 3; round++) {
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < calls; i++) sink = sink + map->tok_len(word, 0);
        direct_tok = std::min(direct_tok, seconds_since(t0) * 1e6 / calls);
        tcl_tok = std::min(tcl_tok, tcl_us(interp, std::string("TeraMap::tok_len $m {") + word + "}", calls));

        t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < calls; i++) {
            TeraResult r(query, 50, 250, 100, nullptr);
            edit.recall(&r, mode, model, 0, 0, 0, 50, nullptr);
            sink = sink + r.num_cands();
        }
        direct_recall = std::min(direct_recall, seconds_since(t0) * 1e6 / calls);
        tcl_recall =
            std::min(tcl_recall,
                     tcl_us(interp, std::string("~TeraResult [TeraEdit::recall $e ") + query + "]", calls));
    }
    Tcl_DeleteInterp(interp);
    std::remove(tera.c_str());

    std::printf("%-34s %10s %10s %10s\n", "call", "direct", "Tcl", "frame");
    std::printf("%-34s %7.3f us %7.3f us %7.3f us\n", "TeraMap::tok_len", direct_tok, tcl_tok,
                tcl_tok - direct_tok);
    std::printf("%-34s %7.3f us %7.3f us %7.3f us\n", "TeraEdit::recall (1,000 entries)", direct_recall,
                tcl_recall, tcl_recall - direct_recall);
    const std::time_t now = std::time(nullptr);
    char stamp[64];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S UTC", std::gmtime(&now));
    std::printf("calls %d each, measured %s\n", calls, stamp);
    return sink < 0;
}
