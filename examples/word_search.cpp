// Error-tolerant lookup of misspelt words in a word list: every query is
// compiled once into bit masks and compared with each word by the
// bit-parallel Levenshtein matcher (a swap of two neighbours counts as one
// edit); qualities come from the MAXIMUM model.
//   word_search [data-dir [word-list]]
// Queries come from <data-dir>/queries.txt, then from standard input when it
// is a terminal.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "ace/core/mem.h"
#include "tera/compare/eval.h"
#include "tera/compare/word.h"
#include "tera/text/map.h"
#include "tera/text/map_config.h"

namespace {

struct Hit {
    int quality;
    const std::string* word;
};

void search(const std::string& query, const TeraMap& map, const std::vector<std::string>& words,
            const std::vector<std::string>& mapped) {
    TeraWord pattern(query.c_str(), &map);
    TeraModelFunc model = TeraEval::get_model_func(TeraEval::MAXIMUM);
    std::vector<Hit> hits;
    for (size_t i = 0; i < words.size(); i++) {
        int q = pattern.leven_tokens(mapped[i].c_str(), model, WordOption::TRANSPOSE);
        if (q >= 128) hits.push_back({q, &words[i]});
    }
    std::stable_sort(hits.begin(), hits.end(),
                     [](const Hit& a, const Hit& b) { return a.quality > b.quality; });
    std::printf("%-14s", query.c_str());
    for (size_t i = 0; i < hits.size() && i < 5; i++)
        std::printf("  %s (%d)", hits[i].word->c_str(), hits[i].quality);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    ace_alloc_init(2000);
    std::string dataDir = argc > 1 ? argv[1] : "data";
    std::string listPath = argc > 2 ? argv[2] : "/usr/share/dict/american-english";

    std::vector<std::string> words;
    std::ifstream list(listPath);
    for (std::string line; std::getline(list, line);)
        if (!line.empty()) words.push_back(line);
    if (words.empty()) {
        std::fprintf(stderr, "word_search: no words in %s (Debian package wamerican)\n", listPath.c_str());
        return 1;
    }

    // One token string per word: letters and digits, upper-cased, accents removed.
    TeraMapConfig config(nullptr);
    config.set_tokens("A-Z0-9");
    config.map_upper();
    config.deaccentuate();
    std::unique_ptr<TeraMap> map(config.compile());
    std::vector<std::string> mapped;
    mapped.reserve(words.size());
    AceAttach arena;
    for (const std::string& w : words) {
        mapped.emplace_back(map->map_string(w.c_str(), 1, &arena));
        arena.free_all();
    }
    std::printf("%zu words from %s; best five with quality (255 = exact)\n", words.size(), listPath.c_str());

    std::ifstream queries(dataDir + "/queries.txt");
    for (std::string q; std::getline(queries, q);)
        if (!q.empty()) search(q, *map, words, mapped);

    if (isatty(0)) {
        std::printf("type a word (empty line ends)> ");
        std::fflush(stdout);
        for (std::string q; std::getline(std::cin, q) && !q.empty();) {
            search(q, *map, words, mapped);
            std::printf("> ");
            std::fflush(stdout);
        }
    }
    return 0;
}
