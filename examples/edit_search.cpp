// Spelling correction with an edit dictionary: the words of a word list are
// built into a TeraEdit (token strings stored column-wise as bit modules, 64
// words compared per machine word), then misspelt words are recalled with
// their candidates and qualities (255 = exact; a swap of two neighbours
// counts as one edit).
//   edit_search [data-dir [word-list]]
// The word list defaults to /usr/share/dict/american-english-insane when it
// is installed, else /usr/share/dict/american-english. A sample of the
// misspellings in $QV_SHARED_DIR/data/misspellings/codespell-2000.tsv is
// shown (QV_SHARED_DIR defaults to the shared folder beside the sources, found
// from the data directory), then words typed on a terminal.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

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

// Recall settings: LEVENSHTEIN with swaps, qualities from the MAXIMUM model
// (255 * (longer length - distance) / longer length), a minimum quality that
// lets two edits through from 7 letters on and three from 11 on.
constexpr int MODEL = TeraEval::MAXIMUM;
constexpr int MIN_QUALITY = 180;
constexpr int NUM_CANDS = 20;
constexpr int SHOWN = 5;

struct Pair {
    std::string wrong, right;
};

bool file_exists(const std::string& path) {
    std::ifstream f(path);
    return static_cast<bool>(f);
}

// The candidates of one word, best first, as (text, quality).
std::vector<std::pair<std::string, int>> correct(const TeraEdit& edit, const std::string& word) {
    std::vector<std::pair<std::string, int>> out;
    TeraResult* result = new TeraResult(word.c_str(), MIN_QUALITY, NUM_CANDS, 255, nullptr);
    int rc = edit.recall(result, TeraEval::LEVENSHTEIN, MODEL, 0, 0, TeraEdit::TRANSPOSE, 100,
                         AceReporter::null());
    if (rc < 0) {
        std::printf("recall failed (%d)\n", rc);
    } else {
        result->high_first();
        for (TeraCandGroup* g = result->groups; g; g = g->next)
            for (TeraCand* c = g->head; c; c = c->next) {
                int length = 0;
                const char* key = tera_cand_key(c->string, &length);
                out.emplace_back(std::string(key, static_cast<size_t>(length)), g->quality);
            }
    }
    delete result;
    return out;
}

// One line: the query, then the first candidates with their qualities; the
// expected correction, when given, is marked with "*".
void show(const TeraEdit& edit, const TeraMap& map, const std::string& word, const std::string& expected) {
    std::vector<std::pair<std::string, int>> cands = correct(edit, word);
    AceAttach arena;
    const char* wanted = expected.empty() ? nullptr : map.map_string(expected.c_str(), 1, &arena);
    std::printf("%-16s", word.c_str());
    if (!expected.empty()) std::printf(" %-16s", ("(" + expected + ")").c_str());
    if (cands.empty()) std::printf("  no candidates");
    for (size_t i = 0; i < cands.size() && i < static_cast<size_t>(SHOWN); i++) {
        const char* got = map.map_string(cands[i].first.c_str(), 1, &arena);
        bool hit = wanted && got && std::string(got) == wanted;
        std::printf("  %s%s %d", hit ? "*" : "", cands[i].first.c_str(), cands[i].second);
    }
    if (cands.size() > static_cast<size_t>(SHOWN)) std::printf("  (+%zu)", cands.size() - SHOWN);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    ace_alloc_init(2000);
    std::string dataDir = argc > 1 ? argv[1] : "data";
    std::string listPath = argc > 2 ? argv[2]
                           : file_exists("/usr/share/dict/american-english-insane")
                               ? "/usr/share/dict/american-english-insane"
                               : "/usr/share/dict/american-english";
    const char* sharedEnv = std::getenv("QV_SHARED_DIR");
    std::string shared = sharedEnv ? sharedEnv : dataDir + "/../../shared";

    // Letters and digits, upper-cased, accents removed.
    TeraMapConfig config(nullptr);
    config.set_tokens("A-Z0-9");
    config.map_upper();
    config.deaccentuate();
    std::unique_ptr<TeraMap> map(config.compile());

    auto start = std::chrono::steady_clock::now();
    TeraEdit edit;
    int slots = -1;
    if (!file_exists(listPath)) {
        std::fprintf(stderr, "edit_search: cannot read %s (Debian package wamerican)\n", listPath.c_str());
        return 1;
    }
    try {
        AceFileInput input;
        if (!input.open(listPath.c_str(), 0, 1)) {
            std::fprintf(stderr, "edit_search: no words in %s\n", listPath.c_str());
            return 1;
        }
        // One word per line; without a TAB a line is all string, its info the line number.
        TeraStandardReader reader(&input, 16);
        slots = edit.make(&reader, map.get(), 0, 0, 0, 0, AceReporter::null(), nullptr);
    } catch (const AceException& e) {
        AceAttach arena;
        const char* text = e.get_text(&arena);
        std::fprintf(stderr, "edit_search: %s\n", text ? text : "the build failed");
        return 1;
    }
    if (slots < 0) {
        std::fprintf(stderr, "edit_search: building the dictionary from %s failed\n", listPath.c_str());
        return 1;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("edit dictionary of %s: %d slots, longest word %d tokens, built in %.2f s\n",
                listPath.c_str(), slots, edit.get_max_length() - 1, seconds);
    std::printf("query            (correction)      best %d candidates with quality (255 = exact)\n", SHOWN);

    // A fixed sample spread over the misspellings file.
    std::vector<Pair> pairs;
    std::ifstream tsv(shared + "/data/misspellings/codespell-2000.tsv");
    for (std::string line; std::getline(tsv, line);) {
        std::istringstream fields(line);
        Pair p;
        if (std::getline(fields, p.wrong, '\t') && std::getline(fields, p.right, '\t')) pairs.push_back(p);
    }
    if (pairs.empty()) {
        std::printf("(no misspellings file under %s; set QV_SHARED_DIR) - some words instead:\n",
                    shared.c_str());
        for (const char* w : {"recieve", "seperate", "definately", "accomodate", "teh"})
            show(edit, *map, w, "");
    } else {
        const size_t sample = 15;
        for (size_t i = 0; i < sample && i < pairs.size(); i++) {
            const Pair& p = pairs[i * pairs.size() / sample];
            show(edit, *map, p.wrong, p.right);
        }
    }

    if (isatty(0)) {
        std::printf("type a word (empty line ends)> ");
        std::fflush(stdout);
        for (std::string q; std::getline(std::cin, q) && !q.empty();) {
            show(edit, *map, q, "");
            std::printf("> ");
            std::fflush(stdout);
        }
    }
    return 0;
}
